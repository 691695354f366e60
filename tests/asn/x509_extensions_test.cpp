// X.509 extensions: the values built from configuration records (byte
// fixtures, and every one read back by libcrypto), the decoding of parsed
// values with their labels, and the lookups through extensions.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/text.h"
#include "asn/x509_check.h"
#include "asn/x509_extensions.h"
#include "asn/x509_name.h"
#include "x509_peer.h"
#include "x509_testing.h"

namespace qel {
namespace {

using SlotTexts = std::map<u32, std::string>;

// Fills a certificate or list configuration from slot numbers and texts. The record starts zeroed,
// so a slot that is not named stays an empty text, which the builders take as not asked for. Slot
// numbers are not checked against the size of the array.
template <class Record>
Record RecordOf(const SlotTexts& slots) {
  Record record{};
  for (const auto& [slot, text] : slots) std::strncpy(record.slot[slot], text.c_str(), kCfgSlotText);
  return record;
}

// The built list's Extensions by label.
std::map<std::string, AsnNode*> ByLabel(AsnNode* list) {
  // The map points into the list and must not outlive it. Two extensions with the same label would
  // leave one entry, and a null list gives an empty map.
  std::map<std::string, AsnNode*> out;
  for (u32 i = 0; list && i < list->count; ++i) out[list->kids[i]->name] = list->kids[i];
  return out;
}

// The hex is the DER inside the OCTET STRING, without that string's own tag and length. The value
// is the last child whether or not a critical flag stands before it.
std::string ValueHex(const AsnNode* extension) {
  const AsnNode* value = extension->kids[extension->count - 1];
  return ToHex(Bytes(value->val, value->val + value->len));
}

// DER leaves out a flag that has its default FALSE, so a third child is there only when the
// extension is critical.
bool Critical(const AsnNode* extension) { return extension->count == 3; }

// Builds an Extension by hand for the decoder tests: the OID, BOOLEAN TRUE (0101FF) when critical,
// and the value wrapped in an OCTET STRING.
Bytes ExtensionDer(const char* oid, const Bytes& value, bool critical = false) {
  return Tlv(0x30, Cat(Cat(OidDer(oid), critical ? Hex("0101FF") : Bytes{}), Tlv(0x04, value)));
}

class X509ExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(objects_.made()); }
  // Switches off the simulated allocation failure even when a test stops at a failed ASSERT, so
  // that it cannot reach the next test.
  void TearDown() override { AsnFailAllocAfterForTests(-1); }
  X509Objects& objects_ = X509Objects::Get();
};

