// Paddings: the eight padding exports (PAD1, PAD2, PAD13, PAD64, PADPKCS5,
// PADRSA, PADPKCS1, PAD9796) are declared in qel.h; this header holds what
// the library shares inside.
#pragma once

#include "qel.h"

namespace qel {

// The shadow of a byte in ISO/IEC 9796 message redundancy: the standard's
// nibble permutation applied to each nibble.
u8 Shadow9796(u8 b);

}  // namespace qel
