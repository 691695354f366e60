// X509CRL: the entry blocks of the listing from a table of field texts,
// written through the file layer and compared byte for byte; gen, add and
// del checked by openssl crl; chk on openssl's and Python's lists; the
// option rules of add and del; rewrites that cannot be written; level-2
// traces without private numbers; the listing against golden texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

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
  // Blocks passes the map through the void* job with its const cast away; taking it back as const
  // keeps this source read-only.
  const auto& fields = *static_cast<const std::map<std::string, std::string>*>(job);
  auto it = fields.find(path);
  // An absent field is a success that leaves text and *length untouched, so the caller can tell it
  // from a present one just by the length it set beforehand.
  if (it == fields.end()) return 0;
  if (it->second == "!") return AlertSet(kAlertBadOutputLength);
  // No terminator is copied; the length stored next is what bounds the text.
  std::memcpy(text, it->second.data(), it->second.size());
  *length = static_cast<u32>(it->second.size());
  return 0;
}

// Writes entry blocks through the file layer and hands back the text that reached the file, so
// tests compare the real output rather than a buffer in memory.
class CrlListing : public X509MacroTest {
 protected:
  // The blocks of the entries, one after the other, into a text file.
  std::string Blocks(const std::map<std::string, std::string>& fields, std::initializer_list<u32> entries,
                     const u8* table = nullptr, u16* result = nullptr) {
    u16 code = 0;
    UfFile* f = UfOpen(P("listing").c_str(), kUfText | kUfWrite, nullptr, &code);
    EXPECT_NE(f, nullptr);
    // Keeps the first nonzero result while the later entries are still written, so a failing entry
    // does not hide what follows it.
    u16 first = 0;
    for (u32 entry : entries) {
      // The cast is needed because the source's job is a plain void*; MapSource does not write to
      // the map.
      u16 r = CrlWriteEntryBlock(f, entry, table, MapSource, const_cast<std::map<std::string, std::string>*>(&fields));
      if (!first) first = r;
    }
    // The file must be closed before it is read back, and closing is expected to succeed even when
    // a block ended with an alert.
    EXPECT_EQ(UfClose(f), 0);
    // A caller that passes result judges the alert itself; without it, any alert fails the test
    // here.
    if (result)
      *result = first;
    else
      EXPECT_EQ(first, 0);
    return FileContents(P("listing"));
  }
};

TEST_F(CrlListing, EntryBlocksLineUpTheirFields) {
  // The last key's number, 12345678901, is above the largest u32, 4294967295, so no entry number
  // can reach it and its text must not appear in the output.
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
  // The entry number and colon take 12 columns, and later lines are indented by as many. Names are
  // padded to 42 columns: userCertificate has 15 letters and gets 27 blanks. The
  // certificateIssuer.commonName path has 47 characters, so it is written whole and pushes its
  // equals sign to the right. The field order is the writer's own, since the map sorts
  // crlEntryExtensions before revocationDate and userCertificate.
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
  // Maps a to z onto capitals, for example 97 to 65, and every other byte onto itself.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<u8>(i >= 'a' && i <= 'z' ? i - 32 : i);
  // All three values hold small letters, so a table applied too widely would show as 0A1B or KEEP.
  // The issuer's name is the one value expected to change.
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
  // One byte less than the room, the longest text this test feeds to the writer.
  const std::string longest(kFieldTextRoom - 1, 'F');
  std::map<std::string, std::string> fields = {{"revokedCertificates.1.userCertificate", longest}};
  // The long text is neither cut nor wrapped. The first newline ends its line and the second is
  // the blank line that closes the block.
  EXPECT_EQ(Blocks(fields, {1}), "1         : " + std::string("userCertificate") + std::string(27, ' ') + " = " + longest +
                                     "\n\n");
  // A field that fails ends the block with its alert; what was written stays.
  fields["revokedCertificates.1.revocationDate"] = "!";
  // This field comes after the failing date in the writer's order, so its absence from the output
  // shows that the block stops at the failure instead of skipping over it.
  fields["revokedCertificates.1.crlEntryExtensions.reasonCode"] = "1";
  u16 result = 0;
  // The blank line is written even though the block failed, so the text equals that of the block
  // with the serial alone.
  EXPECT_EQ(Blocks(fields, {1}, nullptr, &result),
            "1         : " + std::string("userCertificate") + std::string(27, ' ') + " = " + longest + "\n\n");
  EXPECT_EQ(result, kAlertBadOutputLength);
}

