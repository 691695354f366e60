// Paragraph formatting: word-wraps a text into indented lines of a buffer.
//
// A paragraph runs to a line feed or the end of the text. Each line takes at
// most `width` characters (less the hanging indent on continuation lines)
// and ends at the last blank or tab met, or, in word mode, also just after
// ",.;:!?)"; a line with no break is cut hard. Continuation lines are
// indented by the hanging indent plus one tab step per tab met so far in
// the paragraph, so they line up under the column the tabs reached.
#include <string>

#include "support/paged_buffer.h"
#include "support/trace.h"

namespace qel {

namespace {

bool IsPunctuationBreak(char c) {
  switch (c) {
    case ',': case '.': case ';': case ':': case '!': case '?': case ')':
      return true;
    default:
      return false;
  }
}

struct LineCut {
  std::string line;
  bool endsParagraph = false;
};

// Cuts the next line of at most `width` characters from *text and moves
// *text past it; updates the paragraph's tab count.
LineCut CutLine(const char** text, u32 width, const FmtParams& p, u32* tabCount) {
  const bool wordMode = (p.mode & kFmtWordMode) != 0;
  LineCut cut;
  std::string& line = cut.line;
  const char* at = *text;
  size_t breakLength = std::string::npos;  // the line's length when it breaks there
  const char* breakResume = nullptr;       // where the text goes on after that break
  while (line.size() < width) {
    char c = *at;
    if (c == '\0' || c == '\n') {
      cut.endsParagraph = true;
      *tabCount = 0;
      *text = c ? at + 1 : at;
      return cut;
    }
    ++at;
    if (c == '\t') {
      breakLength = line.size();
      breakResume = at;
      ++*tabCount;
      if (p.tabStep) {
        size_t next = (line.size() / p.tabStep + 1) * p.tabStep;
        line.append(next - line.size(), ' ');
      } else {
        line.push_back('\t');
      }
    } else if (c == ' ') {
      breakLength = line.size();
      breakResume = at;
      if (!(wordMode && (line.empty() || line.back() == ' '))) line.push_back(' ');
    } else {
      line.push_back(c);
      if (wordMode && IsPunctuationBreak(c)) {
        breakLength = line.size();
        breakResume = at;
      }
    }
  }
  if (breakResume) {
    line.resize(breakLength);
    *text = breakResume;
  } else {
    // No break in the line: it holds exactly `width` characters of the text.
    *text = at;
  }
  return cut;
}

}  // namespace

u16 FmtParagraph(const FmtParams* params, PagedBuf* out) {
  const FmtParams& p = *params;
  const u32 align = p.mode & 0xFF;
  if (align != kFmtLeft && align != kFmtRight && align != kFmtFilled) return XtrRaise(nullptr, kFmtBadMode);
  const u32 fullWidth = p.width & 0xFFFF;
  const std::string suffix(p.trailing, ' ');
  std::string prefix(p.indent, ' ');
  u32 width = fullWidth;
  u32 tabCount = 0;
  const char* text = p.text ? p.text : "";
  while (*text) {
    // A width used up by the hanging indent still takes one character a
    // line, so the text always moves on.
    LineCut cut = CutLine(&text, width ? width : 1, p, &tabCount);
    std::string& line = cut.line;
    if (align == kFmtRight && line.size() < width) line.insert(0, width - line.size(), ' ');
    if (align == kFmtFilled && line.size() < width) line.append(width - line.size(), ' ');
    if (!line.empty()) {
      u16 code = BufWrite(out, prefix.data(), static_cast<u32>(prefix.size()));
      if (!code) code = BufWrite(out, line.data(), static_cast<u32>(line.size()));
      if (!code && !cut.endsParagraph) code = BufWrite(out, suffix.data(), static_cast<u32>(suffix.size()));
      if (!code) code = BufWrite(out, "\n", 1);
      if (code) return code;
    }
    u32 hang = cut.endsParagraph ? 0 : p.hanging + p.tabStep * tabCount;
    prefix.assign(static_cast<size_t>(p.indent) + hang, ' ');
    width = hang < fullWidth ? fullWidth - hang : 0;
  }
  return 0;
}

}  // namespace qel
