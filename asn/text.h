// ASN.1 values as text: the text of a string node, object identifiers
// between arcs and content octets, and an indented dump of a tree.
#pragma once

#include <cstdio>

#include "asn/node.h"
#include "qel.h"

namespace qel {

// The text of a string node: a kind 2 node with a universal primitive
// identifier other than OCTET STRING. UniversalString (28) gives the last
// octet of every 4 (NULL unless the length is a multiple of 4), BMPString
// (30) the second octet of every 2 (NULL for an odd length), every other
// string its content up to the first NUL. Characters above 255 lose their
// high octets: the text is 8-bit, in the character set the value uses. A
// new block (std::free), or NULL for any other node.
char* AsnToText(const AsnNode* node);

// An arc list carries its count, so a 0 arc is an arc like any other
// (2.5.29.32.0, the rows of 1.2.840.113549.1.9.16.0).
constexpr u32 kAsnOidArcsMax = 31;
constexpr u32 kAsnOidContentMax = 64;

// The content octets of the OID of `count` arcs: the first two as one
// subidentifier 40 x a + b (so 2.40 and beyond take more than one octet),
// each subidentifier in base 128, most significant group first, the top bit
// set on every octet but its last. A new zero-filled block of 64 octets
// (std::free), the octets used through n. NULL (n = 0) for a NULL list,
// fewer than 3 arcs, a first arc above 2, a second arc above 39 under a
// first arc of 0 or 1 (it would name another OID), or more than 64 octets.
u8* AsnOidEncode(const u32* arcs, u32 count, u32* n);
// The arcs of OID content octets: a new zero-filled block of 32 entries
// (std::free), the arcs used through count. A first subidentifier below 80
// is a / 40, a % 40; from 80 on it is 2, v - 80. NULL for fewer than 3
// octets, more than 31 arcs, an arc past 32 bits, or a last subidentifier
// cut short.
u32* AsnOidDecode(const u8* content, u32 n, u32* count);

// Prints the node and its subtree to `out`, one line a node, indented by
// two blanks a level (at most 23 levels: deeper lines stay at 46 blanks).
// A labelled node gets a line "[- label -]" first. With expand above 0,
// OCTET STRING and BIT STRING contents that parse as DER are dumped inside
// them, expand - 1 levels further down. Values are printed in 32 bits.
void AsnDump(std::FILE* out, u32 depth, const AsnNode* node, u32 expand);
// AsnDump to the standard output at depth 1; nothing for NULL.
void AsnDumpTree(const AsnNode* node);
void AsnDumpTreeEx(const AsnNode* node, u32 expand);

}  // namespace qel
