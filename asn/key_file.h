// RSA key files: the DER layout, field by field, and the operations that
// write and read it; the bare layout of the key-conversion command.
//
// Key file (labels are the names the writer gives the nodes in memory):
//
//   SEQUENCE {
//     "version"      INTEGER 0                                    02 01 00
//     SEQUENCE { "algorithm" OID mdc2 (2.5.8.3.101), NULL }       30 08 06 04 55 08 03 65 05 00
//                    names the digest below
//     "contentInfo"  the key part, plain or enciphered
//     "digest"       OCTET STRING (8): HF1 under the digest key over the
//                    DER of the key part exactly as in the file (identifier
//                    and length octets included), padded by PAD64 mode 0 }
//
// Plain key part:
//
//   SEQUENCE {
//     "version"      INTEGER 0
//     SEQUENCE { "algorithm" OID rsaEncryption, NULL }            30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00
//     "publicKey" | "privateKey"
//                    BIT STRING, 0 unused bits: the DER of the key tree
//                    (asn/rsa_key.h), public or private }
//
// Enciphered key part (private keys only):
//
//   SEQUENCE {
//     "version"      AlgorithmIdentifier SEQUENCE { "algorithm" OID, parameters }:
//                      des-ecb, NULL                              DES ECB under key1
//                      rc5ECB, SEQUENCE { 8, 12, 64 }             RC5 ECB under key2 (8-octet
//                                                                 key, 12 rounds, 64-bit block)
//                      des-ede3-ecb, NULL                         EDE ECB under key1, key2, key3
//     "encodedData"  OCTET STRING: the DER of the plain part, PAD64 mode 0,
//                    then enciphered }
//
// The keys given choose the form when a file is written: a public key is
// always plain under the default digest key; a private key with no key1
// and no key2 is plain under the default digest key (a private key given
// key3 alone is refused, so that a key given never yields a plain file);
// key1 alone gives DES under key1, key2 alone RC5 under key2, all three
// EDE; the digest key is then key1, or key2 without key1. key1 and key2
// without key3 are refused before anything is written. When a file is
// read, the keys given choose the cipher, not the OID written in the file.
//
// The default digest key is a setting of the library: eight ASCII digits,
// the same for every writer and checker. It is known to everyone, so the
// digest of a file under it detects damage, not forgery.
//
// Bare layout: the DER of the private key tree alone.
//
// Bounds: each number at most kRsaSlotDigits digits, an encodedData at most
// kKeyWorkArea octets. Within them no key file is longer than kKeyFileMax
// octets, and no bare layout longer than kKeyTreeMax.
#pragma once

#include "asn/node.h"
#include "asn/rsa_key.h"
#include "qel.h"

