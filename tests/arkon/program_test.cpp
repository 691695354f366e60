// The archiver's entry and its option parser: the command line split and
// upper-cased, every option into the option block, result texts and their
// alert codes, and what a whole run answers for each kind of command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arkon/library_format.h"
#include "arkon/option_parser.h"
#include "arkon/passwords.h"
#include "arkon/program.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "password_oracle.h"
#include "program_testing.h"
#include "testing.h"

namespace qel::arkon {
namespace {

using Words = std::vector<std::string>;

// SplitCmdLine adds to the words already present, so the program name goes in first, as in a real
// call, and is taken out again before the comparison.
Words Split(const std::string& text) {
  Words words{"ARKON"};
  EXPECT_TRUE(SplitCmdLine(text, words)) << text;
  words.erase(words.begin());
  return words;
}

TEST(ArkonCommandLine, SplitOnBlanksWithQuotes) {
  // Quotes are dropped wherever they stand and only keep blanks from splitting, so x"a b"y is one
  // word. A backslash counts only before a quote, which it makes literal, and an empty pair of
  // quotes gives no word. Blanks alone separate; a tab is part of its word.
  const struct {
    const char* text;
    Words words;
  } kCases[] = {
      {"", {}},
      {"    ", {}},
      {"-C5 lib  files", {"-C5", "lib", "files"}},
      {"\"a b\"", {"a b"}},
      {"x\"a b\"y z", {"xa by", "z"}},
      {"\"a \\\"q\\\" b\"", {"a \"q\" b"}},
      {"\\\"x", {"\"x"}},
      {"a\\b c\\", {"a\\b", "c\\"}},
      {"\"\" x \"\"", {"x"}},
      {"\"open to the end", {"open to the end"}},
      {"tab\tstays", {"tab\tstays"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(Split(c.text), c.words) << c.text;

  // 19 words after "ARKON", of up to 511 characters.
  std::string nineteen;
  // Each word brings its own blank, and the last blank adds no word, so this is exactly 19. The
  // "w" added further down is the twentieth and is refused.
  for (int i = 0; i < 19; ++i) nineteen += "w ";
  Words words{"ARKON"};
  EXPECT_TRUE(SplitCmdLine(nineteen, words));
  // The list is cut back to the program name before each call, because leftover words would count
  // towards the limit.
  words.assign(1, "ARKON");
  EXPECT_FALSE(SplitCmdLine(nineteen + "w", words));
  words.assign(1, "ARKON");
  EXPECT_TRUE(SplitCmdLine(std::string(511, 'x'), words));
  words.assign(1, "ARKON");
  EXPECT_FALSE(SplitCmdLine(std::string(512, 'x'), words));
}

TEST(ArkonCommandLine, UpcaseKeepsNamesAndPasswords) {
  Words words = {"ARKON", "-d", "Lib.ark", "Dir/File.txt", "-nn", "New.Name", "-npx", "Out/Dir", "-e", "Res.txt",
                 "-xtbl", "Tab.bin", "-pf", "PassWord", "-pln", "Other", "-t", "text", "-y", "*.o"};
  // The two words after the command, library and file, keep their case by position. Later words
  // depend on the option before them: names and passwords stay as typed, while the values of -T
  // and -Y are raised like the options themselves.
  UpcaseArgs(words);
  Words expected = {"ARKON", "-D", "Lib.ark", "Dir/File.txt", "-NN", "New.Name", "-NPX", "Out/Dir", "-E", "Res.txt",
                    "-XTBL", "Tab.bin", "-PF", "PassWord", "-PLN", "Other", "-T", "TEXT", "-Y", "*.O"};
  EXPECT_EQ(words, expected);
  // Only ASCII letters change.
  words = {"ARKON", "-d", "l", "f", "-t", "\xC3\xA0\xE9z"};
  UpcaseArgs(words);
  EXPECT_EQ(words[5], "\xC3\xA0\xE9Z");
}

class ArkonParse : public ::testing::Test {
 protected:
  // Parses one command line on a fresh state, so nothing of an earlier call in the same test
  // remains in run.opt. The output is caught because the parser may print the type table; it is
  // kept in printed for the tests that look at it.
  i16 Parse(const std::string& text) {
    ResetState(run);
    run.words.assign(1, "ARKON");
    EXPECT_TRUE(SplitCmdLine(text, run.words));
    testing::internal::CaptureStdout();
    i16 code = ParseOptions(run);
    printed = testing::internal::GetCapturedStdout();
    return code;
  }
  RunState run;
  std::string printed;
};

TEST_F(ArkonParse, CommandWordsAndTypes) {
  // The type is the number after the letter, leading zeros allowed and other characters after the
  // digits ignored: "-C7Z" is 7, "-C0098" is 98. A bare -C means 5 and -A means C with 98. 354 is
  // 256 + 98, so it would pass as 98 if it were cut to a byte before the range check.
  const struct {
    const char* text;
    i16 result;
    char command;
    u8 type;
  } kCases[] = {
      {"-C L F", 0, 'C', 5},     {"-C0 L F", 0, 'C', 0},    {"-C7Z L F", 0, 'C', 7},  {"-c13 l f", 0, 'C', 13},
      {"-C98 L F", 0, 'C', 98},  {"-C0098 L F", 0, 'C', 98}, {"-A L F", 0, 'C', 98},  {"-Axyz L F", 0, 'C', 98},
      {"-C14 L F", 10, 'C', 0},  {"-C99 L F", 10, 'C', 0},  {"-C354 L F", 10, 'C', 0},
      {"-C4294967394 L F", 10, 'C', 0},  // 2^32 + 98 must not wrap to 98
      {"-CX L F", 10, 'C', 0},   {"-C5 L", 10, 'C', 5},     {"-Z L F", 10, 0, 0},     {"C L F", 10, 0, 0},
      {"- L F", 10, 0, 0},       {"-K L F", 0, 'K', 0},     {"-X L F", 0, 'X', 0},    {"-R L F", 0, 'R', 0},
      {"-VQ L F", 0, 'V', 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(c.text), c.result);
    // A zero command marks rows where the command word itself is refused, and nothing is claimed
    // about the field then.
    if (c.command) {
      EXPECT_EQ(run.opt.command, c.command);
    }
    // After an error the type is left open, so the types in the failing rows are not compared.
    if (c.result == 0) {
      EXPECT_EQ(run.opt.type, c.type);
    }
  }
  EXPECT_EQ(Parse("-DB L F"), 0);
  EXPECT_TRUE(run.opt.binary);
  EXPECT_EQ(Parse("-VS L F"), 0);
  EXPECT_TRUE(run.opt.sortedView);
  // -CH prints the type table and ends the parse at once.
  EXPECT_EQ(Parse("-ch"), 0);
  EXPECT_TRUE(run.opt.typeHelp);
  // The printed table calls 14 to 99 reserved, although the parser accepts 98, the type that -A
  // sets.
  EXPECT_NE(printed.find("!   14-99                                   Riservato"), std::string::npos);
  // The type of one call is not the next one's.
  EXPECT_EQ(Parse("-C9 L F"), 0);
  EXPECT_EQ(Parse("-C L F"), 0);
  EXPECT_EQ(run.opt.type, 5);
}

TEST_F(ArkonParse, OptionsAndTheirSyntax) {
  // Some rows depend on a second option. -PLN needs -PL beside it. -NN with a wildcard is accepted
  // for D together with -A, but not for C. A list file goes only with C, and not with -NN. A table
  // that cannot be read gives 53, apart from the 10 of a syntax error, and 1999/02/29 fails
  // because 1999 is no leap year.
  const struct {
    const char* text;
    i16 result;
  } kCases[] = {
      {"-D L F -A -I -M -NC -O -Q -S", 0},
      {"-D L F -AX -IX -MX -NCX -OX -QX -SX -NOX", 0},  // characters after those shown are not checked
      {"-D L F stray", 10},
      {"-D L F -", 10},
      {"-D L F -Z", 10},
      {"-D L F -K", 10},
      {"-D L F -KX", 10},
      {"-D L F -KF", 0},
      {"-D L F -NX", 10},
      {"-D L F -N", 10},
      {"-D L F -LOGF2S", 0},
      {"-D L F -LOGV", 0},
      {"-D L F -LOGV3FXYZ", 0},
      {"-D L F -LOG", 10},
      {"-D L F -LOGX", 10},
      {"-D L F -LOGF4", 10},
      {"-D L F -LOGF2X", 10},
      {"-D L F -LDATEX", 10},
      {"-D L F -LX", 10},
      {"-D L F -PL", 10},
      {"-D L F -PL -O", 10},
      {"-D L F -PX value", 10},
      {"-D L F -PX", 10},
      {"-D L F -XQ value", 10},
      {"-D L F -X", 10},
      {"-D L F -XTBL /nonexistent/table", 53},
      {"-D L F -T", 10},
      {"-D L F -Y", 10},
      {"-D L F -D", 10},
      {"-D L F -D 1999", 0},
      {"-D L F -D 1999/13", 10},
      {"-D L F -D 1999/02/29", 10},
      {"-D L F -D 1999,2000", 0},
      {"-D L F -EX", 10},
      {"-D L F -E", 10},
      {"-D L F -PF bad/4", 10},
      {"-D L F -PLN new", 10},
      {"-V L F -PLN new", 10},
      {"-D L F -PL old -PLN new", 0},
      {"-V L F -PL old -PLN new", 0},
      {"-D L *.X -NN NAME", 10},
      {"-D L A?B -NN NAME", 10},
      {"-D L *.X -NN NAME -A", 0},
      {"-C L *.X -NN NAME -A", 10},
      {"-C L F.X -NN NAME", 0},
      {"-C L @LIST -NN NAME", 10},
      {"-C L @LIST", 0},
      {"-D L @LIST", 10},
      {"-K L @LIST", 10},
  };
  for (const auto& c : kCases) EXPECT_EQ(Parse(c.text), c.result) << c.text;
  // The limits of the values.
  const std::string n255(255, 'n'), n256(256, 'n');
  EXPECT_EQ(Parse("-D " + n255 + " F"), 0);
  EXPECT_EQ(Parse("-D " + n256 + " F"), 10);
  for (const char* option : {"-NN", "-NP", "-T", "-Y"}) {
    EXPECT_EQ(Parse(std::string("-D L F ") + option + " " + n255), 0) << option;
    EXPECT_EQ(Parse(std::string("-D L F ") + option + " " + n256), 10) << option;
  }
  EXPECT_EQ(Parse("-D L F -E " + std::string(119, 'e')), 0);
  EXPECT_EQ(Parse("-D L F -E " + std::string(120, 'e')), 10);
  // -NOLOGO holds even when the parse fails.
  EXPECT_EQ(Parse("-Z L F -NOLOGO"), 10);
  EXPECT_TRUE(run.opt.noLogo);
}

TEST_F(ArkonParse, OptionValues) {
  // Everything is typed in mixed case to show which values are raised: only those of -T and -Y.
  // The file argument is also split into directory and pattern, and -NP gets the closing slash it
  // lacks.
  ASSERT_EQ(Parse("-d Lib.Ark Dir/Sub/Pat*.Txt -nn New.Txt -np Out/Dir -e Res.Txt -t Testo -y *.bak -s -a"), 0);
  const OptionBlock& opt = run.opt;
  EXPECT_EQ(opt.command, 'D');
  EXPECT_EQ(opt.library, "Lib.Ark");
  EXPECT_EQ(opt.dirPart, "Dir/Sub/");
  EXPECT_EQ(opt.pattern, "Pat*.Txt");
  EXPECT_TRUE(opt.newName);
  EXPECT_EQ(opt.newNameText, "New.Txt");
  EXPECT_TRUE(opt.newPath);
  EXPECT_EQ(opt.newPathText, "Out/Dir/");
  EXPECT_TRUE(opt.esito);
  EXPECT_EQ(opt.esitoName, "Res.Txt");
  EXPECT_EQ(opt.text, "TESTO");
  EXPECT_TRUE(opt.exclude);
  EXPECT_EQ(opt.excludePattern, "*.BAK");
  EXPECT_TRUE(opt.silent);

  // -NP: "." the empty path; the root stays only for D.
  ASSERT_EQ(Parse("-C L F -NP ."), 0);
  EXPECT_TRUE(run.opt.newPath);
  EXPECT_EQ(run.opt.newPathText, "");
  // For C the root is taken off the front, but the "./" inside stays, and a path that already ends
  // in a slash gets no second one.
  ASSERT_EQ(Parse("-C L F -NP /abs/./dir/"), 0);
  EXPECT_EQ(run.opt.newPathText, "abs/./dir/");
  ASSERT_EQ(Parse("-D L F -NP /abs/dir"), 0);
  EXPECT_EQ(run.opt.newPathText, "/abs/dir/");
  // -ED and -EDX name "ESITO".
  for (const char* text : {"-D L F -ED", "-D L F -EDX"}) {
    ASSERT_EQ(Parse(text), 0);
    EXPECT_TRUE(run.opt.esito);
    EXPECT_EQ(run.opt.esitoName, "ESITO");
  }
  // The last -L option counts.
  ASSERT_EQ(Parse("-D L F -LDATE -LOGF"), 0);
  // -LOG sets the listing back to 0, so it wipes out an earlier -LDATE; in the other order the
  // dates win.
  EXPECT_EQ(run.opt.listing, 0);
  ASSERT_EQ(Parse("-D L F -LOGF -LDATE"), 0);
  EXPECT_EQ(run.opt.listing, kListDates);
  ASSERT_EQ(Parse("-D L F -LRUN"), 0);
  EXPECT_EQ(run.opt.listing, kListProgress);
  // A word with a dash in the library's place is the library.
  ASSERT_EQ(Parse("-D -S F"), 0);
  // The second and third words are taken by position before options are looked for, so this -S is
  // a name and does not silence the run.
  EXPECT_EQ(run.opt.library, "-S");
  EXPECT_FALSE(run.opt.silent);
  // The -A option after the file argument is the append flag.
  ASSERT_EQ(Parse("-D L F -A"), 0);
  EXPECT_EQ(run.opt.command, 'D');
  EXPECT_TRUE(run.opt.append);
  ASSERT_EQ(Parse("-D L F -D 1999"), 0);
  // The letter D is the command only in the first place. After the file argument it brings a date,
  // and a bare year selects an exact match.
  EXPECT_EQ(run.opt.dateMode, kDateEqual);
}

TEST_F(ArkonParse, PasswordsKeepTheirCase) {
  using namespace oracle;
  ASSERT_EQ(Parse("-D L F -pf Segreto/21 -pl Lib -pln NewLib"), 0);
  const OptionBlock& opt = run.opt;
  EXPECT_TRUE(opt.filePwd.given);
  // A slash in a password starts a byte in two hex digits: "/21" is 0x21, the exclamation mark,
  // which makes eight bytes of ten typed characters. The byte after them is a blank, as filling.
  EXPECT_EQ(Bytes(opt.filePwd.bytes, opt.filePwd.bytes + opt.filePwd.length), Text("Segreto!"));
  EXPECT_EQ(opt.filePwd.bytes[8], 0x20);
  EXPECT_EQ(Bytes(opt.libPwd.bytes, opt.libPwd.bytes + opt.libPwd.length), Text("Lib"));
  // -PLN is turned into its library check at once.
  EXPECT_EQ(Bytes(opt.newLibPwd.bytes, opt.newLibPwd.bytes + 8), OracleLibCheck(Text("NewLib")));
  // V skips the library passwords without decoding them.
  ASSERT_EQ(Parse("-V L F -PL bad/4 -PLN bad/5"), 0);
  // Both values end in a slash with one digit, which D refuses in a password. Result 0 and the
  // unset flags show that V never looked at them.
  EXPECT_FALSE(run.opt.libPwd.given);
  EXPECT_FALSE(run.opt.newLibPwd.given);
}

TEST_F(ArkonParse, ConversionTable) {
  ScratchDir scratch("arkon-table-");
  ASSERT_TRUE(scratch.made());
  // The seed is fixed, so the table is the same in each run, and its contents differ from the
  // built-in one that applies without the option.
  Bytes table = SeededBytes(256, 53);
  PutFile(scratch / "Table.bin", std::string(table.begin(), table.end()));
  PutFile(scratch / "short.bin", std::string(255, 'x'));
  ASSERT_EQ(Parse("-D L F"), 0);
  EXPECT_EQ(Bytes(run.opt.table.begin(), run.opt.table.end()), Bytes(kEbcdicToAscii.begin(), kEbcdicToAscii.end()));
  // The option is in lower case and the file name in mixed case. Had the path been raised with the
  // option, the file would not be found where names are case-sensitive.
  ASSERT_EQ(Parse("-D L F -xtbl " + (scratch / "Table.bin")), 0);
  EXPECT_EQ(Bytes(run.opt.table.begin(), run.opt.table.end()), table);
  // The table must have all 256 bytes; one byte less is refused with the same code as a path that
  // is a directory.
  EXPECT_EQ(Parse("-D L F -XTBL " + (scratch / "short.bin")), 53);
  EXPECT_EQ(Parse("-D L F -XTBL " + scratch.path()), 53);
}

TEST(ArkonResults, TextsAndAlertCodes) {
  EXPECT_STREQ(ResultTextOf(0), "OK");
  EXPECT_STREQ(ResultTextOf(38), ResultTextOf(37));
  EXPECT_STREQ(ResultTextOf(17), "MEMORIA NON SUFFICIENTE");
  EXPECT_STREQ(ResultTextOf(19), "MEMORIA NON SUFFICIENTE");
  EXPECT_STREQ(ResultTextOf(54), "FILE RIPRISTINATO");
  // Codes without a text, even a negative one, give an empty string and not null, so a caller can
  // print the answer unchecked.
  for (int code : {7, 21, 22, 23, 24, 40, 41, 42, 43, 44, 55, 56, 57, 58, 59, 60, -1})
    EXPECT_STREQ(ResultTextOf(code), "") << code;
  // Many alerts are 150 plus the code: 1 gives 151, 20 gives 170, 37 gives 187. Others are set
  // apart, such as 14 and 16, which share 203. The mode can matter: 6 gives 156 in mode 0 but 206
  // in mode 5. Codes with no alert of their own, such as 7 and 100, fall to 30.
  const struct {
    int code, mode, alert;
  } kCases[] = {
      {0, 0, 0},     {1, 0, 151},  {6, 0, 156},   {6, 5, 206},  {8, 0, 158},  {14, 0, 203}, {16, 0, 203},
      {17, 0, 10},   {19, 0, 10},  {20, 0, 170},  {25, 0, 175}, {37, 0, 187}, {38, 0, 30},  {39, 0, 169},
      {45, 0, 164},  {48, 0, 188}, {50, 0, 157},  {53, 0, 173}, {54, 5, 167}, {55, 5, 168}, {7, 0, 30},
      {56, 0, 30},   {100, 0, 30}, {4, 5, 154},
  };
  for (const auto& c : kCases) EXPECT_EQ(EsitoCode(c.code, c.mode), c.alert) << c.code << "/" << c.mode;
}

class ArkonEntry : public ArkonProgramTest {};

TEST_F(ArkonEntry, CommandLinesAndTheirResults) {
  // No words: the usage text, result 0.
  ArkonOutput usage = RunArkon("   ");
  EXPECT_EQ(usage.result, 0);
  EXPECT_NE(usage.out.find("USO: ARKON <COMANDO> <LIBRERIA> <FILE>"), std::string::npos);
  EXPECT_EQ(usage.out.find("RISULTATO"), std::string::npos);
  // -CH: the banner and the table, nothing else.
  ArkonOutput types = RunArkon("-ch");
  EXPECT_EQ(types.result, 0);
  EXPECT_NE(types.out.find("!    5        Media            Media        Default      Tutti             !"),
            std::string::npos);
  EXPECT_EQ(types.out.find("RISULTATO"), std::string::npos);
  // Syntax errors print the banner and the result.
  ArkonOutput bad = RunArkon("-C14 lib.ark file");
  EXPECT_EQ(bad.result, 10);
  EXPECT_NE(bad.out.find("ARKON"), std::string::npos);
  EXPECT_NE(bad.out.find("RISULTATO = (10)  SINTASSI NON CORRETTA"), std::string::npos);
  for (const char* text : {"-C354 lib.ark file", "-CX lib.ark file", "-D lib.ark file -PLN x",
                           "-D lib.ark *.TXT -NN one", "-C5 lib.ark"})
    EXPECT_EQ(ArkonResult(text), 10) << text;
  // Too many words, a word too long, a text too long: 10, nothing printed.
  std::string twenty = "-D lib.ark file";
  // Three words and 17 options make 20, one more than the splitter takes.
  for (int i = 0; i < 17; ++i) twenty += " -S";
  for (const std::string& text :
       {twenty, "-D lib.ark " + std::string(512, 'f'), "-D lib.ark f " + std::string(2040, 'x')}) {
    ArkonOutput run = RunArkon(text);
    EXPECT_EQ(run.result, 10);
    // The splitting fails before any option is known, so not even the banner appears, unlike the
    // syntax errors above.
    EXPECT_EQ(run.out, "");
  }
  // -NOLOGO drops the banner and the result text, -S everything.
  EXPECT_EQ(RunArkon("-D missing.ark f -NOLOGO").out.find("RISULTATO"), std::string::npos);
  ArkonOutput silent = RunArkon("-D missing.ark f -S");
  // -S silences only the output; the caller still gets the code for the missing library.
  EXPECT_EQ(silent.result, 25);
  EXPECT_EQ(silent.out, "");
  // A call after a failed call starts clean.
  EXPECT_EQ(ArkonResult("-D missing.ark f -S"), 25);
  EXPECT_EQ(ArkonResult(""), 0);
}

TEST_F(ArkonEntry, TheTextIsAsLongAsItsLengthSays) {
  const std::string text = "-D missing.ark f -S";
  // The result starts at a value that no check here expects, so it must be written by the call.
  u16 length = 2, result = 99;
  testing::internal::CaptureStdout();
  // With length 2 the text ends after "-D", although the characters go on. The library is then
  // missing, which gives 10, and the -S at the end is not seen either, so the output has to be
  // caught.
  EXPECT_EQ(ArkonMain(text.c_str(), &length, &result), 10);  // "-D" alone
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 10);
  length = static_cast<u16>(text.size());
  // The full length takes in the -S as well, so this call prints nothing and needs no capture. The
  // code comes back both as the return value and through the pointer.
  EXPECT_EQ(ArkonMain(text.c_str(), &length, &result), 25);
  EXPECT_EQ(result, 25);
}

}  // namespace
}  // namespace qel::arkon
