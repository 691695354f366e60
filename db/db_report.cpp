// DB: the texts written for people, dispstru and report.
//
// dispstru describes an archive, and one of its indexes when ixname is
// given, from their headers:
//
//   -----------------------------------------------------------
//   Informazioni sull'archivio
//   -----------------------------------------------------------
//   Nome del file:               people.db
//   Versione:                    0x3
//   ...
//   N.  Campo                                    Tipo Dim  Dec
//   1   NAME                                     C      30   0
//   -----------------------------------------------------------
//
// with the index block after it ("Informazioni sull'indice", its name,
// version, environment, dates, "Chiavi univoche:" Si or No, the active keys
// and the key definition). Times are the headers' seconds since 1970 shown
// as UTC.
//
// report lists chosen fields (range, a list of field numbers in the order
// wanted; every field without it) of every active record, in key order
// through an index when one is named, as a table of the text tables'
// columns: the names in a header row, a line of 77 '*' and '|', then one
// row per record followed by a line of 77 '-' and '|'. The columns share
// the 78 positions of a line in proportion to the fields' sizes: a field's
// weight is its size (10 for N, two digits a byte for B) times 2 (C, N, D)
// or 1 (B); with k fields the widths are weight * (78 - k) / total,
// truncated, and the positions left over go one each to the fields in list
// order. Numbers are shown whole, in fixed-point with the field's decimals.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "db/db_command.h"
#include "db/index.h"
#include "db/record_utils.h"
#include "support/alerts.h"
#include "support/handles.h"
#include "support/memory.h"
#include "support/values.h"

