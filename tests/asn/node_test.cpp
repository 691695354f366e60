// ASN.1 nodes: the constructors' contents, integers and times, the
// predicates, the tree operations (find, insert, copy, sharing, growth,
// lengths) and the release of everything when memory runs out.
#include <gtest/gtest.h>

#include <string>

#include "asn/der.h"
#include "asn/node.h"
#include "asn_testing.h"

namespace qel {
namespace {

Bytes Content(const AsnNode* n) { return n->len ? Bytes(n->val, n->val + n->len) : Bytes(); }

// Two's complement needs a sign octet whenever the top bit would say the wrong thing: 128 is 0080
// because 80 alone reads as -128, and -129 is FF7F because 7F alone reads as 127.
TEST(AsnInteger, ContentFromValueIsMinimalTwosComplement) {
  struct Case {
    i32 v;
    const char* hex;
  } cases[] = {
      {0, "00"},         {127, "7F"},           {128, "0080"},           {-128, "80"},
      {-129, "FF7F"},    {32767, "7FFF"},       {32768, "008000"},       {-32769, "FF7FFF"},
      {8388607, "7FFFFF"}, {8388608, "00800000"}, {-8388609, "FF7FFFFF"}, {INT32_MIN, "80000000"},
  };
  for (const Case& c : cases) {
    // Null octets with length 0 ask the constructor to encode the value itself.
    AsnTree n(AsnNewInt(kAsnTagInteger, c.v, nullptr, 0));
    ASSERT_TRUE(n);
    EXPECT_EQ(ToHex(Content(n.get())), c.hex) << c.v;
    EXPECT_EQ(n->value, c.v);
    // The length helper, the decoder and the constructor must agree, or lengths computed without
    // building a node would drift from the real content: 8388608 takes four octets in all three.
    EXPECT_EQ(AsnIntLen(c.v), n->len);
    EXPECT_EQ(AsnIntValue(n->val, n->len), c.v);
  }
}

// Given octets are kept as they stand, even when they are not minimal: FFFE stays two octets
// though FE would do. Five octets do not fit an i32, so the value is 0 while the content is kept.
TEST(AsnInteger, ValueFromOctets) {
  struct Case {
    const char* hex;
    i32 value;
  } cases[] = {{"FFFE", -2}, {"80", -128}, {"00FF", 255}, {"FFFFFFFF", -1}, {"7FFFFFFF", INT32_MAX},
               {"0102030405", 0}, {"", 0}};
  for (const Case& c : cases) {
    const Bytes b = Hex(c.hex);
    // Empty content needs a real address, since a null pointer would select the encoding of the
    // value argument instead.
    static const u8 none = 0;
    // No case expects 99, so a value argument that survives in place of the octets' value shows up
    // as a failure.
    AsnTree n(AsnNewInt(kAsnTagInteger, 99, b.empty() ? &none : b.data(), static_cast<u32>(b.size())));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->value, c.value) << c.hex;
    EXPECT_EQ(ToHex(Content(n.get())), c.hex);
  }
}

TEST(AsnTime, TagFromText) {
  struct Case {
    const char* text;
    u8 tag;
  } cases[] = {
      {"991231235959Z", kAsnTagUtcTime},   {"19991231235959Z", kAsnTagGenTime}, {"9912312359Z", 0},
      {"991231235959+0100", kAsnTagUtcTime}, {"991231235959-01", 0},          {"991231235959Z0", 0},
      {"19991231235959-0000", kAsnTagGenTime}, {"991231235959", 0},           {"", 0},
  };
  for (const Case& c : cases) {
    const u32 n = static_cast<u32>(std::strlen(c.text));
    EXPECT_EQ(AsnTimeTag(c.text, n), c.tag) << c.text;
    // Tag 0 leaves the choice to the text: twelve digits before the zone give UTCTime, fourteen
    // give GeneralizedTime, and text that fits neither gives no node.
    AsnTree t(AsnNewTime(0, c.text, n));
    EXPECT_EQ(t != nullptr, c.tag != 0) << c.text;
    if (t) {
      EXPECT_EQ(t->tag, c.tag);
    }
  }
  // With an explicit tag the form of the text is not checked, as these digits have no zone; the
  // length still is, with 19 characters accepted and 20 refused.
  EXPECT_TRUE(AsnTree(AsnNewTime(kAsnTagUtcTime, "0123456789012345678", 19)));
  EXPECT_FALSE(AsnTree(AsnNewTime(kAsnTagUtcTime, "01234567890123456789", 20)));
}

TEST(AsnNode, ConstructorsFillTheirKinds) {
  // Any non-zero argument becomes the DER octet FF, and the value follows the octet (255), not the
  // argument (7).
  AsnTree b(AsnNewBool(kAsnTagBoolean, 7));
  EXPECT_EQ(b->octet, 0xFF);
  EXPECT_EQ(b->value, 255);
  EXPECT_EQ(b->len, 1u);
  EXPECT_EQ(AsnTree(AsnNewBool(kAsnTagBoolean, 0))->octet, 0x00);

  const Bytes md5 = Hex("2A864886F70D0205");
  AsnTree oid(AsnNewOid(kAsnTagOid, md5.data(), 8));
  EXPECT_EQ(oid->row, kOidMd5);
  EXPECT_EQ(ToHex(Content(oid.get())), "2A864886F70D0205");
  const Bytes unknown = Hex("2A03");
  // An identifier outside the table still makes a node; row -1 marks it, so row must be tested
  // before it is used as an index.
  EXPECT_EQ(AsnTree(AsnNewOid(kAsnTagOid, unknown.data(), 2))->row, -1);
  // Sixteen octets is the longest identifier content a node takes; one more gives no node at all.
  const Bytes seventeen(17, 0x01);
  EXPECT_FALSE(AsnTree(AsnNewOid(kAsnTagOid, seventeen.data(), 17)));
  EXPECT_TRUE(AsnTree(AsnNewOid(kAsnTagOid, seventeen.data(), 16)));

  AsnTree s(AsnNewOctets(kAsnTagOctetString, "abc", 3));
  EXPECT_EQ(s->len, 3u);
  EXPECT_EQ(s->buf[3], 0);  // a NUL after the content
  // The length counts the leading unused-bits octet, so one data octet gives 2. The Hex temporary
  // dies with this statement, so the checks below also need the node to hold its own copy.
  AsnTree bits(AsnNewBits(kAsnTagBitString, Hex("C3").data(), 1, 2));
  EXPECT_EQ(bits->len, 2u);
  EXPECT_EQ(bits->unused, 2);
  EXPECT_EQ(ToHex(Encoded(bits.get())), "030202C3");
  AsnTree null(AsnNewNull());
  EXPECT_EQ(ToHex(Encoded(null.get())), "0500");

  // An indirect node keeps the whole name: one cut short names another file.
  const std::string name = "/tmp/" + std::string(300, 'n');
  // Nothing here creates the file, so making the node must not depend on opening it; the node just
  // records name, offset and length.
  AsnTree ind(AsnNewIndirect(kAsnTagOctetString, name.c_str(), nullptr, 4, 50000, 0));
  EXPECT_EQ(ind->file, name);
  EXPECT_EQ(ind->offset, 4u);
  EXPECT_EQ(ind->len, 50000u);
}

TEST(AsnNode, Predicates) {
  struct Case {
    u8 tag;
    bool (*is)(const AsnNode*);
    bool expected;
  } cases[] = {
      {0x02, AsnIsInt, true},      {0x22, AsnIsInt, true},     {0x42, AsnIsInt, false},  {0x82, AsnIsInt, false},
      {0x04, AsnIsOctets, true},   {0x24, AsnIsOctets, true},  {0x05, AsnIsNull, true},  {0x06, AsnIsOid, true},
      {0x30, AsnIsSeq, true},      {0x10, AsnIsSeq, true},     {0x31, AsnIsSet, true},   {0x30, AsnIsSet, false},
      {0x16, AsnIsIa5, true},      {0x17, AsnIsUtcTime, true}, {0x18, AsnIsGenTime, true}, {0xB0, AsnIsSeq, false},
  };
  // The universal predicates ignore the constructed bit, so 02 and 22 are both integers, but they
  // respect the class bits, so 42 and 82 are not.
  for (const Case& c : cases) {
    AsnNode node{};
    node.tag = c.tag;
    EXPECT_EQ(c.is(&node), c.expected) << std::hex << int{c.tag};
    EXPECT_FALSE(c.is(nullptr));
  }
  AsnNode ctx{};
  ctx.tag = 0xA3;
  EXPECT_TRUE(AsnIsContext(&ctx, 3));
  EXPECT_FALSE(AsnIsContext(&ctx, 2));
  EXPECT_TRUE(AsnHasTag(&ctx, 0xA3));
  // Unlike the predicates above, AsnIsContext insists on the constructed bit: A3 is 80 + 20 + 3,
  // and 83 lacks the 20.
  ctx.tag = 0x83;
  EXPECT_FALSE(AsnIsContext(&ctx, 3));
}

// Relabels the node in place and returns the same pointer, so ownership does not move. Labels must
// be shorter than kAsnNameMax, as strncpy adds no NUL to a longer one.
AsnNode* Labelled(AsnNode* n, const char* label) {
  std::strncpy(n->name, label, kAsnNameMax);
  return n;
}

TEST(AsnTree, FindPrefersALaterDirectChildToAGrandchild) {
  // SEQUENCE { SEQUENCE { x:INTEGER 1 }, x:INTEGER 2 }
  using E = AsnEntry;
  // E::Name labels the entry that follows it, so both integers are called x, one of them a level
  // deeper and earlier in order.
  AsnTree root(AsnBuild(kAsnTagSequence, {E::Own(AsnBuild(kAsnTagSequence, {E::Name("x"), E::Int(1)})),
                                          E::Name("x"), E::Int(2)}));
  AsnNode* hit = AsnFind(root.get(), "x");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->value, 2);
  EXPECT_EQ(AsnFind(root.get(), "X"), nullptr);  // labels compare exactly

