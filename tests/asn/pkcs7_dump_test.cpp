// The text dump of PKCS#7 messages: messages of `openssl cms -sign` (with
// attributes), `cms -encrypt` and `crl2pkcs7` against `openssl cms -cmsout
// -print`; golden dumps of a data message, of two signers, of an empty
// signerInfos SET and of a countersignature of a countersignature (made
// by hand, so that they stay the same); 600 countersignatures; the
// failures. A table of test sub-commands drives P7Dump as the PKCS#7
// commands do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn/dump_testing.h"
#include "asn/text_dumps.h"
#include "asn/x509_testing.h"
#include "macros/file_macro_testing.h"
#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/macro_frame.h"

namespace qel {
namespace {

// Runs P7Dump through MacroRun with a table of one command, then reads the text file it wrote back
// into labelled entries. The expected values come from openssl's print of the same message, from
// golden files in the test data, or from the values that the DER helpers here were given. Tests
// that use v1.pem, v1.key or msg.txt must call MakeSigner first, as these are made anew in the
// scratch directory of each test. The failure cases also look at what is left of the output file.
constexpr OptRow kDumpOptions[] = {OptDef("fin", kValString, 1, "file di input"),
                                   OptDef("fdump", kValString, 1, "file di dump"), OptEnd()};
// The first word of the text built in Dump must match the "dump" of this row. Both tables close
// with an end row in place of a count.
const SubCmdRow kCommands[] = {{"dump", kDumpOptions, P7Dump, "dump di un messaggio"}, SubCmdEnd()};

const std::string kData = std::string(QEL_TEST_DATA) + "/";

// --- Messages made by hand -------------------------------------------------

const char* const kSha1 = "1.3.14.3.2.26";
const char* const kRsaEncryption = "1.2.840.113549.1.1.1";
const char* const kCountersignature = "1.2.840.113549.1.9.6";
const char* const kMessageDigest = "1.2.840.113549.1.9.4";

Bytes Integer(u32 v) {
  Bytes content;
  // Skips leading zero octets but writes the last octet in any case, so 0 becomes the single octet
  // 00 and 600 (0x258) becomes 02 58.
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!content.empty() || (v >> shift) & 0xFF || shift == 0) content.push_back(static_cast<u8>(v >> shift));
  // A first octet with its top bit set would make the INTEGER negative, so a zero goes before it:
  // 200 is written as 00 C8.
  if (content[0] & 0x80) content.insert(content.begin(), 0);
  return Tlv(0x02, content);
}
Bytes AlgId(const char* oid) { return Tlv(0x30, Cat(OidDer(oid), Hex("0500"))); }

// A SignerInfo of a signer named by its common name and serial number,
// with a messageDigest attribute (unless `bare`) and unauthenticated
// attributes when given.
Bytes SignerInfo(const std::string& name, u32 serial, const Bytes& unauthenticated = {}, bool bare = false) {
  // Tag 0x13 is PrintableString, so the names given by the tests must keep to its characters;
  // letters and spaces do.
  const Bytes issuerSerial = Tlv(0x30, Cat(NameDer({{{kC, 0x13, "IT"}}, {{kCN, 0x13, name}}}), Integer(serial)));
  const Bytes digest = Tlv(0x04, Hex("00112233445566778899AABBCCDDEEFF01234567"));
  // The digest is twenty fixed octets with no relation to the content, which keeps the golden
  // messages the same on each run. When `bare` is set the whole [0] is left out, not written
  // empty.
  const Bytes attributes = bare ? Bytes{} : Tlv(0xA0, Tlv(0x30, Cat(OidDer(kMessageDigest), Tlv(0x31, digest))));
  Bytes content = Join({Integer(1), issuerSerial, AlgId(kSha1), attributes, AlgId(kRsaEncryption),
                        Tlv(0x04, Hex("5151515151515151"))});
  // `unauthenticated` holds one or more complete attributes end to end; the [1] around them stands
  // in for the SET tag, so the caller must not add one.
  if (!unauthenticated.empty()) Append(content, Tlv(0xA1, unauthenticated));
  return Tlv(0x30, content);
}
// A countersignature attribute of one SignerInfo.
Bytes Countersignature(const Bytes& signerInfo) {
  // The SignerInfo inside may carry a countersignature in its own unauthenticated attributes, so
  // calls to these two helpers nest to any depth.
  return Tlv(0x30, Cat(OidDer(kCountersignature), Tlv(0x31, signerInfo)));
}
// A signedData ContentInfo of data content with the signers given.
Bytes SignedData(const std::vector<Bytes>& signers) {
  const Bytes data = Tlv(0x30, Cat(OidDer("1.2.840.113549.1.7.1"), Tlv(0xA0, Tlv(0x04, Text("content")))));
  // The message has no certificates and no CRLs, and lists SHA-1 once however many signers there
  // are. With an empty list of signers the last SET would still be written.
  const Bytes signed_ = Tlv(0x30, Join({Integer(1), Tlv(0x31, AlgId(kSha1)), data, Tlv(0x31, Join(signers))}));
  return Tlv(0x30, Cat(OidDer("1.2.840.113549.1.7.2"), Tlv(0xA0, signed_)));
}

// Googletest makes a new fixture object for each test, so each has its own directory and may reuse
// file names such as two.der.
class P7Dumps : public ::testing::Test {
 protected:
  // The alerts are reset so that those raised by an earlier test, as in Failures, do not carry
  // over into this one.
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    ResetAlertsForTests();
  }
  std::string P(const std::string& name) const { return dir_ / name; }
  static std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

