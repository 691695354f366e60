// X509CRL: the entry blocks of the listing from a table of field texts,
// written through the file layer and compared byte for byte; gen checked
// by openssl crl; chk on openssl's and Python's lists.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "asn/x509_fields.h"
#include "macros/x509_testing.h"
#include "macros/x509crl.h"
#include "support/alert_codes.h"
#include "support/file_layer.h"

namespace qel {
namespace {

// A field source over a map from full paths to texts; a path mapped to
// "!" fails with alert 6.
u16 MapSource(void* job, const char* path, char* text, u32* length) {
  const auto& fields = *static_cast<const std::map<std::string, std::string>*>(job);
  auto it = fields.find(path);
  if (it == fields.end()) return 0;
  if (it->second == "!") return AlertSet(kAlertBadOutputLength);
  std::memcpy(text, it->second.data(), it->second.size());
  *length = static_cast<u32>(it->second.size());
  return 0;
}

class CrlListing : public X509MacroTest {
 protected:
  // The blocks of the entries, one after the other, into a text file.
  std::string Blocks(const std::map<std::string, std::string>& fields, std::initializer_list<u32> entries,
                     const u8* table = nullptr, u16* result = nullptr) {
    u16 code = 0;
    UfFile* f = UfOpen(P("listing").c_str(), kUfText | kUfWrite, nullptr, &code);
    EXPECT_NE(f, nullptr);
    u16 first = 0;
    for (u32 entry : entries) {
      u16 r = CrlWriteEntryBlock(f, entry, table, MapSource, const_cast<std::map<std::string, std::string>*>(&fields));
      if (!first) first = r;
    }
    EXPECT_EQ(UfClose(f), 0);
    if (result)
      *result = first;
    else
      EXPECT_EQ(first, 0);
    return FileContents(P("listing"));
  }
};

TEST_F(CrlListing, EntryBlocksLineUpTheirFields) {
  const std::map<std::string, std::string> fields = {
      {"revokedCertificates.1.userCertificate", "123"},
      {"revokedCertificates.1.revocationDate", "240229120000Z"},
      {"revokedCertificates.1.crlEntryExtensions.reasonCode", "1"},
      // No serial: the number leads the first line written.
      {"revokedCertificates.2.revocationDate", "20500101000000Z"},
      {"revokedCertificates.2.crlEntryExtensions.certificateIssuer.commonName", "Other CA"},
      {"revokedCertificates.2.crlEntryExtensions.holdInstruction", "1-2-840-10040-2-2"},
      {"revokedCertificates.12345678901.userCertificate", "never asked"},
  };
  const std::string expected =
      "1         : userCertificate                            = 123\n"
      "            revocationDate                             = 240229120000Z\n"
      "            crlEntryExtensions.reasonCode              = 1\n"
      "\n"
      "2         : revocationDate                             = 20500101000000Z\n"
      "            crlEntryExtensions.certificateIssuer.commonName = Other CA\n"
      "            crlEntryExtensions.holdInstruction         = 1-2-840-10040-2-2\n"
      "\n";
  // Entry 3 has no field: no block, no blank line.
  EXPECT_EQ(Blocks(fields, {1, 3, 2}), expected);
}

TEST_F(CrlListing, TableAppliesToFilteredFieldsOnly) {
  u8 table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<u8>(i >= 'a' && i <= 'z' ? i - 32 : i);
  const std::map<std::string, std::string> fields = {
      {"revokedCertificates.7.userCertificate", "0a1b"},
      {"revokedCertificates.7.crlEntryExtensions.certificateIssuer.organizationName", "qel srl"},
      {"revokedCertificates.7.crlEntryExtensions.reasonCode", "keep"},
  };
  EXPECT_EQ(Blocks(fields, {7}, table),
            "7         : userCertificate                            = 0a1b\n"
            "            crlEntryExtensions.certificateIssuer.organizationName = QEL SRL\n"
            "            crlEntryExtensions.reasonCode              = keep\n"
            "\n");
}

TEST_F(CrlListing, LongestTextAndAFailingField) {
  const std::string longest(kFieldTextRoom - 1, 'F');
  std::map<std::string, std::string> fields = {{"revokedCertificates.1.userCertificate", longest}};
  EXPECT_EQ(Blocks(fields, {1}), "1         : " + std::string("userCertificate") + std::string(27, ' ') + " = " + longest +
                                     "\n\n");
  // A field that fails ends the block with its alert; what was written stays.
  fields["revokedCertificates.1.revocationDate"] = "!";
  fields["revokedCertificates.1.crlEntryExtensions.reasonCode"] = "1";
  u16 result = 0;
  EXPECT_EQ(Blocks(fields, {1}, nullptr, &result),
            "1         : " + std::string("userCertificate") + std::string(27, ' ') + " = " + longest + "\n\n");
  EXPECT_EQ(result, kAlertBadOutputLength);
}

// Exactly one of the issuer's certificate and its public key file.
TEST_F(X509ObjectTest, CrlChkWithEachKey) {
  const struct {
    std::string options;
    u16 code;
  } cases[] = {
      {"-fcrl " + O("crl.der") + " -fca " + O("ca.der"), 0},
      {"-fcrl " + O("crl.der") + " -fpub " + O("ca.pub"), 0},
      {"-fcrl " + O("crl-py.der") + " -fca " + O("ca.der"), 0},
      {"-fcrl " + Changed("crl.der", "Qel Root") + " -fca " + O("ca.der"), kAlertHashMismatch},
      {"-fcrl " + O("crl.der") + " -fca " + O("leaf.der"), kAlertHashMismatch},
      {"-fcrl " + O("ca.der") + " -fca " + O("ca.der"), kAlertBadCrl},
      {"-fcrl " + O("crl.der") + " -fca " + O("crl.der"), kAlertBadCertificate},
      {"-fcrl " + O("crl.der"), kAlertMissingOption},
      {"-fcrl " + P("missing") + " -fca " + O("ca.der") + " -fpub " + O("ca.pub"), kAlertBadOption},
      {"-fcrl " + P("missing") + " -fpub " + O("ca.pub"), kAlertCannotOpenInput},
  };
  for (const auto& c : cases) EXPECT_EQ(RunMacro(X509CRL, "chk " + c.options), c.code) << c.options;
}

TEST_F(X509ObjectTest, CrlGenSignsAListOpensslVerifies) {
  MakeRoot();
  const std::string gen = "gen -config " +
                          Config("crl.cfg", "version = 1\nsignedWith = sha1WithRSAEncryption\n"
                                            "issuer.countryName = IT\nissuer.organizationName = Qel\n"
                                            "issuer.commonName = Qel Root\nthisUpdate = 250101000000Z\n"
                                            "nextUpdate = 20450101000000Z\n") +
                          " -fpri " + O("ca.pri");
  ASSERT_EQ(RunMacro(X509CRL, gen + " -crlnum 5 -fcrl " + P("list.der")), 0);
  EXPECT_EQ(Shell("openssl crl -inform DER -in " + Q("list.der") + " -CAfile " + Q("root.pem") + " -noout 2>&1"),
            "verify OK\n");
  const std::string text = Shell("openssl crl -inform DER -in " + Q("list.der") + " -noout -text");
  EXPECT_NE(text.find("X509v3 CRL Number: \n                5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("No Revoked Certificates."), std::string::npos) << text;
  EXPECT_EQ(RunMacro(X509CRL, "chk -fcrl " + P("list.der") + " -fca " + P("root.der")), 0);
  EXPECT_EQ(RunMacro(X509CRL, "chk -fcrl " + P("list.der") + " -fpub " + O("ee.pub")), kAlertHashMismatch);
  // An existing list needs o.
  const std::string before = FileContents(P("list.der"));
  EXPECT_EQ(RunMacro(X509CRL, gen + " -crlnum 6 -fcrl " + P("list.der")), kAlertOutputExists);
  EXPECT_EQ(FileContents(P("list.der")), before);
  ASSERT_EQ(RunMacro(X509CRL, gen + " -crlnum 6 -o -fcrl " + P("list.der")), 0);
  EXPECT_NE(Shell("openssl crl -inform DER -in " + Q("list.der") + " -noout -crlnumber"), "crlNumber=0x05\n");
  EXPECT_EQ(Shell("openssl crl -inform DER -in " + Q("list.der") + " -noout -crlnumber"), "crlNumber=0x06\n");
}

}  // namespace
}  // namespace qel
