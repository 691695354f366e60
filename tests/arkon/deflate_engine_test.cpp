// The Deflate engine of types 0 to 9 on memory, against zlib: its streams
// inflated by zlib (and walked block by block), zlib's streams of every
// level and strategy restored by it, the store decision weighed by the
// pre-pass, the key table and the results of damaged streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "arkon/deflate_engine.h"
#include "engine_testing.h"

namespace qel {
namespace {

using arkon::CodeOutcome;
using arkon::DeflateFile;
using arkon::InflateFile;
using arkon::KeyTable;

const KeyTable kZeroKey = {};

struct Coded {
  CodeOutcome outcome;
  Bytes bytes;
};

Coded Deflate(unsigned type, const Bytes& in, const KeyTable& key = kZeroKey) {
  MemoryPrepass source(in);
  MemorySink sink;
  Coded c;
  c.outcome = DeflateFile(type, key, source, sink);
  c.bytes = sink.bytes;
  return c;
}

int Inflate(const Bytes& coded, uint32_t limit, Bytes& out, const KeyTable& key = kZeroKey) {
  MemorySource source(coded, 777);
  MemorySink sink;
  int r = InflateFile(key, source, static_cast<uint32_t>(coded.size()), limit, sink);
  out = sink.bytes;
  return r;
}

// The type of every block of a raw stream, read from the header bits at
// each block boundary that zlib's Z_BLOCK stops at.
std::vector<int> BlockTypes(const Bytes& in) {
  std::vector<int> types;
  if (in.empty()) return types;
  types.push_back((in[0] >> 1) & 3);
  z_stream s{};
  inflateInit2(&s, -15);
  Bytes out(1 << 20);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&s, Z_BLOCK);
    if (r == Z_STREAM_END || (r != Z_OK && r != Z_BUF_ERROR)) break;
    if ((s.data_type & 128) && !(s.data_type & 64) && s.avail_out != 0) {
      // Just after an end-of-block code: the next header's three bits.
      unsigned unused = s.data_type & 7;
      unsigned bits = unused ? s.next_in[-1] >> (8 - unused) : 0;
      if (unused < 3 && s.avail_in > 0) bits |= s.next_in[0] << unused;
      types.push_back(static_cast<int>((bits >> 1) & 3));
    }
  }
  inflateEnd(&s);
  return types;
}

TEST(ArkonDeflate, StreamsOfEveryTypeInflateWithZlibAndHoldNoStoredBlock) {
  for (const CorpusFile& f : EngineCorpus()) {
    for (unsigned type = 0; type <= 9; ++type) {
      SCOPED_TRACE(std::string(f.name) + " type " + std::to_string(type));
      Coded c = Deflate(type, f.bytes);
      ASSERT_EQ(c.outcome.result, 0);
      const std::string name = f.name;
      if (name == "random" || name == "one_byte") {
        EXPECT_TRUE(c.outcome.store);
        EXPECT_TRUE(c.bytes.empty());  // decided at the first block
        continue;
      }
      ASSERT_FALSE(c.outcome.store);
      ASSERT_EQ(c.outcome.codedLength, c.bytes.size());
      Bytes out;
      ASSERT_TRUE(ZlibInflate(c.bytes, out));
      EXPECT_TRUE(out == f.bytes);
      for (int t : BlockTypes(c.bytes)) ASSERT_TRUE(t == 1 || t == 2) << t;
      ASSERT_EQ(Inflate(c.bytes, static_cast<uint32_t>(f.bytes.size()), out), 0);
      EXPECT_TRUE(out == f.bytes);
    }
  }
}

TEST(ArkonDeflate, TypeZeroStopsTheSearchAtEightBytesTypeOneAtSixteen) {
  // Repeats of 12 bytes: type 1 takes the 16-byte matches it finds, type 0
  // the first match of 8 or more; both streams restore the text.
  Bytes in;
  std::mt19937 rng(21);
  Bytes pieces[4];
  for (Bytes& p : pieces) p = SeededBytes(12, rng());
  for (int i = 0; i < 3000; ++i) Append(in, pieces[rng() % 4]);
  Coded zero = Deflate(0, in), one = Deflate(1, in);
  ASSERT_FALSE(zero.outcome.store);
  EXPECT_NE(zero.bytes, one.bytes);
  for (const Bytes* b : {&zero.bytes, &one.bytes}) {
    Bytes out;
    ASSERT_TRUE(ZlibInflate(*b, out));
    EXPECT_TRUE(out == in);
  }
}

// Pre-pass code whose counts say the pre-pass made the data p/o as long.
class ScaledPrepass final : public arkon::PrepassSource {
 public:
  ScaledPrepass(const Bytes& b, uint64_t p, uint64_t o) : inner_(b), p_(p), o_(o) {}
  size_t Read(uint8_t* dst, size_t max) override { return inner_.Read(dst, max); }
  uint64_t OriginalRead() const override { return inner_.OriginalRead() * o_ / p_; }
  uint64_t PrepassGiven() const override { return inner_.PrepassGiven(); }

