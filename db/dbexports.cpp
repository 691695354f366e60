// The archive exports: open, create, read, change, pack and empty archives.
//
// An open archive is known to the host only by its handle in the archive
// handle table. Every export runs in the call frame, but a bad argument is
// raised with AlertSet (no parameter number), and the status is stored only
// through a status pointer that is not NULL.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "db/archive.h"
#include "support/clock.h"
#include "support/handles.h"
#include "support/memory.h"
#include "support/alerts.h"

using namespace qel;
using namespace qel::archive;

namespace {

// Ends an export with an alert.
u16 Fail(Frame& frame, u16 code) {
  AlertSet(code);
  return frame.done();
}

DbDesc* Lookup(const u32* handle) {
  return static_cast<DbDesc*>(HdlGet(&DbHandle, *handle, kHdlArchive));
}

bool NameBad(const char* name, const u16* length) { return !name || !length || *length > kDbNameMax; }

// The archive of the caller's handle variable, or nullptr after alert 2 or
// 100.
DbDesc* Archive(const u32* handle) {
  if (!handle) return AlertSet(kAlertBadInput), nullptr;
  DbDesc* desc = Lookup(handle);
  if (!desc) AlertSet(kAlertDbBadHandle);
  return desc;
}

// Opens a named archive into a new handle: the body of OPENDB.
u16 OpenArchive(u32* handle, const char* name, u16 length) {
  DbDesc* desc = DbNew();
  if (!desc) return AlertSet(kAlertDbNoMemoryForOperation);
  DbSetName(desc, name, length);
  if (DbOpenMode(desc, kDbOpenUpdate)) {
    DbFree(desc);
    return StatusWord;
  }
  u32 id = HdlAlloc(&DbHandle, desc, kHdlArchive);
  if (!id) {
    DbClose(desc);
    DbFree(desc);
    return AlertSet(kAlertDbNoMemoryForOperation);
  }
  *handle = id;
  return 0;
}

// Closes the archive of a handle, frees its slot and its descriptor and
// sets the variable to 0; the close's code.
u16 CloseArchive(u32* handle, DbDesc* desc) {
  u16 code = DbClose(desc);
  HdlFree(&DbHandle, *handle, kHdlArchive);
  DbFree(desc);
  *handle = 0;
  return code;
}

// The directory part of a name, with its last slash; empty for none.
size_t DirectoryLength(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash ? static_cast<size_t>(slash - name + 1) : 0;
}

// How many names PACKDB tries for its copy before it gives up.
constexpr u32 kPackNameTries = 100;


// DELREC and UNDELREC: the deletion mark set or cleared.
u16 Mark(Frame& frame, u32* handle, const u32* record, bool deleting) {
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!record) return Fail(frame, kAlertBadInput);
  if (RecRead(desc, *record)) return frame.done();
  u8& flags = desc->record[kRecOffFlags];
  const bool deleted = (flags & kFlagDeleted) != 0;
  if (deleting && deleted) return Fail(frame, kAlertDbRecordDeleted);
  if (!deleting && !deleted) return Fail(frame, kAlertDbRecordActive);
  if (deleting) {
    flags |= kFlagDeleted;
    desc->header.deleted += 1;
  } else {
    flags &= static_cast<u8>(~kFlagDeleted);
    // A count that is already 0 (a header out of step with its records)
    // stays 0 rather than wrapping round.
    if (desc->header.deleted) desc->header.deleted -= 1;
  }
  RecRestamp(desc);
  RecWrite(desc, *record);
  return frame.done();
}



// The counter exports: one value of the open archive.
template <class T, class Get>
u16 Counter(Frame& frame, u32* handle, T* out, Get get) {
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!out) return Fail(frame, kAlertBadInput);
  *out = static_cast<T>(get(*desc));
  return frame.done();
}

// ISRECASC and ISRECDEL: a bit of the flag byte of record n as read. A
// failed read leaves its alert, and the flag shows what the buffer holds.
u16 FlagBit(Frame& frame, u32* handle, const u32* record, u16* flag, u8 bit) {
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!record || !flag) return Fail(frame, kAlertBadInput);
  RecRead(desc, *record);
  *flag = desc->record[kRecOffFlags] & bit;
  return frame.done();
}

// True when both names lead to one existing file.
bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

