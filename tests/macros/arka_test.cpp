// ARKA: the lines it gives ARKON (caught by the runner hook and split by
// ARKON's own word splitter), the quoting of names, the map of results, and
// whole runs on a mixed-case tree: cmp, dcp into an empty directory beside
// diff -r, chk, del and the result file against the alerts returned, and
// rebuild of an empty or missing library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arkon/program.h"
#include "macros/arka.h"
#include "macros/file_macro_testing.h"
#include "support/alerts.h"
#include "testing.h"

namespace qel {
namespace {

// What the runner hook saw, and the result it gives back.
std::vector<std::string> Lines;
i16 RunnerResult = 0;

i16 CatchLine(const char* text, const u16* length, u16* result) {
  Lines.emplace_back(text, *length);
  *result = static_cast<u16>(RunnerResult);
  return RunnerResult;
}

// The words ARKON makes of a line, without its own word 0.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  EXPECT_TRUE(arkon::SplitCmdLine(line, words)) << line;
  return words;
}

class Arka : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAlertsForTests();
    Lines.clear();
    RunnerResult = 0;
    ASSERT_TRUE(dir_.made());
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    ArkaUseRunnerForTests(nullptr);
    ASSERT_EQ(chdir(previous_), 0);
  }

  // The one line a command gives ARKON, caught.
  std::string LineOf(const std::string& command, u16 expected = 0) {
    ArkaUseRunnerForTests(CatchLine);
    Lines.clear();
    EXPECT_EQ(RunMacro(ARKA, command), expected) << command;
    ArkaUseRunnerForTests(nullptr);
    EXPECT_EQ(Lines.size(), 1u) << command;
    return Lines.empty() ? "" : Lines[0];
  }

  ScratchDir dir_{"arka_test"};
  char previous_[4096];
};

TEST_F(Arka, EachSubCommandFormsItsLine) {
  struct Case {
    const char* command;
    const char* line;
  };
  const Case cases[] = {
      {"cmp -lib L -fin F", "-c5 \"L\" \"F\" -nologo"},
      {"cmp -lib L -fin F -mode 9", "-c9 \"L\" \"F\" -nologo"},
      {"cmp -lib L -fin F -mode 20", "-c20 \"L\" \"F\" -nologo"},
      {"dcp -lib L -fout F", "-d  \"L\" \"F\" -nologo"},
      {"dcp -append -lib L -dcpbin -fout F", "-db \"L\" \"F\" -a -nologo"},
      {"del -lib L -fcmp F", "-k \"L\" \"F\" -nologo"},
      {"chk -lib L -fcmp F", "-x \"L\" \"F\" -nologo"},
      {"dump -lib L -fcmp F", "-v  \"L\" \"F\" -nologo"},
      {"dump -lib L -fcmp F -sort -quick", "-vs \"L\" \"F\" -q -nologo"},
      {"rebuild -lib L -libout M", "-r \"L\" \"M\" -nologo"},
      // The switches in their fixed order, whatever the order given.
      {"dcp -dcptbl T -result R -excl E -nc -path -np P -s -o -nn N -lib L -fout F",
       "-d  \"L\" \"F\" -nn \"N\" -o -s -np \"P\" -m -nc -y \"E\" -e \"R\" -xtbl \"T\" -nologo"},
      {"cmp -lib L -fin @list -result R -excl E -path -np P -nn N -o",
       "-c5 \"L\" \"@list\" -nn \"N\" -o -np \"P\" -m -y \"E\" -e \"R\" -nologo"},
      {"rebuild -lib L -libout M -path -result R -s", "-r \"L\" \"M\" -s -m -e \"R\" -nologo"},
  };
  for (const Case& c : cases) EXPECT_EQ(LineOf(c.command), c.line) << c.command;
}

TEST_F(Arka, OptionsOfOtherSubCommandsAreRefused) {
  ArkaUseRunnerForTests(CatchLine);
  for (const char* command : {"cmp -lib L -fin F -sort", "del -lib L -fcmp F -mode 3", "chk -lib L -fcmp F -nn X",
                              "rebuild -lib L -libout M -excl E", "dump -lib L", "cmp -fin F"}) {
    EXPECT_NE(RunMacro(ARKA, command), 0) << command;
  }
  EXPECT_TRUE(Lines.empty());
}

