// The object handle table: ObjHandle with a releasing routine per kind.
#include "asn/object_table.h"

#include <cstring>

#include "support/alerts.h"

namespace qel {
namespace {

void ReleaseTree(void* object) { AsnFree(static_cast<AsnNode*>(object)); }
void ReleaseKey(void* object) { RsaKeyRecFree(static_cast<RsaKeyRecord*>(object)); }

struct KindRow {
  u32 kind;
  void (*release)(void*);
};

// One row per kind the table holds.
constexpr KindRow kKinds[] = {
    {kObjRequest, ReleaseTree}, {kObjCertificate, ReleaseTree}, {kObjCrl, ReleaseTree},
    {kObjPkcs7, ReleaseTree},   {kObjRsaKey, ReleaseKey},
};

// Compares for equality and does not test bits, so it needs exactly one kind. A combined mask such
// as kObjRequest | kObjCrl finds no row.
const KindRow* RowOf(u32 kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return &row;
  return nullptr;
}

}  // namespace

u32 ObjPut(void* object, ObjKind kind) {
  const KindRow* row = RowOf(kind);
  if (!object || !row) return 0;
  // From here the table or the error path owns the object. A caller that gets 0 for a non-null
  // object of a listed kind must not free it again.
  const u32 handle = HdlAlloc(&ObjHandle, object, kind);
  if (handle == 0) {
    row->release(object);
    AlertRaise(MapLibCode(kHdlFull));
  }
  return handle;
}

void* ObjGet(u32 handle, u32 kinds) { return HdlGet(&ObjHandle, handle, kinds); }

// Masking with kObjTrees keeps the cast valid: even if the caller accepts every kind, a key record
// is never returned as an AsnNode.
AsnNode* ObjTree(u32 handle, u32 kinds) { return static_cast<AsnNode*>(ObjGet(handle, kinds & kObjTrees)); }

RsaKeyRecord* ObjKey(u32 handle) { return static_cast<RsaKeyRecord*>(ObjGet(handle, kObjRsaKey)); }

void* ObjTake(u32 handle, u32 kinds) {
  void* object = ObjGet(handle, kinds);
  if (object) HdlFree(&ObjHandle, handle, kinds);
  return object;
}

void* ObjReplace(u32 handle, u32 kinds, void* object) {
  void* old = object ? ObjGet(handle, kinds) : nullptr;
  // Handles count from 1 and slots from 0. The successful ObjGet has already shown that the handle
  // is in range.
  if (old) ObjHandle.slots[handle - 1].object = object;
  return old;
}

bool ObjRelease(u32 handle, u32 kinds) {
  void* object = ObjGet(handle, kinds);
  if (!object) return false;
  // The kind comes from the slot because `kinds` may name several, and it is read before HdlFree
  // gives the slot up.
  const KindRow* row = RowOf(ObjHandle.slots[handle - 1].kind);
  HdlFree(&ObjHandle, handle, kinds);
  if (row) row->release(object);
  return true;
}

void ObjReleaseAllForTests() {
  for (u32 handle = 1; handle <= kHandleSlots; ++handle) ObjRelease(handle, kHdlAnyKind);
  std::memset(&ObjHandle, 0, sizeof ObjHandle);
}

}  // namespace qel
