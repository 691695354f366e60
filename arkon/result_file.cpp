// The result file (result_file.h).
#include "arkon/result_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "arkon/dates.h"
#include "arkon/library_format.h"
#include "arkon/listing.h"
#include "arkon/passwords.h"
#include "arkon/platform.h"
#include "arkon/results.h"
#include "arkon/run_state.h"

namespace qel::arkon {
namespace {

// The largest value "%6.1f" prints in six characters; 10000.0 would take seven and push the later
// columns one place to the right.
constexpr double kRatioShown = 9999.9;

// The mode matters for result 6 alone: R reports it as 206, the other commands as 156.
int EsitoMode(const RunState& run) { return run.opt.command == 'R' ? kEsitoRebuild : 0; }

}  // namespace

// The figures come from run.file as it stands, so the member's header, or R's placeholder for a
// lost stretch, must still be there.
i16 PrintQuickLine(RunState& run, int code) {
  const OptionBlock& opt = run.opt;
  const FileHeader& h = run.file;
  std::FILE* out = run.esito.get();
  if (!out) return kResultEsitoWrite;
  char c = opt.command;
  if (opt.noLogo)
    std::fprintf(out, "%03d", EsitoCode(code, EsitoMode(run)));
  else
    std::fprintf(out, "%02d ", code);
  run.resultLineWritten = true;
  std::fprintf(out, "%-60s ", Upcased(opt.newPath ? opt.newPathText : SepToNative(h.path)).c_str());
  std::fprintf(out, "%-60s", Upcased(opt.newName ? opt.newNameText : std::string(h.name)).c_str());
  // A restored member ends with 54, not 0, so R needs its own condition to show figures; without
  // -NOLOGO its lines stay blank here.
  if ((code == kResultOk && c != 'K') || (opt.noLogo && c == 'R')) {
    if (c == 'D') {
      std::fprintf(out, " %9lu %9lu", static_cast<unsigned long>(h.memberLength),
                   static_cast<unsigned long>(h.originalLength));
      double ratio = DecompressionRatio(h.originalLength, h.memberLength);
      if (ratio > kRatioShown)
        std::fprintf(out, " %s", "++++++");
      else
        std::fprintf(out, " %6.1f", ratio);
    } else {
      std::fprintf(out, " %9lu %9lu %6.1f", static_cast<unsigned long>(h.originalLength),
                   static_cast<unsigned long>(h.memberLength), CompressionRatio(h.originalLength, h.memberLength));
    }
    if (c == 'C' || c == 'D') {
      long seconds = ElapsedSeconds(run);
      std::fprintf(out, " %6ld %6.1f", seconds, Speed(h.originalLength, seconds));
    } else {
      // Fills the width of seconds and speed, 1+6+1+6 = 14, so that the columns after it keep
      // their place.
      std::fprintf(out, "%14s", "");
    }
    char time[9], date[11];
    FormatDate(h.compressed, time, date);
    // A member without a password carries the check derived from its compression date, so the
    // comparison value is rebuilt from that date.
    u8 blank[kPasswordCheckSize];
    BlankPasswordCheck(h.compressed, blank);
    bool noPassword = std::memcmp(blank, h.passwordCheck, sizeof blank) == 0;
    std::fprintf(out, " %-8s %02d %08lX %8s %8s %3s", Environment(h.origin).name, h.type,
                 static_cast<unsigned long>(h.checkValue), date, time, noPassword ? "NO " : "SI ");
  } else {
    // 84 is 27 for sizes and ratio, 14 for seconds and speed, and 43 for the rest.
    std::fprintf(out, "%84s", " ");
  }
  std::fputs("\n", out);
  // The stream's error flag stays set once raised, so one test covers every write above.
  return std::ferror(out) ? kResultEsitoWrite : kResultOk;
}

i16 PrintClosingLine(RunState& run) {
  std::FILE* out = run.esito.get();
  if (!out) return kResultEsitoWrite;
  int code = std::max(run.result, run.lastFileResult);
  // Three characters of code and 206 blanks make 209, the length of a blank-filled file line:
  // 3+61+60+84 and its line feed.
  if (run.opt.noLogo)
    std::fprintf(out, "%03d%206s", EsitoCode(code, EsitoMode(run)), "");
  else
    std::fprintf(out, "%02d %206s", code, "");
  return std::ferror(out) ? kResultEsitoWrite : kResultOk;
}

}  // namespace qel::arkon
