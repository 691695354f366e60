// CSYM: files enciphered with every sub-command against OpenSSL's libcrypto
// (DES, 3DES, DESX as DES with whitening, RC2, RC4: the program links our
// RC4, so OpenSSL's function of that name is looked up in libcrypto) or against compositions
// of the ECB exports (IDEA modes, DEASBC, RC5-CTS), published vectors through
// the command, QDEA's block structure, and the errors with what they leave
// behind.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/rc2.h>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/des.h"
#include "crypto/feal.h"
#include "crypto/idea.h"
#include "crypto/qdea.h"
#include "crypto/rc2.h"
#include "crypto/rc4.h"
#include "crypto/rc5.h"
#include "macros/csym.h"
#include "qel.h"
#include "support/memory.h"
#include "support/macro_frame.h"
#include "support/option_parser.h"
#include "support/alerts.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<u8>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The key text of CSYM: "/" and two hexadecimal digits spell any byte.
std::string Escaped(const Bytes& bytes) {
  std::string text;
  char part[4];
  for (u8 b : bytes) {
    std::snprintf(part, sizeof part, "/%02X", b);
    text += part;
  }
  return text;
}

Bytes Plain(size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed + static_cast<unsigned>(n));
  Bytes out(n);
  for (auto& b : out) b = static_cast<u8>(gen());
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The two paddings of the last block, written from their definitions.
Bytes Pad64(Bytes b) {
  size_t n = 8 - b.size() % 8;
  b.insert(b.end(), n - 1, 0);
  b.push_back(static_cast<u8>(n));
  return b;
}
Bytes PadPkcs5(Bytes b) {
  size_t n = 8 - b.size() % 8;
  b.insert(b.end(), n, static_cast<u8>(n));
  return b;
}

const Bytes kK1 = Hex("0123456789ABCDEF");
const Bytes kK2 = Hex("FEDCBA9876543210");
const Bytes kK3 = Hex("89ABCDEF01234567");
const Bytes kIv = Hex("1234567890ABCDEF");
const Bytes kK16 = Hex("00112233445566778899AABBCCDDEEFF");

// ---- The command -------------------------------------------------------------

u16 RunCommand(const std::string& command) {
  u32 length = static_cast<u32>(command.size());
  u16 status = 0xFFFF;
  u16 result = CSYM(command.c_str(), &length, &status);
  EXPECT_EQ(status, result);
  return result;
}

class CsymTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/csym_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ResetAlertsForTests();
  }
  void TearDown() override {
    MemFailAfterForTests(-1);
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static void Write(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // Runs "SUB -fin IN -fout OUT -mode M OPTIONS" and returns the alert.
  u16 Csym(const std::string& sub, const std::string& in, const std::string& out, int mode,
           const std::string& options) {
    return RunCommand(sub + " -fin " + Path(in) + " -fout " + Path(out) + " -mode " + std::to_string(mode) + " " +
                      options);
  }

  // Enciphers `plain` and deciphers the result into fresh files; returns the
  // enciphered bytes and checks that deciphering gives the plain bytes back.
  Bytes RoundTrip(const std::string& sub, const std::string& options, const Bytes& plain) {
    Write(Path("plain"), plain);
    fs::remove(Path("enc"));
    fs::remove(Path("dec"));
    EXPECT_EQ(Csym(sub, "plain", "enc", 0, options), 0) << sub << " " << options << " size " << plain.size();
    Bytes enc = Read(Path("enc"));
    EXPECT_EQ(Csym(sub, "enc", "dec", 1, options), 0) << sub << " " << options << " size " << plain.size();
    EXPECT_EQ(Read(Path("dec")), plain) << sub << " " << options << " size " << plain.size();
    return enc;
  }

  std::string dir_;
};

// ---- Oracles -----------------------------------------------------------------

const_DES_cblock* In(const u8* p) { return reinterpret_cast<const_DES_cblock*>(const_cast<u8*>(p)); }
DES_cblock* Out(u8* p) { return reinterpret_cast<DES_cblock*>(p); }

struct DesKey {
  DES_key_schedule ks;
  explicit DesKey(const Bytes& key) { DES_set_key_unchecked(In(key.data()), &ks); }
};

Bytes DesEcb(const Bytes& in, const Bytes& key) {
  DesKey k(key);
  Bytes out(in.size());
  for (size_t i = 0; i < in.size(); i += 8) DES_ecb_encrypt(In(&in[i]), Out(&out[i]), &k.ks, DES_ENCRYPT);
  return out;
}
Bytes DesCbc(const Bytes& in, const Bytes& key, Bytes iv) {
  DesKey k(key);
  Bytes out(in.size());
  DES_ncbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &k.ks, Out(iv.data()), DES_ENCRYPT);
  return out;
}
Bytes DesCfb(const Bytes& in, const Bytes& key, int bits, Bytes iv) {
  DesKey k(key);
  Bytes out(in.size());
  if (bits == 64) {
    int num = 0;
    DES_cfb64_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &k.ks, Out(iv.data()), &num, DES_ENCRYPT);
  } else {
    DES_cfb_encrypt(in.data(), out.data(), bits, static_cast<long>(in.size()), &k.ks, Out(iv.data()), DES_ENCRYPT);
  }
  return out;
}
Bytes DesOfb(const Bytes& in, const Bytes& key, int bits, Bytes iv) {
  DesKey k(key);
  Bytes out(in.size());
  if (bits == 64) {
    int num = 0;
    DES_ofb64_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &k.ks, Out(iv.data()), &num);
  } else {
    DES_ofb_encrypt(in.data(), out.data(), bits, static_cast<long>(in.size() / (bits / 8)), &k.ks, Out(iv.data()));
  }
  return out;
}
Bytes Des3Ecb(const Bytes& in) {
  DesKey a(kK1), b(kK2), c(kK3);
  Bytes out(in.size());
  for (size_t i = 0; i < in.size(); i += 8)
    DES_ecb3_encrypt(In(&in[i]), Out(&out[i]), &a.ks, &b.ks, &c.ks, DES_ENCRYPT);
  return out;
}
Bytes Des3Cbc(const Bytes& in) {
  DesKey a(kK1), b(kK2), c(kK3);
  Bytes out(in.size()), iv = kIv;
  DES_ede3_cbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &a.ks, &b.ks, &c.ks, Out(iv.data()),
                       DES_ENCRYPT);
  return out;
}
// DESX: E_key(p XOR w1) XOR w2 on every block.
Bytes Desx(const Bytes& in) {
  Bytes x = in;
  for (size_t i = 0; i < x.size(); ++i) x[i] ^= kK2[i % 8];
  x = DesEcb(x, kK1);
  for (size_t i = 0; i < x.size(); ++i) x[i] ^= kK3[i % 8];
  return x;
}
Bytes Rc2(const Bytes& in, char mode, int effbits) {
  RC2_KEY ks;
  RC2_set_key(&ks, static_cast<int>(kK16.size()), kK16.data(), effbits);
  Bytes out(in.size()), iv = kIv;
  int num = 0;
  switch (mode) {
    case 'e':
      for (size_t i = 0; i < in.size(); i += 8) RC2_ecb_encrypt(&in[i], &out[i], &ks, RC2_ENCRYPT);
      break;
    case 'c': RC2_cbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, iv.data(), RC2_ENCRYPT); break;
    case 'f': RC2_cfb64_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, iv.data(), &num, RC2_ENCRYPT); break;
    case 'o': RC2_ofb64_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, iv.data(), &num); break;
  }
  return out;
}
}  // namespace
}  // namespace qel
extern "C" {
struct rc4_key_st;
void RC4_set_key(rc4_key_st* key, int len, const unsigned char* data);
}
namespace qel {
namespace {
Bytes Rc4(const Bytes& in, const Bytes& key) {
  using TheirRc4 = void (*)(rc4_key_st*, size_t, const unsigned char*, unsigned char*);
  void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  auto rc4 = lib ? reinterpret_cast<TheirRc4>(dlsym(lib, "RC4")) : nullptr;
  EXPECT_NE(rc4, nullptr);
  if (!rc4) return {};
  alignas(16) static unsigned char storage[4096];  // larger than any RC4_KEY
  auto* ks = reinterpret_cast<rc4_key_st*>(storage);
  RC4_set_key(ks, static_cast<int>(key.size()), key.data());
  Bytes out(in.size());
  rc4(ks, in.size(), in.data(), out.data());
  return out;
}

// Modes composed from a block function, as the textbook defines them.
using BlockFn = std::function<Bytes(const Bytes&)>;

Bytes ComposeCbc(const BlockFn& e, const Bytes& in, Bytes chain) {
  Bytes out;
  for (size_t i = 0; i < in.size(); i += 8) {
    Bytes block(in.begin() + i, in.begin() + i + 8);
    for (int j = 0; j < 8; ++j) block[j] ^= chain[j];
    chain = e(block);
    out = Concat(out, chain);
  }
  return out;
}
// CFB and OFB with s-byte feedback on an 8-byte register.
Bytes ComposeFeedback(const BlockFn& e, const Bytes& in, Bytes reg, size_t s, bool ofb) {
  Bytes out;
  for (size_t i = 0; i < in.size(); i += s) {
    Bytes stream = e(reg);
    Bytes fed(s);
    for (size_t j = 0; j < s; ++j) {
      out.push_back(in[i + j] ^ stream[j]);
      fed[j] = ofb ? stream[j] : out.back();
    }
    reg.erase(reg.begin(), reg.begin() + s);
    reg.insert(reg.end(), fed.begin(), fed.end());
  }
  return out;
}

Bytes IdeaBlock(const Bytes& block) {
  Bytes out(8);
  u32 len = 8;
  u16 newkey = 1, mode = 0, status = 0;
  EXPECT_EQ(IDEAECB(block.data(), out.data(), &len, &newkey, kK16.data(), &mode, &status), 0);
  return out;
}

u16 kRc5Key16 = 16, kRc5Rounds = 12;
Bytes Rc5Block(const Bytes& block) {
  Bytes out(8);
  u32 len = 8;
  u16 newkey = 1, mode = 0, status = 0;
  EXPECT_EQ(RC5ECB(block.data(), out.data(), &len, &newkey, kK16.data(), &kRc5Key16, &kRc5Rounds, &mode, &status), 0);
  return out;
}

// CBC over the whole blocks, then the last two blocks exchanged with the
// final one shortened (ciphertext stealing); the input has 9 bytes or more.
Bytes Rc5Cts(const Bytes& in) {
  size_t s = in.size() % 8 ? in.size() % 8 : 8;
  size_t head = in.size() - 8 - s;
  Bytes out = ComposeCbc(Rc5Block, Bytes(in.begin(), in.begin() + head), kIv);
  Bytes chain = head ? Bytes(out.end() - 8, out.end()) : kIv;
  Bytes y(in.begin() + head, in.begin() + head + 8);
  for (int j = 0; j < 8; ++j) y[j] ^= chain[j];
  y = Rc5Block(y);
  Bytes z(8, 0);
  std::copy(in.begin() + head + 8, in.end(), z.begin());
  for (int j = 0; j < 8; ++j) z[j] ^= y[j];
  out = Concat(out, Rc5Block(z));
  out.insert(out.end(), y.begin(), y.begin() + s);
  return out;
}

// DES CBC over the whole blocks; a tail of 1 to 7 bytes is masked with the
// encipherment of the last cipher block, or of the IV when there is none.
Bytes DeaSbc(const Bytes& in) {
  size_t whole = in.size() / 8 * 8;
  Bytes out = DesCbc(Bytes(in.begin(), in.begin() + whole), kK1, kIv);
  if (whole == in.size()) return out;
  Bytes mask = DesEcb(whole ? Bytes(out.end() - 8, out.end()) : kIv, kK1);
  for (size_t i = whole; i < in.size(); ++i) out.push_back(in[i] ^ mask[i - whole]);
  return out;
}

// ---- Equality with the oracles -------------------------------------------------

const size_t kSizes[] = {1, 7, 8, 1039, 1040, 1041, 2080, 3000, 100000};

struct OracleCase {
  const char* sub;
  std::string options;  // besides fin, fout, mode
  std::function<Bytes(const Bytes& padded)> oracle;
};

const std::string kDesKey = "-key1 " + Escaped(kK1);
const std::string kDesIv = " -iv " + Escaped(kIv);
const std::string kThreeKeys = " -key2 " + Escaped(kK2) + " -key3 " + Escaped(kK3);
const std::string kKey16 = "-key1 " + Escaped(kK16);

const OracleCase kPaddedCases[] = {
    {"deaecb", kDesKey, [](const Bytes& p) { return DesEcb(p, kK1); }},
    {"deacbc", kDesKey + kDesIv, [](const Bytes& p) { return DesCbc(p, kK1, kIv); }},
    {"dea3ecb", kDesKey + kThreeKeys, Des3Ecb},
    {"dea3cbc", kDesKey + kThreeKeys + kDesIv, Des3Cbc},
    {"deacfb", kDesKey + kDesIv + " -nbits 8", [](const Bytes& p) { return DesCfb(p, kK1, 8, kIv); }},
    {"deacfb", kDesKey + kDesIv + " -nbits 32", [](const Bytes& p) { return DesCfb(p, kK1, 32, kIv); }},
    {"deacfb", kDesKey + kDesIv + " -nbits 64", [](const Bytes& p) { return DesCfb(p, kK1, 64, kIv); }},
    {"deaofb", kDesKey + kDesIv + " -nbits 64", [](const Bytes& p) { return DesOfb(p, kK1, 64, kIv); }},
    {"deaofb", kDesKey + kDesIv + " -nbits 16", [](const Bytes& p) { return DesOfb(p, kK1, 16, kIv); }},
    {"desx", kDesKey + kThreeKeys, Desx},
    {"rc2ecb", kKey16 + " -nbitsk 128", [](const Bytes& p) { return Rc2(p, 'e', 128); }},
    {"rc2cbc", kKey16 + kDesIv + " -nbitsk 40", [](const Bytes& p) { return Rc2(p, 'c', 40); }},
    {"rc2cfb", kKey16 + kDesIv + " -nbitsk 64 -nbits 64", [](const Bytes& p) { return Rc2(p, 'f', 64); }},
    {"rc2cfb", kKey16 + kDesIv + " -nbitsk 64 -nbits 0", [](const Bytes& p) { return Rc2(p, 'f', 64); }},
    {"rc2ofb", kKey16 + kDesIv + " -nbitsk 128 -nbits 64", [](const Bytes& p) { return Rc2(p, 'o', 128); }},
    {"rc4", kKey16, [](const Bytes& p) { return Rc4(p, kK16); }},
    {"ideacbc", kKey16 + kDesIv, [](const Bytes& p) { return ComposeCbc(IdeaBlock, p, kIv); }},
    {"ideacfb", kKey16 + kDesIv + " -nbits 64",
     [](const Bytes& p) { return ComposeFeedback(IdeaBlock, p, kIv, 8, false); }},
    {"ideacfb", kKey16 + kDesIv + " -nbits 8",
     [](const Bytes& p) { return ComposeFeedback(IdeaBlock, p, kIv, 1, false); }},
    {"ideaofb", kKey16 + kDesIv + " -nbits 64",
     [](const Bytes& p) { return ComposeFeedback(IdeaBlock, p, kIv, 8, true); }},
    {"rc5cbc", kKey16 + kDesIv + " -nrounds 12", [](const Bytes& p) { return ComposeCbc(Rc5Block, p, kIv); }},
};

TEST_F(CsymTest, PaddedSubCommandsEqualTheOracleOverTheWholePaddedFile) {
  for (const OracleCase& c : kPaddedCases) {
    for (size_t size : kSizes) {
      Bytes plain = Plain(size);
      // The oracle runs first: the composed ones drive exports of their own.
      Bytes expected = c.oracle(Pad64(plain));
      Bytes enc = RoundTrip(c.sub, c.options + " -padt 0", plain);
      ASSERT_EQ(enc, expected) << c.sub << " " << c.options << " size " << size;
    }
  }
}

TEST_F(CsymTest, PkcsPaddingEqualsOpenSsl) {
  for (const OracleCase& c : kPaddedCases) {
    for (size_t size : {size_t{8}, size_t{1041}, size_t{3000}}) {
      Bytes plain = Plain(size, 11);
      Bytes expected = c.oracle(PadPkcs5(plain));
      ASSERT_EQ(RoundTrip(c.sub, c.options + " -padt 1", plain), expected) << c.sub << " size " << size;
    }
  }
}

TEST_F(CsymTest, DeaSbcIsAsLongAsThePlainFileAndMasksTheTail) {
  for (size_t size : {size_t{1}, size_t{7}, size_t{8}, size_t{13}, size_t{1039}, size_t{1040}, size_t{1041},
                      size_t{1047}, size_t{2080}, size_t{3000}, size_t{100000}}) {
    Bytes plain = Plain(size);
    Bytes expected = DeaSbc(plain);
    ASSERT_EQ(RoundTrip("deasbc", kDesKey + kDesIv, plain), expected) << "size " << size;
  }
}

TEST_F(CsymTest, Rc5CtsStealsOverTheLastTwoBlocksOfTheFile) {
  // 1048 and 2088: a tail of 8 bytes joins the block before it, so every
  // file of 9 bytes or more can be enciphered.
  for (size_t size : {size_t{9}, size_t{16}, size_t{1039}, size_t{1040}, size_t{1041}, size_t{1047}, size_t{1048},
                      size_t{1049}, size_t{2080}, size_t{2088}, size_t{3000}, size_t{100000}}) {
    Bytes plain = Plain(size);
    Bytes expected = Rc5Cts(plain);
    ASSERT_EQ(RoundTrip("rc5cts", kKey16 + kDesIv + " -nrounds 12", plain), expected) << "size " << size;
  }
}


// ---- Published vectors through the command ------------------------------------

// A one-block file comes out as its vector's cipher block followed by the
// encipherment of the padding block.
TEST_F(CsymTest, PublishedVectorsComeOutAsTheFirstCipherBlock) {
  struct Vector {
    const char* sub;
    std::string options;
    const char* plain;
    const char* cipher;
  };
  // IDEA: the designers' example and NESSIE set 1 (tests/data/idea_vectors.txt);
  // RC5-32/12/16: Rivest's examples; RC5 CBC: RFC 2040 section 8
  // (tests/data/rc5_vectors.txt); FEAL-8: its publication's example
  // (tests/data/feal_vectors.txt).
  const Vector vectors[] = {
      {"ideaecb", "-key1 " + Escaped(Hex("00010002000300040005000600070008")), "0000000100020003", "11FBED2B01986DE5"},
      {"ideaecb", "-key1 " + Escaped(Hex("80000000000000000000000000000000")), "0000000000000000", "B1F5F7F87901370F"},
      {"rc5ecb", "-nrounds 12 -key1 " + Escaped(Bytes(16, 0)), "0000000000000000", "21A5DBEE154B8F6D"},
      {"rc5ecb", "-nrounds 12 -key1 " + Escaped(Hex("915F4619BE41B2516355A50110A9CE91")), "21A5DBEE154B8F6D",
       "F7C013AC5B2B8952"},
      {"rc5cbc", "-nrounds 12 -key1 " + Escaped(Hex("01020304")) + " -iv " + Escaped(Bytes(8, 0)), "FFFFFFFFFFFFFFFF",
       "FC586F92F7080934"},
      {"rc5cbc", "-nrounds 8 -key1 " + Escaped(Hex("0102030405060708")) + " -iv " + Escaped(Hex("0102030405060708")),
       "1020304050607080", "5C4C041E0F217AC3"},
      {"feal", "-key1 " + Escaped(Hex("0123456789ABCDEF")), "0000000000000000", "CEEF2C86F2490752"},
  };
  for (const Vector& v : vectors) {
    Bytes enc = RoundTrip(v.sub, v.options + " -padt 1", Hex(v.plain));
    ASSERT_EQ(enc.size(), 16u) << v.sub;
    EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 8), Hex(v.cipher)) << v.sub << " " << v.options;
  }
}

