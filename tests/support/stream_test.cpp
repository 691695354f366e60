// Buffered streams: opening by access, the size, filter chains, closing with
// a failed write-back, and a driver that asks for the stream itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/stream.h"
#include "support/memory.h"
#include "support/file_layer.h"
#include "support/trace.h"
#include "testing.h"

namespace qel {
namespace {

// Exercises buffered streams against real files in a temporary directory, then against a driver
// that keeps its files in memory. The file tests go through a helper that builds the creation
// record and asks the object layer for a stream, so a refused open shows up as a null pointer with
// the reason left as the last alert. Deleting a stream is also its close, and its result carries
// any write-back failure. The in-memory driver shares a map of named strings and a list of
// received handles with its test, which clears both before opening anything.
class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qel_com_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ResetUnifileForTests();
  }
  void TearDown() override {
    ResetUnifileForTests();
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  static void Put(const std::string& path, const std::string& bytes) {
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
  }
  // Access 1 reads, 2 writes and 3 does both. The driver, block size and limit are left null or
  // zero here; tests that need their own values fill in the record themselves.
  static UfStream* Open(const std::string& path, u32 access, u32 flags = 0) {
    UfStreamCreate create = {path.c_str(), nullptr, access, flags, 0, 0, nullptr, 0};
    return static_cast<UfStream*>(ObjNew(UfStreamClass, &create));
  }

  std::string dir_;
};

TEST_F(Streams, OpenFailuresByAccess) {
  std::string existing = Path("existing");
  Put(existing, "keep");
  struct Case {
    const char* name;
    std::string path;
    u32 access, flags;
    u16 code;
  } cases[] = {
      {"read/write a missing file", Path("missing"), 3, 0, kStrmCannotWrite},
      {"write an existing file that must not exist", existing, 2, kStrmMustNotExist, kStrmExists},
      {"read a missing file", Path("missing"), 1, 0, kStrmCannotRead},
  };
  for (const Case& c : cases) {
    // Clears the last code, so a case cannot pass on the alert left by the one before it.
    XtrRaise(nullptr, 0);
    EXPECT_EQ(Open(c.path, c.access, c.flags), nullptr) << c.name;
    EXPECT_EQ(XtrLastAlert(nullptr), c.code) << c.name;
  }
  // A refused open must leave the old content alone. The zeroed buffer is longer than the four
  // bytes expected, which keeps the text terminated and would reveal extra bytes.
  std::FILE* fp = std::fopen(existing.c_str(), "rb");
  char got[8] = {};
  EXPECT_EQ(std::fread(got, 1, sizeof got, fp), 4u);
  std::fclose(fp);
  EXPECT_STREQ(got, "keep");
  // The failed read/write open must not have created the file as a side effect.
  EXPECT_EQ(access(Path("missing").c_str(), F_OK), -1);
}

TEST_F(Streams, SizeOfWrittenAndReadStreams) {
  std::string path = Path("sized");
  UfStream* out = Open(path, kStrmWrite);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(StrmSize(out), 0u);
  ASSERT_EQ(StrmWrite(out, "0123456789", 10), 0);
  EXPECT_EQ(StrmSize(out), 10u);
  EXPECT_EQ(StrmTell(out, 3), 10u);
  EXPECT_EQ(StrmTell(out, 1), 0u);  // not a reading stream
  EXPECT_EQ(ObjDelete(out), 0);

  Put(path, std::string(10000, 'r'));
  UfStream* in = Open(path, kStrmRead);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(StrmAccess(in), 1u);
  EXPECT_EQ(StrmSize(in), 10000u);
  // Leaves exactly one byte to read: the first call returns it, the second returns -1, and the
  // position stays at 10000.
  StrmSeek(in, 9999, 1);
  EXPECT_EQ(StrmGetc(in), 'r');
  EXPECT_EQ(StrmGetc(in), -1);
  EXPECT_EQ(StrmTell(in, 1), 10000u);
  // A reading stream ignores a request to move its write position only.
  StrmSeek(in, 5, 2);
  EXPECT_EQ(StrmTell(in, 1), 10000u);
  EXPECT_EQ(StrmLastError(in), 0);
  EXPECT_EQ(ObjDelete(in), 0);
}

TEST_F(Streams, ChainsHoldFiveFiltersAndRemoveTheLastFirst) {
  UfStream* s = Open(Path("filters"), kStrmWrite);
  ASSERT_NE(s, nullptr);
  const char* names[] = {"f1", "f2", "f3", "f4", "f5", "f6"};
  std::vector<UfFilter> filters;
  // The vector is filled completely before addresses of its elements are taken, because growth
  // could move them.
  for (const char* name : names) filters.push_back({name, UniConv, 0});
  // The last argument selects the chains: 1 for input, 2 for output, 3 for both.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(StrmAddFilter(s, &filters[k], static_cast<uintptr_t>(k + 1), 3), 0);
  EXPECT_EQ(StrmAddFilter(s, &filters[5], 0, 1), kBufChainFull);
  EXPECT_EQ(StrmLastError(s), kBufChainFull);
  for (int k = 0; k < 5; ++k) {
    ASSERT_NE(s->inChain[k], nullptr);
    EXPECT_STREQ(s->inChain[k]->name, names[k]);
    EXPECT_EQ(s->inChain[k]->argument, static_cast<uintptr_t>(k + 1));
    EXPECT_NE(s->inChain[k], s->outChain[k]);  // each chain has its own copy
  }
  EXPECT_EQ(s->inChain[5], nullptr);
  for (int k = 4; k >= 0; --k) {
    EXPECT_STREQ(s->outChain[k]->name, names[k]);
    ASSERT_EQ(StrmRemoveFilter(s, 3), 0);
    EXPECT_EQ(s->inChain[k], nullptr);
    EXPECT_EQ(s->outChain[k], nullptr);
  }
  EXPECT_EQ(StrmRemoveFilter(s, 3), 0);  // empty chains are left alone
  // A filter keeps its own argument when none is given.
  UfFilter table = {"t", UniConv, 0x1234};
  ASSERT_EQ(StrmAddFilter(s, &table, 0, 2), 0);
  EXPECT_EQ(s->outChain[0]->argument, 0x1234u);
  EXPECT_EQ(s->inChain[0], nullptr);
  EXPECT_EQ(ObjDelete(s), 0);
}

TEST_F(Streams, CloseWithAFailedWriteBackReportsItAndClosesTheFile) {
  FullDiskAt full(0);
  UfStream* s = Open(Path("full"), kStrmWrite);
  ASSERT_NE(s, nullptr);
  // The ten bytes are only buffered at this point, so the write succeeds and the failure comes out
  // at the close.
  ASSERT_EQ(StrmWrite(s, "lost bytes", 10), 0);
  EXPECT_EQ(ObjDelete(s), kBufBlockFailed);
  // The stream gave up its file and buffers; its record goes with a second call.
  EXPECT_EQ(s->driverHandle, 0u);
  EXPECT_EQ(s->buf, nullptr);
  EXPECT_EQ(ObjDelete(s), 0);
}

TEST_F(Streams, ReadWriteStreamEvictsAndReloadsBlocksWithASmallLimit) {
  std::string path = Path("small-limit");
  std::string original(5000, '\0');
  for (size_t k = 0; k < original.size(); ++k) original[k] = static_cast<char>('a' + k % 26);
  Put(path, original);
  // With 128-byte blocks, 5000 bytes span 40 blocks while only two may be held, so changed blocks
  // must be written out and fetched again.
  UfStreamCreate create = {path.c_str(), nullptr, 3, 0, 128, 2, nullptr, 0};
  UfStream* s = static_cast<UfStream*>(ObjNew(UfStreamClass, &create));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->create.blockSize, 128u);
  EXPECT_EQ(s->create.limit, 2u);
  // Overwrite every third byte from the end backwards, then read it all.
  std::string expected = original;
  // Visits 4999, 4996 and so on down to 1. The position is unsigned, so the loop must break before
  // subtracting from a value below 3, which would wrap around.
  for (u32 at = 4999;; at -= 3) {
    StrmSeek(s, at, 3);
    ASSERT_EQ(StrmWrite(s, "#", 1), 0);
    expected[at] = '#';
    if (at < 3) break;
  }
  StrmSeek(s, 0, 3);
  std::string got(5000, '\0');
  EXPECT_EQ(StrmRead(s, got.data(), 6000), 5000u);
  EXPECT_TRUE(got == expected);
  EXPECT_LE(s->buf->blocks->count, 2u);
  EXPECT_EQ(ObjDelete(s), 0);
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  std::string file(6000, '\0');
  file.resize(std::fread(file.data(), 1, file.size(), fp));
  std::fclose(fp);
  EXPECT_TRUE(file == expected);
}

