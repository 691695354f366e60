// The index file and the page cache.
//
// The header and the root page of an open index live in its descriptor;
// every other page is read into one of eight cache slots that all open
// indexes share. A slot holds its page's image, the index it belongs to and
// a dirty flag; a page is found again by its offset and its index. When no
// slot holds a wanted page, the slot after the one used last is the victim:
// a dirty victim is first written back to its own index. Slots that the
// engine holds (a PageRef lives on them) are never chosen.
//
// Nothing read from the file is believed before it is checked. The header
// must name the root at 289, a depth that the file's pages can hold, a free
// page inside the file and a terminated definition, and the file must be a
// header and whole pages (else 123). A page must carry its own offset,
// use at most 1012 bytes tiled by whole entries, keys no longer than the key
// type allows, and children that are pages of the file other than the root;
// leaves stand exactly at the header's depth and free pages carry their
// mark (else 119). So a damaged file can end a call with an alert, but no
// walk leaves the page or the tree, and nothing built from damaged bytes is
// written.
//
// The file's pages stay mirrored in memory as the index reads and writes
// them (up to a bound for all indexes together), so a page that left the
// cache comes back without a read; the mirror changes only after the file
// took the bytes. A slot borrows a mirrored page instead of copying it and
// gives it back when it lets the page go, if the file holds its bytes then.
// The mirror keeps, with each page, its height in the tree when its bytes
// passed the page checks: the tree's changes keep every page it holds
// sound, and a page keeps its height (the tree grows and shrinks at the
// root), so such a page, met again at that height, needs no second check.
// A new page and one read from the file are checked when they are met.
//
// What a header counts reaches the file after it: a flush writes the
// changed pages and the root, pushes them to the file, and only then writes
// and pushes the header.
#include <cstring>

#include "db/index.h"
#include "support/alerts.h"
#include "support/clock.h"
#include "support/convert.h"
#include "support/memory.h"

