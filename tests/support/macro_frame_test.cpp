// The macro frame, the dispatcher, script files, the command-line front end
// and the option helpers, driven by a sub-command table of the tests' own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/convert.h"
#include "support/memory.h"
#include "support/macro_frame.h"
#include "support/option_parser.h"
#include "support/alerts.h"
#include "support/file_layer.h"
#include "support/trace.h"
#include "testing.h"

namespace qel {
namespace {

// What the test handlers saw.
struct Seen {
  int calls = 0;
  std::string rows;  // "name=value" of the options a handler reads, by name
  u16 answer = 0;    // what the handler returns
} seen;

std::string Read(const OptRow* rows) {
  std::string out;
  for (const char* name : {"o", "fin", "fout", "mode", "big"}) {
    const OptRow* row = OptGet(rows, name);
    if (!row || !row->present) continue;
    if (!out.empty()) out += ' ';
    out += name;
    if (row->value.type == kValString) out += "=" + std::string(row->value.text);
    if (row->value.type == kValShort) out += "=" + std::to_string(row->value.s);
    if (row->value.type == (kValLong | kValUnsigned)) out += "=" + std::to_string(static_cast<u32>(row->value.i));
  }
  return out;
}

u16 Record(OptRow* rows) {
  ++seen.calls;
  seen.rows = Read(rows);
  // The common rows come first, in their fixed order.
  const char* common[] = {"h", "o", "s", "script", "log", "log2", "log2273"};
  for (u32 i = 0; i < 7; ++i) EXPECT_STREQ(rows[i].name, common[i]);
  return seen.answer;
}

u16 Write(OptRow* rows) {
  ++seen.calls;
  return OptWriteFile(rows, "fout", 0x201, nullptr, "new", 3);
}

u16 Xtbl(OptRow* rows) {
  ++seen.calls;
  UfConv* conv = nullptr;
  u16 code = OptXtbl(rows, "fout", &conv);
  EXPECT_NE(conv, nullptr);
  EXPECT_EQ(conv->table, nullptr);  // these rows have neither xtbl nor bin
  XtblFree(rows, conv);
  return code;
}

const OptRow kCopyRows[] = {
    OptDef("fin", kValString, 1, "file di input"),
    OptDef("fout", kValString, 0, "file di output"),
    OptDef("mode", kValShort, 0, "modo"),
    OptDef("big", kValLong | kValUnsigned, 0,
           "un numero senza segno di trentadue bit, scritto in decimale, che il gestore della prova mostra"),
    OptEnd(),
};
const OptRow kWriteRows[] = {OptDef("fout", kValString, 1, "file di output"), OptEnd()};
const OptRow kKeyRows[] = {OptDef("fin", kValString), OptDef("key1", kValString), OptDef("pwd", kValString),
                           OptDef("md1", kValString), OptDef("iv", kValString), OptEnd()};
const SubCmdRow kTable[] = {
    {"copy", kCopyRows, Record, "copia un file"},
    {"noop", nullptr, nullptr, "niente"},
    {"write", kWriteRows, Write, "scrive un file"},
    {"xtbl", kWriteRows, Xtbl, "tabella di conversione"},
    {"keys", kKeyRows, Record, "chiavi"},
    SubCmdEnd(),
};

// The id of CSYM: once its descriptor row exists, the entry records of
// these calls watch the command text, which must be masked there too.
u16 QELCALL TestMacro(const char* command, const u32* length, u16* status) {
  return MacroRun(402, kTable, command, length, status);
}

u16 Call(const std::string& text) {
  u32 length = static_cast<u32>(text.size());
  u16 status = 0xFFFF;
  u16 result = TestMacro(text.c_str(), &length, &status);
  EXPECT_EQ(status, result) << text;
  return result;
}

class MacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    ResetAlertsForTests();
  }
  ScratchDir dir{"qel_mlib_"};
};

struct CommandCase {
  std::string text;
  u16 result;
  const char* rows;  // nullptr: the handler must not run
};

TEST_F(MacroTest, CommandTexts) {
  const CommandCase cases[] = {
      {"copy -fin a", 0, "fin=a"},
      {"COPY -FIN a -O -Mode 7", 0, "o fin=a mode=7"},
      {"  copy\n\t-fin \"a b-c\" -fout x\r\n", 0, "fin=a b-c fout=x"},
      {"copy -fin a -big 4294967295", 0, "fin=a big=4294967295"},
      {"copy -h -s -fin a", 0, "fin=a"},
      {"noop -o", 0, nullptr},
      // Missing required options, unknown sub-commands.
      {"copy", 214, nullptr},
      {"copy -fout x", 214, nullptr},
      {"", 212, nullptr},
      {" \n\t ", 212, nullptr},
      {"nosuch -fin a", 212, nullptr},
      {"\"copy\" -fin a", 212, nullptr},
      {"12 -fin a", 212, nullptr},
      {"cop -fin a", 212, nullptr},
      {"copyx -fin a", 212, nullptr},
      {std::string(600, 'c'), 212, nullptr},
      // Option errors.
      {"copy -fin a -fin b", 215, nullptr},
      {"copy -fin a -bogus", 215, nullptr},
      {"copy -fin a -o -o", 215, nullptr},
      {"copy -fin a -mode 70000", 216, nullptr},
      {"copy -fin a -big 4294967296", 216, nullptr},
      {"copy -fin a -mode 1.5", 216, nullptr},
      {"copy -fin a -mode abc5", 216, nullptr},
      {"copy -fin a -mode 1e", 216, nullptr},
      {"copy -fin \"\"", 216, nullptr},
      {"copy fin a", 217, nullptr},
      {"copy -fin a trailing", 217, nullptr},
      {"copy -fin " + std::string(512, 'w'), 30, nullptr},
      {"copy -fin \"open", 30, nullptr},
  };
  for (const CommandCase& c : cases) {
    seen = Seen{};
    EXPECT_EQ(Call(c.text), c.result) << c.text;
    EXPECT_EQ(seen.calls, c.rows ? 1 : 0) << c.text;
    if (c.rows) {
      EXPECT_EQ(seen.rows, c.rows) << c.text;
    }
  }
}

