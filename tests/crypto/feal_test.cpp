// FEAL-8: the published vector, the kept schedule in both directions and the
// argument checks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cipher_testing.h"
#include "crypto/feal.h"
#include "qel.h"
#include "support/alerts.h"

namespace qel {
namespace {

// Checks the FEAL export against a published vector, against itself block by block, and against
// bad arguments. The export keeps a key schedule between calls, so the fixture resets it before
// and after each test, and the order of calls inside a test matters: a call with kNew sets the
// schedule that later kKeep calls use. Run passes one message through the export and returns the
// output.
class Feal : public SeededTest<0xFEA1> {
 protected:
  void SetUp() override { ResetFealForTests(); }
  void TearDown() override { ResetFealForTests(); }

  Bytes Run(const Bytes& in, const Bytes& key, u16 mode, u16 newkey = kNew) {
    return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
      return FEAL(i, o, l, &newkey, key.data(), &mode, s);
    });
  }
};

TEST_F(Feal, PublishedVector) {
  int rows = 0;
  // A line holds key, plaintext and ciphertext in hex; both directions are checked, each
  // rebuilding the schedule.
  for (const std::string& line : VectorLines("feal_vectors.txt")) {
    std::istringstream fields(line);
    std::string k, p, c;
    fields >> k >> p >> c;
    EXPECT_EQ(Run(Hex(p), Hex(k), kEnc), Hex(c));
    EXPECT_EQ(Run(Hex(c), Hex(k), kDec), Hex(p));
    ++rows;
  }
  // Without this count, an empty vector file would let the test pass having compared nothing.
  EXPECT_EQ(rows, 1);
}

// Each block is enciphered on its own (ECB), so a message of repeated
// blocks gives repeated blocks, and the published block sits where it is put.
TEST_F(Feal, BlocksAreIndependentAndInPlaceWorks) {
  Bytes key = Hex("0123456789ABCDEF");
  Bytes plain = Random(40);
  // Bytes 16 to 23, the third block, become the published plaintext, so its known ciphertext must
  // appear at the same place.
  std::copy_n(Hex("0000000000000000").begin(), 8, plain.begin() + 16);
  Bytes cipher = Run(plain, key, kEnc);
  EXPECT_EQ(Bytes(cipher.begin() + 16, cipher.begin() + 24), Hex("CEEF2C86F2490752"));
  for (size_t i = 0; i < 40; i += 8)
    EXPECT_EQ(Run(Bytes(plain.begin() + i, plain.begin() + i + 8), key, kEnc),
              Bytes(cipher.begin() + i, cipher.begin() + i + 8));

  Bytes buffer = cipher;
  u32 len = 40;
  // The schedule left by the last enciphering call is reused here to decipher.
  u16 status, newkey = kKeep, mode = kDec;
  EXPECT_EQ(FEAL(buffer.data(), buffer.data(), &len, &newkey, key.data(), &mode, &status), 0);
  EXPECT_EQ(buffer, plain);
}

TEST_F(Feal, OneKeptScheduleServesBothDirections) {
  Bytes key = Random(8), plain = Random(24);
  Bytes cipher = Run(plain, key, kEnc, kNew);
  // The random key would give a different result if it were used, so equality proves the kept
  // schedule was.
  EXPECT_EQ(Run(cipher, Random(8), kDec, kKeep), plain) << "the key argument is ignored with newkey 0";
  Run(plain, key, kDec, kNew);  // keyed by a deciphering call
  EXPECT_EQ(Run(plain, Random(8), kEnc, kKeep), cipher);

  // Never keyed: the all-zero key, and the schedule so made is kept.
  ResetFealForTests();
  Bytes unkeyed = Run(plain, Random(8), kEnc, kKeep);
  EXPECT_EQ(Run(unkeyed, Random(8), kDec, kKeep), plain);
  EXPECT_EQ(unkeyed, Run(plain, Bytes(8, 0), kEnc, kNew));
  ResetFealForTests();
  Bytes zeroBlock(8, 0);
  // Deciphers first on an unkeyed export, then enciphers under an explicit zero key; getting the
  // zero block back shows both used the same schedule.
  EXPECT_EQ(Run(Run(zeroBlock, Random(8), kDec, kKeep), Bytes(8, 0), kEnc, kNew), zeroBlock)
      << "a first call deciphering without a key also uses the all-zero key";
}

TEST_F(Feal, ArgumentChecks) {
  struct Case {
    const char* what;
    int drop;  // which pointer is NULL, or -1
    u32 len;
    u16 mode;
    u16 alert, param;
  };
  // The last row has two faults, a bad length and no key; the expected alert shows that the length
  // is checked first.
  const Case cases[] = {
      {"in", 0, 16, 0, 2, 1},       {"out", 1, 16, 0, 3, 2},        {"len NULL", 2, 16, 0, 5, 3},
      {"len 0", -1, 0, 0, 5, 3},    {"len 4", -1, 4, 0, 5, 3},      {"len 12", -1, 12, 0, 5, 3},
      {"newkey", 3, 16, 0, 2, 4},   {"key", 4, 16, 0, 4, 5},        {"mode NULL", 5, 16, 0, 1, 6},
      {"mode 2", -1, 16, 2, 1, 6},  {"len 4 before key", 4, 4, 0, 5, 3},
  };
  Bytes key = Random(8), plain = Random(16);
  // Leaves the schedule of key in place for the whole loop; nothing below may rekey it.
  Bytes reference = Run(plain, key, kEnc);
  for (const Case& c : cases) {
    Bytes out(16, 0xEE), other(8, 0x99);
    u32 len = c.len;
    // Asks for a new key with different bytes, so a call that rebuilt the schedule before refusing
    // would be noticed.
    u16 newkey = kNew, mode = c.mode, status = 99;
    ResetAlertsForTests();
    u16 got = FEAL(c.drop == 0 ? nullptr : plain.data(), c.drop == 1 ? nullptr : out.data(),
                   c.drop == 2 ? nullptr : &len, c.drop == 3 ? nullptr : &newkey,
                   c.drop == 4 ? nullptr : other.data(), c.drop == 5 ? nullptr : &mode, &status);
    EXPECT_EQ(got, c.alert) << c.what;
    EXPECT_EQ(LastAlertParam, c.param) << c.what;
    EXPECT_EQ(status, c.alert) << c.what;
    EXPECT_EQ(out, Bytes(16, 0xEE)) << c.what;
    // With kKeep the key passed is ignored, so the output equals the reference only while the
    // original schedule survives.
    EXPECT_EQ(Run(plain, other, kEnc, kKeep), reference) << c.what << ": the failing call rebuilt the schedule";
  }
}

}  // namespace
}  // namespace qel
