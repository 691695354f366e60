// The copies and selections of the DB command against a model: the source
// archive and its indexes are read from their files by the tests' own
// readers, each selection is computed from them, and the destination's
// records must be those, in that order.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "db/record_utils.h"
#include "db_command_testing.h"

namespace dbtest {
namespace {

const std::vector<FieldDef> kFields = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 0, 2}, {"WHEN", 'D', 0, 0}, {"RAW", 'B', 4, 0}};
const std::vector<std::vector<std::string>> kRows = {
    {"SMITH", "12.5", "2024-01-02 03:04:05", "01020304"},   // 1
    {"JONES", "7", "2023-05-06 07:08:09", "A0B0C0D0"},      // 2
    {"BROWN", "7", "2022-01-01 00:00:00", "FFFFFFFF"},      // 3 deleted
    {"ADAMS", "100.25", "2021-12-31 23:59:59", "00000000"},  // 4
    {"", "0", "2020-02-29 12:00:00", "41422020"},            // 5: a blank name, RAW "AB  "
    {"SMITH", "3.5", "2019-07-04 10:11:12", "12345678"},     // 6
    {"JOHNS", "7", "2023-01-01 00:00:00", "80000000"},       // 7 deleted after indexing
    {"KING", "250", "2025-05-05 05:05:05", "7F000000"},      // 8
    {"JONES", "12.5", "2018-08-08 08:08:08", "CAFEBABE"},    // 9
    {"ZANE", "7", "2017-01-01 00:00:00", "00000001"},        // 10
};

class DbCopyTest : public DbCommandTest {
 protected:
  void SetUp() override {
    DbCommandTest::SetUp();
    MakeArchive("src.db", kFields, kRows, {3});
    ASSERT_EQ(MakeIndex("src.db", "name.ix", "NAME", true), 0);
    ASSERT_EQ(MakeIndex("src.db", "amount.ix", "AMOUNT", true), 0);
    ASSERT_EQ(MakeIndex("src.db", "when.ix", "WHEN", false), 0);
    for (const char* ix : {"name.ix", "amount.ix", "when.ix"}) ASSERT_EQ(Reindex("src.db", ix), 0);
    u32 db = 0, seven = 7;
    u16 st = 0;
    ASSERT_EQ(Open("src.db", &db), 0);
    ASSERT_EQ(DELREC(&db, &seven, &st), 0);
    Close(&db);
    source = ReadModel(Path("src.db"));
  }

  // The destination's active records, or {"missing"} when there is none.
  std::vector<std::vector<std::string>> Destination() {
    if (!std::filesystem::exists(Path("dst.db"))) return {{"missing"}};
    return ReadModel(Path("dst.db")).ActiveValues();
  }
  std::vector<std::vector<std::string>> Values(const std::vector<u32>& numbers) const {
    std::vector<std::vector<std::string>> out;
    for (u32 n : numbers) out.push_back(source.Record(n).values);
    return out;
  }
  // The candidates of a record list of the source.
  std::vector<u32> Candidates(const std::string& list, bool del) const {
    std::vector<u32> out;
    qel::FldListState* state = nullptr;
    u32 n = 0;
    while (qel::FldListNext(&state, list.c_str(), static_cast<u16>(list.size()), source.header.records, &n) == 1)
      if (source.Record(n).deleted == del) out.push_back(n);
    return out;
  }

  Model source;
};

TEST_F(DbCopyTest, CpydbCopiesTheListedRecords) {
  struct Case {
    std::string list;  // empty: no record option
    bool del;
  };
  const Case cases[] = {{"", false}, {"", true}, {"9,1", false}, {"2-5", true}, {"7-", false}, {"4,4", false}, {"8-", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list + (c.del ? " del" : ""));
    std::filesystem::remove(Path("dst.db"));
    std::string text = "cpydb -dbsrc " + Q("src.db") + " -dbdst " + Q("dst.db");
    if (!c.list.empty()) text += " -record \"" + c.list + "\"";
    if (c.del) text += " -del";
    EXPECT_EQ(Db(text), 0);
    // Deleted records arrive as active ones.
    EXPECT_EQ(Destination(), Values(Candidates(c.list, c.del)));
    EXPECT_EQ(ReadModel(Path("dst.db")).header.deleted, 0u);
  }
  // A bad item ends the list; what came before it is copied.
  std::filesystem::remove(Path("dst.db"));
  EXPECT_EQ(Db("cpydb -dbsrc " + Q("src.db") + " -dbdst " + Q("dst.db") + " -record \"2,4,x\""),
            qel::kAlertDbBadRecordNumber);
  EXPECT_EQ(Destination(), Values({2, 4}));
}