// Exactly one of the issuer's certificate and its public key file.
TEST_F(X509ObjectTest, CrlChkWithEachKey) {
  // A changed name in the signed part and a certificate with another key both end as a hash
  // mismatch, while an object of the wrong kind gets an alert naming which input was wrong. The
  // two rows with a missing list show the order of checks: giving both keys is refused as a bad
  // option before the list is opened, and with one key the open itself fails.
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
  // Must come first: it makes root.pem and root.der, against which openssl and chk verify the list
  // below.
  MakeRoot();
  // Holds all but the number, the output and the o option, so the runs below differ in nothing
  // else.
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
  // The same list with another public key fails, which shows that the success above depended on
  // the key.
  EXPECT_EQ(RunMacro(X509CRL, "chk -fcrl " + P("list.der") + " -fpub " + O("ee.pub")), kAlertHashMismatch);
  // An existing list needs o.
  const std::string before = FileContents(P("list.der"));
  EXPECT_EQ(RunMacro(X509CRL, gen + " -crlnum 6 -fcrl " + P("list.der")), kAlertOutputExists);
  EXPECT_EQ(FileContents(P("list.der")), before);
  // With o the same path is replaced; the number going from 5 to 6 proves that a new list was
  // written.
  ASSERT_EQ(RunMacro(X509CRL, gen + " -crlnum 6 -o -fcrl " + P("list.der")), 0);
  EXPECT_NE(Shell("openssl crl -inform DER -in " + Q("list.der") + " -noout -crlnumber"), "crlNumber=0x05\n");
  EXPECT_EQ(Shell("openssl crl -inform DER -in " + Q("list.der") + " -noout -crlnumber"), "crlNumber=0x06\n");
}

// A root, two leaves it issued (serials 0x1F and 77) and an empty list of
// the root: root.der/.pem, a.der/.pem, b.der, list.der.
class X509CrlEdit : public X509ObjectTest {
 protected:
  // The base fixture is set up first because the steps below use its files. IssuerKey is called
  // here rather than in a constructor, where a derived class's override would not be reached.
  void SetUp() override {
    X509ObjectTest::SetUp();
    // Starts with a blank so that it can be appended straight to a command. The root is made with
    // the same key, or the list would not verify against it.
    kKey = " -fpri " + IssuerKey();
    MakeRoot(IssuerKey());
    ASSERT_EQ(RunMacro(X509REQ, "gen -config " + Config("leafreq.cfg", RequestConfig("Qel Leaf")) + " -fpri " +
                                    O("ee.pri") + " -freq " + P("leaf.req")),
              0);
    // Both leaves come from one request and one configuration, so they differ by the serial number
    // given on each command.
    const std::string leaf = "gen -config " + Config("leaf.cfg", CertificateConfig("")) + " -freq " + P("leaf.req") +
                             kKey;
    ASSERT_EQ(RunMacro(X509CRT, leaf + " -sernum X1F -fcert " + P("a.der")), 0);
    // 77 is decimal, 4 * 16 + 13, so openssl shows it as 4D; the X of X1F marks hexadecimal, 31 in
    // decimal.
    ASSERT_EQ(RunMacro(X509CRT, leaf + " -sernum 77 -fcert " + P("b.der")), 0);
    Shell("openssl x509 -inform DER -in " + Q("a.der") + " -out " + Q("a.pem"));
    ASSERT_EQ(RunMacro(X509CRL, "gen -config " +
                                    Config("crl.cfg", "version = 1\nsignedWith = sha1WithRSAEncryption\n"
                                                      "issuer.countryName = IT\nissuer.organizationName = Qel\n"
                                                      "issuer.commonName = Qel Root\nthisUpdate = 250101000000Z\n"
                                                      "nextUpdate = 20450101000000Z\n") +
                                    " -crlnum 1" + kKey + " -fcrl " + P("list.der")),
              0);
  }
  // openssl's text of the list after checking its signature with the root.
  std::string ListText() {
    // Checked on each call, so a test that calls this after add or del also proves that the
    // changed list was signed again.
    EXPECT_EQ(Shell("openssl crl -inform DER -in " + Q("list.der") + " -CAfile " + Q("root.pem") + " -noout 2>&1"),
              "verify OK\n");
    EXPECT_EQ(RunMacro(X509CRL, "chk -fcrl " + P("list.der") + " -fca " + P("root.der")), 0);
    return Shell("openssl crl -inform DER -in " + Q("list.der") + " -noout -text");
  }
  // Adds the list's path itself, so commands must not carry fcrl; tests that need another list
  // call RunMacro directly.
  u16 Run(const std::string& command) { return RunMacro(X509CRL, command + " -fcrl " + P("list.der")); }
  // The key file of the root, which signs the list.
  virtual std::string IssuerKey() { return O("ca.pri"); }

