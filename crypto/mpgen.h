// The generator behind the public-key code: every random number of RSA,
// Diffie-Hellman and DSS (prime candidates, private values, generator values,
// the bases of the own prime test) comes from here, never from libcrypto's
// generator.
//
// It is the ANSI X9.17 step under single DES (I = E_K(DT), R = E_K(I ^ V),
// V = E_K(R ^ I), DT from the clock), except that after every 8-byte output
// block the DES key K is replaced by that block. The exports that generate
// keys or parameters reset V from their caller's seed first; K carries over
// from the previous draw in the process. Besides the clock, 8 bytes of OS
// entropy are mixed into V at every reseed and every number drawn for the
// multiprecision library, so that keys made in a fresh process cannot be
// recomputed from the time and the seed alone (tests can turn this off).
#pragma once

#include <openssl/bn.h>

#include "qel.h"

namespace qel {

struct RndX917State {
  u8 K[8];  // DES key of the next step
  u8 V[8];  // X9.17 seed value
  u8 R[8];  // output block of the last step
};

// The key K holds at load; the same in every run.
inline constexpr u8 kRndInitialKey[8] = {0x3B, 0xA7, 0x5E, 0x19, 0xC2, 0x64, 0xF0, 0x8D};

extern RndX917State RndState;

// V = the first min(len, 8) bytes of `bytes`, zero-filled (then OS entropy
// mixed in). K is left as it is.
void RndSetSeed(const u8* bytes, u16 len);
// V[i] ^= bytes[i] for i below min(len, 8).
void RndMixSeed(const u8* bytes, u16 len);
// n random bytes, one X9.17 step per 8; K becomes each step's output block.
// The status word is left as it was found.
void RndBytes(u8* out, u16 n);
// A random number of exactly `bits` bits for the multiprecision library: the
// clock (twice its 4 bytes) and OS entropy are mixed into V, then
// ceil(bits/8) bytes are drawn big-endian, the bits above bit bits-1 cleared,
// bit bits-1 set, bit bits-2 too with twoTop, bit 0 with odd. A buffer or
// number that cannot be had raises alert 10 and returns false.
bool RndLibNumber(BIGNUM* out, int bits, bool twoTop, bool odd);

// A probable prime of exactly `bits` bits (its two top bits set) for the
// RSA and Diffie-Hellman code, the search fed by RndLibNumber: from a random
// odd start (moved up to the congruence p = rem mod add when add is not 0)
// the candidates start + k * step (step = add, or 2) are sieved by the odd
// primes below 2^16 and the survivors handed to libcrypto's primality test.
// With `safe`, (p - 1) / 2 must be prime too. A window without a prime draws
// a new start. False when a draw or libcrypto fails; only a draw's buffer
// raises an alert (10), the caller chooses its own.
bool RndPrime(BIGNUM* out, int bits, bool safe, BN_ULONG add, BN_ULONG rem, BN_CTX* ctx);

// n bytes of OS entropy for a caller that mixes them into a seed of its
// own; zero bytes while the test hook has entropy off (and where the system
// gives fewer, the rest stays zero).
void RndOsEntropy(u8* out, u16 n);

// Test hooks: OS entropy on (the default) or off for reproducible runs, and
// the state of load (K the initial key, V and R zero, entropy on).
void RndUseOsEntropyForTests(bool on);
void ResetMpGenForTests();

}  // namespace qel
