// HASH: one check value, digest or MAC of a whole file, written to another
// file as hexadecimal text.
#pragma once

#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

// The file is read in chunks of 16384 bytes; a buffer has 32 bytes more for
// the padding of a full last chunk.
constexpr u32 kHashChunk = 16384;
constexpr u32 kHashBufferRoom = kHashChunk + 32;

// The 14 sub-commands, in the order of the command's help, and a zero row.
extern const SubCmdRow HashCommands[];

}  // namespace qel
