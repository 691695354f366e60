// RC5-32 (32-bit words, 64-bit block, 0 to 31 rounds, key of 1 to 256
// bytes) and the exports RC5ECB, RC5CBC and RC5CTS.
//
// A block is two words, least significant byte first. The key expansion
// loads the key bytes as little-endian words L, fills S from the magic
// constants P32 and Q32 and mixes S and L three times over the longer of
// the two; a block is A = X0 + S0, B = X1 + S1 and then, per round,
// A = ((A ^ B) <<< B) + S[2k], B = ((B ^ A) <<< A) + S[2k+1].
//
// Each export keeps its key between calls; one that no call ever keyed
// refuses to run (alert 27). The chaining value of RC5CBC and RC5CTS is the
// caller's IV, updated block by block with the ciphertext, so the next call
// continues the chain. RC5CTS is that CBC with ciphertext stealing in the
// call that carries the end of the message: the last two blocks are
// exchanged and the final one is cut to the length of the last partial
// block (a whole block when the length is a multiple of 8), so the output
// is exactly as long as the input.
#include "crypto/rc5.h"

#include <cstring>

#include "crypto/cipher.h"
#include "support/alerts.h"

namespace qel {
namespace {

constexpr u32 P32 = 0xB7E15163u;
constexpr u32 Q32 = 0x9E3779B9u;

struct Rc5Key {
  u32 s[64];
  u32 rounds;
  u32 blkSiz;  // 8 once keyed
  u32 reserved;
};

// Rotations by the low five bits of n, in the form the compiler turns into
// one rotate instruction (no test for a count of 0).
inline u32 Rol(u32 x, u32 n) { return (x << (n & 31)) | (x >> (-n & 31)); }
inline u32 Ror(u32 x, u32 n) { return (x >> (n & 31)) | (x << (-n & 31)); }

void Expand(const u8* key, u32 b, u32 rounds, Rc5Key& k) {
  u32 l[64] = {};
  for (u32 i = 0; i < b; ++i) l[i / 4] |= static_cast<u32>(key[i]) << (8 * (i % 4));
  u32 c = (b + 3) / 4, t = 2 * rounds + 2;
  k.s[0] = P32;
  for (u32 i = 1; i < 64; ++i) k.s[i] = k.s[i - 1] + Q32;
  u32 a = 0, bb = 0, i = 0, j = 0;
  for (u32 n = 3 * (t > c ? t : c); n > 0; --n) {
    a = k.s[i] = Rol(k.s[i] + a + bb, 3);
    bb = l[j] = Rol(l[j] + a + bb, a + bb);
    i = (i + 1) % t;
    j = (j + 1) % c;
  }
  k.rounds = rounds;
  k.blkSiz = 8;
  k.reserved = 0;
  Wipe(l, sizeof l);
}

inline u32 Load32(const u8* p) {
  return p[0] | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[3]) << 24;
}
inline void Store32(u8* p, u32 w) {
  p[0] = static_cast<u8>(w);
  p[1] = static_cast<u8>(w >> 8);
  p[2] = static_cast<u8>(w >> 16);
  p[3] = static_cast<u8>(w >> 24);
}

// The block on its two words; the rounds read the schedule in pairs.
inline void EncipherWords(const Rc5Key& k, u32& a, u32& b) {
  const u32* s = k.s;
  a += s[0], b += s[1];
  for (u32 r = k.rounds; r; --r) {
    s += 2;
    a = Rol(a ^ b, b) + s[0];
    b = Rol(b ^ a, a) + s[1];
  }
}

inline void DecipherWords(const Rc5Key& k, u32& a, u32& b) {
  const u32* s = k.s + 2 * k.rounds;
  for (u32 r = k.rounds; r; --r, s -= 2) {
    b = Ror(b - s[1], a) ^ a;
    a = Ror(a - s[0], b) ^ b;
  }
  a -= k.s[0], b -= k.s[1];
}

// Two independent blocks at once: their rounds interleave, so each one's
// chain of dependent rotations fills the other's waiting cycles.
inline void EncipherTwo(const Rc5Key& k, u32& a, u32& b, u32& c, u32& d) {
  const u32* s = k.s;
  a += s[0], b += s[1], c += s[0], d += s[1];
  for (u32 r = k.rounds; r; --r) {
    s += 2;
    a = Rol(a ^ b, b) + s[0];
    c = Rol(c ^ d, d) + s[0];
    b = Rol(b ^ a, a) + s[1];
    d = Rol(d ^ c, c) + s[1];
  }
}

inline void DecipherTwo(const Rc5Key& k, u32& a, u32& b, u32& c, u32& d) {
  const u32* s = k.s + 2 * k.rounds;
  for (u32 r = k.rounds; r; --r, s -= 2) {
    b = Ror(b - s[1], a) ^ a;
    d = Ror(d - s[1], c) ^ c;
    a = Ror(a - s[0], b) ^ b;
    c = Ror(c - s[0], d) ^ d;
  }
  a -= k.s[0], b -= k.s[1], c -= k.s[0], d -= k.s[1];
}

inline void Encipher(const Rc5Key& k, const u8* in, u8* out) {
  u32 a = Load32(in), b = Load32(in + 4);
  EncipherWords(k, a, b);
  Store32(out, a);
  Store32(out + 4, b);
}

inline void Decipher(const Rc5Key& k, const u8* in, u8* out) {
  u32 a = Load32(in), b = Load32(in + 4);
  DecipherWords(k, a, b);
  Store32(out, a);
  Store32(out + 4, b);
}

// ECB, two blocks at a time while two remain.
void Ecb(const Rc5Key& k, const u8* in, u8* out, u32 len, bool encipher) {
  u32 i = 0;
  for (; len - i >= 16; i += 16) {
    u32 a = Load32(in + i), b = Load32(in + i + 4), c = Load32(in + i + 8), d = Load32(in + i + 12);
    if (encipher)
      EncipherTwo(k, a, b, c, d);
    else
      DecipherTwo(k, a, b, c, d);
    Store32(out + i, a);
    Store32(out + i + 4, b);
    Store32(out + i + 8, c);
    Store32(out + i + 12, d);
  }
  if (i < len) (encipher ? Encipher : Decipher)(k, in + i, out + i);
}

inline void Xor8(u8* dst, const u8* a, const u8* b) {
  for (int i = 0; i < 8; ++i) dst[i] = a[i] ^ b[i];
}

// CBC on the IV, which is updated after every block with the block's
// ciphertext (as received when deciphering, so in place works too). The
// chaining value stays in two words for the whole call.
void Cbc(const Rc5Key& k, const u8* in, u8* out, u32 len, bool encipher, u8* iv) {
  u32 ca = Load32(iv), cb = Load32(iv + 4);
  u32 i = 0;
  if (!encipher) {
    // Deciphering needs only ciphertext, so two blocks go at once; both are
    // read before either is written, which keeps deciphering in place.
    for (; len - i >= 16; i += 16) {
      u32 a = Load32(in + i), b = Load32(in + i + 4), c = Load32(in + i + 8), d = Load32(in + i + 12);
      const u32 xa = a, xb = b, xc = c, xd = d;
      DecipherTwo(k, a, b, c, d);
      Store32(out + i, a ^ ca);
      Store32(out + i + 4, b ^ cb);
      Store32(out + i + 8, c ^ xa);
      Store32(out + i + 12, d ^ xb);
      ca = xc, cb = xd;
    }
  }
  for (; i < len; i += 8) {
    u32 a = Load32(in + i), b = Load32(in + i + 4);
    if (encipher) {
      a ^= ca, b ^= cb;
      EncipherWords(k, a, b);
      ca = a, cb = b;
    } else {
      const u32 xa = a, xb = b;
      DecipherWords(k, a, b);
      a ^= ca, b ^= cb;
      ca = xa, cb = xb;
    }
    Store32(out + i, a);
    Store32(out + i + 4, b);
  }
  Store32(iv, ca);
  Store32(iv + 4, cb);
}

// The stealing step over the last 8 + s bytes (1 <= s <= 8).
void Steal(const Rc5Key& k, const u8* in, u8* out, u32 s, bool encipher, u8* iv) {
  u8 y[8], z[8] = {}, t[8];
  if (encipher) {
    Xor8(t, in, iv);
    Encipher(k, t, y);
    std::memcpy(iv, y, 8);
    std::memcpy(z, in + 8, s);  // read before any output of the step
    Xor8(t, y, z);
    Encipher(k, t, out);
    std::memcpy(out + 8, y, s);
  } else {
    u8 first[8], w[8];
    std::memcpy(first, in, 8);
    std::memcpy(z, in + 8, s);
    Decipher(k, first, w);
    Xor8(t, w, z);
    u8 whole[8];
    std::memcpy(whole, z, s);
    std::memcpy(whole + s, t + s, 8 - s);
    Decipher(k, whole, y);
    Xor8(out, y, iv);
    std::memcpy(out + 8, t, s);
  }
}

KeptState<Rc5Key> ecbKey, cbcKey, ctsKey;

bool BadKeyArgs(CipherFrame& frame, const u8* key, const u16* keylen, const u16* rounds, u16 keyParam) {
  return frame.BadKey(key, keyParam) || frame.Bad(!keylen || *keylen == 0 || *keylen > 256, 7, keyParam + 1) ||
         frame.Bad(!rounds || *rounds > 31, 25, keyParam + 2);
}

bool BadWholeBlocks(CipherFrame& frame, const u32* len) {
  return frame.Bad(!len || *len == 0, 5, 3) || frame.Bad(*len % 8 != 0, 26, 3);
}

}  // namespace

