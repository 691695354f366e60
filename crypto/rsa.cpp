// RSA: key generation and the raw public and private operations, on
// libcrypto's BN beneath the MpNum interface. No padding is added or
// removed here; every block of the data is one big-endian number, and each
// result is written right-aligned in its block.
//
// RSAENC and RSACHK only open their own trace frame around the inner step
// RSAENC_C; RSADEC and RSASIGN the same around RSADECG, which runs the CRT
// operation itself when dP, dQ and qInv are given, else RSADECF (d, p, q) or
// RSADEC_C (d, n) as a third nested frame.
#include <cstring>
#include <vector>

#include <openssl/bn.h>
#include <openssl/err.h>

#include "crypto/mpgen.h"
#include "crypto/mpnum.h"
#include "support/alerts.h"

namespace qel {
namespace {

constexpr u32 kMaxDataLen = 0x80000000u;

bool BadBits(u16 bits) { return bits < 64 || bits > 16384 || bits % 64 != 0; }

// A frame that only traces: the export neither resets the status word nor
// checks anything, the inner step does both.
class TraceOnlyFrame {
 public:
  template <class... Args>
  TraceOnlyFrame(u16 id, Args... args) {
    if (TraceActive()) {
      const uintptr_t words[] = {reinterpret_cast<uintptr_t>(args)..., 0};
      mark_ = TraceEnter(id, words, sizeof...(Args));
    }
  }
  TraceOnlyFrame(const TraceOnlyFrame&) = delete;
  TraceOnlyFrame& operator=(const TraceOnlyFrame&) = delete;
  u16 done() {
    // Closes only the trace frame this call opened (see TraceMark).
    TraceExit(mark_);
    mark_ = TraceMark{};
    return StatusWord;
  }
  ~TraceOnlyFrame() { done(); }

 private:
  TraceMark mark_;
};

// libcrypto's last failure as an alert: 28 for a division by zero, 22 for a
// missing inverse, 18 for memory; anything else is the caller's `fallback`.
u16 RaiseBnFailure(u16 fallback) {
  unsigned long err = ERR_peek_last_error();
  u16 code = fallback;
  if (ERR_GET_LIB(err) == ERR_LIB_BN) {
    switch (ERR_GET_REASON(err)) {
      case BN_R_DIV_BY_ZERO: code = 28; break;
      case BN_R_NO_INVERSE: code = 22; break;
      default: break;
    }
  }
  if (ERR_GET_REASON(err) == ERR_R_MALLOC_FAILURE) code = 18;
  return AlertRaise(code);
}

// A set of fresh BN numbers released (and wiped) together.
class BnSet {
 public:
  explicit BnSet(int count) : nums_(static_cast<size_t>(count)) {
    for (auto& n : nums_) n.reset(BN_new());
  }
  bool ok() const {
    for (auto& n : nums_)
      if (!n) return false;
    return true;
  }
  BIGNUM* operator[](int i) { return nums_[static_cast<size_t>(i)].get(); }

