// The index file as written and read back: its header and root page, the
// link to its archive, refusals of damaged and foreign files, the argument
// checks of every index export and their trace rows.
#include <functional>

#include "index_oracle.h"
#include "support/function_table.h"

namespace {

using namespace dbtest;

// Holds one open archive for the whole test in db_ and, where a test opens one, its index in ndx_.
// The archive has two text fields and a number, so both kinds of key can be built.
class IndexFile : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    ASSERT_EQ(Create("a.db", "NAME, C, 20\nAMOUNT, N\nCODE, C, 4\n"), 0);
    ASSERT_EQ(Open("a.db", &db_), 0);
  }
  // The index is closed before the archive, because CLOSENDX needs the handle of the open archive
  // and answers 100 without it. A test that has already closed one of them finds 0 in the
  // variable, and that step is skipped.
  void TearDown() override {
    if (ndx_) CloseIndex(&db_, &ndx_);
    if (db_) Close(&db_);
    IndexTest::TearDown();
  }
  // Appends a record with these values.
  void Add(const std::string& name, double amount) {
    // NAME is padded with blanks to its full 20 characters because PUTFLD gets a pointer without a
    // length. CODE is left as INITREC set it. No index is updated here: a test that wants keys
    // must add them or rebuild.
    std::string padded = name;
    padded.resize(20, ' ');
    const u16 one = 1, two = 2;
    u16 s;
    ASSERT_EQ(INITREC(&db_, &s), 0);
    ASSERT_EQ(PUTFLD(&db_, &one, padded.c_str(), nullptr, &s), 0);
    ASSERT_EQ(PUTFLD(&db_, &two, nullptr, &amount, &s), 0);
    ASSERT_EQ(ADDREC(&db_, &s), 0);
  }
  // 0 means that nothing is open. The open calls also require it, since they refuse a variable
  // that already holds an id.
  u32 db_ = 0, ndx_ = 0;
};

// Pins the exact bytes of a new index: a 289 byte header followed by one empty page of 1024 bytes.
// The clock is fixed first so that the stored times can be compared with a constant.
TEST_F(IndexFile, NewIndexIsAHeaderAndAnEmptyRoot) {
  gClock = 1700000123;
  ASSERT_EQ(MakeIndex(&db_, "a.ndx", "upper(NAME) + CODE", 0), 0);
  const Bytes file = Read("a.ndx");
  // 289 + 1024 = 1313, so the root page starts right after the header and the file ends with it.
  ASSERT_EQ(file.size(), 1313u);
  const IndexHeader h = ParseIndexHeader(file);
  EXPECT_TRUE(h.crcOk);
  EXPECT_EQ(h.magic, 0xFF84);
  EXPECT_EQ(h.duplicates, 0);
  EXPECT_EQ(h.version, 3);
  EXPECT_EQ(h.environment, 0);
  EXPECT_EQ(h.created, 1700000123u);
  EXPECT_EQ(h.modified, 1700000123u);
  EXPECT_EQ(h.activeKeys, 0u);
  EXPECT_EQ(h.root, 289u);
  // This is the link between the two files: the index stores the creation time of its archive, and
  // opening it with an archive of another time gives 128.
  EXPECT_EQ(h.archiveCreated, Parse(Read("a.db")).created);
  // 0xFFFFFFFF stands for no page, so a new index has no free pages to reuse.
  EXPECT_EQ(h.firstFree, 0xFFFFFFFFu);
  EXPECT_EQ(h.depth, 1);
  EXPECT_EQ(h.definition, "upper(NAME) + CODE");
  // The definition field is zero after its text.
  for (size_t i = 31 + h.definition.size(); i < 287; ++i) ASSERT_EQ(file[i], 0) << i;
  // The page opens with three 4 byte words at 289, 293 and 297. The second is the number of bytes
  // used, 0 on an empty page, and entries would start at 301.
  EXPECT_EQ(Le32(file, 289), 0u);
  EXPECT_EQ(Le32(file, 293), 0u);
  EXPECT_EQ(Le32(file, 297), 0xFFFFFFFFu);
  const WalkReport walk = WalkIndex(file, KeyKind::kString);
  EXPECT_EQ(walk.fault, "");
  EXPECT_EQ(walk.treePages, 1u);

  // Opening and closing without a change leaves every byte.
  gClock = 1700009999;
  // The clock has moved on, so a close that rewrote the header without need would change the
  // modification time and fail the comparison with the old bytes.
  ASSERT_EQ(OpenIndex(&db_, &ndx_, "a.ndx"), 0);
  ASSERT_EQ(CloseIndex(&db_, &ndx_), 0);
  EXPECT_EQ(ndx_, 0u);
  EXPECT_EQ(Read("a.ndx"), file);
}

