// The key-file exports: RSATODER writes a key file from a key's numbers,
// DERTORSA reads them back, XRSACHK checks a file's digest and that its key
// opens it, XRSACRYP writes a file again under new keys, RSAPACK puts a key
// record into the object handle table for the request and certificate
// generators. The file layout is in asn/key_file.h.
#include <cstring>

#include "asn/key_file.h"
#include "asn/object_table.h"
#include "asn/rsa_key.h"
#include "crypto/cipher.h"
#include "support/alerts.h"

namespace qel {
namespace {

// A key length of 256 to 16384 bits, a multiple of 64.
bool BadKeyBits(const u16* nbits) { return *nbits < 256 || *nbits > 16384 || *nbits % 64 != 0; }

// The parameter (2 e, 3 n, 4 d, ... 9 qInv) of the first of the `count`
// numbers read that is longer than a record's slot, or 0.
u16 TooLong(const u16* const numbers[8], u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (numbers[i] && numbers[i][0] > kRsaSlotDigits) return static_cast<u16>(i + 2);
  return 0;
}

void CopySlot(u16* to, const u16* from) { std::memcpy(to, from, (from[0] + 1u) * sizeof(u16)); }

// A record from the numbers of a key export in argument order (e, n, d, p,
// q, dP, dQ, qInv): e of count 0 stands for 65537; d to qInv are taken only
// for a private key.
void FillRecord(RsaKeyRecord* key, u16 nbits, const u16* const numbers[8], bool isPrivate) {
  key->nbits = nbits;
  CopySlot(key->n, numbers[1]);
  if (numbers[0][0] == 0)
    RsaSetDefaultE(key->e);
  else
    CopySlot(key->e, numbers[0]);
  if (isPrivate)
    for (u32 i = 2; i < 8; ++i) CopySlot((*key).*kRsaSlots[i], numbers[i]);
}

// Ends an export with an alert found in its work.
u16 EndWith(Frame& frame, u16 code) {
  AlertRaise(code);
  return frame.done();
}

}  // namespace
}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL RSATODER(const u16* nbits, const u16* e, const u16* n, const u16* d, const u16* p, const u16* q,
                             const u16* dP, const u16* dQ, const u16* qInv, const u8* key1, const u8* key2,
                             const u8* key3, u8* out, u32* outLen, u16* status) {
  Frame frame(91, status, nbits, e, n, d, p, q, dP, dQ, qInv, key1, key2, key3, out, outLen, status);
  if (!nbits) return frame.bad(2, 1);
  if (BadKeyBits(nbits)) return frame.bad(12, 1);
  if (!e) return frame.bad(2, 2);
  if (!n) return frame.bad(2, 3);
  if (d && !p) return frame.bad(2, 5);
  if (d && !q) return frame.bad(2, 6);
  if (d && !dP) return frame.bad(2, 7);
  if (d && !dQ) return frame.bad(2, 8);
  if (d && !qInv) return frame.bad(2, 9);
  if (key1 && key2 && !key3) return frame.bad(2, 12);
  // key3 alone would leave a private key plain: a key given never does.
  if (d && key3 && !key1 && !key2) return frame.bad(2, 12);
  if (!out) return frame.bad(3, 13);
  if (!outLen) return frame.bad(3, 14);
  const u16* numbers[8] = {e, n, d, p, q, dP, dQ, qInv};
  if (u16 param = TooLong(numbers, d ? 8 : 2)) return frame.bad(23, param);
  RsaKeyPtr key(RsaKeyRecAlloc());
  if (!key) return EndWith(frame, kAlertNoMemory);
  FillRecord(key.get(), *nbits, numbers, d != nullptr);
  u32 len = 0;
  u8* der = KeyFileBuild(key.get(), d ? 0 : 1, key1, key2, key3, &len, nullptr);
  if (der) {
    std::memcpy(out, der, len);
    *outLen = len;
    Wipe(der, len);
    std::free(der);
  }
  return frame.done();
}

QEL_API u16 QELCALL DERTORSA(const u8* der, const u32* derLen, const u8* key1, const u8* key2, const u8* key3,
                             u16* nbits, u16* e, u16* n, u16* d, u16* p, u16* q, u16* dP, u16* dQ, u16* qInv,
                             u16* status) {
  Frame frame(90, status, der, derLen, key1, key2, key3, nbits, e, n, d, p, q, dP, dQ, qInv, status);
  if (!der) return frame.bad(2, 1);
  if (!derLen) return frame.bad(2, 2);
  if (key1 && key2 && !key3) return frame.bad(2, 5);
  if (!nbits) return frame.bad(3, 6);
  u16* const numbers[8] = {e, n, d, p, q, dP, dQ, qInv};
  for (u16 i = 0; i < 8; ++i)
    if (!numbers[i]) return frame.bad(3, static_cast<u16>(7 + i));
  RsaKeyPtr key;
  if (u16 code = KeyFileRead(der, *derLen, key1, key2, key3, &key)) return EndWith(frame, code);
  KeyCopyOut(*key, nbits, numbers);
  return frame.done();
}

