// RC4: the RFC 6229 keystreams, random keys and lengths against OpenSSL's
// RC4, the keystream continued across calls, and the argument checks.
//
// This program links our RC4 from the static archive, so the name RC4 is
// ours here (and <openssl/rc4.h> cannot be included beside qel.h); OpenSSL's
// function of the same name is looked up in libcrypto itself, and its key
// is kept in storage larger than any RC4_KEY, used only by libcrypto.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cipher_testing.h"
#include "crypto/rc4.h"
#include "qel.h"
#include "support/alerts.h"

namespace qel {
namespace {

extern "C" {
struct rc4_key_st;
void RC4_set_key(rc4_key_st* key, int len, const unsigned char* data);
}
struct TheirKey {
  alignas(16) unsigned char storage[4096];
  rc4_key_st* get() { return reinterpret_cast<rc4_key_st*>(storage); }
};
using OpenSslRc4 = void (*)(rc4_key_st*, size_t, const unsigned char*, unsigned char*);

OpenSslRc4 TheirRc4() {
  void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return nullptr;
  return reinterpret_cast<OpenSslRc4>(dlsym(lib, "RC4"));
}

class Rc4 : public SeededTest<6229> {
 protected:
  void SetUp() override { ResetRc4ForTests(); }
  void TearDown() override { ResetRc4ForTests(); }

  Bytes Run(const Bytes& in, const Bytes& key, u16 newkey = kNew, u16 mode = 0) {
    u16 keylen = static_cast<u16>(key.size());
    return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
      return RC4(i, o, l, &newkey, key.data(), &keylen, &mode, s);
    });
  }
};

TEST_F(Rc4, Rfc6229Keystreams) {
  int rows = 0;
  for (const std::string& line : VectorLines("rc4_vectors.txt")) {
    std::istringstream fields(line);
    std::string k, s;
    size_t offset;
    fields >> k >> offset >> s;
    Bytes stream = Run(Bytes(offset + 16, 0), Hex(k));
    EXPECT_EQ(Slice(stream, offset, 16), Hex(s)) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 20);
}

TEST_F(Rc4, RandomKeysAndLengthsMatchOpenSsl) {
  OpenSslRc4 theirs = TheirRc4();
  ASSERT_NE(theirs, nullptr);
  ASSERT_NE(reinterpret_cast<void*>(theirs), reinterpret_cast<void*>(&::RC4)) << "two different functions";
  for (int round = 0; round < 100; ++round) {
    Bytes key = Random(Between(1, 256)), in = Random(8 * Between(1, 300));
    TheirKey ks;
    RC4_set_key(ks.get(), static_cast<int>(key.size()), key.data());
    Bytes expect(in.size());
    theirs(ks.get(), in.size(), in.data(), expect.data());
    ASSERT_EQ(Run(in, key, kNew, static_cast<u16>(round & 1)), expect) << "keylen " << key.size() << " len " << in.size();
  }
}

// One message in several calls (newkey 0 after the first) continues one
// keystream; a new key restarts it; in and out may be the same buffer.
TEST_F(Rc4, KeystreamContinuesAcrossCalls) {
  Bytes key = Random(16), in = Random(200);
  Bytes whole = Run(in, key);
  Bytes parts = Run(Slice(in, 0, 8), key);
  for (size_t at = 8; at < 200; at += 64) {
    size_t n = std::min<size_t>(64, 200 - at);
    Bytes part = Run(Slice(in, at, n), Random(16), kKeep);
    parts.insert(parts.end(), part.begin(), part.end());
  }
  EXPECT_EQ(parts, whole);
  EXPECT_EQ(Run(Slice(in, 0, 16), key), Slice(whole, 0, 16)) << "a new key restarts";

  Bytes buffer = whole;
  u32 len = 200;
  u16 keylen = 16, newkey = kNew, mode = 1, status;
  EXPECT_EQ(RC4(buffer.data(), buffer.data(), &len, &newkey, key.data(), &keylen, &mode, &status), 0);
  EXPECT_EQ(buffer, in);
}

TEST_F(Rc4, NeverKeyedStateRefusesWithAlert27) {
  Bytes in(16, 1), out(16, 0xEE), key(5, 1);
  u32 len = 16;
  u16 keylen = 5, newkey = kKeep, mode = 0, status = 99;
  ResetAlertsForTests();
  EXPECT_EQ(RC4(in.data(), out.data(), &len, &newkey, key.data(), &keylen, &mode, &status), 27);
  EXPECT_EQ(status, 27);
  EXPECT_EQ(LastAlertParam, 0) << "alert 27 names no argument";
  EXPECT_EQ(out, Bytes(16, 0xEE));
}

TEST_F(Rc4, ArgumentChecks) {
  struct Case {
    const char* what;
    int drop;  // the NULL argument (0-based), or -1
    u32 len;
    u16 keylen, mode;
    u16 alert, param;
  };
  const Case cases[] = {
      {"in", 0, 16, 5, 0, 2, 1},         {"out", 1, 16, 5, 0, 3, 2},
      {"len NULL", 2, 16, 5, 0, 5, 3},   {"len 0", -1, 0, 5, 0, 5, 3},
      {"len 12", -1, 12, 5, 0, 5, 3},    {"newkey", 3, 16, 5, 0, 2, 4},
      {"key", 4, 16, 5, 0, 4, 5},        {"keylen NULL", 5, 16, 5, 0, 7, 6},
      {"keylen 0", -1, 16, 0, 0, 7, 6},  {"keylen 257", -1, 16, 257, 0, 7, 6},
      {"mode NULL", 6, 16, 5, 0, 1, 7},  {"mode 2", -1, 16, 5, 2, 1, 7},
      {"keylen 256 is allowed; mode 3", -1, 16, 256, 3, 1, 7},
  };
  Bytes key = Random(256), in = Random(16);
  Run(in, key);  // keyed; the failing calls below must not move it
  for (const Case& c : cases) {
    Bytes out(16, 0xEE);
    u32 len = c.len;
    u16 keylen = c.keylen, mode = c.mode, newkey = kNew, status = 99;
    Bytes other(256, 0x42);
    ResetAlertsForTests();
    u16 got = RC4(c.drop == 0 ? nullptr : in.data(), c.drop == 1 ? nullptr : out.data(), c.drop == 2 ? nullptr : &len,
                  c.drop == 3 ? nullptr : &newkey, c.drop == 4 ? nullptr : other.data(), c.drop == 5 ? nullptr : &keylen,
                  c.drop == 6 ? nullptr : &mode, &status);
    EXPECT_EQ(got, c.alert) << c.what;
    EXPECT_EQ(LastAlertParam, c.param) << c.what;
    EXPECT_EQ(status, c.alert) << c.what;
    EXPECT_EQ(out, Bytes(16, 0xEE)) << c.what;
  }
  // No failing call moved or rekeyed the generator.
  Bytes second = Run(in, key, kKeep);
  ResetRc4ForTests();
  Bytes twice = Run(Bytes(32, 0), key);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(second[i], in[i] ^ twice[16 + i]) << i;
}

}  // namespace
}  // namespace qel