  // The slot lets the caller replace the entry in place.
  AsnNode** slot = nullptr;
  EXPECT_EQ(AsnFindSlot(root.get(), "x", &slot), hit);
  // The slot points into the parent's child array. After the free it dangles until the assignment
  // that follows, so the tree must not be walked between the two.
  ASSERT_EQ(slot, &root->kids[1]);
  AsnFree(*slot);
  *slot = AsnNewInt(kAsnTagInteger, 300, nullptr, 0);
  // 300 is 012C, one octet more than the old content, so the root's content grows from 8 to 9:
  // five for the inner SEQUENCE and four for the new INTEGER.
  EXPECT_EQ(ToHex(Encoded(root.get())), "300930030201010202012C");  // the encoder fixes the lengths
  // The root itself matches with no slot; a grandchild is found depth-first.
  Labelled(root.get(), "top");
  EXPECT_EQ(AsnFindSlot(root.get(), "top", &slot), root.get());
  EXPECT_EQ(slot, nullptr);
  // The replacement integer carries no label, so the grandchild is the one x left.
  EXPECT_EQ(AsnFind(root.get(), "x")->value, 1);
}

TEST(AsnTree, ChildArrayGrowsKeepingANullAfterTheLast) {
  AsnTree seq(AsnNewConstructed(kAsnTagSequence));
  // Seventy children pass both growth points, at 32 and at 64. The capacity must stay above the
  // count, because the slot after the last child holds the null.
  for (u32 i = 1; i <= 70; ++i) {
    ASSERT_TRUE(AsnAdd(seq.get(), AsnNewNull()));
    EXPECT_EQ(seq->count, i);
    EXPECT_EQ(seq->kids[i], nullptr);
    EXPECT_EQ(seq->cap, i < 32 ? 32u : i < 64 ? 64u : 96u) << i;  // the 32nd child grows it to 64
    // Each NULL is two octets, 05 00, and adding a child keeps the direct parent's length up to
    // date.
    EXPECT_EQ(seq->len, 2 * i);
  }
}

