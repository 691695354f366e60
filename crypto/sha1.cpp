// SHA-1 (FIPS 180-1): the SHA1 export, the caller-held driver Sha1Digest and
// the compression function in two forms, portable and with the x86 SHA
// instructions, chosen at run time.
//
// Message layout: 64-byte blocks read as sixteen big-endian words; the last
// block carries 0x80 after the message, zeros, then the 64-bit bit count
// big-endian (a tail of 56 bytes or more spills the count into one more
// block). The digest is h[0..4] big-endian.
#include "crypto/sha1.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QEL_SHA1_X86 1
#endif

#include "support/alerts.h"

namespace qel {
namespace {

inline u32 Rol(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

inline u32 LoadBe32(const u8* p) {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}
inline void StoreBe32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 24), p[1] = static_cast<u8>(v >> 16), p[2] = static_cast<u8>(v >> 8),
  p[3] = static_cast<u8>(v);
}

constexpr u32 kInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// The context of the SHA1 export, zero at load.
Sha1Ctx sha1Context;

// The four round functions with their constants, and the message schedule
// kept as a ring of sixteen words: w[i & 15] = rol1(w[i-3] ^ w[i-8] ^ w[i-14] ^ w[i-16]).
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_W(i) (w[(i) & 15] = Rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define SHA1_STEP(f, k, wi, a, b, c, d, e) \
  do {                                     \
    e += Rol(a, 5) + f(b, c, d) + (k) + (wi); \
    b = Rol(b, 30);                        \
  } while (0)
// Five rounds rename the working variables back to where they started.
#define SHA1_FIVE(f, k, W, i)                  \
  SHA1_STEP(f, k, W(i), a, b, c, d, e);        \
  SHA1_STEP(f, k, W((i) + 1), e, a, b, c, d);  \
  SHA1_STEP(f, k, W((i) + 2), d, e, a, b, c);  \
  SHA1_STEP(f, k, W((i) + 3), c, d, e, a, b);  \
  SHA1_STEP(f, k, W((i) + 4), b, c, d, e, a)
#define SHA1_LOADED(i) w[i]

#if QEL_SHA1_X86
// Chosen once: the SHA extensions need SSSE3 and SSE4.1 beside them.
bool DetectShaInstructions() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  bool sha = b & (1u << 29);
  return ssse3 && sse41 && sha;
}
#endif

}  // namespace

void Sha1BlocksPortable(u32 h[5], const u8* data, size_t blocks) {
  u32 w[16];
  for (; blocks; --blocks, data += 64) {
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(data + 4 * i);
    u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    SHA1_FIVE(SHA1_CH, 0x5A827999u, SHA1_LOADED, 0);
    SHA1_FIVE(SHA1_CH, 0x5A827999u, SHA1_LOADED, 5);
    SHA1_FIVE(SHA1_CH, 0x5A827999u, SHA1_LOADED, 10);
    SHA1_STEP(SHA1_CH, 0x5A827999u, w[15], a, b, c, d, e);
    SHA1_STEP(SHA1_CH, 0x5A827999u, SHA1_W(16), e, a, b, c, d);
    SHA1_STEP(SHA1_CH, 0x5A827999u, SHA1_W(17), d, e, a, b, c);
    SHA1_STEP(SHA1_CH, 0x5A827999u, SHA1_W(18), c, d, e, a, b);
    SHA1_STEP(SHA1_CH, 0x5A827999u, SHA1_W(19), b, c, d, e, a);
    SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, SHA1_W, 20);
    SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, SHA1_W, 25);
    SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, SHA1_W, 30);
    SHA1_FIVE(SHA1_PARITY, 0x6ED9EBA1u, SHA1_W, 35);
    SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, SHA1_W, 40);
    SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, SHA1_W, 45);
    SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, SHA1_W, 50);
    SHA1_FIVE(SHA1_MAJ, 0x8F1BBCDCu, SHA1_W, 55);
    SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, SHA1_W, 60);
    SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, SHA1_W, 65);
    SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, SHA1_W, 70);
    SHA1_FIVE(SHA1_PARITY, 0xCA62C1D6u, SHA1_W, 75);
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
}

#if QEL_SHA1_X86
// The SHA extensions hold A..D in one vector (A in the top lane) and E in
// the top lane of another. sha1rnds4 runs four rounds with E already added
// to the first of their four message words; sha1nexte derives the next E
// (rol30 of the A four rounds back) and adds it to the next message words;
// sha1msg1/sha1msg2 with one XOR extend the schedule four words at a time.
__attribute__((target("sha,sse4.1"))) void Sha1BlocksHardware(u32 h[5], const u8* data, size_t blocks) {
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; blocks; --blocks, data += 64) {
    const __m128i abcdSaved = abcd, eSaved = e0;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), reverse);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), reverse);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), reverse);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), reverse);
    __m128i prev = abcd;
