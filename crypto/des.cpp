// DES (DEA) and its modes: the raw primitive SetKey/EcbEncrypt and the
// framed exports DEAECB, DEACBC, DEASBC, DEACFB, DEAOFB, DEA3ECB, DEA3CBC and
// DESX.
//
// Bytes are taken in order, the first byte holding bits 1 to 8 of a block or
// key, most significant first; the low bit of each key byte is its parity bit
// and is ignored. Keys are never checked for parity or weakness.
//
// How the block function works. A block is read as two big-endian words.
// The initial permutation is done by five swaps of bit groups between the
// words and leaves each half rotated left by one bit (bit 1 of the half in
// the lowest place, bits 2 to 32 above it), the form the rounds keep all
// along. In that form the eight 6-bit groups of the expansion E sit in the
// low six bits of the bytes of two words: the half rotated right by four
// bits holds the groups of S1, S3, S5 and S7, the half itself those of S2,
// S4, S6 and S8. A round key is two words with its eight 6-bit pieces placed
// the same way, so a round is two XORs, one rotation and eight look-ups in
// tables that map the 6 bits of a group to the S-box output already put
// through P (and rotated like the halves). The final permutation undoes the
// initial one. Between the stages of triple DES the final and the next
// initial permutation cancel out and are left out.
//
// The schedule: 16 rounds of two words each (round key pieces as above), in
// the order of encipherment; deciphering runs them backwards. SetKey splits
// the two 28-bit registers of the key schedule into four 6-bit pieces each
// (the 24 bits of each register that PC-2 selects) and ORs the round key
// from one 64-word table per piece. The all-zero key gives the all-zero
// schedule, so an export that was never keyed enciphers under the all-zero
// key.
#include "crypto/des.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "crypto/cipher.h"
#include "support/alerts.h"
#include "support/lengths.h"

