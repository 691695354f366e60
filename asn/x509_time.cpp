// Configuration date texts to UTC.
#include "asn/x509_time.h"

#include <cstring>

namespace qel {
namespace {

// Turns a configuration date into UTC and writes a time as text. X509TimeFromText reads the fields
// through Digits, checks their ranges and makes them seconds from 1970, so that the offset carries
// over days, months and years by plain subtraction; CivilFromDays then splits the day number
// again. X509TimeGeneralized tests only the year and relies on the other fields being in range.
bool Digits(const char* text, int n, int* value) {
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
  // Years start in March here, which puts the leap day last. For 1970-01-01, y is 1969, era 4, yoe
  // 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(long long z, int* y, int* m, int* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // The corrections remove leap days before the division. Day 1460 is the 29 February ending year
  // 3: (1460 - 1) / 365 = 3, where 1460 / 365 would give 4.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

}  // namespace

bool X509TimeFromText(const char* text, X509Time* utc) {
  if (!text) return false;
  size_t digits = 0;
  while (text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Either length leaves ten digits after the year, so the fixed offsets below stay inside the
  // text.
  if (digits != 12 && digits != 14) return false;
  X509Time t{};
  const char* at = text;
  if (digits == 12) {
    if (!Digits(at, 2, &t.year)) return false;
    t.year += t.year < 50 ? 2000 : 1900;
    at += 2;
  } else {
    if (!Digits(at, 4, &t.year)) return false;
    at += 4;
  }
  if (!Digits(at, 2, &t.month) || !Digits(at + 2, 2, &t.day) || !Digits(at + 4, 2, &t.hour) ||
      !Digits(at + 6, 2, &t.minute) || !Digits(at + 8, 2, &t.second))
    return false;
  at += 10;
  // The month is tested first because DaysIn uses it as an index.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > DaysIn(t.month, t.year) || t.hour > 23 || t.minute > 59 ||
      t.second > 59)
    return false;
  int offset = 0;
  if (at[0] == 'Z' && at[1] == '\0') {
    offset = 0;
  } else if ((at[0] == '+' || at[0] == '-') && std::strlen(at) == 5) {
    int hours, minutes;
    if (!Digits(at + 1, 2, &hours) || !Digits(at + 3, 2, &minutes) || hours > 23 || minutes > 59) return false;
    offset = (hours * 60 + minutes) * (at[0] == '+' ? 1 : -1);
  } else {
    return false;
  }
  long long seconds = DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  seconds -= offset * 60LL;
  // Rounds down, also before 1970: -1 second gives day -1 and rest 86399, which is 23:59:59.
  long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  long long rest = seconds - days * 86400;
  CivilFromDays(days, &utc->year, &utc->month, &utc->day);
  utc->hour = static_cast<int>(rest / 3600);
  utc->minute = static_cast<int>(rest % 3600 / 60);
  utc->second = static_cast<int>(rest % 60);
  return true;
}

bool X509TimeGeneralized(const X509Time& t, char* out) {
  if (t.year < 0 || t.year > 9999) return false;
  const int fields[][2] = {{t.year, 4}, {t.month, 2}, {t.day, 2}, {t.hour, 2}, {t.minute, 2}, {t.second, 2}};
  char* at = out;
  for (const auto& [value, width] : fields) {
    int v = value;
    // Filled from the right, so short values get leading zeros: year 987 becomes "0987".
    for (int i = width - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
    at += width;
  }
  at[0] = 'Z';
  at[1] = '\0';
  return true;
}

}  // namespace qel
