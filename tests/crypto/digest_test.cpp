// The digest exports: the published examples, OpenSSL's libcrypto as an
// oracle over many lengths and splits, the state kept between calls, the
// argument checks, and the caller-held SHA-1 driver with both block paths.
//
// Of OpenSSL only the EVP interface and RIPEMD-160's context are used here:
// its MD4/MD5/SHA1 functions have the names of our exports.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/ripemd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "crypto/sha1.h"
#include "qel.h"
#include "support/alerts.h"
#include "testing.h"

namespace qel {
namespace {

using DigestExport = u16 (*)(const u8*, const u32*, const u16*, const u16*, u8*, u16*);


// One digest export and what tells it from the others.
struct Algo {
  const char* name;
  DigestExport run;
  size_t size;           // digest bytes
  const char* evp;       // OpenSSL's name, or nullptr where it has none
  u32 chunk;             // a call without `final` passes a multiple of this
  bool emptyAllowed;     // a length of 0 is accepted
  u16 nullDigestAlert;   // alert for a NULL digest
  void (*reset)();
};

const Algo kMd2{"MD2", MD2, 16, nullptr, 1, true, 2, ResetMd2ForTests};
const Algo kMd4{"MD4", MD4, 16, "MD4", 1, true, 2, ResetMd4ForTests};
const Algo kMd5{"MD5", MD5, 16, "MD5", 1, true, 2, ResetMd5ForTests};
const Algo kSha1{"SHA1", SHA1, 20, "SHA1", 64, false, 2, ResetSha1ForTests};
const Algo kRipemd{"RIPEMD", RIPEMD, 20, "RIPEMD160", 64, true, 3, ResetRipemdForTests};

const Algo* const kAlgos[] = {&kMd2, &kMd4, &kMd5, &kSha1, &kRipemd};

// OpenSSL's digest of `data`; MD4 needs the legacy provider.
Bytes Oracle(const char* name, const u8* data, size_t n) {
  LoadLegacyProvider();
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EXPECT_NE(md, nullptr) << name;
  if (!md) return {};
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  EXPECT_EQ(EVP_Digest(data, n, out.data(), &len, md, nullptr), 1);
  EVP_MD_free(md);
  out.resize(len);
  return out;
}

// One export call; returns the alert.
u16 Call(const Algo& a, const u8* data, u32 len, u16 init, u16 final, u8* digest) {
  u16 status = 0xEEEE;
  u16 r = a.run(data, &len, &init, &final, digest, &status);
  EXPECT_EQ(r, status);
  return r;
}

// The message in calls of the given sizes (the last one sets `final`).
Bytes Digest(const Algo& a, const Bytes& msg, const std::vector<size_t>& parts) {
  Bytes out(a.size, 0xCC);
  size_t at = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    u8 empty = 0;
    const u8* p = parts[i] ? msg.data() + at : &empty;
    EXPECT_EQ(Call(a, p, static_cast<u32>(parts[i]), i == 0, last, out.data()), 0) << a.name << " part " << i;
    at += parts[i];
  }
  EXPECT_EQ(at, msg.size());
  return out;
}
Bytes Digest(const Algo& a, const Bytes& msg) { return Digest(a, msg, {msg.size()}); }

// A random split of n bytes into legal calls: every part but the last is a
// multiple of the algorithm's chunk rule; parts may be empty where allowed.
std::vector<size_t> Split(const Algo& a, size_t n, std::mt19937& rng) {
  std::vector<size_t> parts;
  size_t left = n;
  while (left > 0 && rng() % 4 != 0) {
    size_t units = left / a.chunk;
    if (units == 0) break;
    size_t take = a.chunk * (rng() % (units + 1));
    if (take == 0 && !a.emptyAllowed) continue;
    if (take == left) break;
    parts.push_back(take);
    left -= take;
  }
  parts.push_back(left);
  return parts;
}

class Digests : public SeededTest<20261226> {
 protected:
  void SetUp() override {
    for (const Algo* a : kAlgos) a->reset();
  }
  void TearDown() override { SetUp(); }
};

// ---- Published examples ---------------------------------------------------------

struct Known {
  const Algo* algo;
  std::string message;
  const char* digest;
};

TEST_F(Digests, PublishedExamples) {
  const std::string alphabetPairs = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
  const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += "1234567890";
  const Known cases[] = {
      // RFC 1319, appendix A.5.
      {&kMd2, "", "8350E5A3E24C153DF2275C9F80692773"},
      {&kMd2, "a", "32EC01EC4A6DAC72C0AB96FB34C0B5D1"},
      {&kMd2, "abc", "DA853B0D3F88D99B30283A69E6DED6BB"},
      {&kMd2, "message digest", "AB4F496BFB2A530B219FF33031FE06B0"},
      {&kMd2, alphabet, "4E8DDFF3650292AB5A4108C3AA47940B"},
      {&kMd2, alnum, "DA33DEF2A42DF13975352846C30338CD"},
      {&kMd2, digits, "D5976F79D83D3A0DC9806C3C66F3EFD8"},
      // RFC 1320, appendix A.5.
      {&kMd4, "", "31D6CFE0D16AE931B73C59D7E0C089C0"},
      {&kMd4, "a", "BDE52CB31DE33E46245E05FBDBD6FB24"},
      {&kMd4, "abc", "A448017AAF21D8525FC10AE87AA6729D"},
      {&kMd4, "message digest", "D9130A8164549FE818874806E1C7014B"},
      {&kMd4, alphabet, "D79E1C308AA5BBCDEEA8ED63DF412DA9"},
      {&kMd4, alnum, "043F8582F241DB351CE627E153E7F0E4"},
      {&kMd4, digits, "E33B4DDC9C38F2199C3E7B164FCC0536"},
      // RFC 1321, appendix A.5.
      {&kMd5, "", "D41D8CD98F00B204E9800998ECF8427E"},
      {&kMd5, "a", "0CC175B9C0F1B6A831C399E269772661"},
      {&kMd5, "abc", "900150983CD24FB0D6963F7D28E17F72"},
      {&kMd5, "message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {&kMd5, alphabet, "C3FCD3D76192E4007DFB496CCA67E13B"},
      {&kMd5, alnum, "D174AB98D277D9F5A5611C2C9F419D9F"},
      {&kMd5, digits, "57EDF4A22BE3C955AC49DA2E2107B67A"},
      // FIPS 180-1, appendices A and B.
      {&kSha1, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {&kSha1, alphabetPairs, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      // The RIPEMD-160 designers' examples.
      {&kRipemd, "", "9C1185A5C5E9FC54612808977EE8F548B2258D31"},
      {&kRipemd, "a", "0BDC9D2D256B3EE9DAAE347BE6F4DC835A467FFE"},
      {&kRipemd, "abc", "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"},
      {&kRipemd, "message digest", "5D0689EF49D2FAE572B881B123A85FFA21595F36"},
      {&kRipemd, alphabet, "F71C27109C692C1B56BBDCEB5B9D2865B3708DBC"},
      {&kRipemd, alphabetPairs, "12A053384A9C0C88E405A06C27DCF49ADA62EB2B"},
      {&kRipemd, alnum, "B0E20B6E3116640286ED3A87A5713079B21F5189"},
      {&kRipemd, digits, "9B752E45573D4B39F4DBD3323CAB82BF63326BFB"},
  };
  for (const Known& k : cases) {
    if (k.message.empty() && !k.algo->emptyAllowed) continue;
    EXPECT_EQ(Digest(*k.algo, Text(k.message)), Hex(k.digest)) << k.algo->name << " \"" << k.message << '"';
  }
}

TEST_F(Digests, MessagesOfAnyLengthInBytewiseCalls) {
  // MD2, MD4 and MD5 buffer a partial block from one call to the next: abc
  // as three one-byte calls is abc, and so is every split of a longer text.
  for (const Algo* a : {&kMd2, &kMd4, &kMd5}) {
    Bytes abc = Text("abc");
    EXPECT_EQ(Digest(*a, abc, {1, 1, 1}), Digest(*a, abc)) << a->name;
    EXPECT_EQ(Digest(*a, abc, {0, 3, 0}), Digest(*a, abc)) << a->name;
    for (size_t n : {15, 16, 17, 63, 64, 65, 200}) {
      Bytes msg = Random(n);
      Bytes whole = Digest(*a, msg);
      std::vector<size_t> ones(n, 1);
      EXPECT_EQ(Digest(*a, msg, ones), whole) << a->name << " " << n << " single bytes";
      for (int trial = 0; trial < 5; ++trial) {
        std::vector<size_t> parts;
        for (size_t left = n; left;) {
          size_t take = std::min<size_t>(left, rng() % 40);
          parts.push_back(take);
          left -= take;
        }
        if (parts.empty()) parts.push_back(0);
        EXPECT_EQ(Digest(*a, msg, parts), whole) << a->name << " " << n << " in " << parts.size() << " calls";
      }
    }
  }
}

TEST_F(Digests, Md2SplitsAgreeOverLengths) {
  // OpenSSL has no MD2 here: every split of each length must agree with the
  // one-call digest, whose own bytes the published examples pin down.
  Bytes msg = Random(300);
  for (size_t n = 0; n <= 300; ++n) {
    Bytes part(msg.begin(), msg.begin() + n);
    Bytes whole = Digest(kMd2, part);
    size_t cut = n ? rng() % n : 0;
    ASSERT_EQ(Digest(kMd2, part, {cut, n - cut}), whole) << n;
  }
}

TEST_F(Digests, MdContextsAreZeroAfterFinal) {
  // After a final call the next message must set `init`: one that does not
  // starts from the all-zero state, not from the standard's initial value.
  for (const Algo* a : {&kMd2, &kMd4, &kMd5}) {
    Bytes abc = Text("abc");
    Bytes standard = Digest(*a, abc);
    Bytes out(a->size);
    ASSERT_EQ(Call(*a, abc.data(), 3, 0, 1, out.data()), 0);
    Bytes fromZero = out;
    ASSERT_EQ(Call(*a, abc.data(), 3, 0, 1, out.data()), 0);
    EXPECT_EQ(out, fromZero) << a->name << ": the context is zero again after each final call";
    if (a == &kMd2)
      EXPECT_EQ(fromZero, standard) << "MD2 starts from zero anyway";
    else
      EXPECT_NE(fromZero, standard) << a->name;
  }
}

TEST_F(Digests, ContextsOfDifferentExportsAreIndependent) {
  // Five messages hashed at once, one block of each in turn.
  Bytes msg = Random(64 * 4 + 30);
  Bytes outs[5];
  for (int i = 0; i < 5; ++i) outs[i].assign(kAlgos[i]->size, 0);
  for (int step = 0; step < 5; ++step)
    for (int i = 0; i < 5; ++i) {
      u32 n = step < 4 ? 64 : 30;
      ASSERT_EQ(Call(*kAlgos[i], msg.data() + 64 * step, n, step == 0, step == 4, outs[i].data()), 0);
    }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(outs[i], Digest(*kAlgos[i], msg)) << kAlgos[i]->name;
}

TEST_F(Digests, Sha1MillionAsInSeveralCalls) {
  // FIPS 180-1, appendix C: fifteen calls of 64000 bytes, then 40000 with `final`.
  Bytes msg(1000000, 'a');
  std::vector<size_t> parts(15, 64000);
  parts.push_back(40000);
  EXPECT_EQ(Digest(kSha1, msg, parts), Hex("34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"));
  EXPECT_EQ(Digest(kSha1, msg), Hex("34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"));
}

// ---- OpenSSL as the oracle -----------------------------------------------------

TEST_F(Digests, AgreeWithOpenSslOverLengthsAndSplits) {
  for (const Algo* a : kAlgos) {
    if (!a->evp) continue;
    Bytes msg = Random(300 + 2 * 64);
    for (size_t n = a->emptyAllowed ? 0 : 1; n <= 300; ++n) {
      Bytes part(msg.begin(), msg.begin() + n);
      Bytes want = Oracle(a->evp, part.data(), n);
      ASSERT_EQ(Digest(*a, part), want) << a->name << " length " << n;
      std::vector<size_t> split = Split(*a, n, rng);
      ASSERT_EQ(Digest(*a, part, split), want) << a->name << " length " << n << " in " << split.size() << " calls";
    }
  }
}

TEST_F(Digests, FinalTailsAroundThePaddingBoundary) {
  // Whole blocks first, then a final call whose tail straddles the place of
  // the length field: one padding block or two.
  for (const Algo* a : kAlgos) {
    if (!a->evp) continue;
    for (size_t lead : {0, 64, 128}) {
      for (size_t tail : {1, 54, 55, 56, 57, 63, 64, 65, 119, 120}) {
        if (a->chunk != 1 && tail == 0) continue;
        Bytes msg = Random(lead + tail);
        Bytes want = Oracle(a->evp, msg.data(), msg.size());
        std::vector<size_t> parts = lead ? std::vector<size_t>{lead, tail} : std::vector<size_t>{tail};
        EXPECT_EQ(Digest(*a, msg, parts), want) << a->name << " " << lead << " + " << tail;
      }
    }
  }
}

TEST_F(Digests, AgreeWithOpenSslOnMebibytes) {
  Bytes msg = Random(3 * 1048576 + 77);
  for (const Algo* a : kAlgos) {
    if (!a->evp) continue;
    Bytes want = Oracle(a->evp, msg.data(), msg.size());
    EXPECT_EQ(Digest(*a, msg), want) << a->name;
    EXPECT_EQ(Digest(*a, msg, {1048576, 65536, 64, msg.size() - 1048576 - 65536 - 64}), want) << a->name;
  }
}

TEST_F(Digests, LengthFieldBeyondThirtyTwoBits) {
  // MD5 in one call of more than 2^29 bytes: the bit count carries into its
  // high word.
  Bytes big(600u << 20, 0x5A);
  EXPECT_EQ(Digest(kMd5, big), Oracle("MD5", big.data(), big.size()));
}

TEST_F(Digests, RipemdMessagesOfFourGibibytesAndMore) {
  // A message that has passed 2^32 bytes, resumed in both implementations
  // from the same chaining value and count; then the final tails.
  const u32 chain[5] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u, 0xF0E1D2C3u};
  for (uint64_t done : {uint64_t{1} << 32, (uint64_t{5} << 32) + 64 * 7, (uint64_t{1} << 61) - 64}) {
    for (u32 tail : {0u, 10u, 56u, 64u + 3}) {
      Bytes msg = Random(tail);
      RIPEMD160_CTX theirs;
      RIPEMD160_Init(&theirs);
      theirs.A = chain[0], theirs.B = chain[1], theirs.C = chain[2], theirs.D = chain[3], theirs.E = chain[4];
      theirs.Nl = static_cast<unsigned>(done << 3), theirs.Nh = static_cast<unsigned>(done >> 29);
      RIPEMD160_Update(&theirs, msg.data(), msg.size());
      u8 want[20];
      RIPEMD160_Final(want, &theirs);

      RipemdResumeForTests(chain, done);
      Bytes ours(20);
      u8 none = 0;
      ASSERT_EQ(Call(kRipemd, tail ? msg.data() : &none, tail, 0, 1, ours.data()), 0);
      EXPECT_EQ(ours, Bytes(want, want + 20)) << done << " + " << tail;
    }
  }
}

TEST_F(Digests, RipemdKeepsTheFinalStateAfterFinal) {
  // A call without `init` after a final one goes on from the final chaining
  // value and byte count, as OpenSSL does from a context set to them.
  Bytes first = Random(64 + 20), second = Random(64 + 5);
  Bytes d1 = Digest(kRipemd, first);
  Bytes d2(20);
  ASSERT_EQ(Call(kRipemd, second.data(), static_cast<u32>(second.size()), 0, 1, d2.data()), 0);

  RIPEMD160_CTX theirs;
  RIPEMD160_Init(&theirs);
  unsigned* words[5] = {&theirs.A, &theirs.B, &theirs.C, &theirs.D, &theirs.E};
  for (int i = 0; i < 5; ++i)
    *words[i] = d1[4 * i] | d1[4 * i + 1] << 8 | d1[4 * i + 2] << 16 | static_cast<unsigned>(d1[4 * i + 3]) << 24;
  theirs.Nl = static_cast<unsigned>(first.size() * 8);
  RIPEMD160_Update(&theirs, second.data(), second.size());
  u8 want[20];
  RIPEMD160_Final(want, &theirs);
  EXPECT_EQ(d2, Bytes(want, want + 20));
}

// ---- Argument checks and the state kept between calls ----------------------------

// One bad call: which argument is missing (0 none, else its 1-based number),
// its length and flags, and the alert expected of each export (0: the call is
// legal for that export and is not part of the case).
struct BadCall {
  const char* what;
  int missing;
  u32 len;
  u16 final;
  u16 alertMd;      // MD2, MD4, MD5
  u16 alertSha1;
  u16 alertRipemd;
};

const BadCall kBadCalls[] = {
    {"data NULL", 1, 64, 1, 2, 2, 2},
    {"len NULL", 2, 64, 1, 5, 5, 5},
    {"init NULL", 3, 64, 1, 2, 2, 2},
    {"final NULL", 4, 64, 1, 2, 2, 2},
    {"digest NULL", 5, 64, 1, 2, 2, 3},
    {"length 0 with final", 0, 0, 1, 0, 5, 0},
    {"length 0 without final", 0, 0, 0, 0, 5, 0},
    {"3 bytes without final", 0, 3, 0, 0, 5, 5},
    {"65 bytes without final", 0, 65, 0, 0, 5, 5},
    // The first check that fails is reported.
    {"data NULL and bad length", 1, 3, 0, 2, 2, 2},
    {"bad length and digest NULL", 5, 3, 0, 2, 5, 5},
};

u16 Expected(const Algo& a, const BadCall& c) {
  if (a.run == SHA1) return c.alertSha1;
  if (a.chunk == 64) return c.alertRipemd;
  return c.alertMd;
}

TEST_F(Digests, ArgumentChecksLeaveTheMessageInProgress) {
  for (const Algo* a : kAlgos) {
    for (const BadCall& c : kBadCalls) {
      u16 alert = Expected(*a, c);
      if (!alert) continue;
      SCOPED_TRACE(std::string(a->name) + ": " + c.what);
      // A message in progress: one block so far.
      Bytes msg = Random(64 + 70);
      Bytes want = a->evp ? Oracle(a->evp, msg.data(), msg.size()) : Digest(*a, msg);
      u8 digest[20];
      ASSERT_EQ(Call(*a, msg.data(), 64, 1, 0, digest), 0);

      Bytes out(a->size, 0xCC);
      u32 len = c.len;
      u16 init = 1, final = c.final, status = 0xEEEE;
      u16 r = a->run(c.missing == 1 ? nullptr : msg.data() + 64, c.missing == 2 ? nullptr : &len,
                     c.missing == 3 ? nullptr : &init, c.missing == 4 ? nullptr : &final,
                     c.missing == 5 ? nullptr : out.data(), &status);
      EXPECT_EQ(r, alert);
      EXPECT_EQ(status, alert);
      EXPECT_EQ(StatusWord, alert);
      EXPECT_EQ(out, Bytes(a->size, 0xCC)) << "nothing written";

      // The corrected call goes on with the message as it was.
      Bytes rest(a->size);
      ASSERT_EQ(Call(*a, msg.data() + 64, 70, 0, 1, rest.data()), 0);
      EXPECT_EQ(rest, want);
    }
  }
}

TEST_F(Digests, CallWithoutFinalLeavesDigestUntouched) {
  for (const Algo* a : kAlgos) {
    Bytes msg = Random(128), out(a->size, 0xCC);
    EXPECT_EQ(Call(*a, msg.data(), 128, 1, 0, out.data()), 0);
    EXPECT_EQ(out, Bytes(a->size, 0xCC)) << a->name;
  }
}

TEST_F(Digests, StatusPointerMayBeNull) {
  for (const Algo* a : kAlgos) {
    u8 msg[64] = {}, out[20];
    u32 len = 64;
    u16 yes = 1;
    EXPECT_EQ(a->run(msg, &len, &yes, &yes, out, nullptr), 0) << a->name;
    EXPECT_EQ(a->run(nullptr, &len, &yes, &yes, out, nullptr), 2) << a->name;
  }
}

TEST_F(Digests, InitDiscardsTheMessageInProgress) {
  for (const Algo* a : kAlgos) {
    Bytes first = Random(64), second = Random(64 + 5);
    Bytes want = Digest(*a, second);
    u8 out[20];
    ASSERT_EQ(Call(*a, first.data(), 64, 1, 0, out), 0);
    EXPECT_EQ(Digest(*a, second), want) << a->name;
  }
}

// ---- The SHA-1 block functions and the caller-held driver -----------------------

TEST(Sha1Blocks, HardwareAndPortablePathsAgree) {
  if (!Sha1HardwareAvailable()) GTEST_SKIP() << "no SHA instructions on this processor";
  std::mt19937 rng(7);
  for (size_t blocks : {1, 2, 3, 17, 100}) {
    Bytes data(64 * blocks);
    for (u8& x : data) x = static_cast<u8>(rng());
    u32 start[5];
    for (u32& x : start) x = rng();
    u32 portable[5], hardware[5];
    std::memcpy(portable, start, sizeof start);
    std::memcpy(hardware, start, sizeof start);
    Sha1BlocksPortable(portable, data.data(), blocks);
    Sha1BlocksHardware(hardware, data.data(), blocks);
    EXPECT_EQ(0, std::memcmp(portable, hardware, sizeof portable)) << blocks << " blocks";
  }
}

TEST(Sha1Blocks, PortablePathGivesTheStandardDigest) {
  // "abc" padded by hand into one block, through the portable path only, so
  // the fallback is checked on machines that have the instructions too.
  u8 block[64] = {'a', 'b', 'c', 0x80};
  block[63] = 24;
  u32 h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  Sha1BlocksPortable(h, block, 1);
  const u32 want[5] = {0xA9993E36u, 0x4706816Au, 0xBA3E2571u, 0x7850C26Cu, 0x9CD0D89Du};
  EXPECT_EQ(0, std::memcmp(h, want, sizeof h));
}

TEST(Sha1Driver, CallerContextsAreIndependent) {
  // Two messages interleaved on two contexts, split differently, against
  // one-call digests from OpenSSL.
  std::mt19937 rng(11);
  Bytes m1(64 * 5 + 9), m2(64 * 3 + 60);
  for (u8& x : m1) x = static_cast<u8>(rng());
  for (u8& x : m2) x = static_cast<u8>(rng());
  Sha1Ctx c1, c2;
  u8 d1[20], d2[20];
  u16 yes = 1, no = 0, status = 0xEEEE;
  u32 n = 128;
  ASSERT_EQ(Sha1Digest(m1.data(), &n, &c1, &yes, &no, d1, &status), 0);
  n = 64;
  ASSERT_EQ(Sha1Digest(m2.data(), &n, &c2, &yes, &no, d2, &status), 0);
  n = 64 * 3 + 9;
  ASSERT_EQ(Sha1Digest(m1.data() + 128, &n, &c1, &no, &yes, d1, &status), 0);
  n = 64 * 2 + 60;
  ASSERT_EQ(Sha1Digest(m2.data() + 64, &n, &c2, &no, &yes, d2, &status), 0);
  EXPECT_EQ(status, 0xEEEE) << "success writes nothing through status";
  EXPECT_EQ(Bytes(d1, d1 + 20), Oracle("SHA1", m1.data(), m1.size()));
  EXPECT_EQ(Bytes(d2, d2 + 20), Oracle("SHA1", m2.data(), m2.size()));
}

TEST(Sha1Driver, TransformCompressesTheContextWords) {
  // Sha1Transform on the padded block of "abc" loaded as big-endian words.
  Sha1Ctx ctx;
  Sha1Init(&ctx);
  EXPECT_EQ(ctx.countLo, 0u);
  EXPECT_EQ(ctx.countHi, 0u);
  std::memset(ctx.data, 0, sizeof ctx.data);
  ctx.data[0] = 0x61626380u;
  ctx.data[15] = 24;
  Sha1Transform(&ctx);
  EXPECT_EQ(ctx.h[0], 0xA9993E36u);
  EXPECT_EQ(ctx.h[4], 0x9CD0D89Du);
  EXPECT_EQ(ctx.data[0], 0x61626380u) << "the block is left as it was";
}

TEST(Sha1Driver, ArgumentChecks) {
  u8 data[64] = {}, digest[20];
  u32 len64 = 64, len0 = 0, len3 = 3;
  u16 yes = 1, no = 0;
  Sha1Ctx ctx;
  struct Case {
    const char* what;
    const u8* data;
    const u32* len;
    Sha1Ctx* ctx;
    const u16* init;
    const u16* final;
    u8* digest;
    u16 code;
  } cases[] = {
      {"len NULL", data, nullptr, &ctx, &yes, &yes, digest, 3},
      {"ctx NULL", data, &len64, nullptr, &yes, &yes, digest, 3},
      {"init NULL", data, &len64, &ctx, nullptr, &yes, digest, 3},
      {"final NULL", data, &len64, &ctx, &yes, nullptr, digest, 3},
      {"digest NULL", data, &len64, &ctx, &yes, &yes, nullptr, 3},
      {"data and digest NULL", nullptr, &len64, &ctx, &yes, &yes, nullptr, 3},
      {"data NULL", nullptr, &len64, &ctx, &yes, &yes, digest, 2},
      {"length 0", data, &len0, &ctx, &yes, &yes, digest, 5},
      {"3 bytes without final", data, &len3, &ctx, &yes, &no, digest, 5},
  };
  for (const Case& c : cases) {
    StatusWord = 0;
    u16 status = 0xEEEE;
    EXPECT_EQ(Sha1Digest(c.data, c.len, c.ctx, c.init, c.final, c.digest, &status), c.code) << c.what;
    EXPECT_EQ(status, c.code) << c.what;
    EXPECT_EQ(StatusWord, c.code) << c.what;
    EXPECT_EQ(Sha1Digest(c.data, c.len, c.ctx, c.init, c.final, c.digest, nullptr), c.code) << c.what;
  }
  StatusWord = 0;
}

}  // namespace
}  // namespace qel
