// The Message Authenticator Algorithm (ISO 8731-2) behind MAAISO.
//
// The prelude derives from the key (J, K) the constants W, S, T and the
// starting values X, Y, V. Each message word M then runs one step:
//   V = rol1(V); E = V ^ W; X ^= M; Y ^= M;
//   X = MUL1(X, ((E + Y) | A) & C); Y = MUL2A(Y, ((E + X) | B) & D);
// and the MAC is X ^ Y after two closing steps with S and T. The message is
// taken in blocks of 256 words: each block after the first is preceded by
// one step with Z = X ^ Y, the value reached at the end of the block before.
// The block boundary is counted over the whole message, so however a message
// is split into calls its MAC is the same.
#include "crypto/maa.h"

#include <cstdint>
#include <cstring>

#include "support/alerts.h"

namespace qel {
namespace {

constexpr u32 kA = 0x02040801u, kB = 0x00804021u, kC = 0xBFEF7FDFu, kD = 0x7DFEFBFFu;

struct MaaState {
  MaaKeyed keyed;  // x, y, v run; w, s, t stay
  // Words since the start of the message; 64 bits, so that the block
  // boundary stays right past 2^32 words.
  uint64_t count;
};

// The state of the export, zero at load.
MaaState maaState;

void Step(MaaKeyed& m, u32 word) {
  m.v = (m.v << 1) | (m.v >> 31);
  u32 e = m.v ^ m.w;
  m.x ^= word;
  m.y ^= word;
  u32 f = ((e + m.y) | kA) & kC;
  u32 g = ((e + m.x) | kB) & kD;
  m.x = MaaMul1(m.x, f);
  m.y = MaaMul2A(m.y, g);
}

}  // namespace

u32 MaaMul1(u32 x, u32 y) {
  uint64_t p = static_cast<uint64_t>(x) * y;
  u32 u = static_cast<u32>(p >> 32), l = static_cast<u32>(p);
  u32 s = u + l;
  u32 carry = s < u;
  return s + carry;
}

u32 MaaMul2(u32 x, u32 y) {
  uint64_t p = static_cast<uint64_t>(x) * y;
  u32 u = static_cast<u32>(p >> 32), l = static_cast<u32>(p);
  u32 d = u + u;
  u32 e = d < u;  // the carry of U + U
  u32 f = d + 2 * e;
  u32 s = f + l;
  u32 carry = s < f;
  return s + 2 * carry;
}

u32 MaaMul2A(u32 x, u32 y) {
  uint64_t p = static_cast<uint64_t>(x) * y;
  u32 u = static_cast<u32>(p >> 32), l = static_cast<u32>(p);
  u32 d = u + u;
  u32 s = d + l;
  u32 carry = s < d;
  return s + 2 * carry;
}

u8 MaaByt(u32& x, u32& y) {
  u8 b[8];
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<u8>(x >> (24 - 8 * i));
    b[4 + i] = static_cast<u8>(y >> (24 - 8 * i));
  }
  u8 pattern = 0;
  for (u8& v : b) {
    pattern = static_cast<u8>(pattern << 1);
    if (v == 0x00 || v == 0xFF) {
      pattern |= 1;
      v ^= pattern;
    }
  }
  x = y = 0;
  for (int i = 0; i < 4; ++i) {
    x = x << 8 | b[i];
    y = y << 8 | b[4 + i];
  }
  return pattern;
}

MaaKeyed MaaPrelude(u32 j, u32 k) {
  u32 p = MaaByt(j, k);
  u32 q = (p + 1) * (p + 1);

  u32 j12 = MaaMul1(j, j), j22 = MaaMul2(j, j);
  u32 j14 = MaaMul1(j12, j12), j24 = MaaMul2(j22, j22);
  u32 j16 = MaaMul1(j12, j14), j26 = MaaMul2(j22, j24);
  u32 j18 = MaaMul1(j12, j16), j28 = MaaMul2(j22, j26);
  u32 h4 = j14 ^ j24, h6 = j16 ^ j26, h8 = j18 ^ j28;

  u32 k12 = MaaMul1(k, k), k22 = MaaMul2(k, k);
  u32 k14 = MaaMul1(k12, k12), k24 = MaaMul2(k22, k22);
  u32 k15 = MaaMul1(k, k14), k25 = MaaMul2(k, k24);
  u32 k17 = MaaMul1(k12, k15), k27 = MaaMul2(k22, k25);
  u32 k19 = MaaMul1(k12, k17), k29 = MaaMul2(k22, k27);
  u32 h0 = k15 ^ k25, h5 = MaaMul2(h0, q), h7 = k17 ^ k27, h9 = k19 ^ k29;

  MaaKeyed m;
  m.x = h4, m.y = h5, m.v = h6, m.w = h7, m.s = h8, m.t = h9;
  MaaByt(m.x, m.y);
  MaaByt(m.v, m.w);
  MaaByt(m.s, m.t);
  return m;
}

void ResetMaaForTests() { std::memset(&maaState, 0, sizeof maaState); }

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL MAAISO(const u32* data, const u32* len, const u32* j, const u32* k, const u16* init,
                           const u16* final, u32* mac, u16* status) {
  Frame frame(48, status, data, len, j, k, init, final, mac, status);
  if (!data) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (!j) return frame.bad(2, 3);
  if (!k) return frame.bad(2, 4);
  if (!init) return frame.bad(2, 5);
  if (!final) return frame.bad(2, 6);
  if (!mac) return frame.bad(3, 7);
  MaaState& st = maaState;
  if (*init) {
    st.keyed = MaaPrelude(*j, *k);
    st.count = 0;
  }
  for (u32 i = 0; i < *len; ++i) {
    if (st.count != 0 && st.count % 256 == 0) Step(st.keyed, st.keyed.x ^ st.keyed.y);
    Step(st.keyed, data[i]);
    ++st.count;
  }
  if (*final) {
    Step(st.keyed, st.keyed.s);
    Step(st.keyed, st.keyed.t);
    *mac = st.keyed.x ^ st.keyed.y;
  }
  return frame.done();
}

}  // extern "C"
