// Typed values and dates.
//
// Conversions write their result only after they have read the source, so a
// Value may be converted in place; an in-place conversion from a string
// releases the string's block. Dates count seconds since 1970-01-01 00:00:00
// with no time zone; they are refused, never wrapped, outside what a u32 can
// count (1970-01-01 00:00:00 to 2106-02-07 06:28:15).
#include "support/values.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/memory.h"
#include "support/trace.h"

namespace qel {

namespace {

// Passing no context only sets XtrLastCode, so a failed conversion leaves a code behind but writes
// no alert record.
u16 Raise(u16 code) { return XtrRaise(nullptr, code); }

// Pointer and array bits stay in the result, so the switches below do not take such a value for a
// plain number.
u16 BaseType(u16 type) { return static_cast<u16>(type & ~kValUnsigned); }
bool IsString(const Value* v) { return BaseType(v->type) == kValString; }
// Callers that also pass a length use 0 when text is null, so the empty string stands in without
// being read past its end.
const char* TextOf(const Value* v) { return v->text ? v->text : ""; }

// Bytes of the value area of each element type 1 to 7.
u32 SizeOf(u16 type) {
  switch (type & 0xFF) {
    case kValChar: return 1;
    case kValShort: return 2;
    case kValDouble: return 8;
    case kValDate: return sizeof(DateTime);
    default: return 4;
  }
}

// After an in-place conversion from a string the text is no longer the
// value's: release it.
void DropSourceText(Value* source, const Value* destination, bool wasString) {
  // Callers run this once the result is in a local and before they store it, because source and
  // destination may be the same Value. With two separate values the source keeps its text.
  if (source == destination && wasString && source->text) {
    ObjDelete(source->text);
    source->text = nullptr;
  }
}

// Common exit for refused conversions: a source converted in place loses its text here too, so the
// caller has nothing left to free after an error.
u16 Fail(Value* source, Value* destination, u16 code) {
  DropSourceText(source, destination, IsString(source));
  destination->type = kValNone;
  return Raise(code);
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

double ParseDouble(const char* text, u32 n) {
  // strtod stops at a zero byte, which a text of n bytes need not have, hence the terminated copy.
  // Text without a leading number gives 0.0.
  std::string copy(text, n);
  return std::strtod(copy.c_str(), nullptr);
}

// Truncated toward zero and clamped to the range of a 32-bit long, as a
// number read from text is: a double of 2^31 or more never comes out as a
// negative long.
i32 DoubleToInt(double d) {
  // Only NaN differs from itself. It has to be caught here because it would pass both range tests
  // and reach the cast, which is undefined for values a 32-bit integer cannot hold.
  if (!(d == d)) return 0;
  if (d <= -2147483648.0) return INT32_MIN;
  if (d >= 2147483647.0) return INT32_MAX;
  return static_cast<i32>(d);
}

// The century rule matters within the accepted range: 2000 is a leap year, 2100 is not.
bool IsLeap(u32 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table unchecked.
u32 DaysIn(u32 month, u32 year) {
  static constexpr u8 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29u : kDays[month - 1];
}

// Leap years in [0, year).
uint64_t LeapsBefore(uint64_t year) { return year == 0 ? 0 : (year - 1) / 4 - (year - 1) / 100 + (year - 1) / 400; }

bool DateFieldsValid(const DateTime& d) {
  // The month is tested first because DaysIn relies on it; the && chain stops before the table is
  // read with a bad month.
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= DaysIn(d.month, d.year) && d.hour < 24 &&
         d.minute < 60 && d.second < 60;
}

// "YYYY-MM-DD hh:mm:ss": only the first 19 characters are examined.
bool ParseDate(const char* text, u32 n, DateTime* date) {
  static constexpr char kTemplate[] = "xxxx-xx-xx xx:xx:xx";
  constexpr u32 kWidth = sizeof kTemplate - 1;
  if (n < kWidth) return false;
  for (u32 i = 0; i < kWidth; ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // An 'x' in the template demands a digit; every other position must match exactly, so a 'T'
    // between date and time is refused.
    if (kTemplate[i] == 'x' ? !digit : text[i] != kTemplate[i]) return false;
  }
  auto field = [text](u32 at, u32 width) {
    u16 v = 0;
    // The widest field has four digits, so its value is at most 9999 and fits a u16.
    for (u32 i = at; i < at + width; ++i) v = static_cast<u16>(v * 10 + (text[i] - '0'));
    return v;
  };
  DateTime d{field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)};
  if (!DateFieldsValid(d)) return false;
  *date = d;
  return true;
}

}  // namespace

// A leading decimal number of the first n bytes, as a 32-bit long reads it:
// blanks, an optional sign, digits; clamped to the 32-bit range; 0 without
// digits.
i32 ParseLong(const char* text, u32 n) {
  u32 i = 0;
  while (i < n && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t magnitude = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Clamping at every digit keeps the product far from 64-bit overflow however long the text is.
    // The limit is 2^31, not 2^31 - 1, so that "-2147483648" keeps its exact value; a positive
    // "2147483648" is brought down to 2147483647 afterwards.
    if (magnitude > INT64_C(0x80000000)) magnitude = INT64_C(0x80000000);
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<i32>(value);
}

u16 DateToSecs(const DateTime* date, u32* seconds) {
  const DateTime& d = *date;
  if (d.year < 1970 || !DateFieldsValid(d)) return Raise(kValBadDate);
  // Whole years count 365 days each, plus the leap days between 1970 and the year. For 2000-03-01
  // that is 30 * 365 + (484 - 477) = 10957 days; January and February add 31 + 29, giving 11017
  // days or 951868800 seconds.
  uint64_t days = (d.year - 1970ull) * 365 + LeapsBefore(d.year) - LeapsBefore(1970);
  for (u32 m = 1; m < d.month; ++m) days += DaysIn(m, d.year);
  days += d.day - 1u;
  // The sum is done in 64 bits so that a late date is seen to exceed the limit instead of
  // wrapping: 2106-02-07 06:28:16 gives 4294967296 and is refused.
  uint64_t secs = ((days * 24 + d.hour) * 60 + d.minute) * 60 + d.second;
  if (secs > 0xFFFFFFFFull) return Raise(kValBadDate);
  *seconds = static_cast<u32>(secs);
  return 0;
}

// Reverses DateToSecs by peeling off whole years, then whole months, so it loops at most 136 times
// for the years. Every u32 is a valid date, hence the constant 0.
u16 SecsToDate(u32 seconds, DateTime* date) {
  u32 rest = seconds;
  u32 year = 1970;
  while (rest / 86400 >= (IsLeap(year) ? 366u : 365u)) rest -= (IsLeap(year) ? 366u : 365u) * 86400u, ++year;
  // Less than one year is left at this point, so the month loop ends by December and DaysIn is
  // never asked for month 13.
  u32 month = 1;
  while (rest / 86400 >= DaysIn(month, year)) rest -= DaysIn(month, year) * 86400u, ++month;
  *date = DateTime{static_cast<u16>(year),         static_cast<u16>(month),
                   static_cast<u16>(rest / 86400 + 1), static_cast<u16>(rest % 86400 / 3600),
                   static_cast<u16>(rest % 3600 / 60), static_cast<u16>(rest % 60)};
  return 0;
}

// Copies n bytes into a block the value then owns. Text the value held before is not released
// here; the caller does that first.
u16 ValSetText(Value* value, const char* text, u32 n) {
  char* block = static_cast<char*>(MemDup(text, n));
  if (!block) {
    value->type = kValNone;
    return XtrLastAlert(nullptr);
  }
  value->type = kValString;
  value->length = n;
  value->elementSize = 1;
  value->text = block;
  return 0;
}

// Only a string owns a block, so the type is tested before text is freed. The value ends up empty,
// and releasing it again does nothing.
void ValRelease(Value* value) {
  if (IsString(value) && value->text) ObjDelete(value->text);
  value->type = kValNone;
  value->length = 0;
  value->elementSize = 0;
  value->text = nullptr;
}

u16 ValToInt(Value* source, Value* destination) {
  bool isUnsigned = source->type & kValUnsigned;
  bool wasString = IsString(source);
  i32 result;
  switch (BaseType(source->type)) {
    case kValString: result = ParseLong(TextOf(source), source->text ? source->length : 0); break;
    // The unsigned bit decides how the byte is widened: 0xFF becomes 255 with it and -1 without
    // it.
    case kValChar: result = isUnsigned ? static_cast<u8>(source->c) : source->c; break;
    case kValShort: result = isUnsigned ? static_cast<u16>(source->s) : source->s; break;
    case kValInt:
    case kValLong:
    // The 32 bits are taken as they are and the result is a signed long, so an unsigned 4294967295
    // comes out as -1.
    case kValSwitch: result = source->i; break;
    case kValDouble: result = DoubleToInt(source->d); break;
    case kValDate: {
      u32 secs;
      // DateToSecs has already raised the code and a date owns no text, so there is nothing for
      // Fail to do.
      if (u16 code = DateToSecs(&source->date, &secs)) {
        destination->type = kValNone;
        return code;
      }
      // Dates from 2038-01-19 03:14:08 on exceed 2^31 - 1 seconds and come out as negative longs
      // with the same bits.
      result = static_cast<i32>(secs);
      break;
    }
    default: return Fail(source, destination, kValNoConv);
  }
  DropSourceText(source, destination, wasString);
  destination->type = kValLong;
  destination->length = destination->elementSize = 4;
  destination->i = result;
  return 0;
}

u16 ValToDouble(Value* source, Value* destination) {
  bool isUnsigned = source->type & kValUnsigned;
  bool wasString = IsString(source);
  double result;
  switch (BaseType(source->type)) {
    case kValString: result = ParseDouble(TextOf(source), source->text ? source->length : 0); break;
    case kValChar: result = isUnsigned ? static_cast<u8>(source->c) : source->c; break;
    case kValShort: result = isUnsigned ? static_cast<u16>(source->s) : source->s; break;
    case kValInt:
    // Going through u32 keeps large unsigned values positive: all bits set gives 4294967295.0, not
    // -1.0.
    case kValLong: result = isUnsigned ? static_cast<double>(static_cast<u32>(source->i)) : source->i; break;
    case kValDouble: result = source->d; break;
    // Dates and switches end up here: unlike ValToInt, this conversion does not accept them.
    default: return Fail(source, destination, kValNoConv);
  }
  DropSourceText(source, destination, wasString);
  destination->type = kValDouble;
  destination->length = destination->elementSize = 8;
  destination->d = result;
  return 0;
}

u16 ValToText(Value* source, Value* destination) {
  if (IsString(source) && !(source->type & kValPointer)) {
    if (source == destination) {
      // In place, the text is measured again up to its first zero byte, while a copy keeps the
      // stored length: "ab", a zero byte and "cd" becomes length 2 in place but stays 5 when
      // copied.
      destination->length = static_cast<u32>(std::strlen(TextOf(source)));
    } else {
      char* block = static_cast<char*>(MemDup(TextOf(source), source->text ? source->length : 0));
      if (!block) {
        destination->type = kValNone;
        return XtrLastAlert(nullptr);
      }
      destination->length = source->text ? source->length : 0;
      destination->text = block;
    }
    destination->type = kValString;
    destination->elementSize = 1;
    return 0;
  }
  // Every number's text is far shorter than this.
  constexpr u32 kNumberRoom = 512;
  char* block = static_cast<char*>(MemAlloc(kNumberRoom));
  if (!block) {
    destination->type = kValNone;
    return XtrLastAlert(nullptr);
  }
  bool isUnsigned = source->type & kValUnsigned;
  // Stays negative when no case below formats the value, which sends it to the cleanup after the
  // switch.
  int n = -1;
  if (source->type & kValPointer) {
    n = std::snprintf(block, kNumberRoom, "%p", source->pointer);
  } else {
    switch (BaseType(source->type)) {
      case kValChar: {
        u8 c = static_cast<u8>(source->c);
        // The quote itself is shown in hex so that the quoted form stays unambiguous: 'A' for
        // 0x41, but 0x27 for a quote and 0x1B for a control byte.
        if (c >= 0x20 && c <= 0x7E && c != '\'')
          n = std::snprintf(block, kNumberRoom, "'%c'", c);
        else
          n = std::snprintf(block, kNumberRoom, "0x%X", static_cast<unsigned>(c));
        break;
      }
      case kValShort:
        n = isUnsigned ? std::snprintf(block, kNumberRoom, "%u", static_cast<unsigned>(static_cast<u16>(source->s)))
                       : std::snprintf(block, kNumberRoom, "%d", static_cast<int>(source->s));
        break;
      case kValInt:
      case kValLong:
        n = isUnsigned ? std::snprintf(block, kNumberRoom, "%" PRIu32, static_cast<u32>(source->i))
                       : std::snprintf(block, kNumberRoom, "%" PRId32, source->i);
        break;
      // The longest text made here: a double near 1e308 prints 309 digits, a point and six
      // decimals, 316 characters.
      case kValDouble: n = std::snprintf(block, kNumberRoom, "%f", source->d); break;
      case kValDate: {
        const DateTime& d = source->date;
        // For years up to 9999 this is the 19-character form that ParseDate reads, so a date
        // within the u32 range survives the trip through text.
        n = std::snprintf(block, kNumberRoom, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{d.year}, unsigned{d.month},
                          unsigned{d.day}, unsigned{d.hour}, unsigned{d.minute}, unsigned{d.second});
        break;
      }
      default: break;
    }
  }
  if (n < 0) {
    // The block was allocated before the kind was known to be printable, so it has to be given
    // back here.
    ObjDelete(block);
    destination->length = destination->elementSize = 0;
    return Fail(source, destination, kValNoConv);
  }
  destination->type = kValString;
  destination->length = static_cast<u32>(n) < kNumberRoom ? static_cast<u32>(n) : kNumberRoom - 1;
  destination->elementSize = 1;
  destination->text = block;
  return 0;
}

u16 ValToDate(Value* source, Value* destination) {
  bool wasString = IsString(source);
  DateTime result;
  u16 base = BaseType(source->type);
  if (base == kValString) {
    DateTime parsed;
    u32 secs;
    // The seconds are thrown away; DateToSecs is called only for its range check. "1969-12-31
    // 23:59:59" parses well but is refused by it.
    if (!ParseDate(TextOf(source), source->text ? source->length : 0, &parsed) ||
        DateToSecs(&parsed, &secs) != 0)
      return Fail(source, destination, kValBadDate);
    result = parsed;
  } else if (base == kValLong) {
    // A negative count of seconds lies before 1970.
    if (!(source->type & kValUnsigned) && source->i < 0) return Fail(source, destination, kValBadDate);
    SecsToDate(static_cast<u32>(source->i), &result);
  } else if (base == kValDate) {
    result = source->date;
  } else {
    return Fail(source, destination, kValNoConv);
  }
  DropSourceText(source, destination, wasString);
  destination->type = kValDate;
  destination->length = destination->elementSize = sizeof(DateTime);
  destination->date = result;
  return 0;
}

// Plain numbers all pass through a 32-bit long and are narrowed afterwards. The string type is
// handled before the pointer and array test, and every other type with one of those bits is
// refused.
u16 ValConvert(Value* source, Value* destination, u16 type) {
  if (type == kValString) return ValToText(source, destination);
  u16 code;
  u16 element = type & 0xFF;
  if (type & (kValPointer | kValArray)) return Fail(source, destination, kValNoConv);
  switch (element) {
    case kValChar:
    case kValShort:
    case kValInt:
    case kValLong: {
      if ((code = ValToInt(source, destination))) return code;
      // Taken as unsigned, a negative number is huge, so -1 is refused for a char or short. The
      // limits ignore the sign of the target: 200 fits a char and is stored as byte 0xC8, which
      // reads as -56 when signed.
      u32 v = static_cast<u32>(destination->i);
      if ((element == kValChar && v > 0xFF) || (element == kValShort && v > 0xFFFF)) {
        destination->type = kValNone;
        return Raise(kValRange);
      }
      if (element == kValChar) destination->c = static_cast<int8_t>(static_cast<u8>(v));
      if (element == kValShort) destination->s = static_cast<i16>(static_cast<u16>(v));
      break;
    }
    case kValDouble:
      if ((code = ValToDouble(source, destination))) return code;
      break;
    case kValDate:
      if ((code = ValToDate(source, destination))) return code;
      break;
    default: return Fail(source, destination, kValNoConv);
  }
  // The helpers left their own type, such as kValLong, in the destination; the requested one, with
  // its unsigned bit, replaces it along with the size.
  destination->type = type;
  destination->length = destination->elementSize = SizeOf(type);
  return 0;
}

i32 ValCompare(const Value* a, const Value* b) {
  // The operand with the numerically lower type code decides how both are compared; the other is
  // converted to match.
  u16 common = a->type < b->type ? a->type : b->type;
  u16 base = BaseType(common);
  // Shallow copies: converting from them never touches the operands.
  Value sa = *a, sb = *b;
  // Converting into separate values also keeps the in-place release from running, which would free
  // text that the operands still own through sa and sb.
  Value x{}, y{};
  i32 result = 0;
  // Built on < alone, so a NaN on either side gives 0.
  auto order = [](auto p, auto q) { return p < q ? -1 : (q < p ? 1 : 0); };
  if (common == kValString) {
    ValToText(&sa, &x);
    ValToText(&sb, &y);
    u32 n = x.length < y.length ? x.length : y.length;
    int c = n ? std::memcmp(TextOf(&x), TextOf(&y), n) : 0;
    // When the shared part is equal the shorter text sorts first: "ab" against "abc" gives -1.
    // With no shared bytes the lengths alone decide.
    result = c < 0 ? -1 : c > 0 ? 1 : order(x.length, y.length);
  } else if (base >= kValChar && base <= kValLong) {
    // Signed unless the common type is unsigned; the 32-bit value is
    // compared, so no operand is refused for the range of a char or short.
    ValToInt(&sa, &x);
    ValToInt(&sb, &y);
    result = (common & kValUnsigned) ? order(static_cast<u32>(x.i), static_cast<u32>(y.i)) : order(x.i, y.i);
  } else if (common == kValDouble) {
    ValToDouble(&sa, &x);
    ValToDouble(&sb, &y);
    result = order(x.d, y.d);
  } else if (common == kValDate) {
    ValToDate(&sa, &x);
    ValToDate(&sb, &y);
    const DateTime &p = x.date, &q = y.date;
    // Fields run from year down to second, so the first difference settles the order.
    const u16 left[] = {p.year, p.month, p.day, p.hour, p.minute, p.second};
    const u16 right[] = {q.year, q.month, q.day, q.hour, q.minute, q.second};
    for (int i = 0; i < 6 && result == 0; ++i) result = order(left[i], right[i]);
  } else {
    // The result stays 0, the same as for equal operands; only XtrLastCode tells the two apart.
    Raise(kValNoOrder);
  }
  // Frees only the texts made by ValToText. The copies sa and sb are left alone because their
  // blocks belong to the operands.
  ValRelease(&x);
  ValRelease(&y);
  return result;
}

u16 ValConcat(const Value* a, const Value* b, Value* destination) {
  Value sa = *a, sb = *b;
  Value x{}, y{};
  u16 code = ValToText(&sa, &x);
  if (!code) code = ValToText(&sb, &y);
  char* block = nullptr;
  // Added in 64 bits so that two long texts cannot wrap to a small size and overrun the block.
  uint64_t total = uint64_t{x.length} + y.length;
  if (!code) {
    if (total > 0xFFFFFFFFull - 64) {
      code = Raise(kNoMemory);
    } else if (!(block = static_cast<char*>(MemAlloc(static_cast<u32>(total))))) {
      code = XtrLastAlert(nullptr);
    } else {
      std::memcpy(block, TextOf(&x), x.length);
      std::memcpy(block + x.length, TextOf(&y), y.length);
    }
  }
  ValRelease(&x);
  ValRelease(&y);
  if (code) return code;
  // The joined text is complete by now, so an operand that is also the destination can give up its
  // old block. On any failure above the destination is untouched; one that is neither operand is
  // overwritten without a release.
  if (destination == a || destination == b) ValRelease(destination);
  destination->type = kValString;
  destination->length = static_cast<u32>(total);
  destination->elementSize = 1;
  destination->text = block;
  return 0;
}

namespace {

// The text that the value's own text functions then change in place.
template <class Change>
u16 TextThen(Value* source, Value* destination, Change change) {
  // Numbers and dates become text first, so the functions below work on them too: ValSubstr of the
  // long 12345 from 2 for 3 gives "234". A string with source equal to destination is changed in
  // its own block.
  if (u16 code = ValToText(source, destination)) return code;
  change(destination->text, destination->length);
  // The text stays a zero-terminated string at its new length.
  destination->text[destination->length] = '\0';
  return 0;
}

}  // namespace

// Only the letters a to z change; bytes outside ASCII and the length stay as they are.
u16 ValUpper(Value* source, Value* destination) {
  return TextThen(source, destination, [](char* t, u32& n) {
    for (u32 i = 0; i < n; ++i)
      if (t[i] >= 'a' && t[i] <= 'z') t[i] = static_cast<char>(t[i] - 'a' + 'A');
  });
}

u16 ValLower(Value* source, Value* destination) {
  return TextThen(source, destination, [](char* t, u32& n) {
    for (u32 i = 0; i < n; ++i)
      if (t[i] >= 'A' && t[i] <= 'Z') t[i] = static_cast<char>(t[i] - 'A' + 'a');
  });
}

// Trims spaces only, not the tabs and line ends that IsBlank accepts. A text of nothing but spaces
// becomes empty.
u16 ValRTrim(Value* source, Value* destination) {
  return TextThen(source, destination, [](char* t, u32& n) {
    while (n > 0 && t[n - 1] == ' ') --n;
  });
}

u16 ValLTrim(Value* source, Value* destination) {
  return TextThen(source, destination, [](char* t, u32& n) {
    u32 blanks = 0;
    while (blanks < n && t[blanks] == ' ') ++blanks;
    // The two ranges can overlap, which memmove allows: "  abc" moves three bytes down by two.
    std::memmove(t, t + blanks, n - blanks);
    n -= blanks;
  });
}

u16 ValSubstr(Value* source, u32 start, u32 count, Value* destination) {
  // Positions count from 1. Refusing 0 before the conversion leaves both values untouched and
  // keeps start - 1 from wrapping.
  if (start == 0) return Raise(kValBadStart);
  return TextThen(source, destination, [start, count](char* t, u32& n) {
    // 64 bits keep from + count from wrapping when count is very large. With "abcdef", start 5 and
    // count 10, from is 4 and take is cut to 2, giving "ef"; a start past the end gives an empty
    // text.
    uint64_t from = start - 1u;
    u32 take = 0;
    if (from < n) take = from + count <= n ? count : static_cast<u32>(n - from);
    if (take) std::memmove(t, t + from, take);
    n = take;
  });
}

}  // namespace qel
