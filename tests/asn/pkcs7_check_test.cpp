// The PKCS#7 structure checkers: messages that openssl writes pass and carry
// the field names; hand-made structures pass or fail by the rules of each
// structure, and the names of inner structures survive an outer failure.
#include <gtest/gtest.h>

#include <functional>

#include "asn/pkcs7_check.h"
#include "pkcs7_testing.h"
#include "x509_testing.h"

namespace qel {
namespace {

// Builds small DER structures from nested helpers, parses each into a tree and hands the root to a
// checker. The first test compares only the checker's yes or no; the second reads the names that a
// checker leaves on the nodes, so the checker has to run before any lookup by name. The third has
// openssl write real messages into the directory of the shared P7Objects, then sends those files
// down the same path of parse, check and lookup.
const char* const kData = "1.2.840.113549.1.7.1";
const char* const kSignedData = "1.2.840.113549.1.7.2";
const char* const kSha1 = "1.3.14.3.2.26";
const char* const kMd5 = "1.2.840.113549.2.5";
const char* const kDesCbc = "1.3.14.3.2.7";
const char* const kRc2 = "1.2.840.113549.3.2";
const char* const kRsa = "1.2.840.113549.1.1.1";

const Bytes kNull = Hex("0500");
// The value is a single content octet, so it must stay below 0x80 to read as a positive INTEGER;
// the largest used here is 58.
Bytes Int(u8 v) { return Tlv(0x02, {v}); }
// An empty Bytes among the parts adds nothing to the content, which is how the helpers below leave
// out an optional field.
Bytes Seq(const std::vector<Bytes>& parts) { return Tlv(0x30, Join(parts)); }
Bytes Set(const std::vector<Bytes>& parts) { return Tlv(0x31, Join(parts)); }
Bytes Octets(const Bytes& b) { return Tlv(0x04, b); }
// Without a parameter the SEQUENCE ends after the OID, which is not the same as a NULL parameter:
// AlgId(kMd5) has one child, AlgId(kMd5, kNull) has two.
Bytes AlgId(const char* oid, const Bytes& parameter = {}) { return Seq({OidDer(oid), parameter}); }
// The values come with their own tag instead of being wrapped in a SET here, so that a case can
// put something else in their place, as the contentType case does with a NULL.
Bytes Attribute(const char* oid, const Bytes& values) { return Seq({OidDer(oid), values}); }

Bytes IssuerSerial() { return Seq({kName, Int(5)}); }
// The attributes must be a complete [0] element, since they are placed as they stand between the
// digest algorithm and the encryption algorithm; the empty default leaves the field out.
Bytes SignerInfo(const Bytes& authAttrs = {}) {
  return Seq({Int(1), IssuerSerial(), AlgId(kSha1, kNull), authAttrs, AlgId(kRsa, kNull), Octets(Hex("0102"))});
}
Bytes DataInfo() { return Seq({OidDer(kData), Tlv(0xA0, Octets(Text("abc")))}); }
// Both optional and malformed parts come from the caller, already tagged: empty certs drop the
// [0], and signerInfos brings its own SET. The two digest algorithms differ on purpose of
// coverage, one with a NULL parameter and one with none.
Bytes Signed(const Bytes& certs, const Bytes& signerInfos) {
  return Seq({Int(1), Set({AlgId(kSha1, kNull), AlgId(kMd5)}), DataInfo(), certs, signerInfos});
}

// One row of the table: the checker to call, the encoding to parse for it, and the answer
// expected. The text in `what` is printed on failure, as the rows have no other label.
struct Case {
  const char* what;
  std::function<bool(AsnNode*)> check;
  Bytes der;
  bool passes;
};

TEST(P7Checkers, StructuresPassOrFailByTheirRules) {
  // One messageDigest attribute in a [0]. Its digest is a single octet where SHA-1 gives twenty,
  // and the SignerInfo that carries it is expected to pass, so the checker does not hold the
  // digest to the algorithm's length.
  const Bytes attrs = Tlv(0xA0, Attribute("1.2.840.113549.1.9.4", Set({Octets(Hex("AA"))})));
  // Many failing rows sit beside a passing one that differs in a single point, so that the row
  // shows which rule refused it. For RC2, INTEGER 58 followed by eight octets passes, and the same
  // two children in reverse order fail.
  const Case cases[] = {
      {"des-cbc wants its IV, not NULL", P7ChkAlgId, AlgId(kDesCbc, kNull), false},
      {"des-cbc with its IV", P7ChkAlgId, AlgId(kDesCbc, Octets(Bytes(8, 1))), true},
      {"des-ecb wants NULL", P7ChkAlgId, AlgId("1.3.14.3.2.6", Octets(Bytes(8, 1))), false},
      {"md5 without parameter", P7ChkAlgId, AlgId(kMd5), true},
      {"md5 with NULL", P7ChkAlgId, AlgId(kMd5, kNull), true},
      {"rc2 with its parameters", P7ChkAlgId, AlgId(kRc2, Seq({Int(58), Octets(Bytes(8, 2))})), true},
      {"rc2 parameters reversed", P7ChkAlgId, AlgId(kRc2, Seq({Octets(Bytes(8, 2)), Int(58)})), false},
      {"not an OID first", P7ChkAlgId, Seq({Int(1), kNull}), false},
      {"attribute of three children", P7ChkAttribute,
       Seq({OidDer("1.2.840.113549.1.9.4"), Set({Octets(Hex("AA"))}), kNull}), false},
      {"messageDigest holding an INTEGER", P7ChkAttribute, Attribute("1.2.840.113549.1.9.4", Set({Int(1)})), false},
      {"signingTime in GeneralizedTime", P7ChkAttribute,
       Attribute("1.2.840.113549.1.9.5", Set({Tlv(0x18, Text("20240101000000Z"))})), true},
      {"signingTime as an OCTET STRING", P7ChkAttribute,
       Attribute("1.2.840.113549.1.9.5", Set({Octets(Text("240101000000Z"))})), false},
      {"contentType with NULL values", P7ChkAttribute, Attribute("1.2.840.113549.1.9.3", kNull), true},
      {"unknown attribute, any value", P7ChkAttribute, Attribute("1.2.3.4", Set({Int(1), kNull})), true},
      {"emailAddress not IA5", P7ChkAttribute, Attribute("1.2.840.113549.1.9.1", Set({Tlv(0x0C, Text("a"))})),
       false},
      {"capabilities: des-cbc bare, rc2 with its bits", P7ChkAttribute,
       Attribute("1.2.840.113549.1.9.15", Set({Seq({Seq({OidDer(kDesCbc)}), Seq({OidDer(kRc2), Int(40)})})})), true},
      {"capability des-cbc with a parameter", P7ChkCapability, Seq({OidDer(kDesCbc), Octets(Bytes(8, 0))}), false},
      {"capability rc2 without bits", P7ChkCapability, Seq({OidDer(kRc2)}), false},
      {"capability rc2 with more after the bits", P7ChkCapability, Seq({OidDer(kRc2), Int(40), Int(1)}), false},
      {"ContentInfo of dataWithAttributes, content not examined", P7IsContentInfo,
       Seq({OidDer("1.2.840.113549.1.7.7"), Tlv(0xA0, Int(1))}), true},
      {"ContentInfo without content", P7IsContentInfo, Seq({OidDer(kSignedData)}), true},
      {"ContentInfo with an empty [0]", P7IsContentInfo, Seq({OidDer(kData), Hex("A000")}), false},
      {"ContentInfo whose content is [1]", P7IsContentInfo, Seq({OidDer(kData), Tlv(0xA1, Octets(Text("a")))}), false},
      {"ContentInfo whose content is primitive [0]", P7IsContentInfo, Seq({OidDer(kData), Tlv(0x80, Text("a"))}),
       false},
      {"ContentInfo with a third child", P7IsContentInfo,
       Seq({OidDer(kData), Tlv(0xA0, Octets(Text("a"))), kNull}), false},
      {"data holding an INTEGER", P7IsContentInfo, Seq({OidDer(kData), Tlv(0xA0, Int(1))}), false},
      {"a SET is no ContentInfo", P7IsContentInfo, Set({OidDer(kData)}), false},
      {"encryptedContent primitive", P7ChkEncContentInfo,
       Seq({OidDer(kData), AlgId(kDesCbc, Octets(Bytes(8, 0))), Tlv(0x80, Bytes(8, 9))}), true},
      {"encryptedContent constructed", P7ChkEncContentInfo,
       Seq({OidDer(kData), AlgId(kDesCbc, Octets(Bytes(8, 0))), Tlv(0xA0, Octets(Bytes(8, 9)))}), true},
      {"encryptedContent [1]", P7ChkEncContentInfo,
       Seq({OidDer(kData), AlgId(kDesCbc, Octets(Bytes(8, 0))), Tlv(0x81, Bytes(8, 9))}), false},
      {"SignerInfo without attributes", P7ChkSignerInfo, SignerInfo(), true},
      {"SignerInfo with attributes", P7ChkSignerInfo, SignerInfo(attrs), true},
      {"SignerInfo whose issuer is no Name", P7ChkSignerInfo,
       Seq({Int(1), Seq({Int(1), Int(5)}), AlgId(kSha1), AlgId(kRsa), Octets(Hex("01"))}), false},
      {"SignedData without certificates and crls", P7ChkSigned, Signed({}, Set({SignerInfo()})), true},
      {"SignedData whose [0] holds no certificate", P7ChkSigned,
       Signed(Tlv(0xA0, Seq({Int(1)})), Set({SignerInfo()})), false},
      {"SignedData with an empty certificates [0]", P7ChkSigned, Signed(Hex("A000"), Set({})), true},
      {"SignedData whose signer is no SignerInfo", P7ChkSigned, Signed({}, Set({Seq({Int(1)})})), false},
      {"IssuerAndSerialNumber with more", P7ChkIssuerSerial, Seq({kName, Int(5), Int(6)}), false},
      {"RecipientInfo", P7ChkRecipInfo, Seq({Int(0), IssuerSerial(), AlgId(kRsa, kNull), Octets(Hex("01"))}), true},
      {"P7ChkData on a [0]", P7ChkData, Tlv(0xA0, Cat(Octets(Text("a")), Int(1))), true},
      {"P7ChkData on a [0] of an INTEGER", P7ChkData, Tlv(0xA0, Int(1)), false},
  };
  // A row that does not parse ends the test, because the checker would be given no tree; a wrong
  // answer is only recorded, so one run lists all the rows that disagree.
  for (const Case& c : cases) {
    AsnTree tree = Parsed(c.der);
    ASSERT_TRUE(tree) << c.what;
    EXPECT_EQ(c.check(tree.get()), c.passes) << c.what;
  }
}

TEST(P7Checkers, NamesTheFieldsAndKeepsInnerNamesOnFailure) {
  // A SignedData refused for its signer keeps the names its algorithms got.
  AsnTree refused = Parsed(Signed({}, Set({Seq({Int(1)})})));
  EXPECT_FALSE(P7ChkSigned(refused.get()));
  // With no certificates the children are version, digest algorithms, content and signers. So
  // kids[1] is the SET of algorithms, its kids[0] the SHA-1 identifier and its kids[1] the MD5
  // one.
  EXPECT_STREQ(refused->kids[1]->kids[0]->name, "algorithm.1");
  EXPECT_STREQ(refused->kids[1]->kids[1]->name, "algorithm.2");
  EXPECT_STREQ(refused->kids[1]->kids[0]->kids[0]->name, "algorithmId");
  EXPECT_STREQ(refused->kids[1]->name, "");  // the structure's own names wait

  // Thirteen signers: the last is signerInfo.13; the RC2 parameters are named.
  std::vector<Bytes> signers(13, SignerInfo());
  // Thirteen takes the numbering past one digit, and the missing signerInfo.14 shows that it ends
  // with the last signer. Here the check starts at the outer ContentInfo, so it has to descend
  // through the [0] to reach the signers.
  AsnTree many = Parsed(Seq({OidDer(kSignedData), Tlv(0xA0, Signed({}, Set(signers)))}));
  ASSERT_TRUE(P7IsContentInfo(many.get()));
  EXPECT_TRUE(AsnFind(many.get(), "signerInfo.13"));
  EXPECT_FALSE(AsnFind(many.get(), "signerInfo.14"));
  // The certificates were left out of the encoding, so no node may get their name.
  EXPECT_FALSE(AsnFind(many.get(), "certificates"));
  // Labels writes a node before its children, hence issuer and then commonName. Between the two
  // algorithms no attribute name appears, because SignerInfo() was built without attributes.
  EXPECT_EQ(Labels(AsnFind(many.get(), "signerInfo.1")),
            "signerInfo.1 version issuerAndSerialNumber issuer commonName serialNumber digestAlgorithm algorithmId parameter "
            "digestEncryptionAlgorithm algorithmId parameter encryptedDigest ");
  AsnTree rc2 = Parsed(AlgId(kRc2, Seq({Int(58), Octets(Bytes(8, 2))})));
  ASSERT_TRUE(P7ChkAlgId(rc2.get()));
  // The root adds no label: an algorithm identifier gets its own name from the structure that
  // holds it, as algorithm.1 above, and here it stands alone.
  EXPECT_EQ(Labels(rc2.get()), "algorithmId parameter rc2ParameterVersion iv ");
}

TEST(P7Checkers, MessagesOfOpensslPass) {
  P7Objects& p7 = P7Objects::Get();
  ASSERT_TRUE(p7.made());
  // The -certfile option adds the CA certificate to the signer's own, which is why certificate.2
  // is looked for below.
  const std::string ee = "-signer alice.pem -inkey alice.key -certfile ca.pem -md sha1";
  // Each row gives an output file and the command that makes it, without the input and output
  // options, which the loop adds. The -secretkey value is 48 hexadecimal digits, the 24 octets of
  // a triple DES key.
  const std::pair<const char*, std::string> made[] = {
      {"cms-signed.der", "cms -sign -nodetach " + ee},
      {"cms-signed-noattr.der", "cms -sign -nodetach -noattr " + ee},
      {"cms-signed-stream.der", "cms -sign -nodetach -stream -binary " + ee},
      {"smime-signed.der", "smime -sign -nodetach " + ee},
      {"cms-enveloped.der", "cms -encrypt -des3 bob.pem"},
      {"cms-encrypted.der", "cms -EncryptedData_encrypt -des3 -secretkey 000102030405060708090A0B0C0D0E0F1011121314151617"},
      {"cms-digested.der", "cms -digest_create -md sha1"},
      {"crl2pkcs7.der", "crl2pkcs7 -in crl.pem -certfile ca.pem"},
  };
  for (const auto& [name, how] : made) {
    // The recipient certificate closes the command line.
    std::string command = "openssl " + how;
    std::string recipient;
    if (how.ends_with(" bob.pem")) {
      // Takes off the eight characters of " bob.pem", space included, so that the options can be
      // added before it. The row "cms -encrypt -des3 bob.pem" then runs as "openssl cms -encrypt
      // -des3 -in message.txt -outform DER -out cms-enveloped.der bob.pem".
      command.resize(command.size() - 8);
      recipient = " bob.pem";
    }
    // This command already names its input, the CRL, so it must not be given message.txt.
    if (how.starts_with("crl2pkcs7")) p7.Run(command + " -outform DER -out " + name);
    else p7.Run(command + " -in message.txt -outform DER -out " + name + recipient);
    AsnTree tree = Parsed(FileBytes(p7.path(name)));
    ASSERT_TRUE(tree) << name;
    EXPECT_TRUE(P7IsContentInfo(tree.get())) << name;
  }
  AsnTree signedTree = Parsed(FileBytes(p7.path("cms-signed.der")));
  ASSERT_TRUE(P7IsContentInfo(signedTree.get()));
  // The names come from several depths of one message, from the outer contentType to the signer's
  // encryptedDigest. The attribute names are there because this message was signed without
  // -noattr.
  for (const char* name : {"contentType", "content", "version", "digestAlgorithms", "algorithm.1", "contentInfo", "data",
                           "certificates", "certificate.1", "certificate.2", "signerInfos", "signerInfo.1",
                           "authenticatedAttributes", "attribute.1", "attributeType", "attributeValue",
                           "encryptedDigest"})
    EXPECT_TRUE(AsnFind(signedTree.get(), name)) << name;
  AsnTree smime = Parsed(FileBytes(p7.path("smime-signed.der")));
  ASSERT_TRUE(P7IsContentInfo(smime.get()));
  // smime -sign adds an attribute that lists the ciphers the signer supports, and its entries are
  // numbered as capability.N.
  EXPECT_TRUE(AsnFind(smime.get(), "capability.1"));
  AsnTree crls = Parsed(FileBytes(p7.path("crl2pkcs7.der")));
  ASSERT_TRUE(P7IsContentInfo(crls.get()));
  EXPECT_TRUE(AsnFind(crls.get(), "crl.1"));
}

}  // namespace
}  // namespace qel
