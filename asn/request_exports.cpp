// The certification-request exports CHKREQ, LOADREQ, GETREQ, FREEREQ and
// GETREQPK.
#include "asn/der.h"
#include "asn/object_table.h"
#include "asn/signed_object.h"
#include "asn/x509_check.h"
#include "asn/x509_fields.h"
#include "asn/x509_objects.h"
#include "support/alerts.h"

namespace qel {
namespace {

constexpr u32 kRequestPathParts = 3;
// A path of 255 octets is accepted; GETREQ refuses one of 256.
constexpr u32 kRequestPathMax = 255;

// The key a checked request carries; NULL with 29 (no key, or content that
// does not parse), 34 (no RSA key) or 10 raised.
RsaKeyRecord* RequestKey(AsnNode* request) {
  // The first child is taken without a test, so ReqCheck must have passed on the request before
  // this is called.
  const AsnNode* bits = AsnFind(request->kids[0], "subjectPublicKey");
  if (!bits || bits->kind != kAsnBits) {
    AlertRaise(kAlertAsnParse);
    return nullptr;
  }
  // The length of a BIT STRING counts its unused-bits octet, which buf leaves out: a len of 141
  // means 140 octets of key encoding.
  AsnTree tree(DERparse(bits->buf, bits->len - 1));
  if (!tree) {
    AlertRaise(kAlertAsnParse);
    return nullptr;
  }
  RsaKeyRecord* key = KeyTreeToRsa(tree.get());
  if (!key) AlertRaise(kAlertBadRsaKey);
  return key;
}

}  // namespace

}  // namespace qel

using namespace qel;

extern "C" {

// Verifies the request's signature, either with the key given by the caller or with the one inside
// the request.
QEL_API u16 QELCALL CHKREQ(const u8* der, const u32* len, const u16* bits, const u16* e, const u16* n, u16* status) {
  Frame frame(95, status, der, len, bits, e, n, status);
  if (!der) return frame.bad(2, 1);
  if (!len) return frame.bad(2, 2);
  // The numbers are copied whole into a key record: longer ones do not fit.
  if (e && e[0] > kRsaSlotDigits) return frame.bad(23, 4);
  if (n && n[0] > kRsaSlotDigits) return frame.bad(23, 5);
  AsnTree tree(DERparse(der, *len));
  if (!tree) {
    AlertRaise(kAlertAsnParse);
    return frame.done();
  }
  if (!ReqCheck(tree.get())) {
    AlertRaise(kAlertBadRequest);
    return frame.done();
  }
  RsaKeyPtr key;
  // The caller's key counts only when all three parts are given; if one is null, the others are
  // ignored and the request's own key is used.
  if (bits && e && n) {
    // The bit length is that of n; the one given is not used.
    u8 octets[kRsaSlotOctets];
    u32 octetCount = 0;
    u16 code = 0;
    if (USVTOBA(n, octets, &octetCount, &code) != 0) return frame.done();
    key.reset(RsaKeyRecAlloc());
    if (!key) {
      AlertRaise(kAlertNoMemory);
      return frame.done();
    }
    // Leading zero bits do not count: the octets 01 00 01 give 24 - 7 = 17.
    key->nbits = static_cast<u16>(NumBitLen(octets, octetCount));
    CopyMpNum(key->n, n);
    CopyMpNum(key->e, e);
  } else {
    key.reset(RequestKey(tree.get()));
    if (!key) return frame.done();
  }
  // The result -1 is reported as a parse error and 0 as success; any other value means the
  // signature does not fit.
  switch (TbsVerify(tree.get(), key.get())) {
    case -1: AlertSet(kAlertAsnParse); break;
    case 0: break;
    default: AlertSet(kAlertHashMismatch); break;
  }
  return frame.done();
}

QEL_API u16 QELCALL LOADREQ(const u8* der, const u32* len, u32* handle, u16* status) {
  Frame frame(96, status, der, len, handle, status);
  if (!der) return frame.bad(2, 1);
  if (!len) return frame.bad(2, 2);
  if (!handle) return frame.bad(3, 3);
  *handle = 0;
  // The handle has been zeroed by now, so a request that fails to parse or to pass ReqCheck leaves
  // 0 there. The tree goes to the object table only after both.
  AsnTree tree(DERparse(der, *len));
  if (!tree) {
    AlertRaise(kAlertAsnParse);
    return frame.done();
  }
  if (!ReqCheck(tree.get())) {
    AlertRaise(kAlertBadRequest);
    return frame.done();
  }
  *handle = ObjPut(tree.release(), kObjRequest);
  return frame.done();
}

QEL_API u16 QELCALL GETREQ(const u32* handle, const u8* path, const u32* pathLen, u8* text, u32* textLen,
                           u16* status) {
  Frame frame(97, status, handle, path, pathLen, text, textLen, status);
  if (!handle || *handle == 0) return frame.bad(2, 1);
  if (!path) return frame.bad(2, 2);
  if (!pathLen) return frame.bad(2, 3);
  if (!text) return frame.bad(3, 4);
  if (!textLen) return frame.bad(3, 5);
  if (*pathLen > kRequestPathMax) return frame.bad(5, 3);
  // Cleared before the lookup, so a bad handle or an unknown field leaves an empty text with
  // length 0.
  text[0] = '\0';
  *textLen = 0;
  const FieldPath parts(path, *pathLen, kRequestPathParts);
  // Another kind of object, or none, fails the request check: 31.
  AsnFieldText(ObjTree(*handle, kObjRequest), parts.parts(), text, textLen);
  return frame.done();
}

QEL_API u16 QELCALL FREEREQ(u32* handle, u16* status) {
  Frame frame(98, status, handle, status);
  if (!handle) return frame.bad(2, 1);
  // The object kind is passed along, so the handle is released as a request; a refusal raises the
  // bad request alert.
  if (!FreeObjectHandle(handle, kObjRequest)) AlertRaise(kAlertBadRequest);
  return frame.done();
}

// Reads out the key without verifying the request's signature; CHKREQ does that.
QEL_API u16 QELCALL GETREQPK(const u8* der, const u32* len, u16* bits, u16* e, u16* n, u16* status) {
  Frame frame(99, status, der, len, bits, e, n, status);
  if (!der) return frame.bad(2, 1);
  if (!len) return frame.bad(2, 2);
  if (!bits) return frame.bad(2, 3);
  if (!e) return frame.bad(2, 4);
  if (!n) return frame.bad(3, 5);
  AsnTree tree(DERparse(der, *len));
  if (!tree) {
    AlertRaise(kAlertAsnParse);
    return frame.done();
  }
  if (!ReqCheck(tree.get())) {
    AlertRaise(kAlertBadRequest);
    return frame.done();
  }
  // The outputs are written only once the key has been converted, so after a failure bits, e and n
  // keep what the caller had in them.
  RsaKeyPtr key(RequestKey(tree.get()));
  if (!key) return frame.done();
  *bits = key->nbits;
  CopyMpNum(e, key->e);
  CopyMpNum(n, key->n);
  return frame.done();
}

}  // extern "C"
