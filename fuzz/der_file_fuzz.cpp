// AsnParseFile on outside bytes written to a temporary file, so that long
// contents stay in the file as indirect nodes. The first input byte holds
// flags:
//   bit 0: an OCTET STRING-like primitive of 40961 + (byte 3) octets, its
//          identifier from byte 2, is inserted at position (byte 1) of the
//          rest, so indirect nodes turn up inside whatever the fuzzer
//          builds around them (an indefinite SEQUENCE, say);
//   bit 1: the file is parsed from offset (byte 4) instead of 0;
//   bit 2: the tree is saved, whole and its content alone.
// A tree must pass the checks of fuzz_trees.h (its encoding copies the
// indirect content from the file); saved, the file must hold exactly that
// encoding, and its content saved alone must be as long as the reader says.
//
// Seeds (fuzz/corpus/der_file): the der_parse seeds behind a zero flag
// byte, and an indefinite SEQUENCE around an inserted long element.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_trees.h"
#include "support/file_layer.h"

using namespace qel;

namespace {

// A new file each time: rewriting one in place makes the file system
// flush it on every close.
bool Write(const std::string& name, const std::vector<u8>& bytes) {
  unlink(name.c_str());
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<u8> Read(const std::string& name) {
  std::vector<u8> bytes;
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    u8 chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return bytes;
}

const std::string& Dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/qel_der_file_fuzz_XXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > 1 << 16) return 0;
  const u8 flags = data[0];
  std::vector<u8> rest(data + 5, data + size);
  if (flags & 1) {
    const size_t at = data[1] <= rest.size() ? data[1] : rest.size();
    const u32 n = kAsnIndirectOver + 1 + data[3];
    std::vector<u8> element{data[2], 0x83, static_cast<u8>(n >> 16), static_cast<u8>(n >> 8), static_cast<u8>(n)};
    element.resize(element.size() + n, 0x5A);
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), element.begin(), element.end());
  }
  const u32 offset = (flags & 2) ? data[4] : 0;
  const std::string in = Dir() + "/in", out = Dir() + "/out", content = Dir() + "/content";
  fuzz::Check(Write(in, rest));
  AsnNode* tree = AsnParseFile(in.c_str(), offset);
  if (tree) {
    fuzz::CheckTree(tree);
    if (flags & 4) {
      u32 n = 0;
      u8* der = AsnEncode(tree, &n);
      fuzz::Check(AsnSaveFile(out.c_str(), tree) == n);
      const std::vector<u8> saved = Read(out);
      fuzz::Check(saved.size() == n && std::memcmp(saved.data(), der, n) == 0);
      bool ok = false;
      fuzz::Check(AsnSaveContent(content.c_str(), tree, &ok) == AsnContentLen(tree) && ok);
      std::free(der);
      unlink(out.c_str());
      unlink(content.c_str());
    }
    AsnFree(tree);
  }
  return 0;
}
