// Command lines as a host may pass them: the input is cut at its first zero
// byte and dispatched to a table of every option type, parsed on its own
// with and without going on after errors, and read by the front end's
// lexer with its escape character. Nothing may read or write outside its
// buffers; the first error must not depend on going on after it; a handler
// runs only on a clean parse and sees well-formed values.
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/macro_frame.h"
#include "support/option_parser.h"
#include "support/alerts.h"

namespace {

using namespace qel;

const OptRow kRows[] = {OptDef("fin", kValString, 1),
                        OptDef("fout", kValString),
                        OptDef("mode", kValShort | kValUnsigned),
                        OptDef("n", kValLong),
                        OptDef("big", kValLong | kValUnsigned),
                        OptDef("d", kValDouble),
                        OptDef("date", kValDate),
                        OptDef("sw", kValSwitch),
                        OptEnd()};

u16 Check(OptRow* rows) {
  for (OptRow* row = rows; row->name; ++row) {
    if (row->value.type == kValString && row->value.text) {
      if (std::strlen(row->value.text) != row->value.length || row->value.length == 0 || row->value.length > 511)
        std::abort();
    }
  }
  if (!OptGet(rows, "fin")->present) std::abort();  // a required option
  return 0;
}

const SubCmdRow kTable[] = {{"copy", kRows, Check}, {"noop", nullptr, nullptr}, SubCmdEnd()};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));

  u16 handled = 0;
  CmdDispatch(text.c_str(), kTable, CommonOptions, &handled, 0);
  CmdDispatch(text.c_str(), kTable, CommonOptions, &handled, kOptOneRepeat);

  for (u32 flags : {0u, kOptOneRepeat, kOptNoRequired}) {
    OptRow once[sizeof kRows / sizeof kRows[0]];
    OptRow goOn[sizeof kRows / sizeof kRows[0]];
    std::memcpy(once, kRows, sizeof kRows);
    std::memcpy(goOn, kRows, sizeof kRows);
    u16 first = OptParse(text.c_str(), once, flags, nullptr);
    u16 kept = OptParse(text.c_str(), goOn, flags | kOptGoOn, nullptr);
    if (first != kept) std::abort();
    OptFreeValues(once);
    OptFreeValues(goOn);
  }

  static const char* const kNames[] = {"copy", "noop", nullptr};
  LexState lex{kNames, kLexBlanks, kLexKeyWordChars, text.c_str(), '"', '"', '/', kTokNone, nullptr, 0, 0};
  for (int i = 0; i < 64; ++i) {
    const char* before = lex.pos;
    u16 code = LexNext(&lex);
    if (lex.pos < before || lex.pos > text.c_str() + text.size()) std::abort();
    if (code || lex.token == kTokEnd) break;
  }
  LexRelease(&lex);
  ResetAlertsForTests();
  return 0;
}
