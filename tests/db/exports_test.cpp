// The archive exports: handles, argument checks, field information, and the
// life cycle of an archive (delete, undelete, pack, clear).
#include <cstring>
#include <functional>
#include <set>

#include "archive_oracle.h"
#include "testing.h"
#include "support/function_table.h"
#include "support/memory.h"

namespace {

using namespace dbtest;

// Collects the bare file names in a directory as a sorted set, so a whole directory can be
// compared with one expected set whatever order the iterator gives. Tests use it to show that a
// call left no extra file behind.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Gives each test a fresh, closed a.db with three fields and no records. A record is an 8 byte
// prefix followed by the fields in definition order, here 4, 8 and 19 bytes, which is why the
// tests can reach into raw record bytes at fixed offsets.
class Exports : public DbTest {
 protected:
  // The base SetUp runs first because Create works in the directory the base fixture provides. The
  // archive is created but not opened, so a test opens it with a variable of its own.
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_EQ(Create("a.db", "NAME, C, 4\nAmount, N, 0, 2\nwhen, D\n"), 0);
  }
  // Appends records whose NAME fields are the given texts.
  void Fill(u32* h, const std::vector<std::string>& names) {
    // Each text is taken by value because it is forced to exactly 4 characters: "r1" becomes "r1
    // ", and a longer text would be cut. Amount and when keep whatever INITREC gave them. The
    // ASSERT macros return from Fill alone, so a failure is recorded but the calling test runs on.
    u16 status, one = 1;
    for (std::string name : names) {
      name.resize(4, ' ');
      ASSERT_EQ(INITREC(h, &status), 0);
      ASSERT_EQ(PUTFLD(h, &one, name.c_str(), nullptr, &status), 0);
      ASSERT_EQ(ADDREC(h, &status), 0);
    }
  }
  // Reads the NAME text of record n, counted from 1, straight from the file bytes. The field
  // starts at offset 8, after the record prefix, and ends before offset 12.
  std::string NameField(const Bytes& file, const Archive& a, u32 n) {
    Bytes r = RecordOf(file, a, n);
    return std::string(r.begin() + 8, r.begin() + 12);
  }
};

// Follows one handle variable through open, refused open, close and reopen. The rule under test is
// that a variable must be 0 before OPENDB, that a successful close sets it back to 0, and that a
// refused call leaves the id as it was.
TEST_F(Exports, HandleVariable) {
  u32 h = 0, other = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  ASSERT_GE(h, 1u);
  ASSERT_LE(h, 256u);
  const u32 first = h;
  // A variable that holds an id opens nothing.
  other = h;
  // The variable already holds an open id, so the answer is 100 and the id is not overwritten.
  // Overwriting it would lose the one value that can close the archive.
  EXPECT_EQ(Open("a.db", &other), 100);
  EXPECT_EQ(other, h);
  // That alert still stands: CLOSEDB closes and answers with it.
  EXPECT_EQ(Close(&h), 100);
  // The answer was 100, yet the variable is 0: the return value alone does not tell whether the
  // close took place.
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(Close(&h), 100);
  // A copy of the freed id stands for a caller that kept an old handle. Closing it must fail and,
  // unlike a real close, must not zero the variable.
  u32 stale = first;
  EXPECT_EQ(Close(&stale), 100);
  EXPECT_EQ(stale, first);
  // Ids are given in rotation: the freed one does not come back at once.
  ASSERT_EQ(Open("a.db", &h), 0);
  // The next id follows the last one and wraps after 256: first = 1 gives 2, and first = 256 gives
  // 256 % 256 + 1 = 1. Because of this the stale copy still names nothing in the check below.
  EXPECT_EQ(h, first % 256 + 1);
  u16 count, status;
  EXPECT_EQ(FLDCOUNT(&stale, &count, &status), 100);
  EXPECT_EQ(FLDCOUNT(&h, &count, &status), 0);
  EXPECT_EQ(count, 3);
  // CLOSEDB needs a status pointer; without one it closes nothing.
  EXPECT_EQ(CLOSEDB(&h, nullptr), 2);
  EXPECT_EQ(CLOSEDB(nullptr, &status), 2);
  // This successful call shows that neither refused CLOSEDB closed the archive. It also leaves no
  // alert standing, which the last Close needs in order to answer 0.
  EXPECT_EQ(FLDCOUNT(&h, &count, &status), 0);
  EXPECT_EQ(Close(&h), 0);
}

