// MpNum checks, the bridge to libcrypto's BN and the library's own
// arithmetic (see mpnum.h).
//
// The own arithmetic works internally on little-endian digit arrays (index 0
// the least significant digit) and converts at its edges. Division is Knuth's
// algorithm D in base 65536: both operands are scaled by
// d = 65536 div (top divisor digit + 1) so that the divisor's top digit is at
// least 32768, each quotient digit is estimated from the two leading
// remainder digits, lowered while the divisor's second digit shows it too
// large, and corrected by one add-back when the subtraction still goes
// negative. Modular exponentiation with an odd modulus of two or more digits
// runs in Montgomery form on 64-bit limbs with 4-bit windows; any other
// modulus takes the plain square-and-multiply on MpMulMod.
#include "crypto/mpnum.h"

#include <array>
#include <utility>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "crypto/mpgen.h"
#include "crypto/mpnum_ifma.h"
#include "support/alerts.h"

namespace qel {

u32 MpAddBackCount = 0;

namespace {

using u64 = uint64_t;
using i64 = int64_t;

// Room for a product of two working numbers plus the extra leading digit of
// the division's scaling, with slack.
constexpr int kArea = 2 * kMpWorkDigits + 4;

// Static work areas: MpMulMod's product, MpMod's quotient, the scaled copies
// of dividend and divisor.
u16 ProductArea[kArea + 1];
u16 QuotientArea[kArea + 1];
u32 ScaledDividend[kArea + 1];
u32 ScaledDivisor[kArea + 1];

// A little-endian copy of a number: d[0] least significant.
struct Le {
  int n = 0;
  u32 d[kArea + 1];
};

void ToLe(const u16* a, Le& x) {
  x.n = a[0];
  for (int i = 0; i < x.n; ++i) x.d[i] = a[x.n - i];
  while (x.n > 1 && x.d[x.n - 1] == 0) --x.n;
  if (x.n == 0) {
    x.n = 1;
    x.d[0] = 0;
  }
}

void FromLe(const u32* d, int n, u16* r) {
  while (n > 1 && d[n - 1] == 0) --n;
  if (n == 0) {
    r[0] = 1;
    r[1] = 0;
    return;
  }
  r[0] = static_cast<u16>(n);
  for (int i = 0; i < n; ++i) r[n - i] = static_cast<u16>(d[i]);
}

int CompareLe(const u32* a, int na, const u32* b, int nb) {
  while (na > 1 && a[na - 1] == 0) --na;
  while (nb > 1 && b[nb - 1] == 0) --nb;
  if (na != nb) return na > nb ? 1 : -1;
  for (int i = na - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  return 0;
}

// Compares two normalised MpNums by value (counts of 0 read as zero).
int Compare(const u16* a, const u16* b) {
  int na = a[0], nb = b[0];
  const u16* pa = a + 1;
  const u16* pb = b + 1;
  while (na > 1 && *pa == 0) --na, ++pa;
  while (nb > 1 && *pb == 0) --nb, ++pb;
  if (na == 0 || (na == 1 && *pa == 0)) na = 0;
  if (nb == 0 || (nb == 1 && *pb == 0)) nb = 0;
  if (na != nb) return na > nb ? 1 : -1;
  for (int i = 0; i < na; ++i)
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks and conversions

u16 MpNorm(u16* a) {
  u16 n = a[0];
  if (n <= 1 || a[1] != 0) return n;
  u16 lead = 0;
  while (lead < n - 1 && a[1 + lead] == 0) ++lead;
  std::memmove(a + 1, a + 1 + lead, (n - lead) * sizeof(u16));
  a[0] = static_cast<u16>(n - lead);
  return a[0];
}

int MpIsWord(u16* a, u16 w) {
  MpNorm(a);
  return a[0] == 1 && a[1] == w ? 1 : 0;
}

void MpCopy(u16* dst, const u16* src) { std::memmove(dst, src, (src[0] + 1u) * sizeof(u16)); }

bool MpValid(u16* a, u16 maxDigits) {
  if (a[0] == 0) return false;
  MpNorm(a);
  if (MpIsWord(a, 0)) return false;
  return a[0] <= maxDigits;
}

BnErrMark::BnErrMark() { ERR_set_mark(); }
BnErrMark::~BnErrMark() { ERR_pop_to_mark(); }

bool MpToBn(const u16* a, BIGNUM* bn) {
  const u32 n = a[0];
  u8 bytes[2 * (kMpMaxDigits + 1)];
  if (n > kMpMaxDigits + 1) return false;
  for (u32 i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<u8>(a[1 + i] >> 8);
    bytes[2 * i + 1] = static_cast<u8>(a[1 + i]);
  }
  bool ok = BN_bin2bn(bytes, static_cast<int>(2 * n), bn) != nullptr;
  OPENSSL_cleanse(bytes, 2 * n);
  return ok;
}

bool MpFromBn(const BIGNUM* bn, u16* out) {
  const int len = BN_num_bytes(bn);
  const int count = (len + 1) / 2;
  if (count > kMpMaxDigits + 1) return false;
  u8 bytes[2 * (kMpMaxDigits + 1)];
  // Padding to an even length puts a lone first byte into digit 1 by itself.
  if (BN_bn2binpad(bn, bytes, 2 * count) < 0) return false;
  out[0] = static_cast<u16>(count);
  for (int i = 0; i < count; ++i) out[1 + i] = static_cast<u16>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  OPENSSL_cleanse(bytes, static_cast<size_t>(2 * count));
  return true;
}

// ---------------------------------------------------------------------------
// Addition, subtraction, multiplication

void MpSetWord(u16* a, u16 w) {
  a[0] = 1;
  a[1] = w;
}

void MpAdd(u16* r, const u16* a, const u16* b) {
  Le x, y;
  ToLe(a, x);
  ToLe(b, y);
  u32 sum[kArea + 2];
  int n = x.n > y.n ? x.n : y.n;
  u32 carry = 0;
  for (int i = 0; i < n; ++i) {
    u32 s = (i < x.n ? x.d[i] : 0) + (i < y.n ? y.d[i] : 0) + carry;
    sum[i] = s & 0xFFFF;
    carry = s >> 16;
  }
  sum[n++] = carry;
  FromLe(sum, n, r);
}

void MpAddWord(u16* r, const u16* a, u16 w) {
  u16 b[2] = {1, w};
  MpAdd(r, a, b);
}

void MpSub(u16* r, const u16* a, const u16* b) {
  Le x, y;
  ToLe(a, x);
  ToLe(b, y);
  u32 diff[kArea + 1];
  i64 borrow = 0;
  for (int i = 0; i < x.n; ++i) {
    i64 s = static_cast<i64>(x.d[i]) - (i < y.n ? y.d[i] : 0) - borrow;
    borrow = s < 0 ? 1 : 0;
    diff[i] = static_cast<u32>(s + (borrow << 16));
  }
  FromLe(diff, x.n, r);
}

void MpSubWord(u16* r, const u16* a, u16 w) {
  u16 b[2] = {1, w};
  MpSub(r, a, b);
}

void MpSubMod(u16* r, const u16* a, const u16* b, const u16* m) {
  if (Compare(a, b) >= 0) {
    MpSub(r, a, b);
    return;
  }
  u16 t[kArea + 1];
  MpSub(t, b, a);
  MpSub(r, m, t);
}

void MpMul(u16* r, const u16* a, const u16* b) {
  Le x, y;
  ToLe(a, x);
  ToLe(b, y);
  u32 prod[2 * kArea + 2];
  std::memset(prod, 0, sizeof(u32) * static_cast<size_t>(x.n + y.n));
  for (int i = 0; i < x.n; ++i) {
    u32 carry = 0;
    for (int j = 0; j < y.n; ++j) {
      u32 t = x.d[i] * y.d[j] + prod[i + j] + carry;  // below 2^32
      prod[i + j] = t & 0xFFFF;
      carry = t >> 16;
    }
    prod[i + y.n] = carry;
  }
  FromLe(prod, x.n + y.n, r);
}

void MpMulWord(u16* r, const u16* a, u16 w) {
  u16 b[2] = {1, w};
  MpMul(r, a, b);
}

u16 MpModWord(const u16* a, u16 w) {
  u32 rem = 0;
  for (u16 i = 1; i <= a[0]; ++i) rem = ((rem << 16) | a[i]) % w;
  return static_cast<u16>(rem);
}

// ---------------------------------------------------------------------------
// Division

bool MpDivMod(u16* quot, u16* rem, const u16* a, const u16* b) {
  Le x, y;
  ToLe(a, x);
  ToLe(b, y);
  // 1. A dividend below the divisor: quotient 0, remainder the dividend.
  if (x.n < y.n || (x.n == y.n && CompareLe(x.d, x.n, y.d, y.n) < 0)) {
    u16 keep[kArea + 1];
    MpCopy(keep, a);
    MpNorm(keep);
    MpSetWord(quot, 0);
    MpCopy(rem, keep);
    return true;
  }
  // 2. A one-digit divisor: short division.
  if (y.n == 1) {
    if (y.d[0] == 0) {
      AlertRaise(kAlertBadEncoding);
      return false;
    }
    u32 q[kArea + 1];
    u32 r = 0;
    for (int i = x.n - 1; i >= 0; --i) {
      u32 cur = (r << 16) | x.d[i];
      q[i] = cur / y.d[0];
      r = cur % y.d[0];
    }
    FromLe(q, x.n, quot);
    MpSetWord(rem, static_cast<u16>(r));
    return true;
  }
  // 3. Long division on scaled copies.
  const int n = y.n, m = x.n - y.n;
  const u32 top = y.d[n - 1];
  const u32 d = top == 0xFFFF ? 1 : 0x10000 / (top + 1);
  u32* u = ScaledDividend;
  u32* v = ScaledDivisor;
  u32 carry = 0;
  for (int i = 0; i < x.n; ++i) {
    u32 t = x.d[i] * d + carry;
    u[i] = t & 0xFFFF;
    carry = t >> 16;
  }
  u[x.n] = carry;
  carry = 0;
  for (int i = 0; i < n; ++i) {
    u32 t = y.d[i] * d + carry;
    v[i] = t & 0xFFFF;
    carry = t >> 16;
  }
  u32 q[kArea + 1];  // every digit 0 .. m is written below
  const u32 v1 = v[n - 1], v2 = v[n - 2];
  for (int j = m; j >= 0; --j) {
    const u64 num = (static_cast<u64>(u[j + n]) << 16) | u[j + n - 1];
    u64 qhat = u[j + n] == v1 ? 0xFFFF : num / v1;
    // Lower the estimate while the divisor's second digit shows it too large
    // against the three leading remainder digits.
    while (static_cast<i64>(qhat * v2) >
           (static_cast<i64>(num - qhat * v1) << 16) + static_cast<i64>(u[j + n - 2]))
      --qhat;
    // Multiply and subtract.
    i64 borrow = 0;
    u64 mulCarry = 0;
    for (int i = 0; i < n; ++i) {
      u64 p = qhat * v[i] + mulCarry;
      mulCarry = p >> 16;
      i64 s = static_cast<i64>(u[i + j]) - static_cast<i64>(p & 0xFFFF) - borrow;
      borrow = s < 0 ? 1 : 0;
      u[i + j] = static_cast<u32>(s + (borrow << 16));
    }
    i64 s = static_cast<i64>(u[j + n]) - static_cast<i64>(mulCarry) - borrow;
    if (s < 0) {
      // The estimate was one too large: add the divisor back.
      ++MpAddBackCount;
      --qhat;
      u[j + n] = static_cast<u32>(s + 0x10000);
      u32 c = 0;
      for (int i = 0; i < n; ++i) {
        u32 t = u[i + j] + v[i] + c;
        u[i + j] = t & 0xFFFF;
        c = t >> 16;
      }
      u[j + n] = (u[j + n] + c) & 0xFFFF;
    } else {
      u[j + n] = static_cast<u32>(s);
    }
    q[j] = static_cast<u32>(qhat);
  }
  // The remainder, scaled back.
  u32 r[kArea + 1];
  u32 rest = 0;
  for (int i = n - 1; i >= 0; --i) {
    u32 cur = (rest << 16) | u[i];
    r[i] = cur / d;
    rest = cur % d;
  }
  FromLe(q, m + 1, quot);
  FromLe(r, n, rem);
  return true;
}

bool MpMod(u16* r, const u16* a, const u16* m) { return MpDivMod(QuotientArea, r, a, m); }

bool MpMulMod(u16* r, const u16* a, const u16* b, const u16* m) {
  MpMul(ProductArea, a, b);
  return MpMod(r, ProductArea, m);
}

// ---------------------------------------------------------------------------
// Exponentiation and inversion

namespace {

constexpr int kLimbs = (kArea + 3) / 4;  // 64-bit limbs of a working number

template <int N>
void MontMulN(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv);

using MontMulFn = void (*)(u64*, const u64*, const u64*, const u64*, u64);

using MontSqrFn = void (*)(u64*, const u64*, const u64*, u64);

struct Mont {
  int n;          // limbs
  u64 m[kLimbs];  // the modulus, little-endian limbs
  u64 m0inv;      // -m^-1 mod 2^64
  MontMulFn mul;  // the multiplication for n limbs
  MontSqrFn sqr;  // the squaring for n limbs
};

void ToLimbs(const u16* a, u64* limbs, int n) {
  std::memset(limbs, 0, sizeof(u64) * static_cast<size_t>(n));
  for (int i = 0; i < a[0]; ++i) {
    u64 digit = a[a[0] - i];
    limbs[i / 4] |= digit << (16 * (i % 4));
  }
}

void FromLimbs(const u64* limbs, int n, u16* r) {
  u32 d[kArea + 1] = {};
  for (int i = 0; i < 4 * n; ++i) d[i] = static_cast<u32>((limbs[i / 4] >> (16 * (i % 4))) & 0xFFFF);
  FromLe(d, 4 * n, r);
}

// r = a * b * 2^(-64N) mod m (CIOS, N limbs, so the loops unroll); r may
// alias a or b.
template <int N>
void MontMulN(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv) {
  using u128 = unsigned __int128;
  u64 t[N + 2] = {};
#pragma GCC unroll 1
  for (int i = 0; i < N; ++i) {
    u64 c = 0;
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) {
      u128 s = static_cast<u128>(a[j]) * b[i] + t[j] + c;
      t[j] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    u128 s = static_cast<u128>(t[N]) + c;
    t[N] = static_cast<u64>(s);
    t[N + 1] = static_cast<u64>(s >> 64);
    const u64 q = t[0] * m0inv;
    s = static_cast<u128>(q) * m[0] + t[0];
    c = static_cast<u64>(s >> 64);
#pragma GCC unroll 4
    for (int j = 1; j < N; ++j) {
      s = static_cast<u128>(q) * m[j] + t[j] + c;
      t[j - 1] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    s = static_cast<u128>(t[N]) + c;
    t[N - 1] = static_cast<u64>(s);
    t[N] = t[N + 1] + static_cast<u64>(s >> 64);
  }
  // t < 2m: one subtraction when t >= m.
  bool ge = t[N] != 0;
  if (!ge) {
    ge = true;
    for (int j = N - 1; j >= 0; --j)
      if (t[j] != m[j]) {
        ge = t[j] > m[j];
        break;
      }
  }
  if (ge) {
    u64 borrow = 0;
    for (int j = 0; j < N; ++j) {
      u128 s = static_cast<u128>(t[j]) - m[j] - borrow;
      t[j] = static_cast<u64>(s);
      borrow = static_cast<u64>(s >> 64) ? 1 : 0;
    }
  }
  std::memcpy(r, t, sizeof(u64) * N);
}

// r = t * 2^(-64N) mod m for t of 2N limbs below m * 2^(64N) (the
// reduction half of a separated Montgomery product); t is overwritten.
template <int N>
void MontRedc(u64* r, u64* t, const u64* m, u64 m0inv) {
  using u128 = unsigned __int128;
  u64 carryHi = 0;
#pragma GCC unroll 1
  for (int i = 0; i < N; ++i) {
    const u64 q = t[i] * m0inv;
    u64 c = 0;
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) {
      u128 s = static_cast<u128>(q) * m[j] + t[i + j] + c;
      t[i + j] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    u128 s = static_cast<u128>(t[i + N]) + c + carryHi;
    t[i + N] = static_cast<u64>(s);
    carryHi = static_cast<u64>(s >> 64);
  }
  u64* hi = t + N;
  bool ge = carryHi != 0;
  if (!ge) {
    ge = true;
    for (int j = N - 1; j >= 0; --j)
      if (hi[j] != m[j]) {
        ge = hi[j] > m[j];
        break;
      }
  }
  if (ge) {
    u64 borrow = 0;
    for (int j = 0; j < N; ++j) {
      u128 d = static_cast<u128>(hi[j]) - m[j] - borrow;
      hi[j] = static_cast<u64>(d);
      borrow = static_cast<u64>(d >> 64) ? 1 : 0;
    }
  }
  std::memcpy(r, hi, sizeof(u64) * N);
}

// r = a^2 * 2^(-64N) mod m: each cross product once, doubled, plus the
// squares of the limbs, then reduced.
template <int N>
void MontSqrN(u64* r, const u64* a, const u64* m, u64 m0inv) {
  using u128 = unsigned __int128;
  u64 t[2 * N + 1] = {};
#pragma GCC unroll 1
  for (int i = 0; i < N - 1; ++i) {
    u64 c = 0;
#pragma GCC unroll 4
    for (int j = i + 1; j < N; ++j) {
      u128 s = static_cast<u128>(a[i]) * a[j] + t[i + j] + c;
      t[i + j] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    t[i + N] = c;
  }
  for (int k = 2 * N - 1; k > 0; --k) t[k] = (t[k] << 1) | (t[k - 1] >> 63);
  t[0] <<= 1;
  u64 c = 0;
  for (int i = 0; i < N; ++i) {
    u128 sq = static_cast<u128>(a[i]) * a[i];
    u128 s = static_cast<u128>(t[2 * i]) + static_cast<u64>(sq) + c;
    t[2 * i] = static_cast<u64>(s);
    s = static_cast<u128>(t[2 * i + 1]) + static_cast<u64>(sq >> 64) + static_cast<u64>(s >> 64);
    t[2 * i + 1] = static_cast<u64>(s);
    c = static_cast<u64>(s >> 64);
  }
  MontRedc<N>(r, t, m, m0inv);
}

#if defined(__x86_64__)
// The same products with the x86 instructions mulx (a full product that
// leaves the flags alone), adcx and adox (additions on two separate carry
// flags), so a row of products is added on two carry chains at once: the
// low halves into the row, each high half into the next limb. A row is
// unrolled for its length, each limb at a fixed offset.
#define QEL_MONT_ADX 1
#define QEL_MONT_IFMA 1
#define QEL_ROW_STEP(HI_OUT, HI_IN)                \
  "mulx .Lqel_off(%[x]), %[lo], %[" HI_OUT "]\n\t" \
  "adcx .Lqel_off(%[t]), %[lo]\n\t"                \
  "adox %[" HI_IN "], %[lo]\n\t"                   \
  "mov %[lo], .Lqel_off(%[t])\n\t"                 \
  ".set .Lqel_off, .Lqel_off + 8\n\t"

// t[0..L-1] += x[0..L-1] * y; returns the limb that carries out (for t[L]),
// which cannot overflow: t + x y < 2^(64(L+1)).
template <int L>
inline u64 AddMulRowAdx(u64* t, const u64* x, u64 y) {
  u64 lo, hiA, hiB, zero;
  if constexpr (L % 2 == 0) {
    asm volatile("xor %k[hb], %k[hb]\n\t"
                 ".set .Lqel_off, 0\n\t"
                 ".rept %c[pairs]\n\t" QEL_ROW_STEP("ha", "hb") QEL_ROW_STEP("hb", "ha") ".endr\n\t"
                 "mov $0, %k[zero]\n\t"
                 "adcx %[zero], %[hb]\n\t"
                 "adox %[zero], %[hb]\n\t"
                 : [lo] "=&r"(lo), [ha] "=&r"(hiA), [hb] "=&r"(hiB), [zero] "=&r"(zero)
                 : [pairs] "i"(L / 2), [t] "r"(t), [x] "r"(x), "d"(y)
                 : "cc", "memory");
    return hiB;
  } else {
    asm volatile("xor %k[hb], %k[hb]\n\t"
                 ".set .Lqel_off, 0\n\t"
                 ".rept %c[pairs]\n\t" QEL_ROW_STEP("ha", "hb") QEL_ROW_STEP("hb", "ha") ".endr\n\t"
                 QEL_ROW_STEP("ha", "hb")
                 "mov $0, %k[zero]\n\t"
                 "adcx %[zero], %[ha]\n\t"
                 "adox %[zero], %[ha]\n\t"
                 : [lo] "=&r"(lo), [ha] "=&r"(hiA), [hb] "=&r"(hiB), [zero] "=&r"(zero)
                 : [pairs] "i"(L / 2), [t] "r"(t), [x] "r"(x), "d"(y)
                 : "cc", "memory");
    return hiA;
  }
}
#undef QEL_ROW_STEP

// r = t * 2^(-64N) mod m for t of 2N limbs below m * 2^(64N), as MontRedc.
template <int N>
inline void MontRedcAdx(u64* r, u64* t, const u64* m, u64 m0inv) {
  using u128 = unsigned __int128;
  u64 carryHi = 0;
  for (int i = 0; i < N; ++i) {
    const u64 c = AddMulRowAdx<N>(t + i, m, t[i] * m0inv);
    const u128 s = static_cast<u128>(t[i + N]) + c + carryHi;
    t[i + N] = static_cast<u64>(s);
    carryHi = static_cast<u64>(s >> 64);
  }
  u64* hi = t + N;
  bool ge = carryHi != 0;
  if (!ge) {
    ge = true;
    for (int j = N - 1; j >= 0; --j)
      if (hi[j] != m[j]) {
        ge = hi[j] > m[j];
        break;
      }
  }
  if (ge) {
    u64 borrow = 0;
    for (int j = 0; j < N; ++j) {
      const u128 d = static_cast<u128>(hi[j]) - m[j] - borrow;
      hi[j] = static_cast<u64>(d);
      borrow = static_cast<u64>(d >> 64) ? 1 : 0;
    }
  }
  std::memcpy(r, hi, sizeof(u64) * N);
}

// r = a * b * 2^(-64N) mod m: the whole product row by row, then reduced.
template <int N>
void MontMulAdx(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv) {
  u64 t[2 * N];
  for (int j = 0; j < N; ++j) t[j] = 0;
  for (int i = 0; i < N; ++i) t[i + N] = AddMulRowAdx<N>(t + i, a, b[i]);
  MontRedcAdx<N>(r, t, m, m0inv);
}

// The cross products a[i] a[j], i < j, into t (zero at first): row i adds
// a[i+1..N-1] a[i] at limb 2i+1 and leaves its carry at limb i+N.
template <int N, int I = 0>
inline void CrossProductsAdx(u64* t, const u64* a) {
  if constexpr (I < N - 1) {
    t[I + N] = AddMulRowAdx<N - 1 - I>(t + 2 * I + 1, a + I + 1, a[I]);
    CrossProductsAdx<N, I + 1>(t, a);
  }
}

// t = 2 t + the squares a[i]^2 at limbs 2i and 2i+1: the doubling on the CF
// chain, the squares on the OF chain; the sum is a^2, so neither carries
// out of the top.
template <int N>
inline void DoubleAddSquaresAdx(u64* t, const u64* a) {
  u64 lo, hi, r0, r1, digit;
  asm volatile("xor %k[lo], %k[lo]\n\t"
               ".set .Lqel_toff, 0\n\t"
               ".set .Lqel_aoff, 0\n\t"
               ".rept %c[n]\n\t"
               "mov .Lqel_aoff(%[a]), %%rdx\n\t"
               "mulx %%rdx, %[lo], %[hi]\n\t"
               "mov .Lqel_toff(%[t]), %[r0]\n\t"
               "mov .Lqel_toff+8(%[t]), %[r1]\n\t"
               "adcx %[r0], %[r0]\n\t"
               "adcx %[r1], %[r1]\n\t"
               "adox %[lo], %[r0]\n\t"
               "adox %[hi], %[r1]\n\t"
               "mov %[r0], .Lqel_toff(%[t])\n\t"
               "mov %[r1], .Lqel_toff+8(%[t])\n\t"
               ".set .Lqel_toff, .Lqel_toff + 16\n\t"
               ".set .Lqel_aoff, .Lqel_aoff + 8\n\t"
               ".endr\n\t"
               : [lo] "=&r"(lo), [hi] "=&r"(hi), [r0] "=&r"(r0), [r1] "=&r"(r1), "=&d"(digit)
               : [n] "i"(N), [t] "r"(t), [a] "r"(a)
               : "cc", "memory");
}

// r = a^2 * 2^(-64N) mod m: each cross product once, doubled, plus the
// squares, then reduced.
template <int N>
void MontSqrAdx(u64* r, const u64* a, const u64* m, u64 m0inv) {
  u64 t[2 * N];
  for (int j = 0; j < 2 * N; ++j) t[j] = 0;
  CrossProductsAdx<N>(t, a);
  DoubleAddSquaresAdx<N>(t, a);
  MontRedcAdx<N>(r, t, m, m0inv);
}

// BMI2 (mulx) and ADX (adcx, adox).
bool DetectAdx() {
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 8)) && (b & (1u << 19));
}
bool AdxDetected() {
  static const bool detected = DetectAdx();
  return detected;
}
bool useAdx = true;  // turned off by tests only
#endif

// The products for each limb count, indexed by it. A modulus of a working
// number has at most kModLimbs limbs.
constexpr int kModLimbs = (kMpWorkDigits + 3) / 4;

template <int... I>
constexpr std::array<MontMulFn, sizeof...(I) + 1> MontTable(std::integer_sequence<int, I...>) {
  return {nullptr, &MontMulN<I + 1>...};
}
constexpr auto kMontMul = MontTable(std::make_integer_sequence<int, kModLimbs>{});

template <int... I>
constexpr std::array<MontSqrFn, sizeof...(I) + 1> SquareTable(std::integer_sequence<int, I...>) {
  return {nullptr, &MontSqrN<I + 1>...};
}
constexpr auto kMontSqr = SquareTable(std::make_integer_sequence<int, kModLimbs>{});

#if QEL_MONT_ADX
template <int... I>
constexpr std::array<MontMulFn, sizeof...(I) + 1> MontTableAdx(std::integer_sequence<int, I...>) {
  return {nullptr, &MontMulAdx<I + 1>...};
}
constexpr auto kMontMulAdx = MontTableAdx(std::make_integer_sequence<int, kModLimbs>{});

// Between 4 and 10 limbs the cross products' short rows wait on one another
// more than they save, and the square is faster as a plain product.
template <int N>
void MontSqrAsMulAdx(u64* r, const u64* a, const u64* m, u64 m0inv) {
  MontMulAdx<N>(r, a, a, m, m0inv);
}
template <int N>
constexpr MontSqrFn SquareAdx() {
  if constexpr (N >= 4 && N <= 10)
    return &MontSqrAsMulAdx<N>;
  else
    return &MontSqrAdx<N>;
}
template <int... I>
constexpr std::array<MontSqrFn, sizeof...(I) + 1> SquareTableAdx(std::integer_sequence<int, I...>) {
  return {nullptr, SquareAdx<I + 1>()...};
}
constexpr auto kMontSqrAdx = SquareTableAdx(std::make_integer_sequence<int, kModLimbs>{});
#endif

// The products for n limbs on this processor.
void ChooseProducts(Mont& mt) {
  const size_t n = static_cast<size_t>(mt.n);
#if QEL_MONT_ADX
  if (useAdx && AdxDetected()) {
    mt.mul = kMontMulAdx[n];
    mt.sqr = kMontSqrAdx[n];
    return;
  }
#endif
  mt.mul = kMontMul[n];
  mt.sqr = kMontSqr[n];
}

void MontMul(u64* r, const u64* a, const u64* b, const Mont& mt) { mt.mul(r, a, b, mt.m, mt.m0inv); }
void MontSqr(u64* r, const u64* a, const Mont& mt) { mt.sqr(r, a, mt.m, mt.m0inv); }

// Montgomery set-up for an odd m of two or more digits (at most a working
// number): the limbs, -m^-1 mod 2^64, R mod m and R^2 mod m for R = 2^(64n).
bool MontSetupFresh(const u16* m, Mont& mt, u64* rModM, u64* rr) {
  mt.n = (m[0] + 3) / 4;
  ChooseProducts(mt);
  ToLimbs(m, mt.m, mt.n);
  // -m^-1 mod 2^64 by Newton's iteration (each step doubles the good bits).
  u64 inv = mt.m[0];
  for (int k = 0; k < 6; ++k) inv *= 2 - mt.m[0] * inv;
  mt.m0inv = ~inv + 1;
  u16 r1[kArea + 1], r2[kArea + 1], big[kArea + 1];
  big[0] = static_cast<u16>(4 * mt.n + 1);
  big[1] = 1;
  for (int i = 2; i <= big[0]; ++i) big[i] = 0;
  if (!MpMod(r1, big, m) || !MpMulMod(r2, r1, r1, m)) return false;
  ToLimbs(r1, rModM, mt.n);
  ToLimbs(r2, rr, mt.n);
  return true;
}

// The set-up of the last modulus, kept: a signature check or a prime test
// runs many exponentiations under one modulus.
struct MontCache {
  u16 m[kMpWorkWords] = {0};
  Mont mt;
  u64 rModM[kLimbs], rr[kLimbs];
} LastMont;

bool MontSetup(const u16* m, Mont& mt, u64* rModM, u64* rr) {
  const size_t words = m[0] + 1u;
  if (LastMont.m[0] == 0 || std::memcmp(LastMont.m, m, words * sizeof(u16)) != 0) {
    if (!MontSetupFresh(m, LastMont.mt, LastMont.rModM, LastMont.rr)) {
      LastMont.m[0] = 0;
      return false;
    }
    std::memcpy(LastMont.m, m, words * sizeof(u16));
  }
  mt = LastMont.mt;
  ChooseProducts(mt);
  std::memcpy(rModM, LastMont.rModM, sizeof(u64) * static_cast<size_t>(mt.n));
  std::memcpy(rr, LastMont.rr, sizeof(u64) * static_cast<size_t>(mt.n));
  return true;
}

// Sliding windows. An exponent is read from its top bit down; a window
// starts at a set bit and takes the next w - 1 bits below it, ending at the
// lowest set bit among them, so its value is odd: the accumulator is
// squared once per bit and multiplied by an odd power of the base where a
// window ends. The width follows the exponent's length: a wider window
// costs more powers to precompute and saves multiplications on the way.
constexpr int kMaxWindow = 6;
constexpr int kMaxExponentBits = 16 * kArea;

int WindowFor(int bits) { return bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : bits > 1 ? 2 : 1; }

// The windows of e (high its top bit): at[i] = 1 + (the odd power's index,
// value >> 1) where a window ends at bit i, else 0.
void MarkWindows(const u16* e, int high, int w, u8* at) {
  std::memset(at, 0, static_cast<size_t>(high) + 1);
  for (int i = high; i >= 0;) {
    if (!MpTestBit(i, e)) {
      --i;
      continue;
    }
    int low = i - w + 1 < 0 ? 0 : i - w + 1;
    while (!MpTestBit(low, e)) ++low;
    int value = 0;
    for (int j = i; j >= low; --j) value = (value << 1) | MpTestBit(j, e);
    at[low] = static_cast<u8>(1 + (value >> 1));
    i = low - 1;
  }
}

// The arithmetic of an exponentiation, in one of two forms. Each holds
// numbers as arrays of kLimbs words in its own Montgomery form: Setup for a
// modulus (false on failure) gives the form of 1, To and From convert, Mul
// and Sqr multiply within the form.
//
// MontForm: 64-bit limbs, R = 2^(64n), the products of the table chosen by
// ChooseProducts.
struct MontForm {
  Mont mt;
  u64 rr[kLimbs];
  bool Setup(const u16* m, u64* one) { return MontSetup(m, mt, one, rr); }
  void To(const u16* x, u64* out) const {
    ToLimbs(x, out, mt.n);
    MontMul(out, out, rr, mt);
  }
  void From(u64* x, u16* r) const {
    const u64 one[kLimbs] = {1};
    MontMul(x, x, one, mt);
    FromLimbs(x, mt.n, r);
  }
  void Mul(u64* r, const u64* a, const u64* b) const { MontMul(r, a, b, mt); }
  void Sqr(u64* r, const u64* a) const { MontSqr(r, a, mt); }
  size_t Bytes() const { return sizeof(u64) * static_cast<size_t>(mt.n); }
};

#if QEL_MONT_IFMA
// AmmForm: 52-bit limbs for the AVX-512 IFMA product, R = 2^(52L) with
// 4m < R, numbers kept below 2m (the product leaves them so) and brought
// below m only at the end.
constexpr int kAmmWords = 24;
static_assert(kAmmWords <= kLimbs, "an IFMA number fits the exponentiation's arrays");

// x (kLimbs 64-bit limbs, n of them used) as 52-bit limbs, and back.
void To52(const u64* x, int n, u64* out) {
  std::memset(out, 0, sizeof(u64) * kAmmWords);
  for (int bit = 0; bit < 64 * n; bit += 52) {
    const int limb = bit / 64, shift = bit % 64;
    u64 v = x[limb] >> shift;
    if (shift > 12 && limb + 1 < n) v |= x[limb + 1] << (64 - shift);
    if (bit / 52 < kAmmWords) out[bit / 52] = v & ((u64{1} << 52) - 1);
  }
}
void From52(const u64* x, int limbs, u64* out, int n) {
  std::memset(out, 0, sizeof(u64) * static_cast<size_t>(n));
  for (int j = 0; j < limbs; ++j) {
    const int bit = 52 * j, limb = bit / 64, shift = bit % 64;
    if (limb < n) out[limb] |= x[j] << shift;
    if (shift > 12 && limb + 1 < n) out[limb + 1] |= x[j] >> (64 - shift);
  }
}

struct AmmCache {
  u16 m[kMpWorkWords] = {0};
  int limbs = 0, n = 0;
  u64 m52[kAmmWords], rr52[kAmmWords], one52[kAmmWords], k0 = 0;
} LastAmm;

struct AmmForm {
  const AmmCache* c = nullptr;
  bool Setup(const u16* m, u64* one) {
    const size_t words = m[0] + 1u;
    if (LastAmm.m[0] == 0 || std::memcmp(LastAmm.m, m, words * sizeof(u16)) != 0) {
      LastAmm.m[0] = 0;
      AmmCache& k = LastAmm;
      k.n = (m[0] + 3) / 4;
      k.limbs = (MpHighBit(m) + 1 + 2 + 51) / 52;
      u64 limbs[kLimbs];
      ToLimbs(m, limbs, k.n);
      To52(limbs, k.n, k.m52);
      u64 inv = k.m52[0];
      for (int i = 0; i < 6; ++i) inv *= 2 - k.m52[0] * inv;
      k.k0 = (~inv + 1) & ((u64{1} << 52) - 1);
      // R mod m and R^2 mod m, R = 2^(52L).
      u16 big[kArea + 1], r1[kArea + 1], r2[kArea + 1];
      const int bits = 52 * k.limbs;
      big[0] = static_cast<u16>(bits / 16 + 1);
      big[1] = static_cast<u16>(1u << (bits % 16));
      for (int i = 2; i <= big[0]; ++i) big[i] = 0;
      if (!MpMod(r1, big, m) || !MpMulMod(r2, r1, r1, m)) return false;
      ToLimbs(r1, limbs, k.n);
      To52(limbs, k.n, k.one52);
      ToLimbs(r2, limbs, k.n);
      To52(limbs, k.n, k.rr52);
      std::memcpy(LastAmm.m, m, words * sizeof(u16));
    }
    c = &LastAmm;
    std::memcpy(one, c->one52, sizeof c->one52);
    return true;
  }
  void To(const u16* x, u64* out) const {
    u64 limbs[kLimbs];
    ToLimbs(x, limbs, c->n);
    To52(limbs, c->n, out);
    MpAmm52(out, out, c->rr52, c->m52, c->k0, c->limbs);
  }
  void From(u64* x, u16* r) const {
    const u64 one[kAmmWords] = {1};
    MpAmm52(x, x, one, c->m52, c->k0, c->limbs);  // now at most m
    bool below = false;
    for (int j = c->limbs - 1; j >= 0; --j)
      if (x[j] != c->m52[j]) {
        below = x[j] < c->m52[j];
        break;
      }
    if (!below) {  // x = m stands for 0
      u64 borrow = 0;
      for (int j = 0; j < c->limbs; ++j) {
        const u64 d = x[j] - c->m52[j] - borrow;
        borrow = d >> 63;
        x[j] = d & ((u64{1} << 52) - 1);
      }
    }
    u64 limbs[kLimbs];
    From52(x, c->limbs, limbs, c->n);
    FromLimbs(limbs, c->n, r);
  }
  void Mul(u64* r, const u64* a, const u64* b) const { MpAmm52(r, a, b, c->m52, c->k0, c->limbs); }
  void Sqr(u64* r, const u64* a) const { MpAmm52(r, a, a, c->m52, c->k0, c->limbs); }
  size_t Bytes() const { return sizeof(u64) * kAmmWords; }
};

// AVX-512F and IFMA, with the system saving the ZMM registers and masks.
bool DetectIfma() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27))) return false;  // OSXSAVE
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0xE6) != 0xE6 || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 16)) && (b & (1u << 21));  // AVX512F, AVX512IFMA
}
bool IfmaDetected() {
  static const bool detected = DetectIfma();
  return detected;
}
bool useIfma = true;  // turned off by tests only

