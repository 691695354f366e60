// Multiprecision numbers as the public-key exports take and give them.
//
// An MpNum is an array of u16: element 0 the digit count n, elements 1..n
// the digits in base 65536, most significant first. The caller owns every
// array; an output needs room for the count and every digit the result can
// have. Normalised form has no leading zero digit (a zero value keeps one
// digit 0, or is the count 0 as an output).
//
// Two kinds of arithmetic sit beneath the interface: RSA and Diffie-Hellman
// hand their numbers to libcrypto's BN through the big-endian byte form
// (MpToBn, MpFromBn); DSS runs on the library's own arithmetic below, on
// working numbers of at most 65 digits (a product before its reduction at
// most 130). The own arithmetic checks no sizes and works in static areas, so
// it is not reentrant.
#pragma once

#include <memory>

#include <openssl/bn.h>

#include "qel.h"

namespace qel {

// The longest number a public-key export accepts, in digits.
constexpr u16 kMpMaxDigits = 1024;
// The own arithmetic's working numbers: 65 digits, arrays of 66 words.
constexpr u16 kMpWorkDigits = 65;
constexpr u16 kMpWorkWords = kMpWorkDigits + 1;

// --- used by every public-key export ---------------------------------------

// Drops leading zero digits in place (the last digit always stays); returns
// the new count. A count of 0 stays 0.
u16 MpNorm(u16* a);
// Normalises a, then 1 when it is the single digit w.
int MpIsWord(u16* a, u16 w);
void MpCopy(u16* dst, const u16* src);
// The check of an MpNum input: count not 0; normalised in place (even when the
// check then fails); value not 0; at most maxDigits digits after normalising.
// False means alert 23 for the caller to raise.
bool MpValid(u16* a, u16 maxDigits = kMpMaxDigits);

// --- the bridge to libcrypto ------------------------------------------------

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;

// Keeps libcrypto's error queue as the host left it: errors raised inside
// one call are read there and dropped when the mark goes.
struct BnErrMark {
  BnErrMark();
  ~BnErrMark();
  BnErrMark(const BnErrMark&) = delete;
  BnErrMark& operator=(const BnErrMark&) = delete;
};

// The 2n bytes of a's digits, each high byte first, into `bn`; false when
// libcrypto cannot hold them.
bool MpToBn(const u16* a, BIGNUM* bn);
// The value's L big-endian bytes as (L + 1) / 2 digits (a lone first byte
// when L is odd); zero is written as the count 0. False (nothing written)
// when the value has more than kMpMaxDigits + 1 digits.
bool MpFromBn(const BIGNUM* bn, u16* out);

// --- the own arithmetic (operands normalised, results normalised) ----------

void MpSetWord(u16* a, u16 w);
void MpAdd(u16* r, const u16* a, const u16* b);
void MpAddWord(u16* r, const u16* a, u16 w);
// r = a - b, a >= b.
void MpSub(u16* r, const u16* a, const u16* b);
void MpSubWord(u16* r, const u16* a, u16 w);
// (a - b) mod m for a, b below m.
void MpSubMod(u16* r, const u16* a, const u16* b, const u16* m);
void MpMul(u16* r, const u16* a, const u16* b);
void MpMulWord(u16* r, const u16* a, u16 w);
// a mod w, w not 0.
u16 MpModWord(const u16* a, u16 w);
// quot = a div b, rem = a mod b. A zero divisor raises alert 22 and writes
// nothing; the result is then false.
bool MpDivMod(u16* quot, u16* rem, const u16* a, const u16* b);
bool MpMod(u16* r, const u16* a, const u16* m);
bool MpMulMod(u16* r, const u16* a, const u16* b, const u16* m);
// r = b^e mod m; e = 0 gives 1.
bool MpModExp(u16* r, const u16* b, const u16* e, const u16* m);
// r = (b1^e1 mod m) (b2^e2 mod m) mod m, in one pass where m is odd.
bool MpModExp2(u16* r, const u16* b1, const u16* e1, const u16* b2, const u16* e2, const u16* m);
// r = a^-1 mod m for a and m coprime (not checked).
bool MpModInverse(u16* r, const u16* a, const u16* m);
int MpGreater(const u16* a, const u16* b);
int MpEqual(u16* a, u16* b);
int MpGtWord(const u16* a, u16 w);
void MpShr1(u16* a);
// Bit length - 1 (bit 0 the low bit of the last digit); -1 for zero.
int MpHighBit(const u16* a);
int MpTestBit(int i, const u16* a);
// a = a mod 2^k in place; a number of fewer than ceil(k/16) digits is left.
void MpKeepLowBits(u16* a, int k);
// 64 digits from 128 bytes of the public-key generator, first byte most
// significant.
void MpRandom(u16* a);
// Trial division by the odd primes below 4096, then ten Miller-Rabin rounds
// with bases from the public-key generator.
int MpIsPrime(const u16* n);

// Whether the Montgomery products use the processor's mulx/adcx/adox (x86
// with BMI2 and ADX) rather than the portable code; tests can turn that off
// to check the portable code on such a processor.
bool MpMontgomeryAdxAvailable();
void UseMpMontgomeryAdxForTests(bool on);
// Whether exponentiations modulo numbers of 416 bits or more use AVX-512 IFMA
// products on 52-bit limbs (crypto/mpnum_ifma.cpp); tests can turn that off.
bool MpMontgomeryIfmaAvailable();
void UseMpMontgomeryIfmaForTests(bool on);

// How often MpDivMod needed its add-back step (a statistic for the tests).
extern u32 MpAddBackCount;

}  // namespace qel
