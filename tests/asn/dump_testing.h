// What the tests of the text dumps share: a reader of the dump format
// written in the test (box lines skipped, labels and values split at the
// dotted leader, values that wrap joined again, each line's path made of
// the labels of the headings above it), and the normal form of
// hexadecimal that openssl prints with colons and line breaks.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qel.h"

namespace qel {

struct DumpEntry {
  u32 level;
  std::string path;   // the labels of the lines above it, one a level, and its own, joined by "."
  std::string label;
  std::string value;  // empty for a heading
  std::string box;    // the title of the box the line is in
};

// The entries of a dump. A line is "- label" at level 0 or 2 * level + 2
// blanks and the label, then, for a field, a leader of dots, one blank and
// the value; a value too long for its line goes on in lines indented to
// its column. A line's path names the line above it at each level (a
// heading, or a field whose parameters follow it). The first box is the report's; a later box (a certificate
// inside a message) holds lines of its own until the next closing rule,
// after which the report's headings hold again. The countersignatures of a
// message, ruled off from one another, run to the end of the report.
constexpr const char* kCounterSignatureBox = "CounterSignatures Information";
inline std::vector<DumpEntry> ReadDump(const std::string& text) {
  std::vector<DumpEntry> entries;
  std::vector<std::string> headings, outerHeadings;
  std::string outer, box;
  size_t valueColumn = 0;
  bool underTitle = false;  // the rule after a title line
  bool pendingRule = false;  // a rule that opens a box or closes one
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const bool rule = line.size() > 1 && line[0] == '+' && line[1] == '-';
    const bool title = line[0] == '+' && !rule;
    if (pendingRule && !title && box != outer && box != kCounterSignatureBox) {
      // The rule closed an inner box: the report's headings hold again.
      box = outer;
      headings = outerHeadings;
    }
    pendingRule = false;
    if (rule) {
      pendingRule = !underTitle;
      underTitle = false;
      valueColumn = 0;
      continue;
    }
    if (title) {
      const size_t a = line.find_first_not_of(' ', 1), b = line.find_last_not_of(" +");
      const std::string name = line.substr(a, b - a + 1);
      if (outer.empty()) {
        outer = name;
      } else if (box == outer) {
        outerHeadings = headings;
        headings.clear();
      }
      box = name;
      underTitle = true;
      continue;
    }
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (valueColumn && start == valueColumn && line[0] == ' ') {
      entries.back().value += line.substr(start);
      continue;
    }
    const u32 level = line[0] == '-' ? 0 : static_cast<u32>((start - 2) / 2);
    const size_t labelAt = line[0] == '-' ? 2 : start;
    const size_t blank = line.find(' ', labelAt);
    std::string token = line.substr(labelAt, blank == std::string::npos ? std::string::npos : blank - labelAt);
    const bool field = blank != std::string::npos;
    while (field && !token.empty() && token.back() == '.') token.pop_back();
    headings.resize(level);
    std::string path;
    for (const std::string& h : headings) path += h + ".";
    entries.push_back(DumpEntry{level, path + token, token, field ? line.substr(blank + 1) : "", box});
    valueColumn = field ? blank + 1 : 0;
    headings.push_back(token);
  }
  return entries;
}

// The entries of one box.
inline std::vector<DumpEntry> DumpBox(const std::vector<DumpEntry>& entries, const std::string& box) {
  std::vector<DumpEntry> out;
  for (const DumpEntry& e : entries)
    if (e.box == box) out.push_back(e);
  return out;
}

// The value of the first entry of a path, "<none>" when there is none.
inline std::string DumpValue(const std::vector<DumpEntry>& entries, const std::string& path) {
  for (const DumpEntry& e : entries)
    if (e.path == path) return e.value;
  return "<none>";
}

// The values of every entry of a path, in order.
inline std::vector<std::string> DumpValues(const std::vector<DumpEntry>& entries, const std::string& path) {
  std::vector<std::string> out;
  for (const DumpEntry& e : entries)
    if (e.path == path) out.push_back(e.value);
  return out;
}

// Hexadecimal digits only, upper case, leading zeros dropped ("0" when
// nothing is left).
inline std::string HexNormal(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
  const size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0" : hex.substr(first);
}

// The hexadecimal of a dump's number text: the digits before " (n)".
inline std::string DumpNumberHex(const std::string& value) { return HexNormal(value.substr(0, value.find(' '))); }

}  // namespace qel