TEST_F(IndexFile, DuplicatesFlag) {
  // Any nonzero value allows duplicates: 256 too, whose low byte is 0.
  const std::pair<u16, u16> cases[] = {{0, 0}, {1, 1}, {7, 1}, {256, 1}};
  // Each round creates d.ndx again over the closed file of the round before. The stored flag is
  // checked at byte 2 of the file and then through ALLOWDUP, where 0xFFFF shows that the answer
  // was written.
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given);
    ASSERT_EQ(MakeIndex(&db_, "d.ndx", "NAME", given), 0);
    EXPECT_EQ(Read("d.ndx").at(2), stored);
    ASSERT_EQ(OpenIndex(&db_, &ndx_, "d.ndx"), 0);
    u16 flag = 0xFFFF;
    EXPECT_EQ(ALLOWDUP(&db_, &ndx_, &flag, &status_), 0);
    EXPECT_EQ(flag, stored);
    ASSERT_EQ(CloseIndex(&db_, &ndx_), 0);
  }
}

// Opening must refuse a file that is not an index, is damaged or belongs to another archive, and
// each ground has its own alert. One undamaged index is the pattern from which the broken ones are
// made.
TEST_F(IndexFile, ForeignDamagedAndUnrelatedFiles) {
  Add("one", 1);
  ASSERT_EQ(MakeIndex(&db_, "a.ndx", "NAME", 0), 0);
  const Bytes good = Read("a.ndx");
  // Another archive, created at another time, has its own index.
  gClock += 100;
  // The clock was moved before this archive is created, so its creation time differs from that of
  // a.db. Without that the two links would be equal and b.ndx could not be told apart.
  ASSERT_EQ(Create("b.db", "NAME, C, 20\n"), 0);
  u32 other = 0;
  ASSERT_EQ(Open("b.db", &other), 0);
  ASSERT_EQ(MakeIndex(&other, "b.ndx", "NAME", 0), 0);
  ASSERT_EQ(Close(&other), 0);

  // Every variant starts from a fresh copy of the good file, so it carries its own damage and none
  // from another row.
  auto changed = [&](std::function<void(Bytes&)> change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // Alert 139 is for files that are no index at all, 123 for a bad header or file size, 128 for
  // another archive and 119 for a bad page. Restamped rows get past the check value, so the later
  // tests of the content have to catch them. The root row uses 1013 because a 1024 byte page has
  // 1024 - 12 = 1012 bytes after its three words.
  struct Case {
    const char* what;
    Bytes file;
    u16 alert;
  } cases[] = {
      {"a definition byte", changed([](Bytes& b) { b[31] ^= 0x20; }), 123},
      {"the check value", changed([](Bytes& b) { b[288] ^= 1; }), 123},
      {"an archive", Read("a.db"), 139},
      {"an empty file", {}, 139},
      {"a header cut short", Bytes(good.begin(), good.begin() + 200), 123},
      {"another archive's index", Read("b.ndx"), 128},
      // Headers whose check value is right but whose content is not.
      {"root elsewhere", changed([](Bytes& b) { SetLe32(b, 17, 1313); RestampIndexHeader(b); }), 123},
      {"depth 0", changed([](Bytes& b) { SetLe16(b, 29, 0); RestampIndexHeader(b); }), 123},
      {"depth past the pages", changed([](Bytes& b) { SetLe16(b, 29, 2); RestampIndexHeader(b); }), 123},
      {"free page past the end", changed([](Bytes& b) { SetLe32(b, 25, 1313); RestampIndexHeader(b); }), 123},
      {"free page not aligned", changed([](Bytes& b) { SetLe32(b, 25, 300); RestampIndexHeader(b); }), 123},
      {"definition unterminated", changed([](Bytes& b) {
         // Fills all 256 bytes of the definition field, offsets 31 to 286, so that no zero byte
         // ends the text.
         for (size_t i = 31; i < 287; ++i) b[i] = 'N';
         RestampIndexHeader(b);
       }), 123},
      {"a page cut short", changed([](Bytes& b) { b.resize(1313 + 100); }), 123},
      {"root used 1013", changed([](Bytes& b) { SetLe32(b, 293, 1013); }), 119},
      // A key of 9 bytes where the key is a number (AMOUNT) of 8.
      {"a number key of 9 bytes", changed([](Bytes& b) {
         // Changing the definition to AMOUNT makes the key a number, and the zeros end the text.
         // The header is restamped so that it passes; what remains wrong is the page, whose entry
         // claims a key of 9 bytes where a number takes 8.
         std::memcpy(&b[31], "AMOUNT\0\0\0\0", 10);
         RestampIndexHeader(b);
         SetLe32(b, 293, 28);
         SetLe32(b, 301, kIdxNone);
         SetLe32(b, 305, 1);
         SetLe32(b, 309, 9);
       }), 119},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("x.ndx"), c.file);
    // The variable must still be 0 after the refusal, so a caller cannot go on to use a half
    // opened index.
    u32 v = 0;
    EXPECT_EQ(OpenIndex(&db_, &v, "x.ndx"), c.alert);
    EXPECT_EQ(v, 0u);
    // A refused file is left as it was.
    EXPECT_EQ(Read("x.ndx"), c.file);
  }
}

