// The record utilities of the DB command: number lists, field comparison,
// fields copied by name, walks over records and the small conversions.
#include <gtest/gtest.h>

#include "db/record_utils.h"
#include "db_command_testing.h"

namespace dbtest {
namespace {

using qel::FldListState;

// One row of the table below. The numbers are those handed out before the list ends, so a bad list
// can still have some: "1, 2" gives 1 and only then fails on the space.
struct ListCase {
  const char* text;
  u32 maximum;
  std::vector<u32> numbers;
  int end;  // what follows the numbers: 0 the end, -1 a bad list
};

TEST(FldList, GivesTheNumbersOfTheList) {
  // A range is checked as a whole before its first number is given: "3-12" with a maximum of 10
  // yields nothing, not 3 to 10. The character after a number is checked first too, so "1;2" does
  // not yield 1. A comma at the end is accepted, one at the start is not.
  const ListCase cases[] = {
      {"1,3-5", 10, {1, 3, 4, 5}, 0},
      {"7-", 9, {7, 8, 9}, 0},  // a range without an upper end, at the end of the text
      {"2,7-", 9, {2, 7, 8, 9}, 0},
      {"7-,1", 9, {7, 8, 9, 1}, 0},
      {"", 4, {1, 2, 3, 4}, 0},
      {"", 0, {}, 0},
      {"4-4", 5, {4}, 0},
      {"1,", 5, {1}, 0},
      {"10", 10, {10}, 0},
      {"5-3", 10, {}, -1},
      {"12", 10, {}, -1},
      {"3-12", 10, {}, -1},
      {"1;2", 10, {}, -1},
      {"1, 2", 10, {1}, -1},
      {"1-x", 10, {}, -1},
      {",1", 10, {}, -1},
      {"0", 10, {}, -1},  // numbers count from 1
      {"0-2", 10, {}, -1},
      {"99999999999", 10, {}, -1},
      {"4294967296", 0xFFFFFFFF, {}, -1},
  };
  for (const ListCase& c : cases) {
    // A null state starts a new list. It is expected to be null again after both 0 and -1, so the
    // caller has nothing to release once the loop ends.
    FldListState* state = nullptr;
    std::vector<u32> got;
    u32 n = 0;
    int r;
    const u16 length = static_cast<u16>(std::strlen(c.text));
    while ((r = qel::FldListNext(&state, c.text, length, c.maximum, &n)) == 1) {
      got.push_back(n);
      // Stops a walk that never ends; the longest list expected here has four numbers.
      ASSERT_LT(got.size(), 100u) << c.text;
    }
    EXPECT_EQ(got, c.numbers) << c.text;
    EXPECT_EQ(r, c.end) << c.text;
    EXPECT_EQ(state, nullptr) << c.text;
  }
  // A missing text is the whole range.
  FldListState* state = nullptr;
  u32 n = 0;
  EXPECT_EQ(qel::FldListNext(&state, nullptr, 0, 2, &n), 1);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(qel::FldListNext(&state, nullptr, 0, 2, &n), 1);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(qel::FldListNext(&state, nullptr, 0, 2, &n), 0);
  EXPECT_EQ(state, nullptr);
}

// Zero can end the array because it is never a valid number in a list.
TEST(FldList, ExpandsIntoATerminatedArray) {
  auto expand = [](const char* text, u16 maximum) {
    std::vector<u16> out;
    u16* a = qel::FldListExpand(text, static_cast<u16>(std::strlen(text)), maximum);
    // The single value 0xFFFF stands for a null result, which keeps a refused list apart from an
    // empty one.
    if (!a) return std::vector<u16>{0xFFFF};
    for (u16* p = a; *p; ++p) out.push_back(*p);
    // The array belongs to the caller, who releases it with ObjDelete.
    qel::ObjDelete(a);
    return out;
  };
  EXPECT_EQ(expand("2,4", 5), (std::vector<u16>{2, 4}));
  EXPECT_EQ(expand("", 3), (std::vector<u16>{1, 2, 3}));
  // The order of the text is kept; nothing is sorted.
  EXPECT_EQ(expand("3,1-2", 3), (std::vector<u16>{3, 1, 2}));
  // One bad item refuses the whole list: the valid 2 before it is not returned as a partial array.
  EXPECT_EQ(expand("2,x", 5), (std::vector<u16>{0xFFFF}));
  EXPECT_EQ(expand("6", 5), (std::vector<u16>{0xFFFF}));
}

TEST(RecordUtils, SmallConversions) {
  EXPECT_EQ(qel::HexPairToByte('4', 'f'), 0x4F);
  EXPECT_EQ(qel::HexPairToByte('A', '0'), 0xA0);
  EXPECT_STREQ(qel::HostSysName(0x60), "UNIX");
  EXPECT_STREQ(qel::HostSysName(0x00), "PC DOS");
  EXPECT_STREQ(qel::HostSysName(0xB0), "MAC");
  // 0x05 has the same upper four bits as 0x00, so a match on those bits alone would answer "PC
  // DOS" here.
  EXPECT_STREQ(qel::HostSysName(0x05), "UNKNOWN");
  EXPECT_STREQ(qel::HostSysName(0xC0), "UNKNOWN");
}

TEST(RecordUtils, NumbersIgnoreTheHostLocale) {
  DecimalComma comma;
  char text[qel::kNumberTextRoom];
  ASSERT_TRUE(qel::FormatFixed(2.5, 2, text, sizeof text));
  EXPECT_STREQ(text, "2.50");
  ASSERT_TRUE(qel::FormatFixed(1e300, 3, text, sizeof text));
  // 1e300 has 301 digits before the point; the point and three decimals add 4. The buffer must
  // therefore hold 305 characters and the terminator.
  EXPECT_EQ(std::strlen(text), 301u + 4u);  // whole, never cut
  EXPECT_EQ(qel::ReadNumber("12.5", 4), 12.5);
  EXPECT_EQ(qel::ReadNumber("  7.25  ", 8), 7.25);
  // Text without a number reads as 0, so the result alone does not tell it from a real zero.
  EXPECT_EQ(qel::ReadNumber("abc", 3), 0.0);
  EXPECT_EQ(qel::ReadNumber(text, std::strlen(text)), 1e300);
}

class RecordUtilsTest : public DbCommandTest {};

// The order fixes the field numbers used below: NAME is 1, AMOUNT 2, WHEN 3, RAW 4. Number 5 is
// the first without a field.
const std::vector<FieldDef> kPeople = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 0, 2}, {"WHEN", 'D', 0, 0}, {"RAW", 'B', 2, 0}};

