// Judging key material: the four statistical tests of FIPS 140-1 on a
// 20000-bit sample (CHKKDEA) and the weak and semi-weak DES keys of FIPS 74
// (ISWEAK, and DesWeakKey for the key generator).
//
// A sample is 2500 bytes; bit k is bit 7 - k % 8 of byte k / 8, the most
// significant bit of each byte first.
#include <cstring>

#include "crypto/random.h"
#include "support/alerts.h"

namespace qel {

namespace {

constexpr u32 kSampleBytes = 2500;
constexpr u32 kSampleBits = 8 * kSampleBytes;

// The 16 keys without their parity bits (bit 0 of each byte cleared): the
// four weak keys, then the twelve semi-weak keys in their pairs.
constexpr u8 kWeakKeys[16][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1E, 0x1E, 0x1E, 0x1E, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF0, 0xF0, 0xF0, 0xF0},
    {0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE},
    {0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00},
    {0x1E, 0xE0, 0x1E, 0xE0, 0x0E, 0xF0, 0x0E, 0xF0},
    {0xE0, 0x1E, 0xE0, 0x1E, 0xF0, 0x0E, 0xF0, 0x0E},
    {0x00, 0xE0, 0x00, 0xE0, 0x00, 0xF0, 0x00, 0xF0},
    {0xE0, 0x00, 0xE0, 0x00, 0xF0, 0x00, 0xF0, 0x00},
    {0x1E, 0xFE, 0x1E, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1E, 0xFE, 0x1E, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x00, 0x1E, 0x00, 0x1E, 0x00, 0x0E, 0x00, 0x0E},
    {0x1E, 0x00, 0x1E, 0x00, 0x0E, 0x00, 0x0E, 0x00},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF0, 0xFE, 0xF0, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF0, 0xFE, 0xF0},
};

int SampleBit(const u8* data, u32 k) { return (data[k / 8] >> (7 - k % 8)) & 1; }

// Monobit: the count of one bits strictly between 9654 and 10346.
bool MonobitPasses(const u8* data) {
  u32 ones = 0;
  for (u32 n = 0; n < kSampleBytes; ++n)
    for (u8 b = data[n]; b; b &= static_cast<u8>(b - 1)) ++ones;
  return ones > 9654 && ones < 10346;
}

// Poker: X = 16/5000 * sum f(v)^2 - 5000 over the 5000 nibbles, strictly
// between 1.03 and 57.4.
bool PokerPasses(const u8* data) {
  u32 f[16] = {};
  for (u32 n = 0; n < kSampleBytes; ++n) {
    ++f[data[n] >> 4];
    ++f[data[n] & 15];
  }
  double sum = 0;
  for (u32 v : f) sum += static_cast<double>(v) * v;
  double x = 0.0032 * sum - 5000.0;
  return x > 1.03 && x < 57.4;
}

// Runs and long run: the sample cut into maximal runs of equal bits (the last
// one ends at the sample's end); runs of each bit value counted by length 1
// to 5 and 6 or more must fall in the bounds, and no run may reach 34 bits.
// The long-run verdict is reported apart, as it is the last of the tests.
struct RunsVerdict {
  bool runsPass;
  bool longRunPass;
};

RunsVerdict CheckRuns(const u8* data) {
  struct Bound {
    u32 low, high;
  };
  constexpr Bound kBounds[6] = {{2267, 2733}, {1079, 1421}, {502, 748}, {223, 402}, {90, 223}, {90, 223}};
  u32 counts[2][6] = {};
  u32 longest = 0;
  u32 start = 0;
  while (start < kSampleBits) {
    int bit = SampleBit(data, start);
    u32 end = start + 1;
    while (end < kSampleBits && SampleBit(data, end) == bit) ++end;
    u32 length = end - start;
    if (length > longest) longest = length;
    ++counts[bit][(length > 6 ? 6 : length) - 1];
    start = end;
  }
  RunsVerdict verdict{true, longest < 34};
  for (const auto& perBit : counts)
    for (int n = 0; n < 6; ++n)
      if (perBit[n] < kBounds[n].low || perBit[n] > kBounds[n].high) verdict.runsPass = false;
  return verdict;
}

}  // namespace

u16 DesWeakKey(const u8* key) {
  for (int row = 0; row < 16; ++row) {
    bool same = true;
    for (int n = 0; n < 8 && same; ++n) same = (key[n] & 0xFE) == kWeakKeys[row][n];
    if (same) return row < 4 ? kAlertWeakKey : kAlertSemiWeakKey;
  }
  return 0;
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL CHKKDEA(const u8* data, u16* status) {
  // No trace frame: the verdict itself is the status.
  if (!data) {
    StatusWord = 2;
  } else {
    // Each test clears the status word as it starts and sets 17 when it
    // fails; the first failure ends the run.
    StatusWord = 0;
    if (!MonobitPasses(data)) {
      StatusWord = kAlertWeakGenerator;
    } else {
      StatusWord = 0;
      if (!PokerPasses(data)) {
        StatusWord = kAlertWeakGenerator;
      } else {
        RunsVerdict runs = CheckRuns(data);
        StatusWord = runs.runsPass && runs.longRunPass ? 0 : kAlertWeakGenerator;
      }
    }
  }
  if (status) *status = StatusWord;
  return StatusWord;
}

QEL_API u16 QELCALL ISWEAK(const u8* key, u16* status) {
  // The status word is left alone; the verdict is the return value. A NULL
  // key has no verdict and gets the code of a missing input instead.
  u16 verdict = key ? DesWeakKey(key) : 2;
  if (status) *status = key ? 0 : 2;
  return verdict;
}

}  // extern "C"
