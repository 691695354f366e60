// IDEA: the published vectors, the modes against their composition from the
// ECB export, the kept-state rules across calls and the argument checks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cipher_testing.h"
#include "crypto/idea.h"
#include "qel.h"
#include "support/alerts.h"

namespace qel {
namespace {

// Checks the four IDEA exports and the block routines beneath them. Published vectors anchor the
// ECB and CBC results; the other modes are then rebuilt by hand from single ECB blocks and
// compared with the exports. Schedules, and for OFB the feedback register, persist between calls,
// so the fixture resets them around each test and kNew or kKeep decides whether a call starts
// afresh or continues. The wrappers return the output, while CBC and CFB also hand back the
// updated IV through their reference parameter. The table at the end changes one or two arguments
// of a valid call and checks that the refusal alters neither buffers nor schedule.
class Idea : public SeededTest<0x1DEA> {
 protected:
  void SetUp() override { ResetIdeaForTests(); }
  void TearDown() override { ResetIdeaForTests(); }

  Bytes Ecb(const Bytes& in, const Bytes& key, u16 mode, u16 newkey = kNew) {
    return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
      return IDEAECB(i, o, l, &newkey, key.data(), &mode, s);
    });
  }
  Bytes Cbc(const Bytes& in, const Bytes& key, Bytes& iv, u16 mode, u16 newkey = kNew) {
    return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
      return IDEACBC(i, o, l, &newkey, key.data(), &mode, iv.data(), s);
    });
  }
  Bytes Cfb(const Bytes& in, const Bytes& key, u16 fbits, Bytes& iv, u16 mode, u16 newkey = kNew) {
    return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
      return IDEACFB(i, o, l, &newkey, key.data(), &fbits, iv.data(), &mode, s);
    });
  }
  Bytes Ofb(const Bytes& in, const Bytes& key, u16 fbits, const Bytes& iv, u16 mode, u16 newkey = kNew) {
    return CipherCall(in, [&](const u8* i, u8* o, const u32* l, u16* s) {
      return IDEAOFB(i, o, l, &newkey, key.data(), &fbits, iv.data(), &mode, s);
    });
  }
  // One block enciphered by the ECB export, the reference for the modes.
  Bytes E(const Bytes& key, const Bytes& block) { return Ecb(block, key, kEnc); }
  Bytes D(const Bytes& key, const Bytes& block) { return Ecb(block, key, kDec); }
};

TEST_F(Idea, PublishedVectorsEncipherAndDecipher) {
  int ecbRows = 0, cbcRows = 0;
  for (const std::string& line : VectorLines("idea_vectors.txt")) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    // A row starting with cbc lists key, IV, plaintext and ciphertext; in any other row the first
    // field is already the ECB key.
    if (first == "cbc") {
      std::string k, v, p, c;
      fields >> k >> v >> p >> c;
      Bytes iv = Hex(v);
      EXPECT_EQ(Cbc(Hex(p), Hex(k), iv, kEnc), Hex(c));
      EXPECT_EQ(iv, Slice(Hex(c), Hex(c).size() - 8, 8)) << "the IV ends on the last ciphertext block";
      // The enciphering call has overwritten the IV, so it must be reloaded before deciphering.
      iv = Hex(v);
      EXPECT_EQ(Cbc(Hex(c), Hex(k), iv, kDec), Hex(p));
      ++cbcRows;
    } else {
      std::string p, c;
      fields >> p >> c;
      EXPECT_EQ(Ecb(Hex(p), Hex(first), kEnc), Hex(c)) << line;
      EXPECT_EQ(Ecb(Hex(c), Hex(first), kDec), Hex(p)) << line;
      ++ecbRows;
    }
  }
  // The exact row counts catch a vector file that is empty or only partly read.
  EXPECT_EQ(ecbRows, 5);
  EXPECT_EQ(cbcRows, 1);
}

