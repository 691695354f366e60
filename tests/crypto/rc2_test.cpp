// RC2: the RFC 2268 vectors, every mode against OpenSSL's RC2 (effective key
// length, start position and IV write-back included), the kept-state rules
// and the argument checks.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc2.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cipher_testing.h"
#include "crypto/rc2.h"
#include "qel.h"
#include "support/alerts.h"

namespace qel {
namespace {

// The values are used as numbers. They index kNames and the per-export param columns of CheckCase,
// the random test picks one with round % 4, and exp >= kCfb stands for the exports that take a
// start position. A new export or another order has to be carried through all of these.
enum Export { kEcb, kCbc, kCfb, kOfb };
const char* const kNames[] = {"RC2ECB", "RC2CBC", "RC2CFB", "RC2OFB"};

// One call of an export with every argument given.
struct Call {
  // Tests fill these fields by position, for example Call{kCfb, key, 64, 3} for start position 3,
  // so their order must not change. What is left out falls back to enciphering from position 0
  // with a new key.
  Export exp = kEcb;
  Bytes key;
  u16 effbits = 64;
  u16 num = 0;
  u16 mode = kEnc;
  u16 newkey = kNew;

  // Runs over `in`; the IV buffer is updated as the export leaves it.
  Bytes Run(const Bytes& in, Bytes& iv, u16* alert = nullptr) const {
    // Names the export in failures reported from inside the call, where the mode could not be told
    // otherwise.
    SCOPED_TRACE(kNames[exp]);
    u16 keylen = static_cast<u16>(key.size());
    return CipherCall(
        in,
        [&](const u8* i, u8* o, const u32* l, u16* s) -> u16 {
          switch (exp) {
            case kEcb: return RC2ECB(i, o, l, &newkey, key.data(), &keylen, &effbits, &mode, s);
            case kCbc: return RC2CBC(i, o, l, &newkey, key.data(), &keylen, &effbits, iv.data(), &mode, s);
            case kCfb: return RC2CFB(i, o, l, &newkey, key.data(), &keylen, &effbits, &num, iv.data(), &mode, s);
            case kOfb: return RC2OFB(i, o, l, &newkey, key.data(), &keylen, &effbits, &num, iv.data(), &mode, s);
          }
          // Reached only if exp holds no listed value; it gives the lambda a result on every path.
          return 0xFFFF;
        },
        alert, 0xEE);
  }
};

// The same call through OpenSSL's RC2; its position is a copy, as ours.
Bytes OpenSslRun(const Call& c, const Bytes& in, Bytes& iv) {
  RC2_KEY ks;
  RC2_set_key(&ks, static_cast<int>(c.key.size()), c.key.data(), c.effbits);
  Bytes out(in.size());
  int enc = c.mode == kEnc ? RC2_ENCRYPT : RC2_DECRYPT;
  int num = c.num;
  switch (c.exp) {
    case kEcb:
      // RC2_ecb_encrypt handles one 8-byte block per call, so the input must be a multiple of 8 or
      // the last step would run past both buffers.
      for (size_t i = 0; i < in.size(); i += 8) RC2_ecb_encrypt(in.data() + i, out.data() + i, &ks, enc);
      break;
    case kCbc: {
      RC2_cbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, iv.data(), enc);
      break;
    }
    case kCfb: RC2_cfb64_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, iv.data(), &num, enc); break;
    // OFB takes no direction: both ways XOR the same keystream.
    case kOfb: RC2_ofb64_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &ks, iv.data(), &num); break;
  }
  return out;
}

class Rc2 : public SeededTest<0x2268> {
 protected:
  // A key schedule outlives the call that set it, so without a reset a test of the never-keyed
  // state would depend on which tests ran before it.
  void SetUp() override { ResetRc2ForTests(); }
  void TearDown() override { ResetRc2ForTests(); }
};

TEST_F(Rc2, Rfc2268Vectors) {
  int rows = 0;
  for (const std::string& line : VectorLines("rc2_vectors.txt")) {
    // A row holds key, effective key bits, plaintext and ciphertext, separated by blanks, with all
    // but the bits in hex.
    std::istringstream fields(line);
    std::string k, p, c;
    int bits;
    fields >> k >> bits >> p >> c;
    Call call{kEcb, Hex(k), static_cast<u16>(bits)};
    // ECB takes no IV; the buffer only satisfies Run's signature.
    Bytes noIv(8);
    EXPECT_EQ(call.Run(Hex(p), noIv), Hex(c)) << line;
    call.mode = kDec;
    EXPECT_EQ(call.Run(Hex(c), noIv), Hex(p)) << line;
    ++rows;
  }
  // A vector file with missing rows would otherwise pass, since the loop checks only what it is
  // given.
  EXPECT_EQ(rows, 8);
}

