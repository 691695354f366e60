// Records and field values: the packed N form, dates, defaults, sealing,
// and records in EBCDIC.
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

#include "archive_oracle.h"
#include "db/archive.h"

namespace {

using namespace dbtest;
using u64 = std::uint64_t;

// The EBCDIC code of the characters these tests use.
u8 Ebcdic(char c) {
  if (c >= '0' && c <= '9') return static_cast<u8>(0xF0 + (c - '0'));
  if (c >= 'A' && c <= 'I') return static_cast<u8>(0xC1 + (c - 'A'));
  if (c >= 'a' && c <= 'i') return static_cast<u8>(0x81 + (c - 'a'));
  switch (c) {
    case ' ': return 0x40;
    case '-': return 0x60;
    case ':': return 0x7A;
    case '/': return 0x61;
  }
  ADD_FAILURE() << "no EBCDIC code for " << c;
  return 0;
}

// Rewrites bytes [at, at + n) of a file image as EBCDIC text.
void ToEbcdic(Bytes& file, size_t at, size_t n) {
  for (size_t i = 0; i < n; ++i) file[at + i] = Ebcdic(static_cast<char>(file[at + i]));
}

Bytes Packed(double x) {
  Bytes out(8, 0xAA);
  EXPECT_TRUE(qel::NumPack(x, out.data())) << x;
  return out;
}

double Unpacked(const Bytes& b) {
  double x = -1;
  qel::NumUnpack(b.data(), &x);
  return x;
}

// The packed form built with printf's "%.16f" and frexp, the way the form
// is defined, for positive values.
Bytes OraclePack(double x) {
  int e;
  double m = std::frexp(x, &e);
  char text[64];
  std::snprintf(text, sizeof text, "%.16f", m);
  unsigned long high = std::strtoul(std::string(text + 2, 8).c_str(), nullptr, 10) - 50000000ul;
  unsigned long low = std::strtoul(std::string(text + 10, 8).c_str(), nullptr, 10);
  unsigned a = static_cast<unsigned>(std::abs(e));
  u64 bits = (static_cast<u64>(e < 0) << 63) | (static_cast<u64>(a) << 53) | (static_cast<u64>(low) << 26) | high;
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<u8>(bits >> (56 - 8 * i));
  return out;
}

TEST(NumPack, PublishedExamples) {
  struct Case {
    double x;
    Bytes bytes;
  } cases[] = {
      {1.0, {0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0.75, {0x00, 0x00, 0x00, 0x00, 0x01, 0x7D, 0x78, 0x40}},
      {0.0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {3.0, {0x00, 0x40, 0x00, 0x00, 0x01, 0x7D, 0x78, 0x40}},
      {0.1, {0x80, 0x60, 0x00, 0x00, 0x01, 0xC9, 0xC3, 0x80}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Packed(c.x), c.bytes) << c.x;
    EXPECT_EQ(Unpacked(c.bytes), c.x) << c.x;
  }
}

TEST(NumPack, ZeroFormCoversNegativeZeroAndNaN) {
  const Bytes zero(8, 0xFF);
  EXPECT_EQ(Packed(-0.0), zero);
  EXPECT_EQ(Packed(std::numeric_limits<double>::quiet_NaN()), zero);
  EXPECT_EQ(Unpacked(zero), 0.0);
}

// Positive values across the exponent range: the bytes of the printf-built
// form, and the value back unchanged (16 digits of a mantissa in [0.5, 1)
// are finer than its last bit).
TEST(NumPack, AgreesWithPrintfAndRoundTrips) {
  u64 state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  int tested = 0;
  for (int i = 0; i < 20000; ++i) {
    double m = 0.5 + static_cast<double>(next() >> 11) * 0x1.0p-54;  // [0.5, 1)
    int e = static_cast<int>(next() % 2000) - 1000;
    double x = std::ldexp(m, e);
    if (!(x > 0)) continue;
    ASSERT_EQ(Packed(x), OraclePack(x)) << x;
    ASSERT_EQ(Unpacked(Packed(x)), x) << x;
    ++tested;
  }
  EXPECT_GT(tested, 19000);
  // 0.5 + j / 2^17 for an odd j lies halfway between two 16-digit decimals:
  // printf rounds those to the even one.
  for (double x : {0.5, 1.0 - 0x1.0p-53, 123456789.0, 1e300, 1e-300, 0x1.0p-1024, std::nextafter(0x1.0p1023, 0.0),
                   0.5 + 0x1.0p-17, 0.5 + 0x3.0p-17, 0.5 + 0x5.0p-17, 0.5 + 0x7.0p-17}) {
    EXPECT_EQ(Packed(x), OraclePack(x)) << x;
    EXPECT_EQ(Unpacked(Packed(x)), x) << x;
  }
}

// Values the form cannot hold are refused and nothing is written: every
// negative value (the form has no sign of its own), infinities, and
// exponents past 1023 in magnitude.
TEST(NumPack, RefusesWhatTheFormCannotHold) {
  for (double x : {-1.0, -0.1, -1e-300, -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity(), 0x1.0p1023, std::numeric_limits<double>::max(),
                   0x1.0p-1025, std::numeric_limits<double>::denorm_min()}) {
    Bytes out(8, 0xAA);
    EXPECT_FALSE(qel::NumPack(x, out.data())) << x;
    EXPECT_EQ(out, Bytes(8, 0xAA)) << x;
  }
}

TEST(NumPack, IndependentOfTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "it_IT.UTF-8", "fr_FR.UTF-8", "de_DE", "it_IT"})
    if (std::setlocale(LC_NUMERIC, name)) {
      comma = name;
      break;
    }
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma";
  EXPECT_EQ(Packed(0.75), Bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x7D, 0x78, 0x40}));
  EXPECT_EQ(Unpacked(Packed(3.0)), 3.0);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(DateCheck, Pattern) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2024-02-30 25:61:99", true},  // digits only: no range is checked
      {"1970-01-01 01:00:00", true},
      {"0000-00-00 00:00:00", true},
      {"2024/02/01 10:00:00", false},
      {"2024-2-01 10:00:00 ", false},
      {"2024-02-01T10:00:00", false},
      {"2024-02-01 10:00:0x", false},
      {"2024-02-01 10-00:00", false},
      {"A024-02-01 10:00:00", false},
  };
  for (const Case& c : cases) EXPECT_EQ(qel::DateCheck(c.text), c.ok) << c.text;
}

