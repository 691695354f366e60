// What the tests of the file macros (HASH, TA, PADFILE) share: the table of
// input sizes, one macro call with a command text, and the inputs of the
// size table written into a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel.h"
#include "support/macro_frame.h"
#include "testing.h"

namespace qel {

// Empty, one byte, both sides of TA's chunks (4096, and 4108 for the 13-bit
// encodings), of HASH's 16384-byte chunks, of PADFILE's 131070-byte depad
// pieces, and a file of more than two such pieces.
inline const std::vector<size_t>& FileSizes() {
  static const std::vector<size_t> sizes = {0,     1,     4095,  4096,   4097,   4108,   4109,
                                            8191,  8192,  8193,  16383,  16384,  16385,  131065,
                                            131066, 131067, 131068, 131069, 131070, 131071, 300000};
  return sizes;
}

// One call of a macro export; the result must also reach the status.
inline u16 RunMacro(MacroExport macro, const std::string& command) {
  u32 length = static_cast<u32>(command.size());
  u16 status = 0xFFFF;
  u16 result = macro(command.c_str(), &length, &status);
  EXPECT_EQ(status, result) << command;
  return result;
}

// The input of size n: seeded bytes, the same in every run.
inline Bytes SizedInput(size_t n) { return SeededBytes(n, static_cast<u32>(n) + 28); }

inline std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A failed command may leave its output empty or not make it at all.
inline bool EmptyOrAbsent(const std::string& path) {
  std::string bytes = FileContents(path);
  return bytes.empty() || bytes == "<missing>";
}

// Every sub-command of a table has its description, every option its help.
inline void ExpectRowsDescribed(const SubCmdRow* table) {
  for (const SubCmdRow* row = table; row->name; ++row) {
    EXPECT_TRUE(row->description && *row->description) << row->name;
    for (const OptRow* opt = row->rows; opt && opt->name; ++opt)
      EXPECT_TRUE(opt->help && *opt->help) << row->name << " -" << opt->name;
  }
}

}  // namespace qel
