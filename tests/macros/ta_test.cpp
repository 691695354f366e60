// TA: the conversions of whole files against independent implementations:
// the POSIX dd utility's EBCDIC tables, Python's binascii, base64,
// bytes.translate and email packages, GNU base64's line layout and
// OpenSSL's PEM and DER forms of a certificate; the encodings and their
// reverses over the file size table, the worked examples of the encodings
// through the command, and the streaming decoder of ebau.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "macros/file_macro_testing.h"
#include "macros/ta.h"
#include "qel.h"
#include "support/alerts.h"
#include "testing.h"

namespace qel {
namespace {

// A table that is not a permutation (convalf through the table) and one
// that is (convalf through its inverse).
Bytes RandomTable() { return SeededBytes(256, 256); }
// The table is written to a file that both the command and the Python script read, so the two
// sides agree whatever order the shuffle gives. The fixed seed keeps the order the same from run
// to run. As every value from 0 to 255 occurs once, an inverse exists.
Bytes PermutationTable() {
  Bytes t(256);
  std::iota(t.begin(), t.end(), 0);
  std::mt19937 rng(4);
  std::shuffle(t.begin(), t.end(), rng);
  return t;
}

// The sizes as the inside of a Python list. The comma after the last size stays, since Python
// accepts "[1,2,]".
std::string SizeList() {
  std::string list;
  for (size_t n : FileSizes()) list += std::to_string(n) + ",";
  return list;
}

// The tests share one scratch directory and its input files "in0", "in1" and so on, one for each
// size. A test may only read those. Names such as "text", "back" or "data" are reused from test to
// test, so each test writes what it reads.
class TaFile : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the large inputs are not written again for
  // each test.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir("ta_test");
    for (size_t n : FileSizes()) PutFile(In(n), AsString(SizedInput(n)));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Runs before each test, so that alerts raised by one test do not carry over into the next.
  void SetUp() override { ResetAlertsForTests(); }

  static std::string In(size_t n) { return *dir_ / ("in" + std::to_string(n)); }
  static std::string Path(const std::string& name) { return *dir_ / name; }

  // "SUB -fin IN -fout OUT OPTIONS -o"; the alert.
  static u16 Ta(const std::string& sub, const std::string& in, const std::string& out,
                const std::string& options = "") {
    // The closing -o lets the command replace an output file left by an earlier call; without it
    // an existing output gives alert 206. Tests about existing or absent outputs therefore call
    // RunMacro directly.
    return RunMacro(TA, sub + " -fin " + in + " -fout " + out + " " + options + " -o");
  }

  // The bytes of `data` through SUB, or the alert in *result.
  static std::string Convert(const std::string& sub, const std::string& data, u16* result,
                             const std::string& options = "") {
    PutFile(Path("conv_in"), data);
    // The old output goes first, so a command that fails before it writes cannot hand back the
    // result of the call before. The alert is stored before the return, so callers read it in the
    // statement after the call.
    std::remove(Path("conv_out").c_str());
    *result = Ta(sub, Path("conv_in"), Path("conv_out"), options);
    return FileContents(Path("conv_out"));
  }

