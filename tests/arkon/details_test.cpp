// V's member details and library summary: members of every origin, made by
// the test's writer with the description block their system would write,
// listed through ArkonMain; the *IX attribute text against Python's
// stat.filemode.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "arkon/details.h"
#include "arkon/library_format.h"
#include "library_oracle.h"
#include "member_oracle.h"
#include "password_oracle.h"
#include "program_testing.h"
#include "testing.h"

namespace qel::arkon {
namespace {

using namespace oracle;

// Builds members in memory from hand-made description blocks, writes them into a library, lists
// that library through the program and looks for the expected text in its output. Desc and Member
// shape one member, and PutLibrary turns a set of them into the file that RunArkon then reads.
// Expected attribute texts for the *IX origin come from a Python run, so they do not depend on the
// code under test. The last test skips the library and hands a header straight to
// FormatAttributes. The clock is held at this value, which also serves as the update time in the
// summary test.
constexpr int64_t kNow = 1100000000;  // 09/11/2004 11:33:20 UTC

// GCC does not accept this attribute after the parameter list of a definition, so it has a
// declaration of its own. With it the compiler checks the arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Longer results are cut at 1023 characters, which is ample for the single listing lines made
  // here.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A description block of n zero bytes with the fields put in.
struct Desc {
  // The setters return the block itself, so a case can be written as one chain ending in .bytes.
  // Offsets count from the start of the block.
  explicit Desc(size_t n) : bytes(n, 0) {}
  Desc& At(size_t i, u8 b) {
    bytes.at(i) = b;
    return *this;
  }
  // Stores the low n bytes of v, lowest first: Le(58, 512, 2) puts 0x00 at 58 and 0x02 at 59. As v
  // has 32 bits, n is at most 4.
  Desc& Le(size_t i, u32 v, int n) {
    for (int k = 0; k < n; ++k) bytes.at(i + k) = static_cast<u8>(v >> (8 * k));
    return *this;
  }
  // The text overwrites bytes in place and does not lengthen the block, so it must fit between i
  // and the end. "OFB  0008027920" fills a block of 15 exactly.
  Desc& Ebcdic(size_t i, const std::string& text) {
    Bytes e = EbcdicOf(text);
    std::copy(e.begin(), e.end(), bytes.begin() + i);
    return *this;
  }
  Desc& Ascii(size_t i, const std::string& text) {
    std::copy(text.begin(), text.end(), bytes.begin() + i);
    return *this;
  }
  Bytes bytes;
};

bool EbcdicOrigin(u8 origin) {
  // The high half of the origin byte decides and the low half is ignored: 0x30 gives 3, an EBCDIC
  // system, while 0x60 gives 6 and falls to the default, which is false below 12.
  switch (origin >> 4) {
    case 1: case 3: case 4: case 5: case 9: return true;
    default: return (origin >> 4) >= 12;
  }
}

MemberFields Member(u8 origin, const std::string& name, const Bytes& desc) {
  MemberFields m = StoredMember("", "", Text("member data"));
  m.origin = origin;
  // The name goes to disk in the character set of the member's own system. The tests still ask for
  // it in ASCII, so finding the member also exercises the conversion on reading.
  m.name = EbcdicOrigin(origin) ? EbcdicOf(name) : Text(name);
  m.desc = desc;
  return m;
}

std::string Python(const std::string& program) {
  // The scratch directory has to outlive the Python run, since the program is stored in it as
  // p.py.
  ScratchDir scratch("arkon-details-");
  return RunPython(scratch.path() + "/p.py", program);
}

class ArkonDetails : public ArkonProgramTest {
 protected:
  void PutLibrary(const std::string& name, const std::vector<MemberFields>& members, LibFields lib = {}) {
    Bytes bytes = LibraryBytes(lib, members);
    // Built from a pair of iterators, the string keeps zero bytes that a C string would end at.
    PutFile(name, std::string(bytes.begin(), bytes.end()));
  }
  FixedClock clock{kNow};
};

TEST_F(ArkonDetails, OneMemberOfEveryOrigin) {
  // The *IX examples' texts come from Python.
  std::istringstream modes(Python("import stat\nfor m in (0x41ED, 0x81A4, 0x43FF): print(stat.filemode(m))\n"));
  std::string dirMode, fileMode, stickyMode;
  modes >> dirMode >> fileMode >> stickyMode;
  ASSERT_EQ(dirMode, "drwxr-xr-x");

  Desc mac(32);
  // The first field is a whole length from which 51 is taken to give the record length: 151 shows
  // as 100, and 61 in MAC OLD as 10. Bytes 20 and 21 give the system version 8.6, and "+H" reads
  // backwards as H+, shown as HFS+.
  mac.Le(0, 151, 4).Le(4, 0x1234ABCD, 4).At(8, 1).Ascii(11, "+H").At(20, 8).At(21, 6).At(23, 0);
  mac.Ascii(24, "TXET").Ascii(28, "txtt");  // 'TEXT' and 'ttxt', most significant byte last on disk
  // Several attribute pointers lead into dirMode, fileMode and stickyMode, so those strings must
  // stay unchanged while the table is in use. The order of the rows matters as well, because some
  // short blocks are there to follow longer ones.
  const struct {
    u8 origin;
    const char* name;
    Bytes desc;
    const char* attributes;
    const char* organisation;
    const char* recordFormat;
    // Number formats differ by origin. The AS/400 row has 1 and 2 at offsets 15 and 16, high byte
    // first, giving 258. The VMS rows use low byte first, and the MVS row has digits: "00080" and
    // "27920" become 80 and 27920.
    unsigned long recordLength, blockLength;
    const char* environment;  // the field as the origin line shows it
  } kCases[] = {
      {0x00, "DOS.TXT", Desc(4).At(0, 0x21).bytes, "R A ", "STREAM", "*-*-*-*-*", 0, 0, "PC-DOS"},
      {0x10, "GCOS", Desc(8).At(0, 1).bytes, "", "", "", 0, 0, "GCOS7"},
      {0x20, "VMS.DAT", Desc(64).At(33, 0x10).At(35, 2).Le(58, 512, 2).bytes, "*-*-*-*-*", "REL", "VAR", 512, 0,
       "DEC-VMS"},
      // A short block after a long one: nothing of the long one shows.
      {0x20, "SHORT.DAT", Desc(4).At(0, 9).bytes, "*-*-*-*-*", "", "", 0, 0, "DEC-VMS"},
      {0x20, "IND.DAT", Desc(60).At(2, 3).At(33, 0x20).At(35, 5).Le(58, 80, 2).bytes, "*-*-*-*-*", "IND-3", "STM-LF", 80,
       0, "DEC-VMS"},
      {0x30, "AS400", Desc(17).Ebcdic(0, "PF-DT").Ebcdic(5, "ATTR.12345").At(15, 1).At(16, 2).bytes, "ATTR.12345",
       "PF-DT", "FIX", 258, 0, "AS/400"},
      {0x30, "BLANK400", Desc(17).Ebcdic(0, "LF   ").Ebcdic(5, "          ").bytes, "*-*-*-*", "LF   ", "FIX", 0, 0,
       "AS/400"},
      {0x40, "SYS1.PDS", Desc(15).Ebcdic(0, "OFB  0008027920").bytes, "*-*-*-*-*", "PDS", "FB  ", 80, 27920,
       "IBM-MVS"},
      {0x40, "SYS1.KSDS", Desc(15).Ebcdic(0, "KV   00100").bytes, "*-*-*-*-*", "VSAM-KSDS", "V   ", 100, 0,
       "IBM-MVS"},
      {0x50, "PROFILE", Desc(9).Ebcdic(0, "CF    80A").bytes, "A", "CMS", "F ", 80, 0, "IBM-CMS"},
      {0x50, "NOATTR", Desc(9).Ebcdic(0, "VV 1234").bytes, "*-*-*-*-*", "VSAM", "*-*-*-*-*", 1234, 0, "IBM-CMS"},
      {0x60, "DIR", Desc(4).Le(0, 0x41ED, 4).bytes, dirMode.c_str(), "STREAM", "*-*-*-*-*", 0, 0, "*IX"},
      {0x60, "FILE", Desc(4).Le(0, 0x81A4, 4).bytes, fileMode.c_str(), "STREAM", "*-*-*-*-*", 0, 0, "*IX"},
      {0x60, "TMP", Desc(4).Le(0, 0x43FF, 4).bytes, stickyMode.c_str(), "STREAM", "*-*-*-*-*", 0, 0, "*IX"},
      {0x70, "OS2.INI", Desc(8).At(0, 0x20).At(2, 1).bytes, "A ", "HPFS-EA", "*-*-*-*-*", 0, 0, "PC-OS2"},
      {0x70, "OS2.FAT", Desc(3).At(0, 0x3F).bytes, "R H S V D A ", "FAT", "*-*-*-*-*", 0, 0, "PC-OS2"},
      {0x80, "TANDEM", Desc(4).At(0, 0xFF).bytes, "", "", "", 0, 0, "TANDEM"},
      {0x90, "VSE.FILE", Desc(15).Ebcdic(0, "SFB  0012000960").bytes, "*-*-*-*-*", "SEQ", "FB  ", 120, 960, "VSE"},
      {0xA0, "AMIGA", Desc(4).At(0, 0xFF).bytes, "", "", "", 0, 0, "AMIGA"},
      {0xB0, "MAC FILE", mac.bytes, "0x1234ABCD", "Type 'TEXT'", "Creator 'ttxt'", 100, 0, "MAC 8.6 PPC HFS+"},
      {0xB0, "MAC PLAIN", Desc(32).Le(4, 7, 4).At(20, 8).Ascii(11, "+H").bytes, "0x       7", "STREAM", "*-*-*-*-*", 0,
       0, "MAC"},
      {0xB0, "MAC OLD", Desc(32).Le(0, 61, 4).Le(4, 0x80000000, 4).At(8, 2).Ascii(11, "DB").At(20, 7).At(21, 5)
           .At(23, 1).Ascii(24, "LPPA").Ascii(28, "RDVM").bytes,
       "0x80000000", "Type 'APPL'", "Creator 'MVDR'", 10, 0, "MAC 7.5 M68K HFS"},
      // The system's bytes lie beyond this block (the one before has them);
      // a whole length below 51 gives no record length.
      {0xB0, "MAC SHORT", Desc(13).Le(0, 40, 4).Le(4, 5, 4).At(8, 1).Ascii(11, "DB").bytes, "0x       5", "Type '",
       "Creator '", 0, 0, "MAC 0.0 PPC HFS"},
  };
  std::vector<MemberFields> members;
  for (const auto& c : kCases) members.push_back(Member(c.origin, c.name, c.desc));
  // One library holds the whole table, so a listing of a later member has to pass the headers of
  // those before it.
  PutLibrary("lib.ark", members);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The quotes keep a name with a blank in it, such as MAC FILE, together as one argument.
    ArkonOutput run = RunArkon(std::string("-V lib.ark \"") + c.name + "\"");
    ASSERT_EQ(run.result, 0);
    // The attribute line is compared just up to its date label, because the table gives no file
    // date. The other four are compared to their line ends, so stray text after a field would
    // show.
    for (const std::string& line :
         {Format("\nNome File ....... %s\n", c.name), Format("\nAttributi File .. %-18s  Data Orig. File", c.attributes),
          Format("\nOrganizzazione .. %-18s  Formato Record...... %-10s\n", c.organisation, c.recordFormat),
          Format("\nLunghezza Record  %-18lu  Lunghezza Blocco.... %-10lu\n", c.recordLength, c.blockLength),
          Format("\nAmbiente Origine  %-18s  Password ........... NO \n", c.environment)})
      EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin\n" << run.out;
  }
}

TEST_F(ArkonDetails, TheWholeBlockAndTheSummary) {
  // The byte 0x01 separates directories in a stored path and is listed as a slash. The compression
  // time is one day before kNow, hence 08/11/2004 in the block. The name is stored in small
  // letters but listed in capitals.
  MemberFields m = StoredMember("DIR\x01", "note.txt", Text("some text"), static_cast<u32>(kNow) - 86400);
  m.fileDate = 922924800;  // 01/04/1999 00:00:00
  m.text = Text("TESTO DEL FILE");
  m.flags = 1;
  LibFields lib;
  lib.created = 1000000000;  // 09/09/2001 01:46:40
  lib.updated = static_cast<u32>(kNow);
  PutLibrary("lib.ark", {m}, lib);
  // The header's 52 fixed bytes, then path 4, name 8, text 14, description block 4 and data 9,
  // together 91. Against 9 original bytes that makes the %Cmp figure 9100 / 9 - 100, or 911.1.
  u32 length = static_cast<u32>(52 + 4 + 8 + 14 + 4 + 9);
  ArkonOutput run = RunArkon("-V lib.ark dir/note.txt -NOLOGO");
  EXPECT_EQ(run.result, 0);
  std::string block =
      "\nNome File ....... DIR/NOTE.TXT" + Format("\nLung. Originale . %-18lu  Lung. Compressa .... %-10lu", 9ul,
                                                  static_cast<unsigned long>(length)) +
      Format("\n%%Cmp ............ %-18.1f  Tipo Compressione .. 98", 100.0 * length / 9 - 100) +
      Format("\nCRC 32 .......... %08lX %10s ", static_cast<unsigned long>(CheckValueOf(Text("some text"))), " ") +
      "Data Compressione .. 08/11/2004 11:33:20" +
      Format("\nAttributi File .. %-18s  Data Orig. File .... 01/04/1999 00:00:00", "A ") +
      Format("\nOrganizzazione .. %-18s  Formato Record...... %-10s", "STREAM", "*-*-*-*-*") +
      Format("\nLunghezza Record  %-18lu  Lunghezza Blocco.... %-10lu", 0ul, 0ul) +
      Format("\nAmbiente Origine  %-18s  Password ........... SI \n", "PC-DOS") + "Testo ........... TESTO DEL FILE\n   ";
  const std::string rule = "\n" + std::string(78, '-');
  // The summary's compressed length also counts the 51-byte library header: 51 + 91 = 142, so its
  // percentage is 1477.8 where the member's own is 911.1.
  std::string summary = rule + "\nNome Libreria ... LIB.ARK" +
                        Format("\nLung. Originale.. %-18lu  Lung. Compressa..... %-10lu", 9ul,
                               static_cast<unsigned long>(51 + length)) +
                        Format("\n%%Cmp............. %-18.1f  Numero Files........ %-10u",
                               100.0 * (51 + length) / 9 - 100, 1u) +
                        "\nData Creazione... 09/09/2001 01:46:40 Data Aggiornamento.. 09/11/2004 11:33:20" +
                        Format("\nPassword......... %-19s ", "NO ") + "Versione Arkon ..... 3.2" + rule + "\n";
  // The output is compared whole, which also proves that nothing comes before the block or after
  // the closing rule.
  EXPECT_EQ(run.out, block + summary);
  // A library password and the old version.
  lib.passwordCheck = OracleLibCheck(Text("Lib"));
  lib.version = 0x31;
  PutLibrary("pw.ark", {m}, lib);
  std::string out = RunArkon("-V pw.ark * -PL Lib").out;
  EXPECT_NE(out.find(Format("\nPassword......... %-19s Versione Arkon ..... 3.1\n", "SI ")), std::string::npos) << out;
  // The result file line of a listed member; nothing on the screen under -S.
  ArkonOutput quiet = RunArkon("-V lib.ark * -M -ED -S");
  EXPECT_EQ(quiet.out, "");
  // The line starts with the two-digit result and a blank, then the path padded to 60, a blank,
  // and the name padded to 60.
  EXPECT_EQ(FileContents("ESITO").substr(0, 3 + 61 + 60), "00 " + Format("%-60s %-60s", "DIR/", "NOTE.TXT"));
}

TEST_F(ArkonDetails, CompactLinesAndSortedBlocks) {
  MemberFields m = StoredMember("", "one.txt", Text("one"));
  m.fileDate = 922924800;
  // The literals are split because B is a hexadecimal digit and "\x01B" would be read as one
  // escape. A/B/X is stored before A/Z, so the sorted listing below has to reverse the stored
  // order.
  PutLibrary("lib.ark", {m, StoredMember("A\x01" "B\x01", "X", Text("x")), StoredMember("A\x01", "Z", Text("z"))});
  // -Q lists the compact line; -LDATE adds the file's date and check value.
  std::string out = RunArkon("-V lib.ark one.txt -Q -LDATE").out;
  // The 66 is 52 fixed bytes, 7 of name, 4 of description block and 3 of data. The file date
  // appears twice, as text and as seconds.
  std::string line = Format("\n%-34s%10lu %10lu %6.1f%14s %s %10lu %08lX", "ONE.TXT", 3ul, 66ul, 100.0 * 66 / 3 - 100,
                            "PC-DOS", "01/04/1999 00:00:00", 922924800ul,
                            static_cast<unsigned long>(CheckValueOf(Text("one"))));
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find("Nome File ......."), std::string::npos);
  // -VS lists a directory's members before its subdirectories'.
  out = RunArkon("-VS lib.ark A/* -M").out;
  size_t z = out.find("Nome File ....... A/Z\n"), x = out.find("Nome File ....... A/B/X\n");
  ASSERT_NE(z, std::string::npos) << out;
  ASSERT_NE(x, std::string::npos) << out;
  EXPECT_LT(z, x);
}

