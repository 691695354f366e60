// The file layer: the open-mode table, byte-exact random writes against a
// model, the conversion filter, whole-file reads and writes, text files and
// the open and close records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/convert.h"
#include "support/memory.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/trace.h"
#include "testing.h"

namespace qel {
namespace {

std::vector<std::string> records;
void CaptureRecord(const char* record) { records.push_back(record); }

class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    chmod(dir_.path().c_str(), 0777);  // the unprivileged child of the mode table works here too
    ResetUnifileForTests();
    records.clear();
    StatusWord = 0;
  }
  void TearDown() override {
    ResetUnifileForTests();
    EXPECT_TRUE(dir_.Remove());
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  ScratchDir dir_{"qel_unifile_"};
};

enum class Before { kMissing, kExisting, kUnreadable };
enum class After { kMissing, kUnchanged, kEmpty };

struct OpenCase {
  const char* name;
  Before before;
  u32 mode;
  u16 alert;  // 0: the open succeeds
  After after;
};

constexpr char kOriginal[] = "original bytes\n";

const OpenCase kOpenCases[] = {
    {"read a missing file", Before::kMissing, 0x101, 200, After::kMissing},
    {"read/write a missing file", Before::kMissing, 0x301, 203, After::kMissing},
    {"write a missing file", Before::kMissing, 0x201, 0, After::kEmpty},
    {"create a missing file", Before::kMissing, 0x601, 0, After::kEmpty},
    {"read an existing file", Before::kExisting, 0x101, 0, After::kUnchanged},
    {"read/write an existing file", Before::kExisting, 0x301, 0, After::kUnchanged},
    {"read/write with must-not-exist opens an existing file", Before::kExisting, 0x707, 0, After::kUnchanged},
    {"write truncates an existing file", Before::kExisting, 0x201, 0, After::kEmpty},
    {"must-not-exist refuses an existing file", Before::kExisting, 0x601, 206, After::kUnchanged},
    {"kind 0 for reading", Before::kExisting, 0x100, 200, After::kUnchanged},
    {"kind 10 for writing", Before::kExisting, 0x20A, 203, After::kUnchanged},
    {"neither read nor write opens nothing", Before::kExisting, 0x001, 203, After::kUnchanged},
    {"text: read a missing file", Before::kMissing, 0x109, 200, After::kMissing},
    {"text: read/write a missing file", Before::kMissing, 0x309, 203, After::kMissing},
    {"text: read/write does not truncate", Before::kExisting, 0x309, 0, After::kUnchanged},
    {"text: write truncates", Before::kExisting, 0x209, 0, After::kEmpty},
    {"text: must-not-exist refuses an existing file", Before::kExisting, 0x609, 206, After::kUnchanged},
    {"text: must-not-exist creates a missing file", Before::kMissing, 0x609, 0, After::kEmpty},
};

// Cases on a file that its reader may not read; run without privileges.
const OpenCase kUnreadableCases[] = {
    {"read an unreadable file", Before::kUnreadable, 0x101, 200, After::kUnchanged},
    {"read/write an unreadable file", Before::kUnreadable, 0x301, 203, After::kUnchanged},
    {"write an unwritable file", Before::kUnreadable, 0x201, 203, After::kUnchanged},
    {"must-not-exist refuses an unreadable file", Before::kUnreadable, 0x601, 206, After::kUnchanged},
    {"text: must-not-exist refuses an unreadable file", Before::kUnreadable, 0x609, 206, After::kUnchanged},
    {"text: read an unreadable file", Before::kUnreadable, 0x109, 200, After::kUnchanged},
};

// Runs one case; returns what went wrong, or an empty text.
std::string RunOpenCase(const OpenCase& c, const std::string& path) {
  StatusWord = 0;
  u16 code = 0xFFFF;
  UfFile* f = UfOpen(path.c_str(), c.mode, nullptr, &code);
  std::string wrong;
  if (c.alert == 0) {
    if (!f) wrong += "open failed with " + std::to_string(code) + "; ";
    if (code != 0) wrong += "code " + std::to_string(code) + "; ";
  } else {
    if (f) wrong += "open succeeded; ";
    if (code != c.alert) wrong += "code " + std::to_string(code) + " not " + std::to_string(c.alert) + "; ";
    if (StatusWord != c.alert) wrong += "status " + std::to_string(StatusWord) + "; ";
  }
  if (f && UfClose(f) != 0) wrong += "close failed; ";
  std::string now = FileContents(path);
  const char* expected = c.after == After::kMissing ? "<missing>" : c.after == After::kEmpty ? "" : kOriginal;
  if (c.before == Before::kUnreadable && c.after == After::kUnchanged) {
    // Unreadable to the case, but the test sees it through its size.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_size != static_cast<off_t>(std::strlen(kOriginal)))
      wrong += "file changed; ";
  } else if (now != expected) {
    wrong += "file holds '" + now + "'; ";
  }
  return wrong;
}

TEST_F(FileLayer, OpenModeTable) {
  int k = 0;
  for (const OpenCase& c : kOpenCases) {
    std::string path = Path("case" + std::to_string(k++));
    if (c.before == Before::kExisting) PutFile(path, kOriginal);
    EXPECT_EQ(RunOpenCase(c, path), "") << c.name;
  }
}

TEST_F(FileLayer, OpenModeTableOnAnUnreadableFile) {
  std::vector<std::string> paths;
  for (size_t k = 0; k < std::size(kUnreadableCases); ++k) {
    paths.push_back(Path("locked" + std::to_string(k)));
    PutFile(paths.back(), kOriginal);
    chmod(paths.back().c_str(), 0);
  }
  // Permissions do not hold for the superuser: the cases then run in a
  // child that has given its privileges up.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    std::string report;
    for (size_t k = 0; k < std::size(kUnreadableCases); ++k) {
      std::string wrong = RunOpenCase(kUnreadableCases[k], paths[k]);
      if (!wrong.empty()) report += std::string(kUnreadableCases[k].name) + ": " + wrong + "\n";
    }
    if (write(pipeFds[1], report.data(), report.size()) < 0) _exit(3);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string report;
  char chunk[512];
  for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, "");
  for (const std::string& path : paths) EXPECT_EQ(FileContents(path).size(), std::strlen(kOriginal));
}

