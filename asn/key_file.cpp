// RSA key files: writing the plain and enciphered key parts and their
// digest, reading a file back into a record, checking its digest, and the
// bare layout. The layout is described in asn/key_file.h.
//
// The key part passes through PAD64, HF1 and the cipher exports as plain
// data, so those calls run inside a TraceSecretScope: a level-2 trace shows
// their lengths, never the private numbers.
#include "asn/key_file.h"

#include <cstdlib>
#include <cstring>

#include "asn/der.h"
#include "crypto/cipher.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {
namespace {

using E = AsnEntry;

struct DigestKey {
  u8 octets[kKeyDigestLen];
};
// Copies the eight digits only; the text's closing NUL is no part of the key.
constexpr DigestKey DefaultDigestKey() {
  DigestKey key{};
  for (u32 i = 0; i < kKeyDigestLen; ++i) key.octets[i] = static_cast<u8>(kKeyDigestKeyDefault[i]);
  return key;
}
// One setting shared by all calls. After a change, a file digested under the earlier default no
// longer passes a check under the new one.
DigestKey digestKeySetting = DefaultDigestKey();

// These are objects with names rather than literals because the exports take their arguments by
// address.
constexpr u16 kPadAdd = 0, kPadRemove = 2;
constexpr u16 kNewKey = 1, kEncipher = 0, kDecipher = 1;

// Raises the alert of a failure (a pending one stays in the status word)
// and gives back the failure's own code.
u16 Failed(u16 code, u16* status) {
  AlertRaise(code);
  if (status) *status = code;
  return code;
}

// The export called last failed: its alert, just raised, is the result.
u16 FailedInside(u16* status) { return Failed(StatusWord ? StatusWord : kAlertNoMemory, status); }

// A block that wipes itself: the encodings of key parts.
class SecretBlock {
 public:
  SecretBlock() = default;
  ~SecretBlock() { Release(); }
  SecretBlock(const SecretBlock&) = delete;
  SecretBlock& operator=(const SecretBlock&) = delete;
  bool Allocate(u32 size) {
    Release();
    // A size of 0 still asks for one octet, so that a null result means only that memory ran out.
    bytes_ = static_cast<u8*>(AsnAlloc(size ? size : 1));
    size_ = bytes_ ? size : 0;
    return bytes_ != nullptr;
  }
  // Takes a block of this code (an encoding) of `size` octets.
  void Adopt(u8* bytes, u32 size) {
    Release();
    bytes_ = bytes;
    size_ = bytes ? size : 0;
  }
  u8* get() const { return bytes_; }
  u8* release() {
    u8* b = bytes_;
    bytes_ = nullptr;
    size_ = 0;
    return b;
  }

