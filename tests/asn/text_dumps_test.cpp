// The text dumps of certificates, revocation lists and requests made by
// the openssl command: the values of the dump read back by the test's own
// reader agree with what openssl prints for the same objects; a
// certificate without extensions against its golden dump; the failures,
// the bound of a field text and the translation table. A table of test
// sub-commands drives the dumps as the certificate and list commands do.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/dump_testing.h"
#include "asn/text_dumps.h"
#include "asn/x509_testing.h"
#include "macros/file_macro_testing.h"
#include "support/alert_codes.h"
#include "support/alerts.h"
#include "support/macro_frame.h"

namespace qel {
namespace {

// The DER of the option `name`, and the dump file opened as the commands
// open theirs.
struct CommandFiles {
  MemPtr<u8> der;
  u32 length = 0;
  UfFile* out = nullptr;
  u16 Open(OptRow* rows, const char* name) {
    u16 code = 0;
    der.reset(static_cast<u8*>(OptReadFile(rows, name, 8, nullptr, &length, &code)));
    if (!der) return code;
    out = OptOpenFile(rows, "fdump", kUfText | kUfWrite, nullptr, &code);
    return code;
  }
  u16 Close(u16 code) {
    const u16 closed = out ? UfClose(out) : 0;
    return code ? code : closed;
  }
};

// An upper-casing table for the translation test.
const u8* UpperTable() {
  static u8 table[256];
  for (int i = 0; i < 256; ++i) table[i] = static_cast<u8>(std::toupper(i));
  return table;
}

u16 CrtCommand(OptRow* rows) {
  CommandFiles files;
  if (u16 code = files.Open(rows, "fcert")) return files.Close(code);
  const OptRow* upper = OptGet(rows, "upper");
  return files.Close(CrtDumpDer(files.out, files.der.get(), files.length, upper->present ? UpperTable() : nullptr));
}

u16 CrlCommand(OptRow* rows) {
  CommandFiles files;
  if (u16 code = files.Open(rows, "fcrl")) return files.Close(code);
  AsnTree tree(DERparse(files.der.get(), files.length));
  if (!tree) return files.Close(kAlertAsnParse);
  return files.Close(CrlDumpTree(files.out, tree.get(), nullptr));
}

constexpr OptRow kCrtOptions[] = {OptDef("fcert", kValString, 1, "certificato"),
                                  OptDef("fdump", kValString, 1, "file di dump"),
                                  OptDef("upper", kValSwitch, 0, "tabella maiuscola"), OptEnd()};
constexpr OptRow kCrlOptions[] = {OptDef("fcrl", kValString, 1, "lista"),
                                  OptDef("fdump", kValString, 1, "file di dump"), OptEnd()};
constexpr OptRow kReqOptions[] = {OptDef("freq", kValString, 1, "richiesta"),
                                  OptDef("fdump", kValString, 1, "file di dump"), OptEnd()};
const SubCmdRow kCommands[] = {
    {"crt", kCrtOptions, CrtCommand, "dump di un certificato"},
    {"crl", kCrlOptions, CrlCommand, "dump di una lista"},
    {"req", kReqOptions, ReqDump, "dump di una richiesta"},
    SubCmdEnd(),
};

const char* const kNameFields[] = {"countryName",      "stateOrProvinceName",    "localityName",
                                   "organizationName", "organizationalUnitName", "commonName"};

class TextDumps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(objects_.made());
    ASSERT_TRUE(dir_.made());
    ResetAlertsForTests();
  }

  static std::string Quoted(const std::string& path) { return "\"" + path + "\""; }
  std::string P(const std::string& name) const { return dir_ / name; }

  u16 Dump(const std::string& text) {
    u32 n = static_cast<u32>(text.size());
    u16 status = 0xFFFF;
    const u16 result = MacroRun(407, kCommands, text.c_str(), &n, &status);
    EXPECT_EQ(result, status);
    return result;
  }
  // The dump of a fixture by a sub-command ("crt", "crl", "req" with its
  // file option), read back.
  std::vector<DumpEntry> DumpOf(const std::string& command, const std::string& option, const std::string& object) {
    const std::string out = P(object + "." + command + ".txt");
    EXPECT_EQ(Dump(command + " -" + option + " " + Quoted(objects_.path(object + ".der")) + " -fdump " + Quoted(out)),
              0)
        << object;
    return ReadDump(FileContents(out));
  }
  std::string Openssl(const std::string& arguments) { return objects_.Openssl(arguments); }

