// FEAL-8 (64-bit block, 64-bit key, eight rounds) and the export FEAL, ECB
// in both directions.
//
// Bytes are taken in memory order, byte 0 first; the halves of a block are
// its first and last four bytes. The schedule is sixteen 16-bit subkeys
// K0..K15 made by the key-processing function fK: K0..K7 are the round keys,
// (K8,K9),(K10,K11) whiten the input, (K12,K13),(K14,K15) the output. One
// schedule serves both directions. The S function is
// S_d(a, b) = Rot2((a + b + d) mod 256), Rot2 being a rotation by two bits
// within the byte, read from a table built on the first use.
//
// The schedule is kept between calls. An export that was never keyed
// enciphers under the all-zero key, as the DES and IDEA exports do; for
// those the all-zero schedule is that key's schedule, but FEAL's key
// function makes nonzero subkeys from it, so the first call without a key
// builds them.
#include "crypto/feal.h"

#include <cstring>

#include "crypto/cipher.h"
#include "support/alerts.h"
#include "support/lengths.h"

namespace qel {
namespace {

struct FealSched {
  u16 k[16];
};

KeptState<FealSched> fealKey;

u8 rotationTable[256];
bool rotationPending = true;

inline u8 S(u8 a, u8 b, u8 d) {
  if (rotationPending) {
    for (unsigned x = 0; x < 256; ++x) rotationTable[x] = static_cast<u8>((x << 2) | (x >> 6));
    rotationPending = false;
  }
  return rotationTable[static_cast<u8>(a + b + d)];
}

// The round function on a 32-bit half (as four bytes) and a 16-bit subkey.
inline void F(const u8* a, u16 key, u8* out) {
  u8 b0 = static_cast<u8>(key >> 8), b1 = static_cast<u8>(key);
  u8 f1 = a[1] ^ b0 ^ a[0];
  u8 f2 = a[2] ^ b1 ^ a[3];
  f1 = S(f1, f2, 1);
  f2 = S(f2, f1, 0);
  out[0] = S(a[0], f1, 0);
  out[1] = f1;
  out[2] = f2;
  out[3] = S(a[3], f2, 1);
}

// The key-processing function on two 32-bit words.
inline void FK(const u8* a, const u8* b, u8* out) {
  u8 f1 = a[1] ^ a[0];
  u8 f2 = a[2] ^ a[3];
  f1 = S(f1, f2 ^ b[0], 1);
  f2 = S(f2, f1 ^ b[1], 0);
  out[0] = S(a[0], f1 ^ b[2], 0);
  out[1] = f1;
  out[2] = f2;
  out[3] = S(a[3], f2 ^ b[3], 1);
}

void BuildSched(const u8* key, FealSched& s) {
  u8 a[4], b[4], d[4] = {0, 0, 0, 0};
  std::memcpy(a, key, 4);
  std::memcpy(b, key + 4, 4);
  for (int r = 0; r < 8; ++r) {
    u8 bd[4], next[4];
    for (int i = 0; i < 4; ++i) bd[i] = b[i] ^ d[i];
    FK(a, bd, next);
    std::memcpy(d, a, 4);
    std::memcpy(a, b, 4);
    std::memcpy(b, next, 4);
    s.k[2 * r] = static_cast<u16>(b[0] << 8 | b[1]);
    s.k[2 * r + 1] = static_cast<u16>(b[2] << 8 | b[3]);
    Wipe(bd, sizeof bd);
    Wipe(next, sizeof next);
  }
  Wipe(a, sizeof a);
  Wipe(b, sizeof b);
  Wipe(d, sizeof d);
}

inline void XorKeys(u8* half, u16 k1, u16 k2) {
  half[0] ^= static_cast<u8>(k1 >> 8);
  half[1] ^= static_cast<u8>(k1);
  half[2] ^= static_cast<u8>(k2 >> 8);
  half[3] ^= static_cast<u8>(k2);
}

// One block. Enciphering whitens with (K8..K11), runs K0..K7 and whitens
// with (K12..K15); deciphering is the same network with the whitening keys
// exchanged and the round keys reversed.
void Block(const FealSched& s, const u8* in, u8* out, bool encipher) {
  u8 l[4], r[4];
  std::memcpy(l, in, 4);
  std::memcpy(r, in + 4, 4);
  int pre = encipher ? 8 : 12, post = encipher ? 12 : 8;
  XorKeys(l, s.k[pre], s.k[pre + 1]);
  XorKeys(r, s.k[pre + 2], s.k[pre + 3]);
  for (int i = 0; i < 4; ++i) r[i] ^= l[i];
  for (int round = 0; round < 8; ++round) {
    u8 f[4];
    F(r, s.k[encipher ? round : 7 - round], f);
    for (int i = 0; i < 4; ++i) {
      u8 t = r[i];
      r[i] = l[i] ^ f[i];
      l[i] = t;
    }
  }
  // The output is (R, L XOR R), whitened.
  for (int i = 0; i < 4; ++i) l[i] ^= r[i];
  XorKeys(r, s.k[post], s.k[post + 1]);
  XorKeys(l, s.k[post + 2], s.k[post + 3]);
  std::memcpy(out, r, 4);
  std::memcpy(out + 4, l, 4);
}

}  // namespace

void ResetFealForTests() { fealKey.Reset(); }

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL FEAL(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                         const u16* mode, u16* status) {
  CipherFrame frame(36, status, in, out, len, newkey, key, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) || frame.BadNewKey(newkey) ||
      frame.BadKey(key, 5) || frame.BadMode(mode, 6))
    return frame.result();
  static const u8 zeroKey[8] = {};
  if (!fealKey.Renew(*newkey, [&](FealSched& s) { BuildSched(key, s); }))
    fealKey.Renew(1, [&](FealSched& s) { BuildSched(zeroKey, s); });
  for (u32 i : Blocks(*len, 8)) Block(fealKey.value, in + i, out + i, *mode == 0);
  return frame.done();
}

}  // extern "C"
