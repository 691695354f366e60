// RSA key files: the written shapes read by asn1parse, key parts checked by
// `openssl rsa -check` after `openssl enc -d -nopad` (DES, EDE) or an RC5
// written here from its definition (checked on RFC 2040's vectors), digests
// recomputed from libcrypto's DES, the export pairs both ways, XRSACHK and
// XRSACRYP, the argument tables, the bounds, RSAPACK, the bare layout and a
// level-2 trace with no secret in it.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "asn/algorithm.h"
#include "asn/der.h"
#include "asn/key_file.h"
#include "asn/object_table.h"
#include "asn/rsa_key.h"
#include "key_testing.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {
namespace {

// RSA key files are written by RSATODER, read back by DERTORSA, checked by XRSACHK and rekeyed by
// XRSACRYP, and the results are held against openssl and the small ciphers written below. KeyArgs
// carries the numbers of a key between these calls, and ToDer, FromDer and Check wrap the calls so
// that the returned code is always compared with the status argument. Of the three fixed keys, the
// first alone selects DES, the second alone RC5, and the three together EDE. Alerts, object
// handles, the trace and the default digest key are state shared by the whole process, so the
// tests that disturb them put them back.
const Bytes kKey1 = Hex("5AA53CC36996F00F"), kKey2 = Hex("A55AC33C9669F10E"), kKey3 = Hex("3CC35AA50FF06996");

// The numbers of a key as the exports take them, in argument order.
struct KeyArgs {
  u16 nbits;
  // Each number is a slot of 16-bit words: word 0 holds the count of digits and the digits follow.
  // A count of 0 means the number is absent.
  Num e, n, d, p, q, dP, dQ, qInv;
  explicit KeyArgs(const RsaKeyRecord& k) : nbits(k.nbits) {
    // This order, n before e, has to match kRsaSlots and differs from the argument order of the
    // exports. Swapping two entries would still compile and put the numbers in each other's place.
    Num* mine[8] = {&n, &e, &d, &p, &q, &dP, &dQ, &qInv};
    for (u32 i = 0; i < 8; ++i) {
      const u16* slot = k.*kRsaSlots[i];
      // One word more than the digit count is copied, since slot[0] itself belongs to the number:
      // 65537 in two digits takes 3 words.
      mine[i]->assign(slot, slot + slot[0] + 1);
    }
  }
  KeyArgs() : nbits(0) {
    // These slots are for an export to write into, so they are made in advance rather than sized
    // from a key.
    for (Num* x : {&e, &n, &d, &p, &q, &dP, &dQ, &qInv}) *x = Slot();
  }
  std::vector<std::string> Hexes() const {
    std::vector<std::string> out;
    // The strings come in argument order, so index 0 is e and index 1 is n;
    // NumbersComeBackWithTheKeysGiven uses index 1 for the modulus of a public file.
    for (const Num* x : {&e, &n, &d, &p, &q, &dP, &dQ, &qInv}) out.push_back(NumHex(x->data()));
    return out;
  }
};

// The exports tell a missing key by a null pointer. The result points into the Bytes passed in, so
// that object has to outlive the call.
const u8* Opt(const Bytes& key, bool given) { return given ? key.data() : nullptr; }

// RSATODER of a key: the file, or the alert in `code`.
Bytes ToDer(KeyArgs& k, bool isPrivate, const u8* key1, const u8* key2, const u8* key3, u16* code = nullptr) {
  Bytes out(QEL_KEYFILE_MAX + 64, 0xEE);
  u32 len = 0;
  // No expected code is 99, so an export that forgot to store its status would fail the comparison
  // below.
  u16 status = 99;
  // A null d is what asks for a public file; the other private numbers are still passed.
  const u16 rc = RSATODER(&k.nbits, k.e.data(), k.n.data(), isPrivate ? k.d.data() : nullptr, k.p.data(), k.q.data(),
                          k.dP.data(), k.dQ.data(), k.qInv.data(), key1, key2, key3, out.data(), &len, &status);
  EXPECT_EQ(rc, status);
  // Without code the caller expects success and a failure is reported here; with code the caller
  // judges the alert itself.
  if (code)
    *code = rc;
  else
    EXPECT_EQ(rc, 0);
  // A failed call yields no octets, so the filler in the buffer cannot be taken for a file.
  out.resize(rc ? 0 : len);
  return out;
}

// DERTORSA of a file: the numbers, or the alert in `code`.
KeyArgs FromDer(const Bytes& der, const u8* key1, const u8* key2, const u8* key3, u16* code = nullptr) {
  KeyArgs k;
  u32 len = static_cast<u32>(der.size());
  u16 status = 99;
  const u16 rc = DERTORSA(der.data(), &len, key1, key2, key3, &k.nbits, k.e.data(), k.n.data(), k.d.data(),
                          k.p.data(), k.q.data(), k.dP.data(), k.dQ.data(), k.qInv.data(), &status);
  EXPECT_EQ(rc, status);
  // As in ToDer, a null code means the call has to succeed. After a failure only the code is
  // meaningful to the callers, not the numbers.
  if (code)
    *code = rc;
  else
    EXPECT_EQ(rc, 0);
  return k;
}

u16 Check(const Bytes& der, const u8* key) {
  u32 len = static_cast<u32>(der.size());
  u16 status = 99;
  const u16 rc = XRSACHK(der.data(), &len, key, &status);
  EXPECT_EQ(rc, status);
  return rc;
}

// PAD64 mode 0 stripped: the count in the last octet.
Bytes StripPad64(Bytes b) {
  EXPECT_FALSE(b.empty());
  const u32 count = b.back();
  // The count includes its own octet, so it runs from 1 to 8. An expectation does not stop the
  // function, which is why the resize below also limits the count to the size.
  EXPECT_TRUE(count >= 1 && count <= 8 && count <= b.size()) << count;
  b.resize(b.size() - std::min<size_t>(count, b.size()));
  return b;
}
Bytes Pad64(Bytes b) {
  // There is always something to add: 13 octets get 00 00 03, and 16 octets get a whole block of
  // seven zeros and 08. The last octet is therefore a count whatever the data was.
  const u32 p = 8 - b.size() % 8;
  b.insert(b.end(), p - 1, 0);
  b.push_back(static_cast<u8>(p));
  return b;
}

// One DES block under a key, by libcrypto (legacy provider).
Bytes DesEcb(const Bytes& key, const Bytes& in, bool encipher) {
  // OpenSSL 3 keeps single DES in the legacy provider, and the fetch below finds no DES-ECB until
  // that is loaded.
  EXPECT_TRUE(LoadLegacyProvider());
  // The key length chooses the cipher: 8 octets mean single DES, otherwise the key is the 24
  // octets of three-key EDE.
  EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, key.size() == 8 ? "DES-ECB" : "DES-EDE3-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EVP_CipherInit_ex(ctx, des, nullptr, key.data(), nullptr, encipher ? 1 : 0);
  // The input already consists of whole blocks. With padding on, enciphering would add a block and
  // deciphering would look for padding that is not there.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  // A fetched cipher is a reference of its own and is not released along with the context.
  EVP_CIPHER_free(des);
  out.resize(n + m);
  return out;
}

// HF1 from its definition: H = E_H(M) ^ M for each block M, from H = key.
Bytes Hf1(const Bytes& key, const Bytes& padded) {
  Bytes h = key;
  // Each block is enciphered under the hash so far, so H changes key from block to block and the
  // result depends on their order. The input has to be a multiple of 8 octets, which Pad64
  // provides.
  for (size_t at = 0; at < padded.size(); at += 8) h = Xor(DesEcb(h, Slice(padded, at, 8), true), Slice(padded, at, 8));
  return h;
}

// RC5-32/12 with an 8-octet key, from the algorithm's definition: words
// little-endian, the key expanded with the magic constants P and Q.
class Rc5 {
 public:
  // The schedule has two words for the start and two for each round, 26 for 12 rounds.
  Rc5(const Bytes& key, int rounds) : rounds_(rounds), s_(2 * rounds + 2) {
    const u32 c = std::max<u32>(1, static_cast<u32>((key.size() + 3) / 4));
    std::vector<u32> l(c, 0);
    // Going from the last octet to the first leaves octet 0 lowest in its word, as little-endian
    // asks: 01 02 03 04 becomes 0x04030201.
    for (size_t i = key.size(); i-- > 0;) l[i / 4] = (l[i / 4] << 8) + key[i];
    s_[0] = 0xB7E15163u;
    for (size_t i = 1; i < s_.size(); ++i) s_[i] = s_[i - 1] + 0x9E3779B9u;
    u32 a = 0, b = 0;
    // The mixing runs three times over the longer of the two arrays, here 3 * 26 = 78 steps, so
    // the two key words are each visited 39 times. a and b carry over from step to step, which
    // makes the order of the two lines below matter.
    for (size_t k = 0, i = 0, j = 0; k < 3 * std::max<size_t>(s_.size(), c); ++k) {
      a = s_[i] = Rotl(s_[i] + a + b, 3);
      // The rotation uses the a just computed, and only the low five bits of the sum count for a
      // 32-bit word.
      b = l[j] = Rotl(l[j] + a + b, (a + b) & 31);
      i = (i + 1) % s_.size(), j = (j + 1) % c;
    }
  }
  Bytes Encipher(const Bytes& block) const {
    u32 a = Le(block, 0) + s_[0], b = Le(block, 4) + s_[1];
    for (int i = 1; i <= rounds_; ++i) {
      a = Rotl(a ^ b, b & 31) + s_[2 * i];
      // The second half of a round works with the new a, so the two lines cannot change places.
      b = Rotl(b ^ a, a & 31) + s_[2 * i + 1];
    }
    return Words(a, b);
  }
  Bytes Decipher(const Bytes& in) const {
    Bytes out;
    // Blocks are deciphered independently of one another, without chaining, as the key file's data
    // is treated here.
    for (size_t at = 0; at < in.size(); at += 8) {
      u32 a = Le(in, at), b = Le(in, at + 4);
      for (int i = rounds_; i >= 1; --i) {
        // The rounds are undone from the last to the first, and within a round b before a, because
        // b was computed last and needs the a it was made with.
        b = Rotr(b - s_[2 * i + 1], a & 31) ^ a;
        a = Rotr(a - s_[2 * i], b & 31) ^ b;
      }
      // The two starting words were added before the first round, so they are taken off after the
      // last one is undone.
      Append(out, Words(a - s_[0], b - s_[1]));
    }
    return out;
  }