// The decryption schedule comes with every new key, whatever the direction
// of the keying call; a never-keyed export runs under the all-zero key.
TEST_F(Idea, KeptSchedulesServeBothDirections) {
  Bytes key = Random(16), plain = Random(32);
  Bytes cipher = Ecb(plain, key, kEnc, kNew);
  EXPECT_EQ(Ecb(cipher, Random(16), kDec, kKeep), plain);
  // Only the keying matters in this call, so its output is dropped; it keys through a deciphering
  // call, the reverse of the case above.
  Ecb(cipher, key, kDec, kNew);
  EXPECT_EQ(Ecb(plain, Random(16), kEnc, kKeep), cipher);

  ResetIdeaForTests();
  Bytes zeroKey(16, 0), block(8, 0);
  // A zero block under the zero key has this known result, while the random key passed must have
  // no effect.
  EXPECT_EQ(Ecb(block, Random(16), kEnc, kKeep), Hex("0001000100000000"));
  EXPECT_EQ(Ecb(Hex("0001000100000000"), zeroKey, kDec, kKeep), block);
  Bytes iv(8, 0);
  Bytes cbcUnkeyed = Cbc(block, Random(16), iv, kEnc, kKeep);
  // With a zero IV the first CBC block is plain ECB, so the same value must come out.
  EXPECT_EQ(cbcUnkeyed, Hex("0001000100000000"));
}

TEST_F(Idea, CbcIsChainedEcbAndCarriesTheIv) {
  Bytes key = Random(16), iv0 = Random(8);
  for (size_t blocks : {1, 2, 5}) {
    Bytes plain = Random(8 * blocks);
    Bytes expect, chain = iv0;
    for (size_t i = 0; i < blocks; ++i) {
      // Each plaintext block is mixed with the previous ciphertext block before enciphering, and
      // chain then holds what the next round and the final IV need.
      chain = E(key, Xor(Slice(plain, 8 * i, 8), chain));
      expect.insert(expect.end(), chain.begin(), chain.end());
    }
    Bytes iv = iv0;
    EXPECT_EQ(Cbc(plain, key, iv, kEnc), expect) << blocks;
    EXPECT_EQ(iv, chain);
    iv = iv0;
    EXPECT_EQ(Cbc(expect, key, iv, kDec), plain);
    EXPECT_EQ(iv, chain) << "deciphering ends on the last block read";
  }
  // A message in two calls with the same IV buffer equals one call.
  Bytes plain = Random(48), iv = iv0;
  Bytes whole = Cbc(plain, key, iv, kEnc);
  iv = iv0;
  Bytes first = Cbc(Slice(plain, 0, 16), key, iv, kEnc);
  // iv is not reset between the two calls: it holds the last ciphertext block of the first part,
  // which is what links the parts.
  Bytes second = Cbc(Slice(plain, 16, 32), key, iv, kEnc, kKeep);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, whole);
  // Deciphering in place.
  iv = iv0;
  // In CBC each ciphertext block is needed to undo the one after it, so working in place requires
  // the export to save it before overwriting it.
  Bytes buffer = whole;
  u32 len = 48;
  u16 status, newkey = kKeep, mode = kDec;
  EXPECT_EQ(IDEACBC(buffer.data(), buffer.data(), &len, &newkey, key.data(), &mode, iv.data(), &status), 0);
  EXPECT_EQ(buffer, plain);
}

