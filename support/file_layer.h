// The file layer: every data file of the library is opened here as a UfFile.
//
// Kinds 1 to 8 of the mode word are binary files, buffered UfStreams through
// the "file" driver; kind 9 is a text file on the platform's buffered
// streams. The NULL handle stands for the standard output (writes) and the
// standard input (reads). Failures reach callers as alert codes, raised with
// AlertSet.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "qel.h"
#include "support/paged_buffer.h"
#include "support/stream.h"

namespace qel {

// The mode word (UfMode).
constexpr u32 kUfKindMask = 0xFF;  // 1-8 binary, 9 text
constexpr u32 kUfText = 9;
constexpr u32 kUfRead = 0x100;
constexpr u32 kUfWrite = 0x200;
constexpr u32 kUfReadWrite = 0x300;     // the file must exist; it is not truncated
constexpr u32 kUfMustNotExist = 0x400;  // with kUfWrite: an existing file is refused
constexpr u32 kUfFixed = 0x800;         // fixed-length records (shown in the trace only)
constexpr u32 kUfConvert = 0x1000;      // "Universal conversion" on the output
constexpr u32 kUfRelative = 0x2000;     // UfSeek: relative to the current position
// With kUfWrite alone: the bytes go to an exclusive temporary in the
// directory of the name, which keeps its old file until the temporary is
// whole; then the temporary is renamed over it. See UfHoldReplacements.
constexpr u32 kUfReplace = 0x4000;
// With kUfWrite: a file created (or the temporary of a replacement) is
// readable and writable by its owner only and stays so after the rename:
// for outputs that hold a secret in the clear.
constexpr u32 kUfOwnerOnly = 0x8000;

// The conversion record given to UfOpen; the caller owns it.
struct UfConv {
  const UfFilter* inFilter;
  const UfFilter* outFilter;
  const u8* table;  // 256 bytes, or nullptr
  uintptr_t inArgument;
  uintptr_t outArgument;
};

struct UfFile {
  char* name;
  u32 mode;
  UfStream* stream;  // binary kinds
  std::FILE* text;   // kind 9
  uintptr_t driverHandle;
  const UfConv* conv;
  u8 eof;  // set when a read finds the end, cleared by writes and seeks
  char* temp;  // kUfReplace: the temporary the bytes go to, else nullptr
};

// The stream access of a mode word: 3, 2, 1 or 0.
u32 UfAccess(u32 mode);

// Opens a file; nullptr on failure with the alert (200, 203, 206, 10, ...)
// raised and stored through `code`.
UfFile* UfOpen(const char* name, u32 mode, const UfConv* conv, u16* code);
// Writes back, closes and releases the handle; 0 or the first failure.
// A replacement then takes the place of its name when every write and the
// close succeeded (a rename that fails is 205) and is removed otherwise,
// unless replacements are held.
u16 UfClose(UfFile* file);

// Replacements wait: from this call on, a kUfReplace file that is closed
// keeps its temporary until UfSettleReplacements with the mark returned.
// Holds nest; the macro frame holds them around every command handler.
u32 UfHoldReplacements();
// Ends the hold of `mark`: the replacements opened since are closed if the
// handler left them open, then renamed over their names when `commit` is
// true, or removed (and their names keep their old files). 0, or 205 when
// a replacement could not take its name or one had failed to be written.
u16 UfSettleReplacements(u32 mark, bool commit);

// Opens a file with open(2) flags, only when it is a regular file (a
// directory, device or pipe is closed again, errno EINVAL); -1 on failure.
int OpenRegularFile(const char* name, int flags, unsigned permissions);
// 1 when the file can be opened for reading.
int UfExists(const char* name);

u32 UfRead(UfFile* file, void* dest, u32 n);
u16 UfWrite(UfFile* file, const void* bytes, u32 n);
// Binary files: sets the read (kUfRead) and/or write (kUfWrite) position,
// from the start or, with kUfRelative, from the current position.
u16 UfSeek(UfFile* file, u32 mode, u32 position);
u32 UfTell(UfFile* file, u32 mode);
u32 UfSize(UfFile* file);

// A header that counts records reaches the file after them: write the
// records, UfFlush (they go back in ascending order), then write the header
// with UfWriteThrough, which puts it in the file at once and needs no free
// block of the cache. When the flush fails, UfWrittenLength tells how far
// from the start the file is whole, so that the header counts only records
// whose bytes are all there. Binary files only; the alerts of UfWrite.
u16 UfWriteThrough(UfFile* file, u32 position, const void* bytes, u32 n);
u32 UfWrittenLength(UfFile* file);
u8 UfEof(const UfFile* file);
u16 UfError(const UfFile* file);
u16 UfFlush(UfFile* file);
i32 UfGetc(UfFile* file);
// One line of at most size - 1 characters, line feed included (a CR before
// the line feed is dropped); at the end an empty text and the end flag.
u16 UfGets(UfFile* file, char* buffer, u32 size);
u16 UfPuts(UfFile* file, const char* text);
u16 UfPutc(UfFile* file, int c);
u16 UfPrintf(UfFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
u16 UfVPrintf(UfFile* file, const char* format, va_list args);

// The whole file in a new MemAlloc block (NUL after it), or nullptr with
// the alert stored. Binary kinds: the bytes; text: each line followed by an
// extra line feed, and one more at the end (*length excludes that last one).
void* UfReadAll(const char* name, u32 mode, const UfConv* conv, u32* length, u16* code);
u16 UfWriteAll(const char* name, u32 mode, const UfConv* conv, const void* bytes, u32 n);

// The file driver ("file") and the trace-record hook.
extern const UfDriver FileDriver;

// Where the open and close records go. The trace engine installs a sink
// that writes the record (through XtrPrintf) while the trace level is 2;
// with none installed no record is made.
using UfTraceSinkFn = void (*)(const char* record);
extern UfTraceSinkFn UfTraceSink;

// The description of a mode word in the open record.
void UfModeText(u32 mode, char* out, size_t room);

void ResetUnifileForTests();

}  // namespace qel