  std::string kKey;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(X509CrlEdit, AddAndDeleteEntries) {
  // The two-digit year 24 is read as 2024, a leap year, so 29 February is a valid day.
  ASSERT_EQ(Run("add -fcert " + P("a.der") + " -reason 1 -rdate 240229120000Z" + kKey), 0);
  std::string text = ListText();
  EXPECT_TRUE(Has(text, "Serial Number: 1F\n        Revocation Date: Feb 29 12:00:00 2024 GMT\n")) << text;
  EXPECT_TRUE(Has(text, "X509v3 CRL Reason Code: \n                Key Compromise")) << text;
  Shell("openssl crl -inform DER -in " + Q("list.der") + " -out " + Q("list.pem"));
  // The verification is meant to fail here, so the output is searched for the reason instead of
  // expecting an OK.
  EXPECT_TRUE(Has(RunShell("openssl verify -auth_level 0 -crl_check -CAfile " + Q("root.pem") + " -CRLfile " +
                           Q("list.pem") + " " + Q("a.pem") + " 2>&1")
                      .out,
                  "certificate revoked"));

  // Reason 6 is a certificate hold and needs a hold instruction; the object identifier is written
  // with dashes and openssl names it in its text.
  ASSERT_EQ(Run("add -fcert " + P("b.der") + " -reason 6 -hold \"1-2-840-10040-2-2\"" + kKey), 0);
  text = ListText();
  EXPECT_TRUE(Has(text, "Serial Number: 4D\n")) << text;
  EXPECT_TRUE(Has(text, "Certificate Hold")) << text;
  EXPECT_TRUE(Has(text, "Hold Instruction Call Issuer")) << text;

  // A certificate the list holds is not added again; the file stays.
  const std::string sum = Shell("sha256sum < " + Q("list.der"));
  EXPECT_EQ(Run("add -fcert " + P("a.der") + " -reason 1" + kKey), kAlertAlreadyInCrl);
  EXPECT_EQ(Shell("sha256sum < " + Q("list.der")), sum);

  // Entries count from 1 in the order they were added, so this removes a (1F) and leaves b (4D),
  // which becomes the first.
  ASSERT_EQ(Run("del -seqnum 1" + kKey), 0);
  text = ListText();
  EXPECT_FALSE(Has(text, "Serial Number: 1F")) << text;
  EXPECT_TRUE(Has(text, "Serial Number: 4D")) << text;
  ASSERT_EQ(Run("del -fcert " + P("b.der") + kKey), 0);
  text = ListText();
  EXPECT_TRUE(Has(text, "No Revoked Certificates.")) << text;
  EXPECT_EQ(Run("del -fcert " + P("b.der") + kKey), kAlertNotInCrl);
  // Removing the last entry leaves a signed list without entries, not a deleted file.
  EXPECT_EQ(Listing().count("list.der"), 1u);
}

// The rules of add and del on their options, each leaving the list as it
// was.
TEST_F(X509CrlEdit, OptionRules) {
  // One entry makes seqnum 1 valid and seqnum 2 the first position past the end.
  ASSERT_EQ(Run("add -fcert " + P("a.der") + " -reason 0" + kKey), 0);
  const std::string before = FileContents(P("list.der"));
  const std::set<std::string> names = Listing();
  // Certificate b is not in the list, so a row built on this cannot end with the alert for a
  // duplicate and hide the option rule it tests.
  const std::string add = "add -fcert " + P("b.der") + kKey;
  // Reason 6 requires a hold instruction, and any other reason tried here, or none, forbids it.
  // The refused date has month 13 and day 40. Del wants exactly one of seqnum and fcert, and 0 or
  // -1 counts as an entry not found rather than a bad value.
  const struct {
    std::string command;
    u16 code;
  } cases[] = {
      {add + " -reason 6", kAlertMissingOption},
      {add + " -reason 1 -hold \"1-2-840-10040-2-2\"", kAlertBadOption},
      {add + " -hold \"1-2-840-10040-2-2\"", kAlertBadOption},
      {add + " -reason 9", kAlertBadValue},
      {add + " -reason -1", kAlertBadValue},
      {add + " -reason 6 -hold \"1-2-3\"", kAlertBadValue},
      {add + " -rdate 20241340000000Z", kAlertBadDate},
      {add + " -key1 a -krc5 b", kAlertBadOption},
      {"del" + kKey, kAlertMissingOption},
      {"del -seqnum 1 -fcert " + P("a.der") + kKey, kAlertBadOption},
      {"del -seqnum 2" + kKey, kAlertNotInCrl},
      {"del -seqnum 0" + kKey, kAlertNotInCrl},
      {"del -seqnum -1" + kKey, kAlertNotInCrl},
      {"del -fcert " + P("b.der") + kKey, kAlertNotInCrl},
      {"add -fcert " + P("root.req") + kKey, kAlertBadCertificate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.command), c.code) << c.command;
    // Checked after each row because the rows share one list: a change made by one would alter
    // what the next is tested on.
    EXPECT_EQ(FileContents(P("list.der")), before) << c.command;
  }
  EXPECT_EQ(Listing(), names) << "no temporary left";
}

