// The object handle table of the certificate and PKCS#7 code: the parsed
// requests, certificates, revocation lists and PKCS#7 messages (each the
// root AsnNode of its tree) and the RSA key records of RSAPACK, handed to
// hosts as handles 1-256 of ObjHandle (support/handles.h).
//
// Every slot knows the kind of its object, and every lookup names the kinds
// it accepts: a handle of another kind reads as an empty slot, so an export
// given a certificate handle where it wants a key record reports its own
// alert instead of working on the wrong object. Each kind is released by
// its own routine (trees by AsnFree, key records wiped by RsaKeyRecFree).
#pragma once

#include "asn/node.h"
#include "asn/rsa_key.h"
#include "qel.h"
#include "support/handles.h"

namespace qel {

enum ObjKind : u32 {
  kObjRequest = kHdlRequest,
  kObjCertificate = kHdlCertificate,
  kObjCrl = kHdlCrl,
  kObjPkcs7 = kHdlPkcs7,
  kObjRsaKey = kHdlRsaKey,
};
constexpr u32 kObjTrees = kObjRequest | kObjCertificate | kObjCrl | kObjPkcs7;

// Stores an object of one kind and returns its handle. When the table is
// full the object is released by its kind's routine, the table's support
// code (2012) is raised as alert 30, and 0 is returned. A NULL object, or a
// kind the table does not hold, gives 0 and leaves the object to the caller.
u32 ObjPut(void* object, ObjKind kind);
// The object behind a handle when it is of one of `kinds`, else NULL (an
// empty slot, another kind, or a handle outside 1-256, which raises the
// table's support code 2013 but no alert).
void* ObjGet(u32 handle, u32 kinds);
AsnNode* ObjTree(u32 handle, u32 kinds);
RsaKeyRecord* ObjKey(u32 handle);
// Takes the object out of the table: the slot is freed and the caller owns
// the object (a generator taking a key record of RSAPACK).
void* ObjTake(u32 handle, u32 kinds);
// Puts another object behind a handle of one of `kinds`, which keeps its
// kind, and returns the object it held (the caller releases it): an edit
// made on a copy takes the place of the original only once it is whole.
// NULL, nothing changed, for a NULL object, an empty slot or another kind.
void* ObjReplace(u32 handle, u32 kinds, void* object);
// Releases the object of a handle of one of `kinds` by its kind's routine
// and frees the slot; false (nothing done) for an empty slot, another kind
// or a handle outside 1-256.
bool ObjRelease(u32 handle, u32 kinds);

// Test hook: releases every object of the table and empties it.
void ObjReleaseAllForTests();

}  // namespace qel
