// Structure checkers of PKCS#7 messages: the shapes and names of
// asn/pkcs7_check.h.
#include "asn/pkcs7_check.h"

#include <cstdio>

#include "asn/x509_check.h"
#include "asn/x509_name.h"
#include "asn/x509_tree.h"

namespace qel {
namespace {

using Checker = bool (*)(AsnNode*);

// The children of a structure, taken one at a time in order. A node that is
// not constructed has none.
class Children {
 public:
  explicit Children(AsnNode* node) : node_(IsConstructed(node) ? node : nullptr) {}
  AsnNode* peek() const { return node_ && at_ < node_->count ? node_->kids[at_] : nullptr; }
  // At the end this returns NULL and stays put. The checkers can therefore take all mandatory
  // children first and test them together, a missing one reaching its test as NULL.
  AsnNode* take() {
    AsnNode* child = peek();
    if (child) ++at_;
    return child;
  }
  bool end() const { return peek() == nullptr; }

 private:
  AsnNode* node_;
  u32 at_ = 0;
};

// The identifier alone is not enough: callers go on to read the row, which calls for a node of
// kind kAsnOid.
bool IsOidNode(const AsnNode* n) { return AsnIsOid(n) && n->kind == kAsnOid; }

// A SEQUENCE that its structure's checker accepts.
bool IsSeqOf(AsnNode* n, Checker check) { return AsnIsSeq(n) && check(n); }
bool IsSetOf(AsnNode* n, Checker check) { return AsnIsSet(n) && check(n); }

// Every element a SEQUENCE that `element` accepts; then the elements are
// named format.1, format.2, ...
bool CheckSet(AsnNode* set, Checker element, const char* format) {
  if (!IsConstructed(set)) return false;
  // Names are given in a second pass, so a set with one bad element leaves its elements unnamed.
  // An empty set passes.
  for (u32 i = 0; i < set->count; ++i)
    if (!IsSeqOf(set->kids[i], element)) return false;
  // Numbering starts at 1: with \"algorithm.%d\" the element at index 0 becomes algorithm.1 and
  // the one at index 2 algorithm.3.
  for (u32 i = 0; i < set->count; ++i) {
    char label[kAsnNameMax + 1];
    std::snprintf(label, sizeof label, format, i + 1);
    SetLabel(set->kids[i], label);
  }
  return true;
}

// The optional child with identifier octet `tag`, accepted by `check`:
// *child stays NULL when the next child has another identifier; false when
// it has this one and fails.
bool Optional(Children& c, u8 tag, Checker check, AsnNode** child) {
  *child = nullptr;
  // An absent child is no error and is not consumed, so the next take gets the same node. A child
  // that has the tag must pass, with no second try as something else.
  if (!AsnHasTag(c.peek(), tag)) return true;
  *child = c.take();
  return check(*child);
}

// The content of a ContentInfo by the row of its contentType.
bool ContentChecks(i32 row, AsnNode* content) {
  // The nested message types lead back to P7ChkContentInfo, so a digestedData inside a signedData
  // is checked to its innermost content. A type without a case here is accepted as it is.
  switch (row) {
    case kOidData:
      if (!AsnIsOctets(content)) return false;
      SetLabel(content, "data");
      return true;
    case kOidSignedData: return P7ChkSigned(content);
    case kOidEnvelopedData: return P7ChkEnveloped(content);
    case kOidSignedAndEnvelopedData: return P7ChkSignedEnveloped(content);
    case kOidDigestedData: return P7ChkDigested(content);
    case kOidEncryptedData: return P7ChkEncrypted(content);
    default: return true;
  }
}

bool IsTimeValue(const AsnNode* n) { return AsnIsUtcTime(n) || AsnIsGenTime(n); }

// One value of an Attribute by the row of its type.
bool ValueChecks(i32 row, AsnNode* value) {
  // A countersignature is itself a SignerInfo, whose attributes come back here, so the recursion
  // goes as deep as the signatures are nested. Attribute types without a case take any value.
  switch (row) {
    case kOidEmailAddress: return AsnIsIa5(value);
    case kOidContentType: return IsOidNode(value);
    case kOidMessageDigest: return AsnIsOctets(value);
    case kOidSigningTime: return IsTimeValue(value);
    case kOidCountersignature: return IsSeqOf(value, P7ChkSignerInfo);
    case kOidSMIMECapabilities: return IsSeqOf(value, P7ChkCapabilities);
    default: return true;
  }
}

// A range test: it holds as long as the DES rows stay together in the OID table with no other
// algorithm between these two.
bool IsDesRow(i32 row) { return row >= kOidDesEcb && row <= kOidDesEde3Cbc; }

}  // namespace

// Adds the test of the SEQUENCE tag that P7ChkContentInfo leaves to its caller. On success the
// nodes carry their names as well, so this is more than a query.
bool P7IsContentInfo(AsnNode* node) { return AsnIsSeq(node) && P7ChkContentInfo(node); }

bool P7ChkContentInfo(AsnNode* node) {
  Children c(node);
  AsnNode* type = c.take();
  if (!IsOidNode(type)) return false;
  AsnNode* content = nullptr;
  // The content may be missing, as in a detached signature or in what P7New makes without a
  // source. If [0] is there, it must hold something that fits the contentType.
  if (AsnIsContext(c.peek(), 0)) {
    content = c.take();
    if (content->count == 0 || !ContentChecks(type->row, content->kids[0])) return false;
  }
  if (!c.end()) return false;
  // Names are set after the last test, here and in the other structure checkers. A structure that
  // fails keeps its direct children unnamed, though parts further down that passed may already
  // have theirs.
  SetLabel(type, "contentType");
  if (content) SetLabel(content, "content");
  return true;
}

bool P7ChkSigned(AsnNode* node) {
  Children c(node);
  AsnNode* version = c.take();
  AsnNode* digestAlgorithms = c.take();
  AsnNode* contentInfo = c.take();
  if (!AsnIsInt(version) || !IsSetOf(digestAlgorithms, P7ChkDigestAlgs) || !IsSeqOf(contentInfo, P7ChkContentInfo))
    return false;
  AsnNode *certificates, *crls;
  // 0xA0 is context class 0x80, constructed 0x20 and number 0; 0xA1 is number 1. The order is
  // fixed, so crls in front of certificates fail: the [0] left over is then taken for signerInfos
  // and is no SET.
  if (!Optional(c, 0xA0, P7ChkCerts, &certificates) || !Optional(c, 0xA1, P7ChkCrls, &crls)) return false;
  AsnNode* signerInfos = c.take();
  if (!IsSetOf(signerInfos, P7ChkSignerInfos) || !c.end()) return false;
  SetLabel(version, "version");
  SetLabel(digestAlgorithms, "digestAlgorithms");
  SetLabel(contentInfo, "contentInfo");
  if (certificates) SetLabel(certificates, "certificates");
  if (crls) SetLabel(crls, "crls");
  SetLabel(signerInfos, "signerInfos");
  return true;
}

bool P7ChkEnveloped(AsnNode* node) {
  Children c(node);
  AsnNode* version = c.take();
  AsnNode* recipientInfos = c.take();
  AsnNode* encrypted = c.take();
  // Each child is tested for its tag and then for its inner form, and c.end() turns down a message
  // with anything after the encrypted content.
  if (!AsnIsInt(version) || !IsSetOf(recipientInfos, P7ChkRecipInfos) || !IsSeqOf(encrypted, P7ChkEncContentInfo) ||
      !c.end())
    return false;
  SetLabel(version, "version");
  SetLabel(recipientInfos, "recipientInfos");
  SetLabel(encrypted, "encryptedContentInfo");
  return true;
}

// Like P7ChkSigned, but with the recipients before the digest algorithms and an encrypted content
// in place of the ContentInfo. The signer check is the same, as an encrypted digest is still an
// OCTET STRING.
bool P7ChkSignedEnveloped(AsnNode* node) {
  Children c(node);
  AsnNode* version = c.take();
  AsnNode* recipientInfos = c.take();
  AsnNode* digestAlgorithms = c.take();
  AsnNode* encrypted = c.take();
  if (!AsnIsInt(version) || !IsSetOf(recipientInfos, P7ChkRecipInfos) ||
      !IsSetOf(digestAlgorithms, P7ChkDigestAlgs) || !IsSeqOf(encrypted, P7ChkEncContentInfo))
    return false;
  AsnNode *certificates, *crls;
  if (!Optional(c, 0xA0, P7ChkCerts, &certificates) || !Optional(c, 0xA1, P7ChkCrls, &crls)) return false;
  AsnNode* signerInfos = c.take();
  if (!IsSetOf(signerInfos, P7ChkSignerInfos) || !c.end()) return false;
  SetLabel(version, "version");
  SetLabel(recipientInfos, "recipientInfos");
  SetLabel(digestAlgorithms, "digestAlgorithms");
  SetLabel(encrypted, "encryptedContentInfo");
  if (certificates) SetLabel(certificates, "certificates");
  if (crls) SetLabel(crls, "crls");
  SetLabel(signerInfos, "signerInfos");
  return true;
}

bool P7ChkDigested(AsnNode* node) {
  Children c(node);
  AsnNode* version = c.take();
  AsnNode* algorithm = c.take();
  AsnNode* contentInfo = c.take();
  AsnNode* digest = c.take();
  // The contentInfo is checked as a full ContentInfo, so its content has to fit its type too. The
  // digest is tested for its tag only; its value is not computed here.
  if (!AsnIsInt(version) || !IsSeqOf(algorithm, P7ChkAlgId) || !IsSeqOf(contentInfo, P7ChkContentInfo) ||
      !AsnIsOctets(digest) || !c.end())
    return false;
  SetLabel(version, "version");
  SetLabel(algorithm, "digestAlgorithm");
  SetLabel(contentInfo, "contentInfo");
  SetLabel(digest, "digest");
  return true;
}

bool P7ChkEncrypted(AsnNode* node) {
  Children c(node);
  AsnNode* version = c.take();
  AsnNode* encrypted = c.take();
  if (!AsnIsInt(version) || !IsSeqOf(encrypted, P7ChkEncContentInfo) || !c.end()) return false;
  SetLabel(version, "version");
  SetLabel(encrypted, "encryptedContentInfo");
  return true;
}

bool P7ChkEncContentInfo(AsnNode* node) {
  Children c(node);
  AsnNode* type = c.take();
  AsnNode* algorithm = c.take();
  if (!IsOidNode(type) || !IsSeqOf(algorithm, P7ChkAlgId)) return false;
  AsnNode* content = nullptr;
  // The mask leaves out the constructed bit 0x20, so the encrypted content may come in one piece
  // as 0x80 or in segments as 0xA0: 0xA0 & 0xDF is 0x80. The content may also be missing.
  if (const AsnNode* next = c.peek(); next && (next->tag & (kAsnClassMask | 0x1F)) == kAsnContextPrimitive)
    content = c.take();
  if (!c.end()) return false;
  SetLabel(type, "contentType");
  SetLabel(algorithm, "contentEncryptionAlgorithm");
  if (content) SetLabel(content, "encryptedContent");
  return true;
}

bool P7ChkSignerInfo(AsnNode* node) {
  Children c(node);
  AsnNode* version = c.take();
  AsnNode* issuerSerial = c.take();
  AsnNode* digestAlgorithm = c.take();
  if (!AsnIsInt(version) || !IsSeqOf(issuerSerial, P7ChkIssuerSerial) || !IsSeqOf(digestAlgorithm, P7ChkAlgId))
    return false;
  AsnNode *authenticated, *unauthenticated;
  // The first optional child stands in the middle, so it has to be settled before the next two are
  // taken. Without it the digestEncryptionAlgorithm is child 3 counted from 0, with it child 4.
  if (!Optional(c, 0xA0, P7ChkAttributes, &authenticated)) return false;
  AsnNode* encryptionAlgorithm = c.take();
  AsnNode* encryptedDigest = c.take();
  if (!IsSeqOf(encryptionAlgorithm, P7ChkAlgId) || !AsnIsOctets(encryptedDigest)) return false;
  // The [1] attributes may only come last; whatever remains after them makes the SignerInfo fail.
  if (!Optional(c, 0xA1, P7ChkAttributes, &unauthenticated) || !c.end()) return false;
  SetLabel(version, "version");
  SetLabel(issuerSerial, "issuerAndSerialNumber");
  SetLabel(digestAlgorithm, "digestAlgorithm");
  if (authenticated) SetLabel(authenticated, "authenticatedAttributes");
  SetLabel(encryptionAlgorithm, "digestEncryptionAlgorithm");
  SetLabel(encryptedDigest, "encryptedDigest");
  if (unauthenticated) SetLabel(unauthenticated, "unauthenticatedAttributes");
  return true;
}

bool P7ChkRecipInfo(AsnNode* node) {
  Children c(node);
  AsnNode* version = c.take();
  AsnNode* issuerSerial = c.take();
  AsnNode* algorithm = c.take();
  AsnNode* encryptedKey = c.take();
  if (!AsnIsInt(version) || !IsSeqOf(issuerSerial, P7ChkIssuerSerial) || !IsSeqOf(algorithm, P7ChkAlgId) ||
      !AsnIsOctets(encryptedKey) || !c.end())
    return false;
  SetLabel(version, "version");
  SetLabel(issuerSerial, "issuerAndSerialNumber");
  SetLabel(algorithm, "keyEncryptionAlgorithm");
  SetLabel(encryptedKey, "encryptedKey");
  return true;
}

bool P7ChkIssuerSerial(AsnNode* node) {
  Children c(node);
  AsnNode* issuer = c.take();
  AsnNode* serial = c.take();
  // The tag is tested before NameCheck looks into the name. The serial number is tested for its
  // type alone, so a number of any size passes.
  if (!AsnIsSeq(issuer) || !NameCheck(issuer) || !AsnIsInt(serial) || !c.end()) return false;
  SetLabel(issuer, "issuer");
  SetLabel(serial, "serialNumber");
  return true;
}

bool P7ChkAlgId(AsnNode* node) {
  Children c(node);
  AsnNode* algorithm = c.take();
  if (!IsOidNode(algorithm)) return false;
  AsnNode* parameter = c.peek();
  // The ciphers listed here cannot be set up without their parameter: ECB wants an explicit NULL,
  // CBC its IV as an OCTET STRING, RC2 a version and an IV. Other algorithms, digests and RSA
  // among them, pass with any parameter or none.
  switch (algorithm->row) {
    case kOidDesEcb:
    case kOidDesEde3Ecb:
      if (!AsnIsNull(parameter)) return false;
      break;
    case kOidDesCbc:
    case kOidDesEde3Cbc:
      if (!AsnIsOctets(parameter)) return false;
      break;
    case kOidRc2CBC:
      if (!IsSeqOf(parameter, P7ChkRc2Params)) return false;
      break;
    default: break;
  }
  SetLabel(algorithm, "algorithmId");
  if (parameter) SetLabel(parameter, "parameter");
  return true;
}

// Both children are mandatory here, so the RC2 form that gives only an IV is not accepted.
bool P7ChkRc2Params(AsnNode* node) {
  Children c(node);
  AsnNode* version = c.take();
  AsnNode* iv = c.take();
  if (!AsnIsInt(version) || !AsnIsOctets(iv)) return false;
  SetLabel(version, "rc2ParameterVersion");
  SetLabel(iv, "iv");
  return true;
}

bool P7ChkAttribute(AsnNode* node) {
  Children c(node);
  AsnNode* type = c.take();
  AsnNode* values = c.take();
  // A NULL in place of the SET stands for an attribute without a value and passes for any type. In
  // a SET, each value is tested against the type; an empty SET passes.
  if (!IsOidNode(type) || !(AsnIsNull(values) || AsnIsSet(values)) || !c.end()) return false;
  if (AsnIsSet(values)) {
    // A SET tag does not prove that the node was parsed into children; count and kids are read
    // only once its kind says so.
    if (values->kind != kAsnConstructed) return false;
    for (u32 i = 0; i < values->count; ++i)
      if (!ValueChecks(type->row, values->kids[i])) return false;
  }
  SetLabel(type, "attributeType");
  SetLabel(values, "attributeValue");
  return true;
}

bool P7ChkCapability(AsnNode* node) {
  Children c(node);
  AsnNode* algorithm = c.take();
  if (!IsOidNode(algorithm)) return false;
  AsnNode* parameter = c.take();
  // The DES family has a fixed key size, so a parameter makes the capability wrong. RC2 has a
  // variable one and must give it as a single INTEGER with nothing after it.
  if (IsDesRow(algorithm->row) && parameter) return false;
  if (algorithm->row == kOidRc2CBC && (!AsnIsInt(parameter) || !c.end())) return false;
  SetLabel(algorithm, "algorithmId");
  if (parameter) SetLabel(parameter, "parameter");
  return true;
}

// These wrappers look at the elements and not at the tag of the set itself. That is why the same
// check serves a SET and a [0] or [1] that replaces it; the caller has tested the tag.
bool P7ChkDigestAlgs(AsnNode* set) { return CheckSet(set, P7ChkAlgId, "algorithm.%d"); }
bool P7ChkRecipInfos(AsnNode* set) { return CheckSet(set, P7ChkRecipInfo, "recipientInfo.%d"); }
bool P7ChkSignerInfos(AsnNode* set) { return CheckSet(set, P7ChkSignerInfo, "signerInfo.%d"); }
bool P7ChkCerts(AsnNode* set) { return CheckSet(set, CrtCheck, "certificate.%d"); }
bool P7ChkCrls(AsnNode* set) { return CheckSet(set, CrlCheck, "crl.%d"); }
bool P7ChkAttributes(AsnNode* set) { return CheckSet(set, P7ChkAttribute, "attribute.%d"); }
// Here the outer node is a SEQUENCE, whose order carries meaning: S/MIME lists capabilities by
// preference. The numbers in the names follow that order.
bool P7ChkCapabilities(AsnNode* sequence) { return CheckSet(sequence, P7ChkCapability, "capability.%d"); }

// The node passed in is the parent of the data, and its first child must be the OCTET STRING.
// ContentChecks tests the OCTET STRING itself and gives it the same name.
bool P7ChkData(AsnNode* node) {
  Children c(node);
  AsnNode* data = c.take();
  if (!AsnIsOctets(data)) return false;
  SetLabel(data, "data");
  return true;
}

}  // namespace qel
