// The lexer, the option parser, the string helpers, the tree walker and the
// key expression node class.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/values.h"
#include "support/memory.h"
#include "support/option_parser.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {
namespace {

// The rows of one sub-command of every type the parser knows.
std::vector<OptRow> Rows() {
  return {OptDef("fin", kValString),
          OptDef("mode", kValLong | kValUnsigned),
          OptDef("n", kValLong),
          OptDef("sh", kValShort),
          OptDef("ush", kValShort | kValUnsigned),
          OptDef("d", kValDouble),
          OptDef("date", kValDate),
          OptDef("sw", kValSwitch),
          OptDef("other", kValSwitch),
          OptEnd()};
}

// What the rows hold, written independently of the parser: "name=value"
// for each given row, with "*count" when it was given more than once.
std::string Summary(const std::vector<OptRow>& rows) {
  std::string out;
  for (const OptRow& r : rows) {
    if (!r.name || !r.present) continue;
    if (!out.empty()) out += ' ';
    out += r.name;
    if (r.present > 1) out += "*" + std::to_string(r.present);
    char buf[64] = "";
    if (r.value.type == kValString) {
      if (r.value.text) out += "=" + std::string(r.value.text);
      continue;
    }
    if (r.value.length == 0) continue;  // counted but not stored
    switch (r.value.type) {
      case kValLong | kValUnsigned: std::snprintf(buf, sizeof buf, "=%u", static_cast<u32>(r.value.i)); break;
      case kValLong: std::snprintf(buf, sizeof buf, "=%d", r.value.i); break;
      case kValShort: std::snprintf(buf, sizeof buf, "=%u", static_cast<u16>(r.value.s)); break;
      case kValShort | kValUnsigned: std::snprintf(buf, sizeof buf, "=%u", static_cast<u16>(r.value.s)); break;
      case kValDouble: std::snprintf(buf, sizeof buf, "=%g", r.value.d); break;
      case kValDate:
        std::snprintf(buf, sizeof buf, "=%04u%02u%02u%02u%02u%02u", r.value.date.year, r.value.date.month,
                      r.value.date.day, r.value.date.hour, r.value.date.minute, r.value.date.second);
        break;
      default: break;
    }
    out += buf;
  }
  return out;
}

struct ParseCase {
  const char* text;
  u32 flags;
  u16 code;
  const char* rows;  // Summary() afterwards
};

class OptParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptParseTest, FillsRowsOrFails) {
  const ParseCase& c = GetParam();
  std::vector<OptRow> rows = Rows();
  EXPECT_EQ(OptParse(c.text, rows.data(), c.flags, nullptr), c.code) << c.text;
  EXPECT_EQ(Summary(rows), c.rows) << c.text;
  OptFreeValues(rows.data());
}

