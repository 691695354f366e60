// The archive file: the header as the reader in archive_oracle.h sees it,
// the structure-definition file, and the refusal of damaged files.
#include <cstring>

#include "archive_oracle.h"
#include "db/archive.h"

namespace {

using namespace dbtest;

// Pads with spaces to the 40 bytes a name takes in the header, so a stored name can be compared
// whole, padding included. The name must not exceed 40 characters: the subtraction is unsigned and
// would wrap to a huge count.
std::string Padded(const std::string& name) { return name + std::string(40 - name.size(), ' '); }

// The known check value of the digits 1 to 9 pins the bitwise reader first, then the library. Only
// after that does the bitwise form serve as the reference for other inputs.
TEST(DbCrc, MatchesTheBitwiseCheckValue) {
  const u8 digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(X25(digits, 9), 0x906E);
  EXPECT_EQ(qel::DbCrc(digits, 9), 0x906E);
  // Every length around the four-byte steps, against the bitwise form.
  u8 bytes[37];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<u8>(i * 37 + 11);
  // Lengths run from 0 to 37 inclusive, so every remainder modulo 4 occurs many times. At length 0
  // both must give 0, the complement of the start value 0xFFFF.
  for (size_t n = 0; n <= sizeof bytes; ++n) EXPECT_EQ(qel::DbCrc(bytes, n), X25(bytes, n)) << n;
}

class ArchiveFile : public DbTest {};

// Four fields, one of each type, make a header of 64 + 208 = 272 bytes and a record of 8 + 10 + 8
// + 4 + 19 = 49. The width 99 written for the N field is not what gets stored: N takes 8 bytes,
// just as D takes 19 with no width given.
TEST_F(ArchiveFile, EveryFieldTypeGivesTheStatedSizes) {
  ASSERT_EQ(Create("a.db", "title, C, 10\namount, N, 99, 2\nblob, B, 4\nwhen, D\n"), 0);
  Bytes file = Read("a.db");
  Archive a = Parse(file);
  EXPECT_EQ(a.magic, 0xFF81);
  EXPECT_EQ(a.version, 3);
  EXPECT_EQ(a.creationEnv, 0);
  EXPECT_EQ(a.modificationEnv, 0);
  EXPECT_EQ(a.fieldCount, 4);
  EXPECT_EQ(a.headerSize, 64u + 52u * 4);
  EXPECT_EQ(a.recordSize, 8u + 10 + 8 + 4 + 19);
  EXPECT_EQ(a.records, 0u);
  EXPECT_EQ(a.deleted, 0u);
  // With no records the data ends where the header ends, and the file is exactly that long.
  EXPECT_EQ(a.endOfData, a.headerSize);
  EXPECT_EQ(a.created, gClock);
  EXPECT_EQ(a.modified, gClock);
  EXPECT_EQ(a.reservedOr, 0u);
  EXPECT_TRUE(a.headerCrcOk);
  EXPECT_EQ(file.size(), a.headerSize);
  struct Want {
    const char* name;
    u8 type;
    u32 size;
    u8 decimals;
  } want[] = {{"title", 0, 10, 0}, {"amount", 1, 8, 2}, {"blob", 2, 4, 0}, {"when", 3, 19, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a.fields[i].name, Padded(want[i].name)) << i;
    EXPECT_EQ(a.fields[i].type, want[i].type) << i;
    EXPECT_EQ(a.fields[i].size, want[i].size) << i;
    EXPECT_EQ(a.fields[i].decimals, want[i].decimals) << i;
    EXPECT_EQ(a.fields[i].reservedBytes, 0u) << i;
  }
}

// One definition text each: the alert, and for a good one the fields.
struct DefCase {
  const char* text;
  u16 alert;
  std::vector<Field> fields;  // name without padding; reservedBytes unused
};

TEST_F(ArchiveFile, DefinitionLines) {
  const std::string forty(40, 'x'), fortyOne(41, 'y'), long44(44, 'z');
  // Alert 0 marks a text that must be accepted. The good cases fix the defaults: a missing type
  // means C, a missing C size means 0, N and D keep 8 and 19 whatever width is written, and
  // decimals are kept for C but stored as 0 for D. Type letters work in either case, and the last
  // line needs no newline. Among the refusals, 256 decimals do not fit the one-byte field, and one
  // bad line after a good one refuses the whole text.
  const DefCase cases[] = {
      {"", 0, {}},
      {"# comment only\n\n   \n/ another\n", 0, {}},
      {"name , c , 10\n", 0, {{"name", 0, 10, 0, 0}}},
      {"name,C,10", 0, {{"name", 0, 10, 0, 0}}},
      {"   name\t,\tC ,\t10  \n", 0, {{"name", 0, 10, 0, 0}}},
      {"amount , N , 99 , 2\n", 0, {{"amount", 1, 8, 2, 0}}},
      {"when , D\n", 0, {{"when", 3, 19, 0, 0}}},
      {"when , d , 4 , 7\n", 0, {{"when", 3, 19, 0, 0}}},
      {"raw , b , 3\n", 0, {{"raw", 2, 3, 0, 0}}},
      {"text , C , 5 , 3\n", 0, {{"text", 0, 5, 0, 0}}},
      {"empty , C\n", 0, {{"empty", 0, 0, 0, 0}}},
      {"bare\n", 0, {{"bare", 0, 0, 0, 0}}},
      {"\"two words\" , B , 4\n", 0, {{"two words", 2, 4, 0, 0}}},
      {"a,C,1\r\nb,N\r\n# note\r\nc,D\r\n", 0, {{"a", 0, 1, 0, 0}, {"b", 1, 8, 0, 0}, {"c", 3, 19, 0, 0}}},
      {"last , C , 2", 0, {{"last", 0, 2, 0, 0}}},
      {"name , C , 10 , 2 ,\n", 112, {}},
      {"name ; C\n", 112, {}},
      {"name , X , 3\n", 112, {}},
      {"name , C , 1x\n", 112, {}},
      {"name , N , 8 , 256\n", 112, {}},
      {"good , C , 1\nname ; C\n", 112, {}},
      {"my_field , C , 1\n", 112, {}},
  };
  for (const DefCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Removes the previous case's archive, so a good case can't be judged on a file left by an
    // earlier one.
    std::remove(Path("d.db").c_str());
    EXPECT_EQ(Create("d.db", c.text), c.alert);
    if (c.alert) continue;
    Archive a = Parse(Read("d.db"));
    ASSERT_EQ(a.fields.size(), c.fields.size());
    // Starts from the 8 bytes each record carries before its fields. The case with a, b and c
    // gives 8 + 1 + 8 + 19 = 36.
    u32 recordSize = 8;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(a.fields[i].name, Padded(c.fields[i].name));
      EXPECT_EQ(a.fields[i].type, c.fields[i].type);
      EXPECT_EQ(a.fields[i].size, c.fields[i].size);
      EXPECT_EQ(a.fields[i].decimals, c.fields[i].decimals);
      recordSize += c.fields[i].size;
    }
    EXPECT_EQ(a.headerSize, 64u + 52u * c.fields.size());
    EXPECT_EQ(a.recordSize, recordSize);
    EXPECT_TRUE(a.headerCrcOk);
  }
  // Names: 40 characters are the most; a longer token is cut to 43 first.
  EXPECT_EQ(Create("n40.db", forty + ", C, 1\n"), 0);
  // A name of 40 characters fills the stored bytes completely, so it is compared without padding.
  EXPECT_EQ(Parse(Read("n40.db")).fields.at(0).name, forty);
  EXPECT_EQ(Create("n41.db", fortyOne + ", C, 1\n"), 137);
  // Cutting 44 characters to 43 still leaves more than 40, so the long name is refused and not
  // silently shortened into a valid one.
  EXPECT_EQ(Create("n44.db", long44 + ", C, 1\n"), 137);
  // Quotes allow a space inside a name but do not raise the 40-character limit.
  EXPECT_EQ(Create("q.db", "\"" + fortyOne + "\", C, 1\n"), 137);
}