namespace qel {
namespace {

// ---- The tables of the standard -------------------------------------------

// S-boxes, row by row (row = outer bits b1 b6, column = b2 b3 b4 b5).
constexpr u8 kSBox[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6,  12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0,  15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// The permutation P of the round function's output.
constexpr u8 kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Permuted choice 1: the key bits of register C (first 28) and D (last 28).
constexpr u8 kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                         10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                         63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                         14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Permuted choice 2: the bits of C (1-28) and D (29-56) that form a round key.
constexpr u8 kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                         26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                         51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations of C and D before each round.
constexpr u8 kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// ---- The look-up tables, computed from the standard's tables ---------------

// S-box i with P: 6 bits of a group to the rotated round function output.
constexpr std::array<std::array<u32, 64>, 8> MakeSpTables() {
  std::array<std::array<u32, 64>, 8> tables{};
  for (int box = 0; box < 8; ++box) {
    for (u32 v = 0; v < 64; ++v) {
      u32 row = ((v >> 4) & 2) | (v & 1), column = (v >> 1) & 15;
      u32 s = static_cast<u32>(kSBox[box][row * 16 + column]) << (28 - 4 * box);
      u32 p = 0;
      for (int j = 0; j < 32; ++j) p |= ((s >> (32 - kP[j])) & 1) << (31 - j);
      tables[box][v] = std::rotl(p, 1);
    }
  }
  return tables;
}
constexpr auto kSp = MakeSpTables();

// The register bits (1-28) read into each 6-bit piece, most significant
// first; the bits that PC-2 never selects are left out. Pieces 0-3 come from
// C, 4-7 from D. PieceIndex() below extracts exactly these bits.
constexpr u8 kPieceBits[8][6] = {
    {1, 2, 3, 4, 5, 6},       {7, 8, 10, 11, 12, 13},   {14, 15, 16, 17, 19, 20}, {21, 23, 24, 26, 27, 28},
    {1, 2, 3, 4, 5, 6},       {8, 9, 11, 12, 13, 14},   {16, 17, 18, 19, 20, 21}, {22, 23, 24, 25, 27, 28},
};

// Piece p with value v: its part of the round key, as the C word (groups of
// S1-S4: S1 and S3 in the high half, S2 and S4 in the low half) or the D word
// (S6 and S8 high, S5 and S7 low). Two words of a round key are then
// (C high | D low) and (C low << 16 | D high >> 16).
constexpr std::array<std::array<u32, 64>, 8> MakeKeyTables() {
  std::array<std::array<u32, 64>, 8> tables{};
  for (int piece = 0; piece < 8; ++piece) {
    for (u32 v = 0; v < 64; ++v) {
      bool cd[57] = {};
      for (int b = 0; b < 6; ++b)
        if ((v >> (5 - b)) & 1) cd[kPieceBits[piece][b] + (piece < 4 ? 0 : 28)] = true;
      u32 group[8] = {};
      for (int j = 0; j < 48; ++j)
        if (cd[kPc2[j]]) group[j / 6] |= 1u << (5 - j % 6);
      tables[piece][v] = piece < 4 ? group[0] << 24 | group[2] << 16 | group[1] << 8 | group[3]
                                   : group[5] << 24 | group[7] << 16 | group[4] << 8 | group[6];
    }
  }
  return tables;
}
constexpr auto kKeyTables = MakeKeyTables();

// The piece indexes of a 28-bit register (bit 1 of the register at bit 27
// of the word): C for pieces 0-3, D for pieces 4-7.
inline u32 CKey(u32 c) {
  return kKeyTables[0][(c >> 22) & 0x3F] |
         kKeyTables[1][((c >> 16) & 0x30) | ((c >> 15) & 0x0F)] |
         kKeyTables[2][((c >> 9) & 0x3C) | ((c >> 8) & 0x03)] |
         kKeyTables[3][((c >> 2) & 0x20) | ((c >> 1) & 0x18) | (c & 0x07)];
}
inline u32 DKey(u32 d) {
  return kKeyTables[4][(d >> 22) & 0x3F] |
         kKeyTables[5][((d >> 15) & 0x30) | ((d >> 14) & 0x0F)] |
         kKeyTables[6][(d >> 7) & 0x3F] |
         kKeyTables[7][((d >> 1) & 0x3C) | (d & 0x03)];
}

// ---- Bytes and words --------------------------------------------------------

inline u32 Load32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}
inline void Store32(u8* p, u32 v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline uint64_t Load64(const u8* p) { return static_cast<uint64_t>(Load32(p)) << 32 | Load32(p + 4); }
inline void Store64(u8* p, uint64_t v) {
  Store32(p, static_cast<u32>(v >> 32));
  Store32(p + 4, static_cast<u32>(v));
}

// ---- The block function -----------------------------------------------------

// Swaps the bits of `a` (shifted right by n) selected by mask with those of b.
inline void SwapBits(u32& a, u32& b, int n, u32 mask) {
  u32 t = ((a >> n) ^ b) & mask;
  b ^= t;
  a ^= t << n;
}

// The initial permutation, leaving both halves rotated left by one bit.
inline void InitialPermutation(u32& l, u32& r) {
  SwapBits(l, r, 4, 0x0F0F0F0Fu);
  SwapBits(l, r, 16, 0x0000FFFFu);
  SwapBits(r, l, 2, 0x33333333u);
  SwapBits(r, l, 8, 0x00FF00FFu);
  r = std::rotl(r, 1);
  u32 t = (l ^ r) & 0xAAAAAAAAu;
  l ^= t;
  r ^= t;
  l = std::rotl(l, 1);
}

// The inverse of InitialPermutation: `l`, `r` are the rotated halves of the
// preoutput (R16, L16) and become the two words of the output block.
inline void FinalPermutation(u32& l, u32& r) {
  l = std::rotr(l, 1);
  u32 t = (l ^ r) & 0xAAAAAAAAu;
  l ^= t;
  r ^= t;
  r = std::rotr(r, 1);
  SwapBits(r, l, 8, 0x00FF00FFu);
  SwapBits(r, l, 2, 0x33333333u);
  SwapBits(l, r, 16, 0x0000FFFFu);
  SwapBits(l, r, 4, 0x0F0F0F0Fu);
}

// One round: l ^= f(r, round key k).
inline void Round(u32& l, u32 r, const u32* k) {
  u32 u = std::rotr(r, 4) ^ k[0];
  u32 t = r ^ k[1];
  l ^= kSp[0][(u >> 24) & 0x3F] ^ kSp[2][(u >> 16) & 0x3F] ^ kSp[4][(u >> 8) & 0x3F] ^ kSp[6][u & 0x3F] ^
       kSp[1][(t >> 24) & 0x3F] ^ kSp[3][(t >> 16) & 0x3F] ^ kSp[5][(t >> 8) & 0x3F] ^ kSp[7][t & 0x3F];
}

// The 16 rounds on rotated halves; afterwards l = L16 and r = R16.
template <bool kEncipher>
inline void Rounds(const u32* k, u32& l, u32& r) {
  if constexpr (kEncipher) {
#pragma GCC unroll 8
    for (int i = 0; i < 32; i += 4) {
      Round(l, r, k + i);
      Round(r, l, k + i + 2);
    }
  } else {
#pragma GCC unroll 8
    for (int i = 30; i > 0; i -= 4) {
      Round(l, r, k + i);
      Round(r, l, k + i - 2);
    }
  }
}

// One DES block on the two words of a block.
template <bool kEncipher>
inline void Crypt(const DesKeySched& ks, u32& hi, u32& lo) {
  u32 l = hi, r = lo;
  InitialPermutation(l, r);
  Rounds<kEncipher>(ks.w, l, r);
  FinalPermutation(r, l);
  hi = r;
  lo = l;
}

// The three-key EDE block: E_K3(D_K2(E_K1(x))) enciphering, its inverse
// deciphering. The permutations between the stages cancel out.
struct TripleSched {
  DesKeySched k[3];
};
template <bool kEncipher>
inline void Crypt3(const TripleSched& ks, u32& hi, u32& lo) {
  u32 l = hi, r = lo;
  InitialPermutation(l, r);
  if constexpr (kEncipher) {
    Rounds<true>(ks.k[0].w, l, r);
    Rounds<false>(ks.k[1].w, r, l);
    Rounds<true>(ks.k[2].w, l, r);
  } else {
    Rounds<false>(ks.k[2].w, l, r);
    Rounds<true>(ks.k[1].w, r, l);
    Rounds<false>(ks.k[0].w, l, r);
  }
  FinalPermutation(r, l);
  hi = r;
  lo = l;
}

inline uint64_t Encipher64(const DesKeySched& ks, uint64_t x) {
  u32 hi = static_cast<u32>(x >> 32), lo = static_cast<u32>(x);
  Crypt<true>(ks, hi, lo);
  return static_cast<uint64_t>(hi) << 32 | lo;
}

// ---- Modes over a buffer (in and out may be the same bytes) -----------------

// A block cipher of one of the shapes above, as the mode loops use it.
struct Single {
  const DesKeySched& ks;
  template <bool E>
  void Run(u32& hi, u32& lo) const {
    Crypt<E>(ks, hi, lo);
  }
};
struct Triple {
  const TripleSched& ks;
  template <bool E>
  void Run(u32& hi, u32& lo) const {
    Crypt3<E>(ks, hi, lo);
  }
};

template <bool E, class Cipher>
void EcbLoop(Cipher c, const u8* in, u8* out, u32 len) {
  for (u32 i : Blocks(len, 8)) {
    u32 hi = Load32(in + i), lo = Load32(in + i + 4);
    c.template Run<E>(hi, lo);
    Store32(out + i, hi);
    Store32(out + i + 4, lo);
  }
}
template <class Cipher>
void Ecb(Cipher c, const u8* in, u8* out, u32 len, bool encipher) {
  encipher ? EcbLoop<true>(c, in, out, len) : EcbLoop<false>(c, in, out, len);
}

// CBC over the whole blocks of len, chained from `chain` (the IV); returns
// with `chain` holding the last ciphertext block.
template <class Cipher>
void Cbc(Cipher c, const u8* in, u8* out, u32 len, bool encipher, uint64_t& chain) {
  u32 ch = static_cast<u32>(chain >> 32), cl = static_cast<u32>(chain);
  if (encipher) {
    for (u32 i : Blocks(len, 8)) {
      u32 hi = Load32(in + i) ^ ch, lo = Load32(in + i + 4) ^ cl;
      c.template Run<true>(hi, lo);
      Store32(out + i, hi);
      Store32(out + i + 4, lo);
      ch = hi;
      cl = lo;
    }
  } else {
    for (u32 i : Blocks(len, 8)) {
      u32 yh = Load32(in + i), yl = Load32(in + i + 4);
      u32 hi = yh, lo = yl;
      c.template Run<false>(hi, lo);
      Store32(out + i, hi ^ ch);
      Store32(out + i + 4, lo ^ cl);
      ch = yh;
      cl = yl;
    }
  }
  chain = static_cast<uint64_t>(ch) << 32 | cl;
}

// The first n bytes of a word, high bytes first, as a number of 8n bits.
inline uint64_t TopBytes(uint64_t v, u32 n) { return n == 8 ? v : v >> (64 - 8 * n); }
// The register after a step that feeds the n bytes `fed` back.
inline uint64_t Shift(uint64_t reg, uint64_t fed, u32 n) { return n == 8 ? fed : reg << (8 * n) | fed; }
inline uint64_t LoadN(const u8* p, u32 n) {
  uint64_t v = 0;
  for (u32 j = 0; j < n; ++j) v = v << 8 | p[j];
  return v;
}
inline void StoreN(u8* p, uint64_t v, u32 n) {
  for (u32 j = n; j-- > 0; v >>= 8) p[j] = static_cast<u8>(v);
}

// n-byte CFB; the register moves by the ciphertext bytes.
void Cfb(const DesKeySched& ks, const u8* in, u8* out, u32 len, u32 n, bool encipher, uint64_t& reg) {
  for (u32 i : Blocks(len, n)) {
    uint64_t x = LoadN(in + i, n);
    uint64_t y = x ^ TopBytes(Encipher64(ks, reg), n);
    StoreN(out + i, y, n);
    reg = Shift(reg, encipher ? y : x, n);
  }
}

// n-byte OFB; the register moves by the cipher output.
void Ofb(const DesKeySched& ks, const u8* in, u8* out, u32 len, u32 n, uint64_t& reg) {
  for (u32 i : Blocks(len, n)) {
    uint64_t o = TopBytes(Encipher64(ks, reg), n);
    StoreN(out + i, LoadN(in + i, n) ^ o, n);
    reg = Shift(reg, o, n);
  }
}

// ---- What the exports keep between calls --------------------------------------

struct OfbState {
  DesKeySched sched;
  u8 reg[8];
};

KeptState<DesKeySched> ecbKey, cbcKey, sbcKey, cfbKey, desxKey;
KeptState<OfbState> ofbKey;
KeptState<TripleSched> ecb3Key, cbc3Key;

}  // namespace

void DesKeySchedule(const u8* key, DesKeySched& sched) {
  u32 c = 0, d = 0;
  for (int j = 0; j < 28; ++j) {
    c = c << 1 | ((key[(kPc1[j] - 1) / 8] >> (7 - (kPc1[j] - 1) % 8)) & 1);
    d = d << 1 | ((key[(kPc1[j + 28] - 1) / 8] >> (7 - (kPc1[j + 28] - 1) % 8)) & 1);
  }
  for (int round = 0; round < 16; ++round) {
    int s = kRotations[round];
    c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
    d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
    u32 cw = CKey(c), dw = DKey(d);
    sched.w[2 * round] = (cw & 0xFFFF0000u) | (dw & 0x0000FFFFu);
    sched.w[2 * round + 1] = (cw << 16) | (dw >> 16);
  }
}

void DesBlock(const DesKeySched& sched, const u8* in, u8* out, bool encipher) {
  Ecb(Single{sched}, in, out, 8, encipher);
}

void ResetDesForTests() {
  ecbKey.Reset();
  cbcKey.Reset();
  sbcKey.Reset();
  cfbKey.Reset();
  desxKey.Reset();
  ofbKey.Reset();
  ecb3Key.Reset();
  cbc3Key.Reset();
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u32 QELCALL SetKey(const u8* key, DesKeySched* sched) {
  DesKeySchedule(key, *sched);
  return 0;
}

// Whole blocks only: bytes past the last multiple of 8 are left as they are.
QEL_API u32 QELCALL EcbEncrypt(const u8* in, u8* out, const u32* len, const DesKeySched* sched, u32 enc) {
  Ecb(Single{*sched}, in, out, *len, enc != 0);
  return 0;
}

QEL_API u16 QELCALL DEAECB(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                           const u16* mode, u16* status) {
  CipherFrame frame(13, status, in, out, len, newkey, key, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) || frame.BadNewKey(newkey) ||
      frame.BadKey(key, 5) || frame.BadMode(mode, 6))
    return frame.result();
  ecbKey.Renew(*newkey, [&](DesKeySched& s) { SetKey(key, &s); });
  Ecb(Single{ecbKey.value}, in, out, *len, *mode == 0);
  return frame.done();
}

// The IV is read, never written: each call starts its chain at the IV given.
QEL_API u16 QELCALL DEACBC(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                           const u8* iv, const u16* mode, u16* status) {
  CipherFrame frame(11, status, in, out, len, newkey, key, iv, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) || frame.BadNewKey(newkey) ||
      frame.BadKey(key, 5) || frame.BadIv(iv, 6) || frame.BadMode(mode, 7))
    return frame.result();
  cbcKey.Renew(*newkey, [&](DesKeySched& s) { SetKey(key, &s); });
  uint64_t chain = Load64(iv);
  Cbc(Single{cbcKey.value}, in, out, *len, *mode == 0, chain);
  return frame.done();
}

// CBC with residual-block termination: the whole blocks as DEACBC, then the
// last len mod 8 bytes XORed with E_K of the last ciphertext block (the IV
// when there is no whole block), in both directions.
QEL_API u16 QELCALL DEASBC(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                           const u8* iv, const u16* mode, u16* status) {
  CipherFrame frame(15, status, in, out, len, newkey, key, iv, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len) || frame.BadNewKey(newkey) ||
      frame.BadKey(key, 5) || frame.BadIv(iv, 6) || frame.BadMode(mode, 7))
    return frame.result();
  sbcKey.Renew(*newkey, [&](DesKeySched& s) { SetKey(key, &s); });
  const u32 whole = Blocks(*len, 8).tail(), rest = *len - whole;
  // The chain register ends on the last ciphertext block as it was before
  // any byte was written, also when deciphering in place.
  uint64_t chain = Load64(iv);
  Cbc(Single{sbcKey.value}, in, out, whole, *mode == 0, chain);
  if (rest) {
    uint64_t pad = TopBytes(Encipher64(sbcKey.value, chain), rest);
    StoreN(out + whole, LoadN(in + whole, rest) ^ pad, rest);
  }
  return frame.done();
}

