// Compression types 0 to 9: raw Deflate (RFC 1951) on the shared core of
// compress/deflate.h, with the archiver's parameters.
//
// - Type n codes at level n of the core's level table; type 0 at level 1
//   with half its nice length (good 4, lazy 4, nice 8, chain 4). The hash is
//   14 bits wide.
// - The encoder reads pre-pass code (the stream layer's GetBlock) and writes
//   its bytes XORed through the member key table at a u8 counter of coded
//   bytes; the decoder reads them back the same way.
// - Storing the file is weighed only while the pre-pass has not shrunk the
//   data: with p the pre-pass bytes and o the original bytes read so far,
//   p * 100 / o must be above 95 (100 when o is 0 or p is 42948326 or more),
//   and the bound of the block rule is o. A member's coded data may be
//   longer than its file when storing was never chosen.
// - Results: an invalid code, a bad stored length and a stream that ends
//   before its final block give 13, as does more output than the member's
//   pre-pass length; an exhausted table pool 17; a library that refuses
//   bytes 28; an output that refuses them 48. Any other malformed stream
//   ends the decoding without a result (the member's check value then
//   fails).
#pragma once

#include <cstdint>

#include "arkon/engine_streams.h"

namespace qel::arkon {

struct RunState;

inline constexpr unsigned kDeflateLastType = 9;
inline constexpr unsigned kDeflateHashBits = 14;
// The level row of type 0.
inline constexpr deflate::LevelRow kTypeZeroRow = {4, 4, 8, 4};

// The core's parameters for a type 0-9.
deflate::EncoderParams DeflateParams(unsigned type);

// Codes everything `source` gives with type `type` (0-9) into `library`.
CodeOutcome DeflateFile(unsigned type, const KeyTable& key, PrepassSource& source, ByteSink& library);

// Restores a member whose coded data are `codedLength` bytes of `library`
// into `out`, at most `prepassLength` bytes of pre-pass code. Returns 0, 13,
// 17 or 48 as above.
int InflateFile(const KeyTable& key, ByteSource& library, uint32_t codedLength, uint32_t prepassLength,
                ByteSink& out);

// On the run state. DeflateFile codes run.current (through GetBlock) with
// the command's type into the library at its position and sets the coded
// length, or the store flag; InflateFile restores the member in run.file
// from the library's position through PutBlock and tests its check value.
// Failures set the global result.
void DeflateFile(RunState& run);
void InflateFile(RunState& run);

}  // namespace qel::arkon