TEST(DbEbcToAsc, TranslatesAndChecksItsArguments) {
  const u8 in[] = {0xC1, 0xC2, 0x40, 0xF1, 0x60, 0x7A, 0x81};
  u8 out[7] = {};
  u32 n = 7, zero = 0;
  u16 status = 0xFFFF;
  EXPECT_EQ(qel::DbEbcToAsc(in, &n, out, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 7), "AB 1-:a");
  EXPECT_EQ(qel::DbEbcToAsc(nullptr, &n, out, &status), 2);
  EXPECT_EQ(qel::DbEbcToAsc(in, &n, nullptr, &status), 3);
  EXPECT_EQ(qel::DbEbcToAsc(in, &zero, out, &status), 5);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(qel::DbEbcToAsc(in, nullptr, out, nullptr), 5);
}

// The archive of these tests: C 3, N, B 2, D.
class Records : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_EQ(Create("r.db", "c, C, 3\nn, N\nb, B, 2\nd, D\n"), 0);
    ASSERT_EQ(Open("r.db", &h_), 0);
  }
  void TearDown() override {
    if (h_) Close(&h_);
    DbTest::TearDown();
  }
  u16 Put(u16 field, const void* value, const double* number = nullptr) {
    u16 status = 0xFFFF;
    u16 r = PUTFLD(&h_, &field, value, number, &status);
    EXPECT_EQ(r, status);
    return r;
  }
  u16 Get(u16 field, void* value, double* number = nullptr) {
    u16 status = 0xFFFF;
    return GETFLD(&h_, &field, value, number, &status);
  }
  // Appends a record of the given values.
  void Add(const char* c, double n, const char* b, const char* d) {
    u16 status;
    ASSERT_EQ(INITREC(&h_, &status), 0);
    ASSERT_EQ(Put(1, c), 0);
    ASSERT_EQ(Put(2, nullptr, &n), 0);
    ASSERT_EQ(Put(3, b), 0);
    ASSERT_EQ(Put(4, d), 0);
    ASSERT_EQ(ADDREC(&h_, &status), 0);
  }
  u16 Call(u16 (*fn)(u32*, const u32*, u16*), u32 n) {
    u16 status = 0xFFFF;
    u16 r = fn(&h_, &n, &status);
    EXPECT_EQ(r, status);
    return r;
  }
  // Closes the archive and returns its bytes (the test may reopen it).
  // A failed call leaves its alert in the status word, and CLOSEDB would
  // answer with it: the tests close with a clean word.
  Bytes Flush() {
    qel::StatusWord = 0;
    EXPECT_EQ(Close(&h_), 0);
    return Read("r.db");
  }
  void Reopen() { ASSERT_EQ(Open("r.db", &h_), 0); }

  u32 h_ = 0;
};