// The link rests on the creation time. PACKDB keeps that time, so the index still opens after a
// pack, while COPYSTRU makes an archive with a time of its own, which the index does not fit.
TEST_F(IndexFile, PackKeepsTheLinkAndACopiedStructureBreaksIt) {
  Add("one", 1);
  Add("two", 2);
  Add("three", 3);
  u32 two = 2;
  ASSERT_EQ(DELREC(&db_, &two, &status_), 0);
  ASSERT_EQ(MakeIndex(&db_, "a.ndx", "NAME", 0), 0);
  // The archive is closed before PACKDB, which works on a file name and replaces the contents, and
  // it is opened again afterwards under a new handle.
  ASSERT_EQ(Close(&db_), 0);

  ASSERT_EQ(ByName(PACKDB, "a.db"), 0);
  ASSERT_EQ(Open("a.db", &db_), 0);
  ASSERT_EQ(OpenIndex(&db_, &ndx_, "a.ndx"), 0);
  // Packing renumbered the records: the rebuild indexes the two left.
  ASSERT_EQ(REINDEX(&db_, &ndx_, &status_), 0);
  u32 count = 0;
  EXPECT_EQ(KEYCOUNT(&db_, &ndx_, &count, &status_), 0);
  // Creating the index added no keys, so the 2 comes from the rebuild: three records less the one
  // that was deleted and packed away.
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(CloseIndex(&db_, &ndx_), 0);
  ASSERT_EQ(Close(&db_), 0);

  // The clock must move before the copy, or both archives would have the same creation time and
  // the refusal below would not happen.
  gClock += 10;
  const std::string from = Path("a.db"), to = Path("c.db");
  const u16 fromLen = static_cast<u16>(from.size()), toLen = static_cast<u16>(to.size());
  ASSERT_EQ(COPYSTRU(from.c_str(), &fromLen, to.c_str(), &toLen, &status_), 0);
  ASSERT_EQ(Open("c.db", &db_), 0);
  EXPECT_EQ(OpenIndex(&db_, &ndx_, "a.ndx"), 128);
  EXPECT_EQ(ndx_, 0u);
}

TEST_F(IndexFile, CreateRefusesTheArchivesOwnFile) {
  Add("one", 1);
  const Bytes archive = Read("a.db");
  // Creating an index over the open archive would destroy it, so the call answers 121 before
  // anything is written. The byte comparison proves that.
  EXPECT_EQ(MakeIndex(&db_, "a.db", "NAME", 0), 121);
  EXPECT_EQ(Read("a.db"), archive);
  // A definition that does not compile gives 127, whatever the compiler said.
  EXPECT_EQ(MakeIndex(&db_, "n.ndx", "NOSUCH", 0), 127);
  EXPECT_EQ(MakeIndex(&db_, "n.ndx", "NAME +", 0), 127);
  // The definition is compiled before the file is made, so a bad one leaves no empty index behind.
  EXPECT_FALSE(std::filesystem::exists(Path("n.ndx")));
}