 private:
  MemoryPrepass inner_;
  uint64_t p_, o_;
};

TEST(ArkonDeflate, StoringIsWeighedOnlyWhileThePrepassHasNotShrunkTheData) {
  const Bytes random = SeededBytes(150000, 22);
  struct Case {
    uint64_t p, o;
    bool store;
  } cases[] = {{95, 100, false}, {96, 100, true}, {1, 1, true}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.p) + "/" + std::to_string(tc.o));
    ScaledPrepass source(random, tc.p, tc.o);
    MemorySink sink;
    CodeOutcome o = DeflateFile(5, kZeroKey, source, sink);
    EXPECT_EQ(o.store, tc.store);
    if (tc.store) continue;
    // Longer than its file, and never cut short.
    EXPECT_GT(sink.bytes.size(), random.size());
    Bytes out;
    ASSERT_TRUE(ZlibInflate(sink.bytes, out));
    EXPECT_TRUE(out == random);
  }
}

// The shared core's store rule weighs bytes against bytes: random bytes
// after a stream that compresses far better than 8:1 are coded, not the
// whole file stored.
TEST(ArkonDeflate, AnIncompressibleStretchDoesNotStoreACompressedFile) {
  Bytes in;
  for (u8 b : SeededBytes(1500, 31)) {
    in.push_back(b);
    in.insert(in.end(), 258, 0);
  }
  const Bytes tail = SeededBytes(60000, 32);
  in.insert(in.end(), tail.begin(), tail.end());
  for (unsigned type : {1u, 5u, 9u}) {
    Coded c = Deflate(type, in);
    ASSERT_EQ(c.outcome.result, 0);
    EXPECT_FALSE(c.outcome.store) << type;
    EXPECT_LT(c.bytes.size(), in.size() / 5) << type;
    Bytes out;
    ASSERT_TRUE(ZlibInflate(c.bytes, out));
    EXPECT_TRUE(out == in) << type;
  }
}

// Counts that claim 42948326 pre-pass bytes and more: the ratio is not
// computed (it would pass 32 bits) and counts as 100.
class HugeCounts final : public arkon::PrepassSource {
 public:
  explicit HugeCounts(const Bytes& b) : inner_(b) {}
  size_t Read(uint8_t* dst, size_t max) override { return inner_.Read(dst, max); }
  uint64_t OriginalRead() const override { return 4000000000u; }
  uint64_t PrepassGiven() const override { return 42948326; }

 private:
  MemoryPrepass inner_;
};

TEST(ArkonDeflate, RatioGuardCountsAsOneHundred) {
  const Bytes random = SeededBytes(100000, 23);
  HugeCounts source(random);
  MemorySink sink;
  EXPECT_TRUE(DeflateFile(9, kZeroKey, source, sink).store);
}

TEST(ArkonDeflate, CodedBytesGoThroughTheKeyTableAtAByteCounter) {
  KeyTable key;
  for (unsigned i = 0; i < 256; ++i) key[i] = static_cast<u8>(i * 101 + 7);
  const Bytes in = WordText(60000, 24);
  const Bytes plain = Deflate(6, in).bytes;
  const Bytes keyed = Deflate(6, in, key).bytes;
  ASSERT_EQ(plain.size(), keyed.size());
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(keyed[i], plain[i] ^ key[i % 256]) << i;
  Bytes out;
  ASSERT_EQ(Inflate(keyed, static_cast<uint32_t>(in.size()), out, key), 0);
  EXPECT_TRUE(out == in);
}

// zlib's raw deflate with a level, a strategy and, past the given points,
// full flushes (each starts a new block) with the strategies given.
Bytes ZlibDeflate(const Bytes& in, int level, std::vector<int> strategies, size_t pieces) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategies[0]);
  Bytes out(deflateBound(&s, in.size()) + 64 * pieces);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const size_t step = (in.size() + pieces - 1) / pieces;
  for (size_t i = 0; i < pieces; ++i) {
    if (i > 0) deflateParams(&s, level, strategies[i % strategies.size()]);
    const size_t from = i * step, n = std::min(step, in.size() - from);
    s.next_in = const_cast<Bytef*>(in.data() + from);
    s.avail_in = static_cast<uInt>(n);
    ::deflate(&s, i + 1 == pieces ? Z_FINISH : Z_FULL_FLUSH);
  }
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

