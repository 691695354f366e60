// The archive engine: header, definition file, records and field values.
//
// The header is read and written field by field (db/archive_format.h), with
// the check value run over the bytes as they go to or come from the file. A
// header read from disk is believed only when its sizes add up: the header
// size must be that of its field count, the record size the sum of the field
// sizes, every N field 8 bytes and every D field 19, and the last record must
// end at a position the file layer can reach. Nothing is allocated or laid
// out from a header that fails those checks.
#include "db/archive.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/clock.h"
#include "support/convert.h"
#include "support/memory.h"
#include "support/alerts.h"

namespace qel {

using namespace archive;

namespace {

using u64 = std::uint64_t;

void Put16(u8* p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
void Put32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
u16 Get16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
u32 Get32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// Reads exactly n bytes and feeds them into the running check value.
bool ReadSummed(UfFile* file, u8* bytes, u32 n, u16* crc) {
  if (UfRead(file, bytes, n) != n) return false;
  *crc = DbCrcStep(*crc, bytes, n);
  return true;
}

// The alert of a read that came back short: the file layer's own when the
// read failed (memory, a device error), else `code`, the verdict on a file
// that ends too soon.
u16 ShortRead(UfFile* file, u16 code) {
  u16 failed = UfError(file);
  return AlertSet(failed ? failed : code);
}

void FreeFields(DbDesc* desc) {
  if (desc->fields) ObjDelete(desc->fields);
  desc->fields = nullptr;
}

void FreeRecord(DbDesc* desc) {
  if (desc->record) ObjDelete(desc->record);
  desc->record = nullptr;
}

// Closes the file and drops what was laid out, leaving the status word as
// it stands: used on the way out of a failure.
void Abandon(DbDesc* desc) {
  u16 standing = StatusWord;
  if (desc->file) UfClose(desc->file);
  desc->file = nullptr;
  FreeFields(desc);
  FreeRecord(desc);
  desc->state = kDbClosed;
  StatusWord = standing;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Definition lines. A token keeps at most 43 characters.
constexpr size_t kTokenMax = 43;
constexpr size_t kLineRoom = 255;  // 254 characters and the terminator
constexpr int kTokensMax = 7;

struct Token {
  char text[kTokenMax + 1];
};

// Splits a line into at most kTokensMax + 1 tokens; returns their count.
int Tokenize(const char* p, Token* tokens) {
  int count = 0;
  while (count <= kTokensMax) {
    while (*p && IsBlank(*p)) ++p;
    if (!*p) break;
    Token& t = tokens[count++];
    size_t n = 0;
    auto keep = [&](char c) {
      if (n < kTokenMax) t.text[n++] = c;
    };
    if (*p == '"') {
      ++p;
      while (*p && *p != '"') keep(*p++);
      if (*p == '"') ++p;
    } else if (IsAlnum(*p)) {
      while (IsAlnum(*p)) keep(*p++);
    } else {
      keep(*p++);
    }
    t.text[n] = '\0';
  }
  return count;
}

// A decimal token; false for anything but digits, or a value past `limit`.
bool Decimal(const char* text, u32 limit, u32* value) {
  if (!*text) return false;
  u64 v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<u32>(*p - '0');
    if (v > limit) return false;
  }
  *value = static_cast<u32>(v);
  return true;
}

// One field line into a descriptor: 0, 112 or 137.
u16 ParseFieldLine(const char* line, DbFldDesc* field) {
  Token tokens[kTokensMax + 1];
  int count = Tokenize(line, tokens);
  if (count > kTokensMax) return kAlertDbBadDefinition;
  std::memset(field, 0, sizeof *field);
  size_t nameLength = std::strlen(tokens[0].text);
  if (nameLength > kFieldNameSize) return kAlertDbNameTooLong;
  std::memset(field->name, ' ', kFieldNameSize);
  std::memcpy(field->name, tokens[0].text, nameLength);
  for (int comma = 1; comma < count; comma += 2)
    if (std::strcmp(tokens[comma].text, ",") != 0) return kAlertDbBadDefinition;
  field->type = kTypeC;
  if (count > 2) {
    switch (tokens[2].text[0]) {
      case 'B': case 'b': field->type = kTypeB; break;
      case 'C': case 'c': field->type = kTypeC; break;
      case 'D': case 'd': field->type = kTypeD; field->size = kSizeD; break;
      case 'N': case 'n': field->type = kTypeN; field->size = kSizeN; break;
      default: return kAlertDbBadDefinition;
    }
  }
  if (count > 4 && (field->type == kTypeC || field->type == kTypeB) &&
      !Decimal(tokens[4].text, 0xFFFFFFFFu, &field->size))
    return kAlertDbBadDefinition;
  if (count > 6 && field->type == kTypeN) {
    u32 decimals;
    if (!Decimal(tokens[6].text, 0xFF, &decimals)) return kAlertDbBadDefinition;
    field->decimals = static_cast<u8>(decimals);
  }
  return 0;
}

// The digits of an unsigned number, zero-padded to `width`.
char* PutDigits(char* p, char* end, u32 value, int width) {
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  int n = static_cast<int>(r.ptr - digits);
  for (int i = n; i < width && p < end; ++i) *p++ = '0';
  for (int i = 0; i < n && p < end; ++i) *p++ = digits[i];
  return p;
}

// The EBCDIC-to-ASCII translation of the conversion exports.
void Translate(const u8* in, u32 n, u8* out) {
  for (u32 i = 0; i < n; ++i) out[i] = EbcdicToAscii[in[i]];
}

}  // namespace

// The archive and index headers carry the FCS-16 of the conversion exports.
u16 DbCrcStep(u16 crc, const u8* p, size_t n) { return Fcs16Step(crc, p, n); }

u16 DbCrc(const u8* bytes, size_t n) { return static_cast<u16>(~DbCrcStep(0xFFFF, bytes, n)); }

DbDesc* DbNew() { return static_cast<DbDesc*>(MemAlloc(sizeof(DbDesc))); }

void DbFree(DbDesc* desc) {
  if (!desc) return;
  Abandon(desc);
  ObjDelete(desc);
}

bool DbSetName(DbDesc* desc, const char* name, u32 length) {
  if (length > kDbNameMax) return false;
  std::memcpy(desc->name, name, length);
  desc->name[length] = '\0';
  return true;
}

void DbInitHeader(DbDesc* desc) {
  FreeFields(desc);
  DbHeader& h = desc->header;
  std::memset(&h, 0, sizeof h);
  h.magic = kMagic;
  h.version = kVersion;
  h.creationEnv = kThisEnvironment;
  h.modificationEnv = kThisEnvironment;
  h.created = h.modified = ClockSecs();
}

bool DbReadHeader(DbDesc* desc) {
  DbHeader& h = desc->header;
  u16 crc = 0xFFFF;
  u8 fixed[kOffFields];
  if (!ReadSummed(desc->file, fixed, 2, &crc)) {
    ShortRead(desc->file, kAlertDbNotAnArchive);
    return false;
  }
  if (Get16(fixed + kOffMagic) != kMagic) {
    AlertSet(kAlertDbNotAnArchive);
    return false;
  }
  // A header that ends early cannot carry its check value.
  if (!ReadSummed(desc->file, fixed + 2, kOffFields - 2, &crc)) {
    ShortRead(desc->file, kAlertDbBadHeaderChecksum);
    return false;
  }
  h.magic = kMagic;
  h.version = fixed[kOffVersion];
  h.creationEnv = fixed[kOffCreationEnv];
  h.modificationEnv = fixed[kOffModificationEnv];
  h.created = Get32(fixed + kOffCreated);
  h.modified = Get32(fixed + kOffModified);
  h.records = Get32(fixed + kOffRecords);
  h.endOfData = Get32(fixed + kOffEndOfData);
  h.headerSize = Get32(fixed + kOffHeaderSize);
  h.recordSize = Get32(fixed + kOffRecordSize);
  std::memcpy(h.reserved22, fixed + kOffReserved22, kReserved22Size);
  h.reserved4 = Get32(fixed + kOffReserved4);
  h.deleted = Get32(fixed + kOffDeleted);
  h.reservedByte = fixed[kOffReservedByte];
  h.fieldCount = Get16(fixed + kOffFieldCount);

  FreeFields(desc);
  desc->fields = static_cast<DbFldDesc*>(MemAlloc(static_cast<u32>(sizeof(DbFldDesc)) * h.fieldCount));
  if (!desc->fields) {
    AlertSet(kAlertNoMemory);
    return false;
  }
  for (u32 i = 0; i < h.fieldCount; ++i) {
    u8 bytes[kFieldDescSize];
    if (!ReadSummed(desc->file, bytes, kFieldDescSize, &crc)) {
      ShortRead(desc->file, kAlertDbBadHeaderChecksum);
      return false;
    }
    DbFldDesc& f = desc->fields[i];
    std::memcpy(f.name, bytes + kFldOffName, kFieldNameSize);
    f.type = bytes[kFldOffType];
    f.size = Get32(bytes + kFldOffSize);
    f.decimals = bytes[kFldOffDecimals];
    std::memcpy(f.reserved, bytes + kFldOffReserved2, 2);
    f.data = nullptr;
  }
  u8 stored[kChecksumSize];
  if (UfRead(desc->file, stored, kChecksumSize) != kChecksumSize) {
    ShortRead(desc->file, kAlertDbBadHeaderChecksum);
    return false;
  }
  if (Get16(stored) != static_cast<u16>(~crc)) {
    AlertSet(kAlertDbBadHeaderChecksum);
    return false;
  }
  h.checksum = Get16(stored);
  return true;
}

u16 DbCheckLayout(const DbHeader& h, const DbFldDesc* fields) {
  if (h.headerSize != HeaderSize(h.fieldCount)) return kAlertDbBadFormat;
  u64 recordSize = kRecordHeaderSize;
  for (u32 i = 0; i < h.fieldCount; ++i) {
    const DbFldDesc& f = fields[i];
    if (f.type == kTypeN && f.size != kSizeN) return kAlertDbBadFormat;
    if (f.type == kTypeD && f.size != kSizeD) return kAlertDbBadFormat;
    recordSize += f.size;
  }
  if (recordSize != h.recordSize) return kAlertDbBadFormat;
  // Every record must lie at a position that a u32 offset reaches.
  if (static_cast<u64>(h.headerSize) + static_cast<u64>(h.records) * h.recordSize > 0xFFFFFFFFull)
    return kAlertDbBadFormat;
  return 0;
}

u16 DbLayOut(DbDesc* desc) {
  FreeRecord(desc);
  desc->record = static_cast<u8*>(MemAlloc(desc->header.recordSize));
  if (!desc->record) return AlertSet(kAlertDbNoMemoryForBuffer);
  u8* at = desc->record + kRecordHeaderSize;
  for (u32 i = 0; i < desc->header.fieldCount; ++i) {
    desc->fields[i].data = at;
    at += desc->fields[i].size;
  }
  return 0;
}

u16 DbOpenMode(DbDesc* desc, u32 mode) {
  StatusWord = 0;
  desc->state = kDbClosed;
  u16 code = 0;
  desc->file = UfOpen(desc->name, mode + kDbOpenKind, nullptr, &code);
  if (!desc->file) return AlertSet(kAlertDbCannotOpen);
  if (!DbReadHeader(desc)) {
    Abandon(desc);
    return StatusWord;
  }
  u16 bad = desc->header.version != kVersion ? kAlertDbBadFormat : DbCheckLayout(desc->header, desc->fields);
  // A header that counts records of more bytes than the whole file holds
  // is not believed: the sizes may add up and still ask for 4 GiB of record
  // buffer. A file cut short in its records still opens (they give 103).
  if (!bad && desc->header.records > 0 && desc->header.recordSize > UfSize(desc->file)) bad = kAlertDbBadFormat;
  if (bad || DbLayOut(desc)) {
    if (bad) AlertSet(bad);
    Abandon(desc);
    return StatusWord;
  }
  desc->current = 0;
  desc->diskRecords = desc->header.records;
  desc->state = kDbOpen;
  return 0;
}

bool DbWriteHeader(DbDesc* desc) {
  DbHeader& h = desc->header;
  // The fixed part, each field descriptor and the check value, serialised
  // in turn into one image, the check value running over the bytes as they
  // go; then the image goes into the file at its start, at once.
  const u32 size = HeaderSize(h.fieldCount);
  MemPtr<u8> image(static_cast<u8*>(MemAlloc(size)));
  if (!image) {
    AlertSet(kAlertDbNoMemoryForBuffer);
    return false;
  }
  u8* p = image.get();
  Put16(p + kOffMagic, h.magic);
  p[kOffVersion] = h.version;
  p[kOffCreationEnv] = h.creationEnv;
  p[kOffModificationEnv] = h.modificationEnv;
  Put32(p + kOffCreated, h.created);
  Put32(p + kOffModified, h.modified);
  Put32(p + kOffRecords, h.records);
  Put32(p + kOffEndOfData, h.endOfData);
  Put32(p + kOffHeaderSize, h.headerSize);
  Put32(p + kOffRecordSize, h.recordSize);
  std::memcpy(p + kOffReserved22, h.reserved22, kReserved22Size);
  Put32(p + kOffReserved4, h.reserved4);
  Put32(p + kOffDeleted, h.deleted);
  p[kOffReservedByte] = h.reservedByte;
  Put16(p + kOffFieldCount, h.fieldCount);
  for (u32 i = 0; i < h.fieldCount; ++i) {
    u8* f = p + kOffFields + kFieldDescSize * i;
    const DbFldDesc& d = desc->fields[i];
    std::memcpy(f + kFldOffName, d.name, kFieldNameSize);
    f[kFldOffType] = d.type;
    Put32(f + kFldOffSize, d.size);
    f[kFldOffDecimals] = d.decimals;
    std::memcpy(f + kFldOffReserved2, d.reserved, 2);
    Put32(f + kFldOffReserved4, 0);
  }
  const u32 summed = size - kChecksumSize;
  h.checksum = static_cast<u16>(~DbCrcStep(0xFFFF, p, summed));
  Put16(p + summed, h.checksum);
  if (UfWriteThrough(desc->file, 0, p, size) != 0) return false;
  desc->diskRecords = h.records;
  return true;
}

u16 DbReadDefFile(DbDesc* desc, const char* name, const u16* nameLength, u16* status) {
  auto finish = [&](u16 code) {
    if (code) {
      AlertSet(code);
      FreeFields(desc);
      desc->header.fieldCount = 0;
    }
    if (status) *status = code;
    return code;
  };
  char path[kDbNameMax + 1];
  if (!name || !nameLength || *nameLength > kDbNameMax) return finish(kAlertBadInput);
  std::memcpy(path, name, *nameLength);
  path[*nameLength] = '\0';
  u16 openCode = 0;
  UfFile* file = UfOpen(path, kDbDefinitionMode, nullptr, &openCode);
  if (!file) return finish(kAlertDbCannotOpenDefinition);

  FreeFields(desc);
  u32 count = 0;
  u64 recordSize = kRecordHeaderSize;
  u16 code = 0;
  char line[kLineRoom];
  while (!code) {
    UfGets(file, line, kLineRoom);
    if (line[0] == '\0' && UfEof(file)) break;
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    const char* p = line;
    while (*p && IsBlank(*p)) ++p;
    if (!*p || *p == '/' || *p == '#') continue;
    DbFldDesc field;
    code = ParseFieldLine(p, &field);
    if (code) break;
    recordSize += field.size;
    // The field count is a u16, and every record must be addressable.
    if (count == 0xFFFF || recordSize > 0xFFFFFFFFull - HeaderSize(count + 1)) {
      code = kAlertDbBadDefinition;
      break;
    }
    void* grown = MemRealloc(desc->fields, static_cast<u32>(sizeof(DbFldDesc)) * (count + 1));
    if (!grown) {
      code = kAlertDbNoMemoryForBuffer;
      break;
    }
    desc->fields = static_cast<DbFldDesc*>(grown);
    desc->fields[count++] = field;
  }
  u16 closed = UfClose(file);
  if (!code && closed) code = kAlertDbCannotCloseDefinition;
  if (code) return finish(code);
  DbHeader& h = desc->header;
  h.fieldCount = static_cast<u16>(count);
  h.recordSize = static_cast<u32>(recordSize);
  h.headerSize = HeaderSize(count);
  h.endOfData = h.headerSize;
  return finish(0);
}

u16 DbCreateFile(DbDesc* desc) { return DbCreateFileMode(desc, kDbCreateMode); }

u16 DbCreateFileMode(DbDesc* desc, u32 mode) {
  desc->state = kDbClosed;
  u16 code = 0;
  desc->file = UfOpen(desc->name, mode, nullptr, &code);
  if (!desc->file) return AlertSet(code == kAlertOutputExists ? code : static_cast<u16>(kAlertDbCannotOpen));
  DbHeader& h = desc->header;
  u64 recordSize = kRecordHeaderSize;
  for (u32 i = 0; i < h.fieldCount; ++i) recordSize += desc->fields[i].size;
  h.recordSize = static_cast<u32>(recordSize);
  h.created = ClockSecs();
  if (DbLayOut(desc)) {
    Abandon(desc);
    return StatusWord;
  }
  h.version = kVersion;
  h.records = 0;
  h.deleted = 0;
  desc->current = 0;
  h.headerSize = HeaderSize(h.fieldCount);
  h.endOfData = h.headerSize;
  if (!DbWriteHeader(desc)) {
    if (!StatusWord) AlertSet(kAlertDbCannotOpen);
    Abandon(desc);
    return StatusWord;
  }
  desc->state = kDbModified;
  if (u16 flushed = UfFlush(desc->file)) {
    Abandon(desc);
    return AlertSet(flushed);
  }
  return 0;
}

u16 DbClose(DbDesc* desc) {
  u16 code = 0;
  if (desc->file && desc->state == kDbModified) {
    DbHeader& h = desc->header;
    // The records reach the file before the header that counts them.
    if (u16 flushed = UfFlush(desc->file)) {
      // Not all of them did: the header counts the records it counted in
      // the file already and those whose bytes all lie before the first
      // byte that could not be written.
      code = flushed;
      const u32 whole = UfWrittenLength(desc->file);
      const u32 prefix = whole > h.headerSize ? (whole - h.headerSize) / h.recordSize : 0;
      h.records = std::min(h.records, std::max(desc->diskRecords, prefix));
      h.deleted = std::min(h.deleted, h.records);
    }
    h.modified = ClockSecs();
    h.endOfData = h.headerSize + h.records * h.recordSize;
    h.modificationEnv = kThisEnvironment;
    if (!DbWriteHeader(desc) && !code) code = StatusWord ? StatusWord : kAlertDbCannotOpen;
  }
  if (desc->file) {
    u16 closed = UfClose(desc->file);
    if (!code) code = closed;
  }
  desc->file = nullptr;
  FreeFields(desc);
  FreeRecord(desc);
  desc->state = kDbClosed;
  return code;
}

// Records.

void RecSeal(DbDesc* desc) {
  u8* r = desc->record;
  std::memcpy(r + kRecOffMarkers, kMarkers, sizeof kMarkers);
  r[kRecOffFlags] = kFlagAscii;
  r[kRecOffZero] = 0;
  RecRestamp(desc);
}

void RecRestamp(DbDesc* desc) {
  u8* r = desc->record;
  Put16(r + kRecOffChecksum, DbCrc(r + kRecOffMarkers, desc->header.recordSize - kRecOffMarkers));
}

bool RecCheck(const DbDesc* desc) {
  const u8* r = desc->record;
  return std::memcmp(r + kRecOffMarkers, kMarkers, sizeof kMarkers) == 0 &&
         Get16(r + kRecOffChecksum) == DbCrc(r + kRecOffMarkers, desc->header.recordSize - kRecOffMarkers);
}

u16 RecRead(DbDesc* desc, u32 n) {
  if (n < 1 || n > desc->header.records) return AlertSet(kAlertDbBadRecordNumber);
  const u32 size = desc->header.recordSize;
  UfSeek(desc->file, kUfReadWrite, DbRecordOffset(desc, n));
  u32 got = UfRead(desc->file, desc->record, size);
  desc->current = n;
  // A record cut short by the end of the file does not verify, whatever
  // the buffer held before.
  if (got < size) {
    std::memset(desc->record + got, 0, size - got);
    return ShortRead(desc->file, kAlertDbBadRecordChecksum);
  }
  if (!RecCheck(desc)) return AlertSet(kAlertDbBadRecordChecksum);
  return 0;
}

u16 RecWrite(DbDesc* desc, u32 n) {
  UfSeek(desc->file, kUfReadWrite, DbRecordOffset(desc, n));
  u16 code = UfWrite(desc->file, desc->record, desc->header.recordSize);
  desc->state = kDbModified;
  desc->current = n;
  return code ? AlertSet(code) : 0;
}

u16 RecAppend(DbDesc* desc) {
  DbHeader& h = desc->header;
  const u64 end = static_cast<u64>(h.headerSize) + (static_cast<u64>(h.records) + 1) * h.recordSize;
  if (h.records + 1 == 0 || end > 0xFFFFFFFFull) return AlertSet(kAlertDbRecordCountFull);
  RecSeal(desc);
  UfSeek(desc->file, kUfReadWrite, DbRecordOffset(desc, h.records + 1));
  if (u16 code = UfWrite(desc->file, desc->record, h.recordSize)) return AlertSet(code);
  h.records += 1;
  desc->current = h.records;
  desc->state = kDbModified;
  return 0;
}

void RecInitFields(DbDesc* desc) {
  std::memset(desc->record, ' ', desc->header.recordSize);
  for (u32 i = 0; i < desc->header.fieldCount; ++i) {
    DbFldDesc& f = desc->fields[i];
    switch (f.type) {
      case kTypeN: std::memset(f.data, kPackedZeroByte, kSizeN); break;
      case kTypeB: std::memset(f.data, 0, f.size); break;
      case kTypeD: std::memcpy(f.data, kDefaultDate, kSizeD); break;
      default: break;
    }
  }
}

u16 RecToAscii(DbDesc* desc, u8* scratch) {
  for (u32 i = 0; i < desc->header.fieldCount && !StatusWord; ++i) {
    u8 type = desc->fields[i].type;
    if (type != kTypeC && type != kTypeD) continue;
    FldGet(desc, i + 1, scratch);
    FldPut(desc, i + 1, scratch);
  }
  if (StatusWord) return StatusWord;
  u8 deleted = desc->record[kRecOffFlags] & kFlagDeleted;
  RecSeal(desc);
  desc->record[kRecOffFlags] |= deleted;
  RecRestamp(desc);
  return 0;
}

// Fields.

u16 FldType(DbDesc* desc, u32 n, u8* type) {
  if (n < 1 || n > desc->header.fieldCount) {
    *type = 0;
    return AlertSet(kAlertDbBadField);
  }
  *type = desc->fields[n - 1].type;
  return 0;
}

u32 FldPut(DbDesc* desc, u32 n, const void* value) {
  if (n < 1 || n > desc->header.fieldCount) return AlertSet(kAlertDbBadField), 0;
  DbFldDesc& f = desc->fields[n - 1];
  switch (f.type) {
    case kTypeC:
    case kTypeB: std::memcpy(f.data, value, f.size); break;
    case kTypeN: {
      double x;
      std::memcpy(&x, value, sizeof x);
      if (!NumPack(x, f.data)) return AlertSet(kAlertInconsistent), 0;
      break;
    }
    case kTypeD:
      if (!DateCheck(static_cast<const char*>(value))) return AlertSet(kAlertDbBadDate), 0;
      std::memcpy(f.data, value, kSizeD);
      break;
    default: return AlertSet(kAlertDbBadFieldType), 0;
  }
  return f.size;
}

u8 FldGet(DbDesc* desc, u32 n, void* out) {
  if (n < 1 || n > desc->header.fieldCount) return AlertSet(kAlertDbBadField), 0xFF;
  DbFldDesc& f = desc->fields[n - 1];
  if (f.type == kTypeN) {
    double x;
    NumUnpack(f.data, &x);
    std::memcpy(out, &x, sizeof x);
    return f.type;
  }
  u8* to = static_cast<u8*>(out);
  std::memcpy(to, f.data, f.size);
  if ((f.type == kTypeC || f.type == kTypeD) && !(desc->record[kRecOffFlags] & kFlagAscii))
    Translate(to, f.size, to);
  return f.type;
}

// N values. For x = m * 2^e with 0.5 <= m < 1, the 16 decimals of m split
// into H = d1..d8 - 50000000 (26 bits) and L = d9..d16 (27 bits); the form
// is, most significant bit first: the sign of e, |e| (10 bits), L, H. Zero
// (and a NaN) is eight bytes 0xFF.
//
// The form has no sign for m, and every bit pattern that a positive value
// leaves unused is too small a set to hold a sign without changing the bytes
// of some positive value. So a negative value is refused (FldPut answers 23)
// instead of being stored as a positive one; so are infinities and values
// whose exponent does not fit in 10 bits.

bool NumPack(double value, u8 out[8]) {
  if (std::isnan(value) || value == 0.0) {
    std::memset(out, kPackedZeroByte, 8);
    return true;
  }
  if (value < 0 || std::isinf(value)) return false;
  int e = 0;
  double m = std::frexp(value, &e);
  if (e > 1023 || e < -1023) return false;
  // The 16 decimals of m as %.16f gives them, rounded to nearest with ties
  // to even, computed exactly: m is k / 2^53 with a 53-bit k, so m * 10^16
  // is k * 5^16 / 2^37. m < 1 keeps them below 10^16.
  using u128 = unsigned __int128;
  const u128 scaled = static_cast<u128>(static_cast<u64>(std::ldexp(m, 53))) * 152587890625u;  // 5^16
  u64 digits = static_cast<u64>(scaled >> 37);
  const u64 rest = static_cast<u64>(scaled) & ((u64{1} << 37) - 1), half = u64{1} << 36;
  if (rest > half || (rest == half && (digits & 1))) ++digits;
  const u32 h = static_cast<u32>(digits / 100000000u) - 50000000u;  // m >= 0.5
  const u32 l = static_cast<u32>(digits % 100000000u);
  const u32 magnitude = static_cast<u32>(e < 0 ? -e : e);
  out[0] = static_cast<u8>((e < 0 ? 0x80 : 0) | ((magnitude >> 3) & 0x7F));
  out[1] = static_cast<u8>(((magnitude & 7) << 5) | ((l >> 22) & 0x1F));
  out[2] = static_cast<u8>(l >> 14);
  out[3] = static_cast<u8>(l >> 6);
  out[4] = static_cast<u8>(((l & 0x3F) << 2) | ((h >> 24) & 3));
  out[5] = static_cast<u8>(h >> 16);
  out[6] = static_cast<u8>(h >> 8);
  out[7] = static_cast<u8>(h);
  return true;
}

void NumUnpack(const u8 in[8], double* out) {
  bool zero = true;
  for (int i = 0; i < 8; ++i) zero = zero && in[i] == kPackedZeroByte;
  if (zero) {
    *out = 0.0;
    return;
  }
  int e = (in[0] & 0x7F) * 8 + (in[1] >> 5);
  if (in[0] & 0x80) e = -e;
  const u32 l = static_cast<u32>(in[1] & 0x1F) << 22 | static_cast<u32>(in[2]) << 14 |
                static_cast<u32>(in[3]) << 6 | static_cast<u32>(in[4]) >> 2;
  const u32 h = (static_cast<u32>(in[4] & 3) << 24 | static_cast<u32>(in[5]) << 16 |
                 static_cast<u32>(in[6]) << 8 | in[7]) + 50000000u;
  // The text "0.%08lu%08lu", read back in any locale.
  char text[32] = "0.";
  char* p = PutDigits(text + 2, text + sizeof text - 1, h, 8);
  p = PutDigits(p, text + sizeof text - 1, l, 8);
  double m = 0;
  std::from_chars(text, p, m);
  *out = std::ldexp(m, e);
}

bool DateCheck(const char* text) {
  for (u32 i = 0; i < kSizeD; ++i) {
    char want = kDatePattern[i];
    char c = text[i];
    if (want == '@' ? !(c >= '0' && c <= '9') : c != want) return false;
  }
  return true;
}

u16 DbEbcToAsc(const u8* in, const u32* length, u8* out, u16* status) {
  StatusWord = 0;
  if (!in) AlertSet(kAlertBadInput);
  else if (!out) AlertSet(kAlertNoOutput);
  else if (!length || *length == 0) AlertSet(kAlertBadLength);
  else Translate(in, *length, out);
  if (status) *status = StatusWord;
  return StatusWord;
}

}  // namespace qel