TEST_F(X509CrlEdit, FailedRewritesKeepTheList) {
  ASSERT_EQ(Run("add -fcert " + P("a.der") + " -reason 1" + kKey), 0);
  // Taken from the list's own size, so it follows the key and names in use; 501 bytes would give
  // 250.
  const rlim_t limit = FileContents(P("list.der")).size() / 2;
  ExpectRewriteFailsCleanly(X509CRL, "add -fcert " + P("b.der") + kKey + " -fcrl " + P("list.der"), "list.der", limit);
  // Entry 1 is still a, because the failed add before it must have left the list alone.
  ExpectRewriteFailsCleanly(X509CRL, "del -seqnum 1" + kKey + " -fcrl " + P("list.der"), "list.der", limit);
  EXPECT_EQ(RunMacro(X509CRL, "chk -fcrl " + P("list.der") + " -fca " + P("root.der")), 0);
}

TEST_F(X509CrlEdit, LevelTwoTraceHoldsNoPrivateNumber) {
  ASSERT_EQ(Run("add -fcert " + P("a.der") + " -reason 1" + kKey + " -log2 " + P("log")), 0);
  ASSERT_EQ(Run("del -seqnum 1" + kKey + " -log2 " + P("logd")), 0);
  AsnTree bare = Parsed(FileBytes(files_.path("ca.bare")));
  ASSERT_TRUE(bare);
  // An RSA private key in this form has nine numbers; the first three are the version, the modulus
  // and the public exponent, so the loop below starts at 3.
  ASSERT_EQ(bare->count, 9u);
  std::vector<std::string> secrets;
  for (u32 i = 3; i < 9; ++i) {  // d, p, q, dP, dQ, qInv
    const AsnNode* x = bare->kids[i];
    // At most the first 24 bytes of each number are searched for, so a trace that shows just its
    // beginning is caught too; the minimum keeps a shorter number within its bounds.
    for (const std::string& s : LogShapes(Bytes(x->val, x->val + std::min<u32>(x->len, 24)))) secrets.push_back(s);
  }
  for (const char* name : {"log", "logd"}) {
    const std::string text = FileContents(P(name));
    // Without this an empty trace would pass the search for secrets. The comparison is made
    // through std::string because comparing the bare pointers would not compare the letters.
    EXPECT_NE(text.find(name == std::string("log") ? "ADDCRL" : "DELCRL"), std::string::npos) << name;
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << name << ": " << secret;
  }
}

