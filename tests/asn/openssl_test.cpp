// Against the openssl command: objects it makes (certificates v1 and v3, a
// request, a revocation list, RSA keys, CMS messages of every type) parse
// and re-encode to the same bytes with every node where asn1parse puts it;
// BER streams re-encode as DER with the same primitive values; and every
// row of the object-identifier table holds what openssl writes for it.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "asn/der.h"
#include "asn/node.h"
#include "asn/reader.h"
#include "asn_testing.h"

namespace qel {
namespace {

class OpensslObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(objects_.made()); }
  OpensslObjects& objects_ = OpensslObjects::Get();
};

TEST_F(OpensslObjectsTest, DerRoundTripsWithTheColumnsOfAsn1parse) {
  int der = 0;
  for (const auto& o : objects_.all()) {
    if (o.ber) continue;
    ++der;
    const Bytes bytes = FileBytes(o.path);
    AsnTree tree(Parsed(bytes));
    ASSERT_TRUE(tree) << o.name;
    const std::string again = objects_.path(o.name + ".again");
    ASSERT_GT(AsnSaveFile(again.c_str(), tree.get()), 0u) << o.name;
    int status = 0;
    Shell("cmp -s '" + o.path + "' '" + again + "'", &status);
    EXPECT_EQ(status, 0) << o.name << " re-encodes to other bytes";
    EXPECT_EQ(Encoded(tree.get()), bytes) << o.name;

    const std::vector<ParseLine> theirs = Asn1parseLines(o.path);
    std::vector<ParseLine> ours;
    TreeLines(tree.get(), 0, 0, &ours);
    ASSERT_EQ(ours.size(), theirs.size()) << o.name;
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(ours[i].offset, theirs[i].offset) << o.name << " line " << i;
      EXPECT_EQ(ours[i].depth, theirs[i].depth) << o.name << " line " << i;
      EXPECT_EQ(ours[i].header, theirs[i].header) << o.name << " line " << i;
      EXPECT_EQ(ours[i].length, theirs[i].length) << o.name << " line " << i;
      EXPECT_EQ(ours[i].constructed, theirs[i].constructed) << o.name << " line " << i;
    }
    // The same through the file parser.
    AsnTree fromFile(AsnLoadFile(o.path.c_str()));
    EXPECT_EQ(TreeDifference(fromFile.get(), tree.get()), "") << o.name;
  }
  EXPECT_EQ(der, 15);
}

TEST_F(OpensslObjectsTest, CertificateVersionsAreWhatTheyShouldBe) {
  // v1 has no [0] version; v3 has [0] { INTEGER 2 } and extensions [3].
  AsnTree v1(Parsed(FileBytes(objects_.path("cert-v1.der"))));
  AsnTree v3(Parsed(FileBytes(objects_.path("cert-v3.der"))));
  ASSERT_TRUE(v1 && v3);
  EXPECT_TRUE(AsnIsInt(v1->kids[0]->kids[0]));
  EXPECT_TRUE(AsnIsContext(v3->kids[0]->kids[0], 0));
  EXPECT_EQ(v3->kids[0]->kids[0]->kids[0]->value, 2);
  const AsnNode* tbs = v3->kids[0];
  EXPECT_TRUE(AsnIsContext(tbs->kids[tbs->count - 1], 3));
  EXPECT_EQ(v3->kids[1]->kids[0]->row, -1);  // sha256WithRSAEncryption is not a row
}

// asn1parse -dump output with the lengths of constructed elements and the
// end-of-contents markers taken out, so that a BER stream and its DER form
// compare equal: one line each.
std::vector<std::string> DumpWithoutConstructedLengths(const std::string& path) {
  const std::string out = Shell("openssl asn1parse -inform DER -dump -in '" + path + "'");
  static const std::regex line(R"(^\s*\d+:(d=\d+)\s+hl=\s*\d+\s+l=\s*(\d+|inf)\s+(prim|cons):(.*)$)");
  std::vector<std::string> norm;
  std::istringstream in(out);
  for (std::string s; std::getline(in, s);) {
    std::smatch m;
    if (!std::regex_match(s, m, line)) {
      norm.push_back(s.substr(s.find('-') == std::string::npos ? 0 : s.find('-')));  // dump lines, no offsets
      continue;
    }
    if (m[2] == "0" && m[3] == "prim" && std::string(m[4]).find("EOC") != std::string::npos) continue;
    norm.push_back(std::string(m[1]) + " " + std::string(m[3]) + " " + (m[3] == "prim" ? std::string(m[2]) : "") +
                   std::string(m[4]));
  }
  return norm;
}