const ParseCase kParseCases[] = {
    // Names in any case, values of each type.
    {"-fin a.txt -mode 5", 0, 0, "fin=a.txt mode=5"},
    {"  -FIN a.txt\t-MoDe 5\r\n", 0, 0, "fin=a.txt mode=5"},
    {"-fin C:\\dir\\x_y.txt", 0, 0, "fin=C:\\dir\\x_y.txt"},
    {"-fin 0123456789ABCDEF", 0, 0, "fin=0123456789ABCDEF"},
    {"-n -5 -sh 0 -ush 65535", 0, 0, "n=-5 sh=0 ush=65535"},
    {"-d 7 -n 0", 0, 0, "n=0 d=7"},
    {"-d 2.5e3", 0, 0, "d=2500"},
    {"-d -0.5", 0, 0, "d=-0.5"},
    {"-d -.5", 0, kLexBadNumber, "d"},
    {"-date \"2020-01-02 03:04:05\"", 0, 0, "date=20200102030405"},
    // Quoted values may hold '-' and blanks; unquoted ones end at the '-'.
    {"-fin \"my-file.txt\"", 0, 0, "fin=my-file.txt"},
    {"-fin \"a b\" -sw", 0, 0, "fin=a b sw"},
    {"-fin my-file.txt", 0, kOptUnknown, "fin=my"},
    // Switches take no value.
    {"-sw -other -fin x", 0, 0, "fin=x sw other"},
    // Numbers that do not fit the row.
    {"-mode -5", 0, kOptBadValue, "mode"},
    {"-n 2.5", 0, kOptBadValue, "n"},
    {"-d 1e400", 0, kLexBadNumber, "d"},
    {"-d 1e-400", 0, kLexBadNumber, "d"},
    {"-mode 4294967295", 0, 0, "mode=4294967295"},
    {"-mode 4294967296", 0, kValRange, "mode"},
    {"-mode 99999999999999999999999", 0, kValRange, "mode"},
    {"-n 2147483647", 0, 0, "n=2147483647"},
    {"-n -2147483648", 0, 0, "n=-2147483648"},
    {"-n 2147483648", 0, kValRange, "n"},
    {"-n -2147483649", 0, kValRange, "n"},
    // A short row takes what a value conversion to short takes: 0 to 65535,
    // signed or not; a '-' on an unsigned row is a bad value.
    {"-sh 40000", 0, 0, "sh=40000"},
    {"-sh 65535", 0, 0, "sh=65535"},
    {"-sh 65536", 0, kValRange, "sh"},
    {"-sh -1", 0, kValRange, "sh"},
    {"-sh -32768", 0, kValRange, "sh"},
    {"-ush 65536", 0, kValRange, "ush"},
    {"-ush -1", 0, kOptBadValue, "ush"},
    // Malformed numbers are refused, not read as 0.
    {"-mode abc5", 0, kLexBadNumber, "mode"},
    {"-mode 1e", 0, kLexBadNumber, "mode"},
    {"-mode 1ex", 0, kLexBadNumber, "mode"},
    {"-d 5.", 0, kLexBadNumber, "d"},
    {"-d +", 0, kLexBadNumber, "d"},
    {"-mode", 0, kLexBadNumber, "mode"},
    // Repetitions.
    {"-fin a -fin b", 0, kOptRepeated, "fin*2=a"},
    {"-fin a -fin b", kOptOneRepeat, 0, "fin*2=a"},
    {"-fin a -fin b -fin c", kOptOneRepeat, kOptRepeated, "fin*3=a"},
    {"-sw -sw", 0, kOptRepeated, "sw*2"},
    // Shapes that are not options.
    {"", 0, 0, ""},
    {"   \n\t", 0, 0, ""},
    {"fin a", 0, kOptNoDash, ""},
    {"-fin a junk", 0, kOptNoDash, "fin=a"},
    {"-nosuch 1 -fin a", 0, kOptUnknown, ""},
    {"-", 0, kOptUnknown, ""},
    {"-\"fin\" a", 0, kOptUnknown, ""},
    {"-fin \"\"", 0, kOptBadValue, "fin"},
    {"-fin -sw", 0, kOptBadValue, "fin"},
    {"-fin \"open", 0, kLexOpenQuote, "fin"},
    {"-date 2020-01-02", 0, kValBadDate, "date"},
    // Going on after errors keeps the first code and what parses.
    {"-nosuch -fin a -n 2.5 -mode 3", kOptGoOn, kOptUnknown, "fin=a mode=3 n"},
    {"x -fin a", kOptGoOn, kOptNoDash, "fin=a"},
    // One option only.
    {"-fin a -mode 3", kOptOnlyOne, 0, "fin=a"},
};

INSTANTIATE_TEST_SUITE_P(Table, OptParseTest, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::to_string(info.index); });

TEST(OptParse, WordsOfUpTo511Characters) {
  for (size_t n : {511u, 512u}) {
    std::vector<OptRow> rows = Rows();
    std::string word(n, 'w');
    u16 expected = n == 511 ? 0 : kLexTooLong;
    EXPECT_EQ(OptParse(("-fin " + word).c_str(), rows.data(), 0, nullptr), expected) << n;
    if (n == 511) {
      EXPECT_EQ(std::string(rows[0].value.text), word);
    }
    OptFreeValues(rows.data());
    std::vector<OptRow> quoted = Rows();
    EXPECT_EQ(OptParse(("-fin \"" + word + "\"").c_str(), quoted.data(), 0, nullptr), expected) << n;
    OptFreeValues(quoted.data());
  }
  std::vector<OptRow> rows = Rows();
  EXPECT_EQ(OptParse(("-d " + std::string(600, '1')).c_str(), rows.data(), 0, nullptr), kLexTooLong);
}