namespace qel {

constexpr u32 kKeyDigestLen = 8;
// The deciphered key part's work area, and the longest encodedData read.
constexpr u32 kKeyWorkArea = 32768;
// RC5 of the enciphered part: key octets, rounds, block bits.
constexpr u16 kKeyRc5KeyLen = 8;
constexpr u16 kKeyRc5Rounds = 12;
constexpr u16 kKeyRc5BlockBits = 64;

// The eight digits the default digest key starts with; chosen once, kept
// by every file written since.
inline constexpr char kKeyDigestKeyDefault[kKeyDigestLen + 1] = "40516283";
// The default digest key in force, and its setter (NULL restores the
// default).
const u8* KeyDefaultDigestKey();
void KeySetDefaultDigestKey(const u8* key);

namespace key_file_size {
constexpr u32 LenOctets(u32 n) { return n < 0x80 ? 1 : n < 0x100 ? 2 : n < 0x10000 ? 3 : 4; }
constexpr u32 Tlv(u32 content) { return 1 + LenOctets(content) + content; }
constexpr u32 kInteger = Tlv(kRsaSlotOctets + 1);  // a sign octet in front
constexpr u32 kVersion = Tlv(1);
constexpr u32 kTree = Tlv(kVersion + 8 * kInteger);
constexpr u32 kPlainPart = Tlv(kVersion + 15 + Tlv(1 + kTree));
constexpr u32 kPadded = (kPlainPart / 8 + 1) * 8;
constexpr u32 kRc5Identifier = Tlv(Tlv(8) + Tlv(3 * Tlv(1)));  // the longest of the three
constexpr u32 kEncipheredPart = Tlv(kRc5Identifier + Tlv(kPadded));
constexpr u32 kPart = kEncipheredPart > kPlainPart ? kEncipheredPart : kPlainPart;
constexpr u32 kFile = Tlv(kVersion + 10 + kPart + Tlv(kKeyDigestLen));
}  // namespace key_file_size
constexpr u32 kKeyTreeMax = key_file_size::kTree;
constexpr u32 kKeyFileMax = key_file_size::kFile;
static_assert(kKeyFileMax == QEL_KEYFILE_MAX, "qel.h states the longest key file");
static_assert(kKeyTreeMax <= kKeyWorkArea, "a key tree fits the work area");

// The operations below raise the alert of a failure (10 memory, 29 a DER
// that does not parse or encode, 34 a wrong shape, or the alert of an
// export they call) and give it back: through `status` when it is given,
// and as their result where they return a code.

// The plain key part of a record (the public key with publicOnly); NULL
// on failure.
AsnNode* KeyWrapTree(const RsaKeyRecord* key, u32 publicOnly, u16* status = nullptr);
// The enciphered key part of a plain one; NULL on failure.
AsnNode* KeyEncipher(AsnNode* part, const u8* key1, const u8* key2, const u8* key3, u16* status);
// The key file tree around a key part (shared into it) with its digest
// under the 8-octet digest key; NULL on failure.
AsnNode* KeyDigestWrap(AsnNode* part, const u8* digestKey, u16* status);
// The DER of the key file of a record (a new std::free block, wiped by the
// caller), its length through len; NULL on failure.
u8* KeyFileBuild(const RsaKeyRecord* key, u32 publicOnly, const u8* key1, const u8* key2, const u8* key3, u32* len,
                 u16* status);
// Deciphers an encodedData value of n octets into out (room for n) and
// removes its PAD64 padding; 0 or the alert.
u16 KeyDecipher(const u8* in, u32 n, const u8* key1, const u8* key2, const u8* key3, u8* out, u32* outLen);

// Reads a key file into the record of its key (DERTORSA's work): the
// shape, the key part deciphered with the keys given when it is
// enciphered, the key tree. 0, or 4 (an enciphered part and neither key1
// nor key2), 10, 29, 34 (also keys given for a plain part), 35 (a key tree
// that does not convert), or the alert of the cipher or PAD64. The digest
// is not examined. While tracing, every failure after the parse writes a
// record naming this file and the line of the check.
u16 KeyFileRead(const u8* der, u32 derLen, const u8* key1, const u8* key2, const u8* key3, RsaKeyPtr* key);
// Checks a key file's digest under the digest key (XRSACHK's first
// steps): 0, or 29, 34, 35 (a digest that differs or is not 8 octets), 10.
// *openable tells that the part is enciphered with DES or RC5, which the
// key must then also open (an EDE file is checked by its digest only).
u16 KeyFileDigestCheck(const u8* der, u32 derLen, const u8* digestKey, bool* openable);
// Copies a record to the number arrays of a key export, in argument order
// (e, n, d, p, q, dP, dQ, qInv), each with its count (0 when absent).
void KeyCopyOut(const RsaKeyRecord& key, u16* nbits, u16* const numbers[8]);

// The bare layout of nine numbers (bits and all nine pointers given, else
// 2; out and outLen, else 3; a number of more than kRsaSlotDigits digits,
// 23); 0 or the alert.
u16 KeyRecToAltDer(const u16* nbits, const u16* e, const u16* n, const u16* d, const u16* p, const u16* q,
                   const u16* dP, const u16* dQ, const u16* qInv, u8* out, u32* outLen, u16* status);
// The numbers of a bare layout (der and derLen given, else 2; every output,
// else 3; 29 when it does not parse or convert); 0 or the alert.
u16 AltDerToKeyRec(const u8* der, const u32* derLen, u16* nbits, u16* e, u16* n, u16* d, u16* p, u16* q, u16* dP,
                   u16* dQ, u16* qInv, u16* status);
// The layout of a DER object: 1 a key file (INTEGER, SEQUENCE, SEQUENCE,
// OCTET STRING), 0 the bare layout (nine INTEGERs); 29 when it does not
// parse, 34 any other shape (also NULL arguments); 0 or the alert.
u16 KeyDerLayout(const u8* der, const u32* derLen, u16* layout);

}  // namespace qel
