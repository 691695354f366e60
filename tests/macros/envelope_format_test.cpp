// The envelope header: written by CasymWriteHeader and read by a parser of
// the test's own in Python (zlib.crc32, struct), read back by the library's
// parser, and refused by it byte by byte where its check values cover it;
// Crc32Update against zlib in pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "macros/envelope_format.h"
#include "macros/envelope_testing.h"
#include "support/alerts.h"
#include "support/clock.h"
#include "support/file_layer.h"
#include "support/memory.h"
#include "testing.h"

namespace qel {
namespace {

constexpr u32 kCreated = 0x65A1B2C3;  // 2024-01-12 21:44:35 UTC

// An empty block still gets one byte from MemAlloc, so a zero-length field has a real allocation
// behind it and memcpy is skipped. The returned MemPtr owns the copy.
MemPtr<u8> Block(const Bytes& b) {
  MemPtr<u8> block(static_cast<u8*>(MemAlloc(static_cast<u32>(b.size() ? b.size() : 1))));
  if (!b.empty()) std::memcpy(block.get(), b.data(), b.size());
  return block;
}

// Each block has its own seed and its own length, so a parser that swaps two blocks or cuts one at
// the wrong place gives a visible mismatch. The 48 data bytes are a multiple of 8, which the
// Python parser asserts.
struct Sample {
  Bytes sender = SeededBytes(611, 1);
  Bytes recipient = SeededBytes(1402, 2);
  Bytes session = SeededBytes(256, 3);  // 2048 bits
  Bytes signature = SeededBytes(128, 4);  // 1024 bits
  Bytes data = SeededBytes(48, 5);
};

// Sets the lengths, the flag and the blocks, but not the header length, the creation time or the
// check values. originalLength stays 40 whatever the data is, even when a test clears it; neither
// parser is asked to compare the two.
void Fill(CasymHeader& h, const Sample& s, u8 flag) {
  h.originalLength = 40;
  h.cipheredLength = static_cast<u32>(s.data.size());
  h.senderCertLength = static_cast<u16>(s.sender.size());
  h.recipientCertLength = static_cast<u16>(s.recipient.size());
  // The header counts these two blocks in bits: 256 bytes give 2048. The u16 limits a block to
  // 8191 bytes.
  h.sessionKeyBits = static_cast<u16>(s.session.size() * 8);
  h.signatureBits = static_cast<u16>(s.signature.size() * 8);
  h.compressed = flag;
  h.senderCert = Block(s.sender);
  h.recipientCert = Block(s.recipient);
  h.sessionKey = Block(s.session);
  h.signature = Block(s.signature);
}

class EnvelopeFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAlertsForTests();
    ASSERT_TRUE(dir_.made());
    // With the clock held still, the creation time in the file can be compared exactly.
    SetClockForTests([] { return kCreated; });
  }
  void TearDown() override { SetClockForTests(nullptr); }

  // The header of the sample and its data, as one file.
  std::string Write(const Sample& s, u8 flag = 1) {
    CasymHeader h;
    Fill(h, s, flag);
    // Fill has to come first: the header length and both check values in the file depend on the
    // lengths and blocks it sets.
    CasymMakeHeader(&h);
    u16 code = 0;
    UfFile* file = UfOpen(Path().c_str(), 1 | kUfWrite, nullptr, &code);
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(CasymWriteHeader(file, &h), 0);
    // The data goes through the same open file, directly behind the header, because both parsers
    // look for it at offset hlen.
    EXPECT_EQ(UfWrite(file, s.data.data(), static_cast<u32>(s.data.size())), 0);
    EXPECT_EQ(UfClose(file), 0);
    return FileContents(Path());
  }
  // The space in the name means a shell command must quote the path, as ParseEnvelope does.
  std::string Path() const { return dir_ / "Envelope File"; }

  ScratchDir dir_{"envelope_format"};
};

