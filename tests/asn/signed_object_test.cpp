// Signed objects: signatures equal to `openssl dgst -sign` and to openssl's
// own certificates, verification of openssl's certificates, requests and
// revocation lists, re-signing checked by `openssl verify -check_ss_sig`,
// the forgeries a lax PKCS#1 parse would let through, the shapes that are
// no signed object, and the DigestInfo helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "asn/signed_object.h"
#include "key_testing.h"

namespace qel {
namespace {

// Checks signed objects, which are sequences of a TBS part, an algorithm and a BIT STRING
// signature. TbsSignNew builds one around a TBS tree, TbsResign renews the signature of an
// existing one in place, and TbsVerify answers 0 when the signature holds, 1 when it does not and
// -1 when the shape or the algorithm is not accepted. Trees and keys come from openssl's files,
// and SetUp stops a test when these could not be made. RawSign skips the padding step, so that
// tests can sign blocks of their own making. The DigestInfo tests need no key files and check
// digests, their comparison and the block padding alone.
class SignedObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpensslKeys::Get().made()); }
  const OpensslKeys& keys = OpensslKeys::Get();
  AsnTree Load(const std::string& name) const { return Parsed(FileBytes(keys.path(name))); }
};

// The length of a BIT STRING counts the octet for its unused bits, but buf starts at the signature
// itself, hence len - 1. The object must have its three children.
Bytes SignatureOf(const AsnNode* signedObject) {
  const AsnNode* bits = signedObject->kids[2];
  return Bytes(bits->buf, bits->buf + bits->len - 1);
}

// Flips the first octet of the first string below node; false when there
// is none.
bool FlipFirstString(AsnNode* node) {
  // One bit changes and the length stays, so the tree keeps its shape and only the signed octets
  // differ.
  if (node->kind == kAsnOctets && node->len > 0) {
    node->buf[0] ^= 0x01;
    return true;
  }
  // Integers, OIDs and other primitives are passed over; the search goes on only below constructed
  // nodes.
  if (node->kind != kAsnConstructed) return false;
  for (u32 i = 0; i < node->count; ++i)
    if (FlipFirstString(node->kids[i])) return true;
  return false;
}

// The raw private-key operation of a record on one block.
Bytes RawSign(RsaKeyRecord* key, const Bytes& block) {
  // The result is as long as the block, which the callers make as long as the modulus.
  Bytes out(block.size());
  u32 len = static_cast<u32>(block.size());
  u16 bits = key->nbits, status;
  // The block is signed as it stands, without hashing or padding. That is what lets a test put a
  // malformed block under a signature that the key really made.
  EXPECT_EQ(RSASIGN(block.data(), &len, key->d, key->n, key->p, key->q, key->dP, key->dQ, key->qInv, &bits,
                    out.data(), &status),
            0);
  return out;
}

TEST_F(SignedObjectTest, SignaturesEqualOpensslDgstSign) {
  ScratchDir dir("qel_tbs_sign_");
  struct Case {
    const char* key;
    const char* md;
    i32 row;
  } cases[] = {{"key1024", "md5", kOidMd5WithRSAEncryption},
               {"key1024", "sha1", kOidSha1WithRSAEncryption},
               {"key2048", "md5", kOidMd5WithRSAEncryption},
               {"key2048", "sha1", kOidSha1WithRSAEncryption}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.md);
    const std::string name = std::string(c.key) + "-" + c.md + ".der";
    const Bytes certificate = FileBytes(keys.path(name));
    AsnTree cert = Parsed(certificate);
    ASSERT_TRUE(cert);
    RsaKeyPtr key = keys.Record(c.key);
    // This node still belongs to the certificate's tree; it is encoded again below, after the
    // signing.
    AsnNode* tbs = cert->kids[0];
    AsnTree signedObject(TbsSignNew(c.row, tbs, key.get()));
    ASSERT_TRUE(signedObject);
    PutBytes(dir / "tbs.der", Encoded(tbs));
    // openssl hashes the DER of the TBS part with its header, which is what the signature covers.
    // The signature arrives as raw octets in a string, so it is compared by iterators and not as
    // text.
    const std::string theirs = Shell("openssl dgst -" + std::string(c.md) + " -sign '" + keys.path(std::string(c.key) + ".pem") +
                                     "' '" + dir / "tbs.der" + "'");
    EXPECT_EQ(SignatureOf(signedObject.get()), Bytes(theirs.begin(), theirs.end()));
    // PKCS#1 v1.5 is deterministic: the whole object is openssl's certificate.
    EXPECT_EQ(ToHex(Encoded(signedObject.get())), ToHex(certificate));
    EXPECT_STREQ(signedObject->kids[1]->name, "signedWith");
  }
}

