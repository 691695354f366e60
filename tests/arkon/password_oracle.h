// The archiver's password checks and member key tables re-made from the
// published constants with OpenSSL's DES, for the tests that check what a
// library carries.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <algorithm>

#include "library_oracle.h"
#include "testing.h"

namespace qel::arkon::oracle {

// The constants a library is written with; they must never change.
constexpr u32 kB = 10;
constexpr u32 kG = 5;
constexpr u32 kOffsets[4] = {0, 64, 128, 192};

inline u8 Reverse(u8 b) {
  u8 r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= static_cast<u8>(0x80 >> i);
  return r;
}

// DES with the bits of each byte least significant first: OpenSSL's DES on
// bit-reversed bytes.
// The DES_ interface is deprecated in OpenSSL 3 but is the plainest oracle
// of one block; the header may come after others that set the warning up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline Bytes OracleDes(const Bytes& key, const Bytes& block, bool encipher = true) {
  DES_cblock k, in, out;
  for (int i = 0; i < 8; ++i) {
    k[i] = Reverse(key[i]);
    in[i] = Reverse(block[i]);
  }
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  DES_ecb_encrypt(&in, &out, &ks, encipher ? DES_ENCRYPT : DES_DECRYPT);
  Bytes result(8);
  for (int i = 0; i < 8; ++i) result[i] = Reverse(out[i]);
  return result;
}
#pragma GCC diagnostic pop

inline Bytes OracleKeyCrc(const Bytes& block) {
  Bytes out;
  for (u32 offset : kOffsets) {
    Bytes rotated(256);
    for (u32 j = 0; j < 256; ++j) rotated[j] = block[(j + offset) % 256];
    u16 crc = BitCrc16(rotated);
    out.push_back(static_cast<u8>(crc >> 8));
    out.push_back(static_cast<u8>(crc));
  }
  return out;
}

inline Bytes Blanks(size_t n) { return Bytes(n, 0x20); }

inline Bytes Padded(const Bytes& password) {
  Bytes buffer = Blanks(256);
  std::copy(password.begin(), password.end(), buffer.begin());
  return buffer;
}

inline Bytes OracleLibCheck(const Bytes& password) {
  Bytes c = OracleKeyCrc(Padded(password));
  return OracleDes(c, c);
}

inline Bytes OracleScramble(const Bytes& password) {
  Bytes t(256, 0);
  std::copy(password.begin(), password.end(), t.begin());
  Bytes keys = t;
  auto block = [&](int i) { return Bytes(t.begin() + i, t.begin() + i + 8); };
  auto key = [&](int i) { return Bytes(keys.begin() + i, keys.begin() + i + 8); };
  auto put = [&](int i, const Bytes& b) { std::copy(b.begin(), b.end(), t.begin() + i); };
  put(0, OracleDes(key(0), block(0)));
  for (int i = 8; i <= 248; i += 8) put(i, OracleDes(key(i), Xor(block(i), block(i - 8))));
  for (int i = 240; i >= 0; i -= 8) put(i, OracleDes(key(i), Xor(block(i), block(i + 8))));
  return t;
}

inline Bytes OracleDigits(u32 date) {
  Bytes d(8);
  for (u8& x : d) {
    x = static_cast<u8>(date % 256);
    date /= kB;
  }
  return d;
}

inline Bytes OracleMix(u32 date) {
  Bytes d = OracleDigits(date);
  if (d[0] % 2) d[0] = static_cast<u8>(255 - d[0]);
  for (int i = 1; i < 8; ++i) d[i] ^= d[i - 1];
  d.resize(256);
  for (u32 i = 8; i < 256; ++i) d[i] = static_cast<u8>(d[i - kG] ^ i);
  return d;
}

// What a member compressed at `date` with file password `password` (empty:
// none) carries, and its key table.
inline Bytes OracleMemberCheck(const Bytes& password, u32 date) {
  Bytes value = password.empty() ? Blanks(8) : OracleKeyCrc(OracleScramble(password));
  return OracleDes(OracleDigits(date), value);
}

inline Bytes OracleMemberTable(const Bytes& password, u32 date) {
  Bytes table = password.empty() ? Bytes(256, 0) : OracleScramble(password);
  return Xor(table, OracleMix(date));
}

}  // namespace qel::arkon::oracle
