// Conversion and check-value exports: byte arrays and word forms of numbers,
// character-set translation, hexadecimal text and the three CRCs.
#include "support/convert.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QEL_CRC_FOLD 1
#endif

#include "support/alerts.h"

namespace qel {

namespace {

// Slicing by 16: table k advances the register over a byte followed by k
// zero bytes, so 16 input bytes cost 16 independent look-ups instead of a
// chain of 16 dependent ones.
constexpr std::array<std::array<u32, 256>, 16> MakeCrc32Slices() {
  std::array<std::array<u32, 256>, 16> t{};
  t[0] = Crc32Table;
  for (int k = 1; k < 16; ++k)
    for (unsigned i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ Crc32Table[t[k - 1][i] & 0xFF];
  return t;
}
constexpr auto kCrc32Slices = MakeCrc32Slices();

// The same for the two 16-bit CRCs, by 8: the register only meets the first
// two bytes of each group.
using Crc16Slices = std::array<std::array<u16, 256>, 8>;
constexpr Crc16Slices MakeCrc16Slices(const std::array<u16, 256>& table) {
  Crc16Slices t{};
  t[0] = table;
  for (int k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) t[k][i] = static_cast<u16>((t[k - 1][i] >> 8) ^ table[t[k - 1][i] & 0xFF]);
  return t;
}
constexpr Crc16Slices kFcs16Slices = MakeCrc16Slices(Fcs16Table);
constexpr Crc16Slices kCrc16Slices = MakeCrc16Slices(Crc16Table);

u16 Crc16Sliced(const Crc16Slices& t, u16 r, const u8* p, size_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    r = static_cast<u16>(t[7][(p[0] ^ r) & 0xFF] ^ t[6][p[1] ^ (r >> 8)] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
                         t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
  }
  while (n--) r = static_cast<u16>(t[0][(r ^ *p++) & 0xFF] ^ (r >> 8));
  return r;
}

inline u32 LoadLittle32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// Folding. A reflected CRC reads each byte low bit first, so in a 16-byte
// block loaded little-endian, bit k is the coefficient of x^(127-k) within
// the block; its first eight bytes H (the low lane) weigh x^64 more than its
// last eight L. A block followed by D more bits of message contributes
// (H x^64 + L) x^D, which modulo the polynomial P is
//   H (x^(D+64) mod P) + L (x^D mod P),
// a product of at most 64 + 32 bits that can stand in for the block at D
// bits further on. A carry-less product of two bit-reversed 64-bit numbers
// is the bit-reversed product in 127 bits, one short of the block's 128, so
// each multiplier is taken one power lower: x^(D+63) and x^(D-1) mod P, bit
// reversed into 64 bits. Four blocks are folded side by side 512 bits at a
// time, then into one, then single blocks 128 bits at a time; the last
// block stands for the whole message with the register at 0 and the tables
// finish it with the tail. The starting register enters, as in the
// table-driven code, XORed into the message's first bytes.
using u64 = std::uint64_t;

constexpr u64 ReversedPowerMod(unsigned power, u32 reflectedPoly, int width) {
  u64 normal = 0;  // P without its x^width term, highest coefficient first
  for (int i = 0; i < width; ++i)
    if (reflectedPoly >> i & 1) normal |= u64{1} << (width - 1 - i);
  u64 r = 1;
  for (unsigned i = 0; i < power; ++i) {
    r <<= 1;
    if (r >> width & 1) r ^= (u64{1} << width) | normal;
  }
  u64 reversed = 0;
  for (int d = 0; d < width; ++d)
    if (r >> d & 1) reversed |= u64{1} << (63 - d);
  return reversed;
}

// The two multipliers that move a block D bits on: for its first eight
// bytes and for its last eight.
struct FoldKeys {
  u64 first, second;
};
struct FoldTable {
  FoldKeys by1024, by768, by512, by384, by256, by128;
};
constexpr FoldKeys KeysFor(unsigned distance, u32 poly, int width) {
  return {ReversedPowerMod(distance + 63, poly, width), ReversedPowerMod(distance - 1, poly, width)};
}
constexpr FoldTable MakeFoldTable(u32 poly, int width) {
  return {KeysFor(1024, poly, width), KeysFor(768, poly, width), KeysFor(512, poly, width),
          KeysFor(384, poly, width),  KeysFor(256, poly, width), KeysFor(128, poly, width)};
}
constexpr FoldTable kCrc32Fold = MakeFoldTable(0xEDB88320u, 32);
constexpr FoldTable kFcs16Fold = MakeFoldTable(0x8408, 16);
constexpr FoldTable kCrc16Fold = MakeFoldTable(0xA001, 16);

// Below this many bytes the tables alone are faster.
constexpr size_t kFoldMinimum = 64;
constexpr size_t kWideFoldMinimum = 256;

#if QEL_CRC_FOLD
#define QEL_FOLD_TARGET __attribute__((target("pclmul,sse2")))

QEL_FOLD_TARGET inline __m128i FoldKeyVector(const FoldKeys& k) {
  return _mm_set_epi64x(static_cast<long long>(k.second), static_cast<long long>(k.first));
}
QEL_FOLD_TARGET inline __m128i Fold(__m128i block, __m128i keys) {
  return _mm_xor_si128(_mm_clmulepi64_si128(block, keys, 0x00), _mm_clmulepi64_si128(block, keys, 0x11));
}
QEL_FOLD_TARGET inline __m128i Load128(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Folds the 16-byte blocks of p[i..n) into x, 128 bits at a time.
QEL_FOLD_TARGET __m128i FoldSingles(const FoldTable& t, __m128i x, const u8* p, size_t& i, size_t n) {
  const __m128i by128 = FoldKeyVector(t.by128);
  for (; n - i >= 16; i += 16) x = _mm_xor_si128(Fold(x, by128), Load128(p + i));
  return x;
}

// Folds the whole 16-byte blocks of p[0..n), n >= 64, with r XORed into the
// first bytes, into `out`; returns the bytes consumed.
QEL_FOLD_TARGET size_t FoldToBlock(const FoldTable& t, u32 r, const u8* p, size_t n, u8 out[16]) {
  __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(r)));
  __m128i x1 = Load128(p + 16), x2 = Load128(p + 32), x3 = Load128(p + 48);
  size_t i = 64;
  const __m128i by512 = FoldKeyVector(t.by512);
  for (; n - i >= 64; i += 64) {
    x0 = _mm_xor_si128(Fold(x0, by512), Load128(p + i));
    x1 = _mm_xor_si128(Fold(x1, by512), Load128(p + i + 16));
    x2 = _mm_xor_si128(Fold(x2, by512), Load128(p + i + 32));
    x3 = _mm_xor_si128(Fold(x3, by512), Load128(p + i + 48));
  }
  __m128i x = _mm_xor_si128(_mm_xor_si128(Fold(x0, FoldKeyVector(t.by384)), Fold(x1, FoldKeyVector(t.by256))),
                            _mm_xor_si128(Fold(x2, FoldKeyVector(t.by128)), x3));
  x = FoldSingles(t, x, p, i, n);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
  return i;
}

// The same with 256-bit carry-less multiplication (VPCLMULQDQ), two blocks
// to a register, for n >= 128: eight blocks are folded side by side 1024
// bits at a time, then into one.
#define QEL_WIDE_FOLD_TARGET __attribute__((target("pclmul,avx2,vpclmulqdq")))
QEL_WIDE_FOLD_TARGET inline __m256i FoldWide(__m256i pair, __m256i keys) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(pair, keys, 0x00), _mm256_clmulepi64_epi128(pair, keys, 0x11));
}
QEL_WIDE_FOLD_TARGET inline __m256i Load256(const u8* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
QEL_WIDE_FOLD_TARGET inline __m256i WideKeys(const FoldKeys& k) {
  return _mm256_broadcastsi128_si256(FoldKeyVector(k));
}

QEL_WIDE_FOLD_TARGET size_t FoldToBlockWide(const FoldTable& t, u32 r, const u8* p, size_t n, u8 out[16]) {
  __m256i y0 = _mm256_xor_si256(Load256(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(r))));
  __m256i y1 = Load256(p + 32), y2 = Load256(p + 64), y3 = Load256(p + 96);
  size_t i = 128;
  const __m256i by1024 = WideKeys(t.by1024);
  for (; n - i >= 128; i += 128) {
    y0 = _mm256_xor_si256(FoldWide(y0, by1024), Load256(p + i));
    y1 = _mm256_xor_si256(FoldWide(y1, by1024), Load256(p + i + 32));
    y2 = _mm256_xor_si256(FoldWide(y2, by1024), Load256(p + i + 64));
    y3 = _mm256_xor_si256(FoldWide(y3, by1024), Load256(p + i + 96));
  }
  __m256i y = _mm256_xor_si256(_mm256_xor_si256(FoldWide(y0, WideKeys(t.by768)), FoldWide(y1, WideKeys(t.by512))),
                               _mm256_xor_si256(FoldWide(y2, WideKeys(t.by256)), y3));
  __m128i x = _mm_xor_si128(Fold(_mm256_castsi256_si128(y), FoldKeyVector(t.by128)), _mm256_extracti128_si256(y, 1));
  x = FoldSingles(t, x, p, i, n);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
  return i;
}
#undef QEL_WIDE_FOLD_TARGET
#undef QEL_FOLD_TARGET