TEST_F(X509ExtensionsTest, CertificateValueBytes) {
  // One configuration that must give exactly one extension, with its value in hex and its critical
  // flag.
  struct Case {
    const char* what;
    SlotTexts slots;
    const char* extension;
    const char* value;
    bool critical;
  };
  // In 0303078000 the 07 counts unused bits, digitalSignature is 80 in the first octet and
  // decipherOnly 80 in the second. A usage of 2 doubles nonRepudiation's weight of 40 to 80, which
  // reads as digitalSignature. The seven Netscape slots give F7 because bit 08 has no slot, so
  // offset 6 lands on 01. Times are moved to UTC: 12:00 at +0130 becomes 10:30, and 23:00 at -0200
  // on the last day of 2099 becomes 01:00 in 2100.
  const Case cases[] = {
      {"digitalSignature", {{kCrtKeyUsage, "1"}}, "keyUsage", "0303078000", true},
      {"and decipherOnly", {{kCrtKeyUsage, "1"}, {kCrtKeyUsage + 8, "1"}}, "keyUsage", "0303078080", true},
      {"every usage", {{17, "1"}, {18, "1"}, {19, "1"}, {20, "1"}, {21, "1"}, {22, "1"}, {23, "1"}, {24, "1"}},
       "keyUsage", "030307FF00", true},
      // Values other than 0 and 1 spill into the neighbouring bits.
      {"nonRepudiation 2", {{kCrtKeyUsage + 1, "2"}}, "keyUsage", "0303078000", true},
      {"client and objectSigningCA", {{kCrtNsCertType, "1"}, {kCrtNsCertType + 6, "1"}}, "nsCertType", "03020081",
       false},
      {"every Netscape type", {{26, "1"}, {27, "1"}, {28, "1"}, {29, "1"}, {30, "1"}, {31, "1"}, {32, "1"}},
       "nsCertType", "030200F7", false},
      {"a lone poliID", {{kCrtPoliID, "1-3-6-1-4-1-9999-1"}}, "certificatePolicy", "300E300C06082B06010401CE0F013000",
       true},
      {"anyPolicy keeps its 0 arc", {{kCrtPoliID, "2-5-29-32-0"}}, "certificatePolicy", "300A30080604551D20003000",
       true},
      {"pathLenConstraint alone", {{kCrtPathLen, "0"}}, "basicConstraints", "30060101FF020100", true},
      {"isCA 1 and pathLen 3", {{kCrtIsCA, "1"}, {kCrtPathLen, "3"}}, "basicConstraints", "30060101FF020103", true},
      {"isCA yes", {{kCrtIsCA, "yes"}}, "basicConstraints", "30030101FF", true},
      {"isCA 0: an end entity", {{kCrtIsCA, "0"}, {kCrtPathLen, "2"}}, "basicConstraints", "3000", true},
      {"issuerAltName", {{kCrtIssuerAltEmail, "i@x.it"}}, "issuerAltName", "30088106694078" "2E6974", false},
      {"usage period in UTC", {{kCrtPkupNotBefore, "240101120000+0130"}, {kCrtPkupNotAfter, "491231235959Z"}},
       "privateKeyUsagePeriod",
       "3022800F" "32303234303130313130333030305A" "810F" "32303439313233313233353935395A", false},
      {"a period that ends", {{kCrtPkupNotAfter, "20991231230000-0200"}}, "privateKeyUsagePeriod",
       "3011810F" "32313030303130313031303030305A", false},
      {"nsComment", {{kCrtNsStrings + 6, "A comment"}}, "nsComment", "16094120636F6D6D656E74", false},
      {"nsBaseUrl", {{kCrtNsStrings, "http://x"}}, "nsBaseUrl", "1608687474703A2F2F78", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CfgCrtRec cfg = RecordOf<CfgCrtRec>(c.slots);
    AsnNode* built = nullptr;
    // Without a request, a key or an issuer certificate there is nothing to make key identifiers
    // or a subjectAltName from, so only what the configuration asks for can appear.
    ASSERT_TRUE(ExtBuildCrt(&cfg, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, &built));
    AsnTree list(built);
    auto extensions = ByLabel(list.get());
    // The exact count matters as much as the value: a slot must not bring in an extension nobody
    // asked for.
    ASSERT_EQ(extensions.size(), 1u);
    ASSERT_TRUE(extensions.count(c.extension));
    EXPECT_EQ(ValueHex(extensions[c.extension]), c.value);
    EXPECT_EQ(Critical(extensions[c.extension]), c.critical);
  }
  // Nothing asked for: no list. A poliID that is no OID, or a bad period
  // date, fails the whole build.
  const CfgCrtRec empty{};
  // The invalid start pointer shows that the build writes null itself; a caller that frees the
  // result must not be left with an old pointer.
  AsnNode* none = reinterpret_cast<AsnNode*>(1);
  EXPECT_TRUE(ExtBuildCrt(&empty, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, &none));
  EXPECT_EQ(none, nullptr);
  // The last set has a good key usage next to a date without seconds or zone. The whole build must
  // fail, so that no certificate goes out with only some of its extensions.
  for (const SlotTexts& bad : {SlotTexts{{kCrtPoliID, "1-3-x"}}, SlotTexts{{kCrtPoliID, "1-2"}},
                               SlotTexts{{kCrtKeyUsage, "1"}, {kCrtPkupNotBefore, "2401011200"}}}) {
    const CfgCrtRec cfg = RecordOf<CfgCrtRec>(bad);
    AsnNode* built = reinterpret_cast<AsnNode*>(1);
    EXPECT_FALSE(ExtBuildCrt(&cfg, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, &built));
    EXPECT_EQ(built, nullptr);
  }
}

// A configuration that asks for every certificate extension.
SlotTexts EveryExtension() {
  // The doubled comma in the notice numbers is deliberate: the empty item is skipped and libcrypto
  // is expected to read 1, 2, 3.
  SlotTexts slots = {
      {kCrtIssuerAltEmail, "ca@example.com"},
      {kCrtPathLen, "3"},
      {kCrtIsCA, "1"},
      {kCrtPoliID, "1-3-6-1-4-1-9999-1"},
      {kCrtCpsUri, "http://cps.example/cps"},
      {kCrtNoticeOrganization, "Org Name"},
      {kCrtNoticeNumbers, "1, 2,,3"},
      {kCrtExplicitText, "Explicit text"},
      {kCrtPkupNotBefore, "20240101000000Z"},
      {kCrtPkupNotAfter, "301231235959Z"},
  };
  // The even offsets 0, 2, 4, 6 and 8 are set, which are the five usages expected below, from
  // Digital Signature to Decipher Only.
  for (u32 i = 0; i < 9; ++i) slots[kCrtKeyUsage + i] = i % 2 ? "0" : "1";
  // Offsets 1, 2, 4 and 5 are set. The last two skip the bit without a slot and become SSL CA and
  // S/MIME CA, as expected below.
  for (u32 i = 0; i < 7; ++i) slots[kCrtNsCertType + i] = i % 3 ? "1" : "0";
  // The order of the texts is the order of the slots, which runs from nsBaseUrl to nsComment.
  const char* strings[] = {"http://base", "http://revoke", "http://ca-revoke", "http://renew",
                           "http://policy", "server.example", "A comment"};
  for (u32 i = 0; i < 7; ++i) slots[kCrtNsStrings + i] = strings[i];
  return slots;
}

// A second implementation reads the DER, so a mistake shared by this library's encoder and decoder
// would still show.
TEST_F(X509ExtensionsTest, LibcryptoReadsEveryBuiltExtension) {
  AsnTree request = Parsed(objects_.der("req-sha1"));
  AsnTree ca = Parsed(objects_.der("ca"));
  ASSERT_TRUE(ReqCheck(request.get()) && CrtCheck(ca.get()));
  AsnNode* tbs = request->kids[0];
  const CfgCrtRec cfg = RecordOf<CfgCrtRec>(EveryExtension());
  AsnNode* built = nullptr;
  // No key identifier is passed, so the authority key identifier is made from the issuer
  // certificate's names and serial number.
  ASSERT_TRUE(ExtBuildCrt(&cfg, tbs, AsnFind(tbs, "subjectPublicKeyInfo"), nullptr, 0, nullptr, 0, ca.get(), &built));
  AsnTree certificateList(built);
  const CfgCrlRec crlCfg = RecordOf<CfgCrlRec>(
      {{kCrlIssuerAltEmail, "ca@example.com"}, {kCrlNumber, "7"}, {kCrlDeltaIndicator, "6"}});
  const u8 keyId[] = {0x0A, 0x1B, 0x2C};
  // Here the key identifier is given and no certificate, the opposite case to the build above.
  ASSERT_TRUE(CrlExtBuild(&crlCfg, keyId, sizeof keyId, nullptr, &built));
  AsnTree crlList(built);
  AsnTree issuer(NameFromText("C=IT, O=Other, CN=Other CA, EM=x@y"));
  // Reason 6 is certificateHold, the one reason that lets the hold instruction through.
  ASSERT_TRUE(CrlEntryExtBuild(issuer.get(), "ca@other.example", 6, "1-2-840-10040-2-2", &built));
  AsnTree entryList(built);
  // peerName is libcrypto's own name for the extension, which differs in places: cRLNumber is
  // crlNumber there, holdInstruction is holdInstructionCode. The texts are pieces that must occur
  // somewhere in its printed form.
  struct Expect {
    const char* peerName;
    bool critical;
    std::vector<std::string> texts;
  };
  // The e-mail attribute is handled in two ways. The authority key identifier has it as an entry
  // of its own beside the directory name, while certificateIssuer keeps it inside the directory
  // name and adds the given address as a further entry.
  const std::map<std::string, Expect> expected = {
      {"subjectKeyIdentifier", {"subjectKeyIdentifier", false, {}}},
      {"authorityKeyIdentifier",
       {"authorityKeyIdentifier", false,
        {"email:root@example.com", "DirName:/C=IT/ST=Lazio/L=Roma/O=Qel Test/OU=Unit/CN=Qel Root", "serial:"}}},
      {"basicConstraints", {"basicConstraints", true, {"CA:TRUE, pathlen:3"}}},
      {"subjectAltName", {"subjectAltName", false, {"email:req@example.com"}}},
      {"issuerAltName", {"issuerAltName", false, {"email:ca@example.com"}}},
      {"keyUsage",
       {"keyUsage", true, {"Digital Signature, Key Encipherment, Key Agreement, CRL Sign, Decipher Only"}}},
      {"certificatePolicy",
       {"certificatePolicies", true,
        {"Policy: 1.3.6.1.4.1.9999.1", "CPS: http://cps.example/cps", "Organization: Org Name", "Numbers: 1, 2, 3",
         "Explicit Text: Explicit text"}}},
      {"nsCertType", {"nsCertType", false, {"SSL Server, S/MIME, SSL CA, S/MIME CA"}}},
      {"privateKeyUsagePeriod",
       {"privateKeyUsagePeriod", false, {"Not Before: Jan  1 00:00:00 2024 GMT", "Not After: Dec 31 23:59:59 2030 GMT"}}},
      {"nsBaseUrl", {"nsBaseUrl", false, {"http://base"}}},
      {"nsRevocationUrl", {"nsRevocationUrl", false, {"http://revoke"}}},
      {"nsCARevocationUrl", {"nsCaRevocationUrl", false, {"http://ca-revoke"}}},
      {"nsRenewalUrl", {"nsRenewalUrl", false, {"http://renew"}}},
      {"nsPolicyUrl", {"nsCaPolicyUrl", false, {"http://policy"}}},
      {"nsSSLServerName", {"nsSslServerName", false, {"server.example"}}},
      {"nsComment", {"nsComment", false, {"A comment"}}},
      {"cRLNumber", {"crlNumber", false, {"7"}}},
      {"deltaCRLIndicator", {"deltaCRL", true, {"6"}}},
      {"certificateIssuer", {"certificateIssuer", true, {"email:ca@other.example", "DirName:/C=IT/O=Other/CN=Other CA/emailAddress=x@y"}}},
      {"reasonCode", {"CRLReason", false, {"Certificate Hold"}}},
      {"holdInstruction", {"holdInstructionCode", false, {"Hold Instruction Call Issuer"}}},
  };
  u32 seen = 0;
  for (AsnNode* list : {certificateList.get(), crlList.get(), entryList.get()}) {
    ASSERT_TRUE(list);
    for (u32 i = 0; i < list->count; ++i) {
      const std::string label = list->kids[i]->name;
      SCOPED_TRACE(label);
      // An extension with a label not in the table stops the test, so a new one cannot go by
      // unexamined.
      ASSERT_TRUE(expected.count(label));
      const Expect& e = expected.at(label);
      // The list's authority key identifier is its key identifier, below.
      const bool listAki = list == crlList.get() && label == "authorityKeyIdentifier";
      const Bytes der = Encoded(list->kids[i]);
      const PeerExtension peer = PeerDecodeExtension(der);
      EXPECT_TRUE(peer.ok) << ToHex(der);
      EXPECT_EQ(peer.name, e.peerName);
      EXPECT_EQ(peer.critical, e.critical);
      for (const std::string& text : e.texts) {
        if (!listAki) {
          EXPECT_NE(peer.text.find(text), std::string::npos) << peer.text;
        }
      }
      // The loop only meets what was built, so an extension left out would go unnoticed without
      // this count.
      ++seen;
    }
  }
  // The certificate's 16 (its AKI from the CA certificate), the list's
  // four (its AKI of the key identifier) and the entry's three.
  EXPECT_EQ(seen, 16u + 4u + 3u);
  EXPECT_NE(PeerDecodeExtension(Encoded(ByLabel(crlList.get())["authorityKeyIdentifier"])).text.find("0A:1B:2C"),
            std::string::npos);
}

// The expected value is worked out by Python from the raw key bits, apart from this library's own
// SHA-1.
TEST_F(X509ExtensionsTest, SubjectKeyIdentifierIsMethodTwoOfSha1) {
  AsnTree request = Parsed(objects_.der("req-sha1"));
  ASSERT_TRUE(ReqCheck(request.get()));
  const AsnNode* key = AsnFind(request.get(), "subjectPublicKey");
  // The length of a BIT STRING includes the octet that counts unused bits, and the digest must not
  // cover it; hence one octet less, starting from buf.
  PutBytes(objects_.path("key.bits"), Bytes(key->buf, key->buf + key->len - 1));
  const std::string digest =
      RunPython(objects_.path("ski.py"), "import hashlib\nprint(hashlib.sha1(open('" + objects_.path("key.bits") +
                                             "', 'rb').read()).hexdigest().upper())\n");
  // The identifier is the four bits 0100 followed by the last 60 bits of the digest. Hex digits 24
  // and 25 are octet 12, whose low half is kept: AB would become 4B. The 14 digits from 26 on are
  // the other seven octets.
  const u8 d12 = static_cast<u8>(std::stoul(digest.substr(24, 2), nullptr, 16));
  const std::string expected = ToHex({static_cast<u8>(0x40 | (d12 & 0x0F))}) + digest.substr(26, 14);
  AsnTree id(ExtSubjKeyId(request.get()));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->tag, kAsnTagOctetString);
  EXPECT_EQ(ToHex(Bytes(id->val, id->val + id->len)), expected);
  // A subtree without a public key gives null, not an identifier of nothing.
  EXPECT_EQ(ExtSubjKeyId(AsnFind(request.get(), "subject")), nullptr);
}