TEST(OptParse, RequiredRows) {
  std::vector<OptRow> rows = {OptDef("a", kValSwitch), OptDef("fin", kValString, 1), OptEnd()};
  EXPECT_EQ(OptParse("", rows.data(), 0, nullptr), kOptMissing);
  EXPECT_EQ(OptParse("-a", rows.data(), kOptNoRequired, nullptr), 0);
  rows[0].present = 0;
  EXPECT_EQ(OptParse("-a -fin x", rows.data(), 0, nullptr), 0);
  OptFreeValues(rows.data());
  // Only the low byte of the required word counts.
  std::vector<OptRow> high = {OptDef("fin", kValString, 0x100), OptEnd()};
  EXPECT_EQ(OptParse("", high.data(), 0, nullptr), 0);
}

TEST(OptParse, EndPositionOfSuccessAndOfTheFailingStep) {
  const char* text = "-fin a -x b";
  const char* end = nullptr;
  std::vector<OptRow> rows = Rows();
  EXPECT_EQ(OptParse(text, rows.data(), 0, &end), kOptUnknown);
  EXPECT_EQ(end - text, 8);  // the name step starts right after the '-'
  OptFreeValues(rows.data());
  const char* ok = "-fin a -sw  ";
  EXPECT_EQ(OptParse(ok, rows.data(), 0, &end), 0);
  EXPECT_EQ(end, ok + std::strlen(ok));
  OptFreeValues(rows.data());
  const char* one = "-fin a -sw";
  EXPECT_EQ(OptParse(one, rows.data(), kOptOnlyOne, &end), 0);
  EXPECT_EQ(std::string(end), " -sw");
  OptFreeValues(rows.data());
}

TEST(OptParse, FreeValuesClearsOnlyStrings) {
  std::vector<OptRow> rows = Rows();
  ASSERT_EQ(OptParse("-fin a -mode 3 -sw", rows.data(), 0, nullptr), 0);
  OptFreeValues(rows.data());
  EXPECT_EQ(rows[0].value.text, nullptr);
  EXPECT_EQ(rows[0].present, 0);
  EXPECT_EQ(Summary(rows), "mode=3 sw");
}

TEST(OptParse, NoMemoryForTheKeywordsOrTheTokenValue) {
  for (long n : {0L, 1L, 2L}) {
    std::vector<OptRow> rows = Rows();
    MemFailAfterForTests(n);
    u16 code = OptParse("-fin a -fin b", rows.data(), kOptGoOn, nullptr);
    MemFailAfterForTests(-1);
    EXPECT_EQ(code, kNoMemory) << n;
    OptFreeValues(rows.data());
  }
}

