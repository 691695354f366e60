// CASYM: envelopes sealed by ffd and opened by vfd on files of many sizes,
// plain and compressed, under mixed-case names with blanks; the envelope
// read by a parser of its own (Python) and opened without the library
// (openssl pkeyutl and enc, Python's RIPEMD-160); damaged and crafted
// envelopes that must leave no output; the keys ffd refuses; the lines
// CASYM gives ARKON; dump against the parsed header; a level-2 trace that
// must hold no secret.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "arkon/program.h"
#include "asn/asn_testing.h"
#include "asn/der.h"
#include "asn/rsa_key.h"
#include "crypto/mpgen.h"
#include "macros/arka.h"
#include "macros/casym.h"
#include "macros/envelope_format.h"
#include "macros/envelope_testing.h"
#include "macros/file_macro_testing.h"
#include "macros/x509_testing.h"
#include "support/alerts.h"
#include "testing.h"

namespace qel {
namespace {

constexpr char kSeed[] = "SeedOfTheSessionKey24byt";
constexpr char kIv[] = "IvText08";
constexpr char kSenderKey[] = "MitKey01";
constexpr char kRecipientKeys[] = "-key1 DstKeyA1 -key2 DstKeyB2 -key3 DstKeyC3";

// The keys, certificates and key files of the tests, made once: the sender
// (1024 bits, its key file enciphered with DES), the recipient (2048 bits,
// three-key DES), another recipient (1024 bits, no encipherment), and keys
// too short for an envelope (448 and 320 bits, made by the library's
// generator, certified by openssl).
class CasymKeys {
 public:
  static CasymKeys& Get() {
    static CasymKeys keys;
    return keys;
  }
  bool made() const { return made_; }
  std::string path(const std::string& name) const { return dir_ / name; }

 private:
  CasymKeys() { made_ = dir_.made() && Make(); }

  bool Run(const std::string& command) {
    const std::string full = "cd '" + dir_.path() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) == 0) return true;
    ADD_FAILURE() << "failed: " << command;
    return false;
  }

  // The key file of a record under up to three 8-character keys.
  bool WriteKeyFile(const RsaKeyRecord& k, const char* key1, const char* key2, const char* key3,
                    const std::string& name) {
    auto bytes = [](const char* text) { return reinterpret_cast<const u8*>(text); };
    Bytes out(QEL_KEYFILE_MAX);
    u32 n = static_cast<u32>(out.size());
    u16 status = 0;
    RSATODER(&k.nbits, k.e, k.n, k.d, k.p, k.q, k.dP, k.dQ, k.qInv, key1 ? bytes(key1) : nullptr,
             key2 ? bytes(key2) : nullptr, key3 ? bytes(key3) : nullptr, out.data(), &n, &status);
    if (status) return false;
    out.resize(n);
    PutBytes(path(name), out);
    return true;
  }

  bool FromOpenssl(const std::string& name, int bits, const char* key1, const char* key2, const char* key3) {
    if (!Run("openssl genrsa -traditional -out " + name + ".pem " + std::to_string(bits)) ||
        !Run("openssl rsa -in " + name + ".pem -traditional -outform DER -out " + name + ".der") ||
        !Run("openssl rsa -in " + name + ".pem -pubout -out " + name + ".pub") ||
        !Run("openssl req -x509 -key " + name + ".pem -sha1 -subj '/C=IT/O=Qel Test/CN=" + name +
             "' -days 30 -outform DER -out " + name + ".crt"))
      return false;
    AsnTree tree = Parsed(FileBytes(path(name + ".der")));
    RsaKeyPtr key(KeyTreeToRsa(tree.get()));
    return key && WriteKeyFile(*key, key1, key2, key3, name + ".pri");
  }

