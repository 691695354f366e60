// The macro frame, the sub-command dispatcher, the command-line front end
// and the option helpers of command handlers.
//
// A macro export is a stub that hands its command text to MacroRun with its
// macro id and its table of sub-commands:
//
//   u16 QELCALL CSYM(const char* command, const u32* length, u16* status) {
//     return MacroRun(402, CsymCommands, command, length, status);
//   }
//
// MacroRun copies the text, runs the pre-pass of the common options
// `script` (more options from a file; the command line wins) and `log`,
// `log2`, `log2273` (trace this call into a file), then CmdDispatch takes the
// first word as the sub-command, merges the common option rows in front of
// the sub-command's own, parses the rest and calls the handler. A handler
// receives the merged rows, finds its options with OptFind/OptGet by their
// lower-case names, and returns 0 or an alert code it has raised; it must
// not free the rows or their strings.
//
// The rule for every macro:
// - Each SubCmdRow carries its one-line description and each option row
//   its help line, OptDef(name, type, required, "help"), short and in the
//   language of the common rows ("file di input", "chiave 1"). The front
//   end's help is made from these same rows, so what it lists is what the
//   parser takes; a required option is marked there by itself.
// - Outputs are opened through the option helpers (OptOpenFile,
//   OptWriteFile), never with UfOpen directly, and so inherit the rule of
//   every macro: without `o` an output that exists is refused (206); an
//   output opened with `o` is written to an exclusive temporary in its
//   directory and renamed over the target only when the command succeeds.
//   CmdDispatch holds the replacements around the handler and settles them
//   when it returns: a result of 0 commits every one (a rename that fails
//   makes the result 205), any other result removes them and the old files
//   stay. A handler needs nothing special for it; it closes its files as
//   usual (one it leaves open is closed when they are settled). Until then
//   the target keeps its old bytes: an output that is also an input is read
//   whole before it is replaced, and a handler that must read back what it
//   wrote reads it through its own handle, not by the name.
// - The macro joins the registry by its own row in macros/registry.def
//   (QEL_MACRO with its id and table, or QEL_MACRO_ONE for a
//   single-command export); qelrun then shows its help by its name, and
//   the tests over every descriptor check it.
#pragma once

#include <cstdint>

#include "qel.h"
#include "support/option_parser.h"
#include "support/file_layer.h"

