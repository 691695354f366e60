// RSA, DSS and Diffie-Hellman beside OpenSSL on the same keys.
//
// Each Ratio/... benchmark runs both sides in turn in every iteration and
// reports ours_per_s, theirs_per_s and ratio = our rate / theirs (above 1:
// ours is faster). The private RSA operation runs by CRT with every key
// number given, as the key files hand them over.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "qel.h"
#include "side_by_side.h"

namespace {

using Num = std::vector<u16>;
using Bytes = std::vector<u8>;
using qel::Work;

// A number is a count word and then that many 16-bit words, most significant first: {2, 1, 1}
// becomes 1 * 65536 + 1 = 65537, and a count of 0 gives zero. The caller owns the result.
BIGNUM* ToBn(const Num& a) {
  BIGNUM* bn = BN_new();
  BN_zero(bn);
  for (u16 i = 1; i <= a[0]; ++i) {
    BN_lshift(bn, bn, 16);
    BN_add_word(bn, a[i]);
  }
  return bn;
}
// One count word and room for 1099 more; a 2048-bit number takes 128.
Num Out() { return Num(1100, 0); }

// Both sides in turn in every iteration; the rates are operations a second.
void Ratio(benchmark::State& state, const Work& ours, const Work& theirs) {
  const qel::SideSeconds secs = qel::TimeInTurn(state, ours, theirs);
  const double n = static_cast<double>(state.iterations());
  // 100 passes taking 0.5 s for ours and 1 s for theirs give rates of 200 and 100 and a ratio of
  // 2.
  state.counters["ours_per_s"] = n / secs.ours;
  state.counters["theirs_per_s"] = n / secs.theirs;
  state.counters["ratio"] = secs.theirs / secs.ours;
}

// One 2048-bit key made by RSAGENK, and libcrypto's RSA on its numbers.
struct RsaKey {
  u16 bits = 2048;
  Num e{2, 1, 1}, n = Out(), d = Out(), p = Out(), q = Out(), dP = Out(), dQ = Out(), qInv = Out();
  RSA* rsa = nullptr;
  Bytes block;
  RsaKey() {
    const u8 seed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    u16 status;
    RSAGENK(seed, &bits, e.data(), n.data(), d.data(), p.data(), q.data(), dP.data(), dQ.data(), qInv.data(),
            &status);
    // The set0 calls hand the new BIGNUMs over to rsa, so RSA_free in the destructor releases them
    // too.
    rsa = RSA_new();
    RSA_set0_key(rsa, ToBn(n), ToBn(e), ToBn(d));
    RSA_set0_factors(rsa, ToBn(p), ToBn(q));
    RSA_set0_crt_params(rsa, ToBn(dP), ToBn(dQ), ToBn(qInv));
    block.resize(bits / 8);
    u32 x = 0x9E3779B9u;
    for (u8& c : block) c = static_cast<u8>((x = x * 1664525u + 1013904223u) >> 24);
    // At most 0x3F on top keeps the block under 2^2046, and a 2048-bit n is at least 2^2047; raw
    // RSA needs an input smaller than the modulus.
    block[0] &= 0x3F;  // below n
  }
  ~RsaKey() { RSA_free(rsa); }
};

RsaKey& Key() {
  static RsaKey key;
  return key;
}

// Both exports take the same arguments and face the same unpadded private operation. Without
// padding the output depends on block and key alone, so a and b must match.
void RsaPrivate(benchmark::State& state, bool sign) {
  RsaKey& k = Key();
  Bytes a(k.block.size()), b(k.block.size());
  u32 len = static_cast<u32>(k.block.size());
  auto fn = sign ? RSASIGN : RSADEC;
  Ratio(
      state,
      [&] {
        u16 status;
        fn(k.block.data(), &len, k.d.data(), k.n.data(), k.p.data(), k.q.data(), k.dP.data(), k.dQ.data(),
           k.qInv.data(), &k.bits, a.data(), &status);
      },
      [&] { RSA_private_decrypt(static_cast<int>(len), k.block.data(), b.data(), k.rsa, RSA_NO_PADDING); });
  if (a != b) state.SkipWithError("results differ");
}

void RsaPublic(benchmark::State& state) {
  RsaKey& k = Key();
  Bytes a(k.block.size()), b(k.block.size());
  u32 len = static_cast<u32>(k.block.size());
  Ratio(
      state,
      [&] {
        u16 status;
        RSAENC(k.block.data(), &len, k.e.data(), k.n.data(), &k.bits, a.data(), &status);
      },
      [&] { RSA_public_encrypt(static_cast<int>(len), k.block.data(), b.data(), k.rsa, RSA_NO_PADDING); });
  if (a != b) state.SkipWithError("results differ");
}

// Ours repeats one fixed seed while libcrypto draws new random primes in every pass, so its time
// varies. The results go to local vectors to leave the shared key's numbers alone.
void RsaGenerate(benchmark::State& state) {
  RsaKey& k = Key();
  Num n = Out(), d = Out(), p = Out(), q = Out(), dP = Out(), dQ = Out(), qInv = Out(), e = {0};
  BIGNUM* f4 = BN_new();
  BN_set_word(f4, 65537);
  Ratio(
      state,
      [&] {
        const u8 seed[8] = {8, 7, 6, 5, 4, 3, 2, 1};
        u16 status;
        RSAGENK(seed, &k.bits, e.data(), n.data(), d.data(), p.data(), q.data(), dP.data(), dQ.data(), qInv.data(),
                &status);
      },
      [&] {
        RSA* r = RSA_new();
        RSA_generate_key_ex(r, 2048, f4, nullptr);
        RSA_free(r);
      });
  BN_free(f4);
}

// A DSS domain of `bits` bits and a key from the exports, and libcrypto's
// DSA on them.
struct DssKey {
  Num p = Out(), q = Out(), g = Out(), x = Out(), y = Out();
  DSA* dsa = nullptr;
  Bytes msg = Bytes(64, 0x5A);
  u8 digest[20];
  // DSSPARAM runs first because DSSGENK needs its p, q and g to make x and y. DSA_set0_key takes
  // the public number first, so y precedes x; dsa then owns the BIGNUMs.
  explicit DssKey(u16 bits) {
    Bytes seed(20, 0x42), keySeed(20, 0x17);
    u16 slen = 20, L = bits, counter, status;
    DSSPARAM(seed.data(), &slen, &L, p.data(), q.data(), g.data(), &counter, &status);
    DSSGENK(p.data(), q.data(), g.data(), keySeed.data(), &slen, x.data(), y.data(), &status);
    dsa = DSA_new();
    DSA_set0_pqg(dsa, ToBn(p), ToBn(q), ToBn(g));
    DSA_set0_key(dsa, ToBn(y), ToBn(x));
    // libcrypto's DSA calls take a digest where the exports take the message. It is made once
    // here, so hashing the 64 bytes counts in our time only.
    unsigned int n = 20;
    EVP_Digest(msg.data(), msg.size(), digest, &n, EVP_sha1(), nullptr);
  }
  ~DssKey() { DSA_free(dsa); }
};

// The first call makes both keys, whichever size is asked for; a size other than 512 gets the
// 1024-bit one.
DssKey& Dss(int64_t bits) {
  static DssKey key512(512), key1024(1024);
  return bits == 512 ? key512 : key1024;
}

// The signatures are not compared: libcrypto picks a random nonce for each, so its r and s differ
// from ours.
void DssSign(benchmark::State& state) {
  DssKey& k = Dss(state.range(0));
  Num r = Out(), s = Out();
  Bytes seed(20, 0x99);
  u16 slen = 20;
  u32 mlen = static_cast<u32>(k.msg.size());
  Ratio(
      state,
      [&] {
        u16 status;
        DSSSIGN(k.msg.data(), &mlen, k.p.data(), k.q.data(), k.g.data(), k.x.data(), seed.data(), &slen, r.data(),
                s.data(), &status);
      },
      [&] { DSA_SIG_free(DSA_do_sign(k.digest, 20, k.dsa)); });
}

void DssCheck(benchmark::State& state) {
  DssKey& k = Dss(state.range(0));
  Num r = Out(), s = Out();
  Bytes seed(20, 0x99);
  u16 slen = 20, status;
  u32 mlen = static_cast<u32>(k.msg.size());
  // Made once outside the timing; both sides then verify this one signature.
  DSSSIGN(k.msg.data(), &mlen, k.p.data(), k.q.data(), k.g.data(), k.x.data(), seed.data(), &slen, r.data(),
          s.data(), &status);
  DSA_SIG* sig = DSA_SIG_new();
  DSA_SIG_set0(sig, ToBn(r), ToBn(s));
  // Both start as failures: DSSCHK returns 0 for a good signature, DSA_do_verify returns 1.
  u16 ours = 1;
  int theirs = 0;
  Ratio(
      state,
      [&] {
        ours = DSSCHK(k.msg.data(), &mlen, k.p.data(), k.q.data(), k.g.data(), k.y.data(), r.data(), s.data(),
                      &status);
      },
      [&] { theirs = DSA_do_verify(k.digest, 20, sig, k.dsa); });
  DSA_SIG_free(sig);
  if (ours != 0 || theirs != 1) state.SkipWithError("signature not verified");
}

void DhParams(benchmark::State& state) {
  Num p = Out(), g = Out();
  Ratio(
      state,
      [&] {
        const u8 seed[8] = {3, 1, 4, 1, 5, 9, 2, 6};
        u16 bits = 1024, status;
        // Set again in every pass: one word of value 2, the generator libcrypto is given as well.
        g[0] = 1, g[1] = 2;
        DHPARAM(seed, &bits, p.data(), g.data(), &status);
      },
      [&] {
        DH* dh = DH_new();
        DH_generate_parameters_ex(dh, 1024, 2, nullptr);
        DH_free(dh);
      });
}

// BENCHMARK_CAPTURE puts the function's name in front, so these two are listed as
// RsaPrivate/Ratio/... and a filter of ^Ratio passes them by.
BENCHMARK_CAPTURE(RsaPrivate, Ratio/RSADEC_2048_vs_RSA_private_decrypt, false);
BENCHMARK_CAPTURE(RsaPrivate, Ratio/RSASIGN_2048_vs_RSA_private_decrypt, true);
BENCHMARK(RsaPublic)->Name("Ratio/RSAENC_2048_vs_RSA_public_encrypt");
BENCHMARK(RsaGenerate)->Name("Ratio/RSAGENK_2048_vs_RSA_generate_key_ex")->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(DssSign)->Name("Ratio/DSSSIGN_vs_DSA_do_sign")->Arg(512)->Arg(1024);
BENCHMARK(DssCheck)->Name("Ratio/DSSCHK_vs_DSA_do_verify")->Arg(512)->Arg(1024);
// The pass count is fixed at three; libcrypto searches for a new random safe prime in each, so the
// ratio can shift between runs.
BENCHMARK(DhParams)->Name("Ratio/DHPARAM_1024_vs_DH_generate_parameters_ex")->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
