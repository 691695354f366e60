// The trace engine, read back from its log file: alert records, entry and
// exit records with their watches, secrets, status reports, the log file's
// life, the trace-control exports and the pairing of frames.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qel.h"
#include "support/clock.h"
#include "support/function_table.h"
#include "support/memory.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/trace.h"
#include "testing.h"

namespace qel {
namespace {

const std::string kDashes(40, '-');

// 2023-11-14 22:13:20 UTC.
constexpr u32 kFixedSecs = 1700000000u;
u32 FixedClock() { return kFixedSecs; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every run of blanks, tabs and line feeds as one blank: the record's text
// without the wrapping.
std::string Squash(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

struct Record {
  unsigned long number = 0;
  std::string time;
  std::vector<std::string> lines;  // the Action lines as written
  std::string text;                // their text after "Action:", squashed
};

// Parses the log as its format says: a line of dashes, then records of
// "MsgNo : n", "Time  : ...", Action lines, and a closing line of dashes.
// Any departure fails the calling test.
std::vector<Record> ParseLog(const std::string& path) {
  std::vector<Record> records;
  const std::string all = ReadFile(path);
  EXPECT_EQ(all.find('\r'), std::string::npos) << "the log ends its lines with LF only";
  std::vector<std::string> lines;
  std::stringstream in(all);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_TRUE(!all.empty() && all.back() == '\n');
  if (lines.empty()) return records;
  EXPECT_EQ(lines[0], kDashes);
  size_t i = 1;
  while (i < lines.size()) {
    Record r;
    unsigned long number = 0;
    if (std::sscanf(lines[i].c_str(), "MsgNo : %lu", &number) != 1) {
      ADD_FAILURE() << "no MsgNo line: " << lines[i];
      return records;
    }
    r.number = number;
    if (i + 1 >= lines.size() || lines[i + 1].rfind("Time  : ", 0) != 0) {
      ADD_FAILURE() << "no Time line after MsgNo " << number;
      return records;
    }
    r.time = lines[i + 1].substr(8);
    i += 2;
    while (i < lines.size() && lines[i] != kDashes) r.lines.push_back(lines[i++]);
    if (i == lines.size()) {
      ADD_FAILURE() << "record " << number << " is not closed";
      return records;
    }
    ++i;
    std::string joined;
    for (const std::string& l : r.lines) joined += l + "\n";
    EXPECT_EQ(joined.rfind("Action: ", 0), 0u) << joined;
    r.text = Squash(joined.substr(joined.rfind("Action:", 0) == 0 ? 7 : 0));
    records.push_back(r);
  }
  return records;
}

std::string Ptr(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TraceLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTraceForTests();
    ResetAlertsForTests();
    SetClockForTests(FixedClock);
    ASSERT_TRUE(dir_.made());
    log_ = dir_ / "trace.log";
    Name(log_);
    errno = 0;  // records show the error number in force
  }
  void TearDown() override {
    MemFailAfterForTests(-1);
    ResetTraceForTests();
    ResetAlertsForTests();
    SetClockForTests(nullptr);
    EXPECT_TRUE(dir_.Remove());
  }
  // A context of its own on the fixture's log, at level 2, with prefix TST.
  TraceConfig OwnContext(const FuncDesc* funcs, const AlertRow* alerts, XtrCtx** global) const {
    TraceConfig config{};
    config.prefix = "TST";
    config.mask = kTraceMaskLevel2;
    config.logName = log_.c_str();
    config.funcs = funcs;
    config.maxWatch = 1024;
    config.alerts = alerts;
    config.global = global;
    return config;
  }
  static void Name(const std::string& path) {
    u32 n = static_cast<u32>(path.size());
    ASSERT_EQ(TRLOG(path.c_str(), &n, nullptr), 0);
  }
  static void Level(u16 level) {
    u16 status = 99;
    ASSERT_EQ(TRDEBUG(&level, &status), 0);
    ASSERT_EQ(status, 0);
  }
  std::vector<Record> Log() const { return ParseLog(log_); }
  bool LogExists() const { return std::filesystem::exists(log_); }

  ScratchDir dir_{"qeltrace"};
  std::string log_;
};

// ---- Level 1: alerts only ---------------------------------------------------

TEST_F(TraceLog, LevelOneWritesTheAlertAndTheParameterNoteOnly) {
  Level(1);
  u8 out[8];
  u32 len = 0;
  u16 status = 0;
  EXPECT_EQ(USVTOBA(nullptr, out, &len, &status), 2);
  EXPECT_EQ(status, 2);
  std::vector<Record> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].number, 0u);
  EXPECT_EQ(log[1].number, 1u);
  EXPECT_EQ(log[0].time, "2023-11-14 22:13:20");  // UTC, not local time
  EXPECT_EQ(log[0].text,
            "QEL alert 2 - Vettore input nullo o contenuto non consentito Stack : (from bottom to top) "
            "Code : USVTOBA ErrNo : 0 - Success");
  EXPECT_EQ(log[1].text, "Note - last alert generated by parameter nr. 1");
  // A successful call leaves nothing at this level.
  u16 usv[] = {1, 0x4142};
  EXPECT_EQ(USVTOBA(usv, out, &len, &status), 0);
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(TraceLog, AlertTextsPlaceholdersAndReasons) {
  Level(1);
  struct Case {
    std::function<void()> raise;
    const char* record;
  } cases[] = {
      {[] { AlertRaise(MapLibCode(5000)); }, "QEL alert 30 - Avviso 5000 del sistema Vantlib"},
      {[] { AlertRaise(999); }, "QEL alert 999 - [no description]"},
      {[] { AlertSet(206); }, "QEL alert 206 - File di output esistente"},
  };
  for (const Case& c : cases) {
    StatusWord = 0;
    errno = 0;  // outside a frame the record shows the error number in force
    c.raise();
    std::vector<Record> log = Log();
    ASSERT_FALSE(log.empty());
    // No frame is open: the record has no stack.
    EXPECT_EQ(log.back().text, std::string(c.record) + " ErrNo : 0 - Success");
  }
  // A reason is written as built: a '%' in its values is not read again.
  StatusWord = 0;
  AlertWhy(36, "file %s has %d%%", "%d%s", 5);
  std::vector<Record> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(Has(log[log.size() - 2].text, "QEL alert 36 - Formato file configurazione non corretto"));
  EXPECT_EQ(log.back().text, "Note - last alert was generated because file %d%s has 5%");
}

TEST_F(TraceLog, SupportCodesWithoutAContextOnlySetTheLastCode) {
  Level(2);
  const size_t before = LogExists() ? Log().size() : 0;
  XtrRaise(nullptr, 5003);
  EXPECT_EQ(XtrLastAlert(nullptr), 5003);
  EXPECT_EQ(LogExists() ? Log().size() : 0, before);
}

TEST_F(TraceLog, NoLogFileWhileTracingIsOff) {
  u8 out[8];
  u32 len = 0;
  u16 status = 0;
  EXPECT_EQ(USVTOBA(nullptr, out, &len, &status), 2);
  AlertWhy(10, "no room for %d bytes", 12);
  u16 level = 0;
  EXPECT_EQ(TRDEBUG(&level, &status), 0);  // already off: no status report
  EXPECT_FALSE(LogExists());
  // Once closed, the context writes nothing more.
  Level(1);
  Level(0);
  const std::string closed = ReadFile(log_);
  EXPECT_EQ(USVTOBA(nullptr, out, &len, &status), 2);
  EXPECT_EQ(ReadFile(log_), closed);
}

// ---- Level 2: entries, exits and watches -----------------------------------------

TEST_F(TraceLog, LevelTwoShowsInputsAtEntryAndOutputsAtExit) {
  Level(2);
  u16 usv[] = {2, 0x4142, 0x4344};
  u8 out[4] = {};
  u32 len = 0x7777;
  u16 status = 9;
  ASSERT_EQ(USVTOBA(usv, out, &len, &status), 0);
  std::vector<Record> log = Log();
  ASSERT_EQ(log.size(), 2u);
  const std::string code = "Code : USVTOBA (" + Ptr(usv) + ", " + Ptr(out) + ", " + Ptr(&len) + ", " + Ptr(&status) + ")";
  EXPECT_EQ(log[0].text, "entry point " + code + " Watch : # 1 (" + Ptr(usv) +
                             ")[2/2] = Hex : 4142 4344 Alert: Ok ErrNo : 0 - Success");
  EXPECT_EQ(log[1].text, "exit point " + code + " Watch : # 2 (" + Ptr(out) +
                             ")[4/4] = Hex : 41 42 43 44 Text : A B C D Watch : # 3 (" + Ptr(&len) +
                             ") = 4 Watch : # 4 (" + Ptr(&status) + ") = 0 Alert: Ok ErrNo : 0 - Success");
}

TEST_F(TraceLog, AFailedCallShowsNoOutputs) {
  Level(2);
  struct Case {
    const char* what;
    std::function<u16()> call;
    u16 alert;
    const char* text;
  };
  static u16 usv[] = {0, 0};
  static u8 out[4];
  static u32 len = 0xDEADBEEF;  // left unset by the failed call
  static u16 status;
  const Case cases[] = {
      {"check after the entry", [] { return USVTOBA(usv, out, &len, &status); }, 5,
       "Alert : 5 - Lunghezza vettore input non consentita"},
      {"NULL output", [] { return USVTOBA(usv, nullptr, &len, &status); }, 3, "Alert : 3 - Vettore output nullo"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(log_);
    Name(log_);
    EXPECT_EQ(c.call(), c.alert) << c.what;
    std::vector<Record> log = Log();
    ASSERT_FALSE(log.empty()) << c.what;
    const Record& exit = log.back();
    ASSERT_EQ(exit.text.rfind("exit point", 0), 0u) << exit.text;
    EXPECT_FALSE(Has(exit.text, "Watch")) << c.what << ": " << exit.text;
    EXPECT_TRUE(Has(exit.text, c.text)) << c.what << ": " << exit.text;
    // The alert came between entry and exit, with the call on the stack.
    bool alertWithStack = false;
    for (const Record& r : log)
      alertWithStack |= Has(r.text, "QEL alert " + std::to_string(c.alert)) && Has(r.text, "Code : USVTOBA (");
    EXPECT_TRUE(alertWithStack) << c.what;
  }
}

TEST_F(TraceLog, LongBuffersShowTheFirstMaxWatchElements) {
  struct Case {
    u16 maxWatch;
    u32 size;
    const char* count;
    bool cut;
  } cases[] = {{1024, 2000, "[1024/2000]", true}, {1024, 1024, "[1024/1024]", false}, {16, 2000, "[16/2000]", true}};
  for (const Case& c : cases) {
    ResetTraceForTests();
    Name(log_);
    TraceSetMaxWatch(c.maxWatch);
    Level(2);
    std::vector<u8> data(c.size, 'z');
    u32 len = c.size;
    u16 value = 0, fresh = 1, status = 0;
    ASSERT_EQ(CRC16(data.data(), &len, &value, &fresh, &status), 0);
    std::vector<Record> log = Log();
    ASSERT_EQ(log.size(), 2u);
    const std::string& entry = log[0].text;
    const std::string head = "Watch : # 1 (" + Ptr(data.data()) + ")" + c.count + " = Hex :";
    EXPECT_TRUE(Has(entry, head)) << entry.substr(0, 200);
    // Exactly the shown bytes, then "..." when some were left out; the
    // length (an output) is not watched at entry, the next input is.
    std::string hex, text;
    for (u16 i = 0; i < std::min<u32>(c.maxWatch, c.size); ++i) hex += " 7A", text += " z";
    EXPECT_TRUE(Has(entry, "Hex :" + hex + " Text :" + text + (c.cut ? "..." : "") + " Watch : # 4 ("))
        << c.size << "/" << c.maxWatch;
  }
}

TEST_F(TraceLog, SecretsShowOnlyTheirLength) {
  Level(2);
  const u8 key[16] = {0x5A, 0xA5, 0x3C, 0xC3, 0x69, 0x96, 0x0F, 0xF0, 0x5A, 0xA5, 0x3C, 0xC3, 0x69, 0x96, 0x0F, 0xF0};
  const u8 iv[8] = {0x5A, 0xA5, 0x3C, 0xC3, 0x69, 0x96, 0x0F, 0xF1};
  u8 in[16] = {}, out[16];
  u32 len = 16;
  u16 newkey = 1, mode = 0, keylen = 5, status = 0;
  struct Case {
    const char* name;
    std::function<u16()> call;
    std::vector<std::string> watches;
  } cases[] = {
      {"DEACBC", [&] { return DEACBC(in, out, &len, &newkey, key, iv, &mode, &status); },
       {"# 5 (" + Ptr(key) + ") = [secret, 8 bytes]", "# 6 (" + Ptr(iv) + ") = [secret, 8 bytes]"}},
      {"IDEAECB", [&] { return IDEAECB(in, out, &len, &newkey, key, &mode, &status); },
       {"# 5 (" + Ptr(key) + ") = [secret, 16 bytes]"}},
      // RC4's key length is a u16: five key bytes, whatever follows it.
      {"RC4", [&] { return RC4(in, out, &len, &newkey, key, &keylen, &mode, &status); },
       {"# 5 (" + Ptr(key) + ") = [secret, 5 bytes]"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(log_);
    Name(log_);
    ASSERT_EQ(c.call(), 0) << c.name;
    std::vector<Record> log = Log();
    ASSERT_EQ(log.size(), 2u) << c.name;
    for (const std::string& w : c.watches) EXPECT_TRUE(Has(log[0].text, "Watch : " + w)) << c.name << log[0].text;
    EXPECT_TRUE(Has(log[0].text, "Watch : # 1 (" + Ptr(in) + ")[16/16]")) << c.name;
    // Not one byte of key or IV in any form.
    const std::string all = ReadFile(log_);
    for (const char* shape : {"5A A5", "A5 3C", "0F F1", "Z . <", "5AA5"}) EXPECT_FALSE(Has(all, shape)) << c.name << shape;
  }
}

TEST_F(TraceLog, ASecretScopeKeepsBackEveryWatchOfTheCallsInside) {
  Level(2);
  u8 data[16] = {0x5A, 0xA5, 0x3C, 0xC3, 0x69, 0x96, 0x0F, 0xF0, 0x5A, 0xA5, 0x3C, 0xC3, 0x69, 0x96, 0x0F, 0xF0};
  u32 len = 16, value = 0;
  u16 fresh = 1, status = 0;
  {
    TraceSecretScope scope;
    ASSERT_EQ(FCS32(data, &len, &value, &fresh, &status), 0);
  }
  std::vector<Record> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(Has(log[0].text, "Watch : # 1 (" + Ptr(data) + ") = [secret, 16 bytes]")) << log[0].text;
  EXPECT_TRUE(Has(log[1].text, "Watch : # 3 (" + Ptr(&value) + ") = [secret, 4 bytes]")) << log[1].text;
  const std::string all = ReadFile(log_);
  for (const char* shape : {"5A A5", "Z . <"}) EXPECT_FALSE(Has(all, shape)) << shape;
  // Outside the scope the same call shows its buffers again.
  ASSERT_EQ(FCS32(data, &len, &value, &fresh, &status), 0);
  EXPECT_TRUE(Has(Log()[2].text, "Watch : # 1 (" + Ptr(data) + ")[16/16]"));
}

TEST_F(TraceLog, PrivateNumbersAreSecretInTheirRows) {
  // Keys, IVs, seeds and private numbers carry the secret bit; public ones do not.
  struct Case {
    const char* name;
    u32 param;  // 0-based
    bool secret;
  } cases[] = {{"DEAECB", 4, true},  {"DEACBC", 5, true},  {"DESX", 5, true},     {"DESX", 6, true},
               {"DEAECB", 0, false}, {"RC2CBC", 4, true},  {"RC2CBC", 7, true},   {"IDEAOFB", 4, true},
               {"RSADEC", 2, true},  {"RSADEC", 3, false}, {"RSADEC", 8, true},   {"RSAGENK", 0, true},
               {"RSAGENK", 3, false}, {"RSAGENK", 4, true}, {"DHPH1", 4, true},   {"DHPH1", 5, false},
               {"DHPH2", 1, true},   {"DHPARAM", 2, false}, {"GENKMM", 0, true},  {"USVTOBA", 0, false},
               {"DSSGENK", 3, true}, {"DSSGENK", 5, true},  {"DSSGENK", 6, false}, {"DSSSIGN", 5, true},
               {"DSSSIGN", 6, true}, {"MAAISO", 2, true},   {"MAAISO", 3, true},   {"MAAISO", 0, false}};
  for (const Case& c : cases) {
    const FuncDesc* row = nullptr;
    for (size_t i = 0; i < FuncDescCount; ++i)
      if (std::strcmp(FuncDescTable[i].name, c.name) == 0) row = &FuncDescTable[i];
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ((row->params[c.param] & QD_SECRET) != 0, c.secret) << c.name << " #" << c.param + 1;
  }
}

TEST_F(TraceLog, UnregisteredFunctionsAndArgumentValues) {
  Level(2);
  u16 status = 0;
  {
    Frame frame(999, &status);
    EXPECT_EQ(frame.done(), 0);
  }
  std::vector<Record> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].text, "entry point Code : unregistered QEL/999 Alert: Ok ErrNo : 0 - Success");
}

TEST_F(TraceLog, FileOpensAndClosesAreRecordedAtLevelTwoOnly) {
  const std::string data = dir_ / "data.bin";
  for (u16 level : {1, 2}) {
    std::filesystem::remove(log_);
    Name(log_);
    Level(level);
    u16 code = 0;
    UfFile* f = UfOpen(data.c_str(), 0x201, nullptr, &code);
    ASSERT_NE(f, nullptr);
    UfClose(f);
    const bool recorded = LogExists() && Has(ReadFile(log_), "Opening file '" + data + "'");
    EXPECT_EQ(recorded, level == 2) << level;
  }
}

// A context made from a configuration of the test's own tables.
TEST_F(TraceLog, TablesAreCheckedAndUncapturableKindsReported) {
  const FuncDesc funcs[] = {
      {7, "SEVEN", {QD_IN_BYTES(1), QD_LEN, QD(6), QD(QD_DOUBLE), QD_END}},
      {40000, "HIGH", {QD_END}},
      {7, "AGAIN", {QD_END}},
      {0, nullptr, {}},
  };
  const AlertRow alerts[] = {{5, 100, 0, "five"}, {5, 100, 0, "again"}, {0, 0, 0, nullptr}};
  XtrCtx* own = nullptr;
  TraceConfig config = OwnContext(funcs, alerts, &own);
  XtrCtx* ctx = XtrCreate(&config);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(own, ctx);
  EXPECT_EQ(TraceContext, nullptr);  // the process-wide context is another
  std::vector<Record> log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].text, "Warning - TST function value 40000 at position 1 is too high!");
  EXPECT_EQ(log[1].text, "Warning - TST function 7 duplicated at position 2!");
  EXPECT_EQ(log[2].text, "Warning - TST alert 5 duplicated at position 1!");