namespace qel {

namespace {

const char kRule59[] = "-----------------------------------------------------------";

// The largest number of fields a report lists: 2k + 1 must stay below the
// 78 positions of a line.
constexpr u32 kReportFieldsMax = 38;

// Writes the lines of a description; after a failed write it writes no more.
struct Printer {
  UfFile* file;
  bool failed = false;
  void operator()(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    if (!failed && UfVPrintf(file, format, args)) failed = true;
    va_end(args);
  }
  void Date(const char* label, u32 seconds) {
    DateTime d{};
    SecsToDate(seconds, &d);
    (*this)("%s%04d-%02d-%02d %02d:%02d:%02d\n", label, d.year, d.month, d.day, d.hour, d.minute, d.second);
  }
};

}  // namespace

u16 DbInfoArc(u32* archive, UfFile* file, u16* status) {
  const DbDesc* desc = DbOfHandle(archive);
  if (!desc) return *status = AlertSet(kAlertDbBadHandle);
  const DbHeader& h = desc->header;
  Printer print{file};
  print("%s\nInformazioni sull'archivio\n%s\n", kRule59, kRule59);
  print("Nome del file:               %s\n", desc->name);
  print("Versione:                    0x%x\n", static_cast<unsigned>(h.version));
  print("Ambiente di creazione:       %s\n", HostSysName(h.creationEnv));
  print("Ambiente di modifica:        %s\n", HostSysName(h.modificationEnv));
  print.Date("Data di creazione:           ", h.created);
  print.Date("Data di modifica:            ", h.modified);
  print("Dimensioni di un record:     %lu\n", static_cast<unsigned long>(h.recordSize));
  // A header whose deleted count exceeds its records shows none active.
  print("Numero di record attivi:     %lu\n",
        static_cast<unsigned long>(h.records > h.deleted ? h.records - h.deleted : 0));
  print("Numero di record cancellati: %lu\n", static_cast<unsigned long>(h.deleted));
  print("Numero di campi:             %u\n", static_cast<unsigned>(h.fieldCount));
  print("N.  Campo                                    Tipo Dim  Dec\n");
  for (u16 i = 0; i < h.fieldCount; ++i) {
    u16 field = static_cast<u16>(i + 1), length = 0;
    // FLDNAME gives 40 bytes without a terminator.
    char name[archive::kFieldNameSize + 1] = {};
    if (FLDNAME(archive, &field, name, &length, status)) return *status;
    const u8 type = desc->fields[i].type;
    print("%-3u %s %c    %4lu %3d\n", static_cast<unsigned>(field), name, type <= 3 ? "CNBD"[type] : '?',
          static_cast<unsigned long>(desc->fields[i].size), static_cast<int>(desc->fields[i].decimals));
  }
  print("%s\n", kRule59);
  if (print.failed) return *status = AlertSet(kAlertCannotWriteInfo);
  return 0;
}

u16 DbInfoNdx(u32* index, UfFile* file, u16* status) {
  const NdxDesc* desc = static_cast<const NdxDesc*>(HdlGet(&NdxHandle, *index, kHdlIndex));
  if (!desc) return *status = AlertSet(kAlertDbBadHandle);
  const NdxHeader& h = desc->header;
  Printer print{file};
  print("Informazioni sull'indice\n%s\n", kRule59);
  print("Nome del file:            %s\n", desc->name);
  print("Versione:                 0x%x\n", static_cast<unsigned>(h.version));
  print("Ambiente di creazione:    %s\n", HostSysName(h.environment));
  print.Date("Data di creazione:        ", h.created);
  print.Date("Data di modifica:         ", h.modified);
  print("Chiavi univoche:          %s\n", h.duplicates ? "No" : "Si");
  print("Numero di chiavi attive:  %lu\n", static_cast<unsigned long>(h.activeKeys));
  print("Chiave di definizione:    %.*s\n", static_cast<int>(index::kKeyDefinitionSize - 1), h.keyDefinition);
  print("%s\n", kRule59);
  if (print.failed) return *status = AlertSet(kAlertCannotWriteInfo);
  return 0;
}

u16 DbDispstru(OptRow* rows) {
  DbCall call(rows, "fdump");
  u16& st = call.status;
  if (st) return st;
  u16 code = 0;
  // The description is created before the archive is opened, and stays,
  // empty, when that fails.
  UfFile* out = OptOpenFile(rows, "fdump", kUfWrite | kUfText, nullptr, &code);
  if (!out) return st = AlertSet(code == kAlertOutputExists ? code : static_cast<u16>(kAlertCannotWriteInfo));
  u32 db = 0, ndx = 0;
  if (!DbOpenArchive(rows, "dbname", &db, &st) && !DbInfoArc(&db, out, &st) && DbOptText(rows, "ixname").text &&
      !DbOpenIndex(rows, "ixname", &db, &ndx, &st))
    DbInfoNdx(&ndx, out, &st);
  DbCloseAll(&db, &ndx, &st);
  if (UfClose(out) && !st) st = AlertSet(kAlertCannotWriteInfo);
  return st;
}

// ---- report ----------------------------------------------------------------

void DbReportWidths(u32* archive, const u16* fields, u32* widths) {
  const DbDesc* desc = DbOfHandle(archive);
  u32 k = 0;
  double total = 0;
  for (; fields[k]; ++k) {
    const DbFldDesc& f = desc->fields[fields[k] - 1];
    const double base = f.type == archive::kTypeN ? 10.0 : f.type == archive::kTypeB ? 2.0 * f.size : f.size;
    const double weight = f.type == archive::kTypeB ? 1.0 : 2.0;
    widths[k] = 0;
    total += base * weight;
  }
  if (k == 0 || k >= kDbLineWidth) return;
  const double share = kDbLineWidth - k;
  u32 sum = k;
  for (u32 i = 0; i < k; ++i) {
    const DbFldDesc& f = desc->fields[fields[i] - 1];
    const double base = f.type == archive::kTypeN ? 10.0 : f.type == archive::kTypeB ? 2.0 * f.size : f.size;
    const double weight = f.type == archive::kTypeB ? 1.0 : 2.0;
    // Fields that all have size 0 share the line alike.
    const double w = total > 0 ? base * weight : 1.0;
    widths[i] = static_cast<u32>(w * share / (total > 0 ? total : k));
    sum += widths[i];
  }
  for (u32 i = 0; i < k && sum < kDbLineWidth; ++i, ++sum) ++widths[i];
}

namespace {

// The columns of the report: one per listed field.
struct ReportColumns {
  u32 count = 0;
  MemPtr<u32> widths;
  MemPtr<i32> lengths;
  MemPtr<u8> kinds;
  MemPtr<const u8*> texts;
  MemPtr<u8*> buffers;  // the C, D and N fields' own; the B fields show the record buffer

