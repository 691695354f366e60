// The library format: the CRC-16 and the EBCDIC tables of stored names
// against independent makings of them; headers read, copied and written
// against the test's own writer and reader; damaged headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "arkon/dates.h"
#include "arkon/file_layer.h"
#include "arkon/library_format.h"
#include "arkon/passwords.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon_testing.h"
#include "library_oracle.h"
#include "testing.h"

namespace qel::arkon {
namespace {

using oracle::LibFields;
using oracle::MemberFields;

// Checks the library format from two sides: an independent writer makes libraries for the real
// reader, and the real writer makes headers for an independent parser. The CRC and the character
// tables come first, because stored headers depend on them. The header tests then share one
// RunState: OpenBytes puts bytes on disk and opens them, ReadLibHeader fills run.lib, and
// ReadMemberHeader fills run.file and leaves the stream at the member's data, where CopyMember
// goes on. Results gather in run.result, or in run.fileResult for a single file's name. The last
// tests cover clearing the run and wiping its passwords.
u16 BitwiseCrc16(const Bytes& data) { return oracle::BitCrc16(data); }

TEST(ArkonCrc16, CheckValueAndBitwiseDefinition) {
  Bytes check = Text("123456789");
  // 0xBB3D is the published check value of this CRC for the digits 1 to 9, so it guards against
  // both implementations sharing an error.
  EXPECT_EQ(Crc16(check.data(), check.size()), 0xBB3D);
  std::mt19937 rng(24);
  // The sizes include empty input, and 1, whose first half is empty, so that continuing from an
  // empty piece is tested too. 255 and 256 lie on either side of a byte's range.
  for (size_t n : {0, 1, 2, 7, 255, 256, 4097}) {
    Bytes data = RandomBytes(n, rng);
    EXPECT_EQ(Crc16(data.data(), data.size()), BitwiseCrc16(data)) << n;
    // In pieces, continued from the running value.
    size_t half = n / 2;
    // With n = 7 the pieces are 3 and 4 bytes. The second call starts from the first one's result,
    // which is how a header read in parts gets the same CRC as one read whole.
    u16 first = Crc16(data.data(), half);
    EXPECT_EQ(Crc16(data.data() + half, n - half, first), BitwiseCrc16(data)) << n;
  }
}

TEST(ArkonCrc16, CheckValueHoldsTheCrcAndItsMaskedCopy) {
  // The low half is the CRC and the high half the same CRC combined by exclusive or with the
  // constant. For a CRC of 0 the high half is therefore the constant itself, as the next check
  // expects.
  EXPECT_EQ(CheckValue(0xBB3D), (0xBB3Du ^ kCheckConstant) << 16 | 0xBB3Du);
  EXPECT_EQ(CheckValue(0), u32{kCheckConstant} << 16);
}

// dd's conv=ebcdic of bytes 0-255, with the nine entries the archiver
// changes.
TEST(ArkonEbcdic, TableIsDdWithNineChangesAndItsInverse) {
  ScratchDir dir("arkon-ebcdic-");
  ASSERT_TRUE(dir.made());
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Byte i of the input has the value i, so byte i of dd's output is the table entry for i.
  PutFile(dir / "ascii", all);
  std::string command = "dd if=" + (dir / "ascii") + " of=" + (dir / "ebcdic") + " conv=ebcdic status=none";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string dd = FileContents(dir / "ebcdic");
  ASSERT_EQ(dd.size(), 256u);
  const std::pair<u8, u8> kChanges[] = {{0x21, 0x4F}, {0x5B, 0x4A}, {0x5D, 0x5A}, {0x5E, 0x5F}, {0x7C, 0x6A},
                                        {0x7E, 0xA1}, {0xCB, 0x9A}, {0xD5, 0xAD}, {0xE5, 0xBD}};
  for (auto [from, to] : kChanges) {
    // An entry that dd already had would make the list of changes wrong without failing the
    // comparison below, so each is first shown to differ.
    EXPECT_NE(static_cast<u8>(dd[from]), to) << "not a change: " << int{from};
    dd[from] = static_cast<char>(to);
  }
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(kAsciiToEbcdic[i], static_cast<u8>(dd[i])) << i;
    // Going there and back in both directions proves that the tables are permutations. Two
    // characters sharing one EBCDIC code would fail here, and a stored name could not be restored.
    EXPECT_EQ(kEbcdicToAscii[kAsciiToEbcdic[i]], i) << i;
    EXPECT_EQ(kAsciiToEbcdic[kEbcdicToAscii[i]], i) << i;
  }
}

// ---- Headers ---------------------------------------------------------------------

constexpr int64_t kNow = 1234567890;

Bytes DescOf(u32 length, u32 seed, bool prefixed) {
  Bytes d = SeededBytes(length, seed);
  // The prefix is the block's own length, low byte first: 600 becomes 58 02 00 00 in hexadecimal.
  // It overwrites the first four bytes, so a prefixed block needs at least that many.
  if (prefixed)
    for (int i = 0; i < 4; ++i) d[i] = static_cast<u8>(length >> (8 * i));
  return d;
}

// A host member: EBCDIC path, name and text, a 600-byte block that holds its
// own length, extra bytes.
MemberFields MvsMember() {
  MemberFields m;
  m.origin = kOriginIbmMvs;
  m.type = 98;
  m.compressed = 1000000000;
  m.path = oracle::EbcdicOf("USER\x01SOURCE\x01");
  m.name = oracle::EbcdicOf("SOURCE.COBOL(PAYROLL)");
  m.text = oracle::EbcdicOf("TESTO LIBERO");
  // The value 0xFFFF says that the real length is in the first four bytes of the block, from which
  // DescBlockLength gets 600.
  m.descLength = 0xFFFF;
  m.desc = DescOf(600, 1, true);
  // These bytes lie between the description block and the header's CRC. A copy must carry them
  // along, and they count in the header's size.
  m.extra = SeededBytes(7, 2);
  m.data = SeededBytes(100, 3);
  m.checkValue = 0x12345678;
  m.fileDate = 999999999;
  m.reserved = Bytes{1, 2, 3, 4, 5};
  return m;
}

MemberFields DosMember() {
  MemberFields m;
  m.type = 5;
  m.compressed = 1100000000;
  // Path 8, name 5 and block 4 make a header of 69 bytes. With its 33 data bytes the member is 102
  // long, a figure the overflow check in the cut-library test depends on.
  m.path = Text("DIR\x01Sub\x01");
  m.name = Text("a.txt");
  m.desc = Bytes{0x20, 0, 0, 0};
  m.data = SeededBytes(33, 4);
  m.prepassLength = 30;
  m.flags = kFlagFilePassword;
  return m;
}

MemberFields UnixMember() {
  MemberFields m;
  m.origin = kOriginUnix;
  m.name = Text("unix-file");
  // The block is 520 bytes with no length inside, just over the 512 that are kept when a command
  // does not need it whole.
  m.desc = DescOf(520, 5, false);
  return m;
}

LibFields Lib() {
  LibFields lib;
  lib.created = 900000000;
  lib.updated = static_cast<u32>(kNow);  // what a write under the fixed clock gives
  // WriteLibHeader stamps the current time, so with any other value here the copied library could
  // not equal its source byte for byte.
  lib.reserved = SeededBytes(20, 6);
  return lib;
}

class ArkonHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetState(run);
    ResetPasswords(run);
    ASSERT_TRUE(dir.made());
  }

  // Writes the bytes as the library and opens it for reading.
  void OpenBytes(const Bytes& bytes, char command) {
    // The tables run many cases through one RunState, and a code left by the case before would
    // stop Walk at once.
    run.result = 0;
    run.opt.command = command;
    PutFile(path, std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(OpenLibrary(run, path, "rb"));
  }

  // Reads the library header and every member header, positioning at each
  // member by the lengths; the first result, 0 when all read.
  i16 Walk() {
    ReadLibHeader(run, run.library.get());
    u32 next = kLibHeaderSize;
    for (u32 i = 0; run.result == 0 && i < run.lib.memberCount; ++i) {
      // The seek is needed because reading a header leaves the stream at the member's data, not at
      // the next header.
      std::fseek(run.library.get(), next, SEEK_SET);
      if (ReadMemberHeader(run, run.library.get()) == 0) break;
      // The length is added after a successful read, so a length from a refused header is never
      // used for a seek.
      next += run.file.memberLength;
    }
    return run.result;
  }

  ZoneScope zone{"UTC"};
  FixedClock clock{kNow};
  ScratchDir dir{"arkon-headers-"};
  // Members are initialised in the order they are declared, so dir has to stand above path, which
  // is made from it.
  std::string path = dir / "LIB.ARK";
  RunState run;
};

