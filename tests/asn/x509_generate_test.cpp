// GENREQ, GENCRT and GENCRL against openssl (req -verify, verify -CAfile,
// crl -CAfile, verify -crl_check, the -text of each object, dgst -sign over
// the TBS part) and Python's cryptography as a strict DER reader; the byte
// fixtures of the builders, the argument and serial tables, the
// configuration failures with their notes, the bounded output, revocation
// entries added and removed, and a level-2 trace without secrets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "asn/der.h"
#include "asn/node.h"
#include "asn/object_table.h"
#include "asn/rsa_key.h"
#include "asn/signed_object.h"
#include "asn/tbs_builders.h"
#include "asn/x509_check.h"
#include "asn/x509_config.h"
#include "asn/x509_name.h"
#include "generate_testing.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {
namespace {

// The DER of the first element of a signed object: its TBS part.
Bytes TbsBytes(const Bytes& der) {
  // A signed object is a SEQUENCE of three: the TBS part, the algorithm and the signature. Any
  // other shape gives empty octets, so a comparison that uses them fails instead of reading past
  // the children. The TBS part is encoded again from the parsed tree, so comparing signatures over
  // it also tests that parsing and encoding give back the same octets.
  AsnTree tree = Parsed(der);
  return tree && tree->count == 3 ? Encoded(tree->kids[0]) : Bytes();
}
// The signature octets (after the unused-bits octet).
Bytes SignatureBytes(const Bytes& der) {
  AsnTree tree = Parsed(der);
  if (!tree || tree->count != 3 || tree->kids[2]->kind != kAsnBits) return {};
  // The node's len still counts the unused-bits octet although buf points past it, hence the - 1.
  // For a 1024-bit key len is 129 and 128 signature octets are returned.
  return Bytes(tree->kids[2]->buf, tree->kids[2]->buf + tree->kids[2]->len - 1);
}

// The fixture: a scratch directory for configuration files and objects.
class GenerateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // key set. TearDown still runs after it.
    ASSERT_TRUE(OpensslKeys::Get().made());
    ResetAlertsForTests();
  }
  void TearDown() override {
    // Trace, alerts and object table are process-wide, so each is put back for the next test.
    // Trees held in locals of the test body are already destroyed at this point, and the fixtures
    // keep byte copies rather than trees as members.
    ResetTraceForTests();
    ResetAlertsForTests();
    ObjReleaseAllForTests();
  }
  std::string Config(const std::string& name, const std::string& text) {
    // A second call with the same name replaces the file. The loops below rely on this when they
    // write one configuration per case under a fixed name.
    PutFile(dir / name, text);
    return dir / name;
  }
  // Writes the DER under `name`.der and `name`.pem (of the kind: x509,
  // req, crl) and returns the PEM's path.
  std::string Save(const std::string& name, const Bytes& der, const std::string& kind) {
    PutBytes(dir / (name + ".der"), der);
    // The / of the scratch directory binds tighter than +, so each path is joined before the
    // command text is put together and needs no parentheses of its own. The PEM is made for the
    // openssl commands that take no DER, such as verify with its -CAfile.
    Shell("openssl " + kind + " -inform DER -in '" + dir / (name + ".der") + "' -out '" + dir / (name + ".pem") + "'");
    return dir / (name + ".pem");
  }
  // Running inside the scratch directory lets callers name files without a path. Standard error is
  // merged because openssl writes its "verify OK" there and not on standard output.
  std::string Openssl(const std::string& arguments) { return Shell("cd '" + dir.path() + "' && openssl " + arguments + " 2>&1"); }

  // Python's cryptography reads every field of a request, certificate or
  // list strictly (DER, each extension); the public key is left out, since
  // it refuses the e that the library writes with a leading zero octet
  // (00 01 00 01). Prints "ok" or the error.
  std::string Lint(const std::string& kind, const Bytes& der) {
    // The data goes to a fixed name beside the script, and the script finds it by replacing
    // lint.py with lint.der in its own path. It has to be written before the script starts.
    PutBytes(dir / "lint.der", der);
    // Loading an object does not decode its extensions, so the script touches each property and
    // each extension value to force the strict parse. Any kind other than req and crt is read as a
    // revocation list. An exception is printed instead of ending the script, so that a failed
    // comparison with "ok\n" shows the reason.
    return RunPython(dir / "lint.py", R"(
import sys
from cryptography import x509
kind = ')" + kind + R"('
data = open(sys.argv[0].replace('lint.py', 'lint.der'), 'rb').read()
try:
    if kind == 'req':
        o = x509.load_der_x509_csr(data)
        o.subject.rfc4514_string(); o.signature_algorithm_oid; o.tbs_certrequest_bytes
        list(o.attributes)
        for e in o.extensions: e.value
    elif kind == 'crt':
        o = x509.load_der_x509_certificate(data)
        o.subject.rfc4514_string(); o.issuer.rfc4514_string(); o.serial_number
        o.not_valid_before; o.not_valid_after; o.signature_algorithm_oid; o.tbs_certificate_bytes
        for e in o.extensions: e.value
    else:
        o = x509.load_der_x509_crl(data)
        o.issuer.rfc4514_string(); o.last_update; o.next_update; o.tbs_certlist_bytes
        for e in o.extensions: e.value
        for r in o:
            r.serial_number; r.revocation_date
            for e in r.extensions: e.value
    print('ok')
except Exception as error:
    print('refused:', repr(error))
)");
  }

  // GoogleTest builds a new fixture object for each test, so files written by one test are not
  // seen by another.
  ScratchDir dir{"qel_generate_"};
};

const std::string kSubject =
    "subject.countryName = IT\nsubject.stateOrProvinceName = Lazio\nsubject.localityName = Roma\n"
    "subject.organizationName = Qel\nsubject.organizationalUnitName = Unit\nsubject.commonName = Req One\n";
std::string RequestConfig(const std::string& signedWith, bool email) {
  // The e-mail line is an attribute setting and not a subject setting: it adds one element to the
  // request's attributes and leaves the subject as it is. The subject text expected from openssl
  // is therefore the same with and without it.
  return "version = 0\nalgorithm = rsaEncryption\nsignedWith = " + signedWith + "\n" + kSubject +
         (email ? "attributes.emailAddress = req@qel.example\n" : "");
}

