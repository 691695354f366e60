// The X9.17 generator of the public-key code (see mpgen.h).
#include "crypto/mpgen.h"

#include <sys/random.h>

#include <cstring>

#include <openssl/crypto.h>

#include "crypto/random.h"
#include "support/clock.h"
#include "support/mem.h"
#include "support/trace.h"

namespace qel {

RndX917State RndState = {
    {kRndInitialKey[0], kRndInitialKey[1], kRndInitialKey[2], kRndInitialKey[3], kRndInitialKey[4],
     kRndInitialKey[5], kRndInitialKey[6], kRndInitialKey[7]},
    {},
    {}};

namespace {

bool UseOsEntropy = true;

void MixOsEntropy() {
  if (!UseOsEntropy) return;
  u8 extra[8] = {};
  size_t got = 0;
  while (got < sizeof extra) {
    ssize_t n = getrandom(extra + got, sizeof extra - got, 0);
    if (n <= 0) break;  // the clock and the seed still go in
    got += static_cast<size_t>(n);
  }
  RndMixSeed(extra, sizeof extra);
  OPENSSL_cleanse(extra, sizeof extra);
}

}  // namespace

void RndSetSeed(const u8* bytes, u16 len) {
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
    AlertRaise(10);
    return false;
  }
  RndBytes(buf.get(), static_cast<u16>(bytes));
  const int topBit = (bits - 1) % 8;  // bit of byte 0 that is bit bits-1
  buf.get()[0] &= static_cast<u8>((2u << topBit) - 1);
  buf.get()[0] |= static_cast<u8>(1u << topBit);
  if (twoTop && bits >= 2) {
    if (topBit == 0)
      buf.get()[1] |= 0x80;
    else
      buf.get()[0] |= static_cast<u8>(1u << (topBit - 1));
  }
  if (odd) buf.get()[bytes - 1] |= 1;
  bool ok = BN_bin2bn(buf.get(), bytes, out) != nullptr;
  OPENSSL_cleanse(buf.get(), static_cast<size_t>(bytes));
  if (!ok) AlertRaise(10);
  return ok;
}

void RndUseOsEntropyForTests(bool on) { UseOsEntropy = on; }

void ResetMpGenForTests() {
  std::memcpy(RndState.K, kRndInitialKey, 8);
  std::memset(RndState.V, 0, 8);
  std::memset(RndState.R, 0, 8);
  UseOsEntropy = true;
}

}  // namespace qel
