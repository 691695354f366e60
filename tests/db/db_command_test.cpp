// The DB command: every sub-command through DB and through its single
// export on copies of the same files, the overwrite rule, the maintenance
// sub-commands and the single exports' own path.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "db/db_command.h"
#include "db_command_testing.h"

namespace dbtest {
namespace {

namespace fs = std::filesystem;

// Runs the sub-commands of DB against small archives and indexes built afresh for each test, then
// checks return codes and the files left on disk. The fixture supplies a source archive, two
// indexes, two differing destinations and text inputs. The table-driven test repeats each command
// line in two copies of those files, once through DB and once through the single export, and
// compares the directories byte for byte. The later tests go deeper into overwriting, emptying a
// destination, deleting, recalling, packing and rebuilding by reading archives and indexes back
// from their files.
const std::vector<FieldDef> kPeople = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 0, 2}, {"WHEN", 'D', 0, 0}, {"RAW", 'B', 4, 0}};
// Record numbers are positions counted from 1, so SMITH is 1 and YOUNG is 6. The names are all
// distinct, which lets a unique index on NAME hold them. Tests below rely on these positions and
// amounts, so a reordered row changes their expected numbers.
const std::vector<std::vector<std::string>> kPeopleRows = {
    {"SMITH", "12.5", "2024-01-02 03:04:05", "01020304"}, {"JONES", "7", "2023-05-06 07:08:09", "A0B0C0D0"},
    {"BROWN", "7", "2022-01-01 00:00:00", "FFFFFFFF"},    {"ADAMS", "100.25", "2021-12-31 23:59:59", "00000000"},
    {"WHITE", "0", "2020-02-29 12:00:00", "0F0F0F0F"},    {"YOUNG", "3.5", "2019-07-04 10:11:12", "12345678"},
};

// The files every row of the table starts from.
class DbFixtureTest : public DbCommandTest {
 protected:
  // Each test calls this itself before using the files. A failed ASSERT in here ends only this
  // function, not the calling test, so later failures in a test may stem from an incomplete
  // fixture.
  void MakeFixture() {
    // BROWN, record 3, is deleted before the indexes are filled, so both of them hold the five
    // active records only.
    MakeArchive("people.db", kPeople, kPeopleRows, {3});
    ASSERT_EQ(MakeIndex("people.db", "people.ix", "NAME", false), 0);
    ASSERT_EQ(Reindex("people.db", "people.ix"), 0);
    // This index permits equal keys, but with BROWN deleted the active amounts 12.5, 7, 100.25, 0
    // and 3.5 are all different.
    ASSERT_EQ(MakeIndex("people.db", "dup.ix", "AMOUNT", true), 0);
    ASSERT_EQ(Reindex("people.db", "dup.ix"), 0);
    // Shares NAME with people.db but has another layout, and cpydb still accepts it as a
    // destination. alien.db below has no field name in common with people.db and is refused as
    // incompatible.
    MakeArchive("other.db", {{"CODE", 'N', 0, 0}, {"NAME", 'C', 10, 0}}, {{"1", "OLD"}});
    ASSERT_EQ(MakeIndex("other.db", "other.ix", "NAME", false), 0);
    ASSERT_EQ(Reindex("other.db", "other.ix"), 0);
    MakeArchive("alien.db", {{"X", 'C', 2, 0}}, {});
    WriteText(Path("def.txt"), Definition(kPeople));
    // A semicolon stands where a definition line has commas, which makes creadb report a bad
    // definition.
    WriteText(Path("bad.txt"), "NAME ; C\n");
    // The import file comes from people.db itself. Importing it back succeeds without an index,
    // but with the unique people.ix the names are already present and the duplicate key alert is
    // expected.
    ASSERT_EQ(Db("expdb -dbname " + Q("people.db") + " -expname " + Q("imp.txt") + " -mode 1"), 0);
  }
};

// Every file of a directory, by name.
std::map<std::string, Bytes> Files(const std::string& dir) {
  // Subdirectories are skipped. The table test depends on this, because its fixture directory lies
  // inside the very directory being listed.
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename()] = ReadFile(e.path());
  return files;
}