// 0: tables only; 1: PCLMULQDQ; 2: VPCLMULQDQ on 256 bits as well.
int DetectFolding() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if (!(c & (1u << 1)) || !(d & (1u << 26))) return 0;  // PCLMULQDQ, SSE2
  bool avxState = (c & (1u << 27)) && (c & (1u << 28));  // OSXSAVE, AVX
  if (avxState) {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    avxState = (lo & 6) == 6;  // the system saves the YMM registers
  }
  if (!avxState || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return 1;
  return (b & (1u << 5)) && (c & (1u << 10)) ? 2 : 1;  // AVX2, VPCLMULQDQ
}

int DetectedFolding() {
  static const int level = DetectFolding();
  return level;
}
int foldingCap = 2;  // lowered by tests only

int FoldingLevel() { return std::min(DetectedFolding(), foldingCap); }
#endif

// Folds where it can, then finishes with `table` (the portable step).
template <class T, class Table>
T FoldThenTable(const FoldTable& keys, T r, const u8* p, size_t n, Table table) {
#if QEL_CRC_FOLD
  if (n >= kFoldMinimum) {
    u8 block[16];
    size_t used = n >= kWideFoldMinimum && FoldingLevel() == 2 ? FoldToBlockWide(keys, r, p, n, block)
                                                                : FoldToBlock(keys, r, p, n, block);
    return table(table(T{0}, block, 16), p + used, n - used);
  }
#else
  (void)keys;
#endif
  return table(r, p, n);
}

}  // namespace

