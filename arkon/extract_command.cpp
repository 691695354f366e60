// The commands D, X and V (commands.h), and the extraction of one member.
//
// D writes each member beneath its target: the current directory, or the
// caller's -NP path. The directories of a stored path (with -M) are
// entered one by one without following links and created where missing;
// the file is created exclusively, so an existing file is never written
// unless -A (append to it) or -O (replace it) says so. -O writes a
// temporary beside the file and renames it over the old one only when the
// member's check value passes: a bad member does not cost the good copy.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "arkon/commands.h"
#include "arkon/context_coder.h"
#include "arkon/deflate_engine.h"
#include "arkon/file_layer.h"
#include "arkon/library_format.h"
#include "arkon/listing.h"
#include "arkon/output_names.h"
#include "arkon/passwords.h"
#include "arkon/platform.h"
#include "arkon/program.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon/selection.h"
#include "arkon/stream_layer.h"

namespace qel::arkon {
namespace {

constexpr size_t kCopyChunk = 32768;

void CloseLibrary(RunState& run) {
  if (run.library.Close() != 0 && run.result == kResultOk) run.result = kResultLibClose;
}

bool KnownType(u8 type) { return type <= kTypeLastModel || type == kTypeRaw || type == kTypeKeyed; }

void Decode(RunState& run) {
  u8 type = run.file.type;
  if (type <= kTypeLastDeflate)
    InflateFile(run);
  else if (type <= kTypeLastModel)
    PpmExtractFile(run);
  else
    StoredCopyOut(run);
}

bool CheckValuePasses(const RunState& run) {
  return CheckValue(static_cast<u16>(run.stream.crc)) == run.file.checkValue;
}

// D of the current member to its output name.
void WriteMember(RunState& run, const OutName& out) {
  const OptionBlock& opt = run.opt;
  if (!out.safe) {
    run.fileResult = kResultMakePath;
    return;
  }
  if (opt.newPath && MakePath(run, out.base) != kResultOk) {
    run.result = kResultMakePath;
    return;
  }
  DirHandle dir = OpenDirectory(out.base);
  if (!dir) {
    run.result = kResultMakePath;
    return;
  }
  for (const std::string& name : out.libDirs) {
    Step step = StepInto(dir, name);
    if (step == Step::kLink) {
      run.fileResult = kResultMakePath;
      return;
    }
    if (step == Step::kFailed) {
      run.result = kResultMakePath;
      return;
    }
  }
  EntryKind kind;
  bool exists = EntryBeneath(dir, out.name, kind);
  if (exists && kind == EntryKind::kLink) {
    run.fileResult = kResultMakePath;
    return;
  }
  if (exists && !opt.append && !opt.overwrite) {
    run.fileResult = kResultOutputExists;
    return;
  }
  std::string shownDir = out.ShownDir();
  std::string temp;
  std::FILE* fp;
  if (exists && opt.append) {
    fp = OpenBeneath(dir, out.name, OpenHow::kAppend, out.Shown());
  } else if (exists) {
    u32 first = static_cast<u32>(std::stoul(TempLibName().substr(2)));
    fp = CreateTempBeneath(dir, out.name, first, temp, shownDir);
  } else {
    fp = OpenBeneath(dir, out.name, OpenHow::kCreate, out.Shown());
    if (!fp && errno == EEXIST) {
      run.fileResult = kResultOutputExists;
      return;
    }
  }
  if (!fp) {
    run.result = kResultOutputOpen;
    return;
  }
  if (!AdoptOutput(run, fp)) {
    if (!temp.empty()) RemoveBeneath(dir, temp);
    return;
  }
  Decode(run);
  FinishExtract(run, temp.empty() ? out.Shown() : shownDir + temp);
  bool passes = run.result == kResultOk && CheckValuePasses(run);
  if (run.result == kResultOk && !passes) run.fileResult = kResultFileCrc;
  if (temp.empty()) return;
  if (!passes) {
    RemoveBeneath(dir, temp);
  } else if (!RenameBeneath(dir, temp, out.name, shownDir)) {
    RemoveBeneath(dir, temp);
    run.result = kResultOutputOpen;
  }
}

}  // namespace

void ExtractMember(RunState& run) {
  if (!KnownType(run.file.type)) {
    run.fileResult = kResultFileCrc;
    return;
  }
  OutName out;
  BuildOutName(run, out);
  if (run.opt.command == 'D') {
    WriteMember(run, out);
    return;
  }
  Decode(run);
  if (run.result == kResultOk) CheckFileCrc(run);
}

void StoredCopyOut(RunState& run) {
  const FileHeader& h = run.file;
  StartPutBlock(run);
  u32 coded = MemberCodedLength(h);
  run.stream.codedLength = coded;
  // Stored data are the original bytes: no more and no fewer.
  if (coded != h.originalLength) {
    run.fileResult = kResultFileCrc;
    return;
  }
  bool keyed = h.type == kTypeKeyed;
  std::vector<u8> buffer(kCopyChunk);
  uint64_t done = 0;
  while (done < coded) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(coded - done, buffer.size()));
    size_t n = std::fread(buffer.data(), 1, want, run.library.get());
    if (n == 0) break;
    if (keyed)
      for (size_t i = 0; i < n; ++i) buffer[i] ^= run.memberKey[(done + i) & 0xFF];
    if (!PutStored(run, buffer.data(), static_cast<u32>(n))) return;
    done += n;
  }
  if (run.opt.command == 'D' && run.current && std::ferror(run.current.get()) && run.result == kResultOk)
    run.result = kResultOutputWrite;
}

