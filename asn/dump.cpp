// The indented tree dump, a debugging aid for hosts: one line a node,
// two blanks of indent a level (at most 23 levels), labels on a line of
// their own before their node, encapsulated DER expanded on request.
#include <cinttypes>
#include <cstdlib>

#include "asn/der.h"
#include "asn/text.h"

namespace qel {

namespace {

// Prints a node tree by recursion, with AsnDump choosing the line format by node kind. For OCTET
// STRING and BIT STRING contents it calls Expand, which parses them as DER and calls AsnDump again
// on the temporary tree. Two counters travel down: depth sets the indent, and expand limits how
// many encapsulations are opened inside one another.
constexpr u32 kIndentLevels = 23;
constexpr char kBlanks[2 * kIndentLevels + 1] = "                                              ";
constexpr char kOpen[] = "[ +++++++++++++++++++++++++++++++++\n";
constexpr char kClose[] = "  +++++++++++++++++++++++++++++++++ ]\n";

// Points into the tail of kBlanks instead of building a string. Depth 2 skips 2 * (23 - 2) = 42 of
// the 46 blanks and leaves 4; depth 30 is clamped to 23 and gets all 46.
const char* Indent(u32 depth) { return kBlanks + 2 * (kIndentLevels - (depth < kIndentLevels ? depth : kIndentLevels)); }

// Dumps what the octets hold, between bracket lines, when they parse.
void Expand(std::FILE* out, u32 depth, const u8* octets, u32 n, u32 expand) {
  // DERparse accepts only one element that fills the octets exactly, so other content prints
  // nothing extra.
  if (expand == 0 || !octets) return;
  AsnNode* inner = DERparse(octets, n);
  if (!inner) return;
  std::fprintf(out, "%s%s", Indent(depth), kOpen);
  // One level of expansion is spent here. With expand 1, an OCTET STRING inside the inner tree is
  // listed but not opened.
  AsnDump(out, depth + 1, inner, expand - 1);
  std::fprintf(out, "%s%s", Indent(depth), kClose);
  AsnFree(inner);
}

}  // namespace

// Unless a format says otherwise, the number in parentheses is the stored len and the one in
// square brackets the reference count. The lengths are printed as they stand, since AsnFixLen is
// not run here.
void AsnDump(std::FILE* out, u32 depth, const AsnNode* node, u32 expand) {
  if (!out || !node) return;
  const char* in = Indent(depth);
  const unsigned tag = node->tag;
  if (node->name[0]) std::fprintf(out, "%s[- %s -]\n", in, node->name);
  switch (node->kind) {
    case kAsnInteger:
      // Up to 4 octets the value is shown twice, as signed decimal and as its 32-bit pattern, so
      // -1 reads -1 0xffffffff. Longer integers show only their length.
      if (node->len <= 4)
        std::fprintf(out, "%svalue %02x (%" PRIu32 ") [%" PRIu32 "]: %" PRId32 " 0x%08" PRIx32 "\n", in, tag, node->len,
                     node->refs, node->value, static_cast<u32>(node->value));
      else
        std::fprintf(out, "%slong value %02x (%" PRIu32 ") [%" PRIu32 "].\n", in, tag, node->len, node->refs);
      break;
    case kAsnOctets:
      // Only the universal tag is expanded. Other nodes of this kind, such as context-tagged ones,
      // are tried as text, and fall back to a bare stream line when AsnToText returns NULL.
      if (node->tag == kAsnTagOctetString) {
        std::fprintf(out, "%soctet stream %02x (%" PRIu32 ") [%" PRIu32 "].\n", in, tag, node->len, node->refs);
        Expand(out, depth, node->val, node->len, expand);
      } else if (char* text = AsnToText(node)) {
        std::fprintf(out, "%sstring %02x (%" PRIu32 ") [%" PRIu32 "]: \"%s\"\n", in, tag, node->len, node->refs, text);
        std::free(text);
      } else {
        std::fprintf(out, "%sstream %02x (%" PRIu32 ") [%" PRIu32 "].\n", in, tag, node->len, node->refs);
      }
      break;
    case kAsnOid:
      std::fprintf(out, "%sobject identifier %u (%" PRIu32 ") [%" PRIu32 "]: ", in, tag, node->len, node->refs);
      // The row is range-checked before it indexes the table. Without a valid row the arcs are
      // decoded from the stored octets, and each branch ends the line begun above.
      if (node->row >= 0 && node->row < kAsnOidRows) {
        std::fprintf(out, "%s\n", AsnOidTable[node->row].name);
      } else if (u32 count = 0; u32* arcs = AsnOidDecode(node->bytes, node->len, &count)) {
        for (u32 i = 0; i < count; ++i) std::fprintf(out, "%" PRIu32 " ", arcs[i]);
        std::fprintf(out, "\n");
        std::free(arcs);
      } else {
        std::fprintf(out, "unknown.\n");
      }
      break;
    case kAsnTime:
      std::fprintf(out, "%sdate %02x (%" PRIu32 ") [%" PRIu32 "]: %s\n", in, tag, node->len, node->refs, node->text);
      break;
    case kAsnBits:
      std::fprintf(out, "%sbit stream %02x (%" PRIu32 ") [%" PRIu32 "] unused %u.\n", in, tag, node->len, node->refs,
                   unsigned{node->unused});
      // The len counts the unused-bits octet, which is not in buf: a len of 4 means 3 octets to
      // parse.
      if (node->len > 1) Expand(out, depth, node->buf, node->len - 1, expand);
      break;
    case kAsnConstructed:
      std::fprintf(out, "%sconstructed %02x (%" PRIu32 ") [%" PRIu32 ",%" PRIu32 "] {\n", in, tag, node->len,
                   node->count, node->refs);
      // Children get the same expand value, because descending the tree opens no encapsulation.
      for (u32 i = 0; i < node->count; ++i) AsnDump(out, depth + 1, node->kids[i], expand);
      std::fprintf(out, "%s}\n", in);
      break;
    case kAsnNull: std::fprintf(out, "%snull %02x [%" PRIu32 "]\n", in, tag, node->refs); break;
    case kAsnBoolean:
      std::fprintf(out, "%sboolean %02x (%" PRIu32 ") [%" PRIu32 "]: %s\n", in, tag, node->len, node->refs,
                   node->value ? "TRUE" : "FALSE");
      break;
    case kAsnIndirect:
      std::fprintf(out, "%sindirect %02x (%" PRIu32 ") [%" PRIu32 "]: \"%s\"\n", in, tag, node->len, node->refs,
                   node->file);
      break;
    default:
      std::fprintf(out, "%s**unknown** %08" PRIx32 ".%02x (%" PRIu32 ") [%" PRIu32 "]\n", in,
                   static_cast<u32>(node->kind), tag, node->len, node->refs);
      break;
  }
}

void AsnDumpTree(const AsnNode* node) { AsnDumpTreeEx(node, 0); }

// Starting at depth 1 indents the root by two blanks.
void AsnDumpTreeEx(const AsnNode* node, u32 expand) {
  if (node) AsnDump(stdout, 1, node, expand);
}

}  // namespace qel