TEST_F(FileLayer, WrittenFileReadsBackWithItsSizeAndEnd) {
  std::string path = Path("ten-thousand");
  std::vector<u8> bytes(10000);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<u8>(k * 31 + 7);
  u16 code = 1;
  UfFile* out = UfOpen(path.c_str(), 0x201, nullptr, &code);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(UfSize(out), 0u);
  ASSERT_EQ(UfWrite(out, bytes.data(), 10000), 0);
  EXPECT_EQ(UfSize(out), 10000u);
  ASSERT_EQ(UfClose(out), 0);

  UfFile* in = UfOpen(path.c_str(), 0x101, nullptr, &code);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(UfSize(in), 10000u);
  std::vector<u8> got(20000);
  EXPECT_EQ(UfRead(in, got.data(), 20000), 10000u);
  EXPECT_EQ(UfEof(in), 0);
  got.resize(10000);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(UfRead(in, got.data(), 20000), 0u);
  EXPECT_EQ(UfEof(in), 1);
  EXPECT_EQ(UfGetc(in), -1);
  UfSeek(in, 0x100, 9999);
  EXPECT_EQ(UfEof(in), 0);
  EXPECT_EQ(UfGetc(in), bytes[9999]);
  EXPECT_EQ(UfClose(in), 0);
}

