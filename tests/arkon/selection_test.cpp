// File and member selection: wildcards, the comparisons, the binary search,
// the directory search and the list file, and the output names and paths.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "arkon/library_format.h"
#include "arkon/option_parser.h"
#include "arkon/platform.h"
#include "arkon/output_names.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon/selection.h"
#include "program_testing.h"
#include "testing.h"

namespace qel::arkon {
namespace {

// A star takes text up to the first place where the next pattern character fits and never tries a
// later one. With "*bc" on "abcabc" it stops at the first b, "bc" matches, and the remaining "abc"
// makes the match fail. "*.Z" fails on "A.Z.Z" in the same way.
TEST(ArkonWildMatch, PatternsAndTheirOneWayStars) {
  const struct {
    const char* name;
    const char* pattern;
    bool match;
  } kCases[] = {
      {"readme", "R?ADME", true},  {"ABX", "AB?D", false},    {"A.Z.Z", "*.Z", false},   {"A.Z", "*.Z", true},
      {"noext", "*.*", false},     {"a.b", "*.*", true},      {"", "*", true},           {"", "", true},
      {"x", "", false},            {"", "?", false},          {"abc", "a*", true},       {"abc", "*c", true},
      {"abcabc", "*bc", false},    {"aXbXc", "a*b*c", true},  {"File.TXT", "*.txt", true}, {"abc", "a?c*", true},
      {"abc", "**", true},         {"ab", "a?c", false},      {"a.tar.gz", "*.tar*", true}, {"ab", "abc", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(WildMatch(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(ArkonCompare, CaseInsensitivePathsAndOrder) {
  // CmpPath passes over a leading "/" or "./" on either side; CmpNoCase, further down, counts
  // those characters as part of the name.
  EXPECT_EQ(CmpPath("/a/b", "A/B"), 0);
  EXPECT_EQ(CmpPath("./x", "x"), 0);
  EXPECT_LT(CmpPath("a", "b"), 0);
  EXPECT_LT(CmpPath("a", "ab"), 0);
  EXPECT_GT(CmpPath("ab", "a"), 0);
  EXPECT_EQ(CmpNoCase("Hello", "hELLO"), 0);
  EXPECT_NE(CmpNoCase("./x", "x"), 0);
  // The limit of 3 ends the comparison before X meets y; with 4 the same strings differ.
  EXPECT_EQ(CmpNoCaseN("abcX", "ABCy", 3), 0);
  EXPECT_NE(CmpNoCaseN("abcX", "ABCy", 4), 0);
  // Only ASCII letters fold.
  EXPECT_NE(CmpNoCase("\xE0", "\xC0"), 0);
  // The file list's order: case-insensitive, ties in byte order.
  std::vector<std::string> list = {"b", "A", "a", "sub/x", "Sub/a", "c"};
  // The byte-order tie-break puts "A" (0x41) before "a" (0x61). Without it the two would compare
  // equal, and std::sort could leave them in either order.
  std::sort(list.begin(), list.end(), [](auto& x, auto& y) { return CmpMembers(x, y) < 0; });
  EXPECT_EQ(list, (std::vector<std::string>{"A", "a", "b", "c", "Sub/a", "sub/x"}));
}

// The list must already be in the file list's order, case-insensitive, or halving it would miss
// entries.
TEST(ArkonBSearchName, FindsEveryEntryAndNothingElse) {
  std::vector<std::string> list = {"a", "b/c", "d", "e.txt", "F", "g", "h/i/j"};
  for (size_t count = 0; count <= list.size(); ++count)
    for (size_t i = 0; i < list.size(); ++i) {
      // Only the first `count` entries are searched: with count 3, "e.txt" at index 3 gives -1
      // although the vector holds it. Running through every count covers the empty list and both
      // odd and even lengths.
      long found = BSearchName(list[i], list, count);
      EXPECT_EQ(found, i < count ? static_cast<long>(i) : -1L) << list[i] << " in " << count;
      // An entry with "~" added sorts after that entry but is not in the list, so a match on the
      // beginning alone would show here.
      EXPECT_EQ(BSearchName(list[i] + "~", list, count), -1L);
    }
  EXPECT_EQ(BSearchName("E.TXT", list, list.size()), 3);
  EXPECT_EQ(BSearchName("f", list, list.size()), 4);
  // "0" sorts before the first entry and "z" after the last, so the search has to end at each
  // edge.
  EXPECT_EQ(BSearchName("0", list, list.size()), -1);
  EXPECT_EQ(BSearchName("z", list, list.size()), -1);
}

TEST(ArkonSubpath, StoredPathUnderADirectory) {
  RunState run;
  ResetState(run);
  // Byte 1 is the stored separator. The escape ends at S because S is no hex digit; a directory
  // name beginning with a to f would be read into the escape and needs a split literal.
  std::strcpy(run.file.path, "Data\x01Sub\x01");
  std::string rest;
  // The directory is given with '/' and compared without regard to case; the remainder comes back
  // with '/' and in its stored case.
  EXPECT_TRUE(MatchSubpath(run, &rest, "DATA/"));
  EXPECT_EQ(rest, "Sub/");
  EXPECT_TRUE(MatchSubpath(run, &rest, ""));
  EXPECT_EQ(rest, "Data/Sub/");
  EXPECT_TRUE(MatchSubpath(run, &rest, "data/sub/"));
  EXPECT_EQ(rest, "");
  EXPECT_FALSE(MatchSubpath(run, &rest, "Data/Other/"));
  EXPECT_FALSE(MatchSubpath(run, nullptr, "Data/Sub/More/"));
  std::string path = "../../x/y/";
  // GetDirPart also cuts the leading "../" steps off its argument, so the check of `path` has to
  // follow this call.
  EXPECT_EQ(GetDirPart(path), "../../");
  EXPECT_EQ(path, "x/y/");
}

class ArkonSearch : public ArkonProgramTest {
 protected:
  // Takes a command line through splitting, parsing and the search alone, without ArkonMain, so no
  // library is opened or written.
  std::vector<std::string> Find(const std::string& text) {
    ResetState(run);
    run.words.assign(1, "ARKON");
    EXPECT_TRUE(SplitCmdLine(text, run.words));
    EXPECT_EQ(ParseOptions(run), 0) << text;
    size_t count = run.opt.listFile ? ReadListFile(run) : FindFiles(run);
    EXPECT_EQ(count, run.fileList.size());
    return run.fileList;
  }
  // Keeps what the last Find left in its options and result. Each Find resets it, so checks of
  // these fields must come before the next call.
  RunState run;
};

TEST_F(ArkonSearch, DirectoriesAndTheirFiles) {
  for (const char* name : {"t/b.txt", "t/A.TXT", "t/noext", "t/.dot", "t/sub/x.txt", "t/.cfg/y", "t/sub/deep/z"})
    Put(name, "x");
  // Of the two links to existing things, only the one to a file is selected. The link to a
  // directory, the dangling link and the fifo appear in none of the lists below.
  ASSERT_EQ(symlink("sub", "t/linkdir"), 0);
  ASSERT_EQ(symlink("b.txt", "t/linkfile"), 0);
  ASSERT_EQ(symlink("nowhere", "t/dangling"), 0);
  ASSERT_EQ(mkfifo("t/fifo", 0600), 0);
  using L = std::vector<std::string>;
  // A directory selects every file in it, names without a dot too.
  EXPECT_EQ(Find("-C5 lib t"), (L{".dot", "A.TXT", "b.txt", "linkfile", "noext"}));
  // The names in the list are relative to this part, which is kept once for all of them.
  EXPECT_EQ(run.opt.dirPart, "t/");
  EXPECT_EQ(Find("-C5 lib t/*.*"), (L{".dot", "A.TXT", "b.txt"}));
  // -Y leaves out what its pattern matches, here too without regard to case: "a*" drops A.TXT.
  EXPECT_EQ(Find("-C5 lib t/*.txt -Y a*"), (L{"b.txt"}));
  // -M enters dot-directories, never a linked one.
  EXPECT_EQ(Find("-C5 lib t -M"), (L{".cfg/y", ".dot", "A.TXT", "b.txt", "linkfile", "noext", "sub/deep/z",
                                     "sub/x.txt"}));
  EXPECT_EQ(Find("-C5 lib t/*.txt -M"), (L{"A.TXT", "b.txt", "sub/x.txt"}));
  // The root goes to the prefix: stored paths have none.
  std::string abs = dir.path() + "/t/*.txt";
  EXPECT_EQ(Find("-C5 lib " + abs), (L{"A.TXT", "b.txt"}));
  EXPECT_EQ(run.opt.rootPrefix, "/");
  // The root prefix, this part and a listed name together give the full path again, so the leading
  // '/' is dropped here.
  EXPECT_EQ(run.opt.dirPart, dir.path().substr(1) + "/t/");
  EXPECT_EQ(Find("-C5 lib ./t/../t/b.txt"), (L{"b.txt"}));
  EXPECT_EQ(run.opt.rootPrefix, "./");
  EXPECT_EQ(run.opt.dirPart, "t/../t/");
  EXPECT_EQ(Find("-C5 lib missing/*"), L{});
}

TEST_F(ArkonSearch, DateRangeOfTheLocalModificationTime) {
  // Replaces the fixture's UTC, under which the file "at" would still belong to 1999/03/31; a
  // comparison in UTC would pick the wrong day.
  ZoneScope rome("Europe/Rome");
  // Local 1999/04/01 00:00:00 in Rome (summer time) is 1999/03/31 22:00 UTC.
  const int64_t kLocalMidnight = 922917600;
  for (const auto& [name, t] : std::vector<std::pair<std::string, int64_t>>{
           {"d/before", kLocalMidnight - 1}, {"d/at", kLocalMidnight}, {"d/after", kLocalMidnight + 86400}}) {
    Put(name, "x");
    // The second entry is the modification time, the one that -D tests; the first is the access
    // time.
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  }
  using L = std::vector<std::string>;
  EXPECT_EQ(Find("-C5 lib d -D 1999/04/01"), (L{"at"}));
  // With a comma after it, the date itself is left out: selection starts at the next midnight,
  // exactly the time of "after".
  EXPECT_EQ(Find("-C5 lib d -D 1999/04/01,"), (L{"after"}));
  // "Earlier" is before the last second of the day, without it.
  EXPECT_EQ(Find("-C5 lib d -D ,1999/03/31"), L{});
  // "at" is the first second of the day named, well before its last second, so it counts as
  // earlier; "after" lies past the day.
  EXPECT_EQ(Find("-C5 lib d -D ,1999/04/01"), (L{"at", "before"}));
  EXPECT_EQ(Find("-C5 lib d -D 1999/03/31,1999/04/01"), (L{"at", "before"}));
}

TEST_F(ArkonSearch, ListFile) {
  // Covers a line of blanks, an empty line, a CR before the newline, trailing blanks and a last
  // line without a newline. The names need not exist: none of these files is made.
  Put("list", "zeta\n  \nX\r\nalpha \t\n./dir/Name With Blanks\n\nlast");
  using L = std::vector<std::string>;
  // "./dir/..." keeps its prefix in the list but sorts as "dir/...", between "alpha" and "last".
  EXPECT_EQ(Find("-C5 lib @list"), (L{"alpha", "./dir/Name With Blanks", "last", "X", "zeta"}));
  EXPECT_EQ(run.opt.pattern, "*");
  Find("-C5 lib @missing");
  // An unreadable list file is reported through the run's result; the file list just stays as long
  // as the count returned.
  EXPECT_EQ(run.result, kResultInputOpen);
}

TEST_F(ArkonSearch, OutputNames) {
  RunState r;
  // Stored names and paths that climb, are absolute or come out empty are unsafe, while what the
  // caller gives with -NN or -NP is taken as it stands. With -NC, origin 0x40 keeps the member in
  // parentheses or the part after the last dot; "NODOT" has neither, so no name is left.
  const struct {
    const char* options;
    u8 origin;
    const char* path;  // stored, '/' for the separator byte
    const char* name;
    const char* shown;
    bool safe;
  } kCases[] = {
      {"", 0x00, "A/B/", "f.txt", "f.txt", true},
      {"-M", 0x00, "A/B/", "f.txt", "A/B/f.txt", true},
      {"-M -NP .", 0x00, "A/B/", "f.txt", "f.txt", true},
      {"-NP out/dir", 0x00, "A/B/", "f.txt", "out/dir/f.txt", true},
      {"-M -NN new.txt", 0x00, "A/", "f.txt", "A/new.txt", true},
      {"-NC", 0x20, "", "REPORT.LIS;12", "REPORT.LIS", true},
      {"", 0x20, "", "REPORT.LIS;12", "REPORT.LIS;12", true},
      {"-NC", 0x40, "", "USER.SOURCE.COBOL(PAYROLL)", "PAYROLL", true},
      {"-NC", 0x40, "", "USER.DATA.TEXT", "TEXT", true},
      {"-NC", 0x40, "", "NODOT", "", false},
      {"-NC", 0x40, "", "OPEN(MEMBER", "", false},
      {"-NC -NN kept", 0x40, "", "USER.DATA.TEXT", "kept", true},
      {"-M", 0x00, "../x/", "f", "", false},
      {"-M", 0x00, "a/../../x/", "f", "", false},
      {"-M", 0x00, "/etc/", "f", "", false},
      {"-M", 0x00, "a//./b/", "f", "a/b/f", true},
      {"", 0x00, "", "a/b", "", false},
      {"", 0x00, "", "..", "", false},
      {"", 0x00, "", ".", "", false},
      {"", 0x00, "", "", "", false},
      {"-NN ../caller/chose", 0x00, "", "..", "../caller/chose", true},
      {"-NP ../up", 0x00, "../x/", "f", "../up/f", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.options << " " << c.path << c.name);
    // The same state serves every row, so the options of the row before must be cleared first.
    ResetState(r);
    r.words.assign(1, "ARKON");
    ASSERT_TRUE(SplitCmdLine(std::string("-D lib f ") + c.options, r.words));
    ASSERT_EQ(ParseOptions(r), 0);
    r.file.origin = c.origin;
    std::string path = SepToInternal(c.path);
    std::strcpy(r.file.path, path.c_str());
    std::strcpy(r.file.name, c.name);
    OutName out;
    BuildOutName(r, out);
    EXPECT_EQ(out.safe, c.safe);
    // An unsafe result has no name to compare; `shown` is empty in those rows only as a filler.
    if (c.safe) {
      EXPECT_EQ(out.Shown(), c.shown);
    }
  }
}

TEST_F(ArkonSearch, MakePathCreatesEachMissingDirectory) {
  RunState r;
  EXPECT_EQ(MakePath(r, "p/q/s/"), kResultOk);
  EXPECT_TRUE(IsDirectory("p/q/s"));
  // Without a trailing '/' the last part is still taken as a directory and made.
  EXPECT_EQ(MakePath(r, dir.path() + "/abs/one"), kResultOk);
  EXPECT_TRUE(IsDirectory("abs/one"));
  Put("file", "x");
  // A plain file stands where a directory is needed, so the path cannot be made.
  EXPECT_EQ(MakePath(r, "file/sub/"), kResultMakePath);
  EXPECT_EQ(MakePath(r, "p/file2/../q/"), kResultOk);  // p/file2 is made, then p/q is there
  // An empty path and the root leave nothing to create, which counts as success.
  EXPECT_EQ(MakePath(r, ""), kResultOk);
  EXPECT_EQ(MakePath(r, "/"), kResultOk);
}

}  // namespace
}  // namespace qel::arkon
