// The library's own random generators and the DES key generators built on
// them.
//
// RandState is the universal generator of Marsaglia and Zaman in 24-bit
// integer arithmetic: a lagged-Fibonacci sequence u[i] - u[j] (lags 97 and
// 33) combined with an arithmetic sequence c (step 7654321 modulo 16777213).
// There is one state for the process and every user reseeds it: INITRAND,
// GENKMM, PADPKCS1 (from the clock on every add) and the password-to-key
// routine. Their sequences therefore disturb one another.
//
// X917GenKey is one ANSI X9.17 step under a caller-held DES or two-key EDE
// key; the whole continuity of the generator is the caller's seed V.
#pragma once

#include "qel.h"

namespace qel {

struct RandState {
  u32 u[97];  // 24-bit values
  u32 i;      // cursor I into u
  u32 j;      // cursor J into u
  u32 c;      // the arithmetic sequence
  bool seeded;
};

// The process-wide generator (zero, never seeded, at load).
extern RandState Rand;

// Seeds the generator from a 32-bit seed: its low half (read as a signed
// 16-bit number) chooses ij, its high half kl. Neither resets the status
// word nor records an alert: a NULL seed sets it to 2. Returns the status
// word and stores it through `status` when that is not NULL.
u16 RandInit(const u32* seed, u16* status);
// The next number, 0 .. 16777215, into *out. A NULL `out` or a generator
// that was never seeded sets the status word to 2 and writes nothing.
// Otherwise as RandInit.
u16 RandNext(u32* out, u16* status);

// One X9.17 step: DT from the clock, I = E*(DT), R = E*(I ^ V), the new
// V = E*(R ^ I) written into `seed`, then `out` = R (odd parity when *parity
// is 1; for type 3 turned into eight password characters). Types: 1 a key
// under single DES (key[0..7]), 2 a key under two-key EDE (key[0..15]),
// 3 a password under single DES. A bad argument sets the status word
// directly (2, or 7 for `parity`) and nothing is written; otherwise the
// status word is left as it was found. Returns the status word and stores it
// through `status` when that is not NULL.
u16 X917GenKey(const u8* key, u8* seed, const u16* parity, const u16* type, u8* out, u16* status);

// The weak-key test: 18 for one of the four weak DES keys, 19 for one of the
// twelve semi-weak keys, 0 otherwise; the parity bits are ignored.
u16 DesWeakKey(const u8* key);

// The 64-character alphabet of RAC86/EAC68: A-Z, a-z, 0-9, '(' and ')'.
inline constexpr char Alphabet64[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789()";

// Back to the state at load: the generator never seeded.
void ResetRandomForTests();

}  // namespace qel
