// A host that links both libqel.so and libcrypto: MD4, MD5 and SHA1 are
// function names of both. By name the host gets our exports (version
// QEL_1.0); OpenSSL's functions of the same names are reached through EVP
// and through dlvsym with their own version. Each must give its own right
// answer, interleaved in one process.
#include <dlfcn.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel.h"
#include "testing.h"

namespace {

using qel::Bytes;
using qel::Hex;
using OurDigest = u16 (*)(const u8*, const u32*, const u16*, const u16*, u8*, u16*);
using TheirDigest = unsigned char* (*)(const unsigned char*, size_t, unsigned char*);

struct Algo {
  const char* name;
  OurDigest ours;
  size_t size;
  const char* abc;  // the published digest of "abc"
};

// RFC 1320, RFC 1321 and FIPS 180-1 examples.
const Algo kAlgos[] = {
    {"MD4", MD4, 16, "A448017AAF21D8525FC10AE87AA6729D"},
    {"MD5", MD5, 16, "900150983CD24FB0D6963F7D28E17F72"},
    {"SHA1", SHA1, 20, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
};

const Bytes kAbc = {'a', 'b', 'c'};

Bytes Ours(OurDigest f, size_t size, const Bytes& msg) {
  Bytes out(size);
  u32 len = static_cast<u32>(msg.size());
  u16 yes = 1, status = 99;
  EXPECT_EQ(f(msg.data(), &len, &yes, &yes, out.data(), &status), 0);
  EXPECT_EQ(status, 0);
  return out;
}

Bytes ThroughEvp(const char* name, const Bytes& msg) {
  EXPECT_TRUE(qel::LoadLegacyProvider());  // MD4
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EXPECT_NE(md, nullptr) << name;
  if (!md) return {};
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out.data(), &n, md, nullptr), 1);
  EVP_MD_free(md);
  out.resize(n);
  return out;
}

// OpenSSL's own MD4()/MD5()/SHA1() by their symbol version.
TheirDigest TheirFunction(const char* name) {
  void* libcrypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(libcrypto, nullptr);
  void* f = libcrypto ? dlvsym(libcrypto, name, "OPENSSL_3.0.0") : nullptr;
  if (libcrypto) dlclose(libcrypto);
  return reinterpret_cast<TheirDigest>(f);
}

TEST(DigestHost, NamesBindToOurExports) {
  for (const Algo& a : kAlgos) {
    void* ours = dlvsym(RTLD_DEFAULT, a.name, "QEL_1.0");
    EXPECT_EQ(reinterpret_cast<void*>(a.ours), ours) << a.name;
    EXPECT_NE(reinterpret_cast<void*>(TheirFunction(a.name)), ours) << a.name;
  }
}

TEST(DigestHost, OursAndOpenSslsEachRight) {
  for (const Algo& a : kAlgos) {
    SCOPED_TRACE(a.name);
    TheirDigest theirs = TheirFunction(a.name);
    ASSERT_NE(theirs, nullptr);
    Bytes want = Hex(a.abc), out(a.size);

    EXPECT_EQ(Ours(a.ours, a.size, kAbc), want);
    EXPECT_EQ(ThroughEvp(a.name, kAbc), want);
    EXPECT_EQ(theirs(kAbc.data(), kAbc.size(), out.data()), out.data());
    EXPECT_EQ(out, want);
  }
}

TEST(DigestHost, MessageInProgressSurvivesOpenSslsCalls) {
  // Our static contexts between the calls of one message are untouched by
  // libcrypto's digests of other data, through either of its interfaces.
  Bytes msg(64 * 3 + 17);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<u8>(i * 7 + 1);
  for (const Algo& a : kAlgos) {
    SCOPED_TRACE(a.name);
    Bytes out(a.size), scratch(64);
    u16 yes = 1, no = 0, status = 99;
    u32 first = 128, rest = static_cast<u32>(msg.size()) - 128;
    ASSERT_EQ(a.ours(msg.data(), &first, &yes, &no, out.data(), &status), 0);
    ThroughEvp(a.name, Bytes(300, 0x33));
    TheirFunction(a.name)(scratch.data(), scratch.size(), scratch.data());
    ASSERT_EQ(a.ours(msg.data() + 128, &rest, &no, &yes, out.data(), &status), 0);
    EXPECT_EQ(out, ThroughEvp(a.name, msg));
  }
}

}  // namespace
