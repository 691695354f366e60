// X509RSA dumpri, dumpub and dump: the dumps of key files made from an
// `openssl genrsa` key under each cipher and in the bare layout agree with
// `openssl rsa -text`, their digest lines with the files' last 8 octets;
// an enciphered file without its keys is dumped whole as `xxd -p -u` shows
// it; golden dumps of a fixed key; the file's owner-only mode, the
// refused sub-command, an existing output and a level-2 trace.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "asn/dump_testing.h"
#include "asn/key_testing.h"
#include "macros/x509_testing.h"
#include "macros/x509rsa.h"
#include "support/alert_codes.h"

namespace qel {
namespace {

const char kKey1[] = "/5A/A5/3C/C3/69/96/F0/0F";
const char kKey2[] = "/A5/5A/C3/3C/96/69/F1/0E";
const char kKey3[] = "Qel3rdK";
const char kKrc5[] = "/3C/C3/5A/A5/0F/F0/69/96";

// The key forms: the options that make the file from the bare layout (and
// read it back), and the dump's title.
struct Form {
  const char* name;
  std::string keys;  // empty: the bare layout itself, or no keys
  bool keyFile;
  const char* title;
};
const std::vector<Form>& Forms() {
  static const std::vector<Form> forms = {
      {"bare", "", false, "RSA key (public and private)"},
      {"plain", "", true, "RSA key (public and private)"},
      {"des", std::string(" -key1 ") + kKey1, true, "DES encrypted RSA key (public and private)"},
      {"rc5", std::string(" -krc5 ") + kKrc5, true, "RC5ECB encrypted RSA key (public and private)"},
      {"3des", std::string(" -key1 ") + kKey1 + " -key2 " + kKey2 + " -key3 " + kKey3, true,
       "3DEAECB encrypted RSA key (public and private)"},
  };
  return forms;
}

// The dump's paths of the numbers and openssl's names of them.
const std::map<std::string, std::string> kNumberNames = {
    {"publicKey.modulus", "modulus"},    {"publicKey.exponent", "publicExponent"},
    {"privateKey.d", "privateExponent"}, {"privateKey.p", "prime1"},
    {"privateKey.q", "prime2"},          {"privateKey.exp1", "exponent1"},
    {"privateKey.exp2", "exponent2"},    {"privateKey.crt", "coefficient"},
};

class X509RsaDump : public X509MacroTest {
 protected:
  u16 Run(const std::string& command) { return RunMacro(X509RSA, command); }