// n-bit CFB and OFB against the shift-register rule with E from IDEAECB.
TEST_F(Idea, FeedbackModesFollowTheShiftRegister) {
  Bytes key = Random(16), iv0 = Random(8);
  for (u16 fbits : {8, 16, 32, 64}) {
    // The step in bytes; 48 is a multiple of each step used, so the last slice is always full.
    size_t n = fbits / 8;
    Bytes plain = Random(48);
    Bytes cfbExpect, ofbExpect, cfbReg = iv0, ofbReg = iv0;
    for (size_t i = 0; i < plain.size(); i += n) {
      Bytes o = E(key, cfbReg);
      Bytes c = Xor(Slice(o, 0, n), Slice(plain, i, n));
      cfbExpect.insert(cfbExpect.end(), c.begin(), c.end());
      // The register drops its first n bytes and takes the new ciphertext at the end. With 16
      // bits, bytes 2 to 7 move to the front and two ciphertext bytes follow; with 64 bits nothing
      // remains and the whole register is replaced.
      cfbReg = Slice(cfbReg, n, 8 - n);
      cfbReg.insert(cfbReg.end(), c.begin(), c.end());

      Bytes p = E(key, ofbReg);
      Bytes d = Xor(Slice(p, 0, n), Slice(plain, i, n));
      ofbExpect.insert(ofbExpect.end(), d.begin(), d.end());
      ofbReg = Slice(ofbReg, n, 8 - n);
      // OFB feeds back the cipher output itself, not the ciphertext, which is why its register
      // does not depend on the message.
      ofbReg.insert(ofbReg.end(), p.begin(), p.begin() + n);
    }
    Bytes iv = iv0;
    EXPECT_EQ(Cfb(plain, key, fbits, iv, kEnc), cfbExpect) << fbits;
    EXPECT_EQ(iv, cfbReg) << "the CFB register goes back into the IV";
    iv = iv0;
    EXPECT_EQ(Cfb(cfbExpect, key, fbits, iv, kDec), plain);
    // Deciphering must feed back the ciphertext it reads, not the plaintext it makes, so it ends
    // on the same register.
    EXPECT_EQ(iv, cfbReg);

    Bytes ofbIv = iv0;
    EXPECT_EQ(Ofb(plain, key, fbits, ofbIv, kEnc), ofbExpect) << fbits;
    EXPECT_EQ(ofbIv, iv0) << "the OFB IV is never written";
    // The keystream is only XORed with the data, so the deciphering mode gives back the plaintext
    // by the same steps.
    EXPECT_EQ(Ofb(ofbExpect, key, fbits, iv0, kDec), plain) << "both directions are one operation";
  }
}

TEST_F(Idea, FeedbackModesContinueAcrossCalls) {
  Bytes key = Random(16), iv0 = Random(8), plain = Random(64);
  // The parts of 24 and 40 bytes are multiples of one, two and eight bytes, so the split never
  // falls inside a feedback unit.
  for (u16 fbits : {8, 16, 64}) {
    Bytes iv = iv0;
    Bytes whole = Cfb(plain, key, fbits, iv, kEnc);
    iv = iv0;
    Bytes parts = Cfb(Slice(plain, 0, 24), key, fbits, iv, kEnc);
    // CFB continues through the caller's iv, which the first part has updated; kKeep only saves
    // rebuilding the schedule.
    Bytes rest = Cfb(Slice(plain, 24, 40), key, fbits, iv, kEnc, kKeep);
    parts.insert(parts.end(), rest.begin(), rest.end());
    EXPECT_EQ(parts, whole) << "CFB " << fbits;

    // OFB keeps its own register: newkey 0 continues it whatever IV is
    // passed, newkey 1 reloads it.
    Bytes ofbWhole = Ofb(plain, key, fbits, iv0, kEnc);
    Bytes ofbParts = Ofb(Slice(plain, 0, 24), key, fbits, iv0, kEnc);
    // A random IV is passed on purpose: the result matches only if the register kept inside the
    // export is used.
    Bytes ofbRest = Ofb(Slice(plain, 24, 40), key, fbits, Random(8), kEnc, kKeep);
    ofbParts.insert(ofbParts.end(), ofbRest.begin(), ofbRest.end());
    EXPECT_EQ(ofbParts, ofbWhole) << "OFB " << fbits;
    // After the continued calls, a new key with the old IV must begin the keystream again at its
    // first byte.
    EXPECT_EQ(Ofb(Slice(plain, 0, 16), key, fbits, iv0, kEnc), Slice(ofbWhole, 0, 16)) << "restart";
  }
}

