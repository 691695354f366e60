// The context-model coder of types 10 to 13 on memory: round trips, the
// give-up rule, the key table, damaged data, and the coded bytes frozen as
// known answers (the model is the format: a change here makes old
// libraries unreadable).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "arkon/context_coder.h"
#include "arkon/context_model.h"
#include "engine_testing.h"

namespace qel {
namespace {

using arkon::CodeOutcome;
using arkon::KeyTable;
using arkon::PpmCompressFile;
using arkon::PpmExtractFile;
using arkon::PpmLastModel;

const KeyTable kZeroKey = {};

// Keeps the coder's verdict beside the bytes the sink received, so that a test can compare
// codedLength with what was really written.
struct Coded {
  CodeOutcome outcome;
  Bytes bytes;
};

// Asserts nothing itself, because some tests expect a bad type or the store flag. The bytes are
// copied on every outcome, so after a give-up they hold whatever was written until then.
Coded Compress(unsigned type, const Bytes& in, const KeyTable& key = kZeroKey) {
  MemoryPrepass source(in);
  MemorySink sink;
  Coded c;
  c.outcome = PpmCompressFile(type, key, source, sink);
  c.bytes = sink.bytes;
  return c;
}

// Hands over the whole size of `coded` as the coded length. `out` is replaced even when the result
// is not 0, which lets the damage test measure how much came out before the stop.
int Extract(unsigned type, const Bytes& coded, uint32_t prepassLength, Bytes& out, const KeyTable& key = kZeroKey,
            size_t chunk = ~size_t{0}) {
  MemorySource source(coded, chunk);
  MemorySink sink;
  int r = PpmExtractFile(type, key, source, static_cast<uint32_t>(coded.size()), prepassLength, sink);
  out = sink.bytes;
  return r;
}

// Only for input that the coder can shrink: the store flag or coded bytes not below the input size
// fail it. A failed ASSERT leaves this helper alone, so the caller's loop goes on with the next
// type.
void ExpectRoundTrip(unsigned type, const Bytes& in, const std::string& name) {
  SCOPED_TRACE(name + " type " + std::to_string(type));
  Coded c = Compress(type, in);
  ASSERT_EQ(c.outcome.result, 0);
  ASSERT_FALSE(c.outcome.store);
  ASSERT_EQ(c.outcome.codedLength, c.bytes.size());
  ASSERT_LT(c.bytes.size(), in.size());
  Bytes out;
  ASSERT_EQ(Extract(type, c.bytes, static_cast<uint32_t>(in.size()), out, kZeroKey, 1000), 0);
  EXPECT_TRUE(out == in);
}

TEST(PpmCoder, RestoresTheCorpusWithEveryType) {
  for (const CorpusFile& f : EngineCorpus()) {
    // Files under two bytes and the random one end with the store flag, which ExpectRoundTrip
    // refuses.
    if (f.bytes.size() < 2 || std::string(f.name) == "random") continue;  // stored: below
    for (unsigned type = 10; type <= 13; ++type) ExpectRoundTrip(type, f.bytes, f.name);
  }
}

TEST(PpmCoder, OneRepeatedWordCostsAFractionOfABytePerByte) {
  Bytes in;
  // Twelve bytes with the blank: 349526 copies are the first to reach 4194304 bytes and give
  // 4194312. The limit below is then 20971 coded bytes, about 0.04 bit for each input byte.
  const std::string word = "ripetizione ";
  while (in.size() < (4u << 20)) in.insert(in.end(), word.begin(), word.end());
  Coded c = Compress(11, in);
  ASSERT_FALSE(c.outcome.store);
  EXPECT_LT(c.bytes.size(), in.size() / 200);
  Bytes out;
  ASSERT_EQ(Extract(11, c.bytes, static_cast<uint32_t>(in.size()), out), 0);
  EXPECT_TRUE(out == in);
}

// Letters without a pattern: far more contexts and symbols than type 12's
// 2750 symbol nodes hold, and than type 10's 5000 contexts.
Bytes Letters(size_t n, u32 seed) {
  // A fixed seed gives the same letters, 'a' to 't', on every platform, so the model statistics
  // that the tests check are repeatable.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (u8& c : b) c = static_cast<u8>('a' + rng() % 20);
  return b;
}

TEST(PpmCoder, TypeTwelveKeepsReclaimingInStepBothWays) {
  const Bytes in = Letters(150000, 7);
  Coded c = Compress(12, in);
  ASSERT_FALSE(c.outcome.store);
  // Taken before Extract runs, since PpmLastModel then answers for the extraction and the
  // compressor's count could no longer be compared.
  const uint32_t reclaims = PpmLastModel().reclaims;
  EXPECT_GT(reclaims, 1000u);
  Bytes out;
  ASSERT_EQ(Extract(12, c.bytes, static_cast<uint32_t>(in.size()), out), 0);
  EXPECT_TRUE(out == in);
  // The decoder has to reclaim nodes at the same points as the coder. If it did not, the two
  // models would part and later bytes would decode wrongly.
  EXPECT_EQ(PpmLastModel().reclaims, reclaims);
}

TEST(PpmCoder, AfterAQuarterOfTheContextsRecycledAtOrderFourNoneIsMade) {
  const Bytes in = Letters(120000, 8);
  Coded c = Compress(10, in);
  ASSERT_FALSE(c.outcome.store);
  // Shows that the order limit has dropped during compression. The extraction below has to follow
  // the same drop from the data alone to restore the input.
  EXPECT_EQ(PpmLastModel().maxOrder, 3);
  Bytes out;
  ASSERT_EQ(Extract(10, c.bytes, static_cast<uint32_t>(in.size()), out), 0);
  EXPECT_TRUE(out == in);
}

TEST(PpmCoder, OneContextHoldingAllByteValues) {
  // After "ABCD" every byte value follows, three times in different orders.
  Bytes in;
  std::mt19937 rng(9);
  // The generator runs on through the rounds, so each of the three shuffles differs. The input
  // comes to 3 * 256 * 5 = 3840 bytes. The exact order may vary between standard libraries, which
  // is harmless because only the round trip is tested.
  for (int round = 0; round < 3; ++round) {
    std::vector<u8> values(256);
    for (unsigned v = 0; v < 256; ++v) values[v] = static_cast<u8>(v);
    std::shuffle(values.begin(), values.end(), rng);
    for (u8 v : values) Append(in, Bytes{'A', 'B', 'C', 'D', v});
  }
  for (unsigned type = 10; type <= 13; ++type) ExpectRoundTrip(type, in, "all values");
}

TEST(PpmCoder, SmallFileCodesTheSameWithEveryType) {
  const Bytes in = WordText(3000, 10);
  // Type 10 is the reference for the other three. The "text" entries of the frozen table agree
  // across types in the same way, while "binary" has four different hashes.
  const Bytes first = Compress(10, in).bytes;
  for (unsigned type = 11; type <= 13; ++type) EXPECT_TRUE(Compress(type, in).bytes == first) << type;
}

TEST(PpmCoder, EmptyAndRandomFilesSetTheStoreFlag) {
  Coded empty = Compress(10, Bytes{});
  EXPECT_TRUE(empty.outcome.store);
  EXPECT_TRUE(empty.bytes.empty());

  const Bytes random = SeededBytes(100000, 11);
  MemoryPrepass source(random);
  MemorySink sink;
  CodeOutcome o = PpmCompressFile(13, kZeroKey, source, sink);
  EXPECT_TRUE(o.store);
  // The whole input would take 13 blocks of 8192 bytes, so a single read proves that the coder
  // gives up early. Coded bytes may already be in the sink by then, and the store flag tells the
  // caller not to use them.
  EXPECT_EQ(source.reads, 1u);  // within the first 8192-byte block
  EXPECT_LE(sink.bytes.size(), 8192u);
}

TEST(PpmCoder, CodedBytesGoThroughTheKeyTableAtAByteCounter) {
  KeyTable key;
  // 37 is odd, so the 256 entries are all different (key[0] is 5, key[1] is 42, key[7] is 8) and a
  // shifted index cannot pass unnoticed.
  for (unsigned i = 0; i < 256; ++i) key[i] = static_cast<u8>(i * 37 + 5);
  const Bytes in = WordText(20000, 12);
  const Bytes plain = Compress(11, in).bytes;
  const Bytes keyed = Compress(11, in, key).bytes;
  ASSERT_EQ(plain.size(), keyed.size());
  // Beyond 512 bytes the index has wrapped at least twice, so the restart at key[0] is tested too.
  ASSERT_GT(plain.size(), 512u);
  // The key changes the coded bytes only, not the model: byte 300 is XORed with key[44], which is
  // 97. The counter runs over coded bytes, not input bytes.
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(keyed[i], plain[i] ^ key[i % 256]) << i;
  Bytes out;
  ASSERT_EQ(Extract(11, keyed, static_cast<uint32_t>(in.size()), out, key), 0);
  EXPECT_TRUE(out == in);
}

TEST(PpmCoder, RefusingSinksStopTheRun) {
  const Bytes in = WordText(50000, 13);
  MemoryPrepass source(in);
  MemorySink library;
  // The limit has to lie below the coded size of the 50000 bytes, or the sink would never refuse.
  // A refusal while compressing gives 28, one while extracting gives 48.
  library.refuseAfter = 1000;
  EXPECT_EQ(PpmCompressFile(10, kZeroKey, source, library).result, 28);

  const Bytes coded = Compress(10, in).bytes;
  MemorySource from(coded);
  MemorySink out;
  out.refuseAfter = 10000;
  EXPECT_EQ(PpmExtractFile(10, kZeroKey, from, static_cast<uint32_t>(coded.size()), static_cast<uint32_t>(in.size()), out),
            48);
}

TEST(PpmCoder, TypesOutsideTenToThirteenGive13) {
  const Bytes in = WordText(100, 16);
  // The neighbours on both sides of the valid range, and the largest value a byte can hold.
  for (unsigned type : {9u, 14u, 255u}) {
    EXPECT_EQ(Compress(type, in).outcome.result, 13) << type;
    Bytes out;
    EXPECT_EQ(Extract(type, Bytes(10, 1), 100, out), 13) << type;
  }
}

// Damaged data decode to wrong bytes (the check value rejects them) or stop
// with 13; never more than the pre-pass length comes out.
TEST(PpmCoder, DamagedDataNeverYieldMoreThanThePrepassLength) {
  const Bytes in = WordText(3000, 14);
  const Bytes coded = Compress(12, in).bytes;
  std::mt19937 rng(15);
  for (int trial = 0; trial < 1500; ++trial) {
    Bytes bad = coded;
    uint32_t limit = static_cast<uint32_t>(in.size());
    // 500 trials of each kind. The XOR value is 1 to 255 and so always changes the byte; the cut
    // always removes at least one byte; the last kind leaves the data whole but asks for 0 to 2999
    // bytes instead of 3000.
    switch (trial % 3) {
      case 0: bad[rng() % bad.size()] ^= static_cast<u8>(1 + rng() % 255); break;
      case 1: bad.resize(rng() % bad.size()); break;
      default: limit = static_cast<uint32_t>(rng() % in.size()); break;
    }
    Bytes out;
    int r = Extract(12, bad, limit, out);
    ASSERT_TRUE(r == 0 || r == 13) << trial << ": " << r;
    ASSERT_LE(out.size(), limit) << trial;
    // Intact data that hold more than the promised length must be reported, not quietly cut off at
    // the limit.
    if (trial % 3 == 2) {
      EXPECT_EQ(r, 13) << trial;
    }
  }
}

TEST(PpmCoder, CodedBytesAreFrozen) {
  // SHA-256 of the coded bytes (zero key table) of each corpus file, by
  // type. The model and the coder define the format of types 10 to 13.
  const std::map<std::string, std::string> known = {
      {"text/10", "935310c1d437de20bca2e78417dc6d3fc1682dec64022547d66bf80ed6cd8021"},
      {"text/11", "935310c1d437de20bca2e78417dc6d3fc1682dec64022547d66bf80ed6cd8021"},
      {"text/12", "935310c1d437de20bca2e78417dc6d3fc1682dec64022547d66bf80ed6cd8021"},
      {"text/13", "935310c1d437de20bca2e78417dc6d3fc1682dec64022547d66bf80ed6cd8021"},
      {"binary/10", "5e077bf360f1c127b8bed47f389f737c617ee509de88efcc9c2896c950bde192"},
      {"binary/11", "fcac0ea28599ac9fb7d251a35f23fc5ec678cc2923da706f2cb3910dc8411198"},
      {"binary/12", "e1519bc621174fdd78c0e0c1e0bff9c537f314686dccee6ffe40bad0a521bd51"},
      {"binary/13", "def8b7b88e36fde91354047c893a58c7f359774f0d75c048ba363c987d3aec81"},
      {"zeros/10", "1239aa7289b3f3c0e0ba119d22cf31d99908d08f015153ef6ffd4ca179fc7455"},
      {"zeros/11", "1239aa7289b3f3c0e0ba119d22cf31d99908d08f015153ef6ffd4ca179fc7455"},
      {"zeros/12", "1239aa7289b3f3c0e0ba119d22cf31d99908d08f015153ef6ffd4ca179fc7455"},
      {"zeros/13", "1239aa7289b3f3c0e0ba119d22cf31d99908d08f015153ef6ffd4ca179fc7455"},
      {"random/10", "store d766def401411e2d53d71c8131bad3cb57b5e55fb2f2dd7278a82ffa7012297a"},
      {"random/11", "store 4ec76dfdc043e67c700762a5b39cb242f54570f9a3d91a342336d03a34c19819"},
      {"random/12", "store 1266bec932b701ebfcf5f94f48c5026abc7830e53d27aac0c6d88df058d76ca1"},
      {"random/13", "store 6f6b1c0ad98ee925c932c9a1ee9637d5a33df9d5f74a536370002b87b6be8821"},
      {"one_byte/10", "store e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one_byte/11", "store e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one_byte/12", "store e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one_byte/13", "store e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"mixed/10", "0136b6115777c4009b9869339411075c10d02125ac5daa68abec668f0d77c736"},
      {"mixed/11", "eaa8d914e60de70f7c4d2ee92a86fb46a6f203fe4c2e92cb08f33b869bf628ce"},
      {"mixed/12", "345046cf9fb28e0a27544a1ad5a3dd7ead9f6035a86068a2cb0762680177c481"},
      {"mixed/13", "48d4c477d152efd447950c9a3a7b8c130c9428fb5aef840b4556db2642461079"},
  };
  for (const CorpusFile& f : EngineCorpus()) {
    for (unsigned type = 10; type <= 13; ++type) {
      Coded c = Compress(type, f.bytes);
      std::string key = std::string(f.name) + "/" + std::to_string(type);
      // The prefix freezes the give-up decision as well, and the hash then covers the bytes
      // written before it. Moving the point of giving up therefore changes the answer too.
      std::string got = (c.outcome.store ? "store " : "") + Sha256Hex(c.bytes);
      auto it = known.find(key);
      // A corpus file without an entry ends the test here, since `it` could not be read. A wrong
      // hash only fails its own line, so one run lists every entry that changed.
      ASSERT_NE(it, known.end()) << key;
      EXPECT_EQ(got, it->second) << key;
    }
  }
}

}  // namespace
}  // namespace qel
