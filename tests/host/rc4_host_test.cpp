// A host that links both libqel.so and libcrypto: our RC4 export and
// OpenSSL's RC4 (through EVP, which calls libcrypto's own RC4 code) in one
// process, each giving its own right answer, in either order.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <vector>

#include "qel.h"
#include "testing.h"

namespace {

using qel::Bytes;

// RFC 6229: key 0x0102030405, keystream bytes 0..15 and 16..31.
const u8 kKey[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
const Bytes kStream = {0xB2, 0x39, 0x63, 0x05, 0xF0, 0x3D, 0xC0, 0x27, 0xCC, 0xC3, 0x52, 0x4A, 0x0A, 0x11, 0x18, 0xA8,
                       0x69, 0x82, 0x94, 0x4F, 0x18, 0xFC, 0x82, 0xD5, 0x89, 0xC4, 0x03, 0xA4, 0x7A, 0x0D, 0x09, 0x19};

Bytes Ours(size_t n, u16 newkey) {
  Bytes in(n, 0), out(n);
  u32 len = static_cast<u32>(n);
  u16 keylen = 5, mode = 0, status = 99;
  EXPECT_EQ(RC4(in.data(), out.data(), &len, &newkey, kKey, &keylen, &mode, &status), 0);
  EXPECT_EQ(status, 0);
  return out;
}

Bytes Theirs(size_t n) {
  EXPECT_TRUE(qel::LoadLegacyProvider());
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4-40", nullptr);
  EXPECT_NE(rc4, nullptr);
  Bytes in(n, 0), out(n + 16);
  int got = 0;
  if (rc4) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, rc4, nullptr, kKey, nullptr), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &got, in.data(), static_cast<int>(n)), 1);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(rc4);
  }
  out.resize(static_cast<size_t>(got));
  return out;
}

TEST(Rc4Host, OursAndOpenSslsEachRight) {
  EXPECT_EQ(Ours(32, 1), kStream);
  EXPECT_EQ(Theirs(32), kStream);
  // Our kept state was not disturbed by libcrypto's calls, nor theirs by ours.
  Bytes first = Ours(16, 1);
  Bytes between = Theirs(16);
  Bytes second = Ours(16, 0);
  EXPECT_EQ(first, Bytes(kStream.begin(), kStream.begin() + 16));
  EXPECT_EQ(between, Bytes(kStream.begin(), kStream.begin() + 16));
  EXPECT_EQ(second, Bytes(kStream.begin() + 16, kStream.end()));
}

}  // namespace