// Four rounds with message words m and round function f (the next E from
// the A of four rounds back).
#define SHA1_NI_ROUNDS(m, f)                  \
  do {                                        \
    __m128i e = _mm_sha1nexte_epu32(prev, m); \
    prev = abcd;                              \
    abcd = _mm_sha1rnds4_epu32(abcd, e, f);   \
  } while (0)
    // The schedule is spread over the groups as each input is ready: the
    // words of group g+1 are finished with sha1msg2, those of g+2 take
    // their XOR and those of g+3 start with sha1msg1, all from group g's.
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, m0), 0);  // rounds 0-3
    SHA1_NI_ROUNDS(m1, 0);  // rounds 4-7
    m0 = _mm_sha1msg1_epu32(m0, m1);
    SHA1_NI_ROUNDS(m2, 0);  // rounds 8-11
    m0 = _mm_xor_si128(m0, m2); m1 = _mm_sha1msg1_epu32(m1, m2);
    SHA1_NI_ROUNDS(m3, 0);  // rounds 12-15
    m0 = _mm_sha1msg2_epu32(m0, m3); m1 = _mm_xor_si128(m1, m3); m2 = _mm_sha1msg1_epu32(m2, m3);
    SHA1_NI_ROUNDS(m0, 0);  // rounds 16-19
    m1 = _mm_sha1msg2_epu32(m1, m0); m2 = _mm_xor_si128(m2, m0); m3 = _mm_sha1msg1_epu32(m3, m0);
    SHA1_NI_ROUNDS(m1, 1);  // rounds 20-23
    m2 = _mm_sha1msg2_epu32(m2, m1); m3 = _mm_xor_si128(m3, m1); m0 = _mm_sha1msg1_epu32(m0, m1);
    SHA1_NI_ROUNDS(m2, 1);  // rounds 24-27
    m3 = _mm_sha1msg2_epu32(m3, m2); m0 = _mm_xor_si128(m0, m2); m1 = _mm_sha1msg1_epu32(m1, m2);
    SHA1_NI_ROUNDS(m3, 1);  // rounds 28-31
    m0 = _mm_sha1msg2_epu32(m0, m3); m1 = _mm_xor_si128(m1, m3); m2 = _mm_sha1msg1_epu32(m2, m3);
    SHA1_NI_ROUNDS(m0, 1);  // rounds 32-35
    m1 = _mm_sha1msg2_epu32(m1, m0); m2 = _mm_xor_si128(m2, m0); m3 = _mm_sha1msg1_epu32(m3, m0);
    SHA1_NI_ROUNDS(m1, 1);  // rounds 36-39
    m2 = _mm_sha1msg2_epu32(m2, m1); m3 = _mm_xor_si128(m3, m1); m0 = _mm_sha1msg1_epu32(m0, m1);
    SHA1_NI_ROUNDS(m2, 2);  // rounds 40-43
    m3 = _mm_sha1msg2_epu32(m3, m2); m0 = _mm_xor_si128(m0, m2); m1 = _mm_sha1msg1_epu32(m1, m2);
    SHA1_NI_ROUNDS(m3, 2);  // rounds 44-47
    m0 = _mm_sha1msg2_epu32(m0, m3); m1 = _mm_xor_si128(m1, m3); m2 = _mm_sha1msg1_epu32(m2, m3);
    SHA1_NI_ROUNDS(m0, 2);  // rounds 48-51
    m1 = _mm_sha1msg2_epu32(m1, m0); m2 = _mm_xor_si128(m2, m0); m3 = _mm_sha1msg1_epu32(m3, m0);
    SHA1_NI_ROUNDS(m1, 2);  // rounds 52-55
    m2 = _mm_sha1msg2_epu32(m2, m1); m3 = _mm_xor_si128(m3, m1); m0 = _mm_sha1msg1_epu32(m0, m1);
    SHA1_NI_ROUNDS(m2, 2);  // rounds 56-59
    m3 = _mm_sha1msg2_epu32(m3, m2); m0 = _mm_xor_si128(m0, m2); m1 = _mm_sha1msg1_epu32(m1, m2);
    SHA1_NI_ROUNDS(m3, 3);  // rounds 60-63
    m0 = _mm_sha1msg2_epu32(m0, m3); m1 = _mm_xor_si128(m1, m3); m2 = _mm_sha1msg1_epu32(m2, m3);
    SHA1_NI_ROUNDS(m0, 3);  // rounds 64-67
    m1 = _mm_sha1msg2_epu32(m1, m0); m2 = _mm_xor_si128(m2, m0); m3 = _mm_sha1msg1_epu32(m3, m0);
    SHA1_NI_ROUNDS(m1, 3);  // rounds 68-71
    m2 = _mm_sha1msg2_epu32(m2, m1); m3 = _mm_xor_si128(m3, m1);
    SHA1_NI_ROUNDS(m2, 3);  // rounds 72-75
    m3 = _mm_sha1msg2_epu32(m3, m2);
    SHA1_NI_ROUNDS(m3, 3);  // rounds 76-79