TEST_F(GenerateTest, RequestsVerifyAndCarryTheirSubjectAndAttributes) {
  // The rows cross both key sizes with both digests and give attribute counts of 2, 0, 1 and 1:
  // e-mail and password, neither, e-mail alone, password alone. The digest column is the openssl
  // option name that belongs to signedWith, so the two must be changed together.
  struct Case {
    const char* key;
    const char* signedWith;
    const char* digest;
    bool email;
    const char* password;
  } cases[] = {
      {"key1024", "sha1WithRSAEncryption", "sha1", true, "pin-1234-abcdefg"},
      {"key2048", "md5WithRSAEncryption", "md5", false, nullptr},
      {"key2048", "sha1WithRSAEncryption", "sha1", true, nullptr},
      {"key1024", "md5WithRSAEncryption", "md5", false, "only a pin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.digest + (c.email ? " email" : "") + (c.password ? " pin" : ""));
    const GenKey& key = Key(c.key);
    const Made req = GenReq(Config("req.cfg", RequestConfig(c.signedWith, c.email)), key, nullptr, c.password);
    ASSERT_EQ(req.code, 0);
    Save("req", req.der, "req");
    const std::string text = Openssl("req -inform DER -in req.der -verify -noout -text");
    EXPECT_TRUE(Has(text, "verify OK")) << text;
    EXPECT_TRUE(Has(text, "Subject: C = IT, ST = Lazio, L = Roma, O = Qel, OU = Unit, CN = Req One")) << text;
    EXPECT_TRUE(Has(text, "Public-Key: (" + std::to_string(key.nbits) + " bit)")) << text;
    // Comparing the search result with the flag tests absence as well as presence. Without a
    // password the next check looks for the bare label, so an empty challengePassword attribute
    // would also be noticed.
    EXPECT_EQ(Has(text, "emailAddress             :req@qel.example"), c.email) << text;
    EXPECT_EQ(Has(text, std::string("challengePassword        :") + (c.password ? c.password : "")), c.password != nullptr)
        << text;
    // The signature is openssl's over the TBS part.
    PutBytes(dir / "tbs", TbsBytes(req.der));
    const std::string signature =
        Shell("openssl dgst -" + std::string(c.digest) + " -sign '" + key.pem + "' '" + dir / "tbs" + "'");
    // RSA signatures with PKCS #1 v1.5 padding hold no random part: the same key, digest and TBS
    // octets give the same signature, so the two can be compared octet by octet. Both sides are
    // turned into hexadecimal to make a difference readable.
    EXPECT_EQ(ToHex(SignatureBytes(req.der)), ToHex(Text(signature)));
    // The attributes element is always there: four elements, an empty [0]
    // without attributes.
    AsnTree tree = Parsed(req.der);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(ReqCheck(tree.get()));
    const AsnNode* tbs = tree->kids[0];
    ASSERT_EQ(tbs->count, 4u);
    EXPECT_EQ(tbs->kids[3]->tag, 0xA0);
    // One child for each attribute. The first row has e-mail and password, so 1 + 1 = 2; the
    // second has neither and the [0] element stays with a count of 0.
    EXPECT_EQ(tbs->kids[3]->count, (c.email ? 1u : 0u) + (c.password ? 1u : 0u));
    EXPECT_EQ(Lint("req", req.der), "ok\n");
  }
}

// A separate public key (arguments 3-5) is what the request carries; the
// signing key signs it. Without argument 5 the signing key is carried.
TEST_F(GenerateTest, RequestCarriesASeparatePublicKey) {
  const GenKey& signer = Key("key1024");
  const GenKey& other = Key("key3");
  const std::string cfg = Config("req.cfg", RequestConfig("sha1WithRSAEncryption", false));
  const Made req = GenReq(cfg, signer, &other);
  ASSERT_EQ(req.code, 0);
  Save("sep", req.der, "req");
  // openssl's -verify would use the key inside the request, which is not the one that signed it
  // here. So the carried key is checked by its modulus and the signature separately through
  // CHKREQ.
  const std::string modulus = Openssl("req -inform DER -in sep.der -noout -modulus");
  EXPECT_EQ(modulus, Shell("openssl rsa -in '" + other.pem + "' -noout -modulus"));
  u32 len = static_cast<u32>(req.der.size());
  u16 status = 99;
  // The signer's numbers must verify and the carried key's numbers must not. The second call shows
  // that the signature belongs to the signing key and that CHKREQ uses the key it is given, not
  // the one in the request.
  EXPECT_EQ(CHKREQ(req.der.data(), &len, &signer.nbits, signer.e.data(), signer.n.data(), &status), 0);
  EXPECT_EQ(CHKREQ(req.der.data(), &len, &other.nbits, other.e.data(), other.n.data(), &status), kAlertHashMismatch);

  // Argument 3 and 4 given, 5 missing: the signing key is carried.
  u32 nameLen = static_cast<u32>(cfg.size()), outLen = 0;
  // The buffer has the largest size an export may fill. The real length comes back in outLen, and
  // the resize further down cuts the buffer to it before the object is saved.
  Bytes out(QEL_GENERATED_MAX);
  // The bit length and exponent of the other key are passed on purpose together with a null
  // modulus: the null modulus alone decides that the signing key is carried. Since signing and
  // carried key are then the same, openssl's -verify can be used below.
  ASSERT_EQ(GENREQ(reinterpret_cast<const u8*>(cfg.data()), &nameLen, &other.nbits, other.e.data(), nullptr,
                   &signer.nbits, signer.e.data(), signer.n.data(), signer.d.data(), signer.p.data(), signer.q.data(),
                   signer.dP.data(), signer.dQ.data(), signer.qInv.data(), nullptr, nullptr, out.data(), &outLen,
                   &status),
            0);
  out.resize(outLen);
  Save("own", out, "req");
  EXPECT_TRUE(Has(Openssl("req -inform DER -in own.der -verify -noout"), "verify OK"));
  EXPECT_EQ(Openssl("req -inform DER -in own.der -noout -modulus"),
            Shell("openssl rsa -in '" + signer.pem + "' -noout -modulus"));
}

// Passwords: a length of 0 writes no attribute, and neither does a length
// without a password (which is not read).
TEST_F(GenerateTest, ChallengePasswordArguments) {
  const GenKey& key = Key("key1024");
  const std::string cfg = Config("req.cfg", RequestConfig("sha1WithRSAEncryption", false));
  u32 nameLen = static_cast<u32>(cfg.size()), outLen = 0;
  Bytes out(QEL_GENERATED_MAX);
  u16 status;
  // Form 0 gives a password with length 0, form 1 a length of 16 with a null password, form 2
  // both. All three must succeed, and form 2 alone leaves an attribute.
  for (int form = 0; form < 3; ++form) {
    const u8 password[] = "sixteen-chars-pw";
    // The array is 17 octets long with its terminator. The length passed is 16, so the terminator
    // is not part of the attribute.
    u32 passwordLen = form == 0 ? 0 : 16;
    ASSERT_EQ(GENREQ(reinterpret_cast<const u8*>(cfg.data()), &nameLen, nullptr, nullptr, nullptr, &key.nbits,
                     key.e.data(), key.n.data(), key.d.data(), key.p.data(), key.q.data(), key.dP.data(),
                     key.dQ.data(), key.qInv.data(), form == 1 ? nullptr : password, &passwordLen, out.data(), &outLen,
                     &status),
              0)
        << form;
    // The buffer keeps its full size over the three passes, so just the first outLen octets are
    // parsed; the rest may be left from an earlier pass.
    AsnTree tree = Parsed(Slice(out, 0, outLen));
    ASSERT_TRUE(ReqCheck(tree.get()));
    const AsnNode* pin = AsnFind(tree.get(), "challengePassword");
    EXPECT_EQ(pin != nullptr, form == 2);
    if (pin) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(pin->val), pin->len), "sixteen-chars-pw");
    }
  }
}

// The root, three leaves and a revocation list; each checked by openssl.
class ChainTest : public GenerateTest {
 protected:
  // These three lines have to match the root's subject in value and order, because openssl finds
  // the issuer of a leaf or a list by comparing the names. A change here needs the same change in
  // MakeRoot.
  const std::string kIssuer =
      "issuer.countryName = IT\nissuer.organizationName = Qel\nissuer.commonName = Qel Root\n";
  std::string CertificateConfig(const std::string& validity, const std::string& extensions) {
    // Both parameters are complete configuration lines that end in a newline, since they are
    // simply appended; an empty text for the extensions is allowed. Version 2 is the encoded
    // number of an X.509 v3 certificate, the version that can hold extensions.
    return "version = 2\nalgorithm = rsaEncryption\nsignedWith = sha1WithRSAEncryption\n" + kIssuer + validity +
           extensions;
  }
  // openssl verify compares the validity with the current time, so the span from 2024 to the end
  // of 2049 has to contain the day on which the test runs. The two lines also cover both year
  // forms, two digits and four.
  const std::string kValidity = "validity.notBefore = 240101000000Z\nvalidity.notAfter = 20491231235959Z\n";

  // The root: self-signed with key2048, its key identifier computed.
  void MakeRoot() {
    // The root is made in two steps: a request with the root's name, then a certificate from that
    // request whose issuer is the same name, signed with the same key. That makes it self-signed.
    // Its serial number 1 comes back later as serial:01 where an authority key identifier is taken
    // from root.der.
    const GenKey& root = Key("key2048");
    const Made req = GenReq(Config("root-req.cfg", "version = 0\nalgorithm = rsaEncryption\n"
                                                   "signedWith = sha1WithRSAEncryption\nsubject.countryName = IT\n"
                                                   "subject.organizationName = Qel\nsubject.commonName = Qel Root\n"),
                            root);
    ASSERT_EQ(req.code, 0);
    // The word calcit asks for a computed identifier; other text in that slot has to be
    // hexadecimal. isCA and keyCertSign let openssl accept the root as issuer of the leaves, and
    // cRLSign lets it accept the root's key on revocation lists.
    const Made crt = GenCrt(Config("root.cfg", CertificateConfig(kValidity,
                                                                 "extensions.subjectKeyIdentifier = calcit\n"
                                                                 "extensions.basicConstraints.isCA = 1\n"
                                                                 "extensions.keyUsage.keyCertSign = 1\n"
                                                                 "extensions.keyUsage.cRLSign = 1\n")),
                            req.der, "1", root);
    ASSERT_EQ(crt.code, 0);
    rootDer = crt.der;
    Save("root", rootDer, "x509");
    // openssl's text of the identifier, hexadecimal without colons.
    const std::string text = Openssl("x509 -in root.pem -noout -ext subjectKeyIdentifier");
    std::smatch m;
    // With blanks, newlines and colons removed, the text ends in "Identifier" followed by the
    // digits. The pattern demands exactly 16 of them up to the end, so an identifier that is not
    // eight octets long fails here.
    const std::string flat = std::regex_replace(text, std::regex("[\\s:]"), "");
    ASSERT_TRUE(std::regex_search(flat, m, std::regex("Identifier([0-9A-F]{16})$"))) << text;
    // This is the last step. An ASSERT that fails inside this method returns from the method alone
    // and not from the test, so callers test rootKeyId for being empty to learn whether the root
    // was made completely.
    rootKeyId = m[1];
  }
  // A leaf request of key1024 with an e-mail attribute.
  Bytes LeafRequest(const std::string& cn) {
    // The common name is the caller's, so each leaf can be recognised by its subject. The e-mail
    // is put in an attribute, from where GENCRT has to carry it into the certificate.
    const Made req = GenReq(Config("leaf-req.cfg", "version = 0\nalgorithm = rsaEncryption\n"
                                                   "signedWith = md5WithRSAEncryption\nsubject.countryName = IT\n"
                                                   "subject.commonName = " + cn + "\n"
                                                   "attributes.emailAddress = leaf@qel.example\n"),
                            Key("key1024"));
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the octets are returned all the same.
    EXPECT_EQ(req.code, 0);
    return req.der;
  }