TEST(OptRows, MergeFindCountGiven) {
  const OptRow first[] = {OptDef("h", kValSwitch), OptDef("o", kValSwitch), OptEnd()};
  const OptRow second[] = {OptDef("fin", kValString, 1), OptEnd()};
  EXPECT_EQ(OptCount(nullptr), 0u);
  EXPECT_EQ(OptMerge(nullptr, nullptr), nullptr);
  const OptRow empty[] = {OptEnd()};
  EXPECT_EQ(OptMerge(empty, nullptr), nullptr);
  MemPtr<OptRow> merged(OptMerge(first, second));
  ASSERT_NE(merged, nullptr);
  ASSERT_EQ(OptCount(merged.get()), 3u);
  u16 index = 99;
  EXPECT_EQ(OptFind(merged.get(), "fin", &index), 1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(merged.get()[2].required, 1u);
  EXPECT_EQ(merged.get()[2].value.type, kValString);
  index = 99;
  EXPECT_EQ(OptFind(merged.get(), "FIN", &index), 0);  // handlers use exact names
  EXPECT_EQ(index, 99);
  EXPECT_EQ(OptFind(merged.get(), "fi", &index), 0);
  EXPECT_EQ(OptGet(merged.get(), "o"), merged.get() + 1);
  EXPECT_EQ(OptGet(merged.get(), "none"), nullptr);

  std::vector<OptRow> rows = Rows();
  EXPECT_TRUE(OptGiven("-fin x -MODE 2 -bogus", rows.data(), 1));
  EXPECT_EQ(rows[0].value.text, nullptr);  // the strings of the other rows are gone
  std::vector<OptRow> again = Rows();
  EXPECT_FALSE(OptGiven("-fin x", again.data(), 7));
}

// The tokens of a text as "kind:value" words, for the lexer's table.
std::string Tokens(LexState lex) {
  std::string out;
  for (int guard = 0; guard < 50; ++guard) {
    u16 code = LexNext(&lex);
    if (!out.empty()) out += ' ';
    if (code) {
      out += "error" + std::to_string(code);
      break;
    }
    if (lex.token == kTokEnd) {
      out += "end";
      break;
    }
    const Value& v = *lex.value;
    char buf[600];
    // Characters from 0x80 on are tokens above 512 too: only the list's
    // indices are keywords.
    if (lex.token >= kTokKeyword && lex.token < kTokKeyword + 16) std::snprintf(buf, sizeof buf, "kw%d:%s", lex.token - kTokKeyword, v.text);
    else if (lex.token == kTokWord) std::snprintf(buf, sizeof buf, "word:%s", v.text);
    else if (v.type == kValDouble) std::snprintf(buf, sizeof buf, "%d:%g", lex.token, v.d);
    else if (v.type == kValLong) std::snprintf(buf, sizeof buf, "%d:%d", lex.token, v.i);
    else if (v.type == (kValLong | kValUnsigned)) std::snprintf(buf, sizeof buf, "%d:%uu", lex.token, static_cast<u32>(v.i));
    else std::snprintf(buf, sizeof buf, "char%d", static_cast<int16_t>(lex.token));
    out += buf;
  }
  LexRelease(&lex);
  return out;
}

TEST(Lexer, TokenKindsOfEachConfiguration) {
  static const char* const keywords[] = {"deacbc", "fin", nullptr};
  LexState lex{keywords, kLexBlanks, kLexOptionWordChars, "", '"', '"', 0, kTokNone, nullptr, 0, 0};
  struct Case {
    const char* text;
    const char* wordChars;
    u32 flags;
    char escape;
    const char* tokens;
  };
  const char* opt = kLexOptionWordChars;
  const char* key = kLexKeyWordChars;
  const Case cases[] = {
      // Among the option characters '+', '.' and '(' start words.
      {"DEACBC -Fin \"fin\" a.b 12 +3 -4 3.5 1.25e1 .5 ( \xE9", opt, 0, 0,
       "kw0:DEACBC char45 kw1:Fin word:fin word:a.b 258:12u word:+3 char45 258:4u 259:3.5 259:12.5 word:.5 word:( "
       "char-23 end"},
      {"( x) 7", key, 0, 0, "char40 word:x char41 258:7u end"},
      {"12 3.5", opt, kLexAnyNumber, 0, "260:12u 260:3.5 end"},
      {"deacbc fin", opt, kLexExact, 0, "kw0:deacbc kw1:fin end"},
      {"DEACBC", opt, kLexExact, 0, "word:DEACBC end"},
      {"a/-b/ c x", key, 0, '/', "word:a-b c word:x end"},
      {"ab/", key, 0, '/', "error5002"},
      {"\"never closed", opt, 0, 0, "error5001"},
      {"12e999", opt, 0, 0, "error5003"},
      {"", opt, 0, 0, "end"},
  };
  for (const Case& c : cases) {
    LexState l = lex;
    l.pos = c.text;
    l.wordChars = c.wordChars;
    l.flags = c.flags;
    l.escape = c.escape;
    EXPECT_EQ(Tokens(l), c.tokens) << c.text;
  }
}

TEST(Lexer, CountsLineFeedsAndReleasesTheValueAtTheEnd) {
  LexState lex{nullptr, kLexBlanks, kLexOptionWordChars, "a\n\nb\r\n", '"', '"', 0, kTokNone, nullptr, 0, 0};
  ASSERT_EQ(LexNext(&lex), 0);
  EXPECT_NE(lex.value, nullptr);
  ASSERT_EQ(LexNext(&lex), 0);
  ASSERT_EQ(LexNext(&lex), 0);
  EXPECT_EQ(lex.token, kTokEnd);
  EXPECT_EQ(lex.line, 3u);
  EXPECT_EQ(lex.value, nullptr);
}

TEST(Strings, CompareCopyJoinCut) {
  EXPECT_EQ(StrCmpCase("Abc", "aBC", 0), 0);
  EXPECT_EQ(StrCmpCase("Abc", "aBC", 1), 'A' - 'a');
  EXPECT_EQ(StrCmpCase("ab", "abc", 0), -'c');
  EXPECT_EQ(StrCmpCase("b", "a", 1), 1);
  EXPECT_EQ(StrCmpCase("\xFF", "a", 1), static_cast<int8_t>(0xFF - 'a'));
  char buf[16];
  StrCopyUpper(buf, "aZ-9\xE9");
  EXPECT_STREQ(buf, "AZ-9\xE9");
  StrCopyLower(buf, "AbC");
  EXPECT_STREQ(buf, "abc");

  const char* argv[] = {"prog", "x", "-y", "a-b", "p q", "\"q\""};
  MemPtr<char> line(ArgvToCmd(6, argv));
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line.get(), "x -y \"a-b\" \"p q\" \"q\" ");
  MemPtr<char> none(ArgvToCmd(1, argv));
  ASSERT_NE(none, nullptr);
  EXPECT_STREQ(none.get(), "");

  char text[] = "  one \"two three\"\r\nfour  ";
  char* out[8];
  int count = 0;
  CmdToArgv(text, &count, out);
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(out[0], "");
  EXPECT_STREQ(out[1], "one");
  EXPECT_STREQ(out[2], "\"two three\"");
  EXPECT_STREQ(out[3], "four");
}

