// DB: the export and import of records, expdb and impdb, and the text
// tables they and the report are written with.
//
// Raw form (mode 0): the active records one after the other, each the
// record's field bytes exactly as stored (the record without its 8-byte
// record header, record size - 8 bytes), in key order through an index when
// one is named, else in record order. No header, no separators. An import
// appends every whole record the file holds and drops a shorter tail.
//
// Text form (mode 1): lines of 78 characters and a line feed, one block per
// active record:
//
//   **Record # 0000000007********************************************************|
//   NAME                |SMITH                                                   |
//   -----------------------------------------------------------------------------|
//   AMOUNT              |12.50                                                   |
//   *****************************************************************************|
//
// A block opens with "**Record # " and the record number in ten digits, then
// '*' up to the 77th character and '|' (58 '*' in all); then one row per
// field in field order, the rows separated by a line of 77 '-' and '|';
// after the last block a line of 77 '*' and '|'. A row is two columns of 20
// and 56 characters, each followed by '|': the field name without its
// trailing blanks, and the value, continued on the next lines of the row
// when it does not fit (the other column blank there once its text is
// used up). Values: C and D fields their whole stored text, trailing blanks
// kept; N fields the number in fixed-point with the field's decimals,
// whole however long; B fields two upper-case hexadecimal digits a byte, a
// pair split over two lines when the column ends between them. Numbers are
// written and read in the C locale. An archive with no records at all
// exports one block numbered 0 holding a blank record's values, a template
// for the import; one whose records are all deleted only the closing line.
//
// The import checks that the first line holds exactly 58 '*', then reads
// rows by position only: the name column and the record number are not
// read, a row ends at a line that starts with '-' or '*', and a record is
// appended once the row of its last field was read. Lines may end with a
// carriage return and a line feed.
//
// A key already in a unique index leaves its record out; the import goes
// on, and ends with 122 when any record was left out.
#include <cstdio>
#include <cstring>

#include "db/db_command.h"
#include "db/record_utils.h"
#include "support/alerts.h"
#include "support/memory.h"

