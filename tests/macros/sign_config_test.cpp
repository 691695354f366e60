// The signing configuration file: a table of files with the record or the
// alert each gives, CRLF files, the label codes, the trace note of an
// unknown label; the date check and the signing times of the `date` option
// (turned into UTC DER times); the sender's e-mail address from
// certificates made by openssl; the two attribute sets against DER written
// out by hand, and their failure when memory runs out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn/asn_testing.h"
#include "asn/der.h"
#include "asn/x509_check.h"
#include "macros/sign_config.h"
#include "support/alerts.h"
#include "support/clock.h"
#include "support/macro_frame.h"
#include "support/trace.h"
#include "testing.h"

namespace qel {
namespace {

// Feeds configuration texts, dates and certificates to the signing functions and compares what
// comes out with literals. Text goes through a scratch file and a parsed `config` or `date` option
// into a SignCfg record, and the attribute tests fill such a record directly and compare the
// encoded sets byte by byte. The status word, the trace and the clock are shared between tests, so
// cases that check the status word clear it first, and a replaced clock is put back at the end.
constexpr OptRow kRows[] = {OptDef("config", kValString, 0, "configurazione"), OptDef("date", kValString, 0, "data"),
                            OptEnd()};

// Rows parsed from an option text, released when they go.
class Rows {
 public:
  // Merges the common options with this file's table, so that the functions under test see rows
  // built the way a command builds them. The checks are EXPECT because googletest's ASSERT cannot
  // be used in a constructor.
  explicit Rows(const std::string& options) : rows_(OptMerge(CommonOptions, kRows)) {
    EXPECT_NE(rows_, nullptr);
    EXPECT_EQ(OptParse(options.c_str(), rows_, kOptNoRequired, nullptr), 0) << options;
  }
  // The values go first, since releasing them needs the rows that hold them.
  ~Rows() {
    OptFreeValues(rows_);
    ObjDelete(rows_);
  }
  // A copy would hold the same block and release it twice.
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  // The rows stay owned by this object, so the pointer is good only while the Rows lives.
  const OptRow* get() const { return rows_; }

