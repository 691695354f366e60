// LZRW3-A and LZRW1-A: byte-oriented LZ77 coders with a hash table of
// earlier positions.
//
// Coded form: 4 flag bytes (byte 0 is 0 for compressed data, 1 when the
// input follows unchanged; bytes 1-3 are 0), then groups of a 16-bit
// control word (low byte first) and up to 16 items. Bit i of the control
// word is 1 when item i is a copy. A literal is one byte; a copy is two:
// (field >> 8) << 4 | (length - 3), then the field's low byte, with lengths
// 3 to 18. Unused control bits of the last group are 1, and a control word
// with no item after it is not written.
//
// LZRW3-A's 12-bit field is a table index (partition * 8 + slot): the
// table has 512 partitions of 8 slots, all pointing at an 18-byte start
// string at first, and the decoder rebuilds the same table from the bytes
// it restores. LZRW1-A's field is the distance back, 1 to 4095, and its
// table of single entries is a hint only: an entry is used when it lies
// less than 4096 bytes behind and its three bytes match.
//
// The table holds offsets into the buffer being coded, never pointers, so a
// stale entry can only fail the checks; its hash is unsigned 32-bit
// arithmetic.
#include <cstring>

#include "compress/container.h"

namespace qel {
namespace {

constexpr u32 kFlagBytes = 4;
constexpr u8 kFlagCompress = 0;
constexpr u8 kFlagCopy = 1;
constexpr u32 kMaxRawItem = 18;
constexpr u32 kMaxRawGroup = 16 * kMaxRawItem;
constexpr u32 kMinCopy = 3;
constexpr u32 kDepthMask = 7;
constexpr u32 kStart = 0xFFFFFFFFu;  // a table entry pointing at the start string
constexpr u32 kNone = 0xFFFFFFFFu;   // no pending literal partition
constexpr u8 kStartString[kMaxRawItem] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
                                          '0', '1', '2', '3', '4', '5', '6', '7', '8'};

u32 WorkArea[kLzrwTableSize];

inline u32 Product(const u8* p) {
  return ((static_cast<u32>(p[0]) << 8) ^ (static_cast<u32>(p[1]) << 4) ^ p[2]) * 40543u;
}
// LZRW3-A: the index of slot 0 of the partition of the three bytes at p.
inline u32 Partition(const u8* p) { return ((Product(p) >> 4) & 0x1FF) << 3; }
// LZRW1-A: the table entry of the three bytes at p.
inline u32 Entry1a(const u8* p) { return (Product(p) >> 4) & 0xFFF; }

void CopyForm(const u8* in, u32 inlen, u8* out, u32* outlen) {
  out[0] = kFlagCopy;
  out[1] = out[2] = out[3] = 0;
  std::memcpy(out + kFlagBytes, in, inlen);
  *outlen = inlen + kFlagBytes;
}

// The group writer shared by both coders.
struct GroupWriter {
  u8* dst;
  u8* control;
  u32 bits = 0;
  unsigned items = 0;

  explicit GroupWriter(u8* start) : dst(start + 2), control(start) {}
  void EndItem(bool copy) {
    if (copy) bits |= 1u << items;
    if (++items == 16) {
      cmp::PutU16(control, static_cast<u16>(bits));
      control = dst;
      dst += 2;
      bits = 0;
      items = 0;
    }
  }
  void Finish() {
    if (items == 0)
      dst -= 2;
    else
      cmp::PutU16(control, static_cast<u16>(bits | (0xFFFFu << items)));
  }
};

// The shape both coders share: groups of 16 items while 288 bytes remain,
// single items while 18 remain, literals after that; before each group the
// coder gives up when the output has passed the input's length.
template <class Item>
void Code(const u8* in, u32 inlen, u8* out, u32* outlen, Item item) {
  GroupWriter w(out + kFlagBytes);
  u8* dstLimit = out + inlen;
  u32 pos = 0;
  for (;;) {
    if (w.dst > dstLimit) return CopyForm(in, inlen, out, outlen);
    unsigned unroll = 16;
    if (inlen - pos < kMaxRawGroup) {
      unroll = 1;
      if (inlen - pos < kMaxRawItem) {
        if (pos == inlen) break;
        *w.dst++ = in[pos++];
        w.EndItem(false);
        continue;
      }
    }
    while (unroll--) pos = item(pos, w);
  }
  w.Finish();
  out[0] = kFlagCompress;
  out[1] = out[2] = out[3] = 0;
  *outlen = static_cast<u32>(w.dst - out);
}

}  // namespace

u32* LzrwWorkArea() { return WorkArea; }

