// The Linux layer and the file layer above it: path rules, attributes,
// same-file tests, full paths, the temporary library, streams and their
// fault hook.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "arkon/file_layer.h"
#include "arkon/library_format.h"
#include "arkon/platform.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon_testing.h"
#include "testing.h"

namespace qel::arkon {
namespace {

// Leading slashes and leading "." and ".." parts are taken off again and again: "/./../x/" loses
// "/", "./" and "../" and leaves "x/", whose last slash stays. A dot part counts only when a slash
// or the end follows it, so ".bashrc", "..." and "..a/b" are names. A ".." further in stays, and
// drive letters and backslashes are plain characters.
TEST(ArkonPaths, SkipDrivePassesOverTheRootOnly) {
  const struct {
    const char* name;
    const char* rest;
  } kCases[] = {
      {"", ""},
      {"a/b.txt", "a/b.txt"},
      {"/a/b", "a/b"},
      {"///a", "a"},
      {"./a", "a"},
      {"../../a/b", "a/b"},
      {"/./../x/", "x/"},
      {".", ""},
      {"..", ""},
      {"./..", ""},
      {".bashrc", ".bashrc"},
      {"./.config/x", ".config/x"},
      {"...", "..."},
      {"..a/b", "..a/b"},
      {"a/../b", "a/../b"},
      {"C:\\DATA\\X", "C:\\DATA\\X"},
      {"\\x", "\\x"},
  };
  for (const auto& c : kCases) EXPECT_EQ(SkipDrive(c.name), c.rest) << c.name;
}

// The list mark counts only as the first character, and then the whole rest is the pattern,
// slashes included: "@dir/list" gives an empty directory and "dir/list". In "x/@y" the mark comes
// after the split and stays in the pattern.
TEST(ArkonPaths, SplitFileArgAtTheLastSlash) {
  const struct {
    const char* arg;
    const char* dir;
    const char* pattern;
    bool list;
  } kCases[] = {
      {"*.TXT", "", "*.TXT", false},
      {"/data/*.txt", "/data/", "*.txt", false},
      {"a/b/c", "a/b/", "c", false},
      {"a/b/", "a/b/", "", false},
      {"a\\b", "", "a\\b", false},
      {"@list.txt", "", "list.txt", true},
      {"@dir/list", "", "dir/list", true},
      {"x/@y", "x/", "@y", false},
  };
  for (const auto& c : kCases) {
    // The outputs start with wrong values, the flag as the opposite of what is expected, so a row
    // passes only if SplitFileArg writes all three, even where the result is empty or false.
    std::string dir = "old", pattern = "old";
    bool list = !c.list;
    SplitFileArg(c.arg, dir, pattern, list);
    EXPECT_EQ(dir, c.dir) << c.arg;
    EXPECT_EQ(pattern, c.pattern) << c.arg;
    EXPECT_EQ(list, c.list) << c.arg;
  }
}

TEST(ArkonPaths, SeparatorsBetweenNativeAndStoredForm) {
  // The stored separator is byte 1; a backslash is left alone both ways. The literal is broken
  // after \x01 because the b that follows is a hex digit and would be read into the escape.
  EXPECT_EQ(SepToInternal("a/b\\c/"), "a\x01" "b\\c\x01");
  EXPECT_EQ(SepToNative("a\x01" "b\\c\x01"), "a/b\\c/");
  std::string all;
  for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The round trip does not give back the input itself: the string holds both byte 1 and a slash,
  // and SepToNative makes slashes of both. Converting back turns both into byte 1, which is also
  // what SepToInternal makes of the untouched string.
  EXPECT_EQ(SepToInternal(SepToNative(all)), SepToInternal(all));
}

// Permission bits with the file type masked off. stat follows links, so for a link this is the
// mode of its target.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class ArkonLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.made());
    ResetState(run);
  }
  // The fault is kept outside the fixture, and a failed ASSERT leaves a test before its own
  // cleanup, so it is cleared here or it would reach the next test.
  void TearDown() override { ClearFaultForTests(); }
  ScratchDir dir{"arkon-layer-"};
  RunState run;
};