TEST_F(ArchiveFile, DefinitionFileMissing) {
  // CREATEDB is called directly because the fixture's Create would write the definition file
  // first. The status starts at 0, so a 104 in it must have come from the call.
  std::string path = Path("x.db"), def = Path("none.txt");
  u16 n = static_cast<u16>(path.size()), d = static_cast<u16>(def.size()), status = 0;
  EXPECT_EQ(CREATEDB(path.c_str(), &n, def.c_str(), &d, &status), 104);
  EXPECT_EQ(status, 104);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ArchiveFile, CreateTruncatesAnExistingFile) {
  WriteText(Path("old.db"), std::string(5000, 'q'));
  ASSERT_EQ(Create("old.db", "a, C, 3\n"), 0);
  // One field makes 64 + 52 = 116 bytes, so nothing of the 5000 old bytes may remain behind the
  // new header.
  EXPECT_EQ(Read("old.db").size(), 64u + 52u);
}

TEST_F(ArchiveFile, OpenAndCloseWithoutWritesLeaveTheBytes) {
  ASSERT_EQ(Create("a.db", "t, C, 3\nn, N\nd, D\n"), 0);
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  u16 status;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(INITREC(&h, &status), 0);
    ASSERT_EQ(ADDREC(&h, &status), 0);
  }
  ASSERT_EQ(Close(&h), 0);
  gClock += 1000;  // a rewritten header would carry another time
  const Bytes before = Read("a.db");
  ASSERT_EQ(Open("a.db", &h), 0);
  u32 n = 2;
  u16 field = 1;
  // Three bytes, the exact width of field t, with no room for a terminating zero.
  char text[3];
  double x;
  EXPECT_EQ(GETREC(&h, &n, &status), 0);
  EXPECT_EQ(GETFLD(&h, &field, text, &x, &status), 0);
  u32 count;
  EXPECT_EQ(RECCOUNT(&h, &count, &status), 0);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(Close(&h), 0);
  // Compares the whole file. A header written again at close would differ in its modification
  // time, and so in its check value.
  EXPECT_EQ(Read("a.db"), before);
}