 private:
  void Release() {
    if (bytes_) Wipe(bytes_, size_);
    std::free(bytes_);
    bytes_ = nullptr;
  }
  u8* bytes_ = nullptr;
  u32 size_ = 0;
};

bool IsSeqNode(const AsnNode* node) { return node && node->kind == kAsnConstructed && AsnIsSeq(node); }

// A constructed node that got all its `count` items (AsnBuild drops an item
// it could not make); else released.
AsnNode* Whole(AsnNode* node, u32 count) {
  // The count also catches a node that exists but lacks an item, which would otherwise be encoded
  // as a shorter SEQUENCE.
  if (node && node->count == count) return node;
  AsnFreeWiped(node);
  return nullptr;
}

// SEQUENCE { "algorithm" OID row, parameters } or NULL.
AsnNode* Identifier(i32 row, AsnNode* parameters) {
  // A caller's failed allocation of the parameters arrives here as null and is passed on as a null
  // identifier.
  if (!parameters) return nullptr;
  // Labels are not items: of the three entries listed, only the OID and the parameters count,
  // hence 2.
  return Whole(AsnBuild(kAsnTagSequence, {E::Name("algorithm"), E::OidRow(row), E::Own(parameters)}), 2);
}

// The DER of a key part followed by its PAD64 (mode 0) padding, in a block
// of its length + 8 octets; 0 or the failure's alert.
u16 PaddedDer(AsnNode* part, SecretBlock* out, u32* len, u16* status) {
  u32 n = 0;
  SecretBlock der;
  der.Adopt(AsnEncode(part, &n), n);
  if (!der.get()) return Failed(kAlertAsnParse, status);
  // Padding always adds 1 to 8 octets, as kPadded in the header reckons: a DER of 100 octets grows
  // to 104, one of 104 to 112. The 8 spare octets cover the worst case.
  if (!out->Allocate(n + 8)) return Failed(kAlertNoMemory, status);
  std::memcpy(out->get(), der.get(), n);
  u16 code;
  // PAD64 works in place and raises n to the padded length, which the caller then gets.
  if (PAD64(out->get(), &n, &kPadAdd, &code) != 0) return FailedInside(status);
  *len = n;
  return 0;
}

// HF1 of a padded key part under the digest key (HF1 writes its chaining
// value back, so the key is copied first).
u16 DigestOfPart(AsnNode* part, const u8* digestKey, u8 digest[kKeyDigestLen], u16* status) {
  // Stands before PaddedDer so that the scope covers PAD64 in there as well as HF1 below.
  TraceSecretScope secret;
  SecretBlock padded;
  u32 n = 0;
  if (u16 code = PaddedDer(part, &padded, &n, status)) return code;
  u8 chain[kKeyDigestLen];
  std::memcpy(chain, digestKey, kKeyDigestLen);
  u16 code;
  const u16 result = HF1(padded.get(), &n, chain, digest, &code);
  // Wiped before the result is looked at, so the copy of the key goes on success and failure
  // alike.
  Wipe(chain, sizeof chain);
  return result ? FailedInside(status) : 0;
}


// The record of DERTORSA's failures while tracing: the label, this file
// and the line of the failed check.
#define KEY_READ_FAILED(code, label) ReadFailed(code, label, __LINE__)
// Writes a trace record only and hands the code through; the alert itself is raised by DERTORSA
// from the code KeyFileRead returns. The line comes in through the macro, since __LINE__ used in
// here would name this function instead of the check.
u16 ReadFailed(u16 code, const char* label, int line) {
  if (TraceContext) XtrPrintf(TraceContext, "Qel Alert: ERR: func = %s : file = %s, line = %d ", label, __FILE_NAME__, line);
  return code;
}

constexpr char kReadLabel[] = "DERTORSA:";
constexpr char kReadParseLabel[] = "DERTORSA:fallita DERparse";

// The shape every key file has: SEQUENCE of four, the second and third
// SEQUENCEs.
bool KeyFileShape(const AsnNode* file) {
  // The count is tested before the items are touched. The first and fourth items are not examined
  // here; KeyFileDigestCheck tests the fourth itself.
  return IsSeqNode(file) && file->count == 4 && IsSeqNode(file->kids[1]) && IsSeqNode(file->kids[2]);
}

}  // namespace

// Gives a pointer into the setting, not a copy, so a later KeySetDefaultDigestKey changes what it
// points to.
const u8* KeyDefaultDigestKey() { return digestKeySetting.octets; }

// A key given must have 8 octets; they are copied, so the caller's array may go afterwards.
void KeySetDefaultDigestKey(const u8* key) {
  if (key)
    std::memcpy(digestKeySetting.octets, key, kKeyDigestLen);
  else
    digestKeySetting = DefaultDigestKey();
}

AsnNode* KeyWrapTree(const RsaKeyRecord* key, u32 publicOnly, u16* status) {
  AsnSecretTree tree(RsaToKeyTree(key, publicOnly));
  if (!tree) {
    Failed(kAlertNoMemory, status);
    return nullptr;
  }
  // The key tree is encoded first because the part carries its DER as the content of a BIT STRING,
  // not as a subtree.
  u32 n = 0;
  SecretBlock der;
  der.Adopt(AsnEncode(tree.get(), &n), n);
  if (!der.get()) {
    Failed(kAlertAsnParse, status);
    return nullptr;
  }
  // Five entries make three items, the two labels aside. The choice of publicKey or privateKey
  // lives only in memory: KeyFileRead goes by the number of INTEGERs instead.
  AsnNode* part = Whole(
      AsnBuild(kAsnTagSequence, {E::Name("version"), E::Int(0),
                                 E::Own(Identifier(kOidRsaEncryption, AsnNewNull())),
                                 E::Name(publicOnly ? "publicKey" : "privateKey"),
                                 E::Own(AsnNewBits(kAsnTagBitString, der.get(), n, 0))}),
      3);
  if (!part) Failed(kAlertNoMemory, status);
  return part;
}