u32 Crc32StepPortable(u32 r, const u8* p, size_t n) {
  const auto& t = kCrc32Slices;
  for (; n >= 16; n -= 16, p += 16) {
    u32 a = LoadLittle32(p) ^ r, b = LoadLittle32(p + 4), c = LoadLittle32(p + 8), d = LoadLittle32(p + 12);
    r = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
        t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
  }
  while (n--) r = Crc32Table[(r ^ *p++) & 0xFF] ^ (r >> 8);
  return r;
}
u16 Fcs16StepPortable(u16 r, const u8* p, size_t n) { return Crc16Sliced(kFcs16Slices, r, p, n); }
u16 Crc16StepPortable(u16 r, const u8* p, size_t n) { return Crc16Sliced(kCrc16Slices, r, p, n); }

u32 Crc32StepFolded(u32 r, const u8* p, size_t n) { return FoldThenTable(kCrc32Fold, r, p, n, Crc32StepPortable); }
u16 Fcs16StepFolded(u16 r, const u8* p, size_t n) { return FoldThenTable(kFcs16Fold, r, p, n, Fcs16StepPortable); }
u16 Crc16StepFolded(u16 r, const u8* p, size_t n) { return FoldThenTable(kCrc16Fold, r, p, n, Crc16StepPortable); }

#if QEL_CRC_FOLD
bool CrcFoldingAvailable() { return FoldingLevel() > 0; }
bool CrcWideFoldingAvailable() { return DetectedFolding() == 2; }
void UseCrcWideFoldingForTests(bool wide) { foldingCap = wide ? 2 : 1; }
#else
bool CrcFoldingAvailable() { return false; }
bool CrcWideFoldingAvailable() { return false; }
void UseCrcWideFoldingForTests(bool) {}
#endif

u32 Crc32Step(u32 r, const u8* p, size_t n) {
  return n >= kFoldMinimum && CrcFoldingAvailable() ? Crc32StepFolded(r, p, n) : Crc32StepPortable(r, p, n);
}
u16 Fcs16Step(u16 r, const u8* p, size_t n) {
  return n >= kFoldMinimum && CrcFoldingAvailable() ? Fcs16StepFolded(r, p, n) : Fcs16StepPortable(r, p, n);
}
u16 Crc16Step(u16 r, const u8* p, size_t n) {
  return n >= kFoldMinimum && CrcFoldingAvailable() ? Crc16StepFolded(r, p, n) : Crc16StepPortable(r, p, n);
}

u16 Fcs16Raw(const u8* data, const u32* len, u16* value, const u16* fresh, u16* status) {
  u16 r = *fresh ? 0xFFFF : static_cast<u16>(~*value);
  *value = static_cast<u16>(~Fcs16Step(r, data, *len));
  if (status) *status = 0;
  return 0;
}

}  // namespace qel

using namespace qel;

