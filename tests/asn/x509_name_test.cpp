// X.509 names: the text form against openssl's multiline names, the
// parser of the text form, the symmetric comparison, the copy without
// e-mail attributes and the names of configuration slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/text.h"
#include "asn/x509_check.h"
#include "asn/x509_name.h"
#include "x509_testing.h"

namespace qel {
namespace {

// NameToText hands back a buffer that AsnBlock takes over, and its characters are copied into the
// returned string before the block goes. Null becomes "<NULL>", so a refused name can't be
// mistaken for a valid name whose text is empty.
std::string TextOf(AsnNode* name) {
  AsnBlock<char> text(NameToText(name));
  return text ? text.get() : "<NULL>";
}

class X509NameTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests may use objects_ without
  // checking it again.
  void SetUp() override { ASSERT_TRUE(objects_.made()); }
  X509Objects& objects_ = X509Objects::Get();
};

// NameToText gives each attribute of the table with the value openssl
// prints, in the table's order.
TEST_F(X509NameTest, TextFormHoldsTheValuesOpensslPrints) {
  struct Case {
    std::string object, command, field;
  };
  const Case cases[] = {
      {"ca", "x509 -inform DER -in ca.der -noout -subject -nameopt multiline", "subject"},
      {"leaf", "x509 -inform DER -in leaf.der -noout -issuer -nameopt multiline", "issuer"},
      {"req-sha1", "req -inform DER -in req-sha1.der -noout -subject -nameopt multiline", "subject"},
      {"req-md5", "req -inform DER -in req-md5.der -noout -subject -nameopt multiline", "subject"},
  };
  // Pairs openssl's long names with the abbreviations of the text form. The sequence matters: the
  // expected text is built by walking this array, whatever order the attributes have in the
  // encoded name.
  const std::pair<const char*, const char*> order[] = {
      {"countryName", "C"},       {"stateOrProvinceName", "SP"},   {"localityName", "L"},
      {"organizationName", "O"},  {"organizationalUnitName", "OU"}, {"commonName", "CN"},
      {"emailAddress", "EM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    const auto fields = MultilineName(objects_.Openssl(c.command));
    ASSERT_FALSE(fields.empty());
    std::string expected;
    // Attributes that openssl didn't print are skipped, and the separator goes in only once
    // something precedes it, so the text neither starts nor ends with a comma.
    for (const auto& [name, abbrev] : order)
      if (auto it = fields.find(name); it != fields.end())
        expected += (expected.empty() ? "" : ", ") + std::string(abbrev) + "=" + it->second;
    AsnTree tree = Parsed(objects_.der(c.object));
    ASSERT_TRUE(tree);
    // tbs and name point into nodes owned by tree, which must outlive them. With an explicit
    // version the certificate children count as version 0, serial 1, algorithm 2, issuer 3,
    // validity 4, subject 5; without one each index would drop by one.
    AsnNode* tbs = tree->kids[0];
    // The field of a request is its second TBS element, of a certificate
    // the one after the version, serial and algorithm.
    AsnNode* name = c.object.starts_with("req") ? tbs->kids[1] : tbs->kids[c.field == "issuer" ? 3 : 5];
    EXPECT_EQ(TextOf(name), expected);
  }
}

TEST_F(X509NameTest, TextFormTakesTheTableOrderAndLeavesOtherAttributesOut) {
  struct Case {
    Bytes der;
    std::string text;
  };
  // The outer braces of NameDer list RDNs, the inner ones the attributes of one RDN as type,
  // string tag and value. Tag 0x0C is UTF8String, 0x13 PrintableString and 0x16 IA5String. Names
  // with nothing to show expect "", not the "<NULL>" of a refusal.
  const Case cases[] = {
      {NameDer({{{kCN, 0x0C, "Root"}}, {{kC, 0x13, "IT"}}}), "C=IT, CN=Root"},
      {NameDer({{{kSerial, 0x13, "42"}}, {{kO, 0x0C, "Org"}}}), "O=Org"},
      {NameDer({{{kSerial, 0x13, "42"}}}), ""},
      {NameDer({}), ""},
      // Only the first of two common names, and only the first attribute of
      // a multi-valued RDN.
      {NameDer({{{kCN, 0x13, "One"}}, {{kCN, 0x13, "Two"}}}), "CN=One"},
      {NameDer({{{kOU, 0x13, "Unit"}, {kEmail, 0x16, "a@b"}}}), "OU=Unit"},
      // A value that is no text string ([0]) is left out.
      {NameDer({{{kCN, 0x80, "x"}}, {{kC, 0x13, "IT"}}}), "C=IT"},
      {NameDer({{{kEmail, 0x16, "me@example.com"}}}), "EM=me@example.com"},
  };
  // The tree goes to NameToText straight from the parser, with no NameCheck call here, so the text
  // form must not depend on the caller having labelled the values.
  for (const Case& c : cases) {
    AsnTree name = Parsed(c.der);
    ASSERT_TRUE(name);
    EXPECT_EQ(TextOf(name.get()), c.text) << ToHex(c.der);
  }
}

TEST_F(X509NameTest, NameCheckRefusesMalformedRdns) {
  // A well-formed attribute, so that the first bad name is wrong only in the tag around it.
  const Bytes attribute = AttrDer({kCN, 0x13, "x"});
  const Bytes bad[] = {
      Tlv(0x30, Tlv(0x30, attribute)),                        // an RDN that is no SET
      Tlv(0x30, Tlv(0x31, {})),                               // an empty RDN
      Tlv(0x30, Tlv(0x31, Tlv(0x30, OidDer(kCN)))),           // no value
      Tlv(0x30, Tlv(0x31, Tlv(0x30, Cat(Tlv(0x02, {1}), Tlv(0x13, Text("x")))))),  // no OID
      Tlv(0x30, Tlv(0x31, Tlv(0x30, Cat(OidDer(kCN), Tlv(0x02, {1}))))),            // an INTEGER value
  };
  for (const Bytes& der : bad) {
    AsnTree name = Parsed(der);
    // These encodings are valid DER and must parse; the refusal then has to come from NameCheck
    // and not from the parser.
    ASSERT_TRUE(name) << ToHex(der);
    EXPECT_FALSE(NameCheck(name.get())) << ToHex(der);
    EXPECT_EQ(NameToText(name.get()), nullptr);
  }
  EXPECT_FALSE(NameCheck(nullptr));
  AsnTree empty = Parsed(Tlv(0x30, {}));
  EXPECT_TRUE(NameCheck(empty.get()));
  // The values of known types are labelled, others not.
  AsnTree name = Parsed(NameDer({{{kCN, 0x13, "x"}}, {{kSerial, 0x13, "1"}}}));
  ASSERT_TRUE(NameCheck(name.get()));
  // The path goes from the name to its first RDN, to that RDN's first attribute, then to child 1,
  // the value; child 0 is the type's OID.
  EXPECT_STREQ(name->kids[0]->kids[0]->kids[1]->name, "commonName");
  EXPECT_STREQ(name->kids[1]->kids[0]->kids[1]->name, "");
}

TEST_F(X509NameTest, TextFormParses) {
  struct Case {
    const char* text;
    bool parses;
    Bytes der;  // expected encoding when it parses and this is not empty
  };
  // The first row gives literal bytes, so it doesn't rely on NameDer to build the expectation.
  // RDNs follow the order of the text, and each value is written with tag 0x13, even an e-mail
  // address. Only the first "=" of a pair splits it: "CN=a = b" has the value "a = b".
  const Case cases[] = {
      {"C=IT", true, Hex("300D310B3009060355040613024954")},
      {"", true, Hex("3000")},
      {"C=IT, O=Qel, CN=Root", true,
       NameDer({{{kC, 0x13, "IT"}}, {{kO, 0x13, "Qel"}}, {{kCN, 0x13, "Root"}}})},
      {"CN=Root, C=IT", true, NameDer({{{kCN, 0x13, "Root"}}, {{kC, 0x13, "IT"}}})},
      {"EM=a@b.c", true, NameDer({{{kEmail, 0x13, "a@b.c"}}})},
      {"CN=", true, NameDer({{{kCN, 0x13, ""}}})},
      {"CN=a = b", true, NameDer({{{kCN, 0x13, "a = b"}}})},
      // A separator at the very end is not read past.
      {"C=IT,", true, NameDer({{{kC, 0x13, "IT"}}})},
      {"C=IT, ", true, NameDer({{{kC, 0x13, "IT"}}})},
      {"XX=1", false, {}},
      {"c=IT", false, {}},
      {"ABCD=1", false, {}},
      {"=x", false, {}},
      {"C", false, {}},
      {"C=IT, ST=Lazio", false, {}},
      {"C=IT, CN", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AsnTree name(NameFromText(c.text));
    ASSERT_EQ(name != nullptr, c.parses);
    // The assertion above has passed, so null here is an expected refusal with nothing to encode.
    if (!name) continue;
    // The encoding is compared for each text that parses, so a new row marked true needs its der
    // filled in.
    EXPECT_EQ(ToHex(Encoded(name.get())), ToHex(c.der));
  }
  // The values are labelled, so the pairs come back out.
  AsnTree name(NameFromText("CN=Root, C=IT, SP=Lazio, L=Roma, O=Qel, OU=Unit, EM=x@y"));
  ASSERT_TRUE(name);
  EXPECT_NE(AsnFind(name.get(), "stateOrProvinceName"), nullptr);
  EXPECT_EQ(TextOf(name.get()), "C=IT, SP=Lazio, L=Roma, O=Qel, OU=Unit, CN=Root, EM=x@y");
}

TEST_F(X509NameTest, EqualityIsSymmetric) {
  const Bytes base = NameDer({{{kC, 0x13, "IT"}}, {{kO, 0x0C, "Qel"}}, {{kCN, 0x0C, "Root"}}});
  struct Case {
    const char* what;
    Bytes a, b;
    bool equal;
  };
  // Order is ignored among RDNs and inside one, but string tags and repetitions count. In "a unit
  // twice" both names have two RDNs and each A of the second is found in the first; only the
  // unmatched B tells them apart, so a one-way containment test isn't enough.
  const Case cases[] = {
      {"same", base, base, true},
      {"reordered", base, NameDer({{{kCN, 0x0C, "Root"}}, {{kC, 0x13, "IT"}}, {{kO, 0x0C, "Qel"}}}), true},
      {"one more RDN", base,
       NameDer({{{kC, 0x13, "IT"}}, {{kO, 0x0C, "Qel"}}, {{kCN, 0x0C, "Root"}}, {{kOU, 0x0C, "Unit"}}}), false},
      {"other value", base, NameDer({{{kC, 0x13, "IT"}}, {{kO, 0x0C, "Qel"}}, {{kCN, 0x0C, "Roots"}}}), false},
      {"other string type", base, NameDer({{{kC, 0x13, "IT"}}, {{kO, 0x13, "Qel"}}, {{kCN, 0x0C, "Root"}}}), false},
      {"two units swapped", NameDer({{{kOU, 0x13, "A"}}, {{kOU, 0x13, "B"}}}),
       NameDer({{{kOU, 0x13, "B"}}, {{kOU, 0x13, "A"}}}), true},
      {"a unit twice", NameDer({{{kOU, 0x13, "A"}}, {{kOU, 0x13, "B"}}}),
       NameDer({{{kOU, 0x13, "A"}}, {{kOU, 0x13, "A"}}}), false},
      {"type outside the table", NameDer({{{kSerial, 0x13, "7"}}}), NameDer({{{kSerial, 0x13, "7"}}}), true},
      {"types outside the table differ", NameDer({{{kSerial, 0x13, "7"}}}), NameDer({{{kSerial, 0x13, "8"}}}), false},
      {"multi-valued", NameDer({{{kCN, 0x13, "x"}, {kEmail, 0x16, "y"}}}), NameDer({{{kCN, 0x13, "x"}}}), false},
      {"multi-valued reordered", NameDer({{{kCN, 0x13, "x"}, {kEmail, 0x16, "y"}}}),
       NameDer({{{kEmail, 0x16, "y"}, {kCN, 0x13, "x"}}}), true},
      {"empty and empty", NameDer({}), NameDer({}), true},
      {"empty and not", NameDer({}), base, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsnTree a = Parsed(c.a), b = Parsed(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(NameEqual(a.get(), b.get()), c.equal);
    // The swapped call catches a comparison that looks for the RDNs of one side only.
    EXPECT_EQ(NameEqual(b.get(), a.get()), c.equal);
  }
  AsnTree a = Parsed(base);
  EXPECT_TRUE(NameEqual(nullptr, nullptr));
  EXPECT_FALSE(NameEqual(a.get(), nullptr));
  EXPECT_FALSE(NameEqual(nullptr, a.get()));
  // The root's subject and the issuer of the certificates it issued come
  // from different files.
  AsnTree ca = Parsed(objects_.der("ca")), leaf = Parsed(objects_.der("leaf"));
  // CrtCheck comes before the AsnFind calls, which look up subject and issuer by label.
  ASSERT_TRUE(CrtCheck(ca.get()) && CrtCheck(leaf.get()));
  EXPECT_TRUE(NameEqual(AsnFind(ca.get(), "subject"), AsnFind(leaf.get(), "issuer")));
  EXPECT_FALSE(NameEqual(AsnFind(ca.get(), "subject"), AsnFind(leaf.get(), "subject")));
}

TEST_F(X509NameTest, CopyWithoutEmailKeepsEveryOtherAttribute) {
  struct Case {
    const char* what;
    Bytes in, out;
  };
  // An RDN left with no attribute must vanish altogether: "only e-mail" expects a bare empty
  // SEQUENCE, not one holding an empty SET, which NameCheck would refuse. An RDN with other
  // attributes keeps them in their order.
  const Case cases[] = {
      {"CN and e-mail", NameDer({{{kCN, 0x0C, "x"}}, {{kEmail, 0x16, "a@b"}}}), NameDer({{{kCN, 0x0C, "x"}}})},
      {"e-mail first", NameDer({{{kEmail, 0x16, "a@b"}}, {{kC, 0x13, "IT"}}}), NameDer({{{kC, 0x13, "IT"}}})},
      {"multi-valued", NameDer({{{kCN, 0x13, "x"}, {kEmail, 0x16, "a@b"}, {kOU, 0x13, "u"}}}),
       NameDer({{{kCN, 0x13, "x"}, {kOU, 0x13, "u"}}})},
      {"e-mail leading a multi-valued RDN", NameDer({{{kEmail, 0x16, "a@b"}, {kCN, 0x13, "x"}}}),
       NameDer({{{kCN, 0x13, "x"}}})},
      {"type outside the table", NameDer({{{kSerial, 0x13, "7"}}, {{kEmail, 0x16, "a"}}}),
       NameDer({{{kSerial, 0x13, "7"}}})},
      {"only e-mail", NameDer({{{kEmail, 0x16, "a@b"}}}), NameDer({})},
      {"empty", NameDer({}), NameDer({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AsnTree in = Parsed(c.in);
    ASSERT_TRUE(in && NameCheck(in.get()));
    // The copy has its own AsnTree, separate from the one that owns the input.
    AsnTree copy(NameCopyNoEmail(in.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(ToHex(Encoded(copy.get())), ToHex(c.out));
  }
  EXPECT_EQ(NameCopyNoEmail(nullptr), nullptr);
  // Labels go with the values.
  AsnTree ca = Parsed(objects_.der("ca"));
  ASSERT_TRUE(CrtCheck(ca.get()));
  AsnTree copy(NameCopyNoEmail(AsnFind(ca.get(), "subject")));
  ASSERT_TRUE(copy);
  EXPECT_EQ(TextOf(copy.get()), "C=IT, SP=Lazio, L=Roma, O=Qel Test, OU=Unit, CN=Qel Root");
  EXPECT_EQ(AsnFind(copy.get(), "emailAddress"), nullptr);
}

TEST_F(X509NameTest, NameOfConfigurationSlots) {
  // Zeroing makes each slot an empty string, and an empty slot yields no RDN. A record with
  // nothing set therefore gives a valid empty name, not null.
  CfgSlot slots[kCfgNameSlots] = {};
  AsnTree empty(NameFromRecord(slots));
  ASSERT_TRUE(empty);
  EXPECT_EQ(ToHex(Encoded(empty.get())), "3000");
  // Slots are addressed by position, in the order of the text form: 0 is C, 1 SP, 3 O and 5 CN.
  // Slots 2 and 4 stay empty here, so L and OU are missing from the expected name.
  std::strcpy(slots[0], "IT");
  std::strcpy(slots[3], "Qel Test");
  std::strcpy(slots[5], "Root & CA");  // not of the PrintableString alphabet: written as it is
  AsnTree name(NameFromRecord(slots));
  ASSERT_TRUE(name);
  EXPECT_EQ(ToHex(Encoded(name.get())),
            ToHex(NameDer({{{kC, 0x13, "IT"}}, {{kO, 0x13, "Qel Test"}}, {{kCN, 0x13, "Root & CA"}}})));
  EXPECT_NE(AsnFind(name.get(), "organizationName"), nullptr);
  // A slot of 255 characters fills its value.
  std::memset(slots[1], 'S', kCfgSlotText);
  AsnTree full(NameFromRecord(slots));
  ASSERT_TRUE(full);
  // The length must come back whole, neither cut nor one short for a terminator. It is above 127,
  // so its DER length no longer fits the one-byte short form.
  EXPECT_EQ(AsnFind(full.get(), "stateOrProvinceName")->len, kCfgSlotText);
}

}  // namespace
}  // namespace qel