TEST_F(IndexFile, CloseKeepsAnAlertThatStandsAtEntry) {
  ASSERT_EQ(MakeIndex(&db_, "a.ndx", "NAME", 0), 0);
  ASSERT_EQ(OpenIndex(&db_, &ndx_, "a.ndx"), 0);
  // OPENNDX with a variable that is not 0 opens nothing.
  u32 held = ndx_;
  // The refusal must not replace the id, which would leave the open index without a name.
  EXPECT_EQ(OpenIndex(&db_, &held, "a.ndx"), 2);
  EXPECT_EQ(held, ndx_);
  // An alert is planted before the close. CLOSENDX must still close the index and set the variable
  // to 0, but answer with the earlier 124.
  qel::StatusWord = 124;
  u16 s = 0;
  EXPECT_EQ(CLOSENDX(&db_, &ndx_, &s), 124);
  EXPECT_EQ(s, 124);
  EXPECT_EQ(ndx_, 0u);
  qel::StatusWord = 0;
  // The variable is 0 after the close, and an index number of 0 is refused with 2, not with the
  // 100 given for an unknown id.
  EXPECT_EQ(CloseIndex(&db_, &ndx_), 2);
  // The archive closed first: the index cannot be named any more.
  ASSERT_EQ(OpenIndex(&db_, &ndx_, "a.ndx"), 0);
  // Close sets db_ to 0, so the old id is kept in a copy to show what a caller with a stale
  // archive handle gets.
  u32 db = db_;
  ASSERT_EQ(Close(&db_), 0);
  EXPECT_EQ(CloseIndex(&db, &ndx_), 100);
  // The refused close left the index open and its id in place. Once the archive is open again, the
  // index can be closed through the new handle.
  EXPECT_NE(ndx_, 0u);
  ASSERT_EQ(Open("a.db", &db_), 0);
  EXPECT_EQ(CloseIndex(&db_, &ndx_), 0);
}