TEST_F(ArkonHeaders, HostMembersAreReadAndCopiedBackUnchanged) {
  Bytes bytes = oracle::LibraryBytes(Lib(), {MvsMember(), DosMember(), UnixMember()});
  bytes.insert(bytes.end(), {0xDE, 0xAD});  // beyond the end offset: not part of the library
  // K is one of the commands that hold long description blocks whole. Under V the 600-byte and
  // 520-byte blocks would be held in part and could not be written back.
  OpenBytes(bytes, 'K');
  std::FILE* in = run.library.get();
  ReadLibHeader(run, in);
  ASSERT_EQ(run.result, 0);
  // The rewrite below sets the totals in run.lib to zero and counts them again, so the originals
  // are kept here for the loop bound and the comparison.
  LibHeader old = run.lib;
  EXPECT_EQ(old.memberCount, 3);
  EXPECT_EQ(old.endOffset, bytes.size() - 2);
  EXPECT_EQ(old.created, 900000000u);

  // The copy, as a rewrite makes it: a header in place, the members, the
  // final header.
  std::string copyPath = dir / "COPY.ARK";
  Stream out(std::fopen(copyPath.c_str(), "wb"));
  ASSERT_TRUE(out);
  run.lib.totalOriginal = 0;
  run.lib.endOffset = kLibHeaderSize;
  run.lib.memberCount = 0;
  // This first header just reserves the space. Its totals are still zero, and the write after the
  // loop replaces it once the members have been counted.
  WriteLibHeader(run, out.get());
  u32 next = kLibHeaderSize;
  for (int i = 0; i < old.memberCount; ++i) {
    ASSERT_EQ(std::fseek(in, next, SEEK_SET), 0);
    u32 size = ReadMemberHeader(run, in);
    ASSERT_NE(size, 0u) << i;
    if (i == 0) {
      // Read as ASCII; the CRC was over the EBCDIC bytes.
      EXPECT_STREQ(run.file.path, "USER\x01SOURCE\x01");
      EXPECT_STREQ(run.file.name, "SOURCE.COBOL(PAYROLL)");
      EXPECT_STREQ(run.file.text, "TESTO LIBERO");
      EXPECT_EQ(run.file.descLength, 0xFFFF);
      EXPECT_EQ(DescBlockLength(run.file), 600u);
      EXPECT_EQ(run.file.descHeld, 600u);
      // The fixed 52, path 12, name 21, text 12, block 600 and extra 7 come to 704. The data bytes
      // are not part of it.
      EXPECT_EQ(size, 52u + 12 + 21 + 12 + 600 + 7);
      EXPECT_EQ(MemberHdrSize(run.file), size);
      EXPECT_EQ(Bytes(run.file.extra, run.file.extra + 7), SeededBytes(7, 2));
    }
    next += run.file.memberLength;
    // Each copy goes straight on from ReadMemberHeader: it writes the header from run.file, takes
    // the data from where the input stands, and adds the member to the totals in run.lib.
    CopyMember(run, out.get(), run.file.memberLength);
    ASSERT_EQ(run.result, 0) << i;
  }
  EXPECT_EQ(run.lib.memberCount, 3);
  EXPECT_EQ(run.lib.endOffset, old.endOffset);
  EXPECT_EQ(run.lib.totalOriginal, old.totalOriginal);
  ASSERT_EQ(std::fseek(out.get(), 0, SEEK_SET), 0);
  WriteLibHeader(run, out.get());
  ASSERT_EQ(run.result, 0);
  ASSERT_EQ(out.Close(), 0);
  // The two bytes beyond the end offset are taken off first, since a rewrite must not carry them
  // over.
  bytes.resize(bytes.size() - 2);
  EXPECT_EQ(FileContents(copyPath), std::string(bytes.begin(), bytes.end()));
}

