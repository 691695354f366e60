// The PKCS#7 reader exports READP7, LOADP7, FREEP7, GETP7, GETP7CT and
// GETP7CL: field texts against openssl's prints of the same message, the
// certificates and lists it carries against their files, the argument
// checks, typed handles and a full table; AsnNodeText by node kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "asn/object_table.h"
#include "asn/x509_fields.h"
#include "support/alert_codes.h"
#include "pkcs7_testing.h"
#include "x509_testing.h"

namespace qel {
namespace {

// Works on its own copy of the string and returns it. The cast to unsigned char is needed because
// toupper is undefined for negative values, which a plain char may hold. Used to compare openssl's
// hex with GETP7's upper-case hex.
std::string Hex2Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const std::string kSigner = "-signer alice.pem -inkey alice.key -certfile ca.pem -md sha1";

// Each test starts with an empty object table and one freshly loaded message, so a test may free
// handles or fill the table without affecting the next.
class P7Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so tests can rely on the files
    // and on a non-zero handle.
    ASSERT_TRUE(p7.made());
    ObjReleaseAllForTests();
    // Signed twice (alice with default attributes, bob without), with
    // certificates.
    p7.Run("openssl cms -sign -nodetach -binary " + kSigner +
           " -in message.txt -outform DER -out one.der");
    // The second signer joins the first in the same message. Because of -noattr only alice's
    // SignerInfo has authenticatedAttributes, which lets one message show both a present and an
    // absent attribute set.
    p7.Run("openssl cms -resign -inform DER -in one.der -signer bob.pem -inkey bob.key -md sha1 -noattr "
           "-outform DER -out signed.der");
    der = FileBytes(p7.path("signed.der"));
    handle = Load(der);
    ASSERT_NE(handle, 0u);
  }
  void TearDown() override { ObjReleaseAllForTests(); }

  u32 Load(const Bytes& bytes, u16* status = nullptr) {
    // The handle starts at 77, so a caller that expects 0 after a failed load also proves that
    // LOADP7 wrote it.
    u32 n = static_cast<u32>(bytes.size()), h = 77;
    u16 s = 0;
    LOADP7(bytes.data(), &n, &h, &s);
    if (status) *status = s;
    return h;
  }
  // GETP7's text of a path, and its status through *status.
  std::string Get(const std::string& path, u16* status = nullptr, u32 h = 0) {
    // Text and length start with values no case expects, so a GETP7 that leaves either untouched
    // is noticed, on failures too. A handle argument of 0 means the fixture's message; handle 0
    // itself is therefore tested with a direct call in ArgumentChecks.
    char text[kFieldTextRoom] = "garbage";
    u32 n = static_cast<u32>(path.size()), len = 99;
    u16 s = 0;
    if (!h) h = handle;
    GETP7(&h, reinterpret_cast<const u8*>(path.data()), &n, reinterpret_cast<u8*>(text), &len, &s);
    if (status) *status = s;
    // Holds for failures as well: the text must be terminated, and the length excludes the
    // terminator.
    EXPECT_EQ(std::strlen(text), len) << path;
    return text;
  }

  P7Objects& p7 = P7Objects::Get();
  Bytes der;
  u32 handle = 0;
};