QEL_API u16 QELCALL XRSACHK(const u8* der, const u32* derLen, const u8* key, u16* status) {
  Frame frame(92, status, der, derLen, key, status);
  if (!der) return frame.bad(2, 1);
  if (!derLen) return frame.bad(2, 2);
  bool openable = false;
  if (u16 code = KeyFileDigestCheck(der, *derLen, key ? key : KeyDefaultDigestKey(), &openable))
    return EndWith(frame, code);
  if (openable) {
    // The digest holds; the key must also open the part, as DES key1 or as
    // RC5 key2. The status of the last attempt is the result.
    RsaKeyPtr scratch(RsaKeyRecAlloc());
    if (!scratch) return EndWith(frame, kAlertNoMemory);
    RsaKeyRecord& k = *scratch;
    u16 code;
    if (DERTORSA(der, derLen, key, nullptr, nullptr, &k.nbits, k.e, k.n, k.d, k.p, k.q, k.dP, k.dQ, k.qInv, &code))
      DERTORSA(der, derLen, nullptr, key, nullptr, &k.nbits, k.e, k.n, k.d, k.p, k.q, k.dP, k.dQ, k.qInv, &code);
  }
  return frame.done();
}

QEL_API u16 QELCALL XRSACRYP(const u8* der, const u32* derLen, const u8* oldKey1, const u8* oldKey2,
                             const u8* oldKey3, const u8* newKey1, const u8* newKey2, const u8* newKey3, u8* out,
                             u32* outLen, u16* status) {
  Frame frame(93, status, der, derLen, oldKey1, oldKey2, oldKey3, newKey1, newKey2, newKey3, out, outLen, status);
  if (!der) return frame.bad(2, 1);
  if (!derLen) return frame.bad(2, 2);
  if (oldKey1 && oldKey2 && !oldKey3) return frame.bad(2, 5);
  if (newKey1 && newKey2 && !newKey3) return frame.bad(2, 8);
  // As for RSATODER: key3 alone would write a private key plain.
  if (newKey3 && !newKey1 && !newKey2) return frame.bad(2, 8);
  if (!out) return frame.bad(3, 9);
  if (!outLen) return frame.bad(3, 10);
  RsaKeyPtr key(RsaKeyRecAlloc());
  if (!key) return EndWith(frame, kAlertNoMemory);
  RsaKeyRecord& k = *key;
  u16 code;
  if (XRSACHK(der, derLen, oldKey1 ? oldKey1 : oldKey2, &code) == 0 &&
      DERTORSA(der, derLen, oldKey1, oldKey2, oldKey3, &k.nbits, k.e, k.n, k.d, k.p, k.q, k.dP, k.dQ, k.qInv,
               &code) == 0)
    // A public key file is written again as one (no d).
    RSATODER(&k.nbits, k.e, k.n, k.d[0] ? k.d : nullptr, k.p, k.q, k.dP, k.dQ, k.qInv, newKey1, newKey2, newKey3,
             out, outLen, &code);
  return frame.done();
}

QEL_API u16 QELCALL RSAPACK(const u16* nbits, const u16* e, const u16* n, const u16* d, const u16* p, const u16* q,
                            const u16* dP, const u16* dQ, const u16* qInv, u32* handle, u16* status) {
  Frame frame(106, status, nbits, e, n, d, p, q, dP, dQ, qInv, handle, status);
  if (!nbits) return frame.bad(2, 1);
  if (BadKeyBits(nbits)) return frame.bad(12, 1);
  if (!e) return frame.bad(2, 2);
  if (!n) return frame.bad(2, 3);
  if (d && !p) return frame.bad(3, 5);
  if (d && !q) return frame.bad(3, 6);
  if (d && !dP) return frame.bad(3, 7);
  if (d && !dQ) return frame.bad(3, 8);
  if (d && !qInv) return frame.bad(3, 9);
  if (!handle) return frame.bad(2, 10);
  *handle = 0;
  const u16* numbers[8] = {e, n, d, p, q, dP, dQ, qInv};
  if (u16 param = TooLong(numbers, d ? 8 : 2)) return frame.bad(23, param);
  RsaKeyPtr key(RsaKeyRecAlloc());
  if (!key) return EndWith(frame, kAlertNoMemory);
  FillRecord(key.get(), *nbits, numbers, d != nullptr);
  // A full table releases the record and raises alert 30 (code 2012).
  *handle = ObjPut(key.release(), kObjRsaKey);
  return frame.done();
}

}  // extern "C"