TEST_F(OpensslObjectsTest, BerStreamsReencodeAsDer) {
  int streams = 0;
  for (const auto& o : objects_.all()) {
    if (!o.ber) continue;
    ++streams;
    AsnTree tree(Parsed(FileBytes(o.path)));
    ASSERT_TRUE(tree) << o.name;
    const std::string der = objects_.path(o.name + ".der");
    ASSERT_GT(AsnSaveFile(der.c_str(), tree.get()), 0u);
    const std::string listing = Shell("openssl asn1parse -inform DER -in '" + der + "'");
    EXPECT_EQ(listing.find("l=inf"), std::string::npos) << o.name;
    EXPECT_NE(Shell("openssl asn1parse -inform DER -in '" + o.path + "'").find("l=inf"), std::string::npos);
    const std::vector<std::string> ours = DumpWithoutConstructedLengths(der);
    const std::vector<std::string> theirs = DumpWithoutConstructedLengths(o.path);
    EXPECT_EQ(ours.size(), theirs.size()) << o.name;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
      if (ours[i] != theirs[i]) {
        ADD_FAILURE() << o.name << " line " << i << ": " << ours[i] << " | " << theirs[i];
        break;
      }
    // DER of the DER form is itself.
    AsnTree again(Parsed(FileBytes(der)));
    EXPECT_EQ(Encoded(again.get()), FileBytes(der));
    // The streamed content is a constructed OCTET STRING of pieces.
    AsnTree fromFile(AsnLoadFile(o.path.c_str()));
    EXPECT_EQ(TreeDifference(fromFile.get(), tree.get()), "") << o.name;
  }
  EXPECT_EQ(streams, 2);
}

TEST(AsnOidTable, EveryRowIsWhatOpensslWrites) {
  std::string script;
  for (const char* dotted : kOidDotted)
    script += std::string("openssl asn1parse -genstr OID:") + dotted + " -noout -out /dev/stdout | od -An -tx1 -v; ";
  // Each command writes 06, the length and the content; gather the octets.
  std::istringstream in(Shell(script));
  std::vector<u32> octets;
  for (std::string word; in >> word;) octets.push_back(static_cast<u32>(std::stoul(word, nullptr, 16)));
  size_t at = 0;
  for (i32 row = 0; row < kAsnOidRows; ++row) {
    const AsnOidRow& r = AsnOidTable[row];
    ASSERT_LT(at + 1, octets.size());
    EXPECT_EQ(octets[at], 0x06u) << row;
    ASSERT_EQ(octets[at + 1], r.length) << r.name;
    for (u32 i = 0; i < r.length; ++i) EXPECT_EQ(octets[at + 2 + i], r.content[i]) << r.name;
    for (u32 i = r.length; i < kAsnOidRowMax; ++i) EXPECT_EQ(r.content[i], 0) << r.name;
    at += 2 + r.length;
  }
  EXPECT_EQ(at, octets.size());
}

TEST(AsnOidTable, LookUps) {
  char name[32];
  for (i32 row = 0; row < kAsnOidRows; ++row) {
    const AsnOidRow& r = AsnOidTable[row];
    EXPECT_EQ(AsnOidFind(r.content, r.length), row);
    EXPECT_EQ(AsnOidByName(r.name), row);
    AsnOidName(row, name, sizeof name);
    EXPECT_STREQ(name, r.name);
  }
  EXPECT_EQ(AsnOidByName("MD5"), -1);  // names compare exactly
  EXPECT_EQ(AsnOidByName("md5"), kOidMd5);
  EXPECT_EQ(AsnOidFind(AsnOidTable[kOidSha1].content, AsnOidTable[kOidSha1].length - 1), -1);
  // A field of `size` characters: size - 1 of the name, the rest NUL.
  char field[8];
  std::memset(field, 'x', sizeof field);
  AsnOidName(kOidCommonName, field, 5);
  EXPECT_EQ(std::string(field, 5), std::string("comm\0", 5));
  EXPECT_EQ(field[5], 'x');
  AsnOidName(90, field, 5);
  EXPECT_EQ(std::string(field, 5), std::string(5, '\0'));
  EXPECT_STREQ(AsnOidTable[kOidMdc2].name, "mdc2");
  EXPECT_STREQ(AsnOidTable[kOidSMIMECapabilities].name, "sMIMECapabilities");
}

}  // namespace
}  // namespace qel