TEST_F(MacroTest, HandlerResultIsTheCallsResult) {
  seen.answer = 203;
  EXPECT_EQ(Call("copy -fin a"), 203);
  EXPECT_EQ(seen.calls, 1);
}

TEST_F(MacroTest, LengthCountsTheCharactersOfAnUnterminatedText) {
  const char text[] = {'c', 'o', 'p', 'y', ' ', '-', 'f', 'i', 'n', ' ', 'a', 'b', 'c'};
  u32 length = 11;
  u16 status = 0;
  EXPECT_EQ(TestMacro(text, &length, &status), 0);
  EXPECT_EQ(seen.rows, "fin=a");
}

TEST_F(MacroTest, BadArgumentsInOrder) {
  u32 length = 4;
  u16 status = 0;
  EXPECT_EQ(TestMacro("noop", &length, nullptr), 2);
  EXPECT_EQ(LastAlertParam, 3);
  EXPECT_EQ(TestMacro(nullptr, &length, &status), 2);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(LastAlertParam, 1);
  EXPECT_EQ(TestMacro("noop", nullptr, &status), 5);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(LastAlertParam, 2);
  EXPECT_EQ(TestMacro(nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(LastAlertParam, 3);
}

TEST_F(MacroTest, ScriptFiles) {
  const std::string script = dir / "script";
  struct Case {
    std::string file;  // "<none>": no file at all
    std::string command;
    u16 result;
    const char* rows;
  };
  const Case cases[] = {
      {"-fin fromscript -mode 3", "copy -script " + script, 0, "fin=fromscript mode=3"},
      {"-fin a\n\n-mode 4\n", "copy -script " + script, 0, "fin=a mode=4"},
      // The command line wins, in front of the script or after it.
      {"-fin script -mode 3", "copy -fin cmd -script " + script, 0, "fin=cmd mode=3"},
      {"-fin script", "copy -script " + script + " -fin cmd", 0, "fin=cmd"},
      {"-o", "copy -fin a -script " + script, 0, "o fin=a"},
      // Repeats: once more in the script is the most that is allowed.
      {"-fin x -fin y", "copy -script " + script, 0, "fin=x"},
      {"-fin x -fin y", "copy -fin cmd -script " + script, 215, nullptr},
      {"-fin x", "copy -fin a -fin b -script " + script, 215, nullptr},
      // The file must exist and hold something.
      {"", "copy -fin a -script " + script, 249, nullptr},
      {"<none>", "copy -fin a -script " + script, 200, nullptr},
      {"<directory>", "copy -fin a -script " + script, 200, nullptr},
      // A NUL byte is read as a byte of its line; the command text ends there.
      {std::string("\0-fin x\n", 8), "copy -script " + script, 214, nullptr},
      {std::string("-fin a\0 -mode 5\n", 16), "copy -script " + script, 0, "fin=a"},
      {"-fin a", "copy -script \"\"", 216, nullptr},
      // A script's own errors are the call's.
      {"-mode 99999", "copy -fin a -script " + script, 216, nullptr},
      {"-bogus", "copy -fin a -script " + script, 215, nullptr},
  };
  for (const Case& c : cases) {
    seen = Seen{};
    unlink(script.c_str());
    rmdir(script.c_str());
    if (c.file == "<directory>") {
      ASSERT_EQ(mkdir(script.c_str(), 0755), 0);
    } else if (c.file != "<none>") {
      PutFile(script, c.file);
    }
    EXPECT_EQ(Call(c.command), c.result) << c.command << " / " << c.file;
    EXPECT_EQ(seen.calls, c.rows ? 1 : 0) << c.command;
    if (c.rows) {
      EXPECT_EQ(seen.rows, c.rows) << c.command << " / " << c.file;
    }
  }
}

TEST_F(MacroTest, OutputThatExistsNeedsTheOverwriteSwitch) {
  const std::string out = dir / "out.bin";
  PutFile(out, "old bytes");
  EXPECT_EQ(Call("write -fout " + out), 206);
  EXPECT_EQ(FileContents(out), "old bytes");
  EXPECT_EQ(Call("xtbl -fout " + out), 206);
  EXPECT_EQ(FileContents(out), "old bytes");
  EXPECT_EQ(Call("xtbl -o -fout " + out), 0);
  EXPECT_EQ(Call("write -o -fout " + out), 0);
  EXPECT_EQ(FileContents(out), "new");
  const std::string fresh = dir / "fresh.bin";
  EXPECT_EQ(Call("xtbl -fout " + fresh), 0);
  EXPECT_EQ(Call("write -fout " + fresh), 0);
  EXPECT_EQ(FileContents(fresh), "new");
}

// Handlers that write their outputs through the option helpers: with o, an
// output replaces the old file only when the handler succeeds; a failure
// leaves the old file (or no file) and no temporary behind.
u16 WriteThenAnswer(OptRow* rows) {
  ++seen.calls;
  u16 status = 0;
  UfFile* f = OptOpenFile(rows, "fout", 0x201, nullptr, &status);
  if (!f) return status;
  UfPuts(f, "new");
  if (seen.answer != 1) UfClose(f);  // 1: the handler leaves it open
  return seen.answer == 1 ? 0 : seen.answer;
}
const SubCmdRow kWriteTable[] = {{"write", kWriteRows, WriteThenAnswer, "scrive"}, SubCmdEnd()};

TEST_F(MacroTest, OutputsWithOReplaceTheirFilesOnlyWhenTheCommandSucceeds) {
  const std::string out = dir / "out";
  auto run = [&](u16 answer, const std::string& options) {
    seen = Seen{};
    seen.answer = answer;
    const std::string text = "write -fout " + out + " " + options;
    u32 length = static_cast<u32>(text.size());
    u16 status = 0;
    return MacroRun(402, kWriteTable, text.c_str(), &length, &status);
  };
  auto others = [&]() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) n += entry.path() != out;
    return n;
  };
  PutFile(out, "old");
  EXPECT_EQ(run(201, "-o"), 201);
  EXPECT_EQ(FileContents(out), "old");
  EXPECT_EQ(others(), 0);
  EXPECT_EQ(run(0, "-o"), 0);
  EXPECT_EQ(FileContents(out), "new");
  // A file the handler leaves open is closed and put in place by the frame.
  PutFile(out, "old");
  EXPECT_EQ(run(1, "-o"), 0);
  EXPECT_EQ(FileContents(out), "new");
  EXPECT_EQ(others(), 0);
  // A new output of a failing command with o: no file at all.
  unlink(out.c_str());
  EXPECT_EQ(run(201, "-o"), 201);
  EXPECT_EQ(FileContents(out), "<missing>");
  EXPECT_EQ(others(), 0);
  // Without o a new output is made at once and stays, as before.
  EXPECT_EQ(run(201, ""), 201);
  EXPECT_EQ(FileContents(out), "new");
}

