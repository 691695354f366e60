// The request, certificate and revocation-list exports: loading each kind
// with every loader, the signature checks, the public keys against
// openssl's, the argument checks, the typed handles and their table, the
// field exports and the DER of loaded objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "asn/object_table.h"
#include "asn/x509_fields.h"
#include "asn/x509_objects.h"
#include "key_testing.h"
#include "support/alerts.h"
#include "x509_testing.h"

namespace qel {
namespace {

// The values 0, 1 and 2 double as array indices: refused[loader] in the first test and the kinds,
// own and frees arrays of HandlesKnowTheirKind follow this order. A new or moved kind has to be
// carried into each of them, and into the conditional chains of Load and Get, whose last branch
// takes whatever is neither a request nor a certificate.
enum Kind { kRequest, kCertificate, kCrl };

// The tests share one object table, so each starts and ends with it empty. The DER inputs come
// from a single X509Objects, and tests write scratch files such as pub.pem and out.der into its
// directory.
class X509ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on with
    // objects that could not be made.
    ASSERT_TRUE(objects_.made());
    // The test that fills the table expects handles from 1 to 256, which holds only when nothing
    // from an earlier test is still loaded.
    ObjReleaseAllForTests();
    ResetAlertsForTests();
  }
  // A test may end, or stop at a failed ASSERT, with handles still loaded; releasing them here
  // spares it any clean-up of its own.
  void TearDown() override { ObjReleaseAllForTests(); }

  // LOADREQ, LOADCRT or LOADCRL of DER; the handle through *handle.
  static u16 Load(Kind kind, const Bytes& der, u32* handle) {
    const u32 len = static_cast<u32>(der.size());
    // The start value is no code these tests expect, so an export that returned without writing
    // the status would fail the comparison with its return code.
    u16 status = 0xFFFF;
    const u16 code = kind == kRequest ? LOADREQ(der.data(), &len, handle, &status)
                     : kind == kCertificate ? LOADCRT(der.data(), &len, handle, &status)
                                            : LOADCRL(der.data(), &len, handle, &status);
    EXPECT_EQ(status, code);
    return code;
  }
  // Loads an object that a test takes for granted. The function returns a value, so it can only
  // use EXPECT: after a failed load the test continues with whatever handle the loader left,
  // normally 0.
  u32 Loaded(Kind kind, const std::string& name) {
    u32 handle = 0;
    EXPECT_EQ(Load(kind, objects_.der(name), &handle), 0) << name;
    return handle;
  }

  // What one field export gave back. GETREQ has no critical argument, so for requests critical
  // keeps the 7 that Get puts there.
  struct Text {
    u16 code;
    std::string text;
    u32 len;
    u32 critical;
  };
  // GETREQ, GETCRT or GETCRL of a path.
  static Text Get(Kind kind, u32 handle, const std::string& path) {
    // Filling the room with 0xEE means an export that wrote nothing cannot pass for one that wrote
    // an empty text, since the first byte would not be zero.
    std::vector<u8> text(QEL_FIELD_TEXT_ROOM, 0xEE);
    // Both start values are markers. A 12345 or a 7 that comes back means the export left that
    // output alone, and the field tests expect exactly that 7 for fields that are no extension.
    u32 len = 12345, critical = 7;
    const u32 pathLen = static_cast<u32>(path.size());
    const u8* p = reinterpret_cast<const u8*>(path.data());
    u16 status = 0xFFFF;
    const u16 code = kind == kRequest ? GETREQ(&handle, p, &pathLen, text.data(), &len, &status)
                     : kind == kCertificate ? GETCRT(&handle, p, &pathLen, text.data(), &len, &critical, &status)
                                            : GETCRL(&handle, p, &pathLen, text.data(), &len, &critical, &status);
    EXPECT_EQ(status, code);
    const char* start = reinterpret_cast<const char*>(text.data());
    // strnlen stops at the end of the room, so a text without its terminating zero gives a long,
    // wrong string instead of a read past the buffer.
    return {code, std::string(start, strnlen(start, text.size())), len, critical};
  }

  X509Objects& objects_ = X509Objects::Get();
};