  Bytes rootDer;
  // Hexadecimal digits without colons, the form that the keyIdentifier setting takes, so the value
  // can be pasted into a configuration as it is.
  std::string rootKeyId;
};

TEST_F(ChainTest, RootAndLeavesVerify) {
  MakeRoot();
  ASSERT_FALSE(rootKeyId.empty());
  const GenKey& root = Key("key2048");
  // The three leaves differ in how they point to the root: by key identifier, by the issuer and
  // serial number read from the root's file, or not at all. They also cover a time with an offset
  // and serial numbers in hexadecimal (with X) and decimal form.
  struct Leaf {
    const char* name;
    std::string validity, extensions, serial;
  } leaves[] = {
      {"leaf-keyid", "validity.notBefore = 250101000000+0100\nvalidity.notAfter = 20301231235959Z\n",
       "extensions.authorityKeyIdentifier.keyIdentifier = " + rootKeyId + "\nextensions.keyUsage.digitalSignature = 1\n",
       "X80"},
      {"leaf-issuer", kValidity,
       "extensions.authorityKeyIdentifier.authorityCertIssuer = " + dir / "root.der" +
           "\nextensions.nsCertType.client = 1\n",
       "12345"},
      {"leaf-end", kValidity, "extensions.basicConstraints.isCA = 0\nextensions.subjectKeyIdentifier = 0102AB\n",
       "X0102"},
  };
  const std::string rootText = Openssl("x509 -in root.pem -noout -text");
  EXPECT_TRUE(Has(rootText, "X509v3 Basic Constraints: critical\n                CA:TRUE")) << rootText;
  EXPECT_TRUE(Has(rootText, "X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign")) << rootText;
  // The line ends directly after the colon and a blank, which shows that the extension is not
  // critical; openssl would print the word critical there, as it does for the two extensions
  // above.
  EXPECT_TRUE(Has(rootText, "X509v3 Subject Key Identifier: \n")) << rootText;
  EXPECT_TRUE(Has(rootText, "Issuer: C = IT, O = Qel, CN = Qel Root")) << rootText;
  EXPECT_EQ(Lint("crt", rootDer), "ok\n");
  for (const Leaf& leaf : leaves) {
    SCOPED_TRACE(leaf.name);
    // The request and the issuing configuration are written anew under the same names in each
    // pass; the certificates get names of their own, because the checks after the loop read them
    // again.
    const Made crt = GenCrt(Config("leaf.cfg", CertificateConfig(leaf.validity, leaf.extensions)),
                            LeafRequest(leaf.name), leaf.serial, root);
    ASSERT_EQ(crt.code, 0);
    const std::string pem = Save(leaf.name, crt.der, "x509");
    // The whole output is compared, not searched, so a warning in addition to the OK would fail
    // the test too.
    EXPECT_EQ(Shell("openssl verify -CAfile '" + dir / "root.pem" + "' '" + pem + "' 2>&1"), pem + ": OK\n");
    EXPECT_EQ(Lint("crt", crt.der), "ok\n");
    const std::string text = Openssl("x509 -in " + std::string(leaf.name) + ".pem -noout -text");
    // The e-mail of the request goes to subjectAltName, not critical.
    EXPECT_TRUE(Has(text, "X509v3 Subject Alternative Name: \n                email:leaf@qel.example")) << text;
    EXPECT_TRUE(Has(text, std::string("Subject: C = IT, CN = ") + leaf.name)) << text;
  }
  const std::string keyid = Openssl("x509 -in leaf-keyid.pem -noout -text -dates -serial");
  // Midnight of 1 January 2025 at +0100 is one hour earlier in UTC: 31 December 2024, 23:00. The
  // certificate has to hold the converted time.
  EXPECT_TRUE(Has(keyid, "notBefore=Dec 31 23:00:00 2024 GMT")) << keyid;
  // The serial X80 is stored as the octets 00 80, because 80 alone would be a negative INTEGER.
  // openssl prints the value, without the leading zero octet.
  EXPECT_TRUE(Has(keyid, "serial=80\n")) << keyid;
  EXPECT_TRUE(Has(keyid, "X509v3 Key Usage: critical\n                Digital Signature")) << keyid;
  const std::string issuer = Openssl("x509 -in leaf-issuer.pem -noout -text");
  // The name and serial number are those of the root, read from the root.der named in the
  // configuration. 01 is the serial that MakeRoot gave it.
  EXPECT_TRUE(Has(issuer, "DirName:/C=IT/O=Qel/CN=Qel Root\n                serial:01")) << issuer;
  EXPECT_TRUE(Has(issuer, "Netscape Cert Type: \n                SSL Client")) << issuer;
  const std::string end = Openssl("x509 -in leaf-end.pem -noout -text -serial");
  // isCA = 0 still writes the extension, and as a critical one. It is not the same as leaving the
  // setting out.
  EXPECT_TRUE(Has(end, "X509v3 Basic Constraints: critical\n                CA:FALSE")) << end;
  EXPECT_TRUE(Has(end, "X509v3 Subject Key Identifier: \n                01:02:AB")) << end;
  EXPECT_TRUE(Has(end, "serial=0102\n")) << end;
}

TEST_F(ChainTest, RevocationListVerifies) {
  MakeRoot();
  ASSERT_FALSE(rootKeyId.empty());
  const GenKey& root = Key("key2048");
  // Settings shared by the delta list and the complete list, so that the two differ just in the
  // deltaCRLIndicator line and their number. The nextUpdate at +0200 becomes 22:00 UTC on 31
  // December 2044, which is checked below.
  const std::string base = "version = 1\nsignedWith = sha1WithRSAEncryption\n"
                           "issuer.countryName = IT\nissuer.organizationName = Qel\nissuer.commonName = Qel Root\n"
                           "thisUpdate = 250101000000Z\nnextUpdate = 20450101000000+0200\n"
                           "crlExtensions.authorityKeyIdentifier.keyIdentifier = " + rootKeyId + "\n"
                           "crlExtensions.issuerAltName.emailAddress = ca@qel.example\n";
  const Made delta = GenCrl(Config("delta.cfg", base + "crlExtensions.deltaCRLIndicator = 6\n"), "7", root);
  ASSERT_EQ(delta.code, 0);
  Save("delta", delta.der, "crl");
  EXPECT_TRUE(Has(Openssl("crl -inform DER -in delta.der -CAfile root.pem -noout"), "verify OK"));
  const std::string text = Openssl("crl -in delta.pem -noout -text");
  EXPECT_TRUE(Has(text, "X509v3 CRL Number: \n                7")) << text;
  EXPECT_TRUE(Has(text, "X509v3 Delta CRL Indicator: critical\n                6")) << text;
  EXPECT_TRUE(Has(text, "Last Update: Jan  1 00:00:00 2025 GMT")) << text;
  EXPECT_TRUE(Has(text, "Next Update: Dec 31 22:00:00 2044 GMT")) << text;
  // The pattern puts a colon after each pair of digits that is not the last, so AB12CD would
  // become AB:12:CD. That turns the stored identifier back into openssl's way of showing it.
  EXPECT_TRUE(Has(text, "X509v3 Authority Key Identifier: \n                " +
                           std::regex_replace(rootKeyId, std::regex("(..)(?!$)"), "$1:") + "\n"))
      << text;
  EXPECT_TRUE(Has(text, "X509v3 Issuer Alternative Name: \n                email:ca@qel.example")) << text;
  EXPECT_EQ(Lint("crl", delta.der), "ok\n");

  // A complete list of the same issuer: a leaf that it does not name passes
  // the revocation check.
  const Made full = GenCrl(Config("full.cfg", base), "8", root);
  ASSERT_EQ(full.code, 0);
  const std::string crl = Save("full", full.der, "crl");
  const Made leaf = GenCrt(Config("leaf.cfg", CertificateConfig(kValidity, "")), LeafRequest("Unrevoked"), "9", root);
  ASSERT_EQ(leaf.code, 0);
  const std::string pem = Save("unrevoked", leaf.der, "x509");
  // With -crl_check openssl wants a list of the leaf's issuer that is valid now and then looks up
  // the leaf's serial number in it. The leaf's serial is 9 and the list has no entries, so the
  // leaf passes. The list's own times, 2025 to the end of 2044, must also contain the current day.
  EXPECT_EQ(Shell("openssl verify -crl_check -CAfile '" + dir / "root.pem" + "' -CRLfile '" + crl + "' '" + pem +
                  "' 2>&1"),
            pem + ": OK\n");
  // The list's own authority key identifier may also come from the root's file.
  const Made byFile = GenCrl(
      Config("file.cfg", "version = 1\nsignedWith = md5WithRSAEncryption\n" + kIssuer +
                         "thisUpdate = 250101000000Z\n"
                         "crlExtensions.authorityKeyIdentifier.authorityCertIssuer = " + dir / "root.der" + "\n"),
      "", root);
  ASSERT_EQ(byFile.code, 0);
  Save("byfile", byFile.der, "crl");
  const std::string byFileText = Openssl("crl -in byfile.pem -noout -text");
  EXPECT_TRUE(Has(byFileText, "DirName:/C=IT/O=Qel/CN=Qel Root\n                serial:01")) << byFileText;
  EXPECT_FALSE(Has(byFileText, "CRL Number")) << byFileText;
  EXPECT_TRUE(Has(Openssl("crl -inform DER -in byfile.der -CAfile root.pem -noout"), "verify OK"));
}