// Commands that do not need a long block keep its first 512 bytes, and read
// the rest without keeping it.
TEST_F(ArkonHeaders, LongDescriptionBlocksAreKeptWhereNeeded) {
  MemberFields dosLong = DosMember();
  dosLong.desc = DescOf(700, 7, false);
  Bytes bytes = oracle::LibraryBytes(Lib(), {MvsMember(), dosLong});
  const struct {
    char command;
    u32 mvsHeld, dosHeld;
  } kCases[] = {{'V', 512, 512}, {'X', 512, 512}, {'D', 512, 700}, {'K', 600, 700}, {'R', 600, 700}};
  // What is held depends on the command and, for D, on the origin as well: the MVS block is cut to
  // 512 while the PC-DOS block is held in full at 700. K and R hold both whole.
  for (const auto& c : kCases) {
    OpenBytes(bytes, c.command);
    std::FILE* in = run.library.get();
    ReadLibHeader(run, in);
    ASSERT_EQ(run.result, 0) << c.command;
    u32 size = ReadMemberHeader(run, in);
    // The size counts the block at its full 600 bytes even when 512 are held, because callers find
    // the data by it.
    EXPECT_EQ(size, 52u + 12 + 21 + 12 + 600 + 7) << c.command;
    EXPECT_EQ(run.file.descHeld, c.mvsHeld) << c.command;
    EXPECT_EQ(Bytes(run.file.desc.begin(), run.file.desc.begin() + c.mvsHeld), Slice(DescOf(600, 1, true), 0, c.mvsHeld));
    // A zero follows the bytes held, so the buffer is always at least one byte longer than
    // descHeld.
    EXPECT_EQ(run.file.desc[c.mvsHeld], 0);
    // The part that is not kept has still been read, as the CRC behind it must be reached, and the
    // stream therefore stands at the data.
    EXPECT_EQ(std::ftell(in), static_cast<long>(kLibHeaderSize + size)) << c.command;
    std::fseek(in, kLibHeaderSize + run.file.memberLength, SEEK_SET);
    ASSERT_NE(ReadMemberHeader(run, in), 0u) << c.command;
    EXPECT_EQ(run.file.descHeld, c.dosHeld) << c.command;
    // A block held in part is never written back short.
    if (c.dosHeld < 700) {
      Stream out(std::tmpfile());
      // Writing 512 bytes under a length of 700 would shift what comes after them, so the header
      // is refused: size 0 and a write error.
      EXPECT_EQ(WriteFileHeader(run, out.get()), 0u);
      EXPECT_EQ(run.result, kResultLibWrite);
    }
  }
}

