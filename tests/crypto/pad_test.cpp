// Paddings: worked examples, a round trip of every padding over many lengths
// and block sizes, OpenSSL's PKCS#1 and PKCS#5 checks as oracles, refused
// removals and the argument checks.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "crypto/random.h"
#include "support/clock.h"
#include "support/alerts.h"
#include "testing.h"

namespace qel {
namespace {

u32 fixedNow = 0;
u32 FixedClock() { return fixedNow; }

// The result of a call: the code, checked to be also the status stored and
// the status word.
struct Outcome {
  u16 code;
  Bytes bytes;
};
bool operator==(const Outcome& a, const Outcome& b) { return a.code == b.code && a.bytes == b.bytes; }
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "code " << o.code << ", " << o.bytes.size() << " bytes:";
  for (u8 b : o.bytes) *os << ' ' << std::hex << int{b} << std::dec;
}

// Runs an in-place padding over a copy of `data` with room for what it adds.
template <class Call>
Outcome InPlace(const Bytes& data, Call call) {
  Bytes buf(data);
  buf.resize(data.size() + 1100, 0xEE);
  u32 len = static_cast<u32>(data.size());
  u16 status = 99;
  u16 code = call(buf.data(), &len, &status);
  EXPECT_EQ(code, status);
  EXPECT_EQ(code, StatusWord);
  buf.resize(len);
  return {code, buf};
}

Outcome Pad1(const Bytes& d, u16 nbits) {
  return InPlace(d, [&](u8* b, u32* l, u16* s) { return PAD1(b, l, &nbits, s); });
}
Outcome Pad2(const Bytes& d, u16 nbits, u16 mode) {
  return InPlace(d, [&](u8* b, u32* l, u16* s) { return PAD2(b, l, &nbits, &mode, s); });
}
Outcome Pad13(const Bytes& d, u16 mode) {
  return InPlace(d, [&](u8* b, u32* l, u16* s) { return PAD13(b, l, &mode, s); });
}
Outcome Pad64(const Bytes& d, u16 mode) {
  return InPlace(d, [&](u8* b, u32* l, u16* s) { return PAD64(b, l, &mode, s); });
}
Outcome Pkcs5(const Bytes& d, u16 mode) {
  return InPlace(d, [&](u8* b, u32* l, u16* s) { return PADPKCS5(b, l, &mode, s); });
}

// Runs a padding with a separate output, with room for any result.
template <class Call>
Outcome Separate(const Bytes& data, Call call) {
  Bytes out(2 * data.size() + 4096, 0xEE);
  u32 len = static_cast<u32>(data.size()), outLen = 0xDEADBEEF;
  u16 status = 99;
  u16 code = call(data.data(), &len, out.data(), &outLen, &status);
  EXPECT_EQ(code, status);
  EXPECT_EQ(code, StatusWord);
  EXPECT_EQ(len, data.size());  // the input length is only read
  out.resize(code == 0 ? outLen : 0);
  return {code, out};
}

Outcome PadRsa(const Bytes& d, u16 nbits, u16 mode) {
  return Separate(d, [&](const u8* in, u32* l, u8* o, u32* ol, u16* s) { return PADRSA(in, l, &nbits, o, ol, &mode, s); });
}
Outcome Pkcs1(const Bytes& d, u16 nbits, u16 bt, u16 mode) {
  return Separate(d, [&](const u8* in, u32* l, u8* o, u32* ol, u16* s) {
    return PADPKCS1(in, l, &nbits, &bt, o, ol, &mode, s);
  });
}
Outcome Iso9796(const Bytes& d, u16 nbits, u16 mode) {
  return Separate(d, [&](const u8* in, u32* l, u8* o, u32* ol, u16* s) { return PAD9796(in, l, &nbits, o, ol, &mode, s); });
}

class Paddings : public ::testing::Test {
 protected:
  void SetUp() override {
    fixedNow = 1000;
    SetClockForTests(FixedClock);
    ResetRandomForTests();
  }
  void TearDown() override {
    SetClockForTests(nullptr);
    ResetRandomForTests();
  }
  std::mt19937 rng{2024};
};

// The shadow of ISO/IEC 9796: its nibble permutation on both nibbles.
u8 Shadow(u8 b) {
  static const u8 pi[16] = {0xE, 0x3, 0x5, 0x8, 0x9, 0x4, 0x2, 0xF, 0x0, 0xD, 0xB, 0x6, 0x7, 0xA, 0xC, 0x1};
  return static_cast<u8>(pi[b >> 4] << 4 | pi[b & 15]);
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Fill(size_t n, u8 v) { return Bytes(n, v); }
Bytes Seq(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>(i + 1);
  return b;
}

TEST_F(Paddings, WorkedExamples) {
  const Bytes five = Seq(5), eight = Seq(8), three = Seq(3);
  EXPECT_EQ(Pad1(five, 64).bytes, Cat(five, Fill(3, 0)));
  EXPECT_EQ(Pad1(eight, 64).bytes, eight);
  EXPECT_EQ(Pad1(five, 13).bytes, Cat(five, Fill(2, 0)));  // 40 bits up to 52
  EXPECT_EQ(Pad1(five, 1024).bytes, Cat(five, Fill(123, 0)));

  EXPECT_EQ(Pad2(eight, 64, 0).bytes, Cat(eight, Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Pad2(five, 64, 0).bytes, Cat(five, Bytes{0x80, 0, 0}));

  EXPECT_EQ(Pad64(eight, 0).bytes, Cat(eight, Bytes{0, 0, 0, 0, 0, 0, 0, 0x08}));
  EXPECT_EQ(Pad64(five, 1).bytes, Cat(five, Bytes{0x00, 0x00, 0x98}));
  EXPECT_EQ(Pad64(eight, 1).bytes, Cat(eight, Bytes{0, 0, 0, 0, 0, 0, 0, 0xC0}));
  EXPECT_EQ(Pad64(Seq(7), 1).bytes, Cat(Seq(7), Bytes{0x88}));

  EXPECT_EQ(Pkcs5(three, 0).bytes, Cat(three, Fill(5, 5)));
  EXPECT_EQ(Pkcs5(eight, 0).bytes, Cat(eight, Fill(8, 8)));

  EXPECT_EQ(Pad13(Seq(1), 0).bytes, Cat(Seq(1), Bytes{0x20}));
  EXPECT_EQ(Pad13(Seq(13), 0).bytes, Cat(Seq(13), Bytes{0x00, 0x60}));
  EXPECT_EQ(Pad13(Cat(Seq(1), Bytes{0x20}), 1).bytes, Seq(1));
  EXPECT_EQ(Pad13(Cat(Seq(13), Bytes{0x00, 0x60}), 1).bytes, Seq(13));
}

TEST_F(Paddings, Pkcs1Examples) {
  const Bytes twenty = Seq(20);
  Outcome one = Pkcs1(twenty, 512, 1, 0);
  ASSERT_EQ(one.code, 0);
  EXPECT_EQ(one.bytes, Cat(Cat(Bytes{0x00, 0x01}, Fill(41, 0xFF)), Cat(Bytes{0x00}, twenty)));
  EXPECT_EQ(Pkcs1(one.bytes, 512, 0, 1).bytes, twenty);

  Outcome zero = Pkcs1(twenty, 512, 0, 0);
  EXPECT_EQ(zero.bytes, Cat(Cat(Bytes{0x00, 0x00}, Fill(42, 0x00)), twenty));

  // A whole block of data carries no padding string.
  const Bytes full = Seq(61);
  Outcome block = Pkcs1(full, 512, 1, 0);
  EXPECT_EQ(block.bytes, Cat(Bytes{0x00, 0x01, 0x00}, full));
  EXPECT_EQ(Pkcs1(block.bytes, 512, 0, 1).bytes, full);

  // Type 2: random bytes, never zero, different from one clock to the next.
  Outcome two = Pkcs1(twenty, 512, 2, 0);
  ASSERT_EQ(two.bytes.size(), 64u);
  EXPECT_EQ(two.bytes[0], 0x00);
  EXPECT_EQ(two.bytes[1], 0x02);
  for (int i = 2; i < 43; ++i) EXPECT_NE(two.bytes[i], 0x00) << i;
  EXPECT_EQ(two.bytes[43], 0x00);
  EXPECT_EQ(Pkcs1(two.bytes, 512, 0, 1).bytes, twenty);
  EXPECT_EQ(Pkcs1(twenty, 512, 2, 0).bytes, two.bytes);  // same clock, same seed
  fixedNow = 1001;
  EXPECT_NE(Pkcs1(twenty, 512, 2, 0).bytes, two.bytes);
}

TEST_F(Paddings, Pkcs1ReseedsTheGeneratorFromTheClock) {
  u32 seed = 77;
  INITRAND(&seed, nullptr);
  Pkcs1(Seq(4), 512, 1, 0);  // also for block type 1
  u32 now = fixedNow, a = 0, b = 0;
  GENRAND(&a, nullptr);
  INITRAND(&now, nullptr);
  GENRAND(&b, nullptr);
  EXPECT_EQ(a, b);
}

TEST_F(Paddings, Pkcs1BlocksPassOpenSslChecks) {
  for (u16 nbits : {512, 1024, 2048}) {
    const int k = nbits / 8;
    for (int n : {1, 5, 20, k - 11}) {
      Bytes data = RandomBytes(n, rng);
      for (u16 bt : {1, 2}) {
        fixedNow += 1;
        Outcome padded = Pkcs1(data, nbits, bt, 0);
        ASSERT_EQ(padded.code, 0);
        ASSERT_EQ(padded.bytes.size(), static_cast<size_t>(k));
        Bytes recovered(k);
        int got = bt == 1 ? RSA_padding_check_PKCS1_type_1(recovered.data(), k, padded.bytes.data(), k, k)
                          : RSA_padding_check_PKCS1_type_2(recovered.data(), k, padded.bytes.data(), k, k);
        ASSERT_EQ(got, n) << nbits << " " << n << " type " << bt;
        recovered.resize(n);
        EXPECT_EQ(recovered, data);
      }
    }
  }
}

TEST_F(Paddings, Pkcs5WithDesCbcMatchesOpenSsl) {
  // OpenSSL's default-padded DES-CBC: PADPKCS5 then DEACBC must give its
  // ciphertext, and deciphering it with the padding switched off shows the
  // bytes it added.
  ASSERT_TRUE(LoadLegacyProvider());
  const u8 key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, iv[8] = {};
  for (size_t n = 1; n <= 40; ++n) {
    Bytes data = RandomBytes(n, rng);
    Bytes cipher(n + 16), plain(n + 32);
    int a = 0, b = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_cbc(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, cipher.data(), &a, data.data(), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, cipher.data() + a, &b);
    cipher.resize(a + b);
    EVP_DecryptInit_ex(ctx, EVP_des_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, plain.data(), &a, cipher.data(), static_cast<int>(cipher.size()));
    EVP_DecryptFinal_ex(ctx, plain.data() + a, &b);
    plain.resize(a + b);
    EVP_CIPHER_CTX_free(ctx);
    Outcome padded = Pkcs5(data, 0);
    EXPECT_EQ(padded.bytes, plain) << n;

    Bytes ours(padded.bytes.size());
    u32 len = static_cast<u32>(ours.size());
    u16 newkey = 1, encipher = 0, decipher = 1, status;
    ASSERT_EQ(DEACBC(padded.bytes.data(), ours.data(), &len, &newkey, key, iv, &encipher, &status), 0);
    EXPECT_EQ(ours, cipher) << n;
    ASSERT_EQ(DEACBC(cipher.data(), ours.data(), &len, &newkey, key, iv, &decipher, &status), 0);
    EXPECT_EQ(Pkcs5(ours, 1), (Outcome{0, data})) << n;
  }
}

TEST_F(Paddings, RsaExample) {
  const Bytes ten = {0x10, 2, 3, 4, 5, 6, 7, 8, 9, 0};
  Outcome padded = PadRsa(ten, 64, 0);
  ASSERT_EQ(padded.code, 0);
  // Inserted bytes from the clock (1000), the first input byte (0x10) and
  // the index of the byte after them (0 and 7): ((1016 * 3) mod 256 AND
  // 0x7F) OR 1 and ((1016 * 10) mod 256 AND 0x7F) OR 1.
  const Bytes expected = {0x69, 0x10, 2, 3, 4, 5, 6, 7, 0x31, 8, 9, 0, 0x80, 0, 0, 0};
  EXPECT_EQ(padded.bytes, expected);
  EXPECT_EQ(PadRsa(padded.bytes, 64, 1).bytes, ten);
  // Data that fills its last block exactly gets a whole block of padding.
  Outcome seven = PadRsa(Seq(7), 64, 0);
  EXPECT_EQ(seven.bytes.size(), 16u);
  EXPECT_EQ(Bytes(seven.bytes.begin() + 8, seven.bytes.end()), Cat(Bytes{0x80}, Fill(7, 0)));
}

TEST_F(Paddings, Iso9796Examples) {
  // Worked by hand with the shadow permutation
  // 0..F -> E 3 5 8 9 4 2 F 0 D B 6 7 A C 1, h = 4 message bytes per block.
  struct Case {
    Bytes message, block;
  } cases[] = {
      {{0xAB}, {0x76, 0xAB, 0xB6, 0xAB, 0xB6, 0xAB, 0xB7, 0xB6}},
      {{0x12, 0x34}, {0x75, 0x12, 0x89, 0x34, 0x34, 0x12, 0x89, 0x46}},
      {{0xAA, 0xBB, 0xCC}, {0x77, 0xCC, 0xBA, 0xAA, 0x66, 0xBB, 0x77, 0xC6}},
      {{0x01, 0x23, 0x45, 0x67}, {0x62, 0x01, 0x58, 0x23, 0x94, 0x45, 0x2F, 0x76}},
      {{0x01, 0x23, 0x45, 0x67, 0xAB},
       {0x62, 0x01, 0x58, 0x23, 0x94, 0x45, 0x2F, 0x76, 0x76, 0xAB, 0xB6, 0xAB, 0xB6, 0xAB, 0xB7, 0xB6}},
  };
  for (const Case& c : cases) {
    Outcome padded = Iso9796(c.message, 64, 0);
    ASSERT_EQ(padded.code, 0);
    EXPECT_EQ(padded.bytes, c.block);
    EXPECT_EQ(Iso9796(c.block, 64, 1).bytes, c.message);
  }
  // 512 bits: a whole chunk is marked at byte 0, five bytes at pair 27.
  Bytes whole = RandomBytes(32, rng), five = RandomBytes(5, rng);
  Outcome a = Iso9796(whole, 512, 0), b = Iso9796(five, 512, 0);
  ASSERT_EQ(a.bytes.size(), 64u);
  ASSERT_EQ(b.bytes.size(), 64u);
  EXPECT_EQ(a.bytes[0], ((Shadow(whole[0]) & 0x7F) | 0x40) ^ 1);
  for (int p = 1; p < 32; ++p) EXPECT_EQ(a.bytes[2 * p], Shadow(whole[p])) << p;
  EXPECT_EQ(b.bytes[54], Shadow(five[0]) ^ 1);
  for (int p = 0; p < 5; ++p) EXPECT_EQ(b.bytes[2 * (27 + p) + 1], p == 4 ? ((five[4] & 15) << 4 | 6) : five[p]);
  EXPECT_EQ(Iso9796(b.bytes, 512, 1).bytes, five);
}

TEST_F(Paddings, RoundTripsOverLengthsAndBlockSizes) {
  // Random data with a sprinkling of the bytes that paddings use as markers.
  auto data = [&](size_t n) {
    Bytes d = RandomBytes(n, rng);
    for (u8& x : d)
      if (rng() % 5 == 0) x = static_cast<u8>(std::array<u8, 4>{0x00, 0x80, 0xFF, 0x01}[rng() % 4]);
    return d;
  };
  for (size_t n = 1; n <= 300; ++n) {
    Bytes d = data(n);
    for (u16 nbits : {1, 8, 13, 64, 100, 128, 1024}) {
      Outcome p1 = Pad1(d, nbits);
      // Whole bytes reach a multiple of nbits only when nbits is one of 8.
      if (nbits % 8 == 0) {
        EXPECT_EQ(p1.bytes.size() * 8 % nbits, 0u);
      }
      EXPECT_LT(p1.bytes.size() * 8 - n * 8, static_cast<size_t>(nbits) + 7);
      EXPECT_EQ(Bytes(p1.bytes.begin(), p1.bytes.begin() + n), d);
      Outcome p2 = Pad2(d, nbits, 0);
      if (nbits % 8 == 0) {
        EXPECT_EQ(p2.bytes.size() * 8 % nbits, 0u);
      }
      EXPECT_GT(p2.bytes.size(), n);
      EXPECT_EQ(Pad2(p2.bytes, nbits, 1), (Outcome{0, d})) << n << " " << nbits;
    }
    Outcome p13 = Pad13(d, 0);
    EXPECT_LE(p13.bytes.size() * 8 % 13, 7u) << n;
    EXPECT_EQ(Pad13(p13.bytes, 1), (Outcome{0, d})) << n;
    for (u16 mode : {0, 1}) {
      Outcome p64 = Pad64(d, mode);
      EXPECT_EQ(p64.bytes.size() % 8, 0u);
      EXPECT_EQ(Pad64(p64.bytes, 2), (Outcome{0, d})) << n << " mode " << mode;
    }
    Outcome p5 = Pkcs5(d, 0);
    EXPECT_EQ(Pkcs5(p5.bytes, 1), (Outcome{0, d})) << n;
    for (u16 nbits : {64, 128, 512, 1024}) {
      const size_t k = nbits / 8;
      Outcome rsa = PadRsa(d, nbits, 0);
      EXPECT_EQ(rsa.bytes.size() % k, 0u);
      EXPECT_LE(rsa.bytes.size(), n + (n + k - 2) / (k - 1) + k);
      const size_t written = n + (n + k - 2) / (k - 1);  // data and inserted bytes
      for (size_t i = 0; i < written; i += k) EXPECT_EQ(rsa.bytes[i] & 0x81, 0x01) << i;
      EXPECT_EQ(PadRsa(rsa.bytes, nbits, 1), (Outcome{0, d})) << n << " " << nbits;

      for (u16 bt : {0, 1, 2}) {
        Bytes in = d;
        // Block type 0 pads with zeros: its data must not begin with one.
        const size_t d = k - 3, lastStart = n % d ? n - n % d : n - d;
        if (bt == 0) in[lastStart] |= 1;
        Outcome pk = Pkcs1(in, nbits, bt, 0);
        EXPECT_EQ(pk.bytes.size(), k * ((n + k - 4) / (k - 3)));
        EXPECT_EQ(Pkcs1(pk.bytes, nbits, 0, 1), (Outcome{0, in})) << n << " " << nbits << " type " << bt;
      }

      Outcome iso = Iso9796(d, nbits, 0);
      EXPECT_EQ(iso.bytes.size(), 2 * (nbits / 16) * ((n + nbits / 16 - 1) / (nbits / 16)));
      EXPECT_EQ(Iso9796(iso.bytes, nbits, 1), (Outcome{0, d})) << n << " " << nbits;
    }
  }
}

TEST_F(Paddings, RoundTripsWithTheLargestBlocks) {
  for (u16 nbits : {2048, 16384}) {
    const size_t k = nbits / 8;
    for (size_t n : {size_t{1}, k / 2 - 1, k / 2, k - 3, k - 1, k, 3 * k + 5}) {
      Bytes d = RandomBytes(n, rng);
      d[0] |= 1;  // data that block type 0 can carry
      EXPECT_EQ(Iso9796(Iso9796(d, nbits, 0).bytes, nbits, 1), (Outcome{0, d})) << nbits << " " << n;
      EXPECT_EQ(PadRsa(PadRsa(d, nbits, 0).bytes, nbits, 1), (Outcome{0, d})) << nbits << " " << n;
      for (u16 bt : {0, 1, 2}) {
        Bytes in = d;
        const size_t dk = k - 3;
        in[n % dk ? n - n % dk : n - dk] |= 1;
        EXPECT_EQ(Pkcs1(Pkcs1(in, nbits, bt, 0).bytes, nbits, 0, 1), (Outcome{0, in})) << nbits << " " << n;
      }
    }
  }
}

TEST_F(Paddings, Iso9796RemovalAcceptsOnlyPaddedBlocks) {
  // Every flipped bit is refused, unless the altered block is itself the
  // padding of what it yields (the high nibble of a whole chunk's last byte
  // lives only in its shadow, so changing it gives another padded message).
  for (size_t n : {1, 2, 3, 4, 9, 16}) {
    Bytes d = RandomBytes(n, rng);
    Outcome padded = Iso9796(d, 128, 0);
    int accepted = 0;
    for (size_t i = 0; i < padded.bytes.size(); ++i)
      for (int bit = 0; bit < 8; ++bit) {
        Bytes tampered = padded.bytes;
        tampered[i] ^= static_cast<u8>(1 << bit);
        const Bytes before = tampered;
        Outcome removed = Iso9796(tampered, 128, 1);
        EXPECT_EQ(tampered, before);  // the input is never written
        if (removed.code == 0) {
          ++accepted;
          EXPECT_EQ(Iso9796(removed.bytes, 128, 0).bytes, tampered) << n << " byte " << i << " bit " << bit;
        } else {
          EXPECT_EQ(removed.code, 15);
        }
      }
    EXPECT_LE(accepted, 4 * static_cast<int>((n + 7) / 8)) << n;
  }
  // A block in which every pair holds its shadow has no marked pair.
  Bytes unmarked(16);
  for (int p = 0; p < 8; ++p) unmarked[2 * p + 1] = static_cast<u8>(p * 37), unmarked[2 * p] = 0;
  EXPECT_EQ(Iso9796(unmarked, 128, 1).code, 15);
}

TEST_F(Paddings, RefusedRemovals) {
  struct Case {
    const char* what;
    Outcome got;
    u16 code;
    size_t length;  // the length left
  };
  const Bytes seven = Seq(7);
  const Case cases[] = {
      {"PAD2 without the marker", Pad2({0x41, 0x00}, 64, 1), 15, 0},
      {"PAD2 all zero", Pad2(Fill(8, 0), 64, 1), 15, 0},
      {"PAD64 count 0", Pad64(Fill(8, 0), 2), 14, 8},
      {"PAD64 count 9", Pad64(Cat(seven, Bytes{9}), 2), 14, 8},
      {"PAD64 count 0x80", Pad64(Cat(seven, Bytes{0x80}), 2), 14, 8},
      {"PADPKCS5 last byte 0", Pkcs5(Cat(seven, Bytes{0}), 1), 14, 8},
      {"PADPKCS5 last byte 9", Pkcs5(Cat(seven, Bytes{9}), 1), 14, 8},
      {"PADPKCS5 count beyond the data", Pkcs5({3, 3}, 1), 14, 2},
      {"PADPKCS5 wrong filler", Pkcs5({1, 2, 3, 4, 5, 3, 4, 3}, 1), 14, 5},
      {"PAD13 count below 3", Pad13({0xAB, 0x00}, 1), 14, 1},
      {"PAD13 one byte (nothing before it: read as 0)", Pad13({0xFF}, 1), 14, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.code, c.code) << c.what;
    EXPECT_EQ(c.got.bytes.size(), c.length) << c.what;
  }

  struct SeparateCase {
    const char* what;
    Outcome got;
  } separate[] = {
      {"PADRSA without the marker", PadRsa(Fill(8, 0x41), 64, 1)},
      {"PADRSA all zero", PadRsa(Fill(16, 0), 64, 1)},
      {"PADPKCS1 block type 3", Pkcs1(Cat(Bytes{0, 3}, Fill(62, 0xFF)), 512, 0, 1)},
      {"PADPKCS1 no end of padding", Pkcs1(Cat(Bytes{0, 1}, Fill(62, 0xFF)), 512, 0, 1)},
      {"PAD9796 closing nibble", Iso9796({0x76, 0xAB, 0xB6, 0xAB, 0xB6, 0xAB, 0xB7, 0xB5}, 64, 1)},
  };
  for (const SeparateCase& c : separate) EXPECT_EQ(c.got.code, 15) << c.what;
}

// A padded length that a u32 cannot hold is refused with alert 5 before a
// byte is written: the buffers here are small, the lengths claimed near 4 GiB.
TEST_F(Paddings, LengthsThatWouldPassFourGigabytesAreRefused) {
  struct Case {
    const char* what;
    u32 length;
    std::function<u16(u8*, u32*, u16*)> pad;
  };
  u16 n16 = 16, m0 = 0, m1 = 1;
  const Case cases[] = {
      {"PAD64 of 0xFFFFFFFB", 0xFFFFFFFBu, [&](u8* b, u32* l, u16* s) { return PAD64(b, l, &m0, s); }},
      {"PAD64 mode 1 of 0xFFFFFFF8", 0xFFFFFFF8u, [&](u8* b, u32* l, u16* s) { return PAD64(b, l, &m1, s); }},
      {"PADPKCS5 of 0xFFFFFFFB", 0xFFFFFFFBu, [&](u8* b, u32* l, u16* s) { return PADPKCS5(b, l, &m0, s); }},
      {"PAD1 of 0xFFFFFFFF", 0xFFFFFFFFu, [&](u8* b, u32* l, u16* s) { return PAD1(b, l, &n16, s); }},
      {"PAD2 of 0xFFFFFFFE", 0xFFFFFFFEu, [&](u8* b, u32* l, u16* s) { return PAD2(b, l, &n16, &m0, s); }},
      {"PAD13 of 0xFFFFFFFF", 0xFFFFFFFFu, [&](u8* b, u32* l, u16* s) { return PAD13(b, l, &m0, s); }},
  };
  for (const Case& c : cases) {
    Bytes buf(64, 0xAA);
    u32 len = c.length;
    u16 status = 0;
    EXPECT_EQ(c.pad(buf.data(), &len, &status), 5) << c.what;
    EXPECT_EQ(len, c.length) << c.what;
    EXPECT_EQ(buf, Bytes(64, 0xAA)) << c.what;
  }
}

TEST_F(Paddings, ArgumentChecks) {
  u8 buf[64] = {1};
  u8 out[256];
  u32 len = 8, zero = 0, outLen = 0, twelve = 12;
  u16 n64 = 64, n0 = 0, n1025 = 1025, n72 = 72, n32 = 32, n16448 = 16448, m0 = 0, m1 = 1, m2 = 2, m3 = 3, bt3 = 3, bt1 = 1;
  u32 huge = 0x80000000u;
  struct Case {
    const char* what;
    u16 got, code;
  };
  u16 s = 0;
  const Case cases[] = {
      {"PAD1 buffer", PAD1(nullptr, &len, &n64, &s), 2},
      {"PAD1 length", PAD1(buf, &zero, &n64, &s), 5},
      {"PAD1 no length", PAD1(buf, nullptr, &n64, &s), 5},
      {"PAD1 nbits 0", PAD1(buf, &len, &n0, &s), 12},
      {"PAD1 nbits 1025", PAD1(buf, &len, &n1025, &s), 12},
      {"PAD2 nbits", PAD2(buf, &len, nullptr, &m0, &s), 12},
      {"PAD2 mode", PAD2(buf, &len, &n64, &m2, &s), 1},
      {"PAD13 mode", PAD13(buf, &len, &m2, &s), 1},
      {"PAD64 mode", PAD64(buf, &len, &m3, &s), 1},
      {"PAD64 removal off-block", PAD64(buf, &twelve, &m2, &s), 5},
      {"PADPKCS5 mode", PADPKCS5(buf, &len, nullptr, &s), 1},
      {"PADRSA input", PADRSA(nullptr, &len, &n64, out, &outLen, &m0, &s), 2},
      {"PADRSA nbits 72", PADRSA(buf, &len, &n72, out, &outLen, &m0, &s), 12},
      {"PADRSA nbits 32", PADRSA(buf, &len, &n32, out, &outLen, &m0, &s), 12},
      {"PADRSA nbits 16448", PADRSA(buf, &len, &n16448, out, &outLen, &m0, &s), 12},
      {"PADRSA output", PADRSA(buf, &len, &n64, nullptr, &outLen, &m0, &s), 3},
      {"PADRSA output length", PADRSA(buf, &len, &n64, out, nullptr, &m0, &s), 3},
      {"PADRSA mode", PADRSA(buf, &len, &n64, out, &outLen, &m2, &s), 1},
      {"PADRSA too long", PADRSA(buf, &huge, &n64, out, &outLen, &m0, &s), 5},
      {"PADRSA removal off-block", PADRSA(buf, &twelve, &n64, out, &outLen, &m1, &s), 5},
      {"PADPKCS1 nbits", PADPKCS1(buf, &len, &n72, &bt1, out, &outLen, &m0, &s), 12},
      {"PADPKCS1 output", PADPKCS1(buf, &len, &n64, &bt1, nullptr, &outLen, &m0, &s), 3},
      {"PADPKCS1 output length", PADPKCS1(buf, &len, &n64, &bt1, out, nullptr, &m0, &s), 3},
      {"PADPKCS1 mode", PADPKCS1(buf, &len, &n64, &bt1, out, &outLen, &m2, &s), 1},
      {"PADPKCS1 too long", PADPKCS1(buf, &huge, &n64, &bt1, out, &outLen, &m0, &s), 5},
      {"PADPKCS1 block type 3", PADPKCS1(buf, &len, &n64, &bt3, out, &outLen, &m0, &s), 15},
      {"PADPKCS1 no block type", PADPKCS1(buf, &len, &n64, nullptr, out, &outLen, &m0, &s), 15},
      {"PADPKCS1 removal off-block", PADPKCS1(buf, &twelve, &n64, nullptr, out, &outLen, &m1, &s), 5},
      {"PAD9796 nbits", PAD9796(buf, &len, &n0, out, &outLen, &m0, &s), 12},
      {"PAD9796 output", PAD9796(buf, &len, &n64, nullptr, &outLen, &m0, &s), 3},
      {"PAD9796 output length", PAD9796(buf, &len, &n64, out, nullptr, &m0, &s), 3},
      {"PAD9796 mode", PAD9796(buf, &len, &n64, out, &outLen, &m2, &s), 1},
      {"PAD9796 removal off-block", PAD9796(buf, &twelve, &n64, out, &outLen, &m1, &s), 5},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  // The removal of PADPKCS1 does not read the block type.
  u8 block[8] = {0, 1, 0xFF, 0x00, 1, 2, 3, 4};
  EXPECT_EQ(PADPKCS1(block, &len, &n64, nullptr, out, &outLen, &m1, &s), 0);
  EXPECT_EQ(outLen, 4u);
}

}  // namespace
}  // namespace qel
