// ISO9796 on keys made by `openssl genrsa` (512, 1024 and 2048 bits) and
// written into key files by RSATODER: ffd's signed files against a Python
// reference of the scheme (hashlib's md5, ripemd160 and sha1, pow with the
// d of `openssl rsa -text`), the representatives opened by `openssl pkeyutl
// -verifyrecover` with no padding and their digests against `openssl dgst`,
// the argument and key-option tables, and a level-2 log without secrets;
// vfd restoring every message and refusing what the reference makes wrong
// (a B9 in the padding, a header that does not agree with the file),
// with no output and no temporary left behind; the implicit trailer and
// n minus the signature; dump's report against openssl dgst.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "asn/key_testing.h"
#include "macros/file_macro_testing.h"
#include "macros/iso9796.h"
#include "support/alerts.h"
#include "support/trace.h"
#include "testing.h"

namespace qel {
namespace {

// The key-file keys, as the options give them and as bytes.
const char kKey1Text[] = "/5A/A5/3C/C3/69/96/F0/0F";
const char kKey2Text[] = "/A5/5A/C3/3C/96/69/F1/0E";
const char kKey3Text[] = "/3C/C3/5A/A5/0F/F0/69/96";
const Bytes kKey1 = Hex("5AA53CC36996F00F"), kKey2 = Hex("A55AC33C9669F10E"), kKey3 = Hex("3CC35AA50FF06996");

struct HashCase {
  char option;
  u8 id;
  u32 length;
  const char* dgst;  // the openssl dgst name
};
const HashCase kHashCases[] = {
    {'0', 0x80, 16, "md5"},
    {'1', 0x31, 20, "ripemd160"},
    {'2', 0x33, 20, "sha1"},
};

const u32 kBits[] = {512, 1024, 2048};

// One signer: its openssl key, public key and self-signed certificate, its
// key files (plain, and enciphered with DES, three-key DES and RC5) and the
// numbers the reference signs with.
struct Signer {
  u32 bits;
  std::string pem, pub, cert, plain, des, ede, rc5;
  std::string n, d;  // hex
  u32 k() const { return bits / 8; }
};

// The signers, made once per test program in a scratch directory.
class Signers {
 public:
  static Signers& Get() {
    static Signers signers;
    return signers;
  }
  bool made() const { return made_; }
  const Signer& Of(u32 bits) const { return all_.at(bits); }

 private:
  Signers() { made_ = dir_.made() && Make(); }

