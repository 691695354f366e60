// What the request, certificate and revocation-list exports share with
// the text dumps, the PKCS#7 code and the revocation-entry exports: the
// texts of a certificate's names, its public key, the key of a
// self-issued certificate, the entries of a loaded list, and the field
// paths the GET exports split.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "asn/node.h"
#include "asn/rsa_key.h"
#include "qel.h"

namespace qel {

// The text form (NameToText) of the certificate's subject or issuer, a new
// block (std::free); NULL when the certificate has no such Name under
// TBSObject or the text cannot be made. The tree must have passed CrtCheck.
char* CrtSubjectText(AsnNode* certificate);
char* CrtIssuerText(AsnNode* certificate);
// A new key record (RsaKeyRecFree) of the certificate's subjectPublicKey,
// or NULL when it is missing, does not parse or is no RSA key.
RsaKeyRecord* CrtPubKey(AsnNode* certificate);
// The certificate's own public key when it is self-issued: its issuer and
// subject texts equal, and so do the e-mail addresses of its issuerAltName
// and subjectAltName (absent ones are empty). NULL otherwise, or when the
// certificate fails CrtCheck. A certificate with neither Name nor e-mail
// raises alert 29; an alert of reading the e-mail addresses stays raised.
RsaKeyRecord* CrtSelfSignedKey(AsnNode* certificate);
// The revokedCertificates node of the revocation list behind a handle, or
// NULL (no list there, or one without entries).
AsnNode* CrlRevokedList(u32 handle);

// FREEREQ, FREECRT and FREECRL: releases the object of a handle of that
// kind and sets the caller's handle to 0, also for 0, an empty slot or a
// handle outside the table (nothing to free). False, with nothing changed,
// when the slot holds an object of another kind.
bool FreeObjectHandle(u32* handle, u32 kind);

// Copies an MpNum whole, its count and digits; the destination has room
// for a key record's slot and the count is at most kRsaSlotDigits.
inline void CopyMpNum(u16* to, const u16* from) { std::memcpy(to, from, (from[0] + 1u) * sizeof(u16)); }

// A field path as the GET exports take it: copied from the caller's bytes
// and split at its dots into at most `maxParts` parts, the last keeping any
// further dots; parts() is the NULL-terminated list the field functions
// take.
class FieldPath {
 public:
  FieldPath(const u8* path, u32 length, u32 maxParts);
  const char* const* parts() const { return pointers_.data(); }

 private:
  std::vector<std::string> parts_;
  std::vector<const char*> pointers_;
};

}  // namespace qel