// IdeaBlocks at every group width the processor has (one by one, eight
// SSE2 lanes, sixteen AVX2 lanes) equals IdeaBlock on each block, for both
// schedules, in place too, at counts around the group sizes. The keys and
// blocks include the words 0 (65536 in the multiplication) and 1.
TEST_F(Idea, BlocksInVectorLanesEqualOneByOne) {
  std::vector<Bytes> keys = {Bytes(16, 0), Random(16), Random(16)};
  // Clears byte pairs 0-1, 6-7 and 10-11, which are whole zero key words, and pair 3-4, which
  // straddles two words and leaves each half zero.
  for (int i : {0, 3, 6, 10}) keys[2][i] = keys[2][i + 1] = 0;
  Bytes data = Random(8 * 70);
  // Gives every second block a zero first word, the operand that multiplication treats as 65536.
  for (size_t i = 0; i < data.size(); i += 16) data[i] = data[i + 1] = 0;
  // Starting with the second block, every third one gets a third word of 1.
  for (size_t i = 8; i < data.size(); i += 24) data[i + 4] = 0, data[i + 5] = 1;
  std::vector<int> widths = {1};
  // Wider lanes are tried only where the processor offers them, so on a small machine the test
  // still runs with width 1.
  if (IdeaLanesAvailable() >= 8) widths.push_back(8);
  if (IdeaLanesAvailable() >= 16) widths.push_back(16);
  for (int width : widths) {
    UseIdeaLanesForTests(width);
    for (const Bytes& key : keys) {
      IdeaKeySched enc, dec;
      IdeaEncryptionKey(key.data(), enc);
      // The decryption schedule is derived from the encryption schedule, so enc must be filled
      // first.
      IdeaDecryptionKey(enc, dec);
      for (const IdeaKeySched* sched : {&enc, &dec}) {
        // Counts on both sides of 8 and 16 exercise full groups and leftovers; 31 blocks can be
        // split as 16 + 8 + 7, and 0 must write nothing.
        for (size_t blocks : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 70}) {
          Bytes expect(8 * blocks), got(8 * blocks);
          // The reference uses the single-block routine, which keeps it apart from the grouping
          // being tested.
          for (size_t b = 0; b < blocks; ++b) IdeaBlock(*sched, data.data() + 8 * b, expect.data() + 8 * b);
          IdeaBlocks(*sched, data.data(), got.data(), blocks);
          EXPECT_EQ(got, expect) << "width " << width << " blocks " << blocks;
          Bytes inPlace = Slice(data, 0, 8 * blocks);
          IdeaBlocks(*sched, inPlace.data(), inPlace.data(), blocks);
          EXPECT_EQ(inPlace, expect) << "in place, width " << width << " blocks " << blocks;
        }
      }
    }
  }
  // The width set in the loop stays in force until it is set again, so later tests should not
  // inherit the last one tried.
  UseIdeaLanesForTests(16);
}

// Long messages: CBC and CFB decipher their chunks of blocks at once; they
// must undo the serial enciphering, in place too, with the IV left as one
// block at a time leaves it.
TEST_F(Idea, LongMessagesDecipherInChunks) {
  // 77 is 4*16 + 8 + 5, so a message this long leaves a remainder whether blocks are taken by
  // sixteen or by eight.
  Bytes key = Random(16), iv0 = Random(8), plain = Random(8 * 77);
  Bytes iv = iv0;
  Bytes cipher = Cbc(plain, key, iv, kEnc);
  const Bytes ivAfter = iv;
  iv = iv0;
  // Uses the schedule left by the enciphering call, so this also covers the kept decryption
  // schedule on a long message.
  EXPECT_EQ(Cbc(cipher, key, iv, kDec, kKeep), plain);
  EXPECT_EQ(iv, ivAfter);
  Bytes buffer = cipher;
  iv = iv0;
  // 616 bytes, a multiple of all the feedback widths used below, so the same length serves the CFB
  // calls too.
  u32 len = static_cast<u32>(buffer.size());
  u16 status, keep = kKeep, mode = kDec;
  ASSERT_EQ(IDEACBC(buffer.data(), buffer.data(), &len, &keep, key.data(), &mode, iv.data(), &status), 0);
  EXPECT_EQ(buffer, plain);
  for (u16 fbits : {8, 16, 32, 64}) {
    iv = iv0;
    Bytes c = Cfb(plain, key, fbits, iv, kEnc);
    const Bytes reg = iv;
    iv = iv0;
    EXPECT_EQ(Cfb(c, key, fbits, iv, kDec), plain) << fbits;
    EXPECT_EQ(iv, reg) << fbits;
    iv = iv0;
    u16 fresh = kNew;
    // Input and output are the same buffer, so a chunk's ciphertext must still be available as
    // feedback after its plaintext has been written over it.
    ASSERT_EQ(IDEACFB(c.data(), c.data(), &len, &fresh, key.data(), &fbits, iv.data(), &mode, &status), 0);
    EXPECT_EQ(c, plain) << "in place " << fbits;
  }
}

// ---- The argument checks ----------------------------------------------------

