// Building PKCS#7 messages: every content type saved and read back by the
// openssl command (cms, pkcs7, smime, enc, pkeyutl), and the builders' rules
// on sources, parts and failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "asn/pkcs7_check.h"
#include "pkcs7_testing.h"
#include "x509_testing.h"

namespace qel {
namespace {

// Single DES and RC2 live in OpenSSL's legacy provider. Naming a provider stops the default one
// from loading by itself, so both are named. The leading space lets the string be appended to a
// command.
const std::string kLegacy = " -provider legacy -provider default";

class P7Build : public ::testing::Test {
 protected:
  // The object set and its directory are shared by the tests, and output files are overwritten
  // from one step to the next. data.der, the usual source for the other types, is written afresh
  // for each test.
  void SetUp() override {
    ASSERT_TRUE(p7.made());
    ASSERT_TRUE(SaveData(p7.path("message.txt"), p7.path("data.der")));
  }
  std::string Path(const std::string& name) const { return p7.path(name); }
  std::string Message() const { return FileContents(p7.path("message.txt")); }

  P7Objects& p7 = P7Objects::Get();
};

// The value of the last primitive element of a DER file by openssl's own
// parse: the encryptedContent of an EncryptedData.
Bytes LastPrimitive(const std::string& path) {
  // The walk goes backwards because the wanted field comes last; a DigestedData ends in its
  // digest, so the same walk serves there. Offset plus header skips the tag and length, and a file
  // with no primitive element gives empty bytes.
  const Bytes der = FileBytes(path);
  const std::vector<ParseLine> lines = Asn1parseLines(path);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    if (!line->constructed) return Slice(der, line->offset + line->header, line->length);
  return {};
}

TEST_F(P7Build, DataReadByOpenssl) {
  for (const char* input : {"message.txt", "big.bin"}) {
    ASSERT_TRUE(SaveData(Path(input), Path("out.der"))) << input;
    // Commands name files relative to the test directory, while the C++ side reaches the same
    // files through Path.
    p7.Run("openssl cms -data_out -inform DER -in out.der -out back");
    EXPECT_EQ(FileContents(Path("back")), FileContents(Path(input))) << input;
  }
  // Without a source: ContentInfo { data } alone.
  P7Obj* empty = P7New(kP7Data, nullptr);
  ASSERT_TRUE(P7BuildData(empty));
  // The SEQUENCE holds 11 octets, the identifier's header and its nine content octets, with no [0]
  // after it.
  EXPECT_EQ(ToHex(Encoded(P7Root(empty))), "300B06092A864886F70D010701");
  P7Free(empty);
}

TEST_F(P7Build, DigestedReadByOpenssl) {
  // Over a data message openssl checks the digest itself. Its cms command
  // takes no structure as inner content, so over a signed message the
  // digest is checked against openssl's digest of the contents octets of
  // the inner SignedData, cut out by openssl's own parse.
  {
    P7Message s = NewFrom(kP7Signed, Path("data.der"));
    AlgPtr sha1(AlgNewSha1());
    // Signers go in before the build, and the build must succeed before there is anything to save.
    ASSERT_TRUE(s && AddSigner(s.obj, "alice", sha1.get()) && P7BuildSigned(s.obj));
    ASSERT_TRUE(P7Save(Path("signed.der").c_str(), s.obj));
  }
  const std::pair<AlgRec* (*)(), const char*> digests[] = {{AlgNewMd5, "md5"}, {AlgNewSha1, "sha1"}};
  for (const char* inner : {"data.der", "signed.der"}) {
    for (const auto& [make, name] : digests) {
      AlgPtr digest(make());
      P7Message m = NewFrom(kP7Digested, Path(inner));
      ASSERT_TRUE(m && P7BuildDigested(m.obj, digest.get())) << inner;
      ASSERT_TRUE(P7Save(Path("digested.der").c_str(), m.obj));
      if (std::string(inner) == "data.der") {
        // A failed command must not pass on the output of an earlier round, so the old file goes
        // first.
        std::remove(Path("back").c_str());
        int status = 0;
        p7.Run("openssl cms -digest_verify -inform DER -in digested.der -out back", &status);
        EXPECT_EQ(status, 0) << name;
        EXPECT_EQ(FileContents(Path("back")), Message()) << name;
        continue;
      }
      const Bytes der = FileBytes(Path("digested.der"));
      const std::vector<ParseLine> lines = Asn1parseLines(Path("digested.der"));
      // Depth 0 is the outer ContentInfo, 1 its [0], 2 the DigestedData, 3 its fields and 4 the
      // inner type and [0]. The first element at depth 5 is therefore the inner SignedData.
      auto body = std::find_if(lines.begin(), lines.end(), [](const ParseLine& l) { return l.depth == 5; });
      ASSERT_NE(body, lines.end());
      // The digest covers the contents octets alone, so the SEQUENCE's own tag and length are cut
      // off.
      PutBytes(Path("contents"), Slice(der, body->offset + body->header, body->length));
      const std::string printed = p7.Run("openssl dgst -" + std::string(name) + " -r contents");
      // With -r the command prints the hex digest, a space and the file name.
      const Bytes expected = Hex(printed.substr(0, printed.find(' ')));
      EXPECT_EQ(ToHex(LastPrimitive(Path("digested.der"))), ToHex(expected)) << name;
    }
  }
}

struct CipherCase {
  const char* what;
  AlgRec* (*make)();
  const char* key;  // hex of the keys as openssl takes them
  const char* iv;
  const char* encName;  // openssl enc for the ECB kinds, else nullptr
};

// These arrays and the hex strings in kCiphers describe the same keys and vector. Change them
// together, or openssl deciphers with another key than the builder used.
const u8 kIv[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
const u8 kK1[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const u8 kK2[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const u8 kK3[8] = {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
// The shorter RC2 kinds take a prefix of this key: 40 bits use the first five octets, 64 bits the
// first eight.
const u8 kRc2Key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Later tests pick entries by position, 0 for DES-CBC and 1 for triple DES in CBC mode, and one of
// them spells out the matching openssl cipher name. New entries belong at the end.
const CipherCase kCiphers[] = {
    {"des-cbc", [] { return AlgNewDesCbc(kIv, kK1); }, "0123456789ABCDEF", "1032547698BADCFE", nullptr},
    {"des3-cbc", [] { return AlgNewDes3Cbc(kIv, kK1, kK2, kK3); },
     "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567", "1032547698BADCFE", nullptr},
    {"rc2-40", [] { return AlgNewRc2Cbc(40, kIv, kRc2Key, 5); }, "0102030405", "1032547698BADCFE", nullptr},
    {"rc2-64", [] { return AlgNewRc2Cbc(64, kIv, kRc2Key, 8); }, "0102030405060708", "1032547698BADCFE", nullptr},
    {"rc2-128", [] { return AlgNewRc2Cbc(128, kIv, kRc2Key, 16); }, "0102030405060708090A0B0C0D0E0F10",
     "1032547698BADCFE", nullptr},
    {"des-ecb", [] { return AlgNewDesEcb(kK1); }, "0123456789ABCDEF", nullptr, "des-ecb"},
    {"des-ede3-ecb", [] { return AlgNewDesEde(kK1, kK2, kK3); }, "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567",
     nullptr, "des-ede3"},
};

TEST_F(P7Build, EncryptedReadByOpenssl) {
  ASSERT_TRUE(LoadLegacyProvider());
  for (const CipherCase& c : kCiphers) {
    AlgPtr cipher(c.make());
    P7Message m = NewFrom(kP7Encrypted, Path("data.der"));
    ASSERT_TRUE(m && P7BuildEncrypted(m.obj, cipher.get())) << c.what;
    ASSERT_TRUE(P7Save(Path("encrypted.der").c_str(), m.obj));
    std::remove(Path("back").c_str());
    if (!c.encName) {
      // No vector is passed, because the message carries it in its algorithm parameters; just the
      // key has to come from outside.
      p7.Run("openssl cms -EncryptedData_decrypt -inform DER -in encrypted.der -secretkey " + std::string(c.key) +
             " -out back" + kLegacy);
    } else {
      // The ECB kinds are opened as bare ciphertext by openssl enc, which removes the padding by
      // default, so the result can be compared with the message directly.
      PutBytes(Path("raw"), LastPrimitive(Path("encrypted.der")));
      p7.Run("openssl enc -d -" + std::string(c.encName) + " -K " + c.key + " -in raw -out back" + kLegacy);
    }
    EXPECT_EQ(FileContents(Path("back")), Message()) << c.what;
  }
}

TEST_F(P7Build, EnvelopedOpensForEachRecipient) {
  ASSERT_TRUE(LoadLegacyProvider());
  for (const CipherCase& c : kCiphers) {
    if (c.encName) continue;
    AlgPtr cipher(c.make());
    P7Message m = NewFrom(kP7Enveloped, Path("data.der"));
    // Each recipient gets the content key enciphered under their own public key. The cipher given
    // here must be the one given to the build below, or the recipients would recover a key that
    // does not open the content.
    ASSERT_TRUE(m && AddRecipient(m.obj, "alice", cipher.get()) && AddRecipient(m.obj, "bob", cipher.get()));
    ASSERT_TRUE(P7BuildEnveloped(m.obj, cipher.get())) << c.what;
    ASSERT_TRUE(P7Save(Path("enveloped.der").c_str(), m.obj));
    for (const std::string user : {"alice", "bob"}) {
      // Removed for each user, so that bob cannot pass on the file alice's decryption left.
      std::remove(Path("back").c_str());
      p7.Run("openssl cms -decrypt -inform DER -in enveloped.der -recip " + user + ".pem -inkey " + user +
             ".key -out back" + kLegacy);
      EXPECT_EQ(FileContents(Path("back")), Message()) << c.what << " " << user;
    }
  }
}

// SET { Attribute signingTime }, the extra attributes of a signer.
AsnTree SigningTime() {
  // Built from the inside out: a UTCTime (17) with a two-digit year, the SET (31) of values, the
  // Attribute with its type in front, and an outer element whose children are the attributes.
  return Parsed(Tlv(0x30, Tlv(0x30, Cat(OidDer("1.2.840.113549.1.9.5"), Tlv(0x31, Tlv(0x17, Text("240102030405Z")))))));
}

TEST_F(P7Build, SignedVerifiedByOpenssl) {
  struct Signer {
    const char* user;
    AlgRec* (*digest)();
    bool signingTime;
  };
  // The cases cover both digests, signers with and without extra attributes, and two signers who
  // differ in both respects within one message.
  const std::vector<std::vector<Signer>> cases = {
      {{"alice", AlgNewSha1, false}},
      {{"alice", AlgNewSha1, true}},
      {{"bob", AlgNewMd5, true}},
      {{"alice", AlgNewSha1, true}, {"bob", AlgNewSha1, false}},
      {{"alice", AlgNewMd5, false}, {"bob", AlgNewSha1, true}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    P7Message m = NewFrom(kP7Signed, Path("data.der"));
    ASSERT_TRUE(m);
    // Both certificates go into every message, even with one signer, so the verifier finds the
    // signer's among several. Each tree is destroyed at the end of its round, before the message
    // is built.
    for (const char* cert : {"alice", "bob"}) {
      AsnTree tree = p7.Cert(cert);
      ASSERT_TRUE(P7AddCert(m.obj, tree.get()));
    }
    for (const Signer& s : cases[i]) {
      AlgPtr digest(s.digest());
      // An empty pointer means no extras, and the signature then covers the content directly
      // instead of a set of attributes.
      AsnTree extra = s.signingTime ? SigningTime() : AsnTree();
      ASSERT_TRUE(AddSigner(m.obj, s.user, digest.get(), extra.get())) << i;
    }
    ASSERT_TRUE(P7BuildSigned(m.obj));
    ASSERT_TRUE(P7Save(Path("signed.der").c_str(), m.obj));
    // The first form checks the signatures without the certificate chain; the second also requires
    // a chain up to the test root.
    for (const char* trust : {"-noverify", "-CAfile ca.pem"}) {
      std::remove(Path("back").c_str());
      int status = 0;
      p7.Run("openssl cms -verify -inform DER -in signed.der " + std::string(trust) + " -out back", &status);
      EXPECT_EQ(status, 0) << "case " << i << " " << trust;
      EXPECT_EQ(FileContents(Path("back")), Message()) << i;
    }
    const std::string printed = p7.Run("openssl cms -cmsout -print -inform DER -in signed.der");
    // Compared both ways: signingTime must be printed when a signer has it and must be absent when
    // none does. The size test guards the cases with one signer.
    EXPECT_EQ(printed.find("signingTime") != std::string::npos,
              cases[i][0].signingTime || (cases[i].size() > 1 && cases[i][1].signingTime));
  }
}

TEST_F(P7Build, CertificatesOnlyListedByOpenssl) {
  // A null source and no signers make a SignedData that merely carries certificates and revocation
  // lists.
  P7Obj* m = P7New(kP7Signed, nullptr);
  ASSERT_TRUE(m);
  for (const char* cert : {"ca", "alice"}) {
    AsnTree tree = p7.Cert(cert);
    ASSERT_TRUE(P7AddCert(m, tree.get()));
  }
  AsnTree crl = p7.Crl();
  ASSERT_TRUE(P7AddCrl(m, crl.get()));
  ASSERT_TRUE(P7BuildSigned(m));
  ASSERT_TRUE(P7Save(Path("certs.der").c_str(), m));
  P7Free(m);
  const std::string printed = p7.Run("openssl pkcs7 -inform DER -in certs.der -print_certs");
  // The spacing around the equals signs is openssl's own print form, so these strings depend on
  // how the installed command writes names.
  EXPECT_NE(printed.find("subject=C = IT, O = Qel Test, CN = P7 Root"), std::string::npos) << printed;
  EXPECT_NE(printed.find("subject=C = IT, O = Qel Test, CN = alice"), std::string::npos);
  EXPECT_NE(printed.find("BEGIN X509 CRL"), std::string::npos);
}

TEST_F(P7Build, SignedAndEnvelopedReadByOpenssl) {
  AlgPtr cipher(kCiphers[1].make());
  AlgPtr sha1(AlgNewSha1());
  // The message starts as signed data and collects both signers and recipients; a successful build
  // then changes its type to signed and enveloped.
  P7Message m = NewFrom(kP7Signed, Path("data.der"));
  AsnTree alice = p7.Cert("alice");
  ASSERT_TRUE(m && P7AddCert(m.obj, alice.get()) && AddSigner(m.obj, "alice", sha1.get()));
  ASSERT_TRUE(AddRecipient(m.obj, "bob", cipher.get()));
  ASSERT_TRUE(P7BuildSignedEnveloped(m.obj, cipher.get()));
  EXPECT_EQ(P7Type(m.obj), kP7SignedEnveloped);
  ASSERT_TRUE(P7Save(Path("sienv.der").c_str(), m.obj));
  // The command is used just to show the structure, so the signature is opened by hand in the
  // steps below.
  const std::string printed = p7.Run("openssl pkcs7 -inform DER -in sienv.der -print");
  EXPECT_NE(printed.find("signed_and_enveloped"), std::string::npos) << printed;

  // The encryptedDigest: the content cipher's encipherment of the signature,
  // which alice's public key opens into the DigestInfo of the content.
  PutBytes(Path("edigest"), ContentBytes(AsnFind(m->signerInfos, "encryptedDigest")));
  // The encryptedDigest is enciphered twice, so the layers come off in reverse order: first the
  // content cipher with its key and vector, then RSA.
  p7.Run("openssl enc -d -des-ede3-cbc -K " + std::string(kCiphers[1].key) + " -iv " + kCiphers[1].iv +
         " -in edigest -out signature" + kLegacy);
  // Recovering instead of verifying yields the signed block itself with the RSA padding removed,
  // which can be compared octet by octet.
  p7.Run("openssl pkeyutl -verifyrecover -certin -inkey alice.pem -in signature -out info");
  // A SHA-1 digest is 20 octets, the first 40 hex characters printed.
  const Bytes sha = Hex(p7.Run("openssl dgst -sha1 -r message.txt").substr(0, 40));
  // The DigestInfo is 33 octets (21): 11 for the algorithm identifier with its NULL, then 04 14
  // and the 20 digest octets. No extras were given, so the digest is that of the message itself.
  EXPECT_EQ(ToHex(FileBytes(Path("info"))), "3021300906052B0E03021A05000414" + ToHex(sha));
}

TEST_F(P7Build, SourcesObjectsAndParts) {
  // Types outside 1-6; a ContentInfo source that is no message.
  EXPECT_EQ(P7New(0, nullptr), nullptr);
  // Types run from 1 to 6, so 0 and 7 are the nearest values outside.
  EXPECT_EQ(P7New(7, nullptr), nullptr);
  EXPECT_EQ(P7SrcFile(Path("missing").c_str(), 0, 0), nullptr);
  PutFile(Path("empty"), "");
  EXPECT_EQ(P7SrcFile(Path("empty").c_str(), 0, 0), nullptr);
  EXPECT_EQ(P7SrcMem(reinterpret_cast<const u8*>("x"), 0), nullptr);
  // The signed and digested types want a ContentInfo as source, which neither a certificate nor
  // plain text is. The data type takes any file with content.
  EXPECT_FALSE(NewFrom(kP7Signed, Path("alice.der")));
  EXPECT_FALSE(NewFrom(kP7Digested, Path("message.txt")));

  P7Message m = NewFrom(kP7Signed, Path("data.der"));
  ASSERT_TRUE(m);
  // Type 4 starts with its empty sets.
  ASSERT_TRUE(m->signerInfos && m->digestAlgorithms);
  EXPECT_EQ(m->signerInfos->count, 0u);
  // A refused certificate leaves the empty SET, written A0 00.
  AsnTree crl = p7.Crl();
  EXPECT_FALSE(P7AddCert(m.obj, crl.get()));
  // Two signers of one digest: one digest algorithm.
  AlgPtr sha1(AlgNewSha1());
  ASSERT_TRUE(AddSigner(m.obj, "alice", sha1.get()));
  ASSERT_TRUE(AddSigner(m.obj, "bob", sha1.get()));
  // Adding a signer also registers its digest algorithm, and one already listed is not added
  // again.
  EXPECT_EQ(m->digestAlgorithms->count, 1u);
  // Data signed without extras: five children, no attributes.
  EXPECT_EQ(m->signerInfos->kids[0]->count, 5u);
  EXPECT_EQ(AsnFind(m->signerInfos, "authenticatedAttributes"), nullptr);
  ASSERT_TRUE(P7BuildSigned(m.obj));
  const Bytes der = Encoded(P7Root(m.obj));
  EXPECT_NE(ToHex(der).find("A000"), std::string::npos);
  AsnTree back = Parsed(der);
  // Parsing back shows that the certificates field is present with no children, not left out.
  ASSERT_TRUE(P7IsContentInfo(back.get()));
  ASSERT_TRUE(AsnFind(back.get(), "certificates"));
  EXPECT_EQ(AsnFind(back.get(), "certificates")->count, 0u);

  // With extras the attributes hold contentType (data), messageDigest and
  // the extras, in DER order (the shortest first); a digest identifier
  // outside the table is refused.
  AsnTree extra = SigningTime();
  P7Message m2 = NewFrom(kP7Signed, Path("data.der"));
  ASSERT_TRUE(AddSigner(m2.obj, "alice", sha1.get(), extra.get()));
  AsnNode* attrs = AsnFind(m2->signerInfos, "authenticatedAttributes");
  ASSERT_TRUE(attrs && attrs->count == 3);
  // The length octet decides the order: contentType holds 24 octets (18), signingTime 28 (1C) and
  // messageDigest 35 (23).
  EXPECT_EQ(attrs->kids[0]->kids[0]->row, kOidContentType);
  EXPECT_EQ(attrs->kids[0]->kids[1]->kids[0]->row, kOidData);
  EXPECT_EQ(attrs->kids[1]->kids[0]->row, kOidSigningTime);
  EXPECT_EQ(attrs->kids[2]->kids[0]->row, kOidMessageDigest);
  // A separate copy made by encoding and parsing, so that spoiling its row leaves the signer info
  // in m2 intact.
  AsnTree foreign = Parsed(Encoded(m2->signerInfos->kids[0]));
  // The copy is valid before the change, so the refusal below can come from the row alone; its
  // identifier octets stay the same.
  ASSERT_TRUE(P7ChkSignerInfo(foreign.get()));
  AsnNode* digestOid = AsnFind(foreign.get(), "digestAlgorithm")->kids[0];
  digestOid->row = -1;
  EXPECT_FALSE(P7AddSignerInfo(m2.obj, foreign.get()));
  EXPECT_FALSE(P7AddDigestAlg(m2.obj, -1));
  // Signer infos go to types 4 and 6 only.
  P7Message data = NewFrom(kP7Data, Path("message.txt"));
  // The node still belongs to m2, so the refusal must not take or free it.
  EXPECT_FALSE(P7AddSignerInfo(data.obj, m2->signerInfos->kids[0]));
}

TEST_F(P7Build, FailedBuildsLeaveNoRoot) {
  AlgPtr sha1(AlgNewSha1());
  AlgPtr des(kCiphers[0].make());
  // signedAndEnvelopedData without a signer: nothing changes.
  P7Message s = NewFrom(kP7Signed, Path("data.der"));
  ASSERT_TRUE(AddRecipient(s.obj, "bob", des.get()));
  ASSERT_TRUE(P7BuildSigned(s.obj));
  // Kept to compare afterwards: the failed rebuild must leave the very same root in place, not an
  // equal new one.
  AsnNode* root = P7Root(s.obj);
  EXPECT_FALSE(P7BuildSignedEnveloped(s.obj, des.get()));
  EXPECT_EQ(P7Type(s.obj), kP7Signed);
  EXPECT_EQ(P7Root(s.obj), root);

  // An inner ContentInfo without content cannot be digested, enciphered or
  // enveloped; a wrong algorithm fails too. No root, so nothing is saved.
  PutBytes(Path("bare.der"), Hex("300B06092A864886F70D010701"));
  // A ContentInfo with a type and no content is accepted as a source; the failure comes at the
  // build, which needs content to work on.
  P7Message d = NewFrom(kP7Digested, Path("bare.der"));
  P7Message e = NewFrom(kP7Encrypted, Path("bare.der"));
  P7Message v = NewFrom(kP7Enveloped, Path("bare.der"));
  ASSERT_TRUE(d && e && v && AddRecipient(v.obj, "bob", des.get()));
  EXPECT_FALSE(P7BuildDigested(d.obj, sha1.get()));
  EXPECT_FALSE(P7BuildEncrypted(e.obj, des.get()));
  EXPECT_FALSE(P7BuildEnveloped(v.obj, des.get()));
  P7Message d2 = NewFrom(kP7Digested, Path("data.der"));
  // A content cipher stands where a digest algorithm is required, so the source is good and the
  // algorithm alone is wrong.
  EXPECT_FALSE(P7BuildDigested(d2.obj, des.get()));
  EXPECT_FALSE(P7Save(Path("never.der").c_str(), d2.obj));
  // A refused save must not even create the file; this text is what FileContents returns for a
  // file that does not exist.
  EXPECT_EQ(FileContents(Path("never.der")), "<missing>");
  // Enveloped without recipients.
  P7Message v2 = NewFrom(kP7Enveloped, Path("data.der"));
  EXPECT_FALSE(P7BuildEnveloped(v2.obj, des.get()));
}

TEST_F(P7Build, SavingOverTheSourceKeepsItsContent) {
  PutFile(Path("same"), Message());
  // Source and target are one file, so opening the target for writing before the source has been
  // read would lose the content.
  ASSERT_TRUE(SaveData(Path("same"), Path("same")));
  p7.Run("openssl cms -data_out -inform DER -in same -out back");
  EXPECT_EQ(FileContents(Path("back")), Message());
}

}  // namespace
}  // namespace qel