 private:
  OptRow* rows_;
};

// The quotes let an option value hold blanks or a '-', as a scratch path or a date such as
// 19991231233000-0130 may.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

class SignCfgTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running without its directory.
  void SetUp() override {
    ASSERT_TRUE(dir.made());
    ResetAlertsForTests();
  }
  // Runs also after an ASSERT has ended the test early, so no trace or alert is carried into the
  // next test.
  void TearDown() override {
    SetClockForTests(nullptr);
    ResetTraceForTests();
    ResetAlertsForTests();
  }
  // The file read through the `config` option: the result, and the status
  // word afterwards through *status.
  u16 Read(const std::string& text, SignCfg* record, u16* status = nullptr) {
    PutFile(dir / "sign.cfg", text);
    // The first alert stands, so one left from an earlier case would hide the alert of this
    // reading. The reset comes before the options are parsed, which puts an alert of the parser
    // into the status too.
    ResetAlertsForTests();
    Rows rows("-config " + Quoted(dir / "sign.cfg"));
    const u16 result = SignCfgRead(rows.get(), "config", record);
    if (status) *status = StatusWord;
    return result;
  }
  ScratchDir dir{"qel_signcfg_"};
};

// A record as one comparable text.
std::string Describe(const SignCfg& r) {
  // The loaded certificate, the digest, the e-mail address and the signing time are not in the
  // text, so two equal descriptions say nothing about those.
  std::string s = "hash " + std::to_string(r.hash) + "; sender " + r.senderCertFile + "; certs";
  for (const std::string& f : r.certFiles) s += " " + f;
  s += "; crls";
  for (const std::string& f : r.crlFiles) s += " " + f;
  s += "; email " + std::to_string(r.emailFlag) + "; time " + std::to_string(r.timeFlag) + "; table " + r.xlatFile;
  return s;
}

TEST_F(SignCfgTest, FilesGiveTheirRecordOrAlert) {
  // In a fresh record -1 means "not given" for the hash and both flags, which keeps it apart from
  // a 0 written in the file.
  const std::string none = "hash -1; sender ; certs; crls; email -1; time -1; table ";
  // The accepted values differ by label: hash takes 0, 1 and 2 but refuses 3 and 9, emailAddress
  // refuses 7, and signingTime turns 7 into 1. A bare `authenticated` is a known label with only a
  // sub-level below it, hence an alert of its own instead of the one for a bad label.
  struct Case {
    const char* what;
    std::string text;
    u16 result;
    std::string record;  // when the result is 0
  } cases[] = {
      {"comment lines only", "# a comment\n/ another\n#hash = 2\n", 0, none},
      {"an empty file", "", 0, none},
      {"hash 3", "hash = 3\n", kAlertBadConfiguration, ""},
      {"hash not a number", "hash = sha1\n", kAlertBadConfiguration, ""},
      {"hash without blanks", "hash=2\n", 0, "hash 2; sender ; certs; crls; email -1; time -1; table "},
      {"blanks and tabs around '=' and after the value", "hash \t=  \t1 \t \n", 0,
       "hash 1; sender ; certs; crls; email -1; time -1; table "},
      {"a blank before the label", " hash = 2\n", kAlertBadConfiguration, ""},
      {"labels are case-sensitive", "Hash = 2\n", kAlertBadConfiguration, ""},
      {"two sender lines: the second counts", "senderCertificate = a.der\nsenderCertificate = b.der\n", 0,
       "hash -1; sender b.der; certs; crls; email -1; time -1; table "},
      {"lists keep their order, values their blanks and '='",
       "certificateToBeEnveloped = c 1.der\ncrlToBeEnveloped = l1.der\ncertificateToBeEnveloped = c=2.der\n"
       "crlToBeEnveloped = l2.der\ncertificateToBeEnveloped = c3.der\nuserTranslationTable = t.tab\nhash = 0\n",
       0, "hash 0; sender ; certs c 1.der c=2.der c3.der; crls l1.der l2.der; email -1; time -1; table t.tab"},
      {"signingTime 7 is taken as 1", "authenticated.signingTime = 7\n", 0,
       "hash -1; sender ; certs; crls; email -1; time 1; table "},
      {"the placements", "authenticated.emailAddress = 0\nauthenticated.signingTime = 0\n", 0,
       "hash -1; sender ; certs; crls; email 0; time 0; table "},
      {"emailAddress 7", "authenticated.emailAddress = 7\n", kAlertBadConfiguration, ""},
      {"signingTime not a number", "authenticated.signingTime = yes\n", kAlertBadConfiguration, ""},
      {"authenticated alone", "authenticated = 1\n", kAlertDbBadFieldType, ""},
      {"an unknown sub-label", "authenticated.email = 1\n", kAlertBadConfiguration, ""},
      // A path may go on only below a row that has a sub-level.
      {"a name after a leaf", "hash.signingTime = 2\n", kAlertBadConfiguration, ""},
      {"a name after a leaf of the sub-level", "authenticated.signingTime.x = 1\n", kAlertBadConfiguration, ""},
      {"no '='", "hash 2\n", kAlertBadConfiguration, ""},
      {"'=' first", "= 2\n", kAlertBadConfiguration, ""},
      {"an empty value", "hash =  \t\n", kAlertBadConfiguration, ""},
      {"a line of blanks", "hash = 2\n  \n", kAlertBadConfiguration, ""},
      // Of several alerts the first stands.
      {"116, then 36", "authenticated = 1\nhash = 9\n", kAlertDbBadFieldType, ""},
      {"36, then 116", "hash = 9\nauthenticated = 1\n", kAlertBadConfiguration, ""},
      {"a last line without a line feed", "hash = 1\nsenderCertificate = s.der", 0,
       "hash 1; sender s.der; certs; crls; email -1; time -1; table "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignCfg record;
    record.hash = 77;  // the reader starts from a fresh record
    u16 status = 0;
    EXPECT_EQ(Read(c.text, &record, &status), c.result);
    // The alert must reach the status word as well as the return value, and a good reading must
    // leave the word at 0.
    EXPECT_EQ(status, c.result);
    // A failed reading leaves a fresh record.
    EXPECT_EQ(Describe(record), c.result == 0 ? c.record : none);
  }
}

TEST_F(SignCfgTest, CrlfFileReadsLikeItsLfTwin) {
  const std::string lf =
      "# signing\n\nhash = 2\nsenderCertificate = alice.der\n\ncertificateToBeEnveloped = ca.der\n"
      "certificateToBeEnveloped = bob.der\ncrlToBeEnveloped = crl.der\nauthenticated.emailAddress = 1\n"
      "authenticated.signingTime = 0\n\n";
  std::string crlf;
  // "hash = 2\n" becomes "hash = 2\r\n", and an empty line becomes a lone carriage return. That
  // must still count as empty, although a line of two blanks is refused in the table above.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  SignCfg a, b;
  ASSERT_EQ(Read(lf, &a), 0);
  ASSERT_EQ(Read(crlf, &b), 0);
  // The first record is held against a literal, since two readings that were wrong in the same way
  // would still match each other.
  EXPECT_EQ(Describe(a), "hash 2; sender alice.der; certs ca.der bob.der; crls crl.der; email 1; time 0; table ");
  EXPECT_EQ(Describe(b), Describe(a));
}

TEST_F(SignCfgTest, MissingFileAndLongLine) {
  SignCfg record;
  Rows rows("-config " + Quoted(dir / "absent.cfg"));
  EXPECT_EQ(SignCfgRead(rows.get(), "config", &record), kAlertCannotOpenInput);
  EXPECT_EQ(StatusWord, kAlertCannotOpenInput);
  // Clears the alert of the missing file, so that the next call does not start with it set.
  ResetAlertsForTests();
  // Leaving the option out gives the same alert as naming a file that does not exist.
  Rows noOption("");
  EXPECT_EQ(SignCfgRead(noOption.get(), "config", &record), kAlertCannotOpenInput);
  // A line longer than 255 characters is read in pieces; the second is no
  // "label = value".
  EXPECT_EQ(Read("senderCertificate = " + std::string(300, 'a') + "\n", &record), kAlertBadConfiguration);
  // The label, the '=' and its blanks take 20 characters, so 235 more make exactly 255, the
  // longest line still read in one piece. With 300 the line has 320 and is cut.
  EXPECT_EQ(Read("senderCertificate = " + std::string(235, 'a') + "\n", &record), 0);
  EXPECT_EQ(record.senderCertFile, std::string(235, 'a'));
}

TEST_F(SignCfgTest, LabelCodesAndTheUnknownLabelNote) {
  // A top-level label has its place in the table as code. A sub-label has the code of its parent
  // in the next higher byte: `authenticated` is 4, so its second sub-label gives 4 * 256 + 1 =
  // 0x401.
  const std::pair<const char*, u32> known[] = {
      {"hash", 0},          {"senderCertificate", 1},          {"certificateToBeEnveloped", 2},
      {"crlToBeEnveloped", 3}, {"authenticated", 4},           {"userTranslationTable", 5},
      {"authenticated.emailAddress", 0x400}, {"authenticated.signingTime", 0x401},
  };
  for (const auto& [label, code] : known) {
    std::string text = label;
    // No label has the code 99, so a call that returns 0 without storing a code is caught.
    u32 got = 99;
    EXPECT_EQ(SignCfgLabelCode(text.data(), &got), 0) << label;
    EXPECT_EQ(got, code) << label;
  }
  // Each part between dots must be a name of its level: an empty part fails, as does a name below
  // a leaf, and `signingTime` is unknown without its parent.
  for (const char* label : {"", "hash.", ".hash", "hash.emailAddress", "authenticated..signingTime", "signingTime"}) {
    ResetAlertsForTests();
    std::string text = label;
    u32 got = 0;
    EXPECT_EQ(SignCfgLabelCode(text.data(), &got), 3) << label;
    EXPECT_EQ(StatusWord, kAlertBadConfiguration) << label;
  }
  ResetAlertsForTests();
  TraceLogFile log(1);
  SignCfg record;
  // The second label lacks its last letter; the good line before it must leave no note in the
  // trace.
  PutFile(dir / "sign.cfg", "hash = 2\nsenderCertificat = a.der\n");
  Rows rows("-config " + Quoted(dir / "sign.cfg"));
  EXPECT_EQ(SignCfgRead(rows.get(), "config", &record), kAlertBadConfiguration);
  log.Stop();
  // Comparing the whole list also fails on a second note for the same line.
  EXPECT_EQ(log.Reasons(), std::vector<std::string>{"ERRORE IN CONFIG: label-tag inesistente"});
}

TEST(SignCfgDates, DateCheck) {
  // A date is 12 or 14 digits, then 'Z' or a signed hhmm offset of at most 2359, with nothing
  // after it. The leap-year cases show the century: 000229 passes as the year 2000, 19000229 fails
  // since 1900 is no leap year, and 010229 fails as 2001. A second of 60 is refused.
  const std::pair<const char*, bool> cases[] = {
      {"991231235959Z", true},      {"19991231235959Z", true},   {"991231235959+0100", true},
      {"19991231235959-2359", true}, {"000229120000Z", true},    {"20000229120000Z", true},
      {"20240229000000Z", true},    {"000230120000Z", false},    {"19000229120000Z", false},
      {"010229120000Z", false},     {"9912312359Z", false},      {"99123123595Z", false},
      {"991231235959", false},      {"991231235959z", false},    {"991231235959Z ", false},
      {"991331235959Z", false},     {"990031235959Z", false},    {"991200235959Z", false},
      {"991231245959Z", false},     {"991231236059Z", false},    {"991231235960Z", false},
      {"991231235959+2400", false}, {"991231235959+0060", false}, {"991231235959*0100", false},
      {"9912312359a9Z", false},     {"991231235959+01000", false}, {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(P7DateCheck(text), valid) << text;
  // A null text is an invalid date, not an error of the caller.
  EXPECT_FALSE(P7DateCheck(nullptr));
}

u32 FixedClock() { return 1234567890; }  // 2009-02-13 23:31:30 UTC

TEST(SignCfgDates, SigningTimeOfTheDateOption) {
  SetClockForTests(FixedClock);
  // The result has a two-digit year from 1950 to 2049 and four digits outside that range, decided
  // after the shift to UTC: 2049-12-31 23:30 at -0030 is 2050-01-01 00:00 and gets four.
  // 2000-01-01 00:30 at +0100 goes back to 1999-12-31 23:30. A shift that leaves the years 0000 to
  // 9999 gives the alert. Only the single digit "0" asks for the clock; "00" is a bad date.
  struct Case {
    const char* date;  // nullptr: no option
    u16 result;
    const char* time;
  } cases[] = {
      {nullptr, 0, ""},
      {"0", 0, "090213233130Z"},
      {"991231235959Z", 0, "991231235959Z"},
      {"19991231235959Z", 0, "991231235959Z"},
      // A date of 2000 to 2009 is a date, not the current time.
      {"050101120000Z", 0, "050101120000Z"},
      {"00", kAlertDbBadDate, ""},
      // The offset of the local time written: UTC is the time less it.
      {"991231235959+0100", 0, "991231225959Z"},
      {"000101003000+0100", 0, "991231233000Z"},
      {"19991231233000-0130", 0, "000101010000Z"},
      {"491231235959Z", 0, "491231235959Z"},
      {"500101000000Z", 0, "500101000000Z"},
      {"20491231233000-0030", 0, "20500101000000Z"},
      {"19491231235959Z", 0, "19491231235959Z"},
      {"00010101000000Z", 0, "00010101000000Z"},
      {"00000101000000+0100", kAlertDbBadDate, ""},
      {"99991231235959-0100", kAlertDbBadDate, ""},
      {"000230120000Z", kAlertDbBadDate, ""},
      {"yesterday", kAlertDbBadDate, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date ? c.date : "none");
    ResetAlertsForTests();
    Rows rows(c.date ? "-date " + Quoted(c.date) : "");
    SignCfg record;
    // An old time must be gone after each call, also when the option is absent or its date is
    // refused.
    record.signingTime = "left over";
    EXPECT_EQ(SignCfgTime(rows.get(), &record), c.result);
    EXPECT_EQ(StatusWord, c.result);
    EXPECT_EQ(record.signingTime, c.time);
  }
  // These tests have no fixture to put the clock back, and the loop holds only EXPECT checks, so a
  // failed case still gets here.
  SetClockForTests(nullptr);
}

TEST(SignCfgDates, UtcNow) {
  // The pairs sit on the edges: the last second of 1999, a leap day, both sides of the change to
  // four digits, and the largest u32, which must not be taken as a negative time.
  const std::pair<u32, const char*> cases[] = {
      {0, "700101000000Z"},
      {946684799, "991231235959Z"},
      {951825600, "000229120000Z"},
      {2524607999, "491231235959Z"},
      // The two-digit year of UTCTime ends with 2049.
      {2524608000, "20500101000000Z"},
      {0xFFFFFFFF, "21060207062815Z"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(P7UtcNow(seconds), text) << seconds;
}

// DER written out by hand: a TLV of short lengths.
std::string Tlv(u8 tag, const std::string& content) {
  // One length byte holds at most 127; longer content would need the long form of DER. The largest
  // set here has 33 bytes of e-mail attribute and 30 of time attribute, 63 in all.
  return std::string(1, static_cast<char>(tag)) + static_cast<char>(content.size()) + content;
}
// An attribute is a SEQUENCE of its identifier and a SET with the value. The caller passes the
// value as a finished TLV and so picks its string or time tag.
std::string Attr(const char* oidHex, const std::string& value) {
  const Bytes oid = Hex(oidHex);
  return Tlv(0x30, Tlv(0x06, std::string(oid.begin(), oid.end())) + Tlv(0x31, value));
}
// Content bytes only, in hexadecimal; Attr puts the tag and the length before them.
const char* const kEmailOid = "2A864886F70D010901";
const char* const kSigningTimeOid = "2A864886F70D010905";

std::string Der(AsnNode* node) {
  if (!node) return "<none>";
  u32 size = 0;
  AsnBlock<u8> der(AsnEncode(node, &size));
  return der ? std::string(reinterpret_cast<char*>(der.get()), size) : "<no encoding>";
}

TEST(SignCfgAttributes, EachValueGoesIntoTheSetOfItsFlag) {
  const std::string email = Attr(kEmailOid, Tlv(0x16, "alice@example.it"));
  const std::string time = Attr(kSigningTimeOid, Tlv(0x17, "991231235959Z"));
  const std::string generalized = Attr(kSigningTimeOid, Tlv(0x18, "20500101000000Z"));
  // Flag 1 puts a value into the authenticated set, 0 into the unauthenticated one, and -1 into
  // neither. A flag whose value is empty adds nothing, and a set left with no attribute is a null
  // tree instead of an empty SET.
  struct Case {
    const char* what;
    i32 emailFlag, timeFlag;
    bool hasEmail, hasTime;
    std::string authenticated, unauthenticated;
  } cases[] = {
      {"e-mail signed, time not", 1, 0, true, true, Tlv(0x31, email), Tlv(0x31, time)},
      {"both signed, e-mail first", 1, 1, true, true, Tlv(0x31, email + time), "<none>"},
      {"both unsigned", 0, 0, true, true, "<none>", Tlv(0x31, email + time)},
      {"no flags", -1, -1, true, true, "<none>", "<none>"},
      {"a flag without its value", 1, 0, false, true, "<none>", Tlv(0x31, time)},
      {"no values", 1, 0, false, false, "<none>", "<none>"},
      {"time signed, no e-mail flag", -1, 1, true, true, Tlv(0x31, time), "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SignCfg record;
    record.emailFlag = c.emailFlag;
    record.timeFlag = c.timeFlag;
    if (c.hasEmail) record.email = "alice@example.it";
    if (c.hasTime) record.signingTime = "991231235959Z";
    // Starts as true so that the first call has to clear it. A null set alone does not mean
    // failure, since it is also the result when there is nothing to put in.
    bool failed = true;
    AsnTree authenticated(P7AuthAttrsExtra(&record, &failed));
    EXPECT_FALSE(failed);
    AsnTree unauthenticated(P7UnauthAttrs(&record, &failed));
    EXPECT_FALSE(failed);
    EXPECT_EQ(Der(authenticated.get()), c.authenticated);
    EXPECT_EQ(Der(unauthenticated.get()), c.unauthenticated);
  }
  // From 2050 on the time no longer fits UTCTime, so the value must carry the GeneralizedTime tag
  // 0x18.
  SignCfg record;
  record.timeFlag = 1;
  record.signingTime = "20500101000000Z";
  AsnTree set(P7AuthAttrsExtra(&record));
  EXPECT_EQ(Der(set.get()), Tlv(0x31, generalized));
}

TEST(SignCfgAttributes, ASetThatCannotBeBuiltIsNoneAndSaysSo) {
  SignCfg record;
  record.emailFlag = record.timeFlag = 1;
  record.email = "alice@example.it";
  record.signingTime = "991231235959Z";
  bool built = false;
  // Moves the failing allocation on by one each round until the set is built, so the failure paths
  // on the way are each tried. The limit of 64 ends the loop if that never happens.
  for (long n = 0; n < 64 && !built; ++n) {
    AsnFailAllocAfterForTests(n);
    bool failed = false;
    AsnTree set(P7AuthAttrsExtra(&record, &failed));
    // Switched off before the checks, so that the injected failure touches the call under test
    // only.
    AsnFailAllocAfterForTests(-1);
    // Both values are present here, so a null set can only come from a failure and must be
    // reported as one.
    EXPECT_EQ(failed, set == nullptr) << n;
    if (set) {
      // A set with one attribute missing would mean that a failure was passed over in silence.
      EXPECT_EQ(set->count, 2u) << n;
      built = true;
    }
  }
  EXPECT_TRUE(built);
}

// The certificates are made once for the suite, because each needs an openssl run with a new RSA
// key. The directory is therefore held by a static pointer and not by the single test.
class SignCfgEmailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ScratchDir("qel_signcfg_email_");
    const std::string d = dir->path();
    const std::string base = "cd '" + d + "' && openssl req -x509 -newkey rsa:1024 -nodes -keyout k.pem -days 3 ";
    // Stops at the first command that fails and keeps the outcome in `made`, which the test
    // asserts before it opens a certificate. All three runs write the same k.pem, as the keys are
    // not needed afterwards.
    made = dir->made() &&
           std::system((base + "-subj '/CN=Alice/emailAddress=alice@example.it' -outform DER -out subject.der"
                        " >/dev/null 2>&1").c_str()) == 0 &&
           std::system((base + "-subj '/CN=Bob' -addext 'subjectAltName=email:bob@example.it' -outform DER"
                        " -out altname.der >/dev/null 2>&1").c_str()) == 0 &&
           std::system((base + "-subj '/CN=Carol' -outform DER -out none.der >/dev/null 2>&1").c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::string Email(const std::string& name) {
    SignCfg record;
    const Bytes der = FileBytes(*dir / name);
    record.senderCert.reset(DERparse(der.data(), static_cast<u32>(der.size())));
    // Shows that openssl's output is accepted as a certificate, so an empty address comes from its
    // content and not from a failed parse.
    EXPECT_TRUE(CrtCheck(record.senderCert.get())) << name;
    return SignCfgEmail(&record);
  }
  static ScratchDir* dir;
  static bool made;
};
ScratchDir* SignCfgEmailTest::dir = nullptr;
bool SignCfgEmailTest::made = false;

TEST_F(SignCfgEmailTest, TheSubjectsAddressOrTheAltNames) {
  ASSERT_TRUE(made);
  EXPECT_EQ(Email("subject.der"), "alice@example.it");
  // Bob's subject has no address, so it is taken from the alternative names; Carol has neither and
  // gives an empty text.
  EXPECT_EQ(Email("altname.der"), "bob@example.it");
  EXPECT_EQ(Email("none.der"), "");
  // A record without a sender certificate gives an empty address too.
  SignCfg empty;
  EXPECT_EQ(SignCfgEmail(&empty), "");
}

TEST(SignCfgRecord, FreeAndLoadTable) {
  SignCfg record;
  record.hash = 2;
  record.certFiles = {"a", "b"};
  record.digest.reset(AlgNewSha1());
  record.countersignatures = 3;
  static const u8 table[256] = {};
  record.xlatTable = table;
  // No table file is named in the record, so loading succeeds and drops the old pointer, which
  // keeps a table of an earlier use from staying in force.
  EXPECT_EQ(SignCfgLoadTable(&record), 0);
  EXPECT_EQ(record.xlatTable, nullptr);
  SignCfgFree(&record);
  // The hash and the flag must return to -1, not 0, because 0 is a valid choice for both.
  EXPECT_EQ(record.hash, -1);
  EXPECT_TRUE(record.certFiles.empty());
  EXPECT_EQ(record.digest, nullptr);
  EXPECT_EQ(record.countersignatures, 0u);
  EXPECT_EQ(record.emailFlag, -1);
}

}  // namespace
}  // namespace qel
