// What the tests of the archiver's program share: a run of ArkonMain with
// its standard output, the driver program run in a directory, and a
// fixture that works in a scratch directory of its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "arkon/program.h"
#include "arkon_testing.h"
#include "testing.h"

namespace qel::arkon {

struct ArkonOutput {
  int result = -1;
  std::string out;
};

// One command line through ArkonMain, in this process; the result stored
// through the pointer must be the one returned.
inline ArkonOutput RunArkon(const std::string& text) {
  testing::internal::CaptureStdout();
  u16 length = static_cast<u16>(std::min<size_t>(text.size(), 0xFFFF));
  u16 stored = 0xFFFF;
  i16 code = ArkonMain(text.data(), &length, &stored);
  ArkonOutput run{code, testing::internal::GetCapturedStdout()};
  EXPECT_EQ(stored, static_cast<u16>(code)) << text;
  return run;
}

inline int ArkonResult(const std::string& text) { return RunArkon(text).result; }

// A shell word: the text in single quotes.
inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One command line through the driver program, run in `dir`; its result.
inline int DriverResult(const std::string& dir, const std::string& text) {
  std::string command = "cd " + Quoted(dir) + " && " + ARKON_RUN + " " + Quoted(text) + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The status of a shell command.
inline int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A test that works in a scratch directory of its own, in the zone UTC.
class ArkonProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.made());
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(previous), 0); }

  // A file of the scratch directory, written whole, with the directories
  // before it.
  void Put(const std::string& name, const std::string& bytes) {
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) std::filesystem::create_directories(name.substr(0, slash));
    PutFile(name, bytes);
  }

  ZoneScope zone{"UTC"};
  ScratchDir dir{"arkon-program-"};
  char previous[4096] = {};
};

}  // namespace qel::arkon