TEST_F(Rc2, EveryModeMatchesOpenSsl) {
  for (int round = 0; round < 200; ++round) {
    Call c;
    // Each export gets 50 of the 200 rounds. As 4 and 7 share no factor, the 1024-bit case below
    // reaches all four: round 0 is ECB, 7 OFB, 14 CFB and 21 CBC.
    c.exp = static_cast<Export>(round % 4);
    c.key = Random(Between(1, 128));
    // 0 means 1024 for us; OpenSSL takes 1024 itself.
    c.effbits = static_cast<u16>(round % 7 == 0 ? 1024 : Between(1, 1024));
    // Positions stop at 6 because the exports refuse 7 with alert 12.
    c.num = static_cast<u16>(c.exp >= kCfb ? Between(0, 6) : 0);
    c.mode = static_cast<u16>(Between(0, 1));
    Bytes in = Random(8 * Between(1, 40));
    // Both sides write the IV back, so each needs its own copy of the same start value.
    Bytes iv = Random(8), theirIv = iv;
    Bytes ours = c.Run(in, iv);
    Bytes theirs = OpenSslRun(c, in, theirIv);
    ASSERT_EQ(ours, theirs) << kNames[c.exp] << " keylen " << c.key.size() << " effbits " << c.effbits << " num "
                            << c.num << " mode " << c.mode << " len " << in.size();
    if (c.exp != kEcb) {
      EXPECT_EQ(iv, theirIv) << kNames[c.exp] << ": the IV written back";
    }
  }
}

// A message in several calls (newkey 0 after the first, the same IV buffer)
// equals one call; for CFB and OFB the position comes back to where it
// started after whole blocks.
TEST_F(Rc2, ChunkedCallsEqualOneCall) {
  for (Export e : {kCbc, kCfb, kOfb}) {
    for (u16 mode : {kEnc, kDec}) {
      Call c{e, Random(16), 80, static_cast<u16>(e == kCbc ? 0 : 3), mode};
      Bytes in = Random(64), iv0 = Random(8);
      Bytes iv = iv0;
      Bytes whole = c.Run(in, iv);
      Bytes ivAfterWhole = iv;
      // The whole-message run has already changed the buffer, so the chunks must start again from
      // the saved IV.
      iv = iv0;
      Bytes parts = c.Run(Slice(in, 0, 16), iv);
      c.newkey = kKeep;
      // The chunks are 16, 24 and 24 bytes. Passing num 3 again each time is right only because
      // they are whole blocks: (3 + 24) % 8 is 3.
      for (size_t at = 16; at < 64; at += 24) {
        Bytes part = c.Run(Slice(in, at, 24), iv);
        parts.insert(parts.end(), part.begin(), part.end());
      }
      EXPECT_EQ(parts, whole) << kNames[e] << " mode " << mode;
      EXPECT_EQ(iv, ivAfterWhole) << kNames[e];
    }
  }
}

TEST_F(Rc2, EffectiveBitsZeroIs1024) {
  Bytes key = Random(20), in = Random(32), iv(8);
  Call c{kEcb, key, 0};
  Bytes zero = c.Run(in, iv);
  c.effbits = 1024;
  EXPECT_EQ(c.Run(in, iv), zero);
  // One bit fewer must change the output; this shows that the value reaches the key schedule and
  // that the equality above means something.
  c.effbits = 1023;
  EXPECT_NE(c.Run(in, iv), zero);
}

// Start position 3: the first five bytes use iv[3..7] as they stand, the
// register is enciphered once, before the sixth byte.
TEST_F(Rc2, CfbStartPositionUsesTheRegisterAsItStands) {
  Bytes key = Random(16), in = Random(8), iv0 = Random(8);
  Call c{kCfb, key, 64, 3};
  Bytes iv = iv0;
  Bytes out = c.Run(in, iv);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], in[i] ^ iv0[3 + i]) << i;
  // Rebuilds the register at the moment it is enciphered: iv0[0..2] are still in place, and
  // positions 3 to 7 hold the first five ciphertext bytes, which CFB feeds back.
  Bytes reg = iv0;
  for (int i = 0; i < 5; ++i) reg[3 + i] = out[i];
  Bytes block(8);
  Call ecb{kEcb, key, 64};
  // ECB over the register gives the raw block. It must use the same key and the same 64 effective
  // bits as the CFB call.
  Bytes enciphered = ecb.Run(reg, block);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[5 + i], in[5 + i] ^ enciphered[i]) << 5 + i;
}

