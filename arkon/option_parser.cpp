// The option parser (option_parser.h).
#include "arkon/option_parser.h"

#include <algorithm>
#include <cstring>

#include "arkon/dates.h"
#include "arkon/library_format.h"
#include "arkon/output_names.h"
#include "arkon/passwords.h"
#include "arkon/platform.h"
#include "arkon/program.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon/selection.h"

namespace qel::arkon {
namespace {

// Turns the words of a command line into run.opt, stopping at the first error. ParseOptions resets
// the block, takes the command from word 1 and the library and file argument from words 2 and 3,
// then walks the options from word 4. TakesValue decides whether the next word belongs to an
// option, and the switch on the second letter stores the setting. Rules that tie options together
// and do not depend on their order are tested after the walk. KeepsCase uses the same TakesValue
// and PwdOption, so both agree on which options have a value.
constexpr size_t kMaxName = 255;       // library, -NN, -NP, -T, -Y
constexpr size_t kMaxEsitoName = 119;  // -E
constexpr const char* kEsitoDefault = "ESITO";
constexpr u32 kTypeCeiling = 1000;  // any larger number is no type either

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The compression type of "-Cn...": the number its leading digits form,
// which must be 0-13 or 98. Counted without wrapping, so that no long run
// of digits comes round to a valid type.
bool ParseType(std::string_view digits, u8& type) {
  u32 value = 0, count = 0;
  for (char c : digits) {
    if (!IsDigit(c)) break;
    ++count;
    // Capped at 1000, the next step reaches at most 10009, so the u32 cannot wrap: 4294967296
    // stays at 1000 and is refused, where plain counting would come round to 0.
    value = std::min(value * 10 + static_cast<u32>(c - '0'), kTypeCeiling);
  }
  // "-CX" has no digits and fails here, while "-C5X" stops at the X and gives 5.
  if (count == 0) return false;
  if (value > kTypeLastModel && value != kTypeRaw) return false;
  type = static_cast<u8>(value);
  return true;
}

// -LOG followed by one to three characters: F or V, then 2 or 3, then S
// or F; characters after the third are not checked.
bool ValidLog(std::string_view w) {
  // A bare "-LOG" fails here; the later letters are tested only when present, so "-LOGF" passes.
  if (w.size() < 5) return false;
  if (w[4] != 'F' && w[4] != 'V') return false;
  if (w.size() > 5 && w[5] != '2' && w[5] != '3') return false;
  if (w.size() > 6 && w[6] != 'S' && w[6] != 'F') return false;
  return true;
}

bool LoadTable(RunState& run, const std::string& name) {
  Stream table(OpenStream(name, "rb", true));
  if (!table) return false;
  u8 bytes[256];
  // Read into a local buffer first, so a short file leaves the table in the options as it was.
  // Bytes past the 256th are ignored.
  bool whole = std::fread(bytes, 1, sizeof bytes, table.get()) == sizeof bytes;
  if (table.Close() != 0 || !whole) return false;
  std::memcpy(run.opt.table.data(), bytes, sizeof bytes);
  return true;
}

// Does the option `w` take a value word? Options are told apart by their
// first letters, as the parser below does.
bool TakesValue(std::string_view w) {
  if (w.size() < 2 || w[0] != '-') return false;
  switch (w[1]) {
    case 'D':
    case 'P':
    case 'T':
    case 'X':
    case 'Y':
      // Any spelling with these letters claims a value, even one such as "-PX" that ParseOptions
      // then refuses.
      return true;
    case 'E':
      // "-ED" implies its name, so only the bare "-E" takes a value.
      return w.size() == 2;
    case 'N':
      return w.size() > 2 && (w[2] == 'N' || w[2] == 'P');
    default:
      return false;
  }
}

}  // namespace

int PwdOption(std::string_view word) {
  if (word == "-PF") return 1;
  if (word == "-PL") return 2;
  if (word == "-PLN") return 3;
  return 0;
}

// Whether the value of option `w` keeps its case: passwords, and the names
// of files, paths and tables.
bool KeepsCase(std::string_view w) {
  if (PwdOption(w) != 0) return true;
  if (!TakesValue(w)) return false;
  return w == "-E" || (w.size() > 2 && w[1] == 'N') || w.substr(0, 5) == "-XTBL";
}

// An error return leaves run.opt partly filled, so the block is complete only after a 0.
i16 ParseOptions(RunState& run) {
  OptionBlock& opt = run.opt;
  opt = OptionBlock{};
  std::memcpy(opt.table.data(), kEbcdicToAscii.data(), opt.table.size());
  std::vector<std::string>& words = run.words;
  UpcaseArgs(words);
  // Scanned ahead of everything else, so noLogo is set even when the parse then fails on the
  // command word.
  for (const std::string& w : words)
    if (w == "-NOLOGO") opt.noLogo = true;

  // The command word.
  if (words.size() < 2 || words[1].size() < 2 || words[1][0] != '-' || !IsCommand(words[1][1])) return kResultSyntax;
  const std::string& cmd = words[1];
  opt.command = cmd[1];
  char third = cmd.size() > 2 ? cmd[2] : 0;
  switch (opt.command) {
    case 'C':
      if (third == 'H') {
        PrintCmpTypes();
        // This returns 0 with no library or pattern set, so typeHelp must be looked at before a
        // command is run.
        opt.typeHelp = true;
        return kResultOk;
      }
      if (third == 0)
        opt.type = kTypeDefault;
      else if (!ParseType(std::string_view(cmd).substr(2), opt.type))
        return kResultSyntax;
      break;
    case 'A':
      // From here on "-A" is command C with type 98, and opt.command never holds 'A'.
      opt.command = 'C';
      opt.type = kTypeRaw;
      break;
    case 'D':
      opt.binary = third == 'B';
      break;
    case 'V':
      opt.sortedView = third == 'S';
      break;
    default:
      break;
  }
  if (words.size() < 4) return kResultSyntax;

  // Library and file argument.
  if (words[2].size() > kMaxName) return kResultSyntax;
  opt.library = words[2];
  SplitFileArg(GetFileArg(run, words[3]), opt.dirPart, opt.pattern, opt.listFile);
  if (opt.listFile && opt.command != 'C') return kResultSyntax;

  // The new option block holds zero bytes, but the library check needs blanks after the password.
  // This must come before the loop, or it would erase the decoded values.
  ResetPasswords(run);
  bool libPwdSeen = false, newLibPwdSeen = false;
  for (size_t i = 4; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() < 2 || w[0] != '-') return kResultSyntax;
    std::string value;
    if (TakesValue(w)) {
      // A following word that begins with "-" is not a value: "-T -S" is an error, not the text
      // "-S".
      if (i + 1 >= words.size() || words[i + 1].empty() || words[i + 1][0] == '-') return kResultSyntax;
      // Stepping i here keeps the loop from reading the value as the next option.
      value = words[++i];
    }
    char second = w[1];
    char next = w.size() > 2 ? w[2] : 0;
    switch (second) {
      case 'A':
        opt.append = true;
        break;
      case 'D':
        if (ParseDateRange(run, value) != kResultOk) return kResultSyntax;
        break;
      case 'E':
        if (next == 0) {
          if (value.size() > kMaxEsitoName) return kResultSyntax;
          opt.esitoName = value;
        } else if (next == 'D') {
          opt.esitoName = kEsitoDefault;
        } else {
          return kResultSyntax;
        }
        opt.esito = true;
        break;
      case 'I':
        opt.mvsPrefix = true;
        break;
      case 'K':
        if (next != 'F') return kResultSyntax;
        opt.deleteAfter = true;
        break;
      case 'L':
        if (w == "-LDATE")
          opt.listing = kListDates;
        else if (w == "-LRUN")
          opt.listing = kListProgress;
        else if (w.compare(0, 4, "-LOG") == 0 && ValidLog(w))
          opt.listing = 0;
        else
          return kResultSyntax;
        break;
      case 'M':
        opt.subpaths = true;
        break;
      case 'N':
        if (next == 'C') {
          opt.convertNames = true;
        } else if (next == 'N') {
          if (value.size() > kMaxName || opt.listFile) return kResultSyntax;
          opt.newName = true;
          opt.newNameText = value;
        } else if (next == 'O') {
          opt.noLogo = true;
        } else if (next == 'P') {
          if (value.size() > kMaxName) return kResultSyntax;
          opt.newPath = true;
          // AddSlash would turn "." into "./", so the empty path is set directly.
          if (value == ".") {
            opt.newPathText.clear();
          } else {
            opt.newPathText = AddSlash(value);
            if (opt.command != 'D') opt.newPathText = std::string(SkipDrive(opt.newPathText));
          }
        } else {
          return kResultSyntax;
        }
        break;
      case 'O':
        opt.overwrite = true;
        break;
      case 'P': {
        int which = PwdOption(w);
        if (which == 0) return kResultSyntax;
        if (which == 2) libPwdSeen = true;
        if (which == 3) newLibPwdSeen = true;
        // The flags above are already set, so -PLN without -PL still fails for V, while a
        // malformed "/" in the value goes unnoticed.
        if (opt.command == 'V' && which != 1) break;  // V never examines them
        PasswordBuffer& pwd = which == 1 ? opt.filePwd : which == 2 ? opt.libPwd : opt.newLibPwd;
        if (PwdDecode(value, pwd.bytes, pwd.length) != kResultOk) return kResultSyntax;
        pwd.given = true;
        // Only the new library password is reduced to its check here; the -PL buffer keeps the
        // decoded value, which LibPasswordValue turns into a check.
        if (which == 3) LibPasswordCheck(pwd.bytes, pwd.bytes);
        break;
      }
      case 'Q':
        opt.quick = true;
        break;
      case 'S':
        opt.silent = true;
        break;
      case 'T':
        if (value.size() > kMaxName) return kResultSyntax;
        opt.text = value;
        break;
      case 'X':
        if (w.compare(0, 5, "-XTBL") != 0) return kResultSyntax;
        if (!LoadTable(run, value)) return kResultTable;
        break;
      case 'Y':
        if (value.size() > kMaxName) return kResultSyntax;
        opt.exclude = true;
        opt.excludePattern = value;
        break;
      default:
        return kResultSyntax;
    }
  }
  // One new name cannot serve the several files a wildcard may match, unless the command is not C
  // and -A joins the output: "-D" with "*.TXT", "-NN OUT" and "-A" passes.
  if (opt.newName && HasWildcard(opt.pattern) && !(opt.append && opt.command != 'C')) return kResultSyntax;
  // Tested after the loop so that -PL and -PLN may come in either order.
  if (newLibPwdSeen && !libPwdSeen) return kResultSyntax;
  return kResultOk;
}

}  // namespace qel::arkon
