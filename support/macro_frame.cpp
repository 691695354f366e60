// The macro frame, the sub-command dispatcher, the command-line front end
// and the option helpers of command handlers.
#include "support/macro_frame.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/paged_buffer.h"
#include "support/convert.h"
#include "support/alerts.h"
#include "support/trace.h"

namespace qel {

namespace {


// The options that the pre-pass looks for, in this order.
enum PrePassRow { kPreLog, kPreLog2, kPreLog2273, kPreScript, kPreRows };

void Wipe(void* block) {
  if (block) OPENSSL_cleanse(block, MemSize(block));
}

void WipeAndFree(void* block) {
  Wipe(block);
  ObjDelete(block);
}

const char* TextOf(const OptRow* row) {
  return row && row->value.type == kValString && row->value.text ? row->value.text : nullptr;
}

bool Given(const OptRow* rows, const char* name) {
  const OptRow* row = OptGet(rows, name);
  return row && row->present;
}

}  // namespace

OptRow CommonOptions[] = {
    OptDef("h", kValSwitch),       OptDef("o", kValSwitch),    OptDef("s", kValSwitch),
    OptDef("script", kValString),  OptDef("log", kValString),  OptDef("log2", kValString),
    OptDef("log2273", kValString), OptEnd(),
};

u16 AlertOfSupport(u16 code) { return code == kNoMemory ? kAlertNoMemory : MapLibCode(code); }

// --- Trace level for one call ----------------------------------------------

namespace {

// Options whose values never reach the log: keys, IVs, seeds, PINs,
// passwords and the MAC keys of HASH.
const char* const kMacroSecretOptions[] = {"key1", "key2", "key3", "nk1",  "nk2", "nk3", "krc5", "nkrc5",
                                           "iv",   "seed", "pin",  "pwd",  "md1", "md2", nullptr};

void TraceLogNameSet(const char* name) { TraceSetLogName(name, static_cast<u32>(std::strlen(name))); }

// The copy without its trailing line feeds and blanks, for the argument record.
void CutTrailingBlanks(char* copy) {
  size_t n = std::strlen(copy);
  while (n && (copy[n - 1] == '\n' || copy[n - 1] == ' ')) copy[--n] = '\0';
}

// Copies the command and runs the pre-pass. Returns the copy (nullptr when
// memory runs out); *result receives a pre-pass alert, *flags the parse
// flags of the dispatch and *level the level of the argument record.
char* PrePass(const char* text, u32 length, u16* result, u32* flags, u16* level) {
  *flags = 0;
  char* copy = static_cast<char*>(MemAlloc(length));
  if (!copy) {
    *result = AlertSet(kAlertNoMemory);
    return nullptr;
  }
  std::memcpy(copy, text, length);
  OptRow rows[kPreRows + 1] = {OptDef("log", kValString), OptDef("log2", kValString),
                               OptDef("log2273", kValString), OptDef("script", kValString), OptEnd()};
  OptParse(copy, rows, kOptGoOn, nullptr);

  if (rows[kPreScript].present) {
    u32 fileLength = 0;
    void* file = nullptr;
    if (!TextOf(&rows[kPreScript]) || !*TextOf(&rows[kPreScript]))
      *result = AlertSet(kAlertBadValue);
    else
      file = OptReadFile(rows, "script", kUfText, nullptr, &fileLength, result);
    if (file) {
      uint64_t grown = static_cast<uint64_t>(length) + fileLength + 1;
      char* longer = grown < 0xFFFF0000ull ? static_cast<char*>(MemAlloc(static_cast<u32>(grown))) : nullptr;
      if (!longer) {
        *result = AlertSet(kAlertNoMemory);
        WipeAndFree(copy);
        copy = nullptr;
      } else {
        std::memcpy(longer, copy, length);
        longer[length] = ' ';
        std::memcpy(longer + length + 1, file, fileLength);
        WipeAndFree(copy);
        copy = longer;
        length = static_cast<u32>(grown);
        OptFreeValues(rows);
        for (OptRow& row : rows) row.present = 0;
        // Each option may now be given twice, and the first occurrence (the
        // command line's) is the one kept.
        *flags = kOptOneRepeat;
        OptParse(copy, rows, kOptGoOn | kOptOneRepeat, nullptr);
      }
      WipeAndFree(file);
    }
  }

  if (!*result) {
    u16 chosen = 0;
    const char* name = nullptr;
    if (rows[kPreLog2].present || rows[kPreLog2273].present) {
      chosen = 2;
      name = TextOf(&rows[kPreLog2]);
    } else if (rows[kPreLog].present) {
      chosen = 1;
      name = TextOf(&rows[kPreLog]);
    }
    if (chosen) {
      *level = chosen;
      if (name) {
        TraceLogNameSet(name);
        TraceSetLevel(chosen);
      }
    }
  }
  OptFreeValues(rows);
  return copy;
}

}  // namespace

u16 MacroRun(u16 id, const SubCmdRow* table, const char* text, const u32* length, u16* status) {
  u16 result = 0;
  StatusWord = 0;
  errno = 0;
  const u16 saved = TraceLevel();
  u16 argumentLevel = saved;
  u32 flags = 0;
  char* copy = nullptr;
  if (text && length) copy = PrePass(text, *length, &result, &flags, &argumentLevel);

  if (result == 0) {
    // The trace shows the command with the values of secret options masked,
    // in the entry record's watch as in the argument record; it lives until
    // the frame is closed.
    MemPtr<char> masked;
    u32 maskedLength = 0;
    if (TraceActive()) {
      const u32* shownLength = length;
      if (copy) {
        CutTrailingBlanks(copy);
        masked.reset(TraceMaskSecrets(copy, kMacroSecretOptions));
        maskedLength = masked ? static_cast<u32>(std::strlen(masked.get())) : 0;
        shownLength = masked ? &maskedLength : nullptr;
      }
      const uintptr_t words[] = {reinterpret_cast<uintptr_t>(masked.get()), reinterpret_cast<uintptr_t>(shownLength),
                                 reinterpret_cast<uintptr_t>(&result)};
      TraceEnter(id, words, 3);
      // Without memory for the masked copy nothing is written: never the
      // command in the clear.
      if (argumentLevel > 1 && masked) XtrPrintf(TraceContext, "Arguments: %s", masked.get());
    }
    if (!status) {
      result = AlertParam(2, 3);
    } else if (!text) {
      result = AlertParam(2, 1);
    } else if (!length) {
      result = AlertParam(5, 2);
    } else {
      u16 handled = 0;
      u16 code = CmdDispatch(copy, table, CommonOptions, &handled, flags);
      result = code ? AlertSet(AlertOfSupport(code)) : handled;
      TraceExit();
    }
  }
  WipeAndFree(copy);
  TraceSetLevel(saved);
  if (status) *status = result;
  return result;
}

u16 CmdDispatch(const char* text, const SubCmdRow* table, OptRow* common, u16* result, u32 flags) {
  u32 n = 0;
  while (table && table[n].name) ++n;
  MemPtr<const char*> names(static_cast<const char**>(MemAlloc(static_cast<u32>((n + 1) * sizeof(char*)))));
  if (!names) return kNoMemory;
  for (u32 i = 0; i < n; ++i) names.get()[i] = table[i].name;
  LexState lex{names.get(), kLexBlanks, kLexOptionWordChars, text, '"', '"', 0, kTokNone, nullptr, 0, 0};
  u16 code = LexNext(&lex);
  if (code == kNoMemory) return code;
  if (code || lex.token < kTokKeyword || lex.token >= kTokKeyword + n) {
    LexRelease(&lex);
    XtrRaise(nullptr, kCmdUnknown);
    return kCmdUnknown;
  }
  const SubCmdRow& row = table[lex.token - kTokKeyword];
  LexRelease(&lex);
  OptRow* merged = OptMerge(common, row.rows);
  if (!merged) return kNoMemory;
  code = OptParse(lex.pos, merged, flags, nullptr);
  if (!code && row.handler) {
    // The outputs the handler replaces take their names only when it
    // succeeds; when it fails the old files stay.
    const u32 mark = UfHoldReplacements();
    u16 handled = row.handler(merged);
    u16 settled = UfSettleReplacements(mark, handled == 0);
    *result = handled ? handled : settled;
  }
  for (u32 i = 0, k = OptCount(common); i < k; ++i) common[i].present = merged[i].present;
  OptFreeValues(merged);
  ObjDelete(merged);
  return code;
}

// --- Command-line front end ----------------------------------------------

const char kFrontBanner[] =
    "----------------------------------------------------------------------------\n"
    " LIBQEL - crittografia, certificati, archivi e compressione da riga comando\n"
    "----------------------------------------------------------------------------";

const UsageRow CommonUsage[] = {
    {"h", kValSwitch, "help"},
    {"log", kValString, "file di log"},
    {"s", kValSwitch, "silenzio monitor"},
    {"o", kValSwitch, "abilitazione sovrascrittura"},
    {"script", kValString, "nome file contenente i parametri"},
    {nullptr, 0, nullptr},
};

namespace {

// One line through the paragraph formatter onto the standard output: width
// 76, hanging indent 1 and the tab step at the column of the parenthesised
// text, so that a wrapped text goes on one column beyond that column.
void FrontLine(const std::string& line, u32 tabStep) {
  if (line.empty()) {
    UfPuts(nullptr, "\n");
    return;
  }
  MemPtr<PagedBuf> buf(BufNew());
  if (!buf) return;
  FmtParams p{line.c_str(), 76, 0, 0, tabStep, 1, kFmtLeft};
  if (FmtParagraph(&p, buf.get())) return;
  BufSeek(buf.get(), 0, kBufReadPos);
  MemPtr<char> text(BufTakeString(buf.get(), kBufUnknownLength));
  if (text) UfPuts(nullptr, text.get());
}

// `line`, blanks up to one column short of `column`, then a tab that the
// formatter turns into the blank before the parenthesised text. The tab is
// what makes a wrapped text line up under that column.
std::string At(std::string line, size_t column, const std::string& text) {
  if (line.size() + 1 < column) line.append(column - 1 - line.size(), ' ');
  return line + "\t(" + text + ")";
}

constexpr u32 kFunctionColumn = 12;

void PrintFunctions(const FrontDesc* desc) {
  char head[1024];
  std::snprintf(head, sizeof head, "\n%s\n%s\nUso: %s NOME_FUNZIONE (-h)\n\nFunzioni disponibili:\n\n", desc->title,
                kFrontBanner, desc->name);
  UfPuts(nullptr, head);
  for (const SubCmdRow* f = desc->commands; f && f->name; ++f)
    FrontLine(std::string(f->name) + "\t(" + (f->description ? f->description : "") + ")", kFunctionColumn);
  UfPuts(nullptr, "\n");
}

// "-name" and " arg" unless the option is a switch.
std::string UsageName(const char* name, u32 type) {
  return std::string("-") + name + (type == kValSwitch ? "" : " arg");
}

// The help line of an option row; a required one says so.
std::string UsageHelp(const OptRow& row) {
  std::string help = row.help ? row.help : "";
  if (static_cast<u8>(row.required)) help += help.empty() ? "obbligatorio" : ", obbligatorio";
  return help;
}

// "Uso: MACRO FUNCTION" (or "Uso: MACRO" for a single-command export) sets
// the column L of the options; their texts start at L + W, W being at least
// 12 and wide enough for every option as printed and one blank.
void PrintUsage(const FrontDesc* desc, const SubCmdRow* f) {
  char head[1024];
  std::snprintf(head, sizeof head, "\n%s\n%s\n", desc->title, kFrontBanner);
  UfPuts(nullptr, head);
  std::string first = std::string("Uso: ") + desc->name + (desc->single ? "" : std::string(" ") + f->name);
  size_t L = first.size();
  size_t W = 12;
  for (const OptRow* r = f->rows; r && r->name; ++r) W = std::max(W, UsageName(r->name, r->value.type).size() + 1);
  for (const UsageRow* u = CommonUsage; u->name; ++u) W = std::max(W, UsageName(u->name, u->type).size() + 1);
  u32 column = static_cast<u32>(L + W);
  FrontLine(At(first, column, f->description ? f->description : ""), column);
  for (const OptRow* r = f->rows; r && r->name; ++r)
    FrontLine(At(std::string(L, ' ') + UsageName(r->name, r->value.type), column, UsageHelp(*r)), column);
  // A common option that the sub-command lists itself is shown once, with
  // the sub-command's help.
  for (const UsageRow* u = CommonUsage; u->name; ++u)
    if (!OptGet(f->rows, u->name))
      FrontLine(At(std::string(L, ' ') + UsageName(u->name, u->type), column, u->help), column);
  UfPuts(nullptr, "\n");
}

// Parses the front end's help rows `h` and `s` over the text; true when
// `h` was given, *silent when `s` was.
bool HelpAsked(const char* text, bool* silent) {
  OptRow help[] = {OptDef("h", kValSwitch), OptDef("s", kValSwitch), OptEnd()};
  OptParse(text, help, kOptGoOn | kOptNoRequired, nullptr);
  *silent = help[1].present != 0;
  return help[0].present != 0;
}

bool Blank(const char* text) {
  while (*text && std::strchr(kLexBlanks, *text)) ++text;
  return *text == '\0';
}

}  // namespace

u16 MacroCall(const char* line, const FrontDesc* desc) {
  u16 result = 0;
  bool silent = false, helpShown = false;
  if (desc->single) {
    // No sub-command word: the whole text is the options of the one row.
    const SubCmdRow* f = desc->commands;
    while (f && f->name && std::strcmp(f->name, desc->single) != 0) ++f;
    if (!f || !f->name) return AlertSet(kAlertBadSubCommand);
    if (HelpAsked(line, &silent) || Blank(line)) {
      PrintUsage(desc, f);
      helpShown = true;
    }
  } else {
    u32 n = 0;
    while (desc->commands && desc->commands[n].name) ++n;
    MemPtr<const char*> names(static_cast<const char**>(MemAlloc(static_cast<u32>((n + 1) * sizeof(char*)))));
    if (!names) return AlertSet(kAlertNoMemory);
    for (u32 i = 0; i < n; ++i) names.get()[i] = desc->commands[i].name;
    LexState lex{names.get(), kLexBlanks, kLexKeyWordChars, line, '"', '"', '/', kTokNone, nullptr, 0, 0};
    u16 code = LexNext(&lex);
    if (!code && lex.token >= kTokKeyword && lex.token < kTokKeyword + n) {
      const SubCmdRow* f = &desc->commands[lex.token - kTokKeyword];
      if (HelpAsked(lex.pos, &silent) || Blank(lex.pos)) {
        PrintUsage(desc, f);
        helpShown = true;
      }
    } else {
      PrintFunctions(desc);
      helpShown = true;
      HelpAsked(line, &silent);
      if (!Blank(line)) result = AlertSet(kAlertBadSubCommand);
    }
    LexRelease(&lex);
  }
  if (!silent && !helpShown) {
    char head[1024];
    std::snprintf(head, sizeof head, "%s\n%s\n", desc->title, kFrontBanner);
    UfPuts(nullptr, head);
  }
  if (!helpShown && result == 0) {
    u32 length = static_cast<u32>(std::strlen(line));
    desc->macro(line, &length, &result);
  }
  if (!silent) {
    char text[128];
    AlertText(result, text);
    char out[256];
    std::snprintf(out, sizeof out, "RISULTATO = (%d) %s\n\n", result, text);
    UfPuts(nullptr, out);
  }
  std::fflush(stdout);
  return result;
}

u16 MacroMain(int argc, const char* const* argv, const FrontDesc* desc) {
  char* line = ArgvToCmd(argc, argv);
  if (!line) return AlertSet(AlertOfSupport(XtrLastAlert(nullptr)));
  u16 result = MacroCall(line, desc);
  WipeAndFree(line);
  return result;
}

// --- Files named by options ----------------------------------------------

UfFile* OptOpenFile(const OptRow* rows, const char* name, u32 mode, const UfConv* conv, u16* status) {
  // Without o an existing file is refused; with o a file that is only
  // written replaces the old one when the command succeeds.
  if ((mode & kUfWrite) && !Given(rows, "o")) mode |= kUfMustNotExist;
  else if ((mode & kUfReadWrite) == kUfWrite) mode |= kUfReplace;
  u16 code = 0;
  UfFile* f = UfOpen(TextOf(OptGet(rows, name)), mode, conv, &code);
  if (status) *status = code;
  return f;
}

void* OptReadFile(const OptRow* rows, const char* name, u32 mode, const UfConv* conv, u32* length, u16* status) {
  u16 code = 0;
  void* block = UfReadAll(TextOf(OptGet(rows, name)), mode | kUfRead, conv, length, &code);
  if (status) *status = code;
  return block;
}

u16 OptWriteFile(const OptRow* rows, const char* name, u32 mode, const UfConv* conv, const void* data, u32 n) {
  u16 code = 0;
  UfFile* f = OptOpenFile(rows, name, mode | kUfWrite, conv, &code);
  if (!f) return code;
  u16 wrote = UfWrite(f, data, n);
  u16 closed = UfClose(f);
  return wrote ? wrote : closed;
}

// --- Keys ------------------------------------------------------------------

u16 OptKeys(OptRow* rows, u8* keys[6], u8* store, u32 bytes) {
  struct KeyOption {
    const char* name;
    u8 slot;
    u8 group;  // 0 key1-key3, 1 nk1-nk3, 2 krc5, 3 nkrc5
  };
  static constexpr KeyOption kKeys[] = {{"key1", 0, 0}, {"key2", 1, 0}, {"key3", 2, 0}, {"nk1", 3, 1},
                                        {"nk2", 4, 1},  {"nk3", 5, 1},  {"krc5", 1, 2}, {"nkrc5", 4, 3}};
  if (bytes > 8) bytes = 8;  // a slot holds 8 bytes
  for (int i = 0; i < 6; ++i) keys[i] = nullptr;
  bool given[8] = {};
  bool group[4] = {};
  for (int i = 0; i < 8; ++i) {
    OptRow* row = OptGet(rows, kKeys[i].name);
    if (!row || !row->present) continue;
    row->present = 1;
    given[i] = true;
    group[kKeys[i].group] = true;
    u8* slot = store + 8 * kKeys[i].slot;
    keys[kKeys[i].slot] = slot;
    const char* text = TextOf(row);
    OptHexDecode(text ? text : "", slot, bytes);
  }
  if ((group[0] && group[2]) || (group[1] && group[3])) return AlertSet(kAlertBadOption);
  for (int first : {0, 3}) {
    bool one = given[first], two = given[first + 1], three = given[first + 2];
    if (two != three || (two && !one)) return AlertSet(kAlertMissingOption);
  }
  return 0;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of "/hh" at `text`, or -1.
int EscapedByte(const char* text) {
  if (text[0] != '/') return -1;
  int high = HexDigit(text[1]);
  if (high < 0) return -1;
  int low = HexDigit(text[2]);
  return low < 0 ? -1 : high * 16 + low;
}

}  // namespace

void OptHexDecode(const char* text, u8* out, u32 size) {
  std::memset(out, 0, size);
  for (u32 i = 0; *text && i < size; ++i) {
    int byte = EscapedByte(text);
    if (byte >= 0) {
      out[i] = static_cast<u8>(byte);
      text += 3;
    } else {
      out[i] = static_cast<u8>(*text++);
    }
  }
}

u16 HexUnescape(const char* text, u8* out, u32* length) {
  if (StatusWord) return StatusWord;
  size_t n = std::strlen(text);
  if (n > 65535) {
    *length = 0;
    return AlertSet(kAlertBadSyntax);
  }
  u32 produced = 0;
  for (size_t i = 0; i < n && StatusWord == 0;) {
    if (text[i] != '/') {
      out[produced++] = static_cast<u8>(text[i++]);
      continue;
    }
    int byte = EscapedByte(text + i);
    if (byte < 0) {
      *length = 0;
      AlertSet(kAlertBadSyntax);
      break;
    }
    out[produced++] = static_cast<u8>(byte);
    i += 3;
  }
  if (StatusWord == 0) *length = produced;
  return StatusWord;
}

// --- Translation tables ----------------------------------------------------

u16 OptXtbl(const OptRow* rows, const char* output, UfConv** conv) {
  UfConv* record = static_cast<UfConv*>(MemAlloc(sizeof(UfConv)));
  *conv = record;
  if (!record) return AlertSet(kAlertNoMemory);
  const OptRow* xtbl = OptGet(rows, "xtbl");
  const OptRow* bin = OptGet(rows, "bin");
  bool xtblGiven = xtbl && xtbl->present, binGiven = bin && bin->present;
  if (xtblGiven && binGiven) return AlertSet(kAlertBadOption);
  if (xtblGiven) {
    u32 size = 0;
    u16 code = 0;
    u8* table = static_cast<u8*>(UfReadAll(TextOf(xtbl), 1, nullptr, &size, &code));
    if (!table) return code;
    if (size < 256) {
      ObjDelete(table);
      return AlertSet(kAlertTableSize);
    }
    record->table = table;
  } else if ((xtbl || bin) && !binGiven) {
    // Options that may choose a table but did not: the built-in one.
    record->table = AsciiToEbcdic.data();
  }
  if (output) {
    const OptRow* out = OptGet(rows, output);
    if (out && out->present && !Given(rows, "o") && TextOf(out) && UfExists(TextOf(out)))
      return AlertSet(kAlertOutputExists);
  }
  return 0;
}

void XtblFree(const OptRow*, UfConv* conv) {
  if (!conv) return;
  if (conv->table && conv->table != AsciiToEbcdic.data()) ObjDelete(const_cast<u8*>(conv->table));
  ObjDelete(conv);
}

// --- Line tables -------------------------------------------------------------

u16 LineTableAlloc(char** table, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    table[i] = static_cast<char*>(MemAlloc(kLineBytes));
    if (!table[i]) return AlertSet(AlertOfSupport(XtrLastAlert(nullptr)));
  }
  table[n] = nullptr;
  return 0;
}