void CmdExtract(RunState& run) {
  const OptionBlock& opt = run.opt;
  bool selected = false;
  if (OpenLibrary(run, opt.library, "rb")) {
    ReadLibHeader(run, run.library.get());
    if (run.result == kResultOk) PrepareFileKey(run);
    bool oneMember = !opt.subpaths && !HasWildcard(opt.pattern);
    uint64_t offset = kLibHeaderSize;
    for (u32 n = 0; n < run.lib.memberCount && run.result == kResultOk; ++n) {
      if (!SeekLibrary(run, offset) || ReadMemberHeader(run, run.library.get()) == 0) break;
      offset += run.file.memberLength;
      if (!SelectMember(run, true)) continue;
      selected = true;
      if (opt.command == 'V') {
        PrintFileInfo(run);
      } else {
        PrintColumns(run);
        if (CheckFilePwd(run)) ExtractMember(run);
        PrintResultLine(run);
      }
      if (oneMember) break;
    }
    CloseLibrary(run);
  }
  if (opt.command == 'V')
    PrintLibInfo(run);
  else
    PrintTotals(run);
  if (run.result == kResultOk && !selected) run.result = kResultNotInLibrary;
}

void CmdViewSorted(RunState& run) {
  if (!OpenLibrary(run, run.opt.library, "rb")) return;
  ReadLibHeader(run, run.library.get());
  if (run.result == kResultOk) ListSorted(run);
  CloseLibrary(run);
  PrintLibInfo(run);
}

void ListSorted(RunState& run) {
  std::vector<SortedEntry>& list = run.sorted;
  list.clear();
  uint64_t offset = kLibHeaderSize;
  for (u32 n = 0; n < run.lib.memberCount && run.result == kResultOk; ++n) {
    if (!SeekLibrary(run, offset) || ReadMemberHeader(run, run.library.get()) == 0) break;
    u32 at = static_cast<u32>(offset);
    offset += run.file.memberLength;
    if (!SelectMember(run, true)) continue;
    list.push_back({std::string(run.file.path) + " " + run.file.name, at});
  }
  if (run.result == kResultOk) {
    // A stored path's separator byte and the blank sort before every
    // printable character: a directory's members come before those of its
    // subdirectories.
    std::stable_sort(list.begin(), list.end(),
                     [](const SortedEntry& a, const SortedEntry& b) { return CmpPath(a.name, b.name) < 0; });
    for (const SortedEntry& e : list) {
      if (run.result != kResultOk) break;
      if (!SeekLibrary(run, e.offset) || ReadMemberHeader(run, run.library.get()) == 0) break;
      PrintFileInfo(run);
    }
  }
  bool none = list.empty();
  list.clear();
  if (run.result == kResultOk && none) run.result = kResultNotInLibrary;
}

}  // namespace qel::arkon
