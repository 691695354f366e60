// Building the extensions of certificates, revocation lists and revocation
// entries from the generation configuration.
#include "asn/x509_extensions.h"

#include <cstring>

#include "asn/der.h"
#include "asn/signed_object.h"
#include "asn/text.h"
#include "asn/x509_check.h"
#include "asn/x509_name.h"
#include "asn/x509_time.h"
#include "asn/x509_tree.h"
#include "support/values.h"

namespace qel {
namespace {

// The configuration readers zero the record first, so a slot that no line has set reads as empty.
bool Given(const char* slot) { return slot[0] != '\0'; }

// The length is bounded by kCfgSlotText, so the scan does not depend on a terminator being there.
i32 SlotNumber(const char* slot) { return ParseLong(slot, static_cast<u32>(strnlen(slot, kCfgSlotText))); }

AsnNode* Ia5Of(u8 tag, const char* text) { return AsnNewOctets(tag, text, static_cast<u32>(std::strlen(text))); }

// The Extensions list under construction: each one asked for is added, and
// any that cannot be made fails the list.
class ExtensionList {
 public:
  // Takes over the value, but ExtNew only encodes it, so `owned` releases it on return. A NULL
  // value fails the whole list: an extension that was asked for is never silently left out.
  void add(i32 row, bool critical, AsnNode* value) {
    AsnTree owned(value);
    if (!value) {
      list_.fail();
      return;
    }
    list_.add(ExtNew(row, critical, value));
  }
  void fail() { list_.fail(); }
  // Has three outcomes: false with NULL after any failure, true with NULL when nothing was asked
  // for, and true with the list. An empty list is not built because X.509 requires Extensions to
  // hold at least one element.
  bool finish(AsnNode** out) {
    *out = nullptr;
    if (!list_.ok()) return false;
    if (list_.count() == 0) return true;
    *out = list_.take();
    return true;
  }

