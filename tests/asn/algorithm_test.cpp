// Algorithm descriptors: the ciphers' applications against `openssl enc`
// both ways, the digests against `openssl dgst` and RFC 1319, RSA runners
// against `openssl pkeyutl`, AlgorithmIdentifiers read back by asn1parse and
// taken from openssl's CMS messages, the paddings, keys from passwords, the
// temporary files, and the dump.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "asn/algorithm.h"
#include "asn/der.h"
#include "asn/reader.h"
#include "crypto/random.h"
#include "key_testing.h"

namespace qel {
namespace {

// The content octets of a node, read through the reader.
Bytes Content(AsnNode* node) {
  // The length is asked first to size the buffer, and the failure flag last, after the read that
  // could set it. The node may hold its octets in memory or in a file. A failed check is recorded
  // but does not stop the caller, because ASSERT cannot be used in a function that returns a
  // value.
  AsnReaderPtr r(AsnOpenReader(node));
  Bytes out(AsnReaderLen(r.get()));
  if (!out.empty()) {
    EXPECT_EQ(AsnRead(r.get(), out.data(), static_cast<u32>(out.size())), out.size());
  }
  EXPECT_FALSE(AsnReaderFailed(r.get()));
  return out;
}

AsnTree Octets(const Bytes& data) { return AsnTree(AsnNewOctets(kAsnTagOctetString, data.data(), static_cast<u32>(data.size()))); }

// Nothing escapes a quote, so the path itself must not contain one.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// One cipher of the table: how to make its descriptor, and openssl's name.
struct Cipher {
  const char* name;  // openssl enc
  // The octets used from the front of kKey.
  u32 keyLen;
  bool cbc;
  // All makers have one signature so that a single loop can drive them; the ECB ones ignore the
  // IV.
  AlgRec* (*make)(const u8* iv, const u8* key);
};

// 24 octets, enough for three DES keys. Ciphers with shorter keys use its beginning, and the
// openssl command is given the same slice.
const Bytes kKey = Hex("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567");
const Bytes kIv = Hex("1032547698BADCFE");

// The RC2 makers take the effective bits and the key length separately; here the two agree, as in
// 40 bits and 5 octets. openssl's des-ede3 is triple DES in ECB mode, so it has no IV.
const Cipher kCiphers[] = {
    {"des-ecb", 8, false, [](const u8*, const u8* k) { return AlgNewDesEcb(k); }},
    {"des-cbc", 8, true, [](const u8* iv, const u8* k) { return AlgNewDesCbc(iv, k); }},
    {"des-ede3", 24, false, [](const u8*, const u8* k) { return AlgNewDesEde(k, k + 8, k + 16); }},
    {"des-ede3-cbc", 24, true, [](const u8* iv, const u8* k) { return AlgNewDes3Cbc(iv, k, k + 8, k + 16); }},
    {"rc2-40-cbc", 5, true, [](const u8* iv, const u8* k) { return AlgNewRc2Cbc(40, iv, k, 5); }},
    {"rc2-64-cbc", 8, true, [](const u8* iv, const u8* k) { return AlgNewRc2Cbc(64, iv, k, 8); }},
    {"rc2-cbc", 16, true, [](const u8* iv, const u8* k) { return AlgNewRc2Cbc(128, iv, k, 16); }},
};

class AlgorithmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.made());
    AlgSetTempDir(dir.path().c_str());
  }
  // The directory setting outlives the test object, so it is withdrawn here, before `dir` is
  // destroyed.
  void TearDown() override { AlgSetTempDir(nullptr); }
  // The names of the files in the scratch directory that start with "qelalg".
  std::vector<std::string> Temporaries() const {
    // The tests put files of their own in the same directory, so only the prefix marks a
    // temporary. The order of a directory listing is not defined; callers use the count, or the
    // one name there is.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().rfind("qelalg", 0) == 0) names.push_back(entry.path().string());
    return names;
  }
  ScratchDir dir{"qel_alg_"};
};