TEST_F(EnvelopeFormat, PythonParserReadsWhatTheWriterWrote) {
  const Sample s;
  const std::string file = Write(s);
  ParsedEnvelope p = ParseEnvelope(Path(), dir_.path());
  EXPECT_EQ(p["magic"], std::to_string(0xFF90));
  // 34 bytes of fixed fields and four blocks: 2431 in all.
  EXPECT_EQ(p["hlen"], std::to_string(34 + 611 + 1402 + 256 + 128));
  EXPECT_EQ(p["orig"], "40");
  EXPECT_EQ(p["ciph"], "48");
  EXPECT_EQ(p["created"], std::to_string(kCreated));
  EXPECT_EQ(p["date"], "2024-01-12_21:44:35");
  EXPECT_EQ(p["skb"], "2048");
  EXPECT_EQ(p["sgb"], "1024");
  EXPECT_EQ(p["flag"], "1");
  EXPECT_EQ(p["system"], "0");
  EXPECT_EQ(p["sender"], HexOf(s.sender.data(), s.sender.size()));
  EXPECT_EQ(p["recipient"], HexOf(s.recipient.data(), s.recipient.size()));
  EXPECT_EQ(p["session"], HexOf(s.session.data(), s.session.size()));
  EXPECT_EQ(p["signature"], HexOf(s.signature.data(), s.signature.size()));
  EXPECT_EQ(p["data"], HexOf(s.data.data(), s.data.size()));

  // The library's parser gives the same fields and stops at the data.
  CasymHeader h;
  u16 code = 0;
  UfFile* f = UfOpen(Path().c_str(), 1 | kUfRead, nullptr, &code);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(CasymParseHeader(f, &h), 0);
  u8 first = 0;
  // Reading one byte shows where the parse left the file position: at offset 2431, neither short
  // of the data nor past it.
  EXPECT_EQ(UfRead(f, &first, 1), 1u);
  EXPECT_EQ(first, s.data[0]);
  EXPECT_EQ(UfClose(f), 0);
  EXPECT_EQ(h.headerLength, 34 + 611 + 1402 + 256 + 128);
  // The Python parser has already recomputed both values with zlib, so equality here ties the
  // library's fields to an independent calculation.
  EXPECT_EQ(std::to_string(h.headerCrc), p["crc1"]);
  EXPECT_EQ(std::to_string(h.blocksCrc), p["crc2"]);
  EXPECT_EQ(h.created, kCreated);
  EXPECT_EQ(Bytes(h.signature.get(), h.signature.get() + 128), s.signature);
  EXPECT_EQ(Bytes(h.recipientCert.get(), h.recipientCert.get() + 1402), s.recipient);
}

TEST_F(EnvelopeFormat, EmptyBlocksAndAPlainFlag) {
  Sample s;
  s.sender.clear();
  s.recipient = SeededBytes(3, 9);
  // 64 bytes are written as 512 bits; with the 3-byte recipient block the header is 101 bytes
  // long.
  s.session = SeededBytes(64, 6);
  s.signature.clear();
  s.data.clear();
  Write(s, 0);
  ParsedEnvelope p = ParseEnvelope(Path(), dir_.path());
  EXPECT_EQ(p["hlen"], std::to_string(34 + 3 + 64));
  EXPECT_EQ(p["flag"], "0");
  // Preset to a value no expectation uses, so the 0 below must have been stored by the call.
  u16 status = 0xFFFF;
  CasymHeader* h = CasymReadHeader(Path().c_str(), &status);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(h->compressed, 0);
  EXPECT_EQ(h->senderCertLength, 0);
  CasymFreeHeader(h, &status);
  EXPECT_EQ(status, 0);
  CasymFreeHeader(nullptr, &status);
  EXPECT_EQ(status, 2);
}

// What each damage gives: the parse on an open file, the load by name.
struct Damage {
  const char* what;
  // Offset in the file of the byte to change.
  size_t at;
  bool refused;
};

