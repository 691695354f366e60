// The to-be-signed parts of generated requests, certificates and revocation
// lists, and revocation entries added and removed. The layouts are in
// asn/tbs_builders.h.
#include "asn/tbs_builders.h"

#include <cstdio>
#include <cstring>

#include "asn/der.h"
#include "asn/signed_object.h"
#include "asn/text.h"
#include "asn/x509_check.h"
#include "asn/x509_extensions.h"
#include "asn/x509_name.h"
#include "asn/x509_time.h"
#include "asn/x509_tree.h"
#include "support/values.h"

namespace qel {
namespace {

bool Given(const char* slot) { return slot[0] != '\0'; }

// A slot's leading decimal number, as a 32-bit long reads it.
i32 SlotNumber(const char* slot) { return ParseLong(slot, static_cast<u32>(strnlen(slot, kCfgSlotText))); }

// AlgorithmIdentifier SEQUENCE { OID of the row, NULL }.
AsnNode* AlgorithmId(i32 row) {
  TreeBuilder id;
  id.add(OidOfRow(row)).add(AsnNewNull());
  return id.take();
}

// One attribute of a request: SEQUENCE { type, SET { value } }, the value
// labelled after the type.
AsnNode* Attribute(i32 row, u8 tag, const char* text) {
  TreeBuilder values(kAsnTagSet);
  AsnNode* value = AsnNewOctets(tag, text, static_cast<u32>(std::strlen(text)));
  if (value) LabelByRow(value, row);
  values.add(value);
  TreeBuilder attribute;
  attribute.add(OidOfRow(row)).add(values.take());
  return attribute.take();
}

// Detaches a child from its parent (its length is fixed by the caller's
// AsnFixLen); false when it is not a child.
bool Detach(AsnNode* parent, const AsnNode* child) {
  for (u32 i = 0; i < parent->count; ++i) {
    if (parent->kids[i] != child) continue;
    std::memmove(parent->kids + i, parent->kids + i + 1, (parent->count - i - 1) * sizeof(AsnNode*));
    parent->kids[--parent->count] = nullptr;
    return true;
  }
  return false;
}

// The direct child of `parent` labelled `label`, or NULL.
AsnNode* ChildLabelled(AsnNode* parent, const char* label) {
  if (!parent || parent->kind != kAsnConstructed) return nullptr;
  for (u32 i = 0; i < parent->count; ++i)
    if (std::strcmp(parent->kids[i]->name, label) == 0) return parent->kids[i];
  return nullptr;
}

// The TBS part of a signed object.
AsnNode* TbsOf(AsnNode* signedObject) { return ChildLabelled(signedObject, "TBSObject"); }

// Labels an entry with its 1-based position.
void NumberEntry(AsnNode* entry, u32 position) {
  char label[16];
  std::snprintf(label, sizeof label, "%lu", static_cast<unsigned long>(position));
  SetLabel(entry, label);
}

// The text of the first emailAddress under a decoded value, a new block
// (std::free), or NULL.
char* FirstEmail(AsnNode* names) {
  const AsnNode* email = AsnFind(names, "emailAddress");
  return IsTextValue(email) ? AsnToText(email) : nullptr;
}

// True when the last entry of the list that carries a certificateIssuer
// names an issuer other than the list's own: the entries added after it
// would be read as that issuer's unless they name the list's issuer.
bool LastIssuerIsOther(AsnNode* crl, AsnNode* list) {
  for (u32 i = list->count; i-- > 0;) {
    AsnNode* extension = FindExtension(list->kids[i], "crlEntryExtensions", "certificateIssuer");
    if (!extension) continue;
    AsnTree names(ExtParseValue(extension, nullptr, nullptr));
    if (!names) return true;
    AsnBlock<char> email(FirstEmail(names.get()));
    return !CrlMatchIssuer(crl, DirectoryNameOf(AsnFind(names.get(), "directoryName")), email.get());
  }
  return false;
}

void PutTwo(char* out, int v) {
  out[0] = static_cast<char>('0' + v / 10 % 10);
  out[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

AsnNode* ConfigTimeNode(const char* text) {
  if (!text) return nullptr;
  size_t digits = 0;
  while (text[digits] >= '0' && text[digits] <= '9') ++digits;
  X509Time utc;
  if (!X509TimeFromText(text, &utc)) return nullptr;
  if (digits == 12 && utc.year >= 1950 && utc.year <= 2049) {
    char out[14];
    const int fields[6] = {utc.year % 100, utc.month, utc.day, utc.hour, utc.minute, utc.second};
    for (int i = 0; i < 6; ++i) PutTwo(out + 2 * i, fields[i]);
    out[12] = 'Z';
    out[13] = '\0';
    return AsnNewTime(kAsnTagUtcTime, out, 13);
  }
  char out[16];
  if (!X509TimeGeneralized(utc, out)) return nullptr;
  return AsnNewTime(kAsnTagGenTime, out, 15);
}

AsnNode* SpkiFromKey(const RsaKeyRecord* key) {
  if (!key) return nullptr;
  AsnTree publicKey(RsaToKeyTree(key, 1));
  if (!publicKey) return nullptr;
  u32 n = 0;
  AsnBlock<u8> der(AsnEncode(publicKey.get(), &n));
  if (!der) return nullptr;
  TreeBuilder spki;
  spki.add(Labelled(AlgorithmId(kOidRsaEncryption), "algorithm"))
      .add(Labelled(AsnNewBits(kAsnTagBitString, der.get(), n, 0), "subjectPublicKey"));
  return spki.take();
}

AsnNode* ReqAttrBuild(const CfgReqRec* cfg) {
  if (!cfg) return nullptr;
  TreeBuilder attributes(kAsnTagSet);
  if (Given(cfg->slot[kReqEmailAddress]))
    attributes.add(Attribute(kOidEmailAddress, kAsnTagIa5, cfg->slot[kReqEmailAddress]));
  if (Given(cfg->slot[kReqChallengePassword]))
    attributes.add(Attribute(kOidChallengePassword, kAsnTagPrintable, cfg->slot[kReqChallengePassword]));
  if (attributes.ok() && attributes.count() == 0) return nullptr;
  return attributes.take();
}

AsnNode* ReqBuildTbs(const CfgReqRec* cfg, const RsaKeyRecord* pub, const RsaKeyRecord* priv) {
  if (!pub) pub = priv;
  if (!priv) priv = pub;
  if (!cfg || !pub) return nullptr;
  const i32 algorithm = AsnOidByName(cfg->slot[kReqAlgorithm]);
  const i32 signedWith = AsnOidByName(cfg->slot[kReqSignedWith]);
  if (algorithm < 0 || signedWith < 0) return nullptr;
  // The attributes element is mandatory in a request: empty when there is
  // none. Without attributes ReqAttrBuild gives NULL, so a NULL with one
  // given is a failure.
  AsnNode* attributes = ReqAttrBuild(cfg);
  if (!attributes && (Given(cfg->slot[kReqEmailAddress]) || Given(cfg->slot[kReqChallengePassword]))) return nullptr;
  if (!attributes) attributes = AsnNewConstructed(kAsnContextConstructed);
  if (attributes) attributes->tag = kAsnContextConstructed;
  TreeBuilder tbs;
  tbs.add(Labelled(AsnNewInt(kAsnTagInteger, SlotNumber(cfg->slot[kReqVersion]), nullptr, 0), "version"))
      .add(Labelled(NameFromRecord(cfg->slot + kReqSubject), "subject"))
      .add(Labelled(SpkiFromKey(pub), "subjectPublicKeyInfo"))
      .add(Labelled(attributes, "attributes"));
  AsnTree body(tbs.take());
  return body ? TbsSignNew(signedWith, body.get(), priv) : nullptr;
}

AsnNode* CrtSerialNumber(const u8* serial, u32 serialLen) {
  if (!serial || serialLen == 0) return nullptr;
  while (serialLen > 1 && serial[0] == 0) ++serial, --serialLen;
  // A first octet of 0x80 or more would make the INTEGER negative.
  u8 octets[1 + 256];
  if (serialLen > sizeof octets - 1) return nullptr;
  const u32 sign = serial[0] >= 0x80 ? 1 : 0;
  octets[0] = 0;
  std::memcpy(octets + sign, serial, serialLen);
  return Labelled(AsnNewInt(kAsnTagInteger, 0, octets, serialLen + sign), "serialNumber");
}

AsnNode* CrtBuildTbs(const CfgCrtRec* cfg, AsnNode* request, const RsaKeyRecord* caKey, const u8* serial,
                     u32 serialLen, const u8* ski, u32 skiLen, const u8* akiKeyId, u32 akiKeyIdLen, AsnNode* caCert,
                     bool computeSki) {
  if (!cfg || !request || !caKey) return nullptr;
  AsnTree serialNumber(CrtSerialNumber(serial, serialLen));
  if (!serialNumber || !ReqCheck(request) || (caCert && !CrtCheck(caCert))) return nullptr;
  AsnNode* requestTbs = TbsOf(request);
  AsnNode* subject = ChildLabelled(requestTbs, "subject");
  AsnNode* spki = ChildLabelled(requestTbs, "subjectPublicKeyInfo");
  const i32 algorithm = AsnOidByName(cfg->slot[kCrtAlgorithm]);
  const i32 signedWith = AsnOidByName(cfg->slot[kCrtSignedWith]);
  if (!subject || !spki || algorithm < 0 || signedWith < 0) return nullptr;
  AsnNode* list = nullptr;
  if (!ExtBuildCrt(cfg, requestTbs, computeSki ? spki : nullptr, ski, skiLen, akiKeyId, akiKeyIdLen, caCert, &list))
    return nullptr;
  AsnTree extensions(list);
  TreeBuilder tbs;
  if (const i32 version = SlotNumber(cfg->slot[kCrtVersion]); version != 0) {
    TreeBuilder wrapper(kAsnContextConstructed);
    wrapper.add(Labelled(AsnNewInt(kAsnTagInteger, version, nullptr, 0), "version"));
    tbs.add(wrapper.take());
  }
  TreeBuilder validity;
  validity.add(Labelled(ConfigTimeNode(cfg->slot[kCrtNotBefore]), "notBefore"))
      .add(Labelled(ConfigTimeNode(cfg->slot[kCrtNotAfter]), "notAfter"));
  tbs.add(serialNumber.release())
      .add(Labelled(AlgorithmId(signedWith), "signature"))
      .add(Labelled(NameFromRecord(cfg->slot + kCrtIssuer), "issuer"))
      .add(Labelled(validity.take(), "validity"))
      .add(Labelled(NameCopyNoEmail(subject), "subject"))
      .add(AsnShare(spki) ? spki : nullptr);
  if (extensions) {
    TreeBuilder wrapper(kAsnContextConstructed | 3);
    wrapper.add(extensions.release());
    tbs.add(Labelled(wrapper.take(), "extensions"));
  }
  AsnTree body(tbs.take());
  return body ? TbsSignNew(signedWith, body.get(), caKey) : nullptr;
}

AsnNode* CrlBuildTbs(const CfgCrlRec* cfg, const RsaKeyRecord* caKey, const u8* akiKeyId, u32 akiKeyIdLen,
                     AsnNode* caCert) {
  if (!cfg || !caKey) return nullptr;
  const i32 signedWith = AsnOidByName(cfg->slot[kCrlSignedWith]);
  if (signedWith < 0 || (caCert && !CrtCheck(caCert))) return nullptr;
  AsnNode* list = nullptr;
  if (!CrlExtBuild(cfg, akiKeyId, akiKeyIdLen, caCert, &list)) return nullptr;
  AsnTree extensions(list);
  TreeBuilder tbs;
  tbs.add(Labelled(AsnNewInt(kAsnTagInteger, 1, nullptr, 0), "version"))
      .add(Labelled(AlgorithmId(signedWith), "signature"))
      .add(Labelled(NameFromRecord(cfg->slot + kCrlIssuer), "issuer"))
      .add(Labelled(ConfigTimeNode(cfg->slot[kCrlThisUpdate]), "thisUpdate"));
  if (Given(cfg->slot[kCrlNextUpdate])) tbs.add(Labelled(ConfigTimeNode(cfg->slot[kCrlNextUpdate]), "nextUpdate"));
  if (extensions) {
    TreeBuilder wrapper(kAsnContextConstructed);
    wrapper.add(extensions.release());
    tbs.add(Labelled(wrapper.take(), "crlExtensions"));
  }
  AsnTree body(tbs.take());
  return body ? TbsSignNew(signedWith, body.get(), caKey) : nullptr;
}

bool CrlAddEntry(AsnNode* crl, const u8* serial, u32 serialLen, const char* date, AsnNode* certIssuer,
                 const char* certIssuerEmail, u32 reason, const char* holdInstruction, const RsaKeyRecord* caKey) {
  if (!crl || !serial || serialLen == 0 || !date) return false;
  if (certIssuer && !NameCheck(certIssuer)) return false;
  if (holdInstruction && !holdInstruction[0]) holdInstruction = nullptr;
  if (reason == 6 && !holdInstruction) return false;
  if (certIssuer && certIssuer->count == 0) certIssuer = nullptr;
  if (certIssuerEmail && !certIssuerEmail[0]) certIssuerEmail = nullptr;
  AsnNode* tbs = TbsOf(crl);
  if (!tbs) return false;
  AsnNode* list = ChildLabelled(tbs, "revokedCertificates");
  const bool created = !list;
  if (created) {
    AsnNode* after = ChildLabelled(tbs, "nextUpdate");
    if (!after) after = ChildLabelled(tbs, "thisUpdate");
    if (!after) return false;
    list = Labelled(AsnNewConstructed(kAsnTagSequence), "revokedCertificates");
    if (!list || !AsnInsertAfter(tbs, after, list)) {
      AsnFree(list);
      return false;
    }
  }
  // A certificateIssuer holds for the entries after it too, as RFC 5280
  // reads it: the list's own issuer is left unnamed unless an entry of
  // another issuer comes before, and then it is named, so that every reader
  // attributes the new entry to it.
  AsnBlock<char> ownEmail;
  if (CrlMatchIssuer(crl, certIssuer, certIssuerEmail)) {
    certIssuer = nullptr, certIssuerEmail = nullptr;
    if (LastIssuerIsOther(crl, list)) {
      certIssuer = ChildLabelled(tbs, "issuer");
      if (certIssuer && certIssuer->count == 0) certIssuer = nullptr;
      if (AsnNode* extension = FindExtension(tbs, "crlExtensions", "issuerAltName")) {
        AsnTree names(ExtParseValue(extension, nullptr, nullptr));
        ownEmail.reset(FirstEmail(names.get()));
        certIssuerEmail = ownEmail.get();
      }
    }
  }
  AsnNode* extensions = nullptr;
  AsnTree entry;
  if (CrlEntryExtBuild(certIssuer, certIssuerEmail, reason, holdInstruction, &extensions)) {
    TreeBuilder fields;
    fields.add(Labelled(AsnNewInt(kAsnTagInteger, 0, serial, serialLen), "userCertificate"))
        .add(Labelled(ConfigTimeNode(date), "revocationDate"));
    if (extensions) fields.add(Labelled(extensions, "crlEntryExtensions"));
    entry.reset(fields.take());
  }
  if (!entry || !AsnAdd(list, entry.get())) {
    if (created && Detach(tbs, list)) AsnFree(list);
    AsnFixLen(crl);
    return false;
  }
  NumberEntry(entry.release(), list->count);
  return AsnFixLen(crl) && TbsResign(crl, caKey);
}

bool CrlDelEntry(AsnNode* crl, AsnNode* entry, const RsaKeyRecord* caKey) {
  if (!crl || !entry || !caKey) return false;
  AsnNode* tbs = TbsOf(crl);
  AsnNode* list = ChildLabelled(tbs, "revokedCertificates");
  if (!list || list->kind != kAsnConstructed) return false;
  u32 index = 0;
  while (index < list->count && list->kids[index] != entry) ++index;
  if (index == list->count) return false;
  if (list->count > 1) {
    Detach(list, entry);
    AsnFree(entry);
    for (u32 i = index; i < list->count; ++i) NumberEntry(list->kids[i], i + 1);
  } else {
    // An empty list is never kept.
    Detach(tbs, list);
    AsnFree(list);
  }
  return AsnFixLen(crl) && TbsResign(crl, caKey);
}

}  // namespace qel