  bool Make(const std::string& command) {
    // The command runs inside the scratch directory, so it can use bare file names; error output
    // is joined to the rest so that a failure shows openssl's own message.
    const ShellOutput out = RunShell("cd " + dir_.path() + " && " + command + " 2>&1");
    EXPECT_EQ(out.status, 0) << command << "\n" << out.out;
    return out.status == 0;
  }
  // The signer of the test data (cert-v1.der, rsa_key.der) in PEM.
  bool MakeSigner() {
    // The steps stop at the first that fails. The doubled backslash leaves the \n to the shell's
    // printf, so msg.txt ends in a single newline.
    return Make("openssl x509 -inform DER -in " + kData + "dumps/cert-v1.der -out v1.pem") &&
           Make("openssl rsa -inform DER -in " + kData + "asn1/rsa_key.der -out v1.key") &&
           Make("printf 'Hello dumps\\n' > msg.txt");
  }

  // Returns the alert code, 0 for success. `more` is added to the text as it is, so it must begin
  // with a space, as " -o" does.
  u16 Dump(const std::string& in, const std::string& out, const std::string& more = "") {
    const std::string text = "dump -fin " + Quoted(in) + " -fdump " + Quoted(out) + more;
    u32 n = static_cast<u32>(text.size());
    // Starts at a value that no test expects, so that a status which was never written does not
    // pass for success.
    u16 status = 0xFFFF;
    const u16 result = MacroRun(418, kCommands, text.c_str(), &n, &status);
    EXPECT_EQ(result, status);
    return result;
  }
  // The dump of a message in the directory, read back.
  std::vector<DumpEntry> DumpOf(const std::string& name) {
    EXPECT_EQ(Dump(P(name), P(name + ".txt")), 0) << name;
    return ReadDump(FileContents(P(name + ".txt")));
  }
  std::string Print(const std::string& name) {
    return RunShell("openssl cms -cmsout -print -inform DER -in " + P(name) + " 2>/dev/null").out;
  }

  ScratchDir dir_{"qel_p7dump_"};
};

// The value of the line after the attributeType line of `type` (the
// attribute's first value).
std::string AttributeValue(const std::vector<DumpEntry>& dump, const std::string& type) {
  // Relies on the dump writing an attribute's value straight after its type. The first attribute
  // of that type in the whole dump wins, and a type on the last line has no value to return.
  for (size_t i = 0; i + 1 < dump.size(); ++i)
    if (dump[i].label == "attributeType" && dump[i].value == type) return dump[i + 1].value;
  return "<none>";
}

