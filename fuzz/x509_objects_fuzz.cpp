// The request, certificate and revocation-list exports on outside bytes:
// each loader, then GETREQ, GETCRT or GETCRL over a fixed list of paths
// that reaches every field and extension formatter, DERSIZE and DERCREA,
// the FREE export; and the check and key exports on the same bytes. Every
// text must be terminated within the bound, every handle freed.
//
// Seeds (fuzz/corpus/x509_objects) were made by openssl with a 512-bit key:
//   openssl req -new -key k.pem -subj /C=IT/CN=fuzz -addext ... -outform DER
//   openssl req -x509 -key k.pem -subj /C=IT/CN=fuzz -addext keyUsage=...
//     -addext certificatePolicies=... -addext authorityKeyIdentifier=...
//   openssl ca -gencrl (one revoked certificate, keyCompromise)
#include <cstdint>
#include <cstring>
#include <vector>

#include "asn/object_table.h"
#include "fuzz_trees.h"
#include "asn/x509_fields.h"
#include "qel.h"

using namespace qel;

namespace {

const char* const kPaths[] = {
    "version", "serialNumber", "signedWith", "signature", "subject.commonName", "issuer.emailAddress",
    "validity.notBefore", "subjectPublicKeyInfo.algorithm", "subjectPublicKey", "attributes.challengePassword",
    "extensions", "extensions.keyUsage", "extensions.keyUsage.cRLSign", "extensions.keyUsage.decipherOnly",
    "extensions.nsCertType.client", "extensions.basicConstraints.isCA", "extensions.basicConstraints.pathLenConstraint",
    "extensions.subjectKeyIdentifier", "extensions.subjectAltName.emailAddress",
    "extensions.subjectAltName.directoryName", "extensions.issuerAltName.emailAddress",
    "extensions.certificatePolicy.poliID", "extensions.certificatePolicy.noticeNumbers",
    "extensions.certificatePolicy.explicitText", "extensions.privateKeyUsagePeriod.notAfter", "extensions.nsComment",
    "extensions.authorityKeyIdentifier.keyIdentifier",
    "extensions.authorityKeyIdentifier.authorityCertSerialNumber",
    "extensions.authorityKeyIdentifier.authorityCertIssuer.directoryName.commonName",
    "revokedCertificates.1.userCertificate", "revokedCertificates.1.crlEntryExtensions.reasonCode",
    "revokedCertificates.1.crlEntryExtensions.certificateIssuer.directoryName.commonName",
    "revokedCertificates.2.crlEntryExtensions.holdInstruction", "crlExtensions.cRLNumber",
    "crlExtensions.authorityKeyIdentifier.keyIdentifier", "thisUpdate", "nextUpdate", "a.b.c.d.e.f.g",
};

// A 512-bit modulus and 65537: a key that verifies nothing here.
const u16 kN[] = {32, 0xC0DE, 0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666,
                  0x7777, 0x8888, 0x9999, 0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD, 0xEEEE, 0xFFFF, 0x0101, 0x0202,
                  0x0303, 0x0404, 0x0505, 0x0606, 0x0707, 0x0808, 0x0909, 0x0A0A, 0x0B0B, 0x0C0D};
const u16 kE[] = {2, 1, 1};
const u16 kBits = 512;

void Fields(u32 handle, int kind) {
  for (const char* path : kPaths) {
    u8 text[kFieldTextRoom + 1];
    std::memset(text, 0xEE, sizeof text);
    u32 pathLen = static_cast<u32>(std::strlen(path)), textLen = 0xFFFF, critical = 0;
    u16 status;
    if (kind == 0) GETREQ(&handle, reinterpret_cast<const u8*>(path), &pathLen, text, &textLen, &status);
    if (kind == 1) GETCRT(&handle, reinterpret_cast<const u8*>(path), &pathLen, text, &textLen, &critical, &status);
    if (kind == 2) GETCRL(&handle, reinterpret_cast<const u8*>(path), &pathLen, text, &textLen, &critical, &status);
    fuzz::Check(textLen <= kFieldTextMax && text[kFieldTextRoom] == 0xEE);
    fuzz::Check(std::memchr(text, 0, kFieldTextRoom) != nullptr);
  }
  u32 size = 0, written = 0;
  u16 status;
  DERSIZE(&handle, &size, &status);
  std::vector<u8> der(size + 1);
  if (size && DERCREA(&handle, der.data(), &written, &status) == 0) fuzz::Check(written == size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<u8> in(data, data + size);
  in.reserve(1);  // a buffer even for no input: the exports refuse NULL
  const u32 len = static_cast<u32>(in.size());
  u16 status;
  using Loader = u16 (*)(const u8*, const u32*, u32*, u16*);
  using Freer = u16 (*)(u32*, u16*);
  const Loader loaders[] = {LOADREQ, LOADCRT, LOADCRL};
  const Freer freers[] = {FREEREQ, FREECRT, FREECRL};
  for (int kind = 0; kind < 3; ++kind) {
    u32 handle = 7;
    if (loaders[kind](in.data(), &len, &handle, &status) == 0) {
      fuzz::Check(handle != 0);
      Fields(handle, kind);
      // The other kinds' exports refuse the handle and leave it alone.
      u32 other = handle;
      freers[(kind + 1) % 3](&other, &status);
      fuzz::Check(status != 0 && other == handle);
      freers[kind](&handle, &status);
      fuzz::Check(status == 0 && handle == 0);
    } else {
      fuzz::Check(handle == 0);
    }
  }
  std::vector<u16> e(1026), n(1026);
  u16 bits = 0;
  CHKREQ(in.data(), &len, nullptr, nullptr, nullptr, &status);
  CHKREQ(in.data(), &len, &kBits, kE, kN, &status);
  CHKCRT(in.data(), &len, nullptr, nullptr, nullptr, &status);
  CHKCRT(in.data(), &len, &kBits, kE, kN, &status);
  CHKCRL(in.data(), &len, &kBits, kE, kN, &status);
  if (GETREQPK(in.data(), &len, &bits, e.data(), n.data(), &status) == 0) fuzz::Check(e[0] <= 1025 && n[0] <= 1025);
  if (GETCRTPK(in.data(), &len, &bits, e.data(), n.data(), &status) == 0) fuzz::Check(e[0] <= 1025 && n[0] <= 1025);
  return 0;
}