TEST_F(ArkonLayer, ReadOnlyBitRoundTrip) {
  std::string f = dir / "f";
  PutFile(f, "data");
  // Only the owner may write at the start, so the later modes show exactly which bits move:
  // read-only takes 0640 to 0440, and clearing it gives the write bit back to the owner alone.
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  u32 word = 0;
  ASSERT_TRUE(GetAttributeWord(f, word));
  EXPECT_EQ(word, kAttrArchive);
  ASSERT_TRUE(SetAttributeWord(f, kAttrArchive | kAttrReadOnly));
  EXPECT_EQ(ModeOf(f), 0440u);
  ASSERT_TRUE(GetAttributeWord(f, word));
  EXPECT_EQ(word, kAttrArchive | kAttrReadOnly);
  // Bits of other systems are carried, not applied.
  ASSERT_TRUE(SetAttributeWord(f, 0xFFFFFFFE));
  // The word has every bit but the lowest, and the file went from 0440 back to writable: the
  // read-only flag is that lowest bit, and the other 31 leave the mode as it is.
  EXPECT_EQ(ModeOf(f), 0640u);

  // Through the file layer: the word goes into the description block.
  ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  // OpenFR fills the description block with the attribute word, low byte first, and SetAttributes
  // further down takes the word from there. The mode is set to 0644 in between, so the final 0444
  // can come only from the stored word.
  ASSERT_TRUE(OpenFR(run, f));
  EXPECT_EQ(run.file.descLength, kAttributesLength);
  EXPECT_EQ(GetU32Le(run.file.desc.data()), kAttrArchive | kAttrReadOnly);
  run.current.Close();
  ASSERT_EQ(chmod(f.c_str(), 0644), 0);
  SetAttributes(run, f);
  EXPECT_EQ(ModeOf(f), 0444u);
  EXPECT_EQ(run.fileResult, 0);

  // Unreadable attributes leave zero, not the last file's word.
  GetAttributes(run, dir / "missing", run.current.get() ? run.current.get() : stdin);
  EXPECT_EQ(GetU32Le(run.file.desc.data()), 0u);
  EXPECT_EQ(run.fileResult, kResultDescription);
  // GetAttributes has just left this same code. Without the reset the next check would pass even
  // if SetAttributes reported nothing.
  run.fileResult = 0;
  SetAttributes(run, dir / "missing");
  EXPECT_EQ(run.fileResult, kResultDescription);
}

