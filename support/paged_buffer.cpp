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

// The resident block of index i, or nullptr; *before gets the last block
// below i (nullptr when i would come first).
BufBlock* FindBlock(PagedBuf* buf, u32 i, BufBlock** before) {
  BufBlock* p = buf->cursor && buf->cursor->index <= i ? buf->cursor : buf->blocks->first;
  *before = nullptr;
  if (!p || p->index > i) return nullptr;
  while (p->next && p->next->index <= i) p = p->next;
  if (p->index == i) return p;
  *before = p;
  return nullptr;
}

void Unlink(PagedBuf* buf, BufBlock* block) {
  BlockList* list = buf->blocks;
  if (list->first == block) {
    list->first = block->next;
  } else {
    BufBlock* p = list->first;
    while (p->next != block) p = p->next;
    p->next = block->next;
  }
  block->next = nullptr;
  --list->count;
  if (buf->cursor == block) buf->cursor = nullptr;
}

void Link(PagedBuf* buf, BufBlock* block, BufBlock* before) {
  BlockList* list = buf->blocks;
  if (before) {
    block->next = before->next;
    before->next = block;
  } else {
    block->next = list->first;
    list->first = block;
  }
  block->list = list;
  ++list->count;
}

// Writes one block back; 0, or 3005 when the callback refused (the block
// stays dirty and its count of used bytes is kept).
u16 WriteBack(PagedBuf* buf, BufBlock* block) {
  if (!block->dirty || !buf->writeBlock) return 0;
  buf->lastTransferred = block->index;
  u32 size = block->used;
  if (buf->writeBlock(block->bytes, &size, block->index, buf->writeHandle) != 0)
    return XtrRaise(nullptr, kBufBlockFailed);
  block->dirty = 0;
  return 0;
}

// The victim of a full buffer, or nullptr when a new block must be taken
// instead (a dirty victim that nothing could write back).
BufBlock* ChooseVictim(PagedBuf* buf) {
  BufBlock* first = buf->blocks->first;
  BufBlock* victim = first;
  if (first->index > buf->lastTransferred)
    while (victim->next) victim = victim->next;
  if (victim->dirty && !buf->writeBlock) return nullptr;
  return victim;
}

// Makes block i resident. nullptr on failure with *code set: the read
// callback's own code, 3005 for a failed write-back, 17 for memory.
BufBlock* GetBlock(PagedBuf* buf, u32 i, u16* code) {
  BufBlock* before;
  BufBlock* block = FindBlock(buf, i, &before);
  if (block) {
    buf->cursor = block;
    return block;
  }
  if (buf->blocks->count >= buf->limit) block = ChooseVictim(buf);
  const u64 start = BlockStart(buf, i);
  const bool fromStore = buf->readBlock && start < buf->length;
  if (block) {
    if ((*code = WriteBack(buf, block)) != 0) return nullptr;
    Unlink(buf, block);
    block->used = 0;
    // A block read from the store is zeroed past what the read gave.
    if (!fromStore) std::memset(block->bytes, 0, buf->blockSize);
  } else {
    block = static_cast<BufBlock*>(MemAlloc(static_cast<u32>(sizeof(BufBlock)) + buf->blockSize));
    if (!block) {
      *code = kNoMemory;
      return nullptr;
    }
    block->bytes = reinterpret_cast<u8*>(block + 1);
  }
  block->index = i;
  block->dirty = 0;
  FindBlock(buf, i, &before);  // the victim may have been the one before
  Link(buf, block, before);
  if (fromStore) {
    u64 expected = std::min<u64>(buf->blockSize, buf->length - start);
    u32 size = static_cast<u32>(expected);
    buf->lastTransferred = i;
    u16 result = buf->readBlock(block->bytes, &size, i, buf->readHandle);
    if (result != 0) {
      // A block that could not be read holds nothing: forget it.
      Unlink(buf, block);
      ObjDelete(block);
      *code = result;
      return nullptr;
    }
    block->used = std::min(size, buf->blockSize);
    std::memset(block->bytes + block->used, 0, buf->blockSize - block->used);
  }
  buf->cursor = block;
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
    u16 code = 0;
    BufBlock* block = GetBlock(buf, index, &code);
    if (!block) return XtrRaise(nullptr, kBufBlockFailed);
    u32 count = std::min(n, buf->blockSize - offset);
    std::memcpy(block->bytes + offset, from, count);
    block->used = std::max(block->used, offset + count);
    block->dirty = 1;
    from += count;
    n -= count;
    buf->writePos += count;
    if (OnePosition(buf)) buf->readPos = buf->writePos;
    if (buf->length != kBufUnknownLength && buf->writePos > buf->length) buf->length = buf->writePos;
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
      std::memset(b->bytes + limit, 0, b->used - limit);
      b->used = limit;
      b->dirty = 1;
    }
  }
  return 0;
}

u16 BufFlush(PagedBuf* buf) {
  if (!buf->writeBlock) return 0;
  for (BufBlock* b = buf->blocks->first; b; b = b->next) {
    u16 code = WriteBack(buf, b);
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

u16 BufWriteThrough(PagedBuf* buf, u32 position, const void* bytes, u32 n) {
  if (n == 0) return 0;
  if (static_cast<u64>(position) + n >= kBufUnknownLength) return XtrRaise(nullptr, kBufTooLarge);
  if (!buf->writeBlock) return XtrRaise(nullptr, kBufBlockFailed);
  const u8* from = static_cast<const u8*>(bytes);
  u64 at = position;
  const u64 end = at + n;
  while (at < end) {
    const u32 index = static_cast<u32>(at / buf->blockSize);
    const u32 offset = static_cast<u32>(at % buf->blockSize);
    const u32 count = static_cast<u32>(std::min<u64>(end - at, buf->blockSize - offset));
    // A resident block is patched, and so is a new one past the length
    // (nothing to read for it) when a block can be had for it; any other
    // piece goes to the store alone, never read back first for nothing.
    BufBlock* before;
    BufBlock* block = FindBlock(buf, index, &before);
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
