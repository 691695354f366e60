// The MpNum interface and the library's own arithmetic, checked against
// libcrypto's BN on random and structured operands, and the own prime test
// against known primes, Carmichael numbers and strong pseudoprimes.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/mpgen.h"
#include "crypto/mpnum.h"
#include "crypto/random.h"
#include "support/clock.h"
#include "support/alerts.h"
#include "bignum_oracle.h"

namespace qel {
namespace {

Num Area() { return Num(2 * kMpWorkDigits + 8, 0); }

// Operands whose digits favour the division's corner cases: runs of 0xFFFF,
// 0x8000 and 0 put the estimated quotient digit one too high now and then,
// which only the add-back corrects.
class Operands {
 public:
  explicit Operands(u32 seed) : rng_(seed) {}
  Num Make(int digits, bool structured) {
    Num a(1 + digits);
    a[0] = static_cast<u16>(digits);
    static const u16 kEdge[] = {0, 1, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF};
    for (int i = 1; i <= digits; ++i)
      a[i] = structured && rng_() % 3 != 0 ? kEdge[rng_() % 7] : static_cast<u16>(rng_());
    if (a[1] == 0) a[1] = static_cast<u16>(1 + rng_() % 0xFFFF);
    return a;
  }
  int Digits(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<u32>(hi - lo + 1)); }
  bool Coin() { return rng_() & 1; }

