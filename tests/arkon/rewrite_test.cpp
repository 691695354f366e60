// Failures while a library is written or rewritten, made with the layer's
// fault hook: no failure may leave a library missing, cut, empty or
// changed, nor a temporary behind it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "arkon/platform.h"
#include "library_oracle.h"
#include "member_oracle.h"
#include "program_testing.h"
#include "testing.h"

namespace qel::arkon {
namespace {

using namespace oracle;

class ArkonRewrite : public ArkonProgramTest {
 protected:
  void SetUp() override {
    ArkonProgramTest::SetUp();
    Put("d/a.txt", std::string(3000, 'a'));
    Put("d/b.txt", "bee");
    Put("d/c.txt", "sea");
    ASSERT_EQ(ArkonResult("-C5 lib.ark d -S"), 0);
    original = FileContents("lib.ark");
  }
  void TearDown() override {
    ClearFaultForTests();
    ArkonProgramTest::TearDown();
  }
  bool NoTemporary() {
    for (const auto& e : std::filesystem::directory_iterator("."))
      if (e.path().filename().string().rfind("CL", 0) == 0) return false;
    return true;
  }
  FixedClock clock{1100000000};
  std::string original;
};

TEST_F(ArkonRewrite, AnUnreadableLibraryIsNotReplaced) {
  SetFaultForTests(Fault::kOpen, "lib.ark");
  Put("d/new.txt", "new");
  EXPECT_EQ(ArkonResult("-C5 lib.ark d/new.txt -S"), 25);
  EXPECT_EQ(ArkonResult("-K lib.ark d/a.txt -S"), 25);
  ClearFaultForTests();
  EXPECT_EQ(FileContents("lib.ark"), original);
  // A library is created only where none exists.
  EXPECT_EQ(ArkonResult("-C5 no/such/dir/lib.ark d/new.txt -S"), 27);
  ASSERT_EQ(symlink("nowhere.ark", "dangling.ark"), 0);
  EXPECT_EQ(ArkonResult("-C5 dangling.ark d/new.txt -S"), 25);
  EXPECT_FALSE(std::filesystem::exists("nowhere.ark"));
}

TEST_F(ArkonRewrite, FailedRewritesLeaveTheLibraryAndNoTemporary) {
  const struct {
    Fault fault;
    const char* part;
    uint64_t after;
    const char* command;
    int result;
  } kCases[] = {
      {Fault::kWrite, "CL", 100, "-K lib.ark d/b.txt -S", 28},
      {Fault::kWrite, "CL", 10, "-K lib.ark d/b.txt -S", 28},
      {Fault::kOpen, "CL", 0, "-K lib.ark d/b.txt -S", 27},
      {Fault::kRename, "CL", 0, "-K lib.ark d/b.txt -S", 36},
      {Fault::kWrite, "CL", 100, "-C5 lib.ark d/b.txt -O -S", 28},
      {Fault::kRename, "CL", 0, "-C5 lib.ark d/b.txt -O -S", 36},
      {Fault::kRead, "lib.ark", 200, "-K lib.ark d/c.txt -S", 26},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    SetFaultForTests(c.fault, c.part, c.after);
    EXPECT_EQ(ArkonResult(c.command), c.result);
    ClearFaultForTests();
    EXPECT_EQ(FileContents("lib.ark"), original);
    EXPECT_TRUE(NoTemporary());
  }
  // A rewrite keeps the library's permissions.
  ASSERT_EQ(chmod("lib.ark", 0640), 0);
  ASSERT_EQ(ArkonResult("-K lib.ark d/b.txt -S"), 0);
  struct stat st;
  ASSERT_EQ(stat("lib.ark", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(WalkLibrary(Text(FileContents("lib.ark"))).members.size(), 2u);
}

TEST_F(ArkonRewrite, ReplacingKeepsTheOldMemberOfAFileThatCannotBeOpened) {
  SetFaultForTests(Fault::kOpen, "d/a.txt");
  EXPECT_EQ(ArkonResult("-C5 lib.ark d/a.txt -O -S"), 45);
  ClearFaultForTests();
  WalkedLib w = WalkLibrary(Text(FileContents("lib.ark")));
  ASSERT_EQ(w.members.size(), 3u);
  EXPECT_EQ(w.members[0].Name(), "a.txt");
  EXPECT_EQ(FileContents("lib.ark"), original);  // rewritten to the same bytes
}

TEST_F(ArkonRewrite, AFailedAppendLeavesTheMembersBefore) {
  Put("d/new.txt", std::string(5000, 'n'));
  SetFaultForTests(Fault::kWrite, "lib.ark", 60);
  EXPECT_EQ(ArkonResult("-A lib.ark d/new.txt -S"), 28);
  ClearFaultForTests();
  Bytes library = Text(FileContents("lib.ark"));
  ParsedLib lib = ParseLib(library);
  EXPECT_TRUE(lib.ok);
  EXPECT_EQ(lib.memberCount, 3);
  EXPECT_EQ(Slice(library, 0, original.size()), Text(original));
  // The bytes past the end offset are not part of the library: the next
  // member goes over them.
  ASSERT_EQ(ArkonResult("-A lib.ark d/new.txt -S"), 0);
  WalkedLib w = WalkLibrary(Text(FileContents("lib.ark")));
  EXPECT_EQ(w.members.size(), 4u);
}

TEST_F(ArkonRewrite, ALibraryIsNeverItsOwnMember) {
  // The library named through a link inside the tree it compresses.
  Put("t/file", "f");
  ASSERT_EQ(symlink("../lib.ark", "t/link.ark"), 0);
  ASSERT_EQ(ArkonResult("-A t/link.ark t -S"), 0);
  // A link to the library in the tree.
  ASSERT_EQ(symlink("../lib.ark", "d/alias"), 0);
  ASSERT_EQ(ArkonResult("-A lib.ark d -O -S"), 0);
  WalkedLib w = WalkLibrary(Text(FileContents("lib.ark")));
  std::vector<std::string> names;
  for (const WalkedMember& m : w.members) names.push_back(m.Name());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "file"}));
}

TEST_F(ArkonRewrite, LengthsThatWouldNotFitAreRefused) {
  // A sparse file of 4 GiB.
  std::FILE* fp = std::fopen("big", "wb");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(ftruncate(fileno(fp), int64_t{1} << 32), 0);
  std::fclose(fp);
  ArkonOutput big = RunArkon("-C5 lib.ark big");
  EXPECT_EQ(big.result, 2);
  EXPECT_NE(big.out.find("FILE NON COMPRIMIBILE"), std::string::npos);
  EXPECT_EQ(FileContents("lib.ark"), original);
  std::filesystem::remove("big");
  // A total original length that would pass 4 GiB - 1.
  MemberFields m = StoredMember("", "x", Text("x"));
  LibFields lib;
  lib.fixedTotals = true;
  lib.totalOriginal = 0xFFFFFFF0u;
  lib.memberCount = 1;
  lib.endOffset = static_cast<u32>(51 + MemberHeaderBytes(m).size() + 1);
  Bytes full = LibraryBytes(lib, {m});
  PutFile("full.ark", std::string(full.begin(), full.end()));
  Put("small", std::string(100, 's'));
  EXPECT_EQ(ArkonResult("-A full.ark small -S"), 2);
  EXPECT_EQ(Text(FileContents("full.ark")), full);
}

}  // namespace
}  // namespace qel::arkon
