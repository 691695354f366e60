// PADFILE: pad against the definition of the padded file (the data, 0x80,
// zeros to the next multiple of the block length) over the file size table
// and several block lengths, depad as its inverse, and the files depad
// refuses.
#include <gtest/gtest.h>

#include <string>

#include "macros/file_macro_testing.h"
#include "macros/padfile.h"
#include "qel.h"
#include "support/alerts.h"
#include "testing.h"

namespace qel {
namespace {

class PadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAlertsForTests();
    ASSERT_TRUE(dir_.made());
  }
  std::string Path(const std::string& name) const { return dir_ / name; }

  // "SUB -fin IN -fout OUT OPTIONS -o"; the alert.
  u16 Pad(const std::string& sub, const std::string& in, const std::string& out, const std::string& options = "") {
    return RunMacro(PADFILE, sub + " -fin " + in + " -fout " + out + " " + options + " -o");
  }

  ScratchDir dir_{"padfile_test"};
};

// d + b'\x80' + b'\0' * ((-len(d) - 1) % n)
std::string Padded(const std::string& d, size_t n) {
  return d + '\x80' + std::string((n - (d.size() + 1) % n) % n, '\0');
}

TEST_F(PadFile, PadEqualsTheDefinitionAndDepadUndoesIt) {
  // 50000: padding that begins in depad's piece before the last, the last
  // one holding zeros only (data of 131065 to 131071 bytes and 300000).
  for (size_t n : FileSizes()) {
    const std::string data = AsString(SizedInput(n));
    PutFile(Path("in"), data);
    for (size_t lblk : {1, 8, 100, 50000, 65535}) {
      ASSERT_EQ(Pad("pad", Path("in"), Path("padded"), "-lblk " + std::to_string(lblk)), 0) << n << " " << lblk;
      const std::string padded = FileContents(Path("padded"));
      EXPECT_EQ(padded, Padded(data, lblk)) << n << " " << lblk;
      ASSERT_EQ(Pad("depad", Path("padded"), Path("back")), 0) << n << " " << lblk;
      EXPECT_EQ(FileContents(Path("back")), data) << n << " " << lblk;
    }
  }
}

TEST_F(PadFile, BlockLengthsOutsideOneTo65535Give14) {
  PutFile(Path("in"), "some data");
  for (const char* lblk : {"0", "65536", "-1", "2147483647"}) {
    std::remove(Path("out").c_str());
    EXPECT_EQ(Pad("pad", Path("in"), Path("out"), std::string("-lblk ") + lblk), 14) << lblk;
    EXPECT_TRUE(EmptyOrAbsent(Path("out"))) << lblk;
  }
}

TEST_F(PadFile, DepadRefusesFilesWithoutTheMarker) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;  // what depad writes when it succeeds
    u16 alert;
  } cases[] = {
      {"the marker alone", "\x80", "", 0},
      {"data, then the marker", "AB\x80", "AB", 0},
      {"a last byte that is no marker", "AB\x41", "", 15},
      {"zeros after a byte that is no marker", std::string("\x41\x00\x00", 3), "", 15},
      {"zeros only", std::string(8, '\0'), "", 15},
      {"nothing", "", "", 15},
  };
  for (const Case& c : cases) {
    PutFile(Path("in"), c.in);
    std::remove(Path("out").c_str());
    EXPECT_EQ(Pad("depad", Path("in"), Path("out")), c.alert) << c.what;
    if (c.alert == 0) {
      EXPECT_EQ(FileContents(Path("out")), c.out) << c.what;
    }
  }
}

TEST_F(PadFile, ExistingOutputAndMissingInput) {
  PutFile(Path("in"), "x");
  PutFile(Path("kept"), "kept");
  EXPECT_EQ(RunMacro(PADFILE, "pad -fin " + Path("in") + " -fout " + Path("kept") + " -lblk 8"), 206);
  EXPECT_EQ(FileContents(Path("kept")), "kept");
  EXPECT_EQ(Pad("pad", Path("in"), Path("kept"), "-lblk 8"), 0);
  EXPECT_EQ(FileContents(Path("kept")), Padded("x", 8));
  EXPECT_EQ(Pad("depad", Path("nofile"), Path("out")), 200);
  EXPECT_EQ(Pad("pad", Path("nofile"), Path("out"), "-lblk 8"), 200);
}

TEST(PadfileTable, EveryRowIsDescribed) { ExpectRowsDescribed(PadfileCommands); }

}  // namespace
}  // namespace qel