 private:
  std::mt19937 rng_;
};

TEST(MpNumTest, NormalisesInPlace) {
  struct Case {
    Num in, out;
  } cases[] = {
      {{3, 0, 0, 5}, {1, 5}}, {{2, 0, 0}, {1, 0}}, {{1, 0}, {1, 0}}, {{0}, {0}},
      {{3, 1, 0, 0}, {3, 1, 0, 0}}, {{4, 0, 0xFFFF, 0, 1}, {3, 0xFFFF, 0, 1}},
  };
  for (auto& c : cases) {
    Num a = c.in;
    EXPECT_EQ(MpNorm(a.data()), c.out[0]);
    a.resize(c.out.size());
    EXPECT_EQ(a, c.out);
  }
}

TEST(MpNumTest, ValidityCheckRulesAndRewrites) {
  struct Case {
    Num in;
    bool valid;
    Num after;
  } cases[] = {
      {{0}, false, {0}},
      {{3, 0, 0, 0}, false, {1, 0}},
      {{1, 0}, false, {1, 0}},
      {{3, 0, 0, 7}, true, {1, 7}},
      {{2, 0x1234, 0x5678}, true, {2, 0x1234, 0x5678}},
  };
  for (auto& c : cases) {
    Num a = c.in;
    EXPECT_EQ(MpValid(a.data()), c.valid) << Hex(c.in);
    a.resize(c.after.size());
    EXPECT_EQ(a, c.after);
  }
  // The digit limit counts after the leading zeros are gone.
  Num big(1 + 1026, 0xABCD);
  big[0] = 1026;
  big[1] = big[2] = 0;
  EXPECT_TRUE(MpValid(big.data()));
  EXPECT_EQ(big[0], 1024);
  Num over(1 + 1025, 1);
  over[0] = 1025;
  EXPECT_FALSE(MpValid(over.data()));
  Num small = {3, 1, 2, 3};
  EXPECT_FALSE(MpValid(small.data(), 2));
}

TEST(MpNumTest, ByteFormToAndFromBn) {
  struct Case {
    std::vector<u8> bytes;
    Num digits;
  } cases[] = {
      {{0x01, 0x02, 0x03}, {2, 0x0001, 0x0203}},
      {{0x01, 0x02, 0x03, 0x04}, {2, 0x0102, 0x0304}},
      {{0xFF}, {1, 0x00FF}},
      {{}, {0}},
  };
  for (auto& c : cases) {
    BnPtr bn(BN_bin2bn(c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr));
    Num out(8, 0xEEEE);
    ASSERT_TRUE(MpFromBn(bn.get(), out.data()));
    out.resize(c.digits.size());
    EXPECT_EQ(out, c.digits);
    if (c.digits[0]) {
      BnPtr back(BN_new());
      ASSERT_TRUE(MpToBn(c.digits.data(), back.get()));
      EXPECT_EQ(BN_cmp(back.get(), bn.get()), 0);
    }
  }
  // Leading zero digits cost nothing on the way in.
  Num padded = {3, 0, 0, 0x4242};
  BnPtr bn(BN_new());
  ASSERT_TRUE(MpToBn(padded.data(), bn.get()));
  EXPECT_EQ(BN_get_word(bn.get()), 0x4242u);
}

// Addition, subtraction and multiplication on random working numbers.
TEST(MpNumTest, RingOperationsMatchBn) {
  Operands gen(1);
  BnPtr expect(BN_new());
  BnCtxPtr ctx(BN_CTX_new());
  for (int round = 0; round < 2000; ++round) {
    Num a = gen.Make(gen.Digits(1, 65), gen.Coin());
    Num b = gen.Make(gen.Digits(1, 65), gen.Coin());
    if (MpGreater(b.data(), a.data())) std::swap(a, b);
    BnPtr x = ToBn(a), y = ToBn(b);
    Num r = Area();
    MpAdd(r.data(), a.data(), b.data());
    BN_add(expect.get(), x.get(), y.get());
    ASSERT_EQ(Hex(r), Hex(expect.get())) << "add";
    MpSub(r.data(), a.data(), b.data());
    BN_sub(expect.get(), x.get(), y.get());
    ASSERT_EQ(Hex(r), Hex(expect.get())) << "sub";
    MpMul(r.data(), a.data(), b.data());
    BN_mul(expect.get(), x.get(), y.get(), ctx.get());
    ASSERT_EQ(Hex(r), Hex(expect.get())) << "mul";
    ASSERT_EQ(r[1] != 0 || r[0] == 1, true) << "normalised";
    const u16 w = static_cast<u16>(1 + round * 37 % 0xFFFF);
    MpMulWord(r.data(), a.data(), w);
    BN_copy(expect.get(), x.get());
    BN_mul_word(expect.get(), w);
    ASSERT_EQ(Hex(r), Hex(expect.get())) << "mulword";
    EXPECT_EQ(MpModWord(a.data(), w), BN_mod_word(x.get(), w));
    MpAddWord(r.data(), a.data(), w);
    BN_copy(expect.get(), x.get());
    BN_add_word(expect.get(), w);
    ASSERT_EQ(Hex(r), Hex(expect.get())) << "addword";
  }
  // Borrows running through every digit.
  Num a = {3, 1, 0, 0}, one = {1, 1}, r = Area();
  MpSub(r.data(), a.data(), one.data());
  EXPECT_EQ(Hex(r), "FFFFFFFF");
  MpSubWord(r.data(), one.data(), 1);
  EXPECT_EQ((Num{r[0], r[1]}), (Num{1, 0}));
}

TEST(MpNumTest, DivisionMatchesBnIncludingAddBack) {
  Operands gen(2);
  BnPtr q(BN_new()), rem(BN_new());
  BnCtxPtr ctx(BN_CTX_new());
  const u32 addBacksBefore = MpAddBackCount;
  for (int round = 0; round < 6000; ++round) {
    const int nb = gen.Digits(1, 65);
    Num b = gen.Make(nb, gen.Coin());
    Num a = gen.Make(gen.Digits(1, 130), gen.Coin());
    Num quot = Area(), r = Area();
    ASSERT_TRUE(MpDivMod(quot.data(), r.data(), a.data(), b.data()));
    BnPtr x = ToBn(a), y = ToBn(b);
    BN_div(q.get(), rem.get(), x.get(), y.get(), ctx.get());
    ASSERT_EQ(Hex(quot), Hex(q.get())) << Hex(a) << " / " << Hex(b);
    ASSERT_EQ(Hex(r), Hex(rem.get())) << Hex(a) << " % " << Hex(b);
    ASSERT_TRUE(quot[1] != 0 || quot[0] == 1);
    ASSERT_TRUE(r[1] != 0 || r[0] == 1);
  }
  EXPECT_GE(MpAddBackCount - addBacksBefore, 3u) << "the add-back path was not exercised";

  // A classic add-back case: the estimate from the leading digits is one too
  // high for 0x7FFF 8000 0000 0000 / 0x8000 0000 0001.
  Num a = {4, 0x7FFF, 0x8000, 0x0000, 0x0000}, b = {3, 0x8000, 0x0000, 0x0001};
  Num quot = Area(), r = Area();
  const u32 before = MpAddBackCount;
  ASSERT_TRUE(MpDivMod(quot.data(), r.data(), a.data(), b.data()));
  EXPECT_EQ(MpAddBackCount - before, 1u);
  EXPECT_EQ(Hex(quot), "FFFE");
  EXPECT_EQ(Hex(r), "7FFFFFFF0002");
}

TEST(MpNumTest, DivisionEdges) {
  Num quot = Area(), r = Area();
  // Dividend shorter than the divisor: quotient 0, remainder the dividend.
  Num a = {2, 0x1234, 0x5678}, b = {3, 1, 0, 0};
  ASSERT_TRUE(MpDivMod(quot.data(), r.data(), a.data(), b.data()));
  EXPECT_EQ((Num{quot[0], quot[1]}), (Num{1, 0}));
  EXPECT_EQ((Num(r.begin(), r.begin() + 3)), a);
  // A zero divisor raises 22 and writes nothing; an earlier alert stays.
  Num zero = {1, 0};
  StatusWord = 0;
  quot[0] = 0x7777;
  EXPECT_FALSE(MpDivMod(quot.data(), r.data(), a.data(), zero.data()));
  EXPECT_EQ(StatusWord, 22);
  EXPECT_EQ(quot[0], 0x7777);
  StatusWord = 18;
  EXPECT_FALSE(MpMulMod(r.data(), a.data(), a.data(), zero.data()));
  EXPECT_EQ(StatusWord, 18);
  StatusWord = 0;
  // Equal operands: quotient 1, remainder 0.
  ASSERT_TRUE(MpDivMod(quot.data(), r.data(), b.data(), b.data()));
  EXPECT_EQ(Hex(quot), "01");
  EXPECT_EQ((Num{r[0], r[1]}), (Num{1, 0}));
  // Results may land on an operand.
  Num c = {3, 0x0001, 0x0002, 0x0003}, m = {1, 0x0100};
  ASSERT_TRUE(MpMod(c.data(), c.data(), m.data()));
  EXPECT_EQ((Num{c[0], c[1]}), (Num{1, 0x0003}));
}

// Run once with the products this processor chooses, and again with each
// faster path it has turned off in turn (AVX-512 IFMA, then mulx/adcx/adox),
// down to the portable code.
void ModularArithmeticMatchesBn(u32 seed, int rounds) {
  Operands gen(seed);
  BnPtr expect(BN_new());
  BnCtxPtr ctx(BN_CTX_new());
  int inverses = 0;
  for (int round = 0; round < rounds; ++round) {
    const int nm = gen.Digits(1, 65);
    Num m = gen.Make(nm, gen.Coin());
    if (m[0] == 1 && m[1] < 2) m[1] = 2;
    // Odd and even moduli take different paths.
    if (round % 3 == 0) m[m[0]] |= 1;
    Num a = gen.Make(gen.Digits(1, nm), gen.Coin());
    Num b = gen.Make(gen.Digits(1, nm), gen.Coin());
    Num e = gen.Make(gen.Digits(1, round % 10 == 0 ? 64 : 10), gen.Coin());
    BnPtr bm = ToBn(m), ba = ToBn(a), bb = ToBn(b), be = ToBn(e);
    Num r = Area();
    ASSERT_TRUE(MpMulMod(r.data(), a.data(), b.data(), m.data()));
    BN_mod_mul(expect.get(), ba.get(), bb.get(), bm.get(), ctx.get());
    ASSERT_EQ(Hex(r), Hex(expect.get())) << "mulmod";
    ASSERT_TRUE(MpModExp(r.data(), a.data(), e.data(), m.data()));
    BN_mod_exp(expect.get(), ba.get(), be.get(), bm.get(), ctx.get());
    ASSERT_EQ(Hex(r), Hex(expect.get())) << "modexp " << Hex(a) << "^" << Hex(e) << " % " << Hex(m);
    // Two powers in one pass: a^e b^(e') with e' another exponent.
    Num e2 = gen.Make(gen.Digits(1, 10), gen.Coin());
    BnPtr be2 = ToBn(e2), other(BN_new());
    ASSERT_TRUE(MpModExp2(r.data(), a.data(), e.data(), b.data(), e2.data(), m.data()));
    BN_mod_exp(other.get(), bb.get(), be2.get(), bm.get(), ctx.get());
    BN_mod_mul(expect.get(), expect.get(), other.get(), bm.get(), ctx.get());
    ASSERT_EQ(Hex(r), Hex(expect.get())) << "modexp2";
    // The inverse where it exists (a reduced below m first).
    BnPtr red(BN_new());
    BN_mod(red.get(), ba.get(), bm.get(), ctx.get());
    if (!BN_is_zero(red.get()) && BN_mod_inverse(expect.get(), red.get(), bm.get(), ctx.get())) {
      Num ra = FromBn(red.get());
      ASSERT_TRUE(MpModInverse(r.data(), ra.data(), m.data()));
      ASSERT_EQ(Hex(r), Hex(expect.get())) << "inverse of " << Hex(ra) << " mod " << Hex(m);
      ++inverses;
    }
    if (MpGreater(b.data(), a.data())) std::swap(a, b);
    // (a - b) mod m from reduced operands, both orders.
    Num am = Area(), bmod = Area();
    MpMod(am.data(), a.data(), m.data());
    MpMod(bmod.data(), b.data(), m.data());
    MpSubMod(r.data(), bmod.data(), am.data(), m.data());
    BnPtr x = ToBn(am), y = ToBn(bmod);
    BN_mod_sub(expect.get(), y.get(), x.get(), bm.get(), ctx.get());
    ASSERT_EQ(Hex(r), Hex(expect.get())) << "submod";
  }
  EXPECT_GT(inverses, rounds / 5);
}

TEST(MpNumTest, ModularMultiplicationExponentiationAndInverseMatchBn) {
  ModularArithmeticMatchesBn(3, 1500);
  if (MpMontgomeryIfmaAvailable()) {
    UseMpMontgomeryIfmaForTests(false);
    ModularArithmeticMatchesBn(5, 250);
  }
  if (MpMontgomeryAdxAvailable()) {
    UseMpMontgomeryIfmaForTests(false);
    UseMpMontgomeryAdxForTests(false);
    ModularArithmeticMatchesBn(4, 250);
  }
  UseMpMontgomeryIfmaForTests(true);
  UseMpMontgomeryAdxForTests(true);
  BnCtxPtr ctx(BN_CTX_new());
  // A zero exponent gives one; a base above the modulus is reduced.
  Num r = Area(), base = {2, 5, 5}, zero = {1, 0}, m = {1, 7};
  ASSERT_TRUE(MpModExp(r.data(), base.data(), zero.data(), m.data()));
  EXPECT_EQ((Num{r[0], r[1]}), (Num{1, 1}));
  Num m2 = {2, 0x8000, 0x0001}, big = {3, 0xFFFF, 0xFFFF, 0xFFFF}, one = {1, 1};
  ASSERT_TRUE(MpModExp(r.data(), big.data(), one.data(), m2.data()));
  BnPtr reduced(BN_new());
  BN_mod(reduced.get(), ToBn(big).get(), ToBn(m2).get(), ctx.get());
  EXPECT_EQ(Hex(r), Hex(reduced.get()));
  // The inverse of 1 is 1.
  ASSERT_TRUE(MpModInverse(r.data(), one.data(), m2.data()));
  EXPECT_EQ((Num{r[0], r[1]}), (Num{1, 1}));
  // A base that is a multiple of a long odd modulus (every product path) gives 0.
  Operands gen(9);
  Num longM = gen.Make(64, false);
  longM[64] |= 1;
  Num e3 = gen.Make(10, false), zeroBase = {1, 0};
  for (const Num& base : {zeroBase, longM}) {
    ASSERT_TRUE(MpModExp(r.data(), base.data(), e3.data(), longM.data()));
    EXPECT_TRUE(r[0] == 0 || (r[0] == 1 && r[1] == 0)) << Hex(r);
  }
  // Not coprime: what the Euclidean steps leave (6 mod 15: 13), for an odd
  // modulus too, where the binary algorithm gives way to them.
  Num six = {1, 6}, fifteen = {1, 15};
  ASSERT_TRUE(MpModInverse(r.data(), six.data(), fifteen.data()));
  EXPECT_EQ((Num{r[0], r[1]}), (Num{1, 13}));
}

// Inverses modulo odd numbers whose 64-bit limbs repeat (runs of 0xFFFF and
// 0x0000 digits), where the limb arithmetic meets equal limbs and carries
// through whole limbs.
TEST(MpNumTest, InversesWithRepeatingLimbsMatchBn) {
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr expect(BN_new());
  const u16 kDigits[] = {0xFFFF, 0x0000, 0x8000, 0x0001};
  std::mt19937 rng(38);
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    const int digits = 4 + static_cast<int>(rng() % 12);
    Num m(1 + digits), a(1 + digits);
    m[0] = a[0] = static_cast<u16>(digits);
    for (int i = 1; i <= digits; ++i) {
      m[i] = kDigits[(i + round) % 4 < 2 ? 0 : rng() % 4];
      a[i] = kDigits[rng() % 4];
    }
    m[1] |= 0x8000;
    m[digits] |= 1;
    BnPtr bm = ToBn(m), ba = ToBn(a), red(BN_new());
    BN_mod(red.get(), ba.get(), bm.get(), ctx.get());
    if (BN_is_zero(red.get()) || !BN_mod_inverse(expect.get(), red.get(), bm.get(), ctx.get())) continue;
    Num ra = FromBn(red.get()), r = Area();
    ASSERT_TRUE(MpModInverse(r.data(), ra.data(), m.data()));
    ASSERT_EQ(Hex(r), Hex(expect.get())) << "inverse of " << Hex(ra) << " mod " << Hex(m);
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

TEST(MpNumTest, ComparisonsAndBits) {
  Num a = {2, 0x0001, 0x8000}, b = {3, 0, 0x0001, 0x8000}, c = {1, 0x8001};
  EXPECT_EQ(MpEqual(a.data(), b.data()), 1);
  EXPECT_EQ(b[0], 2);  // normalised by the comparison
  EXPECT_EQ(MpGreater(a.data(), c.data()), 1);
  EXPECT_EQ(MpGreater(c.data(), a.data()), 0);
  EXPECT_EQ(MpGreater(a.data(), a.data()), 0);
  EXPECT_EQ(MpGtWord(c.data(), 0x8000), 1);
  EXPECT_EQ(MpGtWord(c.data(), 0x8001), 0);
  EXPECT_EQ(MpHighBit(a.data()), 16);
  Num zero = {1, 0};
  EXPECT_EQ(MpHighBit(zero.data()), -1);
  EXPECT_EQ(MpTestBit(15, a.data()), 1);
  EXPECT_EQ(MpTestBit(16, a.data()), 1);
  EXPECT_EQ(MpTestBit(14, a.data()), 0);
  EXPECT_EQ(MpTestBit(40, a.data()), 0);
  Num s = {2, 0x0001, 0x0000};
  MpShr1(s.data());
  EXPECT_EQ((Num{s[0], s[1]}), (Num{1, 0x8000}));

  struct Keep {
    Num in;
    int k;
    Num out;
  } keeps[] = {
      {{3, 0xFFFF, 0xFFFF, 0xFFFF}, 20, {2, 0x000F, 0xFFFF}},
      {{3, 0xFFFF, 0xFFFF, 0xFFFF}, 32, {2, 0xFFFF, 0xFFFF}},
      {{3, 0xFFFF, 0x0000, 0x1234}, 17, {1, 0x1234}},
      {{1, 0x1234}, 40, {1, 0x1234}},
  };
  for (auto& k : keeps) {
    Num x = k.in;
    MpKeepLowBits(x.data(), k.k);
    x.resize(k.out.size());
    EXPECT_EQ(x, k.out) << k.k;
  }
}

class MpPrimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMpGenForTests();
    u8 seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RndSetSeed(seed, 8);
  }
  void TearDown() override { ResetMpGenForTests(); }
  static int IsPrime(const char* dec) {
    BIGNUM* bn = nullptr;
    BN_dec2bn(&bn, dec);
    BnPtr own(bn);
    Num n = FromBn(bn);
    return MpIsPrime(n.data());
  }
};

