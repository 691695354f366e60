// Dates of the archiver: u32 seconds since 1970-01-01 00:00:00 counted in
// local time, their printed forms, the -D date range and the dates of
// files.
//
// The calendar is Gregorian, years 1970 to 2100 (2100 is no leap year), as
// everywhere else in the library. A -D date is written "AAAA/MM/GG:HH:MM:SS"
// or cut after the year, month, day, hour or minute; a cut date covers the
// whole period it names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "qel.h"

namespace qel::arkon {

struct RunState;

// "HH:MM:SS" into time (9 bytes) and "GG/MM/AAAA" into date (11 bytes).
void FormatDate(u32 seconds, char* time, char* date);

// Completes a date text cut after one of its fields with the initial
// ('i': "0000/01/01:00:00:00") or final ('f': "0000/12/31:23:59:59")
// template; a final year-and-month ends on the month's last day. A length
// other than 4, 7, 10, 13, 16 or 19, or a month outside 1-12 there, sets
// result 10. Returns out.
std::string& ParseDateSpec(RunState& run, std::string_view text, std::string& out, char which);

// Seconds of a complete date text; 0 with result 10 when a field is not a
// number or out of range.
u32 DateToSeconds(RunState& run, std::string_view text);

// The -D value: "date", "date,", ",date" or "date1,date2" into the date
// range of the option block. Returns 0, or 10 for a malformed value.
i16 ParseDateRange(RunState& run, std::string_view value);

// 1 when the date passes the -D test (every date does without -D).
int DateFilter(const RunState& run, u32 date);

// The open file's modification time in local seconds (0 with result 9 when
// it cannot be had).
u32 FileDate(RunState& run, std::FILE* fp);

// Sets the file's access and modification times from the current member's
// original file date; false when they cannot be set.
bool SetFileDate(RunState& run, const std::string& path);

// The current time in seconds (UTC), also stored at *place when given.
int64_t CurTime(int64_t* place = nullptr);
// Test hook: the clock CurTime reads (nullptr restores the system clock).
void SetCurTimeForTests(int64_t (*clock)());

}  // namespace qel::arkon
