// IDEA (64-bit block, 128-bit key, eight rounds and an output transformation)
// and the exports IDEAECB, IDEACBC, IDEACFB and IDEAOFB.
//
// A block is four 16-bit words and the key eight, each word most significant
// byte first. A round mixes three group operations on 16-bit words: XOR,
// addition modulo 2^16 and multiplication modulo 2^16 + 1, where the word 0
// stands for 2^16. The encryption schedule is the key read as eight words,
// then the 128-bit key rotated left by 25 bits for each next eight; the
// decryption schedule takes the subkeys in reverse order, inverting the
// multiplicative ones modulo 2^16 + 1 and negating the additive ones (the
// middle two additive keys of each inner round change places, since the
// round swaps the middle words).
//
// What each export keeps between calls (zero at load): IDEAECB and IDEACBC
// both schedules, so a call with newkey 0 deciphers under the last key
// whatever direction the keying call had; IDEACFB the encryption schedule;
// IDEAOFB the encryption schedule and its 8-byte register. The modes:
//   IDEACBC  CBC; the last ciphertext block goes back into the IV, so the
//            next call with the same buffer continues the chain.
//   IDEACFB  n-bit CFB on the IV as the register, written back at the end.
//   IDEAOFB  n-bit OFB on a kept register, loaded from the IV only with a
//            new key; the IV is never written.
#include "crypto/idea.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#define QEL_IDEA_LANES 1
#include "crypto/idea_lanes.h"
#endif

#include "crypto/cipher.h"
#include "support/alerts.h"
#include "support/lengths.h"

