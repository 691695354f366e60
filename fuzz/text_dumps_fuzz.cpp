// The text dumps on outside bytes: CrtDumpDer and, on the same tree,
// CrlDumpTree write into a temporary file; each ends with 0 or an alert
// and never writes past its buffers.
//
// Seeds (fuzz/corpus/text_dumps): a version 1 certificate without
// extensions (tests/data/dumps/cert-v1.der), a certificate with
// extensions and a revocation list of the x509_objects seeds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "asn/der.h"
#include "asn/text_dumps.h"
#include "support/alerts.h"
#include "support/file_layer.h"

using namespace qel;

namespace {

// One temporary for the whole run, removed at exit.
const char* DumpName() {
  static char name[] = "/tmp/qel_text_dumps_fuzz_XXXXXX";
  static const bool made = [] {
    const int fd = mkstemp(name);
    if (fd < 0) return false;
    close(fd);
    std::atexit([] { std::remove(name); });
    return true;
  }();
  if (!made) std::abort();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::vector<u8> in(data, data + size);
  u16 code = 0;
  UfFile* out = UfOpen(DumpName(), kUfText | kUfWrite, nullptr, &code);
  if (!out) std::abort();
  CrtDumpDer(out, in.data(), static_cast<u32>(in.size()), nullptr);
  if (AsnNode* tree = DERparse(in.data(), static_cast<u32>(in.size()))) {
    CrlDumpTree(out, tree, nullptr);
    AsnFree(tree);
  }
  UfClose(out);
  ResetAlertsForTests();
  return 0;
}