  // The key file of a form made from a bare layout, its name returned.
  std::string KeyFile(const Form& form, const std::string& bare) {
    if (!form.keyFile) return bare;
    const std::string file = P(std::string(form.name) + ".key");
    // The test data may lie under a path with a '-', which a value must quote.
    EXPECT_EQ(Run("cnv -fpri \"" + bare + "\" -fcnv " + file + form.keys), 0) << form.name;
    return file;
  }
  // The title inside the first box of a dump.
  static std::string Title(const std::string& text) {
    const size_t line = text.find("\n+") + 2;
    const std::string inner = text.substr(line, text.find('+', line) - line);
    return inner.substr(inner.find_first_not_of(' '), inner.find_last_not_of(' ') - inner.find_first_not_of(' ') + 1);
  }
  static unsigned Mode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
  }
};

TEST_F(X509RsaDump, EachFormAgreesWithOpenssl) {
  const OpensslKeys& keys = OpensslKeys::Get();
  ASSERT_TRUE(keys.made());
  const std::map<std::string, std::string> theirs = OpensslRsaNumbers(keys.path("key2048.pem"));
  for (const Form& form : Forms()) {
    SCOPED_TRACE(form.name);
    const std::string file = KeyFile(form, keys.path("key2048.der"));
    const std::string out = P(std::string(form.name) + ".txt");
    ASSERT_EQ(Run("dumpri -fpri \"" + file + "\" -fdump " + out + form.keys), 0);
    const std::string text = FileContents(out);
    EXPECT_EQ(Title(text), form.title);
    const std::vector<DumpEntry> dump = ReadDump(text);
    EXPECT_EQ(DumpValue(dump, "nbits"), "2048");
    for (const auto& [path, name] : kNumberNames) EXPECT_EQ(DumpNumberHex(DumpValue(dump, path)), theirs.at(name)) << path;
    const std::string digest = RunShell("tail -c 8 " + file + " | xxd -p -u").out;
    EXPECT_EQ(DumpValue(dump, "hash"), form.keyFile ? digest.substr(0, 16) : "<none>");
    EXPECT_EQ(Mode(out), 0600u) << "a private key in the clear";
  }
  // The public key file: its numbers and digest, no private number.
  const std::string pub = P("k.pub");
  ASSERT_EQ(Run("getpub -fpri " + P("plain.key") + " -fpub " + pub), 0);
  ASSERT_EQ(Run("dumpub -fpub " + pub + " -fdump " + P("pub.txt")), 0);
  const std::string text = FileContents(P("pub.txt"));
  EXPECT_EQ(Title(text), "RSA key (public)");
  const std::vector<DumpEntry> dump = ReadDump(text);
  EXPECT_EQ(DumpNumberHex(DumpValue(dump, "publicKey.modulus")), theirs.at("modulus"));
  EXPECT_EQ(DumpValue(dump, "publicKey.exponent"), "00010001 (65537)");
  EXPECT_EQ(DumpValue(dump, "privateKey.d"), "<none>");
  EXPECT_EQ(DumpValue(dump, "hash"), RunShell("tail -c 8 " + pub + " | xxd -p -u").out.substr(0, 16));
}

// An enciphered file without its keys, or with the wrong cipher's key: the
// whole file in hexadecimal and the alert of reading it.
TEST_F(X509RsaDump, UnreadableFilesAreDumpedWhole) {
  const OpensslKeys& keys = OpensslKeys::Get();
  ASSERT_TRUE(keys.made());
  const std::string des = KeyFile(Forms()[2], keys.path("key1024.der"));
  const std::string plain = KeyFile(Forms()[1], keys.path("key1024.der"));
  struct Case {
    std::string command;
    u16 alert;
  };
  const std::vector<Case> cases = {
      {"dumpri -fpri " + des, kAlertNoPassword},
      {"dumpri -fpri " + plain + " -key1 " + kKey1, kAlertBadRsaKey},  // keys for a plain part
  };
  for (const Case& c : cases) {
    std::remove(P("enc.txt").c_str());
    EXPECT_EQ(Run(c.command + " -fdump " + P("enc.txt")), c.alert) << c.command;
    const std::string file = c.command.substr(c.command.find("-fpri ") + 6, c.command.find(".key") + 4 - c.command.find("-fpri ") - 6);
    const std::string text = FileContents(P("enc.txt"));
    EXPECT_EQ(Title(text), "RSA key (encrypted)");
    std::string hex = RunShell("xxd -p -u " + file + " | tr -d '\\n'").out;
    EXPECT_EQ(DumpValue(ReadDump(text), "rsaKey"), hex);
    EXPECT_NE(text.find("\n- rsaKey... "), std::string::npos) << "a label column of 10";
    EXPECT_EQ(Mode(P("enc.txt")), 0600u);
  }
  // A file that is no key file at all: its alert and no dump.
  PutFile(P("junk.key"), "not a key file");
  EXPECT_EQ(Run("dumpri -fpri " + P("junk.key") + " -fdump " + P("junk.txt")), kAlertAsnParse);
  EXPECT_EQ(FileContents(P("junk.txt")), "<missing>");
  // The public dump shows what it cannot read.
  EXPECT_EQ(Run("dumpub -fpub " + P("junk.key") + " -fdump " + P("junk.txt")), kAlertAsnParse);
  EXPECT_EQ(DumpValue(ReadDump(FileContents(P("junk.txt"))), "rsaKey"), "6E6F742061206B65792066696C65");
}

// Golden dumps of the fixed key of the test data in each form, and of its
// DES file read without keys.
TEST_F(X509RsaDump, GoldenDumps) {
  const std::string data = std::string(QEL_TEST_DATA) + "/";
  // Copied into the scratch directory: a source path may hold a '-', which
  // the command text would read as an option.
  const std::string bare = P("rsa_key.der");
  PutBytes(bare, FileBytes(data + "asn1/rsa_key.der"));
  for (const Form& form : Forms()) {
    SCOPED_TRACE(form.name);
    const std::string file = KeyFile(form, bare);
    const std::string out = P(std::string(form.name) + ".txt");
    ASSERT_EQ(Run("dumpri -fpri \"" + file + "\" -fdump " + out + form.keys), 0);
    EXPECT_EQ(FileContents(out), FileContents(data + "dumps/key-" + form.name + ".txt"));
  }
  ASSERT_EQ(Run("getpub -fpri " + P("plain.key") + " -fpub " + P("k.pub")), 0);
  ASSERT_EQ(Run("dumpub -fpub " + P("k.pub") + " -fdump " + P("pub.txt")), 0);
  EXPECT_EQ(FileContents(P("pub.txt")), FileContents(data + "dumps/key-public.txt"));
  EXPECT_EQ(Run("dumpri -fpri " + P("des.key") + " -fdump " + P("enc.txt")), kAlertNoPassword);
  EXPECT_EQ(FileContents(P("enc.txt")), FileContents(data + "dumps/key-encrypted.txt"));
}

TEST_F(X509RsaDump, RefusalsAndExistingOutputs) {
  const OpensslKeys& keys = OpensslKeys::Get();
  ASSERT_TRUE(keys.made());
  // dump is refused whatever the options, and writes nothing.
  EXPECT_EQ(Run("dump -fpri " + keys.path("key1024.der") + " -fdump " + P("d.txt")), kAlertBadMode);
  EXPECT_EQ(Run("dump -fdump " + P("d.txt")), kAlertBadMode);
  EXPECT_EQ(FileContents(P("d.txt")), "<missing>");
  // An existing dump without o: 206, its bytes kept; with o replaced, and
  // owner-only although the old file was not.
  PutFile(P("d.txt"), "old");
  ::chmod(P("d.txt").c_str(), 0644);
  const std::string command = "dumpri -fpri " + keys.path("key1024.der") + " -fdump " + P("d.txt");
  EXPECT_EQ(Run(command), kAlertOutputExists);
  EXPECT_EQ(FileContents(P("d.txt")), "old");
  EXPECT_EQ(Run(command + " -o"), 0);
  EXPECT_EQ(DumpValue(ReadDump(FileContents(P("d.txt"))), "nbits"), "1024");
  EXPECT_EQ(Mode(P("d.txt")), 0600u);
  EXPECT_EQ(Listing(), (std::set<std::string>{"d.txt"})) << "no temporary left";
  // A missing input.
  EXPECT_EQ(Run("dumpri -fpri " + P("none.key") + " -fdump " + P("n.txt")), kAlertCannotOpenInput);
  EXPECT_EQ(Run("dumpub -fpub " + P("none.key") + " -fdump " + P("n.txt")), kAlertCannotOpenInput);
}

// The dump holds the private numbers; the trace of the call does not.
TEST_F(X509RsaDump, LevelTwoTraceHoldsNoPrivateNumber) {
  const OpensslKeys& keys = OpensslKeys::Get();
  ASSERT_TRUE(keys.made());
  const std::string des = KeyFile(Forms()[2], keys.path("key1024.der"));
  const std::string plain = KeyFile(Forms()[1], keys.path("key1024.der"));
  ASSERT_EQ(Run("dumpri -fpri " + des + " -fdump " + P("t.txt") + Forms()[2].keys + " -log2 " + P("log")), 0);
  // A plain file given a key is dumped whole, its numbers in the clear.
  ASSERT_EQ(Run("dumpri -fpri " + plain + " -fdump " + P("w.txt") + Forms()[2].keys + " -log2 " + P("logw")),
            kAlertBadRsaKey);
  const std::map<std::string, std::string> numbers = OpensslRsaNumbers(keys.path("key1024.pem"));
  for (const std::string& name : {P("log"), P("logw")}) {
    const std::string log = FileContents(name);
    ASSERT_NE(log.find("DERTORSA"), std::string::npos) << name;
    for (const char* number : {"privateExponent", "prime1", "prime2", "exponent1", "exponent2", "coefficient"}) {
      const std::string hex = numbers.at(number).substr(0, 12);
      std::string spaced, words;
      for (size_t i = 0; i < 8; i += 2) spaced += " " + hex.substr(i, 2);
      EXPECT_EQ(log.find(hex), std::string::npos) << name << " " << number;
      EXPECT_EQ(log.find(spaced), std::string::npos) << name << " " << number;
      EXPECT_EQ(log.find(hex.substr(0, 4) + " " + hex.substr(4, 4)), std::string::npos) << name << " " << number;
    }
  }
  const std::vector<DumpEntry> dump = ReadDump(FileContents(P("t.txt")));
  EXPECT_EQ(DumpNumberHex(DumpValue(dump, "privateKey.d")), numbers.at("privateExponent"));
  EXPECT_NE(DumpValue(ReadDump(FileContents(P("w.txt"))), "rsaKey").find(numbers.at("privateExponent").substr(0, 20)),
            std::string::npos)
      << "the whole file holds d";
}

}  // namespace
}  // namespace qel
