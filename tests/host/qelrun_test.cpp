// The qelrun host as a user runs it: the check value and DES file commands,
// and the front end of the macro exports.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing.h"

namespace {

using qel::FileContents;

struct Output {
  std::string text;
  int status;  // the exit status
};

Output Qelrun(const std::string& args) {
  std::string command = std::string(QELRUN) + " " + args + " 2>&1";
  Output out{"", -1};
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.text.append(chunk, n);
  int raw = pclose(pipe);
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string TempFile(const char* tag, const std::string& bytes) {
  std::string path = std::string("/tmp/qelrun_test_") + tag + "_" + std::to_string(getpid());
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  if (fp) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
  }
  return path;
}

// CRC-32 bit by bit, independent of the library's tables.
unsigned Crc32(const std::string& bytes) {
  unsigned r = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    r ^= c;
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
  }
  return ~r;
}

TEST(Qelrun, CheckValueOfAFile) {
  const std::string data = "123456789 and some more text\n";
  std::string file = TempFile("crc", data);
  Output out = Qelrun("FCS32 " + file);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%08X\nFCS32: result 0\n", Crc32(data));
  EXPECT_EQ(out.text, expected);
  EXPECT_EQ(out.status, 0);
  unlink(file.c_str());
}

TEST(Qelrun, DesCbcFileMatchesOpenSsl) {
  const std::string data = "twenty-one bytes here";
  std::string in = TempFile("des_in", data), enc = in + ".enc", dec = in + ".dec";
  ASSERT_EQ(Qelrun("DEACBC 0 0123456789ABCDEF 1234567890ABCDEF " + in + " " + enc).status, 0);
  ASSERT_EQ(Qelrun("DEACBC 1 0123456789ABCDEF 1234567890ABCDEF " + enc + " " + dec).status, 0);
  EXPECT_EQ(FileContents(dec), data);
  // The same bytes from libcrypto, PKCS #5 padded.
  DES_cblock key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  DES_cblock iv = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  std::string padded = data + std::string(3, '\3');
  std::string cipher(padded.size(), '\0');
  DES_ncbc_encrypt(reinterpret_cast<const unsigned char*>(padded.data()), reinterpret_cast<unsigned char*>(&cipher[0]),
                   static_cast<long>(padded.size()), &schedule, &iv, DES_ENCRYPT);
  EXPECT_EQ(FileContents(enc), cipher);
  for (const std::string& f : {in, enc, dec}) unlink(f.c_str());
}

TEST(Qelrun, NamesThatAreNoMacro) {
  // An export that is not a macro is never called with a command text.
  Output out = Qelrun("TRLOG 'x'");
  EXPECT_EQ(out.status, 2);
  EXPECT_NE(out.text.find("usage: qelrun"), std::string::npos) << out.text;
  out = Qelrun("NOSUCH 'x'");
  EXPECT_EQ(out.status, 2);
}

// The help as a user sees it, against outputs reviewed once by hand: the
// list of what this build holds, a macro's functions, a function's options.
TEST(Qelrun, HelpTexts) {
  struct Case {
    const char* args;
    const char* golden;
  };
  const Case cases[] = {
      {"", "qelrun.txt"},
      {"-h", "qelrun.txt"},
      {"--help", "qelrun.txt"},
      {"CSYM", "csym.txt"},
      {"CSYM deacbc", "csym_deacbc.txt"},
      {"CSYM 'rc2cfb -h'", "csym_rc2cfb_h.txt"},
  };
  for (const Case& c : cases) {
    Output out = Qelrun(c.args);
    EXPECT_EQ(out.status, 0) << c.args;
    EXPECT_EQ(out.text, FileContents(std::string(QEL_TEST_DATA) + "/help/" + c.golden)) << c.args;
  }
}

TEST(Qelrun, UnknownSubCommandListsTheFunctions) {
  const std::string list = FileContents(std::string(QEL_TEST_DATA) + "/help/csym.txt");
  const std::string ok = "RISULTATO = (0) OK\n\n";
  ASSERT_GT(list.size(), ok.size());
  const std::string functions = list.substr(0, list.size() - ok.size());
  Output bad = Qelrun("CSYM 'nosuchsubcommand -fin x'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.text, functions + "RISULTATO = (212) METODO NON CONSENTITO NELLA MACRO\n\n");
  // Silent: the list, and no result line.
  Output silent = Qelrun("CSYM nosuchsubcommand -s");
  EXPECT_EQ(silent.status, 1);
  EXPECT_EQ(silent.text, functions);
}

}  // namespace
