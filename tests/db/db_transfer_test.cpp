// The export and import of the DB command: the raw file against the bytes
// cut from the archive file, the text file read back by a parser of the
// tests' own, and round trips through the import.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "db_command_testing.h"

namespace dbtest {
namespace {

// The letters run through the alphabet, so a cut at the wrong place shows. A text line holds 56 of
// them; the next begins with letter 56, an 'E' as 56 % 26 is 4. The constant stands above
// kWideRows because globals of one source file are initialized in the order of their definitions.
const std::string kNote100 = [] {
  std::string s;
  for (int i = 0; i < 100; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}();

// The tests address rows by the position of the field here: 1 is NOTE, 3 BIG, 5 RAW, 7 NIL. A
// field put in between shifts those numbers and the list of template values.
const std::vector<FieldDef> kWide = {
    {"NAME", 'C', 10, 0}, {"NOTE", 'C', 100, 0}, {"AMOUNT", 'N', 0, 2}, {"BIG", 'N', 0, 3}, {"WHEN", 'D', 0, 0},
    {"RAW", 'B', 40, 0},  {"TAG", 'B', 4, 0},   {"NIL", 'C', 0, 0},
};
// Values stand in the order of kWide, with B values as two hexadecimal digits a byte, so the first
// RAW fills its 40 bytes with 80 digits. GONE is the record that SetUp deletes, which leaves 1, 3
// and 4 active. Read as UTC, the last date is one second past the largest signed 32-bit time.
const std::vector<std::vector<std::string>> kWideRows = {
    {"SMITH", kNote100, "12.5", "1e300", "2024-01-02 03:04:05",
     "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20212223242526FF", "DEADBEEF"},
    {"GONE", "deleted", "1", "2", "2000-01-01 00:00:00", "11", "22"},
    {"JONES", "a note, with: punctuation!", "0.25", "123456789.5", "1999-12-31 23:59:59", "", "7F800001"},
    {"ADAMS", "", "0", "0.001", "2038-01-19 03:14:08", "AB", "00000000"},
};

class DbTransferTest : public DbCommandTest {
 protected:
  void SetUp() override {
    // The base class sets up first, since MakeArchive builds on it.
    DbCommandTest::SetUp();
    MakeArchive("wide.db", kWide, kWideRows, {2});
  }
  // Mode 0 writes the raw records and mode 1 the text. Export passes -o, so a test may export to
  // the same name twice; Import does not.
  u16 Export(const std::string& archive, const std::string& file, int mode, const std::string& more = "") {
    return Db("expdb -dbname " + Q(archive) + " -expname " + Q(file) + " -mode " + std::to_string(mode) + more + " -o");
  }
  u16 Import(const std::string& archive, const std::string& file, int mode, const std::string& more = "") {
    return Db("impdb -dbname " + Q(archive) + " -impname " + Q(file) + " -mode " + std::to_string(mode) + more);
  }
  // An empty archive with the structure of another.
  void CopyStructure(const std::string& from, const std::string& to) {
    // COPYSTRU takes its lengths by pointer as 16-bit numbers and reports through st as well. The
    // two strings are kept in variables so that their characters outlive the call. A failed ASSERT
    // leaves only this helper, and the test goes on. Tests that use the target name again remove
    // the old file first.
    std::string a = Path(from), b = Path(to);
    u16 n = static_cast<u16>(a.size()), m = static_cast<u16>(b.size()), st = 0;
    ASSERT_EQ(COPYSTRU(a.c_str(), &n, b.c_str(), &m, &st), 0);
  }
};

// ---- The text file read here -------------------------------------------------

struct TextBlock {
  std::string recordLine;
  u32 number;
  std::vector<std::pair<std::string, std::string>> rows;  // name, value as the lines hold them
  std::vector<size_t> rowLines;                           // lines of each row
};

// Reads a text export: every line 78 characters; blocks opened by a record
// line, rows separated by '-' lines, the file closed by a '*' line. A row's
// name and value are its columns' characters run together.
std::vector<TextBlock> ParseText(const std::string& text, std::string* fault) {
  // 11 characters of "**Record # ", ten digits, 56 '*' and the bar make the 78 of every line.
  const std::regex recordLine(R"(^\*\*Record # ([0-9]{10})\*{56}\|$)");
  const std::string dashes = std::string(77, '-') + "|", stars = std::string(77, '*') + "|";
  std::vector<TextBlock> blocks;
  const std::vector<std::string> lines = Lines(text);
  // The comma operator stores the message and then returns the blocks read so far. On success
  // nothing is written to fault, so the caller must pass an empty string and check it before it
  // trusts the blocks.
  if (text.empty() || text.back() != '\n') return *fault = "no final line feed", blocks;
  bool closed = false, rowOpen = false;
  for (const std::string& line : lines) {
    if (closed) return *fault = "a line after the closing one", blocks;
    if (line.size() != 78) return *fault = "a line of " + std::to_string(line.size()) + ": " + line, blocks;
    std::smatch m;
    if (std::regex_match(line, m, recordLine)) {
      blocks.push_back({line, static_cast<u32>(std::stoul(m[1])), {}, {}});
      // A new record also ends the row before it, so the last row of a record may come with or
      // without a '-' line.
      rowOpen = false;
    } else if (line == stars) {
      closed = true;
    } else if (line == dashes) {
      // A '-' line must close a row that has at least one line: two in succession, or one right
      // after a record line, are refused.
      if (!rowOpen) return *fault = "an empty row", blocks;
      rowOpen = false;
    } else {
      // The name takes positions 0 to 19 and the value 21 to 76, with bars at 20 and 77. The
      // length was checked above, so these positions exist.
      if (blocks.empty() || line[20] != '|' || line[77] != '|') return *fault = "not a row line: " + line, blocks;
      // The first line after a record line or a '-' line opens a row; the lines that follow it add
      // to the same one.
      if (!rowOpen) {
        blocks.back().rows.push_back({"", ""});
        blocks.back().rowLines.push_back(0);
        rowOpen = true;
      }
      // Lines after the first add blanks to the name, or the rest of a long one, so names are
      // compared only after trimming.
      blocks.back().rows.back().first += line.substr(0, 20);
      blocks.back().rows.back().second += line.substr(21, 56);
      ++blocks.back().rowLines.back();
    }
  }
  if (!closed) *fault = "no closing line";
  return blocks;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The value of a field as the row shows it, from the model's record.
void ExpectRowHolds(const Field& f, const std::string& value, const std::string& modelValue, const u8* bytes) {
  const std::string name = Trimmed(f.name);
  switch (f.type) {
    case 1: {
      // Fixed-point with the field's decimals, giving back the number.
      const std::string number = Trimmed(value);
      const size_t point = number.find('.');
      // The characters after the point are counted, none if there is no point: "12.50" has 5
      // characters and its point at 2, so 5 - 2 - 1 gives 2.
      EXPECT_EQ(point == std::string::npos ? 0 : number.size() - point - 1, f.decimals) << name << " " << number;
      // The largest double has 309 digits before the point, so the buffer leaves room for several
      // hundred decimals.
      char expected[700];
      std::snprintf(expected, sizeof expected, "%.*f", static_cast<int>(f.decimals), UnpackNumber(bytes));
      EXPECT_EQ(number, expected) << name;
      break;
    }
    case 2:
      // Two digits stand for each byte. What follows them, up to the end of the last line, must be
      // blank.
      EXPECT_EQ(value.substr(0, 2 * f.size), modelValue) << name;
      EXPECT_EQ(Trimmed(value.substr(2 * f.size)), "") << name;
      break;
    default:
      // C and D values must match the model's text over the field's size, with blanks behind it.
      // For a field of size 0 both parts come down to an all-blank row.
      EXPECT_EQ(value.substr(0, f.size), modelValue) << name;
      EXPECT_EQ(Trimmed(value.substr(f.size)), "") << name;
  }
}

TEST_F(DbTransferTest, TextExportHoldsEveryValue) {
  ASSERT_EQ(Export("wide.db", "wide.txt", 1), 0);
  std::string fault;
  const std::vector<TextBlock> blocks = ParseText(ReadText("wide.txt"), &fault);
  ASSERT_EQ(fault, "");
  const Model m = ReadModel(Path("wide.db"));
  const std::vector<ModelRecord> active = m.Active();
  ASSERT_EQ(blocks.size(), active.size());
  for (size_t b = 0; b < blocks.size(); ++b) {
    SCOPED_TRACE("record " + std::to_string(active[b].number));
    EXPECT_EQ(blocks[b].number, active[b].number);
    // This has to stop the test, since the loop below indexes the rows by field.
    ASSERT_EQ(blocks[b].rows.size(), m.header.fields.size());
    // The offset of the field within the record's bytes. It moves on by the stored size of each
    // field, whatever its type, so that UnpackNumber starts at the right byte.
    size_t at = 0;
    for (size_t i = 0; i < m.header.fields.size(); ++i) {
      const Field& f = m.header.fields[i];
      EXPECT_EQ(Trimmed(blocks[b].rows[i].first), Trimmed(f.name));
      ExpectRowHolds(f, blocks[b].rows[i].second, active[b].values[i], &active[b].fields[at]);
      at += f.size;
    }
    // C(100) over two lines, B(40) as 80 digits over two, 1e300 whole.
    EXPECT_EQ(blocks[b].rowLines[1], 2u);
    EXPECT_EQ(blocks[b].rowLines[5], 2u);
    // A field of size 0 still has its one line, so the rows keep step with the fields.
    EXPECT_EQ(blocks[b].rowLines[7], 1u);
  }
  // At 56 characters a line, those 305 fill five lines and put 25 on a sixth.
  EXPECT_EQ(blocks[0].rowLines[3], 6u);  // 301 digits, the point and three decimals
  // The second line of a row leaves the name column blank.
  const std::vector<std::string> lines = Lines(ReadText("wide.txt"));
  EXPECT_EQ(lines[4], "                    |" + kNote100.substr(56) + std::string(12, ' ') + "|");
}

TEST_F(DbTransferTest, TextExportOfAnEmptyAndAnAllDeletedArchive) {
  CopyStructure("wide.db", "empty.db");
  ASSERT_EQ(Export("empty.db", "empty.txt", 1), 0);
  std::string fault;
  const std::vector<TextBlock> blocks = ParseText(ReadText("empty.txt"), &fault);
  ASSERT_EQ(fault, "");
  // An archive without records exports a single block numbered 0 that shows each field's blank
  // value.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].recordLine.substr(0, 21), "**Record # 0000000000");
  const std::vector<std::string> expected = {std::string(10, ' '), std::string(100, ' '), "0.00", "0.000",
                                             "1970-01-01 01:00:00", std::string(80, '0'), "00000000", ""};
  ASSERT_EQ(blocks[0].rows.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(blocks[0].rows[i].second.substr(0, expected[i].size()), expected[i]) << i;
  // The template imports as one blank record.
  ASSERT_EQ(Import("empty.db", "empty.txt", 1), 0);
  EXPECT_EQ(ReadModel(Path("empty.db")).records.size(), 1u);

  ASSERT_EQ(Db("deleter -dbname " + Q("wide.db") + " -record \"1-\""), 0);
  ASSERT_EQ(Export("wide.db", "none.txt", 1), 0);
  // Unlike the archive that never had a record, one with all of its records deleted gives no
  // template block, only the closing line.
  EXPECT_EQ(ReadText("none.txt"), std::string(77, '*') + "|\n");
  ASSERT_EQ(Export("wide.db", "none.bin", 0), 0);
  EXPECT_EQ(Read("none.bin").size(), 0u);
  // Import of a file without the record line's 58 '*'.
  EXPECT_EQ(Import("empty.db", "none.txt", 1), qel::kAlertBadImport);
}

TEST_F(DbTransferTest, RawExportIsTheRecordsCutFromTheFile) {
  ASSERT_EQ(MakeIndex("wide.db", "wide.ix", "NAME", false), 0);
  ASSERT_EQ(Reindex("wide.db", "wide.ix"), 0);
  const Bytes file = Read("wide.db");
  const Archive a = Parse(file);
  auto cut = [&](const std::vector<u32>& numbers) {
    Bytes out;
    for (u32 n : numbers) {
      const Bytes r = RecordOf(file, a, n);
      // The raw file carries what follows the first 8 bytes of each record, so these are left out
      // of the expected bytes.
      out.insert(out.end(), r.begin() + 8, r.end());
    }
    return out;
  };
  ASSERT_EQ(Export("wide.db", "wide.bin", 0), 0);
  EXPECT_TRUE(Read("wide.bin") == cut({1, 3, 4}));
  std::vector<u32> keyOrder;
  for (const IndexKey& k : WalkIndex(Read("wide.ix"), KeyKind::kString).keys) keyOrder.push_back(k.record);
  // ADAMS, JONES, SMITH: the exact reverse of the file order, so the export through the index
  // cannot pass by following the file.
  EXPECT_EQ(keyOrder, (std::vector<u32>{4, 3, 1}));
  ASSERT_EQ(Export("wide.db", "wide.bin", 0, " -ixname " + Q("wide.ix")), 0);
  EXPECT_TRUE(Read("wide.bin") == cut(keyOrder));
  // Whole records come back; a shorter tail is dropped.
  Bytes raw = Read("wide.bin");
  raw.insert(raw.end(), {'x', 'y', 'z'});
  WriteFile(Path("tail.bin"), raw);
  CopyStructure("wide.db", "back.db");
  ASSERT_EQ(Import("back.db", "tail.bin", 0), 0);
  const Model back = ReadModel(Path("back.db")), source = ReadModel(Path("wide.db"));
  ASSERT_EQ(back.records.size(), 3u);
  // wide.bin was last exported through the index, so the i-th record that comes back is source
  // record keyOrder[i]. The vector counts from 0 and Record() from 1.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back.records[i].fields, source.Record(keyOrder[i]).fields);
}

TEST_F(DbTransferTest, TextRoundTrips) {
  const std::vector<std::vector<std::string>> values = ReadModel(Path("wide.db")).ActiveValues();
  ASSERT_EQ(Export("wide.db", "wide.txt", 1), 0);
  const std::string text = ReadText("wide.txt");
  std::string crlf;
  // Each line feed gets a carriage return before it, so the import must also take lines that end
  // in both.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WriteText(Path("crlf.txt"), crlf);
  for (const char* file : {"wide.txt", "crlf.txt"}) {
    SCOPED_TRACE(file);
    std::filesystem::remove(Path("back.db"));
    CopyStructure("wide.db", "back.db");
    ASSERT_EQ(Import("back.db", file, 1), 0);
    EXPECT_EQ(ReadModel(Path("back.db")).ActiveValues(), values);
  }
  // Under a decimal-comma locale the same file is written and read.
  {
    // The locale object lives to the end of this block, so the export, the comparison and the
    // import run under it, while the model is read after it is gone.
    DecimalComma comma;
    ASSERT_EQ(Export("wide.db", "comma.txt", 1), 0);
    EXPECT_EQ(ReadText("comma.txt"), text);
    std::filesystem::remove(Path("back.db"));
    CopyStructure("wide.db", "back.db");
    ASSERT_EQ(Import("back.db", "wide.txt", 1), 0);
  }
  EXPECT_EQ(ReadModel(Path("back.db")).ActiveValues(), values);
  // The import ignores the names and the record numbers.
  std::string renamed = text;
  // The new word has five letters like the old one, so the lines keep their 78 characters and the
  // search moves past the changed place. A stored value changes with it, which is why only the
  // number of records is compared at the end.
  for (size_t at = 0; (at = renamed.find("JONES     ", at)) != std::string::npos;) renamed.replace(at, 5, "other");
  // The ten digits begin after the 11 characters of "**Record # ". The new number is beyond 32
  // bits, whose largest is 4294967295.
  renamed.replace(11, 10, "9999999999");
  WriteText(Path("renamed.txt"), renamed);
  std::filesystem::remove(Path("back.db"));
  CopyStructure("wide.db", "back.db");
  ASSERT_EQ(Import("back.db", "renamed.txt", 1), 0);
  EXPECT_EQ(ReadModel(Path("back.db")).ActiveValues().size(), values.size());
}

TEST_F(DbTransferTest, ImportFailures) {
  ASSERT_EQ(Export("wide.db", "wide.txt", 1), 0);
  const std::string text = ReadText("wide.txt");
  const std::vector<std::string> lines = Lines(text);
  // Each call starts with a fresh back.db, so imported() counts the records of the latest import
  // alone.
  auto import = [&](const std::string& content) {
    WriteText(Path("in.txt"), content);
    std::filesystem::remove(Path("back.db"));
    CopyStructure("wide.db", "back.db");
    return Import("back.db", "in.txt", 1);
  };
  auto imported = [&] { return ReadModel(Path("back.db")).records.size(); };
  // The record number and only 55 '*' after it.
  EXPECT_EQ(import(lines[0].substr(0, 21) + std::string(55, '*') + "|\n" + text.substr(79)), qel::kAlertBadImport);
  EXPECT_EQ(imported(), 0u);
  // The last record without its last field's row: that record is not
  // appended, the ones before are.
  const size_t last = text.rfind("NIL ");
  // Going back 79 characters from the NIL row also takes off the '-' line before it, so the
  // closing line follows the TAG row directly. The import still returns 0.
  EXPECT_EQ(import(text.substr(0, last - 79) + std::string(77, '*') + "|\n"), 0);
  EXPECT_EQ(imported(), 2u);
  // A digit of a B value that is no hexadecimal digit ends the import.
  std::string bad = text;
  const size_t tag = bad.find("TAG ", bad.find("JONES"));
  // The value starts 21 characters into its line, after the 20 of the name column and the bar.
  // JONES is the second exported record, so the first is already in the archive when the import
  // stops.
  bad[tag + 21] = 'G';
  EXPECT_EQ(import(bad), qel::kAlertBadImport);
  EXPECT_EQ(imported(), 1u);
  // A date that does not fit the pattern.
  bad = text;
  const size_t when = bad.find("1999-12-31");
  // Index 4 is the first '-' of the date. A bad date has an alert of its own, apart from the one
  // for a malformed file.
  bad[when + 4] = '/';
  EXPECT_EQ(import(bad), qel::kAlertDbBadDate);
  EXPECT_EQ(imported(), 1u);
  // Empty files.
  EXPECT_EQ(import(""), qel::kAlertBadImport);
  EXPECT_EQ(Import("back.db", "missing.txt", 1), qel::kAlertCannotOpenImport);
  EXPECT_EQ(Import("back.db", "in.txt", 2), qel::kAlertBadMode);
}

TEST_F(DbTransferTest, ImportThroughAUniqueIndexGoesOnPastPresentKeys) {
  ASSERT_EQ(Export("wide.db", "wide.txt", 1), 0);
  ASSERT_EQ(Export("wide.db", "wide.bin", 0), 0);
  MakeArchive("keyed.db", kWide, {{"JONES", "present"}});
  ASSERT_EQ(MakeIndex("keyed.db", "keyed.ix", "NAME", false), 0);
  ASSERT_EQ(Reindex("keyed.db", "keyed.ix"), 0);
  const std::string index = " -ixname " + Q("keyed.ix");
  // SMITH goes in, JONES is refused and ADAMS still goes in after it. The alert says that a key
  // was refused, not that the import stopped there.
  EXPECT_EQ(Import("keyed.db", "wide.txt", 1, index), qel::kAlertNdxDuplicateKey);
  std::vector<std::string> names;
  for (const auto& r : ReadModel(Path("keyed.db")).records) names.push_back(Trimmed(r.values[0]));
  EXPECT_EQ(names, (std::vector<std::string>{"JONES", "SMITH", "ADAMS"}));
  EXPECT_EQ(WalkIndex(Read("keyed.ix"), KeyKind::kString).keys.size(), 3u);
  // By now all three names are in the index, so the raw import appends nothing and the names stay
  // as they were.
  EXPECT_EQ(Import("keyed.db", "wide.bin", 0, index), qel::kAlertNdxDuplicateKey);
  names.clear();
  for (const auto& r : ReadModel(Path("keyed.db")).records) names.push_back(Trimmed(r.values[0]));
  EXPECT_EQ(names, (std::vector<std::string>{"JONES", "SMITH", "ADAMS"}));
}

TEST_F(DbTransferTest, ArchivesOfNoFields) {
  MakeArchive("bare.db", {}, {{}, {}});
  ASSERT_EQ(Export("bare.db", "bare.bin", 0), 0);
  EXPECT_EQ(Read("bare.bin").size(), 0u);
  WriteText(Path("some.bin"), "some bytes");
  // Records here have no bytes, so reading them would never use up the file. The import has to
  // return all the same, and the count at the end shows that it adds nothing.
  EXPECT_EQ(Import("bare.db", "some.bin", 0), 0);
  ASSERT_EQ(Export("bare.db", "bare.txt", 1), 0);
  const std::vector<std::string> lines = Lines(ReadText("bare.txt"));
  // Two record lines without rows and the closing line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 21), "**Record # 0000000002");
  EXPECT_EQ(Import("bare.db", "bare.txt", 1), 0);
  EXPECT_EQ(ReadModel(Path("bare.db")).records.size(), 2u);
}

TEST_F(DbTransferTest, AFailingWriteIsReported) {
  ASSERT_EQ(Export("wide.db", "full.txt", 1), 0);
  // The size of a complete export places the limit in its middle, so that writing begins well and
  // fails partway. The complete file is removed before the second attempt.
  const size_t whole = Read("full.txt").size();
  std::filesystem::remove(Path("full.txt"));
  {
    qel::FullDiskAt limit(whole / 2);
    EXPECT_EQ(Export("wide.db", "full.txt", 1), qel::kAlertCannotWriteExport);
    EXPECT_EQ(Db("report -dbname " + Q("wide.db") + " -fdump " + Q("report.txt")), qel::kAlertCannotWriteExport);
  }
  {
    // The first two lines of the description take 87 characters, so the limit falls within the
    // third. This command reports a failed write with a different alert from the export and the
    // report.
    qel::FullDiskAt limit(100);
    EXPECT_EQ(Db("dispstru -dbname " + Q("wide.db") + " -fdump " + Q("s.txt")), qel::kAlertCannotWriteInfo);
  }
}

}  // namespace
}  // namespace dbtest
