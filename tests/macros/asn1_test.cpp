// ASN1: the dump text of the documented cases, written out by hand; the
// walk kept in step over malformed values; damaged files; every object of
// a corpus made with OpenSSL (certificate, CRL, request, PKCS#1 key, CMS
// signed, enveloped and streamed) against `openssl asn1parse`, with and
// without encapsulated contents; and every row of the name table against
// identifiers that `openssl asn1parse -genconf` encodes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "macros/asn1.h"
#include "qel.h"
#include "support/alert_codes.h"
#include "testing.h"

namespace qel {
namespace {

// The continuation prefix of every line that is not an object line.
const std::string P = "            : ";

// A file name as one word of a command text, whatever characters it holds.
std::string Q(const std::string& path) { return "\"" + path + "\""; }

// Calls the export as a host would, with the length passed by pointer. The status starts at
// 0xFFFF, so an export that left it unwritten would not match its return value.
u16 RunAsn1(const std::string& command) {
  u32 length = static_cast<u32>(command.size());
  u16 status = 0xFFFF;
  u16 result = ASN1(command.c_str(), &length, &status);
  EXPECT_EQ(result, status);
  return result;
}

// A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The dump without its legend box (the first ten lines).
std::string Body(const std::string& text) {
  size_t at = 0;
  // The ten lines are a rule, the file name, a rule, the title, the three explanations, a divider,
  // the column heads and the last rule. After the tenth newline, at stands on the first object
  // line.
  for (int i = 0; i < 10 && at != std::string::npos; ++i) at = text.find('\n', at) + 1;
  return at == std::string::npos || at == 0 ? text : text.substr(at);
}

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What one run gave. The text is read back after a failure too, because the dump written up to the
// error is part of what the tests check.
struct Dumped {
  u16 result;
  std::string text;  // the whole dump
  std::string body;  // without the legend
};

// Runs the dump command on files in a scratch directory that belongs to the single test. Dump()
// takes bytes and goes through DumpFile(), which the corpus tests call directly with files from
// Data().
class Asn1Test : public ::testing::Test {
 protected:
  ScratchDir dir{"qel_asn1_"};

  std::string Put(const std::string& name, const std::string& bytes) {
    PutFile(dir / name, bytes);
    return dir / name;
  }

  Dumped DumpFile(const std::string& in, bool dis) {
    const std::string out = dir / "dump.txt";
    // An existing fdump is refused without -o, and a leftover text could pass for the result of a
    // run that wrote nothing. Hence the file goes before each run.
    std::remove(out.c_str());
    Dumped d;
    d.result = RunAsn1("dump -fin " + Q(in) + " -fdump " + Q(out) + (dis ? " -dis" : ""));
    d.text = FileContents(out);
    d.body = Body(d.text);
    return d;
  }

  Dumped Dump(const Bytes& der, bool dis = false) { return DumpFile(Put("in.der", AsText(der)), dis); }