// ---- QDEA: one message per block ----------------------------------------------

Bytes QdeaMessage(const Bytes& in, u16 newkey, u16 mode, const Bytes& key) {
  Bytes out(in.size());
  u32 len = static_cast<u32>(in.size()), keylen = static_cast<u32>(key.size());
  u16 status = 0;
  EXPECT_EQ(QDEA(in.data(), out.data(), &len, &newkey, key.data(), &keylen, &mode, &status), 0);
  return out;
}

TEST_F(CsymTest, QdeaEnciphersEachBlockAsAMessageOfItsOwn) {
  const Bytes key = {'q', 'd', 'e', 'a', '-', 'k', 'e', 'y', 0x00, 0xFF};
  for (size_t size : {size_t{1}, size_t{1040}, size_t{2000}, size_t{2080}, size_t{5000}}) {
    Bytes plain = Plain(size);
    Bytes enc = RoundTrip("qdea", "-key1 " + Escaped(key), plain);
    ASSERT_EQ(enc.size(), size);
    // The same export, called block by block with the key built once.
    Bytes expected;
    for (size_t at = 0; at < size; at += kCsymBlockSize) {
      Bytes block(plain.begin() + at, plain.begin() + std::min(size, at + kCsymBlockSize));
      expected = Concat(expected, QdeaMessage(block, at == 0 ? 1 : 0, 0, key));
    }
    EXPECT_EQ(enc, expected) << "size " << size;
  }
  // The block size is part of the format: a second block restarts the
  // keystream, so two equal blocks encipher alike.
  Bytes twice = Concat(Plain(1040), Plain(1040));
  Bytes enc = RoundTrip("qdea", "-key1 " + Escaped(key), twice);
  EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 1040), Bytes(enc.begin() + 1040, enc.end()));
}

