// HASH: every sub-command over the file size table against independent
// implementations: Python's hashlib, zlib and crcmod (Debian's
// python3-crcmod) for the digests and check values, `openssl dgst -md4`,
// `openssl enc` with DES for the CBC-MACs of the padded file, libcrypto's DES
// for the compositions of HF1 and HF2, the RFC 1319 suite for MD2 and the
// ISO 8731-2 values for the MAA; then the key texts, the errors and the
// trace log.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "macros/file_macro_testing.h"
#include "macros/hash.h"
#include "qel.h"
#include "support/alerts.h"
#include "testing.h"

namespace qel {
namespace {

const Bytes kKey1 = Hex("0123456789ABCDEF");
const Bytes kKey2 = Hex("FEDCBA9876543210");
const char kKey1Text[] = "/01/23/45/67/89/AB/CD/EF";
const char kKey2Text[] = "/FE/DC/BA/98/76/54/32/10";

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string HexText(const Bytes& b) {
  std::string out;
  char two[3];
  for (u8 x : b) {
    std::snprintf(two, sizeof two, "%02X", x);
    out += two;
  }
  return out;
}

// The inputs of the size table, written once for the whole suite.
class HashFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir("hash_test");
    for (size_t n : FileSizes()) PutFile(In(n), AsString(SizedInput(n)));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ResetAlertsForTests(); }

  static std::string In(size_t n) { return *dir_ / ("in" + std::to_string(n)); }
  static std::string Path(const std::string& name) { return *dir_ / name; }

  // Runs "SUB -fin IN -fout OUT OPTIONS -o" and returns the alert; *out gets
  // what the output file holds.
  static u16 Hash(const std::string& sub, const std::string& in, const std::string& options, std::string* out) {
    const std::string fout = Path("out");
    u16 result = RunMacro(HASH, sub + " -fin " + in + " -fout " + fout + " " + options + " -o");
    if (out) *out = FileContents(fout);
    return result;
  }

  static ScratchDir* dir_;
};
ScratchDir* HashFile::dir_ = nullptr;

// ---- Digests and check values --------------------------------------------------

TEST_F(HashFile, DigestsAndCheckValuesEqualPython) {
  std::string sizes;
  for (size_t n : FileSizes()) sizes += std::to_string(n) + ",";
  const std::string printed = RunPython(Path("oracle.py"),
                                        "import hashlib, zlib, crcmod.predefined\n"
                                        "arc = crcmod.predefined.mkCrcFun('crc-16')\n"
                                        "x25 = crcmod.predefined.mkCrcFun('x-25')\n"
                                        "for n in [" + sizes + "]:\n"
                                        "    d = open('" + dir_->path() + "/in%d' % n, 'rb').read()\n"
                                        "    print(n, hashlib.md5(d).hexdigest().upper(),\n"
                                        "          hashlib.sha1(d).hexdigest().upper(),\n"
                                        "          hashlib.new('ripemd160', d).hexdigest().upper(),\n"
                                        "          '%04X' % arc(d), '%04X' % x25(d), '%08X' % zlib.crc32(d))\n");
  std::map<size_t, std::vector<std::string>> oracle;
  std::istringstream lines(printed);
  size_t n;
  while (lines >> n) {
    std::vector<std::string>& values = oracle[n];
    values.resize(6);
    for (std::string& v : values) lines >> v;
  }
  ASSERT_EQ(oracle.size(), FileSizes().size()) << printed;

  // {sub-command, column of the oracle, alert for an empty file}: SHA1 and
  // the check-value exports refuse a count of 0.
  struct Case {
    const char* sub;
    int column;
    u16 empty;
  } cases[] = {{"md5", 0, 0}, {"sha1", 1, 5}, {"ripemd", 2, 0}, {"crc16", 3, 5}, {"fcs16", 4, 5}, {"fcs32", 5, 5}};
  for (const Case& c : cases)
    for (size_t size : FileSizes()) {
      std::string out;
      u16 result = Hash(c.sub, In(size), "", &out);
      if (size == 0 && c.empty) {
        EXPECT_EQ(result, c.empty) << c.sub;
        continue;
      }
      EXPECT_EQ(result, 0) << c.sub << " " << size;
      EXPECT_EQ(out, oracle[size][c.column]) << c.sub << " " << size;
    }
}

