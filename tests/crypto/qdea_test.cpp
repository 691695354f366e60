// QDEA: known answers that freeze the cipher's own constants, and its
// properties: round trip, continuation, restart, the CRC feedback, the key
// length rule and the argument checks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "cipher_testing.h"
#include "crypto/qdea.h"
#include "qel.h"
#include "support/alerts.h"

namespace qel {
namespace {

const u16 kSetKey = 1, kRestart = 0, kContinue = 2;

class Qdea : public SeededTest<80> {
 protected:
  void SetUp() override { ResetQdeaForTests(); }
  void TearDown() override { ResetQdeaForTests(); }

  Bytes Run(const Bytes& in, const Bytes& key, u16 newkey, u16 mode = kEnc) {
    u32 keylen = static_cast<u32>(key.size());
    return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
      return QDEA(i, o, l, &newkey, key.data(), &keylen, &mode, s);
    });
  }
};

// Ciphertexts of this cipher as it is fixed for good; the values were
// computed by a separate model of the cipher written from its description
// (fill functions 157k + 59 and 107k ^ 0xC5, lag 5, position function
// 37k ^ 0x5A, W[k] kept in its own diffusion step). A failure here means old ciphertext no longer deciphers.
TEST_F(Qdea, KnownAnswersFreezeTheConstants) {
  struct Case {
    const char* what;
    Bytes key, plain;
    const char* cipher;
  };
  Bytes key300(300);
  for (size_t i = 0; i < 300; ++i) key300[i] = static_cast<u8>(i * 7 + 3);
  Bytes counting(40);
  for (size_t i = 0; i < 40; ++i) counting[i] = static_cast<u8>(i);
  const Case cases[] = {
      {"8-byte key", Text("QDEA key"), Text("The quick brown fox jumps over the lazy dog"),
       "ab43ca3210cc3471d5a76a548302339e0d3197255f33701654a014c6f0f48cae5f47a49203ee4459c0f89f"},
      {"300-byte key", key300, counting, "ffb6268ff023e556f05153baaf0098c3455d6907650d1123b7d839be384aa0bddcad3b14288215ae"},
      {"1-byte key", Bytes(1, 0), Bytes(16, 0), "0077ca28fbcb2a6cfd8816a551feddd1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.plain, c.key, kSetKey), Hex(c.cipher)) << c.what;
    EXPECT_EQ(Run(Hex(c.cipher), c.key, kSetKey, kDec), c.plain) << c.what;
  }
  // Over a whole 1040-byte call the ciphertext is held by its CRC-32: with
  // a 300-byte key every table position and every key byte take part, and a
  // 256-byte key gives a different stream past its end.
  Bytes message(1040);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<u8>(i * 13 + 5);
  auto crc32Of = [](const Bytes& b) { return static_cast<u32>(crc32(0L, b.data(), static_cast<uInt>(b.size()))); };
  EXPECT_EQ(crc32Of(Run(message, key300, kSetKey)), 0x2683ce06u);
  EXPECT_EQ(crc32Of(Run(message, Slice(key300, 0, 256), kSetKey)), 0xbfdbad67u);

  // Before any key is set the table is all zero and used as it is.
  ResetQdeaForTests();
  EXPECT_EQ(Run(Bytes(16, 0), Text("QDEA key"), kRestart), Hex("00847a1334936e3e9dbc1d4f11a43be7"));
}

TEST_F(Qdea, SequencesOfCallsRoundTrip) {
  for (int round = 0; round < 20; ++round) {
    Bytes key = Random(1 + rng() % 300);
    std::vector<std::pair<size_t, u16>> calls = {{1 + rng() % 1040, kSetKey}};
    for (int i = 0; i < 4; ++i) calls.push_back({1 + rng() % 1040, static_cast<u16>(i == 2 ? kRestart : kContinue + i)});
    std::vector<Bytes> plains, ciphers;
    for (auto [n, newkey] : calls) {
      plains.push_back(Random(n));
      ciphers.push_back(Run(plains.back(), key, newkey));
    }
    for (size_t i = 0; i < calls.size(); ++i)
      EXPECT_EQ(Run(ciphers[i], key, calls[i].second, kDec), plains[i]) << "round " << round << " call " << i;
  }
}

TEST_F(Qdea, ContinuationEqualsOneCallAndRestartStartsAgain) {
  Bytes key = Random(16), plain = Random(100);
  Bytes whole = Run(plain, key, kSetKey);
  Bytes parts = Run(Slice(plain, 0, 37), key, kSetKey);
  Append(parts, Run(Slice(plain, 37, 63), key, kContinue));
  EXPECT_EQ(parts, whole);
  // Any value other than 0 and 1 continues.
  parts = Run(Slice(plain, 0, 10), key, kSetKey);
  Append(parts, Run(Slice(plain, 10, 90), key, 0xFFFF));
  EXPECT_EQ(parts, whole);

  // newkey 0 restarts the stream on the kept table: the second part comes
  // out as if it were a message of its own.
  Run(Slice(plain, 0, 37), key, kSetKey);
  EXPECT_EQ(Run(Slice(plain, 37, 63), key, kRestart), Run(Slice(plain, 37, 63), key, kSetKey));
  // The table is kept by newkey 0 even under another key, so the result is
  // not that of a new table for that key.
  Bytes other = Random(16);
  Bytes keptTable = Run(plain, other, kRestart);
  EXPECT_NE(keptTable, Run(plain, other, kSetKey));
  Run(plain, key, kSetKey);
  EXPECT_EQ(Run(plain, other, kRestart), keptTable);
}

// The register over the plaintext feeds the keystream: one changed
// plaintext byte changes every later ciphertext byte and no earlier one.
TEST_F(Qdea, OneChangedByteChangesEverythingAfterIt) {
  Bytes key = Random(12), plain = Random(64);
  Bytes cipher = Run(plain, key, kSetKey);
  for (size_t at : {0, 20, 63}) {
    Bytes changed = plain;
    changed[at] ^= 0x01;
    Bytes c2 = Run(changed, key, kSetKey);
    for (size_t i = 0; i < at; ++i) EXPECT_EQ(c2[i], cipher[i]) << at << " " << i;
    EXPECT_EQ(c2[at], cipher[at] ^ 0x01) << at;
    // The register's high byte moves into its low byte one step later, so
    // the change reaches the keystream within two bytes and stays there.
    if (at + 2 < plain.size()) {
      EXPECT_TRUE(c2[at + 1] != cipher[at + 1] || c2[at + 2] != cipher[at + 2]) << at;
      size_t differing = 0;
      for (size_t i = at + 1; i < plain.size(); ++i) differing += c2[i] != cipher[i];
      EXPECT_GT(differing, (plain.size() - at - 1) * 3 / 4) << at;
    }
  }
}

// The table takes the first 256 key bytes, the keystream every byte.
TEST_F(Qdea, LongKeysUseEveryByteInTheKeystream) {
  Bytes key = Random(300), plain = Random(600);
  Bytes cipher = Run(plain, key, kSetKey);
  // Changing byte 280 leaves the table alone: the stream changes first at
  // position 280 (the key byte) and the change recurs every 300 bytes.
  Bytes late = key;
  late[280] ^= 0x80;
  Bytes c2 = Run(plain, late, kSetKey);
  EXPECT_EQ(Slice(c2, 0, 280), Slice(cipher, 0, 280));
  EXPECT_EQ(c2[280], cipher[280] ^ 0x80);
  // Changing byte 10 changes the stream from position 10 on: the table
  // diffusion carries the key byte instead of cancelling it.
  Bytes early = key;
  early[10] ^= 0x01;
  Bytes c3 = Run(plain, early, kSetKey);
  EXPECT_EQ(Slice(c3, 0, 10), Slice(cipher, 0, 10));
  EXPECT_NE(c3[10], cipher[10]);
  size_t differing = 0;
  for (size_t i = 10; i < 256; ++i) differing += c3[i] != cipher[i];
  EXPECT_GT(differing, 40u) << "the change spreads through the table";
  // A key of exactly 256 bytes and its 300-byte extension share the table:
  // the first 256 stream bytes agree.
  Bytes k256 = Slice(key, 0, 256);
  EXPECT_EQ(Slice(Run(plain, k256, kSetKey), 0, 256), Slice(cipher, 0, 256));
}

TEST_F(Qdea, ArgumentChecks) {
  struct Case {
    const char* what;
    int drop;  // the NULL argument (0-based), or -1
    u32 len, keylen;
    u16 newkey, mode;
    u16 alert, param;
  };
  const Case cases[] = {
      {"in", 0, 16, 8, 1, 0, 2, 1},
      {"out", 1, 16, 8, 1, 0, 3, 2},
      {"len NULL", 2, 16, 8, 1, 0, 5, 3},
      {"len 0", -1, 0, 8, 1, 0, 5, 3},
      {"newkey", 3, 16, 8, 1, 0, 2, 4},
      {"mode NULL", 6, 16, 8, 1, 0, 1, 7},
      {"mode 2", -1, 16, 8, 1, 2, 1, 7},
      {"key", 4, 16, 8, 1, 0, 4, 5},
      {"keylen NULL", 5, 16, 8, 1, 0, 7, 6},
      {"keylen 0", -1, 16, 0, 1, 0, 7, 6},
      {"keylen 0 on a continuation", -1, 16, 0, 2, 0, 7, 6},
      {"key NULL on a continuation", 4, 16, 8, 2, 0, 4, 5},
      // mode is checked before the key.
      {"mode 5 and no key", 4, 16, 8, 1, 5, 1, 7},
  };
  Bytes key = Random(8), plain = Random(32);
  Bytes whole = Run(plain, key, kSetKey);
  Run(Slice(plain, 0, 16), key, kSetKey);
  for (const Case& c : cases) {
    Bytes in = Random(16), out(16, 0xEE), other = Random(8);
    u32 len = c.len, keylen = c.keylen;
    u16 newkey = c.newkey, mode = c.mode, status = 99;
    ResetAlertsForTests();
    u16 got = QDEA(c.drop == 0 ? nullptr : in.data(), c.drop == 1 ? nullptr : out.data(), c.drop == 2 ? nullptr : &len,
                   c.drop == 3 ? nullptr : &newkey, c.drop == 4 ? nullptr : other.data(),
                   c.drop == 5 ? nullptr : &keylen, c.drop == 6 ? nullptr : &mode, &status);
    EXPECT_EQ(got, c.alert) << c.what;
    EXPECT_EQ(LastAlertParam, c.param) << c.what;
    EXPECT_EQ(status, c.alert) << c.what;
    EXPECT_EQ(out, Bytes(16, 0xEE)) << c.what;
  }
  // None of the failing calls touched the table, counter or register.
  EXPECT_EQ(Run(Slice(plain, 16, 16), key, kContinue), Slice(whole, 16, 16));
}

}  // namespace
}  // namespace qel