// Below this many bits of modulus the 64-bit products are as fast.
constexpr int kIfmaMinBits = 416;
#endif

// The odd powers x, x^3, ... x^(2^w - 1) in the form, from x in it.
template <class Form>
void OddPowers(const Form& f, const u64* x, int w, u64 (*powers)[kLimbs]) {
  std::memcpy(powers[0], x, f.Bytes());
  if (w == 1) return;
  u64 square[kLimbs];
  f.Sqr(square, x);
  for (int k = 1; k < 1 << (w - 1); ++k) f.Mul(powers[k], powers[k - 1], square);
}

// The product of bases[k]^exps[k] (k < count, each base below m) mod m for
// an odd m of at least two digits, in one walk over the exponents' bits:
// one squaring per bit for all of them, each one's windows multiplied in
// where they end.
template <class Form>
bool ModExpWindowsIn(Form& f, u16* r, const u16* const* bases, const u16* const* exps, int count, const u16* m) {
  u64 x[kLimbs], acc[kLimbs];
  u64 powers[2][1 << (kMaxWindow - 1)][kLimbs];
  u8 ends[2][kMaxExponentBits];
  if (!f.Setup(m, acc)) return false;
  int high = -1, highs[2];
  for (int k = 0; k < count; ++k) {
    highs[k] = MpHighBit(exps[k]);
    if (highs[k] < 0) continue;
    high = highs[k] > high ? highs[k] : high;
    const int w = WindowFor(highs[k] + 1);
    MarkWindows(exps[k], highs[k], w, ends[k]);
    f.To(bases[k], x);
    OddPowers(f, x, w, powers[k]);
  }
  bool started = false;  // acc is the form's 1 until the first window
  for (int i = high; i >= 0; --i) {
    if (started) f.Sqr(acc, acc);
    for (int k = 0; k < count; ++k) {
      if (i > highs[k] || !ends[k][i]) continue;
      const u64* power = powers[k][ends[k][i] - 1];
      if (started)
        f.Mul(acc, acc, power);
      else
        std::memcpy(acc, power, f.Bytes()), started = true;
    }
  }
  f.From(acc, r);
  // The powers and windows of the exponents (which may be secret) are wiped
  // as far as they were used.
  for (int k = 0; k < count; ++k) {
    if (highs[k] < 0) continue;
    OPENSSL_cleanse(powers[k], sizeof powers[k][0] * (size_t{1} << (WindowFor(highs[k] + 1) - 1)));
    OPENSSL_cleanse(ends[k], static_cast<size_t>(highs[k]) + 1);
  }
  OPENSSL_cleanse(acc, sizeof acc);
  return true;
}