TEST_F(ArkonLayer, SameFileThroughLinks) {
  std::string lib = dir / "LIB.ARK", other = dir / "OTHER";
  PutFile(lib, "library");
  // Both files have the same size and contents, so a comparison by either would wrongly call them
  // the same.
  PutFile(other, "library");
  ASSERT_EQ(symlink(lib.c_str(), (dir / "sym").c_str()), 0);
  ASSERT_EQ(link(lib.c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  EXPECT_TRUE(SameFile(lib, dir / "sym"));
  EXPECT_TRUE(SameFile(dir / "hard", lib));
  EXPECT_TRUE(SameFile(dir / "sub/../LIB.ARK", lib));
  EXPECT_FALSE(SameFile(other, lib));
  // Where one is missing, the full paths decide.
  EXPECT_TRUE(SameFile(dir / "gone", dir / "sub/../gone"));
  EXPECT_FALSE(SameFile(dir / "gone", lib));

  run.opt.library = lib;
  ASSERT_TRUE(FullPath(lib, run.libPath));
  EXPECT_EQ(IsLibOrEsito(run, dir / "sym"), 1);
  EXPECT_EQ(IsLibOrEsito(run, dir / "hard"), 1);
  EXPECT_EQ(IsLibOrEsito(run, other), 0);
  run.opt.esitoName = other;
  // The name of the result file does not count until the esito flag is set as well; the same call
  // gives 0 before and 1 after.
  EXPECT_EQ(IsLibOrEsito(run, other), 0);
  run.opt.esito = true;
  EXPECT_EQ(IsLibOrEsito(run, other), 1);
}

TEST_F(ArkonLayer, FullPathsAreLexical) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string here = cwd;
  std::string parent = here.substr(0, here.rfind('/'));
  // In a directory such as "/home" nothing is left before the last slash, so the parent becomes
  // "/". The "../x" row then drops it again to expect "/x" and not "//x".
  if (parent.empty()) parent = "/";
  // A ".." at the root has nothing to remove and stays there: in "/a/b/../../../c" the third one
  // is without effect. Trailing and doubled slashes vanish, and an empty name means the current
  // directory.
  const struct {
    std::string name, full;
  } kCases[] = {
      {"/a/b", "/a/b"},
      {"/a/./b/", "/a/b"},
      {"/a/../b", "/b"},
      {"/..", "/"},
      {"/", "/"},
      {"//x//y", "/x/y"},
      {"/a/b/../../../c", "/c"},
      {"/a/.hidden/..x", "/a/.hidden/..x"},
      {"/a\\b", "/a\\b"},
      {"rel/x", here + "/rel/x"},
      {"", here},
      {".", here},
      {"../x", (parent == "/" ? "" : parent) + "/x"},
  };
  for (const auto& c : kCases) {
    std::string full;
    ASSERT_TRUE(FullPath(c.name, full)) << c.name;
    EXPECT_EQ(full, c.full) << c.name;
  }
  // A link is not resolved.
  ASSERT_EQ(symlink("/tmp", (dir / "link").c_str()), 0);
  std::string full;
  // Followed on disk, this path would lead to the directory above /tmp. Worked out on the text
  // alone, "link/.." cancels and the file stays in the scratch directory.
  ASSERT_TRUE(FullPath(dir / "link/../x", full));
  EXPECT_EQ(full, dir.path() + "/x");
}

TEST_F(ArkonLayer, TemporaryLibraryNeverTakesAnExistingName) {
  FixedClock clock(42);
  // The name is "CL" and the last six digits of the clock, filled up with zeros: 42 gives 000042,
  // and 1234567890 gives 567890.
  EXPECT_EQ(TempLibName(), "CL000042");
  FixedClock::now = 1234567890;
  EXPECT_EQ(TempLibName(), "CL567890");
  // The name of this second is taken by a file, the next by a link to a
  // file outside; neither may be touched.
  PutFile(dir / "CL567890", "user file");
  PutFile(dir / "victim", "victim");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "CL567891").c_str()), 0);
  run.opt.library = dir / "LIB.ARK";
  // The clock stands still, so the search has to count up by itself: 567890 and 567891 are taken
  // and 567892 is free. The link must count as taken, since opening through it for writing would
  // empty the victim.
  Stream tmp = OpenTempLib(run);
  ASSERT_TRUE(tmp);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.tempLibPath, dir / "CL567892");
  ASSERT_EQ(std::fputs("new", tmp.get()), 1);
  ASSERT_EQ(tmp.Close(), 0);
  EXPECT_EQ(FileContents(dir / "CL567890"), "user file");
  EXPECT_EQ(FileContents(dir / "victim"), "victim");
  EXPECT_EQ(FileContents(dir / "CL567892"), "new");
  EXPECT_EQ(ModeOf(dir / "CL567892"), 0600u);

  // A library without a directory gets its temporary in the current one.
  run.opt.library = "LIB.ARK";
  // The fault makes the opens of CL names fail, so no file is left in the current directory.
  // tempLibPath still holds the path from the run above; finding it empty shows that a failure
  // clears it.
  SetFaultForTests(Fault::kOpen, "CL");
  Stream none = OpenTempLib(run);
  EXPECT_FALSE(none);
  EXPECT_EQ(run.result, kResultLibOpenWrite);
  EXPECT_TRUE(run.tempLibPath.empty());
}

