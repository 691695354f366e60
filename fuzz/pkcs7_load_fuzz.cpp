// The PKCS#7 reader exports on outside bytes: LOADP7, then GETP7 over a
// list of field paths and GETP7CT and GETP7CL over the first items, then
// FREEP7. Every text must fit the bound and match its length, every item
// must be DER that parses again, and the handle must go.
//
// Seeds (fuzz/corpus/pkcs7_load and pkcs7_open) were made by openssl from
// a 1024-bit self-signed key pair k.pem/c.pem and m.txt ("hello fuzz"):
//   openssl cms -sign -nodetach -binary -md sha1 -signer c.pem -inkey k.pem
//     -in m.txt -outform DER -out signed.der   (also -noattr, -stream)
//   openssl cms -encrypt -des3 / -digest_create -md md5 /
//     -EncryptedData_encrypt -des-cbc -secretkey 0123456789ABCDEF
//   openssl crl2pkcs7 -nocrl -certfile c.pem -outform DER -out certs.der
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "fuzz_trees.h"
#include "qel.h"

using namespace qel;

namespace {

const char* const kPaths[] = {
    "contentType",
    "content",
    "version",
    "data",
    "digest",
    "signerInfo.1.version",
    "signerInfo.1.issuerAndSerialNumber.issuer.commonName",
    "signerInfo.1.serialNumber",
    "signerInfo.1.digestAlgorithm.algorithmId",
    "signerInfo.1.digestAlgorithm.parameter",
    "signerInfo.1.encryptedDigest",
    "signerInfo.1.authenticatedAttributes",
    "signerInfo.1.authenticatedAttributes.messageDigest.1.attributeValue.1",
    "signerInfo.1.authenticatedAttributes.signingTime.1.attributeValue.1",
    "signerInfo.1.authenticatedAttributes.contentType.2",
    "signerInfo.2.unauthenticatedAttributes.countersignature.1.attributeValue.1.version",
    "signerInfo.1.authenticatedAttributes.sMIMECapabilities.1.attributeValue.1",
    "recipientInfo.1.encryptedKey",
    "recipientInfo.2.keyEncryptionAlgorithm.algorithmId",
    "digestAlgorithms.algorithm.1.algorithmId",
    "encryptedContentInfo.contentEncryptionAlgorithm.parameter.iv",
    "encryptedContent",
    "attribute.1.attributeValue.1",
    "attributeValue.3",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<u8> in(data, data + size);
  u32 n = static_cast<u32>(in.size()), handle = 0;
  u16 status = 0;
  LOADP7(in.data(), &n, &handle, &status);
  fuzz::Check((handle != 0) == (status == 0));
  if (!handle) return 0;
  static char text[4100];
  for (const char* path : kPaths) {
    u32 pathLen = static_cast<u32>(std::strlen(path)), textLen = 0;
    GETP7(&handle, reinterpret_cast<const u8*>(path), &pathLen, reinterpret_cast<u8*>(text), &textLen, &status);
    fuzz::Check(textLen <= 4099 && std::strlen(text) == textLen);
  }
  static std::vector<u8> item(65536);
  for (u32 i = 1; i <= 3; ++i) {
    for (auto get : {GETP7CT, GETP7CL}) {
      u32 len = 0;
      get(&handle, &i, item.data(), &len, &status);
      fuzz::Check(len <= item.size());
      if (len) {
        AsnNode* again = DERparse(item.data(), len);
        fuzz::Check(again != nullptr);
        AsnFree(again);
      }
    }
  }
  FREEP7(&handle, &status);
  fuzz::Check(handle == 0 && status == 0);
  return 0;
}