bool ModExpWindows(u16* r, const u16* const* bases, const u16* const* exps, int count, const u16* m) {
#if QEL_MONT_IFMA
  if (useIfma && MpHighBit(m) + 1 >= kIfmaMinBits && IfmaDetected()) {
    AmmForm f;
    return ModExpWindowsIn(f, r, bases, exps, count, m);
  }
#endif
  MontForm f;
  return ModExpWindowsIn(f, r, bases, exps, count, m);
}

// b^e mod m for an odd m of at least two digits, b already below m.
bool ModExpMont(u16* r, const u16* b, const u16* e, const u16* m) {
  const u16* bases[1] = {b};
  const u16* exps[1] = {e};
  return ModExpWindows(r, bases, exps, 1, m);
}

// b1^e1 b2^e2 mod m (odd, two or more digits; bases below m) in one pass
// over both exponents.
bool ModExp2Mont(u16* r, const u16* b1, const u16* e1, const u16* b2, const u16* e2, const u16* m) {
  const u16* bases[2] = {b1, b2};
  const u16* exps[2] = {e1, e2};
  return ModExpWindows(r, bases, exps, 2, m);
}

}  // namespace

#if QEL_MONT_ADX
bool MpMontgomeryAdxAvailable() { return AdxDetected(); }
void UseMpMontgomeryAdxForTests(bool on) { useAdx = on; }
bool MpMontgomeryIfmaAvailable() { return IfmaDetected(); }
void UseMpMontgomeryIfmaForTests(bool on) { useIfma = on; }
#else
bool MpMontgomeryAdxAvailable() { return false; }
void UseMpMontgomeryAdxForTests(bool) {}
bool MpMontgomeryIfmaAvailable() { return false; }
void UseMpMontgomeryIfmaForTests(bool) {}
#endif

