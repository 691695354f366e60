// What the handlers of the DB command share: number lists such as
// "1,3-5", files named by counted strings, the names of the environment
// codes, hexadecimal pairs, a field compared with a value, fields copied
// between archives of different structure by name, walks over the records
// in record or key order, and a record appended with or without its key.
//
// They sit on the archive and index exports and keep no state of their own
// beyond what the caller passes in. Numbers are read and written in the C
// locale whatever the host has set, so a file written under one locale
// reads back under another.
#pragma once

#include <cstddef>

#include "db/archive.h"
#include "qel.h"
#include "support/file_layer.h"
#include "support/memory.h"

namespace qel {

// The walk state of a number list, owned through the caller's pointer
// variable: nullptr before the first call and again after the last.
struct FldListState {
  u32 current;  // the number last given
  u32 upper;    // the upper end of the current range
  u16 position;  // in the text
  u16 mode;      // kListNone, kListSingle, kListRange
};
enum : u16 { kListNone = 0, kListSingle = 1, kListRange = 2 };

// Frees the block the variable points to, if any, and sets it to nullptr.
template <class T>
void FreeAndNull(T** variable) {
  if (*variable) ObjDelete(*variable);
  *variable = nullptr;
}

// The next number of a list of numbers and ranges separated by commas
// ("1,3-5", "7-" running to `maximum`); an empty or missing text stands for
// 1 ... maximum. 1 and *number; 0 at the end of the list; -1 for a bad list
// (an item of 0 or above the maximum, a range that runs backwards, any
// other character). After 0 or -1 the state is freed.
int FldListNext(FldListState** state, const char* text, u16 length, u32 maximum, u32* number);
// Every number of the list, in order, in a zero-filled MemAlloc array with
// a 0 after the last; nullptr for a bad list or when memory runs out.
u16* FldListExpand(const char* text, u16 length, u16 maximum);

// UfOpen of a counted name (copied into a terminated text first).
UfFile* OpenFileN(const char* name, u16 length, u32 mode);
// 1 when the counted name is a file that can be opened for reading.
int FileExistsN(const char* name, u16 length);

// The name of an environment code of the archive and index headers.
const char* HostSysName(u8 code);
// The byte of two hexadecimal digits; nothing is checked ('G' is 16).
u8 HexPairToByte(char high, char low);
// True for 0-9, A-F and a-f.
bool IsHexDigit(char c);

// The field of the archive's record buffer against a value, while no alert
// stands (else 0): an N field by number (-1, 0, 1; the value read as a
// decimal number), the others byte by byte, unsigned, over the shorter of
// the two, then by length; with `left` the field is first cut to the
// value's length. 102 for a field number outside 1 ... fields.
int FldCompare(u32* archive, u16 field, const char* value, u32 valueLength, u8 left, u16* status);
// Copies each field of the source's record buffer into the destination's
// field of the same name and type: N by value, the others through a
// blank-filled buffer (a longer destination is padded with blanks, a
// shorter one gets the first bytes). 220 when no field has a namesake;
// 106 when memory runs out. The status word, also stored through `status`.
u16 CopyFldsByName(u32* source, u32* destination, u16* status);
// One step of a walk over the active records, in key order through an open
// index (`index` not nullptr and not 0), else in record order. The caller
// sets *started to 0 and calls until the result is 0; the record is then
// in the record buffer. Deleted records are skipped; an archive without
// records, or an empty index, ends the walk at once without an alert; any
// other alert ends it and stands. `direction` -1 walks the index backwards,
// 1 forwards.
int RecIterate(u16* started, u32* archive, u32* index, i32 direction, u16* status);
// Appends the record buffer: with its key through an open index (ADDKREC),
// else ADDREC. A key already in a unique index (122) is cleared from the
// status word; *status keeps it, so the caller knows the record was left
// out.
void AddRecAuto(u32* archive, u32* index, u16* status);

// The descriptor behind an archive handle, or nullptr.
DbDesc* DbOfHandle(const u32* archive);

// Numbers as the DB files hold them, in the C locale: fixed-point with
// `decimals` digits after the point, as "%.*f" writes them. The text and
// its terminator in `out`; false when `room` is too small.
constexpr u32 kNumberTextRoom = 640;  // any value an N field can hold, with up to 255 decimals
bool FormatFixed(double value, int decimals, char* out, size_t room);
// A decimal number as atof reads it (leading blanks and a sign allowed,
// trailing text ignored, 0 when there is no number).
double ReadNumber(const char* text, size_t length);

}  // namespace qel
