// Typed values and dates.
//
// A Value is the support library's tagged scalar: the option parser stores
// every option's value in one, the trace engine prints them, and the key
// expressions of the record database evaluate their text functions on them.
// Every function returns 0 or a support code that it has raised through
// XtrRaise; source and destination may be the same Value (in place).
#pragma once

#include <cstdint>

#include "qel.h"

namespace qel {

// Support codes of this unit.
constexpr u16 kValBadStart = 2007;  // ValSubstr with start 0
constexpr u16 kValNoConv = 2008;    // no conversion from or to that type
constexpr u16 kValNoOrder = 2009;   // the common type has no ordering
constexpr u16 kValRange = 2010;     // number out of range for char or short
constexpr u16 kValBadDate = 2011;   // not a date-time, or outside 1970..2106

// Type word: the low byte is the element type, the high bits are flags.
constexpr u16 kValNone = 0;  // no value (a failed conversion)
constexpr u16 kValChar = 1;
constexpr u16 kValShort = 2;
constexpr u16 kValInt = 3;
constexpr u16 kValLong = 4;
constexpr u16 kValDouble = 5;
constexpr u16 kValDate = 6;
constexpr u16 kValSwitch = 7;
constexpr u16 kValPointer = 0x100;
constexpr u16 kValArray = 0x200;
constexpr u16 kValString = kValArray | kValChar;  // 0x201
constexpr u16 kValUnsigned = 0x8000;

struct DateTime {
  u16 year;
  u16 month;   // 1-12
  u16 day;     // 1-31
  u16 hour;    // 0-23
  u16 minute;  // 0-59
  u16 second;  // 0-59
};

struct Value {
  u16 type;
  u32 length;       // bytes of the value; for a string the text length
  u32 elementSize;  // the length for scalars, 1 for a string
  union {
    int8_t c;
    i16 s;
    i32 i;  // int, long and switch
    double d;
    DateTime date;
    void* pointer;  // the pointer types
    char* text;     // a string: a MemAlloc block the value owns, zero-terminated
  };
};

// The value as `type` (0x201 text, or the low byte 1-6); the destination's
// type word is 0 on failure.
u16 ValConvert(Value* source, Value* destination, u16 type);
u16 ValToInt(Value* source, Value* destination);
u16 ValToDouble(Value* source, Value* destination);
// The text form: 'c' for a printable char, "0x%X" for another, numbers in
// decimal, "%f" for doubles, "YYYY-MM-DD hh:mm:ss" for dates, "%p" for
// pointers. The destination's previous string, unless it is the source's,
// must have been released by the caller.
u16 ValToText(Value* source, Value* destination);
// From "YYYY-MM-DD hh:mm:ss" (further text ignored), from a long as seconds
// since 1970, or a copy of a date-time.
u16 ValToDate(Value* source, Value* destination);
// -1, 0 or 1 after both are converted to the smaller of the two type words;
// 0 with 2009 raised for a common type without an ordering.
i32 ValCompare(const Value* a, const Value* b);
// destination := text of a followed by the text of b.
u16 ValConcat(const Value* a, const Value* b, Value* destination);
// destination := text of the source, then changed as the name says (ASCII
// letters and blanks only).
u16 ValUpper(Value* source, Value* destination);
u16 ValLower(Value* source, Value* destination);
u16 ValRTrim(Value* source, Value* destination);
u16 ValLTrim(Value* source, Value* destination);
// `count` bytes from the 1-based `start`, as many as the text has.
u16 ValSubstr(Value* source, u32 start, u32 count, Value* destination);

// A leading decimal number of the first n bytes of a text, as the 32-bit
// long of the original read it: blanks, an optional sign, digits, clamped
// to the 32-bit range; 0 without digits. Every number the library reads
// from text goes through it.
i32 ParseLong(const char* text, u32 n);

// Seconds since 1970-01-01 00:00:00, no time zone, Gregorian calendar; 2011
// for a date that is not valid or that a u32 cannot count.
u16 DateToSecs(const DateTime* date, u32* seconds);
u16 SecsToDate(u32 seconds, DateTime* date);

// Makes the value a string holding a copy of n bytes of text (17 when
// memory runs out; the value is then of no type).
u16 ValSetText(Value* value, const char* text, u32 n);
// Releases the string a value owns and leaves it of no type.
void ValRelease(Value* value);

}  // namespace qel
