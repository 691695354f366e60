// Typed values and dates: conversions, text forms, comparison, the text
// functions, and dates against the C library's UTC calendar.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "support/values.h"
#include "support/memory.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {
namespace {

// The low byte of `type` picks the member that is written, so flag bits such as kValUnsigned leave
// the width alone: kValUnsigned | kValChar with -1 stores the single byte 0xFF. Types other than
// char and short, switches and pointers among them, take the 4-byte form in `i`.
Value Num(u16 type, i32 v) {
  Value value{};
  value.type = type;
  value.length = value.elementSize = (type & 0xFF) == kValChar ? 1 : (type & 0xFF) == kValShort ? 2 : 4;
  if ((type & 0xFF) == kValChar)
    value.c = static_cast<int8_t>(v);
  else if ((type & 0xFF) == kValShort)
    value.s = static_cast<i16>(v);
  else
    value.i = v;
  return value;
}
Value Dbl(double d) {
  Value value{};
  value.type = kValDouble;
  value.length = value.elementSize = 8;
  value.d = d;
  return value;
}
// The fields go in unchecked, so a test can build dates that the library refuses, such as
// 1969-12-31.
Value Date(u16 y, u16 mo, u16 d, u16 h = 0, u16 mi = 0, u16 s = 0) {
  Value value{};
  value.type = kValDate;
  value.length = value.elementSize = 12;
  value.date = DateTime{y, mo, d, h, mi, s};
  return value;
}
// A string value that releases itself.
struct Str {
  Value v{};
  // An EXPECT, because ASSERT_EQ expands to a return statement with a value expression, which a
  // constructor may not contain. A failed set therefore marks the test as failed but lets it run
  // on.
  explicit Str(const std::string& text) { EXPECT_EQ(ValSetText(&v, text.data(), static_cast<u32>(text.size())), 0); }
  ~Str() { ValRelease(&v); }
  // A copy would hold the same text pointer, and both destructors would release the one block.
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
};
// Goes by the length and not by the terminator, so zero bytes inside the text would show up in a
// comparison. Only for values that hold text.
std::string TextOf(const Value& v) { return std::string(v.text, v.length); }

// Keeps a converted value's string, if any, from leaking.
struct Out {
  // Starts empty, so the destructor has a defined value to release even when an ASSERT leaves the
  // test before anything was converted.
  Value v{};
  ~Out() { ValRelease(&v); }
};

u16 LastCode() { return XtrLastAlert(nullptr); }

// Narrowing checks the unsigned range of the destination: 255 fits a char and reads back as -1
// through the signed member, while -1 itself is out of range. Doubles lose their fraction toward
// zero and are clamped to a signed 32-bit long, even for an unsigned long. A double of 3e9 still
// fails for a short, since the clamped value does not fit either.
TEST(ValConvert, ToIntegerTypes) {
  struct Case {
    const char* what;
    Value source;
    u16 type;
    u16 code;
    i32 expected;  // read as the destination type
  } cases[] = {
      {"long 300 to char", Num(kValLong, 300), kValChar, kValRange, 0},
      {"long 255 to char", Num(kValLong, 255), kValChar, 0, -1},
      {"long -1 to char", Num(kValLong, -1), kValChar, kValRange, 0},
      {"long -1 to short", Num(kValLong, -1), kValShort, kValRange, 0},
      {"long 65535 to short", Num(kValLong, 65535), kValShort, 0, -1},
      {"long 65536 to short", Num(kValLong, 65536), kValShort, kValRange, 0},
      {"double 3.9 to long", Dbl(3.9), kValLong, 0, 3},
      {"double -3.9 to long", Dbl(-3.9), kValLong, 0, -3},
      // Clamped to the range of a 32-bit long, as numbers read from text.
      {"double 3e9 to long", Dbl(3e9), kValLong, 0, INT32_MAX},
      {"double 2^31 to long", Dbl(2147483648.0), kValLong, 0, INT32_MAX},
      {"double 1e300 to long", Dbl(1e300), kValLong, 0, INT32_MAX},
      {"double 3e9 to unsigned long", Dbl(3e9), kValUnsigned | kValLong, 0, INT32_MAX},
      {"double -1e12 to long", Dbl(-1e12), kValLong, 0, INT32_MIN},
      {"double 3e9 to short", Dbl(3e9), kValShort, kValRange, 0},
      {"signed char -1 to long", Num(kValChar, -1), kValLong, 0, -1},
      {"unsigned char 0xFF to long", Num(kValUnsigned | kValChar, -1), kValLong, 0, 255},
      {"short -2 to int", Num(kValShort, -2), kValInt, 0, -2},
      {"unsigned short 0xFFFE to int", Num(kValUnsigned | kValShort, -2), kValInt, 0, 65534},
      {"switch 1 to long", Num(kValSwitch, 1), kValLong, 0, 1},
      {"date 1972-03-01 to long", Date(1972, 3, 1), kValLong, 0, 790 * 86400},
      {"date 2106-02-07 06:28:15 to unsigned long", Date(2106, 2, 7, 6, 28, 15), kValUnsigned | kValLong, 0, -1},
      {"date before 1970 to long", Date(1969, 12, 31, 23, 59, 59), kValLong, kValBadDate, 0},
      {"long to switch", Num(kValLong, 1), kValSwitch, kValNoConv, 0},
      {"long to type 9", Num(kValLong, 1), 9, kValNoConv, 0},
      {"long to pointer", Num(kValLong, 1), kValPointer | kValLong, kValNoConv, 0},
      {"no value to long", Value{}, kValLong, kValNoConv, 0},
      {"pointer to long", Num(kValPointer | kValLong, 0), kValLong, kValNoConv, 0},
  };
  for (const Case& c : cases) {
    Value source = c.source;
    Value dest{};
    // A type that no row asks for, so the check for kValNone after a refusal shows that the
    // conversion itself reset the destination.
    dest.type = 0x1234;
    // Clears the last alert. Without this a row that succeeds would still see the code of the
    // refused row before it.
    XtrRaise(nullptr, 0);
    ASSERT_EQ(ValConvert(&source, &dest, c.type), c.code) << c.what;
    EXPECT_EQ(LastCode(), c.code) << c.what;
    if (c.code) {
      EXPECT_EQ(dest.type, kValNone) << c.what;
      continue;
    }
    EXPECT_EQ(dest.type, c.type) << c.what;
    // Masks off the flags to find the member to read. An unsigned long lands in the default branch
    // and is read as signed, which is why the row for 4294967295 seconds expects -1.
    switch (c.type & 0xFF) {
      case kValChar: EXPECT_EQ(dest.length, 1u); EXPECT_EQ(dest.c, c.expected) << c.what; break;
      case kValShort: EXPECT_EQ(dest.length, 2u); EXPECT_EQ(dest.s, c.expected) << c.what; break;
      default: EXPECT_EQ(dest.length, 4u); EXPECT_EQ(dest.i, c.expected) << c.what; break;
    }
    EXPECT_EQ(dest.elementSize, dest.length);
  }
}

// Leading white space and a sign are accepted, and reading stops at the first character that is no
// digit. Text without digits gives 0 and no error. The number is clamped to a long first and then
// held to the unsigned range of a narrower type, so "256" fails for a char and "65535" passes for
// a short as -1.
TEST(ValConvert, NumbersFromText) {
  struct Case {
    const char* text;
    u16 type;
    u16 code;
    i32 expected;
  } cases[] = {
      {"  -42xyz", kValLong, 0, -42},
      {"+17", kValLong, 0, 17},
      {"abc", kValLong, 0, 0},
      {"", kValLong, 0, 0},
      {"\t\n 8", kValInt, 0, 8},
      // A 32-bit long clamps what it cannot hold.
      {"2147483647", kValLong, 0, INT32_MAX},
      {"99999999999", kValLong, 0, INT32_MAX},
      {"-2147483648", kValLong, 0, INT32_MIN},
      {"-99999999999999999999999", kValLong, 0, INT32_MIN},
      {"12", kValChar, 0, 12},
      {"256", kValChar, kValRange, 0},
      {"-1", kValShort, kValRange, 0},
      {"65535", kValShort, 0, -1},
  };
  for (const Case& c : cases) {
    Str s(c.text);
    Value dest{};
    ASSERT_EQ(ValConvert(&s.v, &dest, c.type), c.code) << c.text;
    if (c.code) continue;
    // Reads the member that matches the requested width; the others need not hold the number.
    i32 got = (c.type == kValChar) ? dest.c : (c.type == kValShort) ? dest.s : dest.i;
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // Only the value's length is read, whatever follows it in the block.
  Str s("12345");
  // The block still holds all five digits, so a reader that ran on to the terminator would give
  // 12345 instead of 12.
  s.v.length = 2;
  Value dest{};
  ASSERT_EQ(ValToInt(&s.v, &dest), 0);
  EXPECT_EQ(dest.i, 12);
  ASSERT_EQ(ValToDouble(&s.v, &dest), 0);
  EXPECT_EQ(dest.d, 12.0);
}

// The unsigned flag decides how the same bits widen: the bits of -5 in an unsigned long give 2^32
// - 5 = 4294967291, and 0xFD in an unsigned char gives 253 where the signed one gives -3.
TEST(ValConvert, ToDouble) {
  struct Case {
    const char* what;
    Value source;
    u16 code;
    double expected;
  } cases[] = {
      {"long -5", Num(kValLong, -5), 0, -5.0},
      {"unsigned long 4294967291", Num(kValUnsigned | kValLong, static_cast<i32>(4294967291u)), 0, 4294967291.0},
      {"char -3", Num(kValChar, -3), 0, -3.0},
      {"unsigned char 0xFD", Num(kValUnsigned | kValChar, -3), 0, 253.0},
      {"unsigned short 0xFFFF", Num(kValUnsigned | kValShort, -1), 0, 65535.0},
      {"double", Dbl(0.25), 0, 0.25},
      {"date", Date(2000, 1, 1), kValNoConv, 0},
      {"switch", Num(kValSwitch, 1), kValNoConv, 0},
  };
  for (const Case& c : cases) {
    Value source = c.source, dest{};
    ASSERT_EQ(ValConvert(&source, &dest, kValDouble), c.code) << c.what;
    if (c.code) continue;
    // Exact equality is right here, because a double represents every expected number in the table
    // without rounding.
    EXPECT_EQ(dest.d, c.expected) << c.what;
    EXPECT_EQ(dest.length, 8u);
  }
  Str s(" 3.25e2 rest");
  Value dest{};
  ASSERT_EQ(ValConvert(&s.v, &dest, kValDouble), 0);
  EXPECT_EQ(dest.d, 325.0);
}

TEST(ValConvert, InPlaceFromTextReleasesTheText) {
  // The sanitizer build reports the block if it leaks.
  for (u16 type : {kValChar, kValShort, kValLong, kValDouble}) {
    // A plain Value and not a Str, whose destructor could release the text itself and hide a
    // conversion that forgot to.
    Value v{};
    ASSERT_EQ(ValSetText(&v, "123", 3), 0);
    ASSERT_EQ(ValConvert(&v, &v, type), 0) << type;
    EXPECT_EQ(v.type, type);
  }
  Value v{};
  ASSERT_EQ(ValSetText(&v, "2024-02-29 23:59:59", 19), 0);
  ASSERT_EQ(ValConvert(&v, &v, kValDate), 0);
  EXPECT_EQ(v.date.day, 29);
  // A refused text is released too.
  ASSERT_EQ(ValSetText(&v, "not a date at all!!", 19), 0);
  EXPECT_EQ(ValConvert(&v, &v, kValDate), kValBadDate);
  EXPECT_EQ(v.type, kValNone);
  // Two other ways to be refused: 300 is read as a number but does not fit a char, and text has no
  // conversion to a switch at all.
  ASSERT_EQ(ValSetText(&v, "300", 3), 0);
  EXPECT_EQ(ValConvert(&v, &v, kValChar), kValRange);
  ASSERT_EQ(ValSetText(&v, "x", 1), 0);
  EXPECT_EQ(ValConvert(&v, &v, kValSwitch), kValNoConv);
}

// A char from blank to '~' is shown between apostrophes, except the apostrophe itself; other bytes
// become upper-case hex without padding, so a newline is 0xA. Doubles get six decimals, and a date
// pads its year to four digits.
TEST(ValToText, TextForms) {
  struct Case {
    const char* what;
    Value source;
    const char* text;
  } cases[] = {
      {"char A", Num(kValChar, 'A'), "'A'"},
      {"char blank", Num(kValChar, ' '), "' '"},
      {"char ~", Num(kValChar, '~'), "'~'"},
      {"apostrophe", Num(kValChar, '\''), "0x27"},
      {"newline", Num(kValChar, '\n'), "0xA"},
      {"char 0x7F", Num(kValChar, 0x7F), "0x7F"},
      {"char 0xFF", Num(kValChar, -1), "0xFF"},
      {"short -3", Num(kValShort, -3), "-3"},
      {"unsigned short 0xFFFF", Num(kValUnsigned | kValShort, -1), "65535"},
      {"int -7", Num(kValInt, -7), "-7"},
      {"unsigned int max", Num(kValUnsigned | kValInt, -1), "4294967295"},
      {"long min", Num(kValLong, INT32_MIN), "-2147483648"},
      {"unsigned long max", Num(kValUnsigned | kValLong, -1), "4294967295"},
      {"double 1.5", Dbl(1.5), "1.500000"},
      {"double -0.125", Dbl(-0.125), "-0.125000"},
      {"date", Date(2024, 2, 29, 23, 59, 5), "2024-02-29 23:59:05"},
      {"early date", Date(7, 1, 2, 3, 4, 5), "0007-01-02 03:04:05"},
  };
  for (const Case& c : cases) {
    Value source = c.source;
    Out dest;
    ASSERT_EQ(ValToText(&source, &dest.v), 0) << c.what;
    EXPECT_EQ(dest.v.type, kValString);
    EXPECT_EQ(dest.v.elementSize, 1u);
    EXPECT_EQ(TextOf(dest.v), c.text) << c.what;
    // The terminator lies just past the counted length, so the text also works as a C string.
    EXPECT_EQ(dest.v.text[dest.v.length], '\0');
  }
  // The largest double's text fits its block.
  Value big = Dbl(1.7976931348623157e308);
  Out dest;
  ASSERT_EQ(ValToText(&big, &dest.v), 0);
  // The integer part of the largest double has 309 digits; with the point and six decimals that
  // makes 316.
  EXPECT_EQ(dest.v.length, 316u);
}

TEST(ValToText, PointersSwitchesAndStrings) {
  int anything = 0;
  // Filled in by hand, because Num writes only 32 bits and a pointer may need more.
  Value p{};
  p.type = kValPointer | kValLong;
  p.pointer = &anything;
  char expected[64];
  // The form of %p is up to the C library, so the expected text is made on the spot instead of
  // being written out.
  std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&anything));
  Out text;
  ASSERT_EQ(ValToText(&p, &text.v), 0);
  EXPECT_EQ(TextOf(text.v), expected);

