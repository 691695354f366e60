// Decoding parsed extension values into labelled trees, and the lookups
// that go through extensions (e-mail addresses, IssuerAndSerialNumber, a
// revocation list's issuer).
#include <cstring>

#include "asn/der.h"
#include "asn/text.h"
#include "asn/x509_check.h"
#include "asn/x509_extensions.h"
#include "asn/x509_name.h"
#include "asn/x509_tree.h"

namespace qel {
namespace {

// Puts `replacement` where `*slot` was and releases the old node; false
// (nothing changed) when there is no replacement.
bool Replace(AsnNode** slot, AsnNode* replacement) {
  // The replacement is made from the old node's content before the call, so the old node may go
  // only once the new one is known to exist.
  if (!replacement) return false;
  AsnFree(*slot);
  *slot = replacement;
  return true;
}

// An INTEGER with the content of a primitive node.
AsnNode* IntegerLike(const AsnNode* node) { return AsnNewInt(kAsnTagInteger, 0, node->val, node->len); }

// Both fields are optional and told apart by position: an empty SEQUENCE passes, while one holding
// only a path length fails, because the first element must be a BOOLEAN. Labels are set after the
// last test, so a refused value carries none.
bool BasicConstraintsCheck(AsnNode* value) {
  if (!IsConstructedSeq(value) || value->count > 2) return false;
  if (value->count >= 1 && value->kids[0]->kind != kAsnBoolean) return false;
  if (value->count == 2 && !AsnHasTag(value->kids[1], kAsnTagInteger)) return false;
  if (value->count >= 1) SetLabel(value->kids[0], "isCA");
  if (value->count == 2) SetLabel(value->kids[1], "pathLenConstraint");
  return true;
}

// Each element [0] or [1] becomes a time node of its text, labelled
// notBefore or notAfter; an element whose content is no time text stays as
// it is, unlabelled.
bool PeriodCheck(AsnNode* value) {
  if (!IsConstructedSeq(value)) return false;
  // Neither order nor repetition is tested: two [0] elements would both end as notBefore nodes.
  for (u32 i = 0; i < value->count; ++i) {
    AsnNode* element = value->kids[i];
    if (element->tag != 0x80 && element->tag != 0x81) return false;
    if (element->kind != kAsnOctets) continue;
    // The label is chosen while the element still exists; a successful Replace releases it, and
    // the new time node no longer has the tag that tells the two dates apart.
    const char* label = element->tag == 0x80 ? "notBefore" : "notAfter";
    AsnNode* time = AsnNewTime(0, reinterpret_cast<const char*>(element->val), element->len);
    if (Replace(&value->kids[i], time)) SetLabel(time, label);
  }
  return true;
}

// The decoded value checked and labelled by its row; the value itself, a
// replacement of it, or NULL (the value released) when it fails.
AsnNode* CheckValue(i32 row, AsnNode* value) {
  // Ownership is taken before any test, so every return that does not call release() frees the
  // tree. `value` stays usable as a plain pointer until held is reset.
  AsnTree held(value);
  bool good = true;
  switch (row) {
    case kOidBasicConstraints: good = BasicConstraintsCheck(value); break;
    case kOidSubjectAltName:
    case kOidIssuerAltName:
    // The result is not looked at: names that fail the check are still returned, with whatever
    // labels their earlier entries received.
    case kOidCertificateIssuer: GeneralNamesCheck(value); break;
    case kOidKeyUsage:
    case kOidNsCertType: good = value->kind == kAsnBits; break;
    case kOidCertificatePolicy: good = PoliciesCheck(value); break;
    case kOidNsBaseUrl:
    case kOidNsRevocationUrl:
    case kOidNsCARevocationUrl:
    case kOidNsRenewalUrl:
    case kOidNsPolicyUrl:
    case kOidNsSSLServerName:
    case kOidNsComment: good = IsStringTagged(value, kAsnTagIa5); break;
    case kOidSubjectKeyIdentifier: good = IsStringTagged(value, kAsnTagOctetString); break;
    case kOidAuthorityKeyIdentifier: good = AuthKeyIdCheck(value); break;
    case kOidPrivateKeyUsagePeriod: good = PeriodCheck(value); break;
    case kOidReasonCode:
      // CRLReason is an ENUMERATED; as an INTEGER it renders as its number.
      if (IsStringTagged(value, 0x0A)) {
        // The INTEGER has to be built before held.reset, which releases the ENUMERATED node whose
        // content it is made from.
        AsnNode* number = IntegerLike(value);
        if (!number) return nullptr;
        held.reset(number);
      }
      break;
    // Rows without a case, a CRL number for instance, pass as decoded, with no check and no
    // labels.
    default: break;
  }
  return good ? held.release() : nullptr;
}

// The text of a string node as a new block, or NULL.
char* TextOf(const AsnNode* node) { return IsTextValue(node) ? AsnToText(node) : nullptr; }

}  // namespace

// Tests only for a constructed node, not for a SEQUENCE, since AuthKeyIdCheck passes a list tagged
// 0xA1. Changes are made while walking: [1] entries turn into IA5Strings, so the tree no longer
// encodes as GeneralNames, and a failure leaves the earlier entries changed. Entries of other tags
// are accepted and stay unlabelled.
bool GeneralNamesCheck(AsnNode* node) {
  if (!IsConstructed(node)) return false;
  for (u32 i = 0; i < node->count; ++i) {
    AsnNode* entry = node->kids[i];
    if (entry->tag == 0x81) {
      if (entry->kind != kAsnOctets) return false;
      entry->tag = kAsnTagIa5;
      SetLabel(entry, "emailAddress");
    } else if (entry->tag == 0xA4) {
      if (!IsConstructed(entry) || !NameCheck(DirectoryNameOf(entry))) return false;
      SetLabel(entry, "directoryName");
    }
  }
  return true;
}

// Works in two passes, so that an element of a wrong tag or kind is found before this method
// changes its own tags. The exception is the [1] list, whose entries GeneralNamesCheck retags and
// labels already in the first pass.
bool AuthKeyIdCheck(AsnNode* node) {
  if (!IsConstructedSeq(node)) return false;
  for (u32 i = 0; i < node->count; ++i) {
    AsnNode* e = node->kids[i];
    const bool good = (e->tag == 0x80 && e->kind == kAsnOctets) || (e->tag == 0x82 && e->kind == kAsnOctets) ||
                      (e->tag == 0xA1 && GeneralNamesCheck(e));
    if (!good) return false;
  }
  for (u32 i = 0; i < node->count; ++i) {
    AsnNode* e = node->kids[i];
    if (e->tag == 0x80) {
      e->tag = kAsnTagOctetString;
      SetLabel(e, "keyIdentifier");
    } else if (e->tag == 0x82) {
      // An implicit [2] holds the bare content octets of the serial number, so they serve
      // unchanged as the content of an INTEGER.
      AsnNode* serial = IntegerLike(e);
      if (!Replace(&node->kids[i], serial)) return false;
      SetLabel(serial, "authorityCertSerialNumber");
    } else {
      // Only 0xA1 can arrive here, as the first pass refused every tag but 0x80, 0x82 and 0xA1.
      SetLabel(e, "authorityCertIssuer");
    }
  }
  return true;
}

bool DisplayTextCheck(AsnNode* node) {
  // IA5String, VisibleString, BMPString, and UTF8String, the form the
  // profile recommends and most issuers write.
  return node && node->kind == kAsnOctets && (node->tag == 22 || node->tag == 26 || node->tag == 30 || node->tag == 12);
}

// The shape is SEQUENCE { display text, SEQUENCE of INTEGER }. An empty number list passes, which
// is what the generator writes for an organization without numbers.
bool NoticeRefCheck(AsnNode* node) {
  if (!IsConstructedSeq(node) || node->count != 2) return false;
  AsnNode* numbers = node->kids[1];
  if (!DisplayTextCheck(node->kids[0]) || !IsConstructedSeq(numbers)) return false;
  for (u32 i = 0; i < numbers->count; ++i)
    if (!AsnHasTag(numbers->kids[i], kAsnTagInteger)) return false;
  SetLabel(node->kids[0], "organization");
  SetLabel(numbers, "noticeNumbers");
  return true;
}

bool PolicyQualifierCheck(AsnNode* node) {
  if (!IsConstructedSeq(node) || node->count != 2 || node->kids[0]->kind != kAsnOid) return false;
  AsnNode* qualifier = node->kids[1];
  // The row of the qualifier's OID decides what the second element must be. An OID other than
  // these two fails, and through PolicyInfoCheck and PoliciesCheck it fails the whole extension
  // value.
  switch (node->kids[0]->row) {
    case kOidCPSuri:
      if (!IsStringTagged(qualifier, kAsnTagIa5)) return false;
      SetLabel(qualifier, "cPSuri");
      return true;
    case kOidUserNotice:
      if (!IsConstructedSeq(qualifier)) return false;
      // Both fields of a user notice are optional, so the count and the tags tell which are
      // present: a single element is the explicit text if it is a display string, otherwise it
      // must be a notice reference. With two, the reference comes first.
      switch (qualifier->count) {
        case 0: return true;
        case 1:
          if (DisplayTextCheck(qualifier->kids[0])) {
            SetLabel(qualifier->kids[0], "explicitText");
            return true;
          }
          return NoticeRefCheck(qualifier->kids[0]);
        case 2:
          if (!NoticeRefCheck(qualifier->kids[0]) || !DisplayTextCheck(qualifier->kids[1])) return false;
          SetLabel(qualifier->kids[1], "explicitText");
          return true;
        default: return false;
      }
    default: return false;
  }
}

bool PolicyInfoCheck(AsnNode* node) {
  if (!IsConstructedSeq(node) || node->count < 1 || node->count > 2 || node->kids[0]->kind != kAsnOid) return false;
  if (node->count == 2) {
    AsnNode* qualifiers = node->kids[1];
    if (!IsConstructedSeq(qualifiers)) return false;
    for (u32 i = 0; i < qualifiers->count; ++i)
      if (!PolicyQualifierCheck(qualifiers->kids[i])) return false;
  }
  SetLabel(node->kids[0], "poliID");
  return true;
}

// One bad policy refuses the value, and CheckValue then releases all of it; labels set on earlier
// policies go with it.
bool PoliciesCheck(AsnNode* node) {
  if (!IsConstructedSeq(node)) return false;
  for (u32 i = 0; i < node->count; ++i)
    if (!PolicyInfoCheck(node->kids[i])) return false;
  return true;
}

// Returns a new tree that the caller owns. The outputs get their defaults, 0 and -1, before any
// test, and *row is set before decoding, so a caller may get NULL together with a row when only
// the value is bad.
AsnNode* ExtParseValue(AsnNode* extension, i32* row, u32* critical) {
  if (critical) *critical = 0;
  if (row) *row = -1;
  if (!ExtCheck(extension)) return nullptr;
  const i32 extnRow = extension->kids[0]->row;
  if (row) *row = extnRow;
  // The flag is present only in the three-element form { extnID, critical, extnValue }; with two
  // elements it is absent and means FALSE. The value is the last element in both forms.
  if (critical && extension->count == 3 && extension->kids[1]->octet != 0) *critical = 1;
  const AsnNode* value = extension->kids[extension->count - 1];
  AsnNode* decoded = DERparse(value->val, value->len);
  return decoded ? CheckValue(extnRow, decoded) : nullptr;
}

// The name itself is asked first and the alternative name extension only when the name has no
// e-mail address. The result is a copy that the caller releases.
AsnNode* CrtEmail(AsnNode* certificate, bool subject) {
  if (!CrtCheck(certificate)) return nullptr;
  AsnNode* tbs = certificate->kids[0];
  if (const AsnNode* email = AsnFind(AsnFind(tbs, subject ? "subject" : "issuer"), "emailAddress"))
    return AsnCopy(email);
  AsnNode* extension = FindExtension(tbs, "extensions", subject ? "subjectAltName" : "issuerAltName");
  if (!extension) return nullptr;
  // The decoded tree lives only in this method, hence the copy below. The search by label works
  // because CheckValue has let GeneralNamesCheck label the [1] entries.
  AsnTree names(ExtParseValue(extension, nullptr, nullptr));
  const AsnNode* email = AsnFind(names.get(), "emailAddress");
  return email ? AsnCopy(email) : nullptr;
}

AsnNode* CrtIssuerSerial(AsnNode* certificate) {
  if (!CrtCheck(certificate)) return nullptr;
  AsnNode* tbs = certificate->kids[0];
  // Issuer before serial number is the order IssuerAndSerialNumber prescribes. Copies are used so
  // that the builder's tree and the certificate do not share nodes.
  TreeBuilder pair;
  pair.add(Labelled(AsnCopy(AsnFind(tbs, "issuer")), "issuer"))
      .add(Labelled(AsnCopy(AsnFind(tbs, "serialNumber")), "serialNumber"));
  return pair.take();
}

bool CrlMatchIssuer(AsnNode* crl, const AsnNode* name, const char* email) {
  AsnNode* tbs = AsnFind(crl, "TBSObject");
  const AsnNode* issuer = AsnFind(tbs, "issuer");
  // A Name without elements counts as no name, on both sides, so an empty issuer in the list and a
  // NULL argument compare alike.
  if (issuer && issuer->count == 0) issuer = nullptr;
  if (name && name->count == 0) name = nullptr;
  AsnBlock<char> crlEmail;
  if (AsnNode* extension = FindExtension(tbs, "crlExtensions", "issuerAltName")) {
    AsnTree names(ExtParseValue(extension, nullptr, nullptr));
    // The text is a block of its own and so outlives `names`, which is released at the end of this
    // branch.
    crlEmail.reset(TextOf(AsnFind(names.get(), "emailAddress")));
  }
  if (email && !*email) email = nullptr;
  // The addresses agree when both exist and are identical, case included, or when neither exists.
  // A list with an issuerAltName address therefore does not match a caller that passes none, even
  // if the names are equal.
  const bool emailsAgree = crlEmail && email ? std::strcmp(crlEmail.get(), email) == 0 : !crlEmail && !email;
  return emailsAgree && NameEqual(issuer, name);
}

}  // namespace qel
