// The structure description and the column report of the DB command: the
// description against a text built here from the header bytes, the report's
// columns read back from its lines.
#include <gtest/gtest.h>

#include <ctime>

#include "db_command_testing.h"

namespace dbtest {
namespace {

class DbReportTest : public DbCommandTest {
 protected:
  // Every call dumps to the same r.txt, so a test must read one report's lines before it asks for
  // the next. The text in more is joined on as it stands and must therefore begin with a space.
  u16 Report(const std::string& archive, const std::string& more = "") {
    return Db("report -dbname " + Q(archive) + " -fdump " + Q("r.txt") + more + " -o");
  }
  std::vector<std::string> ReportLines() {
    const std::string text = ReadText("r.txt");
    EXPECT_TRUE(!text.empty() && text.back() == '\n');
    return Lines(text);
  }
};

// The columns of a report line: the texts between the '|' at the given
// ends.
std::vector<std::string> Columns(const std::string& line, const std::vector<u32>& widths) {
  // Each width takes w characters and the '|' after them, so the widths plus their count must make
  // 78: {19, 57} reads 0 to 18, a bar at 19, 20 to 76, a bar at 77. A line too short for its
  // widths makes at() or substr() throw, which ends the test.
  std::vector<std::string> out;
  size_t at = 0;
  for (u32 w : widths) {
    out.push_back(line.substr(at, w));
    EXPECT_EQ(line.at(at + w), '|') << line;
    at += w + 1;
  }
  EXPECT_EQ(at, 78u) << line;
  return out;
}

// Every line 78 characters; the header row, the '*' line, then each
// record's row and a '-' line. The rows' columns run together.
std::vector<std::vector<std::string>> ReadReport(const std::vector<std::string>& lines, const std::vector<u32>& widths) {
  const std::string stars = std::string(77, '*') + "|", dashes = std::string(77, '-') + "|";
  // Row 0 collects the header, and the '*' line and each '-' line open a fresh row behind what was
  // read. The result therefore holds one row more than there are records, and a report without
  // records gives the header alone.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(widths.size()));
  bool header = true;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.size(), 78u) << line;
    if (line == stars) {
      // The flag holds the order of the separators: a second '*' line fails here, a '-' line
      // before the '*' line fails below, and a report with no '*' line fails after the loop.
      EXPECT_TRUE(header);
      header = false;
      rows.emplace_back(widths.size());
    } else if (line == dashes) {
      EXPECT_FALSE(header);
      rows.emplace_back(widths.size());
    } else {
      const std::vector<std::string> cols = Columns(line, widths);
      // A value too long for its column goes on in the same column of the next line, so appending
      // the pieces, blanks included, restores it.
      for (size_t i = 0; i < cols.size(); ++i) rows.back()[i] += cols[i];
    }
  }
  EXPECT_FALSE(header);
  rows.pop_back();  // after the last line
  return rows;
}