  const u8 bytes[3] = {'a', 'b', 'c'};
  const u32 len = 3;
  const double real = 2.5;
  const u8 odd = 1;
  const uintptr_t args[] = {reinterpret_cast<uintptr_t>(bytes), reinterpret_cast<uintptr_t>(&len),
                            reinterpret_cast<uintptr_t>(&odd), reinterpret_cast<uintptr_t>(&real)};
  EXPECT_EQ(XtrEnter(ctx, 7, args, 4), 1);
  log = Log();
  ASSERT_EQ(log.size(), 5u);
  // Kind 6 cannot be captured: an alert of its own, before the entry record.
  EXPECT_EQ(log[3].text.rfind("TST alert 6003 - [no description]", 0), 0u) << log[3].text;
  EXPECT_TRUE(Has(log[4].text, "Watch : # 1 (" + Ptr(bytes) + ")[3/3] = Hex : 61 62 63 Text : a b c"));
  EXPECT_TRUE(Has(log[4].text, "Watch : # 4 (" + Ptr(&real) + ") = 2.500000"));
  EXPECT_FALSE(Has(log[4].text, "# 3 ("));
  WCtrout(ctx);
  XtrClose(ctx);
  EXPECT_EQ(own, nullptr);
}

// Extents read no further than the arguments say: a text to its zero, a
// count read with its own width, no count at all.
TEST_F(TraceLog, WatchExtentsFollowTheArguments) {
  const FuncDesc funcs[] = {
      {8, "EXTENTS", {QD_COUNTED(QD_BYTE, 0), QD_IN_BYTES(2), QD_IN_U16, QD_IN_BYTES(4), QD_IN_U32, QD_END}},
      {0, nullptr, {}},
  };
  XtrCtx* own = nullptr;
  TraceConfig config = OwnContext(funcs, AlertTable, &own);
  XtrCtx* ctx = XtrCreate(&config);
  ASSERT_NE(ctx, nullptr);
  const char text[] = "hello";
  const u8 bytes[4] = {'x', 'y', 'z', 'w'};
  // A u16 count of 3 followed by 0xFFFF: read as a u32 it would be huge.
  const u16 counts[2] = {3, 0xFFFF};
  const uintptr_t args[] = {reinterpret_cast<uintptr_t>(text), reinterpret_cast<uintptr_t>(bytes),
                            reinterpret_cast<uintptr_t>(counts), reinterpret_cast<uintptr_t>(bytes), 0};
  EXPECT_EQ(XtrEnter(ctx, 8, args, 5), 1);
  std::vector<Record> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(Has(log[0].text, "Watch : # 1 (" + Ptr(text) + ")[5/5] = Hex : 68 65 6C 6C 6F Text : h e l l o "))
      << log[0].text;
  EXPECT_TRUE(Has(log[0].text, "Watch : # 2 (" + Ptr(bytes) + ")[3/3] = Hex : 78 79 7A Text : x y z "));
  EXPECT_TRUE(Has(log[0].text, "Watch : # 3 (" + Ptr(counts) + ") = 3 "));
  EXPECT_TRUE(Has(log[0].text, "Watch : # 4 (" + Ptr(bytes) + ")[0/0] "));
  EXPECT_FALSE(Has(log[0].text, "# 5 ("));  // NULL: no watch
  XtrClose(ctx);
}

TEST_F(TraceLog, NoMemoryCostsRecordsButNeverTheCall) {
  Level(2);
  for (long n = 0; n < 40; ++n) {
    u16 usv[] = {2, 0x4142, 0x4344};
    u8 out[4] = {};
    u32 len = 0;
    u16 status = 9;
    MemFailAfterForTests(n);
    const u16 result = USVTOBA(usv, out, &len, &status);
    const u16 bad = USVTOBA(nullptr, out, &len, &status);
    MemFailAfterForTests(-1);
    EXPECT_EQ(result, 0) << n;
    EXPECT_EQ(bad, 2) << n;
    EXPECT_EQ(len, 4u) << n;
    EXPECT_EQ(std::memcmp(out, "ABCD", 4), 0) << n;
    EXPECT_EQ(XtrDepth(TraceContext), 0u) << n;
  }
  Level(0);
  EXPECT_FALSE(Log().empty());  // what was written still parses
}

// ---- The status report, the context and its file ------------------------------------------

TEST_F(TraceLog, LevelZeroWritesTheStatusReportAndANewContextStartsAfresh) {
  Level(2);
  u16 usv[] = {1, 0x4142};
  u8 out[2];
  u32 len = 0;
  u16 status = 0;
  ASSERT_EQ(USVTOBA(usv, out, &len, &status), 0);
  ASSERT_EQ(USVTOBA(nullptr, out, &len, &status), 2);
  Level(0);
  EXPECT_EQ(TraceContext, nullptr);
  std::vector<Record> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().text, "Status report Alerts: 1 Entry : 2 Exit : 2");
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].number, i);

  Level(1);
  EXPECT_EQ(Log().size(), log.size());  // creating writes nothing
  AlertRaise(10);
  log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].number, 0u);
  EXPECT_TRUE(Has(log[0].text, "QEL alert 10 - Memoria insufficiente"));
  Level(0);
  EXPECT_EQ(Log().back().text, "Status report Alerts: 1 Entry : 0 Exit : 0");
}

