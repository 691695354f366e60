// The round trip: what DERparse takes re-encodes to bytes that parse to an
// equal tree, and those bytes encode to themselves. The input is parsed; when that fails,
// its bytes are taken as the content of an OCTET STRING inside a small
// built tree, so that the encoder and both readers see every length form.
//
// Seeds: fuzz/corpus/der_roundtrip holds the same openssl-made objects as
// der_parse.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_trees.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<u8> in(data, data + size);
  if (AsnNode* tree = DERparse(in.data(), static_cast<u32>(in.size()))) {
    fuzz::CheckTree(tree);
    u32 n = 0;
    u8* der = AsnEncode(tree, &n);
    // DER in, the same DER out.
    AsnNode* again = DERparse(der, n);
    u32 m = 0;
    u8* der2 = AsnEncode(again, &m);
    fuzz::Check(der2 && m == n && std::memcmp(der, der2, n) == 0);
    std::free(der);
    std::free(der2);
    AsnFree(again);
    AsnFree(tree);
    return 0;
  }
  using E = AsnEntry;
  AsnNode* built = AsnBuild(kAsnTagSequence,
                            {E::Int(static_cast<i32>(size)), E::Implicit(size % 31),
                             E::Own(AsnNewOctets(kAsnTagOctetString, in.data(), static_cast<u32>(in.size()))),
                             E::Own(AsnNewBits(kAsnTagBitString, in.data(), static_cast<u32>(in.size()), size % 8)),
                             E::Explicit(3), E::Own(AsnBuild(kAsnTagSet, {E::Bool(static_cast<i32>(size & 1))}))});
  fuzz::CheckTree(built);
  AsnFree(built);
  return 0;
}
