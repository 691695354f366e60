// AsnReader in both flavours: pieces of any size, where the end is seen,
// indirect content from files, and the joined OCTET STRING children.
#include <gtest/gtest.h>

#include <string>

#include "asn/der.h"
#include "asn/node.h"
#include "asn/reader.h"
#include "asn_testing.h"

namespace qel {
namespace {

using E = AsnEntry;

// Everything a reader delivers in pieces of `piece` octets; *pieces counts
// the reads that gave octets, *endAfter the read after which it was at its
// end.
Bytes ReadAll(AsnReader* r, u32 piece, int* pieces = nullptr, int* endAfter = nullptr) {
  Bytes out;
  std::vector<u8> buf(piece);
  int reads = 0;
  if (endAfter) *endAfter = AsnReaderAtEnd(r) ? 0 : -1;
  for (u32 n; (n = AsnRead(r, buf.data(), piece)) > 0;) {
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    ++reads;
    if (endAfter && *endAfter < 0 && AsnReaderAtEnd(r)) *endAfter = reads;
  }
  if (pieces) *pieces = reads;
  EXPECT_FALSE(AsnReaderFailed(r));
  EXPECT_TRUE(AsnReaderAtEnd(r));
  return out;
}

TEST(AsnReader, DeliversContentOctetsInPiecesOfAnySize) {
  AsnTree seq(AsnBuild(kAsnTagSequence, {E::Own(AsnNewOctets(kAsnTagOctetString, "ab", 2)), E::Int(5),
                                         E::Own(AsnNewBits(kAsnTagBitString, Hex("C3").data(), 1, 0)),
                                         E::Own(AsnNewNull())}));
  EXPECT_EQ(AsnContentLen(seq.get()), 5u);
  for (u32 piece = 1; piece <= 7; ++piece) {
    AsnReaderPtr r(AsnOpenReader(seq.get()));
    EXPECT_EQ(AsnReaderLen(r.get()), 5u);
    int pieces = 0, endAfter = 0;
    EXPECT_EQ(ToHex(ReadAll(r.get(), piece, &pieces, &endAfter)), "61620500C3") << piece;
    EXPECT_EQ(endAfter, pieces) << piece;  // at its end right after the last octet
  }
  // A node without content octets is at its end from the start.
  AsnTree null(AsnNewNull());
  AsnReaderPtr r(AsnOpenReader(null.get()));
  EXPECT_TRUE(AsnReaderAtEnd(r.get()));
  AsnTree empty(AsnBuild(kAsnTagSequence, {E::Own(AsnBuild(kAsnTagSet, {}))}));
  AsnReaderPtr re(AsnOpenReader(empty.get()));
  EXPECT_TRUE(AsnReaderAtEnd(re.get()));
  EXPECT_EQ(AsnOpenReader(nullptr), nullptr);
}

TEST(AsnReader, ExactlyOnePieceEndsAfterIt) {
  AsnTree seq(AsnBuild(kAsnTagSequence, {E::Own(AsnNewOctets(kAsnTagOctetString, nullptr, 4000)),
                                         E::Own(AsnBuild(kAsnTagSet, {E::Own(AsnNewOctets(0x81, nullptr, 96))}))}));
  AsnReaderPtr r(AsnOpenReader(seq.get()));
  int pieces = 0, endAfter = 0;
  EXPECT_EQ(ReadAll(r.get(), 4096, &pieces, &endAfter).size(), 4096u);
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(endAfter, 1);
}

// The content octets of every primitive element, taken from the DER by the
// offsets openssl asn1parse prints: the reader's oracle.
Bytes LeafContent(const std::string& path) {
  const Bytes der = FileBytes(path);
  Bytes out;
  for (const ParseLine& l : Asn1parseLines(path))
    if (!l.constructed) Append(out, Slice(der, l.offset + l.header, l.length));
  return out;
}

TEST(AsnReader, BothFlavoursOverOpensslObjects) {
  OpensslObjects& objects = OpensslObjects::Get();
  ASSERT_TRUE(objects.made());
  for (const auto& o : objects.all()) {
    if (o.ber) continue;
    const Bytes der = FileBytes(o.path);
    AsnTree tree(Parsed(der));
    ASSERT_TRUE(tree) << o.name;
    const Bytes content = LeafContent(o.path);
    for (u32 piece : {1u, 7u, 4096u}) {
      AsnReaderPtr r(AsnOpenReader(tree.get()));
      EXPECT_EQ(ReadAll(r.get(), piece), content) << o.name << " " << piece;
      AsnReaderPtr d(AsnOpenDerReader(tree.get(), true));
      EXPECT_EQ(AsnReaderLen(d.get()), der.size());
      EXPECT_EQ(ReadAll(d.get(), piece), der) << o.name << " " << piece;
      AsnReaderPtr b(AsnOpenDerReader(tree.get(), false));
      EXPECT_EQ(ReadAll(b.get(), piece), Slice(der, der.size() - tree->len, tree->len)) << o.name;
    }
  }
}

TEST(AsnReader, IndirectContentFromItsFile) {
  ScratchDir dir("qel_asn_reader_");
  const Bytes big = SeededBytes(45000, 5);
  AsnTree made(AsnBuild(kAsnTagSequence,
                        {E::Int(1), E::Own(AsnNewOctets(kAsnTagOctetString, big.data(), 45000)), E::Int(2)}));
  const Bytes der = Encoded(made.get());
  PutBytes(dir / "f", der);
  AsnTree t(AsnLoadFile((dir / "f").c_str()));
  ASSERT_EQ(t->kids[1]->kind, kAsnIndirect);
  Bytes content = Hex("01");
  Append(content, big);
  Append(content, Hex("02"));
  for (u32 piece : {1u, 7u, 4096u}) {
    AsnReaderPtr r(AsnOpenReader(t.get()));
    EXPECT_EQ(ReadAll(r.get(), piece), content) << piece;
    AsnReaderPtr d(AsnOpenDerReader(t.get(), true));
    EXPECT_EQ(ReadAll(d.get(), piece), der) << piece;
  }
  // A DER reader fixes the lengths of a tree edited in place first.
  AsnAppend(t.get(), AsnNewNull());
  AsnReaderPtr d(AsnOpenDerReader(t.get(), true));
  Bytes want = Encoded(t.get());
  EXPECT_EQ(ReadAll(d.get(), 4096), want);
  EXPECT_EQ(want.size(), der.size() + 2);
}

TEST(AsnReader, JoinedOctetStrings) {
  AsnTree pieces(AsnBuild(0x24, {E::Own(AsnNewOctets(kAsnTagOctetString, "abc", 3)),
                                 E::Own(AsnNewOctets(0x84, "de", 2)), E::Own(AsnNewOctets(kAsnTagOctetString, "", 0)),
                                 E::Own(AsnNewOctets(0x44, "f", 1))}));
  EXPECT_EQ(AsnOctetsTotal(pieces.get()), 6u);
  AsnTree joined(AsnJoinOctets(pieces.get()));
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->kind, kAsnOctets);
  EXPECT_EQ(joined->tag, kAsnTagOctetString);
  EXPECT_STREQ(reinterpret_cast<char*>(joined->buf), "abcdef");
  // Any child that is not a primitive of tag number 4 gives 0 and no node.
  struct Case {
    AsnNode* child;
  } refused[] = {{AsnNewInt(kAsnTagInteger, 4, nullptr, 0)}, {AsnBuild(0x24, {})}, {AsnNewOctets(0x24, "x", 1)}};
  for (const Case& c : refused) {
    AsnTree mixed(AsnBuild(0x24, {E::Own(AsnNewOctets(kAsnTagOctetString, "a", 1)), E::Own(c.child)}));
    EXPECT_EQ(AsnOctetsTotal(mixed.get()), 0u);
    EXPECT_EQ(AsnJoinOctets(mixed.get()), nullptr);
  }
  AsnTree none(AsnBuild(0x24, {}));
  EXPECT_EQ(AsnJoinOctets(none.get()), nullptr);
  AsnTree leaf(AsnNewOctets(kAsnTagOctetString, "a", 1));
  EXPECT_EQ(AsnOctetsTotal(leaf.get()), 0u);
}

}  // namespace
}  // namespace qel