TEST_F(ArkonLayer, OpensAndTheirResults) {
  std::string lib = dir / "LIB.ARK";
  // The rows build on each other and must keep their order: the first needs the library to be
  // absent, the second creates it for the two after it, and the append row opens the file that the
  // extract row made.
  const struct {
    const char* what;
    std::function<bool()> open;
    i16 code;
  } kCases[] = {
      {"missing library for reading", [&] { return OpenLibrary(run, lib, "rb"); }, kResultLibOpenRead},
      {"new library", [&] { return OpenLibrary(run, lib, "wb"); }, 0},
      {"existing library, exclusively", [&] { return OpenLibrary(run, lib, "wbx"); }, kResultLibOpenWrite},
      {"existing library for update", [&] { return OpenLibrary(run, lib, "rb+"); }, 0},
      {"library in a missing directory", [&] { return OpenLibrary(run, dir / "no/LIB", "wb"); },
       kResultLibOpenWrite},
      {"directory to compress", [&] { return OpenFR(run, dir.path()); }, kResultInputOpen},
      {"missing file to compress", [&] { return OpenFR(run, dir / "none"); }, kResultInputOpen},
      {"file to extract", [&] { return OpenFW(run, dir / "out"); }, 0},
      {"file to append to", [&] { return OpenFA(run, dir / "out"); }, 0},
      {"extract into a directory", [&] { return OpenFW(run, dir.path()); }, kResultOutputOpen},
      {"result file", [&] { return OpenEsito(run); }, 0},
  };
  run.opt.esitoName = dir / "ESITO";
  for (const auto& c : kCases) {
    // The result is cleared before each row so that a success is seen to leave 0, and not the code
    // of the failed row before it.
    run.result = 0;
    EXPECT_EQ(c.open(), c.code == 0) << c.what;
    EXPECT_EQ(run.result, c.code) << c.what;
    run.library.Close();
    run.current.Close();
  }
  EXPECT_EQ(CloseFp(run.esito), 0);
  EXPECT_EQ(CloseFp(run.esito), 0);  // nothing left to close

  // Only regular files exist for the archiver; a FIFO does not block.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(FileExists(lib), 1);
  EXPECT_EQ(FileExists(dir.path()), 0);
  EXPECT_EQ(FileExists(dir / "fifo"), 0);
  EXPECT_EQ(FileExists(dir / "none"), 0);
  run.result = 0;
  EXPECT_FALSE(OpenFR(run, dir / "fifo"));
  EXPECT_EQ(run.result, kResultInputOpen);
}

TEST_F(ArkonLayer, FaultHookFailsOpenReadWriteRename) {
  std::string f = dir / "file";
  PutFile(f, std::string(1000, 'x'));

  SetFaultForTests(Fault::kOpen, "file");
  EXPECT_EQ(OpenStream(f, "rb"), nullptr);
  // The fault applies by name, so another file still opens. The LIB made here is also the source
  // of a rename further down.
  EXPECT_NE(Stream(OpenStream(dir / "LIB", "wb")).get(), nullptr);

  SetFaultForTests(Fault::kRead, "file", 600);
  {
    Stream s(OpenStream(f, "rb"));
    ASSERT_TRUE(s);
    char buf[1000];
    // The fault lets 600 of the 1000 bytes through and then fails, so the caller sees a short
    // count together with the error flag, as on a real disk error.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, s.get()), 600u);
    EXPECT_TRUE(std::ferror(s.get()));
    // Positioning and the status of the file still work.
    uint64_t size = 0;
    EXPECT_TRUE(StreamSize(s.get(), size));
    EXPECT_EQ(size, 1000u);
  }

  SetFaultForTests(Fault::kWrite, "file", 10);
  {
    Stream s(OpenStream(f, "wb"));
    ASSERT_TRUE(s);
    std::fwrite("0123456789abcdef", 1, 16, s.get());
    // The 16 bytes fit into the stream's buffer, so the fault may not show before the flush; the
    // count from fwrite is therefore not checked. The first 10 bytes do reach the file.
    EXPECT_NE(std::fflush(s.get()), 0);
    EXPECT_TRUE(std::ferror(s.get()));
  }
  EXPECT_EQ(FileContents(f), "0123456789");

  SetFaultForTests(Fault::kRename, "file");
  EXPECT_FALSE(RenameFile(f, dir / "moved"));
  // Here only the target matches the fault; in the line above it was the source. Either one is
  // enough to make the rename fail.
  EXPECT_FALSE(RenameFile(dir / "LIB", f));
  SetFaultForTests(Fault::kRemove, "file");
  EXPECT_FALSE(RemoveFile(f));
  ClearFaultForTests();
  EXPECT_TRUE(RenameFile(f, dir / "moved"));
  EXPECT_TRUE(RemoveFile(dir / "moved"));
  EXPECT_EQ(FileContents(dir / "moved"), "<missing>");
}