  bool Run(const std::string& command) {
    if (std::system(("cd '" + dir_.path() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0) return true;
    ADD_FAILURE() << "failed: " << command;
    return false;
  }

  // RSATODER of the key record read from openssl's DER.
  bool KeyFile(const RsaKeyRecord& k, const std::string& path, const u8* key1, const u8* key2, const u8* key3) {
    Bytes out(QEL_KEYFILE_MAX);
    u32 len = 0;
    u16 status = 0;
    RSATODER(&k.nbits, k.e, k.n, k.d, k.p, k.q, k.dP, k.dQ, k.qInv, key1, key2, key3, out.data(), &len, &status);
    EXPECT_EQ(status, 0) << path;
    if (status) return false;
    out.resize(len);
    PutBytes(path, out);
    return true;
  }

  bool Make() {
    for (u32 bits : kBits) {
      const std::string b = "k" + std::to_string(bits);
      Signer s{bits, dir_ / (b + ".pem"), dir_ / (b + "-pub.pem"), dir_ / (b + ".crt"), dir_ / (b + ".pri"),
               dir_ / (b + "des.pri"), dir_ / (b + "ede.pri"), dir_ / (b + "rc5.pri"), "", ""};
      if (!Run("openssl genrsa -out " + b + ".pem " + std::to_string(bits)) ||
          !Run("openssl rsa -in " + b + ".pem -traditional -outform DER -out " + b + ".der") ||
          !Run("openssl rsa -in " + b + ".pem -pubout -out " + b + "-pub.pem") ||
          !Run("openssl req -x509 -key " + b + ".pem -sha1 -subj '/C=IT/O=Qel Test/CN=Signer " + b +
               "' -days 30 -outform DER -out " + b + ".crt"))
        return false;
      AsnTree tree = Parsed(FileBytes(dir_ / (b + ".der")));
      RsaKeyPtr key(KeyTreeToRsa(tree.get()));
      if (!key || key->nbits != bits) return false;
      if (!KeyFile(*key, s.plain, nullptr, nullptr, nullptr) || !KeyFile(*key, s.des, kKey1.data(), nullptr, nullptr) ||
          !KeyFile(*key, s.ede, kKey1.data(), kKey2.data(), kKey3.data()) ||
          !KeyFile(*key, s.rc5, nullptr, kKey2.data(), nullptr))
        return false;
      std::map<std::string, std::string> numbers = OpensslRsaNumbers(s.pem);
      s.n = numbers["modulus"];
      s.d = numbers["privateExponent"];
      if (s.n.empty() || s.d.empty()) return false;
      all_[bits] = s;
    }
    return true;
  }

  ScratchDir dir_{"qel_iso9796_keys_"};
  std::map<u32, Signer> all_;
  bool made_ = false;
};

// The scheme written from its definition: the representative of a message
// and its signature by pow(J, d, n). Variants make what no signer of ours
// makes: "implicit" ends the representative in BC (the hash agreed
// beforehand), "b9" puts a B9 in place of the first BB of the padding,
// "h4" claims total recovery for a message that does not fit, "h6" partial
// recovery for one that does, "neg" sends n minus the signature.
const char kReference[] = R"(
import hashlib, sys
HASHES = {'0': (0x80, 'md5'), '1': (0x31, 'ripemd160'), '2': (0x33, 'sha1')}

def sign(n, d, option, msg, variant):
    k = (n.bit_length() + 7) // 8
    ident, name = HASHES[option]
    digest = hashlib.new(name, msg).digest()
    trailer = b'\xbc' if variant == 'implicit' else bytes([ident, 0xcc])
    room = k - len(digest) - len(trailer) - 1
    r = min(len(msg), room)
    p = room - r
    header = 4 if len(msg) <= room else 6
    header = {'h4': 4, 'h6': 6}.get(variant, header)
    if p == 0:
        pad = bytes([header << 4 | 0xA])
    else:
        pad = bytes([header << 4 | 0xB]) + b'\xbb' * (p - 1) + b'\xba'
    if variant == 'b9':
        pad = pad[:1] + b'\xb9' + pad[2:]
    rep = pad + msg[:r] + digest + trailer
    assert len(rep) == k
    s = pow(int.from_bytes(rep, 'big'), d, n)
    if variant == 'neg':
        s = n - s
    return s.to_bytes(k, 'big') + msg[r:]

def run(jobs):
    for line in open(jobs):
        n, d, option, message, out, variant = line.split()
        with open(message, 'rb') as f:
            msg = f.read()
        with open(out, 'wb') as f:
            f.write(sign(int(n, 16), int(d, 16), option, msg, variant))
)";

// One file the reference signs.
struct ReferenceJob {
  const Signer* signer;
  char option;
  std::string message, out, variant;
};

// Runs the reference over every job at once.
void RunReference(const ScratchDir& dir, const std::vector<ReferenceJob>& jobs) {
  std::ostringstream list;
  for (const ReferenceJob& j : jobs)
    list << j.signer->n << " " << j.signer->d << " " << j.option << " " << j.message << " " << j.out << " "
         << (j.variant.empty() ? "plain" : j.variant) << "\n";
  PutFile(dir / "jobs.txt", list.str());
  RunPython(dir / "reference.py", std::string(kReference) + "\nrun('" + (dir / "jobs.txt") + "')\n");
}

u16 Iso(const std::string& command) { return RunMacro(ISO9796, command); }

std::string Ffd(const std::string& in, const std::string& out, const std::string& key, const std::string& hash,
                const std::string& more = "") {
  return "ffd -fin " + in + " -fout " + out + " -fpri " + key + " -hash " + hash + (more.empty() ? "" : " " + more);
}

// The bytes a signed file recovers from its signature.
u32 Recovered(u32 k, u32 digestLen, size_t length) {
  return static_cast<u32>(std::min<size_t>(length, k - digestLen - 3));
}

class Iso9796 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    ASSERT_TRUE(Signers::Get().made());
    ResetAlertsForTests();
  }
  std::string Path(const std::string& name) const { return dir_ / name; }
  // A message of n seeded bytes in the scratch directory.
  std::string Message(size_t n, const std::string& name) {
    PutBytes(Path(name), SizedInput(n));
    return Path(name);
  }

