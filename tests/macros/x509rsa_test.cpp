// X509RSA on real files: generated keys converted to the bare layout pass
// `openssl rsa -check`, an openssl key goes through cnv under each cipher
// and back to the numbers of `openssl rsa -text`, a DES part opens with
// `openssl enc -d -des-ecb -nopad`; the checks, re-encipherment, the key
// options, the checks made before any work, a rewrite that cannot be
// written and a level-2 trace without secrets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "asn/key_testing.h"
#include "macros/x509_testing.h"
#include "macros/x509rsa.h"
#include "support/alert_codes.h"

namespace qel {
namespace {

// Keys as the command line gives them, and their bytes.
const char kKeyA[] = "/5A/A5/3C/C3/69/96/F0/0F";
const Bytes kKeyABytes = Hex("5AA53CC36996F00F");
const char kKeyB[] = "/A5/5A/C3/3C/96/69/F1/0E";
const char kKeyC[] = "Qel3rdK";  // plain text, zero-filled to 8 bytes
const char kKeyR[] = "/3C/C3/5A/A5/0F/F0/69/96";

class X509Rsa : public X509MacroTest {
 protected:
  u16 Run(const std::string& command) { return RunMacro(X509RSA, command); }

  // The numbers of a key file as DERTORSA reads them with the keys given.
  std::vector<std::string> Numbers(const std::string& file, const u8* k1 = nullptr, const u8* k2 = nullptr,
                                   const u8* k3 = nullptr, u16* nbits = nullptr) {
    const Bytes der = FileBytes(P(file));
    std::vector<Num> nums(8, Slot());
    u16 bits = 0, status = 0;
    u32 len = static_cast<u32>(der.size());
    EXPECT_EQ(DERTORSA(der.data(), &len, k1, k2, k3, &bits, nums[0].data(), nums[1].data(), nums[2].data(),
                       nums[3].data(), nums[4].data(), nums[5].data(), nums[6].data(), nums[7].data(), &status),
              0)
        << file;
    if (nbits) *nbits = bits;
    std::vector<std::string> hex;
    for (const Num& n : nums) hex.push_back(NumHex(n.data()));
    return hex;
  }