TEST_F(HashFile, Md4EqualsOpensslDgst) {
  std::string files;
  for (size_t n : FileSizes()) files += " " + In(n);
  ShellOutput dgst = RunShell("openssl dgst -md4 -provider legacy -provider default -r" + files);
  ASSERT_EQ(dgst.status, 0) << dgst.out;
  std::map<std::string, std::string> want;  // path -> digest
  std::istringstream lines(dgst.out);
  std::string digest, path;
  while (lines >> digest >> path) want[path.substr(path[0] == '*' ? 1 : 0)] = Upper(digest);
  for (size_t n : FileSizes()) {
    std::string out;
    EXPECT_EQ(Hash("md4", In(n), "", &out), 0) << n;
    EXPECT_EQ(out, want[In(n)]) << n;
  }
}

TEST_F(HashFile, Md2OfTheRfcSuiteAndOfEveryChunking) {
  for (const std::string& line : VectorLines("md2_rfc1319.txt")) {
    size_t close = line.find('"', 1);
    const std::string message = line.substr(1, close - 1);
    std::istringstream rest(line.substr(close + 1));
    std::string want;
    rest >> want;
    PutFile(Path("msg"), message);
    std::string out;
    EXPECT_EQ(Hash("md2", Path("msg"), "", &out), 0) << message;
    EXPECT_EQ(out, want) << message;
  }
  // Over the size table: the export given the whole file in one call.
  for (size_t n : FileSizes()) {
    Bytes data = SizedInput(n);
    data.reserve(1);  // a buffer even for the empty message
    u32 len = static_cast<u32>(n);
    u16 yes = 1, status = 0;
    u8 digest[16];
    MD2(data.data(), &len, &yes, &yes, digest, &status);
    ASSERT_EQ(status, 0);
    std::string out;
    EXPECT_EQ(Hash("md2", In(n), "", &out), 0) << n;
    EXPECT_EQ(out, HexText(Bytes(digest, digest + 16))) << n;
  }
}

// ---- DES hashes and MACs ---------------------------------------------------------

// The file padded as PAD64 does: zero bytes and a last byte holding the
// number added, 1 to 8.
Bytes Pad64(Bytes b) {
  size_t n = 8 - b.size() % 8;
  b.insert(b.end(), n - 1, 0);
  b.push_back(static_cast<u8>(n));
  return b;
}

Bytes OpensslEnc(const std::string& args, const std::string& in) {
  ShellOutput run = RunShell("openssl enc " + args + " -nopad -provider legacy -provider default -in " + in);
  EXPECT_EQ(run.status, 0) << args;
  return AsBytes(run.out);
}

TEST_F(HashFile, CbcMacsEqualOpensslEncOfThePaddedFile) {
  const std::string k1 = " -K " + HexText(kKey1), k2 = " -K " + HexText(kKey2);
  const std::string keys = std::string("-md1 ") + kKey1Text + " -md2 " + kKey2Text;
  for (size_t n : FileSizes()) {
    std::string maciso, macsiso1, macsiso2;
    u16 r0 = Hash("maciso", In(n), std::string("-md1 ") + kKey1Text, &maciso);
    u16 r1 = Hash("macsiso1", In(n), keys, &macsiso1);
    u16 r2 = Hash("macsiso2", In(n), keys, &macsiso2);
    if (n == 0) {  // PAD64 refuses an empty chunk
      EXPECT_EQ(r0, 5);
      EXPECT_EQ(r1, 5);
      EXPECT_EQ(r2, 5);
      continue;
    }
    ASSERT_EQ(r0 | r1 | r2, 0) << n;
    PutFile(Path("padded"), AsString(Pad64(SizedInput(n))));
    Bytes cbc = OpensslEnc("-des-cbc -iv 0000000000000000" + k1, Path("padded"));
    ASSERT_GE(cbc.size(), 8u);
    PutFile(Path("mac"), AsString(Slice(cbc, cbc.size() - 8, 8)));
    EXPECT_EQ(maciso, HexText(Slice(cbc, cbc.size() - 8, 8))) << n;
    EXPECT_EQ(macsiso2, HexText(OpensslEnc("-des-ecb" + k2, Path("mac")))) << n;
    PutFile(Path("mid"), AsString(OpensslEnc("-d -des-ecb" + k2, Path("mac"))));
    EXPECT_EQ(macsiso1, HexText(OpensslEnc("-des-ecb" + k1, Path("mid")))) << n;
  }
}

// One step of the single-length DES hash: E_H(M) XOR M, H used as the key.
Bytes DesHashStep(const Bytes& h, const u8* block) {
  DES_key_schedule ks;
  DES_cblock key, in, out;
  std::copy(h.begin(), h.end(), key);
  std::copy(block, block + 8, in);
  DES_set_key_unchecked(&key, &ks);
  DES_ecb_encrypt(&in, &out, &ks, DES_ENCRYPT);
  Bytes next(8);
  for (int i = 0; i < 8; ++i) next[i] = out[i] ^ block[i];
  return next;
}

