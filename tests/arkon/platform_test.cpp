// The Linux layer: path rules.
#include <gtest/gtest.h>

#include <string>

#include "arkon/platform.h"
#include "testing.h"

namespace qel::arkon {
namespace {

TEST(ArkonPaths, SkipDrivePassesOverTheRootOnly) {
  const struct {
    const char* name;
    const char* rest;
  } kCases[] = {
      {"", ""},
      {"a/b.txt", "a/b.txt"},
      {"/a/b", "a/b"},
      {"///a", "a"},
      {"./a", "a"},
      {"../../a/b", "a/b"},
      {"/./../x/", "x/"},
      {".", ""},
      {"..", ""},
      {"./..", ""},
      {".bashrc", ".bashrc"},
      {"./.config/x", ".config/x"},
      {"...", "..."},
      {"..a/b", "..a/b"},
      {"a/../b", "a/../b"},
      {"C:\\DATA\\X", "C:\\DATA\\X"},
      {"\\x", "\\x"},
  };
  for (const auto& c : kCases) EXPECT_EQ(SkipDrive(c.name), c.rest) << c.name;
}

TEST(ArkonPaths, SplitFileArgAtTheLastSlash) {
  const struct {
    const char* arg;
    const char* dir;
    const char* pattern;
    bool list;
  } kCases[] = {
      {"*.TXT", "", "*.TXT", false},
      {"/data/*.txt", "/data/", "*.txt", false},
      {"a/b/c", "a/b/", "c", false},
      {"a/b/", "a/b/", "", false},
      {"a\\b", "", "a\\b", false},
      {"@list.txt", "", "list.txt", true},
      {"@dir/list", "", "dir/list", true},
      {"x/@y", "x/", "@y", false},
  };
  for (const auto& c : kCases) {
    std::string dir = "old", pattern = "old";
    bool list = !c.list;
    SplitFileArg(c.arg, dir, pattern, list);
    EXPECT_EQ(dir, c.dir) << c.arg;
    EXPECT_EQ(pattern, c.pattern) << c.arg;
    EXPECT_EQ(list, c.list) << c.arg;
  }
}

TEST(ArkonPaths, SeparatorsBetweenNativeAndStoredForm) {
  EXPECT_EQ(SepToInternal("a/b\\c/"), "a\x01" "b\\c\x01");
  EXPECT_EQ(SepToNative("a\x01" "b\\c\x01"), "a/b\\c/");
  std::string all;
  for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(SepToInternal(SepToNative(all)), SepToInternal(all));
}

}  // namespace
}  // namespace qel::arkon
