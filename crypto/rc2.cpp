// RC2 (64-bit block, key of 1 to 128 bytes, effective key length of 1 to
// 1024 bits) and the exports RC2ECB, RC2CBC, RC2CFB and RC2OFB.
//
// A block is four 16-bit words, least significant byte first. The key
// expansion fills 128 bytes L from the key through the PITABLE permutation,
// cuts the effective length down to T1 bits and reads L as the 64 words K.
// Enciphering is five mixing rounds, a mashing round, six mixing rounds, a
// mashing round and five mixing rounds; deciphering runs the inverses
// backwards.
//
// Each export keeps its own schedule between calls; one that no call ever
// keyed refuses to run (alert 27) rather than encipher under a key nobody
// gave. The feedback register of the chained modes is the caller's IV:
//   RC2CBC  CBC; the last ciphertext block goes back into the IV.
//   RC2CFB  64-bit CFB with a start position p in the register: when p is 0
//           the register is enciphered, each byte XORs register[p], and the
//           ciphertext byte takes its place.
//   RC2OFB  64-bit OFB with the same start position: the register is
//           enciphered when p is 0 and written back if it was.
// The caller's position argument is read, never written; after whole blocks
// the position is back where the call started.
#include "crypto/rc2.h"

#include <bit>
#include <cstring>

#include "crypto/cipher.h"
#include "support/alerts.h"
#include "support/lengths.h"