TEST_F(FileLayer, RandomReadWriteMatchesAModelByteForByte) {
  // A file larger than a stream's 64 resident blocks, so that blocks are
  // written back and read again; seeks also go beyond the end.
  std::string path = Path("random");
  std::mt19937 rng(11);
  auto pick = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
  std::string model(300000, '\0');
  for (char& c : model) c = static_cast<char>(pick(0, 255));
  PutFile(path, model);

  u16 code = 1;
  UfFile* f = UfOpen(path.c_str(), 0x301, nullptr, &code);
  ASSERT_NE(f, nullptr);
  u32 position = 0;
  size_t written = model.size();  // a seek beyond the end alone does not grow the file
  for (int step = 0; step < 3000; ++step) {
    u32 op = pick(0, 9);
    if (op < 4) {
      std::string bytes(pick(1, 9000), '\0');
      for (char& c : bytes) c = static_cast<char>(pick(0, 255));
      ASSERT_EQ(UfWrite(f, bytes.data(), static_cast<u32>(bytes.size())), 0) << step;
      if (position + bytes.size() > model.size()) model.resize(position + bytes.size(), '\0');
      model.replace(position, bytes.size(), bytes);
      written = std::max(written, position + bytes.size());
      position += static_cast<u32>(bytes.size());
    } else if (op < 7) {
      u32 target = pick(0, static_cast<u32>(model.size()) + 20000);
      if (pick(0, 1)) {
        ASSERT_EQ(UfSeek(f, 0x300, target), 0);
      } else {
        ASSERT_EQ(UfSeek(f, 0x2300, target - position), 0);  // relative, backwards too
      }
      position = target;
      if (position > model.size()) model.resize(position, '\0');
    } else {
      u32 n = pick(1, 12000);
      std::string got(n, '\0');
      u32 count = UfRead(f, got.data(), n);
      u32 expected = position < model.size() ? std::min<u32>(n, static_cast<u32>(model.size()) - position) : 0;
      ASSERT_EQ(count, expected) << step;
      ASSERT_EQ(got.substr(0, count), model.substr(position, count)) << step;
      position += count;
    }
    ASSERT_EQ(UfTell(f, 0x100), position) << step;
    ASSERT_EQ(UfSize(f), model.size()) << step;
  }
  ASSERT_EQ(UfClose(f), 0);
  std::string file = FileContents(path);
  ASSERT_EQ(file.size(), written);
  EXPECT_TRUE(file == model.substr(0, written));
}

// The file driver with its reads counted (each call, block or span).
int driverReads = 0;
u16 CountedBlockRead(u8* bytes, u32* size, u32 index, uintptr_t handle) {
  ++driverReads;
  return FileDriver.readBlock(bytes, size, index, handle);
}
u16 CountedSpanRead(const BufSpan* pieces, u32 count, uint64_t position, u32* done, uintptr_t handle) {
  ++driverReads;
  return FileDriver.readSpan(pieces, count, position, done, handle);
}
UfDriver CountingDriver() {
  UfDriver driver = FileDriver;
  driver.readBlock = CountedBlockRead;
  driver.readSpan = CountedSpanRead;
  return driver;
}

