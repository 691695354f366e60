// Paged buffers, byte filters and paragraph formatting.
//
// A PagedBuf holds a byte sequence of any length in fixed-size blocks. It is
// the library's string builder (formatted appends, then a read or a take),
// the cache of a file stream (blocks come from and go back to the file
// through two callbacks, and only a bounded number stays in memory) and the
// pipe between byte filters.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "qel.h"
#include "support/memory.h"

namespace qel {

// Support codes of this unit (alert 30 after MapLibCode).
constexpr u16 kBufNoFilterFunction = 3003;  // a filter record without a function
constexpr u16 kBufChainFull = 3004;         // a filter that does not fit a chain
constexpr u16 kBufBlockFailed = 3005;       // a block not had or not written back
constexpr u16 kBufTooLarge = 3006;          // a position or size of 4 GiB or more
constexpr u16 kFmtBadMode = 3007;           // a paragraph mode other than 1, 2, 5
constexpr u16 kBufBadWhich = 3008;          // BufTell with a selector not 1, 2, 3

// Positions and lengths are u32; this length means "not known yet", so the
// largest position a buffer can hold is one below it.
constexpr u32 kBufUnknownLength = 0xFFFFFFFFu;
constexpr u32 kBufNoLimit = 0xFFFFFFFFu;
constexpr u32 kBufDefaultBlockSize = 4096;

// BufPrintf formats into a work block of this size; a longer result is cut
// to the block's size less one.
constexpr u32 kBufPrintfBlock = 4100;

// Flags of a buffer.
constexpr u32 kBufOnePosition = 0x1;  // the read and write positions move together

// Selectors of BufSeek and BufTell.
constexpr u32 kBufReadPos = 1;
constexpr u32 kBufWritePos = 2;

// A block callback reads or writes the bytes of block `index` (the bytes
// from index * block size on). *size is the count expected on entry and the
// count transferred on return; 0 means success.
using BlockCallback = u16 (*)(u8* bytes, u32* size, u32 index, uintptr_t handle);

// A span callback reads or writes `count` pieces of memory that lie end to
// end in the backing store from byte `position` on, in one transfer; *done
// gets the count of bytes transferred (a read that meets the store's end
// gives fewer, and that is no failure); 0 means success. A buffer that has
// them reads several blocks at once when it is read front to back, and
// writes back the bytes a block was given without reading the rest of it.
struct BufSpan {
  u8* bytes;
  u32 size;
};
using SpanCallback = u16 (*)(const BufSpan* pieces, u32 count, uint64_t position, u32* done, uintptr_t handle);
// No span callback is given more pieces than this.
constexpr u32 kBufSpanMax = 64;

struct BufParams {
  u32 blockSize;        // 0: 4096
  u32 limit;            // resident blocks; 0 or kBufNoLimit: no limit
  BlockCallback readBlock;
  BlockCallback writeBlock;
  uintptr_t readHandle;
  uintptr_t writeHandle;
  u32 flags;
};

struct BufBlock;
struct BlockSlot {
  u32 index;
  BufBlock* block;
};
struct BlockList {
  BufBlock* first;  // ascending block index
  u32 count;
  // The same blocks in the same order, for finding one by binary search.
  BlockSlot* slots;
  u32 room;
};

struct PagedBuf {
  u32 blockSize;
  u32 limit;
  BlockCallback readBlock;
  BlockCallback writeBlock;
  uintptr_t readHandle;
  uintptr_t writeHandle;
  u32 flags;
  BlockList* blocks;
  u32 length;           // kBufUnknownLength until a stream learns its size
  u32 lastTransferred;  // index of the block last read or written back
  u32 writePos;
  u32 readPos;
  BufBlock* cursor;     // the block used last: sequential access starts there
  // Optional, set by the owner once the buffer is made, beside the block
  // callbacks and with the same handles. A read span also says that the
  // store can be read (a file opened for writing only cannot).
  SpanCallback readSpan;
  SpanCallback writeSpan;
  u32 nextRead;   // the block after the last ones read from the store
  u32 readAhead;  // how many blocks the last read from the store took
};

// One resident block: this header, then the block's bytes, in one MemAlloc
// block. Bytes from `used` to the block's end are always zero.
//
// A block that a write made resident without reading it (the buffer has a
// write-span callback, and the store holds bytes of the block) is partial:
// only its bytes from `from` to `used` are its own and mean anything; the
// store holds the others. Its write-back writes that range alone; a read of
// the block first completes it from the store.
struct BufBlock {
  u32 index;
  BufBlock* next;
  BlockList* list;
  u32 used;
  u8* bytes;
  u8 dirty;
  u8 partial;
  u32 from;  // 0 unless partial
};

// ObjNew(PagedBufClass, params or nullptr) makes an empty buffer; ObjDelete
// writes back every dirty block first and keeps everything when that fails.
extern const ObjClass* const PagedBufClass;
inline PagedBuf* BufNew(const BufParams* params = nullptr) {
  return static_cast<PagedBuf*>(ObjNew(PagedBufClass, const_cast<BufParams*>(params)));
}

// Writes n bytes at the write position; 0 or a support code.
u16 BufWrite(PagedBuf* buf, const void* bytes, u32 n);
// Reads up to n bytes from the read position; returns the count delivered.
// A callback's failure ends the read; its code goes to *code when given.
u32 BufRead(PagedBuf* buf, void* dest, u32 n, u16* code = nullptr);
// Copies up to n bytes from the source's read position to the destination.
u16 BufAppendBuf(PagedBuf* dest, PagedBuf* source, u32 n);
u16 BufPrintf(PagedBuf* buf, const char* format, ...) __attribute__((format(printf, 2, 3)));
u16 BufVPrintf(PagedBuf* buf, const char* format, va_list args);
// Sets the read (which bit 0) and/or write (bit 1) position; position
// kBufUnknownLength means the length; beyond the length extends it.
u16 BufSeek(PagedBuf* buf, u32 position, u32 which);
// The read position for 1, the write position for 2 and 3; else 3008 and 0.
u32 BufTell(PagedBuf* buf, u32 which);
u32 BufLength(const PagedBuf* buf);
u16 BufSetLength(PagedBuf* buf, u32 length);
// Writes back every dirty block in ascending order; stops at the first failure.
u16 BufFlush(PagedBuf* buf);
// BufFlush, then (when it worked) empties the buffer.
u16 BufReset(PagedBuf* buf);
// A new default buffer holding a copy of the bytes, write position at the end.
PagedBuf* BufFromMem(const void* bytes, u32 n);
// The next min(n, what remains) bytes as a new NUL-terminated MemAlloc block
// (n = 0xFFFFFFFF takes all); nullptr when memory or a read fails.
char* BufTakeString(PagedBuf* buf, u32 n);
// The end of the furthest byte that resident dirty blocks hold (0 if none):
// a stream whose size is not yet known must not cut what it wrote.
u32 BufDirtyEnd(const PagedBuf* buf);
// How far from the start the backing store holds the buffer's bytes: up to
// the first resident dirty block (a block that could not be written back
// stays dirty and resident), and no further than the length.
u32 BufWrittenLength(const PagedBuf* buf);
// Writes n bytes at `position` into the buffer and, at once, into the
// backing store, past the usual write-back order and without needing a free
// block. With a write-span callback the store gets the piece alone, in one
// transfer, and resident blocks take what it wrote. Without one, a resident
// block is patched and the store gets its bytes from the block's start to
// the end of the piece; a block that is not resident (and cannot be made
// so) is written from those bytes alone, read first when the piece does not
// begin at its start. Blocks keep their dirty marks; the positions do not
// move. 0 or a support code (3005 when the store refused).
u16 BufWriteThrough(PagedBuf* buf, u32 position, const void* bytes, u32 n);

// A byte filter reads n bytes and writes its result into `out` at its write
// position.
using FilterFunction = u16 (*)(const u8* bytes, u32 n, PagedBuf* out, uintptr_t argument);
struct UfFilter {
  const char* name;
  FilterFunction function;
  uintptr_t argument;
};
// A chain is a NULL-terminated array of filter pointers; a NULL array or one
// whose first entry is NULL is empty.
using FilterChainList = UfFilter* const*;

// Writes table[b] for each byte b; without a table (0) the bytes unchanged.
u16 UniConv(const u8* bytes, u32 n, PagedBuf* out, uintptr_t table);
// "Universal conversion": UniConv, its table given when it is attached.
extern const UfFilter UniversalConversion;

// Passes min(n, what remains) bytes from the source's read position through
// the chain into `out`.
u16 FilterChain(PagedBuf* source, u32 n, PagedBuf* out, FilterChainList chain);
// Passes n bytes of memory through the chain into `out`.
u16 FilterWrite(const void* bytes, u32 n, PagedBuf* out, FilterChainList chain);
// Passes up to n source bytes through the chain and reads at most n bytes of
// the result into dest; *count gets the count read.
u16 FilterRead(PagedBuf* source, u32 n, void* dest, u32* count, FilterChainList chain);
// Passes *n bytes through the chain and keeps at most *n bytes of the result
// in dest (source and dest may overlap when the chain is empty).
u16 FilterMem(const void* source, void* dest, u32* n, FilterChainList chain);

// Paragraph formatting: word-wraps a text into indented lines.
constexpr u32 kFmtLeft = 1;
constexpr u32 kFmtRight = 2;
constexpr u32 kFmtFilled = 5;
constexpr u32 kFmtWordMode = 0x100;  // blanks collapsed, breaks after punctuation

struct FmtParams {
  const char* text;  // NUL-terminated
  u32 width;         // text characters of the first line (low 16 bits)
  u32 indent;        // blanks in front of every line
  u32 trailing;      // blanks after every line of a paragraph but its last
  u32 tabStep;
  u32 hanging;       // extra indent of continuation lines
  u32 mode;          // kFmtLeft, kFmtRight or kFmtFilled, optionally | kFmtWordMode
};

// Appends the wrapped text to `out`; 0, a write failure, or 3007.
u16 FmtParagraph(const FmtParams* params, PagedBuf* out);

}  // namespace qel
