// Montgomery multiplication on 52-bit limbs with the AVX-512 IFMA
// instructions (vpmadd52luq/vpmadd52huq: the low or high 52 bits of
// products of 52-bit lanes added into 64-bit lanes), eight limbs to a
// register. This file alone is built for AVX-512F and IFMA; the
// multiprecision unit calls it only on a processor that has them. It uses
// nothing but the intrinsics, so it shares no compiled inline function with
// the rest of the library.
//
// One step per limb b[i] of the multiplier: acc += a b[i] + m q, with q
// chosen so that the lowest lane becomes a multiple of 2^52, then the lanes
// move down by one. The low halves of the products join acc before the move
// and the high halves after it, since they belong one limb further up. The
// lowest lane, which alone decides q, is followed in a scalar register from
// the second lane of the step before, so each q waits only for scalar
// products and the vector work of one step overlaps the next.
#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512IFMA__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/mpnum_ifma.h"

namespace qel {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
constexpr u64 kMask52 = (u64{1} << 52) - 1;

template <int K>
void Amm52(u64* r, const u64* a, const u64* b, const u64* m, u64 k0, int limbs) {
  __m512i av[K], mv[K], acc[K], high[K];
  const __m512i zero = _mm512_setzero_si512();
#pragma GCC unroll 4
  for (int k = 0; k < K; ++k) {
    av[k] = _mm512_loadu_si512(a + 8 * k);
    mv[k] = _mm512_loadu_si512(m + 8 * k);
    acc[k] = zero;
  }
  const u64 a0 = a[0], a1 = a[1], m0 = m[0], m1 = m[1];
  u64 low = 0;  // the lowest lane's full value at the start of a step
  for (int i = 0; i < limbs; ++i) {
    const u64 second = static_cast<u64>(_mm256_extract_epi64(_mm512_mask_extracti64x4_epi64(_mm256_setzero_si256(), 0xF, acc[0], 0), 1));
    const u64 bi = b[i];
    const u128 p0 = static_cast<u128>(a0) * bi, p1 = static_cast<u128>(a1) * bi;
    const u64 t0 = low + (static_cast<u64>(p0) & kMask52);
    const u64 q = (t0 * k0) & kMask52;
    const u128 n0 = static_cast<u128>(m0) * q, n1 = static_cast<u128>(m1) * q;
    const u64 carry = (t0 + (static_cast<u64>(n0) & kMask52)) >> 52;
    low = second + (static_cast<u64>(p1) & kMask52) + (static_cast<u64>(n1) & kMask52) +
          static_cast<u64>(p0 >> 52) + static_cast<u64>(n0 >> 52) + carry;
    const __m512i bv = _mm512_set1_epi64(static_cast<long long>(bi));
    const __m512i qv = _mm512_set1_epi64(static_cast<long long>(q));
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      high[k] = _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(zero, av[k], bv), mv[k], qv);
      acc[k] = _mm512_add_epi64(_mm512_madd52lo_epu64(acc[k], av[k], bv), _mm512_madd52lo_epu64(zero, mv[k], qv));
    }
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      const __m512i above = k + 1 < K ? acc[k + 1] : zero;
      acc[k] = _mm512_add_epi64(_mm512_mask_alignr_epi64(zero, 0xFF, above, acc[k], 1), high[k]);
    }
  }
  // The lanes back to 52-bit limbs; the lowest from the scalar register.
  alignas(64) u64 t[8 * K];
#pragma GCC unroll 4
  for (int k = 0; k < K; ++k) _mm512_store_si512(t + 8 * k, acc[k]);
  t[0] = low;
  u64 c = 0;
  for (int j = 0; j < 8 * K; ++j) {
    const u64 v = t[j] + c;
    r[j] = j < limbs ? (v & kMask52) : 0;
    c = v >> 52;
  }
}

}  // namespace

void MpAmm52(u64* r, const u64* a, const u64* b, const u64* m, u64 k0, int limbs) {
  if (limbs <= 8)
    Amm52<1>(r, a, b, m, k0, limbs);
  else if (limbs <= 16)
    Amm52<2>(r, a, b, m, k0, limbs);
  else
    Amm52<3>(r, a, b, m, k0, limbs);
}

}  // namespace qel
#endif