TEST_F(MpPrimeTest, SmallNumbers) {
  struct Case {
    const char* n;
    int prime;
  } cases[] = {
      {"0", 0},    {"1", 0},    {"2", 1},    {"3", 1},    {"4", 0},    {"9", 0},
      {"4093", 1}, {"4095", 0}, {"4097", 0}, {"4099", 1}, {"65536", 0}, {"65537", 1},
      // 4093 squared and 4093 times 4099: trial division finds the factor.
      {"16752649", 0}, {"16777207", 0},
  };
  for (auto& c : cases) EXPECT_EQ(IsPrime(c.n), c.prime) << c.n;
}

TEST_F(MpPrimeTest, AgreesWithBnOnRandomOddNumbers) {
  BnPtr n(BN_new());
  BnCtxPtr ctx(BN_CTX_new());
  int primes = 0;
  std::mt19937 rng(5);
  for (int round = 0; round < 400; ++round) {
    const int bits = 16 + static_cast<int>(rng() % 300);
    Num a(1 + (bits + 15) / 16);
    a[0] = static_cast<u16>(a.size() - 1);
    for (size_t i = 1; i < a.size(); ++i) a[i] = static_cast<u16>(rng());
    a[1] |= 0x8000;
    a.back() |= 1;
    BnPtr x = ToBn(a);
    const int expect = BN_check_prime(x.get(), ctx.get(), nullptr);
    ASSERT_EQ(MpIsPrime(a.data()), expect) << Hex(a);
    primes += expect;
  }
  // Known primes of cryptographic size: the 160-bit q of the DSA example
  // and the 1024-bit Oakley group 2 prime.
  const char* kQ = "C773218C737EC8EE993B4F2DED30F48EDACE915F";
  const char* kOakley =
      "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
      "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
      "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
  for (const char* hex : {kQ, kOakley}) {
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, hex);
    BnPtr own(bn);
    Num p = FromBn(bn);
    EXPECT_EQ(MpIsPrime(p.data()), 1) << hex;
    // Its neighbour two above is composite here.
    BN_add_word(bn, 2);
    Num q = FromBn(bn);
    EXPECT_EQ(MpIsPrime(q.data()), BN_check_prime(bn, ctx.get(), nullptr)) << hex;
  }
  EXPECT_GT(primes, 0);
}