  ScratchDir dir_{"qel_iso9796_"};
};

// ffd over keys x hashes x message lengths (one byte, the most that the
// signature recovers, one more, and files of one and more chunks) equals
// the reference byte for byte; the signed file is k + L - r bytes.
TEST_F(Iso9796, FfdEqualsTheReference) {
  std::vector<ReferenceJob> jobs;
  std::vector<std::pair<std::string, size_t>> ours;  // our signed file, its message length
  for (u32 bits : kBits) {
    const Signer& s = Signers::Get().Of(bits);
    for (const HashCase& h : kHashCases) {
      const size_t fit = s.k() - h.length - 3;
      for (size_t length : {size_t{1}, fit, fit + 1, size_t{8000}, size_t{20001}}) {
        const std::string tag = std::to_string(bits) + "_" + h.option + "_" + std::to_string(length);
        const std::string message = Message(length, "m" + tag);
        // Only the first character of the hash option counts.
        const std::string hash = std::string(1, h.option) + (length == 1 ? "x" : "");
        ASSERT_EQ(Iso(Ffd(message, Path("s" + tag), s.plain, hash)), 0) << tag;
        jobs.push_back({&s, h.option, message, Path("r" + tag), ""});
        ours.push_back({Path("s" + tag), length});
      }
    }
  }
  RunReference(dir_, jobs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string signed_ = FileContents(ours[i].first);
    const u32 k = jobs[i].signer->k();
    const u32 h = jobs[i].option == '0' ? 16 : 20;
    EXPECT_EQ(signed_.size(), k + ours[i].second - Recovered(k, h, ours[i].second)) << ours[i].first;
    EXPECT_TRUE(signed_ == FileContents(jobs[i].out)) << ours[i].first;
  }
}

// The first k bytes opened by openssl with no padding: the header nibble,
// the padding, the message's first bytes, its digest as `openssl dgst`
// gives it, and the trailer.
TEST_F(Iso9796, PkeyutlOpensTheRepresentative) {
  for (u32 bits : kBits) {
    const Signer& s = Signers::Get().Of(bits);
    const u32 k = s.k();
    for (const HashCase& h : kHashCases) {
      const size_t fit = k - h.length - 3;
      for (size_t length : {size_t{1}, fit, size_t{20001}}) {
        const std::string tag = std::to_string(bits) + "_" + h.option + "_" + std::to_string(length);
        const std::string message = Message(length, "m" + tag), signed_ = Path("s" + tag);
        ASSERT_EQ(Iso(Ffd(message, signed_, s.plain, std::string(1, h.option))), 0) << tag;
        PutFile(Path("sig"), FileContents(signed_).substr(0, k));
        const std::string rep = Shell("openssl pkeyutl -verifyrecover -pubin -inkey '" + s.pub +
                                      "' -pkeyopt rsa_padding_mode:none -in '" + Path("sig") + "'");
        ASSERT_EQ(rep.size(), k) << tag;
        const Bytes digest = Hex(Shell("openssl dgst -" + std::string(h.dgst) + " -r '" + message + "'").substr(0, 2 * h.length));
        const u32 r = Recovered(k, h.length, length), p = k - h.length - 3 - r;
        const Bytes j(rep.begin(), rep.end());
        EXPECT_EQ(j[0] >> 4, length <= fit ? 4 : 6) << tag;
        if (p == 0) {
          EXPECT_EQ(j[0] & 15, 0xA) << tag;
        } else {
          EXPECT_EQ(j[0] & 15, 0xB) << tag;
          EXPECT_EQ(Slice(j, 1, p - 1), Bytes(p - 1, 0xBB)) << tag;
          EXPECT_EQ(j[p], 0xBA) << tag;
        }
        EXPECT_EQ(Slice(j, p + 1, r), Slice(SizedInput(length), 0, r)) << tag;
        EXPECT_EQ(Slice(j, p + 1 + r, h.length), digest) << tag;
        EXPECT_EQ(Slice(j, k - 2, 2), Bytes({h.id, 0xCC})) << tag;
      }
    }
  }
}

// The refusals of ffd; none of them leaves an output, and an existing one
// keeps its bytes.
TEST_F(Iso9796, FfdRefusals) {
  const Signer& s = Signers::Get().Of(1024);
  const std::string message = Message(100, "m"), empty = Message(0, "empty");
  PutFile(Path("big.pri"), FileContents(s.plain) + std::string(16385 - FileContents(s.plain).size(), '\0'));
  PutFile(Path("exists"), "old bytes");
  struct Case {
    std::string command;
    u16 alert;
  };
  const std::vector<Case> cases = {
      {Ffd(message, Path("out"), s.plain, "3"), kAlertBadValue},
      {Ffd(message, Path("out"), s.plain, "x2"), kAlertBadValue},
      {Ffd(empty, Path("out"), s.plain, "2"), kAlertCannotReadPlain},
      {Ffd(Path("none"), Path("out"), s.plain, "2"), kAlertCannotOpenPlain},
      {Ffd(message, Path("out"), Path("none.pri"), "2"), kAlertCannotOpenPrivateKey},
      {Ffd(message, Path("out"), empty, "2"), kAlertCannotOpenPrivateKey},
      {Ffd(message, Path("out"), Path("big.pri"), "2"), kAlertCannotOpenPrivateKey},
      {Ffd(message, Path("out"), s.cert, "2"), kAlertBadRsaKey},
      {Ffd(message, Path("exists"), s.plain, "2"), kAlertOutputExists},
      {"ffd -fin " + message + " -fout " + Path("out") + " -fpri " + s.plain, kAlertMissingOption},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Iso(c.command), c.alert) << c.command;
    EXPECT_EQ(FileContents(Path("out")), "<missing>") << c.command;
  }
  EXPECT_EQ(FileContents(Path("exists")), "old bytes");
  // With o the signed file takes its place.
  ASSERT_EQ(Iso(Ffd(message, Path("exists"), s.plain, "2", "-o")), 0);
  EXPECT_EQ(FileContents(Path("exists")).size(), 128u);
}