 private:
  // A rotation by 0 is handled apart because shifting a 32-bit value by 32 is undefined. The
  // data-dependent counts do reach 0.
  static u32 Rotl(u32 x, u32 n) { return n ? (x << n) | (x >> (32 - n)) : x; }
  static u32 Rotr(u32 x, u32 n) { return n ? (x >> n) | (x << (32 - n)) : x; }
  // The top octet is widened to unsigned before its shift; as an int, a value of 80 or more would
  // move into the sign bit.
  static u32 Le(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24; }
  static Bytes Words(u32 a, u32 b) {
    Bytes out(8);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<u8>(a >> (8 * i)), out[4 + i] = static_cast<u8>(b >> (8 * i));
    return out;
  }
  int rounds_;
  std::vector<u32> s_;
};

// The fixture gives each test the same 2048-bit record, a clean alert state and a scratch
// directory for files handed to the openssl command. An assertion in SetUp keeps the test body
// from running without a key.
class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpensslKeys::Get().made());
    record = OpensslKeys::Get().Record("key2048");
    ASSERT_TRUE(record);
    ResetAlertsForTests();
  }
  // The key tree inside a plain part's BIT STRING passes openssl's check.
  void ExpectKeyTreeChecks(const AsnNode* plainPart, bool isPrivate) {
    // A plain part has three children, and the key tree is the content of the third, a BIT STRING.
    // The file is written from buf, and the - 1 leaves out the unused-bits octet, which len counts
    // but buf does not hold.
    ASSERT_EQ(plainPart->count, 3u);
    const AsnNode* bits = plainPart->kids[2];
    ASSERT_EQ(bits->kind, kAsnBits);
    PutBytes(dir / "tree.der", Bytes(bits->buf, bits->buf + bits->len - 1));
    // The path operator binds tighter than the plus, so the quotes end up around the complete
    // path.
    const std::string in = "'" + dir / "tree.der" + "'";
    if (isPrivate) {
      // This check tests the numbers against one another, not only their encoding, so a wrong
      // prime, exponent or coefficient would show.
      EXPECT_EQ(Shell("openssl rsa -inform DER -in " + in + " -check -noout"), "RSA key ok\n");
    } else {
      // A public key has nothing to check against itself, so its modulus is compared with the
      // record. The extra option is needed because the tree is a bare RSAPublicKey without an
      // algorithm identifier around it.
      EXPECT_EQ(Shell("openssl rsa -pubin -RSAPublicKey_in -inform DER -in " + in + " -noout -modulus"),
                "Modulus=" + NumHex(record->n) + "\n");
    }
  }
  RsaKeyPtr record;
  ScratchDir dir{"qel_keyfile_"};
};