// Each damage its code; the reader never runs past the file, and a block
// length out of bounds stops it before the block.
TEST_F(ArkonHeaders, DamagedHeaders) {
  struct Case {
    const char* what;
    // This edits the fields before the library is built, so the header CRCs are made to fit the
    // damage and the reader's other checks are reached. A wrong CRC is asked for with crcDelta.
    std::function<void(LibFields&, std::vector<MemberFields>&)> change;
    // This edits the finished bytes, so the CRCs no longer match a changed byte.
    std::function<void(Bytes&)> cut;
    char command;
    i16 code;
    // For a refused block length this is the end of its four length bytes. It shows that the
    // reader gave up before reading, or making room for, the block itself.
    long maxPosition;  // -1: the file's size
  };
  auto none = [](LibFields&, std::vector<MemberFields>&) {};
  auto keep = [](Bytes&) {};
  // The second member's description block starts here (the first member is
  // a PC-DOS member with a 4-byte block, no path or text, 33 data bytes).
  const long kSecond = static_cast<long>(kLibHeaderSize + (52 + 5 + 4) + 33 + 50 + 12 + 21 + 12);
  const Case kCases[] = {
      {"intact", none, keep, 'K', 0, -1},
      {"old version for V", [](LibFields& l, auto&) { l.version = 0x31; }, keep, 'V', 0, -1},
      {"library magic", [](LibFields& l, auto&) { l.magic = 0xFF77; }, keep, 'K', kResultNotArkon, -1},
      {"empty file", none, [](Bytes& b) { b.clear(); }, 'K', kResultNotArkon, -1},
      {"one byte", none, [](Bytes& b) { b.resize(1); }, 'K', kResultNotArkon, -1},
      {"version 0x33", [](LibFields& l, auto&) { l.version = 0x33; }, keep, 'K', kResultVersion, -1},
      {"old version for C", [](LibFields& l, auto&) { l.version = 0x31; }, keep, 'C', kResultVersion, -1},
      {"library CRC", [](LibFields& l, auto&) { l.crcDelta = 1; }, keep, 'K', kResultLibHeaderCrc, -1},
      {"library field", none, [](Bytes& b) { b[12] ^= 1; }, 'K', kResultLibHeaderCrc, -1},
      {"end offset 50",
       [](LibFields& l, auto&) {
         // With this set the writer stores the count and end offset given here in place of those
         // it would work out, so both have to be filled in.
         l.fixedTotals = true;
         l.memberCount = 2;
         // The library header alone takes 51 bytes, so an end offset of 50 would lie inside it.
         l.endOffset = 50;
       },
       keep, 'K', kResultLibHeaderCrc, -1},
      {"library header cut", none, [](Bytes& b) { b.resize(30); }, 'K', kResultLibHeaderCrc, -1},
      {"member magic", [](auto&, auto& m) { m[0].magic = 0xFF78FF76; }, keep, 'K', kResultPosition, -1},
      {"member CRC", [](auto&, auto& m) { m[1].crcDelta = 1; }, keep, 'K', kResultMemberHeaderCrc, -1},
      {"member name byte", none, [](Bytes& b) { b[kLibHeaderSize + 50 + 5] ^= 0x20; }, 'K', kResultMemberHeaderCrc,
       -1},
      {"block shorter than its length",
       [](auto&, auto& m) {
         m[1].desc = DescOf(4, 9, false);
         m[1].desc[0] = 3;
       },
       keep, 'K', kResultMemberHeaderCrc, -1},
      {"block over 64,000,000",
       [](auto&, auto& m) { PutU32Le(m[1].desc.data(), 64000001); }, keep, 'K', kResultMemberHeaderCrc, kSecond + 4},
      {"block of 4 GiB",
       [](auto&, auto& m) { PutU32Le(m[1].desc.data(), 0xFFFFFFFF); }, keep, 'V', kResultMemberHeaderCrc, kSecond + 4},
      {"block of 64,000,000 cut by the end",
       [](auto&, auto& m) { PutU32Le(m[1].desc.data(), 64000000); }, keep, 'K', kResultMemberHeaderCrc, -1},
      {"member length below the header",
       [](auto&, auto& m) { m[0].memberLength = 52 + 5 + 4 - 1; }, keep, 'K', kResultMemberHeaderCrc, -1},
      {"member header cut in the fixed part", none, [](Bytes& b) { b.resize(kLibHeaderSize + 20); }, 'K',
       kResultMemberHeaderCrc, -1},
      {"member header cut in the block", none, [=](Bytes& b) { b.resize(kSecond + 100); }, 'K',
       kResultMemberHeaderCrc, -1},
      {"member header cut in its CRC", none, [=](Bytes& b) { b.resize(kSecond + 600 + 7 + 1); }, 'K',
       kResultMemberHeaderCrc, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LibFields lib = Lib();
    MemberFields first = DosMember();
    // The offsets in the table, kSecond among them, assume a first member without a path.
    first.path.clear();
    std::vector<MemberFields> members = {first, MvsMember()};
    // The order matters: fields are changed, then the bytes are built from them, then those bytes
    // are cut or altered. Members are made afresh for each case so that damage does not add up.
    c.change(lib, members);
    Bytes bytes = oracle::LibraryBytes(lib, members);
    c.cut(bytes);
    OpenBytes(bytes, c.command);
    EXPECT_EQ(Walk(), c.code);
    long at = std::ftell(run.library.get());
    EXPECT_LE(at, static_cast<long>(bytes.size()));
    if (c.maxPosition >= 0) {
      EXPECT_LE(at, c.maxPosition);
    }
  }
}

TEST_F(ArkonHeaders, LibraryPasswordAndItsChange) {
  u8 secret[8], other[8];
  u8 buffer[256];
  // The password is laid out at the start of a 256-byte buffer filled with blanks, the same form
  // that give produces for the options. Both must agree, or the right password would give a
  // different check.
  std::memset(buffer, 0x20, sizeof buffer);
  std::memcpy(buffer, "Segreto", 7);
  LibPasswordCheck(buffer, secret);
  std::memset(buffer, 0x20, sizeof buffer);
  std::memcpy(buffer, "Nuova", 5);
  LibPasswordCheck(buffer, other);
  auto give = [](PasswordBuffer& pwd, const char* text) {
    std::memset(pwd.bytes, 0x20, sizeof pwd.bytes);
    std::memcpy(pwd.bytes, text, std::strlen(text));
    pwd.length = static_cast<u16>(std::strlen(text));
    pwd.given = true;
  };
  const struct {
    bool locked;  // the library has the password "Segreto"
    char command;
    const char* pl;   // nullptr: not given
    bool pln;         // -PLN "Nuova" given
    // X and V pass without the right password, while D, K and C are refused. Letter case counts,
    // as "segreto" fails. A password given for a library that has none is refused as well.
    i16 code;
    // A new password takes effect with V even after a wrong old one. R differs: with a wrong or
    // absent old password it still reports 0, but leaves the stored check as it was.
    bool changed;     // the header in memory carries the new check
  } kCases[] = {
      {true, 'D', "Segreto", false, 0, false},   {true, 'D', nullptr, false, kResultLibPassword, false},
      {true, 'K', "segreto", false, kResultLibPassword, false}, {true, 'C', "Segreto", true, 0, true},
      {true, 'X', nullptr, false, 0, false},     {true, 'V', "wrong", true, 0, true},
      {false, 'K', "Segreto", false, kResultLibPassword, false}, {false, 'D', nullptr, true, 0, true},
      {true, 'R', "Segreto", true, 0, true},     {true, 'R', "wrong", true, 0, false},
      {true, 'R', nullptr, true, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.command << " " << (c.pl ? c.pl : "-") << (c.pln ? " -PLN" : ""));
    LibFields lib = Lib();
    if (c.locked) lib.passwordCheck = Bytes(secret, secret + 8);
    ResetPasswords(run);
    if (c.pl) give(run.opt.libPwd, c.pl);
    if (c.pln) {
      give(run.opt.newLibPwd, "Nuova");
      // The check is worked out in place: the first 8 bytes of the new password's buffer become
      // the check that the header is to carry.
      LibPasswordCheck(run.opt.newLibPwd.bytes, run.opt.newLibPwd.bytes);
    }
    OpenBytes(oracle::LibraryBytes(lib, {}), c.command);
    ReadLibHeader(run, run.library.get());
    EXPECT_EQ(run.result, c.code);
    // After a refusal the header in memory has no defined password check to compare, so the case
    // ends here.
    if (c.code) continue;
    Bytes expected = c.changed ? Bytes(other, other + 8) : lib.passwordCheck;
    EXPECT_EQ(Bytes(run.lib.passwordCheck, run.lib.passwordCheck + 8), expected);
    // The password is tested again alike: its buffer still holds it.
    if (c.pl) {
      EXPECT_EQ(std::memcmp(run.opt.libPwd.bytes, c.pl, std::strlen(c.pl)), 0);
    }
  }
}

// Headers the library writes, read by the test's reader.
TEST_F(ArkonHeaders, WrittenHeadersPassTheTestsReader) {
  run.opt.command = 'C';
  run.opt.type = 5;
  run.opt.dirPart = "/base/Data/";
  run.file.magic = kMemberMagic;
  std::strcpy(run.file.text, "un testo");
  run.file.textLength = 8;
  // The directory part and the name are joined after the leading slash and the "./" have been
  // dropped, and each slash becomes 0x01. The letters keep their case.
  ASSERT_TRUE(FillFileHeader(run, "./sub/Dir/file.TXT"));
  EXPECT_STREQ(run.file.path, "base\x01" "Data\x01" "sub\x01" "Dir\x01");
  EXPECT_STREQ(run.file.name, "file.TXT");
  EXPECT_EQ(run.file.compressed, static_cast<u32>(kNow));
  EXPECT_EQ(run.fileStart, static_cast<u32>(kNow));
  run.file.descLength = 4;
  PutU32Le(run.file.desc.data(), 0x21);
  run.file.descHeld = 4;
  run.file.originalLength = 77;
  // The length allows for 10 data bytes, but none are written. The second header therefore follows
  // the first directly, and it is parsed at kLibHeaderSize + size below.
  run.file.memberLength = MemberHdrSize(run.file) + 10;
  run.file.checkValue = CheckValue(0xBEEF);

  std::string out = dir / "W.ARK";
  Stream stream(std::fopen(out.c_str(), "wb"));
  run.lib = LibHeader{kLibMagic, kLibVersion, 900000000, 0, 77, 0, 1, {}, {}, 0};
  // Eight blanks are the stored form of a library without a password.
  std::memset(run.lib.passwordCheck, 0x20, 8);
  run.lib.endOffset = kLibHeaderSize + run.file.memberLength;
  WriteLibHeader(run, stream.get());
  u32 size = WriteFileHeader(run, stream.get());
  // An EBCDIC member too: its names go to disk in EBCDIC and stay ASCII in
  // memory.
  FileHeader ascii = run.file;
  run.file.origin = kOriginIbmMvs;
  std::strcpy(run.file.name, "PAYROLL.DATA");
  // Text and length are separate fields that must be changed together, because the length says how
  // many bytes go to disk.
  run.file.nameLength = 12;
  run.file.pathLength = 0;
  run.file.path[0] = '\0';
  run.file.textLength = 0;
  u32 size2 = WriteFileHeader(run, stream.get());
  // Writing converts the name to EBCDIC on its way out, and the caller must still find ASCII in
  // memory afterwards.
  EXPECT_STREQ(run.file.name, "PAYROLL.DATA");
  ASSERT_EQ(run.result, 0);
  ASSERT_EQ(stream.Close(), 0);

  std::string text = FileContents(out);
  Bytes f(text.begin(), text.end());
  oracle::ParsedLib lib = oracle::ParseLib(f);
  ASSERT_TRUE(lib.ok);
  EXPECT_EQ(lib.version, 0x32);
  EXPECT_EQ(lib.updated, static_cast<u32>(kNow));
  EXPECT_EQ(lib.created, 900000000u);
  EXPECT_EQ(lib.endOffset, kLibHeaderSize + run.lib.endOffset - kLibHeaderSize);
  EXPECT_EQ(lib.passwordCheck, Bytes(8, 0x20));
  oracle::ParsedMember m = oracle::ParseMember(f, kLibHeaderSize);
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.headerSize, size);
  EXPECT_EQ(m.type, 5);
  EXPECT_EQ(m.path, Text("base\x01" "Data\x01" "sub\x01" "Dir\x01"));
  EXPECT_EQ(m.name, Text("file.TXT"));
  EXPECT_EQ(m.text, Text("un testo"));
  EXPECT_EQ(m.desc, (Bytes{0x21, 0, 0, 0}));
  EXPECT_EQ(m.checkValue, CheckValue(0xBEEF));
  EXPECT_EQ(m.compressed, static_cast<u32>(kNow));
  EXPECT_EQ(m.memberLength, ascii.memberLength);
  oracle::ParsedMember m2 = oracle::ParseMember(f, kLibHeaderSize + size);
  ASSERT_TRUE(m2.ok);
  EXPECT_EQ(m2.headerSize, size2);
  EXPECT_EQ(m2.name, oracle::EbcdicOf("PAYROLL.DATA"));
}

