// Field texts: AsnValueText by kind, and the field paths of requests,
// certificates and revocation lists against what openssl prints for the
// same objects, the extension formatters and the bound on texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "asn/x509_check.h"
#include "asn/x509_fields.h"
#include "support/alerts.h"
#include "x509_testing.h"

namespace qel {
namespace {

// Each test gets its objects from X509Objects, parses them into a tree and reads texts through
// ValueText, for a single node, or FieldOf, for a dotted path; both return a Field holding the
// status code, the text up to the reader's bound, and the length as the call reported it. The
// expected texts are either written out in tables or taken from openssl's output, which Section,
// After, NoColons and OpensslDate bring into the same form as the field texts. The length is kept
// apart from the text because the two can differ: a usage bit gives "1" with length 2.
struct Field {
  u16 code;
  std::string text;
  u32 len;
};

// Reads one node's text. The buffer is prefilled with 0xEE and the length with 99, so a terminator
// or a length that AsnValueText failed to write shows up as a failed expectation instead of
// passing by luck. The 16 spare octets keep the terminator check inside the buffer even at index
// kFieldTextRoom, and the clamps keep the reads in bounds when the reported length is too large.
Field ValueText(const AsnNode* node) {
  std::vector<u8> text(kFieldTextRoom + 16, 0xEE);
  u32 len = 99;
  const u16 code = AsnValueText(node, text.data(), &len);
  EXPECT_EQ(text[std::min<u32>(len, kFieldTextRoom)], 0) << "not terminated";
  EXPECT_LE(len, kFieldTextMax);
  return {code, std::string(reinterpret_cast<const char*>(text.data()), std::min<u32>(len, kFieldTextRoom)), len};
}

// The parts of a dotted path, as the exports split it.
class Path {
 public:
  // Splits at every dot, so "a.b" becomes "a", "b" and a closing null pointer, which ends the list
  // for the callee. An empty path still gives one empty part. The pointers are collected only
  // after the last part is in: a growing vector moves its strings, and a short string keeps its
  // characters inside itself, so earlier pointers would dangle.
  explicit Path(const std::string& path) {
    size_t at = 0;
    for (size_t dot; (dot = path.find('.', at)) != std::string::npos; at = dot + 1) parts_.push_back(path.substr(at, dot - at));
    parts_.push_back(path.substr(at));
    for (const std::string& p : parts_) pointers_.push_back(p.c_str());
    pointers_.push_back(nullptr);
  }
  // The array and the strings it points to belong to this object, so the Path must outlive the
  // call that reads them; a temporary in the argument list does. A copied Path would still point
  // into the strings of the one it was copied from.
  const char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> parts_;
  std::vector<const char*> pointers_;
};

// Selects the getter in FieldOf and the structure check in Load.
enum Kind { kRequest, kCertificate, kCrl };

// The text of a path; *critical starts at 7 so that untouched shows.
Field FieldOf(Kind kind, AsnNode* tree, const std::string& path, u32* critical = nullptr) {
  // The buffer starts zeroed and the length at 0, so a field that the getter leaves alone comes
  // back as an empty text of length 0.
  std::vector<u8> text(kFieldTextRoom, 0);
  u32 len = 0;
  u32 flag = 7;
  const Path parts(path);
  // Clears the alert state of earlier calls, so that StatusWord read after FieldOf belongs to this
  // call.
  ResetAlertsForTests();
  // The request getter takes no critical flag, so for kRequest the flag handed back is still 7.
  const u16 code = kind == kRequest ? AsnFieldText(tree, parts.get(), text.data(), &len)
                   : kind == kCertificate ? CertGetField(tree, parts.get(), &flag, text.data(), &len)
                                          : CrlGetField(tree, parts.get(), &flag, text.data(), &len);
  if (critical) *critical = flag;
  // The bits count their NUL in the length: the text runs to the NUL.
  const char* start = reinterpret_cast<const char*>(text.data());
  // The text is cut at its NUL but the length is returned unchanged: a set bit comes back as text
  // "1" and length 2. The clamp bounds the search for the NUL when the length exceeds the buffer.
  return {code, std::string(start, strnlen(start, std::min<u32>(len, kFieldTextRoom))), len};
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
// Turns openssl's hexadecimal dumps into the form of the field texts: "ab:cd:" and "ef" on two
// indented lines become "ABCDEF".
std::string NoColons(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ':' || std::isspace(static_cast<unsigned char>(c)); }),
          s.end());
  return Upper(s);
}