TEST_F(MpPrimeTest, RejectsCarmichaelNumbersAndStrongPseudoprimes) {
  // Strong pseudoprimes to many small bases whose factors all lie above the
  // trial division limit, and Carmichael numbers (6k+1)(12k+1)(18k+1) built
  // here from factors that libcrypto confirms prime.
  std::vector<std::string> composites = {
      "3825123056546413051",       // 149491 * 747451 * 34233211: strong to bases 2..23
      "318665857834031151167461",  // 399165290221 * 798330580441: strong to bases 2..37
      "3317044064679887385961981", // strong to bases 2..41
  };
  BnCtxPtr ctx(BN_CTX_new());
  int built = 0;
  for (u32 k = 700; built < 6 && k < 200000; ++k) {
    BnPtr f1(BN_new()), f2(BN_new()), f3(BN_new()), n(BN_new());
    BN_set_word(f1.get(), 6 * k + 1);
    BN_set_word(f2.get(), 12 * k + 1);
    BN_set_word(f3.get(), 18 * k + 1);
    if (BN_check_prime(f1.get(), ctx.get(), nullptr) != 1 || BN_check_prime(f2.get(), ctx.get(), nullptr) != 1 ||
        BN_check_prime(f3.get(), ctx.get(), nullptr) != 1)
      continue;
    BN_mul(n.get(), f1.get(), f2.get(), ctx.get());
    BN_mul(n.get(), n.get(), f3.get(), ctx.get());
    char* dec = BN_bn2dec(n.get());
    composites.push_back(dec);
    OPENSSL_free(dec);
    ++built;
  }
  ASSERT_EQ(built, 6);
  for (auto& c : composites) EXPECT_EQ(IsPrime(c.c_str()), 0) << c;
}

