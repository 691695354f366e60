// P7ENVLP on real files: a message for two recipients that openssl cms
// opens for each, openssl's enveloped messages opened by dev, the content
// key of a seed, a third certificate, a key of another certificate, key
// files under a key, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "macros/pkcs7_testing.h"
#include "support/alert_codes.h"

namespace qel {
namespace {

// Exercises P7ENVLP with certificates and private keys shared through O(), while each test's own
// files are named through P(). SetUp wraps random-looking bytes with P7DATA and writes a list of
// two recipients; env then enciphers the content once and makes it readable to each certificate on
// the list. Dev opens a message as one user and expects the original bytes back. openssl takes
// part on both sides, opening these envelopes and making others. Load the legacy provider before
// anything that uses the older ciphers, as SetUp does.
class P7Envlp : public P7MacroTest {
 protected:
  void SetUp() override {
    P7MacroTest::SetUp();
    ASSERT_TRUE(LoadLegacyProvider());
    bytes_ = SeededBytes(30000, 38);
    PutBytes(P("in"), bytes_);
    ASSERT_EQ(RunMacro(P7DATA, "env -fin " + P("in") + " -fout " + P("d.p7")), 0);
    // The list uses CRLF line ends and has a blank line between the two names, so tests that pass
    // it also check that the list reader copes with both.
    PutFile(P("two"), O("alice.der") + "\r\n\r\n" + O("bob.der") + "\r\n");
  }
  u16 Run(const std::string& command) { return RunMacro(P7ENVLP, command); }
  // The private key defaults to the user's own. Passing key pairs the certificate with another key
  // file, as the mismatch tests need.
  u16 Dev(const std::string& in, const std::string& user, const std::string& out, const std::string& key = "") {
    return Run("dev -fin " + P(in) + " -fout " + P(out) + " -fcertd " + O(user + ".der") + " -fpri " +
               O(key.empty() ? user + ".pri" : key));
  }
  // The encryptedContent of a message: its last element.
  Bytes EncryptedContent(const std::string& name) {
    const std::vector<ParseLine> lines = Asn1parseLines(P(name));
    // An unparsable message gives an empty result, so two failures would compare equal; callers
    // should check for emptiness first.
    if (lines.empty()) return {};
    return Slice(FileBytes(P(name)), lines.back().offset + lines.back().header, lines.back().length);
  }

