// RC4 and the export RC4.
//
// The generator is a permutation S of the 256 byte values and two indices
// x and y. The key schedule starts from the identity and, for each i,
// exchanges S[i] with S[j], j accumulating S[i] and the key bytes in turn.
// Each output byte steps x, moves y by S[x], exchanges S[x] and S[y] and
// XORs S[S[x] + S[y]] into the data; enciphering and deciphering are the
// same operation.
//
// The state is kept between calls, so a message in several calls continues
// one keystream. A state that no call ever keyed refuses to run (alert 27).
// The length must be a multiple of 8 although the cipher works byte by
// byte.
//
// The name RC4 is also a libcrypto function: libqel.so carries it under its
// own symbol version and binds its own calls to it, so a host that links
// both keeps the two apart.
#include "crypto/rc4.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "crypto/cipher.h"
#include "support/alerts.h"
#include "support/lengths.h"

namespace qel {
namespace {

struct Rc4State {
  u32 x, y;
  u32 s[256];
};

KeptState<Rc4State> rc4State;

void Schedule(const u8* key, u32 keylen, Rc4State& st) {
  for (u32 i = 0; i < 256; ++i) st.s[i] = i;
  u32 j = 0, k = 0;
  for (u32 i = 0; i < 256; ++i) {
    u32 t = st.s[i];
    j = (j + t + key[k]) & 0xFF;
    st.s[i] = st.s[j];
    st.s[j] = t;
    if (++k == keylen) k = 0;
  }
  st.x = st.y = 0;
}

// One output byte with x already stepped: y moves by S[x], S[x] and S[y]
// change places, and S[S[x] + S[y]] is the keystream byte.
inline u32 Step(u32* s, u32 x, u32& y) {
  u32 tx = s[x];
  y = (y + tx) & 0xFF;
  u32 ty = s[y];
  s[x] = ty;
  s[y] = tx;
  return s[(tx + ty) & 0xFF];
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight steps with x running over s[x+1 .. x+8] (x + 8 below 256, so x
// needs no wrap), the keystream bytes gathered into one little-endian word.
// Written out because the sums modulo 256 are single 8-bit additions on
// registers whose upper bits stay zero, and each keystream byte goes into
// the low byte of the word before it is rotated into place; compilers add a
// zero extension to each instead, which costs a quarter of the loop.
#define QEL_RC4_STEP(b)                            \
  "movl " #b "*4+4(%[s],%[x],4), %k[tx]\n\t"      \
  "addb %b[tx], %b[y]\n\t"                        \
  "movl (%[s],%[y],4), %k[ty]\n\t"                \
  "movl %k[ty], " #b "*4+4(%[s],%[x],4)\n\t"      \
  "movl %k[tx], (%[s],%[y],4)\n\t"                \
  "addb %b[tx], %b[ty]\n\t"                       \
  "movb (%[s],%q[ty],4), %b[stream]\n\t"          \
  "rorq $8, %[stream]\n\t"
inline uint64_t EightSteps(u32* s, u32 x, u32& y) {
  uint64_t stream = 0, tx, ty, wideY = y, wideX = x;
  asm(QEL_RC4_STEP(0) QEL_RC4_STEP(1) QEL_RC4_STEP(2) QEL_RC4_STEP(3)
      QEL_RC4_STEP(4) QEL_RC4_STEP(5) QEL_RC4_STEP(6) QEL_RC4_STEP(7)
      : [y] "+r"(wideY), [stream] "+r"(stream), [tx] "=&r"(tx), [ty] "=&r"(ty)
      : [s] "r"(s), [x] "r"(wideX)
      : "memory", "cc");
  y = static_cast<u32>(wideY);
  return stream;
}
#undef QEL_RC4_STEP
#define QEL_RC4_EIGHT_STEPS 1
#endif

// Eight bytes per turn of the loop, then the rest. The eight keystream
// bytes are gathered into one word and XORed into the data at once.
void Crypt(Rc4State& st, const u8* in, u8* out, u32 len) {
  u32* s = st.s;
  u32 x = st.x, y = st.y;
  u32 i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const Blocks words(len, 8);
    for (u32 at : words) {
      uint64_t stream = 0;
#ifdef QEL_RC4_EIGHT_STEPS
      if (x < 248) {
        stream = EightSteps(s, x, y);
        x += 8;
      } else
#endif
      {
#pragma GCC unroll 8
        for (int b = 0; b < 8; ++b) {
          x = (x + 1) & 0xFF;
          stream |= static_cast<uint64_t>(Step(s, x, y) & 0xFF) << (8 * b);
        }
      }
      uint64_t data;
      std::memcpy(&data, in + at, 8);
      data ^= stream;
      std::memcpy(out + at, &data, 8);
    }
    i = words.tail();
  }
  for (; i < len; ++i) {
    x = (x + 1) & 0xFF;
    out[i] = static_cast<u8>(in[i] ^ Step(s, x, y));
  }
  st.x = x;
  st.y = y;
}

}  // namespace

void ResetRc4ForTests() { rc4State.Reset(); }

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL RC4(const u8* in, u8* out, const u32* len, const u16* newkey, const u8* key,
                        const u16* keylen, const u16* mode, u16* status) {
  CipherFrame frame(68, status, in, out, len, newkey, key, keylen, mode, status);
  if (frame.BadIn(in) || frame.BadOut(out) || frame.BadLen(len, 8) || frame.BadNewKey(newkey) ||
      frame.BadKey(key, 5) || frame.Bad(!keylen || *keylen == 0 || *keylen > 256, 7, 6) ||
      frame.BadMode(mode, 7))
    return frame.result();
  if (!rc4State.Renew(*newkey, [&](Rc4State& st) { Schedule(key, *keylen, st); })) return frame.Refuse(27);
  Crypt(rc4State.value, in, out, *len);
  return frame.done();
}

}  // extern "C"