namespace qel {
namespace {

// Multiplication modulo 65537 with 0 standing for 65536.
inline u32 Mul(u32 a, u32 b) {
  a &= 0xFFFF;
  b &= 0xFFFF;
  if (a == 0) return (0x10001 - b) & 0xFFFF;
  if (b == 0) return (0x10001 - a) & 0xFFFF;
  u32 p = a * b;
  u32 lo = p & 0xFFFF, hi = p >> 16;
  return (lo - hi + (lo < hi)) & 0xFFFF;
}

// The multiplicative inverse modulo 65537 (0 and 1 are their own inverses),
// by the extended Euclidean algorithm.
u32 MulInverse(u32 x) {
  x &= 0xFFFF;
  if (x <= 1) return x;
  int64_t t0 = 0, t1 = 1, r0 = 0x10001, r1 = x;
  while (r1 != 0) {
    int64_t q = r0 / r1, r = r0 - q * r1, t = t0 - q * t1;
    r0 = r1, r1 = r;
    t0 = t1, t1 = t;
  }
  if (t0 < 0) t0 += 0x10001;
  return static_cast<u32>(t0) & 0xFFFF;
}

inline u32 Neg(u32 x) { return (0x10000 - x) & 0xFFFF; }

inline u32 Word(const u8* p) { return static_cast<u32>(p[0]) << 8 | p[1]; }
inline void PutWord(u8* p, u32 w) {
  p[0] = static_cast<u8>(w >> 8);
  p[1] = static_cast<u8>(w);
}

struct BothScheds {
  IdeaKeySched enc, dec;
};
struct OfbState {
  IdeaKeySched enc;
  u8 reg[8];
};

KeptState<BothScheds> ecbKey, cbcKey;
KeptState<IdeaKeySched> cfbKey;
KeptState<OfbState> ofbKey;

void BuildBoth(const u8* key, BothScheds& s) {
  IdeaEncryptionKey(key, s.enc);
  IdeaDecryptionKey(s.enc, s.dec);
}

inline void Xor8(u8* dst, const u8* a, const u8* b) {
  for (int i = 0; i < 8; ++i) dst[i] = a[i] ^ b[i];
}

void Ecb(const IdeaKeySched& s, const u8* in, u8* out, u32 len) { IdeaBlocks(s, in, out, len / 8); }

// Blocks deciphered at once by CBC and CFB: a multiple of every group.
constexpr u32 kChunkBlocks = 32;

// CBC over whole blocks; `chain` starts as the IV and ends as the last
// ciphertext block (read before any output byte of its block is written, so
// deciphering in place chains on the ciphertext). Deciphering needs only the
// ciphertext, so its blocks go through IdeaBlocks a chunk at a time, from a
// copy that keeps them while the output overwrites them in place.
void Cbc(const BothScheds& s, const u8* in, u8* out, u32 len, bool encipher, u8* chain) {
  u8 block[8];
  if (encipher) {
    for (u32 i : Blocks(len, 8)) {
      Xor8(block, in + i, chain);
      IdeaBlock(s.enc, block, out + i);
      std::memcpy(chain, out + i, 8);
    }
    return;
  }
  u8 cipher[8 * kChunkBlocks], plain[8 * kChunkBlocks];
  for (u32 i = 0; i < len;) {
    const u32 n = len - i < sizeof cipher ? len - i : static_cast<u32>(sizeof cipher);
    std::memcpy(cipher, in + i, n);
    IdeaBlocks(s.dec, cipher, plain, n / 8);
    Xor8(out + i, plain, chain);
    for (u32 j = 8; j < n; j += 8) Xor8(out + i + j, plain + j, cipher + j - 8);
    std::memcpy(chain, cipher + n - 8, 8);
    i += n;
  }
  Wipe(plain, sizeof plain);
}

// n-bit CFB: per step O = E(R), n data bytes XOR O, R shifts in the n
// ciphertext bytes.
void Cfb(const IdeaKeySched& s, const u8* in, u8* out, u32 len, u32 n, bool encipher, u8* reg) {
  u8 o[8], c[8];
  if (encipher) {
    for (u32 i : Blocks(len, n)) {
      IdeaBlock(s, reg, o);
      for (u32 j = 0; j < n; ++j) out[i + j] = c[j] = in[i + j] ^ o[j];
      std::memmove(reg, reg + n, 8 - n);
      std::memcpy(reg + 8 - n, c, n);
    }
    return;
  }
  // Deciphering: the register of each step is the eight bytes of the
  // ciphertext stream (the IV before it) that end where the step begins, so
  // a chunk of steps has all its registers before any is enciphered.
  u8 stream[8 + 8 * kChunkBlocks], regs[8 * kChunkBlocks], pads[8 * kChunkBlocks];
  for (u32 i = 0; i < len;) {
    const u32 steps = (len - i) / n < kChunkBlocks ? (len - i) / n : kChunkBlocks, bytes = steps * n;
    std::memcpy(stream, reg, 8);
    std::memcpy(stream + 8, in + i, bytes);
    for (u32 t = 0; t < steps; ++t) std::memcpy(regs + 8 * t, stream + t * n, 8);
    IdeaBlocks(s, regs, pads, steps);
    for (u32 t = 0; t < steps; ++t)
      for (u32 j = 0; j < n; ++j) out[i + t * n + j] = stream[8 + t * n + j] ^ pads[8 * t + j];
    std::memcpy(reg, stream + bytes, 8);
    i += bytes;
  }
  Wipe(pads, sizeof pads);
}

// n-bit OFB: per step O = E(R), n data bytes XOR O, R shifts in O[0..n-1].
void Ofb(const IdeaKeySched& s, const u8* in, u8* out, u32 len, u32 n, u8* reg) {
  u8 o[8];
  for (u32 i : Blocks(len, n)) {
    IdeaBlock(s, reg, o);
    for (u32 j = 0; j < n; ++j) out[i + j] = in[i + j] ^ o[j];
    std::memmove(reg, reg + n, 8 - n);
    std::memcpy(reg + 8 - n, o, n);
  }
}

}  // namespace

void IdeaEncryptionKey(const u8* key, IdeaKeySched& out) {
  u16 k[52];
  for (int i = 0; i < 8; ++i) k[i] = static_cast<u16>(Word(key + 2 * i));
  // Each next word is 16 bits of the 128-bit key rotated left by 25 bits
  // once more than the word eight places before it.
  for (int i = 8; i < 52; ++i) {
    int base = (i / 8 - 1) * 8;  // the group of eight that is rotated
    int j = i % 8;
    u16 a = k[base + (j + 1) % 8], b = k[base + (j + 2) % 8];
    k[i] = static_cast<u16>(a << 9 | b >> 7);
  }
  for (int i = 0; i < 52; ++i) out.k[i] = k[i];
  Wipe(k, sizeof k);
}

void IdeaDecryptionKey(const IdeaKeySched& enc, IdeaKeySched& out) {
  const u32* e = enc.k;
  u32 d[52];
  // Round r of deciphering (0-based) undoes encryption round 8 - r: its
  // first four subkeys invert the output transformation (r = 0) or the
  // round's own first four, and its MA keys are those of round 7 - r.
  for (int r = 0; r <= 8; ++r) {
    const u32* k = e + 6 * (8 - r);  // the four group keys undone by round r
    bool outer = r == 0 || r == 8;   // no middle-word swap around these
    d[6 * r + 0] = MulInverse(k[0]);
    d[6 * r + 1] = Neg(outer ? k[1] : k[2]);
    d[6 * r + 2] = Neg(outer ? k[2] : k[1]);
    d[6 * r + 3] = MulInverse(k[3]);
    if (r < 8) {
      d[6 * r + 4] = e[6 * (7 - r) + 4];
      d[6 * r + 5] = e[6 * (7 - r) + 5];
    }
  }
  for (int i = 0; i < 52; ++i) out.k[i] = d[i];
  Wipe(d, sizeof d);
}

void IdeaBlock(const IdeaKeySched& sched, const u8* in, u8* out) {
  const u32* k = sched.k;
  u32 x1 = Word(in), x2 = Word(in + 2), x3 = Word(in + 4), x4 = Word(in + 6);
  for (int r = 0; r < 8; ++r, k += 6) {
    x1 = Mul(x1, k[0]);
    x2 = (x2 + k[1]) & 0xFFFF;
    x3 = (x3 + k[2]) & 0xFFFF;
    x4 = Mul(x4, k[3]);
    u32 t0 = Mul(x1 ^ x3, k[4]);
    u32 t1 = Mul((t0 + (x2 ^ x4)) & 0xFFFF, k[5]);
    t0 = (t0 + t1) & 0xFFFF;
    x1 ^= t1;
    x4 ^= t0;
    u32 middle = x2 ^ t0;
    x2 = x3 ^ t1;
    x3 = middle;
  }
  // The output transformation undoes the last round's swap of the middle
  // words.
  PutWord(out, Mul(x1, k[0]));
  PutWord(out + 2, (x3 + k[1]) & 0xFFFF);
  PutWord(out + 4, (x2 + k[2]) & 0xFFFF);
  PutWord(out + 6, Mul(x4, k[3]));
}

#if QEL_IDEA_LANES
namespace {

struct Sse2Ops {
  using V = __m128i;
  static constexpr int kBlocks = 8;
  static V Load(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void Store(u8* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V Set(u32 w) { return _mm_set1_epi16(static_cast<short>(w)); }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V SubSat(V a, V b) { return _mm_subs_epu16(a, b); }
  static V MulLo(V a, V b) { return _mm_mullo_epi16(a, b); }
  static V MulHi(V a, V b) { return _mm_mulhi_epu16(a, b); }
  static V CmpEq(V a, V b) { return _mm_cmpeq_epi16(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  static V Shl8(V a) { return _mm_slli_epi16(a, 8); }
  static V Shr8(V a) { return _mm_srli_epi16(a, 8); }
  static V Lo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V Hi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  static V Lo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
  static V Hi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
  static V Lo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  static V Hi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
};

// AVX2 with the system saving the YMM registers: sixteen lanes; else the
// eight of SSE2, which every x86-64 processor has.
int DetectIdeaLanes() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27)) || !(c & (1u << 28))) return 8;  // OSXSAVE, AVX
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6 || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return 8;
  return (b & (1u << 5)) ? 16 : 8;  // AVX2
}

int DetectedIdeaLanes() {
  static const int lanes = DetectIdeaLanes();
  return lanes;
}
int ideaLaneCap = 16;  // lowered by tests only

}  // namespace

int IdeaLanesAvailable() { return DetectedIdeaLanes(); }
void UseIdeaLanesForTests(int blocks) { ideaLaneCap = blocks; }

void IdeaBlocks(const IdeaKeySched& sched, const u8* in, u8* out, size_t blocks) {
  const int lanes = DetectedIdeaLanes() < ideaLaneCap ? DetectedIdeaLanes() : ideaLaneCap;
  if (lanes >= 16 && blocks >= 16) {
    IdeaGroupsAvx2(sched, in, out, blocks / 16);
    const size_t done = blocks / 16 * 16;
    in += 8 * done, out += 8 * done, blocks -= done;
  }
  if (lanes >= 8)
    for (; blocks >= 8; blocks -= 8, in += 64, out += 64) IdeaGroup<Sse2Ops>(sched.k, in, out);
  for (; blocks; --blocks, in += 8, out += 8) IdeaBlock(sched, in, out);
}
#else
int IdeaLanesAvailable() { return 1; }
void UseIdeaLanesForTests(int) {}
void IdeaBlocks(const IdeaKeySched& sched, const u8* in, u8* out, size_t blocks) {
  for (; blocks; --blocks, in += 8, out += 8) IdeaBlock(sched, in, out);
}
#endif

void ResetIdeaForTests() {
  ecbKey.Reset();
  cbcKey.Reset();
  cfbKey.Reset();
  ofbKey.Reset();
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL IDEAECB(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                            const u16* mode, u16* status) {
  CipherFrame frame(44, status, in, out, len, newkey, key, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) || frame.BadNewKey(newkey) ||
      frame.BadKey(key, 5) || frame.BadMode(mode, 6))
    return frame.result();
  ecbKey.Renew(*newkey, [&](BothScheds& s) { BuildBoth(key, s); });
  Ecb(*mode == 0 ? ecbKey.value.enc : ecbKey.value.dec, in, out, *len);
  return frame.done();
}

// Unlike DEACBC, mode comes before the IV, and the IV is written back.
QEL_API u16 QELCALL IDEACBC(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                            const u16* mode, u8* iv, u16* status) {
  CipherFrame frame(42, status, in, out, len, newkey, key, mode, iv, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) || frame.BadNewKey(newkey) ||
      frame.BadKey(key, 5) || frame.BadMode(mode, 6) || frame.BadIv(iv, 7))
    return frame.result();
  cbcKey.Renew(*newkey, [&](BothScheds& s) { BuildBoth(key, s); });
  u8 chain[8];
  std::memcpy(chain, iv, 8);
  Cbc(cbcKey.value, in, out, *len, *mode == 0, chain);
  std::memcpy(iv, chain, 8);
  return frame.done();
}