TEST(OptOpenFile, OverwriteSwitchByMode) {
  ScratchDir dir{"qel_mlib_"};
  const std::string path = dir / "f";
  struct Case {
    u32 mode;
    bool o;
    bool opens;
    const char* after;  // the file's bytes after open and close
  };
  const Case cases[] = {
      {0x201, false, false, "old"},  // write: an existing file is refused
      {0x209, false, false, "old"},
      {0x201, true, true, ""},       // emptied with o
      {0x101, false, true, "old"},   // reading never needs o
      {0x301, false, true, "old"},   // read/write opens the existing file
  };
  for (const Case& c : cases) {
    PutFile(path, "old");
    OptRow rows[] = {OptDef("o", kValSwitch), OptDef("fout", kValString), OptEnd()};
    ASSERT_EQ(OptParse(("-fout " + path + (c.o ? " -o" : "")).c_str(), rows, 0, nullptr), 0);
    u16 status = 0xFFFF;
    UfFile* f = OptOpenFile(rows, "fout", c.mode, nullptr, &status);
    EXPECT_EQ(f != nullptr, c.opens) << std::hex << c.mode;
    EXPECT_EQ(status, c.opens ? 0 : 206) << std::hex << c.mode;
    if (f) UfClose(f);
    EXPECT_EQ(FileContents(path), c.after) << std::hex << c.mode;
    OptFreeValues(rows);
  }
  ResetAlertsForTests();
}

// Every allocation of a call may fail: the call then fails with alert 10
// (or an alert of its own), never with 0 and the handler skipped.
TEST_F(MacroTest, NoMemoryIsNeverSuccessWithoutTheHandler) {
  for (long n = 0; n < 40; ++n) {
    seen = Seen{};
    MemFailAfterForTests(n);
    u16 result = Call("copy -fin a -mode 3");
    MemFailAfterForTests(-1);
    if (result == 0) {
      EXPECT_EQ(seen.calls, 1) << n;
      EXPECT_EQ(seen.rows, "fin=a mode=3") << n;
    } else {
      EXPECT_EQ(result, 10) << n;
      EXPECT_EQ(seen.calls, 0) << n;
    }
  }
  // The merge itself failing: the dispatcher's fourth allocation.
  u16 handled = 0xFFFF;
  MemFailAfterForTests(3);
  u16 code = CmdDispatch("copy -fin a", kTable, CommonOptions, &handled, 0);
  MemFailAfterForTests(-1);
  EXPECT_EQ(code, kNoMemory);
  EXPECT_EQ(handled, 0xFFFF);
  EXPECT_EQ(AlertOfSupport(code), 10);
}