TEST_F(IndexFile, ArgumentChecks) {
  Add("one", 1);
  ASSERT_EQ(MakeIndex(&db_, "a.ndx", "NAME", 0), 0);
  ASSERT_EQ(OpenIndex(&db_, &ndx_, "a.ndx"), 0);
  const std::string path = Path("a.ndx"), def = "NAME";
  const u16 pathLen = static_cast<u16>(path.size()), defLen = 4, dup = 0, long255 = 255, def256 = 256;
  // Index and archive number 0, an id that was never given and a null pointer are separate cases:
  // most calls answer 2, 100 and 2 for them, but ADDKREC and ADDKEY differ.
  u32 zero = 0, unknown = 200, one = 1, u32out;
  u16 mode = 0, u16out;
  u8 flags[8];
  char text[256];
  u32 other = 0;
  // Moves the clock so that b.db gets another creation time. That makes ndx_ unrelated to other,
  // which the rows with alert 128 depend on.
  gClock += 5;
  ASSERT_EQ(Create("b.db", "NAME, C, 20\n"), 0);
  ASSERT_EQ(Open("b.db", &other), 0);
  // The table records differences between calls that a caller can see. Index 0 gives 2 in FINDKEY
  // but 100 in ADDKEY, an unknown archive gives 100 in REINDEX but 120 in ADDKEY, and a name
  // length of 255 gives 2 in CREANDX but 100 in OPENNDX.
  struct Case {
    const char* what;
    std::function<u16(u16*)> call;
    u16 alert;
  } cases[] = {
      {"CREANDX archive", [&](u16* s) { return CREANDX(nullptr, path.c_str(), &pathLen, &dup, def.c_str(), &defLen, s); }, 2},
      {"CREANDX archive 0", [&](u16* s) { return CREANDX(&zero, path.c_str(), &pathLen, &dup, def.c_str(), &defLen, s); }, 2},
      {"CREANDX name", [&](u16* s) { return CREANDX(&db_, nullptr, &pathLen, &dup, def.c_str(), &defLen, s); }, 2},
      {"CREANDX duplicates", [&](u16* s) { return CREANDX(&db_, path.c_str(), &pathLen, nullptr, def.c_str(), &defLen, s); }, 2},
      {"CREANDX definition", [&](u16* s) { return CREANDX(&db_, path.c_str(), &pathLen, &dup, nullptr, &defLen, s); }, 2},
      {"CREANDX name 255", [&](u16* s) { return CREANDX(&db_, path.c_str(), &long255, &dup, def.c_str(), &defLen, s); }, 2},
      {"CREANDX definition 256", [&](u16* s) { return CREANDX(&db_, path.c_str(), &pathLen, &dup, def.c_str(), &def256, s); }, 2},
      {"CREANDX unknown", [&](u16* s) { return CREANDX(&unknown, path.c_str(), &pathLen, &dup, def.c_str(), &defLen, s); }, 100},
      {"OPENNDX index", [&](u16* s) { return OPENNDX(&db_, nullptr, path.c_str(), &pathLen, s); }, 2},
      {"OPENNDX length", [&](u16* s) { u32 v = 0; return OPENNDX(&db_, &v, path.c_str(), nullptr, s); }, 2},
      {"OPENNDX open", [&](u16* s) { u32 v = ndx_; return OPENNDX(&db_, &v, path.c_str(), &pathLen, s); }, 2},
      {"OPENNDX unknown", [&](u16* s) { u32 v = 0; return OPENNDX(&unknown, &v, path.c_str(), &pathLen, s); }, 100},
      {"OPENNDX name 255", [&](u16* s) { u32 v = 0; return OPENNDX(&db_, &v, path.c_str(), &long255, s); }, 100},
      {"OPENNDX missing", [&](u16* s) { u32 v = 0; const std::string m = Path("none"); const u16 n = static_cast<u16>(m.size());
         // The path and its length are built inside the lambda and live until OPENNDX returns. No
         // file has this name, so the answer is 120.
         return OPENNDX(&db_, &v, m.c_str(), &n, s); }, 120},
      {"CLOSENDX unknown", [&](u16* s) { return CLOSENDX(&db_, &unknown, s); }, 100},
      {"CLOSENDX unrelated", [&](u16* s) { return CLOSENDX(&other, &ndx_, s); }, 128},
      {"REINDEX index 0", [&](u16* s) { return REINDEX(&db_, &zero, s); }, 2},
      {"REINDEX unknown archive", [&](u16* s) { return REINDEX(&unknown, &ndx_, s); }, 100},
      {"ADDKREC archive", [&](u16* s) { return ADDKREC(nullptr, &ndx_, s); }, 2},
      {"ADDKREC index 0", [&](u16* s) { return ADDKREC(&db_, &zero, s); }, 100},
      {"ADDKREC unknown archive", [&](u16* s) { return ADDKREC(&unknown, &ndx_, s); }, 120},
      {"ADDKREC unrelated", [&](u16* s) { return ADDKREC(&other, &ndx_, s); }, 128},
      {"ADDKEY record", [&](u16* s) { return ADDKEY(&db_, &ndx_, nullptr, s); }, 2},
      {"ADDKEY index 0", [&](u16* s) { return ADDKEY(&db_, &zero, &one, s); }, 100},
      {"ADDKEY unknown archive", [&](u16* s) { return ADDKEY(&unknown, &ndx_, &one, s); }, 120},
      {"ADDKEY record 0", [&](u16* s) { return ADDKEY(&db_, &ndx_, &zero, s); }, 109},
      {"DELKEY index", [&](u16* s) { return DELKEY(&db_, nullptr, s); }, 2},
      {"DELKEY unrelated", [&](u16* s) { return DELKEY(&other, &ndx_, s); }, 128},
      {"FINDKEY mode", [&](u16* s) { return FINDKEY(&db_, &ndx_, nullptr, s); }, 2},
      {"FINDKEY index 0", [&](u16* s) { return FINDKEY(&db_, &zero, &mode, s); }, 2},
      {"FINDKYNE unknown", [&](u16* s) { return FINDKYNE(&db_, &unknown, s); }, 100},
      {"PREVKEY archive", [&](u16* s) { return PREVKEY(nullptr, &ndx_, s); }, 2},
      {"NEXTKEY index 0", [&](u16* s) { return NEXTKEY(&db_, &zero, s); }, 2},
      {"LASTKEY unknown", [&](u16* s) { return LASTKEY(&unknown, &ndx_, s); }, 100},
      {"FRSTKEY unrelated", [&](u16* s) { return FRSTKEY(&other, &ndx_, s); }, 128},
      {"GETRCNDX index 0", [&](u16* s) { return GETRCNDX(&db_, &zero, s); }, 2},
      {"ALLOWDUP flag", [&](u16* s) { return ALLOWDUP(&db_, &ndx_, nullptr, s); }, 2},
      {"KEYCOUNT count", [&](u16* s) { return KEYCOUNT(&db_, &ndx_, nullptr, s); }, 2},
      {"KEYCOUNT unknown", [&](u16* s) { return KEYCOUNT(&db_, &unknown, &u32out, s); }, 100},
      {"KEYDEF text", [&](u16* s) { return KEYDEF(&db_, &ndx_, nullptr, &u16out, s); }, 2},
      {"KEYDEF length", [&](u16* s) { return KEYDEF(&db_, &ndx_, text, nullptr, s); }, 2},
      {"KEYFLD flags", [&](u16* s) { return KEYFLD(&db_, &ndx_, nullptr, s); }, 2},
      {"KEYFLD unrelated", [&](u16* s) { return KEYFLD(&other, &ndx_, flags, s); }, 128},
      {"KEYTYPE type", [&](u16* s) { return KEYTYPE(&db_, &ndx_, nullptr, s); }, 2},
      {"CLEARNDX index 0", [&](u16* s) { return CLEARNDX(&db_, &zero, s); }, 2},
      {"CLEARNDX unrelated", [&](u16* s) { return CLEARNDX(&other, &ndx_, s); }, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    u16 s = 0xFFFF;
    // CLOSENDX would answer with an alert that still stands.
    qel::StatusWord = 0;
    qel::LastAlertParam = 0;
    EXPECT_EQ(c.call(&s), c.alert);
    EXPECT_EQ(s, c.alert);
    EXPECT_EQ(qel::LastAlertParam, 0);
    // Without a status pointer the result is only returned; CLOSENDX needs
    // one.
    qel::StatusWord = 0;
    // rfind with position 0 can match only at the start, so this asks whether the row's name
    // begins with CLOSENDX. Those rows answer 2 without a status pointer, whatever their alert was
    // with one.
    const bool close = std::string(c.what).rfind("CLOSENDX", 0) == 0;
    EXPECT_EQ(c.call(nullptr), close ? 2 : c.alert);
  }
  // CLOSENDX needs its status pointer; without one it closes nothing.
  qel::StatusWord = 0;
  EXPECT_EQ(CLOSENDX(&db_, &ndx_, nullptr), 2);
  EXPECT_NE(ndx_, 0u);
  // Nothing above changed the index or left another one open.
  u32 count = 1;
  // The index still answers through its handle, and its count is 0 although the archive has a
  // record: creating an index adds no keys, and none of the refused ADDKREC or ADDKEY calls did.
  EXPECT_EQ(KEYCOUNT(&db_, &ndx_, &count, &status_), 0);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(Close(&other), 0);
}

// The same index file is opened 256 times at once, and each opening gets an id of its own. The
// archive is open as well, so indexes do not share their 256 places with archives.
TEST_F(IndexFile, FullHandleTable) {
  ASSERT_EQ(MakeIndex(&db_, "a.ndx", "NAME", 0), 0);
  std::vector<u32> ids(256, 0);
  for (u32& id : ids) ASSERT_EQ(OpenIndex(&db_, &id, "a.ndx"), 0);
  std::set<u32> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), 256u);
  u32 more = 0;
  // A full table gives 130 here, not the 101 that OPENDB gives, and the variable stays 0.
  EXPECT_EQ(OpenIndex(&db_, &more, "a.ndx"), 130);
  EXPECT_EQ(more, 0u);
  // The alert from the refused open still stands, and the first CLOSENDX would return it in place
  // of 0.
  qel::StatusWord = 0;
  for (u32& id : ids) ASSERT_EQ(CloseIndex(&db_, &id), 0);
}