// Eight objects against three loaders make 24 loads, of which eight succeed. The handle starts at
// 99 so that a refusing loader is seen to write 0 over it.
TEST_F(X509ExportsTest, EachKindLoadsWithItsOwnLoaderOnly) {
  const std::pair<const char*, Kind> objects[] = {
      {"req-sha1", kRequest}, {"req-md5", kRequest}, {"ca", kCertificate}, {"leaf", kCertificate},
      {"leaf-v1", kCertificate}, {"sha256", kCertificate}, {"crl", kCrl}, {"crl-py", kCrl},
  };
  // Another kind is refused with the loader's own alert (certificates: 29).
  const u16 refused[] = {kAlertBadRequest, kAlertAsnParse, kAlertBadCrl};
  for (const auto& [name, kind] : objects) {
    for (Kind loader : {kRequest, kCertificate, kCrl}) {
      SCOPED_TRACE(std::string(name) + " by loader " + std::to_string(loader));
      u32 handle = 99;
      const u16 code = Load(loader, objects_.der(name), &handle);
      // The array is indexed by the loader and not by the object: a certificate given to LOADREQ
      // is a bad request, a request given to LOADCRT a parse error.
      EXPECT_EQ(code, loader == kind ? 0 : refused[loader]);
      EXPECT_EQ(handle != 0, loader == kind);
    }
  }
  for (Kind loader : {kRequest, kCertificate, kCrl}) {
    u32 handle = 99;
    // The bytes are a SEQUENCE of three octets holding INTEGER 1, then one octet FF too many. That
    // is no single DER value, so all three loaders give the same parse alert instead of their own
    // refusals.
    EXPECT_EQ(Load(loader, Hex("3003020101FF"), &handle), kAlertAsnParse);
    EXPECT_EQ(handle, 0u);
  }
}