  static ScratchDir* dir_;
};
ScratchDir* TaFile::dir_ = nullptr;

// ---- Character sets and tables ------------------------------------------------

TEST_F(TaFile, EbcdicTablesAreDdsWithNineEntriesChanged) {
  // Every byte value in order: converting this file byte by byte yields the conversion table
  // itself, with the entry for value i at position i.
  Bytes all(256);
  std::iota(all.begin(), all.end(), 0);
  PutFile(Path("all"), AsString(all));
  ShellOutput dd = RunShell("dd if=" + Path("all") + " conv=ascii status=none");
  ASSERT_EQ(dd.status, 0);
  // The lines below index the table with any byte value, so a shorter output has to stop the test
  // here.
  ASSERT_EQ(dd.out.size(), 256u);
  Bytes toAscii = AsBytes(dd.out);
  const std::pair<u8, u8> changed[] = {{0x4A, 0x5B}, {0x4F, 0x21}, {0x5A, 0x5D}, {0x5F, 0x5E}, {0x6A, 0x7C},
                                       {0x9A, 0xCB}, {0xA1, 0x7E}, {0xAD, 0xD5}, {0xBD, 0xE5}};
  for (auto [ebcdic, ascii] : changed) toAscii[ebcdic] = ascii;
  // The reverse table is built by swapping index and value: 0x4A becomes 0x5B, so entry 0x5B is
  // 0x4A. This fills all 256 entries only while no two EBCDIC codes share an ASCII value, so a
  // change to the list above must keep the table one-to-one.
  Bytes toEbcdic(256);
  for (int e = 0; e < 256; ++e) toEbcdic[toAscii[e]] = static_cast<u8>(e);

  u16 result;
  EXPECT_EQ(Convert("ebcdasc", AsString(all), &result), AsString(toAscii));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Convert("ascebcd", AsString(all), &result), AsString(toEbcdic));
  EXPECT_EQ(result, 0);
  // Both directions over a larger file, through several chunks.
  ASSERT_EQ(Ta("ascebcd", In(8193), Path("ebcdic")), 0);
  ASSERT_EQ(Ta("ebcdasc", Path("ebcdic"), Path("back")), 0);
  EXPECT_EQ(FileContents(Path("back")), AsString(SizedInput(8193)));
  // An empty input is refused with alert 5 rather than giving an empty output.
  Convert("ascebcd", "", &result);
  EXPECT_EQ(result, 5);
}

TEST_F(TaFile, ConvalfEqualsBytesTranslate) {
  PutFile(Path("table"), AsString(RandomTable()));
  PutFile(Path("perm"), AsString(PermutationTable()));
  // The script computes the expected files for all sizes in one run. perm.index(i) is the position
  // at which i stands, so if perm[7] is 200, inverse[200] is 7.
  RunPython(Path("translate.py"),
            "d = '" + dir_->path() + "'\n"
            "table = open(d + '/table', 'rb').read()\n"
            "perm = open(d + '/perm', 'rb').read()\n"
            "inverse = bytes(perm.index(i) for i in range(256))\n"
            "for n in [" + SizeList() + "]:\n"
            "    data = open(d + '/in%d' % n, 'rb').read()\n"
            "    open(d + '/tr%d' % n, 'wb').write(data.translate(table))\n"
            "    open(d + '/inv%d' % n, 'wb').write(data.translate(inverse))\n");
  for (size_t n : FileSizes()) {
    // Mode 0 replaces each byte by its table entry and so works with repeated values. Mode 1 looks
    // a byte up backwards, which has one answer only in the permutation.
    u16 r0 = Ta("convalf", In(n), Path("tr"), "-tbl " + Path("table") + " -mode 0");
    u16 r1 = Ta("convalf", In(n), Path("inv"), "-tbl " + Path("perm") + " -mode 1");
    if (n == 0) {
      EXPECT_EQ(r0, 5);
      EXPECT_EQ(r1, 5);
      continue;
    }
    // The OR is 0 only when both alerts are 0.
    EXPECT_EQ(r0 | r1, 0) << n;
    EXPECT_EQ(FileContents(Path("tr")), FileContents(Path("tr" + std::to_string(n)))) << n;
    EXPECT_EQ(FileContents(Path("inv")), FileContents(Path("inv" + std::to_string(n)))) << n;
  }
  // A table file one byte short, or none at all.
  PutFile(Path("short"), AsString(Slice(RandomTable(), 0, 255)));
  std::remove(Path("none").c_str());
  EXPECT_EQ(RunMacro(TA, "convalf -fin " + In(4097) + " -fout " + Path("none") + " -tbl " + Path("short") + " -mode 0"),
            210);
  EXPECT_TRUE(EmptyOrAbsent(Path("none")));
  // A missing table has an alert of its own, 207, different from the 200 of a missing input and
  // the 210 of a short table.
  EXPECT_EQ(Ta("convalf", In(4097), Path("none"), "-tbl " + Path("nosuchtable") + " -mode 0"), 207);
}

// ---- Hexadecimal and base64 ----------------------------------------------------------

