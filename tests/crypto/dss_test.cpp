// DSS: the published example reproduced end to end (counter, p, q, g, x, y,
// k through r, s), signatures crossing to and from libcrypto's DSA, the
// failures that a changed message or signature must give, and the checks.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/mpgen.h"
#include "crypto/mpnum.h"
#include "support/alerts.h"
#include "bignum_oracle.h"

namespace qel {
namespace {

using Bytes = std::vector<u8>;

// Reads two digits at a time, so "0A1F" gives the bytes 0x0A, 0x1F. The bound i + 1 < size drops
// an odd last digit, and an empty string gives an empty vector.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<u8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
// BN_hex2bn allocates the number because bn starts as nullptr. BnPtr then owns it and frees it
// after FromBn has built the result.
Num NumFromHex(const std::string& hex) {
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, hex.c_str());
  BnPtr own(bn);
  return FromBn(bn);
}
// An output buffer for the exports: 140 words, well over the 65 that a count word and 1024 bits
// need. The 0xDEAD fill lets a test see from element 0 that a refused call wrote nothing.
Num Out() { return Num(140, 0xDEAD); }

// The example's values by name, from the file copied with its source.
std::map<std::string, std::string> Example() {
  // If the file can't be opened, the first getline fails and the map comes back empty. Looking a
  // name up with [] would then give an empty string, not an error.
  std::ifstream in(QEL_TEST_DATA "/dsa_fips186_2.txt");
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    // Strips spaces only, at both ends. A string of nothing but spaces becomes empty: the first
    // erase removes it all, and npos + 1 wraps to 0 in the second.
    auto trim = [](std::string& s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
    };
    trim(name);
    trim(value);
    values[name] = value;
  }
  return values;
}

// libcrypto's SHA-1 (the library's own SHA1 export shares the name).
void Sha1Of(const Bytes& msg, u8 digest[20]) {
  unsigned int n = 20;
  EVP_Digest(msg.data(), msg.size(), digest, &n, EVP_sha1(), nullptr);
}

// Lets unique_ptr release a DSA through DSA_free, also when an ASSERT leaves the test early.
struct DsaFree {
  void operator()(DSA* d) const { DSA_free(d); }
};
// libcrypto's verdict on (r, s) for the SHA-1 digest of msg.
int OpenSslVerify(const Num& p, const Num& q, const Num& g, const Num& y, const Num& r, const Num& s,
                  const Bytes& msg) {
  std::unique_ptr<DSA, DsaFree> dsa(DSA_new());
  // The set0 calls take ownership of the numbers they are given, hence release(): keeping the
  // BnPtr as owner would free each number twice.
  DSA_set0_pqg(dsa.get(), ToBn(p).release(), ToBn(q).release(), ToBn(g).release());
  DSA_set0_key(dsa.get(), ToBn(y).release(), nullptr);
  DSA_SIG* sig = DSA_SIG_new();
  DSA_SIG_set0(sig, ToBn(r).release(), ToBn(s).release());
  u8 digest[20];
  Sha1Of(msg, digest);
  // Gives 1 for a valid signature, 0 for an invalid one and -1 on an error, so callers compare
  // with 1 and not just with nonzero.
  int ok = DSA_do_verify(digest, 20, sig, dsa.get());
  DSA_SIG_free(sig);
  return ok;
}

// The public values that keys, signatures and checks share. The counter is a result of DSSPARAM
// alone; the other exports aren't given it, so tests that load p, q and g from the example set it
// to 0.
struct Domain {
  Num p, q, g;
  u16 counter;
};

// Generates p, q and g of L bits from the seed and expects success. The buffers are cut to their
// used length by Trim afterwards, so that they can be compared and converted.
Domain Params(const Bytes& seed, u16 L) {
  Domain d{Out(), Out(), Out(), 0xFFFF};
  u16 len = static_cast<u16>(seed.size()), status = 0xFFFF;
  EXPECT_EQ(DSSPARAM(seed.data(), &len, &L, d.p.data(), d.q.data(), d.g.data(), &d.counter, &status), 0);
  EXPECT_EQ(status, 0);
  d.p = Trim(d.p), d.q = Trim(d.q), d.g = Trim(d.g);
  return d;
}