// Two keys serve all rows: the root's, which signed the leaves and the lists, and the request's,
// which is the wrong key for those. The same check is thus seen to pass with one and fail with the
// other.
TEST_F(X509ExportsTest, SignatureChecks) {
  const Bytes ca = objects_.der("ca");
  Num e = Slot(), n = Slot();
  u16 bits = 0, status = 0;
  const u32 caLen = static_cast<u32>(ca.size());
  // Later rows depend on this key, so a failure has to stop the test here and not show up as a run
  // of hash mismatches.
  ASSERT_EQ(GETCRTPK(ca.data(), &caLen, &bits, e.data(), n.data(), &status), 0);
  Num otherE = Slot(), otherN = Slot();
  u16 otherBits = 0;
  const Bytes request = objects_.der("req-sha1");
  const u32 requestLen = static_cast<u32>(request.size());
  ASSERT_EQ(GETREQPK(request.data(), &requestLen, &otherBits, otherE.data(), otherN.data(), &status), 0);
  // A byte of a name value changed: the TBS part no longer matches.
  auto flipped = [](Bytes der, const std::string& in, size_t offset = 0) {
    // The DER is searched as a string, zero octets included, and the first match is taken. For
    // "Qel Root" in the list that is a byte of its issuer name.
    const std::string s(der.begin(), der.end());
    const size_t at = s.find(in);
    EXPECT_NE(at, std::string::npos);
    // Flipping the lowest bit keeps every length and tag as it was and turns a digit into another
    // digit, so the object still parses and only the signature fails. Offset 13 in a UTCTime skips
    // tag, length and eleven digits to reach the twelfth. When the text is not found, byte 0 is
    // changed so that the index stays in range.
    der[at == std::string::npos ? 0 : at + offset] ^= 0x01;
    return der;
  };
  using Check = u16 (*)(const u8*, const u32*, const u16*, const u16*, const u16*, u16*);
  // One call of a check. Without withKey all three key arguments are null and caKey has no effect.
  struct Case {
    const char* what;
    Check check;
    Bytes der;
    bool withKey;
    bool caKey;  // else the request's key
    u16 code;
  };
  // A changed object and a wrong key both end in the hash mismatch, so a caller cannot tell them
  // apart. The parse alert covers more than bad DER for certificates: a missing key where the
  // certificate is not taken for self-issued, a sha256 signature, and an object of another kind
  // all give it.
  const Case cases[] = {
      {"request, own key", CHKREQ, request, false, false, 0},
      {"request, md5", CHKREQ, objects_.der("req-md5"), false, false, 0},
      {"request, its key given", CHKREQ, request, true, false, 0},
      {"request, another key", CHKREQ, request, true, true, kAlertHashMismatch},
      {"request, changed", CHKREQ, flipped(request, "Request One"), false, false, kAlertHashMismatch},
      {"request given a certificate", CHKREQ, ca, false, false, kAlertBadRequest},
      {"self-issued", CHKCRT, objects_.der("self"), false, false, 0},
      // The last digit of its notBefore seconds.
      {"self-issued, changed", CHKCRT, flipped(objects_.der("self"), "\x17\x0D", 13), false, false, kAlertHashMismatch},
      // A subjectAltName e-mail without an issuerAltName one: not taken for
      // self-issued, however the names agree.
      {"self-signed root with an e-mail", CHKCRT, ca, false, false, kAlertAsnParse},
      {"root, its own key given", CHKCRT, ca, true, true, 0},
      {"leaf, its issuer's key", CHKCRT, objects_.der("leaf"), true, true, 0},
      {"leaf v1, its issuer's key", CHKCRT, objects_.der("leaf-v1"), true, true, 0},
      {"leaf, no key", CHKCRT, objects_.der("leaf"), false, false, kAlertAsnParse},
      {"leaf, another key", CHKCRT, objects_.der("leaf"), true, false, kAlertHashMismatch},
      // Issuer and subject agree, their alternative e-mails do not.
      {"alternative names differ", CHKCRT, objects_.der("san"), false, false, kAlertAsnParse},
      {"sha256", CHKCRT, objects_.der("sha256"), true, true, kAlertAsnParse},
      {"certificate given a request", CHKCRT, request, false, false, kAlertAsnParse},
      {"list", CHKCRL, objects_.der("crl"), true, true, 0},
      {"list by Python", CHKCRL, objects_.der("crl-py"), true, true, 0},
      {"list, changed", CHKCRL, flipped(objects_.der("crl"), "Qel Root"), true, true, kAlertHashMismatch},
      {"list, another key", CHKCRL, objects_.der("crl"), true, false, kAlertHashMismatch},
      {"list given a certificate", CHKCRL, ca, true, true, kAlertBadCrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u32 len = static_cast<u32>(c.der.size());
    // The three pointers are set or null together here; a key given in part is tried separately
    // after the loop.
    const u16* keyBits = c.withKey ? (c.caKey ? &bits : &otherBits) : nullptr;
    const u16* keyE = c.withKey ? (c.caKey ? e.data() : otherE.data()) : nullptr;
    const u16* keyN = c.withKey ? (c.caKey ? n.data() : otherN.data()) : nullptr;
    status = 0xFFFF;
    EXPECT_EQ(c.check(c.der.data(), &len, keyBits, keyE, keyN, &status), c.code);
    EXPECT_EQ(status, c.code);
  }
  // CHKREQ takes the key only when all three are given, and reads the bit
  // length from n.
  const u16 wrongBits = 1024;
  // The given length is a fixed 1024 whatever the key really has, and the check still passes.
  EXPECT_EQ(CHKREQ(request.data(), &requestLen, &wrongBits, otherE.data(), otherN.data(), &status), 0);
  // The root's key would fail here, as the row with another key shows. With n missing the
  // incomplete key is dropped, and the request is checked with the key it carries.
  EXPECT_EQ(CHKREQ(request.data(), &requestLen, &bits, e.data(), nullptr, &status), 0);
  const Bytes self = objects_.der("self");
  const u32 selfLen = static_cast<u32>(self.size());
  // CHKCRT treats a partial key the same way: with e missing, the self-issued certificate is
  // checked as if no key had been given.
  EXPECT_EQ(CHKCRT(self.data(), &selfLen, &bits, nullptr, n.data(), &status), 0);
}

// The public keys agree with `openssl rsa -pubin -text` of the keys that
// openssl takes from the same objects.
TEST_F(X509ExportsTest, PublicKeysAgreeWithOpenssl) {
  // The command makes openssl print the object's public key as PEM; request chooses between
  // GETREQPK and GETCRTPK for the same object.
  struct Case {
    const char* object;
    const char* command;
    bool request;
  };
  const Case cases[] = {
      {"req-sha1", "req -inform DER -in req-sha1.der -noout -pubkey", true},
      {"req-md5", "req -inform DER -in req-md5.der -noout -pubkey", true},
      {"ca", "x509 -inform DER -in ca.der -noout -pubkey", false},
      {"leaf-v1", "x509 -inform DER -in leaf-v1.der -noout -pubkey", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    // Each row overwrites pub.pem, so the second openssl call has to follow at once, before the
    // next row.
    PutFile(objects_.path("pub.pem"), objects_.Openssl(c.command));
    const std::string text = objects_.Openssl("rsa -pubin -in pub.pem -noout -text");
    std::map<std::string, std::string> numbers;
    std::string current;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 asks whether the line starts with the word. A modulus runs over
      // several lines, so current stays "n" until the exponent line clears it.
      if (line.rfind("Modulus:", 0) == 0) current = "n";
      else if (line.rfind("Exponent:", 0) == 0) {
        // In "Exponent: 65537 (0x10001)" x is the place of the bracket. Three characters are
        // skipped and everything up to the closing bracket is kept, which gives 10001.
        const size_t x = line.find("(0x");
        for (char ch : line.substr(x + 3, line.find(')') - x - 3)) numbers["e"] += static_cast<char>(std::toupper(ch));
        current = "";
      } else if (line.rfind("Public-Key:", 0) == 0) {
        // From "Public-Key: (1024 bit)" the part between the bracket and the next space is taken,
        // which gives 1024.
        numbers["bits"] = line.substr(line.find('(') + 1, line.find(' ', line.find('(')) - line.find('(') - 1);
      } else if (!current.empty()) {
        // Only hex digits are kept, which drops the indentation and the colons between octets;
        // upper case matches the text of NumHex.
        for (char ch : line)
          if (std::isxdigit(static_cast<unsigned char>(ch))) numbers[current] += static_cast<char>(std::toupper(ch));
      }
    }
    // openssl puts 00 before a modulus whose top bit is set, to keep it positive. Leading zeros
    // go, so that only the number itself is compared.
    numbers["n"] = numbers["n"].substr(numbers["n"].find_first_not_of('0'));
    const Bytes der = objects_.der(c.object);
    const u32 len = static_cast<u32>(der.size());
    Num e = Slot(), n = Slot();
    u16 bits = 0, status = 0xFFFF;
    const u16 code = c.request ? GETREQPK(der.data(), &len, &bits, e.data(), n.data(), &status)
                               : GETCRTPK(der.data(), &len, &bits, e.data(), n.data(), &status);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::to_string(bits), numbers["bits"]);
    EXPECT_EQ(NumHex(e.data()), numbers["e"]);
    EXPECT_EQ(NumHex(n.data()), numbers["n"]);
  }
  // The other kinds are refused: 31 for a request, 32 for a certificate.
  const Bytes ca = objects_.der("ca"), request = objects_.der("req-sha1"), garbage = Hex("3003020101FF");
  const u32 caLen = static_cast<u32>(ca.size()), requestLen = static_cast<u32>(request.size()), garbageLen = 6;
  Num e = Slot(), n = Slot();
  u16 bits = 0, status = 0;
  EXPECT_EQ(GETREQPK(ca.data(), &caLen, &bits, e.data(), n.data(), &status), kAlertBadRequest);
  // A request gets the certificate alert here, while CHKCRT and LOADCRT answer the same mistake
  // with the parse alert.
  EXPECT_EQ(GETCRTPK(request.data(), &requestLen, &bits, e.data(), n.data(), &status), kAlertBadCertificate);
  EXPECT_EQ(GETREQPK(garbage.data(), &garbageLen, &bits, e.data(), n.data(), &status), kAlertAsnParse);
  EXPECT_EQ(GETCRTPK(garbage.data(), &garbageLen, &bits, e.data(), n.data(), &status), kAlertAsnParse);
}

