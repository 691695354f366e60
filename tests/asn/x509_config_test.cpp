// Generation configuration files: the readers on a table of files with the
// exact reasons they log, every label of the three trees against its slot,
// CRLF files, the date check against Python's datetime, whole-file reads at
// the capacity, translation tables, bit lengths against Python's
// int.bit_length and key-file digests against asn1parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "asn/key_file.h"
#include "asn/x509_config.h"
#include "key_testing.h"
#include "support/alerts.h"
#include "support/convert.h"
#include "support/trace.h"

namespace qel {
namespace {

// Runs the configuration readers and their helper functions on small inputs and compares results,
// logged reasons and outputs with fixed tables or with an outside program. For the readers, a text
// goes into a scratch file, ReadFile picks the reader by Kind, and a Reading carries copies of
// everything the test looks at. The remaining tests call one function directly; the date, bit
// length and digest tests pass their samples to Python or the openssl command through scratch
// files. StatusWord and the trace are shared by the whole process, so they are reset around calls
// whose alert or log matters.
enum Kind { kReq, kCrt, kCrl };

// One configuration file read by the reader of its kind: the result, the
// reasons logged, the slots and the lines counted.
struct Reading {
  u16 result = 0;
  u16 status = 0;  // the status word afterwards
  std::vector<std::string> reasons;
  std::vector<std::string> slots;
  u32 lines = 0;
};

// Runs one reader with clean alerts and its own trace log. The record is local, so its slots are
// copied into the Reading as strings before it goes away.
Reading ReadFile(Kind kind, const std::string& path) {
  Reading r;
  ResetAlertsForTests();
  TraceLogFile log(1);
  CfgReqRec req;
  CfgCrtRec crt;
  CfgCrlRec crl;
  // The records start full of 0x55, not zeros, so a slot that the reader fails to clear shows up
  // as rubbish instead of passing for an empty one.
  std::memset(&req, 0x55, sizeof req);
  std::memset(&crt, 0x55, sizeof crt);
  std::memset(&crl, 0x55, sizeof crl);
  // The slot count is passed by hand for each kind: 12, 48 and 17. EveryLabelReachesItsSlot walks
  // exactly the slots kept here, so a count that is too small would silently leave the last ones
  // untested.
  auto keep = [&r](const CfgSlot* slots, size_t n) {
    for (size_t i = 0; i < n; ++i) r.slots.emplace_back(slots[i]);
  };
  switch (kind) {
    case kReq:
      r.result = CfgReadReq(path.c_str(), &req, &r.lines);
      keep(req.slot, 12);
      break;
    case kCrt:
      r.result = CfgReadCrt(path.c_str(), &crt, &r.lines);
      keep(crt.slot, 48);
      break;
    case kCrl:
      r.result = CfgReadCrl(path.c_str(), &crl, &r.lines);
      keep(crl.slot, 17);
      break;
  }
  // The status word is taken straight after the reader, before the log is stopped, so that it
  // reflects the reader alone. The reasons are collected once the log has been stopped.
  r.status = StatusWord;
  log.Stop();
  r.reasons = log.Reasons();
  return r;
}

class ConfigTest : public ::testing::Test {
 protected:
  // Alerts and trace outlive a test, so both are put back here, even when an assertion has ended
  // the test early.
  void TearDown() override {
    ResetTraceForTests();
    ResetAlertsForTests();
  }
  // Each call overwrites the same "config" file, so a test can read many texts in turn without one
  // leaking into the next.
  Reading Read(Kind kind, const std::string& text) {
    PutFile(dir / "config", text);
    return ReadFile(kind, dir / "config");
  }
  // googletest builds a new fixture for each test, so each test gets its own directory object.
  ScratchDir dir{"qel_config_"};
};

const std::string kReqBase = "version = 0\nalgorithm = rsaEncryption\nsignedWith = sha1WithRSAEncryption\n";
const std::string kCrtBase =
    "version = 2\nalgorithm = rsaEncryption\nsignedWith = sha1WithRSAEncryption\n"
    "validity.notBefore = 240101000000Z\nvalidity.notAfter = 20341231235959Z\n";
const std::string kCrlBase = "version = 1\nsignedWith = sha1WithRSAEncryption\nthisUpdate = 240101000000Z\n";

TEST_F(ConfigTest, ReadersOnATableOfFiles) {
  const std::string m = "PARAMETRO MANCANTE NEL CONFIG=";
  struct Case {
    const char* what;
    Kind kind;
    std::string text;
    u16 result;
    std::vector<std::string> reasons;
    // The default of -1 means that no slot is compared. Rows that fail can name one too, to show
    // what had been stored before the failure.
    int slot = -1;  // a slot to look at, and its text
    std::string slotText = "";
  } cases[] = {
      {"a subject common name", kReq, kReqBase + "subject.commonName = Test CA\n", 0, {}, 9, "Test CA"},
      {"a group without a slot", kReq, kReqBase + "subject.commonName = A\nsubject = x\n", 4,
       {"ERRORE IN CONFIG: label-tag inesistente=3", "ERRORE 4 NEL FORMATO FILE CONFIG RIGA 5"}},
      {"no blanks around '='", kCrt, kCrtBase + "issuer.commonName=Root\n", 0, {}, 8, "Root"},
      {"a label that starts with a blank", kCrt, kCrtBase + "issuer.commonName=Root\n issuer.commonName=Root\n", 3,
       {"ERRORE IN CONFIG: label-tag inesistente", "ERRORE 3 NEL FORMATO FILE CONFIG RIGA 7"}},
      {"a group without a slot in a certificate", kCrt, kCrtBase + "issuer.commonName=R\nextensions = 1\n", 4,
       {"ERRORE IN CONFIG: label-tag inesistente =5", "ERRORE 4 NEL FORMATO FILE CONFIG RIGA 7"}},
      {"a leaf followed by a part", kReq, "version = 0\nalgorithm = a\nversion.signedWith = 1\nsubject.commonName=x\n",
       0, {}, 2, "1"},
      {"skipped lines count", kReq, "# comment\n\n/ slash\n" + kReqBase + "subject.commonName = x\nno equals\n", 5,
       {"ERRORE 5 NEL FORMATO FILE CONFIG RIGA 8"}},
      {"a value with '='", kReq, kReqBase + "subject.commonName = a = b\n", 0, {}, 9, "a = b"},
      {"trailing blanks, tabs and CRs", kReq, kReqBase + "subject.commonName = \t Test \t \r\r\n", 0, {}, 9, "Test"},
      {"an empty value", kReq, kReqBase + "attributes.emailAddress = a@b\nsubject.commonName =  \t\n", 5,
       {"ERRORE 5 NEL FORMATO FILE CONFIG RIGA 5"}},
      {"'=' first", kReq, kReqBase + "attributes.emailAddress = a@b\n= x\n", 5,
       {"ERRORE 5 NEL FORMATO FILE CONFIG RIGA 5"}},
      {"an unknown attribute", kReq, kReqBase + "attributes.emailAddress = a@b\nsubject.cn = x\n", 3,
       {"ERRORE IN CONFIG: label-tag inesistente", "ERRORE 3 NEL FORMATO FILE CONFIG RIGA 5"}},
      {"labels are case-sensitive", kReq, kReqBase + "attributes.emailAddress = a@b\nVersion = 1\n", 3,
       {"ERRORE IN CONFIG: label-tag inesistente", "ERRORE 3 NEL FORMATO FILE CONFIG RIGA 5"}},
      {"the e-mail attribute suffices", kReq, kReqBase + "attributes.emailAddress = a@b.it\n", 0, {}, 10, "a@b.it"},
      {"a later line wins", kReq, kReqBase + "subject.commonName = one\nsubject.commonName = two\n", 0, {}, 9, "two"},
      {"an empty request", kReq, "", 6,
       {m + "version           ", m + "algorithm         ", m + "signedWith        ", m + "commonName or emailAddress"}},
      {"an error, then a missing value", kReq, "version = 0\nsubject = x\n", 6,
       {"ERRORE IN CONFIG: label-tag inesistente=3", "ERRORE 4 NEL FORMATO FILE CONFIG RIGA 2",
        m + "algorithm         ", m + "signedWith        ", m + "commonName or emailAddress"},
       0, "0"},
      {"an empty certificate", kCrt, "", 6,
       {m + "version   ", m + "algorithm ", m + "signedWith", m + "notBefore ", m + "notAfter  ",
        m + "commonName or emailAddress "}},
      {"no notAfter: no date is tested", kCrt,
       "version = 2\nalgorithm = a\nsignedWith = b\nvalidity.notBefore = 1\nissuer.commonName = R\n", 6,
       {m + "notAfter  "}},
      {"the issuer's e-mail suffices", kCrt, kCrtBase + "extensions.issuerAltName.emailAddress = ca@b\n", 0, {}, 9,
       "ca@b"},
      {"a bad notBefore stops the date tests", kCrt,
       "version = 2\nalgorithm = a\nsignedWith = b\nvalidity.notBefore = 501231235959Z\n"
       "validity.notAfter = 19990229120000Z\nissuer.commonName = R\n",
       250, {"FORMATO DATA NON VALIDO=501231235959Z"}},
      {"a bad notAfter", kCrt,
       "version = 2\nalgorithm = a\nsignedWith = b\nvalidity.notBefore = 240101000000Z\n"
       "validity.notAfter = 19990229120000Z\nissuer.commonName = R\n",
       250, {"FORMATO DATA NON VALIDO=19990229120000Z"}},
      {"a bad private key usage date", kCrt,
       kCrtBase + "issuer.commonName = R\nextensions.privateKeyUsagePeriod.notAfter = 2401010000Z\n", 250,
       {"FORMATO DATA PKUP NON VALIDO=2401010000Z"}},
      {"both authority key identifiers", kCrt,
       kCrtBase + "issuer.commonName = R\nextensions.authorityKeyIdentifier.keyIdentifier = 00AB\n"
                  "extensions.authorityKeyIdentifier.authorityCertIssuer = ca.der\n",
       6, {"ERR CONF: sono presenti sia AKIkeyIdentifier che AKIauthorityCertIssuer"}},
      {"a revocation list", kCrl, kCrlBase + "crlExtensions.issuerAltName.emailAddress = ca@b\n", 0, {}, 9, "ca@b"},
      {"an empty revocation list", kCrl, "", 6, {m + "version   ", m + "signedWith", m + "thisUpdate"}},
      {"a bad nextUpdate", kCrl, kCrlBase + "nextUpdate = 241301000000Z\n", 250,
       {"FORMATO DATA NON VALIDO=241301000000Z"}},
      {"a bad thisUpdate", kCrl, "version = 1\nsignedWith = s\nthisUpdate = 24010100000Z\n", 250,
       {"FORMATO DATA NON VALIDO=24010100000Z"}},
      {"a request label in a revocation list", kCrl, kCrlBase + "subject.commonName = x\n", 3,
       {"ERRORE IN CONFIG: label-tag inesistente", "ERRORE 3 NEL FORMATO FILE CONFIG RIGA 4"}},
      // A line of more than 255 characters is read in pieces: the first is
      // stored cut, the next is no "label-tag = value".
      {"a long line", kReq, kReqBase + "subject.commonName = " + std::string(300, 'a') + "\n", 5,
       {"ERRORE 5 NEL FORMATO FILE CONFIG RIGA 5"}, 9, std::string(255 - 21, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reading r = Read(c.kind, c.text);
    EXPECT_EQ(r.result, c.result);
    // The whole list is compared, so an extra reason or a changed order fails as well as a missing
    // one. Blanks inside the texts count: the labels are padded to a different width for each kind
    // of file.
    EXPECT_EQ(r.reasons, c.reasons);
    // Every failure raises 36; a reading that passes raises nothing.
    EXPECT_EQ(r.status, c.result ? kAlertBadConfiguration : 0);
    if (c.slot >= 0) {
      EXPECT_EQ(r.slots[c.slot], c.slotText);
    }
  }
}

// A file that cannot be opened behaves like one with no lines: the reason for the open failure
// comes first, then the required values are reported missing, which decides the result.
TEST_F(ConfigTest, MissingFileAndLineCount) {
  const std::string missing = dir / "absent.cfg";
  Reading r = ReadFile(kCrt, missing);
  EXPECT_EQ(r.result, kCfgMissing);  // the required values are tested too
  // Stops the test here if nothing was logged, since the next line reads the first element.
  ASSERT_FALSE(r.reasons.empty());
  EXPECT_EQ(r.reasons[0], "IMPOSSIBILE APRIRE FILE CONFIG " + missing);
  // The configuration's alert, not the file layer's.
  EXPECT_EQ(r.status, kAlertBadConfiguration);
  EXPECT_EQ(r.lines, 0u);
  for (const std::string& s : r.slots) EXPECT_EQ(s, "");  // zeroed first

  r = Read(kReq, "# one\n\n" + kReqBase + "subject.commonName = x");  // no line feed at the end
  EXPECT_EQ(r.result, 0);
  // Two skipped lines, three from the base and one without a line feed make 6: comments, blank
  // lines and an unfinished last line all count.
  EXPECT_EQ(r.lines, 6u);
  EXPECT_EQ(r.slots[9], "x");
}

// Every label of the three trees, each given its slot number as its value:
// each slot holds its own number, and the slots no label reaches stay empty.
TEST_F(ConfigTest, EveryLabelReachesItsSlot) {
  // The order matters: the position of a name is added to the first name slot, which is 4 for a
  // request and 3 for the other two. So commonName, at position 5, belongs in slot 9 of a request
  // and slot 8 of a certificate.
  const std::vector<std::string> names = {"countryName",      "stateOrProvinceName",    "localityName",
                                          "organizationName", "organizationalUnitName", "commonName"};
  struct Tree {
    Kind kind;
    std::vector<std::pair<std::string, int>> labels;
    // Slots that no label fills. Listing them makes the test check that they stay empty, and a new
    // label for one of them has to move it out of this list.
    std::vector<int> unreached;
  };
  Tree req{kReq, {{"version", 0}, {"algorithm", 1}, {"signedWith", 2}, {"attributes.emailAddress", 10},
                  {"userTranslationTable", 11}},
           {3}};
  Tree crt{kCrt,
           {{"version", 0},
            {"algorithm", 1},
            {"signedWith", 2},
            {"extensions.issuerAltName.emailAddress", 9},
            {"extensions.basicConstraints.isCA", 40},
            {"extensions.basicConstraints.pathLenConstraint", 12},
            {"extensions.certificatePolicy.poliID", 41},
            {"extensions.certificatePolicy.cPSuri", 13},
            {"extensions.certificatePolicy.organization", 14},
            {"extensions.certificatePolicy.noticeNumbers", 15},
            {"extensions.certificatePolicy.explicitText", 16},
            {"extensions.subjectKeyIdentifier", 44},
            {"extensions.authorityKeyIdentifier.keyIdentifier", 45},
            {"extensions.authorityKeyIdentifier.authorityCertIssuer", 46},
            {"userTranslationTable", 47}},
           {}};
  // This array and the two after it are in slot order, with the first slot given in the loop below
  // each: usages fill 17 to 25, types 26 to 32 and the texts 33 to 39. Swapping two names would
  // make the test expect the wrong slots.
  const char* usages[] = {"digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment", "keyAgreement",
                          "keyCertSign",      "cRLSign",        "encipherOnly",    "decipherOnly"};
  for (int i = 0; i < 9; ++i) crt.labels.push_back({std::string("extensions.keyUsage.") + usages[i], 17 + i});
  const char* types[] = {"client", "server", "sMIME", "objectSigning", "cA", "sMIMECA", "objectSigningCA"};
  for (int i = 0; i < 7; ++i) crt.labels.push_back({std::string("extensions.nsCertType.") + types[i], 26 + i});
  const char* urls[] = {"nsBaseUrl",   "nsRevocationUrl", "nsCARevocationUrl", "nsRenewalUrl",
                        "nsPolicyUrl", "nsSSLServerName", "nsComment"};
  for (int i = 0; i < 7; ++i) crt.labels.push_back({std::string("extensions.") + urls[i], 33 + i});
  Tree crl{kCrl,
           {{"version", 0},
            {"signedWith", 2},
            {"crlExtensions.deltaCRLIndicator", 13},
            {"crlExtensions.issuerAltName.emailAddress", 9},
            {"crlExtensions.authorityKeyIdentifier.keyIdentifier", 14},
            {"crlExtensions.authorityKeyIdentifier.authorityCertIssuer", 15},
            {"userTranslationTable", 16}},
           {1, 12}};
  for (int i = 0; i < 6; ++i) {
    req.labels.push_back({"subject." + names[i], 4 + i});
    crt.labels.push_back({"issuer." + names[i], 3 + i});
    crl.labels.push_back({"issuer." + names[i], 3 + i});
  }
  for (Tree* tree : {&req, &crt, &crl}) {
    std::string text;
    // The value is the slot number itself, so a label that lands in the wrong place leaves a
    // number that differs from the index of the slot holding it.
    for (const auto& [label, slot] : tree->labels) text += label + " = " + std::to_string(slot) + "\n";
    // Dates are tested, so the date slots get dates that name their slot.
    if (tree->kind == kCrt)
      text += "validity.notBefore = 240101000010Z\nvalidity.notAfter = 240101000011Z\n"
              "extensions.privateKeyUsagePeriod.notBefore = 240101000042Z\n"
              "extensions.privateKeyUsagePeriod.notAfter = 240101000043Z\n";
    if (tree->kind == kCrl) text += "thisUpdate = 240101000010Z\nnextUpdate = 240101000011Z\n";
    // The two authority key identifier fields exclude each other: the
    // certificate reader stores both and then refuses the file.
    Reading r = Read(tree->kind, text);
    if (tree->kind == kCrt) {
      EXPECT_EQ(r.result, kCfgMissing);
      EXPECT_EQ(r.reasons, std::vector<std::string>{
                               "ERR CONF: sono presenti sia AKIkeyIdentifier che AKIauthorityCertIssuer"});
    } else {
      // A revocation list may carry both authority key identifier fields; this file has them in
      // slots 14 and 15 and still passes. The text is printed on failure because it is built at
      // run time.
      EXPECT_EQ(r.result, 0) << text;
    }
    for (size_t slot = 0; slot < r.slots.size(); ++slot) {
      SCOPED_TRACE(testing::Message() << "kind " << tree->kind << " slot " << slot);
      const std::string& s = r.slots[slot];
      // Three outcomes are told apart here. An unreached slot must be empty, a text of 13
      // characters is a date whose seconds give the slot (240101000042Z holds "42" at position
      // 10), and anything else is a plain number of one or two digits. Seconds stop at 59, which
      // is enough for the highest date slot, 43.
      if (std::find(tree->unreached.begin(), tree->unreached.end(), static_cast<int>(slot)) != tree->unreached.end())
        EXPECT_EQ(s, "");
      else if (s.size() == 13)
        EXPECT_EQ(std::stoi(s.substr(10, 2)), static_cast<int>(slot)) << s;  // a date
      else
        EXPECT_EQ(s, std::to_string(slot));
    }
  }
  // A few codes as numbers.
  struct Code {
    u32 tree;
    const char* label;
    // The numbers fit one byte per label part, the first part highest: issuer.commonName is 3 *
    // 256 + 5 = 773, and extensions.authorityKeyIdentifier.authorityCertIssuer is 5 * 65536 + 14 *
    // 256 + 1 = 331265. A leading "version" counts 0, so version.signedWith gives 2, which is how
    // the table test above gets its value into slot 2.
    u32 code;
  } codes[] = {{kCfgTreeCertificate, "issuer.commonName", 773},
               {kCfgTreeCertificate, "extensions.authorityKeyIdentifier.authorityCertIssuer", 331265},
               {kCfgTreeCertificate, "extensions.nsComment", 1291},
               {kCfgTreeCrl, "crlExtensions.authorityKeyIdentifier.keyIdentifier", 328192},
               {kCfgTreeRequest, "attributes.emailAddress", 1024},
               {kCfgTreeRequest, "subject", 3},
               {kCfgTreeRequest, "version.signedWith", 2}};
  for (const Code& c : codes) {
    std::string label = c.label;
    // Starts at a value that no row expects, so a call that returns 0 without storing a code is
    // noticed.
    u32 code = 99;
    EXPECT_EQ(CfgLabelCode(label.data(), &code, c.tree), 0) << c.label;
    EXPECT_EQ(code, c.code) << c.label;
  }
}

// The text includes a comment, a blank line and a value with trailing blanks, the places where a
// CR left at the end of the line could matter. A line holding nothing but CR LF must be skipped
// like an empty one, and no extra lines may be counted.
TEST_F(ConfigTest, CrlfFileReadsLikeItsLfTwin) {
  const std::string lf = kCrtBase +
                         "issuer.commonName = Root CA\n# note\n\nextensions.nsComment = a comment  \n"
                         "extensions.keyUsage.keyCertSign = 1\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const Reading a = Read(kCrt, lf), b = Read(kCrt, crlf);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(a.slots, b.slots);
  EXPECT_EQ(a.lines, b.lines);
  // Comparing the two readings would not show a mistake common to both, so one value is also
  // checked against fixed text: the blanks and the CR after it are gone.
  EXPECT_EQ(b.slots[39], "a comment");
}

// The split is at the first '=', so a value may contain more of them. Blanks around the value go,
// as do those after the label, but the label's first character stays even if it is a blank: "  =
// b" gives the label " ". An empty label or value gives 5.
TEST_F(ConfigTest, SplitLine) {
  struct Case {
    const char* line;
    u16 result;
    const char* label;
    const char* value;
  } cases[] = {
      {"a = b", 0, "a", "b"},          {"a=b", 0, "a", "b"},        {"a \t= \t b c \t\r\n", 0, "a", "b c"},
      {" a = b", 0, " a", "b"},        {"  = b", 0, " ", "b"},      {"a = b = c", 0, "a", "b = c"},
      {"a = x ", 0, "a", "x"},         {"= b", 5, nullptr, nullptr}, {"a", 5, nullptr, nullptr},
      {"a =", 5, nullptr, nullptr},    {"a = \t ", 5, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // CfgSplitLine works in place, so each row needs a writable copy. On success the buffer itself
    // reads as the label, and value points to the text after the '='.
    std::string line = c.line;
    char* value = nullptr;
    EXPECT_EQ(CfgSplitLine(line.data(), &value), c.result) << c.line;
    // Rows that fail have null expectations, and what the buffer holds after a failure is not
    // tested.
    if (c.result) continue;
    EXPECT_STREQ(line.c_str(), c.label) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
  }
}

// Two-digit years below 50 belong to 20xx and the others to 19xx, and the year must then lie in
// 1970 to 2049. So 491231235959Z passes as 2049 while 500101000000Z is 1950 and fails. A zone is
// required: a final Z, or a sign with exactly four digits, hours up to 23 and minutes up to 59.
TEST(DateCheck, Cases) {
  struct Case {
    const char* text;
    u16 result;
  } cases[] = {
      {"991231235959Z", 0},    {"491231235959Z", 0},     {"500101000000Z", 250},   {"700101000000Z", 0},
      {"691231235959Z", 250},  {"20000229120000Z", 0},   {"19990229120000Z", 250}, {"20040229120000Z", 0},
      {"20240101000000+0100", 0}, {"20240101000000+2400", 250}, {"20240101000000-2359", 0},
      {"20240101000000+0160", 250}, {"20240101000000", 250}, {"240101000000+0100", 0}, {"240101000000Z0", 250},
      {"20240101000000Z ", 250}, {"20240101000000+010", 250}, {"20240101000000+01000", 250},
      {"20240101000000x", 250}, {"20241131000000Z", 250},  {"20241231240000Z", 250}, {"20241231236000Z", 250},
      {"20241231235960Z", 250}, {"20240001000000Z", 250}, {"20240100000000Z", 250}, {"20500101000000Z", 250},
      {"19691231235959Z", 250}, {"2401010000Z", 250},    {"", 250},                {"Z", 250},
      {"240101000000+01a0", 250},
  };
  for (const Case& c : cases) EXPECT_EQ(CfgDateCheck(c.text), c.result) << c.text;
  // A null pointer passes, unlike the empty text in the table, which is refused with 250.
  EXPECT_EQ(CfgDateCheck(nullptr), 0);
}

// 100 000 texts near the valid forms, judged by the check and by Python's
// datetime (Gregorian calendar: within 1970-2049 the same leap years).
TEST(DateCheck, AgreesWithPythonDatetime) {
  // The seed is fixed so that a failing run can be repeated with the same build.
  std::mt19937 rng(20240229);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto two = [](int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return std::string(b);
  };
  std::vector<std::string> texts;
  while (texts.size() < 100000) {
    std::string t;
    const int form = pick(0, 9);
    // Four in ten texts get a two-digit year and five in ten a year from 1965 to 2055, just past
    // both limits. The rest get a number without padding, so 7 or 123 leads to 11 or 13 digits in
    // all, lengths that must be refused.
    if (form < 4) t = two(pick(0, 99));
    else if (form < 9) t = std::to_string(pick(1965, 2055));
    else t = std::to_string(pick(0, 999));
    // Each range runs slightly past the valid one, at the low end too for month and day, so that
    // good and bad fields both turn up often.
    t += two(pick(0, 13)) + two(pick(0, 32)) + two(pick(0, 25)) + two(pick(0, 61)) + two(pick(0, 61));
    // Four of the twelve endings are a plain Z and three a full offset that may be out of range.
    // The others are faulty in form: no zone, a character after the Z, an unknown letter, a digit
    // removed, or an offset with hours alone.
    switch (pick(0, 11)) {
      case 0: break;
      case 1: t += "Z"; t += "0"; break;
      case 2: t += "x"; break;
      case 3: t.pop_back(); t += "Z"; break;
      case 4: case 5: case 6: t += pick(0, 1) ? "+" : "-"; t += two(pick(0, 25)) + two(pick(0, 61)); break;
      case 7: t += "+" + two(pick(0, 25)); break;
      default: t += "Z"; break;
    }
    texts.push_back(t);
  }
  ScratchDir dir("qel_dates_");
  std::string list;
  for (const std::string& t : texts) list += t + "\n";
  PutFile(dir / "dates", list);
  // The script finds the list by replacing its own name in its path, so both files must sit in the
  // same directory under these names. Month lengths and leap years are left to datetime.datetime,
  // and the limits of the offset to datetime.time, so the verdict does not depend on the C++
  // rules.
  const std::string verdicts = RunPython(dir / "dates.py", R"(
import datetime, sys
def valid(t):
    n = 0
    while n < len(t) and t[n] in '0123456789':
        n += 1
    if n == 12:
        t = ('20' if int(t[:2]) < 50 else '19') + t
    elif n != 14:
        return False
    if not 15 <= len(t) <= 19:
        return False
    try:
        d = datetime.datetime(int(t[0:4]), int(t[4:6]), int(t[6:8]), int(t[8:10]), int(t[10:12]), int(t[12:14]))
    except ValueError:
        return False
    if not 1970 <= d.year <= 2049:
        return False
    if t[14] == 'Z':
        return len(t) == 15
    if t[14] in '+-':
        if len(t) != 19 or not all(c in '0123456789' for c in t[15:]):
            return False
        try:
            datetime.time(int(t[15:17]), int(t[17:19]))
        except ValueError:
            return False
        return True
    return False
out = []
for line in open(sys.argv[0].replace('dates.py', 'dates')):
    out.append('1' if valid(line.rstrip('\n')) else '0')
print(''.join(out))
)");
  // One character per text plus the line feed from print. This must hold before the loop indexes
  // the verdicts, and it also catches a script that did not run to its end.
  ASSERT_EQ(verdicts.size(), texts.size() + 1);
  size_t valid = 0, disagreements = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const bool ours = CfgDateCheck(texts[i].c_str()) == 0;
    valid += ours;
    // The counter goes up on each disagreement, but just the first nine texts are printed; the
    // total is checked after the loop.
    if (ours != (verdicts[i] == '1') && ++disagreements < 10) ADD_FAILURE() << texts[i];
  }
  EXPECT_EQ(disagreements, 0u);
  // Both verdicts are well represented.
  EXPECT_GT(valid, 5000u);
  // Together with the lower limit this guards the generator: if nearly all texts were valid, or
  // nearly all invalid, agreement would prove little.
  EXPECT_LT(valid, 95000u);
}

// A file must be smaller than the capacity to succeed: 63 bytes fit in 64, while exactly 64
// already gives 232. An empty file gives 232 as well. When the file is too large, the bytes that
// fit are still delivered and the length says how many.
TEST(FileReadAll, CapacityEmptyAndMissing) {
  ScratchDir dir("qel_readall_");
  const u32 capacity = 64;
  struct Case {
    size_t size;
    u16 result;
  } cases[] = {{63, 0}, {1, 0}, {64, 232}, {65, 232}, {0, 232}};
  for (const Case& c : cases) {
    const Bytes bytes = SeededBytes(c.size, static_cast<u32>(c.size));
    PutBytes(dir / "f", bytes);
    // Eight extra bytes with a known pattern follow the capacity, so a write past the end is seen
    // in the last check of the loop.
    Bytes buffer(capacity + 8, 0xEE);
    // Neither 0 nor a possible length, so the comparison below shows that the length is stored on
    // failure too.
    u32 length = 99;
    ResetAlertsForTests();
    EXPECT_EQ(FileReadAll((dir / "f").c_str(), buffer.data(), &capacity, &length), c.result) << c.size;
    EXPECT_EQ(StatusWord, 0);
    EXPECT_EQ(length, std::min<size_t>(c.size, capacity)) << c.size;
    EXPECT_EQ(Slice(buffer, 0, length), Slice(bytes, 0, length));
    EXPECT_EQ(Slice(buffer, capacity, 8), Bytes(8, 0xEE)) << "nothing past the capacity";
  }
  // A missing file: 232, and the status word as it was.
  Bytes buffer(capacity);
  u32 length = 99;
  StatusWord = 0;
  EXPECT_EQ(FileReadAll((dir / "absent").c_str(), buffer.data(), &capacity, &length), 232);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(StatusWord, 0);
  ResetAlertsForTests();
}

TEST(TranslationTable, BuiltInFileAndText) {
  ScratchDir dir("qel_xlat_");
  // An empty name: the library's EBCDIC to ASCII table.
  u8 table[256];
  EXPECT_EQ(CfgLoadXlat("", table), 0);
  EXPECT_EQ(Bytes(table, table + 256), Bytes(EbcdicToAscii.begin(), EbcdicToAscii.end()));

  ResetAlertsForTests();
  TraceLogFile log(1);
  Bytes upper(300);
  // The index wraps at 256, so bytes 256 to 299 repeat the start of the table. Entry i is the
  // upper-case form of byte i, which makes the translated text easy to recognise.
  for (int i = 0; i < 300; ++i) upper[i] = static_cast<u8>(std::toupper(i & 0xFF));
  PutBytes(dir / "upper", upper);  // longer than a table: its first 256 bytes
  EXPECT_EQ(CfgLoadXlat((dir / "upper").c_str(), table), 0);
  EXPECT_EQ(Bytes(table, table + 256), Slice(upper, 0, 256));
  // An array and not a pointer to a literal, because the translation overwrites the text.
  char text[] = "Certificato di prova";
  EXPECT_EQ(CfgXlatText(text, table), 0);
  EXPECT_STREQ(text, "CERTIFICATO DI PROVA");
  char empty[] = "";
  EXPECT_EQ(CfgXlatText(empty, table), kAlertBadLength);  // CONVALF refuses a length of 0

  // One byte less than a table needs: a file that is too short is refused, not filled up.
  PutBytes(dir / "short", Slice(upper, 0, 255));
  EXPECT_EQ(CfgLoadXlat((dir / "short").c_str(), table), kAlertTableSize);
  const std::string missing = dir / "absent";
  // The calls before this one failed on purpose, so the word is cleared to be sure that the alert
  // seen next comes from the missing file.
  StatusWord = 0;
  EXPECT_EQ(CfgLoadXlat(missing.c_str(), table), kAlertCannotOpenTable);
  EXPECT_EQ(StatusWord, kAlertCannotOpenTable);
  log.Stop();
  // The log has been open since before the first file was loaded, so this also shows that the
  // empty text and the short table raise their alerts without logging a reason.
  EXPECT_EQ(log.Reasons(), std::vector<std::string>{"IMPOSSIBILE APRIRE FILE " + missing});
  ResetAlertsForTests();
}

// MpNums of every length from 0 to 1025 digits, with leading zero digits
// and top digits of every bit length, against int.bit_length.
TEST(MpBitLen, AgreesWithPython) {
  // The first element of a Num is its digit count, followed by 16-bit digits with the highest
  // first. In {2, 0, 0x8000} the leading zero digit adds nothing and the next one has its top bit
  // set, giving 16. Zero has length 0, with or without digits.
  EXPECT_EQ(MpBitLen(Num{1, 1}.data()), 1);
  EXPECT_EQ(MpBitLen(Num{2, 0, 0x8000}.data()), 16);
  EXPECT_EQ(MpBitLen(Num{0}.data()), 0);
  EXPECT_EQ(MpBitLen(Num{3, 0, 0, 0}.data()), 0);
  std::mt19937 rng(1025);
  std::string lines;
  std::vector<u16> ours;
  // The count grows by 1 to 7 each time, so a run takes a sample of the lengths up to 1025. The
  // longest possible result is 1025 * 16 = 16400, which fits in a u16.
  for (u32 count = 1; count <= 1025; count += 1 + rng() % 7) {
    Num n{static_cast<u16>(count)};
    // The result lies between 0 and count. Dividing by 1 to 4 favours short runs of leading zeros,
    // and zeros equal to count gives a number made of zero digits alone.
    const u32 zeros = rng() % (count + 1) / (rng() % 4 + 1);
    for (u32 i = 0; i < count; ++i) n.push_back(i < zeros ? 0 : static_cast<u16>(rng()));
    // Shifting the first random digit right by 0 to 15 bits varies the length within a digit; it
    // may even become zero, leaving the next digit to decide. Without the test, a number of all
    // zeros would be indexed past its end.
    if (zeros < count) n[1 + zeros] = static_cast<u16>(n[1 + zeros] >> (rng() % 16));
    ours.push_back(MpBitLen(n.data()));
    for (u32 i = 1; i <= count; ++i) {
      char h[8];
      // Four hex characters per digit, padding included: the digits 1 and 2 must become 00010002,
      // since 12 would be a different number.
      std::snprintf(h, sizeof h, "%04X", n[i]);
      lines += h;
    }
    lines += "\n";
  }
  ScratchDir dir("qel_bits_");
  PutFile(dir / "numbers", lines);
  const std::string out = RunPython(dir / "bits.py", R"(
import sys
for line in open(sys.argv[0].replace('bits.py', 'numbers')):
    print(int(line.strip(), 16).bit_length())
)");
  std::istringstream in(out);
  for (u16 bits : ours) {
    // If the script printed too few lines, reading at the end of its output leaves -1, which no
    // u16 can equal, so the check fails.
    int expected = -1;
    in >> expected;
    EXPECT_EQ(bits, expected);
  }
}

// The digest octets of key files that RSATODER writes (plain, public and
// enciphered), against the last OCTET STRING that asn1parse shows.
TEST(KeyFileDigest, AgreesWithAsn1parse) {
  OpensslKeys& keys = OpensslKeys::Get();
  ASSERT_TRUE(keys.made());
  RsaKeyPtr record = keys.Record("key1024");
  ASSERT_TRUE(record);
  // Copies the digit count and that many digits out of the record's fixed slot, which gives
  // RSATODER a number of its own.
  auto num = [](const u16* slot) { return Num(slot, slot + slot[0] + 1); };
  Num e = num(record->e), n = num(record->n), d = num(record->d), p = num(record->p), q = num(record->q),
      dP = num(record->dP), dQ = num(record->dQ), qInv = num(record->qInv);
  const Bytes key1 = Hex("0123456789ABCDEF");
  ScratchDir dir("qel_digest_");
  // Form 0 writes the plain private key, form 1 passes no d and so writes the public one, and form
  // 2 adds a key to encipher with.
  for (int form = 0; form < 3; ++form) {
    Bytes der(QEL_KEYFILE_MAX);
    u32 len = 0;
    u16 status = 0;
    ASSERT_EQ(RSATODER(&record->nbits, e.data(), n.data(), form == 1 ? nullptr : d.data(), p.data(), q.data(),
                       dP.data(), dQ.data(), qInv.data(), form == 2 ? key1.data() : nullptr, nullptr, nullptr,
                       der.data(), &len, &status),
              0);
    // The buffer was made for the largest key file. It is cut to the written length so that no
    // unused bytes reach the file given to openssl.
    der.resize(len);
    PutBytes(dir / "key.der", der);
    const std::string dump = Shell("openssl asn1parse -inform DER -in '" + dir / "key.der" + "'");
    // The search runs from the end because earlier octet strings may be dumped too, and the digest
    // is the last one.
    const size_t at = dump.rfind("[HEX DUMP]:");
    ASSERT_NE(at, std::string::npos);
    // The marker is 11 characters long, and 8 octets are shown as 16 hex digits.
    const std::string expected = dump.substr(at + 11, 16);
    u8 digest[8];
    EXPECT_EQ(KeyFileDigest(der.data(), len, digest), 0);
    EXPECT_EQ(ToHex(Bytes(digest, digest + 8)), expected) << form;
  }
  // Not DER, and DER of another shape (a certificate has three elements).
  u8 digest[8];
  // The outer element claims 5 octets but a single one follows, so parsing itself fails. The
  // certificate below does parse and is refused for its shape, with a different alert.
  const Bytes junk = Hex("300500");
  ResetAlertsForTests();
  EXPECT_EQ(KeyFileDigest(junk.data(), 3, digest), kAlertAsnParse);
  ResetAlertsForTests();
  const Bytes cert = FileBytes(keys.path("key1024-sha1.der"));
  EXPECT_EQ(KeyFileDigest(cert.data(), static_cast<u32>(cert.size()), digest), kAlertBadRsaKey);
  // Four elements: a digest of 8 octets is taken, one of 7 is not.
  const Bytes eight = Hex("3011020100300030000408" "0102030405060708");
  EXPECT_EQ(KeyFileDigest(eight.data(), static_cast<u32>(eight.size()), digest), 0);
  EXPECT_EQ(ToHex(Bytes(digest, digest + 8)), "0102030405060708");
  // The same four elements with one digest octet less, and the outer length lowered to 0x10 to
  // match. The DER stays well formed, so the refusal is due to the digest's length and not to a
  // parse error.
  const Bytes seven = Hex("3010020100300030000407" "01020304050607");
  ResetAlertsForTests();
  EXPECT_EQ(KeyFileDigest(seven.data(), static_cast<u32>(seven.size()), digest), kAlertBadRsaKey);
  ResetAlertsForTests();
}

}  // namespace
}  // namespace qel
