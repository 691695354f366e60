// DB: archive and index files worked on from a command text.
//
// The first word names one of 14 sub-commands, the rest are options (a
// dash, the name and, unless it is a switch, the value). Each sub-command is
// also an export of its own, CREADB ... REBUILD, whose text has no
// sub-command word: the export puts the word in front of the text and runs
// the same row of the same table, traced under its own id.
//
// This file holds the table, the exports and what the handlers share, with
// the sub-commands that only sequence exports: creadb, creaix, deleter,
// recallr, pack and rebuild. db_copy.cpp holds the copies and selections,
// db_transfer.cpp the export and import, db_report.cpp the structure
// description and the report.
//
// A file a sub-command creates is refused when it exists and the common
// switch o is not given (206), and then created exclusively, so a file that
// appears after that check is refused too; with o the new file is written
// beside the old one and takes its name only when the command succeeds.
// pack and rebuild rewrite files only through the temporary files and the
// rename of PACKDB and REINDEX.
#include "db/db_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "db/record_utils.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/memory.h"

namespace qel {

// ---- Options ---------------------------------------------------------------

DbText DbOptText(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(rows, name);
  if (!row || !row->present || row->value.type != kValString || !row->value.text) return DbText{nullptr, 0};
  const u32 n = row->value.length;
  return DbText{row->value.text, static_cast<u16>(n > 0xFFFF ? 0xFFFF : n)};
}

i32 DbOptLong(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(rows, name);
  return row && row->present ? row->value.i : 0;
}

u8 DbOptPresent(const OptRow* rows, const char* name) {
  u16 at = 0;
  return OptFind(rows, name, &at) ? rows[at].present : 0;
}

DbCall::DbCall(OptRow* rows, const char* outName) : rows_(rows) { status = OptXtbl(rows, outName, &conv_); }

DbCall::~DbCall() { XtblFree(rows_, conv_); }

u16 DbOpenArchive(const OptRow* rows, const char* option, u32* archive, u16* status) {
  const DbText name = DbOptText(rows, option);
  return OPENDB(archive, name.text, &name.length, status);
}

u16 DbOpenIndex(const OptRow* rows, const char* option, u32* archive, u32* index, u16* status) {
  const DbText name = DbOptText(rows, option);
  return OPENNDX(archive, index, name.text, &name.length, status);
}

void DbCloseAll(u32* archive, u32* index, u16* status) {
  // The close exports keep an alert that stands in the status word at
  // their entry: the handler's first failure is put there.
  if (index && *index) {
    StatusWord = *status;
    CLOSENDX(archive, index, status);
  }
  if (archive && *archive) {
    StatusWord = *status;
    CLOSEDB(archive, status);
  }
}

bool DbSameFile(DbText a, DbText b) {
  if (!a.text || !b.text) return false;
  MemPtr<char> first(static_cast<char*>(MemAlloc(a.length)));
  MemPtr<char> second(static_cast<char*>(MemAlloc(b.length)));
  if (!first || !second) return false;
  std::memcpy(first.get(), a.text, a.length);
  std::memcpy(second.get(), b.text, b.length);
  struct stat sa, sb;
  if (::stat(first.get(), &sa) != 0 || ::stat(second.get(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// ---- Files the sub-commands create ---------------------------------------

// The file that an export which creates it by name (CREATEDB, CREANDX
// truncate what they are given) writes for the command. Without o the name
// is created exclusively now (206 when a file appeared since the check) and
// the export truncates that empty file of ours; with o a temporary is made
// beside it, which the export fills and the command's end renames over the
// name when it succeeds, or removes.
class ClaimedOutput {
 public:
  // 0, or the alert: `failure` for a file that cannot be created.
  u16 Claim(OptRow* rows, const char* option, u16 failure) {
    u16 code = 0;
    UfFile* file = OptOpenFile(rows, option, kUfWrite | 1, nullptr, &code);
    if (!file) return AlertSet(code == kAlertOutputExists || code == kAlertNoMemory ? code : failure);
    fresh_ = file->temp == nullptr;
    path_.reset(StrDup(file->temp ? file->temp : file->name));
    UfClose(file);
    if (!path_) return AlertSet(kAlertNoMemory);
    const size_t n = std::strlen(path_.get());
    length_ = static_cast<u16>(n > 0xFFFF ? 0xFFFF : n);
    return 0;
  }
  const char* path() const { return path_.get(); }
  const u16* length() const { return &length_; }
  // After the export: when it failed before writing anything, the new file
  // goes again, so that the failure leaves no file that was not there.
  void Settle(bool failed) {
    struct stat st;
    if (failed && fresh_ && path_ && ::stat(path_.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      ::unlink(path_.get());
  }

 private:
  MemPtr<char> path_;
  u16 length_ = 0;
  bool fresh_ = false;
};

// ---- The maintenance sub-commands ------------------------------------------

// DELREC over a record list (deleter), or UNDELREC (recallr): a record
// already in the state asked for is no failure, and the list goes on.
u16 MarkList(OptRow* rows, bool deleting) {
  DbCall call(rows, nullptr);
  u16& st = call.status;
  if (st) return st;
  u32 db = 0;
  const u16 tolerated = deleting ? kAlertDbRecordDeleted : kAlertDbRecordActive;
  int r = 0;
  if (!DbOpenArchive(rows, "dbname", &db, &st)) {
    u32 records = 0;
    RECCOUNT(&db, &records, &st);
    const DbText list = DbOptText(rows, "record");
    FldListState* state = nullptr;
    u32 n = 0;
    while (st == 0 || st == tolerated) {
      if ((r = FldListNext(&state, list.text, list.length, records, &n)) != 1) break;
      if (deleting) DELREC(&db, &n, &st);
      else UNDELREC(&db, &n, &st);
    }
    FreeAndNull(&state);
    if (st == tolerated) StatusWord = st = 0;
  }
  DbCloseAll(&db, nullptr, &st);
  if (!st && r < 0) st = AlertSet(kAlertDbBadRecordNumber);
  return st;
}

// OPENDB, OPENNDX, REINDEX, CLOSENDX, CLOSEDB: the named index made again
// from the archive's active records.
u16 Reindex(OptRow* rows, u16* st) {
  u32 db = 0, ndx = 0;
  if (!DbOpenArchive(rows, "dbname", &db, st) && !DbOpenIndex(rows, "ixname", &db, &ndx, st)) REINDEX(&db, &ndx, st);
  DbCloseAll(&db, &ndx, st);
  return *st;
}

}  // namespace

u16 DbCreadb(OptRow* rows) {
  DbCall call(rows, "dbname");
  u16& st = call.status;
  if (st) return st;
  ClaimedOutput out;
  if ((st = out.Claim(rows, "dbname", kAlertDbCannotOpen))) return st;
  const DbText config = DbOptText(rows, "config");
  CREATEDB(out.path(), out.length(), config.text, &config.length, &st);
  out.Settle(st != 0);
  return st;
}

u16 DbCreaix(OptRow* rows) {
  DbCall call(rows, "ixname");
  u16& st = call.status;
  if (st) return st;
  u32 db = 0;
  if (!DbOpenArchive(rows, "dbname", &db, &st)) {
    ClaimedOutput out;
    // The archive's own file must not become its index (with o it would be
    // replaced by it).
    if (DbSameFile(DbOptText(rows, "ixname"), DbOptText(rows, "dbname"))) {
      st = AlertSet(kAlertNdxCannotCreate);
    } else if (!(st = out.Claim(rows, "ixname", kAlertNdxCannotCreate))) {
      // Any nonzero dup allows duplicate keys, 65536 too.
      const u16 duplicates = DbOptLong(rows, "dup") != 0 ? 1 : 0;
      const DbText keydef = DbOptText(rows, "keydef");
      CREANDX(&db, out.path(), out.length(), &duplicates, keydef.text, &keydef.length, &st);
      out.Settle(st != 0);
    }
  }
  DbCloseAll(&db, nullptr, &st);
  return st;
}

u16 DbDeleter(OptRow* rows) { return MarkList(rows, true); }

u16 DbRecallr(OptRow* rows) { return MarkList(rows, false); }

u16 DbPack(OptRow* rows) {
  DbCall call(rows, nullptr);
  u16& st = call.status;
  if (st) return st;
  const DbText name = DbOptText(rows, "dbname");
  // Packing renumbers the records: the index named is made again.
  if (!PACKDB(name.text, &name.length, &st) && DbOptText(rows, "ixname").text) Reindex(rows, &st);
  return st;
}

u16 DbRebuild(OptRow* rows) {
  DbCall call(rows, nullptr);
  u16& st = call.status;
  if (st) return st;
  return Reindex(rows, &st);
}

// ---- The table ---------------------------------------------------------------

namespace {

constexpr OptRow kDbname = OptDef("dbname", kValString, 1, "archivio");
constexpr OptRow kDbsrc = OptDef("dbsrc", kValString, 1, "archivio sorgente");
constexpr OptRow kDbdst = OptDef("dbdst", kValString, 1, "archivio destinazione");
constexpr OptRow kIxname = OptDef("ixname", kValString, 1, "file indice");
constexpr OptRow kIxnameOptional = OptDef("ixname", kValString, 0, "file indice");
constexpr OptRow kConfig = OptDef("config", kValString, 1, "file di configurazione dell'archivio");
constexpr OptRow kDup = OptDef("dup", kValLong, 1, "0 chiavi univoche, altrimenti duplicate");
constexpr OptRow kKeydef = OptDef("keydef", kValString, 1, "definizione della chiave");
constexpr OptRow kRecord = OptDef("record", kValString, 0, "elenco dei record (1,3-5; 7- fino all'ultimo)");
constexpr OptRow kRecordRequired = OptDef("record", kValString, 1, "elenco dei record (1,3-5; 7- fino all'ultimo)");
constexpr OptRow kDel = OptDef("del", kValSwitch, 0, "record cancellati invece degli attivi");
constexpr OptRow kEmpty = OptDef("o", kValSwitch, 0, "svuota l'archivio destinazione");
constexpr OptRow kFdump = OptDef("fdump", kValString, 1, "file di output");
constexpr OptRow kExpname = OptDef("expname", kValString, 1, "file di esportazione");
constexpr OptRow kImpname = OptDef("impname", kValString, 1, "file di importazione");
constexpr OptRow kMode = OptDef("mode", kValLong, 1, "0 binario, 1 testo");
constexpr OptRow kRange = OptDef("range", kValString, 0, "elenco dei campi (2,1,4-6)");
constexpr OptRow kField = OptDef("field", kValString, 0, "nome del campo");
constexpr OptRow kFieldRequired = OptDef("field", kValString, 1, "nome del campo");
constexpr OptRow kMatch = OptDef("match", kValString, 0, "valore da confrontare");
constexpr OptRow kMatchRequired = OptDef("match", kValString, 1, "valore da cercare");
constexpr OptRow kOp = OptDef("op", kValString, 0, "operatore: EQ, LT, GT");
constexpr OptRow kLeft = OptDef("left", kValSwitch, 0, "confronto sui soli caratteri iniziali");

constexpr OptRow kCpydbOptions[] = {kDbsrc, kDbdst, kRecord, kDel, kEmpty, OptEnd()};
constexpr OptRow kCpydbixOptions[] = {kDbsrc, kDbdst, kIxname, kRecord, kDel, OptEnd()};
constexpr OptRow kCreadbOptions[] = {kDbname, kConfig, OptEnd()};
constexpr OptRow kCreaixOptions[] = {kDbname, kIxname, kDup, kKeydef, OptEnd()};
constexpr OptRow kDeleterOptions[] = {kDbname, kRecordRequired, OptEnd()};
constexpr OptRow kDispstruOptions[] = {kDbname, kIxnameOptional, kFdump, OptEnd()};
constexpr OptRow kExpdbOptions[] = {kDbname, kExpname, kMode, kIxnameOptional, OptEnd()};
constexpr OptRow kImpdbOptions[] = {kDbname, kImpname, kMode, kIxnameOptional, OptEnd()};
constexpr OptRow kPackOptions[] = {kDbname, kIxnameOptional, OptEnd()};
constexpr OptRow kRebuildOptions[] = {kDbname, kIxname, OptEnd()};
constexpr OptRow kRecallrOptions[] = {kDbname, kRecordRequired, OptEnd()};
constexpr OptRow kReportOptions[] = {kDbname, kFdump, kRange, kIxnameOptional, OptEnd()};
constexpr OptRow kSeekOptions[] = {kDbsrc, kDbdst, kField, kMatch, kOp, kLeft, kRecord, kDel, OptEnd()};
constexpr OptRow kSeekixOptions[] = {kDbsrc, kIxname, kDbdst, kFieldRequired, kMatchRequired, kOp, OptEnd()};

constexpr SubCmdRow kCpydb = {"cpydb", kCpydbOptions, DbCpydb, "copia di record tra archivi"};
constexpr SubCmdRow kCpydbix = {"cpydbix", kCpydbixOptions, DbCpydbix, "copia di record in un archivio indicizzato"};
constexpr SubCmdRow kCreadb = {"creadb", kCreadbOptions, DbCreadb, "creazione di un archivio da file di configurazione"};
constexpr SubCmdRow kCreaix = {"creaix", kCreaixOptions, DbCreaix, "creazione di un indice dell'archivio"};
constexpr SubCmdRow kDeleter = {"deleter", kDeleterOptions, DbDeleter, "cancellazione di record"};
constexpr SubCmdRow kDispstru = {"dispstru", kDispstruOptions, DbDispstru, "descrizione di archivio e indice"};
constexpr SubCmdRow kExpdb = {"expdb", kExpdbOptions, DbExpdb, "esportazione dei record in un file"};
constexpr SubCmdRow kImpdb = {"impdb", kImpdbOptions, DbImpdb, "importazione di record da un file"};
constexpr SubCmdRow kPack = {"pack", kPackOptions, DbPack, "eliminazione dei record cancellati"};
constexpr SubCmdRow kRebuild = {"rebuild", kRebuildOptions, DbRebuild, "ricostruzione di un indice"};
constexpr SubCmdRow kRecallr = {"recallr", kRecallrOptions, DbRecallr, "ripristino di record cancellati"};
constexpr SubCmdRow kReport = {"report", kReportOptions, DbReport, "stampa a colonne dei record"};
constexpr SubCmdRow kSeek = {"seek", kSeekOptions, DbSeek, "copia dei record scelti dal valore di un campo"};
constexpr SubCmdRow kSeekix = {"seekix", kSeekixOptions, DbSeekix, "copia dei record trovati tramite indice"};

}  // namespace

const SubCmdRow DbCommands[] = {
    kCpydb, kCpydbix, kCreadb, kCreaix, kDeleter, kDispstru, kExpdb,
    kImpdb, kPack,    kRebuild, kRecallr, kReport, kSeek,    kSeekix, SubCmdEnd(),
};
const SubCmdRow DbCpydbCommand[] = {kCpydb, SubCmdEnd()};
const SubCmdRow DbCpydbixCommand[] = {kCpydbix, SubCmdEnd()};
const SubCmdRow DbCreadbCommand[] = {kCreadb, SubCmdEnd()};
const SubCmdRow DbCreaixCommand[] = {kCreaix, SubCmdEnd()};
const SubCmdRow DbDeleterCommand[] = {kDeleter, SubCmdEnd()};
const SubCmdRow DbDispstruCommand[] = {kDispstru, SubCmdEnd()};
const SubCmdRow DbExpdbCommand[] = {kExpdb, SubCmdEnd()};
const SubCmdRow DbImpdbCommand[] = {kImpdb, SubCmdEnd()};
const SubCmdRow DbPackCommand[] = {kPack, SubCmdEnd()};
const SubCmdRow DbRebuildCommand[] = {kRebuild, SubCmdEnd()};
const SubCmdRow DbRecallrCommand[] = {kRecallr, SubCmdEnd()};
const SubCmdRow DbReportCommand[] = {kReport, SubCmdEnd()};
const SubCmdRow DbSeekCommand[] = {kSeek, SubCmdEnd()};
const SubCmdRow DbSeekixCommand[] = {kSeekix, SubCmdEnd()};

u16 DbMacRun(u16 id, const SubCmdRow* table, const char* text, const u32* length, u16* status) {
  StatusWord = 0;
  // Without a text or its length MacroRun raises the argument alert itself.
  if (!text || !length) return MacroRun(id, table, text, length, status);
  u16 result = kAlertNoMemory;
  const uint64_t n = std::strlen(table[0].name);
  const uint64_t total = n + 1 + *length;
  char* block = total < 0xFFFFFFFFull ? static_cast<char*>(MemAlloc(static_cast<u32>(total))) : nullptr;
  if (block) {
    std::memcpy(block, table[0].name, n);
    block[n] = ' ';
    std::memcpy(block + n + 1, text, *length);
    const u32 blockLength = static_cast<u32>(total);
    result = MacroRun(id, table, block, &blockLength, status);
    ObjDelete(block);
  }
  if (status) *status = result;
  return result;
}

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL DB(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(500, qel::DbCommands, command, length, status);
}

#define QEL_DB_SINGLE(NAME, id, table)                                            \
  QEL_API u16 QELCALL NAME(const char* command, const u32* length, u16* status) { \
    return qel::DbMacRun(id, qel::table, command, length, status);                \
  }
QEL_DB_SINGLE(CREADB, 501, DbCreadbCommand)
QEL_DB_SINGLE(CREAIX, 502, DbCreaixCommand)
QEL_DB_SINGLE(CPYDB, 503, DbCpydbCommand)
QEL_DB_SINGLE(CPYDBIX, 504, DbCpydbixCommand)
QEL_DB_SINGLE(EXPDB, 505, DbExpdbCommand)
QEL_DB_SINGLE(IMPDB, 506, DbImpdbCommand)
QEL_DB_SINGLE(SEEK, 507, DbSeekCommand)
QEL_DB_SINGLE(SEEKIX, 508, DbSeekixCommand)
QEL_DB_SINGLE(DELETER, 509, DbDeleterCommand)
QEL_DB_SINGLE(RECALLR, 510, DbRecallrCommand)
QEL_DB_SINGLE(PACK, 511, DbPackCommand)
QEL_DB_SINGLE(DISPSTRU, 512, DbDispstruCommand)
QEL_DB_SINGLE(REPORT, 513, DbReportCommand)
QEL_DB_SINGLE(REBUILD, 514, DbRebuildCommand)
#undef QEL_DB_SINGLE

}  // extern "C"
