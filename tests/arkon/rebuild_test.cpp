// R: a new library from a damaged one, read back by the test's own parser.
// Every member that survives must be byte for byte the range it held in the
// original, and the new library must be whole (counts, totals, end offset
// equal to its length).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "arkon/platform.h"
#include "arkon/program.h"
#include "library_oracle.h"
#include "member_oracle.h"
#include "password_oracle.h"
#include "program_testing.h"
#include "testing.h"

namespace qel::arkon {
namespace {

using namespace oracle;

constexpr int64_t kNow = 1100000000;
constexpr u32 kCreated = 1000000000;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Has76FF(const Bytes& b, size_t from) {
  for (size_t i = from; i + 1 < b.size(); ++i)
    if (b[i] == 0x76 && b[i + 1] == 0xFF) return true;
  return false;
}

// Printable data without the byte 0x76.
Bytes Letters(size_t n, char first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<u8>('a' + (first - 'a' + i) % 20);
  return b;
}

LibFields KeptFields() {
  LibFields lib;
  lib.created = kCreated;
  lib.updated = kCreated + 5;
  lib.passwordCheck = OracleLibCheck(Text("Lib"));
  for (int i = 0; i < 20; ++i) lib.reserved[i] = static_cast<u8>(i + 1);
  return lib;
}

class ArkonRebuild : public ArkonProgramTest {
 protected:
  void TearDown() override {
    ClearFaultForTests();
    ArkonProgramTest::TearDown();
  }
  void PutBytes(const std::string& name, const Bytes& b) { PutFile(name, std::string(b.begin(), b.end())); }
  Bytes Read(const std::string& name) { return Text(FileContents(name)); }
  bool NoTemporary() {
    for (const auto& e : std::filesystem::directory_iterator("."))
      if (e.path().filename().string().rfind("CL", 0) == 0) return false;
    return true;
  }
  // The new library's header: its own date of writing and version 0x32;
  // the old one's dates, password check and reserved bytes, or the defaults.
  void ExpectHeader(const ParsedLib& lib, const LibFields* kept) {
    EXPECT_EQ(lib.version, 0x32);
    EXPECT_EQ(lib.updated, static_cast<u32>(kNow));
    EXPECT_EQ(lib.created, kept ? kept->created : 0u);
    EXPECT_EQ(lib.passwordCheck, kept ? kept->passwordCheck : Blanks(8));
    EXPECT_EQ(lib.reserved, kept ? kept->reserved : Bytes(20, 0));
  }
  FixedClock clock{kNow};
};

TEST_F(ArkonRebuild, AnIntactLibraryComesBackAsItWas) {
  // Members of several kinds: a long description block that holds its own
  // length, an MVS member with EBCDIC names, extra and reserved bytes.
  MemberFields longDesc = StoredMember("DIR\x01", "long.bin", Letters(300, 'b'));
  longDesc.descLength = 0xFFFF;
  longDesc.desc.clear();
  Le(longDesc.desc, 600, 4);
  longDesc.desc.resize(600, 0x11);
  MemberFields host = StoredMember("", "x", Letters(90, 'c'));
  host.origin = 0x40;
  host.name = EbcdicOf("SYS1.DATA(MEMBER)");
  host.path = EbcdicOf("HLQ\x01");
  host.extra = Text("extra");
  host.reserved = Bytes{1, 2, 3, 4, 5};
  host.flags = 1;
  std::vector<MemberFields> members = {StoredMember("", "a.txt", Letters(200, 'a')), longDesc, host};
  for (u8 version : {0x32, 0x31}) {
    SCOPED_TRACE(version);
    LibFields fields = KeptFields();
    fields.version = version;
    Bytes original = LibraryBytes(fields, members);
    PutBytes("lib.ark", original);
    std::filesystem::remove("out.ark");
    ArkonOutput run = RunArkon("-R lib.ark out.ark");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(Count(run.out, "FILE RIPRISTINATO"), 3u);
    EXPECT_EQ(Count(run.out, "????????????"), 0u);
    Bytes rebuilt = Read("out.ark");
    ASSERT_EQ(rebuilt.size(), original.size());
    EXPECT_EQ(ArkonLibLength(), original.size());
    // Only the date of writing, the CRC and the version byte differ; the
    // last member, which ends with the file, is counted.
    Bytes expected = original;
    expected[2] = 0x32;
    for (size_t i : {7, 8, 9, 10, 49, 50}) expected[i] = rebuilt[i];
    EXPECT_EQ(rebuilt, expected);
    WalkedLib w = WalkLibrary(rebuilt);
    EXPECT_EQ(w.members.size(), 3u);
    ExpectHeader(w.lib, &fields);
  }
  // A library that C wrote decodes the same after R.
  Put("d/a.txt", std::string(5000, 'a'));
  Bytes random = SeededBytes(3000, 3);
  Put("d/r.bin", std::string(random.begin(), random.end()));
  ASSERT_EQ(ArkonResult("-C9 coded.ark d -S"), 0);
  ASSERT_EQ(ArkonResult("-R coded.ark coded2.ark -S"), 0);
  EXPECT_EQ(ArkonResult("-X coded2.ark d/* -S"), 0);
  for (const WalkedMember& m : WalkLibrary(Read("coded2.ark")).members)
    EXPECT_TRUE(DecodeMember(Read("coded2.ark"), m).has_value()) << m.Name();
}

TEST_F(ArkonRebuild, DamagedLibraries) {
  std::vector<MemberFields> members = {
      StoredMember("", "a.txt", Letters(200, 'a')), StoredMember("D\x01", "b.txt", Letters(300, 'b')),
      StoredMember("", "c.txt", Letters(150, 'c')), StoredMember("", "d.txt", Letters(120, 'd'))};
  LibFields fields = KeptFields();
  const Bytes plain = LibraryBytes(fields, members);
  ASSERT_FALSE(Has76FF(plain, 2));
  // A false library magic inside b.txt's data, with 49 bytes after it that
  // do not read as a library header.
  std::vector<MemberFields> trap = members;
  trap[1].data[100] = 0x76;
  trap[1].data[101] = 0xFF;
  trap[1].checkValue = CheckValueOf(trap[1].data);
  const Bytes withMagic = LibraryBytes(fields, trap);
  ASSERT_TRUE(Has76FF(withMagic, 2));

  WalkedLib p = WalkLibrary(plain);
  auto at = [&](size_t member) { return p.members[member].offset; };
  const struct {
    const char* what;
    const Bytes* base;
    std::function<void(Bytes&)> damage;
    std::vector<size_t> survivors;
    int result;
    bool kept;       // the old library header was found and read
    size_t lost;     // "????????????" lines
  } kCases[] = {
      {"first 100 bytes overwritten", &plain, [](Bytes& b) { std::fill(b.begin(), b.begin() + 100, 0x55); },
       {1, 2, 3}, 55, false, 1},
      {"a byte of member 2's header", &plain, [&](Bytes& b) { b[at(1) + 10] ^= 0x01; }, {0, 2, 3}, 55, true, 1},
      {"cut inside the last member's data", &plain,
       [&](Bytes& b) { b.resize(at(3) + p.members[3].m.headerSize + 10); }, {0, 1, 2}, 55, true, 0},
      {"cut inside the last member's header", &plain, [&](Bytes& b) { b.resize(at(3) + 20); }, {0, 1, 2}, 55, true,
       1},
      {"library magic destroyed, 76 FF in member data", &withMagic, [](Bytes& b) { b[0] = 0; }, {0, 1, 2, 3}, 0,
       false, 0},
      {"library header's CRC wrong", &plain, [](Bytes& b) { b[5] ^= 0x01; }, {0, 1, 2, 3}, 0, false, 0},
      {"garbage before the library", &plain, [](Bytes& b) { b.insert(b.begin(), 37, 0x00); }, {0, 1, 2, 3}, 0, true,
       0},
      // A false library magic first, and a 76 just before the true one.
      {"garbage with 76 FF before the library", &plain,
       [](Bytes& b) {
         Bytes garbage(37, 0x00);
         garbage[5] = 0x76;
         garbage[6] = 0xFF;
         garbage[36] = 0x76;
         b.insert(b.begin(), garbage.begin(), garbage.end());
       },
       {0, 1, 2, 3}, 0, true, 0},
      // The scan for the next member meets 77 FF 77 FF 78 FF.
      {"member 2's header damaged, its data ending in 77 FF", &plain,
       [&](Bytes& b) {
         b[at(1) + 10] ^= 0x01;
         b[at(2) - 2] = 0x77;
         b[at(2) - 1] = 0xFF;
       },
       {0, 2, 3}, 55, true, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WalkedLib base = WalkLibrary(*c.base);
    Bytes damaged = *c.base;
    c.damage(damaged);
    PutBytes("lib.ark", damaged);
    std::filesystem::remove("out.ark");
    ArkonOutput run = RunArkon("-R lib.ark out.ark");
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(Count(run.out, "????????????"), c.lost);
    EXPECT_EQ(Count(run.out, "FILE RIPRISTINATO"), c.survivors.size());
    EXPECT_EQ(Read("lib.ark"), damaged);
    Bytes rebuilt = Read("out.ark");
    WalkedLib w = WalkLibrary(rebuilt);
    ExpectHeader(w.lib, c.kept ? &fields : nullptr);
    ASSERT_EQ(w.members.size(), c.survivors.size());
    for (size_t i = 0; i < w.members.size(); ++i) {
      const WalkedMember& was = base.members[c.survivors[i]];
      EXPECT_EQ(Slice(rebuilt, w.members[i].offset, w.members[i].m.memberLength),
                Slice(*c.base, was.offset, was.m.memberLength))
          << was.Name();
    }
    EXPECT_TRUE(NoTemporary());
  }
}

TEST_F(ArkonRebuild, LinesOfTheResultFile) {
  std::vector<MemberFields> members = {StoredMember("", "a.txt", Letters(200, 'a')),
                                       StoredMember("D\x01", "b.txt", Letters(300, 'b'))};
  Bytes library = LibraryBytes(KeptFields(), members);
  library[WalkLibrary(library).members[1].offset + 30] ^= 0x01;
  PutBytes("lib.ark", library);
  const std::string blanks84(84, ' ');
  ASSERT_EQ(ArkonResult("-R lib.ark out.ark -ED -S"), 55);
  std::string a = std::string(60, ' ') + " " + "A.TXT" + std::string(55, ' ');
  std::string lost = std::string(60, ' ') + " " + "????????????" + std::string(48, ' ');
  EXPECT_EQ(FileContents("ESITO"), "54 " + a + blanks84 + "\n" + "55 " + lost + blanks84 + "\n");
  // Under -NOLOGO the codes are the alert codes, with the details.
  ASSERT_EQ(ArkonResult("-R lib.ark out.ark -ED -S -O -NOLOGO"), 55);
  std::string esito = FileContents("ESITO");
  EXPECT_EQ(esito.substr(0, 3 + a.size()), "167" + a);
  size_t second = esito.find('\n') + 1;
  EXPECT_EQ(esito.substr(second, 3 + lost.size()), "168" + lost);
  char details[64];
  std::snprintf(details, sizeof details, " %9lu %9lu %6.1f%14s PC-DOS ", 200ul, 261ul, 30.5, "");
  EXPECT_EQ(esito.substr(3 + a.size(), std::strlen(details)), details);
  // The screen: a rule over the name lines, each followed by its result's
  // text (none for a stretch given up), then totals without lengths.
  ArkonOutput screen = RunArkon("-R lib.ark out.ark -O -NOLOGO");
  EXPECT_EQ(screen.result, 55);
  const std::string rule = "\n" + std::string(78, '-');
  char lines[256];
  std::snprintf(lines, sizeof lines, "%s\n%-34sFILE RIPRISTINATO\n%-34s", std::string(76, '-').c_str(), "A.TXT",
                "????????????");
  char totals[128];
  std::snprintf(totals, sizeof totals, "\n%-34s%14u", "LIB.ARK", 1u);
  EXPECT_EQ(screen.out, lines + rule + "\nNome Libreria ArKon                 Numero Files" +
                            "\n--------------------------------- ---------- ---------- ------ ---------------" +
                            totals + rule + "\n");
}

TEST_F(ArkonRebuild, NamesAndPasswords) {
  Bytes library = LibraryBytes(KeptFields(), {StoredMember("", "a.txt", Letters(200, 'a'))});
  PutBytes("lib.ark", library);
  // An existing output stays without -O; with -O it is replaced.
  Put("out.ark", "old file");
  EXPECT_EQ(ArkonResult("-R lib.ark out.ark -S"), 6);
  EXPECT_EQ(FileContents("out.ark"), "old file");
  EXPECT_EQ(ArkonResult("-R lib.ark out.ark -S -ED -NOLOGO"), 6);
  EXPECT_EQ(FileContents("ESITO"), "206" + std::string(206, ' '));
  EXPECT_EQ(FileContents("out.ark"), "old file");
  ASSERT_EQ(ArkonResult("-R lib.ark out.ark -S -O"), 0);
  EXPECT_EQ(WalkLibrary(Read("out.ark")).members.size(), 1u);
  // A failed rebuild leaves the file it would replace, and no temporary.
  Put("out.ark", "old file");
  SetFaultForTests(Fault::kWrite, "CL", 100);
  EXPECT_EQ(ArkonResult("-R lib.ark out.ark -S -O"), 28);
  ClearFaultForTests();
  EXPECT_EQ(FileContents("out.ark"), "old file");
  EXPECT_TRUE(NoTemporary());
  SetFaultForTests(Fault::kRename, "CL");
  EXPECT_EQ(ArkonResult("-R lib.ark out.ark -S -O"), 35);
  EXPECT_EQ(ArkonResult("-R lib.ark new.ark -S"), 27);
  ClearFaultForTests();
  EXPECT_EQ(FileContents("out.ark"), "old file");
  EXPECT_FALSE(std::filesystem::exists("new.ark"));
  EXPECT_TRUE(NoTemporary());
  EXPECT_EQ(ArkonResult("-R missing.ark new.ark -S"), 25);
  EXPECT_EQ(ArkonResult("-R lib.ark no/such/dir/new.ark -S"), 27);
  // The library under another name is refused, even with -O.
  std::filesystem::create_directory("x");
  ASSERT_EQ(symlink("lib.ark", "link.ark"), 0);
  ASSERT_EQ(link("lib.ark", "hard.ark"), 0);
  for (const std::string& name :
       {std::string("./x/../lib.ark"), dir.path() + "/lib.ark", std::string("link.ark"), std::string("hard.ark")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ArkonResult("-R lib.ark " + name + " -O -S"), 37);
    EXPECT_EQ(Read("lib.ark"), library);
  }
  // The temporary stands beside the output, in the output's directory.
  SetFaultForTests(Fault::kRename, "x/CL");
  EXPECT_EQ(ArkonResult("-R lib.ark x/new.ark -S"), 27);
  ClearFaultForTests();
  EXPECT_TRUE(std::filesystem::is_empty("x"));
  ASSERT_EQ(ArkonResult("-R lib.ark x/new.ark -S"), 0);
  EXPECT_EQ(WalkLibrary(Read("x/new.ark")).members.size(), 1u);
  EXPECT_EQ(ArkonResult("-R link.ark lib.ark -O -S"), 37);
  EXPECT_EQ(Read("lib.ark"), library);
  EXPECT_TRUE(NoTemporary());
  // -PLN takes effect only with the library's own -PL; R tests no password.
  const struct {
    const char* options;
    const char* check;
  } kPasswords[] = {{"-PL Lib -PLN New", "New"}, {"-PL Wrong -PLN New", "Lib"}, {"", "Lib"}};
  for (const auto& c : kPasswords) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(ArkonResult(std::string("-R lib.ark out.ark -O -S ") + c.options), 0);
    EXPECT_EQ(WalkLibrary(Read("out.ark")).lib.passwordCheck, OracleLibCheck(Text(c.check)));
  }
  // The output keeps the library's permissions.
  ASSERT_EQ(chmod("lib.ark", 0640), 0);
  ASSERT_EQ(ArkonResult("-R lib.ark out.ark -O -S"), 0);
  struct stat st;
  ASSERT_EQ(stat("out.ark", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Through the driver, the result is the exit status.
  EXPECT_EQ(DriverResult(dir.path(), "-R lib.ark out.ark -O"), 0);
  EXPECT_EQ(DriverResult(dir.path(), "-R lib.ark out.ark"), 6);
}

}  // namespace
}  // namespace qel::arkon