TEST_F(RecordUtilsTest, FldCompareOfEachType) {
  MakeArchive("a.db", kPeople, {{"SMITH", "12.5", "2024-01-02 03:04:05", "FF01"}});
  u32 db = 0, one = 1;
  u16 st = 0;
  ASSERT_EQ(Open("a.db", &db), 0);
  ASSERT_EQ(GETREC(&db, &one, &st), 0);
  // Compares a field of the record read above with a value; the result is negative when the field
  // is lower. With left set to 1, only as many bytes as the value has are compared. The status
  // word is cleared first because a standing alert makes FldCompare return 0 without comparing.
  auto cmp = [&](u16 field, const std::string& value, u8 left) {
    qel::StatusWord = 0;
    return qel::FldCompare(&db, field, value.data(), static_cast<u32>(value.size()), left, &st);
  };
  EXPECT_EQ(cmp(1, "SMITH", 0), 5);  // the field is 5 bytes longer
  EXPECT_EQ(cmp(1, "SMITH", 1), 0);
  EXPECT_EQ(cmp(1, "SMITH     ", 0), 0);
  EXPECT_LT(cmp(1, "T", 0), 0);
  EXPECT_GT(cmp(1, "SMA", 1), 0);
  EXPECT_EQ(cmp(2, "12.5", 0), 0);
  EXPECT_EQ(cmp(2, "13", 0), -1);
  // Compared as numbers: as text, "12.5" would sort below "2".
  EXPECT_EQ(cmp(2, "2", 0), 1);
  {
    DecimalComma comma;
    EXPECT_EQ(cmp(2, "12.5", 0), 0);
  }
  EXPECT_EQ(cmp(3, "2024-01-02", 1), 0);
  EXPECT_GT(cmp(4, "\x01", 0), 0);  // bytes compare unsigned: 0xFF above 0x01
  // A field that does not exist also gives 0, the answer for equal, so a caller has to look at the
  // status as well.
  EXPECT_EQ(cmp(5, "x", 0), 0);
  EXPECT_EQ(st, qel::kAlertDbBadField);
  // Nothing runs while an alert stands.
  qel::StatusWord = qel::kAlertDbBadField;
  EXPECT_EQ(qel::FldCompare(&db, 1, "A", 1, 0, &st), 0);
  Close(&db);
}

