// The Message Authenticator Algorithm (ISO 8731-2): a 32-bit MAC of 32-bit
// words under a key of two words. The functions of its definition are
// exposed for tests.
#pragma once

#include "qel.h"

namespace qel {

// Multiplication modulo 2^32 - 1, modulo 2^32 - 2, and the restricted form
// of the latter that the main loop uses (its second factor below 2^31).
u32 MaaMul1(u32 x, u32 y);
u32 MaaMul2(u32 x, u32 y);
u32 MaaMul2A(u32 x, u32 y);

// The byte conditioning of a pair: every byte 0x00 or 0xFF is replaced and
// noted in the returned 8-bit pattern (bit 7 for the first byte of x).
u8 MaaByt(u32& x, u32& y);

// The key-derived values and the starting values of the running ones.
struct MaaKeyed {
  u32 x, y, v;  // X0, Y0, V0
  u32 w, s, t;
};
MaaKeyed MaaPrelude(u32 j, u32 k);

// The export's state back to its state at load (all zero).
void ResetMaaForTests();

}  // namespace qel
