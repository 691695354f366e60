// Buffered streams: a file opened through a driver, cached in a PagedBuf.
//
// The stream's buffer runs in one-position mode with the driver's block
// operations as its callbacks. A stream opened for writing only starts empty
// with its size known; one opened for reading and writing starts with the
// length unknown, so that any block may be read until the size is
// established (at the first size, seek or byte read).
#include "support/stream.h"

#include <algorithm>
#include <cstring>

#include "support/trace.h"

namespace qel {

namespace {

constexpr u32 kFallbackBlockSize = 4096;
constexpr u32 kFallbackLimit = 64;

uintptr_t CallbackHandle(const UfStream* s) {
  return (s->create.flags & kDrvWantsStream) ? reinterpret_cast<uintptr_t>(s) : s->driverHandle;
}

size_t ChainCount(UfFilter* const* chain) {
  size_t n = 0;
  while (n < kStrmChainSlots && chain[n]) ++n;
  return n;
}

bool ChainEmpty(UfFilter* const* chain) { return chain[0] == nullptr; }

void RemoveLast(UfFilter** chain) {
  size_t n = ChainCount(chain);
  if (n == 0) return;
  ObjDelete(chain[n - 1]);
  chain[n - 1] = nullptr;
}

u16 StreamCtor(void* object, void* argument) {
  UfStream* s = static_cast<UfStream*>(object);
  const UfStreamCreate* given = static_cast<const UfStreamCreate*>(argument);
  s->create = *given;
  s->create.failCode = 0;
  if (!s->create.driver) s->create.driver = UfDefaultDriver;
  const UfDriver* driver = s->create.driver;
  s->name = StrDup(given->name ? given->name : "");
  if (!s->name) return XtrLastAlert(nullptr);
  s->create.name = s->name;
  s->create.flags |= driver->flags;
  if (!s->create.blockSize) s->create.blockSize = driver->blockSize ? driver->blockSize : kFallbackBlockSize;
  if (!s->create.limit) s->create.limit = driver->limit ? driver->limit : kFallbackLimit;
  // A file opened for writing only is created empty (or emptied): its size
  // is known from the start.
  if (s->create.access == kStrmWrite) s->state |= kStrmSizeKnown;
  s->driverHandle = driver->open(&s->create);
  if (!s->driverHandle) {
    u16 code = s->create.failCode;
    if (!code) code = s->create.access == kStrmRead ? kStrmCannotRead : kStrmCannotWrite;
    return XtrRaise(nullptr, code);
  }
  const uintptr_t handle = CallbackHandle(s);
  BufParams params = {s->create.blockSize, s->create.limit, driver->readBlock, driver->writeBlock,
                      handle, handle, kBufOnePosition};
  s->buf = BufNew(&params);
  if (!s->buf) return XtrLastAlert(nullptr);
  // The read span also tells the buffer that the file can be read.
  if (driver->readSpan && (s->create.access & kStrmRead)) s->buf->readSpan = driver->readSpan;
  s->buf->writeSpan = driver->writeSpan;
  if (s->create.access == (kStrmRead | kStrmWrite)) s->buf->length = kBufUnknownLength;
  return 0;
}

// Closing: the buffer writes back its dirty blocks, then the driver closes
// the file. Both always run, and everything the stream owns is released
// even after a failure, which is returned (the first one).
u16 StreamDtor(void* object) {
  UfStream* s = static_cast<UfStream*>(object);
  u16 first = 0;
  if (s->buf) {
    u16 code = ObjDelete(s->buf);
    if (code) {
      // The file is about to be closed: what could not be written back is lost.
      first = code;
      s->buf->writeBlock = nullptr;
      ObjDelete(s->buf);
    }
    s->buf = nullptr;
  }
  if (s->driverHandle) {
    u16 code = s->create.driver->close(s->driverHandle);
    if (code && !first) first = code;
    s->driverHandle = 0;
  }
  while (!ChainEmpty(s->inChain)) RemoveLast(s->inChain);
  while (!ChainEmpty(s->outChain)) RemoveLast(s->outChain);
  if (s->name) {
    ObjDelete(s->name);
    s->name = nullptr;
  }
  return first;
}

constexpr ObjClass kStreamClass = {StreamCtor, StreamDtor, sizeof(UfStream)};

void EnsureSize(UfStream* s) {
  if (!(s->state & kStrmSizeKnown)) StrmSize(s);
}

}  // namespace

const ObjClass* const UfStreamClass = &kStreamClass;

u16 StrmWrite(UfStream* s, const void* bytes, u32 n) {
  u16 code = FilterWrite(bytes, n, s->buf, s->outChain);
  if (code) s->lastError = code;
  return code;
}

u32 StrmRead(UfStream* s, void* dest, u32 n) {
  u16 code = 0;
  u32 got = 0;
  if (ChainEmpty(s->inChain)) {
    got = BufRead(s->buf, dest, n, &code);
  } else {
    MemPtr<PagedBuf> scratch(BufNew());
    if (!scratch) return 0;
    code = FilterChain(s->buf, n, scratch.get(), s->inChain);
    got = BufRead(scratch.get(), dest, n);
  }
  if (code) s->lastError = code;
  return got;
}

i32 StrmGetc(UfStream* s) {
  EnsureSize(s);
  PagedBuf* buf = s->buf;
  u16 code = 0;
  if (ChainEmpty(s->inChain)) {
    if (buf->readPos >= buf->length) return -1;
    u8 byte = 0;
    u32 got = BufRead(buf, &byte, 1, &code);
    if (code) {
      s->lastError = code;
      return -1;
    }
    return got ? byte : -1;
  }
  MemPtr<PagedBuf> scratch(BufNew());
  if (!scratch) return -1;
  while (buf->readPos < buf->length) {
    if ((code = FilterChain(buf, 1, scratch.get(), s->inChain)) != 0) {
      s->lastError = code;
      return -1;
    }
    u8 byte = 0;
    if (BufRead(scratch.get(), &byte, 1) == 1) return byte;
  }
  return -1;
}

u32 StrmSize(UfStream* s) {
  PagedBuf* buf = s->buf;
  if (!(s->state & kStrmSizeKnown)) {
    s->state |= kStrmSizeKnown;
    u32 position = buf->readPos;
    u32 size = s->create.driver->size(CallbackHandle(s));
    // Bytes written before the size was known may not be in the file yet;
    // they count as well, or setting the length would cut them off.
    size = std::max(size, buf->length != kBufUnknownLength ? buf->length : BufDirtyEnd(buf));
    BufSetLength(buf, size);
    BufSeek(buf, std::min(position, size), kBufReadPos | kBufWritePos);
  }
  return buf->length;
}

u16 StrmFlush(UfStream* s) {
  u16 code = BufFlush(s->buf);
  if (code) s->lastError = code;
  return code;
}

u32 StrmWrittenLength(UfStream* s) {
  EnsureSize(s);
  return BufWrittenLength(s->buf);
}

u16 StrmWriteThrough(UfStream* s, u32 position, const void* bytes, u32 n) {
  EnsureSize(s);
  u16 code = BufWriteThrough(s->buf, position, bytes, n);
  if (code) s->lastError = code;
  return code;
}

u16 StrmSeek(UfStream* s, u32 position, u32 which) {
  EnsureSize(s);
  if ((which & kStrmWrite) && (s->create.access & kStrmWrite)) BufSeek(s->buf, position, kBufWritePos);
  if (which & kStrmRead) BufSeek(s->buf, position, kBufReadPos);
  return 0;
}

u32 StrmTell(UfStream* s, u32 which) {
  if ((which & kStrmWrite) && (s->create.access & kStrmWrite)) return s->buf->writePos;
  if ((which & kStrmRead) && (s->create.access & kStrmRead)) return s->buf->readPos;
  return 0;
}

u32 StrmAccess(const UfStream* s) { return s->create.access; }

u16 StrmLastError(const UfStream* s) { return s->lastError; }

uintptr_t StrmDrvHandle(const UfStream* s) { return s->driverHandle; }

u16 StrmAddFilter(UfStream* s, const UfFilter* filter, uintptr_t argument, u32 which) {
  UfFilter** chains[2] = {(which & 1) ? s->inChain : nullptr, (which & 2) ? s->outChain : nullptr};
  for (UfFilter** chain : chains)
    if (chain && ChainCount(chain) == kStrmChainSlots) return s->lastError = XtrRaise(nullptr, kBufChainFull);
  UfFilter* copies[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    if (!chains[k]) continue;
    copies[k] = static_cast<UfFilter*>(MemDup(filter, sizeof(UfFilter)));
    if (!copies[k]) {
      ObjDelete(copies[0]);
      return s->lastError = XtrLastAlert(nullptr);
    }
    if (argument) copies[k]->argument = argument;
  }
  for (int k = 0; k < 2; ++k)
    if (chains[k]) chains[k][ChainCount(chains[k])] = copies[k];
  return 0;
}

u16 StrmRemoveFilter(UfStream* s, u32 which) {
  if (which & 1) RemoveLast(s->inChain);
  if (which & 2) RemoveLast(s->outChain);
  return 0;
}

}  // namespace qel