TEST_F(RecordUtilsTest, CopyFldsByNameMatchesNameAndType) {
  MakeArchive("src.db", kPeople, {{"JONES", "3.25", "2024-01-02 03:04:05", "ABCD"}});
  MakeArchive("dst.db", {{"AMOUNT", 'N', 0, 0}, {"NAME", 'C', 4, 0}, {"RAW", 'C', 4, 0}, {"WHEN", 'D', 0, 0}}, {});
  MakeArchive("wide.db", {{"NAME", 'C', 14, 0}}, {});
  MakeArchive("other.db", {{"NAME", 'N', 0, 0}, {"ELSE", 'C', 3, 0}}, {});
  u32 src = 0, one = 1;
  u16 st = 0;
  ASSERT_EQ(Open("src.db", &src), 0);
  ASSERT_EQ(GETREC(&src, &one, &st), 0);
  for (const char* name : {"dst.db", "wide.db", "other.db"}) {
    u32 dst = 0;
    ASSERT_EQ(Open(name, &dst), 0);
    // Fills the record buffer with defaults, which are what a field keeps when nothing is copied
    // into it: 0 for N, spaces for C.
    ASSERT_EQ(INITREC(&dst, &st), 0);
    const u16 r = qel::CopyFldsByName(&src, &dst, &st);
    EXPECT_EQ(r, st);
    // RAW differs in type in dst.db as well, yet that copy returns 0: its three other fields
    // match, while other.db has no field that does.
    if (std::string(name) == "other.db") {
      EXPECT_EQ(r, qel::kAlertIncompatibleArchives);  // NAME is of another type there
      qel::StatusWord = 0;
    } else {
      EXPECT_EQ(r, 0);
    }
    // The record is added even after the refused copy, so that the values read back below show its
    // fields untouched.
    ASSERT_EQ(ADDREC(&dst, &st), 0);
    Close(&dst);
  }
  Close(&src);
  // Cut to a shorter field, padded into a longer one; a field of the same
  // name and another type stays as it was.
  EXPECT_EQ(ReadModel(Path("dst.db")).records.at(0).values,
            (std::vector<std::string>{"3.25", "JONE", "    ", "2024-01-02 03:04:05"}));
  EXPECT_EQ(ReadModel(Path("wide.db")).records.at(0).values, (std::vector<std::string>{"JONES         "}));
  EXPECT_EQ(ReadModel(Path("other.db")).records.at(0).values, (std::vector<std::string>{"0", "   "}));
}

TEST_F(RecordUtilsTest, RecIterateWalksActiveRecords) {
  MakeArchive("a.db", kPeople, {{"C"}, {"A"}, {"B"}, {"D"}});
  MakeArchive("empty.db", kPeople, {});
  ASSERT_EQ(MakeIndex("a.db", "a.ix", "NAME", false), 0);
  // The index has to be filled before the deletion below, or it would not hold the key of the
  // deleted record.
  ASSERT_EQ(Reindex("a.db", "a.ix"), 0);
  {
    // Deleted after it was indexed: the index still holds its key.
    u32 db = 0, two = 2;
    u16 st = 0;
    ASSERT_EQ(Open("a.db", &db), 0);
    ASSERT_EQ(DELREC(&db, &two, &st), 0);
    Close(&db);
  }
  ASSERT_EQ(MakeIndex("empty.db", "empty.ix", "NAME", false), 0);
  // Walks an archive in record order, or in key order when an index is named, and returns the
  // first letter of each NAME. The status of the last RecIterate call goes to last before the
  // closing calls can overwrite it.
  auto walk = [&](const std::string& archive, const std::string& index, u16* last) {
    u32 db = 0, ndx = 0;
    u16 st = 0;
    EXPECT_EQ(Open(archive, &db), 0);
    if (!index.empty()) {
      std::string path = Path(index);
      u16 n = static_cast<u16>(path.size());
      EXPECT_EQ(OPENNDX(&db, &ndx, path.c_str(), &n, &st), 0);
    }
    std::string names;
    // Zero starts a walk; RecIterate keeps its progress here and has set it back to zero when the
    // walk ends.
    u16 started = 0;
    while (qel::RecIterate(&started, &db, index.empty() ? nullptr : &ndx, 1, &st)) {
      u16 field = 1;
      char name[10];
      // Reads from the record that RecIterate has just made current. The ten bytes carry no
      // terminator, so only the first is used.
      GETFLD(&db, &field, name, nullptr, &st);
      names += name[0];
    }
    *last = st;
    EXPECT_EQ(started, 0);
    EXPECT_EQ(qel::StatusWord, 0);
    if (ndx) CLOSENDX(&db, &ndx, &st);
    Close(&db);
    return names;
  };
  // Starts as a value no good walk leaves, so the zeros checked below must come from the walks.
  u16 last = 0xFFFF;
  EXPECT_EQ(walk("a.db", "", &last), "CBD");  // record 2 is deleted
  EXPECT_EQ(last, 0);
  // The key "A" is still in the index, but its record is deleted and the walk passes over it.
  EXPECT_EQ(walk("a.db", "a.ix", &last), "BCD");  // key order
  EXPECT_EQ(last, 0);
  // No records, an empty index: the walk ends without an alert.
  EXPECT_EQ(walk("empty.db", "", &last), "");
  EXPECT_EQ(last, 0);
  EXPECT_EQ(walk("empty.db", "empty.ix", &last), "");
  EXPECT_EQ(last, 0);
}

}  // namespace
}  // namespace dbtest