TEST_F(P7Exports, FieldTextsAgreeWithOpenssl) {
  const std::string printed = p7.Run("openssl cms -cmsout -print -inform DER -in signed.der");
  // The first 7 characters, "serial=", are cut off below and the rest is read as hex: 0A11CE
  // becomes 659918, the decimal form in which GETP7 gives a small INTEGER.
  const std::string serial = p7.Run("openssl x509 -in alice.pem -noout -serial");  // serial=0A11CE
  // With -r the digest comes first on the line, so 40 characters are the 20 octets of SHA-1. It
  // equals the messageDigest because the message was signed with -binary, without line-end
  // conversion.
  const std::string sha1 = Hex2Upper(p7.Run("openssl dgst -sha1 -r message.txt").substr(0, 40));
  // openssl writes its SETs sorted: which signer is alice's?
  const std::string aliceSerial = std::to_string(std::stoul(serial.substr(7), nullptr, 16));
  // If signer 1 is not alice's, signer 2 is assumed to be; the assertion after this stops the test
  // when neither carries her serial number.
  const std::string a = Get("signerInfo.1.serialNumber") == aliceSerial ? "signerInfo.1" : "signerInfo.2";
  const std::string b = a == "signerInfo.1" ? "signerInfo.2" : "signerInfo.1";
  ASSERT_EQ(Get(a + ".serialNumber"), aliceSerial);
  struct Case {
    std::string path;
    std::string text;
  };
  // Positions in a path count from 1, so messageDigest.1 is the first such attribute, while .0 and
  // .2 name nothing here. A path that leads nowhere gives the empty text with status 0, not an
  // alert; a constructed node gives CLASSEQ. The last number of an attribute path picks one value
  // in the attribute's set.
  const Case cases[] = {
      {"contentType", "signedData"},
      {"content", "CLASSEQ"},
      {"version", "1"},
      {a + ".version", "1"},
      {b + ".version", "1"},
      {"signerInfo.3.version", ""},
      {a + ".issuerAndSerialNumber.issuer.commonName", "P7 Root"},
      {a + ".digestAlgorithm.algorithmId", "sha1"},
      {a + ".digestEncryptionAlgorithm.algorithmId", "rsaEncryption"},
      {"digestAlgorithms.algorithm.1.algorithmId", "sha1"},
      {a + ".authenticatedAttributes.messageDigest.1.attributeValue.1", sha1},
      {a + ".authenticatedAttributes.messageDigest.2.attributeValue.1", ""},
      {a + ".authenticatedAttributes.messageDigest.0.attributeValue.1", ""},
      {a + ".authenticatedAttributes.messageDigest.1.attributeValue.2", ""},
      {a + ".authenticatedAttributes.contentType.1.attributeValue.1", "data"},
      {a + ".authenticatedAttributes", "CLASSEQ"},
      {a + ".authenticatedAttributes.messageDigest", ""},
      {b + ".authenticatedAttributes.messageDigest.1.attributeValue.1", ""},
      {a + ".nothing", ""},
      {"contentInfo.contentType", ""},  // never served
      {"certificates", ""},
  };
  for (const Case& c : cases) {
    u16 status = 99;
    EXPECT_EQ(Get(c.path, &status), c.text) << c.path;
    EXPECT_EQ(status, 0) << c.path;
  }
  // openssl prints the same digest and versions.
  std::string digestHex;
  // Collects the digest from the rows of openssl's hex dump, which may need more than one row for
  // 40 digits. Each row's octets follow " - ".
  for (size_t at = printed.find("messageDigest"); at != std::string::npos && digestHex.size() < 40;) {
    at = printed.find(" - ", at);
    if (at == std::string::npos) break;
    at += 3;
    // Steps over two digits and one separator, so "ab cd-ef" yields ABCDEF. A blank where a digit
    // should stand marks the end of the octets, before the row's character column.
    for (; at < printed.size() && digestHex.size() < 40 && printed[at] != '\n' && printed[at] != ' '; at += 3)
      digestHex += Hex2Upper(printed.substr(at, 2));
  }
  EXPECT_EQ(digestHex, sha1) << printed;
  // A NULL has no text.
  u16 status = 0;
  // Unlike a path that finds nothing, this one reaches a node, but one without a text form: the
  // text is empty and the status is an alert.
  EXPECT_EQ(Get(a + ".digestEncryptionAlgorithm.parameter", &status), "");
  EXPECT_EQ(status, kAlertAsnParse);
}