TEST_F(DbCopyTest, CpydbixKeysEachRecordAndSkipsPresentKeys) {
  MakeArchive("dst.db", kFields, {{"JONES", "1", "2000-01-01 00:00:00", "00"}});
  ASSERT_EQ(MakeIndex("dst.db", "dst.ix", "NAME", false), 0);
  ASSERT_EQ(Reindex("dst.db", "dst.ix"), 0);
  // JONES is in the destination, SMITH comes twice: the records after them
  // are copied all the same, and the call ends with 122.
  EXPECT_EQ(Db("cpydbix -dbsrc " + Q("src.db") + " -dbdst " + Q("dst.db") + " -ixname " + Q("dst.ix")),
            qel::kAlertNdxDuplicateKey);
  std::vector<std::vector<std::string>> expected = {{"JONES     ", "1", "2000-01-01 00:00:00", "00000000"}};
  for (u32 n : {1, 4, 5, 8, 10}) expected.push_back(source.Record(n).values);
  EXPECT_EQ(Destination(), expected);
  const WalkReport walk = WalkIndex(Read("dst.ix"), KeyKind::kString);
  ASSERT_EQ(walk.fault, "");
  EXPECT_EQ(walk.keys.size(), 6u);
  // With o both are emptied first.
  EXPECT_EQ(Db("cpydbix -dbsrc " + Q("src.db") + " -dbdst " + Q("dst.db") + " -ixname " + Q("dst.ix") +
               " -record \"2,1\" -o"),
            0);
  EXPECT_EQ(Destination(), Values({2, 1}));
  EXPECT_EQ(WalkIndex(Read("dst.ix"), KeyKind::kString).keys.size(), 2u);
}

// ---- seek --------------------------------------------------------------------

struct SeekCase {
  std::string field, match, op, list;
  bool matchGiven, left, del;
};

// The model of seek: candidates of the list, then the comparison of the
// field with the value as the source file holds them.
std::vector<u32> SeekModel(const Model& m, const std::vector<u32>& candidates, const SeekCase& c) {
  if (c.field.empty()) return candidates;
  size_t index = 0, at = 0;
  while (m.header.fields[index].name.substr(0, c.field.size()) != c.field ||
         m.header.fields[index].name.find_first_not_of(' ', c.field.size()) != std::string::npos)
    at += m.header.fields[index++].size;
  const Field& f = m.header.fields[index];
  std::string op = c.op;
  for (char& ch : op) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const bool left = c.left && op != "EQ" && !op.empty();
  std::vector<u32> out;
  for (u32 n : candidates) {
    const Bytes& bytes = m.Record(n).fields;
    int cmp = 0;
    bool compared = true;
    if (f.type == 1) {
      if (!c.matchGiven) compared = false;
      const double x = UnpackNumber(&bytes[at]), y = ParseNumber(c.match);
      cmp = x < y ? -1 : x > y ? 1 : 0;
    } else if (!left) {
      std::string value = c.matchGiven ? c.match : "";
      value.resize(f.size, ' ');
      cmp = std::memcmp(&bytes[at], value.data(), f.size);
    } else if (!c.matchGiven) {
      compared = false;
    } else {
      const size_t length = std::min<size_t>(f.size, c.match.size());
      cmp = std::memcmp(&bytes[at], c.match.data(), length);
      if (cmp == 0) cmp = static_cast<int>(length) - static_cast<int>(c.match.size());
    }
    const bool take = !compared || (op.empty() || op == "EQ"   ? cmp == 0
                                    : op == "LT"               ? cmp < 0
                                                               : cmp > 0);
    if (take) out.push_back(n);
  }
  return out;
}