// --- Keys and hexadecimal escapes --------------------------------------------

TEST(OptKeys, GroupsAndPairs) {
  struct Case {
    const char* text;
    u16 result;
    const char* slots;  // one character per pointer: '-' none, else its slot holds that letter
  };
  const Case cases[] = {
      {"", 0, "------"},
      {"-key1 a", 0, "a-----"},
      {"-key1 a -key2 b -key3 c", 0, "abc---"},
      {"-krc5 r", 0, "-r----"},
      {"-nkrc5 n", 0, "----n-"},
      {"-nk1 x -nk2 y -nk3 z", 0, "---xyz"},
      {"-key1 a -nk1 x -nkrc5 n", 215, nullptr},
      {"-key1 a -krc5 r", 215, nullptr},
      {"-key3 c -krc5 r", 215, nullptr},
      {"-nk2 y -nkrc5 n", 215, nullptr},
      {"-key1 a -key3 c", 214, nullptr},
      {"-key1 a -key2 b", 214, nullptr},
      {"-key2 b -key3 c", 214, nullptr},
      {"-nk1 x -nk3 z", 214, nullptr},
      {"-nk2 y -nk3 z", 214, nullptr},
      {"-krc5 r -nkrc5 n", 0, "-r--n-"},
  };
  for (const Case& c : cases) {
    OptRow rows[] = {OptDef("key1", kValString), OptDef("key2", kValString), OptDef("key3", kValString),
                     OptDef("nk1", kValString),  OptDef("nk2", kValString),  OptDef("nk3", kValString),
                     OptDef("krc5", kValString), OptDef("nkrc5", kValString), OptEnd()};
    ASSERT_EQ(OptParse(c.text, rows, 0, nullptr), 0) << c.text;
    u8* keys[6];
    std::memset(keys, 0xAB, sizeof keys);
    u8 store[48];
    std::memset(store, 0xEE, sizeof store);
    EXPECT_EQ(OptKeys(rows, keys, store, 8), c.result) << c.text;
    if (c.slots) {
      for (int i = 0; i < 6; ++i) {
        if (c.slots[i] == '-') {
          EXPECT_EQ(keys[i], nullptr) << c.text << " slot " << i;
        } else {
          ASSERT_EQ(keys[i], store + 8 * i) << c.text << " slot " << i;
          const u8 expected[8] = {static_cast<u8>(c.slots[i]), 0, 0, 0, 0, 0, 0, 0};
          EXPECT_EQ(std::memcmp(keys[i], expected, 8), 0) << c.text << " slot " << i;
        }
      }
    }
    OptFreeValues(rows);
  }
}

TEST(OptHexDecode, EscapesAndCutting) {
  struct Case {
    const char* text;
    u32 size;
    std::vector<u8> bytes;
  };
  const Case cases[] = {
      {"/41/4a/x1", 8, {0x41, 0x4A, '/', 'x', '1', 0, 0, 0}},
      {"/41/4a/x1", 2, {0x41, 0x4A}},
      {"/01/23/45/67/89/AB/CD/EF", 8, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"ab/4", 5, {'a', 'b', '/', '4', 0}},
      {"/g0/", 4, {'/', 'g', '0', '/'}},
      {"/00x", 3, {0, 'x', 0}},
      {"", 2, {0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<u8> out(c.size + 1, 0x77);
    OptHexDecode(c.text, out.data(), c.size);
    EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + c.size), c.bytes) << c.text;
    EXPECT_EQ(out[c.size], 0x77) << c.text;  // nothing beyond the size
  }
}

TEST(HexUnescape, StrictDecoding) {
  struct Case {
    const char* text;
    u16 result;
    std::string bytes;  // with the result 160 the length must be 0
  };
  const Case cases[] = {
      {"/41b/4A/ff", 0, std::string("AbJ\xff", 4)},
      {"plain", 0, "plain"},
      {"", 0, ""},
      {"/00", 0, std::string(1, '\0')},
      {"ab/2", 160, ""},
      {"ab/", 160, ""},
      {"/zz", 160, ""},
  };
  for (const Case& c : cases) {
    ResetAlertsForTests();
    u8 out[32];
    u32 length = 999;
    EXPECT_EQ(HexUnescape(c.text, out, &length), c.result) << c.text;
    EXPECT_EQ(StatusWord, c.result);
    EXPECT_EQ(length, c.bytes.size()) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.result ? 0 : length), c.bytes) << c.text;
  }
  // A standing alert returns at once.
  ResetAlertsForTests();
  StatusWord = 5;
  u8 out[8];
  u32 length = 999;
  EXPECT_EQ(HexUnescape("abc", out, &length), 5);
  EXPECT_EQ(length, 999u);
  // 65535 characters at most.
  ResetAlertsForTests();
  std::vector<u8> big(70000);
  EXPECT_EQ(HexUnescape(std::string(65535, 'x').c_str(), big.data(), &length), 0);
  EXPECT_EQ(length, 65535u);
  EXPECT_EQ(HexUnescape(std::string(65536, 'x').c_str(), big.data(), &length), 160);
  EXPECT_EQ(length, 0u);
  ResetAlertsForTests();
}

// --- Translation tables --------------------------------------------------------

