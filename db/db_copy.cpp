// DB: the record copies and selections, cpydb, cpydbix, seek and seekix.
//
// Each copies records of a source archive into a destination archive, field
// by field by name, so the destination may have another structure as long
// as one field has the same name and type:
//
//   cpydb    the records of a record list (every record when none is given);
//   cpydbix  the same into an indexed destination, each record with its key;
//   seek     the records of a list whose field compares with a value as the
//            operator says (EQ, LT, GT);
//   seekix   the records found through an index of the source: EQ those of
//            the equal key in index order, GT those and then every greater
//            key ascending, LT those and then every smaller key descending.
//
// The switch del selects the deleted records of a list instead of the
// active ones; they arrive as active records. A missing destination is made
// with the structure of the source; with o an existing one is emptied first,
// else the records are appended. A source and a destination that are one
// file are refused (220) before anything is touched.
#include <cstring>

#include "db/db_command.h"
#include "db/record_utils.h"
#include "support/alerts.h"
#include "support/memory.h"

namespace qel {

enum SeekOp : int { kSeekEq = 0, kSeekLt = 1, kSeekGt = 2 };

int DbSeekOp(const char* text, u16 length) {
  static const char kNames[3][3] = {"EQ", "LT", "GT"};
  if (!text || length != 2) return -1;
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  const char a = upper(text[0]), b = upper(text[1]);
  for (int i = 0; i < 3; ++i)
    if (a == kNames[i][0] && b == kNames[i][1]) return i;
  return -1;
}

namespace {

// The destination of cpydb, seek and seekix: made with the source's
// structure when missing, emptied with o, else appended to.
u16 PrepareDestination(const OptRow* rows, u16* st) {
  const DbText source = DbOptText(rows, "dbsrc"), destination = DbOptText(rows, "dbdst");
  if (!FileExistsN(destination.text, destination.length))
    return COPYSTRU(source.text, &source.length, destination.text, &destination.length, st);
  if (DbOptPresent(rows, "o")) return CLEARDB(destination.text, &destination.length, st);
  return 0;
}

// One selected record of the source's buffer into the destination, with
// its key when an index is given.
void CopyRecord(u32* source, u32* destination, u32* index, u16* st) {
  if (INITREC(destination, st)) return;
  if (CopyFldsByName(source, destination, st)) return;
  if (index) AddRecAuto(destination, index, st);
  else ADDREC(destination, st);
}

// Walks the record list of the source while no alert stands: a record is a
// candidate when it is active (del off) or deleted (del on); a deleted one
// is in the record buffer all the same. Returns the list's last result
// (-1: a bad list).
template <class Take>
int ListWalk(u32* source, const char* list, u16 length, bool del, u16* st, Take take) {
  u32 records = 0;
  if (RECCOUNT(source, &records, st)) return 0;
  FldListState* state = nullptr;
  u32 n = 0;
  int r = 0;
  while (!*st) {
    if ((r = FldListNext(&state, list, length, records, &n)) != 1) break;
    GETREC(source, &n, st);
    const bool deleted = *st == kAlertDbRecordDeleted;
    if (deleted) StatusWord = *st = 0;
    else if (*st) break;
    if (deleted == del) take();
  }
  FreeAndNull(&state);
  return r;
}

// A key present in the unique index of the destination leaves its record
// out; the copy goes on, and 122 ends it when nothing else failed.
struct LeftOut {
  bool any = false;
  void Note(u16* st) {
    if (*st != kAlertNdxDuplicateKey) return;
    any = true;
    StatusWord = *st = 0;
  }
  void Raise(u16* st) const {
    if (any && !*st) *st = AlertSet(kAlertNdxDuplicateKey);
  }
};

// The comparison value of seek and seekix for a field other than N: the
// match text blank-padded (or cut) to the field's size. nullptr after an
// alert (106).
u8* PaddedValue(u32 size, DbText match) {
  u8* value = static_cast<u8*>(MemAlloc(size));
  if (!value) {
    AlertSet(kAlertDbNoMemoryForBuffer);
    return nullptr;
  }
  std::memset(value, ' ', size);
  if (match.text) std::memcpy(value, match.text, match.length < size ? match.length : size);
  return value;
}

}  // namespace

// ---- cpydb and cpydbix -----------------------------------------------------

void DbCpydbCopy(u32* source, u32* destination, const char* list, u16 length, bool del, u16* status) {
  StatusWord = 0;
  u16 st = 0;
  const int r = ListWalk(source, list, length, del, &st, [&] { CopyRecord(source, destination, nullptr, &st); });
  if (!st && r < 0) st = AlertSet(kAlertDbBadRecordNumber);
  *status = st;
}

void DbCpydbixCopy(u32* source, u32* destination, u32* index, const char* list, u16 length, bool del, u16* status) {
  StatusWord = 0;
  u16 st = 0;
  LeftOut left;
  const int r = ListWalk(source, list, length, del, &st, [&] {
    CopyRecord(source, destination, index, &st);
    left.Note(&st);
  });
  if (!st && r < 0) st = AlertSet(kAlertDbBadRecordNumber);
  left.Raise(&st);
  *status = st;
}

u16 DbCpydb(OptRow* rows) {
  DbCall call(rows, nullptr);
  u16& st = call.status;
  if (st) return st;
  if (DbSameFile(DbOptText(rows, "dbsrc"), DbOptText(rows, "dbdst"))) return st = AlertSet(kAlertIncompatibleArchives);
  u32 source = 0, destination = 0;
  if (!PrepareDestination(rows, &st) && !DbOpenArchive(rows, "dbsrc", &source, &st) &&
      !DbOpenArchive(rows, "dbdst", &destination, &st)) {
    const DbText list = DbOptText(rows, "record");
    DbCpydbCopy(&source, &destination, list.text, list.length, DbOptPresent(rows, "del") != 0, &st);
  }
  DbCloseAll(&destination, nullptr, &st);
  DbCloseAll(&source, nullptr, &st);
  return st;
}

u16 DbCpydbix(OptRow* rows) {
  DbCall call(rows, nullptr);
  u16& st = call.status;
  if (st) return st;
  const DbText source = DbOptText(rows, "dbsrc"), destination = DbOptText(rows, "dbdst");
  if (DbSameFile(source, destination)) return st = AlertSet(kAlertIncompatibleArchives);
  const bool empty = DbOptPresent(rows, "o") != 0;
  u32 src = 0, dst = 0, ndx = 0;
  if (!(empty && CLEARDB(destination.text, &destination.length, &st)) && !DbOpenArchive(rows, "dbsrc", &src, &st) &&
      !DbOpenArchive(rows, "dbdst", &dst, &st) && !DbOpenIndex(rows, "ixname", &dst, &ndx, &st) &&
      !(empty && CLEARNDX(&dst, &ndx, &st))) {
    const DbText list = DbOptText(rows, "record");
    DbCpydbixCopy(&src, &dst, &ndx, list.text, list.length, DbOptPresent(rows, "del") != 0, &st);
  }
  DbCloseAll(&dst, &ndx, &st);
  DbCloseAll(&src, nullptr, &st);
  return st;
}

// ---- seek ------------------------------------------------------------------

void DbSeekCopy(u32* source, u32* destination, u16 field, const u8* value, u32 valueLength, int op, u8 left,
                const char* list, u16 length, bool del, u16* status) {
  StatusWord = 0;
  u16 st = 0;
  bool found = false;
  const int r = ListWalk(source, list, length, del, &st, [&] {
    bool selected = true;
    if (field && value) {
      const int c = FldCompare(source, field, reinterpret_cast<const char*>(value), valueLength, left, &st);
      if (st) return;
      selected = op == kSeekEq ? c == 0 : op == kSeekLt ? c < 0 : c > 0;
    }
    if (!selected) return;
    found = true;
    CopyRecord(source, destination, nullptr, &st);
  });
  if (!st && r < 0) st = AlertSet(kAlertDbBadRecordNumber);
  if (!st && !found) st = AlertSet(kAlertNdxKeyNotFound);
  *status = st;
}

u16 DbSeek(OptRow* rows) {
  DbCall call(rows, nullptr);
  u16& st = call.status;
  if (st) return st;
  int op = kSeekEq;
  const DbText opText = DbOptText(rows, "op");
  if (opText.text && (op = DbSeekOp(opText.text, opText.length)) < 0) return st = AlertSet(kAlertBadOperator);
  if (DbSameFile(DbOptText(rows, "dbsrc"), DbOptText(rows, "dbdst"))) return st = AlertSet(kAlertIncompatibleArchives);
  u32 source = 0, destination = 0;
  MemPtr<u8> padded;
  if (!PrepareDestination(rows, &st) && !DbOpenArchive(rows, "dbsrc", &source, &st) &&
      !DbOpenArchive(rows, "dbdst", &destination, &st)) {
    const DbText name = DbOptText(rows, "field"), match = DbOptText(rows, "match");
    u16 field = 0;
    if (!name.text || !FLDNUM(&source, name.text, &name.length, &field, &st)) {
      u8 left = DbOptPresent(rows, "left") ? 1 : 0;
      if (op == kSeekEq) left = 0;
      const u8* value = reinterpret_cast<const u8*>(match.text);
      u32 valueLength = match.length;
      u32 size = 0;
      u16 type = 0;
      if (!left && field && !FLDSIZE(&source, &field, &size, &st) && !FLDTYPE(&source, &field, &type, &st) &&
          type != archive::kTypeN) {
        // An absent match becomes an all-blank value for such a field.
        padded.reset(PaddedValue(size, match));
        if (!padded) st = StatusWord;
        value = padded.get();
        valueLength = size;
      }
      const DbText list = DbOptText(rows, "record");
      if (!st) DbSeekCopy(&source, &destination, field, value, valueLength, op, left, list.text, list.length,
                          DbOptPresent(rows, "del") != 0, &st);
    }
  }
  DbCloseAll(&destination, nullptr, &st);
  DbCloseAll(&source, nullptr, &st);
  return st;
}

// ---- seekix ------------------------------------------------------------------

// The walks through the index of the source. The source's record buffer
// first receives the value to look for (a blank record with the value in
// its field), from which FINDKEY and FINDKYNE build the key; a record read
// through the index replaces it, so it is put back before a second search.
void DbSeekixCopy(u32* source, u32* index, u32* destination, u16 field, const u8* value, u32 valueLength, int op,
                  u16* status) {
  StatusWord = 0;
  u16 st = 0;
  auto finish = [&] { *status = st; };
  const DbDesc* desc = DbOfHandle(source);
  const bool number = desc && field >= 1 && field <= desc->header.fieldCount &&
                      desc->fields[field - 1].type == archive::kTypeN;
  const double numeric = number ? ReadNumber(reinterpret_cast<const char*>(value), valueLength) : 0.0;
  auto loadKey = [&] {
    if (INITREC(source, &st)) return false;
    return PUTFLD(source, &field, value, &numeric, &st) == 0;
  };
  // The record at the index's current entry, unless it is deleted.
  auto copyCurrent = [&] {
    if (GETRCNDX(source, index, &st) == kAlertDbRecordDeleted) {
      StatusWord = st = 0;
      return;
    }
    if (!st) CopyRecord(source, destination, nullptr, &st);
  };
  auto noKey = [&] {
    if (st != kAlertNdxKeyNotFound) return false;
    StatusWord = st = 0;
    return true;
  };
  // From the current entry on, each record once, in the direction given.
  auto walk = [&](i32 direction) {
    u16 started = 1;
    while (!st && RecIterate(&started, source, index, direction, &st)) CopyRecord(source, destination, nullptr, &st);
  };

  if (!loadKey()) return finish();
  u16 mode = 0;
  FINDKEY(source, index, &mode, &st);
  const bool found = st == 0;
  if (!found && !noKey()) return finish();

  if (found && op != kSeekGt) {
    // The records of the equal key, in index order.
    copyCurrent();
    while (!st) {
      mode = 1;
      if (FINDKEY(source, index, &mode, &st) && noKey()) break;
      if (!st) copyCurrent();
    }
  }
  if (!st && op == kSeekGt) {
    // From the first equal key, or else the first greater one, forwards.
    bool positioned = found;
    if (!found && loadKey()) positioned = FINDKYNE(source, index, &st) == 0 || !noKey();
    if (positioned && !st) {
      copyCurrent();
      walk(1);
    }
  }
  if (!st && op == kSeekLt) {
    // Back from the first equal key, or from the first greater one; with no
    // greater key the last key is the greatest smaller one.
    if (loadKey()) {
      if (found) {
        mode = 0;
        if (!FINDKEY(source, index, &mode, &st)) walk(-1);
      } else if (!FINDKYNE(source, index, &st)) {
        walk(-1);
      } else if (noKey() && !LASTKEY(source, index, &st)) {
        copyCurrent();
        walk(-1);
      } else {
        noKey();  // an empty index
      }
    }
  }
  if (!st && !found) st = AlertSet(kAlertNdxKeyNotFound);
  finish();
}

u16 DbSeekix(OptRow* rows) {
  DbCall call(rows, nullptr);
  u16& st = call.status;
  if (st) return st;
  int op = kSeekEq;
  const DbText opText = DbOptText(rows, "op");
  if (opText.text && (op = DbSeekOp(opText.text, opText.length)) < 0) return st = AlertSet(kAlertBadOperator);
  if (DbSameFile(DbOptText(rows, "dbsrc"), DbOptText(rows, "dbdst"))) return st = AlertSet(kAlertIncompatibleArchives);
  u32 source = 0, ndx = 0, destination = 0;
  const DbText name = DbOptText(rows, "field"), match = DbOptText(rows, "match");
  u16 field = 0, count = 0, type = 0;
  u32 size = 0;
  if (!DbOpenArchive(rows, "dbsrc", &source, &st) && !DbOpenIndex(rows, "ixname", &source, &ndx, &st) &&
      !PrepareDestination(rows, &st) && !DbOpenArchive(rows, "dbdst", &destination, &st) &&
      !FLDNUM(&source, name.text, &name.length, &field, &st) && !FLDCOUNT(&source, &count, &st) &&
      !FLDSIZE(&source, &field, &size, &st) && !FLDTYPE(&source, &field, &type, &st)) {
    MemPtr<u8> padded;
    const u8* value = reinterpret_cast<const u8*>(match.text);
    u32 valueLength = match.length;
    if (type != archive::kTypeN) {
      padded.reset(PaddedValue(size, match));
      value = padded.get();
      valueLength = size;
    }
    MemPtr<u8> used(static_cast<u8*>(MemAlloc(count + 1u)));
    if (!value || !used) {
      st = AlertSet(kAlertDbNoMemoryForBuffer);
    } else if (!KEYFLD(&source, &ndx, used.get(), &st) && !used.get()[field]) {
      st = AlertSet(kAlertFieldNotInKey);
    }
    if (!st) DbSeekixCopy(&source, &ndx, &destination, field, value, valueLength, op, &st);
  }
  DbCloseAll(&destination, nullptr, &st);
  DbCloseAll(&source, &ndx, &st);
  return st;
}

}  // namespace qel