TEST_F(KeyFileTest, WrittenShapesAndTheirParts) {
  KeyArgs k(*record);
  struct Case {
    const char* what;
    bool isPrivate, k1, k2, k3;
    // The expected encoding of the algorithm identifier. In the RC5 one the INTEGER 0C is the 12
    // rounds that the test's own Rc5 is later given.
    const char* cipher;  // the part's identifier, or "" for a plain part
  } cases[] = {
      {"public", false, false, false, false, ""},
      {"public, keys ignored", false, true, true, true, ""},
      {"private plain", true, false, false, false, ""},
      {"private DES", true, true, false, false, "300906052B0E0302060500"},
      {"private RC5", true, false, true, false, "301506082A864886F70D030B300902010802010C020140"},
      {"private EDE", true, true, true, true, "300906052B0E0302110500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For a public file the keys are passed and have no effect: the second case expects a plain
    // part although three keys were given.
    const Bytes der = ToDer(k, c.isPrivate, Opt(kKey1, c.k1), Opt(kKey2, c.k2), Opt(kKey3, c.k3));
    ASSERT_LE(der.size(), static_cast<size_t>(QEL_KEYFILE_MAX));
    PutBytes(dir / "file.der", der);
    AsnTree file = Parsed(der);
    ASSERT_TRUE(file);
    std::vector<ParseLine> ours;
    TreeLines(file.get(), 0, 0, &ours);
    const std::vector<ParseLine> theirs = Asn1parseLines(dir / "file.der");
    // The loop below indexes both lists, so a difference in their sizes has to stop the test
    // first.
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(theirs[i].offset, ours[i].offset) << i;
      EXPECT_EQ(theirs[i].length, ours[i].length) << i;
    }
    // The four children are a version 0, the digest's algorithm identifier, the part with the key
    // (plain or enciphered) and the 8-octet digest.
    ASSERT_EQ(file->count, 4u);
    EXPECT_EQ(ToHex(Encoded(file->kids[0])), "020100");
    EXPECT_EQ(ToHex(Encoded(file->kids[1])), "300806045508036505" "00");
    EXPECT_EQ(file->kids[3]->len, 8u);
    AsnNode* part = file->kids[2];
    const bool plain = !*c.cipher;
    // Plain files, public ones included, use the default digest key. Otherwise key1 is taken if
    // there is one and key2 if not, so an EDE file is digested under key1 alone.
    const Bytes digestKey = plain ? Bytes(KeyDefaultDigestKey(), KeyDefaultDigestKey() + 8) : c.k1 ? kKey1 : kKey2;
    // The digest: HF1 from libcrypto's DES over the padded part.
    EXPECT_EQ(ToHex(Bytes(file->kids[3]->val, file->kids[3]->val + 8)), ToHex(Hf1(digestKey, Pad64(Encoded(part)))));
    if (plain) {
      EXPECT_EQ(ToHex(Encoded(part->kids[1])), "300D06092A864886F70D0101010500");
      ExpectKeyTreeChecks(part, c.isPrivate);
      continue;
    }
    // An enciphered part has only two children, the cipher's identifier and an OCTET STRING with
    // the data.
    ASSERT_EQ(part->count, 2u);
    EXPECT_EQ(ToHex(Encoded(part->kids[0])), c.cipher);
    const Bytes data(part->kids[1]->val, part->kids[1]->val + part->kids[1]->len);
    Bytes opened;
    // key2 without key3 means RC5, which is undone by the class above; DES and EDE go to the
    // openssl command.
    if (c.k2 && !c.k3) {
      opened = Rc5(kKey2, 12).Decipher(data);
    } else {
      PutBytes(dir / "enc.bin", data);
      // The EDE key is the three keys one after another, 24 octets.
      const Bytes key = c.k3 ? Hex(ToHex(kKey1) + ToHex(kKey2) + ToHex(kKey3)) : kKey1;
      // Padding is left on with -nopad because it is the PAD64 form, not the one openssl would
      // remove; StripPad64 takes it off afterwards.
      const std::string plainText = Shell("openssl enc -d -nopad -provider legacy -provider default -" +
                                          std::string(c.k3 ? "des-ede3" : "des-ecb") + " -K " + ToHex(key) +
                                          " -in '" + dir / "enc.bin" + "'");
      opened = Bytes(plainText.begin(), plainText.end());
    }
    // The deciphered octets are again a plain part with three children, so the same openssl check
    // applies to it.
    AsnTree plainPart = Parsed(StripPad64(opened));
    ASSERT_TRUE(plainPart);
    ExpectKeyTreeChecks(plainPart.get(), true);
  }
}

TEST(KeyFileRc5, TheTestsRc5MeetsRfc2040) {
  // RC5-32/12 with an 8-octet key and a zero IV: one ECB block.
  Rc5 rc5(Hex("0102030405060708"), 12);
  // A known answer is needed because enciphering and deciphering could share a mistake in the key
  // schedule and still undo each other.
  EXPECT_EQ(ToHex(rc5.Encipher(Hex("FFFFFFFFFFFFFFFF"))), "E493F1C1BB4D6E8C");
  EXPECT_EQ(ToHex(rc5.Decipher(Hex("E493F1C1BB4D6E8C"))), "FFFFFFFFFFFFFFFF");
}