TEST_F(TraceLog, TrlogWhileTracingStartsTheNewFileAndLeavesTheOld) {
  Level(1);
  AlertRaise(5);
  AlertRaise(6);
  const std::string second = dir_ / "second.log";
  Name(second);
  AlertRaise(7);
  std::vector<Record> old = Log(), now = ParseLog(second);
  ASSERT_EQ(old.size(), 2u);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].number, 0u);
  EXPECT_TRUE(Has(now[0].text, "QEL alert 7 -"));
  // Back to the first name: that file is started afresh too.
  Name(log_);
  AlertRaise(8);
  old = Log();
  ASSERT_EQ(old.size(), 1u);
  EXPECT_TRUE(Has(old[0].text, "QEL alert 8 -"));
}

TEST_F(TraceLog, ARecordThatCannotBeWrittenIsLostAndNotCounted) {
  const std::string later = dir_ / "later";
  Name(later + "/trace.log");
  Level(1);
  AlertRaise(5);
  EXPECT_FALSE(std::filesystem::exists(later));
  std::filesystem::create_directory(later);
  StatusWord = 0;
  AlertRaise(6);
  std::vector<Record> log = ParseLog(later + "/trace.log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].number, 0u);  // still the first record of the file
  EXPECT_TRUE(Has(log[0].text, "QEL alert 6 -"));
}

TEST_F(TraceLog, EveryLineFitsTheWidth) {
  Level(2);
  std::vector<u8> tabs(300, '\t');
  std::vector<u8> mixed(700);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<u8>(i * 37);
  u8 out[1400];
  char text[1500];
  u32 len = 300, textLen = sizeof text;
  u16 status = 0;
  ASSERT_EQ(ASCEBCD(tabs.data(), &len, out, &status), 0);
  len = 700;
  ASSERT_EQ(RHEX(mixed.data(), &len, text, &textLen, &status), 0);
  std::string reason(3000, 'w');
  for (size_t i = 0; i < reason.size(); i += 7) reason[i] = (i % 3) ? ' ' : '\t';
  AlertWhy(36, "%s", reason.c_str());
  XtrPrintf(TraceContext, "%s", std::string(40, '\t').append(300, 'x').c_str());
  Level(0);
  std::stringstream in(ReadFile(log_));
  size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) EXPECT_LE(line.size(), 77u) << line;
  EXPECT_GT(lines, 100u);
  EXPECT_FALSE(Log().empty());  // and the whole file still parses
}

