// ASN.1 nodes: constructors, predicates, tree operations, lengths, the
// integer and time helpers. The builder is in asn/builder.cpp, the table of
// object identifiers in asn/oid_table.cpp.
#include "asn/node.h"

#include <cstdio>
#include <cstring>

#include "support/file_layer.h"

namespace qel {

namespace {

// Negative means no limit. AsnAlloc counts a value of 0 or more down to 0 and leaves it there, so
// once the limit is reached each later allocation fails until the hook is set again.
long failAfter = -1;

AsnNode* NewNode(AsnKind kind, u8 tag) {
  AsnNode* node = static_cast<AsnNode*>(AsnAlloc(sizeof(AsnNode)));
  if (!node) return nullptr;
  node->kind = kind;
  node->tag = tag;
  // Row 0 is a real row of AsnOidTable, so the zero fill cannot stand for "no row"; -1 does.
  node->row = -1;
  return node;
}

// A copy of n octets followed by `extra` zero octets; zeros when data is NULL.
u8* CopyOf(const void* data, u32 n, u32 extra) {
  u8* block = static_cast<u8*>(AsnAlloc(static_cast<size_t>(n) + extra));
  // AsnAlloc has already zeroed the block, so NULL data gives n zeros, and the `extra` octets need
  // no separate write to act as a terminator.
  if (block && data && n) std::memcpy(block, data, n);
  return block;
}

bool Universal(const AsnNode* node, u8 number) {
  // This tests the tag, not `kind`. Tags 0x10 and 0x30 both match number 16 because the mask drops
  // the constructed bit, while an INTEGER node retagged 0x82 fails at the 0x40 limit and is no
  // longer seen as an integer.
  return node && node->tag < 0x40 && (node->tag & 0x1F) == number;
}

// The first node labelled `label` among the children of `node` and, one
// child after the other, below them; `slot` gets the kids entry.
AsnNode* FindBelow(AsnNode* node, const char* label, AsnNode*** slot) {
  if (node->kind != kAsnConstructed) return nullptr;
  // The direct children are all compared before any is descended into. After that the search is
  // depth first, so a deep match under the first child wins over a shallower one under the second.
  for (u32 i = 0; i < node->count; ++i)
    if (std::strcmp(node->kids[i]->name, label) == 0) {
      if (slot) *slot = &node->kids[i];
      return node->kids[i];
    }
  for (u32 i = 0; i < node->count; ++i)
    if (AsnNode* hit = FindBelow(node->kids[i], label, slot)) return hit;
  return nullptr;
}

// Room for one more child and the NULL entry after it.
bool Reserve(AsnNode* parent) {
  // One entry stays in reserve for the closing NULL: with cap 32, 31 children fit, and adding the
  // 32nd grows the array to 64.
  if (parent->count + 1 < parent->cap) return true;
  if (parent->cap > 0xFFFFFFFFu - kAsnKidsStep) return false;
  const u32 cap = parent->cap + kAsnKidsStep;
  AsnNode** kids = static_cast<AsnNode**>(AsnAlloc(sizeof(AsnNode*) * cap));
  if (!kids) return false;
  // Only the used entries are copied; the rest of the new block is zero from AsnAlloc, which
  // supplies the NULL after the last child.
  if (parent->count) std::memcpy(kids, parent->kids, sizeof(AsnNode*) * parent->count);
  std::free(parent->kids);
  parent->kids = kids;
  parent->cap = cap;
  return true;
}

// The parent's len with child added, when it stays below 2^32.
bool Grown(const AsnNode* parent, const AsnNode* child, u32* len) {
  // The sum is taken in 64 bits so that passing 2^32 - 1 is seen instead of wrapping. The child's
  // `len` is read now, so it must already be right when the child is added.
  const uint64_t sum = uint64_t{parent->len} + AsnTlvSize(child);
  if (sum > 0xFFFFFFFFu) return false;
  *len = static_cast<u32>(sum);
  return true;
}

}  // namespace

void* AsnAlloc(size_t n) {
  if (failAfter >= 0) {
    // With a limit of 2, two calls succeed and the third and later ones return NULL.
    if (failAfter == 0) return nullptr;
    --failAfter;
  }
  // A request for 0 octets still asks for 1, so a NULL result always means failure and never an
  // empty block.
  return std::calloc(1, n ? n : 1);
}

void AsnFailAllocAfterForTests(long n) { failAfter = n; }

// --- Constructors.

AsnNode* AsnNewNull() { return NewNode(kAsnNull, kAsnTagNull); }

AsnNode* AsnNewBool(u8 tag, i32 v) {
  AsnNode* node = NewNode(kAsnBoolean, tag);
  if (!node) return nullptr;
  node->len = 1;
  // Any nonzero v becomes 0xFF, the one octet DER allows for TRUE.
  node->octet = v ? 0xFF : 0x00;
  node->value = v ? 255 : 0;
  node->val = &node->octet;
  return node;
}

AsnNode* AsnNewInt(u8 tag, i32 v, const u8* bytes, u32 n) {
  AsnNode* node = NewNode(kAsnInteger, tag);
  if (!node) return nullptr;
  if (!bytes) {
    u8 octets[4];
    // The caller's n is ignored here and replaced by the minimal length: v = 128 gives the two
    // octets 00 80.
    n = static_cast<u32>(AsnIntPut(octets, v) - octets);
    node->value = v;
    node->buf = CopyOf(octets, n, 0);
  } else {
    node->value = n <= 4 ? AsnIntValue(bytes, n) : 0;
    // Empty content leaves `buf` NULL, which is why the failure test below also looks at n.
    node->buf = n ? CopyOf(bytes, n, 0) : nullptr;
  }
  if (n && !node->buf) {
    std::free(node);
    return nullptr;
  }
  node->len = n;
  node->val = node->buf;
  return node;
}

AsnNode* AsnNewOid(u8 tag, const u8* content, u32 n) {
  if (n > kAsnOidMax || (n && !content)) return nullptr;
  AsnNode* node = NewNode(kAsnOid, tag);
  if (!node) return nullptr;
  if (n) std::memcpy(node->bytes, content, n);
  node->len = n;
  node->val = node->bytes;
  node->row = AsnOidFind(content, n);
  return node;
}

AsnNode* AsnNewOctets(u8 tag, const void* data, u32 n) {
  AsnNode* node = NewNode(kAsnOctets, tag);
  if (!node) return nullptr;
  // The extra octet makes the block non-empty even for n = 0, so `buf` is never NULL in a finished
  // node of this kind, and text content can be read as a C string.
  node->buf = CopyOf(data, n, 1);
  if (!node->buf) {
    std::free(node);
    return nullptr;
  }
  node->len = n;
  node->val = node->buf;
  return node;
}

AsnNode* AsnNewBits(u8 tag, const u8* bits, u32 n, u8 unused) {
  // `len` will be n + 1, which would wrap to 0 for this n.
  if (n == 0xFFFFFFFFu) return nullptr;
  AsnNode* node = NewNode(kAsnBits, tag);
  if (!node) return nullptr;
  if (n) {
    node->buf = CopyOf(bits, n, 0);
    if (!node->buf) {
      std::free(node);
      return nullptr;
    }
  }
  node->unused = unused;
  node->len = n + 1;
  // `val` stays NULL for this kind: the content starts with the unused-bits octet, which is held
  // in `unused` and not in front of `buf`, so no single block holds the whole content.
  return node;
}

AsnNode* AsnNewTime(u8 tag, const char* text, u32 n) {
  if (n > kAsnTimeMax || (n && !text)) return nullptr;
  // Only tag 0 has the text classified. A nonzero tag is taken as given, and the text's form is
  // not checked against it.
  if (tag == 0 && (tag = AsnTimeTag(text, n)) == 0) return nullptr;
  AsnNode* node = NewNode(kAsnTime, tag);
  if (!node) return nullptr;
  if (n) std::memcpy(node->text, text, n);
  node->len = n;
  node->val = reinterpret_cast<u8*>(node->text);
  return node;
}

AsnNode* AsnNewIndirect(u8 tag, const char* file, UfFile* stream, u32 offset, u32 n, u32 deleteOnFree) {
  if (!file) return nullptr;
  AsnNode* node = NewNode(kAsnIndirect, tag);
  if (!node) return nullptr;
  const size_t length = std::strlen(file);
  node->file = static_cast<char*>(AsnAlloc(length + 1));
  if (!node->file) {
    std::free(node);
    return nullptr;
  }
  std::memcpy(node->file, file, length);
  // A given stream overrides the `offset` argument. Only the position is kept, not the stream, so
  // the node does not depend on it staying open.
  node->offset = stream ? UfTell(stream, kUfRead) : offset;
  node->len = n;
  node->deleteOnFree = deleteOnFree;
  return node;
}

AsnNode* AsnNewConstructed(u8 tag) {
  AsnNode* node = NewNode(kAsnConstructed, tag);
  if (!node) return nullptr;
  node->kids = static_cast<AsnNode**>(AsnAlloc(sizeof(AsnNode*) * kAsnKidsStep));
  if (!node->kids) {
    std::free(node);
    return nullptr;
  }
  node->cap = kAsnKidsStep;
  return node;
}

// --- Predicates.

bool AsnIsInt(const AsnNode* node) { return Universal(node, 2); }
bool AsnIsOctets(const AsnNode* node) { return Universal(node, 4); }
bool AsnIsNull(const AsnNode* node) { return Universal(node, 5); }
bool AsnIsOid(const AsnNode* node) { return Universal(node, 6); }
bool AsnIsSeq(const AsnNode* node) { return Universal(node, 16); }
bool AsnIsSet(const AsnNode* node) { return Universal(node, 17); }
bool AsnIsIa5(const AsnNode* node) { return Universal(node, 22); }
bool AsnIsUtcTime(const AsnNode* node) { return Universal(node, 23); }
bool AsnIsGenTime(const AsnNode* node) { return Universal(node, 24); }
bool AsnHasTag(const AsnNode* node, u8 t) { return node && node->tag == t; }
// The bound on n keeps it inside the tag-number bits. Without it n = 32 would give 0xA0 | 0x20 =
// 0xA0 and match [0].
bool AsnIsContext(const AsnNode* node, u32 n) { return node && n < 0x20 && node->tag == (kAsnContextConstructed | n); }

// --- Tree operations.

bool AsnAppend(AsnNode* parent, AsnNode* child) {
  // Reserve comes last because it may replace the child array; the cheaper checks must pass before
  // that happens.
  if (!parent || !child || parent->kind != kAsnConstructed || !Reserve(parent)) return false;
  parent->kids[parent->count++] = child;
  return true;
}

bool AsnAdd(AsnNode* parent, AsnNode* child) {
  u32 len;
  // Grown runs before AsnAppend so that an overflow is found while the tree is still untouched,
  // and `len` is stored only once the child is in place.
  if (!parent || !child || !Grown(parent, child, &len) || !AsnAppend(parent, child)) return false;
  parent->len = len;
  return true;
}

bool AsnInsertAfter(AsnNode* parent, AsnNode* after, AsnNode* child) {
  if (!parent || !child || parent->kind != kAsnConstructed) return false;
  u32 at = 0;
  while (at < parent->count && parent->kids[at] != after) ++at;
  u32 len;
  if (at == parent->count || !Grown(parent, child, &len) || !AsnAppend(parent, child)) return false;
  // The new child was appended; the ones after `after` move up one place.
  std::memmove(&parent->kids[at + 2], &parent->kids[at + 1], sizeof(AsnNode*) * (parent->count - at - 2));
  parent->kids[at + 1] = child;
  parent->len = len;
  return true;
}

bool AsnShare(AsnNode* node) {
  if (!node || node->refs == 0xFFFFFFFFu) return false;
  ++node->refs;
  return true;
}

int AsnFree(AsnNode* node) {
  if (!node) return 0;
  if (node->refs > 0) {
    --node->refs;
    return 0;
  }
  // Kinds that keep their content inline, and NULL nodes, reach the default case with `buf` NULL,
  // for which free does nothing.
  switch (node->kind) {
    case kAsnConstructed:
      for (u32 i = 0; i < node->count; ++i) AsnFree(node->kids[i]);
      std::free(node->kids);
      break;
    case kAsnIndirect:
      if (node->deleteOnFree == 1) std::remove(node->file);
      std::free(node->file);
      break;
    default:
      std::free(node->buf);
      break;
  }
  std::free(node);
  return 1;
}

AsnNode* AsnFind(AsnNode* root, const char* label) { return AsnFindSlot(root, label, nullptr); }

AsnNode* AsnFindSlot(AsnNode* root, const char* label, AsnNode*** slot) {
  // Cleared first, so the caller sees NULL after a miss as well as after a match on the root,
  // which has no kids entry here.
  if (slot) *slot = nullptr;
  if (!root || !label) return nullptr;
  if (std::strcmp(root->name, label) == 0) return root;
  return FindBelow(root, label, slot);
}

AsnNode* AsnCopy(const AsnNode* node) {
  if (!node) return nullptr;
  AsnNode* copy = nullptr;
  switch (node->kind) {
    case kAsnInteger:
    case kAsnOctets:
    case kAsnBits: {
      copy = NewNode(node->kind, node->tag);
      if (!copy) return nullptr;
      if (node->buf) {
        // The block size differs from `len` for two kinds: octets carry a NUL after the content,
        // and a BIT STRING's `len` counts the unused-bits octet. A BIT STRING with len 4 therefore
        // has 3 octets to copy.
        const u32 n = node->kind == kAsnOctets ? node->len + 1 : node->kind == kAsnBits ? node->len - 1 : node->len;
        copy->buf = CopyOf(node->buf, n, 0);
        if (!copy->buf) {
          std::free(copy);
          return nullptr;
        }
      }
      copy->val = node->kind == kAsnBits ? nullptr : copy->buf;
      break;
    }
    case kAsnOid:
    case kAsnTime:
    case kAsnBoolean:
      copy = NewNode(node->kind, node->tag);
      if (!copy) return nullptr;
      std::memcpy(copy->bytes, node->bytes, sizeof copy->bytes);
      std::memcpy(copy->text, node->text, sizeof copy->text);
      copy->octet = node->octet;
      // `val` must point into the copy's own storage; the source's pointer would dangle once the
      // source is released.
      copy->val = node->kind == kAsnOid    ? copy->bytes
                  : node->kind == kAsnTime ? reinterpret_cast<u8*>(copy->text)
                                           : &copy->octet;
      break;
    case kAsnConstructed: {
      copy = AsnNewConstructed(node->tag);
      if (!copy) return nullptr;
      for (u32 i = 0; i < node->count; ++i) {
        AsnNode* kid = AsnCopy(node->kids[i]);
        // A failed child copy arrives as NULL, which AsnAdd refuses, so one branch handles both
        // failures. The child was not added, so it is freed apart from the partial copy. AsnAdd
        // also rebuilds `len` from the children instead of taking the source's value.
        if (!AsnAdd(copy, kid)) {
          AsnFree(kid);
          AsnFree(copy);
          return nullptr;
        }
      }
      return copy;  // a constructed copy starts unlabelled
    }
    case kAsnNull:
      // The tag goes with the copy: an IMPLICIT-tagged NULL stays tagged.
      return NewNode(kAsnNull, node->tag);
    case kAsnIndirect: {
      // The file stays with the source node.
      AsnNode* c = AsnNewIndirect(node->tag, node->file, nullptr, node->offset, node->len, 0);
      if (c) std::memcpy(c->name, node->name, sizeof c->name);
      return c;
    }
    default:
      return nullptr;
  }
  std::memcpy(copy->name, node->name, sizeof copy->name);
  copy->len = node->len;
  copy->value = node->value;
  copy->row = node->row;
  copy->unused = node->unused;
  return copy;
}

bool AsnFixLen(AsnNode* root) {
  if (!root || root->kind != kAsnConstructed) return true;
  uint64_t sum = 0;
  bool fits = true;
  for (u32 i = 0; i < root->count; ++i) {
    // The recursive call stands before `&&` so that it runs even after an earlier sibling failed,
    // and every subtree still gets its lengths recomputed.
    fits = AsnFixLen(root->kids[i]) && fits;
    sum += AsnTlvSize(root->kids[i]);
  }
  if (sum > 0xFFFFFFFFu) {
    // The length is pinned at the maximum, so the parent's sum passes the limit too and the
    // failure carries up to the root.
    root->len = 0xFFFFFFFFu;
    return false;
  }
  root->len = static_cast<u32>(sum);
  return fits;
}

// A `len` of 127 gives 1 + 1 + 127 = 129, while 128 needs a second length octet and gives 1 + 2 +
// 128 = 131.
uint64_t AsnTlvSize(const AsnNode* node) { return node ? 1 + AsnLenSize(node->len) + uint64_t{node->len} : 0; }

u32 AsnLenSize(uint64_t n) {
  if (n < 0x80) return 1;
  u32 octets = 0;
  for (; n; n >>= 8) ++octets;
  return 1 + octets;
}

// --- Integers.

u32 AsnIntLen(i32 v) {
  // The limits are those of signed values, since the top bit of the first octet is the sign: 127
  // fits in one octet, but 128 needs a leading 00.
  if (v >= -128 && v <= 127) return 1;
  if (v >= -32768 && v <= 32767) return 2;
  if (v >= -8388608 && v <= 8388607) return 3;
  return 4;
}

u8* AsnIntPut(u8* out, i32 v) {
  const u32 n = AsnIntLen(v);
  // The shifts work on the unsigned pattern, so negative values keep their two's-complement
  // octets: -129 has n = 2 and writes FF 7F. The buffer at `out` needs room for up to 4 octets.
  const u32 bits = static_cast<u32>(v);
  for (u32 i = n; i-- > 0;) *out++ = static_cast<u8>(bits >> (8 * i));
  return out;
}

i32 AsnIntValue(const u8* c, u32 n) {
  if (!c || n == 0 || n > 4) return 0;
  // Starting from all ones extends the sign of a short negative value: FF 7F becomes FFFFFF7F,
  // which is -129. With four octets the start value is shifted out completely, so it does not
  // matter.
  u32 v = (n < 4 && (c[0] & 0x80)) ? 0xFFFFFFFFu : 0;
  for (u32 i = 0; i < n; ++i) v = v << 8 | c[i];
  return static_cast<i32>(v);
}

// --- Times.

u8 AsnTimeTag(const char* text, u32 n) {
  if (!text) return 0;
  u32 p = 0;
  while (p < n && text[p] != 'Z' && text[p] != '+' && text[p] != '-') ++p;
  if (p == n) return 0;
  // For "991231235959Z" p is 12 and n is 13, so the 'Z' ends the text. With "+0100" in its place n
  // is 17, which is p + 5.
  if (text[p] == 'Z' ? p + 1 != n : p + 5 != n) return 0;
  // Only forms with seconds pass, as 12 or 14 characters must come before the zone. The longest
  // accepted text is 14 + 5 = 19 characters, which is exactly kAsnTimeMax.
  return p == 12 ? kAsnTagUtcTime : p == 14 ? kAsnTagGenTime : 0;
}

}  // namespace qel