  Value sw = Num(kValSwitch, 1);
  // Given a type and a length beforehand, so that the checks below show a refusal clearing what
  // the destination held.
  Value dest{};
  dest.type = kValLong;
  dest.length = 4;
  EXPECT_EQ(ValToText(&sw, &dest), kValNoConv);
  EXPECT_EQ(dest.type, kValNone);
  EXPECT_EQ(dest.length, 0u);
  EXPECT_EQ(dest.elementSize, 0u);

  // A copy has its own block; in place the text keeps its block and its
  // length becomes that of the text before its first zero byte.
  Str s("abc");
  Out copy;
  ASSERT_EQ(ValToText(&s.v, &copy.v), 0);
  // Both objects release their text when they go, so a shared block would be released twice.
  EXPECT_NE(copy.v.text, s.v.text);
  EXPECT_EQ(TextOf(copy.v), "abc");
  char* block = s.v.text;
  // Only the length is cut; the block still reads "abc" up to its zero byte, so the in-place call
  // brings the length back to 3. Code that shortens a text therefore has to write a new terminator
  // as well.
  s.v.length = 1;
  ASSERT_EQ(ValToText(&s.v, &s.v), 0);
  EXPECT_EQ(s.v.text, block);
  EXPECT_EQ(s.v.length, 3u);
}

