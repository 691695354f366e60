// RSA: generated keys checked for every relation between their numbers, the
// four operations against libcrypto's raw RSA on the same key, the argument
// checks and the failures of the library's arithmetic.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include "crypto/mpgen.h"
#include "crypto/mpnum.h"
#include "support/function_table.h"
#include "support/alerts.h"
#include "support/trace.h"
#include "bignum_oracle.h"

namespace qel {

// Declared in bignum_oracle.h for the public-key tests that share it.
u16 AlertParamOf(const std::function<void()>& call) {
  // mkstemp creates the file and fills in the X's, so each call logs to its own path. The
  // descriptor is closed at once because the trace log is opened by name.
  char path[] = "/tmp/qelpkXXXXXX";
  int fd = mkstemp(path);
  // 0xFFFF matches no expected argument number, so a failed setup shows up as a failed comparison.
  // The call under test has not run in that case.
  if (fd < 0) return 0xFFFF;
  close(fd);
  ResetTraceForTests();
  // The length counts the characters of the path without its terminating zero.
  u32 n = static_cast<u32>(std::strlen(path));
  u16 on = 1, off = 0, st;
  TRLOG(path, &n, nullptr);
  TRDEBUG(&on, &st);
  call();
  TRDEBUG(&off, &st);
  // Tracing is shut down before the file is read back, so the text is taken from a log that is no
  // longer in use.
  ResetTraceForTests();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  const std::string all = text.str(), key = "parameter nr. ";
  // The last note in the log wins. Text ending in "parameter nr. 10" gives 10, since atoi stops at
  // the first character that is not a digit; a log with no note gives 0.
  const size_t at = all.rfind(key);
  return at == std::string::npos ? 0 : static_cast<u16>(std::atoi(all.c_str() + at + key.size()));
}

namespace {

using Bytes = std::vector<u8>;

// An output buffer far larger than the keys made here need. The fill also covers element 0, the
// digit count, so a count still reading 0xDEAD means the export wrote nothing.
Num Out() { return Num(1100, 0xDEAD); }

// Each Num holds its digit count in element 0, followed by that many 16-bit digits, most
// significant first. A 1024-bit n therefore has n[0] = 64 and its top digit in n[1].
struct Key {
  u16 bits;
  Num n, e, d, p, q, dP, dQ, qInv;
};

// Makes a key through RSAGENK and expects success. The default e has a digit count of 0, which
// asks for the exponent 65537.
Key Generate(u16 bits, Num e = {0}) {
  Key k{bits, Out(), e, Out(), Out(), Out(), Out(), Out(), Out()};
  const u8 seed[8] = {1, 2, 3, 4, 5, 6, 7, static_cast<u8>(bits)};
  u16 status = 0xFFFF;
  u16 rc = RSAGENK(seed, &bits, k.e.data(), k.n.data(), k.d.data(), k.p.data(), k.q.data(), k.dP.data(),
                   k.dQ.data(), k.qInv.data(), &status);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(status, 0);
  // The outputs come back in 1100-element buffers. Trim cuts off the unused rest, so that keys can
  // be compared and copied as plain vectors.
  for (Num* x : {&k.n, &k.d, &k.p, &k.q, &k.dP, &k.dQ, &k.qInv}) *x = Trim(*x);
  // The export leaves a count of 0 as it was, so the exponent it stands for is filled in here:
  // digits 1 and 1 are 1 * 65536 + 1 = 65537. Later calls and the libcrypto key then have a real
  // number to use.
  if (k.e[0] == 0) k.e = {2, 1, 1};
  return k;
}

// The 1024-bit key most tests share, made once.
const Key& SharedKey() {
  // Built on first use and const afterwards. The exports take writable pointers and may rewrite
  // the numbers, so tests must pass them a copy, never this object.
  static const Key key = Generate(1024);
  return key;
}

// libcrypto's RSA object on the same numbers.
struct RsaFree {
  // RSA_free also frees the numbers that the object has taken over.
  void operator()(RSA* r) const { RSA_free(r); }
};
std::unique_ptr<RSA, RsaFree> OpenSslKey(const Key& k) {
  std::unique_ptr<RSA, RsaFree> rsa(RSA_new());
  // The set0 functions take ownership of the numbers passed to them, hence release(); keeping the
  // smart pointers alive would free each number twice.
  RSA_set0_key(rsa.get(), ToBn(k.n).release(), ToBn(k.e).release(), ToBn(k.d).release());
  RSA_set0_factors(rsa.get(), ToBn(k.p).release(), ToBn(k.q).release());
  RSA_set0_crt_params(rsa.get(), ToBn(k.dP).release(), ToBn(k.dQ).release(), ToBn(k.qInv).release());
  return rsa;
}

// Blocks below n: random bytes with the top byte kept small.
Bytes Blocks(const Key& k, int count, u32 seed) {
  // A fixed seed gives the same blocks on every run, so a failure can be reproduced.
  std::mt19937 rng(seed);
  const u32 block = k.bits / 8u;
  Bytes data(block * count);
  for (auto& b : data) b = static_cast<u8>(rng());
  // Blocks are big-endian and n has its top bit set, so its first byte is at least 0x80. A first
  // byte of at most 0x3F keeps the block below n, which libcrypto's unpadded RSA requires and a
  // round trip needs.
  for (int i = 0; i < count; ++i) data[i * block] &= 0x3F;
  return data;
}

TEST(RsaTest, GeneratedKeysHoldEveryRelation) {
  BnCtxPtr ctx(BN_CTX_new());
  for (u16 bits : {512, 1024, 2048}) {
    // One arm of the conditional is a temporary, so the result is one too: the shared key is
    // copied, and binding to the reference keeps the object alive for the whole loop body.
    const Key& k = bits == 1024 ? SharedKey() : Generate(bits);
    SCOPED_TRACE(bits);
    // Element 1 is the most significant digit, so a zero there would mean the number was not
    // returned in its shortest form.
    for (const Num* x : {&k.n, &k.d, &k.p, &k.q, &k.dP, &k.dQ, &k.qInv}) ASSERT_NE((*x)[1], 0) << "leading zero";
    BnPtr n = ToBn(k.n), e = ToBn(k.e), d = ToBn(k.d), p = ToBn(k.p), q = ToBn(k.q);
    BnPtr dP = ToBn(k.dP), dQ = ToBn(k.dQ), qInv = ToBn(k.qInv);
    BnPtr t(BN_new()), p1(BN_new()), q1(BN_new()), phi(BN_new());
    EXPECT_EQ(BN_num_bits(n.get()), bits);
    EXPECT_EQ(BN_num_bits(p.get()), bits / 2);
    EXPECT_EQ(BN_num_bits(q.get()), bits / 2);
    // The bit counts above already fix the top bit; this checks the one below it. Both factors are
    // then at least 3/4 of their power of two, and since 3/4 * 3/4 = 9/16 is more than half, the
    // product always has the full key length.
    EXPECT_TRUE(BN_is_bit_set(p.get(), bits / 2 - 2) && BN_is_bit_set(q.get(), bits / 2 - 2)) << "two top bits";
    EXPECT_GT(BN_cmp(p.get(), q.get()), 0) << "p is the larger factor";
    EXPECT_EQ(BN_check_prime(p.get(), ctx.get(), nullptr), 1);
    EXPECT_EQ(BN_check_prime(q.get(), ctx.get(), nullptr), 1);
    BN_mul(t.get(), p.get(), q.get(), ctx.get());
    EXPECT_EQ(BN_cmp(t.get(), n.get()), 0) << "n = p q";
    BN_sub(p1.get(), p.get(), BN_value_one());
    BN_sub(q1.get(), q.get(), BN_value_one());
    // phi is (p - 1)(q - 1) and not the least common multiple, so d is expected to be the inverse
    // of e modulo this product and smaller than it.
    BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
    BN_mod_mul(t.get(), e.get(), d.get(), phi.get(), ctx.get());
    EXPECT_TRUE(BN_is_one(t.get())) << "e d = 1 mod phi";
    EXPECT_LT(BN_cmp(d.get(), phi.get()), 0);
    BN_mod(t.get(), d.get(), p1.get(), ctx.get());
    EXPECT_EQ(BN_cmp(t.get(), dP.get()), 0) << "dP";
    BN_mod(t.get(), d.get(), q1.get(), ctx.get());
    EXPECT_EQ(BN_cmp(t.get(), dQ.get()), 0) << "dQ";
    BN_mod_mul(t.get(), q.get(), qInv.get(), p.get(), ctx.get());
    EXPECT_TRUE(BN_is_one(t.get())) << "q qInv = 1 mod p";
    EXPECT_LT(BN_cmp(qInv.get(), p.get()), 0);
  }
}

TEST(RsaTest, SmallKeyAndOwnExponent) {
  // 64 bits: two 32-bit factors, p the larger.
  Key k = Generate(64);
  // 64 bits are four 16-bit digits, and each 32-bit factor takes two.
  EXPECT_EQ(k.n[0], 4);
  EXPECT_EQ(k.p[0], 2);
  EXPECT_EQ(k.q[0], 2);
  EXPECT_GT(BN_cmp(ToBn(k.p).get(), ToBn(k.q).get()), 0);
  // The caller's e, with a leading zero digit, is used but never rewritten.
  Num e3 = {2, 0, 3};
  // The count is 2 here, so Generate does not substitute 65537, and k3.e is the very array the
  // export was given. Comparing it with e3 shows that the leading zero digit is still in place.
  Key k3 = Generate(512, e3);
  EXPECT_EQ(k3.e, e3);
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr phi(BN_new()), p1(BN_new()), q1(BN_new()), t(BN_new()), three(BN_new());
  BN_sub(p1.get(), ToBn(k3.p).get(), BN_value_one());
  BN_sub(q1.get(), ToBn(k3.q).get(), BN_value_one());
  BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
  BN_set_word(three.get(), 3);
  BN_mod_mul(t.get(), three.get(), ToBn(k3.d).get(), phi.get(), ctx.get());
  EXPECT_TRUE(BN_is_one(t.get())) << "3 d = 1 mod phi";
}

TEST(RsaTest, OperationsMatchOpenSsl) {
  const Key& k = SharedKey();
  auto ossl = OpenSslKey(k);
  const u32 block = k.bits / 8u;
  Bytes data = Blocks(k, 3, 7);
  u32 len = static_cast<u32>(data.size());
  // The copy also keeps the shared key unchanged for the other tests.
  Key w = k;  // the exports normalise in place
  Bytes expect(len), got(len);

  // Public operation (encipher and check are the same raw step).
  for (u32 off = 0; off < len; off += block)
    ASSERT_EQ(RSA_public_encrypt(block, data.data() + off, expect.data() + off, ossl.get(), RSA_NO_PADDING),
              static_cast<int>(block));
  u16 status = 0xFFFF;
  // One call handles all three blocks, while libcrypto was called once per block above; equal
  // buffers show that the blocks are processed independently.
  ASSERT_EQ(RSAENC(data.data(), &len, w.e.data(), w.n.data(), &w.bits, got.data(), &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got, expect);
  // Clearing the buffer keeps the previous correct result from hiding a call that writes nothing.
  std::fill(got.begin(), got.end(), 0);
  ASSERT_EQ(RSACHK(data.data(), &len, w.e.data(), w.n.data(), &w.bits, got.data(), &status), 0);
  EXPECT_EQ(got, expect);
  // A count of 0 stands for 65537.
  Num e0 = {0};
  std::fill(got.begin(), got.end(), 0);
  ASSERT_EQ(RSAENC(data.data(), &len, e0.data(), w.n.data(), &w.bits, got.data(), &status), 0);
  EXPECT_EQ(got, expect);
  EXPECT_EQ(e0[0], 0);

  // Private operation, through each of the three branches.
  for (u32 off = 0; off < len; off += block)
    ASSERT_EQ(RSA_private_encrypt(block, data.data() + off, expect.data() + off, ossl.get(), RSA_NO_PADDING),
              static_cast<int>(block));
  // The flags say which pointers are passed; the others are NULL, and that is how the export picks
  // its method. d is passed in each case. All three must agree, because the result modulo n does
  // not depend on the way it is computed.
  struct Branch {
    const char* name;
    bool n, pq, crt;
  } branches[] = {{"crt", false, true, true}, {"factors", false, true, false}, {"modulus", true, false, false}};
  for (auto& b : branches) {
    for (auto fn : {RSADEC, RSASIGN}) {
      std::fill(got.begin(), got.end(), 0);
      ASSERT_EQ(fn(data.data(), &len, w.d.data(), b.n ? w.n.data() : nullptr, b.pq ? w.p.data() : nullptr,
                   b.pq ? w.q.data() : nullptr, b.crt ? w.dP.data() : nullptr, b.crt ? w.dQ.data() : nullptr,
                   b.crt ? w.qInv.data() : nullptr, &w.bits, got.data(), &status),
                0)
          << b.name;
      EXPECT_EQ(got, expect) << b.name;
    }
  }
  // The factors in either order give the same result.
  std::fill(got.begin(), got.end(), 0);
  // No CRT values are given, so they have to be derived from d and the factors, and a qInv taken
  // for the wrong order would give a different result.
  ASSERT_EQ(RSADEC(data.data(), &len, w.d.data(), nullptr, w.q.data(), w.p.data(), nullptr, nullptr, nullptr,
                   &w.bits, got.data(), &status),
            0);
  EXPECT_EQ(got, expect);

  // Round trip: decipher what was enciphered.
  Bytes enc(len), dec(len);
  ASSERT_EQ(RSAENC(data.data(), &len, w.e.data(), w.n.data(), &w.bits, enc.data(), &status), 0);
  ASSERT_EQ(RSADEC(enc.data(), &len, w.d.data(), w.n.data(), w.p.data(), w.q.data(), w.dP.data(), w.dQ.data(),
                   w.qInv.data(), &w.bits, dec.data(), &status),
            0);
  // This holds because Blocks keeps the data below n; a larger block would come back reduced
  // modulo n.
  EXPECT_EQ(dec, data);
}

TEST(RsaTest, BlocksAboveTheModulusAndShortResults) {
  const Key& k = SharedKey();
  Key w = k;
  const u32 block = k.bits / 8u;
  BnCtxPtr ctx(BN_CTX_new());
  // A block of all ones exceeds n: the result is that of the block minus n.
  Bytes high(block, 0xFF), reduced(block);
  BnPtr x(BN_bin2bn(high.data(), static_cast<int>(block), nullptr));
  // A single subtraction is enough: n has its top bit set, so 2n is at least 2^1024 and the block,
  // 2^1024 - 1, is less than 2n.
  BN_sub(x.get(), x.get(), ToBn(k.n).get());
  BN_bn2binpad(x.get(), reduced.data(), static_cast<int>(block));
  Bytes a(block), b(block);
  u16 status;
  ASSERT_EQ(RSAENC(high.data(), &block, w.e.data(), w.n.data(), &w.bits, a.data(), &status), 0);
  ASSERT_EQ(RSAENC(reduced.data(), &block, w.e.data(), w.n.data(), &w.bits, b.data(), &status), 0);
  EXPECT_EQ(a, b);
  // The unreduced block goes through the CRT branch and the reduced one through the modulus
  // branch, so the comparison covers the reduction in one and the agreement of both.
  ASSERT_EQ(RSASIGN(high.data(), &block, w.d.data(), nullptr, w.p.data(), w.q.data(), w.dP.data(), w.dQ.data(),
                    w.qInv.data(), &w.bits, a.data(), &status),
            0);
  ASSERT_EQ(RSASIGN(reduced.data(), &block, w.d.data(), w.n.data(), nullptr, nullptr, nullptr, nullptr, nullptr,
                    &w.bits, b.data(), &status),
            0);
  EXPECT_EQ(a, b);
  // Zero gives zero, one gives one, right-aligned with zero bytes in front.
  Bytes zero(block, 0), one(block, 0);
  one[block - 1] = 1;
  for (const Bytes* in : {&zero, &one}) {
    // The 0xAA fill proves that the zero bytes in front are written and not just left over.
    Bytes out(block, 0xAA);
    ASSERT_EQ(RSADEC(in->data(), &block, w.d.data(), nullptr, w.p.data(), w.q.data(), w.dP.data(), w.dQ.data(),
                     w.qInv.data(), &w.bits, out.data(), &status),
              0);
    EXPECT_EQ(out, *in);
  }
}

TEST(RsaTest, NormalisesTheCallersNumbers) {
  Key w = SharedKey();
  const u32 block = w.bits / 8u;
  Bytes data = Blocks(w, 1, 9), a(block), b(block);
  u16 status;
  ASSERT_EQ(RSAENC(data.data(), &block, w.e.data(), w.n.data(), &w.bits, a.data(), &status), 0);
  // The same n with one zero digit in front: for 1024 bits the count becomes 65, and the 64 real
  // digits start at element 2.
  Num padded(w.n.size() + 1);
  padded[0] = static_cast<u16>(w.n[0] + 1);
  padded[1] = 0;
  std::copy(w.n.begin() + 1, w.n.end(), padded.begin() + 2);
  ASSERT_EQ(RSAENC(data.data(), &block, w.e.data(), padded.data(), &w.bits, b.data(), &status), 0);
  EXPECT_EQ(a, b);
  // The call has rewritten the array itself: the count is back to 64 and the digits have moved up
  // by one. Trim drops the element left over at the end.
  EXPECT_EQ(Trim(padded), w.n);
}

// The checks, one bad argument per row, in the order the exports run them:
// the alert and the argument number its note names (0: no note).
TEST(RsaTest, ArgumentChecks) {
  Key w = SharedKey();
  u16 bits = w.bits;
  const u32 block = bits / 8u;
  Bytes in(2 * block, 1), out(2 * block);
  struct Args {
    const u8* in;
    const u32* inlen;
    u16 *e, *d, *n, *p, *q, *dP, *dQ, *qInv;
    const u16* bits;
    u8* out;
  };
  // odd is 129 bytes for the 1024-bit key, one whole block and one byte more.
  u32 len = 2 * block, zero = 0, odd = block + 1, huge = 0x80000000u;
  u16 badBits = 100, bits16k = 16448;
  // Two ways to write zero: one digit of value 0, and no digits at all.
  Num zeroNum = {1, 0}, emptyNum = {0};
  // One digit more than n, all of them 0xFFFF, so stripping leading zeros cannot bring it down to
  // the key length.
  Num longN(w.n.size() + 1, 0xFFFF);
  longN[0] = static_cast<u16>(w.n[0] + 1);
  // A code of 0 means the call passes. RSAENC takes no factors, so bad ones do not affect it;
  // RSADEC gets every number here and works from the CRT values, so a bad n goes unnoticed. In the
  // "d/e empty" row e is a zero digit instead, because an empty e would be valid and mean 65537.
  struct Case {
    const char* name;
    std::function<void(Args&)> change;
    u16 encCode, encParam;  // RSAENC
    u16 decCode, decParam;  // RSADEC with every number given
  } cases[] = {
      {"in", [](Args& a) { a.in = nullptr; }, 2, 1, 2, 1},
      {"inlen", [](Args& a) { a.inlen = nullptr; }, 2, 2, 2, 2},
      {"e/d", [](Args& a) { a.e = a.d = nullptr; }, 2, 3, 2, 3},
      {"bits", [](Args& a) { a.bits = nullptr; }, 2, 5, 2, 10},
      {"out", [](Args& a) { a.out = nullptr; }, 3, 6, 3, 11},
      {"len 0", [&](Args& a) { a.inlen = &zero; }, 5, 2, 5, 2},
      {"len 2^31", [&](Args& a) { a.inlen = &huge; }, 5, 2, 5, 2},
      {"bits 100", [&](Args& a) { a.bits = &badBits; }, 12, 5, 12, 10},
      {"bits 16448", [&](Args& a) { a.bits = &bits16k; }, 12, 5, 12, 10},
      {"part block", [&](Args& a) { a.inlen = &odd; }, 5, 2, 5, 2},
      // An invalid public exponent has no argument number.
      {"d/e zero", [&](Args& a) { a.e = a.d = zeroNum.data(); }, 23, 0, 23, 3},
      {"d/e empty", [&](Args& a) { a.d = emptyNum.data(); a.e = zeroNum.data(); }, 23, 0, 23, 3},
      {"n zero", [&](Args& a) { a.n = zeroNum.data(); }, 23, 4, 0, 0},
      {"n too long", [&](Args& a) { a.n = longN.data(); }, 23, 4, 0, 0},
      {"p zero", [&](Args& a) { a.p = zeroNum.data(); }, 0, 0, 23, 5},
      {"q empty", [&](Args& a) { a.q = emptyNum.data(); }, 0, 0, 23, 6},
      {"dP zero", [&](Args& a) { a.dP = zeroNum.data(); }, 0, 0, 23, 7},
      {"dQ zero", [&](Args& a) { a.dQ = zeroNum.data(); }, 0, 0, 23, 8},
      {"qInv zero", [&](Args& a) { a.qInv = zeroNum.data(); }, 0, 0, 23, 9},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh numbers for each row, since a call may normalise them in place; the two zero values
    // are reset for the same reason.
    Key k = w;
    zeroNum = {1, 0};
    emptyNum = {0};
    Args a{in.data(), &len, k.e.data(), k.d.data(), k.n.data(), k.p.data(), k.q.data(),
           k.dP.data(), k.dQ.data(), k.qInv.data(), &bits, out.data()};
    c.change(a);
    u16 status = 0xFFFF, rc = 0xFFFF;
    // The lambda stores the return code in rc, so one call yields both the argument number from
    // the trace log and the alert itself.
    EXPECT_EQ(AlertParamOf([&] { rc = RSAENC(a.in, a.inlen, a.e, a.n, a.bits, a.out, &status); }), c.encParam);
    EXPECT_EQ(rc, c.encCode);
    EXPECT_EQ(status, c.encCode);
    EXPECT_EQ(AlertParamOf([&] {
                rc = RSADEC(a.in, a.inlen, a.d, a.n, a.p, a.q, a.dP, a.dQ, a.qInv, a.bits, a.out, &status);
              }),
              c.decParam);
    EXPECT_EQ(rc, c.decCode);
    EXPECT_EQ(status, c.decCode);
  }

  // The other branches: the CRT values need p and q, the modulus branch n;
  // a modulus longer than the key length is refused by each of them.
  Key k = w;
  // CRT values without both factors are refused even though n is given. Without CRT values a
  // single factor is ignored and n is needed, as in "no n" and "n zero". When the factors are too
  // long together, the note names argument 5 although the long one is q.
  struct Branch {
    const char* name;
    u16 *n, *p, *q, *dP, *dQ, *qInv;
    u16 code, param;
  } branches[] = {
      {"crt without p", k.n.data(), nullptr, k.q.data(), k.dP.data(), k.dQ.data(), k.qInv.data(), 2, 5},
      {"crt without q", k.n.data(), k.p.data(), nullptr, k.dP.data(), k.dQ.data(), k.qInv.data(), 2, 6},
      {"no n", nullptr, nullptr, k.q.data(), nullptr, nullptr, nullptr, 2, 4},
      {"n zero", zeroNum.data(), k.p.data(), nullptr, nullptr, nullptr, nullptr, 23, 4},
      {"factors, p zero", nullptr, zeroNum.data(), k.q.data(), nullptr, nullptr, nullptr, 23, 5},
      {"factors too long", nullptr, k.p.data(), longN.data(), nullptr, nullptr, nullptr, 23, 5},
      {"crt too long", nullptr, k.p.data(), longN.data(), k.dP.data(), k.dQ.data(), k.qInv.data(), 23, 5},
      {"modulus too long", longN.data(), nullptr, nullptr, nullptr, nullptr, nullptr, 23, 4},
  };
  for (auto& b : branches) {
    zeroNum = {1, 0};
    u16 status, rc = 0;
    EXPECT_EQ(AlertParamOf([&] {
                rc = RSASIGN(in.data(), &len, k.d.data(), b.n, b.p, b.q, b.dP, b.dQ, b.qInv, &bits, out.data(),
                             &status);
              }),
              b.param)
        << b.name;
    EXPECT_EQ(rc, b.code) << b.name;
  }
}

TEST(RsaTest, ExponentChecksLeaveTheCallersArray) {
  Key k = SharedKey();
  const u32 block = k.bits / 8u;
  Bytes in(block, 1), out(block);
  u16 status;
  // padded holds three digits, all zero. Stripping them would leave a count of 0, which stands for
  // 65537, so the exponent has to be refused as it was given and left unchanged.
  Num zero = {1, 0}, padded = {3, 0, 0, 0};
  EXPECT_EQ(RSAENC(in.data(), &block, zero.data(), k.n.data(), &k.bits, out.data(), &status), 23);
  EXPECT_EQ(RSACHK(in.data(), &block, padded.data(), k.n.data(), &k.bits, out.data(), &status), 23);
  EXPECT_EQ(padded, (Num{3, 0, 0, 0}));
  // RSAGENK: an invalid or even exponent is refused, outputs untouched.
  u8 seed[8] = {};
  u16 bits = 512;
  // phi is even, so an even exponent shares the divisor 2 with it and has no inverse d.
  Num even = {1, 4};
  // One buffer can serve as all seven outputs because nothing may be written to it; its count must
  // still be 0xDEAD after each call.
  Num n = Out();
  for (Num* e : {&zero, &padded, &even}) {
    Num copy = *e;
    EXPECT_EQ(RSAGENK(seed, &bits, e->data(), n.data(), n.data(), n.data(), n.data(), n.data(), n.data(), n.data(),
                      &status),
              23);
    EXPECT_EQ(*e, copy);
    EXPECT_EQ(n[0], 0xDEAD);
  }
}

TEST(RsaTest, KeyGenerationArgumentChecks) {
  u8 seed[8] = {};
  u16 bits = 512, bad = 100, tooBig = 16448, small = 0;
  Num e = {0};
  Num o[7] = {Out(), Out(), Out(), Out(), Out(), Out(), Out()};
  u16 status;
  EXPECT_EQ(RSAGENK(nullptr, &bits, e.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data(), o[4].data(),
                    o[5].data(), o[6].data(), &status),
            2);
  EXPECT_EQ(RSAGENK(seed, nullptr, e.data(), o[0].data(), o[1].data(), o[2].data(), o[3].data(), o[4].data(),
                    o[5].data(), o[6].data(), &status),
            2);
  // Everything after the key length is NULL, yet the alert is 12: the length is checked before
  // those pointers.
  for (u16* b : {&bad, &tooBig, &small})
    EXPECT_EQ(RSAGENK(seed, b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status), 12)
        << *b;
  EXPECT_EQ(RSAGENK(seed, &bits, nullptr, o[0].data(), o[1].data(), o[2].data(), o[3].data(), o[4].data(),
                    o[5].data(), o[6].data(), &status),
            2);
  // The outputs are arguments 4 to 10, after the seed, the key length and e, so outs[0] is
  // reported as 4 and outs[6] as 10.
  for (int missing = 0; missing < 7; ++missing) {
    u16* outs[7];
    for (int i = 0; i < 7; ++i) outs[i] = i == missing ? nullptr : o[i].data();
    u16 rc = 0;
    EXPECT_EQ(AlertParamOf([&] {
                rc = RSAGENK(seed, &bits, e.data(), outs[0], outs[1], outs[2], outs[3], outs[4], outs[5], outs[6],
                             &status);
              }),
              4 + missing);
    EXPECT_EQ(rc, 3) << missing;
  }
  // The key length comes before e, and its note names argument 2.
  EXPECT_EQ(AlertParamOf([&] {
              RSAGENK(seed, &bad, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status);
            }),
            2);
}

TEST(RsaTest, ArithmeticFailuresKeepTheFirstAlert) {
  Key k = SharedKey();
  const u32 block = k.bits / 8u;
  Bytes in(block, 1), out(block, 0x55);
  u16 status;
  // A factor of 1 makes d mod (q - 1) a division by zero.
  Num one = {1, 1};
  EXPECT_EQ(RSADEC(in.data(), &block, k.d.data(), nullptr, k.p.data(), one.data(), nullptr, nullptr, nullptr,
                   &k.bits, out.data(), &status),
            28);
  EXPECT_EQ(status, 28);
  // Factors that share a divisor have no qInv.
  Num p6 = {1, 6}, q4 = {1, 4};
  EXPECT_EQ(RSADEC(in.data(), &block, k.d.data(), nullptr, p6.data(), q4.data(), nullptr, nullptr, nullptr,
                   &k.bits, out.data(), &status),
            22);
  // Neither failed call has written to the output.
  EXPECT_EQ(out, Bytes(block, 0x55));
}

// The descriptor rows keep private numbers and seeds out of the trace log:
// every private argument is secret, every public one is shown.
TEST(PkRows, PrivateArgumentsAreSecret) {
  // args counts the status argument too. For RSAGENK the seed (0), d (4) and the factors with
  // their CRT values (5 to 9) are secret, while the key length, e and n are shown.
  struct Row {
    u16 id;
    const char* name;
    std::vector<int> secret;  // 0-based positions
    size_t args;
  } rows[] = {
      {78, "RSAGENK", {0, 4, 5, 6, 7, 8, 9}, 11}, {77, "RSAENC", {}, 7},  {87, "RSACHK", {}, 7},
      {76, "RSADEC", {2, 4, 5, 6, 7, 8}, 12},     {88, "RSASIGN", {2, 4, 5, 6, 7, 8}, 12},
      {89, "RSAENC_C", {}, 7},                    {84, "RSADEC_C", {2}, 7},
      {85, "RSADECF", {2, 3, 4}, 8},              {86, "RSADECG", {2, 4, 5, 6, 7, 8}, 12},
      {17, "DHPARAM", {0}, 5},                    {18, "DHPH1", {2, 4}, 7},
      {19, "DHPH2", {1, 3}, 5},                   {26, "DSSPARAM", {}, 8},
      {25, "DSSGENK", {3, 5}, 8},                 {27, "DSSSIGN", {5, 6}, 11},
      {24, "DSSCHK", {}, 9},
  };
  for (const Row& r : rows) {
    const FuncDesc* row = FuncDescFind(r.id);
    ASSERT_NE(row->name, nullptr) << r.name;
    EXPECT_STREQ(row->name, r.name);
    // Counts the descriptors up to the end mark, with 32 as a bound in case a row has none.
    size_t n = 0;
    while (n < 32 && row->params[n] != QD_END) ++n;
    EXPECT_EQ(n, r.args) << r.name;
    EXPECT_EQ(row->params[n - 1], QD_STATUS) << r.name;
    // The last argument is the status, already checked above, so the loop stops before it.
    for (size_t i = 0; i + 1 < n; ++i) {
      const bool secret = std::find(r.secret.begin(), r.secret.end(), static_cast<int>(i)) != r.secret.end();
      EXPECT_EQ((row->params[i] & QD_SECRET) != 0, secret) << r.name << " argument " << i;
    }
  }
}

// Every byte string of the public-key rows is shown at its whole length: a
// fixed 8-byte seed, or a buffer counted by the argument that holds its length
// (the u16 lengths of the DSS seeds included), so that the trace log shows
// all of a message and the true length of a secret seed.
TEST(PkRows, ByteStringsHaveTheirLengths) {
  // The output buffers of RSAENC (5) and RSADEC (10) are counted by argument 1, the input length,
  // since the output is as long as the input.
  struct Case {
    u16 id;
    const char* name;
    u32 arg;      // 0-based
    bool counted;
    u32 length;   // the count's 0-based position, or the fixed byte count
  } cases[] = {
      {78, "RSAGENK", 0, false, 8}, {77, "RSAENC", 0, true, 1},  {77, "RSAENC", 5, true, 1},
      {76, "RSADEC", 0, true, 1},   {76, "RSADEC", 10, true, 1}, {17, "DHPARAM", 0, false, 8},
      {18, "DHPH1", 2, false, 8},   {26, "DSSPARAM", 0, true, 1}, {25, "DSSGENK", 3, true, 4},
      {27, "DSSSIGN", 0, true, 1},  {27, "DSSSIGN", 6, true, 7}, {24, "DSSCHK", 0, true, 1},
  };
  for (const Case& c : cases) {
    const FuncDesc* row = FuncDescFind(c.id);
    ASSERT_STREQ(row->name, c.name);
    // The low 8 bits hold the type, bits 16 to 27 the length field, and bit 30 says how to read
    // that field. With bit 30 set, a 1 means that argument 1 holds the length; with it clear, an 8
    // means eight bytes.
    const u32 desc = row->params[c.arg];
    EXPECT_EQ(desc & 0xFF, QD_BYTE) << c.name << " argument " << c.arg;
    EXPECT_EQ((desc & 0x40000000u) != 0, c.counted) << c.name << " argument " << c.arg;
    EXPECT_EQ((desc >> 16) & 0xFFF, c.length) << c.name << " argument " << c.arg;
  }
}

}  // namespace
}  // namespace qel
