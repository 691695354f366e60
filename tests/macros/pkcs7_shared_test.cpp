// The routines the PKCS#7 commands share, on real files: name lists by
// their line rule, certificates, revocation lists and key files loaded
// with their alerts, keys matched to certificates, the sym codes with
// their key rules, the stored algorithm keyed again, and one certificate
// or list saved out of a message that openssl made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn/pkcs7_check.h"
#include "macros/pkcs7_testing.h"
#include "support/alert_codes.h"
#include "support/option_parser.h"

namespace qel {
namespace {

// Option rows parsed from a command text, their strings freed at the end.
class Rows {
 public:
  // The table holds the options of several commands at once and ends with OptEnd, which marks its
  // end for the parser. An option a test leaves out stays unset.
  explicit Rows(const std::string& text) {
    rows_ = {OptDef("o", kValSwitch),      OptDef("fin", kValString),  OptDef("fout", kValString),
             OptDef("lcertd", kValString), OptDef("fpri", kValString), OptDef("sym", kValShort),
             OptDef("seed", kValString),   OptDef("iv", kValString),   OptDef("key1", kValString),
             OptDef("key2", kValString),   OptDef("key3", kValString), OptDef("krc5", kValString),
             OptEnd()};
    // kOptNoRequired lets a text without some options through, so that the routine under test has
    // to report what is missing. A constructor cannot use ASSERT, hence EXPECT.
    EXPECT_EQ(OptParse(text.c_str(), rows_.data(), kOptNoRequired, nullptr), 0) << text;
  }
  ~Rows() { OptFreeValues(rows_.data()); }
  // The pointer is into rows_, so it is good for as long as this object lives.
  OptRow* get() { return rows_.data(); }