  // The permission bits of a file of the scratch directory.
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

TEST_F(X509Rsa, GeneratedKeysPassOpensslInTheBareLayout) {
  for (const int bits : {1024, 2048}) {
    SCOPED_TRACE(bits);
    const std::string b = std::to_string(bits);
    ASSERT_EQ(Run("gen -nbits " + b + " -e 65537 -seed Gen" + b + " -fpri " + P(b + ".pri") + " -fpub " +
                  P(b + ".pub")),
              0);
    ASSERT_EQ(Run("cnv -fpri " + P(b + ".pri") + " -fcnv " + P(b + ".bare")), 0);
    EXPECT_EQ(Shell("openssl rsa -inform DER -in " + Q(b + ".bare") + " -check -noout"), "RSA key ok\n");
    const std::map<std::string, std::string> theirs = OpensslRsaNumbers(P(b + ".bare"));
    u16 nbits = 0;
    const std::vector<std::string> ours = Numbers(b + ".pri", nullptr, nullptr, nullptr, &nbits);
    EXPECT_EQ(nbits, bits);
    EXPECT_EQ(theirs.at("modulus"), ours[1]);
    EXPECT_EQ(theirs.at("publicExponent"), "10001");
    EXPECT_EQ(theirs.at("privateExponent"), ours[2]);
    // The public file holds the same key, and getpub extracts exactly it.
    const std::vector<std::string> pub = Numbers(b + ".pub");
    EXPECT_EQ(pub[1], ours[1]);
    EXPECT_EQ(pub[2], "0") << "no private number in a public file";
    ASSERT_EQ(Run("getpub -fpri " + P(b + ".pri") + " -fpub " + P(b + ".pub2")), 0);
    EXPECT_EQ(FileContents(P(b + ".pub2")), FileContents(P(b + ".pub")));
    EXPECT_EQ(Run("chkpri -fpri " + P(b + ".pri")), 0);
    EXPECT_EQ(Run("chkpub -fpub " + P(b + ".pub")), 0);
    // Files with private numbers are the owner's alone, whatever the umask;
    // the public file is not.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(Mode(P(b + ".pri")), 0600u);
    EXPECT_EQ(Mode(P(b + ".bare")), 0600u);
    EXPECT_EQ(Mode(P(b + ".pub")), 0666u & ~mask);
  }
}

// An openssl key in the bare layout becomes a key file under each cipher;
// the key that keys the digest checks it, no key does not; cnv with the
// keys gives back the numbers openssl prints.
TEST_F(X509Rsa, OpensslKeyThroughEachCipherAndBack) {
  ASSERT_TRUE(OpensslKeys::Get().made());
  const std::string bare = OpensslKeys::Get().path("key1024.der");
  const std::map<std::string, std::string> original = OpensslRsaNumbers(OpensslKeys::Get().path("key1024.pem"));
  struct Case {
    const char* what;
    std::string keys;   // the options of cnv and getpub
    std::string check;  // the options of chkpri that open it
    const char* oid;    // the encipherment's identifier
  } cases[] = {
      {"DES", std::string("-key1 ") + kKeyA, std::string("-key1 ") + kKeyA, "300906052B0E0302060500"},
      {"RC5", std::string("-krc5 ") + kKeyR, std::string("-krc5 ") + kKeyR, "301506082A864886F70D030B300902010802010C020140"},
      {"EDE", std::string("-key1 ") + kKeyA + " -key2 " + kKeyB + " -key3 " + kKeyC, std::string("-key1 ") + kKeyA,
       "300906052B0E0302110500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = std::string(c.what) + ".pri", back = std::string(c.what) + ".bare";
    ASSERT_EQ(Run("cnv -fpri " + bare + " -fcnv " + P(file) + " " + c.keys), 0);
    AsnTree tree = Parsed(FileBytes(P(file)));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->count, 4u);
    ASSERT_EQ(tree->kids[2]->count, 2u);
    EXPECT_EQ(ToHex(Encoded(tree->kids[2]->kids[0])), c.oid);
    EXPECT_EQ(Run("chkpri -fpri " + P(file) + " " + c.check), 0);
    EXPECT_EQ(Run("chkpri -fpri " + P(file)), kAlertRsaKeyDamaged);
    EXPECT_EQ(Run("chkpub -fpub " + P(file)), kAlertRsaKeyDamaged) << "the default key does not check it";
    ASSERT_EQ(Run("cnv -fpri " + P(file) + " -fcnv " + P(back) + " " + c.keys), 0);
    EXPECT_EQ(OpensslRsaNumbers(P(back)), original);
  }
  // The DES part opens with openssl's DES: the plain key part, its key tree
  // accepted by openssl.
  AsnTree tree = Parsed(FileBytes(P("DES.pri")));
  ASSERT_TRUE(tree);
  const AsnNode* data = tree->kids[2]->kids[1];
  PutBytes(P("enc.bin"), Bytes(data->val, data->val + data->len));
  const std::string opened = Shell("openssl enc -d -nopad -provider legacy -provider default -des-ecb -K " +
                                   ToHex(kKeyABytes) + " -in " + Q("enc.bin"));
  ASSERT_FALSE(opened.empty());
  Bytes plain(opened.begin(), opened.end());
  plain.resize(plain.size() - plain.back());  // PAD64: the count in the last byte
  AsnTree part = Parsed(plain);
  ASSERT_TRUE(part);
  ASSERT_EQ(part->count, 3u);
  const AsnNode* bits = part->kids[2];
  PutBytes(P("tree.der"), Bytes(bits->buf, bits->buf + bits->len - 1));
  EXPECT_EQ(Shell("openssl rsa -inform DER -in " + Q("tree.der") + " -check -noout"), "RSA key ok\n");
}

TEST_F(X509Rsa, CrypReenciphersOnlyWithO) {
  const std::string k = P("k.pri");
  ASSERT_EQ(Run("gen -nbits 1024 -e 65537 -seed Cryp -fpri " + k + " -key1 " + kKeyA), 0);
  const std::vector<std::string> numbers = Numbers("k.pri", kKeyABytes.data());
  const std::string original = FileContents(k);
  // A key file someone opened to others is the owner's alone once rewritten.
  ASSERT_EQ(::chmod(k.c_str(), 0644), 0);
  // Without o the key file stays as it was.
  EXPECT_EQ(Run("cryp -fpri " + k + " -key1 " + kKeyA + " -nk1 " + kKeyB), kAlertOutputExists);
  EXPECT_EQ(FileContents(k), original);
  // DES under key1 to three-key DES under nk1-nk3.
  const std::string ede = std::string(" -key1 ") + kKeyB + " -key2 " + kKeyA + " -key3 " + kKeyC;
  ASSERT_EQ(Run("cryp -o -fpri " + k + " -key1 " + kKeyA + " -nk1 " + kKeyB + " -nk2 " + kKeyA + " -nk3 " + kKeyC), 0);
  EXPECT_EQ(Run("chkpri -fpri " + k + " -key1 " + kKeyB), 0);
  EXPECT_EQ(Mode(k), 0600u);
  EXPECT_EQ(Run("chkpri -fpri " + k + " -key1 " + kKeyA), kAlertRsaKeyDamaged);
  ASSERT_EQ(Run("cnv -fpri " + k + " -fcnv " + P("ede.bare") + ede), 0);
  EXPECT_EQ(OpensslRsaNumbers(P("ede.bare")).at("modulus"), numbers[1]);
  // To RC5, then to a plain file, which the default key checks.
  ASSERT_EQ(Run("cryp -o -fpri " + k + ede + " -nkrc5 " + kKeyR), 0);
  EXPECT_EQ(Run("chkpri -fpri " + k + " -krc5 " + kKeyR), 0);
  ASSERT_EQ(Run("cryp -o -fpri " + k + " -krc5 " + kKeyR), 0);
  EXPECT_EQ(Run("chkpub -fpub " + k), 0);
  EXPECT_EQ(Numbers("k.pri"), numbers);
  // A wrong old key changes nothing.
  const std::string plain = FileContents(k);
  EXPECT_NE(Run("cryp -o -fpri " + k + " -key1 " + kKeyA + " -nk1 " + kKeyB), 0);
  EXPECT_EQ(FileContents(k), plain);
  EXPECT_EQ(Listing(), (std::set<std::string>{"k.pri", "ede.bare"}));
}

TEST_F(X509Rsa, KeyOptionsAreCheckedBeforeAnyWork) {
  const std::string gen = "gen -nbits 1024 -e 3 -seed s -fpri " + P("out.pri") + " ";
  const std::string cryp = "cryp -o -fpri " + P("in.pri") + " ";
  PutFile(P("in.pri"), "not read");
  struct Case {
    std::string command;
    u16 alert;
  } cases[] = {
      {gen + "-key2 b", kAlertMissingOption},
      {gen + "-key3 c", kAlertMissingOption},
      {gen + "-key2 b -key3 c", kAlertMissingOption},
      {gen + "-key1 a -key2 b", kAlertMissingOption},
      {gen + "-key1 a -krc5 r", kAlertBadOption},
      {gen + "-key2 b -key3 c -krc5 r", kAlertBadOption},
      {cryp + "-nk1 a -nkrc5 r", kAlertBadOption},
      {cryp + "-nk2 b -nk3 c", kAlertMissingOption},
      {cryp + "-key1 a -nk1 a -nk3 c", kAlertMissingOption},
      {"chkpri -fpri " + P("in.pri") + " -key1 a -krc5 r", kAlertBadOption},
      {"getpub -fpri " + P("in.pri") + " -fpub " + P("out.pub") + " -key1 a -krc5 r", kAlertBadOption},
      {"cnv -fpri " + P("in.pri") + " -fcnv " + P("out.bare") + " -key1 a -key3 c", kAlertMissingOption},
      // Key lengths a key file cannot take, refused before generating.
      {"gen -nbits 1000 -e 3 -seed s -fpri " + P("out.pri"), kAlertBadBits},
      {"gen -nbits 192 -e 3 -seed s -fpri " + P("out.pri"), kAlertBadBits},
      {"gen -nbits 16448 -e 3 -seed s -fpri " + P("out.pri"), kAlertBadBits},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.command), c.alert) << c.command;
    EXPECT_EQ(Listing(), std::set<std::string>{"in.pri"}) << c.command;
    EXPECT_EQ(FileContents(P("in.pri")), "not read");
  }
}

TEST_F(X509Rsa, ExistingOutputsAndBadInputs) {
  // An existing fpri without o ends the call before a key is made.
  PutFile(P("old.pri"), "old");
  EXPECT_EQ(Run("gen -nbits 1024 -e 65537 -seed s -fpri " + P("old.pri")), kAlertOutputExists);
  EXPECT_EQ(FileContents(P("old.pri")), "old");
  // An existing fpub: the private file is written, then fpub is refused.
  PutFile(P("old.pub"), "old");
  EXPECT_EQ(Run("gen -nbits 1024 -e 65537 -seed s -fpri " + P("new.pri") + " -fpub " + P("old.pub")),
            kAlertOutputExists);
  EXPECT_EQ(FileContents(P("old.pub")), "old");
  EXPECT_EQ(Run("chkpri -fpri " + P("new.pri")), 0);
  EXPECT_EQ(Run("getpub -fpri " + P("new.pri") + " -fpub " + P("old.pub")), kAlertOutputExists);
  EXPECT_EQ(Run("cnv -fpri " + P("new.pri") + " -fcnv " + P("old.pub")), kAlertOutputExists);
  EXPECT_EQ(FileContents(P("old.pub")), "old");

  PutFile(P("empty"), "");
  PutFile(P("text"), "no DER here");
  PutBytes(P("int.der"), Hex("020101"));
  struct Case {
    std::string command;
    u16 alert;
  } cases[] = {
      {"chkpri -fpri " + P("empty"), kAlertEmptyFile},
      {"chkpub -fpub " + P("missing"), kAlertCannotOpenInput},
      {"cnv -fpri " + P("text") + " -fcnv " + P("out"), kAlertAsnParse},
      {"cnv -fpri " + P("int.der") + " -fcnv " + P("out"), kAlertBadRsaKey},
      {"getpub -fpri " + P("int.der") + " -fpub " + P("out"), kAlertBadRsaKey},
      {"chkpri -fpri " + P("text"), kAlertAsnParse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.command), c.alert) << c.command;
    EXPECT_EQ(FileContents(P("out")), "<missing>") << c.command;
  }
}

