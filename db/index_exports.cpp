// The index exports: create, open, fill, search, walk, inspect, empty and
// close index files.
//
// An index belongs to one archive: every call names both, the archive by its
// handle and the index by its handle in the index handle table, and the two
// match when the archive's creation time is the one the index recorded.
// Keys are computed from the archive's record buffer, or from a record read
// into it. Bad arguments are raised with AlertSet, without a parameter
// number, and the status is stored only through a status pointer that is
// not NULL.
//
// REINDEX and CLEARNDX build the new index in a temporary file, created
// exclusively (mode 0600) beside the index, and put it in the index's place
// with one rename when it is complete: after a failure the old index is
// whole and still open.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/index.h"
#include "support/alerts.h"
#include "support/handles.h"
#include "support/memory.h"

using namespace qel;
using namespace qel::index;

namespace {

u16 Fail(Frame& frame, u16 code) {
  AlertSet(code);
  return frame.done();
}

DbDesc* ArchiveOf(const u32* handle) { return static_cast<DbDesc*>(HdlGet(&DbHandle, *handle, kHdlArchive)); }
NdxDesc* IndexOf(const u32* handle) { return static_cast<NdxDesc*>(HdlGet(&NdxHandle, *handle, kHdlIndex)); }

bool Related(const DbDesc* db, const NdxDesc* ndx) { return db->header.created == ndx->header.archiveCreated; }

// The checks after the pointers: the index variable not 0 (2), the archive
// known (100, or `unknownArchive`), the index known (100), the pair related
// (128). 0, or the alert raised.
u16 Pair(const u32* db, const u32* ndx, DbDesc** archive, NdxDesc** index, bool zeroIndexIsUnknown = false,
         u16 unknownArchive = kAlertDbBadHandle) {
  if (!zeroIndexIsUnknown && *ndx == 0) return AlertSet(kAlertBadInput);
  if (!(*archive = ArchiveOf(db))) return AlertSet(unknownArchive);
  if (!(*index = IndexOf(ndx))) return AlertSet(kAlertDbBadHandle);
  if (!Related(*archive, *index)) return AlertSet(kAlertNdxNotRelated);
  return 0;
}

// The key of the record buffer (record 0) or of a record, as an entry. A
// record that cannot be read gives 109; a key that cannot be evaluated
// gives `evaluationFault`, or its own alert when that is 0.
u16 BuildEntry(u32* db, NdxDesc* ndx, u32 record, u32 entryRecord, NdxEntry* entry, u16 evaluationFault) {
  Value key{};
  u16 code = NdxKeyBuild(db, record, ndx->key, &key);
  if (!code) NdxEntryOfKey(ndx, entry, key, entryRecord);
  ValRelease(&key);
  if (code && code != kAlertDbBadRecordNumber && evaluationFault) code = AlertSet(evaluationFault);
  return code;
}

void CountKey(NdxDesc* ndx, int change) {
  u32& n = ndx->header.activeKeys;
  // A count out of step with the tree stays at 0 rather than wrapping.
  if (change > 0) ++n;
  else if (n) --n;
  ndx->rootDirty = true;
}

// True when both names lead to one existing file.
bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

size_t DirectoryLength(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash ? static_cast<size_t>(slash - name + 1) : 0;
}

// The new index of REINDEX (with the keys of every active record) and of
// CLEARNDX (empty), made in a temporary beside the index and renamed over
// it; the open index then reads it. `failure` is the alert of a step of the
// file's making.
u16 Rebuild(u32* db, DbDesc* archive, NdxDesc* ndx, bool withKeys, u16 failure) {
  char temp[kNdxNameMax + 1];
  const int dir = static_cast<int>(DirectoryLength(ndx->name));
  const int n = std::snprintf(temp, sizeof temp, "%.*sNDXXXXXXX", dir, ndx->name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof temp) return AlertSet(failure);
  const int fd = ::mkstemp(temp);
  if (fd < 0) return AlertSet(failure);
  ::close(fd);
  NdxDesc* fresh = NdxNew();
  if (!fresh) {
    std::remove(temp);
    return AlertSet(kAlertDbNoMemoryForSequence);
  }
  NdxSetName(fresh, temp, static_cast<u32>(std::strlen(temp)));
  fresh->header = ndx->header;  // the definition, the duplicates flag and the archive link
  fresh->keyType = ndx->keyType;
  fresh->compare = ndx->compare;
  u16 code = NdxCreateFile(fresh, ndx->header.duplicates != 0) ? 0 : AlertSet(failure);
  for (u32 record = 1; withKeys && !code && record <= archive->header.records; ++record) {
    NdxEntry entry;
    bool deleted = false;
    Value key{};
    code = NdxKeyBuild(db, record, ndx->key, &key, &deleted);
    if (!code) NdxEntryOfKey(fresh, &entry, key, record);
    ValRelease(&key);
    if (code && deleted) {
      // Deleted records have no key.
      StatusWord = code = 0;
      continue;
    }
    if (!code && !NdxInsertKey(fresh, &entry)) code = StatusWord;
    if (!code) ++fresh->header.activeKeys;
  }
  if (!code && !NdxClose(fresh)) code = AlertSet(failure);
  if (!code && std::rename(temp, ndx->name) != 0) code = AlertSet(failure);
  if (code) {
    NdxFree(fresh);
    std::remove(temp);
    StatusWord = code;
    return code;
  }
  NdxFree(fresh);
  NdxDiscard(ndx);
  if (!NdxOpenFile(ndx)) return StatusWord;
  return 0;
}

// The moves of the current entry: 124 at either end.
template <class Move>
u16 Navigate(Frame& frame, u32* db, u32* ndx, Move move) {
  if (!db || !ndx) return Fail(frame, kAlertBadInput);
  DbDesc* archive;
  NdxDesc* index;
  if (Pair(db, ndx, &archive, &index)) return frame.done();
  NdxEntry entry;
  const int r = move(index, &entry);
  if (r == 1) index->current = entry;
  else if (r == -2) AlertSet(kAlertNdxKeyNotFound);
  return frame.done();
}

// The exports that read one thing of the index.
template <class T, class Get>
u16 Inspect(Frame& frame, u32* db, u32* ndx, T* out, Get get) {
  if (!db || !ndx || !out) return Fail(frame, kAlertBadInput);
  DbDesc* archive;
  NdxDesc* index;
  if (Pair(db, ndx, &archive, &index)) return frame.done();
  get(archive, index, out);
  return frame.done();
}

}  // namespace

