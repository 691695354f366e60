// The ARKON program's entry: one run per command line (program.h).
//
// A run: split the text into words, reset the run state, parse the options,
// print the banner, make the full paths of the library and the result file,
// run one command, close the result file, print the result. The run state
// is the program's own and lives for the process; secrets of a run (the
// passwords, the key tables, the command text) are wiped when it ends.
#include "arkon/program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "arkon/commands.h"
#include "arkon/file_layer.h"
#include "arkon/option_parser.h"
#include "arkon/platform.h"
#include "arkon/result_file.h"
#include "arkon/results.h"
#include "arkon/run_state.h"

namespace qel::arkon {
namespace {

// Takes the place of word 0, so that the words of the command text are counted from 1.
constexpr const char* kProgramWord = "ARKON";

constexpr const char* kUsage[] = {
    "\nUSO: ARKON <COMANDO> <LIBRERIA> <FILE> (OPZIONI AGGIUNTIVE)\n",
    "COMANDI:\n",
    "-A    = Aggiunge file alla libreria     -K  = Cancella file\n",
    "-C(n) = Comprime file                  -V  = Visualizza informazioni\n",
    "-CH   = Aiuto per tipo compressione    -VS = Visualizza informazioni/sort\n",
    "-D    = Decomprime file                -X  = Verifica crc file\n",
    "-DB   = Decomprime file in binario\n",
    "OPZIONI:\n",
    "-A         = Accoda a file esistente   -NN <file>  = Cambia nome al file     \n",
    "-D         = data AAAA/MM/GG:HH:MM:SS  -NP <path>  = Cambia path al file     \n",
    "             data,       = maggiore    -O          = Abilita sovrascrittura  \n",
    "             ,data       = minore      -PF  <pw>   = Password file           \n",
    "             data        = uguale      -PL  <pw>   = Password libreria       \n",
    "             data1,data2 = compresa    -PLN <pw>   = Cambia password libreria\n",
    "-E  <file> = Risultati su file utente  -Q          = Riduce formato risultati\n",
    "-ED        = Risultati su file ESITO   -S          = Silenzio monitor        \n",
    "-KF        = Cancella file dopo cmp    -T    <txt> = Associa testo al file   \n",
    "-M         = Abilita gestione subpath  -XTBL <file>= Tabella di conversione\n",
};

constexpr const char* kTypes[] = {
    "\n\n",
    "!--------------------------------------------------------------------------!\n",
    "!   TIPO      COMPRESSIONE     VELOCITA'    NOTE         SISTEMA OPERATIVO !\n",
    "!--------------------------------------------------------------------------!\n",
    "!    0        Minima           Massima                   Tutti             !\n",
    "!    1                                                   Tutti             !\n",
    "!    2                                                   Tutti             !\n",
    "!    3                                                   Tutti             !\n",
    "!    4                                                   Tutti             !\n",
    "!    5        Media            Media        Default      Tutti             !\n",
    "!    6                                                   Tutti             !\n",
    "!    7                                                   Tutti             !\n",
    "!    8                                                   Tutti             !\n",
    "!    9                                                   Tutti             !\n",
    "!   10        Massima          Minima                    Tutti             !\n",
    "!   11                                                   Diversi da DOS    !\n",
    "!   12                                                   Diversi da DOS    !\n",
    "!   13        Massima          Minima                    Diversi da DOS    !\n",
    "!   14-99                                   Riservato                      !\n",
    "!--------------------------------------------------------------------------!\n\n",
};

// ASCII letters only and independent of the locale; the bytes of accented letters in names and
// texts pass unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The run's result file: its full path (not the library's), opened for
// writing.
void OpenResultFile(RunState& run) {
  // The result file must not overwrite the library. Equal full paths are caught first, and
  // SameFile also catches another name for it, such as a symbolic or hard link. This relies on
  // libPath, which Run sets beforehand.
  if (!FullPath(run.opt.esitoName, run.esitoPath) || run.esitoPath == run.libPath ||
      SameFile(run.opt.esitoName, run.opt.library)) {
    run.result = kResultEsitoOpen;
    return;
  }
  OpenEsito(run);
}

void RunCommand(RunState& run) {
  const OptionBlock& opt = run.opt;
  switch (opt.command) {
    case 'C':
      CmdCompress(run);
      break;
    case 'K':
      CmdDelete(run);
      break;
    case 'V':
      // Sorting matters only when several members can match, by a wildcard or through subpaths.
      // Any other view takes the same way as -D and -X, through CmdExtract.
      if (opt.sortedView && (HasWildcard(opt.pattern) || opt.subpaths))
        CmdViewSorted(run);
      else
        CmdExtract(run);
      break;
    case 'D':
    case 'X':
      CmdExtract(run);
      break;
    case 'R':
      CmdRebuild(run);
      break;
    default:
      run.result = kResultSyntax;
      break;
  }
}

// Steps 1 to 8 of a run; the result is in run.result and run.lastFileResult.
void Run(RunState& run, const char* text, size_t length) {
  // The state outlives a run, so the words of the run before are dropped here.
  run.words.assign(1, kProgramWord);
  // Text that is too long is refused before any of it is copied. The result is set after
  // ResetState so that the reset cannot undo it.
  if (length > kMaxCommandText) {
    ResetState(run);
    run.result = kResultSyntax;
    return;
  }
  // The text ends at a NUL or at `length`, whichever comes first; a null pointer counts as empty
  // text.
  run.commandText.assign(text, text ? strnlen(text, length) : 0);
  // The outcome waits in a local until the state has been reset, and only then becomes the result.
  bool split = SplitCmdLine(run.commandText, run.words);
  ResetState(run);
  if (!split) {
    run.result = kResultSyntax;
    return;
  }
  // Only the program word is there, so the command line was empty or blank: the usage is shown and
  // no command runs.
  if (run.words.size() == 1) {
    PrintUsage();
    return;
  }
  if (run.result != kResultOk) return;

  run.result = ParseOptions(run);
  const OptionBlock& opt = run.opt;
  // Help on the compression types ends the run here, before banner, library and result line.
  if (opt.typeHelp && run.result == kResultOk) return;
  if (!opt.silent && !opt.noLogo) PrintLogo();
  if (run.result == kResultOk) {
    // The library's path comes first because OpenResultFile compares against it; a failure in
    // either keeps the command from running.
    if (!FullPath(opt.library, run.libPath)) run.result = kResultLibOpenWrite;
    if (opt.esito && run.result == kResultOk) OpenResultFile(run);
    if (run.result == kResultOk) RunCommand(run);
    // Done after a failed command too, so that the result file gets its closing line and is
    // closed.
    if (run.esito) {
      // The closing line is written unless a result line is already there. Its failure counts only
      // when nothing failed earlier: the first error is the one reported.
      if (!run.resultLineWritten && PrintClosingLine(run) != kResultOk && run.result == kResultOk)
        run.result = kResultEsitoWrite;
      if (run.esito.Close() != 0 && run.result == kResultOk) run.result = kResultEsitoClose;
    }
  }
  // The option that drops the banner drops the result line as well; ResultText itself looks at the
  // silent option.
  if (!opt.noLogo) ResultText(run);
}

}  // namespace

// Created at the first call and shared by every run of the process, so runs must not overlap.
RunState& ArkonRun() {
  static RunState run;
  return run;
}

i16 ArkonMain(const char* text, const u16* length, u16* result) {
  RunState& run = ArkonRun();
  // A null length counts as 0, which leads to the usage text.
  Run(run, text, length ? *length : 0);
  run.file.desc = {};
  run.file.descHeld = 0;
  // The higher code wins: a run that ended with 0 whose last file gave 4 returns 4. ResultText
  // works out the same maximum for itself, because it prints before this line.
  run.result = std::max(run.result, run.lastFileResult);
  WipeSecrets(run);
  // Output still buffered would otherwise appear after whatever the caller prints by other means.
  std::fflush(stdout);
  if (result) *result = static_cast<u16>(run.result);
  return run.result;
}

// Reads what the latest run left in the shared state; no library is opened for it.
u32 ArkonLibLength() { return ArkonRun().lib.endOffset; }

u32 ArkonTotalOriginal() { return ArkonRun().lib.totalOriginal; }

// Splits at blanks outside quotes: -T "a \"b\" c" gives the two words -T and a "b" c. New words
// are appended to those already in `words`.
bool SplitCmdLine(std::string_view text, std::vector<std::string>& words) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < text.size() && (quoted || text[i] != ' '); ++i) {
      char c = text[i];
      // A backslash is special only directly before a quote; elsewhere it is an ordinary character
      // of the word.
      if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
        word += '"';
        ++i;
      } else if (c == '"') {
        // Quotes may open and close inside a word, and one that is never closed runs to the end of
        // the text.
        quoted = !quoted;
      } else {
        word += c;
      }
    }
    // An empty pair of quotes yields no word, so an empty argument cannot be passed.
    if (word.empty()) continue;
    // The count includes the program word put in by Run.
    if (word.size() > kMaxWordLength || words.size() >= kMaxWords) return false;
    words.push_back(std::move(word));
  }
  return true;
}