TEST(AsnTree, InsertAfterPutsTheChildInPlace) {
  using E = AsnEntry;
  AsnTree seq(AsnBuild(kAsnTagSequence, {E::Int(1), E::Int(2), E::Int(3)}));
  AsnNode* two = seq->kids[1];
  EXPECT_TRUE(AsnInsertAfter(seq.get(), two, AsnNewInt(kAsnTagInteger, 9, nullptr, 0)));
  EXPECT_EQ(ToHex(Encoded(seq.get())), "300C020101020102020109020103");
  AsnTree stranger(AsnNewNull());
  AsnNode* extra = AsnNewNull();
  EXPECT_FALSE(AsnInsertAfter(seq.get(), stranger.get(), extra));  // not a child: nothing happens
  // A refused insertion leaves the new node with the caller, who must free it.
  AsnFree(extra);
  EXPECT_EQ(seq->count, 4u);
  // Inserting after the last child, with the array growing on the way.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(AsnInsertAfter(seq.get(), seq->kids[seq->count - 1], AsnNewNull()));
  EXPECT_EQ(seq->count, 44u);
  EXPECT_EQ(seq->kids[44], nullptr);
  // The children in front of the insertions keep their order, 1, 2, 9, 3, when the array is moved
  // to a larger one.
  EXPECT_EQ(seq->kids[3]->value, 3);
}

