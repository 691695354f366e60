// ARKA: the ARKON archiver driven from a macro command line. Each
// sub-command turns its options into one ARKON command line, runs it and
// translates ARKON's result into an alert code. CASYM reaches ARKON the same
// way and shares the quoting of names and the runner below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qel.h"
#include "support/macro_frame.h"

namespace qel {

// cmp, dcp, del, chk, dump, rebuild, and a zero row.
extern const SubCmdRow ArkaCommands[];

// The codes of the sub-commands, as ArkaAlert takes them.
enum ArkaCode : u16 { kArkaCmp = 0, kArkaDcp = 1, kArkaDel = 2, kArkaChk = 3, kArkaDump = 4, kArkaRebuild = 5 };

// One name as one word of an ARKON line: between double quotes, each '"'
// written as \" and the trailing backslashes after the closing quote (so
// that none of them escapes it). ARKON's word splitter gives back exactly
// the name, and no name can end its word early or add an option.
std::string ArkonQuote(std::string_view name);

// The alert code of an ARKON result for a sub-command (0 for success).
u16 ArkaAlert(i32 result, u16 code);

// The size of a file from its status, or -1 when it cannot be opened.
int64_t FileLength(const char* name);

// Runs one ARKON command line: ARKON's result (the larger of its overall
// and its last file result).
i16 ArkonRunLine(const std::string& line);

// Test hook: every ARKON line of ARKA and CASYM goes to `runner` instead of
// the archiver (nullptr: the archiver again).
using ArkonRunner = i16 (*)(const char* text, const u16* length, u16* result);
void ArkaUseRunnerForTests(ArkonRunner runner);

}  // namespace qel