 private:
  std::vector<OptRow> rows_;
};

class P7Shared : public P7MacroTest {};

TEST_F(P7Shared, NameListsKeepBlanksInsideNamesOnly) {
  // The third line loses its outer blanks and its CR and keeps the inner one: "  my bob.der  "
  // becomes "my bob.der". The last name counts although no LF follows it.
  const std::string names = "first.der\r\n\r\n   \t\r\n  my bob.der  \r\nlast one.der";
  struct Case {
    const char* what;
    // The limit of 511 characters applies after the blanks are cut: two blanks, 510 letters and
    // one more blank are 513 characters on the line, yet the name has 510 and is taken. A file of
    // empty lines is a valid list with no names, while a file of no bytes is refused.
    std::string bytes;
    u16 code;
    std::vector<std::string> names;
  } cases[] = {
      {"CR LF, empty and blank lines, inner blanks, no last LF", names, 0,
       {"first.der", "my bob.der", "last one.der"}},
      {"only empty lines", "\n\r\n \n\t\n", 0, {}},
      {"LF lines", "a\nb\n", 0, {"a", "b"}},
      {"511 characters", std::string(511, 'n') + "\n", 0, {std::string(511, 'n')}},
      {"512 characters", std::string(512, 'n') + "\n", kAlertCannotOpenInput, {}},
      {"512 characters with its blanks cut", "  " + std::string(510, 'n') + " \r\n", 0, {std::string(510, 'n')}},
      {"empty file", "", kAlertCannotOpenInput, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutFile(P("list"), c.bytes);
    Rows rows("-lcertd " + P("list"));
    // The old entry must be gone afterwards in every row, on success as on failure; a routine that
    // merely appended would fail here.
    std::vector<std::string> got = {"stale"};
    EXPECT_EQ(P7ReadNameList(rows.get(), "lcertd", &got), c.code);
    EXPECT_EQ(got, c.names);
  }
  Rows missing("-lcertd " + P("none"));
  std::vector<std::string> got;
  EXPECT_EQ(P7ReadNameList(missing.get(), "lcertd", &got), kAlertCannotOpenInput);
}

TEST_F(P7Shared, CertificatesAndListsLoadWithTheirAlerts) {
  PutFile(P("empty"), "");
  PutFile(P("junk"), "not a DER object");
  struct Case {
    std::string file;
    // The two loaders answer a wrong kind of object differently: a list read as a certificate
    // fails in parsing, a certificate read as a list gives the alert for a bad list.
    u16 cert, crl;
  } cases[] = {
      {O("alice.der"), 0, kAlertBadCrl},
      {O("crl.der"), kAlertAsnParse, 0},
      {P("empty"), kAlertBadCertificate, kAlertBadCrl},
      {P("none"), kAlertCannotOpenCertificate, kAlertCannotOpenCrl},
      {P("junk"), kAlertAsnParse, kAlertAsnParse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Fresh, empty trees for each row, so a tree that is set afterwards was set by this load. It
    // must be set exactly when the alert is 0.
    AsnTree cert, crl;
    EXPECT_EQ(P7LoadCertFile(c.file.c_str(), &cert), c.cert);
    EXPECT_EQ(cert != nullptr, c.cert == 0);
    EXPECT_EQ(P7LoadCrlFile(c.file.c_str(), &crl), c.crl);
    EXPECT_EQ(crl != nullptr, c.crl == 0);
  }
}

TEST_F(P7Shared, RecipientListsLoadInOrderOrNotAtAll) {
  // A file name with a blank inside, to show that a name from the list reaches the loader whole.
  std::filesystem::copy_file(O("bob.der"), P("my bob.der"));
  PutFile(P("empty.der"), "");
  struct Case {
    std::string list;
    u16 code;
    // Empty for the failing rows: alice's certificate, first in two of those lists, loads well but
    // must not be left in the result when a later one fails.
    std::vector<std::string> subjects;
  } cases[] = {
      {O("alice.der") + "\r\n\r\n " + P("my bob.der") + " \r\n", 0, {"alice", "bob"}},
      {O("alice.der") + "\n" + P("none.der") + "\n" + O("bob.der"), kAlertCannotOpenCertificate, {}},
      {O("alice.der") + "\n" + P("empty.der"), kAlertBadCertificate, {}},
      {O("crl.der"), kAlertAsnParse, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    PutFile(P("list"), c.list);
    Rows rows("-lcertd " + P("list"));
    std::vector<AsnTree> certs;
    EXPECT_EQ(P7RecipCertsLoad(rows.get(), "lcertd", &certs), c.code);
    // Stops here on a wrong count, because the loop uses the same index for both vectors.
    ASSERT_EQ(certs.size(), c.subjects.size());
    for (size_t i = 0; i < certs.size(); ++i) {
      AsnTree expected = P7Objects::Get().Cert(c.subjects[i]);
      // The encodings are compared, so a certificate in the wrong place is noticed, not just a
      // wrong number of them.
      EXPECT_EQ(Encoded(certs[i].get()), Encoded(expected.get())) << i;
    }
  }
}

TEST_F(P7Shared, PrivateKeysLoadAndMatchTheirCertificates) {
  PutFile(P("empty.pri"), "");
  // alice's key in plain DER, without the layout of a key file; it is used after the table, where
  // it must be refused.
  PutBytes(P("bare.pri"), P7Objects::Get().der("alice-key"));
  struct Case {
    std::string options;
    u16 code;
    // Null where the load itself fails and there is no key to match.
    const char* cert;
    bool matches;
  } cases[] = {
      {"-fpri " + O("alice.pri"), 0, "alice", true},
      {"-fpri " + O("alice.pri"), 0, "bob", false},
      {"-fpri " + O("mallory.pri"), 0, "alice", false},  // alice's issuer and serial, not her key
      {"-fpri " + O("alice1.pri") + " -key1 " + P7MacroObjects::kKey, 0, "alice", true},
      {"-fpri " + P("empty.pri"), kAlertBadRsaKey, nullptr, false},
      {"-fpri " + P("none.pri"), kAlertCannotOpenPrivateKey, nullptr, false},
      {"-fpri " + O("alice.pri") + " -key2 x", kAlertMissingOption, nullptr, false},
      {"-fpri " + O("alice.pri") + " -key1 x -krc5 y", kAlertBadOption, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Rows rows(c.options);
    RsaKeyPtr key;
    EXPECT_EQ(P7LoadPrivKey(rows.get(), &key), c.code);
    ASSERT_EQ(key != nullptr, c.code == 0);
    if (!c.cert) continue;
    AsnTree cert = P7Objects::Get().Cert(c.cert);
    // Starts as the opposite of the expected answer, so the call has to write it.
    bool matches = !c.matches;
    // A key that does not belong to the certificate is no error: the alert stays 0 and the answer
    // is in matches alone.
    EXPECT_EQ(P7KeyMatchesCert(key.get(), cert.get(), &matches), 0);
    EXPECT_EQ(matches, c.matches);
  }
  // An enciphered key file without its key, or the bare layout, is no key.
  for (const std::string& options : {"-fpri " + O("alice1.pri"), "-fpri " + P("bare.pri")}) {
    Rows rows(options);
    RsaKeyPtr key;
    // Any alert will do here. What counts is that the load fails and leaves no key behind.
    EXPECT_NE(P7LoadPrivKey(rows.get(), &key), 0) << options;
    EXPECT_FALSE(key);
  }
  // A certificate whose key cannot be read.
  AsnTree crl = P7Objects::Get().Crl();
  // The key loads well, so the alert below can come just from the revocation list passed in place
  // of a certificate.
  Rows rows("-fpri " + O("alice.pri"));
  RsaKeyPtr key;
  ASSERT_EQ(P7LoadPrivKey(rows.get(), &key), 0);
  // Set to true beforehand: on failure the routine must clear it, so that a caller who looks at
  // the flag alone does not take the key as matching.
  bool matches = true;
  EXPECT_EQ(P7KeyMatchesCert(key.get(), crl.get(), &matches), kAlertBadCertificate);
  EXPECT_FALSE(matches);
}

TEST_F(P7Shared, SymCodesTakeTheirKeyMaterialOnly) {
  struct Case {
    // Modes without an IV refuse -iv and the others require it. The kinds 2 and 3 take exactly
    // three keys, the rest exactly one; a key too many is a bad option, a key too few a missing
    // one.
    const char* options;
    u16 code;
    // Compared for rows with code 0 only; in the others the kind and the bits are fillers.
    AlgKind kind;
    u32 effBits;
  } cases[] = {
      {"-sym 0 -key1 k", 0, kAlgDesEcb, 0},
      {"-sym 0 -key1 k -iv v", kAlertBadOption, kAlgDesEcb, 0},
      {"-sym 0 -key1 k -key2 k -key3 k", kAlertBadOption, kAlgDesEcb, 0},
      {"-sym 0", kAlertMissingOption, kAlgDesEcb, 0},
      {"-sym 1 -iv v -key1 k", 0, kAlgDesCbc, 0},
      {"-sym 1 -key1 k", kAlertMissingOption, kAlgDesCbc, 0},
      {"-sym 1 -iv v -key1 k -key2 k", kAlertBadOption, kAlgDesCbc, 0},
      {"-sym 2 -key1 a -key2 b -key3 c", 0, kAlgDesEde, 0},
      {"-sym 2 -key1 a -key2 b", kAlertMissingOption, kAlgDesEde, 0},
      {"-sym 2 -key1 a -key2 b -key3 c -iv v", kAlertBadOption, kAlgDesEde, 0},
      {"-sym 3 -iv v -key1 a -key2 b -key3 c", 0, kAlgDes3Cbc, 0},
      {"-sym 3 -key1 a -key2 b -key3 c", kAlertMissingOption, kAlgDes3Cbc, 0},
      {"-sym 4 -iv v -key1 k", 0, kAlgRc2Cbc, 40},
      {"-sym 5 -iv v -key1 k", 0, kAlgRc2Cbc, 64},
      {"-sym 6 -iv v -key1 k", 0, kAlgRc2Cbc, 128},
      {"-sym 6 -iv v -key1 k -key3 c", kAlertBadOption, kAlgRc2Cbc, 0},
      {"-sym 6 -key1 k", kAlertMissingOption, kAlgRc2Cbc, 0},
      {"-sym 7 -iv v -key1 k", kAlertBadValue, kAlgRc2Cbc, 0},
      {"-sym 300 -key1 k", kAlertBadValue, kAlgRc2Cbc, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Rows rows(c.options);
    // Not null on purpose: after a failure the routine must have set it to null. The value is no
    // real record, so leaving it there would hand AlgPtr something it cannot free.
    AlgRec* alg = reinterpret_cast<AlgRec*>(1);
    EXPECT_EQ(P7SymAlgFromOpts(rows.get(), &alg), c.code);
    AlgPtr owned(alg);
    ASSERT_EQ(alg != nullptr, c.code == 0);
    if (!alg) continue;
    EXPECT_EQ(alg->kind, c.kind);
    // The effective key bits tell the three RC2 codes apart, as they share one kind: 4, 5 and 6
    // give 40, 64 and 128.
    if (c.kind == kAlgRc2Cbc) {
      EXPECT_EQ(alg->cipher.effBits, c.effBits);
    }
  }
}

// Keys and IVs are decoded into 16-byte areas: RC2-128 takes all 16 bytes
// of key1, the DES kinds 8 of each key, RC2-40 five.
TEST_F(P7Shared, KeyTextsAreDecodedIntoTheirAreas) {
  const char* key16 = "/00/11/22/33/44/55/66/77/88/99/AA/BB/CC/DD/EE/FF";
  // A slash starts an octet in hex and other characters stand for themselves: /FFb is FF 62. Short
  // texts are filled with zeros, so -iv /01 becomes 01 and seven zeros. Long ones are cut:
  // abcdefghij gives DES its first eight characters and abcdefgh gives RC2-40 its first five.
  struct Case {
    std::string options;
    std::string key;  // the descriptor's key octets
    std::string iv;
  } cases[] = {
      {std::string("-sym 6 -iv 12345678 -key1 ") + key16, "00112233445566778899AABBCCDDEEFF", "3132333435363738"},
      {"-sym 4 -iv /01 -key1 abcdefgh", "6162636465", "0100000000000000"},
      {"-sym 3 -iv v -key1 a -key2 /FFb -key3 abcdefghij", "6100000000000000FF62000000000000" "6162636465666768",
       "7600000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Rows rows(c.options);
    AlgRec* alg = nullptr;
    ASSERT_EQ(P7SymAlgFromOpts(rows.get(), &alg), 0);
    AlgPtr owned(alg);
    u32 n = 0;
    // The key comes back as a block of its own with its length in n, and AsnBlock frees it.
    AsnBlock<u8> key(AlgGetKey(alg, &n));
    ASSERT_TRUE(key);
    // For three keys the octets stand one after another, eight for each, so the expected text is
    // 48 hex digits long.
    EXPECT_EQ(ToHex(Bytes(key.get(), key.get() + n)), c.key);
    EXPECT_EQ(ToHex(Bytes(alg->cipher.iv, alg->cipher.iv + 8)), c.iv);
  }
}

TEST_F(P7Shared, TheStoredAlgorithmIsKeyedByItsKind) {
  const u8 iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    // Made without key octets, since an AlgorithmIdentifier stores none; the key has to come from
    // the options.
    AlgPtr stored;
    const char* options;
    u16 code;
    std::string key;
  };
  // No row gives -iv, because the IV is taken from the stored algorithm. The RC2 rows show the
  // length rule: at 40 bits five octets of abcdefgh are used, while at 128 bits nine given octets
  // are followed by seven zeros. MD5 is a known algorithm but no cipher.
  Case cases[] = {
      {AlgPtr(AlgNewDesEcb(nullptr)), "-key1 abcdefgh", 0, "6162636465666768"},
      {AlgPtr(AlgNewDesCbc(iv, nullptr)), "-key1 a -key2 b", kAlertBadOption, ""},
      {AlgPtr(AlgNewDesCbc(iv, nullptr)), "", kAlertMissingOption, ""},
      {AlgPtr(AlgNewDesEde(nullptr, nullptr, nullptr)), "-key1 a -key2 b -key3 c",
       0, "610000000000000062000000000000006300000000000000"},
      {AlgPtr(AlgNewDes3Cbc(iv, nullptr, nullptr, nullptr)), "-key1 a -key3 c", kAlertMissingOption, ""},
      {AlgPtr(AlgNewRc2Cbc(40, iv, nullptr, 5)), "-key1 abcdefgh", 0, "6162636465"},
      {AlgPtr(AlgNewRc2Cbc(128, iv, nullptr, 16)), "-key1 /00/11/22/33/44/55/66/77/88", 0,
       "00112233445566778800000000000000"},
      {AlgPtr(AlgNewRc2Cbc(64, iv, nullptr, 8)), "-key1 k -key2 k", kAlertBadOption, ""},
      {AlgPtr(AlgNewMd5()), "-key1 k", kAlertCipherNotSupported, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The record goes through its ASN.1 form, as it would be found in a message, so the routine
    // sees the identifier and its parameters and not the record.
    AsnTree id(AlgToAsn(c.stored.get()));
    ASSERT_TRUE(id);
    Rows rows(c.options);
    // As in the sym code test, a failure has to replace this value with null before AlgPtr takes
    // it.
    AlgRec* alg = reinterpret_cast<AlgRec*>(1);
    EXPECT_EQ(P7DecAlgFromOpts(rows.get(), id.get(), &alg), c.code);
    AlgPtr owned(alg);
    ASSERT_EQ(alg != nullptr, c.code == 0);
    if (!alg) continue;
    EXPECT_EQ(alg->kind, c.stored->kind);
    // The IV must survive the way through ASN.1 and back.
    EXPECT_EQ(ToHex(Bytes(alg->cipher.iv, alg->cipher.iv + 8)), ToHex(Bytes(c.stored->cipher.iv, c.stored->cipher.iv + 8)));
    u32 n = 0;
    AsnBlock<u8> key(AlgGetKey(alg, &n));
    EXPECT_EQ(ToHex(Bytes(key.get(), key.get() + n)), c.key);
  }
  // An AlgorithmIdentifier outside the table.
  AsnTree unknown = Parsed(Hex("300906052B0E0302070500"));  // OIW desCBC
  ASSERT_TRUE(unknown);
  // One key and nothing else would suit single DES, so the refusal is due to the algorithm and not
  // to the options.
  Rows rows("-key1 k");
  AlgRec* alg = nullptr;
  EXPECT_EQ(P7DecAlgFromOpts(rows.get(), unknown.get(), &alg), kAlertCipherNotSupported);
  EXPECT_EQ(alg, nullptr);
}

// openssl crl2pkcs7 writes a signedData holding certificates and a list.
TEST_F(P7Shared, SaveItemWritesTheNumberedCertificateOrList) {
  // The order of the -certfile options gives the numbers: alice is 1 and bob is 2.
  Sh("openssl crl2pkcs7 -in " + O("crl.pem") + " -certfile " + O("alice.pem") + " -certfile " + O("bob.pem") +
     " -outform DER -out carried.p7");
  // A message without any list, against carried.p7, which has one. Asking for list 1 here and for
  // list 2 there gives the same alert.
  Sh("openssl crl2pkcs7 -nocrl -certfile " + O("alice.pem") + " -outform DER -out nocrl.p7");
  struct Case {
    const char* message;
    // Counts from one. Zero is a bad value, a number past the last item a missing item.
    u32 number;
    const char* list;
    u16 code;
    std::string expected;  // the file whose bytes are saved
  } cases[] = {
      {"carried.p7", 1, "certificates", 0, O("alice.der")},
      {"carried.p7", 2, "certificates", 0, O("bob.der")},
      {"carried.p7", 1, "crls", 0, O("crl.der")},
      {"carried.p7", 0, "certificates", kAlertBadValue, ""},
      {"carried.p7", 3, "certificates", kAlertP7ItemMissing, ""},
      {"carried.p7", 2, "crls", kAlertP7ItemMissing, ""},
      {"nocrl.p7", 1, "crls", kAlertP7ItemMissing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + " " + c.list + " " + std::to_string(c.number));
    // The routine does not replace a file without o, and a file left by the row before would also
    // hide a missing output.
    std::filesystem::remove(P("item"));
    P7File message;
    ASSERT_EQ(message.Open(P(c.message).c_str()), 0);
    Rows rows("-fout " + P("item"));
    EXPECT_EQ(P7SaveItem(rows.get(), "fout", nullptr, message.get(), c.number, c.list), c.code);
    // The saved file must equal the DER file that the item came from, octet for octet; a failed
    // row must leave no file.
    EXPECT_EQ(FileContents(P("item")), c.expected.empty() ? "<missing>" : FileContents(c.expected));
  }
  // An existing output without o stands.
  PutFile(P("item"), "old");
  P7File message;
  ASSERT_EQ(message.Open(P("carried.p7").c_str()), 0);
  Rows rows("-fout " + P("item"));
  // Certificate 1 is there and could be saved, so the existing file alone causes the refusal.
  EXPECT_EQ(P7SaveItem(rows.get(), "fout", nullptr, message.get(), 1, "certificates"), kAlertOutputExists);
  EXPECT_EQ(FileContents(P("item")), "old");
}

TEST_F(P7Shared, FileCheckOpensOnlyMessages) {
  Sh("openssl crl2pkcs7 -nocrl -certfile " + O("alice.pem") + " -outform DER -out certs.p7");
  PutFile(P("empty"), "");
  // The result is a yes or no, not an alert: 1 is a message, and 0 covers another DER object, an
  // empty file and a file that does not exist.
  EXPECT_EQ(P7FileCheck(P("certs.p7").c_str()), 1);
  EXPECT_EQ(P7FileCheck(O("alice.der").c_str()), 0);
  EXPECT_EQ(P7FileCheck(P("empty").c_str()), 0);
  EXPECT_EQ(P7FileCheck(P("none").c_str()), 0);
}

// Countersignatures sign the content octets of the encryptedDigest of the
// SignerInfo that carries them, in its unauthenticatedAttributes.
class P7Countersigned : public P7Shared {
 protected:
  // Leaves a message with alice as its one signer. She is added before the build, and the tests
  // reach her SignerInfo through the built message.
  void SetUp() override {
    P7Shared::SetUp();
    ASSERT_TRUE(SaveData(O("message.txt"), P("d.p7")));
    message_ = NewFrom(kP7Signed, P("d.p7"));
    ASSERT_TRUE(message_);
    ASSERT_TRUE(AddSigner(message_.obj, "alice", sha1_.get()));
    ASSERT_TRUE(P7BuildSigned(message_.obj));
  }
  // This node and the one from Alice belong to message_ and must not be freed by a test.
  AsnNode* Content() { return AsnFind(P7Content(message_.obj), "content"); }
  AsnNode* Alice() { return message_->signerInfos->kids[0]; }
  // The user's countersignature added to the SignerInfo, its signature
  // damaged when asked.
  void Countersign(AsnNode* signerInfo, const std::string& user, bool damaged) {
    AsnTree cert = P7Objects::Get().Cert(user);
    AlgPtr key = P7Objects::Get().PrivateKey(user);
    // The encryptedDigest node goes in where a signer of the message would pass the content: a
    // countersignature signs the other signature's octets.
    AsnNode* csi = P7NewSignerInfo(sha1_.get(), key.get(), cert.get(), nullptr, nullptr,
                                   AsnFind(signerInfo, "encryptedDigest"), -1);
    ASSERT_NE(csi, nullptr);
    // Without unsigned attributes of its own the encryptedDigest is the last child. One flipped
    // bit garbles the whole RSA result, so the later alert is about the padding and not about a
    // differing digest.
    if (damaged) csi->kids[csi->count - 1]->val[5] ^= 0x01;  // the encryptedDigest, last
    // The parts nest as [1] { SEQUENCE { OID, SET { countersignature } } }, where context tag 1 is
    // the unauthenticatedAttributes of a SignerInfo. They are joined from the inside out and hung
    // on the SignerInfo last.
    AsnNode* values = AsnNewConstructed(kAsnTagSet);
    AsnNode* attribute = AsnNewConstructed(kAsnTagSequence);
    AsnNode* unauth = AsnNewConstructed(kAsnContextConstructed | 1);
    const AsnOidRow& row = AsnOidTable[kOidCountersignature];
    ASSERT_TRUE(AsnAdd(values, csi));
    ASSERT_TRUE(AsnAdd(attribute, AsnNewOid(kAsnTagOid, row.content, row.length)));
    ASSERT_TRUE(AsnAdd(attribute, values));
    ASSERT_TRUE(AsnAdd(unauth, attribute));
    ASSERT_TRUE(AsnAdd(signerInfo, unauth));
    // The SignerInfo has grown, so its lengths are computed again before the check looks at it.
    ASSERT_TRUE(AsnFixLen(signerInfo));
    ASSERT_TRUE(P7ChkSignerInfo(signerInfo));
  }
  // Two answers: the alert tells whether a signature failed, found whether the certificate signed
  // at all. A stranger's certificate gives 0 with found false, so the alert alone does not prove a
  // signature.
  u16 Verify(const std::string& user, bool* found, AsnNode* content) {
    AsnTree cert = P7Objects::Get().Cert(user);
    AlgPtr key = P7Objects::Get().PublicKey(user);
    *found = false;
    return P7VerifyBySigner(message_->signerInfos, cert.get(), key.get(), content, found);
  }

  // The digest for alice's signature and for the countersignatures.
  AlgPtr sha1_{AlgNewSha1()};
  P7Message message_;
};

TEST_F(P7Countersigned, EachCertificateVerifiesWhatItSigned) {
  Countersign(Alice(), "bob", false);
  struct Case {
    const char* user;
    bool found;
  } cases[] = {{"alice", true}, {"bob", true}, {"carol", false}};
  for (const Case& c : cases) {
    bool found = !c.found;
    // carol signed nothing, and that is no failure: her row expects 0 as well and differs just in
    // found.
    EXPECT_EQ(Verify(c.user, &found, Content()), 0) << c.user;
    EXPECT_EQ(found, c.found) << c.user;
  }
  bool found = false;
  // alice's signature is over the content, so it cannot be checked when no content is given.
  EXPECT_EQ(Verify("alice", &found, nullptr), kAlertAsnParse);
  // Matched by issuer and serial: mallory's certificate names alice's.
  bool is = false;
  AsnTree mallory = P7Objects::Get().Cert("mallory");
  // The comparison does not look at the key, so mallory's certificate passes for alice's here;
  // telling them apart is left to the signature check.
  EXPECT_EQ(P7SignerIsCert(Alice(), mallory.get(), &is), 0);
  EXPECT_TRUE(is);
  AsnTree bob = P7Objects::Get().Cert("bob");
  // is holds true from the call before, so the routine must write false for a certificate that
  // does not match.
  EXPECT_EQ(P7SignerIsCert(Alice(), bob.get(), &is), 0);
  EXPECT_FALSE(is);
}

TEST_F(P7Countersigned, AFailedCountersignatureIsNotHidden) {
  Countersign(Alice(), "bob", true);
  bool found = false;
  EXPECT_EQ(Verify("bob", &found, Content()), kAlertBadPadding);
  // The search for alice's signatures is not stopped by the damaged one that belongs to bob.
  EXPECT_EQ(Verify("alice", &found, Content()), 0) << "bob's countersignature is not alice's";
}

TEST_F(P7Countersigned, AGoodSignatureDoesNotHideItsFailedCountersignature) {
  // alice signs both the message and her own signature, so one certificate matches two signatures,
  // the first good and the second damaged.
  Countersign(Alice(), "alice", true);
  bool found = false;
  EXPECT_EQ(Verify("alice", &found, Content()), kAlertBadPadding);
  // found stays true beside the alert: the certificate did sign, and one of its signatures failed.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qel
