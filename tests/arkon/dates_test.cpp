// Dates: printed forms and date texts against std::chrono's civil calendar,
// the -D range, local time in two zones, file dates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "arkon/dates.h"
#include "arkon/file_layer.h"
#include "arkon/library_format.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon_testing.h"
#include "testing.h"

namespace qel::arkon {
namespace {

using namespace std::chrono;

// One moment in the three forms the tests compare. The printed date puts the day first, while the
// text that DateToSeconds parses puts the year first, so the two can't stand in for each other.
struct Civil {
  std::string time, date, text;  // "HH:MM:SS", "GG/MM/AAAA", "AAAA/MM/GG:HH:MM:SS"
};

// The expected forms, computed by std::chrono alone so that the code under test never checks
// itself. The seconds are floored to a day, and the remainder gives the time: 86399 yields
// 23:59:59 on 01/01/1970.
Civil CivilOf(u32 seconds) {
  sys_seconds t{std::chrono::seconds{seconds}};
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  char time[16], date[16], text[32];
  int y = int{ymd.year()};
  unsigned m = unsigned{ymd.month()}, d = unsigned{ymd.day()};
  int hh = static_cast<int>(hms.hours().count()), mm = static_cast<int>(hms.minutes().count()),
      ss = static_cast<int>(hms.seconds().count());
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", hh, mm, ss);
  std::snprintf(date, sizeof date, "%02u/%02u/%04d", d, m, y);
  std::snprintf(text, sizeof text, "%04d/%02u/%02u:%02d:%02d:%02d", y, m, d, hh, mm, ss);
  return {time, date, text};
}

// The reverse of CivilOf. The moment must lie between 1970 and 2106/02/07 06:28:15, since the cast
// to u32 would wrap anything outside. The date must also exist, because the conversion to sys_days
// doesn't reject 30 February but runs on into March.
u32 SecondsOf(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  sys_seconds t = sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
  return static_cast<u32>(t.time_since_epoch().count());
}

class ArkonDates : public SeededTest<124> {
 protected:
  // Runs before each test, so no result code, option or file date carries over from another one.
  void SetUp() override { ResetState(run); }
  RunState run;
};

TEST_F(ArkonDates, FormatAndParseAgreeWithTheCivilCalendar) {
  const u32 kLast = SecondsOf(2100, 12, 31, 23, 59, 59);
  for (int i = 0; i < 20000; ++i) {
    // The first half stays within the years that can be parsed back; the second half covers the
    // whole of u32, up to 2106.
    u32 s = i < 10000 ? Between(0, kLast) : Between(0, 0xFFFFFFFF);
    Civil c = CivilOf(s);
    // Exactly 8 and 10 characters plus the terminating zero.
    char time[9], date[11];
    FormatDate(s, time, date);
    ASSERT_EQ(std::string(time), c.time) << s;
    ASSERT_EQ(std::string(date), c.date) << s;
    // FormatDate takes any u32, but DateToSeconds refuses years after 2100, so later values are
    // only checked in their printed form.
    if (s > kLast) continue;
    ASSERT_EQ(DateToSeconds(run, c.text), s) << c.text;
    ASSERT_EQ(run.result, 0) << c.text;
  }
  // The days around the leap days, 2100's missing one included.
  for (u32 s : {SecondsOf(2000, 2, 29), SecondsOf(2000, 3, 1), SecondsOf(2100, 2, 28, 23, 59, 59),
                SecondsOf(2100, 3, 1), SecondsOf(2104, 2, 29), SecondsOf(2106, 2, 7, 6, 28, 15)}) {
    char time[9], date[11];
    // Only formatting is compared here, as 2104 and 2106 are past the parser's last year. The last
    // value of the list is 0xFFFFFFFF, the largest a u32 can hold.
    FormatDate(s, time, date);
    EXPECT_EQ(std::string(date) + " " + time, CivilOf(s).date + " " + CivilOf(s).time);
  }
}

TEST_F(ArkonDates, ExamplesOfTheDateTexts) {
  char time[9], date[11];
  FormatDate(0, time, date);
  EXPECT_STREQ(date, "01/01/1970");
  EXPECT_STREQ(time, "00:00:00");
  u32 march = DateToSeconds(run, "2000/03/01:00:00:00");
  // 2000 is divisible by 400 and so keeps its 29 February: 1 March comes one day later, not on the
  // same second.
  EXPECT_EQ(march, DateToSeconds(run, "2000/02/29:00:00:00") + 86400);
  FormatDate(march, time, date);
  EXPECT_STREQ(date, "01/03/2000");
  EXPECT_STREQ(time, "00:00:00");
  // The separators are not looked at.
  EXPECT_EQ(DateToSeconds(run, "1999x04y01z12-34-56"), SecondsOf(1999, 4, 1, 12, 34, 56));
  EXPECT_EQ(run.result, 0);

  // Each text breaks one rule: the year range 1970 to 2100, a month or day that doesn't exist, an
  // hour, minute or second past its end, a non-digit, or a missing last digit.
  const char* kBad[] = {"1969/12/31:23:59:59", "2101/01/01:00:00:00", "1999/13/01:00:00:00",
                        "1999/02/29:00:00:00", "2100/02/29:00:00:00", "1999/04/31:00:00:00",
                        "1999/04/01:24:00:00", "1999/04/01:00:60:00", "1999/04/01:00:00:60",
                        "19x9/04/01:00:00:00", "1999/04/01:00:00:0",  "1999/00/01:00:00:00"};
  for (const char* text : kBad) {
    run.result = 0;
    // 0 is also the valid date 1970/01/01:00:00:00, so only run.result tells a failure from that
    // moment.
    EXPECT_EQ(DateToSeconds(run, text), 0u) << text;
    EXPECT_EQ(run.result, kResultSyntax) << text;
  }

  // Shortened dates are completed to a full text: 'i' fills the absent fields with their first
  // value, 'f' with their last. The last day depends on month and year, so "2000/02" ends on the
  // 29th and "2100/02" on the 28th.
  const struct {
    const char* text;
    char which;
    const char* full;  // nullptr: a syntax error
  } kSpecs[] = {
      {"1999", 'i', "1999/01/01:00:00:00"}, {"1999", 'f', "1999/12/31:23:59:59"},
      {"2000/02", 'f', "2000/02/29:23:59:59"}, {"1999/02", 'f', "1999/02/28:23:59:59"},
      {"2100/02", 'f', "2100/02/28:23:59:59"}, {"1999/04", 'f', "1999/04/30:23:59:59"},
      {"1999/04/05:06", 'i', "1999/04/05:06:00:00"}, {"1999/04/05:06:07", 'f', "1999/04/05:06:07:59"},
      {"1999/13", 'f', nullptr}, {"1999/00", 'f', nullptr}, {"19990401", 'i', nullptr},
      {"", 'i', nullptr}, {"1999/04/01:00:00:00:", 'i', nullptr},
  };
  for (const auto& c : kSpecs) {
    run.result = 0;
    std::string out;
    ParseDateSpec(run, c.text, out, c.which);
    if (c.full) {
      EXPECT_EQ(out, c.full) << c.text;
      EXPECT_EQ(run.result, 0) << c.text;
    } else {
      EXPECT_EQ(run.result, kResultSyntax) << c.text;
    }
  }
}

TEST_F(ArkonDates, DateRangeOption) {
  const u32 kStart1999 = SecondsOf(1999, 1, 1), kEnd1999 = SecondsOf(1999, 12, 31, 23, 59, 59);
  const u32 kApril = SecondsOf(1999, 4, 1), kAprilEnd = SecondsOf(1999, 4, 1, 23, 59, 59);
  // A value without a comma means the whole period it names, both ends included. "D," passes dates
  // strictly after the first second of D, and ",D" dates strictly before its last second, so
  // 23:59:59 itself fails. "A,B" runs from the start of A to the end of B, inclusive.
  const struct {
    const char* value;
    char mode;
    std::vector<std::pair<u32, int>> dates;  // date, passes
  } kCases[] = {
      {"1999", kDateEqual, {{kStart1999 - 1, 0}, {kStart1999, 1}, {kEnd1999, 1}, {kEnd1999 + 1, 0}}},
      {"2000/02", kDateEqual, {{SecondsOf(2000, 2, 29, 23, 59, 59), 1}, {SecondsOf(2000, 3, 1), 0}}},
      {"1999/04/01,", kDateGreater, {{kApril, 0}, {kApril + 1, 1}}},
      {",1999/04/01", kDateLess, {{kAprilEnd - 1, 1}, {kAprilEnd, 0}, {0, 1}}},
      {"1999/04/01,1999/04/02", kDateInterval,
       {{kApril - 1, 0}, {kApril, 1}, {SecondsOf(1999, 4, 2, 23, 59, 59), 1}, {SecondsOf(1999, 4, 3), 0}}},
  };
  for (const auto& c : kCases) {
    run.result = 0;
    ASSERT_EQ(ParseDateRange(run, c.value), 0) << c.value;
    EXPECT_EQ(run.opt.dateMode, c.mode) << c.value;
    for (auto [date, passes] : c.dates) EXPECT_EQ(DateFilter(run, date), passes) << c.value << " " << date;
  }
  for (const char* bad : {",", "1999,,2000", "1999/4", "2101", "1999/02/29", "abcd", "1999,2000/13"}) {
    run.result = 0;
    // The code is both returned and left in run.result, and callers may look at either.
    EXPECT_EQ(ParseDateRange(run, bad), kResultSyntax) << bad;
    EXPECT_EQ(run.result, kResultSyntax) << bad;
  }
  // Set directly, without the parser: mode 0 lets the date through, while a mode that DateFilter
  // doesn't know rejects it.
  run.opt.dateMode = 0;
  EXPECT_EQ(DateFilter(run, 12345), 1);
  run.opt.dateMode = 'Z';
  EXPECT_EQ(DateFilter(run, 12345), 0);
}

TEST_F(ArkonDates, LocalTimeInTwoZones) {
  {
    // The inner block ends this object before the Rome zone is set, so the two never overlap.
    ZoneScope zone("UTC");
    for (int64_t t : {int64_t{0}, int64_t{1234567890}, int64_t{0xFFFFFFFF}}) {
      EXPECT_EQ(TimeToLocal(run, t), static_cast<u32>(t));
      EXPECT_EQ(TimeToUtc(run, static_cast<u32>(t)), t);
    }
  }
  ZoneScope zone("Europe/Rome");
  // Offsets are local minus UTC. Summer time starts at 01:00 UTC on 2024/03/31: one second earlier
  // local time is 01:59:59, then it jumps to 03:00:00. No case falls in the repeated autumn hour,
  // where one local time has two UTC values and the round trip would be ambiguous.
  const struct {
    int64_t utc;
    int64_t offset;
  } kCases[] = {
      {SecondsOf(2024, 1, 15, 12), 3600},      {SecondsOf(2024, 7, 15, 12), 7200},
      {SecondsOf(2024, 3, 31, 0, 59, 59), 3600}, {SecondsOf(2024, 3, 31, 1), 7200},
      {SecondsOf(1999, 12, 31, 23), 3600},     {SecondsOf(2038, 6, 1), 7200},
  };
  for (const auto& c : kCases) {
    u32 local = TimeToLocal(run, c.utc);
    EXPECT_EQ(local, c.utc + c.offset) << c.utc;
    EXPECT_EQ(TimeToUtc(run, local), c.utc) << c.utc;
  }
  // Local seconds outside u32 are clamped, not wrapped.
  EXPECT_EQ(TimeToLocal(run, -7200), 0u);
  // With the winter hour added, -7200 becomes -3600 and 0xFFFFFFFF becomes 4294970895; each gives
  // the nearest end of the range, and neither counts as an error.
  EXPECT_EQ(TimeToLocal(run, 0xFFFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(run.result, 0);
}

TEST_F(ArkonDates, FileDatesAreLocal) {
  ZoneScope zone("Europe/Rome");
  ScratchDir dir("arkon-dates-");
  ASSERT_TRUE(dir.made());
  std::string path = dir / "f";
  PutFile(path, "x");
  const u32 kUtc = SecondsOf(2024, 7, 15, 12);
  // fileDate holds local time: 12:00 UTC in July is 14:00 in Rome. SetFileDate has to take the
  // 7200 seconds off again, as the file system keeps UTC, and FileDate has to add them back.
  run.file.fileDate = kUtc + 7200;
  ASSERT_TRUE(SetFileDate(run, path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kUtc);
  EXPECT_EQ(st.st_atime, kUtc);
  Stream stream(std::fopen(path.c_str(), "rb"));
  ASSERT_TRUE(stream);
  EXPECT_EQ(FileDate(run, stream.get()), kUtc + 7200);
  EXPECT_EQ(run.fileResult, 0);
}

TEST(ArkonCurTime, ClockHook) {
  {
    // While this object lives CurTime reports its value, both as the return value and through the
    // pointer. Once the block ends, the real clock must be back.
    FixedClock clock(1234567890);
    int64_t place = 0;
    EXPECT_EQ(CurTime(&place), 1234567890);
    EXPECT_EQ(place, 1234567890);
  }
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  // Leaves room for time passing between the two clock readings.
  EXPECT_LE(std::abs(CurTime() - now), 5);
}

}  // namespace
}  // namespace qel::arkon