// ---- Key texts, options and translation ---------------------------------------

TEST_F(CsymTest, KeyTextsAreBytesWithSlashEscapes) {
  const Bytes plain = Plain(100);
  struct Case {
    const char* sub;
    std::string text;
    std::function<Bytes(const Bytes&)> oracle;
  };
  const Case cases[] = {
      // Five characters: DES takes 8 bytes, completed with zeros.
      {"deaecb", "12345", [](const Bytes& p) { return DesEcb(p, Bytes{'1', '2', '3', '4', '5', 0, 0, 0}); }},
      // A longer text is cut to the 8 bytes that DES takes.
      {"deaecb", "ABCDEFGHIJK", [](const Bytes& p) { return DesEcb(p, Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}); }},
      // RC4 takes the decoded length: /41/42c is the three bytes A, B, c.
      {"rc4", "/41/42c", [](const Bytes& p) { return Rc4(p, Bytes{0x41, 0x42, 0x63}); }},
      {"rc4", "/4a/4B", [](const Bytes& p) { return Rc4(p, Bytes{0x4A, 0x4B}); }},
  };
  for (const Case& c : cases) {
    Bytes expected = c.oracle(Pad64(plain));
    EXPECT_EQ(RoundTrip(c.sub, "-padt 0 -key1 " + c.text, plain), expected) << c.sub << " " << c.text;
  }
}

