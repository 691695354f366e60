// The stream layer: the pre-pass code byte for byte, its decoder fed in
// chunks of every size against a decoder written here, the output
// converters by origin, and read and write errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arkon/file_layer.h"
#include "arkon/library_format.h"
#include "arkon/platform.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon/stream_layer.h"
#include "engine_testing.h"

namespace qel {
namespace {

using namespace arkon;

// CRC-16/ARC bit by bit: reflected polynomial 0xA001, start 0, no final XOR.
u16 BitwiseCrc16(const Bytes& b) {
  u16 crc = 0;
  for (u8 x : b) {
    crc ^= x;
    // The bit shifted out at the low end decides whether the polynomial is folded in. The register
    // moves right, so the next byte enters its low half without a shift.
    for (int i = 0; i < 8; ++i) crc = static_cast<u16>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

std::FILE* FileOf(const Bytes& b) {
  // The rewind puts the reader at the first byte and is also the positioning call that C requires
  // between writing and reading one stream. Empty input skips the write, since data() of an empty
  // vector may be null.
  std::FILE* fp = std::tmpfile();
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), fp);
  std::rewind(fp);
  return fp;
}

Bytes ReadAll(std::FILE* fp) {
  std::rewind(fp);
  Bytes b;
  // An int, so that a 0xFF byte stays distinct from EOF.
  int c;
  while ((c = std::getc(fp)) != EOF) b.push_back(static_cast<u8>(c));
  return b;
}

// The blocks GetBlock gives for `in` when asked for `size` bytes each time.
std::vector<Bytes> Blocks(RunState& run, const Bytes& in, u32 size) {
  // Callers pass one RunState for case after case. The reset makes the CRC and the lengths they
  // check afterwards belong to this input alone.
  ResetState(run);
  run.current = Stream(FileOf(in));
  StartGetBlock(run);
  std::vector<Bytes> blocks;
  // One buffer serves all the calls, so each block is copied out at its returned length before the
  // next call overwrites it. A return of 0 ends the loop, so empty input gives an empty list and
  // not one empty block.
  Bytes buf(size);
  while (u32 n = GetBlock(run, buf.data(), size)) blocks.push_back(Slice(buf, 0, n));
  return blocks;
}

Bytes Joined(const std::vector<Bytes>& blocks) {
  Bytes all;
  for (const Bytes& b : blocks) Append(all, b);
  return all;
}

// The parentheses matter: Bytes{n, b} would be a list of two bytes.
Bytes Many(size_t n, u8 b) { return Bytes(n, b); }

TEST(GetBlock, CodesTheExamplesByteForByte) {
  Bytes distinct;
  for (u8 c = 'a'; c <= 'o'; ++c) distinct.push_back(c);
  // Fifteen letters and 0xAF fill a block of 16 exactly, so the 00 that must follow a literal 0xAF
  // finds no room and opens the next block alone.
  Bytes lastAf = distinct;
  lastAf.push_back(0xAF);
  // With blocks of 12, runs are sought only while the block holds fewer than 2 bytes. The first
  // block therefore takes ten letters and two k plain, and the other six k become 6B AF 06 in the
  // second.
  Bytes tenThenRun = Text("abcdefghij");
  Append(tenThenRun, Many(8, 'k'));
  struct Case {
    const char* name;
    Bytes in;
    u32 size;
    std::vector<Bytes> blocks;
  };
  // A count covers the whole run, including the byte written plain before the escape: aaaa is 61
  // AF 04. From 256 on, 01 marks a two-byte count, low byte first. 70000 splits into 65535 (FF FF)
  // and 4465, which is 0x1171 and so stands as 71 11.
  const std::vector<Case> cases = {
      {"70000 equal bytes", Many(70000, 'x'), 65536, {Hex("78AF01FFFF78AF017111")}},
      {"two 0xAF", Hex("AFAF"), 65536, {Hex("AF00AF00")}},
      {"0xAF on a block's last position", lastAf, 16, {lastAf, Hex("00")}},
      {"runs of 2 and 3 stay plain", Text("aabbbc"), 64, {Text("aabbbc")}},
      {"run of 4", Text("aaaab"), 64, {Hex("61AF0462")}},
      {"run of 255", Many(255, 'a'), 64, {Hex("61AFFF")}},
      {"run of 256", Many(256, 'a'), 64, {Hex("61AF010001")}},
      {"run of 65535 ends there", Many(65535, 'a'), 64, {Hex("61AF01FFFF")}},
      {"run of 65536", Many(65536, 'a'), 64, {Hex("61AF01FFFF61")}},
      {"no run in the last ten positions", tenThenRun, 12, {Text("abcdefghijkk"), Hex("6BAF06")}},
      {"empty", Bytes{}, 64, {}},
  };
  RunState run;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Blocks(run, tc.in, tc.size), tc.blocks);
    // The CRC and the original length are taken over the input, before coding; only prepassLength
    // counts the coded bytes.
    EXPECT_EQ(run.stream.crc, BitwiseCrc16(tc.in));
    EXPECT_EQ(run.stream.originalLength, tc.in.size());
    EXPECT_EQ(run.stream.prepassLength, Joined(tc.blocks).size());
    EXPECT_EQ(run.result, 0);
  }
}

