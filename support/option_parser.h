// The lexer, the option parser and their string helpers; the tree walker and
// the node class of compiled key expressions.
//
// A macro command line is a sub-command word followed by options: a '-',
// the option name and, unless the option is a switch, its value. '-' is not
// a word character, so an option name ends a word and a value holding a '-'
// or a blank must be written between double quotes. The same lexer, set up
// with other keywords and characters, reads the sub-command word and the key
// definitions of the record database.
//
// Every function here returns 0 or a support code (5000-5014, 17 for
// exhausted memory, the value codes 2010 and 2011), raised with XtrRaise;
// callers turn it into an alert with MapLibCode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qel.h"
#include "support/values.h"
#include "support/memory.h"

namespace qel {

// Support codes of the lexer and the parser.
constexpr u16 kLexTooLong = 5000;       // a word, string or number of 512 characters or more
constexpr u16 kLexOpenQuote = 5001;     // the text ends before the closing quote
constexpr u16 kLexEscapeAtEnd = 5002;   // an escape character ends the text
constexpr u16 kLexBadNumber = 5003;     // malformed number, or decimal exponent outside -307..307
constexpr u16 kOptMissing = 5008;       // a required option was not given
constexpr u16 kOptUnknown = 5009;       // '-' not followed by an option name of the table
constexpr u16 kOptRepeated = 5010;      // an option given more often than allowed
constexpr u16 kOptBadValue = 5011;      // real for an integer, negative for an unsigned, empty string
constexpr u16 kOptNoDash = 5012;        // something other than '-' where an option must start
constexpr u16 kCmdUnknown = 5014;       // the first word is no sub-command of the table

// Token kinds. A single character that starts no other token is its own
// token: its code as a signed 8-bit value.
constexpr u16 kTokEnd = 256;
constexpr u16 kTokNone = 257;
constexpr u16 kTokInteger = 258;
constexpr u16 kTokReal = 259;
constexpr u16 kTokNumber = 260;   // either kind of number, with kLexAnyNumber
constexpr u16 kTokWord = 261;     // a word that is no keyword, or a quoted string
constexpr u16 kTokKeyword = 512;  // + the keyword's index

// The longest word, quoted string or number text.
constexpr u32 kLexMaxText = 511;

// LexState flags.
constexpr u32 kLexExact = 0x1;      // keywords compared case-sensitively
constexpr u32 kLexAnyNumber = 0x2;  // every number gives kTokNumber

struct LexState {
  const char* const* keywords;  // NULL-terminated; keyword i gives kTokKeyword + i
  const char* blanks;           // skipped between tokens
  const char* wordChars;        // besides letters (and digits inside a word)
  const char* pos;              // the next character of a NUL-terminated text
  char openQuote;
  char closeQuote;
  char escape;       // 0 for none
  u16 token;
  Value* value;      // the token's value, made by the first call
  u32 flags;
  u32 line;          // line feeds skipped
};

// The character sets of the library's lexers.
extern const char kLexBlanks[];          // tab, line feed, carriage return, space
extern const char kLexOptionWordChars[];  // options and sub-commands
extern const char kLexKeyWordChars[];     // key definitions and the front end

// Reads the next token into lex->token and lex->value.
u16 LexNext(LexState* lex);
// Releases the token value (owners call it when they are done).
void LexRelease(LexState* lex);
// Blank skipping as LexNext does it (an escape character after the blanks
// is consumed too).
void LexSkipBlanks(LexState* lex);
// The readers behind LexNext, for callers that know what comes next.
u16 LexWord(LexState* lex);
u16 LexQuoted(LexState* lex);
u16 LexNumber(LexState* lex);

// One option of a sub-command. Static tables hold only the name, the
// required flag and the value's type; the parser fills a merged copy.
struct OptRow {
  const char* name;  // lower case
  u32 required;      // the low byte counts
  Value value;       // type preset: 0x201 string, 2/0x8002 short, 3/4 (0x8000 unsigned) long,
                     // 5 double, 6 date-time, 7 switch
  u8 present;        // how many times the option was given (0 absent)
  const char* help;  // one line for the front end's usage text
};

// A row of a static table; a table ends with OptEnd().
// `help` is the option's line in the front end's usage text: short, in the
// language of the common rows ("file di log", "silenzio monitor").
constexpr OptRow OptDef(const char* name, u16 type, u32 required = 0, const char* help = nullptr) {
  return OptRow{name, required, Value{type, 0, 0, {}}, 0, help};
}
constexpr OptRow OptEnd() { return OptRow{nullptr, 0, Value{0, 0, 0, {}}, 0, nullptr}; }

// OptParse flags.
constexpr u32 kOptGoOn = 0x1;          // go on after an error (still returning the first)
constexpr u32 kOptOnlyOne = 0x2;       // stop after one option
constexpr u32 kOptNoRequired = 0x4;    // skip the check of required options
constexpr u32 kOptOneRepeat = 0x8;     // one repetition parsed but not stored

// Parses the options of `text` into the rows. *end (when given) receives,
// on failure, where the failing step started, on success where parsing
// ended.
u16 OptParse(const char* text, OptRow* rows, u32 flags, const char** end);
// 1 and *index when a row is named exactly `name`; else 0, index untouched.
int OptFind(const OptRow* rows, const char* name, u16* index);
// The row named `name`, or nullptr.
OptRow* OptGet(OptRow* rows, const char* name);
const OptRow* OptGet(const OptRow* rows, const char* name);
// A new block with the rows of `first`, then those of `second` (name,
// required and type only) and an end row; nullptr when both are empty or
// memory runs out. Freed with OptFreeValues, then ObjDelete.
OptRow* OptMerge(const OptRow* first, const OptRow* second);
u32 OptCount(const OptRow* rows);
// Wipes and frees every string value, clearing its count; other rows keep
// their values and counts.
void OptFreeValues(OptRow* rows);
// Parses with kOptGoOn | kOptNoRequired; true when the row at `index` was
// given. The strings of the other rows are freed.
bool OptGiven(const char* text, OptRow* rows, u16 index);

// Compares two texts byte by byte (exact) or with ASCII letters lower-cased;
// the difference of the first differing characters as signed 8-bit values.
int StrCmpCase(const char* a, const char* b, int exact);
void StrCopyUpper(char* out, const char* in);
void StrCopyLower(char* out, const char* in);
// Joins argv[1..] into one command line, each argument followed by a blank;
// one holding a blank, or a '-' without starting with one, in double quotes.
// A new MemAlloc block, nullptr when memory runs out.
char* ArgvToCmd(int count, const char* const* argv);
// Cuts `text` in place into argv[1..] (argv[0] is an empty text) at line
// feeds, carriage returns and blanks; a double quote skips to the next one.
// The vector must have room for every argument.
void CmdToArgv(char* text, int* count, char** argv);

// --- Tree walker ---------------------------------------------------------

struct TreeRow {
  const char* name;
  const TreeRow* child;    // first child, nullptr for a leaf
  const TreeRow* sibling;  // next sibling, nullptr for the last
  u32 flags;               // the owner's bits; kTreeVisited is the walker's
};
constexpr u32 kTreeVisited = 0x1000;

// Element sizes are counted as in the descriptor tables of the dumps: a row
// copy of 16 bytes and the caller's bytes after it. The walker's element is
// the row copy (of its real size) followed by (size rounded up to 8) - 16
// bytes of the caller's own; 0 means none.
constexpr u32 kTreeRowUnit = 16;

using TreeCallback = u16 (*)(Stack* stack, TreeRow* element, void* job);

struct WalkDesc {
  const TreeRow* root;  // its siblings are walked too
  TreeCallback callback;
  void* job;
  u32 reserved[5];
  u32 elementSize;  // 0, or 16 and more
};

// The caller's bytes of an element, right after the row copy.
inline u8* TreeOwnBytes(TreeRow* element) { return reinterpret_cast<u8*>(element + 1); }

// Walks the rows depth-first, each before its children; the callback sees
// the stack (its count is the row's depth) and returns nonzero to stop.
// Returns the stop value, 0 when the walk completes; kNoMemory when the
// walk could not start, and 2 for an element size of 1 to 15 (nothing is
// visited in both cases).
u16 TreeWalk(const WalkDesc* desc);

// --- Key expression nodes ------------------------------------------------

struct KeyExprNode {
  KeyExprNode* sub[3];  // owned sub-nodes, nullptr when absent
  u32 words[3];         // the key compiler's
  Value value;          // a string value is owned by the node
};
// ObjNew(KeyExprNodeClass, nullptr) makes a zeroed node; ObjDelete of a
// root releases the whole tree.
extern const ObjClass* const KeyExprNodeClass;

}  // namespace qel