TEST(TbsBuilders, SerialNumberOctets) {
  // The input is a big-endian number of any length. Leading zero octets go, one zero octet stays
  // for the value 0, and a zero octet is put in front when the top bit is set: 00000080 shrinks to
  // 80 and becomes 00 80, encoded 02 02 00 80, while 0000FF00 becomes 02 03 00 FF 00.
  struct Case {
    const char* serial;
    const char* der;
  } cases[] = {
      {"00000001", "020101"},     {"00000080", "02020080"},       {"00000000", "020100"},
      {"80", "02020080"},         {"7FFFFFFF", "02047FFFFFFF"},   {"0000FF00", "020300FF00"},
      {"000000", "020100"},       {"0102030405060708090A", "020A0102030405060708090A"},
  };
  for (const Case& c : cases) {
    const Bytes serial = Hex(c.serial);
    AsnTree node(CrtSerialNumber(serial.data(), static_cast<u32>(serial.size())));
    ASSERT_TRUE(node) << c.serial;
    EXPECT_EQ(ToHex(Encoded(node.get())), c.der) << c.serial;
    EXPECT_STREQ(node->name, "serialNumber");
  }
  EXPECT_EQ(CrtSerialNumber(nullptr, 4), nullptr);
}

TEST(TbsBuilders, ConfigurationTimes) {
  // Tag 17 is UTCTime and 18 is GeneralizedTime. Two-digit years start as the first, four-digit
  // years as the second, and an offset is subtracted to get UTC. 491231233000-0100 becomes 00:30
  // on 1 January 2050, where the two digits 50 would mean 1950, so the tag changes to 18.
  // 700101003000+0100 goes back to 1969, which two digits can still express.
  struct Case {
    const char* text;
    const char* der;  // tag and text
  } cases[] = {
      {"240101000000Z", "17:240101000000Z"},
      {"20240101000000Z", "18:20240101000000Z"},
      {"250101000000+0100", "17:241231230000Z"},
      {"20250101000000-0230", "18:20250101023000Z"},
      // A UTC year outside 1950-2049 cannot be a UTCTime.
      {"491231233000-0100", "18:20500101003000Z"},
      {"700101003000+0100", "17:691231233000Z"},
      {"20491231233000-0100", "18:20500101003000Z"},
  };
  for (const Case& c : cases) {
    AsnTree node(ConfigTimeNode(c.text));
    ASSERT_TRUE(node) << c.text;
    char shown[40];
    // The tag and the text are joined into one string so that a row's single expected value covers
    // both. The longest result has 18 characters, well within the buffer.
    std::snprintf(shown, sizeof shown, "%02X:%s", node->tag, node->text);
    EXPECT_STREQ(shown, c.der) << c.text;
  }
  EXPECT_EQ(ConfigTimeNode("20241301000000Z"), nullptr);
  EXPECT_EQ(ConfigTimeNode(nullptr), nullptr);
}

// A version of 0 writes no [0] element, and the certificate is still one; a
// request without attributes holds an empty [0]; an e-mail RDN of the
// request leaves the subject for subjectAltName.
TEST_F(GenerateTest, VersionZeroAndTheEmailOfTheSubject) {
  const GenKey& ca = Key("key2048");
  // The version line is put in front by each use, so the v1 and the v3 certificate come from
  // otherwise equal settings.
  const std::string issued = "algorithm = rsaEncryption\nsignedWith = md5WithRSAEncryption\n"
                             "issuer.commonName = Qel CA\nvalidity.notBefore = 240101000000Z\n"
                             "validity.notAfter = 340101000000Z\n";
  const Made req = GenReq(Config("req.cfg", RequestConfig("sha1WithRSAEncryption", false)), Key("key1024"));
  ASSERT_EQ(req.code, 0);
  AsnTree request = Parsed(req.der);
  ASSERT_TRUE(request && request->count == 3);
  ASSERT_EQ(request->kids[0]->count, 4u);
  // Tag A0 with length 0: the element is present although it holds nothing.
  EXPECT_EQ(ToHex(Encoded(request->kids[0]->kids[3])), "A000");

  const Made crt = GenCrt(Config("v1.cfg", "version = 0\n" + issued), req.der, "7", ca);
  ASSERT_EQ(crt.code, 0);
  AsnTree tree = Parsed(crt.der);
  ASSERT_TRUE(CrtCheck(tree.get()));
  EXPECT_EQ(AsnFind(tree.get(), "version"), nullptr);
  // Without a version element the serial number comes first. The six elements are serial number,
  // signature algorithm, issuer, validity, subject and public key; a written version would make
  // seven.
  EXPECT_EQ(tree->kids[0]->kids[0]->tag, kAsnTagInteger);
  EXPECT_EQ(tree->kids[0]->count, 6u);
  Save("v1", crt.der, "x509");
  const std::string text = Openssl("x509 -in v1.pem -noout -text");
  EXPECT_TRUE(Has(text, "Version: 1 (0x0)")) << text;
  EXPECT_EQ(Lint("crt", crt.der), "ok\n");

  PutFile(dir / "mail.cnf", "[req]\nprompt = no\ndistinguished_name = dn\n[dn]\nC = IT\nCN = Mail Leaf\n"
                            "emailAddress = mail@qel.example\n");
  // openssl makes this request, because the configurations in this test put an e-mail address in
  // an attribute, while here it has to be part of the subject itself.
  Shell("openssl req -new -key '" + Key("key1024").pem + "' -sha1 -config '" + dir / "mail.cnf" +
        "' -outform DER -out '" + dir / "mail.der" + "' 2>&1");
  const Made v3 = GenCrt(Config("v3.cfg", "version = 2\n" + issued), FileBytes(dir / "mail.der"), "8", ca);
  ASSERT_EQ(v3.code, 0);
  Save("v3", v3.der, "x509");
  const std::string v3text = Openssl("x509 -in v3.pem -noout -text");
  // The newline after the common name matters: it shows that nothing follows it in the subject, so
  // the e-mail was moved and not just copied.
  EXPECT_TRUE(Has(v3text, "Subject: C = IT, CN = Mail Leaf\n")) << v3text;
  EXPECT_TRUE(Has(v3text, "X509v3 Subject Alternative Name: \n                email:mail@qel.example")) << v3text;
  EXPECT_EQ(Lint("crt", v3.der), "ok\n");
}