void UpcaseArgs(std::vector<std::string>& words) {
  for (size_t i = 1; i < words.size(); ++i) {
    // Words 2 and 3 are the library and the file, whose case matters on Linux. From word 4 on, a
    // word keeps its case when the one before it asks for that. Going left to right matters: "-nn"
    // at 4 is already "-NN" when word 5 looks back at it.
    if (i == 2 || i == 3 || (i > 1 && KeepsCase(words[i - 1]))) continue;
    for (char& c : words[i]) c = Upper(c);
  }
}

// strchr also finds the terminating NUL of the list, so a zero character has to be excluded
// separately.
bool IsCommand(char c) { return std::strchr("ACDKVXR", c) != nullptr && c != 0; }

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

void PrintLogo() {
  std::fputs("\nARKON  Archiviatore di librerie compresse\nVersione 3.2 per Linux\nLIBQEL\n", stdout);
}

void PrintUsage() {
  PrintLogo();
  for (const char* line : kUsage) std::printf("%s", line);
}

void PrintCmpTypes() {
  PrintLogo();
  for (const char* line : kTypes) std::printf("%s", line);
}

void ResultText(const RunState& run) {
  if (run.opt.silent) return;
  // The file's code is merged in here so that the printed number equals the one ArkonMain returns.
  int code = std::max(run.result, run.lastFileResult);
  std::printf("   \n%s = (%d)", "RISULTATO", code);
  std::printf("  %s\n", ResultTextOf(code));
}

}  // namespace qel::arkon