TEST_F(EnvelopeFormat, DamageCoveredByTheCheckValuesIsRefused) {
  const Sample s;
  const std::string good = Write(s);
  // The offsets come to 34, 2047 and 2303; the data starts at signature + 128 = 2431.
  const size_t certs = 34, session = 34 + 611 + 1402, signature = session + 256;
  std::vector<Damage> cases;
  for (size_t at = 0; at < 26; ++at) cases.push_back({"fixed part", at, true});
  for (size_t at : {size_t{26}, size_t{29}, size_t{30}, size_t{33}}) cases.push_back({"a check value", at, true});
  for (size_t at : {certs, certs + 610, certs + 611, session - 1, session, signature - 1})
    cases.push_back({"a block under the second check value", at, true});
  // Neither check value covers the signature or the data, so the header still loads with a changed
  // byte there.
  for (size_t at : {signature, signature + 127, signature + 128, good.size() - 1})
    cases.push_back({"the signature or the data", at, false});
  for (const Damage& d : cases) {
    std::string bad = good;
    // XOR with a nonzero mask changes the byte whatever it held, and a CRC detects every
    // single-bit change. Each case starts from a new copy of the good file, so damage does not add
    // up.
    bad[d.at] = static_cast<char>(bad[d.at] ^ 0x10);
    PutFile(Path(), bad);
    ResetAlertsForTests();
    CasymHeader h;
    const u16 load = CasymLoadHeader(Path().c_str(), &h);
    EXPECT_EQ(load, d.refused ? 237 : 0) << d.what << " " << d.at;
    if (d.refused) {
      // After a refusal the caller's header must hold no blocks.
      EXPECT_EQ(h.senderCert, nullptr) << d.at;
      EXPECT_EQ(h.signature, nullptr) << d.at;
      u16 code = 0;
      UfFile* f = UfOpen(Path().c_str(), 1 | kUfRead, nullptr, &code);
      ASSERT_NE(f, nullptr);
      CasymHeader again;
      // The same damage has two codes: 241 from the parse on an open file, 237 from the load by
      // name.
      EXPECT_EQ(CasymParseHeader(f, &again), 241) << d.at;
      UfClose(f);
    }
  }
}

TEST_F(EnvelopeFormat, ShortFilesAndUnknownFlagsAreRefused) {
  const Sample s;
  const std::string good = Write(s);
  const size_t hlen = 34 + 611 + 1402 + 256 + 128;
  // 33 is one byte short of the fixed part, 34 has no blocks, 645 ends after the sender block, and
  // 2430 lacks only the last signature byte. That byte is under no check value, yet it must be
  // present.
  for (size_t n : {size_t{0}, size_t{1}, size_t{33}, size_t{34}, size_t{35}, size_t{34 + 611}, hlen - 1}) {
    PutFile(Path(), good.substr(0, n));
    CasymHeader h;
    EXPECT_EQ(CasymLoadHeader(Path().c_str(), &h), 237) << n;
  }
  // Cut in the data: the header is whole.
  PutFile(Path(), good.substr(0, hlen));
  CasymHeader whole;
  EXPECT_EQ(CasymLoadHeader(Path().c_str(), &whole), 0);

  // A flag other than 0 and 1, with both check values made right.
  for (u8 flag : {2, 0x80, 0xFF}) {
    // Writing the file anew computes the check values over this flag, so the refusal below comes
    // from the flag itself and not from a mismatch.
    Write(s, flag);
    ParsedEnvelope p = ParseEnvelope(Path(), dir_.path());
    EXPECT_EQ(p["flag"], std::to_string(flag));
    u16 status = 0;
    EXPECT_EQ(CasymReadHeader(Path().c_str(), &status), nullptr);
    EXPECT_EQ(status, 237) << int(flag);
  }
  u16 status = 0;
  EXPECT_EQ(CasymReadHeader((dir_ / "missing").c_str(), &status), nullptr);
  EXPECT_EQ(status, 237);
}

TEST(Crc32Update, ContinuesInPiecesAsZlibDoes) {
  const Bytes data = SeededBytes(10000, 7);
  // Starts as garbage and is carried from round to round, so a call with first = 1 must ignore
  // what it finds here.
  u32 state = 0xDEADBEEF;
  u16 error = 0xFFFF;
  const u16 first = 1, more = 0;
  // Nine digits, without the terminating zero of the array.
  u32 n = 9;
  const u8 check[] = "123456789";
  Crc32Update(check, &n, &state, &first, &error);
  EXPECT_EQ(state, 0xCBF43926u);
  EXPECT_EQ(error, 0);
  // Cuts 0 and 10000 make one piece empty: an empty first piece must still restart the state, and
  // an empty last piece must leave it as it was.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, size_t{9999}, size_t{10000}}) {
    n = static_cast<u32>(cut);
    Crc32Update(data.data(), &n, &state, &first, &error);
    n = static_cast<u32>(data.size() - cut);
    Crc32Update(data.data() + cut, &n, &state, &more, &error);
    EXPECT_EQ(state, crc32(0, data.data(), static_cast<uInt>(data.size()))) << cut;
  }
}

}  // namespace
}  // namespace qel