// ---- The trace-control exports ---------------------------------------------------------

TEST_F(TraceLog, TrlogNameLengths) {
  struct Case {
    size_t length;
    bool nullName, nullLength;
    u16 result;
  } cases[] = {{511, false, false, 0}, {512, false, false, 5}, {4000, false, false, 5},
               {0, true, false, 2},    {5, false, true, 2},    {1, false, false, 0}};
  for (const Case& c : cases) {
    Name(log_);
    std::string name(c.length, 'n');
    u32 len = static_cast<u32>(c.length);
    StatusWord = 77;
    u16 status = 99;
    EXPECT_EQ(TRLOG(c.nullName ? nullptr : name.c_str(), c.nullLength ? nullptr : &len, &status), c.result)
        << c.length;
    EXPECT_EQ(status, c.result);
    EXPECT_EQ(StatusWord, c.result ? c.result : 77) << "outside the frame: a success keeps the status word";
    EXPECT_EQ(std::string(TraceLogName()), c.result ? log_ : name) << c.length;
  }
  // The name is taken by its length, not to a NUL.
  u32 three = 3;
  EXPECT_EQ(TRLOG("abcdef", &three, nullptr), 0);
  EXPECT_STREQ(TraceLogName(), "abc");
}

TEST_F(TraceLog, TrdebugAndTrstatus) {
  u16 level = 3, status = 99, got = 99;
  EXPECT_EQ(TRDEBUG(&level, &status), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(TRDEBUG(nullptr, nullptr), 1);
  EXPECT_EQ(TRSTATUS(&got, &status), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(TRSTATUS(nullptr, &status), 1);
  EXPECT_EQ(TraceContext, nullptr);

  Level(1);
  XtrCtx* first = TraceContext;
  ASSERT_NE(first, nullptr);
  Level(1);  // the level in force: nothing changes
  EXPECT_EQ(TraceContext, first);
  level = 7;
  EXPECT_EQ(TRDEBUG(&level, nullptr), 1);
  EXPECT_EQ(TRSTATUS(&got, nullptr), 0);
  EXPECT_EQ(got, 1);
  // A bad level is an alert, written while tracing.
  EXPECT_TRUE(Has(Log().back().text, "QEL alert 1 - Modo non consentito"));
  Level(2);  // the same context, its mask replaced
  EXPECT_EQ(TraceContext, first);
  u16 usv[] = {1, 1};
  u8 out[2];
  u32 len;
  ASSERT_EQ(USVTOBA(usv, out, &len, &status), 0);
  EXPECT_EQ(Log().back().text.rfind("exit point", 0), 0u);
}

TEST_F(TraceLog, TrdebugKeepsTheLevelWhenNoContextCanBeMade) {
  for (long n : {0L, 1L, 2L}) {
    MemFailAfterForTests(n);
    u16 level = 2, status = 99;
    EXPECT_EQ(TRDEBUG(&level, &status), 10) << n;
    MemFailAfterForTests(-1);
    EXPECT_EQ(status, 10);
    EXPECT_EQ(TraceContext, nullptr);
    u16 got = 99;
    EXPECT_EQ(TRSTATUS(&got, nullptr), 0);
    EXPECT_EQ(got, 0) << n;
  }
  Level(2);  // and it works once memory is back
  EXPECT_NE(TraceContext, nullptr);
}

// ---- Pairing of entries and exits ----------------------------------------------------------

TEST_F(TraceLog, AFrameClosesOnlyTheTraceFrameItOpened) {
  u16 status = 0;
  // Tracing starts during the call: the call has no trace frame to close.
  {
    Frame frame(82, &status);
    Level(2);
    EXPECT_EQ(frame.done(), 0);
  }
  EXPECT_EQ(XtrDepth(TraceContext), 0u);
  // Tracing restarts during the call: the new context holds none of its frames.
  {
    Frame outer(82, &status);
    Level(0);
    Level(2);
    {
      Frame inner(81, &status);
      EXPECT_EQ(XtrDepth(TraceContext), 1u);
      EXPECT_EQ(inner.bad(2, 1), 2);
    }
    // A frame of the new context at the depth the outer one had.
    const uintptr_t none[1] = {0};
    TraceMark held = TraceEnter(81, none, 0);
    EXPECT_EQ(XtrDepth(TraceContext), 1u);
    EXPECT_EQ(outer.done(), 2);
    EXPECT_EQ(XtrDepth(TraceContext), 1u);  // not the outer call's to close
    TraceExit(held);
  }
  // An inner call that left its frame open is closed with the outer one.
  {
    Frame outer(82, &status);
    const uintptr_t none[1] = {0};
    TraceEnter(81, none, 0);
    EXPECT_EQ(XtrDepth(TraceContext), 2u);
    EXPECT_EQ(outer.done(), 0);
  }
  EXPECT_EQ(XtrDepth(TraceContext), 0u);
  Level(0);
  std::vector<Record> log = Log();
  for (const Record& r : log) EXPECT_FALSE(Has(r.text, "WARNING")) << r.text;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().text, "Status report Alerts: 1 Entry : 4 Exit : 4");
}

TEST_F(TraceLog, UnpairedExitsAreReported) {
  Level(1);
  TraceExit();
  std::vector<Record> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "WARNING - QEL bad entry/exit count! Entries 0, exits 1");
}