// The trace rows of the 20 index exports: ids 570 to 589 in this order.
TEST(IndexTraceRows, IdsAndNames) {
  const char* names[] = {"CREANDX", "OPENNDX", "CLOSENDX", "REINDEX",  "ADDKREC", "ADDKEY",   "DELKEY",
                         "FINDKEY", "FINDKYNE", "PREVKEY", "NEXTKEY", "LASTKEY",  "FRSTKEY", "GETRCNDX",
                         "ALLOWDUP", "KEYCOUNT", "KEYDEF", "KEYFLD",  "KEYTYPE", "CLEARNDX"};
  // Parameter counts in the order of the names, with the status pointer included. CREANDX has 7:
  // archive, name and its length, duplicates flag, definition and its length, status.
  const int arguments[] = {7, 5, 3, 3, 3, 4, 3, 4, 3, 3, 3, 3, 3, 3, 4, 4, 5, 4, 4, 3};
  for (u16 i = 0; i < 20; ++i) {
    const qel::FuncDesc* row = qel::FuncDescFind(static_cast<u16>(570 + i));
    ASSERT_NE(row->name, nullptr) << 570 + i;
    EXPECT_STREQ(row->name, names[i]);
    int n = 0;
    while (n < 32 && row->params[n] != QD_END) ++n;
    // n is the position of the end mark and so the number of parameters. The entry just before the
    // mark must be the status pointer, which comes last in every index export.
    EXPECT_EQ(n, arguments[i]) << names[i];
    EXPECT_EQ(row->params[n - 1], QD_STATUS) << names[i];
  }
}

}  // namespace