bool MpModExp(u16* r, const u16* b, const u16* e, const u16* m) {
  u16 mod[kArea + 1], base[kArea + 1];
  MpCopy(mod, m);
  MpNorm(mod);
  if (mod[0] >= 2 && (mod[mod[0]] & 1) && mod[0] <= kMpWorkDigits) {
    if (!MpMod(base, b, mod)) return false;
    if (MpHighBit(e) < 0) {
      MpSetWord(r, 1);
      return true;
    }
    return ModExpMont(r, base, e, mod);
  }
  // Any other modulus: r = 1, then per bit of e from the top: square, and
  // multiply by b when the bit is set.
  u16 acc[kArea + 1];
  MpCopy(base, b);
  MpSetWord(acc, 1);
  for (int i = MpHighBit(e); i >= 0; --i) {
    if (!MpMulMod(acc, acc, acc, mod)) return false;
    if (MpTestBit(i, e) && !MpMulMod(acc, acc, base, mod)) return false;
  }
  MpCopy(r, acc);
  return true;
}

bool MpModExp2(u16* r, const u16* b1, const u16* e1, const u16* b2, const u16* e2, const u16* m) {
  u16 mod[kArea + 1], x1[kArea + 1], x2[kArea + 1];
  MpCopy(mod, m);
  MpNorm(mod);
  if (mod[0] >= 2 && (mod[mod[0]] & 1) && mod[0] <= kMpWorkDigits) {
    if (!MpMod(x1, b1, mod) || !MpMod(x2, b2, mod)) return false;
    return ModExp2Mont(r, x1, e1, x2, e2, mod);
  }
  return MpModExp(x1, b1, e1, mod) && MpModExp(x2, b2, e2, mod) && MpMulMod(r, x1, x2, mod);
}

