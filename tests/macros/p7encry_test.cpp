// P7ENCRY on real files: the CBC codes both ways with openssl cms
// -EncryptedData_encrypt and -EncryptedData_decrypt, the ECB codes through
// openssl enc on the encryptedContent that asn1parse locates, the key and
// IV rules, a key that differs in its last bytes, an algorithm the library
// does not know, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "macros/pkcs7_testing.h"
#include "support/alert_codes.h"

namespace qel {
namespace {

// 24 key bytes as the command line gives them ("/hh") and as openssl
// takes them (hexadecimal).
const Bytes kKeyBytes = Hex("0123456789ABCDEFFEDCBA98765432100F1E2D3C4B5A6978");
// Eight octets, one block of DES and of RC2. Only env is given it; dev reads the IV from the
// message.
const Bytes kIvBytes = Hex("A1B2C3D4E5F60718");

// Writes each octet as a slash and its hexadecimal digits, so the octets 01 23 become "/01/23".
// This lets a key hold values that could not be typed as characters.
std::string Escaped(const Bytes& bytes) {
  std::string out;
  for (u8 b : bytes) out += "/" + ToHex({b});
  return out;
}

// The key options of a code and openssl's cipher and key for it.
struct Sym {
  // The value for -sym. It equals the entry's index in kSyms, which the tests that pick kSyms[1],
  // kSyms[3] or kSyms[6] depend on.
  int sym;
  const char* cipher;  // openssl's name
  size_t keyLen;       // octets of the whole key
  // Decides whether Env passes an IV, and which test takes the code: CBC goes through openssl cms,
  // ECB through openssl enc.
  bool cbc;
};
// Keep the entries in order of sym, without gaps, because they are also picked by index.
constexpr Sym kSyms[] = {
    {0, "des-ecb", 8, false},       {1, "des-cbc", 8, true},         {2, "des-ede3", 24, false},
    {3, "des-ede3-cbc", 24, true},  {4, "rc2-40-cbc", 5, true},      {5, "rc2-64-cbc", 8, true},
    {6, "rc2-cbc", 16, true},
};

// Triple DES takes its 24 octets as three options of 8: key1 is octets 0 to 7, key2 is 8 to 15 and
// key3 is 16 to 23. Shorter keys go whole into key1, for example the 5 octets "/01/23/45/67/89"
// for code 4. Passing key2 with those would be refused.
std::string KeyOptions(const Sym& s) {
  if (s.keyLen == 24)
    return " -key1 " + Escaped(Slice(kKeyBytes, 0, 8)) + " -key2 " + Escaped(Slice(kKeyBytes, 8, 8)) + " -key3 " +
           Escaped(Slice(kKeyBytes, 16, 8));
  return " -key1 " + Escaped(Slice(kKeyBytes, 0, s.keyLen));
}
// The same octets as KeyOptions, but in one unsplit string, because openssl takes the three DES
// keys joined.
std::string OpensslKey(const Sym& s) { return ToHex(Slice(kKeyBytes, 0, s.keyLen)); }

class P7Encry : public P7MacroTest {
 protected:
  void SetUp() override {
    P7MacroTest::SetUp();
    // OpenSSL 3 keeps RC2 and single DES in its legacy provider. This call serves the test's own
    // process; the openssl commands load the provider through kLegacy.
    ASSERT_TRUE(LoadLegacyProvider());
    bytes_ = SeededBytes(20000, 37);
    PutBytes(P("in"), bytes_);
    // The input of env in these tests: a data message around bytes_.
    ASSERT_EQ(RunMacro(P7DATA, "env -fin " + P("in") + " -fout " + P("d.p7")), 0);
  }
  u16 Run(const std::string& command) { return RunMacro(P7ENCRY, command); }
  u16 Env(const Sym& s, const std::string& out) {
    // An IV with an ECB code is refused with kAlertBadOption, and a CBC code without one with
    // kAlertMissingOption, so the option has to follow the mode.
    std::string iv = s.cbc ? " -iv " + Escaped(kIvBytes) : "";
    return Run("env -sym " + std::to_string(s.sym) + " -fin " + P("d.p7") + " -fout " + P(out) + KeyOptions(s) + iv);
  }