TEST(ArkonDeflate, RestoresZlibStreamsOfEveryLevelAndStrategy) {
  const Bytes text = WordText(100000, 25);
  Bytes mixed = Slice(text, 0, 40000);
  Append(mixed, SeededBytes(20000, 26));
  Append(mixed, BinaryLike(40000, 27));
  struct Case {
    const char* name;
    int level;
    std::vector<int> strategies;
    size_t pieces;
  };
  const std::vector<Case> cases = {
      {"stored blocks", 0, {Z_DEFAULT_STRATEGY}, 1},
      {"level 1", 1, {Z_DEFAULT_STRATEGY}, 1},
      {"level 6", 6, {Z_DEFAULT_STRATEGY}, 1},
      {"level 9", 9, {Z_DEFAULT_STRATEGY}, 1},
      {"filtered", 6, {Z_FILTERED}, 1},
      {"fixed codes", 6, {Z_FIXED}, 1},
      {"huffman only", 6, {Z_HUFFMAN_ONLY}, 1},
      {"rle", 6, {Z_RLE}, 1},
      {"full flushes", 5, {Z_DEFAULT_STRATEGY}, 7},
      {"fixed, dynamic, fixed", 6, {Z_FIXED, Z_DEFAULT_STRATEGY}, 3},
  };
  for (const Bytes* in : std::initializer_list<const Bytes*>{&text, &mixed}) {
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.name);
      const Bytes z = ZlibDeflate(*in, tc.level, tc.strategies, tc.pieces);
      if (in == &text && std::string(tc.name) == "fixed, dynamic, fixed") {
        std::vector<int> types = BlockTypes(z);
        std::erase(types, 0);  // the empty stored blocks of the full flushes
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types.front(), 1);
        EXPECT_EQ(types.back(), 1);
        EXPECT_NE(std::find(types.begin(), types.end(), 2), types.end());
      }
      Bytes out;
      ASSERT_EQ(Inflate(z, static_cast<uint32_t>(in->size()), out), 0);
      EXPECT_TRUE(out == *in);
    }
  }
}

// Bits of a hand-made stream, least significant first.
class BitWriter {
 public:
  BitWriter& Put(unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<u8>(((value >> i) & 1) << (bits_ % 8));
      ++bits_;
    }
    return *this;
  }
  // A fixed Huffman code (sent most significant bit first).
  BitWriter& Code(unsigned code, unsigned n) {
    for (unsigned i = n; i-- > 0;) Put((code >> i) & 1, 1);
    return *this;
  }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  unsigned bits_ = 0;
};

TEST(ArkonDeflate, DamagedStreamsGiveTheirResults) {
  const Bytes text = WordText(50000, 28);
  const Bytes good = Deflate(5, text).bytes;
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t limit;
    int result;
  };
  const std::vector<Case> cases = {
      {"ends before its final block", Slice(good, 0, good.size() / 2), 50000, 13},
      {"empty", Bytes{}, 50000, 13},
      {"more than the pre-pass length", good, 49999, 13},
      // Fixed block: literal 'a' (0x30 + 0x61, 8 bits), then length 3
      // (code 257: 7 bits 0000001) at distance 2 (5 bits 00001).
      {"distance before the output",
       BitWriter().Put(1, 1).Put(1, 2).Code(0x30 + 'a', 8).Code(1, 7).Code(1, 5).Code(0, 7).bytes(), 100, 13},
      {"literal/length count above 286", BitWriter().Put(1, 1).Put(2, 2).Put(30, 5).Put(0, 5).Put(0, 4).Put(0, 16).bytes(),
       100, 13},
      {"distance count above 30", BitWriter().Put(1, 1).Put(2, 2).Put(0, 5).Put(30, 5).Put(0, 4).Put(0, 16).bytes(), 100,
       13},
      {"stored length without its complement", BitWriter().Put(1, 1).Put(0, 2).Put(0, 5).Put(5, 16).Put(5, 16).bytes(),
       100, 13},
      {"block type 3 ends without a result", BitWriter().Put(1, 1).Put(3, 2).Put(0, 13).Put(0, 16).bytes(), 100, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Bytes out;
    EXPECT_EQ(Inflate(tc.stream, tc.limit, out), tc.result);
    EXPECT_LE(out.size(), tc.limit);
  }
}

TEST(ArkonDeflate, RefusingSinksStopTheRun) {
  const Bytes in = WordText(200000, 29);
  MemoryPrepass source(in);
  MemorySink library;
  library.refuseAfter = 5000;
  EXPECT_EQ(DeflateFile(5, kZeroKey, source, library).result, 28);

  const Bytes coded = Deflate(5, in).bytes;
  MemorySource from(coded);
  MemorySink out;
  out.refuseAfter = 100000;
  EXPECT_EQ(InflateFile(kZeroKey, from, static_cast<uint32_t>(coded.size()), static_cast<uint32_t>(in.size()), out), 48);
}

}  // namespace
}  // namespace qel