  // "name=value" of a one-line openssl answer.
  std::string After(const std::string& line, char mark = '=') {
    std::string value = line.substr(line.find(mark) + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
  }
  // The hexadecimal lines of openssl -text after a heading line, up to the
  // next line that is not hexadecimal with colons.
  std::string HexBlockAfter(const std::string& text, const std::string& heading) {
    std::istringstream in(text.substr(text.find(heading) + heading.size()));
    std::string line, hex;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos || line.find_first_not_of("0123456789abcdef:", start) != std::string::npos) break;
      hex += line;
    }
    return HexNormal(hex);
  }
  // The revocation list's first two UTCTIME texts, thisUpdate and
  // nextUpdate, as asn1parse prints them.
  std::vector<std::string> UtcTimes(const std::string& object) {
    std::istringstream in(Openssl("asn1parse -inform DER -in " + object + ".der"));
    std::vector<std::string> times;
    for (std::string line; std::getline(in, line);)
      if (line.find("UTCTIME") != std::string::npos) times.push_back(line.substr(line.rfind(':') + 1));
    return times;
  }
  // An openssl ISO 8601 date ("2026-12-27 04:07:45Z") as a UTCTime text.
  static std::string UtcOf(const std::string& iso) {
    std::string digits;
    for (char c : iso.substr(2))
      if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    return digits + "Z";
  }

  // The name fields of a dump under `heading`, checked against openssl's
  // multiline form; emailAddress is not among them.
  void ExpectName(const std::vector<DumpEntry>& dump, const std::string& heading, const std::string& opensslText) {
    const std::map<std::string, std::string> theirs = MultilineName(opensslText);
    for (const char* field : kNameFields) {
      const auto it = theirs.find(field);
      EXPECT_EQ(DumpValue(dump, heading + "." + field), it == theirs.end() ? "<unset>" : it->second)
          << heading << "." << field;
    }
  }

  X509Objects& objects_ = X509Objects::Get();
  ScratchDir dir_{"qel_dumps_"};
};

TEST_F(TextDumps, CertificatesAgreeWithOpenssl) {
  struct Case {
    const char* name;
    const char* subjectEmail;  // of subjectAltName
    const char* issuerEmail;   // of issuerAltName
  };
  for (const Case& c : {Case{"ca", "alt@example.com", "<unset>"}, Case{"leaf", "<unset>", "iss@example.com"},
                        Case{"san", "san@example.com", "ian@example.com"}, Case{"leaf-v1", "<unset>", "<unset>"}}) {
    SCOPED_TRACE(c.name);
    const std::string in = std::string("x509 -inform DER -in ") + c.name + ".der -noout ";
    const std::vector<DumpEntry> dump = DumpOf("crt", "fcert", c.name);
    const std::string serial = After(Openssl(in + "-serial"));
    if (serial.size() <= 8)
      EXPECT_EQ(DumpValue(dump, "serialNumber"), std::to_string(std::stoul(serial, nullptr, 16)));
    else
      EXPECT_EQ(HexNormal(DumpValue(dump, "serialNumber")), HexNormal(serial));
    ExpectName(dump, "subject", Openssl(in + "-subject -nameopt multiline"));
    ExpectName(dump, "issuer", Openssl(in + "-issuer -nameopt multiline"));
    // The e-mail lines come from the alternative names, not from the Names.
    EXPECT_EQ(DumpValue(dump, "subject.emailAddress"), c.subjectEmail);
    EXPECT_EQ(DumpValue(dump, "issuer.emailAddress"), c.issuerEmail);
    EXPECT_EQ(DumpValue(dump, "validity.notBefore"), UtcOf(After(Openssl(in + "-startdate -dateopt iso_8601"))));
    EXPECT_EQ(DumpValue(dump, "validity.notAfter"), UtcOf(After(Openssl(in + "-enddate -dateopt iso_8601"))));
    const std::string text = Openssl(in + "-text");
    EXPECT_NE(text.find("(" + DumpValue(dump, "nbits") + " bit)"), std::string::npos);
    EXPECT_EQ(DumpValue(dump, "algorithm"), "rsaEncryption");
    EXPECT_NE(text.find("Signature Algorithm: " + DumpValue(dump, "signedWith")), std::string::npos);
    EXPECT_EQ(DumpNumberHex(DumpValue(dump, "publicKey.modulus")), HexNormal(After(Openssl(in + "-modulus"))));
    EXPECT_EQ(DumpValue(dump, "publicKey.exponent"), "00010001 (65537)");
    EXPECT_EQ(HexNormal(DumpValue(dump, "signature")), HexBlockAfter(text, "Signature Value:"));
  }
}