TEST_F(P7Exports, CertificatesAndListsAreTheirFiles) {
  // The three certificates (openssl sorts them), each its file.
  std::vector<Bytes> got;
  // The number is passed by address and starts at 1. The buffer is far larger than these
  // certificates, and only the first len octets are taken as the result.
  for (u32 i = 1; i <= 3; ++i) {
    Bytes out(70000, 0xEE);
    u32 len = 7;
    u16 status = 99;
    EXPECT_EQ(GETP7CT(&handle, &i, out.data(), &len, &status), 0);
    got.emplace_back(out.begin(), out.begin() + len);
  }
  // Three results and three different files, each found exactly once, make the results a
  // permutation of the files, whatever order the set has.
  for (const char* name : {"ca", "alice", "bob"})
    EXPECT_EQ(std::count(got.begin(), got.end(), p7.der(name)), 1) << name;
  u32 one = 1, four = 4;
  Bytes out(70000);
  u32 len = 5;
  u16 status = 0;
  // Going back to number 1 after number 3 gives the same octets: reading does not use a
  // certificate up.
  EXPECT_EQ(GETP7CT(&handle, &one, out.data(), &len, &status), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + len), got[0]);
  // A number past the last certificate is no error: the call succeeds and reports length 0, which
  // is how a caller finds the end.
  EXPECT_EQ(GETP7CT(&handle, &four, out.data(), &len, &status), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(GETP7CL(&handle, &one, out.data(), &len, &status), 0);  // no lists
  EXPECT_EQ(len, 0u);

  // A message without certificates around one with them has none: the
  // items are the message's own.
  {
    // The new message takes the whole signed.der as its content and gets no certificate or signer
    // of its own.
    P7Message outer = NewFrom(kP7Signed, p7.path("signed.der"));
    ASSERT_TRUE(outer && P7BuildSigned(outer.obj) && P7Save(p7.path("outer.der").c_str(), outer.obj));
  }
  const u32 outer = Load(FileBytes(p7.path("outer.der")));
  ASSERT_NE(outer, 0u);
  len = 5;
  EXPECT_EQ(GETP7CT(&outer, &one, out.data(), &len, &status), 0);
  EXPECT_EQ(len, 0u);

  // Without -certfile the message holds the revocation list alone. GETP7CL must find it and
  // GETP7CT must find nothing, so the two exports read separate sets.
  p7.Run("openssl crl2pkcs7 -in crl.pem -outform DER -out crls.der");
  const u32 crls = Load(FileBytes(p7.path("crls.der")));
  ASSERT_NE(crls, 0u);
  EXPECT_EQ(GETP7CL(&crls, &one, out.data(), &len, &status), 0);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + len), p7.der("crl"));
  EXPECT_EQ(GETP7CT(&crls, &one, out.data(), &len, &status), 0);
  EXPECT_EQ(len, 0u);
}

