// HF1, HF2, MACISO and MACSISO against their composition from OpenSSL's DES,
// their chaining across calls, the kept MAC schedules and the argument checks.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/deshash.h"
#include "qel.h"
#include "support/alerts.h"
#include "testing.h"

namespace qel {
namespace {

using Block = std::array<u8, 8>;

// ---- The oracle: the constructions composed from OpenSSL's DES -----------------

Block OsslDes(const u8* key, const u8* in, bool encipher) {
  DES_key_schedule ks;
  DES_cblock k;
  std::memcpy(k, key, 8);
  // The unchecked setter takes any eight bytes as a key. Chain values and random keys here have
  // arbitrary parity, and one test needs the all-zero key, which a checking setter would refuse as
  // weak.
  DES_set_key_unchecked(&k, &ks);
  DES_cblock i, o;
  std::memcpy(i, in, 8);
  DES_ecb_encrypt(&i, &o, &ks, encipher ? DES_ENCRYPT : DES_DECRYPT);
  Block out;
  std::memcpy(out.data(), o, 8);
  return out;
}

// Each step keys DES with the chain value so far, enciphers the message block and XORs that same
// block back in; the result keys the next step. The length must be a multiple of 8, since each
// round reads a full block. An empty message returns `h` unchanged.
Block OsslChain(Block h, const Bytes& msg) {
  for (size_t i = 0; i < msg.size(); i += 8) {
    Block e = OsslDes(h.data(), msg.data() + i, true);
    for (int j = 0; j < 8; ++j) h[j] = static_cast<u8>(e[j] ^ msg[i + j]);
  }
  return h;
}

// CBC encipherment from `iv`; the MAC is the last ciphertext block.
Block OsslCbcMac(const u8* key, const Bytes& msg, Block iv = {}) {
  DES_key_schedule ks;
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_set_key_unchecked(&k, &ks);
  Bytes out(msg.size());
  DES_cblock chain;
  std::memcpy(chain, iv.data(), 8);
  // Handles the whole message in one call, so `out` needs the full length although just its last
  // block is kept. The message must hold at least one block, or the `out.size() - 8` below would
  // wrap around.
  DES_ncbc_encrypt(msg.data(), out.data(), static_cast<long>(msg.size()), &ks, &chain, DES_ENCRYPT);
  Block mac;
  std::memcpy(mac.data(), out.data() + out.size() - 8, 8);
  return mac;
}

// Mode 1 deciphers under key2 and then enciphers under key1, so equal keys cancel out. Mode 2
// enciphers once more under key2. With mode 0 the MAC passes through unchanged.
Block OsslFinalTransform(Block r, u16 mode, const u8* key1, const u8* key2) {
  if (mode == 1) r = OsslDes(key1, OsslDes(key2, r.data(), false).data(), true);
  if (mode == 2) r = OsslDes(key2, r.data(), true);
  return r;
}

// ---- The exports --------------------------------------------------------------

Block Hf1(const Bytes& msg, Block& iv) {
  u32 len = static_cast<u32>(msg.size());
  // Preset to a value no test expects, so an export that returns 0 without storing its status
  // still fails the check below.
  u16 status = 0xEEEE;
  Block out{};
  EXPECT_EQ(HF1(msg.data(), &len, iv.data(), out.data(), &status), 0);
  EXPECT_EQ(status, 0);
  return out;
}

// Both chaining values are updated in place, so a caller that needs the starting values later has
// to pass copies.
std::array<u8, 16> Hf2(const Bytes& msg, Block& iv1, Block& iv2) {
  u32 len = static_cast<u32>(msg.size());
  u16 status = 0xEEEE;
  std::array<u8, 16> out{};
  EXPECT_EQ(HF2(msg.data(), &len, iv1.data(), iv2.data(), out.data(), &status), 0);
  EXPECT_EQ(status, 0);
  return out;
}

// `mac` goes in as the starting value and comes out as the result. Being a by-value parameter, it
// leaves the caller's block alone, and a test can nest calls to feed one MAC into the next. The
// default of zeros starts a new computation.
Block MacIso(const Bytes& msg, u16 init, const Block& key, Block mac = {}) {
  u32 len = static_cast<u32>(msg.size());
  u16 status = 0xEEEE;
  EXPECT_EQ(MACISO(msg.data(), &len, &init, key.data(), mac.data(), &status), 0);
  EXPECT_EQ(status, 0);
  return mac;
}

// Takes both keys in every mode, because the export refuses a null key2 even for mode 0.
Block MacSIso(const Bytes& msg, u16 init, u16 mode, const Block& key1, const Block& key2, Block mac = {}) {
  u32 len = static_cast<u32>(msg.size());
  u16 status = 0xEEEE;
  EXPECT_EQ(MACSISO(msg.data(), &len, &init, &mode, key1.data(), key2.data(), mac.data(), &status), 0);
  EXPECT_EQ(status, 0);
  return mac;
}

// MACISO and MACSISO keep key schedules between calls, so state would leak from one test to the
// next. Resetting on both sides gives each test here unkeyed schedules and leaves none behind for
// others.
class DesHash : public SeededTest<8731> {
 protected:
  void SetUp() override { ResetDesHashForTests(); }
  void TearDown() override { ResetDesHashForTests(); }