// "261227023440Z" or "20261227023440Z" as openssl prints it:
// "Dec 27 02:34:40 2026 GMT".
std::string OpensslDate(const std::string& t) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Two year digits, ten more digits and the Z make 13 characters; any other length is read as
  // having a four-digit year. The text must begin with digits, since stoi throws on an empty one.
  const bool utc = t.size() == 13;
  int year = std::stoi(t.substr(0, utc ? 2 : 4));
  // The X.509 rule for two-digit years: 49 is 2049 and 50 is 1950.
  if (utc) year += year < 50 ? 2000 : 1900;
  const std::string rest = t.substr(utc ? 2 : 4);
  char out[64];
  // After the year, "1227023440Z" splits into month 12, which is index 11 or "Dec", day 27, and
  // 02:34:40. The day is padded with a space, not a zero, as openssl does it: "Jan  2".
  std::snprintf(out, sizeof out, "%s %2d %s:%s:%s %d GMT", kMonths[std::stoi(rest.substr(0, 2)) - 1],
                std::stoi(rest.substr(2, 2)), rest.substr(4, 2).c_str(), rest.substr(6, 2).c_str(),
                rest.substr(8, 2).c_str(), year);
  return out;
}

// The lines after the line starting with `heading` that are indented
// (a name of `-nameopt multiline`).
std::string Section(const std::string& text, const std::string& heading) {
  std::istringstream in(text);
  std::string out;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // Every line that starts without a space decides anew whether the section is open, so the next
    // heading closes it. The heading line itself is left out, and empty lines inside the section
    // are kept.
    if (!line.empty() && line[0] != ' ') inside = line.rfind(heading, 0) == 0;
    else if (inside) out += line + "\n";
  }
  return out;
}

// The value after "name=" on a line of openssl's output.
std::string After(const std::string& text, const std::string& name) {
  const size_t at = text.find(name + "=");
  // A marker instead of an empty text, so that a value openssl did not print cannot match an empty
  // field.
  if (at == std::string::npos) return "<none>";
  const size_t end = text.find('\n', at);
  // On a last line without a newline, end is npos and the count becomes huge; substr then stops at
  // the end of the text.
  return text.substr(at + name.size() + 1, end - at - name.size() - 1);
}

// The openssl-made objects are shared through one X509Objects instance, while each test parses its
// own trees. A fatal failure in SetUp keeps the test body from running when the objects could not
// be made.
class X509FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(objects_.made());
    ResetAlertsForTests();
  }
  // Parses a named object and runs the check for its kind. A failed check is recorded but does not
  // stop the test, so the field comparisons that follow still report.
  AsnTree Load(const std::string& name, Kind kind) {
    AsnTree tree = Parsed(objects_.der(name));
    EXPECT_TRUE(kind == kRequest ? ReqCheck(tree.get()) : kind == kCertificate ? CrtCheck(tree.get()) : CrlCheck(tree.get()));
    return tree;
  }
  X509Objects& objects_ = X509Objects::Get();
};