TEST_F(CsymTest, PipeChangesNothing) {
  const Bytes plain = Plain(3000);
  Bytes without = RoundTrip("deacbc", kDesKey + kDesIv + " -padt 0", plain);
  Bytes with = RoundTrip("deacbc", kDesKey + kDesIv + " -padt 0 -pipe", plain);
  EXPECT_EQ(with, without);
}

TEST_F(CsymTest, DeciphersThroughATranslationTable) {
  // EBCDIC text enciphered, then deciphered into ASCII.
  const Bytes ebcdic = {0xC1, 0xC2, 0xC3, 0x40, 0xF1, 0xF2, 0x4B, 0x81, 0x25};
  const Bytes ascii = {'A', 'B', 'C', ' ', '1', '2', '.', 'a', 0x0A};
  Write(Path("plain"), ebcdic);
  const std::string key = kDesKey + kDesIv + " -padt 0";
  ASSERT_EQ(Csym("deacbc", "plain", "enc", 0, key), 0);
  ASSERT_EQ(Csym("deacbc", "enc", "dec", 1, key + " -dectxt"), 0);
  EXPECT_EQ(Read(Path("dec")), ascii);

  // A table of our own: every byte b written as 255 - b.
  Bytes table(256);
  for (int i = 0; i < 256; ++i) table[i] = static_cast<u8>(255 - i);
  Write(Path("table"), table);
  ASSERT_EQ(Csym("deacbc", "enc", "dec2", 1, key + " -dectbl " + Path("table")), 0);
  Bytes inverted = ebcdic;
  for (u8& b : inverted) b = static_cast<u8>(255 - b);
  EXPECT_EQ(Read(Path("dec2")), inverted);
}

// The handler wipes the key and IV texts of its option rows, whatever the
// outcome, before the frame frees them.
TEST_F(CsymTest, KeyAndIvOptionTextsAreWipedByTheHandler) {
  Write(Path("plain"), Plain(100));
  const std::string keys = "-key1 " + Escaped(kK1) + " -key2 secondkey -key3 thirdkey -iv " + Escaped(kIv);
  for (const std::string& tail : {std::string(" -padt 0"), std::string(" -padt 7")}) {
    const SubCmdRow* row = &CsymCommands[0];
    while (row->name && std::strcmp(row->name, "dea3cbc") != 0) ++row;
    ASSERT_NE(row->name, nullptr);
    OptRow* rows = OptMerge(CommonOptions, row->rows);
    ASSERT_NE(rows, nullptr);
    fs::remove(Path("out"));
    std::string text = "-fin " + Path("plain") + " -fout " + Path("out") + " -mode 0 " + keys + tail;
    ASSERT_EQ(OptParse(text.c_str(), rows, 0, nullptr), 0);
    u16 result = row->handler(rows);
    EXPECT_EQ(result, tail == " -padt 0" ? 0 : 216);
    for (const char* name : {"key1", "key2", "key3", "iv"}) {
      const OptRow* opt = OptGet(rows, name);
      ASSERT_NE(opt, nullptr);
      ASSERT_GT(opt->value.length, 0u);
      EXPECT_EQ(std::string(opt->value.text, opt->value.length), std::string(opt->value.length, '\0')) << name;
    }
    OptFreeValues(rows);
    ObjDelete(rows);
  }
}