// A close made while an earlier alert stands must still do its work but report the earlier alert,
// so the first cause is not hidden by a later success or failure.
TEST_F(Exports, CloseKeepsAnAlertThatStandsAtEntry) {
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  Fill(&h, {"one"});
  u32 n = 1;
  u16 status;
  ASSERT_EQ(DELREC(&h, &n, &status), 0);
  // Deleting a record that is already deleted raises 113. That alert is left standing on purpose
  // as the state in which CLOSEDB is entered.
  ASSERT_EQ(DELREC(&h, &n, &status), 113);
  EXPECT_EQ(CLOSEDB(&h, &status), 113);
  EXPECT_EQ(status, 113);
  EXPECT_EQ(h, 0u);
  // The archive was closed all the same, its header rewritten.
  Archive a = Parse(Read("a.db"));
  // A deleted record stays in the record count, so one record that was added and then deleted
  // reads as records 1 and deleted 1.
  EXPECT_EQ(a.records, 1u);
  EXPECT_EQ(a.deleted, 1u);
  // Even a failure of the close itself leaves the earlier alert.
  qel::StatusWord = 113;
  // Id 7 is not open, so this close would by itself answer 100; the 113 set just before must win.
  u32 stale = 7;
  EXPECT_EQ(CLOSEDB(&stale, &status), 113);
}

// The disk fills while records are added: once while they are still in the
// cache (CLOSEDB fails), once while ADDREC must write some back. Either way
// the header in the file counts only records whose bytes are whole there,
// so the reopened archive shows every one of them, reads each, takes the
// next ADDREC after them and packs.
TEST_F(Exports, AFullDiskLosesNoRecordTheHeaderCounts) {
  // Each case pairs a file size limit with more records than fit. A record takes 8 + 4 + 8 + 19 =
  // 39 bytes, so 1000 records need 39000 bytes against a limit of 32768, and 100000 need 3900000
  // against 524288.
  struct Case {
    rlim_t limit;
    u32 records;
  } cases[] = {{32 * 1024, 1000}, {512 * 1024, 100000}};
  // Makes a 4 digit NAME from the record number, so each record read back can be checked against
  // its position. Numbers wrap at 10000: record 12345 carries "2345".
  auto name = [](u32 i) {
    char text[8];
    std::snprintf(text, sizeof text, "%04u", i % 10000);
    return std::string(text, 4);
  };
  u16 one = 1, status = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    ASSERT_EQ(Create("full.db", "NAME, C, 4\nAmount, N, 0, 2\nwhen, D\n"), 0);
    u32 h = 0, failed = 0;
    {
      // The limit object lives in this inner scope, which ends after Close. The checks that
      // follow, and the later append and pack, run outside it.
      qel::FullDiskAt full(c.limit);
      ASSERT_EQ(Open("full.db", &h), 0);
      for (u32 i = 1; i <= c.records; ++i) {
        INITREC(&h, &status);
        PUTFLD(&h, &one, name(i).c_str(), nullptr, &status);
        // Adding goes on after a failure, as a careless caller might do, and failed keeps the
        // number of the first refused record. Records taken after that point must not upset what
        // the header counts.
        if (ADDREC(&h, &status) != 0 && !failed) failed = i;
      }
      EXPECT_NE(Close(&h), 0);
    }
    // In the small case each ADDREC succeeds and the shortage shows at Close; in the large case
    // some ADDREC must already have failed. The comparison checks both directions at once.
    EXPECT_EQ(failed != 0, c.records == 100000) << failed;
    const Archive a = Parse(Read("full.db"));
    ASSERT_TRUE(a.headerCrcOk);
    const uint64_t size = std::filesystem::file_size(Path("full.db"));
    // The end of the last counted record must lie inside the file. The product is widened to 64
    // bits before multiplying so that it cannot wrap.
    EXPECT_LE(a.headerSize + uint64_t{a.records} * a.recordSize, size);
    // Every block below the one that could not be written is counted.
    EXPECT_GE(a.headerSize + uint64_t{a.records + 1} * a.recordSize, c.limit / 4096 * 4096);
    ASSERT_EQ(Open("full.db", &h), 0);
    u32 count = 0;
    ASSERT_EQ(RECCOUNT(&h, &count, &status), 0);
    EXPECT_EQ(count, a.records);
    char field[5] = {};
    // Reads every counted record through the exports. A lost, shifted or half written record would
    // show as a failed GETREC or as a NAME that does not match its number.
    for (u32 n = 1; n <= count; ++n) {
      ASSERT_EQ(GETREC(&h, &n, &status), 0) << n;
      ASSERT_EQ(GETFLD(&h, &one, field, nullptr, &status), 0);
      ASSERT_EQ(std::string(field, 4), name(n)) << n;
    }
    Fill(&h, {"next"});
    ASSERT_EQ(Close(&h), 0);
    const u16 length = static_cast<u16>(Path("full.db").size());
    ASSERT_EQ(PACKDB(Path("full.db").c_str(), &length, &status), 0);
    ASSERT_EQ(Open("full.db", &h), 0);
    ASSERT_EQ(RECCOUNT(&h, &count, &status), 0);
    // No record was deleted, so packing must keep them all, the one added after the reopen
    // included.
    EXPECT_EQ(count, a.records + 1);
    // The last two records are the seam between old and new data: number count must be "next", and
    // count - 1 must still carry the name made from its own number.
    u32 last = count, before = count - 1;
    ASSERT_EQ(GETREC(&h, &last, &status), 0);
    ASSERT_EQ(GETFLD(&h, &one, field, nullptr, &status), 0);
    EXPECT_EQ(std::string(field, 4), "next");
    ASSERT_EQ(GETREC(&h, &before, &status), 0);
    ASSERT_EQ(GETFLD(&h, &one, field, nullptr, &status), 0);
    EXPECT_EQ(std::string(field, 4), name(before));
    ASSERT_EQ(Close(&h), 0);
  }
}

