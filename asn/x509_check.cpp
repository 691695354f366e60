// Structure checkers of requests, certificates and revocation lists.
#include "asn/x509_check.h"

#include <cstdio>
#include <cstring>

#include "asn/signed_object.h"
#include "asn/x509_name.h"
#include "asn/x509_tree.h"

namespace qel {
namespace {


// Recognises requests, certificates and revocation lists by position, tag and kind, then writes
// field names into the nodes so that other code can find fields by label. The three top-level
// checkers get the signed part through TbsPart and walk its elements in order, calling the shared
// checkers for names, public keys and extensions. Each checker tests its own level before it
// labels that level, but a nested checker has already labelled its part by the time a later test
// fails. The tree itself is the only state that they share.
bool IsTime(const AsnNode* n) { return n && n->kind == kAsnTime; }

// SEQUENCE { OBJECT IDENTIFIER, ... }: an AlgorithmIdentifier, an
// attribute.
bool StartsWithOid(const AsnNode* n) { return IsConstructedSeq(n) && n->count >= 1 && n->kids[0]->kind == kAsnOid; }

// The TBS part of a signed object, when TbsCheck passes and it is a
// constructed SEQUENCE.
AsnNode* TbsPart(AsnNode* tree) {
  // TbsCheck has to pass before kids[0] is read; it also writes the outer labels, so these are
  // there even when the caller then refuses the contents.
  if (!TbsCheck(tree)) return nullptr;
  AsnNode* tbs = tree->kids[0];
  return IsConstructedSeq(tbs) ? tbs : nullptr;
}

}  // namespace

bool SpkiCheck(AsnNode* node) {
  if (!IsConstructed(node) || node->count != 2) return false;
  if (!StartsWithOid(node->kids[0]) || node->kids[1]->kind != kAsnBits) return false;
  SetLabel(node->kids[0], "algorithm");
  SetLabel(node->kids[1], "subjectPublicKey");
  return true;
}

bool ReqAttrCheck(AsnNode* node) {
  if (!IsConstructed(node)) return false;
  for (u32 i = 0; i < node->count; ++i)
    if (!StartsWithOid(node->kids[i])) return false;
  for (u32 i = 0; i < node->count; ++i) {
    AsnNode* attribute = node->kids[i];
    // A negative row means that the type has no entry in the OID table. Such an attribute stays
    // unlabelled but does not fail the check, and neither does one with a type and no value.
    const i32 row = attribute->kids[0]->row;
    if (row < 0 || attribute->count < 2) continue;
    // An empty SET on the way down ends the loop with nullptr, so nothing is labelled.
    AsnNode* value = attribute->kids[1];
    while (value && value->kind == kAsnConstructed) value = value->count ? value->kids[0] : nullptr;
    if (value) LabelByRow(value, row);
  }
  return true;
}

bool ReqCheck(AsnNode* tree) {
  AsnNode* tbs = TbsPart(tree);
  if (!tbs || tbs->count < 3 || tbs->count > 4) return false;
  AsnNode** e = tbs->kids;
  if (!IsConstructedSeq(e[2]) || !NameCheck(e[1]) || !SpkiCheck(e[2])) return false;
  if (tbs->count == 4 && !(AsnHasTag(e[3], 0xA0) && ReqAttrCheck(e[3]))) return false;
  SetLabel(e[0], "version");
  SetLabel(e[1], "subject");
  SetLabel(e[2], "subjectPublicKeyInfo");
  if (tbs->count == 4) SetLabel(e[3], "attributes");
  return true;
}

bool CrtCheck(AsnNode* tree) {
  AsnNode* tbs = TbsPart(tree);
  if (!tbs) return false;
  AsnNode** e = tbs->kids;
  // `left` counts the elements not yet consumed, while `e` skips an explicit version so that e[0]
  // is the serial number in both layouts. With 8 elements, a version leaves 7, the six required
  // ones leave 1, and that one must be the extensions.
  u32 left = tbs->count;
  AsnNode* version = nullptr;
  if (left > 0 && AsnHasTag(e[0], 0xA0) && e[0]->count == 1 && AsnHasTag(e[0]->kids[0], kAsnTagInteger)) {
    version = e[0]->kids[0];
    ++e;
    --left;
  }
  if (left < 6) return false;
  if (!AsnHasTag(e[0], kAsnTagInteger) || !StartsWithOid(e[1]) || !NameCheck(e[2])) return false;
  AsnNode* validity = e[3];
  if (!IsConstructedSeq(validity) || validity->count != 2 || !IsTime(validity->kids[0]) || !IsTime(validity->kids[1]))
    return false;
  if (!NameCheck(e[4]) || !SpkiCheck(e[5])) return false;
  AsnNode** rest = e + 6;
  left -= 6;
  if (left > 0 && AsnHasTag(rest[0], 0x81)) {
    SetLabel(rest[0], "issuerUniqueID");
    ++rest;
    --left;
  }
  if (left > 0 && AsnHasTag(rest[0], 0x82)) {
    SetLabel(rest[0], "subjectUniqueID");
    ++rest;
    --left;
  }
  // The optional elements are taken in one fixed order. If 0x82 comes before 0x81, the 0x81
  // element is left over and fails the test for 0xA3 below.
  if (left > 1) return false;
  if (left == 1 && !(AsnHasTag(rest[0], 0xA3) && rest[0]->count >= 1 && ExtListCheck(rest[0]->kids[0]))) return false;
  if (version) SetLabel(version, "version");
  SetLabel(e[0], "serialNumber");
  SetLabel(e[1], "signature");
  SetLabel(e[2], "issuer");
  SetLabel(validity, "validity");
  SetLabel(validity->kids[0], "notBefore");
  SetLabel(validity->kids[1], "notAfter");
  SetLabel(e[4], "subject");
  SetLabel(e[5], "subjectPublicKeyInfo");
  if (left == 1) SetLabel(rest[0], "extensions");
  return true;
}

bool CrlEntryCheck(AsnNode* list) {
  if (!IsConstructedSeq(list)) return false;
  for (u32 i = 0; i < list->count; ++i) {
    const AsnNode* entry = list->kids[i];
    if (!IsConstructedSeq(entry) || entry->count < 2 || entry->count > 3) return false;
    if (!AsnHasTag(entry->kids[0], kAsnTagInteger) || !IsTime(entry->kids[1])) return false;
    if (entry->count == 3 && !ExtListCheck(entry->kids[2])) return false;
  }
  // Labelling waits for a second pass, so a bad entry late in the list leaves no entry numbered.
  // Ten digits and the terminator are the most a u32 needs in `number`.
  for (u32 i = 0; i < list->count; ++i) {
    AsnNode* entry = list->kids[i];
    char number[12];
    std::snprintf(number, sizeof number, "%u", i + 1);
    SetLabel(entry, number);
    SetLabel(entry->kids[0], "userCertificate");
    SetLabel(entry->kids[1], "revocationDate");
    if (entry->count == 3) SetLabel(entry->kids[2], "crlEntryExtensions");
  }
  return true;
}

bool CrlCheck(AsnNode* tree) {
  AsnNode* tbs = TbsPart(tree);
  if (!tbs) return false;
  AsnNode** e = tbs->kids;
  u32 left = tbs->count;
  AsnNode* version = nullptr;
  // Only an INTEGER of value 1 counts as the version. Any other INTEGER stays in e[0], where
  // StartsWithOid refuses it.
  if (left > 0 && AsnHasTag(e[0], kAsnTagInteger) && e[0]->len >= 1 && e[0]->len <= 4 && e[0]->value == 1) {
    version = e[0];
    ++e;
    --left;
  }
  if (left < 3) return false;
  if (!StartsWithOid(e[0]) || !NameCheck(e[1]) || !IsTime(e[2])) return false;
  AsnNode** rest = e + 3;
  left -= 3;
  AsnNode* nextUpdate = nullptr;
  AsnNode* revoked = nullptr;
  if (left > 0 && IsTime(rest[0])) {
    nextUpdate = rest[0];
    ++rest;
    --left;
  }
  // The list is recognised by trying its checker. A malformed list is not consumed, and is then
  // refused either as a surplus element or for lacking tag 0xA0.
  if (left > 0 && CrlEntryCheck(rest[0])) {
    revoked = rest[0];
    ++rest;
    --left;
  }
  if (left > 1) return false;
  if (left == 1 && !(AsnHasTag(rest[0], 0xA0) && rest[0]->count >= 1 && ExtListCheck(rest[0]->kids[0]))) return false;
  if (version) SetLabel(version, "version");
  SetLabel(e[0], "signature");
  SetLabel(e[1], "issuer");
  SetLabel(e[2], "thisUpdate");
  if (nextUpdate) SetLabel(nextUpdate, "nextUpdate");
  if (revoked) SetLabel(revoked, "revokedCertificates");
  if (left == 1) SetLabel(rest[0], "crlExtensions");
  return true;
}

bool CrlIsCrl(AsnNode* tree) { return AsnFind(tree, "thisUpdate") != nullptr || CrlCheck(tree); }

bool ExtCheck(AsnNode* node) {
  if (!IsConstructedSeq(node) || node->count < 2 || node->count > 3) return false;
  AsnNode** e = node->kids;
  if (e[0]->kind != kAsnOid) return false;
  if (node->count == 3 && e[1]->kind != kAsnBoolean) return false;
  // The value is decoded from memory: an OCTET STRING held in its file
  // (indirect) is not an extension value this code reads.
  AsnNode* value = e[node->count - 1];
  if (!AsnHasTag(value, kAsnTagOctetString) || value->kind != kAsnOctets) return false;
  SetLabel(e[0], "extnID");
  if (node->count == 3) SetLabel(e[1], "critical");
  SetLabel(e[node->count - 1], "extnValue");
  return true;
}

bool ExtListCheck(AsnNode* node) {
  if (!IsConstructed(node)) return false;
  for (u32 i = 0; i < node->count; ++i)
    if (!ExtCheck(node->kids[i])) return false;
  for (u32 i = 0; i < node->count; ++i) {
    // The name goes on the Extension node itself, not on its value. An extension of unknown type
    // passes and stays unlabelled.
    const i32 row = node->kids[i]->kids[0]->row;
    if (row >= 0) LabelByRow(node->kids[i], row);
  }
  return true;
}

}  // namespace qel
