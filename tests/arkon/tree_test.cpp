// Whole trees through the driver program, for each kind of member: C with
// -M, the library walked and decoded by the test's own parser, V, X, D -M
// into an empty directory compared with diff -r and by dates, then K of a
// subtree and D again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "arkon/library_format.h"
#include "arkon/run_state.h"
#include "library_oracle.h"
#include "member_oracle.h"
#include "program_testing.h"
#include "testing.h"

namespace qel::arkon {
namespace {

using namespace oracle;

struct TreeFile {
  const char* name;
  std::string bytes;
};

std::vector<TreeFile> TreeFiles() {
  return {
      {"tree/README", "no dot in this name\n"},
      {"tree/.bashrc", "export A=1\n"},
      {"tree/.config/settings", "a dot-directory\n"},
      {"tree/MixedCase.Txt", "Mixed Case\n"},
      {"tree/with blanks.txt", "blanks in the name\n"},
      {"tree/empty", ""},
      {"tree/run70000", std::string(70000, 'r')},
      {"tree/random.bin", [] {
         Bytes b = SeededBytes(1 << 20, 26);
         return std::string(b.begin(), b.end());
       }()},
      {"tree/sub/notes.txt", std::string(3000, 'n') + "\xAF\xAF\xAF tail"},
      {"tree/sub/deeper/nested.txt", "nested\n"},
  };
}

int64_t ModTime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

class ArkonTree : public ArkonProgramTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ArkonProgramTest::SetUp();
    int64_t t = 1100000000;
    for (const TreeFile& f : TreeFiles()) {
      Put(f.name, f.bytes);
      struct timespec times[2] = {{t, 0}, {t, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, f.name, times, 0), 0);
      t += 86400 * 40 + 3601;  // across daylight-saving changes
    }
  }

  // The library walked by the test's parser; each member decoded where
  // the test can, and compared with its file.
  WalkedLib CheckLibrary(const std::string& type) {
    Bytes library = Text(FileContents("lib.ark"));
    WalkedLib w = WalkLibrary(library);
    std::map<std::string, std::string> files;
    for (const TreeFile& f : TreeFiles()) files[f.name] = f.bytes;
    for (const WalkedMember& m : w.members) {
      std::string name = SepToNativeForTest(m.Path()) + m.Name();
      SCOPED_TRACE(name);
      auto it = files.find(name);
      if (it == files.end()) {
        ADD_FAILURE() << "a member no file stands for";
        continue;
      }
      EXPECT_EQ(m.m.origin, 0);
      EXPECT_EQ(m.m.desc, (Bytes{0x20, 0, 0, 0}));
      EXPECT_EQ(m.m.flags, 0);
      EXPECT_EQ(m.m.fileDate, TimeToLocal(run, ModTime(name)));
      u8 t = m.m.type;
      if (type == "A") {
        EXPECT_EQ(t, 98);
      } else if (t != 99) {
        EXPECT_EQ(t, std::stoi(type));
      }
      if (t <= 9 || t >= 98) {
        std::optional<Bytes> original = DecodeMember(library, m);
        if (original) {
          EXPECT_TRUE(*original == Text(it->second));
        }
      }
      files.erase(it);
    }
    for (const auto& [name, bytes] : files) ADD_FAILURE() << name << " has no member";
    return w;
  }

  static std::string SepToNativeForTest(std::string s) {
    for (char& c : s)
      if (c == '\x01') c = '/';
    return s;
  }

  RunState run;  // for TimeToLocal
  ZoneScope rome{"Europe/Rome"};
};

TEST_P(ArkonTree, CompressListVerifyExtractDelete) {
  std::string type = GetParam();
  std::string command = type == "A" ? "-A" : "-C" + type;
  ASSERT_EQ(DriverResult(".", command + " lib.ark tree -M"), 0);
  WalkedLib before = CheckLibrary(type);
  ASSERT_EQ(before.members.size(), TreeFiles().size());
  if (type == "10" || type == "13") {
    // The context model shrinks text; random bytes are stored instead.
    for (const WalkedMember& m : before.members)
      if (m.Name() == "random.bin") {
        EXPECT_EQ(m.m.type, 99);
      }
  }
  EXPECT_EQ(DriverResult(".", "-V lib.ark tree/* -M"), 0);
  EXPECT_EQ(DriverResult(".", "-X lib.ark tree/* -M"), 0);

  ASSERT_EQ(Shell("mkdir out"), 0);
  ASSERT_EQ(DriverResult("out", "-D ../lib.ark tree/* -M"), 0);
  EXPECT_EQ(Shell("diff -r tree out/tree"), 0);
  for (const TreeFile& f : TreeFiles()) EXPECT_EQ(ModTime(std::string("out/") + f.name), ModTime(f.name)) << f.name;

  // K of a subtree keeps the other members byte for byte.
  ASSERT_EQ(DriverResult(".", "-K lib.ark tree/sub/* -M"), 0);
  Bytes oldLib = Text(FileContents("lib.ark"));
  WalkedLib after = WalkLibrary(oldLib);
  Bytes original;
  EXPECT_EQ(after.members.size(), before.members.size() - 2);
  for (const WalkedMember& m : after.members) EXPECT_EQ(m.Path().find("tree\x01sub"), std::string::npos);
  ASSERT_EQ(Shell("mkdir out2 && cp -a tree expected && rm -r expected/sub"), 0);
  ASSERT_EQ(DriverResult("out2", "-D ../lib.ark tree/* -M"), 0);
  EXPECT_EQ(Shell("diff -r expected out2/tree"), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, ArkonTree, ::testing::Values("0", "1", "5", "9", "10", "13", "A"),
                         [](const auto& info) { return std::string("Type") + info.param; });

}  // namespace
}  // namespace qel::arkon