// A call traced at level 2 leaves no key or IV in the log, neither as the
// command's text nor as the bytes the cipher exports were given.
TEST_F(CsymTest, TracedCallsKeepKeysOutOfTheLog) {
  const Bytes plain = Plain(2100);
  Write(Path("plain"), plain);
  const Bytes key = Hex("A1B2C3D4E5F60718"), iv = Hex("5A6B7C8D9EAF1021");
  const std::string log = Path("log");
  u32 logLength = static_cast<u32>(log.size());
  u16 level = 2, off = 0, status = 0;
  ASSERT_EQ(TRLOG(log.c_str(), &logLength, &status), 0);
  ASSERT_EQ(TRDEBUG(&level, &status), 0);
  u16 result = Csym("deacbc", "plain", "enc", 0, "-key1 " + Escaped(key) + " -iv " + Escaped(iv) + " -padt 0");
  TRDEBUG(&off, &status);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Read(Path("enc")), DesCbc(Pad64(plain), key, iv));
  Bytes logBytes = Read(log);
  std::string text(logBytes.begin(), logBytes.end());
  ASSERT_NE(text.find("Arguments"), std::string::npos) << text;
  ASSERT_NE(text.find("DEACBC"), std::string::npos) << text;
  for (const std::string& secret : {Escaped(key), Escaped(iv), std::string("A1B2C3D4E5F60718"),
                                    std::string("5A6B7C8D9EAF1021"), std::string("A1 B2 C3"), std::string("5A 6B 7C")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text.substr(0, 3000);
  }
}

// ---- Errors and what they leave behind ----------------------------------------

TEST_F(CsymTest, ErrorsOfTheSetUpAndTheLoop) {
  const Bytes plain = Plain(1000);
  Bytes table(256, 0x20);
  struct Case {
    const char* what;
    std::string sub;
    std::string options;
    int mode;
    u16 alert;
    bool outputMade;  // an (empty) output file is left behind
  };
  const Case cases[] = {
      {"mode 2", "deacbc", kDesKey + kDesIv + " -padt 0", 2, 216, false},
      {"padt 2", "deacbc", kDesKey + kDesIv + " -padt 2", 0, 216, true},
      {"nbits 12", "deacfb", kDesKey + kDesIv + " -padt 0 -nbits 12", 0, 12, true},
      {"bad key text", "deaecb", "-key1 ab/4g -padt 0", 0, 160, true},
      {"bad iv text", "deacbc", kDesKey + " -iv /1 -padt 0", 0, 160, true},
      {"dectxt enciphering", "deacbc", kDesKey + kDesIv + " -padt 0 -dectxt", 0, 215, false},
      {"dectxt and dectbl", "deacbc", kDesKey + kDesIv + " -padt 0 -dectxt -dectbl TABLE", 1, 215, false},
      {"dectbl missing", "deacbc", kDesKey + kDesIv + " -padt 0 -dectbl NONE", 1, 200, false},
      {"dectbl short", "deacbc", kDesKey + kDesIv + " -padt 0 -dectbl SHORT", 1, 210, false},
      {"rc2cfb nbits 8", "rc2cfb", kKey16 + kDesIv + " -padt 0 -nbitsk 64 -nbits 8", 0, 12, true},
      {"rc2 nbitsk 2000", "rc2ecb", kKey16 + " -padt 0 -nbitsk 2000", 0, 12, true},
      {"rc5 32 rounds", "rc5ecb", kKey16 + " -padt 0 -nrounds 32", 0, 25, true},
      // Short options take 0 to 65535: a negative number never reaches the
      // export, and a large one is the export's to judge.
      {"rc5 -1 rounds", "rc5ecb", kKey16 + " -padt 0 -nrounds -1", 0, 216, false},
      {"rc5 40000 rounds", "rc5ecb", kKey16 + " -padt 0 -nrounds 40000", 0, 25, true},
      {"rc2 nbitsk -64", "rc2ecb", kKey16 + " -padt 0 -nbitsk -64", 0, 216, false},
      {"mode 65537", "deacbc", kDesKey + kDesIv + " -padt 0", 65537, 216, false},
      {"rc4 key of 300 bytes", "rc4", "-key1 " + std::string(300, 'k') + " -padt 0", 0, 7, true},
      {"deacfb nbits 0", "deacfb", kDesKey + kDesIv + " -padt 0 -nbits 0", 0, 5, true},
      {"deaofb nbits 0", "deaofb", kDesKey + kDesIv + " -padt 0 -nbits 0", 0, 5, true},
      {"ideacfb nbits 0", "ideacfb", kKey16 + kDesIv + " -padt 0 -nbits 0", 0, 5, true},
      {"ideaofb nbits 0", "ideaofb", kKey16 + kDesIv + " -padt 0 -nbits 0", 0, 5, true},
  };
  Write(Path("plain"), plain);
  Write(Path("table"), table);
  Write(Path("short"), Bytes(255, 0x20));
  for (const Case& c : cases) {
    std::string options = c.options;
    for (auto [token, file] : {std::pair{"TABLE", "table"}, {"NONE", "none"}, {"SHORT", "short"}}) {
      size_t at = options.find(token);
      if (at != std::string::npos) options.replace(at, std::strlen(token), Path(file));
    }
    fs::remove(Path("out"));
    EXPECT_EQ(Csym(c.sub, "plain", "out", c.mode, options), c.alert) << c.what;
    ASSERT_EQ(fs::exists(Path("out")), c.outputMade) << c.what;
    if (c.outputMade) {
      EXPECT_EQ(fs::file_size(Path("out")), 0u) << c.what;
    }
  }
}

