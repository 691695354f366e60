// The dump sub-command of the PKCS#7 commands: each command dumps a
// message it made, under the message's own content type; a missing input
// and an existing report without o are refused, the report kept as it was.
#include <gtest/gtest.h>

#include <string>

#include "asn/dump_testing.h"
#include "macros/pkcs7_testing.h"
#include "support/alert_codes.h"

namespace qel {
namespace {

struct DumpCase {
  const char* name;
  MacroExport macro;
  const char* env;  // the options that make m.p7, beside -fin and -fout
  const char* fin;  // the input of env
  const char* contentType;
};

class P7DumpRows : public P7MacroTest {
 protected:
  void SetUp() override {
    P7MacroTest::SetUp();
    PutBytes(P("in"), SeededBytes(3000, 41));
    PutFile(P("rcpt"), O("bob.der") + "\n");
    ASSERT_EQ(RunMacro(P7DATA, "env -fin " + P("in") + " -fout " + P("d.p7")), 0);
    Sh("openssl smime -sign -noattr -nodetach -binary -md sha1 -signer " + O("alice.pem") + " -inkey " +
       O("alice.key") + " -in in -outform DER -out signed.p7");
  }
};

TEST_F(P7DumpRows, EachCommandDumpsItsOwnMessage) {
  const DumpCase cases[] = {
      {"P7DATA", P7DATA, "", "in", "data"},
      {"P7DIGST", P7DIGST, " -hash 2", "d.p7", "digestedData"},
      {"P7ENCRY", P7ENCRY, " -sym 0 -key1 /01/23/45/67/89/AB/CD/EF", "d.p7", "encryptedData"},
      {"P7ENVLP", P7ENVLP, " -sym 3 -seed s -lcertd ", "d.p7", "envelopedData"},
      {"P7SIENV", P7SIENV, " -sym 3 -seed s -lcertd ", "signed.p7", "signedAndEnvelopedData"},
  };
  for (const DumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string env = c.env;
    if (env.ends_with("-lcertd ")) env += P("rcpt");
    const std::string message = P(std::string(c.name) + ".p7");
    ASSERT_EQ(RunMacro(c.macro, "env" + env + " -fin " + P(c.fin) + " -fout " + message), 0);

    const std::string report = P(std::string(c.name) + ".txt");
    ASSERT_EQ(RunMacro(c.macro, "dump -fin " + message + " -fdump " + report), 0);
    const std::string text = FileContents(report);
    EXPECT_NE(text.find("PKCS#7 - General Information"), std::string::npos);
    EXPECT_EQ(DumpValue(ReadDump(text), "contentType"), c.contentType);

    // An existing report is not replaced without o, and keeps its bytes.
    PutFile(report, "kept");
    EXPECT_EQ(RunMacro(c.macro, "dump -fin " + message + " -fdump " + report), kAlertOutputExists);
    EXPECT_EQ(FileContents(report), "kept");
    EXPECT_EQ(RunMacro(c.macro, "dump -o -fin " + message + " -fdump " + report), 0);
    EXPECT_EQ(DumpValue(ReadDump(FileContents(report)), "contentType"), c.contentType);

    const std::string absent = P(std::string(c.name) + ".none");
    EXPECT_EQ(RunMacro(c.macro, "dump -fin " + P("missing.p7") + " -fdump " + absent), kAlertCannotOpenInput);
    EXPECT_EQ(FileContents(absent), "<missing>");
  }
}

}  // namespace
}  // namespace qel
