// ARKA: the ARKON archiver run from a macro command line.
//
// Every sub-command makes one ARKON command line and runs it once:
//
//   cmp      -c<mode> LIB FIN       compress (type 5 when mode is absent)
//   dcp      -d  LIB FOUT [-a]      extract (-db with dcpbin; -a appends)
//   del      -k LIB FCMP            delete members
//   chk      -x LIB FCMP            verify the members' check values
//   dump     -v  LIB FCMP           list (-vs sorted)
//   rebuild  -r LIB LIBOUT          rebuild a damaged library
//
// then the switches of the options given, in this order: -nn NAME, -o, -s,
// -np PATH, -m (path), -nc, -q (quick), -y PATTERN (excl), -e FILE
// (result), -xtbl FILE (dcptbl), and always -nologo, under which ARKON
// numbers its result lines with the alert codes that this macro returns.
// The type of cmp is passed on unchecked: ARKON refuses one it does not
// know (result 10, alert 160).
//
// ARKON splits its line at blanks, takes what stands between double quotes
// as one word and \" as a quote. Every name goes into the line through
// ArkonQuote, so a name with blanks, quotes, a final backslash or a leading
// dash reaches ARKON as exactly one word, the name itself: ARKON takes its
// library and file argument by position and the value after -nn, -np, -y,
// -e and -xtbl as a value (a value beginning with '-' is a syntax error),
// so no name can become an option.
#include "macros/arka.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "arkon/program.h"
#include "arkon/results.h"
#include "support/alerts.h"
#include "support/memory.h"
#include "support/option_parser.h"
#include "support/paged_buffer.h"

