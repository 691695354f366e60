// Reading PKCS#7 messages: openssl's messages of every type open, verify or
// decipher; our own signedAndEnvelopedData opens and its signature holds;
// the signer check against signatures made here with libcrypto, in the
// standard form and in the older form over the attributes' leaf values;
// the readers' rules on types, parts and failures.
#include <gtest/gtest.h>

#include "asn/pkcs7_check.h"
#include "asn/x509_check.h"
#include "asn/x509_extensions.h"
#include "asn/x509_name.h"
#include "pkcs7_testing.h"
#include "x509_testing.h"

namespace qel {
namespace {

const std::string kLegacy = " -provider legacy -provider default";
const std::string kSigner = "-signer alice.pem -inkey alice.key -certfile ca.pem -md sha1";

// Gives the tests short ways to make a message with openssl and to check a signer. All work on the
// shared P7Objects directory, so a file name used twice is overwritten.
class P7Read : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(p7.made()); }
  std::string Path(const std::string& name) const { return p7.path(name); }
  std::string Message() const { return FileContents(p7.path("message.txt")); }
  // Runs an openssl command over message.txt into `out` (DER).
  void Openssl(const std::string& how, const std::string& out, const std::string& recipient = "") {
    // The recipient goes last because openssl's cms command takes recipient certificates after the
    // options; it must bring its own leading blank. -binary keeps line ends as they are, so
    // contents can be compared octet by octet with message.txt.
    p7.Run("openssl " + how + " -binary -in message.txt -outform DER -out " + out + recipient);
  }
  // The signer check of the user's SignerInfo over the message's content.
  u16 CheckSigner(P7Obj* obj, const std::string& user, const std::string& keyOf = "") {
    // The certificate picks the SignerInfo and the key checks it. Giving keyOf separates the two:
    // alice's SignerInfo is found but checked with bob's key.
    AsnTree cert = p7.Cert(user);
    AlgPtr key = p7.PublicKey(keyOf.empty() ? user : keyOf);
    AsnNode* si = P7FindSigner(obj, cert.get());
    // 190 comes from this helper, not from P7SignerCheck, and stands for a signer that was not
    // found.
    if (!si) return 190;
    return P7SignerCheck(si, key.get(), AsnFind(P7Content(obj), "content"));
  }

  P7Objects& p7 = P7Objects::Get();
};

TEST_F(P7Read, SignedMessagesOfOpensslVerify) {
  // The forms differ in what is signed and how it is encoded: with attributes the signature covers
  // them and they carry the content's digest; with -noattr it covers the content directly; the
  // streamed form has indefinite lengths and a content that may come in pieces.
  const std::pair<const char*, std::string> made[] = {
      {"default attributes", "cms -sign -nodetach " + kSigner},
      {"no attributes", "cms -sign -nodetach -noattr " + kSigner},
      {"streamed (BER)", "cms -sign -nodetach -stream -binary " + kSigner},
      {"S/MIME capabilities", "smime -sign -nodetach " + kSigner},
  };
  for (const auto& [what, how] : made) {
    Openssl(how, "signed.der");
    P7Message m = Opened(Path("signed.der"));
    ASSERT_TRUE(m) << what;
    EXPECT_EQ(P7Type(m.obj), kP7Signed);
    EXPECT_EQ(CheckSigner(m.obj, "alice"), 0) << what;
    EXPECT_NE(CheckSigner(m.obj, "alice", "bob"), 0) << what;  // another key
    EXPECT_EQ(CheckSigner(m.obj, "bob"), 190) << what;         // no such signer
    // The returned tree belongs to the caller. ContentBytes must give the same octets for each of
    // the encodings above.
    AsnTree inner(P7SignedContentInfo(m.obj));
    ASSERT_TRUE(inner);
    EXPECT_EQ(ContentBytes(AsnFind(inner.get(), "content")), Text(Message())) << what;
  }
}

