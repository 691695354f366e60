// Deflate decoder: restores a raw RFC 1951 stream of stored, fixed-code and
// dynamic-tree blocks.
//
// Shape of the decoder:
//
//   for (;;) read the block header (final bit, 2-bit type);
//     stored:  align to a byte, LEN and its complement NLEN, LEN bytes;
//     fixed:   build the fixed tables once per stream, decode codes;
//     dynamic: restart the table pool, read HLIT, HDIST, HCLEN, the code
//              length code, the run-length coded lengths, build the two
//              tables, decode codes;
//     stop after the final block, or at the first fault.
//
// Bits are read least significant first through a 64-bit bit buffer that
// is topped up from a 4096-byte input buffer, never past what the source
// gives. A code is looked up in a table of `root` index bits; longer codes
// go through one link to a sub-table. Decoded bytes go into a 32 KiB window
// (the reach of a distance); each time it fills, and once at the end of a
// good stream, its bytes go to the sink in pieces of 2048.
//
// Faults: an invalid code, a stored length whose complement does not match,
// more than 286 literal/length or 30 distance codes, a repeat with no
// previous length and a distance reaching before the first output byte are
// bad codes. An over-subscribed or (for code-length and literal/length
// codes) incomplete code set, a repeat running past the counts, block type
// 3 and a stream that ends early stop decoding without a code of their own.
#include <algorithm>
#include <cstring>

#include "compress/deflate.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit reader loads words little-endian");

namespace qel::deflate {
namespace {

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr uint8_t kOpEnd = 15;
constexpr uint8_t kOpLiteral = 16;
constexpr uint8_t kOpInvalid = 99;
constexpr Decoder::Entry kInvalid = {kOpInvalid, 1, 0};

// Lookup bits of the tables.
constexpr unsigned kDynamicLiteralBits = 9;
constexpr unsigned kDynamicDistanceBits = 6;
constexpr unsigned kFixedLiteralBits = 7;
constexpr unsigned kFixedDistanceBits = 5;
constexpr unsigned kCodeLengthBits = 7;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

InflateResult Decoder::Run(ByteSource& source, ByteSink& sink, uint64_t limit) {
  source_ = &source;
  sink_ = &sink;
  limit_ = limit;
  inPos_ = inEnd_ = 0;
  inEof_ = false;
  bitBuf_ = 0;
  bitCount_ = 0;
  wpos_ = 0;
  produced_ = passed_ = 0;
  poolUsed_ = 0;
  fixedPresent_ = false;
  inputEnded_ = false;
  InflateResult result = InflateResult::kDone;
  bool last = false;
  do {
    if (!Need(3)) {
      result = Truncated();
      break;
    }
    last = Take(1) != 0;
    switch (Take(2)) {
      case 0: result = Stored(); break;
      case 1: result = Fixed(); break;
      case 2: result = Dynamic(); break;
      default: result = InflateResult::kStopped; break;
    }
  } while (result == InflateResult::kDone && !last);
  // The next stream builds its own fixed tables.
  fixedPresent_ = false;
  if (result == InflateResult::kDone && !PutWindow()) result = InflateResult::kSinkFailed;
  return result;
}

// Tops the bit buffer up to at least 56 bits, or to what the input has
// left; false when the input ended first. Bits above the count are zero.
bool Decoder::Refill() {
  while (bitCount_ < 56) {
    if (inPos_ == inEnd_) {
      if (inEof_) return false;
      size_t n = source_->Read(in_, sizeof(in_));
      if (n == 0) {
        inEof_ = true;
        return false;
      }
      inPos_ = 0;
      inEnd_ = static_cast<unsigned>(n);
    }
    if (inEnd_ - inPos_ >= 8) {
      unsigned take = (63 - bitCount_) >> 3;
      bitBuf_ |= Load64(in_ + inPos_) << bitCount_;
      inPos_ += take;
      bitCount_ += take * 8;
      bitBuf_ &= (1ull << bitCount_) - 1;
    } else {
      bitBuf_ |= static_cast<uint64_t>(in_[inPos_++]) << bitCount_;
      bitCount_ += 8;
    }
  }
  return true;
}

inline bool Decoder::Need(unsigned n) {
  if (bitCount_ < n) Refill();
  return bitCount_ >= n;
}

// Passes the window's bytes on in pieces of the staging size.
bool Decoder::PutWindow() {
  for (unsigned pos = 0; pos < wpos_; pos += kStagingSize) {
    unsigned n = std::min(kStagingSize, wpos_ - pos);
    if (!sink_->Write(window_ + pos, n)) return false;
    passed_ += n;
  }
  wpos_ = 0;
  return true;
}

static Decoder::Entry MakeEntry(int kind, unsigned sym, unsigned bits) {
  auto b = static_cast<uint8_t>(bits);
  switch (kind) {
    case 0:  // code lengths: the symbol itself
      return {0, b, static_cast<uint16_t>(sym)};
    case 1:  // literals and lengths
      if (sym < 256) return {kOpLiteral, b, static_cast<uint16_t>(sym)};
      if (sym == 256) return {kOpEnd, b, 0};
      if (sym < 286) return {kLengthExtra[sym - 257], b, kLengthBase[sym - 257]};
      return {kOpInvalid, b, 0};
    default:  // distances
      if (sym < 30) return {kDistExtra[sym], b, kDistBase[sym]};
      return {kOpInvalid, b, 0};
  }
}

// Builds the lookup table of n code lengths in the pool: a root table of
// `root` index bits, and for codes longer than that, sub-tables just large
// enough for the codes that share a root entry. Entries no code reaches are
// invalid codes.
Decoder::Build Decoder::BuildTable(const uint8_t* lens, unsigned n, Kind kind, unsigned root, unsigned& start) {
  uint16_t count[16] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
  unsigned max = 15;
  while (max > 0 && count[max] == 0) --max;
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left <<= 1;
    left -= count[len];
    if (left < 0) return Build::kOversubscribed;
  }
  unsigned size = 1u << root;
  if (poolUsed_ + size > kPoolSize) return Build::kNoRoom;
  start = poolUsed_;
  Entry* table = pool_ + start;
  poolUsed_ += size;
  std::fill(table, table + size, kInvalid);
  if (max == 0) return Build::kIncomplete;
  // Incomplete codes are usable only when they are a single 1-bit code (or
  // for distances, which the caller decides).
  if (left > 0) lastIncompleteMax_ = max;

