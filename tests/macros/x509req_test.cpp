// X509REQ: the PIN that gen takes from its option; gen checked by openssl
// (the self-signature, the key, the signature with another key, the PIN);
// chk on openssl's requests with each source of the key; a level-2 trace
// of gen without keys, PIN or private numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asn/asn_testing.h"
#include "macros/x509_testing.h"
#include "macros/x509req.h"
#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/macro_frame.h"
#include "support/option_parser.h"

namespace qel {
namespace {

// gen's rows parsed from an option text; the PIN taken with a buffer of
// `room` bytes, as the text of the bytes copied ("<none>" without pin).
std::string Pin(const std::string& options, u32 room) {
  OptRow* rows = OptMerge(CommonOptions, X509ReqCommands[0].rows);
  EXPECT_NE(rows, nullptr);
  EXPECT_EQ(OptParse(options.c_str(), rows, kOptNoRequired, nullptr), 0) << options;
  u8 buffer[kReqPinRoom + 8];
  std::memset(buffer, '#', sizeof buffer);
  u32 length = room;
  const u8* pin = M509ReqPin(rows, buffer, &length);
  std::string got = pin ? std::string(reinterpret_cast<const char*>(pin), length) : "<none>";
  EXPECT_EQ(buffer[room], '#') << "nothing past the room";
  if (!pin) {
    EXPECT_EQ(length, 0u);
  }
  OptFreeValues(rows);
  ObjDelete(rows);
  return got;
}

TEST(X509ReqPin, CutToTheRoom) {
  EXPECT_EQ(Pin("-pin 12345", kReqPinRoom), "12345");
  EXPECT_EQ(Pin("-pin 0123456789ABCDEF", kReqPinRoom), "0123456789ABCDEF");
  EXPECT_EQ(Pin("-pin 0123456789ABCDEFGHIJ", kReqPinRoom), "0123456789ABCDEF");
  EXPECT_EQ(Pin("-pin \"with blank\"", 4), "with");
  EXPECT_EQ(Pin("-freq r.der", kReqPinRoom), "<none>");
  ResetAlertsForTests();
}

// The request's own key, the key of a certificate for it (leaf was issued
// from req-sha1) or of a public key file; another key, another kind of
// object, a changed request, the options that exclude each other.
TEST_F(X509ObjectTest, ReqChkWithEachKey) {
  PutFile(P("empty"), "");
  const struct {
    std::string options;
    u16 code;
  } cases[] = {
      {"-freq " + O("req-sha1.der"), 0},
      {"-freq " + O("req-md5.der"), 0},
      {"-freq " + O("req-sha1.der") + " -fcert " + O("leaf.der"), 0},
      {"-freq " + O("req-sha1.der") + " -fpub " + O("ee.pub"), 0},
      {"-freq " + O("req-md5.der") + " -fpub " + O("key1024.pub"), 0},
      {"-freq " + O("req-sha1.der") + " -fcert " + O("ca.der"), kAlertHashMismatch},
      {"-freq " + O("req-sha1.der") + " -fpub " + O("ca.pub"), kAlertHashMismatch},
      {"-freq " + Changed("req-sha1.der", "Request One"), kAlertHashMismatch},
      {"-freq " + O("leaf.der"), kAlertBadRequest},
      {"-freq " + O("req-sha1.der") + " -fcert " + O("req-md5.der"), kAlertBadCertificate},
      // Refused before any file is read.
      {"-freq " + P("missing") + " -fcert " + O("leaf.der") + " -fpub " + O("ee.pub"), kAlertBadOption},
      {"-freq " + P("empty"), kAlertEmptyFile},
      {"-freq " + P("missing"), kAlertCannotOpenInput},
      {"-freq " + O("req-sha1.der") + " -fpub " + P("missing"), kAlertCannotOpenInput},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMacro(X509REQ, "chk " + c.options), c.code) << c.options;
}

const char kKey[] = "/5A/A5/3C/C3/69/96/F0/0F";

// A request for the signer's own key passes openssl's self-check and holds
// that key; fpub of the same key changes nothing; fpub of another key
// gives a request for that key signed with fpri's, which openssl verifies
// with the signer's public key over the request's TBS part.
TEST_F(X509ObjectTest, ReqGenSignsTheKeyToCertify) {
  const std::string gen = "gen -config " + Config("req.cfg", RequestConfig("Qel Req")) + " -fpri " + O("ee.pri");
  ASSERT_EQ(RunMacro(X509REQ, gen + " -freq " + P("own.der")), 0);
  EXPECT_EQ(Shell("openssl req -inform DER -in " + Q("own.der") + " -noout -verify 2>&1"),
            "Certificate request self-signature verify OK\n");
  const std::string eePub = Shell("openssl rsa -in '" + files_.path("ee.key") + "' -pubout 2>/dev/null");
  PutFile(P("ee-pub.pem"), eePub);
  EXPECT_EQ(Shell("openssl req -inform DER -in " + Q("own.der") + " -noout -pubkey"), eePub);
  EXPECT_EQ(RunMacro(X509REQ, "chk -freq " + P("own.der")), 0);

  ASSERT_EQ(RunMacro(X509REQ, gen + " -fpub " + O("ee.pub") + " -freq " + P("same.der")), 0);
  EXPECT_EQ(FileContents(P("same.der")), FileContents(P("own.der")));

  ASSERT_EQ(RunMacro(X509REQ, gen + " -fpub " + O("key1024.pub") + " -freq " + P("other.der")), 0);
  EXPECT_EQ(Shell("openssl req -inform DER -in " + Q("other.der") + " -noout -pubkey"),
            Shell("openssl rsa -in '" + files_.path("key1024.pem") + "' -pubout 2>/dev/null"));
  AsnTree tree = Parsed(FileBytes(P("other.der")));
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->count, 3u);
  PutBytes(P("tbs"), Encoded(tree->kids[0]));
  const AsnNode* signature = tree->kids[2];
  PutBytes(P("sig"), Bytes(signature->buf, signature->buf + signature->len - 1));  // after the unused-bits octet
  EXPECT_EQ(Shell("openssl dgst -sha1 -verify " + Q("ee-pub.pem") + " -signature " + Q("sig") + " " + Q("tbs")),
            "Verified OK\n");
  EXPECT_EQ(RunMacro(X509REQ, "chk -freq " + P("other.der")), kAlertHashMismatch);
  EXPECT_EQ(RunMacro(X509REQ, "chk -freq " + P("other.der") + " -fpub " + O("ee.pub")), 0);