// The register lives in the caller's IV, written back after the last step.
QEL_API u16 QELCALL DEACFB(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                           const u16* fbits, u8* iv, const u16* mode, u16* status) {
  CipherFrame frame(12, status, in, out, len, newkey, key, fbits, iv, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len) || frame.BadFeedbackWidth(fbits, 6) ||
      frame.BadLen(len, *fbits / 8) || frame.BadNewKey(newkey) || frame.BadKey(key, 5) ||
      frame.BadFeedbackSize(fbits, 6) || frame.BadIv(iv, 7) || frame.BadMode(mode, 8))
    return frame.result();
  cfbKey.Renew(*newkey, [&](DesKeySched& s) { SetKey(key, &s); });
  uint64_t reg = Load64(iv);
  Cfb(cfbKey.value, in, out, *len, *fbits / 8u, *mode == 0, reg);
  Store64(iv, reg);
  return frame.done();
}

// The register is kept by the export: loaded from the IV with a new key, else
// continued from the previous call. Both directions are the same operation.
QEL_API u16 QELCALL DEAOFB(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                           const u16* fbits, const u8* iv, const u16* mode, u16* status) {
  CipherFrame frame(14, status, in, out, len, newkey, key, fbits, iv, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len) || frame.BadFeedbackWidth(fbits, 6) ||
      frame.BadLen(len, *fbits / 8) || frame.BadNewKey(newkey) || frame.BadKey(key, 5) ||
      frame.BadFeedbackSize(fbits, 6) || frame.BadIv(iv, 7) || frame.BadMode(mode, 8))
    return frame.result();
  ofbKey.Renew(*newkey, [&](OfbState& s) {
    SetKey(key, &s.sched);
    std::memcpy(s.reg, iv, 8);
  });
  uint64_t reg = Load64(ofbKey.value.reg);
  Ofb(ofbKey.value.sched, in, out, *len, *fbits / 8u, reg);
  Store64(ofbKey.value.reg, reg);
  return frame.done();
}

