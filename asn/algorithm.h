// Algorithm descriptors: one AlgRec holds everything needed to run a digest,
// a block cipher with its keys and IV, or RSA with a key record, over the
// content of ASN.1 nodes, and maps to and from its AlgorithmIdentifier.
//
// AlgorithmIdentifier forms (SEQUENCE { OID, parameters }):
//
//   kind  algorithm   OID row           parameters
//      0  MD2         12 md2            NULL (absent accepted when read)
//      1  MD5         13 md5            NULL (absent accepted when read)
//      2  SHA-1       14 sha1           NULL (absent accepted when read)
//    256  DES-EDE     18 des-ede3-ecb   NULL
//    257  DES-ECB     16 des-ecb        NULL
//    258  DES-CBC     17 des-cbc        OCTET STRING iv (8 octets)
//    259  DES3-CBC    19 des-ede3-cbc   OCTET STRING iv (8 octets)
//    260  RC2-CBC     57 rc2CBC         SEQUENCE { INTEGER version, OCTET STRING iv }
//                                       version 160: 40 effective bits, 120: 64, 58: 128
//    512  RSA          8 rsaEncryption  (written as the key tree, not as an identifier)
//
// Keys never come from an AlgorithmIdentifier: they are given to the
// constructors, AlgSetKey or AlgSetKeyFromPwd.
//
// A run is a sequence of AlgRun (or AlgRunInverse) calls on one descriptor,
// the first with `first` set (it rebuilds the cipher export's key schedule
// from the descriptor's keys and restarts the CBC chain from `iv`) and the
// last with `last` set (it adds the block padding, or checks and removes
// it). Block padding is PKCS#5 style: p = 1..8 octets of value p. The
// chaining value between calls is the descriptor's runIv. The cipher and
// digest exports keep one schedule or context each, process-wide, so two
// runs of the same algorithm must not be interleaved.
//
// The runners call the exports of the primitives (MD2, MD5, SHA1, DEAECB,
// DEACBC, DEA3ECB, DEA3CBC, RC2CBC, RSAENC, RSASIGN, RSACHK, RSADEC,
// PADPKCS1); their alerts stay in the status word, and this code raises
// none of its own: failures are 0 or NULL.
#pragma once

#include "asn/node.h"
#include "asn/rsa_key.h"
#include "qel.h"