TEST_F(KeyFileTest, NumbersComeBackWithTheKeysGiven) {
  KeyArgs k(*record);
  const std::vector<std::string> all = k.Hexes();
  struct Case {
    const char* what;
    bool k1, k2, k3;
  } cases[] = {{"plain", false, false, false}, {"DES", true, false, false}, {"RC5", false, true, false},
               {"EDE", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes der = ToDer(k, true, Opt(kKey1, c.k1), Opt(kKey2, c.k2), Opt(kKey3, c.k3));
    KeyArgs back = FromDer(der, Opt(kKey1, c.k1), Opt(kKey2, c.k2), Opt(kKey3, c.k3));
    EXPECT_EQ(back.Hexes(), all);
    EXPECT_EQ(back.nbits, 2048);
    // 65537 comes back with the leading zero digit the file keeps.
    EXPECT_EQ(Num(back.e.begin(), back.e.begin() + 3), (Num{2, 1, 1}));
    // XRSACHK takes a single key, the one the digest was made under: key1 where there is one, else
    // key2, else none for the default.
    const u8* checkKey = c.k1 ? kKey1.data() : c.k2 ? kKey2.data() : nullptr;
    EXPECT_EQ(Check(der, checkKey), 0);
    if (checkKey) {
      // Without a key the digest is computed under the default key and cannot match the stored
      // one.
      EXPECT_EQ(Check(der, nullptr), kAlertRsaKeyDamaged);
    }
    // For the plain case this matters too: giving a key where the default was used also counts as
    // damage.
    EXPECT_EQ(Check(der, kKey3.data()), kAlertRsaKeyDamaged) << "another key";
  }
  // A public file: plain, under the default digest key.
  const Bytes pub = ToDer(k, false, kKey1.data(), nullptr, nullptr);
  // key1 was given for writing, yet the file reads without keys, so it was written plain.
  KeyArgs back = FromDer(pub, nullptr, nullptr, nullptr);
  EXPECT_EQ(NumHex(back.n.data()), all[1]);
  // A count of 0 marks the private numbers as absent from a public file.
  EXPECT_EQ(back.d[0], 0);
  EXPECT_EQ(back.qInv[0], 0);
  EXPECT_EQ(Check(pub, nullptr), 0);
  EXPECT_EQ(Check(pub, kKey1.data()), kAlertRsaKeyDamaged);
}

TEST_F(KeyFileTest, ReadingFailures) {
  KeyArgs k(*record);
  const Bytes plain = ToDer(k, true, nullptr, nullptr, nullptr);
  const Bytes des = ToDer(k, true, kKey1.data(), nullptr, nullptr);
  u16 code;
  FromDer(plain, kKey1.data(), nullptr, nullptr, &code);
  EXPECT_EQ(code, kAlertBadRsaKey) << "keys for a plain file";
  FromDer(des, nullptr, nullptr, nullptr, &code);
  EXPECT_EQ(code, kAlertNoPassword);
  FromDer(des, kKey2.data(), nullptr, nullptr, &code);  // RC5 where DES was used
  // What a wrong cipher or key produces is not predictable enough to name one alert, so only the
  // refusal is required.
  EXPECT_NE(code, 0);
  FromDer(des, kKey3.data(), nullptr, nullptr, &code);  // DES under another key
  EXPECT_NE(code, 0);
  FromDer(Text("not DER at all"), nullptr, nullptr, nullptr, &code);
  EXPECT_EQ(code, kAlertAsnParse);
  // A certificate is sound DER, so it passes the parser and is refused for its shape; that sets
  // this alert apart from the one for text above.
  AsnTree cert = Parsed(FileBytes(OpensslKeys::Get().path("key1024-sha1.der")));
  FromDer(Encoded(cert.get()), nullptr, nullptr, nullptr, &code);
  EXPECT_EQ(code, kAlertBadRsaKey) << "a certificate";

  // A damaged digest: the numbers still come back, XRSACHK says 35.
  Bytes damaged = des;
  // The digest is the last child of the file, so the last octet of the file belongs to it and the
  // key part stays intact.
  damaged[damaged.size() - 1] ^= 1;
  // DERTORSA is expected to succeed here: it does not compare the digest, which is left to XRSACHK
  // and XRSACRYP.
  KeyArgs back = FromDer(damaged, kKey1.data(), nullptr, nullptr);
  EXPECT_EQ(NumHex(back.d.data()), NumHex(k.d.data()));
  EXPECT_EQ(Check(damaged, kKey1.data()), kAlertRsaKeyDamaged);
  // A flipped octet in the key part.
  Bytes flipped = plain;
  // The middle of the file lies in the key part, so the stored digest no longer fits what it
  // covers.
  flipped[plain.size() / 2] ^= 0x10;
  EXPECT_EQ(Check(flipped, nullptr), kAlertRsaKeyDamaged);

  // A key tree that does not convert: 35.
  AsnTree file = Parsed(plain);
  AsnNode* bits = file->kids[2]->kids[2];
  // A SEQUENCE of three INTEGERs of value 1: sound DER, but neither the two numbers of a public
  // key nor the set of a private one.
  const Bytes threeInts = Hex("3009020101020101020101");
  // The node owns buf, so the old block is freed and the new one comes from AsnAlloc, ready for
  // the tree to release later. Pointing buf at threeInts would make the tree free memory it does
  // not own.
  std::free(bits->buf);
  bits->buf = static_cast<u8*>(AsnAlloc(threeInts.size()));
  std::memcpy(bits->buf, threeInts.data(), threeInts.size());
  // One more than the octets copied, for the unused-bits octet that len counts in a BIT STRING.
  bits->len = static_cast<u32>(threeInts.size() + 1);
  // The digest is out of date as well after this change, but DERTORSA does not compare it, so the
  // alert comes from the key tree.
  FromDer(Encoded(file.get()), nullptr, nullptr, nullptr, &code);
  EXPECT_EQ(code, kAlertRsaKeyDamaged);
}

TEST_F(KeyFileTest, AnEncodedDataOverTheWorkAreaIsRefusedBeforeDeciphering) {
  using E = AsnEntry;
  // The first size is exactly the bound and the second one cipher block above it, so the two show
  // on which side of the bound the refusal starts.
  for (u32 size : {kKeyWorkArea, kKeyWorkArea + 8}) {
    const Bytes data(size, 0x42);
    // The file is put together by hand in the four-child shape of a DES key file, because the
    // exports would not write data of a chosen size.
    AsnTree file(AsnBuild(kAsnTagSequence,
                          {E::Int(0), E::Own(AsnBuild(kAsnTagSequence, {E::OidRow(kOidMdc2), E::Own(AsnNewNull())})),
                           E::Own(AsnBuild(kAsnTagSequence,
                                           {E::Own(AsnBuild(kAsnTagSequence, {E::OidRow(kOidDesEcb), E::Own(AsnNewNull())})),
                                            E::Own(AsnNewOctets(kAsnTagOctetString, data.data(), size))})),
                           E::Own(AsnNewOctets(kAsnTagOctetString, data.data(), 8))}));
    u16 code;
    FromDer(Encoded(file.get()), kKey1.data(), nullptr, nullptr, &code);
    // Within the bound it is deciphered (and its padding is wrong).
    if (size > kKeyWorkArea) {
      EXPECT_EQ(code, kAlertBadRsaKey);
    } else {
      // Both sizes fail, so the kind of failure is what tells them apart: within the bound some
      // other alert comes back, from a later step than the size check.
      EXPECT_NE(code, kAlertBadRsaKey);
      EXPECT_NE(code, 0);
    }
  }
}

TEST_F(KeyFileTest, RekeyingChainKeepsTheNumbers) {
  KeyArgs k(*record);
  const Bytes start = ToDer(k, true, nullptr, nullptr, nullptr);
  struct Keys {
    bool k1, k2, k3;
  } chain[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}, {false, false, false}};
  Bytes der = start;
  // chain[0] describes the file the loop starts from, so the steps begin at 1: plain to DES, DES
  // to RC5, RC5 to EDE, and EDE back to plain.
  for (size_t i = 1; i < std::size(chain); ++i) {
    const Keys& from = chain[i - 1];
    const Keys& to = chain[i];
    Bytes out(QEL_KEYFILE_MAX);
    u32 len = static_cast<u32>(der.size()), outLen = 0;
    u16 status;
    // The first three keys open the file as it is and the last three close the new one; the keys
    // of one step have to be the opening keys of the next.
    ASSERT_EQ(XRSACRYP(der.data(), &len, Opt(kKey1, from.k1), Opt(kKey2, from.k2), Opt(kKey3, from.k3),
                       Opt(kKey1, to.k1), Opt(kKey2, to.k2), Opt(kKey3, to.k3), out.data(), &outLen, &status),
              0)
        << i;
    // The output is cut to the length reported and becomes the input of the next step, so an error
    // would carry on through the chain.
    der.assign(out.begin(), out.begin() + outLen);
    EXPECT_EQ(FromDer(der, Opt(kKey1, to.k1), Opt(kKey2, to.k2), Opt(kKey3, to.k3)).Hexes(), k.Hexes()) << i;
  }
  // The chain ends with the same keys as it began, none, and the octets are identical, so no
  // random padding or other varying data enters a file.
  EXPECT_EQ(der, start) << "the files are deterministic";
  // A public file stays public; the old key must be the right one.
  const Bytes pub = ToDer(k, false, nullptr, nullptr, nullptr);
  Bytes out(QEL_KEYFILE_MAX);
  u32 len = static_cast<u32>(pub.size()), outLen = 0;
  u16 status;
  ASSERT_EQ(XRSACRYP(pub.data(), &len, nullptr, nullptr, nullptr, kKey1.data(), nullptr, nullptr, out.data(), &outLen,
                     &status),
            0);
  // key1 was asked for as the new key, but a public file stays plain and comes out octet for octet
  // the same.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), pub);
  const Bytes des = ToDer(k, true, kKey1.data(), nullptr, nullptr);
  len = static_cast<u32>(des.size());
  // A wrong old key is reported as damage, and the file is not rewritten under new keys.
  EXPECT_EQ(XRSACRYP(des.data(), &len, kKey3.data(), nullptr, nullptr, nullptr, nullptr, nullptr, out.data(), &outLen,
                     &status),
            kAlertRsaKeyDamaged);
}

