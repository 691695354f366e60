// The DB command: one whole operation on archive and index files from a
// command text, by one of 14 sub-commands, each also exported on its own
// (CREADB ... REBUILD) with the same text without the sub-command word.
//
// The handlers are sequences of calls on the archive and index exports and
// the record utilities, with one status variable each: every export gets
// its address, each step runs only when the ones before succeeded, and what
// was opened is closed, index before archive, keeping the first alert.
#pragma once

#include "qel.h"
#include "support/macro_frame.h"
#include "support/option_parser.h"

namespace qel {

// The 14 rows of the DB command, and a one-row table for each single
// command export holding the same row.
extern const SubCmdRow DbCommands[];
extern const SubCmdRow DbCpydbCommand[];
extern const SubCmdRow DbCpydbixCommand[];
extern const SubCmdRow DbCreadbCommand[];
extern const SubCmdRow DbCreaixCommand[];
extern const SubCmdRow DbDeleterCommand[];
extern const SubCmdRow DbDispstruCommand[];
extern const SubCmdRow DbExpdbCommand[];
extern const SubCmdRow DbImpdbCommand[];
extern const SubCmdRow DbPackCommand[];
extern const SubCmdRow DbRebuildCommand[];
extern const SubCmdRow DbRecallrCommand[];
extern const SubCmdRow DbReportCommand[];
extern const SubCmdRow DbSeekCommand[];
extern const SubCmdRow DbSeekixCommand[];

// The single-command exports' path: the row's name, a blank and the
// caller's text go to MacroRun under the export's own id. 10 (no alert
// raised) when the copy cannot be made.
u16 DbMacRun(u16 id, const SubCmdRow* table, const char* text, const u32* length, u16* status);

// The handlers.
u16 DbCpydb(OptRow* rows);
u16 DbCpydbix(OptRow* rows);
u16 DbCreadb(OptRow* rows);
u16 DbCreaix(OptRow* rows);
u16 DbDeleter(OptRow* rows);
u16 DbDispstru(OptRow* rows);
u16 DbExpdb(OptRow* rows);
u16 DbImpdb(OptRow* rows);
u16 DbPack(OptRow* rows);
u16 DbRebuild(OptRow* rows);
u16 DbRecallr(OptRow* rows);
u16 DbReport(OptRow* rows);
u16 DbSeek(OptRow* rows);
u16 DbSeekix(OptRow* rows);

// ---- What the handlers share -------------------------------------------

// A text option: its characters and their count as the exports take a
// name (a text longer than 65535 characters is given as 65535, which every
// name check refuses); text nullptr when the option was not given.
struct DbText {
  const char* text;
  u16 length;
};
DbText DbOptText(const OptRow* rows, const char* name);
// A long option's value, 0 when it was not given.
i32 DbOptLong(const OptRow* rows, const char* name);
// How many times the option was given (0: not given).
u8 DbOptPresent(const OptRow* rows, const char* name);

// The handler's set-up and end: OptXtbl with the option naming the file
// the handler creates (206 when it exists and `o` was not given), and the
// conversion record released when the handler returns.
class DbCall {
 public:
  DbCall(OptRow* rows, const char* outName);
  ~DbCall();
  DbCall(const DbCall&) = delete;
  DbCall& operator=(const DbCall&) = delete;
  u16 status = 0;  // the status variable every export is given

 private:
  OptRow* rows_;
  UfConv* conv_ = nullptr;
};

// OPENDB and OPENNDX of a text option into a handle that is 0 before; 0 or
// the alert, also in *status.
u16 DbOpenArchive(const OptRow* rows, const char* option, u32* archive, u16* status);
u16 DbOpenIndex(const OptRow* rows, const char* option, u32* archive, u32* index, u16* status);
// Closes an open index and then an open archive (handles that are 0 are
// left alone); an alert in *status stands over a failure of the close.
void DbCloseAll(u32* archive, u32* index, u16* status);

// True when both names lead to one existing file (the same device and
// inode).
bool DbSameFile(DbText a, DbText b);

// The selection operators of seek and seekix: "EQ" 0, "LT" 1, "GT" 2 in any
// case; -1 for any other text.
int DbSeekOp(const char* text, u16 length);

// ---- Text tables (db_transfer.cpp) ---------------------------------------
//
// The text files of the export and the report are lines of 78 characters
// and a line feed. A row of a table is n columns side by side, each a width
// and a '|' after it (the widths and separators never exceed 78), holding a
// text that continues on the next lines of the row when it does not fit.

constexpr u32 kDbLineWidth = 78;
constexpr u32 kDbLineRoom = 82;  // a line, its line feed and room to spare

// Column kinds: a text, or bytes shown as two hexadecimal digits each (the
// length then counts digits).
enum : u8 { kColText = 0, kColHex = 1 };

// Writes the 78 characters of a line and a line feed; a character that is
// neither a letter, a digit, a punctuation mark nor a blank (C locale) is
// written as a blank. 0, or nonzero when the write failed.
u16 DbPutLine(char* line, UfFile* file);
// Writes one row; 0, or nonzero when a write failed.
u16 DbTextCols(UfFile* file, u16 count, const u32* widths, const i32* lengths, const u8* kinds,
               const u8* const* texts);
// Reads one line into `line` (kDbLineRoom bytes): at most 78 characters, the
// rest of a longer line dropped, a carriage return before the line feed
// dropped, padded with blanks to 78 and terminated. 0 at the end of the file.
int DbReadLine(char* line, UfFile* file);
// Reads one row into the targets, up to a line whose first character is 0
// or one of `stops` (that line is consumed). 1 when a row was read, else 0.
// A hexadecimal column's digits that are not hexadecimal digits are counted
// in *badDigits (their bytes are stored all the same).
int DbReadCols(UfFile* file, u16 count, const u32* widths, const i32* lengths, const u8* kinds, u8* const* targets,
               const char* stops, u32* badDigits);
// The length of a text without its trailing blanks.
u32 DbTrimLen(const char* text, u32 n);
// A line of 77 times `c` and a '|'.
u16 DbRuleLine(UfFile* file, char c);

// One field of the current record as the text tables show it: the name
// without its trailing blanks, and the value: C and D their stored text, N
// in fixed-point with the field's decimals (whole, however long), B the
// bytes in the record buffer as hexadecimal. `text` holds the largest C or
// D field, `number` kNumberTextRoom characters.
struct DbFieldText {
  char name[42];
  u32 nameLength;
  const u8* value;
  i32 valueLength;
  u8 kind;
};
u16 DbFldText(u32* archive, u16 field, u8* text, char* number, DbFieldText* out, u16* status);

}  // namespace qel