  bool Short(const std::string& name, u16 bits) {
    const u8 seed[8] = {'s', 'h', 'o', 'r', 't', 'k', 'e', 'y'};
    RsaKeyPtr key(RsaKeyRecNew(bits, seed, nullptr));
    if (!key) return false;
    AsnNode* tree = RsaToKeyTree(key.get(), 0);
    const Bytes der = Encoded(tree);
    AsnFreeWiped(tree);
    PutBytes(path(name + ".der"), der);
    return WriteKeyFile(*key, nullptr, nullptr, nullptr, name + ".pri") &&
           Run("openssl rsa -inform DER -in " + name + ".der -pubout -out " + name + ".pub") &&
           Run("openssl x509 -new -subj '/C=IT/CN=" + name + "' -key sender.pem -force_pubkey " + name +
               ".pub -days 30 -outform DER -out " + name + ".crt");
  }

  bool Make() {
    RndUseOsEntropyForTests(false);
    const bool ok = FromOpenssl("sender", 1024, kSenderKey, nullptr, nullptr) &&
                    FromOpenssl("recipient", 2048, "DstKeyA1", "DstKeyB2", "DstKeyC3") &&
                    FromOpenssl("other", 1024, nullptr, nullptr, nullptr) && Short("short448", 448) &&
                    Short("short320", 320);
    RndUseOsEntropyForTests(true);
    return ok;
  }

  ScratchDir dir_{"qel_casym_keys_"};
  bool made_ = false;
};

// What the runner hook saw, and what it does.
std::vector<std::string> Lines;
i16 (*RunnerThen)(const char*, const u16*, u16*) = nullptr;
std::string AppearingFile;

i16 CatchLine(const char* text, const u16* length, u16* result) {
  Lines.emplace_back(text, *length);
  if (RunnerThen) return RunnerThen(text, length, result);
  *result = 10;
  return 10;
}

// A file takes the name of the result while ARKON runs, then ARKON runs.
i16 FileAppears(const char* text, const u16* length, u16* result) {
  PutFile(AppearingFile, "appeared meanwhile\n");
  return arkon::ArkonMain(text, length, result);
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  EXPECT_TRUE(arkon::SplitCmdLine(line, words)) << line;
  return words;
}

class Casym : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keys().made());
    ASSERT_TRUE(dir_.made());
    std::filesystem::create_directories(work_);
    ResetAlertsForTests();
    Lines.clear();
    RunnerThen = nullptr;
  }
  void TearDown() override {
    ArkaUseRunnerForTests(nullptr);
    ResetTraceForTests();
  }

  static CasymKeys& keys() { return CasymKeys::Get(); }
  static std::string K(const std::string& name) { return keys().path(name); }
  // A name in the mixed-case working directory.
  std::string W(const std::string& name) const { return work_ + "/" + name; }

  std::string Ffd(const std::string& fin, const std::string& fout, const std::string& extra = "",
                  const std::string& sender = "sender", const std::string& recipient = "recipient") const {
    return "ffd -fin \"" + fin + "\" -fout \"" + fout + "\" -seed " + kSeed + " -iv " + kIv + " -fcertm \"" +
           K(sender + ".crt") + "\" -fcertd \"" + K(recipient + ".crt") + "\" -fpri \"" + K(sender + ".pri") +
           "\"" + (sender == "sender" ? std::string(" -key1 ") + kSenderKey : std::string()) + " " + extra;
  }
  std::string Vfd(const std::string& fin, const std::string& fout, const std::string& extra = "",
                  const std::string& recipient = "recipient") const {
    return "vfd -fin \"" + fin + "\" -fout \"" + fout + "\" -fpri \"" + K(recipient + ".pri") + "\" " +
           (recipient == "recipient" ? kRecipientKeys : "") + " " + extra;
  }

  // The names in the working directory: no private directory stays.
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_)) names.insert(entry.path().filename());
    return names;
  }

  // An envelope of `size` bytes of data, sealed plain.
  std::string Sealed(size_t size, const std::string& name, const std::string& extra = "") {
    const std::string fin = W(name + ".In"), fout = W(name + ".Env");
    PutFile(fin, AsString(SizedInput(size)));
    EXPECT_EQ(RunMacro(CASYM, Ffd(fin, fout, extra)), 0);
    return fout;
  }

  ScratchDir dir_{"qel_casym_"};
  const std::string work_ = dir_ / "Casym Dir/Mixed Case";
};

