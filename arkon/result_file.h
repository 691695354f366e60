// The result file: with -E name or -ED (the file "ESITO"), one text line
// per file or member, in fixed columns, so that a calling program can read
// the outcome of each:
//
//   code   "%02d " the result, or under -NOLOGO "%03d" its alert code
//   path   "%-60s " the -NP path or the stored path, upper-cased
//   name   "%-60s"  the -NN name or the stored name, upper-cased
//   then, for a file that succeeded (not for K):
//     C V X  " %9lu %9lu %6.1f"  original length, member length, ratio
//     D      " %9lu %9lu %6.1f"  member length, original length, ratio
//                                (" ++++++" above 9999.9)
//     C D    " %6ld %6.1f"  seconds and KiB per second; V X: 14 blanks
//     " %-8s %02d %08lX %8s %8s %3s"  origin, type, check value,
//            compression date and time, "SI " with a file password
//   otherwise 84 blanks; then a line feed.
//
// A run that wrote no file line ends the file with one closing line: the
// result and 206 blanks ("%02d %206s", or "%03d%206s" with its alert code
// under -NOLOGO).
#pragma once

#include "qel.h"

namespace qel::arkon {

struct RunState;

// Writes the line of the current member for result `code`; 15 when the
// stream reports an error afterwards, else 0.
i16 PrintQuickLine(RunState& run, int code);
// The closing line, when no file line was written; 15 on a write error.
i16 PrintClosingLine(RunState& run);

}  // namespace qel::arkon