TEST_F(TextDumps, CertificateExtensionsAgreeWithOpenssl) {
  const std::string in = "x509 -inform DER -in ca.der -noout ";
  const std::vector<DumpEntry> ca = DumpOf("crt", "fcert", "ca");
  const std::string e = "extensions.";
  // Both sides normalised: a key identifier may begin with a zero octet.
  EXPECT_EQ(HexNormal(DumpValue(ca, e + "subjectKeyIdentifier")),
            HexNormal(Openssl(in + "-ext subjectKeyIdentifier").substr(30)));
  ASSERT_NE(Openssl(in + "-ext basicConstraints").find("CA:TRUE, pathlen:3"), std::string::npos);
  EXPECT_EQ(DumpValue(ca, e + "basicConstraints.isCA"), "1");
  EXPECT_EQ(DumpValue(ca, e + "basicConstraints.pathLenConstraint"), "3");
  // openssl: "Digital Signature, Key Encipherment, Certificate Sign, CRL Sign".
  const std::string usage = Openssl(in + "-ext keyUsage");
  const std::map<std::string, std::string> usageNames = {
      {"digitalSignature", "Digital Signature"}, {"nonRepudiation", "Non Repudiation"},
      {"keyEncipherment", "Key Encipherment"},   {"dataEncipherment", "Data Encipherment"},
      {"keyAgreement", "Key Agreement"},         {"keyCertSign", "Certificate Sign"},
      {"cRLSign", "CRL Sign"}};
  for (const auto& [bit, name] : usageNames)
    EXPECT_EQ(DumpValue(ca, e + "keyUsage." + bit), usage.find(name) != std::string::npos ? "1" : "0") << bit;
  const std::string policies = Openssl(in + "-ext certificatePolicies");
  ASSERT_NE(policies.find("Policy: 1.3.6.1.4.1.9999.1"), std::string::npos);
  EXPECT_EQ(DumpValue(ca, e + "certificatePolicy.poliID"), "1-3-6-1-4-1-9999-1");
  ASSERT_NE(policies.find("CPS: http://cps.example/cps"), std::string::npos);
  EXPECT_EQ(DumpValue(ca, e + "certificatePolicy.cPSuri"), "http://cps.example/cps");
  EXPECT_EQ(DumpValue(ca, e + "certificatePolicy.organization"), "Org Name");
  EXPECT_EQ(DumpValue(ca, e + "certificatePolicy.noticeNumbers"), "1,2");
  EXPECT_EQ(DumpValue(ca, e + "certificatePolicy.explicitText"), "Explicit text");
  ASSERT_NE(Openssl(in + "-ext nsCertType").find("SSL Client, Object Signing CA"), std::string::npos);
  EXPECT_EQ(DumpValue(ca, e + "nsCertType.client"), "1");
  EXPECT_EQ(DumpValue(ca, e + "nsCertType.server"), "0");
  EXPECT_EQ(DumpValue(ca, e + "nsCertType.objectSigningCA"), "1");
  EXPECT_EQ(DumpValue(ca, e + "nsComment"), "A comment");
  EXPECT_EQ(DumpValue(ca, e + "nsBaseUrl"), "<unset>");

  // The leaf's authority key identifier: key id, the issuer's Name and
  // serial number.
  const std::vector<DumpEntry> leaf = DumpOf("crt", "fcert", "leaf");
  const std::string aki = Openssl("x509 -inform DER -in leaf.der -noout -ext authorityKeyIdentifier");
  const std::string keyid = aki.substr(aki.find("keyid:") + 6, aki.find('\n', aki.find("keyid:")) - aki.find("keyid:") - 6);
  const std::string serial = aki.substr(aki.find("serial:") + 7);
  EXPECT_EQ(HexNormal(DumpValue(leaf, e + "authorityKeyIdentifier.keyIdentifier")), HexNormal(keyid));
  EXPECT_EQ(HexNormal(DumpValue(leaf, e + "authorityKeyIdentifier.authorityCertSerialNumber")), HexNormal(serial));
  ExpectName(leaf, e + "authorityKeyIdentifier.authorityCertIssuer",
             Openssl("x509 -inform DER -in ca.der -noout -subject -nameopt multiline"));
  EXPECT_EQ(DumpValue(leaf, e + "authorityKeyIdentifier.authorityCertIssuer.emailAddress"), "root@example.com");
  EXPECT_EQ(DumpValue(leaf, e + "keyUsage.digitalSignature"), "1");
  EXPECT_EQ(DumpValue(leaf, e + "keyUsage.keyCertSign"), "<unset>") << "past the bits written";
}