  // The PIN, cut to 16 characters, is the challengePassword.
  ASSERT_EQ(RunMacro(X509REQ, gen + " -pin 0123456789ABCDEFGHIJ -freq " + P("pin.der")), 0);
  const std::string text = Shell("openssl req -inform DER -in " + Q("pin.der") + " -noout -text");
  EXPECT_NE(text.find("challengePassword        :0123456789ABCDEF\n"), std::string::npos) << text;
  EXPECT_EQ(Shell("openssl req -inform DER -in " + Q("pin.der") + " -noout -verify 2>&1"),
            "Certificate request self-signature verify OK\n");
  // dump writes the request dump.
  ASSERT_EQ(RunMacro(X509REQ, "dump -freq " + P("own.der") + " -fdump " + P("own.txt")), 0);
  const std::string dump = FileContents(P("own.txt"));
  EXPECT_NE(dump.find("X509 request"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Qel Req"), std::string::npos) << dump;
}

// An enciphered signer's file opens with its key only; an existing freq
// needs o; the key options and a bad configuration end the call with
// nothing written.
TEST_F(X509ObjectTest, ReqGenRefusals) {
  ASSERT_EQ(RunMacro(X509RSA, "cnv -fpri " + O("ee.bare") + " -fcnv " + P("des.pri") + " -key1 " + kKey), 0);
  const std::string cfg = Config("req.cfg", RequestConfig("Qel Req"));
  const std::string gen = "gen -config " + cfg + " -fpri " + P("des.pri");
  ASSERT_EQ(RunMacro(X509REQ, gen + " -key1 " + kKey + " -freq " + P("des.der")), 0);
  ASSERT_EQ(RunMacro(X509REQ, "gen -config " + cfg + " -fpri " + O("ee.pri") + " -freq " + P("plain.der")), 0);
  EXPECT_EQ(FileContents(P("des.der")), FileContents(P("plain.der")));
  PutFile(P("bad.cfg"), "version = 0\nnothing = here\n");
  PutFile(P("old"), "old");
  const struct {
    std::string command;
    u16 code;
  } cases[] = {
      {gen + " -freq " + P("out"), kAlertNoPassword},
      {gen + " -key1 " + kKey + " -krc5 " + kKey + " -freq " + P("out"), kAlertBadOption},
      {gen + " -key1 " + kKey + " -freq " + P("old"), kAlertOutputExists},
      {"gen -config " + P("bad.cfg") + " -fpri " + O("ee.pri") + " -freq " + P("out"), kAlertBadConfiguration},
      {"gen -config " + cfg + " -fpri " + O("ee.pri") + " -fpub " + P("missing") + " -freq " + P("out"),
       kAlertCannotOpenInput},
      // A public key file has no private numbers to sign with.
      {"gen -config " + cfg + " -fpri " + O("ee.pub") + " -freq " + P("out"), kAlertBadInput},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunMacro(X509REQ, c.command), c.code) << c.command;
    EXPECT_EQ(FileContents(P("out")), "<missing>") << c.command;
  }
  EXPECT_EQ(FileContents(P("old")), "old");
  EXPECT_EQ(RunMacro(X509REQ, gen + " -key1 " + kKey + " -o -freq " + P("old")), 0);
  EXPECT_EQ(FileContents(P("old")), FileContents(P("plain.der")));
}

TEST_F(X509ObjectTest, ReqGenTraceHoldsNoKeyPinOrPrivateNumber) {
  ASSERT_EQ(RunMacro(X509RSA, "cnv -fpri " + O("ee.bare") + " -fcnv " + P("des.pri") + " -key1 " + kKey), 0);
  const std::string pin = "Pin4Qel7Zx";
  ASSERT_EQ(RunMacro(X509REQ, "gen -config " + Config("req.cfg", RequestConfig("Qel Req")) + " -fpri " +
                                  P("des.pri") + " -key1 " + kKey + " -pin " + pin + " -freq " + P("r.der") +
                                  " -log2 " + P("log")),
            0);
  std::vector<std::string> secrets = {kKey, "/5A/A5", pin, "Pin4Q"};
  for (const Bytes& b : {Hex("5AA53CC36996F00F"), Text(pin)})
    for (const std::string& s : LogShapes(b)) secrets.push_back(s);
  AsnTree bare = Parsed(FileBytes(files_.path("ee.bare")));
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->count, 9u);
  for (u32 i = 3; i < 9; ++i) {  // d, p, q, dP, dQ, qInv
    const AsnNode* x = bare->kids[i];
    for (const std::string& s : LogShapes(Bytes(x->val, x->val + std::min<u32>(x->len, 24)))) secrets.push_back(s);
  }
  const std::string text = FileContents(P("log"));
  EXPECT_NE(text.find("GENREQ"), std::string::npos) << "the exports called are traced";
  for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace qel