// The private x and the public y of one key.
struct KeyPair {
  Num x, y;
};
// Domain comes by value, so the export works on pointers into a private copy and the caller's
// numbers can't change.
KeyPair Keys(Domain d, const Bytes& seed) {
  KeyPair k{Out(), Out()};
  u16 len = static_cast<u16>(seed.size()), status;
  EXPECT_EQ(DSSGENK(d.p.data(), d.q.data(), d.g.data(), seed.data(), &len, k.x.data(), k.y.data(), &status), 0);
  k.x = Trim(k.x), k.y = Trim(k.y);
  return k;
}

// r and s mean something only when code is 0.
struct Signature {
  Num r, s;
  u16 code;
};
// Doesn't insist on success: it returns the alert in code and checks only that status says the
// same. Callers that go on to use r and s assert on code first.
Signature Sign(Domain d, Num x, const Bytes& msg, const Bytes& seed) {
  Signature sig{Out(), Out(), 0};
  u32 mlen = static_cast<u32>(msg.size());
  u16 slen = static_cast<u16>(seed.size()), status;
  sig.code = DSSSIGN(msg.data(), &mlen, d.p.data(), d.q.data(), d.g.data(), x.data(), seed.data(), &slen,
                     sig.r.data(), sig.s.data(), &status);
  EXPECT_EQ(status, sig.code);
  sig.r = Trim(sig.r), sig.s = Trim(sig.s);
  return sig;
}

// Returns 0 when the signature holds and the alert otherwise, 16 for one that doesn't match. The
// preset 0xFFFF shows up as a mismatch with rc if status is never written.
u16 Check(Domain d, Num y, const Bytes& msg, Num r, Num s) {
  u32 mlen = static_cast<u32>(msg.size());
  u16 status = 0xFFFF;
  u16 rc = DSSCHK(msg.data(), &mlen, d.p.data(), d.q.data(), d.g.data(), y.data(), r.data(), s.data(), &status);
  EXPECT_EQ(rc, status);
  return rc;
}

// A plain sum with no reduction mod q, which is what lets a test build r + q and s + q as values
// outside the range.
Num Add(const Num& a, const Num& b) {
  BnPtr s(BN_new());
  BN_add(s.get(), ToBn(a).get(), ToBn(b).get());
  return FromBn(s.get());
}

// The generator's state is reset on both sides of each test, so no test depends on which ran
// before it or leaves anything to the next.
class DssTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMpGenForTests(); }
  void TearDown() override { ResetMpGenForTests(); }
};

// Each stage feeds the next: the generated p, q and g go into the key, and the generated x into
// the signature. The first expectation to fail therefore points at the stage that went wrong, and
// later ones may fail only as a result.
TEST_F(DssTest, ReproducesThePublishedExample) {
  auto v = Example();
  // Stops here when the example file is missing or unread, before empty strings are taken for
  // seeds.
  ASSERT_EQ(v.count("SEED"), 1u);
  Domain d = Params(FromHex(v["SEED"]), 512);
  EXPECT_EQ(d.counter, std::stoi(v["counter"]));
  EXPECT_EQ(Hex(d.q), v["q"]);
  EXPECT_EQ(Hex(d.p), v["p"]);
  EXPECT_EQ(Hex(d.g), v["g"]);
  KeyPair k = Keys(d, FromHex(v["XKEY"]));
  EXPECT_EQ(Hex(k.x), v["x"]);
  EXPECT_EQ(Hex(k.y), v["y"]);
  Bytes msg = {'a', 'b', 'c'};
  Signature sig = Sign(d, k.x, msg, FromHex(v["KKEY"]));
  ASSERT_EQ(sig.code, 0);
  EXPECT_EQ(Hex(sig.r), v["r"]);
  EXPECT_EQ(Hex(sig.s), v["s"]);
  EXPECT_EQ(Check(d, k.y, msg, sig.r, sig.s), 0);
  EXPECT_EQ(OpenSslVerify(d.p, d.q, d.g, k.y, sig.r, sig.s, msg), 1);
}

