// ADDCRL, DELCRL and FINDCRL on a list from GENCRL: after each edit the
// list that DERCREA gives is checked by openssl (crl -CAfile, verify
// -crl_check, crl -text); failures leave its bytes as they were; entries of
// another issuer with the same serial are told apart; CrlDateFromSecs
// against Python's datetime; the argument tables, a full object table and a
// level-2 trace without private numbers.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "asn/crl_entries.h"
#include "asn/object_table.h"
#include "generate_testing.h"
#include "x509_testing.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {
namespace {

// The objects every test uses, made once: a root, three of its leaves
// (serials 17, 18, 19), a foreign CA with a leaf of serial 17, a
// certificate of serial 17 whose issuer holds one RDN more than the root's
// name, and an empty list of the root.
struct Objects {
  // Stays until the process ends, because Saved and Verify of each later test read root.pem from
  // here. The config files beside it are scratch.
  ScratchDir dir{"qel_crl_entries_"};
  Bytes root, a, b, c, foreignCa, foreign, superset, crl;
  // Remains false when openssl's keys could not be made or when one of the results checked at the
  // end of the constructor is empty. SetUp then fails each test of the fixture instead of letting
  // it run on empty bytes.
  bool made = false;

  // The function-local static runs the constructor on the first call only, so the signing is paid
  // for once. The tests share the result and get it const.
  static const Objects& Get() {
    static Objects objects;
    return objects;
  }

 private:
  // Writes over the file of the same name from the call before. That works because each generator
  // runs right after its Config, before the next text is written.
  std::string Config(const std::string& name, const std::string& text) {
    PutFile(dir / name, text);
    return dir / name;
  }
  // The subject lines come last in the config text and must each end in a newline. The check is an
  // EXPECT because gtest's ASSERT macros can only return from void functions.
  Bytes Request(const std::string& subject, const GenKey& key) {
    const Made req = GenReq(Config("req.cfg", "version = 0\nalgorithm = rsaEncryption\n"
                                              "signedWith = sha1WithRSAEncryption\n" + subject),
                            key);
    EXPECT_EQ(req.code, 0);
    return req.der;
  }
  // The issuer's name and the signing key are separate arguments, so a certificate can be signed
  // by the root's key under a name that is not quite the root's. Leaves pass empty extensions.
  Bytes Certificate(const std::string& issuer, const Bytes& request, const std::string& serial, const GenKey& ca,
                    const std::string& extensions) {
    const Made crt = GenCrt(Config("crt.cfg", "version = 2\nalgorithm = rsaEncryption\n"
                                              "signedWith = sha1WithRSAEncryption\n" + issuer +
                                              "validity.notBefore = 240101000000Z\n"
                                              "validity.notAfter = 20491231235959Z\n" + extensions),
                            request, serial, ca);
    EXPECT_EQ(crt.code, 0);
    return crt.der;
  }
  Objects() {
    if (!OpensslKeys::Get().made()) return;
    // The subject and issuer texts must list the same three attributes in the same order: the root
    // is self-signed, and openssl links leaf, list and root by comparing these names.
    const std::string rootName = "subject.countryName = IT\nsubject.organizationName = Qel\n"
                                 "subject.commonName = Qel Root\n";
    const std::string rootIssuer = "issuer.countryName = IT\nissuer.organizationName = Qel\n"
                                   "issuer.commonName = Qel Root\n";
    // openssl wants a CA certificate that may sign certificates before it accepts the leaves, and
    // the cRLSign bit before it accepts the list under -crl_check.
    const std::string ca = "extensions.basicConstraints.isCA = 1\nextensions.keyUsage.keyCertSign = 1\n"
                           "extensions.keyUsage.cRLSign = 1\n";
    const GenKey& rootKey = Key("key2048");
    root = Certificate(rootIssuer, Request(rootName, rootKey), "1", rootKey, ca);
    // One key serves all the leaves, since an entry is matched by issuer and serial and not by the
    // key.
    const GenKey& leafKey = Key("key1024");
    a = Certificate(rootIssuer, Request("subject.commonName = Leaf A\n", leafKey), "17", rootKey, "");
    b = Certificate(rootIssuer, Request("subject.commonName = Leaf B\n", leafKey), "18", rootKey, "");
    c = Certificate(rootIssuer, Request("subject.commonName = Leaf C\n", leafKey), "19", rootKey, "");
    const GenKey& otherKey = Key("key3");
    const std::string otherIssuer = "issuer.countryName = IT\nissuer.organizationName = Other\n"
                                    "issuer.commonName = Other CA\n";
    foreignCa = Certificate(otherIssuer,
                            Request("subject.countryName = IT\nsubject.organizationName = Other\n"
                                    "subject.commonName = Other CA\n",
                                    otherKey),
                            "1", otherKey, ca);
    foreign = Certificate(otherIssuer, Request("subject.commonName = Foreign\n", leafKey), "17", otherKey, "");
    // The root's three RDNs are all present here and one is added. A comparison that only looked
    // for the root's RDNs in this issuer would take it for leaf A, which has the same serial 17.
    superset = Certificate(rootIssuer + "issuer.organizationalUnitName = Extra\n",
                           Request("subject.commonName = Superset\n", leafKey), "17", rootKey, "");
    // Version 1 is the encoded value of a v2 list, the form that may hold entry and list
    // extensions. The nextUpdate lies in 2045 because openssl's -crl_check reports an error for a
    // list that has expired. The "7" is the CRL number read back later.
    const Made list = GenCrl(Config("crl.cfg", "version = 1\nsignedWith = sha1WithRSAEncryption\n" + rootIssuer +
                                                   "thisUpdate = 250101000000Z\nnextUpdate = 20450101000000Z\n"),
                             "7", rootKey);
    EXPECT_EQ(list.code, 0);
    crl = list.der;
    PutBytes(dir / "root.der", root);
    Shell("openssl x509 -inform DER -in '" + dir / "root.der" + "' -out '" + dir / "root.pem" + "'");
    made = !root.empty() && !a.empty() && !foreign.empty() && !superset.empty() && !crl.empty();
  }
};

// The signing key of the exports: root's, or any other of GenKey's shape.
struct KeyArgs {
  // Pointers into the GenKey's own vectors, so the key must outlive this object and not be
  // resized. The order is that of the exports' parameters: num[0] is e, num[1] is n, num[2] is d,
  // and num[7] is qInv. Being plain pointers, single ones can be set to null in the argument
  // tests.
  const u16* nbits;
  const u16* num[8];
  explicit KeyArgs(const GenKey& k) : nbits(&k.nbits), num{k.e.data(), k.n.data(), k.d.data(), k.p.data(),
                                                          k.q.data(), k.dP.data(), k.dQ.data(), k.qInv.data()} {}
};

// Each test starts with the empty list loaded under its own handle. Add and Del edit the list
// behind that handle, Find and Field read it through the exports, and Saved writes its DER out so
// that openssl can judge it. Verify needs a Saved of the same name first.
class CrlEntriesTest : public ::testing::Test {
 protected:
  const Objects& objects = Objects::Get();
  const GenKey& rootKey = Key("key2048");

