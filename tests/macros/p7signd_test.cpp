// P7SIGND on real files, checked by openssl: env without attributes (the
// signature against openssl dgst -sign), with the e-mail address and the
// signing time signed or not (openssl cms -verify and -cmsout -print, the
// messageDigest against openssl dgst), without input (openssl pkcs7
// -print_certs); chk on openssl's messages; addsnd by a second signer;
// addcs by two third parties in turn; dev of the content and the carried
// items; and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "asn/x509_check.h"
#include "macros/p7signd.h"
#include "macros/pkcs7_testing.h"
#include "support/alert_codes.h"

namespace qel {
namespace {

// erin: issued by the CA of the PKCS#7 tests with an e-mail address in her
// subject; her key as a key file of this library (erin.pri).
bool MakeErin() {
  // The lambda runs once per test process and its result is kept, so a failed step is not tried
  // again: later calls return the same false and each test fails in SetUp.
  static const bool made = [] {
    P7MacroObjects& objects = P7MacroObjects::Get();
    int status = 0;
    for (const std::string& step :
         {std::string("openssl genrsa -out erin.key 1024"),
          std::string("openssl req -new -key erin.key -subj '/C=IT/O=Qel Test/CN=erin/emailAddress=erin@example.it' "
                      "-out erin.csr"),
          std::string("openssl x509 -req -in erin.csr -CA ca.pem -CAkey ca.key -sha1 -set_serial 0x0E -days 30 "
                      "-out erin.pem"),
          std::string("openssl x509 -in erin.pem -outform DER -out erin.der"),
          std::string("openssl rsa -in erin.key -traditional -outform DER -out erin-key.der")}) {
      // Each step reads a file that an earlier one wrote (the request needs the key, the
      // certificate needs the request), so the first failure ends the list. Output is thrown away
      // and the exit status alone decides.
      objects.Run(step + " >/dev/null", &status);
      if (status != 0) return false;
    }
    // The openssl key becomes erin.pri, the form that -fpri is given in these tests. The steps
    // above name their files without a directory and this command goes through path(), so both
    // must mean the same place.
    return RunMacro(X509RSA, "cnv -fpri \"" + objects.path("erin-key.der") + "\" -fcnv " + objects.path("erin.pri")) ==
           0;
  }();
  return made;
}

class P7Signd : public P7MacroTest {
 protected:
  // The base set-up comes first because P, O and Sh are used right after it. The ASSERTs stop a
  // test whose input files could not be made.
  void SetUp() override {
    P7MacroTest::SetUp();
    ASSERT_TRUE(MakeErin());
    bytes_ = SeededBytes(20000, 41);
    PutBytes(P("in"), bytes_);
    // d.p7 wraps the bytes of in as a data message and is the usual input of env. openssl's
    // verified file is therefore compared with bytes_, while dev, which gives back the inner
    // message, is compared with d.p7 itself.
    ASSERT_EQ(RunMacro(P7DATA, "env -fin " + P("in") + " -fout " + P("d.p7")), 0);
    // The signers' certificates, which the messages do not carry.
    Sh("cat " + O("alice.pem") + " " + O("bob.pem") + " " + O("carol.pem") + " " + O("erin.pem") + " > signers.pem");
  }
  // Returns the alert of the command, 0 for success.
  u16 Run(const std::string& command) { return RunMacro(P7SIGND, command); }
  // A configuration of the sender `user` (the file "NAME.cfg"), with more
  // lines after it.
  std::string Config(const std::string& name, const std::string& user, const std::string& more = "",
                     const std::string& hash = "2") {
    // Code 2 is SHA-1 here: the signatures are compared with openssl dgst -sha1. The file is
    // written on the call, so a later use of P("a.cfg") needs an earlier Config("a", ...), and a
    // second call with the same name replaces the first file.
    PutFile(P(name + ".cfg"), "hash = " + hash + "\nsenderCertificate = " + O(user + ".der") + "\n" + more);
    return P(name + ".cfg");
  }
  // in, out and user are bare names, but config is a full path as Config returns it. No -o is
  // given, so the output must not exist yet; a test that reuses a name removes the file first.
  std::string Sign(const std::string& command, const std::string& in, const std::string& out,
                   const std::string& config, const std::string& user) {
    return command + " -fin " + P(in) + " -fout " + P(out) + " -config " + config + " -fpri " + O(user + ".pri");
  }
  // openssl cms -verify of every signer without the chain: the status (0
  // for a good message) and the content in verified.
  int Verify(const std::string& message) {
    // Every call writes to the same file, verified, so its content belongs to the latest message
    // and has to be compared before the next call.
    int status = 0;
    Sh("openssl cms -verify -binary -inform DER -noverify -certfile signers.pem -in " + message + " -out verified",
       &status);
    return status;
  }
  // openssl's print of the message from its signerInfos on.
  std::string Print(const std::string& message) {
    // The cut matters for the searches in the tests: erin's e-mail address is also in her
    // certificate's subject, and text ahead of the signerInfos must not count as an attribute.
    return Sh("openssl cms -cmsout -print -inform DER -in " + message + " | sed -n '/signerInfos:/,$p'");
  }
  // The signerInfos of a message, opened.
  Bytes EncryptedDigest(const std::string& message, u32 signer) {
    // A function that returns a value cannot use ASSERT, so failures are recorded with EXPECT and
    // the result is empty. signer counts from zero, in the order of the message.
    P7File file;
    EXPECT_EQ(file.Open(P(message).c_str()), 0);
    AsnNode* infos = file.get() ? file.get()->signerInfos : nullptr;
    if (!infos || infos->count <= signer) return {};
    AsnNode* digest = AsnFind(infos->kids[signer], "encryptedDigest");
    // The octets are copied out because the tree belongs to file, which goes away on return.
    return digest ? Bytes(digest->val, digest->val + digest->len) : Bytes{};
  }