// --- Tree walker -----------------------------------------------------------

struct Visit {
  std::string order;
  const char* stopAt = nullptr;
  u16 stopValue = 0;
  u32 ownBytes = 0;
  std::vector<std::string> seen;  // the caller's bytes found at each visit
};

u16 Record(Stack* stack, TreeRow* element, void* job) {
  Visit* v = static_cast<Visit*>(job);
  EXPECT_TRUE(element->flags & kTreeVisited);
  if (!v->order.empty()) v->order += ' ';
  v->order += std::string(element->name) + "@" + std::to_string(StkCount(stack));
  if (v->ownBytes) {
    char* own = reinterpret_cast<char*>(TreeOwnBytes(element));
    v->seen.emplace_back(own);
    std::snprintf(own, v->ownBytes, "%s", element->name);
  }
  return v->stopAt && std::strcmp(v->stopAt, element->name) == 0 ? v->stopValue : 0;
}

// root(A(D), B), with root's siblings S1 and S2.
const TreeRow kD{"D", nullptr, nullptr, 0};
const TreeRow kB{"B", nullptr, nullptr, 0};
const TreeRow kA{"A", &kD, &kB, 0};
const TreeRow kS2{"S2", nullptr, nullptr, 0};
const TreeRow kS1{"S1", nullptr, &kS2, 0};
const TreeRow kRoot{"root", &kA, &kS1, 0};

TEST(TreeWalk, PreOrderWithDepthAndStop) {
  struct Case {
    const TreeRow* root;
    const char* stopAt;
    const char* order;
  };
  const TreeRow flat{"r", nullptr, &kS1, 0};
  const Case cases[] = {
      {&kRoot, nullptr, "root@0 A@1 D@2 B@1 S1@0 S2@0"},
      {&flat, nullptr, "r@0 S1@0 S2@0"},
      {&kRoot, "A", "root@0 A@1"},
      {&kRoot, "D", "root@0 A@1 D@2"},
      {&kRoot, "S2", "root@0 A@1 D@2 B@1 S1@0 S2@0"},
  };
  for (const Case& c : cases) {
    Visit v;
    v.stopAt = c.stopAt;
    v.stopValue = 7;
    WalkDesc desc{c.root, Record, &v, {}, 0};
    EXPECT_EQ(TreeWalk(&desc), c.stopAt ? 7 : 0) << c.order;
    EXPECT_EQ(v.order, c.order);
  }
  // The static rows never carry the walker's mark.
  EXPECT_EQ(kA.flags, 0u);
}