  void SetUp() override {
    ASSERT_TRUE(objects.made);
    ResetAlertsForTests();
    handle = Load(objects.crl);
    ASSERT_NE(handle, 0u);
  }
  // Several tests load further objects and never release them, one until the table is full.
  // Releasing them all here gives the next test free slots.
  void TearDown() override {
    ResetTraceForTests();
    ResetAlertsForTests();
    ObjReleaseAllForTests();
  }

  // The status is ignored: h starts at 0, and SetUp takes a 0 for a failed load.
  static u32 Load(const Bytes& der) {
    u32 len = static_cast<u32>(der.size()), h = 0;
    u16 status;
    LOADCRL(der.data(), &len, &h, &status);
    return h;
  }
  // The DER of the loaded list.
  Bytes Der() const {
    // DERSIZE gives the room to allocate and DERCREA the length it really wrote, to which the
    // buffer is then cut. Either failure gives empty bytes, so a caller comparing two results
    // should first see that one is not empty.
    u32 size = 0;
    u16 status;
    if (DERSIZE(&handle, &size, &status) != 0) return {};
    Bytes der(size);
    u32 len = 0;
    if (DERCREA(&handle, der.data(), &len, &status) != 0) return {};
    der.resize(len);
    return der;
  }
  // A null date or hold instruction is passed with a null length too, as an option that was left
  // out. Without a key the root's signs. The status starts at 99 so that a call that does not
  // write it is noticed by the comparison with the returned code.
  u16 Add(const Bytes& cert, const char* date = nullptr, const u32* reason = nullptr, const char* hold = nullptr,
          const GenKey* key = nullptr) {
    const KeyArgs k(key ? *key : rootKey);
    u32 certLen = static_cast<u32>(cert.size());
    u32 dateLen = date ? static_cast<u32>(std::strlen(date)) : 0, holdLen = hold ? static_cast<u32>(std::strlen(hold)) : 0;
    u16 status = 99;
    const u16 code = ADDCRL(&handle, cert.data(), &certLen, reinterpret_cast<const u8*>(date), date ? &dateLen : nullptr,
                            reason, reinterpret_cast<const u8*>(hold), hold ? &holdLen : nullptr, k.nbits, k.num[0],
                            k.num[1], k.num[2], k.num[3], k.num[4], k.num[5], k.num[6], k.num[7], &status);
    EXPECT_EQ(code, status);
    return code;
  }
  // Entry numbers count from 1. The list is signed anew after the removal, which is why a deletion
  // needs the whole key.
  u16 Del(u32 number, const GenKey* key = nullptr) {
    const KeyArgs k(key ? *key : rootKey);
    u16 status = 99;
    const u16 code = DELCRL(&handle, &number, k.nbits, k.num[0], k.num[1], k.num[2], k.num[3], k.num[4], k.num[5],
                            k.num[6], k.num[7], &status);
    EXPECT_EQ(code, status);
    return code;
  }
  // FINDCRL's entry number, or 1000 + its alert.
  u32 Find(const Bytes& cert) {
    // The starting values 77 and 55 are marks: on an alert the number must have been set to 0, and
    // the unused parameter must still hold 55 in both outcomes.
    u32 certLen = static_cast<u32>(cert.size()), number = 77, unused = 55;
    u16 status = 99;
    const u16 code = FINDCRL(&handle, cert.data(), &certLen, &number, &unused, &status);
    EXPECT_EQ(code, status);
    EXPECT_EQ(unused, 55u);
    EXPECT_TRUE(code == 0 || number == 0);
    return code ? 1000u + code : number;
  }
  // An element that is absent gives an empty text, while a refused call gives "<alert>", so a test
  // expecting "" does not pass on a failure.
  std::string Field(const std::string& path) {
    u8 text[QEL_FIELD_TEXT_ROOM];
    u32 pathLen = static_cast<u32>(path.size()), textLen = 0, critical = 0;
    u16 status;
    if (GETCRL(&handle, reinterpret_cast<const u8*>(path.data()), &pathLen, text, &textLen, &critical, &status) != 0)
      return "<alert>";
    return std::string(reinterpret_cast<const char*>(text), textLen);
  }