TEST_F(SignedObjectTest, OpensslObjectsVerifyAndFailWhenChanged) {
  struct Case {
    const char* object;
    const char* key;
  } cases[] = {{"key1024-md5.der", "key1024"}, {"key1024-sha1.der", "key1024"}, {"key2048-md5.der", "key2048"},
               {"key2048-sha1.der", "key2048"}, {"key3-sha1.der", "key3"},     {"request.der", "key2048"},
               {"crl.der", "key2048"}};
  // The wrong key for the objects of the other two. It has the size of key3 but not of key2048, so
  // a wrong key is tried with equal and with different modulus lengths.
  RsaKeyPtr other = keys.Record("key1024");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    AsnTree tree = Load(c.object);
    RsaKeyPtr key = keys.Record(c.key);
    ASSERT_TRUE(tree && key);
    EXPECT_EQ(TbsVerify(tree.get(), key.get()), 0);
    EXPECT_STREQ(tree->kids[0]->name, "TBSObject");
    EXPECT_STREQ(tree->kids[2]->name, "signature");
    // For objects signed by key1024 this would be the right key.
    if (std::string(c.key) != "key1024") {
      EXPECT_EQ(TbsVerify(tree.get(), other.get()), 1) << "another key";
    }
    // Only the TBS part is changed. The object stays well formed, so the answer must be 1 and not
    // -1.
    ASSERT_TRUE(FlipFirstString(tree->kids[0]));
    EXPECT_EQ(TbsVerify(tree.get(), key.get()), 1);
  }
}

TEST_F(SignedObjectTest, ResignedCertificatePassesOpensslVerify) {
  ScratchDir dir("qel_tbs_resign_");
  AsnTree cert = Load("key1024-sha1.der");
  RsaKeyPtr key = keys.Record("key1024");
  ASSERT_TRUE(cert && key);
  // A new serial number: the old signature no longer holds.
  AsnNode* serial = cert->kids[0]->kids[1];
  ASSERT_EQ(serial->kind, kAsnInteger);
  // The mask is not zero, so the serial number surely differs, and its length stays the same.
  serial->buf[serial->len - 1] ^= 0x5A;
  EXPECT_EQ(TbsVerify(cert.get(), key.get()), 1);
  ASSERT_TRUE(TbsResign(cert.get(), key.get()));
  EXPECT_EQ(TbsVerify(cert.get(), key.get()), 0);
  PutBytes(dir / "cert.der", Encoded(cert.get()));
  // The certificate is converted because the verify command below is given a PEM file.
  Shell("openssl x509 -inform DER -in '" + dir / "cert.der" + "' -out '" + dir / "cert.pem" + "'");
  const std::string pem = dir / "cert.pem";
  // The certificate is self-signed, so it serves as its own CA file. Without -check_ss_sig openssl
  // would not check the signature of a self-signed root.
  EXPECT_EQ(Shell("openssl verify -check_ss_sig -CAfile '" + pem + "' '" + pem + "'"), pem + ": OK\n");

  // An element added to the TBS part: signed again, it verifies.
  ASSERT_TRUE(AsnAdd(cert->kids[0], AsnNewInt(kAsnTagInteger, 77, nullptr, 0)));
  // The new element lengthens the TBS part, and the verification must see the tree as it is now,
  // not the octets it was parsed from.
  EXPECT_EQ(TbsVerify(cert.get(), key.get()), 1);
  ASSERT_TRUE(TbsResign(cert.get(), key.get()));
  EXPECT_EQ(TbsVerify(cert.get(), key.get()), 0);
  // Parsing the DER again shows that the lengths written after the edit are right too, not just
  // the tree in memory.
  AsnTree reparsed = Parsed(Encoded(cert.get()));
  EXPECT_EQ(TbsVerify(reparsed.get(), key.get()), 0);
}

