// Signed objects: the shape check, DigestInfo, signing, re-signing and the
// strict verification of the PKCS#1 v1.5 signature.
#include "asn/signed_object.h"

#include <cstring>

#include "asn/der.h"
#include "crypto/cipher.h"
#include "crypto/sha1.h"
#include "support/alerts.h"

namespace qel {
namespace {

using E = AsnEntry;

// Cuts a label longer than kAsnNameMax. strncpy leaves no terminator when it cuts, so the last
// octet is set by hand.
void SetLabel(AsnNode* node, const char* label) {
  std::strncpy(node->name, label, kAsnNameMax);
  node->name[kAsnNameMax] = '\0';
}

// A constructed node that got every one of its `count` items: AsnBuild
// leaves out an item it could not make, so a build under memory pressure
// is checked this way.
AsnNode* Whole(AsnNode* node, u32 count) {
  // A short node is released together with the items it already took over, so callers have only
  // NULL to handle.
  if (node && node->count == count) return node;
  AsnFree(node);
  return nullptr;
}

// DigestInfo of a digest: SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING },
// without the NULL when withNull is false.
AsnNode* DigestInfoTree(i32 digestRow, const u8* digest, bool withNull) {
  // The inner SEQUENCE is checked on its own before it goes into the outer one, whose count says
  // nothing about a missing OID or NULL inside it.
  AsnNode* algorithm = withNull ? Whole(AsnBuild(kAsnTagSequence, {E::OidRow(digestRow), E::Own(AsnNewNull())}), 2)
                                : Whole(AsnBuild(kAsnTagSequence, {E::OidRow(digestRow)}), 1);
  if (!algorithm) return nullptr;
  // The algorithm node passes to the outer build here. If the OCTET STRING can't be made, the
  // count is 1 instead of 2 and Whole releases both levels.
  return Whole(AsnBuild(kAsnTagSequence,
                        {E::Own(algorithm), E::Own(AsnNewOctets(kAsnTagOctetString, digest, DigestRowLen(digestRow)))}),
               2);
}

// The DER of a DigestInfo into out (room for kRsaWorkArea octets); its length,
// or 0.
u32 DigestInfoDer(i32 digestRow, const u8* digest, bool withNull, u8* out) {
  AsnTree info(DigestInfoTree(digestRow, digest, withNull));
  if (!info) return 0;
  u32 n = 0;
  AsnBlock<u8> der(AsnEncode(info.get(), &n));
  // The caller's buffer has a fixed size, so the length is tested before the copy.
  if (!der || n > kRsaWorkArea) return 0;
  std::memcpy(out, der.get(), n);
  return n;
}

// The bounds keep k = nbits / 8 between 8 and 2048: k - 3 can't reach zero in the block
// arithmetic, and one block fits in kRsaWorkArea.
bool GoodKeyBits(u16 nbits) { return nbits >= 64 && nbits <= 16384 && nbits % 64 == 0; }

// A slot copied for an RSA export, which drops leading zero digits of its
// numbers in place: NULL for an absent number (or one too long for a slot).
class NumberCopy {
 public:
  explicit NumberCopy(const u16* slot) {
    // The count is bounded before it sizes the copy. For 65537 it is 2, so three words are copied:
    // the count and two digits.
    present_ = slot[0] != 0 && slot[0] <= kRsaSlotDigits;
    if (present_) std::memcpy(words_, slot, (slot[0] + 1u) * sizeof(u16));
  }
  // The copies can hold d, p and q, so the stack words are wiped on every way out of the scope.
  ~NumberCopy() { Wipe(words_, sizeof words_); }
  NumberCopy(const NumberCopy&) = delete;
  NumberCopy& operator=(const NumberCopy&) = delete;
  u16* get() { return present_ ? words_ : nullptr; }