namespace qel {

namespace {

ArkonRunner TestRunner = nullptr;

const OptRow* Given(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(rows, name);
  return row && row->present ? row : nullptr;
}

const char* Text(const OptRow* rows, const char* name) {
  const OptRow* row = Given(rows, name);
  return row && row->value.type == kValString && row->value.text ? row->value.text : "";
}

// Appends one piece; a builder that fails stays failed.
void Put(PagedBuf* buf, u16& code, const std::string& piece) {
  if (!code) code = BufWrite(buf, piece.data(), static_cast<u32>(piece.size()));
}

// The switches that follow the two names, each for an option of the rows
// that was given.
struct Switch {
  const char* option;
  const char* word;
  bool takesName;
};
constexpr Switch kSwitches[] = {
    {"nn", "-nn ", true},   {"o", "-o ", false},    {"s", "-s ", false},         {"np", "-np ", true},
    {"path", "-m ", false}, {"nc", "-nc ", false},  {"quick", "-q ", false},     {"excl", "-y ", true},
    {"result", "-e ", true}, {"dcptbl", "-xtbl ", true},
};

// Appends the switches, takes the line out of the builder, runs ARKON and
// maps its result; a nonzero alert is raised and returned.
u16 ArkaRun(const OptRow* rows, PagedBuf* line, u16 code) {
  u16 built = 0;
  for (const Switch& s : kSwitches) {
    if (!Given(rows, s.option)) continue;
    Put(line, built, s.word);
    if (s.takesName) Put(line, built, ArkonQuote(Text(rows, s.option)) + " ");
  }
  Put(line, built, "-nologo");
  if (built) return AlertSet(kAlertNoMemory);
  if (BufSeek(line, 0, kBufReadPos) != 0) return AlertSet(kAlertNoMemory);
  MemPtr<char> text(BufTakeString(line, 0xFFFFFFFFu));
  if (!text) return AlertSet(kAlertNoMemory);
  const i16 result = ArkonRunLine(text.get());
  const u16 alert = ArkaAlert(result, code);
  return alert ? AlertSet(alert) : 0;
}

// The command word of a sub-command, with its blank.
std::string CommandWord(const OptRow* rows, u16 code) {
  switch (code) {
    case kArkaCmp: {
      const OptRow* mode = Given(rows, "mode");
      const unsigned type = mode ? static_cast<u16>(mode->value.s) : 5u;
      return "-c" + std::to_string(type) + " ";
    }
    case kArkaDcp:
      return Given(rows, "dcpbin") ? "-db " : "-d  ";
    case kArkaDel:
      return "-k ";
    case kArkaChk:
      return "-x ";
    case kArkaDump:
      return Given(rows, "sort") ? "-vs " : "-v  ";
    default:
      return "-r ";
  }
}

// The sub-commands differ in their command word and the option that names
// their second word (the file, member or output library).
struct ArkaSub {
  u16 code;
  const char* second;
};

u16 ArkaHandle(const ArkaSub& sub, OptRow* rows) {
  UfConv* conv = nullptr;
  u16 status = OptXtbl(rows, nullptr, &conv);
  if (!status) {
    PagedBuf* line = BufNew();
    if (!line) {
      status = AlertSet(kAlertNoMemory);
    } else {
      u16 built = 0;
      Put(line, built, CommandWord(rows, sub.code));
      Put(line, built, ArkonQuote(Text(rows, "lib")) + " " + ArkonQuote(Text(rows, sub.second)) + " ");
      if (sub.code == kArkaDcp && Given(rows, "append")) Put(line, built, "-a ");
      if (built) {
        status = AlertSet(kAlertNoMemory);
      } else if (sub.code == kArkaRebuild && FileLength(Text(rows, "lib")) == 0) {
        // An empty file is no library to rebuild; one that cannot be opened
        // is ARKON's to report.
        status = AlertSet(kAlertEmptyFile);
      } else {
        status = ArkaRun(rows, line, sub.code);
      }
      ObjDelete(line);
    }
  }
  XtblFree(rows, conv);
  return status;
}

constexpr ArkaSub kCmp = {kArkaCmp, "fin"};
constexpr ArkaSub kDcp = {kArkaDcp, "fout"};
constexpr ArkaSub kDel = {kArkaDel, "fcmp"};
constexpr ArkaSub kChk = {kArkaChk, "fcmp"};
constexpr ArkaSub kDump = {kArkaDump, "fcmp"};
constexpr ArkaSub kRebuild = {kArkaRebuild, "libout"};

u16 ArkaCmp(OptRow* rows) { return ArkaHandle(kCmp, rows); }
u16 ArkaDcp(OptRow* rows) { return ArkaHandle(kDcp, rows); }
u16 ArkaDel(OptRow* rows) { return ArkaHandle(kDel, rows); }
u16 ArkaChk(OptRow* rows) { return ArkaHandle(kChk, rows); }
u16 ArkaDump(OptRow* rows) { return ArkaHandle(kDump, rows); }
u16 ArkaRebuild(OptRow* rows) { return ArkaHandle(kRebuild, rows); }

constexpr OptRow kLib = OptDef("lib", kValString, 1, "libreria ARKON");
constexpr OptRow kFin = OptDef("fin", kValString, 1, "file da comprimere, o @lista di file");
constexpr OptRow kFout = OptDef("fout", kValString, 1, "membri da decomprimere");
constexpr OptRow kFcmp = OptDef("fcmp", kValString, 1, "membri della libreria");
constexpr OptRow kLibout = OptDef("libout", kValString, 1, "libreria ricostruita");
constexpr OptRow kMode = OptDef("mode", kValShort | kValUnsigned, 0, "tipo di compressione (5 se assente)");
constexpr OptRow kNn = OptDef("nn", kValString, 0, "altro nome del file");
constexpr OptRow kNp = OptDef("np", kValString, 0, "altro percorso del file");
constexpr OptRow kPath = OptDef("path", kValSwitch, 0, "conserva i sottopercorsi");
constexpr OptRow kNc = OptDef("nc", kValSwitch, 0, "converte i nomi VMS e MVS");
constexpr OptRow kDcpbin = OptDef("dcpbin", kValSwitch, 0, "decompressione binaria");
constexpr OptRow kDcptbl = OptDef("dcptbl", kValString, 0, "tabella di conversione in decompressione");
constexpr OptRow kExcl = OptDef("excl", kValString, 0, "esclude i membri di questo nome");
constexpr OptRow kAppend = OptDef("append", kValSwitch, 0, "accoda a file esistente");
constexpr OptRow kQuick = OptDef("quick", kValSwitch, 0, "risultati in forma ridotta");
constexpr OptRow kSort = OptDef("sort", kValSwitch, 0, "elenco ordinato");
constexpr OptRow kResult = OptDef("result", kValString, 0, "file dei risultati");

constexpr OptRow kCmpOptions[] = {kLib, kFin, kMode, kNn, kNp, kPath, kExcl, kResult, OptEnd()};
constexpr OptRow kDcpOptions[] = {
    kLib, kFout, kNn, kNp, kPath, kNc, kDcpbin, kDcptbl, kExcl, kAppend, kResult, OptEnd(),
};
constexpr OptRow kDelOptions[] = {kLib, kFcmp, kPath, kExcl, kResult, OptEnd()};
constexpr OptRow kChkOptions[] = {kLib, kFcmp, kPath, kExcl, kResult, OptEnd()};
constexpr OptRow kDumpOptions[] = {kLib, kFcmp, kPath, kQuick, kSort, kExcl, kResult, OptEnd()};
constexpr OptRow kRebuildOptions[] = {kLib, kLibout, kPath, kResult, OptEnd()};

}  // namespace

std::string ArkonQuote(std::string_view name) {
  size_t end = name.size();
  while (end > 0 && name[end - 1] == '\\') --end;
  std::string word = "\"";
  for (char c : name.substr(0, end)) {
    if (c == '"') word += '\\';
    word += c;
  }
  word += '"';
  word.append(name.size() - end, '\\');
  return word;
}

u16 ArkaAlert(i32 result, u16 code) {
  return static_cast<u16>(arkon::EsitoCode(result, code == kArkaRebuild ? arkon::kEsitoRebuild : 0));
}

int64_t FileLength(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  return known ? static_cast<int64_t>(st.st_size) : -1;
}

i16 ArkonRunLine(const std::string& line) {
  // A line longer than ARKON takes is refused by ARKON whole, never cut.
  const u16 length = static_cast<u16>(line.size() > 0xFFFF ? 0xFFFF : line.size());
  u16 result = 0;
  if (TestRunner) return TestRunner(line.c_str(), &length, &result);
  return arkon::ArkonMain(line.c_str(), &length, &result);
}

void ArkaUseRunnerForTests(ArkonRunner runner) { TestRunner = runner; }

const SubCmdRow ArkaCommands[] = {
    {"cmp", kCmpOptions, ArkaCmp, "comprime file in una libreria"},
    {"dcp", kDcpOptions, ArkaDcp, "decomprime membri di una libreria"},
    {"del", kDelOptions, ArkaDel, "cancella membri da una libreria"},
    {"chk", kChkOptions, ArkaChk, "verifica il crc dei membri"},
    {"dump", kDumpOptions, ArkaDump, "elenca i membri di una libreria"},
    {"rebuild", kRebuildOptions, ArkaRebuild, "ricostruisce una libreria danneggiata"},
    SubCmdEnd(),
};

}  // namespace qel

extern "C" {

QEL_API u16 QELCALL ARKA(const char* command, const u32* length, u16* status) {
  return qel::MacroRun(401, qel::ArkaCommands, command, length, status);
}

}  // extern "C"
