// X509CRT: gen of a root and a leaf checked by openssl verify, their
// serial numbers; chk on openssl's certificates with the issuer's
// certificate, its public key file or no key.
#include <gtest/gtest.h>

#include <string>

#include "macros/x509_testing.h"
#include "macros/x509crt.h"
#include "support/alert_codes.h"

namespace qel {
namespace {

// leaf and leaf-v1 were issued by ca; self is self-issued without
// alternative names; sha256 is signed with ca's key over SHA-256.
TEST_F(X509ObjectTest, CrtChkWithEachKey) {
  const struct {
    std::string options;
    u16 code;
  } cases[] = {
      {"-fcert " + O("leaf.der") + " -fca " + O("ca.der"), 0},
      {"-fcert " + O("leaf.der") + " -fpub " + O("ca.pub"), 0},
      {"-fcert " + O("leaf-v1.der") + " -fca " + O("ca.der"), 0},
      {"-fcert " + O("ca.der") + " -fca " + O("ca.der"), 0},
      {"-fcert " + O("self.der"), 0},
      // Without a key only a self-issued certificate is taken.
      {"-fcert " + O("leaf.der"), kAlertAsnParse},
      // The last digit of its notBefore seconds.
      {"-fcert " + Changed("self.der", "\x17\x0D", 13), kAlertHashMismatch},
      {"-fcert " + O("leaf.der") + " -fca " + O("leaf.der"), kAlertHashMismatch},
      {"-fcert " + O("leaf.der") + " -fpub " + O("ee.pub"), kAlertHashMismatch},
      {"-fcert " + O("sha256.der") + " -fca " + O("ca.der"), kAlertAsnParse},
      {"-fcert " + O("req-sha1.der") + " -fca " + O("ca.der"), kAlertAsnParse},
      {"-fcert " + O("leaf.der") + " -fca " + O("req-sha1.der"), kAlertBadCertificate},
      {"-fcert " + P("missing") + " -fca " + O("ca.der") + " -fpub " + O("ca.pub"), kAlertBadOption},
      {"-fcert " + P("missing"), kAlertCannotOpenInput},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMacro(X509CRT, "chk " + c.options), c.code) << c.options;
}

// The root (serial "123") is self-issued; the leaf (serial "X1F") is ee's
// key certified by the root's. openssl verifies both against the root.
TEST_F(X509ObjectTest, CrtGenIssuesARootAndALeaf) {
  MakeRoot();
  ASSERT_EQ(RunMacro(X509REQ, "gen -config " + Config("leafreq.cfg", RequestConfig("Qel Leaf")) + " -fpri " +
                                  O("ee.pri") + " -freq " + P("leaf.req")),
            0);
  const std::string leaf = "gen -config " + Config("leaf.cfg", CertificateConfig("extensions.keyUsage.digitalSignature = 1\n")) +
                           " -freq " + P("leaf.req") + " -fpri " + O("ca.pri");
  ASSERT_EQ(RunMacro(X509CRT, leaf + " -sernum X1F -fcert " + P("leaf.der")), 0);
  Shell("openssl x509 -inform DER -in " + Q("leaf.der") + " -out " + Q("leaf.pem"));
  for (const char* name : {"root.pem", "leaf.pem"})
    EXPECT_EQ(Shell("openssl verify -auth_level 0 -CAfile " + Q("root.pem") + " " + Q(name) + " 2>&1"),
              P(name) + ": OK\n");
  EXPECT_NE(Shell("openssl x509 -in " + Q("root.pem") + " -noout -text").find("Serial Number: 123 (0x7b)\n"),
            std::string::npos);
  EXPECT_NE(Shell("openssl x509 -in " + Q("leaf.pem") + " -noout -text").find("Serial Number: 31 (0x1f)\n"),
            std::string::npos);
  EXPECT_EQ(Shell("openssl x509 -in " + Q("leaf.pem") + " -noout -subject -issuer"),
            "subject=C = IT, O = Qel, CN = Qel Leaf\nissuer=C = IT, O = Qel, CN = Qel Root\n");
  const struct {
    std::string options;
    u16 code;
  } checks[] = {
      {"-fcert " + P("root.der"), 0},
      {"-fcert " + P("leaf.der") + " -fca " + P("root.der"), 0},
      {"-fcert " + P("leaf.der") + " -fpub " + O("ca.pub"), 0},
      {"-fcert " + P("leaf.der"), kAlertAsnParse},
      {"-fcert " + P("root.der") + " -fca " + P("leaf.der"), kAlertHashMismatch},
  };
  for (const auto& c : checks) EXPECT_EQ(RunMacro(X509CRT, "chk " + c.options), c.code) << c.options;

  // Serial numbers GENCRT refuses, an existing output, the key options.
  PutFile(P("old"), "old");
  const struct {
    std::string options;
    u16 code;
  } refused[] = {
      {" -sernum 12a -fcert " + P("out"), 2},
      {" -sernum 2147483648 -fcert " + P("out"), 2},
      {" -sernum X1F -fcert " + P("old"), kAlertOutputExists},
      {" -sernum X1F -key2 a -fcert " + P("out"), kAlertMissingOption},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(RunMacro(X509CRT, leaf + c.options), c.code) << c.options;
    EXPECT_EQ(FileContents(P("out")), "<missing>") << c.options;
  }
  EXPECT_EQ(FileContents(P("old")), "old");
}

// The box around the certificate's dump; DER that is no certificate
// leaves the box and gives 32; what does not parse writes nothing.
TEST_F(X509ObjectTest, CrtDumpInItsBox) {
  const std::string box = "+----------------------------------------------------------------------------+\n";
  const std::string title = box + "+                              X509 certificate                              +\n" + box;
  const std::string closing = "\n" + box + "\n";
  ASSERT_EQ(RunMacro(X509CRT, "dump -fcert " + O("leaf.der") + " -fdump " + P("leaf.txt")), 0);
  const std::string text = FileContents(P("leaf.txt"));
  EXPECT_EQ(text.substr(0, title.size()), title);
  EXPECT_EQ(text.substr(text.size() - closing.size()), closing);
  EXPECT_NE(text.find("Request One"), std::string::npos) << text;
  PutFile(P("junk"), "no DER");
  const struct {
    std::string input;
    u16 code;
  } cases[] = {
      {O("req-sha1.der"), kAlertBadCertificate},
      {P("junk"), kAlertAsnParse},
  };
  for (const auto& c : cases) {
    std::remove(P("out.txt").c_str());
    EXPECT_EQ(RunMacro(X509CRT, "dump -fcert " + c.input + " -fdump " + P("out.txt")), c.code) << c.input;
    const std::string out = FileContents(P("out.txt"));
    if (c.code == kAlertBadCertificate)
      EXPECT_EQ(out, title + "\n" + closing);
    else
      EXPECT_EQ(out, "<missing>");
  }
  PutFile(P("old"), "old");
  EXPECT_EQ(RunMacro(X509CRT, "dump -fcert " + O("leaf.der") + " -fdump " + P("old")), kAlertOutputExists);
  EXPECT_EQ(FileContents(P("old")), "old");
}

// The longest key a key file takes: its request, certificate and list
// are made in full and pass openssl's checks.
TEST_F(X509ObjectTest, SixteenThousandBitKey) {
  PutBytes(P("big.bare"), FileBytes(std::string(QEL_TEST_DATA) + "/asn1/rsa_key16384.der"));
  ASSERT_EQ(RunMacro(X509RSA, "cnv -fpri " + P("big.bare") + " -fcnv " + P("big.pri")), 0);
  MakeRoot(P("big.pri"));
  EXPECT_EQ(Shell("openssl req -inform DER -in " + Q("root.req") + " -noout -verify 2>&1"),
            "Certificate request self-signature verify OK\n");
  EXPECT_EQ(Shell("openssl verify -auth_level 0 -CAfile " + Q("root.pem") + " " + Q("root.pem") + " 2>&1"),
            P("root.pem") + ": OK\n");
  EXPECT_EQ(RunMacro(X509CRT, "chk -fcert " + P("root.der")), 0);
  ASSERT_EQ(RunMacro(X509CRL, "gen -config " +
                                  Config("crl.cfg", "version = 1\nsignedWith = sha1WithRSAEncryption\n"
                                                    "issuer.countryName = IT\nissuer.organizationName = Qel\n"
                                                    "issuer.commonName = Qel Root\nthisUpdate = 250101000000Z\n") +
                                  " -crlnum 9 -fpri " + P("big.pri") + " -fcrl " + P("list.der")),
            0);
  EXPECT_EQ(Shell("openssl crl -inform DER -in " + Q("list.der") + " -CAfile " + Q("root.pem") + " -noout 2>&1"),
            "verify OK\n");
}

}  // namespace
}  // namespace qel
