// Reading the content of indirect nodes from their files.
#include "asn/indirect.h"

#include "support/file_layer.h"

namespace qel {

bool IndirectFile::Open(const AsnNode* node, u32 from) {
  Close();
  if (!node || node->kind != kAsnIndirect || !node->file || from > node->len) return false;
  file_ = UfOpen(node->file, kUfRead | 1, nullptr, nullptr);
  if (!file_) return false;
  // The end is summed in 64 bits, so a large offset plus len cannot wrap to a small number and
  // pass the size test: offset 100 and len 50 need a file of 150 octets.
  const uint64_t end = uint64_t{node->offset} + node->len;
  if (UfSize(file_) < end || UfSeek(file_, kUfRead, node->offset + from) != 0) {
    Close();
    return false;
  }
  return true;
}

// Zero octets succeed without a read, but still only on an open file.
bool IndirectFile::Read(u8* out, u32 n) { return file_ && (n == 0 || UfRead(file_, out, n) == n); }

void IndirectFile::Close() {
  if (file_) UfClose(file_);
  file_ = nullptr;
}

bool AsnCopyIndirect(const AsnNode* node, u8* out) {
  IndirectFile file;
  return file.Open(node, 0) && file.Read(out, node->len);
}

}  // namespace qel
