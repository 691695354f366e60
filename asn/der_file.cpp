// DER into files: AsnWrite onto an open file, AsnSaveFile and
// AsnSaveContent onto a named one.
//
// A named file is never written in place. The new bytes go to a file
// created exclusively (mode 0600) beside it, named after it with six random
// characters added, and one rename() puts that file in its place once
// everything was written and closed. So a failed write leaves the old file
// whole, and a tree whose indirect nodes read the very file being replaced
// is read to its end before the file changes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "asn/der.h"
#include "asn/indirect.h"
#include "asn/reader.h"
#include "support/file_layer.h"

namespace qel {

namespace {

bool Put(UfFile* f, const void* bytes, u32 n) { return n == 0 || UfWrite(f, bytes, n) == 0; }

bool WriteNode(UfFile* f, const AsnNode* node) {
  u8 header[6];
  header[0] = node->tag;
  if (!Put(f, header, static_cast<u32>(AsnPutLen(header + 1, node->len) - header))) return false;
  switch (node->kind) {
    case kAsnInteger:
    case kAsnOctets:
    case kAsnOid:
    case kAsnTime:
    case kAsnBoolean: return Put(f, node->val, node->len);
    case kAsnBits: return node->len == 0 || (Put(f, &node->unused, 1) && Put(f, node->buf, node->len - 1));
    case kAsnConstructed:
      for (u32 i = 0; i < node->count; ++i)
        if (!WriteNode(f, node->kids[i])) return false;
      return true;
    case kAsnNull: return true;
    case kAsnIndirect: {
      IndirectFile in;
      if (!in.Open(node, 0)) return false;
      u8 piece[kAsnPiece];
      for (u32 left = node->len; left > 0;) {
        const u32 n = left < kAsnPiece ? left : kAsnPiece;
        if (!in.Read(piece, n) || !Put(f, piece, n)) return false;
        left -= n;
      }
      return true;
    }
    default: return false;
  }
}

// The new file that takes the place of `target` on Commit; removed when it
// is not committed.
class Replacement {
 public:
  explicit Replacement(const char* target) : target_(target) {
    std::string pattern = std::string(target) + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    close(fd);
    temp_ = pattern;
    file_ = UfOpen(temp_.c_str(), kUfReadWrite | 8, nullptr, nullptr);
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() {
    if (file_) UfClose(file_);
    if (!temp_.empty()) std::remove(temp_.c_str());
  }

  UfFile* file() const { return file_; }

  bool Commit() {
    const u16 closed = UfClose(file_);
    file_ = nullptr;
    if (closed != 0 || std::rename(temp_.c_str(), target_) != 0) return false;
    temp_.clear();
    return true;
  }

 private:
  const char* target_;
  std::string temp_;
  UfFile* file_ = nullptr;
};

}  // namespace

bool AsnWrite(UfFile* f, AsnNode* root, u32* size) {
  if (size) *size = 0;
  if (!f || !root || !AsnFixLen(root)) return false;
  const uint64_t total = AsnTlvSize(root);
  if (total > 0xFFFFFFFFu) return false;
  if (size) *size = static_cast<u32>(total);
  return WriteNode(f, root);
}

u32 AsnSaveFile(const char* name, AsnNode* root) {
  if (!name || !root) return 0;
  Replacement out(name);
  u32 size = 0;
  if (!out.file() || !AsnWrite(out.file(), root, &size) || !out.Commit()) return 0;
  return size;
}

u32 AsnSaveContent(const char* name, AsnNode* node, bool* ok) {
  if (ok) *ok = false;
  if (!name || !node) return 0;
  AsnReaderPtr r(AsnOpenReader(node));
  if (!r) return 0;
  Replacement out(name);
  if (!out.file()) return 0;
  u8 piece[kAsnPiece];
  u32 written = 0;
  for (u32 n; (n = AsnRead(r.get(), piece, sizeof piece)) > 0; written += n)
    if (!Put(out.file(), piece, n)) return 0;
  if (!AsnReaderAtEnd(r.get()) || !out.Commit()) return 0;
  if (ok) *ok = true;
  return written;
}

}  // namespace qel