namespace qel {
namespace {

// PITABLE: a permutation of the bytes derived from the digits of pi.
constexpr u8 PiTable[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d,
    0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2,
    0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82,
    0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc,
    0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03,
    0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7,
    0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec,
    0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39,
    0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9,
    0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9,
    0x0d, 0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad,
};

struct Rc2KeySched {
  u32 k[64];  // 16-bit words
};

// The key expansion with T = keylen bytes and T1 = effbits bits (0 = 1024).
void Expand(const u8* key, u32 keylen, u32 effbits, Rc2KeySched& s) {
  if (effbits == 0) effbits = 1024;
  u8 l[128];
  std::memcpy(l, key, keylen);
  for (u32 i = keylen; i < 128; ++i) l[i] = PiTable[static_cast<u8>(l[i - 1] + l[i - keylen])];
  u32 t8 = (effbits + 7) / 8;
  u8 tm = static_cast<u8>(255u >> (8 * t8 - effbits));
  l[128 - t8] = PiTable[l[128 - t8] & tm];
  for (int i = 127 - static_cast<int>(t8); i >= 0; --i) l[i] = PiTable[l[i + 1] ^ l[i + t8]];
  for (int i = 0; i < 64; ++i) s.k[i] = l[2 * i] | static_cast<u32>(l[2 * i + 1]) << 8;
  Wipe(l, sizeof l);
}

// A mixing step adds (a & b) + (~a & c): the bits of b where a is set and
// of c elsewhere, which is the select ((b ^ c) & a) ^ c. The words are
// 16-bit values, so sums wrap and rotations are those of 16 bits.
inline u16 Select(u16 a, u16 b, u16 c) { return static_cast<u16>(((b ^ c) & a) ^ c); }
inline u16 Add(u32 a, u32 b, u32 c) { return static_cast<u16>(a + b + c); }

#define RC2_MIX(k)                                        \
  r0 = std::rotl(Add(r0, (k)[0], Select(r3, r2, r1)), 1); \
  r1 = std::rotl(Add(r1, (k)[1], Select(r0, r3, r2)), 2); \
  r2 = std::rotl(Add(r2, (k)[2], Select(r1, r0, r3)), 3); \
  r3 = std::rotl(Add(r3, (k)[3], Select(r2, r1, r0)), 5)
#define RC2_MASH(k)                              \
  r0 = static_cast<u16>(r0 + (k)[r3 & 63]);     \
  r1 = static_cast<u16>(r1 + (k)[r0 & 63]);     \
  r2 = static_cast<u16>(r2 + (k)[r1 & 63]);     \
  r3 = static_cast<u16>(r3 + (k)[r2 & 63])
#define RC2_UNMIX(k)                                                          \
  r3 = static_cast<u16>(std::rotr(r3, 5) - (k)[3] - Select(r2, r1, r0));     \
  r2 = static_cast<u16>(std::rotr(r2, 3) - (k)[2] - Select(r1, r0, r3));     \
  r1 = static_cast<u16>(std::rotr(r1, 2) - (k)[1] - Select(r0, r3, r2));     \
  r0 = static_cast<u16>(std::rotr(r0, 1) - (k)[0] - Select(r3, r2, r1))
#define RC2_UNMASH(k)                            \
  r3 = static_cast<u16>(r3 - (k)[r2 & 63]);     \
  r2 = static_cast<u16>(r2 - (k)[r1 & 63]);     \
  r1 = static_cast<u16>(r1 - (k)[r0 & 63]);     \
  r0 = static_cast<u16>(r0 - (k)[r3 & 63])

// Five mixing rounds, a mashing round, six mixing rounds, a mashing round
// and five mixing rounds.
inline void Encipher(const Rc2KeySched& s, u32 r[4]) {
  const u32* k = s.k;
  u16 r0 = static_cast<u16>(r[0]), r1 = static_cast<u16>(r[1]), r2 = static_cast<u16>(r[2]), r3 = static_cast<u16>(r[3]);
  _Pragma("GCC unroll 5") for (int i = 0; i < 5; ++i, k += 4) { RC2_MIX(k); }
  RC2_MASH(s.k);
  _Pragma("GCC unroll 6") for (int i = 0; i < 6; ++i, k += 4) { RC2_MIX(k); }
  RC2_MASH(s.k);
  _Pragma("GCC unroll 5") for (int i = 0; i < 5; ++i, k += 4) { RC2_MIX(k); }
  r[0] = r0, r[1] = r1, r[2] = r2, r[3] = r3;
}

// The inverse rounds in reverse order.
inline void Decipher(const Rc2KeySched& s, u32 r[4]) {
  const u32* k = s.k + 60;
  u16 r0 = static_cast<u16>(r[0]), r1 = static_cast<u16>(r[1]), r2 = static_cast<u16>(r[2]), r3 = static_cast<u16>(r[3]);
  _Pragma("GCC unroll 5") for (int i = 0; i < 5; ++i, k -= 4) { RC2_UNMIX(k); }
  RC2_UNMASH(s.k);
  _Pragma("GCC unroll 6") for (int i = 0; i < 6; ++i, k -= 4) { RC2_UNMIX(k); }
  RC2_UNMASH(s.k);
  _Pragma("GCC unroll 5") for (int i = 0; i < 5; ++i, k -= 4) { RC2_UNMIX(k); }
  r[0] = r0, r[1] = r1, r[2] = r2, r[3] = r3;
}

#undef RC2_MIX
#undef RC2_MASH
#undef RC2_UNMIX
#undef RC2_UNMASH

inline void Load(const u8* p, u32 r[4]) {
  for (int i = 0; i < 4; ++i) r[i] = p[2 * i] | static_cast<u32>(p[2 * i + 1]) << 8;
}
inline void Store(u8* p, const u32 r[4]) {
  for (int i = 0; i < 4; ++i) {
    p[2 * i] = static_cast<u8>(r[i]);
    p[2 * i + 1] = static_cast<u8>(r[i] >> 8);
  }
}
inline void EncipherBytes(const Rc2KeySched& s, u8* block) {
  u32 r[4];
  Load(block, r);
  Encipher(s, r);
  Store(block, r);
}

void Ecb(const Rc2KeySched& s, const u8* in, u8* out, u32 len, bool encipher) {
  u32 r[4];
  for (u32 i : Blocks(len, 8)) {
    Load(in + i, r);
    if (encipher)
      Encipher(s, r);
    else
      Decipher(s, r);
    Store(out + i, r);
  }
}

// CBC on the IV: it ends holding the last ciphertext block (read before the
// output of its block is written, so deciphering in place chains right).
void Cbc(const Rc2KeySched& s, const u8* in, u8* out, u32 len, bool encipher, u8* iv) {
  u32 chain[4], r[4];
  Load(iv, chain);
  for (u32 i : Blocks(len, 8)) {
    Load(in + i, r);
    if (encipher) {
      for (int j = 0; j < 4; ++j) r[j] ^= chain[j];
      Encipher(s, r);
      std::memcpy(chain, r, sizeof r);
      Store(out + i, r);
    } else {
      u32 c[4];
      std::memcpy(c, r, sizeof r);
      Decipher(s, r);
      for (int j = 0; j < 4; ++j) r[j] ^= chain[j];
      std::memcpy(chain, c, sizeof c);
      Store(out + i, r);
    }
  }
  Store(iv, chain);
}

void Cfb(const Rc2KeySched& s, const u8* in, u8* out, u32 len, u32 p, bool encipher, u8* iv) {
  for (u32 i = 0; i < len; ++i) {
    if (p == 0) EncipherBytes(s, iv);
    u8 x = in[i], y = x ^ iv[p];
    out[i] = y;
    iv[p] = encipher ? y : x;
    p = (p + 1) & 7;
  }
}

void Ofb(const Rc2KeySched& s, const u8* in, u8* out, u32 len, u32 p, u8* iv) {
  u8 reg[8], stream[8];
  std::memcpy(reg, iv, 8);
  std::memcpy(stream, iv, 8);
  bool advanced = false;
  for (u32 i = 0; i < len; ++i) {
    if (p == 0) {
      EncipherBytes(s, reg);
      std::memcpy(stream, reg, 8);
      advanced = true;
    }
    out[i] = in[i] ^ stream[p];
    p = (p + 1) & 7;
  }
  if (advanced) std::memcpy(iv, reg, 8);
}

KeptState<Rc2KeySched> ecbKey, cbcKey, cfbKey, ofbKey;

// The checks every RC2 export shares, from the length to the effective key
// length; the key and its lengths are read only when they passed.
bool BadCommon(CipherFrame& frame, const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
               const u16* keylen, const u16* effbits) {
  return frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) || frame.BadNewKey(newkey) ||
         frame.BadKey(key, 5) || frame.Bad(!keylen || *keylen == 0 || *keylen > 128, 7, 6) ||
         frame.Bad(!effbits || *effbits > 1024, 12, 7);
}

bool BadPosition(CipherFrame& frame, const u16* num) { return frame.Bad(!num || *num > 6, 12, 8); }

}  // namespace

