// What the tests of the generators and of the revocation entries share:
// the keys of OpensslKeys as the exports take them, and GENREQ, GENCRT and
// GENCRL called with them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "asn/rsa_key.h"
#include "key_testing.h"
#include "support/alerts.h"

namespace qel {

// A key of OpensslKeys as the exports take it: its numbers in argument
// order, and its PEM file.
struct GenKey {
  u16 nbits = 0;
  Num e, n, d, p, q, dP, dQ, qInv;
  std::string pem;
  explicit GenKey(const std::string& name) {
    OpensslKeys& keys = OpensslKeys::Get();
    pem = keys.path(name + ".pem");
    RsaKeyPtr record = keys.Record(name);
    if (!record) {
      ADD_FAILURE() << "no key " << name;
      return;
    }
    nbits = record->nbits;
    Num* mine[8] = {&n, &e, &d, &p, &q, &dP, &dQ, &qInv};
    for (u32 i = 0; i < 8; ++i) {
      const u16* slot = (*record).*kRsaSlots[i];
      mine[i]->assign(slot, slot + slot[0] + 1);
    }
  }
  // A key record of the public half.
  RsaKeyPtr Public() const {
    RsaKeyPtr key(RsaKeyRecAlloc());
    key->nbits = nbits;
    std::copy(n.begin(), n.end(), key->n);
    std::copy(e.begin(), e.end(), key->e);
    return key;
  }
};

inline const GenKey& Key(const std::string& name) {
  static std::map<std::string, GenKey> keys;
  auto it = keys.find(name);
  if (it == keys.end()) it = keys.emplace(name, GenKey(name)).first;
  return it->second;
}

// What an export wrote: the DER (empty when it failed), its result and the
// parameter number of an argument alert.
struct Made {
  Bytes der;
  u16 code = 0;
  u16 param = 0;
};

inline Made GenReq(const std::string& cfg, const GenKey& signer, const GenKey* pub = nullptr, const char* password = nullptr) {
  Made m;
  Bytes out(QEL_GENERATED_MAX, 0xEE);
  u32 outLen = 0, nameLen = static_cast<u32>(cfg.size());
  u32 passwordLen = password ? static_cast<u32>(std::strlen(password)) : 0;
  u16 status = 99;
  LastAlertParam = 0;
  m.code = GENREQ(reinterpret_cast<const u8*>(cfg.data()), &nameLen, pub ? &pub->nbits : nullptr,
                  pub ? pub->e.data() : nullptr, pub ? pub->n.data() : nullptr, &signer.nbits, signer.e.data(),
                  signer.n.data(), signer.d.data(), signer.p.data(), signer.q.data(), signer.dP.data(),
                  signer.dQ.data(), signer.qInv.data(), reinterpret_cast<const u8*>(password),
                  password ? &passwordLen : nullptr, out.data(), &outLen, &status);
  EXPECT_EQ(m.code, status);
  m.param = LastAlertParam;
  if (m.code == 0) m.der = Slice(out, 0, outLen);
  return m;
}

inline Made GenCrt(const std::string& cfg, const Bytes& request, const std::string& serial, const GenKey& ca) {
  Made m;
  Bytes out(QEL_GENERATED_MAX, 0xEE);
  u32 outLen = 0, nameLen = static_cast<u32>(cfg.size()), reqLen = static_cast<u32>(request.size()),
      serialLen = static_cast<u32>(serial.size());
  u16 status = 99;
  LastAlertParam = 0;
  m.code = GENCRT(reinterpret_cast<const u8*>(cfg.data()), &nameLen, request.data(), &reqLen,
                  reinterpret_cast<const u8*>(serial.data()), &serialLen, &ca.nbits, ca.e.data(), ca.n.data(),
                  ca.d.data(), ca.p.data(), ca.q.data(), ca.dP.data(), ca.dQ.data(), ca.qInv.data(), out.data(),
                  &outLen, &status);
  EXPECT_EQ(m.code, status);
  m.param = LastAlertParam;
  if (m.code == 0) m.der = Slice(out, 0, outLen);
  return m;
}

inline Made GenCrl(const std::string& cfg, const std::string& number, const GenKey& ca) {
  Made m;
  Bytes out(QEL_GENERATED_MAX, 0xEE);
  u32 outLen = 0, nameLen = static_cast<u32>(cfg.size()), numberLen = static_cast<u32>(number.size());
  u16 status = 99;
  LastAlertParam = 0;
  m.code = GENCRL(reinterpret_cast<const u8*>(cfg.data()), &nameLen, reinterpret_cast<const u8*>(number.data()),
                  &numberLen, &ca.nbits, ca.e.data(), ca.n.data(), ca.d.data(), ca.p.data(), ca.q.data(),
                  ca.dP.data(), ca.dQ.data(), ca.qInv.data(), out.data(), &outLen, &status);
  EXPECT_EQ(m.code, status);
  m.param = LastAlertParam;
  if (m.code == 0) m.der = Slice(out, 0, outLen);
  return m;
}

// The shapes in which a trace log would show three octets of a secret: as
// the watches print bytes (" 51 65 6C"), words ("5165 6C2A") or text
// ("  Q  e  l"), and the first six octets in hexadecimal.
inline std::vector<std::string> SecretShapes(const Bytes& secret) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 3 <= secret.size(); i += 3) {
    const Bytes three = Slice(secret, i, 3);
    std::string spaced, chars;
    for (u8 b : three) spaced += " " + ToHex({b}), chars += std::string("  ") + static_cast<char>(b);
    out.push_back(spaced);
    if (i + 4 <= secret.size()) out.push_back(ToHex(Slice(secret, i, 2)) + " " + ToHex(Slice(secret, i + 2, 2)));
    if (std::all_of(three.begin(), three.end(), [](u8 b) { return b >= 0x21 && b < 0x7F; })) out.push_back(chars);
  }
  out.push_back(ToHex(Slice(secret, 0, std::min<size_t>(secret.size(), 6))));
  return out;
}
// The first 24 octets of a number's digits.
inline Bytes LeadingOctets(const Num& num) {
  Bytes b;
  for (u32 i = 1; i <= num[0]; ++i) b.push_back(static_cast<u8>(num[i] >> 8)), b.push_back(static_cast<u8>(num[i]));
  return Slice(b, 0, std::min<size_t>(b.size(), 24));
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace qel