TEST_F(ArchiveFile, CloseAfterWritesRewritesTheHeader) {
  ASSERT_EQ(Create("a.db", "t, C, 3\n"), 0);
  EXPECT_EQ(Parse(Read("a.db")).modified, gClock);
  u32 h = 0;
  ASSERT_EQ(Open("a.db", &h), 0);
  u16 status;
  ASSERT_EQ(INITREC(&h, &status), 0);
  ASSERT_EQ(ADDREC(&h, &status), 0);
  // A second ADDREC without another INITREC is accepted and appends one more record, which makes
  // the two counted below.
  ASSERT_EQ(ADDREC(&h, &status), 0);
  // Counts reach the file only at close.
  EXPECT_EQ(Parse(Read("a.db")).records, 0u);
  // Saved before the clock moves, so the two times differ by 77 and the test can tell that close
  // updates the modification time and leaves the creation time alone.
  const u32 created = gClock;
  gClock += 77;
  ASSERT_EQ(Close(&h), 0);
  Bytes file = Read("a.db");
  Archive a = Parse(file);
  EXPECT_TRUE(a.headerCrcOk);
  EXPECT_EQ(a.records, 2u);
  EXPECT_EQ(a.created, created);
  EXPECT_EQ(a.modified, gClock);
  // The header takes 116 bytes and a record 8 + 3 = 11, so the data ends at 116 + 22 = 138, which
  // is also the file's length.
  EXPECT_EQ(a.endOfData, a.headerSize + 2 * a.recordSize);
  EXPECT_EQ(file.size(), a.endOfData);
}