TEST_F(ArkonHeaders, WritingTheLibraryHeaderTwiceChangesOnlyDateAndCrc) {
  run.lib = LibHeader{kLibMagic, kLibVersion, 900000000, 0, 5, 99, 1, {}, {}, 0};
  std::memset(run.lib.passwordCheck, 0x20, 8);
  std::memset(run.lib.reserved, 0x5A, sizeof run.lib.reserved);
  Stream a(std::tmpfile()), b(std::tmpfile());
  WriteLibHeader(run, a.get());
  // An hour is added so that the two headers are certain to differ in their update time.
  FixedClock::now = kNow + 3600;
  WriteLibHeader(run, b.get());
  ASSERT_EQ(run.result, 0);
  auto bytes = [](std::FILE* fp) {
    Bytes out(kLibHeaderSize);
    // Going back to the start also allows the switch from writing to reading, which a stdio stream
    // does not permit without a flush or a seek between them.
    std::rewind(fp);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), fp), out.size());
    return out;
  };
  Bytes x = bytes(a.get()), y = bytes(b.get());
  for (u32 i = 0; i < kLibHeaderSize; ++i) {
    // The CRC covers the date, so it may change along with it. It is the last field, and the range
    // therefore runs to the header's end.
    bool mayDiffer = (i >= kLibOffUpdated && i < kLibOffUpdated + 4) || i >= kLibOffCrc;
    if (!mayDiffer) {
      EXPECT_EQ(x[i], y[i]) << i;
    }
  }
  EXPECT_EQ(oracle::GetLe(y, kLibOffUpdated, 4), static_cast<u32>(kNow + 3600));
  EXPECT_TRUE(oracle::ParseLib(x).ok);
  EXPECT_TRUE(oracle::ParseLib(y).ok);
}