TEST_F(Casym, SealedFilesOpenToTheirBytes) {
  const std::vector<std::string> variants = {"", "-cmp", "-cmp -mode 0", "-cmp -mode 5", "-cmp -mode 13"};
  for (size_t size : {1, 7, 8, 7992, 7999, 8000, 8001, 16000, 100000}) {
    for (const std::string& variant : variants) {
      SCOPED_TRACE(std::to_string(size) + " " + variant);
      const std::string fin = W("-o My File " + std::to_string(size) + ".Bin\\");
      const std::string fout = W("My Envelope.Env"), back = W("Back Again.Bin");
      PutFile(fin, AsString(SizedInput(size)));
      const std::set<std::string> before = Listing();
      ASSERT_EQ(RunMacro(CASYM, Ffd(fin, fout, variant)), 0);
      const ParsedEnvelope e = ParseEnvelope(fout, dir_.path());
      EXPECT_EQ(e.at("orig"), std::to_string(size));
      EXPECT_EQ(e.at("flag"), variant.empty() ? "0" : "1");
      if (variant.empty()) {
        EXPECT_EQ(e.at("ciph"), std::to_string(size + 8 - size % 8));
      }
      ASSERT_EQ(RunMacro(CASYM, Vfd(fout, back)), 0);
      EXPECT_EQ(FileContents(back), FileContents(fin));
      std::set<std::string> after = before;
      after.insert({"My Envelope.Env", "Back Again.Bin"});
      EXPECT_EQ(Listing(), after);
      std::filesystem::remove(fout);
      std::filesystem::remove(back);
      std::filesystem::remove(fin);
    }
  }
}

// The envelope's fields by a parser of the layout alone: magic, header
// length, both check values, the enciphered length and the certificates
// as they are in their files; dump prints the same values.
TEST_F(Casym, EnvelopeHoldsTheCertificatesAndDumpShowsItsHeader) {
  const std::string fout = Sealed(1234, "Dumped");
  const ParsedEnvelope e = ParseEnvelope(fout, dir_.path());
  ASSERT_FALSE(e.empty());
  const Bytes sender = FileBytes(K("sender.crt"));
  EXPECT_EQ(e.at("sender"), HexOf(sender.data(), sender.size()));
  const Bytes recipient = FileBytes(K("recipient.crt"));
  EXPECT_EQ(e.at("recipient"), HexOf(recipient.data(), recipient.size()));
  EXPECT_EQ(e.at("skb"), "2048");
  EXPECT_EQ(e.at("sgb"), "1024");
  EXPECT_EQ(e.at("system"), "0");

  const std::string dump = W("Dump.Txt");
  ASSERT_EQ(RunMacro(CASYM, "dump -fin \"" + fout + "\" -fdump \"" + dump + "\""), 0);
  const std::string text = FileContents(dump);
  std::string date = e.at("date");
  date[date.find('_')] = ' ';
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"Header length.................. ", e.at("hlen")},
      {"Original data length........... ", e.at("orig")},
      {"Encrypted data length.......... ", e.at("ciph")},
      {"Date and time.................. ", date},
      {"Sender certificate length...... ", e.at("lc1")},
      {"Recipient certificate length... ", e.at("lc2")},
      {"Session key bits number........ ", e.at("skb")},
      {"Signature bits number.......... ", e.at("sgb")},
      {"Compression flag............... ", "FALSE"},
      {"Operating system............... ", e.at("system")},
      {"Header FCS32................... ", e.at("crc1")},
      {"Header+certificates+sk FCS32... ", e.at("crc2")},
  };
  size_t at = 0;
  for (const auto& [label, value] : lines) {
    const size_t found = text.find("\n" + label + value + "\n", at);
    EXPECT_NE(found, std::string::npos) << label << value;
    if (found != std::string::npos) at = found + 1;
  }
  // The boxes in their order, each certificate's text in its own.
  size_t box = 0;
  for (const char* piece : {"CASYM - General information", "Sender certificate", "commonName", " sender\n",
                            "Recepient certificate", "commonName", " recipient\n", "Data flow signature"}) {
    box = text.find(piece, box);
    ASSERT_NE(box, std::string::npos) << piece;
  }
  std::string signature = e.at("signature").substr(0, 32);
  for (char& c : signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(text.find(signature), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 80), "+" + std::string(76, '-') + "+\n\n");

  // An envelope whose header fails loads no dump; an existing dump is kept.
  Bytes bad = FileBytes(fout);
  bad[4] ^= 1;
  PutBytes(W("Bad.Env"), bad);
  EXPECT_EQ(RunMacro(CASYM, "dump -fin \"" + W("Bad.Env") + "\" -fdump \"" + W("None.Txt") + "\""), 237);
  EXPECT_TRUE(EmptyOrAbsent(W("None.Txt")));
  EXPECT_EQ(RunMacro(CASYM, "dump -fin \"" + fout + "\" -fdump \"" + dump + "\""), 206);
}