// The text must begin with exactly 19 characters in the form of the first row; what follows them
// is ignored, so "23:59:591" reads as 59 seconds. The row "2024-2-29 23:59:59 " is itself 19
// characters long, so it is the layout and not the length that refuses it.
TEST(ValToDate, FromTextLongsAndDates) {
  struct Case {
    const char* text;
    u16 code;
    DateTime expected;
  } cases[] = {
      {"2024-02-29 23:59:59", 0, {2024, 2, 29, 23, 59, 59}},
      {"2024-02-29 23:59:59 and further words", 0, {2024, 2, 29, 23, 59, 59}},
      {"2024-02-29 23:59:591", 0, {2024, 2, 29, 23, 59, 59}},
      {"2023-02-29 00:00:00", kValBadDate, {}},
      {"2024-13-01 00:00:00", kValBadDate, {}},
      {"2024-00-10 00:00:00", kValBadDate, {}},
      {"2024-04-31 00:00:00", kValBadDate, {}},
      {"2024-04-00 00:00:00", kValBadDate, {}},
      {"2024-04-30 24:00:00", kValBadDate, {}},
      {"2024-04-30 00:60:00", kValBadDate, {}},
      {"2024-04-30 00:00:60", kValBadDate, {}},
      {"2024-02-29 23:59", kValBadDate, {}},
      {"2024/02/29 23:59:59", kValBadDate, {}},
      {"2024-02-29T23:59:59", kValBadDate, {}},
      {"2024-2-29 23:59:59 ", kValBadDate, {}},
      // The Gregorian calendar: 2100 is no leap year, 2000 is.
      {"2000-02-29 12:00:00", 0, {2000, 2, 29, 12, 0, 0}},
      {"2100-02-29 12:00:00", kValBadDate, {}},
      // Only what seconds since 1970 in 32 bits can count.
      {"1970-01-01 00:00:00", 0, {1970, 1, 1, 0, 0, 0}},
      {"1969-12-31 23:59:59", kValBadDate, {}},
      {"2106-02-07 06:28:15", 0, {2106, 2, 7, 6, 28, 15}},
      {"2106-02-07 06:28:16", kValBadDate, {}},
      {"9999-12-31 23:59:59", kValBadDate, {}},
  };
  for (const Case& c : cases) {
    Str s(c.text);
    Value dest{};
    ASSERT_EQ(ValToDate(&s.v, &dest), c.code) << c.text;
    if (c.code) {
      EXPECT_EQ(dest.type, kValNone);
      continue;
    }
    EXPECT_EQ(dest.type, kValDate);
    EXPECT_EQ(dest.length, 12u);
    // A DateTime is 12 bytes of six 16-bit fields, with no padding that could make equal dates
    // differ.
    EXPECT_EQ(0, std::memcmp(&dest.date, &c.expected, sizeof(DateTime))) << c.text;
  }

  // A long counts seconds since 1970, and its unsigned flag decides the outcome for the same bits:
  // 0xFFFFFFFF is 2106-02-07 06:28:15 when unsigned, but -1 and thus refused when signed.
  Value zero = Num(kValLong, 0), dest{};
  ASSERT_EQ(ValToDate(&zero, &dest), 0);
  EXPECT_EQ(dest.date.year, 1970);
  Value top = Num(kValUnsigned | kValLong, -1);
  ASSERT_EQ(ValToDate(&top, &dest), 0);
  EXPECT_EQ(dest.date.year, 2106);
  EXPECT_EQ(dest.date.second, 15);
  Value negative = Num(kValLong, -1);
  EXPECT_EQ(ValToDate(&negative, &dest), kValBadDate);
  Value d = Date(2001, 9, 9, 1, 46, 40);
  ASSERT_EQ(ValToDate(&d, &dest), 0);
  EXPECT_EQ(dest.date.minute, 46);
  // Neither a double nor an int is taken as a count of seconds, although an int has the width of a
  // long.
  Value dbl = Dbl(1.0);
  EXPECT_EQ(ValToDate(&dbl, &dest), kValNoConv);
  Value i = Num(kValInt, 5);
  EXPECT_EQ(ValToDate(&i, &dest), kValNoConv);
}

