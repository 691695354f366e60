// The shared Deflate core against zlib: the encoder's streams inflated by
// zlib, zlib's streams of every level and strategy inflated by the decoder,
// and hand-made damaged streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compress/container.h"
#include "compress/deflate.h"
#include "support/alerts.h"
#include "testing.h"

namespace qel {
namespace {

using deflate::Decoder;
using deflate::Encoder;
using deflate::EncodeResult;
using deflate::InflateResult;

// Builds source-like text from a fixed word list. The generator is seeded and std::mt19937's
// sequence is set by the standard, so the same n and seed give the same bytes in each run, and a
// failure can be repeated.
Bytes Text(size_t n, unsigned seed = 11) {
  static const char* words[] = {"int ",    "return ", "if (",  ") {\n", "}\n",   "for (",   "static ",
                                "const ",  "char* ", "buffer", "length", " = ",  "0;\n",   "++i",
                                "window ", "match ", "// the ", "hash ", "chain\n", "struct "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    // The 20 must match the number of entries in words: a larger divisor would index past the
    // array, a smaller one would leave words unused.
    const char* w = words[rng() % 20];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  // The last word usually overshoots n, so it is cut to give exactly n bytes.
  out.resize(n);
  return out;
}

// Text with random stretches, and long repeats farther back than 32 KiB
// would reach, so that the window slides mid-match-search.
Bytes Mixed(size_t n) {
  // For n = 300000 this gives 150000 bytes of text, 37500 random bytes put in a third of the way
  // through it, then a copy of the first 75000 bytes, which lies 187500 bytes after its original.
  // That makes 262500, and the final resize adds 37500 'z' bytes.
  Bytes out = Text(n / 2, 3);
  Bytes r = SeededBytes(n / 8, 4);
  out.insert(out.begin() + static_cast<long>(out.size() / 3), r.begin(), r.end());
  // The repeat is copied out first because a vector's insert must not be given a range that points
  // into the vector itself.
  Bytes again(out.begin(), out.begin() + static_cast<long>(n / 4));
  out.insert(out.end(), again.begin(), again.end());
  out.resize(n, 'z');
  return out;
}

// Feeds a buffer to the encoder or decoder, at most chunk bytes a call, and returns 0 once it is
// used up. It keeps a reference to the buffer, so the caller's Bytes must outlive it and must not
// be a temporary.
class VectorSource final : public deflate::ByteSource {
 public:
  explicit VectorSource(const Bytes& b, size_t chunk = ~size_t{0}) : b_(b), chunk_(chunk) {}
  size_t Read(uint8_t* dst, size_t max) override {
    size_t n = std::min({max, b_.size() - pos_, chunk_});
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(dst, b_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const Bytes& b_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Collects output and notes the size of each accepted write in pieces, so that tests can check how
// the output was divided as well as what it was.
class VectorSink final : public deflate::ByteSink {
 public:
  bool Write(const uint8_t* src, size_t n) override {
    // A write that would take the total past refuseAfter is refused whole: nothing of it is kept.
    // With the default limit, the largest size_t, no write in these tests is refused.
    if (refuseAfter < bytes.size() + n) return false;
    bytes.insert(bytes.end(), src, src + n);
    pieces.push_back(n);
    return true;
  }
  Bytes bytes;
  std::vector<size_t> pieces;
  size_t refuseAfter = ~size_t{0};
};

class NeverStore final : public deflate::StorePolicy {
 public:
  bool MayStore() override { return false; }
};
// Overrides nothing, so it gives the base class's own answer. The tests that expect kStore use it.
class MayStore final : public deflate::StorePolicy {};

// One encoder serves all the tests and is never destroyed. Each Run therefore follows runs with
// other levels, hash widths and early stops, and state left behind by one of them would show as a
// wrong result in the next.
Encoder& SharedEncoder() {
  static Encoder* e = new Encoder;
  return *e;
}
Decoder& SharedDecoder() {
  static Decoder* d = new Decoder;
  return *d;
}

// zlib's raw inflate; false when the stream is not a complete valid one.
bool ZlibInflate(const Bytes& stream, Bytes& out, size_t expected) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  // The spare byte lets a stream that yields one byte too many finish, so that the caller's
  // comparison fails on it. A still longer one fills the buffer and does not reach Z_STREAM_END.
  out.assign(expected + 1, 0);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int r = inflate(&z, Z_FINISH);
  // The output is cut to what zlib really wrote, also on failure. Input left over after the final
  // block does not change the result.
  out.resize(z.total_out);
  inflateEnd(&z);
  return r == Z_STREAM_END;
}

struct Deflated {
  Bytes stream;
  std::vector<int> blockTypes;
};

// The type of every block of a raw stream, read with zlib stopping at each
// block boundary: the 3 header bits sit at the bit position it reports.
std::vector<int> BlockTypes(const Bytes& stream) {
  std::vector<int> types;
  z_stream z{};
  inflateInit2(&z, -15);
  // The output is thrown away, so one 64 KiB buffer is reused. A block that yields more than that
  // takes several calls to inflate, and atBoundary stays false in between so that no header is
  // read in the middle of a block.
  Bytes out(1 << 16);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  bool atBoundary = true;
  for (;;) {
    if (atBoundary) {
      // The low six bits of data_type count the unused bits of the last byte taken. With one byte
      // consumed and 5 bits of it unused, the next header starts at bit 1 * 8 - 5 = 3. Before the
      // first call both terms are zero.
      size_t bit = (stream.size() - z.avail_in) * 8 - (z.data_type & 63);
      if (bit + 3 > stream.size() * 8) break;
      unsigned header = 0;
      // Header bits come lowest first: bit 0 marks the final block and the two above it are the
      // type. A header of 5 (binary 101) is a final block of type 2.
      for (unsigned k = 0; k < 3; ++k) header |= ((stream[(bit + k) / 8] >> ((bit + k) % 8)) & 1u) << k;
      types.push_back(static_cast<int>(header >> 1));
      if (header & 1) break;  // the final block
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_BLOCK);
    // A damaged or exhausted stream ends the walk here, and the types found so far are returned.
    if (r != Z_OK) break;
    atBoundary = (z.data_type & 128) != 0;
  }
  inflateEnd(&z);
  return types;
}

Bytes ZlibDeflate(const Bytes& in, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  // deflateBound needs the initialised stream, because the bound depends on its settings. With
  // that much room a single Z_FINISH call completes the stream, which the check on Z_STREAM_END
  // relies on.
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // The leading :: is needed: inside qel, plain deflate names the namespace qel::deflate and not
  // zlib's function.
  EXPECT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

InflateResult Inflate(const Bytes& stream, Bytes& out, uint64_t limit = ~uint64_t{0}, size_t chunk = ~size_t{0}) {
  VectorSource source(stream, chunk);
  VectorSink sink;
  InflateResult r = SharedDecoder().Run(source, sink, limit);
  out = sink.bytes;
  // Checked for failed and limited runs too. Together with the damaged streams, which must leave
  // out empty, it means that Produced counts bytes handed to the sink and not bytes merely
  // decoded.
  EXPECT_EQ(SharedDecoder().Produced(), out.size());
  return r;
}

struct Sample {
  const char* name;
  Bytes bytes;
};

std::vector<Sample> Samples() {
  return {{"text 100000", Text(100000)},
          {"mixed 300000", Mixed(300000)},
          {"one value 70000", Bytes(70000, 'a')},
          {"two letters 5000", [] {
             Bytes b(5000);
             // Runs of seven equal letters, 'y' first, so the whole sample repeats with a period
             // of 14 bytes.
             for (size_t i = 0; i < b.size(); ++i) b[i] = (i / 7) % 2 ? 'x' : 'y';
             return b;
           }()},
          {"text 40", Text(40)}};
}

TEST(Deflate, ZlibInflatesTheEncoderAtEveryLevel) {
  for (const Sample& s : Samples()) {
    for (unsigned level = 1; level <= 9; ++level) {
      SCOPED_TRACE(std::string(s.name) + " level " + std::to_string(level));
      deflate::EncoderParams params{13, level, deflate::kLevelTable[level]};
      VectorSource source(s.bytes);
      VectorSink sink;
      // Without this policy a sample that does not shrink enough could end in kStore, and there
      // would be no complete stream for zlib to inflate.
      NeverStore policy;
      ASSERT_EQ(SharedEncoder().Run(params, source, sink, policy), EncodeResult::kDone);
      Bytes back;
      ASSERT_TRUE(ZlibInflate(sink.bytes, back, s.bytes.size()));
      EXPECT_TRUE(back == s.bytes);
      // Never a stored block, and the last block is marked final.
      for (int type : BlockTypes(sink.bytes)) EXPECT_TRUE(type == 1 || type == 2) << type;
    }
  }
}

TEST(Deflate, CompressedSizeNearZlib) {
  // Same organisation, narrower hash and shorter blocks: a few percent
  // either way on ordinary data.
  Bytes text = Mixed(300000);
  for (unsigned level : {5u, 9u}) {
    u32 n = static_cast<u32>(text.size()), outlen = 0;
    u16 lv = static_cast<u16>(level);
    Bytes out(n + 2);
    ASSERT_EQ(DflCompress(text.data(), &n, out.data(), &outlen, &lv), 0);
    // Level 5 is measured against zlib's 6, and level 9 against zlib's 9. If zlib needs 100000
    // bytes, the result must lie between 90001 and 105999, so an output that is suspiciously small
    // fails as well.
    size_t zlibSize = ZlibDeflate(text, level == 5 ? 6 : 9, Z_DEFAULT_STRATEGY).size();
    EXPECT_LT(outlen, zlibSize * 106 / 100) << level;
    EXPECT_GT(outlen, zlibSize * 90 / 100) << level;
  }
}

TEST(Deflate, ArchiverShapedParameters) {
  // A wider hash, input in small pieces, a policy that never stores: even
  // random bytes are coded, and zlib restores them.
  Bytes data = SeededBytes(50000, 8);
  Bytes text = Text(90000);
  data.insert(data.end(), text.begin(), text.end());
  for (unsigned hashBits : {9u, 14u, 15u}) {
    deflate::EncoderParams params{hashBits, 1, {4, 4, 8, 4}};
    // The input is 140000 bytes, so at 2048 a read the encoder has to refill its buffer many
    // times. A short read must not be taken for the end of the input; a read of 0 is.
    VectorSource source(data, 2048);
    VectorSink sink;
    NeverStore policy;
    ASSERT_EQ(SharedEncoder().Run(params, source, sink, policy), EncodeResult::kDone);
    Bytes back;
    ASSERT_TRUE(ZlibInflate(sink.bytes, back, data.size()));
    EXPECT_TRUE(back == data) << hashBits;
  }
  // First the hash width is out of range with a valid level, then the level is out of range with a
  // valid width. Both calls share one sink, which must still be empty: parameters are checked
  // before anything is written.
  deflate::EncoderParams bad{16, 5, deflate::kLevelTable[5]};
  VectorSource source(data);
  VectorSink sink;
  MayStore policy;
  EXPECT_EQ(SharedEncoder().Run(bad, source, sink, policy), EncodeResult::kBadLevel);
  bad = {13, 10, deflate::kLevelTable[9]};
  EXPECT_EQ(SharedEncoder().Run(bad, source, sink, policy), EncodeResult::kBadLevel);
  EXPECT_TRUE(sink.bytes.empty());
}

TEST(Deflate, StoreDecisionsAndStop) {
  // A single byte cannot gain from coding: a fixed block takes 3 header bits, 8 for the literal
  // and 7 for the end of block, 18 bits in all, which is 3 bytes. It is stored at the lowest and
  // the highest level alike.
  MayStore policy;
  struct Case {
    const char* name;
    Bytes input;
    unsigned level;
    EncodeResult expected;
  } cases[] = {
      {"one byte, level 1", {0x41}, 1, EncodeResult::kStore},
      {"one byte, level 9", {0x41}, 9, EncodeResult::kStore},
      {"random 100 KiB", SeededBytes(100 * 1024, 5), 6, EncodeResult::kStore},
      {"text", Text(20000), 6, EncodeResult::kDone},
  };
  for (const Case& c : cases) {
    deflate::EncoderParams params{13, c.level, deflate::kLevelTable[c.level]};
    VectorSource source(c.input);
    VectorSink sink;
    EXPECT_EQ(SharedEncoder().Run(params, source, sink, policy), c.expected) << c.name;
  }
  // Random data stores at its first block: nothing reaches the sink.
  Bytes rnd = SeededBytes(100 * 1024, 5);
  VectorSource source(rnd);
  VectorSink sink;
  deflate::EncoderParams params{13, 6, deflate::kLevelTable[6]};
  SharedEncoder().Run(params, source, sink, policy);
  EXPECT_TRUE(sink.bytes.empty());
  // A sink that refuses stops the encoder.
  Bytes text = Text(200000);
  VectorSource again(text);
  VectorSink small;
  // The compressed text is well over 1000 bytes, so some write crosses this limit. The refusal
  // must come back as kStopped and not as kStore or kDone, although this policy permits storing.
  small.refuseAfter = 1000;
  EXPECT_EQ(SharedEncoder().Run(params, again, small, policy), EncodeResult::kStopped);
}

// A stream that compresses far better than 8:1 and then meets random bytes:
// the incompressible blocks are coded (a little longer than stored), the
// whole input is not stored, and zlib restores the stream.
Bytes SparseThenRandom() {
  Bytes in;
  // Each noise byte is followed by 258 zeros, the longest match Deflate can express, so this part
  // has 1500 * 259 = 388500 bytes and codes very small. With the random tail of 60000 the input is
  // 448500 bytes.
  Bytes noise = SeededBytes(1500, 31);
  for (u8 b : noise) {
    in.push_back(b);
    in.insert(in.end(), 258, 0);
  }
  Bytes tail = SeededBytes(60000, 32);
  in.insert(in.end(), tail.begin(), tail.end());
  return in;
}

TEST(Deflate, AnIncompressibleStretchDoesNotStoreACompressedStream) {
  const Bytes in = SparseThenRandom();
  for (u16 level : {1, 5, 9}) {
    u32 n = static_cast<u32>(in.size()), outlen = 0;
    Bytes out(n + 2);
    ASSERT_EQ(DflCompress(in.data(), &n, out.data(), &outlen, &level), 0);
    // A fifth of the input is 89700 bytes. The random tail alone costs about 60000, so the bound
    // leaves room for it, while storing the input would report 448500 and fail.
    EXPECT_LT(outlen, in.size() / 5) << level;  // about 0.15 of the input
    out.resize(outlen);
    Bytes back;
    ASSERT_TRUE(ZlibInflate(out, back, in.size())) << level;
    EXPECT_TRUE(back == in) << level;
    for (int type : BlockTypes(out)) EXPECT_TRUE(type == 1 || type == 2) << type;
  }
}

TEST(Deflate, ManyRepeatedBytesMakeAFewBytes) {
  Bytes in(1 << 20, 0x5A);
  u32 n = static_cast<u32>(in.size()), outlen = 0;
  u16 level = 9;
  Bytes out(n + 2);
  ASSERT_EQ(DflCompress(in.data(), &n, out.data(), &outlen, &level), 0);
  // 1048576 bytes are about 4064 matches of 258. At best a match takes one bit for its length and
  // one for its distance, so 2 * 4064 / 8 = 1016 bytes, and the bound leaves some 80 bytes for
  // block headers and the rest.
  EXPECT_LT(outlen, 1100u);
  out.resize(outlen);
  Bytes back;
  ASSERT_TRUE(ZlibInflate(out, back, in.size()));
  EXPECT_TRUE(back == in);
}

TEST(Deflate, DflCompressReportsTheInputLengthWhenStoring) {
  Bytes rnd = SeededBytes(5000, 12);
  u32 n = 5000, outlen = 0;
  u16 level = 5;
  // The filler shows whether the two bytes past the input length are touched. When the data is
  // stored they must stay 0xCC, although the buffer has room there.
  Bytes out(n + 2, 0xCC);
  ASSERT_EQ(DflCompress(rnd.data(), &n, out.data(), &outlen, &level), 0);
  EXPECT_EQ(outlen, 5000u);
  EXPECT_EQ(n, 5000u);
  EXPECT_EQ(out[5000], 0xCC);
  EXPECT_EQ(out[5001], 0xCC);
  // Levels 0 and 10 lie just outside the accepted range 1 to 9. StatusWord is shared state, so it
  // is cleared after each refused call and later tests start from zero.
  level = 0;
  EXPECT_EQ(DflCompress(rnd.data(), &n, out.data(), &outlen, &level), 11);
  StatusWord = 0;
  level = 10;
  EXPECT_EQ(DflCompress(rnd.data(), &n, out.data(), &outlen, &level), 11);
  StatusWord = 0;
}

// The symbols of a stream of fixed-code blocks, read as RFC 1951 defines
// them: a literal, or a (length, distance) pair with distance 0 for none.
struct Symbol {
  unsigned literal, length, distance;
  // Matches carry literal 0, so comparing the three fields is enough: a real literal 0 has length
  // 0, while a match has a length of at least 3.
  bool operator==(const Symbol& o) const {
    return literal == o.literal && length == o.length && distance == o.distance;
  }
};

std::vector<Symbol> FixedSymbols(const Bytes& stream) {
  static const unsigned kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const unsigned kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                         33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  size_t bit = 0;
  auto get = [&](unsigned n) {
    unsigned v = 0;
    // Plain fields come lowest bit first. at() throws when the stream runs out, so a stream cut
    // short fails the test and is not read past its end.
    for (unsigned i = 0; i < n; ++i, ++bit) v |= ((stream.at(bit / 8) >> (bit % 8)) & 1u) << i;
    return v;
  };
  auto code = [&](unsigned n) {  // Huffman codes come most significant bit first
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 1 | get(1);
    return v;
  };
  std::vector<Symbol> out;
  for (bool last = false; !last;) {
    last = get(1) != 0;
    EXPECT_EQ(get(2), 1u) << "not a fixed-code block";
    for (;;) {
      // The fixed code is told apart by value as bits arrive: seven bits up to 23 are symbols 256
      // to 279; otherwise an eighth bit gives literals 0 to 143 or symbols 280 to 287, and what
      // remains takes a ninth. 'a' is 0x91: its first seven bits are 72, above 23, and with the
      // eighth, 0x91 - 0x30 = 97.
      unsigned c = code(7), sym;
      if (c <= 23) {
        sym = 256 + c;
      } else {
        c = c << 1 | code(1);
        if (c >= 0x30 && c <= 0xBF)
          sym = c - 0x30;
        else if (c >= 0xC0 && c <= 0xC7)
          sym = 280 + c - 0xC0;
        else
          sym = 144 + ((c << 1 | code(1)) - 0x190);
      }
      if (sym < 256) {
        out.push_back({sym, 0, 0});
        continue;
      }
      if (sym == 256) break;
      unsigned l = sym - 257;
      // Length symbols above the first eight gain one extra bit for each group of four, except the
      // last, which means 258 alone. Symbol 265 has l = 8, so one extra bit chooses between 11 and
      // 12.
      unsigned extra = l < 8 || l == 28 ? 0 : (l - 4) / 4;
      unsigned length = kLenBase[l] + get(extra);
      unsigned d = code(5);
      // Distance codes gain one extra bit for each pair from code 4 on. Code 13 has (13 - 2) / 2 =
      // 5 extra bits and covers 97 to 128.
      unsigned dextra = d < 4 ? 0 : (d - 2) / 2;
      out.push_back({0, length, kDistBase[d] + get(dextra)});
    }
  }
  return out;
}

TEST(Deflate, LazyLevelsDeferAMatchForALongerOne) {
  // At 'a' of the second "abcde" the best match is "abc" (3, 9 back); one
  // byte on, "bcde" gives 4 (6 back).
  const std::string s = "_abcXbcdeYabcde";
  Bytes in(s.begin(), s.end());
  for (unsigned level = 1; level <= 9; ++level) {
    deflate::EncoderParams params{13, level, deflate::kLevelTable[level]};
    VectorSource source(in);
    VectorSink sink;
    NeverStore policy;
    ASSERT_EQ(SharedEncoder().Run(params, source, sink, policy), EncodeResult::kDone);
    std::vector<Symbol> symbols = FixedSymbols(sink.bytes);
    std::vector<Symbol> expected;
    // The first ten bytes have no earlier match of three: the "bc" after X repeats just two bytes.
    // They are literals at every level, and the levels differ from the second 'a' on.
    for (size_t i = 0; i < 10; ++i) expected.push_back({in[i], 0, 0});
    // Levels 1 to 3 take the match of 3 at once, and the "de" left over is too short to match.
    // From level 4 on, 'a' goes out as a literal and the longer match covers the rest.
    if (level <= 3) {
      expected.push_back({0, 3, 9});
      expected.push_back({'d', 0, 0});
      expected.push_back({'e', 0, 0});
    } else {
      expected.push_back({'a', 0, 0});
      expected.push_back({0, 4, 6});
    }
    EXPECT_TRUE(symbols == expected) << "level " << level;
  }
}

TEST(Inflate, RestoresZlibStreamsOfEveryLevelAndStrategy) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (const Sample& s : Samples()) {
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : strategies) {
        SCOPED_TRACE(std::string(s.name) + " level " + std::to_string(level) + " strategy " + std::to_string(strategy));
        Bytes stream = ZlibDeflate(s.bytes, level, strategy);
        Bytes out;
        // Odd levels are read 7 bytes at a time and even ones in one go, so codes, table headers
        // and stored blocks also get split across reads.
        ASSERT_EQ(Inflate(stream, out, ~uint64_t{0}, level % 2 ? 7 : ~size_t{0}), InflateResult::kDone);
        EXPECT_TRUE(out == s.bytes);
      }
    }
  }
}

TEST(Inflate, MixedStoredFixedAndDynamicBlocks) {
  // Four parts, each closed as its own block: stored, fixed, dynamic, fixed,
  // stored, dynamic.
  Bytes parts[] = {Text(3000, 1), Text(20000, 2), Mixed(90000), Text(5000, 3), SeededBytes(40000, 4), Text(70000, 5)};
  struct Setting {
    int level, strategy;
  } settings[] = {{0, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}, {9, Z_DEFAULT_STRATEGY},
                  {1, Z_FIXED},            {0, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY}};
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The six parts hold 228000 bytes together, so 400000 leaves room for each deflate call to take
  // its whole part at once, even where the data does not shrink.
  Bytes stream(400000);
  Bytes all;
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  for (int i = 0; i < 6; ++i) {
    // The settings change while no input is pending, so they apply to the whole of the next part
    // and to nothing before it.
    ASSERT_EQ(deflateParams(&z, settings[i].level, settings[i].strategy), Z_OK);
    z.next_in = parts[i].data();
    z.avail_in = static_cast<uInt>(parts[i].size());
    // Z_FULL_FLUSH closes the part's block at a byte boundary and forgets the history, so no match
    // reaches back into an earlier part. It also adds an empty stored block.
    ASSERT_NE(::deflate(&z, i == 5 ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
    all.insert(all.end(), parts[i].begin(), parts[i].end());
  }
  stream.resize(z.total_out);
  deflateEnd(&z);
  std::vector<int> types = BlockTypes(stream);
  for (int t : {0, 1, 2}) EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << "no block of type " << t;

  Bytes out;
  ASSERT_EQ(Inflate(stream, out), InflateResult::kDone);
  EXPECT_TRUE(out == all);
  // The same through DCP's decoder, into an area of exactly the length.
  Bytes area(all.size());
  u32 n = static_cast<u32>(stream.size()), outlen = 0;
  u16 method = 6;
  EXPECT_EQ(InfDecompress(stream.data(), &n, area.data(), &outlen, &method, static_cast<u32>(area.size())), 0);
  EXPECT_EQ(outlen, all.size());
  EXPECT_TRUE(area == all);
}

TEST(Inflate, OutputArrivesInStagingPieces) {
  Bytes text = Text(100000);
  Bytes stream = ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY);
  VectorSource source(stream);
  VectorSink sink;
  ASSERT_EQ(SharedDecoder().Run(source, sink, ~uint64_t{0}), InflateResult::kDone);
  ASSERT_FALSE(sink.pieces.empty());
  // 100000 bytes make 48 full pieces of 2048 and a last one of 1696. The last piece is left out of
  // the loop and checked by itself.
  for (size_t i = 0; i + 1 < sink.pieces.size(); ++i) EXPECT_EQ(sink.pieces[i], 2048u);
  EXPECT_EQ(sink.pieces.back(), 100000u % 2048);
}

// Bits of a hand-made stream, least significant first.
class BitStream {
 public:
  BitStream& Put(unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      // Shifting a 32-bit value by 32 or more is undefined, so bits beyond the value are written
      // as zeros. Put(0, 60) relies on this for padding, and a width of 0 adds nothing.
      unsigned bit = i < 32 ? (value >> i) & 1 : 0;
      bytes_.back() = static_cast<u8>(bytes_.back() | bit << (bits_ % 8));
      ++bits_;
    }
    return *this;
  }
  // A Huffman code, sent most significant bit first.
  BitStream& Code(unsigned code, unsigned n) {
    for (unsigned i = n; i-- > 0;) Put((code >> i) & 1, 1);
    return *this;
  }
  // Fixed-code literal 0-143 (8 bits from 0x30).
  BitStream& Literal(unsigned c) { return Code(0x30 + c, 8); }
  // Symbol 256 is the first of the seven-bit fixed codes, so it is seven zero bits.
  BitStream& EndOfBlock() { return Code(0, 7); }
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t bits_ = 0;
};

TEST(Inflate, MatchesReachingTheWholeWindowBackAfterAShorterOne) {
  // Fixed codes: 33000 literals, so that the window has wrapped; then a
  // match of 10 at distance 100 and, right after it, matches of 10 and 3 at
  // the farthest distances (32768, 32767) that other encoders than zlib's
  // use; then literals. zlib is the oracle.
  std::mt19937 rng(71);
  BitStream bits;
  bits.Put(1, 1).Put(1, 2);
  // Values stay below 144 because Literal handles just the eight-bit part of the fixed code.
  for (int i = 0; i < 33000; ++i) bits.Literal(rng() % 144);
  auto match = [&](unsigned lengthSymbol, unsigned dist) {
    bits.Code(lengthSymbol - 256, 7);  // lengths 3-10: symbols 257-264, no extra bits
    // These two codes suffice for the three distances used here; those from 129 to 24576 would
    // need others. Distance 100 is code 13 with extra value 3, and 32768 is code 29 with 8191, all
    // 13 extra bits set.
    const unsigned code = dist <= 128 ? 13 : 29;  // 97-128 and 24577-32768
    bits.Code(code, 5).Put(dist - (code == 13 ? 97 : 24577), code == 13 ? 5 : 13);
  };
  match(264, 100);
  match(264, 32768);
  match(257, 32767);
  for (int i = 0; i < 200; ++i) bits.Literal(rng() % 144);
  bits.EndOfBlock();
  const Bytes stream = bits.bytes();
  Bytes want, out;
  // The three matches add 10 + 10 + 3 = 23 bytes between the two runs of literals.
  ASSERT_TRUE(ZlibInflate(stream, want, 33000 + 23 + 200));
  ASSERT_EQ(Inflate(stream, out), InflateResult::kDone);
  EXPECT_TRUE(out == want);
}

// A fixed-code match of any length (3-258) and distance (1-32768).
void FixedMatch(BitStream& bits, unsigned length, unsigned dist) {
  static const unsigned lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const unsigned distBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
  // Both searches walk down from the largest base and rely on a length of at least 3 and a
  // distance of at least 1 to end at entry 0. Length 100 stops at base 99, l = 22: symbol 279,
  // then the remainder 1 in four extra bits.
  unsigned l = 28;
  while (lengthBase[l] > length) --l;
  const unsigned symbol = 257 + l;
  // Symbols up to 279 have seven-bit codes and those from 280 on eight-bit ones. Length 258 is
  // symbol 285, sent as 0xC5.
  if (symbol < 280)
    bits.Code(symbol - 256, 7);
  else
    bits.Code(0xC0 + symbol - 280, 8);
  const unsigned lextra = l < 8 || l == 28 ? 0 : (l - 4) / 4;
  bits.Put(length - lengthBase[l], lextra);
  unsigned d = 29;
  while (distBase[d] > dist) --d;
  bits.Code(d, 5).Put(dist - distBase[d], d < 4 ? 0 : (d - 2) / 2);
}

TEST(Inflate, MatchCopiesOfEveryShapeAgreeWithZlib) {
  // Short periods of every length, and matches that start in the window's
  // older bytes and go on past its start by 0 to 9 bytes.
  std::mt19937 rng(72);
  BitStream bits;
  bits.Put(1, 1).Put(1, 2);
  uint64_t produced = 0;
  for (; produced < 33000; ++produced) bits.Literal(rng() % 144);
  for (unsigned dist = 1; dist <= 20; ++dist) {
    // Where the length exceeds the distance, the copy reads bytes it has just written: distance 3
    // and length 8 after "abc" gives "abcabcab". The lengths sit around 4, 8 and 16, where a copy
    // made in wider steps would change its behaviour.
    for (unsigned length : {3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 100u, 258u}) {
      FixedMatch(bits, length, dist);
      produced += length;
      bits.Literal(rng() % 144);
      ++produced;
    }
  }
  for (unsigned past = 0; past < 10; ++past) {
    for (unsigned length : {3u, 10u, 258u}) {
      // This drops just length 3 with past from 4 to 9, where the source would begin after the
      // window's start and not cross it.
      if (past > length) continue;
      const unsigned pos = static_cast<unsigned>(produced % 32768);
      // The source begins length - past bytes before position 0 of a 32768-byte ring, so it wraps.
      // The first match is written at position 9932 with length 3 and past 0: its distance is
      // 9935, and its source is the ring's last three bytes.
      FixedMatch(bits, length, pos + length - past);
      produced += length;
      for (int i = 0; i < 3; ++i, ++produced) bits.Literal(rng() % 144);
    }
  }
  for (int i = 0; i < 100; ++i, ++produced) bits.Literal(rng() % 144);
  bits.EndOfBlock();
  const Bytes stream = bits.bytes();
  Bytes want, out;
  ASSERT_TRUE(ZlibInflate(stream, want, produced));
  ASSERT_EQ(want.size(), produced);
  ASSERT_EQ(Inflate(stream, out), InflateResult::kDone);
  EXPECT_TRUE(out == want);
}

TEST(Inflate, DamagedStreams) {
  // The two failure results do not split neatly into damage and missing input: block type 3 and
  // oversubscribed code lengths end as kStopped, as truncation does. In the stored cases NLEN must
  // be the complement of LEN, so 5 needs 0xFFFA, sent as FA FF.
  struct Case {
    const char* name;
    Bytes stream;
    InflateResult expected;
  } cases[] = {
      {"stored LEN 5 NLEN 5", {0x01, 0x05, 0x00, 0x05, 0x00, 'a', 'b', 'c', 'd', 'e'}, InflateResult::kBadCode},
      {"stored, right", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c', 'd', 'e'}, InflateResult::kDone},
      {"stored, cut short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, InflateResult::kStopped},
      {"block type 3", BitStream().Put(1, 1).Put(3, 2).Put(0, 13).bytes(), InflateResult::kStopped},
      // Fixed block: 'a', then length 3 (code 257 = 7 bits 0000001) at
      // distance 2 (5 bits 00001): one byte back is all there is.
      {"distance before the output",
       BitStream().Put(1, 1).Put(1, 2).Literal('a').Code(1, 7).Code(1, 5).EndOfBlock().bytes(),
       InflateResult::kBadCode},
      {"distance just inside",
       BitStream().Put(1, 1).Put(1, 2).Literal('a').Literal('b').Code(1, 7).Code(1, 5).EndOfBlock().bytes(),
       InflateResult::kDone},
      {"distance code 30", BitStream().Put(1, 1).Put(1, 2).Literal('a').Code(1, 7).Code(30, 5).bytes(),
       InflateResult::kBadCode},
      {"length code 286", BitStream().Put(1, 1).Put(1, 2).Code(0xC6, 8).bytes(), InflateResult::kBadCode},
      {"fixed, no end of block", BitStream().Put(1, 1).Put(1, 2).Literal('a').Literal('b').bytes(),
       InflateResult::kStopped},
      {"not the final block", BitStream().Put(0, 1).Put(1, 2).Literal('a').EndOfBlock().bytes(),
       InflateResult::kStopped},
      {"HLIT 30", BitStream().Put(1, 1).Put(2, 2).Put(30, 5).Put(0, 5).Put(15, 4).Put(0, 60).bytes(),
       InflateResult::kBadCode},
      {"HDIST 30", BitStream().Put(1, 1).Put(2, 2).Put(0, 5).Put(30, 5).Put(15, 4).Put(0, 60).bytes(),
       InflateResult::kBadCode},
      // Code-length code: symbols 16 and 0 with 1 bit each (lengths in the
      // order 16, 17, 18, 0), so symbol 0 has code 0 and 16 has code 1; the
      // first length sent is a repeat.
      {"repeat with no previous length",
       BitStream().Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(0, 4).Put(1, 3).Put(0, 3).Put(0, 3).Put(1, 3)
           .Code(1, 1).Put(0, 2).Put(0, 32).bytes(),
       InflateResult::kBadCode},
      {"oversubscribed code lengths",
       BitStream().Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(0, 4).Put(1, 3).Put(1, 3).Put(1, 3).Put(1, 3)
           .Put(0, 32).bytes(),
       InflateResult::kStopped},
      {"empty", {}, InflateResult::kStopped},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(Inflate(c.stream, out), c.expected) << c.name;
    // Some of these streams decode bytes before they fail, such as the 'a' ahead of a distance
    // that reaches too far back. Those bytes must not reach the sink.
    if (c.expected != InflateResult::kDone) {
      EXPECT_TRUE(out.empty()) << c.name << ": bytes of a failed stream passed on";
    }
  }
  // The limit ends decoding before a byte past it is produced.
  Bytes text = Text(50000);
  Bytes stream = ZlibDeflate(text, 6, Z_DEFAULT_STRATEGY);
  Bytes out;
  // The limit is inclusive: 50000 bytes fit a limit of 50000, and one less gives kFull.
  EXPECT_EQ(Inflate(stream, out, 49999), InflateResult::kFull);
  EXPECT_EQ(Inflate(stream, out, 50000), InflateResult::kDone);
}

TEST(Inflate, EveryTruncationOfAStreamStops) {
  Bytes text = Text(6000);
  Bytes stream = ZlibDeflate(text, 9, Z_DEFAULT_STRATEGY);
  // Each proper prefix is tried, from the empty one to the stream less its last byte. Which of the
  // two failures comes depends on where the cut falls, so both pass, but kDone never may.
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
    Bytes out;
    InflateResult r = Inflate(part, out);
    EXPECT_TRUE(r == InflateResult::kStopped || r == InflateResult::kBadCode) << cut;
  }
}

TEST(Inflate, DecisionCodesThroughInfDecompress) {
  Bytes out(100);
  // Starts at a nonzero value so that the check below can see the failed call reset it.
  u32 outlen = 9;
  u16 method = 5;
  const u8 badStored[] = {0x01, 0x05, 0x00, 0x05, 0x00, 'a', 'b', 'c', 'd', 'e'};
  u32 n = sizeof(badStored);
  EXPECT_EQ(InfDecompress(badStored, &n, out.data(), &outlen, &method, 100), 11);
  EXPECT_EQ(outlen, 0u);
  StatusWord = 0;
  n = 0;
  EXPECT_EQ(InfDecompress(badStored, &n, out.data(), &outlen, &method, 100), 5);
  StatusWord = 0;
  // Each later call differs from the first in one argument, and the one changed before is put
  // back. Otherwise two faults would be present at once and the returned code would not show which
  // of them was found.
  n = sizeof(badStored);
  method = 11;
  EXPECT_EQ(InfDecompress(badStored, &n, out.data(), &outlen, &method, 100), 1);
  StatusWord = 0;
  method = 5;
  EXPECT_EQ(InfDecompress(nullptr, &n, out.data(), &outlen, &method, 100), 2);
  StatusWord = 0;
  EXPECT_EQ(InfDecompress(badStored, &n, nullptr, &outlen, &method, 100), 3);
  StatusWord = 0;
}

}  // namespace
}  // namespace qel