// Runs `fn` with the working directory `dir`.
template <class Fn>
u16 In(const std::string& dir, Fn fn) {
  // The working directory belongs to the whole process, so it is put back before the result is
  // returned. Changing it lets one command text with relative names run unchanged in either copy.
  const fs::path back = fs::current_path();
  fs::current_path(dir);
  const u16 r = fn();
  fs::current_path(back);
  return r;
}

// The text must start with the sub-command word followed by a blank: Single cuts it there to
// choose the export, and the test looks the same word up in its table of names.
struct CommandCase {
  const char* text;  // names relative to the directory
  u16 result;
};

TEST_F(DbFixtureTest, EverySubCommandAloneAndThroughDb) {
  MakeFixture();
  // No row depends on an earlier one, since each starts from a new copy of the fixture. The
  // failing rows go just outside what the fixture holds: record 99 of six, field 9 of four, a key
  // field NOPE that does not exist, or an index file that is missing.
  const CommandCase cases[] = {
      {"creadb -dbname new.db -config def.txt", 0},
      {"creadb -dbname people.db -config def.txt", qel::kAlertOutputExists},
      {"creadb -dbname bad.db -config bad.txt", qel::kAlertDbBadDefinition},
      {"creaix -dbname people.db -ixname name2.ix -dup 0 -keydef NAME", 0},
      {"creaix -dbname people.db -ixname k.ix -dup 1 -keydef \"NOPE+1\"", qel::kAlertNdxBadKeyDefinition},
      {"cpydb -dbsrc people.db -dbdst copy.db", 0},
      {"cpydb -dbsrc people.db -dbdst other.db -record \"1-2\" -o", 0},
      {"cpydb -dbsrc people.db -dbdst copy.db -record \"2,99\"", qel::kAlertDbBadRecordNumber},
      {"cpydb -dbsrc people.db -dbdst people.db", qel::kAlertIncompatibleArchives},
      {"cpydb -dbsrc people.db -dbdst alien.db", qel::kAlertIncompatibleArchives},
      {"cpydbix -dbsrc people.db -dbdst other.db -ixname other.ix -del", 0},
      {"cpydbix -dbsrc people.db -dbdst other.db -ixname missing.ix", qel::kAlertNdxCannotOpen},
      {"expdb -dbname people.db -expname out.txt -mode 1", 0},
      {"expdb -dbname people.db -expname out.bin -mode 0 -ixname people.ix", 0},
      {"expdb -dbname people.db -expname out.txt -mode 2", qel::kAlertBadMode},
      {"impdb -dbname other.db -impname out.bin -mode 7", qel::kAlertBadMode},
      {"impdb -dbname people.db -impname imp.txt -mode 1", 0},
      {"impdb -dbname people.db -impname imp.txt -mode 1 -ixname people.ix", qel::kAlertNdxDuplicateKey},
      {"impdb -dbname people.db -impname missing.txt -mode 1", qel::kAlertCannotOpenImport},
      {"seek -dbsrc people.db -dbdst found.db -field NAME -match SMITH", 0},
      {"seek -dbsrc people.db -dbdst found.db -field AMOUNT -match 7 -op lt -record \"2-\"", 0},
      {"seek -dbsrc people.db -dbdst found.db -op GE", qel::kAlertBadOperator},
      {"seek -dbsrc people.db -dbdst none.db -field NAME -match NOBODY", qel::kAlertNdxKeyNotFound},
      {"seekix -dbsrc people.db -ixname people.ix -dbdst sel.db -field NAME -match JONES -op gt", 0},
      {"seekix -dbsrc people.db -ixname dup.ix -dbdst sel.db -field AMOUNT -match 7", 0},
      {"seekix -dbsrc people.db -ixname people.ix -dbdst sel.db -field AMOUNT -match 1", qel::kAlertFieldNotInKey},
      {"deleter -dbname people.db -record \"1,3-4\"", 0},
      {"deleter -dbname people.db -record \"2,99\"", qel::kAlertDbBadRecordNumber},
      {"deleter -dbname people.db", qel::kAlertMissingOption},
      {"recallr -dbname people.db -record \"3,5\"", 0},
      {"recallr -dbname people.db -record x", qel::kAlertDbBadRecordNumber},
      {"pack -dbname people.db", 0},
      {"pack -dbname people.db -ixname people.ix", 0},
      {"pack -dbname missing.db", qel::kAlertDbCannotOpen},
      {"dispstru -dbname people.db -fdump s.txt -ixname dup.ix", 0},
      {"dispstru -dbname missing.db -fdump s.txt", qel::kAlertDbCannotOpen},
      {"report -dbname people.db -fdump r.txt -range \"2,1\" -ixname people.ix", 0},
      {"report -dbname people.db -fdump r.txt -range 9", qel::kAlertBadFieldList},
      {"rebuild -dbname people.db -ixname dup.ix", 0},
      {"rebuild -dbname people.db -ixname missing.ix", qel::kAlertNdxCannotOpen},
  };
  // The name each single export is expected to write in its trace log. Through DB the log says DB
  // whatever the sub-command is.
  const std::map<std::string, std::string> names = {
      {"creadb", "CREADB"},   {"creaix", "CREAIX"},   {"cpydb", "CPYDB"},       {"cpydbix", "CPYDBIX"},
      {"expdb", "EXPDB"},     {"impdb", "IMPDB"},     {"seek", "SEEK"},         {"seekix", "SEEKIX"},
      {"deleter", "DELETER"}, {"recallr", "RECALLR"}, {"pack", "PACK"},         {"dispstru", "DISPSTRU"},
      {"report", "REPORT"},   {"rebuild", "REBUILD"},
  };
  const std::string fixture = Path("fixture"), viaDb = Path("db"), viaExport = Path("export");
  fs::create_directory(fixture);
  for (const auto& [name, bytes] : Files(dir_)) WriteFile(fixture + "/" + name, bytes);
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.text);
    for (const std::string& d : {viaDb, viaExport}) {
      // Removing the directory drops the outputs and the log of the previous row. It is also
      // needed for the copy, which by default fails on a file that already exists.
      fs::remove_all(d);
      fs::copy(fixture, d);
    }
    // Traced at level 2 into a log of each directory.
    const std::string text = std::string(c.text) + " -log2 trace.log";
    const u16 a = In(viaDb, [&] { return Db(text); });
    const u16 b = In(viaExport, [&] { return Single(text); });
    EXPECT_EQ(a, c.result);
    EXPECT_EQ(b, a);
    // Taken by value, because the log is removed from both maps before they are compared.
    std::map<std::string, Bytes> left = Files(viaDb), right = Files(viaExport);
    const std::string word = std::string(c.text).substr(0, std::string(c.text).find(' '));
    for (auto* files : {&left, &right}) {
      // at() throws when there is no trace.log, so commands that fail must have written their log
      // too.
      const std::string log(files->at("trace.log").begin(), files->at("trace.log").end());
      // The marker is 8 characters long, so the name begins at offset 8 of this piece and runs to
      // the next blank: "Code  : CREADB " gives "CREADB". Only the first such entry in the log is
      // looked at.
      const std::string first = log.substr(log.find("Code  : "), 40);
      EXPECT_EQ(first.substr(8, first.find(' ', 8) - 8), files == &left ? "DB" : names.at(word));
      // The logs differ by design in the name just checked, so they stay out of the byte
      // comparison.
      files->erase("trace.log");
    }
    // Equal counts, together with every left name being found on the right, mean that both
    // directories hold the same set of names.
    EXPECT_EQ(left.size(), right.size());
    for (const auto& [name, bytes] : left) {
      // Checked before the lookup below, since operator[] would insert an empty entry for a
      // missing name.
      ASSERT_TRUE(right.count(name)) << name;
      EXPECT_TRUE(bytes == right[name]) << name << " differs";
    }
  }
}