// ARKON's splitter gives back every name whole, and no name adds a word.
TEST_F(Arka, QuotedNamesSplitBackIntoThemselves) {
  const std::vector<std::string> names = {
      "plain",  "with blanks",    "\"",       "a\"b",   "\"quoted\"", "end\\", "end\\\\", "\\",
      "\\\\",   "a\\\"b",          "mid\\dle", "-o",     "-o -s",      "-nologo", "x\" -o \"y", "\" -e \"z",
      "-Mixed Case.Txt", "tab\there", "trail\\\" ",
  };
  for (const std::string& name : names) {
    const std::string line = "-x " + ArkonQuote(name) + " " + ArkonQuote(name + "2") + " -nologo";
    EXPECT_EQ(Words(line), (std::vector<std::string>{"-x", name, name + "2", "-nologo"})) << name << " | " << line;
  }
}

// Through the whole macro: the names the command text can carry reach
// ARKON as its words 2 and 3 and as the values of the switches.
TEST_F(Arka, NamesReachArkonAsThemselves) {
  const std::string line = LineOf(
      "cmp -lib \"-o My Lib.ark\" -fin \"Dir With\\ Blanks\\\" -nn \"-s\" -np \"a b\\\\\" -result \"-e r\"");
  EXPECT_EQ(Words(line), (std::vector<std::string>{"-c5", "-o My Lib.ark", "Dir With\\ Blanks\\", "-nn", "-s", "-np",
                                                    "a b\\\\", "-e", "-e r", "-nologo"}));
  // ARKON itself refuses a value that begins with a dash, so such a name
  // never becomes an option; the library and file are taken by position.
  PutFile("-o data", "the data\n");
  EXPECT_EQ(RunMacro(ARKA, "cmp -lib \"-o Lib.ark\" -fin \"-o data\" -s"), 0);
  std::filesystem::create_directory("out");
  ASSERT_EQ(chdir("out"), 0);
  EXPECT_EQ(RunMacro(ARKA, "dcp -lib \"../-o Lib.ark\" -fout \"-o data\" -s"), 0);
  EXPECT_EQ(FileContents("-o data"), "the data\n");
  EXPECT_EQ(RunMacro(ARKA, "dcp -lib \"../-o Lib.ark\" -fout \"-o data\" -nn \"-o\" -s"), 160);
  ASSERT_EQ(chdir(".."), 0);
}

TEST_F(Arka, ResultsMapToAlerts) {
  struct Case {
    i16 result;
    const char* command;
    u16 alert;
  };
  const Case cases[] = {
      {0, "chk -lib L -fcmp F", 0},         {1, "cmp -lib L -fin F", 151},
      {6, "dcp -lib L -fout F", 156},       {6, "cmp -lib L -fin F", 156},
      {6, "rebuild -lib L -libout M", 206}, {7, "dump -lib L -fcmp F", 30},
      {8, "del -lib L -fcmp F", 158},       {10, "cmp -lib L -fin F -mode 20", 160},
      {14, "chk -lib L -fcmp F", 203},      {19, "dcp -lib L -fout F", 10},
      {25, "rebuild -lib L -libout M", 175}, {32, "del -lib L -fcmp F", 182},
      {38, "dump -lib L -fcmp F", 30},      {55, "dcp -lib L -fout F", 168},
      {56, "dcp -lib L -fout F", 30},       {-1, "dcp -lib L -fout F", 30},
  };
  for (const Case& c : cases) {
    RunnerResult = c.result;
    LineOf(c.command, c.alert);
    if (c.alert) {
      EXPECT_EQ(StatusWord, c.alert) << c.result;
    }
  }
}

TEST_F(Arka, FileLengthFromTheStatus) {
  PutFile("five", "12345");
  PutFile("empty", "");
  EXPECT_EQ(FileLength("five"), 5);
  EXPECT_EQ(FileLength("empty"), 0);
  EXPECT_EQ(FileLength("missing"), -1);
}

TEST_F(Arka, RebuildOfAnEmptyLibraryGives249WithoutArkon) {
  PutFile("empty.ark", "");
  ArkaUseRunnerForTests(CatchLine);
  EXPECT_EQ(RunMacro(ARKA, "rebuild -lib empty.ark -libout new.ark"), 249);
  EXPECT_TRUE(Lines.empty());
  EXPECT_FALSE(std::filesystem::exists("new.ark"));
  // A missing library goes to ARKON, which reports it.
  EXPECT_EQ(LineOf("rebuild -lib missing.ark -libout new.ark"), "-r \"missing.ark\" \"new.ark\" -nologo");
  EXPECT_EQ(RunMacro(ARKA, "rebuild -lib missing.ark -libout new.ark -s"), 175);
  EXPECT_FALSE(std::filesystem::exists("new.ark"));
}