TEST_F(ArkonLayer, DirectoryListingAndLargeFiles) {
  PutFile(dir / "a.txt", "a");
  ASSERT_EQ(mkdir((dir / ".hidden").c_str(), 0700), 0);
  ASSERT_EQ(symlink("/etc", (dir / "link").c_str()), 0);
  ASSERT_TRUE(SetFileTimes(dir / "a.txt", 1000000000));
  std::vector<DirEntry> entries;
  ASSERT_TRUE(ListDirectory(dir.path(), entries));
  ASSERT_EQ(entries.size(), 3u);
  // Entries are found by name because their order is not fixed. The three do not include "." and
  // "..", and the link is reported as a link although it leads to a directory.
  for (const DirEntry& e : entries) {
    if (e.name == "a.txt") {
      EXPECT_EQ(e.kind, EntryKind::kFile);
      EXPECT_EQ(e.modTime, 1000000000);
    } else if (e.name == ".hidden") {
      EXPECT_EQ(e.kind, EntryKind::kDirectory);
    } else {
      EXPECT_EQ(e.name, "link");
      EXPECT_EQ(e.kind, EntryKind::kLink);
    }
  }
  EXPECT_FALSE(ListDirectory(dir / "none", entries));

  // A sparse file of 5 GiB: its size in 64 bits.
  std::string big = dir / "big";
  PutFile(big, "");
  ASSERT_EQ(truncate(big.c_str(), 5LL << 30), 0);
  Stream s(OpenStream(big, "rb"));
  uint64_t size = 0;
  ASSERT_TRUE(StreamSize(s.get(), size));
  // 5 GiB is 5368709120, more than 32 bits hold; a size cut to 32 bits would come out as 1 GiB.
  EXPECT_EQ(size, 5ULL << 30);
}

TEST(ArkonListBlocks, GrowAndRelease) {
  int dummy;
  // Both functions allocate only for a null pointer. Given any other they return null and do not
  // hand the old block back, so a caller must not overwrite its only pointer with the result.
  EXPECT_EQ(MallocIfNull(&dummy, 8), nullptr);
  EXPECT_EQ(CallocIfNull(&dummy, 2, 8), nullptr);
  void** list = static_cast<void**>(CallocIfNull(nullptr, 1, sizeof(void*)));
  ASSERT_NE(list, nullptr);
  list[0] = MallocIfNull(nullptr, 16);
  list = ReallocList(list, 2 * sizeof(void*), 1);
  ASSERT_NE(list, nullptr);
  list[1] = nullptr;
  // The entry goes first, since the list holds the only pointer to it.
  std::free(list[0]);
  std::free(list);
  EXPECT_EQ(UserBreak(), 0);
  EXPECT_EQ(AbsDouble(-2.5), 2.5);
}

}  // namespace
}  // namespace qel::arkon