  static std::string Data(const std::string& name) { return std::string(QEL_TEST_DATA) + "/asn1/" + name; }
};

// ---- The text of the documented cases ------------------------------------

struct Golden {
  // The label that names the case when a check fails.
  const char* what;
  const char* hex;
  bool dis;
  // The exact text after the legend, including its line ends; some error texts end without a
  // newline.
  std::string body;
  u16 result;
};

// An object line has the offset in 4 columns, the identifier octet in hexadecimal, the length in 4
// columns and ": ", 14 characters in all, then two blanks for each level. P has the same width,
// which puts continuation lines under the descriptions. Longer numbers widen their column, as
// 2147483648 does.
TEST_F(Asn1Test, DumpsEachCaseAsDocumented) {
  // Two cases by number: in 3001020105 the sequence claims 1 octet but its INTEGER takes 3, hence
  // the difference of 2. In 0603883703 the octets 88 37 are 8 * 128 + 55 = 1079, which is 2 * 40 +
  // 999, hence the arcs 2 and 999.
  const Golden cases[] = {
      {"sequence of one integer", "3003020105", false,
       "   0 30    3: SEQUENCE {\n"
       "   2 02    1:   INTEGER 5\n" +
           P + "  }\n",
       0},
      {"integer FF is negative", "0201FF", false,
       "   0 02    1: INTEGER -1\n"
       "\n" +
           P + "  Attenzione : Il valore Integer e' negativo.\n",
       0},
      {"integer 00 FF", "020200FF", false, "   0 02    2: INTEGER 255\n", 0},
      {"five octets from 80", "02058000000001", false,
       "   0 02    5: INTEGER\n" + P + "  80 00 00 00 01\n" + P + "  Attenzione : Il valore Integer e' negativo\n", 0},
      {"indefinite sequence", "30800201050000", false,
       "   0 30 NDEF: SEQUENCE {\n"
       "   2 02    1:   INTEGER 5\n" +
           P + "  }\n",
       0},
      {"empty sequence", "3000", false, "   0 30    0: SEQUENCE {}\n", 0},
      {"long length of 5 octets", "048501000000000000", false,
       "\nErrore: La lunghezza del campo 5 e' troppo grande.\n", kAlertAsnParse},
      {"long length of 5 octets inside a sequence", "300704850100000000", false,
       "   0 30    7: SEQUENCE {\n"
       "\nErrore: La lunghezza del campo 5 e' troppo grande.\n" +
           P + "  }\n",
       kAlertAsnParse},
      {"children overrun by 1", "3002020105", false,
       "   0 30    2: SEQUENCE {\n"
       "   2 02    1:   INTEGER 5\n"
       "Errore: La lunghezza dell'Object non e' congrua, 1 byte di differenza.\n" +
           P + "  }\n",
       kAlertAsnParse},
      {"children overrun by 2", "3001020105", false,
       "   0 30    1: SEQUENCE {\n"
       "   2 02    1:   INTEGER 5\n"
       "Errore: La lunghezza dell'Object non e' congrua, 2 bytes di differenza.\n" +
           P + "  }\n",
       kAlertAsnParse},
      {"length of 2^31", "308480000000", false,
       "   0 30 2147483648: SEQUENCE\nErrore: L'Object ha un campo con lunghezza non congrua.", kAlertAsnParse},
      {"identifier in the table", "06092A864886F70D010101", false,
       "   0 06    9: OBJECT IDENTIFIER rsaEncryption (1 2 840 113549 1 1 1)\n" + P + "  (PKCS #1)\n", 0},
      {"identifier missing from the table", "06022A03", false, "   0 06    2: OBJECT IDENTIFIER '1 2 3'\n", 0},
      {"identifier under arc 2 beyond 47", "0603883703", false, "   0 06    3: OBJECT IDENTIFIER '2 999 3'\n", 0},
      {"identifier of 65 octets", "0641", false,
       "   0 06   65: OBJECT IDENTIFIER\nErrore: La lunghezza dell'Object Identifier 65 e' troppo grande.\n",
       kAlertAsnParse},
      {"boolean false, bit string", "010100030200FF", false,
       "   0 01    1: BOOLEAN FALSE\n"
       "   3 03    2: BIT STRING 0 bits non usati\n" +
           P + "  FF\n",
       0},
      {"lone enumerated, then one right after another", "30090A01010A01030A0163", false,
       "   0 30    9: SEQUENCE {\n"
       "   2 0A    1:   ENUMERATED CRYPT_ALGO_DES (1)\n"
       "   5 0A    1:   ENUMERATED CRYPT_MODE_CBC (3)\n"
       "   8 0A    1:   ENUMERATED CRYPT_MODE_UNKNOWN (99)\n" +
           P + "  }\n",
       0},
      {"application and context-specific tags", "6106810200FF8000", false,
       "   0 61    6: [APPLICATION TagPKCEncryptedKey(1)] {\n"
       "   2 81    2:   [CONTEXT-SPECIFIC 1]\n" +
           P + "    00 FF\n" + "   6 80    0:   [CONTEXT-SPECIFIC 0]\n" + P +
           "    Attenzione: L'Object ha lunghezza pari a zero byte.\n" + P + "  }\n",
       0},
      {"private and unknown application tags", "C20105E2006500", false,
       "   0 C2    1: [PRIVATE 2]\n" + P + "  05\n" + "   3 E2    0: [PRIVATE 2]\n" + P +
           "  Attenzione: L'Object ha lunghezza pari a zero byte.\n" + "   5 65    0: [APPLICATION Non conosciuto (5)]\n" +
           P + "  Attenzione: L'Object ha lunghezza pari a zero byte.\n",
       0},
      {"short texts", "13054974616C7916034101FF", false,
       "   0 13    5: PrintableString 'Italy'\n"
       "   7 16    3: IA5String 'A..'\n",
       0},
      {"tag number of 31 and above, unknown primitives", "1F810102ABCD0C024142020105", false,
       "   0 1F    2: Unknown (Reserved)Primitiva non nota, il valore hex e':\n \n" + P + "  AB CD\n" +
           "   6 0C    2: Unknown (Reserved)Primitiva non nota, il valore hex e':\n \n" + P + "  41 42\n" +
           "  10 02    1: INTEGER 5\n",
       0},
      {"octet string without dis", "04053003020105", false, "   0 04    5: OCTET STRING\n" + P + "  30 03 02 01 05\n",
       0},
      {"octet string with dis", "04053003020105", true,
       "   0 04    5: OCTET STRING, incapsula {\n"
       "   2 30    3:     SEQUENCE {\n"
       "   4 02    1:       INTEGER 5\n" +
           P + "      }\n" + P + "    }\n",
       0},
  };
  for (const Golden& c : cases) {
    Bytes der = Hex(c.hex);
    // The table holds just the header 06 41. The 65 octets it announces are added here, so that
    // the identifier is refused for its size and not because the file ends early.
    if (std::string(c.hex) == "0641") der.resize(2 + 65, 0x01);
    Dumped d = Dump(der, c.dis);
    EXPECT_EQ(d.result, c.result) << c.what;
    // The text is compared for failing cases as well: the error message, and the closing brace of
    // a sequence already opened, belong to the expected output.
    EXPECT_EQ(d.body, c.body) << c.what;
  }
}

TEST_F(Asn1Test, LongValuesAreCut) {
  // 2000 octets: 1024 in 64 lines of 16, then the count of the rest.
  Bytes octets(2000);
  // The factor 7 is odd, so the pattern repeats only after 256 octets. A line dropped, doubled or
  // swapped with its neighbour would change the octets read back.
  for (size_t i = 0; i < octets.size(); ++i) octets[i] = static_cast<u8>(i * 7 + 1);
  // 07D0 is 2000. The header takes 4 octets, so the INTEGER appended after the value starts at
  // 2004, which shows that the walk passes over the whole value and not just the part printed.
  Bytes der = Hex("048207D0");
  Append(der, octets);
  Append(der, Hex("020105"));
  Dumped d = Dump(der);
  EXPECT_EQ(d.result, 0);
  std::vector<std::string> lines = Lines(d.body);
  // One object line, 64 lines of hexadecimal, the line with the count and the INTEGER.
  ASSERT_EQ(lines.size(), 67u);
  EXPECT_EQ(lines[0], "   0 04 2000: OCTET STRING");
  Bytes shown;
  for (int i = 1; i <= 64; ++i) {
    ASSERT_EQ(lines[i].substr(0, 16), P + "  ") << i;
    std::string hex = lines[i].substr(16);
    // Sixteen pairs of digits with a blank between them, and none after the last: 16 * 3 - 1 = 47
    // characters.
    ASSERT_EQ(hex.size(), 16u * 3 - 1) << i;
    for (size_t k = 0; k < hex.size(); k += 3) shown.push_back(static_cast<u8>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  }
  EXPECT_EQ(shown, Slice(octets, 0, 1024));
  // 2000 - 1024 = 976.
  EXPECT_EQ(lines[65], P + "          [ Numero 976 bytes saltati ]");
  EXPECT_EQ(lines[66], "2004 02    1: INTEGER 5");

  // Text: 40 characters stay on the object line, more go in lines of 48,
  // beyond 3072 the rest is counted.
  const std::string a40(40, 'a'), b100 = std::string(48, 'b') + std::string(48, 'c') + "dddd";
  const std::string e3100(3100, 'e');
  // Three strings in a row: 28 is 40, 64 is 100 and 0C1C is 3100 in hexadecimal. With headers of
  // 2, 2 and 4 octets they start at 0, at 2 + 40 = 42 and at 42 + 2 + 100 = 144.
  Bytes texts = Hex("1628");
  Append(texts, Text(a40));
  Append(texts, Hex("1664"));
  Append(texts, Text(b100));
  Append(texts, Hex("16820C1C"));
  Append(texts, Text(e3100));
  d = Dump(texts);
  EXPECT_EQ(d.result, 0);
  lines = Lines(d.body);
  // The 40 characters take 1 line. The 100 take an object line and lines of 48, 48 and 4. The 3100
  // take an object line, 64 lines of 48 (3072 characters) and the count of the remaining 28.
  ASSERT_EQ(lines.size(), 1u + 4 + 1 + 64 + 1);
  EXPECT_EQ(lines[0], "   0 16   40: IA5String '" + a40 + "'");
  EXPECT_EQ(lines[1], "  42 16  100: IA5String");
  EXPECT_EQ(lines[2], P + "  '" + std::string(48, 'b') + "'");
  EXPECT_EQ(lines[3], P + "  '" + std::string(48, 'c') + "'");
  EXPECT_EQ(lines[4], P + "  'dddd'");
  EXPECT_EQ(lines[5], " 144 16 3100: IA5String");
  EXPECT_EQ(lines[6], P + "  '" + std::string(48, 'e') + "'");
  EXPECT_EQ(lines[69], P + "  '" + std::string(48, 'e') + "'");
  EXPECT_EQ(lines[70], P + "          [ Numero 28 caratteri saltati ]");
}

// The legend box; the file name centred at column (79 - n) / 2.
class Asn1LegendTest : public Asn1Test {
 protected:
  // Working inside the scratch directory lets the command give a bare file name, so the name in
  // the legend has a length the test chooses.
  void SetUp() override {
    ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
  // The working directory belongs to the whole process, so it has to be restored for the tests
  // that follow.
  void TearDown() override { ASSERT_EQ(chdir(home_), 0); }

  // The name goes into the command unquoted and must not contain blanks. The option -o is needed
  // because one test calls this several times with the same legend.txt.
  std::string DumpNamed(const std::string& name) {
    PutFile(dir / name, AsText(Hex("0500")));
    EXPECT_EQ(RunAsn1("dump -fin " + name + " -fdump legend.txt -o"), 0);
    return FileContents(dir / "legend.txt");
  }

  char home_[4096];
};

TEST_F(Asn1LegendTest, CentresTheNameOfOddAndEvenLength) {
  const std::string rule = "+" + std::string(76, '-') + "+\n";
  // Fills a row of the box to its inner width of 76; the text must not be longer than that.
  auto padded = [](const std::string& text) { return "+" + text + std::string(76 - text.size(), ' ') + "+\n"; };
  const std::string rest = rule + padded(" Legenda :") + padded(" BI  = Byte inizio object") +
                           padded(" TAG = Tag object") + padded(" BT  = Totale bytes in object") + "+" +
                           std::string(11, '-') + "+" + std::string(64, '-') + "+\n" +
                           padded(" BI TAG BT + DESCRIZIONE") + rule;
  // 5 characters: column 37, after 36 blanks; 6 characters: column 36.
  EXPECT_EQ(DumpNamed("a.der"), rule + "+" + std::string(36, ' ') + "a.der" + std::string(35, ' ') + "+\n" + rest +
                                    "   0 05    0: NULL\n");
  EXPECT_EQ(Lines(DumpNamed("ab.der"))[1], "+" + std::string(35, ' ') + "ab.der" + std::string(35, ' ') + "+");
  // A name of more than 76 characters keeps its last 76.
  const std::string longName = std::string(70, 'n') + "0123456789.der";
  // The name has 70 + 14 = 84 characters, so its first 8 are dropped and the rest fills the row
  // from edge to edge.
  EXPECT_EQ(Lines(DumpNamed(longName))[1], "+" + longName.substr(longName.size() - 76) + "+");
}

// ---- Keeping in step ------------------------------------------------------

struct InStep {
  // A malformed value with a well-formed object after it. The offset printed for that later object
  // shows whether the walk moved on by the stated length.
  const char* what;
  const char* hex;
  bool dis;
  std::vector<std::string> lines;  // expected, legend excluded
};

// For example, the BOOLEAN in 30070102FF00020105 starts at 2 and has 2 header and 2 content
// octets, so the INTEGER must appear at 6. A walk that assumed one content octet would take the 00
// at 5 for the next header.
TEST_F(Asn1Test, KeepsInStepOverMalformedValues) {
  const InStep cases[] = {
      {"boolean of 2 octets", "30070102FF00020105", false,
       {"   0 30    7: SEQUENCE {", "   2 01    2:   BOOLEAN TRUE", "   6 02    1:   INTEGER 5", P + "  }"}},
      {"null of 1 octet", "3006050100020105", false,
       {"   0 30    6: SEQUENCE {", "   2 05    1:   NULL", "   5 02    1:   INTEGER 5", P + "  }"}},
      {"bit string of length 0", "30050300020105", false,
       {"   0 30    5: SEQUENCE {", "   2 03    0:   BIT STRING",
        P + "    Attenzione: L'Object ha lunghezza pari a zero byte.", "   4 02    1:   INTEGER 5", P + "  }"}},
      {"enumerated of 5 octets", "0A050000000001020105", false,
       {"   0 0A    5: ENUMERATED CRYPT_ALGO_NONE (0)", "   7 02    1: INTEGER 5"}},
      {"end of contents with contents", "30800201050002AAAA020106", false,
       {"   0 30 NDEF: SEQUENCE {", "   2 02    1:   INTEGER 5", P + "  }", "   9 02    1: INTEGER 6"}},
      // With dis: contents that begin like DER but are not are dumped in
      // hexadecimal, and the walk goes on after them.
      {"integer claiming more than it has", "0403020500020105", true,
       {"   0 04    3: OCTET STRING", P + "  02 05 00", "   5 02    1: INTEGER 5"}},
      {"IA5String claiming more than it has", "04021605020105", true,
       {"   0 04    2: OCTET STRING", P + "  16 05", "   4 02    1: INTEGER 5"}},
      {"bit string holding a short sequence", "030400300500020105", true,
       {"   0 03    4: BIT STRING 0 bits non usati", P + "  30 05 00", "   6 02    1: INTEGER 5"}},
      {"a child running past the contents", "040430020201020105", true,
       {"   0 04    4: OCTET STRING", P + "  30 02 02 01", "   6 02    1: INTEGER 5"}},
      {"DER in an octet string inside DER in an octet string", "0409300704053003020105020106", true,
       {"   0 04    9: OCTET STRING, incapsula {", "   2 30    7:     SEQUENCE {",
        "   4 04    5:       OCTET STRING, incapsula {", "   6 30    3:           SEQUENCE {",
        "   8 02    1:             INTEGER 5", P + "            }", P + "          }", P + "      }", P + "    }",
        "  11 02    1: INTEGER 6"}},
      {"an octet string that is not DER inside one that is", "04083006040430050201020106", true,
       {"   0 04    8: OCTET STRING, incapsula {", "   2 30    6:     SEQUENCE {", "   4 04    4:       OCTET STRING",
        P + "        30 05 02 01", P + "      }", P + "    }", "  10 02    1: INTEGER 6"}},
  };
  for (const InStep& c : cases) {
    Dumped d = Dump(Hex(c.hex), c.dis);
    // None of these cases is an error: a strange value is shown as well as it can be, and contents
    // that fail as DER fall back to hexadecimal without an alert.
    EXPECT_EQ(d.result, 0) << c.what;
    EXPECT_EQ(Lines(d.body), c.lines) << c.what;
  }

  // Whole objects with an identifier too long to dump: hexadecimal too.
  Bytes oid = Hex("04440642");
  oid.resize(4 + 66, 0x01);
  Append(oid, Hex("020105"));
  Dumped d = Dump(oid, true);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(Lines(d.body)[0], "   0 04   68: OCTET STRING");
  // The value ends at 2 + 68 = 70, where the INTEGER must start.
  EXPECT_EQ(Lines(d.body).back(), "  70 02    1: INTEGER 5");
}

TEST_F(Asn1Test, ASignatureThatBeginsLikeASequenceIsHex) {
  // The certificate's signature begins with 30; its key and extensions are
  // real DER.
  Dumped d = DumpFile(Data("cert.der"), true);
  EXPECT_EQ(d.result, 0);
  std::vector<std::string> lines = Lines(d.body);
  // Searched from the end, because the signature is the last BIT STRING of a certificate and the
  // public key is an earlier one.
  auto last = std::find_if(lines.rbegin(), lines.rend(),
                           [](const std::string& l) { return l.find("BIT STRING") != std::string::npos; });
  ASSERT_NE(last, lines.rend());
  EXPECT_EQ(*last, " 525 03  129:   BIT STRING 0 bits non usati");
  // The iterator runs backwards, so index -1 is the line that follows in the dump. It is the first
  // line of the value: P, 4 blanks for level 1 and the octet 30, 20 characters in all.
  EXPECT_EQ(last[-1].substr(0, 20), P + "    30");
  // These two checks make sure that dis did open the real DER in the same file, so the signature
  // is not in hexadecimal merely because nothing was opened.
  EXPECT_NE(d.body.find("BIT STRING 0 bits non usati, incapsula {"), std::string::npos);
  EXPECT_NE(d.body.find("OCTET STRING, incapsula {"), std::string::npos);
}

// ---- Damage ----------------------------------------------------------------

// Every brace opened on an object line has its closing line.
void ExpectBracesClosed(const std::string& body) {
  // Only the totals are compared. A line ending in " {" opens; "SEQUENCE {}" ends differently and
  // counts for neither side. A closing line starts with P and has a single '}' as its only other
  // character besides blanks.
  int open = 0, closed = 0;
  for (const std::string& line : Lines(body)) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, " {") == 0) ++open;
    if (line.rfind(P, 0) == 0 && line.find_first_not_of(' ', P.size()) == line.size() - 1 && line.back() == '}')
      ++closed;
  }
  // A dump with no braces would otherwise pass with 0 equal to 0.
  EXPECT_GT(open, 0);
  EXPECT_EQ(open, closed);
}

TEST_F(Asn1Test, DamagedFilesFailWithTheTextKept) {
  const std::string cert = FileContents(Data("cert.der"));
  const Dumped whole = DumpFile(Data("cert.der"), false);
  ASSERT_EQ(whole.result, 0);

  // Cut by one byte: the signature's last line is short.
  Dumped cut = DumpFile(Put("cut.der", cert.substr(0, cert.size() - 1)), false);
  EXPECT_EQ(cut.result, kAlertAsnParse);
  ExpectBracesClosed(cut.body);
  const size_t signature = whole.body.find(" 525 03  129:");
  ASSERT_NE(signature, std::string::npos);
  // The position of the signature's line in the undamaged dump marks the text that must come out
  // unchanged despite the later error.
  EXPECT_EQ(cut.body.substr(0, signature), whole.body.substr(0, signature));

  // Cut where an object ends: the signature is missing altogether.
  Dumped early = DumpFile(Put("early.der", cert.substr(0, 525)), false);
  EXPECT_EQ(early.result, kAlertAsnParse);
  ExpectBracesClosed(early.body);
  EXPECT_EQ(early.body.substr(0, signature), whole.body.substr(0, signature));

  // An indefinite length that the file ends inside.
  Dumped open = Dump(Hex("3080020105"));
  EXPECT_EQ(open.result, kAlertAsnParse);
  EXPECT_EQ(open.body, "   0 30 NDEF: SEQUENCE {\n   2 02    1:   INTEGER 5\n" + P + "  }\n");

  // A value cut inside its header.
  EXPECT_EQ(Dump(Hex("308102")).result, kAlertAsnParse);
  // Both 81 octets have the top bit set, which says that the tag number continues, and the file
  // ends before its last octet.
  EXPECT_EQ(Dump(Hex("1F8181")).result, kAlertAsnParse);
}

TEST_F(Asn1Test, NestingIsBounded) {
  // 100 levels of indefinite sequences, each closed, dump; 2000 levels fail
  // with every brace closed.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "3080";
  // A NULL in the innermost sequence, followed by one pair of zero octets for each of the 100
  // levels.
  deep += "0500";
  for (int i = 0; i < 100; ++i) deep += "0000";
  Dumped d = Dump(Hex(deep));
  EXPECT_EQ(d.result, 0);
  ExpectBracesClosed(d.body);

  std::string deeper;
  // No end-of-contents octets follow here, so the closing braces have to come from the dump's own
  // way out of the levels it opened.
  for (int i = 0; i < 2000; ++i) deeper += "3080";
  d = Dump(Hex(deeper));
  EXPECT_EQ(d.result, kAlertAsnParse);
  ExpectBracesClosed(d.body);
}

TEST_F(Asn1Test, OptionsAndFiles) {
  const std::string in = Put("in.der", AsText(Hex("020105")));
  // The known contents show that a refused run has not touched the file.
  const std::string out = Put("exists.txt", "kept");
  // An existing fdump without o is refused and left as it was.
  EXPECT_EQ(RunAsn1("dump -fin " + Q(in) + " -fdump " + Q(out)), kAlertOutputExists);
  EXPECT_EQ(FileContents(out), "kept");
  EXPECT_EQ(RunAsn1("dump -fin " + Q(in) + " -fdump " + Q(out) + " -o"), 0);
  EXPECT_EQ(Body(FileContents(out)), "   0 02    1: INTEGER 5\n");
  // s needs fdump; a missing or empty fin.
  EXPECT_EQ(RunAsn1("dump -fin " + Q(in) + " -s"), kAlertMissingOption);
  EXPECT_EQ(RunAsn1("dump -fin " + Q(dir / "missing.der")), kAlertCannotOpenInput);
  EXPECT_EQ(RunAsn1("dump -fin " + Q(Put("empty.der", "")) + " -fdump " + Q(dir / "e.txt")), kAlertEmptyFile);
  EXPECT_EQ(RunAsn1("dump -fdump " + Q(dir / "f.txt")), kAlertMissingOption);
  // Without fdump the text goes to the standard output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunAsn1("dump -fin " + Q(in)), 0);
  EXPECT_EQ(Body(testing::internal::GetCapturedStdout()), "   0 02    1: INTEGER 5\n");
}

// ---- Against openssl asn1parse -------------------------------------------

struct Object {
  // One object as either program reports it, reduced to what both of them print.
  u32 offset;
  int identifier;
  long length;  // -1 for an indefinite length
  int depth;
  // Filled in only by TheirObjects, since our dump does not print it. CompareRegion needs it to
  // find where contents begin.
  u32 header = 0;            // asn1parse's header length
  bool encapsulates = false;  // ours: ", incapsula"