TEST_F(KeyFileTest, XrsachkTriesDesThenRc5) {
  KeyArgs k(*record);
  const Bytes rc5 = ToDer(k, true, nullptr, kKey2.data(), nullptr);
  // The call does not say which cipher the key is for; here the one key given belongs to an RC5
  // file.
  EXPECT_EQ(Check(rc5, kKey2.data()), 0);
  // An EDE file is checked by its digest only.
  const Bytes ede = ToDer(k, true, kKey1.data(), kKey2.data(), kKey3.data());
  // key1 alone cannot decipher an EDE file, but it is the key the digest was made under, and that
  // is enough for this check.
  EXPECT_EQ(Check(ede, kKey1.data()), 0);
  EXPECT_EQ(Check(Text("garbage"), nullptr), kAlertAsnParse);
  // Two INTEGERs in a SEQUENCE parse well, so the alert is about the shape and not the one that
  // garbage gets.
  const Bytes bare = Hex("3006020103020103");
  EXPECT_EQ(Check(bare, nullptr), kAlertBadRsaKey);
}

// The argument checks, in their documented order: (alert, parameter).
TEST_F(KeyFileTest, ArgumentTables) {
  KeyArgs k(*record);
  const Bytes der = ToDer(k, true, nullptr, nullptr, nullptr);
  u32 len = static_cast<u32>(der.size()), outLen = 0, handle = 0;
  Bytes out(QEL_KEYFILE_MAX);
  // 2048 is the key's own length and 16384 the longest accepted; 1000 and 16448 (16384 + 64) are
  // refused.
  u16 status, bits = 2048, badBits = 1000, bigBits = 16384, tooBig = 16448;
  const u8 *k1 = kKey1.data(), *k2 = kKey2.data(), *k3 = kKey3.data();
  u16 *e = k.e.data(), *n = k.n.data(), *d = k.d.data(), *p = k.p.data(), *q = k.q.data(), *dp = k.dP.data(),
      *dq = k.dQ.data(), *qi = k.qInv.data();
  // One word longer than a slot, with a count one above the limit to match, so the count is wrong
  // but still describes memory that exists.
  Num longN(kRsaSlotWords + 1, 1);
  longN[0] = kRsaSlotDigits + 1;
  KeyArgs o;
  // The calls are stored as lambdas that capture by reference, so they run only in the loop and
  // share its status and buffers. param is the position of the offending argument, counted from 1;
  // a bad combination of keys is reported at the third key, as in 12 for RSATODER and 5 and 8 for
  // the old and new keys of XRSACRYP.
  struct Case {
    const char* what;
    std::function<u16()> call;
    u16 code, param;
  } cases[] = {
      {"RSATODER nbits", [&] { return RSATODER(nullptr, e, n, d, p, q, dp, dq, qi, k1, 0, 0, out.data(), &outLen, &status); }, 2, 1},
      {"RSATODER 1000 bits", [&] { return RSATODER(&badBits, e, n, d, p, q, dp, dq, qi, 0, 0, 0, out.data(), &outLen, &status); }, 12, 1},
      {"RSATODER 16448 bits", [&] { return RSATODER(&tooBig, e, n, d, p, q, dp, dq, qi, 0, 0, 0, out.data(), &outLen, &status); }, 12, 1},
      {"RSATODER e", [&] { return RSATODER(&bits, nullptr, n, d, p, q, dp, dq, qi, 0, 0, 0, out.data(), &outLen, &status); }, 2, 2},
      {"RSATODER n", [&] { return RSATODER(&bits, e, nullptr, d, p, q, dp, dq, qi, 0, 0, 0, out.data(), &outLen, &status); }, 2, 3},
      {"RSATODER p", [&] { return RSATODER(&bits, e, n, d, nullptr, q, dp, dq, qi, 0, 0, 0, out.data(), &outLen, &status); }, 2, 5},
      {"RSATODER qInv", [&] { return RSATODER(&bits, e, n, d, p, q, dp, dq, nullptr, 0, 0, 0, out.data(), &outLen, &status); }, 2, 9},
      {"RSATODER key1 key2", [&] { return RSATODER(&bits, e, n, d, p, q, dp, dq, qi, k1, k2, 0, out.data(), &outLen, &status); }, 2, 12},
      {"RSATODER key3 alone", [&] { return RSATODER(&bits, e, n, d, p, q, dp, dq, qi, 0, 0, k3, out.data(), &outLen, &status); }, 2, 12},
      {"RSATODER out", [&] { return RSATODER(&bits, e, n, d, p, q, dp, dq, qi, 0, 0, 0, nullptr, &outLen, &status); }, 3, 13},
      {"RSATODER outLen", [&] { return RSATODER(&bits, e, n, d, p, q, dp, dq, qi, 0, 0, 0, out.data(), nullptr, &status); }, 3, 14},
      {"RSATODER long n", [&] { return RSATODER(&bits, e, longN.data(), d, p, q, dp, dq, qi, 0, 0, 0, out.data(), &outLen, &status); }, 23, 3},
      {"RSATODER long qInv", [&] { return RSATODER(&bits, e, n, d, p, q, dp, dq, longN.data(), 0, 0, 0, out.data(), &outLen, &status); }, 23, 9},
      {"DERTORSA der", [&] { return DERTORSA(nullptr, &len, 0, 0, 0, &o.nbits, o.e.data(), o.n.data(), o.d.data(), o.p.data(), o.q.data(), o.dP.data(), o.dQ.data(), o.qInv.data(), &status); }, 2, 1},
      {"DERTORSA derLen", [&] { return DERTORSA(der.data(), nullptr, 0, 0, 0, &o.nbits, o.e.data(), o.n.data(), o.d.data(), o.p.data(), o.q.data(), o.dP.data(), o.dQ.data(), o.qInv.data(), &status); }, 2, 2},
      {"DERTORSA key1 key2", [&] { return DERTORSA(der.data(), &len, k1, k2, 0, &o.nbits, o.e.data(), o.n.data(), o.d.data(), o.p.data(), o.q.data(), o.dP.data(), o.dQ.data(), o.qInv.data(), &status); }, 2, 5},
      {"DERTORSA nbits", [&] { return DERTORSA(der.data(), &len, 0, 0, 0, nullptr, o.e.data(), o.n.data(), o.d.data(), o.p.data(), o.q.data(), o.dP.data(), o.dQ.data(), o.qInv.data(), &status); }, 3, 6},
      {"DERTORSA e", [&] { return DERTORSA(der.data(), &len, 0, 0, 0, &o.nbits, nullptr, o.n.data(), o.d.data(), o.p.data(), o.q.data(), o.dP.data(), o.dQ.data(), o.qInv.data(), &status); }, 3, 7},
      {"DERTORSA qInv", [&] { return DERTORSA(der.data(), &len, 0, 0, 0, &o.nbits, o.e.data(), o.n.data(), o.d.data(), o.p.data(), o.q.data(), o.dP.data(), o.dQ.data(), nullptr, &status); }, 3, 14},
      {"XRSACHK der", [&] { return XRSACHK(nullptr, &len, nullptr, &status); }, 2, 1},
      {"XRSACHK derLen", [&] { return XRSACHK(der.data(), nullptr, nullptr, &status); }, 2, 2},
      {"XRSACRYP der", [&] { return XRSACRYP(nullptr, &len, 0, 0, 0, 0, 0, 0, out.data(), &outLen, &status); }, 2, 1},
      {"XRSACRYP derLen", [&] { return XRSACRYP(der.data(), nullptr, 0, 0, 0, 0, 0, 0, out.data(), &outLen, &status); }, 2, 2},
      {"XRSACRYP old key1 key2", [&] { return XRSACRYP(der.data(), &len, k1, k2, 0, 0, 0, 0, out.data(), &outLen, &status); }, 2, 5},
      {"XRSACRYP new key1 key2", [&] { return XRSACRYP(der.data(), &len, 0, 0, 0, k1, k2, 0, out.data(), &outLen, &status); }, 2, 8},
      {"XRSACRYP new key3 alone", [&] { return XRSACRYP(der.data(), &len, 0, 0, 0, 0, 0, k3, out.data(), &outLen, &status); }, 2, 8},
      {"XRSACRYP out", [&] { return XRSACRYP(der.data(), &len, 0, 0, 0, 0, 0, 0, nullptr, &outLen, &status); }, 3, 9},
      {"XRSACRYP outLen", [&] { return XRSACRYP(der.data(), &len, 0, 0, 0, 0, 0, 0, out.data(), nullptr, &status); }, 3, 10},
      {"RSAPACK nbits", [&] { return RSAPACK(nullptr, e, n, d, p, q, dp, dq, qi, &handle, &status); }, 2, 1},
      {"RSAPACK bits", [&] { return RSAPACK(&badBits, e, n, d, p, q, dp, dq, qi, &handle, &status); }, 12, 1},
      {"RSAPACK e", [&] { return RSAPACK(&bits, nullptr, n, d, p, q, dp, dq, qi, &handle, &status); }, 2, 2},
      {"RSAPACK n", [&] { return RSAPACK(&bits, e, nullptr, d, p, q, dp, dq, qi, &handle, &status); }, 2, 3},
      {"RSAPACK p", [&] { return RSAPACK(&bits, e, n, d, nullptr, q, dp, dq, qi, &handle, &status); }, 3, 5},
      {"RSAPACK dQ", [&] { return RSAPACK(&bits, e, n, d, p, q, dp, nullptr, qi, &handle, &status); }, 3, 8},
      {"RSAPACK handle", [&] { return RSAPACK(&bits, e, n, d, p, q, dp, dq, qi, nullptr, &status); }, 2, 10},
      {"RSAPACK long e", [&] { return RSAPACK(&bits, longN.data(), n, d, p, q, dp, dq, qi, &handle, &status); }, 23, 2},
  };
  for (const Case& c : cases) {
    // LastAlertParam is global and would otherwise keep the number of the previous case, which
    // could hide an alert that set none.
    ResetAlertsForTests();
    status = 99;
    EXPECT_EQ(c.call(), c.code) << c.what;
    EXPECT_EQ(status, c.code) << c.what;
    EXPECT_EQ(LastAlertParam, c.param) << c.what;
  }
  // The extremes of the key length, and what is not read for a public key.
  EXPECT_EQ(RSATODER(&bigBits, e, n, d, p, q, dp, dq, qi, 0, 0, 0, out.data(), &outLen, &status), 0);
  // With d null the file is public, and then the missing primes, the overlong dP and key3 on its
  // own are not looked at; for a private key each of them is refused above.
  EXPECT_EQ(RSATODER(&bits, e, n, nullptr, nullptr, nullptr, longN.data(), nullptr, nullptr, 0, 0, k3, out.data(),
                     &outLen, &status),
            0);
  ObjReleaseAllForTests();
}