TEST_F(X509Rsa, FailedRewriteKeepsTheKeyFile) {
  const std::string k = P("k.pri");
  ASSERT_EQ(Run("gen -nbits 2048 -e 65537 -seed Full -fpri " + k + " -key1 " + kKeyA), 0);
  ExpectRewriteFailsCleanly(X509RSA, "cryp -o -fpri " + k + " -key1 " + kKeyA + " -nk1 " + kKeyB, "k.pri", 512);
  EXPECT_EQ(Run("chkpri -fpri " + k + " -key1 " + kKeyA), 0);
}

TEST_F(X509Rsa, LevelTwoTraceHoldsNoKeySeedOrPrivateNumber) {
  const std::string k = P("k.pri"), log = P("log");
  const std::string seed = "SeedQel7x";
  ASSERT_EQ(Run("gen -nbits 1024 -e 65537 -seed " + seed + " -fpri " + k + " -fpub " + P("k.pub") + " -key1 " +
                kKeyA + " -log2 " + log),
            0);
  ASSERT_EQ(Run("chkpri -fpri " + k + " -key1 " + kKeyA + " -log2 " + log + "c"), 0);
  ASSERT_EQ(Run("cryp -o -fpri " + k + " -key1 " + kKeyA + " -nkrc5 " + kKeyR + " -log2 " + log + "r"), 0);
  ASSERT_EQ(Run("cnv -fpri " + k + " -fcnv " + P("k.bare") + " -krc5 " + kKeyR + " -log2 " + log + "v"), 0);
  ASSERT_EQ(Run("getpub -fpri " + k + " -fpub " + P("k.pub2") + " -krc5 " + kKeyR + " -log2 " + log + "g"), 0);

  const Bytes der = FileBytes(P("k.bare"));
  AsnTree tree = Parsed(der);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->count, 9u);
  std::vector<std::string> secrets = {kKeyA, kKeyR, "/5A/A5", "/3C/C3", seed, "SeedQ"};
  for (const Bytes& b : {kKeyABytes, Hex("3CC35AA50FF06996"), Text(seed)})
    for (const std::string& s : LogShapes(b)) secrets.push_back(s);
  for (u32 i = 3; i < 9; ++i) {  // d, p, q, dP, dQ, qInv
    const AsnNode* x = tree->kids[i];
    const Bytes octets(x->val, x->val + std::min<u32>(x->len, 24));
    for (const std::string& s : LogShapes(octets)) secrets.push_back(s);
  }
  for (const std::string& name : {log, log + "c", log + "r", log + "v", log + "g"}) {
    const std::string text = FileContents(name);
    ASSERT_NE(text, "<missing>") << name;
    EXPECT_NE(text.find("Arguments"), std::string::npos) << name;
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << name << ": " << secret;
  }
  EXPECT_NE(FileContents(log).find("RSAGENK"), std::string::npos) << "the exports called are traced";
}

}  // namespace
}  // namespace qel