  Block RandomBlock() {
    Block b;
    for (u8& x : b) x = static_cast<u8>(rng());
    return b;
  }
};

TEST_F(DesHash, AgreeWithTheirCompositionFromDes) {
  // One, two, three, eight and 130 blocks: the single-block case has no chaining between blocks,
  // the last a long run of it.
  for (size_t n : {8, 16, 24, 64, 1040}) {
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE("length " + std::to_string(n));
      Bytes msg = Random(n);
      Block iv = RandomBlock(), iv2 = RandomBlock(), key1 = RandomBlock(), key2 = RandomBlock();

      // A copy goes to the export because it is overwritten with the chain; `iv` must survive for
      // the oracle.
      Block h = iv;
      Block hf1 = Hf1(msg, h);
      EXPECT_EQ(hf1, OsslChain(iv, msg));
      EXPECT_EQ(h, hf1) << "iv holds the chain";

      Block c1 = iv, c2 = iv2;
      std::array<u8, 16> hf2 = Hf2(msg, c1, c2);
      Block h1 = OsslChain(iv, msg), h2 = OsslChain(iv2, msg);
      EXPECT_EQ(c1, h1);
      EXPECT_EQ(c2, h2);
      std::array<u8, 16> want;
      // The two chains swap their right halves in the output: bytes 0-3 come from chain 1, 4-7
      // from chain 2, 8-11 from chain 2 and 12-15 from chain 1. The swap is confined to the
      // output, as the checks on `c1` and `c2` expect the unswapped chains.
      std::memcpy(want.data(), h1.data(), 4);
      std::memcpy(want.data() + 4, h2.data() + 4, 4);
      std::memcpy(want.data() + 8, h2.data(), 4);
      std::memcpy(want.data() + 12, h1.data() + 4, 4);
      EXPECT_EQ(hf2, want);

      Block mac = OsslCbcMac(key1.data(), msg);
      EXPECT_EQ(MacIso(msg, 1, key1), mac);
      for (u16 mode : {0, 1, 2})
        EXPECT_EQ(MacSIso(msg, 1, mode, key1, key2), OsslFinalTransform(mac, mode, key1.data(), key2.data()))
            << "mode " << mode;
    }
  }
}

TEST_F(DesHash, HashesChainAcrossCallsThroughTheCallersBuffers) {
  Bytes msg = Random(40);
  Block iv = RandomBlock(), iv2 = RandomBlock();
  Block h = iv, c1 = iv, c2 = iv2;
  Block whole = Hf1(msg, h);
  std::array<u8, 16> whole2 = Hf2(msg, c1, c2);

  Block k = iv, k1 = iv, k2 = iv2;
  Block out{};
  std::array<u8, 16> out2{};
  for (size_t at : {0, 8, 24}) {
    // Cuts the 40 bytes into 8 at offset 0, 16 at offset 8 and 16 at offset 24, so both one-block
    // and two-block calls take part in the chain.
    size_t n = at == 24 ? 16 : at == 8 ? 16 : 8;
    Bytes part(msg.begin() + at, msg.begin() + at + n);
    out = Hf1(part, k);
    EXPECT_EQ(k, out) << "iv holds the result after each call";
    // `k1` and `k2` carry the chains to the next part. Had the swapped halves gone back into them,
    // the second part would start from mixed chains and the final comparison would fail.
    out2 = Hf2(part, k1, k2);
  }
  EXPECT_EQ(out, whole);
  EXPECT_EQ(out2, whole2);
}

TEST_F(DesHash, Hf2WithEqualStartsIsOneChainTwice) {
  Bytes msg = Random(32);
  Block iv = RandomBlock();
  // Three copies of one start, since each buffer is overwritten by its call.
  Block a = iv, b = iv, h = iv;
  std::array<u8, 16> out = Hf2(msg, a, b);
  Block h1 = Hf1(msg, h);
  // With equal chains the swap of right halves changes nothing, so the 16 bytes are the HF1 result
  // written twice.
  Bytes want(h1.begin(), h1.end());
  want.insert(want.end(), h1.begin(), h1.end());
  EXPECT_EQ(Bytes(out.begin(), out.end()), want);
}

TEST_F(DesHash, MacsChainAcrossCallsUnderTheKeptSchedule) {
  Bytes msg = Random(24);
  // One block, then two. The first call keys the schedule and the second has to continue with it.
  Bytes first(msg.begin(), msg.begin() + 8), rest(msg.begin() + 8, msg.end());
  Block key1 = RandomBlock(), key2 = RandomBlock(), other = RandomBlock();
  Block whole = OsslCbcMac(key1.data(), msg);

  // A continuing call passes the MAC back; its key is not used.
  EXPECT_EQ(MacIso(rest, 0, other, MacIso(first, 1, key1)), whole);
  // The final transform goes in the last call only.
  for (u16 mode : {1, 2})
    EXPECT_EQ(MacSIso(rest, 0, mode, other, key2, MacSIso(first, 1, 0, key1, key2)),
              OsslFinalTransform(whole, mode, other.data(), key2.data()))
        << "mode " << mode << ": key1 of the last call is read by the transform";
  // Mode 1 with equal keys undoes itself; mode 0 is MACISO.
  EXPECT_EQ(MacSIso(msg, 1, 1, key1, key1), whole);
  EXPECT_EQ(MacSIso(msg, 1, 0, key1, key2), whole);
}

TEST_F(DesHash, KeptSchedulesAreSeparateAndStartAsTheZeroKey) {
  Bytes msg = Random(16);
  Block key = RandomBlock(), key2 = RandomBlock(), start = RandomBlock();
  // Depends on the reset in SetUp: the next two checks must run before anything in this test sets
  // a key.
  const Block zero{};
  // Never keyed: a continuing call chains under the all-zero key.
  EXPECT_EQ(MacIso(msg, 0, key, start), OsslCbcMac(zero.data(), msg, start));
  EXPECT_EQ(MacSIso(msg, 0, 0, key, key2, start), OsslCbcMac(zero.data(), msg, start));

  // Keying MACSISO leaves MACISO's schedule alone.
  MacIso(msg, 1, key);
  // Uses a different key from the MACISO call above, so a shared schedule would show up as a MAC
  // under key2 in the next check.
  MacSIso(msg, 1, 0, key2, key2);
  EXPECT_EQ(MacIso(msg, 0, zero, start), OsslCbcMac(key.data(), msg, start));

  // After mode 2 the kept schedule is key2's, the last one built; after
  // mode 1 it is key1's again.
  MacSIso(msg, 1, 2, key, key2);
  // Zero keys are passed to the continuing call so that a result under key2 can only come from the
  // kept schedule.
  EXPECT_EQ(MacSIso(msg, 0, 0, zero, zero, start), OsslCbcMac(key2.data(), msg, start));
  MacSIso(msg, 1, 1, key, key2);
  EXPECT_EQ(MacSIso(msg, 0, 0, zero, zero, start), OsslCbcMac(key.data(), msg, start));
}

// ---- Argument checks -------------------------------------------------------------

// Which argument a case drops (1-based; 0 none), the length it passes and,
// for MACSISO, the mode; then the alert.
struct Check {
  const char* what;
  int missing;
  u32 len;
  u16 mode;
  // Expected both as the return value and in the status word.
  u16 alert;
};

// Runs a case and checks that the caller's buffers are untouched.
template <class Run>
void RunChecks(const char* name, const std::vector<Check>& cases, int buffers, Run run) {
  for (const Check& c : cases) {
    SCOPED_TRACE(std::string(name) + ": " + c.what);
    // Fresh buffers for each case, so a stray write in one cannot hide or cause a failure in
    // another. Sixteen bytes also hold the longest output, that of HF2.
    std::vector<Bytes> bufs(buffers, Bytes(16, 0xA5));
    u16 status = 0xEEEE;
    u16 r = run(c, bufs, &status);
    EXPECT_EQ(r, c.alert);
    EXPECT_EQ(status, c.alert);
    for (const Bytes& b : bufs) EXPECT_EQ(b, Bytes(16, 0xA5)) << "nothing written";
  }
}

// Cases shared by all four exports, whose first two arguments are data and length. The last one
// breaks two rules at once and pins the order: a null data pointer is reported before a bad
// length. Mode 0 is valid, so it doesn't interfere for MACSISO.
const std::vector<Check> kLengthChecks = {
    {"data NULL", 1, 16, 0, 2},     {"len NULL", 2, 16, 0, 5},        {"length 0", 0, 0, 0, 5},
    {"length 12", 0, 12, 0, 5},     {"data NULL, length 12", 1, 12, 0, 2},
};

std::vector<Check> With(std::vector<Check> more) {
  // Appends to a copy, leaving the shared list intact for the next export.
  std::vector<Check> all = kLengthChecks;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

TEST_F(DesHash, ArgumentChecks) {
  u8 data[16] = {1, 2, 3};
  // Replaces argument number `arg` by null when the case drops it. Arguments count from 1, so a
  // case with `missing` 0 passes them all.
  auto p = [](const Check& c, int arg, auto* ptr) { return c.missing == arg ? nullptr : ptr; };

  // The case with two faults expects 5, which puts the length check ahead of the one on iv.
  RunChecks("HF1", With({{"iv NULL", 3, 16, 0, 2}, {"out NULL", 4, 16, 0, 3}, {"iv NULL, length 12", 3, 12, 0, 5}}), 2,
            [&](const Check& c, std::vector<Bytes>& b, u16* status) {
              u32 len = c.len;
              return HF1(p(c, 1, data), p(c, 2, &len), p(c, 3, b[0].data()), p(c, 4, b[1].data()), status);
            });
  RunChecks("HF2", With({{"iv1 NULL", 3, 16, 0, 2}, {"iv2 NULL", 4, 16, 0, 2}, {"out NULL", 5, 16, 0, 3}}), 3,
            [&](const Check& c, std::vector<Bytes>& b, u16* status) {
              u32 len = c.len;
              return HF2(p(c, 1, data), p(c, 2, &len), p(c, 3, b[0].data()), p(c, 4, b[1].data()),
                         p(c, 5, b[2].data()), status);
            });
  const u8 key[8] = {9};
  // `mac` is the one buffer watched here, though it is an input as well as the output.
  RunChecks("MACISO", With({{"init NULL", 3, 16, 0, 2}, {"key NULL", 4, 16, 0, 4}, {"mac NULL", 5, 16, 0, 3}}), 1,
            [&](const Check& c, std::vector<Bytes>& b, u16* status) {
              u32 len = c.len;
              u16 init = 1;
              return MACISO(p(c, 1, data), p(c, 2, &len), p(c, 3, &init), p(c, 4, key), p(c, 5, b[0].data()),
                            status);
            });
  // The mode is checked before the keys, as the last case shows: mode 3 with a null key1 gives 2
  // rather than 4.
  RunChecks("MACSISO",
            With({{"init NULL", 3, 16, 0, 2},
                  {"mode NULL", 4, 16, 0, 2},
                  {"mode 3", 0, 16, 3, 2},
                  {"mode 0xFFFF", 0, 16, 0xFFFF, 2},
                  {"key1 NULL", 5, 16, 0, 4},
                  {"key2 NULL with mode 0", 6, 16, 0, 4},
                  {"mac NULL", 7, 16, 0, 3},
                  {"mode 3 and key1 NULL", 5, 16, 3, 2}}),
            1, [&](const Check& c, std::vector<Bytes>& b, u16* status) {
              u32 len = c.len;
              u16 init = 1, mode = c.mode;
              return MACSISO(p(c, 1, data), p(c, 2, &len), p(c, 3, &init), p(c, 4, &mode), p(c, 5, key),
                             p(c, 6, key), p(c, 7, b[0].data()), status);
            });
}

TEST_F(DesHash, RefusedCallKeepsTheSchedule) {
  // A call that sets `init` with a new key but fails its checks must not
  // rekey: the computation in progress goes on under its own key.
  Bytes msg = Random(16);
  Block key = RandomBlock(), other = RandomBlock(), start = RandomBlock();
  MacIso(msg, 1, key);
  MacSIso(msg, 1, 0, key, key);
  // Twelve is not a multiple of 8, so both calls are refused with 5 while their other arguments
  // are valid.
  u32 bad = 12;
  u16 init = 1, mode = 0, status;
  Block mac{};
  EXPECT_EQ(MACISO(msg.data(), &bad, &init, other.data(), mac.data(), &status), 5);
  EXPECT_EQ(MACSISO(msg.data(), &bad, &init, &mode, other.data(), other.data(), mac.data(), &status), 5);
  // Had the refused call rekeyed, this MAC would come out under `other` and differ from the
  // oracle's.
  EXPECT_EQ(MacIso(msg, 0, other, start), OsslCbcMac(key.data(), msg, start));
  EXPECT_EQ(MacSIso(msg, 0, 0, other, other, start), OsslCbcMac(key.data(), msg, start));
}

}  // namespace
}  // namespace qel