void ResetRc5ForTests() {
  ecbKey.Reset();
  cbcKey.Reset();
  ctsKey.Reset();
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL RC5ECB(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                           const u16* keylen, const u16* rounds, const u16* mode, u16* status) {
  CipherFrame frame(71, status, in, out, len, newkey, key, keylen, rounds, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || BadWholeBlocks(frame, len) || frame.BadNewKey(newkey) ||
      BadKeyArgs(frame, key, keylen, rounds, 5) || frame.BadMode(mode, 8))
    return frame.result();
  if (!ecbKey.Renew(*newkey, [&](Rc5Key& k) { Expand(key, *keylen, *rounds, k); })) return frame.Refuse(27);
  Ecb(ecbKey.value, in, out, *len, *mode == 0);
  return frame.done();
}

QEL_API u16 QELCALL RC5CBC(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                           const u16* keylen, const u16* rounds, u8* iv, const u16* mode, u16* status) {
  CipherFrame frame(69, status, in, out, len, newkey, key, keylen, rounds, iv, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || BadWholeBlocks(frame, len) || frame.BadNewKey(newkey) ||
      BadKeyArgs(frame, key, keylen, rounds, 5) || frame.BadIv(iv, 8) || frame.BadMode(mode, 9))
    return frame.result();
  if (!cbcKey.Renew(*newkey, [&](Rc5Key& k) { Expand(key, *keylen, *rounds, k); })) return frame.Refuse(27);
  Cbc(cbcKey.value, in, out, *len, *mode == 0, iv);
  return frame.done();
}

// Every call carries at least 9 bytes; the calls before the last carry whole
// blocks and the last (last nonzero) any length.
QEL_API u16 QELCALL RC5CTS(const u8* in, u8* out, const u32* len, const u16* newkey, const u16* last,
                           const u8* key, const u16* keylen, const u16* rounds, u8* iv, const u16* mode,
                           u16* status) {
  CipherFrame frame(70, status, in, out, len, newkey, last, key, keylen, rounds, iv, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.Bad(!len || *len == 0, 5, 3) || frame.Bad(*len < 9, 26, 3) ||
      frame.BadNewKey(newkey) || frame.Bad(!last, 2, 5) || BadKeyArgs(frame, key, keylen, rounds, 6) ||
      frame.BadIv(iv, 9) || frame.BadMode(mode, 10))
    return frame.result();
  if (!ctsKey.Renew(*newkey, [&](Rc5Key& k) { Expand(key, *keylen, *rounds, k); })) return frame.Refuse(27);
  const Rc5Key& k = ctsKey.value;
  bool encipher = *mode == 0;
  if (!*last) {
    if (*len % k.blkSiz != 0) {
      AlertWhy(kAlertBadBlockLength, "noBytes = %d non multiplo di Key->BlkSiz=%d ", static_cast<int>(*len), static_cast<int>(k.blkSiz));
      return frame.done();
    }
    Cbc(k, in, out, *len, encipher, iv);
    return frame.done();
  }
  u32 s = *len % 8 ? *len % 8 : 8;
  u32 chained = *len - 8 - s;
  Cbc(k, in, out, chained, encipher, iv);
  Steal(k, in + chained, out + chained, s, encipher, iv);
  return frame.done();
}

}  // extern "C"
