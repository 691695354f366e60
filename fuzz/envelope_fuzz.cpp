// The envelope header reader on outside bytes: CasymLoadHeader on the input
// as a file. A header it takes must be whole in the input and be written
// back by CasymWriteHeader as exactly the bytes it was read from; one it
// refuses must hold no block afterwards.
//
// Seed (fuzz/corpus/envelope): a header of two short certificates, a
// 512-bit session key block and a 384-bit signature block, with 16 bytes
// of data, as the writer makes it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "macros/envelope_format.h"
#include "support/alerts.h"
#include "support/file_layer.h"

using namespace qel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string& Dir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/qelenvelopefuzzXXXXXX";
    const char* made = mkdtemp(pattern);
    Check(made != nullptr);
    return std::string(made);
  }();
  return dir;
}

void Put(const std::string& path, const u8* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr);
  if (size) Check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
}

std::string Get(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  Check(f != nullptr);
  std::string bytes;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > 1 << 18) return 0;
  const std::string in = Dir() + "/in", out = Dir() + "/out";
  Put(in, data, size);
  CasymHeader h;
  const u16 code = CasymLoadHeader(in.c_str(), &h);
  StatusWord = 0;
  if (code) {
    Check(code == 237);
    Check(!h.senderCert && !h.recipientCert && !h.sessionKey && !h.signature);
    return 0;
  }
  const size_t length = 34 + size_t{h.senderCertLength} + h.recipientCertLength + h.sessionKeyBits / 8u +
                        h.signatureBits / 8u;
  Check(length <= size);
  Check(h.compressed <= 1);
  u16 open = 0;
  UfFile* file = UfOpen(out.c_str(), 1 | kUfWrite, nullptr, &open);
  Check(file != nullptr);
  Check(CasymWriteHeader(file, &h) == 0);
  Check(UfClose(file) == 0);
  const std::string written = Get(out);
  Check(written.size() == length && std::memcmp(written.data(), data, length) == 0);
  return 0;
}