namespace qel {

// ---- Text tables ---------------------------------------------------------------

namespace {

// Letters, digits, punctuation and blanks (space and tab) in the C locale.
bool Shown(u8 c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

u16 DbPutLine(char* line, UfFile* file) {
  for (u32 i = 0; i < kDbLineWidth; ++i)
    if (!Shown(static_cast<u8>(line[i]))) line[i] = ' ';
  line[kDbLineWidth] = '\n';
  return UfWrite(file, line, kDbLineWidth + 1);
}

u32 DbTrimLen(const char* text, u32 n) {
  while (n && text[n - 1] == ' ') --n;
  return n;
}

u16 DbRuleLine(UfFile* file, char c) {
  char line[kDbLineRoom];
  std::memset(line, c, kDbLineWidth - 1);
  line[kDbLineWidth - 1] = '|';
  return DbPutLine(line, file);
}

u16 DbTextCols(UfFile* file, u16 count, const u32* widths, const i32* lengths, const u8* kinds,
               const u8* const* texts) {
  uint64_t room = 0;
  for (u16 c = 0; c < count; ++c) room += static_cast<uint64_t>(widths[c]) + 1;
  if (room > kDbLineWidth) return kAlertBadInput;  // the columns must fit one line
  MemPtr<i32> remaining(static_cast<i32*>(MemAlloc(static_cast<u32>(count + 1u) * sizeof(i32))));
  if (!remaining) return AlertSet(kAlertNoMemory);
  for (u16 c = 0; c < count; ++c) remaining.get()[c] = lengths[c] > 0 ? lengths[c] : 0;
  for (bool wrote = true; wrote;) {
    wrote = false;
    char line[kDbLineRoom];
    std::memset(line, ' ', sizeof line);
    u32 p = 0;
    for (u16 c = 0; c < count; ++c) {
      i32& left = remaining.get()[c];
      const u32 take = static_cast<u32>(left) < widths[c] ? static_cast<u32>(left) : widths[c];
      const u32 offset = static_cast<u32>((lengths[c] > 0 ? lengths[c] : 0) - left);
      if (take > 0) {
        wrote = true;
        if (kinds[c] == kColHex) {
          for (u32 j = 0; j < take; ++j) {
            const u32 digit = offset + j;
            const u8 byte = texts[c][digit / 2];
            line[p + j] = kHexDigits[digit % 2 == 0 ? byte >> 4 : byte & 0x0F];
          }
        } else {
          std::memcpy(line + p, texts[c] + offset, take);
        }
      }
      left -= static_cast<i32>(take);
      line[p + widths[c]] = '|';
      p += widths[c] + 1;
    }
    if (wrote) {
      if (u16 code = DbPutLine(line, file)) return code;
    }
  }
  return 0;
}

int DbReadLine(char* line, UfFile* file) {
  // Character by character: a NUL byte is a character of the line like any
  // other, and the file layer has already turned CR LF into LF.
  u32 n = 0;
  int c = UfGetc(file);
  if (c == -1) return 0;
  while (c != -1 && c != '\n') {
    if (n < kDbLineWidth) line[n++] = static_cast<char>(c);
    c = UfGetc(file);  // the rest of a longer line is dropped
  }
  if (n > 0 && line[n - 1] == '\r') --n;
  std::memset(line + n, ' ', kDbLineWidth - n);
  line[kDbLineWidth] = '\0';
  return 1;
}

int DbReadCols(UfFile* file, u16 count, const u32* widths, const i32* lengths, const u8* kinds, u8* const* targets,
               const char* stops, u32* badDigits) {
  MemPtr<i32> remaining(static_cast<i32*>(MemAlloc(static_cast<u32>(count + 1u) * sizeof(i32))));
  MemPtr<char> high(static_cast<char*>(MemAlloc(count + 1u)));
  if (!remaining || !high) return AlertSet(kAlertNoMemory), 0;
  for (u16 c = 0; c < count; ++c) remaining.get()[c] = lengths[c] > 0 ? lengths[c] : 0;
  int result = 0;
  char line[kDbLineRoom];
  while (DbReadLine(line, file)) {
    if (line[0] == '\0' || std::strchr(stops, line[0])) break;
    result = 1;
    u32 p = 0;
    for (u16 c = 0; c < count && p < kDbLineWidth; ++c) {
      i32& left = remaining.get()[c];
      u32 take = static_cast<u32>(left) < widths[c] ? static_cast<u32>(left) : widths[c];
      if (take > kDbLineWidth - p) take = kDbLineWidth - p;
      const u32 offset = static_cast<u32>((lengths[c] > 0 ? lengths[c] : 0) - left);
      if (kinds[c] == kColHex) {
        for (u32 j = 0; j < take; ++j) {
          const u32 digit = offset + j;
          const char ch = line[p + j];
          if (!IsHexDigit(ch) && badDigits) ++*badDigits;
          if (digit % 2 == 0) high.get()[c] = ch;
          else targets[c][(digit - 1) / 2] = HexPairToByte(high.get()[c], ch);
        }
      } else {
        std::memcpy(targets[c] + offset, line + p, take);
      }
      left -= static_cast<i32>(take);
      p += widths[c] + 1;
    }
  }
  return result;
}

u16 DbFldText(u32* archive, u16 field, u8* text, char* number, DbFieldText* out, u16* status) {
  std::memset(out->name, 0, sizeof out->name);
  u16 nameLength = 0;
  if (FLDNAME(archive, &field, out->name, &nameLength, status)) return *status;
  out->nameLength = DbTrimLen(out->name, archive::kFieldNameSize);
  const DbDesc* desc = DbOfHandle(archive);
  const DbFldDesc& f = desc->fields[field - 1];
  out->kind = kColText;
  if (f.type == archive::kTypeN) {
    double value = 0;
    if (GETFLD(archive, &field, nullptr, &value, status)) return *status;
    FormatFixed(value, f.decimals, number, kNumberTextRoom);
    out->value = reinterpret_cast<const u8*>(number);
    out->valueLength = static_cast<i32>(std::strlen(number));
  } else if (f.type == archive::kTypeB) {
    out->value = f.data;
    out->valueLength = static_cast<i32>(2 * f.size);
    out->kind = kColHex;
  } else {
    if (GETFLD(archive, &field, text, nullptr, status)) return *status;
    out->value = text;
    out->valueLength = static_cast<i32>(f.size);
  }
  return 0;
}

// ---- Export ------------------------------------------------------------------

namespace {

constexpr u32 kNameColumn = 20;
constexpr u32 kValueColumn = 56;
constexpr u32 kNameRoom = 40;      // the import's name column: read and ignored
constexpr u32 kStarsOfRecord = 58;  // in the line that opens a record
constexpr u32 kFirstLineLimit = 82;

// The value buffer: the largest C or D field, at least 64 characters, and
// two bytes more. nullptr after 106.
u8* ValueBuffer(const DbDesc* desc, u32* width) {
  u32 w = 64;
  for (u16 i = 0; i < desc->header.fieldCount; ++i) {
    const DbFldDesc& f = desc->fields[i];
    if ((f.type == archive::kTypeC || f.type == archive::kTypeD) && f.size > w) w = f.size;
  }
  *width = w;
  u8* buffer = static_cast<u8*>(MemAlloc(w + 2));
  if (!buffer) AlertSet(kAlertDbNoMemoryForBuffer);
  return buffer;
}

u16 WriteFailed(u16* st) { return *st = AlertSet(kAlertCannotWriteExport); }

// The line that opens the block of record n.
u16 RecordLine(UfFile* out, u32 n) {
  char line[kDbLineRoom];
  std::memset(line, '*', sizeof line);
  const int written = std::snprintf(line, sizeof line, "**Record # %010lu", static_cast<unsigned long>(n));
  line[written] = '*';
  line[kDbLineWidth - 1] = '|';
  return DbPutLine(line, out);
}

// One block: the record line and a row per field of the record buffer.
void TextBlock(u32* db, UfFile* out, u32 n, u8* text, char* number, u16* st) {
  const DbDesc* desc = DbOfHandle(db);
  if (RecordLine(out, n)) return void(WriteFailed(st));
  for (u16 i = 0; i < desc->header.fieldCount && !*st; ++i) {
    if (i > 0 && DbRuleLine(out, '-')) return void(WriteFailed(st));
    DbFieldText ft;
    std::memset(text, ' ', MemSize(text));
    if (DbFldText(db, static_cast<u16>(i + 1), text, number, &ft, st)) return;
    const u32 widths[2] = {kNameColumn, kValueColumn};
    const i32 lengths[2] = {static_cast<i32>(ft.nameLength), ft.valueLength};
    const u8 kinds[2] = {kColText, ft.kind};
    const u8* texts[2] = {reinterpret_cast<const u8*>(ft.name), ft.value};
    if (DbTextCols(out, 2, widths, lengths, kinds, texts)) return void(WriteFailed(st));
  }
}

void DbExpRaw(u32* db, u32* ndx, UfFile* out, u16* st) {
  const DbDesc* desc = DbOfHandle(db);
  const u32 size = desc->header.recordSize - archive::kRecordHeaderSize;
  u16 started = 0;
  while (!*st && RecIterate(&started, db, ndx, 1, st))
    if (size && UfWrite(out, desc->record + archive::kRecordHeaderSize, size)) WriteFailed(st);
}

void DbExpText(u32* db, u32* ndx, UfFile* out, u16* st) {
  const DbDesc* desc = DbOfHandle(db);
  u32 width = 0;
  MemPtr<u8> text(ValueBuffer(desc, &width));
  if (!text) return void(*st = StatusWord);
  char number[kNumberTextRoom];
  if (desc->header.records > 0) {
    u16 started = 0;
    while (!*st && RecIterate(&started, db, ndx, 1, st)) {
      u32 n = 0;
      if (!RECNUM(db, &n, st)) TextBlock(db, out, n, text.get(), number, st);
    }
  } else if (!INITREC(db, st)) {
    // The template of an empty archive: a blank record numbered 0.
    TextBlock(db, out, 0, text.get(), number, st);
  }
  if (!*st && DbRuleLine(out, '*')) WriteFailed(st);
}

}  // namespace

u16 DbExpdb(OptRow* rows) {
  DbCall call(rows, "expname");
  u16& st = call.status;
  if (st) return st;
  const i32 mode = DbOptLong(rows, "mode");
  if (mode != 0 && mode != 1) return st = AlertSet(kAlertBadMode);
  u32 db = 0, ndx = 0;
  const bool indexed = DbOptText(rows, "ixname").text != nullptr;
  if (!DbOpenArchive(rows, "dbname", &db, &st) && !(indexed && DbOpenIndex(rows, "ixname", &db, &ndx, &st))) {
    u16 code = 0;
    UfFile* out = OptOpenFile(rows, "expname", kUfWrite | (mode == 1 ? kUfText : 1), nullptr, &code);
    if (!out) {
      // A file that appeared since the check is refused as existing.
      st = AlertSet(code == kAlertOutputExists ? code : static_cast<u16>(kAlertCannotWriteExport));
    } else {
      if (mode == 0) DbExpRaw(&db, indexed ? &ndx : nullptr, out, &st);
      else DbExpText(&db, indexed ? &ndx : nullptr, out, &st);
      if (UfClose(out) && !st) st = AlertSet(kAlertCannotWriteExport);
    }
  }
  DbCloseAll(&db, &ndx, &st);
  return st;
}

// ---- Import ------------------------------------------------------------------

namespace {

void DbImpRaw(u32* db, u32* ndx, UfFile* in, u16* st) {
  DbDesc* desc = DbOfHandle(db);
  const u32 size = desc->header.recordSize - archive::kRecordHeaderSize;
  bool leftOut = false;
  // A record of no fields has no bytes in the file: there is nothing to
  // read, and nothing would end the loop.
  while (size && !*st) {
    // A sealed blank record first: the bytes read then take the place of
    // its fields, and its flags mark them as text in ASCII, as the record
    // appended will be, so that its key is made from the same text.
    if (INITREC(db, st)) break;
    StatusWord = 0;
    const u32 n = UfRead(in, desc->record + archive::kRecordHeaderSize, size);
    if (StatusWord || UfError(in)) {
      *st = AlertSet(kAlertCannotRead);
      break;
    }
    if (n < size) break;  // a shorter tail is dropped
    AddRecAuto(db, ndx, st);
    if (*st == kAlertNdxDuplicateKey) {
      leftOut = true;
      StatusWord = *st = 0;
    }
  }
  if (leftOut && !*st) *st = AlertSet(kAlertNdxDuplicateKey);
}

// The first line: exactly 58 '*' among its first 82 characters.
bool FirstLineFits(UfFile* in) {
  u32 stars = 0, n = 0;
  int c = UfGetc(in);
  for (; c != -1 && c != '\n' && n < kFirstLineLimit; ++n, c = UfGetc(in))
    if (c == '*') ++stars;
  while (c != -1 && c != '\n') c = UfGetc(in);  // the rest of a longer line
  return stars == kStarsOfRecord;
}

void DbImpText(u32* db, u32* ndx, UfFile* in, u16* st) {
  DbDesc* desc = DbOfHandle(db);
  u32 width = 0;
  MemPtr<u8> text(ValueBuffer(desc, &width));
  if (!text) return void(*st = StatusWord);
  if (!FirstLineFits(in)) return void(*st = AlertSet(kAlertBadImport));
  char number[kNumberTextRoom];
  u8 name[kNameRoom];
  bool leftOut = false;
  for (bool more = desc->header.fieldCount > 0; more && !*st;) {
    if (INITREC(db, st)) break;
    for (u16 i = 0; i < desc->header.fieldCount && more && !*st; ++i) {
      const DbFldDesc& f = desc->fields[i];
      std::memset(text.get(), ' ', width + 2);
      std::memset(number, ' ', sizeof number);
      u8* target = text.get();
      i32 length = static_cast<i32>(f.size);
      u8 kind = kColText;
      if (f.type == archive::kTypeN) {
        target = reinterpret_cast<u8*>(number);
        length = static_cast<i32>(sizeof number - 1);
      } else if (f.type == archive::kTypeB) {
        target = f.data;
        length = static_cast<i32>(2 * f.size);
        kind = kColHex;
      }
      const u32 widths[2] = {kNameColumn, kValueColumn};
      const i32 lengths[2] = {static_cast<i32>(kNameRoom), length};
      const u8 kinds[2] = {kColText, kind};
      u8* targets[2] = {name, target};
      u32 bad = 0;
      if (!DbReadCols(in, 2, widths, lengths, kinds, targets, "*-", &bad)) {
        more = false;  // the file ends before the record's last row
        break;
      }
      if (bad) {
        *st = AlertSet(kAlertBadImport);
        break;
      }
      u16 field = static_cast<u16>(i + 1);
      if (f.type == archive::kTypeN) {
        const double value = ReadNumber(number, sizeof number - 1);
        PUTFLD(db, &field, nullptr, &value, st);
      } else if (f.type != archive::kTypeB) {
        PUTFLD(db, &field, text.get(), nullptr, st);
      }
    }
    if (!more || *st) break;
    AddRecAuto(db, ndx, st);
    if (*st == kAlertNdxDuplicateKey) {
      leftOut = true;
      StatusWord = *st = 0;
    }
  }
  if (leftOut && !*st) *st = AlertSet(kAlertNdxDuplicateKey);
}

}  // namespace

u16 DbImpdb(OptRow* rows) {
  DbCall call(rows, nullptr);
  u16& st = call.status;
  if (st) return st;
  const i32 mode = DbOptLong(rows, "mode");
  if (mode != 0 && mode != 1) return st = AlertSet(kAlertBadMode);
  const DbText name = DbOptText(rows, "impname");
  UfFile* in = OpenFileN(name.text, name.length, kUfRead | (mode == 1 ? kUfText : 1));
  if (!in) return st = AlertSet(kAlertCannotOpenImport);
  u32 db = 0, ndx = 0;
  const bool indexed = DbOptText(rows, "ixname").text != nullptr;
  if (!DbOpenArchive(rows, "dbname", &db, &st) && !(indexed && DbOpenIndex(rows, "ixname", &db, &ndx, &st))) {
    if (mode == 0) DbImpRaw(&db, indexed ? &ndx : nullptr, in, &st);
    else DbImpText(&db, indexed ? &ndx : nullptr, in, &st);
  }
  DbCloseAll(&db, &ndx, &st);
  UfClose(in);
  return st;
}

}  // namespace qel