// One row per check of each export's documented list: the argument left
// out (or made bad) and the (code, parameter) it gives.
TEST_F(X509ExportsTest, ArgumentChecks) {
  // Every row uses the root certificate, even those for request and list exports. They still
  // expect the argument codes, which shows that the arguments are checked before the kind of
  // object is looked at.
  const Bytes der = objects_.der("ca");
  const u32 len = static_cast<u32>(der.size()), zero = 0;
  const u32 handle = Loaded(kCertificate, "ca");
  Num e = Slot(), n = Slot(), longNum = Slot();
  // Element 0 holds the number of digits. One digit passes the length check, so a row fails only
  // at the argument it is about; longNum claims one digit more than a slot has room for.
  e[0] = n[0] = 1;
  longNum[0] = kRsaSlotDigits + 1;
  u16 bits = 1024;
  u8 text[QEL_FIELD_TEXT_ROOM];
  u32 textLen = 0, critical = 0, out = 0;
  // Each path is one character over a limit: 255 for GETREQ and GETCRL, 4095 for GETCRT.
  const std::string longPath(256, 'a'), longerPath(4096, 'a');
  const u32 pathLen = 7, longLen = 256, longerLen = 4096;
  const u8* path = reinterpret_cast<const u8*>("subject");
  const u8* longP = reinterpret_cast<const u8*>(longPath.data());
  const u8* longerP = reinterpret_cast<const u8*>(longerPath.data());
  const u32 none = 0;
  u32 mutableHandle = 0;
  u16 status = 0;
  // The calls capture the locals by reference, so they run against the values current when the
  // loop reaches them, including the status it has just reset.
  struct Case {
    const char* what;
    std::function<u16()> call;
    u16 code, param;
  };
  // The parameter is the argument's position counted from 1. The code mostly separates a missing
  // input (2), a missing output (3), a bad length (5) and a number that is too long (23), but not
  // throughout: a missing n gives 3 in GETREQPK and 2 in GETCRTPK. CHKCRL has rows for a missing
  // key because it requires one, unlike CHKREQ and CHKCRT.
  const Case cases[] = {
      {"CHKREQ der", [&] { return CHKREQ(nullptr, &len, nullptr, nullptr, nullptr, &status); }, 2, 1},
      {"CHKREQ len", [&] { return CHKREQ(der.data(), nullptr, nullptr, nullptr, nullptr, &status); }, 2, 2},
      {"CHKREQ long e", [&] { return CHKREQ(der.data(), &len, &bits, longNum.data(), n.data(), &status); }, 23, 4},
      {"CHKREQ long n", [&] { return CHKREQ(der.data(), &len, &bits, e.data(), longNum.data(), &status); }, 23, 5},
      {"LOADREQ der", [&] { return LOADREQ(nullptr, &len, &out, &status); }, 2, 1},
      {"LOADREQ len", [&] { return LOADREQ(der.data(), nullptr, &out, &status); }, 2, 2},
      {"LOADREQ handle", [&] { return LOADREQ(der.data(), &len, nullptr, &status); }, 3, 3},
      {"FREEREQ handle", [&] { return FREEREQ(nullptr, &status); }, 2, 1},
      {"GETREQ handle", [&] { return GETREQ(nullptr, path, &pathLen, text, &textLen, &status); }, 2, 1},
      {"GETREQ handle 0", [&] { return GETREQ(&none, path, &pathLen, text, &textLen, &status); }, 2, 1},
      {"GETREQ path", [&] { return GETREQ(&handle, nullptr, &pathLen, text, &textLen, &status); }, 2, 2},
      {"GETREQ path length", [&] { return GETREQ(&handle, path, nullptr, text, &textLen, &status); }, 2, 3},
      {"GETREQ text", [&] { return GETREQ(&handle, path, &pathLen, nullptr, &textLen, &status); }, 3, 4},
      {"GETREQ text length", [&] { return GETREQ(&handle, path, &pathLen, text, nullptr, &status); }, 3, 5},
      {"GETREQ path of 256", [&] { return GETREQ(&handle, longP, &longLen, text, &textLen, &status); }, 5, 3},
      {"GETREQPK der", [&] { return GETREQPK(nullptr, &len, &bits, e.data(), n.data(), &status); }, 2, 1},
      {"GETREQPK len", [&] { return GETREQPK(der.data(), nullptr, &bits, e.data(), n.data(), &status); }, 2, 2},
      {"GETREQPK bits", [&] { return GETREQPK(der.data(), &len, nullptr, e.data(), n.data(), &status); }, 2, 3},
      {"GETREQPK e", [&] { return GETREQPK(der.data(), &len, &bits, nullptr, n.data(), &status); }, 2, 4},
      {"GETREQPK n", [&] { return GETREQPK(der.data(), &len, &bits, e.data(), nullptr, &status); }, 3, 5},
      {"CHKCRT der", [&] { return CHKCRT(nullptr, &len, nullptr, nullptr, nullptr, &status); }, 2, 1},
      {"CHKCRT len", [&] { return CHKCRT(der.data(), nullptr, nullptr, nullptr, nullptr, &status); }, 2, 2},
      {"CHKCRT len 0", [&] { return CHKCRT(der.data(), &zero, nullptr, nullptr, nullptr, &status); }, 5, 2},
      {"CHKCRT long e", [&] { return CHKCRT(der.data(), &len, &bits, longNum.data(), n.data(), &status); }, 23, 4},
      {"CHKCRT long n", [&] { return CHKCRT(der.data(), &len, &bits, e.data(), longNum.data(), &status); }, 23, 5},
      {"LOADCRT der", [&] { return LOADCRT(nullptr, &len, &out, &status); }, 2, 1},
      {"LOADCRT len", [&] { return LOADCRT(der.data(), nullptr, &out, &status); }, 2, 2},
      {"LOADCRT handle", [&] { return LOADCRT(der.data(), &len, nullptr, &status); }, 3, 3},
      {"FREECRT handle", [&] { return FREECRT(nullptr, &status); }, 2, 1},
      {"GETCRT handle", [&] { return GETCRT(nullptr, path, &pathLen, text, &textLen, &critical, &status); }, 2, 1},
      {"GETCRT handle 0", [&] { return GETCRT(&none, path, &pathLen, text, &textLen, &critical, &status); }, 2, 1},
      {"GETCRT path", [&] { return GETCRT(&handle, nullptr, &pathLen, text, &textLen, &critical, &status); }, 2, 2},
      {"GETCRT path length", [&] { return GETCRT(&handle, path, nullptr, text, &textLen, &critical, &status); }, 2, 3},
      {"GETCRT text", [&] { return GETCRT(&handle, path, &pathLen, nullptr, &textLen, &critical, &status); }, 3, 4},
      {"GETCRT text length", [&] { return GETCRT(&handle, path, &pathLen, text, nullptr, &critical, &status); }, 3, 5},
      {"GETCRT critical", [&] { return GETCRT(&handle, path, &pathLen, text, &textLen, nullptr, &status); }, 3, 6},
      {"GETCRT path of 4096", [&] { return GETCRT(&handle, longerP, &longerLen, text, &textLen, &critical, &status); },
       5, 3},
      {"GETCRTPK der", [&] { return GETCRTPK(nullptr, &len, &bits, e.data(), n.data(), &status); }, 2, 1},
      {"GETCRTPK len", [&] { return GETCRTPK(der.data(), nullptr, &bits, e.data(), n.data(), &status); }, 2, 2},
      {"GETCRTPK len 0", [&] { return GETCRTPK(der.data(), &zero, &bits, e.data(), n.data(), &status); }, 5, 2},
      {"GETCRTPK bits", [&] { return GETCRTPK(der.data(), &len, nullptr, e.data(), n.data(), &status); }, 2, 3},
      {"GETCRTPK e", [&] { return GETCRTPK(der.data(), &len, &bits, nullptr, n.data(), &status); }, 2, 4},
      {"GETCRTPK n", [&] { return GETCRTPK(der.data(), &len, &bits, e.data(), nullptr, &status); }, 2, 5},
      {"CHKCRL der", [&] { return CHKCRL(nullptr, &len, &bits, e.data(), n.data(), &status); }, 2, 1},
      {"CHKCRL len", [&] { return CHKCRL(der.data(), nullptr, &bits, e.data(), n.data(), &status); }, 2, 2},
      {"CHKCRL len 0", [&] { return CHKCRL(der.data(), &zero, &bits, e.data(), n.data(), &status); }, 5, 2},
      {"CHKCRL bits", [&] { return CHKCRL(der.data(), &len, nullptr, e.data(), n.data(), &status); }, 2, 3},
      {"CHKCRL e", [&] { return CHKCRL(der.data(), &len, &bits, nullptr, n.data(), &status); }, 2, 4},
      {"CHKCRL n", [&] { return CHKCRL(der.data(), &len, &bits, e.data(), nullptr, &status); }, 2, 5},
      {"CHKCRL long e", [&] { return CHKCRL(der.data(), &len, &bits, longNum.data(), n.data(), &status); }, 23, 4},
      {"CHKCRL long n", [&] { return CHKCRL(der.data(), &len, &bits, e.data(), longNum.data(), &status); }, 23, 5},
      {"LOADCRL der", [&] { return LOADCRL(nullptr, &len, &out, &status); }, 2, 1},
      {"LOADCRL len", [&] { return LOADCRL(der.data(), nullptr, &out, &status); }, 2, 2},
      {"LOADCRL handle", [&] { return LOADCRL(der.data(), &len, nullptr, &status); }, 3, 3},
      {"FREECRL handle", [&] { return FREECRL(nullptr, &status); }, 2, 1},
      {"GETCRL handle", [&] { return GETCRL(nullptr, path, &pathLen, text, &textLen, &critical, &status); }, 2, 1},
      {"GETCRL handle 0", [&] { return GETCRL(&none, path, &pathLen, text, &textLen, &critical, &status); }, 2, 1},
      {"GETCRL path", [&] { return GETCRL(&handle, nullptr, &pathLen, text, &textLen, &critical, &status); }, 2, 2},
      {"GETCRL path length", [&] { return GETCRL(&handle, path, nullptr, text, &textLen, &critical, &status); }, 2, 3},
      {"GETCRL text", [&] { return GETCRL(&handle, path, &pathLen, nullptr, &textLen, &critical, &status); }, 3, 4},
      {"GETCRL text length", [&] { return GETCRL(&handle, path, &pathLen, text, nullptr, &critical, &status); }, 3, 5},
      {"GETCRL critical", [&] { return GETCRL(&handle, path, &pathLen, text, &textLen, nullptr, &status); }, 3, 6},
      {"GETCRL path of 256", [&] { return GETCRL(&handle, longP, &longLen, text, &textLen, &critical, &status); }, 5, 3},
      {"DERSIZE handle", [&] { return DERSIZE(nullptr, &out, &status); }, 2, 1},
      {"DERSIZE size", [&] { return DERSIZE(&handle, nullptr, &status); }, 2, 2},
      {"DERCREA handle", [&] { return DERCREA(nullptr, text, &out, &status); }, 2, 1},
      {"DERCREA der", [&] { return DERCREA(&handle, nullptr, &out, &status); }, 2, 2},
      {"DERCREA len", [&] { return DERCREA(&handle, text, nullptr, &status); }, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the reset, a call that raised no alert could pass on the parameter left by the row
    // before.
    ResetAlertsForTests();
    status = 0xFFFF;
    EXPECT_EQ(c.call(), c.code);
    EXPECT_EQ(status, c.code);
    EXPECT_EQ(LastAlertParam, c.param);
  }
  // The longest paths are taken.
  const u32 maxShort = 255, maxLong = 4095;
  // The path names nothing in the certificate, yet the code is 0: an unknown field is an empty
  // text and no error.
  EXPECT_EQ(GETCRT(&handle, longerP, &maxLong, text, &textLen, &critical, &status), 0);
  // This call gets past the argument checks, so it needs a real request; the certificate handle
  // used above would be refused for its kind.
  mutableHandle = Loaded(kRequest, "req-sha1");
  EXPECT_EQ(GETREQ(&mutableHandle, longP, &maxShort, text, &textLen, &status), 0);
}

// Every handle export given a handle of every other kind, a freed handle
// and 0: the export's own alert and nothing changed, or the empty slot.
TEST_F(X509ExportsTest, HandlesKnowTheirKind) {
  const u32 request = Loaded(kRequest, "req-sha1");
  const u32 certificate = Loaded(kCertificate, "ca");
  const u32 crl = Loaded(kCrl, "crl");
  // The same certificate DER is stored under another kind, so what counts is the kind recorded
  // with the slot and not the content. release() gives up the test's own hold on the tree.
  const u32 message = ObjPut(Parsed(objects_.der("ca")).release(), kObjPkcs7);
  const Num e = NumOf("10001"), n = NumOf("C0DEC0DEC0DEC0DEC0DEC0DEC0DEC0DEC0DEC0DEC0DEC0DEC0DEC0DEC0DEC0DE");
  const u16 bits = 256;
  u32 key = 0;
  u16 status = 0;
  // A key with only its public parts is enough to occupy a slot with a kind that none of these
  // exports accepts.
  ASSERT_EQ(RSAPACK(&bits, e.data(), n.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &key, &status), 0);
  u32 freed = Loaded(kCertificate, "leaf");
  ASSERT_EQ(FREECRT(&freed, &status), 0);
  ASSERT_EQ(freed, 0u);
  freed = Loaded(kCertificate, "leaf");
  // FREECRT writes 0 into the variable it is given, so the old number has to be copied first. No
  // load may follow, because the freed slot would be given out again and the number would then
  // name a live object.
  const u32 stale = freed;
  ASSERT_EQ(FREECRT(&freed, &status), 0);
  // The first three handles stand in the order of Kind, which lets the loops compare i with k.
  // Index 5 is the freed handle.
  const u32 handles[] = {request, certificate, crl, message, key, stale};
  const Kind kinds[] = {kRequest, kCertificate, kCrl};
  const u16 own[] = {kAlertBadRequest, kAlertBadCertificate, kAlertBadCrl};
  using Free = u16 (*)(u32*, u16*);
  const Free frees[] = {FREEREQ, FREECRT, FREECRL};
  const char* const paths[] = {"version", "version", "version"};
  for (int k = 0; k < 3; ++k) {
    for (u32 i = 0; i < 6; ++i) {
      if (static_cast<int>(i) == k) continue;
      SCOPED_TRACE("export kind " + std::to_string(k) + ", handle " + std::to_string(i));
      const Text t = Get(kinds[k], handles[i], paths[k]);
      // Reading through the freed handle gives the same alert as reading an object of the wrong
      // kind, although freeing it again succeeds.
      EXPECT_EQ(t.code, own[k]);
      EXPECT_EQ(t.len, 0u);
      // The free gets a copy, since it may write to its argument and the handles array is needed
      // again.
      u32 variable = handles[i];
      ResetAlertsForTests();
      const u16 code = frees[k](&variable, &status);
      if (i == 5) {
        // A freed handle names an empty slot: nothing to free.
        EXPECT_EQ(code, 0);
        EXPECT_EQ(variable, 0u);
      } else {
        EXPECT_EQ(code, own[k]);
        EXPECT_EQ(variable, handles[i]);
        // A refused free must leave the object in its slot, so it is looked up once more without
        // regard to kind.
        EXPECT_NE(ObjGet(handles[i], kHdlAnyKind), nullptr);
      }
    }
    u32 zero = 0;
    // A variable holding 0 is a harmless free, whereas a null pointer to the variable is an
    // argument error.
    EXPECT_EQ(frees[k](&zero, &status), 0);
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(Get(kinds[k], 0, "version").code, 2);
  }
  // DERSIZE and DERCREA take the three kinds and treat others as empty.
  for (u32 i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    u32 size = 99, len = 99;
    std::vector<u8> der(8192);
    EXPECT_EQ(DERSIZE(&handles[i], &size, &status), 0);
    // For a handle that is not one of the three kinds DERSIZE reports success with size 0 and
    // DERCREA fails, so a caller has to look at the size as well as the code.
    const u16 code = DERCREA(&handles[i], der.data(), &len, &status);
    if (i < 3) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(len, size);
      EXPECT_GT(size, 0u);
    } else {
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(code, kAlertNoMemory);
      EXPECT_EQ(len, 0u);
    }
  }
  // 300 lies beyond the table's 256 slots and is treated like an empty slot.
  const u32 outside = 300;
  u32 size = 99;
  EXPECT_EQ(DERSIZE(&outside, &size, &status), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(CrlRevokedList(crl)->count, 2u);
  EXPECT_EQ(CrlRevokedList(certificate), nullptr);
}

// All kinds share the same 256 slots, so a table full of certificates leaves no room for a request
// or a list either.
TEST_F(X509ExportsTest, TheTableHoldsAtMost256Objects) {
  const Bytes der = objects_.der("leaf");
  std::vector<u32> handles;
  for (int i = 0; i < 256; ++i) {
    u32 handle = 0;
    ASSERT_EQ(Load(kCertificate, der, &handle), 0);
    handles.push_back(handle);
  }
  // std::unique only finds neighbouring duplicates, hence the sort. 256 different handles with 1
  // as the smallest and 256 as the largest can only be the whole range.
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::unique(handles.begin(), handles.end()), handles.end());
  EXPECT_EQ(handles.front(), 1u);
  EXPECT_EQ(handles.back(), 256u);
  for (Kind kind : {kRequest, kCertificate, kCrl}) {
    u32 handle = 99;
    EXPECT_EQ(Load(kind, objects_.der(kind == kRequest ? "req-sha1" : kind == kCertificate ? "ca" : "crl"), &handle),
              kAlertSupport);
    EXPECT_EQ(handle, 0u);
  }
  // Freed slots are given again.
  u32 h = 17;
  u16 status = 0;
  ASSERT_EQ(FREECRT(&h, &status), 0);
  u32 handle = 0;
  EXPECT_EQ(Load(kCrl, objects_.der("crl"), &handle), 0);
  // Slot 17 is the only free one, so the list must land there although a certificate held it
  // before: a slot is not tied to a kind.
  EXPECT_EQ(handle, 17u);
}

