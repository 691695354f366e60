// The presence check of C, the replacement of members under -O and the
// command K (commands.h): both rewrites copy the members that stay, byte
// for byte with their headers, into a temporary library beside the
// library, which then takes the library's place.
#include <cerrno>
#include <cstring>

#include "arkon/commands.h"
#include "arkon/file_layer.h"
#include "arkon/library_format.h"
#include "arkon/listing.h"
#include "arkon/platform.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon/selection.h"

namespace qel::arkon {
namespace {

void CloseLibrary(RunState& run) {
  if (run.library.Close() != 0 && run.result == kResultOk) run.result = kResultLibClose;
}

// The directory and the name pattern a compression concerns: the -NP path
// and the -NN name when given.
std::string RunDirectory(const RunState& run) {
  const OptionBlock& opt = run.opt;
  return opt.command == 'C' && opt.newPath ? opt.newPathText : std::string(SkipDrive(opt.dirPart));
}

std::string RunPattern(const RunState& run) {
  const OptionBlock& opt = run.opt;
  return opt.command == 'C' && opt.newName ? opt.newNameText : opt.pattern;
}

// A rewrite's totals start afresh; dates, password check and reserved
// bytes stay. Returns the old member count, which the walk goes by.
u16 RestartTotals(RunState& run) {
  u16 members = run.lib.memberCount;
  run.lib.totalOriginal = 0;
  run.lib.endOffset = kLibHeaderSize;
  run.lib.memberCount = 0;
  return members;
}

// The temporary library with the library's permissions and a placeholder
// header; empty (with the result set) when either fails.
Stream StartTempLib(RunState& run) {
  Stream temp = OpenTempLib(run);
  if (!temp) return temp;
  CopyFileMode(run.opt.library, temp.get());
  WriteLibHeader(run, temp.get());
  return temp;
}

// The final header of the temporary library, then its close.
void EndTempLib(RunState& run, Stream& temp) {
  if (!temp) return;
  bool wasOk = run.result == kResultOk;
  if (run.result == kResultOk) {
    if (std::fseek(temp.get(), 0, SEEK_SET) != 0)
      run.result = std::ferror(temp.get()) ? kResultLibWrite : kResultPosition;
    else
      WriteLibHeader(run, temp.get());
  }
  if (temp.Close() != 0 && wasOk) run.result = kResultLibClose;
}

// The list entry that the current member would replace, or -1: its path
// below the run's directory followed by its name (or, with -NN, by the one
// file the command names).
long ReplacedEntry(RunState& run, size_t count) {
  const FileHeader& h = run.file;
  std::string rest;
  if (!MatchSubpath(run, &rest, RunDirectory(run))) return -1;
  if (run.opt.newName) {
    if (CmpPath(h.name, run.opt.newNameText) != 0) return -1;
    return BSearchName(rest + run.opt.pattern, run.fileList, count);
  }
  if (!WildMatch(h.name, run.opt.pattern) || Excluded(run, h.name)) return -1;
  return BSearchName(rest + h.name, run.fileList, count);
}

}  // namespace

void ReplaceLibrary(RunState& run) {
  if (run.tempLibPath.empty()) return;
  if (run.result == kResultOk && !RenameFile(run.tempLibPath, run.opt.library)) run.result = kResultLibReplace;
  if (run.result != kResultOk) RemoveFile(run.tempLibPath);
  run.tempLibPath.clear();
}

void CheckPresent(RunState& run, size_t count) {
  const OptionBlock& opt = run.opt;
  if (OpenLibrary(run, opt.library, "rb")) {
    ReadLibHeader(run, run.library.get());
    if (run.result == kResultOk && FindMember(run)) {
      if (!opt.overwrite) {
        MarkPresent(run, count);
        CloseLibrary(run);
      } else {
        RemoveReplaced(run, count);
        CloseLibrary(run);
        ReplaceLibrary(run);
      }
    } else {
      CloseLibrary(run);
    }
    return;
  }
  // A library is created only where none exists: a library that is there
  // but cannot be read stays as it is (25).
  if (run.result != kResultLibOpenRead || PathExists(opt.library)) return;
  run.result = kResultOk;
  if (!OpenLibrary(run, opt.library, "wbx")) return;
  InitLibHeader(run);
  WriteLibHeader(run, run.library.get());
  CloseLibrary(run);
  if (run.result != kResultOk) RemoveFile(opt.library);
}

bool FindMember(RunState& run) {
  if (run.opt.listFile) return true;
  std::string dir = SepToInternal(RunDirectory(run));
  std::string pattern = RunPattern(run);
  uint64_t offset = kLibHeaderSize;
  for (u32 n = 0; n < run.lib.memberCount; ++n) {
    if (!SeekLibrary(run, offset) || ReadMemberHeader(run, run.library.get()) == 0) return false;
    const FileHeader& h = run.file;
    if ((CmpPath(h.path, dir) == 0 || run.opt.subpaths) && WildMatch(h.name, pattern) && !Excluded(run, h.name))
      return SeekLibrary(run, kLibHeaderSize);
    offset += h.memberLength;
  }
  return false;
}

void MarkPresent(RunState& run, size_t count) {
  uint64_t offset = kLibHeaderSize;
  for (u32 n = 0; n < run.lib.memberCount && run.result == kResultOk; ++n) {
    if (!SeekLibrary(run, offset) || ReadMemberHeader(run, run.library.get()) == 0) return;
    offset += run.file.memberLength;
    long index = ReplacedEntry(run, count);
    if (index < 0 || run.present[index]) continue;
    run.fileResult = kResultAlreadyPresent;
    ReportSkipped(run, static_cast<size_t>(index));
  }
}

void RemoveReplaced(RunState& run, size_t count) {
  u16 members = RestartTotals(run);
  Stream temp = StartTempLib(run);
  uint64_t offset = kLibHeaderSize;
  for (u32 n = 0; n < members && run.result == kResultOk; ++n) {
    if (!SeekLibrary(run, offset) || ReadMemberHeader(run, run.library.get()) == 0) break;
    offset += run.file.memberLength;
    long index = ReplacedEntry(run, count);
    // A member goes only when the file that replaces it can be read now.
    if (index >= 0 && FileExists(run.opt.rootPrefix + run.opt.dirPart + run.fileList[index])) continue;
    CopyMember(run, temp.get(), run.file.memberLength);
  }
  EndTempLib(run, temp);
}

void CmdDelete(RunState& run) {
  if (!OpenLibrary(run, run.opt.library, "rb")) return;
  ReadLibHeader(run, run.library.get());
  if (run.result != kResultOk) {
    CloseLibrary(run);
    return;
  }
  if (!FindMember(run)) {
    CloseLibrary(run);
    if (run.result == kResultOk) run.result = kResultNotInLibrary;
  } else {
    DeleteMembers(run);
    CloseLibrary(run);
    ReplaceLibrary(run);
  }
  PrintTotals(run);
}

void DeleteMembers(RunState& run) {
  u16 members = RestartTotals(run);
  Stream temp = StartTempLib(run);
  uint64_t offset = kLibHeaderSize;
  for (u32 n = 0; n < members && run.result == kResultOk; ++n) {
    if (!SeekLibrary(run, offset) || ReadMemberHeader(run, run.library.get()) == 0) break;
    offset += run.file.memberLength;
    if (SelectMember(run, false)) {
      PrintColumns(run);
      if (!SeekLibrary(run, offset)) break;
      run.fileResult = kResultDeleted;
      PrintResultLine(run);
    } else {
      CopyMember(run, temp.get(), run.file.memberLength);
    }
  }
  EndTempLib(run, temp);
}

}  // namespace qel::arkon
