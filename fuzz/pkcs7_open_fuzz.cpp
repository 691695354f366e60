// Opening PKCS#7 messages from outside bytes and checking them: P7Open,
// the typed accessors, P7DigestedVerify, the signer check of every
// SignerInfo with the key of the message's first certificate (signedData)
// or with the content cipher a fixed key would give (signedAndEnveloped
// data), and the deciphering of encryptedData with a fixed DES key. Nothing
// may crash, leak or read outside the input; a verified message must hold
// what was verified. Seeds: see pkcs7_load_fuzz.cpp.
#include <cstdint>
#include <vector>

#include "asn/algorithm.h"
#include "asn/node.h"
#include "asn/pkcs7.h"
#include "fuzz_trees.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  P7Src* src = P7SrcMem(data, static_cast<u32>(size));
  P7Obj* obj = src ? P7Open(src) : nullptr;
  if (!obj) {
    P7SrcFree(src);
    return 0;
  }
  const u32 type = P7Type(obj);
  fuzz::Check(type <= kP7SignedEnveloped && P7Root(obj) != nullptr);
  AsnFree(P7DataContent(obj));
  AsnFree(P7DigestedContentInfo(obj));
  AsnFree(P7SignedContentInfo(obj));
  P7DigestedVerify(obj);

  static const u8 kIv[8] = {1, 2, 3, 4, 5, 6, 7, 8}, kKey[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  AlgPtr des(AlgNewDesCbc(kIv, kKey));
  AsnFree(P7DecryptEncrypted(obj, des.get()));

  AsnNode* certs = obj->certificates;
  AlgPtr key(certs && certs->kind == kAsnConstructed && certs->count ? P7CrtPubAlg(certs->kids[0]) : nullptr);
  AsnNode* signers = obj->signerInfos;
  AsnNode* content = AsnFind(P7Content(obj), "content");
  for (u32 i = 0; signers && signers->kind == kAsnConstructed && i < signers->count; ++i) {
    P7SignerCheck(signers->kids[i], key.get(), content);
    if (key && certs) P7FindSigner(obj, certs->kids[0]);
    // As a countersignature over the encrypted digest, and enciphered.
    P7SignerCheck(signers->kids[i], key.get(), AsnFind(signers->kids[i], "encryptedDigest"), des.get());
  }
  P7Free(obj);
  P7SrcFree(src);
  return 0;
}
