// Listing lines and totals (listing.h).
#include "arkon/listing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "arkon/dates.h"
#include "arkon/library_format.h"
#include "arkon/platform.h"
#include "arkon/result_file.h"
#include "arkon/results.h"
#include "arkon/run_state.h"

namespace qel::arkon {
namespace {

// Every line of the listing starts with a newline and does not end with one, so PrintResultLine
// can append its figures to the name already on the line. The groups of dashes follow the printf
// widths used below and have to change with them.
constexpr const char* kFullRule =
    "\n------------------------------------------------------------------------------";
constexpr const char* kCompressRule = "\n--------------------------------- ---------- ---------- ------ ------ --------";
constexpr const char* kViewRule = "\n--------------------------------- ---------- ---------- ------ ---------------";
constexpr const char* kNameTitle = "\nNome File Compresso               ";
constexpr const char* kCmpTitle = "Lun. Orig. Lun. Comp.   %Cmp";
constexpr const char* kDcpTitle = "Lun. Comp. Lun. Orig.   %Dcp";
// The largest ratio that fits %6.1f: 9999.9 takes six characters, 10000.0 would take seven and
// push the next columns to the right.
constexpr double kRatioShown = 9999.9;

bool CompressOrExtract(char c) { return c == 'C' || c == 'D'; }

void Titles(char command, u32 counter) {
  if (command == 'K') {
    std::fputs(kFullRule, stdout);
    return;
  }
  bool timed = CompressOrExtract(command);
  // The first titles open with the full rule; repeated ones open with the column rule, which
  // closes the rows above them.
  std::fputs(counter == 1 ? kFullRule : timed ? kCompressRule : kViewRule, stdout);
  std::fputs(kNameTitle, stdout);
  std::fputs(command == 'C' || command == 'V' ? kCmpTitle : kDcpTitle, stdout);
  std::fputs(timed ? "  Tempo Kb/Sec" : "      Ambiente", stdout);
  std::fputs(timed ? kCompressRule : kViewRule, stdout);
}

// Counts the line; true when titles are due before it.
bool CountLine(RunState& run) {
  // The callers count before they test for silence, so filesHandled is right in silent runs too.
  // Titles are due on the first line and then whenever the new count is a multiple of
  // kTitlesEvery.
  u32 before = run.filesHandled++;
  return before == 0 || run.filesHandled % kTitlesEvery == 0;
}

}  // namespace

std::string Upcased(std::string_view text) {
  std::string out(text);
  // Changes the letters a to z alone, whatever the locale; other bytes pass through as they are.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ListingName(std::string_view name) {
  std::string out = Upcased(name);
  // A long name loses its beginning, so the file name at its end stays visible; the three dots are
  // counted in the width.
  if (out.size() > kListingNameWidth) out = "..." + out.substr(out.size() - (kListingNameWidth - 3));
  return out;
}

std::string MemberDisplayName(const RunState& run) { return SepToNative(run.file.path) + run.file.name; }

double CompressionRatio(u32 original, u32 member) {
  // 1000 bytes stored in 250 give 75.0. The absolute value means a member that grew from 1000 to
  // 1200 shows 20.0 with no sign. Multiplying by 100.0 first moves the sum to double, so large
  // lengths do not overflow, and an empty file gives 0.
  return original == 0 ? 0.0 : std::fabs(100.0 - 100.0 * member / original);
}

double DecompressionRatio(u32 original, u32 member) {
  // Here the growth is measured against the member: 250 bytes giving 1000 show 300.0. Small
  // members of long files can pass kRatioShown.
  return member == 0 ? 0.0 : std::fabs(100.0 - 100.0 * original / member);
}

long ElapsedSeconds(RunState& run) {
  long elapsed = static_cast<long>(TimeToLocal(run, CurTime())) - static_cast<long>(run.fileStart);
  // Both times are local seconds. Zero is raised to 1 because Speed divides by the result.
  return elapsed == 0 ? 1 : elapsed;
}

double Speed(u32 original, long seconds) { return static_cast<double>(original) / seconds / 1024.0; }

// Leaves the line open after the name; PrintResultLine completes it for the same member.
void PrintColumns(RunState& run) {
  bool due = CountLine(run);
  if (run.opt.silent) return;
  if (due) Titles(run.opt.command, run.filesHandled);
  std::printf("\n%-34s", ListingName(MemberDisplayName(run)).c_str());
}

// Takes the name from run.fileList and not from run.file; index must be a valid position in that
// list.
void PrintColumnsCmp(RunState& run, size_t index) {
  bool due = CountLine(run);
  if (run.opt.silent) return;
  if (due) Titles('C', run.filesHandled);
  std::printf("\n%-34s", ListingName(run.fileList[index]).c_str());
}

void PrintResultLine(RunState& run) {
  const OptionBlock& opt = run.opt;
  const FileHeader& h = run.file;
  // The larger code is shown: with run.result 0 and fileResult 2 the line reports 2.
  int code = std::max(run.result, run.fileResult);
  // The quick line is written even in a silent run. If it fails, its code becomes the result of
  // the run only when no earlier one is set.
  if (opt.esito && PrintQuickLine(run, code) != kResultOk && run.result == kResultOk)
    code = run.result = kResultEsitoWrite;
  if (!opt.silent) {
    char c = opt.command;
    // Starts a new line padded to the width of the name column, so the figures still fall under
    // their titles.
    if ((opt.listing & kListDates) && c != 'V') std::printf("\n%-34s", " ");
    if (code != kResultOk) {
      std::printf("%s", ResultTextOf(code));
    } else {
      // C and V print the original length first and the other commands the member length first,
      // matching kCmpTitle and kDcpTitle.
      if (c == 'C' || c == 'V') {
        std::printf("%10lu %10lu %6.1f", static_cast<unsigned long>(h.originalLength),
                    static_cast<unsigned long>(h.memberLength), CompressionRatio(h.originalLength, h.memberLength));
      } else {
        std::printf("%10lu %10lu", static_cast<unsigned long>(h.memberLength),
                    static_cast<unsigned long>(h.originalLength));
        double ratio = DecompressionRatio(h.originalLength, h.memberLength);
        if (ratio > kRatioShown)
          std::printf(" %s", "++++++");
        else
          std::printf(" %6.1f", ratio);
      }
      if (CompressOrExtract(c)) {
        long seconds = ElapsedSeconds(run);
        std::printf(" %6ld %6.1f", seconds, Speed(h.originalLength, seconds));
      } else {
        std::printf("%14s", Environment(h.origin).name);
      }
    }
  }
  // The file's result is passed on and cleared so that it does not mark the next file; run.result
  // stays. A deleted file is not remembered as a failure in lastFileResult.
  if (run.fileResult != kResultOk) {
    if (run.fileResult != kResultDeleted) run.lastFileResult = run.fileResult;
    run.fileResult = kResultOk;
  }
}

void PrintTotals(RunState& run) {
  const OptionBlock& opt = run.opt;
  const LibHeader& lib = run.lib;
  if (opt.silent) return;
  char c = opt.command;
  // R gets neither the length columns nor their titles, just the name and the member count.
  bool forward = c == 'C' || c == 'V';
  std::fputs(kFullRule, stdout);
  std::fputs("\nNome Libreria ArKon               ", stdout);
  if (c != 'R') std::fputs(forward ? kCmpTitle : kDcpTitle, stdout);
  std::fputs("  Numero Files", stdout);
  std::fputs(kViewRule, stdout);
  std::printf("\n%-34s", ListingName(opt.library).c_str());
  // The library's size is its end offset, so the ratio includes the 51-byte library header: 1000
  // original bytes with an end offset of 351 show 64.9.
  if (forward)
    std::printf("%10lu %10lu %6.1f", static_cast<unsigned long>(lib.totalOriginal),
                static_cast<unsigned long>(lib.endOffset), CompressionRatio(lib.totalOriginal, lib.endOffset));
  else if (c != 'R')
    std::printf("%10lu %10lu %6.1f", static_cast<unsigned long>(lib.endOffset),
                static_cast<unsigned long>(lib.totalOriginal), DecompressionRatio(lib.totalOriginal, lib.endOffset));
  std::printf("%14u", static_cast<unsigned>(lib.memberCount));
  std::fputs(kFullRule, stdout);
  if (opt.noLogo) std::fputs("\n", stdout);
}

}  // namespace qel::arkon