extern "C" {

QEL_API u16 QELCALL CREANDX(u32* db, const char* name, const u16* nameLen, const u16* duplicates,
                            const char* keyDef, const u16* keyDefLen, u16* status) {
  Frame frame(570, status, db, name, nameLen, duplicates, keyDef, keyDefLen, status);
  if (!db || !name || !nameLen || !duplicates || !keyDef || !keyDefLen) return Fail(frame, kAlertBadInput);
  if (*db == 0) return Fail(frame, kAlertBadInput);
  if (*nameLen >= kNdxNameMax || *keyDefLen >= kKeyDefinitionSize) return Fail(frame, kAlertBadInput);
  DbDesc* archive = ArchiveOf(db);
  if (!archive) return Fail(frame, kAlertDbBadHandle);
  NdxDesc* index = NdxNew();
  if (!index) return Fail(frame, kAlertDbNoMemoryForSequence);
  auto finish = [&](u16 code) {
    if (code) AlertSet(code);
    NdxFree(index);
    return frame.done();
  };
  NdxSetName(index, name, *nameLen);
  std::memcpy(index->header.keyDefinition, keyDef, *keyDefLen);
  index->header.archiveCreated = archive->header.created;
  KeyExprNode* tree = nullptr;
  if (NdxKeyCompile(archive, index->header.keyDefinition, &tree)) return finish(kAlertNdxBadKeyDefinition);
  ObjDelete(tree);
  // Creating the index truncates its file: the archive's own file, under
  // any name, would lose every record.
  if (SameFile(index->name, archive->name)) return finish(kAlertNdxCannotCreate);
  // Any nonzero value allows duplicates, 256 too.
  if (!NdxCreateFile(index, *duplicates != 0)) return finish(0);
  StatusWord = 0;
  NdxClose(index);
  return finish(0);
}

QEL_API u16 QELCALL OPENNDX(u32* db, u32* ndx, const char* name, const u16* nameLen, u16* status) {
  Frame frame(571, status, db, ndx, name, nameLen, status);
  if (!db || !ndx || !name || !nameLen) return Fail(frame, kAlertBadInput);
  if (*ndx != 0) return Fail(frame, kAlertBadInput);
  DbDesc* archive = ArchiveOf(db);
  if (!archive) return Fail(frame, kAlertDbBadHandle);
  if (*nameLen >= kNdxNameMax) return Fail(frame, kAlertDbBadHandle);
  NdxDesc* index = NdxNew();
  if (!index) return Fail(frame, kAlertDbNoMemoryForSequence);
  NdxSetName(index, name, *nameLen);
  if (!NdxOpenFile(index)) {
    NdxFree(index);
    return frame.done();
  }
  auto abandon = [&](u16 code) {
    if (code) AlertSet(code);
    const u16 standing = StatusWord;
    NdxClose(index);
    NdxFree(index);
    StatusWord = standing;
    return frame.done();
  };
  if (!Related(archive, index)) return abandon(kAlertNdxNotRelated);
  if (NdxKeyCompile(archive, index->header.keyDefinition, &index->key)) return abandon(0);
  index->keyType = NdxKeyType(index->key);
  index->compare = NdxCompareFor(index->keyType);
  if (!NdxRootSound(index)) return abandon(kAlertNdxCannotRead);
  const u32 id = HdlAlloc(&NdxHandle, index, kHdlIndex);
  if (!id) return abandon(kAlertDbNoMemoryForSequence);
  *ndx = id;
  return frame.done();
}

QEL_API u16 QELCALL CLOSENDX(u32* db, u32* ndx, u16* status) {
  // An alert that stands at entry is the call's result; the close's own
  // failure is then dropped.
  const u16 standing = StatusWord;
  Frame frame(572, status, db, ndx, status);
  DbDesc* archive = nullptr;
  NdxDesc* index = nullptr;
  if (!db || !ndx || !status || *ndx == 0) {
    StatusWord = kAlertBadInput;
  } else if (!(archive = ArchiveOf(db)) || !(index = IndexOf(ndx))) {
    StatusWord = kAlertDbBadHandle;
  } else if (!Related(archive, index)) {
    StatusWord = kAlertNdxNotRelated;
  } else if (NdxClose(index)) {
    // On a failed close the index stays open under its id, its changed
    // pages still in the cache.
    HdlFree(&NdxHandle, *ndx, kHdlIndex);
    NdxFree(index);
    *ndx = 0;
  }
  if (standing) StatusWord = standing;
  return frame.done();
}

QEL_API u16 QELCALL REINDEX(u32* db, u32* ndx, u16* status) {
  Frame frame(573, status, db, ndx, status);
  if (!db || !ndx) return Fail(frame, kAlertBadInput);
  DbDesc* archive;
  NdxDesc* index;
  if (Pair(db, ndx, &archive, &index)) return frame.done();
  Rebuild(db, archive, index, true, kAlertNdxCannotCreate);
  return frame.done();
}

QEL_API u16 QELCALL ADDKREC(u32* db, u32* ndx, u16* status) {
  Frame frame(574, status, db, ndx, status);
  if (!db || !ndx) return Fail(frame, kAlertBadInput);
  DbDesc* archive;
  NdxDesc* index;
  if (Pair(db, ndx, &archive, &index, true, kAlertNdxCannotOpen)) return frame.done();
  NdxEntry entry;
  if (BuildEntry(db, index, 0, archive->header.records + 1, &entry, kAlertNdxKeyInternal)) return frame.done();
  const bool found = NdxSearch(index, entry, false);
  if (StatusWord) return frame.done();
  if (found && !index->header.duplicates) return Fail(frame, kAlertNdxDuplicateKey);
  if (ADDREC(db, status)) return frame.done();
  if (NdxInsert(index, &entry)) CountKey(index, 1);
  return frame.done();
}

QEL_API u16 QELCALL ADDKEY(u32* db, u32* ndx, const u32* record, u16* status) {
  Frame frame(575, status, db, ndx, record, status);
  if (!db || !ndx || !record) return Fail(frame, kAlertBadInput);
  DbDesc* archive;
  NdxDesc* index;
  if (Pair(db, ndx, &archive, &index, true, kAlertNdxCannotOpen)) return frame.done();
  if (*record == 0) return Fail(frame, kAlertDbBadRecordNumber);
  NdxEntry entry;
  if (BuildEntry(db, index, *record, *record, &entry, kAlertNdxKeyInternal)) return frame.done();
  if (NdxInsertKey(index, &entry)) CountKey(index, 1);
  return frame.done();
}

QEL_API u16 QELCALL DELKEY(u32* db, u32* ndx, u16* status) {
  Frame frame(576, status, db, ndx, status);
  if (!db || !ndx) return Fail(frame, kAlertBadInput);
  DbDesc* archive;
  NdxDesc* index;
  if (Pair(db, ndx, &archive, &index)) return frame.done();
  if (NdxDelete(index, index->current)) CountKey(index, -1);
  else if (!StatusWord) AlertSet(kAlertNdxCannotDelete);
  return frame.done();
}

QEL_API u16 QELCALL FINDKEY(u32* db, u32* ndx, u16* mode, u16* status) {
  Frame frame(577, status, db, ndx, mode, status);
  if (!db || !ndx || !mode) return Fail(frame, kAlertBadInput);
  DbDesc* archive;
  NdxDesc* index;
  if (Pair(db, ndx, &archive, &index)) return frame.done();
  bool found = false;
  if (*mode == 0) {
    // The search keeps the index's duplicates flag, so it lands on the
    // first equal key and mode 1 then walks all of them.
    NdxEntry entry;
    if (!BuildEntry(db, index, 0, 0, &entry, kAlertNdxKeyInternal) && NdxFindExact(index, &entry)) {
      index->current = entry;
      found = true;
    }
  } else if (index->header.duplicates) {
    // The next record with the same key: the position moves whatever comes.
    const NdxEntry previous = index->current;
    found = NdxStep(index, &index->current) == 1 &&
            index->compare(previous.key, static_cast<u16>(previous.keyLength), index->current.key,
                           static_cast<u16>(index->current.keyLength)) == 0;
  }
  if (!found && !StatusWord) AlertSet(kAlertNdxKeyNotFound);
  *mode = StatusWord ? 0 : 1;
  return frame.done();
}

QEL_API u16 QELCALL FINDKYNE(u32* db, u32* ndx, u16* status) {
  Frame frame(578, status, db, ndx, status);
  if (!db || !ndx) return Fail(frame, kAlertBadInput);
  DbDesc* archive;
  NdxDesc* index;
  if (Pair(db, ndx, &archive, &index)) return frame.done();
  NdxEntry entry;
  if (BuildEntry(db, index, 0, 0, &entry, 0)) return frame.done();
  if (NdxFindExact(index, &entry)) {
    index->current = entry;
  } else if (!StatusWord) {
    // The first greater key follows the place the search stopped at.
    const int r = NdxStep(index, &entry);
    if (r == 1) index->current = entry;
    else if (r == -2) AlertSet(kAlertNdxKeyNotFound);
  }
  return frame.done();
}

QEL_API u16 QELCALL PREVKEY(u32* db, u32* ndx, u16* status) {
  Frame frame(579, status, db, ndx, status);
  return Navigate(frame, db, ndx, NdxStepBack);
}

QEL_API u16 QELCALL NEXTKEY(u32* db, u32* ndx, u16* status) {
  Frame frame(580, status, db, ndx, status);
  return Navigate(frame, db, ndx, NdxStep);
}

QEL_API u16 QELCALL LASTKEY(u32* db, u32* ndx, u16* status) {
  Frame frame(581, status, db, ndx, status);
  return Navigate(frame, db, ndx, NdxLast);
}

QEL_API u16 QELCALL FRSTKEY(u32* db, u32* ndx, u16* status) {
  Frame frame(582, status, db, ndx, status);
  return Navigate(frame, db, ndx, NdxFirst);
}

QEL_API u16 QELCALL GETRCNDX(u32* db, u32* ndx, u16* status) {
  Frame frame(583, status, db, ndx, status);
  if (!db || !ndx) return Fail(frame, kAlertBadInput);
  DbDesc* archive;
  NdxDesc* index;
  if (Pair(db, ndx, &archive, &index)) return frame.done();
  u32 record = index->current.record;
  GETREC(db, &record, status);
  return frame.done();
}

QEL_API u16 QELCALL ALLOWDUP(u32* db, u32* ndx, u16* flag, u16* status) {
  Frame frame(584, status, db, ndx, flag, status);
  return Inspect(frame, db, ndx, flag, [](DbDesc*, NdxDesc* x, u16* out) { *out = x->header.duplicates; });
}

QEL_API u16 QELCALL KEYCOUNT(u32* db, u32* ndx, u32* count, u16* status) {
  Frame frame(585, status, db, ndx, count, status);
  return Inspect(frame, db, ndx, count, [](DbDesc*, NdxDesc* x, u32* out) { *out = x->header.activeKeys; });
}

QEL_API u16 QELCALL KEYDEF(u32* db, u32* ndx, char* text, u16* length, u16* status) {
  Frame frame(586, status, db, ndx, text, length, status);
  if (!length) return Fail(frame, kAlertBadInput);
  return Inspect(frame, db, ndx, text, [length](DbDesc*, NdxDesc* x, char* out) {
    const char* definition = x->header.keyDefinition;
    const size_t n = strnlen(definition, kKeyDefinitionSize - 1);
    std::memcpy(out, definition, n);
    out[n] = '\0';
    *length = static_cast<u16>(n);
  });
}

QEL_API u16 QELCALL KEYFLD(u32* db, u32* ndx, u8* flags, u16* status) {
  Frame frame(587, status, db, ndx, flags, status);
  return Inspect(frame, db, ndx, flags, [](DbDesc* a, NdxDesc* x, u8* out) {
    const u32 fields = a->header.fieldCount;
    std::memset(out, 0, fields + 1u);
    NdxKeyFields(x->key, out, fields);
  });
}

QEL_API u16 QELCALL KEYTYPE(u32* db, u32* ndx, u16* type, u16* status) {
  Frame frame(588, status, db, ndx, type, status);
  return Inspect(frame, db, ndx, type, [](DbDesc*, NdxDesc* x, u16* out) { *out = x->keyType; });
}

QEL_API u16 QELCALL CLEARNDX(u32* db, u32* ndx, u16* status) {
  Frame frame(589, status, db, ndx, status);
  if (!db || !ndx) return Fail(frame, kAlertBadInput);
  DbDesc* archive;
  NdxDesc* index;
  if (Pair(db, ndx, &archive, &index)) return frame.done();
  Rebuild(db, archive, index, false, kAlertNdxCannotOpen);
  return frame.done();
}

}  // extern "C"
