// RC5-32: the published examples and RFC 2040 CBC vectors, CBC and the
// ciphertext-stealing mode against their composition from the ECB export,
// the kept-state rules and the argument checks.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cipher_testing.h"
#include "crypto/rc5.h"
#include "qel.h"
#include "support/alerts.h"

namespace qel {
namespace {

struct Key {
  Bytes bytes;
  u16 rounds;
};

// The exports with their arguments as vectors; `alert` receives the result
// when given, else the call must succeed.
Bytes Ecb(const Bytes& in, const Key& k, u16 mode, u16 newkey = kNew, u16* alert = nullptr) {
  u16 keylen = static_cast<u16>(k.bytes.size());
  return CipherCall(
      in, [&](const u8* i, u8* o, const u32* l, u16* s) {
        return RC5ECB(i, o, l, &newkey, k.bytes.data(), &keylen, &k.rounds, &mode, s);
      },
      alert, 0xEE);
}
Bytes Cbc(const Bytes& in, const Key& k, Bytes& iv, u16 mode, u16 newkey = kNew, u16* alert = nullptr) {
  u16 keylen = static_cast<u16>(k.bytes.size());
  return CipherCall(
      in, [&](const u8* i, u8* o, const u32* l, u16* s) {
        return RC5CBC(i, o, l, &newkey, k.bytes.data(), &keylen, &k.rounds, iv.data(), &mode, s);
      },
      alert, 0xEE);
}
Bytes Cts(const Bytes& in, const Key& k, Bytes& iv, u16 mode, u16 last, u16 newkey = kNew, u16* alert = nullptr) {
  u16 keylen = static_cast<u16>(k.bytes.size());
  return CipherCall(
      in, [&](const u8* i, u8* o, const u32* l, u16* s) {
        return RC5CTS(i, o, l, &newkey, &last, k.bytes.data(), &keylen, &k.rounds, iv.data(), &mode, s);
      },
      alert, 0xEE);
}

class Rc5 : public SeededTest<2040> {
 protected:
  void SetUp() override { ResetRc5ForTests(); }
  void TearDown() override { ResetRc5ForTests(); }
  Key RandomKey() { return {Random(Between(1, 256)), static_cast<u16>(Between(0, 31))}; }
  Bytes E(const Key& k, const Bytes& block) { return Ecb(block, k, kEnc); }
};

TEST_F(Rc5, PublishedVectors) {
  int ecbRows = 0, cbcRows = 0;
  for (const std::string& line : VectorLines("rc5_vectors.txt")) {
    std::istringstream fields(line);
    std::string kind, k, v, p, c;
    int rounds;
    fields >> kind >> rounds;
    Key key{{}, static_cast<u16>(rounds)};
    if (kind == "ecb") {
      fields >> k >> p >> c;
      key.bytes = Hex(k);
      EXPECT_EQ(Ecb(Hex(p), key, kEnc), Hex(c)) << line;
      EXPECT_EQ(Ecb(Hex(c), key, kDec), Hex(p)) << line;
      ++ecbRows;
    } else {
      fields >> k >> v >> p >> c;
      key.bytes = Hex(k);
      Bytes iv = Hex(v);
      EXPECT_EQ(Cbc(Hex(p), key, iv, kEnc), Hex(c)) << line;
      EXPECT_EQ(iv, Hex(c)) << "the IV holds the last ciphertext block";
      iv = Hex(v);
      EXPECT_EQ(Cbc(Hex(c), key, iv, kDec), Hex(p)) << line;
      ++cbcRows;
    }
  }
  EXPECT_EQ(ecbRows, 5);
  EXPECT_EQ(cbcRows, 17);
}

// With no rounds a block is its two words plus S[0] and S[1]: the
// difference of two outputs is the difference of the inputs, word by word.
TEST_F(Rc5, ZeroRoundsAddTheFirstTwoKeyWords) {
  Key key{Random(16), 0};
  auto words = [](const Bytes& b, int i) {
    return static_cast<u32>(b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | static_cast<u32>(b[4 * i + 3]) << 24);
  };
  Bytes zero(8, 0), x = Random(8);
  Bytes ez = E(key, zero), ex = E(key, x);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(words(ex, i) - words(ez, i), words(x, i)) << i;
}

// Long calls take the blocks in pairs; they must equal the blocks one by
// one, odd counts included, both ways.
TEST_F(Rc5, EcbOfManyBlocksIsBlockByBlock) {
  for (int round = 0; round < 20; ++round) {
    Key key = RandomKey();
    Bytes data = Random(8 * Between(1, 13));
    for (u16 mode : {kEnc, kDec}) {
      Bytes expect;
      for (size_t i = 0; i < data.size(); i += 8) Append(expect, Ecb(Slice(data, i, 8), key, mode));
      EXPECT_EQ(Ecb(data, key, mode), expect) << "mode " << mode << " blocks " << data.size() / 8;
    }
    EXPECT_EQ(Ecb(Ecb(data, key, kEnc), key, kDec), data);
  }
}

TEST_F(Rc5, CbcIsChainedEcb) {
  for (int round = 0; round < 20; ++round) {
    Key key = RandomKey();
    Bytes plain = Random(8 * Between(1, 12)), iv0 = Random(8);
    Bytes expect, chain = iv0;
    for (size_t i = 0; i < plain.size(); i += 8) {
      chain = E(key, Xor(Slice(plain, i, 8), chain));
      Append(expect, chain);
    }
    Bytes iv = iv0;
    ASSERT_EQ(Cbc(plain, key, iv, kEnc), expect) << "keylen " << key.bytes.size() << " rounds " << key.rounds;
    EXPECT_EQ(iv, chain);

    // Two calls with the same IV buffer continue the chain.
    iv = iv0;
    size_t cut = 8 * Between(0, static_cast<u32>(plain.size() / 8 - 1));
    Bytes parts;
    if (cut) Append(parts, Cbc(Slice(plain, 0, cut), key, iv, kEnc));
    Append(parts, Cbc(Slice(plain, cut, plain.size() - cut), key, iv, kEnc, cut ? kKeep : kNew));
    EXPECT_EQ(parts, expect);

    // Deciphering in place and into another buffer agree.
    iv = iv0;
    Bytes separate = Cbc(expect, key, iv, kDec);
    EXPECT_EQ(separate, plain);
    EXPECT_EQ(iv, chain);
    Bytes buffer = expect;
    iv = iv0;
    u32 len = static_cast<u32>(buffer.size());
    u16 keylen = static_cast<u16>(key.bytes.size()), newkey = kKeep, mode = kDec, status;
    ASSERT_EQ(RC5CBC(buffer.data(), buffer.data(), &len, &newkey, key.bytes.data(), &keylen, &key.rounds, iv.data(),
                     &mode, &status), 0);
    EXPECT_EQ(buffer, plain);
  }
}

// The RFC 2040 stealing rule built from ECB blocks: CBC up to the last full
// block C(n-1); the final s bytes, zero-padded, are XORed into C(n-1) and
// enciphered; the output ends with that block and the first s bytes of
// C(n-1). Also gives the chaining values the export leaves in the IV:
// C(n-1) after enciphering, and after deciphering the last block of the
// plain CBC part (C(n-2), or the IV when there is none).
struct Stolen {
  Bytes cipher, ivAfterEncipher, ivAfterDecipher;
};
Stolen StealingReference(const Key& key, const Bytes& plain, const Bytes& iv0) {
  size_t s = plain.size() % 8 ? plain.size() % 8 : 8;
  size_t full = plain.size() - s;  // bytes of whole blocks before the tail
  Bytes cipher, chain = iv0, before = iv0;
  for (size_t i = 0; i < full; i += 8) {
    before = chain;
    chain = Ecb(Xor(Slice(plain, i, 8), chain), key, kEnc);
    Append(cipher, chain);
  }
  Bytes y = chain, z(8, 0);
  std::copy_n(plain.begin() + full, s, z.begin());
  Bytes out = Slice(cipher, 0, full - 8);
  Append(out, Ecb(Xor(y, z), key, kEnc));
  Append(out, Slice(y, 0, s));
  return {out, y, before};
}

TEST_F(Rc5, CtsFollowsTheStealingRuleForLengths9To40) {
  Key key = RandomKey();
  for (size_t n = 9; n <= 40; ++n) {
    Bytes plain = Random(n), iv0 = Random(8);
    Stolen ref = StealingReference(key, plain, iv0);
    const Bytes& expect = ref.cipher;
    Bytes iv = iv0;
    Bytes cipher = Cts(plain, key, iv, kEnc, 1);
    ASSERT_EQ(cipher.size(), n);
    EXPECT_EQ(cipher, expect) << "length " << n;
    EXPECT_EQ(iv, ref.ivAfterEncipher) << "length " << n;
    iv = iv0;
    EXPECT_EQ(Cts(cipher, key, iv, kDec, 1, kKeep), plain) << "length " << n;
    EXPECT_EQ(iv, ref.ivAfterDecipher) << "length " << n;

    // In place, both directions.
    Bytes buffer = plain;
    iv = iv0;
    u32 len = static_cast<u32>(n);
    u16 keylen = static_cast<u16>(key.bytes.size()), newkey = kKeep, last = 1, mode = kEnc, status;
    ASSERT_EQ(RC5CTS(buffer.data(), buffer.data(), &len, &newkey, &last, key.bytes.data(), &keylen, &key.rounds,
                     iv.data(), &mode, &status), 0);
    EXPECT_EQ(buffer, expect) << "in place, length " << n;
    iv = iv0;
    mode = kDec;
    ASSERT_EQ(RC5CTS(buffer.data(), buffer.data(), &len, &newkey, &last, key.bytes.data(), &keylen, &key.rounds,
                     iv.data(), &mode, &status), 0);
    EXPECT_EQ(buffer, plain) << "in place, length " << n;
  }
}

// Length 16 with last set: the two CBC blocks, exchanged.
TEST_F(Rc5, CtsOfTwoWholeBlocksExchangesThem) {
  Key key{Random(16), 12};
  Bytes plain = Random(16), iv0 = Random(8), iv = iv0;
  Bytes cbc = Cbc(plain, key, iv, kEnc);
  iv = iv0;
  Bytes cts = Cts(plain, key, iv, kEnc, 1);
  Bytes exchanged = Slice(cbc, 8, 8);
  Append(exchanged, Slice(cbc, 0, 8));
  EXPECT_EQ(cts, exchanged);
}

// A message in calls of whole blocks with last 0 and a final call with last
// set equals one final call over the whole message, and deciphers back by
// the same sequence of calls.
TEST_F(Rc5, CtsInSeveralCallsEqualsOneCall) {
  Key key = RandomKey();
  for (size_t n : {25, 32, 47, 64, 70}) {
    Bytes plain = Random(n), iv0 = Random(8), iv = iv0;
    Bytes whole = Cts(plain, key, iv, kEnc, 1);
    size_t head = 16;  // two calls of whole blocks (at least 9 bytes each), then the rest
    iv = iv0;
    Bytes parts = Cts(Slice(plain, 0, head), key, iv, kEnc, 0, kKeep);
    size_t second = 8 * ((n - head - 9) / 8 >= 2 ? 2 : 0);
    if (second) Append(parts, Cts(Slice(plain, head, second), key, iv, kEnc, 0, kKeep));
    Append(parts, Cts(Slice(plain, head + second, n - head - second), key, iv, kEnc, 1, kKeep));
    EXPECT_EQ(parts, whole) << "length " << n;

    iv = iv0;
    Bytes back = Cts(Slice(whole, 0, head), key, iv, kDec, 0, kKeep);
    if (second) Append(back, Cts(Slice(whole, head, second), key, iv, kDec, 0, kKeep));
    Append(back, Cts(Slice(whole, head + second, n - head - second), key, iv, kDec, 1, kKeep));
    EXPECT_EQ(back, plain) << "length " << n;
  }
}

TEST_F(Rc5, CtsPartialBlockBeforeTheLastCallIsRefused) {
  Key key{Random(16), 12};
  Bytes iv = Random(8), ivBefore = iv;
  u16 alert = 0;
  ResetAlertsForTests();
  Bytes out = Cts(Random(20), key, iv, kEnc, 0, kNew, &alert);
  EXPECT_EQ(alert, 24);
  EXPECT_EQ(LastAlertParam, 0) << "alert 24 names no argument";
  EXPECT_EQ(out, Bytes(20, 0xEE)) << "nothing written";
  EXPECT_EQ(iv, ivBefore);
}

TEST_F(Rc5, NeverKeyedExportsRefuseWithAlert27) {
  Key key{Random(16), 12};
  Bytes iv = Random(8), ivBefore = iv;
  u16 alert = 0;
  EXPECT_EQ(Ecb(Random(16), key, kEnc, kKeep, &alert), Bytes(16, 0xEE));
  EXPECT_EQ(alert, 27);
  alert = 0;
  EXPECT_EQ(Cbc(Random(16), key, iv, kEnc, kKeep, &alert), Bytes(16, 0xEE));
  EXPECT_EQ(alert, 27);
  alert = 0;
  Ecb(Random(8), key, kEnc);  // keys RC5ECB only
  EXPECT_EQ(Cts(Random(16), key, iv, kEnc, 1, kKeep, &alert), Bytes(16, 0xEE));
  EXPECT_EQ(alert, 27);
  EXPECT_EQ(iv, ivBefore);
}

// ---- The argument checks ----------------------------------------------------

struct Args {
  Bytes inBuf = Bytes(16, 1), outBuf = Bytes(16, 0xEE), keyBuf = Bytes(16, 2), ivBuf = Bytes(8, 3);
  u32 lenValue = 16;
  u16 newkeyValue = 1, lastValue = 1, keylenValue = 16, roundsValue = 12, modeValue = 0;
  const u8* in = inBuf.data();
  u8* out = outBuf.data();
  const u32* len = &lenValue;
  const u16* newkey = &newkeyValue;
  const u16* last = &lastValue;
  const u8* key = keyBuf.data();
  const u16* keylen = &keylenValue;
  const u16* rounds = &roundsValue;
  u8* iv = ivBuf.data();
  const u16* mode = &modeValue;
};

enum Export { kEcb, kCbc, kCts };
const char* const kNames[] = {"RC5ECB", "RC5CBC", "RC5CTS"};

u16 Invoke(Export e, Args& a, u16* status) {
  switch (e) {
    case kEcb: return RC5ECB(a.in, a.out, a.len, a.newkey, a.key, a.keylen, a.rounds, a.mode, status);
    case kCbc: return RC5CBC(a.in, a.out, a.len, a.newkey, a.key, a.keylen, a.rounds, a.iv, a.mode, status);
    case kCts: return RC5CTS(a.in, a.out, a.len, a.newkey, a.last, a.key, a.keylen, a.rounds, a.iv, a.mode, status);
  }
  return 0xFFFF;
}

struct CheckCase {
  const char* what;
  std::function<void(Args&)> change;
  u16 alert[3];  // per export: ECB, CBC, CTS (0: the call passes)
  u16 param[3];
};

const CheckCase kChecks[] = {
    {"in", [](Args& a) { a.in = nullptr; }, {2, 2, 2}, {1, 1, 1}},
    {"out", [](Args& a) { a.out = nullptr; }, {3, 3, 3}, {2, 2, 2}},
    {"len NULL", [](Args& a) { a.len = nullptr; }, {5, 5, 5}, {3, 3, 3}},
    {"len 0", [](Args& a) { a.lenValue = 0; }, {5, 5, 5}, {3, 3, 3}},
    {"len 12", [](Args& a) { a.lenValue = 12; }, {26, 26, 0}, {3, 3, 0}},
    {"len 8", [](Args& a) { a.lenValue = 8; }, {0, 0, 26}, {0, 0, 3}},
    {"newkey", [](Args& a) { a.newkey = nullptr; }, {2, 2, 2}, {4, 4, 4}},
    {"key", [](Args& a) { a.key = nullptr; }, {4, 4, 4}, {5, 5, 6}},
    {"keylen NULL", [](Args& a) { a.keylen = nullptr; }, {7, 7, 7}, {6, 6, 7}},
    {"keylen 0", [](Args& a) { a.keylenValue = 0; }, {7, 7, 7}, {6, 6, 7}},
    {"keylen 257", [](Args& a) { a.keylenValue = 257; }, {7, 7, 7}, {6, 6, 7}},
    {"keylen 256", [](Args& a) { a.keylenValue = 256; }, {0, 0, 0}, {0, 0, 0}},
    {"rounds NULL", [](Args& a) { a.rounds = nullptr; }, {25, 25, 25}, {7, 7, 8}},
    {"rounds 32", [](Args& a) { a.roundsValue = 32; }, {25, 25, 25}, {7, 7, 8}},
    {"rounds 31", [](Args& a) { a.roundsValue = 31; }, {0, 0, 0}, {0, 0, 0}},
    {"mode 2", [](Args& a) { a.modeValue = 2; }, {1, 1, 1}, {8, 9, 10}},
    {"mode NULL", [](Args& a) { a.mode = nullptr; }, {1, 1, 1}, {8, 9, 10}},
    {"iv", [](Args& a) { a.iv = nullptr; }, {0, 4, 4}, {0, 8, 9}},
    {"last", [](Args& a) { a.last = nullptr; }, {0, 0, 2}, {0, 0, 5}},
    {"last before key", [](Args& a) { a.last = nullptr, a.key = nullptr; }, {4, 4, 2}, {5, 5, 5}},
    {"rounds before iv", [](Args& a) { a.roundsValue = 40, a.iv = nullptr; }, {25, 25, 25}, {7, 7, 8}},
};

TEST_F(Rc5, ArgumentChecksInOrderTouchNothing) {
  for (const CheckCase& c : kChecks) {
    for (Export e : {kEcb, kCbc, kCts}) {
      ResetRc5ForTests();
      Args keyed;
      u16 status = 99;
      ASSERT_EQ(Invoke(e, keyed, &status), 0);
      Bytes reference = keyed.outBuf;

      Args a;
      a.keyBuf.assign(256, 0x77);
      a.key = a.keyBuf.data();
      c.change(a);
      Bytes ivBefore = a.ivBuf;
      status = 99;
      ResetAlertsForTests();
      u16 got = Invoke(e, a, &status);
      EXPECT_EQ(got, c.alert[e]) << kNames[e] << " " << c.what;
      EXPECT_EQ(LastAlertParam, c.param[e]) << kNames[e] << " " << c.what;
      EXPECT_EQ(status, c.alert[e]) << kNames[e] << " " << c.what;
      if (c.alert[e] == 0) continue;
      EXPECT_EQ(a.outBuf, Bytes(16, 0xEE)) << kNames[e] << " " << c.what;
      EXPECT_EQ(a.ivBuf, ivBefore) << kNames[e] << " " << c.what;

      Args again;
      again.newkeyValue = 0;
      ASSERT_EQ(Invoke(e, again, &status), 0);
      EXPECT_EQ(again.outBuf, reference) << kNames[e] << " " << c.what << ": the key changed";
    }
  }
}

}  // namespace
}  // namespace qel
