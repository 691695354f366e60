// MD4 (RFC 1320): the MD4 export and its block function.
//
// Each 64-byte block is read as sixteen little-endian words and mixed into
// the four state words by three rounds of sixteen steps,
// a = rol(a + f(b, c, d) + x[k] + K, s), with f the selection, majority and
// parity functions and K 0, sqrt(2) and sqrt(3) times 2^30.
#include <cstring>

#include "crypto/digest.h"
#include "support/alerts.h"

namespace qel {
namespace {

inline u32 Rol(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

inline u32 LoadLe32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// Each function is written so that x, the word of the step just before,
// enters last: the terms of y and z are ready earlier. In a step the message
// word and constant are added before f for the same reason. The majority G
// is the sum of two disjoint parts, (y & z) and x & (y ^ z), so only the
// second waits for x.
#define MD4_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD4_H(x, y, z) (((y) ^ (z)) ^ (x))
#define MD4_STEP(f, a, b, c, d, xk, k, s) \
  a += (xk) + (k);                        \
  a += f(b, c, d);                        \
  a = Rol(a, s)
#define MD4_STEP_G(a, b, c, d, xk, k, s) \
  a += (xk) + (k) + ((c) & (d));         \
  a += (b) & ((c) ^ (d));                \
  a = Rol(a, s)

void Md4Blocks(u32 state[4], const u8* data, size_t blocks) {
  u32 x[16];
  for (; blocks; --blocks, data += 64) {
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(data + 4 * i);
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    MD4_STEP(MD4_F, a, b, c, d, x[0], 0, 3);
    MD4_STEP(MD4_F, d, a, b, c, x[1], 0, 7);
    MD4_STEP(MD4_F, c, d, a, b, x[2], 0, 11);
    MD4_STEP(MD4_F, b, c, d, a, x[3], 0, 19);
    MD4_STEP(MD4_F, a, b, c, d, x[4], 0, 3);
    MD4_STEP(MD4_F, d, a, b, c, x[5], 0, 7);
    MD4_STEP(MD4_F, c, d, a, b, x[6], 0, 11);
    MD4_STEP(MD4_F, b, c, d, a, x[7], 0, 19);
    MD4_STEP(MD4_F, a, b, c, d, x[8], 0, 3);
    MD4_STEP(MD4_F, d, a, b, c, x[9], 0, 7);
    MD4_STEP(MD4_F, c, d, a, b, x[10], 0, 11);
    MD4_STEP(MD4_F, b, c, d, a, x[11], 0, 19);
    MD4_STEP(MD4_F, a, b, c, d, x[12], 0, 3);
    MD4_STEP(MD4_F, d, a, b, c, x[13], 0, 7);
    MD4_STEP(MD4_F, c, d, a, b, x[14], 0, 11);
    MD4_STEP(MD4_F, b, c, d, a, x[15], 0, 19);
    MD4_STEP_G(a, b, c, d, x[0], 0x5A827999u, 3);
    MD4_STEP_G(d, a, b, c, x[4], 0x5A827999u, 5);
    MD4_STEP_G(c, d, a, b, x[8], 0x5A827999u, 9);
    MD4_STEP_G(b, c, d, a, x[12], 0x5A827999u, 13);
    MD4_STEP_G(a, b, c, d, x[1], 0x5A827999u, 3);
    MD4_STEP_G(d, a, b, c, x[5], 0x5A827999u, 5);
    MD4_STEP_G(c, d, a, b, x[9], 0x5A827999u, 9);
    MD4_STEP_G(b, c, d, a, x[13], 0x5A827999u, 13);
    MD4_STEP_G(a, b, c, d, x[2], 0x5A827999u, 3);
    MD4_STEP_G(d, a, b, c, x[6], 0x5A827999u, 5);
    MD4_STEP_G(c, d, a, b, x[10], 0x5A827999u, 9);
    MD4_STEP_G(b, c, d, a, x[14], 0x5A827999u, 13);
    MD4_STEP_G(a, b, c, d, x[3], 0x5A827999u, 3);
    MD4_STEP_G(d, a, b, c, x[7], 0x5A827999u, 5);
    MD4_STEP_G(c, d, a, b, x[11], 0x5A827999u, 9);
    MD4_STEP_G(b, c, d, a, x[15], 0x5A827999u, 13);
    MD4_STEP(MD4_H, a, b, c, d, x[0], 0x6ED9EBA1u, 3);
    MD4_STEP(MD4_H, d, a, b, c, x[8], 0x6ED9EBA1u, 9);
    MD4_STEP(MD4_H, c, d, a, b, x[4], 0x6ED9EBA1u, 11);
    MD4_STEP(MD4_H, b, c, d, a, x[12], 0x6ED9EBA1u, 15);
    MD4_STEP(MD4_H, a, b, c, d, x[2], 0x6ED9EBA1u, 3);
    MD4_STEP(MD4_H, d, a, b, c, x[10], 0x6ED9EBA1u, 9);
    MD4_STEP(MD4_H, c, d, a, b, x[6], 0x6ED9EBA1u, 11);
    MD4_STEP(MD4_H, b, c, d, a, x[14], 0x6ED9EBA1u, 15);
    MD4_STEP(MD4_H, a, b, c, d, x[1], 0x6ED9EBA1u, 3);
    MD4_STEP(MD4_H, d, a, b, c, x[9], 0x6ED9EBA1u, 9);
    MD4_STEP(MD4_H, c, d, a, b, x[5], 0x6ED9EBA1u, 11);
    MD4_STEP(MD4_H, b, c, d, a, x[13], 0x6ED9EBA1u, 15);
    MD4_STEP(MD4_H, a, b, c, d, x[3], 0x6ED9EBA1u, 3);
    MD4_STEP(MD4_H, d, a, b, c, x[11], 0x6ED9EBA1u, 9);
    MD4_STEP(MD4_H, c, d, a, b, x[7], 0x6ED9EBA1u, 11);
    MD4_STEP(MD4_H, b, c, d, a, x[15], 0x6ED9EBA1u, 15);
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
  }
}

#undef MD4_F
#undef MD4_STEP_G
#undef MD4_H
#undef MD4_STEP

// The context of the MD4 export (the MD5 layout), zero at load.
Md5Ctx md4Context;

}  // namespace

void ResetMd4ForTests() { std::memset(&md4Context, 0, sizeof md4Context); }

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL MD4(const u8* data, const u32* len, const u16* init, const u16* final, u8* digest, u16* status) {
  Frame frame(52, status, data, len, init, final, digest, status);
  if (!data) return frame.bad(2, 1);
  if (!len) return frame.bad(5, 2);
  if (!init) return frame.bad(2, 3);
  if (!final) return frame.bad(2, 4);
  if (!digest) return frame.bad(2, 5);
  Md5CtxCall(md4Context, data, *len, *init, *final, digest, Md4Blocks);
  return frame.done();
}

}  // extern "C"
