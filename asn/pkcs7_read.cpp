// PKCS#7 message reading: opening, the typed accessors, the digest check,
// the finders, the three openers and the signer check (asn/pkcs7.h).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asn/der.h"
#include "asn/pkcs7.h"
#include "asn/pkcs7_check.h"
#include "asn/reader.h"
#include "asn/rsa_key.h"
#include "asn/signed_object.h"
#include "asn/x509_check.h"
#include "asn/x509_extensions.h"
#include "asn/x509_name.h"
#include "asn/x509_tree.h"

namespace qel {
namespace {

// Digests, keys and signatures compared here are short; a longer value is
// no match.
constexpr u32 kSmallValueMax = 65536;

// A null record gives false, so the result of a failed AlgFromAsn can be passed in without a test
// of its own.
bool IsDigest(const AlgRec* alg) { return alg && (alg->kind & kAlgClassMask) == kAlgDigestClass; }
bool IsCipher(const AlgRec* alg) { return alg && (alg->kind & kAlgClassMask) == kAlgCipherClass; }

// The direct child of that name: the message's own field, never one of a
// structure nested in it.
AsnNode* Field(AsnNode* node, const char* name) {
  // Null and primitive nodes give null, which lets callers chain Field and Body and test only the
  // last result. If two children share a name, the first one wins.
  if (!IsConstructed(node)) return nullptr;
  for (u32 i = 0; i < node->count; ++i)
    if (std::strcmp(node->kids[i]->name, name) == 0) return node->kids[i];
  return nullptr;
}

// The content of a named ContentInfo: the first child of its [0].
AsnNode* Body(AsnNode* contentInfo) {
  AsnNode* content = Field(contentInfo, "content");
  // An absent [0] and an empty one both give null, so every Field lookup on the result is null as
  // well.
  return IsConstructed(content) && content->count ? content->kids[0] : nullptr;
}

// The node with a reference for the caller.
AsnNode* WithReference(AsnNode* node) { return node && AsnShare(node) ? node : nullptr; }

// The content octets of a node of at most kSmallValueMax octets.
bool SmallValue(AsnNode* node, std::vector<u8>* out) {
  // The content reader runs the octets of all primitive descendants together, so a value split
  // over several nodes reads the same as an unsplit one.
  AsnReaderPtr reader(node ? AsnOpenReader(node) : nullptr);
  // The length is tested before the resize, so an oversized node costs no allocation.
  if (!reader || AsnReaderLen(reader.get()) > kSmallValueMax) return false;
  out->resize(AsnReaderLen(reader.get()));
  // An empty value skips the read and succeeds with an empty vector; a short read is a failure,
  // not a shorter value.
  if (!out->empty() && AsnRead(reader.get(), out->data(), static_cast<u32>(out->size())) != out->size()) return false;
  return !AsnReaderFailed(reader.get());
}

// Compares content octets only, not tags. A node that is null, too long or unreadable equals
// nothing, not even itself.
bool SameValue(AsnNode* a, AsnNode* b) {
  std::vector<u8> x, y;
  return SmallValue(a, &x) && SmallValue(b, &y) && x == y;
}

// kFailed means no digest could be computed. P7SignerCheck reports it apart from a mismatch, while
// P7DigestedVerify treats both as false.
enum class Match { kYes, kNo, kFailed };

// Whether the digest of the content, in either form, equals `expected`.
Match ContentDigestIs(AlgRec* digest, AsnNode* content, AsnNode* expected) {
  AsnTree d(P7ApplyContent(digest, content));
  if (!d) return Match::kFailed;
  if (SameValue(d.get(), expected)) return Match::kYes;
  // The second digest is computed only after the first has missed and only for content that has a
  // leaf form; otherwise the first answer is final.
  if (!P7HasLeafForm(content)) return Match::kNo;
  AsnTree leaves(AlgApply(digest, content));
  if (!leaves) return Match::kFailed;
  return SameValue(leaves.get(), expected) ? Match::kYes : Match::kNo;
}

// Compares the encoded octets without normalising them: 00 85 and 85 differ already by length. The
// length test also keeps memcmp from being called for empty values.
bool SameInteger(const AsnNode* a, const AsnNode* b) {
  return a && b && a->kind == kAsnInteger && b->kind == kAsnInteger && a->len == b->len &&
         (a->len == 0 || std::memcmp(a->val, b->val, a->len) == 0);
}

// The certificate's issuer with the RDNs of the directoryName of its
// issuerAltName appended, as older messages wrote the issuer; NULL when the
// certificate has no such directoryName.
AsnNode* IssuerWithAltName(AsnNode* tbs, const AsnNode* issuer) {
  AsnNode* extension = FindExtension(tbs, "extensions", "issuerAltName");
  AsnTree names(extension ? ExtParseValue(extension, nullptr, nullptr) : nullptr);
  const AsnNode* directory = DirectoryNameOf(AsnFind(names.get(), "directoryName"));
  if (!IsConstructed(directory) || directory->count == 0) return nullptr;
  // The new name takes the issuer's tag and copies of the RDNs, so the certificate keeps its own
  // nodes. The issuer's RDNs come first: three of them and two in the directoryName give a name of
  // five.
  TreeBuilder name(issuer->tag);
  for (u32 i = 0; IsConstructed(issuer) && i < issuer->count; ++i) name.add(AsnCopy(issuer->kids[i]));
  for (u32 i = 0; i < directory->count; ++i) name.add(AsnCopy(directory->kids[i]));
  return name.take();
}

// The first value of the first messageDigest attribute.
AsnNode* MessageDigestValue(AsnNode* attrs) {
  for (u32 i = 0; IsConstructed(attrs) && i < attrs->count; ++i) {
    AsnNode* attribute = attrs->kids[i];
    // The kind is tested before row, because only an OID node is looked up by its row. Attributes
    // of another shape are skipped, not treated as errors.
    if (!IsConstructed(attribute) || attribute->count < 2 || attribute->kids[0]->kind != kAsnOid ||
        attribute->kids[0]->row != kOidMessageDigest)
      continue;
    AsnNode* values = attribute->kids[1];
    // The search ends at the first messageDigest attribute even when its value set is empty; the
    // null then makes P7SignerCheck answer malformed.
    return IsConstructed(values) && values->count ? values->kids[0] : nullptr;
  }
  return nullptr;
}

// The DigestInfo a signature block carries when it is read leniently (any
// number of type-1 blocks, the DigestInfo of a known digest): only to tell
// a block that does not open from one of another digest.
enum class BlockReading { kDigestInfo, kUnopened, kMalformed };

BlockReading ReadBlock(const u8* block, u32 blockLen, u16 nbits) {
  const u32 k = nbits / 8u;
  // PKCS#1 v1.5 padding takes at least 11 octets: 00 01, eight of padding and a 00. The test also
  // keeps a k of 0 away from the remainder. With a 1024-bit key k is 128, so 256 octets are two
  // blocks, starting at 0 and 128.
  if (k < 11 || blockLen == 0 || blockLen % k != 0) return BlockReading::kUnopened;
  for (u32 at = 0; at < blockLen; at += k)
    if (block[at] != 0x00 || block[at + 1] != 0x01) return BlockReading::kUnopened;
  u8 data[kRsaWorkArea];
  // Unpadding works on a copy, so the caller's block stays as it was opened for the later
  // comparison with the expected one.
  std::memcpy(data, block, blockLen);
  const u32 n = AlgUnpadRsa(data, blockLen, nbits);
  if (n == 0) return BlockReading::kUnopened;
  AsnTree info(DERparse(data, n));
  // A DigestInfo is a SEQUENCE of an algorithm identifier and an OCTET STRING. The digest value
  // itself is not compared here; P7SignerCheck does that against the whole block.
  if (!IsConstructedSeq(info.get()) || info->count != 2 || !AsnIsOctets(info->kids[1])) return BlockReading::kMalformed;
  AlgPtr alg(AlgFromAsn(info->kids[0]));
  return IsDigest(alg.get()) ? BlockReading::kDigestInfo : BlockReading::kMalformed;
}

AsnNode* OpenFor(P7Obj* obj, AsnNode* recipientCert, AlgRec* rsaPrivate, AlgRec** contentCipher) {
  // Cleared before the first check, so the caller finds null after any failure.
  if (contentCipher) *contentCipher = nullptr;
  if (!obj || (obj->type != kP7Enveloped && obj->type != kP7SignedEnveloped)) return nullptr;
  if (!rsaPrivate || rsaPrivate->kind != kAlgRsa || !rsaPrivate->rsa.isPrivate) return nullptr;
  AsnNode* recipient = P7FindRecipient(obj, recipientCert);
  if (!recipient) return nullptr;
  AsnNode* encryptedContentInfo = Field(Body(obj->root), "encryptedContentInfo");
  AlgPtr cipher(AlgFromAsn(Field(encryptedContentInfo, "contentEncryptionAlgorithm")));
  AsnNode* encrypted = Field(encryptedContentInfo, "encryptedContent");
  if (!IsCipher(cipher.get()) || !encrypted) return nullptr;
  // Two layers are undone in order: the RSA key opens the recipient's encryptedKey, and the octets
  // found there key the content cipher named by the message.
  AsnSecretTree key(AlgApplyInverse(rsaPrivate, Field(recipient, "encryptedKey")));
  if (!key || key->kind != kAsnOctets || !AlgSetKey(cipher.get(), key->val, key->len)) return nullptr;
  AsnNode* plain = AlgApplyInverse(cipher.get(), encrypted);
  // The keyed cipher passes to the caller only together with a plaintext; otherwise AlgPtr
  // releases it here. P7SignerCheck takes such a cipher to decipher encryptedDigest.
  if (plain && contentCipher) *contentCipher = cipher.release();
  return plain;
}

}  // namespace

P7Obj* P7Open(P7Src* src) {
  if (!src || (src->kind != kP7SrcMemory && src->kind != kP7SrcFile)) return nullptr;
  AsnTree tree(src->kind == kP7SrcMemory ? DERparse(src->data, src->length)
                                         : AsnParseFile(src->fileName, src->offset));
  // This check must come before the switch below, which reads the row of the first child without
  // testing it.
  if (!P7IsContentInfo(tree.get())) return nullptr;
  P7Obj* obj = static_cast<P7Obj*>(AsnAlloc(sizeof(P7Obj)));
  if (!obj) return nullptr;
  // From here the object owns the tree, so a later failure has to go through P7Free.
  obj->root = tree.release();
  AsnNode* body = Body(obj->root);
  bool ok = true;
  // A part the message has gets a reference of its own.
  auto part = [&](AsnNode** slot, AsnNode* node) {
    // A part the message lacks leaves its slot alone and is no error; only a failed AsnShare makes
    // the opening fail.
    if (!node) return;
    if (AsnShare(node)) *slot = node;
    else ok = false;
  };
  switch (obj->root->kids[0]->row) {
    case kOidData:
      obj->type = kP7Data;
      part(&obj->content, body);
      break;
    case kOidSignedData:
    // Both types name these fields alike, so one branch serves them. A part found in only one of
    // them, such as recipientInfos, is simply skipped for the other.
    case kOidSignedAndEnvelopedData:
      obj->type = obj->root->kids[0]->row == kOidSignedData ? kP7Signed : kP7SignedEnveloped;
      part(&obj->signerInfos, Field(body, "signerInfos"));
      part(&obj->certificates, Field(body, "certificates"));
      part(&obj->crls, Field(body, "crls"));
      part(&obj->digestAlgorithms, Field(body, "digestAlgorithms"));
      part(&obj->content, Field(body, "contentInfo"));
      part(&obj->recipientInfos, Field(body, "recipientInfos"));
      break;
    case kOidEnvelopedData:
      obj->type = kP7Enveloped;
      part(&obj->recipientInfos, Field(body, "recipientInfos"));
      break;
    // No parts are kept for digested and encrypted messages; their functions walk from the root on
    // each call.
    case kOidDigestedData: obj->type = kP7Digested; break;
    case kOidEncryptedData: obj->type = kP7Encrypted; break;
    default: obj->type = kP7Other; break;
  }
  if (ok) return obj;
  P7Free(obj);
  return nullptr;
}

bool P7IsData(const P7Obj* obj) { return obj && obj->type == kP7Data; }

AsnNode* P7DataContent(P7Obj* obj) {
  // Gives the [0] node itself, whereas obj->content holds its first child. The caller owns the
  // reference returned.
  return obj && obj->type == kP7Data ? WithReference(Field(obj->root, "content")) : nullptr;
}

AsnNode* P7DigestedContentInfo(P7Obj* obj) {
  return obj && obj->type == kP7Digested ? WithReference(Field(Body(obj->root), "contentInfo")) : nullptr;
}

AsnNode* P7SignedContentInfo(P7Obj* obj) {
  return obj && obj->type == kP7Signed ? WithReference(Field(Body(obj->root), "contentInfo")) : nullptr;
}

bool P7DigestedVerify(P7Obj* obj) {
  if (!obj || obj->type != kP7Digested) return false;
  AsnNode* body = Body(obj->root);
  AlgPtr digest(AlgFromAsn(Field(body, "digestAlgorithm")));
  AsnNode* content = Field(Field(body, "contentInfo"), "content");
  AsnNode* stored = Field(body, "digest");
  // A missing field, an unknown digest and a failed computation all give false, just like a wrong
  // digest.
  return IsDigest(digest.get()) && content && stored && ContentDigestIs(digest.get(), content, stored) == Match::kYes;
}

AsnNode* P7DecryptEncrypted(P7Obj* obj, AlgRec* contentCipher) {
  if (!obj || obj->type != kP7Encrypted || !IsCipher(contentCipher)) return nullptr;
  AsnNode* encryptedContentInfo = Field(Body(obj->root), "encryptedContentInfo");
  AlgPtr named(AlgFromAsn(Field(encryptedContentInfo, "contentEncryptionAlgorithm")));
  AsnNode* encrypted = Field(encryptedContentInfo, "encryptedContent");
  // The algorithm named in the message is used only to compare kinds; deciphering runs on the
  // caller's record, which must already hold its key.
  if (!named || named->kind != contentCipher->kind || !encrypted) return nullptr;
  return AlgApplyInverse(contentCipher, encrypted);
}

// The result is borrowed: it points into the set, carries no reference and lives only as long as
// the set does.
AsnNode* P7FindByIssuerSerial(AsnNode* set, AsnNode* certificate) {
  if (!IsConstructed(set) || !CrtCheck(certificate)) return nullptr;
  AsnNode* tbs = certificate->kids[0];
  const AsnNode* issuer = AsnFind(tbs, "issuer");
  const AsnNode* serial = AsnFind(tbs, "serialNumber");
  if (!issuer || !serial) return nullptr;
  // Built once before the loop, since it depends on the certificate alone; null means only the
  // plain issuer is compared.
  AsnTree older(IssuerWithAltName(tbs, issuer));
  for (u32 i = 0; i < set->count; ++i) {
    AsnNode* element = set->kids[i];
    // SignerInfo and RecipientInfo: version, then issuerAndSerialNumber.
    const AsnNode* pair = IsConstructed(element) && element->count >= 2 ? element->kids[1] : nullptr;
    // The serial is compared before the names, so NameEqual runs only for elements whose serial
    // already fits.
    if (!IsConstructed(pair) || pair->count != 2 || !SameInteger(serial, pair->kids[1])) continue;
    if (NameEqual(issuer, pair->kids[0]) || (older && NameEqual(older.get(), pair->kids[0]))) return element;
  }
  return nullptr;
}

AsnNode* P7FindRecipient(P7Obj* obj, AsnNode* certificate) {
  return obj && obj->recipientInfos ? P7FindByIssuerSerial(obj->recipientInfos, certificate) : nullptr;
}

AsnNode* P7FindSigner(P7Obj* obj, AsnNode* certificate) {
  return obj && obj->signerInfos ? P7FindByIssuerSerial(obj->signerInfos, certificate) : nullptr;
}

// OpenFor accepts both enveloped types, so this also opens a signed and enveloped message, without
// handing out the content cipher.
AsnNode* P7OpenEnveloped(P7Obj* obj, AsnNode* recipientCert, AlgRec* rsaPrivate) {
  return OpenFor(obj, recipientCert, rsaPrivate, nullptr);
}

AsnNode* P7OpenSignedEnveloped(P7Obj* obj, AsnNode* recipientCert, AlgRec* rsaPrivate, AlgRec** contentCipher) {
  return OpenFor(obj, recipientCert, rsaPrivate, contentCipher);
}

P7SignerResult P7SignerCheck(AsnNode* signerInfo, AlgRec* publicKey, AsnNode* content, AlgRec* contentCipher) {
  AsnNode* attrs = Field(signerInfo, "authenticatedAttributes");
  AsnNode* encryptedDigest = Field(signerInfo, "encryptedDigest");
  if (!encryptedDigest || !content) return kP7SignerMalformed;

  // 1. The block the signer padded.
  AsnTree deciphered;
  // The deciphered tree is declared outside this block because encryptedDigest points into it
  // until the signature has been copied out.
  if (contentCipher) {
    deciphered.reset(AlgApplyInverse(contentCipher, encryptedDigest));
    if (!deciphered) return kP7SignerUnopened;
    encryptedDigest = deciphered.get();
  }
  if (!publicKey || publicKey->kind != kAlgRsa) return kP7SignerUnopened;
  const RsaKeyRecord& key = publicKey->rsa.key;
  std::vector<u8> signature;
  u8 block[kRsaWorkArea];
  u32 blockLen = 0;
  if (!SmallValue(encryptedDigest, &signature) || signature.size() > kRsaWorkArea ||
      !RsaOpenSignature(signature.data(), static_cast<u32>(signature.size()), &key, block, &blockLen))
    return kP7SignerUnopened;
  // This only sorts failures: a block that does not open suggests another key, a malformed one
  // another content. A well-formed DigestInfo proves nothing yet.
  switch (ReadBlock(block, blockLen, key.nbits)) {
    case BlockReading::kUnopened: return kP7SignerUnopened;
    case BlockReading::kMalformed: return kP7SignerMalformed;
    case BlockReading::kDigestInfo: break;
  }

  // 2. The block this side expects, by the SignerInfo's digest algorithm.
  AlgPtr digest(AlgFromAsn(Field(signerInfo, "digestAlgorithm")));
  if (!IsDigest(digest.get())) return kP7SignerMalformed;
  const i32 row = AlgOidIndex(digest.get());
  auto signs = [&](const AsnNode* d) {
    // The length is tested first because the match takes only the pointer: a 20-octet value must
    // not be read as a 32-octet digest.
    return d && d->kind == kAsnOctets && d->len == DigestRowLen(row) &&
           SignatureBlockMatches(block, blockLen, key.nbits, row, d->val);
  };
  AsnNode* signedPart = attrs ? attrs : content;
  // With attributes present the signature covers them and not the content, which is then tied in
  // only through messageDigest in step 3.
  AsnTree d(attrs ? P7DigestAttrs(digest.get(), attrs) : P7ApplyContent(digest.get(), content));
  if (!d) return kP7SignerNoDigest;
  if (!signs(d.get())) {
    // Attributes get a second try in leaf form without a test; content gets one only if it has
    // that form.
    if (!attrs && !P7HasLeafForm(content)) return kP7SignerMismatch;
    AsnTree leaves(AlgApply(digest.get(), signedPart));
    if (!leaves) return kP7SignerNoDigest;
    if (!signs(leaves.get())) return kP7SignerMismatch;
  }
  // Without attributes the signature was matched against the content's own digest, so nothing is
  // left to compare.
  if (!attrs) return kP7SignerGood;

  // 3. The attributes' messageDigest against the content.
  AsnNode* messageDigest = MessageDigestValue(attrs);
  if (!messageDigest) return kP7SignerMalformed;
  switch (ContentDigestIs(digest.get(), content, messageDigest)) {
    case Match::kYes: return kP7SignerGood;
    case Match::kNo: return kP7SignerMismatch;
    case Match::kFailed: return kP7SignerNoDigest;
  }
  return kP7SignerMismatch;
}

}  // namespace qel