extern "C" {

QEL_API u16 QELCALL OPENDB(u32* handle, const char* name, const u16* nameLen, u16* status) {
  Frame frame(530, status, handle, name, nameLen, status);
  if (!handle) return Fail(frame, kAlertBadInput);
  if (*handle != 0) return Fail(frame, kAlertDbBadHandle);
  if (NameBad(name, nameLen)) return Fail(frame, kAlertBadInput);
  OpenArchive(handle, name, *nameLen);
  return frame.done();
}

QEL_API u16 QELCALL CREATEDB(const char* name, const u16* nameLen, const char* defName, const u16* defNameLen,
                             u16* status) {
  Frame frame(531, status, name, nameLen, defName, defNameLen, status);
  if (NameBad(name, nameLen) || NameBad(defName, defNameLen)) return Fail(frame, kAlertBadInput);
  DbDesc* desc = DbNew();
  if (!desc) return Fail(frame, kAlertDbNoMemoryForOperation);
  DbSetName(desc, name, *nameLen);
  DbInitHeader(desc);
  if (!StatusWord) DbReadDefFile(desc, defName, defNameLen, nullptr);
  if (!StatusWord) DbCreateFile(desc);
  if (!StatusWord) {
    if (u16 code = DbClose(desc)) AlertSet(code);
  }
  DbFree(desc);
  return frame.done();
}

QEL_API u16 QELCALL PUTREC(u32* handle, const u32* record, u16* status) {
  Frame frame(532, status, handle, record, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!record) return Fail(frame, kAlertBadInput);
  if (*record < 1 || *record > desc->header.records) return Fail(frame, kAlertDbBadRecordNumber);
  if (desc->record[kRecOffFlags] & kFlagDeleted) return Fail(frame, kAlertDbRecordDeleted);
  // An unchanged record is written as it was read (an EBCDIC one stays so).
  if (!RecCheck(desc)) RecSeal(desc);
  RecWrite(desc, *record);
  return frame.done();
}


QEL_API u16 QELCALL DELREC(u32* handle, const u32* record, u16* status) {
  Frame frame(533, status, handle, record, status);
  return Mark(frame, handle, record, true);
}

QEL_API u16 QELCALL UNDELREC(u32* handle, const u32* record, u16* status) {
  Frame frame(534, status, handle, record, status);
  return Mark(frame, handle, record, false);
}

QEL_API u16 QELCALL PUTFLD(u32* handle, const u16* field, const void* value, const double* number, u16* status) {
  Frame frame(535, status, handle, field, value, number, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!field) return Fail(frame, kAlertBadInput);
  if (!(desc->record[kRecOffFlags] & kFlagAscii)) return Fail(frame, kAlertDbBadRecordChecksum);
  u8 type;
  if (FldType(desc, *field, &type)) return frame.done();
  const void* source = type == kTypeN ? static_cast<const void*>(number) : value;
  if (!source) return Fail(frame, kAlertBadInput);
  FldPut(desc, *field, source);
  return frame.done();
}

QEL_API u16 QELCALL GETREC(u32* handle, const u32* record, u16* status) {
  Frame frame(536, status, handle, record, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!record) return Fail(frame, kAlertBadInput);
  if (RecRead(desc, *record)) return frame.done();
  if (desc->record[kRecOffFlags] & kFlagDeleted) return Fail(frame, kAlertDbRecordDeleted);
  return frame.done();
}

QEL_API u16 QELCALL GETAPUT(u32* handle, const u32* record, u16* status) {
  Frame frame(537, status, handle, record, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!record) return Fail(frame, kAlertBadInput);
  // A record that does not verify is not rewritten: its bytes stay as they
  // are on disk, and the call answers 103.
  if (RecRead(desc, *record)) return frame.done();
  MemPtr<u8> scratch(static_cast<u8*>(MemAlloc(desc->header.recordSize)));
  if (!scratch) return Fail(frame, kAlertDbNoMemoryForBuffer);
  if (desc->record[kRecOffFlags] & kFlagAscii) return frame.done();
  if (!RecToAscii(desc, scratch.get())) RecWrite(desc, *record);
  return frame.done();
}

QEL_API u16 QELCALL GETRECA(u32* handle, const u32* record, u16* status) {
  Frame frame(538, status, handle, record, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!record) return Fail(frame, kAlertBadInput);
  u16 read = RecRead(desc, *record);
  const bool deleted = (desc->record[kRecOffFlags] & kFlagDeleted) != 0;
  MemPtr<u8> scratch(static_cast<u8*>(MemAlloc(desc->header.recordSize)));
  if (!scratch) return Fail(frame, kAlertDbNoMemoryForBuffer);
  if (read) return frame.done();
  if (!(desc->record[kRecOffFlags] & kFlagAscii) && RecToAscii(desc, scratch.get())) return frame.done();
  if (deleted) return Fail(frame, kAlertDbRecordDeleted);
  return frame.done();
}

QEL_API u16 QELCALL FLDSIZE(u32* handle, const u16* field, u32* size, u16* status) {
  Frame frame(539, status, handle, field, size, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!field || !size) return Fail(frame, kAlertBadInput);
  u8 type;
  *size = 0;
  if (FldType(desc, *field, &type)) return frame.done();
  *size = desc->fields[*field - 1].size;
  return frame.done();
}

QEL_API u16 QELCALL FLDNUM(u32* handle, const char* name, const u16* nameLen, u16* field, u16* status) {
  Frame frame(540, status, handle, name, nameLen, field, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (NameBad(name, nameLen) || !field) return Fail(frame, kAlertBadInput);
  *field = 0;
  if (*nameLen > kFieldNameSize) return Fail(frame, kAlertDbBadField);
  char padded[kFieldNameSize];
  std::memset(padded, ' ', kFieldNameSize);
  std::memcpy(padded, name, *nameLen);
  for (u32 i = 0; i < desc->header.fieldCount; ++i) {
    if (std::memcmp(desc->fields[i].name, padded, kFieldNameSize) == 0) {
      *field = static_cast<u16>(i + 1);
      return frame.done();
    }
  }
  return Fail(frame, kAlertDbBadField);
}

QEL_API u16 QELCALL DBNAME(u32* handle, char* name, u16* nameLen, u16* status) {
  Frame frame(541, status, handle, name, nameLen, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!name || !nameLen) return Fail(frame, kAlertBadInput);
  size_t n = std::strlen(desc->name);
  std::memcpy(name, desc->name, n + 1);
  *nameLen = static_cast<u16>(n);
  return frame.done();
}

QEL_API u16 QELCALL FLDNAME(u32* handle, const u16* field, char* name, u16* nameLen, u16* status) {
  Frame frame(542, status, handle, field, name, nameLen, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!field || !name || !nameLen) return Fail(frame, kAlertBadInput);
  u8 type;
  if (FldType(desc, *field, &type)) {
    name[0] = '\0';
    return frame.done();
  }
  std::memcpy(name, desc->fields[*field - 1].name, kFieldNameSize);
  *nameLen = kFieldNameSize;
  return frame.done();
}

QEL_API u16 QELCALL FLDTYPE(u32* handle, const u16* field, u16* type, u16* status) {
  Frame frame(543, status, handle, field, type, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!field || !type) return Fail(frame, kAlertBadInput);
  u8 code = 0;
  FldType(desc, *field, &code);
  *type = code;
  return frame.done();
}


QEL_API u16 QELCALL FLDCOUNT(u32* handle, u16* count, u16* status) {
  Frame frame(544, status, handle, count, status);
  return Counter(frame, handle, count, [](const DbDesc& d) { return d.header.fieldCount; });
}

QEL_API u16 QELCALL RECCOUNT(u32* handle, u32* count, u16* status) {
  Frame frame(545, status, handle, count, status);
  return Counter(frame, handle, count, [](const DbDesc& d) { return d.header.records; });
}

QEL_API u16 QELCALL DELCOUNT(u32* handle, u32* count, u16* status) {
  Frame frame(546, status, handle, count, status);
  return Counter(frame, handle, count, [](const DbDesc& d) { return d.header.deleted; });
}

QEL_API u16 QELCALL RECSIZE(u32* handle, u32* size, u16* status) {
  Frame frame(547, status, handle, size, status);
  return Counter(frame, handle, size, [](const DbDesc& d) { return d.header.recordSize; });
}

QEL_API u16 QELCALL RECNUM(u32* handle, u32* record, u16* status) {
  Frame frame(548, status, handle, record, status);
  return Counter(frame, handle, record, [](const DbDesc& d) { return d.current; });
}

QEL_API u16 QELCALL ISRECASC(u32* handle, const u32* record, u16* flag, u16* status) {
  Frame frame(549, status, handle, record, flag, status);
  return FlagBit(frame, handle, record, flag, kFlagAscii);
}

QEL_API u16 QELCALL ISRECDEL(u32* handle, const u32* record, u16* flag, u16* status) {
  Frame frame(550, status, handle, record, flag, status);
  return FlagBit(frame, handle, record, flag, kFlagDeleted);
}

QEL_API u16 QELCALL GETFLD(u32* handle, const u16* field, void* value, double* number, u16* status) {
  Frame frame(551, status, handle, field, value, number, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  if (!field) return Fail(frame, kAlertBadInput);
  u8 type;
  if (FldType(desc, *field, &type)) return frame.done();
  void* out = type == kTypeN ? static_cast<void*>(number) : value;
  if (!out) return Fail(frame, kAlertBadInput);
  FldGet(desc, *field, out);
  return frame.done();
}

QEL_API u16 QELCALL COPYSTRU(const char* source, const u16* sourceLen, const char* dest, const u16* destLen,
                             u16* status) {
  Frame frame(552, status, source, sourceLen, dest, destLen, status);
  if (NameBad(source, sourceLen) || NameBad(dest, destLen)) return Fail(frame, kAlertBadInput);
  MemPtr<DbDesc> from(DbNew());
  if (!from) return Fail(frame, kAlertDbNoMemoryForOperation);
  MemPtr<DbDesc> to(DbNew());
  if (!to) return Fail(frame, kAlertDbNoMemoryForOperation);
  DbSetName(from.get(), source, *sourceLen);
  DbSetName(to.get(), dest, *destLen);
  // Creating the copy truncates its file: a destination that is the source
  // itself (under any name) would lose every record.
  if (SameFile(from->name, to->name)) return Fail(frame, kAlertDbCannotOpen);
  if (!DbOpenMode(from.get(), kDbOpenReadOnly)) {
    to->header = from->header;
    const u32 bytes = static_cast<u32>(sizeof(DbFldDesc)) * from->header.fieldCount;
    to->fields = static_cast<DbFldDesc*>(MemDup(from->fields, bytes));
    if (!to->fields) AlertSet(kAlertDbNoMemoryForBuffer);
    // A new creation time: indexes of the source do not fit the copy.
    if (!StatusWord) DbCreateFile(to.get());
    if (!StatusWord) {
      if (u16 code = DbClose(to.get())) AlertSet(code);
    }
    u16 standing = StatusWord;
    u16 closed = DbClose(from.get());
    if (!standing && closed) AlertSet(closed);
  }
  DbFree(to.release());
  DbFree(from.release());
  return frame.done();
}

QEL_API u16 QELCALL CLOSEDB(u32* handle, u16* status) {
  // An alert that stands at entry is the call's result; the close's own
  // failure is then dropped.
  const u16 standing = StatusWord;
  Frame frame(553, status, handle, status);
  u16 own = 0;
  DbDesc* desc = nullptr;
  if (!handle || !status) {
    StatusWord = kAlertBadInput;
  } else if (!(desc = Lookup(handle))) {
    StatusWord = kAlertDbBadHandle;
  } else {
    own = CloseArchive(handle, desc);
  }
  if (standing) StatusWord = standing;
  else if (own) AlertSet(own);
  return frame.done();
}

QEL_API u16 QELCALL INITREC(u32* handle, u16* status) {
  Frame frame(554, status, handle, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  RecInitFields(desc);
  RecSeal(desc);
  return frame.done();
}

QEL_API u16 QELCALL ADDREC(u32* handle, u16* status) {
  Frame frame(555, status, handle, status);
  DbDesc* desc = Archive(handle);
  if (!desc) return frame.done();
  RecAppend(desc);
  return frame.done();
}

// The copy is made in a new file, created exclusively beside the archive,
// and put in the archive's place by one rename: no existing file is
// truncated, and the archive is never missing under its name. Records are
// copied as they are (an EBCDIC record stays EBCDIC). After a failure the
// archive is as it was and the partial copy is removed.
QEL_API u16 QELCALL PACKDB(const char* name, const u16* nameLen, u16* status) {
  Frame frame(556, status, name, nameLen, status);
  if (NameBad(name, nameLen)) return Fail(frame, kAlertBadInput);
  u32 handle = 0;
  if (OpenArchive(&handle, name, *nameLen)) return frame.done();
  DbDesc* archive = Lookup(&handle);

  DbDesc* copy = DbNew();
  if (!copy) {
    CloseArchive(&handle, archive);
    return Fail(frame, kAlertDbNoMemoryForOperation);
  }
  const size_t dir = DirectoryLength(archive->name);
  copy->fields = static_cast<DbFldDesc*>(
      MemDup(archive->fields, static_cast<u32>(sizeof(DbFldDesc)) * archive->header.fieldCount));
  bool created = false;
  if (!copy->fields) AlertSet(kAlertDbNoMemoryForBuffer);
  for (u32 attempt = 0; attempt < kPackNameTries && copy->fields && !created; ++attempt) {
    char temp[kDbNameMax + 16];
    std::snprintf(temp, sizeof temp, "%.*sDB%06lu", static_cast<int>(dir), archive->name,
                  static_cast<unsigned long>((ClockSecs() + attempt) % 1000000u));
    if (!DbSetName(copy, temp, static_cast<u32>(std::strlen(temp)))) break;
    if (UfExists(copy->name)) continue;
    copy->header = archive->header;
    StatusWord = 0;
    created = DbCreateFileMode(copy, kDbCreateMode | kUfMustNotExist) == 0;
    if (created || StatusWord == kAlertOutputExists) continue;
    // The name was free a moment ago: what is there now is this call's.
    std::remove(copy->name);
    break;
  }
  if (!created) {
    if (!StatusWord || StatusWord == kAlertOutputExists) AlertSet(kAlertDbCannotOpen);
    const u16 standing = StatusWord;
    DbFree(copy);
    CloseArchive(&handle, archive);
    StatusWord = standing;
    return frame.done();
  }
  copy->header.created = archive->header.created;  // existing indexes still match

  u32 written = 0;
  const u32 size = archive->header.recordSize;
  for (u32 n = 1; n <= archive->header.records; ++n) {
    if (RecRead(archive, n)) break;
    if (archive->record[kRecOffFlags] & kFlagDeleted) continue;
    std::memcpy(copy->record, archive->record, size);
    if (RecWrite(copy, written + 1)) break;
    ++written;
  }
  if (!StatusWord) {
    copy->header.records = written;
    copy->header.deleted = 0;
    copy->state = kDbModified;
    if (u16 code = DbClose(copy)) AlertSet(code);
  }
  u16 failed = StatusWord;
  char target[kDbNameMax + 1];
  std::memcpy(target, archive->name, sizeof target);
  u16 closed = CloseArchive(&handle, archive);
  if (!failed && closed) failed = AlertSet(closed);
  if (!failed && std::rename(copy->name, target) != 0) failed = AlertSet(kAlertDbCannotRename);
  if (failed) {
    copy->state = kDbOpen;  // a copy that will not be used needs no header
    DbClose(copy);
    std::remove(copy->name);
    StatusWord = failed;
  }
  DbFree(copy);
  return frame.done();
}

QEL_API u16 QELCALL CLEARDB(const char* name, const u16* nameLen, u16* status) {
  Frame frame(557, status, name, nameLen, status);
  if (NameBad(name, nameLen)) return Fail(frame, kAlertBadInput);
  u32 handle = 0;
  if (OpenArchive(&handle, name, *nameLen)) return frame.done();
  DbDesc* desc = Lookup(&handle);
  UfClose(desc->file);
  desc->state = kDbOpen;
  u16 code = 0;
  desc->file = UfOpen(desc->name, kDbCreateMode, nullptr, &code);
  if (!desc->file) {
    AlertSet(kAlertDbCannotOpen);
  } else {
    // The creation time is kept, so indexes of the archive still match it.
    desc->header.records = 0;
    desc->header.deleted = 0;
    desc->current = 0;
    desc->state = kDbModified;
    if (DbWriteHeader(desc)) UfFlush(desc->file);
  }
  u16 standing = StatusWord;
  u16 closed = CloseArchive(&handle, desc);
  if (!standing && closed) AlertSet(closed);
  return frame.done();
}

}  // extern "C"