// Signatures made with the private key of an e = 3 key over blocks that a
// lax parse of the PKCS#1 block would accept: only the genuine block (with
// or without the NULL parameters) verifies.
TEST_F(SignedObjectTest, ForgeriesOfAnyShapeAreRefused) {
  AsnTree cert = Load("key3-sha1.der");
  RsaKeyPtr key = keys.Record("key3");
  ASSERT_TRUE(cert && key);
  ASSERT_EQ(NumHex(key->e), "3");
  // The digests are taken once, because the loop below replaces only the signature and leaves the
  // TBS part alone.
  const Bytes tbs = Encoded(cert->kids[0]);
  u8 sha1[20], md5[16];
  ASSERT_TRUE(DigestOf(kOidSha1, tbs.data(), static_cast<u32>(tbs.size()), sha1));
  ASSERT_TRUE(DigestOf(kOidMd5, tbs.data(), static_cast<u32>(tbs.size()), md5));
  // The DER of a SHA-1 DigestInfo up to its digest. With the NULL the content is 11 + 22 = 33
  // octets (21 hex), without it 9 + 22 = 31 (1F).
  const std::string sha1Prefix = "3021300906052B0E03021A05000414", bareSha1Prefix = "301F300706052B0E03021A0414";
  const Bytes info = Hex(sha1Prefix + ToHex(Bytes(sha1, sha1 + 20)));
  const Bytes bareInfo = Hex(bareSha1Prefix + ToHex(Bytes(sha1, sha1 + 20)));
  const Bytes md5Info = Hex("3020300C06082A864886F70D020505000410" + ToHex(Bytes(md5, md5 + 16)));
  // Parameters that are not NULL: an OCTET STRING of four octets.
  const Bytes paramInfo = Hex("3025300D06052B0E03021A0404DEADBEEF0414" + ToHex(Bytes(sha1, sha1 + 20)));
  // The octets of a 1024-bit modulus; each block must fill it exactly.
  const u32 k = 128;
  // Lays out 00, the type, the padding, 00, the data and whatever is to follow the data. The
  // caller picks the padding length, so the size is checked here.
  auto block = [&](u8 type, u8 fill, const Bytes& data, size_t padding, const Bytes& after) {
    Bytes b = {0x00, type};
    b.insert(b.end(), padding, fill);
    b.push_back(0x00);
    Append(b, data);
    Append(b, after);
    EXPECT_EQ(b.size(), k);
    return b;
  };
  // Three octets are fixed, and padding takes all that the data leaves: for the 35 octets of info
  // it is 128 - 3 - 35 = 90 octets of FF.
  auto typeOne = [&](const Bytes& data) { return block(1, 0xFF, data, k - 3 - data.size(), {}); };
  // Each refused row departs from the genuine block in one respect. The MD5 row holds the true MD5
  // digest of the TBS part, but the certificate names SHA-1; the row with other parameters has
  // consistent DER lengths, so only the missing NULL can give it away.
  struct Case {
    const char* what;
    Bytes block;
    int result;
  } cases[] = {
      {"genuine", typeOne(info), 0},
      {"genuine without parameters", typeOne(bareInfo), 0},
      {"garbage after the DigestInfo", block(1, 0xFF, info, 8, Bytes(k - 3 - 8 - info.size(), 0x42)), 1},
      {"short FF padding, zeros after", block(1, 0xFF, info, 2, Bytes(k - 3 - 2 - info.size(), 0x00)), 1},
      {"garbage in the parameters", typeOne(paramInfo), 1},
      {"block type 0", block(0, 0x00, info, k - 3 - info.size(), {}), 1},
      {"block type 2", block(2, 0x5C, info, k - 3 - info.size(), {}), 1},
      {"another digest", typeOne(md5Info), 1},
      {"another message", typeOne(Hex(sha1Prefix + std::string(40, '0'))), 1},
  };
  for (const Case& c : cases) {
    const Bytes sig = RawSign(key.get(), c.block);
    AsnNode* bits = cert->kids[2];
    // Overwrites the signature in place; it fits because the key's signatures all have 128 octets.
    std::memcpy(bits->buf, sig.data(), sig.size());
    EXPECT_EQ(TbsVerify(cert.get(), key.get()), c.result) << c.what;
  }
}