// A tm counts years from 1900 and months from 0. timegm reads it as UTC whatever the local time
// zone, and turns a day past the end of its month into one of the next month instead of failing.
time_t Utc(const DateTime& d) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  return timegm(&tm);
}

TEST(Dates, Examples) {
  // Not 0, so the check below shows that the epoch's 0 was really written.
  u32 secs = 99;
  DateTime epoch{1970, 1, 1, 0, 0, 0};
  ASSERT_EQ(DateToSecs(&epoch, &secs), 0);
  EXPECT_EQ(secs, 0u);
  // Two years of 365 days, 31 days of January and 29 of February make 790 days, so a missing leap
  // day would show here.
  DateTime march{1972, 3, 1, 0, 0, 0};
  ASSERT_EQ(DateToSecs(&march, &secs), 0);
  EXPECT_EQ(secs, 790u * 86400);
  DateTime back{};
  ASSERT_EQ(SecsToDate(secs, &back), 0);
  EXPECT_EQ(0, std::memcmp(&back, &march, sizeof back));
  DateTime billion{};
  SecsToDate(1000000000, &billion);
  const DateTime expected{2001, 9, 9, 1, 46, 40};
  EXPECT_EQ(0, std::memcmp(&billion, &expected, sizeof billion));
}

// The years cover an ordinary leap year, the leap century 2000 and the common century 2100. 2105
// is the last year that fits whole, since 32 bits run out in February 2106.
TEST(Dates, EveryDayOf1972AndOfTheTurnsOfTheCenturiesRoundTrips) {
  for (u16 year : {1972, 1999, 2000, 2099, 2100, 2105}) {
    for (u16 month = 1; month <= 12; ++month) {
      for (u16 day = 1; day <= 31; ++day) {
        DateTime d{year, month, day, 13, 14, 15};
        u32 secs = 0;
        // The day exists when it comes back unchanged from the C library: 2100-02-29 becomes 1
        // March, and 1 is not 29. So the leap year rule is not repeated in the test.
        bool exists = Utc(d) >= 0 && [&] {
          std::tm tm{};
          time_t t = Utc(d);
          gmtime_r(&t, &tm);
          return tm.tm_mday == day;  // timegm normalises a day that does not exist
        }();
        u16 code = DateToSecs(&d, &secs);
        ASSERT_EQ(code, exists ? 0 : kValBadDate) << year << "-" << month << "-" << day;
        if (!exists) continue;
        // The comparison with timegm comes before the round trip, which alone would miss an error
        // made the same way in both directions.
        EXPECT_EQ(secs, static_cast<u32>(Utc(d))) << year << "-" << month << "-" << day;
        DateTime back{};
        SecsToDate(secs, &back);
        EXPECT_EQ(0, std::memcmp(&back, &d, sizeof d)) << year << "-" << month << "-" << day;
      }
    }
  }
}