TEST_F(CsymTest, ExistingOutputIsRefusedWithoutOAndLeftUnchanged) {
  Write(Path("plain"), Plain(100));
  const Bytes before = {'k', 'e', 'e', 'p'};
  Write(Path("out"), before);
  EXPECT_EQ(Csym("deacbc", "plain", "out", 0, kDesKey + kDesIv + " -padt 0"), 206);
  EXPECT_EQ(Read(Path("out")), before);
  // With o the file is overwritten.
  EXPECT_EQ(Csym("deacbc", "plain", "out", 0, kDesKey + kDesIv + " -padt 0 -o"), 0);
  EXPECT_EQ(Read(Path("out")), DesCbc(Pad64(Plain(100)), kK1, kIv));
}

// With o the output goes to a temporary beside it, renamed over the old
// file only when the command succeeds: a failure keeps the old file, and an
// output that is also the input is read whole before it is replaced.
TEST_F(CsymTest, WithOTheOldOutputStaysUnlessTheCommandSucceeds) {
  const Bytes before = {'k', 'e', 'e', 'p'};
  const std::string key = kDesKey + kDesIv + " -padt 0 -o";
  Write(Path("out"), before);
  EXPECT_EQ(Csym("deacbc", "none", "out", 0, key), 200);
  EXPECT_EQ(Read(Path("out")), before);
  // Deciphering fails at the last block, after blocks were written.
  Write(Path("junk"), Plain(1044, 3));
  EXPECT_EQ(Csym("deacbc", "junk", "out", 1, key), 5);
  EXPECT_EQ(Read(Path("out")), before);
  // The input as its own output.
  const Bytes plain = Plain(3000);
  Write(Path("same"), plain);
  EXPECT_EQ(Csym("deacbc", "same", "same", 0, key), 0);
  EXPECT_EQ(Read(Path("same")), DesCbc(Pad64(plain), kK1, kIv));
  EXPECT_EQ(Csym("deacbc", "same", "same", 1, key), 0);
  EXPECT_EQ(Read(Path("same")), plain);
  // Nothing but the files named is left in the directory.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"junk", "out", "same"}));
}

TEST_F(CsymTest, MissingInputLeavesAnEmptyOutput) {
  EXPECT_EQ(Csym("deacbc", "none", "out", 0, kDesKey + kDesIv + " -padt 0"), 200);
  EXPECT_TRUE(fs::exists(Path("out")));
  EXPECT_EQ(fs::file_size(Path("out")), 0u);
}

// Every sub-command with a complete set of its options.
const std::pair<const char*, std::string> kEverySubCommand[] = {
    {"qdea", kKey16},
    {"feal", kDesKey + " -padt 0"},
    {"desx", kDesKey + kThreeKeys + " -padt 0"},
    {"dea3cbc", kDesKey + kThreeKeys + kDesIv + " -padt 0"},
    {"dea3ecb", kDesKey + kThreeKeys + " -padt 0"},
    {"deasbc", kDesKey + kDesIv},
    {"deaecb", kDesKey + " -padt 0"},
    {"deacbc", kDesKey + kDesIv + " -padt 0"},
    {"deacfb", kDesKey + kDesIv + " -padt 0 -nbits 16"},
    {"deaofb", kDesKey + kDesIv + " -padt 0 -nbits 32"},
    {"ideaecb", kKey16 + " -padt 0"},
    {"ideacbc", kKey16 + kDesIv + " -padt 0"},
    {"ideacfb", kKey16 + kDesIv + " -padt 0 -nbits 8"},
    {"ideaofb", kKey16 + kDesIv + " -padt 0 -nbits 64"},
    {"rc2ecb", kKey16 + " -padt 0 -nbitsk 64"},
    {"rc2cbc", kKey16 + kDesIv + " -padt 0 -nbitsk 64"},
    {"rc2cfb", kKey16 + kDesIv + " -padt 0 -nbitsk 64 -nbits 64"},
    {"rc2ofb", kKey16 + kDesIv + " -padt 0 -nbitsk 64 -nbits 0"},
    {"rc4", kKey16 + " -padt 0"},
    {"rc5cts", kKey16 + kDesIv + " -nrounds 12"},
    {"rc5cbc", kKey16 + kDesIv + " -padt 0 -nrounds 12"},
    {"rc5ecb", kKey16 + " -padt 0 -nrounds 12"},
};