#undef SHA1_NI_ROUNDS
    e0 = _mm_sha1nexte_epu32(prev, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<u32>(_mm_extract_epi32(e0, 3));
}

bool Sha1HardwareAvailable() {
  static const bool available = DetectShaInstructions();
  return available;
}
#else
void Sha1BlocksHardware(u32 h[5], const u8* data, size_t blocks) { Sha1BlocksPortable(h, data, blocks); }
bool Sha1HardwareAvailable() { return false; }
#endif

void Sha1Blocks(u32 h[5], const u8* data, size_t blocks) {
  if (Sha1HardwareAvailable())
    Sha1BlocksHardware(h, data, blocks);
  else
    Sha1BlocksPortable(h, data, blocks);
}

void Sha1Init(Sha1Ctx* ctx) {
  std::memcpy(ctx->h, kInit, sizeof kInit);
  ctx->countLo = ctx->countHi = 0;
}

void Sha1Transform(Sha1Ctx* ctx) {
  u8 block[64];
  for (int i = 0; i < 16; ++i) StoreBe32(block + 4 * i, ctx->data[i]);
  Sha1Blocks(ctx->h, block, 1);
}

namespace {

// One call's work once its arguments are accepted.
void Sha1Run(Sha1Ctx& ctx, const u8* data, u32 len, bool init, bool final, u8* digest) {
  if (init) Sha1Init(&ctx);
  uint64_t bits = (static_cast<uint64_t>(ctx.countHi) << 32 | ctx.countLo) + static_cast<uint64_t>(len) * 8;
  ctx.countLo = static_cast<u32>(bits), ctx.countHi = static_cast<u32>(bits >> 32);
  Sha1Blocks(ctx.h, data, len / 64);
  u32 tail = len % 64;
  std::memcpy(ctx.data, data + (len - tail), tail);
  if (!final) return;
  u8 block[64] = {};
  std::memcpy(block, data + (len - tail), tail);
  block[tail] = 0x80;
  for (int i = 0; i < 16; ++i) ctx.data[i] = LoadBe32(block + 4 * i);
  if (tail >= 56) {
    Sha1Transform(&ctx);
    std::memset(ctx.data, 0, sizeof ctx.data);
  }
  ctx.data[14] = ctx.countHi;
  ctx.data[15] = ctx.countLo;
  Sha1Transform(&ctx);
  for (int i = 0; i < 5; ++i) StoreBe32(digest + 4 * i, ctx.h[i]);
}

}  // namespace

u16 Sha1Digest(const u8* data, const u32* len, Sha1Ctx* ctx, const u16* init, const u16* final, u8* digest,
               u16* status) {
  u16 code = 0;
  if (!len || !ctx || !init || !final || !digest) code = 3;
  else if (!data) code = 2;
  else if (*len == 0 || (!*final && *len % 64 != 0)) code = 5;
  if (code) {
    StatusWord = code;
    if (status) *status = code;
    return code;
  }
  Sha1Run(*ctx, data, *len, *init != 0, *final != 0, digest);
  return 0;
}

void ResetSha1ForTests() { std::memset(&sha1Context, 0, sizeof sha1Context); }

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL SHA1(const u8* data, const u32* len, const u16* init, const u16* final, u8* digest, u16* status) {
  Frame frame(79, status, data, len, init, final, digest, status);
  if (!data) return frame.bad(2, 1);
  // An empty message is refused, whatever the flags.
  if (!len || *len == 0) return frame.bad(5, 2);
  if (!init) return frame.bad(2, 3);
  if (!final) return frame.bad(2, 4);
  if (!*final && *len % 64 != 0) return frame.bad(5, 2);
  if (!digest) return frame.bad(2, 5);
  Sha1Run(sha1Context, data, *len, *init != 0, *final != 0, digest);
  return frame.done();
}

}  // extern "C"