  Bytes bytes_;
};

TEST_F(P7Envlp, EachRecipientOpensTheMessageWithOpenssl) {
  // The CBC codes, without code 1's ECB neighbours 0 and 2, which are left to the next test.
  for (const char* sym : {"1", "3", "4", "5", "6"}) {
    SCOPED_TRACE(sym);
    const std::string e = std::string("e") + sym + ".p7";
    // The seed contains a space, so it is quoted to stay a single option value.
    ASSERT_EQ(Run(std::string("env -sym ") + sym + " -seed \"seme segreto\" -fin " + P("d.p7") + " -fout " + P(e) +
                  " -lcertd " + P("two")),
              0);
    for (const char* user : {"alice", "bob"}) {
      SCOPED_TRACE(user);
      const std::string u = user;
      Sh("openssl cms -decrypt -provider legacy -provider default -inform DER -in " + e + " -recip " +
         O(u + ".pem") + " -inkey " + O(u + ".key") + " -out " + u + ".theirs");
      EXPECT_EQ(FileBytes(P(u + ".theirs")), bytes_);
      // The name depends on the user alone, so the file from the previous sym is still there and
      // dev would refuse to replace it.
      std::filesystem::remove(P(u + ".ours"));
      ASSERT_EQ(Dev(e, u, u + ".ours"), 0);
      EXPECT_EQ(FileBytes(P(u + ".ours")), bytes_);
      EXPECT_EQ(Run("chk -fin " + P(e) + " -fcertd " + O(u + ".der")), 0);
    }
    // carol's certificate is sound but not on the list, which is a different outcome from an
    // unreadable certificate.
    EXPECT_EQ(Run("chk -fin " + P(e) + " -fcertd " + O("carol.der")), kAlertNoRecipient);
    EXPECT_EQ(Dev(e, "carol", "carol.out"), kAlertNoRecipient);
    EXPECT_EQ(FileContents(P("carol.out")), "<missing>");
  }
}

// The ECB codes open again by this side only: openssl's envelopes are CBC.
TEST_F(P7Envlp, EveryCodeOpensAgain) {
  for (int sym = 0; sym <= 6; ++sym) {
    SCOPED_TRACE(sym);
    const std::string e = "e" + std::to_string(sym) + ".p7", out = "out" + std::to_string(sym);
    ASSERT_EQ(Run("env -sym " + std::to_string(sym) + " -seed s -fin " + P("d.p7") + " -fout " + P(e) + " -lcertd " +
                  P("two")),
              0);
    // bob is the second name on the list, so his entry must be found after alice's.
    ASSERT_EQ(Dev(e, "bob", out), 0);
    EXPECT_EQ(FileBytes(P(out)), bytes_);
  }
}

TEST_F(P7Envlp, DevOpensOpensslsEnvelopes) {
  for (const char* cipher : {"des3", "des", "rc2-40"}) {
    SCOPED_TRACE(cipher);
    std::string base = cipher;
    std::replace(base.begin(), base.end(), '-', '_');  // a '-' would start an option
    const std::string e = base + ".p7", out = base + ".out";
    // Here openssl picks the content key itself, so dev has to recover it from the recipient entry
    // with alice's private key, with no seed to help.
    Sh(std::string("openssl smime -encrypt -provider legacy -provider default -") + cipher +
       " -binary -outform DER -in in -out " + e + " " + O("alice.pem"));
    ASSERT_EQ(Dev(e, "alice", out), 0);
    EXPECT_EQ(FileBytes(P(out)), bytes_);
  }
}

TEST_F(P7Envlp, TheSameSeedGivesTheSameContentKey) {
  // Ends in "-fout " so that each call adds its own file name; only the seed and that name vary.
  const std::string env = " -sym 3 -fin " + P("d.p7") + " -lcertd " + P("two") + " -fout ";
  ASSERT_EQ(Run("env -seed uno" + env + P("a.p7")), 0);
  ASSERT_EQ(Run("env -seed uno" + env + P("b.p7")), 0);
  ASSERT_EQ(Run("env -seed due" + env + P("c.p7")), 0);
  // Without this, two messages that failed to parse would pass the equality below as two empty
  // strings of bytes.
  EXPECT_FALSE(EncryptedContent("a.p7").empty());
  // Only the encrypted content is compared, which leaves the recipients' entries out of it. Equal
  // ciphertext for equal input means that the seed fixed the key and the IV alike.
  EXPECT_EQ(EncryptedContent("a.p7"), EncryptedContent("b.p7"));
  EXPECT_NE(EncryptedContent("a.p7"), EncryptedContent("c.p7"));
}

TEST_F(P7Envlp, KeysMustBelongToTheCertificate) {
  PutFile(P("one"), O("alice.der"));
  ASSERT_EQ(Run("env -sym 1 -seed s -fin " + P("d.p7") + " -fout " + P("e.p7") + " -lcertd " + P("one")), 0);
  // The certificate does match a recipient, so the alert is about bob's key not belonging to
  // alice's certificate.
  EXPECT_EQ(Dev("e.p7", "alice", "x", "bob.pri"), kAlertRsaKeyMismatch);
  // mallory's certificate names alice's issuer and serial over another key.
  EXPECT_EQ(Dev("e.p7", "mallory", "x", "alice.pri"), kAlertRsaKeyMismatch);
  EXPECT_EQ(FileContents(P("x")), "<missing>");
  // A key file under key1 opens with it only.
  const std::string dev = "dev -fin " + P("e.p7") + " -fout " + P("x") + " -fcertd " + O("alice.der") + " -fpri " +
                          O("alice1.pri");
  // Any alert will do here. The successful run that follows, without -o, also shows that this
  // failure left no x behind.
  EXPECT_NE(Run(dev), 0);
  ASSERT_EQ(Run(dev + " -key1 " + P7MacroObjects::kKey), 0);
  EXPECT_EQ(FileBytes(P("x")), bytes_);
}

TEST_F(P7Envlp, Refusals) {
  PutFile(P("plain"), "not a message");
  PutFile(P("exists"), "old");
  // The first entry is a good certificate and the second a revocation list, so one bad entry is
  // enough to stop env. The space in the file name is deliberate as well: this path is passed
  // through D().
  PutFile(P("bad list"), O("alice.der") + "\n" + O("crl.der") + "\n");
  PutFile(P("empty.der"), "");
  const std::string env = "env -sym 1 -seed s -fout " + P("x");
  const std::string dev = "dev -fout " + P("x") + " -fpri " + O("alice.pri");
  // d.p7 is the wrong type for dev in the cases with alice.der, empty.der and none.der alike, yet
  // the last two report the certificate. Certificate faults therefore come before the check of the
  // message type, and reordering the macro would change these codes.
  struct Case {
    std::string command;
    u16 code;
  } cases[] = {
      {env + " -fin " + P("plain") + " -lcertd " + P("two"), kAlertBadP7},
      {env + " -fin " + P("none") + " -lcertd " + P("two"), kAlertCannotOpenInput},
      {env + " -fin " + P("d.p7") + " -lcertd " + P("none"), kAlertCannotOpenInput},
      {env + " -fin " + P("d.p7") + " -lcertd " + D(P("bad list")), kAlertAsnParse},
      {"env -sym 7 -seed s -fout " + P("x") + " -fin " + P("d.p7") + " -lcertd " + P("two"), kAlertBadValue},
      {"env -sym 1 -seed s -fout " + P("exists") + " -fin " + P("d.p7") + " -lcertd " + P("two"), kAlertOutputExists},
      {dev + " -fin " + P("d.p7") + " -fcertd " + O("alice.der"), kAlertP7Incongruous},
      {dev + " -fin " + P("none") + " -fcertd " + O("alice.der"), kAlertCannotOpenInput},
      {dev + " -fin " + P("d.p7") + " -fcertd " + P("empty.der"), kAlertBadCertificate},
      {dev + " -fin " + P("d.p7") + " -fcertd " + P("none.der"), kAlertCannotOpenCertificate},
      {"chk -fin " + P("d.p7") + " -fcertd " + O("alice.der"), kAlertP7Incongruous},
      {"chk -fin " + P("plain") + " -fcertd " + O("alice.der"), kAlertBadP7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.command), c.code) << c.command;
    EXPECT_EQ(FileContents(P("x")), "<missing>") << c.command;
    EXPECT_EQ(FileContents(P("exists")), "old");
  }
}

}  // namespace
}  // namespace qel
