// Paddings before and after block ciphers, hashes and RSA.
//
// In place (the caller's buffer has room for what is added):
//   PAD1      zero bytes up to a multiple of nbits bits
//   PAD2      0x80 then zero bytes up to a multiple of nbits bits (always adds)
//   PAD13     one or two bytes so that the 13-bit encodings lose nothing
//   PAD64     zero bytes and a count byte up to a multiple of 8 bytes
//   PADPKCS5  p bytes of value p up to a multiple of 8 bytes
// Into a separate output buffer:
//   PADRSA    k-byte blocks, each led by an inserted odd byte below 0x80,
//             then 0x80 and zero bytes (k = nbits / 8)
//   PADPKCS1  PKCS#1 v1.5 blocks 00 BT PS 00 D of k bytes
//   PAD9796   ISO/IEC 9796 (1991) message redundancy, h = nbits / 16 message
//             bytes per block of 2h bytes
//
// Every export takes a mode: 0 adds, 1 removes (PAD64: 0 and 1 add, 2
// removes). Lengths are byte counts, nbits block lengths in bits.
#include "crypto/pad.h"

#include <cstdint>
#include <cstring>

#include "crypto/random.h"
#include "support/clock.h"
#include "support/alerts.h"
#include "support/lengths.h"

namespace qel {

namespace {


// The nibble permutation of ISO/IEC 9796 and its inverse.
constexpr u8 kShadow[16] = {0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF, 0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1};
constexpr u8 kUnshadow[16] = {0x8, 0xF, 0x6, 0x1, 0x5, 0x2, 0xB, 0xC, 0x3, 0x4, 0xD, 0xA, 0xE, 0x9, 0x0, 0x7};

// The block length of the RSA paddings: 64 to 16384 bits in steps of 64.
bool BadRsaBits(const u16* nbits) { return !nbits || *nbits < 64 || *nbits > 16384 || *nbits % 64 != 0; }
// The block length of PAD1 and PAD2: 1 to 1024 bits.
bool BadSmallBits(const u16* nbits) { return !nbits || *nbits == 0 || *nbits > 1024; }

// Bytes that bring 8 * len bits up to a multiple of nbits; 0 when already
// there.
u32 BytesToBoundary(u32 len, u32 nbits) {
  u32 r = static_cast<u32>((uint64_t{len} * 8) % nbits);
  return r ? (nbits - r + 7) / 8 : 0;
}

// The bytes of 0x80 and zero bytes up to a multiple of nbits bits: a whole
// block of them when len already ends on a boundary (PAD2, PADRSA).
u32 MarkerPaddingBytes(u32 len, u32 nbits) {
  u32 add = BytesToBoundary(len, nbits);
  return add ? add : (nbits + 7) / 8;
}

// Appends that padding at data[len]; returns the new length, which the
// caller has made sure fits a u32.
u32 AppendMarkerPadding(u8* data, u32 len, u32 nbits) {
  u32 add = MarkerPaddingBytes(len, nbits);
  data[len] = 0x80;
  std::memset(data + len + 1, 0, add - 1);
  return len + add;
}

// The bytes PAD13 appends for r = (8 * length) mod 13. Each choice leaves a
// bit length of 0 to 7 modulo 13 and ends in a count n of 3 to 15 at bit
// offset r' of the last two bytes: n below 8 when one byte was added.
struct Pad13Row {
  u8 count;
  u8 bytes[2];
};
constexpr Pad13Row kPad13[13] = {
    {2, {0x00, 0x60}}, {2, {0x00, 0xB0}}, {2, {0x01, 0x40}}, {2, {0x02, 0x40}}, {2, {0x04, 0x00}},
    {1, {0x07}},       {1, {0x0C}},       {1, {0x14}},       {1, {0x20}},       {1, {0x30}},
    {2, {0x00, 0x0F}}, {2, {0x00, 0x1C}}, {2, {0x00, 0x34}},
};

}  // namespace

u8 Shadow9796(u8 b) { return static_cast<u8>(kShadow[b >> 4] << 4 | kShadow[b & 15]); }

namespace {

// One PAD9796 block from a chunk of r message bytes (1 <= r <= h): the chunk
// repeated so that a copy ends at the block's end, each byte b as the pair
// S(b), b; the first byte forced to 01xxxxxx, the last byte's high nibble
// moved down and followed by 6, and the shadow byte of the pair where the
// message begins XORed with 1.
void Add9796Block(const u8* chunk, u32 r, u32 h, u8* block) {
  for (u32 i = 0; i < h; ++i) {
    u8 b = chunk[(i + r - (h - r) % r) % r];
    block[2 * i] = Shadow9796(b);
    block[2 * i + 1] = b;
  }
  block[0] = static_cast<u8>((block[0] & 0x7F) | 0x40);
  block[2 * h - 1] = static_cast<u8>((block[2 * h - 1] & 0x0F) << 4 | 6);
  block[2 * (h - r)] ^= 1;
}

// The shadow byte that pair i of a block holds when it is not the marked
// pair.
u8 Expected9796Shadow(u8 b, u32 pair) {
  u8 s = Shadow9796(b);
  return pair == 0 ? static_cast<u8>((s & 0x7F) | 0x40) : s;
}

// Takes the message out of one block of 2h bytes, checking all of its
// redundancy: the closing nibble 6, every shadow byte, the marked pair and
// the repetition of the message in front of it. Works on a copy, so the
// caller's input is never written. Returns the message length (1 .. h), or
// 0 when the block was not made by Add9796Block.
u32 Remove9796Block(const u8* in, u32 h, u8* message) {
  u8 block[16384 / 8];  // the longest block: 2h = nbits / 8 bytes
  std::memcpy(block, in, 2 * h);
  if ((block[2 * h - 1] & 0x0F) != 6) return 0;
  block[2 * h - 1] = static_cast<u8>(kUnshadow[block[2 * h - 2] >> 4] << 4 | block[2 * h - 1] >> 4);
  // The message begins at the last pair whose shadow does not hold.
  u32 marked = h;
  for (u32 p = h; p-- > 0;)
    if (block[2 * p] != Shadow9796(block[2 * p + 1])) {
      marked = p;
      break;
    }
  if (marked == h) return 0;
  if (block[2 * marked] != (Expected9796Shadow(block[2 * marked + 1], marked) ^ 1)) return 0;
  u32 r = h - marked;
  for (u32 i = 0; i < marked; ++i)
    if (block[2 * i] != Expected9796Shadow(block[2 * i + 1], i) || block[2 * i + 1] != block[2 * (i + r) + 1])
      return 0;
  for (u32 i = 0; i < r; ++i) message[i] = block[2 * (marked + i) + 1];
  return r;
}

}  // namespace

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL PAD1(u8* buf, u32* len, const u16* nbits, u16* status) {
  Frame frame(54, status, buf, len, nbits, status);
  if (!buf) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (BadSmallBits(nbits)) return frame.bad(12, 3);
  u32 add = BytesToBoundary(*len, *nbits), grown = 0;
  if (!GrowLength(*len, add, &grown)) return frame.bad(5, 2);
  std::memset(buf + *len, 0, add);
  *len = grown;
  return frame.done();
}

QEL_API u16 QELCALL PAD2(u8* buf, u32* len, const u16* nbits, const u16* mode, u16* status) {
  Frame frame(56, status, buf, len, nbits, mode, status);
  if (!buf) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (BadSmallBits(nbits)) return frame.bad(12, 3);
  if (!mode || *mode > 1) return frame.bad(1, 4);
  if (*mode == 0) {
    // Always adds: a whole block when the data already ends on a boundary.
    u32 grown = 0;
    if (!GrowLength(*len, MarkerPaddingBytes(*len, *nbits), &grown)) return frame.bad(5, 2);
    *len = AppendMarkerPadding(buf, *len, *nbits);
  } else {
    u32 n = *len;
    while (n > 0 && buf[n - 1] == 0) --n;
    if (n == 0) {
      AlertRaise(kAlertBadPadding);
    } else {
      if (buf[n - 1] != 0x80) AlertRaise(kAlertBadPadding);
      --n;  // the marker goes, right or wrong
    }
    *len = n;
  }
  return frame.done();
}

QEL_API u16 QELCALL PAD13(u8* buf, u32* len, const u16* mode, u16* status) {
  Frame frame(55, status, buf, len, mode, status);
  if (!buf) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (!mode || *mode > 1) return frame.bad(1, 3);
  if (*mode == 0) {
    const Pad13Row& row = kPad13[(uint64_t{*len} * 8) % 13];
    u32 grown = 0;
    if (!GrowLength(*len, row.count, &grown)) return frame.bad(5, 2);
    std::memcpy(buf + *len, row.bytes, row.count);
    *len = grown;
  } else {
    // The count n sits r' bits above the end of the last two bytes; a
    // one-byte buffer has nothing before its byte, read as 0.
    u32 r = static_cast<u32>((uint64_t{*len} * 8) % 13);
    u32 v = (*len >= 2 ? u32{buf[*len - 2]} << 8 : 0) | buf[*len - 1];
    u32 n = (v >> r) & 15;
    if (n < 3) AlertRaise(kAlertBadPaddingLength);
    u32 drop = n < 8 ? 1 : 2;
    *len = *len > drop ? *len - drop : 0;
  }
  return frame.done();
}

QEL_API u16 QELCALL PAD64(u8* buf, u32* len, const u16* mode, u16* status) {
  Frame frame(57, status, buf, len, mode, status);
  if (!buf) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (!mode || *mode > 2) return frame.bad(1, 3);
  if (*mode < 2) {
    // p - 1 zero bytes and the count p, or 0x80 | 8p in mode 1.
    u32 p = 8 - *len % 8, grown = 0;
    if (!GrowLength(*len, p, &grown)) return frame.bad(5, 2);
    std::memset(buf + *len, 0, p - 1);
    buf[grown - 1] = static_cast<u8>(*mode == 0 ? p : 0x80 | (p * 8));
    *len = grown;
  } else {
    if (*len % 8) return frame.bad(5, 2);
    u32 c = buf[*len - 1];
    u32 count = c & 0x80 ? (c - 0x80) / 8 : c;
    if (count == 0 || count > 8) AlertRaise(kAlertBadPaddingLength);
    if (count <= *len) *len -= count;
  }
  return frame.done();
}

QEL_API u16 QELCALL PADPKCS5(u8* buf, u32* len, const u16* mode, u16* status) {
  Frame frame(60, status, buf, len, mode, status);
  if (!buf) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (!mode || *mode > 1) return frame.bad(1, 3);
  if (*mode == 0) {
    u32 p = 8 - *len % 8, grown = 0;
    if (!GrowLength(*len, p, &grown)) return frame.bad(5, 2);
    std::memset(buf + *len, static_cast<int>(p), p);
    *len = grown;
  } else {
    u32 p = buf[*len - 1];
    if (p < 1 || p > 8 || p > *len) {
      AlertRaise(kAlertBadPaddingLength);
    } else {
      for (u32 i = *len - p; i < *len; ++i)
        if (buf[i] != p) AlertRaise(kAlertBadPaddingLength);
      *len -= p;
    }
  }
  return frame.done();
}

QEL_API u16 QELCALL PADRSA(const u8* in, const u32* len, const u16* nbits, u8* out, u32* outLen, const u16* mode,
                           u16* status) {
  Frame frame(61, status, in, len, nbits, out, outLen, mode, status);
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (BadRsaBits(nbits)) return frame.bad(12, 3);
  if (!out) return frame.bad(3, 4);
  if (!outLen) return frame.bad(3, 5);
  if (!mode || *mode > 1) return frame.bad(1, 6);
  const u32 k = *nbits / 8;
  if (*mode == 0) {
    if (*len > 0x7FFFFFFFu) return frame.bad(5, 2);
    // Every block of k bytes opens with an inserted byte that is odd and
    // below 0x80, made from the clock, the first input byte and the index of
    // the input byte after it; removal skips it unread.
    const u32 now = ClockSecs();
    u32 written = 0;
    for (u32 i = 0; i < *len; ++i) {
      if (written % k == 0) out[written++] = static_cast<u8>((((now + in[0]) * (i + 3)) & 0x7F) | 1);
      out[written++] = in[i];
    }
    // A whole block of k = nbits / 8 bytes when already on a boundary.
    *outLen = AppendMarkerPadding(out, written, *nbits);
  } else {
    if (*len % k != 0 || *len > 0x7FFFFFFFu) return frame.bad(5, 2);
    u32 n = *len;
    while (n > 0 && in[n - 1] == 0) --n;
    if (n == 0 || in[n - 1] != 0x80) {
      AlertRaise(kAlertBadPadding);
      return frame.done();
    }
    --n;
    u32 written = 0;
    for (u32 i = 0; i < n; ++i)
      if (i % k != 0) out[written++] = in[i];
    *outLen = written;
  }
  return frame.done();
}

QEL_API u16 QELCALL PADPKCS1(const u8* in, const u32* len, const u16* nbits, const u16* blockType, u8* out,
                             u32* outLen, const u16* mode, u16* status) {
  Frame frame(59, status, in, len, nbits, blockType, out, outLen, mode, status);
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (BadRsaBits(nbits)) return frame.bad(12, 3);
  if (!out) return frame.bad(3, 5);
  if (!outLen) return frame.bad(3, 6);
  if (!mode || *mode > 1) return frame.bad(1, 7);
  const u32 k = *nbits / 8;
  const u32 d = k - 3;  // data bytes per block
  if (*mode == 0) {
    if (*len > 0x7FFFFFFFu) return frame.bad(5, 2);
    if (!blockType || *blockType > 2) return frame.bad(15, 4);
    const u8 bt = static_cast<u8>(*blockType);
    u32 now = ClockSecs();
    u16 ignored;
    RandInit(&now, &ignored);
    const u32 q = *len % d;
    const u32 whole = *len / d;
    u8* block = out;
    for (u32 b = 0; b < whole; ++b, block += k) {
      block[0] = 0x00, block[1] = bt, block[2] = 0x00;
      std::memcpy(block + 3, in + uint64_t{b} * d, d);
    }
    if (q) {
      // The padding string: zeros (BT 0), 0xFF (BT 1) or random nonzero
      // bytes (BT 2).
      block[0] = 0x00, block[1] = bt;
      for (u32 i = 0; i < d - q; ++i) {
        u8 p = bt == 1 ? 0xFF : 0x00;
        if (bt == 2) {
          u32 v = 0;
          RandNext(&v, &ignored);
          p = static_cast<u8>(v % 255 + 1);
        }
        block[2 + i] = p;
      }
      block[2 + d - q] = 0x00;
      std::memcpy(block + 3 + d - q, in + uint64_t{whole} * d, q);
    }
    *outLen = k * (whole + (q ? 1 : 0));
  } else {
    if (*len % k != 0 || *len > 0x7FFFFFFFu) return frame.bad(5, 2);
    const u32 blocks = *len / k;
    u32 written = 0;
    for (u32 b = 0; b + 1 < blocks; ++b) {
      std::memcpy(out + written, in + uint64_t{b} * k + 3, d);
      written += d;
    }
    const u8* last = in + uint64_t{blocks - 1} * k;
    const u8 bt = last[1];
    u32 from = 3;
    if (bt > 2) {
      AlertRaise(kAlertBadPadding);
      *outLen = written;
      return frame.done();
    }
    if (bt == 0) {
      while (from < k && last[from] == 0) ++from;
    } else if (last[2] != 0x00) {
      // A padding string of block type 1 or 2 never holds a zero byte and
      // starts at the third byte; its end is the first zero byte after it.
      // A zero third byte means that the block carries no padding string:
      // the data filled whole blocks and begins right there.
      while (from < k && last[from] != 0) ++from;
      if (from == k) {
        AlertRaise(kAlertBadPadding);
        *outLen = written;
        return frame.done();
      }
      ++from;
    }
    std::memcpy(out + written, last + from, k - from);
    *outLen = written + (k - from);
  }
  return frame.done();
}

QEL_API u16 QELCALL PAD9796(const u8* in, const u32* len, const u16* nbits, u8* out, u32* outLen, const u16* mode,
                            u16* status) {
  Frame frame(58, status, in, len, nbits, out, outLen, mode, status);
  if (!in) return frame.bad(2, 1);
  if (!len || *len == 0) return frame.bad(5, 2);
  if (BadRsaBits(nbits)) return frame.bad(12, 3);
  if (!out) return frame.bad(3, 4);
  if (!outLen) return frame.bad(3, 5);
  if (!mode || *mode > 1) return frame.bad(1, 6);
  const u32 h = *nbits / 16;
  if (*mode == 0) {
    const uint64_t chunks = (uint64_t{*len} + h - 1) / h;
    u32 padded = 0;
    if (*len > 0x7FFFFFFFu || !U32Length(chunks * 2 * h, &padded)) return frame.bad(5, 2);
    for (uint64_t c = 0; c < chunks; ++c) {
      u32 r = c + 1 < chunks || *len % h == 0 ? h : *len % h;
      Add9796Block(in + c * h, r, h, out + c * 2 * h);
    }
    *outLen = padded;
  } else {
    if (*len % (2 * h) != 0 || *len > 0x7FFFFFFFu) return frame.bad(5, 2);
    u32 written = 0;
    for (u32 at = 0; at < *len; at += 2 * h) {
      u32 n = Remove9796Block(in + at, h, out + written);
      if (n == 0) {
        // The redundancy does not hold: the block was not padded here or has
        // been altered since.
        AlertRaise(kAlertBadPadding);
        *outLen = 0;
        return frame.done();
      }
      written += n;
    }
    *outLen = written;
  }
  return frame.done();
}

}  // extern "C"
