// What the key, signature and key-file tests share: RSA keys and signed
// objects made by the openssl command once per test program, key records
// read from them, the numbers that `openssl rsa -text` prints, and MpNum
// arrays of the exports' shape.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "asn/rsa_key.h"
#include "asn_testing.h"
#include "testing.h"

namespace qel {

// An MpNum array with room for a whole slot, first filled with `fill`.
using Num = std::vector<u16>;
inline Num Slot(u16 fill = 0xBEEF) { return Num(kRsaSlotWords, fill); }
// The significant digits of an MpNum as upper-case hex without leading
// zeros ("0" for zero or an absent number).
inline std::string NumHex(const u16* num) {
  std::string hex;
  static const char digits[] = "0123456789ABCDEF";
  for (u32 i = 1; i <= num[0]; ++i)
    for (int shift = 12; shift >= 0; shift -= 4) hex += digits[(num[i] >> shift) & 15];
  const size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0" : hex.substr(first);
}
// An MpNum of a hex text (most significant first).
inline Num NumOf(std::string hex) {
  while (hex.size() % 4) hex.insert(hex.begin(), '0');
  Num n{static_cast<u16>(hex.size() / 4)};
  for (size_t i = 0; i < hex.size(); i += 4) n.push_back(static_cast<u16>(std::stoul(hex.substr(i, 4), nullptr, 16)));
  return n;
}

// The numbers of `openssl rsa -text` for a key file: modulus,
// publicExponent, privateExponent, prime1, prime2, exponent1, exponent2,
// coefficient, as upper-case hex without leading zeros.
inline std::map<std::string, std::string> OpensslRsaNumbers(const std::string& pem) {
  const std::string text = Shell("openssl rsa -in '" + pem + "' -noout -text 2>/dev/null");
  std::map<std::string, std::string> numbers;
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') {
      current = line.substr(0, line.find(':'));
      // "publicExponent: 65537 (0x10001)" carries its value on the line.
      if (const size_t x = line.find("(0x"); x != std::string::npos)
        numbers[current] = line.substr(x + 3, line.find(')', x) - x - 3);
      continue;
    }
    for (char c : line)
      if (std::isxdigit(static_cast<unsigned char>(c))) numbers[current] += static_cast<char>(std::toupper(c));
  }
  for (auto& [name, hex] : numbers) {
    const size_t first = hex.find_first_not_of('0');
    hex = first == std::string::npos ? "0" : hex.substr(first);
  }
  return numbers;
}

// Keys and signed objects made once per test program in a scratch
// directory: RSA keys of 1024 and 2048 bits and one of 1024 bits with e = 3
// (PEM and the DER of the private key tree), self-signed certificates of
// each key with MD5 and SHA-1, a request and a revocation list signed with
// SHA-1.
class OpensslKeys {
 public:
  static OpensslKeys& Get() {
    static OpensslKeys keys;
    return keys;
  }
  bool made() const { return made_; }
  std::string path(const std::string& name) const { return dir_ / name; }
  std::string dir() const { return dir_.path(); }

  // The record of one of the keys ("key1024", "key2048", "key3").
  RsaKeyPtr Record(const std::string& key) const {
    AsnTree tree = Parsed(FileBytes(path(key + ".der")));
    return RsaKeyPtr(KeyTreeToRsa(tree.get()));
  }

 private:
  OpensslKeys() { made_ = dir_.made() && Make(); }

  bool Run(const std::string& command) {
    const std::string full = "cd '" + dir_.path() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) == 0) return true;
    ADD_FAILURE() << "openssl failed: " << command;
    return false;
  }

  bool Make() {
    PutFile(dir_ / "ca.cnf",
            "[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\ncrlnumber = crlnumber\ndefault_md = sha1\n"
            "default_crl_days = 30\n");
    PutFile(dir_ / "index.txt", "");
    PutFile(dir_ / "crlnumber", "2000\n");
    std::vector<std::string> steps = {
        "openssl genrsa -out key1024.pem 1024",
        "openssl genrsa -out key2048.pem 2048",
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:3 -out key3.pem",
    };
    for (const char* key : {"key1024", "key2048", "key3"}) {
      const std::string k = key;
      steps.push_back("openssl rsa -in " + k + ".pem -traditional -outform DER -out " + k + ".der");
      for (const char* md : {"md5", "sha1"})
        steps.push_back("openssl req -x509 -key " + k + ".pem -" + md + " -subj '/C=IT/O=Qel Test/CN=" + k + " " + md +
                        "' -days 30 -outform DER -out " + k + "-" + md + ".der");
    }
    steps.push_back("openssl req -new -key key2048.pem -sha1 -subj '/C=IT/CN=Request' -outform DER -out request.der");
    steps.push_back("openssl x509 -inform DER -in key2048-sha1.der -out ca.pem");
    steps.push_back("openssl ca -config ca.cnf -keyfile key2048.pem -cert ca.pem -gencrl -out crl.pem");
    steps.push_back("openssl crl -in crl.pem -outform DER -out crl.der");
    for (const std::string& step : steps)
      if (!Run(step)) return false;
    return true;
  }

  ScratchDir dir_{"qel_asn_keys_"};
  bool made_ = false;
};

}  // namespace qel