namespace {

// Limb helpers of the binary inversion: n little-endian 64-bit limbs.
bool LimbsAreWord(const u64* x, int n, u64 w) {
  if (x[0] != w) return false;
  for (int i = 1; i < n; ++i)
    if (x[i]) return false;
  return true;
}
bool LimbsLess(const u64* x, const u64* y, int n) {
  for (int i = n - 1; i >= 0; --i)
    if (x[i] != y[i]) return x[i] < y[i];
  return false;
}
// x -= y (x >= y).
void LimbsSub(u64* x, const u64* y, int n) {
  u64 borrow = 0;
  for (int i = 0; i < n; ++i) {
    const u64 d = x[i] - y[i] - borrow;
    borrow = (x[i] < y[i]) || (x[i] - y[i] < borrow) ? 1 : 0;
    x[i] = d;
  }
}
// x = x / 2 mod m for x < m, m odd: an odd x is made even by adding m, and
// the carry of that sum comes back in as the top bit.
void LimbsHalveMod(u64* x, const u64* m, int n) {
  u64 carry = 0;
  if (x[0] & 1) {
    for (int i = 0; i < n; ++i) {
      const u64 sum = x[i] + m[i] + carry;
      carry = (sum < x[i]) || (carry && sum == x[i]) ? 1 : 0;
      x[i] = sum;
    }
  }
  for (int i = 0; i < n - 1; ++i) x[i] = (x[i] >> 1) | (x[i + 1] << 63);
  x[n - 1] = (x[n - 1] >> 1) | (carry << 63);
}
// x = x - y mod m for x, y < m.
void LimbsSubMod(u64* x, const u64* y, const u64* m, int n) {
  if (LimbsLess(x, y, n)) {
    u64 t[kLimbs];
    std::memcpy(t, y, sizeof(u64) * static_cast<size_t>(n));
    LimbsSub(t, x, n);  // y - x
    std::memcpy(x, m, sizeof(u64) * static_cast<size_t>(n));
    LimbsSub(x, t, n);  // m - (y - x)
  } else {
    LimbsSub(x, y, n);
  }
}

// a^-1 mod m by the binary extended Euclidean algorithm, for an odd m and
// 0 < a < m: u = a, v = m with x1 a = u and x2 a = v (mod m) throughout;
// halving the even one of u, v and subtracting the smaller from the larger
// ends with one of them 1 when gcd(a, m) = 1. False when they meet at
// another common divisor.
bool BinaryInverse(u16* r, const u16* a, const u16* m) {
  const int n = (m[0] + 3) / 4;
  u64 u[kLimbs], v[kLimbs], mod[kLimbs], x1[kLimbs] = {1}, x2[kLimbs] = {0};
  ToLimbs(a, u, n);
  ToLimbs(m, v, n);
  ToLimbs(m, mod, n);
  for (;;) {
    if (LimbsAreWord(u, n, 0) || LimbsAreWord(v, n, 0)) return false;
    while (!(u[0] & 1)) {
      for (int i = 0; i < n - 1; ++i) u[i] = (u[i] >> 1) | (u[i + 1] << 63);
      u[n - 1] >>= 1;
      LimbsHalveMod(x1, mod, n);
    }
    while (!(v[0] & 1)) {
      for (int i = 0; i < n - 1; ++i) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
      v[n - 1] >>= 1;
      LimbsHalveMod(x2, mod, n);
    }
    if (LimbsAreWord(u, n, 1)) break;
    if (LimbsAreWord(v, n, 1)) {
      std::memcpy(x1, x2, sizeof x1);
      break;
    }
    if (LimbsLess(u, v, n)) {
      LimbsSub(v, u, n);
      LimbsSubMod(x2, x1, mod, n);
    } else {
      LimbsSub(u, v, n);
      LimbsSubMod(x1, x2, mod, n);
    }
  }
  FromLimbs(x1, n, r);
  return true;
}

}  // namespace