TEST_F(X509FieldsTest, ValueTextByKind) {
  struct Case {
    const char* what;
    Bytes der;
    u16 code;
    std::string text;
  };
  const std::string long300(300, 'p');
  // Integers of up to four octets come out as signed decimals, longer ones as hexadecimal with
  // their leading zeros. BIT STRING texts leave out the count of unused bits, so 00 A0 gives "A0"
  // and a lone 00 counts as empty. OIDs outside the name table are written with dashes: in 2A 86
  // 48 CE 38 02 02, 2A is 1-2, 86 48 is 6*128+72 = 840 and CE 38 is 78*128+56 = 10040. A SEQUENCE
  // succeeds with an empty text, whereas NULL raises an alert.
  const Case cases[] = {
      {"INTEGER 256", Hex("02020100"), 0, "256"},
      {"INTEGER -1", Hex("0201FF"), 0, "-1"},
      {"INTEGER of four octets", Hex("02047FFFFFFF"), 0, "2147483647"},
      {"INTEGER of five octets", Hex("02050080000000"), 0, "0080000000"},
      {"PrintableString of 300", Tlv(0x13, Text(long300)), 0, std::string(255, 'p')},
      {"UTF8String", Tlv(0x0C, Text("caf\xC3\xA9")), 0, "caf\xC3\xA9"},
      {"BMPString", Hex("1E0400410042"), 0, "AB"},
      {"OCTET STRING", Hex("04020AFF"), 0, "0AFF"},
      {"empty OCTET STRING", Hex("0400"), kAlertBadLength, ""},
      {"context-specific [0]", Hex("800141"), kAlertAsnParse, ""},
      {"BIT STRING", Hex("030200A0"), 0, "A0"},
      {"empty BIT STRING", Hex("030100"), kAlertBadLength, ""},
      {"commonName", Hex("0603550403"), 0, "commonName"},
      {"OID outside the table", Hex("06072A8648CE380202"), 0, "1-2-840-10040-2-2"},
      {"anyPolicy", Hex("0604551D2000"), 0, "2-5-29-32-0"},
      {"UTCTime", Tlv(0x17, Text("240102030405Z")), 0, "240102030405Z"},
      {"GeneralizedTime", Tlv(0x18, Text("20240102030405+0100")), 0, "20240102030405+0100"},
      {"TRUE", Hex("0101FF"), 0, "1"},
      {"FALSE", Hex("010100"), 0, "0"},
      {"NULL", Hex("0500"), kAlertAsnParse, ""},
      {"SEQUENCE", Hex("3003020101"), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsnTree node = Parsed(c.der);
    ASSERT_TRUE(node);
    // Comes after parsing, so that the StatusWord compared below can only stem from the text call.
    ResetAlertsForTests();
    const Field f = ValueText(node.get());
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(StatusWord, c.code);
    EXPECT_EQ(f.text, c.text);
    // For the failing kinds this demands a length of 0, which means the 99 set by ValueText must
    // have been overwritten.
    EXPECT_EQ(f.len, c.text.size());
  }
  // A node built as indirect yields a fixed marker in place of its content.
  AsnTree indirect(AsnNewIndirect(0x04, "somewhere", nullptr, 0, 100000, 0));
  EXPECT_EQ(ValueText(indirect.get()).text, "[ indirect ]");
  EXPECT_EQ(ValueText(nullptr).code, kAlertAsnParse);
  // signedWith and algorithm show their OID.
  AsnTree algorithm = Parsed(Hex("300D06092A864886F70D0101050500"));
  // The name is set by hand because this bare tree has not been through a certificate check. It
  // changes the result: a SEQUENCE otherwise gives an empty text, as in the table above, but under
  // these two names the OID inside it is shown.
  std::strcpy(algorithm->name, "signedWith");
  EXPECT_EQ(ValueText(algorithm.get()).text, "sha1WithRSAEncryption");
  std::strcpy(algorithm->name, "algorithm");
  EXPECT_EQ(ValueText(algorithm.get()).text, "sha1WithRSAEncryption");
  // With no OID inside there is nothing to show, so the same name now leads to an alert.
  AsnTree empty = Parsed(Hex("3000"));
  std::strcpy(empty->name, "signedWith");
  EXPECT_EQ(ValueText(empty.get()).code, kAlertAsnParse);
}

TEST_F(X509FieldsTest, TextsAreBounded) {
  // 2049 octets are 4098 hexadecimal digits and fit; 2050 do not: alert 6
  // on the text argument and an empty text.
  for (const auto& [n, fits] : {std::pair<u32, bool>{2049, true}, {2050, false}}) {
    // The INTEGER takes the same limit as the OCTET STRING because anything over four octets is
    // written in hexadecimal, two digits to the octet.
    for (const u8 tag : {u8{0x04}, u8{0x02}}) {
      SCOPED_TRACE(std::to_string(n) + " octets, tag " + std::to_string(tag));
      AsnTree node(tag == 0x04 ? AsnNewOctets(tag, SeededBytes(n, n).data(), n) : AsnNewInt(tag, 0, SeededBytes(n, n).data(), n));
      ResetAlertsForTests();
      const Field f = ValueText(node.get());
      EXPECT_EQ(f.code, fits ? 0 : kAlertBadOutputLength);
      EXPECT_EQ(f.len, fits ? 2 * n : 0);
      if (!fits) {
        EXPECT_EQ(LastAlertParam, kFieldTextParam);
      }
    }
  }
  // A 10 kB comment or e-mail name gives its first 255 characters.
  const std::string big(10000, 'c');
  // From the outside in: the [3] wrapper, the list of extensions, one extension with its OID, and
  // an OCTET STRING around an IA5String.
  const Bytes comment = Tlv(0xA3, Tlv(0x30, Tlv(0x30, Cat(OidDer("2.16.840.1.113730.1.13"), Tlv(0x04, Tlv(0x16, Text(big)))))));
  const Bytes subject = NameDer({{{kEmail, 0x16, big}}});
  // Version 3 is encoded as the INTEGER 2; extensions belong to that version only.
  AsnTree certificate = Parsed(Certificate({Tlv(0xA0, Tlv(0x02, {2}))}, {comment}, subject));
  ASSERT_TRUE(CrtCheck(certificate.get()));
  for (const char* path : {"extensions.nsComment", "subject.emailAddress"}) {
    // Character strings are shortened without an alert, unlike the octets above, which are refused
    // as a whole.
    const Field f = FieldOf(kCertificate, certificate.get(), path);
    EXPECT_EQ(f.code, 0) << path;
    EXPECT_EQ(f.text, std::string(255, 'c')) << path;
  }
}

TEST_F(X509FieldsTest, CertificateFieldsAgreeWithOpenssl) {
  for (const char* name : {"ca", "leaf"}) {
    SCOPED_TRACE(name);
    AsnTree tree = Load(name, kCertificate);
    const std::string file = std::string(name) + ".der";
    const std::string out = objects_.Openssl("x509 -inform DER -in " + file + " -noout -serial -dates -subject -issuer -nameopt multiline");
    // Subject and issuer carry the same attribute names, so each section is cut out before it is
    // parsed. A missing attribute makes at() throw, which fails the test.
    const auto subject = MultilineName(Section(out, "subject="));
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "subject.commonName").text, subject.at("commonName"));
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "subject.emailAddress").text, subject.at("emailAddress"));
    const auto issuer = MultilineName(Section(out, "issuer="));
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "issuer.commonName").text, issuer.at("commonName"));
    // A first commonName from the root is the issuer's.
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "commonName").text, issuer.at("commonName"));
    // Serials of up to four octets are numbers, longer ones hexadecimal.
    const Field serial = FieldOf(kCertificate, tree.get(), "serialNumber");
    std::string hex = After(out, "serial");
    // Eight hexadecimal digits are four octets, and a 32-bit number has at most ten decimal
    // digits. A printed "1000" becomes "4096", the form the field uses.
    if (serial.len <= 10 && hex.size() <= 8) hex = std::to_string(std::stoul(hex, nullptr, 16));
    else hex = serial.text.substr(0, serial.text.size() - hex.size()) + hex;  // a leading 00 octet
    EXPECT_EQ(serial.text, hex);
    // This path names the parent and the next one gives just the field name; both forms must find
    // the date.
    EXPECT_EQ(OpensslDate(FieldOf(kCertificate, tree.get(), "validity.notBefore").text), After(out, "notBefore"));
    EXPECT_EQ(OpensslDate(FieldOf(kCertificate, tree.get(), "notAfter").text), After(out, "notAfter"));
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "version").text, "V3 (2)");
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "signedWith").text, "sha1WithRSAEncryption");
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "subjectPublicKeyInfo.algorithm").text, "rsaEncryption");
    // The outer signature from the root, the algorithm inside the TBS part.
    const std::string text = objects_.Openssl("x509 -inform DER -in " + file + " -noout -text");
    const std::smatch::size_type start = text.find("Signature Value:");
    // The heading is 16 characters long, and with -noout the signature is the last thing printed,
    // so everything after it is the value once colons and white space are gone.
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "signature").text, NoColons(text.substr(start + 16)));
    // Inside the TBS part, signature is a SEQUENCE, hence the empty text; its algorithm has to be
    // asked for by name.
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "TBSObject.signature").text, "");
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "TBSObject.signature.algorithm").code, 0);
  }
  // A version 1 certificate has no version field: the text is left as it
  // was.
  AsnTree v1 = Load("leaf-v1", kCertificate);
  // Calls the getter directly, because FieldOf starts from an empty buffer and could not tell an
  // untouched text from one that was cleared.
  std::vector<u8> text(kFieldTextRoom, 0);
  std::strcpy(reinterpret_cast<char*>(text.data()), "before");
  u32 len = 6, critical = 7;
  EXPECT_EQ(CertGetField(v1.get(), Path("version").get(), &critical, text.data(), &len), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(text.data()), "before");
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(critical, 7u);
}

