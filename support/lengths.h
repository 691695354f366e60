// Walking and growing the u32 lengths of the caller's buffers.
//
// A length is a u32, and on a 64-bit host a caller may pass any value up to
// 2^32 - 1. Offsets into a buffer and lengths grown from its length are
// computed in 64 bits, so they never wrap:
// - a loop over the blocks of a length walks Blocks(length, size), which
//   gives the offset of every whole block and ends at the last one; its
//   tail() is where the bytes after the whole blocks begin;
// - a loop whose steps differ keeps its offset at most the length and
//   tests what is left (length - offset), never offset + step;
// - an output length is computed by U32Length or GrowLength, and a length
//   that would not fit a u32 is refused with the export's length alert
//   before anything is read or written.
#pragma once

#include <cstdint>

#include "qel.h"

namespace qel {

class Blocks {
 public:
  // The whole blocks of `size` (1 or more) bytes in `length` bytes.
  constexpr Blocks(u32 length, u32 size) : size_(size), end_(uint64_t{length / size} * size) {}

  class Iterator {
   public:
    constexpr Iterator(uint64_t at, u32 size) : at_(at), size_(size) {}
    constexpr u32 operator*() const { return static_cast<u32>(at_); }
    constexpr Iterator& operator++() {
      at_ += size_;
      return *this;
    }
    constexpr bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    uint64_t at_;
    u32 size_;
  };

  constexpr Iterator begin() const { return Iterator(0, size_); }
  constexpr Iterator end() const { return Iterator(end_, size_); }
  // How many whole blocks there are.
  constexpr u32 count() const { return static_cast<u32>(end_ / size_); }
  // The offset just past the last whole block: the bytes that remain start here.
  constexpr u32 tail() const { return static_cast<u32>(end_); }

 private:
  u32 size_;
  uint64_t end_;
};

// `n` as a u32 length: true with *length set when it fits.
constexpr bool U32Length(uint64_t n, u32* length) {
  if (n > 0xFFFFFFFFu) return false;
  *length = static_cast<u32>(n);
  return true;
}

// `length` grown by `more` bytes, when the sum fits a u32.
constexpr bool GrowLength(u32 length, uint64_t more, u32* grown) {
  return more <= 0xFFFFFFFFu && U32Length(uint64_t{length} + more, grown);
}

}  // namespace qel
