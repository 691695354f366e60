// Random generators and key generation: the universal generator against its
// published values and a floating-point reference, the DES key generator and
// the X9.17 step against OpenSSL's DES.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cipher_testing.h"
#include "crypto/random.h"
#include "support/clock.h"
#include "support/function_table.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {
namespace {

// The generator as first published: fractions of 2^-24 held in doubles, with
// its own cursors counting down from 97 and 33. Every value is a multiple of
// 2^-24 below 1, so doubles hold them exactly.
class ReferenceRanmar {
 public:
  ReferenceRanmar(int ij, int kl) {
    int i = (ij / 177) % 177 + 2, j = ij % 177 + 2, k = (kl / 169) % 178 + 1, l = kl % 169;
    for (int ii = 1; ii <= 97; ++ii) {
      double s = 0, t = 0.5;
      for (int jj = 1; jj <= 24; ++jj) {
        int m = ((i * j) % 179) * k % 179;
        i = j, j = k, k = m;
        l = (53 * l + 1) % 169;
        if ((l * m) % 64 >= 32) s += t;
        t *= 0.5;
      }
      u_[ii] = s;
    }
    c_ = 362436.0 / 16777216.0;
  }
  u32 Next() {
    double uni = u_[i97_] - u_[j97_];
    if (uni < 0) uni += 1;
    u_[i97_] = uni;
    if (--i97_ == 0) i97_ = 97;
    if (--j97_ == 0) j97_ = 97;
    c_ -= 7654321.0 / 16777216.0;
    if (c_ < 0) c_ += 16777213.0 / 16777216.0;
    uni -= c_;
    if (uni < 0) uni += 1;
    return static_cast<u32>(uni * 16777216.0);
  }

 private:
  double u_[98] = {};
  double c_;
  int i97_ = 97, j97_ = 33;
};

u32 fixedNow = 0;
u32 FixedClock() { return fixedNow; }

class Generators : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRandomForTests();
    StatusWord = 0;
  }
  void TearDown() override {
    SetClockForTests(nullptr);
    ResetRandomForTests();
  }
  static void FixClock(u32 now) {
    fixedNow = now;
    SetClockForTests(FixedClock);
  }
  static std::vector<u32> Draw(size_t n) {
    std::vector<u32> out(n);
    u16 status = 99;
    for (u32& v : out) EXPECT_EQ(GENRAND(&v, &status), 0);
    EXPECT_EQ(status, 0);
    return out;
  }
};

TEST_F(Generators, PublishedValuesAfterTwentyThousandNumbers) {
  std::vector<u32> numbers;
  for (const std::string& line : VectorLines("ranmar.txt"))
    for (size_t pos = 0; pos < line.size();) {
      size_t used = 0;
      numbers.push_back(static_cast<u32>(std::stoul(line.substr(pos), &used)));
      pos += used;
      while (pos < line.size() && line[pos] == ' ') ++pos;
    }
  ASSERT_EQ(numbers.size(), 7u);
  u32 seed = numbers[0];
  u16 status = 99;
  ASSERT_EQ(INITRAND(&seed, &status), 0);
  EXPECT_EQ(status, 0);
  Draw(20000);
  std::vector<u32> next = Draw(6);
  EXPECT_EQ(next, std::vector<u32>(numbers.begin() + 1, numbers.end()));
}

TEST_F(Generators, SeedHalvesMatchTheReference) {
  // The low half is read as a signed number and reduced to 0 .. 31327, the
  // high half reduced modulo 30081.
  struct Case {
    u32 seed;
    int ij, kl;
  } cases[] = {
      {0x00000000, 0, 0},          {0x0000FFFF, 31327, 0},     {0x00008000, 31328 - 32768 % 31328, 0},
      {0x12345678, 0x5678, 0x1234}, {0xFFFF7FFF, 0x7FFF % 31328, 65535 % 30081},
      {0x7594FFFE, 31326, 0x7594 % 30081},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(INITRAND(&c.seed, nullptr), 0);
    ReferenceRanmar reference(c.ij, c.kl);
    for (int n = 0; n < 500; ++n) {
      u32 v = 0;
      GENRAND(&v, nullptr);
      ASSERT_EQ(v, reference.Next()) << std::hex << c.seed << " number " << std::dec << n;
    }
  }
  // 0xFFFF is -1, not 65535 (which would give ij 2879).
  u32 minusOne = 0xFFFF, plain = 2879;
  INITRAND(&minusOne, nullptr);
  std::vector<u32> a = Draw(4);
  INITRAND(&plain, nullptr);
  EXPECT_NE(a, Draw(4));
}