// The public-key generator: X9.17 steps under a key that each output block
// replaces. The steps themselves are checked against libcrypto's DES with
// the random generators; here X917GenKey is the reference for one step.
class MpGenTest : public ::testing::Test {
 protected:
  static u32 FixedClock() { return 0x5F3E2D1Cu; }
  void SetUp() override {
    ResetMpGenForTests();
    RndUseOsEntropyForTests(false);
    SetClockForTests(FixedClock);
  }
  void TearDown() override {
    SetClockForTests(nullptr);
    ResetMpGenForTests();
  }
};

TEST_F(MpGenTest, SeedSetsAndMixesTheSeedValue) {
  const u8 three[3] = {0xA1, 0xB2, 0xC3};
  RndSetSeed(three, 3);
  EXPECT_EQ(Num(RndState.V, RndState.V + 8), (Num{0xA1, 0xB2, 0xC3, 0, 0, 0, 0, 0}));
  u8 twenty[20];
  for (int i = 0; i < 20; ++i) twenty[i] = static_cast<u8>(i + 1);
  RndSetSeed(twenty, 20);
  EXPECT_EQ(Num(RndState.V, RndState.V + 8), (Num{1, 2, 3, 4, 5, 6, 7, 8}));
  const u8 mix[2] = {0xFF, 0x0F};
  RndMixSeed(mix, 2);
  EXPECT_EQ(Num(RndState.V, RndState.V + 8), (Num{0xFE, 0x0D, 3, 4, 5, 6, 7, 8}));
  // The key is untouched by seeding, and starts as the built-in constant.
  EXPECT_EQ(0, std::memcmp(RndState.K, kRndInitialKey, 8));
}

