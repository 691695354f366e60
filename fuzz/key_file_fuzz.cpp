// The key-file readers on outside bytes: DERTORSA, XRSACHK, KeyDerLayout
// and AltDerToKeyRec, with and without keys. The first input byte chooses
// the keys given (bit 0 key1, bit 1 key2, bit 2 key3); the rest is the DER.
// Every reader must stay inside its buffer, give back numbers that fit a
// slot, and a key it reads must write again (without keys) within
// QEL_KEYFILE_MAX octets and read back to the same numbers.
//
// Seeds (fuzz/corpus/key_file), each behind its key byte: key files of one
// 512-bit key written by RSATODER plain, public, under DES, RC5 and EDE, and
// the bare layout of `openssl genrsa 512` (openssl rsa -traditional -outform
// DER).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "asn/key_file.h"
#include "asn/rsa_key.h"

using namespace qel;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const u8 kKeys[3][8] = {{0x5A, 0xA5, 0x3C, 0xC3, 0x69, 0x96, 0xF0, 0x0F},
                        {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xF1, 0x0E},
                        {0x3C, 0xC3, 0x5A, 0xA5, 0x0F, 0xF0, 0x69, 0x96}};

// The numbers a reader gives: static, so that a run does not pay for them.
struct Numbers {
  u16 nbits = 0;
  u16 slot[8][kRsaSlotWords];  // e, n, d, p, q, dP, dQ, qInv
  u16* at(int i) { return slot[i]; }
  bool Fit() const {
    for (const auto& s : slot)
      if (s[0] > kRsaSlotDigits) return false;
    return true;
  }
};
Numbers first, back, bare;

u16 Read(const std::vector<u8>& der, const u8* k1, const u8* k2, const u8* k3, Numbers& k) {
  u32 len = static_cast<u32>(der.size());
  u16 status = 0;
  const u16 rc = DERTORSA(der.data(), &len, k1, k2, k3, &k.nbits, k.at(0), k.at(1), k.at(2), k.at(3), k.at(4),
                          k.at(5), k.at(6), k.at(7), &status);
  Check(rc == status);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const u8* k1 = data[0] & 1 ? kKeys[0] : nullptr;
  const u8* k2 = data[0] & 2 ? kKeys[1] : nullptr;
  const u8* k3 = data[0] & 4 ? kKeys[2] : nullptr;
  // A copy of exactly the DER's size: a read past it is caught.
  const std::vector<u8> der(data + 1, data + size);
  u32 len = static_cast<u32>(der.size());
  u16 status = 0;

  Numbers& k = first;
  if (Read(der, k1, k2, k3, k) == 0) {
    Check(k.Fit());
    // Written again without keys, within the stated bound, and read back.
    std::vector<u8> out(QEL_KEYFILE_MAX);
    u32 outLen = 0;
    const bool isPrivate = k.slot[2][0] != 0;
    u16 nbits = static_cast<u16>((k.nbits + 63) / 64 * 64);
    if (nbits < 256) nbits = 256;
    if (nbits <= 16384 && RSATODER(&nbits, k.at(0), k.at(1), isPrivate ? k.at(2) : nullptr, k.at(3), k.at(4),
                                   k.at(5), k.at(6), k.at(7), nullptr, nullptr, nullptr, out.data(), &outLen,
                                   &status) == 0) {
      Check(outLen <= QEL_KEYFILE_MAX);
      out.resize(outLen);
      Check(Read(out, nullptr, nullptr, nullptr, back) == 0);
      for (int i = 0; i < 8; ++i) Check(RsaSlotsEqual(k.at(i), back.at(i)));
    }
  }
  XRSACHK(der.data(), &len, k1 ? k1 : k2, &status);
  XRSACHK(der.data(), &len, nullptr, &status);
  u16 layout = 0xFFFF;
  const u16 rc = KeyDerLayout(der.data(), &len, &layout);
  Check(rc != 0 || layout <= 1);
  if (AltDerToKeyRec(der.data(), &len, &bare.nbits, bare.at(0), bare.at(1), bare.at(2), bare.at(3), bare.at(4),
                     bare.at(5), bare.at(6), bare.at(7), &status) == 0)
    Check(bare.Fit());
  return 0;
}