// 2 MiB of text, runs of every length class (some of 0xAF), random stretches
// and lone 0xAF bytes.
Bytes RunCorpus() {
  // The seed is fixed, so a failure comes back on the next run.
  std::mt19937 rng(31);
  Bytes out;
  while (out.size() < (2u << 20)) {
    switch (rng() % 6) {
      case 0: Append(out, WordText(rng() % 3000, rng())); break;
      case 1: out.insert(out.end(), 2 + rng() % 300, static_cast<u8>(rng())); break;
      // These runs are 256 to 70255 bytes long, so some pass the 65535 limit and must be split.
      // About a quarter of them are of 0xAF, which is never coded as a run and doubles in size
      // instead.
      case 2: out.insert(out.end(), 256 + rng() % 70000, static_cast<u8>(rng() % 4 ? rng() : 0xAF)); break;
      case 3: Append(out, SeededBytes(rng() % 2000, rng())); break;
      case 4: out.insert(out.end(), 1 + rng() % 5, 0xAF); break;
      default: out.insert(out.end(), 4 + rng() % 8, static_cast<u8>(rng())); break;
    }
  }
  return out;
}

// The results are copied out because the RunState they come from ends with PutInChunks.
struct Extracted {
  Bytes bytes;
  u16 crc;
  i16 result;
};

// Feeds `code` to PutBlock in chunks of `chunk` bytes; the output as it is.
Extracted PutInChunks(const Bytes& code, size_t chunk, u32 originalLength) {
  RunState run;
  ResetState(run);
  // The command, the lengths and the converter are set first, then the stream, then StartPutBlock;
  // the first PutBlock relies on all of them.
  run.opt.command = 'D';
  run.file.originalLength = originalLength;
  run.file.prepassLength = static_cast<u32>(code.size());
  SelectConverter(run);
  std::FILE* fp = std::tmpfile();
  run.current = Stream(fp);
  StartPutBlock(run);
  for (size_t i = 0; i < code.size(); i += chunk) {
    const u32 n = static_cast<u32>(std::min(chunk, code.size() - i));
    // A return of 0 means that decoding has stopped, so no more code is offered and run.result
    // keeps the reason.
    if (PutBlock(run, code.data() + i, n) == 0) break;
  }
  std::fflush(fp);
  // The file is read back while `run`, which holds the stream, is still alive.
  return {ReadAll(fp), static_cast<u16>(run.stream.crc), run.result};
}