TEST(Dates, RandomSecondsMatchTheCLibrary) {
  // The fixed seed draws the same numbers on every run, so a failure can be repeated.
  std::mt19937 rng(1);
  for (int i = 0; i < 20000; ++i) {
    u32 secs = static_cast<u32>(rng());
    // Random draws would hardly hit the very last second, so the first round takes it on purpose.
    if (i == 0) secs = 0xFFFFFFFFu;
    DateTime d{};
    ASSERT_EQ(SecsToDate(secs, &d), 0);
    // Relies on a time_t wider than 32 bits; in a 32-bit one the upper half of the range would
    // turn negative and gmtime_r would give dates before 1970.
    time_t t = secs;
    std::tm tm{};
    gmtime_r(&t, &tm);
    ASSERT_EQ(d.year, tm.tm_year + 1900) << secs;
    ASSERT_EQ(d.month, tm.tm_mon + 1) << secs;
    ASSERT_EQ(d.day, tm.tm_mday) << secs;
    ASSERT_EQ(d.hour, tm.tm_hour) << secs;
    ASSERT_EQ(d.minute, tm.tm_min) << secs;
    ASSERT_EQ(d.second, tm.tm_sec) << secs;
    u32 again = 0;
    ASSERT_EQ(DateToSecs(&d, &again), 0);
    ASSERT_EQ(again, secs);
  }
}