TEST_F(Generators, ReseedingRestartsTheSequence) {
  u32 seed = 4242;
  INITRAND(&seed, nullptr);
  std::vector<u32> first = Draw(300);
  for (u32 v : first) EXPECT_LT(v, 1u << 24);
  INITRAND(&seed, nullptr);
  EXPECT_EQ(Draw(300), first);
}

TEST_F(Generators, RefusalsAndTheStatusWord) {
  u32 v = 12345;
  u16 status = 99;
  // Never seeded: 2, nothing written.
  EXPECT_EQ(GENRAND(&v, &status), 2);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(v, 12345u);
  EXPECT_EQ(RandNext(&v, &status), 2);
  EXPECT_EQ(INITRAND(nullptr, &status), 2);
  EXPECT_EQ(status, 2);
  u32 seed = 1;
  EXPECT_EQ(INITRAND(&seed, nullptr), 0);
  EXPECT_EQ(GENRAND(nullptr, &status), 2);

  // The wrappers clear an earlier call's alert; the inner operations keep it.
  StatusWord = 14;
  EXPECT_EQ(GENRAND(&v, &status), 0);
  EXPECT_EQ(status, 0);
  StatusWord = 14;
  EXPECT_EQ(RandNext(&v, &status), 14);
  EXPECT_EQ(RandInit(&seed, &status), 14);
  EXPECT_EQ(status, 14);
}

// The key that GENKMM must make, computed with the reference generator: the
// seed from the clock (most significant byte first) and the mix, then eight
// numbers folded to a byte each, the first candidate that is no weak key.
std::array<u8, 8> Candidate(ReferenceRanmar& reference, const u8* mix) {
  std::array<u8, 8> key;
  for (int k = 0; k < 8; ++k) {
    u32 v = reference.Next();
    key[k] = static_cast<u8>((v ^ (v >> 8) ^ (v >> 16)) ^ mix[k]);
  }
  return key;
}

ReferenceRanmar ReferenceForGenkmm(u32 now, const u8* mix) {
  u8 b[4] = {static_cast<u8>(now >> 24), static_cast<u8>(now >> 16), static_cast<u8>(now >> 8), static_cast<u8>(now)};
  for (int k = 0; k < 4; ++k) b[k] ^= mix[k] ^ mix[k + 4];
  u32 seed = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<u32>(b[3]) << 24);
  int ij = static_cast<i16>(seed & 0xFFFF) % 31328;
  if (ij < 0) ij += 31328;
  return ReferenceRanmar(ij, static_cast<int>((seed >> 16) % 30081));
}

bool WeakByOpenSsl(const std::array<u8, 8>& key) {
  DES_cblock block;
  std::memcpy(block, key.data(), 8);
  DES_set_odd_parity(&block);
  return DES_is_weak_key(&block) != 0;
}

TEST_F(Generators, GenkmmFollowsClockAndMix) {
  const u8 mixes[][8] = {{0, 0, 0, 0, 0, 0, 0, 0},
                         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
                         {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}};
  const u32 clocks[] = {0, 1, 0x5F5E1000, 0xFFFFFFFF, 1798000000};
  for (const auto& mix : mixes)
    for (u32 now : clocks) {
      FixClock(now);
      std::array<u8, 8> key{};
      u16 status = 99;
      ASSERT_EQ(GENKMM(key.data(), mix, &status), 0);
      EXPECT_EQ(status, 0);
      ReferenceRanmar reference = ReferenceForGenkmm(now, mix);
      std::array<u8, 8> expected = Candidate(reference, mix);
      while (WeakByOpenSsl(expected)) expected = Candidate(reference, mix);
      EXPECT_EQ(key, expected) << now;
      std::array<u8, 8> again{};
      GENKMM(again.data(), mix, &status);
      EXPECT_EQ(again, key);
    }
}

