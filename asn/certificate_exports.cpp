// The certificate exports CHKCRT, LOADCRT, GETCRT, FREECRT and GETCRTPK,
// and the certificate lookups behind them (names, public key, the key of a
// self-issued certificate).
#include <cstring>

#include "asn/der.h"
#include "asn/object_table.h"
#include "asn/signed_object.h"
#include "asn/x509_check.h"
#include "asn/x509_fields.h"
#include "asn/x509_name.h"
#include "asn/x509_objects.h"
#include "support/alerts.h"

namespace qel {
namespace {

// FieldPath stops splitting when it has 18 parts, so whatever follows the 18th dot stays whole in
// the 19th part, further dots included.
constexpr u32 kCertificatePathParts = 19;
// GETCRT tests the length against this before it copies the path; 4095 octets pass, 4096 give
// alert 5 on parameter 3.
constexpr u32 kCertificatePathMax = 4095;

AsnNode* NameOf(AsnNode* certificate, const char* which) {
  AsnNode* tbs = AsnFind(certificate, "TBSObject");
  return tbs ? AsnFind(tbs, which) : nullptr;
}

// The e-mail text of an alternative name, "" when there is none; false
// when reading it raised an alert.
bool AltEmail(AsnNode* certificate, const char* extension, std::string* email) {
  const char* const parts[] = {"extensions", extension, "emailAddress", nullptr};
  u8 text[kFieldTextRoom];
  u32 len = 0, critical = 0;
  // An absent field is no failure: it returns 0 with len 0, which leaves the e-mail empty.
  if (CertGetField(certificate, parts, &critical, text, &len) != 0) return false;
  email->assign(reinterpret_cast<const char*>(text), len);
  return true;
}

}  // namespace

// NULL stands both for a missing subject and for a text that could not be made. The caller owns
// the block.
char* CrtSubjectText(AsnNode* certificate) {
  AsnNode* name = NameOf(certificate, "subject");
  return name ? NameToText(name) : nullptr;
}

char* CrtIssuerText(AsnNode* certificate) {
  AsnNode* name = NameOf(certificate, "issuer");
  return name ? NameToText(name) : nullptr;
}

RsaKeyRecord* CrtPubKey(AsnNode* certificate) {
  AsnNode* tbs = AsnFind(certificate, "TBSObject");
  const AsnNode* key = tbs ? AsnFind(tbs, "subjectPublicKey") : nullptr;
  if (!key || key->kind != kAsnBits) return nullptr;
  // The bit string holds the DER of a key tree of its own. That second tree is released on return,
  // so the caller gets a record that outlives it.
  AsnTree tree(DERparse(key->buf, key->len - 1));
  return tree ? KeyTreeToRsa(tree.get()) : nullptr;
}

// Being self-issued is judged by names and e-mails alone; CHKCRT then tests the signature with the
// key returned here.
RsaKeyRecord* CrtSelfSignedKey(AsnNode* certificate) {
  if (!CrtCheck(certificate)) return nullptr;
  std::string subjectEmail, issuerEmail;
  if (!AltEmail(certificate, "subjectAltName", &subjectEmail) || !AltEmail(certificate, "issuerAltName", &issuerEmail))
    return nullptr;
  // Without this test a certificate with no names and no e-mails would pass as self-issued, since
  // the comparisons below would find only equal empty strings.
  const bool named = NameOf(certificate, "issuer") || NameOf(certificate, "subject");
  if (!named && subjectEmail.empty() && issuerEmail.empty()) {
    AlertRaise(kAlertAsnParse);
    return nullptr;
  }
  AsnBlock<char> issuer(CrtIssuerText(certificate)), subject(CrtSubjectText(certificate));
  // A missing name compares as empty text, so a certificate with a non-empty subject but no issuer
  // gives no key.
  const std::string issuerText = issuer ? issuer.get() : "", subjectText = subject ? subject.get() : "";
  if (issuerText != subjectText || issuerEmail != subjectEmail) return nullptr;
  return CrtPubKey(certificate);
}

// With maxParts 2, "a.b.c" becomes "a" and "b.c": after the first part the size test ends the loop
// and the rest is pushed whole. An empty path gives one empty part.
FieldPath::FieldPath(const u8* path, u32 length, u32 maxParts) {
  const std::string text(reinterpret_cast<const char*>(path), length);
  size_t at = 0;
  for (size_t dot; parts_.size() + 1 < maxParts && (dot = text.find('.', at)) != std::string::npos; at = dot + 1)
    parts_.push_back(text.substr(at, dot - at));
  parts_.push_back(text.substr(at));
  // The pointers are taken only once parts_ is complete, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  for (const std::string& part : parts_) pointers_.push_back(part.c_str());
  pointers_.push_back(nullptr);
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL CHKCRT(const u8* der, const u32* len, const u16* bits, const u16* e, const u16* n, u16* status) {
  Frame frame(101, status, der, len, bits, e, n, status);
  if (!der) return frame.bad(2, 1);
  if (!len) return frame.bad(2, 2);
  if (*len == 0) return frame.bad(5, 2);
  // Element 0 is the digit count. It is tested before CopyMpNum fills the record's fixed slots,
  // even when the other key arguments are missing.
  if (e && e[0] > kRsaSlotDigits) return frame.bad(23, 4);
  if (n && n[0] > kRsaSlotDigits) return frame.bad(23, 5);
  AsnTree tree(DERparse(der, *len));
  // A tree that is not a certificate is a parse failure here, as in
  // LOADCRT.
  if (!tree || !CrtCheck(tree.get())) {
    AlertRaise(kAlertAsnParse);
    return frame.done();
  }
  RsaKeyPtr key;
  // The caller's key counts only when all three arguments are given; otherwise those present are
  // ignored and the certificate must be self-issued.
  if (bits && e && n) {
    key.reset(RsaKeyRecAlloc());
    if (!key) {
      AlertRaise(kAlertNoMemory);
      return frame.done();
    }
    key->nbits = *bits;
    CopyMpNum(key->n, n);
    CopyMpNum(key->e, e);
  } else {
    key.reset(CrtSelfSignedKey(tree.get()));
    if (!key) {
      AlertRaise(kAlertAsnParse);
      return frame.done();
    }
  }
  switch (TbsVerify(tree.get(), key.get())) {
    case -1: AlertSet(kAlertAsnParse); break;
    case 0: break;
    default: AlertSet(kAlertHashMismatch); break;
  }
  return frame.done();
}

QEL_API u16 QELCALL LOADCRT(const u8* der, const u32* len, u32* handle, u16* status) {
  Frame frame(102, status, der, len, handle, status);
  if (!der) return frame.bad(2, 1);
  if (!len) return frame.bad(2, 2);
  if (!handle) return frame.bad(3, 3);
  *handle = 0;
  AsnTree tree(DERparse(der, *len));
  if (!tree || !CrtCheck(tree.get())) {
    AlertRaise(kAlertAsnParse);
    return frame.done();
  }
  *handle = ObjPut(tree.release(), kObjCertificate);
  return frame.done();
}

QEL_API u16 QELCALL GETCRT(const u32* handle, const u8* path, const u32* pathLen, u8* text, u32* textLen,
                           u32* critical, u16* status) {
  Frame frame(103, status, handle, path, pathLen, text, textLen, critical, status);
  if (!handle || *handle == 0) return frame.bad(2, 1);
  if (!path) return frame.bad(2, 2);
  if (!pathLen) return frame.bad(2, 3);
  if (!text) return frame.bad(3, 4);
  if (!textLen) return frame.bad(3, 5);
  if (!critical) return frame.bad(3, 6);
  if (*pathLen > kCertificatePathMax) return frame.bad(5, 3);
  // Cleared before the lookup, so a bad handle leaves an empty text.
  text[0] = '\0';
  *textLen = 0;
  const FieldPath parts(path, *pathLen, kCertificatePathParts);
  // The tree still belongs to the object table, so it is not released here.
  AsnNode* tree = ObjTree(*handle, kObjCertificate);
  if (!tree || !CrtCheck(tree)) {
    AlertRaise(kAlertBadCertificate);
    return frame.done();
  }
  CertGetField(tree, parts.parts(), critical, text, textLen);
  return frame.done();
}

QEL_API u16 QELCALL FREECRT(u32* handle, u16* status) {
  Frame frame(104, status, handle, status);
  if (!handle) return frame.bad(2, 1);
  if (FreeObjectHandle(handle, kObjCertificate)) return frame.done();
  AlertRaise(kAlertBadCertificate);
  return frame.done();
}

QEL_API u16 QELCALL GETCRTPK(const u8* der, const u32* len, u16* bits, u16* e, u16* n, u16* status) {
  Frame frame(105, status, der, len, bits, e, n, status);
  if (!der) return frame.bad(2, 1);
  if (!len) return frame.bad(2, 2);
  if (*len == 0) return frame.bad(5, 2);
  if (!bits) return frame.bad(2, 3);
  if (!e) return frame.bad(2, 4);
  if (!n) return frame.bad(2, 5);
  AsnTree tree(DERparse(der, *len));
  if (!tree) {
    AlertRaise(kAlertAsnParse);
    return frame.done();
  }
  // Unlike CHKCRT, this export tells DER that does not parse from a tree that is no certificate or
  // has no usable RSA key.
  RsaKeyPtr key(CrtCheck(tree.get()) ? CrtPubKey(tree.get()) : nullptr);
  if (!key) {
    AlertRaise(kAlertBadCertificate);
    return frame.done();
  }
  *bits = key->nbits;
  CopyMpNum(e, key->e);
  CopyMpNum(n, key->n);
  return frame.done();
}

}  // extern "C"