TEST_F(Records, WrittenRecordsAsTheParserSeesThem) {
  Add("abc", 1.0, "\x01\x02", "2024-05-06 07:08:09");
  Add("xy ", 0.75, "\xFE\xFF", "1999-12-31 23:59:59");
  Add("   ", 0.1, "\0\0", "2000-01-01 00:00:00");
  Bytes file = Flush();
  Archive a = Parse(file);
  ASSERT_EQ(a.records, 3u);
  ASSERT_EQ(a.recordSize, 8u + 3 + 8 + 2 + 19);
  ASSERT_EQ(file.size(), a.headerSize + 3u * a.recordSize);
  struct Want {
    const char* c;
    Bytes n;
    Bytes b;
    const char* d;
  } want[] = {
      {"abc", {0x00, 0x20, 0, 0, 0, 0, 0, 0}, {0x01, 0x02}, "2024-05-06 07:08:09"},
      {"xy ", {0x00, 0x00, 0x00, 0x00, 0x01, 0x7D, 0x78, 0x40}, {0xFE, 0xFF}, "1999-12-31 23:59:59"},
      {"   ", {0x80, 0x60, 0x00, 0x00, 0x01, 0xC9, 0xC3, 0x80}, {0, 0}, "2000-01-01 00:00:00"},
  };
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Bytes r = RecordOf(file, a, i + 1);
    EXPECT_TRUE(RecordOk(r));
    EXPECT_EQ(r[6], 0x40);
    EXPECT_EQ(std::string(r.begin() + 8, r.begin() + 11), want[i].c);
    EXPECT_EQ(Bytes(r.begin() + 11, r.begin() + 19), want[i].n);
    EXPECT_EQ(Bytes(r.begin() + 19, r.begin() + 21), want[i].b);
    EXPECT_EQ(std::string(r.begin() + 21, r.end()), want[i].d);
  }
  // And back through the exports.
  Reopen();
  char c[3], d[19];
  u8 b[2];
  double n;
  ASSERT_EQ(Call(GETREC, 2), 0);
  EXPECT_EQ(Get(1, c), 0);
  EXPECT_EQ(std::string(c, 3), "xy ");
  EXPECT_EQ(Get(2, nullptr, &n), 0);
  EXPECT_EQ(n, 0.75);
  EXPECT_EQ(Get(3, b), 0);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(Get(4, d), 0);
  EXPECT_EQ(std::string(d, 19), "1999-12-31 23:59:59");
  u32 current;
  u16 status;
  EXPECT_EQ(RECNUM(&h_, &current, &status), 0);
  EXPECT_EQ(current, 2u);
}

TEST_F(Records, FreshRecordDefaults) {
  u16 status;
  ASSERT_EQ(INITREC(&h_, &status), 0);
  ASSERT_EQ(ADDREC(&h_, &status), 0);
  Bytes file = Flush();
  Archive a = Parse(file);
  Bytes r = RecordOf(file, a, 1);
  EXPECT_TRUE(RecordOk(r));
  EXPECT_EQ(r[6], 0x40);
  EXPECT_EQ(std::string(r.begin() + 8, r.begin() + 11), "   ");
  EXPECT_EQ(Bytes(r.begin() + 11, r.begin() + 19), Bytes(8, 0xFF));
  EXPECT_EQ(Bytes(r.begin() + 19, r.begin() + 21), Bytes(2, 0));
  EXPECT_EQ(std::string(r.begin() + 21, r.end()), "1970-01-01 01:00:00");
  Reopen();
  ASSERT_EQ(Call(GETREC, 1), 0);
  double n = -5;
  char d[19];
  EXPECT_EQ(Get(2, nullptr, &n), 0);
  EXPECT_EQ(n, 0.0);
  EXPECT_EQ(Get(4, d), 0);
  EXPECT_EQ(std::string(d, 19), "1970-01-01 01:00:00");
}

