// Date texts of the generation configuration files as X.509 times.
//
// A configuration date is 12 digits YYMMDDhhmmss (YY below 50 is 20YY,
// else 19YY) or 14 digits YYYYMMDDhhmmss, then either 'Z' or a sign and
// four digits hhmm: the offset of the written local time from UTC (so
// 120000+0100 is 11:00 UTC). Certificates carry UTC times written with 'Z';
// this converts the text to the UTC time it names.
#pragma once

#include "qel.h"

namespace qel {

struct X509Time {
  int year, month, day, hour, minute, second;
};

// The UTC time of a configuration date text; false for any other text or a
// field out of range (month, day of the month, hour 0-23, minute and second
// 0-59, offset hours 0-23 and minutes 0-59).
bool X509TimeFromText(const char* text, X509Time* utc);
// "YYYYMMDDhhmmssZ" and its NUL into out (16 octets); false for a year
// outside 0-9999.
bool X509TimeGeneralized(const X509Time& t, char* out);

}  // namespace qel
