// DER encoding into memory: AsnEncode, AsnPut, AsnPutLen.
//
// Each node writes its identifier octet, its length octets and its content
// by kind (see asn/der.h). AsnEncode sizes the buffer from the root's len
// after AsnFixLen, so the stored lengths of a tree edited in place are
// never trusted.
#include <cstring>

#include "asn/der.h"
#include "asn/indirect.h"

namespace qel {

u8* AsnPutLen(u8* out, u32 n) {
  if (n < 0x80) {
    *out++ = static_cast<u8>(n);
    return out;
  }
  const u32 k = AsnLenSize(n) - 1;
  *out++ = static_cast<u8>(0x80 | k);
  for (u32 i = k; i-- > 0;) *out++ = static_cast<u8>(n >> (8 * i));
  return out;
}

u8* AsnPut(u8* out, const AsnNode* node) {
  *out++ = node->tag;
  out = AsnPutLen(out, node->len);
  switch (node->kind) {
    case kAsnInteger:
    case kAsnOctets:
    case kAsnOid:
    case kAsnTime:
    case kAsnBoolean:
      if (node->len) std::memcpy(out, node->val, node->len);
      return out + node->len;
    case kAsnBits:
      if (node->len == 0) return out;
      *out++ = node->unused;
      if (node->len > 1) std::memcpy(out, node->buf, node->len - 1);
      return out + (node->len - 1);
    case kAsnConstructed:
      for (u32 i = 0; i < node->count && out; ++i) out = AsnPut(out, node->kids[i]);
      return out;
    case kAsnNull: return out;
    case kAsnIndirect: return AsnCopyIndirect(node, out) ? out + node->len : nullptr;
    default: return nullptr;
  }
}

u8* AsnEncode(AsnNode* root, u32* size) {
  if (size) *size = 0;
  if (!root || !AsnFixLen(root)) return nullptr;
  const uint64_t total = AsnTlvSize(root);
  if (total > 0xFFFFFFFFu) return nullptr;
  u8* out = static_cast<u8*>(AsnAlloc(total));
  if (!out) return nullptr;
  if (AsnPut(out, root) != out + total) {
    std::free(out);
    return nullptr;
  }
  if (size) *size = static_cast<u32>(total);
  return out;
}

}  // namespace qel