// The arguments of the three exports, one fault at a time from a good call,
// in the order the checks run: the alert, its parameter, and no output.
class ArgumentTest : public GenerateTest {
 public:
  // Every argument of the three exports, good values first.
  struct Args {
    // A value and the pointer to it are separate fields, so a case can make a length wrong or its
    // pointer null. Good points the length pointers into the same object: a copy of a filled Args
    // would still refer to the original, which is why it is passed by reference throughout.
    const u8* name;
    u32 nameLen;
    const u32* nameLenPtr;
    const u8* req;
    u32 reqLen;
    const u32* reqLenPtr;
    const u8* serial;
    u32 serialLen;
    const u32* serialLenPtr;
    const u16* pubBits;
    const u16* pubE;
    const u16* pubN;
    const u16* nbits;
    const u16* num[8];
    const u8* password;
    u32 passwordLen;
    const u32* passwordLenPtr;
    u8* out;
    u32* outLen;
  };
  void Good(Args& a, const std::string& cfg, const Bytes& request) {
    // Everything is borrowed: the configuration name, the request and the key have to live until
    // the call is over. The serial "12" serves as decimal serial number for GENCRT and as list
    // number for GENCRL, and each export takes just the fields it needs.
    const GenKey& k = Key("key1024");
    a.name = reinterpret_cast<const u8*>(cfg.data());
    a.nameLen = static_cast<u32>(cfg.size());
    a.nameLenPtr = &a.nameLen;
    a.req = request.data();
    a.reqLen = static_cast<u32>(request.size());
    a.reqLenPtr = &a.reqLen;
    a.serial = reinterpret_cast<const u8*>("12");
    a.serialLen = 2;
    a.serialLenPtr = &a.serialLen;
    a.pubBits = nullptr, a.pubE = nullptr, a.pubN = nullptr;
    a.nbits = &k.nbits;
    // The order e, n, d, p, q, dP, dQ, qInv is the argument order of the three exports. An index i
    // therefore stands for argument 7 + i of GENREQ, 8 + i of GENCRT and 6 + i of GENCRL, and the
    // loops that add the null cases count on it.
    const Num* numbers[8] = {&k.e, &k.n, &k.d, &k.p, &k.q, &k.dP, &k.dQ, &k.qInv};
    for (int i = 0; i < 8; ++i) a.num[i] = numbers[i]->data();
    a.password = reinterpret_cast<const u8*>("pin");
    a.passwordLen = 3;
    a.passwordLenPtr = &a.passwordLen;
    // The fill value and the length 77 are marks: after a refused call both must be unchanged.
    out.assign(QEL_GENERATED_MAX, 0xEE);
    outLen = 77;
    a.out = out.data();
    a.outLen = &outLen;
  }
  u16 Req(const Args& a) {
    u16 status = 99;
    return GENREQ(a.name, a.nameLenPtr, a.pubBits, a.pubE, a.pubN, a.nbits, a.num[0], a.num[1], a.num[2], a.num[3],
                  a.num[4], a.num[5], a.num[6], a.num[7], a.password, a.passwordLenPtr, a.out, a.outLen, &status);
  }
  u16 Crt(const Args& a) {
    u16 status = 99;
    return GENCRT(a.name, a.nameLenPtr, a.req, a.reqLenPtr, a.serial, a.serialLenPtr, a.nbits, a.num[0], a.num[1],
                  a.num[2], a.num[3], a.num[4], a.num[5], a.num[6], a.num[7], a.out, a.outLen, &status);
  }
  u16 Crl(const Args& a) {
    u16 status = 99;
    return GENCRL(a.name, a.nameLenPtr, a.serial, a.serialLenPtr, a.nbits, a.num[0], a.num[1], a.num[2], a.num[3],
                  a.num[4], a.num[5], a.num[6], a.num[7], a.out, a.outLen, &status);
  }
  struct Case {
    const char* what;
    std::function<void(Args&)> fault;
    u16 code;
    u16 param;
  };
  void Run(const std::vector<Case>& cases, u16 (ArgumentTest::*call)(const Args&), const std::string& cfg,
           const Bytes& request) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Args a;
      // Each case starts from freshly filled arguments, so one fault cannot carry over to the
      // next. The alert parameter is global and would keep the value of the case before, so it is
      // cleared as well.
      Good(a, cfg, request);
      c.fault(a);
      LastAlertParam = 0;
      EXPECT_EQ((this->*call)(a), c.code);
      EXPECT_EQ(LastAlertParam, c.param);
      EXPECT_EQ(outLen, 77u);
      // The whole buffer is compared, so even a partly written object or a cleared buffer would be
      // noticed.
      EXPECT_EQ(out, Bytes(QEL_GENERATED_MAX, 0xEE));
    }
  }
  Bytes out;
  u32 outLen = 0;
  // Both bit lengths must be refused with alert 12. They are members and not locals because the
  // cases keep pointers to them until Run makes the calls.
  const u16 kBadBits[2] = {1000, 16448};
  // A number of 1026 digits, one more than a key slot holds.
  const Num kLong = [] {
    // The first word of a number is its count of digits and the digits follow, so the vector is
    // one word longer than the count it declares.
    Num n(kRsaSlotWords + 1, 1);
    n[0] = static_cast<u16>(kRsaSlotWords);
    return n;
  }();
  const std::string kLongName = std::string(256, 'c');
};

TEST_F(ArgumentTest, GenreqChecks) {
  const std::string cfg = Config("req.cfg", RequestConfig("sha1WithRSAEncryption", true));
  // A row holds the fault, the alert and the position of the blamed argument, counted from 1. The
  // row with two faults fixes an order: with a length of 256 and a null output at once, alert 3 on
  // argument 17 comes back, so the pointers are tested before the name's length.
  std::vector<Case> cases = {
      {"1 NULL", [](Args& a) { a.name = nullptr; }, 2, 1},
      {"2 NULL", [](Args& a) { a.nameLenPtr = nullptr; }, 2, 2},
      {"6 NULL", [](Args& a) { a.nbits = nullptr; }, 2, 6},
      {"6 is 1000", [this](Args& a) { a.nbits = &kBadBits[0]; }, 12, 6},
      {"6 is 16448", [this](Args& a) { a.nbits = &kBadBits[1]; }, 12, 6},
      {"7 NULL", [](Args& a) { a.num[0] = nullptr; }, 2, 7},
      {"15 without 16", [](Args& a) { a.passwordLenPtr = nullptr; }, 3, 16},
      {"17 NULL", [](Args& a) { a.out = nullptr; }, 3, 17},
      {"18 NULL", [](Args& a) { a.outLen = nullptr; }, 3, 18},
      {"a name of 256", [this](Args& a) { a.name = reinterpret_cast<const u8*>(kLongName.data()), a.nameLen = 256; }, 5, 2},
      {"a password of 256", [this](Args& a) { a.password = reinterpret_cast<const u8*>(kLongName.data()), a.passwordLen = 256; }, 5, 16},
      {"the name before the output", [](Args& a) { a.nameLen = 256, a.out = nullptr; }, 3, 17},
      // RSAPACK's own checks of the separate key: its bit length is its
      // first parameter, n its third.
      {"a bad separate key length", [this](Args& a) { a.pubBits = &kBadBits[0], a.pubE = a.num[0], a.pubN = a.num[1]; }, 12, 1},
      {"a separate n too long", [this](Args& a) { a.pubBits = a.nbits, a.pubE = a.num[0], a.pubN = kLong.data(); }, 23, 3},
  };
  // The exponent, argument 7, has a row of its own because its alert is 2, while the other seven
  // numbers give 3 on arguments 8 to 14. The index is captured by value, since the functions run
  // after the loop has ended.
  for (u16 i = 1; i < 8; ++i)
    cases.push_back({"key number NULL", [i](Args& a) { a.num[i] = nullptr; }, 3, static_cast<u16>(7 + i)});
  Run(cases, &ArgumentTest::Req, cfg, {});
}