// ---- Files the sub-commands create ---------------------------------------

TEST_F(DbFixtureTest, AnExistingOutputNeedsO) {
  MakeFixture();
  struct OutputCase {
    std::string text;  // without -o
    std::string output;
  };
  // All cases write to the same name, so one loop can plant an old file there. cpydb is not among
  // them, because it appends to an existing destination instead of refusing it.
  const std::vector<OutputCase> cases = {
      {"creadb -dbname " + Q("out") + " -config " + Q("def.txt"), "out"},
      {"creaix -dbname " + Q("people.db") + " -ixname " + Q("out") + " -dup 1 -keydef NAME", "out"},
      {"expdb -dbname " + Q("people.db") + " -expname " + Q("out") + " -mode 1", "out"},
      {"expdb -dbname " + Q("people.db") + " -expname " + Q("out") + " -mode 0", "out"},
      {"dispstru -dbname " + Q("people.db") + " -fdump " + Q("out"), "out"},
      {"report -dbname " + Q("people.db") + " -fdump " + Q("out"), "out"},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.text);
    // What the command writes into a new file.
    std::filesystem::remove(Path(c.output));
    ASSERT_EQ(Db(c.text), 0);
    const Bytes fresh = Read(c.output);
    ASSERT_FALSE(fresh.empty());
    WriteText(Path(c.output), "old bytes");
    EXPECT_EQ(Db(c.text), qel::kAlertOutputExists);
    EXPECT_EQ(ReadText(c.output), "old bytes");
    EXPECT_EQ(Db(c.text + " -o"), 0);
    // Equality with the first run shows that the file was replaced as a whole, with nothing of the
    // old bytes kept or added to.
    EXPECT_TRUE(Read(c.output) == fresh);
  }
  // With o a command that fails leaves the old file as it was, and no
  // temporary beside it.
  WriteText(Path("out"), "old bytes");
  // The names are collected once the old file is in place, so any extra name found afterwards was
  // left by one of the failing commands.
  std::set<std::string> before;
  for (const auto& [name, bytes] : Files(dir_)) before.insert(name);
  EXPECT_EQ(Db("creadb -dbname " + Q("out") + " -config " + Q("bad.txt") + " -o"), qel::kAlertDbBadDefinition);
  EXPECT_EQ(Db("creaix -dbname " + Q("people.db") + " -ixname " + Q("out") + " -dup 0 -keydef NOPE -o"),
            qel::kAlertNdxBadKeyDefinition);
  EXPECT_EQ(Db("expdb -dbname " + Q("missing.db") + " -expname " + Q("out") + " -mode 1 -o"), qel::kAlertDbCannotOpen);
  // Field numbers start at 1, so a range of 0 is a bad list.
  EXPECT_EQ(Db("report -dbname " + Q("people.db") + " -fdump " + Q("out") + " -range 0 -o"), qel::kAlertBadFieldList);
  EXPECT_EQ(ReadText("out"), "old bytes");
  std::set<std::string> after;
  for (const auto& [name, bytes] : Files(dir_)) after.insert(name);
  EXPECT_EQ(after, before);
  // Without o a failure leaves no new file behind.
  EXPECT_EQ(Db("creadb -dbname " + Q("new.db") + " -config " + Q("bad.txt")), qel::kAlertDbBadDefinition);
  EXPECT_EQ(Db("creadb -dbname " + Q("new.db") + " -config " + Q("missing.txt")), qel::kAlertDbCannotOpenDefinition);
  EXPECT_EQ(Db("creaix -dbname " + Q("people.db") + " -ixname " + Q("new.ix") + " -dup 0 -keydef NOPE"),
            qel::kAlertNdxBadKeyDefinition);
  EXPECT_FALSE(std::filesystem::exists(Path("new.db")));
  EXPECT_FALSE(std::filesystem::exists(Path("new.ix")));
  // The archive's own file never becomes its index.
  const Bytes archive = Read("people.db");
  // Here o does not help: the target is the archive being indexed, and overwriting it would
  // destroy the source of the keys.
  EXPECT_EQ(Db("creaix -dbname " + Q("people.db") + " -ixname " + Q("people.db") + " -dup 0 -keydef NAME -o"),
            qel::kAlertNdxCannotCreate);
  EXPECT_TRUE(Read("people.db") == archive);
}