TEST_F(Generators, GenkmmDrawsAgainOverEveryWeakKey) {
  // For each weak or semi-weak key W, choose the mix and the clock so that
  // the first candidate is W: the reference numbers of a chosen seed give the
  // folded bytes f, the mix is f XOR W, and the clock undoes the mix's part
  // of the seed. GENKMM must then return the second candidate.
  u32 seed = 0x2468ACE1;
  for (const auto& w : kWeakDesKeys) {
    seed = seed * 69069 + 1;
    int ij = static_cast<i16>(seed & 0xFFFF) % 31328;
    if (ij < 0) ij += 31328;
    ReferenceRanmar reference(ij, static_cast<int>((seed >> 16) % 30081));
    const u8 zero[8] = {};
    std::array<u8, 8> folded = Candidate(reference, zero);
    u8 mix[8];
    for (int k = 0; k < 8; ++k) mix[k] = folded[k] ^ w[k];
    u8 b[4];
    for (int k = 0; k < 4; ++k) b[k] = static_cast<u8>((seed >> (8 * k)) ^ mix[k] ^ mix[k + 4]);
    FixClock((u32{b[0]} << 24) | (u32{b[1]} << 16) | (u32{b[2]} << 8) | b[3]);

    ReferenceRanmar check = ReferenceForGenkmm(fixedNow, mix);
    std::array<u8, 8> first = Candidate(check, mix);
    ASSERT_EQ(std::memcmp(first.data(), w, 8), 0);  // the fixture does what it says
    std::array<u8, 8> second = Candidate(check, mix);
    ASSERT_FALSE(WeakByOpenSsl(second));

    std::array<u8, 8> key{};
    u16 status = 99;
    ASSERT_EQ(GENKMM(key.data(), mix, &status), 0);
    EXPECT_EQ(key, second);
  }
}

TEST_F(Generators, GenkmmArgumentChecks) {
  u8 key[8] = {}, mix[8] = {};
  u16 status = 0;
  EXPECT_EQ(GENKMM(nullptr, mix, &status), 3);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(GENKMM(key, nullptr, &status), 2);
  EXPECT_EQ(status, 2);
}

// The X9.17 recurrence computed with OpenSSL's DES.
struct X917Reference {
  std::array<u8, 8> out, seed;
};

X917Reference X917ByOpenSsl(const u8* key, std::array<u8, 8> v, u32 now, int type) {
  DES_key_schedule k1, k2;
  DES_cblock b1, b2;
  std::memcpy(b1, key, 8);
  std::memcpy(b2, type == 2 ? key + 8 : key, 8);
  DES_set_key_unchecked(&b1, &k1);
  DES_set_key_unchecked(&b2, &k2);
  auto e = [&](std::array<u8, 8> x) {
    DES_cblock in, out;
    std::memcpy(in, x.data(), 8);
    if (type == 2)
      DES_ecb3_encrypt(&in, &out, &k1, &k2, &k1, DES_ENCRYPT);
    else
      DES_ecb_encrypt(&in, &out, &k1, DES_ENCRYPT);
    std::memcpy(x.data(), out, 8);
    return x;
  };
  u8 t[4] = {static_cast<u8>(now), static_cast<u8>(now >> 8), static_cast<u8>(now >> 16), static_cast<u8>(now >> 24)};
  std::array<u8, 8> dt = {t[0], t[1], t[2], t[3], static_cast<u8>(t[0] + t[1]), static_cast<u8>(t[1] + t[2]),
                          static_cast<u8>(t[2] + t[3]), static_cast<u8>(t[3] + t[0] + t[1])};
  std::array<u8, 8> i = e(dt), r, nv;
  for (int n = 0; n < 8; ++n) r[n] = i[n] ^ v[n];
  r = e(r);
  for (int n = 0; n < 8; ++n) nv[n] = r[n] ^ i[n];
  return {r, e(nv)};
}