TEST_F(HashFile, DesHashesEqualTheirCompositionFromLibcryptoDes) {
  const std::string keys = std::string("-md1 ") + kKey1Text + " -md2 " + kKey2Text;
  for (size_t n : FileSizes()) {
    std::string hf1, hf2;
    u16 r1 = Hash("hf1", In(n), std::string("-md1 ") + kKey1Text, &hf1);
    u16 r2 = Hash("hf2", In(n), keys, &hf2);
    if (n == 0) {
      EXPECT_EQ(r1, 5);
      EXPECT_EQ(r2, 5);
      continue;
    }
    ASSERT_EQ(r1 | r2, 0) << n;
    Bytes padded = Pad64(SizedInput(n)), h1 = kKey1, h2 = kKey2, single = kKey1;
    for (size_t at = 0; at < padded.size(); at += 8) {
      single = DesHashStep(single, &padded[at]);
      h1 = DesHashStep(h1, &padded[at]);
      h2 = DesHashStep(h2, &padded[at]);
    }
    // The double-length result exchanges the right halves of the chains.
    Bytes both = Slice(h1, 0, 4);
    Append(both, Slice(h2, 4, 4));
    Append(both, Slice(h2, 0, 4));
    Append(both, Slice(h1, 4, 4));
    EXPECT_EQ(hf1, HexText(single)) << n;
    EXPECT_EQ(hf2, HexText(both)) << n;
  }
}

// ---- MAA ---------------------------------------------------------------------------

std::string LittleEndianText(u32 w) {
  char text[16];
  std::snprintf(text, sizeof text, "/%02X/%02X/%02X/%02X", w & 0xFF, (w >> 8) & 0xFF, (w >> 16) & 0xFF, w >> 24);
  return text;
}

Bytes BigEndianBytes(const std::vector<u32>& words) {
  Bytes b;
  for (u32 w : words)
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<u8>(w >> shift));
  return b;
}

// The key words are given as the little-endian bytes of md1 and md2, the
// message as words of four bytes each, most significant first: the
// standard's values then come out of the command.
TEST_F(HashFile, MaaisoGivesTheStandardsValues) {
  int checked = 0;
  for (const std::string& line : VectorLines("maa_iso8731.txt")) {
    unsigned j = 0, k = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "J=%x K=%x", &j, &k), 2) << line;
    std::istringstream rest(line.substr(line.find("  ") + 2, line.find(" -> ") - line.find("  ") - 2));
    const std::string want = line.substr(line.find(" -> ") + 4);
    std::vector<u32> words;
    std::string first;
    rest >> first;
    if (line.find(" words") != std::string::npos) {
      size_t count = std::stoul(first);
      bool multiples = line.find("i * 07050301") != std::string::npos;
      for (size_t i = 0; i < count; ++i) words.push_back(multiples ? static_cast<u32>(i * 0x07050301u) : 0);
    } else {
      words.push_back(static_cast<u32>(std::stoul(first, nullptr, 16)));
      std::string w;
      while (rest >> w) words.push_back(static_cast<u32>(std::stoul(w, nullptr, 16)));
    }
    PutFile(Path("msg"), AsString(BigEndianBytes(words)));
    std::string out;
    EXPECT_EQ(Hash("maaiso", Path("msg"), "-md1 " + LittleEndianText(j) + " -md2 " + LittleEndianText(k), &out), 0);
    EXPECT_EQ(out, want) << line;
    ++checked;
  }
  EXPECT_EQ(checked, 7);
}

TEST_F(HashFile, MaaisoOverTheSizeTableEqualsOneCallOfTheExport) {
  const u32 j = 0x80018001, k = 0x80018000;
  const std::string keys = "-md1 " + LittleEndianText(j) + " -md2 " + LittleEndianText(k);
  for (size_t n : FileSizes()) {
    std::string out;
    u16 result = Hash("maaiso", In(n), keys, &out);
    if (n == 0) {  // no word at all
      EXPECT_EQ(result, 5);
      continue;
    }
    // Words of four bytes, most significant first, the last one completed
    // with zero bytes.
    Bytes data = SizedInput(n);
    data.resize((n + 3) / 4 * 4, 0);
    std::vector<u32> words(data.size() / 4);
    for (size_t i = 0; i < words.size(); ++i)
      words[i] = u32{data[4 * i]} << 24 | u32{data[4 * i + 1]} << 16 | u32{data[4 * i + 2]} << 8 | data[4 * i + 3];
    u32 count = static_cast<u32>(words.size()), mac = 0;
    u16 yes = 1, status = 0;
    MAAISO(words.data(), &count, &j, &k, &yes, &yes, &mac, &status);
    ASSERT_EQ(status, 0);
    char want[9];
    std::snprintf(want, sizeof want, "%08X", mac);
    EXPECT_EQ(result, 0) << n;
    EXPECT_EQ(out, want) << n;
  }
}

