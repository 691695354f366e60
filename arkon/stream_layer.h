// The stream layer between the archiver's engines and the files: GetBlock
// reads the file being compressed and gives the engine its pre-pass code;
// PutBlock takes restored pre-pass code, undoes the pre-pass and hands the
// bytes to the member's output converter. Both keep the CRC-16/ARC of the
// original bytes and the length counters of the run state (run.stream).
//
// Pre-pass code (every member's coded data is the engine's coding of it):
//
//   b (not 0xAF)     the byte b
//   AF 00            one byte 0xAF
//   AF n  (n 2-255)  n - 1 further copies of the byte written just before
//   AF 01 lo hi      lo + 256 hi - 1 further copies of that byte
//
// Runs of 4 to 255 equal bytes take the short form, runs of 256 to 65535
// the long one, runs of 2 or 3 stay plain; a run of 65535 ends there and
// the next byte starts afresh. A run never reaches across two blocks of
// GetBlock: the last 10 positions of a block take bytes as they are, and a
// 0xAF on the very last position owes its 0x00 to the next block.
//
// Output converters turn the restored bytes into the file wanted here:
// record lengths and prefixes of the origin system removed or rewritten,
// line ends made CR LF, EBCDIC text translated through the conversion
// table. Verifying (X) discards the bytes.
#pragma once

#include <string>

#include "arkon/engine_streams.h"
#include "qel.h"

namespace qel::arkon {

struct RunState;
struct FileHeader;

// The output converters (run.stream.converter).
enum Converter : u8 {
  kPutNone,
  kPutRaw,
  kPutUnixText,
  kPutMacText,
  kPutDosText,
  kPutMvsText,
  kPutMvsBin,
  kPutAs400Text,
  kPutAs400Bin,
  kPutVmsText,
  kPutVmsBin,
};

// The start of a member: compressing clears the counters, the CRC, the
// pending flag and the bytes read ahead; extracting clears the run-length
// state, the pending flag, the CRC and the coded length and sets the
// pre-pass length to the member's.
void StartGetBlock(RunState& run);
void StartPutBlock(RunState& run);

// Fills buf with up to size bytes of pre-pass code from run.current and
// returns their number; 0 at the end of the file, or after a read error
// (global result 46).
u32 GetBlock(RunState& run, u8* buf, u32 size);

// Takes n bytes of pre-pass code; returns 0 after a write error of D
// (global result 48) or when the restored bytes would pass the member's
// original length (13), otherwise a nonzero count.
u32 PutBlock(RunState& run, const u8* buf, u32 n);

// Takes n original bytes of a stored member (types 98, 99): added to the
// CRC, counted and handed to the output converter. False when they would
// pass the member's original length (13).
bool PutStored(RunState& run, const u8* buf, u32 n);

// Chooses the output converter and its parameters for the member in
// run.file, and starts its counters afresh.
void SelectConverter(RunState& run);

// value as two bytes, low byte first, then two zero bytes.
void PutRecPrefix(RunState& run, u16 value);
// For an IBM-MVS member: its block length (five EBCDIC digits at byte 10
// of the description block) as a record prefix.
void PutMvsPrefix(RunState& run);

// Ends the extraction of one file: writes a CR that PutDosText held back,
// closes the output (49 on failure), sets its date (file result 9 on
// failure) and, for a PC-DOS member, its attributes.
void FinishExtract(RunState& run, const std::string& name);

// File result 4 when the check value made from the running CRC-16 differs
// from the member's.
void CheckFileCrc(RunState& run);

// What an engine leaves in the run state. After coding: a failure of the
// engine (unless GetBlock set a result first), 28 when the library stream
// has failed, else the store flag and the coded length. After restoring: a
// failure of the engine (unless PutBlock set one first), then, with no
// result set, the check value.
void FinishCoding(RunState& run, const CodeOutcome& outcome);
void FinishRestoring(RunState& run, int result);
// The coded data of the member in run.file: its length less its header.
u32 MemberCodedLength(const FileHeader& h);

// The engines' views of the stream layer and of the library stream.
class GetBlockSource final : public PrepassSource {
 public:
  explicit GetBlockSource(RunState& run) : run_(run) {}
  size_t Read(uint8_t* dst, size_t max) override;
  uint64_t OriginalRead() const override;
  uint64_t PrepassGiven() const override;

 private:
  RunState& run_;
};

class PutBlockSink final : public ByteSink {
 public:
  explicit PutBlockSink(RunState& run) : run_(run) {}
  bool Write(const uint8_t* src, size_t n) override;

 private:
  RunState& run_;
};

// Coded bytes to the library stream; false once the stream has failed.
class LibrarySink final : public ByteSink {
 public:
  explicit LibrarySink(RunState& run) : run_(run) {}
  bool Write(const uint8_t* src, size_t n) override;

 private:
  RunState& run_;
};

// Coded bytes from the library stream (the caller bounds the count).
class LibrarySource final : public ByteSource {
 public:
  explicit LibrarySource(RunState& run) : run_(run) {}
  size_t Read(uint8_t* dst, size_t max) override;

 private:
  RunState& run_;
};

}  // namespace qel::arkon
