// The tree dump: one line a kind, labels, nesting and its indent limit,
// encapsulated DER expanded on request, and the standard-output forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "asn/der.h"
#include "asn/node.h"
#include "asn/text.h"
#include "asn_testing.h"

namespace qel {
namespace {

using E = AsnEntry;

// Trees built by the node constructors are dumped by AsnDump into a memory stream, and the whole
// text is compared, so blanks, line ends and the order of lines count as much as the values. Dump
// collects that text for most tests; its depth sets the starting indent at two blanks a level, and
// expand says how many layers of encapsulated DER to open. The last test captures standard output
// instead, because AsnDumpTree and AsnDumpTreeEx take no stream.
std::string Dump(const AsnNode* node, u32 depth = 1, u32 expand = 0) {
  char* text = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  AsnDump(out, depth, node, expand);
  // open_memstream brings text and size up to date only on a flush or a close, so the stream is
  // closed before either is read. The buffer outlives the stream and is freed by the caller.
  std::fclose(out);
  std::string s(text, size);
  std::free(text);
  return s;
}

TEST(AsnDump, OneLineForEachKind) {
  // 2A is 42 = 1 * 40 + 2, which gives the first two arcs, so the dump shows 1 2 3 4.
  const Bytes unknownOid = Hex("2A0304");
  // The high bit of 83 announces another octet of the same arc, but the content ends there, so no
  // arcs can be printed.
  const Bytes badOid = Hex("2A83");
  // The number in brackets counts the references beyond the first, and is 0 for a fresh node. Tags
  // print in hexadecimal except on object identifier lines, where 0x86 shows as 134. An INTEGER of
  // 5 octets does not fit the 32-bit value and gets the line without a number.
  struct Case {
    AsnNode* node;
    const char* line;
  } cases[] = {
      {AsnNewInt(kAsnTagInteger, 5, nullptr, 0), "  value 02 (1) [0]: 5 0x00000005\n"},
      {AsnNewInt(0x82, -2, nullptr, 0), "  value 82 (1) [0]: -2 0xfffffffe\n"},
      {AsnNewInt(kAsnTagInteger, INT32_MIN, nullptr, 0), "  value 02 (4) [0]: -2147483648 0x80000000\n"},
      {AsnNewInt(kAsnTagInteger, 0, Hex("0102030405").data(), 5), "  long value 02 (5) [0].\n"},
      {AsnNewOctets(kAsnTagOctetString, "ab", 2), "  octet stream 04 (2) [0].\n"},
      {AsnNewOctets(0x13, "abc", 3), "  string 13 (3) [0]: \"abc\"\n"},
      {AsnNewOctets(0x1E, "\0A\0", 3), "  stream 1e (3) [0].\n"},
      {AsnNewOctets(0x81, "ab", 2), "  stream 81 (2) [0].\n"},
      {AsnNewOid(kAsnTagOid, AsnOidTable[kOidMd5].content, AsnOidTable[kOidMd5].length),
       "  object identifier 6 (8) [0]: md5\n"},
      {AsnNewOid(kAsnTagOid, unknownOid.data(), 3), "  object identifier 6 (3) [0]: 1 2 3 4 \n"},
      {AsnNewOid(0x86, badOid.data(), 2), "  object identifier 134 (2) [0]: unknown.\n"},
      {AsnNewTime(0, "991231235959Z", 13), "  date 17 (13) [0]: 991231235959Z\n"},
      {AsnNewBits(kAsnTagBitString, Hex("C3").data(), 1, 2), "  bit stream 03 (2) [0] unused 2.\n"},
      {AsnNewNull(), "  null 05 [0]\n"},
      {AsnNewBool(kAsnTagBoolean, 1), "  boolean 01 (1) [0]: TRUE\n"},
      {AsnNewBool(kAsnTagBoolean, 0), "  boolean 01 (1) [0]: FALSE\n"},
      {AsnNewIndirect(kAsnTagOctetString, "/some/file", nullptr, 4, 50000, 0),
       "  indirect 04 (50000) [0]: \"/some/file\"\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dump(c.node), c.line);
    // The table holds plain pointers, so each node is released once its line has been compared.
    AsnFree(c.node);
  }
  // This node lives on the stack and is zeroed by the braces, so it has no children, label or
  // references and must not go to AsnFree.
  AsnNode odd{};
  odd.kind = static_cast<AsnKind>(0x2A);
  odd.tag = 0x99;
  odd.len = 3;
  EXPECT_EQ(Dump(&odd), "  **unknown** 0000002a.99 (3) [0]\n");
}

TEST(AsnDump, ConstructedNodesLabelsAndReferences) {
  AsnTree seq(AsnBuild(kAsnTagSequence, {E::Int(1), E::Int(2)}));
  EXPECT_EQ(Dump(seq.get()),
            "  constructed 30 (6) [2,0] {\n"
            "    value 02 (1) [0]: 1 0x00000001\n"
            "    value 02 (1) [0]: 2 0x00000002\n"
            "  }\n");
  AsnNode* shared = AsnNewNull();
  // The label and the explicit tag both apply to the INTEGER that follows: the [0] wrapper is made
  // around it and carries the label. The length 7 is 5 octets for the wrapper and 2 for the NULL.
  AsnTree tbs(AsnBuild(kAsnTagSequence, {E::Name("version"), E::Explicit(0), E::Int(2), E::Own(shared)}));
  // Sharing adds a reference instead of copying, which the dump of tbs shows as [1] on the NULL
  // although only this other tree caused it.
  AsnTree other(AsnBuild(kAsnTagSet, {E::Share(shared)}));
  std::strcpy(tbs->name, "TBSObject");
  EXPECT_EQ(Dump(tbs.get()),
            "  [- TBSObject -]\n"
            "  constructed 30 (7) [2,0] {\n"
            "    [- version -]\n"
            "    constructed a0 (3) [1,0] {\n"
            "      value 02 (1) [0]: 2 0x00000002\n"
            "    }\n"
            "    null 05 [1]\n"
            "  }\n");
}

TEST(AsnDump, IndentStopsAt23Levels) {
  AsnNode* node = AsnNewNull();
  for (int i = 0; i < 30; ++i) node = AsnBuild(kAsnTagSequence, {E::Own(node)});
  AsnTree root(node);
  const std::string dump = Dump(root.get(), 0);
  // The NULL lies 30 levels down and would get 60 blanks; the indent stops at 23 * 2 = 46.
  std::string deepest = std::string(46, ' ') + "null 05 [0]\n";
  // The line break in front makes the match start at the beginning of a line, so exactly 46 blanks
  // are required and not merely the last 46 of more.
  EXPECT_NE(dump.find("\n" + deepest), std::string::npos);
  EXPECT_EQ(dump.find(std::string(47, ' ')), std::string::npos);
  EXPECT_EQ(dump.substr(0, 12), "constructed ");
}

TEST(AsnDump, ExpandsEncapsulatedDer) {
  // The children take 7, 5 and 4 octets, hence the length 16. The text "no" is 6E 6F, a header
  // announcing 111 octets that are not there, so it does not parse and is shown unexpanded.
  AsnTree seq(AsnBuild(kAsnTagSequence, {E::Own(AsnNewOctets(kAsnTagOctetString, Hex("3003020105").data(), 5)),
                                         E::Own(AsnNewBits(kAsnTagBitString, Hex("0500").data(), 2, 0)),
                                         E::Own(AsnNewOctets(kAsnTagOctetString, "no", 2))}));
  const std::string plain = Dump(seq.get(), 1, 0);
  EXPECT_EQ(plain.find("+++"), std::string::npos);
  EXPECT_EQ(Dump(seq.get(), 1, 1),
            "  constructed 30 (16) [3,0] {\n"
            "    octet stream 04 (5) [0].\n"
            "    [ +++++++++++++++++++++++++++++++++\n"
            "      constructed 30 (3) [1,0] {\n"
            "        value 02 (1) [0]: 5 0x00000005\n"
            "      }\n"
            "      +++++++++++++++++++++++++++++++++ ]\n"
            "    bit stream 03 (3) [0] unused 0.\n"
            "    [ +++++++++++++++++++++++++++++++++\n"
            "      null 05 [0]\n"
            "      +++++++++++++++++++++++++++++++++ ]\n"
            "    octet stream 04 (2) [0].\n"
            "  }\n");
  // Two levels: DER inside an OCTET STRING inside an OCTET STRING.
  AsnTree inner(AsnNewOctets(kAsnTagOctetString, Hex("0500").data(), 2));
  const Bytes innerDer = Encoded(inner.get());
  AsnTree outer(AsnNewOctets(kAsnTagOctetString, innerDer.data(), static_cast<u32>(innerDer.size())));
  // Each layer opened uses up one of expand: with 1 the inner OCTET STRING appears but stays
  // closed, with 2 the NULL inside it appears as well, two blanks deeper.
  EXPECT_EQ(Dump(outer.get(), 1, 1).find("null"), std::string::npos);
  EXPECT_NE(Dump(outer.get(), 1, 2).find("\n      null 05 [0]\n"), std::string::npos);
}

TEST(AsnDump, TreeFormsWriteToStandardOutput) {
  AsnTree oid(AsnNewOid(kAsnTagOid, AsnOidTable[kOidMd5].content, AsnOidTable[kOidMd5].length));
  testing::internal::CaptureStdout();
  AsnDumpTree(oid.get());
  AsnDumpTree(nullptr);
  AsnDumpTreeEx(nullptr, 3);
  // Only the identifier's line is there, so the two calls with a null tree printed nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  object identifier 6 (8) [0]: md5\n");
}

}  // namespace
}  // namespace qel