TEST_F(X509ExportsTest, FieldExports) {
  const u32 request = Loaded(kRequest, "req-sha1");
  const u32 certificate = Loaded(kCertificate, "ca");
  const u32 crl = Loaded(kCrl, "crl");
  // A critical of 7 means the export did not write it; 0 and 1 are answers for fields inside an
  // extension.
  struct Case {
    Kind kind;
    u32 handle;
    const char* path;
    std::string text;
    u32 len;
    u32 critical;
  };
  // Text and length are compared separately because they need not agree: digitalSignature gives
  // "1" with length 2, reasonCode gives "1" with length 1. The list has two revoked entries and
  // the path asks for number 2, so entries count from 1. crlExtensions exists but only holds other
  // fields, so its own text is empty.
  const Case cases[] = {
      {kRequest, request, "version", "V1 (0)", 6, 7},
      {kRequest, request, "subject.commonName", "Request One", 11, 7},
      {kRequest, request, "subject.nothing", "", 0, 7},
      // The third part keeps its dots: one label that names nothing.
      {kRequest, request, "subject.commonName.x.y", "", 0, 7},
      {kCertificate, certificate, "version", "V3 (2)", 6, 7},
      {kCertificate, certificate, "extensions.keyUsage.digitalSignature", "1", 2, 1},
      {kCertificate, certificate, "extensions.nsComment", "A comment", 9, 0},
      {kCertificate, certificate, "issuer.commonName", "Qel Root", 8, 7},
      {kCrl, crl, "version", "V2 (1)", 6, 7},
      {kCrl, crl, "revokedCertificates.2.crlEntryExtensions.reasonCode", "1", 1, 0},
      {kCrl, crl, "crlExtensions", "", 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Text t = Get(c.kind, c.handle, c.path);
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.len, c.len);
    EXPECT_EQ(t.critical, c.critical);
  }
  // A serial too long for the bound: alert 6 on the text, an empty text.
  const Bytes serial = Tlv(0x02, SeededBytes(2050, 1));
  u32 handle = 0;
  // The load must succeed, since the serial of 2050 octets matters only once its text is asked
  // for. The optional version is left out, and one name serves as both issuer and subject.
  ASSERT_EQ(Load(kCertificate, SignedDer(Tlv(0x30, Join({serial, kAlgorithm, kName, kValidity, kName, kSpki}))), &handle), 0);
  ResetAlertsForTests();
  const Text t = Get(kCertificate, handle, "serialNumber");
  EXPECT_EQ(t.code, kAlertBadOutputLength);
  // Position 4 is the text argument of GETCRT.
  EXPECT_EQ(LastAlertParam, 4);
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.len, 0u);
}