// The *IX attribute text is stat.filemode's, but for what the format
// defines otherwise: the sticky bit shows "t" with or without x; set-user
// and set-group bits are not shown; only directories and block devices have
// a type letter of their own, sockets showing "d".
TEST(ArkonDetailsUnix, AttributesAgainstStatFilemode) {
  // The list covers plain permissions, the special bits and several file types. 0x83FE, for
  // example, is a regular file with the sticky bit but no x for others, which Python writes as
  // -rwxrwxrwT and the listing as -rwxrwxrwt.
  const std::vector<u32> modes = {0x81FF, 0x8000, 0x8124, 0x41C0, 0x4000, 0x61B0, 0x43FF, 0x81ED, 0x83FE, 0x89ED,
                                  0x85ED, 0x8DFF, 0x21B6, 0x11B6, 0xA1FF, 0xC1ED, 0x4249, 0x8092};
  std::string program = "import stat\nfor m in (";
  for (u32 m : modes) program += std::to_string(m) + ",";
  program += "): print(stat.filemode(m))\n";
  std::istringstream python(Python(program));
  for (u32 mode : modes) {
    std::string expected;
    python >> expected;
    SCOPED_TRACE(expected);
    // The lines below index positions 0 to 9, so a missing or short answer from Python must stop
    // the test here.
    ASSERT_EQ(expected.size(), 10u);
    char& type = expected[0];
    // A socket, 0xC1ED, turns from srwxr-xr-x into drwxr-xr-x, while the leading l of the link
    // 0xA1FF becomes a dash.
    if (type != 'd' && type != 'b') type = (type == 's') ? 'd' : '-';
    // Positions 3 and 6 are the x places of owner and group, where Python shows the set-user and
    // set-group bits. 0x89ED changes from -rwsr-xr-x to -rwxr-xr-x.
    for (size_t i : {3, 6}) expected[i] = expected[i] == 's' ? 'x' : expected[i] == 'S' ? '-' : expected[i];
    if (expected[9] == 'T') expected[9] = 't';
    FileHeader h;
    h.origin = 0x60;
    h.desc.assign(kDescKept + 1, 0);
    PutU32Le(h.desc.data(), mode);
    // Both lengths are set by hand because no reader fills this header: the block has four bytes,
    // and all four are held.
    h.descLength = 4;
    h.descHeld = 4;
    std::string text;
    EXPECT_EQ(FormatAttributes(h, text), expected);
  }
}

}  // namespace
}  // namespace qel::arkon