  uint16_t offs[16];
  offs[1] = 0;
  for (unsigned len = 1; len < 15; ++len) offs[len + 1] = static_cast<uint16_t>(offs[len] + count[len]);
  uint16_t sorted[288];
  for (unsigned s = 0; s < n; ++s)
    if (lens[s]) sorted[offs[lens[s]]++] = static_cast<uint16_t>(s);

  uint16_t remaining[16];
  std::memcpy(remaining, count, sizeof(remaining));
  unsigned huff = 0;  // the current code, bit-reversed
  unsigned low = ~0u;
  unsigned mask = size - 1;
  Entry* cur = table;
  unsigned curBits = root;
  unsigned drop = 0;
  unsigned idx = 0;
  for (unsigned len = 1; len <= max; ++len) {
    for (; remaining[len] > 0; --remaining[len]) {
      unsigned sym = sorted[idx++];
      if (len > root && (huff & mask) != low) {
        unsigned curr = len - root;
        int room = 1 << curr;
        while (curr + root < max) {
          room -= remaining[curr + root];
          if (room <= 0) break;
          ++curr;
          room <<= 1;
        }
        unsigned subSize = 1u << curr;
        if (poolUsed_ + subSize > kPoolSize) return Build::kNoRoom;
        cur = pool_ + poolUsed_;
        std::fill(cur, cur + subSize, kInvalid);
        low = huff & mask;
        table[low] = {static_cast<uint8_t>(16 + curr), static_cast<uint8_t>(root), static_cast<uint16_t>(poolUsed_)};
        poolUsed_ += subSize;
        curBits = curr;
        drop = root;
      }
      Entry e = MakeEntry(static_cast<int>(kind), sym, len - drop);
      unsigned step = 1u << (len - drop);
      for (unsigned k = huff >> drop; k < (1u << curBits); k += step) cur[k] = e;
      unsigned inc = 1u << (len - 1);
      while (huff & inc) inc >>= 1;
      huff = inc ? (huff & (inc - 1)) + inc : 0;
    }
  }
  return left > 0 ? Build::kIncomplete : Build::kComplete;
}

// Looks up one code: 0 with the entry taken, 1 when the input ended, 2 for
// an invalid code.
inline int Decoder::Decode(unsigned start, unsigned bits, Entry& e) {
  if (bitCount_ < 32) Refill();
  e = pool_[start + (bitBuf_ & ((1u << bits) - 1))];
  if (e.op > kOpLiteral && e.op != kOpInvalid) {
    if (bitCount_ < e.bits) return 1;
    unsigned subBits = e.op - 16u;
    unsigned base = e.value;
    Take(e.bits);
    e = pool_[base + (bitBuf_ & ((1u << subBits) - 1))];
  }
  if (bitCount_ < e.bits) return 1;
  if (e.op == kOpInvalid) return 2;
  Take(e.bits);
  return 0;
}

InflateResult Decoder::Stored() {
  Take(bitCount_ & 7);
  if (!Need(32)) return Truncated();
  unsigned len = Take(16);
  unsigned nlen = Take(16);
  if (len != (~nlen & 0xFFFF)) return InflateResult::kBadCode;
  if (produced_ + len > limit_) return InflateResult::kFull;
  // Whole bytes still in the bit buffer first, then straight from the input.
  while (len > 0 && bitCount_ >= 8) {
    window_[wpos_++] = static_cast<uint8_t>(Take(8));
    ++produced_;
    --len;
    if (wpos_ == kWindowSize && !PutWindow()) return InflateResult::kSinkFailed;
  }
  while (len > 0) {
    if (inPos_ == inEnd_) {
      size_t n = inEof_ ? 0 : source_->Read(in_, sizeof(in_));
      if (n == 0) {
        inEof_ = true;
        return Truncated();
      }
      inPos_ = 0;
      inEnd_ = static_cast<unsigned>(n);
    }
    unsigned n = std::min({len, inEnd_ - inPos_, kWindowSize - wpos_});
    std::memcpy(window_ + wpos_, in_ + inPos_, n);
    inPos_ += n;
    wpos_ += n;
    produced_ += n;
    len -= n;
    if (wpos_ == kWindowSize && !PutWindow()) return InflateResult::kSinkFailed;
  }
  return InflateResult::kDone;
}

InflateResult Decoder::Fixed() {
  if (!fixedPresent_) {
    // At the start of the pool: a dynamic block has forgotten them anyway.
    poolUsed_ = 0;
    uint8_t lens[288];
    for (unsigned n = 0; n < 288; ++n) lens[n] = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
    if (BuildTable(lens, 288, Kind::kLiterals, kFixedLiteralBits, fixedL_) == Build::kNoRoom)
      return InflateResult::kNoRoom;
    std::fill(lens, lens + 30, 5);
    if (BuildTable(lens, 30, Kind::kDistances, kFixedDistanceBits, fixedD_) == Build::kNoRoom)
      return InflateResult::kNoRoom;
    fixedPresent_ = true;
  }
  return Codes(fixedL_, kFixedLiteralBits, fixedD_, kFixedDistanceBits);
}

InflateResult Decoder::Dynamic() {
  poolUsed_ = 0;
  fixedPresent_ = false;
  if (!Need(14)) return Truncated();
  unsigned nlen = Take(5) + 257;
  unsigned ndist = Take(5) + 1;
  unsigned ncode = Take(4) + 4;
  if (nlen > 286 || ndist > 30) return InflateResult::kBadCode;

  uint8_t lens[286 + 30] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    if (!Need(3)) return Truncated();
    lens[kCodeLengthOrder[i]] = static_cast<uint8_t>(Take(3));
  }
  unsigned cl;
  lastIncompleteMax_ = 0;
  Build b = BuildTable(lens, 19, Kind::kCodeLengths, kCodeLengthBits, cl);
  if (b == Build::kNoRoom) return InflateResult::kNoRoom;
  if (b == Build::kOversubscribed || (b == Build::kIncomplete && lastIncompleteMax_ != 1))
    return InflateResult::kStopped;

