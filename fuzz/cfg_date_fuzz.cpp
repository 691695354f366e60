// CfgDateCheck on outside texts, against a check written here another way:
// the fields read with sscanf and the date taken through timegm and gmtime,
// which must give back the same fields (so February 29 is valid exactly in
// leap years, which within 1970-2049 are the years divisible by 4).
//
// Seeds (fuzz/corpus/cfg_date): valid texts of both digit counts with 'Z'
// and with offsets, a February 29, and texts one field out of range.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "asn/x509_config.h"

using namespace qel;

namespace {

bool Digits(const std::string& s, size_t from, size_t n) {
  if (s.size() < from + n) return false;
  for (size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

bool Reference(std::string t) {
  size_t digits = 0;
  while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
  if (digits == 12) t.insert(0, t.compare(0, 2, "50") < 0 ? "20" : "19");
  else if (digits != 14) return false;
  int year, month, day, hour, minute, second;
  if (std::sscanf(t.c_str(), "%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) != 6) return false;
  if (year < 1970 || year > 2049) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t at = timegm(&tm);
  std::tm back{};
  gmtime_r(&at, &back);
  if (back.tm_year != year - 1900 || back.tm_mon != month - 1 || back.tm_mday != day || back.tm_hour != hour ||
      back.tm_min != minute || back.tm_sec != second)
    return false;
  const std::string rest = t.substr(14);
  if (rest == "Z") return true;
  if (rest.size() != 5 || (rest[0] != '+' && rest[0] != '-') || !Digits(rest, 1, 4)) return false;
  return std::atoi(rest.substr(1, 2).c_str()) <= 23 && std::atoi(rest.substr(3, 2).c_str()) <= 59;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string cut = text.substr(0, text.find('\0'));
  const u16 result = CfgDateCheck(text.c_str());
  if (result != 0 && result != kCfgBadDate) std::abort();
  if ((result == 0) != Reference(cut)) std::abort();
  return 0;
}