TEST_F(DbCopyTest, SeekSelectsByComparison) {
  const SeekCase cases[] = {
      {"NAME", "SMITH", "", "", true, false, false},
      {"NAME", "SMITH", "LT", "", true, false, false},
      {"NAME", "J", "gt", "", true, true, false},   // left: the first letter above J
      {"NAME", "JO", "Lt", "", true, true, false},  // names whose first two letters sort below JO
      {"NAME", "SMITH     ", "EQ", "", true, true, false},
      {"NAME", "", "", "", false, false, false},  // no match: the blank name
      {"NAME", "", "LT", "", false, true, false},  // left without a value: every candidate
      {"AMOUNT", "7", "", "", true, false, false},
      {"AMOUNT", "7", "GT", "", true, false, false},
      {"AMOUNT", "7.0", "lt", "2,4-", true, false, false},
      {"AMOUNT", "7", "", "", true, false, true},  // deleted records
      {"WHEN", "2023", "LT", "", true, true, false},
      {"RAW", "AB", "", "", true, false, false},  // bytes against the padded value
      {"RAW", "\x7F", "GT", "", true, true, false},
      {"", "", "", "3-", false, false, false},  // no field: every candidate
      {"", "", "", "", false, false, true},
  };
  for (const SeekCase& c : cases) {
    std::string text = "seek -dbsrc " + Q("src.db") + " -dbdst " + Q("dst.db");
    if (!c.field.empty()) text += " -field " + c.field;
    if (c.matchGiven) text += " -match \"" + c.match + "\"";
    if (!c.op.empty()) text += " -op " + c.op;
    if (c.left) text += " -left";
    if (!c.list.empty()) text += " -record \"" + c.list + "\"";
    if (c.del) text += " -del";
    SCOPED_TRACE(text);
    std::filesystem::remove(Path("dst.db"));
    const std::vector<u32> expected = SeekModel(source, Candidates(c.list, c.del), c);
    EXPECT_EQ(Db(text), expected.empty() ? qel::kAlertNdxKeyNotFound : 0);
    EXPECT_EQ(Destination(), Values(expected));
  }
  // A bad operator ends the call before any file is touched.
  std::filesystem::remove(Path("dst.db"));
  for (const char* op : {"GE", "EQU", "E", "\"\""})
    EXPECT_EQ(Db("seek -dbsrc " + Q("src.db") + " -dbdst " + Q("dst.db") + " -field NAME -match A -op " + op),
              std::string(op) == "\"\"" ? qel::kAlertBadValue : qel::kAlertBadOperator);
  EXPECT_FALSE(std::filesystem::exists(Path("dst.db")));
  EXPECT_EQ(Db("seek -dbsrc " + Q("src.db") + " -dbdst " + Q("dst.db") + " -field NOPE -match A"),
            qel::kAlertDbBadField);
}

// ---- seekix ------------------------------------------------------------------

// The model of seekix from the index file: EQ the entries of the equal key
// in index order, GT those and then every greater key ascending, LT those
// and then every smaller key descending; each active record once. *equal
// tells whether the key is there.
std::vector<u32> SeekixModel(const Model& m, const WalkReport& walk, KeyKind kind, const Bytes& key,
                             const std::string& op, bool* equal) {
  std::vector<u32> out;
  *equal = false;
  auto take = [&](const IndexKey& k) {
    if (!m.Record(k.record).deleted) out.push_back(k.record);
  };
  for (const IndexKey& k : walk.keys)
    if (CompareKeys(kind, k.key, key) == 0) {
      *equal = true;
      take(k);
    }
  if (op == "GT")
    for (const IndexKey& k : walk.keys)
      if (CompareKeys(kind, k.key, key) > 0) take(k);
  if (op == "LT")
    for (auto k = walk.keys.rbegin(); k != walk.keys.rend(); ++k)
      if (CompareKeys(kind, k->key, key) < 0) take(*k);
  return out;
}

TEST_F(DbCopyTest, SeekixWalksTheIndex) {
  struct Index {
    const char* file;
    const char* field;
    KeyKind kind;
  };
  const Index indexes[] = {{"name.ix", "NAME", KeyKind::kString}, {"amount.ix", "AMOUNT", KeyKind::kDouble}};
  const std::map<std::string, std::vector<std::string>> values = {
      {"NAME", {"SMITH", "JONES", "JOHNS", "BROWN", "AAA", "ZZZ", "KIN", "KING"}},
      {"AMOUNT", {"7", "12.5", "100.25", "3", "0", "1000", "8", "250"}},
  };
  for (const Index& ix : indexes) {
    const WalkReport walk = WalkIndex(Read(ix.file), ix.kind);
    ASSERT_EQ(walk.fault, "");
    for (const std::string& match : values.at(ix.field)) {
      for (const std::string op : {"EQ", "GT", "LT"}) {
        const std::string text = "seekix -dbsrc " + Q("src.db") + " -ixname " + Q(ix.file) + " -dbdst " + Q("dst.db") +
                                 " -field " + ix.field + " -match \"" + match + "\" -op " + op;
        SCOPED_TRACE(text);
        Bytes key;
        if (ix.kind == KeyKind::kDouble) {
          key = DoubleKey(ParseNumber(match));
        } else {
          key = qel::Text(match);
          key.resize(10, ' ');
        }
        bool equal = false;
        const std::vector<u32> expected = SeekixModel(source, walk, ix.kind, key, op, &equal);
        std::filesystem::remove(Path("dst.db"));
        EXPECT_EQ(Db(text), equal ? 0 : qel::kAlertNdxKeyNotFound);
        EXPECT_EQ(Destination(), Values(expected));
      }
    }
  }
}

