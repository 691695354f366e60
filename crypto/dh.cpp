// Diffie-Hellman over a prime p: parameters, a party's key pair and the
// shared value, on libcrypto's BN beneath the MpNum interface. Every random
// number comes from the public-key generator, seeded from the caller's
// 8 bytes.
#include <openssl/bn.h>
#include <openssl/err.h>

#include "crypto/mpgen.h"
#include "crypto/mpnum.h"
#include "support/alerts.h"

namespace qel {
namespace {

// 18 when libcrypto ran out of memory, else `code`.
void RaiseFailure(u16 code) {
  if (ERR_GET_REASON(ERR_peek_last_error()) == ERR_R_MALLOC_FAILURE) AlertRaise(kAlertWeakKey);
  AlertRaise(code);
}

// y = b^x mod m; a secret exponent in constant time where the modulus allows.
bool ModExp(BIGNUM* y, const BIGNUM* b, BIGNUM* x, const BIGNUM* m, BN_CTX* ctx) {
  if (BN_is_odd(m)) {
    BN_set_flags(x, BN_FLG_CONSTTIME);
    return BN_nnmod(y, b, m, ctx) && BN_mod_exp_mont_consttime(y, y, x, m, ctx, nullptr);
  }
  return BN_mod_exp(y, b, x, m, ctx);
}

}  // namespace
}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL DHPARAM(const u8* seed, const u16* bits, u16* p, u16* g, u16* status) {
  Frame frame(17, status, seed, bits, p, g, status);
  if (!seed) return frame.bad(2, 1);
  if (!bits) return frame.bad(2, 2);
  if (!p) return frame.bad(3, 3);
  if (!g) return frame.bad(3, 4);
  if (*bits < 64 || *bits > 1024) return frame.bad(12, 2);
  MpNorm(g);
  if (g[0] != 1 || (g[1] != 0 && g[1] != 2 && g[1] != 5)) return frame.bad(23, 4);
  const u16 kind = g[1];

  RndSetSeed(seed, 8);
  BnErrMark mark;
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr bp(BN_new()), bg(BN_new());
  if (!ctx || !bp || !bg) {
    RaiseFailure(22);
    return frame.done();
  }
  bool ok;
  if (kind == 2) {
    // A safe prime with p = 11 mod 24: 2 generates the subgroup of order
    // (p - 1) / 2.
    ok = RndPrime(bp.get(), *bits, true, 24, 11, ctx.get()) && BN_set_word(bg.get(), 2);
  } else if (kind == 5) {
    ok = RndPrime(bp.get(), *bits, true, 10, 3, ctx.get()) && BN_set_word(bg.get(), 5);
  } else {
    // Any prime; g = 2r + 1 with r of t bits, t taken from bits 32..63 of p.
    ok = RndPrime(bp.get(), *bits, false, 0, 0, ctx.get());
    if (ok) {
      u32 w = 0;
      for (int bit = 63; bit >= 32; --bit) w = (w << 1) | (BN_is_bit_set(bp.get(), bit) ? 1u : 0u);
      const int t = static_cast<int>(w % (*bits - 2u)) + 1;
      ok = RndLibNumber(bg.get(), t, false, false) && BN_lshift1(bg.get(), bg.get()) &&
           BN_add_word(bg.get(), 1);
    }
  }
  if (!ok) {
    RaiseFailure(22);
    return frame.done();
  }
  u16 pOut[kMpMaxDigits + 2], gOut[kMpMaxDigits + 2];
  if (!MpFromBn(bp.get(), pOut) || !MpFromBn(bg.get(), gOut)) {
    AlertRaise(kAlertBadEncoding);
    return frame.done();
  }
  MpCopy(p, pOut);
  MpCopy(g, gOut);
  return frame.done();
}

QEL_API u16 QELCALL DHPH1(u16* p, u16* g, const u8* seed, const u16* unused, u16* x, u16* y, u16* status) {
  Frame frame(18, status, p, g, seed, unused, x, y, status);
  if (!p) return frame.bad(2, 1);
  if (!g) return frame.bad(2, 2);
  if (!seed) return frame.bad(2, 3);
  if (!unused) return frame.bad(2, 4);
  if (!x) return frame.bad(2, 5);
  if (!y) return frame.bad(3, 6);
  if (!MpValid(p)) return frame.bad(23, 1);
  if (!MpValid(g)) return frame.bad(23, 2);

  RndSetSeed(seed, 8);
  BnErrMark mark;
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr bp(BN_new()), bg(BN_new()), bx(BN_new()), by(BN_new());
  if (!ctx || !bp || !bg || !bx || !by || !MpToBn(p, bp.get()) || !MpToBn(g, bg.get())) {
    RaiseFailure(10);
    return frame.done();
  }
  // x has one bit fewer than p, its top bit set.
  if (!RndLibNumber(bx.get(), BN_num_bits(bp.get()) - 1, false, false) ||
      !ModExp(by.get(), bg.get(), bx.get(), bp.get(), ctx.get())) {
    RaiseFailure(22);
    return frame.done();
  }
  u16 xOut[kMpMaxDigits + 2], yOut[kMpMaxDigits + 2];
  if (!MpFromBn(bx.get(), xOut) || !MpFromBn(by.get(), yOut)) {
    AlertRaise(kAlertBadEncoding);
    return frame.done();
  }
  MpCopy(x, xOut);
  MpCopy(y, yOut);
  return frame.done();
}

QEL_API u16 QELCALL DHPH2(u16* yPeer, u16* x, u16* p, u16* shared, u16* status) {
  Frame frame(19, status, yPeer, x, p, shared, status);
  if (!yPeer) return frame.bad(2, 1);
  if (!x) return frame.bad(2, 2);
  if (!p) return frame.bad(2, 3);
  if (!shared) return frame.bad(3, 4);
  if (!MpValid(x)) return frame.bad(23, 2);
  if (!MpValid(yPeer)) return frame.bad(23, 1);
  if (!MpValid(p)) return frame.bad(23, 3);

  BnErrMark mark;
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr by(BN_new()), bx(BN_new()), bp(BN_new()), bz(BN_new());
  if (!ctx || !by || !bx || !bp || !bz || !MpToBn(yPeer, by.get()) || !MpToBn(x, bx.get()) ||
      !MpToBn(p, bp.get())) {
    RaiseFailure(10);
    return frame.done();
  }
  u16 zOut[kMpMaxDigits + 2];
  if (!ModExp(bz.get(), by.get(), bx.get(), bp.get(), ctx.get()) || !MpFromBn(bz.get(), zOut)) {
    RaiseFailure(22);
    return frame.done();
  }
  MpCopy(shared, zOut);
  return frame.done();
}

}  // extern "C"