// Needs key1 or key2: with no key at all the first branch below would run DES with a null key1.
// KeyFileBuild calls it only when one of them is given.
AsnNode* KeyEncipher(AsnNode* part, const u8* key1, const u8* key2, const u8* key3, u16* status) {
  TraceSecretScope secret;
  SecretBlock padded, enciphered;
  u32 n = 0;
  // PaddedDer has already raised the alert and set status. On success n is a multiple of 8, and
  // ECB gives back as many octets as it takes, so a block of n is enough for the result.
  if (PaddedDer(part, &padded, &n, status)) return nullptr;
  if (!enciphered.Allocate(n)) {
    Failed(kAlertNoMemory, status);
    return nullptr;
  }
  i32 row;
  AsnNode* parameters;
  u16 code, result;
  // The choice looks at key2 and key3 only: neither means DES, key2 without key3 means RC5, and
  // key3 means EDE. KeyDecipher must keep the same tests, or files written here would be read with
  // another cipher.
  if (!key2 && !key3) {
    row = kOidDesEcb;
    result = DEAECB(padded.get(), enciphered.get(), &n, &kNewKey, key1, &kEncipher, &code);
    parameters = AsnNewNull();
  } else if (key2 && !key3) {
    row = kOidRc5ECB;
    result = RC5ECB(padded.get(), enciphered.get(), &n, &kNewKey, key2, &kKeyRc5KeyLen, &kKeyRc5Rounds, &kEncipher,
                    &code);
    // States the values RC5ECB was just called with. KeyDecipher uses the same constants and does
    // not read them from the file, so changing them would make existing RC5 files unreadable.
    parameters = AsnBuild(kAsnTagSequence, {E::Int(kKeyRc5KeyLen), E::Int(kKeyRc5Rounds), E::Int(kKeyRc5BlockBits)});
    parameters = Whole(parameters, 3);
  } else {
    row = kOidDesEde3Ecb;
    result = DEA3ECB(padded.get(), enciphered.get(), &n, &kNewKey, key1, key2, key3, &kEncipher, &code);
    parameters = AsnNewNull();
  }
  if (result) {
    // The parameters were built before the result was examined and belong to no tree yet, so they
    // are released here.
    AsnFree(parameters);
    FailedInside(status);
    return nullptr;
  }
  // If the identifier or the octet string could not be made, fewer than 2 items remain and Whole
  // turns that into null; missing parameters end up here too, through Identifier.
  AsnNode* enc = Whole(AsnBuild(kAsnTagSequence, {E::Name("version"), E::Own(Identifier(row, parameters)),
                                                  E::Name("encodedData"),
                                                  E::Own(AsnNewOctets(kAsnTagOctetString, enciphered.get(), n))}),
                       2);
  if (!enc) Failed(kAlertNoMemory, status);
  return enc;
}

AsnNode* KeyDigestWrap(AsnNode* part, const u8* digestKey, u16* status) {
  u8 digest[kKeyDigestLen];
  // The digest is taken over the part as it will stand in the file. For an enciphered part that is
  // the enciphered form, so KeyFileDigestCheck can verify it without deciphering anything.
  if (DigestOfPart(part, digestKey, digest, status)) return nullptr;
  // The part goes in by Share, not Own, because the caller keeps its own hold on it and releases
  // it separately.
  AsnNode* file = Whole(AsnBuild(kAsnTagSequence, {E::Name("version"), E::Int(0),
                                                   E::Own(Identifier(kOidMdc2, AsnNewNull())),
                                                   E::Name("contentInfo"), E::Share(part), E::Name("digest"),
                                                   E::Own(AsnNewOctets(kAsnTagOctetString, digest, kKeyDigestLen))}),
                        4);
  if (!file) Failed(kAlertNoMemory, status);
  return file;
}