TEST_F(Records, FieldValueRules) {
  u16 status;
  double n = 2.5, negative = -2.5;
  // Nothing read yet: the buffer is no ASCII record.
  EXPECT_EQ(Put(1, "abc"), 103);
  ASSERT_EQ(INITREC(&h_, &status), 0);
  EXPECT_EQ(Put(0, "abc"), 102);
  EXPECT_EQ(Put(5, "abc"), 102);
  EXPECT_EQ(qel::LastAlertParam, 0);  // no parameter number for the database
  EXPECT_EQ(Put(4, "2024-13-45 99:99:99"), 0);
  EXPECT_EQ(Put(4, "2024-01-01 10:00"), 117);
  EXPECT_EQ(Put(2, &n), 2);  // an N field takes the double pointer
  EXPECT_EQ(Put(2, nullptr, &n), 0);
  EXPECT_EQ(Put(1, nullptr, &n), 2);  // a C field takes the value pointer
  // A negative value is refused and the field keeps its value.
  EXPECT_EQ(Put(2, nullptr, &negative), 23);
  double back = 0;
  EXPECT_EQ(Get(2, nullptr, &back), 0);
  EXPECT_EQ(back, 2.5);
  EXPECT_EQ(Get(2, &back), 2);
  EXPECT_EQ(Get(9, &back, &back), 102);
  u16 field = 2;
  EXPECT_EQ(PUTFLD(&h_, &field, nullptr, &n, nullptr), 0);  // no status pointer: only the result
}

TEST_F(Records, PutRecResealsOnlyAChangedRecord) {
  Add("abc", 1.0, "\x01\x02", "2024-05-06 07:08:09");
  Add("def", 2.0, "\x03\x04", "2024-05-06 07:08:09");
  Bytes before = Flush();
  Archive a = Parse(before);
  // Record 2 in EBCDIC, as another system would have written it.
  Bytes file = before;
  size_t at = a.headerSize + a.recordSize;
  const u8 ebcdic[3] = {0xC1, 0xC2, 0x40};
  std::memcpy(&file[at + 8], ebcdic, 3);
  file[at + 6] = 0x00;
  Restamp(file, a, 2);
  WriteFile(Path("r.db"), file);
  Reopen();
  // Read and written back unchanged: the same bytes, still EBCDIC.
  ASSERT_EQ(Call(GETREC, 2), 0);
  EXPECT_EQ(Call(PUTREC, 2), 0);
  // A changed ASCII record gets a fresh check value.
  ASSERT_EQ(Call(GETREC, 1), 0);
  ASSERT_EQ(Put(1, "zzz"), 0);
  EXPECT_EQ(Call(PUTREC, 1), 0);
  EXPECT_EQ(Call(PUTREC, 0), 109);
  EXPECT_EQ(Call(PUTREC, 3), 109);
  Bytes after = Flush();
  EXPECT_EQ(RecordOf(after, a, 2), RecordOf(file, a, 2));
  Bytes r1 = RecordOf(after, a, 1);
  EXPECT_TRUE(RecordOk(r1));
  EXPECT_EQ(std::string(r1.begin() + 8, r1.begin() + 11), "zzz");
}

