// P7DATA on real files: messages of a 100 KiB file, of a short and of an
// empty one that openssl cms gives back, openssl's data messages opened,
// and the checks made before any work.
#include <gtest/gtest.h>

#include <string>

#include "macros/pkcs7_testing.h"
#include "support/alert_codes.h"

namespace qel {
namespace {

// Drives P7DATA through env, dev and chk, with the openssl command line as the second
// implementation. Bytes go into a file with PutBytes, a macro command turns that file into
// another, and the result is read back and compared with the starting bytes. Run returns the
// macro's alert code, 0 for success, so each step is judged by its code as well as its files. The
// commands write new files unless -o is given, so a test that reuses an output name removes the
// file first.
class P7Data : public P7MacroTest {
 protected:
  u16 Run(const std::string& command) { return RunMacro(P7DATA, command); }
};

TEST_F(P7Data, OpensslGivesBackWhatEnvWrapped) {
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"100 KiB", SeededBytes(100 * 1024, 33)},
      {"one line", Text("Una riga di testo.\n")},
      {"empty", Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutBytes(P("in"), c.bytes);
    // The previous round left its message here, and env without -o answers an existing output with
    // kAlertOutputExists.
    std::filesystem::remove(P("d.p7"));
    ASSERT_EQ(Run("env -fin " + P("in") + " -fout " + P("d.p7")), 0);
    // The bare names work because this shell command runs in the directory that P() names.
    Sh("openssl cms -data_out -inform DER -in d.p7 -out theirs");
    EXPECT_EQ(FileBytes(P("theirs")), c.bytes);
    EXPECT_EQ(Run("chk -fin " + P("d.p7")), 0);
    std::filesystem::remove(P("ours"));
    ASSERT_EQ(Run("dev -fin " + P("d.p7") + " -fout " + P("ours")), 0);
    EXPECT_EQ(FileBytes(P("ours")), c.bytes);
  }
}

TEST_F(P7Data, DevOpensOpensslsDataMessages) {
  const Bytes bytes = SeededBytes(50000, 34);
  PutBytes(P("in"), bytes);
  Sh("openssl cms -data_create -binary -outform DER -in in -out d.p7");
  EXPECT_EQ(Run("chk -fin " + P("d.p7")), 0);
  ASSERT_EQ(Run("dev -fin " + P("d.p7") + " -fout " + P("out")), 0);
  EXPECT_EQ(FileBytes(P("out")), bytes);
}

TEST_F(P7Data, RefusalsComeBeforeAnyWork) {
  PutFile(P("in"), "dati");
  PutFile(P("exists"), "old");
  PutFile(P("junk"), "not a message");
  // A well-formed message of another content type: it parses, so it must give kAlertP7Incongruous,
  // while the junk file gives kAlertBadP7.
  Sh("openssl cms -digest_create -md sha1 -binary -outform DER -in in -out digested.p7");
  ASSERT_EQ(Run("env -fin " + P("in") + " -fout " + P("d.p7")), 0);
  struct Case {
    std::string command;
    u16 code;
  } cases[] = {
      {"env -fin " + P("none") + " -fout " + P("x"), kAlertCannotOpenInput},
      {"env -fin " + P("in") + " -fout " + P("exists"), kAlertOutputExists},
      {"dev -fin " + P("d.p7") + " -fout " + P("exists"), kAlertOutputExists},
      {"dev -fin " + P("none") + " -fout " + P("x"), kAlertCannotOpenInput},
      {"dev -fin " + P("junk") + " -fout " + P("x"), kAlertBadP7},
      {"dev -fin " + P("digested.p7") + " -fout " + P("x"), kAlertP7Incongruous},
      {"chk -fin " + P("digested.p7"), kAlertP7Incongruous},
      {"chk -fin " + P("junk"), kAlertBadP7},
      {"chk -fin " + P("none"), kAlertCannotOpenInput},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.command), c.code) << c.command;
    EXPECT_EQ(FileContents(P("exists")), "old");
    // A refused command must not leave even an empty output. The next case relies on this too,
    // since a leftover x would turn its code into kAlertOutputExists.
    EXPECT_EQ(FileContents(P("x")), "<missing>") << c.command;
  }
  // With o the output is replaced, also when it is the input itself.
  ASSERT_EQ(Run("env -o -fin " + P("in") + " -fout " + P("exists")), 0);
  // The file now holds the message around "dati". Input and output are the same path, so the
  // content has to survive the replacement of its own source.
  ASSERT_EQ(Run("dev -o -fin " + P("exists") + " -fout " + P("exists")), 0);
  EXPECT_EQ(FileContents(P("exists")), "dati");
}

}  // namespace
}  // namespace qel