TEST_F(KeyFileTest, RsapackRegistersRecords) {
  // The count of free handles matters at the end of this test, so entries left by earlier tests
  // are dropped first.
  ObjReleaseAllForTests();
  KeyArgs k(*record);
  u16 status, bits = 2048;
  u32 handle = 77;
  // An exponent slot with a count of 0 is accepted and stands for the default 65537, hexadecimal
  // 10001.
  Num noE{0};
  // The six private numbers may be missing together. The argument table shows that with d given a
  // missing p or dQ is refused.
  ASSERT_EQ(RSAPACK(&bits, noE.data(), k.n.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &handle, &status), 0);
  RsaKeyRecord* key = ObjKey(handle);
  // The table owns the record and the pointer is only borrowed, so it is not freed here and ends
  // with ObjReleaseAllForTests.
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(NumHex(key->e), "10001");
  EXPECT_EQ(key->d[0], 0);
  EXPECT_EQ(NumHex(key->n), NumHex(k.n.data()));
  EXPECT_EQ(ObjTree(handle, kObjTrees), nullptr) << "a record is no tree";
  u32 priv = 0;
  ASSERT_EQ(RSAPACK(&bits, k.e.data(), k.n.data(), k.d.data(), k.p.data(), k.q.data(), k.dP.data(), k.dQ.data(),
                    k.qInv.data(), &priv, &status),
            0);
  EXPECT_EQ(NumHex(ObjKey(priv)->qInv), NumHex(k.qInv.data()));
  // A full table: handle 0, alert 30 for code 2012, the record released.
  for (u32 h = 2; h < kHandleSlots; ++h) ObjPut(AsnNewNull(), kObjCertificate);
  ResetAlertsForTests();
  // The value 5 is there to be overwritten: a failed call has to set the handle to 0 rather than
  // leave it alone.
  u32 full = 5;
  EXPECT_EQ(RSAPACK(&bits, k.e.data(), k.n.data(), k.d.data(), k.p.data(), k.q.data(), k.dP.data(), k.dQ.data(),
                    k.qInv.data(), &full, &status),
            kAlertSupport);
  EXPECT_EQ(full, 0u);
  // The alert returned is a general one, and UntranslatedCode keeps the specific code behind it.
  EXPECT_EQ(UntranslatedCode, kHdlFull);
  ObjReleaseAllForTests();
}