 private:
  std::vector<BnPtr> nums_;
};

struct MontFree {
  void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};
using MontPtr = std::unique_ptr<BN_MONT_CTX, MontFree>;

// The working public exponent: 65537 for a count of 0, else a checked copy
// (the caller's array is never rewritten). Empty when invalid.
std::vector<u16> WorkingExponent(const u16* e) {
  if (e[0] == 0) return {2, 1, 1};
  std::vector<u16> copy(e, e + e[0] + 1);
  if (!MpValid(copy.data())) return {};
  return copy;
}

// The modulus a key's results are reduced by must fit the block.
bool Fits(const BIGNUM* modulus, u16 bits) { return BN_num_bits(modulus) <= bits; }

// The Montgomery form of the last public modulus used, kept from one call to
// the next as a key object would keep it: the public operations of one key
// then pay its set-up once. Only moduli (never factors) are kept.
BN_MONT_CTX* CachedMont(const BIGNUM* m, BN_CTX* ctx) {
  static BnPtr modulus;
  static MontPtr mont;
  if (modulus && mont && BN_cmp(modulus.get(), m) == 0) return mont.get();
  modulus.reset();
  mont.reset(BN_MONT_CTX_new());
  if (!mont || !BN_MONT_CTX_set(mont.get(), m, ctx)) {
    mont.reset();
    return nullptr;
  }
  modulus.reset(BN_dup(m));
  return modulus ? mont.get() : nullptr;
}

// One exponentiation per block: y = x^exp mod m; secret exponents in
// constant time. A block that cannot be read raises 18, one whose
// exponentiation fails 22; either leaves its output block unwritten.
void ExpBlocks(const u8* in, u32 inlen, u8* out, u32 block, const BIGNUM* exp, const BIGNUM* m, bool secret,
               BN_CTX* ctx) {
  BnPtr x(BN_new()), y(BN_new());
  BN_MONT_CTX* mont = BN_is_odd(m) ? CachedMont(m, ctx) : nullptr;
  for (u32 off = 0; off < inlen; off += block) {
    if (!x || !y || !BN_bin2bn(in + off, static_cast<int>(block), x.get())) {
      AlertRaise(kAlertWeakKey);
      continue;
    }
    bool ok;
    if (mont && secret) {
      ok = BN_nnmod(x.get(), x.get(), m, ctx) && BN_mod_exp_mont_consttime(y.get(), x.get(), exp, m, ctx, mont);
    } else if (mont) {
      ok = BN_mod_exp_mont(y.get(), x.get(), exp, m, ctx, mont);
    } else {
      ok = BN_mod_exp(y.get(), x.get(), exp, m, ctx);
    }
    if (!ok || BN_bn2binpad(y.get(), out + off, static_cast<int>(block)) < 0) AlertRaise(kAlertBadEncoding);
  }
}

// The CRT operation on every block: m1 = (c mod q)^dQ mod q,
// m2 = (c mod p)^dP mod p, h = qInv (m2 - m1) mod p, m = m1 + h q.
void CrtBlocks(const u8* in, u32 inlen, u8* out, u32 block, BIGNUM* p, BIGNUM* q, BIGNUM* dP, BIGNUM* dQ,
               const BIGNUM* qInv, BN_CTX* ctx) {
  BnSet t(5);
  MontPtr montP(BN_MONT_CTX_new()), montQ(BN_MONT_CTX_new());
  const bool ready = t.ok() && montP && montQ && BN_is_odd(p) && BN_is_odd(q) &&
                     BN_MONT_CTX_set(montP.get(), p, ctx) && BN_MONT_CTX_set(montQ.get(), q, ctx);
  // Constant time needs Montgomery form, so odd factors (any real key).
  if (ready) {
    BN_set_flags(dP, BN_FLG_CONSTTIME);
    BN_set_flags(dQ, BN_FLG_CONSTTIME);
  }
  BIGNUM *c = t[0], *cp = t[1], *cq = t[2], *m1 = t[3], *m2 = t[4];
  for (u32 off = 0; off < inlen; off += block) {
    if (!t.ok() || !BN_bin2bn(in + off, static_cast<int>(block), c)) {
      AlertRaise(kAlertWeakKey);
      continue;
    }
    bool ok = BN_nnmod(cq, c, q, ctx) && BN_nnmod(cp, c, p, ctx);
    if (ok && ready)
      ok = BN_mod_exp_mont_consttime_x2(m1, cq, dQ, q, montQ.get(), m2, cp, dP, p, montP.get(), ctx);
    else if (ok)
      ok = BN_mod_exp(m1, cq, dQ, q, ctx) && BN_mod_exp(m2, cp, dP, p, ctx);
    ok = ok && BN_mod_sub(m2, m2, m1, p, ctx) && BN_mod_mul(m2, m2, qInv, p, ctx) && BN_mul(m2, m2, q, ctx) &&
         BN_add(m2, m2, m1);
    if (!ok) {
      RaiseBnFailure(22);
      continue;
    }
    if (BN_bn2binpad(m2, out + off, static_cast<int>(block)) < 0) AlertRaise(kAlertBadEncoding);
  }
}

// The checks every data step shares, after its NULL checks: the length
// (5, 2), the key length (12, bitsParam) and whole blocks (5, 2).
bool BadData(Frame& frame, const u32* inlen, const u16* bits, u16 bitsParam, u16& result) {
  if (*inlen == 0 || *inlen >= kMaxDataLen) return result = frame.bad(5, 2), true;
  if (BadBits(*bits)) return result = frame.bad(12, bitsParam), true;
  if (*inlen % (*bits / 8u) != 0) return result = frame.bad(5, 2), true;
  return false;
}

}  // namespace

// The public-key step of RSAENC and RSACHK.
u16 RSAENC_C(const u8* in, const u32* inlen, const u16* e, u16* n, const u16* bits, u8* out, u16* status) {
  Frame frame(89, status, in, inlen, e, n, bits, out, status);
  if (!in) return frame.bad(2, 1);
  if (!inlen) return frame.bad(2, 2);
  if (!e) return frame.bad(2, 3);
  if (!n) return frame.bad(2, 4);
  if (!bits) return frame.bad(2, 5);
  if (!out) return frame.bad(3, 6);
  u16 result;
  if (BadData(frame, inlen, bits, 5, result)) return result;
  if (!MpValid(n)) return frame.bad(23, 4);
  std::vector<u16> we = WorkingExponent(e);
  if (we.empty()) {
    AlertRaise(kAlertInconsistent);
    return frame.done();
  }
  BnErrMark mark;
  BnCtxPtr ctx(BN_CTX_new());
  BnSet k(2);
  if (!ctx || !k.ok() || !MpToBn(n, k[0]) || !MpToBn(we.data(), k[1])) {
    AlertRaise(kAlertNoMemory);
    return frame.done();
  }
  if (!Fits(k[0], *bits)) return frame.bad(23, 4);
  ExpBlocks(in, *inlen, out, *bits / 8u, k[1], k[0], false, ctx.get());
  return frame.done();
}

// The private-key step by exponent and modulus.
u16 RSADEC_C(const u8* in, const u32* inlen, u16* d, u16* n, const u16* bits, u8* out, u16* status) {
  Frame frame(84, status, in, inlen, d, n, bits, out, status);
  if (!in) return frame.bad(2, 1);
  if (!inlen) return frame.bad(2, 2);
  if (!d) return frame.bad(2, 3);
  if (!n) return frame.bad(2, 4);
  if (!bits) return frame.bad(2, 5);
  if (!out) return frame.bad(3, 6);
  u16 result;
  if (BadData(frame, inlen, bits, 5, result)) return result;
  if (!MpValid(d)) return frame.bad(23, 3);
  if (!MpValid(n)) return frame.bad(23, 4);
  BnErrMark mark;
  BnCtxPtr ctx(BN_CTX_new());
  BnSet k(2);
  if (!ctx || !k.ok() || !MpToBn(n, k[0]) || !MpToBn(d, k[1])) {
    AlertRaise(kAlertNoMemory);
    return frame.done();
  }
  if (!Fits(k[0], *bits)) return frame.bad(23, 4);
  const bool odd = BN_is_odd(k[0]);
  if (odd) BN_set_flags(k[1], BN_FLG_CONSTTIME);
  ExpBlocks(in, *inlen, out, *bits / 8u, k[1], k[0], odd, ctx.get());
  return frame.done();
}

// The private-key step by exponent and factors: the CRT values are derived
// here (p the larger factor).
u16 RSADECF(const u8* in, const u32* inlen, u16* d, u16* p, u16* q, const u16* bits, u8* out, u16* status) {
  Frame frame(85, status, in, inlen, d, p, q, bits, out, status);
  if (!in) return frame.bad(2, 1);
  if (!inlen) return frame.bad(2, 2);
  if (!d) return frame.bad(2, 3);
  if (!p) return frame.bad(2, 4);
  if (!q) return frame.bad(2, 5);
  if (!bits) return frame.bad(2, 6);
  if (!out) return frame.bad(3, 7);
  u16 result;
  if (BadData(frame, inlen, bits, 6, result)) return result;
  if (!MpValid(d)) return frame.bad(23, 3);
  BnErrMark mark;
  BnCtxPtr ctx(BN_CTX_new());
  BnSet k(8);
  BIGNUM *bd = k[0], *bp = k[1], *bq = k[2], *dP = k[3], *dQ = k[4], *qInv = k[5], *t = k[6], *nn = k[7];
  if (!ctx || !k.ok() || !MpToBn(d, bd) || !MpToBn(p, bp) || !MpToBn(q, bq)) {
    AlertRaise(kAlertNoMemory);
    return frame.done();
  }
  if (BN_cmp(bp, bq) < 0) BN_swap(bp, bq);
  if (!BN_sub(t, bp, BN_value_one()) || !BN_mod(dP, bd, t, ctx.get()) || !BN_sub(t, bq, BN_value_one()) ||
      !BN_mod(dQ, bd, t, ctx.get()) || !BN_mod_inverse(qInv, bq, bp, ctx.get())) {
    RaiseBnFailure(10);
    return frame.done();
  }
  if (!BN_mul(nn, bp, bq, ctx.get())) {
    RaiseBnFailure(10);
    return frame.done();
  }
  if (!Fits(nn, *bits)) return frame.bad(23, 4);
  CrtBlocks(in, *inlen, out, *bits / 8u, bp, bq, dP, dQ, qInv, ctx.get());
  return frame.done();
}

// The private-key step of RSADEC and RSASIGN: chooses by the arguments given.
u16 RSADECG(const u8* in, const u32* inlen, u16* d, u16* n, u16* p, u16* q, u16* dP, u16* dQ, u16* qInv,
            const u16* bits, u8* out, u16* status) {
  Frame frame(86, status, in, inlen, d, n, p, q, dP, dQ, qInv, bits, out, status);
  if (!in) return frame.bad(2, 1);
  if (!inlen) return frame.bad(2, 2);
  if (!d) return frame.bad(2, 3);
  if (!bits) return frame.bad(2, 10);
  if (!out) return frame.bad(3, 11);
  u16 result;
  if (BadData(frame, inlen, bits, 10, result)) return result;
  if (!MpValid(d)) return frame.bad(23, 3);

  if (dP && dQ && qInv) {
    if (!p) return frame.bad(2, 5);
    if (!q) return frame.bad(2, 6);
    if (!MpValid(p)) return frame.bad(23, 5);
    if (!MpValid(q)) return frame.bad(23, 6);
    if (!MpValid(dP)) return frame.bad(23, 7);
    if (!MpValid(dQ)) return frame.bad(23, 8);
    if (!MpValid(qInv)) return frame.bad(23, 9);
    BnErrMark mark;
    BnCtxPtr ctx(BN_CTX_new());
    BnSet k(6);
    if (!ctx || !k.ok() || !MpToBn(p, k[0]) || !MpToBn(q, k[1]) || !MpToBn(dP, k[2]) || !MpToBn(dQ, k[3]) ||
        !MpToBn(qInv, k[4])) {
      AlertRaise(kAlertNoMemory);
      return frame.done();
    }
    if (!BN_mul(k[5], k[0], k[1], ctx.get())) {
      RaiseBnFailure(10);
      return frame.done();
    }
    if (!Fits(k[5], *bits)) return frame.bad(23, 5);
    CrtBlocks(in, *inlen, out, *bits / 8u, k[0], k[1], k[2], k[3], k[4], ctx.get());
    return frame.done();
  }

  u16 step;
  if (p && q) {
    if (!MpValid(p)) return frame.bad(23, 5);
    if (!MpValid(q)) return frame.bad(23, 6);
    // The modulus the factors make is refused here, naming p as the CRT
    // path does, not by the inner step under its own argument numbers.
    BnErrMark mark;
    BnCtxPtr ctx(BN_CTX_new());
    BnSet k(3);
    if (!ctx || !k.ok() || !MpToBn(p, k[0]) || !MpToBn(q, k[1])) {
      AlertRaise(kAlertNoMemory);
      return frame.done();
    }
    if (!BN_mul(k[2], k[0], k[1], ctx.get())) {
      RaiseBnFailure(10);
      return frame.done();
    }
    if (!Fits(k[2], *bits)) return frame.bad(23, 5);
    step = RSADECF(in, inlen, d, p, q, bits, out, status);
  } else {
    if (!n) return frame.bad(2, 4);
    if (!MpValid(n)) return frame.bad(23, 4);
    step = RSADEC_C(in, inlen, d, n, bits, out, status);
  }
  if (step) AlertRaise(step);
  return frame.done();
}

}  // namespace qel

