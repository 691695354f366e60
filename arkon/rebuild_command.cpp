// The command R (commands.h): a new library from one that may be damaged.
//
// R trusts neither the library header nor the member lengths alone:
//
//   1. It looks for the library magic (76 FF) from the start of the file and
//      reads the library header there; when that header does not read, it
//      looks on for the next magic. When none reads, the members are sought
//      from offset 0 and the new library gets a default header (no password,
//      creation date 0).
//   2. It takes the members one after another. A member header that reads
//      is written back unchanged and its data copied byte for byte; nothing
//      is decoded, so members keep their file passwords and check values.
//   3. Where a member header does not read (magic, CRC or lengths), the bytes
//      from there to the next member magic (77 FF 78 FF) are given up as one
//      "????????????" line, and reading goes on at that magic.
//
// Every member line ends with 54 ("FILE RIPRISTINATO") or 55 (given up,
// empty text); a member cut by the end of the library is given up. A run that
// gave up a member returns 55, one that restored every member 0. The stretch
// where an unreadable library header stands is no member: when the first
// member magic follows right after it, nothing is reported lost.
//
// The output goes to an exclusive temporary in its own directory, with the
// library's permissions, and is renamed into place only when the rebuild
// ended well: a failed rebuild (a read, write or positioning failure) leaves
// any file of that name as it was. The output ends at its end offset.
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arkon/commands.h"
#include "arkon/file_layer.h"
#include "arkon/library_format.h"
#include "arkon/listing.h"
#include "arkon/platform.h"
#include "arkon/result_file.h"
#include "arkon/results.h"
#include "arkon/run_state.h"