// Three-key EDE; two-key EDE passes the same key as key1 and key3.
QEL_API u16 QELCALL DEA3ECB(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key1,
                            const u8* key2, const u8* key3, const u16* mode, u16* status) {
  CipherFrame frame(10, status, in, out, len, newkey, key1, key2, key3, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) || frame.BadNewKey(newkey) ||
      frame.BadKey(key1, 5) || frame.BadKey(key2, 6) || frame.BadKey(key3, 7) || frame.BadMode(mode, 8))
    return frame.result();
  ecb3Key.Renew(*newkey, [&](TripleSched& s) {
    SetKey(key1, &s.k[0]);
    SetKey(key2, &s.k[1]);
    SetKey(key3, &s.k[2]);
  });
  Ecb(Triple{ecb3Key.value}, in, out, *len, *mode == 0);
  return frame.done();
}

// Outer CBC around the EDE block, with the IV rule of DEACBC.
QEL_API u16 QELCALL DEA3CBC(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key1,
                            const u8* key2, const u8* key3, const u8* iv, const u16* mode, u16* status) {
  CipherFrame frame(9, status, in, out, len, newkey, key1, key2, key3, iv, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) || frame.BadNewKey(newkey) ||
      frame.BadKey(key1, 5) || frame.BadKey(key2, 6) || frame.BadKey(key3, 7) || frame.BadIv(iv, 8) ||
      frame.BadMode(mode, 9))
    return frame.result();
  cbc3Key.Renew(*newkey, [&](TripleSched& s) {
    SetKey(key1, &s.k[0]);
    SetKey(key2, &s.k[1]);
    SetKey(key3, &s.k[2]);
  });
  uint64_t chain = Load64(iv);
  Cbc(Triple{cbc3Key.value}, in, out, *len, *mode == 0, chain);
  return frame.done();
}