// Follows one destination through three copies: 5 active records at first, 6 after record 2 is
// appended, and 1 once o empties it before copying.
TEST_F(DbFixtureTest, CpydbWithOEmptiesTheDestination) {
  MakeFixture();
  ASSERT_EQ(Db("cpydb -dbsrc " + Q("people.db") + " -dbdst " + Q("copy.db")), 0);
  ASSERT_EQ(ReadModel(Path("copy.db")).records.size(), 5u);
  ASSERT_EQ(Db("cpydb -dbsrc " + Q("people.db") + " -dbdst " + Q("copy.db") + " -record 2"), 0);
  EXPECT_EQ(ReadModel(Path("copy.db")).records.size(), 6u);  // appended
  ASSERT_EQ(Db("cpydb -dbsrc " + Q("people.db") + " -dbdst " + Q("copy.db") + " -record 2 -o"), 0);
  const Model copy = ReadModel(Path("copy.db"));
  ASSERT_EQ(copy.records.size(), 1u);
  // Only the values are compared, because source record 2 has become record 1 of the copy.
  EXPECT_EQ(copy.records[0].values, ReadModel(Path("people.db")).Record(2).values);
  // The same file under two names is refused before anything is touched.
  const Bytes before = Read("people.db");
  // A symbolic link gives the file a second path, so comparing the names as text would not reveal
  // that they are the same. With o, emptying the destination would then wipe out the source.
  ASSERT_EQ(::symlink(Path("people.db").c_str(), Path("link.db").c_str()), 0);
  EXPECT_EQ(Db("cpydb -dbsrc " + Q("people.db") + " -dbdst " + Q("link.db") + " -o"), qel::kAlertIncompatibleArchives);
  EXPECT_EQ(Db("seek -dbsrc " + Q("link.db") + " -dbdst " + Q("people.db") + " -o"), qel::kAlertIncompatibleArchives);
  EXPECT_EQ(Db("cpydbix -dbsrc " + Q("people.db") + " -dbdst " + Q("link.db") + " -ixname " + Q("people.ix") + " -o"),
            qel::kAlertIncompatibleArchives);
  EXPECT_EQ(Db("seekix -dbsrc " + Q("people.db") + " -ixname " + Q("people.ix") + " -dbdst " + Q("link.db") +
               " -field NAME -match SMITH -o"),
            qel::kAlertIncompatibleArchives);
  EXPECT_TRUE(Read("people.db") == before);
}