TEST_F(TaFile, HexAndBase64EqualPython) {
  // rhex writes capitals, so its expected text is raised to upper case. The lower-case file serves
  // only as input for ehex, which has to read both.
  RunPython(Path("encode.py"),
            "import base64, binascii\n"
            "d = '" + dir_->path() + "'\n"
            "for n in [" + SizeList() + "]:\n"
            "    data = open(d + '/in%d' % n, 'rb').read()\n"
            "    open(d + '/hex%d' % n, 'wb').write(binascii.hexlify(data).upper())\n"
            "    open(d + '/lower%d' % n, 'wb').write(binascii.hexlify(data))\n"
            "    open(d + '/b64_%d' % n, 'wb').write(base64.b64encode(data))\n");
  for (size_t n : FileSizes()) {
    const std::string name = std::to_string(n);
    u16 hex = Ta("rhex", In(n), Path("hex"));
    u16 b64 = Ta("rbase64", In(n), Path("b64"));
    if (n == 0) {
      EXPECT_EQ(hex, 5);
      EXPECT_EQ(b64, 5);
      continue;
    }
    ASSERT_EQ(hex | b64, 0) << n;
    EXPECT_EQ(FileContents(Path("hex")), FileContents(Path("hex" + name))) << n;
    EXPECT_EQ(FileContents(Path("b64")), FileContents(Path("b64_" + name))) << n;
    // ehex reads Python's text rather than the output of rhex, so the decoder is checked
    // independently of the encoder.
    for (const std::string& text : {"hex" + name, "lower" + name}) {
      EXPECT_EQ(Ta("ehex", Path(text), Path("bytes")), 0) << text;
      EXPECT_EQ(FileContents(Path("bytes")), FileContents(In(n))) << text;
    }
    EXPECT_EQ(Ta("ebase64", Path("b64_" + name), Path("bytes")), 0) << n;
    EXPECT_EQ(FileContents(Path("bytes")), FileContents(In(n))) << n;
  }
  // A character that is no hexadecimal digit, and an odd last chunk.
  u16 result;
  Convert("ehex", "0A1G", &result);
  EXPECT_EQ(result, 5);
  Convert("ehex", "0A1", &result);
  EXPECT_EQ(result, 5);
}

// ---- The encodings ----------------------------------------------------------------------

TEST_F(TaFile, EncodingsAndTheirReversesOverTheSizeTable) {
  struct Case {
    const char* encode;
    const char* decode;
    const char* options;
  } cases[] = {
      {"rirv", "eirv", ""},
      {"rbau", "ebau", ""},
      {"reda", "eeda", ""},
      {"dsc86", "dsc68", "-offset 33"},
      {"dsc87", "dsc78", "-offset 40"},
      {"rac86", "eac68", ""},
  };
  // The decoder gets the same options as the encoder, because text written with one -offset can
  // only be read back with the same one. A round trip does not settle which letters are written;
  // the worked examples below do that for some of these pairs.
  for (const Case& c : cases)
    for (size_t n : FileSizes()) {
      u16 encoded = Ta(c.encode, In(n), Path("text"), c.options);
      if (n == 0) {
        EXPECT_EQ(encoded, 5) << c.encode;
        continue;
      }
      ASSERT_EQ(encoded, 0) << c.encode << " " << n;
      ASSERT_EQ(Ta(c.decode, Path("text"), Path("back"), c.options), 0) << c.decode << " " << n;
      EXPECT_EQ(FileContents(Path("back")), FileContents(In(n))) << c.encode << "/" << c.decode << " " << n;
    }
}

