// Output names and paths (output_names.h).
#include "arkon/output_names.h"

#include "arkon/dates.h"
#include "arkon/library_format.h"
#include "arkon/platform.h"
#include "arkon/results.h"
#include "arkon/run_state.h"
#include "arkon/selection.h"
#include "arkon/stream_layer.h"

namespace qel::arkon {
namespace {

// The stored path's directories; false when the path would leave the
// target (absolute, or a ".." component).
bool SplitStoredPath(std::string_view native, std::vector<std::string>& dirs) {
  if (!native.empty() && native[0] == '/') return false;
  size_t at = 0;
  while (at < native.size()) {
    size_t slash = native.find('/', at);
    std::string_view part = native.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    at = slash == std::string_view::npos ? native.size() : slash + 1;
    // Directories found before the ".." stay in dirs, so the caller must go by the result, not by
    // the list.
    if (part == "..") return false;
    // Doubled slashes and "." add nothing: "A//./B/" gives A and B.
    if (part.empty() || part == ".") continue;
    dirs.emplace_back(part);
  }
  return true;
}

bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The -NC form of a stored name: VMS names lose their version (";n"), MVS
// data set names become their member name ("(m)") or their last qualifier.
std::string ConvertedName(u8 origin, const std::string& stored) {
  // Only the high four bits of the origin choose the rule.
  switch (origin & 0xF0) {
    case kOriginDecVms:
      // "LOGIN.COM;3" becomes "LOGIN.COM"; without a ";" find gives npos and the whole name is
      // kept.
      return stored.substr(0, stored.find(';'));
    case kOriginIbmMvs: {
      // The last "(" counts: "A.B(C)" gives "C". An unclosed one gives an empty name, which
      // BuildOutName marks as not safe.
      size_t open = stored.rfind('(');
      if (open != std::string::npos) {
        std::string member = stored.substr(open + 1);
        size_t close = member.rfind(')');
        return close == std::string::npos ? std::string() : member.substr(0, close);
      }
      size_t dot = stored.rfind('.');
      return dot == std::string::npos ? std::string() : stored.substr(dot + 1);
    }
    default:
      return stored;
  }
}

}  // namespace

std::string OutName::ShownDir() const {
  // An empty base stays empty, so the path remains relative; base "OUT" with directories A and B
  // gives "OUT/A/B/".
  std::string out = AddSlash(base);
  for (const std::string& dir : libDirs) out += dir + "/";
  return out;
}

std::string OutName::Shown() const { return ShownDir() + name; }

void BuildOutName(RunState& run, OutName& out) {
  const OptionBlock& opt = run.opt;
  const FileHeader& h = run.file;
  out = OutName{};
  run.fileStart = TimeToLocal(run, CurTime());
  SelectConverter(run);
  // With -NP the stored path is never split, so it cannot clear the safe flag even when -M is
  // given too.
  if (opt.newPath)
    out.base = opt.newPathText;
  else if (opt.subpaths && !SplitStoredPath(SepToNative(h.path), out.libDirs))
    out.safe = false;
  if (opt.newName) {
    out.name = opt.newNameText;
    // Leaves libraryName false and skips PlainName, because the caller's own name may hold a "/".
    return;
  }
  out.name = opt.convertNames ? ConvertedName(h.origin, h.name) : std::string(h.name);
  out.libraryName = true;
  // Tested on the converted name, since the conversion can itself produce an empty name or "..".
  if (!PlainName(out.name)) out.safe = false;
}

i16 MakePath(const RunState&, const std::string& path) {
  if (path.empty() || IsDirectory(path)) return kResultOk;
  size_t start = path.size() - SkipDrive(path).size();
  std::string whole = path;
  // Without this, a closing "/" would make the loop below try the last directory twice.
  if (whole.size() > start && whole.back() == '/') whole.pop_back();
  if (whole.size() <= start) return kResultOk;
  // The end of the string counts as a separator, so "a/b/c" tries "a", "a/b" and "a/b/c" in turn.
  for (size_t at = start; at <= whole.size(); ++at) {
    if (at != whole.size() && whole[at] != '/') continue;
    std::string prefix = whole.substr(0, at);
    // The size test skips the empty prefix before a leading "/". On a failure the directories made
    // so far remain.
    if (prefix.size() > start && !IsDirectory(prefix) && !MakeDirectory(prefix)) return kResultMakePath;
  }
  return kResultOk;
}

std::string AddSlash(std::string_view path) {
  std::string out(path);
  // An empty path must stay empty, because "/" would mean the root instead of the current
  // directory.
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

}  // namespace qel::arkon
