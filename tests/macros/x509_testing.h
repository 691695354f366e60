// What the tests of the key-file, request, certificate and list commands
// share: a fixture with a scratch directory and one macro call per command
// text, the names in the directory (no temporary left behind), a rewrite
// run under a file-size limit, the shapes in which a secret would show in
// a trace log, and the openssl objects with key files of their keys.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "asn/asn_testing.h"
#include "asn/object_table.h"
#include "asn/x509_testing.h"
#include "macros/file_macro_testing.h"
#include "support/alerts.h"
#include "support/trace.h"
#include "testing.h"

namespace qel {

class X509MacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    ResetAlertsForTests();
  }
  void TearDown() override {
    ResetTraceForTests();
    ObjReleaseAllForTests();
  }

  std::string P(const std::string& name) const { return dir_ / name; }
  // "'dir/name'", for shell commands.
  std::string Q(const std::string& name) const { return "'" + P(name) + "'"; }

  // The names in the scratch directory.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // A command that rewrites `file` run while writes past `limit` bytes
  // fail: it must end with an alert, leave the file byte-identical and
  // leave no other name behind.
  void ExpectRewriteFailsCleanly(MacroExport macro, const std::string& command, const std::string& file,
                                 rlim_t limit) {
    const std::string before = FileContents(P(file));
    ASSERT_NE(before, "<missing>");
    const std::set<std::string> names = Listing();
    u16 result;
    {
      FullDiskAt full(limit);
      result = RunMacro(macro, command);
    }
    EXPECT_NE(result, 0) << command;
    EXPECT_EQ(FileContents(P(file)), before) << command;
    EXPECT_EQ(Listing(), names) << command;
  }

  ScratchDir dir_{"qel_x509mac_"};
};

// The requests, certificates and lists of X509Objects, and key files of
// their keys made by X509RSA in the same directory: NAME.pri (plain) and
// NAME.pub for ca, ee and key1024.
class X509ObjectFiles {
 public:
  static X509ObjectFiles& Get() {
    static X509ObjectFiles files;
    return files;
  }
  bool made() const { return made_; }
  std::string path(const std::string& name) const { return objects_.path(name); }

 private:
  X509ObjectFiles() : objects_(X509Objects::Get()) { made_ = objects_.made() && Make(); }

  bool Make() {
    for (const char* key : {"ca.key", "ee.key", "key1024.pem"}) {
      const std::string name = std::string(key).substr(0, std::string(key).find('.'));
      objects_.Openssl("rsa -in " + std::string(key) + " -outform DER -traditional -out " + name + ".bare");
      if (RunMacro(X509RSA, "cnv -fpri " + path(name + ".bare") + " -fcnv " + path(name + ".pri")) != 0 ||
          RunMacro(X509RSA, "getpub -fpri " + path(name + ".pri") + " -fpub " + path(name + ".pub")) != 0) {
        ADD_FAILURE() << "no key files of " << key;
        return false;
      }
    }
    return true;
  }

  X509Objects& objects_;
  bool made_ = false;
};

// A fixture over the object files: O(name) is an object's path quoted for
// a command text (the names hold '-'); Changed writes a copy of one with
// the byte `offset` bytes into the first `text` in it flipped into the
// scratch directory and returns its path, quoted the same way.
class X509ObjectTest : public X509MacroTest {
 protected:
  void SetUp() override {
    X509MacroTest::SetUp();
    ASSERT_TRUE(files_.made());
  }
  std::string O(const std::string& name) const { return "\"" + files_.path(name) + "\""; }
  std::string Changed(const std::string& name, const std::string& text, size_t offset = 0) {
    Bytes der = FileBytes(files_.path(name));
    const std::string s(der.begin(), der.end());
    const size_t at = s.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) der[at + offset] ^= 0x01;
    PutBytes(P("changed-" + name), der);
    return "\"" + P("changed-" + name) + "\"";
  }

  // A file of the scratch directory holding `text`; its path.
  std::string Config(const std::string& name, const std::string& text) {
    PutFile(P(name), text);
    return P(name);
  }
  // A request configuration for the subject C=IT, O=Qel, CN=cn.
  static std::string RequestConfig(const std::string& cn) {
    return "version = 0\nalgorithm = rsaEncryption\nsignedWith = sha1WithRSAEncryption\n"
           "subject.countryName = IT\nsubject.organizationName = Qel\nsubject.commonName = " + cn + "\n";
  }
  // A certificate configuration issued by C=IT, O=Qel, CN=Qel Root.
  static std::string CertificateConfig(const std::string& extensions) {
    return "version = 2\nalgorithm = rsaEncryption\nsignedWith = sha1WithRSAEncryption\n"
           "issuer.countryName = IT\nissuer.organizationName = Qel\nissuer.commonName = Qel Root\n"
           "validity.notBefore = 240101000000Z\nvalidity.notAfter = 20491231235959Z\n" + extensions;
  }
  // The root C=IT, O=Qel, CN=Qel Root of ca's key (or of the key file
  // `key`), self-issued, made by X509REQ gen and X509CRT gen as root.der
  // (and root.pem for openssl).
  void MakeRoot(std::string key = "") {
    if (key.empty()) key = O("ca.pri");
    ASSERT_EQ(RunMacro(X509REQ, "gen -config " + Config("rootreq.cfg", RequestConfig("Qel Root")) + " -fpri " + key +
                                    " -freq " + P("root.req")),
              0);
    ASSERT_EQ(RunMacro(X509CRT, "gen -config " +
                                    Config("root.cfg", CertificateConfig("extensions.subjectKeyIdentifier = calcit\n"
                                                                         "extensions.basicConstraints.isCA = 1\n"
                                                                         "extensions.keyUsage.keyCertSign = 1\n"
                                                                         "extensions.keyUsage.cRLSign = 1\n")) +
                                    " -sernum 123 -freq " + P("root.req") + " -fpri " + key + " -fcert " +
                                    P("root.der")),
              0);
    Shell("openssl x509 -inform DER -in " + Q("root.der") + " -out " + Q("root.pem"));
  }

  X509ObjectFiles& files_ = X509ObjectFiles::Get();
};

// The shapes in which bytes would show in a trace log: any three of them
// as the watches print bytes (" 5A A5 3C"), words ("5AA5 3CC3") or, when
// printable, text ("  Q  e  l").
inline std::vector<std::string> LogShapes(const Bytes& secret) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 3 <= secret.size(); i += 3) {
    const Bytes three = Slice(secret, i, 3);
    std::string spaced, text;
    for (u8 b : three) spaced += " " + ToHex({b}), text += std::string("  ") + static_cast<char>(b);
    out.push_back(spaced);
    if (i + 4 <= secret.size()) out.push_back(ToHex(Slice(secret, i, 2)) + " " + ToHex(Slice(secret, i + 2, 2)));
    if (std::all_of(three.begin(), three.end(), [](u8 b) { return b >= 0x21 && b < 0x7F; })) out.push_back(text);
  }
  return out;
}

}  // namespace qel
