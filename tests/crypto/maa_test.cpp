// MAAISO: the annex values of ISO 8731-2 (functions, preludes and MACs of
// messages up to 256 words), the block rule of longer messages however they
// are split, and the argument checks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/maa.h"
#include "qel.h"
#include "support/alerts.h"

namespace qel {
namespace {

using Words = std::vector<u32>;

class Maa : public ::testing::Test {
 protected:
  void SetUp() override { ResetMaaForTests(); }
  void TearDown() override { ResetMaaForTests(); }
};

// One call; returns the MAC (or 0xDEADBEEF when none was written).
u32 Call(const u32* data, u32 len, u32 j, u32 k, u16 init, u16 final, u16* alert = nullptr) {
  u32 mac = 0xDEADBEEFu;
  u16 status = 0xEEEE;
  u16 r = MAAISO(data, &len, &j, &k, &init, &final, &mac, &status);
  EXPECT_EQ(r, status);
  if (alert)
    *alert = r;
  else
    EXPECT_EQ(r, 0);
  return mac;
}

// The message in calls of the given word counts.
u32 Mac(const Words& msg, u32 j, u32 k, const std::vector<size_t>& parts) {
  u32 mac = 0;
  size_t at = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    mac = Call(msg.data() + at, static_cast<u32>(parts[i]), j, k, i == 0, i + 1 == parts.size());
    at += parts[i];
  }
  EXPECT_EQ(at, msg.size());
  return mac;
}
u32 Mac(const Words& msg, u32 j, u32 k) { return Mac(msg, j, k, {msg.size()}); }

// The annex's test message: word i is i * 0x07050301, from i = 0.
Words Multiples(size_t n) {
  Words w(n);
  for (size_t i = 0; i < n; ++i) w[i] = static_cast<u32>(i * 0x07050301u);
  return w;
}

// ---- ISO 8731-2, annex A -----------------------------------------------------------

TEST(MaaFunctions, Multiplications) {
  struct Case {
    u32 (*f)(u32, u32);
    const char* name;
    u32 x, y, want;
  } cases[] = {
      {MaaMul1, "MUL1", 0x0000000F, 0x0000000E, 0x000000D2},  {MaaMul1, "MUL1", 0xFFFFFFF0, 0x0000000E, 0xFFFFFF2D},
      {MaaMul1, "MUL1", 0xFFFFFFF0, 0xFFFFFFF1, 0x000000D2},  {MaaMul2, "MUL2", 0x0000000F, 0x0000000E, 0x000000D2},
      {MaaMul2, "MUL2", 0xFFFFFFF0, 0x0000000E, 0xFFFFFF3A},  {MaaMul2, "MUL2", 0xFFFFFFF0, 0xFFFFFFF1, 0x000000B6},
      {MaaMul2A, "MUL2A", 0x0000000F, 0x0000000E, 0x000000D2}, {MaaMul2A, "MUL2A", 0xFFFFFFF0, 0x0000000E, 0xFFFFFF3A},
      {MaaMul2A, "MUL2A", 0x7FFFFFF0, 0xFFFFFFF1, 0x800000C2}, {MaaMul2A, "MUL2A", 0xFFFFFFF0, 0x7FFFFFF1, 0x000000C4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.f(c.x, c.y), c.want) << std::hex << c.name << "(" << c.x << ", " << c.y << ")";
}

TEST(MaaFunctions, ByteConditioning) {
  struct Case {
    u32 x, y, wantX, wantY;
    u8 pattern;
  } cases[] = {
      {0x00000000, 0x00000000, 0x0103070F, 0x1F3F7FFF, 0xFF},
      {0xFFFF00FF, 0xFFFFFFFF, 0xFEFC07F0, 0xE0C08000, 0xFF},
      {0xAB00FFCD, 0xFFEF0001, 0xAB01FCCD, 0xF2EF3501, 0x6A},
  };
  for (const Case& c : cases) {
    u32 x = c.x, y = c.y;
    EXPECT_EQ(MaaByt(x, y), c.pattern) << std::hex << c.x << " " << c.y;
    EXPECT_EQ(x, c.wantX) << std::hex << c.x;
    EXPECT_EQ(y, c.wantY) << std::hex << c.y;
  }
}

TEST(MaaFunctions, Prelude) {
  struct Case {
    u32 j, k;
    MaaKeyed want;  // x, y, v, w, s, t
  } cases[] = {
      {0x00FF00FF, 0x00000000, {0x4A645A01, 0x50DEC930, 0x5CCA3239, 0xFECCAA6E, 0x51EDE9C7, 0x24B66FB5}},
      {0x55555555, 0x5A35D667, {0x34ACF886, 0x7397C9AE, 0x7201F4DC, 0x2829040B, 0x9E2E7B36, 0x13647149}},
      {0xE6A12F07, 0x9D15C437, {0x21D869BA, 0x7792F9D4, 0xC4EB1AEB, 0xF6A09667, 0x6D67E884, 0xA511987A}},
  };
  for (const Case& c : cases) {
    MaaKeyed m = MaaPrelude(c.j, c.k);
    SCOPED_TRACE(testing::Message() << std::hex << "J=" << c.j << " K=" << c.k);
    EXPECT_EQ(m.x, c.want.x);
    EXPECT_EQ(m.y, c.want.y);
    EXPECT_EQ(m.v, c.want.v);
    EXPECT_EQ(m.w, c.want.w);
    EXPECT_EQ(m.s, c.want.s);
    EXPECT_EQ(m.t, c.want.t);
  }
}

TEST_F(Maa, AnnexMacsInOneCall) {
  struct Case {
    u32 j, k;
    Words msg;
    u32 mac;
  } cases[] = {
      {0x00FF00FF, 0x00000000, {0x55555555, 0xAAAAAAAA}, 0xF14D6E28},
      {0x00FF00FF, 0x00000000, {0xAAAAAAAA, 0x55555555}, 0xA93BD410},
      {0x55555555, 0x5A35D667, {0x00000000, 0xFFFFFFFF}, 0xB99A62DE},
      {0x55555555, 0x5A35D667, {0xFFFFFFFF, 0x00000000}, 0xA018C83B},
      {0x80018001, 0x80018000, Words(20, 0), 0xDB79FBDC},
      {0x80018001, 0x80018000, Multiples(16), 0x8CE37709},
      {0x80018001, 0x80018000, Multiples(256), 0x717153D5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Mac(c.msg, c.j, c.k), c.mac) << std::hex << "J=" << c.j << " K=" << c.k << ", " << std::dec
                                           << c.msg.size() << " words";
}

// ---- Messages in several calls and past one block -------------------------------

TEST_F(Maa, SplitDoesNotChangeTheMac) {
  const u32 j = 0x80018001, k = 0x80018000;
  EXPECT_EQ(Mac(Multiples(256), j, k, {100, 156}), 0x717153D5u);
  EXPECT_EQ(Mac(Multiples(256), j, k, {1, 254, 1}), 0x717153D5u);

  std::mt19937 rng(8731);
  for (size_t n : {257, 511, 512, 513, 1000, 4100}) {
    Words msg(n);
    for (u32& w : msg) w = rng();
    u32 whole = Mac(msg, j, k);
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<size_t> parts;
      for (size_t left = n; left;) {
        size_t take = std::min<size_t>(left, 1 + rng() % 400);
        parts.push_back(take);
        left -= take;
      }
      EXPECT_EQ(Mac(msg, j, k, parts), whole) << n << " words in " << parts.size() << " calls";
    }
    // Cuts on the block boundary itself.
    EXPECT_EQ(Mac(msg, j, k, {256, n - 256}), whole) << n;
  }
}

TEST_F(Maa, LongMessagesChainTheirBlocks) {
  // Past 256 words every block is preceded by one step on Z = X ^ Y (not the
  // standard's segmented mode, whose value for this message is 7783C51D);
  // these values come from an independent model of that rule.
  const u32 j = 0x80018001, k = 0x80018000;
  EXPECT_EQ(Mac(Multiples(4100), j, k), 0x489D9F26u);
}

TEST_F(Maa, InitDiscardsTheMessageInProgress) {
  Words first = Multiples(300), second = {0x55555555, 0xAAAAAAAA};
  Call(first.data(), 300, 1, 2, 1, 0);
  EXPECT_EQ(Mac(second, 0x00FF00FF, 0), 0xF14D6E28u);
}

TEST_F(Maa, CallWithoutFinalWritesNoMac) {
  Words msg = {1, 2, 3};
  EXPECT_EQ(Call(msg.data(), 3, 5, 6, 1, 0), 0xDEADBEEFu);
}

TEST_F(Maa, KeyWordsOfSpecialBytesAreAccepted) {
  // BYT replaces 0x00 and 0xFF bytes of the key; the pattern enters through
  // Q. Keys differing only in such bytes still give different MACs.
  Words msg = Multiples(16);
  u32 a = Mac(msg, 0x00000000, 0xFFFFFFFF), b = Mac(msg, 0xFF000000, 0xFFFFFFFF), c = Mac(msg, 0x00000000, 0x00FFFFFF);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(b, c);
}

// ---- Argument checks --------------------------------------------------------------

TEST_F(Maa, ArgumentChecks) {
  u32 data[4] = {1, 2, 3, 4}, j = 1, k = 2, mac;
  u32 len4 = 4, len0 = 0;
  u16 yes = 1;
  struct Case {
    const char* what;
    const u32* data;
    const u32* len;
    const u32* j;
    const u32* k;
    const u16* init;
    const u16* final;
    u32* mac;
    u16 alert;
  } cases[] = {
      {"data NULL", nullptr, &len4, &j, &k, &yes, &yes, &mac, 2},
      {"len NULL", data, nullptr, &j, &k, &yes, &yes, &mac, 5},
      {"no words, final set", data, &len0, &j, &k, &yes, &yes, &mac, 5},
      {"J NULL", data, &len4, nullptr, &k, &yes, &yes, &mac, 2},
      {"K NULL", data, &len4, &j, nullptr, &yes, &yes, &mac, 2},
      {"init NULL", data, &len4, &j, &k, nullptr, &yes, &mac, 2},
      {"final NULL", data, &len4, &j, &k, &yes, nullptr, &mac, 2},
      {"mac NULL", data, &len4, &j, &k, &yes, &yes, nullptr, 3},
      {"J NULL and mac NULL", data, &len4, nullptr, &k, &yes, &yes, nullptr, 2},
  };
  // A message in progress survives every refused call.
  Words msg = Multiples(256);
  Call(msg.data(), 100, 0x80018001, 0x80018000, 1, 0);
  for (const Case& c : cases) {
    mac = 0xDEADBEEFu;
    u16 status = 0xEEEE;
    EXPECT_EQ(MAAISO(c.data, c.len, c.j, c.k, c.init, c.final, c.mac, &status), c.alert) << c.what;
    EXPECT_EQ(status, c.alert) << c.what;
    EXPECT_EQ(mac, 0xDEADBEEFu) << c.what;
  }
  EXPECT_EQ(Call(msg.data() + 100, 156, 0, 0, 0, 1), 0x717153D5u);
}

}  // namespace
}  // namespace qel