struct Args {
  // The defaults form a valid call. The pointers below are set from these buffers, so the buffers
  // must be declared first. A copied Args would still point into the object it came from, so pass
  // it by reference.
  Bytes inBuf = Bytes(16, 1), outBuf = Bytes(16, 0xEE), keyBuf = Bytes(16, 2), ivBuf = Bytes(8, 3);
  u32 lenValue = 16;
  u16 newkeyValue = 1, modeValue = 0, fbitsValue = 8;
  const u8* in = inBuf.data();
  u8* out = outBuf.data();
  const u32* len = &lenValue;
  const u16* newkey = &newkeyValue;
  const u8* key = keyBuf.data();
  const u16* fbits = &fbitsValue;
  u8* iv = ivBuf.data();
  const u16* mode = &modeValue;
};

// The enumerators index kNames, so both lists must keep the same order.
enum Export { kEcb, kCbc, kCfb, kOfb };
const char* const kNames[] = {"IDEAECB", "IDEACBC", "IDEACFB", "IDEAOFB"};

// Argument order differs by mode: CBC takes mode sixth and the IV seventh, while CFB and OFB take
// fbits sixth, the IV seventh and mode eighth. The param values in the table follow these
// positions.
u16 Invoke(Export e, Args& a, u16* status) {
  switch (e) {
    case kEcb: return IDEAECB(a.in, a.out, a.len, a.newkey, a.key, a.mode, status);
    case kCbc: return IDEACBC(a.in, a.out, a.len, a.newkey, a.key, a.mode, a.iv, status);
    case kCfb: return IDEACFB(a.in, a.out, a.len, a.newkey, a.key, a.fbits, a.iv, a.mode, status);
    case kOfb: return IDEAOFB(a.in, a.out, a.len, a.newkey, a.key, a.fbits, a.iv, a.mode, status);
  }
  // Reached only for a value outside the enumeration; 0xFFFF matches no alert in the table, so
  // such a call would fail its check.
  return 0xFFFF;
}

struct CheckCase {
  Export exp;
  const char* what;
  // Applied to a fresh, valid Args; it can null a pointer or alter the value behind it.
  std::function<void(Args&)> change;
  u16 alert, param;  // param: the argument the alert names
};

// Rows with two faults fix the order of the checks. With fbits 4 and no key, OFB names the key,
// while CFB rejects fbits 4 even before a missing newkey. Length 3 with fbits 24 is one full
// three-byte unit, so the complaint falls on fbits and not on the length.
const CheckCase kChecks[] = {
    {kEcb, "in", [](Args& a) { a.in = nullptr; }, 2, 1},
    {kEcb, "out", [](Args& a) { a.out = nullptr; }, 3, 2},
    {kEcb, "len NULL", [](Args& a) { a.len = nullptr; }, 5, 3},
    {kEcb, "len 0", [](Args& a) { a.lenValue = 0; }, 5, 3},
    {kEcb, "len 12", [](Args& a) { a.lenValue = 12; }, 5, 3},
    {kEcb, "newkey", [](Args& a) { a.newkey = nullptr; }, 2, 4},
    {kEcb, "key", [](Args& a) { a.key = nullptr; }, 4, 5},
    {kEcb, "mode 2", [](Args& a) { a.modeValue = 2; }, 1, 6},
    {kEcb, "mode NULL", [](Args& a) { a.mode = nullptr; }, 1, 6},

    {kCbc, "in", [](Args& a) { a.in = nullptr; }, 2, 1},
    {kCbc, "len 4", [](Args& a) { a.lenValue = 4; }, 5, 3},
    {kCbc, "key", [](Args& a) { a.key = nullptr; }, 4, 5},
    {kCbc, "mode 2", [](Args& a) { a.modeValue = 2; }, 1, 6},
    {kCbc, "iv", [](Args& a) { a.iv = nullptr; }, 4, 7},
    // mode is checked before the IV here.
    {kCbc, "mode 2 and no iv", [](Args& a) { a.modeValue = 2, a.iv = nullptr; }, 1, 6},

    {kCfb, "out", [](Args& a) { a.out = nullptr; }, 3, 2},
    {kCfb, "len 0", [](Args& a) { a.lenValue = 0; }, 5, 3},
    {kCfb, "fbits NULL", [](Args& a) { a.fbits = nullptr; }, 5, 6},
    {kCfb, "fbits 4", [](Args& a) { a.fbitsValue = 4; }, 5, 6},
    {kCfb, "fbits 20", [](Args& a) { a.fbitsValue = 20; }, 5, 6},
    {kCfb, "len 12, fbits 64", [](Args& a) { a.lenValue = 12, a.fbitsValue = 64; }, 5, 3},
    // fbits 4 is refused before the length rule, fbits 20 after the key.
    {kCfb, "fbits 4, no newkey", [](Args& a) { a.fbitsValue = 4, a.newkey = nullptr; }, 5, 6},
    {kCfb, "fbits 20, no key", [](Args& a) { a.fbitsValue = 20, a.key = nullptr; }, 4, 5},
    {kCfb, "iv", [](Args& a) { a.iv = nullptr; }, 4, 7},
    {kCfb, "mode 2", [](Args& a) { a.modeValue = 2; }, 1, 8},
    {kCfb, "len 3, fbits 24 passes the length rule", [](Args& a) { a.lenValue = 3, a.fbitsValue = 24; }, 5, 6},

    {kOfb, "in", [](Args& a) { a.in = nullptr; }, 2, 1},
    {kOfb, "len 5, fbits 8", [](Args& a) { a.lenValue = 5; }, 5, 3},
    {kOfb, "newkey", [](Args& a) { a.newkey = nullptr; }, 2, 4},
    {kOfb, "fbits NULL", [](Args& a) { a.fbits = nullptr; }, 5, 6},
    {kOfb, "fbits 12", [](Args& a) { a.fbitsValue = 12; }, 5, 6},
    {kOfb, "fbits 4, no key", [](Args& a) { a.fbitsValue = 4, a.key = nullptr; }, 4, 5},
    {kOfb, "iv", [](Args& a) { a.iv = nullptr; }, 4, 7},
    {kOfb, "mode NULL", [](Args& a) { a.mode = nullptr; }, 1, 8},
};