// ---- Masking the secret options of a command ---------------------------------------------------

TEST(TraceMask, SecretOptionValuesAreReplaced) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"deacbc -fin a.txt -fout b -key1 0123456789ABCDEF -mode 0",
       "deacbc -fin a.txt -fout b -key1 [secret] -mode 0"},
      {"deacbc -KEY1 abc -Iv \"01 02 03\" -padt 1", "deacbc -KEY1 [secret] -Iv [secret] -padt 1"},
      {"x - key2\t\tv2 -key3 v3", "x - key2\t\t[secret] -key3 [secret]"},
      {"ffd -seed /01/02/03 -iv /AA -krc5 k -nk1 a -nk2 b -nk3 c -nkrc5 d -pin 1234",
       "ffd -seed [secret] -iv [secret] -krc5 [secret] -nk1 [secret] -nk2 [secret] -nk3 [secret] "
       "-nkrc5 [secret] -pin [secret]"},
      // Not option values: a value spelled like an option, an option inside quotes,
      // a secret option without a value, names that only begin like one.
      {"x -fin key1 -fout \"-key1 zz\"", "x -fin key1 -fout \"-key1 zz\""},
      {"x -key1 -fin a", "x -key1 -fin a"},
      {"x -key1", "x -key1"},
      {"x -key10 a -ivx b", "x -key10 a -ivx b"},
      {"x -key1 \"unclosed", "x -key1 [secret]"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char* masked = TraceMaskSecrets(c.text);
    ASSERT_NE(masked, nullptr);
    EXPECT_STREQ(masked, c.masked) << c.text;
    ObjDelete(masked);
  }
  const char* const names[] = {"fin", nullptr};
  char* masked = TraceMaskSecrets("x -fin a -key1 b", names);
  EXPECT_STREQ(masked, "x -fin [secret] -key1 b");
  ObjDelete(masked);
}

TEST(TraceMask, ManySecretsFitTheirRoom) {
  std::string text, expected;
  for (int i = 0; i < 200; ++i) text += "-iv a", expected += "-iv [secret]";
  char* masked = TraceMaskSecrets(text.c_str());
  ASSERT_NE(masked, nullptr);
  EXPECT_EQ(std::string(masked), expected);  // '-' ends a word: "-iv a-iv a" is two options
  ObjDelete(masked);
  text.clear();
  expected.clear();
  for (int i = 0; i < 200; ++i) text += "-iv a ", expected += "-iv [secret] ";
  masked = TraceMaskSecrets(text.c_str());
  ASSERT_NE(masked, nullptr);
  EXPECT_EQ(std::string(masked), expected);
  ObjDelete(masked);
}

}  // namespace
}  // namespace qel