// A certificate without extensions: every heading is there and every leaf
// below it says "<unset>"; the whole dump equals its golden file.
TEST_F(TextDumps, CertificateWithoutExtensions) {
  const std::string data = std::string(QEL_TEST_DATA) + "/dumps/";
  ASSERT_EQ(Dump("crt -fcert " + Quoted(data + "cert-v1.der") + " -fdump " + Quoted(P("v1.txt"))), 0);
  const std::string text = FileContents(P("v1.txt"));
  EXPECT_EQ(text, FileContents(data + "cert-v1.txt"));
  const std::vector<DumpEntry> dump = ReadDump(text);
  u32 headings = 0, leaves = 0;
  for (const DumpEntry& entry : dump) {
    if (entry.path.rfind("extensions", 0) != 0) continue;
    if (entry.value.empty()) {
      ++headings;
    } else {
      ++leaves;
      EXPECT_EQ(entry.value, "<unset>") << entry.path;
    }
  }
  EXPECT_EQ(headings, 8u);  // extensions and its seven sub-headings
  EXPECT_EQ(leaves, 42u);
}

TEST_F(TextDumps, RevocationListsAgreeWithOpenssl) {
  struct Case {
    const char* name;
    const char* number;
  };
  for (const Case& c : {Case{"crl", "4096"}, Case{"crl-py", "7"}}) {
    SCOPED_TRACE(c.name);
    const std::string in = std::string("crl -inform DER -in ") + c.name + ".der -noout ";
    const std::vector<DumpEntry> dump = DumpOf("crl", "fcrl", c.name);
    EXPECT_EQ(DumpValue(dump, "version"), "V2 (1)");
    EXPECT_EQ(std::to_string(std::stoul(After(Openssl(in + "-crlnumber")), nullptr, 16)), c.number);
    EXPECT_EQ(DumpValue(dump, "crlExtensions.cRLNumber"), c.number);
    EXPECT_EQ(DumpValue(dump, "crlExtensions.authorityKeyIdentifier.keyIdentifier"), "<unset>");
    const std::vector<std::string> times = UtcTimes(c.name);
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(DumpValue(dump, "thisUpdate"), times[0]);
    EXPECT_EQ(DumpValue(dump, "nextUpdate"), times[1]);
    ExpectName(dump, "issuer", Openssl(in + "-issuer -nameopt multiline"));
    EXPECT_EQ(DumpValue(dump, "issuer.emailAddress"), "<unset>") << "no issuerAltName";
    const std::string text = Openssl(in + "-text");
    EXPECT_NE(text.find("Signature Algorithm: " + DumpValue(dump, "signedWith")), std::string::npos);
    EXPECT_EQ(HexNormal(DumpValue(dump, "signature")), HexBlockAfter(text, "Signature Value:"));
  }
}

TEST_F(TextDumps, RequestsAgreeWithOpenssl) {
  struct Case {
    const char* name;
    const char* email;
    const char* password;
  };
  for (const Case& c : {Case{"req-sha1", "req@example.com", "secret pin 1234"},
                        Case{"req-md5", "<unset>", "<unset>"}}) {
    SCOPED_TRACE(c.name);
    const std::string in = std::string("req -inform DER -in ") + c.name + ".der -noout ";
    const std::vector<DumpEntry> dump = DumpOf("req", "freq", c.name);
    EXPECT_EQ(DumpValue(dump, "version"), "V1 (0)");
    const std::string subject = Openssl(in + "-subject -nameopt multiline");
    ExpectName(dump, "subject", subject);
    // A request has no extensions: the e-mail address is its Name's.
    EXPECT_EQ(DumpValue(dump, "subject.emailAddress"), c.email);
    const std::string text = Openssl(in + "-text");
    if (std::string(c.password) != "<unset>") {
      EXPECT_NE(text.find(std::string("challengePassword        :") + c.password), std::string::npos);
    }
    EXPECT_EQ(DumpValue(dump, "attributes.challengePassword"), c.password);
    EXPECT_EQ(DumpValue(dump, "attributes.emailAddress"), "<unset>");
    EXPECT_EQ(DumpValue(dump, "algorithm"), "rsaEncryption");
    EXPECT_NE(text.find("Signature Algorithm: " + DumpValue(dump, "signedWith")), std::string::npos);
    EXPECT_NE(text.find("(" + DumpValue(dump, "nbits") + " bit)"), std::string::npos);
    EXPECT_EQ(DumpNumberHex(DumpValue(dump, "publicKey.modulus")), HexNormal(After(Openssl(in + "-modulus"))));
    EXPECT_EQ(DumpValue(dump, "publicKey.exponent"), "00010001 (65537)");
  }
  // The request's labels sit in a column of 28, its title in a box.
  const std::string text = FileContents(P("req-md5.req.txt"));
  const std::string box = "+" + std::string(76, '-') + "+\n+" + std::string(32, ' ') + "X509 request";
  EXPECT_EQ(text.substr(0, box.size()), box);
  EXPECT_NE(text.find("\n- version.................... V1 (0)\n"), std::string::npos);
}