namespace {

// The checks shared by the three CRC exports.
template <class T>
bool CrcArgsBad(Frame& frame, const u8* data, const u32* len, const T* value, const u16* fresh, u16* result) {
  if (!data) return *result = frame.bad(2, 1), true;
  if (!len || *len == 0) return *result = frame.bad(5, 2), true;
  if (!value) return *result = frame.bad(3, 3), true;
  if (!fresh) return *result = frame.bad(2, 4), true;
  return false;
}

// The register run over the result's own bytes, low byte first, must end at
// the standard residue; otherwise a table is damaged (alert 13).
template <class T, class Step>
void CrcSelfCheck(T reg, T appended, T residue, Step step) {
  u8 bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<u8>(appended >> (8 * i));
  if (step(reg, bytes, static_cast<u32>(sizeof(T))) != residue) StatusWord = 13;
}

// Two characters to one byte, 0-9 and A-F in either case; -1 for others.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" {

QEL_API u16 QELCALL BATOUSV(const u8* bytes, const u32* len, u16* usv, u16* status) {
  // No frame: the code of a bad argument is set directly, without an alert.
  StatusWord = 0;
  if (!bytes || !len) StatusWord = 2;
  else if (!usv) StatusWord = 3;
  else if (*len == 0 || *len > 65534) StatusWord = 5;
  if (StatusWord == 0) {
    u32 n = (*len + 1) / 2;
    usv[0] = static_cast<u16>(n);
    // Read as one big-endian number: the last two bytes form word n.
    const u8* p = bytes + *len;
    for (u32 w = n; w >= 1; --w) {
      u16 word = *--p;
      if (p != bytes) word = static_cast<u16>(word | (*--p << 8));
      usv[w] = word;
    }
  }
  if (status) *status = StatusWord;
  return StatusWord;
}

QEL_API u16 QELCALL USVTOBA(const u16* usv, u8* bytes, u32* len, u16* status) {
  Frame frame(82, status, usv, bytes, len, status);
  if (!usv) return frame.bad(2, 1);
  if (!bytes) return frame.bad(3, 2);
  if (!len) return frame.bad(3, 3);
  if (usv[0] == 0) return frame.bad(5, 1);
  for (u32 i = 0; i < usv[0]; ++i) {
    bytes[2 * i] = static_cast<u8>(usv[1 + i] >> 8);
    bytes[2 * i + 1] = static_cast<u8>(usv[1 + i]);
  }
  *len = 2u * usv[0];
  return frame.done();
}

QEL_API u16 QELCALL ULTOUSV(const u32* value, u16* usv, u16* status) {
  // The status is stored only on failure.
  Frame frame(83, nullptr, value, usv, status);
  u16 result = 0;
  if (!value) result = frame.bad(2, 1);
  else if (!usv) result = frame.bad(2, 2);
  if (result) {
    if (status) *status = result;
    return result;
  }
  u16 high = static_cast<u16>(*value >> 16), low = static_cast<u16>(*value);
  if (high) {
    usv[0] = 2, usv[1] = high, usv[2] = low;
  } else {
    usv[0] = 1, usv[1] = low;
  }
  result = frame.done();
  if (result && status) *status = result;
  return result;
}

QEL_API u16 QELCALL ULATOBA(const u32* words, const u32* len, u8* bytes, const u16* order, u16* status) {
  Frame frame(81, status, words, len, bytes, order, status);
  if (!words) return frame.bad(2, 1);
  if (!len || *len == 0 || *len % 4) return frame.bad(5, 2);
  if (!bytes) return frame.bad(3, 3);
  if (!order || *order > 1) return frame.bad(1, 4);
  for (u32 i = 0; i < *len / 4; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + (*order ? 3 - b : b)] = static_cast<u8>(words[i] >> (8 * b));
  return frame.done();
}

QEL_API u16 QELCALL BATOULA(const u8* bytes, const u32* len, u32* words, const u16* order, u16* status) {
  Frame frame(2, status, bytes, len, words, order, status);
  if (!bytes) return frame.bad(2, 1);
  if (!len || *len == 0 || *len % 4) return frame.bad(5, 2);
  if (!words) return frame.bad(3, 3);
  if (!order || *order > 1) return frame.bad(1, 4);
  for (u32 i = 0; i < *len / 4; ++i) {
    u32 w = 0;
    for (int b = 0; b < 4; ++b) w |= static_cast<u32>(bytes[4 * i + (*order ? 3 - b : b)]) << (8 * b);
    words[i] = w;
  }
  return frame.done();
}

QEL_API u16 QELCALL CRC16(const u8* data, const u32* len, u16* value, const u16* fresh, u16* status) {
  Frame frame(7, status, data, len, value, fresh, status);
  u16 bad;
  if (CrcArgsBad(frame, data, len, value, fresh, &bad)) return bad;
  u16 r = Crc16Step(*fresh ? 0 : *value, data, *len);
  *value = r;
  CrcSelfCheck<u16>(r, r, 0, Crc16Step);
  return frame.done();
}

QEL_API u16 QELCALL FCS16(const u8* data, const u32* len, u16* value, const u16* fresh, u16* status) {
  Frame frame(34, status, data, len, value, fresh, status);
  u16 bad;
  if (CrcArgsBad(frame, data, len, value, fresh, &bad)) return bad;
  u16 r = Fcs16Step(*fresh ? 0xFFFF : static_cast<u16>(~*value), data, *len);
  *value = static_cast<u16>(~r);
  CrcSelfCheck<u16>(r, static_cast<u16>(~r), 0xF0B8, Fcs16Step);
  return frame.done();
}

QEL_API u16 QELCALL FCS32(const u8* data, const u32* len, u32* value, const u16* fresh, u16* status) {
  Frame frame(35, status, data, len, value, fresh, status);
  u16 bad;
  if (CrcArgsBad(frame, data, len, value, fresh, &bad)) return bad;
  u32 r = Crc32Step(*fresh ? 0xFFFFFFFFu : ~*value, data, *len);
  *value = ~r;
  CrcSelfCheck<u32>(r, ~r, 0xDEBB20E3u, Crc32Step);
  return frame.done();
}

QEL_API u16 QELCALL CONVALF(const u8* in, const u32* len, u8* out, const u8* table, const u16* direction, u16* status) {
  Frame frame(6, status, in, len, out, table, direction, status);
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (!out) return frame.bad(3, 3);
  if (!table) return frame.bad(2, 4);
  if (!direction || *direction > 1) return frame.bad(1, 5);
  u8 inverse[256];
  const u8* map = table;
  if (*direction == 1) {
    // Values the table never yields map to 0; a repeated value keeps the
    // last position that yields it.
    std::memset(inverse, 0, sizeof inverse);
    for (unsigned j = 0; j < 256; ++j) inverse[table[j]] = static_cast<u8>(j);
    map = inverse;
  }
  for (u32 i = 0; i < *len; ++i) out[i] = map[in[i]];
  return frame.done();
}

QEL_API u16 QELCALL ASCEBCD(const u8* in, const u32* len, u8* out, u16* status) {
  Frame frame(1, status, in, len, out, status);
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (!out) return frame.bad(3, 3);
  for (u32 i = 0; i < *len; ++i) out[i] = AsciiToEbcdic[in[i]];
  return frame.done();
}

QEL_API u16 QELCALL EBCDASC(const u8* in, const u32* len, u8* out, u16* status) {
  Frame frame(30, status, in, len, out, status);
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (!out) return frame.bad(3, 3);
  for (u32 i = 0; i < *len; ++i) out[i] = EbcdicToAscii[in[i]];
  return frame.done();
}

QEL_API u16 QELCALL RHEX(const u8* bytes, const u32* len, char* text, u32* textLen, u16* status) {
  Frame frame(73, status, bytes, len, text, textLen, status);
  if (!bytes) return frame.bad(2, 1);
  if (!len || *len == 0 || *len >= 0x7FFFFFFFu) return frame.bad(5, 2);
  if (!text) return frame.bad(3, 3);
  if (!textLen) return frame.bad(3, 4);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  u32 n = *len;  // read before writing: the length may share the output
  for (u32 i = 0; i < n; ++i) {
    u8 b = bytes[i];
    text[2 * i] = kDigits[b >> 4];
    text[2 * i + 1] = kDigits[b & 15];
  }
  *textLen = 2 * n;
  return frame.done();
}

QEL_API u16 QELCALL EHEX(const char* text, const u32* len, u8* bytes, u32* bytesLen, u16* status) {
  Frame frame(32, status, text, len, bytes, bytesLen, status);
  if (!text) return frame.bad(2, 1);
  if (!len || *len == 0 || *len % 2) return frame.bad(5, 2);
  if (!bytes) return frame.bad(3, 3);
  if (!bytesLen) return frame.bad(3, 4);
  u32 n = *len;
  // Refuse a text that is not hexadecimal before any byte is written.
  for (u32 i = 0; i < n; ++i)
    if (HexDigit(text[i]) < 0) return frame.bad(5, 1);
  for (u32 i = 0; i < n / 2; ++i)
    bytes[i] = static_cast<u8>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
  *bytesLen = n / 2;
  return frame.done();
}

}  // extern "C"