TEST_F(Idea, ArgumentChecksInOrderTouchNothing) {
  for (const CheckCase& c : kChecks) {
    ResetIdeaForTests();
    // Key the export, so that a failing call with newkey 1 can be seen to
    // leave the schedule alone.
    Args keyed;
    u16 status = 99;
    ASSERT_EQ(Invoke(c.exp, keyed, &status), 0) << kNames[c.exp];
    // The output of the valid call identifies the schedule made from the default key.
    Bytes reference = keyed.outBuf;

    Args a;
    a.keyBuf = Bytes(16, 0x77);
    // Assigning a new Bytes to keyBuf can move its storage, so the pointer is taken again.
    a.key = a.keyBuf.data();
    c.change(a);
    // Taken after the change, so only what the export itself writes can make the later comparison
    // fail.
    Bytes ivBefore = a.ivBuf;
    // Set again because the keying call left 0 here; a refusal that does not write its status
    // would otherwise go unnoticed.
    status = 99;
    ResetAlertsForTests();
    EXPECT_EQ(Invoke(c.exp, a, &status), c.alert) << kNames[c.exp] << " " << c.what;
    EXPECT_EQ(LastAlertParam, c.param) << kNames[c.exp] << " " << c.what;
    EXPECT_EQ(status, c.alert) << kNames[c.exp] << " " << c.what;
    // The filler must survive, which shows that the refusal came before any output was written.
    EXPECT_EQ(a.outBuf, Bytes(16, 0xEE)) << kNames[c.exp] << " " << c.what;
    EXPECT_EQ(a.ivBuf, ivBefore) << kNames[c.exp] << " " << c.what;

    Args again;
    // Continues with the kept schedule and passes a third key, so neither the default key nor the
    // refused one is supplied anew.
    again.newkeyValue = 0;
    again.keyBuf = Bytes(16, 0x55);
    again.key = again.keyBuf.data();
    ASSERT_EQ(Invoke(c.exp, again, &status), 0);
    // OFB is left out because its register moved on during the keying call: the same input now
    // meets the next 16 keystream bytes, so its output differs even with an unchanged schedule.
    if (c.exp != kOfb) {
      EXPECT_EQ(again.outBuf, reference) << kNames[c.exp] << " " << c.what << ": schedule changed";
    }
  }
}

}  // namespace
}  // namespace qel