// Opened without the library: the session block with openssl's raw RSA
// gives the ISO/IEC 9796 block of K1 K2 K3 IV (IV the option, odd-parity
// keys), openssl's DES-EDE3-CBC with them gives the file and its padding,
// and the signature opened with the sender's public key gives the file's
// RIPEMD-160 and the second check value.
constexpr char kOpener[] = R"PY(
import hashlib, struct, subprocess, sys, zlib
env, rpem, spub, iv, fin, scratch = sys.argv[1:7]
b = open(env, 'rb').read()
(magic, hlen, orig, ciph, created, lc1, lc2, skb, sgb, flag, system, crc1, crc2) = \
    struct.unpack_from('<HHIIIHHHHBBII', b, 0)
at = 34 + lc1 + lc2
session, signature, data = b[at:at + skb // 8], b[at + skb // 8:hlen], b[hlen:]
SH = [0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF, 0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1]
def shadow(x): return SH[x >> 4] << 4 | SH[x & 15]
def message(block):
    h = len(block) // 2
    assert block[-1] & 15 == 6, 'closing nibble'
    k = bytearray(block)
    k[-1] = SH.index(k[-2] >> 4) << 4 | k[-1] >> 4
    def expected(p):
        s = shadow(k[2 * p + 1])
        return (s & 0x7F) | 0x40 if p == 0 else s
    marked = max(p for p in range(h) if k[2 * p] != expected(p))
    assert k[2 * marked] == expected(marked) ^ 1, 'marked pair'
    m = bytes(k[2 * p + 1] for p in range(marked, h))
    for p in range(marked):
        assert k[2 * p] == expected(p) and k[2 * p + 1] == k[2 * (p + len(m)) + 1], 'redundancy'
    return m
def rsa(args, data):
    open(scratch + '/in.bin', 'wb').write(data)
    subprocess.run(['openssl', 'pkeyutl'] + args + ['-pkeyopt', 'rsa_padding_mode:none', '-in', scratch + '/in.bin',
                    '-out', scratch + '/out.bin'], check=True, capture_output=True)
    return open(scratch + '/out.bin', 'rb').read()
keys = message(rsa(['-decrypt', '-inkey', rpem], session))
assert len(keys) == 32, 'session key length'
assert keys[24:] == iv.encode(), 'iv'
for x in keys[:24]:
    assert bin(x).count('1') % 2 == 1, 'parity'
open(scratch + '/data.bin', 'wb').write(data)
plain = subprocess.run(['openssl', 'enc', '-d', '-des-ede3-cbc', '-nopad', '-K', keys[:24].hex(), '-iv',
                        keys[24:].hex(), '-in', scratch + '/data.bin'], check=True, capture_output=True).stdout
n = plain[-1]
assert 1 <= n <= 8 and plain[-n:-1] == bytes(n - 1), 'padding'
original = open(fin, 'rb').read()
assert plain[:-n] == original, 'data'
signed = message(rsa(['-verifyrecover', '-pubin', '-inkey', spub], signature))
assert signed[:20] == hashlib.new('ripemd160', original).digest(), 'digest'
assert struct.unpack('<I', signed[20:])[0] == crc2, 'check value'
print(keys[:24].hex())
)PY";