TEST(TreeWalk, CallersBytesCarryOverToTheNextSibling) {
  Visit v;
  v.ownBytes = 24;  // element size 36 rounds to 40: a 16-byte row unit and 24 bytes
  WalkDesc desc{&kRoot, Record, &v, {}, 36};
  EXPECT_EQ(TreeWalk(&desc), 0);
  // A new element (a child) starts zeroed; a sibling inherits its
  // predecessor's bytes, a parent's next sibling the parent's.
  const std::vector<std::string> expected = {"", "", "", "A", "root", "S1"};
  EXPECT_EQ(v.seen, expected);
}

TEST(TreeWalk, RefusesSmallElementsAndNoMemory) {
  Visit v;
  WalkDesc small{&kRoot, Record, &v, {}, 15};
  EXPECT_NE(TreeWalk(&small), 0);
  WalkDesc ok{&kRoot, Record, &v, {}, 16};
  EXPECT_EQ(TreeWalk(&ok), 0);
  for (long n : {0L, 1L, 2L}) {
    Visit w;
    WalkDesc desc{&kRoot, Record, &w, {}, 0};
    MemFailAfterForTests(n);
    u16 code = TreeWalk(&desc);
    MemFailAfterForTests(-1);
    EXPECT_EQ(code, kNoMemory) << n;
    EXPECT_EQ(w.order, "") << n;
  }
}

// --- Key expression nodes ----------------------------------------------------

size_t HeapInUse() { return mallinfo2().uordblks; }

KeyExprNode* StringNode(const char* text) {
  KeyExprNode* node = static_cast<KeyExprNode*>(ObjNew(KeyExprNodeClass, nullptr));
  EXPECT_NE(node, nullptr);
  EXPECT_EQ(ValSetText(&node->value, text, static_cast<u32>(std::strlen(text))), 0);
  return node;
}

// A root with two string sub-nodes, the second with a sub-node of its own:
// five blocks in all.
KeyExprNode* Tree() {
  KeyExprNode* root = static_cast<KeyExprNode*>(ObjNew(KeyExprNodeClass, nullptr));
  if (!root) return nullptr;
  root->sub[0] = StringNode("left");
  root->sub[2] = StringNode("right");
  root->sub[2]->sub[1] = static_cast<KeyExprNode*>(ObjNew(KeyExprNodeClass, nullptr));
  root->value.type = kValLong;  // a number owns nothing
  root->value.i = 5;
  return root;
}

TEST(KeyExprNode, DeletingTheRootFreesEveryBlock) {
  KeyExprNode* warm = Tree();  // the allocator's own first-use blocks
  ASSERT_NE(warm, nullptr);
  EXPECT_EQ(warm->sub[1], nullptr);
  EXPECT_EQ(ObjDelete(warm), 0);
  size_t before = HeapInUse();
  static KeyExprNode* roots[1000];
  for (KeyExprNode*& root : roots) root = Tree();
  size_t during = HeapInUse();
  if (during == 0) {
    // The sanitizer's allocator keeps no such counts; its leak checker
    // finds a lost block at exit instead.
    for (KeyExprNode* root : roots) EXPECT_EQ(ObjDelete(root), 0);
    GTEST_SKIP();
  }
  u16 codes = 0;
  for (KeyExprNode* root : roots) codes |= ObjDelete(root);
  size_t after = HeapInUse();
  EXPECT_EQ(codes, 0);
  EXPECT_GT(during, before);
  // The allocator keeps a few freed chunks in its caches, counted as in
  // use; one block lost per tree would be 1000 blocks of 32 bytes or more.
  // Under the sanitizer build the leak checker also sees it at exit.
  EXPECT_LT(after, before + 4096);
}

}  // namespace
}  // namespace qel
