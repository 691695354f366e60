// Random generators and key generation: the Marsaglia-Zaman universal
// generator (INITRAND, GENRAND and the internal RandInit/RandNext), the DES
// key generator GENKMM and the ANSI X9.17 step exported as GENKFIPS.
#include "crypto/random.h"

#include <cstddef>
#include <cstring>

#include "support/clock.h"
#include "support/alerts.h"

namespace qel {

RandState Rand{};

namespace {

constexpr u32 kTwo24 = 1u << 24;
constexpr u32 kCStart = 362436;      // c at seeding
constexpr u32 kCStep = 7654321;      // subtracted from c at every number
constexpr u32 kCModulus = 16777213;  // 2^24 - 3
constexpr u32 kLagJ = 64;            // J starts 33 words behind I (97 - 33)

// A DES key schedule used as scratch by one X9.17 step, wiped afterwards.
class DesScratch {
 public:
  DesScratch() = default;
  DesScratch(const DesScratch&) = delete;
  DesScratch& operator=(const DesScratch&) = delete;
  ~DesScratch() {
    volatile u32* w = sched_.w;
    for (size_t n = 0; n < sizeof sched_.w / sizeof sched_.w[0]; ++n) w[n] = 0;
  }
  void SetKey(const u8* key) { ::SetKey(key, &sched_); }
  void Encipher(u8 block[8]) { Run(block, 1); }
  void Decipher(u8 block[8]) { Run(block, 0); }