TEST_F(AlgorithmTest, CiphersMatchOpensslEncBothWays) {
  // Padding always adds 1 to 8 octets: 0 gives one block of nothing else, 4096 grows by a whole
  // block to 4104, and 4100 by four octets to the same 4104.
  const size_t sizes[] = {0, 1, 10, 4096, 4100, 50000};
  // OpenSSL 3 keeps single DES and RC2 in its legacy provider. Naming a provider stops the default
  // one from loading by itself, so both are named.
  const std::string legacy = " -provider legacy -provider default";
  for (const Cipher& c : kCiphers) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
      const Bytes data = SeededBytes(size, static_cast<u32>(size) + 7);
      PutBytes(dir / "plain", data);
      std::string command = "openssl enc -" + std::string(c.name) + legacy + " -K " + ToHex(Slice(kKey, 0, c.keyLen)) +
                            (c.cbc ? " -iv " + ToHex(kIv) : "") + " -in " + Quoted(dir / "plain");
      const std::string theirs = Shell(command);
      AlgPtr alg(c.make(kIv.data(), kKey.data()));
      ASSERT_TRUE(alg);
      AsnTree content = Octets(data);
      AsnTree enciphered(AlgApply(alg.get(), content.get()));
      ASSERT_TRUE(enciphered);
      // The result is kept in a file rather than in memory, even when the content was empty.
      ASSERT_EQ(enciphered->kind, kAsnIndirect);
      EXPECT_EQ(ToHex(Content(enciphered.get())), ToHex(Bytes(theirs.begin(), theirs.end())));
      // The enciphered node goes back in as it is, so the inverse has to read its input from a
      // temporary file.
      AsnTree deciphered(AlgApplyInverse(alg.get(), enciphered.get()));
      ASSERT_TRUE(deciphered);
      EXPECT_EQ(Content(deciphered.get()), data);
    }
  }
  EXPECT_TRUE(Temporaries().empty()) << "the temporaries go with their nodes";
}

TEST_F(AlgorithmTest, ConstructedContentIsTheOctetsOfItsPrimitives) {
  // A constructed node enciphers as the content octets of its primitives.
  AsnTree node(AsnBuild(kAsnTagSequence, {AsnEntry::Int(258), AsnEntry::Ia5("some text"), AsnEntry::Own(AsnNewNull())}));
  AlgPtr alg(AlgNewDesCbc(kIv.data(), kKey.data()));
  AsnTree whole(AlgApply(alg.get(), node.get()));
  // 258 contributes its two content octets 01 02, the string its nine characters and the NULL
  // nothing. No tag or length octets are enciphered.
  AsnTree flat = Octets(Hex("0102" + ToHex(Text("some text"))));
  AsnTree expected(AlgApply(alg.get(), flat.get()));
  ASSERT_TRUE(whole && expected);
  EXPECT_EQ(Content(whole.get()), Content(expected.get()));
}

