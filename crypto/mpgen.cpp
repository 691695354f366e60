// The X9.17 generator of the public-key code (see mpgen.h).
#include "crypto/mpgen.h"

#include <sys/random.h>

#include <cstring>

#include <openssl/crypto.h>

#include "crypto/mpnum.h"
#include "crypto/random.h"
#include "support/clock.h"
#include "support/memory.h"
#include "support/alerts.h"

namespace qel {

using u64 = uint64_t;
using i64 = int64_t;

// Every draw reads and rewrites this one state, so each result depends on all draws before it. V
// and R start as zero; K starts from the fixed key and is overwritten by the first block drawn.
RndX917State RndState = {
    {kRndInitialKey[0], kRndInitialKey[1], kRndInitialKey[2], kRndInitialKey[3], kRndInitialKey[4],
     kRndInitialKey[5], kRndInitialKey[6], kRndInitialKey[7]},
    {},
    {}};

namespace {

bool UseOsEntropy = true;

void MixOsEntropy() {
  if (!UseOsEntropy) return;
  // Stays zero where no entropy arrives, and XOR with zero leaves V as it was.
  u8 extra[8] = {};
  RndOsEntropy(extra, sizeof extra);
  RndMixSeed(extra, sizeof extra);
  OPENSSL_cleanse(extra, sizeof extra);
}

}  // namespace

void RndOsEntropy(u8* out, u16 n) {
  std::memset(out, 0, n);
  if (!UseOsEntropy) return;
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop continues from where the last call
  // stopped.
  while (got < n) {
    ssize_t read = getrandom(out + got, n - got, 0);
    if (read <= 0) break;  // the clock and the seed still go in
    got += static_cast<size_t>(read);
  }
}

void RndSetSeed(const u8* bytes, u16 len) {
  // Cleared first so that a seed shorter than 8 bytes leaves nothing of the old V behind.
  std::memset(RndState.V, 0, 8);
  std::memcpy(RndState.V, bytes, len < 8 ? len : 8);
  MixOsEntropy();
}

void RndMixSeed(const u8* bytes, u16 len) {
  for (u16 i = 0; i < len && i < 8; ++i) RndState.V[i] ^= bytes[i];
}

void RndBytes(u8* out, u16 n) {
  const u16 saved = StatusWord;
  static const u16 kNoParity = 0, kSingleDes = 1;
  for (u16 done = 0; done < n;) {
    u16 ignored = 0;
    X917GenKey(RndState.K, RndState.V, &kNoParity, &kSingleDes, RndState.R, &ignored);
    // The last block may be cut: n = 20 takes 8, 8 and 4 bytes. K still receives the whole block.
    u16 take = n - done < 8 ? n - done : 8;
    std::memcpy(out + done, RndState.R, take);
    done += take;
    std::memcpy(RndState.K, RndState.R, 8);
  }
  StatusWord = saved;
}

bool RndLibNumber(BIGNUM* out, int bits, bool twoTop, bool odd) {
  if (bits < 1) return false;
  // The clock, least significant byte first, twice over.
  u32 now = ClockSecs();
  u8 time8[8];
  for (int k = 0; k < 8; ++k) time8[k] = static_cast<u8>(now >> (8 * (k % 4)));
  RndMixSeed(time8, 8);
  MixOsEntropy();

  const int bytes = (bits + 7) / 8;
  MemPtr<u8> buf(static_cast<u8*>(MemAlloc(static_cast<u32>(bytes))));
  if (!buf) {
    AlertRaise(kAlertNoMemory);
    return false;
  }
  RndBytes(buf.get(), static_cast<u16>(bytes));
  // For bits = 10, two bytes are drawn and topBit is 1: the mask 3 keeps two bits of byte 0, and
  // bit 1 is then set.
  const int topBit = (bits - 1) % 8;  // bit of byte 0 that is bit bits-1
  buf.get()[0] &= static_cast<u8>((2u << topBit) - 1);
  buf.get()[0] |= static_cast<u8>(1u << topBit);
  if (twoTop && bits >= 2) {
    // With topBit 0 the second highest bit lies in the next byte, which exists because bits is
    // then at least 9.
    if (topBit == 0)
      buf.get()[1] |= 0x80;
    else
      buf.get()[0] |= static_cast<u8>(1u << (topBit - 1));
  }
  if (odd) buf.get()[bytes - 1] |= 1;
  bool ok = BN_bin2bn(buf.get(), bytes, out) != nullptr;
  OPENSSL_cleanse(buf.get(), static_cast<size_t>(bytes));
  if (!ok) AlertRaise(kAlertNoMemory);
  return ok;
}

namespace {

// The odd primes below 2^16, for sieving.
struct SievePrimes {
  u16 p[6600];
  int count = 0;
  SievePrimes() {
    static bool composite[65536];
    for (u32 i = 3; i < 65536; i += 2) {
      if (composite[i]) continue;
      p[count++] = static_cast<u16>(i);
      // From 257 on, i * i exceeds 65535, so there is nothing left to mark. The step 2 * i skips
      // even multiples, which are not looked at.
      if (i < 256)
        for (u32 j = i * i; j < 65536; j += 2 * i) composite[j] = true;
    }
  }
};

const SievePrimes& Primes() {
  static const SievePrimes primes;
  return primes;
}

// x^-1 mod s for a small prime s not dividing x.
u32 SmallInverse(u32 x, u32 s) {
  // Extended Euclid keeps t * x = r (mod s). For x = 2, s = 7 it ends with t = -3, returned as 4,
  // and 2 * 4 = 8 = 1 mod 7.
  i64 t = 0, newT = 1, r = s, newR = x % s;
  while (newR) {
    i64 q = r / newR;
    i64 tmp = t - q * newT;
    t = newT, newT = tmp;
    tmp = r - q * newR;
    r = newR, newR = tmp;
  }
  return static_cast<u32>(t < 0 ? t + s : t);
}

constexpr int kWindow = 1 << 14;

}  // namespace

bool RndPrime(BIGNUM* out, int bits, bool safe, BN_ULONG add, BN_ULONG rem, BN_CTX* ctx) {
  const SievePrimes& primes = Primes();
  const BN_ULONG step = add ? add : 2;
  BnPtr start(BN_new()), cand(BN_new()), half(BN_new());
  if (!start || !cand || !half) return false;
  static bool marked[kWindow];
  for (;;) {
    if (!RndLibNumber(start.get(), bits, true, true)) return false;
    if (add) {
      BN_ULONG r = BN_mod_word(start.get(), add);
      // Adding add before subtracting r keeps the unsigned value from wrapping: add = 24, rem =
      // 11, r = 5 moves the start up by 6. The break leaves the outer loop and so returns false.
      if (r == static_cast<BN_ULONG>(-1) || !BN_add_word(start.get(), (rem + add - r) % add)) break;
    }
    std::memset(marked, 0, sizeof marked);
    for (int k = 0; k < primes.count; ++k) {
      const u32 s = primes.p[k];
      const u32 stepMod = static_cast<u32>(step % s);
      const u32 r = static_cast<u32>(BN_mod_word(start.get(), s));
      // When s divides the step, the step has no inverse mod s, so this case must come before
      // SmallInverse.
      if (stepMod == 0) {
        // Every candidate has the residue of the start.
        if (r == 0 || (safe && r == 1)) std::memset(marked, 1, sizeof marked);
        continue;
      }
      const u32 inv = SmallInverse(stepMod, s);
      // The first index where the candidate is 0 mod s, then every s-th.
      u32 i0 = static_cast<u32>((static_cast<u64>(s - r) % s) * inv % s);
      // With s = 7, step 2 and r = 3, inv is 4 and i0 = 4 * 4 mod 7 = 2: the candidate start + 4
      // is divisible by 7.
      for (u32 i = i0; i < static_cast<u32>(kWindow); i += s) marked[i] = true;
      if (safe) {
        // (p - 1) / 2 is divisible by s exactly when p = 1 mod s.
        u32 i1 = static_cast<u32>((static_cast<u64>(s + 1 - r) % s) * inv % s);
        for (u32 i = i1; i < static_cast<u32>(kWindow); i += s) marked[i] = true;
      }
    }
    for (int i = 0; i < kWindow; ++i) {
      if (marked[i]) continue;
      if (!BN_copy(cand.get(), start.get()) || !BN_add_word(cand.get(), static_cast<BN_ULONG>(i) * step)) goto fail;
      if (BN_num_bits(cand.get()) != bits) break;  // ran past the length: draw again
      if (safe) {
        // Cheap Fermat screens on p and on (p - 1) / 2 before the full tests.
        if (!BN_rshift1(half.get(), cand.get())) goto fail;
        BnPtr t(BN_new()), e(BN_new());
        if (!t || !e || !BN_sub(e.get(), cand.get(), BN_value_one())) goto fail;
        // An odd prime p gives 2^(p-1) = 1 mod p, so any other result rules the candidate out at
        // the cost of one exponentiation.
        if (!BN_mod_exp_mont_word(t.get(), 2, e.get(), cand.get(), ctx, nullptr)) goto fail;
        if (!BN_is_one(t.get())) continue;
        int okHalf = BN_check_prime(half.get(), ctx, nullptr);
        if (okHalf < 0) goto fail;
        if (!okHalf) continue;
      }
      // A negative result is an error in libcrypto, not a composite, and ends the search.
      int ok = BN_check_prime(cand.get(), ctx, nullptr);
      if (ok < 0) goto fail;
      if (ok) return BN_copy(out, cand.get()) != nullptr;
    }
  }
fail:
  return false;
}

void RndUseOsEntropyForTests(bool on) { UseOsEntropy = on; }

// This turns entropy back on, so a test that needs repeatable output must switch it off after the
// reset, not before.
void ResetMpGenForTests() {
  std::memcpy(RndState.K, kRndInitialKey, 8);
  std::memset(RndState.V, 0, 8);
  std::memset(RndState.R, 0, 8);
  UseOsEntropy = true;
}

}  // namespace qel