TEST_F(Generators, GenkfipsFollowsTheX917Recurrence) {
  const u8 key16[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                        0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  struct Case {
    u16 type;
    u32 now;
    std::array<u8, 8> seed;
  } cases[] = {
      {1, 0, {}},
      {1, 1798765432, {1, 2, 3, 4, 5, 6, 7, 8}},
      {2, 1798765432, {1, 2, 3, 4, 5, 6, 7, 8}},
      {2, 0xFFFFFFFF, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}},
  };
  for (const Case& c : cases) {
    FixClock(c.now);
    std::array<u8, 8> seed = c.seed;
    // Three steps in a row: the seed carries the generator from one to the
    // next, so equal clocks still give new outputs.
    std::set<std::array<u8, 8>> outputs;
    for (int step = 0; step < 3; ++step) {
      X917Reference expected = X917ByOpenSsl(key16, seed, c.now, c.type);
      std::array<u8, 8> out{};
      u16 parity = 0, status = 99;
      StatusWord = 33;  // cleared at entry
      ASSERT_EQ(GENKFIPS(key16, seed.data(), &parity, &c.type, out.data(), &status), 0);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out, expected.out) << c.type << " step " << step;
      EXPECT_EQ(seed, expected.seed);
      outputs.insert(out);
    }
    EXPECT_EQ(outputs.size(), 3u);
  }
}

TEST_F(Generators, GenkfipsParityPasswordsAndEqualHalves) {
  FixClock(1234567890);
  const u8 key16[16] = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE,
                        0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};
  const std::array<u8, 8> v0 = {9, 8, 7, 6, 5, 4, 3, 2};
  X917Reference plain = X917ByOpenSsl(key16, v0, fixedNow, 1);

  u16 zero = 0, one = 1, type1 = 1, type2 = 2, type3 = 3, status;
  std::array<u8, 8> seed = v0, out{};
  // Odd parity: bit 0 of each byte set so the byte has an odd number of ones.
  ASSERT_EQ(GENKFIPS(key16, seed.data(), &one, &type1, out.data(), &status), 0);
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(out[n] & 0xFE, plain.out[n] & 0xFE);
    EXPECT_EQ(__builtin_popcount(out[n]) % 2, 1) << n;
  }
  // Two-key EDE with equal halves is single DES.
  seed = v0;
  ASSERT_EQ(GENKFIPS(key16, seed.data(), &zero, &type2, out.data(), &status), 0);
  EXPECT_EQ(out, plain.out);
  EXPECT_EQ(seed, plain.seed);
  // A password: character (byte mod 46) of A-Z a-z 0-9 ( ).
  seed = v0;
  ASSERT_EQ(GENKFIPS(key16, seed.data(), &zero, &type3, out.data(), &status), 0);
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrst";
  for (int n = 0; n < 8; ++n) EXPECT_EQ(out[n], alphabet[plain.out[n] % 46]) << n;
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(GENKFIPS(key16, seed.data(), &zero, &type3, out.data(), &status), 0);
    for (u8 ch : out) EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 't')) << ch;
  }
}

TEST_F(Generators, GenkfipsRefusesWithoutWriting) {
  u8 key[16] = {}, seed[8] = {}, out[8];
  u16 zero = 0, two = 2, four = 4, type1 = 1;
  struct Case {
    const u8* key;
    u8* seed;
    const u16* parity;
    const u16* type;
    u8* out;
    u16 code;
  } cases[] = {
      {nullptr, seed, &zero, &type1, out, 2}, {key, nullptr, &zero, &type1, out, 2},
      {key, seed, nullptr, &type1, out, 7},   {key, seed, &two, &type1, out, 7},
      {key, seed, &zero, nullptr, out, 2},    {key, seed, &zero, &zero, out, 2},
      {key, seed, &zero, &four, out, 2},      {key, seed, &zero, &type1, nullptr, 2},
  };
  for (const Case& c : cases) {
    std::memset(out, 0xA5, sizeof out);
    std::memset(seed, 0x5A, sizeof seed);
    u16 status = 99;
    EXPECT_EQ(GENKFIPS(c.key, c.seed, c.parity, c.type, c.out, &status), c.code);
    EXPECT_EQ(status, c.code);
    EXPECT_EQ(StatusWord, c.code);
    for (u8 b : out) EXPECT_EQ(b, 0xA5);
    for (u8 b : seed) EXPECT_EQ(b, 0x5A);
  }
}

