// The B-tree of an index: search, the four moves of the current position,
// insertion with page split and root growth, and deletion with replacement
// by the successor, underflow repair and root collapse.
//
// Every entry, inner ones too, is a key with its record; pages fill by
// bytes, not by entry counts. The path of the index descriptor records, per
// level from the root, the page and the position in it; a move leaves the
// current entry at the current level's position. A change ends by finding
// its path again with a search, so the positions always stand on entries of
// the pages as they are.
//
// Pages are held through PageRefs, so none that a step works on leaves the
// cache under it; a page met again after other pages were read is fetched
// again by its offset. A change that may take pages from the free list
// checks the list first, so a damaged free page stops it before anything
// moved.
#include <bit>
#include <cstdint>
#include <cstring>

#include "db/index.h"
#include "support/alerts.h"

namespace qel {

using namespace index;

namespace {

u32 Used(const u8* p) { return PageUsed(p); }
void SetUsed(u8* p, u32 used) { Put32(p + kPageOffUsed, used); }
void SetLeftmost(u8* p, u32 child) { Put32(p + kPageOffLeftmost, child); }
bool IsLeaf(const u8* p) { return PageLeftmost(p) == kNoPage; }

void CopyOut(const u8* p, u32 at, NdxEntry* out) {
  const u8* e = EntryAt(p, at);
  out->child = EntryChild(e);
  out->record = EntryRecord(e);
  out->keyLength = EntryKeyLength(e);
  std::memcpy(out->key, e + kEntOffKey, out->keyLength);
}

// Inserts an entry at offset `at`: the tail moves up.
void PutEntry(u8* p, u32 at, const NdxEntry& e) {
  const u32 size = EntrySize(e.keyLength), used = Used(p);
  std::memmove(EntryAt(p, at + size), EntryAt(p, at), used - at);
  u8* x = EntryAt(p, at);
  Put32(x + kEntOffChild, e.child);
  Put32(x + kEntOffRecord, e.record);
  Put32(x + kEntOffKeyLength, e.keyLength);
  std::memcpy(x + kEntOffKey, e.key, e.keyLength);
  std::memset(x + kEntOffKey + e.keyLength, 0, size - kEntOffKey - e.keyLength);
  SetUsed(p, used + size);
}

// Removes the entry at offset `at`: the tail moves down.
void RemoveEntry(u8* p, u32 at) {
  const u32 size = EntrySizeAt(p, at), used = Used(p);
  std::memmove(EntryAt(p, at), EntryAt(p, at + size), used - at - size);
  SetUsed(p, used - size);
}

// The position of the entry before `pos` (-1 when none).
i32 Before(const u8* p, u32 pos) {
  i32 previous = -1;
  for (u32 at = 0; at < pos && at < Used(p); at += EntrySizeAt(p, at)) previous = static_cast<i32>(at);
  return previous;
}
i32 Last(const u8* p) { return Before(p, Used(p)); }

// The child that leads on from a position.
u32 ChildAt(const u8* p, i32 pos) {
  if (pos < 0) return PageLeftmost(p);
  if (static_cast<u32>(pos) >= Used(p)) return kNoPage;
  return EntryChild(EntryAt(p, static_cast<u32>(pos)));
}

// Where an entry that follows position `pos` goes in.
u32 After(const u8* p, i32 pos) { return pos < 0 ? 0 : static_cast<u32>(pos) + EntrySizeAt(p, static_cast<u32>(pos)); }

int Compare(const NdxDesc* d, const NdxEntry& a, const u8* e) {
  return d->compare(a.key, static_cast<u16>(a.keyLength), e + kEntOffKey, static_cast<u16>(EntryKeyLength(e)));
}

bool SameKey(const NdxDesc* d, const NdxEntry& a, const NdxEntry& b) {
  return d->compare(a.key, static_cast<u16>(a.keyLength), b.key, static_cast<u16>(b.keyLength)) == 0;
}

// Sets a level of the path; false after 119 for a level the path cannot
// hold (a tree deeper than its header says).
bool SetStep(NdxDesc* d, u32 level, u32 page, i32 position) {
  if (level >= d->pathRoom) {
    AlertSet(kAlertNdxCannotRead);
    return false;
  }
  d->path[level] = {page, position};
  return true;
}

bool LoadLevel(NdxDesc* d, u32 level, PageRef* out) { return NdxPageGet(d, d->path[level].page, level, out); }

// Eight bytes of a string key as one number that orders as the bytes do,
// compared as signed bytes: each byte's sign bit flipped, the first byte
// the most significant.
std::uint64_t OrderWord(const u8* bytes) {
  std::uint64_t x;
  std::memcpy(&x, bytes, sizeof x);
  x ^= 0x8080808080808080ull;
  if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
  return x;
}

// The page search: the first entry that is not smaller than the key stops
// it. The position is that entry when it is equal, else the entry before it
// (-1 for none); the result is the last comparison (positive for an empty
// page or when every entry is smaller). String keys of eight bytes or more
// are ordered by their first eight bytes unless those are equal, which
// spares the compare function nearly every entry of a page.
int PageSearch(const NdxDesc* d, const u8* p, const NdxEntry& key, i32* pos, i32* lastLess) {
  const u32 used = Used(p);
  const bool words = d->compare == NdxCmpStr && key.keyLength >= 8;
  const std::uint64_t head = words ? OrderWord(key.key) : 0;
  int r = 1;
  *lastLess = -1;
  u32 at = 0;
  while (at < used) {
    const u8* e = EntryAt(p, at);
    const u32 length = EntryKeyLength(e);
    if (words && length >= 8) {
      const std::uint64_t other = OrderWord(e + kEntOffKey);
      r = head < other ? -1 : head > other ? 1 : Compare(d, key, e);
    } else {
      r = Compare(d, key, e);
    }
    if (r <= 0) break;
    *lastLess = static_cast<i32>(at);
    at += EntrySize(length);
  }
  *pos = r == 0 ? static_cast<i32>(at) : *lastLess;
  return r;
}

// How many pages an insertion of an entry of `size` bytes at `level` may
// take: each level that may overflow splits into one new page, and a root
// that splits takes one more for its old content.
u32 PagesAtMost(NdxDesc* d, u32 level, u32 size) {
  u32 pages = 0;
  for (;;) {
    PageRef p;
    if (!LoadLevel(d, level, &p)) return 0;
    if (Used(p.bytes) + size <= kPageCapacity) return pages;
    ++pages;
    if (level == 0) return pages + 1;
    --level;
    size = kEntrySizeMax;  // the entry a split promotes
  }
}

// Before a change that inserts `size` bytes at `level`: the free pages it
// may take must be sound.
bool Reserve(NdxDesc* d, u32 level, u32 size) {
  if (d->header.firstFree == kNoPage) return true;
  const u32 pages = PagesAtMost(d, level, size);
  if (StatusWord) return false;
  return pages == 0 || NdxCheckFreeList(d, pages);
}

// Splits the held page `p` for the entry `e` at insertion offset `q`; the
// promoted entry comes out with the new page as its child.
bool Split(NdxDesc* d, PageRef* p, u32 q, const NdxEntry& e, NdxEntry* promoted) {
  u8* b = p->bytes;
  const u32 target = Used(b) / 2 + 4;
  u32 m = 0;
  for (u32 at = 0; at < Used(b) && at < target; at += EntrySizeAt(b, at)) m = at;
  PageRef right;
  if (!NdxNewPage(d, &right)) return false;
  if (q != m) {
    CopyOut(b, m, promoted);
    RemoveEntry(b, m);
  } else {
    *promoted = e;
  }
  const u32 rest = Used(b) - m;
  std::memcpy(EntryAt(right.bytes, 0), EntryAt(b, m), rest);
  SetUsed(right.bytes, rest);
  SetUsed(b, m);
  SetLeftmost(right.bytes, promoted->child);
  promoted->child = right.offset;
  if (q < m) PutEntry(b, q, e);
  else if (q > m) PutEntry(right.bytes, q - EntrySize(promoted->keyLength) - m, e);
  NdxMarkDirty(p);
  return NdxWriteNow(&right);
}

// The root split: its content (the left half) moves to a new page, and the
// root keeps only the promoted entry, with that page as its leftmost child.
bool GrowRoot(NdxDesc* d, const NdxEntry& promoted) {
  if (!NdxPathRoom(d, d->header.depth + 1u)) return false;
  PageRef left;
  if (!NdxNewPage(d, &left)) return false;
  std::memcpy(left.bytes, d->root, kPageSize);
  Put32(left.bytes + kPageOffOwn, left.offset);
  if (!NdxWriteNow(&left)) return false;
  Put32(d->root + kPageOffOwn, 0);
  SetUsed(d->root, 0);
  SetLeftmost(d->root, left.offset);
  PutEntry(d->root, 0, promoted);
  d->header.depth = static_cast<u16>(d->header.depth + 1);
  d->rootDirty = true;
  return true;
}

// Inserts an entry at offset `q` of the page at `level` of the path,
// splitting upwards while pages overflow. *split tells whether any page
// split (the path then no longer fits the tree).
bool InsertAt(NdxDesc* d, u32 level, u32 q, NdxEntry e, bool* split) {
  for (;;) {
    PageRef p;
    if (!LoadLevel(d, level, &p)) return false;
    NdxMarkDirty(&p);
    if (Used(p.bytes) + EntrySize(e.keyLength) <= kPageCapacity) {
      PutEntry(p.bytes, q, e);
      return true;
    }
    *split = true;
    NdxEntry promoted;
    if (!Split(d, &p, q, e, &promoted)) return false;
    if (level == 0) return GrowRoot(d, promoted);
    --level;
    if (!LoadLevel(d, level, &p)) return false;
    q = After(p.bytes, d->path[level].position);
    e = promoted;
  }
}

// Puts `e` in the place of the entry at `pos` of the page at `level`.
bool ReplaceAt(NdxDesc* d, u32 level, u32 pos, const NdxEntry& e, bool* split) {
  if (!Reserve(d, level, EntrySize(e.keyLength))) return false;
  {
    PageRef p;
    if (!LoadLevel(d, level, &p)) return false;
    RemoveEntry(p.bytes, pos);
    NdxMarkDirty(&p);
  }
  return InsertAt(d, level, pos, e, split);
}

// The root emptied with a child left: the child becomes the root.
bool Collapse(NdxDesc* d) {
  PageRef child;
  if (!NdxPageGet(d, PageLeftmost(d->root), 1, &child)) return false;
  std::memcpy(d->root, child.bytes, kPageSize);
  Put32(d->root + kPageOffOwn, 0);
  d->header.depth = static_cast<u16>(d->header.depth - 1);
  d->rootDirty = true;
  return NdxFreePage(d, &child);
}

// Underflow repair of the page at `level`, whose parent position is the
// path's at level - 1: 1 when it merged with a sibling (the separator at
// *separator of the parent is then to be removed), 0 when it borrowed or
// did nothing, -1 after an alert.
int Rebalance(NdxDesc* d, u32 level, u32* separator) {
  const u32 up = level - 1;
  const i32 s = d->path[up].position;
  PageRef parent, page, sibling;
  if (!LoadLevel(d, up, &parent) || !LoadLevel(d, level, &page)) return -1;
  const u32 next = After(parent.bytes, s);
  const bool right = next < Used(parent.bytes);
  u32 sepAt, siblingAt;
  if (right) {
    sepAt = next;
    siblingAt = EntryChild(EntryAt(parent.bytes, next));
  } else {
    if (s < 0) return 0;  // a parent without entries has no sibling to offer
    sepAt = static_cast<u32>(s);
    siblingAt = ChildAt(parent.bytes, Before(parent.bytes, sepAt));
  }
  NdxEntry sep;
  CopyOut(parent.bytes, sepAt, &sep);
  const u32 sepSize = EntrySize(sep.keyLength);
  const u32 usedP = Used(page.bytes);
  if (usedP + sepSize >= kPageCapacity) return 0;
  if (!NdxPageGet(d, siblingAt, level, &sibling)) return -1;
  const u32 usedS = Used(sibling.bytes);
  if (usedP + usedS + sepSize >= kPageCapacity && usedS <= usedP + sepSize) return 0;
  const bool merge = usedP + sepSize + usedS < kPageCapacity;
  // The entry that a borrow moves up, and the room it may need there.
  NdxEntry lifted;
  if (!merge) {
    CopyOut(sibling.bytes, right ? 0 : static_cast<u32>(Last(sibling.bytes)), &lifted);
    if (!Reserve(d, up, EntrySize(lifted.keyLength))) return -1;
  }
  NdxEntry down = sep;
  NdxMarkDirty(&page);
  NdxMarkDirty(&sibling);
  if (right) {
    // The separator comes down to the end of the page, with the sibling's
    // leftmost child.
    down.child = PageLeftmost(sibling.bytes);
    PutEntry(page.bytes, Used(page.bytes), down);
    if (merge) {
      std::memcpy(EntryAt(page.bytes, Used(page.bytes)), EntryAt(sibling.bytes, 0), usedS);
      SetUsed(page.bytes, Used(page.bytes) + usedS);
      if (!NdxFreePage(d, &sibling)) return -1;
      *separator = sepAt;
      return 1;
    }
    RemoveEntry(sibling.bytes, 0);
    SetLeftmost(sibling.bytes, lifted.child);
  } else {
    // The separator comes down to the front of the page, with the page's
    // leftmost child.
    down.child = PageLeftmost(page.bytes);
    PutEntry(page.bytes, 0, down);
    if (merge) {
      std::memcpy(EntryAt(sibling.bytes, usedS), EntryAt(page.bytes, 0), Used(page.bytes));
      SetUsed(sibling.bytes, usedS + Used(page.bytes));
      if (!NdxFreePage(d, &page)) return -1;
      *separator = sepAt;
      return 1;
    }
    SetUsed(sibling.bytes, static_cast<u32>(Last(sibling.bytes)));
    SetLeftmost(page.bytes, lifted.child);
  }
  lifted.child = sep.child;
  parent.Release();
  page.Release();
  sibling.Release();
  bool split = false;
  return ReplaceAt(d, up, sepAt, lifted, &split) ? 0 : -1;
}

// After a replacement split pages, the copy of `successor` that stays in a
// leaf is found again: the first one in key order.
bool FindLeafCopy(NdxDesc* d, const NdxEntry& successor) {
  if (!NdxSearch(d, successor, true)) {
    if (!StatusWord) AlertSet(kAlertNdxCannotDelete);
    return false;
  }
  for (;;) {
    {
      PageRef p;
      if (!LoadLevel(d, d->level, &p)) return false;
      const u8* e = EntryAt(p.bytes, static_cast<u32>(d->path[d->level].position));
      if (IsLeaf(p.bytes) && EntryRecord(e) == successor.record) return true;
    }
    NdxEntry next;
    const int r = NdxStep(d, &next);
    if (r != 1 || !SameKey(d, next, successor)) {
      if (!StatusWord) AlertSet(kAlertNdxCannotDelete);
      return false;
    }
  }
}

}  // namespace

bool NdxSearch(NdxDesc* d, const NdxEntry& entry, bool exact) {
  const bool duplicates = d->header.duplicates != 0;
  bool found = false;
  i32 rememberedLevel = -1, rememberedPos = -1;
  u32 offset = kRootOffset;
  for (u32 level = 0;; ++level) {
    PageRef p;
    if (!SetStep(d, level, offset, -1) || !NdxPageGet(d, offset, level, &p)) return false;
    i32 pos, lastLess;
    if (PageSearch(d, p.bytes, entry, &pos, &lastLess) == 0) {
      found = true;
      if (exact && !duplicates) {
        d->path[level].position = pos;
        d->level = level;
        return true;
      }
      if (duplicates) {
        // Go on to the left of the equal key.
        rememberedLevel = static_cast<i32>(level);
        rememberedPos = pos;
        pos = lastLess;
      }
    }
    d->path[level].position = pos;
    const u32 child = ChildAt(p.bytes, pos);
    if (child == kNoPage) {
      d->level = level;
      break;
    }
    offset = child;
  }
  if (exact && rememberedLevel >= 0) {
    // The deepest page that held the key holds its first copy in key order.
    d->level = static_cast<u32>(rememberedLevel);
    d->path[d->level].position = rememberedPos;
  }
  return found;
}

bool NdxFindExact(NdxDesc* d, NdxEntry* entry) {
  if (!NdxSearch(d, *entry, true)) return false;
  PageRef p;
  if (!LoadLevel(d, d->level, &p)) return false;
  CopyOut(p.bytes, static_cast<u32>(d->path[d->level].position), entry);
  return true;
}

int NdxStep(NdxDesc* d, NdxEntry* out) {
  u32 level = d->level;
  PageRef p;
  if (!LoadLevel(d, level, &p)) return 0;
  // Down the child that follows the position, to the first key under it.
  u32 child = ChildAt(p.bytes, d->path[level].position);
  while (child != kNoPage) {
    ++level;
    if (!SetStep(d, level, child, -1) || !NdxPageGet(d, child, level, &p)) return 0;
    child = PageLeftmost(p.bytes);
  }
  // One entry on; at the end of a page, one level up and one entry on.
  for (;;) {
    const i32 pos = d->path[level].position;
    const u32 used = Used(p.bytes);
    const u32 on = pos < 0 ? 0 : static_cast<u32>(pos) >= used ? used : After(p.bytes, pos);
    d->path[level].position = static_cast<i32>(on);
    if (on < used) break;
    if (level == 0) {
      d->level = 0;
      return -2;
    }
    --level;
    if (!LoadLevel(d, level, &p)) return 0;
  }
  d->level = level;
  CopyOut(p.bytes, static_cast<u32>(d->path[level].position), out);
  return 1;
}

int NdxStepBack(NdxDesc* d, NdxEntry* out) {
  u32 level = d->level;
  PageRef p;
  if (!LoadLevel(d, level, &p)) return 0;
  const i32 pos = d->path[level].position;
  // Before the first entry of the current page nothing of its subtree comes
  // earlier: the walk goes straight up. Otherwise one entry back, and down
  // to the last key of the subtree before the entry left.
  if (pos >= 0) {
    const u32 from = static_cast<u32>(pos) > Used(p.bytes) ? Used(p.bytes) : static_cast<u32>(pos);
    const i32 back = Before(p.bytes, from);
    d->path[level].position = back;
    u32 child = ChildAt(p.bytes, back);
    while (child != kNoPage) {
      ++level;
      if (!SetStep(d, level, child, -1) || !NdxPageGet(d, child, level, &p)) return 0;
      const i32 last = Last(p.bytes);
      d->path[level].position = last;
      child = ChildAt(p.bytes, last);
    }
  }
  while (d->path[level].position < 0) {
    if (level == 0) {
      d->level = 0;
      return -2;
    }
    --level;
  }
  if (!LoadLevel(d, level, &p)) return 0;
  d->level = level;
  CopyOut(p.bytes, static_cast<u32>(d->path[level].position), out);
  return 1;
}

int NdxFirst(NdxDesc* d, NdxEntry* out) {
  u32 offset = kRootOffset;
  for (u32 level = 0;; ++level) {
    PageRef p;
    if (!SetStep(d, level, offset, -1) || !NdxPageGet(d, offset, level, &p)) return 0;
    d->level = level;
    offset = PageLeftmost(p.bytes);
    if (offset == kNoPage) break;
  }
  return NdxStep(d, out);
}

int NdxLast(NdxDesc* d, NdxEntry* out) {
  u32 offset = kRootOffset;
  for (u32 level = 0;; ++level) {
    PageRef p;
    if (!SetStep(d, level, offset, -1) || !NdxPageGet(d, offset, level, &p)) return 0;
    d->level = level;
    if (IsLeaf(p.bytes)) {
      d->path[level].position = static_cast<i32>(Used(p.bytes));
      break;
    }
    const i32 last = Last(p.bytes);
    d->path[level].position = last;
    offset = ChildAt(p.bytes, last);
  }
  return NdxStepBack(d, out);
}

int NdxInsertKey(NdxDesc* d, NdxEntry* entry) {
  const bool found = NdxSearch(d, *entry, false);
  if (StatusWord) return 0;
  if (found && !d->header.duplicates) {
    AlertSet(kAlertNdxDuplicateKey);
    return 0;
  }
  return NdxInsert(d, entry) ? 1 : 0;
}

bool NdxInsert(NdxDesc* d, NdxEntry* entry) {
  entry->child = kNoPage;
  const u32 level = d->level;
  if (!Reserve(d, level, EntrySize(entry->keyLength))) return false;
  u32 q;
  {
    PageRef p;
    if (!LoadLevel(d, level, &p)) return false;
    q = After(p.bytes, d->path[level].position);
  }
  bool split = false;
  if (!InsertAt(d, level, q, *entry, &split)) return false;
  if (split) NdxSearch(d, *entry, false);
  return !StatusWord;
}

int NdxDelete(NdxDesc* d, const NdxEntry& target) {
  if (!NdxSearch(d, target, true)) return 0;
  NdxEntry found;
  {
    PageRef p;
    if (!LoadLevel(d, d->level, &p)) return 0;
    CopyOut(p.bytes, static_cast<u32>(d->path[d->level].position), &found);
  }
  // Among equal keys, the one of the record wanted; a unique index takes the
  // key it holds.
  if (d->header.duplicates) {
    while (found.record != target.record) {
      if (NdxStep(d, &found) != 1 || !SameKey(d, found, target)) return 0;
    }
  }
  u32 level = d->level;
  u32 pos = static_cast<u32>(d->path[level].position);
  if (found.child != kNoPage) {
    // An inner entry gives way to its successor, the first key of the
    // subtree to its right; the successor's own entry in its leaf is then
    // the one to remove.
    u32 leafLevel = level;
    NdxEntry successor;
    {
      PageRef p;
      u32 child = found.child;
      while (child != kNoPage) {
        ++leafLevel;
        if (!SetStep(d, leafLevel, child, -1) || !NdxPageGet(d, child, leafLevel, &p)) return 0;
        child = PageLeftmost(p.bytes);
      }
      if (Used(p.bytes) == 0) {
        AlertSet(kAlertNdxCannotRead);  // an inner entry's subtree always holds a key
        return 0;
      }
      CopyOut(p.bytes, 0, &successor);
      d->path[leafLevel].position = 0;
    }
    NdxEntry replacement = successor;
    replacement.child = found.child;
    bool split = false;
    if (!ReplaceAt(d, level, pos, replacement, &split)) return 0;
    if (split) {
      if (!FindLeafCopy(d, successor)) return 0;
    } else {
      d->level = leafLevel;
    }
    level = d->level;
    pos = static_cast<u32>(d->path[level].position);
  }
  for (;;) {
    PageRef p;
    if (!LoadLevel(d, level, &p)) return 0;
    RemoveEntry(p.bytes, pos);
    NdxMarkDirty(&p);
    if (level == 0) {
      if (Used(p.bytes) == 0 && !IsLeaf(p.bytes)) {
        p.Release();
        if (!Collapse(d)) return 0;
      }
      break;
    }
    if (Used(p.bytes) >= kPageUnderfull) break;
    p.Release();
    u32 separator = 0;
    const int merged = Rebalance(d, level, &separator);
    if (merged < 0) return 0;
    if (!merged) break;
    // The merge took the separator down: it leaves the parent, which may
    // now be underfull in turn.
    --level;
    pos = separator;
  }
  NdxSearch(d, target, false);
  return StatusWord ? 0 : 1;
}

}  // namespace qel
