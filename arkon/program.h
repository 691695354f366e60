// The ARKON program: an archiver with a command line of its own, run inside
// the library. The ARKA and CASYM macros are its only callers; they reach
// it through ArkonMain, which runs one command line and returns an ARKON
// result (results.h), and read two fields of the library header that the
// run left behind.
//
// A command line is the command word (a dash, the command letter and, for
// C, the type), the library, the file argument (a name or pattern, or "@"
// and a list file), then options (option_parser.h):
//
//   -C[n] LIB FILES   compress with type n (0-9 Deflate, 10-13 context
//                     model; 5 when no number is given)
//   -A LIB FILES      store without compression (type 98)
//   -D[B] LIB NAMES   extract (DB: the bytes as they are)
//   -X LIB NAMES      verify every selected member's check value
//   -V[S] LIB NAMES   list (VS: sorted by path and name)
//   -K LIB NAMES      delete members
//   -R LIB OUT        rebuild a damaged library into OUT (not in the usage
//                     text; the ARKA macro's rebuild runs it)
//   -CH               print the table of compression types
//
// The run prints its banner, a listing and its result on standard output
// (-S silences it all, -NOLOGO the banner and result) and, with -E or -ED,
// one fixed-column line per file into a result file (result_file.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qel.h"

namespace qel::arkon {

struct RunState;

// Runs the command line of `*length` bytes at `text` (no NUL needed).
// Returns the larger of the run's global result and its last file result,
// also stored through `result`.
i16 ArkonMain(const char* text, const u16* length, u16* result);
// The end offset and the total original length of the library header the
// last run wrote or read (the library's length after C; the member's length
// after D of a library holding one member). Meaningful after a run that
// returned 0.
u32 ArkonLibLength();
u32 ArkonTotalOriginal();

// The program's one run state.
RunState& ArkonRun();

// Limits of a command line.
inline constexpr size_t kMaxCommandText = 2047;
inline constexpr size_t kMaxWords = 20;  // word 0 is "ARKON"
inline constexpr size_t kMaxWordLength = 511;

// Splits the text into words after those already in `words`: only blanks
// separate them; double quotes enclose blanks (and are dropped), a
// backslash before a double quote stands for the quote itself; empty words
// are dropped. False when the words would be more than kMaxWords or one
// longer than kMaxWordLength.
bool SplitCmdLine(std::string_view text, std::vector<std::string>& words);

// Upper-cases the words from word 1 on (ASCII letters), except what keeps
// its case: the library name and the file argument (words 2 and 3), the
// passwords after -PF, -PL and -PLN, and the names after -E, -NN, -NP and
// -XTBL. Linux names are case-sensitive.
void UpcaseArgs(std::vector<std::string>& words);

bool IsCommand(char c);
bool HasWildcard(std::string_view name);

// The printed texts.
void PrintLogo();
void PrintUsage();
void PrintCmpTypes();
// "RISULTATO = (n)  text" unless -S.
void ResultText(const RunState& run);

}  // namespace qel::arkon