TEST_F(SignedObjectTest, ShapesThatAreNoSignedObject) {
  RsaKeyPtr key = keys.Record("key1024");
  // sha1WithRSAEncryption, then sha1 alone (1.3.14.3.2.26), which names no
  // signature algorithm.
  const std::string rsaSha1 = "06092A864886F70D010105", sha1 = "06052B0E03021A";
  // In the first row the content is 5 + 15 + 4 = 24 octets, the 18 of its header. Its signature is
  // the single octet 00, which cannot hold, so the result is 1. The rows with -1 are refused for
  // their shape or algorithm before a signature counts. Adjacent literals join before the + is
  // applied.
  struct Case {
    const char* what;
    std::string der;
    int result;
  } cases[] = {
      {"well formed, a signature of one octet", "3018" "3003020101" "300D" + rsaSha1 + "0500" "03020000", 1},
      {"NULL left out", "3016" "3003020101" "300B" + rsaSha1 + "03020000", 1},
      {"two elements", "300A" "3003020101" "3003060100", -1},
      {"signedWith with three", "301A" "3003020101" "300F" + rsaSha1 + "0500" "0500" "03020000", -1},
      {"signedWith without an OID", "300F" "3003020101" "3004" "05000500" "03020000", -1},
      {"parameters not NULL", "3019" "3003020101" "300E" + rsaSha1 + "0101FF" "03020000", -1},
      {"unused bits in the signature", "3018" "3003020101" "300D" + rsaSha1 + "0500" "03020100", -1},
      {"signature not a BIT STRING", "3018" "3003020101" "300D" + rsaSha1 + "0500" "04020000", -1},
      {"unknown signature algorithm", "3014" "3003020101" "3009" + sha1 + "0500" "03020000", -1},
  };
  for (const Case& c : cases) {
    AsnTree tree = Parsed(Hex(c.der));
    ASSERT_TRUE(tree) << c.what;
    EXPECT_EQ(TbsVerify(tree.get(), key.get()), c.result) << c.what;
  }
  // openssl's own CA certificate is signed with SHA-256, which is not ours.
  ASSERT_TRUE(OpensslObjects::Get().made());
  AsnTree sha256 = Parsed(FileBytes(OpensslObjects::Get().path("ca.der")));
  // The shape is accepted although the algorithm is not. The key is not the CA's either, yet the
  // answer is -1 and not 1, so the algorithm decides first.
  EXPECT_TRUE(TbsCheck(sha256.get()));
  EXPECT_EQ(TbsVerify(sha256.get(), key.get()), -1);
  EXPECT_FALSE(TbsResign(sha256.get(), key.get()));
}

