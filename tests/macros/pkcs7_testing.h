// What the tests of the PKCS#7 commands share: the certification authority
// of the PKCS#7 tests (asn/pkcs7_testing.h) with the users' private keys
// also as this library's key files, a certificate that names alice's
// issuer and serial over another key, a user outside every recipient
// list, and a scratch directory per test with one macro call per command.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "asn/pkcs7_testing.h"
#include "macros/file_macro_testing.h"
#include "macros/pkcs7_shared.h"
#include "support/alerts.h"

namespace qel {

// Beside the files of P7Objects, in its directory:
//   NAME.pri    the key file (plain) of ca, alice, bob, carol and dave
//   alice1.pri  alice's key file enciphered under key1 = kP7KeyFileKey
//   dave        issued by ca, serial 0x0D, in no message
//   mallory     issued by ca with alice's serial 0x0A11CE over its own key
class P7MacroObjects {
 public:
  static P7MacroObjects& Get() {
    static P7MacroObjects objects;
    return objects;
  }
  bool made() const { return made_; }
  std::string path(const std::string& name) const { return P7Objects::Get().path(name); }
  std::string Run(const std::string& command, int* status = nullptr) const {
    return P7Objects::Get().Run(command, status);
  }

 private:
  P7MacroObjects() { made_ = P7Objects::Get().made() && Make(); }

  bool Step(const std::string& command) {
    int status = 0;
    P7Objects::Get().Run(command + " >/dev/null", &status);
    if (status == 0) return true;
    ADD_FAILURE() << "failed: " << command;
    return false;
  }

  bool Make() {
    for (const char* name : {"dave", "mallory"}) {
      const std::string n = name;
      const std::string serial = n == "dave" ? "0x0D" : "0x0A11CE";
      if (!Step("openssl genrsa -out " + n + ".key 1024") ||
          !Step("openssl req -new -key " + n + ".key -subj '/C=IT/O=Qel Test/CN=" + n + "' -out " + n + ".csr") ||
          !Step("openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key -sha1 -set_serial " + serial +
                " -days 30 -out " + n + ".pem") ||
          !Step("openssl x509 -in " + n + ".pem -outform DER -out " + n + ".der") ||
          !Step("openssl rsa -in " + n + ".key -traditional -outform DER -out " + n + "-key.der"))
        return false;
    }
    for (const char* name : {"ca", "alice", "bob", "carol", "dave", "mallory"})
      if (!KeyFile(std::string(name) + "-key.der", std::string(name) + ".pri", "")) return false;
    return KeyFile("alice-key.der", "alice1.pri", std::string(" -key1 ") + kKey);
  }

  bool KeyFile(const std::string& bare, const std::string& out, const std::string& keys) {
    const std::string command = "cnv -fpri \"" + path(bare) + "\" -fcnv " + path(out) + keys;
    if (RunMacro(X509RSA, command) == 0) return true;
    ADD_FAILURE() << "failed: X509RSA " << command;
    return false;
  }

 public:
  static constexpr const char* kKey = "/11/22/33/44/55/66/77/88";

 private:
  bool made_ = false;
};

class P7MacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    ASSERT_TRUE(P7MacroObjects::Get().made());
    ResetAlertsForTests();
  }

  std::string P(const std::string& name) const { return dir_ / name; }
  std::string Q(const std::string& name) const { return "'" + P(name) + "'"; }
  // A path in double quotes, as a command text takes a name holding '-'
  // or blanks.
  static std::string D(const std::string& path) { return "\"" + path + "\""; }
  // A file of the shared objects.
  static std::string O(const std::string& name) { return P7MacroObjects::Get().path(name); }
  // A shell command run in the test's directory; its status through
  // *status, else a failure fails the test.
  std::string Sh(const std::string& command, int* status = nullptr) const {
    return Shell("cd '" + dir_.path() + "' && " + command + " 2>/dev/null", status);
  }

  ScratchDir dir_{"qel_p7mac_"};
};

}  // namespace qel
