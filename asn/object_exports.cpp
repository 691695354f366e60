// DERSIZE and DERCREA: the DER of a loaded request, certificate or
// revocation list (changed in place by the entry exports), and the freeing
// of handles that the FREE exports share.
#include <cstring>

#include "asn/der.h"
#include "asn/object_table.h"
#include "asn/x509_objects.h"
#include "support/alerts.h"

namespace qel {
namespace {

// The objects these exports encode; other kinds read as an empty slot.
constexpr u32 kDerObjects = kObjRequest | kObjCertificate | kObjCrl;

}  // namespace

bool FreeObjectHandle(u32* handle, u32 kind) {
  if (*handle >= 1 && *handle <= kHandleSlots && ObjGet(*handle, kHdlAnyKind) && !ObjGet(*handle, kind)) return false;
  if (*handle >= 1 && *handle <= kHandleSlots) ObjRelease(*handle, kind);
  *handle = 0;
  return true;
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL DERSIZE(const u32* handle, u32* size, u16* status) {
  Frame frame(115, status, handle, size, status);
  if (!handle) return frame.bad(2, 1);
  if (!size) return frame.bad(2, 2);
  AsnNode* tree = *handle >= 1 && *handle <= kHandleSlots ? ObjTree(*handle, kDerObjects) : nullptr;
  *size = tree && AsnFixLen(tree) ? static_cast<u32>(AsnTlvSize(tree)) : 0;
  return frame.done();
}

QEL_API u16 QELCALL DERCREA(const u32* handle, u8* der, u32* len, u16* status) {
  Frame frame(116, status, handle, der, len, status);
  if (!handle) return frame.bad(2, 1);
  if (!der) return frame.bad(2, 2);
  if (!len) return frame.bad(2, 3);
  AsnNode* tree = *handle >= 1 && *handle <= kHandleSlots ? ObjTree(*handle, kDerObjects) : nullptr;
  u32 size = 0;
  AsnBlock<u8> encoding(tree ? AsnEncode(tree, &size) : nullptr);
  if (!encoding) {
    *len = 0;
    AlertRaise(kAlertNoMemory);
    return frame.done();
  }
  std::memcpy(der, encoding.get(), size);
  *len = size;
  return frame.done();
}

}  // extern "C"