TEST_F(Casym, OpenedWithoutTheLibrary) {
  for (size_t size : {1, 8000, 23456}) {
    SCOPED_TRACE(size);
    const std::string fout = Sealed(size, "Opened " + std::to_string(size));
    PutFile(dir_ / "opener.py", kOpener);
    const ShellOutput run = RunShell(SystemPython() + " '" + (dir_ / "opener.py") + "' '" + fout + "' '" +
                                     K("recipient.pem") + "' '" + K("sender.pub") + "' " + kIv + " '" +
                                     W("Opened " + std::to_string(size) + ".In") + "' '" + dir_.path() + "' 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.size(), 49u) << run.out;
  }
}

// The envelope changed in each part: the opening stops with the alert of
// the part, and no restored file appears (nor any temporary).
TEST_F(Casym, DamagedEnvelopesLeaveNoOutput) {
  const std::string fout = Sealed(20000, "Damaged");
  const Bytes good = FileBytes(fout);
  const u32 lc1 = GetLe16(&good[16]), lc2 = GetLe16(&good[18]);
  const u32 session = 34 + lc1 + lc2, signature = session + 256, data = signature + 128;
  ASSERT_EQ(GetLe16(&good[2]), data);

  // The header's check values recomputed after a change of its fields.
  auto resealed = [&](Bytes b) {
    const u32 skb = GetLe16(&b[20]);
    u32 state = 0, n = 26, more = lc1 + lc2 + skb / 8;
    u16 first = 1, error = 0;
    Crc32Update(b.data(), &n, &state, &first, &error);
    PutLe32(&b[26], state);
    first = 0;
    Crc32Update(b.data() + 34, &more, &state, &first, &error);
    PutLe32(&b[30], state);
    return b;
  };
  struct Case {
    std::string what;
    Bytes bytes;
    std::set<u16> alerts;
  };
  std::vector<Case> cases;
  for (u32 i = 0; i < 26; ++i) {
    Bytes b = good;
    b[i] ^= 0x10;
    cases.push_back({"header byte " + std::to_string(i), b, {237}});
  }
  for (u32 at : {34u + 7, 34 + lc1 + 11, session + 3}) {
    Bytes b = good;
    b[at] ^= 0x01;
    cases.push_back({"block byte " + std::to_string(at), b, {237}});
  }
  for (u32 at : {signature, signature + 60, signature + 127}) {
    Bytes b = good;
    b[at] ^= 0x04;
    cases.push_back({"signature byte " + std::to_string(at), b, {9, 15}});
  }
  {
    Bytes b = good;
    b[data + 100] ^= 0x80;
    cases.push_back({"data byte", b, {9}});
    cases.push_back({"cut short", Slice(good, 0, good.size() - 40), {238}});
    Bytes bits = good;
    PutLe16(&bits[20], 1024);
    cases.push_back({"session key bits", resealed(bits), {241}});
    bits = good;
    PutLe16(&bits[22], 512);
    cases.push_back({"signature bits", resealed(bits), {241}});
    bits = good;
    PutLe16(&bits[22], 2048);
    cases.push_back({"signature bits beyond the block", resealed(bits), {241}});
  }
  const std::set<std::string> before = Listing();
  for (const Case& c : cases) {
    PutBytes(W("Changed.Env"), c.bytes);
    const u16 result = RunMacro(CASYM, Vfd(W("Changed.Env"), W("Restored.Bin")));
    EXPECT_TRUE(c.alerts.count(result)) << c.what << ": " << result;
    EXPECT_EQ(FileContents(W("Restored.Bin")), "<missing>") << c.what;
    std::set<std::string> expected = before;
    expected.insert("Changed.Env");
    EXPECT_EQ(Listing(), expected) << c.what;
  }
  // Another recipient's key opens nothing.
  EXPECT_EQ(RunMacro(CASYM, Vfd(fout, W("Restored.Bin"), "", "other")), 230);
  EXPECT_EQ(FileContents(W("Restored.Bin")), "<missing>");
  // The untouched envelope still opens.
  EXPECT_EQ(RunMacro(CASYM, Vfd(fout, W("Restored.Bin"))), 0);
}

TEST_F(Casym, SealingRefusals) {
  const std::string fin = W("Refused.In");
  PutFile(fin, "a few bytes to seal\n");
  PutFile(W("Empty.In"), "");
  struct Case {
    std::string what;
    std::string command;
    u16 alert;
  };
  const std::string fout = W("Refused.Env");
  const Case cases[] = {
      {"448-bit recipient", Ffd(fin, fout, "", "sender", "short448"), 12},
      {"320-bit sender", Ffd(fin, fout, "", "short320"), 12},
      {"empty file", Ffd(W("Empty.In"), fout), 234},
      {"mode without cmp", Ffd(fin, fout, "-mode 3"), 214},
      {"type beyond 13", Ffd(fin, fout, "-cmp -mode 20"), 216},
      {"missing file", Ffd(W("Absent.In"), fout), 233},
      {"wrong key-file key", Ffd(fin, fout).replace(Ffd(fin, fout).find(kSenderKey), 8, "XitKey01"), 35},
  };
  const std::set<std::string> before = Listing();
  for (const Case& c : cases) {
    EXPECT_EQ(RunMacro(CASYM, c.command), c.alert) << c.what;
    EXPECT_EQ(Listing(), before) << c.what;
  }
  // The sender's key with another sender's certificate.
  const std::string other = "ffd -fin \"" + fin + "\" -fout \"" + fout + "\" -seed " + kSeed + " -iv " + kIv +
                            " -fcertm \"" + K("other.crt") + "\" -fcertd \"" + K("recipient.crt") + "\" -fpri \"" +
                            K("sender.pri") + "\" -key1 " + kSenderKey;
  EXPECT_EQ(RunMacro(CASYM, other), 230);
  EXPECT_EQ(Listing(), before);

  // An existing envelope is replaced only with o.
  PutFile(fout, "an older file\n");
  EXPECT_EQ(RunMacro(CASYM, Ffd(fin, fout)), 206);
  EXPECT_EQ(FileContents(fout), "an older file\n");
  EXPECT_EQ(RunMacro(CASYM, Ffd(fin, fout, "-o")), 0);
  EXPECT_EQ(RunMacro(CASYM, Vfd(fout, W("Refused.Out"))), 0);
  EXPECT_EQ(FileContents(W("Refused.Out")), "a few bytes to seal\n");
  EXPECT_EQ(RunMacro(CASYM, Vfd(fout, W("Refused.Out"))), 206);
  EXPECT_EQ(RunMacro(CASYM, Vfd(fout, W("Refused.Out"), "-o")), 0);
}

// The inner steps check their arguments in their documented order.
TEST_F(Casym, InnerStepsCheckTheirArguments) {
  const u16 plain = kCasymPlain, beyond = 14, two = 2, zero = 0;
  const u8 seed[24] = {}, iv[8] = {};
  const char* n = "x";
  u16 status = 0;
  struct Case {
    u16 result;
    u16 alert;
    u16 param;
  };
  const Case cases[] = {
      {FFD(nullptr, seed, iv, n, n, n, n, n, nullptr, nullptr, nullptr, &status), 2, 1},
      {FFD(&plain, nullptr, iv, n, n, n, n, n, nullptr, nullptr, nullptr, &status), 2, 2},
      {FFD(&plain, seed, nullptr, n, n, n, n, n, nullptr, nullptr, nullptr, &status), 2, 3},
      {FFD(&plain, seed, iv, nullptr, n, n, n, n, nullptr, nullptr, nullptr, &status), 2, 4},
      {FFD(&plain, seed, iv, n, nullptr, n, n, n, nullptr, nullptr, nullptr, &status), 2, 5},
      {FFD(&plain, seed, iv, n, n, nullptr, n, n, nullptr, nullptr, nullptr, &status), 2, 7},
      {FFD(&plain, seed, iv, n, n, n, nullptr, n, nullptr, nullptr, nullptr, &status), 2, 8},
      {FFD(&plain, seed, iv, n, n, n, n, nullptr, nullptr, nullptr, nullptr, &status), 2, 9},
      {FFD(&beyond, seed, iv, n, n, n, n, n, nullptr, nullptr, nullptr, &status), 216, 1},
      {VFD(nullptr, n, n, nullptr, nullptr, nullptr, &zero, &status), 2, 1},
      {VFD(n, nullptr, n, nullptr, nullptr, nullptr, &zero, &status), 2, 2},
      {VFD(n, n, nullptr, nullptr, nullptr, nullptr, &zero, &status), 2, 3},
      {VFD(n, n, n, nullptr, nullptr, nullptr, nullptr, &status), 2, 4},
      {VFD(n, n, n, nullptr, nullptr, nullptr, &two, &status), 2, 4},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].result, cases[i].alert) << i;
  }
  // The last parameter number noted is the last case's.
  EXPECT_EQ(LastAlertParam, 4);
}

