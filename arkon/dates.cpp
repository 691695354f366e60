// Printed dates, the -D range and file dates.
#include "arkon/dates.h"

#include "arkon/library_format.h"
#include "arkon/platform.h"
#include "arkon/results.h"
#include "arkon/run_state.h"

namespace qel::arkon {
namespace {

// Converts between u32 local seconds and date text, and keeps and applies the -D range. A text
// goes through two stages: CompleteDate lays it over a full template, then Seconds checks the
// fields and counts the days; DateBound joins the two. ParseDateRange stores such bounds in the
// option block, where DateFilter later compares dates with them. FormatDate goes the opposite way
// by taking off whole months. Text errors set run.result, an unreadable file time sets
// run.fileResult.
constexpr u32 kDay = 86400;
constexpr u32 kFirstYear = 1970;
constexpr u32 kLastYear = 2100;

int64_t (*clockHook)() = nullptr;

bool IsLeap(u32 year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

u32 MonthDays(u32 year, u32 month) {
  static constexpr u8 kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, since it indexes kDays without a test; CompleteDate and
  // Seconds check it first.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The decimal number of text[at, at + n); false when a character is not a
// digit.
bool Field(std::string_view text, size_t at, size_t n, u32& out) {
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<u32>(text[i] - '0');
  }
  return true;
}

// n decimal digits of v ("%0nu" for values below 10^n).
void Digits(char* out, u32 v, int n) {
  for (int i = n - 1; i >= 0; --i, v /= 10) out[i] = static_cast<char>('0' + v % 10);
}

bool CompleteDate(std::string_view text, std::string& out, char which) {
  static constexpr char kInitial[] = "0000/01/01:00:00:00";
  static constexpr char kFinal[] = "0000/12/31:23:59:59";
  size_t n = text.size();
  if (n != 4 && n != 7 && n != 10 && n != 13 && n != 16 && n != 19) return false;
  out = which == 'f' ? kFinal : kInitial;
  out.replace(0, n, text);
  // The final template ends on day 31 whatever the month, so a year and month get their own last
  // day: "1996/02" first becomes "1996/02/31:23:59:59", then "1996/02/29:23:59:59".
  if (which == 'f' && n == 7) {
    u32 year, month;
    if (!Field(out, 0, 4, year) || !Field(out, 5, 2, month) || month < 1 || month > 12) return false;
    u32 last = MonthDays(year, month);
    out[8] = static_cast<char>('0' + last / 10);
    out[9] = static_cast<char>('0' + last % 10);
  }
  return true;
}

bool Seconds(std::string_view text, u32& out) {
  u32 year, month, day, hour, minute, second;
  if (text.size() != 19 || !Field(text, 0, 4, year) || !Field(text, 5, 2, month) || !Field(text, 8, 2, day) ||
      !Field(text, 11, 2, hour) || !Field(text, 14, 2, minute) || !Field(text, 17, 2, second))
    return false;
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 || day > MonthDays(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return false;
  u32 days = 0;
  // Whole years, then whole months, then the days before this one: "1970/02/01:00:00:10" gives 31
  // days, so 31 * 86400 + 10 = 2678410. The last second of 2100 is 4133980799, which still fits in
  // a u32.
  for (u32 y = kFirstYear; y < year; ++y) days += IsLeap(y) ? 366 : 365;
  for (u32 m = 1; m < month; ++m) days += MonthDays(year, m);
  days += day - 1;
  out = days * kDay + hour * 3600 + minute * 60 + second;
  return true;
}

// Seconds of the initial or final completion of a date text.
bool DateBound(std::string_view text, char which, u32& out) {
  std::string full;
  return CompleteDate(text, full, which) && Seconds(full, out);
}

}  // namespace

void FormatDate(u32 seconds, char* time, char* date) {
  u32 year = kFirstYear, month = 1;
  for (;;) {
    // Months are taken off until the rest lies within one: 2678410 loses January's 2678400,
    // leaving 10 seconds of February, printed as 01/02/1970 and 00:00:10.
    u32 length = MonthDays(year, month) * kDay;
    if (seconds < length) break;
    seconds -= length;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  u32 day = seconds / kDay + 1;
  u32 rest = seconds % kDay;
  Digits(time, rest / 3600, 2);
  time[2] = ':';
  Digits(time + 3, rest % 3600 / 60, 2);
  time[5] = ':';
  Digits(time + 6, rest % 60, 2);
  time[8] = '\0';
  Digits(date, day, 2);
  date[2] = '/';
  Digits(date + 3, month, 2);
  date[5] = '/';
  Digits(date + 6, year, 4);
  date[10] = '\0';
}

std::string& ParseDateSpec(RunState& run, std::string_view text, std::string& out, char which) {
  if (!CompleteDate(text, out, which)) run.result = kResultSyntax;
  return out;
}

u32 DateToSeconds(RunState& run, std::string_view text) {
  u32 seconds;
  if (Seconds(text, seconds)) return seconds;
  run.result = kResultSyntax;
  return 0;
}

i16 ParseDateRange(RunState& run, std::string_view value) {
  OptionBlock& opt = run.opt;
  size_t comma = value.find(',');
  bool ok;
  if (comma == std::string_view::npos) {
    // One date becomes a range from its first to its last second; a full date is a range of one
    // second. An empty value also comes here and fails on its length.
    opt.dateMode = kDateEqual;
    ok = DateBound(value, 'i', opt.dateFrom) && DateBound(value, 'f', opt.dateTo);
  } else if (comma == 0) {
    // The open forms keep their one bound in dateFrom and leave dateTo alone; here it is the end
    // of the period, so ",1996" stores 1996/12/31:23:59:59.
    opt.dateMode = kDateLess;
    ok = DateBound(value.substr(1), 'f', opt.dateFrom);
  } else if (comma + 1 == value.size()) {
    opt.dateMode = kDateGreater;
    ok = DateBound(value.substr(0, comma), 'i', opt.dateFrom);
  } else {
    opt.dateMode = kDateInterval;
    ok = DateBound(value.substr(0, comma), 'i', opt.dateFrom) && DateBound(value.substr(comma + 1), 'f', opt.dateTo);
  }
  if (ok) return kResultOk;
  run.result = kResultSyntax;
  return kResultSyntax;
}

int DateFilter(const RunState& run, u32 date) {
  const OptionBlock& opt = run.opt;
  switch (opt.dateMode) {
    case 0:
      return 1;
    case kDateEqual:
    case kDateInterval:
      return opt.dateFrom <= date && date <= opt.dateTo;
    case kDateGreater:
      return date > opt.dateFrom;
    case kDateLess:
      return date < opt.dateFrom;
    default:
      return 0;
  }
}

u32 FileDate(RunState& run, std::FILE* fp) {
  int64_t seconds;
  if (!StreamModTime(fp, seconds)) {
    run.fileResult = kResultDescription;
    return 0;
  }
  return TimeToLocal(run, seconds);
}

bool SetFileDate(RunState& run, const std::string& path) {
  // fileDate counts local seconds, so it is turned back to UTC, the reverse of the step in
  // FileDate.
  return SetFileTimes(path, TimeToUtc(run, run.file.fileDate));
}

int64_t CurTime(int64_t* place) {
  int64_t now = clockHook ? clockHook() : SystemSeconds();
  if (place) *place = now;
  return now;
}

void SetCurTimeForTests(int64_t (*clock)()) { clockHook = clock; }

}  // namespace qel::arkon