  Bytes bytes_;
};

constexpr const char* kLegacy = " -provider legacy -provider default";

TEST_F(P7Encry, CbcCodesBothWaysWithOpensslCms) {
  for (const Sym& s : kSyms) {
    if (!s.cbc) continue;
    SCOPED_TRACE(s.cipher);
    const std::string ours = "ours" + std::to_string(s.sym) + ".p7", theirs = "theirs" + std::to_string(s.sym) + ".p7";
    ASSERT_EQ(Env(s, ours), 0);
    EXPECT_EQ(Run("chk -fin " + P(ours)), 0);
    Sh(std::string("openssl cms -EncryptedData_decrypt") + kLegacy + " -inform DER -in " + ours + " -secretkey " +
       OpensslKey(s) + " -out " + ours + ".plain");
    // The deciphered result is the bare content and not d.p7, so env enciphers what is inside the
    // data message and leaves its wrapping out. The dev check below expects the same.
    EXPECT_EQ(FileBytes(P(ours + ".plain")), bytes_);
    ASSERT_EQ(Run("dev -fin " + P(ours) + " -fout " + P(ours + ".dev") + KeyOptions(s)), 0);
    EXPECT_EQ(FileBytes(P(ours + ".dev")), bytes_);

    // The other direction: openssl is given no IV here, so dev can only succeed with the one it
    // finds in the message.
    Sh(std::string("openssl cms -EncryptedData_encrypt") + kLegacy + " -" + s.cipher + " -secretkey " + OpensslKey(s) +
       " -binary -outform DER -in in -out " + theirs);
    EXPECT_EQ(Run("chk -fin " + P(theirs)), 0);
    ASSERT_EQ(Run("dev -fin " + P(theirs) + " -fout " + P(theirs + ".dev") + KeyOptions(s)), 0);
    EXPECT_EQ(FileBytes(P(theirs + ".dev")), bytes_);
  }
}

// openssl cms has no ECB content: the encryptedContent, the last element
// of the message, goes through openssl enc.
TEST_F(P7Encry, EcbCodesDecipherWithOpensslEnc) {
  for (const Sym& s : kSyms) {
    if (s.cbc) continue;
    SCOPED_TRACE(s.cipher);
    const std::string ours = "ours" + std::to_string(s.sym) + ".p7";
    ASSERT_EQ(Env(s, ours), 0);
    const std::vector<ParseLine> lines = Asn1parseLines(P(ours));
    ASSERT_FALSE(lines.empty());
    const ParseLine& last = lines.back();
    // A primitive element holds the ciphertext as one run of octets. A constructed one would have
    // further tags and lengths between its pieces, and the slice below would not be plain
    // ciphertext.
    ASSERT_FALSE(last.constructed);
    // The header (tag and length octets) is skipped: an element at offset 60 with a header of 4
    // has its value from octet 64 on.
    PutBytes(P("cipher"), Slice(FileBytes(P(ours)), last.offset + last.header, last.length));
    // openssl enc removes the block padding itself, so plain can be compared with bytes_ directly.
    Sh(std::string("openssl enc -d") + kLegacy + " -" + s.cipher + " -K " + OpensslKey(s) +
       " -in cipher -out plain");
    EXPECT_EQ(FileBytes(P("plain")), bytes_);
    ASSERT_EQ(Run("dev -fin " + P(ours) + " -fout " + P(ours + ".dev") + KeyOptions(s)), 0);
    EXPECT_EQ(FileBytes(P(ours + ".dev")), bytes_);
  }
}

// The rules hold before fin is looked at: the input here does not exist.
TEST_F(P7Encry, KeyAndIvRules) {
  // A case that breaks an option rule must report that rule. Only the last case has a complete set
  // of options, so only it gets as far as kAlertCannotOpenInput.
  const std::string files = " -fin " + P("none") + " -fout " + P("x");
  struct Case {
    std::string options;
    u16 code;
  } cases[] = {
      {"-sym 0 -key1 k -iv v", kAlertBadOption},
      {"-sym 0 -key1 k -key2 k", kAlertBadOption},
      {"-sym 1 -key1 k", kAlertMissingOption},
      {"-sym 2 -key1 k -key2 k", kAlertMissingOption},
      {"-sym 2 -key1 k -key2 k -key3 k -iv v", kAlertBadOption},
      {"-sym 3 -key1 k -key2 k -key3 k", kAlertMissingOption},
      {"-sym 4 -iv v -key1 k -key3 k", kAlertBadOption},
      {"-sym 7 -iv v -key1 k", kAlertBadValue},
      {"-sym 3 -iv v -key1 k -key2 k -key3 k", kAlertCannotOpenInput},
  };
  for (const Case& c : cases) EXPECT_EQ(Run("env " + c.options + files), c.code) << c.options;
  // dev takes no iv (the IV travels in the message) and wants key1.
  ASSERT_EQ(Env(kSyms[1], "e.p7"), 0);
  // For dev the rules depend on the code stored in the message, so real messages are needed: key2
  // is one key too many for code 1, and for code 3 below two keys are one too few.
  EXPECT_EQ(Run("dev -fin " + P("e.p7") + " -fout " + P("x") + " -key1 k -key2 k"), kAlertBadOption);
  EXPECT_EQ(Run("dev -fin " + P("e.p7") + " -fout " + P("x") + " -iv v -key1 k"), kAlertBadOption);
  EXPECT_NE(Run("dev -fin " + P("e.p7") + " -fout " + P("x")), 0);
  ASSERT_EQ(Env(kSyms[3], "e3.p7"), 0);
  EXPECT_EQ(Run("dev -fin " + P("e3.p7") + " -fout " + P("x") + " -key1 k -key2 k"), kAlertMissingOption);
  EXPECT_EQ(FileContents(P("x")), "<missing>");
}

TEST_F(P7Encry, Rc2KeyOfSixteenBytesCountsWhole) {
  const Sym& rc2 = kSyms[6];
  ASSERT_EQ(Env(rc2, "e.p7"), 0);
  Bytes other = Slice(kKeyBytes, 0, 16);
  // Changes the last of the 16 octets from 0x10 to 0x90. If only the leading octets of the key
  // counted, this key would open the message too.
  other[15] ^= 0x80;
  // A wrong key is noticed only after deciphering, when the last block does not end in valid
  // padding. This has to run before the good dev below, which creates x.
  EXPECT_EQ(Run("dev -fin " + P("e.p7") + " -fout " + P("x") + " -key1 " + Escaped(other)), kAlertBadPadding);
  EXPECT_EQ(FileContents(P("x")), "<missing>");
  ASSERT_EQ(Run("dev -fin " + P("e.p7") + " -fout " + P("x") + KeyOptions(rc2)), 0);
  EXPECT_EQ(FileBytes(P("x")), bytes_);
}

TEST_F(P7Encry, AnAlgorithmTheLibraryDoesNotKnowIsReported) {
  Sh("openssl cms -EncryptedData_encrypt -aes-128-cbc -secretkey " + ToHex(Slice(kKeyBytes, 0, 16)) +
     " -binary -outform DER -in in -out aes.p7");
  // chk needs no key and accepts the structure even though dev cannot decipher this algorithm.
  EXPECT_EQ(Run("chk -fin " + P("aes.p7")), 0);
  // The one-character key is no AES key, yet the code names the cipher and not the key.
  EXPECT_EQ(Run("dev -fin " + P("aes.p7") + " -fout " + P("x") + " -key1 k"), kAlertCipherNotSupported);
  EXPECT_EQ(FileContents(P("x")), "<missing>");
}

TEST_F(P7Encry, Refusals) {
  PutFile(P("plain"), "not a message");
  PutFile(P("exists"), "old");
  // These satisfy the option rules for code 1, so the alerts below come from the files and not
  // from the options.
  const std::string keys = " -sym 1 -iv v -key1 k";
  struct Case {
    std::string command;
    u16 code;
  } cases[] = {
      {"env -fin " + P("plain") + " -fout " + P("x") + keys, kAlertBadP7},
      {"env -fin " + P("d.p7") + " -fout " + P("exists") + keys, kAlertOutputExists},
      {"dev -fin " + P("d.p7") + " -fout " + P("x") + " -key1 k", kAlertP7Incongruous},
      {"dev -fin " + P("plain") + " -fout " + P("x") + " -key1 k", kAlertBadP7},
      {"chk -fin " + P("d.p7"), kAlertP7Incongruous},
      {"chk -fin " + P("none"), kAlertCannotOpenInput},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.command), c.code) << c.command;
    EXPECT_EQ(FileContents(P("x")), "<missing>") << c.command;
    EXPECT_EQ(FileContents(P("exists")), "old");
  }
}

}  // namespace
}  // namespace qel