  // Leaves out header and encapsulates, because each is known to only one of the two sides.
  bool operator==(const Object& o) const {
    return offset == o.offset && identifier == o.identifier && length == o.length && depth == o.depth;
  }
};

// Used in the failure messages. The stream is set back to decimal after the identifier, or the
// length and depth would come out in hexadecimal.
std::ostream& operator<<(std::ostream& os, const Object& o) {
  return os << "{offset " << o.offset << ", identifier " << std::hex << o.identifier << std::dec << ", length "
            << o.length << ", depth " << o.depth << "}";
}

std::vector<Object> OurObjects(const std::string& body) {
  // The groups are offset, identifier, length, indentation and description. Continuation lines
  // have no number before their colon and do not match, so they are passed over.
  static const std::regex line(R"(^ *(\d+) ([0-9A-F]{2}) +(\d+|NDEF): ( *)(.*)$)");
  std::vector<Object> objects;
  std::smatch m;
  for (const std::string& l : Lines(body)) {
    if (!std::regex_match(l, m, line)) continue;
    // Two blanks are one level: "   2 02    1:   INTEGER 5" has two blanks after ": " and gives
    // depth 1.
    Object o{static_cast<u32>(std::stoul(m[1])), std::stoi(m[2], nullptr, 16),
             m[3] == "NDEF" ? -1 : std::stol(m[3]), static_cast<int>(m[4].length() / 2)};
    o.encapsulates = m[5].str().find(", incapsula") != std::string::npos;
    objects.push_back(o);
  }
  return objects;
}

// The objects asn1parse finds, without its end-of-contents lines.
std::vector<Object> TheirObjects(const std::string& file, const std::vector<u32>& strparse) {
  // The names that asn1parse prints for universal types, with their tag numbers, from which the
  // identifier octet is put together again.
  static const std::map<std::string, int> kUniversal = {
      {"BOOLEAN", 1},      {"INTEGER", 2},          {"BIT STRING", 3},    {"OCTET STRING", 4},   {"NULL", 5},
      {"OBJECT", 6},       {"ENUMERATED", 10},      {"UTF8STRING", 12},   {"SEQUENCE", 16},      {"SET", 17},
      {"PRINTABLESTRING", 19}, {"T61STRING", 20},   {"IA5STRING", 22},    {"UTCTIME", 23},       {"GENERALIZEDTIME", 24},
      {"BMPSTRING", 30},
  };
  // The groups are offset, depth, header length, length, prim or cons, type and value. "0:d=0 hl=2
  // l=inf cons: SEQUENCE" gives offset 0, header 2, length -1 and identifier 0x20 | 16 = 0x30, the
  // same as our "30 NDEF".
  static const std::regex line(R"(^ *(\d+):d=(\d+) +hl= *(\d+) l= *(\d+|inf) +(prim|cons): *([^:]*?) *(:.*)?$)");
  static const std::regex tagged(R"(^(cont|appl|priv) \[ (\d+) \]$)");
  std::string command = "openssl asn1parse -inform DER -i -in " + file;
  // With several -strparse options each one goes into the contents found by the one before, so
  // each offset counts from the start of those contents and not from the start of the file.
  for (u32 offset : strparse) command += " -strparse " + std::to_string(offset);
  const ShellOutput run = RunShell(command + " 2>&1");
  const std::string& text = run.out;
  EXPECT_EQ(run.status, 0) << command << "\n" << text;
  std::vector<Object> objects;
  std::smatch m, t;
  for (std::string l : Lines(text)) {
    // A text value may end in a carriage return, which "." does not match.
    l.erase(std::remove(l.begin(), l.end(), '\r'), l.end());
    if (!std::regex_match(l, m, line)) continue;
    std::string type = m[6];
    type = type.substr(0, type.find("  "));  // without a note such as "[HEX DUMP]"
    // Our dump shows the end of an indefinite length as a closing brace and not as an object, so
    // these lines have no counterpart.
    if (type == "EOC") continue;
    // The octet is the class bits, the constructed bit 0x20 and the tag number: a constructed
    // "cont [ 0 ]" becomes 0x80 | 0x20 | 0 = 0xA0.
    int identifier = m[5] == "cons" ? 0x20 : 0;
    if (std::regex_match(type, t, tagged)) {
      identifier |= (t[1] == "cont" ? 0x80 : t[1] == "appl" ? 0x40 : 0xC0) | std::stoi(t[2]);
    } else {
      auto u = kUniversal.find(type);
      // A type missing from the map fails here by name, which is clearer than the mismatch of
      // identifiers that would follow.
      EXPECT_NE(u, kUniversal.end()) << "type " << type;
      if (u != kUniversal.end()) identifier |= u->second;
    }
    Object o{static_cast<u32>(std::stoul(m[1])), identifier, m[4] == "inf" ? -1 : std::stol(m[4]),
             std::stoi(m[2])};
    o.header = static_cast<u32>(std::stoul(m[3]));
    objects.push_back(o);
  }
  return objects;
}

// Compares ours[from, to) with asn1parse's objects at `strparse`: offsets
// shifted by `base` (where those contents start in the file), depths by
// `depth`. Each encapsulation is compared with one -strparse more; returns
// how many were.
int CompareRegion(const std::vector<Object>& ours, size_t from, size_t to, const std::string& file,
                   const std::vector<u32>& strparse, u32 base, int depth) {
  // These offsets and depths start again at 0 for the contents that strparse selects.
  const std::vector<Object> theirs = TheirObjects(file, strparse);
  int regions = 0;
  size_t k = 0;
  // The index i walks our objects and k walks theirs. They part at an encapsulation: asn1parse
  // lists the string as one object, while ours has the objects inside it next, so i jumps over
  // them and k moves by one.
  for (size_t i = from; i < to; ++k) {
    if (k >= theirs.size()) {
      ADD_FAILURE() << file << " has fewer objects for asn1parse; ours: " << ours[i];
      return regions;
    }
    Object mine = ours[i];
    // Brings a copy into asn1parse's terms; ours[i] keeps the position in the whole file, which
    // the base of a deeper region is computed from.
    mine.offset -= base;
    mine.depth -= depth;
    if (!(mine == theirs[k])) {
      ADD_FAILURE() << file << " at -strparse depth " << strparse.size() << ": ours " << mine << ", theirs " << theirs[k];
      // Stops at the first difference, since after it the two lists may be out of step and further
      // messages would say little.
      return regions;
    }
    // Finds the end of this object's contents: the first later object that is not deeper, or the
    // end of the region.
    size_t next = i + 1;
    while (next < to && ours[next].depth > ours[i].depth) ++next;
    if (ours[i].encapsulates) {
      std::vector<u32> deeper = strparse;
      // The offset in asn1parse's own terms, because it applies within the region already
      // selected.
      deeper.push_back(theirs[k].offset);
      // A BIT STRING (tag number 3) has one octet with the count of unused bits before its
      // contents, and asn1parse leaves it out. In 04053003020105 the string is at 0 with a header
      // of 2, so the contents start at 2; a BIT STRING there would give 3.
      const u32 contents = ours[i].offset + theirs[k].header + ((ours[i].identifier & 0x1F) == 3 ? 1 : 0);
      // Our dump puts encapsulated objects two levels below their string, while asn1parse starts
      // again at 0, hence the 2 added to the depth. The 1 counts this encapsulation and the call
      // adds those nested in it.
      regions += 1 + CompareRegion(ours, i + 1, next, file, deeper, contents, ours[i].depth + 2);
      i = next;
    } else {
      ++i;
    }
  }
  // The loop ends when ours run out, so objects left over on the other side show up only here.
  EXPECT_EQ(k, theirs.size()) << file << " has more objects for asn1parse";
  return regions;
}

TEST_F(Asn1Test, EveryObjectAsAsn1parseFindsIt) {
  int regions = 0;
  for (const char* name : {"cert.der", "crl.der", "request.der", "rsa_key.der", "cms_signed.der",
                           "cms_enveloped.der", "cms_streamed.ber"}) {
    SCOPED_TRACE(name);
    const std::string file = Data(name);
    Dumped plain = DumpFile(file, false);
    EXPECT_EQ(plain.result, 0);
    std::vector<Object> ours = OurObjects(plain.body);
    ASSERT_FALSE(ours.empty());
    // Without dis no string may be opened, so the number of encapsulations must be 0.
    EXPECT_EQ(CompareRegion(ours, 0, ours.size(), file, {}, 0, 0), 0);

    Dumped dis = DumpFile(file, true);
    EXPECT_EQ(dis.result, 0);
    std::vector<Object> deep = OurObjects(dis.body);
    regions += CompareRegion(deep, 0, deep.size(), file, {}, 0, 0);
  }
  // Keys, extensions, signed attributes...
  EXPECT_GE(regions, 15);
}

// ---- The name table ---------------------------------------------------------

// The arcs between the parentheses of a display name, or "".
std::string Arcs(const std::string& display) {
  // Searches from the right, since the arcs are the last parenthesis of a name. The length leaves
  // out both parentheses: "pkix (1 3 6 1 5 5 7)" has 20 characters with the opening one at 5,
  // which leaves 13.
  const size_t open = display.rfind('(');
  return open == std::string::npos ? "" : display.substr(open + 1, display.size() - open - 2);
}

TEST_F(Asn1Test, NamesEveryRowOfTheTable) {
  // The exact number of rows is fixed here, so a row added or lost has to be matched by a change
  // in this test.
  ASSERT_EQ(Asn1OidNames.size(), 391u);
  // One SEQUENCE of every row's identifier and three missing ones, encoded
  // by openssl from the arcs in the display names.
  const char* missing[] = {"1 3 6 1 5 5 7 3 1", "1 2 840 10040 4", "2 999 3"};
  // The genconf format of OpenSSL: a SEQUENCE takes its members from the section named after it,
  // in the order of the lines. That order is what later ties named[i] to row i.
  std::string config = "asn1=SEQUENCE:all\n[all]\n";
  int n = 0;
  auto add = [&](std::string arcs) {
    // The table separates arcs with blanks, while the OID: value is written with dots.
    std::replace(arcs.begin(), arcs.end(), ' ', '.');
    config += "o" + std::to_string(n++) + "=OID:" + arcs + "\n";
  };
  for (const Asn1OidName& row : Asn1OidNames) add(Arcs(row.display));
  // Added last, so that they follow the rows and are found at the size of the table plus 0, 1 and
  // 2.
  for (const char* arcs : missing) add(arcs);
  PutFile(dir / "all.cnf", config);
  ASSERT_EQ(
      RunShell("openssl asn1parse -genconf " + (dir / "all.cnf") + " -out " + (dir / "all.der") + " -noout 2>&1").status,
      0);
  Dumped d = DumpFile(dir / "all.der", false);
  ASSERT_EQ(d.result, 0);

  // The name and comment lines of each identifier, in order.
  struct Named {
    std::string name, comment;
    // Whether the name stood on the object line or on a line of its own below it.
    bool sameLine;
  };
  std::vector<Named> named;
  const std::vector<std::string> lines = Lines(d.body);
  const std::string kType = "OBJECT IDENTIFIER";
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t at = lines[i].find(kType);
    // Continuation lines are skipped here, as they are names or comments and not new objects.
    if (at == std::string::npos || lines[i].rfind(P, 0) == 0) continue;
    Named one{lines[i].substr(at + kType.size()), "", true};
    if (one.name.empty()) {
      one.sameLine = false;
      // Too long for the object line, so the name is on the next one, after P, 2 blanks for the
      // level and 2 more. Advancing i uses that line up.
      one.name = lines[++i].substr(P.size() + 4);
    } else {
      one.name = one.name.substr(1);
    }
    // A comment is known by the parenthesis it starts with, which is kept in the text. Without
    // such a line the comment stays empty, as expected for a row whose comment is null.
    if (i + 1 < lines.size() && lines[i + 1].rfind(P + "    (", 0) == 0) one.comment = lines[++i].substr(P.size() + 4);
    named.push_back(one);
  }
  // Checked before the loops below, which index named by row.
  ASSERT_EQ(named.size(), Asn1OidNames.size() + 3);
  for (size_t i = 0; i < Asn1OidNames.size(); ++i) {
    // The first row of the same identifier is the one printed.
    const Asn1OidName* first = &Asn1OidNames[i];
    // Several rows may have the same arcs, and the dump can show just one of them. The search
    // meets row i itself at the latest, so first is that row when no earlier one matches.
    for (const Asn1OidName& row : Asn1OidNames)
      if (Arcs(row.display) == Arcs(Asn1OidNames[i].display)) {
        first = &row;
        break;
      }
    SCOPED_TRACE(Asn1OidNames[i].display);
    EXPECT_EQ(named[i].name, first->display);
    EXPECT_EQ(named[i].comment, first->comment ? "(" + std::string(first->comment) + ")" : "");
    // At level 1 a name goes on the object line when 14 + 2 + n + 18 < 80.
    EXPECT_EQ(named[i].sameLine, 14 + 2 + std::strlen(first->display) + 18 < 80);
  }
  // An identifier without a row is shown by its arcs in single quotes.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(named[Asn1OidNames.size() + i].name, "'" + std::string(missing[i]) + "'");

