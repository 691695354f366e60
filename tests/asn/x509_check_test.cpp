// The structure checkers: openssl's requests, certificates and lists pass
// their own checker and no other, with the labels the field paths use;
// hand-made shapes around the optional and variable elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn/x509_check.h"
#include "x509_testing.h"

namespace qel {
namespace {

// Runs the checkers over parsed trees and compares both the verdict and the labels that a passing
// check leaves on the nodes. The bytes are either openssl's objects, reached through the fixture,
// or DER put together from small pieces by the tests. Parsed turns them into a tree, a checker
// walks and labels it, and Labels or AsnFind reads the names back. The labels live in the tree
// itself, so a checker has to run before they are read, and a tree that has already been checked
// is not the same input as a fresh one.
class X509CheckTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. This holds for the hand-made shapes
  // too, although those tests do not read the openssl objects.
  void SetUp() override { ASSERT_TRUE(objects_.made()); }
  X509Objects& objects_ = X509Objects::Get();
};

// The order matters: the first test counts its checkers 0, 1, 2 and compares that number with the
// kind, so 0 has to stay the request checker, 1 the certificate checker and 2 the list checker.
enum Kind { kRequest, kCertificate, kCrl };

// Crosses eight objects with three checkers. Of the 24 runs exactly eight must pass, one for each
// object; the other 16 show that a checker refuses the two foreign kinds.
TEST_F(X509CheckTest, EachObjectPassesItsOwnCheckerOnly) {
  const std::pair<const char*, Kind> objects[] = {
      {"req-sha1", kRequest}, {"req-md5", kRequest}, {"ca", kCertificate}, {"leaf", kCertificate},
      {"leaf-v1", kCertificate}, {"sha256", kCertificate}, {"crl", kCrl}, {"crl-py", kCrl},
  };
  for (const auto& [name, kind] : objects) {
    SCOPED_TRACE(name);
    for (int checker = 0; checker < 3; ++checker) {
      // Parsed anew for each checker, because a checker writes labels into the tree. With a shared
      // tree the labels of one run could affect the verdict of the next, above all for CrlIsCrl,
      // which accepts a list that is already labelled.
      AsnTree tree = Parsed(objects_.der(name));
      ASSERT_TRUE(tree);
      const bool passed = checker == kRequest ? ReqCheck(tree.get()) : checker == kCertificate ? CrtCheck(tree.get())
                                                                                              : CrlIsCrl(tree.get());
      // For "ca" the kind is 1, so the runs with checker 0 and 2 must give false and only the run
      // with 1 true.
      EXPECT_EQ(passed, checker == kind) << "checker " << checker;
    }
  }
  // A null tree, such as a failed parse leaves, is refused by each checker with false and is not
  // dereferenced.
  EXPECT_FALSE(ReqCheck(nullptr));
  EXPECT_FALSE(CrtCheck(nullptr));
  EXPECT_FALSE(CrlCheck(nullptr));
  EXPECT_FALSE(CrlIsCrl(nullptr));
}

// Pins the full sequence of labels for real objects, so that a missing, extra or misplaced label
// shows up even where the verdict stays true.
TEST_F(X509CheckTest, LabelsOfOpensslObjects) {
  struct Case {
    const char* object;
    Kind kind;
    // Labels in tree order, a node before its children, each followed by one space; hence the
    // trailing space in the expected texts. Nodes without a label leave nothing behind.
    const char* labels;
  };
  // In certificates and lists "signature" occurs twice: first the algorithm inside the signed
  // part, at the end the signature value, with "signedWith" naming the outer algorithm. A request
  // has no inner algorithm, so there it occurs once. Entries of a list are labelled by position,
  // "1" and "2".
  const Case cases[] = {
      {"req-sha1", kRequest,
       "TBSObject version subject countryName stateOrProvinceName localityName organizationName "
       "organizationalUnitName commonName emailAddress subjectPublicKeyInfo algorithm subjectPublicKey attributes "
       "challengePassword signedWith signature "},
      {"ca", kCertificate,
       "TBSObject version serialNumber signature issuer countryName stateOrProvinceName localityName "
       "organizationName organizationalUnitName commonName emailAddress validity notBefore notAfter subject "
       "countryName stateOrProvinceName localityName organizationName organizationalUnitName commonName "
       "emailAddress subjectPublicKeyInfo algorithm subjectPublicKey extensions subjectKeyIdentifier extnID "
       "extnValue keyUsage extnID critical extnValue basicConstraints extnID critical extnValue subjectAltName "
       "extnID extnValue nsCertType extnID extnValue nsComment extnID extnValue certificatePolicy extnID extnValue "
       "authorityKeyIdentifier extnID extnValue signedWith signature "},
      {"leaf-v1", kCertificate,
       "TBSObject serialNumber signature issuer countryName stateOrProvinceName localityName organizationName "
       "organizationalUnitName commonName emailAddress validity notBefore notAfter subject countryName "
       "organizationName commonName subjectPublicKeyInfo algorithm subjectPublicKey signedWith signature "},
      {"crl", kCrl,
       "TBSObject version signature issuer countryName stateOrProvinceName localityName organizationName "
       "organizationalUnitName commonName emailAddress thisUpdate nextUpdate revokedCertificates 1 userCertificate "
       "revocationDate crlEntryExtensions reasonCode extnID extnValue holdInstruction extnID extnValue 2 "
       "userCertificate revocationDate crlEntryExtensions reasonCode extnID extnValue crlExtensions cRLNumber "
       "extnID extnValue signedWith signature "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    AsnTree tree = Parsed(objects_.der(c.object));
    ASSERT_TRUE(tree);
    // Lists go through CrlCheck here, while the second run below uses CrlIsCrl, so for them the
    // repeat also covers the path of an already labelled tree.
    ASSERT_TRUE(c.kind == kRequest ? ReqCheck(tree.get()) : c.kind == kCertificate ? CrtCheck(tree.get())
                                                                                   : CrlCheck(tree.get()));
    const std::string first = Labels(tree.get());
    EXPECT_EQ(first, c.labels);
    // A second run writes the same labels.
    ASSERT_TRUE(c.kind == kRequest ? ReqCheck(tree.get()) : c.kind == kCertificate ? CrtCheck(tree.get())
                                                                                   : CrlIsCrl(tree.get()));
    // Labels must be replaced or kept by a repeated check, not appended to, or the texts would
    // differ.
    EXPECT_EQ(Labels(tree.get()), first);
  }
}

// Covers the optional parts of the signed certificate body: the version under [0], the unique
// identifiers [1] and [2], and the extensions under [3]. A version 1 certificate has none of them,
// leaving the six elements serial, algorithm, issuer, validity, subject and key info.
TEST_F(X509CheckTest, CertificateShapes) {
  // [0] is an explicit tag, so the INTEGER sits inside it. The value 2 means version 3, as
  // versions count from zero.
  const Bytes version = Tlv(0xA0, Tlv(0x02, {0x02}));
  // Two layers: the explicit [3] and in it the SEQUENCE that lists the extensions, here with a
  // single one.
  const Bytes extensions = Tlv(0xA3, Tlv(0x30, kExtension));
  struct Case {
    const char* what;
    Bytes der;
    bool passes;
    const char* label;  // a label the check writes, or "" 
  };
  // The unique identifiers use the primitive tags 0x81 and 0x82; the constructed 0xA2 holding
  // extensions must not pass as one of them. "validity of one time" keeps all six elements so that
  // only the validity is wrong, whereas "five elements" lacks the key info. "a bad extension" has
  // an OID but no value, which shows that the verdict on an extension reaches the whole
  // certificate.
  const Case cases[] = {
      {"version 1", Certificate({}, {}), true, "serialNumber"},
      {"version 3 with extensions", Certificate({version}, {extensions}), true, "basicConstraints"},
      {"unique identifiers", Certificate({version}, {Tlv(0x81, Hex("00AA")), Tlv(0x82, Hex("00BB")), extensions}),
       true, "subjectUniqueID"},
      {"subject identifier alone", Certificate({version}, {Tlv(0x82, Hex("00BB"))}), true, "subjectUniqueID"},
      {"[1] in place of the version", Certificate({Tlv(0xA1, Tlv(0x02, {0x02}))}, {}), false, ""},
      {"a version of two elements", Certificate({Tlv(0xA0, Cat(Tlv(0x02, {2}), Tlv(0x02, {2})))}, {}), false, ""},
      {"extensions under [2]", Certificate({version}, {Tlv(0xA2, Tlv(0x30, kExtension))}), false, ""},
      {"empty [3]", Certificate({version}, {Tlv(0xA3, {})}), false, ""},
      {"two [3]", Certificate({version}, {extensions, extensions}), false, ""},
      {"a bad extension", Certificate({version}, {Tlv(0xA3, Tlv(0x30, Tlv(0x30, OidDer("2.5.29.19"))))}), false, ""},
      {"five elements", SignedDer(Tlv(0x30, Join({kSerialDer, kAlgorithm, kName, kValidity, kName}))), false, ""},
      {"validity of one time", SignedDer(Tlv(0x30, Join({kSerialDer, kAlgorithm, kName, Tlv(0x30, kTime), kName, kSpki}))),
       false, ""},
      {"empty TBS", SignedDer(Tlv(0x30, {})), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsnTree tree = Parsed(c.der);
    ASSERT_TRUE(tree);
    // The assertion is fatal: a first wrong verdict ends the test, and the later shapes are not
    // tried.
    ASSERT_EQ(CrtCheck(tree.get()), c.passes);
    if (c.passes) {
      EXPECT_NE(AsnFind(tree.get(), c.label), nullptr);
    }
  }
  AsnTree v1 = Parsed(Certificate({}, {}));
  ASSERT_TRUE(CrtCheck(v1.get()));
  // An absent version gets no label at all, so a reader of the label has to expect null for
  // version 1.
  EXPECT_EQ(AsnFind(v1.get(), "version"), nullptr);
  AsnTree v3 = Parsed(Certificate({version}, {extensions}));
  ASSERT_TRUE(CrtCheck(v3.get()));
  // The version label is on the INTEGER inside [0]; the [3] is
  // "extensions", its SEQUENCE unlabelled.
  EXPECT_EQ(AsnFind(v3.get(), "version")->tag, kAsnTagInteger);
  EXPECT_EQ(AsnFind(v3.get(), "extensions")->tag, 0xA3);
  EXPECT_STREQ(AsnFind(v3.get(), "extensions")->kids[0]->name, "");
}

// Exercises what may follow thisUpdate: nextUpdate, the entries and the extensions are each
// optional, and an entry has two elements, or three with its own extensions.
TEST_F(X509CheckTest, CrlShapes) {
  // Unlike in a certificate, the version of a list is a bare INTEGER without a [0] around it. The
  // value 1 means version 2.
  const Bytes v2 = Tlv(0x02, {0x01});
  const Bytes entry = Tlv(0x30, Cat(Tlv(0x02, {0x05}), kTime));
  const Bytes entryExt = Tlv(0x30, Join({Tlv(0x02, {0x06}), kTime, Tlv(0x30, kExtension)}));
  const Bytes crlExt = Tlv(0xA0, Tlv(0x30, kExtension));
  auto crl = [](const std::vector<Bytes>& parts) { return SignedDer(Tlv(0x30, Join(parts))); };
  struct Case {
    const char* what;
    Bytes der;
    bool passes;
  };
  // A version that is present must be 1: version 1 is expressed by leaving the element out, so an
  // explicit 0 is refused. With nextUpdate missing, a SEQUENCE directly after thisUpdate is taken
  // as the entries, and an empty one passes.
  const Case cases[] = {
      {"version 2, three elements", crl({v2, kAlgorithm, kName, kTime}), true},
      {"version 1 (no version)", crl({kAlgorithm, kName, kTime}), true},
      {"version INTEGER 0", crl({Tlv(0x02, {0x00}), kAlgorithm, kName, kTime}), false},
      {"nextUpdate, entries, extensions", crl({v2, kAlgorithm, kName, kTime, kTime, Tlv(0x30, Cat(entry, entryExt)), crlExt}),
       true},
      {"entries without nextUpdate", crl({v2, kAlgorithm, kName, kTime, Tlv(0x30, entry)}), true},
      {"empty list of entries", crl({v2, kAlgorithm, kName, kTime, Tlv(0x30, {})}), true},
      {"an entry without a date", crl({v2, kAlgorithm, kName, kTime, Tlv(0x30, Tlv(0x30, Tlv(0x02, {5})))}), false},
      {"an entry of four elements",
       crl({v2, kAlgorithm, kName, kTime, Tlv(0x30, Tlv(0x30, Join({Tlv(0x02, {5}), kTime, Tlv(0x30, {}), Tlv(0x30, {})})))}),
       false},
      {"extensions under [1]", crl({v2, kAlgorithm, kName, kTime, Tlv(0xA1, Tlv(0x30, kExtension))}), false},
      {"no thisUpdate", crl({v2, kAlgorithm, kName}), false},
      {"thisUpdate not a time", crl({v2, kAlgorithm, kName, Tlv(0x02, {1})}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsnTree tree = Parsed(c.der);
    ASSERT_TRUE(tree);
    EXPECT_EQ(CrlCheck(tree.get()), c.passes);
  }
  AsnTree full = Parsed(crl({v2, kAlgorithm, kName, kTime, kTime, Tlv(0x30, Cat(entry, entryExt)), crlExt}));
  ASSERT_TRUE(CrlCheck(full.get()));
  // Starting at the first child limits the text to the signed part, so the outer "signedWith" and
  // "signature" do not appear. The entry with serial 5 is labelled "1" and the one with serial 6
  // "2": the label is the position, not the serial number.
  EXPECT_EQ(Labels(full->kids[0]),
            "TBSObject version signature issuer commonName thisUpdate nextUpdate revokedCertificates 1 userCertificate "
            "revocationDate 2 userCertificate revocationDate crlEntryExtensions basicConstraints extnID extnValue "
            "crlExtensions basicConstraints extnID extnValue ");
  // A checked list is taken as it is.
  EXPECT_TRUE(CrlIsCrl(full.get()));
}

// The signed part of a request has three elements, or four with attributes under [0]; anything
// shorter, longer or differently tagged is refused.
TEST_F(X509CheckTest, RequestShapesAndAttributes) {
  const Bytes version = Tlv(0x02, {0x00});
  // This attribute holds its value directly after the OID, while the password below wraps it in a
  // SET (0x31). Both forms have to be accepted.
  const Bytes email = Tlv(0x30, Cat(OidDer(kEmail), Tlv(0x16, Text("a@b"))));
  const Bytes password = Tlv(0x30, Cat(OidDer("1.2.840.113549.1.9.7"), Tlv(0x31, Tlv(0x13, Text("pin")))));
  // An OID without a known label: the attribute must pass and stay unlabelled.
  const Bytes unknown = Tlv(0x30, Cat(OidDer("1.2.3.4"), Tlv(0x31, Tlv(0x13, Text("?")))));
  auto request = [&](const std::vector<Bytes>& extra) {
    std::vector<Bytes> parts = {version, kName, kSpki};
    // Extra parts follow version, name and key info, so the first of them becomes the fourth
    // element, kids[3] of the signed part.
    for (const Bytes& p : extra) parts.push_back(p);
    return SignedDer(Tlv(0x30, Join(parts)));
  };
  struct Case {
    const char* what;
    Bytes der;
    bool passes;
  };
  const Case cases[] = {
      {"three elements", request({}), true},
      {"attributes of both forms", request({Tlv(0xA0, Join({email, password, unknown}))}), true},
      {"empty attributes", request({Tlv(0xA0, {})}), true},
      {"attributes under [1]", request({Tlv(0xA1, email)}), false},
      {"an attribute without OID", request({Tlv(0xA0, Tlv(0x30, Tlv(0x02, {1})))}), false},
      {"five elements", request({Tlv(0xA0, {}), Tlv(0xA0, {})}), false},
      {"two elements", SignedDer(Tlv(0x30, Cat(version, kName))), false},
      {"key info of three elements", SignedDer(Tlv(0x30, Join({version, kName, Tlv(0x30, Join({kAlgorithm, Tlv(0x03, Hex("00")), kTime}))}))),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsnTree tree = Parsed(c.der);
    ASSERT_TRUE(tree);
    EXPECT_EQ(ReqCheck(tree.get()), c.passes);
  }
  AsnTree tree = Parsed(request({Tlv(0xA0, Join({email, password, unknown}))}));
  ASSERT_TRUE(ReqCheck(tree.get()));
  // The unknown attribute passes the check but adds nothing to this text.
  EXPECT_EQ(Labels(tree->kids[0]->kids[3]), "attributes emailAddress challengePassword ");
  // The label sits on the string inside the SET, not on the attribute around it, so the value can
  // be read straight from the node found. The explicit length of 3 avoids relying on a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(AsnFind(tree.get(), "challengePassword")->val), 3), "pin");
}

// An Extension is an OID, an optional BOOLEAN and an OCTET STRING, in that order. Each refused
// case breaks the count, the order or a type.
TEST_F(X509CheckTest, ExtensionShapes) {
  const Bytes oid = OidDer("2.5.29.15");
  // The OCTET STRING wraps a BIT STRING of two content octets: 07 for seven unused bits, then
  // 0x80, which leaves the first bit set.
  const Bytes value = Tlv(0x04, Hex("03020780"));
  struct Case {
    const char* what;
    Bytes der;
    bool passes;
    const char* labels;
  };
  const Case cases[] = {
      {"OID and value", Tlv(0x30, Cat(oid, value)), true, "extnID extnValue "},
      {"critical", Tlv(0x30, Join({oid, Hex("0101FF"), value})), true, "extnID critical extnValue "},
      {"BOOLEAN without value", Tlv(0x30, Cat(oid, Hex("0101FF"))), false, ""},
      {"value not an OCTET STRING", Tlv(0x30, Cat(oid, Tlv(0x02, {1}))), false, ""},
      {"OID only", Tlv(0x30, oid), false, ""},
      {"four elements", Tlv(0x30, Join({oid, Hex("0101FF"), value, value})), false, ""},
      {"no OID first", Tlv(0x30, Cat(value, value)), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsnTree tree = Parsed(c.der);
    ASSERT_TRUE(tree);
    ASSERT_EQ(ExtCheck(tree.get()), c.passes);
    if (c.passes) {
      // ExtCheck labels only the children. The name of the extension itself, such as "keyUsage",
      // is absent here and comes from the list check.
      EXPECT_EQ(Labels(tree.get()), c.labels);
    }
  }
  // A list labels each Extension after its OID; one outside the table
  // stays unlabelled, and an empty list passes.
  AsnTree list = Parsed(Tlv(0x30, Cat(Tlv(0x30, Cat(oid, value)), Tlv(0x30, Cat(OidDer("1.2.3.4"), value)))));
  ASSERT_TRUE(ExtListCheck(list.get()));
  EXPECT_EQ(Labels(list.get()), "keyUsage extnID extnValue extnID extnValue ");
  AsnTree empty = Parsed(Tlv(0x30, {}));
  EXPECT_TRUE(ExtListCheck(empty.get()));
}

}  // namespace
}  // namespace qel