TEST_F(ArgumentTest, GencrtChecks) {
  const std::string cfg = Config("crt.cfg", "version = 2\nalgorithm = rsaEncryption\nsignedWith = sha1WithRSAEncryption\n"
                                            "issuer.commonName = CA\nvalidity.notBefore = 240101000000Z\n"
                                            "validity.notAfter = 340101000000Z\n");
  // A good request is needed so that the certificate cases fail for the fault under test and not
  // for their input.
  const Made req = GenReq(Config("req.cfg", RequestConfig("sha1WithRSAEncryption", false)), Key("key1024"));
  ASSERT_EQ(req.code, 0);
  // The serial "1a" together with a name length of 256 is reported on argument 5, so the serial
  // text is tested before the name's length. The over-long numbers are blamed on their own slot: n
  // is index 1, argument 9, and qInv index 7, argument 15.
  std::vector<Case> cases = {
      {"1 NULL", [](Args& a) { a.name = nullptr; }, 2, 1},
      {"2 NULL", [](Args& a) { a.nameLenPtr = nullptr; }, 2, 2},
      {"2 is 0", [](Args& a) { a.nameLen = 0; }, 5, 2},
      {"3 NULL", [](Args& a) { a.req = nullptr; }, 2, 3},
      {"4 NULL", [](Args& a) { a.reqLenPtr = nullptr; }, 2, 4},
      {"4 is 0", [](Args& a) { a.reqLen = 0; }, 5, 4},
      {"5 NULL", [](Args& a) { a.serial = nullptr; }, 2, 5},
      {"6 NULL", [](Args& a) { a.serialLenPtr = nullptr; }, 2, 6},
      {"6 is 0", [](Args& a) { a.serialLen = 0; }, 5, 6},
      {"7 NULL", [](Args& a) { a.nbits = nullptr; }, 2, 7},
      {"7 is 1000", [this](Args& a) { a.nbits = &kBadBits[0]; }, 12, 7},
      {"16 NULL", [](Args& a) { a.out = nullptr; }, 3, 16},
      {"17 NULL", [](Args& a) { a.outLen = nullptr; }, 3, 17},
      {"a bad serial before the name", [](Args& a) { a.serial = reinterpret_cast<const u8*>("1a"), a.nameLen = 256; }, 2, 5},
      {"a name of 256", [this](Args& a) { a.name = reinterpret_cast<const u8*>(kLongName.data()), a.nameLen = 256; }, 5, 2},
      {"n of 1026 digits", [this](Args& a) { a.num[1] = kLong.data(); }, 23, 9},
      {"qInv of 1026 digits", [this](Args& a) { a.num[7] = kLong.data(); }, 23, 15},
  };
  // Here all eight key numbers give alert 2, the exponent included, unlike in GENREQ.
  for (u16 i = 0; i < 8; ++i)
    cases.push_back({"key number NULL", [i](Args& a) { a.num[i] = nullptr; }, 2, static_cast<u16>(8 + i)});
  Run(cases, &ArgumentTest::Crt, cfg, req.der);
}

TEST_F(ArgumentTest, GencrlChecks) {
  const std::string cfg = Config("crl.cfg", "version = 1\nsignedWith = sha1WithRSAEncryption\nissuer.commonName = CA\n"
                                            "thisUpdate = 240101000000Z\n");
  // A null list number or length gives alert 5 here, where GENCRT answers a null serial with 2.
  // The over-long e and d are blamed on arguments 6 and 8, their places in this export.
  std::vector<Case> cases = {
      {"1 NULL", [](Args& a) { a.name = nullptr; }, 2, 1},
      {"2 NULL", [](Args& a) { a.nameLenPtr = nullptr; }, 2, 2},
      {"2 is 0", [](Args& a) { a.nameLen = 0; }, 5, 2},
      {"3 NULL", [](Args& a) { a.serial = nullptr; }, 5, 3},
      {"4 NULL", [](Args& a) { a.serialLenPtr = nullptr; }, 5, 4},
      {"5 NULL", [](Args& a) { a.nbits = nullptr; }, 2, 5},
      {"5 is 16448", [this](Args& a) { a.nbits = &kBadBits[1]; }, 12, 5},
      {"14 NULL", [](Args& a) { a.out = nullptr; }, 3, 14},
      {"15 NULL", [](Args& a) { a.outLen = nullptr; }, 3, 15},
      {"a name of 256", [this](Args& a) { a.name = reinterpret_cast<const u8*>(kLongName.data()), a.nameLen = 256; }, 5, 2},
      {"a number of 256", [this](Args& a) { a.serial = reinterpret_cast<const u8*>(kLongName.data()), a.serialLen = 256; }, 5, 4},
      {"e of 1026 digits", [this](Args& a) { a.num[0] = kLong.data(); }, 23, 6},
      {"d of 1026 digits", [this](Args& a) { a.num[2] = kLong.data(); }, 23, 8},
  };
  for (u16 i = 0; i < 8; ++i)
    cases.push_back({"key number NULL", [i](Args& a) { a.num[i] = nullptr; }, 2, static_cast<u16>(6 + i)});
  Run(cases, &ArgumentTest::Crl, cfg, {});
}

// The serial number rule of GENCRT and the INTEGER each text gives.
TEST_F(GenerateTest, SerialNumbers) {
  const std::string cfg = Config("crt.cfg", "version = 2\nalgorithm = rsaEncryption\nsignedWith = sha1WithRSAEncryption\n"
                                            "issuer.commonName = CA\nvalidity.notBefore = 240101000000Z\n"
                                            "validity.notAfter = 340101000000Z\n");
  const Made req = GenReq(Config("req.cfg", RequestConfig("sha1WithRSAEncryption", false)), Key("key1024"));
  ASSERT_EQ(req.code, 0);
  // Decimal text goes up to 2147483647, which is 7FFFFFFF; one more is refused, and so are eleven
  // digits. After X or x the text is hexadecimal with an even, nonzero number of digits. Two
  // hundred digits F give 100 octets plus a leading 00; with 202 the length argument, number 6, is
  // blamed instead of the text.
  struct Case {
    std::string serial;
    u16 code;
    u16 param;
    const char* integer;  // the serialNumber's content
  } cases[] = {
      {"2147483647", 0, 0, "7FFFFFFF"},
      {"2147483648", 2, 5, ""},
      {"12345678901", 2, 5, ""},
      {"0000000128", 0, 0, "0080"},
      {"0", 0, 0, "00"},
      {"12a4", 2, 5, ""},
      {"X0102", 0, 0, "0102"},
      {"x80", 0, 0, "0080"},
      {"X00FF", 0, 0, "00FF"},
      {"X010", 5, 5, ""},
      {"X", 5, 5, ""},
      {"XG0", 5, 5, ""},
      {"X" + std::string(200, 'F'), 0, 0, ""},
      {"X" + std::string(202, 'F'), 5, 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial.substr(0, 16));
    const Made crt = GenCrt(cfg, req.der, c.serial, Key("key2048"));
    EXPECT_EQ(crt.code, c.code);
    EXPECT_EQ(crt.param, c.param);
    // A refused serial leaves no certificate to look at.
    if (c.code) continue;
    AsnTree tree = Parsed(crt.der);
    ASSERT_TRUE(CrtCheck(tree.get()));
    const AsnNode* serial = AsnFind(tree.get(), "serialNumber");
    ASSERT_TRUE(serial);
    const std::string content = ToHex(Bytes(serial->val, serial->val + serial->len));
    // Among the accepted rows just the one with 200 digits has an empty expected text. Its content
    // is built here: 00 in front, because the first octet FF has its top bit set, then the 200
    // digits.
    EXPECT_EQ(content, *c.integer ? std::string(c.integer) : "00" + std::string(200, 'F'));
  }
}

