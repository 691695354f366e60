// IDEA on sixteen blocks at once in AVX2 registers; this file alone is
// built for AVX2, and crypto/idea.cpp calls it only on a processor that has
// it. It uses nothing but the intrinsics and the kernel of idea_lanes.h,
// all of internal linkage.
#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>

#include <cstddef>

#include "crypto/idea_lanes.h"

namespace qel {
namespace {

struct Avx2Ops {
  using V = __m256i;
  static constexpr int kBlocks = 16;
  static V Load(const u8* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  static void Store(u8* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
  static V Set(u32 w) { return _mm256_set1_epi16(static_cast<short>(w)); }
  static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V SubSat(V a, V b) { return _mm256_subs_epu16(a, b); }
  static V MulLo(V a, V b) { return _mm256_mullo_epi16(a, b); }
  static V MulHi(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  static V CmpEq(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  static V Shl8(V a) { return _mm256_slli_epi16(a, 8); }
  static V Shr8(V a) { return _mm256_srli_epi16(a, 8); }
  static V Lo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V Hi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  static V Lo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  static V Hi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  static V Lo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  static V Hi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
};

}  // namespace

void IdeaGroupsAvx2(const IdeaKeySched& sched, const u8* in, u8* out, size_t groups) {
  for (; groups; --groups, in += 128, out += 128) IdeaGroup<Avx2Ops>(sched.k, in, out);
}

}  // namespace qel
#endif