TEST(Dates, InvalidFieldsAreRefused) {
  // The first two are real dates just outside the 32-bit range of seconds. The others have a field
  // that is out of range, the last one in every field.
  const DateTime bad[] = {
      {1969, 12, 31, 23, 59, 59}, {2106, 2, 7, 6, 28, 16}, {2000, 0, 1, 0, 0, 0},  {2000, 13, 1, 0, 0, 0},
      {2000, 1, 0, 0, 0, 0},      {2000, 1, 32, 0, 0, 0},  {2001, 2, 29, 0, 0, 0}, {2000, 1, 1, 24, 0, 0},
      {2000, 1, 1, 0, 60, 0},     {2000, 1, 1, 0, 0, 60},  {65535, 65535, 65535, 65535, 65535, 65535},
  };
  for (const DateTime& d : bad) {
    // A marker value: a refused date must leave the caller's number as it was.
    u32 secs = 12345;
    EXPECT_EQ(DateToSecs(&d, &secs), kValBadDate) << d.year << "-" << d.month << "-" << d.day;
    EXPECT_EQ(secs, 12345u);
    EXPECT_EQ(LastCode(), kValBadDate);
    EXPECT_EQ(MapLibCode(kValBadDate), 117);
  }
}

TEST(ValCompare, Table) {
  struct Case {
    const char* what;
    Value a, b;
    i32 expected;
    bool unordered;  // 2009 raised
  };
  // The rows below copy these values together with their text pointers, so the owners must outlive
  // the table.
  Str ab("ab"), abc("abc"), ten("10"), high("\xFF"), lowA("a"), dateText("2024-02-29 23:59:59"), empty("");
  Case cases[] = {
      {"ab < abc", ab.v, abc.v, -1, false},
      {"abc > ab", abc.v, ab.v, 1, false},
      {"ab = ab", ab.v, ab.v, 0, false},
      {"empty < ab", empty.v, ab.v, -1, false},
      {"bytes compare unsigned", high.v, lowA.v, 1, false},
      {"equal dates", Date(2024, 2, 29), Date(2024, 2, 29), 0, false},
      {"dates by month", Date(2024, 1, 31), Date(2024, 2, 1), -1, false},
      {"dates by second", Date(2024, 1, 1, 0, 0, 2), Date(2024, 1, 1, 0, 0, 1), 1, false},
      {"date against its text", Date(2024, 2, 29, 23, 59, 59), dateText.v, 0, false},
      {"signed longs", Num(kValLong, -1), Num(kValLong, 1), -1, false},
      {"unsigned longs", Num(kValUnsigned | kValLong, -1), Num(kValUnsigned | kValLong, 1), 1, false},
      {"equal unsigned longs", Num(kValUnsigned | kValLong, 7), Num(kValUnsigned | kValLong, 7), 0, false},
      {"chars", Num(kValChar, 'a'), Num(kValChar, 'b'), -1, false},
      {"signed chars", Num(kValChar, -1), Num(kValChar, 1), -1, false},
      {"unsigned chars", Num(kValUnsigned | kValChar, -1), Num(kValUnsigned | kValChar, 1), 1, false},
      {"unsigned short 0xFFFF against short 1: widened by zero", Num(kValUnsigned | kValShort, -1), Num(kValShort, 1), 1, false},
      {"shorts", Num(kValShort, 300), Num(kValShort, -300), 1, false},
      {"ints", Num(kValInt, 5), Num(kValInt, 5), 0, false},
      {"char against long 300", Num(kValChar, 'A'), Num(kValLong, 300), -1, false},
      {"text 10 against long 9", ten.v, Num(kValLong, 9), 1, false},
      {"long 9 against text 10", Num(kValLong, 9), ten.v, -1, false},
      {"double against long: as longs", Dbl(1.9), Num(kValLong, 1), 0, false},
      {"double 3e9 against long 5", Dbl(3e9), Num(kValLong, 5), 1, false},
      {"double -1e300 against long 5", Dbl(-1e300), Num(kValLong, 5), -1, false},
      {"doubles", Dbl(-0.5), Dbl(0.25), -1, false},
      {"switches", Num(kValSwitch, 1), Num(kValSwitch, 0), 0, true},
      {"no values", Value{}, Value{}, 0, true},
  };
  for (const Case& c : cases) {
    // Without the reset, kValNoOrder from one row would still be there for the next.
    XtrRaise(nullptr, 0);
    EXPECT_EQ(ValCompare(&c.a, &c.b), c.expected) << c.what;
    EXPECT_EQ(LastCode() == kValNoOrder, c.unordered) << c.what;
  }
  // The operands are not changed.
  EXPECT_EQ(ten.v.type, kValString);
  // This text took part in two comparisons with a long, which had to convert it somewhere other
  // than in the operand.
  EXPECT_EQ(TextOf(ten.v), "10");
}