 private:
  bool present_;
  u16 words_[kRsaSlotWords];
};

// The RSA signature of a DigestInfo DER: PKCS#1 type 1 by PADPKCS1, then
// RSASIGN with d, p and q (the export derives the rest from them). The
// signature's length through sigLen; false on failure.
bool SignDigestInfo(const u8* info, u32 infoLen, const RsaKeyRecord* key, u8* sig, u32* sigLen) {
  u16 nbits = key->nbits;
  const u32 k = nbits / 8;
  // Rounds up to whole blocks before PADPKCS1 writes into the fixed buffer. With k = 128, 35
  // octets give (35 + 124) / 125 = 1 block; with k = 8 they give 39 / 5 = 7 blocks, 56 octets.
  // GoodKeyBits must come first, because it rules out a zero divisor.
  if (!GoodKeyBits(nbits) || uint64_t{k} * ((infoLen + k - 4) / (k - 3)) > kRsaWorkArea) return false;
  u8 padded[kRsaWorkArea];
  u32 padLen = 0;
  const u16 blockType = 1, add = 0;
  u16 status;
  if (PADPKCS1(info, &infoLen, &nbits, &blockType, padded, &padLen, &add, &status) != 0) return false;
  // The key is const and may be used again, so RSASIGN gets copies it can trim. An absent p or q
  // reaches it as NULL.
  NumberCopy d(key->d), n(key->n), p(key->p), q(key->q);
  const bool ok =
      RSASIGN(padded, &padLen, d.get(), n.get(), p.get(), q.get(), nullptr, nullptr, nullptr, &nbits, sig, &status) == 0;
  *sigLen = padLen;
  return ok;
}

// The signature row of a signed object that TbsCheck accepted, when it names
// a known signature algorithm; else -1.
i32 SignedWithRow(const AsnNode* signedObject) {
  // The indexing relies on TbsCheck having found three children and an OID first in the second
  // one.
  const i32 row = signedObject->kids[1]->kids[0]->row;
  return SignatureDigestRow(row) < 0 ? -1 : row;
}

}  // namespace

i32 SignatureDigestRow(i32 signatureRow) {
  switch (signatureRow) {
    case kOidMd2WithRSAEncryption: return kOidMd2;
    case kOidMd5WithRSAEncryption: return kOidMd5;
    case kOidSha1WithRSAEncryption: return kOidSha1;
    // Callers take -1 as a refusal, so this switch also decides which signature algorithms can be
    // signed or verified.
    default: return -1;
  }
}

u32 DigestRowLen(i32 digestRow) {
  switch (digestRow) {
    case kOidMd2:
    case kOidMd5: return 16;
    case kOidSha1: return 20;
    default: return 0;
  }
}

bool DigestOf(i32 digestRow, const u8* data, u32 n, u8* out) {
  static const u8 kNothing = 0;
  // Gives the exports a valid address when the caller passes NULL for an empty message.
  const u8* in = data ? data : &kNothing;
  // Both flags are set because the whole message goes through in one call.
  const u16 start = 1, final = 1;
  u16 status;
  switch (digestRow) {
    case kOidMd2: return MD2(in, &n, &start, &final, out, &status) == 0;
    case kOidMd5: return MD5(in, &n, &start, &final, out, &status) == 0;
    case kOidSha1: {
      if (n != 0) return SHA1(in, &n, &start, &final, out, &status) == 0;
      // The empty message is one block: 0x80, zeros, a bit count of 0.
      Sha1Ctx ctx;
      // The padded block is built by hand and run through one transform. The block is held as
      // 32-bit words, so the 0x80 octet sits at the top of word 0.
      Sha1Init(&ctx);
      std::memset(ctx.data, 0, sizeof ctx.data);
      ctx.data[0] = 0x80000000u;
      Sha1Transform(&ctx);
      // Each state word goes out most significant octet first: 0xDA39A3EE becomes DA 39 A3 EE.
      for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<u8>(ctx.h[i] >> (24 - 8 * b));
      return true;
    }
    default: return false;
  }
}

bool TbsCheck(AsnNode* node) {
  // The mask keeps only the tag number, 16 for SEQUENCE; the class bits are not looked at.
  if (!node || node->kind != kAsnConstructed || (node->tag & 0x1F) != 16 || node->count != 3) return false;
  AsnNode* signedWith = node->kids[1];
  AsnNode* signature = node->kids[2];
  if (signedWith->kind != kAsnConstructed || signedWith->count < 1 || signedWith->count > 2) return false;
  if (signedWith->kids[0]->kind != kAsnOid) return false;
  if (signedWith->count == 2 && signedWith->kids[1]->kind != kAsnNull) return false;
  if (signature->kind != kAsnBits || signature->unused != 0) return false;
  // Labels are set only after every test has passed, so a rejected tree keeps its names.
  SetLabel(node->kids[0], "TBSObject");
  SetLabel(signedWith, "signedWith");
  SetLabel(signature, "signature");
  return true;
}

AsnNode* DigestInfoNew(const u8* data, u32 n, i32 row) {
  const i32 digestRow = SignatureDigestRow(row);
  u8 digest[kDigestMax];
  if (digestRow < 0 || !DigestOf(digestRow, data, n, digest)) return nullptr;
  // New signatures carry the NULL parameters; the form without them is accepted only when
  // verifying.
  return DigestInfoTree(digestRow, digest, true);
}

u8* TbsDigest(i32 row, AsnNode* tbs, u32* len) {
  if (!tbs || !len) return nullptr;
  u32 n = 0;
  // The digest covers a fresh encoding of the tree, so edits made to the TBS part since it was
  // parsed are included.
  AsnBlock<u8> der(AsnEncode(tbs, &n));
  if (!der) return nullptr;
  AsnTree info(DigestInfoNew(der.get(), n, row));
  return info ? AsnEncode(info.get(), len) : nullptr;
}

AsnNode* TbsSignNew(i32 row, AsnNode* tbs, const RsaKeyRecord* key) {
  if (!tbs || !key) return nullptr;
  u32 infoLen = 0;
  AsnBlock<u8> info(TbsDigest(row, tbs, &infoLen));
  if (!info) return nullptr;
  u8 sig[kRsaWorkArea];
  u32 sigLen = 0;
  // Signing comes before any node is built, so a refused key leaves no tree to release.
  if (!SignDigestInfo(info.get(), infoLen, key, sig, &sigLen)) return nullptr;
  AsnNode* signedWith = Whole(AsnBuild(kAsnTagSequence, {E::OidRow(row), E::Own(AsnNewNull())}), 2);
  if (!signedWith) return nullptr;
  // The names label the item that follows and don't count as items, hence 3 for six entries.
  return Whole(AsnBuild(kAsnTagSequence, {E::Name("TBSObject"), E::Share(tbs), E::Name("signedWith"),
                                          E::Own(signedWith), E::Name("signature"),
                                          E::Own(AsnNewBits(kAsnTagBitString, sig, sigLen, 0))}),
               3);
}

bool TbsResign(AsnNode* signedObject, const RsaKeyRecord* key) {
  if (!key || !TbsCheck(signedObject)) return false;
  // The object keeps its algorithm: the new signature uses the one its signedWith part names.
  const i32 row = SignedWithRow(signedObject);
  if (row < 0) return false;
  u32 infoLen = 0;
  AsnBlock<u8> info(TbsDigest(row, signedObject->kids[0], &infoLen));
  if (!info) return false;
  u8 sig[kRsaWorkArea];
  u32 sigLen = 0;
  if (!SignDigestInfo(info.get(), infoLen, key, sig, &sigLen)) return false;
  // The new buffer is filled before the old one is released, so a failure up to here leaves the
  // old signature in place.
  u8* bits = static_cast<u8*>(AsnAlloc(sigLen));
  if (!bits) return false;
  std::memcpy(bits, sig, sigLen);
  AsnNode* signature = signedObject->kids[2];
  std::free(signature->buf);
  signature->buf = bits;
  // The length counts the unused-bits octet that buf doesn't hold: a 128-octet signature has len
  // 129. Enclosing lengths need fixing only when this one changes, as with a key of another size.
  if (signature->len != sigLen + 1) {
    signature->len = sigLen + 1;
    AsnFixLen(signedObject);
  }
  return true;
}

int TbsVerify(AsnNode* signedObject, const RsaKeyRecord* key) {
  // The shape is judged before the key, so a malformed object gives -1 even when key is NULL,
  // while a missing key gives 1.
  if (!TbsCheck(signedObject)) return -1;
  const i32 row = SignedWithRow(signedObject);
  if (row < 0) return -1;
  const AsnNode* signature = signedObject->kids[2];
  u32 sigLen = signature->len - 1;
  if (!key || sigLen == 0 || sigLen > kRsaWorkArea) return 1;

  // The public operation on the signature: the block the signer padded.
  u8 block[kRsaWorkArea];
  u16 nbits = key->nbits;
  NumberCopy n(key->n);
  u16 status;
  // On return sigLen is the length of the recovered block, no longer that of the signature.
  if (RSACHK(signature->buf, &sigLen, key->e, n.get(), &nbits, block, &status) != 0) return 1;

  // The block this side expects, from the TBS part as it is now.
  const i32 digestRow = SignatureDigestRow(row);
  u32 tbsLen = 0;
  AsnBlock<u8> tbs(AsnEncode(signedObject->kids[0], &tbsLen));
  u8 digest[kDigestMax];
  if (!tbs || !DigestOf(digestRow, tbs.get(), tbsLen, digest)) return 1;
  for (bool withNull : {true, false}) {
    u8 info[kRsaWorkArea], expected[kRsaWorkArea];
    const u32 infoLen = DigestInfoDer(digestRow, digest, withNull, info);
    const u32 expectedLen = infoLen ? PadPkcs1Type1(info, infoLen, nbits, expected, sizeof expected) : 0;
    if (expectedLen == sigLen && std::memcmp(expected, block, sigLen) == 0) return 0;
  }
  return 1;
}

bool RsaOpenSignature(const u8* sig, u32 sigLen, const RsaKeyRecord* key, u8* block, u32* blockLen) {
  *blockLen = 0;
  if (!key || sigLen == 0 || sigLen > kRsaWorkArea) return false;
  u16 nbits = key->nbits;
  NumberCopy n(key->n);
  u16 status;
  // The by-value sigLen serves as the in and out length; the caller's blockLen stays 0 if the call
  // fails.
  if (RSACHK(sig, &sigLen, key->e, n.get(), &nbits, block, &status) != 0) return false;
  *blockLen = sigLen;
  return true;
}

bool SignatureBlockMatches(const u8* block, u32 blockLen, u16 nbits, i32 digestRow, const u8* digest) {
  // An unknown row has digest length 0 and would otherwise yield a DigestInfo with an empty
  // digest.
  if (DigestRowLen(digestRow) == 0) return false;
  for (bool withNull : {true, false}) {
    u8 info[kRsaWorkArea], expected[kRsaWorkArea];
    const u32 infoLen = DigestInfoDer(digestRow, digest, withNull, info);
    const u32 expectedLen = infoLen ? PadPkcs1Type1(info, infoLen, nbits, expected, sizeof expected) : 0;
    // The test for 0 keeps a DigestInfo that couldn't be built from matching an empty block.
    if (expectedLen != 0 && expectedLen == blockLen && std::memcmp(expected, block, blockLen) == 0) return true;
  }
  return false;
}

bool DigestInfoEqual(const u8* a, const u8* b, u32 na, u32 nb) {
  // The digest pointers collected below point into these trees, which must live until the final
  // comparison.
  AsnTree ta(DERparse(a, na)), tb(DERparse(b, nb));
  const AsnNode* digests[2];
  i32 rows[2];
  const AsnNode* trees[2] = {ta.get(), tb.get()};
  for (int i = 0; i < 2; ++i) {
    const AsnNode* t = trees[i];
    if (!t || t->kind != kAsnConstructed || (t->tag & 0x1F) != 16 || t->count != 2) return false;
    const AsnNode* algorithm = t->kids[0];
    const AsnNode* digest = t->kids[1];
    // Parameters after the OID are not compared, so forms with and without the NULL can be equal.
    if (algorithm->kind != kAsnConstructed || (algorithm->tag & 0x1F) != 16 || algorithm->count < 1 ||
        algorithm->kids[0]->kind != kAsnOid)
      return false;
    // Including the constructed bit in the mask admits only a primitive OCTET STRING.
    if (digest->kind != kAsnOctets || (digest->tag & (0x1F | kAsnConstructedBit)) != 4) return false;
    rows[i] = algorithm->kids[0]->row;
    digests[i] = digest;
  }
  // Two OIDs without a row would both be -1 and look alike, so -1 is refused. Lengths are compared
  // first to keep memcmp inside both digests.
  return rows[0] == rows[1] && rows[0] != -1 && digests[0]->len == digests[1]->len &&
         std::memcmp(digests[0]->val, digests[1]->val, digests[0]->len) == 0;
}

u32 PadPkcs1Type1(const u8* data, u32 n, u16 nbits, u8* out, u32 room) {
  if (!GoodKeyBits(nbits) || n == 0) return 0;
  // Three octets of each block are taken by the leading 00, the type and the 00 separator.
  const u32 k = nbits / 8, d = k - 3;
  const u32 whole = n / d, rest = n % d;
  const uint64_t total = uint64_t{k} * (whole + (rest ? 1 : 0));
  // Tested before the first write, so a result that is too long leaves out untouched.
  if (total > room) return 0;
  u8* block = out;
  // A full group leaves no space for FF octets. With k = 8, 34 octets make six such blocks of 5
  // and leave 4 for the last one.
  for (u32 b = 0; b < whole; ++b, block += k) {
    block[0] = 0x00, block[1] = 0x01, block[2] = 0x00;
    std::memcpy(block + 3, data + uint64_t{b} * d, d);
  }
  // Skipped when n is a multiple of d. With k = 128 and 35 octets, 90 FF octets fill 2 to 91, the
  // separator is at 92 and the data runs from 93 to 127.
  if (rest) {
    block[0] = 0x00, block[1] = 0x01;
    std::memset(block + 2, 0xFF, d - rest);
    block[2 + d - rest] = 0x00;
    std::memcpy(block + 3 + d - rest, data + uint64_t{whole} * d, rest);
  }
  return static_cast<u32>(total);
}

}  // namespace qel