bool MpModInverse(u16* r, const u16* a, const u16* m) {
  // The inverse is unique where it exists, so an odd modulus (the DSS q)
  // takes the binary algorithm on 64-bit limbs; any other case, and one
  // where a and m prove not coprime, the Euclidean steps below, whose
  // result it then is.
  u16 mod[kArea + 1], red[kArea + 1];
  MpCopy(mod, m);
  MpNorm(mod);
  if (mod[0] <= kMpWorkDigits && (mod[mod[0]] & 1) && MpGtWord(mod, 1) && MpMod(red, a, mod) &&
      !MpIsWord(red, 0) && BinaryInverse(r, red, mod))
    return true;
  // Extended Euclid on (m, a) keeping only the coefficients of a, mod m.
  u16 r0[kArea + 1], r1[kArea + 1], r2[kArea + 1], q[kArea + 1];
  u16 c0[kArea + 1], c1[kArea + 1], t[kArea + 1], c2[kArea + 1];
  MpCopy(r0, m);
  MpCopy(r1, a);
  MpSetWord(c0, 0);
  MpSetWord(c1, 1);
  for (;;) {
    if (!MpDivMod(q, r2, r0, r1)) return false;
    if (MpIsWord(r2, 0)) break;
    MpCopy(r0, r1);
    MpCopy(r1, r2);
    if (!MpMulMod(t, q, c1, m)) return false;
    MpSubMod(c2, c0, t, m);
    MpCopy(c0, c1);
    MpCopy(c1, c2);
  }
  MpCopy(r, c1);
  return true;
}

