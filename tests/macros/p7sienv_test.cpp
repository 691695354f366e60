// P7SIENV on real files: openssl's signed messages (with and without
// authenticated attributes) enveloped and opened again after their
// signature is verified, a sender certificate over another key, another
// recipient's key, the certificates carried in clear, the chk table and
// the refusals.
#include <gtest/gtest.h>

#include <string>

#include "macros/pkcs7_testing.h"
#include "support/alert_codes.h"

namespace qel {
namespace {

// Covers P7SIENV, which takes a signed message and envelopes it, so that dev both deciphers the
// content and verifies the sender's signature. SetUp has openssl sign the bytes as alice and then
// envelopes the result for bob and carol as e.p7, which most tests read. Dev builds the opening
// command from a sender certificate, a recipient certificate and a private key, chosen separately
// so that a test can make one of them wrong. Its output is always the file out, without -o, so out
// must be absent before a run that should succeed.
class P7Sienv : public P7MacroTest {
 protected:
  void SetUp() override {
    P7MacroTest::SetUp();
    bytes_ = SeededBytes(25000, 39);
    PutBytes(P("in"), bytes_);
    // alice signs but is not a recipient, so the sender and recipient lookups cannot be mistaken
    // for each other.
    PutFile(P("rcpt"), O("bob.der") + "\n" + O("carol.der") + "\n");
    // With -noattr the signature is made over the content itself, and -nodetach keeps that content
    // inside the message, where env can find it.
    Sh("openssl smime -sign -noattr -nodetach -binary -md sha1 -signer " + O("alice.pem") + " -inkey " +
       O("alice.key") + " -in in -outform DER -out signed.p7");
    ASSERT_EQ(Run("env -sym 3 -seed s -fin " + P("signed.p7") + " -fout " + P("e.p7") + " -lcertd " + P("rcpt")), 0);
  }
  u16 Run(const std::string& command) { return RunMacro(P7SIENV, command); }
  std::string Dev(const std::string& in, const std::string& sender, const std::string& recipient,
                  const std::string& key) {
    return "dev -fin " + P(in) + " -fout " + P("out") + " -fcertm " + O(sender + ".der") + " -fcertd " +
           O(recipient + ".der") + " -fpri " + O(key + ".pri");
  }

