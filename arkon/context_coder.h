// The coder of compression types 10 to 13: each byte of the pre-pass code
// is coded by a 16-bit arithmetic coder with the probabilities of the
// context model (context_model.h).
//
// A byte is coded in the longest context that holds it, after an escape
// from each longer context that does not. The first context tried codes
// with its own counts; a later one leaves out the symbols the escapes have
// excluded already; below order 0 every byte value not excluded, and the
// end symbol 256, have equal odds. After a run of found symbols the counts
// of the first context weigh double (four times when its total is below 5
// and the run is at its cap of 10), the escape not. The end symbol closes
// the data.
//
// Arithmetic coder: 16-bit low and high registers, the range narrowed to
// [low + r a / t, low + r b / t - 1] with r = high - low + 1; equal top bits
// go out (with the bits held back by the middle-straddle rule as their
// opposite), bits packed most significant first. Every coded byte is XORed
// through the member key table at a u8 counter of coded bytes.
//
// The coder gives up (store flag) as soon as its coded length reaches the
// original bytes read so far; the member is then stored. The decoder reads
// at most two bytes past the coded data of a valid member (it sees zero
// bytes there); one that yields more than the pre-pass length, or needs a
// third byte past the data, is damaged (result 13).
#pragma once

#include <cstdint>

#include "arkon/engine_streams.h"

namespace qel::arkon {

class PpmModel;
struct RunState;

inline constexpr unsigned kPpmFirstType = 10;
inline constexpr unsigned kPpmLastType = 13;
inline constexpr unsigned kPpmBlockSize = 8192;

// Codes everything `source` gives with type `type` (10-13) into `library`.
CodeOutcome PpmCompressFile(unsigned type, const KeyTable& key, PrepassSource& source, ByteSink& library);

// Restores a member of type `type` whose coded data are `codedLength` bytes
// of `library`, into `out`; at most `prepassLength` bytes of pre-pass code.
// Returns 0, 13 for damaged data, or 48 when `out` refused bytes.
int PpmExtractFile(unsigned type, const KeyTable& key, ByteSource& library, uint32_t codedLength,
                   uint32_t prepassLength, ByteSink& out);

// On the run state, as DeflateFile and InflateFile (deflate_engine.h).
void PpmCompressFile(RunState& run);
void PpmExtractFile(RunState& run);

// The model as the last run of either direction left it (for tests).
const PpmModel& PpmLastModel();

}  // namespace qel::arkon