// What CASYM gives ARKON: every name as one word, itself; the library and
// the restored file in the private directory beside fout; -xtbl for
// dcptbl. A failing ARKON leaves nothing behind.
TEST_F(Casym, ArkonLinesCarryTheNamesAsThemselves) {
  const std::string fin = W("we \"quote\" -o -s name\\");
  const std::string fout = W("Lines.Env");
  PutFile(fin, "some bytes for ARKON\n");
  const std::set<std::string> before = Listing();
  const u16 mode = 5;
  const u8 key1[8] = {'M', 'i', 't', 'K', 'e', 'y', '0', '1'};
  u16 status = 0;
  ArkaUseRunnerForTests(CatchLine);
  EXPECT_EQ(FFD(&mode, reinterpret_cast<const u8*>(kSeed), reinterpret_cast<const u8*>(kIv), fin.c_str(),
                fout.c_str(), K("sender.crt").c_str(), K("recipient.crt").c_str(), K("sender.pri").c_str(), key1,
                nullptr, nullptr, &status),
            246);
  ASSERT_EQ(Lines.size(), 1u);
  const std::vector<std::string> words = Words(Lines[0]);
  ASSERT_EQ(words.size(), 9u) << Lines[0];
  EXPECT_EQ(words[0], "-c5");
  EXPECT_TRUE(std::regex_match(words[1], std::regex(std::regex_replace(work_, std::regex("[ .]"), "\\$&") +
                                                    "/\\.casym-[^/]{6}/Q[A-Za-t]{7}")))
      << words[1];
  EXPECT_EQ(std::vector<std::string>(words.begin() + 2, words.end()),
            (std::vector<std::string>{fin, "-np", ".", "-nn", "INTERNAL", "-o", "-s"}));
  EXPECT_EQ(Listing(), before);

  // Opening: the library, the member and the restored file, -d or -db, the
  // table.
  ArkaUseRunnerForTests(nullptr);
  const std::string plainer = W("-o Odd Name\\");
  PutFile(plainer, "some bytes for ARKON\n");
  ASSERT_EQ(RunMacro(CASYM, Ffd(plainer, fout, "-cmp")), 0);
  ArkaUseRunnerForTests(CatchLine);
  for (const bool text : {false, true}) {
    Lines.clear();
    EXPECT_EQ(RunMacro(CASYM, Vfd(fout, W("Lines.Out"), std::string(text ? "-dcptxt " : "") +
                                                            "-dcptbl \"-o My Table\\\"")),
              247);
    ASSERT_EQ(Lines.size(), 1u);
    const std::vector<std::string> v = Words(Lines[0]);
    ASSERT_EQ(v.size(), 9u) << Lines[0];
    EXPECT_EQ(v[0], text ? "-d" : "-db");
    EXPECT_EQ(v[2], "INTERNAL");
    EXPECT_EQ(v[3], "-nn");
    EXPECT_EQ(v[1].substr(0, v[4].rfind('/')), v[4].substr(0, v[4].rfind('/')));
    EXPECT_EQ(std::vector<std::string>(v.begin() + 5, v.end()),
              (std::vector<std::string>{"-o", "-s", "-xtbl", "-o My Table\\"}));
    EXPECT_EQ(FileContents(W("Lines.Out")), "<missing>");
  }
  std::set<std::string> after = before;
  after.insert({"Lines.Env", "-o Odd Name\\"});
  EXPECT_EQ(Listing(), after);
}