TEST_F(KeyFileTest, BareLayoutBothWaysAndLayouts) {
  KeyArgs k(*record);
  Bytes out(kKeyTreeMax);
  u32 outLen = 0;
  u16 status = 99;
  ASSERT_EQ(KeyRecToAltDer(&k.nbits, k.e.data(), k.n.data(), k.d.data(), k.p.data(), k.q.data(), k.dP.data(),
                           k.dQ.data(), k.qInv.data(), out.data(), &outLen, &status),
            0);
  EXPECT_EQ(status, 0);
  // The buffer was made for the largest key tree; without the cut the unused end would follow the
  // DER into the file and the parser.
  out.resize(outLen);
  PutBytes(dir / "bare.der", out);
  // Here openssl reads the complete output, not an extracted part, because the bare layout has no
  // file structure around the key.
  EXPECT_EQ(Shell("openssl rsa -inform DER -in '" + dir / "bare.der" + "' -check -noout"), "RSA key ok\n");
  KeyArgs back;
  u32 len = outLen;
  ASSERT_EQ(AltDerToKeyRec(out.data(), &len, &back.nbits, back.e.data(), back.n.data(), back.d.data(), back.p.data(),
                           back.q.data(), back.dP.data(), back.dQ.data(), back.qInv.data(), &status),
            0);
  EXPECT_EQ(back.Hexes(), k.Hexes());
  EXPECT_EQ(back.nbits, 2048);
  // openssl's own bare layout reads the same.
  const Bytes theirs = FileBytes(OpensslKeys::Get().path("key2048.der"));
  len = static_cast<u32>(theirs.size());
  ASSERT_EQ(AltDerToKeyRec(theirs.data(), &len, &back.nbits, back.e.data(), back.n.data(), back.d.data(),
                           back.p.data(), back.q.data(), back.dP.data(), back.dQ.data(), back.qInv.data(), &status),
            0);
  EXPECT_EQ(back.Hexes(), k.Hexes());

  const Bytes garbage = Text("garbage");
  // len is passed by pointer and describes a different buffer each time, so it has to be set again
  // before the data changes.
  len = static_cast<u32>(garbage.size());
  EXPECT_EQ(AltDerToKeyRec(garbage.data(), &len, &back.nbits, back.e.data(), back.n.data(), back.d.data(),
                           back.p.data(), back.q.data(), back.dP.data(), back.dQ.data(), back.qInv.data(), &status),
            kAlertAsnParse);
  EXPECT_EQ(AltDerToKeyRec(nullptr, &len, &back.nbits, back.e.data(), back.n.data(), back.d.data(), back.p.data(),
                           back.q.data(), back.dP.data(), back.dQ.data(), back.qInv.data(), &status),
            kAlertBadInput);
  // len still holds the length of garbage, 7, with which the key would not parse. That the missing
  // output is reported shows the arguments are checked before the data is read.
  EXPECT_EQ(AltDerToKeyRec(out.data(), &len, &back.nbits, back.e.data(), nullptr, back.d.data(), back.p.data(),
                           back.q.data(), back.dP.data(), back.dQ.data(), back.qInv.data(), &status),
            kAlertNoOutput);
  // The bare layout holds private keys only, so a missing d is a bad argument here and not a
  // request for a public file as in RSATODER.
  EXPECT_EQ(KeyRecToAltDer(&k.nbits, k.e.data(), k.n.data(), nullptr, k.p.data(), k.q.data(), k.dP.data(), k.dQ.data(),
                           k.qInv.data(), out.data(), &outLen, &status),
            kAlertBadInput);

  struct Layout {
    const char* what;
    Bytes der;
    // layout is 1 for a key file and 0 for the bare layout. A refusal leaves the variable as it
    // was, which is why those rows expect the preset 99.
    u16 code, layout;
  } layouts[] = {
      {"key file", ToDer(k, true, nullptr, nullptr, nullptr), 0, 1},
      {"bare layout", FileBytes(dir / "bare.der"), 0, 0},
      {"certificate", FileBytes(OpensslKeys::Get().path("key1024-sha1.der")), kAlertBadRsaKey, 99},
      {"public key tree", Hex("3006020103020103"), kAlertBadRsaKey, 99},
      {"garbage", garbage, kAlertAsnParse, 99},
  };
  for (const Layout& l : layouts) {
    // Preset to a value that is not a layout, to tell an untouched variable from an answer.
    u16 layout = 99;
    u32 n = static_cast<u32>(l.der.size());
    EXPECT_EQ(KeyDerLayout(l.der.data(), &n, &layout), l.code) << l.what;
    EXPECT_EQ(layout, l.layout) << l.what;
  }
}

TEST_F(KeyFileTest, TheDefaultDigestKeyIsAFrozenSetting) {
  // The digest of a plain file under the default key: every copy of the
  // library writes and checks it the same way.
  EXPECT_STREQ(kKeyDigestKeyDefault, "40516283");
  KeyArgs k(*record);
  const Bytes pub = ToDer(k, false, nullptr, nullptr, nullptr);
  AsnTree file = Parsed(pub);
  EXPECT_EQ(ToHex(Bytes(file->kids[3]->val, file->kids[3]->val + 8)),
            ToHex(Hf1(Text(kKeyDigestKeyDefault), Pad64(Encoded(file->kids[2])))));
  // Another 8-octet key, as a digest key is one DES block long.
  const Bytes other = Text("11112222");
  // This replaces the key for the whole process, for writing and checking alike: the older file
  // stops matching while a new one matches.
  KeySetDefaultDigestKey(other.data());
  EXPECT_EQ(Check(pub, nullptr), kAlertRsaKeyDamaged);
  EXPECT_EQ(Check(ToDer(k, false, nullptr, nullptr, nullptr), nullptr), 0);
  // Null restores the built-in key. Without this, later tests that compare with the default would
  // fail.
  KeySetDefaultDigestKey(nullptr);
  EXPECT_EQ(Check(pub, nullptr), 0);
}