// The hexadecimal of openssl's print of an OCTET STRING after `after`.
std::string PrintedOctets(const std::string& print, const std::string& after) {
  // `after` must occur in the print, since substr throws for a position past the end. The search
  // starts there because the print holds several OCTET STRINGs.
  std::istringstream in(print.substr(print.find(after)));
  std::string line, hex;
  while (std::getline(in, line)) {
    const size_t dash = line.find(" - ");
    // Lines before the first row of octets are skipped; once some have been read, the first line
    // without " - " closes the string.
    if (dash == std::string::npos && !hex.empty()) break;
    // Keeps the middle column of a row such as "0000 - 48 65 6c   Hel": the text begins after the
    // dash and ends at the three spaces before the readable characters, giving "48 65 6c".
    if (dash != std::string::npos) hex += line.substr(dash + 3, line.find("   ", dash + 3) - dash - 3);
  }
  return HexNormal(hex);
}

// "name: value" of the first line of openssl's print that holds the name.
std::string Printed(const std::string& print, const std::string& name) {
  const size_t at = print.find(name + ": ");
  if (at == std::string::npos) return "<none>";
  // The value starts after the name, colon and space and runs to the end of the line. For
  // "version: 1" the newline is 10 past the start of the name, and 10 - 7 - 2 leaves one
  // character.
  return print.substr(at + name.size() + 2, print.find('\n', at) - at - name.size() - 2);
}

TEST_F(P7Dumps, SignedMessageAgreesWithOpenssl) {
  ASSERT_TRUE(MakeSigner());
  // With -binary openssl signs the bytes of msg.txt without turning line ends into CRLF; otherwise
  // the digest in the message would differ from the one taken of the file below.
  ASSERT_TRUE(Make("openssl cms -sign -binary -in msg.txt -signer v1.pem -inkey v1.key -md sha1 -nodetach "
                   "-outform DER -out signed.der"));
  const std::vector<DumpEntry> dump = DumpOf("signed.der");
  const std::string print = Print("signed.der");
  ASSERT_EQ(Printed(print, "contentType"), "pkcs7-signedData (1.2.840.113549.1.7.2)");
  EXPECT_EQ(DumpValue(dump, "contentType"), "signedData");
  EXPECT_EQ(DumpValue(dump, "content.version"), Printed(print, "version"));
  EXPECT_EQ(DumpValue(dump, "content.digestAlgorithms.algorithm.1"), "sha1");
  const std::string signer = "content.signerInfos.signerInfo.1.";
  // Printed finds the first serialNumber in the print, which may be the certificate's own. The
  // signer refers to its certificate by issuer and serial number, so both places hold the same
  // value.
  EXPECT_EQ(DumpValue(dump, signer + "issuerAndSerialNumber.serialNumber"), Printed(print, "serialNumber"));
  EXPECT_EQ(Printed(print, "issuer"), "C=IT, ST=Lazio, O=Qel Dump, CN=No Extensions");
  EXPECT_EQ(DumpValue(dump, signer + "issuerAndSerialNumber.issuer.countryName"), "IT");
  EXPECT_EQ(DumpValue(dump, signer + "issuerAndSerialNumber.issuer.stateOrProvinceName"), "Lazio");
  EXPECT_EQ(DumpValue(dump, signer + "issuerAndSerialNumber.issuer.organizationName"), "Qel Dump");
  EXPECT_EQ(DumpValue(dump, signer + "issuerAndSerialNumber.issuer.commonName"), "No Extensions");
  EXPECT_EQ(DumpValue(dump, signer + "issuerAndSerialNumber.issuer.localityName"), "<unset>");
  ASSERT_NE(print.find("digestAlgorithm: \n          algorithm: sha1 (1.3.14.3.2.26)"), std::string::npos);
  EXPECT_EQ(DumpValue(dump, signer + "digestAlgorithm"), "sha1");
  EXPECT_EQ(DumpValue(dump, signer + "digestEncryptionAlgorithm"), "rsaEncryption");
  EXPECT_EQ(HexNormal(AttributeValue(dump, "messageDigest")), PrintedOctets(print, "object: messageDigest"));
  // A second, independent source for the digest: -r puts the digest first on the line, and its 40
  // hexadecimal digits are the 20 octets of SHA-1.
  EXPECT_EQ(HexNormal(AttributeValue(dump, "messageDigest")),
            HexNormal(RunShell("openssl dgst -sha1 -r " + P("msg.txt")).out.substr(0, 40)));
  EXPECT_EQ(AttributeValue(dump, "contentType"), "data");
  EXPECT_EQ(DumpValue(dump, signer + "unauthenticatedAttributes"), "<unset>");
  EXPECT_EQ(DumpValue(dump, "content.crls"), "<unset>");
  // The certificate in its own box, dumped whole.
  const std::vector<DumpEntry> certificate = DumpBox(dump, "certificate.1");
  EXPECT_EQ(DumpValue(certificate, "serialNumber"), "4660");
  EXPECT_EQ(DumpValue(certificate, "subject.commonName"), "No Extensions");
}