// The key options: each enciphered key file opens with its keys and with
// no others, and the option table refuses what OptKeys refuses.
TEST_F(Iso9796, FfdKeyOptions) {
  const Signer& s = Signers::Get().Of(512);
  const std::string message = Message(1000, "m");
  const std::string k1 = std::string("-key1 ") + kKey1Text, k2 = std::string("-key2 ") + kKey2Text,
                    k3 = std::string("-key3 ") + kKey3Text, rc5 = std::string("-krc5 ") + kKey2Text;
  struct Case {
    const std::string* key;
    std::string options;
    u16 alert;
  };
  const std::vector<Case> cases = {
      {&s.plain, "", 0},
      {&s.des, k1, 0},
      {&s.ede, k1 + " " + k2 + " " + k3, 0},
      {&s.rc5, rc5, 0},
      {&s.des, "", kAlertRsaKeyDamaged},
      {&s.des, std::string("-key1 ") + kKey3Text, kAlertRsaKeyDamaged},
      {&s.ede, k1, kAlertRsaKeyDamaged},
      {&s.plain, k1 + " " + k2, kAlertMissingOption},
      {&s.plain, k2 + " " + k3, kAlertMissingOption},
      {&s.plain, k1 + " " + rc5, kAlertBadOption},
  };
  std::string first;
  for (const Case& c : cases) {
    std::remove(Path("out").c_str());
    const u16 alert = Iso(Ffd(message, Path("out"), *c.key, "2", c.options));
    EXPECT_EQ(alert == 0, c.alert == 0) << *c.key << " " << c.options << ": " << alert;
    if (c.alert == kAlertMissingOption || c.alert == kAlertBadOption) {
      EXPECT_EQ(alert, c.alert) << c.options;
    }
    const std::string out = FileContents(Path("out"));
    if (c.alert) {
      EXPECT_EQ(out, "<missing>") << *c.key << " " << c.options;
    } else {
      // Every form of the key file signs alike (the signature is deterministic).
      if (first.empty()) first = out;
      EXPECT_TRUE(out == first) << *c.key << " " << c.options;
    }
  }
}