// The s + q row depends on the range check: s + q has the same inverse mod q as s, so the
// verification equation alone would still hold. In the same way r + q equals r mod q and would
// pass if the comparison were made mod q.
TEST_F(DssTest, ChangedMessageOrSignatureFails) {
  auto v = Example();
  Domain d{NumFromHex(v["p"]), NumFromHex(v["q"]), NumFromHex(v["g"]), 0};
  Num y = NumFromHex(v["y"]), r = NumFromHex(v["r"]), s = NumFromHex(v["s"]);
  Bytes msg = {'a', 'b', 'c'}, other = {'a', 'b', 'd'};
  Num one = {1, 1};
  struct Case {
    const char* name;
    Bytes msg;
    Num r, s;
  } cases[] = {
      {"message", other, r, s},       {"r + 1", msg, Add(r, one), s}, {"s + 1", msg, r, Add(s, one)},
      {"r + q", msg, Add(r, d.q), s}, {"s + q", msg, r, Add(s, d.q)}, {"r = q", msg, d.q, s},
      {"swapped", msg, s, r},
  };
  for (auto& c : cases) EXPECT_EQ(Check(d, y, c.msg, c.r, c.s), 16) << c.name;
  // The control: the same numbers unchanged still verify, so the failures above come from the
  // changes and not from badly loaded values.
  EXPECT_EQ(Check(d, y, msg, r, s), 0);
}

TEST_F(DssTest, FullSizeParametersAndSignaturesAgreeWithOpenSsl) {
  std::mt19937 rng(11);
  // 64 bytes is the longest seed accepted; ParameterChecks has 65 refused. The generator's fixed
  // seed makes each run use the same parameters.
  Bytes seed(64);
  for (auto& b : seed) b = static_cast<u8>(rng());
  Domain d = Params(seed, 1024);
  BnCtxPtr ctx(BN_CTX_new());
  BnPtr p = ToBn(d.p), q = ToBn(d.q), g = ToBn(d.g), t(BN_new()), pm1(BN_new());
  EXPECT_EQ(BN_num_bits(p.get()), 1024);
  EXPECT_EQ(BN_num_bits(q.get()), 160);
  EXPECT_EQ(BN_check_prime(p.get(), ctx.get(), nullptr), 1);
  EXPECT_EQ(BN_check_prime(q.get(), ctx.get(), nullptr), 1);
  BN_sub(pm1.get(), p.get(), BN_value_one());
  BN_mod(t.get(), pm1.get(), q.get(), ctx.get());
  EXPECT_TRUE(BN_is_zero(t.get())) << "q divides p - 1";
  // g^q = 1 mod p means that the order of g divides q. As q is prime the order is 1 or q, and the
  // next check, g > 1, rules out 1.
  BN_mod_exp(t.get(), g.get(), q.get(), p.get(), ctx.get());
  EXPECT_TRUE(BN_is_one(t.get())) << "g has order q";
  EXPECT_GT(BN_cmp(g.get(), BN_value_one()), 0);
  // Also fails if DSSPARAM never wrote the counter, since Params presets it to 0xFFFF.
  EXPECT_LT(d.counter, 4096);

  // Seed lengths of 32 and 48 bytes, between the limits of 20 and 64, and a message that spans
  // many SHA-1 blocks.
  Bytes keySeed(32), sigSeed(48), msg(1000);
  for (auto* b : {&keySeed, &sigSeed, &msg})
    for (auto& x : *b) x = static_cast<u8>(rng());
  KeyPair k = Keys(d, keySeed);
  Signature sig = Sign(d, k.x, msg, sigSeed);
  ASSERT_EQ(sig.code, 0);
  EXPECT_EQ(OpenSslVerify(d.p, d.q, d.g, k.y, sig.r, sig.s, msg), 1);
  EXPECT_EQ(Check(d, k.y, msg, sig.r, sig.s), 0);

  // The other way: libcrypto signs with the same key, DSSCHK verifies.
  std::unique_ptr<DSA, DsaFree> dsa(DSA_new());
  DSA_set0_pqg(dsa.get(), ToBn(d.p).release(), ToBn(d.q).release(), ToBn(d.g).release());
  DSA_set0_key(dsa.get(), ToBn(k.y).release(), ToBn(k.x).release());
  u8 digest[20];
  Sha1Of(msg, digest);
  // DSA_do_sign picks a new k each time, so the five rounds check five different signatures of one
  // digest.
  for (int i = 0; i < 5; ++i) {
    DSA_SIG* os = DSA_do_sign(digest, 20, dsa.get());
    ASSERT_NE(os, nullptr);
    const BIGNUM *r, *s;
    // r and s still belong to os, so they are converted and checked before DSA_SIG_free.
    DSA_SIG_get0(os, &r, &s);
    EXPECT_EQ(Check(d, k.y, msg, FromBn(r), FromBn(s)), 0);
    DSA_SIG_free(os);
  }
}

