// Buffered streams and their drivers.
//
// A UfStream is a file opened through a driver and cached in a one-position
// PagedBuf: reads and writes go to the buffer's blocks, which the buffer
// reads from and writes back to the file through the driver's block
// operations. Bytes pass through an output filter chain on their way into
// the buffer and an input chain on their way out.
#pragma once

#include <cstdint>

#include "qel.h"
#include "support/paged_buffer.h"

namespace qel {

// Support codes of opening a stream.
constexpr u16 kStrmCannotRead = 7000;   // a file to be read cannot be opened
constexpr u16 kStrmCannotWrite = 7002;  // cannot be opened for writing, or missing for read/write
constexpr u16 kStrmExists = 7006;       // a file that must not exist already exists

// Access numbers and creation flags.
constexpr u32 kStrmRead = 1;
constexpr u32 kStrmWrite = 2;
constexpr u32 kStrmMustNotExist = 0x8;
constexpr u32 kStrmOwnerOnly = 0x10;  // a file created is readable and writable by its owner only
// Driver flag: block and size operations receive the stream, not the handle.
constexpr u32 kDrvWantsStream = 0x2;

constexpr u32 kStrmChainSlots = 5;

struct UfStreamCreate;
struct UfStream;

struct UfDriver {
  const char* description;
  const char* name;
  u32 flags;
  int (*remove)(const char* name);
  // The driver handle, or 0 when the file cannot be opened; a driver that
  // fails for a reason of its own (the file exists, it is too large) puts
  // its support code in the record's failCode.
  uintptr_t (*open)(UfStreamCreate* create);
  u32 (*size)(uintptr_t handle);
  BlockCallback readBlock;
  BlockCallback writeBlock;
  void* unused;
  u16 (*close)(uintptr_t handle);
  u32 blockSize;  // defaults when the creation record gives 0
  u32 limit;
  // Optional span operations (paged_buffer.h), with the block operations'
  // handle: several blocks in one read, and a block's written bytes alone.
  SpanCallback readSpan;
  SpanCallback writeSpan;
};

struct UfStreamCreate {
  const char* name;
  const UfDriver* driver;
  u32 access;     // kStrmRead, kStrmWrite, both, or 0
  u32 flags;      // kStrmMustNotExist; the driver's flags are added at open
  u32 blockSize;  // 0: the driver's, else 4096
  u32 limit;      // 0: the driver's, else 64
  void* owner;    // the file-layer handle that opened the stream
  u16 failCode;   // set by a driver's open that refuses with a code of its own
};

struct UfStream {
  char* name;
  UfStreamCreate create;  // block size and limit as in force
  uintptr_t driverHandle;
  PagedBuf* buf;
  u32 state;  // bit 0: the size is known
  UfFilter* inChain[kStrmChainSlots + 1];
  UfFilter* outChain[kStrmChainSlots + 1];
  u16 lastError;
};

constexpr u32 kStrmSizeKnown = 0x1;

// The driver used when a creation record names none (the file driver).
extern const UfDriver* UfDefaultDriver;

// ObjNew(UfStreamClass, &create) opens a stream (nullptr on failure, the
// code in XtrLastAlert); ObjDelete closes it. A close whose write-back
// failed still closes the file and releases what the stream owns, returns
// the failure, and keeps only the stream's own record: a second ObjDelete
// releases that.
extern const ObjClass* const UfStreamClass;

u16 StrmWrite(UfStream* stream, const void* bytes, u32 n);
u32 StrmRead(UfStream* stream, void* dest, u32 n);
// The next byte, or -1 at the end (or on a failure, kept as the last error).
i32 StrmGetc(UfStream* stream);
u32 StrmSize(UfStream* stream);
u16 StrmFlush(UfStream* stream);
// The bytes from the start of the file that are in it (BufWrittenLength).
u32 StrmWrittenLength(UfStream* stream);
// n bytes written at `position` straight into the file and the buffer
// (BufWriteThrough), past the output filters.
u16 StrmWriteThrough(UfStream* stream, u32 position, const void* bytes, u32 n);
u16 StrmSeek(UfStream* stream, u32 position, u32 which);
u32 StrmTell(UfStream* stream, u32 which);
u32 StrmAccess(const UfStream* stream);
u16 StrmLastError(const UfStream* stream);
uintptr_t StrmDrvHandle(const UfStream* stream);
// Attaches a private copy of the filter (its argument replaced when
// `argument` is nonzero) to the input chain (which 1) and/or the output
// chain (which 2). A chain holds five filters; one more is refused with
// 3004 and attaches nothing.
u16 StrmAddFilter(UfStream* stream, const UfFilter* filter, uintptr_t argument, u32 which);
// Removes the filter attached last from the input chain (bit 0), then from
// the output chain (bit 1).
u16 StrmRemoveFilter(UfStream* stream, u32 which);

}  // namespace qel