TEST(OptXtbl, TableChoice) {
  ScratchDir dir{"qel_mlib_"};
  std::string table(300, '\0');
  for (int i = 0; i < 300; ++i) table[i] = static_cast<char>(255 - i % 256);
  PutFile(dir / "t300", table);
  PutFile(dir / "t255", table.substr(0, 255));
  PutFile(dir / "out", "x");
  enum Want { kNone, kBuiltIn, kFile };
  struct Case {
    bool rowsHaveXtbl;
    std::string text;
    u16 result;
    Want table;
  };
  const Case cases[] = {
      {false, "", 0, kNone},
      {false, "-fout " + (dir / "out"), 206, kNone},
      {false, "-o -fout " + (dir / "out"), 0, kNone},
      {true, "", 0, kBuiltIn},
      {true, "-bin", 0, kNone},
      {true, "-xtbl " + (dir / "t300"), 0, kFile},
      {true, "-xtbl " + (dir / "t255"), 210, kNone},
      {true, "-xtbl " + (dir / "missing"), 200, kNone},
      {true, "-xtbl " + (dir / "t300") + " -bin", 215, kNone},
      {true, "-xtbl " + (dir / "t300") + " -fout " + (dir / "out"), 206, kFile},
      {true, "-fout " + (dir / "new"), 0, kBuiltIn},
  };
  for (const Case& c : cases) {
    std::vector<OptRow> rows = {OptDef("o", kValSwitch), OptDef("fout", kValString)};
    if (c.rowsHaveXtbl) rows.insert(rows.end(), {OptDef("xtbl", kValString), OptDef("bin", kValSwitch)});
    rows.push_back(OptEnd());
    ASSERT_EQ(OptParse(c.text.c_str(), rows.data(), 0, nullptr), 0) << c.text;
    UfConv* conv = nullptr;
    EXPECT_EQ(OptXtbl(rows.data(), "fout", &conv), c.result) << c.text;
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(conv->inFilter, nullptr);
    EXPECT_EQ(conv->outFilter, nullptr);
    if (c.table == kNone) {
      EXPECT_EQ(conv->table, nullptr) << c.text;
    }
    if (c.table == kBuiltIn) {
      EXPECT_EQ(conv->table, AsciiToEbcdic.data()) << c.text;
    }
    if (c.table == kFile) {
      ASSERT_NE(conv->table, nullptr);
      EXPECT_EQ(std::memcmp(conv->table, table.data(), 256), 0) << c.text;
    }
    XtblFree(rows.data(), conv);  // the built-in table is not freed (the sanitizer build checks)
    OptFreeValues(rows.data());
  }
  XtblFree(nullptr, nullptr);
}

// --- Printing ------------------------------------------------------------------

std::string Printed(const std::function<void(UfFile*)>& print) {
  ScratchDir dir{"qel_mlib_"};
  u16 code = 0;
  UfFile* f = UfOpen((dir / "p.txt").c_str(), 0x209, nullptr, &code);
  EXPECT_NE(f, nullptr);
  if (!f) return "";
  print(f);
  UfClose(f);
  return FileContents(dir / "p.txt");
}

TEST(Printing, Box) {
  const std::string rule = "+" + std::string(76, '-') + "+\n";
  EXPECT_EQ(Printed([](UfFile* f) { PrintBox(f, "0123456789"); }),
            rule + "+" + std::string(33, ' ') + "0123456789" + std::string(33, ' ') + "+\n" + rule + "\n");
  EXPECT_EQ(Printed([](UfFile* f) { PrintBox(f, "odd"); }),
            rule + "+" + std::string(36, ' ') + "odd" + std::string(37, ' ') + "+\n" + rule + "\n");
  // Not at the start of the file: a line feed first; the closing line.
  EXPECT_EQ(Printed([](UfFile* f) {
              UfPuts(f, "x");
              PrintBox(f, "");
              PrintBox(f, nullptr);
            }),
            "x\n" + rule + "+" + std::string(76, ' ') + "+\n" + rule + "\n" + "\n" + rule + "\n");
  // A title wider than the box is cut to it.
  std::string wide(90, 'w');
  EXPECT_EQ(Printed([&](UfFile* f) { PrintBox(f, wide.c_str()); }),
            rule + "+" + std::string(76, 'w') + "+\n" + rule + "\n");
}

TEST(Printing, HexDumpLines) {
  // Level 0: '-', the label, dots up to the column, a blank, the text from column + 2.
  EXPECT_EQ(Printed([](UfFile* f) { HexDumpLine(f, 0, "Serial", 20, "0A0B"); }),
            "- Serial" + std::string(13, '.') + " 0A0B\n");
  // An odd column is raised to the next even one; level 1 indents by 2 more.
  EXPECT_EQ(Printed([](UfFile* f) { HexDumpLine(f, 1, "Key", 19, "FF"); }),
            "    Key" + std::string(14, '.') + " FF\n");
  EXPECT_EQ(Printed([](UfFile* f) { HexDumpLine(f, 0, "Label", 20, nullptr); }), "- Label\n");
  // A long text is wrapped under its column.
  std::string hex(100, 'A');
  std::string out = Printed([&](UfFile* f) { HexDumpLine(f, 0, "Data", 20, hex.c_str()); });
  std::string first = "- Data" + std::string(15, '.') + " " + std::string(56, 'A') + "\n";
  EXPECT_EQ(out, first + std::string(22, ' ') + std::string(44, 'A') + "\n");
  EXPECT_EQ(Printed([](UfFile* f) {
              const u8 bytes[] = {0x0A, 0xFF, 0x00};
              EXPECT_EQ(PrintHexField(f, "Bytes", bytes, 3, 12), 0);
            }),
            "- Bytes" + std::string(6, '.') + " 0AFF00\n");
  EXPECT_EQ(Printed([](UfFile* f) { EXPECT_EQ(PrintHexField(f, "None", nullptr, 0, 12), 2); }), "");
}