// Configuration texts the generators cannot use, with the alerts and notes.
TEST_F(GenerateTest, ConfigurationFailures) {
  const GenKey& ca = Key("key2048");
  const Made req = GenReq(Config("req.cfg", RequestConfig("sha1WithRSAEncryption", false)), Key("key1024"));
  ASSERT_EQ(req.code, 0);
  // This file exists but cannot be parsed, so it leads to alert 29; the absent file below leads to
  // 236. The two tell an unreadable authority certificate from a malformed one.
  PutFile(dir / "not-der", "not a certificate\n");
  const std::string crt = "version = 2\nalgorithm = rsaEncryption\nsignedWith = sha1WithRSAEncryption\n"
                          "issuer.commonName = CA\nvalidity.notBefore = 240101000000Z\n"
                          "validity.notAfter = 340101000000Z\n";
  const std::string crl = "version = 1\nsignedWith = sha1WithRSAEncryption\nissuer.commonName = CA\n"
                          "thisUpdate = 240101000000Z\n";
  const std::string absent = dir / "absent.der";
  // kind picks the generator: r for GENREQ, c for GENCRT, l for GENCRL. The request is used by
  // kind c alone, an empty text stands for a configuration file that does not exist, and an empty
  // note means that just the alert is compared. In the bad date row the algorithm names are
  // unusable as well, yet the date's alert and note are expected.
  struct Case {
    const char* what;
    char kind;  // r, c, l
    std::string text;
    Bytes request;
    u16 code;
    std::string note;  // a reason among those logged
  } cases[] = {
      {"no configuration file", 'r', "", {}, 36, "IMPOSSIBILE APRIRE FILE CONFIG "},
      {"a request without a common name", 'r', "version = 0\nalgorithm = rsaEncryption\nsignedWith = sha1WithRSAEncryption\n",
       {}, 36, "PARAMETRO MANCANTE NEL CONFIG=commonName or emailAddress"},
      {"an algorithm outside the table", 'r', "version = 0\nalgorithm = rsaEncryptions\nsignedWith = sha1WithRSAEncryption\n"
                                             "subject.commonName = x\n", {}, 10, ""},
      {"a signature the library cannot make", 'r', "version = 0\nalgorithm = rsaEncryption\nsignedWith = rsaEncryption\n"
                                                   "subject.commonName = x\n", {}, 10, ""},
      {"an odd authority key identifier", 'c', crt + "extensions.authorityKeyIdentifier.keyIdentifier = 0AB\n",
       req.der, 5, "ERRORE IN CONFIG: AKIkeyIdentifier='0AB' non esadecimale"},
      {"a subject key identifier not in hexadecimal", 'c', crt + "extensions.subjectKeyIdentifier = calc\n", req.der, 5,
       "ERRORE IN CONFIG: SKIkeyIdentifier='calc' non esadecimale"},
      {"no authority certificate", 'c', crt + "extensions.authorityKeyIdentifier.authorityCertIssuer = " + absent + "\n",
       req.der, 236, "ERRORE I/O LEN = [ 0 ] FILE CERTIFICATO DESTINATARIO [ " + absent + " ] "},
      {"an authority certificate that is no DER", 'c',
       crt + "extensions.authorityKeyIdentifier.authorityCertIssuer = " + dir / "not-der" + "\n", req.der, 29,
       "ERRORE NEL FORMATO DEL CERTIFICATO DELLA CA"},
      {"a request that is no DER", 'c', crt, Text("garbage"), 29, ""},
      {"a request that is no request", 'c', crt, FileBytes(OpensslKeys::Get().path("key1024-sha1.der")), 10, ""},
      {"a bad date", 'c', "version = 2\nalgorithm = a\nsignedWith = b\nissuer.commonName = CA\n"
                          "validity.notBefore = 240101000000\nvalidity.notAfter = 340101000000Z\n",
       req.der, 36, "FORMATO DATA NON VALIDO=240101000000"},
      {"an odd key identifier in a list", 'l', crl + "crlExtensions.authorityKeyIdentifier.keyIdentifier = ABC\n", {}, 5,
       "ERRORE IN CONFIG: AKIkeyIdentifier='ABC' non esadecimale"},
      {"no authority certificate for a list", 'l',
       crl + "crlExtensions.authorityKeyIdentifier.authorityCertIssuer = " + absent + "\n", {}, 236,
       "ERRORE I/O LEN = [ 0 ] FILE CERTIFICATO DESTINATARIO [ " + absent + " ] "},
      {"a list without thisUpdate", 'l', "version = 1\nsignedWith = sha1WithRSAEncryption\nissuer.commonName = CA\n", {}, 36,
       "PARAMETRO MANCANTE NEL CONFIG=thisUpdate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cfg = c.text.empty() ? dir / "absent.cfg" : Config("bad.cfg", c.text);
    // Each case gets a log of its own, so a note of an earlier case cannot satisfy a later one.
    // The log is stopped before its reasons are read.
    TraceLogFile log(1);
    const Made m = c.kind == 'r' ? GenReq(cfg, Key("key1024")) : c.kind == 'c' ? GenCrt(cfg, c.request, "5", ca)
                                                                                : GenCrl(cfg, "1", ca);
    log.Stop();
    EXPECT_EQ(m.code, c.code);
    if (c.note.empty()) continue;
    const std::vector<std::string> reasons = log.Reasons();
    // A note matches when some logged reason starts with it, so further reasons and trailing text
    // do no harm.
    EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(),
                            [&c](const std::string& r) { return r.rfind(c.note, 0) == 0; }))
        << ::testing::PrintToString(reasons);
  }
  // The authority key identifier octets are those of the slot's text.
  const Made m = GenCrt(Config("aki.cfg", crt + "extensions.authorityKeyIdentifier.keyIdentifier = 00AB\n"), req.der,
                        "5", ca);
  ASSERT_EQ(m.code, 0);
  Save("aki", m.der, "x509");
  EXPECT_TRUE(Has(Openssl("x509 -in aki.pem -noout -text"), "X509v3 Authority Key Identifier: \n                00:AB"));
}

// An object larger than QEL_GENERATED_MAX is refused on the output
// argument and nothing is written: a request whose subject is 80 KiB.
TEST_F(GenerateTest, OutputIsBounded) {
  const GenKey& key = Key("key1024");
  RsaKeyPtr record = OpensslKeys::Get().Record("key1024");
  ASSERT_TRUE(record);
  AsnTree subject(AsnNewConstructed(kAsnTagSequence));
  // 320 names of 250 characters are 80000 octets before any tag or length is counted. The
  // certificate takes over the subject of the request, so it becomes at least that large.
  const std::string cn(250, 'n');
  for (int i = 0; i < 320; ++i) {
    AsnTree one(NameFromText(("CN=" + cn).c_str()));
    ASSERT_TRUE(one && one->count == 1);
    // A copy is added because the parsed name still owns its child and frees it at the end of the
    // pass.
    ASSERT_TRUE(AsnAdd(subject.get(), AsnCopy(one->kids[0])));
  }
  AsnNode* spki = SpkiFromKey(record.get());
  // The four elements of a request's TBS part in their fixed order: version 0, subject, public key
  // and the attributes under tag A0. Releasing the subject hands it to the new tree, so it must
  // not be used through its old pointer afterwards.
  AsnTree tbs(AsnBuild(kAsnTagSequence, {AsnEntry::Int(0), AsnEntry::Own(subject.release()), AsnEntry::Own(spki),
                                         AsnEntry::Tag(0xA0), AsnEntry::Own(AsnNewConstructed(kAsnTagSet))}));
  AsnTree request(TbsSignNew(kOidSha1WithRSAEncryption, tbs.get(), record.get()));
  const Bytes der = Encoded(request.get());
  // Makes sure that the input is really large; with a small request the refusal below would mean
  // something else.
  ASSERT_GT(der.size(), 80000u);
  const std::string cfg = Config("crt.cfg", "version = 2\nalgorithm = rsaEncryption\nsignedWith = sha1WithRSAEncryption\n"
                                            "issuer.commonName = CA\nvalidity.notBefore = 240101000000Z\n"
                                            "validity.notAfter = 340101000000Z\n");
  Bytes out(QEL_GENERATED_MAX, 0xEE);
  u32 nameLen = static_cast<u32>(cfg.size()), reqLen = static_cast<u32>(der.size()), serialLen = 1, outLen = 77;
  u16 status = 0;
  LastAlertParam = 0;
  // The export is called directly so that the marked buffer and length can be looked at after the
  // refusal. Argument 16 is the output buffer of GENCRT.
  EXPECT_EQ(GENCRT(reinterpret_cast<const u8*>(cfg.data()), &nameLen, der.data(), &reqLen,
                   reinterpret_cast<const u8*>("1"), &serialLen, &key.nbits, key.e.data(), key.n.data(), key.d.data(),
                   key.p.data(), key.q.data(), key.dP.data(), key.dQ.data(), key.qInv.data(), out.data(), &outLen,
                   &status),
            kAlertBadOutputLength);
  EXPECT_EQ(LastAlertParam, 16);
  EXPECT_EQ(outLen, 77u);
  EXPECT_EQ(out, Bytes(QEL_GENERATED_MAX, 0xEE));
}

