// AsnReader and the content of nodes: AsnContentLen, AsnOctetsTotal,
// AsnJoinOctets.
//
// A reader over a primitive node delivers its content octets from where
// they are (the node's content, or its file for an indirect node, opened
// on the first read and positioned once). A reader over a constructed node
// opens one child reader at a time on its children in order and moves to
// the next child when the current one is at its end. The DER flavour puts
// the node's identifier and length octets in front and reads its children
// in that flavour with theirs.
#include <cstring>
#include <new>

#include "asn/der.h"
#include "asn/indirect.h"
#include "asn/reader.h"

namespace qel {

struct AsnReader {
  AsnNode* node = nullptr;
  bool der = false;  // the DER flavour
  bool failed = false;
  u32 total = 0;  // octets delivered in all: header and content
  u32 done = 0;   // octets delivered so far
  u8 header[6] = {};
  u32 headerLen = 0;         // DER flavour with the node's own header: 2 to 6
  u32 next = 0;              // constructed: the child being read
  AsnReader* child = nullptr;
  IndirectFile file;  // indirect: open while its content is being read
};

namespace {

AsnReader* NewReader(AsnNode* node, bool der, bool withHeader) {
  if (!node) return nullptr;
  uint64_t content;
  u32 headerLen = 0;
  u8 header[6] = {};
  if (der) {
    content = node->len;
    if (withHeader) {
      header[0] = node->tag;
      headerLen = static_cast<u32>(AsnPutLen(header + 1, node->len) - header);
    }
  } else {
    content = AsnContentLen(node);
  }
  if (content + headerLen > 0xFFFFFFFFu) return nullptr;
  void* block = AsnAlloc(sizeof(AsnReader));
  if (!block) return nullptr;
  AsnReader* r = new (block) AsnReader;
  r->node = node;
  r->der = der;
  r->total = static_cast<u32>(content + headerLen);
  r->headerLen = headerLen;
  std::memcpy(r->header, header, sizeof header);
  return r;
}

u32 Fail(AsnReader* r) {
  r->failed = true;
  return 0;
}

// Up to n octets of a primitive node's content from content octet `pos`.
bool PrimitivePiece(AsnReader* r, u32 pos, u8* out, u32 n) {
  const AsnNode* node = r->node;
  switch (node->kind) {
    case kAsnInteger:
    case kAsnOctets:
    case kAsnOid:
    case kAsnTime:
    case kAsnBoolean:
      std::memcpy(out, node->val + pos, n);
      return true;
    case kAsnBits:
      if (pos == 0) {
        *out++ = node->unused;
        --n;
      } else {
        --pos;
      }
      if (n) std::memcpy(out, node->buf + pos, n);
      return true;
    case kAsnIndirect:
      if (!r->file.open() && !r->file.Open(node, pos)) return false;
      if (!r->file.Read(out, n)) return false;
      if (pos + n == node->len) r->file.Close();
      return true;
    default:
      return false;  // NULL has no content; other kinds have none to give
  }
}

}  // namespace

AsnReader* AsnOpenReader(AsnNode* node) { return NewReader(node, false, false); }

AsnReader* AsnOpenDerReader(AsnNode* node, bool withHeader) {
  if (!node || !AsnFixLen(node)) return nullptr;
  return NewReader(node, true, withHeader);
}

u32 AsnRead(AsnReader* r, u8* buf, u32 n) {
  if (!r || r->failed || !buf) return 0;
  if (n > r->total - r->done) n = r->total - r->done;
  u32 got = 0;
  if (r->done < r->headerLen) {
    got = n < r->headerLen - r->done ? n : r->headerLen - r->done;
    std::memcpy(buf, r->header + r->done, got);
  }
  AsnNode* node = r->node;
  if (got < n && node->kind == kAsnConstructed) {
    while (got < n && r->next < node->count) {
      if (!r->child && !(r->child = NewReader(node->kids[r->next], r->der, true))) return Fail(r);
      const u32 k = AsnRead(r->child, buf + got, n - got);
      if (r->child->failed) return Fail(r);
      got += k;
      if (AsnReaderAtEnd(r->child)) {
        AsnCloseReader(r->child);
        r->child = nullptr;
        ++r->next;
      } else if (k == 0) {
        return Fail(r);
      }
    }
    if (got < n) return Fail(r);  // the children hold fewer octets than the node said
  } else if (got < n) {
    const u32 pos = r->done + got - r->headerLen;
    if (!PrimitivePiece(r, pos, buf + got, n - got)) return Fail(r);
    got = n;
  }
  r->done += got;
  return got;
}

bool AsnReaderAtEnd(const AsnReader* r) { return r && !r->failed && r->done == r->total; }
bool AsnReaderFailed(const AsnReader* r) { return r && r->failed; }
u32 AsnReaderLen(const AsnReader* r) { return r ? r->total : 0; }

void AsnCloseReader(AsnReader* r) {
  if (!r) return;
  AsnCloseReader(r->child);
  r->~AsnReader();
  std::free(r);
}

uint64_t AsnContentLen(const AsnNode* node) {
  if (!node) return 0;
  if (node->kind != kAsnConstructed) return node->len;
  uint64_t sum = 0;
  for (u32 i = 0; i < node->count; ++i) sum += AsnContentLen(node->kids[i]);
  return sum;
}

u32 AsnOctetsTotal(const AsnNode* node) {
  if (!node || node->kind != kAsnConstructed) return 0;
  uint64_t sum = 0;
  for (u32 i = 0; i < node->count; ++i) {
    const AsnNode* kid = node->kids[i];
    if (kid->kind == kAsnConstructed || (kid->tag & kAsnConstructedBit) || (kid->tag & 0x1F) != 4) return 0;
    sum += kid->len;
  }
  return sum > 0xFFFFFFFFu ? 0 : static_cast<u32>(sum);
}

AsnNode* AsnJoinOctets(const AsnNode* node) {
  const u32 total = AsnOctetsTotal(node);
  if (total == 0) return nullptr;
  AsnNode* joined = AsnNewOctets(kAsnTagOctetString, nullptr, total);
  AsnReaderPtr r(AsnOpenReader(const_cast<AsnNode*>(node)));
  if (!joined || !r || AsnRead(r.get(), joined->buf, total) != total || !AsnReaderAtEnd(r.get())) {
    AsnFree(joined);
    return nullptr;
  }
  return joined;
}

}  // namespace qel