TEST_F(DbCopyTest, SeekixOnAUniqueIndexAndAFieldOutsideTheKey) {
  const WalkReport walk = WalkIndex(Read("when.ix"), KeyKind::kString);
  ASSERT_EQ(walk.fault, "");
  ASSERT_EQ(walk.header.duplicates, 0);
  // Present, present for a deleted record only, absent between keys, below
  // and above every key.
  for (const std::string match : {"2023-05-06 07:08:09", "2023-01-01 00:00:00", "2020-01-01 00:00:00",
                                  "1999-01-01 00:00:00", "2030-01-01 00:00:00"})
    for (const std::string op : {"EQ", "GT", "LT"}) {
      SCOPED_TRACE(match + " " + op);
      bool equal = false;
      const std::vector<u32> expected = SeekixModel(source, walk, KeyKind::kString, qel::Text(match), op, &equal);
      std::filesystem::remove(Path("dst.db"));
      EXPECT_EQ(Db("seekix -dbsrc " + Q("src.db") + " -ixname " + Q("when.ix") + " -dbdst " + Q("dst.db") +
                   " -field WHEN -match \"" + match + "\" -op " + op),
                equal ? 0 : qel::kAlertNdxKeyNotFound);
      EXPECT_EQ(Destination(), Values(expected));
    }
  // A field that the key does not use: nothing is copied.
  std::filesystem::remove(Path("dst.db"));
  EXPECT_EQ(Db("seekix -dbsrc " + Q("src.db") + " -ixname " + Q("name.ix") + " -dbdst " + Q("dst.db") +
               " -field AMOUNT -match 7"),
            qel::kAlertFieldNotInKey);
  EXPECT_EQ(Destination(), (std::vector<std::vector<std::string>>{}));
  EXPECT_EQ(Db("seekix -dbsrc " + Q("src.db") + " -ixname " + Q("name.ix") + " -dbdst " + Q("dst.db") +
               " -field NAME -match A -op ge"),
            qel::kAlertBadOperator);
}

TEST_F(DbCopyTest, SeekixLessThanAnAbsentKey) {
  MakeArchive("tens.db", {{"KEY", 'N', 0, 0}}, {{"20"}, {"10"}, {"30"}});
  ASSERT_EQ(MakeIndex("tens.db", "tens.ix", "KEY", false), 0);
  ASSERT_EQ(Reindex("tens.db", "tens.ix"), 0);
  const std::string text =
      "seekix -dbsrc " + Q("tens.db") + " -ixname " + Q("tens.ix") + " -dbdst " + Q("dst.db") + " -field KEY -match 25";
  // No equal key: 124, after the smaller keys in descending order.
  EXPECT_EQ(Db(text + " -op LT"), qel::kAlertNdxKeyNotFound);
  EXPECT_EQ(Destination(), (std::vector<std::vector<std::string>>{{"20"}, {"10"}}));
  std::filesystem::remove(Path("dst.db"));
  EXPECT_EQ(Db(text + " -op GT"), qel::kAlertNdxKeyNotFound);
  EXPECT_EQ(Destination(), (std::vector<std::vector<std::string>>{{"30"}}));
  // Above the greatest key the walk starts from the last one.
  std::filesystem::remove(Path("dst.db"));
  EXPECT_EQ(Db("seekix -dbsrc " + Q("tens.db") + " -ixname " + Q("tens.ix") + " -dbdst " + Q("dst.db") +
               " -field KEY -match 99 -op LT"),
            qel::kAlertNdxKeyNotFound);
  EXPECT_EQ(Destination(), (std::vector<std::vector<std::string>>{{"30"}, {"20"}, {"10"}}));
}

}  // namespace
}  // namespace dbtest