  // The loaded list saved as name.der and name.pem in the scratch
  // directory; openssl must verify its signature with the root.
  std::string Saved(const std::string& name) {
    // Files of an earlier call with the same name are overwritten. The EXPECT reports a bad
    // signature but lets the test go on, and the text is returned for closer checks.
    const Bytes der = Der();
    PutBytes(dir / (name + ".der"), der);
    Shell("openssl crl -inform DER -in '" + dir / (name + ".der") + "' -out '" + dir / (name + ".pem") + "'");
    EXPECT_TRUE(Has(Openssl("crl -inform DER -in " + name + ".der -CAfile '" + objects.dir / "root.pem" + "' -noout"),
                    "verify OK"))
        << name;
    return Openssl("crl -in " + name + ".pem -noout -text");
  }
  // openssl verify -crl_check of a certificate against the list saved as name.
  std::string Verify(const std::string& name, const Bytes& cert) {
    // cert.der and cert.pem are reused by each call. The PEM copy keeps the fixed name that
    // openssl prints before its result, hence "cert.pem: OK" in the tests.
    PutBytes(dir / "cert.der", cert);
    Shell("openssl x509 -inform DER -in '" + dir / "cert.der" + "' -out '" + dir / "cert.pem" + "'");
    // openssl verify exits with 2 for a revoked certificate: only its text counts.
    return RunShell("cd '" + dir.path() + "' && openssl verify -crl_check -CAfile '" + objects.dir / "root.pem" +
                    "' -CRLfile " + name + ".pem cert.pem 2>&1")
        .out;
  }
  // Works from the scratch directory, so bare file names suffice. openssl writes "verify OK" to
  // standard error, so the two streams are joined.
  std::string Openssl(const std::string& arguments) {
    return Shell("cd '" + dir.path() + "' && openssl " + arguments + " 2>&1");
  }