// Fills the archive handle table directly with 256 dummy entries, which avoids opening 256 files.
// OPENDB must then answer 101 and leave the caller's variable at 0.
TEST_F(Exports, FullHandleTable) {
  static int dummy[256];
  for (int i = 0; i < 256; ++i) ASSERT_NE(qel::HdlAlloc(&qel::DbHandle, &dummy[i], qel::kHdlArchive), 0u);
  u32 h = 0;
  EXPECT_EQ(Open("a.db", &h), 101);
  EXPECT_EQ(h, 0u);
  // With one slot freed, the search for a free id must find 5 wherever the rotation stands, since
  // the other 255 are taken.
  qel::HdlFree(&qel::DbHandle, 5, qel::kHdlArchive);
  EXPECT_EQ(Open("a.db", &h), 0);
  EXPECT_EQ(h, 5u);
  EXPECT_EQ(Close(&h), 0);
}

// Each call with one required pointer missing, or an unknown handle:
// alert 2 or 100, raised without a parameter number, returned whether or
// not a status pointer is given.
TEST_F(Exports, ArgumentChecks) {
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  Fill(&h, {"abcd"});
  // Id 200 is never opened here, so it serves as the unknown handle. The output variables can stay
  // unset because each call that receives them is refused and nothing reads them afterwards.
  u32 unknown = 200, n = 1, u32out;
  u16 field = 1, u16out, nameLen = 4, status;
  char text[256];
  double x;
  // The lambdas below capture by reference and pass c_str() pointers, so these strings and lengths
  // must outlive the whole table and must not change while it runs.
  std::string path = Path("a.db"), def = Path("def.txt");
  const u16 pathLen = static_cast<u16>(path.size()), defLen = static_cast<u16>(def.size()), tooLong = 256;
  const std::string longName(300, 'a');
  // One row is one refused call. The row takes the status pointer as its argument so that the same
  // call can be made both with and without one.
  struct Case {
    const char* what;
    std::function<u16(u16*)> call;
    u16 alert;
  } cases[] = {
      {"OPENDB handle", [&](u16* s) { return OPENDB(nullptr, path.c_str(), &pathLen, s); }, 2},
      {"OPENDB name", [&](u16* s) { u32 v = 0; return OPENDB(&v, nullptr, &pathLen, s); }, 2},
      {"OPENDB length", [&](u16* s) { u32 v = 0; return OPENDB(&v, path.c_str(), nullptr, s); }, 2},
      {"OPENDB long name", [&](u16* s) { u32 v = 0; return OPENDB(&v, longName.c_str(), &tooLong, s); }, 2},
      {"CREATEDB name", [&](u16* s) { return CREATEDB(nullptr, &pathLen, def.c_str(), &defLen, s); }, 2},
      {"CREATEDB definition", [&](u16* s) { return CREATEDB(path.c_str(), &pathLen, def.c_str(), nullptr, s); }, 2},
      {"PUTREC handle", [&](u16* s) { return PUTREC(nullptr, &n, s); }, 2},
      {"PUTREC unknown", [&](u16* s) { return PUTREC(&unknown, &n, s); }, 100},
      {"PUTREC number", [&](u16* s) { return PUTREC(&h, nullptr, s); }, 2},
      {"DELREC number", [&](u16* s) { return DELREC(&h, nullptr, s); }, 2},
      {"UNDELREC unknown", [&](u16* s) { return UNDELREC(&unknown, &n, s); }, 100},
      {"PUTFLD field", [&](u16* s) { return PUTFLD(&h, nullptr, text, &x, s); }, 2},
      {"GETREC unknown", [&](u16* s) { return GETREC(&unknown, &n, s); }, 100},
      {"GETAPUT number", [&](u16* s) { return GETAPUT(&h, nullptr, s); }, 2},
      {"GETRECA number", [&](u16* s) { return GETRECA(&h, nullptr, s); }, 2},
      {"FLDSIZE out", [&](u16* s) { return FLDSIZE(&h, &field, nullptr, s); }, 2},
      {"FLDNUM name", [&](u16* s) { return FLDNUM(&h, nullptr, &nameLen, &u16out, s); }, 2},
      {"FLDNUM out", [&](u16* s) { return FLDNUM(&h, "NAME", &nameLen, nullptr, s); }, 2},
      {"DBNAME out", [&](u16* s) { return DBNAME(&h, nullptr, &u16out, s); }, 2},
      {"DBNAME length", [&](u16* s) { return DBNAME(&h, text, nullptr, s); }, 2},
      {"FLDNAME out", [&](u16* s) { return FLDNAME(&h, &field, nullptr, &u16out, s); }, 2},
      {"FLDTYPE out", [&](u16* s) { return FLDTYPE(&h, &field, nullptr, s); }, 2},
      {"FLDCOUNT unknown", [&](u16* s) { return FLDCOUNT(&unknown, &u16out, s); }, 100},
      {"RECCOUNT out", [&](u16* s) { return RECCOUNT(&h, nullptr, s); }, 2},
      {"DELCOUNT handle", [&](u16* s) { return DELCOUNT(nullptr, &u32out, s); }, 2},
      {"RECSIZE out", [&](u16* s) { return RECSIZE(&h, nullptr, s); }, 2},
      {"RECNUM unknown", [&](u16* s) { return RECNUM(&unknown, &u32out, s); }, 100},
      {"ISRECASC flag", [&](u16* s) { return ISRECASC(&h, &n, nullptr, s); }, 2},
      {"ISRECDEL number", [&](u16* s) { return ISRECDEL(&h, nullptr, &u16out, s); }, 2},
      {"GETFLD value", [&](u16* s) { return GETFLD(&h, &field, nullptr, &x, s); }, 2},
      {"COPYSTRU source", [&](u16* s) { return COPYSTRU(nullptr, &pathLen, path.c_str(), &pathLen, s); }, 2},
      {"COPYSTRU long", [&](u16* s) { return COPYSTRU(path.c_str(), &pathLen, longName.c_str(), &tooLong, s); }, 2},
      {"INITREC unknown", [&](u16* s) { return INITREC(&unknown, s); }, 100},
      {"ADDREC handle", [&](u16* s) { return ADDREC(nullptr, s); }, 2},
      {"PACKDB name", [&](u16* s) { return PACKDB(nullptr, &pathLen, s); }, 2},
      {"CLEARDB length", [&](u16* s) { return CLEARDB(path.c_str(), nullptr, s); }, 2},
  };
  // The status starts at 0xFFFF, so finding the alert in it proves that the call wrote it. Each
  // row is then run again with a null status pointer, where the return value is the sole answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    status = 0xFFFF;
    qel::LastAlertParam = 0;
    EXPECT_EQ(c.call(&status), c.alert);
    EXPECT_EQ(status, c.alert);
    EXPECT_EQ(qel::LastAlertParam, 0);
    EXPECT_EQ(c.call(nullptr), c.alert);
  }
  // The last refused call left its alert standing, and CLOSEDB would return that instead of 0.
  qel::StatusWord = 0;
  EXPECT_EQ(Close(&h), 0);
  // None of the refused calls changed the archive or made a file.
  Archive a = Parse(Read("a.db"));
  EXPECT_EQ(a.records, 1u);
  EXPECT_EQ(a.deleted, 0u);
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a.db", "def.txt"}));
}