// ---- Maintenance -------------------------------------------------------------

TEST_F(DbFixtureTest, DeleterAndRecallrWalkTheirList) {
  // Each row gives only the NAME. MakeArchive stops at the end of a row, so the other three fields
  // are never put.
  std::vector<std::vector<std::string>> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back({"R" + std::to_string(i)});
  MakeArchive("ten.db", kPeople, ten, {5});
  // Reads the archive from disk at every call, so it shows what the last command really stored.
  auto deleted = [&] {
    std::set<u32> out;
    for (const ModelRecord& r : ReadModel(Path("ten.db")).records)
      if (r.deleted) out.insert(r.number);
    return out;
  };
  const std::string db = " -dbname " + Q("ten.db");
  EXPECT_EQ(Db("deleter" + db + " -record \"2,99\""), qel::kAlertDbBadRecordNumber);
  // Record 2 was deleted before the walk reached 99, and that change stays despite the failure.
  // Record 5 was deleted from the start.
  EXPECT_EQ(deleted(), (std::set<u32>{2, 5}));
  // A record already deleted, or already active, is no failure.
  EXPECT_EQ(Db("deleter" + db + " -record \"5,6\""), 0);
  EXPECT_EQ(deleted(), (std::set<u32>{2, 5, 6}));
  EXPECT_EQ(Db("recallr" + db + " -record \"1,2\""), 0);
  EXPECT_EQ(deleted(), (std::set<u32>{5, 6}));
  EXPECT_EQ(Db("recallr" + db + " -record \"5,7-x\""), qel::kAlertDbBadRecordNumber);
  // Record 5 was recalled before the bad item ended the list, which leaves 6 alone. The header's
  // count of deleted records must agree.
  EXPECT_EQ(deleted(), (std::set<u32>{6}));
  EXPECT_EQ(ReadModel(Path("ten.db")).header.deleted, 1u);
  // The whole list: a range to the end (an empty value is refused by the
  // option parser).
  EXPECT_EQ(Db("deleter" + db + " -record \"1-\""), 0);
  EXPECT_EQ(deleted().size(), 10u);
  EXPECT_EQ(Db("deleter" + db + " -record \"\""), qel::kAlertBadValue);
}