TEST_F(MpGenTest, EachBlockBecomesTheNextKey) {
  const u8 seed[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  RndSetSeed(seed, 8);
  // The reference: two X9.17 steps, the second under the first's output.
  u8 k[8], v[8], r1[8], r2[8];
  std::memcpy(k, kRndInitialKey, 8);
  std::memcpy(v, seed, 8);
  const u16 parity = 0, type = 1;
  u16 st;
  X917GenKey(k, v, &parity, &type, r1, &st);
  X917GenKey(r1, v, &parity, &type, r2, &st);
  StatusWord = 21;  // an earlier alert of the export survives the draw
  u8 out[13];
  RndBytes(out, 13);
  EXPECT_EQ(StatusWord, 21);
  StatusWord = 0;
  EXPECT_EQ(0, std::memcmp(out, r1, 8));
  EXPECT_EQ(0, std::memcmp(out + 8, r2, 5));
  EXPECT_EQ(0, std::memcmp(RndState.K, r2, 8));
  EXPECT_EQ(0, std::memcmp(RndState.V, v, 8));
  // The same seed again gives other bytes: the key carried over.
  RndSetSeed(seed, 8);
  u8 again[13];
  RndBytes(again, 13);
  EXPECT_NE(0, std::memcmp(out, again, 13));
}

TEST_F(MpGenTest, LibraryNumbersHaveTheirShape) {
  BnPtr n(BN_new());
  struct Case {
    int bits;
    bool twoTop, odd;
    u32 lo, hi;
  } cases[] = {{12, true, true, 3073, 4095}, {12, false, false, 2048, 4095}, {1, false, false, 1, 1},
               {9, true, false, 384, 511}, {17, false, true, 65537, 131071}};
  for (auto& c : cases) {
    bool sawEven = false;
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(RndLibNumber(n.get(), c.bits, c.twoTop, c.odd));
      const u32 w = static_cast<u32>(BN_get_word(n.get()));
      ASSERT_GE(w, c.lo) << c.bits;
      ASSERT_LE(w, c.hi) << c.bits;
      if (c.odd) {
        ASSERT_TRUE(w & 1);
      }
      if (c.twoTop) {
        ASSERT_TRUE(w >> (c.bits - 2) == 3);
      }
      sawEven |= !(w & 1);
    }
    if (!c.odd && c.bits > 1) {
      EXPECT_TRUE(sawEven) << c.bits;
    }
  }
  // The clock goes into every draw: the same seed and key, another second,
  // another number.
  const u8 seed[8] = {};
  RndSetSeed(seed, 8);
  std::memcpy(RndState.K, kRndInitialKey, 8);
  ASSERT_TRUE(RndLibNumber(n.get(), 64, false, false));
  BnPtr first(BN_dup(n.get()));
  RndSetSeed(seed, 8);
  std::memcpy(RndState.K, kRndInitialKey, 8);
  ASSERT_TRUE(RndLibNumber(n.get(), 64, false, false));
  EXPECT_EQ(BN_cmp(first.get(), n.get()), 0) << "reproducible with entropy off";
  SetClockForTests([]() -> u32 { return 0x11111111u; });
  RndSetSeed(seed, 8);
  std::memcpy(RndState.K, kRndInitialKey, 8);
  ASSERT_TRUE(RndLibNumber(n.get(), 64, false, false));
  EXPECT_NE(BN_cmp(first.get(), n.get()), 0);
}