 private:
  TreeBuilder list_;
};

// GeneralNames of one e-mail address: SEQUENCE { [1] text }.
AsnNode* EmailNames(const char* email) {
  TreeBuilder names;
  names.add(Labelled(Ia5Of(0x81, email), "emailAddress"));
  return names.take();
}

// [4] EXPLICIT Name: A4 { the Name }, labelled directoryName.
AsnNode* DirectoryName(AsnNode* name) {
  if (!name) return nullptr;
  // The tag wraps the Name instead of replacing its own, since Name is a CHOICE and a CHOICE
  // cannot be tagged implicitly.
  TreeBuilder wrapper(0xA4);
  wrapper.add(name);
  return Labelled(wrapper.take(), "directoryName");
}

// The value of authorityKeyIdentifier, or NULL with *asked false when there
// is nothing to make it of.
AsnNode* AuthorityKeyId(const u8* keyId, u32 keyIdLen, AsnNode* caCert, bool* asked) {
  *asked = false;
  // A key identifier takes precedence: with one given, the CA certificate is not looked at and no
  // issuer or serial number is written.
  if (keyId && keyIdLen > 0) {
    *asked = true;
    TreeBuilder aki;
    aki.add(Labelled(AsnNewOctets(0x80, keyId, keyIdLen), "keyIdentifier"));
    return aki.take();
  }
  if (!caCert || !CrtCheck(caCert)) return nullptr;
  AsnNode* tbs = caCert->kids[0];
  AsnNode* serial = AsnFind(tbs, "serialNumber");
  // Up to here *asked is still false, so the caller leaves the extension out; from here on a NULL
  // result counts as a failure.
  if (!serial) return nullptr;
  *asked = true;
  AsnTree issuerAlt;
  if (AsnNode* ian = FindExtension(tbs, "extensions", "issuerAltName")) {
    AsnNode* value = ian->kids[ian->count - 1];
    // The value is parsed directly and not through ExtParseValue, whose check would retag [1]
    // entries as IA5String. GeneralNamesFromName picks entries by their context tags and would
    // then miss the e-mail addresses.
    issuerAlt.reset(DERparse(value->val, value->len));
  }
  AsnNode* names = GeneralNamesFromName(AsnFind(tbs, "issuer"), issuerAlt.get());
  // Implicit tagging: the SEQUENCE tag becomes a constructed [1] and, below, the INTEGER tag a
  // primitive [2], the contents staying as they are. AuthKeyIdCheck undoes the latter when
  // reading.
  if (names) names->tag = 0xA1;
  AsnNode* number = AsnCopy(serial);
  if (number) number->tag = 0x82;
  TreeBuilder aki;
  aki.add(Labelled(names, "authorityCertIssuer")).add(Labelled(number, "authorityCertSerialNumber"));
  return aki.take();
}

// BIT STRING of one or two octets.
AsnNode* Bits(const u8* octets, u32 n, u8 unused) { return AsnNewBits(kAsnTagBitString, octets, n, unused); }

// Bit 0 of a named bit list is the most significant bit, so slot i goes to position 7 - i, and the
// ninth, decipherOnly, to the top of a second octet with 7 unused bits. With digitalSignature (0)
// and keyCertSign (5) set to 1 the octets are 0x80 | 0x04 = 0x84 and 0x00. Each slot is expected
// to hold 0 or 1, as a larger number would reach into neighbouring bits.
AsnNode* KeyUsage(const CfgCrtRec* cfg) {
  u32 first = 0;
  for (u32 i = 0; i < 8; ++i) first |= (static_cast<u32>(SlotNumber(cfg->slot[kCrtKeyUsage + i])) & 0xFF) << (7 - i);
  const u8 octets[2] = {static_cast<u8>(first), static_cast<u8>((static_cast<u32>(SlotNumber(cfg->slot[kCrtKeyUsage + 8])) & 0xFF) << 7)};
  return Bits(octets, 2, 7);
}

AsnNode* NsCertType(const CfgCrtRec* cfg) {
  // client, server, sMIME, objectSigning, cA, sMIMECA, objectSigningCA; the
  // bit 0x08 has no name.
  static constexpr u32 kShifts[7] = {7, 6, 5, 4, 2, 1, 0};
  u32 bits = 0;
  // Example: client and cA set to 1 give 1 << 7 | 1 << 2 = 0x84.
  for (u32 i = 0; i < 7; ++i) bits |= (static_cast<u32>(SlotNumber(cfg->slot[kCrtNsCertType + i])) & 0xFF) << kShifts[i];
  const u8 octet = static_cast<u8>(bits);
  return Bits(&octet, 1, 0);
}

// [n] GeneralizedTime text of a configuration date, in UTC.
AsnNode* PeriodTime(u8 tag, const char* text, const char* label) {
  X509Time utc;
  // Room for YYYYMMDDhhmmssZ, 15 characters, and the terminator, which is not encoded:
  // "240229120000Z" becomes "20240229120000Z".
  char generalized[16];
  if (!X509TimeFromText(text, &utc) || !X509TimeGeneralized(utc, generalized)) return nullptr;
  return Labelled(AsnNewOctets(tag, generalized, 15), label);
}

// Either date may stand alone. ExtBuildCrt calls this only when at least one is given, so the
// SEQUENCE does not come out empty.
AsnNode* PrivateKeyUsagePeriod(const CfgCrtRec* cfg) {
  TreeBuilder period;
  if (Given(cfg->slot[kCrtPkupNotBefore])) period.add(PeriodTime(0x80, cfg->slot[kCrtPkupNotBefore], "notBefore"));
  if (Given(cfg->slot[kCrtPkupNotAfter])) period.add(PeriodTime(0x81, cfg->slot[kCrtPkupNotAfter], "notAfter"));
  return period.take();
}

AsnNode* BasicConstraints(const CfgCrtRec* cfg) {
  TreeBuilder constraints;
  // "0" asks for an end entity: cA absent (FALSE), no path length.
  if (std::strcmp(cfg->slot[kCrtIsCA], "0") == 0) return constraints.take();
  // Reached for every isCA text other than "0", an empty one included: a record that sets only
  // pathLenConstraint, to 2 say, yields { TRUE, 2 }. With isCA "0" a path length is ignored.
  constraints.add(Labelled(AsnNewBool(kAsnTagBoolean, 1), "isCA"));
  if (Given(cfg->slot[kCrtPathLen]))
    constraints.add(Labelled(AsnNewInt(kAsnTagInteger, SlotNumber(cfg->slot[kCrtPathLen]), nullptr, 0), "pathLenConstraint"));
  return constraints.take();
}

AsnNode* IntegerOf(const char* slot) { return AsnNewInt(kAsnTagInteger, SlotNumber(slot), nullptr, 0); }

bool AnyGiven(const CfgCrtRec* cfg, u32 first, u32 count) {
  for (u32 i = 0; i < count; ++i)
    if (Given(cfg->slot[first + i])) return true;
  return false;
}

}  // namespace

// The value is encoded into the extnValue octets and stays the caller's to release.
AsnNode* ExtNew(i32 row, bool critical, AsnNode* value) {
  if (!value || row < 0 || row >= kAsnOidRows) return nullptr;
  u32 n = 0;
  AsnBlock<u8> der(AsnEncode(value, &n));
  if (!der) return nullptr;
  TreeBuilder extension;
  extension.add(Labelled(OidOfRow(row), "extnID"));
  // DER leaves out a field that equals its default, so FALSE is expressed by omitting the flag.
  // This is why readers take the value from the last element and not from a fixed index.
  if (critical) extension.add(Labelled(AsnNewBool(kAsnTagBoolean, 1), "critical"));
  extension.add(Labelled(AsnNewOctets(kAsnTagOctetString, der.get(), n), "extnValue"));
  AsnNode* node = extension.take();
  if (node) LabelByRow(node, row);
  return node;
}

AsnNode* ExtNewIa5(i32 row, bool critical, const char* text) {
  if (!text) return nullptr;
  AsnTree value(Ia5Of(kAsnTagIa5, text));
  return ExtNew(row, critical, value.get());
}

// Builds a new list from copies; both arguments stay the caller's. The loop runs through the
// GeneralName choice numbers, so the result is in tag order whatever the order of the input, with
// the parts taken from `name` ahead of given entries of the same number. A name with an e-mail
// address plus given entries [6], [1] yields [1] from the name, [1], [4], [6]. generalNames must
// still have its context tags, so it must not have gone through GeneralNamesCheck.
AsnNode* GeneralNamesFromName(AsnNode* name, const AsnNode* generalNames) {
  TreeBuilder names;
  for (u8 number = 0; number <= 8; ++number) {
    if (number == 1 && name) {
      if (const AsnNode* email = AsnFind(name, "emailAddress")) {
        AsnNode* copy = AsnCopy(email);
        if (copy) copy->tag = 0x81;
        names.add(Labelled(copy, "emailAddress"));
      }
    }
    if (number == 4 && name && name->count > 0) {
      // The e-mail address already stands as [1], so the directoryName is made without it. A name
      // that held nothing else leaves an empty rest and gets no [4] entry.
      AsnTree rest(NameCopyNoEmail(name));
      if (!rest) names.fail();
      else if (rest->count > 0) names.add(DirectoryName(rest.release()));
    }
    if (generalNames && generalNames->kind == kAsnConstructed)
      for (u32 i = 0; i < generalNames->count; ++i) {
        const AsnNode* entry = generalNames->kids[i];
        // A choice may be primitive or constructed, so both forms are compared: number 4 matches
        // 0x84 and 0xA4.
        if (entry->tag == (0x80 | number) || entry->tag == (0xA0 | number)) names.add(AsnCopy(entry));
      }
  }
  return names.take();
}

// Identifies the key by the bits 0100 followed by the last 60 bits of its SHA-1 digest, 8 octets
// in all.
AsnNode* ExtSubjKeyId(AsnNode* node) {
  const AsnNode* key = AsnFind(node, "subjectPublicKey");
  if (!key || key->kind != kAsnBits) return nullptr;
  u8 digest[kDigestMax];
  // The content of a BIT STRING starts with an octet counting the unused bits; the length less one
  // leaves it out of the hash.
  if (!DigestOf(kOidSha1, key->buf, key->len - 1, digest)) return nullptr;
  u8 id[8];
  // The low half of digest octet 12 gives 4 bits, and octets 13 to 19 the other 56. An octet 12 of
  // 0xA7 gives a first octet of 0x47.
  id[0] = static_cast<u8>(0x40 | (digest[12] & 0x0F));
  std::memcpy(id + 1, digest + 13, 7);
  return AsnNewOctets(kAsnTagOctetString, id, sizeof id);
}

// Reads decimal arcs separated by dashes. Blanks are allowed only before an arc, and empty arcs
// are passed over: "1- 3--6" gives 1, 3, 6, while "1 -3" fails on the blank after the digit.
AsnNode* ExtOidFromText(const char* text) {
  if (!text) return nullptr;
  u32 arcs[kAsnOidArcsMax];
  u32 count = 0;
  const char* at = text;
  while (*at) {
    while (*at == ' ') ++at;  // blanks after a dash
    const char* end = at;
    uint64_t arc = 0;
    for (; *end && *end != '-'; ++end) {
      if (*end < '0' || *end > '9') return nullptr;
      arc = arc * 10 + static_cast<u32>(*end - '0');
      // Tested after each digit, so the 64-bit sum cannot overflow before the limit is noticed:
      // 4294967295 passes, 4294967296 does not.
      if (arc > 0xFFFFFFFFu) return nullptr;
    }
    if (end > at) {
      // Checked before the store, as the array has exactly kAsnOidArcsMax places.
      if (count == kAsnOidArcsMax) return nullptr;
      arcs[count++] = static_cast<u32>(arc);
    }
    // Steps over a dash but stays on the terminator, which ends the outer loop.
    at = *end ? end + 1 : end;
  }
  u32 n = 0;
  AsnBlock<u8> content(AsnOidEncode(arcs, count, &n));
  return content ? AsnNewOid(kAsnTagOid, content.get(), n) : nullptr;
}

// Reads numbers separated by commas, passing over empty pieces: "1, 2,,5" gives 1, 2, 5. A NULL or
// empty text gives a list without numbers, not a failure.
AsnNode* NoticeNumbersFromText(const char* text) {
  TreeBuilder numbers;
  if (!text) return numbers.take();
  const char* at = text;
  while (*at) {
    while (*at == ' ') ++at;  // blanks after a comma
    const char* end = std::strchr(at, ',');
    if (!end) end = at + std::strlen(at);
    if (end > at) numbers.add(AsnNewInt(kAsnTagInteger, ParseLong(at, static_cast<u32>(end - at)), nullptr, 0));
    at = *end ? end + 1 : end;
  }
  return numbers.take();
}

// 0x1A is VisibleString, one of the types DisplayTextCheck accepts when the policy is read back.
AsnNode* VisibleFromText(const char* text) { return text ? Ia5Of(0x1A, text) : nullptr; }

AsnNode* ExtPolicyBuild(const CfgCrtRec* cfg) {
  // A policy identifier that cannot be read returns NULL here, and so fails the whole list in
  // ExtensionList::add.
  AsnNode* policyId = Labelled(ExtOidFromText(cfg->slot[kCrtPoliID]), "poliID");
  if (!policyId) return nullptr;
  TreeBuilder qualifiers;
  if (Given(cfg->slot[kCrtCpsUri])) {
    TreeBuilder cps;
    cps.add(OidOfRow(kOidCPSuri)).add(Labelled(Ia5Of(kAsnTagIa5, cfg->slot[kCrtCpsUri]), "cPSuri"));
    qualifiers.add(cps.take());
  }
  const bool organization = Given(cfg->slot[kCrtNoticeOrganization]);
  const bool explicitText = Given(cfg->slot[kCrtExplicitText]);
  // An organization alone makes no notice; it needs numbers or an explicit text beside it. With
  // the text but no numbers, the reference is written with an empty number list. Numbers without
  // an organization are ignored.
  if (explicitText || (organization && Given(cfg->slot[kCrtNoticeNumbers]))) {
    TreeBuilder notice;
    if (organization) {
      TreeBuilder reference;
      reference.add(Labelled(VisibleFromText(cfg->slot[kCrtNoticeOrganization]), "organization"))
          .add(Labelled(NoticeNumbersFromText(cfg->slot[kCrtNoticeNumbers]), "noticeNumbers"));
      // The reference goes in before the explicit text, the order PolicyQualifierCheck requires.
      notice.add(reference.take());
    }
    if (explicitText) notice.add(Labelled(VisibleFromText(cfg->slot[kCrtExplicitText]), "explicitText"));
    TreeBuilder userNotice;
    userNotice.add(OidOfRow(kOidUserNotice)).add(notice.take());
    qualifiers.add(userNotice.take());
  }
  TreeBuilder info;
  info.add(policyId).add(qualifiers.take());
  TreeBuilder policies;
  policies.add(info.take());
  return policies.take();
}

// Extensions appear in the order of the calls below. Any one that is asked for and cannot be made
// turns the result into false with *list NULL; a record that asks for nothing gives true with
// *list NULL.
bool ExtBuildCrt(const CfgCrtRec* cfg, AsnNode* requestTbs, AsnNode* spkiForKeyId, const u8* keyId, u32 keyIdLen,
                 const u8* akiKeyId, u32 akiKeyIdLen, AsnNode* caCert, AsnNode** list) {
  *list = nullptr;
  if (!cfg) return false;
  const CfgSlot* s = cfg->slot;
  ExtensionList extensions;
  // A key to derive the identifier from wins over a ready-made one; with neither, the extension is
  // left out.
  if (spkiForKeyId) extensions.add(kOidSubjectKeyIdentifier, false, ExtSubjKeyId(spkiForKeyId));
  else if (keyId && keyIdLen > 0)
    extensions.add(kOidSubjectKeyIdentifier, false, AsnNewOctets(kAsnTagOctetString, keyId, keyIdLen));
  bool asked = false;
  AsnNode* aki = AuthorityKeyId(akiKeyId, akiKeyIdLen, caCert, &asked);
  // `aki` must not be added unless asked for: it is NULL then, and a NULL value would fail the
  // list.
  if (asked) extensions.add(kOidAuthorityKeyIdentifier, false, aki);
  if (Given(s[kCrtIsCA]) || Given(s[kCrtPathLen])) extensions.add(kOidBasicConstraints, true, BasicConstraints(cfg));
  if (const AsnNode* email = AsnFind(requestTbs, "emailAddress"); email && IsTextValue(email)) {
    AsnBlock<char> text(AsnToText(email));
    // The subjectAltName is critical only when the request has a subject and it is empty, because
    // the e-mail address is then the sole identity of the holder.
    const AsnNode* subject = AsnFind(requestTbs, "subject");
    if (!text) extensions.fail();
    else extensions.add(kOidSubjectAltName, subject && subject->len == 0, EmailNames(text.get()));
  }
  // Never critical: a critical issuerAltName is refused by verifiers.
  if (Given(s[kCrtIssuerAltEmail])) extensions.add(kOidIssuerAltName, false, EmailNames(s[kCrtIssuerAltEmail]));
  // A slot counts as given by holding any text, so "0" in one of the nine is enough to write the
  // extension.
  if (AnyGiven(cfg, kCrtKeyUsage, 9)) extensions.add(kOidKeyUsage, true, KeyUsage(cfg));
  if (Given(s[kCrtPoliID])) extensions.add(kOidCertificatePolicy, true, ExtPolicyBuild(cfg));
  if (AnyGiven(cfg, kCrtNsCertType, 7)) extensions.add(kOidNsCertType, false, NsCertType(cfg));
  if (Given(s[kCrtPkupNotBefore]) || Given(s[kCrtPkupNotAfter]))
    extensions.add(kOidPrivateKeyUsagePeriod, false, PrivateKeyUsagePeriod(cfg));
  // Slot and OID row advance together, from nsBaseUrl at i = 0 to nsComment at i = 6, so the seven
  // rows and the seven slots must stay consecutive and in the same order.
  for (u32 i = 0; i < 7; ++i)
    if (Given(s[kCrtNsStrings + i]))
      extensions.add(kOidNsBaseUrl + static_cast<i32>(i), false, Ia5Of(kAsnTagIa5, s[kCrtNsStrings + i]));
  return extensions.finish(list);
}

bool CrlExtBuild(const CfgCrlRec* cfg, const u8* akiKeyId, u32 akiKeyIdLen, AsnNode* caCert, AsnNode** list) {
  *list = nullptr;
  if (!cfg) return false;
  const CfgSlot* s = cfg->slot;
  ExtensionList extensions;
  bool asked = false;
  AsnNode* aki = AuthorityKeyId(akiKeyId, akiKeyIdLen, caCert, &asked);
  if (asked) extensions.add(kOidAuthorityKeyIdentifier, false, aki);
  if (Given(s[kCrlIssuerAltEmail])) extensions.add(kOidIssuerAltName, false, EmailNames(s[kCrlIssuerAltEmail]));
  if (Given(s[kCrlNumber])) extensions.add(kOidCRLNumber, false, IntegerOf(s[kCrlNumber]));
  // Critical, so that a reader that does not know the extension refuses the list and does not take
  // a delta for a complete one.
  if (Given(s[kCrlDeltaIndicator])) extensions.add(kOidDeltaCRLIndicator, true, IntegerOf(s[kCrlDeltaIndicator]));
  return extensions.finish(list);
}

// Reason 0, unspecified, is expressed by writing no reasonCode. With no issuer, no e-mail address
// and reason 0 the result is true and *list stays NULL.
bool CrlEntryExtBuild(const AsnNode* certIssuer, const char* email, u32 reason, const char* holdInstruction,
                      AsnNode** list) {
  *list = nullptr;
  ExtensionList extensions;
  if (certIssuer || email) {
    TreeBuilder names;
    // The e-mail address [1] precedes the directoryName [4], the same tag order that
    // GeneralNamesFromName keeps. The issuer is copied because DirectoryName hands its argument to
    // the builder.
    if (email) names.add(Labelled(Ia5Of(0x81, email), "emailAddress"));
    if (certIssuer) names.add(DirectoryName(AsnCopy(certIssuer)));
    extensions.add(kOidCertificateIssuer, true, names.take());
  }
  // CRLReason is an ENUMERATED.
  if (reason != 0) extensions.add(kOidReasonCode, false, AsnNewInt(0x0A, static_cast<i32>(reason), nullptr, 0));
  // Reason 6 is certificateHold, the only reason a hold instruction belongs to; with another
  // reason the text is ignored and not even parsed.
  if (reason == 6 && holdInstruction) extensions.add(kOidHoldInstruction, false, ExtOidFromText(holdInstruction));
  return extensions.finish(list);
}

}  // namespace qel
