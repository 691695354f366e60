// The commands on small libraries, in this process: what C, A, D, X, V and
// K answer and write, member by member and in the result file, with the
// test's own parser reading what they leave.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arkon/library_format.h"
#include "arkon/program.h"
#include "arkon/run_state.h"
#include "library_oracle.h"
#include "member_oracle.h"
#include "program_testing.h"
#include "testing.h"

namespace qel::arkon {
namespace {

using namespace oracle;

constexpr int64_t kNow = 1100000000;  // 09/11/2004 11:33:20 UTC

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ArkonCommands : public ArkonProgramTest {
 protected:
  Bytes Library(const std::string& name = "lib.ark") { return Text(FileContents(name)); }
  WalkedLib Walk(const std::string& name = "lib.ark") { return WalkLibrary(Library(name)); }
  void PutLibrary(const std::string& name, const std::vector<MemberFields>& members, LibFields lib = {}) {
    Bytes bytes = LibraryBytes(lib, members);
    PutFile(name, std::string(bytes.begin(), bytes.end()));
  }
  void SetTime(const std::string& name, int64_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  }
  FixedClock clock{kNow};
};

TEST_F(ArkonCommands, ResultFileLinesByTheirWidths) {
  const std::string data = "hello world\n";
  Put("one.txt", data);
  SetTime("one.txt", kNow - 3600);
  ASSERT_EQ(ArkonResult("-A lib.ark one.txt -ED -S"), 0);
  u32 check = CheckValueOf(Text(data));
  u32 memberLength = 52 + 7 + 4 + 12;  // header with name and attributes, then the data
  std::string head = "00 " + std::string(60, ' ') + " " + Format("%-60s", "ONE.TXT");
  std::string tail = Format(" %-8s %02d %08lX %8s %8s %3s\n", "PC-DOS", 98, static_cast<unsigned long>(check),
                            "09/11/2004", "11:33:20", "NO ");
  EXPECT_EQ(FileContents("ESITO"),
            head + Format(" %9lu %9lu %6.1f", 12ul, static_cast<unsigned long>(memberLength), 525.0) +
                Format(" %6ld %6.1f", 1L, 12 / 1024.0) + tail);
  // D: member length first, then the decompression ratio.
  ASSERT_EQ(ArkonResult("-D lib.ark one.txt -O -ED -S"), 0);
  EXPECT_EQ(FileContents("ESITO"), head + Format(" %9lu %9lu %6.1f", static_cast<unsigned long>(memberLength), 12ul,
                                                 84.0) +
                                       Format(" %6ld %6.1f", 1L, 12 / 1024.0) + tail);
  // X and V: 14 blanks in place of time and speed; under -NOLOGO the code
  // is the alert code.
  ASSERT_EQ(ArkonResult("-X lib.ark one.txt -E res.txt -S -NOLOGO"), 0);
  EXPECT_EQ(FileContents("res.txt"),
            "000" + head.substr(3) + Format(" %9lu %9lu %6.1f", 12ul, static_cast<unsigned long>(memberLength), 525.0) +
                std::string(14, ' ') + tail);
  // A failed file: its code and 84 blanks.
  ASSERT_EQ(ArkonResult("-D lib.ark one.txt -ED -S"), 6);
  EXPECT_EQ(FileContents("ESITO"), "06 " + head.substr(3) + std::string(84, ' ') + "\n");
  ASSERT_EQ(ArkonResult("-D lib.ark one.txt -ED -S -NOLOGO"), 6);
  EXPECT_EQ(FileContents("ESITO"), "156" + head.substr(3) + std::string(84, ' ') + "\n");
  // K: code 8 without details, and the run still returns 0.
  ASSERT_EQ(ArkonResult("-K lib.ark one.txt -ED -S"), 0);
  EXPECT_EQ(FileContents("ESITO"), "08 " + head.substr(3) + std::string(84, ' ') + "\n");
  // No file line: the closing line alone.
  ASSERT_EQ(ArkonResult("-D missing.ark one.txt -ED -S"), 25);
  EXPECT_EQ(FileContents("ESITO"), "25 " + std::string(206, ' '));
  ASSERT_EQ(ArkonResult("-D missing.ark one.txt -ED -S -NOLOGO"), 25);
  EXPECT_EQ(FileContents("ESITO"), "175" + std::string(206, ' '));
  // The result file never names the library.
  EXPECT_EQ(ArkonResult("-V lib.ark * -E lib.ark -S"), 14);
  EXPECT_EQ(ArkonResult("-V lib.ark * -E ./x/../lib.ark -S"), 14);
  ASSERT_EQ(symlink("lib.ark", "link.ark"), 0);
  EXPECT_EQ(ArkonResult("-V lib.ark * -E link.ark -S"), 14);
  EXPECT_EQ(ArkonResult("-V lib.ark * -E missing-dir/res -S"), 14);
  EXPECT_TRUE(Walk().lib.ok);
}

TEST_F(ArkonCommands, TitlesBeforeLinesOneTwentyTwoFortyFour) {
  for (int i = 0; i < 45; ++i) Put(Format("many/f%02d", i), "x");
  ArkonOutput run = RunArkon("-A lib.ark many");
  ASSERT_EQ(run.result, 0);
  std::vector<std::string> lines = Lines(run.out);
  std::vector<std::string> before;  // the name line after each title line
  for (size_t i = 0; i + 2 < lines.size(); ++i)
    if (lines[i].rfind("Nome File Compresso", 0) == 0) before.push_back(lines[i + 2].substr(0, 8));
  EXPECT_EQ(before, (std::vector<std::string>{"MANY/F00", "MANY/F21", "MANY/F43"}));
  // K shows no column titles, only the rule.
  ArkonOutput k = RunArkon("-K lib.ark many/f0*");
  EXPECT_EQ(k.result, 0);
  EXPECT_EQ(Count(k.out, "Nome File Compresso"), 0u);
  EXPECT_EQ(Count(k.out, "FILE CANCELLATO DALLA LIBRERIA"), 10u);
  EXPECT_EQ(Walk().members.size(), 35u);
}

TEST_F(ArkonCommands, StoredFilesAreNotStoredTwiceUnlessReplaced) {
  Put("d/a.txt", "first");
  Put("d/b.txt", "bee");
  ASSERT_EQ(ArkonResult("-C5 lib.ark d/*.txt -S"), 0);
  Put("d/a.txt", "second, longer");
  ArkonOutput again = RunArkon("-C5 lib.ark d/A.TXT");
  EXPECT_EQ(again.result, 1);
  EXPECT_NE(again.out.find("FILE GIA' PRESENTE IN LIBRERIA"), std::string::npos);
  EXPECT_EQ(Walk().members.size(), 2u);
  // With -O the old member goes and the new one is the last.
  ASSERT_EQ(ArkonResult("-C5 lib.ark d/a.txt -O -S"), 0);
  WalkedLib w = Walk();
  ASSERT_EQ(w.members.size(), 2u);
  EXPECT_EQ(w.members[0].Name(), "b.txt");
  EXPECT_EQ(w.members[1].Name(), "a.txt");
  EXPECT_EQ(w.members[1].m.originalLength, 14u);
  // Created and password check stay; the file was rewritten.
  Bytes library = Library();
  EXPECT_EQ(ParseLib(library).created, static_cast<u32>(kNow));
  ASSERT_EQ(ArkonResult("-D lib.ark d/a.txt -NP out -S"), 0);
  EXPECT_EQ(FileContents("out/a.txt"), "second, longer");
  // A list naming a file twice stores it once.
  Put("list", "d/b.txt\nd/new.txt\n./d/new.txt\nd/missing\n");
  Put("d/new.txt", "new");
  ArkonOutput list = RunArkon("-C5 lib.ark @list");
  EXPECT_EQ(list.result, 1);  // the last file's
  EXPECT_EQ(Count(list.out, "FILE GIA' PRESENTE IN LIBRERIA"), 3u);  // two files and the result
  EXPECT_EQ(Count(list.out, "IMPOSSIBILE DUPLICARE DESCRIZIONE FILE"), 1u);
  w = Walk();
  ASSERT_EQ(w.members.size(), 3u);
  EXPECT_EQ(w.members[2].Name(), "new.txt");
  EXPECT_EQ(w.members[2].Path(), "d\x01");
}

TEST_F(ArkonCommands, NamesThatDifferOnlyInCaseAreOneMember) {
  Put("c/name.txt", "lower");
  Put("c/NAME.TXT", "upper");
  ArkonOutput run = RunArkon("-C5 lib.ark c");
  EXPECT_EQ(run.result, 1);
  WalkedLib w = Walk();
  ASSERT_EQ(w.members.size(), 1u);
  EXPECT_EQ(w.members[0].Name(), "NAME.TXT");  // the first in byte order
  EXPECT_EQ(ArkonResult("-C5 lib.ark c/name.txt -S"), 1);
  // Extraction finds the member by either spelling and writes its own.
  ASSERT_EQ(ArkonResult("-D lib.ark C/Name.Txt -NP out -S"), 0);
  EXPECT_EQ(FileContents("out/NAME.TXT"), "upper");
}

TEST_F(ArkonCommands, TypesNamesAndLengths) {
  Bytes random = SeededBytes(20000, 7);
  Put("r.bin", std::string(random.begin(), random.end()));
  Put("text.txt", std::string(5000, 'a'));
  Put("empty", "");
  ASSERT_EQ(ArkonResult("-C9 lib.ark r.bin -S"), 0);
  ASSERT_EQ(ArkonResult("-A lib.ark text.txt -T Testo -S"), 0);
  ASSERT_EQ(ArkonResult("-C5 lib.ark empty -NN Vuoto -NP Some/Dir -S"), 0);
  EXPECT_EQ(ArkonLibLength(), Library().size());
  WalkedLib w = Walk();
  ASSERT_EQ(w.members.size(), 3u);
  EXPECT_EQ(w.members[0].m.type, 99);  // coding did not pay
  EXPECT_EQ(w.members[1].m.type, 98);
  EXPECT_EQ(w.members[1].m.text, Text("TESTO"));
  EXPECT_EQ(w.members[2].Name(), "Vuoto");
  EXPECT_EQ(w.members[2].Path(), "Some\x01" "Dir\x01");
  EXPECT_EQ(w.members[2].m.originalLength, 0u);
  EXPECT_EQ(w.members[2].m.prepassLength, 0u);
  for (const WalkedMember& m : w.members) EXPECT_TRUE(DecodeMember(Library(), m).has_value()) << m.Name();
  // D of one member leaves its length as the total.
  ASSERT_EQ(ArkonResult("-A one.ark text.txt -S"), 0);
  ASSERT_EQ(ArkonResult("-D one.ark text.txt -NP out -S"), 0);
  EXPECT_EQ(ArkonTotalOriginal(), 5000u);
  // The library and the result file are never their own members.
  Put("d/x", "x");
  ASSERT_EQ(ArkonResult("-A d/lib.ark d -E d/res -S"), 0);
  ArkonOutput self = RunArkon("-A d/lib.ark d -O -E d/res");
  EXPECT_EQ(self.result, 0);
  EXPECT_EQ(Count(self.out, "LIB.ARK"), 1u);  // in the totals only
  EXPECT_EQ(Walk("d/lib.ark").members.size(), 1u);
}

TEST_F(ArkonCommands, ExtractionRefusesAppendsAndReplaces) {
  Put("a.txt", "library copy");
  ASSERT_EQ(ArkonResult("-C5 lib.ark a.txt -S"), 0);
  Put("a.txt", "old");
  EXPECT_EQ(ArkonResult("-D lib.ark a.txt -S"), 6);
  EXPECT_EQ(FileContents("a.txt"), "old");
  EXPECT_EQ(ArkonResult("-D lib.ark a.txt -A -S"), 0);
  EXPECT_EQ(FileContents("a.txt"), "oldlibrary copy");
  EXPECT_EQ(ArkonResult("-D lib.ark a.txt -A -O -S"), 0);
  EXPECT_EQ(FileContents("a.txt"), "oldlibrary copylibrary copy");
  EXPECT_EQ(ArkonResult("-D lib.ark a.txt -O -S"), 0);
  EXPECT_EQ(FileContents("a.txt"), "library copy");
  // -O keeps the old file when the member's check value fails.
  Bytes library = Library();
  WalkedMember m = WalkLibrary(library).members[0];
  library[m.offset + 22] ^= 1;  // the check value; the header's CRC then too
  PutLibrary("bad.ark", {});
  u16 crc = BitCrc16(library.data() + m.offset, m.m.headerSize - 2);
  library[m.offset + m.m.headerSize - 2] = static_cast<u8>(crc);
  library[m.offset + m.m.headerSize - 1] = static_cast<u8>(crc >> 8);
  PutFile("bad.ark", std::string(library.begin(), library.end()));
  Put("a.txt", "good old copy");
  EXPECT_EQ(ArkonResult("-D bad.ark a.txt -O -S"), 4);
  EXPECT_EQ(FileContents("a.txt"), "good old copy");
  EXPECT_EQ(ArkonResult("-X bad.ark a.txt -S"), 4);
  // No temporary is left beside it.
  EXPECT_EQ(Shell("ls | grep -q '^CL'"), 1);
}

TEST_F(ArkonCommands, SelectionOfMembers) {
  // Two members of one name: a plain name takes the first only.
  PutLibrary("dup.ark", {StoredMember("D\x01", "same.txt", Text("one")), StoredMember("D\x01", "same.txt", Text("two")),
                         StoredMember("D\x01" "E\x01", "deep.txt", Text("deep")),
                         StoredMember("D\x01", "other.bin", Text("bin"), 922924800)});
  ASSERT_EQ(ArkonResult("-D dup.ark d/same.txt -S"), 0);
  EXPECT_EQ(FileContents("same.txt"), "one");
  ArkonOutput all = RunArkon("-X dup.ark d/*");
  EXPECT_EQ(all.result, 0);
  EXPECT_EQ(Count(all.out, "SAME.TXT"), 2u);
  EXPECT_EQ(Count(all.out, "DEEP.TXT"), 0u);
  EXPECT_EQ(Count(RunArkon("-X dup.ark D/* -M").out, "DEEP.TXT"), 1u);
  EXPECT_EQ(Count(RunArkon("-X dup.ark D/* -Y *.TXT").out, "PC-DOS"), 1u);
  // Member dates: 1100000000 is 2004, 922924800 is 1999/04/01.
  EXPECT_EQ(Count(RunArkon("-V dup.ark d/* -M -D 1999").out, "OTHER.BIN"), 1u);
  EXPECT_EQ(ArkonResult("-V dup.ark d/* -M -D 2000,2003 -S"), 32);
  EXPECT_EQ(ArkonResult("-D dup.ark d/nothing -S"), 32);
  EXPECT_EQ(ArkonResult("-K dup.ark nothing/* -S"), 32);
  // The sorted listing: a directory's members first, then its subdirectories'.
  PutLibrary("sort.ark", {StoredMember("A\x01" "B\x01", "X", Text("x")), StoredMember("A\x01", "Z", Text("z")),
                          StoredMember("A\x01", "m", Text("m"))});
  ArkonOutput sorted = RunArkon("-VS sort.ark A/* -M -Q");
  EXPECT_EQ(sorted.result, 0);
  size_t m = sorted.out.find("A/M "), z = sorted.out.find("A/Z "), x = sorted.out.find("A/B/X ");
  EXPECT_LT(m, z);
  EXPECT_LT(z, x);
  ArkonOutput plain = RunArkon("-VS sort.ark A/Z -Q");
  EXPECT_EQ(plain.result, 0);
  EXPECT_EQ(Count(plain.out, "A/Z "), 1u);
  // An empty library lists nothing and answers 32.
  PutLibrary("empty.ark", {});
  EXPECT_EQ(ArkonResult("-V empty.ark * -S"), 32);
  EXPECT_EQ(ArkonResult("-VS empty.ark * -S"), 32);
}

TEST_F(ArkonCommands, Passwords) {
  Put("p.txt", "secret text");
  Put("q.txt", "other text");
  ASSERT_EQ(ArkonResult("-C5 lib.ark p.txt -PL Lib -PF File -S"), 0);
  EXPECT_EQ(Slice(Library(), 21, 8), OracleLibCheck(Text("Lib")));
  EXPECT_EQ(ArkonResult("-C5 lib.ark q.txt -S"), 34);
  EXPECT_EQ(ArkonResult("-C5 lib.ark q.txt -PL lib -S"), 34);
  EXPECT_EQ(ArkonResult("-D lib.ark p.txt -NP o -S"), 34);
  EXPECT_EQ(ArkonResult("-K lib.ark p.txt -S"), 34);
  EXPECT_EQ(ArkonResult("-D lib.ark p.txt -NP o -PL Lib -S"), 3);
  EXPECT_EQ(ArkonResult("-D lib.ark p.txt -NP o -PL Lib -PF file -S"), 3);
  EXPECT_EQ(ArkonResult("-X lib.ark p.txt -S"), 3);  // X tests no library password
  EXPECT_EQ(ArkonResult("-D lib.ark p.txt -NP o -PL Lib -PF File -S"), 0);
  EXPECT_EQ(FileContents("o/p.txt"), "secret text");
  // -PLN gives the library a new check.
  ASSERT_EQ(ArkonResult("-C5 lib.ark q.txt -PL Lib -PLN New/21 -S"), 0);
  EXPECT_EQ(Slice(Library(), 21, 8), OracleLibCheck(Text("New!")));
  EXPECT_EQ(ArkonResult("-X lib.ark q.txt -S"), 0);
  EXPECT_EQ(ArkonResult("-X lib.ark q.txt -PF File -S"), 3);
  EXPECT_EQ(ArkonResult("-K lib.ark q.txt -PL New! -S"), 0);
  EXPECT_EQ(Walk().members.size(), 1u);
  // A library without a password refuses -PL.
  ASSERT_EQ(ArkonResult("-C5 free.ark q.txt -S"), 0);
  EXPECT_EQ(ArkonResult("-D free.ark q.txt -NP o -PL Lib -S"), 34);
}

TEST_F(ArkonCommands, DateRangeOfCompression) {
  Put("d/old", "o");
  Put("d/new", "n");
  SetTime("d/old", 922924800);   // 1999/04/01 00:00:00
  SetTime("d/new", 1100000000);  // 2004/11/09
  ASSERT_EQ(ArkonResult("-C5 lib.ark d -D ,2000 -S"), 0);
  WalkedLib w = Walk();
  ASSERT_EQ(w.members.size(), 1u);
  EXPECT_EQ(w.members[0].Name(), "old");
  EXPECT_EQ(w.members[0].m.fileDate, 922924800u);
  EXPECT_EQ(ArkonResult("-C5 lib.ark d -D 2005, -S"), 45);
}

TEST_F(ArkonCommands, DeleteAfterCompression) {
  Put("gone.txt", "g");
  ASSERT_EQ(ArkonResult("-C5 lib.ark gone.txt -KF -S"), 0);
  EXPECT_EQ(FileContents("gone.txt"), "<missing>");
  EXPECT_EQ(Walk().members.size(), 1u);
  // A file refused is not removed: a stored path of 256 bytes does not fit.
  Put("kept.txt", "k");
  Bytes before = Library();
  EXPECT_EQ(ArkonResult("-C5 lib.ark kept.txt -KF -NP " + std::string(255, 'p') + " -S"), 2);
  EXPECT_EQ(FileContents("kept.txt"), "k");
  EXPECT_EQ(Library(), before);
  EXPECT_EQ(ArkonResult("-C5 lib.ark kept.txt -KF -NN " + std::string(255, 'n') + " -NP " + std::string(254, 'p') +
                        " -S"),
            0);
  EXPECT_EQ(FileContents("kept.txt"), "<missing>");
  Put("again.txt", "a");
  ASSERT_EQ(ArkonResult("-C5 lib.ark again.txt -S"), 0);
  EXPECT_EQ(ArkonResult("-C5 lib.ark again.txt -KF -S"), 1);
  EXPECT_EQ(FileContents("again.txt"), "a");
}

TEST_F(ArkonCommands, DamagedMembersAreReportedAndTheWalkGoesOn) {
  Put("a", std::string(4000, 'a'));
  Put("b", "bbbb");
  ASSERT_EQ(ArkonResult("-A lib.ark a -S"), 0);
  ASSERT_EQ(ArkonResult("-C5 lib.ark b -S"), 0);
  Bytes library = Library();
  WalkedLib w = WalkLibrary(library);
  library[w.members[0].offset + w.members[0].m.headerSize + 3] ^= 0x40;
  PutFile("lib.ark", std::string(library.begin(), library.end()));
  ArkonOutput x = RunArkon("-X lib.ark *");
  EXPECT_EQ(x.result, 4);
  EXPECT_EQ(Count(x.out, "CRC DEL FILE NON CORRETTO"), 2u);  // its line and the result
  EXPECT_EQ(Count(x.out, "PC-DOS"), 1u);                     // b passes
  // A member header whose CRC fails ends the walk with 50.
  library[w.members[1].offset + 10] ^= 1;
  PutFile("lib.ark", std::string(library.begin(), library.end()));
  EXPECT_EQ(ArkonResult("-V lib.ark b -S"), 50);
  // A library header with a bad magic or CRC: 31 and 33.
  library[0] ^= 1;
  PutFile("lib.ark", std::string(library.begin(), library.end()));
  EXPECT_EQ(ArkonResult("-V lib.ark * -S"), 31);
  library[0] ^= 1;
  library[5] ^= 1;
  PutFile("lib.ark", std::string(library.begin(), library.end()));
  EXPECT_EQ(ArkonResult("-V lib.ark * -S"), 33);
}

}  // namespace
}  // namespace qel::arkon