void ResetRc2ForTests() {
  ecbKey.Reset();
  cbcKey.Reset();
  cfbKey.Reset();
  ofbKey.Reset();
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL RC2ECB(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                           const u16* keylen, const u16* effbits, const u16* mode, u16* status) {
  CipherFrame frame(66, status, in, out, len, newkey, key, keylen, effbits, mode, status);
  if (BadCommon(frame, in, out, len, newkey, key, keylen, effbits) || frame.BadMode(mode, 8))
    return frame.result();
  if (!ecbKey.Renew(*newkey, [&](Rc2KeySched& s) { Expand(key, *keylen, *effbits, s); })) return frame.Refuse(27);
  Ecb(ecbKey.value, in, out, *len, *mode == 0);
  return frame.done();
}

QEL_API u16 QELCALL RC2CBC(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                           const u16* keylen, const u16* effbits, u8* iv, const u16* mode, u16* status) {
  CipherFrame frame(64, status, in, out, len, newkey, key, keylen, effbits, iv, mode, status);
  if (BadCommon(frame, in, out, len, newkey, key, keylen, effbits) || frame.BadIv(iv, 8) ||
      frame.BadMode(mode, 9))
    return frame.result();
  if (!cbcKey.Renew(*newkey, [&](Rc2KeySched& s) { Expand(key, *keylen, *effbits, s); })) return frame.Refuse(27);
  Cbc(cbcKey.value, in, out, *len, *mode == 0, iv);
  return frame.done();
}

QEL_API u16 QELCALL RC2CFB(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                           const u16* keylen, const u16* effbits, const u16* num, u8* iv, const u16* mode,
                           u16* status) {
  CipherFrame frame(65, status, in, out, len, newkey, key, keylen, effbits, num, iv, mode, status);
  if (BadCommon(frame, in, out, len, newkey, key, keylen, effbits) || BadPosition(frame, num) ||
      frame.BadIv(iv, 9) || frame.BadMode(mode, 10))
    return frame.result();
  if (!cfbKey.Renew(*newkey, [&](Rc2KeySched& s) { Expand(key, *keylen, *effbits, s); })) return frame.Refuse(27);
  Cfb(cfbKey.value, in, out, *len, *num, *mode == 0, iv);
  return frame.done();
}

// Both directions are the same operation; mode is checked only.
QEL_API u16 QELCALL RC2OFB(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                           const u16* keylen, const u16* effbits, const u16* num, u8* iv, const u16* mode,
                           u16* status) {
  CipherFrame frame(67, status, in, out, len, newkey, key, keylen, effbits, num, iv, mode, status);
  if (BadCommon(frame, in, out, len, newkey, key, keylen, effbits) || BadPosition(frame, num) ||
      frame.BadIv(iv, 9) || frame.BadMode(mode, 10))
    return frame.result();
  if (!ofbKey.Renew(*newkey, [&](Rc2KeySched& s) { Expand(key, *keylen, *effbits, s); })) return frame.Refuse(27);
  Ofb(ofbKey.value, in, out, *len, *num, iv);
  return frame.done();
}

}  // extern "C"
