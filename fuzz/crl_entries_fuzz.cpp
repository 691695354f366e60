// FINDCRL, ADDCRL and DELCRL on a revocation list and a certificate from
// outside. Input: one octet of reason code (a value of 6 also gives a hold
// instruction), two octets (big-endian) of the list's length, the list's
// DER, then the certificate's DER. The list is loaded with LOADCRL; after
// every edit, successful or not, the list behind the handle must encode
// and load again, and a failed edit must leave its bytes as they were.
//
// Seeds (fuzz/corpus/crl_entries) were made by openssl with the 512-bit key
// below (openssl genrsa 512):
//   openssl req -x509 -new -key k.pem -subj /C=IT/CN=fuzz -sha1      (ca)
//   openssl x509 -req -CA ca.pem -CAkey k.pem -set_serial 17 -sha1   (leaf)
//   openssl ca -revoke leaf.pem -crl_reason keyCompromise; openssl ca -gencrl
// "revoked-leaf" pairs the list with the leaf, "issuer-itself" with the CA.
#include <cstdint>
#include <cstring>
#include <vector>

#include "asn/object_table.h"
#include "fuzz_trees.h"
#include "qel.h"

using namespace qel;

namespace {

const u16 kBits = 512;
const u16 kE[] = {2, 0x0001, 0x0001};
const u16 kN[] = {32, 0xE79C, 0x7B6D, 0xB17D, 0x16A5, 0xB190, 0x1261, 0x8210, 0xD849, 0xD545, 0xD7BC, 0x4C41,
                  0x2D3D, 0xCB05, 0xF279, 0x489A, 0x049A, 0xD3E0, 0x99A1, 0x1B61, 0x57AA, 0xF144, 0x4C58,
                  0xFFDC, 0x5B10, 0x1130, 0xB9FD, 0xB5CE, 0xD35F, 0x01A9, 0x094E, 0x8ABE, 0x1869};
const u16 kD[] = {32, 0xC8AD, 0x7D04, 0x7E54, 0xB3DA, 0xBD0E, 0xE7DE, 0x34A4, 0x03C3, 0x7557, 0x1EA5, 0xB82C,
                  0x80D6, 0x99A2, 0x7D85, 0x38B2, 0xBA69, 0x05ED, 0xE5DD, 0x0736, 0x547C, 0x5762, 0xBEE2,
                  0x71F2, 0x785A, 0x128E, 0x45B5, 0xFAC3, 0x858D, 0x5A1A, 0x0710, 0x954B, 0x7F41};
const u16 kP[] = {16, 0xFE61, 0x760C, 0xF87E, 0x136D, 0xD8D1, 0xFC43, 0x054E, 0x09EF,
                  0x8CFF, 0xECA8, 0xD36D, 0x2BC1, 0x9A1F, 0x6124, 0x7989, 0xE80B};
const u16 kQ[] = {16, 0xE915, 0xEA78, 0xE218, 0xE179, 0xFE8E, 0x0E46, 0xF40A, 0xB32B,
                  0xDD3C, 0xBD27, 0x9528, 0x04E0, 0xFE9F, 0x8207, 0xBF91, 0x25DB};
const u16 kDP[] = {16, 0xE10F, 0x5B81, 0xA84C, 0xEB65, 0xB182, 0x3F5D, 0x1091, 0x75EA,
                   0xF265, 0xEF7D, 0x82E9, 0xC0DF, 0xDE3B, 0x4B18, 0x194B, 0xF0F7};
const u16 kDQ[] = {16, 0x3B15, 0xC023, 0x3685, 0x421A, 0xEFA9, 0x48FB, 0x397F, 0xC0DD,
                   0x7CAE, 0x99F0, 0x7FC1, 0xEE42, 0xAEA8, 0xF688, 0x4A4A, 0x5C03};
const u16 kQInv[] = {16, 0xD0A5, 0x2FF1, 0xF799, 0x98D6, 0x4279, 0x2674, 0x795C, 0xEA1C,
                     0xCDDD, 0x416B, 0x5C6C, 0xB5F1, 0x89B1, 0xE242, 0x3B2A, 0x5837};

// The DER of the list behind the handle, which must load again.
std::vector<u8> Saved(u32 handle) {
  u32 size = 0, written = 0;
  u16 status;
  fuzz::Check(DERSIZE(&handle, &size, &status) == 0 && size > 0);
  std::vector<u8> der(size);
  fuzz::Check(DERCREA(&handle, der.data(), &written, &status) == 0 && written == size);
  u32 again = 0;
  if (LOADCRL(der.data(), &written, &again, &status) == 0) {
    fuzz::Check(again != 0);
    FREECRL(&again, &status);
  } else {
    fuzz::Check(false);
  }
  return der;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 1 << 16) return 0;
  const u32 reason = data[0] % 10;
  const u32 crlLen = (u32(data[1]) << 8) | data[2];
  if (crlLen > size - 3) return 0;
  std::vector<u8> crl(data + 3, data + 3 + crlLen), cert(data + 3 + crlLen, data + size);
  crl.reserve(1), cert.reserve(1);  // buffers even when empty: the exports refuse NULL
  u32 crlSize = crlLen, certLen = static_cast<u32>(cert.size());
  u32 handle = 0, number = 0, unused = 0;
  u16 status;
  if (LOADCRL(crl.data(), &crlSize, &handle, &status) != 0) return 0;
  fuzz::Check(handle != 0);

  FINDCRL(&handle, cert.data(), &certLen, &number, &unused, &status);
  fuzz::Check(status == 0 ? number != 0 : number == 0);
  std::vector<u8> before = Saved(handle);
  const char* hold = reason == 6 ? "1-2-840-10040-2-2" : nullptr;
  const u32 holdLen = hold ? static_cast<u32>(std::strlen(hold)) : 0;
  if (ADDCRL(&handle, cert.data(), &certLen, nullptr, nullptr, reason ? &reason : nullptr,
             reinterpret_cast<const u8*>(hold), hold ? &holdLen : nullptr, &kBits, kE, kN, kD, kP, kQ, kDP, kDQ,
             kQInv, &status) != 0)
    fuzz::Check(Saved(handle) == before);
  before = Saved(handle);
  const u32 first = 1;
  if (DELCRL(&handle, &first, &kBits, kE, kN, kD, kP, kQ, kDP, kDQ, kQInv, &status) != 0)
    fuzz::Check(Saved(handle) == before);
  FINDCRL(&handle, cert.data(), &certLen, &number, &unused, &status);
  fuzz::Check(unused == 0);
  FREECRL(&handle, &status);
  return 0;
}
