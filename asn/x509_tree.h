// Small tree helpers that the X.509 units share: labels, shapes, a
// SEQUENCE assembled element by element, and the Extension of a field list.
#pragma once

#include <cstring>

#include "asn/node.h"
#include "qel.h"

namespace qel {

inline void SetLabel(AsnNode* node, const char* label) {
  std::strncpy(node->name, label, kAsnNameMax);
  node->name[kAsnNameMax] = '\0';
}

// The label of an AsnOidTable row ("" outside the table).
inline void LabelByRow(AsnNode* node, i32 row) {
  char label[kAsnNameMax + 1];
  AsnOidName(row, label, sizeof label);
  SetLabel(node, label);
}

// The node (or NULL) after labelling it.
inline AsnNode* Labelled(AsnNode* node, const char* label) {
  if (node) SetLabel(node, label);
  return node;
}

inline bool IsConstructed(const AsnNode* n) { return n && n->kind == kAsnConstructed; }
inline bool IsConstructedSeq(const AsnNode* n) { return IsConstructed(n) && AsnIsSeq(n); }
inline bool IsStringTagged(const AsnNode* n, u8 tag) { return n && n->kind == kAsnOctets && n->tag == tag; }

// The OBJECT IDENTIFIER of a table row, or NULL.
inline AsnNode* OidOfRow(i32 row) {
  if (row < 0 || row >= kAsnOidRows) return nullptr;
  return AsnNewOid(kAsnTagOid, AsnOidTable[row].content, AsnOidTable[row].length);
}

// A constructed node filled one child at a time. A NULL child, or one that
// cannot be added, is released and fails the whole node, so a structure is
// never handed on with a part missing.
class TreeBuilder {
 public:
  explicit TreeBuilder(u8 tag = kAsnTagSequence) : node_(AsnNewConstructed(tag)), ok_(node_ != nullptr) {}
  TreeBuilder& add(AsnNode* child) {
    if (!ok_ || !child || !AsnAdd(node_.get(), child)) {
      AsnFree(child);
      ok_ = false;
    }
    return *this;
  }
  void fail() { ok_ = false; }
  bool ok() const { return ok_; }
  u32 count() const { return ok_ ? node_->count : 0; }
  // The node, or NULL when something failed.
  AsnNode* take() { return ok_ ? node_.release() : nullptr; }

 private:
  AsnTree node_;
  bool ok_;
};

// The Extension labelled `extension` in the field `list` (extensions,
// crlExtensions, crlEntryExtensions) found under `object`; NULL when either
// is missing.
inline AsnNode* FindExtension(AsnNode* object, const char* list, const char* extension) {
  AsnNode* fields = AsnFind(object, list);
  return fields ? AsnFind(fields, extension) : nullptr;
}

}  // namespace qel
