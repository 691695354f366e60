// The IDEA rounds on a group of independent blocks at once, one 16-bit
// vector lane per block: eight blocks in SSE2 registers, sixteen in AVX2
// ones. `Ops` names the vector type and its operations; crypto/idea.cpp
// instantiates the kernel for SSE2 and crypto/idea_avx2.cpp (built for
// AVX2) for the wider registers.
//
// Everything here has internal linkage and calls nothing but the vector
// operations, so the AVX2 file shares no compiled inline function with the
// rest of the library.
#pragma once

#include "crypto/idea.h"

namespace qel {
namespace {

// x * k modulo 65537 in every lane, 0 standing for 65536 on both sides. For
// a nonzero key the 32-bit product splits into lo and hi, and
// lo - hi + (lo < hi) is the product modulo 65537 (2^16 = -1). A lane x = 0
// stands for 2^16, whose product with k is k * 2^16: lo 0 and hi k. A key 0
// (-1) gives -x = 1 - x in 16 bits, for x = 0 too.
template <class Ops>
inline typename Ops::V IdeaMulLanes(typename Ops::V x, u32 k) {
  using V = typename Ops::V;
  const V one = Ops::Set(1), zero = Ops::Set(0);
  if ((k & 0xFFFF) == 0) return Ops::Sub(one, x);
  const V key = Ops::Set(k);
  V lo = Ops::MulLo(x, key), hi = Ops::MulHi(x, key);
  hi = Ops::Or(hi, Ops::And(Ops::CmpEq(x, zero), key));
  V noBorrow = Ops::CmpEq(Ops::SubSat(hi, lo), zero);  // all ones where hi <= lo
  return Ops::Add(Ops::Sub(lo, hi), Ops::Add(noBorrow, one));
}

// The words of a block are big-endian in memory.
template <class Ops>
inline typename Ops::V SwapBytes(typename Ops::V v) {
  return Ops::Or(Ops::Shl8(v), Ops::Shr8(v));
}

// Ops::kBlocks blocks of `in` through the 52 subkeys `k` into `out` (which
// may be `in`: everything is read before anything is written).
template <class Ops>
inline void IdeaGroup(const u32* k, const u8* in, u8* out) {
  using V = typename Ops::V;
  constexpr int kStep = Ops::kBlocks * 2;  // bytes of one register
  V a = SwapBytes<Ops>(Ops::Load(in)), b = SwapBytes<Ops>(Ops::Load(in + kStep));
  V c = SwapBytes<Ops>(Ops::Load(in + 2 * kStep)), d = SwapBytes<Ops>(Ops::Load(in + 3 * kStep));
  // Two blocks to a 128-bit lane become one word of every block to a
  // register: x1 the first words, ... x4 the last.
  V t0 = Ops::Lo16(a, b), t1 = Ops::Hi16(a, b), t2 = Ops::Lo16(c, d), t3 = Ops::Hi16(c, d);
  V u0 = Ops::Lo16(t0, t1), u1 = Ops::Hi16(t0, t1), u2 = Ops::Lo16(t2, t3), u3 = Ops::Hi16(t2, t3);
  V x1 = Ops::Lo64(u0, u2), x2 = Ops::Hi64(u0, u2), x3 = Ops::Lo64(u1, u3), x4 = Ops::Hi64(u1, u3);
  for (int r = 0; r < 8; ++r, k += 6) {
    x1 = IdeaMulLanes<Ops>(x1, k[0]);
    x2 = Ops::Add(x2, Ops::Set(k[1]));
    x3 = Ops::Add(x3, Ops::Set(k[2]));
    x4 = IdeaMulLanes<Ops>(x4, k[3]);
    V s0 = IdeaMulLanes<Ops>(Ops::Xor(x1, x3), k[4]);
    V s1 = IdeaMulLanes<Ops>(Ops::Add(s0, Ops::Xor(x2, x4)), k[5]);
    s0 = Ops::Add(s0, s1);
    x1 = Ops::Xor(x1, s1);
    x4 = Ops::Xor(x4, s0);
    V middle = Ops::Xor(x2, s0);
    x2 = Ops::Xor(x3, s1);
    x3 = middle;
  }
  // The output transformation, which undoes the last round's swap of the
  // middle words.
  V y1 = IdeaMulLanes<Ops>(x1, k[0]), y2 = Ops::Add(x3, Ops::Set(k[1]));
  V y3 = Ops::Add(x2, Ops::Set(k[2])), y4 = IdeaMulLanes<Ops>(x4, k[3]);
  // And back to whole blocks.
  u0 = Ops::Lo16(y1, y2), u1 = Ops::Lo16(y3, y4), u2 = Ops::Hi16(y1, y2), u3 = Ops::Hi16(y3, y4);
  Ops::Store(out, SwapBytes<Ops>(Ops::Lo32(u0, u1)));
  Ops::Store(out + kStep, SwapBytes<Ops>(Ops::Hi32(u0, u1)));
  Ops::Store(out + 2 * kStep, SwapBytes<Ops>(Ops::Lo32(u2, u3)));
  Ops::Store(out + 3 * kStep, SwapBytes<Ops>(Ops::Hi32(u2, u3)));
}

}  // namespace
}  // namespace qel