TEST_F(MpGenTest, OsEntropyMakesSeedsUnrepeatable) {
  RndUseOsEntropyForTests(true);
  const u8 seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  RndSetSeed(seed, 8);
  u8 v1[8];
  std::memcpy(v1, RndState.V, 8);
  RndSetSeed(seed, 8);
  EXPECT_NE(0, std::memcmp(v1, RndState.V, 8));
}

TEST_F(MpGenTest, PrimeSearchMeetsItsCongruence) {
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr p(BN_new()), half(BN_new());
  struct Case {
    int bits;
    bool safe;
    BN_ULONG add, rem;
  } cases[] = {{32, false, 0, 0}, {160, false, 0, 0}, {64, true, 24, 11}, {96, true, 10, 3}, {128, false, 4, 3}};
  for (auto& c : cases) {
    ASSERT_TRUE(RndPrime(p.get(), c.bits, c.safe, c.add, c.rem, ctx.get()));
    EXPECT_EQ(BN_num_bits(p.get()), c.bits);
    EXPECT_TRUE(BN_is_bit_set(p.get(), c.bits - 2));
    EXPECT_EQ(BN_check_prime(p.get(), ctx.get(), nullptr), 1);
    if (c.add) {
      EXPECT_EQ(BN_mod_word(p.get(), c.add), c.rem);
    }
    BN_rshift1(half.get(), p.get());
    if (c.safe) {
      EXPECT_EQ(BN_check_prime(half.get(), ctx.get(), nullptr), 1);
    }
  }
}

}  // namespace
}  // namespace qel
