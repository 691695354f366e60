// P7DIGST on real files: MD5 and SHA-1 messages that openssl cms verifies,
// the MD2 digest of "abc" from RFC 1319, openssl's digestedData checked
// and opened, a changed content byte, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "macros/pkcs7_testing.h"
#include "support/alert_codes.h"

namespace qel {
namespace {

// Checks P7DIGST on messages that P7DATA has wrapped first, since env takes a data message and not
// plain bytes. DataMessage makes that input, env adds a digest over the content, chk recomputes
// it, and dev hands the data message back. Results are compared with openssl in both directions,
// and with a published digest for MD2. Outputs are not overwritten without -o, so names are either
// distinct per hash or written with that option.
class P7Digst : public P7MacroTest {
 protected:
  u16 Run(const std::string& command) { return RunMacro(P7DIGST, command); }

  // The data message of the bytes, made by P7DATA.
  void DataMessage(const Bytes& bytes, const std::string& name) {
    PutBytes(P(name + ".in"), bytes);
    // ASSERT_EQ needs a void function, and on failure it leaves this helper only, not the test
    // that called it.
    ASSERT_EQ(RunMacro(P7DATA, "env -fin " + P(name + ".in") + " -fout " + P(name)), 0);
  }
};

TEST_F(P7Digst, OpensslVerifiesMd5AndSha1Messages) {
  const Bytes bytes = SeededBytes(70000, 35);
  DataMessage(bytes, "d.p7");
  // Codes 1 and 2 are the two that openssl is asked to verify; code 0, MD2, is compared with a
  // fixed digest in the next test.
  for (const char* hash : {"1", "2"}) {
    SCOPED_TRACE(hash);
    const std::string out = std::string("g") + hash + ".p7";
    ASSERT_EQ(Run(std::string("env -hash ") + hash + " -fin " + P("d.p7") + " -fout " + P(out)), 0);
    int status = 0;
    // The exit status tells whether the digest matched. The file openssl writes holds the bare
    // content, so it is compared with bytes and not with d.p7.
    Sh("openssl cms -digest_verify -binary -inform DER -in " + out + " -out verified." + hash, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FileBytes(P(std::string("verified.") + hash)), bytes);
    EXPECT_EQ(Run("chk -fin " + P(out)), 0);
    // dev gives back the data message, which P7DATA opens.
    ASSERT_EQ(Run("dev -fin " + P(out) + " -fout " + P(out + ".inner")), 0);
    EXPECT_EQ(FileBytes(P(out + ".inner")), FileBytes(P("d.p7")));
  }
}

TEST_F(P7Digst, Md2OfAbcIsTheRfc1319Digest) {
  DataMessage(Text("abc"), "abc.p7");
  ASSERT_EQ(Run("env -hash 0 -fin " + P("abc.p7") + " -fout " + P("g.p7")), 0);
  const Bytes der = FileBytes(P("g.p7"));
  // The digest closes the message: OCTET STRING of MD2("abc").
  const Bytes tail = Hex("0410DA853B0D3F88D99B30283A69E6DED6BB");
  // Both sizes are unsigned: without this check a shorter message would make the subtraction below
  // wrap to a huge offset.
  ASSERT_GE(der.size(), tail.size());
  // The tail is 18 octets: tag 04, length 10 (16 in decimal) and the 16 octets of the digest.
  EXPECT_EQ(Slice(der, der.size() - tail.size(), tail.size()), tail);
  EXPECT_EQ(Run("chk -fin " + P("g.p7")), 0);
}

// openssl writes SHA-1 without parameters and MD5 with NULL.
TEST_F(P7Digst, OpensslMessagesCheckAndOpen) {
  const Bytes bytes = SeededBytes(3000, 36);
  PutBytes(P("in"), bytes);
  for (const char* md : {"md5", "sha1"}) {
    SCOPED_TRACE(md);
    const std::string name = std::string(md) + ".p7";
    Sh(std::string("openssl cms -digest_create -md ") + md + " -binary -outform DER -in in -out " + name);
    EXPECT_EQ(Run("chk -fin " + P(name)), 0);
    ASSERT_EQ(Run("dev -fin " + P(name) + " -fout " + P(name + ".inner")), 0);
    // Opening takes two macros: P7DIGST removes the digest layer and leaves a data message, then
    // P7DATA takes the content out of it.
    ASSERT_EQ(RunMacro(P7DATA, "dev -fin " + P(name + ".inner") + " -fout " + P(name + ".out")), 0);
    EXPECT_EQ(FileBytes(P(name + ".out")), bytes);
  }
}

TEST_F(P7Digst, OneChangedContentByteIsFound) {
  // The readable word lets the test find the content inside the DER without parsing it, and the
  // runs of x and y keep the change away from both ends of the content.
  const Bytes bytes = Text(std::string(200, 'x') + "contenuto da proteggere" + std::string(200, 'y'));
  DataMessage(bytes, "d.p7");
  for (const char* hash : {"0", "1", "2"}) {
    SCOPED_TRACE(hash);
    // Each round writes g.p7 again, hence -o.
    ASSERT_EQ(Run(std::string("env -o -hash ") + hash + " -fin " + P("d.p7") + " -fout " + P("g.p7")), 0);
    Bytes der = FileBytes(P("g.p7"));
    const std::string text(der.begin(), der.end());
    const size_t at = text.find("proteggere");
    ASSERT_NE(at, std::string::npos);
    // Flipping the lowest bit turns 'p' (0x70) into 'q' (0x71). No length or tag changes, so the
    // message still parses and only the digest can disagree.
    der[at] ^= 0x01;
    PutBytes(P("changed.p7"), der);
    EXPECT_EQ(Run("chk -fin " + P("changed.p7")), kAlertHashIncongruous);
  }
}

TEST_F(P7Digst, Refusals) {
  DataMessage(Text("dati"), "d.p7");
  PutFile(P("plain"), "not a message");
  PutFile(P("exists"), "old");
  struct Case {
    std::string command;
    u16 code;
  } cases[] = {
      {"env -hash 1 -fin " + P("plain") + " -fout " + P("x"), kAlertBadP7},
      {"env -hash 3 -fin " + P("d.p7") + " -fout " + P("x"), kAlertBadValue},
      {"env -hash 1 -fin " + P("none") + " -fout " + P("x"), kAlertCannotOpenInput},
      {"env -hash 1 -fin " + P("d.p7") + " -fout " + P("exists"), kAlertOutputExists},
      {"dev -fin " + P("d.p7") + " -fout " + P("x"), kAlertP7Incongruous},
      {"chk -fin " + P("d.p7"), kAlertP7Incongruous},
      {"chk -fin " + P("plain"), kAlertBadP7},
  };
  // Two kinds of wrong input are kept apart: plain is no message at all, while d.p7 is a valid one
  // without a digest, which suits env but not dev or chk.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.command), c.code) << c.command;
    EXPECT_EQ(FileContents(P("x")), "<missing>") << c.command;
    EXPECT_EQ(FileContents(P("exists")), "old");
  }
}

}  // namespace
}  // namespace qel