// The exported DER must match the input octet for octet, not merely mean the same, because the
// signature covers those exact octets.
TEST_F(X509ExportsTest, DerOfLoadedObjectsIsTheirInput) {
  for (const auto& [name, kind] : {std::pair<const char*, Kind>{"req-sha1", kRequest}, {"ca", kCertificate},
                                    {"crl", kCrl}, {"crl-py", kCrl}}) {
    SCOPED_TRACE(name);
    const u32 handle = Loaded(kind, name);
    u32 size = 0, len = 0;
    u16 status = 0;
    ASSERT_EQ(DERSIZE(&handle, &size, &status), 0);
    EXPECT_EQ(size, objects_.der(name).size());
    // DERCREA is given no room to check against: len goes in as 0 and the call still succeeds. The
    // buffer therefore has to be sized from DERSIZE beforehand.
    Bytes der(size);
    ASSERT_EQ(DERCREA(&handle, der.data(), &len, &status), 0);
    EXPECT_EQ(len, size);
    PutBytes(objects_.path("out.der"), der);
    int rc = 0;
    // The comparison is with the file on disk, not with the copy in memory that was loaded. cmp
    // exits with 0 only when the files are identical.
    Shell("cmp '" + objects_.path("out.der") + "' '" + objects_.path(std::string(name) + ".der") + "'", &rc);
    EXPECT_EQ(rc, 0);
  }
}

}  // namespace
}  // namespace qel