TEST_F(TextDumps, Failures) {
  const std::string out = Quoted(P("out.txt"));
  struct Case {
    std::string command;
    u16 alert;
  };
  const std::vector<Case> cases = {
      {"crt -fcert " + Quoted(objects_.path("crl.der")) + " -fdump " + out, kAlertBadCertificate},
      {"crt -fcert " + Quoted(std::string(QEL_TEST_DATA) + "/dumps/README") + " -fdump " + out, kAlertAsnParse},
      {"req -freq " + Quoted(objects_.path("ca.der")) + " -fdump " + out, kAlertBadRequest},
      {"req -freq " + Quoted(P("missing.der")) + " -fdump " + out, kAlertCannotOpenInput},
  };
  for (const Case& c : cases) {
    std::remove(P("out.txt").c_str());
    EXPECT_EQ(Dump(c.command), c.alert) << c.command;
    EXPECT_TRUE(EmptyOrAbsent(P("out.txt"))) << c.command;
  }
  // A list dump of a certificate writes nothing and succeeds.
  std::remove(P("out.txt").c_str());
  EXPECT_EQ(Dump("crl -fcrl " + Quoted(objects_.path("ca.der")) + " -fdump " + out), 0);
  EXPECT_EQ(FileContents(P("out.txt")), "");
  // An existing dump file without o: 206 and its bytes stay; with o it is
  // replaced.
  PutFile(P("out.txt"), "old bytes");
  const std::string request = "req -freq " + Quoted(objects_.path("req-md5.der")) + " -fdump " + out;
  EXPECT_EQ(Dump(request), kAlertOutputExists);
  EXPECT_EQ(FileContents(P("out.txt")), "old bytes");
  EXPECT_EQ(Dump(request + " -o"), 0);
  EXPECT_EQ(DumpValue(ReadDump(FileContents(P("out.txt"))), "subject.commonName"), "Request Two");
}

// A field text longer than the bound ends the dump with alert 6: the lines
// before it stay in the file, which is closed.
TEST_F(TextDumps, FieldTextPastTheBound) {
  std::string identifier;
  for (int i = 0; i < 2100; ++i) identifier += (i ? ":" : "") + std::string("A5");
  ASSERT_EQ(RunShell("cd " + dir_.path() + " && openssl req -x509 -newkey rsa:1024 -nodes -keyout k.pem -subj /CN=Long " +
                     "-addext subjectKeyIdentifier=" + identifier + " -outform DER -out long.der 2>&1")
                .status,
            0);
  EXPECT_EQ(Dump("crt -fcert " + Quoted(P("long.der")) + " -fdump " + Quoted(P("long.txt"))), kAlertBadOutputLength);
  const std::string text = FileContents(P("long.txt"));
  ASSERT_GE(text.size(), 14u);
  EXPECT_EQ(text.substr(text.size() - 14), "\n- extensions\n");
  EXPECT_NE(text.find("    commonName"), std::string::npos);
}

// With a table, names and other free texts are translated; numbers,
// identifiers and hexadecimal are not.
TEST_F(TextDumps, TranslationTable) {
  ASSERT_EQ(Dump("crt -upper -fcert " + Quoted(objects_.path("ca.der")) + " -fdump " + Quoted(P("up.txt"))), 0);
  const std::vector<DumpEntry> dump = ReadDump(FileContents(P("up.txt")));
  EXPECT_EQ(DumpValue(dump, "subject.commonName"), "QEL ROOT");
  EXPECT_EQ(DumpValue(dump, "subject.emailAddress"), "ALT@EXAMPLE.COM");
  EXPECT_EQ(DumpValue(dump, "extensions.nsComment"), "A COMMENT");
  EXPECT_EQ(DumpValue(dump, "algorithm"), "rsaEncryption");
  EXPECT_EQ(DumpValue(dump, "version"), "V3 (2)");
  EXPECT_EQ(DumpValue(dump, "extensions.certificatePolicy.poliID"), "1-3-6-1-4-1-9999-1");
  char text[] = "Roma";
  DumpTranslate(text, nullptr);
  EXPECT_STREQ(text, "Roma");
}

}  // namespace
}  // namespace qel
