// DER (and BER) parsing: DERparse over a buffer, AsnParseFile over a file,
// and the cursor parser AsnParseMem.
//
// DERparse and AsnParseFile share one parser over two sources. An element
// is read as:
//
//   identifier octet, first length octet        (fewer than 2 left: fail)
//   primitive:   0x80 fails; 0x81-0x84: that many length octets follow,
//                most significant first; 0x85 and above fail; below 0x80
//                it is the length. The content must be there; it becomes a
//                node by MakePrimitive.
//   constructed: 0x80: children until the pair 00 00;
//                else the declared length as above, then children until
//                the octets read since the length reach it (a child that
//                starts inside is read whole, so children may run past).
//                Every child is an element one level deeper.
//
// A constructed node's len is the sum of its children's DER sizes, so BER
// input re-encodes as DER. The depth is counted from 1 at the outermost
// element; an element deeper than kAsnMaxDepth fails, which bounds the
// recursion of this parser and of everything that walks its trees.
#include <cstring>

#include "asn/der.h"
#include "support/file_layer.h"

namespace qel {

namespace {

bool IsUniversal(u8 tag, u8 number) { return tag == number; }

// A primitive node from its content by its identifier. The file parser
// passes an empty content as none at all (`emptyIsNothing`): its empty
// INTEGER is INTEGER 0 of one octet.
AsnNode* MakePrimitive(u8 tag, const u8* c, u32 n, bool emptyIsNothing) {
  if (tag & kAsnClassMask) return AsnNewOctets(tag, c, n);
  switch (tag) {
    case kAsnTagBoolean: return n == 1 ? AsnNewBool(tag, c[0]) : nullptr;
    case kAsnTagInteger:
      // An empty INTEGER of the memory parser keeps its length 0 (c is
      // never NULL there).
      return n == 0 && emptyIsNothing ? AsnNewInt(tag, 0, nullptr, 0) : AsnNewInt(tag, 0, c, n);
    case kAsnTagBitString: return n == 0 ? nullptr : AsnNewBits(tag, c + 1, n - 1, c[0]);
    case kAsnTagNull: return n == 0 ? AsnNewNull() : nullptr;
    case kAsnTagOid: return AsnNewOid(tag, c, n);
    case kAsnTagUtcTime:
    case kAsnTagGenTime: return AsnNewTime(tag, reinterpret_cast<const char*>(c), n);
    default: return AsnNewOctets(tag, c, n);
  }
}

// Kinds whose content is short by definition: never left in a file.
bool ShortOnly(u8 tag) {
  return IsUniversal(tag, kAsnTagBoolean) || IsUniversal(tag, kAsnTagNull) || IsUniversal(tag, kAsnTagOid) ||
         IsUniversal(tag, kAsnTagUtcTime) || IsUniversal(tag, kAsnTagGenTime);
}

// The octets of a buffer.
class MemorySource {
 public:
  MemorySource(const u8* data, u32 n) : begin_(data), p_(data), end_(data + n) {}
  bool Take(u8* out, u32 n) {
    if (Left() < n) return false;
    std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }
  uint64_t Position() const { return static_cast<uint64_t>(p_ - begin_); }
  uint64_t Left() const { return static_cast<uint64_t>(end_ - p_); }
  AsnNode* Primitive(u8 tag, u32 n) {
    AsnNode* node = MakePrimitive(tag, p_, n, false);
    p_ += n;
    return node;
  }

 private:
  const u8* begin_;
  const u8* p_;
  const u8* end_;
};

// The octets of an open file from some offset on. Positions are the file's.
class FileSource {
 public:
  FileSource(UfFile* file, const char* name, u32 offset)
      : file_(file), name_(name), pos_(offset), size_(UfSize(file)) {}
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() { std::free(scratch_); }

  bool Take(u8* out, u32 n) {
    if (Left() < n || UfRead(file_, out, n) != n) return false;
    pos_ += n;
    return true;
  }
  uint64_t Position() const { return pos_; }
  uint64_t Left() const { return size_ > pos_ ? size_ - pos_ : 0; }
  AsnNode* Primitive(u8 tag, u32 n) {
    if (n > kAsnIndirectOver) {
      if (ShortOnly(tag)) return nullptr;
      AsnNode* node = AsnNewIndirect(tag, name_, nullptr, static_cast<u32>(pos_), n, 0);
      if (!node || UfSeek(file_, kUfRead, static_cast<u32>(pos_ + n)) != 0) {
        AsnFree(node);
        return nullptr;
      }
      pos_ += n;
      return node;
    }
    if (n > room_) {
      // Grown in whole pieces, up to the longest content read into memory.
      const u32 room = n < kAsnIndirectOver - kAsnPiece ? (n / kAsnPiece + 1) * kAsnPiece : kAsnIndirectOver;
      u8* bigger = static_cast<u8*>(AsnAlloc(room));
      if (!bigger) return nullptr;
      std::free(scratch_);
      scratch_ = bigger;
      room_ = room;
    }
    if (!Take(scratch_, n)) return nullptr;
    return MakePrimitive(tag, n ? scratch_ : nullptr, n, true);
  }

 private:
  UfFile* file_;
  const char* name_;
  uint64_t pos_;
  uint64_t size_;
  u8* scratch_ = nullptr;  // the content being read
  u32 room_ = 0;
};

template <class Source>
class Parser {
 public:
  explicit Parser(Source& source) : src_(source) {}