// A file that takes the name of the result while the envelope is being
// opened is never replaced without o; with o it is.
TEST_F(Casym, AFileThatAppearsMeanwhileIsKept) {
  const std::string fin = W("Appearing.In"), fout = W("Appearing.Env");
  PutFile(fin, AsString(SizedInput(3000)));
  ASSERT_EQ(RunMacro(CASYM, Ffd(fin, fout, "-cmp")), 0);
  AppearingFile = W("Appearing.Out");
  RunnerThen = FileAppears;
  ArkaUseRunnerForTests(CatchLine);
  EXPECT_EQ(RunMacro(CASYM, Vfd(fout, AppearingFile)), 206);
  EXPECT_EQ(FileContents(AppearingFile), "appeared meanwhile\n");
  std::filesystem::remove(AppearingFile);
  EXPECT_EQ(RunMacro(CASYM, Vfd(fout, AppearingFile, "-o")), 0);
  EXPECT_EQ(FileContents(AppearingFile), FileContents(fin));
  EXPECT_EQ(Listing(), (std::set<std::string>{"Appearing.In", "Appearing.Env", "Appearing.Out"}));
}

TEST_F(Casym, TempNamesAreNewAndOfTheirAlphabet) {
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) {
    char name[9];
    TempName(name, work_.c_str(), "a", nullptr, "b", nullptr, nullptr);
    EXPECT_TRUE(std::regex_match(name, std::regex("Q[A-Za-t]{7}"))) << name;
    EXPECT_EQ(FileContents(W(name)), "<missing>") << name;
    PutFile(W(name), "");
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 200u);
}