TEST_F(DbFixtureTest, PackRenumbersAndRebuildsTheNamedIndex) {
  MakeFixture();
  // With BROWN already deleted, this leaves four records. Packing moves JONES from 2 to 1, ADAMS
  // from 4 to 2, WHITE from 5 to 3 and YOUNG from 6 to 4.
  ASSERT_EQ(Db("deleter -dbname " + Q("people.db") + " -record 1"), 0);
  const Bytes dupIndex = Read("dup.ix");
  // An index header stores this same value of its archive, as the creaix test below checks, so
  // pack has to preserve it.
  const u32 created = ReadModel(Path("people.db")).header.created;
  ASSERT_EQ(Db("pack -dbname " + Q("people.db") + " -ixname " + Q("people.ix")), 0);
  const Model packed = ReadModel(Path("people.db"));
  ASSERT_EQ(packed.records.size(), 4u);
  EXPECT_EQ(packed.header.deleted, 0u);
  EXPECT_EQ(packed.header.created, created);
  const WalkReport walk = WalkIndex(Read("people.ix"), KeyKind::kString);
  ASSERT_EQ(walk.fault, "");
  ASSERT_EQ(walk.keys.size(), 4u);
  EXPECT_EQ(walk.header.activeKeys, 4u);
  std::vector<std::string> names;
  // The walk gives keys in index order, not record order: ADAMS comes first but points to record
  // 2. Looking up each record number proves that the index uses the numbers valid after packing.
  for (const IndexKey& k : walk.keys) {
    const std::string key(k.key.begin(), k.key.end());
    names.push_back(key);
    EXPECT_EQ(packed.Record(k.record).values[0], key) << "record " << k.record;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ADAMS     ", "JONES     ", "WHITE     ", "YOUNG     "}));
  // An index not named is left as it was.
  EXPECT_TRUE(Read("dup.ix") == dupIndex);
  // rebuild makes it fit again.
  ASSERT_EQ(Db("rebuild -dbname " + Q("people.db") + " -ixname " + Q("dup.ix")), 0);
  const WalkReport amounts = WalkIndex(Read("dup.ix"), KeyKind::kDouble);
  ASSERT_EQ(amounts.fault, "");
  std::vector<u32> order;
  for (const IndexKey& k : amounts.keys) order.push_back(k.record);
  // In the new numbering these are WHITE, YOUNG, JONES and ADAMS.
  EXPECT_EQ(order, (std::vector<u32>{3, 4, 1, 2}));  // 0, 3.5, 7, 100.25
}

TEST_F(DbFixtureTest, CreaixAllowsDuplicatesForAnyNonzeroDup) {
  MakeFixture();
  // 65536 has its low 16 bits all zero, so it would count as 0 if the value were cut to a u16
  // before the test for zero. The header must hold 1 for it and for -1 alike.
  for (const char* dup : {"0", "1", "65536", "-1"}) {
    SCOPED_TRACE(dup);
    // The same index file is made on every pass, so from the second one on the command needs o.
    ASSERT_EQ(Db("creaix -dbname " + Q("people.db") + " -ixname " + Q("new.ix") + " -dup " + dup + " -keydef NAME -o"), 0);
    const IndexHeader h = ParseIndexHeader(Read("new.ix"));
    EXPECT_EQ(h.duplicates, std::string(dup) == "0" ? 0 : 1);
    EXPECT_EQ(h.definition, "NAME");
    EXPECT_EQ(h.archiveCreated, ReadModel(Path("people.db")).header.created);
  }
}

// ---- The single exports' own path ------------------------------------------

TEST_F(DbFixtureTest, SingleExportsPutTheirWordInFront) {
  MakeFixture();
  // The text of a single export holds no sub-command word: a word there is
  // an unexpected one.
  EXPECT_EQ(Single("deleter deleter -dbname " + Q("people.db") + " -record 1"), qel::kAlertNoDelimiter);
  // Starts at a value no call here should return, so that a status left unwritten shows up.
  u16 status = 0xFFFF;
  EXPECT_EQ(DELETER(nullptr, nullptr, &status), 2);
  EXPECT_EQ(status, 2);
  const std::string text = "-dbname " + Q("people.db") + " -record 1";
  const u32 n = static_cast<u32>(text.size());
  // The text and its count are valid this time, so the 2 comes from the null status pointer alone.
  EXPECT_EQ(DELETER(text.c_str(), &n, nullptr), 2);
  // Only the counted characters are read.
  const std::string longer = text + " -o -nonsense";
  // n still counts the shorter text, so the call ends its reading before " -o -nonsense" and
  // succeeds.
  EXPECT_EQ(DELETER(longer.c_str(), &n, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(ReadModel(Path("people.db")).Record(1).deleted);
}

}  // namespace
}  // namespace dbtest