TEST_F(DssTest, SeedsDecideKeysAndSignatures) {
  auto v = Example();
  Domain d{NumFromHex(v["p"]), NumFromHex(v["q"]), NumFromHex(v["g"]), 0};
  // A key seed and the same seed zero-extended give the same key.
  Bytes seed20 = FromHex(v["XKEY"]), seed64 = seed20;
  seed64.resize(64, 0);
  EXPECT_EQ(Keys(d, seed20).x, Keys(d, seed64).x);
  // One signature seed, one k: the same r for two messages.
  Num x = NumFromHex(v["x"]);
  Bytes kkey = FromHex(v["KKEY"]), other = kkey;
  // Changes one bit of the seed's twentieth byte, enough to give another k and with it another r.
  other[19] ^= 1;
  Signature a = Sign(d, x, {'o', 'n', 'e'}, kkey), b = Sign(d, x, {'t', 'w', 'o'}, kkey);
  Signature c = Sign(d, x, {'o', 'n', 'e'}, other);
  // r = (g^k mod p) mod q doesn't involve the message, while s takes in its digest. Equal seeds
  // thus give equal r but different s.
  EXPECT_EQ(a.r, b.r);
  EXPECT_NE(a.s, b.s);
  EXPECT_NE(a.r, c.r);
  // An empty message: the digest refuses it with 5 and nothing is written.
  Num y = NumFromHex(v["y"]), r = Out(), s = Out();
  u32 zero = 0;
  u16 status, slen = static_cast<u16>(kkey.size());
  // Called directly and not through Sign, to keep the raw buffers for the check of r[0]. The
  // message pointer is a valid one, so the zero length is the only thing wrong.
  EXPECT_EQ(DSSSIGN(kkey.data(), &zero, d.p.data(), d.q.data(), d.g.data(), x.data(), kkey.data(), &slen, r.data(),
                    s.data(), &status),
            5);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(r[0], 0xDEAD);
  // The signature numbers are well formed, so the 5 comes from the empty message and not from a
  // failed match, which would give 16.
  EXPECT_EQ(DSSCHK(kkey.data(), &zero, d.p.data(), d.q.data(), d.g.data(), y.data(), a.r.data(), a.s.data(),
                   &status),
            5);
}