void LineTableFree(char** table) {
  for (u32 i = 0; table[i]; ++i) {
    ObjDelete(table[i]);
    table[i] = nullptr;
  }
}

// --- Printing ----------------------------------------------------------------

u16 PrintBox(UfFile* file, const char* title) {
  const std::string rule = "+" + std::string(76, '-') + "+\n";
  std::string box;
  if (title) {
    // A title wider than the box is cut to its width.
    size_t n = std::min<size_t>(std::strlen(title), 76);
    if (file && UfTell(file, kUfWrite) != 0) box += "\n";
    size_t before = (76 - n) / 2;
    box += rule;
    box += "+" + std::string(before, ' ') + std::string(title, n) + std::string(76 - before - n, ' ') + "+\n";
    box += rule;
    box += "\n";
  } else {
    box = "\n" + rule + "\n";
  }
  UfPuts(file, box.c_str());
  return 0;
}

u16 HexDumpLine(UfFile* file, u32 level, const char* label, u32 column, const char* text) {
  if (column & 1) ++column;
  const u32 indent = 2 * level + 2;
  std::string line(indent, ' ');
  line += label;
  if (!text) {
    if (level == 0) line[0] = '-';
    line += "\n";
    return UfPuts(file, line.c_str());
  }
  // The text starts `column - 2 * level` characters into the unindented
  // line, after a leader of '_' (at least one, so a blank always parts the
  // label from the text).
  std::string body = label;
  size_t at = column > 2 * level ? column - 2 * level : 0;
  size_t leaderStart = body.size();
  body.append(body.size() < at ? at - body.size() : 1, '_');
  size_t leaderEnd = body.size();
  body += text;
  body += "\n";
  MemPtr<PagedBuf> buf(BufNew());
  if (!buf) return AlertSet(kAlertNoMemory);
  u32 width = 76 > 2 * level ? 76 - 2 * level : 1;
  FmtParams p{body.c_str(), width, indent, 0, 0, static_cast<u32>(at), kFmtLeft};
  if (u16 code = FmtParagraph(&p, buf.get())) return AlertSet(AlertOfSupport(code));
  BufSeek(buf.get(), 0, kBufReadPos);
  MemPtr<char> wrapped(BufTakeString(buf.get(), kBufUnknownLength));
  if (!wrapped) return AlertSet(kAlertNoMemory);
  char* out = wrapped.get();
  // The leader sits on the first line, right after the indent and label.
  size_t lineLength = std::strcspn(out, "\n");
  for (size_t i = indent + leaderStart; i < indent + leaderEnd && i < lineLength; ++i)
    out[i] = i + 1 == indent + leaderEnd ? ' ' : '.';
  if (level == 0 && out[0]) out[0] = '-';
  return UfPuts(file, out);
}