TEST_F(Rc2, NeverKeyedExportRefusesWithAlert27) {
  for (Export e : {kEcb, kCbc, kCfb, kOfb}) {
    Call c{e, Random(8)};
    c.newkey = kKeep;
    Bytes in = Random(16), iv = Random(8), ivBefore = iv;
    u16 alert = 0;
    ResetAlertsForTests();
    EXPECT_EQ(c.Run(in, iv, &alert), Bytes(16, 0xEE)) << kNames[e] << ": nothing written";
    EXPECT_EQ(alert, 27) << kNames[e];
    EXPECT_EQ(StatusWord, 27);
    EXPECT_EQ(LastAlertParam, 0) << "alert 27 names no argument";
    EXPECT_EQ(iv, ivBefore);
  }
  // Keying one export does not key the others.
  Call ecb{kEcb, Random(8)};
  Bytes iv(8);
  ecb.Run(Random(8), iv);
  Call cbc{kCbc, Random(8)};
  cbc.newkey = kKeep;
  u16 alert = 0;
  cbc.Run(Random(8), iv, &alert);
  EXPECT_EQ(alert, 27);
}

TEST_F(Rc2, CbcDecipherInPlace) {
  Bytes key = Random(16), plain = Random(40), iv0 = Random(8);
  Bytes iv = iv0;
  Call c{kCbc, key, 64};
  Bytes cipher = c.Run(plain, iv);
  // In place, each plaintext block overwrites the ciphertext block that the next one is chained
  // to, so the export has to keep that block before writing.
  Bytes buffer = cipher;
  iv = iv0;
  u32 len = 40;
  // newkey kKeep relies on the enciphering call above, which left this key's schedule in RC2CBC.
  u16 keylen = 16, effbits = 64, newkey = kKeep, mode = kDec, status;
  EXPECT_EQ(RC2CBC(buffer.data(), buffer.data(), &len, &newkey, key.data(), &keylen, &effbits, iv.data(), &mode,
                   &status), 0);
  EXPECT_EQ(buffer, plain);
  // The IV handed back is the last ciphertext block, bytes 32 to 39, although the buffer holds
  // plaintext there by now.
  EXPECT_EQ(iv, Slice(cipher, 32, 8));
}

// ---- The argument checks ----------------------------------------------------

struct Args {
  // The buffers and values come before the pointers because members are initialised in declaration
  // order. The pointers aim into the same object, so a copied Args would still point at the
  // original; pass it by reference.
  Bytes inBuf = Bytes(16, 1), outBuf = Bytes(16, 0xEE), keyBuf = Bytes(16, 2), ivBuf = Bytes(8, 3);
  u32 lenValue = 16;
  u16 newkeyValue = 1, keylenValue = 16, effbitsValue = 64, numValue = 0, modeValue = 0;
  const u8* in = inBuf.data();
  u8* out = outBuf.data();
  const u32* len = &lenValue;
  const u16* newkey = &newkeyValue;
  const u8* key = keyBuf.data();
  const u16* keylen = &keylenValue;
  const u16* effbits = &effbitsValue;
  const u16* num = &numValue;
  u8* iv = ivBuf.data();
  const u16* mode = &modeValue;
};

// Unlike Call::Run, this passes the pointers as they stand, so a case can hand over NULL for a
// single argument.
u16 Invoke(Export e, Args& a, u16* status) {
  switch (e) {
    case kEcb: return RC2ECB(a.in, a.out, a.len, a.newkey, a.key, a.keylen, a.effbits, a.mode, status);
    case kCbc: return RC2CBC(a.in, a.out, a.len, a.newkey, a.key, a.keylen, a.effbits, a.iv, a.mode, status);
    case kCfb: return RC2CFB(a.in, a.out, a.len, a.newkey, a.key, a.keylen, a.effbits, a.num, a.iv, a.mode, status);
    case kOfb: return RC2OFB(a.in, a.out, a.len, a.newkey, a.key, a.keylen, a.effbits, a.num, a.iv, a.mode, status);
  }
  return 0xFFFF;
}

// One fault that all four exports must refuse with the same alert. Only the argument number may
// differ: mode is 8 for ECB, 9 for CBC, where iv comes before it, and 10 for CFB and OFB, which
// also take num.
struct CheckCase {
  const char* what;
  std::function<void(Args&)> change;
  u16 alert;
  u16 param[4];  // per export: ECB, CBC, CFB, OFB
};

