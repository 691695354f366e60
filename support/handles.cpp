// Handle tables. Handle h names slot h - 1; handle 0 names nothing. Handles
// are given in rotation, so a freed handle comes back only after every other
// free slot has been used once: a stale handle kept by a host is unlikely to
// name a new object.
#include "support/handles.h"

#include <cstring>
#include <initializer_list>

#include "support/trace.h"

namespace qel {

HandleTable ObjHandle;
HandleTable DbHandle;
HandleTable NdxHandle;

namespace {

HandleSlot* SlotOf(HandleTable* table, u32 handle) {
  if (handle < 1 || handle > kHandleSlots) {
    XtrRaise(nullptr, kHdlOutOfRange);
    return nullptr;
  }
  return &table->slots[handle - 1];
}

}  // namespace

u32 HdlAlloc(HandleTable* table, void* object, u32 kind) {
  if (object && kind) {
    // The slot filled last is examined last.
    for (u32 step = 1; step <= kHandleSlots; ++step) {
      u32 index = (table->last + step) % kHandleSlots;
      HandleSlot& slot = table->slots[index];
      if (slot.object) continue;
      slot.object = object;
      slot.kind = kind;
      table->last = index;
      return index + 1;
    }
  }
  XtrRaise(nullptr, kHdlFull);
  return 0;
}

void* HdlGet(HandleTable* table, u32 handle, u32 kinds) {
  HandleSlot* slot = SlotOf(table, handle);
  if (!slot || !slot->object || !(slot->kind & kinds)) return nullptr;
  return slot->object;
}

u16 HdlFree(HandleTable* table, u32 handle, u32 kinds) {
  HandleSlot* slot = SlotOf(table, handle);
  if (!slot) return kHdlOutOfRange;
  if (slot->object && (slot->kind & kinds)) *slot = HandleSlot{nullptr, 0};
  return 0;
}

void ResetHandlesForTests() {
  for (HandleTable* table : {&ObjHandle, &DbHandle, &NdxHandle}) std::memset(table, 0, sizeof *table);
}

}  // namespace qel