// The key lengths sit around the accepted ones: 448 and 1088 are multiples of 64 just outside 512
// to 1024, and 520 = 8 * 64 + 8 is inside but not a multiple. The seed lengths 19 and 65 lie one
// byte outside 20 to 64.
TEST_F(DssTest, ParameterChecks) {
  Bytes seed(20, 1), shortSeed(19, 1), longSeed(65, 1);
  u16 len = 20, shortLen = 19, longLen = 65, L = 512, L520 = 520, L448 = 448, L1088 = 1088;
  Num p = Out(), q = Out(), g = Out();
  u16 counter = 0;
  // code is the alert and param the 1-based position of the argument it names. A missing input
  // gives 2 and a missing output 3.
  struct Case {
    const u8* seed;
    const u16 *len, *L;
    u16 *p, *q, *g, *counter;
    u16 code, param;
  } cases[] = {
      {nullptr, &len, &L, p.data(), q.data(), g.data(), &counter, 2, 1},
      {seed.data(), nullptr, &L, p.data(), q.data(), g.data(), &counter, 2, 2},
      {seed.data(), &len, nullptr, p.data(), q.data(), g.data(), &counter, 2, 3},
      {seed.data(), &len, &L, nullptr, q.data(), g.data(), &counter, 3, 4},
      {seed.data(), &len, &L, p.data(), nullptr, g.data(), &counter, 3, 5},
      {seed.data(), &len, &L, p.data(), q.data(), nullptr, &counter, 3, 6},
      {seed.data(), &len, &L, p.data(), q.data(), g.data(), nullptr, 3, 7},
      {seed.data(), &len, &L520, p.data(), q.data(), g.data(), &counter, 12, 3},
      {seed.data(), &len, &L448, p.data(), q.data(), g.data(), &counter, 12, 3},
      {seed.data(), &len, &L1088, p.data(), q.data(), g.data(), &counter, 12, 3},
      // The key length is checked before the seed's.
      {shortSeed.data(), &shortLen, &L520, p.data(), q.data(), g.data(), &counter, 12, 3},
      {shortSeed.data(), &shortLen, &L, p.data(), q.data(), g.data(), &counter, 20, 2},
      {longSeed.data(), &longLen, &L, p.data(), q.data(), g.data(), &counter, 20, 2},
  };
  for (auto& c : cases) {
    u16 status, rc = 0;
    // The lambda stores the return value in rc, because AlertParamOf itself returns the argument
    // number reported with the alert.
    EXPECT_EQ(AlertParamOf([&] { rc = DSSPARAM(c.seed, c.len, c.L, c.p, c.q, c.g, c.counter, &status); }), c.param);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(status, c.code);
  }
  // One look after all rows is enough: p is shared by them and would keep whatever a refused call
  // had written.
  EXPECT_EQ(p[0], 0xDEAD);
}