namespace qel {

enum AlgKind : u32 {
  kAlgMd2 = 0,
  kAlgMd5 = 1,
  kAlgSha1 = 2,
  kAlgDesEde = 256,
  kAlgDesEcb = 257,
  kAlgDesCbc = 258,
  kAlgDes3Cbc = 259,
  kAlgRc2Cbc = 260,
  kAlgRsa = 512,
};
// kind & kAlgClassMask: 0 digest, 0x100 symmetric cipher, 0x200 public key.
constexpr u32 kAlgClassMask = 0x300;
constexpr u32 kAlgDigestClass = 0x000;
constexpr u32 kAlgCipherClass = 0x100;
constexpr u32 kAlgRsaClass = 0x200;

// RC2 versions of the AlgorithmIdentifier, by effective key bits.
constexpr i32 kRc2Version40 = 160;
constexpr i32 kRc2Version64 = 120;
constexpr i32 kRc2Version128 = 58;

// The block of the ciphers and the piece the application loops read.
constexpr u32 kAlgBlock = 8;
constexpr u32 kAlgPiece = 4096;

struct AlgDigest {
  u32 digestLen;  // 16 MD2 and MD5, 20 SHA-1
  u32 blockLen;   // 64
};

struct AlgCipher {
  u8 iv[8];     // the initial vector
  u8 runIv[8];  // the chaining value carried from one call to the next
  // key1, key2, key3 one after the other; RC2 keeps its keyLen octets
  // (at most 16) in the first two.
  u8 keys[24];
  u16 keyLen;   // RC2: key octets
  u16 effBits;  // RC2: effective key bits, 40, 64 or 128
  const u8* key1() const { return keys; }
  const u8* key2() const { return keys + 8; }
  const u8* key3() const { return keys + 16; }
};

struct AlgRsa {
  u32 isPrivate;  // 0 public key, 1 private key
  RsaKeyRecord key;
};

// A descriptor: a zero-filled block of the platform allocator, released
// (wiped) with AlgFree. Only the part of its class is used.
struct AlgRec {
  u32 kind;
  AlgDigest digest;
  AlgCipher cipher;
  AlgRsa rsa;
};

// --- Constructors: a new descriptor, or NULL when memory runs out. NULL
// key or IV arguments leave those fields zero.
AlgRec* AlgNewMd2();
AlgRec* AlgNewMd5();
AlgRec* AlgNewSha1();
AlgRec* AlgNewDesEcb(const u8* key);
AlgRec* AlgNewDesCbc(const u8* iv, const u8* key);
AlgRec* AlgNewDesEde(const u8* k1, const u8* k2, const u8* k3);
AlgRec* AlgNewDes3Cbc(const u8* iv, const u8* k1, const u8* k2, const u8* k3);
// NULL also unless keyLen is at most 16 and effBits is 40, 64 or 128.
AlgRec* AlgNewRc2Cbc(u32 effBits, const u8* iv, const u8* key, u32 keyLen);
// A copy of the record; isPrivate 0 or 1.
AlgRec* AlgNewRsa(const RsaKeyRecord* key, u32 isPrivate);
// Wipes and releases a descriptor; NULL is ignored.
void AlgFree(AlgRec* alg);
struct AlgFreer {
  void operator()(AlgRec* alg) const { AlgFree(alg); }
};
using AlgPtr = std::unique_ptr<AlgRec, AlgFreer>;

// --- AlgorithmIdentifiers.
// The descriptor of an RSA key tree (private unless it holds only n and e)
// or of an AlgorithmIdentifier of the table; NULL for anything else.
AlgRec* AlgFromAsn(const AsnNode* node);
// The AlgorithmIdentifier of a descriptor, or for RSA its key tree (the
// public one for a public key); NULL for another kind or no memory.
AsnNode* AlgToAsn(const AlgRec* alg);
// The OID row of a descriptor's kind, or -1.
i32 AlgOidIndex(const AlgRec* alg);
inline i32 AlgOidIndex2(const AlgRec* alg) { return AlgOidIndex(alg); }

// --- Runners. AlgRun digests, enciphers, RSA-enciphers (public key) or
// signs (private key) n octets; AlgRunInverse deciphers, checks a signature
// (public key) or RSA-deciphers (private key); digests give 0. The result is
// the output length, 0 on failure; a last deciphering call whose piece is
// all padding also gives 0 (the application functions tell the two
// apart). Symmetric runs pad in place when `last`
// is set and RSA runs always do: `in` must have room for AlgOutLen(alg, n,
// 0) octets, `out` for AlgOutLen(alg, n, 1).
u32 AlgRun(AlgRec* alg, u8* in, u8* out, u32 n, u32 first, u32 last);
u32 AlgRunInverse(AlgRec* alg, u8* in, u8* out, u32 n, u32 first, u32 last);
// Buffer sizes of a call of n octets: which 0 the input, 1 the output.
u32 AlgOutLen(const AlgRec* alg, u32 n, u32 which);

// --- Paddings.
// Appends p = b - n mod b octets of value p (1..b) at buf + n and returns
// n + p; with buf NULL only the length. b of 0 or 256 and more: n.
u32 AlgPadBlock(u8* buf, u32 n, u32 b);
// The length without a valid padding of block b, 0 when it is not valid.
u32 AlgUnpadBlock(const u8* buf, u32 n, u32 b);
// PKCS#1 padding of n octets with the block type, for a key of nbits bits,
// in place (PADPKCS1); the padded length, 0 on failure or beyond
// kRsaWorkArea octets. With buf NULL the length PADPKCS1 writes:
// k x ceil(n / (k - 3)), k = nbits / 8.
u32 AlgPadRsa(u8* buf, u32 n, u16 nbits, u16 blockType);
// Removes the PKCS#1 padding of n octets in place (PADPKCS1 mode 1); the
// data's length, 0 on failure.
u32 AlgUnpadRsa(u8* buf, u32 n, u16 nbits);

// --- Keys.
// Symmetric descriptors only: 24 octets for kinds 256 and 259, 8 for 257
// and 258, at most 16 for RC2 (which sets keyLen). False otherwise.
bool AlgSetKey(AlgRec* alg, const u8* key, u32 keyLen);
// A copy of the key octets (a new std::free block the caller wipes) with
// their count; NULL for other classes.
u8* AlgGetKey(const AlgRec* alg, u32* keyLen);
// Keys, and for the CBC kinds the IV, derived from a password (below).
bool AlgSetKeyFromPwd(AlgRec* alg, const u8* pwd, u32 pwdLen);
// outLen octets derived from dataLen octets: the CRC-32 of the data seeds a
// generator of the RandState kind; each 24-bit value it then gives yields
// its octets from the least significant up, a zero octet ending that
// value's share without being written. The derivation is fixed (stored
// messages depend on it) and weak: the key has at most 32 bits of entropy,
// whatever the password. The process-wide generator is not touched.
bool PwdToKey(u8* out, u32 outLen, const u8* data, u32 dataLen);

// --- Application to a node's content octets (AsnReader), in pieces of
// kAlgPiece octets, first set on the first call and last on the call that
// reaches the end. Empty content is one call with both set: the digest of
// the empty message, one pad block. A reader that fails fails the whole
// application.
// Ciphers write to a temporary file (AlgApplyFile), the others to memory.
AsnNode* AlgApply(AlgRec* alg, AsnNode* node);
AsnNode* AlgApplyInverse(AlgRec* alg, AsnNode* node);
// A new OCTET STRING of every output piece, or for a digest of the last
// call's digest; NULL on failure.
AsnNode* AlgApplyMem(AlgRec* alg, AsnNode* node, u32 inverse);
// An indirect OCTET STRING whose file, a temporary created exclusively
// (mode 0600) in AlgTempDir(), goes with the node; NULL on failure, with
// the file removed.
AsnNode* AlgApplyFile(AlgRec* alg, AsnNode* node, u32 inverse);
// AlgApply over the node's DER encoding (AsnOpenDerReader) instead of its
// content octets: without the node's own identifier and length octets
// (withHeader false) these are the contents octets of a structured value,
// which PKCS#7 digests and enciphers when the content is not data.
AsnNode* AlgApplyDer(AlgRec* alg, AsnNode* node, bool withHeader);
// The directory of AlgApplyFile's temporaries, a setting of the library
// (default "/tmp"); a NULL or empty name restores the default.
const char* AlgTempDir();
void AlgSetTempDir(const char* dir);

// --- Others.
// Both RSA descriptors of the same nbits with equal n and e, and when both
// are private equal d, p, q, dP, dQ, qInv; numbers compare by value.
bool AlgSameRsaKey(const AlgRec* a, const AlgRec* b);
// One line on standard output; key octets are never shown, only their
// number.
void AlgDump(const AlgRec* alg);

}  // namespace qel