// Traced at level 2 with the three-key file: the steps are in the log,
// the keys and the private numbers are not.
TEST_F(Iso9796, LevelTwoLogHoldsNoSecret) {
  const Signer& s = Signers::Get().Of(1024);
  const std::string message = Message(300, "m"), log = Path("log");
  ResetTraceForTests();
  ASSERT_EQ(Iso(Ffd(message, Path("out"), s.ede,
                    "2", std::string("-key1 ") + kKey1Text + " -key2 " + kKey2Text + " -key3 " + kKey3Text + " -log2 " + log)),
            0);
  ResetTraceForTests();
  const std::string text = FileContents(log);
  ASSERT_NE(text.find("FFD9796"), std::string::npos);
  ASSERT_NE(text.find("RSASIGN"), std::string::npos);
  ASSERT_NE(text.find("PARTIAL RECOVERY"), std::string::npos);
  std::vector<std::pair<std::string, std::string>> secrets = {
      {"key1 text", kKey1Text}, {"key2 text", kKey2Text}, {"key3 text", kKey3Text}};
  // Three octets of each key and of d, p and q as the watches print bytes
  // (" 5A A5 3C") or 16-bit words ("5AA5 3CC3").
  AsnTree tree = Parsed(FileBytes(s.pem.substr(0, s.pem.size() - 4) + ".der"));
  RsaKeyPtr key(KeyTreeToRsa(tree.get()));
  ASSERT_TRUE(key);
  auto words = [](const u16* num) {
    Bytes b;
    for (u32 i = 1; i <= num[0] && b.size() < 24; ++i) b.push_back(static_cast<u8>(num[i] >> 8)), b.push_back(static_cast<u8>(num[i]));
    return b;
  };
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"key1", kKey1}, {"key2", kKey2}, {"key3", kKey3}, {"d", words(key->d)}, {"p", words(key->p)}, {"q", words(key->q)}}) {
    for (size_t i = 0; i + 4 <= bytes.size(); i += 3) {
      std::string spaced;
      for (u8 b : Slice(bytes, i, 3)) spaced += " " + ToHex({b});
      secrets.push_back({name, spaced});
      secrets.push_back({name, ToHex(Slice(bytes, i, 2)) + " " + ToHex(Slice(bytes, i + 2, 2))});
    }
  }
  for (const auto& [name, shape] : secrets) EXPECT_EQ(text.find(shape), std::string::npos) << name << " '" << shape << "'";
}

std::string Vfd(const std::string& in, const std::string& out, const std::string& cert, const std::string& more = "") {
  return "vfd -fin " + in + " -fout " + out + " -fcertm " + cert + (more.empty() ? "" : " " + more);
}

