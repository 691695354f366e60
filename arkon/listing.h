// The listing on standard output: a name line when work on a file or
// member begins, the rest of the line when it ends (lengths, ratio, time
// and speed or the origin, or the result's text), column titles before the
// 1st, 22nd, 44th ... line, and a totals block at the end of C, D, X and
// K. -S silences all of it, though the lines are still counted. The same
// step keeps the results: a line shows the larger of the global result
// and the file's, and a file result other than 8 becomes the last file
// result, which the run returns.
//
// Ratios are percentages: compression |100 - 100 member / original|,
// decompression |100 - 100 original / member| (the member length includes
// its header), 0 when the divisor is 0.
#pragma once

#include <string>
#include <string_view>

#include "qel.h"

namespace qel::arkon {

struct RunState;

inline constexpr size_t kListingNameWidth = 33;
inline constexpr u32 kTitlesEvery = 22;

// A name as listings show it: upper-cased, and when longer than 33
// characters "..." and its last 30.
std::string ListingName(std::string_view name);
// Upper-cased ASCII letters.
std::string Upcased(std::string_view text);
// The current member's stored path in native form followed by its name.
std::string MemberDisplayName(const RunState& run);

double CompressionRatio(u32 original, u32 member);
double DecompressionRatio(u32 original, u32 member);
// Seconds since the current file began (1 at least) and KiB per second.
long ElapsedSeconds(RunState& run);
double Speed(u32 original, long seconds);

// Titles when due, then the name line of the current member; of the file
// list's entry `index` (always with the titles of C).
void PrintColumns(RunState& run);
void PrintColumnsCmp(RunState& run, size_t index);
// The rest of the line, the result-file line and the bookkeeping of the
// results.
void PrintResultLine(RunState& run);
// The closing block of the library's totals.
void PrintTotals(RunState& run);

}  // namespace qel::arkon