 private:
  void Run(u8 block[8], u32 encipher) {
    const u32 len = 8;
    EcbEncrypt(block, block, &len, &sched_, encipher);
  }
  DesKeySched sched_{};
};

u16 StoreStatus(u16* status) {
  if (status) *status = StatusWord;
  return StatusWord;
}

// The clock as four bytes, least significant first.
void TimeBytes(u8 t[4]) {
  u32 now = ClockSecs();
  for (int k = 0; k < 4; ++k) t[k] = static_cast<u8>(now >> (8 * k));
}

}  // namespace

u16 RandInit(const u32* seed, u16* status) {
  if (!seed) {
    StatusWord = 2;
    return StoreStatus(status);
  }
  // The two seed halves in the generator's published ranges: ij in
  // 0 .. 31327 (from a signed half, so 0xFFFF is -1, i.e. 31327) and kl in
  // 0 .. 30080.
  int ij = static_cast<i16>(*seed & 0xFFFF) % 31328;
  if (ij < 0) ij += 31328;
  int kl = static_cast<int>((*seed >> 16) % 30081);
  int i = (ij / 177) % 177 + 2;
  int j = ij % 177 + 2;
  int k = (kl / 169) % 178 + 1;
  int l = kl % 169;
  // Each word takes 24 bits, most significant first, from a lagged
  // multiplicative sequence mod 179 mixed with a linear one mod 169. The
  // words are filled from u[96] down, so that the generator's u(1) is u[96]
  // and its cursors walk upwards here.
  for (int w = 96; w >= 0; --w) {
    u32 value = 0;
    for (int bit = 0; bit < 24; ++bit) {
      int m = ((i * j) % 179 * k) % 179;
      i = j;
      j = k;
      k = m;
      l = (53 * l + 1) % 169;
      value = (value << 1) | (((l * m) & 32) ? 1u : 0u);
    }
    Rand.u[w] = value;
  }
  Rand.i = 0;
  Rand.j = kLagJ;
  Rand.c = kCStart;
  Rand.seeded = true;
  return StoreStatus(status);
}

u16 RandNext(u32* out, u16* status) {
  if (!out || !Rand.seeded) {
    StatusWord = 2;
    return StoreStatus(status);
  }
  // 24-bit subtractions: a negative difference wraps by adding 2^24.
  u32 v = (Rand.u[Rand.i] + kTwo24 - Rand.u[Rand.j]) % kTwo24;
  Rand.u[Rand.i] = v;
  Rand.i = (Rand.i + 1) % 97;
  Rand.j = (Rand.j + 1) % 97;
  Rand.c = Rand.c >= kCStep ? Rand.c - kCStep : Rand.c + kCModulus - kCStep;
  *out = (v + kTwo24 - Rand.c) % kTwo24;
  return StoreStatus(status);
}

u16 X917GenKey(const u8* key, u8* seed, const u16* parity, const u16* type, u8* out, u16* status) {
  // The checks set the status word directly: no alert record, no parameter.
  u16 bad = 0;
  if (!key || !seed) bad = 2;
  else if (!parity || *parity > 1) bad = 7;
  else if (!type || *type < 1 || *type > 3) bad = 2;
  else if (!out) bad = 2;
  if (bad) {
    StatusWord = bad;
    return StoreStatus(status);
  }

  // DT spreads the four clock bytes over a block.
  u8 t[4];
  TimeBytes(t);
  u8 dt[8] = {t[0],
              t[1],
              t[2],
              t[3],
              static_cast<u8>(t[0] + t[1]),
              static_cast<u8>(t[1] + t[2]),
              static_cast<u8>(t[2] + t[3]),
              static_cast<u8>(t[3] + t[0] + t[1])};

  // E* is single DES under key[0..7], or E_K1(D_K2(E_K1(x))) for type 2.
  DesScratch k1, k2;
  k1.SetKey(key);
  if (*type == 2) k2.SetKey(key + 8);
  auto encipher = [&](u8 block[8]) {
    k1.Encipher(block);
    if (*type == 2) {
      k2.Decipher(block);
      k1.Encipher(block);
    }
  };

  u8 i[8], r[8];
  std::memcpy(i, dt, 8);
  encipher(i);
  for (int n = 0; n < 8; ++n) r[n] = i[n] ^ seed[n];
  encipher(r);
  for (int n = 0; n < 8; ++n) seed[n] = r[n] ^ i[n];
  encipher(seed);

  if (*parity == 1)
    for (u8& b : r) {
      u8 ones = 0;
      for (int bit = 1; bit < 8; ++bit) ones ^= (b >> bit) & 1;
      b = static_cast<u8>((b & 0xFE) | (ones ^ 1));
    }
  // A password keeps to the first 46 characters of the alphabet: A-Z, a-t.
  if (*type == 3)
    for (u8& b : r) b = static_cast<u8>(Alphabet64[b % 46]);
  std::memcpy(out, r, 8);
  volatile u8* wipe = i;
  for (int n = 0; n < 8; ++n) wipe[n] = 0;
  wipe = r;
  for (int n = 0; n < 8; ++n) wipe[n] = 0;
  return StoreStatus(status);
}

void ResetRandomForTests() { std::memset(&Rand, 0, sizeof Rand); }

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL INITRAND(const u32* seed, u16* status) {
  StatusWord = 0;
  return RandInit(seed, status);
}

QEL_API u16 QELCALL GENRAND(u32* out, u16* status) {
  StatusWord = 0;
  return RandNext(out, status);
}

QEL_API u16 QELCALL GENKMM(u8* key, const u8* mix, u16* status) {
  Frame frame(38, status, key, mix, status);
  if (!key) return frame.bad(3, 1);
  if (!mix) return frame.bad(2, 2);
  // The seed: the clock, most significant byte first, mixed with both halves
  // of the caller's bytes.
  u8 t[4];
  TimeBytes(t);
  u8 b[4] = {t[3], t[2], t[1], t[0]};
  for (int k = 0; k < 4; ++k) b[k] = static_cast<u8>(b[k] ^ mix[k] ^ mix[k + 4]);
  u32 seed = b[0] | (u32{b[1]} << 8) | (u32{b[2]} << 16) | (u32{b[3]} << 24);
  u16 ignored;
  RandInit(&seed, &ignored);
  // Every byte folds the 24 bits of one number; a weak or semi-weak result
  // is drawn again. The parity bits are left as they come.
  do {
    for (int k = 0; k < 8; ++k) {
      u32 v = 0;
      RandNext(&v, &ignored);
      key[k] = static_cast<u8>((v ^ (v >> 8) ^ (v >> 16)) ^ mix[k]);
    }
  } while (DesWeakKey(key) != 0);
  return frame.done();
}

QEL_API u16 QELCALL GENKFIPS(const u8* key, u8* seed, const u16* parity, const u16* type, u8* out, u16* status) {
  StatusWord = 0;
  return X917GenKey(key, seed, parity, type, out, status);
}

}  // extern "C"