// The same files signed with the fixed key of the test data, so that the
// listing is the same in every run.
class X509CrlListingTest : public X509CrlEdit {
 protected:
  // SetUp calls this more than once; the key is converted on the first call and later calls find
  // the file, "<missing>" being what FileContents gives for an absent one.
  std::string IssuerKey() override {
    if (FileContents(P("fixed.pri")) == "<missing>") {
      PutBytes(P("fixed.bare"), FileBytes(std::string(QEL_TEST_DATA) + "/asn1/rsa_key.der"));
      EXPECT_EQ(RunMacro(X509RSA, "cnv -fpri " + P("fixed.bare") + " -fcnv " + P("fixed.pri")), 0);
    }
    return P("fixed.pri");
  }
  std::string Dump(const std::string& options, u16 code = 0) {
    // Dump refuses an existing output, and a leftover from an earlier call could pass for the new
    // text. After a refused dump the result is therefore "<missing>".
    std::remove(P("dump.txt").c_str());
    EXPECT_EQ(Run("dump -fdump " + P("dump.txt") + options), code) << options;
    return FileContents(P("dump.txt"));
  }
  static std::string Golden(const std::string& name) {
    return FileContents(std::string(QEL_TEST_DATA) + "/dumps/" + name);
  }
};

TEST_F(X509CrlListingTest, ListingsAgreeWithTheGoldenTexts) {
  const std::string empty = Dump("");
  EXPECT_EQ(empty, Golden("crl-empty.txt"));
  // No entries: the count 0 and the closing line, whatever is asked for.
  EXPECT_EQ(Dump(" -seqnum 1"), empty);
  ASSERT_EQ(Run("add -fcert " + P("a.der") + " -reason 1 -rdate 240229120000Z" + kKey), 0);
  // Both entries get an explicit date, so their lines do not depend on when the test runs.
  ASSERT_EQ(Run("add -fcert " + P("b.der") + " -reason 6 -hold \"1-2-840-10040-2-2\" -rdate 240301000000Z" + kKey),
            0);
  const std::string all = Dump("");
  EXPECT_EQ(all, Golden("crl-listing.txt"));
  const std::string one = Dump(" -seqnum 2");
  EXPECT_EQ(one, Golden("crl-entry.txt"));
  // Certificate b was added second, so choosing it by certificate must give the same text as
  // seqnum 2.
  EXPECT_EQ(Dump(" -fcert " + P("b.der")), one);
  // seqnum 0, an entry past the last and a certificate the list does not
  // name: the count and no block.
  const std::string count = "entries   : 2\n";
  // Built from the full listing: everything up to and including the count line, then the closing
  // line, found as the last one starting with "+-". The count stays 2 because it tells the size of
  // the list, not the number of blocks shown.
  const std::string none = all.substr(0, all.find(count) + count.size()) + all.substr(all.rfind("\n+-"));
  EXPECT_EQ(Dump(" -seqnum 0"), none);
  EXPECT_EQ(Dump(" -seqnum 3"), none);
  EXPECT_EQ(Dump(" -fcert " + P("root.der")), none);
}

TEST_F(X509CrlListingTest, DumpRefusals) {
  PutFile(P("old"), "old");
  EXPECT_EQ(Run("dump -fdump " + P("old")), kAlertOutputExists);
  EXPECT_EQ(FileContents(P("old")), "old");
  EXPECT_EQ(Dump(" -seqnum 1 -fcert " + P("a.der"), kAlertBadOption), "<missing>");
  // Uses RunMacro because Run would append the fixture's own list. A certificate is valid DER but
  // no list, and unlike the certificate dump, which leaves an empty box for the wrong kind of
  // object, this one must create no file.
  EXPECT_EQ(RunMacro(X509CRL, "dump -fcrl " + P("root.der") + " -fdump " + P("dump.txt")), kAlertBadCrl);
  EXPECT_EQ(FileContents(P("dump.txt")), "<missing>");
}

}  // namespace
}  // namespace qel