using namespace qel;

extern "C" {

QEL_API u16 QELCALL RSAGENK(const u8* seed, const u16* bits, const u16* e, u16* n, u16* d, u16* p, u16* q,
                            u16* dP, u16* dQ, u16* qInv, u16* status) {
  Frame frame(78, status, seed, bits, e, n, d, p, q, dP, dQ, qInv, status);
  if (!seed) return frame.bad(2, 1);
  if (!bits) return frame.bad(2, 2);
  if (BadBits(*bits)) return frame.bad(12, 2);
  if (!e) return frame.bad(2, 3);
  u16* outs[] = {n, d, p, q, dP, dQ, qInv};
  for (u16 i = 0; i < 7; ++i)
    if (!outs[i]) return frame.bad(3, static_cast<u16>(4 + i));
  // An even exponent can never be coprime to p - 1: refused like an invalid
  // one instead of searching for ever.
  std::vector<u16> we = WorkingExponent(e);
  if (we.empty() || !(we[we[0]] & 1)) {
    AlertRaise(kAlertInconsistent);
    return frame.done();
  }

  RndSetSeed(seed, 8);
  BnErrMark mark;
  BnCtxPtr ctx(BN_CTX_new());
  BnSet k(11);
  BIGNUM *be = k[0], *bp = k[1], *bq = k[2], *bn = k[3], *bd = k[4], *bdP = k[5], *bdQ = k[6], *bqInv = k[7],
         *p1 = k[8], *q1 = k[9], *t = k[10];
  if (!ctx || !k.ok() || !MpToBn(we.data(), be)) {
    AlertRaise(kAlertNoMemory);
    return frame.done();
  }
  const int pbits = (*bits + 1) / 2, qbits = *bits - pbits;
  auto fail = [&] {
    RaiseBnFailure(10);
    return frame.done();
  };
  // p, then q, each until its p - 1 is coprime to e (and q differs from p).
  for (;;) {
    if (!RndPrime(bp, pbits, false, 0, 0, ctx.get())) return fail();
    if (!BN_sub(p1, bp, BN_value_one()) || !BN_gcd(t, p1, be, ctx.get())) return fail();
    if (BN_is_one(t)) break;
  }
  for (;;) {
    if (!RndPrime(bq, qbits, false, 0, 0, ctx.get())) return fail();
    if (!BN_sub(q1, bq, BN_value_one()) || !BN_gcd(t, q1, be, ctx.get())) return fail();
    if (BN_is_one(t) && BN_cmp(bp, bq) != 0) break;
  }
  if (BN_cmp(bp, bq) < 0) {
    BN_swap(bp, bq);
    BN_swap(p1, q1);
  }
  BN_set_flags(bd, BN_FLG_CONSTTIME);
  if (!BN_mul(bn, bp, bq, ctx.get()) || !BN_mul(t, p1, q1, ctx.get()) || !BN_mod_inverse(bd, be, t, ctx.get()) ||
      !BN_mod(bdP, bd, p1, ctx.get()) || !BN_mod(bdQ, bd, q1, ctx.get()) ||
      !BN_mod_inverse(bqInv, bq, bp, ctx.get()))
    return fail();
  if (!MpFromBn(bn, n) || !MpFromBn(bd, d) || !MpFromBn(bp, p) || !MpFromBn(bq, q) || !MpFromBn(bdP, dP) ||
      !MpFromBn(bdQ, dQ) || !MpFromBn(bqInv, qInv)) {
    AlertRaise(kAlertNoMemory);
    return frame.done();
  }
  return frame.done();
}

QEL_API u16 QELCALL RSAENC(const u8* in, const u32* inlen, const u16* e, u16* n, const u16* bits, u8* out,
                           u16* status) {
  TraceOnlyFrame frame(77, in, inlen, e, n, bits, out, status);
  RSAENC_C(in, inlen, e, n, bits, out, status);
  return frame.done();
}

QEL_API u16 QELCALL RSACHK(const u8* in, const u32* inlen, const u16* e, u16* n, const u16* bits, u8* out,
                           u16* status) {
  TraceOnlyFrame frame(87, in, inlen, e, n, bits, out, status);
  RSAENC_C(in, inlen, e, n, bits, out, status);
  return frame.done();
}

QEL_API u16 QELCALL RSADEC(const u8* in, const u32* inlen, u16* d, u16* n, u16* p, u16* q, u16* dP, u16* dQ,
                           u16* qInv, const u16* bits, u8* out, u16* status) {
  TraceOnlyFrame frame(76, in, inlen, d, n, p, q, dP, dQ, qInv, bits, out, status);
  RSADECG(in, inlen, d, n, p, q, dP, dQ, qInv, bits, out, status);
  return frame.done();
}

QEL_API u16 QELCALL RSASIGN(const u8* in, const u32* inlen, u16* d, u16* n, u16* p, u16* q, u16* dP, u16* dQ,
                            u16* qInv, const u16* bits, u8* out, u16* status) {
  TraceOnlyFrame frame(88, in, inlen, d, n, p, q, dP, dQ, qInv, bits, out, status);
  RSADECG(in, inlen, d, n, p, q, dP, dQ, qInv, bits, out, status);
  return frame.done();
}

}  // extern "C"