  ScratchDir dir{"qel_crl_edit_"};
  u32 handle = 0;
};

// Seconds since 1970 of a "YYYYMMDDhhmmssZ" text.
long long SecondsOf(const std::string& text) {
  // Fields that strptime does not set must be zero. timegm reads the result as UTC; mktime would
  // shift it by the machine's zone.
  std::tm tm{};
  if (!strptime(text.c_str(), "%Y%m%d%H%M%SZ", &tm)) return -1;
  return static_cast<long long>(timegm(&tm));
}

TEST_F(CrlEntriesTest, AddedWithoutADateTheLeafIsRevokedNow) {
  ASSERT_EQ(Add(objects.a), 0);
  // Read after the edit, so it can be a little later than the date in the entry; the comparison
  // below allows 5 seconds either way.
  const std::string now = Shell("date -u +%Y%m%d%H%M%SZ");
  const std::string text = Saved("one");
  EXPECT_TRUE(Has(Verify("one", objects.a), "certificate revoked")) << Verify("one", objects.a);
  EXPECT_TRUE(Has(Verify("one", objects.b), "cert.pem: OK")) << Verify("one", objects.b);
  // openssl prints serials in hexadecimal: 17 is 11, 18 is 12 and 19 is 13.
  EXPECT_TRUE(Has(text, "Serial Number: 11\n")) << text;
  EXPECT_FALSE(Has(text, "CRL entry extensions")) << text;
  const std::string date = Field("revokedCertificates.1.revocationDate");
  // Four digits of year, ten for the rest and the Z make 15 characters. The same 15 are cut from
  // the output of date, which ends in a newline.
  ASSERT_EQ(date.size(), 15u) << date;
  EXPECT_LE(std::llabs(SecondsOf(date) - SecondsOf(now.substr(0, 15))), 5) << date << " " << now;
  EXPECT_EQ(Find(objects.a), 1u);
  EXPECT_EQ(Find(objects.b), 1000u + kAlertNotInCrl);
  // The list keeps its times and number.
  EXPECT_EQ(Field("thisUpdate"), "250101000000Z");
  EXPECT_EQ(Field("crlExtensions.cRLNumber"), "7");
}

TEST_F(CrlEntriesTest, ReasonsAndHoldInstructions) {
  struct Case {
    u32 reason;
    const char* hold;
    const char* shown;      // by openssl crl -text
    const char* holdText;   // GETCRL's holdInstruction
  } cases[] = {
      {1, nullptr, "X509v3 CRL Reason Code: \n                Key Compromise", ""},
      {6, "1-2-840-10040-2-2", "X509v3 CRL Reason Code: \n                Certificate Hold", "1-2-840-10040-2-2"},
      {6, "1-2-840-10040-2-3", "Hold Instruction Reject", "1-2-840-10040-2-3"},
      // With a reason other than 6 a hold instruction is not used.
      {2, "1-2-840-10040-2-2", "X509v3 CRL Reason Code: \n                CA Compromise", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A fresh list for each case, so that the new entry is number 1, as the paths below expect.
    // The handle before it stays in the table until TearDown.
    handle = Load(objects.crl);
    ASSERT_EQ(Add(objects.a, "250601120000Z", &c.reason, c.hold), 0);
    const std::string text = Saved("reason");
    EXPECT_TRUE(Has(text, c.shown)) << text;
    // Only the instruction ending in 2 is shown as Call Issuer. The reason is tested first because
    // hold is null in the first case, and a std::string must not be made from a null pointer.
    EXPECT_EQ(Has(text, "Hold Instruction Call Issuer"), c.reason == 6 && std::string(c.hold).back() == '2') << text;
    EXPECT_EQ(Field("revokedCertificates.1.crlEntryExtensions.reasonCode"), std::to_string(c.reason));
    EXPECT_EQ(Field("revokedCertificates.1.crlEntryExtensions.holdInstruction"), c.holdText);
    EXPECT_EQ(Field("revokedCertificates.1.revocationDate"), "250601120000Z");
    EXPECT_TRUE(Has(Verify("reason", objects.a), "certificate revoked"));
  }
  // A date with an offset is written in UTC.
  handle = Load(objects.crl);
  // 12:00 at two and a half hours ahead of UTC is 09:30 UTC. The four-digit year of the input is
  // kept.
  ASSERT_EQ(Add(objects.a, "20250601120000+0230"), 0);
  EXPECT_EQ(Field("revokedCertificates.1.revocationDate"), "20250601093000Z");
  EXPECT_TRUE(Has(Saved("offset"), "Revocation Date: Jun  1 09:30:00 2025 GMT"));
}

TEST_F(CrlEntriesTest, DeletedEntriesAreRenumbered) {
  ASSERT_EQ(Add(objects.a), 0);
  ASSERT_EQ(Del(1), 0);
  std::string text = Saved("empty");
  EXPECT_TRUE(Has(text, "No Revoked Certificates.")) << text;
  EXPECT_TRUE(Has(Verify("empty", objects.a), "cert.pem: OK"));
  EXPECT_EQ(Find(objects.a), 1000u + kAlertNotInCrl);

  // Serials 17, 18 and 19 become entries 1, 2 and 3. Deleting entry 2 takes out 18 and moves 19
  // from 3 to 2.
  for (const Bytes* cert : {&objects.a, &objects.b, &objects.c}) ASSERT_EQ(Add(*cert, "250301000000Z"), 0);
  ASSERT_EQ(Del(2), 0);
  text = Saved("two");
  EXPECT_TRUE(Has(text, "Serial Number: 11\n")) << text;
  EXPECT_FALSE(Has(text, "Serial Number: 12\n")) << text;
  EXPECT_TRUE(Has(text, "Serial Number: 13\n")) << text;
  EXPECT_EQ(Find(objects.c), 2u);
  EXPECT_EQ(Find(objects.b), 1000u + kAlertNotInCrl);
  EXPECT_EQ(Field("revokedCertificates.2.userCertificate"), "19");
  EXPECT_TRUE(Has(Verify("two", objects.b), "cert.pem: OK"));
  EXPECT_TRUE(Has(Verify("two", objects.c), "certificate revoked"));
}

// An entry of the foreign CA's leaf names its issuer; it is not the root's
// leaf of the same serial, nor is a certificate whose issuer holds more.
TEST_F(CrlEntriesTest, IssuersAreToldApart) {
  // The root's list gets an entry for a certificate it did not issue, so serial 17 alone would now
  // point to two different leaves.
  ASSERT_EQ(Add(objects.foreign), 0);
  std::string text = Saved("foreign");
  EXPECT_TRUE(Has(text, "X509v3 Certificate Issuer: critical\n                DirName:/C=IT/O=Other/CN=Other CA"))
      << text;
  EXPECT_EQ(Find(objects.foreign), 1u);
  EXPECT_EQ(Find(objects.a), 1000u + kAlertNotInCrl);
  EXPECT_EQ(Find(objects.superset), 1000u + kAlertNotInCrl);
  EXPECT_TRUE(Has(Verify("foreign", objects.a), "cert.pem: OK")) << Verify("foreign", objects.a);

  // The root's own leaf after it names the root, so that openssl, which
  // reads a certificateIssuer as holding for the entries after it, finds
  // it revoked by the root.
  ASSERT_EQ(Add(objects.a), 0);
  text = Saved("both");
  EXPECT_TRUE(Has(text, "DirName:/C=IT/O=Qel/CN=Qel Root")) << text;
  EXPECT_EQ(Find(objects.a), 2u);
  EXPECT_EQ(Find(objects.foreign), 1u);
  EXPECT_EQ(Find(objects.superset), 1000u + kAlertNotInCrl);
  EXPECT_TRUE(Has(Verify("both", objects.a), "certificate revoked")) << Verify("both", objects.a);
  // Then another leaf of the root needs no certificateIssuer.
  ASSERT_EQ(Add(objects.b), 0);
  text = Saved("three");
  // The entry before it already names the root, and that carries over. With no reason either, the
  // extensions are left out altogether.
  EXPECT_EQ(Field("revokedCertificates.3.crlEntryExtensions"), "");
  EXPECT_EQ(Find(objects.b), 3u);
  EXPECT_TRUE(Has(Verify("three", objects.b), "certificate revoked"));
}

// openssl's leaf, whose issuer Name holds an e-mail attribute: the entry
// names that whole Name, so that FINDCRL (and any reader) finds it.
TEST_F(CrlEntriesTest, AnIssuerNameWithAnEmailAttribute) {
  X509Objects& openssl = X509Objects::Get();
  ASSERT_TRUE(openssl.made());
  // The issuer of this leaf is not the issuer of the list, so its entry has to name it, e-mail
  // attribute included.
  const Bytes leaf = openssl.der("leaf");
  ASSERT_EQ(Add(leaf), 0);
  const std::string text = Saved("email");
  EXPECT_TRUE(Has(text, "DirName:/C=IT/ST=Lazio/L=Roma/O=Qel Test/OU=Unit/CN=Qel Root/emailAddress=root@example.com"))
      << text;
  EXPECT_EQ(Find(leaf), 1u);
  EXPECT_EQ(Find(objects.a), 1000u + kAlertNotInCrl);
}

TEST_F(CrlEntriesTest, FailuresLeaveTheListAsItWas) {
  // One entry is needed: it makes Del(1) a valid request that fails only at the signing, and makes
  // 2 the first number beyond the count.
  ASSERT_EQ(Add(objects.a, "250301000000Z", nullptr, nullptr), 0);
  const Bytes before = Der();
  // Without this, a Der that fails before and after would compare equal below and prove nothing.
  ASSERT_FALSE(before.empty());
  // A key whose bit length does not match its numbers cannot sign; the
  // signing's own alert (23) is the call's.
  GenKey wrong = Key("key2048");
  wrong.nbits = 1024;
  u32 certHandle = 0;
  {
    u32 len = static_cast<u32>(objects.b.size());
    u16 status;
    ASSERT_EQ(LOADCRT(objects.b.data(), &len, &certHandle, &status), 0);
  }
  // The calls are deferred and take the addresses of these, so they must outlive the table. Reason
  // 0 passes the checks on its value, so the case using it gets as far as the signing.
  const u32 r0 = 0, r2 = 2, r6 = 6, r9 = 9;
  struct Case {
    const char* what;
    std::function<u16()> call;
    u16 code;
  } cases[] = {
      {"reason 9", [&] { return Add(objects.b, nullptr, &r9); }, kAlertBadValue},
      {"reason 6 without a hold instruction", [&] { return Add(objects.b, nullptr, &r6); }, kAlertMissingOption},
      {"reason 6 with another instruction", [&] { return Add(objects.b, nullptr, &r6, "1-2-840-10040-2-4"); },
       kAlertBadValue},
      {"a hold instruction without a reason", [&] { return Add(objects.b, nullptr, nullptr, "1-2-840-10040-2-2"); },
       kAlertBadOption},
      {"a month 13", [&] { return Add(objects.b, "20251301000000Z", &r2); }, kAlertBadDate},
      {"a date of 28 characters", [&] { return Add(objects.b, "20250101000000Z            X"); }, kAlertBadDate},
      {"a date of 12 digits without a zone", [&] { return Add(objects.b, "250101000000"); }, kAlertBadDate},
      {"a certificate that is no DER", [&] { return Add(Text("not der")); }, kAlertAsnParse},
      {"a list for a certificate", [&] { return Add(objects.crl); }, kAlertBadCertificate},
      {"a signature that cannot be made", [&] { return Add(objects.b, nullptr, &r0, nullptr, &wrong); },
       kAlertInconsistent},
      {"DELCRL of entry 0", [&] { return Del(0); }, kAlertNotInCrl},
      {"DELCRL beyond the count", [&] { return Del(2); }, kAlertNotInCrl},
      {"DELCRL that cannot sign", [&] { return Del(1, &wrong); }, kAlertInconsistent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.code);
    EXPECT_EQ(Der(), before);
  }
  // A handle of another kind, and a handle of nothing.
  for (u32 other : {certHandle, 200u}) {
    // Add, Del and Find use the fixture's handle, so the real one is put aside for the three calls
    // and then restored for the comparison after the loop.
    const u32 list = handle;
    handle = other;
    EXPECT_EQ(Add(objects.b), kAlertBadCrl);
    EXPECT_EQ(Del(1), kAlertBadCrl);
    EXPECT_EQ(Find(objects.a), 1000u + kAlertBadCrl);
    handle = list;
  }
  EXPECT_EQ(Der(), before);
  EXPECT_EQ(Find(objects.a), 1u);
}

// No temporary handle is taken: with every slot of the object table in use
// the three exports still work.
TEST_F(CrlEntriesTest, AFullObjectTableDoesNotStopAnEdit) {
  u32 len = static_cast<u32>(objects.b.size()), h = 0;
  u16 status;
  int loaded = 0;
  while (LOADCRT(objects.b.data(), &len, &h, &status) == 0 && h != 0) ++loaded;
  // The list from SetUp holds one more slot, so these 255 and the list fill the table.
  ASSERT_EQ(loaded, 255);
  EXPECT_EQ(Add(objects.a), 0);
  EXPECT_EQ(Find(objects.a), 1u);
  EXPECT_EQ(Add(objects.b), 0);
  // Removes serial 17, so the entry of serial 18 moves from 2 to 1.
  EXPECT_EQ(Del(1), 0);
  EXPECT_EQ(Find(objects.b), 1u);
  Saved("full");
}

// The fixed cases sit on the edges of the calendar. 2000 is a leap year, being divisible by 400,
// so 951868799 is still 29 February and one second more is 1 March. 2100 is not, so 4107456000
// plus a day of 86400 seconds goes from 28 February to 1 March. The last case is the largest u32.
TEST(CrlDateFromSecs, AgreesWithPythonsDatetime) {
  struct Case {
    u32 secs;
    const char* date;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},          {951782400, "2000-02-29 00:00:00"},
      {951868799, "2000-02-29 23:59:59"},  {951868800, "2000-03-01 00:00:00"},
      {4107456000u, "2100-02-28 00:00:00"}, {4107542400u, "2100-03-01 00:00:00"},
      {4294967295u, "2106-02-07 06:28:15"},
  };
  auto text = [](u32 secs) {
    u32 y, mo, d, h, mi, s;
    CrlDateFromSecs(secs, &y, &mo, &d, &h, &mi, &s);
    char out[32];
    std::snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u:%02u", y, mo, d, h, mi, s);
    return std::string(out);
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.secs), c.date) << c.secs;

