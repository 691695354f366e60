// The text dumps on outside bytes: CrtDumpDer and, on the same tree,
// CrlDumpTree write into a temporary file, and P7Dump (as the dump
// sub-command of the PKCS#7 commands runs it) reads the bytes from a
// temporary file and replaces its dump; each ends with 0 or an alert and
// never writes past its buffers.
//
// Seeds (fuzz/corpus/text_dumps): a version 1 certificate without
// extensions (tests/data/dumps/cert-v1.der), a certificate with
// extensions and a revocation list of the x509_objects seeds; a data
// message (openssl cms -data_create), openssl crl2pkcs7 of cert-v1.der, a
// signedData message with a countersignature of a countersignature (the
// test's hand-made one).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/text_dumps.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/macro_frame.h"

using namespace qel;

namespace {

// Temporaries for the whole run, removed at exit.
struct Temporary {
  char name[40] = "/tmp/qel_text_dumps_fuzz_XXXXXX";
  Temporary() {
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
  }
  ~Temporary() { std::remove(name); }
};
Temporary dumpFile, messageFile;
const char* DumpName() { return dumpFile.name; }

constexpr OptRow kDumpOptions[] = {OptDef("fin", kValString, 1, "file di input"),
                                   OptDef("fdump", kValString, 1, "file di dump"), OptEnd()};
const SubCmdRow kCommands[] = {{"dump", kDumpOptions, P7Dump, "dump"}, SubCmdEnd()};

void DumpMessage(const std::vector<u8>& bytes) {
  std::FILE* f = std::fopen(messageFile.name, "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  const std::string command = std::string("dump -o -fin ") + messageFile.name + " -fdump " + dumpFile.name;
  const u32 length = static_cast<u32>(command.size());
  u16 status = 0;
  MacroRun(418, kCommands, command.c_str(), &length, &status);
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
  DumpMessage(in);
  ResetAlertsForTests();
  return 0;
}
