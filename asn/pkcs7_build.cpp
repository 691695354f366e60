// PKCS#7 message building: content sources, objects and their parts, the
// SignerInfo and RecipientInfo builders, the six builders and the content
// octets that signer and verifier agree on (asn/pkcs7.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "asn/der.h"
#include "asn/pkcs7.h"
#include "asn/pkcs7_check.h"
#include "asn/reader.h"
#include "asn/rsa_key.h"
#include "asn/x509_check.h"
#include "asn/x509_extensions.h"
#include "asn/x509_tree.h"
#include "crypto/cipher.h"
#include "support/file_layer.h"

namespace qel {
namespace {

// The node with one more reference, for a second tree; NULL when it is
// NULL or cannot be shared.
AsnNode* Shared(AsnNode* node) { return node && AsnShare(node) ? node : nullptr; }

// The class is compared under kAlgClassMask, so different digests pass alike, and a NULL algorithm
// gives false. With IsCipher and IsRsa below, this turns down a missing or wrong kind of algorithm
// before it is applied to a content.
bool IsDigest(const AlgRec* alg) { return alg && (alg->kind & kAlgClassMask) == kAlgDigestClass; }
bool IsCipher(const AlgRec* alg) { return alg && (alg->kind & kAlgClassMask) == kAlgCipherClass; }
// The key half has to match exactly: P7SignDigest asks for isPrivate 1 and P7WrapKey for 0, so a
// public key cannot sign and a private one cannot wrap a content key.
bool IsRsa(const AlgRec* alg, u32 isPrivate) { return alg && alg->kind == kAlgRsa && alg->rsa.isPrivate == isPrivate; }

AsnNode* NewInteger(i32 v) { return AsnNewInt(kAsnTagInteger, v, nullptr, 0); }

// SEQUENCE { rsaEncryption, NULL }: the digestEncryptionAlgorithm and the
// keyEncryptionAlgorithm.
AsnNode* RsaAlgorithmId() { return TreeBuilder().add(OidOfRow(kOidRsaEncryption)).add(AsnNewNull()).take(); }

// Attribute SEQUENCE { type, SET { value } }; the value's reference moves.
AsnNode* Attribute(i32 row, AsnNode* value) {
  return TreeBuilder().add(OidOfRow(row)).add(TreeBuilder(kAsnTagSet).add(value).take()).take();
}

// Only the pointer is tested, so a set that exists is kept with its elements, even after AddTagged
// has given it a context tag. Repeated adds therefore go into one set.
bool EnsureSet(AsnNode** set) {
  if (!*set) *set = AsnNewConstructed(kAsnTagSet);
  return *set != nullptr;
}

// Appends the node to the set with a reference of its own.
bool AppendShared(AsnNode* set, AsnNode* node) {
  // The reference is taken before the add because the set takes it over on success. When the add
  // fails, that extra reference has to be dropped again; the caller's own one is untouched on
  // either path.
  if (!Shared(node)) return false;
  if (AsnAdd(set, node)) return true;
  AsnFree(node);
  return false;
}

// The [0] of a ContentInfo: its second child, when it is one.
AsnNode* ContentOf(AsnNode* contentInfo) {
  // Fewer than two children means a ContentInfo without content, such as P7New makes when it gets
  // no source. NULL then stops the builders that would have to digest or encrypt something.
  if (!IsConstructed(contentInfo) || contentInfo->count < 2 || !AsnIsContext(contentInfo->kids[1], 0)) return nullptr;
  return contentInfo->kids[1];
}

// Clearing the pointer matters as much as the release: if the build that follows fails, P7Save
// finds no root and refuses, instead of writing the previous message, and P7Free does not release
// the tree twice.
void ReleaseRoot(P7Obj* obj) {
  AsnFree(obj->root);
  obj->root = nullptr;
}

// The root of a content type over its body (whose reference moves); false
// without a body.
bool SetRoot(P7Obj* obj, i32 row, AsnNode* body) {
  if (!body) return false;
  obj->root = P7ContentInfo(row, body);
  return obj->root != nullptr;
}

// The object's certificates or crls, re-tagged [0] or [1] IMPLICIT for the
// body being built, shared; NULL (nothing added) when the object has none.
void AddTagged(TreeBuilder& body, AsnNode* set, u8 tag) {
  if (!set) return;
  // IMPLICIT tagging replaces the SET identifier, so the object's own set is changed in place and
  // stays changed after the build. Building again writes the same tag once more.
  set->tag = tag;
  body.add(Shared(set));
}

// What the content octets of a content are read from: the node and whether
// it is its DER contents octets (a structure) or its own content octets
// (an OCTET STRING, or any primitive).
struct ContentOctets {
  AsnNode* node;
  bool der;
};

// One [0] wrapper is looked through, then the form is chosen. [0] { OCTET STRING } gives the OCTET
// STRING with der false; [0] { SEQUENCE } gives the SEQUENCE with der true. An OCTET STRING in
// constructed form still counts as octets, and an empty [0] gives no node.
ContentOctets OctetsOf(AsnNode* content) {
  AsnNode* value = content;
  if (IsConstructed(value) && AsnIsContext(value, 0)) value = value->count ? value->kids[0] : nullptr;
  if (!value) return {nullptr, false};
  return {value, IsConstructed(value) && !AsnIsOctets(value)};
}

// DER order of two encodings: octet by octet, a prefix first.
bool DerBefore(const std::vector<u8>& a, const std::vector<u8>& b) {
  // Comparing 02 01 05 with 02 01 07 is settled by the third octet, so the first comes before the
  // second. Equal encodings give false both ways round, which the strict ordering of
  // std::stable_sort requires.
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return c != 0 ? c < 0 : a.size() < b.size();
}

}  // namespace

// ---- Sources ---------------------------------------------------------------

P7Src* P7SrcFile(const char* fileName, u32 offset, u32 length) {
  if (!fileName) return nullptr;
  // Length 0 asks for the size of the file, so here the file must exist and hold something. With a
  // length given, the file is not opened and a wrong name shows up only when the source is used.
  if (length == 0) {
    u16 code = 0;
    UfFile* file = UfOpen(fileName, kUfRead | 1, nullptr, &code);
    if (!file) return nullptr;
    length = UfSize(file);
    UfClose(file);
    if (length == 0) return nullptr;
  }
  P7Src* src = static_cast<P7Src*>(AsnAlloc(sizeof(P7Src)));
  const size_t n = std::strlen(fileName);
  char* name = static_cast<char*>(AsnAlloc(n + 1));
  // Both allocations are tried before either is tested, and free accepts NULL, so one branch
  // covers the failure of the first, the second or both.
  if (!src || !name) {
    std::free(src);
    std::free(name);
    return nullptr;
  }
  std::memcpy(name, fileName, n + 1);
  *src = P7Src{kP7SrcFile, nullptr, offset, name, length};
  return src;
}

// The octets are copied, so the caller may change or release its buffer as soon as this returns.
// P7SrcFree releases the copy.
P7Src* P7SrcMem(const u8* data, u32 length) {
  if (!data || length == 0) return nullptr;
  P7Src* src = static_cast<P7Src*>(AsnAlloc(sizeof(P7Src)));
  u8* copy = static_cast<u8*>(AsnAlloc(length));
  if (!src || !copy) {
    std::free(src);
    std::free(copy);
    return nullptr;
  }
  std::memcpy(copy, data, length);
  *src = P7Src{kP7SrcMemory, copy, 0, nullptr, length};
  return src;
}

void P7SrcFree(P7Src* src) {
  if (!src) return;
  std::free(src->data);
  std::free(src->fileName);
  std::free(src);
}

// ---- Objects ---------------------------------------------------------------

P7Obj* P7New(u32 type, P7Src* src) {
  if (type < kP7Data || type > kP7SignedEnveloped) return nullptr;
  if (src && src->kind != kP7SrcMemory && src->kind != kP7SrcFile) return nullptr;
  AsnNode* content = nullptr;
  // Plain data takes the source as raw octets, while the other types parse it and insist on a
  // complete ContentInfo. Without a source, plain data has no content node, and the other types
  // get a ContentInfo that names the data type but has no [0].
  if (type == kP7Data) {
    if (src && src->kind == kP7SrcMemory) content = AsnNewOctets(kAsnTagOctetString, src->data, src->length);
    if (src && src->kind == kP7SrcFile)
      content = AsnNewIndirect(kAsnTagOctetString, src->fileName, nullptr, 0, src->length, 0);
    if (src && !content) return nullptr;
  } else if (!src) {
    content = P7ContentInfo(kOidData, nullptr);
    if (!content) return nullptr;
  } else {
    content = src->kind == kP7SrcMemory ? DERparse(src->data, src->length) : AsnParseFile(src->fileName, src->offset);
    if (!P7IsContentInfo(content)) {
      AsnFree(content);
      return nullptr;
    }
  }
  // From here on the object owns the content, and P7Free releases both. The fields not assigned
  // below must come zeroed from AsnAlloc, since EnsureSet and P7Free read them.
  P7Obj* obj = static_cast<P7Obj*>(AsnAlloc(sizeof(P7Obj)));
  if (!obj) {
    AsnFree(content);
    return nullptr;
  }
  obj->type = type;
  obj->content = content;
  // Both sets are made at once because P7BuildSigned refuses a NULL set but accepts an empty one.
  // A message that carries certificates and no signer can thus be built.
  if (type == kP7Signed && (!EnsureSet(&obj->signerInfos) || !EnsureSet(&obj->digestAlgorithms))) {
    P7Free(obj);
    return nullptr;
  }
  return obj;
}

void P7Free(P7Obj* obj) {
  if (!obj) return;
  // Each field holds a reference of its own. Parts that also hang in the root were shared when it
  // was built, so the order of release does not matter.
  for (AsnNode* node : {obj->root, obj->content, obj->recipientInfos, obj->signerInfos, obj->certificates, obj->crls,
                        obj->digestAlgorithms})
    AsnFree(node);
  std::free(obj);
}

u32 P7Type(const P7Obj* obj) { return obj ? obj->type : 0; }
AsnNode* P7Root(const P7Obj* obj) { return obj ? obj->root : nullptr; }
AsnNode* P7Content(const P7Obj* obj) { return obj ? obj->content : nullptr; }

// What is saved is the root of the last successful build. The add functions change the parts
// without building a root, so a message is built after its last part was added and then saved.
bool P7Save(const char* fileName, P7Obj* obj) {
  return fileName && obj && obj->root && AsnSaveFile(fileName, obj->root) != 0;
}

// ---- Parts -----------------------------------------------------------------

bool P7AddCert(P7Obj* obj, AsnNode* certificate) {
  if (!obj || !EnsureSet(&obj->certificates)) return false;
  return CrtCheck(certificate) && AppendShared(obj->certificates, certificate);
}

bool P7AddCrl(P7Obj* obj, AsnNode* crl) {
  if (!obj || !EnsureSet(&obj->crls)) return false;
  return CrlCheck(crl) && AppendShared(obj->crls, crl);
}

bool P7AddSignerInfo(P7Obj* obj, AsnNode* signerInfo) {
  if (!obj || (obj->type != kP7Signed && obj->type != kP7SignedEnveloped)) return false;
  // The check also names the children. P7EncryptDigests later looks for the name
  // \"encryptedDigest\", so a SignerInfo that got into the set unchecked could not be found there.
  if (!AsnIsSeq(signerInfo) || !P7ChkSignerInfo(signerInfo) || !EnsureSet(&obj->signerInfos)) return false;
  // After the check the third child is the digestAlgorithm, its first the OID.
  const i32 row = signerInfo->kids[2]->kids[0]->row;
  // The digest is entered before the signer, so a signer in the set has its algorithm listed in
  // digestAlgorithms. An OID whose row lies outside the table is refused with the signer.
  return P7AddDigestAlg(obj, row) && AppendShared(obj->signerInfos, signerInfo);
}

bool P7AddDigestAlg(P7Obj* obj, i32 row) {
  if (!obj || row < 0 || row >= kAsnOidRows || !EnsureSet(&obj->digestAlgorithms)) return false;
  AsnNode* set = obj->digestAlgorithms;
  // A digest that is already listed counts as success, so two signers using the same digest leave
  // one entry. Elements are compared by the row of their OID; the parameters play no part.
  for (u32 i = 0; i < set->count; ++i) {
    const AsnNode* element = set->kids[i];
    if (IsConstructed(element) && element->count >= 1 && element->kids[0]->kind == kAsnOid &&
        element->kids[0]->row == row)
      return true;
  }
  AsnNode* algorithm = TreeBuilder().add(OidOfRow(row)).add(AsnNewNull()).take();
  if (algorithm && AsnAdd(set, algorithm)) return true;
  AsnFree(algorithm);
  return false;
}

bool P7AddRecipInfo(P7Obj* obj, AsnNode* recipientInfo) {
  if (!obj || !recipientInfo || !EnsureSet(&obj->recipientInfos)) return false;
  return AppendShared(obj->recipientInfos, recipientInfo);
}

// ---- Content octets ----------------------------------------------------------

AsnNode* P7ApplyContent(AlgRec* alg, AsnNode* content) {
  // Digests and ciphers both pass through here, so the choice of octets is the same for a
  // messageDigest, a direct signature and an encrypted content. Changing OctetsOf changes all of
  // them together.
  const ContentOctets octets = OctetsOf(content);
  if (!alg || !octets.node) return nullptr;
  return octets.der ? AlgApplyDer(alg, octets.node, false) : AlgApply(alg, octets.node);
}

bool P7HasLeafForm(AsnNode* content) {
  const ContentOctets octets = OctetsOf(content);
  // True for a structure, and for a [0] that does not have exactly one child. [0] { OCTET STRING }
  // gives false, [0] { SEQUENCE } gives true, and so does an empty [0].
  return octets.der || (IsConstructed(content) && AsnIsContext(content, 0) && content->count != 1);
}

bool P7SortDer(AsnNode* set) {
  if (!IsConstructed(set)) return false;
  // Each element is encoded once and kept beside its node, so sorting does not encode again at
  // every comparison. The set is not touched until every encoding has succeeded; a failure leaves
  // the old order.
  std::vector<std::pair<std::vector<u8>, AsnNode*>> elements;
  for (u32 i = 0; i < set->count; ++i) {
    u32 size = 0;
    AsnBlock<u8> der(AsnEncode(set->kids[i], &size));
    if (!der) return false;
    elements.emplace_back(std::vector<u8>(der.get(), der.get() + size), set->kids[i]);
  }
  std::stable_sort(elements.begin(), elements.end(),
                   [](const auto& a, const auto& b) { return DerBefore(a.first, b.first); });
  // Only the pointers trade places. No reference is taken or dropped, and the lengths stay right
  // because the elements are the same.
  for (u32 i = 0; i < set->count; ++i) set->kids[i] = elements[i].second;
  return true;
}

// PKCS#7 digests the attributes under the SET tag, although in the message they stand under [0].
// Working on a new SET gives the same digest for either tag and leaves the order of the attributes
// passed in alone.
AsnNode* P7DigestAttrs(AlgRec* digest, AsnNode* attrs) {
  if (!IsDigest(digest) || !IsConstructed(attrs)) return nullptr;
  // A SET of the same elements, shared, so the message keeps its own.
  AsnTree set(AsnNewConstructed(kAsnTagSet));
  if (!set) return nullptr;
  for (u32 i = 0; i < attrs->count; ++i)
    if (!AppendShared(set.get(), attrs->kids[i])) return nullptr;
  if (!P7SortDer(set.get())) return nullptr;
  return AlgApplyDer(digest, set.get(), true);
}

// ---- SignerInfo and RecipientInfo ---------------------------------------------

AsnNode* P7AuthAttrs(AlgRec* digest, AsnNode* extraAuthAttrs, AsnNode* content, i32 contentTypeRow, bool* none) {
  *none = false;
  // PKCS#7 lets the attributes be left out when the content is plain data. *none tells this valid
  // NULL from the NULL of a failure, so callers have to look at both.
  if (!extraAuthAttrs && (contentTypeRow == -1 || contentTypeRow == kOidData)) {
    *none = true;
    return nullptr;
  }
  if (extraAuthAttrs && !IsConstructed(extraAuthAttrs)) return nullptr;
  TreeBuilder set(kAsnTagSet);
  if (contentTypeRow != -1) set.add(Attribute(kOidContentType, OidOfRow(contentTypeRow)));
  // The digest of the content travels in this attribute. Once attributes exist, the signature
  // covers them, and the content only through this value.
  set.add(Attribute(kOidMessageDigest, P7ApplyContent(digest, content)));
  for (u32 i = 0; extraAuthAttrs && i < extraAuthAttrs->count; ++i) set.add(Shared(extraAuthAttrs->kids[i]));
  AsnTree attrs(set.take());
  // DER wants the elements of a SET OF in the order of their encodings. P7DigestAttrs sorts by the
  // same rule, so the order written into the message is also the order that was signed.
  return attrs && P7SortDer(attrs.get()) ? attrs.release() : nullptr;
}

AsnNode* P7SignDigest(AlgRec* digest, AlgRec* rsaPrivate, AsnNode* attrs, AsnNode* content) {
  if (!IsDigest(digest) || !IsRsa(rsaPrivate, 1)) return nullptr;
  // With attributes their digest is signed, otherwise the digest of the content itself. A verifier
  // has to make the same choice, depending on whether the SignerInfo carries attributes.
  AsnNode* d = attrs ? P7DigestAttrs(digest, attrs) : P7ApplyContent(digest, content);
  AsnTree info(TreeBuilder().add(AlgToAsn(digest)).add(d).take());
  if (!info) return nullptr;
  u32 size = 0;
  AsnBlock<u8> der(AsnEncode(info.get(), &size));
  // The DigestInfo is encoded and put into an OCTET STRING so that the RSA step works on its
  // complete DER as plain octets, the algorithm identifier included.
  AsnTree block(der ? AsnNewOctets(kAsnTagOctetString, der.get(), size) : nullptr);
  return block ? AlgApply(rsaPrivate, block.get()) : nullptr;
}

AsnNode* P7NewSignerInfo(AlgRec* digest, AlgRec* rsaPrivate, AsnNode* signerCert, AsnNode* extraAuthAttrs,
                         AsnNode* unauthAttrs, AsnNode* content, i32 contentTypeRow) {
  if (!IsDigest(digest) || !IsRsa(rsaPrivate, 1) || !content || !CrtCheck(signerCert)) return nullptr;
  if (unauthAttrs && !IsConstructed(unauthAttrs)) return nullptr;
  bool none = false;
  AsnTree attrs(P7AuthAttrs(digest, extraAuthAttrs, content, contentTypeRow, &none));
  if (!attrs && !none) return nullptr;
  AsnTree encryptedDigest(P7SignDigest(digest, rsaPrivate, attrs.get(), content));
  if (!encryptedDigest) return nullptr;
  TreeBuilder signerInfo;
  signerInfo.add(NewInteger(1)).add(CrtIssuerSerial(signerCert)).add(AlgToAsn(digest));
  if (attrs) {
    // The tag is changed after signing, and the reference then moves into the SignerInfo. Here the
    // [0] stands in place of the SET identifier.
    attrs->tag = kAsnContextConstructed | 0;
    signerInfo.add(attrs.release());
  }
  signerInfo.add(RsaAlgorithmId()).add(encryptedDigest.release());
  if (unauthAttrs) {
    // The caller's own node receives the [1] tag, because the SignerInfo shares it instead of
    // copying it. The caller still keeps its reference.
    unauthAttrs->tag = kAsnContextConstructed | 1;
    signerInfo.add(Shared(unauthAttrs));
  }
  return signerInfo.take();
}

AlgRec* P7CrtPubAlg(AsnNode* certificate) {
  const AsnNode* key = AsnFind(AsnFind(certificate, "subjectPublicKeyInfo"), "subjectPublicKey");
  if (!key || key->kind != kAsnBits || key->len < 2) return nullptr;
  // The BIT STRING holds the key as DER of its own, one octet shorter than len. The length test
  // above makes sure that at least one octet is left to parse.
  AsnTree tree(DERparse(key->buf, key->len - 1));
  AlgPtr rsa(tree ? AlgFromAsn(tree.get()) : nullptr);
  if (!rsa || rsa->kind != kAlgRsa) return nullptr;
  // Marked as public whatever the parser set, since P7WrapKey accepts only isPrivate 0.
  rsa->rsa.isPrivate = 0;
  return rsa.release();
}

AsnNode* P7WrapKey(AlgRec* contentCipher, AlgRec* rsa) {
  if (!IsCipher(contentCipher) || !IsRsa(rsa, 0)) return nullptr;
  u32 keyLen = 0;
  u8* key = AlgGetKey(contentCipher, &keyLen);
  if (!key) return nullptr;
  AsnSecretTree plain(AsnNewOctets(kAsnTagOctetString, key, keyLen));
  // The clear key is wiped before its buffer goes back to the heap. The node made above must hold
  // its own octets by now, and that second copy is left to AsnSecretTree.
  Wipe(key, keyLen);
  std::free(key);
  return plain ? AlgApply(rsa, plain.get()) : nullptr;
}

// The key wrapped for the recipient is the one contentCipher holds now. The same key must encrypt
// the content in the later build, or the recipient unwraps a key that does not open it.
AsnNode* P7NewRecipInfo(AlgRec* contentCipher, AsnNode* recipientCert) {
  if (!CrtCheck(recipientCert)) return nullptr;
  AlgPtr rsa(P7CrtPubAlg(recipientCert));
  AsnNode* encryptedKey = rsa ? P7WrapKey(contentCipher, rsa.get()) : nullptr;
  if (!encryptedKey) return nullptr;
  return TreeBuilder()
      .add(NewInteger(0))
      .add(CrtIssuerSerial(recipientCert))
      .add(RsaAlgorithmId())
      .add(encryptedKey)
      .take();
}

// ---- Builders ----------------------------------------------------------------

AsnNode* P7ContentInfo(i32 row, AsnNode* content) {
  TreeBuilder contentInfo;
  contentInfo.add(OidOfRow(row));
  if (content) contentInfo.add(TreeBuilder(kAsnContextConstructed | 0).add(content).take());
  return contentInfo.take();
}

AsnNode* P7EncContentInfo(AlgRec* contentCipher, AsnNode* innerContentInfo) {
  // This comes first because it proves that the ContentInfo has two children, and the test below
  // reads the first of them.
  AsnNode* content = ContentOf(innerContentInfo);
  if (!IsCipher(contentCipher) || !content || innerContentInfo->kids[0]->kind != kAsnOid) return nullptr;
  AsnNode* encrypted = P7ApplyContent(contentCipher, content);
  // The encryptedContent is [0] IMPLICIT OCTET STRING, so the context tag replaces the universal
  // one and no wrapper is added.
  if (encrypted) encrypted->tag = kAsnContextPrimitive | 0;
  return TreeBuilder()
      .add(AsnCopy(innerContentInfo->kids[0]))
      .add(AlgToAsn(contentCipher))
      .add(encrypted)
      .take();
}

bool P7EncryptDigests(P7Obj* obj, AlgRec* contentCipher) {
  if (!obj || !IsCipher(contentCipher) || !IsConstructed(obj->signerInfos)) return false;
  for (u32 i = 0; i < obj->signerInfos->count; ++i) {
    AsnNode* signerInfo = obj->signerInfos->kids[i];
    AsnNode** slot = nullptr;
    // The digest is found by name because optional attributes shift it: without authenticated
    // attributes it is child 4 counted from 0, with them child 5.
    for (u32 k = 0; IsConstructed(signerInfo) && k < signerInfo->count && !slot; ++k)
      if (std::strcmp(signerInfo->kids[k]->name, "encryptedDigest") == 0) slot = &signerInfo->kids[k];
    AsnNode* encrypted = slot ? AlgApply(contentCipher, *slot) : nullptr;
    if (!encrypted) return false;
    // The replacement takes over the name, so a search by name still works. Other holders of this
    // SignerInfo see the change too, as the set shares the node.
    SetLabel(encrypted, "encryptedDigest");
    AsnFree(*slot);
    *slot = encrypted;
  }
  // A block cipher may make the digest longer, so the lengths stored above it are brought up to
  // date after the last replacement.
  return AsnFixLen(obj->signerInfos);
}

bool P7BuildData(P7Obj* obj) {
  if (!obj || obj->type != kP7Data) return false;
  ReleaseRoot(obj);
  // The root gets a reference of its own and the object keeps its content for another build. No
  // content is allowed here: the root is then a ContentInfo with the type alone.
  if (obj->content && !Shared(obj->content)) return false;
  obj->root = P7ContentInfo(kOidData, obj->content);
  return obj->root != nullptr;
}

bool P7BuildDigested(P7Obj* obj, AlgRec* digest) {
  if (!obj || obj->type != kP7Digested || !IsDigest(digest)) return false;
  ReleaseRoot(obj);
  AsnNode* content = ContentOf(obj->content);
  // The digest is made before the body, so an unusable content ends the build while there is
  // nothing to release.
  AsnNode* d = content ? P7ApplyContent(digest, content) : nullptr;
  if (!d) return false;
  return SetRoot(obj, kOidDigestedData,
                 TreeBuilder().add(NewInteger(0)).add(AlgToAsn(digest)).add(Shared(obj->content)).add(d).take());
}

bool P7BuildEncrypted(P7Obj* obj, AlgRec* contentCipher) {
  if (!obj || obj->type != kP7Encrypted) return false;
  ReleaseRoot(obj);
  AsnNode* encrypted = P7EncContentInfo(contentCipher, obj->content);
  if (!encrypted) return false;
  return SetRoot(obj, kOidEncryptedData, TreeBuilder().add(NewInteger(0)).add(encrypted).take());
}

bool P7BuildEnveloped(P7Obj* obj, AlgRec* contentCipher) {
  // A recipient set must exist, so P7AddRecipInfo has to come before this call.
  if (!obj || obj->type != kP7Enveloped || !obj->recipientInfos) return false;
  ReleaseRoot(obj);
  AsnNode* encrypted = P7EncContentInfo(contentCipher, obj->content);
  if (!encrypted) return false;
  return SetRoot(obj, kOidEnvelopedData,
                 TreeBuilder().add(NewInteger(0)).add(Shared(obj->recipientInfos)).add(encrypted).take());
}

bool P7BuildSigned(P7Obj* obj) {
  if (!obj || obj->type != kP7Signed || !obj->content || !obj->signerInfos || !obj->digestAlgorithms) return false;
  ReleaseRoot(obj);
  TreeBuilder body;
  // The parts are added in the order in which P7ChkSigned takes them; certificates and crls are
  // left out when there are none. Each part is shared, so the object can take more parts and be
  // built again.
  body.add(NewInteger(1)).add(Shared(obj->digestAlgorithms)).add(Shared(obj->content));
  AddTagged(body, obj->certificates, kAsnContextConstructed | 0);
  AddTagged(body, obj->crls, kAsnContextConstructed | 1);
  body.add(Shared(obj->signerInfos));
  return SetRoot(obj, kOidSignedData, body.take());
}

bool P7BuildSignedEnveloped(P7Obj* obj, AlgRec* contentCipher) {
  if (!obj || obj->type != kP7Signed || !ContentOf(obj->content) || !IsConstructed(obj->signerInfos) ||
      obj->signerInfos->count == 0 || !obj->recipientInfos || !obj->digestAlgorithms || !IsCipher(contentCipher))
    return false;
  ReleaseRoot(obj);
  // The type changes before the first digest is replaced. The digests are encrypted in place, so a
  // second call would encrypt them twice; the type test above now refuses it, even if this build
  // fails later on.
  obj->type = kP7SignedEnveloped;
  if (!P7EncryptDigests(obj, contentCipher)) return false;
  AsnNode* encrypted = P7EncContentInfo(contentCipher, obj->content);
  if (!encrypted) return false;
  TreeBuilder body;
  body.add(NewInteger(1)).add(Shared(obj->recipientInfos)).add(Shared(obj->digestAlgorithms)).add(encrypted);
  AddTagged(body, obj->certificates, kAsnContextConstructed | 0);
  AddTagged(body, obj->crls, kAsnContextConstructed | 1);
  body.add(Shared(obj->signerInfos));
  return SetRoot(obj, kOidSignedAndEnvelopedData, body.take());
}

}  // namespace qel
