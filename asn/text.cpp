// The text of string nodes and the object-identifier arc conversions.
#include "asn/text.h"

#include <cstdlib>
#include <cstring>

namespace qel {

namespace {

constexpr u8 kUniversalString = 28;
constexpr u8 kBmpString = 30;

// Appends v in base 128 at out[at]; false when it would pass `room`.
bool PutSubidentifier(u8* out, u32* at, uint64_t v, u32 room) {
  // Starting at 1 gives the value 0 an octet of its own; each further 7 bits that are not all zero
  // add another.
  u32 groups = 1;
  for (uint64_t t = v >> 7; t; t >>= 7) ++groups;
  // Tested before the first write, so a refused value leaves both the buffer and the position
  // unchanged.
  if (*at + groups > room) return false;
  // 840 is 6 * 128 + 72, so it goes out as 86 48.
  for (u32 g = groups; g-- > 0;) out[(*at)++] = static_cast<u8>(((v >> (7 * g)) & 0x7F) | (g ? 0x80 : 0));
  return true;
}

}  // namespace

char* AsnToText(const AsnNode* node) {
  // The mask comparison turns away any tag with class or constructed bits set.
  if (!node || node->kind != kAsnOctets || node->tag != (node->tag & 0x1F) || node->tag == kAsnTagOctetString)
    return nullptr;
  const u8* c = node->val;
  u32 step = 1;
  if (node->tag == kUniversalString) step = 4;
  if (node->tag == kBmpString) step = 2;
  if (node->len % step != 0) return nullptr;
  const u32 chars = node->len / step;
  // The extra octet is the terminator: the block comes zero-filled and neither copy below writes
  // it.
  char* text = static_cast<char*>(AsnAlloc(static_cast<size_t>(chars) + 1));
  if (!text) return nullptr;
  if (step == 1) {
    const u8* nul = chars ? static_cast<const u8*>(std::memchr(c, 0, chars)) : nullptr;
    std::memcpy(text, c, nul ? static_cast<size_t>(nul - c) : chars);
  } else {
    // Characters are big-endian, so the BMPString octets 00 41 give "A".
    for (u32 i = 0; i < chars; ++i) text[i] = static_cast<char>(c[i * step + step - 1]);
  }
  return text;
}

u8* AsnOidEncode(const u32* arcs, u32 count, u32* n) {
  if (n) *n = 0;
  // The count is tested first, so the first two arcs exist when they are read.
  if (!arcs || count < 3 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) return nullptr;
  u8* out = static_cast<u8*>(AsnAlloc(kAsnOidContentMax));
  if (!out) return nullptr;
  u32 at = 0;
  // Summed in 64 bits because under a first arc of 2 the second may be near the 32-bit limit, and
  // adding 80 would wrap.
  bool fits = PutSubidentifier(out, &at, uint64_t{40} * arcs[0] + arcs[1], kAsnOidContentMax);
  for (u32 i = 2; i < count && fits; ++i) fits = PutSubidentifier(out, &at, arcs[i], kAsnOidContentMax);
  if (!fits) {
    std::free(out);
    return nullptr;
  }
  if (n) *n = at;
  return out;
}

u32* AsnOidDecode(const u8* content, u32 n, u32* count) {
  if (count) *count = 0;
  if (!content || n < 3) return nullptr;
  u32 arcs[kAsnOidArcsMax + 1];
  u32 used = 0;
  uint64_t v = 0;
  bool first = true;
  for (u32 i = 0; i < n; ++i) {
    // The limit below is applied after every octet, so v stays small enough that this shift cannot
    // overflow 64 bits.
    v = v << 7 | (content[i] & 0x7F);
    // The first subidentifier holds two arcs, 80 more than its second.
    if (v > (first ? 0xFFFFFFFFull + 80 : 0xFFFFFFFFull)) return nullptr;
    if (content[i] & 0x80) continue;
    if (first) {
      if (used + 2 > kAsnOidArcsMax) return nullptr;
      // 2A is 42 and gives 1.2; 55 is 85 and gives 2.5.
      arcs[used++] = v < 80 ? static_cast<u32>(v / 40) : 2;
      arcs[used++] = v < 80 ? static_cast<u32>(v % 40) : static_cast<u32>(v - 80);
      first = false;
    } else {
      if (used + 1 > kAsnOidArcsMax) return nullptr;
      arcs[used++] = static_cast<u32>(v);
    }
    v = 0;
  }
  if (content[n - 1] & 0x80) return nullptr;  // the last subidentifier is cut short
  u32* out = static_cast<u32*>(AsnAlloc(sizeof(u32) * (kAsnOidArcsMax + 1)));
  if (!out) return nullptr;
  std::memcpy(out, arcs, sizeof(u32) * used);
  if (count) *count = used;
  return out;
}

}  // namespace qel
