// RSA key records and key trees: openssl's keys read into records with the
// numbers `openssl rsa -text` prints, our trees accepted by `openssl rsa
// -check` and `-RSAPublicKey_in`, the writer's octet rules, the shapes that
// are refused, and memory failures.
#include <gtest/gtest.h>

#include <string>

#include "asn/der.h"
#include "asn/rsa_key.h"
#include "key_testing.h"

namespace qel {
namespace {

// Checks the two conversions between RSA key records and key trees. RsaToKeyTree turns a record
// into a tree, KeyTreeToRsa reads one back, and the results are compared slot by slot or handed to
// the openssl command. A slot holds its digit count in element 0 and then 16-bit digits, the top
// one first. Tests on RsaKeyTest need openssl's keys; the KeyTree and KeyRecord tests build their
// own input. The names here must keep the order of kRsaSlots, because both are indexed with the
// same number.
const char* const kNumberNames[8] = {"modulus", "publicExponent", "privateExponent", "prime1",
                                     "prime2",  "exponent1",      "exponent2",       "coefficient"};

// A fatal failure in SetUp keeps the test body from running, so the tests may use the keys without
// asking whether they were made.
class RsaKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpensslKeys::Get().made()); }
  const OpensslKeys& keys = OpensslKeys::Get();
};

TEST_F(RsaKeyTest, OpensslKeysGiveTheNumbersOfRsaText) {
  for (const char* name : {"key1024", "key2048", "key3"}) {
    SCOPED_TRACE(name);
    RsaKeyPtr key = keys.Record(name);
    ASSERT_TRUE(key);
    const auto numbers = OpensslRsaNumbers(keys.path(std::string(name) + ".pem"));
    // kRsaSlots holds pointers to members, so one loop reaches all eight numbers of the record.
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(NumHex((*key).*kRsaSlots[i]), numbers.at(kNumberNames[i])) << kNumberNames[i];
    EXPECT_EQ(key->nbits, std::string(name) == "key2048" ? 2048 : 1024);
    EXPECT_TRUE(RsaIsPrivate(key.get()));
  }
}

TEST_F(RsaKeyTest, OurTreesPassOpensslChecks) {
  ScratchDir dir("qel_rsa_tree_");
  for (const char* name : {"key1024", "key2048"}) {
    SCOPED_TRACE(name);
    RsaKeyPtr key = keys.Record(name);
    ASSERT_TRUE(key);
    // The second argument chooses the form: 0 writes the private key, 1 only the modulus and the
    // exponent.
    AsnTree privateTree(RsaToKeyTree(key.get(), 0)), publicTree(RsaToKeyTree(key.get(), 1));
    ASSERT_TRUE(privateTree && publicTree);
    PutBytes(dir / "private.der", Encoded(privateTree.get()));
    PutBytes(dir / "public.der", Encoded(publicTree.get()));
    EXPECT_EQ(Shell("openssl rsa -inform DER -in '" + dir / "private.der" + "' -check -noout"), "RSA key ok\n");
    // The public tree carries the same modulus and exponent.
    const std::string text =
        Shell("openssl rsa -pubin -RSAPublicKey_in -inform DER -in '" + dir / "public.der" + "' -noout -modulus");
    EXPECT_EQ(text, "Modulus=" + NumHex(key->n) + "\n");
  }
}