// At trace level 2 the log shows neither the seed, the IV and the key
// texts nor the session key, nor the file's bytes.
TEST_F(Casym, LevelTwoTraceHoldsNoSecret) {
  const std::string fin = W("Traced.In"), fout = W("Traced.Env");
  PutFile(fin, AsString(SizedInput(9000)));
  const std::string logSeal = dir_ / "seal.log", logOpen = dir_ / "open.log";
  ASSERT_EQ(RunMacro(CASYM, Ffd(fin, fout, "-log2 \"" + logSeal + "\"")), 0);
  ASSERT_EQ(RunMacro(CASYM, Vfd(fout, W("Traced.Out"), "-log2 \"" + logOpen + "\"")), 0);
  PutFile(dir_ / "opener.py", kOpener);
  const ShellOutput run = RunShell(SystemPython() + " '" + (dir_ / "opener.py") + "' '" + fout + "' '" +
                                   K("recipient.pem") + "' '" + K("sender.pub") + "' " + kIv + " '" + fin + "' '" +
                                   dir_.path() + "'");
  ASSERT_EQ(run.status, 0);
  const Bytes session = Hex(run.out.substr(0, 48));
  const Bytes data = Slice(SizedInput(9000), 0, 48);
  for (const std::string& log : {logSeal, logOpen}) {
    const std::string text = FileContents(log);
    EXPECT_NE(text.find(log == logSeal ? "Code  : FFD" : "Code  : VFD"), std::string::npos) << log;
    for (const char* secret : {kSeed, kIv, kSenderKey, "DstKeyA1", "DstKeyB2", "DstKeyC3"})
      EXPECT_EQ(text.find(secret), std::string::npos) << log << ": " << secret;
    for (const Bytes& bytes : {session, Slice(session, 1, 24), data, Slice(data, 1, 24)})
      for (const std::string& shape : LogShapes(bytes)) EXPECT_EQ(text.find(shape), std::string::npos) << log << shape;
  }
}

TEST_F(Casym, RowsAreDescribed) { ExpectRowsDescribed(CasymCommands); }

}  // namespace
}  // namespace qel