std::string Dump(const std::string& in, const std::string& report, const std::string& cert,
                 const std::string& more = "") {
  return "dump -fin " + in + " -fdump " + report + " -fcertm " + cert + (more.empty() ? "" : " " + more);
}

// The names in a directory that a verification may have left: its
// temporaries start with ".iso9796".
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(".iso9796", 0) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

u32 PermissionBits(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Every message that ffd signs, vfd restores byte for byte, without a hash
// option (the trailer names the hash), over keys x hashes x lengths.
TEST_F(Iso9796, VfdRestoresEveryMessage) {
  for (u32 bits : kBits) {
    const Signer& s = Signers::Get().Of(bits);
    for (const HashCase& h : kHashCases) {
      const size_t fit = s.k() - h.length - 3;
      for (size_t length : {size_t{1}, fit, fit + 1, size_t{8000}, size_t{20001}}) {
        const std::string tag = std::to_string(bits) + "_" + h.option + "_" + std::to_string(length);
        const std::string message = Message(length, "m" + tag);
        ASSERT_EQ(Iso(Ffd(message, Path("s" + tag), s.plain, std::string(1, h.option))), 0) << tag;
        ASSERT_EQ(Iso(Vfd(Path("s" + tag), Path("v" + tag), s.cert)), 0) << tag;
        EXPECT_TRUE(FileContents(Path("v" + tag)) == FileContents(message)) << tag;
      }
    }
  }
  EXPECT_TRUE(Temporaries(dir_.path()).empty());
}

// What the reference signs in ways our signer does not: an implicit trailer
// (BC) verifies with the hash option, RIPEMD-160's and SHA-1's 20 bytes
// alike, and a signature sent as n minus the reference's value verifies.
TEST_F(Iso9796, VfdTakesTheImplicitTrailerAndTheNegatedSignature) {
  struct Case {
    u32 bits;
    char option;
    size_t length;
    std::string variant, hash;
  };
  const std::vector<Case> cases = {
      {1024, '2', 50, "implicit", "2"},   {1024, '1', 20001, "implicit", "1"}, {512, '0', 30, "implicit", "0"},
      {512, '2', 41, "neg", ""},          {1024, '1', 20001, "neg", ""},       {2048, '0', 8000, "neg", ""},
  };
  std::vector<ReferenceJob> jobs;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    jobs.push_back({&Signers::Get().Of(c.bits), c.option, Message(c.length, "m" + std::to_string(i)),
                    Path("r" + std::to_string(i)), c.variant});
  }
  RunReference(dir_, jobs);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string out = Path("v" + std::to_string(i));
    const std::string hash = c.hash.empty() ? "" : "-hash " + c.hash;
    ASSERT_EQ(Iso(Vfd(jobs[i].out, out, jobs[i].signer->cert, hash)), 0) << c.variant << " " << i;
    EXPECT_TRUE(FileContents(out) == FileContents(jobs[i].message)) << c.variant << " " << i;
  }
}

