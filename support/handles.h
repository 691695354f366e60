// Handle tables: objects that live across calls of the host are handed out
// as u32 handles 1-256 instead of pointers.
//
// Each slot records the kind of object it holds, and every lookup names the
// kinds it accepts: a handle of another kind is treated like an empty slot,
// so a host that passes a certificate handle to a key export gets the
// export's alert instead of a wrong object. The tables store pointers only;
// the code that loads an object destroys it in its own way.
#pragma once

#include "qel.h"

namespace qel {

constexpr u16 kHdlFull = 2012;        // every slot is taken
constexpr u16 kHdlOutOfRange = 2013;  // a handle outside 1-256

// Kinds of object, as bits so that a lookup may accept several.
enum HandleKind : u32 {
  kHdlRequest = 1u << 0,
  kHdlCertificate = 1u << 1,
  kHdlCrl = 1u << 2,
  kHdlPkcs7 = 1u << 3,
  kHdlRsaKey = 1u << 4,
  kHdlArchive = 1u << 5,
  kHdlIndex = 1u << 6,
  kHdlAnyKind = 0xFFFFFFFFu,
};

constexpr u32 kHandleSlots = 256;

struct HandleSlot {
  void* object;  // nullptr for an empty slot
  u32 kind;      // one HandleKind bit while the slot is taken
};

struct HandleTable {
  u32 last;  // index (0-255) of the slot filled last
  HandleSlot slots[kHandleSlots];
};

// The three process-wide tables: the parsed objects of the certificate and
// PKCS#7 code, the open archives and the open indexes of the database.
extern HandleTable ObjHandle;
extern HandleTable DbHandle;
extern HandleTable NdxHandle;

// Stores a non-null object of one kind in the next free slot after the one
// filled last (wrapping round) and returns its handle; 0 with 2012 raised
// when every slot is taken (or the object is null).
u32 HdlAlloc(HandleTable* table, void* object, u32 kind);
// The object of the handle's slot when its kind is one of `kinds`; nullptr
// for an empty slot or another kind (no code), and for a handle outside
// 1-256 (2013 raised).
void* HdlGet(HandleTable* table, u32 handle, u32 kinds);
// Empties the handle's slot when it holds one of `kinds`; an empty slot or
// another kind is left alone. 0, or 2013 raised for a handle outside 1-256.
u16 HdlFree(HandleTable* table, u32 handle, u32 kinds);

// Test hook: empties the three tables and restarts their rotation.
void ResetHandlesForTests();

}  // namespace qel