// ---------------------------------------------------------------------------
// Comparisons and bits

int MpGreater(const u16* a, const u16* b) { return Compare(a, b) > 0 ? 1 : 0; }

int MpEqual(u16* a, u16* b) {
  MpNorm(a);
  MpNorm(b);
  return Compare(a, b) == 0 ? 1 : 0;
}

int MpGtWord(const u16* a, u16 w) {
  u16 b[2] = {1, w};
  return Compare(a, b) > 0 ? 1 : 0;
}

void MpShr1(u16* a) {
  u16 carry = 0;
  for (u16 i = 1; i <= a[0]; ++i) {
    u16 next = static_cast<u16>(a[i] & 1);
    a[i] = static_cast<u16>((a[i] >> 1) | (carry << 15));
    carry = next;
  }
  MpNorm(a);
}

int MpHighBit(const u16* a) {
  for (u16 i = 1; i <= a[0]; ++i)
    if (a[i]) {
      int bit = 15;
      while (!(a[i] & (1u << bit))) --bit;
      return 16 * (a[0] - i) + bit;
    }
  return -1;
}

int MpTestBit(int i, const u16* a) {
  if (i < 0) return 0;
  int digit = i / 16;
  if (digit >= a[0]) return 0;
  return (a[a[0] - digit] >> (i % 16)) & 1;
}

