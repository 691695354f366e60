// DERparse and the cursor parser on outside bytes. Whatever parses must
// have consistent lengths and bounded depth, re-encode to DER that parses
// to an equal tree (see fuzz_trees.h), copy to an equal tree, and give its
// texts, arcs and dump. The cursor parser must stay inside the buffer it
// is given.
//
// Seeds (fuzz/corpus/der_parse) were made by openssl:
//   openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
//     -keyout k.pem -subj /CN=fuzz -days 1
//     -addext basicConstraints=critical,CA:TRUE -outform DER -out cert.der
//   openssl cms -sign -stream -binary -nodetach -nocerts -in m.txt
//     -signer c.pem -inkey k.pem -outform DER -out signed-stream.ber
#include <cstdint>
#include <vector>

#include "fuzz_trees.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // A copy of exactly the input's size: a read past it is caught.
  std::vector<u8> in(data, data + size);
  AsnNode* tree = DERparse(in.data(), static_cast<u32>(in.size()));
  fuzz::CheckTree(tree);
  if (tree) {
    AsnNode* copy = AsnCopy(tree);
    fuzz::Check(copy && fuzz::SameContent(tree, copy));
    AsnFree(copy);
    static std::FILE* sink = std::fopen("/dev/null", "w");
    fuzz::Render(tree, sink);
  }
  AsnFree(tree);
  const u8* p = in.data();
  const u8* end = in.data() + in.size();
  while (AsnNode* n = AsnParseMem(&p, end, 0xFFFFFFFFu)) {
    fuzz::Check(p > in.data() && p <= end);
    AsnFree(n);
  }
  return 0;
}
