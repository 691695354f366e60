// What the ASN.1 fuzz targets check of every tree a parser gives: the
// lengths of its constructed nodes are the sums of their children's DER
// sizes, nesting stays within the limit, and the tree re-encodes to bytes
// that parse again to an equal tree (kinds, tags, lengths and contents).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "asn/reader.h"
#include "asn/text.h"

namespace qel::fuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

inline u32 Depth(const AsnNode* n) {
  u32 deepest = 0;
  if (n->kind == kAsnConstructed)
    for (u32 i = 0; i < n->count; ++i) {
      const u32 d = Depth(n->kids[i]);
      if (d > deepest) deepest = d;
    }
  return deepest + 1;
}

inline void CheckLengths(const AsnNode* n) {
  if (n->kind != kAsnConstructed) return;
  uint64_t sum = 0;
  for (u32 i = 0; i < n->count; ++i) {
    CheckLengths(n->kids[i]);
    sum += AsnTlvSize(n->kids[i]);
  }
  Check(sum == n->len);
  Check(n->kids[n->count] == nullptr);
}

// Same kinds, tags, lengths and content octets; an indirect node may stand
// for an OCTET STRING or any other primitive of the same content.
inline bool SameContent(const AsnNode* a, const AsnNode* b) {
  if (a->tag != b->tag || a->len != b->len) return false;
  if ((a->kind == kAsnConstructed) != (b->kind == kAsnConstructed)) return false;
  if (a->kind == kAsnConstructed) {
    if (a->count != b->count) return false;
    for (u32 i = 0; i < a->count; ++i)
      if (!SameContent(a->kids[i], b->kids[i])) return false;
    return true;
  }
  if (a->kind == kAsnIndirect || b->kind == kAsnIndirect) return true;  // compared through the encodings
  if (a->kind != b->kind) return false;
  if (a->kind == kAsnBits) return a->unused == b->unused && (a->len < 2 || !std::memcmp(a->buf, b->buf, a->len - 1));
  return a->len == 0 || std::memcmp(a->val, b->val, a->len) == 0;
}

// The checks above, and the DER reader delivers the encoding too.
inline void CheckTree(AsnNode* tree) {
  if (!tree) return;
  Check(Depth(tree) <= kAsnMaxDepth);
  CheckLengths(tree);
  u32 size = 0;
  u8* der = AsnEncode(tree, &size);
  Check(der != nullptr && size == AsnTlvSize(tree));
  AsnNode* again = DERparse(der, size);
  Check(again != nullptr && SameContent(tree, again));
  u32 size2 = 0;
  u8* der2 = AsnEncode(again, &size2);
  Check(der2 && size2 == size && std::memcmp(der, der2, size) == 0);
  AsnReader* r = AsnOpenDerReader(tree, true);
  Check(r && AsnReaderLen(r) == size);
  std::vector<u8> read(size);
  u32 got = 0;
  for (u32 n; (n = AsnRead(r, read.data() + got, size - got < 777 ? size - got : 777)) > 0;) got += n;
  Check(got == size && AsnReaderAtEnd(r) && std::memcmp(read.data(), der, size) == 0);
  AsnCloseReader(r);
  AsnReader* c = AsnOpenReader(tree);
  Check(c && AsnReaderLen(c) == AsnContentLen(tree));
  u8 piece[512];
  uint64_t content = 0;
  for (u32 n; (n = AsnRead(c, piece, sizeof piece)) > 0;) content += n;
  Check(content == AsnContentLen(tree) && AsnReaderAtEnd(c));
  AsnCloseReader(c);
  std::free(der);
  std::free(der2);
  AsnFree(again);
}

// Texts and arcs of every node, and the dump with encapsulated DER
// expanded: nothing may read outside a node. Decoded arcs (three or more:
// a long first subidentifier can leave two) encode to content that decodes
// to the same arcs, unless that content is under the 3 octets a decode
// needs (content with padded subidentifiers can shrink so).
inline void Render(const AsnNode* n, std::FILE* sink) {
  if (char* text = AsnToText(n)) std::free(text);
  if (n->kind == kAsnOid) {
    u32 count = 0;
    if (u32* arcs = AsnOidDecode(n->bytes, n->len, &count)) {
      u32 size = 0;
      u8* content = AsnOidEncode(arcs, count, &size);
      Check(content != nullptr || count < 3);
      u32 again = 0;
      u32* arcs2 = content ? AsnOidDecode(content, size, &again) : nullptr;
      Check(!content || size < 3 ||
            (arcs2 && again == count && std::memcmp(arcs, arcs2, sizeof(u32) * count) == 0));
      std::free(arcs2);
      std::free(content);
      std::free(arcs);
    }
  }
  if (n->kind == kAsnConstructed)
    for (u32 i = 0; i < n->count; ++i) Render(n->kids[i], sink);
  if (sink) AsnDump(sink, 0, n, 2);
}

}  // namespace qel::fuzz
