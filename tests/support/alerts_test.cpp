// Status word, alert functions and the support-code map.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "support/function_table.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {
namespace {

// Raising keeps the first code and setting overwrites it: after 5 then 10 are raised the word is
// still 5, and only AlertSet(10) moves it to 10. AlertSet(0) clears the word, so the final
// AlertRaise(0) has nothing pending to return.
TEST(Alerts, FirstRaisedStandsSetReplaces) {
  // The word is global and outlives a test, so a code left by an earlier one would win over the 5.
  StatusWord = 0;
  AlertRaise(5);
  AlertRaise(10);
  EXPECT_EQ(StatusWord, 5);
  AlertSet(10);
  EXPECT_EQ(StatusWord, 10);
  EXPECT_EQ(AlertSet(0), 0);
  EXPECT_EQ(AlertRaise(0), 0);
}

TEST(Alerts, MapLibCode) {
  struct Case {
    u16 in, out;
  } cases[] = {{17, 17}, {2010, 216}, {2011, 117}, {5003, 216}, {5008, 214}, {5012, 217},
               {5014, 212}, {7000, 200}, {7002, 203}, {7006, 206}, {6004, 3}};
  for (const Case& c : cases) EXPECT_EQ(MapLibCode(c.in), c.out) << c.in;
  // Cleared first so that the 5000 found below can only come from this call: a code without a
  // translation becomes the general alert 30, and its raw value is kept here.
  UntranslatedCode = 0;
  EXPECT_EQ(MapLibCode(5000), 30);
  EXPECT_EQ(UntranslatedCode, 5000);
}

TEST(Alerts, AlertText) {
  char text[80];
  struct Case {
    u16 code;
    const char* text;
  } cases[] = {{0, "OK"},
               {30, "AVVISO DEL SISTEMA VANTLIB"},
               {999, "[?]"},
               {110, "FILE SPECIFICATO NON E` UN ARCHIVIO"},
               {206, "FILE DI OUTPUT ESISTENTE"}};
  for (const Case& c : cases) {
    AlertText(c.code, text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(Alerts, TableHoldsEveryCodeOnce) {
  std::set<u16> codes;
  size_t rows = 0;
  size_t longest = 0;
  // The table has no count; a row with null text ends it.
  for (const AlertRow* row = AlertTable; row->text; ++row, ++rows) {
    EXPECT_TRUE(codes.insert(row->code).second) << row->code;
    EXPECT_EQ(row->cls, 100);
    longest = std::max(longest, std::strlen(row->text));
  }
  EXPECT_EQ(rows, 175u);
  // With the terminator, 79 characters just fill an 80-byte buffer such as the one the AlertText
  // test passes.
  EXPECT_LE(longest, 79u);
}

TEST(Frame, NoTraceContextLeavesStatusOnly) {
  ASSERT_EQ(TraceContext, nullptr);
  StatusWord = 7;
  EXPECT_EQ(TraceExit(), 7);
  u16 status = 99;
  {
    // The frame zeroes the 7 left above on entry and writes the caller's status when it is
    // destroyed, so the inner block must close before status is read.
    Frame frame(1, &status);
    EXPECT_EQ(StatusWord, 0);
    EXPECT_EQ(frame.bad(3, 2), 3);
  }
  EXPECT_EQ(status, 3);
  EXPECT_EQ(XtrLastAlert(nullptr), 3);
}

TEST(Alerts, ParamAndWhyKeepThePendingAlert) {
  StatusWord = 0;
  LastAlertParam = 0;
  EXPECT_EQ(AlertParam(7, 3), 7);
  EXPECT_EQ(LastAlertParam, 3);
  EXPECT_EQ(AlertParam(2, 1), 7);  // the first alert of the call stands
  // The parameter follows the latest call even though the alert code stays at the first, so the
  // two can belong to different alerts.
  EXPECT_EQ(LastAlertParam, 1);
  EXPECT_EQ(AlertWhy(0, "%s", "ignored"), 7);
  EXPECT_EQ(AlertWhy(10, "file %s missing", "x"), 7);
  // The last alert is tracked apart from the status word, which still holds 7 here.
  EXPECT_EQ(XtrLastAlert(nullptr), 10);  // still handed to the engine
  StatusWord = 0;
  // A reason far longer than the note's room is no fault.
  std::string reason(10000, 'r');
  EXPECT_EQ(AlertWhy(36, "%s", reason.c_str()), 36);
}

TEST(Alerts, DropFormats) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Avviso %d del sistema", "Avviso del sistema"},
               {"no placeholder", "no placeholder"},
               {"%s %d", ""},
               {"rate 100%", "rate 100"},
               {"a%%b", "ab"},
               {"%dx", "x"},
               {"", ""}};
  for (const Case& c : cases) {
    char out[64];
    // The filler makes a missing terminator show, above all where the expected result is empty.
    std::memset(out, 'Z', sizeof out);
    EXPECT_EQ(StrDropFormats(out, c.in), 0);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(Frame, AnInnerExportResetsTheStatusWord) {
  StatusWord = 0;
  // This 5 is lost once CRC16 succeeds, so code that needs a pending alert must save it before
  // calling another export.
  AlertRaise(5);
  const u8 data[] = {1, 2, 3};
  u32 len = 3;
  u16 value = 0, fresh = 1, status = 9;
  EXPECT_EQ(CRC16(data, &len, &value, &fresh, &status), 0);
  EXPECT_EQ(StatusWord, 0);  // the outer caller keeps its code itself
}

TEST(FuncDesc, RowsAreUniqueAndTerminated) {
  std::set<u16> ids;
  for (size_t i = 0; i < FuncDescCount; ++i) {
    const FuncDesc& row = FuncDescTable[i];
    EXPECT_TRUE(ids.insert(static_cast<u16>(row.id)).second) << row.name;
    size_t n = 0;
    while (n < 32 && row.params[n] != QD_END) ++n;
    EXPECT_LT(n, 32u) << row.name;
    // Comparing with both flags, not with zero, demands that each parameter before QD_END carries
    // the two together.
    for (size_t k = 0; k < n; ++k) EXPECT_EQ(row.params[k] & (QD_PTR | QD_UNSIGNED), QD_PTR | QD_UNSIGNED) << row.name;
  }
  // An unknown id still yields a row that can be dereferenced; its null name is what marks the
  // miss.
  EXPECT_EQ(FuncDescFind(60000)->name, nullptr);
}

TEST(FuncDesc, ConversionRowsMatchTheirDescriptors) {
  const FuncDesc* row = FuncDescFind(1);
  ASSERT_STREQ(row->name, "ASCEBCD");
  // Written as plain numbers, so changing the value of a QD_ flag fails here even if the table
  // still compiles.
  const u32 expected[] = {0x40018101, 0x80008103, 0xC0018101, 0x80008102, 7};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(row->params[i], expected[i]) << i;
  EXPECT_EQ(FuncDescFind(6)->params[3], 0x01008101u);  // CONVALF's 256-byte table
}

}  // namespace
}  // namespace qel

namespace qel {
namespace {

// Exports that open no trace frame still have their rows, so a log names
// them when another export's watch or a stack shows their id.
TEST(FuncDesc, FramelessExportsHaveRows) {
  struct Case {
    u16 id;
    const char* name;
  } cases[] = {{4, "CHKKDEA"}, {37, "GENKFIPS"}, {39, "GENRAND"}, {46, "INITRAND"}, {47, "ISWEAK"}, {3, "BATOUSV"}};
  for (const Case& c : cases) EXPECT_STREQ(FuncDescFind(c.id)->name, c.name) << c.id;
  const FuncDesc* fips = FuncDescFind(37);
  // Positions count from zero: the first, second and fifth parameters must carry the secret flag.
  for (int secret : {0, 1, 4}) EXPECT_TRUE(fips->params[secret] & QD_SECRET) << secret;
}

}  // namespace
}  // namespace qel
