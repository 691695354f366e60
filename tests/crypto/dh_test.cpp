// Diffie-Hellman: parameters with the congruences and primality their kind
// promises (checked with libcrypto), both parties agreeing on the shared
// value, the key pair against BN's exponentiation, and the argument checks.
#include <openssl/bn.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "crypto/mpnum.h"
#include "support/alerts.h"
#include "bignum_oracle.h"

namespace qel {
namespace {

// A number is a count word followed by that many 16-bit digits, most significant first, so {1,
// 187} is 187. Eighty words leave room for 1024 bits, which take 64 digits and the count. The
// filler lets the refusal tests see whether the buffer was written.
Num Out() { return Num(80, 0xDEAD); }

struct Params {
  Num p, g;
};

Params Generate(u16 bits, u16 kind) {
  Params r{Out(), Out()};
  // `g` is both input and output: it enters as a one-digit number giving the generator kind and
  // returns holding the generator.
  r.g[0] = 1;
  r.g[1] = kind;
  const u8 seed[8] = {9, 8, 7, 6, 5, 4, 3, static_cast<u8>(kind)};
  u16 status = 0xFFFF;
  EXPECT_EQ(DHPARAM(seed, &bits, r.p.data(), r.g.data(), &status), 0);
  EXPECT_EQ(status, 0);
  r.p = Trim(r.p);
  r.g = Trim(r.g);
  return r;
}

TEST(DhTest, SafePrimesWithTheirCongruences) {
  BnCtxPtr ctx(BN_CTX_new());
  struct Case {
    // For a safe prime these residues make the generator span the whole group. 11 mod 24 means 3
    // mod 8, where 2 is not a square; 3 mod 10 means 3 mod 5, where 5 is not. It also gives 2 mod
    // 3, as 1 mod 3 would make (p - 1) / 2 divisible by 3. Example: p = 11, half 5, and 2^5 = 32 =
    // -1 mod 11.
    u16 bits, kind, modulus, residue;
  } cases[] = {{64, 2, 24, 11}, {64, 5, 10, 3}, {100, 2, 24, 11}, {512, 2, 24, 11}, {256, 5, 10, 3}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, g " << c.kind);
    Params r = Generate(c.bits, c.kind);
    EXPECT_EQ(r.g, (Num{1, c.kind}));
    ASSERT_NE(r.p[1], 0);
    BnPtr p = ToBn(r.p), half(BN_new());
    EXPECT_EQ(BN_num_bits(p.get()), c.bits);
    EXPECT_EQ(BN_mod_word(p.get(), c.modulus), c.residue);
    EXPECT_EQ(BN_check_prime(p.get(), ctx.get(), nullptr), 1);
    // p is odd, so shifting out its low bit gives exactly (p - 1) / 2.
    BN_rshift1(half.get(), p.get());
    EXPECT_EQ(BN_check_prime(half.get(), ctx.get(), nullptr), 1) << "(p - 1) / 2 prime";
  }
}

TEST(DhTest, AnyPrimeWithAnOddGenerator) {
  BnCtxPtr ctx(BN_CTX_new());
  for (u16 bits : {64, 64, 128, 200, 1024}) {
    SCOPED_TRACE(bits);
    Params r = Generate(bits, 0);
    BnPtr p = ToBn(r.p), g = ToBn(r.g);
    EXPECT_EQ(BN_num_bits(p.get()), bits);
    EXPECT_EQ(BN_check_prime(p.get(), ctx.get(), nullptr), 1);
    // g = 2r + 1 with r of exactly (w mod (bits - 2)) + 1 bits, w the bits
    // 32 to 63 of p.
    u32 w = 0;
    // Collects the bits from 63 down, so bit 63 of p becomes the top bit of w.
    for (int b = 63; b >= 32; --b) w = (w << 1) | (BN_is_bit_set(p.get(), b) ? 1u : 0u);
    EXPECT_TRUE(BN_is_odd(g.get()));
    BnPtr rr(BN_new());
    BN_rshift1(rr.get(), g.get());
    // With 128 bits and w = 130, 130 mod 126 is 4, so r has 5 bits and g has 6. The remainder
    // keeps r between 1 and bits - 2 bits long, hence g is at least 3 and shorter than p.
    EXPECT_EQ(BN_num_bits(rr.get()), static_cast<int>(w % (bits - 2u)) + 1);
  }
}

TEST(DhTest, BothPartiesAgree) {
  BnCtxPtr ctx(BN_CTX_new());
  Params r = Generate(512, 2);
  u16 unused = 0xBEEF;
  Num xa = Out(), ya = Out(), xb = Out(), yb = Out(), za = Out(), zb = Out();
  const u8 seedA[8] = {1}, seedB[8] = {2};
  u16 status;
  // The fourth argument must be non-null even though its value plays no part in the checks here.
  ASSERT_EQ(DHPH1(r.p.data(), r.g.data(), seedA, &unused, xa.data(), ya.data(), &status), 0);
  ASSERT_EQ(DHPH1(r.p.data(), r.g.data(), seedB, &unused, xb.data(), yb.data(), &status), 0);
  // x has one bit fewer than p; y = g^x mod p.
  for (auto* pair : {&xa, &xb}) {
    Num x = Trim(*pair);
    EXPECT_EQ(BN_num_bits(ToBn(x).get()), 511);
  }
  BnPtr expect(BN_new());
  BN_mod_exp(expect.get(), ToBn(r.g).get(), ToBn(Trim(xa)).get(), ToBn(r.p).get(), ctx.get());
  EXPECT_EQ(BN_cmp(expect.get(), ToBn(Trim(ya)).get()), 0);
  EXPECT_NE(Trim(xa), Trim(xb));
  // Each party combines the other's y with its own x; both results should be g^(xa * xb) mod p.
  ASSERT_EQ(DHPH2(yb.data(), xa.data(), r.p.data(), za.data(), &status), 0);
  ASSERT_EQ(DHPH2(ya.data(), xb.data(), r.p.data(), zb.data(), &status), 0);
  EXPECT_EQ(Trim(za), Trim(zb));
  // Agreement alone would also hold if both sides made the same mistake, so one result is compared
  // with BN as well.
  BN_mod_exp(expect.get(), ToBn(Trim(yb)).get(), ToBn(Trim(xa)).get(), ToBn(r.p).get(), ctx.get());
  EXPECT_EQ(BN_cmp(expect.get(), ToBn(Trim(za)).get()), 0);
  // An even modulus still works (no constant-time path there).
  Num p = {1, 1000}, y = {1, 3}, x = {1, 7}, z = Out();
  ASSERT_EQ(DHPH2(y.data(), x.data(), p.data(), z.data(), &status), 0);
  EXPECT_EQ(Trim(z), (Num{1, 187}));  // 3^7 = 2187
}

TEST(DhTest, ParameterChecks) {
  u8 seed[8] = {};
  // Just outside the accepted range: 64 and 1024 bits are generated in the tests above.
  u16 bits = 64, low = 63, high = 1025;
  Num p = Out();
  struct Case {
    const u8* seed;
    const u16* bits;
    bool p;
    // Kept by value, without the spare room. The refused ones are kind 3, a number with no digits,
    // and the two-digit {2, 1, 2}, which is 65538 and not 2.
    Num g;
    u16 code, param;
  } cases[] = {
      {nullptr, &bits, true, {1, 2}, 2, 1}, {seed, nullptr, true, {1, 2}, 2, 2}, {seed, &bits, false, {1, 2}, 3, 3},
      {seed, &low, true, {1, 2}, 12, 2},    {seed, &high, true, {1, 2}, 12, 2},  {seed, &bits, true, {1, 3}, 23, 4},
      {seed, &bits, true, {0}, 23, 4},      {seed, &bits, true, {2, 1, 2}, 23, 4},
  };
  for (auto& c : cases) {
    Num g = c.g;
    // Gives the export a full-size buffer while the count word still describes the short number.
    g.resize(80);
    u16 status, rc = 0;
    EXPECT_EQ(AlertParamOf([&] { rc = DHPARAM(c.seed, c.bits, c.p ? p.data() : nullptr, g.data(), &status); }),
              c.param);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(status, c.code);
    EXPECT_EQ(p[0], 0xDEAD) << "nothing written";
  }
  u16 status, rc = 0;
  // Stands apart because the table holds `g` by value and cannot express null. The code is 3, as
  // for a missing output, not 2.
  EXPECT_EQ(AlertParamOf([&] { rc = DHPARAM(seed, &bits, p.data(), nullptr, &status); }), 4);
  EXPECT_EQ(rc, 3);
  // A generator kind with leading zeros is normalised in place and accepted.
  Num g = Out();
  g[0] = 2, g[1] = 0, g[2] = 2;
  ASSERT_EQ(DHPARAM(seed, &bits, p.data(), g.data(), &status), 0);
  EXPECT_EQ(Trim(g), (Num{1, 2}));
}

TEST(DhTest, KeyChecks) {
  Num p = {2, 0xC000, 0x0003}, g = {1, 2}, x = Out(), y = Out(), z = Out();
  // Two ways to write zero: one digit that is 0, and no digits at all. Both are refused with 23.
  Num zero = {1, 0}, empty = {0};
  u8 seed[8] = {};
  u16 unused = 0, status;
  struct Case1 {
    u16 *p, *g;
    const u8* seed;
    const u16* unused;
    u16 *x, *y;
    u16 code, param;
  } ph1[] = {
      {nullptr, g.data(), seed, &unused, x.data(), y.data(), 2, 1},
      {p.data(), nullptr, seed, &unused, x.data(), y.data(), 2, 2},
      {p.data(), g.data(), nullptr, &unused, x.data(), y.data(), 2, 3},
      {p.data(), g.data(), seed, nullptr, x.data(), y.data(), 2, 4},
      {p.data(), g.data(), seed, &unused, nullptr, y.data(), 2, 5},
      {p.data(), g.data(), seed, &unused, x.data(), nullptr, 3, 6},
      {zero.data(), g.data(), seed, &unused, x.data(), y.data(), 23, 1},
      {p.data(), empty.data(), seed, &unused, x.data(), y.data(), 23, 2},
  };
  for (auto& c : ph1) {
    u16 rc = 0;
    EXPECT_EQ(AlertParamOf([&] { rc = DHPH1(c.p, c.g, c.seed, c.unused, c.x, c.y, &status); }), c.param);
    EXPECT_EQ(rc, c.code);
  }
  // `x` is shared by all the cases, so one look after the loop shows that none of them stored a
  // private value.
  EXPECT_EQ(x[0], 0xDEAD);
  Num yy = {1, 5}, xx = {1, 7};
  struct Case2 {
    u16 *y, *x, *p, *z;
    u16 code, param;
  } ph2[] = {
      {nullptr, xx.data(), p.data(), z.data(), 2, 1},      {yy.data(), nullptr, p.data(), z.data(), 2, 2},
      {yy.data(), xx.data(), nullptr, z.data(), 2, 3},     {yy.data(), xx.data(), p.data(), nullptr, 3, 4},
      {yy.data(), zero.data(), p.data(), z.data(), 23, 2}, {empty.data(), xx.data(), p.data(), z.data(), 23, 1},
      {yy.data(), xx.data(), zero.data(), z.data(), 23, 3},
      // x is checked before the peer's value.
      {empty.data(), zero.data(), p.data(), z.data(), 23, 2},
  };
  for (auto& c : ph2) {
    u16 rc = 0;
    // Restores both numbers so each case starts from the same encoding, whatever an earlier call
    // left there. The lengths don't change, so the vectors keep their storage and the pointers in
    // the table stay valid.
    zero = {1, 0}, empty = {0};
    EXPECT_EQ(AlertParamOf([&] { rc = DHPH2(c.y, c.x, c.p, c.z, &status); }), c.param);
    EXPECT_EQ(rc, c.code);
  }
  EXPECT_EQ(z[0], 0xDEAD);
}

}  // namespace
}  // namespace qel