// In "ZJ3" the two bytes are one number in base 43: 65535 = 35*43*43 + 19*43 + 3, with Z, J and 3
// as the digits 35, 19 and 3. In "AAAG" the first three letters are the top six bits of each byte,
// and G (6) is their low two bits in a row, 00 01 10.
TEST_F(TaFile, WorkedExamplesThroughTheCommand) {
  struct Case {
    const char* sub;
    // A std::string with an explicit length, because several examples contain zero bytes, at which
    // a C string would end.
    std::string in;
    std::string out;
    const char* options;
  } cases[] = {
      {"reda", "\xFF\xFF", "ZJ3", ""},
      {"eeda", "ZJ3", "\xFF\xFF", ""},
      {"reda", "\xFF", "5.", ""},
      {"eeda", "5.", "\xFF", ""},
      {"dsc86", std::string(3, '\0'), "    ", "-offset 32"},
      {"dsc86", "\xFF", std::string(1, 32 + 63) + std::string(1, 32 + 3), "-offset 32"},
      {"dsc68", std::string(1, 32 + 63) + std::string(1, 32 + 3), "\xFF", "-offset 32"},
      {"rac86", std::string("\x00\x01\x02", 3), "AAAG", ""},
      {"eac68", "AAAG", std::string("\x00\x01\x02", 3), ""},
      {"rbase64", std::string(1, '\0'), "AA==", ""},
      {"ebase64", "AA==", std::string(1, '\0'), ""},
  };
  for (const Case& c : cases) {
    u16 result;
    EXPECT_EQ(Convert(c.sub, c.in, &result, c.options), c.out) << c.sub;
    EXPECT_EQ(result, 0) << c.sub;
  }
  // With offsets 192 and 128 the largest characters would be 192 + 63 and 128 + 127, both 255, and
  // that is already refused. "ZJ3Z" leaves one letter after a group of three. "A===" carries six
  // bits, less than a byte. "AB!=" holds a character outside the alphabet, which has a different
  // alert.
  struct Refused {
    const char* sub;
    const char* in;
    const char* options;
    u16 alert;
  } refused[] = {
      {"dsc86", "abc", "-offset 192", 8}, {"dsc87", "abc", "-offset 128", 8}, {"eeda", "ZJ3Z", "", 5},
      {"ebase64", "A===", "", 5},         {"ebase64", "AB!=", "", 2},
  };
  for (const Refused& r : refused) {
    u16 result;
    Convert(r.sub, r.in, &result, r.options);
    EXPECT_EQ(result, r.alert) << r.sub << " " << r.in;
  }
  // The first 13-bit group 7979 (F9 58: 1111100101011) gives YYY, 7980
  // (F9 60) the four-letter form AAAA.
  u16 result;
  std::string letters = Convert("rbau", "\xF9\x58", &result);
  // Only the first group is compared: two bytes are 16 bits, so 3 bits remain after it and go into
  // further letters. Decoding the whole text checks those.
  EXPECT_EQ(letters.substr(0, 3), "YYY");
  EXPECT_EQ(Convert("ebau", letters, &result), "\xF9\x58");
  letters = Convert("rbau", "\xF9\x60", &result);
  EXPECT_EQ(letters.substr(0, 4), "AAAA");
  EXPECT_EQ(Convert("ebau", letters, &result), "\xF9\x60");
}

// 2218 zero bytes are padded to 2220 and written as 1366 groups of three
// letters: 4098 letters, so ebau's last chunk holds two letters that finish
// a group begun in the chunk before, and its 2 bytes are shorter than the
// final tail of 2220 mod 13 = 10 bytes.
TEST_F(TaFile, EbauLastChunkOfTwoLettersCompletesItsGroup) {
  u16 result;
  const std::string zeros(2218, '\0');
  const std::string letters = Convert("rbau", zeros, &result);
  ASSERT_EQ(result, 0);
  // The case depends on this length, 4096 + 2. With another length the test could pass without
  // splitting a group between chunks.
  ASSERT_EQ(letters.size(), 4098u);
  EXPECT_EQ(Convert("ebau", letters, &result), zeros);
  EXPECT_EQ(result, 0);
}

TEST_F(TaFile, EbauStartsAfreshOnEveryRun) {
  u16 result;
  const std::string letters = Convert("rbau", "hello", &result);
  ASSERT_EQ(result, 0);
  // One letter more: a group that the end of the file leaves unfinished.
  EXPECT_EQ(Convert("ebau", letters + "D", &result), "hello");
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Convert("ebau", letters, &result), "hello");
}