u8* KeyFileBuild(const RsaKeyRecord* key, u32 publicOnly, const u8* key1, const u8* key2, const u8* key3, u32* len,
                 u16* status) {
  AsnSecretTree part(KeyWrapTree(key, publicOnly, status));
  if (!part) return nullptr;
  AsnSecretTree file;
  // key3 does not count here: alone it would lead to the plain form, which is why RSATODER refuses
  // it for a private key. For a public key the keys are ignored.
  if (!publicOnly && (key1 || key2)) {
    AsnSecretTree enciphered(KeyEncipher(part.get(), key1, key2, key3, status));
    if (!enciphered) return nullptr;
    // key1 goes before key2, the same order in which XRSACRYP picks the key it gives to XRSACHK;
    // the two must agree or the digest would not match.
    file.reset(KeyDigestWrap(enciphered.get(), key1 ? key1 : key2, status));
  } else {
    file.reset(KeyDigestWrap(part.get(), KeyDefaultDigestKey(), status));
  }
  if (!file) return nullptr;
  u8* der = AsnEncode(file.get(), len);
  if (!der) Failed(kAlertAsnParse, status);
  return der;
}

// outLen starts as n and PAD64 lowers it to the length without padding: 104 octets in may give 100
// out. The block at out still needs room for all n.
u16 KeyDecipher(const u8* in, u32 n, const u8* key1, const u8* key2, const u8* key3, u8* out, u32* outLen) {
  TraceSecretScope secret;
  *outLen = n;
  u16 code, result;
  if (!key2 && !key3)
    result = DEAECB(in, out, &n, &kNewKey, key1, &kDecipher, &code);
  else if (key2 && !key3)
    result = RC5ECB(in, out, &n, &kNewKey, key2, &kKeyRc5KeyLen, &kKeyRc5Rounds, &kDecipher, &code);
  else
    result = DEA3ECB(in, out, &n, &kNewKey, key1, key2, key3, &kDecipher, &code);
  // Padding is removed only after the cipher succeeded. ECB itself does not notice a wrong key;
  // that shows up here or when the caller parses the result.
  if (result == 0) result = PAD64(out, outLen, &kPadRemove, &code);
  return result;
}