TEST(Printing, UsvTextsAndTextLikeBytes) {
  struct Case {
    std::vector<u16> usv;
    const char* text;
  };
  const Case cases[] = {
      {{2, 0x0001, 0x0000}, "00010000 (65536)"},
      {{1, 0x1234}, "1234 (4660)"},
      {{2, 0xFFFF, 0xFFFF}, "FFFFFFFF (4294967295)"},
      {{3, 0x0001, 0x0203, 0xABCD}, "00010203ABCD"},
      {{0}, ""},
  };
  for (const Case& c : cases) {
    MemPtr<char> text(UsvToText(c.usv.data()));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), c.text);
    EXPECT_GE(MemSize(text.get()), 128u);
  }
  std::vector<u16> many(1 + 40, 0x00AB);
  many[0] = 40;
  MemPtr<char> long_text(UsvToText(many.data()));
  ASSERT_NE(long_text, nullptr);
  EXPECT_EQ(std::strlen(long_text.get()), 160u);

  const char hex[] = "0102030405";
  u32 length = 10;
  u16 usv[8] = {};
  EXPECT_EQ(HexToUsv(hex, &length, usv), 0);
  EXPECT_EQ(usv[0], 3);
  EXPECT_EQ(usv[1], 0x0001);
  EXPECT_EQ(usv[2], 0x0203);
  EXPECT_EQ(usv[3], 0x0405);
  std::string tooLong(4106, '0');
  length = 4106;
  std::vector<u16> room(4000);
  EXPECT_NE(HexToUsv(tooLong.c_str(), &length, room.data()), 0);

  EXPECT_FALSE(IsTextLike(nullptr, 0));
  EXPECT_FALSE(IsTextLike(reinterpret_cast<const u8*>("ab\x01\x02\x03"), 5));  // 40 % is not enough
  EXPECT_FALSE(IsTextLike(reinterpret_cast<const u8*>("a\x01\x02\x03\x04"), 5));
  EXPECT_FALSE(IsTextLike(reinterpret_cast<const u8*>("ab\x01\x02\x03\x04"), 6));
  EXPECT_TRUE(IsTextLike(reinterpret_cast<const u8*>("abc\x01\x02\x03\x04"), 7));
}

TEST(LineTable, AllocAndFree) {
  char* table[5];
  std::memset(table, 0x11, sizeof table);
  EXPECT_EQ(LineTableAlloc(table, 4), 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(table[i], nullptr);
    EXPECT_EQ(MemSize(table[i]), kLineBytes);
    EXPECT_EQ(table[i][kLineBytes - 1], 0);
  }
  EXPECT_EQ(table[4], nullptr);
  LineTableFree(table);
  EXPECT_EQ(table[0], nullptr);
  ResetAlertsForTests();
  MemFailAfterForTests(2);
  EXPECT_EQ(LineTableAlloc(table, 4), 10);
  MemFailAfterForTests(-1);
  EXPECT_EQ(table[2], nullptr);
  LineTableFree(table);  // frees the two made
  ResetAlertsForTests();
}

// --- Command-line front end ------------------------------------------------------

// The front end of the test macro, made from the table it parses with; and
// a single-command export that runs its "copy" row.
const FrontDesc kFront = {"TESTM", "TESTM - macro di prova", TestMacro, kTable, nullptr};
u16 QELCALL TestCopy(const char* command, const u32* length, u16* status) {
  std::string text = "copy " + std::string(command, *length);
  u32 n = static_cast<u32>(text.size());
  return MacroRun(402, kTable, text.c_str(), &n, status);
}
const FrontDesc kSingle = {"TCOPY", "TCOPY - copia di prova", TestCopy, kTable, "copy"};

std::string Front(std::vector<const char*> args, u16* result, const FrontDesc* desc = &kFront) {
  args.insert(args.begin(), "prog");
  ::testing::internal::CaptureStdout();
  *result = MacroMain(static_cast<int>(args.size()), args.data(), desc);
  return ::testing::internal::GetCapturedStdout();
}

