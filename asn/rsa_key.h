// RSA keys as the certificate, key-file and PKCS#7 code keep them: one
// fixed record, and its conversion to and from the key tree of PKCS#1.
//
// Key tree (every element an INTEGER):
//   public key   SEQUENCE { n, e }
//   private key  SEQUENCE { 0, n, e, d, p, q, dP, dQ, qInv }
// dP = d mod (p - 1), dQ = d mod (q - 1), qInv = q^-1 mod p.
//
// The record's numbers are MpNum slots (word 0 the digit count, then the
// 16-bit digits, most significant first); a count of 0 is an absent
// number. The writer keeps the octets of each number as its digits give
// them, with one rule each way: a top bit set gets a 00 octet in front, and
// of two leading 00 octets the first is dropped. So a number whose top
// digit is below 256 keeps a leading 00 octet, and e = 65537 is written as
// the content 00 01 00 01, the form the library's key files, requests and
// certificates have always carried (and that other readers accept).
//
// Records are zero-filled blocks of the platform allocator; they hold
// private numbers, so they are released with RsaKeyRecFree, which wipes
// them first. Nothing here raises an alert: failures are NULL or false.
#pragma once

#include <memory>

#include "asn/node.h"
#include "qel.h"

namespace qel {

// Digits of one slot, and its words with the count.
constexpr u32 kRsaSlotDigits = 1025;
constexpr u32 kRsaSlotWords = kRsaSlotDigits + 1;
// The longest INTEGER content a slot takes: two octets a digit.
constexpr u32 kRsaSlotOctets = 2 * kRsaSlotDigits;

struct RsaKeyRecord {
  u16 nbits;  // the bit length of n
  u16 n[kRsaSlotWords];
  u16 e[kRsaSlotWords];
  u16 d[kRsaSlotWords];
  u16 p[kRsaSlotWords];
  u16 q[kRsaSlotWords];
  u16 dP[kRsaSlotWords];
  u16 dQ[kRsaSlotWords];
  u16 qInv[kRsaSlotWords];
};

// The slots in key-tree order; the first two are the public key.
using RsaSlot = u16 (RsaKeyRecord::*)[kRsaSlotWords];
inline constexpr RsaSlot kRsaSlots[8] = {&RsaKeyRecord::n,  &RsaKeyRecord::e,  &RsaKeyRecord::d,
                                         &RsaKeyRecord::p,  &RsaKeyRecord::q,  &RsaKeyRecord::dP,
                                         &RsaKeyRecord::dQ, &RsaKeyRecord::qInv};
constexpr u32 kRsaPublicSlots = 2;

// A zero-filled record, or NULL.
RsaKeyRecord* RsaKeyRecAlloc();
// Wipes and releases a record; NULL is ignored.
void RsaKeyRecFree(RsaKeyRecord* key);
struct RsaKeyFreer {
  void operator()(RsaKeyRecord* key) const { RsaKeyRecFree(key); }
};
using RsaKeyPtr = std::unique_ptr<RsaKeyRecord, RsaKeyFreer>;

// 65537 as a slot: the two digits 1, 1.
void RsaSetDefaultE(u16* slot);
// A record of a key as the key exports take it: the bit length and the
// eight numbers in argument order (e, n, d, p, q, dP, dQ, qInv), each
// copied whole; an e of count 0 stands for 65537. Every count must be at
// most kRsaSlotDigits. NULL when memory runs out.
RsaKeyRecord* RsaKeyFromNumbers(u16 nbits, const u16* const numbers[8]);
// The record holds a private key (d is present).
inline bool RsaIsPrivate(const RsaKeyRecord* key) { return key && key->d[0] != 0; }
// Two slots hold the same number: leading zero digits do not count, and an
// absent slot equals only an absent one.
bool RsaSlotsEqual(const u16* a, const u16* b);

// The bit length of the big-endian number of n octets at c, leading zero
// octets and bits not counted; 0 for a zero number.
u32 NumBitLen(const u8* c, u32 n);

// A record with a freshly generated key of nbits bits (RSAGENK): e from the
// argument when it has digits, else 65537; the 8-octet seed, or a fixed one
// when seed is NULL. NULL on failure (the generator's alert stays raised).
RsaKeyRecord* RsaKeyRecNew(u16 nbits, const u8* seed, const u16* e);

// The record of a key tree: a SEQUENCE of exactly 2 (n, e) or 9 INTEGERs
// (the first, the version, skipped whatever its value); nbits the bit
// length of n's content. NULL for any other shape, an empty INTEGER, one of
// more than kRsaSlotOctets octets (not counting the sign octet 00 before a
// number that fills a slot), or no memory.
RsaKeyRecord* KeyTreeToRsa(const AsnNode* tree);
// The key tree of a record: the public key with publicOnly, else the
// private one with its version 0 first. Absent slots are left out. NULL
// when memory runs out.
AsnNode* RsaToKeyTree(const RsaKeyRecord* key, u32 publicOnly);

// Releases a tree that may hold private numbers (a key tree, a key part, a
// deciphered key file), zeroing every content octet before AsnFree. NULL is
// ignored. Shared nodes keep their content: they still serve another tree.
void AsnFreeWiped(AsnNode* tree);
struct AsnWipedFreer {
  void operator()(AsnNode* node) const { AsnFreeWiped(node); }
};
using AsnSecretTree = std::unique_ptr<AsnNode, AsnWipedFreer>;

}  // namespace qel
