// RSA key records: allocation, generation, and the key tree both ways.
#include "asn/rsa_key.h"

#include <cstdlib>
#include <cstring>

#include "crypto/cipher.h"
#include "support/trace.h"

namespace qel {
namespace {

// Any fixed 8 octets: the seed of RsaKeyRecNew when the caller gives none.
// It only starts RSAGENK's generator, which mixes the clock into every
// draw.
constexpr u8 kDefaultSeed[8] = {0x51, 0x45, 0x4C, 0x2D, 0x4B, 0x45, 0x59, 0x53};

bool IsIntegerNode(const AsnNode* node) { return node->kind == kAsnInteger && (node->tag & 0x1F) == 2; }

// The significant digits of a slot: its count without leading zero digits.
u32 Significant(const u16* slot, const u16** digits) {
  u32 count = slot[0];
  const u16* d = slot + 1;
  while (count > 0 && *d == 0) ++d, --count;
  *digits = d;
  return count;
}

void WipeContents(AsnNode* node) {
  if (!node || node->refs) return;
  switch (node->kind) {
    case kAsnInteger:
    case kAsnOctets:
      if (node->buf) Wipe(node->buf, node->len);
      break;
    case kAsnBits:
      if (node->buf && node->len > 1) Wipe(node->buf, node->len - 1);
      break;
    case kAsnConstructed:
      for (u32 i = 0; i < node->count; ++i) WipeContents(node->kids[i]);
      break;
    default: break;
  }
}

}  // namespace

RsaKeyRecord* RsaKeyRecAlloc() { return static_cast<RsaKeyRecord*>(std::calloc(1, sizeof(RsaKeyRecord))); }

void RsaKeyRecFree(RsaKeyRecord* key) {
  if (!key) return;
  Wipe(key, sizeof *key);
  std::free(key);
}

void RsaSetDefaultE(u16* slot) {
  slot[0] = 2;
  slot[1] = 1;
  slot[2] = 1;
}

RsaKeyRecord* RsaKeyFromNumbers(u16 nbits, const u16* const numbers[8]) {
  RsaKeyRecord* key = RsaKeyRecAlloc();
  if (!key) return nullptr;
  key->nbits = nbits;
  // Argument order to record order: the record keeps n before e.
  static constexpr int kSlotOfArgument[8] = {1, 0, 2, 3, 4, 5, 6, 7};
  for (int i = 0; i < 8; ++i)
    std::memcpy((*key).*kRsaSlots[kSlotOfArgument[i]], numbers[i], (numbers[i][0] + 1u) * sizeof(u16));
  if (key->e[0] == 0) RsaSetDefaultE(key->e);
  return key;
}

bool RsaSlotsEqual(const u16* a, const u16* b) {
  if ((a[0] == 0) != (b[0] == 0)) return false;
  const u16 *da, *db;
  const u32 na = Significant(a, &da), nb = Significant(b, &db);
  return na == nb && std::memcmp(da, db, na * sizeof(u16)) == 0;
}

u32 NumBitLen(const u8* c, u32 n) {
  u32 skipped = 0;
  while (skipped < n && c[skipped] == 0) ++skipped;
  if (skipped == n) return 0;
  u32 zeroBits = 0;
  for (u8 top = c[skipped]; !(top & 0x80); top = static_cast<u8>(top << 1)) ++zeroBits;
  return 8 * (n - skipped) - zeroBits;
}

RsaKeyRecord* RsaKeyRecNew(u16 nbits, const u8* seed, const u16* e) {
  RsaKeyPtr key(RsaKeyRecAlloc());
  if (!key) return nullptr;
  key->nbits = nbits;
  if (e && e[0] != 0 && e[0] <= kRsaSlotDigits)
    std::memcpy(key->e, e, (e[0] + 1u) * sizeof(u16));
  else
    RsaSetDefaultE(key->e);
  u16 status = 0;
  if (RSAGENK(seed ? seed : kDefaultSeed, &key->nbits, key->e, key->n, key->d, key->p, key->q, key->dP, key->dQ,
              key->qInv, &status) != 0)
    return nullptr;
  return key.release();
}

RsaKeyRecord* KeyTreeToRsa(const AsnNode* tree) {
  if (!tree || tree->kind != kAsnConstructed || (tree->tag & 0x1F) != 16) return nullptr;
  if (tree->count != 2 && tree->count != 9) return nullptr;
  for (u32 i = 0; i < tree->count; ++i)
    if (!IsIntegerNode(tree->kids[i])) return nullptr;
  RsaKeyPtr key(RsaKeyRecAlloc());
  if (!key) return nullptr;
  const u32 first = tree->count == 9 ? 1 : 0;
  for (u32 i = first; i < tree->count; ++i) {
    const AsnNode* number = tree->kids[i];
    // A sign octet in front of a number that fills a slot is no digit: the
    // writer puts one before a top bit, and must read its files back.
    const u8* octets = number->val;
    u32 n = number->len;
    if (n == kRsaSlotOctets + 1 && octets[0] == 0) ++octets, --n;
    if (n == 0 || n > kRsaSlotOctets) return nullptr;
    // Two octets a digit from the end; an odd count gives a first digit of
    // one octet, and a sign octet 00 a leading zero digit.
    u16 status;
    if (BATOUSV(octets, &n, (*key).*kRsaSlots[i - first], &status) != 0) return nullptr;
  }
  key->nbits = static_cast<u16>(NumBitLen(tree->kids[first]->val, tree->kids[first]->len));
  return key.release();
}

AsnNode* RsaToKeyTree(const RsaKeyRecord* key, u32 publicOnly) {
  if (!key) return nullptr;
  AsnTree tree(AsnNewConstructed(kAsnTagSequence));
  if (!tree) return nullptr;
  // Guards the tree's private numbers while it is being built.
  auto fail = [&tree] {
    AsnFreeWiped(tree.release());
    return nullptr;
  };
  if (!publicOnly) {
    const u8 zero = 0;
    if (!AsnAdd(tree.get(), AsnNewInt(kAsnTagInteger, 0, &zero, 1))) return fail();
  }
  const u32 slots = publicOnly ? kRsaPublicSlots : 8;
  // The digits go through USVTOBA, whose trace watches would show them.
  TraceSecretScope secret;
  u8 octets[1 + kRsaSlotOctets];
  for (u32 i = 0; i < slots; ++i) {
    const u16* slot = key->*kRsaSlots[i];
    if (slot[0] == 0) continue;
    if (slot[0] > kRsaSlotDigits) return fail();
    u32 n = 0;
    u16 status;
    if (USVTOBA(slot, octets + 1, &n, &status) != 0) return fail();
    u8* start = octets + 1;
    if (start[0] & 0x80) {
      *--start = 0x00;
      ++n;
    } else if (n >= 2 && start[0] == 0 && start[1] == 0) {
      ++start;
      --n;
    }
    AsnNode* integer = AsnNewInt(kAsnTagInteger, 0, start, n);
    Wipe(octets, sizeof octets);
    if (!integer) return fail();
    if (!AsnAdd(tree.get(), integer)) {
      AsnFreeWiped(integer);
      return fail();
    }
  }
  return tree.release();
}

void AsnFreeWiped(AsnNode* tree) {
  WipeContents(tree);
  AsnFree(tree);
}

}  // namespace qel