namespace qel {

using namespace index;

namespace {

struct NdxCacheSlot {
  bool dirty;
  u32 pins;       // PageRefs on the slot
  NdxDesc* owner;  // nullptr for an empty slot
  u32 offset;      // kNoPage for an empty slot
  u8* page;        // `own`, or the owner's mirrored page lent to the slot
  bool lent;
  // A write of the lent page failed: the file may not hold its bytes, so
  // the mirror does not take it back.
  bool unsure;
  u32 sound;  // the height + 1 at which the page passed the checks, 0 if it has not
  u8 own[kPageSize];
};

NdxCacheSlot gSlots[kNdxCacheSlots];
u32 gLastUsed;
bool gCacheReady;

// The mirror of the pages. A bound keeps it from holding more than 64 MiB
// for all indexes together; past it, pages are read from the file again.
constexpr u32 kMirrorPagesMax = 65536;
u32 gMirrored;

u32 PageNumber(u32 offset) { return (offset - kRootOffset) / kPageSize; }

const u8* Mirrored(const NdxDesc* d, u32 offset) {
  const u32 k = PageNumber(offset);
  return k < d->mirrorRoom ? d->mirror[k].bytes : nullptr;
}

void DropMirrorPage(u8* page) {
  ObjDelete(page);
  --gMirrored;
}

void Unmirror(NdxDesc* d, u32 offset) {
  const u32 k = PageNumber(offset);
  if (k >= d->mirrorRoom || !d->mirror[k].bytes) return;
  DropMirrorPage(d->mirror[k].bytes);
  d->mirror[k] = {nullptr, 0};
}

// Makes the mirror's table reach page k: false without memory.
bool MirrorRoom(NdxDesc* d, u32 k) {
  if (k < d->mirrorRoom) return true;
  const u32 room = k + 1 > 2 * d->mirrorRoom ? k + 64 : 2 * d->mirrorRoom;
  void* grown = MemRealloc(d->mirror, room * static_cast<u32>(sizeof(NdxMirrorPage)));
  if (!grown) return false;
  d->mirror = static_cast<NdxMirrorPage*>(grown);
  d->mirrorRoom = room;
  return true;
}

// A new mirror page for page k, counted against the bound, with the table
// reaching k; nullptr past the bound or without memory.
u8* NewMirrorPage(NdxDesc* d, u32 k) {
  if (gMirrored >= kMirrorPagesMax || !MirrorRoom(d, k)) return nullptr;
  u8* page = static_cast<u8*>(MemAlloc(kPageSize));
  if (page) ++gMirrored;
  return page;
}

// Keeps a copy of a page the file now holds; without room the page is
// simply not kept.
void Mirror(NdxDesc* d, u32 offset, const u8* page) {
  const u32 k = PageNumber(offset);
  if (k >= d->mirrorRoom || !d->mirror[k].bytes) {
    u8* fresh = NewMirrorPage(d, k);
    if (!fresh) return;
    d->mirror[k].bytes = fresh;
  }
  std::memcpy(d->mirror[k].bytes, page, kPageSize);
  d->mirror[k].sound = 0;
}

// Lets a slot's page go: a lent page goes back to the mirror when the file
// holds its bytes (`keep`, the slot clean and no write of it failed), else
// it is dropped. The slot is empty afterwards.
void EmptySlot(NdxCacheSlot& s, bool keep = true) {
  if (s.lent) {
    NdxDesc* d = s.owner;
    const u32 k = PageNumber(s.offset);
    if (keep && !s.dirty && !s.unsure && d && k < d->mirrorRoom && !d->mirror[k].bytes) {
      d->mirror[k] = {s.page, s.sound};
    } else {
      DropMirrorPage(s.page);
    }
  }
  s.page = s.own;
  s.lent = false;
  s.unsure = false;
  s.sound = 0;
  s.dirty = false;
  s.owner = nullptr;
  s.offset = kNoPage;
  Put32(s.page + kPageOffOwn, kNoPage);
}

void NdxCacheInit() {
  if (gCacheReady) return;
  for (NdxCacheSlot& s : gSlots) {
    s.lent = false;
    EmptySlot(s);
    s.pins = 0;
  }
  gLastUsed = kNdxCacheSlots - 1;
  gCacheReady = true;
}

// Fills an emptied slot with a page of `d` that no slot holds: lent from
// the mirror when it is there, else read from the file, into a new mirror
// page when the bound allows. 0 or 119.
u16 LoadSlot(NdxDesc* d, u32 offset, NdxCacheSlot& s) {
  const u32 k = PageNumber(offset);
  if (k < d->mirrorRoom && d->mirror[k].bytes) {
    s.page = d->mirror[k].bytes;
    s.sound = d->mirror[k].sound;
    d->mirror[k] = {nullptr, 0};
    s.lent = true;
    // The page has mostly left the processor's caches by now: all of it is
    // asked for at once rather than line by line as the search reaches it.
    for (u32 at = 0; at < kPageSize; at += 64) __builtin_prefetch(s.page + at);
    return 0;
  }
  u8* fresh = NewMirrorPage(d, k);
  u8* into = fresh ? fresh : s.own;
  if (u16 code = NdxReadAt(d->file, offset, into, kPageSize)) {
    if (fresh) DropMirrorPage(fresh);
    return code;
  }
  s.page = into;
  s.lent = fresh != nullptr;
  s.sound = 0;
  return 0;
}

// A slot's page written to its index's file: a lent page is then what the
// file holds; a page of the slot's own is copied to the mirror. 0 or 118.
u16 WriteSlot(NdxCacheSlot& s) {
  NdxDesc* d = s.owner;
  if (u16 code = NdxWritePage(d->file, s.offset, s.page)) {
    Unmirror(d, s.offset);
    if (s.lent) s.unsure = true;
    return code;
  }
  if (s.lent) Unmirror(d, s.offset);  // a copy read beside the lent page is old now
  else Mirror(d, s.offset, s.page);
  return 0;
}

void MirrorFree(NdxDesc* d) {
  for (u32 k = 0; k < d->mirrorRoom; ++k)
    if (d->mirror[k].bytes) Unmirror(d, kRootOffset + k * kPageSize);
  if (d->mirror) ObjDelete(d->mirror);
  d->mirror = nullptr;
  d->mirrorRoom = 0;
}

// A page written to the index's file, then to the mirror: 0 or 118.
u16 WritePageOf(NdxDesc* d, u32 offset, const u8* page) {
  if (u16 code = NdxWritePage(d->file, offset, page)) {
    Unmirror(d, offset);
    return code;
  }
  Mirror(d, offset, page);
  return 0;
}

// A page of the index read from the mirror or the file: 0 or 119.
u16 ReadPageOf(NdxDesc* d, u32 offset, u8* page) {
  if (const u8* m = Mirrored(d, offset)) {
    std::memcpy(page, m, kPageSize);
    return 0;
  }
  if (u16 code = NdxReadAt(d->file, offset, page, kPageSize)) return code;
  Mirror(d, offset, page);
  return 0;
}

u16 Crc(const u8* bytes, u32 n) {
  u16 value = 0, fresh = 1, status = 0;
  Fcs16Raw(bytes, &n, &value, &fresh, &status);
  return value;
}

u32 KeyMax(const NdxDesc* d) {
  switch (d->keyType) {
    case kKeyDouble: return kDoubleKeyMax;
    case kKeyInt: return 4;
    default: return kKeyMax;
  }
}

bool ChildPlace(const NdxDesc* d, u32 child) { return PagePlace(child, d->fileSize); }

// The checks of a tree page read from the file, at `level` of the tree.
bool PageSound(const NdxDesc* d, const u8* p, u32 offset, u32 level) {
  if (offset != kRootOffset && Get32(p + kPageOffOwn) != offset) return false;
  const u32 used = PageUsed(p);
  const u32 leftmost = PageLeftmost(p);
  if (used > kPageCapacity || level >= d->header.depth) return false;
  const bool leaf = level + 1 == d->header.depth;
  if (leaf ? leftmost != kNoPage : !ChildPlace(d, leftmost)) return false;
  const u32 keyMax = KeyMax(d);
  u32 at = 0;
  while (at < used) {
    if (used - at < kEntOffKey) return false;
    const u8* e = EntryAt(p, at);
    const u32 length = EntryKeyLength(e);
    if (length > keyMax || EntrySize(length) > used - at) return false;
    const u32 child = EntryChild(e);
    if (leaf ? child != kNoPage : !ChildPlace(d, child)) return false;
    at += EntrySize(length);
  }
  return true;
}

// The link of a free page read from the file, or false for a page that is
// not one.
bool FreeSound(const NdxDesc* d, const u8* p, u32* next) {
  *next = Get32(p + kPageOffOwn);
  return PageLeftmost(p) == kFreedPage && (*next == kNoPage || ChildPlace(d, *next));
}

// A slot for a page of `d`: the next one after the slot used last that no
// PageRef holds, its page written back when dirty. -1 after 118.
int TakeVictim() {
  for (u32 step = 1; step <= kNdxCacheSlots; ++step) {
    const u32 i = (gLastUsed + step) % kNdxCacheSlots;
    NdxCacheSlot& s = gSlots[i];
    if (s.pins) continue;
    if (s.dirty) {
      if (WriteSlot(s)) return -1;
      s.dirty = false;
    }
    EmptySlot(s);
    return static_cast<int>(i);
  }
  // Every slot is held: the engine holds at most four pages at once.
  AlertSet(kAlertNdxCannotRead);
  return -1;
}

void Hold(NdxDesc* d, int slot, PageRef* out) {
  out->Release();
  NdxCacheSlot& s = gSlots[slot];
  ++s.pins;
  gLastUsed = static_cast<u32>(slot);
  out->bytes = s.page;
  out->offset = s.offset;
  out->desc = d;
  out->slot = slot;
}

// The header fields of its 289 bytes.
void ParseHeader(const u8* b, NdxHeader* h) {
  h->magic = Get16(b + kOffMagic);
  h->duplicates = b[kOffDuplicates];
  h->version = b[kOffVersion];
  h->environment = b[kOffEnvironment];
  h->created = Get32(b + kOffCreated);
  h->modified = Get32(b + kOffModified);
  h->activeKeys = Get32(b + kOffActiveKeys);
  h->root = Get32(b + kOffRoot);
  h->archiveCreated = Get32(b + kOffArchiveCreated);
  h->firstFree = Get32(b + kOffFirstFree);
  h->depth = Get16(b + kOffDepth);
  std::memcpy(h->keyDefinition, b + kOffKeyDefinition, kKeyDefinitionSize);
  h->checksum = Get16(b + kOffChecksum);
}

bool WriteHeader(NdxDesc* d) {
  d->header.modified = ClockSecs();
  u8 bytes[kHeaderSize];
  NdxHeaderBytes(d->header, bytes);
  d->header.checksum = Get16(bytes + kOffChecksum);
  if (UfSeek(d->file, kUfReadWrite, 0) || UfWrite(d->file, bytes, kHeaderSize)) return false;
  return true;
}

// The header's own sense, beyond its check value: 0 or 123.
u16 HeaderSound(const NdxHeader& h, u32 fileSize) {
  if (h.root != kRootOffset) return kAlertNdxBadHeaderChecksum;
  if (fileSize < kFirstPageOffset || (fileSize - kRootOffset) % kPageSize) return kAlertNdxBadHeaderChecksum;
  const u32 pages = (fileSize - kRootOffset) / kPageSize;
  if (h.depth < 1 || h.depth > pages) return kAlertNdxBadHeaderChecksum;
  if (h.firstFree != kNoPage && !PagePlace(h.firstFree, fileSize)) return kAlertNdxBadHeaderChecksum;
  if (!std::memchr(h.keyDefinition, '\0', kKeyDefinitionSize)) return kAlertNdxBadHeaderChecksum;
  return 0;
}

void CloseFile(NdxDesc* d) {
  MirrorFree(d);
  if (!d->file) return;
  const u16 standing = StatusWord;
  UfClose(d->file);
  d->file = nullptr;
  StatusWord = standing;
}

}  // namespace

void PageRef::Release() {
  if (bytes && slot >= 0 && gSlots[slot].pins) --gSlots[slot].pins;
  bytes = nullptr;
  slot = -1;
  desc = nullptr;
}

void NdxHeaderBytes(const NdxHeader& h, u8 out[kHeaderSize]) {
  std::memset(out, 0, kHeaderSize);
  Put16(out + kOffMagic, h.magic);
  out[kOffDuplicates] = h.duplicates;
  out[kOffVersion] = h.version;
  out[kOffEnvironment] = h.environment;
  Put32(out + kOffCreated, h.created);
  Put32(out + kOffModified, h.modified);
  Put32(out + kOffActiveKeys, h.activeKeys);
  Put32(out + kOffRoot, h.root);
  Put32(out + kOffArchiveCreated, h.archiveCreated);
  Put32(out + kOffFirstFree, h.firstFree);
  Put16(out + kOffDepth, h.depth);
  std::memcpy(out + kOffKeyDefinition, h.keyDefinition, kKeyDefinitionSize);
  Put16(out + kOffChecksum, Crc(out, kOffChecksum));
}

u16 NdxReadAt(UfFile* file, u32 offset, u8* buffer, u32 n) {
  if (!file || UfSeek(file, kUfReadWrite, offset) || UfRead(file, buffer, n) != n)
    return AlertSet(kAlertNdxCannotRead);
  return 0;
}

u16 NdxWritePage(UfFile* file, u32 offset, const u8* page) {
  if (!file || UfSeek(file, kUfReadWrite, offset) || UfWrite(file, page, kPageSize))
    return AlertSet(kAlertNdxCannotWrite);
  return 0;
}

bool NdxRootSound(const NdxDesc* d) { return PageSound(d, d->root, kRootOffset, 0); }

NdxDesc* NdxNew() { return static_cast<NdxDesc*>(MemAlloc(sizeof(NdxDesc))); }

void NdxFree(NdxDesc* d) {
  if (!d) return;
  NdxDiscard(d);
  if (d->key) ObjDelete(d->key);
  if (d->path) ObjDelete(d->path);
  ObjDelete(d);
}

bool NdxSetName(NdxDesc* d, const char* name, u32 length) {
  if (length > kNdxNameMax) return false;
  std::memcpy(d->name, name, length);
  d->name[length] = '\0';
  return true;
}

bool NdxPathRoom(NdxDesc* d, u32 levels) {
  if (levels <= d->pathRoom) return true;
  const u32 room = levels + 4;
  void* grown = MemRealloc(d->path, room * static_cast<u32>(sizeof(NdxPathStep)));
  if (!grown) {
    AlertSet(kAlertDbNoMemoryForSequence);
    return false;
  }
  d->path = static_cast<NdxPathStep*>(grown);
  d->pathRoom = room;
  return true;
}

void NdxPathReset(NdxDesc* d) {
  d->level = 0;
  if (d->path) d->path[0] = {kRootOffset, -1};
}

void NdxInitHeader(NdxDesc* d) {
  NdxHeader& h = d->header;
  h.magic = kMagic;
  h.duplicates = 0;
  h.version = kVersion;
  h.environment = kThisEnvironment;
  h.created = h.modified = ClockSecs();
  h.activeKeys = 0;
  h.root = kRootOffset;
  h.firstFree = 0;
  h.depth = 0;
  h.checksum = 0;
}

bool NdxCreateFile(NdxDesc* d, bool duplicates) {
  NdxCacheInit();
  u16 code = 0;
  d->file = UfOpen(d->name, kNdxCreateMode, nullptr, &code);
  if (!d->file) {
    AlertSet(kAlertNdxCannotCreate);
    return false;
  }
  NdxInitHeader(d);
  d->header.duplicates = duplicates ? 1 : 0;
  d->header.depth = 1;
  d->header.firstFree = kNoPage;
  std::memset(d->root, 0, kPageSize);
  Put32(d->root + kPageOffLeftmost, kNoPage);
  d->rootDirty = false;
  d->fileSize = kFirstPageOffset;
  std::memset(&d->current, 0, sizeof d->current);
  if (!NdxPathRoom(d, 1)) {
    CloseFile(d);
    return false;
  }
  NdxPathReset(d);
  // A new file: the header and the root go out together, in one block.
  if (!WriteHeader(d) || NdxWritePage(d->file, kRootOffset, d->root)) {
    CloseFile(d);
    AlertSet(kAlertNdxCannotCreate);
    return false;
  }
  return true;
}

bool NdxOpenFile(NdxDesc* d) {
  NdxCacheInit();
  u16 code = 0;
  d->file = UfOpen(d->name, kNdxOpenMode, nullptr, &code);
  if (!d->file) {
    AlertSet(kAlertNdxCannotOpen);
    return false;
  }
  d->rootDirty = false;
  auto fail = [d](u16 alert) {
    AlertSet(alert);
    CloseFile(d);
    return false;
  };
  u8 bytes[kHeaderSize];
  const u32 got = UfRead(d->file, bytes, kHeaderSize);
  if (got < 2 || Get16(bytes + kOffMagic) != kMagic) return fail(kAlertNdxNotAnIndex);
  if (got < kHeaderSize || Get16(bytes + kOffChecksum) != Crc(bytes, kOffChecksum))
    return fail(kAlertNdxBadHeaderChecksum);
  NdxHeader h;
  ParseHeader(bytes, &h);
  const u32 size = UfSize(d->file);
  if (u16 bad = HeaderSound(h, size)) return fail(bad);
  d->header = h;
  d->fileSize = size;
  if (!NdxPathRoom(d, h.depth)) return fail(kAlertDbNoMemoryForSequence);
  if (NdxReadAt(d->file, kRootOffset, d->root, kPageSize) || !PageSound(d, d->root, kRootOffset, 0))
    return fail(kAlertNdxCannotRead);
  std::memset(&d->current, 0, sizeof d->current);
  NdxPathReset(d);
  return true;
}

bool NdxFlush(NdxDesc* d) {
  if (!d->file) return true;
  bool changed = d->rootDirty;
  for (const NdxCacheSlot& s : gSlots) changed = changed || (s.owner == d && s.dirty);
  if (!changed) return true;
  for (NdxCacheSlot& s : gSlots) {
    if (s.owner != d || !s.dirty) continue;
    if (WriteSlot(s)) return false;
    s.dirty = false;
  }
  if (NdxWritePage(d->file, kRootOffset, d->root)) return false;
  if (u16 code = UfFlush(d->file)) {
    AlertSet(code);
    return false;
  }
  if (!WriteHeader(d)) {
    AlertSet(kAlertNdxCannotWrite);
    return false;
  }
  if (u16 code = UfFlush(d->file)) {
    AlertSet(code);
    return false;
  }
  d->rootDirty = false;
  return true;
}

bool NdxClose(NdxDesc* d) {
  if (!NdxFlush(d)) {
    // The changed pages stay in the cache, so a later close can still
    // write them.
    AlertSet(kAlertNdxCannotClose);
    return false;
  }
  for (NdxCacheSlot& s : gSlots)
    if (s.owner == d) EmptySlot(s);
  MirrorFree(d);
  if (!d->file) return true;
  const u16 closed = UfClose(d->file);
  d->file = nullptr;
  if (closed) {
    AlertSet(kAlertNdxCannotClose);
    return false;
  }
  return true;
}

void NdxDiscard(NdxDesc* d) {
  if (gCacheReady)
    for (NdxCacheSlot& s : gSlots)
      if (s.owner == d) EmptySlot(s);
  CloseFile(d);
}

u32 NdxDirtySlots(const NdxDesc* d) {
  u32 n = 0;
  for (const NdxCacheSlot& s : gSlots) n += s.owner == d && s.dirty;
  return n;
}

void NdxCacheResetForTests() {
  if (gCacheReady)
    for (NdxCacheSlot& s : gSlots) EmptySlot(s, false);
  gCacheReady = false;
  NdxCacheInit();
}

bool NdxPageGet(NdxDesc* d, u32 offset, u32 level, PageRef* out) {
  if (offset == kRootOffset) {
    out->Release();
    out->bytes = d->root;
    out->offset = kRootOffset;
    out->desc = d;
    out->slot = -1;
    return true;
  }
  for (u32 i = 0; i < kNdxCacheSlots; ++i) {
    if (gSlots[i].owner == d && gSlots[i].offset == offset) {
      // A page met again at another distance from the leaves: the tree
      // loops back on itself.
      const bool leaf = PageLeftmost(gSlots[i].page) == kNoPage;
      if (level >= d->header.depth || leaf != (level + 1 == d->header.depth)) {
        AlertSet(kAlertNdxCannotRead);
        return false;
      }
      Hold(d, static_cast<int>(i), out);
      return true;
    }
  }
  if (!PagePlace(offset, d->fileSize)) {
    AlertSet(kAlertNdxCannotRead);
    return false;
  }
  const int slot = TakeVictim();
  if (slot < 0) return false;
  NdxCacheSlot& s = gSlots[slot];
  // Bytes that passed the checks at this height need none again.
  const u32 height = level < d->header.depth ? d->header.depth - level : 0;
  if (LoadSlot(d, offset, s)) {
    EmptySlot(s);
    AlertSet(kAlertNdxCannotRead);
    return false;
  }
  s.owner = d;
  s.offset = offset;
  if (s.sound != height || !height) {
    if (!PageSound(d, s.page, offset, level)) {
      Unmirror(d, offset);
      EmptySlot(s, false);
      AlertSet(kAlertNdxCannotRead);
      return false;
    }
    s.sound = height;
  }
  Hold(d, slot, out);
  return true;
}

bool NdxCheckFreeList(NdxDesc* d, u32 count) {
  u32 at = d->header.firstFree;
  for (u32 i = 0; i < count && at != kNoPage; ++i) {
    u8 page[kPageSize];
    if (ReadPageOf(d, at, page) || !FreeSound(d, page, &at)) {
      AlertSet(kAlertNdxCannotRead);
      return false;
    }
  }
  return true;
}

bool NdxNewPage(NdxDesc* d, PageRef* out) {
  u32 offset;
  if (d->header.firstFree != kNoPage) {
    offset = d->header.firstFree;
    u8 page[kPageSize];
    u32 next;
    if (ReadPageOf(d, offset, page) || !FreeSound(d, page, &next)) {
      AlertSet(kAlertNdxCannotRead);
      return false;
    }
    d->header.firstFree = next;
  } else {
    // The file never grows past what a u32 offset reaches.
    if (d->fileSize > 0xFFFFFFFFu - kPageSize) {
      AlertSet(kAlertNdxCannotWrite);
      return false;
    }
    offset = d->fileSize;
    d->fileSize += kPageSize;
  }
  d->rootDirty = true;  // the header's free list or the file's size changed
  const int slot = TakeVictim();
  if (slot < 0) return false;
  NdxCacheSlot& s = gSlots[slot];
  std::memset(s.page, 0, kPageSize);
  Put32(s.page + kPageOffOwn, offset);
  s.owner = d;
  s.offset = offset;
  s.dirty = false;
  Hold(d, slot, out);
  return true;
}

bool NdxFreePage(NdxDesc* d, PageRef* page) {
  u8* p = page->bytes;
  Put32(p + kPageOffLeftmost, kFreedPage);
  Put32(p + kPageOffOwn, d->header.firstFree);
  const int slot = page->slot;
  if (slot >= 0) {
    NdxCacheSlot& s = gSlots[slot];
    s.sound = 0;
    if (WriteSlot(s)) return false;  // a lent page is then dropped, never given back
    s.dirty = false;
  } else if (WritePageOf(d, page->offset, p)) {
    return false;
  }
  d->header.firstFree = page->offset;
  d->rootDirty = true;
  page->Release();
  if (slot >= 0) {
    EmptySlot(gSlots[slot]);
  }
  return true;
}

void NdxMarkDirty(PageRef* page) {
  if (page->slot < 0) page->desc->rootDirty = true;
  else gSlots[page->slot].dirty = true;
}

bool NdxWriteNow(PageRef* page) {
  if (page->slot < 0) {
    page->desc->rootDirty = true;
    return true;
  }
  NdxCacheSlot& s = gSlots[page->slot];
  if (WriteSlot(s)) return false;
  s.dirty = false;
  return true;
}

}  // namespace qel