TEST(TaEbauStream, GroupsRunAcrossCalls) {
  // "ADA" is the group 0, "AAYY" the group 8379 cut to 13 bits; the same
  // letters in one call and cut anywhere give the same bytes.
  const std::string text = "ADAAAYYDEGHIJ";
  u8 whole[16], parts[16];
  u32 n = static_cast<u32>(text.size()), produced = 0, total = 0;
  u16 yes = 1, no = 0, status = 0;
  // The two flags mark the first and the last call of a stream; with both set, one call is the
  // whole stream. The result is the reference for the split runs below.
  ASSERT_EQ(TaEbauStream(reinterpret_cast<const u8*>(text.data()), &n, whole, &produced, &yes, &yes, &status), 0);
  const u32 wholeLength = produced;
  // The groups are ADA, AAYY, DEG and HIJ. Cuts at 4 to 6 fall inside the four-letter group, 8 and
  // 9 inside DEG, 11 and 12 inside HIJ; 3, 7 and 10 fall between groups.
  for (u32 cut = 3; cut < text.size(); ++cut) {
    u32 first = cut, second = static_cast<u32>(text.size()) - cut;
    ASSERT_EQ(TaEbauStream(reinterpret_cast<const u8*>(text.data()), &first, parts, &produced, &yes, &no, &status), 0);
    total = produced;
    // The output count covers one call only, so the second call writes behind the bytes of the
    // first and the counts are added up.
    ASSERT_EQ(TaEbauStream(reinterpret_cast<const u8*>(text.data()) + cut, &second, parts + total, &produced, &no,
                           &yes, &status),
              0)
        << cut;
    total += produced;
    EXPECT_EQ(Bytes(parts, parts + total), Bytes(whole, whole + wholeLength)) << cut;
  }
  u32 two = 2;
  // Two letters as a whole stream hold no complete group, which gives alert 5. A null input gives
  // 2 and a null output 3.
  EXPECT_EQ(TaEbauStream(reinterpret_cast<const u8*>("AD"), &two, parts, &produced, &yes, &yes, &status), 5);
  EXPECT_EQ(TaEbauStream(nullptr, &two, parts, &produced, &yes, &yes, &status), 2);
  EXPECT_EQ(TaEbauStream(reinterpret_cast<const u8*>("ADA"), &two, nullptr, &produced, &yes, &yes, &status), 3);
}

// ---- base64 lines ---------------------------------------------------------------------------

std::string GnuBase64(const std::string& file, int width) {
  // The tool ends its last line with a newline too, but prints nothing at all for an empty file,
  // so the expected texts below need no special case for size 0.
  ShellOutput run = RunShell("base64 -w " + std::to_string(width) + " " + file);
  EXPECT_EQ(run.status, 0);
  return run.out;
}

TEST_F(TaFile, ConfiguredLinesEqualGnuBase64BetweenHeaderAndTrailers) {
  for (const char* eol : {"\n", "\r\n"}) {
    // Both comment signs, # and /, have to be skipped, and the two trailers have to come out in
    // the order given here.
    const std::string config = std::string("# lines of 76\n") + "/ another comment\n" + "rl=76" + eol +
                               "header=-----BEGIN DATA-----" + eol + "trailer=-----END DATA-----" + eol +
                               "trailer=-- second --" + eol;
    PutFile(Path("config"), config);
    // With a configuration, size 0 succeeds and gives just the header and trailers, whereas
    // rbase64 without one refuses an empty file with alert 5.
    for (size_t n : {size_t{0}, size_t{1}, size_t{100}, size_t{4097}, size_t{300000}}) {
      PutFile(Path("data"), AsString(SizedInput(n)));
      ASSERT_EQ(Ta("rbase64", Path("data"), Path("lines"), "-config " + Path("config")), 0) << n;
      // The output has plain newlines even when the configuration has CRLF, so no carriage return
      // may slip from there into the header or trailers. The empty line at the end follows the
      // trailers; a configuration with only a header ends right after the data.
      EXPECT_EQ(FileContents(Path("lines")),
                "-----BEGIN DATA-----\n" + GnuBase64(Path("data"), 76) + "-----END DATA-----\n-- second --\n\n")
          << n << (eol[0] == '\r' ? " CRLF" : " LF");
    }
  }
  // 100 bytes: lines of 76 and 60 characters.
  PutFile(Path("data"), AsString(SizedInput(100)));
  ASSERT_EQ(Ta("rbase64", Path("data"), Path("lines"), "-config " + Path("config")), 0);
  const std::string out = FileContents(Path("lines"));
  // 100 bytes make 34 groups of four, 136 characters, hence 76 + 60. The first two positions are
  // the starts of the data lines, so the first length subtracts its newline; the third is a
  // newline itself.
  const size_t first = out.find('\n') + 1, second = out.find('\n', first) + 1, third = out.find('\n', second);
  EXPECT_EQ(second - first - 1, 76u);
  EXPECT_EQ(third - second, 60u);
}

