// DHPIN on real databases, read back with the archive tests' own parser:
// the PIN lines against crcmod's CRC-16/X-25 (Debian's python3-crcmod), the
// hashes against Python's RIPEMD-160, the prime against `openssl prime`, the
// shared values against Python's pow, Xserver against `openssl enc -d
// -des-ecb` and Control against HF1 composed from libcrypto's DES; then the
// check table, re-keying (deleted and damaged records), clever, the seeds
// and the trace log.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/mpgen.h"
#include "db/archive_oracle.h"
#include "macros/dhpin.h"
#include "macros/file_macro_testing.h"
#include "support/alerts.h"
#include "support/clock.h"
#include "support/handles.h"
#include "testing.h"

namespace qel {
namespace {

// The same eight bytes in two spellings: raw for the oracles, which compute with them, and
// slash-separated hexadecimal for the command line.
const Bytes kKey1 = Hex("0123456789ABCDEF");
const char kKey1Text[] = "/01/23/45/67/89/AB/CD/EF";
// A plain text key: its bytes, then zeros up to 8.
const char kKey2Text[] = "k2sec";
const Bytes kKey2 = Hex("6B32736563000000");
// Used as command text alone. No oracle computes with this key, so it has no raw twin.
const char kKey3Text[] = "/FE/DC/BA/98/76/54/32/10";

// Two upper-case digits a byte, without separators. The case matters, because the result is
// compared as text with the Python oracle's upper-cased output.
std::string HexText(const Bytes& b) {
  std::string out;
  char two[3];
  for (u8 x : b) {
    std::snprintf(two, sizeof two, "%02X", x);
    out += two;
  }
  return out;
}

std::string Lower(std::string s) {
  // The inner cast keeps a negative char out of tolower, where it would be undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The field offsets of a record's 125 bytes (after the 8-byte record
// header), as the format table gives them.
constexpr size_t kCf = 0, kCreated = 16, kStart = 35, kEnd = 54, kP = 73, kXs = 81, kHash = 89, kZ = 109,
                 kControl = 117;

struct PinLine {
  std::string text;  // the whole line without its LF
  // The first 16 characters of text decoded to 8 bytes. The CRC is left in text, from character 17
  // on.
  Bytes pin;
};

// A snapshot of a database file as it was on disk when Db read it; later commands do not show in
// it. records counts from 0 while the archive numbers its records from 1, so record 5 is
// records[4].
struct PinDb {
  dbtest::Archive archive;
  std::vector<Bytes> records;  // whole records, header included
  Bytes file;
};

// Each test drives DHPIN through its command line and then judges the files left in a scratch
// directory. The helpers return the macro's result, which is 0 on success and otherwise the alert
// number the tests compare.
class Dhpin : public ::testing::Test {
 protected:
  // Alerts and handles are state of the whole process, so they are reset here lest an earlier test
  // shape this one's result. Without a scratch directory the test body does not run.
  void SetUp() override {
    ASSERT_TRUE(dir_.made());
    ResetAlertsForTests();
    ResetHandlesForTests();
  }
  // This runs even when a test has stopped at an ASSERT, so a fixed clock or a switched-off
  // entropy source cannot carry over into the next test.
  void TearDown() override {
    SetClockForTests(nullptr);
    RndUseOsEntropyForTests(true);
    ResetHandlesForTests();
  }

  std::string P(const std::string& name) const { return dir_ / name; }
  u16 Run(const std::string& command) { return RunMacro(DHPIN, command); }
  // Starts with a blank so that it can be joined directly to the command word.
  std::string Names(const std::string& db) const { return " -dbname " + P(db + ".db") + " -ixname " + P(db + ".ix"); }
  // gen into the database `db` (made afresh with clever), PINs into `pins`.
  u16 Gen(const std::string& db, int n, const std::string& pins, const std::string& extra = "") {
    return Run("gen" + Names(db) + " -usrpin " + P(pins) + " -numpin " + std::to_string(n) + " " + extra);
  }
  u16 Chk(const std::string& db, const std::string& pin, const std::string& extra = "") {
    return Run("chk" + Names(db) + " -pin " + pin + " " + extra);
  }
  // Names the archive alone: cryp is given no index, yet chk must still find the PINs through the
  // old one afterwards.
  u16 Cryp(const std::string& db, const std::string& keys) { return Run("cryp -dbname " + P(db + ".db") + " " + keys); }

  // Reads the PIN file in the order gen wrote it, which ExpectGenerated relies on when it pairs
  // line i with record i. An empty file gives an empty list.
  std::vector<PinLine> Pins(const std::string& name) const {
    std::vector<PinLine> lines;
    std::istringstream in(FileContents(P(name)));
    std::string line;
    while (std::getline(in, line)) lines.push_back({line, Hex(line.substr(0, 16))});
    return lines;
  }
  // Takes the records by number, from 1 up to and including the archive's count. A deleted record
  // keeps its place, so the indexes of those after it do not move.
  PinDb Db(const std::string& db) const {
    PinDb d;
    d.file = dbtest::ReadFile(P(db + ".db"));
    d.archive = dbtest::Parse(d.file);
    for (u32 n = 1; n <= d.archive.records; ++n) d.records.push_back(dbtest::RecordOf(d.file, d.archive, n));
    return d;
  }
  // The names in the scratch directory.
  std::set<std::string> Listing() const {
    // A set, because directory iteration has no fixed order. Tests compare it whole, so one stray
    // temporary is enough to fail them.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  ScratchDir dir_{"dhpin_test"};
};

// Offsets count from the first field byte, and the 8 skips the record header. Xserver, at offset
// 81, is therefore bytes 89 to 96 of the record.
Bytes Field(const Bytes& record, size_t offset, size_t n) { return Slice(record, 8 + offset, n); }
std::string FieldText(const Bytes& record, size_t offset, size_t n) {
  Bytes b = Field(record, offset, n);
  return std::string(b.begin(), b.end());
}

// Reads the bytes most significant first: 01 02 gives 258. Eight bytes is the limit, since a ninth
// would push the first out of the result.
uint64_t Number(const Bytes& bytes) {
  uint64_t v = 0;
  for (u8 b : bytes) v = v << 8 | b;
  return v;
}

// HF1 from libcrypto's DES: H = E_H(M) XOR M per block, from the key.
Bytes Hf1(const Bytes& key, const Bytes& data) {
  // The key serves as the starting chaining value, so the first block is enciphered under the key
  // itself. The key must be 8 bytes long and the data a multiple of 8, because each pass copies a
  // whole block.
  Bytes h = key;
  for (size_t at = 0; at < data.size(); at += 8) {
    DES_key_schedule ks;
    DES_cblock k, in, out;
    std::copy(h.begin(), h.end(), k);
    std::copy(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 8), in);
    // The unchecked call is needed because from the second block on the key is a hash value, with
    // arbitrary parity bits, which the checked call would refuse.
    DES_set_key_unchecked(&k, &ks);
    DES_ecb_encrypt(&in, &out, &ks, DES_ENCRYPT);
    // XOR with the plain block completes the step, and the result is the DES key of the next one.
    for (int i = 0; i < 8; ++i) h[i] = out[i] ^ data[at + i];
  }
  return h;
}

// The MAC of a record: its 117 field bytes, two zero bytes and a 3.
Bytes RecordMac(const Bytes& key, const Bytes& record) {
  // 117 field bytes and 3 more make 120, or 15 whole DES blocks. The 117 end just before Control,
  // so the MAC does not cover itself, and they include Xserver as stored, that is, already
  // enciphered. The record header stays outside.
  Bytes data = Field(record, 0, 117);
  Append(data, Hex("000003"));
  return Hf1(key, data);
}

// Every Xserver of the records deciphered by `openssl enc` in one run.
std::vector<Bytes> OpensslDecipher(const std::string& path, const Bytes& key, const std::vector<Bytes>& records) {
  // ECB treats each 8-byte block on its own, so the values can be joined into one file and come
  // back in the same order, at the cost of a single openssl run.
  std::string joined;
  for (const Bytes& r : records) joined += AsString(Field(r, kXs, 8));
  PutFile(path, joined);
  // Single DES lives in OpenSSL's legacy provider, and naming one provider stops the default from
  // loading by itself, so both are named. Without -nopad openssl would take the last block for
  // padding and fail or shorten the output.
  ShellOutput run = RunShell("openssl enc -d -des-ecb -nopad -provider legacy -provider default -K " + HexText(key) +
                             " -in " + path);
  EXPECT_EQ(run.status, 0);
  std::vector<Bytes> plain;
  for (size_t at = 0; at + 8 <= run.out.size(); at += 8) plain.push_back(AsBytes(run.out.substr(at, 8)));
  // An EXPECT does not stop the caller, so a caller that indexes the result has to make sure of
  // its size first.
  EXPECT_EQ(plain.size(), records.size());
  return plain;
}

bool OpensslPrime(uint64_t n) {
  ShellOutput run = RunShell("openssl prime " + std::to_string(n));
  EXPECT_EQ(run.status, 0);
  // For a composite number openssl prints "is not prime", which does not contain the text searched
  // for.
  return run.out.find("is prime") != std::string::npos;
}

// For each PIN and its record's private value and prime, what Python makes
// of them: the CRC-16/X-25 of the PIN bytes, their RIPEMD-160, and the
// shared value pow(pin, x, p) as USVTOBA lays it out (16-bit digits without
// a leading zero one, most significant first) left-aligned in 8 bytes.
std::vector<std::string> PythonOracle(const std::string& dir, const std::vector<PinLine>& pins,
                                      const std::vector<Bytes>& privates, uint64_t p) {
  // One line for each PIN: its 16 digits, a blank, and the private value's digits. The script
  // splits on that blank and answers in the same order.
  std::string data;
  for (size_t i = 0; i < pins.size(); ++i) data += HexText(pins[i].pin) + " " + HexText(privates[i]) + "\n";
  PutFile(dir + "/oracle_in", data);
  // The digit count rounds the bit length up to whole 16-bit digits. A z of 0x12345 has 17 bits,
  // so (17 + 15) // 16 = 2 digits, giving 00 01 23 45 and then four zero bytes. A z of 0 has no
  // digits and becomes eight zero bytes. The script and its input stay in the directory, so a
  // later Listing shows them.
  const std::string out = RunPython(dir + "/oracle.py",
                                    "import hashlib, crcmod.predefined\n"
                                    "x25 = crcmod.predefined.mkCrcFun('x-25')\n"
                                    "p = " + std::to_string(p) + "\n"
                                    "for line in open('" + dir + "/oracle_in'):\n"
                                    "    pin, x = (bytes.fromhex(w) for w in line.split())\n"
                                    "    z = pow(int.from_bytes(pin, 'big'), int.from_bytes(x, 'big'), p)\n"
                                    "    digits = (z.bit_length() + 15) // 16\n"
                                    "    zb = z.to_bytes(2 * digits, 'big').ljust(8, b'\\0')\n"
                                    "    print('%04X' % x25(pin), hashlib.new('ripemd160', pin).hexdigest().upper(),\n"
                                    "          zb.hex().upper())\n");
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Uses the layout of the records' date fields. Every part has a fixed width and the largest unit
// comes first, so comparing two such texts as strings compares their times.
std::string UtcNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Everything gen promises of a database and its PIN file; the private
// values are Xserver as stored, or deciphered under `key`.
void ExpectGenerated(const std::string& dir, const std::vector<PinLine>& pins, const PinDb& db,
                     const Bytes* key, const std::string& start, const std::string& end) {
  // 16 upper-case digits, one blank and 4 more digits, with nothing before or after.
  const std::regex shape("^[0-9A-F]{16} [0-9A-F]{4}$");
  for (const PinLine& line : pins) EXPECT_TRUE(std::regex_match(line.text, shape)) << line.text;
  // Records and PIN lines are paired by index below, so this holds only for a database that a
  // single gen has filled. A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(db.records.size(), pins.size());
  ASSERT_FALSE(pins.empty());
  // The prime is taken from the first record and tested once. The loop then requires every other
  // record to carry the same one.
  const uint64_t p = Number(Field(db.records[0], kP, 8));
  EXPECT_EQ(p % 10, 3u);
  EXPECT_TRUE(OpensslPrime(p)) << p;
  // Half of p - 1 must be prime as well, making p a safe prime, as 23 is with 11.
  EXPECT_TRUE(OpensslPrime((p - 1) / 2)) << p;
  std::vector<Bytes> privates;
  if (key) {
    privates = OpensslDecipher(dir + "/xs", *key, db.records);
  } else {
    for (const Bytes& r : db.records) privates.push_back(Field(r, kXs, 8));
  }
  // privates and oracle are indexed by PIN below, so a failed openssl or Python run must stop here
  // rather than read past their ends.
  ASSERT_EQ(privates.size(), pins.size());
  const std::vector<std::string> oracle = PythonOracle(dir, pins, privates, p);
  ASSERT_EQ(oracle.size(), pins.size());
  std::set<Bytes> hashes;
  for (size_t i = 0; i < pins.size(); ++i) {
    const Bytes& r = db.records[i];
    std::istringstream o(oracle[i]);
    std::string crc, hash, z;
    o >> crc >> hash >> z;
    EXPECT_TRUE(dbtest::RecordOk(r)) << i;
    // Byte 6 of the record header is 0x40 for a live record; a deleted one shows 0xC0 there.
    EXPECT_EQ(r[6], 0x40) << i;
    // Character 17 is the first after the 16 PIN digits and the blank.
    EXPECT_EQ(pins[i].text.substr(17), crc) << i;
    EXPECT_EQ(HexText(Field(r, kHash, 20)), hash) << i;
    EXPECT_EQ(HexText(Field(r, kZ, 8)), z) << i;
    EXPECT_EQ(Number(Field(r, kP, 8)), p) << i;
    EXPECT_EQ(Field(r, kCf, 16), Bytes(16, 0)) << i;
    EXPECT_EQ(FieldText(r, kStart, 19), start) << i;
    EXPECT_EQ(FieldText(r, kEnd, 19), end) << i;
    // Eight zero bytes in Control go with a record made without a key. With a key the MAC is
    // worked out afresh from the stored record.
    EXPECT_EQ(Field(r, kControl, 8), key ? RecordMac(*key, r) : Bytes(8, 0)) << i;
    if (key) {
      // The MAC alone would also fit a value stored in clear, so this shows that the stored value
      // really was enciphered.
      EXPECT_NE(Field(r, kXs, 8), privates[i]) << i;
    }
    hashes.insert(Field(r, kHash, 20));
  }
  // A set drops duplicates, so equal sizes mean that no two records share a hash and hence no two
  // PINs are equal.
  EXPECT_EQ(hashes.size(), pins.size());
}

TEST_F(Dhpin, GenWritesPinsWhoseRecordsTheOraclesConfirm) {
  // Taken on both sides of gen, so each creation date must fall between the two. The bounds are
  // inclusive because the whole run can fit in one second.
  const std::string before = UtcNow();
  ASSERT_EQ(Gen("pin", 20, "pins.txt", "-clever"), 0);
  const std::string after = UtcNow();
  const PinDb db = Db("pin");
  ExpectGenerated(dir_.path(), Pins("pins.txt"), db, nullptr, kPinZeroDate, kPinZeroDate);
  for (const Bytes& r : db.records) {
    EXPECT_GE(FieldText(r, kCreated, 19), before);
    EXPECT_LE(FieldText(r, kCreated, 19), after);
  }
  // The structure of the database, field by field.
  const struct {
    const char* name;
    u8 type;
    u32 size;
  } fields[] = {{"CF", 0, 16}, {"DataCreazione", 3, 19}, {"DataInizio", 3, 19}, {"DataFine", 3, 19},
                {"P", 2, 8},   {"Xserver", 2, 8},        {"HashYclient", 2, 20}, {"Zserver", 2, 8},
                {"Control", 2, 8}};
  // An ASSERT, since the loop below reads nine entries.
  ASSERT_EQ(db.archive.fieldCount, 9);
  EXPECT_TRUE(db.archive.headerCrcOk);
  // The nine sizes add up to 16 + 3 * 19 + 8 + 8 + 20 + 8 + 8 = 125, and the record header brings
  // 8 more.
  EXPECT_EQ(db.archive.recordSize, 133u);
  for (size_t i = 0; i < 9; ++i) {
    std::string name = fields[i].name;
    // The archive stores field names padded with blanks to 40 characters.
    name.resize(40, ' ');
    EXPECT_EQ(db.archive.fields[i].name, name);
    EXPECT_EQ(db.archive.fields[i].type, fields[i].type) << name;
    EXPECT_EQ(db.archive.fields[i].size, fields[i].size) << name;
  }
  // No temporary is left beside the files.
  EXPECT_EQ(Listing(), (std::set<std::string>{"pin.db", "pin.ix", "pins.txt", "oracle_in", "oracle.py"}));
}

TEST_F(Dhpin, GenWithKeyEnciphersXserverAndMacsTheRecord) {
  ASSERT_EQ(Gen("pin", 12, "pins.txt", std::string("-clever -key1 ") + kKey1Text +
                                           " -datai \"2020-01-01 00:00:00\" -dataf \"2099-12-31 23:59:59\""),
            0);
  // Must come before the next gen adds records, since it expects as many records as there are
  // lines in pins.txt.
  ExpectGenerated(dir_.path(), Pins("pins.txt"), Db("pin"), &kKey1, "2020-01-01 00:00:00",
                  "2099-12-31 23:59:59");
  // gen without clever adds to the database; numpin 0 writes an empty file.
  ASSERT_EQ(Gen("pin", 3, "more.txt", std::string("-key1 ") + kKey1Text), 0);
  EXPECT_EQ(Db("pin").records.size(), 15u);
  EXPECT_EQ(Pins("more.txt").size(), 3u);
  ASSERT_EQ(Gen("pin", 0, "none.txt"), 0);
  EXPECT_EQ(FileContents(P("none.txt")), "");
  EXPECT_EQ(Db("pin").records.size(), 15u);
}

// Options gen refuses before anything is written: no PIN file is made and
// the database keeps its bytes.
TEST_F(Dhpin, GenRefusesBadOptionsBeforeWriting) {
  ASSERT_EQ(Gen("pin", 2, "pins.txt", "-clever"), 0);
  // Both files are kept byte for byte, so that even a change which leaves them readable would
  // show.
  const Bytes db = dbtest::ReadFile(P("pin.db")), ix = dbtest::ReadFile(P("pin.ix"));
  PutFile(P("old.txt"), "old");
  const struct {
    // The cases are an empty date window, a reversed one, one date without the other, a negative
    // count, a PIN file that exists already, and clever on a database that exists.
    const char* options;
    const char* pins;
    u16 alert;
  } cases[] = {
      {"-datai \"2024-01-01 00:00:00\" -dataf \"2024-01-01 00:00:00\"", "new.txt", 250},
      {"-datai \"2024-01-02 00:00:00\" -dataf \"2024-01-01 00:00:00\"", "new.txt", 250},
      {"-datai \"2024-01-01 00:00:00\"", "new.txt", 214},
      {"-dataf \"2024-01-01 00:00:00\"", "new.txt", 214},
      {"-numpin -1", "new.txt", 216},
      {"", "old.txt", 206},
      {"-clever", "new.txt", 206},
  };
  for (const auto& c : cases) {
    std::string command = "gen" + Names("pin") + " -usrpin " + P(c.pins) + " " + c.options;
    // The case that brings its own -numpin must not be given a second one.
    if (std::string(c.options).find("numpin") == std::string::npos) command += " -numpin 3";
    EXPECT_EQ(Run(command), c.alert) << c.options;
    // FileContents gives this text for a file that does not exist, which tells it apart from an
    // empty one.
    EXPECT_EQ(FileContents(P("new.txt")), "<missing>") << c.options;
    EXPECT_EQ(FileContents(P("old.txt")), "old") << c.options;
    EXPECT_EQ(dbtest::ReadFile(P("pin.db")), db) << c.options;
    EXPECT_EQ(dbtest::ReadFile(P("pin.ix")), ix) << c.options;
  }
  EXPECT_EQ(Listing(), (std::set<std::string>{"pin.db", "pin.ix", "pins.txt", "old.txt"}));
}

TEST_F(Dhpin, CleverReplacesOnlyWithO) {
  ASSERT_EQ(Gen("pin", 4, "old.txt", "-clever"), 0);
  const Bytes db = dbtest::ReadFile(P("pin.db")), ix = dbtest::ReadFile(P("pin.ix"));
  // An index alone is enough to refuse.
  ASSERT_EQ(Gen("other", 1, "x.txt", "-clever"), 0);
  // Leaves the index without its archive, the half-present state that clever has to refuse too.
  std::filesystem::remove(P("other.db"));
  EXPECT_EQ(Run("gen -dbname " + P("other.db") + " -ixname " + P("other.ix") + " -usrpin " + P("y.txt") +
                " -numpin 1 -clever"),
            206);
  EXPECT_EQ(FileContents(P("other.db")), "<missing>");

  EXPECT_EQ(Gen("pin", 3, "new.txt", "-clever"), 206);
  EXPECT_EQ(dbtest::ReadFile(P("pin.db")), db);
  EXPECT_EQ(dbtest::ReadFile(P("pin.ix")), ix);
  EXPECT_EQ(FileContents(P("new.txt")), "<missing>");

  ASSERT_EQ(Gen("pin", 3, "new.txt", "-clever -o"), 0);
  EXPECT_EQ(Db("pin").records.size(), 3u);
  for (const PinLine& line : Pins("new.txt")) EXPECT_EQ(Chk("pin", line.text.substr(0, 16)), 0);
  // The old PINs must be unknown now. If clever had merely added to the old database, they would
  // still be found.
  for (const PinLine& line : Pins("old.txt")) EXPECT_EQ(Chk("pin", line.text.substr(0, 16)), 252);
  // Neither other.db nor y.txt is listed, so the refused command made no file at all.
  EXPECT_EQ(Listing(), (std::set<std::string>{"pin.db", "pin.ix", "old.txt", "new.txt", "other.ix", "x.txt"}));
}

// A database that cannot be made reports it on the standard error stream
// and leaves nothing behind: here the temporary's name is past the 255
// characters of an archive name, which the database's own name is not.
TEST_F(Dhpin, CleverFailureWritesItsLineAndLeavesNothing) {
  // The length is chosen so that the directory's full path comes to 241 characters, one of them
  // the separator. "/p.db" makes 246, which is allowed, while a name ten characters longer passes
  // 255. The scratch path itself must be shorter than 240 characters, or the unsigned subtraction
  // would wrap.
  const std::string deep = P(std::string(240 - dir_.path().size(), 'd'));
  std::filesystem::create_directory(deep);
  const std::string db = deep + "/p.db";
  ASSERT_LE(db.size(), 255u);
  ::testing::internal::CaptureStderr();
  const u16 result =
      Run("gen -dbname " + db + " -ixname " + P("p.ix") + " -usrpin " + P("pins.txt") + " -numpin 2 -clever");
  // The capture is ended before the first EXPECT, so that a failure message cannot mix with the
  // text being checked.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(result, 0);
  EXPECT_EQ(err, "DB Creation Error\n");
  EXPECT_TRUE(std::filesystem::is_empty(deep));
  EXPECT_EQ(FileContents(P("p.ix")), "<missing>");
}

// The windows are set against the real date: past closed in 2002, future opens in 2090, and now
// spans the years between. The last two behave as named only until 2090.
TEST_F(Dhpin, ChkTable) {
  ASSERT_EQ(Gen("locked", 4, "locked.txt", std::string("-clever -key1 ") + kKey1Text), 0);
  ASSERT_EQ(Gen("open", 4, "open.txt", "-clever"), 0);
  ASSERT_EQ(Gen("past", 2, "past.txt", "-clever -datai \"2001-01-01 00:00:00\" -dataf \"2002-01-01 00:00:00\""), 0);
  ASSERT_EQ(Gen("future", 2, "future.txt", "-clever -datai \"2090-01-01 00:00:00\" -dataf \"2091-01-01 00:00:00\""),
            0);
  ASSERT_EQ(Gen("now", 2, "now.txt", "-clever -datai \"2001-01-01 00:00:00\" -dataf \"2090-01-01 00:00:00\""), 0);
  // Neither PIN belongs to the first record, so a lookup that stopped there would not pass.
  const std::string locked = Pins("locked.txt")[2].text.substr(0, 16);
  const std::string open = Pins("open.txt")[1].text.substr(0, 16);
  const std::string key1 = std::string("-key1 ") + kKey1Text, other = std::string("-key1 ") + kKey3Text;
  // A PIN of the file with its last digit changed is in no record.
  std::string unknown = open;
  unknown[15] = unknown[15] == '0' ? '1' : '0';
  // Holds the archive and then the index for each name in turn. The closing loop walks the names
  // in the same order, and its i++ depends on that.
  std::vector<Bytes> before;
  for (const char* db : {"locked", "open", "past", "future", "now"}) {
    before.push_back(dbtest::ReadFile(P(std::string(db) + ".db")));
    before.push_back(dbtest::ReadFile(P(std::string(db) + ".ix")));
  }
  // A protected record with a wrong or absent key gives 251. A PIN that is not found gives 252,
  // and so does a PIN with a digit too few or too many, or a key offered for an unprotected
  // record. A date outside the window gives 250. The case of the PIN's digits makes no difference.
  const struct {
    const char* db;
    std::string pin;
    std::string key;
    u16 alert;
  } cases[] = {
      {"locked", locked, key1, 0},
      {"locked", Lower(locked), key1, 0},
      {"locked", locked, other, 251},
      {"locked", locked, "", 251},
      {"locked", locked.substr(0, 15), key1, 252},
      {"locked", locked + "0", key1, 252},
      {"open", open, "", 0},
      {"open", Lower(open), "", 0},
      {"open", unknown, "", 252},
      {"open", open, key1, 252},
      {"past", Pins("past.txt")[0].text.substr(0, 16), "", 250},
      {"future", Pins("future.txt")[1].text.substr(0, 16), "", 250},
      {"now", Pins("now.txt")[0].text.substr(0, 16), "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Chk(c.db, c.pin, c.key), c.alert) << c.db << " " << c.pin << " " << c.key;
  // chk changes nothing on disk.
  size_t i = 0;
  for (const char* db : {"locked", "open", "past", "future", "now"}) {
    EXPECT_EQ(dbtest::ReadFile(P(std::string(db) + ".db")), before[i++]) << db;
    EXPECT_EQ(dbtest::ReadFile(P(std::string(db) + ".ix")), before[i++]) << db;
  }
}

// cryp's four cases on a database whose records are under key 2 (the
// first three) and under key 3 (the last two).
TEST_F(Dhpin, CrypProtectsUnprotectsAndMoves) {
  ASSERT_EQ(Gen("pin", 3, "k2.txt", std::string("-clever -key1 ") + kKey2Text), 0);
  // Without clever this adds to the same archive, so indexes 0 to 2 are under key 2 and 3 to 4
  // under key 3. The second group is there to show that records under a key not named are left
  // alone.
  ASSERT_EQ(Gen("pin", 2, "k3.txt", std::string("-key1 ") + kKey3Text), 0);
  const PinDb start = Db("pin");
  const std::vector<Bytes> plain = OpensslDecipher(P("xs"), kKey2, std::vector<Bytes>(start.records.begin(),
                                                                                       start.records.begin() + 3));
  // For cryp, -key1 names the key the records are to be under afterwards and -key2 the one they
  // are under now.
  const std::string k1 = std::string("-key1 ") + kKey1Text, k2 = std::string("-key2 ") + kKey2Text;

  EXPECT_EQ(Cryp("pin", ""), 214);
  EXPECT_EQ(dbtest::ReadFile(P("pin.db")), start.file);

  // key2 alone: the records made under it are in clear again.
  ASSERT_EQ(Cryp("pin", k2), 0);
  PinDb d = Db("pin");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Field(d.records[i], kXs, 8), plain[i]) << i;
    EXPECT_EQ(Field(d.records[i], kControl, 8), Bytes(8, 0)) << i;
    EXPECT_TRUE(dbtest::RecordOk(d.records[i])) << i;
  }
  // Whole records are compared, headers included, so rewriting one with the same field values but
  // a changed header would fail.
  for (size_t i = 3; i < 5; ++i) EXPECT_EQ(d.records[i], start.records[i]) << i;
  EXPECT_EQ(Chk("pin", Pins("k2.txt")[0].text.substr(0, 16)), 0);

  // key1 alone: every unprotected record comes under it.
  ASSERT_EQ(Cryp("pin", k1), 0);
  d = Db("pin");
  const std::vector<Bytes> again =
      OpensslDecipher(P("xs"), kKey1, std::vector<Bytes>(d.records.begin(), d.records.begin() + 3));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(again[i], plain[i]) << i;
    EXPECT_EQ(Field(d.records[i], kControl, 8), RecordMac(kKey1, d.records[i])) << i;
  }
  for (size_t i = 3; i < 5; ++i) EXPECT_EQ(d.records[i], start.records[i]) << i;
  for (const PinLine& line : Pins("k2.txt")) {
    EXPECT_EQ(Chk("pin", line.text.substr(0, 16), k1), 0);
    // 251 without a key shows that the record is protected again, not just that the right key is
    // accepted.
    EXPECT_EQ(Chk("pin", line.text.substr(0, 16)), 251);
  }

  // Both: from key 1 to key 2, and back again gives the bytes of before.
  const PinDb underKey1 = Db("pin");
  // Written out because the roles are swapped: key 2's text goes in as the new key and key 1's as
  // the old.
  ASSERT_EQ(Cryp("pin", std::string("-key1 ") + kKey2Text + " -key2 " + kKey1Text), 0);
  d = Db("pin");
  for (size_t i = 0; i < 3; ++i) {
    // DES in ECB gives equal output for equal input and key, so returning to key 2 must restore
    // the very bytes gen first stored.
    EXPECT_EQ(Field(d.records[i], kXs, 8), Field(start.records[i], kXs, 8)) << i;
    EXPECT_EQ(Field(d.records[i], kControl, 8), RecordMac(kKey2, d.records[i])) << i;
  }
  for (size_t i = 3; i < 5; ++i) EXPECT_EQ(d.records[i], start.records[i]) << i;
  ASSERT_EQ(Cryp("pin", k1 + " " + k2), 0);
  EXPECT_EQ(Db("pin").records, underKey1.records);
  for (const PinLine& line : Pins("k3.txt"))
    EXPECT_EQ(Chk("pin", line.text.substr(0, 16), std::string("-key1 ") + kKey3Text), 0);
  // The archive keeps its creation time, so the index still belongs to it.
  EXPECT_EQ(Db("pin").archive.created, start.archive.created);
  EXPECT_EQ(Listing(), (std::set<std::string>{"pin.db", "pin.ix", "k2.txt", "k3.txt", "xs"}));
}

TEST_F(Dhpin, CrypPassesOverADeletedRecord) {
  ASSERT_EQ(Gen("pin", 7, "pins.txt", "-clever"), 0);
  {
    // The macro has no option to delete, so the record is removed through the database calls,
    // which take every argument by address. Number 5 is index 4 in the snapshots.
    u32 db = 0, record = 5;
    const std::string name = P("pin.db");
    const u16 length = static_cast<u16>(name.size());
    u16 status = 0;
    ASSERT_EQ(OPENDB(&db, name.c_str(), &length, &status), 0);
    ASSERT_EQ(DELREC(&db, &record, &status), 0);
    ASSERT_EQ(CLOSEDB(&db, &status), 0);
  }
  const PinDb start = Db("pin");
  // Confirms that the deletion reached the file; otherwise the rest would test seven live records.
  ASSERT_EQ(start.records[4][6], 0xC0);
  ASSERT_EQ(Cryp("pin", std::string("-key1 ") + kKey1Text), 0);
  const PinDb d = Db("pin");
  // Enciphering a deleted record would change its bytes, so equality shows that cryp passed over
  // it instead of treating it as unprotected.
  EXPECT_EQ(d.records[4], start.records[4]);
  EXPECT_EQ(d.archive.deleted, 1u);
  const std::vector<PinLine> pins = Pins("pins.txt");
  for (size_t i = 0; i < 7; ++i) {
    if (i == 4) continue;
    EXPECT_EQ(Field(d.records[i], kControl, 8), RecordMac(kKey1, d.records[i])) << i;
    EXPECT_EQ(Chk("pin", pins[i].text.substr(0, 16), std::string("-key1 ") + kKey1Text), 0) << i;
  }
  EXPECT_EQ(Chk("pin", pins[4].text.substr(0, 16), std::string("-key1 ") + kKey1Text), 252);
}

TEST_F(Dhpin, CrypOnADamagedRecordLeavesTheDatabaseAsItWas) {
  ASSERT_EQ(Gen("pin", 6, "pins.txt", "-clever"), 0);
  Bytes file = dbtest::ReadFile(P("pin.db"));
  const dbtest::Archive a = dbtest::Parse(file);
  // Skips the archive header, three records and the fourth one's 8-byte header to reach the first
  // byte of its hash. Flipping one bit leaves the record's stored checksum out of step with its
  // contents. Three good records come first, so cryp could already have handled them when it meets
  // the bad one.
  file[a.headerSize + 3 * a.recordSize + 8 + kHash] ^= 0x01;  // record 4
  dbtest::WriteFile(P("pin.db"), file);
  const std::string sum = RunShell("sha256sum < " + P("pin.db")).out;
  EXPECT_EQ(Cryp("pin", std::string("-key1 ") + kKey1Text), 103);
  EXPECT_EQ(RunShell("sha256sum < " + P("pin.db")).out, sum);
  EXPECT_EQ(dbtest::ReadFile(P("pin.db")), file);
  EXPECT_EQ(Listing(), (std::set<std::string>{"pin.db", "pin.ix", "pins.txt"}));
}

// The archive replaced by cryp keeps its permissions, and a link to it
// stays a link.
TEST_F(Dhpin, CrypKeepsTheArchivesModeAndLinks) {
  ASSERT_EQ(Gen("pin", 2, "pins.txt", "-clever"), 0);
  namespace fs = std::filesystem;
  fs::permissions(P("pin.db"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(P("pin.db"), P("link.db"));
  const Bytes before = dbtest::ReadFile(P("pin.db"));
  ASSERT_EQ(Run("cryp -dbname " + P("link.db") + " -key1 " + kKey1Text), 0);
  // Renaming a new file onto the link's own path would have left an ordinary file here and the
  // real archive untouched.
  EXPECT_TRUE(fs::is_symlink(P("link.db")));
  EXPECT_NE(dbtest::ReadFile(P("pin.db")), before);
  // Mode 0640 is unlikely to arise by default, so a new file that took its mode from the umask
  // would show.
  EXPECT_EQ(fs::status(P("pin.db")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Chk("pin", Pins("pins.txt")[1].text.substr(0, 16), std::string("-key1 ") + kKey1Text), 0);
}

TEST_F(Dhpin, RunsInOneSecondGiveDifferentPins) {
  // With the clock held still, both runs see the same second, so any difference between their PINs
  // has to come from something other than the time.
  SetClockForTests([] { return u32{1700000000}; });
  ASSERT_EQ(Gen("pin", 5, "a.txt", "-clever"), 0);
  ASSERT_EQ(Gen("pin", 5, "b.txt", "-clever -o"), 0);
  EXPECT_NE(FileContents(P("a.txt")), FileContents(P("b.txt")));
  EXPECT_EQ(Pins("b.txt").size(), 5u);
}

TEST_F(Dhpin, ClockSeedTakesOsEntropyUnlessTheHookIsOff) {
  SetClockForTests([] { return u32{0x11223344}; });
  RndUseOsEntropyForTests(false);
  u8 seed[8];
  DhpinClockSeed(seed);
  // With entropy off the seed depends on the clock alone and can be checked exactly. Its first
  // four bytes are the clock value, lowest byte first.
  EXPECT_EQ(Bytes(seed, seed + 8), Hex("4433221177553388"));
  RndUseOsEntropyForTests(true);
  u8 first[8], second[8];
  DhpinClockSeed(first);
  // Same clock, second call: the two seeds can differ only through the operating system's entropy.
  DhpinClockSeed(second);
  EXPECT_NE(Bytes(first, first + 8), Bytes(second, second + 8));
  EXPECT_NE(Bytes(first, first + 8), Hex("4433221177553388"));
}

// The forms in which bytes could reach a log: hexadecimal digits in either
// case, and the watches' blank-separated bytes and 16-bit digits (of an
// MpNum), the first four bytes of each.
std::vector<std::string> LogForms(const Bytes& b) {
  // For bytes starting 0A 1B 2C 3D the results are the full digits in both cases, " 0A 1B 2C 3D",
  // " 0A1B 2C3D" and "0A1B2C3D". Searching for a beginning also catches a log that cuts the value
  // short. At least four bytes are needed.
  std::string bytes, digits;
  char text[8];
  for (size_t i = 0; i < 4; ++i) {
    std::snprintf(text, sizeof text, " %02X", b[i]);
    bytes += text;
  }
  for (size_t i = 0; i < 4; i += 2) {
    std::snprintf(text, sizeof text, " %02X%02X", b[i], b[i + 1]);
    digits += text;
  }
  return {HexText(b), Lower(HexText(b)), bytes, digits, HexText(Slice(b, 0, 4))};
}

TEST_F(Dhpin, TraceLogHoldsNoKeyPinOrPrivateValue) {
  // Nine characters, one more than a key holds, so the bytes in use are the first eight. Both the
  // typed text and those bytes are searched for.
  const std::string key2 = "Qz7secret";
  const std::string log = P("log");
  ASSERT_EQ(Gen("pin", 4, "pins.txt", std::string("-clever -key1 ") + kKey1Text + " -log2 " + log), 0);
  const std::vector<PinLine> pins = Pins("pins.txt");
  // Lower case on the command line, so a log that copied the argument as typed would hold the
  // lower-case form.
  ASSERT_EQ(Chk("pin", Lower(pins[0].text.substr(0, 16)), std::string("-key1 ") + kKey1Text + " -log2 " + log + "c"),
            0);
  ASSERT_EQ(Cryp("pin", "-key1 " + key2 + " -key2 " + kKey1Text + " -log2 " + log + "r"), 0);
  // Read after cryp, so Xserver is now under the second key, and that is the key used to decipher
  // it below.
  const PinDb d = Db("pin");
  // Besides the typed keys, their beginnings and the characters spread out with blanks, in case a
  // log shows text one character at a time.
  std::vector<std::string> secrets = {kKey1Text, "/01/23", key2, "Qz7s", "  Q  z  7  s"};
  const Bytes key2Bytes(key2.begin(), key2.begin() + 8);
  for (const Bytes& b : {kKey1, key2Bytes})
    for (const std::string& form : LogForms(b)) secrets.push_back(form);
  for (const PinLine& pin : pins)
    for (const std::string& form : LogForms(pin.pin)) secrets.push_back(form);
  for (const Bytes& x : OpensslDecipher(P("xs"), key2Bytes, d.records))
    for (const std::string& form : LogForms(x)) secrets.push_back(form);
  for (const Bytes& r : d.records)
    for (const std::string& form : LogForms(Field(r, kZ, 8))) secrets.push_back(form);
  for (const std::string& name : {log, log + "c", log + "r"}) {
    const std::string text = FileContents(name);
    // A missing or empty log would pass every search below, so the file must exist and hold
    // ordinary trace text first.
    ASSERT_NE(text, "<missing>") << name;
    EXPECT_NE(text.find("Arguments"), std::string::npos) << name;
    EXPECT_NE(text.find("entry point"), std::string::npos) << name;
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << name << ": " << secret;
  }
}

// Needs neither files nor a clock, so it does without the fixture.
TEST(DhpinTable, EveryRowIsDescribed) { ExpectRowsDescribed(DhpinCommands); }

}  // namespace
}  // namespace qel