// Entries added to and removed from a generated list: openssl verifies the
// list after every change and shows the entries and their extensions.
TEST_F(ChainTest, RevocationEntriesAddedAndRemoved) {
  MakeRoot();
  // Every change to the list has to be followed by a new signature, so the functions that add and
  // remove entries take the issuer's key as their last argument. It must be the root's key, or
  // openssl's check against root.pem would fail.
  RsaKeyPtr caKey = OpensslKeys::Get().Record("key2048");
  ASSERT_TRUE(caKey);
  // No nextUpdate: the entries go after thisUpdate.
  const Made made = GenCrl(Config("crl.cfg", "version = 1\nsignedWith = sha1WithRSAEncryption\n" + kIssuer +
                                                 "thisUpdate = 250101000000Z\n"),
                           "3", Key("key2048"));
  ASSERT_EQ(made.code, 0);
  AsnTree crl = Parsed(made.der);
  ASSERT_TRUE(CrlCheck(crl.get()));
  // The tree is captured by reference, so each call encodes the list as it stands at that moment.
  // It returns openssl's text for further checks; an ASSERT would not compile in a lambda that
  // returns a string, hence the EXPECTs.
  auto verified = [this, &crl](const std::string& name) {
    const Bytes der = Encoded(crl.get());
    Save(name, der, "crl");
    EXPECT_TRUE(Has(Openssl("crl -inform DER -in " + name + ".der -CAfile root.pem -noout"), "verify OK")) << name;
    EXPECT_EQ(Lint("crl", der), "ok\n") << name;
    // Parsed again, the list checks and its entries are numbered alike.
    AsnTree again = Parsed(der);
    EXPECT_TRUE(CrlCheck(again.get())) << name;
    return Openssl("crl -in " + name + ".pem -noout -text");
  };
  const Bytes s1 = Hex("0102"), s2 = Hex("03"), s3 = Hex("04");
  AsnTree other(NameFromText("C=IT, O=Other, CN=Other CA"));
  AsnTree own(NameFromText("C=IT, O=Qel, CN=Qel Root"));
  // Reason 1 is key compromise. No issuer and no e-mail are given, which is right for a
  // certificate of the list's own issuer at the head of the list.
  EXPECT_TRUE(CrlAddEntry(crl.get(), s1.data(), 2, "250201000000Z", nullptr, nullptr, 1, nullptr, caKey.get()));
  // An entry for a certificate of another issuer, named by e-mail and by directory name. Its date
  // at +0100 has to appear as 11:00 GMT.
  EXPECT_TRUE(CrlAddEntry(crl.get(), s2.data(), 1, "20250301120000+0100", other.get(), "other@qel.example", 0, nullptr,
                          caKey.get()));
  // Reason 6 is a hold and needs an instruction, given as an object identifier written with
  // dashes; openssl shows this one as Hold Instruction Call Issuer. The empty e-mail counts as
  // none: just the directory name is expected for this entry.
  EXPECT_TRUE(CrlAddEntry(crl.get(), s3.data(), 1, "250401000000Z", own.get(), "", 6, "1-2-840-10040-2-2",
                          caKey.get()));
  const AsnNode* tbs = crl->kids[0];
  // The elements are version, signature algorithm, issuer, thisUpdate and then the entries, so the
  // new element belongs at index 4. Without the count check the index could lie outside the
  // children.
  ASSERT_GE(tbs->count, 5u);
  EXPECT_STREQ(tbs->kids[4]->name, "revokedCertificates");  // after thisUpdate
  EXPECT_STREQ(tbs->kids[3]->name, "thisUpdate");
  std::string text = verified("three");
  EXPECT_TRUE(Has(text, "Serial Number: 0102\n        Revocation Date: Feb  1 00:00:00 2025 GMT\n"
                        "        CRL entry extensions:\n            X509v3 CRL Reason Code: \n                Key Compromise"))
      << text;
  EXPECT_TRUE(Has(text, "Revocation Date: Mar  1 11:00:00 2025 GMT")) << text;
  EXPECT_TRUE(Has(text, "X509v3 Certificate Issuer: critical\n                email:other@qel.example, "
                        "DirName:/C=IT/O=Other/CN=Other CA"))
      << text;
  // The list's own issuer is named only after an entry of another issuer:
  // the first entry has no certificateIssuer, the third names the root.
  EXPECT_GT(text.find("Certificate Issuer"), text.find("Serial Number: 03")) << text;
  EXPECT_TRUE(Has(text, "X509v3 Certificate Issuer: critical\n                DirName:/C=IT/O=Qel/CN=Qel Root")) << text;
  // The first mention after the serial 04 is also the last in the whole text, so the third entry
  // names its issuer exactly once.
  EXPECT_EQ(text.find("Certificate Issuer", text.find("Serial Number: 04")), text.rfind("Certificate Issuer")) << text;
  EXPECT_TRUE(Has(text, "Hold Instruction Call Issuer")) << text;

  // Refused: a hold without an instruction; the list is unchanged.
  const Bytes before = Encoded(crl.get());
  EXPECT_FALSE(CrlAddEntry(crl.get(), s1.data(), 2, "250201000000Z", nullptr, nullptr, 6, nullptr, caKey.get()));
  // The date has no seconds, ten digits instead of twelve, and is refused.
  EXPECT_FALSE(CrlAddEntry(crl.get(), s1.data(), 2, "2502010000Z", nullptr, nullptr, 1, nullptr, caKey.get()));
  EXPECT_EQ(Encoded(crl.get()), before);

  // Deleting the second entry renumbers the third.
  AsnNode* list = AsnFind(crl.get(), "revokedCertificates");
  ASSERT_EQ(list->count, 3u);
  // Entries are named by their position counted from 1, so "2" is the entry with serial 03.
  EXPECT_TRUE(CrlDelEntry(crl.get(), AsnFind(list, "2"), caKey.get()));
  ASSERT_EQ(list->count, 2u);
  EXPECT_STREQ(list->kids[0]->name, "1");
  EXPECT_STREQ(list->kids[1]->name, "2");
  // The serial shows that it was the former third entry that moved up and took the name 2, not the
  // second one that stayed.
  EXPECT_EQ(ToHex(Bytes(list->kids[1]->kids[0]->val, list->kids[1]->kids[0]->val + 1)), "04");
  text = verified("two");
  EXPECT_FALSE(Has(text, "Serial Number: 03")) << text;
  EXPECT_FALSE(CrlDelEntry(crl.get(), own.get(), caKey.get()));  // not an entry
  EXPECT_TRUE(CrlDelEntry(crl.get(), list->kids[0], caKey.get()));
  // The element is looked up again for the last removal. Once that has emptied the list, the whole
  // revokedCertificates element is gone from the tree, since X.509 wants it absent rather than
  // empty, and the pointer list must not be used any more.
  EXPECT_TRUE(CrlDelEntry(crl.get(), AsnFind(crl.get(), "revokedCertificates")->kids[0], caKey.get()));
  EXPECT_EQ(AsnFind(crl.get(), "revokedCertificates"), nullptr);
  text = verified("none");
  EXPECT_TRUE(Has(text, "No Revoked Certificates.")) << text;
}

// Traced at level 2, the generators leave no password and no private
// number in the log.
TEST_F(ChainTest, LevelTwoTraceHoldsNoSecret) {
  const GenKey& root = Key("key2048");
  // No three characters of it occur elsewhere in the objects.
  const char* password = "Zq#Vw7!Pn%Tt2^Yk";
  TraceLogFile log(2);
  // The password is part of the request as an attribute, and the request is then the input of
  // GENCRT. So the log could show it at two places: as an argument of the first call and inside
  // the object passed to the second.
  const Made req = GenReq(Config("req.cfg", RequestConfig("sha1WithRSAEncryption", true)), Key("key1024"), nullptr,
                          password);
  ASSERT_EQ(req.code, 0);
  const Made crt = GenCrt(Config("crt.cfg", CertificateConfig(kValidity, "extensions.subjectKeyIdentifier = calcit\n")),
                          req.der, "X0A", root);
  ASSERT_EQ(crt.code, 0);
  const Made crl = GenCrl(Config("crl.cfg", "version = 1\nsignedWith = md5WithRSAEncryption\n" + kIssuer +
                                                "thisUpdate = 250101000000Z\n"),
                          "12", root);
  ASSERT_EQ(crl.code, 0);
  // The log has to be stopped before its text is read.
  log.Stop();
  const std::string text = log.Text();
  // The searches below expect to find nothing, and an empty log would satisfy them. These checks
  // make sure that the calls, and an inner one, were really traced.
  ASSERT_TRUE(Has(text, "GENREQ") && Has(text, "GENCRT") && Has(text, "GENCRL")) << "the calls are traced";
  ASSERT_TRUE(Has(text, "RSAPACK")) << "and the inner ones";
  auto shapes = SecretShapes;
  auto digits = LeadingOctets;
  const GenKey& leaf = Key("key1024");
  std::vector<std::pair<std::string, Bytes>> secrets = {{"password", Text(password)}};
  for (const GenKey* k : {&leaf, &root}) {
    // e and n are left out because they are public and may appear.
    const Num* numbers[6] = {&k->d, &k->p, &k->q, &k->dP, &k->dQ, &k->qInv};
    for (const Num* num : numbers) secrets.push_back({"a private number", digits(*num)});
  }
  for (const auto& [name, secret] : secrets)
    for (const std::string& shape : shapes(secret))
      EXPECT_EQ(text.find(shape), std::string::npos) << name << " '" << shape << "'";
  // The public numbers do show (the certificate at GENCRT's exit).
  const Bytes n = digits(leaf.n);
  bool shown = false;
  // A window of three octets moves over the leading octets of the modulus until one is found in
  // the log. This proves that the search form matches the way the trace writes octets, without
  // which the absence checks above would say nothing. Writing i + 3 <= size avoids the unsigned
  // wrap that size - 3 would give for fewer than three octets.
  for (size_t i = 0; i + 3 <= n.size() && !shown; ++i) shown = Has(text, shapes(Slice(n, i, 3))[0]);
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace qel