TEST(AsnTree, CopyKeepsPrimitiveLabelsAndStartsUnshared) {
  using E = AsnEntry;
  AsnTree src(AsnBuild(kAsnTagSequence, {E::Name("n"), E::Int(5), E::Name("s"), E::Ia5("text"), E::Implicit(1),
                                         E::Own(AsnNewNull()), E::Name("o"), E::OidRow(kOidSha1)}));
  Labelled(src.get(), "root");
  src->refs = 2;
  AsnTree copy(AsnCopy(src.get()));
  // The count was raised to show that it is not copied. It must return to 0 before the tree is
  // destroyed, or the free would merely drop a reference and leak the tree.
  src->refs = 0;
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->refs, 0u);
  EXPECT_STREQ(copy->name, "");  // a constructed copy is unlabelled
  EXPECT_STREQ(copy->kids[0]->name, "n");
  EXPECT_STREQ(copy->kids[1]->name, "s");
  EXPECT_STREQ(copy->kids[3]->name, "o");
  EXPECT_EQ(copy->kids[3]->row, kOidSha1);
  // Copying the node's fields alone would leave val pointing into the source, and dangling once
  // the source is freed.
  EXPECT_EQ(copy->kids[3]->val, copy->kids[3]->bytes);  // its own inline storage
  EXPECT_EQ(copy->kids[2]->tag, 0x81);  // an IMPLICIT NULL keeps its tag
  EXPECT_EQ(TreeDifference(src.get(), copy.get()), "");
  EXPECT_EQ(Encoded(src.get()), Encoded(copy.get()));

  // An indirect copy never removes the file.
  AsnTree ind(AsnNewIndirect(kAsnTagOctetString, "/nonexistent/f", nullptr, 0, 1, 1));
  AsnTree indCopy(AsnCopy(ind.get()));
  // The source was made with the delete flag set. Were it copied, freeing the copy would remove a
  // file the source still refers to.
  EXPECT_EQ(indCopy->deleteOnFree, 0u);
  EXPECT_STREQ(indCopy->file, "/nonexistent/f");
}

TEST(AsnTree, SharedNodeOutlivesItsFirstTree) {
  using E = AsnEntry;
  AsnNode* shared = AsnNewInt(kAsnTagInteger, 42, nullptr, 0);
  AsnNode* first = AsnBuild(kAsnTagSequence, {E::Own(shared)});
  AsnTree second(AsnBuild(kAsnTagSet, {E::Share(shared)}));
  // refs counts the owners beyond the first, so 1 means two trees hold the node and 0 means one
  // does.
  EXPECT_EQ(shared->refs, 1u);
  // The result speaks of the SEQUENCE, which is really released; its shared child just loses one
  // reference.
  EXPECT_EQ(AsnFree(first), 1);
  EXPECT_EQ(shared->refs, 0u);
  EXPECT_EQ(ToHex(Encoded(second.get())), "310302012A");
  // The reference count never wraps: at its ceiling a node cannot be shared.
  shared->refs = 0xFFFFFFFFu;
  EXPECT_FALSE(AsnShare(shared));
  AsnTree third(AsnBuild(kAsnTagSet, {E::Share(shared)}));
  // An element that cannot be shared is left out, and the build still returns a tree.
  EXPECT_EQ(third->count, 0u);
  // Back to the true count, so that destroying the second tree releases the node.
  shared->refs = 0;
}

TEST(AsnTree, FixLenRestoresLengthsAfterEditsInPlace) {
  using E = AsnEntry;
  AsnTree root(AsnBuild(kAsnTagSequence, {E::Own(AsnBuild(kAsnTagSequence, {E::Int(1)}))}));
  AsnNode* inner = root->kids[0];
  // 200 octets need the long length form 81 C8, so this element is 3 + 200 octets; the null source
  // reserves the content without supplying it.
  ASSERT_TRUE(AsnAdd(inner, AsnNewOctets(kAsnTagOctetString, nullptr, 200)));
  // The root still holds the old 2 + 3. Edits below a node's direct children need AsnFixLen before
  // the stored lengths can be read.
  EXPECT_EQ(root->len, 5u);  // the ancestor is not kept
  EXPECT_TRUE(AsnFixLen(root.get()));
  EXPECT_EQ(inner->len, 3u + 203u);
  EXPECT_EQ(root->len, 3u + 206u);
  EXPECT_EQ(AsnTlvSize(root.get()), 3u + 209u);
  EXPECT_EQ(AsnTlvSize(nullptr), 0u);
}

