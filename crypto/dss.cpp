// DSS: the Digital Signature Algorithm with SHA-1, a 160-bit q and p of 512
// to 1024 bits, on the library's own MpNum arithmetic.
//
// Where it departs from the standard: a composite q candidate is followed by
// the candidate from SEED + 1 (not a fresh SEED) while p is searched from the
// caller's SEED itself; g uses a base h derived from the seed (h = 2 for the
// published example's SEED); x and k come from the caller's key and signature
// seeds through G with no seed update, so one signature seed gives one k; the
// prime test is MpIsPrime. Inputs longer than the working numbers (64 digits)
// are refused with alert 23.
#include <cstring>

#include <openssl/crypto.h>

#include "crypto/mpgen.h"
#include "crypto/mpnum.h"
#include "crypto/sha1.h"
#include "support/alerts.h"

namespace qel {
namespace {

constexpr u16 kDssDigits = kMpWorkDigits - 1;  // the longest input, 64 digits
constexpr u16 kCounterLimit = 4096;
using Work = u16[kMpWorkWords + kMpWorkDigits + 2];  // room for a product too

// The SEED of the published example, for which the base h is 2.
constexpr u8 kFipsExampleSeed[20] = {0xD5, 0x01, 0x4E, 0x4B, 0x60, 0xEF, 0x2B, 0xA8, 0xB6, 0x21,
                                     0x1B, 0x40, 0x62, 0xBA, 0x32, 0x24, 0xE0, 0x42, 0x7D, 0xD3};

constexpr u32 kSha1Init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

bool BadSeedLength(u16 len) { return len < 20 || len > 64; }

u32 LoadBe(const u8* b) { return (u32{b[0]} << 24) | (u32{b[1]} << 16) | (u32{b[2]} << 8) | b[3]; }
void StoreBe(u32 w, u8* b) {
  b[0] = static_cast<u8>(w >> 24);
  b[1] = static_cast<u8>(w >> 16);
  b[2] = static_cast<u8>(w >> 8);
  b[3] = static_cast<u8>(w);
}

// 2n bytes as n digits, the first byte most significant; normalised.
void BytesToMp(const u8* bytes, u16 n, u16* out) {
  out[0] = n;
  for (u16 i = 0; i < n; ++i) out[1 + i] = static_cast<u16>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  MpNorm(out);
}

// SHA-1 of a whole byte string; false (the status word set by the driver)
// when it refuses the input.
bool Digest(const u8* data, const u32* len, u8 out[20]) {
  Sha1Ctx ctx;
  const u16 one = 1;
  u16 st = 0;
  bool ok = Sha1Digest(data, len, &ctx, &one, &one, out, &st) == 0;
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return ok;
}

}  // namespace

// The function G: one SHA-1 compression of a 64-byte block with the chaining
// value taken from t; the result back into t.
void DssG(const u8 block[64], u8 t[20]) {
  Sha1Ctx ctx{};
  for (int i = 0; i < 5; ++i) ctx.h[i] = LoadBe(t + 4 * i);
  for (int i = 0; i < 16; ++i) ctx.data[i] = LoadBe(block + 4 * i);
  Sha1Transform(&ctx);
  for (int i = 0; i < 5; ++i) StoreBe(ctx.h[i], t + 4 * i);
  OPENSSL_cleanse(&ctx, sizeof ctx);
}

// seed = seed + k modulo 2^(8 len): from the last byte, with carry.
void DssSeedAdd(u8* seed, u16 len, u32 k) {
  u32 carry = k;
  for (int i = len - 1; i >= 0 && carry; --i) {
    u32 sum = seed[i] + (carry & 0xFF);
    seed[i] = static_cast<u8>(sum);
    carry = (carry >> 8) + (sum >> 8);
  }
}

namespace {

// G over a seed zero-filled to 64 bytes, reduced mod q.
void SeedToNumber(const u8* seed, u16 len, const u32 t0[5], const u16* q, u16* out) {
  u8 block[64] = {};
  std::memcpy(block, seed, len);
  u8 t[20];
  for (int i = 0; i < 5; ++i) StoreBe(t0[i], t + 4 * i);
  DssG(block, t);
  Work v;
  BytesToMp(t, 10, v);
  MpMod(out, v, q);
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(t, sizeof t);
  OPENSSL_cleanse(v, sizeof v);
}

}  // namespace

// The search for q and p from SEED; false when no p turns up within the
// counter limit (the counter is then kCounterLimit).
bool DssGenPQ(const u8* seedIn, u16 len, u16 L, u16* p, u16* q, u16* counterOut) {
  const int n = (L - 1) / 160, b = (L - 1) % 160;
  u8 seed[64], work[64];
  std::memcpy(seed, seedIn, len);
  // q: U = SHA-1(SEED + i) ^ SHA-1(SEED + i + 1) with bits 159 and 0 set.
  const u32 dl = len;
  for (u32 i = 0;; ++i) {
    u8 d1[20], d2[20];
    std::memcpy(work, seed, len);
    DssSeedAdd(work, len, i);
    Digest(work, &dl, d1);
    DssSeedAdd(work, len, 1);
    Digest(work, &dl, d2);
    for (int k = 0; k < 20; ++k) d1[k] ^= d2[k];
    q[0] = 10;
    for (int k = 0; k < 10; ++k) q[1 + k] = static_cast<u16>((d1[2 * k] << 8) | d1[2 * k + 1]);
    q[1] |= 0x8000;
    q[10] |= 1;
    if (MpIsPrime(q)) break;
  }
  // p: X from SEED + offset + k, k = 0..n, moved down to 1 mod 2q.
  const u16 digits = static_cast<u16>(L / 16);
  Work x, cmod, q2, t;
  MpAdd(q2, q, q);
  u32 offset = 2;
  for (u16 counter = 0; counter < kCounterLimit; ++counter, offset += static_cast<u32>(n) + 1) {
    x[0] = digits;
    std::memset(x + 1, 0, digits * sizeof(u16));
    for (int k = 0; k <= n; ++k) {
      std::memcpy(work, seed, len);
      DssSeedAdd(work, len, offset + static_cast<u32>(k));
      u8 d[20];
      Digest(work, &dl, d);
      // V_k fills digits 10k .. 10k + 9 (counted from the least significant);
      // V_n only its b low bits.
      for (int j = 0; j < 10; ++j) {
        const int pos = 10 * k + (9 - j);  // digit index from the low end
        if (pos >= digits) continue;
        u16 digit = static_cast<u16>((d[2 * j] << 8) | d[2 * j + 1]);
        if (k == n) {
          const int lowBit = 16 * (pos - 10 * n);
          if (lowBit >= b) digit = 0;
          else if (b - lowBit < 16) digit &= static_cast<u16>((1u << (b - lowBit)) - 1);
        }
        x[digits - pos] = digit;
      }
    }
    x[1] |= 0x8000;  // + 2^(L-1)
    if (!MpMod(cmod, x, q2)) return false;
    if (MpIsWord(cmod, 0)) {
      MpAddWord(t, x, 1);
    } else {
      MpSub(t, x, cmod);
      MpAddWord(t, t, 1);
    }
    if (MpHighBit(t) == L - 1 && MpIsPrime(t)) {
      MpCopy(p, t);
      *counterOut = counter;
      return true;
    }
  }
  *counterOut = kCounterLimit;
  return false;
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL DSSPARAM(const u8* seed, const u16* seedLen, const u16* L, u16* p, u16* q, u16* g,
                             u16* counter, u16* status) {
  Frame frame(26, status, seed, seedLen, L, p, q, g, counter, status);
  if (!seed) return frame.bad(2, 1);
  if (!seedLen) return frame.bad(2, 2);
  if (!L) return frame.bad(2, 3);
  if (!p) return frame.bad(3, 4);
  if (!q) return frame.bad(3, 5);
  if (!g) return frame.bad(3, 6);
  if (!counter) return frame.bad(3, 7);
  if (*L < 512 || *L > 1024 || *L % 64 != 0) return frame.bad(12, 3);
  if (BadSeedLength(*seedLen)) return frame.bad(20, 2);
  const u16 len = *seedLen;

  RndSetSeed(seed, 8);
  Work wp, wq, h, pm3, e, wg, t, rem;
  u16 count = 0;
  if (!DssGenPQ(seed, len, *L, wp, wq, &count)) {
    // No p within the counter's range: the caller needs another SEED.
    *counter = count;
    AlertRaise(kAlertBadEncoding);
    return frame.done();
  }
  // e = (p - 1) div q.
  MpSubWord(t, wp, 1);
  if (!MpDivMod(e, rem, t, wq)) return frame.done();
  if (len == sizeof kFipsExampleSeed && std::memcmp(seed, kFipsExampleSeed, len) == 0) {
    MpSetWord(h, 2);
  } else {
    // h from SHA-1(SEED), SHA-1(SEED + 3), ... ten digits each, filling as
    // many digits as p has from the least significant end.
    const u16 digits = wp[0];
    h[0] = digits;
    u8 work[64];
    for (u16 filled = 0, j = 0; filled < digits; ++j) {
      std::memcpy(work, seed, len);
      DssSeedAdd(work, len, 3u * j);
      u8 d[20];
      const u32 dl = len;
      Digest(work, &dl, d);
      for (int k = 9; k >= 0 && filled < digits; --k, ++filled)
        h[digits - filled] = static_cast<u16>((d[2 * k] << 8) | d[2 * k + 1]);
    }
    MpNorm(h);
    MpSubWord(pm3, wp, 3);
    if (!MpMod(t, h, pm3)) return frame.done();
    MpAddWord(h, t, 2);
  }
  if (!MpModExp(wg, h, e, wp)) return frame.done();
  MpCopy(p, wp);
  MpCopy(q, wq);
  MpCopy(g, wg);
  *counter = count;
  return frame.done();
}

QEL_API u16 QELCALL DSSGENK(u16* p, u16* q, u16* g, const u8* keySeed, const u16* keySeedLen, u16* x, u16* y,
                            u16* status) {
  Frame frame(25, status, p, q, g, keySeed, keySeedLen, x, y, status);
  if (!p) return frame.bad(2, 1);
  if (!q) return frame.bad(2, 2);
  if (!g) return frame.bad(2, 3);
  if (!keySeed) return frame.bad(2, 4);
  if (!keySeedLen) return frame.bad(2, 5);
  if (!x) return frame.bad(3, 6);
  if (!y) return frame.bad(3, 7);
  if (BadSeedLength(*keySeedLen)) return frame.bad(20, 5);
  if (!MpValid(p, kDssDigits)) return frame.bad(23, 1);
  if (!MpValid(q, kDssDigits)) return frame.bad(23, 2);
  if (!MpValid(g, kDssDigits)) return frame.bad(23, 3);
  Work wx, wy;
  SeedToNumber(keySeed, *keySeedLen, kSha1Init, q, wx);
  if (!MpModExp(wy, g, wx, p)) return frame.done();
  MpCopy(x, wx);
  MpCopy(y, wy);
  OPENSSL_cleanse(wx, sizeof wx);
  return frame.done();
}

QEL_API u16 QELCALL DSSSIGN(const u8* msg, const u32* msgLen, u16* p, u16* q, u16* g, u16* x, const u8* sigSeed,
                            const u16* sigSeedLen, u16* r, u16* s, u16* status) {
  Frame frame(27, status, msg, msgLen, p, q, g, x, sigSeed, sigSeedLen, r, s, status);
  if (!msg) return frame.bad(2, 1);
  if (!msgLen) return frame.bad(2, 2);
  if (!p) return frame.bad(2, 3);
  if (!q) return frame.bad(2, 4);
  if (!g) return frame.bad(2, 5);
  if (!x) return frame.bad(2, 6);
  if (!sigSeed) return frame.bad(2, 7);
  if (!sigSeedLen) return frame.bad(2, 8);
  if (!r) return frame.bad(3, 9);
  if (!s) return frame.bad(3, 10);
  if (BadSeedLength(*sigSeedLen)) return frame.bad(20, 8);
  if (!MpValid(p, kDssDigits)) return frame.bad(23, 3);
  if (!MpValid(q, kDssDigits)) return frame.bad(23, 4);
  if (!MpValid(g, kDssDigits)) return frame.bad(23, 5);
  if (!MpValid(x, kDssDigits)) return frame.bad(23, 6);
  // The digest first: a message the driver refuses (length 0) ends the call
  // with its status 5 before anything is written.
  u8 digest[20];
  if (!Digest(msg, msgLen, digest)) return frame.done();
  static constexpr u32 kRotated[5] = {kSha1Init[1], kSha1Init[2], kSha1Init[3], kSha1Init[4], kSha1Init[0]};
  Work k, kinv, wr, ws, h, t;
  SeedToNumber(sigSeed, *sigSeedLen, kRotated, q, k);
  // r = (g^k mod p) mod q; s = k^-1 (h + x r) mod q.
  if (!MpModExp(t, g, k, p) || !MpMod(wr, t, q) || !MpModInverse(kinv, k, q)) return frame.done();
  BytesToMp(digest, 10, h);
  if (!MpMulMod(t, x, wr, q)) return frame.done();
  MpAdd(t, t, h);
  if (!MpMulMod(ws, kinv, t, q)) return frame.done();
  MpCopy(r, wr);
  MpCopy(s, ws);
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(kinv, sizeof kinv);
  return frame.done();
}

QEL_API u16 QELCALL DSSCHK(const u8* msg, const u32* msgLen, u16* p, u16* q, u16* g, u16* y, u16* r, u16* s,
                           u16* status) {
  Frame frame(24, status, msg, msgLen, p, q, g, y, r, s, status);
  if (!msg) return frame.bad(2, 1);
  if (!msgLen) return frame.bad(2, 2);
  if (!p) return frame.bad(2, 3);
  if (!q) return frame.bad(2, 4);
  if (!g) return frame.bad(2, 5);
  if (!y) return frame.bad(2, 6);
  if (!r) return frame.bad(2, 7);
  if (!s) return frame.bad(2, 8);
  if (!MpValid(p, kDssDigits)) return frame.bad(23, 3);
  if (!MpValid(q, kDssDigits)) return frame.bad(23, 4);
  if (!MpValid(g, kDssDigits)) return frame.bad(23, 5);
  if (!MpValid(y, kDssDigits)) return frame.bad(23, 6);
  if (!MpValid(r, kDssDigits)) return frame.bad(23, 7);
  if (!MpValid(s, kDssDigits)) return frame.bad(23, 8);
  // r and s in 1 .. q - 1 (zero was refused above).
  if (!MpGreater(q, r) || !MpGreater(q, s)) {
    AlertRaise(kAlertDssCheck);
    return frame.done();
  }
  u8 digest[20];
  if (!Digest(msg, msgLen, digest)) return frame.done();
  Work w, h, u1, u2, v;
  BytesToMp(digest, 10, h);
  if (!MpModInverse(w, s, q) || !MpMulMod(u1, h, w, q) || !MpMulMod(u2, r, w, q) ||
      !MpModExp2(v, g, u1, y, u2, p) || !MpMod(v, v, q))
    return frame.done();
  if (!MpEqual(v, r)) AlertRaise(kAlertDssCheck);
  return frame.done();
}

}  // extern "C"