TEST_F(CsymTest, EmptyInputIsRefusedByEverySubCommand) {
  Write(Path("empty"), {});
  for (const auto& [sub, options] : kEverySubCommand) {
    fs::remove(Path("out"));
    EXPECT_EQ(Csym(sub, "empty", "out", 0, options), 5) << sub;
    EXPECT_EQ(fs::file_size(Path("out")), 0u) << sub;
  }
}

// Names match in any case, and every sub-command's file deciphers back.
TEST_F(CsymTest, EverySubCommandRoundTripsInAnyCase) {
  const Bytes plain = Plain(2345);
  for (const auto& [sub, options] : kEverySubCommand) {
    std::string upper = sub;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Bytes enc = RoundTrip(upper, options, plain);
    EXPECT_NE(Bytes(enc.begin(), enc.begin() + 64), Bytes(plain.begin(), plain.begin() + 64)) << sub;
  }
}

TEST_F(CsymTest, MissingMandatoryOptionsNeverReachTheHandler) {
  Write(Path("plain"), Plain(100));
  // No iv for deacbc, no padt for deaecb, no key1 for rc4: nothing is opened.
  for (auto [sub, options] : {std::pair{"deacbc", kDesKey + " -padt 0"}, {"deaecb", kDesKey}, {"rc4", std::string("-padt 0")}}) {
    fs::remove(Path("out"));
    EXPECT_NE(Csym(sub, "plain", "out", 0, options), 0) << sub;
    EXPECT_FALSE(fs::exists(Path("out"))) << sub;
  }
  // An option of another sub-command is refused too.
  EXPECT_EQ(Csym("deaecb", "plain", "out", 0, kDesKey + " -padt 0 -nbits 8"), 215);
  EXPECT_FALSE(fs::exists(Path("out")));
}

// Deciphering: the blocks before the faulty last one are written.
TEST_F(CsymTest, DecipheringFailuresKeepTheBlocksBefore) {
  const std::string key = kDesKey + kDesIv;
  struct Case {
    const char* what;
    std::string sub;
    std::string options;
    size_t size;
    u16 alert;
    size_t written;
  };
  const Case cases[] = {
      {"not a whole number of blocks", "deacbc", key + " -padt 0", 1044, 5, 1040},
      {"not a whole number of RC5 blocks", "rc5cbc", kKey16 + kDesIv + " -padt 0 -nrounds 12", 2084, 26, 2080},
      {"no padding at the end", "deaecb", kDesKey + " -padt 1", 1048, 14, 1040},
  };
  for (const Case& c : cases) {
    Bytes junk = Plain(c.size, 3);
    // A last block that deciphers to a byte above 8.
    if (c.sub == "deaecb") {
      Bytes tail = DesEcb(Bytes(8, 0x55), kK1);
      std::copy(tail.begin(), tail.end(), junk.end() - 8);
    }
    Write(Path("junk"), junk);
    fs::remove(Path("out"));
    EXPECT_EQ(Csym(c.sub, "junk", "out", 1, c.options), c.alert) << c.what;
    EXPECT_EQ(fs::file_size(Path("out")), c.written) << c.what;
  }
}

TEST_F(CsymTest, WrongKeyWithPkcsPaddingIsRefused) {
  const Bytes plain = Plain(3000);
  Write(Path("plain"), plain);
  ASSERT_EQ(Csym("deacbc", "plain", "enc", 0, kDesKey + kDesIv + " -padt 1"), 0);
  EXPECT_EQ(Csym("deacbc", "enc", "dec", 1, "-key1 " + Escaped(kK2) + kDesIv + " -padt 1"), 14);
  // Everything but the last block was written.
  EXPECT_EQ(fs::file_size(Path("dec")), 2080u);
}

TEST_F(CsymTest, Rc5CtsNeedsNineBytes) {
  struct Case {
    size_t size;
    u16 alert;
    size_t written;
  };
  // Below 8 bytes the handler refuses before any export call; 8 bytes is a
  // call the export refuses.
  const Case cases[] = {{1, 5, 0}, {7, 5, 0}, {8, 26, 0}};
  for (const Case& c : cases) {
    Write(Path("plain"), Plain(c.size));
    fs::remove(Path("out"));
    EXPECT_EQ(Csym("rc5cts", "plain", "out", 0, kKey16 + kDesIv + " -nrounds 12"), c.alert) << c.size;
    EXPECT_EQ(fs::file_size(Path("out")), c.written) << c.size;
  }
}

// Memory running out anywhere in the set-up or the loop ends the call with
// an alert and releases everything (the sanitizer build checks the leaks).
TEST_F(CsymTest, MemoryFailuresEndTheCallCleanly) {
  const Bytes plain = Plain(2500);
  Write(Path("plain"), plain);
  const Bytes expected = DesCbc(Pad64(plain), kK1, kIv);
  bool succeeded = false;
  for (long n = 0; n < 200 && !succeeded; ++n) {
    fs::remove(Path("out"));
    MemFailAfterForTests(n);
    u16 alert = Csym("deacbc", "plain", "out", 0, kDesKey + kDesIv + " -padt 0");
    MemFailAfterForTests(-1);
    if (alert == 0) {
      succeeded = true;
      EXPECT_EQ(Read(Path("out")), expected);
    } else {
      // Memory, or the file operation whose buffer could not be had.
      EXPECT_TRUE(alert == 10 || alert == 200 || alert == 201 || alert == 203 || alert == 204) << n << ": " << alert;
    }
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace qel