TEST_F(P7Read, OtherMessagesOfOpensslOpen) {
  ASSERT_TRUE(LoadLegacyProvider());
  // Enveloped for bob with three-key DES.
  Openssl("cms -encrypt -des3", "enveloped.der", " bob.pem");
  P7Message env = Opened(Path("enveloped.der"));
  ASSERT_TRUE(env);
  EXPECT_EQ(P7Type(env.obj), kP7Enveloped);
  AsnTree bob = p7.Cert("bob"), alice = p7.Cert("alice");
  AlgPtr bobKey = p7.PrivateKey("bob"), alicePub = p7.PublicKey("alice");
  // Both arguments are needed: the certificate finds bob's RecipientInfo by issuer and serial
  // number, and the private key deciphers the content key in it.
  AsnTree plain(P7OpenEnveloped(env.obj, bob.get(), bobKey.get()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(ContentBytes(plain.get()), Text(Message()));
  // The key would fit, but no RecipientInfo names alice, so opening fails at the lookup.
  EXPECT_FALSE(AsnTree(P7OpenEnveloped(env.obj, alice.get(), bobKey.get())));  // not a recipient
  AlgPtr bobPub = p7.PublicKey("bob");
  EXPECT_FALSE(AsnTree(P7OpenEnveloped(env.obj, bob.get(), bobPub.get())));  // a public key

  // Encrypted with a secret key: our descriptor gives key and IV (the
  // message's IV, read from it).
  const std::string key = "0123456789ABCDEFFEDCBA987654321089ABCDEF01234567";
  // 48 hex digits are 24 octets: three DES keys of 8, taken below at offsets 0, 8 and 16.
  Openssl("cms -EncryptedData_encrypt -des3 -secretkey " + key, "encrypted.der");
  P7Message enc = Opened(Path("encrypted.der"));
  ASSERT_TRUE(enc);
  EXPECT_EQ(P7Type(enc.obj), kP7Encrypted);
  // For this cipher the algorithm's parameter is an OCTET STRING holding the IV. The pointer leads
  // into the message's tree, so the message must live as long as iv is used.
  const AsnNode* iv = AsnFind(AsnFind(P7Root(enc.obj), "contentEncryptionAlgorithm"), "parameter");
  ASSERT_TRUE(iv && iv->len == 8);
  const Bytes k = Hex(key);
  AlgPtr des3(AlgNewDes3Cbc(iv->val, k.data(), k.data() + 8, k.data() + 16));
  AsnTree decrypted(P7DecryptEncrypted(enc.obj, des3.get()));
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(ContentBytes(decrypted.get()), Text(Message()));
  // The right IV and the first of the three keys, but the message names three-key DES, so the
  // descriptor is refused for its kind.
  AlgPtr des(AlgNewDesCbc(iv->val, k.data()));
  EXPECT_FALSE(AsnTree(P7DecryptEncrypted(enc.obj, des.get())));  // another kind

  // Digested with MD5 and SHA-1.
  for (const char* md : {"md5", "sha1"}) {
    Openssl("cms -digest_create -md " + std::string(md), "digested.der");
    P7Message d = Opened(Path("digested.der"));
    ASSERT_TRUE(d);
    EXPECT_EQ(P7Type(d.obj), kP7Digested);
    // No key is involved: the digest is computed again with the algorithm the message names and
    // compared with the one it carries.
    EXPECT_TRUE(P7DigestedVerify(d.obj)) << md;
    AsnTree inner(P7DigestedContentInfo(d.obj));
    EXPECT_TRUE(inner);
  }

  // Certificates and a revocation list only.
  p7.Run("openssl crl2pkcs7 -in crl.pem -certfile ca.pem -outform DER -out crls.der");
  P7Message c = Opened(Path("crls.der"));
  ASSERT_TRUE(c);
  EXPECT_EQ(P7Type(c.obj), kP7Signed);
  // An absent optional set is a null pointer, so both are checked before their counts are read.
  // signerInfos is mandatory in signedData and is therefore present with a count of 0.
  ASSERT_TRUE(c->certificates && c->crls);
  EXPECT_EQ(c->certificates->count, 1u);
  EXPECT_EQ(c->crls->count, 1u);
  EXPECT_EQ(c->signerInfos->count, 0u);
}

TEST_F(P7Read, OurSignedAndEnvelopedOpensAndVerifies) {
  ASSERT_TRUE(SaveData(Path("message.txt"), Path("data.der")));
  // A fixed IV and seeded keys make each run produce the same ciphertext.
  const u8 iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes keys = SeededBytes(24, 3);
  AlgPtr cipher(AlgNewDes3Cbc(iv, keys.data(), keys.data() + 8, keys.data() + 16));
  AlgPtr sha1(AlgNewSha1());
  {
    P7Message m = NewFrom(kP7Signed, Path("data.der"));
    // One attribute in a SEQUENCE: the signingTime OID and a SET with one UTCTime. It makes the
    // signature cover attributes and not the bare content.
    AsnTree signingTime = Parsed(Tlv(0x30, Tlv(0x30, Cat(OidDer("1.2.840.113549.1.9.5"),
                                                           Tlv(0x31, Tlv(0x17, Text("240102030405Z")))))));
    ASSERT_TRUE(m && AddSigner(m.obj, "alice", sha1.get(), signingTime.get()));
    // The same cipher must go to AddRecipient and to the build: the first enciphers its key for
    // bob, the second enciphers the content with it. With two different ones bob would recover a
    // key that does not fit.
    ASSERT_TRUE(AddRecipient(m.obj, "bob", cipher.get()));
    ASSERT_TRUE(P7BuildSignedEnveloped(m.obj, cipher.get()));
    ASSERT_TRUE(P7Save(Path("sienv.der").c_str(), m.obj));
  }
  P7Message m = Opened(Path("sienv.der"));
  ASSERT_TRUE(m);
  EXPECT_EQ(P7Type(m.obj), kP7SignedEnveloped);
  AsnTree alice = p7.Cert("alice"), bob = p7.Cert("bob");
  AlgPtr bobKey = p7.PrivateKey("bob"), alicePub = p7.PublicKey("alice"), bobPub = p7.PublicKey("bob");
  AlgRec* opened = nullptr;
  // Besides the content, the call hands back the cipher it recovered for bob, which the signer
  // check needs below.
  AsnTree content(P7OpenSignedEnveloped(m.obj, bob.get(), bobKey.get(), &opened));
  // Takes ownership after the call has filled the pointer and before the assertion, so the cipher
  // is freed even if the test stops there.
  AlgPtr contentCipher(opened);
  ASSERT_TRUE(content && contentCipher);
  EXPECT_EQ(ContentBytes(content.get()), Text(Message()));
  AsnNode* si = P7FindSigner(m.obj, alice.get());
  ASSERT_TRUE(si);
  // In signedAndEnvelopedData the encrypted digest is enciphered once more with the content key.
  // The fourth argument removes that layer before the RSA check; without it even the right key
  // cannot match.
  EXPECT_EQ(P7SignerCheck(si, alicePub.get(), content.get(), contentCipher.get()), kP7SignerGood);
  EXPECT_NE(P7SignerCheck(si, bobPub.get(), content.get(), contentCipher.get()), kP7SignerGood);
  EXPECT_NE(P7SignerCheck(si, alicePub.get(), content.get()), kP7SignerGood);  // digest left enciphered
}

// ---- Signatures made here with libcrypto -----------------------------------

// The values of the primitive elements of DER, one after the other: the
// older form of what a signature covers.
void Leaves(const Bytes& der, size_t from, size_t to, Bytes* out) {
  // Walks the elements in [from, to) and descends into constructed ones, so only primitive values
  // are appended, without tags and lengths. 30 05 02 01 07 05 00 gives just 07. It expects
  // well-formed DER with one-octet tags and definite lengths.
  while (from < to) {
    const u8 tag = der[from++];
    size_t n = der[from++];
    // Long form: the low seven bits count the length octets that follow. 82 01 2C means two of
    // them, and n goes 0, 1, 300.
    if (n & 0x80) {
      const size_t k = n & 0x7F;
      n = 0;
      for (size_t i = 0; i < k; ++i) n = (n << 8) | der[from++];
    }
    // Bit 0x20 marks a constructed element. from is still at the start of the value here; it moves
    // past the element only after this.
    if (tag & 0x20) Leaves(der, from, from + n, out);
    else out->insert(out->end(), der.begin() + from, der.begin() + from + n);
    from += n;
  }
}

// SHA-1 and the PKCS#1 type-1 signature of a block with a user's key, by
// the openssl command (libcrypto's digest and RSA).
Bytes Sha1Of(const Bytes& b) {
  P7Objects& p7 = P7Objects::Get();
  // The command reads a file, so the block is written out first. Each call overwrites the last
  // one's file.
  PutBytes(p7.path("digest-in"), b);
  return Hex(p7.Run("openssl dgst -sha1 -r digest-in").substr(0, 40));
}

Bytes RsaSign(const std::string& user, const Bytes& block) {
  P7Objects& p7 = P7Objects::Get();
  PutBytes(p7.path("block"), block);
  // No digest option is given, so the command pads and signs the block as it stands. The caller
  // must supply the complete DigestInfo, which also lets a test sign an unfitting one.
  p7.Run("openssl pkeyutl -sign -pkeyopt rsa_padding_mode:pkcs1 -inkey " + user + ".key -in block -out signature");
  return FileBytes(p7.path("signature"));
}

// A DigestInfo up to the digest itself, which the test appends: 20 octets for this one, 16 for the
// next.
const Bytes kSha1Info = Hex("3021300906052B0E03021A05000414");
const Bytes kMd5Info = Hex("3020300C06082A864886F70D020505000410");

TEST_F(P7Read, SignerCheckOverBothFormsOfAttributes) {
  const Bytes message = Text(Message());
  AsnTree cert = p7.Cert("alice");
  // issuerAndSerialNumber as DER, ready to be put into the hand-made SignerInfo, so that it names
  // alice's certificate.
  const Bytes issuerSerial = Encoded(AsnTree(CrtIssuerSerial(cert.get())).get());
  AlgPtr pub = p7.PublicKey("alice");
  // Builds the attribute set as it stands in a SignerInfo, with the tag [0] (A0) in place of SET:
  // contentType data, the signing time, the messageDigest.
  auto attrsOf = [](const Bytes& messageDigest, const char* time) {
    return Tlv(0xA0, Join({Tlv(0x30, Cat(OidDer("1.2.840.113549.1.9.3"), Tlv(0x31, OidDer("1.2.840.113549.1.7.1")))),
                           Tlv(0x30, Cat(OidDer("1.2.840.113549.1.9.5"), Tlv(0x31, Tlv(0x17, Text(time))))),
                           Tlv(0x30, Cat(OidDer("1.2.840.113549.1.9.4"), Tlv(0x31, Tlv(0x04, messageDigest))))}));
  };
  // What is signed: the leaf values (older form) or the DER with 0x31.
  enum Form { kLeaves, kStandard, kNoAttributes };
  // Gives the octets the signature is made over. For the standard form only the first octet
  // changes, A0 to 31, because PKCS#7 signs the attributes as a SET OF while the message carries
  // them under the tag [0]; length and contents are the same.
  auto signedOver = [](Form form, const Bytes& attrs, const Bytes& content) {
    Bytes covered;
    if (form == kLeaves) Leaves(attrs, 0, attrs.size(), &covered);
    if (form == kStandard) covered = Cat({0x31}, Slice(attrs, 1, attrs.size() - 1));
    if (form == kNoAttributes) covered = content;
    return covered;
  };
  struct Case {
    const char* what;
    Form form;
    Bytes signedDigest;   // messageDigest in the signed attributes
    const char* signedTime;
    const char* sentTime;  // the signingTime in the message
    Bytes content;         // the content the check is given
    const Bytes* info;     // the DigestInfo prefix signed
    u16 expected;
  };
  const Bytes good = Sha1Of(message);
  Bytes otherContent = message;
  // Flips one bit of one octet, so the length stays equal and only a digest can tell the contents
  // apart. The message must be longer than 100 octets.
  otherContent[100] ^= 1;
  // Each failing case breaks one link. A time changed by one second breaks the signature over the
  // attributes. A changed content leaves that signature intact, so the messageDigest must be
  // compared too. With a wrong messageDigest the signature again holds, but the attribute
  // disagrees with the content. In the last case the signed DigestInfo names another digest than
  // the SignerInfo does.
  const Case cases[] = {
      {"older form", kLeaves, good, "240102030405Z", "240102030405Z", message, &kSha1Info, kP7SignerGood},
      {"standard form", kStandard, good, "240102030405Z", "240102030405Z", message, &kSha1Info, kP7SignerGood},
      {"no attributes", kNoAttributes, {}, nullptr, nullptr, message, &kSha1Info, kP7SignerGood},
      {"older form, attribute changed", kLeaves, good, "240102030405Z", "240102030406Z", message, &kSha1Info,
       kP7SignerMismatch},
      {"standard form, attribute changed", kStandard, good, "240102030405Z", "240102030406Z", message, &kSha1Info,
       kP7SignerMismatch},
      {"older form, content changed", kLeaves, good, "240102030405Z", "240102030405Z", otherContent, &kSha1Info,
       kP7SignerMismatch},
      {"no attributes, content changed", kNoAttributes, {}, nullptr, nullptr, otherContent, &kSha1Info,
       kP7SignerMismatch},
      {"older form, messageDigest wrong", kLeaves, Sha1Of(otherContent), "240102030405Z", "240102030405Z", message,
       &kSha1Info, kP7SignerMismatch},
      {"DigestInfo of another digest", kStandard, good, "240102030405Z", "240102030405Z", message, &kMd5Info,
       kP7SignerMismatch},
  };
  for (const Case& c : cases) {
    const bool withAttrs = c.form != kNoAttributes;
    // The signature is made over the first set and the second one is sent. They differ only where
    // a case gives two different times.
    const Bytes signedAttrs = withAttrs ? attrsOf(c.signedDigest, c.signedTime) : Bytes();
    const Bytes sentAttrs = withAttrs ? attrsOf(c.signedDigest, c.sentTime) : Bytes();
    // Without attributes this covers the original message even when the case hands other content
    // to the check; that difference is what those cases test.
    Bytes digest = Sha1Of(signedOver(c.form, signedAttrs, message));
    // The MD5 prefix is followed by 16 octets, so the 20 of SHA-1 are cut to keep the DigestInfo
    // well-formed; it is refused for its algorithm, not for a bad length.
    if (c.info == &kMd5Info) digest.resize(16);
    const Bytes signature = RsaSign("alice", Cat(*c.info, digest));
    const Bytes sha1Id = Tlv(0x30, Cat(OidDer("1.3.14.3.2.26"), Hex("0500")));
    const Bytes rsaId = Tlv(0x30, Cat(OidDer("1.2.840.113549.1.1.1"), Hex("0500")));
    // The fields in the order of a SignerInfo. Without attributes sentAttrs is empty and adds
    // nothing, which is how the optional field is left out.
    AsnTree si = Parsed(Tlv(0x30, Join({Tlv(0x02, {1}), issuerSerial, sha1Id, sentAttrs, rsaId, Tlv(0x04, signature)})));
    // Tells a mistake in the hand-made DER apart from a signature that does not match.
    ASSERT_TRUE(P7ChkSignerInfo(si.get())) << c.what;
    // The content is passed inside its [0] wrapper, the shape P7SignerCheck gets from a real
    // message in the tests above.
    AsnTree content = Parsed(Tlv(0xA0, Tlv(0x04, c.content)));
    EXPECT_EQ(P7SignerCheck(si.get(), pub.get(), content.get()), c.expected) << c.what;
  }
}

TEST_F(P7Read, TypesPartsAndFailures) {
  // dataWithAttributes opens as type 0, which the typed accessors refuse.
  P7Message other = OpenedBytes(Tlv(0x30, Cat(OidDer("1.2.840.113549.1.7.7"), Tlv(0xA0, Tlv(0x02, {1})))));
  // An unknown content type is no failure to open; the calls below must refuse it one by one
  // without a crash.
  ASSERT_TRUE(other);
  EXPECT_EQ(P7Type(other.obj), kP7Other);
  EXPECT_FALSE(P7IsData(other.obj));
  EXPECT_FALSE(P7DataContent(other.obj));
  EXPECT_FALSE(P7SignedContentInfo(other.obj));
  EXPECT_FALSE(P7DigestedContentInfo(other.obj));
  EXPECT_FALSE(P7DigestedVerify(other.obj));
  // Bytes that are no DER, DER that is no ContentInfo.
  EXPECT_FALSE(OpenedBytes(Text("not DER at all")));
  EXPECT_FALSE(OpenedBytes(p7.der("alice")));
  EXPECT_EQ(P7Open(nullptr), nullptr);

  // A data message: its content [0].
  ASSERT_TRUE(SaveData(Path("message.txt"), Path("data.der")));
  P7Message data = Opened(Path("data.der"));
  ASSERT_TRUE(data && P7IsData(data.obj));
  AsnTree dataContent(P7DataContent(data.obj));
  ASSERT_TRUE(dataContent);
  EXPECT_EQ(ContentBytes(dataContent.get()), Text(Message()));

  // A signedData without certificates around one with certificates has
  // none of its own; its signers are its own too.
  AlgPtr sha1(AlgNewSha1());
  {
    P7Message inner = NewFrom(kP7Signed, Path("data.der"));
    AsnTree alice = p7.Cert("alice");
    // The inner message gets both a certificate and a signer, so a reader that searched nested
    // contents would find something to report for the outer one.
    ASSERT_TRUE(P7AddCert(inner.obj, alice.get()) && AddSigner(inner.obj, "alice", sha1.get()));
    ASSERT_TRUE(P7BuildSigned(inner.obj) && P7Save(Path("inner.der").c_str(), inner.obj));
    P7Message outer = NewFrom(kP7Signed, Path("inner.der"));
    ASSERT_TRUE(outer && P7BuildSigned(outer.obj) && P7Save(Path("outer.der").c_str(), outer.obj));
  }
  P7Message outer = Opened(Path("outer.der"));
  ASSERT_TRUE(outer);
  // The missing optional set is a null pointer, while signerInfos exists and is empty.
  EXPECT_EQ(outer->certificates, nullptr);
  EXPECT_EQ(outer->signerInfos->count, 0u);
  AsnTree alice = p7.Cert("alice");
  EXPECT_EQ(P7FindSigner(outer.obj, alice.get()), nullptr);

  // Digested: one changed digest octet, an unknown digest algorithm.
  {
    P7Message d = NewFrom(kP7Digested, Path("data.der"));
    ASSERT_TRUE(d && P7BuildDigested(d.obj, sha1.get()) && P7Save(Path("digested.der").c_str(), d.obj));
  }
  Bytes digested = FileBytes(Path("digested.der"));
  // The temporary message lives to the end of the full expression, so its obj is valid during the
  // verification.
  ASSERT_TRUE(OpenedBytes(digested) && P7DigestedVerify(OpenedBytes(digested).obj));
  Bytes changed = digested;
  // The digest is the last field of digestedData, so the last octet of the file belongs to it; the
  // content stays as it was.
  changed.back() ^= 1;
  EXPECT_FALSE(P7DigestedVerify(OpenedBytes(changed).obj));
  const Bytes sha1Oid = OidDer("1.3.14.3.2.26");
  auto at = std::search(digested.begin(), digested.end(), sha1Oid.begin(), sha1Oid.end());
  ASSERT_NE(at, digested.end());
  // The last octet goes from 0x1A (26) to 0x5A (90). It stays below 0x80, so the OID keeps its
  // length and the message still parses; only the lookup of the digest can fail.
  at[sha1Oid.size() - 1] ^= 0x40;  // 1.3.14.3.2.90: no digest
  P7Message unknown = OpenedBytes(digested);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(P7DigestedVerify(unknown.obj));
}

TEST_F(P7Read, RecipientsAreFoundByIssuerAndSerial) {
  ASSERT_TRUE(SaveData(Path("message.txt"), Path("data.der")));
  const u8 iv[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  // Two seeds give two different content keys: one enciphers the content, the other is put in the
  // second RecipientInfo.
  const Bytes k1 = SeededBytes(8, 1), k2 = SeededBytes(8, 2);
  AlgPtr used(AlgNewDesCbc(iv, k1.data())), other(AlgNewDesCbc(iv, k2.data()));
  AsnTree bob = p7.Cert("bob");
  AlgPtr bobKey = p7.PrivateKey("bob");
  // Two RecipientInfos for bob: the first in the set is the one used.
  for (bool rightFirst : {true, false}) {
    P7Message m = NewFrom(kP7Enveloped, Path("data.der"));
    ASSERT_TRUE(AddRecipient(m.obj, "bob", rightFirst ? used.get() : other.get()));
    ASSERT_TRUE(AddRecipient(m.obj, "bob", rightFirst ? other.get() : used.get()));
    // The content is enciphered with `used` in both rounds; only the order of the two
    // RecipientInfos changes.
    ASSERT_TRUE(P7BuildEnveloped(m.obj, used.get()) && P7Save(Path("env.der").c_str(), m.obj));
    P7Message opened = Opened(Path("env.der"));
    ASSERT_TRUE(opened);
    // Both entries name the same issuer and serial number, so the first match decides. A wrong key
    // in it does not lead to a try with the second.
    EXPECT_EQ(P7FindRecipient(opened.obj, bob.get()), opened->recipientInfos->kids[0]);
    AsnTree plain(P7OpenEnveloped(opened.obj, bob.get(), bobKey.get()));
    if (rightFirst) {
      ASSERT_TRUE(plain);
      EXPECT_EQ(ContentBytes(plain.get()), Text(Message()));
    } else {
      // The other key may even unpad by chance; it never gives the text.
      EXPECT_TRUE(!plain || ContentBytes(plain.get()) != Text(Message()));
    }
  }
}

TEST_F(P7Read, IssuerMatchesAlsoWithItsAltNameAppended) {
  // A SignerInfo whose issuer is carol's issuer, with RDNs appended.
  AsnTree carol = p7.Cert("carol");
  // Makes a SET with one SignerInfo for carol's serial number, whose issuer is her issuer followed
  // by the given RDNs. An empty list leaves the issuer as it is.
  auto signerWithIssuer = [&](const std::vector<std::vector<Attr>>& appended) {
    AsnTree pair(CrtIssuerSerial(carol.get()));
    AsnTree extra = Parsed(NameDer(appended));
    // kids[0] of the pair is the issuer name. The RDNs are copied because extra frees its own at
    // the end of the lambda.
    for (u32 i = 0; extra && i < extra->count; ++i) AsnAdd(pair->kids[0], AsnCopy(extra->kids[i]));
    const Bytes rsaId = Tlv(0x30, Cat(OidDer("1.2.840.113549.1.1.1"), Hex("0500")));
    const Bytes sha1Id = Tlv(0x30, Cat(OidDer("1.3.14.3.2.26"), Hex("0500")));
    // The pair is encoded only after the RDNs were added, so its lengths include them. The
    // signature is a single octet, enough because only the lookup is tested.
    AsnTree set = Parsed(Tlv(0x31, Tlv(0x30, Join({Tlv(0x02, {1}), Encoded(pair.get()), sha1Id, rsaId, Tlv(0x04, {1})}))));
    // EXPECT and not ASSERT, since ASSERT returns without a value and the lambda must return the
    // set.
    EXPECT_TRUE(P7ChkSignerInfos(set.get()));
    return set;
  };
  // The issuer must match as a whole, either plain or with the complete directoryName behind it.
  // One different letter, Altra for Altro, or only the first of the two RDNs is no match.
  const struct {
    const char* what;
    std::vector<std::vector<Attr>> appended;
    bool found;
  } cases[] = {
      {"the issuer", {}, true},
      {"with the directoryName of issuerAltName", {{{kC, 0x13, "IT"}}, {{kO, 0x0C, "Altro"}}}, true},
      {"with other RDNs", {{{kC, 0x13, "IT"}}, {{kO, 0x0C, "Altra"}}}, false},
      {"with half of them", {{{kC, 0x13, "IT"}}}, false},
  };
  for (const auto& c : cases) {
    AsnTree set = signerWithIssuer(c.appended);
    EXPECT_EQ(P7FindByIssuerSerial(set.get(), carol.get()) != nullptr, c.found) << c.what;
  }
  // Alice has no issuerAltName: only her issuer matches.
  AsnTree alice = p7.Cert("alice");
  AsnTree pair(CrtIssuerSerial(alice.get()));
  // A RecipientInfo this time: version 0, issuer and serial number, key algorithm, encrypted key.
  // The same lookup serves both kinds of set.
  AsnTree set = Parsed(Tlv(0x31, Tlv(0x30, Join({Tlv(0x02, {0}), Encoded(pair.get()),
                                                  Tlv(0x30, Cat(OidDer("1.2.840.113549.1.1.1"), Hex("0500"))),
                                                  Tlv(0x04, {1})}))));
  ASSERT_TRUE(P7ChkRecipInfos(set.get()));
  EXPECT_TRUE(P7FindByIssuerSerial(set.get(), alice.get()));
  // Carol's certificate finds nothing in a set that names only alice, so the match above is not
  // one that accepts just anyone.
  EXPECT_FALSE(P7FindByIssuerSerial(set.get(), carol.get()));
}

}  // namespace
}  // namespace qel