TEST(TextFunctions, ConcatCaseAndTrim) {
  Value twelve = Num(kValLong, 12);
  Str ab("ab");
  Out joined;
  ASSERT_EQ(ValConcat(&twelve, &ab.v, &joined.v), 0);
  EXPECT_EQ(TextOf(joined.v), "12ab");
  EXPECT_EQ(joined.v.text[4], '\0');
  // Into one of its own operands, without leaking the old text.
  Str left("left-"), right("right");
  // The destination's old text is also an input, so the joined block has to be complete before the
  // old one is released.
  ASSERT_EQ(ValConcat(&left.v, &right.v, &left.v), 0);
  EXPECT_EQ(TextOf(left.v), "left-right");
  ASSERT_EQ(ValConcat(&left.v, &right.v, &right.v), 0);
  EXPECT_EQ(TextOf(right.v), "left-rightright");
  // A switch has no text form, so there is nothing to join and the error of the conversion comes
  // through.
  Value sw = Num(kValSwitch, 0);
  Out none;
  EXPECT_EQ(ValConcat(&sw, &ab.v, &none.v), kValNoConv);

  // The case functions change only ASCII letters, so the byte 0xE9 stays as it is. The trims
  // remove blanks and no other white space, and a text of blanks alone becomes empty.
  struct Case {
    const char* what;
    u16 (*fn)(Value*, Value*);
    std::string in, out;
  } cases[] = {
      {"upper", ValUpper, "Abc-xYz 9\xE9", "ABC-XYZ 9\xE9"},
      {"lower", ValLower, "Abc-xYz 9\xC9", "abc-xyz 9\xC9"},
      {"rtrim", ValRTrim, "ab  ", "ab"},
      {"rtrim keeps tabs", ValRTrim, "ab\t ", "ab\t"},
      {"rtrim all blanks", ValRTrim, "   ", ""},
      {"ltrim", ValLTrim, "  ab", "ab"},
      {"ltrim inner blanks stay", ValLTrim, " a b ", "a b "},
      {"ltrim all blanks", ValLTrim, "   ", ""},
      {"ltrim nothing", ValLTrim, "ab", "ab"},
  };
  for (const Case& c : cases) {
    Str s(c.in);
    Out dest;
    ASSERT_EQ(c.fn(&s.v, &dest.v), 0) << c.what;
    EXPECT_EQ(TextOf(dest.v), c.out) << c.what;
    EXPECT_EQ(TextOf(s.v), c.in) << c.what << ": the source changed";
    // In place, and the result stays the value's whole text.
    ASSERT_EQ(c.fn(&s.v, &s.v), 0);
    EXPECT_EQ(TextOf(s.v), c.out) << c.what;
    // In place this call sets the length anew from the first zero byte. A trim that had only
    // lowered the length would get its blanks back here.
    ASSERT_EQ(ValToText(&s.v, &s.v), 0);
    EXPECT_EQ(TextOf(s.v), c.out) << c.what;
  }
  // A number is turned into text first, and its sign and digits have no upper case.
  Value n = Num(kValLong, -12);
  Out upper;
  ASSERT_EQ(ValUpper(&n, &upper.v), 0);
  EXPECT_EQ(TextOf(upper.v), "-12");
}

