// Archiver command texts as a caller may pass them: split into words and
// parsed into the option block. Nothing may read or write outside its
// buffers, and a clean parse must leave an option block within its limits.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arkon/library_format.h"
#include "arkon/option_parser.h"
#include "arkon/program.h"
#include "arkon/run_state.h"

namespace {

using namespace qel::arkon;

void Check(const RunState& run) {
  const OptionBlock& opt = run.opt;
  if (opt.typeHelp) return;
  bool typeOk = opt.type <= kTypeLastModel || opt.type == kTypeRaw;
  if (!IsCommand(opt.command) || opt.command == 'A' || !typeOk || opt.library.empty() || opt.library.size() > 255 ||
      opt.esitoName.size() > 119 || opt.newNameText.size() > 255 || opt.newPathText.size() > 256 ||
      opt.text.size() > 255 || opt.excludePattern.size() > 255 || opt.filePwd.length > 256 ||
      opt.libPwd.length > 256 || opt.newLibPwd.length > 256 || (opt.listFile && opt.command != 'C') ||
      (opt.newName && opt.listFile))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  static RunState run;
  std::string text(reinterpret_cast<const char*>(data), size);
  run.words.assign(1, "ARKON");
  if (text.size() <= kMaxCommandText && SplitCmdLine(text, run.words)) {
    if (run.words.size() > kMaxWords) std::abort();
    for (const std::string& word : run.words)
      if (word.empty() || word.size() > kMaxWordLength) std::abort();
    ResetState(run);
    if (run.words.size() > 1 && ParseOptions(run) == 0) Check(run);
  }
  WipeSecrets(run);
  return 0;
}