// ECB with whitening: Y = E_K(X ^ w1) ^ w2. The whitening keys are read on
// every call; only the DES schedule is kept.
QEL_API u16 QELCALL DESX(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key, const u8* w1,
                         const u8* w2, const u16* mode, u16* status) {
  CipherFrame frame(16, status, in, out, len, newkey, key, w1, w2, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) || frame.BadNewKey(newkey) ||
      frame.BadKey(key, 5) || frame.BadKey(w1, 6) || frame.BadKey(w2, 7) || frame.BadMode(mode, 8))
    return frame.result();
  desxKey.Renew(*newkey, [&](DesKeySched& s) { SetKey(key, &s); });
  bool encipher = *mode == 0;
  uint64_t before = Load64(encipher ? w1 : w2), after = Load64(encipher ? w2 : w1);
  for (u32 i : Blocks(*len, 8)) {
    uint64_t x = Load64(in + i) ^ before;
    u32 hi = static_cast<u32>(x >> 32), lo = static_cast<u32>(x);
    encipher ? Crypt<true>(desxKey.value, hi, lo) : Crypt<false>(desxKey.value, hi, lo);
    Store64(out + i, (static_cast<uint64_t>(hi) << 32 | lo) ^ after);
  }
  return frame.done();
}

}  // extern "C"