TEST_F(TaFile, LineLengthsOfTheConfiguration) {
  PutFile(Path("data"), AsString(SizedInput(3000)));
  PutFile(Path("config"), "rl=1000\nheader=H\n");
  ASSERT_EQ(Ta("rbase64", Path("data"), Path("lines"), "-config " + Path("config")), 0);
  EXPECT_EQ(FileContents(Path("lines")), "H\n" + GnuBase64(Path("data"), 1000));
  PutFile(Path("config"), "header=H\n");  // the default
  ASSERT_EQ(Ta("rbase64", Path("data"), Path("lines"), "-config " + Path("config")), 0);
  EXPECT_EQ(FileContents(Path("lines")), "H\n" + GnuBase64(Path("data"), 64));

  const std::string firstLine = GnuBase64(Path("data"), 64).substr(0, 64);
  // 1000 is accepted above and 1004 is not. 66 is no multiple of the four letters of a base64
  // group, and 0 and -4 are not positive.
  for (const char* bad : {"rl=1004", "rl=0", "rl=66", "rl=-4"}) {
    PutFile(Path("config"), std::string(bad) + "\nheader=H\ntrailer=T\n");
    std::remove(Path("bad").c_str());
    EXPECT_EQ(RunMacro(TA, "rbase64 -fin " + Path("data") + " -fout " + Path("bad") + " -config " + Path("config")),
              36)
        << bad;
    // The output may be missing or partly written, but it must hold none of the encoded data.
    // Sixteen characters of the first line are enough to recognise it.
    EXPECT_EQ(FileContents(Path("bad")).find(firstLine.substr(0, 16)), std::string::npos) << bad;
  }
  EXPECT_EQ(Ta("rbase64", Path("data"), Path("lines"), "-config " + Path("nosuchconfig")), 200);
}

// ---- MIME and PEM bodies ----------------------------------------------------------------------

TEST_F(TaFile, DisDecodesAPemCertificateAndMimeAttachments) {
  const std::string key = Path("key.pem"), made = Path("made.pem"), pem = Path("cert.pem"), der = Path("cert.der");
  ShellOutput req = RunShell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key +
                             " -subj /CN=qel -days 2 -out " + made + " 2>&1");
  ASSERT_EQ(req.status, 0) << req.out;
  // Both forms are made from the same certificate, so the decoded body of the PEM file must equal
  // the DER file byte for byte.
  ASSERT_EQ(RunShell("openssl x509 -in " + made + " -outform PEM -out " + pem).status, 0);
  ASSERT_EQ(RunShell("openssl x509 -in " + made + " -outform DER -out " + der).status, 0);
  ASSERT_EQ(Ta("ebase64", pem, Path("decoded"), "-dis"), 0);
  EXPECT_EQ(FileContents(Path("decoded")), FileContents(der));

  // The script opens the input files made at suite set-up, so a size added here must also be one
  // of FileSizes().
  const std::vector<size_t> sizes = {1, 4097, 131070};
  std::string list;
  for (size_t n : sizes) list += std::to_string(n) + ",";
  RunPython(Path("mime.py"),
            "from email.message import EmailMessage\n"
            "from email import policy\n"
            "d = '" + dir_->path() + "'\n"
            "for n in [" + list + "]:\n"
            "    m = EmailMessage()\n"
            "    m['From'] = 'a@example.org'\n"
            "    m['To'] = 'b@example.org'\n"
            "    m['Subject'] = 'data'\n"
            "    m.set_content('see the attachment\\n')\n"
            "    m.add_attachment(open(d + '/in%d' % n, 'rb').read(), maintype='application',\n"
            "                     subtype='octet-stream', filename='data.bin')\n"
            "    open(d + '/mime%d' % n, 'wb').write(m.as_bytes())\n"
            "    open(d + '/crlf%d' % n, 'wb').write(m.as_bytes(policy=policy.SMTP))\n");
  // Each message has a plain text part before the attachment, so -dis has to pass over headers and
  // text to reach the base64 body. The SMTP policy gives the same message with CRLF line ends.
  for (size_t n : sizes)
    for (const std::string& message : {"mime" + std::to_string(n), "crlf" + std::to_string(n)}) {
      ASSERT_NE(FileContents(Path(message)), "<missing>");
      EXPECT_EQ(Ta("ebase64", Path(message), Path("decoded"), "-dis"), 0) << message;
      EXPECT_EQ(FileContents(Path("decoded")), FileContents(In(n))) << message;
    }
}

