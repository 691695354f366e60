// Paged buffers and the byte filters that pass bytes between them.
//
// Blocks live in a list sorted by index. A block is made resident when a
// read or write first touches it; with a read callback its bytes then come
// from the backing store. Under a resident-block limit a victim block is
// written back (when dirty) and reused: the first block, in ascending order,
// whose index is not above the block last transferred, or else the block
// with the highest index. A dirty block that cannot be written back is never
// dropped: the operation that needed the room fails instead.
#include "support/paged_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/trace.h"

namespace qel {

using u64 = std::uint64_t;

namespace {

u16 BlockListDtor(void* object) {
  BlockList* list = static_cast<BlockList*>(object);
  for (BufBlock* b = list->first; b;) {
    BufBlock* next = b->next;
    ObjDelete(b);
    b = next;
  }
  list->first = nullptr;
  list->count = 0;
  if (list->slots) ObjDelete(list->slots);
  list->slots = nullptr;
  list->room = 0;
  return 0;
}

constexpr ObjClass kBlockListClass = {nullptr, BlockListDtor, sizeof(BlockList)};

u16 PagedBufCtor(void* object, void* argument) {
  PagedBuf* buf = static_cast<PagedBuf*>(object);
  const BufParams* params = static_cast<const BufParams*>(argument);
  buf->blockSize = kBufDefaultBlockSize;
  buf->limit = kBufNoLimit;
  if (params) {
    if (params->blockSize) buf->blockSize = params->blockSize;
    if (params->limit) buf->limit = params->limit;
    buf->readBlock = params->readBlock;
    buf->writeBlock = params->writeBlock;
    buf->readHandle = params->readHandle;
    buf->writeHandle = params->writeHandle;
    buf->flags = params->flags;
  }
  buf->blocks = static_cast<BlockList*>(ObjNew(&kBlockListClass, nullptr));
  if (!buf->blocks) return XtrLastAlert(nullptr);
  return 0;
}

u16 PagedBufDtor(void* object) {
  PagedBuf* buf = static_cast<PagedBuf*>(object);
  if (!buf->blocks) return 0;
  u16 code = BufFlush(buf);
  if (code) return code;
  ObjDelete(buf->blocks);
  buf->blocks = nullptr;
  buf->cursor = nullptr;
  return 0;
}

constexpr ObjClass kPagedBufClass = {PagedBufCtor, PagedBufDtor, sizeof(PagedBuf)};

bool OnePosition(const PagedBuf* buf) { return (buf->flags & kBufOnePosition) != 0; }

u64 BlockStart(const PagedBuf* buf, u32 index) { return static_cast<u64>(index) * buf->blockSize; }

// Where block i stands or would stand in the list's table: the count of
// resident blocks below it.
u32 Position(const BlockList* list, u32 i) {
  u32 lo = 0, hi = list->count;
  while (lo < hi) {
    const u32 mid = lo + (hi - lo) / 2;
    if (list->slots[mid].index < i) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The resident block of index i, or nullptr. Sequential access finds its
// block at the cursor or right after it.
BufBlock* FindBlock(PagedBuf* buf, u32 i) {
  if (BufBlock* c = buf->cursor) {
    if (c->index == i) return c;
    if (c->next && c->next->index == i) return c->next;
  }
  const BlockList* list = buf->blocks;
  const u32 p = Position(list, i);
  return p < list->count && list->slots[p].index == i ? list->slots[p].block : nullptr;
}

// Room in the table for `more` blocks beyond those resident; false when
// memory runs out.
bool Reserve(BlockList* list, u32 more) {
  const u64 need = static_cast<u64>(list->count) + more;
  if (need <= list->room) return true;
  const u64 room = std::max<u64>({need, 2ull * list->room, 16});
  if (room * sizeof(BlockSlot) > 0xFFFFFFF0u) return false;
  void* grown = MemRealloc(list->slots, static_cast<u32>(room * sizeof(BlockSlot)));
  if (!grown) return false;
  list->slots = static_cast<BlockSlot*>(grown);
  list->room = static_cast<u32>(room);
  return true;
}

void Unlink(PagedBuf* buf, BufBlock* block) {
  BlockList* list = buf->blocks;
  const u32 p = Position(list, block->index);
  if (p == 0) list->first = block->next;
  else list->slots[p - 1].block->next = block->next;
  std::memmove(list->slots + p, list->slots + p + 1, (list->count - p - 1) * sizeof(BlockSlot));
  block->next = nullptr;
  --list->count;
  if (buf->cursor == block) buf->cursor = nullptr;
}

// Puts a block in under its index; the table has room (Reserve).
void Link(PagedBuf* buf, BufBlock* block) {
  BlockList* list = buf->blocks;
  const u32 p = Position(list, block->index);
  BufBlock* before = p ? list->slots[p - 1].block : nullptr;
  if (before) {
    block->next = before->next;
    before->next = block;
  } else {
    block->next = list->first;
    list->first = block;
  }
  std::memmove(list->slots + p + 1, list->slots + p, (list->count - p) * sizeof(BlockSlot));
  list->slots[p] = {block->index, block};
  block->list = list;
  ++list->count;
}

// How many of block i's bytes the store holds below the length: all of
// them while the length is not known.
u32 StoredInBlock(const PagedBuf* buf, u32 index) {
  const u64 start = BlockStart(buf, index);
  if (start >= buf->length) return 0;
  return static_cast<u32>(std::min<u64>(buf->blockSize, buf->length - start));
}

// A partial block that holds every byte the store had of it is whole (its
// bytes past its own are zeroed then).
void SettlePartial(const PagedBuf* buf, BufBlock* block) {
  if (block->partial && block->from == 0 && block->used >= StoredInBlock(buf, block->index)) {
    std::memset(block->bytes + block->used, 0, buf->blockSize - block->used);
    block->partial = 0;
  }
}

// Writes one block back; 0, or 3005 when the callback refused (the block
// stays dirty and its count of used bytes is kept). A partial block writes
// its own bytes alone, which need no read of the others.
u16 WriteBack(PagedBuf* buf, BufBlock* block) {
  if (!block->dirty || !buf->writeBlock) return 0;
  buf->lastTransferred = block->index;
  if (block->partial) {
    BufSpan piece = {block->bytes + block->from, block->used - block->from};
    u32 done = 0;
    if (piece.size &&
        buf->writeSpan(&piece, 1, BlockStart(buf, block->index) + block->from, &done, buf->writeHandle) != 0)
      return XtrRaise(nullptr, kBufBlockFailed);
  } else {
    u32 size = block->used;
    if (buf->writeBlock(block->bytes, &size, block->index, buf->writeHandle) != 0)
      return XtrRaise(nullptr, kBufBlockFailed);
  }
  block->dirty = 0;
  return 0;
}

// The victim of a full buffer, or nullptr when a new block must be taken
// instead (a dirty victim that nothing could write back).
BufBlock* ChooseVictim(PagedBuf* buf) {
  const BlockList* list = buf->blocks;
  BufBlock* victim = list->slots[list->slots[0].index > buf->lastTransferred ? list->count - 1 : 0].block;
  if (victim->dirty && !buf->writeBlock) return nullptr;
  return victim;
}

// Whether the bytes of the block at table place k run on into those of the
// next one in the store: both dirty, neighbours, the first holding up to
// its end and the second from its start.
bool Joins(const PagedBuf* buf, const BlockSlot* slots, u32 k) {
  if (slots[k + 1].index != slots[k].index + 1) return false;
  const BufBlock* b = slots[k].block;
  const BufBlock* next = slots[k + 1].block;
  return b->dirty && next->dirty && b->used == buf->blockSize && next->from == 0;
}

// Writes a dirty block back together with the dirty blocks whose bytes
// join it in the store after it (and, with `before`, before it): one
// transfer through the write-span callback, whatever the count. Each block
// whose bytes all reached the store is clean, even when the transfer fails
// further on; 0, or 3005 when any part was refused.
u16 WriteBackRun(PagedBuf* buf, BufBlock* block, bool before) {
  if (!block->dirty || !buf->writeBlock) return 0;
  if (!buf->writeSpan) return WriteBack(buf, block);
  const BlockList* list = buf->blocks;
  u32 lo = Position(list, block->index), hi = lo + 1;
  while (before && lo > 0 && hi - lo < kBufSpanMax && Joins(buf, list->slots, lo - 1)) --lo;
  while (hi < list->count && hi - lo < kBufSpanMax && Joins(buf, list->slots, hi - 1)) ++hi;
  if (hi - lo == 1) return WriteBack(buf, block);
  BufSpan pieces[kBufSpanMax];
  for (u32 k = lo; k < hi; ++k) {
    BufBlock* b = list->slots[k].block;
    pieces[k - lo] = {b->bytes + b->from, b->used - b->from};
  }
  const BufBlock* first = list->slots[lo].block;
  buf->lastTransferred = list->slots[hi - 1].index;
  u32 done = 0;
  const u16 result = buf->writeSpan(pieces, hi - lo, BlockStart(buf, first->index) + first->from, &done, buf->writeHandle);
  u64 end = 0;
  for (u32 k = lo; k < hi; ++k) {
    end += pieces[k - lo].size;
    if (end <= done) list->slots[k].block->dirty = 0;
  }
  return result != 0 ? XtrRaise(nullptr, kBufBlockFailed) : 0;
}

// A block out of the list, ready for another index: the victim of a full
// buffer (written back first when dirty) or a new one. `taken` blocks are
// already out of the list for the same purpose and count against the
// limit. With `cleanOnly`, a victim that would need a write-back is not
// taken: nullptr with *code 0. A reused block's bytes are zeroed when `zero`
// (a block about to be read needs none). nullptr on failure with *code set.
BufBlock* TakeBlock(PagedBuf* buf, u32 taken, bool cleanOnly, bool zero, u16* code) {
  *code = 0;
  BufBlock* block = nullptr;
  if (buf->blocks->count + taken >= buf->limit) {
    block = buf->blocks->count ? ChooseVictim(buf) : nullptr;
    if (cleanOnly && (!block || block->dirty)) return nullptr;
    if (block && (*code = WriteBackRun(buf, block, true)) != 0) return nullptr;
  }
  if (block) {
    Unlink(buf, block);
    if (zero) std::memset(block->bytes, 0, buf->blockSize);
  } else {
    if (!Reserve(buf->blocks, taken + 1)) {
      *code = kNoMemory;
      return nullptr;
    }
    block = static_cast<BufBlock*>(MemAlloc(static_cast<u32>(sizeof(BufBlock)) + buf->blockSize));
    if (!block) {
      *code = kNoMemory;
      return nullptr;
    }
    block->bytes = reinterpret_cast<u8*>(block + 1);
  }
  block->used = 0;
  block->dirty = 0;
  block->partial = 0;
  block->from = 0;
  return block;
}

// Puts blocks that are out of the list in under their indexes, which follow
// one another from run[0]'s on; the first becomes the cursor.
void LinkRun(PagedBuf* buf, BufBlock* const* run, u32 count) {
  for (u32 k = 0; k < count; ++k) Link(buf, run[k]);
  buf->cursor = run[0];
}

// The most blocks one read from the store takes (64 KiB of 4 KiB blocks),
// and never more than half of what may be resident.
constexpr u32 kReadAheadMax = 16;
u32 ReadAheadCap(const PagedBuf* buf) {
  if (buf->limit == kBufNoLimit) return kReadAheadMax;
  return std::clamp<u32>(buf->limit / 2, 1, kReadAheadMax);
}

// Makes block i, which is not resident, resident: read from the store when
// the store holds bytes of it, else a new block of zeros. A buffer with a
// read-span callback that is read front to back reads the blocks after it
// in the same transfer, twice as many at each step up to ReadAheadCap,
// never past the length or over a resident block (the reading goes on
// after it), and only into blocks that need no write-back. nullptr on failure with *code set: the read
// callback's own code, 3005 for a failed write-back, 17 for memory.
BufBlock* Load(PagedBuf* buf, u32 i, u16* code) {
  const u64 start = BlockStart(buf, i);
  const bool fromStore = buf->readBlock && start < buf->length;
  BufBlock* run[kReadAheadMax];
  if (!(run[0] = TakeBlock(buf, 0, false, !fromStore, code))) return nullptr;
  run[0]->index = i;
  u32 count = 1;
  if (fromStore && buf->readSpan && buf->length != kBufUnknownLength) {
    buf->readAhead = i == buf->nextRead ? std::min(2 * std::max(buf->readAhead, 1u), ReadAheadCap(buf)) : 1;
    u64 want = std::min<u64>(buf->readAhead, (buf->length - 1) / buf->blockSize - i + 1);
    const BlockList* list = buf->blocks;
    const u32 p = Position(list, i);
    if (p < list->count) want = std::min<u64>(want, list->slots[p].index - i);
    u16 ignored = 0;
    while (count < want && (run[count] = TakeBlock(buf, count, true, false, &ignored)) != nullptr) {
      run[count]->index = i + count;
      ++count;
    }
  }
  if (!fromStore) {
    LinkRun(buf, run, 1);
    return run[0];
  }
  BufSpan pieces[kReadAheadMax];
  for (u32 k = 0; k < count; ++k)
    pieces[k] = {run[k]->bytes, StoredInBlock(buf, i + k)};
  u32 got = pieces[0].size;
  buf->lastTransferred = i + count - 1;
  const u16 result = count == 1 ? buf->readBlock(run[0]->bytes, &got, i, buf->readHandle)
                                : buf->readSpan(pieces, count, start, &got, buf->readHandle);
  if (result != 0) {
    // Blocks that could not be read hold nothing: forget them.
    for (u32 k = 0; k < count; ++k) ObjDelete(run[k]);
    *code = result;
    return nullptr;
  }
  // Reading on from here passes over the resident blocks that follow.
  buf->nextRead = i + count;
  const BlockList* list = buf->blocks;
  for (u32 p = Position(list, buf->nextRead); p < list->count && list->slots[p].index == buf->nextRead; ++p)
    ++buf->nextRead;
  if (count == 1) pieces[0].size = buf->blockSize;  // the callback's own count stands
  u64 offset = 0;
  for (u32 k = 0; k < count; ++k) {
    BufBlock* b = run[k];
    b->used = got > offset ? static_cast<u32>(std::min<u64>(pieces[k].size, got - offset)) : 0;
    std::memset(b->bytes + b->used, 0, buf->blockSize - b->used);
    offset += pieces[k].size;
  }
  LinkRun(buf, run, count);
  return run[0];
}

// Reads what the store holds of a partial block around the block's own
// bytes; the block is whole afterwards. 0, or the read callback's code or
// 17 with the block left as it was.
u16 Complete(PagedBuf* buf, BufBlock* block) {
  MemPtr<u8> stored(static_cast<u8*>(MemAlloc(buf->blockSize)));
  if (!stored) return kNoMemory;
  u32 size = StoredInBlock(buf, block->index);
  if (size) {
    buf->lastTransferred = block->index;
    if (u16 result = buf->readBlock(stored.get(), &size, block->index, buf->readHandle)) return result;
    size = std::min(size, buf->blockSize);
  }
  // Around the block's own bytes: the store's, and zeros past them.
  std::memcpy(block->bytes, stored.get(), std::min(size, block->from));
  if (size < block->from) std::memset(block->bytes + size, 0, block->from - size);
  if (size > block->used) {
    std::memcpy(block->bytes + block->used, stored.get() + block->used, size - block->used);
    block->used = size;
  }
  std::memset(block->bytes + block->used, 0, buf->blockSize - block->used);
  block->from = 0;
  block->partial = 0;
  return 0;
}

// Makes block i resident for reading (every read goes through this): a
// partial block is completed first. nullptr on failure with *code set.
BufBlock* GetBlock(PagedBuf* buf, u32 i, u16* code) {
  BufBlock* block = FindBlock(buf, i);
  if (!block) return Load(buf, i, code);
  if (block->partial && (*code = Complete(buf, block)) != 0) return nullptr;
  buf->cursor = block;
  return block;
}

// Makes block i resident for a write of `count` bytes at `offset` in it.
// With a write-span callback a block that is not resident is not read for
// a write: it becomes partial. A write apart from a partial block's own
// bytes completes the block from the store when the store can be read (a
// whole block takes every later write); else it writes those bytes back
// and starts the block over. nullptr on failure with *code set.
BufBlock* GetBlockForWrite(PagedBuf* buf, u32 i, u32 offset, u32 count, u16* code) {
  BufBlock* block = FindBlock(buf, i);
  if (block) {
    if (block->partial && (offset > block->used || offset + count < block->from)) {
      if (buf->readSpan) {
        if ((*code = Complete(buf, block)) != 0) return nullptr;
      } else {
        if ((*code = WriteBack(buf, block)) != 0) return nullptr;
        block->from = block->used = offset;
      }
    }
    buf->cursor = block;
    return block;
  }
  if (!buf->writeSpan || !buf->readBlock || BlockStart(buf, i) >= buf->length) return Load(buf, i, code);
  if (!(block = TakeBlock(buf, 0, false, false, code))) return nullptr;
  block->index = i;
  block->partial = 1;
  block->from = block->used = offset;
  LinkRun(buf, &block, 1);
  return block;
}

void AdvanceRead(PagedBuf* buf, u32 count) {
  buf->readPos += count;
  if (OnePosition(buf)) buf->writePos = buf->readPos;
}

// How many bytes of the block holding `pos` can be read from there: up to
// the block's end or the length; with an unknown length, only the bytes the
// block holds (a short block is the end of the backing store).
u32 ReadableInBlock(const PagedBuf* buf, const BufBlock* block, u32 pos) {
  u64 start = BlockStart(buf, block->index);
  u32 offset = static_cast<u32>(pos - start);
  if (buf->length == kBufUnknownLength) return block->used > offset ? block->used - offset : 0;
  u64 end = std::min<u64>(start + buf->blockSize, buf->length);
  return end > pos ? static_cast<u32>(end - pos) : 0;
}

u32 Remaining(const PagedBuf* buf, u32 pos, u32 n) {
  return buf->length > pos ? std::min(n, buf->length - pos) : 0;
}

}  // namespace

const ObjClass* const PagedBufClass = &kPagedBufClass;

u16 BufWrite(PagedBuf* buf, const void* bytes, u32 n) {
  if (n == 0) return 0;
  // Positions are u32 and kBufUnknownLength is reserved: refuse rather than wrap.
  if (static_cast<u64>(buf->writePos) + n >= kBufUnknownLength) return XtrRaise(nullptr, kBufTooLarge);
  const u8* from = static_cast<const u8*>(bytes);
  while (n) {
    u32 index = buf->writePos / buf->blockSize;
    u32 offset = buf->writePos % buf->blockSize;
    u32 count = std::min(n, buf->blockSize - offset);
    u16 code = 0;
    BufBlock* block = GetBlockForWrite(buf, index, offset, count, &code);
    if (!block) return XtrRaise(nullptr, kBufBlockFailed);
    std::memcpy(block->bytes + offset, from, count);
    block->from = std::min(block->from, offset);
    block->used = std::max(block->used, offset + count);
    block->dirty = 1;
    from += count;
    n -= count;
    buf->writePos += count;
    if (OnePosition(buf)) buf->readPos = buf->writePos;
    if (buf->length != kBufUnknownLength && buf->writePos > buf->length) buf->length = buf->writePos;
    SettlePartial(buf, block);
  }
  return 0;
}

u32 BufRead(PagedBuf* buf, void* dest, u32 n, u16* code) {
  if (code) *code = 0;
  if (!OnePosition(buf)) BufFlush(buf);
  u8* to = static_cast<u8*>(dest);
  u32 remaining = Remaining(buf, buf->readPos, n);
  u32 delivered = 0;
  while (remaining) {
    u16 result = 0;
    BufBlock* block = GetBlock(buf, buf->readPos / buf->blockSize, &result);
    if (!block) {
      XtrRaise(nullptr, result);
      if (code) *code = result;
      break;
    }
    u32 count = std::min(remaining, ReadableInBlock(buf, block, buf->readPos));
    if (count == 0) break;  // the backing store of an unknown length ends here
    std::memcpy(to + delivered, block->bytes + (buf->readPos - BlockStart(buf, block->index)), count);
    delivered += count;
    remaining -= count;
    AdvanceRead(buf, count);
  }
  return delivered;
}

u16 BufAppendBuf(PagedBuf* dest, PagedBuf* source, u32 n) {
  u32 remaining = Remaining(source, source->readPos, n);
  while (remaining) {
    u16 result = 0;
    BufBlock* block = GetBlock(source, source->readPos / source->blockSize, &result);
    if (!block) return XtrRaise(nullptr, result);
    u32 count = std::min(remaining, ReadableInBlock(source, block, source->readPos));
    if (count == 0) break;
    u16 code = BufWrite(dest, block->bytes + (source->readPos - BlockStart(source, block->index)), count);
    if (code) return code;
    remaining -= count;
    AdvanceRead(source, count);
  }
  return 0;
}

u16 BufVPrintf(PagedBuf* buf, const char* format, va_list args) {
  char* work = static_cast<char*>(MemAlloc(kBufPrintfBlock));
  if (!work) return XtrLastAlert(nullptr);
  std::vsnprintf(work, kBufPrintfBlock, format, args);
  u16 code = BufWrite(buf, work, static_cast<u32>(std::strlen(work)));
  ObjDelete(work);
  return code;
}

u16 BufPrintf(PagedBuf* buf, const char* format, ...) {
  va_list args;
  va_start(args, format);
  u16 code = BufVPrintf(buf, format, args);
  va_end(args);
  return code;
}

u16 BufSeek(PagedBuf* buf, u32 position, u32 which) {
  if (position == kBufUnknownLength) position = buf->length;
  if (buf->length != kBufUnknownLength && position > buf->length) buf->length = position;
  if (OnePosition(buf)) which = kBufReadPos | kBufWritePos;
  if (which & kBufReadPos) buf->readPos = position;
  if (which & kBufWritePos) buf->writePos = position;
  return 0;
}

u32 BufTell(PagedBuf* buf, u32 which) {
  if (which == 1) return buf->readPos;
  if (which == 2 || which == 3) return buf->writePos;
  XtrRaise(nullptr, kBufBadWhich);
  return 0;
}

u32 BufLength(const PagedBuf* buf) { return buf->length; }

u16 BufSetLength(PagedBuf* buf, u32 length) {
  buf->length = length;
  if (buf->readPos > length) buf->readPos = length;
  if (buf->writePos > length) buf->writePos = length;
  if (OnePosition(buf)) buf->writePos = buf->readPos;
  if (length == kBufUnknownLength) return 0;
  u32 endIndex = length / buf->blockSize;
  u32 keep = length % buf->blockSize;
  for (BufBlock* b = buf->blocks->first; b; b = b->next) {
    if (b->index < endIndex) continue;
    u32 limit = b->index == endIndex ? keep : 0;
    if (b->used > limit) {
      // A partial block's bytes outside its own mean nothing.
      const u32 cut = std::max(limit, b->from);
      std::memset(b->bytes + cut, 0, b->used - cut);
      b->from = std::min(b->from, limit);
      b->used = limit;
      b->dirty = 1;
    }
    SettlePartial(buf, b);
  }
  return 0;
}

u16 BufFlush(PagedBuf* buf) {
  if (!buf->writeBlock) return 0;
  for (BufBlock* b = buf->blocks->first; b; b = b->next) {
    u16 code = WriteBackRun(buf, b, false);
    if (code) return code;
  }
  return 0;
}

u16 BufReset(PagedBuf* buf) {
  u16 code = BufFlush(buf);
  if (code) return code;
  BlockListDtor(buf->blocks);
  buf->cursor = nullptr;
  buf->length = 0;
  buf->readPos = 0;
  buf->writePos = 0;
  buf->lastTransferred = 0;
  buf->nextRead = 0;
  buf->readAhead = 0;
  return 0;
}

PagedBuf* BufFromMem(const void* bytes, u32 n) {
  PagedBuf* buf = BufNew();
  if (!buf) return nullptr;
  if (BufWrite(buf, bytes, n) != 0) {
    ObjDelete(buf);
    return nullptr;
  }
  return buf;
}

char* BufTakeString(PagedBuf* buf, u32 n) {
  if (!OnePosition(buf)) BufFlush(buf);
  u32 count = Remaining(buf, buf->readPos, n);
  char* text = static_cast<char*>(MemAlloc(count));
  if (!text) return nullptr;
  u16 code = 0;
  u32 got = BufRead(buf, text, count, &code);
  if (code) {
    ObjDelete(text);
    XtrRaise(nullptr, code);
    return nullptr;
  }
  if (got < count) {
    // An unknown length ended early: the block says how much there was.
    char* shorter = static_cast<char*>(MemRealloc(text, got));
    if (!shorter) {
      ObjDelete(text);
      return nullptr;
    }
    text = shorter;
  }
  return text;
}

u32 BufDirtyEnd(const PagedBuf* buf) {
  u64 end = 0;
  for (const BufBlock* b = buf->blocks->first; b; b = b->next)
    if (b->dirty && b->used) end = std::max<u64>(end, BlockStart(buf, b->index) + b->used);
  return static_cast<u32>(end);
}

u32 BufWrittenLength(const PagedBuf* buf) {
  u64 written = buf->length;
  for (const BufBlock* b = buf->blocks->first; b; b = b->next)
    if (b->dirty) {
      written = std::min<u64>(written, BlockStart(buf, b->index));
      break;  // the list is in ascending order
    }
  return static_cast<u32>(written);
}

namespace {

// BufWriteThrough with a write-span callback: the piece goes to the store
// in one transfer, whatever blocks it covers, and needs no read; then the
// resident blocks take the bytes of it that the store now holds (a partial
// block only those within its own bytes).
u16 WriteThroughSpan(PagedBuf* buf, u32 position, const u8* bytes, u32 n) {
  BufSpan piece = {const_cast<u8*>(bytes), n};
  u32 done = 0;
  buf->lastTransferred = static_cast<u32>((static_cast<u64>(position) + n - 1) / buf->blockSize);
  const u16 result = buf->writeSpan(&piece, 1, position, &done, buf->writeHandle);
  done = std::min(done, n);
  for (u64 at = position, end = at + done; at < end;) {
    const u32 index = static_cast<u32>(at / buf->blockSize);
    const u32 lo = static_cast<u32>(at % buf->blockSize);
    const u32 hi = static_cast<u32>(std::min<u64>(end - at + lo, buf->blockSize));
    if (BufBlock* block = FindBlock(buf, index)) {
      const u32 a = block->partial ? std::max(lo, block->from) : lo;
      const u32 b = block->partial ? std::min(hi, block->used) : hi;
      if (a < b) std::memcpy(block->bytes + a, bytes + (BlockStart(buf, index) + a - position), b - a);
      if (!block->partial) block->used = std::max(block->used, hi);
    }
    at += hi - lo;
  }
  if (buf->length != kBufUnknownLength && static_cast<u64>(position) + done > buf->length) buf->length = position + done;
  return result != 0 ? XtrRaise(nullptr, kBufBlockFailed) : 0;
}

}  // namespace

u16 BufWriteThrough(PagedBuf* buf, u32 position, const void* bytes, u32 n) {
  if (n == 0) return 0;
  if (static_cast<u64>(position) + n >= kBufUnknownLength) return XtrRaise(nullptr, kBufTooLarge);
  if (!buf->writeBlock) return XtrRaise(nullptr, kBufBlockFailed);
  const u8* from = static_cast<const u8*>(bytes);
  u64 at = position;
  const u64 end = at + n;
  if (buf->writeSpan) return WriteThroughSpan(buf, position, from, n);
  while (at < end) {
    const u32 index = static_cast<u32>(at / buf->blockSize);
    const u32 offset = static_cast<u32>(at % buf->blockSize);
    const u32 count = static_cast<u32>(std::min<u64>(end - at, buf->blockSize - offset));
    // A resident block is patched, and so is a new one past the length
    // (nothing to read for it) when a block can be had for it; any other
    // piece goes to the store alone, never read back first for nothing.
    BufBlock* block = FindBlock(buf, index);
    u16 code = 0;
    if (!block && BlockStart(buf, index) >= buf->length) block = GetBlock(buf, index, &code);
    MemPtr<u8> scratch;
    u8* image;
    if (block) {
      image = block->bytes;
      block->used = std::max(block->used, offset + count);
    } else {
      scratch.reset(static_cast<u8*>(MemAlloc(buf->blockSize)));
      if (!scratch) return XtrLastAlert(nullptr);
      image = scratch.get();
      if (offset > 0) {
        u32 size = offset;
        buf->lastTransferred = index;
        if (!buf->readBlock || buf->readBlock(image, &size, index, buf->readHandle) != 0 || size < offset)
          return XtrRaise(nullptr, kBufBlockFailed);
      }
    }
    std::memcpy(image + offset, from, count);
    u32 size = offset + count;
    buf->lastTransferred = index;
    if (buf->writeBlock(image, &size, index, buf->writeHandle) != 0) return XtrRaise(nullptr, kBufBlockFailed);
    if (buf->length != kBufUnknownLength && at + count > buf->length) buf->length = static_cast<u32>(at + count);
    from += count;
    at += count;
  }
  return 0;
}

// Filters.

u16 UniConv(const u8* bytes, u32 n, PagedBuf* out, uintptr_t table) {
  if (!table) return BufWrite(out, bytes, n);
  const u8* map = reinterpret_cast<const u8*>(table);
  u8 chunk[512];
  while (n) {
    u32 count = std::min<u32>(n, sizeof chunk);
    for (u32 k = 0; k < count; ++k) chunk[k] = map[bytes[k]];
    u16 code = BufWrite(out, chunk, count);
    if (code) return code;
    bytes += count;
    n -= count;
  }
  return 0;
}

const UfFilter UniversalConversion = {"Universal conversion", UniConv, 0};

namespace {

bool ChainEmpty(FilterChainList chain) { return !chain || !chain[0]; }

// Reads what the buffer holds from its read position into a new block.
u8* TakeAll(PagedBuf* source, u32 n, u32* count, u16* code) {
  u32 want = Remaining(source, source->readPos, n);
  u8* work = static_cast<u8*>(MemAlloc(want));
  if (!work) {
    *code = kNoMemory;
    return nullptr;
  }
  *count = BufRead(source, work, want, code);
  if (*code) {
    ObjDelete(work);
    return nullptr;
  }
  return work;
}

}  // namespace

u16 FilterChain(PagedBuf* source, u32 n, PagedBuf* out, FilterChainList chain) {
  if (ChainEmpty(chain)) return BufAppendBuf(out, source, n);
  MemPtr<PagedBuf> scratch(BufNew());
  if (!scratch) return XtrLastAlert(nullptr);
  PagedBuf* from = source;
  for (size_t k = 0; chain[k]; ++k) {
    const UfFilter* filter = chain[k];
    if (!filter->function) return XtrRaise(nullptr, kBufNoFilterFunction);
    u32 count = 0;
    u16 code = 0;
    MemPtr<u8> work(TakeAll(from, from == source ? n : kBufUnknownLength, &count, &code));
    if (!work) return XtrRaise(nullptr, code);
    if ((code = BufReset(scratch.get())) != 0) return code;
    PagedBuf* to = chain[k + 1] ? scratch.get() : out;
    if ((code = filter->function(work.get(), count, to, filter->argument)) != 0) return code;
    from = scratch.get();
  }
  return 0;
}

u16 FilterWrite(const void* bytes, u32 n, PagedBuf* out, FilterChainList chain) {
  if (ChainEmpty(chain)) return BufWrite(out, bytes, n);
  if (!chain[1]) {
    if (!chain[0]->function) return XtrRaise(nullptr, kBufNoFilterFunction);
    return chain[0]->function(static_cast<const u8*>(bytes), n, out, chain[0]->argument);
  }
  MemPtr<PagedBuf> temp(BufFromMem(bytes, n));
  if (!temp) return XtrLastAlert(nullptr);
  return FilterChain(temp.get(), n, out, chain);
}

u16 FilterRead(PagedBuf* source, u32 n, void* dest, u32* count, FilterChainList chain) {
  *count = 0;
  u16 code = 0;
  if (ChainEmpty(chain)) {
    *count = BufRead(source, dest, n, &code);
    return code;
  }
  MemPtr<PagedBuf> temp(BufNew());
  if (!temp) return XtrLastAlert(nullptr);
  if ((code = FilterChain(source, n, temp.get(), chain)) != 0) return code;
  *count = BufRead(temp.get(), dest, n, &code);
  return code;
}

u16 FilterMem(const void* source, void* dest, u32* n, FilterChainList chain) {
  if (ChainEmpty(chain)) {
    if (*n) std::memmove(dest, source, *n);
    return 0;
  }
  MemPtr<PagedBuf> temp(BufNew());
  if (!temp) return XtrLastAlert(nullptr);
  u16 code = FilterWrite(source, *n, temp.get(), chain);
  if (code) return code;
  *n = BufRead(temp.get(), dest, *n, &code);
  return code;
}

}  // namespace qel