// Damaged files: each case changes a good archive's bytes and names the
// alert of OPENDB.
struct Damage {
  const char* what;
  void (*change)(Bytes&);
  u16 alert;
};

TEST_F(ArchiveFile, DamagedHeadersAreRefused) {
  ASSERT_EQ(Create("good.db", "t, C, 3\nn, N\nd, D\n"), 0);
  u32 h = 0;
  ASSERT_EQ(Open("good.db", &h), 0);
  u16 status;
  ASSERT_EQ(INITREC(&h, &status), 0);
  ASSERT_EQ(ADDREC(&h, &status), 0);
  ASSERT_EQ(Close(&h), 0);
  const Bytes good = Read("good.db");
  // The alerts show the order of the checks: the magic comes first (110), then the header's length
  // and check value (111). A file cut to its two magic bytes therefore gives 111, while one byte
  // or none gives 110. With three fields the check value sits at 62 + 156 = 218. The changes are
  // not restamped, so a single flipped bit in the covered bytes is enough for 111.
  const Damage cases[] = {
      {"magic", [](Bytes& b) { b[0] ^= 0x01; }, 110},
      {"magic high byte", [](Bytes& b) { b[1] = 0x84; }, 110},
      {"version", [](Bytes& b) { b[2] ^= 0x04; }, 111},
      {"creation time", [](Bytes& b) { b[6] ^= 0x80; }, 111},
      {"record count", [](Bytes& b) { b[13] ^= 0x01; }, 111},
      {"reserved byte", [](Bytes& b) { b[40] ^= 0x10; }, 111},
      {"field name", [](Bytes& b) { b[62] ^= 0x20; }, 111},
      {"last field size", [](Bytes& b) { b[62 + 104 + 41] ^= 0x01; }, 111},
      {"checksum low byte", [](Bytes& b) { b[62 + 156] ^= 0x01; }, 111},
      {"checksum high byte", [](Bytes& b) { b[62 + 157] ^= 0x80; }, 111},
      {"cut inside the fields", [](Bytes& b) { b.resize(100); }, 111},
      {"cut before the checksum", [](Bytes& b) { b.resize(62 + 156); }, 111},
      {"cut to the magic", [](Bytes& b) { b.resize(2); }, 111},
      {"empty file", [](Bytes& b) { b.clear(); }, 110},
      {"one byte", [](Bytes& b) { b.resize(1); }, 110},
      {"a text file", [](Bytes& b) { b.assign({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}); }, 110},
      {"an index file", [](Bytes& b) { b[0] = 0x84; b[1] = 0xFF; }, 110},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.change(bad);
    WriteFile(Path("bad.db"), bad);
    // Cleared before every attempt, so that a zero afterwards shows the refused open handed out no
    // handle.
    h = 0;
    EXPECT_EQ(Open("bad.db", &h), c.alert);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(Read("bad.db"), bad);  // refused files are not touched
  }
  // The undamaged bytes open under the same name, so the refusals above came from the changes and
  // not from the path or from state left by a failed open.
  WriteFile(Path("bad.db"), good);
  EXPECT_EQ(Open("bad.db", &h), 0);
  EXPECT_EQ(Close(&h), 0);
  h = 0;
  EXPECT_EQ(Open("missing.db", &h), 107);
}