  Bytes bytes_;
};

TEST_F(P7Sienv, DevGivesTheSignedContentToEachRecipient) {
  // Without -noattr openssl adds authenticated attributes. The signature then covers those
  // attributes, one of which holds the content's digest, so dev has to verify it by another path
  // than for e.p7.
  Sh("openssl smime -sign -nodetach -binary -md sha1 -signer " + O("alice.pem") + " -inkey " + O("alice.key") +
     " -in in -outform DER -out attrs.p7");
  ASSERT_EQ(Run("env -sym 6 -seed t -fin " + P("attrs.p7") + " -fout " + P("a.p7") + " -lcertd " + P("rcpt")), 0);
  for (const char* message : {"e.p7", "a.p7"}) {
    for (const char* user : {"bob", "carol"}) {
      SCOPED_TRACE(std::string(message) + " " + user);
      // All four rounds write to out, and dev would refuse the file of the round before.
      std::filesystem::remove(P("out"));
      ASSERT_EQ(Run(Dev(message, "alice", user, user)), 0);
      EXPECT_EQ(FileBytes(P("out")), bytes_);
    }
  }
  // openssl reads the structure: a signedAndEnvelopedData for two.
  const std::string print = Sh("openssl pkcs7 -inform DER -in e.p7 -print");
  EXPECT_NE(print.find("pkcs7-signedAndEnvelopedData"), std::string::npos);
  size_t recipients = 0;
  // The ++at moves one character past the start of a match, so that the same one is not found
  // again: with matches at 400 and 900 the searches start at 0, 401 and 901, and the last one ends
  // the loop.
  for (size_t at = 0; (at = print.find("key_enc_algor:", at)) != std::string::npos; ++at) ++recipients;
  EXPECT_EQ(recipients, 2u);
}

TEST_F(P7Sienv, ASignatureOfAnotherKeyOrAnotherRecipientsKeyFails) {
  // mallory's certificate names alice's issuer and serial over another key.
  EXPECT_EQ(Run(Dev("e.p7", "mallory", "bob", "bob")), kAlertHashIncongruous);
  EXPECT_EQ(FileContents(P("out")), "<missing>");
  // bob is a recipient, so his entry is found, but carol's key deciphers it to something without
  // valid padding. P7ENVLP reports such a pair as kAlertRsaKeyMismatch instead.
  EXPECT_EQ(Run(Dev("e.p7", "alice", "bob", "carol")), kAlertBadPadding);
  EXPECT_EQ(FileContents(P("out")), "<missing>");
  // bob can open the message but did not sign it, so naming him as sender fails even with the
  // right key.
  EXPECT_EQ(Run(Dev("e.p7", "bob", "bob", "bob")), kAlertNoSender);
  EXPECT_EQ(Run(Dev("e.p7", "alice", "dave", "dave")), kAlertNoRecipient);
  EXPECT_EQ(FileContents(P("out")), "<missing>");
}

TEST_F(P7Sienv, CarriedCertificatesNeedNoKey) {
  const std::string dev = "dev -fin " + P("e.p7") + " -fout " + P("out");
  // The certificates travel outside the encrypted part, so the message alone is enough. Numbering
  // starts at 1, and alice's is the only one carried: 0 is a bad value and 2 is missing.
  ASSERT_EQ(Run(dev + " -codcrt 1"), 0);
  EXPECT_EQ(FileBytes(P("out")), FileBytes(O("alice.der")));
  struct Case {
    std::string options;
    u16 code;
  } cases[] = {
      {" -codcrt 2", kAlertP7ItemMissing},
      {" -codcrl 1", kAlertP7ItemMissing},
      {" -codcrt 0", kAlertBadValue},
      {" -codcrl 0", kAlertBadValue},
      {" -codcrt 1 -codcrl 1", kAlertBadOption},
      {"", kAlertMissingOption},
      {" -fcertm " + O("alice.der") + " -fcertd " + O("bob.der"), kAlertMissingOption},
  };
  for (const Case& c : cases) {
    // The successful extraction above left out behind, and the check for "<missing>" needs a clean
    // start.
    std::filesystem::remove(P("out"));
    EXPECT_EQ(Run(dev + c.options), c.code) << c.options;
    EXPECT_EQ(FileContents(P("out")), "<missing>") << c.options;
  }
}

TEST_F(P7Sienv, ChkNamesSenderAndRecipient) {
  PutFile(P("empty.der"), "");
  const std::string chk = "chk -fin " + P("e.p7");
  // With no certificate named, chk looks at the structure alone. Where sender and recipient are
  // both wrong, bob and dave, the answer is kAlertNoSender, so the sender is looked up first.
  struct Case {
    std::string options;
    u16 code;
  } cases[] = {
      {"", 0},
      {" -fcertm " + O("alice.der"), 0},
      {" -fcertd " + O("carol.der"), 0},
      {" -fcertm " + O("alice.der") + " -fcertd " + O("bob.der"), 0},
      {" -fcertm " + O("bob.der"), kAlertNoSender},
      {" -fcertd " + O("alice.der"), kAlertNoRecipient},
      {" -fcertm " + O("alice.der") + " -fcertd " + O("dave.der"), kAlertNoRecipient},
      {" -fcertm " + O("bob.der") + " -fcertd " + O("dave.der"), kAlertNoSender},
      {" -fcertd " + P("none.der"), kAlertCannotOpenCertificate},
      {" -fcertd " + P("empty.der"), kAlertBadCertificate},
      {" -fcertm " + P("none.der"), kAlertCannotOpenCertificate},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(chk + c.options), c.code) << c.options;
}

TEST_F(P7Sienv, Refusals) {
  // A valid message without a signature: env must refuse it by type, since it has no signer to
  // carry over.
  ASSERT_EQ(RunMacro(P7DATA, "env -fin " + P("in") + " -fout " + P("d.p7")), 0);
  PutFile(P("plain"), "not a message");
  // Ends in "-fin " so that a case needs to add only its input. The two cases that vary -sym or
  // -lcertd spell out the whole command.
  const std::string env = "env -sym 3 -seed s -fout " + P("x") + " -lcertd " + P("rcpt") + " -fin ";
  struct Case {
    std::string command;
    u16 code;
  } cases[] = {
      {env + P("d.p7"), kAlertP7Incongruous},
      {env + P("plain"), kAlertBadP7},
      {env + P("none"), kAlertCannotOpenInput},
      {"env -sym 8 -seed s -fout " + P("x") + " -lcertd " + P("rcpt") + " -fin " + P("signed.p7"), kAlertBadValue},
      {"env -sym 3 -seed s -fout " + P("x") + " -lcertd " + P("none") + " -fin " + P("signed.p7"),
       kAlertCannotOpenInput},
      {Dev("signed.p7", "alice", "bob", "bob"), kAlertP7Incongruous},
      {"chk -fin " + P("signed.p7"), kAlertP7Incongruous},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.command), c.code) << c.command;
    EXPECT_EQ(FileContents(P("x")), "<missing>") << c.command;
  }
}

}  // namespace
}  // namespace qel