TEST_F(RsaKeyTest, WriterKeepsLeadingZeroOctetsAndSignsTopBits) {
  RsaKeyPtr key = keys.Record("key1024");
  ASSERT_TRUE(key);
  // Sets e to the digits 0001 0001, so that the octets expected below do not depend on the key
  // file.
  RsaSetDefaultE(key->e);
  AsnTree tree(RsaToKeyTree(key.get(), 0));
  ASSERT_TRUE(tree);
  // The version and the eight numbers.
  ASSERT_EQ(tree->count, 9u);
  EXPECT_EQ(ToHex(Encoded(tree->kids[0])), "020100");
  // 65537 keeps the leading 00 of its top digit: a form other readers take.
  EXPECT_EQ(ToHex(Encoded(tree->kids[2])), "020400010001");
  // A 1024-bit modulus has its top bit set: a sign octet in front.
  EXPECT_EQ(tree->kids[1]->len, 129u);
  EXPECT_EQ(tree->kids[1]->val[0], 0x00);
  EXPECT_EQ(tree->kids[1]->val[1] & 0x80, 0x80);

  // Of two leading 00 octets the first goes; an absent d is left out.
  key->q[0] = 2, key->q[1] = 0x0000, key->q[2] = 0x1234;
  // A digit count of 0 marks a number as absent; the digits behind it no longer matter.
  key->d[0] = 0;
  AsnTree partial(RsaToKeyTree(key.get(), 0));
  ASSERT_TRUE(partial);
  // Without d the later numbers move down by one, so q is child 4 instead of 5. Its digits 0000
  // 1234 are the octets 00 00 12 34, of which 00 12 34 are written.
  ASSERT_EQ(partial->count, 8u);
  EXPECT_EQ(ToHex(Bytes(partial->kids[4]->val, partial->kids[4]->val + partial->kids[4]->len)), "001234");
}

TEST_F(RsaKeyTest, TreesRoundTripThroughRecords) {
  RsaKeyPtr key = keys.Record("key2048");
  ASSERT_TRUE(key);
  for (u32 publicOnly : {0u, 1u}) {
    AsnTree tree(RsaToKeyTree(key.get(), publicOnly));
    // The tree goes through its DER, so the reader sees parsed nodes and not those the writer
    // made.
    AsnTree parsed = Parsed(Encoded(tree.get()));
    RsaKeyPtr back(KeyTreeToRsa(parsed.get()));
    ASSERT_TRUE(back) << publicOnly;
    EXPECT_EQ(back->nbits, key->nbits);
    const u32 slots = publicOnly ? kRsaPublicSlots : 8;
    for (u32 i = 0; i < 8; ++i) {
      const u16* mine = (*key).*kRsaSlots[i];
      const u16* theirs = (*back).*kRsaSlots[i];
      if (i < slots) {
        EXPECT_TRUE(RsaSlotsEqual(mine, theirs)) << i;
      } else {
        // What a public tree does not carry must come back as absent slots, with a digit count of
        // 0.
        EXPECT_EQ(theirs[0], 0) << i;
      }
    }
  }
}

// Two integers make a public key and nine a private one; three are neither. The nine of the last
// row take three octets each, 27 in all, which is the 1B of its header.
TEST(KeyTree, ShapesThatAreNoKey) {
  struct Case {
    const char* what;
    std::string der;  // hex
    bool isKey;
  } cases[] = {
      {"n and e", "3006020103020103", true},
      {"three integers", "3009020103020103020103", false},
      {"an octet string among them", "3006020103040103", false},
      {"a SET", "3106020103020103", false},
      {"an empty integer", "30050201030200", false},
      {"nine integers, version any value", "301B020105" + std::string("020103020103020103020103020103020103020103020103"),
       true},
  };
  // Each shape must parse as DER first, so a refusal comes from KeyTreeToRsa and not from the
  // parser.
  for (const Case& c : cases) {
    AsnTree tree = Parsed(Hex(c.der));
    ASSERT_TRUE(tree) << c.what;
    RsaKeyPtr key(KeyTreeToRsa(tree.get()));
    EXPECT_EQ(key != nullptr, c.isKey) << c.what;
  }
  // A number of one slot passes, one octet more does not, but for the sign
  // octet the writer puts before a slot's top bit.
  for (u32 octets : {kRsaSlotOctets, kRsaSlotOctets + 1}) {
    AsnTree tree(AsnNewConstructed(kAsnTagSequence));
    Bytes big(octets, 0x7F);
    AsnAdd(tree.get(), AsnNewInt(kAsnTagInteger, 0, big.data(), octets));
    AsnAdd(tree.get(), AsnNewInt(kAsnTagInteger, 3, nullptr, 0));
    RsaKeyPtr key(KeyTreeToRsa(tree.get()));
    EXPECT_EQ(key != nullptr, octets == kRsaSlotOctets) << octets;
    if (key) {
      // The top octet 7F has seven significant bits, hence one bit less than the octets could
      // hold.
      EXPECT_EQ(key->nbits, 8 * octets - 1);
    }
  }
  RsaKeyPtr full(RsaKeyRecAlloc());
  full->n[0] = kRsaSlotDigits;
  // All digits FFFF set the top bit of a full slot. The writer then needs a sign octet, the one
  // case where an integer longer than the slot must be read back.
  for (u32 i = 1; i <= kRsaSlotDigits; ++i) full->n[i] = 0xFFFF;
  RsaSetDefaultE(full->e);
  AsnTree tree(RsaToKeyTree(full.get(), 1));
  EXPECT_EQ(tree->kids[0]->len, kRsaSlotOctets + 1);
  RsaKeyPtr back(KeyTreeToRsa(tree.get()));
  ASSERT_TRUE(back) << "a full slot with its top bit comes back";
  EXPECT_TRUE(RsaSlotsEqual(back->n, full->n));
}