u16 PrintHexField(UfFile* file, const char* label, const u8* bytes, u32 n, u32 column) {
  MemPtr<char> hex(static_cast<char*>(MemAlloc(2 * n + 1)));
  if (!hex) return AlertSet(kAlertNoMemory);
  u32 length = 0;
  u16 status = 0;
  RHEX(bytes, &n, hex.get(), &length, &status);
  if (status) return status;
  HexDumpLine(file, 0, label, column, hex.get());
  return 0;
}

u16 UsvToHex(const u16* usv, char* out, u32* length) {
  u32 count = usv ? usv[0] : 0;
  MemPtr<u8> bytes(static_cast<u8*>(MemAlloc(2 * count + 2)));
  if (!bytes) return AlertSet(kAlertNoMemory);
  u32 n = 0;
  u16 status = 0;
  USVTOBA(usv, bytes.get(), &n, &status);
  if (status) return status;
  RHEX(bytes.get(), &n, out, length, &status);
  return status;
}

char* UsvToText(const u16* usv) {
  u32 words = usv ? usv[0] : 0;
  u32 size = 4 * words + 1 > 128 ? 4 * words + 1 : 128;
  char* text = static_cast<char*>(MemAlloc(size + 24));
  if (!text) {
    AlertSet(kAlertNoMemory);
    return nullptr;
  }
  u32 length = 0;
  if (UsvToHex(usv, text, &length)) {
    text[0] = '\0';
    return text;
  }
  text[length] = '\0';
  if (words <= 2) {
    unsigned long value = 0;
    for (u32 i = 1; i <= words; ++i) value = (value << 16) | usv[i];
    std::snprintf(text + length, 24, " (%lu)", value);
  }
  return text;
}

u16 HexToUsv(const char* hex, const u32* length, u16* usv) {
  constexpr u32 kRoom = 2052;
  if (length && *length > 2 * kRoom) return AlertSet(kAlertBadLength);
  u8 bytes[kRoom];
  u32 n = 0;
  u16 status = 0;
  EHEX(hex, length, bytes, &n, &status);
  if (status) return status;
  BATOUSV(bytes, &n, usv, &status);
  return status;
}

bool IsTextLike(const u8* bytes, u32 n) {
  if (n == 0) return false;
  uint64_t count = 0;
  for (u32 i = 0; i < n; ++i) {
    u8 c = bytes[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++count;
  }
  return 100 * count / n > 40;
}

}  // namespace qel
