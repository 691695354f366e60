// AsnBuild: one table of entry lists and the DER they must give, with the
// pending tags and labels that absent items drop; the labels it writes.
#include <gtest/gtest.h>

#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "asn_testing.h"

namespace qel {
namespace {

using E = AsnEntry;

struct BuildCase {
  const char* what;
  std::vector<AsnEntry> entries;
  const char* der;
};

TEST(AsnBuild, EntryListsGiveTheirDer) {
  const char* none = nullptr;
  const BuildCase cases[] = {
      {"empty", {}, "3000"},
      {"a NULL text drops its item and the pending label", {E::Name("a"), E::Printable(none), E::Int(5)}, "3003020105"},
      {"EXPLICIT wraps", {E::Explicit(0), E::Int(1)}, "3005A003020101"},
      {"IMPLICIT on a primitive", {E::Implicit(3), E::Int(1)}, "3003830101"},
      {"IMPLICIT on a constructed", {E::Implicit(3), E::Own(AsnBuild(kAsnTagSequence, {}))}, "3002A300"},
      {"a whole tag", {E::Tag(0x0C), E::Ia5("x")}, "30030C0178"},
      {"only the last tag counts", {E::Tag(0x0C), E::Implicit(2), E::Int(1)}, "3003820101"},
      {"Absent drops the pending tag", {E::Implicit(1), E::Absent(), E::Int(2)}, "3003020102"},
      {"a NULL node drops the pending EXPLICIT", {E::Explicit(1), E::Own(nullptr), E::Int(2)}, "3003020102"},
      {"BOOLEAN", {E::Bool(7), E::Bool(0)}, "30060101FF010100"},
      {"OID by row", {E::OidRow(kOidMd5)}, "300A06082A864886F70D0205"},
      {"an unknown row is absent", {E::OidRow(90), E::OidRow(-1), E::Int(0)}, "3003020100"},
      {"IA5 and Printable", {E::Ia5("ab"), E::Printable("IT")}, "300816026162130249 54"},
      {"UTCTime", {E::UtcTime("991231235959Z")}, "300F170D3939313233313233353935395A"},
      {"GeneralizedTime", {E::GenTime("19991231235959Z")}, "3011180F31393939313233313233353935395A"},
      {"Time chooses the form", {E::Time("991231235959Z"), E::Time("19991231235959Z")},
       "3020170D3939313233313233353935395A180F31393939313233313233353935395A"},
      {"a time of neither form is absent", {E::Implicit(0), E::Time("9912312359Z"), E::Int(3)}, "3003020103"},
      {"a time too long is absent", {E::UtcTime("19991231235959.123+0100"), E::Int(3)}, "3003020103"},
      {"a long INTEGER", {E::Int(-129), E::Int(65536)}, "30090202FF7F0203010000"},
  };
  for (const BuildCase& c : cases) {
    AsnTree node(AsnBuild(kAsnTagSequence, c.entries));
    ASSERT_TRUE(node) << c.what;
    std::string want(c.der);
    std::erase(want, ' ');
    EXPECT_EQ(ToHex(Encoded(node.get())), want) << c.what;
    // The builder keeps the node's own length: no AsnFixLen needed here.
    EXPECT_EQ(AsnTlvSize(node.get()), want.size() / 2) << c.what;
  }
}

TEST(AsnBuild, LabelsGoOnTheItemOrItsWrapper) {
  AsnTree node(AsnBuild(kAsnTagSequence, {E::Name("a"), E::Printable(nullptr), E::Int(5), E::Name("version"),
                                          E::Explicit(0), E::Int(2), E::Name("0123456789012345678901234567890123"),
                                          E::Own(AsnNewNull())}));
  ASSERT_EQ(node->count, 3u);
  EXPECT_STREQ(node->kids[0]->name, "");  // the label went with the dropped item
  EXPECT_STREQ(node->kids[1]->name, "version");
  EXPECT_EQ(node->kids[1]->tag, 0xA0);
  EXPECT_STREQ(node->kids[1]->kids[0]->name, "");
  EXPECT_EQ(node->len, 3u + 5u + 2u);
  EXPECT_STREQ(node->kids[2]->name, "0123456789012345678901234567890");  // 31 characters kept
}

TEST(AsnBuild, SharedItemsCountAReferenceAndOwnItemsPass) {
  AsnNode* shared = AsnNewOctets(kAsnTagOctetString, "s", 1);
  AsnTree a(AsnBuild(kAsnTagSequence, {E::Share(shared), E::Explicit(1), E::Share(shared)}));
  EXPECT_EQ(shared->refs, 2u);
  EXPECT_EQ(ToHex(Encoded(a.get())), "3008040173A103040173");
  a.reset();
  EXPECT_EQ(shared->refs, 0u);  // both references given back; the node is still the caller's
  EXPECT_EQ(AsnFree(shared), 1);

  // The node itself cannot be made: the Own items go, the shared ones stay.
  AsnNode* keep = AsnNewNull();
  AsnFailAllocAfterForTests(0);
  AsnNode* none = AsnBuild(kAsnTagSequence, {E::Own(AsnNewNull()), E::Share(keep)});
  AsnFailAllocAfterForTests(-1);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(keep->refs, 0u);
  AsnNode* own = AsnNewNull();
  AsnFailAllocAfterForTests(0);
  EXPECT_EQ(AsnBuild(kAsnTagSequence, {E::Own(own)}), nullptr);  // `own` released: the leak check sees it
  AsnFailAllocAfterForTests(-1);
  AsnFree(keep);
}

}  // namespace
}  // namespace qel