const CheckCase kChecks[] = {
    {"in", [](Args& a) { a.in = nullptr; }, 2, {1, 1, 1, 1}},
    {"out", [](Args& a) { a.out = nullptr; }, 3, {2, 2, 2, 2}},
    {"len NULL", [](Args& a) { a.len = nullptr; }, 5, {3, 3, 3, 3}},
    {"len 0", [](Args& a) { a.lenValue = 0; }, 5, {3, 3, 3, 3}},
    {"len 12", [](Args& a) { a.lenValue = 12; }, 5, {3, 3, 3, 3}},
    {"newkey", [](Args& a) { a.newkey = nullptr; }, 2, {4, 4, 4, 4}},
    {"key", [](Args& a) { a.key = nullptr; }, 4, {5, 5, 5, 5}},
    {"keylen NULL", [](Args& a) { a.keylen = nullptr; }, 7, {6, 6, 6, 6}},
    {"keylen 0", [](Args& a) { a.keylenValue = 0; }, 7, {6, 6, 6, 6}},
    {"keylen 129", [](Args& a) { a.keylenValue = 129; }, 7, {6, 6, 6, 6}},
    {"effbits NULL", [](Args& a) { a.effbits = nullptr; }, 12, {7, 7, 7, 7}},
    {"effbits 1025", [](Args& a) { a.effbitsValue = 1025; }, 12, {7, 7, 7, 7}},
    {"mode 2", [](Args& a) { a.modeValue = 2; }, 1, {8, 9, 10, 10}},
    {"mode NULL", [](Args& a) { a.mode = nullptr; }, 1, {8, 9, 10, 10}},
    {"key and keylen 0: key first", [](Args& a) { a.key = nullptr, a.keylenValue = 0; }, 4, {5, 5, 5, 5}},
};

// Checks only some exports make.
struct OwnCase {
  Export exp;
  const char* what;
  std::function<void(Args&)> change;
  u16 alert, param;
};
// Rows with two faults fix the order of the checks: with num 9 and no iv, the answer must be alert
// 12 for argument 8, not alert 4 for argument 9.
const OwnCase kOwnChecks[] = {
    {kCbc, "iv", [](Args& a) { a.iv = nullptr; }, 4, 8},
    {kCbc, "iv before mode", [](Args& a) { a.iv = nullptr, a.modeValue = 5; }, 4, 8},
    {kCfb, "num 7", [](Args& a) { a.numValue = 7; }, 12, 8},
    {kCfb, "num NULL", [](Args& a) { a.num = nullptr; }, 12, 8},
    {kCfb, "iv", [](Args& a) { a.iv = nullptr; }, 4, 9},
    {kOfb, "num 7", [](Args& a) { a.numValue = 7; }, 12, 8},
    {kOfb, "iv", [](Args& a) { a.iv = nullptr; }, 4, 9},
    {kOfb, "num before iv", [](Args& a) { a.numValue = 9, a.iv = nullptr; }, 12, 8},
};

// Works in three calls: key the export and keep its output, make the faulty call with a different
// key, then run the first input again with newkey 0. Equal output proves that the refused call
// left the schedule alone.
void ExpectRefused(Export e, const char* what, const std::function<void(Args&)>& change, u16 alert, u16 param) {
  ResetRc2ForTests();
  Args keyed;
  u16 status = 99;
  // An ASSERT failure leaves only this helper, so the calling test goes on with its next case.
  ASSERT_EQ(Invoke(e, keyed, &status), 0);
  Bytes reference = keyed.outBuf;

  Args a;
  a.keyBuf = Bytes(16, 0x77);
  // Assigning keyBuf may move its storage, so the pointer is taken again. This must precede
  // change(a), or it would undo a case that sets key to NULL.
  a.key = a.keyBuf.data();
  change(a);
  Bytes ivBefore = a.ivBuf;
  ResetAlertsForTests();
  EXPECT_EQ(Invoke(e, a, &status), alert) << kNames[e] << " " << what;
  EXPECT_EQ(LastAlertParam, param) << kNames[e] << " " << what;
  EXPECT_EQ(status, alert) << kNames[e] << " " << what;
  EXPECT_EQ(a.outBuf, Bytes(16, 0xEE)) << kNames[e] << " " << what;
  EXPECT_EQ(a.ivBuf, ivBefore) << kNames[e] << " " << what;

  Args again;
  again.newkeyValue = 0;
  ASSERT_EQ(Invoke(e, again, &status), 0);
  EXPECT_EQ(again.outBuf, reference) << kNames[e] << " " << what << ": the schedule changed";
}

TEST_F(Rc2, ArgumentChecksInOrderTouchNothing) {
  for (const CheckCase& c : kChecks)
    for (Export e : {kEcb, kCbc, kCfb, kOfb}) ExpectRefused(e, c.what, c.change, c.alert, c.param[e]);
  for (const OwnCase& c : kOwnChecks) ExpectRefused(c.exp, c.what, c.change, c.alert, c.param);
}

}  // namespace
}  // namespace qel