u16 KeyFileRead(const u8* der, u32 derLen, const u8* key1, const u8* key2, const u8* key3, RsaKeyPtr* key) {
  AsnSecretTree file(DERparse(der, derLen));
  if (!file) return KEY_READ_FAILED(kAlertAsnParse, kReadLabel);
  if (!KeyFileShape(file.get())) return KEY_READ_FAILED(kAlertBadRsaKey, kReadLabel);
  const AsnNode* part = file->kids[2];
  // fields and count describe the plain part wherever it lies: in the file's tree at first, in the
  // deciphered tree once the branch below has run.
  AsnNode* const* fields = part->kids;
  u32 count = part->count;
  // Declared outside the branch because fields points into this tree until the end of the
  // function.
  AsnSecretTree plain;
  bool keysUsed = false;
  // The first item tells the forms apart: a plain part begins with the INTEGER version, an
  // enciphered one with the SEQUENCE of its algorithm.
  if (count >= 1 && IsSeqNode(part->kids[0])) {
    // Enciphered: SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
    if (count != 2) return KEY_READ_FAILED(kAlertBadRsaKey, kReadLabel);
    // key3 alone is treated as no key.
    if (!key1 && !key2) return KEY_READ_FAILED(kAlertNoPassword, kReadLabel);
    const AsnNode* data = part->kids[1];
    // Bounds the allocation below: 32768 octets are still accepted, 32769 are not.
    if (data->kind != kAsnOctets || data->len > kKeyWorkArea) return KEY_READ_FAILED(kAlertBadRsaKey, kReadLabel);
    // The work area holds the deciphered part: as long as the enciphered one.
    SecretBlock work;
    if (!work.Allocate(data->len)) return kAlertNoMemory;
    u32 n = 0;
    if (u16 code = KeyDecipher(data->val, data->len, key1, key2, key3, work.get(), &n))
      return KEY_READ_FAILED(code, kReadLabel);
    plain.reset(DERparse(work.get(), n));
    // Any constructed node passes; the test is needed because its items are read next.
    if (!plain || plain->kind != kAsnConstructed) return KEY_READ_FAILED(kAlertAsnParse, kReadParseLabel);
    fields = plain->kids;
    count = plain->count;
    keysUsed = true;
  }
  // Both forms meet here and need three items. A key1 or key2 given for a plain part is refused,
  // so a caller is not led to think that the key opened the file.
  if (count != 3 || (!keysUsed && (key1 || key2))) return KEY_READ_FAILED(kAlertBadRsaKey, kReadLabel);
  const AsnNode* bits = fields[2];
  if (bits->kind != kAsnBits) return KEY_READ_FAILED(kAlertBadRsaKey, kReadLabel);
  // Whatever the label says, the number of INTEGERs decides.
  AsnSecretTree tree(DERparse(bits->buf, bits->len - 1));
  if (!tree) return KEY_READ_FAILED(kAlertAsnParse, kReadLabel);
  // The first write to key: after an earlier failure it keeps what it held, while a failed
  // conversion leaves it empty.
  key->reset(KeyTreeToRsa(tree.get()));
  if (!*key) return KEY_READ_FAILED(kAlertRsaKeyDamaged, kReadLabel);
  return 0;
}

u16 KeyFileDigestCheck(const u8* der, u32 derLen, const u8* digestKey, bool* openable) {
  *openable = false;
  AsnSecretTree file(DERparse(der, derLen));
  if (!file) return kAlertAsnParse;
  if (!KeyFileShape(file.get())) return kAlertBadRsaKey;
  AsnNode* part = file->kids[2];
  u8 digest[kKeyDigestLen];
  u16 status = 0;
  // The parsed part is encoded anew for the digest, so a match relies on the file holding the same
  // DER that AsnEncode writes.
  if (DigestOfPart(part, digestKey, digest, &status)) return status;
  const AsnNode* stored = file->kids[3];
  // Kind and length come first, so that memcmp has eight stored octets to compare.
  if (stored->kind != kAsnOctets || stored->len != kKeyDigestLen || std::memcmp(stored->val, digest, kKeyDigestLen))
    return kAlertRsaKeyDamaged;
  const AsnNode* identifier = part->count >= 1 ? part->kids[0] : nullptr;
  if (identifier && identifier->tag == kAsnTagSequence && identifier->kind == kAsnConstructed &&
      identifier->count >= 1 && identifier->kids[0]->kind == kAsnOid) {
    // A plain part never gets here and stays not openable, as does an OID without a table row. EDE
    // is left out because XRSACHK has a single key and could not open such a part with it.
    const i32 row = identifier->kids[0]->row;
    *openable = row != -1 && row != kOidDesEde3Ecb;
  }
  return 0;
}

void KeyCopyOut(const RsaKeyRecord& key, u16* nbits, u16* const numbers[8]) {
  *nbits = key.nbits;
  // Argument order is e, n, d, ...; the record's n, e, d, ...
  for (u32 i = 0; i < 8; ++i) {
    // Only the first two change places: argument 0 (e) comes from slot 1, argument 1 (n) from slot
    // 0, and 2 to 7 keep their index.
    const u32 slot = i == 0 ? 1 : i == 1 ? 0 : i;
    const u16* from = key.*kRsaSlots[slot];
    // The first element is the digit count, so a number of 4 digits copies 5 elements, and an
    // absent one just its 0. Each output array must have room for that.
    std::memcpy(numbers[i], from, (from[0] + 1u) * sizeof(u16));
  }
}