// Checks the descriptive calls against the definition given in SetUp, then with names and field
// numbers that do not exist, where the outputs must be reset rather than left holding old values.
TEST_F(Exports, FieldInformation) {
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  u16 status, field, len, type, count;
  u32 size;
  // The expected type code and stored size by field: C is type 0 with its defined length of 4, N
  // is type 1 in 8 bytes, and D is type 3 in 19 bytes.
  struct Want {
    const char* name;
    u16 type;
    u32 size;
  } want[] = {{"NAME", 0, 4}, {"Amount", 1, 8}, {"when", 3, 19}};
  for (u16 i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    char name[40];
    field = i;
    EXPECT_EQ(FLDSIZE(&h, &field, &size, &status), 0);
    EXPECT_EQ(size, want[i - 1].size);
    EXPECT_EQ(FLDTYPE(&h, &field, &type, &status), 0);
    EXPECT_EQ(type, want[i - 1].type);
    EXPECT_EQ(FLDNAME(&h, &field, name, &len, &status), 0);
    // FLDNAME gives the name padded with blanks to 40 characters and reports 40, not the length of
    // the text. The buffer is therefore compared by count and not as a terminated string.
    EXPECT_EQ(len, 40);
    std::string padded = want[i - 1].name;
    padded.resize(40, ' ');
    EXPECT_EQ(std::string(name, 40), padded);
    u16 nameLen = static_cast<u16>(std::strlen(want[i - 1].name)), found = 99;
    EXPECT_EQ(FLDNUM(&h, want[i - 1].name, &nameLen, &found, &status), 0);
    EXPECT_EQ(found, i);
    // The assignment yields nameLen itself, so its address can be passed after it is set to 40. A
    // name must be found both bare and in the blank padded form that FLDNAME returns.
    EXPECT_EQ(FLDNUM(&h, padded.c_str(), &(nameLen = 40), &found, &status), 0);
    EXPECT_EQ(found, i);
  }
  // Names compare byte for byte; the lower-case name is another name.
  struct Miss {
    std::string name;
  } misses[] = {{"name"}, {"NAM"}, {"NAMEX"}, {std::string(41, 'N')}, {""}};
  for (const Miss& m : misses) {
    // The misses cover another case, a prefix, a longer name, 41 characters (one more than a name
    // can fill) and no characters. The 99 in found must be replaced by 0.
    u16 nameLen = static_cast<u16>(m.name.size()), found = 99;
    EXPECT_EQ(FLDNUM(&h, m.name.c_str(), &nameLen, &found, &status), 102) << m.name;
    EXPECT_EQ(found, 0) << m.name;
  }
  // Fields count from 1 to 3, so 0 and 4 are the values just outside the range and 0xFFFF is the
  // largest a u16 holds. The outputs are preset to 77 and 'x' so that clearing them can be seen.
  for (u16 bad : {0, 4, 0xFFFF}) {
    char name[40] = {'x'};
    size = 77;
    field = bad;
    EXPECT_EQ(FLDSIZE(&h, &field, &size, &status), 102);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(FLDNAME(&h, &field, name, &len, &status), 102);
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(FLDTYPE(&h, &field, &type, &status), 102);
  }
  EXPECT_EQ(FLDCOUNT(&h, &count, &status), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(RECSIZE(&h, &size, &status), 0);
  // The record size includes the 8 byte prefix: 8 + 4 + 8 + 19 = 39.
  EXPECT_EQ(size, 8u + 4 + 8 + 19);
  char name[256];
  EXPECT_EQ(DBNAME(&h, name, &len, &status), 0);
  // Building the string from the bare buffer relies on DBNAME ending the text with a zero byte.
  // The reported length does not count that byte.
  EXPECT_EQ(std::string(name), Path("a.db"));
  EXPECT_EQ(len, Path("a.db").size());
  // No record has been read since the open, so the current record number is 0, and the preset 5
  // shows that it is really written.
  u32 current = 5;
  EXPECT_EQ(RECNUM(&h, &current, &status), 0);
  EXPECT_EQ(current, 0u);
  EXPECT_EQ(Close(&h), 0);
}

// Deletion marks a record and does not remove it: the deleted count moves, while the record count
// and the numbering stay. The second half checks the same facts in the raw file.
TEST_F(Exports, DeleteUndeleteAndCounts) {
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  Fill(&h, {"r1", "r2", "r3", "r4", "r5"});
  u16 status;
  u32 n, deleted, records;
  // DELREC, UNDELREC, GETREC and PUTREC share one signature, so one helper can call any of them
  // with a plain number in place of a pointer.
  auto call = [&](u16 (*fn)(u32*, const u32*, u16*), u32 number) {
    n = number;
    return fn(&h, &n, &status);
  };
  EXPECT_EQ(call(DELREC, 2), 0);
  EXPECT_EQ(call(DELREC, 4), 0);
  // Three refusals that must leave the counts alone: deleting a deleted record gives 113,
  // undeleting a live one gives 138, and number 6 of 5 gives 109. The count read next is still 2.
  EXPECT_EQ(call(DELREC, 2), 113);
  EXPECT_EQ(call(UNDELREC, 3), 138);
  EXPECT_EQ(call(DELREC, 6), 109);
  EXPECT_EQ(DELCOUNT(&h, &deleted, &status), 0);
  EXPECT_EQ(deleted, 2u);
  EXPECT_EQ(call(UNDELREC, 4), 0);
  EXPECT_EQ(DELCOUNT(&h, &deleted, &status), 0);
  EXPECT_EQ(deleted, 1u);
  EXPECT_EQ(call(DELREC, 4), 0);
  EXPECT_EQ(RECCOUNT(&h, &records, &status), 0);
  EXPECT_EQ(records, 5u);
  // A deleted record is read into the buffer all the same.
  EXPECT_EQ(call(GETREC, 2), 113);
  char text[4];
  u16 one = 1;
  EXPECT_EQ(GETFLD(&h, &one, text, nullptr, &status), 0);
  EXPECT_EQ(std::string(text, 4), "r2  ");
  // Reading record 2 filled the buffer in spite of its alert, but writing it back is refused while
  // it is deleted. That alert is cleared next so that Close can answer 0.
  EXPECT_EQ(call(PUTREC, 2), 113);
  qel::StatusWord = 0;
  ASSERT_EQ(Close(&h), 0);

  Bytes file = Read("a.db");
  Archive a = Parse(file);
  EXPECT_EQ(a.records, 5u);
  EXPECT_EQ(a.deleted, 2u);
  for (u32 i = 1; i <= 5; ++i) {
    Bytes r = RecordOf(file, a, i);
    EXPECT_TRUE(RecordOk(r)) << i;
    // Byte 6 of the prefix holds the flags. A live record has 0x40 here, and deletion adds 0x80,
    // which gives 0xC0 for records 2 and 4.
    EXPECT_EQ(r[6], (i == 2 || i == 4) ? 0xC0 : 0x40) << i;
  }
}

// A header whose deleted count is out of step with its records: undeleting
// does not take the count below 0.
TEST_F(Exports, UndeleteWithACountOfZero) {
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  Fill(&h, {"r1"});
  u32 one = 1;
  u16 status;
  ASSERT_EQ(DELREC(&h, &one, &status), 0);
  ASSERT_EQ(Close(&h), 0);
  // Offset 55 of the header holds the deleted count. Setting it to 0 while record 1 keeps its
  // deleted mark creates the mismatch, and the header is restamped so that its check value fits
  // the edit.
  Bytes file = Read("a.db");
  SetLe32(file, 55, 0);
  RestampHeader(file);
  WriteFile(Path("a.db"), file);
  ASSERT_EQ(Open("a.db", &h), 0);
  EXPECT_EQ(UNDELREC(&h, &one, &status), 0);
  u32 deleted = 99;
  EXPECT_EQ(DELCOUNT(&h, &deleted, &status), 0);
  EXPECT_EQ(deleted, 0u);
  ASSERT_EQ(Close(&h), 0);
  // The file is read again after the close because an unsigned count taken below 0 would be stored
  // as 0xFFFFFFFF.
  EXPECT_EQ(Parse(Read("a.db")).deleted, 0u);
}

// Packing rewrites the archive without its deleted records. The live ones keep their order but get
// new numbers: 1, 3 and 5 of five become 1, 2 and 3.
TEST_F(Exports, PackDropsDeletedRecords) {
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  Fill(&h, {"r1", "r2", "r3", "r4", "r5"});
  u16 status;
  u32 n = 2;
  ASSERT_EQ(DELREC(&h, &n, &status), 0);
  n = 4;
  ASSERT_EQ(DELREC(&h, &n, &status), 0);
  ASSERT_EQ(Close(&h), 0);
  const Bytes before = Read("a.db");
  const Archive old = Parse(before);
  // A file that happens to carry the copy's first name is not touched.
  const std::string clash = "DB" + std::to_string(1000000 + gClock % 1000000).substr(1);
  const Bytes other = {'k', 'e', 'e', 'p'};
  WriteFile(Path(clash), other);

  // The clock moves between creation and packing, so that the kept creation time and the new
  // modification time can be told apart.
  gClock += 3600;
  EXPECT_EQ(ByName(PACKDB, "a.db"), 0);
  Bytes file = Read("a.db");
  Archive a = Parse(file);
  EXPECT_TRUE(a.headerCrcOk);
  EXPECT_EQ(a.records, 3u);
  EXPECT_EQ(a.deleted, 0u);
  // The creation time must survive a pack because an index is tied to its archive by that value.
  EXPECT_EQ(a.created, old.created);
  EXPECT_EQ(a.modified, gClock);
  // Nothing may follow the last record: the file is the header plus 3 * 39 = 117 bytes.
  EXPECT_EQ(file.size(), a.headerSize + 3u * a.recordSize);
  const char* names[] = {"r1  ", "r3  ", "r5  "};
  for (u32 i = 1; i <= 3; ++i) {
    EXPECT_TRUE(RecordOk(RecordOf(file, a, i))) << i;
    EXPECT_EQ(NameField(file, a, i), names[i - 1]);
  }
  // The records are the old ones byte for byte.
  EXPECT_EQ(RecordOf(file, a, 2), RecordOf(before, old, 3));
  EXPECT_EQ(ReadFile(Path(clash)), other);
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a.db", "def.txt", clash}));
  ASSERT_EQ(Open("a.db", &h), 0);
  u32 count;
  EXPECT_EQ(RECCOUNT(&h, &count, &status), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(DELCOUNT(&h, &count, &status), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Close(&h), 0);
}

// Turns record 1 into an EBCDIC one by hand and packs. The copy must not translate the text or
// touch the flags, so both records are compared as whole byte strings.
TEST_F(Exports, PackCopiesEbcdicRecordsAsTheyAre) {
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  Fill(&h, {"r1", "r2"});
  ASSERT_EQ(Close(&h), 0);
  Bytes file = Read("a.db");
  Archive a = Parse(file);
  size_t at = a.headerSize;
  const u8 ebcdic[4] = {0xD9, 0xF1, 0x40, 0x40};  // "R1  "
  std::memcpy(&file[at + 8], ebcdic, 4);
  // Clearing the 0x40 flag marks the text as not ASCII. The record is then restamped, since a
  // record that does not verify would make PACKDB fail with 103.
  file[at + 6] = 0x00;
  Restamp(file, a, 1);
  WriteFile(Path("a.db"), file);
  EXPECT_EQ(ByName(PACKDB, "a.db"), 0);
  Bytes packed = Read("a.db");
  EXPECT_EQ(RecordOf(packed, Parse(packed), 1), RecordOf(file, a, 1));
  EXPECT_EQ(RecordOf(packed, Parse(packed), 2), RecordOf(file, a, 2));
}

// A pack that fails must leave the old archive byte for byte as it was, remove its partial copy
// and free its handle. Damage, a missing file and a file of another kind each have their own
// alert.
TEST_F(Exports, FailedPackLeavesTheArchive) {
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  Fill(&h, {"r1", "r2", "r3"});
  ASSERT_EQ(Close(&h), 0);
  Bytes file = Read("a.db");
  Archive a = Parse(file);
  // The offset is the second NAME byte of record 2: one header, one record and 9 bytes in. The
  // flip turns "r2" into "r3" without a new check value, so record 1 is fine and the failure comes
  // partway through.
  file[a.headerSize + a.recordSize + 9] ^= 0x01;  // record 2 no longer verifies
  WriteFile(Path("a.db"), file);
  EXPECT_EQ(ByName(PACKDB, "a.db"), 103);
  EXPECT_EQ(Read("a.db"), file);
  EXPECT_EQ(Listing(dir_), (std::set<std::string>{"a.db", "def.txt"}));
  EXPECT_EQ(ByName(PACKDB, "missing.db"), 107);
  WriteText(Path("text.db"), "plain text, not an archive");
  EXPECT_EQ(ByName(PACKDB, "text.db"), 110);
  // Nothing was left open.
  for (u32 id = 1; id <= 256; ++id) EXPECT_EQ(qel::HdlGet(&qel::DbHandle, id, qel::kHdlAnyKind), nullptr);
}

// Clearing keeps the definition and the creation time but drops the records, live and deleted
// alike. The file shrinks to its header, so end of data equals the header size.
TEST_F(Exports, ClearLeavesOneHeader) {
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  Fill(&h, {"r1", "r2", "r3"});
  u32 n = 1;
  u16 status;
  ASSERT_EQ(DELREC(&h, &n, &status), 0);
  ASSERT_EQ(Close(&h), 0);
  const Archive old = Parse(Read("a.db"));
  gClock += 60;
  EXPECT_EQ(ByName(CLEARDB, "a.db"), 0);
  Bytes file = Read("a.db");
  Archive a = Parse(file);
  EXPECT_TRUE(a.headerCrcOk);
  EXPECT_EQ(file.size(), a.headerSize);
  EXPECT_EQ(a.records, 0u);
  EXPECT_EQ(a.deleted, 0u);
  EXPECT_EQ(a.endOfData, a.headerSize);
  EXPECT_EQ(a.created, old.created);
  EXPECT_EQ(a.modified, gClock);
  EXPECT_EQ(a.fields.size(), old.fields.size());
  EXPECT_EQ(ByName(CLEARDB, "missing.db"), 107);
  for (u32 id = 1; id <= 256; ++id) EXPECT_EQ(qel::HdlGet(&qel::DbHandle, id, qel::kHdlAnyKind), nullptr);
}

// Every allocation of each operation fails in turn: the call answers with a
// memory or file alert, leaves nothing open and leaks nothing (the
// sanitizer build checks that), and an archive it did not finish is still
// one that opens.
TEST_F(Exports, RunningOutOfMemory) {
  // The starting archive has three records with the second deleted, so PACKDB has both something
  // to copy and something to drop.
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  Fill(&h, {"r1", "r2", "r3"});
  u32 two = 2;
  u16 status;
  ASSERT_EQ(DELREC(&h, &two, &status), 0);
  ASSERT_EQ(Close(&h), 0);
  const Bytes good = Read("a.db");
  // 30: the file layer reports a paged block it could not have (support
  // code 3005) as an untranslated code.
  const std::set<u16> allowed = {10, 30, 101, 106, 107, 104, 105, 200, 201, 203, 204};
  // Each operation closes what it opened before returning, because the loop below checks after
  // every failed run that no handle is left.
  struct Op {
    const char* what;
    std::function<u16()> run;
    bool keepsArchive;  // a failed run leaves a.db as it was
  } ops[] = {
      {"CREATEDB", [&] { return Create("new.db", "x, C, 2\ny, N\n"); }, true},
      {"OPENDB and ADDREC", [&] {
         // Each step runs only if the one before it succeeded, and the close runs whenever a
         // handle was given. The first alert is returned ahead of the close result. The archive
         // may gain a record here, so its bytes are not compared afterwards.
         u32 v = 0;
         u16 r = Open("a.db", &v);
         if (!r) r = INITREC(&v, &status);
         if (!r) r = ADDREC(&v, &status);
         u16 closed = v ? CLOSEDB(&v, &status) : 0;
         return r ? r : closed;
       }, false},
      {"GETRECA", [&] {
         u32 v = 0, one = 1;
         u16 r = Open("a.db", &v);
         if (!r) r = GETRECA(&v, &one, &status);
         u16 closed = v ? CLOSEDB(&v, &status) : 0;
         return r ? r : closed;
       }, true},
      {"COPYSTRU", [&] { return ByName([&](const char* n, const u16* l, u16* s) {
         std::string d = Path("copy.db");
         u16 dl = static_cast<u16>(d.size());
         return COPYSTRU(n, l, d.c_str(), &dl, s);
       }, "a.db"); }, true},
      {"PACKDB", [&] { return ByName(PACKDB, "a.db"); }, true},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.what);
    u16 result = 0;
    // Each round lets the failure strike one allocation later, until the operation runs through
    // untouched. The archive and the alert state are restored first, so a round does not depend on
    // the one before.
    for (long k = 0; k < 200; ++k) {
      WriteFile(Path("a.db"), good);
      qel::ResetAlertsForTests();
      qel::MemFailAfterForTests(k);
      result = op.run();
      // Switched off before any check, since the checks themselves open and read files and must
      // not meet the planned failure.
      qel::MemFailAfterForTests(-1);
      if (result == 0) break;
      EXPECT_TRUE(allowed.count(result)) << "allocation " << k << ": alert " << result;
      for (u32 id = 1; id <= 256; ++id) ASSERT_EQ(qel::HdlGet(&qel::DbHandle, id, qel::kHdlAnyKind), nullptr);
      if (op.keepsArchive) {
        EXPECT_EQ(Read("a.db"), good) << "allocation " << k;
      }
      u32 v = 0;
      qel::StatusWord = 0;
      // Even when the operation was cut short, a.db must open and close normally. The status word
      // is cleared first because the failed run may have left an alert that Close would return.
      EXPECT_EQ(Open("a.db", &v), 0) << "allocation " << k;
      EXPECT_EQ(Close(&v), 0);
    }
    // The last result must be 0. Otherwise 200 rounds did not reach the end of the operation, and
    // some allocations were never made to fail.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Listing(dir_).count("a.db"), 1u);
    // Copies made while packing have names that start with "DB", so such a name here would be a
    // leftover from a failed run.
    for (const std::string& name : Listing(dir_)) EXPECT_NE(name.substr(0, 2), "DB") << name;
  }
}

// The trace rows of the 28 archive exports: ids 530 to 557 in this order.
TEST(ArchiveTraceRows, IdsAndNames) {
  const char* names[] = {"OPENDB",   "CREATEDB", "PUTREC",   "DELREC",   "UNDELREC", "PUTFLD",   "GETREC",
                         "GETAPUT",  "GETRECA",  "FLDSIZE",  "FLDNUM",   "DBNAME",   "FLDNAME",  "FLDTYPE",
                         "FLDCOUNT", "RECCOUNT", "DELCOUNT", "RECSIZE",  "RECNUM",   "ISRECASC", "ISRECDEL",
                         "GETFLD",   "COPYSTRU", "CLOSEDB",  "INITREC",  "ADDREC",   "PACKDB",   "CLEARDB"};
  // The number of parameters of each export in the same order as the names, with the status
  // pointer counted: OPENDB has a handle, a name, a length and a status, which makes 4.
  const int arguments[] = {4, 5, 3, 3, 3, 5, 3, 3, 3, 4, 5, 4, 5, 4, 3, 3, 3, 3, 3, 4, 4, 5, 5, 2, 2, 2, 3, 3};
  for (u16 i = 0; i < 28; ++i) {
    const qel::FuncDesc* row = qel::FuncDescFind(static_cast<u16>(530 + i));
    ASSERT_NE(row->name, nullptr) << 530 + i;
    EXPECT_STREQ(row->name, names[i]);
    // Counts the descriptors up to the QD_END mark. The limit of 32 keeps the scan from running on
    // if a row had no such mark.
    int n = 0;
    while (n < 32 && row->params[n] != QD_END) ++n;
    EXPECT_EQ(n, arguments[i]) << names[i];
    EXPECT_EQ(row->params[n - 1], QD_STATUS) << names[i];
  }
}

}  // namespace