// The build is repeated with the failure striking one allocation later each time, until it comes
// through untouched. Every allocation in it is thus made to fail once.
TEST_F(X509ExtensionsTest, BuildsLeaveNothingOutUnderMemoryPressure) {
  AsnTree request = Parsed(objects_.der("req-sha1"));
  AsnTree ca = Parsed(objects_.der("ca"));
  ASSERT_TRUE(ReqCheck(request.get()) && CrtCheck(ca.get()));
  AsnNode* tbs = request->kids[0];
  const CfgCrtRec cfg = RecordOf<CfgCrtRec>(EveryExtension());
  AsnNode* built = nullptr;
  ASSERT_TRUE(ExtBuildCrt(&cfg, tbs, AsnFind(tbs, "subjectPublicKeyInfo"), nullptr, 0, nullptr, 0, ca.get(), &built));
  // The undisturbed result is the reference. A build that swallowed a failed allocation and
  // reported success would encode differently.
  const Bytes whole = Encoded(built);
  AsnFree(built);
  u32 failures = 0;
  for (long n = 0;; ++n) {
    AsnFailAllocAfterForTests(n);
    built = reinterpret_cast<AsnNode*>(1);
    const bool ok = ExtBuildCrt(&cfg, tbs, AsnFind(tbs, "subjectPublicKeyInfo"), nullptr, 0, nullptr, 0, ca.get(), &built);
    // The failure is switched off before anything else runs, so that encoding and comparing the
    // result are not hit by it.
    AsnFailAllocAfterForTests(-1);
    if (ok) {
      EXPECT_EQ(Encoded(built), whole) << n;
      AsnFree(built);
      break;
    }
    // A failed build must hand back null and not the extensions finished so far.
    EXPECT_EQ(built, nullptr);
    ++failures;
  }
  // A lower bound on the rounds shows that the failures really reached the build; with no effect
  // the loop would end at once and prove nothing.
  EXPECT_GT(failures, 50u);
}