// The keyUsage and nsCertType bits against the names openssl prints:
// "1" or "0" with length 2 within the encoded bits, "" beyond them.
TEST_F(X509FieldsTest, UsageBitsAgreeWithOpenssl) {
  // Listed in the bit order of keyUsage, digitalSignature being bit 0 and decipherOnly bit 8. The
  // loop compares the index with the number of encoded bits, so the order must stay.
  const std::pair<const char*, const char*> usage[] = {
      {"digitalSignature", "Digital Signature"}, {"nonRepudiation", "Non Repudiation"},
      {"keyEncipherment", "Key Encipherment"},   {"dataEncipherment", "Data Encipherment"},
      {"keyAgreement", "Key Agreement"},         {"keyCertSign", "Certificate Sign"},
      {"cRLSign", "CRL Sign"},                   {"encipherOnly", "Encipher Only"},
      {"decipherOnly", "Decipher Only"},
  };
  // The commas in "S/MIME," and "Object Signing," are part of the search text: without them these
  // would also match "S/MIME CA" and "Object Signing CA".
  const std::pair<const char*, const char*> netscape[] = {
      {"client", "SSL Client"}, {"server", "SSL Server"}, {"sMIME", "S/MIME,"},
      {"objectSigning", "Object Signing,"}, {"cA", "SSL CA"}, {"sMIMECA", "S/MIME CA"},
      {"objectSigningCA", "Object Signing CA"},
  };
  struct Case {
    const char* object;
    u32 usageBits;  // the bits the keyUsage BIT STRING encodes
    u32 critical;
  };
  // DER drops trailing zero bits, so the encoded count ends at the last bit set: 7 for the CA
  // reaches cRLSign, and 1 for the leaf holds digitalSignature alone.
  for (const Case& c : {Case{"ca", 7, 1}, Case{"leaf", 1, 0}}) {
    SCOPED_TRACE(c.object);
    AsnTree tree = Load(c.object, kCertificate);
    // The added comma gives a label standing at the very end of the output a delimiter too.
    const std::string printed =
        objects_.Openssl("x509 -inform DER -in " + std::string(c.object) + ".der -noout -ext keyUsage,nsCertType") + ",";
    for (u32 i = 0; i < 9; ++i) {
      u32 critical = 7;
      const Field f = FieldOf(kCertificate, tree.get(), std::string("extensions.keyUsage.") + usage[i].first, &critical);
      EXPECT_EQ(f.code, 0);
      EXPECT_EQ(critical, c.critical);
      // Past the encoded bits the answer is empty with length 0, not "0". The critical flag is
      // still set, since the extension itself was found; for the leaf this covers indexes 1 to 8.
      if (i >= c.usageBits) {
        EXPECT_EQ(f.text, "") << usage[i].first;
        EXPECT_EQ(f.len, 0u);
        continue;
      }
      const bool set = printed.find(std::string(usage[i].second) + ",") != std::string::npos ||
                       printed.find(std::string(usage[i].second) + "\n") != std::string::npos;
      EXPECT_EQ(f.text, set ? "1" : "0") << usage[i].first;
      EXPECT_EQ(f.len, 2u);
    }
    // The nsCertType comparison is made for the CA only.
    if (std::string(c.object) != "ca") continue;
    for (const auto& [field, label] : netscape) {
      u32 critical = 7;
      const Field f = FieldOf(kCertificate, tree.get(), std::string("extensions.nsCertType.") + field, &critical);
      const bool set = printed.find(label) != std::string::npos || printed.find(std::string(label) + "\n") != std::string::npos;
      EXPECT_EQ(f.text, set ? "1" : "0") << field;
      EXPECT_EQ(f.len, 2u);
      EXPECT_EQ(critical, 0u);
    }
    // A name that matches no bit gives length 0, and so does a known name in the wrong case,
    // although digitalSignature lies within the encoded bits.
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "extensions.nsCertType.unnamed").len, 0u);
    EXPECT_EQ(FieldOf(kCertificate, tree.get(), "extensions.keyUsage.DigitalSignature").len, 0u);
  }
}

