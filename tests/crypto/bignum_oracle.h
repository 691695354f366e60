// What the public-key tests share to check the library's numbers against
// libcrypto's BN: a number as the library holds it (a count of 16-bit
// digits, then the digits, most significant first), converted to and from a
// BIGNUM by code written independently of the library's own conversions.
#pragma once

#include <openssl/bn.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/mpnum.h"

namespace qel {

using Num = std::vector<u16>;

inline BnPtr ToBn(const Num& a) {
  BnPtr bn(BN_new());
  BN_zero(bn.get());
  for (u16 i = 1; i <= a[0]; ++i) {
    BN_lshift(bn.get(), bn.get(), 16);
    BN_add_word(bn.get(), a[i]);
  }
  return bn;
}

inline Num FromBn(const BIGNUM* bn) {
  Num digits;
  BnPtr t(BN_dup(bn));
  while (!BN_is_zero(t.get())) digits.insert(digits.begin(), static_cast<u16>(BN_div_word(t.get(), 0x10000)));
  if (digits.empty()) digits.push_back(0);
  digits.insert(digits.begin(), static_cast<u16>(digits.size()));
  return digits;
}

// BN's upper-case hex form of a number.
inline std::string Hex(const BIGNUM* bn) {
  char* h = BN_bn2hex(bn);
  std::string s(h);
  OPENSSL_free(h);
  return s;
}
inline std::string Hex(const Num& a) { return Hex(ToBn(a).get()); }

// An output area cut to the digits its count says it holds.
inline Num Trim(const Num& a) { return Num(a.begin(), a.begin() + 1 + a[0]); }

// Runs `call` with tracing at level 1 into a scratch log and returns the
// argument number of its last parameter note (0 when the log has none);
// defined in rsa_test.cpp.
u16 AlertParamOf(const std::function<void()>& call);

}  // namespace qel
