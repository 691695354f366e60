// What the PKCS#7 tests share: a small certification authority made by the
// openssl command once per test program (a root and two users with their
// keys, a revocation list), the trees and key descriptors of them, and
// messages built from files the way the PKCS#7 commands build them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn/algorithm.h"
#include "asn/der.h"
#include "asn/pkcs7.h"
#include "asn/rsa_key.h"
#include "asn/x509_check.h"
#include "asn_testing.h"
#include "testing.h"

namespace qel {

// Objects in a scratch directory:
//   ca        self-signed root (1024 bits), CA:TRUE; ca.pem, ca.der, ca.key
//   alice     issued by ca, serial 0x0A11CE; alice.pem/.der/.key
//   bob       issued by ca, serial 0x0B0B; bob.pem/.der/.key
//   carol     issued by ca, serial 0x0C, with an issuerAltName
//             directoryName C=IT, O=Altro (UTF8String)
//   NAME-key.der  the private key tree of each (PKCS#1 DER)
//   crl       by ca, bob revoked; crl.der
//   message.txt  text of 3000 octets; big.bin 100 KiB of seeded bytes
class P7Objects {
 public:
  static P7Objects& Get() {
    static P7Objects objects;
    return objects;
  }
  bool made() const { return made_; }
  std::string path(const std::string& name) const { return dir_ / name; }
  std::string dir() const { return dir_.path(); }
  Bytes der(const std::string& name) const { return FileBytes(path(name + ".der")); }

  // What a command prints, run in the directory (stderr dropped); its exit
  // status through *status, else a failure fails the test.
  std::string Run(const std::string& command, int* status = nullptr) const {
    return Shell("cd '" + dir_.path() + "' && " + command + " 2>/dev/null", status);
  }

  // The certificate tree of a user, checked (so its fields are named).
  AsnTree Cert(const std::string& name) const {
    AsnTree tree = Parsed(der(name));
    EXPECT_TRUE(CrtCheck(tree.get())) << name;
    return tree;
  }
  AsnTree Crl() const {
    AsnTree tree = Parsed(der("crl"));
    EXPECT_TRUE(CrlCheck(tree.get()));
    return tree;
  }
  // The RSA descriptor of a user's private key.
  AlgPtr PrivateKey(const std::string& name) const {
    AsnTree tree = Parsed(der(name + "-key"));
    RsaKeyPtr record(KeyTreeToRsa(tree.get()));
    EXPECT_TRUE(record) << name;
    return AlgPtr(record ? AlgNewRsa(record.get(), 1) : nullptr);
  }
  AlgPtr PublicKey(const std::string& name) const {
    AsnTree cert = Cert(name);
    return AlgPtr(P7CrtPubAlg(cert.get()));
  }

 private:
  P7Objects() { made_ = dir_.made() && Make(); }

  bool Step(const std::string& command) {
    const std::string full = "cd '" + dir_.path() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) == 0) return true;
    ADD_FAILURE() << "failed: " << command;
    return false;
  }

  bool Make() {
    PutFile(dir_ / "ca.cnf",
            "[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\ncrlnumber = crlnumber\ndefault_md = sha1\n"
            "default_crl_days = 30\n");
    PutFile(dir_ / "index.txt", "");
    PutFile(dir_ / "carol.cnf", "[ext]\nissuerAltName = dirName:alt\n[alt]\nC = IT\nO = Altro\n");
    PutFile(dir_ / "crlnumber", "1000\n");
    std::string message;
    while (message.size() < 3000) message += "Riga " + std::to_string(message.size()) + " del messaggio firmato.\n";
    message.resize(3000);
    PutFile(dir_ / "message.txt", message);
    const Bytes big = SeededBytes(100 * 1024, 7);
    PutFile(dir_ / "big.bin", std::string(big.begin(), big.end()));
    std::vector<std::string> steps = {
        "openssl genrsa -out ca.key 1024",
        "openssl req -x509 -key ca.key -sha1 -days 30 -subj '/C=IT/O=Qel Test/CN=P7 Root' "
        "-addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=keyCertSign,cRLSign' -out ca.pem",
    };
    const std::pair<const char*, const char*> users[] = {{"alice", "0x0A11CE"}, {"bob", "0x0B0B"}, {"carol", "0x0C"}};
    for (const auto& [name, serial] : users) {
      const std::string n = name;
      steps.push_back("openssl genrsa -out " + n + ".key 1024");
      steps.push_back("openssl req -new -key " + n + ".key -subj '/C=IT/O=Qel Test/CN=" + n + "' -out " + n + ".csr");
      steps.push_back("openssl x509 -req -in " + n + ".csr -CA ca.pem -CAkey ca.key -sha1 -set_serial " + serial +
                      " -days 30 " + (n == "carol" ? "-extfile carol.cnf -extensions ext " : "") + "-out " + n +
                      ".pem");
    }
    for (const char* name : {"ca", "alice", "bob", "carol"}) {
      const std::string n = name;
      steps.push_back("openssl x509 -in " + n + ".pem -outform DER -out " + n + ".der");
      steps.push_back("openssl rsa -in " + n + ".key -traditional -outform DER -out " + n + "-key.der");
    }
    steps.push_back("openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -revoke bob.pem");
    steps.push_back("openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -gencrl -out crl.pem");
    steps.push_back("openssl crl -in crl.pem -outform DER -out crl.der");
    for (const std::string& step : steps)
      if (!Step(step)) return false;
    return true;
  }

  ScratchDir dir_{"qel_p7_"};
  bool made_ = false;
};