  ScratchDir dir("qel_crl_date_");
  // A fixed seed gives the same values on each run, so a mismatch can be repeated. The generator
  // yields 32 bits, which covers the whole range of the argument.
  std::mt19937 random(20261227);
  std::ostringstream lines;
  for (int i = 0; i < 100000; ++i) {
    const u32 secs = static_cast<u32>(random());
    lines << secs << ' ' << text(secs) << '\n';
  }
  PutFile(dir / "dates", lines.str());
  // The script finds the dates by putting that name in place of its own in argv[0], so both files
  // must lie in the same directory. It prints at most four mismatches and then the count; the
  // exact comparison also fails if it stops early.
  const std::string report = RunPython(dir / "check.py", R"(
import sys, datetime
bad = 0
for line in open(sys.argv[0].replace('check.py', 'dates')):
    secs, date = line.split(' ', 1)
    want = datetime.datetime.fromtimestamp(int(secs), datetime.timezone.utc).strftime('%Y-%m-%d %H:%M:%S')
    if want != date.strip():
        bad += 1
        if bad < 5: print(secs, want, date.strip())
print('mismatches', bad)
)");
  EXPECT_EQ(report, "mismatches 0\n");
}

// The argument checks of the three exports in their order, each from a
// good call: the alert, its parameter and an unchanged list.
TEST_F(CrlEntriesTest, ArgumentChecks) {
  const Bytes before = Der();
  const KeyArgs good(rootKey);
  const Bytes& cert = objects.a;
  const u16 badBits = 1000;
  // A number of 1026 digits, one more than a key slot holds.
  Num tooLong(kRsaSlotWords + 1, 1);
  tooLong[0] = static_cast<u16>(kRsaSlotWords);
  // Holds the arguments of the three exports together; add, del and find each pass on the ones
  // their export takes. A fault can thus be a change to one field.
  struct Args {
    const u32* handle;
    const u8* cert;
    const u32* certLen;
    const u32* reason;
    const u8* hold;
    const u32* holdLen;
    KeyArgs key;
    const u32* entry;
    u32* number;
    u32* unused;
  };
  // 17 is the length of the hold instruction below. Reason 6 makes that instruction required, so a
  // null holdLen is a fault and not an option left out.
  u32 certLen = static_cast<u32>(cert.size()), holdLen = 17, number = 0, unused = 0, entry = 1;
  const u32 reason = 6;
  const u8* hold = reinterpret_cast<const u8*>("1-2-840-10040-2-2");
  // Makes a good set for each case, so that a fault does not carry over into the next.
  auto fresh = [&] {
    return Args{&handle, cert.data(), &certLen, &reason, hold, &holdLen, good, &entry, &number, &unused};
  };
  auto add = [&](const Args& a) {
    u16 status;
    return ADDCRL(a.handle, a.cert, a.certLen, nullptr, nullptr, a.reason, a.hold, a.holdLen, a.key.nbits,
                  a.key.num[0], a.key.num[1], a.key.num[2], a.key.num[3], a.key.num[4], a.key.num[5], a.key.num[6],
                  a.key.num[7], &status);
  };
  auto del = [&](const Args& a) {
    u16 status;
    return DELCRL(a.handle, a.entry, a.key.nbits, a.key.num[0], a.key.num[1],
                  a.key.num[2], a.key.num[3], a.key.num[4], a.key.num[5], a.key.num[6], a.key.num[7], &status);
  };
  auto find = [&](const Args& a) {
    u16 status;
    return FINDCRL(a.handle, a.cert, a.certLen, a.number, a.unused, &status);
  };
  // param counts the export's parameters from 1. For ADDCRL the bit length is 9 and the key's
  // numbers are 10 to 17; for DELCRL they are 3 and 4 to 11. So n, num[1], is 11 in the first, and
  // qInv, num[7], is 11 in the second. Cases with two faults show which check comes first.
  struct Case {
    const char* what;
    std::function<u16(const Args&)> call;
    std::function<void(Args&)> fault;
    u16 code, param;
  };
  std::vector<Case> cases = {
      {"ADDCRL 1", add, [](Args& a) { a.handle = nullptr; }, 2, 1},
      {"ADDCRL 2", add, [](Args& a) { a.cert = nullptr; }, 2, 2},
      {"ADDCRL 3", add, [](Args& a) { a.certLen = nullptr; }, 2, 3},
      {"ADDCRL 9", add, [](Args& a) { a.key.nbits = nullptr; }, 2, 9},
      {"ADDCRL 9 before 10", add, [](Args& a) { a.key.nbits = nullptr, a.key.num[0] = nullptr; }, 2, 9},
      {"ADDCRL 9 of 1000 bits", add, [&](Args& a) { a.key.nbits = &badBits; }, 12, 9},
      {"ADDCRL 8", add, [](Args& a) { a.holdLen = nullptr; }, 2, 8},
      {"ADDCRL 17 before 8", add, [](Args& a) { a.key.num[7] = nullptr, a.holdLen = nullptr; }, 2, 17},
      {"ADDCRL n too long", add, [&](Args& a) { a.key.num[1] = tooLong.data(); }, 23, 11},
      {"DELCRL 1", del, [](Args& a) { a.handle = nullptr; }, 2, 1},
      {"DELCRL 2", del, [](Args& a) { a.entry = nullptr; }, 2, 2},
      {"DELCRL 3", del, [](Args& a) { a.key.nbits = nullptr; }, 2, 3},
      {"DELCRL 3 of 1000 bits", del, [&](Args& a) { a.key.nbits = &badBits; }, 12, 3},
      {"DELCRL qInv too long", del, [&](Args& a) { a.key.num[7] = tooLong.data(); }, 23, 11},
      {"FINDCRL 1", find, [](Args& a) { a.handle = nullptr; }, 2, 1},
      {"FINDCRL 2", find, [](Args& a) { a.cert = nullptr; }, 2, 2},
      {"FINDCRL 3", find, [](Args& a) { a.certLen = nullptr; }, 2, 3},
      {"FINDCRL 4", find, [](Args& a) { a.number = nullptr; }, 3, 4},
      {"FINDCRL 5", find, [](Args& a) { a.unused = nullptr; }, 3, 5},
  };
  for (u16 i = 0; i < 8; ++i) {
    // i is captured by value, since the call is made only after the loop has ended. num[0] is
    // parameter 10 here and parameter 4 in DELCRL, up to 17 and 11 for num[7].
    cases.push_back({"ADDCRL key number", add, [i](Args& a) { a.key.num[i] = nullptr; }, 2, static_cast<u16>(10 + i)});
    cases.push_back({"DELCRL key number", del, [i](Args& a) { a.key.num[i] = nullptr; }, 2, static_cast<u16>(4 + i)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Args a = fresh();
    c.fault(a);
    // Cleared so that the number found afterwards comes from this call and not from the case
    // before.
    LastAlertParam = 0;
    EXPECT_EQ(c.call(a), c.code);
    EXPECT_EQ(LastAlertParam, c.param);
    EXPECT_EQ(Der(), before);
  }
}

// Traced at level 2, the edits show no private number of the key.
TEST_F(CrlEntriesTest, LevelTwoTraceHoldsNoPrivateNumber) {
  TraceLogFile log(2);
  const u32 reason = 1;
  ASSERT_EQ(Add(objects.a, nullptr, &reason), 0);
  ASSERT_EQ(Find(objects.a), 1u);
  ASSERT_EQ(Del(1), 0);
  log.Stop();
  const std::string text = log.Text();
  // An empty or partial log would pass the search for private numbers without showing anything, so
  // the three calls must be seen in it first.
  ASSERT_TRUE(Has(text, "ADDCRL") && Has(text, "DELCRL") && Has(text, "FINDCRL")) << "the calls are traced";
  for (const Num* num : {&rootKey.d, &rootKey.p, &rootKey.q, &rootKey.dP, &rootKey.dQ, &rootKey.qInv})
    for (const std::string& shape : SecretShapes(LeadingOctets(*num)))
      EXPECT_EQ(text.find(shape), std::string::npos) << "'" << shape << "'";
  // The public modulus does show.
  const std::vector<std::string> modulus = SecretShapes(LeadingOctets(rootKey.n));
  EXPECT_TRUE(std::any_of(modulus.begin(), modulus.end(), [&text](const std::string& s) { return Has(text, s); }));
}

}  // namespace
}  // namespace qel
