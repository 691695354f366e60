// Paragraph formatting.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/paged_buffer.h"
#include "support/memory.h"
#include "support/trace.h"

namespace qel {
namespace {

// Checks paragraph formatting by running FmtParagraph into a paged buffer and comparing the text
// and result code it leaves. Format gives each call a fresh buffer, returns the output as a string
// and stores the code if given a pointer. The trace test splits that string with Lines to check
// columns, the table test compares whole outputs, and the write-failure test positions its own
// buffer first.
std::string Format(const FmtParams& p, u16* code = nullptr) {
  MemPtr<PagedBuf> out(BufNew());
  u16 result = FmtParagraph(&p, out.get());
  if (code) *code = result;
  MemPtr<char> text(BufTakeString(out.get(), 0xFFFFFFFFu));
  return std::string(text.get());
}

// getline drops the line feeds and yields no extra entry after a final one, so the ending needs
// its own check.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FmtParagraph, TraceRecordLayout) {
  // The trace engine's settings: continuation lines line up one column after
  // the first tab stop and hold at most 77 - 9 characters.
  std::string sentence;
  for (int k = 0; k < 40; ++k) sentence += "word" + std::to_string(k) + " ";
  sentence += "end";
  std::string text = "Action:\t" + sentence;
  FmtParams p = {text.c_str(), 77, 0, 0, 8, 1, kFmtLeft};
  std::string out = Format(p);
  std::vector<std::string> lines = Lines(out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Action: word0 ", 0), 0u) << lines[0];
  EXPECT_LE(lines[0].size(), 77u);
  // Skips "Action: ", where the tab after seven characters became a single blank up to column 8.
  std::string rejoined = lines[0].substr(8);
  for (size_t k = 1; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].substr(0, 9), std::string(9, ' ')) << k;
    EXPECT_NE(lines[k][9], ' ') << k;
    EXPECT_LE(lines[k].size() - 9, 68u) << k;
    rejoined += " " + lines[k].substr(9);
  }
  // Wrapping only replaced blanks by line breaks.
  EXPECT_EQ(rejoined, sentence);
  EXPECT_EQ(out.back(), '\n');
}

// Rows are filled by position and six neighbouring fields share one type, so a swapped pair would
// still compile.
struct Case {
  const char* name;
  const char* text;
  u32 width, indent, trailing, tabStep, hanging, mode;
  const char* expected;
};

TEST(FmtParagraph, Layouts) {
  // With width 4 and hanging indent 2, continuation lines keep two columns, so "bbb" splits into
  // "bb" and "b", while "ccc" starts again at column 0.
  const Case cases[] = {
      {"two line feeds give no empty line", "one\n\ntwo", 20, 0, 0, 0, 0, kFmtLeft, "one\ntwo\n"},
      {"a long word is cut hard", "abcdefghijkl xy", 5, 0, 0, 0, 0, kFmtLeft, "abcde\nfghij\nkl\nxy\n"},
      {"right-aligned", "abc", 10, 0, 0, 0, 0, kFmtRight, "       abc\n"},
      {"filled to the width", "abc", 6, 0, 0, 0, 0, kFmtFilled, "abc   \n"},
      {"indent and trailing blanks but on the last line", "aa bb cc", 5, 2, 1, 0, 0, kFmtLeft,
       "  aa \n  bb \n  cc\n"},
      {"hanging indent narrows continuation lines", "aaa bbb ccc ddd", 8, 0, 0, 0, 2, kFmtLeft,
       "aaa bbb\n  ccc\n  ddd\n"},
      {"a new paragraph starts without the hanging indent", "aaa bbb\nccc", 4, 0, 0, 0, 2, kFmtLeft,
       "aaa\n  bb\n  b\nccc\n"},
      {"the tab count starts afresh with each paragraph", "a\tb\ncc dd", 4, 0, 0, 2, 1, kFmtLeft, "a b\ncc\n dd\n"},
      {"tabs become blanks to the next stop", "a\tb\tc", 40, 0, 0, 4, 0, kFmtLeft, "a   b   c\n"},
      {"word mode collapses blanks", "  a   b  ", 20, 0, 0, 0, 0, kFmtLeft | kFmtWordMode, "a b \n"},
      {"word mode breaks after punctuation", "one,two,three", 9, 0, 0, 0, 0, kFmtLeft | kFmtWordMode,
       "one,two,\nthree\n"},
      {"without word mode punctuation is no break", "one,two,three", 9, 0, 0, 0, 0, kFmtLeft,
       "one,two,t\nhree\n"},
      {"an empty text writes nothing", "", 10, 3, 0, 0, 0, kFmtLeft, ""},
  };
  for (const Case& c : cases) {
    FmtParams p = {c.text, c.width, c.indent, c.trailing, c.tabStep, c.hanging, c.mode};
    // Starts nonzero so that the check for 0 cannot pass on the initial value.
    u16 code = 1;
    EXPECT_EQ(Format(p, &code), c.expected) << c.name;
    EXPECT_EQ(code, 0) << c.name;
  }
}

TEST(FmtParagraph, BadModeWritesNothing) {
  for (u32 mode : {0u, 3u, 4u, 6u, 0x103u}) {
    FmtParams p = {"some text", 20, 0, 0, 0, 0, mode};
    u16 code = 0;
    EXPECT_EQ(Format(p, &code), "") << mode;
    EXPECT_EQ(code, kFmtBadMode) << mode;
  }
}

TEST(FmtParagraph, OnlyTheLowSixteenBitsOfTheWidthCount) {
  // 0x10003 keeps 3 in its low sixteen bits, hence the break after "abc"; the full value would
  // leave the text on one line.
  FmtParams p = {"abcdef", 0x10003, 0, 0, 0, 0, kFmtLeft};
  EXPECT_EQ(Format(p), "abc\ndef\n");
}

TEST(FmtParagraph, AHangingIndentWiderThanTheLineStillEnds) {
  // Indent 10 leaves no room in width 4, so only the first line and the arrival of the last letter
  // are checked.
  FmtParams p = {"abcdef ghi", 4, 0, 0, 0, 10, kFmtLeft};
  std::string out = Format(p);
  EXPECT_EQ(out.substr(0, 5), "abcd\n");
  EXPECT_NE(out.find('i'), std::string::npos);
}

TEST(FmtParagraph, AWriteFailureEndsTheFormatting) {
  MemPtr<PagedBuf> out(BufNew());
  // 0xFFFFFFF0 is 16 short of 2^32, while five lines of four letters and a line feed need 25
  // bytes; FmtParagraph must hand back the buffer's error.
  BufSeek(out.get(), 0xFFFFFFF0u, 2);
  FmtParams p = {"aaaa bbbb cccc dddd eeee", 4, 0, 0, 0, 0, kFmtLeft};
  EXPECT_EQ(FmtParagraph(&p, out.get()), kBufTooLarge);
}

}  // namespace
}  // namespace qel