// The pre-pass coder of this test, step by step as the format says, one
// block of at most `size` bytes at a time.
std::vector<Bytes> ReferenceBlocks(const Bytes& in, u32 size) {
  std::vector<Bytes> blocks;
  size_t pos = 0;
  // Set when a literal 0xAF took a block's last position: its 00 is then the first byte of the
  // next block, even if the input has ended and that block holds nothing else.
  bool owed = false;
  for (;;) {
    Bytes b;
    b.reserve(size + 1);
    if (owed) b.push_back(0), owed = false;
    if (pos == in.size()) {
      if (!b.empty()) blocks.push_back(b);
      return blocks;
    }
    auto plain = [&](u8 c) {
      b.push_back(c);
      if (c == 0xAF) {
        if (b.size() < size)
          b.push_back(0);
        else
          owed = true;
      }
    };
    // A block's first byte is written plain and starts a new count, so a run never continues
    // across a block boundary.
    u8 repeat = in[pos++];
    u32 length = 1;
    plain(repeat);
    // The run's first byte is already in the block. A length of 1 therefore adds nothing, and 2 or
    // 3 add one or two plain copies, which is no longer than the two-byte escape that starts at 4.
    auto close = [&] {
      if (length >= 256) {
        Append(b, {0xAF, 0x01, static_cast<u8>(length), static_cast<u8>(length >> 8)});
      } else if (length >= 4) {
        Append(b, {0xAF, static_cast<u8>(length)});
      } else {
        b.insert(b.end(), length - 1, repeat);
      }
      length = 1;
    };
    bool ended = false;
    // The search for runs stops ten positions before the end, which leaves room for a closing
    // escape and a literal with its 00. A size of 10 or less gives no run search at all.
    while (b.size() < (size > 10 ? size - 10 : 0)) {
      if (pos == in.size()) {
        ended = true;
        break;
      }
      const u8 c = in[pos++];
      // 0xAF closes the run even when it equals the byte before, so each one gets its own 00 and
      // is never counted.
      if (c != repeat || c == 0xAF) {
        close();
        plain(c);
        repeat = c;
      } else if (++length == 65535) {
        // The count is full, so the run ends here. Setting `repeat` to 0xAF, which the test above
        // never accepts as a match, makes the next byte plain even if it is the same: 65536 a give
        // 61 AF 01 FF FF 61.
        Append(b, {0xAF, 0x01, 0xFF, 0xFF});
        length = 1;
        repeat = 0xAF;
      }
    }
    // This writes something only when the input ended inside a run. The block grows in the loop
    // just where length goes back to 1, so an exit for lack of room leaves nothing open.
    close();
    while (!ended && !owed && b.size() < size && pos < in.size()) plain(in[pos++]);
    blocks.push_back(b);
  }
}

TEST(GetBlock, AgreesWithAReferenceCoderOverRunsOfEveryKind) {
  const Bytes in = RunCorpus();
  RunState run;
  // With 16, only the first six positions can start a run, so the corpus meets block ends all the
  // time.
  for (u32 size : {16u, 8192u, 65536u}) {
    const std::vector<Bytes> ours = Blocks(run, in, size), theirs = ReferenceBlocks(in, size);
    // Comparing block by block stops at the first difference and prints one block. The sizes are
    // compared afterwards, to catch blocks that only one side has.
    for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) ASSERT_EQ(ours[i], theirs[i]) << size << " block " << i;
    ASSERT_EQ(ours.size(), theirs.size()) << size;
  }
}

TEST(PutBlock, RestoresTheCodeInChunksOfEverySize) {
  const Bytes in = RunCorpus();
  RunState run;
  const Bytes code = Joined(Blocks(run, in, 8192));
  // Shows that runs were really coded, since each 0xAF byte only makes the code longer.
  ASSERT_LT(code.size(), in.size());
  ASSERT_EQ(Undo(code), in);  // GetBlock's code, read by a decoder of its own
  // Chunks of one byte cut every escape at every possible place, so the decoder must carry its
  // state from call to call.
  for (size_t chunk : {1, 2, 3, 7, 2048}) {
    SCOPED_TRACE(chunk);
    const Extracted e = PutInChunks(code, chunk, static_cast<u32>(in.size()));
    EXPECT_EQ(e.result, 0);
    // EXPECT_TRUE keeps two megabytes of bytes out of a failure message.
    EXPECT_TRUE(e.bytes == in);
    EXPECT_EQ(e.crc, BitwiseCrc16(in));
  }
}

