// Conversion and check-value exports: argument checks, word and byte forms,
// hexadecimal text, character tables and the three CRCs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qel.h"
#include "support/convert.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {
namespace {

// Every argument of every conversion export, valid unless a case spoils one.
struct Args {
  // Only the first eight bytes are given; the other eight are zero. The default len of 8 covers
  // just the given ones.
  u8 in[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  u8 out[64];
  // One length serves every export that takes one: 8 is two whole 32-bit words for ULATOBA and
  // BATOULA and an even number of digits for EHEX. A new default has to keep both properties, or
  // rows that mean to spoil another argument would fail on the length instead.
  u32 len = 8;
  // A marker rather than a length: OutputsUntouched compares against this same number, so a
  // refused call that still stores an output length is noticed.
  u32 outLen = 0xCCCCCCCC;
  // The first element counts the words that follow, here 0x0001 and 0x0203. The rows for an empty
  // USV only set usv[0] to 0.
  u16 usv[8] = {2, 0x0001, 0x0203};
  u16 usvOut[40];
  u32 words[4] = {0x11223344, 0x55667788};
  u32 wordsOut[4];
  // Both the input of ULTOUSV and the running value of FCS32. As value32 and value16 carry data in
  // as well as out, OutputsUntouched does not compare them.
  u32 value32 = 0x12345678;
  u16 value16 = 0x1234;
  // 1 starts a new check value and 0 continues from the value passed in. The CRC rows leave it at
  // 1 and spoil only the pointer to it.
  u16 fresh = 1;
  // 0 means low byte first and 1 means high byte first; other numbers are refused, which the rows
  // with order 2 and 9 rely on.
  u16 order = 0;
  u16 direction = 0;
  u8 table[256];
  // Eight digits in mixed case plus the terminator, which len does not count. The rows for bad
  // text overwrite one character within the eight.
  char text[9] = "0aFF1234";
  char textOut[64];
  // Fills each output array with 0xCC, a pattern that OutputsUntouched gets again by constructing
  // another Args. An output array added to the struct needs its fill here and its comparison
  // there.
  Args() {
    std::memset(out, 0xCC, sizeof out);
    std::memset(usvOut, 0xCC, sizeof usvOut);
    std::memset(wordsOut, 0xCC, sizeof wordsOut);
    std::memset(textOut, 0xCC, sizeof textOut);
    // The reversed sequence, table[0] = 255 down to table[255] = 0, is a permutation, so it is a
    // usable table in either direction.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<u8>(255 - i);
  }
  // The outputs are untouched since construction.
  bool OutputsUntouched() const {
    // A second instance supplies the expected fill, so the pattern is written down only in the
    // constructor. The trailing underscore keeps the name apart from the field fresh.
    Args fresh_;
    // Whole arrays are compared, not just the part a result would fill, so a single byte stored
    // anywhere in them by a refused call makes this false.
    return std::memcmp(out, fresh_.out, sizeof out) == 0 && std::memcmp(usvOut, fresh_.usvOut, sizeof usvOut) == 0 &&
           std::memcmp(wordsOut, fresh_.wordsOut, sizeof wordsOut) == 0 &&
           std::memcmp(textOut, fresh_.textOut, sizeof textOut) == 0 && outLen == 0xCCCCCCCC;
  }
};

// The callable gets the Args by reference so that it can spoil a field before it calls the export,
// and the status pointer separately so that one table serves both the tests with a status and
// those without. The alert is expected as the return value and as the stored status alike.
struct ArgCase {
  const char* what;
  std::function<u16(Args&, u16*)> call;
  u16 alert;
  u16 param;  // 0: the export reports no parameter number
};

// One row per check of each export, in its documented order, plus rows where
// two arguments are bad and the earlier one must win.
const ArgCase kArgCases[] = {
    {"BATOUSV bytes NULL", [](Args& a, u16* s) { return BATOUSV(nullptr, &a.len, a.usvOut, s); }, 2, 0},
    {"BATOUSV length NULL", [](Args& a, u16* s) { return BATOUSV(a.in, nullptr, a.usvOut, s); }, 2, 0},
    {"BATOUSV USV NULL", [](Args& a, u16* s) { return BATOUSV(a.in, &a.len, nullptr, s); }, 3, 0},
    {"BATOUSV length 0", [](Args& a, u16* s) { a.len = 0; return BATOUSV(a.in, &a.len, a.usvOut, s); }, 5, 0},
    {"BATOUSV length 65535", [](Args& a, u16* s) { a.len = 65535; return BATOUSV(a.in, &a.len, a.usvOut, s); }, 5, 0},
    {"BATOUSV USV NULL before length", [](Args& a, u16* s) { a.len = 0; return BATOUSV(a.in, &a.len, nullptr, s); }, 3, 0},

    {"USVTOBA USV NULL", [](Args& a, u16* s) { return USVTOBA(nullptr, a.out, &a.outLen, s); }, 2, 1},
    {"USVTOBA bytes NULL", [](Args& a, u16* s) { return USVTOBA(a.usv, nullptr, &a.outLen, s); }, 3, 2},
    {"USVTOBA length NULL", [](Args& a, u16* s) { return USVTOBA(a.usv, a.out, nullptr, s); }, 3, 3},
    {"USVTOBA no words", [](Args& a, u16* s) { a.usv[0] = 0; return USVTOBA(a.usv, a.out, &a.outLen, s); }, 5, 1},
    {"USVTOBA length NULL before count",
     [](Args& a, u16* s) { a.usv[0] = 0; return USVTOBA(a.usv, a.out, nullptr, s); }, 3, 3},

    {"ULTOUSV value NULL", [](Args& a, u16* s) { return ULTOUSV(nullptr, a.usvOut, s); }, 2, 1},
    {"ULTOUSV USV NULL", [](Args& a, u16* s) { return ULTOUSV(&a.value32, nullptr, s); }, 2, 2},

    {"ULATOBA words NULL", [](Args& a, u16* s) { return ULATOBA(nullptr, &a.len, a.out, &a.order, s); }, 2, 1},
    {"ULATOBA length NULL", [](Args& a, u16* s) { return ULATOBA(a.words, nullptr, a.out, &a.order, s); }, 5, 2},
    {"ULATOBA length 0", [](Args& a, u16* s) { a.len = 0; return ULATOBA(a.words, &a.len, a.out, &a.order, s); }, 5, 2},
    {"ULATOBA length 6", [](Args& a, u16* s) { a.len = 6; return ULATOBA(a.words, &a.len, a.out, &a.order, s); }, 5, 2},
    {"ULATOBA bytes NULL", [](Args& a, u16* s) { return ULATOBA(a.words, &a.len, nullptr, &a.order, s); }, 3, 3},
    {"ULATOBA order NULL", [](Args& a, u16* s) { return ULATOBA(a.words, &a.len, a.out, nullptr, s); }, 1, 4},
    {"ULATOBA order 2", [](Args& a, u16* s) { a.order = 2; return ULATOBA(a.words, &a.len, a.out, &a.order, s); }, 1, 4},

    {"BATOULA bytes NULL", [](Args& a, u16* s) { return BATOULA(nullptr, &a.len, a.wordsOut, &a.order, s); }, 2, 1},
    {"BATOULA length NULL", [](Args& a, u16* s) { return BATOULA(a.in, nullptr, a.wordsOut, &a.order, s); }, 5, 2},
    {"BATOULA length 0", [](Args& a, u16* s) { a.len = 0; return BATOULA(a.in, &a.len, a.wordsOut, &a.order, s); }, 5, 2},
    {"BATOULA length 7", [](Args& a, u16* s) { a.len = 7; return BATOULA(a.in, &a.len, a.wordsOut, &a.order, s); }, 5, 2},
    {"BATOULA words NULL", [](Args& a, u16* s) { return BATOULA(a.in, &a.len, nullptr, &a.order, s); }, 3, 3},
    {"BATOULA order NULL", [](Args& a, u16* s) { return BATOULA(a.in, &a.len, a.wordsOut, nullptr, s); }, 1, 4},
    {"BATOULA order 9", [](Args& a, u16* s) { a.order = 9; return BATOULA(a.in, &a.len, a.wordsOut, &a.order, s); }, 1, 4},
    {"BATOULA words NULL before order",
     [](Args& a, u16* s) { a.order = 9; return BATOULA(a.in, &a.len, nullptr, &a.order, s); }, 3, 3},

    {"CRC16 data NULL", [](Args& a, u16* s) { return CRC16(nullptr, &a.len, &a.value16, &a.fresh, s); }, 2, 1},
    {"CRC16 length NULL", [](Args& a, u16* s) { return CRC16(a.in, nullptr, &a.value16, &a.fresh, s); }, 5, 2},
    {"CRC16 length 0", [](Args& a, u16* s) { a.len = 0; return CRC16(a.in, &a.len, &a.value16, &a.fresh, s); }, 5, 2},
    {"CRC16 value NULL", [](Args& a, u16* s) { return CRC16(a.in, &a.len, nullptr, &a.fresh, s); }, 3, 3},
    {"CRC16 flag NULL", [](Args& a, u16* s) { return CRC16(a.in, &a.len, &a.value16, nullptr, s); }, 2, 4},
    {"FCS16 data NULL", [](Args& a, u16* s) { return FCS16(nullptr, &a.len, &a.value16, &a.fresh, s); }, 2, 1},
    {"FCS16 length NULL", [](Args& a, u16* s) { return FCS16(a.in, nullptr, &a.value16, &a.fresh, s); }, 5, 2},
    {"FCS16 length 0", [](Args& a, u16* s) { a.len = 0; return FCS16(a.in, &a.len, &a.value16, &a.fresh, s); }, 5, 2},
    {"FCS16 value NULL", [](Args& a, u16* s) { return FCS16(a.in, &a.len, nullptr, &a.fresh, s); }, 3, 3},
    {"FCS16 flag NULL", [](Args& a, u16* s) { return FCS16(a.in, &a.len, &a.value16, nullptr, s); }, 2, 4},
    {"FCS32 data NULL", [](Args& a, u16* s) { return FCS32(nullptr, &a.len, &a.value32, &a.fresh, s); }, 2, 1},
    {"FCS32 length NULL", [](Args& a, u16* s) { return FCS32(a.in, nullptr, &a.value32, &a.fresh, s); }, 5, 2},
    {"FCS32 length 0", [](Args& a, u16* s) { a.len = 0; return FCS32(a.in, &a.len, &a.value32, &a.fresh, s); }, 5, 2},
    {"FCS32 value NULL", [](Args& a, u16* s) { return FCS32(a.in, &a.len, nullptr, &a.fresh, s); }, 3, 3},
    {"FCS32 flag NULL", [](Args& a, u16* s) { return FCS32(a.in, &a.len, &a.value32, nullptr, s); }, 2, 4},
    {"FCS32 value NULL before flag", [](Args& a, u16* s) { return FCS32(a.in, &a.len, nullptr, nullptr, s); }, 3, 3},

    {"CONVALF in NULL", [](Args& a, u16* s) { return CONVALF(nullptr, &a.len, a.out, a.table, &a.direction, s); }, 2, 1},
    {"CONVALF length NULL", [](Args& a, u16* s) { return CONVALF(a.in, nullptr, a.out, a.table, &a.direction, s); }, 5, 2},
    {"CONVALF length 0",
     [](Args& a, u16* s) { a.len = 0; return CONVALF(a.in, &a.len, a.out, a.table, &a.direction, s); }, 5, 2},
    {"CONVALF out NULL", [](Args& a, u16* s) { return CONVALF(a.in, &a.len, nullptr, a.table, &a.direction, s); }, 3, 3},
    {"CONVALF table NULL", [](Args& a, u16* s) { return CONVALF(a.in, &a.len, a.out, nullptr, &a.direction, s); }, 2, 4},
    {"CONVALF direction NULL", [](Args& a, u16* s) { return CONVALF(a.in, &a.len, a.out, a.table, nullptr, s); }, 1, 5},
    {"CONVALF direction 2",
     [](Args& a, u16* s) { a.direction = 2; return CONVALF(a.in, &a.len, a.out, a.table, &a.direction, s); }, 1, 5},
    {"CONVALF table NULL before direction",
     [](Args& a, u16* s) { a.direction = 2; return CONVALF(a.in, &a.len, a.out, nullptr, &a.direction, s); }, 2, 4},

    {"ASCEBCD in NULL", [](Args& a, u16* s) { return ASCEBCD(nullptr, &a.len, a.out, s); }, 2, 1},
    {"ASCEBCD length NULL", [](Args& a, u16* s) { return ASCEBCD(a.in, nullptr, a.out, s); }, 5, 2},
    {"ASCEBCD length 0", [](Args& a, u16* s) { a.len = 0; return ASCEBCD(a.in, &a.len, a.out, s); }, 5, 2},
    {"ASCEBCD out NULL", [](Args& a, u16* s) { return ASCEBCD(a.in, &a.len, nullptr, s); }, 3, 3},
    {"EBCDASC in NULL", [](Args& a, u16* s) { return EBCDASC(nullptr, &a.len, a.out, s); }, 2, 1},
    {"EBCDASC length NULL", [](Args& a, u16* s) { return EBCDASC(a.in, nullptr, a.out, s); }, 5, 2},
    {"EBCDASC length 0", [](Args& a, u16* s) { a.len = 0; return EBCDASC(a.in, &a.len, a.out, s); }, 5, 2},
    {"EBCDASC out NULL", [](Args& a, u16* s) { return EBCDASC(a.in, &a.len, nullptr, s); }, 3, 3},

    {"RHEX bytes NULL", [](Args& a, u16* s) { return RHEX(nullptr, &a.len, a.textOut, &a.outLen, s); }, 2, 1},
    {"RHEX length NULL", [](Args& a, u16* s) { return RHEX(a.in, nullptr, a.textOut, &a.outLen, s); }, 5, 2},
    {"RHEX length 0", [](Args& a, u16* s) { a.len = 0; return RHEX(a.in, &a.len, a.textOut, &a.outLen, s); }, 5, 2},
    {"RHEX length 0x7FFFFFFF",
     [](Args& a, u16* s) { a.len = 0x7FFFFFFF; return RHEX(a.in, &a.len, a.textOut, &a.outLen, s); }, 5, 2},
    {"RHEX length 0xFFFFFFFF",
     [](Args& a, u16* s) { a.len = 0xFFFFFFFF; return RHEX(a.in, &a.len, a.textOut, &a.outLen, s); }, 5, 2},
    {"RHEX text NULL", [](Args& a, u16* s) { return RHEX(a.in, &a.len, nullptr, &a.outLen, s); }, 3, 3},
    {"RHEX length out NULL", [](Args& a, u16* s) { return RHEX(a.in, &a.len, a.textOut, nullptr, s); }, 3, 4},

    {"EHEX text NULL", [](Args& a, u16* s) { return EHEX(nullptr, &a.len, a.out, &a.outLen, s); }, 2, 1},
    {"EHEX length NULL", [](Args& a, u16* s) { return EHEX(a.text, nullptr, a.out, &a.outLen, s); }, 5, 2},
    {"EHEX length 0", [](Args& a, u16* s) { a.len = 0; return EHEX(a.text, &a.len, a.out, &a.outLen, s); }, 5, 2},
    {"EHEX length 3", [](Args& a, u16* s) { a.len = 3; return EHEX(a.text, &a.len, a.out, &a.outLen, s); }, 5, 2},
    {"EHEX bytes NULL", [](Args& a, u16* s) { return EHEX(a.text, &a.len, nullptr, &a.outLen, s); }, 3, 3},
    {"EHEX length out NULL", [](Args& a, u16* s) { return EHEX(a.text, &a.len, a.out, nullptr, s); }, 3, 4},
    // A text that is not hexadecimal is refused before any byte is written.
    {"EHEX letter G", [](Args& a, u16* s) { a.text[7] = 'G'; return EHEX(a.text, &a.len, a.out, &a.outLen, s); }, 5, 1},
    {"EHEX blank", [](Args& a, u16* s) { a.text[0] = ' '; return EHEX(a.text, &a.len, a.out, &a.outLen, s); }, 5, 1},
    {"EHEX byte 0xC1",
     [](Args& a, u16* s) { a.text[3] = static_cast<char>(0xC1); return EHEX(a.text, &a.len, a.out, &a.outLen, s); }, 5, 1},
    {"EHEX zero byte", [](Args& a, u16* s) { a.text[2] = '\0'; return EHEX(a.text, &a.len, a.out, &a.outLen, s); }, 5, 1},
};

// Runs the whole table and looks at each place where a refusal shows: the return value, the
// caller's status, StatusWord, the parameter number, the last raised alert and the outputs.
TEST(ConversionArguments, EachCheckReportsItsAlertAndParameter) {
  for (const ArgCase& c : kArgCases) {
    // Built anew for each row because the callables change it: a length of 0 left behind by one
    // row would make the next one fail for the wrong reason.
    Args args;
    // No row expects 0xDEAD, so a match afterwards shows that the export really stored its code
    // here.
    u16 status = 0xDEAD;
    ResetAlertsForTests();
    StatusWord = 77;  // an earlier call's alert, which the export clears
    // The BATOUSV rows expect XtrLastAlert to give 0 after the call, which can hold only if no
    // alert of an earlier row lingers. This raises 0 for the null handle before the export runs.
    XtrRaise(nullptr, 0);
    EXPECT_EQ(c.call(args, &status), c.alert) << c.what;
    EXPECT_EQ(status, c.alert) << c.what;
    EXPECT_EQ(StatusWord, c.alert) << c.what;
    EXPECT_EQ(LastAlertParam, c.param) << c.what;
    // BATOUSV sets its code without raising an alert; the others raise it.
    EXPECT_EQ(XtrLastAlert(nullptr), c.param ? c.alert : 0) << c.what;
    EXPECT_TRUE(args.OutputsUntouched()) << c.what;
  }
}

// The status pointer is optional: with null the code comes back through the return value alone.
// Nothing is reset between rows because only that value is read.
TEST(ConversionArguments, NullStatusPointerStillReturnsTheCode) {
  for (const ArgCase& c : kArgCases) {
    Args args;
    EXPECT_EQ(c.call(args, nullptr), c.alert) << c.what;
  }
}

// Success has to overwrite old state too: the return value, the caller's status and StatusWord are
// all 0 afterwards, whatever they held before.
TEST(ConversionArguments, ValidCallsClearAnEarlierAlert) {
  Args a;
  u16 status = 0xDEAD;
  StatusWord = 5;
  EXPECT_EQ(CRC16(a.in, &a.len, &a.value16, &a.fresh, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(StatusWord, 0);
  // Set again because the CRC16 call has just cleared it; otherwise the check after BATOUSV would
  // hold even if BATOUSV left StatusWord alone.
  StatusWord = 5;
  EXPECT_EQ(BATOUSV(a.in, &a.len, a.usvOut, &status), 0);
  EXPECT_EQ(StatusWord, 0);
  a.len = 65534;  // the longest byte string that BATOUSV takes
  std::vector<u8> big(65534, 0xAB);
  // 65534 bytes make 32767 words, and the count in front of them brings the array to 32768
  // elements. One byte more is the length that the argument table shows as refused.
  std::vector<u16> usv(32768);
  EXPECT_EQ(BATOUSV(big.data(), &a.len, usv.data(), &status), 0);
  EXPECT_EQ(usv[0], 32767);
  // The last word sits at index 32767. The byte count is even, so it is a full pair of 0xAB bytes
  // without padding.
  EXPECT_EQ(usv[32767], 0xABAB);
}

// ULTOUSV leaves the status untouched when it succeeds.
TEST(ConversionArguments, UltousvStoresStatusOnlyOnFailure) {
  u32 value = 7;
  // Room for the longest result: the count and two words.
  u16 usv[3];
  u16 status = 0x5555;
  StatusWord = 9;
  EXPECT_EQ(ULTOUSV(&value, usv, &status), 0);
  EXPECT_EQ(status, 0x5555);
  // StatusWord is cleared on success although the caller's status keeps its 0x5555, so the two do
  // not always move together in this export.
  EXPECT_EQ(StatusWord, 0);
  EXPECT_EQ(ULTOUSV(&value, nullptr, &status), 2);
  EXPECT_EQ(status, 2);
}

TEST(WordForms, BytesToUsvAndBack) {
  struct Case {
    std::vector<u8> bytes;
    std::vector<u16> usv;
    std::vector<u8> back;  // USVTOBA keeps the leading zero byte of an odd length
  } cases[] = {
      {{0x01, 0x02, 0x03}, {2, 0x0001, 0x0203}, {0x00, 0x01, 0x02, 0x03}},
      {{0xFF}, {1, 0x00FF}, {0x00, 0xFF}},
      {{0x12, 0x34}, {1, 0x1234}, {0x12, 0x34}},
      {{0x00, 0x00, 0x80, 0x01}, {2, 0x0000, 0x8001}, {0x00, 0x00, 0x80, 0x01}},
      {{0xA1, 0xB2, 0xC3, 0xD4, 0xE5}, {3, 0x00A1, 0xB2C3, 0xD4E5}, {0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5}},
  };
  for (const Case& c : cases) {
    u32 len = static_cast<u32>(c.bytes.size());
    // Two elements more than the result needs, preset to 0xCCCC, so that the first one past the
    // words can show an overrun.
    std::vector<u16> usv(c.usv.size() + 2, 0xCCCC);
    u16 status = 1;
    ASSERT_EQ(BATOUSV(c.bytes.data(), &len, usv.data(), &status), 0);
    EXPECT_EQ(std::vector<u16>(usv.begin(), usv.begin() + c.usv.size()), c.usv);
    EXPECT_EQ(usv[c.usv.size()], 0xCCCC) << "wrote past the words";
    std::vector<u8> back(c.back.size() + 2, 0xCC);
    u32 backLen = 0;
    // Reads the words that BATOUSV has just produced, so this is a true round trip. Five bytes
    // give three words and come back as six bytes.
    ASSERT_EQ(USVTOBA(usv.data(), back.data(), &backLen, &status), 0);
    EXPECT_EQ(backLen, c.back.size());
    EXPECT_EQ(std::vector<u8>(back.begin(), back.begin() + backLen), c.back);
    // The byte right after the reported length must still hold its fill.
    EXPECT_EQ(back[backLen], 0xCC);
  }
}

// The high half comes first and is dropped when it is zero: 0x00010000 gives two words, 0x1234
// gives one. Zero itself still gives one word of 0, not an empty USV.
TEST(WordForms, UlToUsv) {
  struct Case {
    u32 value;
    std::vector<u16> usv;
  } cases[] = {
      {0x00010000, {2, 0x0001, 0x0000}}, {0x1234, {1, 0x1234}},          {0, {1, 0}},
      {0xFFFFFFFF, {2, 0xFFFF, 0xFFFF}}, {0x8000ABCD, {2, 0x8000, 0xABCD}},
  };
  for (const Case& c : cases) {
    u16 usv[4] = {0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC};
    u16 status = 0;
    ASSERT_EQ(ULTOUSV(&c.value, usv, &status), 0);
    EXPECT_EQ(std::vector<u16>(usv, usv + c.usv.size()), c.usv) << std::hex << c.value;
    // For a one-word result this is the place of the second word, so it also shows that a dropped
    // half is not written after all.
    EXPECT_EQ(usv[c.usv.size()], 0xCCCC);
  }
}

// Both exports take the length in bytes, so 8 stands for two words in either direction. The order
// changes the bytes within a word only; the words keep their sequence.
TEST(WordForms, WordArraysInBothOrders) {
  const u32 words[] = {0x11223344, 0xA0B0C0D0};
  const u8 little[] = {0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0};
  const u8 big[] = {0x11, 0x22, 0x33, 0x44, 0xA0, 0xB0, 0xC0, 0xD0};
  for (u16 order : {u16{0}, u16{1}}) {
    const u8* expected = order ? big : little;
    u32 len = 8;
    u8 bytes[9];
    // A guard byte just behind the eight that ULATOBA may write; the third element of back does
    // the same for BATOULA.
    bytes[8] = 0xCC;
    u16 status = 1;
    ASSERT_EQ(ULATOBA(words, &len, bytes, &order, &status), 0);
    EXPECT_EQ(0, std::memcmp(bytes, expected, 8)) << order;
    EXPECT_EQ(bytes[8], 0xCC);
    u32 back[3] = {0, 0, 0xCCCCCCCC};
    // Starts from the expected bytes and not from ULATOBA's output, so a fault in one direction
    // cannot hide or cause a failure in the other.
    ASSERT_EQ(BATOULA(expected, &len, back, &order, &status), 0);
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[1], words[1]);
    EXPECT_EQ(back[2], 0xCCCCCCCC);
  }
}

TEST(HexText, Examples) {
  const u8 bytes[] = {0x0A, 0xFF};
  u32 len = 2, textLen = 0;
  // Dots mark the places not written. Four digits are due, so the fifth character has to remain a
  // dot; a terminator there would replace it.
  char text[6] = ".....";
  u16 status = 1;
  ASSERT_EQ(RHEX(bytes, &len, text, &textLen, &status), 0);
  EXPECT_EQ(textLen, 4u);
  EXPECT_EQ(std::string(text, 5), std::string("0AFF.", 5)) << "no terminator is written";

  // Lower-case letters are hexadecimal digits too.
  struct Case {
    const char* text;
    std::vector<u8> bytes;
  } cases[] = {{"0aff", {0x0A, 0xFF}}, {"0AFF", {0x0A, 0xFF}}, {"00", {0x00}}, {"deadBEEF", {0xDE, 0xAD, 0xBE, 0xEF}},
               {"9f", {0x9F}}};
  for (const Case& c : cases) {
    // The length leaves out the terminator, which EHEX would refuse as a zero byte that is no
    // hexadecimal digit.
    u32 n = static_cast<u32>(std::strlen(c.text)), out = 0;
    std::vector<u8> got(c.bytes.size() + 1, 0xCC);
    ASSERT_EQ(EHEX(c.text, &n, got.data(), &out, &status), 0) << c.text;
    EXPECT_EQ(out, c.bytes.size());
    EXPECT_EQ(std::vector<u8>(got.begin(), got.begin() + out), c.bytes) << c.text;
    EXPECT_EQ(got[out], 0xCC);
  }
}

// Takes each byte value through RHEX and EHEX. The text buffer holds exactly 512 digits for the
// 256 bytes, with no room for a terminator.
TEST(HexText, RoundTripsEveryByte) {
  u8 bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<u8>(i);
  char text[512];
  u8 back[256];
  u32 len = 256, textLen = 0, backLen = 0;
  u16 status = 1;
  ASSERT_EQ(RHEX(bytes, &len, text, &textLen, &status), 0);
  // Asserted before the loop and before EHEX, since both depend on the full length having been
  // written.
  ASSERT_EQ(textLen, 512u);
  for (int i = 0; i < 256; ++i) {
    char expect[3];
    // The expected digits come from the C library, in upper case with a leading zero, and so do
    // not depend on RHEX. The three characters are two digits and the terminator.
    std::snprintf(expect, sizeof expect, "%02X", i);
    ASSERT_EQ(std::string(text + 2 * i, 2), expect);
  }
  ASSERT_EQ(EHEX(text, &textLen, back, &backLen, &status), 0);
  EXPECT_EQ(backLen, 256u);
  EXPECT_EQ(0, std::memcmp(bytes, back, 256));
}

// The ASCII-to-EBCDIC table as printed for the library, row by row, typed
// in again here so that a slip in either copy shows.
const char* const kPrintedTable[16] = {
    "00 01 02 03 37 2D 2E 2F 16 05 25 0B 0C 0D 0E 0F", "10 11 12 13 3C 3D 32 26 18 19 3F 27 1C 1D 1E 1F",
    "40 4F 7F 7B 5B 6C 50 7D 4D 5D 5C 4E 6B 60 4B 61", "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 7A 5E 4C 7E 6E 6F",
    "7C C1 C2 C3 C4 C5 C6 C7 C8 C9 D1 D2 D3 D4 D5 D6", "D7 D8 D9 E2 E3 E4 E5 E6 E7 E8 E9 4A E0 5A 5F 6D",
    "79 81 82 83 84 85 86 87 88 89 91 92 93 94 95 96", "97 98 99 A2 A3 A4 A5 A6 A7 A8 A9 C0 6A D0 A1 07",
    "20 21 22 23 24 15 06 17 28 29 2A 2B 2C 09 0A 1B", "30 31 1A 33 34 35 36 08 38 39 3A 3B 04 14 3E E1",
    "41 42 43 44 45 46 47 48 49 51 52 53 54 55 56 57", "58 59 62 63 64 65 66 67 68 69 70 71 72 73 74 75",
    "76 77 78 80 8A 8B 8C 8D 8E 8F 90 9A 9B 9C 9D 9E", "9F A0 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6 B7",
    "B8 B9 BA BB BC BD BE BF CA CB CC CD CE CF DA DB", "DC DD DE DF EA EB EC ED EE EF FA FB FC FD FE FF",
};

// Each entry takes three characters, two digits and a blank, so column col starts at 3 * col. Row
// 4, column 1 starts at offset 3, reads "C1" and lands in table[65], the code of 'A'.
std::array<u8, 256> PrintedTable() {
  std::array<u8, 256> table{};
  for (int row = 0; row < 16; ++row)
    for (int col = 0; col < 16; ++col)
      table[16 * row + col] = static_cast<u8>(std::stoul(std::string(kPrintedTable[row] + 3 * col, 2), nullptr, 16));
  return table;
}

TEST(CharacterTables, MatchThePrintedTableAndInvertEachOther) {
  const std::array<u8, 256> printed = PrintedTable();
  u8 all[256], ebcdic[256], ascii[256];
  // Feeding each value at its own index makes the output of an export its translation table, which
  // can then be compared entry by entry.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<u8>(i);
  u32 len = 256;
  u16 status = 1;
  ASSERT_EQ(ASCEBCD(all, &len, ebcdic, &status), 0);
  ASSERT_EQ(EBCDASC(all, &len, ascii, &status), 0);
  // Checks the exported arrays and the functions separately, since either could be wrong alone.
  // Both orders of applying the two arrays must give back i.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(AsciiToEbcdic[i], printed[i]) << i;
    EXPECT_EQ(ebcdic[i], printed[i]) << i;
    EXPECT_EQ(ascii[printed[i]], i) << i;  // EBCDIC to ASCII undoes the table
    EXPECT_EQ(EbcdicToAscii[AsciiToEbcdic[i]], i);
    EXPECT_EQ(AsciiToEbcdic[EbcdicToAscii[i]], i);
  }
  // A few well-known code points of the table.
  EXPECT_EQ(ebcdic['A'], 0xC1);
  EXPECT_EQ(ebcdic['a'], 0x81);
  EXPECT_EQ(ebcdic['0'], 0xF0);
  EXPECT_EQ(ebcdic[' '], 0x40);
}

// CONVALF is given the ASCII-to-EBCDIC table for both directions. With direction 1 it has to
// invert that table itself, and the result must equal what EBCDASC gives.
TEST(CharacterTables, ConvalfWithTheTableEqualsTheFixedExports) {
  u8 text[256], viaTable[256], fixed[256];
  // As 7 is odd, i * 7 + 3 modulo 256 takes each byte value exactly once but out of order, so a
  // mix-up of index and value does not go unnoticed.
  for (int i = 0; i < 256; ++i) text[i] = static_cast<u8>(i * 7 + 3);
  u32 len = 256;
  u16 status = 1;
  for (u16 direction : {u16{0}, u16{1}}) {
    ASSERT_EQ(CONVALF(text, &len, viaTable, AsciiToEbcdic.data(), &direction, &status), 0);
    if (direction)
      ASSERT_EQ(EBCDASC(text, &len, fixed, &status), 0);
    else
      ASSERT_EQ(ASCEBCD(text, &len, fixed, &status), 0);
    EXPECT_EQ(0, std::memcmp(viaTable, fixed, 256)) << direction;
  }
  // In place, and back again.
  u8 buffer[256];
  // The same buffer is input and output in the calls below, so CONVALF must not need a source byte
  // again after it has stored a result.
  std::memcpy(buffer, text, 256);
  u16 forward = 0, backward = 1;
  ASSERT_EQ(CONVALF(buffer, &len, buffer, AsciiToEbcdic.data(), &forward, &status), 0);
  // Computed again because the last round of the loop left the EBCDASC result in fixed, while the
  // forward conversion is compared here.
  ASSERT_EQ(ASCEBCD(text, &len, fixed, &status), 0);
  EXPECT_EQ(0, std::memcmp(buffer, fixed, 256));
  // Restores the text exactly because the table is a permutation; with repeated entries the
  // inverse could not tell the sources apart.
  ASSERT_EQ(CONVALF(buffer, &len, buffer, AsciiToEbcdic.data(), &backward, &status), 0);
  EXPECT_EQ(0, std::memcmp(buffer, text, 256));
}

// A table that is not a permutation: the inverse keeps the last position
// that yields a value, and values never yielded map to 0.
TEST(CharacterTables, ConvalfInverseOfARepeatingTable) {
  u8 table[256];
  for (int j = 0; j < 256; ++j) table[j] = static_cast<u8>(j / 2);  // 0..127, each twice
  u8 in[] = {0, 1, 64, 127, 128, 200, 255};
  u8 out[sizeof in];
  // Value k is found at positions 2k and 2k + 1, and the later one wins: 0 gives 1, 1 gives 3, 64
  // gives 129 and 127 gives 255. The inputs 128, 200 and 255 occur nowhere in the table and give
  // 0.
  u8 expected[] = {1, 3, 129, 255, 0, 0, 0};
  u32 len = sizeof in;
  u16 direction = 1, status = 1;
  ASSERT_EQ(CONVALF(in, &len, out, table, &direction, &status), 0);
  EXPECT_EQ(0, std::memcmp(out, expected, sizeof out));
}

// Bit-at-a-time reference CRCs, from the polynomials alone.
u32 ReferenceCrc(const u8* p, size_t n, u32 poly, u32 init, u32 xorOut) {
  // Both CRC widths share this 32-bit register. With a 16-bit polynomial the starting value must
  // fit 16 bits as well, because higher bits would be shifted down into the result.
  u32 r = init;
  for (size_t i = 0; i < n; ++i) {
    // The CRCs are reflected: a byte enters at the low end and the register moves right, with the
    // polynomial applied whenever a 1 falls out.
    r ^= p[i];
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ poly : r >> 1;
  }
  // With no bytes this is just init ^ xorOut. Callers that want the bare register, such as the
  // step and table tests, pass 0 for xorOut.
  return r ^ xorOut;
}

// The three exports behind one signature: (data, len, value, fresh).
struct Crc {
  const char* name;
  // The length and the flag go by value here, and the value slot is 32 bits wide for all three, so
  // that the tests can loop over the exports without knowing their widths.
  std::function<u16(const u8*, u32, u32*, u16)> run;
  u32 check;  // of "123456789"
  std::function<u32(const u8*, size_t)> reference;
};

// The references differ in more than the polynomial: CRC16 starts at 0 and ends without a change,
// FCS16 starts at 0xFFFF and inverts its result. For FCS32 the reference is zlib's crc32, which
// does its own inversions.
const Crc kCrcs[] = {
    {"CRC16",
     [](const u8* p, u32 n, u32* value, u16 fresh) {
       // Narrows the shared slot to the export's 16 bits, so 0xDEADBEEF goes in as 0xBEEF. Writing
       // it back clears the upper half, without which the comparison with a 16-bit check value
       // would fail.
       u16 v = static_cast<u16>(*value), status = 1;
       u16 code = CRC16(p, &n, &v, &fresh, &status);
       *value = v;
       return code;
     },
     0xBB3D, [](const u8* p, size_t n) { return ReferenceCrc(p, n, 0xA001, 0, 0); }},
    {"FCS16",
     [](const u8* p, u32 n, u32* value, u16 fresh) {
       u16 v = static_cast<u16>(*value), status = 1;
       u16 code = FCS16(p, &n, &v, &fresh, &status);
       *value = v;
       return code;
     },
     0x906E, [](const u8* p, size_t n) { return ReferenceCrc(p, n, 0x8408, 0xFFFF, 0xFFFF); }},
    {"FCS32",
     [](const u8* p, u32 n, u32* value, u16 fresh) {
       // No copy of the value is needed: the slot already has the width that FCS32 works on.
       u16 status = 1;
       return FCS32(p, &n, value, &fresh, &status);
     },
     0xCBF43926,
     [](const u8* p, size_t n) { return static_cast<u32>(crc32(0, p, static_cast<uInt>(n))); }},
};

TEST(CheckValues, CatalogueCheckValues) {
  // The string's terminator is not part of the data, hence the length of 9 below.
  const u8* digits = reinterpret_cast<const u8*>("123456789");
  for (const Crc& crc : kCrcs) {
    u32 value = 0xDEADBEEF;  // ignored with the new flag
    ASSERT_EQ(crc.run(digits, 9, &value, 1), 0) << crc.name;
    EXPECT_EQ(value, crc.check) << crc.name;
    // "1234" fresh, then "56789" continuing from the first result.
    u32 piece = 0;
    // The result of the first piece goes back in unchanged. A caller keeps only the value as
    // returned, and the export must take it up from there, final inversion included.
    ASSERT_EQ(crc.run(digits, 4, &piece, 1), 0);
    ASSERT_EQ(crc.run(digits + 4, 5, &piece, 0), 0);
    EXPECT_EQ(piece, crc.check) << crc.name;
  }
  // The zlib oracle agrees with the catalogue.
  EXPECT_EQ(crc32(0, digits, 9), 0xCBF43926u);
}

TEST(CheckValues, RandomDataInRandomPiecesMatchesTheOracles) {
  // A fixed seed gives the same data and the same cuts in each run, so a failure can be repeated.
  std::mt19937 rng(20240229);
  for (int round = 0; round < 40; ++round) {
    // Sizes run from 1 to 5000. Zero is left out because the exports refuse an empty input.
    std::vector<u8> data(1 + rng() % 5000);
    for (u8& b : data) b = static_cast<u8>(rng());
    for (const Crc& crc : kCrcs) {
      u32 whole = 0;
      ASSERT_EQ(crc.run(data.data(), static_cast<u32>(data.size()), &whole, 1), 0) << crc.name;
      EXPECT_EQ(whole, crc.reference(data.data(), data.size())) << crc.name << " " << data.size();
      // Cut at random points, 1040-byte pieces included.
      u32 chunked = 0;
      size_t at = 0;
      bool first = true;
      while (at < data.size()) {
        // Odd rounds use the fixed size and even rounds draw 1 to 700 bytes for each piece.
        size_t n = (round % 2) ? 1040 : 1 + rng() % 700;
        // Trims the last piece to what is left. Since at is below the size here, n stays at least
        // 1 and the export does not refuse it.
        if (n > data.size() - at) n = data.size() - at;
        // Only the first piece carries the new flag; after that chunked is both the result so far
        // and the starting point of the next piece.
        ASSERT_EQ(crc.run(data.data() + at, static_cast<u32>(n), &chunked, first ? 1 : 0), 0);
        first = false;
        at += n;
      }
      EXPECT_EQ(chunked, whole) << crc.name;
    }
  }
}

// The register steps by both paths: folding (where the processor has it)
// and the tables, against the bit-at-a-time model (zlib's crc32 for the
// 32-bit one), over lengths around the folding's block sizes, every
// alignment, any starting register and split points.
TEST(CheckValues, FoldedAndTableStepsAgreeWithTheModels) {
  // The steps work on the bare register, without start value or final inversion. The 16-bit
  // functions are wrapped in lambdas without captures, which convert to these plain function
  // pointers.
  struct Step {
    const char* name;
    u32 (*portable)(u32, const u8*, size_t);
    u32 (*folded)(u32, const u8*, size_t);
    u32 (*dispatched)(u32, const u8*, size_t);
    u32 poly;
  };
  const Step steps[] = {
      {"CRC16", [](u32 r, const u8* p, size_t n) -> u32 { return Crc16StepPortable(static_cast<u16>(r), p, n); },
       [](u32 r, const u8* p, size_t n) -> u32 { return Crc16StepFolded(static_cast<u16>(r), p, n); },
       [](u32 r, const u8* p, size_t n) -> u32 { return Crc16Step(static_cast<u16>(r), p, n); }, 0xA001},
      {"FCS16", [](u32 r, const u8* p, size_t n) -> u32 { return Fcs16StepPortable(static_cast<u16>(r), p, n); },
       [](u32 r, const u8* p, size_t n) -> u32 { return Fcs16StepFolded(static_cast<u16>(r), p, n); },
       [](u32 r, const u8* p, size_t n) -> u32 { return Fcs16Step(static_cast<u16>(r), p, n); }, 0x8408},
      {"FCS32", Crc32StepPortable, Crc32StepFolded, Crc32Step, 0xEDB88320u},
  };
  // Decides whether the folded functions are called directly at all. The dispatched ones run in
  // either case and must agree with the model on both kinds of processor.
  const bool folding = CrcFoldingAvailable();
  std::mt19937 rng(38);
  // The start is shifted by up to 15 bytes and the lengths stay below 4200, so the 16 extra bytes
  // keep each read inside the buffer.
  std::vector<u8> buffer(4200 + 16);
  for (u8& b : buffer) b = static_cast<u8>(rng());
  // Length 0 belongs here: a step over no bytes must return the register as it came in, which is
  // also what the model does.
  std::vector<size_t> lengths = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 191, 192, 255, 256, 257, 4096};
  for (int i = 0; i < 60; ++i) lengths.push_back(rng() % 4200);
  // Kept as a lambda so that it can run a second time with the other folding width. The generator
  // is captured by reference, so the second run draws new offsets, registers and cuts.
  auto checkAll = [&] {
    for (const Step& step : steps) {
      // A 16-bit step drops the upper half of the register while the model would shift it in, so
      // the random start has to be cut to the polynomial's width for the two to be comparable.
      const u32 mask = step.poly > 0xFFFF ? 0xFFFFFFFFu : 0xFFFFu;
      for (size_t n : lengths) {
        const u8* p = buffer.data() + rng() % 16;
        const u32 r = rng() & mask;
        const u32 model = ReferenceCrc(p, n, step.poly, r, 0);
        EXPECT_EQ(step.portable(r, p, n), model) << step.name << " " << n;
        EXPECT_EQ(step.dispatched(r, p, n), model) << step.name << " " << n;
        if (folding) {
          EXPECT_EQ(step.folded(r, p, n), model) << step.name << " " << n;
        }
        if (mask == 0xFFFFFFFFu) {
          // zlib's crc32 starts from all ones and inverts at the end. Doing both by hand around
          // the step makes the two comparable, for the 32-bit polynomial only.
          EXPECT_EQ(step.dispatched(0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu, crc32(0, p, static_cast<uInt>(n))) << n;
        }
        // Two pieces: folding on one side of the cut and tables on the other.
        size_t cut = n ? rng() % (n + 1) : 0;
        // The cut may be 0 or n, so either piece can be empty. The inner call's register is handed
        // straight to the outer one, which must not notice the split.
        EXPECT_EQ(step.dispatched(step.dispatched(r, p, cut), p + cut, n - cut), model) << step.name << " " << n;
      }
    }
  };
  checkAll();
  // On a processor with 256-bit folding, the 128-bit folding too.
  if (CrcWideFoldingAvailable()) {
    UseCrcWideFoldingForTests(false);
    checkAll();
    // Puts the wide folding back for whatever runs later. The checks inside checkAll are
    // expectations and do not leave the test, so this line is reached even when some fail.
    UseCrcWideFoldingForTests(true);
  }
}

TEST(CheckValues, RawFcs16EqualsTheExport) {
  std::mt19937 rng(7);
  std::vector<u8> data(3000);
  for (u8& b : data) b = static_cast<u8>(rng());
  u32 len = static_cast<u32>(data.size());
  // rawStatus starts at 9 so that the 0 checked below must have been stored by Fcs16Raw.
  u16 fresh = 1, viaExport = 0, raw = 0, status = 1, rawStatus = 9;
  ASSERT_EQ(FCS16(data.data(), &len, &viaExport, &fresh, &status), 0);
  EXPECT_EQ(Fcs16Raw(data.data(), &len, &raw, &fresh, &rawStatus), 0);
  EXPECT_EQ(raw, viaExport);
  EXPECT_EQ(rawStatus, 0);
  // Continued in two pieces.
  u32 half = len / 2, rest = len - half;
  // again carries the check value from one half to the next, and more is the flag 0 that makes the
  // second call continue. Each half is 1500 bytes.
  u16 again = 0, more = 0;
  Fcs16Raw(data.data(), &half, &again, &fresh, nullptr);
  Fcs16Raw(data.data() + half, &rest, &again, &more, nullptr);
  EXPECT_EQ(again, viaExport);
}

TEST(CheckValues, TablesAreTheStandardOnes) {
  // Entry 1 and 128 of each reflected table fix its polynomial.
  EXPECT_EQ(Crc16Table[128], 0xA001);
  // Index 128 has only its top bit set: seven shifts bring that bit to the low end and the eighth
  // drops it, which leaves exactly the polynomial.
  EXPECT_EQ(Fcs16Table[128], 0x8408);
  EXPECT_EQ(Crc32Table[128], 0xEDB88320u);
  const z_crc_t* zlibTable = get_crc_table();
  // Compares the whole table with the one zlib itself uses, so the 32-bit entries are checked
  // against an independent source.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(Crc32Table[i], zlibTable[i]) << i;
  for (int i = 0; i < 256; ++i) {
    // A table entry is the register after one byte from a zero start, so the bit-at-a-time model
    // over a single byte must reproduce it.
    u8 b = static_cast<u8>(i);
    ASSERT_EQ(Crc16Table[i], ReferenceCrc(&b, 1, 0xA001, 0, 0));
    ASSERT_EQ(Fcs16Table[i], ReferenceCrc(&b, 1, 0x8408, 0, 0));
  }
}

}  // namespace
}  // namespace qel
