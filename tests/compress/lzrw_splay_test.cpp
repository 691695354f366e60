// LZRW3-A, LZRW1-A and the splay-tree code: published behaviour, coded
// forms read by a parser written here, and decoders fed hand-made forms in
// areas of exactly their size.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compress/container.h"
#include "testing.h"

namespace qel {
namespace {

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Text(size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "item " + std::to_string(i % 97) + " of the list, value " + std::to_string(i * 31 % 1000) + "\n";
  s.resize(n);
  return Str(s);
}

using Coder = void (*)(u32*, const u8*, u32, u8*, u32*);
using Decoder = void (*)(u32*, const u8*, u32, u8*, u32*, u32);

Bytes Code(Coder coder, const Bytes& in) {
  Bytes out(in.size() + 34 + 4);
  u32 outlen = 0;
  coder(LzrwWorkArea(), in.data(), static_cast<u32>(in.size()), out.data(), &outlen);
  EXPECT_LE(outlen, in.size() + 34);
  out.resize(outlen);
  return out;
}

// Decodes into a heap area of exactly `capacity` bytes, from a copy of the
// coded form of exactly its size, so any access outside either shows.
Bytes Decode(Decoder decoder, const Bytes& coded, u32 capacity) {
  std::unique_ptr<u8[]> in(new u8[coded.size() ? coded.size() : 1]);
  if (!coded.empty()) std::memcpy(in.get(), coded.data(), coded.size());
  std::unique_ptr<u8[]> out(new u8[capacity ? capacity : 1]);
  u32 outlen = 0xFFFFFFFF;
  decoder(LzrwWorkArea(), in.get(), static_cast<u32>(coded.size()), out.get(), &outlen, capacity);
  EXPECT_LE(outlen, capacity);
  return Bytes(out.get(), out.get() + std::min(outlen, capacity));
}

struct Item {
  bool copy;
  u8 literal;
  u32 field;  // table index (LZRW3-A) or distance (LZRW1-A)
  u32 length;
};

// Reads a compressed coded form item by item, as the format defines it.
std::vector<Item> Items(const Bytes& coded) {
  std::vector<Item> items;
  EXPECT_GE(coded.size(), 4u);
  EXPECT_EQ(coded[0], 0);
  EXPECT_EQ(coded[1] | coded[2] | coded[3], 0);
  size_t p = 4;
  while (p < coded.size()) {
    EXPECT_LE(p + 2, coded.size());
    u16 control = static_cast<u16>(coded[p] | coded[p + 1] << 8);
    p += 2;
    for (int bit = 0; bit < 16 && p < coded.size(); ++bit) {
      if (control >> bit & 1) {
        EXPECT_LE(p + 2, coded.size());
        items.push_back({true, 0, static_cast<u32>((coded[p] & 0xF0) << 4 | coded[p + 1]), (coded[p] & 0x0Fu) + 3});
        p += 2;
      } else {
        items.push_back({false, coded[p++], 0, 1});
      }
    }
  }
  return items;
}

// LZRW1-A decoding written from the format: a copy takes `length` bytes
// from `distance` back.
Bytes Lzrw1aReference(const Bytes& coded) {
  if (coded[0] == 1) return Bytes(coded.begin() + 4, coded.end());
  Bytes out;
  for (const Item& item : Items(coded)) {
    if (!item.copy) {
      out.push_back(item.literal);
      continue;
    }
    EXPECT_GE(item.field, 1u);
    EXPECT_LE(item.field, out.size());
    for (u32 k = 0; k < item.length; ++k) out.push_back(out[out.size() - item.field]);
  }
  return out;
}

const Bytes kStartString = Str("123456789012345678");

u32 PartitionOf(const u8* p) {
  u32 product = ((static_cast<u32>(p[0]) << 8) ^ (static_cast<u32>(p[1]) << 4) ^ p[2]) * 40543u;
  return (product >> 4) & 0x1FF;
}

TEST(Lzrw, StartStringIsOneCopyItem) {
  Bytes coded = Code(Lzrw3aCompress, kStartString);
  ASSERT_EQ(coded.size(), 8u);
  u32 field = PartitionOf(kStartString.data()) * 8;  // slot 0 wins the tie
  EXPECT_EQ(coded, Bytes({0, 0, 0, 0, 0xFF, 0xFF, static_cast<u8>((field >> 8) << 4 | 15), static_cast<u8>(field)}));
  EXPECT_EQ(Decode(Lzrw3aDecompress, coded, 18), kStartString);
}

TEST(Lzrw, RoundTripsAndFormats) {
  Bytes mixed = Text(30000);
  Bytes r = SeededBytes(4000, 3);
  mixed.insert(mixed.begin() + 10000, r.begin(), r.end());
  const Bytes inputs[] = {Str("abcabcabcabcabcabcabcabc"), Text(287), Text(288), Text(289), Text(65537), mixed,
                          Bytes(5000, 0)};
  for (const Bytes& in : inputs) {
    for (Coder coder : {Lzrw3aCompress, Lzrw1aCompress}) {
      Bytes coded = Code(coder, in);
      Decoder decoder = coder == Lzrw3aCompress ? Lzrw3aDecompress : Lzrw1aDecompress;
      EXPECT_TRUE(Decode(decoder, coded, static_cast<u32>(in.size())) == in) << in.size();
      if (coded[0] != 0) continue;
      std::vector<Item> items = Items(coded);
      size_t total = 0;
      for (const Item& item : items) total += item.length;
      EXPECT_EQ(total, in.size());
      if (coder == Lzrw1aCompress) {
        EXPECT_TRUE(Lzrw1aReference(coded) == in);
      }
    }
  }
}

TEST(Lzrw, RunOfOneValueMakesLongCopies) {
  Bytes run(1000, 'x');
  for (Coder coder : {Lzrw3aCompress, Lzrw1aCompress}) {
    std::vector<Item> items = Items(Code(coder, run));
    size_t longCopies = 0;
    for (const Item& item : items) longCopies += item.copy && item.length == 18;
    EXPECT_GE(longCopies, (1000 - 18 - 2) / 18 - 1);
    for (const Item& item : items) {
      if (item.copy) {
        EXPECT_EQ(item.length, 18u);
      }
    }
  }
}

TEST(Lzrw, ShortAndIncompressibleInputs) {
  // Fewer than 18 bytes are literals only: the coded form is never
  // shorter than the input (the coder gives up once its output passes the
  // input's length).
  for (size_t n : {1, 5, 17}) {
    Bytes in(n, 'q');
    for (Coder coder : {Lzrw3aCompress, Lzrw1aCompress}) {
      Bytes coded = Code(coder, in);
      EXPECT_GE(coded.size(), n + 4);
      if (coded[0] == 0) {
        for (const Item& item : Items(coded)) EXPECT_FALSE(item.copy);
      }
      Decoder decoder = coder == Lzrw3aCompress ? Lzrw3aDecompress : Lzrw1aDecompress;
      EXPECT_EQ(Decode(decoder, coded, static_cast<u32>(n)), in);
    }
  }
  // Random data: the coder gives up and copies.
  Bytes rnd = SeededBytes(10000, 4);
  for (Coder coder : {Lzrw3aCompress, Lzrw1aCompress}) {
    Bytes coded = Code(coder, rnd);
    ASSERT_EQ(coded.size(), rnd.size() + 4);
    EXPECT_EQ(Bytes(coded.begin(), coded.begin() + 4), Bytes({1, 0, 0, 0}));
    EXPECT_TRUE(Bytes(coded.begin() + 4, coded.end()) == rnd);
    Decoder decoder = coder == Lzrw3aCompress ? Lzrw3aDecompress : Lzrw1aDecompress;
    EXPECT_TRUE(Decode(decoder, coded, 10000) == rnd);
    EXPECT_EQ(Decode(decoder, coded, 300).size(), 300u);
  }
}

TEST(Lzrw, StaleTableEntriesAreHarmless) {
  // The LZRW1-A table keeps entries of an earlier, longer buffer; they must
  // never be taken for matches in the next one.
  ResetCompressForTests();
  Code(Lzrw1aCompress, Text(60000));
  const Bytes inputs[] = {Text(3000), SeededBytes(500, 9), Bytes(700, 'k')};
  for (const Bytes& in : inputs) {
    Bytes coded = Code(Lzrw1aCompress, in);
    EXPECT_TRUE(Decode(Lzrw1aDecompress, coded, static_cast<u32>(in.size())) == in);
  }
  // Sharing the work area with LZRW3-A leaves no trace either.
  Code(Lzrw3aCompress, Text(9000));
  Bytes in = Text(4000);
  EXPECT_TRUE(Lzrw1aReference(Code(Lzrw1aCompress, in)) == in);
}

TEST(Lzrw, HandMadeCodedForms) {
  struct Case {
    const char* name;
    Decoder decoder;
    Bytes coded;
    u32 capacity;
    Bytes expected;
  } cases[] = {
      // A literal, then a final copy of 18 (and of 17) bytes from 1 back.
      {"1A final copy of 18", Lzrw1aDecompress, {0, 0, 0, 0, 0xFE, 0xFF, 'z', 0x0F, 0x01}, 19, Bytes(19, 'z')},
      {"1A final copy of 17", Lzrw1aDecompress, {0, 0, 0, 0, 0xFE, 0xFF, 'z', 0x0E, 0x01}, 18, Bytes(18, 'z')},
      // A copy from 2 back with one byte of output: stops before it.
      {"1A distance past the start", Lzrw1aDecompress, {0, 0, 0, 0, 0xFE, 0xFF, 'z', 0x00, 0x02}, 10, Str("z")},
      {"1A distance 0", Lzrw1aDecompress, {0, 0, 0, 0, 0xFE, 0xFF, 'z', 0x00, 0x00}, 10, Str("z")},
      {"1A copy past the capacity", Lzrw1aDecompress, {0, 0, 0, 0, 0xFE, 0xFF, 'z', 0x0F, 0x01}, 18, Str("z")},
      {"1A copy item cut short", Lzrw1aDecompress, {0, 0, 0, 0, 0xFE, 0xFF, 'z', 0x0F}, 19, Str("z")},
      {"1A control word alone", Lzrw1aDecompress, {0, 0, 0, 0, 0xFE, 0xFF}, 19, {}},
      {"1A half a control word", Lzrw1aDecompress, {0, 0, 0, 0, 0xFE}, 19, {}},
      {"flag bytes cut short", Lzrw1aDecompress, {0, 0, 0}, 19, {}},
      // Entries never replaced point at the start string.
      {"3A final copy of 17 from the start string", Lzrw3aDecompress, {0, 0, 0, 0, 0xFF, 0xFF, 0x0E, 0x00}, 17,
       Str("12345678901234567")},
      {"3A final copy of 18", Lzrw3aDecompress, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 18, kStartString},
      {"3A literals then a copy", Lzrw3aDecompress, {0, 0, 0, 0, 0xFC, 0xFF, 'a', 'b', 0x07, 0x10}, 12,
       Str("ab1234567890")},
      {"3A copy past the capacity", Lzrw3aDecompress, {0, 0, 0, 0, 0xFF, 0xFF, 0x0F, 0x00}, 17, {}},
      {"copy flag", Lzrw3aDecompress, {1, 0, 0, 0, 'h', 'i'}, 2, Str("hi")},
      {"copy flag, longer than the capacity", Lzrw3aDecompress, {1, 0, 0, 0, 'h', 'i', '!'}, 2, Str("hi")},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.decoder, c.coded, c.capacity), c.expected) << c.name;
}

TEST(Lzrw, DecodersSurviveDamage) {
  std::mt19937 rng(77);
  Bytes in = Text(6000);
  for (Coder coder : {Lzrw3aCompress, Lzrw1aCompress}) {
    Bytes coded = Code(coder, in);
    Decoder decoder = coder == Lzrw3aCompress ? Lzrw3aDecompress : Lzrw1aDecompress;
    for (int trial = 0; trial < 500; ++trial) {
      Bytes damaged = coded;
      damaged[4 + rng() % (damaged.size() - 4)] = static_cast<u8>(rng());
      if (trial % 5 == 0) damaged.resize(4 + rng() % (damaged.size() - 4));
      Decode(decoder, damaged, static_cast<u32>(trial % 3 ? in.size() : in.size() / 2));
    }
  }
}

// --- splay-tree code ---------------------------------------------------------

Bytes SplayCode(const Bytes& in, u16* method) {
  Bytes out(in.size() + 64);
  u32 n = static_cast<u32>(in.size()), outlen = 0;
  *method = 11;
  SplayCompress(in.data(), &n, out.data(), &outlen, method);
  EXPECT_LE(outlen, in.size() + 64);
  out.resize(outlen);
  return out;
}

Bytes SplayDecode(const Bytes& coded, u32 capacity, u32* consumed = nullptr) {
  std::unique_ptr<u8[]> in(new u8[coded.size() ? coded.size() : 1]);
  if (!coded.empty()) std::memcpy(in.get(), coded.data(), coded.size());
  std::unique_ptr<u8[]> out(new u8[capacity ? capacity : 1]);
  u32 n = static_cast<u32>(coded.size()), outlen = 0;
  u16 method = 0;
  SplayExpand(in.get(), &n, out.get(), &outlen, &method, capacity);
  EXPECT_EQ(method, 11);
  if (consumed) *consumed = n;
  return Bytes(out.get(), out.get() + outlen);
}

TEST(Splay, PublishedSizes) {
  u16 method;
  struct Case {
    Bytes in;
    size_t size;
  } cases[] = {{{0x41}, 3}, {{0xFF}, 2}, {Str("hello hello hello hello"), 16}};
  for (const Case& c : cases) {
    Bytes coded = SplayCode(c.in, &method);
    EXPECT_EQ(coded.size(), c.size);
    u32 consumed = 0;
    EXPECT_EQ(SplayDecode(coded, static_cast<u32>(c.in.size()), &consumed), c.in);
    EXPECT_EQ(consumed, coded.size());
  }
  // 0x41 sits at depth 8 in the first tree, so its code fills the first
  // byte: its path, the step from the root in the lowest bit (1 = right).
  Bytes one = SplayCode({0x41}, &method);
  unsigned node = 0x41 + 256, path = 0, depth = 0;
  for (; node != 0; node = (node - 1) / 2, ++depth) path = path << 1 | (node % 2 == 0);
  EXPECT_EQ(depth, 8u);
  EXPECT_EQ(one[0], path);
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<u8>(i);
  EXPECT_LT(SplayCode(all, &method).size(), 256u);
  EXPECT_EQ(method, 11);
  EXPECT_EQ(SplayDecode(SplayCode(all, &method), 256), all);
}

TEST(Splay, GivesUpWhenNothingIsGained) {
  Bytes rnd = SeededBytes(2000, 6);
  u16 method;
  Bytes coded = SplayCode(rnd, &method);
  EXPECT_EQ(method, 0);
  EXPECT_GE(coded.size(), rnd.size());
  // The stream is closed all the same: what was coded decodes.
  Bytes back = SplayDecode(coded, 2000);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), rnd.begin()));
  EXPECT_LT(back.size(), rnd.size());
}

TEST(Splay, DecoderStopsAtItsLimits) {
  u16 method;
  Bytes text = Text(3000);
  Bytes coded = SplayCode(text, &method);
  ASSERT_EQ(method, 11);
  EXPECT_EQ(SplayDecode(coded, 3000), text);
  EXPECT_EQ(SplayDecode(coded, 1000).size(), 1000u);
  EXPECT_TRUE(SplayDecode({}, 10).empty());
  // Cut short: stops where the bits end, never past them.
  Bytes part(coded.begin(), coded.begin() + 500);
  Bytes back = SplayDecode(part, 3000);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), text.begin()));
  std::mt19937 rng(5);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes damaged = coded;
    damaged[rng() % damaged.size()] ^= static_cast<u8>(1 + rng() % 255);
    SplayDecode(damaged, 3000);
  }
}

}  // namespace
}  // namespace qel
