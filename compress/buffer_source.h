// The byte source that the buffer compressor and decompressor hand to the
// Deflate coder: the bytes of one buffer in memory, read front to back.
#pragma once

#include <cstring>

#include "compress/deflate.h"
#include "qel.h"

namespace qel::cmp {

class BufferSource final : public deflate::ByteSource {
 public:
  BufferSource(const u8* data, size_t n) : data_(data), left_(n) {}
  size_t Read(uint8_t* dst, size_t max) override {
    size_t n = max < left_ ? max : left_;
    std::memcpy(dst, data_, n);
    data_ += n;
    left_ -= n;
    return n;
  }

 private:
  const u8* data_;
  size_t left_;
};

}  // namespace qel::cmp