  // The value of the first signer's messageDigest attribute.
  Bytes MessageDigest(const std::string& message) {
    P7File file;
    EXPECT_EQ(file.Open(P(message).c_str()), 0);
    AsnNode* infos = file.get() ? file.get()->signerInfos : nullptr;
    AsnNode* attributes = infos && infos->count ? AsnFind(infos->kids[0], "authenticatedAttributes") : nullptr;
    // An attribute is a SEQUENCE of two items, the OID and a SET of values. The one wanted has the
    // messageDigest OID and exactly one value, whose octets are returned without tag and length.
    // With no signed attributes the loop does not run and the result is empty.
    for (u32 i = 0; attributes && i < attributes->count; ++i) {
      AsnNode* a = attributes->kids[i];
      if (a->count == 2 && a->kids[0]->row == kOidMessageDigest && a->kids[1]->count == 1)
        return Bytes(a->kids[1]->kids[0]->val, a->kids[1]->kids[0]->val + a->kids[1]->kids[0]->len);
    }
    return {};
  }

  // The plain content of in, which the verified file must equal.
  Bytes bytes_;
};

TEST_F(P7Signd, EnvWithoutAttributesIsTheBareSignatureOfTheData) {
  ASSERT_EQ(Run(Sign("env", "d.p7", "s.p7", Config("a", "alice"), "alice")), 0);
  ASSERT_EQ(Verify("s.p7"), 0);
  EXPECT_EQ(FileBytes(P("verified")), bytes_);
  // RSA signing with PKCS#1 v1.5 padding has no random part, so the same key, hash and data give
  // the same octets and the two signatures can be compared byte for byte. The data is in, not the
  // encoding of d.p7.
  Sh("openssl dgst -sha1 -sign " + O("alice.key") + " -out sig in");
  EXPECT_EQ(EncryptedDigest("s.p7", 0), FileBytes(P("sig")));
  // Signed attributes would have to include contentType and messageDigest, so the absence of both
  // from the print shows that the content itself was signed.
  const std::string print = Print("s.p7");
  EXPECT_EQ(print.find("messageDigest"), std::string::npos) << print;
  EXPECT_EQ(print.find("contentType"), std::string::npos) << print;
  EXPECT_EQ(Run("chk -fin " + P("s.p7") + " -fcertm " + O("alice.der")), 0);
  // The key file opened with its key.
  ASSERT_EQ(Run("env -fin " + P("d.p7") + " -fout " + P("k.p7") + " -config " + P("a.cfg") + " -fpri " +
                O("alice1.pri") + " -key1 " + P7MacroObjects::kKey),
            0);
  EXPECT_EQ(Verify("k.p7"), 0);
  // dump describes the signed message.
  ASSERT_EQ(Run("dump -fin " + P("s.p7") + " -fdump " + P("s.txt")), 0);
  EXPECT_NE(FileContents(P("s.txt")).find("signedData"), std::string::npos);
}

TEST_F(P7Signd, EmailAndSigningTimeSignedOrNot) {
  struct Case {
    // Years of two digits follow the UTCTime rule: 99 is 1999 and 05 is 2005. A zone is turned
    // into GMT: 20000101003000+0100 is 00:30 on 1 January at one hour ahead, hence 23:30 on 31
    // December 1999.
    const char* date;
    int flags;  // the value of both placement lines
    const char* time;  // as openssl prints it; nullptr: now
  } cases[] = {
      {"991231235959Z", 1, "Dec 31 23:59:59 1999 GMT"},
      {"050101120000Z", 1, "Jan  1 12:00:00 2005 GMT"},
      {"0", 1, nullptr},
      {"20000101003000+0100", 0, "Dec 31 23:30:00 1999 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    // env refuses an existing output without -o, and all rows write the same name.
    std::filesystem::remove(P("s.p7"));
    const std::string flag = std::to_string(c.flags);
    const std::string config =
        Config("e", "erin", "authenticated.emailAddress = " + flag + "\nauthenticated.signingTime = " + flag + "\n");
    // Taken before the command runs, so the search for the current time below cannot start after
    // the signing time.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(Run(Sign("env", "d.p7", "s.p7", config, "erin") + " -date " + D(c.date)), 0);
    ASSERT_EQ(Verify("s.p7"), 0);
    EXPECT_EQ(FileBytes(P("verified")), bytes_);
    const std::string print = Print("s.p7");
    const size_t email = print.find("erin@example.it");
    const size_t time = print.find("signingTime");
    const size_t unsignedAttrs = print.find("unsignedAttrs:");
    ASSERT_NE(email, std::string::npos);
    ASSERT_NE(time, std::string::npos);
    ASSERT_NE(unsignedAttrs, std::string::npos);
    // Signed attributes come before the unsigned ones in the print.
    EXPECT_EQ(email > unsignedAttrs, c.flags == 0);
    // With flag 1 both names stand before the unsignedAttrs line, with flag 0 after it. The
    // ASSERTs above are needed first: npos is larger than any position and would pass for an
    // unsigned attribute.
    EXPECT_EQ(time > unsignedAttrs, c.flags == 0);
    if (c.time) {
      EXPECT_NE(print.find(c.time), std::string::npos) << print;
    } else {
      // "0": the current time, within seconds.
      char text[32];
      bool near = false;
      // Tries each second from before the command to one past now, reading the clock again each
      // round. If before is 100 and the clock shows 102, the seconds 100 to 103 are tried. The %e
      // pads a one-digit day with a blank, as openssl does in "Jan  1".
      for (std::time_t t = before; t <= std::time(nullptr) + 1 && !near; ++t) {
        std::strftime(text, sizeof text, "%b %e %H:%M:%S %Y GMT", std::gmtime(&t));
        near = print.find(text) != std::string::npos;
      }
      EXPECT_TRUE(near) << print;
    }
    if (c.flags == 1) {
      // When attributes are signed, the signature covers them and not the content; messageDigest
      // is the link between the two, so it must be the SHA-1 of in.
      Sh("openssl dgst -sha1 -binary -out in.sha1 in");
      EXPECT_EQ(MessageDigest("s.p7"), FileBytes(P("in.sha1")));
    }
    EXPECT_EQ(Run("chk -fin " + P("s.p7") + " -fcertm " + O("erin.der")), 0);
  }
}

// The values of the primitive nodes below a node, in order: what older
// messages signed in place of the DER of their attributes.
void Leaves(const AsnNode* node, Bytes* out) {
  // Depth first, so values come out in encoding order with tags and lengths left out. A SEQUENCE
  // of an OID with the octets 2A 03 and a SET holding the octet 05 gives 2A 03 05. A primitive
  // without a value adds nothing.
  if (node->kind == kAsnConstructed) {
    for (u32 i = 0; i < node->count; ++i) Leaves(node->kids[i], out);
  } else if (node->val) {
    out->insert(out->end(), node->val, node->val + node->len);
  }
}

TEST_F(P7Signd, ChkReadsASignatureOverTheAttributesLeafValues) {
  const std::string config =
      Config("e", "erin", "authenticated.emailAddress = 1\nauthenticated.signingTime = 1\n");
  ASSERT_EQ(Run(Sign("env", "d.p7", "s.p7", config, "erin") + " -date 240102030405Z"), 0);
  Bytes leaves;
  {
    // The inner block closes the file once the leaf values are copied into leaves, which outlives
    // the tree.
    P7File file;
    ASSERT_EQ(file.Open(P("s.p7").c_str()), 0);
    AsnNode* attributes = AsnFind(file.get()->signerInfos->kids[0], "authenticatedAttributes");
    ASSERT_NE(attributes, nullptr);
    Leaves(attributes, &leaves);
  }
  PutBytes(P("leaves"), leaves);
  // erin.key and erin.pri hold the same key, so this signature could come from her as sender; just
  // the octets signed differ from those of env.
  Sh("openssl dgst -sha1 -sign " + O("erin.key") + " -out old.sig leaves");
  const Bytes signature = FileBytes(P("old.sig"));
  const Bytes standard = EncryptedDigest("s.p7", 0);
  // Both signatures are as long as the modulus, 1024 bits or 128 octets. Equal sizes allow the
  // swap in place below without touching a DER length around them.
  ASSERT_EQ(signature.size(), standard.size());
  Bytes message = FileBytes(P("s.p7"));
  auto at = std::search(message.begin(), message.end(), standard.begin(), standard.end());
  ASSERT_NE(at, message.end());
  std::copy(signature.begin(), signature.end(), at);
  PutBytes(P("old.p7"), message);
  EXPECT_EQ(Run("chk -fin " + P("old.p7") + " -fcertm " + O("erin.der")), 0);
  // The same signature over other leaves fails.
  leaves.back() ^= 1;
  PutBytes(P("leaves"), leaves);
  Sh("openssl dgst -sha1 -sign " + O("erin.key") + " -out other.sig leaves");
  const Bytes other = FileBytes(P("other.sig"));
  // at still points at the signature, since message was overwritten in place and never resized.
  // This replaces the accepted signature with the one over the changed leaves.
  std::copy(other.begin(), other.end(), at);
  PutBytes(P("other.p7"), message);
  // The signature still opens with erin's key, so the padding is good and the alert is about the
  // digest found inside it.
  EXPECT_EQ(Run("chk -fin " + P("other.p7") + " -fcertm " + O("erin.der")), kAlertHashIncongruous);
}

TEST_F(P7Signd, ChkAndAddsndOnOpensslsMessage) {
  // -nodetach puts the content into the message and -noattr leaves out the signed attributes.
  // Without -binary openssl would turn line ends into CR LF, and the content would no longer equal
  // bytes_.
  Sh("openssl smime -sign -noattr -nodetach -binary -md sha1 -signer " + O("alice.pem") + " -inkey " +
     O("alice.key") + " -in in -outform DER -out o.p7");
  EXPECT_EQ(Run("chk -fin " + P("o.p7") + " -fcertm " + O("alice.der")), 0);
  EXPECT_EQ(Run("chk -fin " + P("o.p7") + " -fcertm " + O("bob.der")), kAlertNoSender);
  // mallory names alice's issuer and serial over another key: the
  // signature does not open with it.
  EXPECT_EQ(Run("chk -fin " + P("o.p7") + " -fcertm " + O("mallory.der")), kAlertBadPadding);
  // openssl puts alice's certificate into the message, as -nocerts is not given; chk accepts the
  // message without -fcertm too.
  EXPECT_EQ(Run("chk -fin " + P("o.p7")), 0);
  ASSERT_EQ(Run(Sign("addsnd", "o.p7", "two.p7", Config("b", "bob"), "bob")), 0);
  ASSERT_EQ(Verify("two.p7"), 0);
  EXPECT_EQ(FileBytes(P("verified")), bytes_);
  // Both signers verify with their certificates.
  int status = 0;
  // Unlike Verify, this run checks the chain up to ca.pem. -purpose any lifts the S/MIME signing
  // purpose that openssl would otherwise ask of the certificates.
  Sh("openssl cms -verify -binary -inform DER -CAfile " + O("ca.pem") +
         " -certfile signers.pem -purpose any -in two.p7 -out v2",
     &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Run("chk -fin " + P("two.p7") + " -fcertm " + O("alice.der")), 0);
  EXPECT_EQ(Run("chk -fin " + P("two.p7") + " -fcertm " + O("bob.der")), 0);
  // alice has signed o.p7 already. The refusal comes without leaving an output: FileContents gives
  // "<missing>" for a file that does not exist.
  EXPECT_EQ(Run(Sign("addsnd", "o.p7", "x.p7", Config("a", "alice"), "alice")), kAlertP7AlreadySigned);
  EXPECT_EQ(FileContents(P("x.p7")), "<missing>");
}

TEST_F(P7Signd, EnvWithoutInputCarriesTheCertificatesInOrder) {
  // The order bob, root, alice is not sorted by name, so the expected list below shows that the
  // configuration's order is kept.
  PutFile(P("c.cfg"), "certificateToBeEnveloped = " + O("bob.der") + "\ncertificateToBeEnveloped = " +
                          O("ca.der") + "\ncertificateToBeEnveloped = " + O("alice.der") +
                          "\ncrlToBeEnveloped = " + O("crl.der") + "\n");
  ASSERT_EQ(Run("env -fout " + P("c.p7") + " -config " + P("c.cfg")), 0);
  const std::string certs = Sh("openssl pkcs7 -inform DER -in c.p7 -print_certs");
  std::string subjects;
  // Copies each subject line up to its line end; ++at steps past the hit so that the next search
  // finds the following one.
  for (size_t at = 0; (at = certs.find("subject=", at)) != std::string::npos; ++at)
    subjects += certs.substr(at, certs.find('\n', at) - at) + "\n";
  EXPECT_EQ(subjects, "subject=C = IT, O = Qel Test, CN = bob\nsubject=C = IT, O = Qel Test, CN = P7 Root\n"
                      "subject=C = IT, O = Qel Test, CN = alice\n");
  EXPECT_NE(Sh("openssl pkcs7 -inform DER -in c.p7 -print").find("crl:"), std::string::npos);
  // -codcrt counts from one in the order of the configuration, so 2 is the root certificate,
  // between bob's and alice's.
  EXPECT_EQ(Run("dev -fin " + P("c.p7") + " -fout " + P("ca.der") + " -codcrt 2"), 0);
  EXPECT_EQ(FileBytes(P("ca.der")), FileBytes(O("ca.der")));
}

TEST_F(P7Signd, CountersignaturesGoBelowTheLastOne) {
  ASSERT_EQ(Run(Sign("env", "d.p7", "s.p7", Config("a", "alice"), "alice")), 0);
  // The signer of the message cannot countersign it. a.cfg was written by the Config call just
  // above.
  EXPECT_EQ(Run(Sign("addcs", "s.p7", "x.p7", P("a.cfg"), "alice")), kAlertP7AlreadySigned);
  EXPECT_EQ(FileContents(P("x.p7")), "<missing>");
  ASSERT_EQ(Run(Sign("addcs", "s.p7", "c1.p7", Config("b", "bob"), "bob")), 0);
  ASSERT_EQ(Run(Sign("addcs", "c1.p7", "c2.p7", Config("c", "carol"), "carol")), 0);
  // Countersignatures sit in unsigned attributes, outside what alice signed, so her signature
  // still verifies after both were added.
  ASSERT_EQ(Verify("c2.p7"), 0);
  EXPECT_EQ(FileBytes(P("verified")), bytes_);
  // alice's unsigned attributes hold bob's countersignature (serial
  // 0x0B0B), whose own unsigned attributes hold carol's (0x0C).
  const std::string print = Print("c2.p7");
  // Each search starts at the hit before it, so four hits prove the nesting and not just the
  // presence. A miss gives npos, and a search from npos misses again, so one failure carries
  // through to the check.
  const size_t first = print.find("object: countersignature");
  const size_t bob = print.find("INTEGER           :0B0B", first);
  const size_t second = print.find(":countersignature", bob);
  const size_t carol = print.find("INTEGER           :0C", second);
  EXPECT_TRUE(first != std::string::npos && bob != std::string::npos && second != std::string::npos &&
              carol != std::string::npos)
      << print;
  for (const char* user : {"alice", "bob", "carol"})
    EXPECT_EQ(Run("chk -fin " + P("c2.p7") + " -fcertm " + O(std::string(user) + ".der")), 0) << user;
  EXPECT_EQ(Run("chk -fin " + P("c2.p7") + " -fcertm " + O("dave.der")), kAlertNoSender);
  // A countersignature whose octets change no longer verifies.
  Bytes c2 = FileBytes(P("c2.p7"));
  // Signer 0 is alice, and bob's countersignature covers exactly these octets.
  const Bytes digest = EncryptedDigest("c2.p7", 0);
  ASSERT_FALSE(digest.empty());
  auto at = std::search(c2.begin(), c2.end(), digest.begin(), digest.end());
  ASSERT_NE(at, c2.end());
  // One bit changes and no length does, so the message still parses. bob's own signature is
  // untouched and opens, but the digest in it no longer fits, hence the hash alert and not one
  // about padding.
  at[10] ^= 1;
  PutBytes(P("bad.p7"), c2);
  EXPECT_EQ(Run("chk -fin " + P("bad.p7") + " -fcertm " + O("bob.der")), kAlertHashIncongruous);
}

TEST_F(P7Signd, DevGivesTheContentOrACarriedItem) {
  const std::string config = Config("a", "alice", "certificateToBeEnveloped = " + O("alice.der") +
                                                      "\ncertificateToBeEnveloped = " + O("ca.der") + "\n");
  ASSERT_EQ(Run(Sign("env", "d.p7", "s.p7", config, "alice")), 0);
  ASSERT_EQ(Run("dev -fin " + P("s.p7") + " -fout " + P("inner.p7")), 0);
  // The content comes back octet for octet as the whole message that env was given.
  EXPECT_EQ(FileBytes(P("inner.p7")), FileBytes(P("d.p7")));
  ASSERT_EQ(Run("dev -fin " + P("s.p7") + " -fout " + P("one.der") + " -codcrt 1"), 0);
  EXPECT_EQ(FileBytes(P("one.der")), FileBytes(O("alice.der")));
  struct Case {
    // The message carries two certificates and no list, so certificate 3 and list 1 are missing.
    // Zero is refused as a value, even beside -codcrl, where two valid numbers together give the
    // option alert.
    std::string options;
    u16 code;
  } cases[] = {
      {" -codcrt 3", kAlertP7ItemMissing},
      {" -codcrl 1", kAlertP7ItemMissing},
      {" -codcrt 0", kAlertBadValue},
      {" -codcrt 1 -codcrl 1", kAlertBadOption},
      {" -codcrt 0 -codcrl 1", kAlertBadValue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run("dev -fin " + P("s.p7") + " -fout " + P("x") + c.options), c.code) << c.options;
    EXPECT_EQ(FileContents(P("x")), "<missing>") << c.options;
  }
  // d.p7 is a well-formed message of another type, which gives a different alert from a file that
  // is no message.
  EXPECT_EQ(Run("dev -fin " + P("d.p7") + " -fout " + P("x")), kAlertP7Incongruous);
}

TEST_F(P7Signd, Refusals) {
  PutFile(P("plain"), "not a message");
  // This configuration with alice's key is the working command; most env rows below change one
  // thing in it. A date without signingTime is one option too many, signingTime without a date one
  // too few, and day 32 is a bad date.
  const std::string a = Config("a", "alice");
  const std::string timed = Config("t", "alice", "authenticated.signingTime = 1\n");
  PutFile(P("h.cfg"), "hash = 2\n");  // no sender, no certificate, no list
  struct Case {
    // Rows are built from top to bottom, which the addcs row relies on: its b.cfg is written by
    // the Config call in the addsnd row above it.
    std::string command;
    u16 code;
  } cases[] = {
      {Sign("env", "d.p7", "x", Config("n", "alice", "", "3"), "alice"), kAlertBadConfiguration},
      {"env -fin " + P("d.p7") + " -fout " + P("x") + " -config " + a, kAlertMissingOption},
      {Sign("env", "d.p7", "x", a, "bob"), kAlertRsaKeyMismatch},
      {Sign("env", "plain", "x", a, "alice"), kAlertBadP7},
      {Sign("env", "none", "x", a, "alice"), kAlertCannotOpenInput},
      {Sign("env", "d.p7", "x", a, "alice") + " -date 991231235959Z", kAlertBadOption},
      {Sign("env", "d.p7", "x", timed, "alice"), kAlertMissingOption},
      {Sign("env", "d.p7", "x", timed, "alice") + " -date 991232235959Z", kAlertDbBadDate},
      // Without input: a sender is refused, something to carry required.
      {"env -fout " + P("x") + " -config " + Config("s", "alice", "certificateToBeEnveloped = " + O("ca.der") + "\n"),
       kAlertBadConfiguration},
      {"env -fout " + P("x") + " -config " + P("h.cfg"), kAlertMissingOption},
      {Sign("addsnd", "d.p7", "x", Config("b", "bob"), "bob"), kAlertP7Incongruous},
      {Sign("addcs", "plain", "x", P("b.cfg"), "bob"), kAlertBadP7},
      {"chk -fin " + P("d.p7"), kAlertP7Incongruous},
      {"env -fin " + P("d.p7") + " -fout " + P("x") + " -config " + P("none.cfg") + " -fpri " + O("alice.pri"),
       kAlertCannotOpenInput},
  };
  // All rows name the same output, so the check after each run also makes sure that the next one
  // starts without it.
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.command), c.code) << c.command;
    EXPECT_EQ(FileContents(P("x")), "<missing>") << c.command;
  }
  // An output that exists is kept without o.
  PutFile(P("x"), "old");
  // The command is the working one, so the existing file is the sole reason for the refusal.
  EXPECT_EQ(Run(Sign("env", "d.p7", "x", a, "alice")), kAlertOutputExists);
  EXPECT_EQ(FileContents(P("x")), "old");
}

TEST_F(P7Signd, RowsAreDescribed) { ExpectRowsDescribed(P7SigndCommands); }

}  // namespace
}  // namespace qel