TEST_F(AlgorithmTest, TemporariesArePrivateAndRemovedOnFailure) {
  AlgPtr alg(AlgNewDesCbc(kIv.data(), kKey.data()));
  AsnTree content = Octets(SeededBytes(100, 3));
  AsnTree enciphered(AlgApply(alg.get(), content.get()));
  ASSERT_TRUE(enciphered);
  const std::vector<std::string> files = Temporaries();
  // The node made from memory needs no file, so the only temporary is the result's.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::string(enciphered->file), files[0]);
  struct stat st;
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  // Readable and writable by the owner alone, since a temporary may hold plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A wrong padding: no node, no file left behind.
  Bytes damaged = Content(enciphered.get());
  // Changing one octet of the last CBC block garbles all eight octets of its plain text, the
  // padding among them. The content and key are fixed, so the outcome is the same on every run.
  damaged.back() ^= 0xFF;
  AsnTree bad = Octets(damaged);
  EXPECT_EQ(AlgApplyInverse(alg.get(), bad.get()), nullptr);
  // Ciphertext that is no whole number of blocks.
  AsnTree cut = Octets(Slice(damaged, 0, 20));
  EXPECT_EQ(AlgApplyInverse(alg.get(), cut.get()), nullptr);
  // A content that cannot be read is a failure, never an empty result.
  AsnTree missing(AsnNewIndirect(kAsnTagOctetString, (dir / "missing").c_str(), nullptr, 0, 64, 0));
  // A digest of no octets is a valid value, so a read failure has to come back as null to be
  // noticed.
  EXPECT_EQ(AlgApply(alg.get(), missing.get()), nullptr);
  AlgPtr md5(AlgNewMd5());
  EXPECT_EQ(AlgApply(md5.get(), missing.get()), nullptr);
  // The one left belongs to `enciphered`, which is still alive; none of the failed calls added to
  // it.
  EXPECT_EQ(Temporaries().size(), 1u);
  enciphered.reset();
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(AlgorithmTest, DigestsMatchOpensslDgstAndRfc1319) {
  // 63 and 64 lie at the edge of the 64-octet block of both digests. Their padding needs at least
  // nine octets, so either size spills into a second block.
  for (size_t size : {0, 1, 10, 63, 64, 4096, 4100, 50000}) {
    const Bytes data = SeededBytes(size, static_cast<u32>(size));
    PutBytes(dir / "data", data);
    AsnTree content = Octets(data);
    struct Case {
      const char* md;
      AlgRec* (*make)();
    } cases[] = {{"md5", AlgNewMd5}, {"sha1", AlgNewSha1}};
    for (const Case& c : cases) {
      AlgPtr alg(c.make());
      AsnTree digest(AlgApply(alg.get(), content.get()));
      ASSERT_TRUE(digest) << c.md << size;
      const std::string theirs = Shell("openssl dgst -" + std::string(c.md) + " -binary " + Quoted(dir / "data"));
      EXPECT_EQ(ToHex(Content(digest.get())), ToHex(Bytes(theirs.begin(), theirs.end()))) << c.md << " " << size;
      EXPECT_EQ(AlgApplyInverse(alg.get(), content.get()), nullptr) << "a digest has no inverse";
    }
  }
  for (const std::string& line : VectorLines("md2_rfc1319.txt")) {
    // A line is a quoted message, blanks and the digest. The search runs from the right, so a
    // quote inside the message does not end it. For "abc" the closing quote is at 4 and substr(1,
    // 3) gives the text.
    const size_t close = line.rfind('"');
    const Bytes message = Text(line.substr(1, close - 1));
    // Everything from the first character after the blanks to the line's end is compared as a
    // string, so the vectors must use the same letter case as ToHex.
    const std::string expected = line.substr(line.find_first_not_of(' ', close + 1));
    AlgPtr md2(AlgNewMd2());
    AsnTree content = Octets(message);
    AsnTree digest(AlgApply(md2.get(), content.get()));
    ASSERT_TRUE(digest);
    EXPECT_EQ(ToHex(Content(digest.get())), expected) << line;
  }
}

TEST_F(AlgorithmTest, RsaRunnersMatchOpensslPkeyutl) {
  ASSERT_TRUE(OpensslKeys::Get().made());
  const OpensslKeys& keys = OpensslKeys::Get();
  const std::string pem = Quoted(keys.path("key1024.pem"));
  RsaKeyPtr key = keys.Record("key1024");
  // The last argument picks the half of the key: 0 public, 1 private.
  AlgPtr pub(AlgNewRsa(key.get(), 0)), priv(AlgNewRsa(key.get(), 1));
  const Bytes secret = SeededBytes(24, 99);  // a content key
  AsnTree content = Octets(secret);

  // Ours enciphered (block type 2), theirs deciphers; ours signed (type 1),
  // theirs recovers.
  AsnTree enciphered(AlgApply(pub.get(), content.get()));
  ASSERT_TRUE(enciphered);
  PutBytes(dir / "ours.bin", Content(enciphered.get()));
  // pkeyutl uses PKCS #1 v1.5 padding unless told otherwise, so no padding option is given in any
  // of these commands.
  EXPECT_EQ(Shell("openssl pkeyutl -decrypt -inkey " + pem + " -in " + Quoted(dir / "ours.bin")),
            std::string(secret.begin(), secret.end()));
  AsnTree signature(AlgApply(priv.get(), content.get()));
  ASSERT_TRUE(signature);
  PutBytes(dir / "sig.bin", Content(signature.get()));
  EXPECT_EQ(Shell("openssl pkeyutl -verifyrecover -inkey " + pem + " -in " + Quoted(dir / "sig.bin")),
            std::string(secret.begin(), secret.end()));

  // Theirs made, ours opens; each key only its own block type.
  PutBytes(dir / "secret.bin", secret);
  const std::string theirEnc = Shell("openssl pkeyutl -encrypt -inkey " + pem + " -in " + Quoted(dir / "secret.bin"));
  // No digest is named, so openssl signs the 24 octets as they stand, without a DigestInfo round
  // them. That is why our inverse gives back exactly the secret.
  const std::string theirSig = Shell("openssl pkeyutl -sign -inkey " + pem + " -in " + Quoted(dir / "secret.bin"));
  // openssl's raw output is wrapped in a node in memory, since the inverse takes nodes and not
  // bare octets.
  AsnTree enc = Octets(Bytes(theirEnc.begin(), theirEnc.end())), sig = Octets(Bytes(theirSig.begin(), theirSig.end()));
  AsnTree opened(AlgApplyInverse(priv.get(), enc.get())), recovered(AlgApplyInverse(pub.get(), sig.get()));
  ASSERT_TRUE(opened && recovered);
  EXPECT_EQ(Content(opened.get()), secret);
  EXPECT_EQ(Content(recovered.get()), secret);
  EXPECT_EQ(AlgApplyInverse(priv.get(), sig.get()), nullptr) << "a signature block opened with the private key";
  EXPECT_EQ(AlgApplyInverse(pub.get(), enc.get()), nullptr) << "an encipherment block checked with the public key";

  // The RSA descriptor's identifier is its key tree.
  AsnTree tree(AlgToAsn(pub.get()));
  ASSERT_TRUE(tree);
  // The tree holds two numbers, so what is read back from it can only be a public key.
  EXPECT_EQ(tree->count, 2u);
  AlgPtr back(AlgFromAsn(tree.get()));
  EXPECT_TRUE(AlgSameRsaKey(back.get(), pub.get()));
  EXPECT_EQ(back->rsa.isPrivate, 0u);
}

TEST(AlgorithmIdentifier, WrittenFormsReadByAsn1parse) {
  ScratchDir dir("qel_algid_");
  const Bytes iv = Hex("0001020304050607");
  struct Case {
    // The table holds bare pointers, and the loop hands each one to an AlgPtr that frees it.
    AlgRec* alg;
    // RC2 does not store its effective bits as such but a version number that stands for them: 40
    // is written as A0, 64 as 78 and 128 as 3A. A0 has its top bit set, so the INTEGER needs a
    // leading zero and the whole is one octet longer.
    std::string der;  // hex
    std::string parsed;  // asn1parse's value columns, one a line
  } cases[] = {
      {AlgNewMd2(), "300C06082A864886F70D02020500", "md2"},
      {AlgNewMd5(), "300C06082A864886F70D02050500", "md5"},
      {AlgNewSha1(), "300906052B0E03021A0500", "sha1"},
      {AlgNewDesEde(nullptr, nullptr, nullptr), "300906052B0E0302110500", "des-ede"},
      {AlgNewDesEcb(nullptr), "300906052B0E0302060500", "des-ecb"},
      {AlgNewDesCbc(iv.data(), nullptr), "301106052B0E03020704080001020304050607", "des-cbc|[HEX DUMP]:0001020304050607"},
      {AlgNewDes3Cbc(iv.data(), nullptr, nullptr, nullptr), "301406082A864886F70D030704080001020304050607",
       "des-ede3-cbc|[HEX DUMP]:0001020304050607"},
      {AlgNewRc2Cbc(40, iv.data(), nullptr, 5), "301A06082A864886F70D0302300E020200A004080001020304050607",
       "rc2-cbc|A0|[HEX DUMP]:0001020304050607"},
      {AlgNewRc2Cbc(64, iv.data(), nullptr, 8), "301906082A864886F70D0302300D02017804080001020304050607",
       "rc2-cbc|78|[HEX DUMP]:0001020304050607"},
      {AlgNewRc2Cbc(128, iv.data(), nullptr, 16), "301906082A864886F70D0302300D02013A04080001020304050607",
       "rc2-cbc|3A|[HEX DUMP]:0001020304050607"},
  };
  for (Case& c : cases) {
    AlgPtr alg(c.alg);
    AsnTree id(AlgToAsn(alg.get()));
    ASSERT_TRUE(id);
    const Bytes der = Encoded(id.get());
    EXPECT_EQ(ToHex(der), c.der);
    PutBytes(dir / "id.der", der);
    // asn1parse's value of every primitive but the NULLs, joined by '|'.
    std::string parsed;
    std::istringstream lines(Shell("openssl asn1parse -inform DER -in '" + dir / "id.der" + "'"));
    for (std::string line; std::getline(lines, line);) {
      // Constructed nodes print "cons:" and so drop out here, together with the NULLs.
      const size_t prim = line.find("prim:");
      if (prim == std::string::npos || line.find("NULL") != std::string::npos) continue;
      const size_t dump = line.find("[HEX DUMP]:");
      // An OBJECT line reads "prim: OBJECT :md5", so the search for the second colon starts past
      // the five characters of "prim:". Octet strings keep their dump marker, which tells them
      // from integers in the joined text.
      const std::string value = dump != std::string::npos ? line.substr(dump) : line.substr(line.find(':', prim + 5) + 1);
      parsed += (parsed.empty() ? "" : "|") + value;
    }
    EXPECT_EQ(parsed, c.parsed) << c.der;
    // Read back: the same kind and parameters, no key.
    AlgPtr back(AlgFromAsn(id.get()));
    ASSERT_TRUE(back) << c.der;
    EXPECT_EQ(back->kind, alg->kind);
    EXPECT_EQ(std::memcmp(back->cipher.iv, alg->cipher.iv, 8), 0);
    EXPECT_EQ(back->cipher.effBits, alg->cipher.effBits);
    // The encoding has no field for the key length. For RC2 it has to follow from the effective
    // bits: 40 gives 5 octets, 64 gives 8 and 128 gives 16.
    EXPECT_EQ(back->cipher.keyLen, alg->cipher.keyLen);
    EXPECT_EQ(AlgOidIndex2(back.get()), AlgOidIndex(alg.get()));
  }
}

TEST(AlgorithmIdentifier, ReadingRefusesWhatIsNotOurs) {
  struct Case {
    const char* what;
    std::string der;
    // Digests are accepted with their parameters left out, but a cipher is not, even DES-ECB,
    // whose parameters are only a NULL.
    bool known;
  } cases[] = {
      {"sha1 without parameters", "300706052B0E03021A", true},
      {"md5 without parameters", "300A06082A864886F70D0205", true},
      {"des-cbc without parameters", "300706052B0E030207", false},
      {"des-ecb without parameters", "300706052B0E030206", false},
      {"des-cbc IV of 7 octets", "301006052B0E030207040700010203040506", false},
      {"rc2 version 100", "301906082A864886F70D0302300D02016404080001020304050607", false},
      {"rc2 without version", "301606082A864886F70D0302300A04080001020304050607", false},
      {"sha256", "300D06096086480165030402010500", false},
      {"three elements", "300B06052B0E03021A05000500", false},
      {"not a SEQUENCE", "310906052B0E03021A0500", false},
  };
  for (const Case& c : cases) {
    AsnTree node = Parsed(Hex(c.der));
    // Every row must parse as DER, so a null further down is the answer of AlgFromAsn and not of
    // the parser.
    ASSERT_TRUE(node) << c.what;
    AlgPtr alg(AlgFromAsn(node.get()));
    EXPECT_EQ(alg != nullptr, c.known) << c.what;
  }
  // A null IV and key are allowed, as other tests here show, so the length of 17 alone causes the
  // refusal. In the next call 7 octets are fine and only the 56 bits are not.
  AlgPtr rc2(AlgNewRc2Cbc(128, nullptr, nullptr, 17));
  EXPECT_EQ(rc2, nullptr) << "a key over 16 octets";
  AlgPtr rc2Bits(AlgNewRc2Cbc(56, nullptr, nullptr, 7));
  EXPECT_EQ(rc2Bits, nullptr) << "effective bits other than 40, 64, 128";
}

TEST(AlgorithmIdentifier, OpensslCmsIdentifiersOpenTheirContent) {
  // openssl's EncryptedData: its identifier read with its IV, the key
  // given, our inverse gives back the message.
  ScratchDir dir("qel_algcms_");
  const std::string message = "the content that openssl enciphered for the descriptors\n";
  PutFile(dir / "message.txt", message);
  struct Case {
    const char* cipher;
    const char* key;
    u32 kind;
  } cases[] = {{"des3", "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567", kAlgDes3Cbc},
               {"des", "0123456789ABCDEF", kAlgDesCbc},
               {"rc2-40", "0123456789", kAlgRc2Cbc},
               {"rc2-64", "0123456789ABCDEF", kAlgRc2Cbc},
               {"rc2", "0123456789ABCDEFFEDCBA9876543210", kAlgRc2Cbc}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    int status = 0;
    // openssl picks a new IV on every run, so the ciphertext cannot be compared with a fixed
    // value. The test deciphers it instead, which works only if the IV was read correctly.
    Shell("openssl cms -EncryptedData_encrypt -binary -provider legacy -provider default -" + std::string(c.cipher) +
              " -secretkey " + c.key + " -in '" + dir / "message.txt" + "' -outform DER -out '" + dir / "enc.der" + "'",
          &status);
    ASSERT_EQ(status, 0);
    AsnTree cms = Parsed(FileBytes(dir / "enc.der"));
    ASSERT_TRUE(cms);
    // ContentInfo { OID, [0] { EncryptedData { version, EncryptedContentInfo { type, alg, [0] content } } } }
    AsnNode* info = cms->kids[1]->kids[0]->kids[1];
    AlgPtr alg(AlgFromAsn(info->kids[1]));
    ASSERT_TRUE(alg);
    EXPECT_EQ(alg->kind, c.kind);
    const Bytes key = Hex(c.key);
    // The identifier carries parameters but no key, so the key is set after reading and before the
    // inverse is used.
    ASSERT_TRUE(AlgSetKey(alg.get(), key.data(), static_cast<u32>(key.size())));
    // The [0] tag is implicit: it replaces the OCTET STRING tag, so its value is the ciphertext
    // itself. It is wrapped again as an ordinary octet string for the inverse.
    AsnTree content = Octets(Bytes(info->kids[2]->val, info->kids[2]->val + info->kids[2]->len));
    AsnTree plain(AlgApplyInverse(alg.get(), content.get()));
    ASSERT_TRUE(plain);
    const Bytes got = Content(plain.get());
    EXPECT_EQ(std::string(got.begin(), got.end()), message);
  }
  // Its digestedData names SHA-1 as openssl writes it.
  Shell("openssl cms -digest_create -binary -md sha1 -in '" + dir / "message.txt" + "' -outform DER -out '" + dir / "dig.der" + "'");
  AsnTree digested = Parsed(FileBytes(dir / "dig.der"));
  ASSERT_TRUE(digested);
  // The same path as above, except that in DigestedData the algorithm follows the version
  // directly, one level higher.
  AlgPtr sha1(AlgFromAsn(digested->kids[1]->kids[0]->kids[1]));
  ASSERT_TRUE(sha1);
  EXPECT_EQ(sha1->kind, kAlgSha1);
}

TEST(AlgorithmPadding, BlockAndRsaPaddings) {
  u8 buf[32] = {};
  // The count of added octets is also their value. A full block still gets eight more, so the last
  // octet can always be read as the count.
  EXPECT_EQ(AlgPadBlock(buf, 8, 8), 16u);
  EXPECT_EQ(ToHex(Bytes(buf + 8, buf + 16)), "0808080808080808");
  EXPECT_EQ(AlgPadBlock(buf, 5, 8), 8u);
  EXPECT_EQ(ToHex(Bytes(buf + 5, buf + 8)), "030303");
  // A null buffer asks for the padded length only, and nothing is written.
  EXPECT_EQ(AlgPadBlock(nullptr, 0, 8), 8u);
  // A block size of 0 or 256 leaves the length as it was; a count of 256 would not fit in one
  // octet.
  EXPECT_EQ(AlgPadBlock(buf, 5, 0), 5u);
  EXPECT_EQ(AlgPadBlock(buf, 5, 256), 5u);
  // The result is the length without padding. In the second block the last octet says 3, but the
  // two before it are 46 and 02, so it is refused. 09 exceeds the block and 00 is no count. A
  // block of eight 08 leaves nothing, so its 0 cannot be told from a refusal.
  struct Unpad {
    const char* block;
    u32 result;
  } unpads[] = {{"4142434445460202", 6}, {"4142434445460203", 0}, {"4142434445464109", 0},
                {"0808080808080808", 0}, {"4142434445464100", 0}, {"4142434445464101", 7}};
  for (const Unpad& u : unpads) {
    const Bytes b = Hex(u.block);
    EXPECT_EQ(AlgUnpadBlock(b.data(), 8, 8), u.result) << u.block;
  }
  EXPECT_EQ(AlgUnpadBlock(nullptr, 8, 8), 0u);

  // The RSA padding's length is exactly what PADPKCS1 writes.
  EXPECT_EQ(AlgPadRsa(nullptr, 35, 1024, 1), 128u);
  EXPECT_EQ(AlgPadRsa(nullptr, 125, 1024, 1), 128u);
  EXPECT_EQ(AlgPadRsa(nullptr, 126, 1024, 1), 256u);
  EXPECT_EQ(AlgPadRsa(nullptr, 128, 1024, 1), 256u);
  // The sizes lie on both sides of 125 and of its double. For each, the null call gives the
  // buffer's size, then the data is padded and stripped in place, and must be back at the front
  // unchanged.
  for (u32 n : {1u, 35u, 125u, 126u, 250u, 251u}) {
    Bytes data(AlgPadRsa(nullptr, n, 1024, 2), 0x33);
    const u32 padded = AlgPadRsa(data.data(), n, 1024, 2);
    EXPECT_EQ(padded, data.size()) << n;
    EXPECT_EQ(AlgUnpadRsa(data.data(), padded, 1024), n) << n;
    EXPECT_EQ(Bytes(data.begin(), data.begin() + n), Bytes(n, 0x33)) << n;
  }
  // One block of the largest key: more than the work area is refused.
  Bytes big(4096, 1);
  // Refusal is a length of 0, which no successful padding gives.
  EXPECT_EQ(AlgPadRsa(big.data(), 4000, 1024, 1), 0u);
}

TEST(AlgorithmPadding, BufferSizesCoverThePadding) {
  RsaKeyRecord* key = RsaKeyRecAlloc();
  key->nbits = 1024;
  AlgPtr rsa(AlgNewRsa(key, 0)), des(AlgNewDesCbc(nullptr, nullptr)), sha1(AlgNewSha1());
  // The record is freed before the descriptors are used, so the RSA one must keep a copy of its
  // own.
  RsaKeyRecFree(key);
  EXPECT_EQ(AlgOutLen(rsa.get(), 35, 0), 128u) << "the input is padded in place";
  EXPECT_EQ(AlgOutLen(rsa.get(), 35, 1), 128u);
  // With 0 the answer is the room for the input and its padding, with 1 the size of the output.
  // DES therefore needs 4096 + 8 to pad in place and gives 16 octets for 10. A digest needs no
  // extra room and gives 20 octets whatever the input.
  EXPECT_EQ(AlgOutLen(des.get(), 4096, 0), 4104u);
  EXPECT_EQ(AlgOutLen(des.get(), 10, 1), 16u);
  EXPECT_EQ(AlgOutLen(sha1.get(), 4096, 0), 4096u);
  EXPECT_EQ(AlgOutLen(sha1.get(), 4096, 1), 20u);
}

TEST(AlgorithmKeys, SetAndGetByKind) {
  const Bytes key = SeededBytes(24, 5);
  struct Case {
    AlgRec* alg;
    // `bad` is a length that other kinds accept, except for RC2, where 17 is one over the limit.
    // RC2 takes any `good` up to 16, so 11 is used although the descriptor was made for 16.
    u32 good, bad;
  } cases[] = {{AlgNewDesEcb(nullptr), 8, 16},
               {AlgNewDesCbc(nullptr, nullptr), 8, 24},
               {AlgNewDesEde(nullptr, nullptr, nullptr), 24, 8},
               {AlgNewDes3Cbc(nullptr, nullptr, nullptr, nullptr), 24, 16},
               {AlgNewRc2Cbc(128, nullptr, nullptr, 16), 11, 17}};
  for (Case& c : cases) {
    AlgPtr alg(c.alg);
    // The wrong length comes first, which also shows that a refusal leaves the descriptor able to
    // take a proper key.
    EXPECT_FALSE(AlgSetKey(alg.get(), key.data(), c.bad)) << alg->kind;
    ASSERT_TRUE(AlgSetKey(alg.get(), key.data(), c.good)) << alg->kind;
    u32 n = 0;
    // The key comes back as a block of its own that the caller must free, here through AsnBlock,
    // with its length in n.
    AsnBlock<u8> copy(AlgGetKey(alg.get(), &n));
    ASSERT_TRUE(copy);
    EXPECT_EQ(Bytes(copy.get(), copy.get() + n), Slice(key, 0, c.good));
  }
  AlgPtr md5(AlgNewMd5());
  u32 n;
  EXPECT_FALSE(AlgSetKey(md5.get(), key.data(), 8));
  EXPECT_EQ(AlgGetKey(md5.get(), &n), nullptr);
}

// Keys and IVs derived from the password "qel password": frozen, since
// stored messages depend on the derivation.
TEST(AlgorithmKeys, PasswordKeysAreFrozenAndLeaveTheGeneratorAlone) {
  const Bytes pwd = Text("qel password");
  struct Case {
    AlgRec* alg;
    const char* keys;
    // Empty for the kinds that have no IV; the check below is then skipped.
    const char* iv;
  } cases[] = {
      {AlgNewDesEcb(nullptr), "F01A4D523A05B68C", ""},
      {AlgNewDesCbc(nullptr, nullptr), "F01A4D523A05B68C", "B903B6AA78BF3198"},
      {AlgNewDesEde(nullptr, nullptr, nullptr), "F01A4D523A05B68CB903B6AA78BF31986B141A55D41F29F0", ""},
      {AlgNewDes3Cbc(nullptr, nullptr, nullptr, nullptr), "F01A4D523A05B68CB903B6AA78BF31986B141A55D41F29F0", "D4ED637A7DAF9C88"},
      {AlgNewRc2Cbc(40, nullptr, nullptr, 5), "F01A4D523A", "B5C863C42FF4D740"},
  };
  // The process-wide generator: the same draws with and without the
  // derivations in between.
  const u32 seed = 12345;
  u16 status;
  INITRAND(&seed, &status);
  std::vector<u32> before(5), after(5);
  for (u32& v : before) GENRAND(&v, &status);
  // Seeding again puts the generator back at its start. A derivation that drew from it or seeded
  // it would shift the five values taken after the loop.
  INITRAND(&seed, &status);
  for (Case& c : cases) {
    AlgPtr alg(c.alg);
    // One call sets both the key and, where the kind has one, the IV.
    ASSERT_TRUE(AlgSetKeyFromPwd(alg.get(), pwd.data(), static_cast<u32>(pwd.size())));
    u32 n = 0;
    AsnBlock<u8> key(AlgGetKey(alg.get(), &n));
    EXPECT_EQ(ToHex(Bytes(key.get(), key.get() + n)), c.keys) << alg->kind;
    if (*c.iv) {
      EXPECT_EQ(ToHex(Bytes(alg->cipher.iv, alg->cipher.iv + 8)), c.iv) << alg->kind;
    }
    for (u32 i = 0; i < n; ++i) EXPECT_NE(key.get()[i], 0) << "a zero octet is never written";
  }
  for (u32& v : after) GENRAND(&v, &status);
  EXPECT_EQ(before, after);
  u8 a[16], b[16];
  // Two calls in a row agree, so the derivation keeps no state from one to the next.
  ASSERT_TRUE(PwdToKey(a, 16, pwd.data(), static_cast<u32>(pwd.size())));
  ASSERT_TRUE(PwdToKey(b, 16, pwd.data(), static_cast<u32>(pwd.size())));
  EXPECT_EQ(Bytes(a, a + 16), Bytes(b, b + 16));
  AlgPtr md5(AlgNewMd5());
  EXPECT_FALSE(AlgSetKeyFromPwd(md5.get(), pwd.data(), static_cast<u32>(pwd.size())));
  EXPECT_FALSE(AlgSetKeyFromPwd(nullptr, pwd.data(), static_cast<u32>(pwd.size())));
}

TEST(AlgorithmDump, OneLineWithoutKeyOctets) {
  const Bytes key = Hex("A1A2A3A4A5A6A7A8B1B2B3B4B5B6B7B8");
  const Bytes iv = Hex("0011223344556677");
  RsaKeyRecord* record = RsaKeyRecAlloc();
  record->nbits = 2048;
  // In the digest lines u is the length of the digest and v that of its input block. A key appears
  // only as its length, so a dump can be logged without showing it.
  struct Case {
    AlgRec* alg;
    const char* line;
  } cases[] = {
      {AlgNewMd2(), "dig/MD2: u(16), v(64)\n"},
      {AlgNewSha1(), "dig/SHA1: u(20), v(64)\n"},
      {AlgNewDesEcb(key.data()), "sym/DESECB: key \"8 octets\"\n"},
      {AlgNewDes3Cbc(iv.data(), key.data(), key.data(), key.data()), "sym/DES3CBC: key \"24 octets\", iv 0011223344556677\n"},
      {AlgNewRc2Cbc(64, iv.data(), key.data(), 8), "sym/RC2CBC: key \"8 octets\", iv 0011223344556677, bits(64)\n"},
      {AlgNewRsa(record, 1), "asym/RSA: private bits(2048)\n"},
  };
  RsaKeyRecFree(record);
  for (Case& c : cases) {
    AlgPtr alg(c.alg);
    // Each line is captured by itself, so a mismatch points to one descriptor.
    testing::internal::CaptureStdout();
    AlgDump(alg.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  AlgRec* unknown = AlgNewMd5();
  // Set by hand to a kind that no maker here produces, to reach the branch for unknown ones. The
  // null case prints no line end, so the expected text has none after it.
  unknown->kind = 7;
  testing::internal::CaptureStdout();
  AlgDump(unknown);
  AlgDump(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown: 7\ndump: NULL pointer");
  AlgFree(unknown);
}

TEST(AlgorithmKeys, SameRsaKeyComparesValues) {
  RsaKeyRecord* a = RsaKeyRecAlloc();
  a->nbits = 64;
  // Element 0 is the number of digits, and the most significant digit comes next.
  a->n[0] = 2, a->n[1] = 0x8001, a->n[2] = 0x0003;
  RsaSetDefaultE(a->e);
  RsaKeyRecord* b = RsaKeyRecAlloc();
  // The copy brings the exponent and the size along, so only the modulus is written differently
  // below.
  std::memcpy(b, a, sizeof *a);
  // The same modulus with a leading zero digit.
  b->n[0] = 3, b->n[1] = 0, b->n[2] = 0x8001, b->n[3] = 0x0003;
  AlgPtr x(AlgNewRsa(a, 0)), y(AlgNewRsa(b, 0));
  EXPECT_TRUE(AlgSameRsaKey(x.get(), y.get()));
  // The change is made in y's own copy and touches the exponent alone, so equal moduli are not
  // enough for a match.
  y->rsa.key.e[2] = 3;
  EXPECT_FALSE(AlgSameRsaKey(x.get(), y.get()));
  AlgPtr md5(AlgNewMd5());
  // A descriptor of another kind is no match and is not read as if it held a key.
  EXPECT_FALSE(AlgSameRsaKey(x.get(), md5.get()));
  RsaKeyRecFree(a);
  RsaKeyRecFree(b);
}

}  // namespace
}  // namespace qel
