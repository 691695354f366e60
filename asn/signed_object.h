// Signed objects: the requests, certificates and revocation lists that
// carry a "to be signed" part and its RSA signature.
//
// Signed object:
//   SEQUENCE {
//     "TBSObject"   any element; the DER of it is what is signed
//     "signedWith"  SEQUENCE { OID, NULL }   (the NULL may be absent)
//     "signature"   BIT STRING, 0 unused bits: the RSA signature }
// The OID is md5WithRSAEncryption, md2WithRSAEncryption or
// sha1WithRSAEncryption. The signature is RSA with the private key over the
// PKCS#1 v1.5 block of type 1 (00 01 FF..FF 00 DigestInfo) of
//   DigestInfo ::= SEQUENCE { SEQUENCE { digest OID, NULL }, OCTET STRING digest }
// with MD5 (16 octets), MD2 (16) or SHA-1 (20) over the TBS part's DER.
//
// Verification is strict: the RSA output must equal, octet for octet, the
// type-1 block of the DigestInfo this side computes (with its NULL
// parameters, or without them as some signers write it). Parsing the block
// leniently would let a signature with garbage after the DigestInfo or in
// its parameters pass for a low public exponent (e = 3 forgeries).
//
// Nothing here raises an alert of its own; the exports they call raise
// theirs, and callers choose their own (31, 32, 33, 34).
#pragma once

#include "asn/node.h"
#include "asn/rsa_key.h"
#include "qel.h"

namespace qel {

// The largest digest, and the work areas of padded data and signatures:
// one block of the largest key (16384 bits) and some.
constexpr u32 kDigestMax = 20;
constexpr u32 kRsaWorkArea = 2052;

// The digest row (12 md2, 13 md5, 14 sha1) of a signature row (10, 7, 11),
// else -1.
i32 SignatureDigestRow(i32 signatureRow);
// The octets of a digest row's digest (16, 16, 20), else 0.
u32 DigestRowLen(i32 digestRow);
// The digest of the n octets at data (n may be 0) by a digest row, in one
// call of its export (MD2, MD5, SHA1; the empty message through the SHA-1
// driver, since the SHA1 export refuses a length of 0). False for another
// row or when the export refuses.
bool DigestOf(i32 digestRow, const u8* data, u32 n, u8* out);

// True when node has the shape of a signed object; its three parts are then
// labelled "TBSObject", "signedWith" and "signature".
bool TbsCheck(AsnNode* node);
// The DigestInfo tree of the data for a signature row, NULL for another row
// or on failure.
AsnNode* DigestInfoNew(const u8* data, u32 n, i32 row);
// A new buffer (std::free) with the DER of the DigestInfo of tbs's DER, its
// length through len; NULL on failure.
u8* TbsDigest(i32 row, AsnNode* tbs, u32* len);
// A new signed object over tbs (shared: the caller keeps its reference),
// signed with the private key; NULL on failure.
AsnNode* TbsSignNew(i32 row, AsnNode* tbs, const RsaKeyRecord* key);
// Signs the TBS part of an existing signed object again, as it now is;
// true when the signature was replaced.
bool TbsResign(AsnNode* signedObject, const RsaKeyRecord* key);
// -1 not a signed object (or not signed with a known signature algorithm),
// 0 a good signature, 1 a bad one. The labels of TbsCheck stay.
int TbsVerify(AsnNode* signedObject, const RsaKeyRecord* key);
// The strict check of one signature over a digest, for signatures that do
// not sit in a signed object (the SignerInfos of PKCS#7): the public
// operation of the key on the sigLen octets (at most kRsaWorkArea) into
// block, its length through blockLen; false when the export refuses.
bool RsaOpenSignature(const u8* sig, u32 sigLen, const RsaKeyRecord* key, u8* block, u32* blockLen);
// True when the block is, octet for octet, the type-1 block of the
// DigestInfo of `digest` by a digest row (12, 13, 14), with its NULL
// parameters or without them, for a key of nbits bits.
bool SignatureBlockMatches(const u8* block, u32 blockLen, u16 nbits, i32 digestRow, const u8* digest);

// True when both buffers parse as DigestInfo with the same known digest OID
// and the same digest octets.
bool DigestInfoEqual(const u8* a, const u8* b, u32 na, u32 nb);

// The PKCS#1 block type 1 formatting of n octets for a key of nbits bits,
// as PADPKCS1 makes it (whole groups of k - 3 octets as blocks 00 01 00
// data, the rest as 00 01 FF..FF 00 data) but without its call: no trace
// frame, and the process-wide generator is not reseeded. The length
// written, 0 when nbits is not a key length of 64 to 16384 bits (a
// multiple of 64), n is 0, or the result would pass `room` octets.
u32 PadPkcs1Type1(const u8* data, u32 n, u16 nbits, u8* out, u32 room);

}  // namespace qel