TEST_F(X509FieldsTest, ExtensionFieldsAgreeWithOpenssl) {
  AsnTree ca = Load("ca", kCertificate);
  AsnTree leaf = Load("leaf", kCertificate);
  const std::string skiText = objects_.Openssl("x509 -inform DER -in ca.der -noout -ext subjectKeyIdentifier");
  // The first line of the output is the extension's heading; the identifier starts on the next
  // one.
  const std::string caSki = NoColons(skiText.substr(skiText.find('\n') + 1));
  // The leaf's authority key identifier must repeat the CA's own identifier and serial, so both
  // expected values come from ca.der.
  const std::string caSerial = After(objects_.Openssl("x509 -inform DER -in ca.der -noout -serial"), "serial");
  struct Case {
    AsnNode* tree;
    const char* path;
    std::string text;
    u32 critical;  // 7: left untouched
  };
  // The critical column separates two kinds of empty text. With 0 or 1 the extension was found but
  // the field gave nothing, as for isCA in the leaf; with 7 no extension was reached, as for
  // issuerAltName in the CA or the bare path "extensions".
  const Case cases[] = {
      {ca.get(), "extensions.basicConstraints.isCA", "1", 1},
      {ca.get(), "extensions.basicConstraints.pathLenConstraint", "3", 1},
      {leaf.get(), "extensions.basicConstraints.isCA", "", 0},
      {ca.get(), "extensions.subjectKeyIdentifier", caSki, 0},
      {ca.get(), "extensions.subjectAltName.emailAddress", "alt@example.com", 0},
      {leaf.get(), "extensions.issuerAltName.emailAddress", "iss@example.com", 0},
      {ca.get(), "extensions.nsComment", "A comment", 0},
      {ca.get(), "extensions.certificatePolicy.poliID", "1-3-6-1-4-1-9999-1", 0},
      {ca.get(), "extensions.certificatePolicy.cPSuri", "http://cps.example/cps", 0},
      {ca.get(), "extensions.certificatePolicy.organization", "Org Name", 0},
      {ca.get(), "extensions.certificatePolicy.noticeNumbers", "1,2", 0},
      {ca.get(), "extensions.certificatePolicy.explicitText", "Explicit text", 0},
      {leaf.get(), "extensions.authorityKeyIdentifier.keyIdentifier", caSki, 0},
      {leaf.get(), "extensions.authorityKeyIdentifier.authorityCertSerialNumber", caSerial, 0},
      {leaf.get(), "extensions.authorityKeyIdentifier.authorityCertIssuer.directoryName.commonName", "Qel Root", 0},
      {leaf.get(), "extensions.authorityKeyIdentifier.authorityCertIssuer.directoryName.emailAddress",
       "root@example.com", 0},
      {leaf.get(), "extensions.authorityKeyIdentifier.authorityCertIssuer.directoryName", "", 0},
      {leaf.get(), "extensions.authorityKeyIdentifier.authorityCertIssuer", "", 0},
      // A formatter without its field, an unknown extension, a missing one.
      {ca.get(), "extensions.keyUsage", "", 1},
      {ca.get(), "extensions.certificatePolicy.nothing", "", 0},
      {ca.get(), "extensions.issuerAltName.emailAddress", "", 7},
      {ca.get(), "extensions", "", 7},
      {leaf.get(), "extensions.cRLNumber", "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    u32 critical = 7;
    const Field f = FieldOf(kCertificate, c.tree, c.path, &critical);
    // An absent field or extension is no error: the code is 0 in every case.
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.len, c.text.size());
    EXPECT_EQ(critical, c.critical);
  }
}

