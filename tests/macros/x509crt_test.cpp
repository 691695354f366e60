// X509CRT: chk on openssl's certificates with the issuer's certificate,
// its public key file or no key.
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

}  // namespace
}  // namespace qel