namespace qel {

using CmdHandler = u16 (*)(OptRow* rows);

struct SubCmdRow {
  const char* name;         // lower case
  const OptRow* rows;       // the sub-command's static option table, or nullptr
  CmdHandler handler;       // may be nullptr
  const char* description;  // one line for the front end's list of functions
};
// A table ends with SubCmdEnd().
constexpr SubCmdRow SubCmdEnd() { return SubCmdRow{nullptr, nullptr, nullptr, nullptr}; }

// The common rows, merged in front of every sub-command's own: h, o, s,
// script, log, log2, log2273 and an end row. The present counts of the last
// call are copied back here; nothing reads them.
extern OptRow CommonOptions[];

// Runs one macro call; the result (0 or an alert code) is stored through
// the status pointer when it is not NULL, and returned. The text need not
// be NUL-terminated: *length counts its characters.
u16 MacroRun(u16 id, const SubCmdRow* table, const char* text, const u32* length, u16* status);

// Reads the sub-command word, merges, parses the options with `flags` and
// calls the handler, whose result goes to *result. Returns 0, 5014 (not a
// sub-command), 17 (no memory) or the parser's support code.
u16 CmdDispatch(const char* text, const SubCmdRow* table, OptRow* common, u16* result, u32 flags);

// The alert of a support code: exhausted memory (17) is alert 10, others
// through MapLibCode.
u16 AlertOfSupport(u16 code);

// --- Command-line front end ----------------------------------------------
//
// The help comes from the sub-command table that MacroRun parses with: the
// list of functions from the rows' names and descriptions, a function's
// usage from its option rows (name, type, help line; a required option is
// marked "obbligatorio"), then the common usage rows. So the help never
// lists an option the parser refuses, nor misses one it requires.

struct UsageRow {
  const char* name;
  u32 type;  // an option type; kValSwitch takes no argument
  const char* help;
};
using MacroExport = u16(QELCALL*)(const char* command, const u32* length, u16* status);
struct FrontDesc {
  const char* name;   // the macro's export name
  const char* title;  // the title line
  MacroExport macro;
  const SubCmdRow* commands;  // the macro's sub-command table
  // A single-command export (the command text holds no sub-command word):
  // the name of the row it runs; nullptr for a macro of many.
  const char* single;
};

// The fixed banner printed under the title.
extern const char kFrontBanner[];
// The usage rows of the common options.
extern const UsageRow CommonUsage[];

// Joins argv[1..] into a command line and runs it through MacroCall.
u16 MacroMain(int argc, const char* const* argv, const FrontDesc* desc);
// Help for `h`, a missing function name or an unknown one; otherwise the
// title, the banner, the macro's result and the "RISULTATO" line, each
// unless `s` was given.
u16 MacroCall(const char* line, const FrontDesc* desc);

// --- Option helpers --------------------------------------------------------

// Opens the file named by the string option `name`. A writing mode without
// the switch `o` refuses a file that exists (206); with `o` a mode that only
// writes replaces the file when the command succeeds (kUfReplace, settled by
// the frame). nullptr on failure, its alert through *status.
UfFile* OptOpenFile(const OptRow* rows, const char* name, u32 mode, const UfConv* conv, u16* status);
// The whole file named by the option in a new block (kind 8 binary, 9 text).
void* OptReadFile(const OptRow* rows, const char* name, u32 mode, const UfConv* conv, u32* length, u16* status);
// Writes `n` bytes into the file named by the option; 0 or the alert.
u16 OptWriteFile(const OptRow* rows, const char* name, u32 mode, const UfConv* conv, const void* data, u32 n);

// Decodes key1..key3, nk1..nk3, krc5, nkrc5 into the 8-byte slots of
// `store` (slot i at 8 * i): key1-key3 slots 0-2, nk1-nk3 slots 3-5, krc5
// slot 1, nkrc5 slot 4; keys[slot] points at each slot filled, the others
// are nullptr. 215 for keyN with krc5 (or nkN with nkrc5), 214 for one of
// a pair or a pair without the first key.
u16 OptKeys(OptRow* rows, u8* keys[6], u8* store, u32 bytes);
// Zero-fills `size` bytes, then copies the text, "/" and two hexadecimal
// digits giving one byte; at most `size` bytes.
void OptHexDecode(const char* text, u8* out, u32 size);
// The same into a buffer as long as the text, strictly: a "/" without two
// hexadecimal digits sets *length to 0 and raises 160. Returns the status
// word; does nothing when it already holds an alert. At most 65535
// characters (160 beyond).
u16 HexUnescape(const char* text, u8* out, u32* length);

// A new conversion record (10 when memory runs out, *conv nullptr). Its
// table: the `xtbl` file (256 bytes; 210 for a shorter one), none for
// `bin`, the built-in ASCII-to-EBCDIC table when the rows have either
// option but neither was given, and none when the rows have neither. Then
// 206 when the output option was given, `o` was not and the file exists.
// The record is handed out on every path but the memory failure.
u16 OptXtbl(const OptRow* rows, const char* output, UfConv** conv);
void XtblFree(const OptRow* rows, UfConv* conv);

// n blocks of 2052 zero bytes and a nullptr after them; 0, or the alert of
// the allocator (10).
constexpr u32 kLineBytes = 2052;
u16 LineTableAlloc(char** table, u32 n);
void LineTableFree(char** table);

// A boxed title 78 columns wide (nullptr: the closing line of a box).
u16 PrintBox(UfFile* file, const char* title);
// One labelled line: indent, label, a leader of '.' up to `column`, a blank
// and the text, wrapped under the text's column.
u16 HexDumpLine(UfFile* file, u32 level, const char* label, u32 column, const char* text);
// The n bytes in upper-case hexadecimal as a HexDumpLine at level 0.
u16 PrintHexField(UfFile* file, const char* label, const u8* bytes, u32 n, u32 column);
// A USV (count, then words most significant first) as four hexadecimal
// digits per word; *length gets the count of digits.
u16 UsvToHex(const u16* usv, char* out, u32* length);
// A new text: the hexadecimal form and, for at most two words, " (%lu)".
char* UsvToText(const u16* usv);
// The reverse of UsvToHex; at most 4104 hexadecimal digits.
u16 HexToUsv(const char* hex, const u32* length, u16* usv);
// More than 40 % letters or digits.
bool IsTextLike(const u8* bytes, u32 n);

}  // namespace qel