TEST_F(ArkonHeaders, FillFileHeaderNamesAndLimits) {
  run.opt.command = 'C';
  // The ".." is dropped from the stored path, leaving Top, so a member never stores a step upwards
  // from this prefix.
  run.opt.dirPart = "../Top/";
  const struct {
    const char* name;
    const char* np;  // -NP, nullptr: none
    const char* nn;  // -NN
    const char* path;
    const char* stored;
  } kCases[] = {
      {"a.txt", nullptr, nullptr, "Top\x01", "a.txt"},
      {"/x/.hidden", nullptr, nullptr, "Top\x01x\x01", ".hidden"},
      {"@list", nullptr, nullptr, "Top\x01", "@list"},
      {"back\\slash", nullptr, nullptr, "Top\x01", "back\\slash"},
      {"s/f", "New/Path/", nullptr, "New\x01Path\x01s\x01", "f"},
      {"s/f", "", "Other.Name", "s\x01", "Other.Name"},
  };
  for (const auto& c : kCases) {
    // An empty -NP differs from an absent one: it takes away the directory part, so "s/f" is
    // stored under s alone, while without the option Top would come first. The file's own
    // directories stay in either case.
    run.opt.newPath = c.np != nullptr;
    run.opt.newPathText = c.np ? c.np : "";
    run.opt.newName = c.nn != nullptr;
    run.opt.newNameText = c.nn ? c.nn : "";
    run.fileResult = 0;
    ASSERT_TRUE(FillFileHeader(run, c.name)) << c.name;
    EXPECT_STREQ(run.file.path, c.path) << c.name;
    EXPECT_EQ(run.file.pathLength, std::strlen(c.path)) << c.name;
    EXPECT_STREQ(run.file.name, c.stored) << c.name;
    EXPECT_EQ(run.file.nameLength, std::strlen(c.stored)) << c.name;
  }
  run.opt.newPath = run.opt.newName = false;
  EXPECT_TRUE(FillFileHeader(run, std::string(255, 'n')));
  // 255 characters is the longest name that is accepted. One more is refused with a code for this
  // file alone, in fileResult, so the whole run need not stop.
  EXPECT_FALSE(FillFileHeader(run, std::string(256, 'n')));
  EXPECT_EQ(run.fileResult, kResultNotCompressible);
  // Cleared so that the path check below has to set the code itself.
  run.fileResult = 0;
  EXPECT_FALSE(FillFileHeader(run, std::string(300, 'd') + "/f"));
  EXPECT_EQ(run.fileResult, kResultNotCompressible);
}