TEST_F(Generators, X917StepInsideAnotherExportKeepsItsAlert) {
  u8 key[8] = {1, 2, 3, 4, 5, 6, 7, 8}, seed[8] = {}, out[8];
  u16 zero = 0, type1 = 1, status = 0;
  StatusWord = 10;
  EXPECT_EQ(X917GenKey(key, seed, &zero, &type1, out, &status), 10);
  EXPECT_EQ(StatusWord, 10);
}

// The descriptor rows of the generator and key-test exports, spelled out from
// the descriptor layout: every key, seed and generated key is secret
// (0x10000000), the seed of the universal generator included.
TEST(GeneratorRows, EveryExportHasItsRow) {
  const u32 secret = 0x10000000, wordIn = 0x8103, wordOut = 0x80008103, flag = 0x8102, key8 = 0x10088101,
            out8 = 0x80088101, sample = 0x09C48101, status = 0x80008102, end = 7;
  struct Row {
    u16 id;
    const char* name;
    std::vector<u32> params;
  } rows[] = {
      {46, "INITRAND", {wordIn | secret, status, end}},
      {39, "GENRAND", {wordOut, status, end}},
      {38, "GENKMM", {out8 | secret, key8, status, end}},
      {37, "GENKFIPS", {key8, out8 | secret, flag, flag, out8 | secret, status, end}},
      {4, "CHKKDEA", {sample, status, end}},
      {47, "ISWEAK", {key8, status, end}},
  };
  for (const Row& r : rows) {
    const FuncDesc* row = FuncDescFind(r.id);
    ASSERT_STREQ(row->name, r.name) << r.id;
    for (size_t i = 0; i < r.params.size(); ++i) EXPECT_EQ(row->params[i], r.params[i]) << r.name << " #" << i + 1;
  }
}

// The wrappers and the key tests run outside the call frame: with tracing at
// level 2 none of them writes a record, with good arguments or bad, while the
// framed GENKMM writes its entry and exit.
TEST_F(Generators, WrappersAndKeyTestsOpenNoTraceFrame) {
  char pattern[] = "/tmp/qelgenXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string log = std::string(pattern) + "/trace.log";
  u32 n = static_cast<u32>(log.size());
  ASSERT_EQ(TRLOG(log.c_str(), &n, nullptr), 0);
  u16 level = 2;
  ASSERT_EQ(TRDEBUG(&level, nullptr), 0);
  u8 key16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, seed8[8] = {}, out8[8], mix[8] = {};
  std::vector<u8> sample(2500, 0);
  u32 seed = 1802, value = 0;
  u16 zero = 0, one = 1, two = 2, status = 0;
  const struct {
    const char* name;
    std::function<u16()> call;
    u16 code;
  } cases[] = {
      {"INITRAND", [&] { return INITRAND(&seed, &status); }, 0},
      {"INITRAND NULL", [&] { return INITRAND(nullptr, &status); }, 2},
      {"GENRAND", [&] { return GENRAND(&value, &status); }, 0},
      {"GENRAND NULL", [&] { return GENRAND(nullptr, &status); }, 2},
      {"GENKFIPS", [&] { return GENKFIPS(key16, seed8, &zero, &one, out8, &status); }, 0},
      {"GENKFIPS parity 2", [&] { return GENKFIPS(key16, seed8, &two, &one, out8, &status); }, 7},
      {"CHKKDEA zeros", [&] { return CHKKDEA(sample.data(), &status); }, 17},
      {"CHKKDEA NULL", [&] { return CHKKDEA(nullptr, &status); }, 2},
      {"ISWEAK", [&] { return ISWEAK(key16, &status); }, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.code) << c.name;
    EXPECT_FALSE(std::filesystem::exists(log)) << c.name;
  }
  EXPECT_EQ(GENKMM(out8, mix, &status), 0);
  EXPECT_TRUE(std::filesystem::exists(log));
  ResetTraceForTests();
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace qel