TEST_F(MacroTest, FrontEndRunsTheMacroAndPrintsTheResult) {
  u16 result = 0xFFFF;
  std::string out = Front({"copy", "-fin", "a"}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.rows, "fin=a");
  EXPECT_EQ(out, std::string("TESTM - macro di prova\n") + kFrontBanner + "\nRISULTATO = (0) OK\n\n");

  seen = Seen{};
  out = Front({"COPY", "-fin", "my-file.txt", "-mode", "3"}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(seen.rows, "fin=my-file.txt mode=3");

  seen = Seen{};
  out = Front({"copy", "-mode", "3"}, &result);
  EXPECT_EQ(result, 214);
  EXPECT_NE(out.find("RISULTATO = (214) PARAMETRO OBBLIGATORIO MANCANTE\n"), std::string::npos) << out;

  // Silent: nothing printed, the result all the same.
  out = Front({"copy", "-fin", "a", "-s"}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "");

  // A single-command export: the text is the options of its one row.
  seen = Seen{};
  out = Front({"-fin", "a", "-mode", "2"}, &result, &kSingle);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(seen.rows, "fin=a mode=2");
}

TEST_F(MacroTest, FrontEndHelp) {
  u16 result = 0xFFFF;
  // A function name alone, or with -h: its usage from the rows the macro
  // parses with, and the macro is not run. "Uso: TESTM copy" is 15 long
  // and every option as printed is under 12: the parenthesised texts start
  // at column 27, and a wrapped one goes on at column 28.
  const std::string usage = std::string("Uso: TESTM copy") + std::string(12, ' ') + "(copia un file)\n" +
                            std::string(15, ' ') + "-fin arg" + std::string(4, ' ') +
                            "(file di input, obbligatorio)\n" + std::string(15, ' ') + "-fout arg" +
                            std::string(3, ' ') + "(file di output)\n" + std::string(15, ' ') + "-mode arg" +
                            std::string(3, ' ') + "(modo)\n" + std::string(15, ' ') + "-big arg" +
                            std::string(4, ' ') + "(un numero senza segno di trentadue bit, scritto\n" +
                            std::string(28, ' ') + "in decimale, che il gestore della prova mostra)\n" +
                            std::string(15, ' ') + "-h" + std::string(10, ' ') + "(help)\n" +
                            std::string(15, ' ') + "-log arg" + std::string(4, ' ') + "(file di log)\n" +
                            std::string(15, ' ') + "-s" + std::string(10, ' ') + "(silenzio monitor)\n" +
                            std::string(15, ' ') + "-o" + std::string(10, ' ') + "(abilitazione sovrascrittura)\n" +
                            std::string(15, ' ') + "-script arg" + " " + "(nome file contenente i parametri)\n";
  for (std::vector<const char*> args : {std::vector<const char*>{"copy"}, {"copy", "-fin", "x", "-h"}}) {
    std::string out = Front(args, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(out, std::string("\nTESTM - macro di prova\n") + kFrontBanner + "\n" + usage + "\nRISULTATO = (0) OK\n\n");
  }
  // A single-command export shows its row's usage for an empty text or -h.
  for (std::vector<const char*> args : {std::vector<const char*>{}, {"-fin", "x", "-h"}}) {
    std::string out = Front(args, &result, &kSingle);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_NE(out.find("Uso: TCOPY" + std::string(12, ' ') + "(copia un file)\n" + std::string(10, ' ') +
                       "-fin arg" + std::string(4, ' ') + "(file di input, obbligatorio)\n"),
              std::string::npos)
        << out;
  }
  // An unknown function: the list of functions and alert 212; no text: no alert.
  std::string list = std::string("\nTESTM - macro di prova\n") + kFrontBanner +
                     "\nUso: TESTM NOME_FUNZIONE (-h)\n\nFunzioni disponibili:\n\n" + "copy" +
                     std::string(8, ' ') + "(copia un file)\n" + "noop" + std::string(8, ' ') + "(niente)\n" +
                     "write" + std::string(7, ' ') + "(scrive un file)\n" + "xtbl" + std::string(8, ' ') +
                     "(tabella di conversione)\n" + "keys" + std::string(8, ' ') + "(chiavi)\n\n";
  std::string out = Front({"nosuch"}, &result);
  EXPECT_EQ(result, 212);
  EXPECT_EQ(out, list + "RISULTATO = (212) METODO NON CONSENTITO NELLA MACRO\n\n");
  out = Front({"nosuch", "-s"}, &result);
  EXPECT_EQ(result, 212);
  EXPECT_EQ(out, list);
  out = Front({}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, list + "RISULTATO = (0) OK\n\n");
  EXPECT_EQ(seen.calls, 0);
  // In the front end's first word '/' takes the next character literally.
  ::testing::internal::CaptureStdout();
  result = MacroCall("c/o/py", &kFront);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("Uso: TESTM copy"), std::string::npos) << out;
  EXPECT_EQ(seen.calls, 0);
}

// --- Tracing one call --------------------------------------------------------

class MacroLogTest : public MacroTest {
 protected:
  void SetUp() override {
    MacroTest::SetUp();
    ResetTraceForTests();
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    // Short relative names keep each record on one line of the log.
    ASSERT_EQ(chdir((dir / "").c_str()), 0);
  }
  void TearDown() override {
    ResetTraceForTests();
    ASSERT_EQ(chdir(home_.c_str()), 0);
  }
  static void HostTraces(const char* name, u16 level) {
    ASSERT_EQ(TraceSetLogName(name, static_cast<u32>(std::strlen(name))), 0);
    ASSERT_EQ(TraceSetLevel(level), 0);
  }
  static bool Has(const std::string& file, const std::string& text) {
    return FileContents(file).find(text) != std::string::npos;
  }
  std::string home_;
};

TEST_F(MacroLogTest, Log2TracesOneCallAndRestoresTheHostsLevel) {
  EXPECT_EQ(Call("copy -fin a -log2 f.txt  \n \n"), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(TraceLevel(), 0);
  EXPECT_EQ(TraceContext, nullptr);
  EXPECT_STREQ(TraceLogName(), "f.txt");  // the name stays
  const std::string log = FileContents("f.txt");
  EXPECT_NE(log.find("Arguments: copy -fin a -log2 f.txt\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Status report"), std::string::npos) << log;
  // The next context of the host writes to the same file, afresh.
  ASSERT_EQ(TraceSetLevel(1), 0);
  ASSERT_EQ(TraceSetLevel(0), 0);
  EXPECT_FALSE(Has("f.txt", "Arguments"));
}

TEST_F(MacroLogTest, LogTracesAlertsOnly) {
  EXPECT_EQ(Call("copy -log g.txt"), 214);
  EXPECT_EQ(TraceLevel(), 0);
  EXPECT_TRUE(Has("g.txt", "Parametro obbligatorio mancante")) << FileContents("g.txt");
  EXPECT_FALSE(Has("g.txt", "Arguments"));
  // Both given: level 2 into the file of log2.
  EXPECT_EQ(Call("copy -fin a -log one.txt -log2 two.txt"), 0);
  EXPECT_TRUE(Has("two.txt", "Arguments: copy -fin a -log one.txt -log2 two.txt"));
  EXPECT_EQ(FileContents("one.txt"), "<missing>");
}

TEST_F(MacroLogTest, HostTracingGoesOnAroundTheCall) {
  HostTraces("host.txt", 1);
  EXPECT_EQ(Call("copy -fin a -log2 call.txt"), 0);
  EXPECT_EQ(TraceLevel(), 1);
  EXPECT_NE(TraceContext, nullptr);
  EXPECT_STREQ(TraceLogName(), "call.txt");
  EXPECT_TRUE(Has("call.txt", "Arguments: copy -fin a -log2 call.txt"));
  EXPECT_EQ(FileContents("host.txt"), "<missing>");  // level 1 wrote nothing there
  ResetTraceForTests();

  // A host at level 2 gets the argument record without any log option.
  HostTraces("host2.txt", 2);
  EXPECT_EQ(Call("noop -o"), 0);
  EXPECT_EQ(TraceLevel(), 2);
  EXPECT_TRUE(Has("host2.txt", "Arguments: noop -o")) << FileContents("host2.txt");
}

TEST_F(MacroLogTest, Log2273NamesNoFile) {
  EXPECT_EQ(Call("copy -fin a -log2273 x.txt"), 0);
  EXPECT_EQ(TraceLevel(), 0);
  EXPECT_EQ(FileContents("x.txt"), "<missing>");
  HostTraces("host.txt", 1);
  EXPECT_EQ(Call("copy -fin a -log2273 x.txt"), 0);
  EXPECT_EQ(TraceLevel(), 1);
  EXPECT_EQ(FileContents("x.txt"), "<missing>");
  EXPECT_TRUE(Has("host.txt", "Arguments: copy -fin a -log2273 x.txt")) << FileContents("host.txt");
}

TEST_F(MacroLogTest, SecretOptionsAreMaskedInTheArgumentRecord) {
  struct Case {
    const char* command;
    const char* record;
    const char* secret;
  };
  const Case cases[] = {
      {"keys -KEY1 0123456789ABCDEF -fin plain -log2 k.txt", "keys -KEY1 [secret] -fin plain", "0123456789ABCDEF"},
      {"keys -pwd \"my secret\" -log2 k.txt", "keys -pwd [secret] -log2", "my secret"},
      {"keys -md1 /01/02 -log2 k.txt", "keys -md1 [secret] -log2", "/01/02"},
      // Not a hexadecimal text: addresses in the watches must not match it by chance.
      {"keys -iv ivSecretWord -log2 k.txt", "keys -iv [secret] -log2", "ivSecretWord"},
  };
  for (const Case& c : cases) {
    unlink("k.txt");
    seen = Seen{};
    EXPECT_EQ(Call(c.command), 0) << c.command;
    EXPECT_EQ(seen.calls, 1);
    const std::string log = FileContents("k.txt");
    EXPECT_NE(log.find(std::string("Arguments: ") + c.record), std::string::npos) << log;
    // Nowhere in the log, the entry record's watch of the command included,
    // whose text lines spread the characters out.
    auto squeeze = [](std::string t) {
      std::string out;
      for (char ch : t)
        if (ch != ' ' && ch != '\n') out += ch;
      return out;
    };
    EXPECT_EQ(squeeze(log).find(squeeze(c.secret)), std::string::npos) << log;
    EXPECT_NE(squeeze(log).find("[secret]"), std::string::npos);
  }
}

TEST_F(MacroLogTest, ScriptOptionsReachThePrePass) {
  PutFile("opts", "-log2 s.txt\n");
  EXPECT_EQ(Call("copy -fin a -script opts"), 0);
  EXPECT_TRUE(Has("s.txt", "Arguments: copy -fin a -script opts")) << FileContents("s.txt");
  EXPECT_EQ(TraceLevel(), 0);
}

}  // namespace
}  // namespace qel