void MpKeepLowBits(u16* a, int k) {
  if (k <= 0) {
    MpSetWord(a, 0);
    return;
  }
  const int keep = (k + 15) / 16;
  if (a[0] < keep) return;
  const int drop = a[0] - keep;
  std::memmove(a + 1, a + 1 + drop, static_cast<size_t>(keep) * sizeof(u16));
  a[0] = static_cast<u16>(keep);
  const int topBits = (k - 1) % 16 + 1;
  if (topBits < 16) a[1] &= static_cast<u16>((1u << topBits) - 1);
  MpNorm(a);
}

void MpRandom(u16* a) {
  u8 bytes[128];
  RndBytes(bytes, sizeof bytes);
  a[0] = 64;
  for (int i = 0; i < 64; ++i) a[1 + i] = static_cast<u16>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  OPENSSL_cleanse(bytes, sizeof bytes);
  MpNorm(a);
}

// ---------------------------------------------------------------------------
// Prime test

namespace {

// Bit k of byte j marks d = 16j + 2k + 1 as prime: the 563 odd primes below
// 4096.
constexpr std::array<u8, 256> OddPrimeBitmap = [] {
  std::array<bool, 4096> composite{};
  composite[0] = composite[1] = true;
  for (int i = 2; i * i < 4096; ++i)
    if (!composite[i])
      for (int j = i * i; j < 4096; j += i) composite[j] = true;
  std::array<u8, 256> bits{};
  for (int d = 3; d < 4096; d += 2)
    if (!composite[d]) bits[d / 16] = static_cast<u8>(bits[d / 16] | (1u << ((d % 16) / 2)));
  return bits;
}();

constexpr int kPrimeRounds = 10;

}  // namespace

int MpIsPrime(const u16* n) {
  u16 num[kArea + 1];
  MpCopy(num, n);
  MpNorm(num);
  // 0 and 1 are not prime.
  if (!MpGtWord(num, 1)) return 0;
  if (!(num[num[0]] & 1)) return MpIsWord(num, 2);
  for (int d = 3; d < 4096; d += 2) {
    if (!(OddPrimeBitmap[d / 16] & (1u << ((d % 16) / 2)))) continue;
    if (MpModWord(num, static_cast<u16>(d)) == 0) return MpIsWord(num, static_cast<u16>(d));
  }
  u16 nm1[kArea + 1], m[kArea + 1];
  MpSubWord(nm1, num, 1);
  MpCopy(m, nm1);
  const int k = MpHighBit(nm1);
  int s = 0;
  while (MpGtWord(m, 1) && !(m[m[0]] & 1)) {
    MpShr1(m);
    ++s;
  }
  u16 b[kArea + 1], z[kArea + 1];
  for (int round = 0; round < kPrimeRounds; ++round) {
    MpRandom(b);
    MpKeepLowBits(b, k);
    MpAddWord(b, b, 1);
    if (!MpModExp(z, b, m, num)) return 0;
    if (MpIsWord(z, 1) || MpEqual(z, nm1)) continue;
    bool passed = false;
    for (int i = 0; i < s - 1; ++i) {
      if (!MpMulMod(z, z, z, num)) return 0;
      if (MpIsWord(z, 1)) return 0;
      if (MpEqual(z, nm1)) {
        passed = true;
        break;
      }
    }
    if (!passed) return 0;
  }
  return 1;
}

}  // namespace qel