TEST_F(P7Exports, ArgumentChecks) {
  // 11 is the length of "contentType", the path used below. The same variable serves as length
  // wherever another argument is the bad one.
  u32 zero = 0, one = 1, n = 11, h = 0;
  u8 out[64];
  u32 len = 0;
  u16 status = 0;
  const u8* path = reinterpret_cast<const u8*>("contentType");
  const std::string longPath(2049, 'a');
  u32 longLen = 2049;
  std::string manyParts = "a";
  // 1 + 226 * 2 = 453 characters, well under the 2049 of the other path, so it is the number of
  // parts that gets this path refused.
  for (int i = 0; i < 226; ++i) manyParts += ".a";  // 227 parts
  u32 manyLen = static_cast<u32>(manyParts.size());
  const std::string longName(512, 'f');
  u32 nameLen = 512;
  struct Case {
    const char* what;
    u16 result;
    u16 alert;
  };
  // The calls run while the array is filled, in the order of the rows; the loop below only
  // compares. The expected values follow a pattern: 2 for a bad input argument, 3 for a missing
  // output argument, 5 for the length of a file name.
  const Case cases[] = {
      {"READP7 no name", READP7(nullptr, &n, &h, &status), 2},
      {"READP7 no length", READP7(path, nullptr, &h, &status), 2},
      {"READP7 no handle", READP7(path, &n, nullptr, &status), 3},
      {"READP7 name of 512", READP7(reinterpret_cast<const u8*>(longName.data()), &nameLen, &h, &status), 5},
      {"LOADP7 no DER", LOADP7(nullptr, &n, &h, &status), 2},
      {"LOADP7 no handle", LOADP7(der.data(), &n, nullptr, &status), 3},
      {"FREEP7 no handle", FREEP7(nullptr, &status), 2},
      {"GETP7 handle 0", GETP7(&zero, path, &n, out, &len, &status), 2},
      {"GETP7 no path", GETP7(&handle, nullptr, &n, out, &len, &status), 2},
      {"GETP7 no text", GETP7(&handle, path, &n, nullptr, &len, &status), 3},
      {"GETP7 no text length", GETP7(&handle, path, &n, out, nullptr, &status), 3},
      {"GETP7 path of 0", GETP7(&handle, path, &zero, out, &len, &status), 2},
      {"GETP7 path of 2049", GETP7(&handle, reinterpret_cast<const u8*>(longPath.data()), &longLen, out, &len, &status),
       2},
      {"GETP7 227 parts", GETP7(&handle, reinterpret_cast<const u8*>(manyParts.data()), &manyLen, out, &len, &status),
       2},
      {"GETP7CT handle 0", GETP7CT(&zero, &one, out, &len, &status), 2},
      {"GETP7CT no number", GETP7CT(&handle, nullptr, out, &len, &status), 2},
      {"GETP7CT no output", GETP7CT(&handle, &one, nullptr, &len, &status), 3},
      {"GETP7CT number 0", GETP7CT(&handle, &zero, out, &len, &status), 2},
      {"GETP7CL no length", GETP7CL(&handle, &one, out, nullptr, &status), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.alert) << c.what;
  // The parameter numbers of the documented checks.
  TraceLogFile log(1);
  // Three refused calls are repeated while the trace is on. The path length is GETP7's third
  // argument; the certificate number and the name length are the second arguments of theirs.
  GETP7(&handle, reinterpret_cast<const u8*>(longPath.data()), &longLen, out, &len, &status);
  GETP7CT(&handle, &zero, out, &len, &status);
  READP7(reinterpret_cast<const u8*>(longName.data()), &nameLen, &h, &status);
  log.Stop();
  const std::string text = log.Text();
  EXPECT_NE(text.find("parameter nr. 3"), std::string::npos) << text;
  EXPECT_NE(text.find("parameter nr. 2"), std::string::npos) << text;
}

TEST_F(P7Exports, LoadsHandlesAndFailures) {
  u16 status = 0;
  // A certificate is DER but no message; text is no DER.
  EXPECT_EQ(Load(p7.der("alice"), &status), 0u);
  // The two failures are told apart: DER of another structure gives the PKCS#7 alert, bytes that
  // do not parse give the ASN.1 one.
  EXPECT_EQ(status, kAlertBadP7);
  EXPECT_EQ(Load(Text("no DER"), &status), 0u);
  EXPECT_EQ(status, kAlertAsnParse);
  // READP7 of the file; of a missing one.
  const std::string name = p7.path("signed.der"), missing = p7.path("missing.der");
  u32 n = static_cast<u32>(name.size()), h = 0;
  EXPECT_EQ(READP7(reinterpret_cast<const u8*>(name.data()), &n, &h, &status), 0);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(Get("contentType", nullptr, h), "signedData");
  n = static_cast<u32>(missing.size());
  // Starts at 5 so that the 0 expected after the failure must have been written by READP7.
  u32 h2 = 5;
  EXPECT_EQ(READP7(reinterpret_cast<const u8*>(missing.data()), &n, &h2, &status), kAlertCannotOpenInput);
  EXPECT_EQ(h2, 0u);

  // FREEP7: the handle goes to 0; a freed or 0 handle frees nothing and
  // succeeds; GETP7 on a freed handle gives the empty text.
  const u32 freed = h;
  EXPECT_EQ(FREEP7(&h, &status), 0);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(FREEP7(&h, &status), 0);
  // FREEP7 has set h to 0, so the old number is tried from a copy. Nothing is loaded in between,
  // so it cannot name a newer message.
  u32 again = freed;
  EXPECT_EQ(FREEP7(&again, &status), 0);
  u16 s = 99;
  EXPECT_EQ(Get("contentType", &s, freed), "");
  EXPECT_EQ(s, 0);

  // A handle of another kind: 198, nothing freed.
  AsnTree cert = p7.Cert("alice");
  // release() hands the raw tree over, since the AsnTree would otherwise delete it while the
  // handle still refers to it.
  u32 other = ObjPut(cert.release(), kObjCertificate);
  ASSERT_NE(other, 0u);
  const u32 kept = other;
  EXPECT_EQ(FREEP7(&other, &status), kAlertBadP7);
  EXPECT_EQ(other, kept);
  EXPECT_TRUE(ObjTree(kept, kObjCertificate));
  EXPECT_EQ(Get("contentType", &s, kept), "");
  EXPECT_EQ(s, kAlertBadP7);

  // A text longer than a field text: alert 6, nothing written.
  ASSERT_TRUE(SaveData(p7.path("message.txt"), p7.path("data.der")));
  const u32 data = Load(FileBytes(p7.path("data.der")));
  EXPECT_EQ(Get("data", &s, data), "");
  EXPECT_EQ(s, kAlertBadOutputLength);

  // The table fills: the load after the last slot gives alert 30 and 0.
  ObjReleaseAllForTests();
  // Needs the empty table made just above: one leftover object would make the last of the 256
  // loads fail. The fixture's handle is gone from here on.
  for (int i = 0; i < 256; ++i) ASSERT_NE(Load(der), 0u) << i;
  EXPECT_EQ(Load(der, &status), 0u);
  EXPECT_EQ(status, kAlertSupport);
}

TEST(P7NodeText, EachKind) {
  ScratchDir dir("qel_p7_text_");
  PutFile(dir / "file", std::string(50000, 'z'));
  struct Case {
    const char* what;
    Bytes der;
    const char* text;  // nullptr: alert 29
  };
  // An INTEGER of up to 4 octets is shown as a signed decimal: FF is -1, 01000000 is 16777216. The
  // one of 5 octets appears as hex with its leading 00 kept. A BIT STRING loses its first octet,
  // the count of unused bits; a BMPString of Latin letters loses the zero octets; a BOOLEAN of 05
  // reads as 1.
  const Case cases[] = {
      {"small INTEGER", Tlv(0x02, {0xFF}), "-1"},
      {"INTEGER of 4", Tlv(0x02, {0x01, 0x00, 0x00, 0x00}), "16777216"},
      {"long INTEGER", Tlv(0x02, {0x00, 0xC1, 0x02, 0x03, 0x04}), "00C1020304"},
      {"OCTET STRING", Tlv(0x04, {0xAB, 0x01}), "AB01"},
      {"PrintableString", Tlv(0x13, Text("Roma")), "Roma"},
      {"BMPString", Tlv(0x1E, {0, 'R', 0, 'm'}), "Rm"},
      {"known OID", OidDer("1.3.14.3.2.26"), "sha1"},
      {"unknown OID", OidDer("1.2.3.4"), "1-2-3-4"},
      {"unknown OID with a zero arc", OidDer("1.2.3.0.5"), "1-2-3-0-5"},
      {"UTCTime", Tlv(0x17, Text("240102030405Z")), "240102030405Z"},
      {"BIT STRING", Tlv(0x03, {0x00, 0xAB, 0xCD}), "ABCD"},
      {"SEQUENCE", Tlv(0x30, Tlv(0x05, {})), "CLASSEQ"},
      {"BOOLEAN", Tlv(0x01, {0x05}), "1"},
      {"NULL", Tlv(0x05, {}), nullptr},
  };
  for (const Case& c : cases) {
    AsnTree node = Parsed(c.der);
    ASSERT_TRUE(node) << c.what;
    u16 status = 0;
    // The text is a new block that the caller frees, hence the owner around it; it is null when
    // the node has no text.
    AsnBlock<char> text(AsnNodeText(node.get(), &status));
    if (c.text) {
      ASSERT_TRUE(text) << c.what;
      EXPECT_STREQ(text.get(), c.text) << c.what;
    } else {
      EXPECT_FALSE(text) << c.what;
      EXPECT_EQ(status, kAlertAsnParse) << c.what;
    }
  }
  // The 50000 octets stay in the file, and the text is a fixed mark instead of their hex. The null
  // status pointer shows that a caller may leave it out.
  AsnTree file(AsnNewIndirect(0x04, (dir / "file").c_str(), nullptr, 0, 50000, 0));
  AsnBlock<char> text(AsnNodeText(file.get(), nullptr));
  ASSERT_TRUE(text);
  EXPECT_STREQ(text.get(), "[file]");
}

}  // namespace
}  // namespace qel