namespace qel::arkon {
namespace {

constexpr const char* kLostName = "????????????";
constexpr const char* kRebuildRule =
    "----------------------------------------------------------------------------";  // 76 dashes

bool SeekTo(std::FILE* fp, int64_t offset) { return fseeko(fp, static_cast<off_t>(offset), SEEK_SET) == 0; }

int64_t Tell(std::FILE* fp) { return static_cast<int64_t>(ftello(fp)); }

// True when no byte is left to read at the stream's position.
bool AtEnd(std::FILE* fp) {
  int c = std::getc(fp);
  if (c == EOF) return true;
  std::ungetc(c, fp);
  return false;
}

// The header of a library whose own header cannot be read.
LibHeader DefaultLibHeader() {
  LibHeader h;
  h.magic = kLibMagic;
  h.version = kLibVersion;
  h.endOffset = kLibHeaderSize;
  std::memset(h.passwordCheck, ' ', sizeof h.passwordCheck);
  return h;
}

// The first library magic from the start whose header reads, the stream
// left after that header; false (stream at 0) when there is none. A read
// failure of the stream ends the search with 26.
bool FindLibHeader(RunState& run, std::FILE* in) {
  int64_t from = 0;
  for (;;) {
    int64_t at = ScanMagic(run, in, from, kLibMagic, 2);
    if (at < 0) break;
    run.result = kResultOk;
    if (!SeekTo(in, at)) {
      run.result = kResultPosition;
      return false;
    }
    ReadLibHeader(run, in);
    if (run.result == kResultOk) return true;
    if (std::ferror(in)) break;
    from = at + 1;
  }
  if (std::ferror(in)) {
    run.result = kResultLibRead;
    return false;
  }
  run.result = kResultOk;
  if (!SeekTo(in, 0)) run.result = kResultPosition;
  return false;
}

// The member header in memory as a placeholder for a stretch given up: no
// path, the name of question marks, origin PC-DOS, every other field zero.
void LostPlaceholder(FileHeader& h) {
  std::vector<u8> desc = std::move(h.desc);
  h = FileHeader{};
  h.desc = std::move(desc);
  if (!h.desc.empty()) h.desc[0] = 0;
  std::strcpy(h.name, kLostName);
  h.nameLength = static_cast<u8>(std::strlen(kLostName));
}

// The end of a member's line: its result's text on the screen, its line in
// the result file. A given-up member becomes the last file result.
void EndMemberLine(RunState& run, int code) {
  if (!run.opt.silent) std::printf("%s", ResultTextOf(code));
  if (run.opt.esito && PrintQuickLine(run, code) != kResultOk && run.result == kResultOk)
    run.result = kResultEsitoWrite;
  if (code == kResultNotRestored) run.lastFileResult = kResultNotRestored;
}

// One pass of the walk at the library's position; false when the walk is
// over (the library ended, or the global result is set). `scanned` tells
// that the previous pass found a member magic by scanning, so the library
// stands just after it.
bool RebuildMember(RunState& run, std::FILE* in, std::FILE* out, bool& scanned, bool libHeaderRead) {
  int64_t p = Tell(in);
  if (scanned) {
    p -= 4;
    if (!SeekTo(in, p)) {
      run.result = kResultPosition;
      return false;
    }
    scanned = false;
  }
  if (AtEnd(in)) {
    if (std::ferror(in)) run.result = kResultLibRead;
    return false;
  }
  if (ReadMemberHeader(run, in) != 0) {
    RebuildNameLine(run);
    LibHeader before = run.lib;
    CopyMember(run, out, run.file.memberLength);
    int code = kResultRestored;
    if (run.result == kResultLibRead && !std::ferror(in)) {
      // The library ends inside the member: it is not counted.
      run.lib = before;
      run.result = kResultOk;
      code = kResultNotRestored;
    } else if (run.result != kResultOk) {
      run.lib = before;
      code = run.result;
    }
    EndMemberLine(run, code);
    return run.result == kResultOk && !std::ferror(out) && !std::feof(in);
  }
  // A header that does not read: unless the stream failed, give up the
  // bytes up to the next member magic.
  if (std::ferror(in)) {
    run.result = kResultLibRead;
    return false;
  }
  run.result = kResultOk;
  if (!SeekTo(in, p + 1)) {
    run.result = kResultPosition;
    return false;
  }
  LostPlaceholder(run.file);
  int64_t found = ScanMagic(run, in, -1, kMemberMagic, 4);
  if (std::ferror(in)) {
    run.result = kResultLibRead;
    return false;
  }
  run.result = kResultOk;
  scanned = found >= 0;
  int64_t end = scanned ? found : Tell(in);
  // Where the library header that did not read stands, nothing is lost
  // when a member (or the end of the file) follows right after it.
  bool headerPlace = !libHeaderRead && p == 0 && end <= int64_t{kLibHeaderSize};
  if (!headerPlace) {
    RebuildNameLine(run);
    EndMemberLine(run, kResultNotRestored);
  }
  return run.result == kResultOk && scanned;
}

// Steps after the walk: the new header over the placeholder, the output cut
// at its end offset.
void FinishOutput(RunState& run, std::FILE* out) {
  if (run.result != kResultOk) return;
  if (!SeekTo(out, 0)) {
    run.result = std::ferror(out) ? kResultLibWrite : kResultPosition;
    return;
  }
  WriteLibHeader(run, out);
  if (run.result == kResultOk && !TruncateStream(out, run.lib.endOffset)) run.result = kResultLibWrite;
}

}  // namespace

int64_t ScanMagic(RunState& run, std::FILE* in, int64_t position, u32 magic, int n) {
  if (position >= 0 && !SeekTo(in, position)) {
    run.result = kResultPosition;
    return -1;
  }
  int64_t at = Tell(in);
  int matched = 0;
  for (;;) {
    int c = std::getc(in);
    if (c == EOF) break;
    ++at;
    u8 want = static_cast<u8>(magic >> (8 * matched));
    if (static_cast<u8>(c) == want) {
      if (++matched == n) return at - n;
    } else {
      // The byte that breaks a partial match may begin the magic itself.
      matched = static_cast<u8>(c) == static_cast<u8>(magic) ? 1 : 0;
    }
  }
  run.result = std::ferror(in) ? kResultLibRead : kResultNotArkon;
  return -1;
}

void RebuildNameLine(RunState& run) {
  if (!run.opt.silent && run.filesHandled == 0) std::printf("%s", kRebuildRule);
  ++run.filesHandled;
  if (!run.opt.silent) std::printf("\n%-34s", ListingName(MemberDisplayName(run)).c_str());
}

void CmdRebuild(RunState& run) {
  const OptionBlock& opt = run.opt;
  // The output library: the file argument as a whole.
  std::string output = opt.dirPart + opt.pattern;
  std::string full;
  if ((FullPath(output, full) && full == run.libPath) || SameFile(output, opt.library)) {
    run.result = kResultSameNames;
    return;
  }
  RebuildLib(run, output);
}

void RebuildLib(RunState& run, const std::string& output) {
  const OptionBlock& opt = run.opt;
  if (!OpenLibrary(run, opt.library, "rb")) return;
  bool existed = PathExists(output);
  if (existed && !opt.overwrite) {
    run.result = kResultOutputExists;
    run.library.Close();
    return;
  }
  Stream out = OpenTempLib(run, output);
  if (!out) {
    run.library.Close();
    return;
  }
  CopyFileMode(opt.library, out.get());
  std::FILE* in = run.library.get();

  bool libHeaderRead = FindLibHeader(run, in);
  LibHeader fresh = DefaultLibHeader();
  if (libHeaderRead) {
    fresh.created = run.lib.created;
    fresh.updated = run.lib.updated;
    std::memcpy(fresh.passwordCheck, run.lib.passwordCheck, sizeof fresh.passwordCheck);
    std::memcpy(fresh.reserved, run.lib.reserved, sizeof fresh.reserved);
  }
  run.lib = fresh;
  if (run.result == kResultOk) WriteLibHeader(run, out.get());

  bool scanned = false;
  if (run.result == kResultOk)
    while (RebuildMember(run, in, out.get(), scanned, libHeaderRead)) {
    }
  FinishOutput(run, out.get());
  PrintTotals(run);

  bool wasOk = run.result == kResultOk;
  if (out.Close() != 0 && wasOk) run.result = kResultLibClose;
  if (run.library.Close() != 0 && run.result == kResultOk) run.result = kResultLibClose;
  if (run.result == kResultOk && !RenameFile(run.tempLibPath, output))
    run.result = existed ? kResultLibRemove : kResultLibOpenWrite;
  if (run.result != kResultOk) RemoveFile(run.tempLibPath);
  run.tempLibPath.clear();
}

}  // namespace qel::arkon