// QUJD and REVG decode to ABC and DEF. The text line after them ends the body, so R0hJ and SktM
// (GHI and JKL) are not written, yet the alert is 0. QUJDRA has six letters, no whole number of
// groups, and nothing of it is written, not even the ABC of its first four.
TEST_F(TaFile, DisWalksTheLinesOfPemBlocksAndMimeBodies) {
  const std::string body = "SGVsbG8sIHdvcmxkIQ==";  // "Hello, world!"
  struct Case {
    const char* what;
    std::string text;
    // Checked separately from the alert: in the case with two dash lines the body is written
    // although the command ends with alert 22.
    std::string bytes;  // decoded
    u16 alert;
  } cases[] = {
      {"headers after the dash line", "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: DES-CBC,00\n\n" + body +
                                          "\n-----END X-----\n", "Hello, world!", 0},
      {"a line of letters beginning with a header word",
       "-----BEGIN X-----\nCertificate\n\n" + body + "\n-----END X-----\n", "Hello, world!", 0},
      {"the body ends at a text line, reading at the next empty line",
       "Content-Transfer-Encoding: base64\n\nQUJD\nREVG\nnot base64!\nR0hJ\n\nSktM\n", "ABCDEF", 0},
      {"trailing blanks and CRLF", "-----BEGIN X-----\r\n" + body + "  \r\n-----END X-----\r\n", "Hello, world!", 0},
      {"no base64 line", "hello, world!\nthis is text.\n", "", 22},
      {"text after two dash lines", "-----A-----\n-----B-----\ntext line.\n" + body + "\n", "Hello, world!", 22},
      {"a line the decoder refuses", "-----BEGIN X-----\nQUJDRA\n-----END X-----\n", "", 5},
  };
  for (const Case& c : cases) {
    PutFile(Path("text"), c.text);
    // The command below runs without -o, so the output of the case before would make it fail with
    // 206.
    std::remove(Path("dis").c_str());
    EXPECT_EQ(RunMacro(TA, "ebase64 -dis -fin " + Path("text") + " -fout " + Path("dis")), c.alert) << c.what;
    if (c.bytes.empty())
      EXPECT_TRUE(EmptyOrAbsent(Path("dis"))) << c.what;
    else
      EXPECT_EQ(FileContents(Path("dis")), c.bytes) << c.what;
  }
}

// ---- Files --------------------------------------------------------------------------------------

TEST_F(TaFile, ExistingOutputAndMissingInput) {
  PutFile(Path("kept"), "kept");
  EXPECT_EQ(RunMacro(TA, "rhex -fin " + In(1) + " -fout " + Path("kept")), 206);
  EXPECT_EQ(FileContents(Path("kept")), "kept");
  // With -o the file is replaced, not appended to: one input byte gives two digits, and nothing of
  // "kept" remains.
  EXPECT_EQ(Ta("rhex", In(1), Path("kept")), 0);
  EXPECT_EQ(FileContents(Path("kept")).size(), 2u);
  EXPECT_EQ(Ta("rhex", Path("nofile"), Path("out")), 200);
  EXPECT_EQ(Ta("ebase64", Path("nofile"), Path("out"), "-dis"), 200);
}

TEST(TaTable, EveryRowIsDescribed) { ExpectRowsDescribed(TaCommands); }

}  // namespace
}  // namespace qel