TEST(DigestInfo, EqualityNeedsTheSameKnownDigest) {
  const std::string md5 = "3020300C06082A864886F70D02050500" "0410" + std::string(32, 'A');
  const std::string md5Bare = "301E300A06082A864886F70D0205" "0410" + std::string(32, 'A');
  // The two values with the unknown OID are identical octet for octet and still unequal: equality
  // needs a digest that is known. In the row that is not DER the header announces 32 octets and
  // none follow.
  struct Case {
    const char* what;
    std::string a, b;
    bool equal;
  } cases[] = {
      {"same", md5, md5, true},
      {"parameters left out on one side", md5, md5Bare, true},
      {"other digest octets", md5, "3020300C06082A864886F70D02050500" "0410" + std::string(32, 'B'), false},
      {"unknown OID", "301C300C06082A864886F70D02FF0500" "040C" + std::string(24, 'A'),
       "301C300C06082A864886F70D02FF0500" "040C" + std::string(24, 'A'), false},
      {"not DER", md5, "3020", false},
      {"digest not an OCTET STRING", md5, "3020300C06082A864886F70D02050500" "0310" + std::string(32, 'A'), false},
  };
  for (const Case& c : cases) {
    const Bytes a = Hex(c.a), b = Hex(c.b);
    // Both pointers come first, then both lengths in the same order.
    EXPECT_EQ(DigestInfoEqual(a.data(), b.data(), static_cast<u32>(a.size()), static_cast<u32>(b.size())), c.equal)
        << c.what;
  }
  // DigestInfoNew over "abc" with MD5 (RFC 1321).
  const Bytes abc = Text("abc");
  // The row names a signature algorithm, but the DigestInfo must carry the OID of the digest
  // itself, with NULL parameters.
  AsnTree info(DigestInfoNew(abc.data(), 3, kOidMd5WithRSAEncryption));
  EXPECT_EQ(ToHex(Encoded(info.get())), "3020300C06082A864886F70D020505000410900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(DigestInfoNew(abc.data(), 3, kOidSha1), nullptr) << "not a signature row";
}

TEST(DigestInfo, EmptyMessagesDigestToo) {
  struct Case {
    i32 row;
    const char* digest;
  } cases[] = {{kOidMd2, "8350E5A3E24C153DF2275C9F80692773"},  // RFC 1319
               {kOidMd5, "D41D8CD98F00B204E9800998ECF8427E"},
               {kOidSha1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"}};
  for (const Case& c : cases) {
    // Room for SHA-1, the longest of the three; DigestRowLen tells how many octets were filled.
    u8 out[20];
    // A null pointer with length 0 is a valid empty message and must not be refused.
    ASSERT_TRUE(DigestOf(c.row, nullptr, 0, out)) << c.row;
    EXPECT_EQ(ToHex(Bytes(out, out + DigestRowLen(c.row))), c.digest);
  }
}

// PADPKCS1 serves as the reference: for the same data both must give the same length and the same
// octets.
TEST(DigestInfo, TypeOneBlocksAreThoseOfPadpkcs1) {
  const Bytes data = SeededBytes(300, 16);
  for (u16 nbits : {512, 1024}) {
    // A block has 64 or 128 octets. The lengths lie around 61 = 64 - 3, what a 512-bit block
    // leaves beside its three fixed octets, and 300 octets need several blocks at either size.
    for (u32 n : {1u, 20u, 35u, 60u, 61u, 62u, 122u, 130u, 300u}) {
      u8 mine[kRsaWorkArea], theirs[kRsaWorkArea];
      u32 theirLen = 0;
      u16 blockType = 1, mode = 0, status;
      ASSERT_EQ(PADPKCS1(data.data(), &n, &nbits, &blockType, theirs, &theirLen, &mode, &status), 0);
      // The lengths must agree first, since only that many octets of the two buffers are compared.
      ASSERT_EQ(PadPkcs1Type1(data.data(), n, nbits, mine, sizeof mine), theirLen) << nbits << " " << n;
      EXPECT_EQ(Bytes(mine, mine + theirLen), Bytes(theirs, theirs + theirLen)) << nbits << " " << n;
    }
  }
  u8 out[64];
  // A return of 0 is the refusal: here for empty data, then for 500 bits, which are no whole
  // number of octets, and last for a buffer of 64 octets where 128 would be needed.
  EXPECT_EQ(PadPkcs1Type1(data.data(), 0, 512, out, sizeof out), 0u);
  EXPECT_EQ(PadPkcs1Type1(data.data(), 10, 500, out, sizeof out), 0u);
  EXPECT_EQ(PadPkcs1Type1(data.data(), 62, 512, out, sizeof out), 0u) << "two blocks do not fit";
}

}  // namespace
}  // namespace qel