// The failures of vfd. In every one no output appears, an existing output
// given with o keeps its bytes, and no temporary is left.
TEST_F(Iso9796, VfdFailures) {
  const Signer& s = Signers::Get().Of(1024);
  const Signer& other = Signers::Get().Of(2048);
  const std::string longer = Message(20001, "long"), shorter = Message(60, "short");
  const std::string good = Path("good"), changed = Path("changed"), cut = Path("cut");
  ASSERT_EQ(Iso(Ffd(longer, good, s.plain, "2")), 0);
  std::string bytes = FileContents(good);
  bytes[s.k() + 5000] ^= 0x01;
  PutFile(changed, bytes);
  PutFile(cut, FileContents(good).substr(0, s.k() - 1));
  const Signer& small = Signers::Get().Of(512);
  RunReference(dir_, {{&s, '2', shorter, Path("b9"), "b9"},
                      {&s, '2', longer, Path("h4"), "h4"},
                      {&s, '2', shorter, Path("h6"), "h6"},
                      {&s, '2', shorter, Path("implicit"), "implicit"}});
  struct Case {
    std::string name, in, cert, more;
    std::vector<u16> alerts;  // any of these
  };
  const std::vector<Case> cases = {
      {"a changed byte after the signature", changed, s.cert, "", {kAlertHashMismatch}},
      {"another signer's certificate", good, other.cert, "", {kAlertBad9796, kAlertHashMismatch}},
      {"a shorter signer's certificate", good, small.cert, "", {kAlertBad9796, kAlertHashMismatch}},
      {"B9 in the padding", Path("b9"), s.cert, "", {kAlertBad9796}},
      {"header 4 with bytes after the signature", Path("h4"), s.cert, "", {kAlertBad9796}},
      {"header 6 with nothing after the signature", Path("h6"), s.cert, "", {kAlertBad9796}},
      {"an implicit trailer without hash", Path("implicit"), s.cert, "", {kAlertMissingOption}},
      {"a hash option starting with 3", Path("implicit"), s.cert, "-hash 3", {kAlertBadValue}},
      {"fewer bytes than the signature", cut, s.cert, "", {kAlertCannotRead}},
      {"no signed file", Path("none"), s.cert, "", {kAlertCannotOpenInput}},
      {"no certificate", good, Path("none.crt"), "", {kAlertCannotOpenCertificate}},
      {"a key file for a certificate", good, s.plain, "", {kAlertAsnParse, kAlertBadCertificate}},
  };
  for (const Case& c : cases) {
    const u16 alert = Iso(Vfd(c.in, Path("out"), c.cert, c.more));
    EXPECT_NE(std::find(c.alerts.begin(), c.alerts.end(), alert), c.alerts.end()) << c.name << ": " << alert;
    EXPECT_EQ(FileContents(Path("out")), "<missing>") << c.name;
    PutFile(Path("exists"), "old bytes");
    EXPECT_EQ(Iso(Vfd(c.in, Path("exists"), c.cert, c.more + " -o")), alert) << c.name;
    EXPECT_EQ(FileContents(Path("exists")), "old bytes") << c.name;
  }
  // Without o an existing output is refused before anything is read.
  EXPECT_EQ(Iso(Vfd(good, Path("exists"), s.cert)), kAlertOutputExists);
  EXPECT_EQ(FileContents(Path("exists")), "old bytes");
  EXPECT_TRUE(Temporaries(dir_.path()).empty());
}

// The verified message takes its name only where the caller allows: a
// file that appeared there after the command's own check keeps its name
// and bytes without replace, and with replace the new bytes take the old
// file's permissions. A new output has the bits of any file made there,
// not the temporary's 0600.
TEST_F(Iso9796, VfdPlacesTheVerifiedMessage) {
  const Signer& s = Signers::Get().Of(512);
  const std::string message = Message(3000, "m"), signed_ = Path("s");
  ASSERT_EQ(Iso(Ffd(message, signed_, s.plain, "0")), 0);
  PutFile(Path("appeared"), "old bytes");
  u16 status = 0;
  EXPECT_EQ(Vfd9796Plain(signed_.c_str(), Path("appeared").c_str(), s.cert.c_str(), nullptr, &status), kAlertOutputExists);
  EXPECT_EQ(FileContents(Path("appeared")), "old bytes");
  ::chmod(Path("appeared").c_str(), 0640);
  EXPECT_EQ(Vfd9796Plain(signed_.c_str(), Path("appeared").c_str(), s.cert.c_str(), nullptr, &status, true), 0);
  EXPECT_TRUE(FileContents(Path("appeared")) == FileContents(message));
  EXPECT_EQ(PermissionBits(Path("appeared")), 0640u);
  EXPECT_EQ(Vfd9796Plain(signed_.c_str(), Path("new").c_str(), s.cert.c_str(), nullptr, &status), 0);
  PutFile(Path("probe"), "");
  EXPECT_EQ(PermissionBits(Path("new")), PermissionBits(Path("probe")));
  EXPECT_TRUE(Temporaries(dir_.path()).empty());
}