TEST_F(DssTest, KeySignAndCheckArgumentChecks) {
  auto v = Example();
  const Num P = NumFromHex(v["p"]), Q = NumFromHex(v["q"]), G = NumFromHex(v["g"]), X = NumFromHex(v["x"]),
            Y = NumFromHex(v["y"]), R = NumFromHex(v["r"]), S = NumFromHex(v["s"]);
  Num zero = {1, 0}, empty = {0};
  // 65 words of 16 bits are 1040 bits, one word more than the 1024-bit maximum needs.
  Num tooLong(1 + 65, 0x1234);
  tooLong[0] = 65;
  Bytes seed(20, 7), msg = {'a', 'b', 'c'};
  u16 slen = 20, badLen = 19;
  u32 mlen = 3;
  // Each row makes one argument bad, for the export named.
  enum Arg { kP, kQ, kG, kXY, kR, kS, kSeed, kSeedLen, kMsg, kMsgLen, kOut1, kOut2 };
  struct Case {
    Arg arg;
    int kind;  // 0 NULL, 1 zero, 2 empty, 3 too long, 4 bad length
    // The alert expected of each export; 0 where the bad argument isn't one of its parameters.
    u16 genk, sign, check;
  } cases[] = {
      {kMsg, 0, 0, 2, 2},     {kMsgLen, 0, 0, 2, 2},  {kP, 0, 2, 2, 2},      {kQ, 0, 2, 2, 2},
      {kG, 0, 2, 2, 2},       {kXY, 0, 0, 2, 2},      {kR, 0, 0, 0, 2},      {kS, 0, 0, 0, 2},
      {kSeed, 0, 2, 2, 0},    {kSeedLen, 0, 2, 2, 0}, {kOut1, 0, 3, 3, 0},   {kOut2, 0, 3, 3, 0},
      {kSeedLen, 4, 20, 20, 0}, {kP, 1, 23, 23, 23},  {kQ, 2, 23, 23, 23},   {kG, 3, 23, 23, 23},
      {kXY, 1, 0, 23, 23},    {kR, 1, 0, 0, 23},      {kS, 2, 0, 0, 23},     {kP, 3, 23, 23, 23},
      {kXY, 3, 0, 23, 23},    {kR, 3, 0, 0, 23},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "arg " << c.arg << " kind " << c.kind);
    // Fresh copies for each row, so that exactly one argument is bad and nothing written in an
    // earlier row carries over.
    Num p = P, q = Q, g = G, x = X, y = Y, r = R, s = S, o1 = Out(), o2 = Out();
    zero = {1, 0}, empty = {0};
    // The fourth slot only keeps the indexes in step with Arg; x and y are passed through xy.
    u16 *np[] = {p.data(), q.data(), g.data(), nullptr, r.data(), s.data()};
    const u8* sd = seed.data();
    const u16* sl = &slen;
    const u8* m = msg.data();
    const u32* ml = &mlen;
    u16 *out1 = o1.data(), *out2 = o2.data();
    u16* xy[2] = {x.data(), y.data()};
    // Kind 0 falls to the default and gives NULL. Kind 4 never gets here, since it occurs only
    // with kSeedLen, which picks its own pointer.
    auto bad = [&]() -> u16* {
      switch (c.kind) {
        case 1: return zero.data();
        case 2: return empty.data();
        case 3: return tooLong.data();
        default: return nullptr;
      }
    };
    switch (c.arg) {
      case kP: case kQ: case kG: case kR: case kS: np[c.arg] = bad(); break;
      // One row covers both keys: DSSSIGN reads x from xy[0] and DSSCHK reads y from xy[1].
      case kXY: xy[0] = xy[1] = bad(); break;
      case kSeed: sd = nullptr; break;
      case kSeedLen: sl = c.kind == 4 ? &badLen : nullptr; break;
      case kMsg: m = nullptr; break;
      case kMsgLen: ml = nullptr; break;
      case kOut1: out1 = nullptr; break;
      case kOut2: out2 = nullptr; break;
    }
    // The argument numbers of each export, by argument.
    static const u16 kGenk[] = {1, 2, 3, 0, 0, 0, 4, 5, 0, 0, 6, 7};
    // For example g, index 2, is argument 3 of DSSGENK but 5 of DSSSIGN and DSSCHK, where the
    // message and its length come first.
    static const u16 kSign[] = {3, 4, 5, 6, 0, 0, 7, 8, 1, 2, 9, 10};
    static const u16 kCheck[] = {3, 4, 5, 6, 7, 8, 0, 0, 1, 2, 0, 0};
    u16 status, rc = 0;
    // Leaves out rows whose argument DSSGENK doesn't take, except kXY: there the call has only
    // good arguments and must succeed, with result 0 and no argument reported.
    if (c.arg != kMsg && c.arg != kMsgLen && c.arg != kR && c.arg != kS) {
      EXPECT_EQ(AlertParamOf([&] { rc = DSSGENK(np[0], np[1], np[2], sd, sl, out1, out2, &status); }),
                c.genk ? kGenk[c.arg] : 0);
      EXPECT_EQ(rc, c.genk) << "DSSGENK";
    }
    if (c.arg != kR && c.arg != kS) {
      EXPECT_EQ(AlertParamOf([&] { rc = DSSSIGN(m, ml, np[0], np[1], np[2], xy[0], sd, sl, out1, out2, &status); }),
                c.sign ? kSign[c.arg] : 0);
      EXPECT_EQ(rc, c.sign) << "DSSSIGN";
    }
    // DSSCHK takes no seed and has no number outputs, so those rows are left out. R and S are the
    // example's valid signature of "abc", which leaves the row's bad argument as the only cause of
    // an alert.
    if (c.arg != kSeed && c.arg != kSeedLen && c.arg != kOut1 && c.arg != kOut2) {
      EXPECT_EQ(AlertParamOf([&] { rc = DSSCHK(m, ml, np[0], np[1], np[2], xy[1], np[4], np[5], &status); }),
                c.check ? kCheck[c.arg] : 0);
      EXPECT_EQ(rc, c.check) << "DSSCHK";
    }
  }
}

}  // namespace
}  // namespace qel
