// What the tests of the archiver's engines share: the engines' sources and
// sinks over memory, zlib's raw inflate, a pre-pass decoder, a corpus of
// small files, and SHA-256 in hex.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arkon/engine_streams.h"
#include "testing.h"

namespace qel {

// Pre-pass code given as it is, in pieces of at most `chunk` bytes; the
// original bytes read are the bytes given.
class MemoryPrepass final : public arkon::PrepassSource {
 public:
  explicit MemoryPrepass(const Bytes& b, size_t chunk = ~size_t{0}) : b_(b), chunk_(chunk) {}
  size_t Read(uint8_t* dst, size_t max) override {
    ++reads;
    size_t n = std::min({max, b_.size() - pos_, chunk_});
    if (n) std::memcpy(dst, b_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  uint64_t OriginalRead() const override { return pos_; }
  uint64_t PrepassGiven() const override { return pos_; }
  size_t reads = 0;

 private:
  const Bytes& b_;
  size_t chunk_;
  size_t pos_ = 0;
};

class MemorySource final : public arkon::ByteSource {
 public:
  explicit MemorySource(const Bytes& b, size_t chunk = ~size_t{0}) : b_(b), chunk_(chunk) {}
  size_t Read(uint8_t* dst, size_t max) override {
    size_t n = std::min({max, b_.size() - pos_, chunk_});
    if (n) std::memcpy(dst, b_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  size_t position() const { return pos_; }

 private:
  const Bytes& b_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Keeps what it is given; refuses once more than `refuseAfter` bytes would
// be held.
class MemorySink final : public arkon::ByteSink {
 public:
  bool Write(const uint8_t* src, size_t n) override {
    if (bytes.size() + n > refuseAfter) return false;
    bytes.insert(bytes.end(), src, src + n);
    return true;
  }
  Bytes bytes;
  size_t refuseAfter = ~size_t{0};
};

inline std::string Sha256Hex(const Bytes& b) {
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(b.data(), b.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

// zlib's raw inflate; false when zlib refuses the stream or it does not end.
inline bool ZlibInflate(const Bytes& in, Bytes& out) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return false;
  out.assign(1 << 16, 0);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  size_t have = 0;
  int r = Z_OK;
  while (r == Z_OK) {
    if (have == out.size()) out.resize(out.size() * 2);
    s.next_out = out.data() + have;
    s.avail_out = static_cast<uInt>(out.size() - have);
    r = inflate(&s, Z_NO_FLUSH);
    have = out.size() - s.avail_out;
    if (r == Z_BUF_ERROR && s.avail_in == 0) break;
  }
  out.resize(have);
  inflateEnd(&s);
  return r == Z_STREAM_END && s.avail_in == 0;
}

// A pre-pass decoder of the tests' own: a byte after the escape 0xAF is 0 (one
// 0xAF), 1 (a two-byte count follows) or the count itself; a count n gives
// n - 1 further copies of the byte before the escape.
inline Bytes Undo(const Bytes& code) {
  Bytes out;
  u8 last = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i] != 0xAF) {
      out.push_back(last = code[i]);
      continue;
    }
    u32 n = code.at(++i);
    if (n == 0) {
      out.push_back(0xAF);
      continue;
    }
    if (n == 1) {
      n = code.at(i + 1) | code.at(i + 2) << 8;
      i += 2;
    }
    out.insert(out.end(), n - 1, last);
  }
  return out;
}

// Words of C-like text drawn from a fixed list.
inline Bytes WordText(size_t n, u32 seed) {
  static const char* words[] = {"int ",     "return ", "if (",   ") {\n",  "}\n",     "for (",  "static ",
                                "const ",   "char* ",  "buffer", "length", " = ",     "0;\n",   "++i",
                                "window ",  "match ",  "// the ", "hash ",  "chain\n", "struct "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[rng() % 20];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

// Bytes of a skewed distribution, as in program binaries: many small values.
inline Bytes BinaryLike(size_t n, u32 seed) {
  Bytes out(n);
  u32 x = seed;
  for (u8& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<u8>(x >> 24 & (x & 0x100 ? 0xFF : 0x0F));
  }
  return out;
}

struct CorpusFile {
  const char* name;
  Bytes bytes;
};

// Text, binary, zeros, random, one byte, and a mixed file past 64 KiB.
inline const std::vector<CorpusFile>& EngineCorpus() {
  static const std::vector<CorpusFile> corpus = [] {
    std::vector<CorpusFile> c;
    c.push_back({"text", WordText(20000, 1)});
    c.push_back({"binary", BinaryLike(30000, 2)});
    c.push_back({"zeros", Bytes(10000, 0)});
    c.push_back({"random", SeededBytes(20000, 3)});
    c.push_back({"one_byte", Bytes{0x41}});
    Bytes mixed = WordText(90000, 4);
    Bytes r = SeededBytes(4000, 5);
    mixed.insert(mixed.begin() + 30000, r.begin(), r.end());
    Append(mixed, Slice(mixed, 0, 40000));
    c.push_back({"mixed", mixed});
    return c;
  }();
  return corpus;
}

}  // namespace qel