TEST_F(ArkonHeaders, CopyMemberOfACutLibrary) {
  Bytes bytes = oracle::LibraryBytes(Lib(), {DosMember()});
  // The cut takes the last 5 of the 33 data bytes, so the header still reads well and the failure
  // comes while the data is being copied.
  bytes.resize(bytes.size() - 5);
  OpenBytes(bytes, 'K');
  ReadLibHeader(run, run.library.get());
  ASSERT_EQ(run.result, 0);
  ASSERT_NE(ReadMemberHeader(run, run.library.get()), 0u);
  run.lib.memberCount = 0;
  run.lib.endOffset = kLibHeaderSize;
  run.lib.totalOriginal = 0;
  Stream out(std::tmpfile());
  CopyMember(run, out.get(), run.file.memberLength);
  EXPECT_EQ(run.result, kResultLibRead);
  // The totals already include the member although its data ended early, so after a failed copy
  // they must not be taken as proof of a complete member.
  EXPECT_EQ(run.lib.memberCount, 1);
  EXPECT_EQ(run.lib.endOffset, kLibHeaderSize + run.file.memberLength);
  EXPECT_EQ(run.lib.totalOriginal, 33u);
  // Totals that would pass 4 GiB - 1 stop the copy instead of wrapping.
  run.result = 0;
  // From here just 15 bytes are left before the 32-bit limit, and the member has 102. Wrapped
  // around, the end offset would come out small and look valid.
  run.lib.endOffset = 0xFFFFFFF0;
  std::fseek(run.library.get(), kLibHeaderSize, SEEK_SET);
  Stream out2(std::tmpfile());
  CopyMember(run, out2.get(), 0);
  EXPECT_EQ(run.lib.endOffset, 0xFFFFFFF0u);
}

