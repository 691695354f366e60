// The file behind an indirect node, open for reading its content.
//
// An indirect node's len content octets lie in its file from offset on.
// The encoders and the reader copy them from there; a file that cannot be
// opened or is shorter than the node says fails the copy (never short
// content taken for the whole).
#pragma once

#include "asn/node.h"
#include "qel.h"

namespace qel {

class IndirectFile {
 public:
  IndirectFile() = default;
  IndirectFile(const IndirectFile&) = delete;
  IndirectFile& operator=(const IndirectFile&) = delete;
  ~IndirectFile() { Close(); }

  // Opens the node's file (file layer, mode 0x101) positioned at content
  // octet `from`; false when it cannot be opened or does not hold the whole
  // content.
  bool Open(const AsnNode* node, u32 from);
  // Reads exactly n octets; false when the file yields fewer.
  bool Read(u8* out, u32 n);
  void Close();
  bool open() const { return file_ != nullptr; }

 private:
  UfFile* file_ = nullptr;
};

// Copies all len octets of the node's content to out.
bool AsnCopyIndirect(const AsnNode* node, u8* out);

}  // namespace qel