TEST_F(P7Dumps, EnvelopedMessageAgreesWithOpenssl) {
  ASSERT_TRUE(MakeSigner());
  // The recipient's certificate comes last, after the options. The content key, the IV and the RSA
  // padding are random, so this message can only be compared with openssl's print of the same
  // file, not with a golden dump.
  ASSERT_TRUE(Make("openssl cms -encrypt -binary -in msg.txt -des3 -outform DER -out enveloped.der v1.pem"));
  const std::vector<DumpEntry> dump = DumpOf("enveloped.der");
  const std::string print = Print("enveloped.der");
  EXPECT_EQ(DumpValue(dump, "contentType"), "envelopedData");
  EXPECT_EQ(DumpValue(dump, "content.version"), Printed(print, "version"));
  const std::string recipient = "content.recipientInfos.recipientInfo.1.";
  EXPECT_EQ(DumpValue(dump, recipient + "issuerAndSerialNumber.serialNumber"), Printed(print, "serialNumber"));
  EXPECT_EQ(DumpValue(dump, recipient + "issuerAndSerialNumber.issuer.commonName"), "No Extensions");
  EXPECT_EQ(DumpValue(dump, recipient + "keyEncryptionAlgorithm"), "rsaEncryption");
  EXPECT_EQ(HexNormal(DumpValue(dump, recipient + "encryptedKey")), PrintedOctets(print, "encryptedKey:"));
  EXPECT_EQ(DumpValue(dump, "content.encryptedContentInfo.contentType"), "data");
  ASSERT_NE(print.find("algorithm: des-ede3-cbc (1.2.840.113549.3.7)"), std::string::npos);
  // The algorithm's name is the value of this line itself, while its parameter is an entry one
  // level below it.
  const std::string cipher = DumpValue(dump, "content.encryptedContentInfo.contentEncryptionAlgorithm");
  EXPECT_EQ(cipher, "des-ede3-cbc");
  // The IV, the algorithm's parameter.
  EXPECT_EQ(HexNormal(DumpValue(dump, "content.encryptedContentInfo.contentEncryptionAlgorithm.parameter")),
            PrintedOctets(print, "contentEncryptionAlgorithm:"));
}

