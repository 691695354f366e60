// Both engines as a member is coded and restored: the file through GetBlock
// into a library stream, back through PutBlock, checked by its check
// value; Deflate members read by zlib and a pre-pass decoder of the tests'
// own; damaged and cut members; a library that fails while written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "arkon/context_coder.h"
#include "arkon/deflate_engine.h"
#include "arkon/library_format.h"
#include "arkon/platform.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon/stream_layer.h"
#include "engine_testing.h"

namespace qel {
namespace {

using namespace arkon;

std::FILE* FileOf(const Bytes& b) {
  std::FILE* fp = std::tmpfile();
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), fp);
  std::rewind(fp);
  return fp;
}

Bytes ReadAll(std::FILE* fp) {
  std::fflush(fp);
  std::rewind(fp);
  Bytes b;
  int c;
  while ((c = std::getc(fp)) != EOF) b.push_back(static_cast<u8>(c));
  return b;
}

void Key(RunState& run, bool zero) {
  for (unsigned i = 0; i < 256; ++i) run.memberKey[i] = zero ? 0 : static_cast<u8>(i * 29 + 3);
}

// A member as the compress command leaves it: its header fields and data.
struct Member {
  u8 type;
  bool store;
  u32 originalLength, prepassLength;
  u32 checkValue;
  Bytes data;
};

Member Compress(u8 type, const Bytes& in, bool zeroKey = false) {
  RunState run;
  ResetState(run);
  run.opt.command = 'C';
  run.opt.type = type;
  Key(run, zeroKey);
  run.current = Stream(FileOf(in));
  std::FILE* library = std::tmpfile();
  run.library = Stream(library);
  if (type <= kDeflateLastType)
    DeflateFile(run);
  else
    PpmCompressFile(run);
  EXPECT_EQ(run.result, 0);
  Member m{type, run.storeRaw, run.stream.originalLength, run.stream.prepassLength,
           CheckValue(static_cast<u16>(run.stream.crc)), ReadAll(library)};
  if (!m.store) {
    EXPECT_EQ(run.stream.codedLength, m.data.size());
  }
  return m;
}

struct Restored {
  i16 result, fileResult;
  Bytes bytes;
};

// Extracts (D, as it is) a member whose data in the library are `data`.
Restored Extract(const Member& m, const Bytes& data, u32 memberDataLength, bool zeroKey = false) {
  RunState run;
  ResetState(run);
  run.opt.command = 'D';
  Key(run, zeroKey);
  run.file.type = m.type;
  run.file.originalLength = m.originalLength;
  run.file.prepassLength = m.prepassLength;
  run.file.checkValue = m.checkValue;
  run.file.memberLength = MemberHdrSize(run.file) + memberDataLength;
  run.library = Stream(FileOf(data));
  SelectConverter(run);
  std::FILE* out = std::tmpfile();
  run.current = Stream(out);
  if (m.type <= kDeflateLastType)
    InflateFile(run);
  else
    PpmExtractFile(run);
  return {run.result, run.fileResult, ReadAll(out)};
}

TEST(MemberEngines, EveryTypeRestoresTheCorpusThroughThePrepass) {
  for (u8 type : {0, 1, 5, 9, 10, 11, 12, 13}) {
    for (const CorpusFile& f : EngineCorpus()) {
      SCOPED_TRACE(std::string(f.name) + " type " + std::to_string(type));
      const Member m = Compress(type, f.bytes);
      const std::string name = f.name;
      if (name == "random" || name == "one_byte") {
        EXPECT_TRUE(m.store);
        continue;
      }
      ASSERT_FALSE(m.store);
      EXPECT_EQ(m.originalLength, f.bytes.size());
      const Restored r = Extract(m, m.data, static_cast<u32>(m.data.size()));
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.fileResult, 0);
      EXPECT_TRUE(r.bytes == f.bytes);
    }
  }
}

TEST(MemberEngines, DeflateMembersAreRawDeflateOfThePrepassCode) {
  // With a zero key table, zlib and the tests' own pre-pass decoder read a
  // member back to its file.
  Bytes runs = WordText(30000, 41);
  runs.insert(runs.begin() + 1000, 70000, 'r');
  runs.insert(runs.begin() + 5000, 9, 0xAF);
  for (u8 type = 0; type <= 9; ++type) {
    SCOPED_TRACE(type);
    const Member m = Compress(type, runs, true);
    ASSERT_FALSE(m.store);
    EXPECT_LT(m.prepassLength, runs.size());
    Bytes code;
    ASSERT_TRUE(ZlibInflate(m.data, code));
    EXPECT_EQ(code.size(), m.prepassLength);
    EXPECT_TRUE(Undo(code) == runs);
    const Restored r = Extract(m, m.data, static_cast<u32>(m.data.size()), true);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.bytes == runs);
  }
}

TEST(MemberEngines, AnEmptyFileIsStored) {
  for (u8 type : {0, 5, 10, 13}) EXPECT_TRUE(Compress(type, Bytes{}).store) << int{type};
}

// Thousands of damaged members of both engines: a changed byte, a member
// cut short (its header still giving the whole length, or the cut one),
// or a pre-pass length that is too small. Each gives 13, 17 or 4, or, where
// the change touched nothing that decides (padding bits), the file itself;
// never more than the member's original length comes out.
TEST(MemberEngines, DamagedMembersNeverCrashHangOrOverflow) {
  Bytes in = WordText(2500, 42);
  Append(in, BinaryLike(500, 43));
  for (u8 type : {5, 12}) {
    const Member good = Compress(type, in);
    ASSERT_FALSE(good.store);
    std::mt19937 rng(44 + type);
    for (int trial = 0; trial < 1200; ++trial) {
      Member m = good;
      Bytes data = good.data;
      u32 length = static_cast<u32>(data.size());
      switch (trial % 4) {
        case 0:
        case 1: data[rng() % data.size()] ^= static_cast<u8>(1 + rng() % 255); break;
        case 2:
          data.resize(rng() % data.size());
          if (rng() % 2) length = static_cast<u32>(data.size());
          break;
        default: m.prepassLength = static_cast<u32>(rng() % good.prepassLength); break;
      }
      const Restored r = Extract(m, data, length);
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(trial));
      ASSERT_LE(r.bytes.size(), in.size());
      if (r.result == 0 && r.fileResult == 0) {
        ASSERT_TRUE(r.bytes == in);
        continue;
      }
      ASSERT_TRUE(r.result == kResultCoding || r.result == kResultNoMemory || r.fileResult == kResultFileCrc)
          << r.result << " " << r.fileResult;
    }
  }
}

TEST(MemberEngines, ALibraryThatFailsWhileWrittenGives28) {
  ScratchDir dir("arklib");
  const Bytes in = WordText(300000, 45);
  for (u8 type : {5, 11}) {
    SCOPED_TRACE(int{type});
    RunState run;
    ResetState(run);
    run.opt.type = type;
    run.current = Stream(FileOf(in));
    SetFaultForTests(Fault::kWrite, "library", 5000);
    run.library = Stream(OpenStream(dir / "library", "wb"));
    ASSERT_TRUE(run.library);
    if (type <= kDeflateLastType)
      DeflateFile(run);
    else
      PpmCompressFile(run);
    ClearFaultForTests();
    EXPECT_EQ(run.result, kResultLibWrite);
  }
}

}  // namespace
}  // namespace qel
