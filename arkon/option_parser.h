// The archiver's option parser: from the words of a command line (split by
// SplitCmdLine) to the option block (options.h) that every command reads.
//
// After the command word, the library and the file argument come options,
// each a word beginning with "-", some with a value word after them that
// must not begin with "-". The letter after the dash chooses the option;
// for most, any characters after the letters shown are not checked:
//
//   -A        append extracted files to existing ones
//   -D range  dates: "date" that period, "date," later, ",date" earlier,
//             "date1,date2" between (dates.h)
//   -E name   result file; -ED the result file "ESITO"
//   -I        with -DB, MVS record-length prefixes
//   -KF       remove each file once compressed
//   -LDATE    listings show dates; -LRUN progress marks; -LOGx[y[z]]
//             accepted without effect (x F or V, y 2 or 3, z S or F)
//   -M        subpaths: recursive search, stored paths kept on extraction
//   -NC       convert VMS and MVS member names on extraction
//   -NN name  stored name (C), output name (D)
//   -NO...    no banner, no result text; result-file codes as alert codes
//   -NP path  stored path (C), output path (D); "." the empty path
//   -O        overwrite members, output files
//   -PF pw    file password; -PL pw library password; -PLN pw new library
//             password (values "/hh" for a byte in hexadecimal)
//   -Q        compact listing for V
//   -S        silent
//   -T text   text stored with each member
//   -XTBL f   256-byte conversion table for text extraction
//   -Y pat    exclude names that match
#pragma once

#include <string_view>

#include "qel.h"

namespace qel::arkon {

struct RunState;

// Parses run.words into run.opt. Returns 0, 10 for a syntax error or 53
// when the -XTBL table cannot be read; the first error ends the parse.
i16 ParseOptions(RunState& run);

// 1 for "-PF", 2 for "-PL", 3 for "-PLN" (exactly, upper case), else 0.
int PwdOption(std::string_view word);

// True when the value word after the (upper-cased) option `word` keeps its
// case: passwords, and the names after -E, -NN, -NP and -XTBL.
bool KeepsCase(std::string_view word);

}  // namespace qel::arkon
