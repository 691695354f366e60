// Algorithm descriptors: constructors, AlgorithmIdentifiers, the runners
// over the primitives' exports, the paddings, password keys and the
// application to a node's content.
#include "asn/algorithm.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/reader.h"
#include "asn/signed_object.h"
#include "crypto/cipher.h"
#include "crypto/random.h"
#include "support/file_layer.h"
#include "support/trace.h"

namespace qel {
namespace {

using E = AsnEntry;

constexpr u16 kEncipher = 0, kDecipher = 1;
constexpr char kDefaultTempDir[] = "/tmp";

// The function-local static is built on first use, so the setting is ready even for a call made
// during static initialization. ApplyFile, AlgTempDir and AlgSetTempDir all share this one string.
std::string& TempDirSetting() {
  static std::string dir = kDefaultTempDir;
  return dir;
}

// The kind number carries its class in the bits of kAlgClassMask. The class decides which member
// of the descriptor (digest, cipher or rsa) holds its data, so it is tested before any of them is
// touched.
u32 ClassOf(const AlgRec* alg) { return alg->kind & kAlgClassMask; }

// calloc leaves the whole record zero, and the constructors rely on it: an IV, key or length that
// the caller does not give stays zero until it is set. The record is released with AlgFree.
AlgRec* NewAlg(u32 kind) {
  AlgRec* alg = static_cast<AlgRec*>(std::calloc(1, sizeof(AlgRec)));
  if (alg) alg->kind = kind;
  return alg;
}

AlgRec* NewDigest(u32 kind, u32 digestLen) {
  AlgRec* alg = NewAlg(kind);
  if (alg) alg->digest = AlgDigest{digestLen, 64};
  return alg;
}

// A null source leaves the eight octets as they are, zero in a new record. This is how AlgFromAsn
// makes descriptors that have an IV but no key yet.
void Put8(u8* to, const u8* from) {
  if (from) std::memcpy(to, from, 8);
}

// The three DES keys lie one after the other in keys, at 0, 8 and 16, so AlgSetKey can store a
// 24-octet key with one copy. RC2 passes no keys here and fills the same area itself.
AlgRec* NewCipher(u32 kind, const u8* iv, const u8* k1, const u8* k2, const u8* k3) {
  AlgRec* alg = NewAlg(kind);
  if (!alg) return nullptr;
  Put8(alg->cipher.iv, iv);
  Put8(alg->cipher.keys, k1);
  Put8(alg->cipher.keys + 8, k2);
  Put8(alg->cipher.keys + 16, k3);
  return alg;
}

// Key octets of a symmetric kind: 24, 8, or RC2's keyLen; 0 for others.
u32 KeyOctets(const AlgRec* alg) {
  switch (alg->kind) {
    case kAlgDesEde:
    case kAlgDes3Cbc: return 24;
    case kAlgDesEcb:
    case kAlgDesCbc: return 8;
    case kAlgRc2Cbc: return alg->cipher.keyLen;
    default: return 0;
  }
}

// Maps effective key bits to the version number that an RC2 AlgorithmIdentifier carries, and
// Rc2Bits maps it back. Only 40, 64 and 128 are known; the two tables must stay in step, or an
// identifier written by AlgToAsn could not be read by AlgFromAsn.
i32 Rc2Version(u32 effBits) {
  switch (effBits) {
    case 40: return kRc2Version40;
    case 64: return kRc2Version64;
    case 128: return kRc2Version128;
    default: return -1;
  }
}

u32 Rc2Bits(i32 version) {
  switch (version) {
    case kRc2Version40: return 40;
    case kRc2Version64: return 64;
    case kRc2Version128: return 128;
    default: return 0;
  }
}

bool IsOctets8(const AsnNode* node) { return node && node->kind == kAsnOctets && AsnIsOctets(node) && node->len == 8; }

// A number slot for an RSA export: NULL when absent, so that the export
// chooses its path by the numbers the key has.
u16* Present(u16* slot) { return slot[0] ? slot : nullptr; }

// One call of the cipher export of a symmetric kind over n octets.
bool RunCipher(AlgRec* alg, const u8* in, u8* out, u32 n, u32 first, u16 mode) {
  // The flag first belongs on the first piece of each message and on no other: here it becomes
  // newkey, and in Run and RunInverse it also reloads the chaining value from the IV.
  AlgCipher& c = alg->cipher;
  const u16 newkey = first ? 1 : 0;
  u16 status;
  switch (alg->kind) {
    case kAlgDesEde: return DEA3ECB(in, out, &n, &newkey, c.key1(), c.key2(), c.key3(), &mode, &status) == 0;
    case kAlgDesEcb: return DEAECB(in, out, &n, &newkey, c.key1(), &mode, &status) == 0;
    case kAlgDesCbc: return DEACBC(in, out, &n, &newkey, c.key1(), c.runIv, &mode, &status) == 0;
    case kAlgDes3Cbc:
      return DEA3CBC(in, out, &n, &newkey, c.key1(), c.key2(), c.key3(), c.runIv, &mode, &status) == 0;
    case kAlgRc2Cbc: {
      // The RC2 export works on a copy of the chaining value, so for this kind runIv changes only
      // where Run and RunInverse set it.
      u8 iv[8];
      std::memcpy(iv, c.runIv, 8);
      return RC2CBC(in, out, &n, &newkey, c.keys, &c.keyLen, &c.effBits, iv, &mode, &status) == 0;
    }
    default: return false;
  }
}

// The digest exports over n octets; the empty message of a one-call run
// through DigestOf, since the SHA1 export refuses a length of 0.
bool RunDigest(AlgRec* alg, const u8* in, u8* out, u32 n, u32 first, u32 last) {
  const i32 row = AlgOidIndex(alg);
  // An empty piece is accepted only when it is the whole message. In the middle or at the end of a
  // longer run it fails, so a caller must give the last octets together with last, as RunOver
  // does.
  if (n == 0) return first && last && DigestOf(row, in, 0, out);
  const u16 start = first ? 1 : 0, final = last ? 1 : 0;
  u16 status;
  switch (alg->kind) {
    case kAlgMd2: return MD2(in, &n, &start, &final, out, &status) == 0;
    case kAlgMd5: return MD5(in, &n, &start, &final, out, &status) == 0;
    case kAlgSha1: return SHA1(in, &n, &start, &final, out, &status) == 0;
    default: return false;
  }
}

// AlgUnpadBlock with the empty result told from a failure.
bool UnpadBlock(const u8* buf, u32 n, u32 b, u32* length) {
  // The pad count is a single octet, so a block size of 256 or more cannot be expressed. The last
  // octet must lie between 1 and b and may not exceed n, which keeps the loop below inside the
  // buffer. For example, 16 octets ending in 03 03 03 give a length of 13, and 8 octets of 08 with
  // b = 8 give 0 and still succeed.
  if (!buf || b == 0 || b >= 256 || n == 0) return false;
  const u32 c = buf[n - 1];
  if (c == 0 || c > b || c > n) return false;
  for (u32 i = n - c; i < n; ++i)
    if (buf[i] != c) return false;
  *length = n - c;
  return true;
}

// AlgUnpadRsa with the empty result told from a failure.
bool UnpadRsa(u8* buf, u32 n, u16 nbits, u32* length) {
  // The data come back through a fixed work area, so n is limited to its size. On success the
  // result replaces the start of buf; on failure buf keeps its contents. The work area is wiped
  // either way, because it may have held a secret.
  if (!buf || n == 0 || n > kRsaWorkArea) return false;
  u8 work[kRsaWorkArea];
  u32 outLen = 0;
  const u16 anyType = 0, remove = 1;
  u16 status;
  const bool ok = PADPKCS1(buf, &n, &nbits, &anyType, work, &outLen, &remove, &status) == 0;
  if (ok) std::memcpy(buf, work, outLen);
  Wipe(work, sizeof work);
  *length = outLen;
  return ok;
}

// The runners, with the output length through *length, so that a last
// piece that is all padding (an empty result) is no failure.
bool Run(AlgRec* alg, u8* in, u8* out, u32 n, u32 first, u32 last, u32* length) {
  // For a digest the length is reported with every piece, not just the last. ApplyMem therefore
  // ignores the output until last is set.
  switch (ClassOf(alg)) {
    case kAlgDigestClass:
      *length = alg->digest.digestLen;
      return RunDigest(alg, in, out, n, first, last);
    case kAlgCipherClass: {
      AlgCipher& c = alg->cipher;
      if (first) std::memcpy(c.runIv, c.iv, 8);
      // The padding is written into the caller's input buffer behind the data, so in needs the
      // room that AlgOutLen gives for which = 0. Earlier pieces get no padding and must therefore
      // be whole blocks.
      if (last) n = AlgPadBlock(in, n, kAlgBlock);
      if (!RunCipher(alg, in, out, n, first, kEncipher)) return false;
      // In CBC the last ciphertext block is the chaining value of the next piece. It is kept in
      // runIv, while iv stays as given, so the same descriptor can start another message.
      if (!last && n >= kAlgBlock) std::memcpy(c.runIv, out + n - kAlgBlock, kAlgBlock);
      *length = n;
      return true;
    }
    case kAlgRsaClass: {
      if (alg->kind != kAlgRsa) return false;
      // The data are short secrets (content keys, digests to sign).
      TraceSecretScope secret;
      RsaKeyRecord& k = alg->rsa.key;
      u16 nbits = k.nbits;
      // The private key makes block type 1 (a signature) and the public key type 2 (an
      // encipherment), the pairs that RunInverse expects from the opposite key. The padding is
      // done in place in the caller's buffer. Empty input gives 0 here and so fails.
      n = AlgPadRsa(in, n, nbits, alg->rsa.isPrivate ? 1 : 2);
      if (n == 0) return false;
      u16 status;
      const bool ok = alg->rsa.isPrivate
                          ? RSASIGN(in, &n, Present(k.d), Present(k.n), Present(k.p), Present(k.q), Present(k.dP),
                                    Present(k.dQ), Present(k.qInv), &nbits, out, &status) == 0
                          : RSAENC(in, &n, k.e, Present(k.n), &nbits, out, &status) == 0;
      *length = n;
      return ok;
    }
    default: return false;
  }
}

// Undoes Run for ciphers and RSA; a digest has no inverse and falls to the default. Padding is
// removed only from the last piece, so last must be exact: set too early it takes data for
// padding, and left out it leaves the padding in the output.
bool RunInverse(AlgRec* alg, u8* in, u8* out, u32 n, u32 first, u32 last, u32* length) {
  switch (ClassOf(alg)) {
    case kAlgCipherClass: {
      AlgCipher& c = alg->cipher;
      if (first) std::memcpy(c.runIv, c.iv, 8);
      if (!RunCipher(alg, in, out, n, first, kDecipher)) return false;
      if (last) return UnpadBlock(out, n, kAlgBlock, length);
      // When deciphering, the chaining value comes from the input, and it is read after the cipher
      // call has written out. The two buffers must therefore not overlap, or the next piece would
      // be chained to plaintext.
      if (n >= kAlgBlock) std::memcpy(c.runIv, in + n - kAlgBlock, kAlgBlock);
      *length = n;
      return true;
    }
    case kAlgRsaClass: {
      if (alg->kind != kAlgRsa) return false;
      TraceSecretScope secret;
      RsaKeyRecord& k = alg->rsa.key;
      u16 nbits = k.nbits;
      u16 status;
      const bool ok = alg->rsa.isPrivate
                          ? RSADEC(in, &n, Present(k.d), Present(k.n), Present(k.p), Present(k.q), Present(k.dP),
                                   Present(k.dQ), Present(k.qInv), &nbits, out, &status) == 0
                          : RSACHK(in, &n, k.e, Present(k.n), &nbits, out, &status) == 0;
      if (!ok) return false;
      // A public key opens signatures (block type 1), a private key
      // encipherments (type 2): a block of the other type is refused, every
      // block's first two octets checked.
      const u8 blockType = alg->rsa.isPrivate ? 2 : 1;
      // The export has set n to the length of the opened blocks, each k8 octets long. With a
      // 1024-bit key k8 is 128, so octets 0 and 1, 128 and 129, and so on are compared. This has
      // to come before UnpadRsa, which overwrites out with the unpadded data.
      const u32 k8 = nbits / 8u;
      for (u32 at = 0; at < n; at += k8)
        if (out[at] != 0x00 || out[at + 1] != blockType) return false;
      return UnpadRsa(out, n, nbits, length);
    }
    default: return false;
  }
}

// Wipes and releases a work buffer of the application loops.
struct Piece {
  // A size of 0 still allocates one octet, so a null pointer means only that the allocation
  // failed.
  explicit Piece(u32 n) : size(n), bytes(static_cast<u8*>(AsnAlloc(n ? n : 1))) {}
  ~Piece() {
    if (bytes) Wipe(bytes, size);
    std::free(bytes);
  }
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;
  u32 size;
  u8* bytes;
};

// Runs the descriptor over the node's content octets, piece by piece, and
// hands every output piece to sink(out, length, last); false when anything
// fails.
template <class Sink>
bool RunOver(AlgRec* alg, AsnReader* r, u32 inverse, Sink&& sink) {
  // Both buffers are sized by AlgOutLen for a full piece: in has room for padding added in place,
  // and out for the padded result or the digest. An unknown class gives a size of 0 and is caught
  // by the size test below.
  Piece in(AlgOutLen(alg, kAlgPiece, 0)), out(AlgOutLen(alg, kAlgPiece, 1));
  // The reader is owned from here on, so every return below closes it, including the early
  // failures.
  AsnReaderPtr reader(r);
  if (!in.bytes || !out.bytes || !reader || in.size < kAlgPiece) return false;
  for (u32 first = 1;; first = 0) {
    const u32 k = AsnRead(reader.get(), in.bytes, kAlgPiece);
    // Failure is tested before the end, so that a broken read cannot pass for the end of the
    // content and yield a well-padded but shortened result.
    if (AsnReaderFailed(reader.get())) return false;
    // The end must be known before the piece is run, because only the last piece is padded or
    // unpadded. Empty content passes through once with k = 0 and both first and last set, and a
    // cipher then still produces one block of padding. After the first piece an empty read is
    // refused even at the end.
    const u32 last = AsnReaderAtEnd(reader.get()) ? 1 : 0;
    if (k == 0 && !first) return false;  // a reader that neither reads nor ends
    u32 length = 0;
    const bool ok = inverse ? RunInverse(alg, in.bytes, out.bytes, k, first, last, &length)
                            : Run(alg, in.bytes, out.bytes, k, first, last, &length);
    if (!ok || !sink(out.bytes, length, last != 0)) return false;
    if (last) return true;
  }
}

}  // namespace

// ---- Constructors ----------------------------------------------------------

AlgRec* AlgNewMd2() { return NewDigest(kAlgMd2, 16); }
AlgRec* AlgNewMd5() { return NewDigest(kAlgMd5, 16); }
AlgRec* AlgNewSha1() { return NewDigest(kAlgSha1, 20); }
AlgRec* AlgNewDesEcb(const u8* key) { return NewCipher(kAlgDesEcb, nullptr, key, nullptr, nullptr); }
AlgRec* AlgNewDesCbc(const u8* iv, const u8* key) { return NewCipher(kAlgDesCbc, iv, key, nullptr, nullptr); }
AlgRec* AlgNewDesEde(const u8* k1, const u8* k2, const u8* k3) { return NewCipher(kAlgDesEde, nullptr, k1, k2, k3); }
AlgRec* AlgNewDes3Cbc(const u8* iv, const u8* k1, const u8* k2, const u8* k3) {
  return NewCipher(kAlgDes3Cbc, iv, k1, k2, k3);
}

AlgRec* AlgNewRc2Cbc(u32 effBits, const u8* iv, const u8* key, u32 keyLen) {
  // Sixteen octets is the longest RC2 key taken, and the effective bits must be a value that
  // Rc2Version knows, so that AlgToAsn can always name it. The key length and the effective bits
  // are separate settings; a null key leaves only the length set.
  if (keyLen > 16 || Rc2Version(effBits) < 0) return nullptr;
  AlgRec* alg = NewCipher(kAlgRc2Cbc, iv, nullptr, nullptr, nullptr);
  if (!alg) return nullptr;
  if (key) std::memcpy(alg->cipher.keys, key, keyLen);
  alg->cipher.keyLen = static_cast<u16>(keyLen);
  alg->cipher.effBits = static_cast<u16>(effBits);
  return alg;
}

// The key record is copied into the descriptor, so the caller may free its own at once, as
// AlgFromAsn does.
AlgRec* AlgNewRsa(const RsaKeyRecord* key, u32 isPrivate) {
  if (!key) return nullptr;
  AlgRec* alg = NewAlg(kAlgRsa);
  if (!alg) return nullptr;
  alg->rsa.isPrivate = isPrivate ? 1 : 0;
  std::memcpy(&alg->rsa.key, key, sizeof *key);
  return alg;
}

// The record may hold key material, so it is overwritten before its memory is released. A null
// pointer is accepted.
void AlgFree(AlgRec* alg) {
  if (!alg) return;
  Wipe(alg, sizeof *alg);
  std::free(alg);
}

// ---- AlgorithmIdentifiers -------------------------------------------------

AlgRec* AlgFromAsn(const AsnNode* node) {
  if (!node) return nullptr;
  // A bare RSA key tree is tried first, since RSA descriptors are represented by their key and not
  // by an identifier. Two children mean a public key, any other count a private one. A node that
  // is not a key falls through to the identifier checks.
  if (RsaKeyPtr key{KeyTreeToRsa(node)}) return AlgNewRsa(key.get(), node->count == 2 ? 0 : 1);
  if (node->kind != kAsnConstructed || !AsnIsSeq(node) || node->count < 1 || node->count > 2) return nullptr;
  const AsnNode* oid = node->kids[0];
  if (oid->kind != kAsnOid) return nullptr;
  const AsnNode* params = node->count == 2 ? node->kids[1] : nullptr;
  const i32 row = oid->row;
  // Digest identifiers may leave their parameters out (RFC 3370); the
  // others must carry them.
  switch (row) {
    case kOidMd2: return AlgNewMd2();
    case kOidMd5: return AlgNewMd5();
    case kOidSha1: return AlgNewSha1();
    default: break;
  }
  if (!params) return nullptr;
  switch (row) {
    // An identifier carries no key, so the symmetric descriptors made here have zero keys until
    // AlgSetKey or AlgSetKeyFromPwd fills them. For the ECB kinds the parameters must be present
    // but are not examined.
    case kOidDesEcb: return AlgNewDesEcb(nullptr);
    case kOidDesEde3Ecb: return AlgNewDesEde(nullptr, nullptr, nullptr);
    case kOidDesCbc: return IsOctets8(params) ? AlgNewDesCbc(params->val, nullptr) : nullptr;
    case kOidDesEde3Cbc: return IsOctets8(params) ? AlgNewDes3Cbc(params->val, nullptr, nullptr, nullptr) : nullptr;
    case kOidRc2CBC: {
      if (params->kind != kAsnConstructed || !AsnIsSeq(params) || params->count != 2) return nullptr;
      const AsnNode* version = params->kids[0];
      const AsnNode* iv = params->kids[1];
      if (version->kind != kAsnInteger || !AsnIsInt(version) || version->len > 4 || !IsOctets8(iv)) return nullptr;
      // The version decides the key length as well as the effective bits: 40 bits give a key of 5
      // octets, 128 bits one of 16. An unknown version gives 0 bits and is refused.
      const u32 bits = Rc2Bits(version->value);
      return bits ? AlgNewRc2Cbc(bits, iv->val, nullptr, bits / 8) : nullptr;
    }
    default: return nullptr;
  }
}

// The counterpart of AlgFromAsn: an RSA descriptor becomes its key tree, any other an identifier
// with the IV, the RC2 version and IV, or NULL as parameters. Symmetric keys are not written, so a
// descriptor read back needs its key set again.
AsnNode* AlgToAsn(const AlgRec* alg) {
  if (!alg) return nullptr;
  if (alg->kind == kAlgRsa) return RsaToKeyTree(&alg->rsa.key, alg->rsa.isPrivate ? 0 : 1);
  const i32 row = AlgOidIndex(alg);
  if (row < 0) return nullptr;
  AsnNode* params = nullptr;
  switch (alg->kind) {
    case kAlgDesCbc:
    case kAlgDes3Cbc: params = AsnNewOctets(kAsnTagOctetString, alg->cipher.iv, 8); break;
    case kAlgRc2Cbc: {
      params = AsnBuild(kAsnTagSequence, {E::Int(Rc2Version(alg->cipher.effBits)),
                                          E::Own(AsnNewOctets(kAsnTagOctetString, alg->cipher.iv, 8))});
      // A sequence without both children means that one could not be made, so it is freed and the
      // call fails instead of returning an incomplete identifier.
      if (params && params->count != 2) {
        AsnFree(params);
        params = nullptr;
      }
      break;
    }
    default: params = AsnNewNull(); break;
  }
  if (!params) return nullptr;
  AsnNode* id = AsnBuild(kAsnTagSequence, {E::OidRow(row), E::Own(params)});
  if (id && id->count != 2) {
    AsnFree(id);
    return nullptr;
  }
  return id;
}

i32 AlgOidIndex(const AlgRec* alg) {
  if (!alg) return -1;
  switch (alg->kind) {
    case kAlgMd2: return kOidMd2;
    case kAlgMd5: return kOidMd5;
    case kAlgSha1: return kOidSha1;
    case kAlgDesEde: return kOidDesEde3Ecb;
    case kAlgDesEcb: return kOidDesEcb;
    case kAlgDesCbc: return kOidDesCbc;
    case kAlgDes3Cbc: return kOidDesEde3Cbc;
    case kAlgRc2Cbc: return kOidRc2CBC;
    case kAlgRsa: return kOidRsaEncryption;
    default: return -1;
  }
}

// ---- Runners ---------------------------------------------------------------

u32 AlgRun(AlgRec* alg, u8* in, u8* out, u32 n, u32 first, u32 last) {
  u32 length = 0;
  if (!alg || !in || !out || !Run(alg, in, out, n, first, last, &length)) return 0;
  return length;
}

// A result of 0 can mean failure or a last piece that held nothing but padding; this interface
// does not tell the two apart. The application loops use RunInverse directly for that reason.
u32 AlgRunInverse(AlgRec* alg, u8* in, u8* out, u32 n, u32 first, u32 last) {
  u32 length = 0;
  if (!alg || !in || !out || !RunInverse(alg, in, out, n, first, last, &length)) return 0;
  return length;
}

// The buffer size needed for n octets: which = 0 asks for the input, anything else for the output.
// The two differ only for digests.
u32 AlgOutLen(const AlgRec* alg, u32 n, u32 which) {
  if (!alg) return 0;
  switch (ClassOf(alg)) {
    case kAlgDigestClass: return which == 0 ? n : alg->digest.digestLen;
    case kAlgCipherClass: return AlgPadBlock(nullptr, n, kAlgBlock);
    case kAlgRsaClass: {
      // The input is padded in place, so it needs the padded length too.
      const u32 padded = AlgPadRsa(nullptr, n, alg->rsa.key.nbits, 1);
      // AlgPadRsa returns 0 when the modulus is too short or the length does not fit; the size
      // then falls back to n, so the input itself still has room.
      return padded > n ? padded : n;
    }
    default: return 0;
  }
}

// ---- Paddings --------------------------------------------------------------

u32 AlgPadBlock(u8* buf, u32 n, u32 b) {
  // There is always some padding, since otherwise the end of the data could not be told from it.
  // With b = 8, 5 octets get three of 03 and 8 octets get a whole block of 08, making 16. A null
  // buf only computes the length.
  if (b == 0 || b >= 256) return n;
  const u32 p = b - n % b;
  if (buf) std::memset(buf + n, static_cast<int>(p), p);
  return n + p;
}

u32 AlgUnpadBlock(const u8* buf, u32 n, u32 b) {
  u32 length = 0;
  return UnpadBlock(buf, n, b, &length) ? length : 0;
}

u32 AlgPadRsa(u8* buf, u32 n, u16 nbits, u16 blockType) {
  const u32 k = nbits / 8u;
  if (k <= 3 || n == 0) return 0;
  // Each block of k octets takes up to k - 3 octets of data, rounded up to whole blocks. With 1024
  // bits k is 128: 125 octets need one block (128), 126 need two (256). The sum is done in 64 bits
  // because n can be close to the 32-bit limit.
  const uint64_t padded = uint64_t{k} * ((uint64_t{n} + k - 4) / (k - 3));
  // Without a buffer only the length is asked for, so the work area's limit does not apply; it
  // applies below, where data are really padded.
  if (!buf) return padded > 0xFFFFFFFFu ? 0 : static_cast<u32>(padded);
  if (padded > kRsaWorkArea) return 0;
  u8 work[kRsaWorkArea];
  u32 outLen = 0;
  const u16 add = 0;
  u16 status;
  const bool ok = PADPKCS1(buf, &n, &nbits, &blockType, work, &outLen, &add, &status) == 0;
  if (ok) std::memcpy(buf, work, outLen);
  Wipe(work, sizeof work);
  return ok ? outLen : 0;
}

u32 AlgUnpadRsa(u8* buf, u32 n, u16 nbits) {
  u32 length = 0;
  return UnpadRsa(buf, n, nbits, &length) ? length : 0;
}

// ---- Keys ------------------------------------------------------------------

bool AlgSetKey(AlgRec* alg, const u8* key, u32 keyLen) {
  if (!alg || !key || ClassOf(alg) != kAlgCipherClass) return false;
  if (alg->kind == kAlgRc2Cbc) {
    if (keyLen > 16) return false;
    std::memcpy(alg->cipher.keys, key, keyLen);
    alg->cipher.keyLen = static_cast<u16>(keyLen);
    return true;
  }
  // DES keys must have exactly the length of their kind, 8 or 24 octets. RC2 above takes any
  // length up to 16 and records it, while its effective bits stay as they were.
  if (KeyOctets(alg) == 0 || keyLen != KeyOctets(alg)) return false;
  std::memcpy(alg->cipher.keys, key, keyLen);
  return true;
}

// Returns a copy that the caller owns and must release. It holds the key in clear, so the caller
// should wipe it first.
u8* AlgGetKey(const AlgRec* alg, u32* keyLen) {
  if (!alg || !keyLen || ClassOf(alg) != kAlgCipherClass) return nullptr;
  const u32 n = KeyOctets(alg);
  u8* copy = static_cast<u8*>(AsnAlloc(n ? n : 1));
  if (!copy) return nullptr;
  std::memcpy(copy, alg->cipher.keys, n);
  *keyLen = n;
  return copy;
}

// Spreads a password to outLen octets: its CRC-32 seeds the generator, whose draws supply the
// output. The result depends on the data alone, so the same password always gives the same key,
// and any change to these steps makes data enciphered under old passwords unreadable.
bool PwdToKey(u8* out, u32 outLen, const u8* data, u32 dataLen) {
  if (!out || !data) return false;
  u32 seed = 0;
  const u16 fresh = 1;
  u16 status;
  {
    // The CRC of a password is as good as the password to whoever reads it.
    TraceSecretScope secret;
    if (FCS32(data, &dataLen, &seed, &fresh, &status) != 0) return false;
  }
  // A generator of its own: the process-wide one is put back as it was, so
  // that no later draw of it follows from the password.
  const RandState saved = Rand;
  RandInit(&seed, &status);
  for (u32 got = 0; got < outLen;) {
    u32 value = 0;
    RandNext(&value, &status);
    for (u32 b = 0; b < 4 && got < outLen; ++b) {
      const u8 octet = static_cast<u8>(value >> (8 * b));
      // A zero octet ends the use of the current value, so the output never contains one. For
      // example, 0x12003456 gives 56 and 34, and the 12 above the zero is dropped; the next octet
      // comes from a new draw.
      if (octet == 0) break;
      out[got++] = octet;
    }
  }
  Wipe(&Rand, sizeof Rand);
  Rand = saved;
  Wipe(&seed, sizeof seed);
  return true;
}

bool AlgSetKeyFromPwd(AlgRec* alg, const u8* pwd, u32 pwdLen) {
  if (!alg || !pwd || ClassOf(alg) != kAlgCipherClass) return false;
  AlgCipher& c = alg->cipher;
  u8* k1 = c.keys;
  u8* k2 = c.keys + 8;
  u8* k3 = c.keys + 16;
  // Each part is derived from the one before it: the first key from the password, the next from
  // that key, and the IV from the last key. The order is therefore fixed. Any IV set earlier is
  // replaced, and for RC2 keyLen must already be set, because it decides how many octets are made.
  switch (alg->kind) {
    case kAlgDesEcb: return PwdToKey(k1, 8, pwd, pwdLen);
    case kAlgDesCbc: return PwdToKey(k1, 8, pwd, pwdLen) && PwdToKey(c.iv, 8, k1, 8);
    case kAlgDesEde: return PwdToKey(k1, 8, pwd, pwdLen) && PwdToKey(k2, 8, k1, 8) && PwdToKey(k3, 8, k2, 8);
    case kAlgDes3Cbc:
      return PwdToKey(k1, 8, pwd, pwdLen) && PwdToKey(k2, 8, k1, 8) && PwdToKey(k3, 8, k2, 8) &&
             PwdToKey(c.iv, 8, k3, 8);
    case kAlgRc2Cbc: return PwdToKey(c.keys, c.keyLen, pwd, pwdLen) && PwdToKey(c.iv, 8, c.keys, c.keyLen);
    default: return false;
  }
}

// ---- Application -----------------------------------------------------------

AsnNode* AlgApply(AlgRec* alg, AsnNode* node) {
  if (!alg) return nullptr;
  return ClassOf(alg) == kAlgCipherClass ? AlgApplyFile(alg, node, 0) : AlgApplyMem(alg, node, 0);
}

AsnNode* AlgApplyInverse(AlgRec* alg, AsnNode* node) {
  if (!alg) return nullptr;
  return ClassOf(alg) == kAlgCipherClass ? AlgApplyFile(alg, node, 1) : AlgApplyMem(alg, node, 1);
}

namespace {

// The two application loops over a reader (which they close).
AsnNode* ApplyMem(AlgRec* alg, AsnReader* reader, u32 inverse) {
  AsnReaderPtr owned(reader);
  if (!alg || !reader) return nullptr;
  const bool digest = ClassOf(alg) == kAlgDigestClass;
  if (digest && inverse) return nullptr;
  std::vector<u8> collected;
  // release hands the reader to RunOver, which closes it; until then owned closes it on the early
  // returns, so it is closed exactly once.
  const bool ok = RunOver(alg, owned.release(), inverse, [&](const u8* out, u32 length, bool last) {
    if (digest) {
      if (last) collected.assign(out, out + length);
      return true;
    }
    // A node's length is a 32-bit number, so a larger result fails instead of being cut short.
    if (collected.size() + length > 0xFFFFFFFFu) return false;
    collected.insert(collected.end(), out, out + length);
    return true;
  });
  AsnNode* result = ok ? AsnNewOctets(kAsnTagOctetString, collected.data(), static_cast<u32>(collected.size())) : nullptr;
  // What was collected may be a content key.
  if (!collected.empty()) Wipe(collected.data(), collected.size());
  return result;
}

AsnNode* ApplyFile(AlgRec* alg, AsnReader* reader, u32 inverse) {
  AsnReaderPtr owned(reader);
  if (!alg || !reader) return nullptr;
  std::string name = TempDirSetting() + "/qelalgXXXXXX";
  // mkstemp creates the file and writes its unique name over the X's in place. The descriptor is
  // closed at once, because the file layer opens the file again by name.
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  close(fd);
  u16 code = 0;
  UfFile* file = UfOpen(name.c_str(), kUfWrite | 1, nullptr, &code);
  u32 total = 0;
  bool ok = file && RunOver(alg, owned.release(), inverse, [&](const u8* out, u32 length, bool) {
              if (uint64_t{total} + length > 0xFFFFFFFFu) return false;
              total += length;
              // An empty piece is normal here: when deciphering, the last piece can be all
              // padding. It is skipped, not written.
              return length == 0 || UfWrite(file, out, length) == 0;
            });
  // The file is closed before the node is made, and a failure to close counts as a failed write,
  // since data may still have been waiting to go out.
  if (file && UfClose(file) != 0) ok = false;
  AsnNode* result = ok ? AsnNewIndirect(kAsnTagOctetString, name.c_str(), nullptr, 0, total, 1) : nullptr;
  // On any failure the temporary file is removed; on success it stays, as the node refers to it by
  // name.
  if (!result) std::remove(name.c_str());
  return result;
}

}  // namespace

AsnNode* AlgApplyMem(AlgRec* alg, AsnNode* node, u32 inverse) {
  return node ? ApplyMem(alg, AsnOpenReader(node), inverse) : nullptr;
}

AsnNode* AlgApplyFile(AlgRec* alg, AsnNode* node, u32 inverse) {
  return node ? ApplyFile(alg, AsnOpenReader(node), inverse) : nullptr;
}

// Runs forward only, over the node's DER encoding and not just its content. A reader that could
// not be opened is caught as null in ApplyMem and ApplyFile.
AsnNode* AlgApplyDer(AlgRec* alg, AsnNode* node, bool withHeader) {
  if (!alg || !node) return nullptr;
  AsnReader* reader = AsnOpenDerReader(node, withHeader);
  return ClassOf(alg) == kAlgCipherClass ? ApplyFile(alg, reader, 0) : ApplyMem(alg, reader, 0);
}

// The pointer is into the shared setting and may become invalid at the next AlgSetTempDir.
const char* AlgTempDir() { return TempDirSetting().c_str(); }

void AlgSetTempDir(const char* dir) { TempDirSetting() = dir && *dir ? dir : kDefaultTempDir; }

// ---- Others ----------------------------------------------------------------

bool AlgSameRsaKey(const AlgRec* a, const AlgRec* b) {
  if (!a || !b || a->kind != kAlgRsa || b->kind != kAlgRsa || a->rsa.key.nbits != b->rsa.key.nbits) return false;
  // All eight numbers are compared only when both keys are private. Otherwise the public slots,
  // which come first in kRsaSlots, decide, so a private key matches its own public key.
  const u32 slots = a->rsa.isPrivate && b->rsa.isPrivate ? 8 : kRsaPublicSlots;
  for (u32 i = 0; i < slots; ++i)
    if (!RsaSlotsEqual(a->rsa.key.*kRsaSlots[i], b->rsa.key.*kRsaSlots[i])) return false;
  return true;
}

void AlgDump(const AlgRec* alg) {
  if (!alg) {
    std::printf("dump: NULL pointer");
    return;
  }
  const char* digest = nullptr;
  const char* cipher = nullptr;
  switch (alg->kind) {
    case kAlgMd2: digest = "MD2"; break;
    case kAlgMd5: digest = "MD5"; break;
    case kAlgSha1: digest = "SHA1"; break;
    case kAlgDesEde: cipher = "DESEDE"; break;
    case kAlgDesEcb: cipher = "DESECB"; break;
    case kAlgDesCbc: cipher = "DESCBC"; break;
    case kAlgDes3Cbc: cipher = "DES3CBC"; break;
    case kAlgRc2Cbc: cipher = "RC2CBC"; break;
    case kAlgRsa:
      std::printf("asym/RSA: %s bits(%u)\n", alg->rsa.isPrivate ? "private" : "public", alg->rsa.key.nbits);
      return;
    default: std::printf("unknown: %lu\n", static_cast<unsigned long>(alg->kind)); return;
  }
  if (digest) {
    std::printf("dig/%s: u(%lu), v(%lu)\n", digest, static_cast<unsigned long>(alg->digest.digestLen),
                static_cast<unsigned long>(alg->digest.blockLen));
    return;
  }
  // The key shows as its number of octets, never as its value.
  std::printf("sym/%s: key \"%u octets\"", cipher, KeyOctets(alg));
  if (alg->kind == kAlgDesCbc || alg->kind == kAlgDes3Cbc || alg->kind == kAlgRc2Cbc) {
    std::printf(", iv ");
    for (u8 b : alg->cipher.iv) std::printf("%02x", b);
  }
  if (alg->kind == kAlgRc2Cbc) std::printf(", bits(%u)", alg->cipher.effBits);
  std::printf("\n");
}

}  // namespace qel