// Headers whose check value is right but whose sizes do not add up.
TEST_F(ArchiveFile, InconsistentHeadersAreRefused) {
  ASSERT_EQ(Create("good.db", "t, C, 3\nn, N\nd, D\n"), 0);
  const Bytes good = Read("good.db");
  // Offsets of the three field entries, 52 bytes apart. The size of a field lies 41 bytes into its
  // entry. The good header says 220 bytes, with records of 8 + 3 + 8 + 19 = 38.
  const size_t f0 = 62, f1 = 62 + 52, f2 = 62 + 104;
  struct Case {
    const char* what;
    void (*change)(Bytes&, size_t, size_t, size_t);
  } cases[] = {
      {"version 4", [](Bytes& b, size_t, size_t, size_t) { b[2] = 4; }},
      {"header size", [](Bytes& b, size_t, size_t, size_t) { SetLe32(b, 21, Le32(b, 21) + 52); }},
      {"record size", [](Bytes& b, size_t, size_t, size_t) { SetLe32(b, 25, Le32(b, 25) + 1); }},
      {"C size without record size",
       [](Bytes& b, size_t f, size_t, size_t) { SetLe32(b, f + 41, Le32(b, f + 41) + 1); }},
      {"N of 9 bytes", [](Bytes& b, size_t, size_t f, size_t) {
         SetLe32(b, f + 41, 9);
         // The record size grows along with the field, so the sum still holds and only the fixed
         // width of an N field is broken. The D case below does the same downwards.
         SetLe32(b, 25, Le32(b, 25) + 1);
       }},
      {"D of 18 bytes", [](Bytes& b, size_t, size_t, size_t f) {
         SetLe32(b, f + 41, 18);
         SetLe32(b, 25, Le32(b, 25) - 1);
       }},
      {"records past a u32 offset", [](Bytes& b, size_t, size_t, size_t) { SetLe32(b, 13, 0x7FFFFFFF); }},
      {"field count", [](Bytes& b, size_t, size_t, size_t) {
         // Two fields claimed, with the header's sizes left for three.
         b[60] = 2;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.change(bad, f0, f1, f2);
    // For two fields the check value belongs at 62 + 104 = 166, so the image ends at 168 bytes.
    // Its stored sizes still say 220 and 38, where two fields would need 168 and 19.
    if (bad[60] == 2) bad.resize(62 + 104 + 2);
    // Must follow the change: with a stale check value the open would stop at 111 and never reach
    // the size checks that give 108.
    RestampHeader(bad);
    ASSERT_TRUE(Parse(bad).headerCrcOk);
    WriteFile(Path("bad.db"), bad);
    u32 h = 0;
    EXPECT_EQ(Open("bad.db", &h), 108);
    EXPECT_EQ(h, 0u);
  }
}

// A header whose sizes add up but whose record is larger than the file is
// refused before a record buffer is made; an archive cut short in its
// records still opens, and the cut record does not verify.
TEST_F(ArchiveFile, RecordsLargerThanTheFileAreRefused) {
  ASSERT_EQ(Create("one.db", "t, C, 3\n"), 0);
  Bytes file = Read("one.db");
  ASSERT_EQ(file.size(), 116u);
  // The sizes agree with each other: 0xFFFFFEAC + 8 = 0xFFFFFEB4. One record after the 116-byte
  // header ends at 0xFFFFFF28, which still fits a u32, so the refusal has to come from comparing
  // with the file's real length.
  SetLe32(file, 62 + 41, 0xFFFFFEACu);  // the C field
  SetLe32(file, 25, 0xFFFFFEB4u);       // the record size that makes
  SetLe32(file, 13, 1);                 // one record
  RestampHeader(file);
  WriteFile(Path("huge.db"), file);
  u32 h = 0;
  EXPECT_EQ(Open("huge.db", &h), 108);
  EXPECT_EQ(h, 0u);

  ASSERT_EQ(Open("one.db", &h), 0);
  u16 status;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(INITREC(&h, &status), 0);
    ASSERT_EQ(ADDREC(&h, &status), 0);
  }
  ASSERT_EQ(Close(&h), 0);
  Bytes two = Read("one.db");
  // The full file is 116 + 2 * 11 = 138 bytes. Cutting 5 leaves record 1 whole and only 6 of the
  // 11 bytes of record 2.
  two.resize(two.size() - 5);
  WriteFile(Path("cut.db"), two);
  ASSERT_EQ(Open("cut.db", &h), 0);
  u32 n = 1;
  EXPECT_EQ(GETREC(&h, &n, &status), 0);
  n = 2;
  EXPECT_EQ(GETREC(&h, &n, &status), 103);
  EXPECT_EQ(Close(&h), 103);  // the alert standing at its entry
}

TEST_F(ArchiveFile, CopiedStructureKeepsTheCreationEnvironment) {
  ASSERT_EQ(Create("src.db", "t, C, 3\nn, N, 0, 4\n"), 0);
  u32 h = 0;
  ASSERT_EQ(Open("src.db", &h), 0);
  u16 status;
  ASSERT_EQ(INITREC(&h, &status), 0);
  ASSERT_EQ(ADDREC(&h, &status), 0);
  ASSERT_EQ(Close(&h), 0);
  // A source made elsewhere: creation code UNIX, modification code VSE.
  Bytes src = Read("src.db");
  src[3] = 0x60;
  src[4] = 0x90;
  // Bytes 3 and 4 are covered by the check value, so without a new one the source would be refused
  // with 111.
  RestampHeader(src);
  WriteFile(Path("src.db"), src);
  const Archive from = Parse(src);

  // Moves the clock past the source's creation time, so a copied time and a fresh one can be told
  // apart.
  gClock += 500;
  std::string s = Path("src.db"), d = Path("dst.db");
  u16 sn = static_cast<u16>(s.size()), dn = static_cast<u16>(d.size());
  ASSERT_EQ(COPYSTRU(s.c_str(), &sn, d.c_str(), &dn, &status), 0);
  EXPECT_EQ(Read("src.db"), src);
  Bytes dst = Read("dst.db");
  Archive to = Parse(dst);
  EXPECT_TRUE(to.headerCrcOk);
  // Only the header is written: the source's one record is not carried over, and the count below
  // is 0.
  EXPECT_EQ(dst.size(), to.headerSize);
  EXPECT_EQ(to.creationEnv, 0x60);
  // The creation code is inherited from the source, but the modification code is 0, as in an
  // archive made by CREATEDB.
  EXPECT_EQ(to.modificationEnv, 0);
  EXPECT_EQ(to.records, 0u);
  EXPECT_EQ(to.created, gClock);
  EXPECT_NE(to.created, from.created);
  EXPECT_EQ(to.headerSize, from.headerSize);
  EXPECT_EQ(to.recordSize, from.recordSize);
  ASSERT_EQ(to.fields.size(), from.fields.size());
  for (size_t i = 0; i < to.fields.size(); ++i) {
    EXPECT_EQ(to.fields[i].name, from.fields[i].name);
    EXPECT_EQ(to.fields[i].type, from.fields[i].type);
    EXPECT_EQ(to.fields[i].size, from.fields[i].size);
    EXPECT_EQ(to.fields[i].decimals, from.fields[i].decimals);
  }
  EXPECT_EQ(to.fields[1].decimals, 4);
  // A source that is not an archive leaves no destination behind.
  WriteText(Path("text.txt"), "not an archive");
  std::string t = Path("text.txt"), e = Path("e.db");
  u16 tn = static_cast<u16>(t.size()), en = static_cast<u16>(e.size());
  EXPECT_EQ(COPYSTRU(t.c_str(), &tn, e.c_str(), &en, &status), 110);
  EXPECT_FALSE(std::filesystem::exists(e));
  // A destination that is the source itself, by its own name or another
  // path to it, is refused and the source keeps every byte.
  std::string again = Path("./src.db");
  u16 an = static_cast<u16>(again.size());
  EXPECT_EQ(COPYSTRU(s.c_str(), &sn, s.c_str(), &sn, &status), 107);
  EXPECT_EQ(COPYSTRU(s.c_str(), &sn, again.c_str(), &an, &status), 107);
  EXPECT_EQ(Read("src.db"), src);
}

}  // namespace
