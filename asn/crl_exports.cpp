// The revocation-list exports CHKCRL, LOADCRL, GETCRL and FREECRL, and the
// entries of a loaded list.
#include "asn/der.h"
#include "asn/object_table.h"
#include "asn/signed_object.h"
#include "asn/x509_check.h"
#include "asn/x509_fields.h"
#include "asn/x509_objects.h"
#include "support/alerts.h"

namespace qel {
namespace {

// Checks, loads, queries and frees certificate revocation lists for callers that hold raw
// pointers. Each export opens a Frame over its arguments, rejects bad ones through frame.bad and
// leaves through frame.done. CHKCRL works on a tree that lasts only for the call, while LOADCRL
// stores one in the object table under a handle that GETCRL, CrlRevokedList and FREECRL then take.
constexpr u32 kCrlPathParts = 20;
constexpr u32 kCrlPathMax = 255;

}  // namespace

// Looks the node up by its label in the stored tree; NULL when the handle yields no tree of kind
// kObjCrl.
AsnNode* CrlRevokedList(u32 handle) {
  AsnNode* tree = ObjTree(handle, kObjCrl);
  return tree ? AsnFind(tree, "revokedCertificates") : nullptr;
}

}  // namespace qel

using namespace qel;

extern "C" {

// The second argument of frame.bad is the 1-based position of the parameter at fault, so 4 means e
// and 5 means n.
QEL_API u16 QELCALL CHKCRL(const u8* der, const u32* len, const u16* bits, const u16* e, const u16* n, u16* status) {
  Frame frame(108, status, der, len, bits, e, n, status);
  if (!der) return frame.bad(2, 1);
  if (!len) return frame.bad(2, 2);
  if (*len == 0) return frame.bad(5, 2);
  if (!bits) return frame.bad(2, 3);
  if (!e) return frame.bad(2, 4);
  if (!n) return frame.bad(2, 5);
  // Element 0 of e and n is held to the slot size before CopyMpNum fills the key's fixed slots.
  if (e[0] > kRsaSlotDigits) return frame.bad(23, 4);
  if (n[0] > kRsaSlotDigits) return frame.bad(23, 5);
  AsnTree tree(DERparse(der, *len));
  if (!tree) {
    AlertRaise(kAlertAsnParse);
    return frame.done();
  }
  if (!CrlIsCrl(tree.get())) {
    AlertRaise(kAlertBadCrl);
    return frame.done();
  }
  RsaKeyPtr key(RsaKeyRecAlloc());
  if (!key) {
    AlertRaise(kAlertNoMemory);
    return frame.done();
  }
  key->nbits = *bits;
  CopyMpNum(key->n, n);
  CopyMpNum(key->e, e);
  // Only 0 passes without an alert; -1 reports a parse failure and any other result a hash
  // mismatch.
  switch (TbsVerify(tree.get(), key.get())) {
    case -1: AlertSet(kAlertAsnParse); break;
    case 0: break;
    default: AlertSet(kAlertHashMismatch); break;
  }
  return frame.done();
}

// The handle is zeroed before parsing, so a parse or type failure leaves 0 there. On success
// release() takes the tree from AsnTree, which would otherwise free it on return.
QEL_API u16 QELCALL LOADCRL(const u8* der, const u32* len, u32* handle, u16* status) {
  Frame frame(109, status, der, len, handle, status);
  if (!der) return frame.bad(2, 1);
  if (!len) return frame.bad(2, 2);
  if (!handle) return frame.bad(3, 3);
  *handle = 0;
  AsnTree tree(DERparse(der, *len));
  if (!tree) {
    AlertRaise(kAlertAsnParse);
    return frame.done();
  }
  if (!CrlIsCrl(tree.get())) {
    AlertRaise(kAlertBadCrl);
    return frame.done();
  }
  *handle = ObjPut(tree.release(), kObjCrl);
  return frame.done();
}

QEL_API u16 QELCALL GETCRL(const u32* handle, const u8* path, const u32* pathLen, u8* text, u32* textLen,
                           u32* critical, u16* status) {
  Frame frame(110, status, handle, path, pathLen, text, textLen, critical, status);
  if (!handle || *handle == 0) return frame.bad(2, 1);
  if (!path) return frame.bad(2, 2);
  if (!pathLen) return frame.bad(2, 3);
  if (!text) return frame.bad(3, 4);
  if (!textLen) return frame.bad(3, 5);
  if (!critical) return frame.bad(3, 6);
  if (*pathLen > kCrlPathMax) return frame.bad(5, 3);
  // Text and length are emptied before the handle is looked up, so an unknown handle gives an
  // empty result.
  text[0] = '\0';
  *textLen = 0;
  const FieldPath parts(path, *pathLen, kCrlPathParts);
  AsnNode* tree = ObjTree(*handle, kObjCrl);
  if (!tree || !CrlIsCrl(tree)) {
    AlertRaise(kAlertBadCrl);
    return frame.done();
  }
  CrlGetField(tree, parts.parts(), critical, text, textLen);
  return frame.done();
}

QEL_API u16 QELCALL FREECRL(u32* handle, u16* status) {
  Frame frame(111, status, handle, status);
  if (!handle) return frame.bad(2, 1);
  if (!FreeObjectHandle(handle, kObjCrl)) AlertRaise(kAlertBadCrl);
  return frame.done();
}

}  // extern "C"