TEST_F(Records, EbcdicRecordsReadTranslated) {
  Add("abc", 1.0, "\xC1\xC2", "2024-05-06 07:08:09");
  Add("def", 2.0, "\xC3\xC4", "2024-05-06 07:08:09");
  Bytes file = Flush();
  Archive a = Parse(file);
  // Both records in EBCDIC: C "AB ", D "2024-01-02 03:04:05"; B bytes stay.
  const u8 c[3] = {0xC1, 0xC2, 0x40};
  const u8 d[19] = {0xF2, 0xF0, 0xF2, 0xF4, 0x60, 0xF0, 0xF1, 0x60, 0xF0, 0xF2,
                    0x40, 0xF0, 0xF3, 0x7A, 0xF0, 0xF4, 0x7A, 0xF0, 0xF5};
  for (u32 n = 1; n <= 2; ++n) {
    size_t at = a.headerSize + (n - 1) * a.recordSize;
    std::memcpy(&file[at + 8], c, 3);
    std::memcpy(&file[at + 21], d, 19);
    file[at + 6] = 0x00;
    Restamp(file, a, n);
  }
  WriteFile(Path("r.db"), file);
  Reopen();

  char text[19];
  u8 raw[2];
  ASSERT_EQ(Call(GETREC, 1), 0);
  ASSERT_EQ(Get(1, text), 0);
  EXPECT_EQ(Bytes(text, text + 3), Bytes({0x41, 0x42, 0x20}));
  ASSERT_EQ(Get(4, text), 0);
  EXPECT_EQ(std::string(text, 19), "2024-01-02 03:04:05");
  ASSERT_EQ(Get(3, raw), 0);
  EXPECT_EQ(Bytes(raw, raw + 2), Bytes({0xC1, 0xC2}));  // B fields are never translated
  u16 flag = 99, status;
  u32 one = 1;
  EXPECT_EQ(ISRECASC(&h_, &one, &flag, &status), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(Put(1, "xyz"), 103);  // no change to a record not in ASCII

  // GETRECA translates the buffer only; GETAPUT writes record 2 back.
  EXPECT_EQ(Call(GETRECA, 1), 0);
  ASSERT_EQ(Get(1, text), 0);
  EXPECT_EQ(std::string(text, 3), "AB ");
  EXPECT_EQ(Call(GETAPUT, 2), 0);
  u32 two = 2;
  EXPECT_EQ(ISRECASC(&h_, &two, &flag, &status), 0);
  EXPECT_EQ(flag, 64);
  Bytes after = Flush();
  EXPECT_EQ(RecordOf(after, a, 1), RecordOf(file, a, 1));
  Bytes r2 = RecordOf(after, a, 2);
  EXPECT_TRUE(RecordOk(r2));
  EXPECT_EQ(r2[6], 0x40);
  EXPECT_EQ(std::string(r2.begin() + 8, r2.begin() + 11), "AB ");
  EXPECT_EQ(Bytes(r2.begin() + 19, r2.begin() + 21), Bytes({0xC3, 0xC4}));
  EXPECT_EQ(std::string(r2.begin() + 21, r2.end()), "2024-01-02 03:04:05");
  EXPECT_EQ(Bytes(r2.begin() + 11, r2.begin() + 19), Packed(2.0));
}

TEST_F(Records, TranslationKeepsTheDeletedMark) {
  Add("abc", 1.0, "\x01\x02", "2024-05-06 07:08:09");
  Add("def", 1.0, "\x01\x02", "2024-05-06 07:08:09");
  ASSERT_EQ(Call(DELREC, 1), 0);
  ASSERT_EQ(Call(DELREC, 2), 0);
  Bytes file = Flush();
  Archive a = Parse(file);
  for (u32 n = 1; n <= 2; ++n) {
    size_t at = a.headerSize + (n - 1) * a.recordSize;
    ToEbcdic(file, at + 8, 3);
    ToEbcdic(file, at + 21, 19);
    file[at + 6] = 0x80;  // deleted, EBCDIC
    Restamp(file, a, n);
  }
  WriteFile(Path("r.db"), file);
  Reopen();
  char text[3];
  EXPECT_EQ(Call(GETRECA, 1), 113);
  ASSERT_EQ(Get(1, text), 0);
  EXPECT_EQ(std::string(text, 3), "abc");
  // The buffer still holds a deleted record: it cannot be written back.
  EXPECT_EQ(Call(PUTREC, 1), 113);
  EXPECT_EQ(Call(GETAPUT, 2), 0);
  Bytes after = Flush();
  Bytes r2 = RecordOf(after, a, 2);
  EXPECT_TRUE(RecordOk(r2));
  EXPECT_EQ(r2[6], 0xC0);
  EXPECT_EQ(std::string(r2.begin() + 8, r2.begin() + 11), "def");
  EXPECT_EQ(std::string(r2.begin() + 21, r2.end()), "2024-05-06 07:08:09");
  EXPECT_EQ(Parse(after).deleted, 2u);
  EXPECT_EQ(RecordOf(after, a, 1), RecordOf(file, a, 1));
}

TEST_F(Records, TranslationStopsAtABadDate) {
  Add("abc", 1.0, "\x01\x02", "2024-05-06 07:08:09");
  Bytes file = Flush();
  Archive a = Parse(file);
  size_t at = a.headerSize;
  ToEbcdic(file, at + 8, 3);
  ToEbcdic(file, at + 21, 19);
  file[at + 21 + 4] = Ebcdic('/');  // in place of '-'
  file[at + 6] = 0x00;
  Restamp(file, a, 1);
  WriteFile(Path("r.db"), file);
  Reopen();
  EXPECT_EQ(Call(GETAPUT, 1), 117);
  EXPECT_EQ(Call(GETRECA, 1), 117);
  EXPECT_EQ(Flush(), file);
}

TEST_F(Records, DamagedRecordsDoNotVerify) {
  Add("abc", 1.0, "\x01\x02", "2024-05-06 07:08:09");
  Add("def", 2.0, "\x03\x04", "2024-05-06 07:08:09");
  Add("ghi", 3.0, "\x05\x06", "2024-05-06 07:08:09");
  const Bytes good = Flush();
  const Archive a = Parse(good);
  const size_t r2 = a.headerSize + a.recordSize;
  struct Case {
    const char* what;
    size_t at;
    u8 mask;
  } cases[] = {
      {"field byte", r2 + 9, 0x01},  {"last byte", r2 + a.recordSize - 1, 0x80},
      {"flags", r2 + 6, 0x40},       {"marker", r2 + 3, 0x01},
      {"checksum", r2 + 1, 0x10},    {"zero byte", r2 + 7, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    bad[c.at] ^= c.mask;
    WriteFile(Path("r.db"), bad);
    Reopen();
    EXPECT_EQ(Call(GETREC, 1), 0);
    EXPECT_EQ(Call(GETREC, 2), 103);
    EXPECT_EQ(Call(GETREC, 3), 0);
    // GETAPUT leaves a record that does not verify as it is.
    EXPECT_EQ(Call(GETAPUT, 2), 103);
    EXPECT_EQ(Call(DELREC, 2), 103);
    EXPECT_EQ(Flush(), bad);
  }
  // A file cut inside record 3: after record 2 was read, record 3 does not
  // verify (the buffer's old bytes are no answer).
  Bytes cut = good;
  cut.resize(a.headerSize + 2 * a.recordSize + 5);
  WriteFile(Path("r.db"), cut);
  Reopen();
  EXPECT_EQ(Call(GETREC, 2), 0);
  EXPECT_EQ(Call(GETREC, 3), 103);
  EXPECT_EQ(Call(GETREC, 4), 109);
  EXPECT_EQ(Call(GETREC, 0), 109);
}

TEST_F(Records, FlagReads) {
  Add("abc", 1.0, "\x01\x02", "2024-05-06 07:08:09");
  Add("def", 1.0, "\x01\x02", "2024-05-06 07:08:09");
  ASSERT_EQ(Call(DELREC, 2), 0);
  u16 flag = 0, status;
  u32 n = 2;
  EXPECT_EQ(ISRECDEL(&h_, &n, &flag, &status), 0);
  EXPECT_EQ(flag, 128);
  EXPECT_EQ(ISRECASC(&h_, &n, &flag, &status), 0);
  EXPECT_EQ(flag, 64);
  n = 1;
  EXPECT_EQ(ISRECDEL(&h_, &n, &flag, &status), 0);
  EXPECT_EQ(flag, 0);
  // A failed read keeps its alert; the flag shows the buffer (record 1).
  n = 3;
  EXPECT_EQ(ISRECASC(&h_, &n, &flag, &status), 109);
  EXPECT_EQ(flag, 64);
  EXPECT_EQ(ISRECDEL(&h_, &n, nullptr, &status), 2);
}

// The largest record count the file layer can address: one more is 136,
// and nothing is written.
TEST_F(Records, RecordCountThatCannotGrow) {
  Bytes file = Flush();
  u32 size = Parse(file).recordSize;
  u32 room = static_cast<u32>((0xFFFFFFFFull - Parse(file).headerSize) / size);
  SetLe32(file, 13, room);
  RestampHeader(file);
  WriteFile(Path("r.db"), file);
  Reopen();
  u16 status;
  ASSERT_EQ(INITREC(&h_, &status), 0);
  EXPECT_EQ(ADDREC(&h_, &status), 136);
  EXPECT_EQ(status, 136);
  u32 count;
  EXPECT_EQ(RECCOUNT(&h_, &count, &status), 0);
  EXPECT_EQ(count, room);
  EXPECT_EQ(Flush(), file);
}

}  // namespace