TEST(AsnTree, LengthsNeverWrap) {
  AsnTree seq(AsnNewConstructed(kAsnTagSequence));
  AsnNode* big = AsnNewIndirect(kAsnTagOctetString, "/dev/null", nullptr, 0, 0xFFFFFFFCu, 0);
  // The content plus its six-octet header (tag, 84 and four length octets) comes to 2^32 + 2.
  // Refusal leaves the node with the caller, which is why it can be appended next.
  EXPECT_FALSE(AsnAdd(seq.get(), big));  // its TLV does not fit a 32-bit length
  EXPECT_EQ(seq->count, 0u);
  // AsnAppend links the child without the length check, which lets the oversized element reach
  // AsnFixLen and the encoder.
  EXPECT_TRUE(AsnAppend(seq.get(), big));
  EXPECT_FALSE(AsnFixLen(seq.get()));
  // Starts non-zero so that the encoder's own reset to 0 on failure is visible.
  u32 size = 1;
  EXPECT_EQ(AsnEncode(seq.get(), &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(AsnTlvSize(big), uint64_t{6} + 0xFFFFFFFCu);
}

TEST(AsnTree, FreeDropsReferencesFirst) {
  AsnNode* n = AsnNewNull();
  // Two extra references take two frees to drop; the third releases the node and alone returns 1.
  n->refs = 2;
  EXPECT_EQ(AsnFree(n), 0);
  EXPECT_EQ(AsnFree(n), 0);
  EXPECT_EQ(AsnFree(n), 1);
  EXPECT_EQ(AsnFree(nullptr), 0);
}

// Every allocation in turn fails: each operation gives NULL (or a tree
// without the element that could not be made) and releases what it made.
// The sanitizer build checks that nothing leaks.
TEST(AsnTree, RunningOutOfMemoryReleasesEverything) {
  using E = AsnEntry;
  AsnTree made(AsnBuild(
      kAsnTagSequence,
      {E::Explicit(0), E::Int(2), E::Int(0x10203), E::Own(AsnBuild(kAsnTagSequence, {E::OidRow(kOidSha1WithRSAEncryption)})),
       E::Own(AsnBuild(kAsnTagSet, {E::Printable("IT"), E::UtcTime("100101000000Z"), E::GenTime("20200101000000Z")})),
       E::Bool(1), E::Own(AsnNewBits(kAsnTagBitString, Hex("0102").data(), 2, 0)), E::Implicit(0),
       E::Own(AsnNewOctets(kAsnTagOctetString, "abc", 3)), E::Own(AsnNewNull())}));
  const Bytes der = Encoded(made.get());
  AsnTree reference(DERparse(der.data(), static_cast<u32>(der.size())));
  ASSERT_TRUE(reference);
  for (long k = 0; k < 120; ++k) {
    AsnFailAllocAfterForTests(k);
    AsnTree parsed(DERparse(der.data(), static_cast<u32>(der.size())));
    AsnTree copy(AsnCopy(reference.get()));
    AsnNode* own = AsnNewOctets(kAsnTagOctetString, "own", 3);
    AsnNode* shared = reference->kids[1];
    // The build takes over its owned node even when it fails, so nothing here frees it. The shared
    // node appears twice and may gain two references.
    AsnTree built(AsnBuild(kAsnTagSequence, {E::Name("a"), E::Int(1), E::Explicit(2), E::Own(own), E::Share(shared),
                                             E::Explicit(3), E::Share(shared), E::Ia5("x"), E::OidRow(kOidMd5)}));
    u32 size = 0;
    AsnBlock<u8> encoded(AsnEncode(reference.get(), &size));
    // The failures are switched off before the checks, so the comparisons run with normal
    // allocation.
    AsnFailAllocAfterForTests(-1);
    // Parsing and copying are all or nothing: null is accepted, a partial tree is not. The built
    // tree may lack elements, so it is not compared.
    if (parsed) {
      EXPECT_EQ(TreeDifference(parsed.get(), reference.get()), "");
    }
    if (copy) {
      EXPECT_EQ(TreeDifference(copy.get(), reference.get()), "");
    }
    // The built tree must go first, because its references to the shared node count until then.
    built.reset();
    EXPECT_EQ(shared->refs, 0u) << k;  // every reference given back
    if (encoded) {
      EXPECT_EQ(Bytes(encoded.get(), encoded.get() + size), der);
    }
  }
}

}  // namespace
}  // namespace qel