// A P7Obj released with its source (the source after the object: a file
// content still reads its file).
struct P7Message {
  P7Src* src = nullptr;
  P7Obj* obj = nullptr;
  P7Message() = default;
  P7Message(P7Src* s, P7Obj* o) : src(s), obj(o) {}
  P7Message(P7Message&& m) noexcept : src(m.src), obj(m.obj) { m.src = nullptr, m.obj = nullptr; }
  P7Message& operator=(P7Message&& m) noexcept {
    std::swap(src, m.src);
    std::swap(obj, m.obj);
    return *this;
  }
  ~P7Message() {
    P7Free(obj);
    P7SrcFree(src);
  }
  P7Obj* operator->() const { return obj; }
  explicit operator bool() const { return obj != nullptr; }
};

// A new object of the type over the file (types 2 to 6 want a ContentInfo
// in it).
inline P7Message NewFrom(u32 type, const std::string& file) {
  P7Src* src = P7SrcFile(file.c_str(), 0, 0);
  return P7Message(src, src ? P7New(type, src) : nullptr);
}

// The message in the file, opened.
inline P7Message Opened(const std::string& file) {
  P7Src* src = P7SrcFile(file.c_str(), 0, 0);
  return P7Message(src, src ? P7Open(src) : nullptr);
}

inline P7Message OpenedBytes(const Bytes& der) {
  P7Src* src = P7SrcMem(der.data(), static_cast<u32>(der.size()));
  return P7Message(src, src ? P7Open(src) : nullptr);
}

// A data message of the file saved as `out`.
inline bool SaveData(const std::string& in, const std::string& out) {
  P7Message m = NewFrom(kP7Data, in);
  return m && P7BuildData(m.obj) && P7Save(out.c_str(), m.obj);
}

// The SignerInfo of a user over the message's inner content, added to it.
inline bool AddSigner(P7Obj* obj, const std::string& user, AlgRec* digest, AsnNode* extraAuthAttrs = nullptr) {
  P7Objects& p7 = P7Objects::Get();
  AsnTree cert = p7.Cert(user);
  AlgPtr key = p7.PrivateKey(user);
  AsnNode* inner = P7Content(obj);
  AsnNode* type = AsnFind(inner, "contentType");
  AsnTree si(P7NewSignerInfo(digest, key.get(), cert.get(), extraAuthAttrs, nullptr, AsnFind(inner, "content"),
                             type ? type->row : -1));
  return si && P7AddSignerInfo(obj, si.get());
}

inline bool AddRecipient(P7Obj* obj, const std::string& user, AlgRec* cipher) {
  AsnTree cert = P7Objects::Get().Cert(user);
  AsnTree ri(P7NewRecipInfo(cipher, cert.get()));
  return ri && P7AddRecipInfo(obj, ri.get());
}

// The content octets of a node (its reader's), for comparisons.
inline Bytes ContentBytes(AsnNode* node) {
  ScratchDir dir("qel_p7_content_");
  bool ok = false;
  AsnSaveContent((dir / "c").c_str(), node, &ok);
  EXPECT_TRUE(ok);
  return FileBytes(dir / "c");
}

}  // namespace qel