// Only blanks at the end go; leading ones stay, so a value shifted to the right in its column
// still fails a comparison.
std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST_F(DbReportTest, ColumnsShareTheLine) {
  // The last argument lists the records to delete, counted from 1: {3} takes out GONE, which
  // leaves the header and two rows.
  MakeArchive("cc.db", {{"FIRST", 'C', 10, 0}, {"SECONDFIELDWITHALONGNAME", 'C', 30, 0}},
              {{"ONE", "a text that is longer than its column of fifty-seven"}, {"TWO", ""}, {"GONE", "x"}}, {3});
  ASSERT_EQ(Report("cc.db"), 0);
  // Two bars leave 76 positions of the 78. Sizes 10 and 30 stand as 1 to 3, which gives 19 and 57.
  std::vector<std::vector<std::string>> rows = ReadReport(ReportLines(), {19, 57});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Trimmed(rows[0][0]), "FIRST");
  EXPECT_EQ(Trimmed(rows[0][1]), "SECONDFIELDWITHALONGNAME");
  EXPECT_EQ(Trimmed(rows[1][0]), "ONE");
  // The field keeps only 30 characters of the longer text, so the comparison stops there although
  // the column has 57 positions.
  EXPECT_EQ(rows[1][1].substr(0, 30), std::string("a text that is longer than its column of fifty-seven").substr(0, 30));
  EXPECT_EQ(Trimmed(rows[2][0]), "TWO");

  MakeArchive("nb.db", {{"AMOUNT", 'N', 0, 2}, {"TAG", 'B', 4, 0}},
              {{"12.5", "DEADBEEF"}, {"1e80", "00010203"}});
  ASSERT_EQ(Report("nb.db"), 0);
  // The widths fit a weight of 20 for the number and 8 for the eight digits of B(4): 76 * 20 / 28
  // is 54 and 76 * 8 / 28 is 21, both cut down, and the position left over goes to the first
  // column.
  rows = ReadReport(ReportLines(), {55, 21});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Trimmed(rows[1][0]), "12.50");
  EXPECT_EQ(Trimmed(rows[1][1]), "DEADBEEF");
  // A number is shown whole, over as many lines as it needs.
  char big[200];
  // The expected text comes from the number stored in the record, printed with AMOUNT's two
  // decimals. AMOUNT is the first field, so its bytes start at 0. Keep this in one statement,
  // since a temporary model would not outlive it.
  std::snprintf(big, sizeof big, "%.2f", UnpackNumber(&ReadModel(Path("nb.db")).Record(2).fields[0]));
  // 81 digits, the point and two decimals make 84, so in a column of 55 the number needs a second
  // line, which ReadReport joins to the first.
  EXPECT_EQ(std::string(big).size(), 84u);
  EXPECT_EQ(Trimmed(rows[2][0]), big);

  // range 2,1 puts the second field first; through an index the rows come
  // in key order.
  MakeArchive("three.db", {{"A", 'C', 5, 0}, {"B", 'N', 0, 0}, {"C", 'D', 0, 0}},
              {{"zz", "1", "2024-01-01 00:00:00"}, {"aa", "2", "2023-01-01 00:00:00"}});
  // The key order, aa before zz, is the reverse of the record order, so a report that passed over
  // the index would fail the checks below.
  ASSERT_EQ(MakeIndex("three.db", "three.ix", "A", false), 0);
  ASSERT_EQ(Reindex("three.db", "three.ix"), 0);
  ASSERT_EQ(Report("three.db", " -range \"2,1\" -ixname " + Q("three.ix")), 0);
  // B (N, weight 20) and A (C(5), weight 10) share 76: 50 and 25, one more for B.
  rows = ReadReport(ReportLines(), {51, 25});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Trimmed(rows[0][0]), "B");
  EXPECT_EQ(Trimmed(rows[0][1]), "A");
  EXPECT_EQ(Trimmed(rows[1][0]), "2");
  EXPECT_EQ(Trimmed(rows[1][1]), "aa");
  EXPECT_EQ(Trimmed(rows[2][1]), "zz");
}