TEST(PutBlock, LongEscapeSplitAfterItsCountByteOrItsLowByte) {
  const Bytes code = Hex("78AF012C0179");  // x, 300 x in all, y
  Bytes want(300, 'x');
  want.push_back('y');
  // Splitting at 3 leaves 78 AF 01 in the first call and both count bytes in the second. Splitting
  // at 4 parts 2C from 01, the low and high bytes of 300.
  for (size_t split : {3, 4}) {
    SCOPED_TRACE(split);
    RunState run;
    ResetState(run);
    run.opt.command = 'D';
    run.file.originalLength = 301;
    SelectConverter(run);
    std::FILE* fp = std::tmpfile();
    run.current = Stream(fp);
    StartPutBlock(run);
    ASSERT_NE(PutBlock(run, code.data(), static_cast<u32>(split)), 0u);
    // The unfinished escape has to be remembered between the calls; a decoder back in its plain
    // state would take the count bytes as text.
    EXPECT_NE(run.stream.pending, 0);
    ASSERT_NE(PutBlock(run, code.data() + split, static_cast<u32>(code.size() - split)), 0u);
    std::fflush(fp);
    EXPECT_EQ(ReadAll(fp), want);
  }
}

TEST(PutBlock, NeverGivesMoreThanTheOriginalLength) {
  // A long escape of 0x0000 copies (count 0) and one of 65535: 13 once the
  // member's original length is passed, and nothing beyond it written.
  const Extracted e = PutInChunks(Hex("78AF01000078AF01FFFF"), 4, 1000);
  // The second escape asks for 65535 bytes where the original length allows 1000. The size check
  // is an upper bound, so it leaves open how much was written before the refusal.
  EXPECT_EQ(e.result, kResultCoding);
  EXPECT_LE(e.bytes.size(), 1000u);
}

// ---------------------------------------------------------------------------
// Output converters.

Bytes Ebcdic(const std::string& text) {
  Bytes b;
  // The unsigned char keeps the table index from going negative for bytes above 0x7F.
  for (unsigned char c : text) b.push_back(kAsciiToEbcdic[c]);
  return b;
}

// A record of the MVS and VMS forms: its length L low byte first, then the
// bytes.
Bytes Record(const Bytes& data, size_t length) {
  // The length is a separate argument because L need not count all the bytes that follow: with a
  // control area, "vfcvfcab" is recorded with L = 2.
  Bytes r = {static_cast<u8>(length), static_cast<u8>(length >> 8)};
  Append(r, data);
  return r;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) Append(all, p);
  return all;
}

Bytes Desc(std::initializer_list<std::pair<size_t, Bytes>> at) {
  // Offsets are not checked, so every piece must end within the 100 bytes.
  Bytes d(100, 0);
  for (const auto& [i, b] : at) std::copy(b.begin(), b.end(), d.begin() + static_cast<long>(i));
  return d;
}

struct ConverterCase {
  const char* name;
  u8 origin;
  bool binary, prefix;
  Bytes desc;
  Bytes in;  // without 0xAF: its own pre-pass code
  Bytes want;
};