  std::fill(lens, lens + 19, 0);
  unsigned total = nlen + ndist;
  for (unsigned i = 0; i < total;) {
    Entry e;
    if (int r = Decode(cl, kCodeLengthBits, e)) return r == 1 ? Truncated() : InflateResult::kBadCode;
    unsigned sym = e.value;
    if (sym < 16) {
      lens[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    unsigned value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (i == 0) return InflateResult::kBadCode;
      value = lens[i - 1];
      if (!Need(2)) return Truncated();
      repeat = 3 + Take(2);
    } else if (sym == 17) {
      if (!Need(3)) return Truncated();
      repeat = 3 + Take(3);
    } else {
      if (!Need(7)) return Truncated();
      repeat = 11 + Take(7);
    }
    if (i + repeat > total) return InflateResult::kStopped;
    std::fill(lens + i, lens + i + repeat, static_cast<uint8_t>(value));
    i += repeat;
  }

  unsigned lstart, dstart;
  lastIncompleteMax_ = 0;
  b = BuildTable(lens, nlen, Kind::kLiterals, kDynamicLiteralBits, lstart);
  if (b == Build::kNoRoom) return InflateResult::kNoRoom;
  if (b == Build::kOversubscribed || (b == Build::kIncomplete && lastIncompleteMax_ != 1))
    return InflateResult::kStopped;
  b = BuildTable(lens + nlen, ndist, Kind::kDistances, kDynamicDistanceBits, dstart);
  if (b == Build::kNoRoom) return InflateResult::kNoRoom;
  if (b == Build::kOversubscribed) return InflateResult::kStopped;
  return Codes(lstart, kDynamicLiteralBits, dstart, kDynamicDistanceBits);
}

// Copies a match of n bytes from dist back (its source already in the
// window before w). No byte at or past w + n is touched: the window's older
// bytes there may be the source of the next match.
[[gnu::always_inline]] inline void CopyMatch(uint8_t* w, unsigned dist, unsigned n) {
  const uint8_t* from = w - dist;
  if (dist >= 8) {
    // Pieces of 8, 4 or 2 bytes, the last ending at n, each from bytes
    // already in place.
    if (n >= 8) {
      unsigned k = 0;
      for (; k + 8 <= n; k += 8) std::memcpy(w + k, from + k, 8);
      if (k < n) std::memcpy(w + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(w, from, 4);
      std::memcpy(w + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
      std::memcpy(w, from, 2);
      std::memcpy(w + n - 2, from + n - 2, 2);
    } else if (n == 1) {
      *w = *from;
    }
  } else if (dist == 1) {
    std::memset(w, *from, n);
  } else if (n >= 8) {
    // A short period: eight bytes of it at a time, at steps of whole periods.
    uint8_t period[8];
    for (unsigned i = 0; i < 8; ++i) period[i] = from[i % dist];
    const unsigned step = 8 - 8 % dist;
    unsigned k = 0;
    for (; k + 8 <= n; k += step) std::memcpy(w + k, period, 8);
    for (; k < n; ++k) w[k] = w[k - dist];
  } else {
    for (unsigned k = 0; k < n; ++k) w[k] = from[k];
  }
}

// The fast loop: while the input buffer holds at least 8 bytes more than a
// symbol can take and the window and the limit have room for the longest
// match, one refill serves a whole literal/length and distance pair and no
// other bound needs checking. Near any of those edges the careful loop
// decodes one symbol at a time.
InflateResult Decoder::Codes(unsigned lstart, unsigned lbits, unsigned dstart, unsigned dbits) {
  constexpr unsigned kRoom = 258 + 8;  // a match, and the slack of 8-byte loads
  const Entry* ltable = pool_ + lstart;
  const Entry* dtable = pool_ + dstart;
  const uint64_t lmask = (1u << lbits) - 1, dmask = (1u << dbits) - 1;
  for (;;) {
    if (inEnd_ - inPos_ >= 16 && wpos_ + kRoom <= kWindowSize && limit_ - produced_ >= kRoom) {
      uint64_t bb = bitBuf_;
      unsigned bc = bitCount_;
      const uint8_t* ip = in_ + inPos_;
      const uint8_t* const ipEnd = in_ + inEnd_ - 8;
      uint8_t* const wstart = window_ + wpos_;
      uint8_t* w = wstart;
      uint8_t* wend = window_ + kWindowSize - kRoom;
      if (limit_ - produced_ - kRoom < static_cast<uint64_t>(wend - w)) wend = w + (limit_ - produced_ - kRoom);
      InflateResult stop = InflateResult::kDone;
      bool stopped = false;
      while (ip < ipEnd && w < wend) {
        if (bc < 56) {
          bb |= Load64(ip) << bc;
          ip += (63 - bc) >> 3;
          bc |= 56;
        }
        Entry e = ltable[bb & lmask];
        if (e.op > kOpLiteral && e.op != kOpInvalid) {
          bb >>= e.bits;
          bc -= e.bits;
          e = pool_[e.value + (bb & ((1u << (e.op - 16)) - 1))];
        }
        if (e.op == kOpLiteral) {
          bb >>= e.bits;
          bc -= e.bits;
          *w++ = static_cast<uint8_t>(e.value);
          continue;
        }
        if (e.op == kOpEnd) {
          bb >>= e.bits;
          bc -= e.bits;
          stop = InflateResult::kDone;
          stopped = true;
          break;
        }
        if (e.op == kOpInvalid) {
          stop = InflateResult::kBadCode;
          stopped = true;
          break;
        }
        bb >>= e.bits;
        bc -= e.bits;
        unsigned len = e.value + static_cast<unsigned>(bb & ((1u << e.op) - 1));
        bb >>= e.op;
        bc -= e.op;
        Entry d = dtable[bb & dmask];
        if (d.op > kOpLiteral && d.op != kOpInvalid) {
          bb >>= d.bits;
          bc -= d.bits;
          d = pool_[d.value + (bb & ((1u << (d.op - 16)) - 1))];
        }
        if (d.op == kOpInvalid) {
          stop = InflateResult::kBadCode;
          stopped = true;
          break;
        }
        bb >>= d.bits;
        bc -= d.bits;
        unsigned dist = d.value + static_cast<unsigned>(bb & ((1u << d.op) - 1));
        bb >>= d.op;
        bc -= d.op;
        uint64_t done = produced_ + static_cast<uint64_t>(w - wstart);
        if (dist > done) {
          stop = InflateResult::kBadCode;
          stopped = true;
          break;
        }
        const unsigned pos = static_cast<unsigned>(w - window_);
        if (dist > pos) {
          // The match starts in the window's older bytes, at its end.
          const unsigned older = std::min(len, dist - pos);
          std::memmove(w, window_ + kWindowSize - (dist - pos), older);
          CopyMatch(w + older, dist, len - older);
        } else {
          CopyMatch(w, dist, len);
        }
        w += len;
      }
      // Back to the careful state: whole bytes only, bits above the count
      // cleared.
      bitBuf_ = bb & ((1ull << bc) - 1);
      bitCount_ = bc;
      inPos_ = static_cast<unsigned>(ip - in_);
      produced_ += static_cast<uint64_t>(w - wstart);
      wpos_ = static_cast<unsigned>(w - window_);
      if (stopped) return stop;
      if (wpos_ == kWindowSize && !PutWindow()) return InflateResult::kSinkFailed;
    }
    if (InflateResult r = CodesOneSymbol(lstart, lbits, dstart, dbits); r != InflateResult::kDone) {
      return r == InflateResult::kEndOfBlock ? InflateResult::kDone : r;
    }
  }
}

// One literal/length symbol (and its distance) with every bound checked.
InflateResult Decoder::CodesOneSymbol(unsigned lstart, unsigned lbits, unsigned dstart, unsigned dbits) {
  constexpr unsigned kMask = kWindowSize - 1;
  Entry e;
  if (int r = Decode(lstart, lbits, e)) return r == 1 ? Truncated() : InflateResult::kBadCode;
  if (e.op == kOpLiteral) {
    if (produced_ >= limit_) return InflateResult::kFull;
    window_[wpos_++] = static_cast<uint8_t>(e.value);
    ++produced_;
    if (wpos_ == kWindowSize && !PutWindow()) return InflateResult::kSinkFailed;
    return InflateResult::kDone;
  }
  if (e.op == kOpEnd) return InflateResult::kEndOfBlock;
  if (!Need(e.op)) return Truncated();
  unsigned len = e.value + Take(e.op);
  Entry d;
  if (int r = Decode(dstart, dbits, d)) return r == 1 ? Truncated() : InflateResult::kBadCode;
  if (!Need(d.op)) return Truncated();
  unsigned dist = d.value + Take(d.op);
  if (dist > produced_) return InflateResult::kBadCode;
  if (produced_ + len > limit_) return InflateResult::kFull;
  produced_ += len;
  unsigned from = (wpos_ - dist) & kMask;
  while (len--) {
    window_[wpos_++] = window_[from];
    from = (from + 1) & kMask;
    if (wpos_ == kWindowSize && !PutWindow()) return InflateResult::kSinkFailed;
  }
  return InflateResult::kDone;
}

}  // namespace qel::deflate