// Leading zero octets do not count, trailing ones do: 000001FF has 1 + 8 = 9 bits, 00FF00 has 16.
TEST(KeyTree, BitLengths) {
  struct Case {
    const char* hex;
    u32 bits;
  } cases[] = {{"", 0}, {"00", 0}, {"0000", 0}, {"01", 1}, {"80", 8}, {"0080", 8}, {"00FF00", 16}, {"000001FF", 9}};
  for (const Case& c : cases) {
    const Bytes b = Hex(c.hex);
    EXPECT_EQ(NumBitLen(b.data(), static_cast<u32>(b.size())), c.bits) << c.hex;
  }
}

TEST_F(RsaKeyTest, MemoryFailuresGiveNoTree) {
  RsaKeyPtr key = keys.Record("key1024");
  ASSERT_TRUE(key);
  // Each round lets one more allocation succeed before the failure, so every allocation of the
  // writer fails once. The first round that yields a tree ends the loop, and that tree must be
  // complete.
  for (long n = 0;; ++n) {
    AsnFailAllocAfterForTests(n);
    AsnTree tree(RsaToKeyTree(key.get(), 0));
    // Switched off before the result is looked at, so that the failure cannot hit allocations
    // outside the writer.
    AsnFailAllocAfterForTests(-1);
    if (tree) {
      EXPECT_EQ(tree->count, 9u);
      break;
    }
    // Keeps the loop finite should no tree ever be made.
    ASSERT_LT(n, 100);
  }
}

// The digits 0000 0007 and the single digit 0007 are both 7, so a and b are equal although their
// counts differ. An absent slot equals another absent one.
TEST(KeyRecord, SlotsCompareByValue) {
  const u16 a[] = {2, 0, 7}, b[] = {1, 7}, c[] = {1, 8}, absent[] = {0};
  EXPECT_TRUE(RsaSlotsEqual(a, b));
  EXPECT_FALSE(RsaSlotsEqual(a, c));
  EXPECT_FALSE(RsaSlotsEqual(a, absent));
  EXPECT_TRUE(RsaSlotsEqual(absent, absent));
}

// The last argument is the public exponent as a slot; null gives 65537, and {1, 3} is one digit of
// value 3.
TEST(KeyRecord, GeneratedKeyDefaultsTo65537) {
  RsaKeyPtr key(RsaKeyRecNew(512, nullptr, nullptr));
  ASSERT_TRUE(key);
  EXPECT_EQ(NumHex(key->e), "10001");
  EXPECT_EQ(key->nbits, 512);
  EXPECT_TRUE(RsaIsPrivate(key.get()));
  const u16 three[] = {1, 3};
  RsaKeyPtr other(RsaKeyRecNew(512, nullptr, three));
  ASSERT_TRUE(other);
  EXPECT_EQ(NumHex(other->e), "3");
}

}  // namespace
}  // namespace qel