u16 KeyRecToAltDer(const u16* nbits, const u16* e, const u16* n, const u16* d, const u16* p, const u16* q,
                   const u16* dP, const u16* dQ, const u16* qInv, u8* out, u32* outLen, u16* status) {
  // n stands before e here, unlike in the arguments, so that index i fits kRsaSlots[i] in the copy
  // below without a swap.
  const u16* numbers[8] = {n, e, d, p, q, dP, dQ, qInv};
  if (!nbits) return Failed(kAlertBadInput, status);
  for (const u16* number : numbers)
    if (!number) return Failed(kAlertBadInput, status);
  if (!out || !outLen) return Failed(kAlertNoOutput, status);
  // Tested before any copy, since a longer number would run past its slot in the record.
  for (const u16* number : numbers)
    if (number[0] > kRsaSlotDigits) return Failed(kAlertInconsistent, status);
  RsaKeyPtr key(RsaKeyRecAlloc());
  if (!key) return Failed(kAlertNoMemory, status);
  key->nbits = *nbits;
  for (u32 i = 0; i < 8; ++i) std::memcpy((*key).*kRsaSlots[i], numbers[i], (numbers[i][0] + 1u) * sizeof(u16));
  AsnSecretTree tree(RsaToKeyTree(key.get(), 0));
  if (!tree) return Failed(kAlertNoMemory, status);
  u32 size = 0;
  SecretBlock der;
  der.Adopt(AsnEncode(tree.get(), &size), size);
  if (!der.get()) return Failed(kAlertNoMemory, status);
  // The length is not known to the caller beforehand; an out of kKeyTreeMax octets holds any
  // result.
  std::memcpy(out, der.get(), size);
  *outLen = size;
  if (status) *status = 0;
  return 0;
}

u16 AltDerToKeyRec(const u8* der, const u32* derLen, u16* nbits, u16* e, u16* n, u16* d, u16* p, u16* q, u16* dP,
                   u16* dQ, u16* qInv, u16* status) {
  // Argument order, e first, because KeyCopyOut expects it and does the swap itself.
  u16* const numbers[8] = {e, n, d, p, q, dP, dQ, qInv};
  if (!der || !derLen) return Failed(kAlertBadInput, status);
  if (!nbits) return Failed(kAlertNoOutput, status);
  for (u16* number : numbers)
    if (!number) return Failed(kAlertNoOutput, status);
  AsnSecretTree tree(DERparse(der, *derLen));
  // A DER that does not parse and a tree that does not convert both end as a null key and share
  // one alert. No output is written before this point.
  RsaKeyPtr key(tree ? KeyTreeToRsa(tree.get()) : nullptr);
  if (!key) return Failed(kAlertAsnParse, status);
  KeyCopyOut(*key, nbits, numbers);
  if (status) *status = 0;
  return 0;
}

u16 KeyDerLayout(const u8* der, const u32* derLen, u16* layout) {
  if (!der || !derLen || !layout) return Failed(kAlertBadRsaKey, nullptr);
  AsnSecretTree tree(DERparse(der, *derLen));
  if (!tree) return Failed(kAlertAsnParse, nullptr);
  const AsnNode* root = tree.get();
  // Only the outermost shape is examined, neither the digest nor the key part. The count is tested
  // first so that the four items exist.
  if (root->kind == kAsnConstructed && root->count == 4 && AsnHasTag(root->kids[0], kAsnTagInteger) &&
      IsSeqNode(root->kids[1]) && IsSeqNode(root->kids[2]) && AsnHasTag(root->kids[3], kAsnTagOctetString)) {
    *layout = 1;
    return 0;
  }
  if (root->kind == kAsnConstructed && root->count == 9) {
    bool integers = true;
    // Once one item is no INTEGER the flag stays false, and the remaining rounds change nothing.
    for (u32 i = 0; i < 9; ++i) integers = integers && AsnHasTag(root->kids[i], kAsnTagInteger);
    if (integers) {
      *layout = 0;
      return 0;
    }
  }
  // On this and the earlier failures layout is left unwritten, so a caller must look at the result
  // first.
  return Failed(kAlertBadRsaKey, nullptr);
}

}  // namespace qel