TEST_F(DbReportTest, FieldListsAndEdgeWidths) {
  std::vector<FieldDef> many;
  for (int i = 1; i <= 39; ++i) many.push_back({"F" + std::to_string(i), 'C', static_cast<u32>(i), 0});
  MakeArchive("many.db", many, {{"x"}});
  // 39 columns with their bars would leave 39 positions for text, and the command refuses them.
  // The same alert answers a field past the last one, field 0, as fields count from 1, and a list
  // entry that is no number.
  EXPECT_EQ(Report("many.db"), qel::kAlertBadFieldList);
  EXPECT_EQ(Report("many.db", " -range 40"), qel::kAlertBadFieldList);
  EXPECT_EQ(Report("many.db", " -range 0"), qel::kAlertBadFieldList);
  EXPECT_EQ(Report("many.db", " -range \"3,x\""), qel::kAlertBadFieldList);
  // 38 fields fit: some columns get no position at all.
  ASSERT_EQ(Report("many.db", " -range \"1-38\""), 0);
  // Only the length is checked: 38 bars leave 40 positions for sizes that add up to 741, so F1's
  // share rounds down to nothing.
  for (const std::string& line : ReportLines()) EXPECT_EQ(line.size(), 78u) << line;

  // Fields of size 0 share the line alike.
  MakeArchive("nil.db", {{"A", 'C', 0, 0}, {"B", 'B', 0, 0}, {"C", 'C', 0, 0}}, {{}, {}});
  ASSERT_EQ(Report("nil.db"), 0);
  // Three bars leave 75 positions, 25 for each column. The two records hold no data, yet each
  // still has its row.
  const std::vector<std::vector<std::string>> rows = ReadReport(ReportLines(), {25, 25, 25});
  EXPECT_EQ(rows.size(), 3u);

  // No active record, or no record at all: the header row and the '*' line.
  MakeArchive("none.db", {{"NAME", 'C', 8, 0}}, {{"x"}}, {1});
  MakeArchive("void.db", {{"NAME", 'C', 8, 0}}, {});
  for (const char* archive : {"none.db", "void.db"}) {
    ASSERT_EQ(Report(archive), 0);
    // The only column takes all 77 positions before the bar, four for the name and 73 blanks. No
    // '-' line follows, since it would close a record.
    EXPECT_EQ(ReportLines(),
              (std::vector<std::string>{"NAME" + std::string(73, ' ') + "|", std::string(77, '*') + "|"}));
  }
}

// ---- dispstru ----------------------------------------------------------------