TEST(Converters, WriteTheFileInTheFormWantedHere) {
  const Bytes mvsRecords = Join({Record(Ebcdic("ABC"), 3), Record({}, 0), Record(Ebcdic("XY"), 2)});
  const Bytes mvsR = Join({Record(Ebcdic("12345678AB"), 10)});
  // The two bytes at 15 are the record length, high byte first. A length of 16 is twelve skipped
  // bytes and four of text, while 4 cuts ABCDEFGH into two lines.
  const Bytes src = Desc({{0, Ebcdic("*SRC ")}, {15, {0, 16}}});
  const Bytes plain400 = Desc({{0, Ebcdic("*PGM ")}, {15, {0, 4}}});
  const Bytes vmsVfc = Desc({{33, {0x10}}, {67, {2}}});
  // The block length is stored as EBCDIC digits but written in binary: 27998 is 0x6D5E, so the
  // output starts with 5E 6D 00 00. Records of 3, 0 and 2 bytes then get the prefixes 7, 4 and 6.
  const Bytes mvsBlock = Desc({{10, Ebcdic("27998")}});
  const std::vector<ConverterCase> cases = {
      {"PC-DOS as it is", kOriginPcDos, false, false, Desc({{0, {0x20}}}), Text("a\nb\r\n"), Text("a\nb\r\n")},
      {"*IX text: LF becomes CR LF", kOriginUnix, false, false, {}, Text("a\nb\n\nc"), Text("a\r\nb\r\n\r\nc")},
      {"*IX with -DB", kOriginUnix, true, false, {}, Text("a\nb\n"), Text("a\nb\n")},
      {"MAC text: CR becomes CR LF", kOriginMac, false, false, {}, Text("a\rb\r"), Text("a\r\nb\r\n")},
      {"MAC with -DB", kOriginMac, true, false, {}, Text("a\rb\r"), Text("a\rb\r")},
      {"PC-OS2 ending in CR", kOriginPcOs2, false, false, {}, Text("a\r\nb\r\rc\r"), Text("a\r\nb\r\rc\r")},
      {"MVS text, a record of length 0", kOriginIbmMvs, false, false, {}, mvsRecords, Text("ABC\r\n\r\nXY\r\n")},
      {"CMS text: records of kind R skip 8", kOriginIbmCms, false, false, Desc({{0, Ebcdic("R")}}), mvsR,
       Text("AB\r\n")},
      {"VSE binary", kOriginVse, true, false, {}, mvsRecords, Ebcdic("ABCXY")},
      {"MVS binary with -I: the block length, then L + 4", kOriginIbmMvs, true, true, mvsBlock, mvsRecords,
       Join({Hex("5E6D0000") /* 27998 */, Hex("07000000"), Ebcdic("ABC"), Hex("04000000"), Hex("06000000"),
             Ebcdic("XY")})},
      {"AS/400 *SRC text skips 12", kOriginAs400, false, false, src, Ebcdic("000100000000ABCD000200000000EFGH"),
       Text("ABCD\r\nEFGH\r\n")},
      {"AS/400 text", kOriginAs400, false, false, plain400, Ebcdic("ABCDEFGH"), Text("ABCD\r\nEFGH\r\n")},
      {"AS/400 binary", kOriginAs400, true, false, src, Ebcdic("000100000000ABCD"), Ebcdic("ABCD")},
      {"VMS text, an empty record", kOriginDecVms, false, false, {}, Join({Record(Text("abc"), 3), Record({}, 0)}),
       Text("abc\r\n\r\n")},
      {"VMS text with a control area", kOriginDecVms, false, false, vmsVfc,
       Join({Record(Text("vfcvfcab"), 2), Record(Text("vfcvfc"), 0)}), Text("ab\r\n\r\n")},
      {"VMS binary", kOriginDecVms, true, false, {}, Join({Record(Text("abc"), 3), Record(Text("d"), 1)}),
       Text("abcd")},
      {"GCOS7 as it is", 0x10, false, false, {}, Text("a\nb"), Text("a\nb")},
      {"undefined origin as it is", 0xC0, false, false, {}, Text("a\nb"), Text("a\nb")},
  };
  std::array<u8, 256> table;
  for (unsigned i = 0; i < 256; ++i) table[i] = kEbcdicToAscii[i];
  for (const ConverterCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    ScratchDir dir("arkconv");
    RunState run;
    ResetState(run);
    run.opt.command = 'D';
    run.opt.binary = tc.binary;
    run.opt.mvsPrefix = tc.prefix;
    run.opt.table = table;
    run.file.origin = tc.origin;
    run.file.originalLength = static_cast<u32>(tc.in.size());
    run.file.prepassLength = static_cast<u32>(tc.in.size());
    const Bytes& desc = tc.desc;
    run.file.desc = desc;
    // The buffer is padded with zeros to the kept size and one byte more, while the two lengths
    // below are taken from the unpadded descriptor.
    run.file.desc.resize(std::max<size_t>(desc.size(), kDescKept) + 1);
    run.file.descHeld = static_cast<u32>(desc.size());
    run.file.descLength = static_cast<u16>(desc.size());
    // The origin, the options and the descriptor must be in place before the converter is chosen.
    SelectConverter(run);
    const std::string path = dir / "out";
    ASSERT_TRUE(OpenFW(run, path));
    StartPutBlock(run);
    ASSERT_NE(PutBlock(run, tc.in.data(), static_cast<u32>(tc.in.size())), 0u);
    // The output is finished before it is read back from its path.
    FinishExtract(run, path);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(Text(FileContents(path)), tc.want);
    // The CRC is that of the decoded bytes before conversion, so it matches the input even where
    // the file written is longer or shorter.
    EXPECT_EQ(run.stream.crc, BitwiseCrc16(tc.in));
  }
}

