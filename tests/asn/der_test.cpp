// DER in memory: length octets, one table of parses and their
// re-encodings (BER forms, refusals, the kinds of the nodes made), nesting
// depth, hostile input, the cursor parser, large contents and trees edited
// in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "asn_testing.h"

namespace qel {
namespace {

// Hexadecimal strings become octets through Hex, go through DERparse or AsnParseMem, and the
// resulting tree is checked by its fields or by encoding it again with Encoded. Encoding works out
// the lengths afresh and writes them definite and minimal, so a BER form read in can be compared
// with the DER form written out. A refused input shows as a null tree; otherwise AsnTree owns the
// result. The cursor test passes a position, an end and a size limit instead, and its calls depend
// on their order because one cursor moves through the data.
TEST(AsnDer, LengthOctets) {
  struct Case {
    u32 n;
    const char* hex;
  } cases[] = {{0, "00"},           {127, "7F"},           {128, "8180"},           {255, "81FF"},
               {256, "820100"},     {65535, "82FFFF"},     {65536, "83010000"},     {16777216, "8401000000"},
               {0xFFFFFFFFu, "84FFFFFFFF"}};
  for (const Case& c : cases) {
    u8 out[8];
    // AsnPutLen returns the position after the last octet it wrote, so the difference is the octet
    // count: 1 for 127, 2 for 128 (81 80) and 5 for 0xFFFFFFFF.
    const u32 n = static_cast<u32>(AsnPutLen(out, c.n) - out);
    EXPECT_EQ(ToHex(Bytes(out, out + n)), c.hex) << c.n;
    // The size computed without writing has to agree with the octets written;
    // LargeContentsInMemory predicts the size of a whole encoding from it.
    EXPECT_EQ(AsnLenSize(c.n), n);
  }
}

struct ParseCase {
  const char* what;
  // Blanks only group the octets for the reader; ParseTable removes them before converting.
  const char* in;
  const char* out;  // the re-encoding; nullptr: DERparse refuses
};

// Where out differs from in, a BER form was accepted and normalised. For 30 01 02 01 05 the
// declared length is 1 but the child takes 3 octets, so the SEQUENCE is written back as 30 03. A
// null out means the parse fails as a whole and leaves no partial tree.
const ParseCase kParseCases[] = {
    {"indefinite SEQUENCE", "30800201050000", "3003020105"},
    {"one trailing octet", "30030201050000", nullptr},
    {"BOOLEAN any nonzero octet is TRUE", "010101", "0101FF"},
    {"BOOLEAN of two octets", "01020000", nullptr},
    {"BOOLEAN empty", "0100", nullptr},
    {"NULL with content", "050100", nullptr},
    {"empty BIT STRING", "0300", nullptr},
    {"BIT STRING of its unused octet only", "030100", "030100"},
    {"non-minimal long form", "048105AABBCCDDEE", "0405AABBCCDDEE"},
    {"four length octets", "048400000002ABCD", "0402ABCD"},
    {"five length octets", "04850000000002ABCD", nullptr},
    {"length octets 85 01 00 00 00 05 do not wrap to 5", "0485010000000501020304 05", nullptr},
    {"length octets 8F", "048F0000000000000000000000000000000002ABCD", nullptr},
    {"0x80 ends no length octets", "0480", nullptr},
    {"indefinite primitive", "04800000", nullptr},
    {"IMPLICIT primitive", "8102ABCD", "8102ABCD"},
    {"universal tag 31 is one octet", "1F01AA", "1F01AA"},
    {"empty INTEGER stays empty", "0200", "0200"},
    {"OID of 16 octets", "06102A864886F70D01091001020304050607", "06102A864886F70D01091001020304050607"},
    {"OID of 17 octets", "06112A864886F70D0109100102030405060708", nullptr},
    {"time of 19 characters", "181331393939313233313233353935392B30313030", "181331393939313233313233353935392B30313030"},
    {"time of 20 characters", "181431393939313233313233353935392E2B30313030", nullptr},
    {"children may run past the declared length", "3001020105", "3003020105"},
    {"a non-minimal child of a definite parent", "3008048105AABBCCDDEE", "30070405AABBCCDDEE"},
    {"an indefinite child of a definite parent", "300730800201010000", "3005300302010 1"},
    {"nested indefinite with sibling", "3080 3080 0500 0000 0201 07 0000", "3007 3002 0500 020107"},
    {"content beyond the data", "0405AABB", nullptr},
    {"child beyond the data", "30040405AABB", nullptr},
    {"indefinite without its end", "30800201 05", nullptr},
    {"long-form length cut short", "0482 01", nullptr},
    {"one octet", "30", nullptr},
    {"nothing", "", nullptr},
};

std::string Squeezed(const char* s) {
  std::string t(s);
  // Without the blanks two characters make one octet, which the size comparison in ParseTable
  // relies on.
  std::erase(t, ' ');
  return t;
}

TEST(AsnDer, ParseTable) {
  for (const ParseCase& c : kParseCases) {
    const Bytes in = Hex(Squeezed(c.in));
    AsnTree tree(DERparse(in.data(), static_cast<u32>(in.size())));
    if (!c.out) {
      EXPECT_FALSE(tree) << c.what;
      continue;
    }
    // The lines below dereference the tree, so a null one has to end the test here.
    ASSERT_TRUE(tree) << c.what;
    EXPECT_EQ(ToHex(Encoded(tree.get())), Squeezed(c.out)) << c.what;
    // The lengths are those of the encoding, parsed as they are.
    EXPECT_EQ(AsnTlvSize(tree.get()), Squeezed(c.out).size() / 2) << c.what;
  }
  EXPECT_EQ(DERparse(nullptr, 3), nullptr);
}

TEST(AsnDer, NodesByIdentifier) {
  struct Case {
    const char* in;
    AsnKind kind;
    u8 tag;
  } cases[] = {
      {"010100", kAsnBoolean, 0x01},      {"020105", kAsnInteger, 0x02},   {"03020400", kAsnBits, 0x03},
      {"0401AA", kAsnOctets, 0x04},       {"0500", kAsnNull, 0x05},        {"0603550403", kAsnOid, 0x06},
      {"0C0161", kAsnOctets, 0x0C},       {"170131", kAsnTime, 0x17},      {"180131", kAsnTime, 0x18},
      {"3000", kAsnConstructed, 0x30},    {"A000", kAsnConstructed, 0xA0}, {"8102ABCD", kAsnOctets, 0x81},
      {"4101AA", kAsnOctets, 0x41},       {"C100", kAsnOctets, 0xC1},      {"8100", kAsnOctets, 0x81},
      {"2400", kAsnConstructed, 0x24},    {"1E020041", kAsnOctets, 0x1E},  {"420105", kAsnOctets, 0x42},
  };
  // The kind follows from the whole identifier octet, not from its low five bits: 42 01 05 has the
  // number of INTEGER but the APPLICATION class, so it stays plain octets. The constructed bit
  // 0x20 outweighs the universal number, as 24 00 shows.
  for (const auto& c : cases) {
    const Bytes in = Hex(c.in);
    AsnTree t(DERparse(in.data(), static_cast<u32>(in.size())));
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(t->kind, c.kind) << c.in;
    EXPECT_EQ(t->tag, c.tag) << c.in;
    EXPECT_STREQ(t->name, "");
  }
  const Bytes bits = Hex("030204C3");
  AsnTree b(DERparse(bits.data(), 4));
  // The first content octet, 04, becomes unused and is left out of buf, yet len still counts it:
  // one data octet gives len 2. The four unused bits of C3 are kept as they came, not cleared.
  EXPECT_EQ(b->unused, 4);
  EXPECT_EQ(b->buf[0], 0xC3);
  EXPECT_EQ(b->len, 2u);
  const Bytes oid = Hex("06082A864886F70D0205");
  // The temporary tree lives until the end of the full expression, so row is read before the node
  // is released. The 10 is two header octets and eight of content.
  EXPECT_EQ(AsnTree(DERparse(oid.data(), 10))->row, kOidMd5);
  const Bytes neg = Hex("0202FF7F");
  // The content is two's complement: 0xFF7F is 65407, and 65407 - 65536 = -129.
  EXPECT_EQ(AsnTree(DERparse(neg.data(), 4))->value, -129);
}

// n nested SEQUENCEs around a NULL, definite or indefinite.
Bytes Nested(u32 n, bool indefinite) {
  Bytes der = Hex("0500");
  if (indefinite) {
    Bytes out;
    // The indefinite form needs no sizes, so it is written from the outside in: n headers, the
    // NULL, then n end markers.
    for (u32 i = 0; i < n; ++i) Append(out, Hex("3080"));
    Append(out, der);
    for (u32 i = 0; i < n; ++i) Append(out, Hex("0000"));
    return out;
  }
  // The definite form grows from the inside out, because a header can be written only when the
  // size of its content is known: 05 00, then 30 02 05 00, then 30 04 30 02 05 00.
  for (u32 i = 0; i < n; ++i) {
    Bytes outer{kAsnTagSequence};
    u8 len[6];
    Append(outer, Bytes(len, AsnPutLen(len, static_cast<u32>(der.size()))));
    Append(outer, der);
    der.swap(outer);
  }
  return der;
}

TEST(AsnDer, NestingDeeperThanTheLimitIsRefused) {
  for (bool indefinite : {false, true}) {
    // 127 SEQUENCEs and the NULL: 128 levels.
    const Bytes deepest = Nested(kAsnMaxDepth - 1, indefinite);
    AsnTree ok(DERparse(deepest.data(), static_cast<u32>(deepest.size())));
    ASSERT_TRUE(ok) << indefinite;
    // Both forms encode to the definite one, so the expected octets are built with false whichever
    // form was parsed.
    EXPECT_EQ(Encoded(ok.get()), Nested(kAsnMaxDepth - 1, false));
    // One SEQUENCE more makes 129 levels, the first depth that has to be refused.
    const Bytes deeper = Nested(kAsnMaxDepth, indefinite);
    EXPECT_FALSE(AsnTree(DERparse(deeper.data(), static_cast<u32>(deeper.size())))) << indefinite;
  }
}

TEST(AsnDer, HostileInputGivesNull) {
  // 100 000 indefinite headers: refused at the depth limit, not by the stack.
  Bytes headers;
  for (int i = 0; i < 100000; ++i) Append(headers, Hex("3080"));
  EXPECT_FALSE(AsnTree(DERparse(headers.data(), static_cast<u32>(headers.size()))));
  // Lengths that would run past the data from every place of a structure.
  Bytes lengths = Hex("3084FFFFFFFF3084FFFFFFF00484FFFFFFFF");
  EXPECT_FALSE(AsnTree(DERparse(lengths.data(), static_cast<u32>(lengths.size()))));
  // Every truncation of an object fails, and so does every octet added.
  using E = AsnEntry;
  // The 300 octets give that child the header 04 82 01 2C, and the outer SEQUENCE holds 5 + 10 +
  // 304 = 319 octets, so truncations also fall inside long-form lengths.
  AsnTree made(AsnBuild(kAsnTagSequence, {E::Int(70000), E::Own(AsnBuild(kAsnTagSet, {E::Ia5("abc"), E::Bool(1)})),
                                          E::Own(AsnNewOctets(kAsnTagOctetString, nullptr, 300))}));
  const Bytes der = Encoded(made.get());
  for (size_t n = 0; n < der.size(); ++n) EXPECT_FALSE(AsnTree(DERparse(der.data(), static_cast<u32>(n)))) << n;
  Bytes longer = der;
  longer.push_back(0);
  EXPECT_FALSE(AsnTree(DERparse(longer.data(), static_cast<u32>(longer.size()))));
  AsnTree whole(DERparse(der.data(), static_cast<u32>(der.size())));
  ASSERT_TRUE(whole);
  EXPECT_EQ(TreeDifference(whole.get(), made.get()), "");
}

TEST(AsnDer, LargeContentsInMemory) {
  // 40960 and 40961 lie on both sides of one size, and 70000 no longer fits two length octets, so
  // its header is one octet longer.
  for (u32 n : {40960u, 40961u, 70000u}) {
    AsnTree big(AsnNewOctets(kAsnTagOctetString, SeededBytes(n, n).data(), n));
    const Bytes der = Encoded(big.get());
    // One tag octet, the length octets and the content; for 40960 that is 1 + 3 + 40960.
    ASSERT_EQ(der.size(), 1 + AsnLenSize(n) + n);
    AsnTree parsed(DERparse(der.data(), static_cast<u32>(der.size())));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->kind, kAsnOctets);  // in memory nothing is indirect
    EXPECT_EQ(Encoded(parsed.get()), der);
  }
}

TEST(AsnDer, TreeChangedInPlaceEncodesWithoutFixLen) {
  const Bytes der = Hex("300A3003020101A003020102");
  AsnTree tree(DERparse(der.data(), static_cast<u32>(der.size())));
  ASSERT_TRUE(tree);
  // Replace INTEGER 1 by a 200-octet string and add a child far down.
  AsnNode* inner = tree->kids[0];
  // The slot is overwritten next, so the old child has to be released first or nothing would point
  // to it any more.
  AsnFree(inner->kids[0]);
  inner->kids[0] = AsnNewOctets(kAsnTagOctetString, nullptr, 200);
  // Neither this nor the replacement above is followed by a length update; the encoder has to find
  // the new sizes from the children.
  AsnAppend(tree->kids[1], AsnNewNull());
  const Bytes out = Encoded(tree.get());
  // The string takes 3 + 200 = 203 octets (CB), the inner SEQUENCE 206 with its header, and the
  // second child 7, which makes 213 (D5) for the outer one.
  Bytes want = Hex("3081D53081CB0481C8");
  Append(want, Bytes(200, 0));
  Append(want, Hex("A0050201020500"));
  EXPECT_EQ(ToHex(out), ToHex(want));
  // What it wrote parses back to the same tree.
  EXPECT_EQ(TreeDifference(Parsed(out).get(), tree.get()), "");
}

TEST(AsnDer, CursorParserStaysInsideItsData) {
  const Bytes data = Hex(Squeezed("3006020101020102 0401AA 3080020103 0000 FFFF"));
  const u8* p = data.data();
  const u8* end = data.data() + data.size();
  AsnTree first(AsnParseMem(&p, end, 100));
  ASSERT_TRUE(first);
  // The cursor advances past the header and the content together, 2 + 6 octets, and stands on the
  // next element.
  EXPECT_EQ(p - data.data(), 8);
  EXPECT_EQ(first->count, 2u);
  AsnTree second(AsnParseMem(&p, end, 100));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, kAsnOctets);
  // An indefinite element keeps the octets of its children as its length.
  AsnTree third(AsnParseMem(&p, end, 100));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->len, 3u);
  // Besides the child's 3 octets the cursor has passed the header and the end marker 00 00, though
  // len counts neither.
  EXPECT_EQ(p, end - 2);
  // Nothing beyond the end is read; the cursor stays where it was.
  const u8* before = p;
  EXPECT_FALSE(AsnTree(AsnParseMem(&p, end, 100)));
  EXPECT_EQ(p, before);
  const u8* q = data.data();
  EXPECT_FALSE(AsnTree(AsnParseMem(&q, data.data() + 7, 100)));  // the element ends beyond
  EXPECT_FALSE(AsnTree(AsnParseMem(&q, end, 6)));                 // content 6 is not below 6
  // This succeeds from the start of the data, so the two refusals above also left q where it was.
  // The limit is exclusive: content of 6 octets needs a limit of at least 7.
  EXPECT_TRUE(AsnTree(AsnParseMem(&q, end, 7)));
  // Children are read inside their parent's content.
  const Bytes overrun = Hex("3001020105");
  const u8* r = overrun.data();
  // DERparse accepts these same octets, as ParseTable shows; the cursor parser holds the child to
  // the one octet its parent declares and refuses.
  EXPECT_FALSE(AsnTree(AsnParseMem(&r, overrun.data() + overrun.size(), 100)));
  Bytes deep;
  for (int i = 0; i < 100000; ++i) Append(deep, Hex("3080"));
  const u8* d = deep.data();
  // With the size limit at its greatest value, the limit cannot be what stops 100 000 open
  // headers.
  EXPECT_FALSE(AsnTree(AsnParseMem(&d, deep.data() + deep.size(), 0xFFFFFFFFu)));
}

}  // namespace
}  // namespace qel