// Traced at level 2, the key exports, the bare layout, password keys and the
// RSA runners leave no key, password or private number in the log.
TEST_F(KeyFileTest, LevelTwoTraceHoldsNoSecret) {
  ScratchDir logDir("qel_keylog_");
  const std::string log = logDir / "log";
  // The trace belongs to the process, so earlier settings are cleared before the log file and the
  // level are set; only calls made after both reach this log.
  ResetTraceForTests();
  u32 n = static_cast<u32>(log.size());
  u16 on = 2, off = 0, status;
  TRLOG(log.c_str(), &n, nullptr);
  TRDEBUG(&on, &status);
  KeyArgs k(*record);
  // The four forms are plain, DES with key1, RC5 with key2 and EDE with the three keys, so each
  // way of passing a key is traced.
  for (int form = 0; form < 4; ++form) {
    const u8* k1 = form == 1 || form == 3 ? kKey1.data() : nullptr;
    const u8* k2 = form == 2 || form == 3 ? kKey2.data() : nullptr;
    const u8* k3 = form == 3 ? kKey3.data() : nullptr;
    const Bytes der = ToDer(k, true, k1, k2, k3);
    FromDer(der, k1, k2, k3);
    Check(der, k1 ? k1 : k2);
    Bytes out(QEL_KEYFILE_MAX);
    u32 len = static_cast<u32>(der.size()), outLen;
    // Whatever the old form, the new file is enciphered with key2, which puts old and new keys
    // through one call.
    XRSACRYP(der.data(), &len, k1, k2, k3, nullptr, kKey2.data(), nullptr, out.data(), &outLen, &status);
  }
  u32 handle;
  RSAPACK(&k.nbits, k.e.data(), k.n.data(), k.d.data(), k.p.data(), k.q.data(), k.dP.data(), k.dQ.data(),
          k.qInv.data(), &handle, &status);
  Bytes bare(kKeyTreeMax);
  u32 bareLen;
  KeyRecToAltDer(&k.nbits, k.e.data(), k.n.data(), k.d.data(), k.p.data(), k.q.data(), k.dP.data(), k.dQ.data(),
                 k.qInv.data(), bare.data(), &bareLen, &status);
  const Bytes password = Text("Qel*Password");
  AlgPtr des3(AlgNewDes3Cbc(nullptr, nullptr, nullptr, nullptr));
  AlgSetKeyFromPwd(des3.get(), password.data(), static_cast<u32>(password.size()));
  u32 keyLen;
  // The key derived from the password is a secret of its own and is fetched so that the log can be
  // searched for it too. AsnBlock releases the copy.
  AsnBlock<u8> derived(AlgGetKey(des3.get(), &keyLen));
  AlgPtr pub(AlgNewRsa(record.get(), 0)), priv(AlgNewRsa(record.get(), 1));
  // A fixed seed gives the same 16 octets on each run, so a failure can be repeated.
  const Bytes contentKey = SeededBytes(16, 1234);
  AsnTree content(AsnNewOctets(kAsnTagOctetString, contentKey.data(), 16));
  AsnTree enciphered(AlgApply(pub.get(), content.get()));
  ASSERT_TRUE(enciphered);
  // The content key passes through both directions, enciphered with the public half and opened
  // with the private one, so the private numbers are in use while the trace is on.
  AsnTree opened(AlgApplyInverse(priv.get(), enciphered.get()));
  ASSERT_TRUE(opened);
  // Tracing ends before the log is read, so what follows adds nothing to it.
  TRDEBUG(&off, &status);
  ResetTraceForTests();
  ObjReleaseAllForTests();

  const std::string text = FileContents(log);
  // The searches for secrets succeed trivially on an empty log, so first the log has to show that
  // the calls were really traced.
  ASSERT_NE(text.find("RSATODER"), std::string::npos);
  ASSERT_NE(text.find("DEAECB"), std::string::npos) << "the inner calls are traced";
  // Any three octets of a secret, as the watches print bytes (" 5A A5 3C"),
  // words ("5AA5 3CC3") or text ("  Q  e  l").
  auto shapes = [](const Bytes& secret) {
    std::vector<std::string> out;
    // Steps of three octets are enough: a secret printed whole contains its first group, and later
    // groups catch a part of it. Three octets are also long enough that a chance match is rare.
    for (size_t i = 0; i + 3 <= secret.size(); i += 3) {
      const Bytes three = Slice(secret, i, 3);
      std::string spaced, text;
      for (u8 b : three) spaced += " " + ToHex({b}), text += std::string("  ") + static_cast<char>(b);
      out.push_back(spaced);
      // The word form needs four octets, so it is left out for a final group that has only three.
      if (i + 4 <= secret.size()) out.push_back(ToHex(Slice(secret, i, 2)) + " " + ToHex(Slice(secret, i + 2, 2)));
      // Text is searched only for printable octets without the blank, since other octets have no
      // plain character to look for.
      if (std::all_of(three.begin(), three.end(), [](u8 b) { return b >= 0x21 && b < 0x7F; })) out.push_back(text);
    }
    return out;
  };
  auto digits = [](const Num& num) {
    Bytes b;
    // Each digit gives two octets, the high one first, which is the order of the hexadecimal text
    // in the log.
    for (u32 i = 1; i <= num[0]; ++i) b.push_back(static_cast<u8>(num[i] >> 8)), b.push_back(static_cast<u8>(num[i]));
    // 24 octets are the first 12 digits, enough to recognise a number; a shorter one is taken
    // whole.
    return Slice(b, 0, std::min<size_t>(b.size(), 24));
  };
  std::vector<std::pair<std::string, Bytes>> secrets = {
      {"key1", kKey1}, {"key2", kKey2}, {"key3", kKey3}, {"password", password},
      {"derived key", Bytes(derived.get(), derived.get() + keyLen)}, {"content key", contentKey},
      {"d", digits(k.d)}, {"p", digits(k.p)}, {"q", digits(k.q)}, {"dP", digits(k.dP)}, {"dQ", digits(k.dQ)},
      {"qInv", digits(k.qInv)}};
  // Each shape is looked for in the whole log, and the name of the secret is printed with the
  // shape found, so a failure tells which value leaked and in which form.
  for (const auto& [name, secret] : secrets)
    for (const std::string& shape : shapes(secret)) EXPECT_EQ(text.find(shape), std::string::npos) << name << " '" << shape << "'";
  // The public numbers do show.
  EXPECT_NE(text.find(ToHex(Slice(digits(k.n), 2, 2)) + " " + ToHex(Slice(digits(k.n), 4, 2))), std::string::npos);
}

}  // namespace
}  // namespace qel