void Lzrw3aCompress(u32* work, const u8* in, u32 inlen, u8* out, u32* outlen) {
  for (u32 i = 0; i < kLzrwTableSize; ++i) work[i] = kStart;
  u32 cycle = 0;
  // Partitions of the one or two literals whose positions wait for the
  // bytes after them to be coded before they enter the table.
  u32 h1 = kNone, h2 = kNone;
  auto update = [&](u32 base, u32 position) {
    work[base + cycle] = position;
    cycle = (cycle + 1) & kDepthMask;
  };
  Code(in, inlen, out, outlen, [&](u32 pos, GroupWriter& w) {
    const u8* src = in + pos;
    u32 index = Partition(src);
    u32 bestLen = 0, bestSlot = 0;
    for (u32 d = 0; d < 8 && bestLen < kMaxRawItem; ++d) {
      u32 entry = work[index + d];
      const u8* p = entry == kStart ? kStartString : in + entry;
      if (p[bestLen] != src[bestLen]) continue;
      u32 len = 0;
      while (len < kMaxRawItem && p[len] == src[len]) ++len;
      if (len > bestLen) bestLen = len, bestSlot = d;
    }
    if (bestLen < kMinCopy) {
      *w.dst++ = *src;
      if (h2 != kNone) update(h2, pos - 2);
      h2 = h1;
      h1 = index;
      w.EndItem(false);
      return pos + 1;
    }
    u32 field = index + bestSlot;
    *w.dst++ = static_cast<u8>(((field & 0xF00) >> 4) | (bestLen - kMinCopy));
    *w.dst++ = static_cast<u8>(field & 0xFF);
    if (h1 != kNone) {
      if (h2 != kNone) {
        update(h2, pos - 2);
        h2 = kNone;
      }
      update(h1, pos - 1);
      h1 = kNone;
    }
    update(index, pos);
    w.EndItem(true);
    return pos + bestLen;
  });
}

void Lzrw1aCompress(u32* work, const u8* in, u32 inlen, u8* out, u32* outlen) {
  // The table is not cleared: every entry is checked before use.
  Code(in, inlen, out, outlen, [&](u32 pos, GroupWriter& w) {
    const u8* src = in + pos;
    u32 e = Entry1a(src);
    u32 entry = work[e];
    work[e] = pos;
    if (entry < pos && pos - entry < 4096 && in[entry] == src[0] && in[entry + 1] == src[1] &&
        in[entry + 2] == src[2]) {
      u32 len = kMinCopy;
      while (len < kMaxRawItem && in[entry + len] == src[len]) ++len;
      u32 offset = pos - entry;
      *w.dst++ = static_cast<u8>(((offset & 0xF00) >> 4) | (len - kMinCopy));
      *w.dst++ = static_cast<u8>(offset & 0xFF);
      w.EndItem(true);
      return pos + len;
    }
    *w.dst++ = *src;
    w.EndItem(false);
    return pos + 1;
  });
}

namespace {

// The decoder loop both methods share: reads control words as needed and
// hands each item to `copy` or stores a literal, stopping at the end of the
// payload, at a truncated item and at whatever the item callbacks refuse.
template <class Copy, class Literal>
void Decode(const u8* in, u32 inlen, u8* out, u32* outlen, u32 capacity, Copy copy, Literal literal) {
  *outlen = 0;
  if (inlen < kFlagBytes) return;
  if (in[0] == kFlagCopy) {
    u32 n = inlen - kFlagBytes;
    if (n > capacity) n = capacity;
    std::memcpy(out, in + kFlagBytes, n);
    *outlen = n;
    return;
  }
  const u8* p = in + kFlagBytes;
  const u8* end = in + inlen;
  u32 control = 1;
  u32 pos = 0;
  while (p != end) {
    if (control == 1) {
      if (end - p < 2) break;
      control = 0x10000u | p[0] | static_cast<u32>(p[1]) << 8;
      p += 2;
      if (p == end) break;
    }
    if (control & 1) {
      if (end - p < 2) break;
      u32 len = (p[0] & 0xF) + kMinCopy;
      u32 field = static_cast<u32>(p[0] & 0xF0) << 4 | p[1];
      p += 2;
      if (pos + len > capacity || !copy(field, len, pos)) break;
      pos += len;
    } else {
      if (pos >= capacity) break;
      out[pos] = *p++;
      literal(++pos);
    }
    control >>= 1;
  }
  *outlen = pos;
}

}  // namespace

void Lzrw3aDecompress(u32* work, const u8* in, u32 inlen, u8* out, u32* outlen, u32 capacity) {
  for (u32 i = 0; i < kLzrwTableSize; ++i) work[i] = kStart;
  u32 cycle = 0;
  u32 literals = 0;  // literals whose positions wait for two more bytes
  auto update = [&](u32 position) {
    work[Partition(out + position) + cycle] = position;
    cycle = (cycle + 1) & kDepthMask;
  };
  Decode(
      in, inlen, out, outlen, capacity,
      [&](u32 field, u32 len, u32 pos) {
        u32 entry = work[field];
        const u8* src = entry == kStart ? kStartString : out + entry;
        // Byte by byte: a copy may overlap the bytes it produces.
        for (u32 k = 0; k < len; ++k) out[pos + k] = src[k];
        if (literals > 0) {
          update(pos - literals);
          if (literals == 2) update(pos - 1);
          literals = 0;
        }
        work[(field & ~kDepthMask) + cycle] = pos;
        cycle = (cycle + 1) & kDepthMask;
        return true;
      },
      [&](u32 pos) {
        if (++literals == 3) {
          update(pos - 3);
          literals = 2;
        }
      });
}

void Lzrw1aDecompress(u32* work, const u8* in, u32 inlen, u8* out, u32* outlen, u32 capacity) {
  (void)work;
  Decode(
      in, inlen, out, outlen, capacity,
      [&](u32 offset, u32 len, u32 pos) {
        // Distance 0 would read the byte being written; more than the output
        // so far would read before its start.
        if (offset == 0 || offset > pos) return false;
        for (u32 k = 0; k < len; ++k) out[pos + k] = out[pos - offset + k];
        return true;
      },
      [](u32) {});
}

void ResetCompressForTests() { std::memset(WorkArea, 0, sizeof(WorkArea)); }

}  // namespace qel