TEST_F(X509FieldsTest, RevocationListFieldsAgreeWithOpenssl) {
  AsnTree crl = Load("crl", kCrl);
  AsnTree py = Load("crl-py", kCrl);
  const std::string out = objects_.Openssl("crl -inform DER -in crl.der -noout -lastupdate -nextupdate -crlnumber");
  const std::string text = objects_.Openssl("crl -inform DER -in crl.der -noout -text");
  std::vector<std::string> serials;
  static const std::regex serial(R"(Serial Number: ([0-9A-F]+))");
  // Collects the serials in the order of the list, so serials[0] belongs to path index 1.
  for (std::sregex_iterator it(text.begin(), text.end(), serial), end; it != end; ++it) serials.push_back((*it)[1]);
  // Has to be fatal, because the table below indexes both serials.
  ASSERT_EQ(serials.size(), 2u);
  struct Case {
    AsnNode* tree;
    const char* path;
    std::string text;
    u32 critical;
  };
  // Entries are counted from 1, and index 3 of this two-entry list gives an empty text without an
  // error. The flag stays 7 for fields outside extensions, such as userCertificate and
  // revocationDate, and is set for those in the entry's or the list's extensions. Serials and the
  // CRL number are converted from hexadecimal to the decimal form of short integers; stoul in base
  // 16 accepts them with or without a 0x prefix.
  const Case cases[] = {
      {crl.get(), "version", "V2 (1)", 7},
      {crl.get(), "issuer.commonName", "Qel Root", 7},
      {crl.get(), "signedWith", "sha1WithRSAEncryption", 7},
      {crl.get(), "revokedCertificates.1.userCertificate", std::to_string(std::stoul(serials[0], nullptr, 16)), 7},
      {crl.get(), "revokedCertificates.2.userCertificate", std::to_string(std::stoul(serials[1], nullptr, 16)), 7},
      {crl.get(), "revokedCertificates.1.crlEntryExtensions.reasonCode", "6", 0},
      {crl.get(), "revokedCertificates.2.crlEntryExtensions.reasonCode", "1", 0},
      {crl.get(), "revokedCertificates.1.crlEntryExtensions.holdInstruction", "1-2-840-10040-2-3", 0},
      {crl.get(), "crlExtensions.cRLNumber", std::to_string(std::stoul(After(out, "crlNumber"), nullptr, 16)), 0},
      {crl.get(), "crlExtensions", "", 7},
      {crl.get(), "crlExtensions.deltaCRLIndicator", "", 7},
      {crl.get(), "revokedCertificates.3.userCertificate", "", 7},
      {py.get(), "revokedCertificates.1.crlEntryExtensions.certificateIssuer.directoryName.commonName", "Other CA", 1},
      {py.get(), "revokedCertificates.1.crlEntryExtensions.certificateIssuer.emailAddress", "ca@other.example", 1},
      {py.get(), "revokedCertificates.1.revocationDate", "240102030405Z", 7},
      {py.get(), "crlExtensions.cRLNumber", "7", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    u32 critical = 7;
    const Field f = FieldOf(kCrl, c.tree, c.path, &critical);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(critical, c.critical);
  }
  // openssl calls the thisUpdate field lastUpdate.
  EXPECT_EQ(OpensslDate(FieldOf(kCrl, crl.get(), "thisUpdate").text), After(out, "lastUpdate"));
  EXPECT_EQ(OpensslDate(FieldOf(kCrl, crl.get(), "nextUpdate").text), After(out, "nextUpdate"));
}

TEST_F(X509FieldsTest, RequestFields) {
  // Handed over as parsed, without the ReqCheck that Load would run first.
  AsnTree request = Parsed(objects_.der("req-sha1"));
  // Only the subject is printed, so the output needs no cutting by Section.
  const auto subject = MultilineName(objects_.Openssl("req -inform DER -in req-sha1.der -noout -subject -nameopt multiline"));
  struct Case {
    const char* path;
    std::string text;
  };
  const Case cases[] = {
      {"version", "V1 (0)"},
      {"subject.commonName", subject.at("commonName")},
      {"subject.organizationalUnitName", subject.at("organizationalUnitName")},
      {"emailAddress", "req@example.com"},
      {"attributes.challengePassword", "secret pin 1234"},
      {"subjectPublicKeyInfo.algorithm", "rsaEncryption"},
      {"signedWith", "sha1WithRSAEncryption"},
      {"subject.nothing", ""},
  };
  for (const Case& c : cases) {
    const Field f = FieldOf(kRequest, request.get(), c.path);
    EXPECT_EQ(f.code, 0) << c.path;
    EXPECT_EQ(f.text, c.text) << c.path;
    EXPECT_EQ(f.len, c.text.size()) << c.path;
  }
  // A certificate passed as a request must be refused, even though it does have a subject with a
  // commonName. The alert appears both as the returned code and in StatusWord, and no text length
  // is reported.
  AsnTree certificate = Parsed(objects_.der("ca"));
  const Field f = FieldOf(kRequest, certificate.get(), "subject.commonName");
  EXPECT_EQ(f.code, kAlertBadRequest);
  EXPECT_EQ(StatusWord, kAlertBadRequest);
  EXPECT_EQ(f.len, 0u);
}

}  // namespace
}  // namespace qel