// Pages written into a file, as an index writes its 1 KiB pages at 289 +
// 1024 k (new ones at the end, some across a block boundary), read nothing
// of the file while the pages written into one block join; a page apart
// from what a resident block was given reads that block once. Reading the
// file through in 16 KiB chunks takes a few reads of many blocks each. The
// bytes are the model's either way.
TEST_F(FileLayer, PageWritesReadNothingAndAReadThroughTakesFewReads) {
  const std::string path = Path("pages");
  std::mt19937 rng(5);
  std::string model(289 + 1024 * 290, '\0');
  for (char& c : model) c = static_cast<char>(rng());
  PutFile(path, model);
  static UfDriver counting = CountingDriver();
  UfDefaultDriver = &counting;
  driverReads = 0;
  UfFile* f = UfOpen(path.c_str(), 0x301, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  std::string page(1024, '\0');
  auto writePage = [&](u32 k) {
    const u32 at = 289 + 1024 * k;
    for (char& c : page) c = static_cast<char>(rng());
    ASSERT_EQ(UfSeek(f, 0x300, at), 0);
    ASSERT_EQ(UfWrite(f, page.data(), 1024), 0);
    model.resize(std::max<size_t>(model.size(), at + 1024));
    model.replace(at, 1024, page);
  };
  for (u32 k = 290; k < 300; ++k) writePage(k);
  // Pages 4m and 4m + 1 share block m and join there.
  for (int step = 0; step < 400; ++step) writePage(4 * (rng() % 72) + (rng() & 1));
  EXPECT_EQ(driverReads, 0);
  for (u32 k : {20u, 24u, 25u}) writePage(k);
  writePage(23);  // block 5 holds page 20 only: read; in block 6 it joins page 24
  EXPECT_EQ(driverReads, 1);
  driverReads = 0;
  ASSERT_EQ(UfClose(f), 0);
  EXPECT_EQ(driverReads, 0);
  EXPECT_TRUE(FileContents(path) == model);

  f = UfOpen(path.c_str(), 0x101, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  std::string back;
  char chunk[16384];
  while (u32 n = UfRead(f, chunk, sizeof chunk)) back.append(chunk, n);
  EXPECT_EQ(UfClose(f), 0);
  EXPECT_TRUE(back == model);
  // Its 76 blocks in runs of 2, 4, 8, 16, 16, 16 and the last 14.
  EXPECT_EQ(model.size(), 289u + 1024 * 300);
  EXPECT_EQ(driverReads, 7);
}

// The disk fills while blocks that follow one another go back in one
// write: the flush reports it, the file is whole up to the block that did
// not fit, and what did not fit stays in the buffer until a later flush
// writes it.
TEST_F(FileLayer, AFullDiskDuringAMultiBlockWriteLosesNothing) {
  const std::string path = Path("multi");
  std::string bytes(10 * 4096, '\0');
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 13 + 1);
  UfFile* f = UfOpen(path.c_str(), 0x201, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(UfWrite(f, bytes.data(), static_cast<u32>(bytes.size())), 0);
  {
    FullDiskAt full(3 * 4096 + 100);
    EXPECT_NE(UfFlush(f), 0);
    EXPECT_NE(UfError(f), 0);
  }
  EXPECT_EQ(UfWrittenLength(f), 3u * 4096);
  EXPECT_EQ(std::filesystem::file_size(path), 3u * 4096 + 100);
  ASSERT_EQ(UfFlush(f), 0);
  EXPECT_EQ(UfWrittenLength(f), bytes.size());
  ASSERT_EQ(UfClose(f), 0);
  EXPECT_TRUE(FileContents(path) == bytes);
}

TEST_F(FileLayer, ReadWriteOpenKeepsWhatWasWrittenBeforeTheSizeWasAsked) {
  std::string path = Path("grow");
  PutFile(path, "");
  UfFile* f = UfOpen(path.c_str(), 0x301, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(UfWrite(f, "0123456789", 10), 0);
  EXPECT_EQ(UfSize(f), 10u);
  EXPECT_EQ(UfTell(f, 0x200), 10u);
  ASSERT_EQ(UfClose(f), 0);
  EXPECT_EQ(FileContents(path), "0123456789");
}

TEST_F(FileLayer, RelativeSeekMovesTheReadPosition) {
  std::string path = Path("seek");
  PutFile(path, "abcdefghij");
  UfFile* f = UfOpen(path.c_str(), 0x101, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(UfGetc(f), 'a');
  ASSERT_EQ(UfSeek(f, 0x2100, 5), 0);
  EXPECT_EQ(UfTell(f, 0x100), 6u);
  EXPECT_EQ(UfGetc(f), 'g');
  UfClose(f);
}

TEST_F(FileLayer, ConversionFilterWritesTheTableAppliedByHand) {
  std::string path = Path("ebcdic");
  std::string bytes;
  for (int k = 0; k < 256; ++k) bytes += static_cast<char>(k);
  bytes += "Hello, World";
  std::string byHand;
  for (char c : bytes) byHand += static_cast<char>(AsciiToEbcdic[static_cast<u8>(c)]);

  UfConv conv = {nullptr, nullptr, AsciiToEbcdic.data(), 0, 0};
  UfFile* f = UfOpen(path.c_str(), 0x1201, &conv, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(UfWrite(f, bytes.data(), static_cast<u32>(bytes.size())), 0);
  ASSERT_EQ(UfClose(f), 0);
  EXPECT_TRUE(FileContents(path) == byHand);

  // Read back plainly the bytes are translated; through an input filter
  // with the inverse table they are the original ones.
  u32 length = 0;
  MemPtr<char> plain(static_cast<char*>(UfReadAll(path.c_str(), 0x101, nullptr, &length, nullptr)));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::string(plain.get(), length) == byHand);
  UfConv back = {&UniversalConversion, nullptr, nullptr, reinterpret_cast<uintptr_t>(EbcdicToAscii.data()), 0};
  UfFile* in = UfOpen(path.c_str(), 0x101, &back, nullptr);
  ASSERT_NE(in, nullptr);
  std::string got(bytes.size(), '\0');
  EXPECT_EQ(UfRead(in, got.data(), static_cast<u32>(got.size())), bytes.size());
  EXPECT_TRUE(got == bytes);
  UfClose(in);

  // Without the mode's flag the table is not applied.
  UfWriteAll(path.c_str(), 0x201, &conv, bytes.data(), static_cast<u32>(bytes.size()));
  EXPECT_TRUE(FileContents(path) == bytes);
}

TEST_F(FileLayer, ReadAll) {
  struct Case {
    const char* name;
    std::string content;
    u32 mode;
    u16 alert;
    std::string expected;
  } cases[] = {
      {"empty binary file", "", 0x108, 249, ""},
      {"three-byte binary file", std::string("a\0c", 3), 0x108, 0, std::string("a\0c", 3)},
      {"empty text file", "", 0x109, 249, ""},
      {"one text line", "ab\n", 0x109, 0, "ab\n\n"},
      {"a last line without a line feed", "ab", 0x109, 0, "ab\n"},
      {"CRLF line ends", "ab\r\ncd\r\n", 0x109, 0, "ab\n\ncd\n\n"},
      {"a lone CR stays", "a\rb\n", 0x109, 0, "a\rb\n\n"},
      {"a long line comes back whole", std::string(1500, 'x') + "\n", 0x109, 0, std::string(1500, 'x') + "\n\n"},
      {"a 511-character line at the end", std::string(511, 'y'), 0x109, 0, std::string(511, 'y') + "\n"},
      // A NUL byte is a byte of its line, also the first one.
      {"a line that starts with NUL", std::string("\0-fin x\nab\n", 11), 0x109, 0,
       std::string("\0-fin x\n\nab\n\n", 13)},
      {"NUL bytes inside lines", std::string("a\0b\n\0\0", 6), 0x109, 0, std::string("a\0b\n\n\0\0\n", 8)},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::string path = Path("all" + std::to_string(k++));
    PutFile(path, c.content);
    u32 length = 0xDEAD;
    u16 code = 0xFFFF;
    StatusWord = 0;
    MemPtr<char> block(static_cast<char*>(UfReadAll(path.c_str(), c.mode, nullptr, &length, &code)));
    EXPECT_EQ(code, c.alert) << c.name;
    if (c.alert) {
      EXPECT_FALSE(block) << c.name;
      EXPECT_EQ(StatusWord, c.alert) << c.name;
      continue;
    }
    ASSERT_TRUE(block) << c.name;
    EXPECT_EQ(length, c.expected.size()) << c.name;
    EXPECT_TRUE(std::string(block.get(), length) == c.expected) << c.name;
    // The block ends with a zero byte; text blocks hold one more line feed.
    bool text = (c.mode & 0xFF) == 9;
    ASSERT_EQ(MemSize(block.get()), length + (text ? 1 : 0)) << c.name;
    if (text) {
      EXPECT_EQ(block.get()[length], '\n') << c.name;
    }
    EXPECT_EQ(block.get()[MemSize(block.get())], '\0') << c.name;
  }
  u16 code = 0;
  EXPECT_EQ(UfReadAll(Path("absent").c_str(), 0x108, nullptr, nullptr, &code), nullptr);
  EXPECT_EQ(code, 200);
}

TEST_F(FileLayer, WriteAllRefusesAnExistingFileWithMustNotExist) {
  std::string path = Path("once");
  ASSERT_EQ(UfWriteAll(path.c_str(), 0x601, nullptr, "first", 5), 0);
  EXPECT_EQ(UfWriteAll(path.c_str(), 0x601, nullptr, "second", 6), 206);
  EXPECT_EQ(FileContents(path), "first");
  ASSERT_EQ(UfWriteAll(path.c_str(), 0x201, nullptr, "third", 5), 0);
  EXPECT_EQ(FileContents(path), "third");
}

TEST_F(FileLayer, TextFiles) {
  std::string path = Path("lines.txt");
  UfFile* out = UfOpen(path.c_str(), 0x209, nullptr, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(UfPuts(out, "first line\n"), 0);
  EXPECT_EQ(UfPrintf(out, "%s %d\n", "second", 2), 0);
  EXPECT_EQ(UfPutc(out, 'z'), 0);
  ASSERT_EQ(UfClose(out), 0);
  EXPECT_EQ(FileContents(path), "first line\nsecond 2\nz");

  PutFile(path, "dos line\r\nunix line\nlonger line here\r\n");
  UfFile* in = UfOpen(path.c_str(), 0x109, nullptr, nullptr);
  ASSERT_NE(in, nullptr);
  char line[10];
  const char* expected[] = {"dos line\n", "unix line", "\n", "longer li", "ne here\n"};
  for (const char* e : expected) {
    UfGets(in, line, sizeof line);
    EXPECT_STREQ(line, e);
    EXPECT_EQ(UfEof(in), 0);
  }
  UfGets(in, line, sizeof line);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(UfEof(in), 1);
  UfClose(in);

  // A CR that fills the buffer still pairs with the line feed after it.
  PutFile(path, "12345678\r\nx");
  in = UfOpen(path.c_str(), 0x109, nullptr, nullptr);
  UfGets(in, line, sizeof line);
  EXPECT_STREQ(line, "12345678\n");
  EXPECT_EQ(UfGetc(in), 'x');
  EXPECT_EQ(UfGetc(in), -1);
  EXPECT_EQ(UfEof(in), 1);
  UfClose(in);
}

TEST_F(FileLayer, FormattedWritesGoThroughABinaryFileToo) {
  std::string path = Path("dump.bin");
  UfConv conv = {nullptr, nullptr, AsciiToEbcdic.data(), 0, 0};
  UfFile* out = UfOpen(path.c_str(), 0x1201, &conv, nullptr);
  ASSERT_NE(out, nullptr);
  std::string longText(6000, 'q');
  EXPECT_EQ(UfPrintf(out, "%s|%04d", longText.c_str(), 42), 0);
  ASSERT_EQ(UfClose(out), 0);
  std::string expected;
  for (char c : longText + "|0042") expected += static_cast<char>(AsciiToEbcdic[static_cast<u8>(c)]);
  EXPECT_TRUE(FileContents(path) == expected);
}

TEST_F(FileLayer, FailedWritesAreReported) {
  // On a full disk every write fails: the close reports what could not be
  // written back, and the status word holds the driver's alert.
  FullDiskAt full(0);
  UfFile* f = UfOpen(Path("binary").c_str(), 0x201, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(UfWrite(f, "0123456789", 10), 0);  // still in the buffer
  StatusWord = 0;
  EXPECT_NE(UfFlush(f), 0);
  EXPECT_NE(UfError(f), 0);
  StatusWord = 0;
  EXPECT_NE(UfClose(f), 0);
  EXPECT_EQ(StatusWord, 204);

  UfFile* text = UfOpen(Path("text").c_str(), 0x209, nullptr, nullptr);
  ASSERT_NE(text, nullptr);
  UfPuts(text, "lost");
  EXPECT_EQ(UfClose(text), 205);
}

// Only regular files are opened: a directory or a pipe named as a file is
// one that cannot be opened (never "4 GiB or more", never waited on).
TEST_F(FileLayer, OnlyRegularFilesAreOpened) {
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  for (const char* name : {"dir", "fifo"}) {
    for (u32 mode : {0x101u, 0x109u, 0x301u, 0x201u, 0x209u, 0x4201u}) {
      u16 code = 0;
      EXPECT_EQ(UfOpen(Path(name).c_str(), mode, nullptr, &code), nullptr) << name << std::hex << mode;
      EXPECT_EQ(code, (mode & 0x300) == 0x100 ? 200 : 203) << name << " " << std::hex << mode;
    }
    u16 code = 0;
    EXPECT_EQ(UfReadAll(Path(name).c_str(), 0x101, nullptr, nullptr, &code), nullptr);
    EXPECT_EQ(code, 200) << name;
  }
  struct stat st;
  EXPECT_EQ(stat(Path("dir").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Names in the directory other than the ones given: no temporary stays.
std::vector<std::string> Others(const std::string& dir, const std::vector<std::string>& known) {
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
  }
  return others;
}

// A replacement writes beside its file, which keeps its bytes until the
// temporary is whole and renamed over it at the close.
TEST_F(FileLayer, ReplacementTakesTheNameOnlyWhenWhole) {
  const std::string path = Path("out");
  for (u32 kind : {1u, 9u}) {
    PutFile(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    UfFile* f = UfOpen(path.c_str(), kind | kUfWrite | kUfReplace, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(UfPuts(f, "new bytes"), 0);
    ASSERT_EQ(UfFlush(f), 0);
    EXPECT_EQ(FileContents(path), "old") << kind;
    EXPECT_EQ(Others(dir_.path(), {"out"}).size(), 1u) << kind;
    EXPECT_EQ(UfClose(f), 0);
    EXPECT_EQ(FileContents(path), "new bytes") << kind;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << kind;
    EXPECT_TRUE(Others(dir_.path(), {"out"}).empty()) << kind;
  }
  // A write that fails: the old file stays, the temporary goes.
  {
    FullDiskAt full(4);
    UfFile* f = UfOpen(path.c_str(), 1 | kUfWrite | kUfReplace, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    UfWrite(f, "longer than four bytes", 22);
    EXPECT_NE(UfClose(f), 0);
  }
  EXPECT_EQ(FileContents(path), "new bytes");
  EXPECT_TRUE(Others(dir_.path(), {"out"}).empty());
  // A new file appears only at the close; a link keeps pointing at it.
  const std::string fresh = Path("fresh");
  UfFile* f = UfOpen(fresh.c_str(), 1 | kUfWrite | kUfReplace, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileContents(fresh), "<missing>");
  EXPECT_EQ(UfClose(f), 0);
  EXPECT_EQ(FileContents(fresh), "");
  ASSERT_EQ(symlink("out", Path("link").c_str()), 0);
  UfWriteAll(Path("link").c_str(), 1 | kUfReplace, nullptr, "through", 7);
  EXPECT_EQ(FileContents(path), "through");
  struct stat st;
  ASSERT_EQ(lstat(Path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The mode a binary file had when the driver had just created it.
mode_t createdMode = 0;
uintptr_t OpenAndNoteMode(UfStreamCreate* create) {
  const uintptr_t handle = FileDriver.open(create);
  struct stat st;
  if (handle && stat(create->name, &st) == 0) createdMode = st.st_mode & 07777;
  return handle;
}

// The temporary that replaces a file starts readable by its owner only,
// whatever the umask, before it takes the old file's bits; a new name is
// created as any file is.
TEST_F(FileLayer, ReplacementOfAFileStartsOwnerOnly) {
  UfDriver noting = FileDriver;
  noting.open = OpenAndNoteMode;
  UfDefaultDriver = &noting;
  const mode_t mask = umask(0);
  const std::string path = Path("key");
  PutFile(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  createdMode = 0;
  EXPECT_EQ(UfWriteAll(path.c_str(), 8 | kUfReplace, nullptr, "new", 3), 0);
  EXPECT_EQ(createdMode, 0600u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  createdMode = 0;
  EXPECT_EQ(UfWriteAll(Path("fresh").c_str(), 8 | kUfReplace, nullptr, "new", 3), 0);
  EXPECT_EQ(createdMode, 0666u);
  umask(mask);
}

// While replacements are held, closing keeps the temporary: settling puts
// every one in its place, or removes every one.
TEST_F(FileLayer, HeldReplacementsSettleTogether) {
  const std::string a = Path("a"), b = Path("b");
  for (bool commit : {false, true}) {
    PutFile(a, "old a");
    std::remove(b.c_str());
    u32 mark = UfHoldReplacements();
    UfWriteAll(a.c_str(), 1 | kUfReplace, nullptr, "new a", 5);
    UfFile* open = UfOpen(b.c_str(), 9 | kUfWrite | kUfReplace, nullptr, nullptr);  // left open
    ASSERT_NE(open, nullptr);
    UfPuts(open, "new b");
    EXPECT_EQ(FileContents(a), "old a");
    EXPECT_EQ(UfSettleReplacements(mark, commit), 0);
    EXPECT_EQ(FileContents(a), commit ? "new a" : "old a") << commit;
    EXPECT_EQ(FileContents(b), commit ? "new b" : "<missing>") << commit;
    EXPECT_TRUE(Others(dir_.path(), {"a", "b"}).empty()) << commit;
  }
  // Nested holds settle their own replacements only.
  u32 outer = UfHoldReplacements();
  UfWriteAll(a.c_str(), 1 | kUfReplace, nullptr, "outer", 5);
  u32 inner = UfHoldReplacements();
  UfWriteAll(b.c_str(), 1 | kUfReplace, nullptr, "inner", 5);
  EXPECT_EQ(UfSettleReplacements(inner, false), 0);
  EXPECT_EQ(UfSettleReplacements(outer, true), 0);
  EXPECT_EQ(FileContents(a), "outer");
  EXPECT_EQ(FileContents(b), "new b");
  // A replacement whose write failed cannot be committed: 205, old file kept.
  {
    FullDiskAt full(2);
    u32 mark = UfHoldReplacements();
    EXPECT_NE(UfWriteAll(a.c_str(), 1 | kUfReplace, nullptr, "too long", 8), 0);
    EXPECT_EQ(UfSettleReplacements(mark, true), 205);
  }
  EXPECT_EQ(FileContents(a), "outer");
  EXPECT_TRUE(Others(dir_.path(), {"a", "b"}).empty());
}

TEST_F(FileLayer, FilesOfFourGigabytesAreRefused) {
  std::string path = Path("huge");
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  int truncated = ftruncate(fd, 0x100000000LL);
  close(fd);
  if (truncated != 0) GTEST_SKIP() << "no sparse files here";
  for (u32 mode : {0x101u, 0x301u}) {
    u16 code = 0;
    UntranslatedCode = 0;
    EXPECT_EQ(UfOpen(path.c_str(), mode, nullptr, &code), nullptr);
    EXPECT_EQ(code, 30);
    EXPECT_EQ(UntranslatedCode, kBufTooLarge);
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0x100000000LL);
}

TEST_F(FileLayer, NullHandle) {
  StatusWord = 0;
  EXPECT_EQ(UfSeek(nullptr, 0x100, 0), 204);
  StatusWord = 0;
  EXPECT_EQ(UfSize(nullptr), 0u);
  EXPECT_EQ(StatusWord, 204);
  EXPECT_EQ(UfTell(nullptr, 0x100), 0u);
  EXPECT_EQ(UfClose(nullptr), 0);
  EXPECT_EQ(UfExists(Path("nothing").c_str()), 0);
  PutFile(Path("something"), "x");
  EXPECT_EQ(UfExists(Path("something").c_str()), 1);
}

TEST_F(FileLayer, OpenAndCloseRecords) {
  UfTraceSink = CaptureRecord;
  std::string path = Path("traced");
  UfFile* f = UfOpen(path.c_str(), 0x201, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  UfWrite(f, "12345", 5);
  UfClose(f);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "Opening file '" + path +
                            "' as write-only/modifiable (create, trunc) variable binary. \n"
                            "\tLength = 0 bytes, offset = 0.");
  EXPECT_EQ(records[1], "Closing file '" + path + "'. \n\tLength = 5 bytes, offset = 5.");

  records.clear();
  PutFile(path, "x");
  UfOpen(path.c_str(), 0x1E09, nullptr, nullptr);  // text, must not exist, fixed, converted
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "Opening file '" + path +
                            "' as write-only/modifiable (create, don't trunc) fixed/stream text (ansi) with special "
                            "conversion filter. Impossibile aprire [ " + path + " ] errno = 17 " +
                            std::strerror(17) + " ");
  EXPECT_EQ(records[1], "Closing file '" + path + "'. ");

  records.clear();
  std::string missing = Path("missing");
  EXPECT_EQ(UfOpen(missing.c_str(), 0x301, nullptr, nullptr), nullptr);
  ASSERT_EQ(records.size(), 1u);  // no stream: no open record, the reason goes with the close
  EXPECT_EQ(records[0], "Closing file '" + missing + "'. Impossibile aprire [ " + missing + " ] errno = 2 " +
                            std::strerror(2) + " \n\tLength = 0 bytes, offset = 0.");

  records.clear();
  f = UfOpen(path.c_str(), 0x101, nullptr, nullptr);
  UfClose(f);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("' as read-only variable binary. \n\tLength = 1 bytes"), std::string::npos);
}

TEST_F(FileLayer, ModeDescriptions) {
  struct Case {
    u32 mode;
    const char* text;
  } cases[] = {
      {0x301, " as modifiable (must exist, don't trunc) variable binary"},
      {0x101, " as read-only variable binary"},
      {0x201, " as write-only/modifiable (create, trunc) variable binary"},
      {0x601, " as write-only/modifiable (create, don't trunc) variable binary"},
      {0x001, "*** NO R/W *** variable binary"},
      {0x909, " as read-only fixed/stream text (ansi)"},
      {0x1207, " as write-only/modifiable (create, trunc) variable binary with special conversion filter"},
  };
  for (const Case& c : cases) {
    char text[160];
    UfModeText(c.mode, text, sizeof text);
    EXPECT_STREQ(text, c.text) << std::hex << c.mode;
  }
}

TEST_F(FileLayer, OpenWithoutMemoryGivesAlertTenAndLeaksNothing) {
  std::string path = Path("memory");
  PutFile(path, "abc");
  for (long n = 0; n < 9; ++n) {
    MemFailAfterForTests(n);
    u16 code = 0;
    UfFile* f = UfOpen(path.c_str(), 0x101, nullptr, &code);
    MemFailAfterForTests(-1);
    if (f) {
      UfClose(f);
      continue;
    }
    EXPECT_EQ(code, 10) << n;
  }
  EXPECT_EQ(FileContents(path), "abc");
}

}  // namespace
}  // namespace qel
