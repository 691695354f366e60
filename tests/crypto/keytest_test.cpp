// Key tests: the weak and semi-weak DES keys against OpenSSL's list, and the
// FIPS 140-1 sample tests on random and crafted samples.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "cipher_testing.h"
#include "crypto/random.h"
#include "support/alerts.h"

namespace qel {
namespace {

TEST(IsWeak, Fips74KeysWithAnyParity) {
  for (int row = 0; row < 16; ++row) {
    // OpenSSL's own list agrees that the row is weak.
    DES_cblock block;
    std::memcpy(block, kWeakDesKeys[row], 8);
    ASSERT_TRUE(DES_is_weak_key(&block)) << row;
    const u16 expected = row < 4 ? 18 : 19;
    // As published, with every parity bit flipped, and with parity cleared.
    for (u8 flip : {0x00, 0x01}) {
      for (bool clear : {false, true}) {
        u8 key[8];
        for (int n = 0; n < 8; ++n) key[n] = static_cast<u8>(clear ? kWeakDesKeys[row][n] & 0xFE : kWeakDesKeys[row][n] ^ flip);
        u16 status = 99;
        StatusWord = 41;
        EXPECT_EQ(ISWEAK(key, &status), expected) << row;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(StatusWord, 41);  // left untouched
        EXPECT_EQ(DesWeakKey(key), expected);
      }
    }
    // One key bit away is an ordinary key.
    for (int n = 0; n < 8; ++n) {
      u8 key[8];
      std::memcpy(key, kWeakDesKeys[row], 8);
      key[n] ^= 0x80;
      u16 status = 99;
      EXPECT_EQ(ISWEAK(key, &status), 0) << row << " byte " << n;
      EXPECT_EQ(status, 0);
    }
  }
}

TEST(IsWeak, AgreesWithOpenSslOnRandomKeys) {
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    u8 key[8];
    for (u8& b : key) b = static_cast<u8>(rng() & 0xEE);  // sparse bits: nearer the weak keys
    DES_cblock block;
    std::memcpy(block, key, 8);
    DES_set_odd_parity(&block);
    EXPECT_EQ(ISWEAK(key, nullptr) != 0, DES_is_weak_key(&block) != 0);
  }
  u16 status = 99;
  EXPECT_EQ(ISWEAK(nullptr, &status), 2);
  EXPECT_EQ(status, 2);
}

std::vector<u8> RandomSample(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<u8> sample(2500);
  for (u8& b : sample) b = static_cast<u8>(rng() >> 24);
  return sample;
}

int Bit(const std::vector<u8>& s, int k) { return (s[k / 8] >> (7 - k % 8)) & 1; }
void SetBit(std::vector<u8>& s, int k, int v) {
  u8 mask = static_cast<u8>(0x80 >> (k % 8));
  s[k / 8] = static_cast<u8>(v ? s[k / 8] | mask : s[k / 8] & ~mask);
}

u16 Check(const std::vector<u8>& sample) {
  u16 status = 99;
  StatusWord = 55;
  u16 result = CHKKDEA(sample.data(), &status);
  EXPECT_EQ(status, result);
  EXPECT_EQ(StatusWord, result);
  return result;
}

TEST(Chkkdea, RandomSamplesPass) {
  for (unsigned seed = 1; seed <= 20; ++seed) EXPECT_EQ(Check(RandomSample(seed)), 0) << seed;
}

TEST(Chkkdea, CraftedSamplesFail) {
  struct Case {
    const char* what;
    std::vector<u8> sample;
  };
  std::vector<Case> cases;
  cases.push_back({"all zero bits (monobit)", std::vector<u8>(2500, 0x00)});
  cases.push_back({"all one bits (monobit)", std::vector<u8>(2500, 0xFF)});
  // Half ones, but only the nibbles 0 and F (poker).
  cases.push_back({"nibbles 0 and F", std::vector<u8>(2500, 0x0F)});
  // Random nibbles, one in twenty of them forced to 6: X near 190 (poker, above).
  {
    std::vector<u8> s = RandomSample(4);
    std::mt19937 rng(44);
    for (int forced = 0; forced < 250; ++forced) {
      u8& b = s[rng() % 2500];
      b = rng() & 1 ? static_cast<u8>((b & 0xF0) | 0x06) : static_cast<u8>((b & 0x0F) | 0x60);
    }
    cases.push_back({"nibble 6 too frequent", s});
  }
  // Every nibble value 312 or 313 times in random order: X near 0 (poker,
  // below).
  {
    std::vector<u8> nibbles(5000);
    for (int n = 0; n < 5000; ++n) nibbles[n] = static_cast<u8>(n % 16);
    std::shuffle(nibbles.begin(), nibbles.end(), std::mt19937(45));
    std::vector<u8> s(2500);
    for (int n = 0; n < 2500; ++n) s[n] = static_cast<u8>(nibbles[2 * n] << 4 | nibbles[2 * n + 1]);
    cases.push_back({"nibbles too even", s});
  }
  // A random sample whose runs longer than 4 bits are split by flipping
  // their fifth bit: no run of 5 or more remains (runs).
  {
    std::vector<u8> s = RandomSample(3);
    int runStart = 0;
    for (int k = 1; k < 20000; ++k) {
      if (Bit(s, k) != Bit(s, k - 1)) runStart = k;
      else if (k - runStart == 4) {
        SetBit(s, k, !Bit(s, k));
        runStart = k;
      }
    }
    cases.push_back({"no run longer than 4 (runs)", s});
  }
  for (const Case& c : cases) EXPECT_EQ(Check(c.sample), 17) << c.what;
  u16 status = 99;
  EXPECT_EQ(CHKKDEA(nullptr, &status), 2);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(StatusWord, 2);
}

TEST(Chkkdea, LongRunOfThirtyFourBits) {
  // A passing sample with one run of 33 equal bits still passes; the same
  // run grown to 34 fails, wherever a run of 34 still fits. The run
  // replaces a stretch of the sample and is framed by opposite bits.
  struct Case {
    int start, length, bit;
    u16 expected;
  } cases[] = {
      {1000, 33, 1, 0},  {1000, 34, 1, 17}, {5000, 34, 0, 17},
      {0, 34, 1, 17},    {19966, 34, 0, 17}, {19967, 33, 1, 0},
  };
  for (const Case& c : cases) {
    // Pick a sample for which the surgery leaves the other tests passing:
    // the 33-bit runs must pass.
    std::vector<u8> s = RandomSample(11);
    for (int k = c.start; k < c.start + c.length; ++k) SetBit(s, k, c.bit);
    if (c.start > 0) SetBit(s, c.start - 1, !c.bit);
    if (c.start + c.length < 20000) SetBit(s, c.start + c.length, !c.bit);
    EXPECT_EQ(Check(s), c.expected) << c.start << "+" << c.length;
  }
}

}  // namespace
}  // namespace qel