// The first field of every line of a result file: ARKON writes the alert
// code there under -nologo.
std::vector<int> ResultCodes(const std::string& path) {
  std::vector<int> codes;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) codes.push_back(std::stoi(line.substr(0, 3)));
  return codes;
}

struct TreeFile {
  const char* name;
  std::string bytes;
};

std::vector<TreeFile> Tree() {
  return {
      {"Mixed Tree/Read Me.TXT", "mixed case and blanks\n"},
      {"Mixed Tree/lower.txt", std::string(20000, 'l')},
      {"Mixed Tree/Sub Dir/UPPER.BIN", AsString(SeededBytes(70000, 401))},
      {"Mixed Tree/Sub Dir/Deeper/Nested File", "nested\n"},
      {"Mixed Tree/empty", ""},
  };
}

TEST_F(Arka, TreeThroughCmpDcpChkDelDump) {
  for (const TreeFile& f : Tree()) {
    std::filesystem::path p(f.name);
    std::filesystem::create_directories(p.parent_path());
    PutFile(f.name, f.bytes);
  }
  ASSERT_EQ(RunMacro(ARKA, "cmp -lib \"Tree Lib.ark\" -fin \"Mixed Tree\" -path -mode 9 -s"), 0);
  EXPECT_EQ(RunMacro(ARKA, "chk -lib \"Tree Lib.ark\" -fcmp \"Mixed Tree/*\" -path -s -result chk.txt"), 0);
  EXPECT_EQ(ResultCodes("chk.txt"), std::vector<int>(Tree().size(), 0));

  std::filesystem::create_directory("Out Dir");
  ASSERT_EQ(chdir("Out Dir"), 0);
  EXPECT_EQ(RunMacro(ARKA, "dcp -lib \"../Tree Lib.ark\" -fout \"Mixed Tree/*\" -path -s"), 0);
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(std::system("diff -r 'Mixed Tree' 'Out Dir/Mixed Tree'"), 0);
  // Again into the same place: every file is there already.
  ASSERT_EQ(chdir("Out Dir"), 0);
  EXPECT_EQ(RunMacro(ARKA, "dcp -lib \"../Tree Lib.ark\" -fout \"Mixed Tree/*\" -path -s -result ../again.txt"), 156);
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(ResultCodes("again.txt"), std::vector<int>(Tree().size(), 156));

  // del of one member: its line says 158, the call succeeds.
  EXPECT_EQ(RunMacro(ARKA, "del -lib \"Tree Lib.ark\" -fcmp \"Mixed Tree/Sub Dir/UPPER.BIN\" -path -s -result del.txt"),
            0);
  EXPECT_EQ(ResultCodes("del.txt"), std::vector<int>{158});
  EXPECT_EQ(RunMacro(ARKA, "dump -lib \"Tree Lib.ark\" -fcmp \"*\" -path -s -result r.txt"), 0);
  EXPECT_EQ(ResultCodes("r.txt"), std::vector<int>(Tree().size() - 1, 0));
  // The deleted member is no longer there: the alert and the file agree.
  const u16 gone = RunMacro(ARKA, "dump -lib \"Tree Lib.ark\" -fcmp \"Mixed Tree/Sub Dir/UPPER.BIN\" -path -s -result r.txt");
  EXPECT_EQ(gone, 182);
  EXPECT_EQ(ResultCodes("r.txt"), std::vector<int>{gone});
  // rebuild of a whole library gives one that holds the same members, each
  // line "File ripristinato".
  EXPECT_EQ(RunMacro(ARKA, "rebuild -lib \"Tree Lib.ark\" -libout \"New Lib.ark\" -s -result rebuilt.txt"), 0);
  EXPECT_EQ(ResultCodes("rebuilt.txt"), std::vector<int>(Tree().size() - 1, 167));
  EXPECT_EQ(RunMacro(ARKA, "rebuild -lib \"Tree Lib.ark\" -libout \"New Lib.ark\" -s"), 206);
  EXPECT_EQ(RunMacro(ARKA, "chk -lib \"New Lib.ark\" -fcmp \"*\" -path -s"), 0);
  // A type ARKON does not know.
  EXPECT_EQ(RunMacro(ARKA, "cmp -lib other.ark -fin \"Mixed Tree\" -mode 20 -s"), 160);
  EXPECT_FALSE(std::filesystem::exists("other.ark"));
}

}  // namespace
}  // namespace qel