TEST(ArkonResetState, ClearsTheRun) {
  RunState run;
  run.result = 31;
  run.fileResult = 3;
  run.lastFileResult = 4;
  run.fileList = {"a"};
  run.present = {1};
  run.resultLineWritten = true;
  run.storeRaw = true;
  run.filesHandled = 9;
  run.stream.crc = 7;
  run.lib.memberCount = 5;
  run.file.nameLength = 5;
  // An open stream is put in so that the reset is seen to let go of the library as well as clear
  // plain values.
  run.library = Stream(std::tmpfile());
  ResetState(run);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.fileResult, 0);
  EXPECT_EQ(run.lastFileResult, 0);
  EXPECT_TRUE(run.fileList.empty());
  EXPECT_TRUE(run.present.empty());
  EXPECT_FALSE(run.resultLineWritten);
  EXPECT_FALSE(run.storeRaw);
  EXPECT_EQ(run.filesHandled, 0u);
  EXPECT_EQ(run.stream.crc, 0u);
  EXPECT_EQ(run.lib.memberCount, 0);
  EXPECT_EQ(run.file.nameLength, 0);
  EXPECT_FALSE(run.library);
  // The description buffer is not left empty: it keeps room for at least the 512 bytes a reader
  // holds, set to zero so that nothing of an earlier member shows.
  ASSERT_GE(run.file.desc.size(), kDescKept);
  for (u32 i = 0; i < kDescKept; ++i) ASSERT_EQ(run.file.desc[i], 0);
}

TEST(ArkonWipeSecrets, LeavesNoPasswordBehind) {
  RunState run;
  ResetState(run);
  ResetPasswords(run);
  std::memcpy(run.opt.filePwd.bytes, "secret", 6);
  run.opt.filePwd.length = 6;
  std::memset(run.fileKey, 0x77, sizeof run.fileKey);
  std::memset(run.memberKey, 0x66, sizeof run.memberKey);
  // The password also stands in clear in the command line and in its split words, so clearing the
  // buffers and keys alone would leave it in memory.
  run.commandText = "-D LIB X -PF secret";
  run.words = {"ARKON", "-D", "LIB", "X", "-PF", "secret"};
  WipeSecrets(run);
  for (const PasswordBuffer* pwd : {&run.opt.filePwd, &run.opt.libPwd, &run.opt.newLibPwd})
    for (u8 b : pwd->bytes) ASSERT_EQ(b, 0);
  // The two keys are combined with or, so one comparison with 0 fails if either still has a bit
  // set.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(run.fileKey[i] | run.memberKey[i], 0);
  EXPECT_TRUE(run.commandText.empty());
  EXPECT_TRUE(run.words.empty());
}

}  // namespace
}  // namespace qel::arkon