// Reason 0 adds no reasonCode, so it cannot be written out explicitly. An instruction is used only
// with reason 6: with 5 it is ignored, and with 6 a text that is no OID fails the build.
TEST_F(X509ExtensionsTest, EntryExtensions) {
  AsnTree issuer(NameFromText("C=IT, CN=Other, EM=x@y"));
  struct Case {
    const char* what;
    const AsnNode* name;
    const char* email;
    u32 reason;
    const char* hold;
    bool built;
    const char* labels;
  };
  const Case cases[] = {
      {"nothing", nullptr, nullptr, 0, nullptr, true, ""},
      {"reason only", nullptr, nullptr, 1, nullptr, true, "reasonCode "},
      {"hold without instruction", nullptr, nullptr, 6, nullptr, true, "reasonCode "},
      {"hold", nullptr, nullptr, 6, "1-2-840-10040-2-3", true, "reasonCode holdInstruction "},
      {"instruction without hold", nullptr, nullptr, 5, "1-2-840-10040-2-3", true, "reasonCode "},
      {"bad instruction", nullptr, nullptr, 6, "hold", false, ""},
      {"issuer e-mail", nullptr, "a@b", 0, nullptr, true, "certificateIssuer "},
      {"issuer name", issuer.get(), nullptr, 0, nullptr, true, "certificateIssuer "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsnNode* built = reinterpret_cast<AsnNode*>(1);
    ASSERT_EQ(CrlEntryExtBuild(c.name, c.email, c.reason, c.hold, &built), c.built);
    AsnTree list(built);
    std::string labels;
    // A null list is the right result when nothing was asked for, and it gives an empty text here.
    for (u32 i = 0; list && i < list->count; ++i) labels += std::string(list->kids[i]->name) + " ";
    EXPECT_EQ(labels, c.labels);
  }
  // The reason is an ENUMERATED; the name a directoryName [4] EXPLICIT,
  // the whole Name, its e-mail attribute too.
  AsnNode* built = nullptr;
  ASSERT_TRUE(CrlEntryExtBuild(nullptr, nullptr, 4, nullptr, &built));
  EXPECT_EQ(ValueHex(built->kids[0]), "0A0104");
  AsnFree(built);
  AsnTree emailOnly(NameFromText("EM=x@y"));
  ASSERT_TRUE(CrlEntryExtBuild(emailOnly.get(), nullptr, 0, nullptr, &built));
  // From the outside in: 30 is the list of names, A4 the directoryName, the next 30 the Name
  // itself, then one SET with one attribute. The tag A4 is added around the Name's own 30 and does
  // not replace it.
  EXPECT_EQ(ValueHex(built->kids[0]), "3018A41630143112301006092A864886F70D0109011303784079");
  AsnFree(built);
}

// The decoded values of openssl's extensions, with their labels.
TEST_F(X509ExtensionsTest, DecodesOpensslExtensions) {
  // One extension of an object made outside this library. The labels are those found in the
  // decoded value, in order, and an empty text means a value without labelled parts, such as a bit
  // string or a plain text.
  struct Case {
    const char* object;
    const char* list;  // the field holding the Extensions
    const char* extension;
    i32 row;
    u32 critical;
    const char* labels;
  };
  // The two authority key identifiers differ on purpose: the leaf's has a keyIdentifier and the
  // root's starts with the issuer. The leaf's basicConstraints gives no labels, because an end
  // entity may leave the sequence empty.
  const Case cases[] = {
      {"ca", "extensions", "basicConstraints", kOidBasicConstraints, 1, "isCA pathLenConstraint "},
      {"ca", "extensions", "keyUsage", kOidKeyUsage, 1, ""},
      {"ca", "extensions", "subjectAltName", kOidSubjectAltName, 0, "emailAddress "},
      {"ca", "extensions", "nsCertType", kOidNsCertType, 0, ""},
      {"ca", "extensions", "nsComment", kOidNsComment, 0, ""},
      {"ca", "extensions", "certificatePolicy", kOidCertificatePolicy, 0,
       "poliID cPSuri organization noticeNumbers explicitText "},
      {"ca", "extensions", "authorityKeyIdentifier", kOidAuthorityKeyIdentifier, 0,
       "authorityCertIssuer directoryName countryName stateOrProvinceName localityName organizationName "
       "organizationalUnitName commonName emailAddress authorityCertSerialNumber "},
      {"ca", "extensions", "subjectKeyIdentifier", kOidSubjectKeyIdentifier, 0, ""},
      {"leaf", "extensions", "authorityKeyIdentifier", kOidAuthorityKeyIdentifier, 0,
       "keyIdentifier authorityCertIssuer directoryName countryName stateOrProvinceName localityName "
       "organizationName organizationalUnitName commonName emailAddress authorityCertSerialNumber "},
      {"leaf", "extensions", "basicConstraints", kOidBasicConstraints, 0, ""},
      {"leaf", "extensions", "issuerAltName", kOidIssuerAltName, 0, "emailAddress "},
      {"san", "extensions", "subjectAltName", kOidSubjectAltName, 0, "emailAddress "},
      {"crl", "crlExtensions", "cRLNumber", kOidCRLNumber, 0, ""},
      {"crl", "crlEntryExtensions", "reasonCode", kOidReasonCode, 0, ""},
      {"crl", "crlEntryExtensions", "holdInstruction", kOidHoldInstruction, 0, ""},
      {"crl-py", "crlEntryExtensions", "certificateIssuer", kOidCertificateIssuer, 1,
       "directoryName countryName organizationName commonName emailAddress "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + " " + c.extension);
    AsnTree tree = Parsed(objects_.der(c.object));
    // The rows mix certificates and lists, so either check may accept the object.
    ASSERT_TRUE(CrtCheck(tree.get()) || CrlCheck(tree.get()));
    AsnNode* extension = AsnFind(AsnFind(tree.get(), c.list), c.extension);
    ASSERT_TRUE(extension);
    // The encoding is taken before decoding, because a decoder that labelled or replaced nodes in
    // place could damage a tree that is still in use.
    const Bytes before = Encoded(tree.get());
    // The start value is -2 because -1 is a real answer: it stands for something that is no
    // extension.
    i32 row = -2;
    u32 critical = 7;
    AsnTree value(ExtParseValue(extension, &row, &critical));
    ASSERT_TRUE(value);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(critical, c.critical);
    EXPECT_EQ(Labels(value.get()), c.labels);
    // The parsed object is not touched.
    EXPECT_EQ(Encoded(tree.get()), before);
  }
  // The reason is a number, the serial an INTEGER.
  AsnTree crl = Parsed(objects_.der("crl"));
  ASSERT_TRUE(CrlCheck(crl.get()));
  AsnTree reason(ExtParseValue(AsnFind(AsnFind(crl.get(), "crlEntryExtensions"), "reasonCode"), nullptr, nullptr));
  ASSERT_TRUE(reason);
  // Revocation reasons are ENUMERATED in DER, but the decoded node carries the INTEGER tag, so
  // later code has one kind of number to handle.
  EXPECT_EQ(reason->tag, kAsnTagInteger);
  EXPECT_EQ(reason->value, 6);  // certificateHold
  AsnTree leaf = Parsed(objects_.der("leaf"));
  ASSERT_TRUE(CrtCheck(leaf.get()));
  AsnTree aki(ExtParseValue(AsnFind(leaf.get(), "authorityKeyIdentifier"), nullptr, nullptr));
  ASSERT_TRUE(aki);
  EXPECT_EQ(AsnFind(aki.get(), "authorityCertSerialNumber")->tag, kAsnTagInteger);
  EXPECT_EQ(AsnFind(aki.get(), "keyIdentifier")->tag, kAsnTagOctetString);
}

TEST_F(X509ExtensionsTest, DecodedValueShapes) {
  const Bytes name = NameDer({{{kCN, 0x13, "Dir"}}});
  // Drops the tag and the one length octet of the Name, leaving its RDNs. This works only while
  // the name is shorter than 128 octets, since a longer one has more length octets.
  const Bytes rdns(name.begin() + 2, name.end());
  // decodes tells whether a value comes back at all; labels are compared only when it does.
  struct Case {
    const char* what;
    Bytes extension;
    bool decodes;
    const char* labels;
  };
  // The decoder is strict about structure and lenient about content. A path length without cA or a
  // third member is refused, but a period that is no time comes back unlabelled. The explicit
  // directoryName keeps the Name's own 30 inside A4, the implicit one puts A4 in its place, and
  // both decode alike. An OID outside the table still gives its plain value, while 3005 promises
  // five octets that never come and gives null.
  const Case cases[] = {
      {"basicConstraints without cA", ExtensionDer("2.5.29.19", Hex("3003020103")), false, ""},
      {"empty basicConstraints", ExtensionDer("2.5.29.19", Hex("3000")), true, ""},
      {"basicConstraints of three", ExtensionDer("2.5.29.19", Hex("30090101FF0201030201")), false, ""},
      {"usage period", ExtensionDer("2.5.29.16", Cat(Tlv(0x30, Cat(Tlv(0x80, Text("20240101000000Z")), Tlv(0x81, Text("491231235959Z")))), {})),
       true, "notBefore notAfter "},
      {"usage period [2]", ExtensionDer("2.5.29.16", Tlv(0x30, Tlv(0x82, Text("20240101000000Z")))), false, ""},
      {"usage period not a time", ExtensionDer("2.5.29.16", Tlv(0x30, Tlv(0x80, Text("soon")))), true, ""},
      {"directoryName explicit", ExtensionDer("2.5.29.17", Tlv(0x30, Tlv(0xA4, name))), true, "directoryName commonName "},
      {"directoryName implicit", ExtensionDer("2.5.29.17", Tlv(0x30, Tlv(0xA4, rdns))), true, "directoryName commonName "},
      // An alternative name is returned whatever its entries.
      {"bad directoryName", ExtensionDer("2.5.29.17", Tlv(0x30, Cat(Tlv(0x81, Text("a@b")), Tlv(0xA4, Tlv(0x02, {1}))))),
       true, "emailAddress "},
      {"AKI with a bad issuer", ExtensionDer("2.5.29.35", Tlv(0x30, Tlv(0xA1, Tlv(0xA4, Tlv(0x02, {1}))))), false, ""},
      {"AKI with [3]", ExtensionDer("2.5.29.35", Tlv(0x30, Tlv(0x83, {1}))), false, ""},
      {"keyUsage not bits", ExtensionDer("2.5.29.15", Tlv(0x04, {1})), false, ""},
      {"nsComment not IA5", ExtensionDer("2.16.840.1.113730.1.13", Tlv(0x0C, Text("x"))), false, ""},
      {"key identifier not octets", ExtensionDer("2.5.29.14", Tlv(0x16, Text("x"))), false, ""},
      {"policy of UTF8 text", ExtensionDer("2.5.29.32", Tlv(0x30, Tlv(0x30, Cat(OidDer("2.5.29.32.0"),
           Tlv(0x30, Tlv(0x30, Cat(OidDer("1.3.6.1.5.5.7.2.2"), Tlv(0x30, Tlv(0x0C, Text("x")))))))))),
       true, "poliID explicitText "},
      {"policy qualifier unknown", ExtensionDer("2.5.29.32", Tlv(0x30, Tlv(0x30, Cat(OidDer("2.5.29.32.0"),
           Tlv(0x30, Tlv(0x30, Cat(OidDer("1.2.3.4"), Tlv(0x16, Text("x"))))))))),
       false, ""},
      {"notice of three", ExtensionDer("2.5.29.32", Tlv(0x30, Tlv(0x30, Cat(OidDer("2.5.29.32.0"),
           Tlv(0x30, Tlv(0x30, Cat(OidDer("1.3.6.1.5.5.7.2.2"), Tlv(0x30, Cat(Cat(Tlv(0x16, Text("a")), Tlv(0x16, Text("b"))), Tlv(0x16, Text("c"))))))))))),
       false, ""},
      {"outside the table", ExtensionDer("1.2.3.4", Hex("0500")), true, ""},
      {"value not DER", ExtensionDer("2.5.29.19", Hex("3005")), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsnTree extension = Parsed(c.extension);
    ASSERT_TRUE(extension);
    AsnTree value(ExtParseValue(extension.get(), nullptr, nullptr));
    // Null and non-null are compared first, so the labels are never read from a value that is not
    // there.
    ASSERT_EQ(value != nullptr, c.decodes);
    if (value) {
      EXPECT_EQ(Labels(value.get()), c.labels);
    }
  }
  i32 row = 0;
  u32 critical = 5;
  AsnTree notExtension = Parsed(Tlv(0x30, OidDer("2.5.29.19")));
  // The OID is a known one but the value is missing. Both outputs are still written, with row -1
  // and critical 0, so a caller never reads old values after a failure.
  EXPECT_EQ(ExtParseValue(notExtension.get(), &row, &critical), nullptr);
  EXPECT_EQ(row, -1);
  EXPECT_EQ(critical, 0u);
}

TEST_F(X509ExtensionsTest, OidAndNumberTexts) {
  struct OidCase {
    const char* text;
    const char* content;  // "" for NULL
  };
  // The first two arcs share one octet, 40 times the first plus the second: 1-3 gives 43, or 2B.
  // Larger arcs take seven bits an octet, so 9999 is 78 times 128 plus 15, written CE 0F. A space
  // before an arc and an empty arc are passed over, but a space at the end, dots, a first arc of
  // 3, fewer than three arcs and 4294967296, one more than 32 bits hold, are refused.
  const OidCase oids[] = {
      {"1-3-6-1-4-1-9999-1", "2B06010401CE0F01"},
      {"2-5-29-32-0", "551D2000"},
      {"1-2-840-10040-2-1", "2A8648CE380201"},
      {"2-5- 29-32", "551D20"},
      {"2-5--29", "551D"},
      {"1-2", ""},
      {"1-2-x", ""},
      {"1.2.3", ""},
      {"1-2-3 ", ""},
      {"3-1-2", ""},
      {"1-2-4294967296", ""},
      {"", ""},
  };
  for (const OidCase& c : oids) {
    AsnTree oid(ExtOidFromText(c.text));
    EXPECT_EQ(oid ? ToHex(Bytes(oid->val, oid->val + oid->len)) : "", c.content) << c.text;
  }
  // 16 octets is the longest OID a node holds; 32 arcs are refused before.
  std::string arcs = "1-2";
  for (int i = 0; i < 15; ++i) arcs += "-1";
  // 1-2 takes one octet and the fifteen further arcs one each, which makes exactly 16; the next
  // line adds the seventeenth.
  EXPECT_NE(AsnTree(ExtOidFromText(arcs.c_str())), nullptr);
  EXPECT_EQ(AsnTree(ExtOidFromText((arcs + "-1").c_str())), nullptr);
  // Two arcs, fifteen ones and fifteen zeros make the 32 arcs.
  for (int i = 0; i < 15; ++i) arcs += "-0";
  EXPECT_EQ(AsnTree(ExtOidFromText(arcs.c_str())), nullptr);
  struct NumbersCase {
    const char* text;
    const char* der;
  };
  // Empty items are dropped, but an item without digits counts as 0 and anything after the digits
  // is ignored: "-5, x, 7y" gives FB, 00 and 07, that is -5, 0 and 7.
  const NumbersCase numbers[] = {
      {"1, 2,3", "3009020101020102020103"},
      {"1,,  2, ", "3006020101020102"},
      {"-5, x, 7y", "300902" "01FB020100020107"},
      {"", "3000"},
  };
  for (const NumbersCase& c : numbers) {
    AsnTree list(NoticeNumbersFromText(c.text));
    EXPECT_EQ(ToHex(Encoded(list.get())), c.der) << c.text;
  }
}

TEST_F(X509ExtensionsTest, GeneralNamesOfAName) {
  AsnTree name(NameFromText("C=IT, CN=Root, EM=r@x"));
  // The entries are given in the order [6], [1], [2], so the result shows that they are sorted by
  // tag and not simply appended.
  const Bytes given = Tlv(0x30, Cat(Cat(Tlv(0x86, Text("u")), Tlv(0x81, Text("g@x"))), Tlv(0x82, Text("d"))));
  AsnTree entries = Parsed(given);
  AsnTree names(GeneralNamesFromName(name.get(), entries.get()));
  ASSERT_TRUE(names);
  // [1] from the name first, then the given [1]; [2]; [4] of the name; [6].
  std::string tags;
  for (u32 i = 0; i < names->count; ++i) tags += ToHex({names->kids[i]->tag});
  EXPECT_EQ(tags, "8181" "82" "A4" "86");
  // The e-mail is gone from the directory name because it has become the first [1] entry.
  EXPECT_EQ(PeerNameText(Encoded(names->kids[3]->kids[0])), "/C=IT/CN=Root");
  AsnTree none(GeneralNamesFromName(nullptr, nullptr));
  ASSERT_TRUE(none);
  // With nothing to list the result is an empty sequence and not null, which would mean a failure.
  EXPECT_EQ(none->count, 0u);
  // A name of an e-mail only gives no directoryName.
  AsnTree email(NameFromText("EM=r@x"));
  AsnTree onlyEmail(GeneralNamesFromName(email.get(), nullptr));
  ASSERT_TRUE(onlyEmail);
  // The SEQUENCE holds one entry, 81 with the three characters r@x.
  EXPECT_EQ(ToHex(Encoded(onlyEmail.get())), "30058103724078");
}

TEST_F(X509ExtensionsTest, EmailIssuerSerialAndCrlIssuer) {
  struct EmailCase {
    const char* object;
    bool subject;
    const char* email;  // "" for none
  };
  // The san certificate has different addresses for subject and issuer. That is why CHKCRT does
  // not take it for self-issued although its two names agree.
  const EmailCase emails[] = {
      {"ca", true, "root@example.com"},    {"ca", false, "root@example.com"},
      {"leaf", true, "req@example.com"},   {"leaf", false, "root@example.com"},
      {"leaf-v1", true, ""},               {"san", true, "san@example.com"},
      {"san", false, "ian@example.com"},   {"sha256", false, ""},
  };
  for (const EmailCase& c : emails) {
    SCOPED_TRACE(std::string(c.object) + (c.subject ? " subject" : " issuer"));
    AsnTree tree = Parsed(objects_.der(c.object));
    AsnTree email(CrtEmail(tree.get(), c.subject));
    // The text is a block of its own that must be released, hence the owning wrapper. A
    // certificate without an address gives null, which is not passed on to AsnToText.
    AsnBlock<char> text(email ? AsnToText(email.get()) : nullptr);
    EXPECT_EQ(text ? text.get() : "", std::string(c.email));
  }
  AsnTree request = Parsed(objects_.der("req-sha1"));
  EXPECT_EQ(CrtEmail(request.get(), true), nullptr);

  AsnTree leaf = Parsed(objects_.der("leaf"));
  AsnTree pair(CrtIssuerSerial(leaf.get()));
  ASSERT_TRUE(pair);
  EXPECT_EQ(Labels(pair.get()).substr(0, 6), "issuer");
  // The leaf's serial number is 0102 in hex, or 258, a two-octet INTEGER.
  EXPECT_EQ(ToHex(Encoded(pair->kids[1])), "02020102");
  EXPECT_EQ(Encoded(pair->kids[0]), Encoded(AsnFind(leaf.get(), "issuer")));
  EXPECT_EQ(CrtIssuerSerial(request.get()), nullptr);

  AsnTree crl = Parsed(objects_.der("crl"));
  AsnTree ca = Parsed(objects_.der("ca"));
  ASSERT_TRUE(CrlCheck(crl.get()) && CrtCheck(ca.get()));
  AsnTree other(NameFromText("C=IT, CN=Other"));
  AsnTree empty(NameFromText(""));
  EXPECT_TRUE(CrlMatchIssuer(crl.get(), AsnFind(ca.get(), "subject"), nullptr));
  EXPECT_TRUE(CrlMatchIssuer(crl.get(), AsnFind(ca.get(), "subject"), ""));
  // This list carries no alternative issuer address. Asking for one must fail even though the name
  // matches, while null and an empty text both mean that none is asked for.
  EXPECT_FALSE(CrlMatchIssuer(crl.get(), AsnFind(ca.get(), "subject"), "root@example.com"));
  EXPECT_FALSE(CrlMatchIssuer(crl.get(), other.get(), nullptr));
  EXPECT_FALSE(CrlMatchIssuer(crl.get(), empty.get(), nullptr));
  EXPECT_FALSE(CrlMatchIssuer(crl.get(), nullptr, nullptr));
  // A list without issuer RDNs matches no name and no e-mail; one with an
  // issuerAltName only its e-mail with its name.
  const Bytes algorithm = Tlv(0x30, Cat(OidDer("1.2.840.113549.1.1.5"), Hex("0500")));
  const Bytes time = Tlv(0x17, Text("240101000000Z"));
  // The smallest list that passes the check: version 1, algorithm, an issuer SEQUENCE with nothing
  // in it and one date, without entries or extensions.
  AsnTree anonymous = Parsed(SignedDer(Tlv(0x30, Cat(Cat(Cat(Tlv(0x02, {1}), algorithm), Tlv(0x30, {})), time))));
  ASSERT_TRUE(CrlCheck(anonymous.get()));
  EXPECT_TRUE(CrlMatchIssuer(anonymous.get(), nullptr, nullptr));
  // A name without RDNs and no name at all count as the same when the list has no issuer either.
  EXPECT_TRUE(CrlMatchIssuer(anonymous.get(), empty.get(), nullptr));
  EXPECT_FALSE(CrlMatchIssuer(anonymous.get(), nullptr, "a@b"));
  // The extensions of a list stand in an explicit [0], and this one holds a single issuerAltName
  // with one e-mail entry.
  const Bytes ian = Tlv(0xA0, Tlv(0x30, ExtensionDer("2.5.29.18", Tlv(0x30, Tlv(0x81, Text("a@b"))))));
  const Bytes issuer = NameDer({{{kCN, 0x13, "x"}}});
  AsnTree alt = Parsed(SignedDer(Tlv(0x30, Cat(Cat(Cat(Cat(Tlv(0x02, {1}), algorithm), issuer), time), ian))));
  ASSERT_TRUE(CrlCheck(alt.get()));
  AsnTree x = Parsed(issuer);
  EXPECT_TRUE(CrlMatchIssuer(alt.get(), x.get(), "a@b"));
  // Addresses are compared with regard to case, so a capital A is enough to miss.
  EXPECT_FALSE(CrlMatchIssuer(alt.get(), x.get(), "A@b"));
  // The name agrees, but the list names an alternative address and the caller gives none, so it is
  // not a match.
  EXPECT_FALSE(CrlMatchIssuer(alt.get(), x.get(), nullptr));
}

}  // namespace
}  // namespace qel