// A driver over memory that asks for the stream in its block operations.
std::map<std::string, std::string> memoryFiles;
std::vector<uintptr_t> seenHandles;

// Only plain write access creates or empties an entry; any other access needs an existing one, and
// 0 reports failure. The handle returned is the string's address, which the map keeps stable.
uintptr_t MemOpen(UfStreamCreate* create) {
  if (create->access == kStrmWrite) memoryFiles[create->name].clear();
  auto it = memoryFiles.find(create->name);
  if (it == memoryFiles.end()) return 0;
  return reinterpret_cast<uintptr_t>(&it->second);
}
// The handle here is the stream itself, not what the open returned, because the driver sets
// kDrvWantsStream. The file is therefore found through the name in the stream's creation record.
std::string& MemFile(uintptr_t handle) {
  seenHandles.push_back(handle);
  return memoryFiles[reinterpret_cast<UfStream*>(handle)->create.name];
}
u32 MemSizeOf(uintptr_t handle) { return static_cast<u32>(MemFile(handle).size()); }
// The size is the room on entry and the bytes delivered on return. In a 46-byte file, block 2
// starts at 32 and yields 14 bytes; a block starting at or past the end yields 0.
u16 MemRead(u8* bytes, u32* size, u32 index, uintptr_t handle) {
  std::string& file = MemFile(handle);
  size_t start = static_cast<size_t>(index) * 16;
  *size = start < file.size() ? static_cast<u32>(std::min<size_t>(*size, file.size() - start)) : 0;
  if (*size) std::copy(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start + *size), bytes);
  return 0;
}
u16 MemWrite(u8* bytes, u32* size, u32 index, uintptr_t handle) {
  std::string& file = MemFile(handle);
  size_t start = static_cast<size_t>(index) * 16;
  // Growing first keeps the start within the string, as replace throws beyond its end. A block
  // written ahead of earlier ones leaves zeros in the gap.
  if (file.size() < start + *size) file.resize(start + *size, '\0');
  file.replace(start, *size, reinterpret_cast<char*>(bytes), *size);
  return 0;
}
u16 MemClose(uintptr_t) { return 0; }