  // The element whose identifier and first length octet were read.
  AsnNode* Element(u8 tag, u8 first, u32 depth) {
    if (depth > kAsnMaxDepth) return nullptr;
    u32 len = 0;
    if (!(tag & kAsnConstructedBit)) {
      if (first == 0x80 || !Length(first, &len) || len > src_.Left()) return nullptr;
      return src_.Primitive(tag, len);
    }
    AsnNode* node = AsnNewConstructed(tag);
    if (!node) return nullptr;
    const bool indefinite = first == 0x80;
    if (!indefinite && !Length(first, &len)) return Fail(node);
    const uint64_t start = src_.Position();
    for (;;) {
      if (!indefinite && src_.Position() - start >= len) return node;
      u8 head[2];
      if (!src_.Take(head, 2)) return Fail(node);
      if (indefinite && head[0] == 0 && head[1] == 0) return node;
      AsnNode* kid = Element(head[0], head[1], depth + 1);
      if (!AsnAdd(node, kid)) {
        AsnFree(kid);
        return Fail(node);
      }
    }
  }

  // The outermost element.
  AsnNode* Top() {
    u8 head[2];
    return src_.Take(head, 2) ? Element(head[0], head[1], 1) : nullptr;
  }

 private:
  // A definite length from its first octet and the octets after it.
  bool Length(u8 first, u32* len) {
    if (first < 0x80) {
      *len = first;
      return true;
    }
    const u32 k = first & 0x7F;
    u8 octets[4];
    if (k == 0 || k > 4 || !src_.Take(octets, k)) return false;
    u32 v = 0;
    for (u32 i = 0; i < k; ++i) v = v << 8 | octets[i];
    *len = v;
    return true;
  }

  static AsnNode* Fail(AsnNode* node) {
    AsnFree(node);
    return nullptr;
  }

  Source& src_;
};

AsnNode* Drop(AsnNode* a, AsnNode* b = nullptr) {
  AsnFree(a);
  AsnFree(b);
  return nullptr;
}

// The cursor parser over [p, end): constructed nodes keep the length their
// encoding declares; children are read inside their parent's content.
AsnNode* ParseAt(const u8*& p, const u8* end, uint64_t limit, u32 depth) {
  if (depth > kAsnMaxDepth || end - p < 2) return nullptr;
  const u8 tag = p[0], first = p[1];
  const u8* q = p + 2;
  AsnNode* node = nullptr;
  if (first == 0x80) {
    if (!(tag & kAsnConstructedBit) || !(node = AsnNewConstructed(tag))) return nullptr;
    const u8* start = q;
    for (;;) {
      if (end - q < 2) return Drop(node);
      if (q[0] == 0 && q[1] == 0) break;
      AsnNode* kid = ParseAt(q, end, static_cast<uint64_t>(end - q), depth + 1);
      if (!AsnAppend(node, kid)) return Drop(kid, node);
    }
    const uint64_t len = static_cast<uint64_t>(q - start);
    if (len >= limit || len > 0xFFFFFFFFu) return Drop(node);
    node->len = static_cast<u32>(len);
    p = q + 2;
    return node;
  }
  u32 len = first;
  if (first > 0x80) {
    const u32 k = first & 0x7F;
    if (k > 4 || static_cast<uint64_t>(end - q) < k) return nullptr;
    len = 0;
    for (u32 i = 0; i < k; ++i) len = len << 8 | *q++;
  }
  if (len >= limit || len > static_cast<uint64_t>(end - q)) return nullptr;
  const u8* contentEnd = q + len;
  if (!(tag & kAsnConstructedBit)) {
    node = MakePrimitive(tag, q, len, false);
    if (node) p = contentEnd;
    return node;
  }
  if (!(node = AsnNewConstructed(tag))) return nullptr;
  node->len = len;
  while (q < contentEnd) {
    AsnNode* kid = ParseAt(q, contentEnd, static_cast<uint64_t>(contentEnd - q), depth + 1);
    if (!AsnAppend(node, kid)) return Drop(kid, node);
  }
  p = contentEnd;
  return node;
}

}  // namespace

AsnNode* DERparse(const u8* data, u32 n) {
  if (!data) return nullptr;
  MemorySource source(data, n);
  AsnNode* root = Parser<MemorySource>(source).Top();
  if (root && source.Left() != 0) {
    AsnFree(root);
    return nullptr;
  }
  return root;
}

AsnNode* AsnParseMem(const u8** cursor, const u8* end, u32 limit) {
  if (!cursor || !*cursor || !end || end < *cursor) return nullptr;
  const u8* p = *cursor;
  AsnNode* node = ParseAt(p, end, limit, 1);
  if (node) *cursor = p;
  return node;
}

AsnNode* AsnParseFile(const char* name, u32 offset) {
  if (!name) return nullptr;
  UfFile* file = UfOpen(name, kUfRead | 8, nullptr, nullptr);
  if (!file) return nullptr;
  AsnNode* root = nullptr;
  if (offset <= UfSize(file) && (offset == 0 || UfSeek(file, kUfRead, offset) == 0)) {
    FileSource source(file, name, offset);
    root = Parser<FileSource>(source).Top();
  }
  UfClose(file);
  return root;
}

AsnNode* AsnLoadFile(const char* name) { return AsnParseFile(name, 0); }

}  // namespace qel