TEST_F(P7Dumps, CertificatesAndListsOfCrl2pkcs7) {
  ASSERT_TRUE(MakeSigner());
  ASSERT_TRUE(Make("openssl crl2pkcs7 -inform DER -in " + kData + "asn1/crl.der -certfile v1.pem -outform DER -out "
                   "crls.der"));
  const std::vector<DumpEntry> dump = DumpOf("crls.der");
  EXPECT_EQ(DumpValue(dump, "contentType"), "signedData");
  EXPECT_EQ(DumpValue(dump, "content.signerInfos"), "<none>") << "an empty set writes nothing";
  EXPECT_EQ(DumpValue(DumpBox(dump, "certificate.1"), "subject.commonName"), "No Extensions");
  const std::vector<DumpEntry> crl = DumpBox(dump, "crl.1");
  EXPECT_EQ(DumpValue(crl, "version"), "V2 (1)");
  const std::string issuer = RunShell("openssl crl -inform DER -in " + kData + "asn1/crl.der -noout -issuer "
                                      "-nameopt multiline").out;
  // The expected name is taken from the CRL by openssl, not written here, so the test data can
  // change without this line. A missing commonName makes at() throw.
  EXPECT_EQ(DumpValue(crl, "issuer.commonName"), MultilineName(issuer).at("commonName"));
}