// ---- Key texts ----------------------------------------------------------------------

// The CBC-MAC of libcrypto's DES over the padded bytes.
std::string CbcMac(const Bytes& plain, const Bytes& key) {
  Bytes padded = Pad64(plain);
  DES_key_schedule ks;
  DES_cblock k, iv = {0};
  std::copy(key.begin(), key.end(), k);
  DES_set_key_unchecked(&k, &ks);
  Bytes out(padded.size());
  DES_ncbc_encrypt(padded.data(), out.data(), static_cast<long>(padded.size()), &ks, &iv, DES_ENCRYPT);
  return HexText(Slice(out, out.size() - 8, 8));
}

TEST_F(HashFile, KeyTextsAreCutAt24CharactersThenUnescaped) {
  const Bytes plain = SizedInput(100);
  PutFile(Path("plain"), AsString(plain));
  struct Case {
    const char* text;
    const char* key;  // hex, or nullptr for alert 160
  } cases[] = {
      {"/01/23/45/67/89/ab/cd/EF", "0123456789ABCDEF"},  // eight escapes, either case
      {"abc", "6162630000000000"},                        // three characters and five zeros
      {"abcdefghijklmnopqrstuvwx/zz123", "6162636465666768"},  // 30 characters: the bad escape is cut off
      {"aaaaaaaaaaaaaaaaaaaaaaa/41", nullptr},            // the cut leaves a "/" without its digits
      {"ab/4", nullptr},
      {"/g0", nullptr},
  };
  for (const Case& c : cases) {
    std::remove(Path("out").c_str());
    std::string out;
    u16 result = Hash("maciso", Path("plain"), std::string("-md1 ") + c.text, &out);
    if (!c.key) {
      EXPECT_EQ(result, 160) << c.text;
      EXPECT_TRUE(EmptyOrAbsent(Path("out"))) << c.text;
      continue;
    }
    EXPECT_EQ(result, 0) << c.text;
    EXPECT_EQ(out, CbcMac(plain, Hex(c.key))) << c.text;
  }
}

// ---- Files, errors and the trace ----------------------------------------------------

TEST_F(HashFile, ExistingOutputNeedsO) {
  PutFile(Path("kept"), "kept");
  EXPECT_EQ(RunMacro(HASH, "md5 -fin " + In(1) + " -fout " + Path("kept")), 206);
  EXPECT_EQ(FileContents(Path("kept")), "kept");
  EXPECT_EQ(RunMacro(HASH, "md5 -fin " + In(1) + " -fout " + Path("kept") + " -o"), 0);
  EXPECT_EQ(FileContents(Path("kept")).size(), 32u);
}

TEST_F(HashFile, MissingInputGives200) {
  std::string out;
  EXPECT_EQ(Hash("sha1", Path("nofile"), "", &out), 200);
  EXPECT_EQ(Hash("crc16", Path("nothing"), "", &out), 200);
}

TEST_F(HashFile, TraceLogHoldsNoKeyTextNorKeyBytes) {
  const std::string md2Text = "Zq9secretK";
  struct Case {
    const char* sub;
    std::string keys;
  } cases[] = {
      {"macsiso1", std::string("-md1 ") + kKey1Text + " -md2 " + md2Text},
      {"hf2", std::string("-md1 ") + kKey1Text + " -md2 " + md2Text},
      {"maaiso", std::string("-md1 ") + kKey1Text + " -md2 " + md2Text},
  };
  for (const Case& c : cases) {
    const std::string log = Path(std::string("log_") + c.sub);
    std::string out;
    ASSERT_EQ(Hash(c.sub, In(4097), c.keys + " -log2 " + log, &out), 0) << c.sub;
    const std::string text = FileContents(log);
    ASSERT_NE(text, "<missing>") << c.sub;
    EXPECT_NE(text.find("Arguments"), std::string::npos) << c.sub;
    for (const std::string& secret :
         {std::string(kKey1Text), std::string("/01/23"), md2Text, std::string("0123456789ABCDEF"),
          std::string(" 01 23 45 67"), std::string("Zq9s"), std::string(" 5A 71 39 73"), std::string("5A713973"),
          std::string("  Z  q  9  s")})
      EXPECT_EQ(text.find(secret), std::string::npos) << c.sub << ": " << secret;
  }
}

TEST(HashTable, EveryRowIsDescribed) { ExpectRowsDescribed(HashCommands); }

}  // namespace
}  // namespace qel