// The argument checks of VFD9796_c, with their parameter numbers.
TEST_F(Iso9796, VfdArgumentChecks) {
  const Signer& s = Signers::Get().Of(512);
  const char* cert = s.cert.c_str();
  const std::string out = Path("out");
  u16 bits = 0;
  u32 id = 0, length = 0;
  u8 digest[20];
  struct Case {
    const char *in, *out, *cert, *hash;
    u16* bits;
    u32* id;
    u16 alert, param;
  };
  const Case cases[] = {
      {nullptr, out.c_str(), cert, nullptr, nullptr, nullptr, 2, 1},
      {"x", out.c_str(), cert, nullptr, &bits, &id, kAlertBadOption, 2},
      {"x", nullptr, cert, nullptr, nullptr, nullptr, kAlertBadOption, 2},
      {"x", out.c_str(), nullptr, nullptr, nullptr, nullptr, 2, 3},
      {"x", out.c_str(), cert, "9", nullptr, nullptr, kAlertBadValue, 4},
      {"x", nullptr, cert, nullptr, &bits, nullptr, 2, 6},
  };
  for (const Case& c : cases) {
    u16 status = 0;
    EXPECT_EQ(VFD9796_c(c.in, c.out, c.cert, c.hash, c.bits, c.id, &length, digest, &status), c.alert);
    EXPECT_EQ(status, c.alert);
    EXPECT_EQ(LastAlertParam, c.param) << c.alert;
  }
}

// dump's report: the key length, the hash's code, name and length in bits,
// and the digest the signature carries, equal to openssl dgst's; traced at
// level 2 (the information mode's empty output name in the trace). With a
// certificate that is not the signer's, an alert and no report.
TEST_F(Iso9796, DumpReport) {
  const Signer& s = Signers::Get().Of(1024);
  const std::string message = Message(20001, "m");
  struct Case {
    char option;
    const char *code, *name, *bits, *dgst;
  };
  const Case cases[] = {
      {'2', "0x33", "SHA1   ", "160", "sha1"},
      {'0', "0x80", "MD5    ", "128", "md5"},
      {'1', "0x31", "RIPEMD ", "160", "ripemd160"},
  };
  for (const Case& c : cases) {
    const std::string signed_ = Path(std::string("s") + c.option), report = Path(std::string("d") + c.option);
    ASSERT_EQ(Iso(Ffd(message, signed_, s.plain, std::string(1, c.option))), 0);
    ASSERT_EQ(Iso(Dump(signed_, report, s.cert, "-log2 " + Path("log"))), 0) << c.option;
    ResetTraceForTests();
    EXPECT_NE(FileContents(Path("log")).find("Chiave a 128 byte"), std::string::npos);
    const std::string text = FileContents(report);
    const std::string digest = Shell("openssl dgst -" + std::string(c.dgst) + " -r '" + message + "'");
    std::string upper = digest.substr(0, digest.find(' '));
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    for (const std::string& line :
         {std::string("ISO9796-2 General Information"), "Signed file name .............. " + signed_ + "\n",
          "Signer certificate file name .. " + s.cert + "\n", std::string("Key length .................... 1024\n"),
          "Hash code ..................... " + std::string(c.code) + "\n",
          "Hash name ..................... " + std::string(c.name) + "\n",
          "Hash length ................... " + std::string(c.bits) + "\n", std::string("Hash Decoded"),
          upper + "\n"})
      EXPECT_NE(text.find(line), std::string::npos) << c.option << ": " << line << "\n" << text;
  }
  EXPECT_NE(Iso(Dump(Path("s2"), Path("other"), Signers::Get().Of(2048).cert)), 0);
  EXPECT_EQ(FileContents(Path("other")), "<missing>");
}

}  // namespace
}  // namespace qel