// Golden dumps of messages whose bytes never change.
TEST_F(P7Dumps, GoldenDumps) {
  ASSERT_TRUE(MakeSigner());
  ASSERT_TRUE(Make("openssl cms -data_create -binary -in msg.txt -outform DER -out data.der"));
  // With -nocrl and only a certificate the result is a signedData message that has nobody in its
  // signerInfos.
  ASSERT_TRUE(Make("openssl crl2pkcs7 -nocrl -certfile v1.pem -outform DER -out empty.der"));
  // The innermost signer of a chain of three: Signer (1) is countersigned by Counter (2), and that
  // one by Counter Two (3).
  const Bytes inner = SignerInfo("Counter Two", 3);
  PutFile(P("two.der"), AsString(SignedData({SignerInfo("Signer One", 1), SignerInfo("Signer Two", 2)})));
  PutFile(P("counter.der"),
          AsString(SignedData({SignerInfo("Signer", 1, Countersignature(SignerInfo("Counter", 2, Countersignature(inner))))})));
  for (const char* name : {"data", "two", "empty", "counter"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(name) + ".der";
    ASSERT_EQ(Dump(P(file), P(file + ".txt")), 0);
    EXPECT_EQ(FileContents(P(file + ".txt")), FileContents(kData + "dumps/p7-" + name + ".txt"));
  }
  // The data message: its box, the content type and the closing rule.
  const std::string rule = "+" + std::string(76, '-') + "+\n";
  // The title has 28 characters, and 24 spaces on each side bring it to the 76 dashes of the rule.
  const std::string box = rule + "+" + std::string(24, ' ') + "PKCS#7 - General Information" + std::string(24, ' ') +
                          "+\n" + rule + "\n";
  EXPECT_EQ(FileContents(P("data.der.txt")), box + "- contentType........................ data\n\n" + rule + "\n");
  // Two signers one level below their set, each under its heading.
  const std::vector<DumpEntry> two = ReadDump(FileContents(P("two.der.txt")));
  EXPECT_EQ(DumpValue(two, "content.signerInfos.signerInfo.1.issuerAndSerialNumber.issuer.commonName"), "Signer One");
  EXPECT_EQ(DumpValue(two, "content.signerInfos.signerInfo.2.issuerAndSerialNumber.issuer.commonName"), "Signer Two");
  // A countersignature of a countersignature: two references, each
  // dumped after the report.
  const std::vector<DumpEntry> counter = ReadDump(FileContents(P("counter.der.txt")));
  EXPECT_EQ(DumpValues(counter, "content.signerInfos.signerInfo.1.unauthenticatedAttributes.attributeValue"),
            (std::vector<std::string>{"<see reference #1>"}));
  const std::vector<DumpEntry> section = DumpBox(counter, kCounterSignatureBox);
  // The outer countersignature gets the first number; the one inside it is found later and follows
  // as #2, so the section lists Counter before Counter Two.
  EXPECT_EQ(DumpValues(section, "reference"), (std::vector<std::string>{"<#1>", "<#2>"}));
  EXPECT_EQ(DumpValues(section, "issuerAndSerialNumber.issuer.commonName"),
            (std::vector<std::string>{"Counter", "Counter Two"}));
}

TEST_F(P7Dumps, SixHundredCountersignaturesAreAllListed) {
  Bytes attributes;
  // Bare signers keep the message small: each attribute takes about 89 octets, some 53,000 for all
  // 600. A messageDigest would add 39 to each and exceed the limit checked below.
  for (u32 i = 1; i <= 600; ++i) Append(attributes, Countersignature(SignerInfo("c", i, {}, true)));
  // Two length octets reach 65,535, and the margin is for the signer, sets and sequences wrapped
  // around these attributes.
  ASSERT_LT(attributes.size(), 65000u) << "the test's DER writer takes lengths of two octets";
  PutFile(P("many.der"), AsString(SignedData({SignerInfo("Signer", 1, attributes)})));
  const std::vector<DumpEntry> dump = DumpOf("many.der");
  const std::vector<DumpEntry> section = DumpBox(dump, kCounterSignatureBox);
  const std::vector<std::string> references = DumpValues(section, "reference");
  ASSERT_EQ(references.size(), 600u);
  EXPECT_EQ(references.back(), "<#600>");
  const std::vector<std::string> serials = DumpValues(section, "issuerAndSerialNumber.serialNumber");
  ASSERT_EQ(serials.size(), 600u);
  EXPECT_EQ(serials[599], "600");
  u32 seen = 0;
  // Counts only the reference whose number comes next: <see reference #1> while `seen` is 0, then
  // #2, and so on. The total reaches 600 only if all the references appear in ascending order.
  for (const DumpEntry& e : dump) seen += e.value == "<see reference #" + std::to_string(seen + 1) + ">";
  EXPECT_EQ(seen, 600u);
}

TEST_F(P7Dumps, Failures) {
  // A ContentInfo of a type that is none of the six.
  PutFile(P("other.der"), AsString(Tlv(0x30, Cat(OidDer("1.2.840.113549.1.7.9"), Tlv(0xA0, Tlv(0x04, Text("x")))))));
  PutFile(P("text.der"), "not DER at all");
  struct Case {
    std::string in;
    u16 alert;
  };
  // Three stages of refusal: a file that cannot be opened, bytes that do not parse, and a
  // certificate, which is good DER but no ContentInfo.
  const std::vector<Case> cases = {
      {P("missing.der"), kAlertCannotOpenInput},
      {P("text.der"), kAlertAsnParse},
      {kData + "dumps/cert-v1.der", kAlertBadP7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dump(c.in, P("out.txt")), c.alert) << c.in;
    // These refusals must come before the output is created. All the cases share out.txt, so a
    // file left by one would also fail those after it.
    EXPECT_EQ(FileContents(P("out.txt")), "<missing>") << c.in;
  }
  // An unknown content type: the title box and the closing rule, no field.
  EXPECT_EQ(Dump(P("other.der"), P("other.txt")), kAlertP7Incongruous);
  // Here the alert comes when the output has already been started, so unlike the cases above a
  // file remains.
  const std::string text = FileContents(P("other.txt"));
  EXPECT_NE(text.find("PKCS#7 - General Information"), std::string::npos);
  EXPECT_TRUE(ReadDump(text).empty());
  // An existing dump without o: 206 and its bytes stay.
  PutFile(P("old.txt"), "old bytes");
  PutFile(P("two.der"), AsString(SignedData({SignerInfo("One", 1)})));
  EXPECT_EQ(Dump(P("two.der"), P("old.txt")), kAlertOutputExists);
  EXPECT_EQ(FileContents(P("old.txt")), "old bytes");
  // The -o option is not in kDumpOptions, so it is not one of the command's own. Reading the
  // contentType back shows that the old bytes gave way to a real dump.
  EXPECT_EQ(Dump(P("two.der"), P("old.txt"), " -o"), 0);
  EXPECT_EQ(DumpValue(ReadDump(FileContents(P("old.txt"))), "contentType"), "signedData");
}

}  // namespace
}  // namespace qel