TEST(Converters, VerifyingWritesNothingAndStillChecks) {
  RunState run;
  ResetState(run);
  run.opt.command = 'X';
  run.file.origin = kOriginUnix;
  const Bytes in = WordText(5000, 32);
  run.file.originalLength = run.file.prepassLength = static_cast<u32>(in.size());
  // CheckValue turns the CRC into the form in which the member stores it.
  run.file.checkValue = CheckValue(BitwiseCrc16(in));
  SelectConverter(run);
  StartPutBlock(run);
  ASSERT_NE(PutBlock(run, in.data(), static_cast<u32>(in.size())), 0u);
  // No output was opened for X, and PutBlock has not opened one either.
  EXPECT_FALSE(run.current);
  CheckFileCrc(run);
  EXPECT_EQ(run.fileResult, 0);
  // One bit of the stored value is changed and the same state checked again, so only the
  // comparison can account for the new result.
  run.file.checkValue ^= 1;
  CheckFileCrc(run);
  EXPECT_EQ(run.fileResult, kResultFileCrc);
}

TEST(StreamErrors, ReadAndWriteFailuresGiveTheirResults) {
  ScratchDir dir("arkerr");
  const std::string input = dir / "input", output = dir / "output";
  const Bytes in = WordText(200000, 33);
  PutFile(input, std::string(in.begin(), in.end()));

  RunState run;
  ResetState(run);
  // The fault is armed before the file is opened, at a figure below the input's 200000 bytes.
  SetFaultForTests(Fault::kRead, "input", 70000);
  ASSERT_TRUE(OpenFR(run, input));
  StartGetBlock(run);
  Bytes buf(65536);
  u32 n, got = 0;
  while ((n = GetBlock(run, buf.data(), static_cast<u32>(buf.size()))) != 0) got += n;
  // GetBlock returns 0 after a failure just as it does at the end of the input; only run.result
  // tells the two apart.
  EXPECT_EQ(run.result, kResultInputRead);
  EXPECT_LT(got, in.size());
  // The fault is not tied to `run`, so a reset of the state would not be enough to end it.
  ClearFaultForTests();

  ResetState(run);
  run.opt.command = 'D';
  run.file.originalLength = run.file.prepassLength = static_cast<u32>(in.size());
  SelectConverter(run);
  SetFaultForTests(Fault::kWrite, "output", 1000);
  ASSERT_TRUE(OpenFW(run, output));
  StartPutBlock(run);
  // Starts non-zero to enter the loop, which ends at the first refused piece. The write error must
  // therefore show in PutBlock itself and not only when the file is finished.
  u32 last = 1;
  for (size_t i = 0; i < in.size() && last != 0; i += 8192)
    last = PutBlock(run, in.data() + i, static_cast<u32>(std::min<size_t>(8192, in.size() - i)));
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(run.result, kResultOutputWrite);
  ClearFaultForTests();
}

}  // namespace
}  // namespace qel
