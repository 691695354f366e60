// TbsVerify on outside bytes, with a fixed 512-bit key: whatever parses
// gives -1, 0 or 1 and leaves the tree whole; a signed object signed again
// with the key (TbsResign) then verifies with 0. The key-tree and
// AlgorithmIdentifier readers run on the same trees.
//
// Seeds (fuzz/corpus/tbs_verify), made by openssl with a 512-bit key:
//   openssl req -x509 -newkey rsa:512 -nodes -sha1 -subj /CN=fuzz -days 1
//     -outform DER -out cert.der
//   openssl req -new -key k.pem -md5 -subj /CN=req -outform DER -out req.der
//   openssl ca -gencrl ... -md sha1 (crl.der)
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asn/algorithm.h"
#include "asn/der.h"
#include "asn/rsa_key.h"
#include "asn/signed_object.h"

using namespace qel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const RsaKeyRecord* Key() {
  static const RsaKeyRecord* key = [] {
    const u8 seed[8] = {'f', 'u', 'z', 'z', 't', 'b', 's', '1'};
    return RsaKeyRecNew(512, seed, nullptr);
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Check(Key() != nullptr);
  const std::vector<u8> in(data, data + size);
  AsnNode* tree = DERparse(in.data(), static_cast<u32>(in.size()));
  if (!tree) return 0;
  const int verdict = TbsVerify(tree, Key());
  Check(verdict >= -1 && verdict <= 1);
  Check(verdict == -1 || TbsCheck(tree));
  u32 size2 = 0;
  u8* der = AsnEncode(tree, &size2);
  Check(der != nullptr);
  std::free(der);
  if (verdict != -1 && TbsResign(tree, Key())) Check(TbsVerify(tree, Key()) == 0);
  RsaKeyRecord* key = KeyTreeToRsa(tree);
  RsaKeyRecFree(key);
  AlgFree(AlgFromAsn(tree));
  if (tree->kind == kAsnConstructed)
    for (u32 i = 0; i < tree->count; ++i) AlgFree(AlgFromAsn(tree->kids[i]));
  AsnFree(tree);
  return 0;
}