QEL_API u16 QELCALL IDEACFB(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                            const u16* fbits, u8* iv, const u16* mode, u16* status) {
  CipherFrame frame(43, status, in, out, len, newkey, key, fbits, iv, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len) || frame.BadFeedbackWidth(fbits, 6) ||
      frame.BadLen(len, *fbits / 8) || frame.BadNewKey(newkey) || frame.BadKey(key, 5) ||
      frame.BadFeedbackSize(fbits, 6) || frame.BadIv(iv, 7) || frame.BadMode(mode, 8))
    return frame.result();
  cfbKey.Renew(*newkey, [&](IdeaKeySched& s) { IdeaEncryptionKey(key, s); });
  u8 reg[8];
  std::memcpy(reg, iv, 8);
  Cfb(cfbKey.value, in, out, *len, *fbits / 8u, *mode == 0, reg);
  std::memcpy(iv, reg, 8);
  return frame.done();
}

// The length is a multiple of 8 whatever the feedback size; mode is checked
// but both directions are the same operation.
QEL_API u16 QELCALL IDEAOFB(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                            const u16* fbits, const u8* iv, const u16* mode, u16* status) {
  CipherFrame frame(45, status, in, out, len, newkey, key, fbits, iv, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) || frame.BadNewKey(newkey) ||
      frame.BadKey(key, 5) || frame.BadFeedbackSize(fbits, 6) || frame.BadIv(iv, 7) || frame.BadMode(mode, 8))
    return frame.result();
  ofbKey.Renew(*newkey, [&](OfbState& s) {
    IdeaEncryptionKey(key, s.enc);
    std::memcpy(s.reg, iv, 8);
  });
  Ofb(ofbKey.value.enc, in, out, *len, *fbits / 8u, ofbKey.value.reg);
  return frame.done();
}

}  // extern "C"
