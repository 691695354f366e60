// Libraries made to write outside the target: stored paths that climb or
// are absolute, names that hold a separator or climb, links planted in the
// target. D -M must write nothing outside its directory; those members give
// file result 20, the others are extracted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library_oracle.h"
#include "member_oracle.h"
#include "program_testing.h"
#include "testing.h"

namespace qel::arkon {
namespace {

using namespace oracle;

// Every file and link below `root`, relative to it.
std::vector<std::string> Everything(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    out.push_back(e.path().lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

class ArkonSafety : public ArkonProgramTest {};

TEST_F(ArkonSafety, ExtractionStaysInItsTarget) {
  std::string outside = dir.path() + "/outside";
  std::string absolute = "\x01" + std::string(outside.substr(1));
  for (char& c : absolute)
    if (c == '/') c = '\x01';
  std::vector<MemberFields> members = {
      StoredMember("", "top.txt", Text("top")),
      StoredMember("..\x01", "climb1", Text("x")),
      StoredMember("a\x01..\x01..\x01", "climb2", Text("x")),
      StoredMember(absolute + "\x01", "absolute", Text("x")),
      StoredMember("a/../../", "slashes", Text("x")),
      StoredMember("ok\x01", "good.txt", Text("good")),
      StoredMember("", "x/../../named", Text("x")),
      StoredMember("", "..", Text("x")),
      StoredMember("", "", Text("x")),
      StoredMember("link\x01", "planted", Text("x")),
      StoredMember("", "victim", Text("x")),
      StoredMember("ok\x01" "deeper\x01", "fine.txt", Text("fine")),
  };
  MemberFields mvs = StoredMember("", "", Text("x"));
  mvs.origin = 0x40;
  mvs.name = EbcdicOf("A.B(..)");
  members.push_back(mvs);
  Bytes library = LibraryBytes({}, members);
  PutFile("lib.ark", std::string(library.begin(), library.end()));
  ASSERT_EQ(WalkLibrary(library).members.size(), members.size());

  ASSERT_EQ(Shell("mkdir -p target outside && echo keep > outside/victim"), 0);
  ASSERT_EQ(symlink(outside.c_str(), "target/link"), 0);
  ASSERT_EQ(symlink((outside + "/victim").c_str(), "target/victim"), 0);
  std::vector<std::string> outsideBefore = Everything(outside);
  std::vector<std::string> scratchBefore = Everything(dir.path());

  ASSERT_EQ(chdir("target"), 0);
  ArkonOutput run = RunArkon("-D ../lib.ark * -M -O -NC");
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(run.result, 20);
  size_t refused = 0;
  for (size_t at = run.out.find("IMPOSSIBILE RICREARE PERCORSO"); at != std::string::npos;
       at = run.out.find("IMPOSSIBILE RICREARE PERCORSO", at + 1))
    ++refused;
  EXPECT_EQ(refused, 10u + 1u);  // ten members and the result

  // Inside the target: the safe members, the links as they were.
  EXPECT_EQ(Everything("target"), (std::vector<std::string>{"link", "ok", "ok/deeper", "ok/deeper/fine.txt",
                                                            "ok/good.txt", "top.txt", "victim"}));
  EXPECT_EQ(FileContents("target/top.txt"), "top");
  EXPECT_EQ(FileContents("target/ok/deeper/fine.txt"), "fine");
  // Outside it: nothing new, nothing changed.
  EXPECT_EQ(Everything(outside), outsideBefore);
  EXPECT_EQ(FileContents("outside/victim"), "keep\n");
  std::vector<std::string> scratchAfter = Everything(dir.path());
  for (const std::string& name : scratchAfter) {
    if (name.rfind("target", 0) == 0) continue;
    EXPECT_NE(std::find(scratchBefore.begin(), scratchBefore.end(), name), scratchBefore.end()) << name;
  }
  for (const char* name : {"/tmp/climb2", "/tmp/named"}) EXPECT_FALSE(std::filesystem::exists(name)) << name;

  // X writes nothing and finds every member whole.
  EXPECT_EQ(ArkonResult("-X lib.ark * -M -S"), 0);
  // The caller's -NP and -NN are used as given.
  ASSERT_EQ(ArkonResult("-D lib.ark top.txt -NP target/../chosen -NN ../picked.txt -S"), 0);
  EXPECT_EQ(FileContents("picked.txt"), "top");
}

}  // namespace
}  // namespace qel::arkon