// Positions count from 1. The count is cut to what is left, so 5,10 gives "ef", and a start past
// the end gives an empty text, not an error. The rows with 0xFFFFFFFF catch sums that wrap: 2 +
// 0xFFFFFFFF is 1 in 32 bits, so start plus count cannot serve as the end.
TEST(TextFunctions, Substr) {
  struct Case {
    u32 start, count;
    const char* out;
  } cases[] = {
      {3, 2, "cd"},  {5, 10, "ef"}, {7, 1, ""},         {6, 1, "f"},          {1, 6, "abcdef"},
      {1, 0, ""},    {100, 3, ""},  {2, 0xFFFFFFFF, "bcdef"}, {0xFFFFFFFF, 0xFFFFFFFF, ""},
  };
  for (const Case& c : cases) {
    // A new text for each row, because the in-place call further down shortens it.
    Str s("abcdef");
    Out dest;
    ASSERT_EQ(ValSubstr(&s.v, c.start, c.count, &dest.v), 0) << c.start << "," << c.count;
    EXPECT_EQ(TextOf(dest.v), c.out) << c.start << "," << c.count;
    ASSERT_EQ(ValSubstr(&s.v, c.start, c.count, &s.v), 0);
    EXPECT_EQ(TextOf(s.v), c.out);
    EXPECT_EQ(s.v.text[s.v.length], '\0');
  }
  Str s("abcdef");
  // Position 0 does not exist. Unlike a refused conversion, which sets the destination to
  // kValNone, this refusal leaves it alone, and 42 is there to show it.
  Value dest = Num(kValLong, 42);
  EXPECT_EQ(ValSubstr(&s.v, 0, 2, &dest), kValBadStart);
  EXPECT_EQ(LastCode(), kValBadStart);
  EXPECT_EQ(dest.type, kValLong);
  EXPECT_EQ(dest.i, 42);
  // The number becomes "123456" first, and three characters from the second on are "234".
  Value number = Num(kValLong, 123456);
  Out part;
  ASSERT_EQ(ValSubstr(&number, 2, 3, &part.v), 0);
  EXPECT_EQ(TextOf(part.v), "234");
}

TEST(Values, OutOfMemoryIsReported) {
  Value n = Num(kValLong, 5);
  Value dest{};
  // The argument is the number of allocations that still succeed, so 0 fails the very next one; -1
  // ends the failing. The setting outlives the test, so it must be back at -1 before the end.
  MemFailAfterForTests(0);
  EXPECT_EQ(ValToText(&n, &dest), kNoMemory);
  EXPECT_EQ(dest.type, kValNone);
  // Allocation has to work again here, because the text below needs a block of its own.
  MemFailAfterForTests(-1);
  Str ab("ab");
  MemFailAfterForTests(0);
  Out joined;
  EXPECT_EQ(ValConcat(&n, &ab.v, &joined.v), kNoMemory);
  MemFailAfterForTests(2);  // both texts, then not the joined block
  // The failure now comes after the texts of both operands have been made, so this path has to
  // release them; a sanitizer build would report them if it did not.
  EXPECT_EQ(ValConcat(&n, &ab.v, &joined.v), kNoMemory);
  MemFailAfterForTests(-1);
  // Running out of memory keeps its code through the mapping, while the value codes are translated
  // to other numbers.
  EXPECT_EQ(MapLibCode(kNoMemory), kNoMemory);
  EXPECT_EQ(MapLibCode(kValRange), 216);
  EXPECT_EQ(MapLibCode(kValNoConv), 30);
}

}  // namespace
}  // namespace qel
