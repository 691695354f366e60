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
#include "support/trace.h"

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

// Eight bytes per turn of the loop, then the rest. The eight keystream
// bytes are gathered into one word and XORed into the data at once.
void Crypt(Rc4State& st, const u8* in, u8* out, u32 len) {
  u32* s = st.s;
  u8 x = static_cast<u8>(st.x), y = static_cast<u8>(st.y);
  auto next = [&]() -> u32 {
    ++x;
    u32 tx = s[x];
    y = static_cast<u8>(y + tx);
    u32 ty = s[y];
    s[x] = ty;
    s[y] = tx;
    return s[static_cast<u8>(tx + ty)];
  };
  u32 i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= len; i += 8) {
      uint64_t stream = 0;
#pragma GCC unroll 8
      for (int b = 0; b < 8; ++b) stream |= static_cast<uint64_t>(next()) << (8 * b);
      uint64_t data;
      std::memcpy(&data, in + i, 8);
      data ^= stream;
      std::memcpy(out + i, &data, 8);
    }
  }
  for (; i < len; ++i) out[i] = static_cast<u8>(in[i] ^ next());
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
