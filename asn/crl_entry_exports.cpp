// ADDCRL, DELCRL and FINDCRL: entries added to, removed from and looked up
// in a revocation list loaded with LOADCRL; the edited list is saved with
// DERSIZE and DERCREA.
//
// An edit works on a copy of the loaded tree, which takes the original's
// place behind the handle only once the entry is in (or out) and the list
// is signed again: a failure at any step, the signing included, leaves the
// loaded list exactly as it was. The signing key is packed straight into a
// record and the certificate is read without a handle, so a full object
// table never makes an edit fail.
//
// Neither thisUpdate nor the cRLNumber changes on an edit, and a second
// ADDCRL of one certificate adds a second entry: the caller asks FINDCRL
// first.
#include "asn/crl_entries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asn/der.h"
#include "asn/object_table.h"
#include "asn/rsa_key.h"
#include "asn/tbs_builders.h"
#include "asn/text.h"
#include "asn/x509_check.h"
#include "asn/x509_config.h"
#include "asn/x509_extensions.h"
#include "asn/x509_fields.h"
#include "asn/x509_name.h"
#include "asn/x509_tree.h"
#include "support/alerts.h"
#include "support/clock.h"

namespace qel {
namespace {

// A revocation date text is at most 27 characters.
constexpr u32 kDateMax = 27;
// The hold instructions none, callIssuer and reject.
constexpr const char* kHoldInstructions[] = {"1-2-840-10040-2-1", "1-2-840-10040-2-2", "1-2-840-10040-2-3"};
constexpr u32 kReasonMax = 8;
constexpr u32 kCertificateHold = 6;

// Ends an export with an alert found in its work.
u16 EndWith(Frame& frame, u16 code) {
  AlertRaise(code);
  return frame.done();
}

bool BadKeyBits(const u16* nbits) { return *nbits < 256 || *nbits > 16384 || *nbits % 64 != 0; }

// The direct child of `parent` labelled `label`, or NULL.
AsnNode* ChildLabelled(AsnNode* parent, const char* label) {
  if (!IsConstructed(parent)) return nullptr;
  for (u32 i = 0; i < parent->count; ++i)
    if (std::strcmp(parent->kids[i]->name, label) == 0) return parent->kids[i];
  return nullptr;
}

AsnNode* TbsField(AsnNode* object, const char* label) { return ChildLabelled(ChildLabelled(object, "TBSObject"), label); }

// A Name that holds no RDN counts as none.
const AsnNode* NameOrNone(const AsnNode* name) { return name && name->count > 0 ? name : nullptr; }

// The e-mail text under a decoded value, a new block, or NULL.
char* EmailOf(AsnNode* names) {
  const AsnNode* email = AsnFind(names, "emailAddress");
  return IsTextValue(email) ? AsnToText(email) : nullptr;
}

bool SameEmail(const char* a, const char* b) { return a && b ? std::strcmp(a, b) == 0 : !a && !b; }

// A copy of a labelled tree with every label: AsnCopy keeps those of
// primitive nodes only.
void CopyLabels(const AsnNode* from, AsnNode* to) {
  SetLabel(to, from->name);
  if (from->kind == kAsnConstructed)
    for (u32 i = 0; i < from->count; ++i) CopyLabels(from->kids[i], to->kids[i]);
}
AsnNode* CopyLabelled(const AsnNode* tree) {
  AsnNode* copy = AsnCopy(tree);
  if (copy) CopyLabels(tree, copy);
  return copy;
}

// The signing key of an edit: 0, or alert 23 on the parameter of the first
// number longer than a record's slot, or 10.
u16 PackKey(const u16* nbits, const u16* const numbers[8], u16 firstParam, RsaKeyPtr* key) {
  for (u16 i = 0; i < 8; ++i)
    if (numbers[i][0] > kRsaSlotDigits) return AlertArg(kAlertInconsistent, static_cast<u16>(firstParam + i));
  key->reset(RsaKeyFromNumbers(*nbits, numbers));
  return *key ? 0 : AlertRaise(kAlertNoMemory);
}

// The loaded list behind a handle, checked; NULL with alert 33.
AsnNode* LoadedCrl(u32 handle) {
  AsnNode* crl = ObjTree(handle, kObjCrl);
  if (crl && CrlIsCrl(crl)) return crl;
  AlertRaise(kAlertBadCrl);
  return nullptr;
}

// The certificate of the caller's DER, checked; NULL with alert 29 or 32.
AsnNode* LoadedCertificate(const u8* der, u32 len) {
  AsnTree certificate(DERparse(der, len));
  if (!certificate) {
    AlertRaise(kAlertAsnParse);
    return nullptr;
  }
  if (!CrtCheck(certificate.get())) {
    AlertRaise(kAlertBadCertificate);
    return nullptr;
  }
  return certificate.release();
}

// Puts the edited copy behind the handle and releases the original.
void PutEdited(u32 handle, AsnNode* edited) { AsnFree(static_cast<AsnNode*>(ObjReplace(handle, kObjCrl, edited))); }

// One side of an issuer comparison: a Name (or none) and an e-mail (or
// none), from a decoded GeneralNames value.
struct Issuer {
  AsnTree names;  // the decoded value the Name may point into
  const AsnNode* name = nullptr;
  AsnBlock<char> email;
  bool any() const { return name || email; }
  void From(AsnNode* extension) {
    if (!extension) return;
    names.reset(ExtParseValue(extension, nullptr, nullptr));
    name = NameOrNone(DirectoryNameOf(AsnFind(names.get(), "directoryName")));
    email.reset(EmailOf(names.get()));
  }
};

}  // namespace

bool CrlEntrySerialMatch(AsnNode* entry, AsnNode* certificate) {
  const AsnNode* listed = ChildLabelled(entry, "userCertificate");
  const AsnNode* serial = TbsField(certificate, "serialNumber");
  if (!listed || !serial || listed->kind == kAsnConstructed || serial->kind == kAsnConstructed) return false;
  return listed->len == serial->len && (listed->len == 0 || std::memcmp(listed->val, serial->val, listed->len) == 0);
}

bool CrlEntryIssuerMatch(AsnNode* crl, AsnNode* certificate, AsnNode* entry) {
  Issuer ofCertificate;
  ofCertificate.From(FindExtension(ChildLabelled(certificate, "TBSObject"), "extensions", "issuerAltName"));
  if (!ofCertificate.name) ofCertificate.name = NameOrNone(TbsField(certificate, "issuer"));

  Issuer ofEntry;
  ofEntry.From(FindExtension(entry, "crlEntryExtensions", "certificateIssuer"));
  if (!ofEntry.any()) {
    ofEntry.From(FindExtension(ChildLabelled(crl, "TBSObject"), "crlExtensions", "issuerAltName"));
    if (!ofEntry.name) ofEntry.name = NameOrNone(TbsField(crl, "issuer"));
  }
  return NameEqual(ofCertificate.name, ofEntry.name) && SameEmail(ofCertificate.email.get(), ofEntry.email.get());
}

void CrlDateFromSecs(u32 secs, u32* year, u32* month, u32* day, u32* hour, u32* minute, u32* second) {
  static constexpr u32 kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  u32 days = secs / 86400, rest = secs % 86400;
  *hour = rest / 3600;
  *minute = rest % 3600 / 60;
  *second = rest % 60;
  u32 y = 1970, m = 0;
  for (;;) {
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const u32 length = kMonthDays[m] + (m == 1 && leap ? 1 : 0);
    if (days < length) break;
    days -= length;
    if (++m == 12) m = 0, ++y;
  }
  *year = y;
  *month = m + 1;
  *day = days + 1;
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL ADDCRL(const u32* handle, const u8* cert, const u32* certLen, const u8* date, const u32* dateLen,
                           const u32* reason, const u8* hold, const u32* holdLen, const u16* nbits, const u16* e,
                           const u16* n, const u16* d, const u16* p, const u16* q, const u16* dP, const u16* dQ,
                           const u16* qInv, u16* status) {
  Frame frame(112, status, handle, cert, certLen, date, dateLen, reason, hold, holdLen, nbits, e, n, d, p, q, dP, dQ,
              qInv, status);
  if (!handle) return frame.bad(2, 1);
  if (!cert) return frame.bad(2, 2);
  if (!certLen) return frame.bad(2, 3);
  if (!nbits) return frame.bad(2, 9);
  if (BadKeyBits(nbits)) return frame.bad(12, 9);
  const u16* const numbers[8] = {e, n, d, p, q, dP, dQ, qInv};
  for (u16 i = 0; i < 8; ++i)
    if (!numbers[i]) return frame.bad(2, static_cast<u16>(10 + i));
  if (hold && !holdLen) return frame.bad(2, 8);
  // The reason code and the hold instruction.
  const char* holdInstruction = nullptr;
  if (reason && *reason > kReasonMax) return frame.bad(kAlertBadValue, 6);
  if (reason && *reason == kCertificateHold) {
    if (!hold) return frame.bad(kAlertMissingOption, 7);
    for (const char* known : kHoldInstructions)
      if (*holdLen == std::strlen(known) && std::memcmp(hold, known, *holdLen) == 0) holdInstruction = known;
    if (!holdInstruction) return frame.bad(kAlertBadValue, 7);
  }
  if (hold && !reason) return frame.bad(kAlertBadOption, 6);

  // The revocation date: the caller's, or now in UTC.
  char when[kDateMax + 1];
  if (date && dateLen) {
    if (*dateLen > kDateMax) return EndWith(frame, kAlertBadDate);
    std::memcpy(when, date, *dateLen);
    when[*dateLen] = '\0';
  } else {
    u32 year, month, day, hour, minute, second;
    CrlDateFromSecs(ClockSecs(), &year, &month, &day, &hour, &minute, &second);
    std::snprintf(when, sizeof when, "%04u%02u%02u%02u%02u%02uZ", year, month, day, hour, minute, second);
  }
  if (CfgDateCheck(when) != 0) return EndWith(frame, kAlertBadDate);

  AsnTree certificate(LoadedCertificate(cert, *certLen));
  if (!certificate) return frame.done();
  // The e-mail of the certificate's issuerAltName ("" when it has none).
  static const char* const kEmailPath[] = {"extensions", "issuerAltName", "emailAddress", nullptr};
  u8 email[QEL_FIELD_TEXT_ROOM] = {0};
  u32 emailLen = 0, critical = 0;
  if (CertGetField(certificate.get(), kEmailPath, &critical, email, &emailLen) != 0) return frame.done();
  RsaKeyPtr key;
  if (PackKey(nbits, numbers, 10, &key) != 0) return frame.done();
  AsnNode* crl = LoadedCrl(*handle);
  if (!crl) return frame.done();

  AsnTree edited(CopyLabelled(crl));
  const AsnNode* serial = TbsField(certificate.get(), "serialNumber");
  if (!edited || !serial || !CrlAddEntry(edited.get(), serial->val, serial->len, when, TbsField(certificate.get(), "issuer"),
                   reinterpret_cast<const char*>(email), reason ? *reason : 0, holdInstruction, key.get()))
    return EndWith(frame, kAlertAsnParse);
  PutEdited(*handle, edited.release());
  return frame.done();
}

QEL_API u16 QELCALL DELCRL(const u32* handle, const u32* number, const u16* nbits, const u16* e, const u16* n,
                           const u16* d, const u16* p, const u16* q, const u16* dP, const u16* dQ, const u16* qInv,
                           u16* status) {
  Frame frame(113, status, handle, number, nbits, e, n, d, p, q, dP, dQ, qInv, status);
  if (!handle) return frame.bad(2, 1);
  if (!number) return frame.bad(2, 2);
  if (!nbits) return frame.bad(2, 3);
  if (BadKeyBits(nbits)) return frame.bad(12, 3);
  const u16* const numbers[8] = {e, n, d, p, q, dP, dQ, qInv};
  for (u16 i = 0; i < 8; ++i)
    if (!numbers[i]) return frame.bad(2, static_cast<u16>(4 + i));

  AsnNode* crl = LoadedCrl(*handle);
  if (!crl) return frame.done();
  RsaKeyPtr key;
  if (PackKey(nbits, numbers, 4, &key) != 0) return frame.done();
  char label[16];
  std::snprintf(label, sizeof label, "%lu", static_cast<unsigned long>(*number));
  if (!ChildLabelled(TbsField(crl, "revokedCertificates"), label)) return EndWith(frame, kAlertNotInCrl);
  AsnTree edited(CopyLabelled(crl));
  if (!edited) return EndWith(frame, kAlertNoMemory);
  AsnNode* entry = ChildLabelled(TbsField(edited.get(), "revokedCertificates"), label);
  if (!CrlDelEntry(edited.get(), entry, key.get())) return EndWith(frame, kAlertNotInCrl);
  PutEdited(*handle, edited.release());
  return frame.done();
}

// The fifth argument is required and never written.
QEL_API u16 QELCALL FINDCRL(const u32* handle, const u8* cert, const u32* certLen, u32* number, u32* unused,
                            u16* status) {
  Frame frame(114, status, handle, cert, certLen, number, unused, status);
  if (!handle) return frame.bad(2, 1);
  if (!cert) return frame.bad(2, 2);
  if (!certLen) return frame.bad(2, 3);
  if (!number) return frame.bad(3, 4);
  if (!unused) return frame.bad(3, 5);
  *number = 0;
  AsnTree certificate(LoadedCertificate(cert, *certLen));
  if (!certificate) return frame.done();
  AsnNode* crl = LoadedCrl(*handle);
  if (!crl) return frame.done();
  if (AsnNode* list = TbsField(crl, "revokedCertificates"); IsConstructed(list)) {
    for (u32 i = 0; i < list->count && *number == 0; ++i) {
      AsnNode* entry = list->kids[i];
      if (CrlEntrySerialMatch(entry, certificate.get()) && CrlEntryIssuerMatch(crl, certificate.get(), entry))
        *number = static_cast<u32>(std::strtoul(entry->name, nullptr, 10));
    }
  }
  if (*number == 0) AlertRaise(kAlertNotInCrl);
  return frame.done();
}

}  // extern "C"