  // Rows copied as they are, misspellings and trailing blanks included;
  // 2 16 840 1 113730 2 5 names cert-sequence, the first of its two rows.
  struct Row {
    const char* display;
    const char* comment;
  };
  const Row kept[] = {
      {"rsaEncryption (1 2 840 113549 1 1 1)", "PKCS #1"},
      {"cert-sequence (2 16 840 1 113730 2 5)", "Netscape"},
      {"des-ede3-cbc (1 2 840 113549 3 7)", "RSADSI encryptionAlgorithm (1 2 840 113549 3).  "},
      {"mdc2 (2 5 8 3 101)", "MDC2 "},
      {"des-ede3-ecb (1 3 14 3 2 17)", "OIW OID. "},
      {"preferredDeliveryMehtod (2 5 4 28)", "X.520 id-at (2 5 4)"},
      {"md4WitRSA (1 3 14 3 2 2)", "Oddball OIW OID"},
      {"cardCertRequired (2 54 1775 5)", "SET.  Uso non corretto, si consiglia(2 23 42 7 0) "},
      {"mosaicSignatureAlgorithm (2 16 840 1 101 2 1 1 2)", "DMS-SDN-702.  Qesto OID e' conosciuto come dsaWithSHA-1"},
      {"pkix (1 3 6 1 5 5 7)", nullptr},
  };
  for (const Row& row : kept) {
    const std::string arcs = Arcs(row.display);
    // Looked up by arcs and not by position, so that this list does not depend on the order of the
    // table.
    auto found = std::find_if(named.begin(), named.end(), [&](const Named& x) { return Arcs(x.name) == arcs; });
    ASSERT_NE(found, named.end()) << row.display;
    EXPECT_EQ(found->name, row.display);
    EXPECT_EQ(found->comment, row.comment ? "(" + std::string(row.comment) + ")" : "");
  }
  // 2 54 1775 2: a first sub-identifier of two octets.
  const Asn1OidName* hashed = Asn1OidLookup(Hex("81068D6F02").data(), 5);
  ASSERT_NE(hashed, nullptr);
  EXPECT_STREQ(hashed->display, "hashedRootKey (2 54 1775 2)");
}

}  // namespace
}  // namespace qel