std::string Utc(u32 seconds) {
  // gmtime_r wants a pointer to a time_t, so the 32-bit seconds are widened first. It works in
  // UTC, which keeps the expected text free of the machine's time zone.
  const time_t t = seconds;
  struct tm tm;
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string Environment(u8 code) {
  static const std::map<u8, std::string> names = {
      {0x00, "PC DOS"}, {0x10, "GCOS/7"}, {0x20, "VAX VMS"}, {0x30, "AS/400"},  {0x40, "MVS"}, {0x50, "CMS"},
      {0x60, "UNIX"},   {0x70, "OS/2"},   {0x80, "TANDEM"},  {0x90, "VSE"}, {0xA0, "AMIGAOS"}, {0xB0, "MAC"}};
  // The code must match exactly: 0x60 gives UNIX, while 0x05 is in no entry and gives UNKNOWN.
  auto it = names.find(code);
  return it == names.end() ? "UNKNOWN" : it->second;
}

template <class... Args>
std::string Format(const char* format, Args... args) {
  // snprintf cuts what goes beyond 511 characters. The arguments pass through as C varargs, so
  // strings must come in as c_str() and the types must suit the format.
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The description as the header bytes of the files give it.
std::string Described(const std::string& archive, const std::string& index) {
  // The names are printed as given, so callers pass whole paths from Path(). An empty index name
  // ends the text after the archive's part.
  const std::string rule(59, '-');
  const Bytes file = ReadFile(archive);
  const Archive a = Parse(file);
  std::string s = rule + "\nInformazioni sull'archivio\n" + rule + "\n";
  s += "Nome del file:               " + archive + "\n";
  s += Format("Versione:                    0x%x\n", a.version);
  s += "Ambiente di creazione:       " + Environment(a.creationEnv) + "\n";
  s += "Ambiente di modifica:        " + Environment(a.modificationEnv) + "\n";
  s += "Data di creazione:           " + Utc(a.created) + "\n";
  s += "Data di modifica:            " + Utc(a.modified) + "\n";
  s += Format("Dimensioni di un record:     %u\n", a.recordSize);
  // The header's record count includes the deleted ones: 3 records with 1 deleted show 2 active.
  s += Format("Numero di record attivi:     %u\n", a.records - a.deleted);
  s += Format("Numero di record cancellati: %u\n", a.deleted);
  s += Format("Numero di campi:             %u\n", a.fieldCount);
  s += "N.  Campo                                    Tipo Dim  Dec\n";
  for (size_t i = 0; i < a.fields.size(); ++i) {
    const Field& f = a.fields[i];
    // The type is an index into the letters, 0 for C up to 3 for D. The name is printed without a
    // width, so the columns line up only through the padding it brings along.
    s += Format("%-3u %s %c    %4u %3d\n", static_cast<unsigned>(i + 1), f.name.c_str(), "CNBD"[f.type], f.size,
                f.decimals);
  }
  s += rule + "\n";
  if (index.empty()) return s;
  const IndexHeader h = ParseIndexHeader(ReadFile(index));
  s += "Informazioni sull'indice\n" + rule + "\n";
  s += "Nome del file:            " + index + "\n";
  s += Format("Versione:                 0x%x\n", h.version);
  s += "Ambiente di creazione:    " + Environment(h.environment) + "\n";
  s += "Data di creazione:        " + Utc(h.created) + "\n";
  s += "Data di modifica:         " + Utc(h.modified) + "\n";
  // The line asks whether keys are unique, the header whether duplicates may occur, so the answer
  // is turned round.
  s += std::string("Chiavi univoche:          ") + (h.duplicates ? "No" : "Si") + "\n";
  s += Format("Numero di chiavi attive:  %u\n", h.activeKeys);
  s += "Chiave di definizione:    " + h.definition + "\n";
  s += rule + "\n";
  return s;
}

TEST_F(DbReportTest, DispstruDescribesTheHeaders) {
  const std::string name40(40, 'L');
  MakeArchive("a.db", {{"NAME", 'C', 30, 0}, {"AMOUNT", 'N', 0, 2}, {"WHEN", 'D', 0, 0}, {"RAW", 'B', 1234, 0},
                       {name40, 'C', 1, 0}},
              {{"A"}, {"B"}, {"C"}}, {2});
  gClock = 1700003600;
  ASSERT_EQ(MakeIndex("a.db", "dup.ix", "upper(NAME) + WHEN", true), 0);
  ASSERT_EQ(Reindex("a.db", "dup.ix"), 0);
  // This index is not reindexed, so its header is described as creation left it.
  ASSERT_EQ(MakeIndex("a.db", "unique.ix", "AMOUNT", false), 0);
  // Header bytes that no archive of this system writes: other environments.
  Bytes file = Read("a.db");
  // One code that Environment knows and one that it does not, so both of its outcomes are
  // compared. The header is stamped again after both edits and before the bytes go back to the
  // file.
  file[3] = 0x60;
  file[4] = 0x05;
  RestampHeader(file);
  WriteFile(Path("a.db"), file);

  ASSERT_EQ(Db("dispstru -dbname " + Q("a.db") + " -fdump " + Q("s.txt")), 0);
  EXPECT_EQ(ReadText("s.txt"), Described(Path("a.db"), ""));
  ASSERT_EQ(Db("dispstru -dbname " + Q("a.db") + " -fdump " + Q("s.txt") + " -ixname " + Q("dup.ix") + " -o"), 0);
  EXPECT_EQ(ReadText("s.txt"), Described(Path("a.db"), Path("dup.ix")));
  // Described takes the flag from the same header, so this fixed text pins the answer for an index
  // that allows duplicates on its own.
  EXPECT_NE(ReadText("s.txt").find("Chiavi univoche:          No\n"), std::string::npos);
  ASSERT_EQ(Db("dispstru -dbname " + Q("a.db") + " -fdump " + Q("s.txt") + " -ixname " + Q("unique.ix") + " -o"), 0);
  EXPECT_EQ(ReadText("s.txt"), Described(Path("a.db"), Path("unique.ix")));
  // The file is made before the archive is opened and stays.
  EXPECT_EQ(Db("dispstru -dbname " + Q("missing.db") + " -fdump " + Q("t.txt")), qel::kAlertDbCannotOpen);
  EXPECT_EQ(ReadText("t.txt"), "");
}

}  // namespace
}  // namespace dbtest