// The 16 and 2 are the block size and limit a stream takes when its creation record leaves them
// zero.
const UfDriver kMemoryDriver = {"memory", "mem", kDrvWantsStream, nullptr, MemOpen, MemSizeOf, MemRead, MemWrite,
                                nullptr, MemClose, 16, 2, nullptr, nullptr};

TEST_F(Streams, ADriverCanAskForTheStreamAndGiveItsDefaults) {
  memoryFiles.clear();
  seenHandles.clear();
  UfStreamCreate create = {"memfile", &kMemoryDriver, kStrmWrite, 0, 0, 0, nullptr, 0};
  UfStream* s = static_cast<UfStream*>(ObjNew(UfStreamClass, &create));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->create.blockSize, 16u);
  EXPECT_EQ(s->create.limit, 2u);
  std::string text = "a text longer than two blocks of sixteen bytes";
  ASSERT_EQ(StrmWrite(s, text.data(), static_cast<u32>(text.size())), 0);
  ASSERT_EQ(ObjDelete(s), 0);
  // Checked after the close, when the last, partly filled block has been written too: 46
  // characters make blocks of 16, 16 and 14.
  EXPECT_EQ(memoryFiles["memfile"], text);
  ASSERT_FALSE(seenHandles.empty());
  // The stream is already deleted, so its address is compared but not followed.
  for (uintptr_t h : seenHandles) EXPECT_EQ(h, reinterpret_cast<uintptr_t>(s));
}

}  // namespace
}  // namespace qel