  ~ReportColumns() {
    for (u32 i = 0; buffers && i < count; ++i)
      if (buffers.get()[i]) ObjDelete(buffers.get()[i]);
  }
  bool Make(u32 k) {
    count = k;
    widths.reset(static_cast<u32*>(MemAlloc((k + 1) * static_cast<u32>(sizeof(u32)))));
    lengths.reset(static_cast<i32*>(MemAlloc((k + 1) * static_cast<u32>(sizeof(i32)))));
    kinds.reset(static_cast<u8*>(MemAlloc(k + 1)));
    texts.reset(static_cast<const u8**>(MemAlloc((k + 1) * static_cast<u32>(sizeof(u8*)))));
    buffers.reset(static_cast<u8**>(MemAlloc((k + 1) * static_cast<u32>(sizeof(u8*)))));
    return widths && lengths && kinds && texts && buffers;
  }
};

u16 Failed(u16* st) { return *st = AlertSet(kAlertCannotWriteExport); }

// DbReportAlloc: the column of each field and its buffer.
u16 DbReportAlloc(u32* archive, const u16* fields, ReportColumns* cols, u16* st) {
  const DbDesc* desc = DbOfHandle(archive);
  for (u32 i = 0; i < cols->count; ++i) {
    const DbFldDesc& f = desc->fields[fields[i] - 1];
    cols->kinds.get()[i] = kColText;
    if (f.type == archive::kTypeB) {
      cols->kinds.get()[i] = kColHex;
      cols->lengths.get()[i] = static_cast<i32>(2 * f.size);
      cols->texts.get()[i] = f.data;
      continue;
    }
    const u32 size = f.type == archive::kTypeN ? kNumberTextRoom : f.size;
    cols->lengths.get()[i] = f.type == archive::kTypeN ? 10 : static_cast<i32>(f.size);
    if (!(cols->buffers.get()[i] = static_cast<u8*>(MemAlloc(size)))) return *st = AlertSet(kAlertDbNoMemoryForBuffer);
    cols->texts.get()[i] = cols->buffers.get()[i];
  }
  return 0;
}

// DbReportFill: the values of the record in the buffer.
u16 DbReportFill(u32* archive, const u16* fields, ReportColumns* cols, u16* st) {
  const DbDesc* desc = DbOfHandle(archive);
  for (u32 i = 0; i < cols->count; ++i) {
    u16 field = fields[i];
    const DbFldDesc& f = desc->fields[field - 1];
    if (f.type == archive::kTypeB) continue;
    u8* buffer = cols->buffers.get()[i];
    if (f.type == archive::kTypeN) {
      double value = 0;
      if (GETFLD(archive, &field, nullptr, &value, st)) return *st;
      char* text = reinterpret_cast<char*>(buffer);
      FormatFixed(value, f.decimals, text, kNumberTextRoom);
      cols->lengths.get()[i] = static_cast<i32>(std::strlen(text));
    } else if (GETFLD(archive, &field, buffer, nullptr, st)) {
      return *st;
    }
  }
  return 0;
}

}  // namespace

void DbReportWrite(u32* archive, u32* index, UfFile* file, const u16* fields, u16* st) {
  u32 k = 0;
  while (fields[k]) ++k;
  if (k > kReportFieldsMax) return void(*st = AlertSet(kAlertBadFieldList));
  ReportColumns cols;
  if (!cols.Make(k)) return void(*st = AlertSet(kAlertDbNoMemoryForBuffer));
  DbReportWidths(archive, fields, cols.widths.get());

  // The header row: the names without their trailing blanks.
  {
    MemPtr<char> names(static_cast<char*>(MemAlloc((k + 1) * 42)));
    if (!names) return void(*st = AlertSet(kAlertDbNoMemoryForBuffer));
    for (u32 i = 0; i < k; ++i) {
      char* name = names.get() + 42 * i;
      u16 field = fields[i], length = 0;
      if (FLDNAME(archive, &field, name, &length, st)) return;
      cols.lengths.get()[i] = static_cast<i32>(DbTrimLen(name, archive::kFieldNameSize));
      cols.kinds.get()[i] = kColText;
      cols.texts.get()[i] = reinterpret_cast<const u8*>(name);
    }
    if (DbTextCols(file, static_cast<u16>(k), cols.widths.get(), cols.lengths.get(), cols.kinds.get(),
                   cols.texts.get()) ||
        DbRuleLine(file, '*'))
      return void(Failed(st));
  }

  if (DbReportAlloc(archive, fields, &cols, st)) return;
  u16 started = 0;
  while (!*st && RecIterate(&started, archive, index, 1, st)) {
    if (DbReportFill(archive, fields, &cols, st)) return;
    if (DbTextCols(file, static_cast<u16>(k), cols.widths.get(), cols.lengths.get(), cols.kinds.get(),
                   cols.texts.get()) ||
        DbRuleLine(file, '-'))
      return void(Failed(st));
  }
}

u16 DbReport(OptRow* rows) {
  DbCall call(rows, "fdump");
  u16& st = call.status;
  if (st) return st;
  u32 db = 0, ndx = 0;
  u16 count = 0;
  MemPtr<u16> fields;
  if (!DbOpenArchive(rows, "dbname", &db, &st) && !FLDCOUNT(&db, &count, &st)) {
    const DbText range = DbOptText(rows, "range");
    fields.reset(FldListExpand(range.text, range.length, count));
    if (!fields) st = AlertSet(kAlertBadFieldList);
  }
  if (!st && DbOptText(rows, "ixname").text) DbOpenIndex(rows, "ixname", &db, &ndx, &st);
  if (!st) {
    u16 code = 0;
    UfFile* out = OptOpenFile(rows, "fdump", kUfWrite | kUfText, nullptr, &code);
    if (!out) {
      st = AlertSet(code == kAlertOutputExists ? code : static_cast<u16>(kAlertCannotWriteExport));
    } else {
      DbReportWrite(&db, ndx ? &ndx : nullptr, out, fields.get(), &st);
      if (UfClose(out) && !st) st = AlertSet(kAlertCannotWriteExport);
    }
  }
  DbCloseAll(&db, &ndx, &st);
  return st;
}

}  // namespace qel
