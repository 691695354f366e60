// File and member selection (selection.h).
#include "arkon/selection.h"

#include <algorithm>
#include <new>

#include "arkon/dates.h"
#include "arkon/library_format.h"
#include "arkon/platform.h"
#include "arkon/results.h"
#include "arkon/run_state.h"

namespace qel::arkon {
namespace {

// Only ASCII letters change, whatever the locale. Working on unsigned values keeps bytes from 0x80
// up above the ASCII range, so Compare orders them as 128 to 255 and not as negatives.
unsigned char Upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

// The character at i, or the terminating NUL past the end.
unsigned char At(std::string_view s, size_t i) { return i < s.size() ? Upper(s[i]) : 0; }

int Compare(std::string_view a, std::string_view b, size_t limit) {
  for (size_t i = 0; i < limit; ++i) {
    int ca = At(a, i), cb = At(b, i);
    if (ca != cb) return ca - cb;
    // A NUL inside a string is not its end: the early return needs both strings to be used up,
    // otherwise the comparison goes on to the limit.
    if (ca == 0 && i >= a.size() && i >= b.size()) return 0;
  }
  return 0;
}

// Does `segment` ('?' any character) match name at `at`?
bool SegmentAt(std::string_view name, size_t at, std::string_view segment) {
  if (at + segment.size() > name.size()) return false;
  for (size_t i = 0; i < segment.size(); ++i)
    if (segment[i] != '?' && Upper(segment[i]) != Upper(name[at + i])) return false;
  return true;
}

// A failure is left in run.result as well as in the return value, because FindFilesDir and its
// callers up the recursion learn of it from there.
bool AddEntry(RunState& run, std::string entry) {
  try {
    run.fileList.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    run.result = kResultNoMemoryGrow;
    return false;
  }
  return true;
}

// std::sort may reorder equal elements, but CmpMembers returns 0 only for identical strings, so
// the result is still fully determined.
void SortList(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end(),
            [](const std::string& a, const std::string& b) { return CmpMembers(a, b) < 0; });
}

}  // namespace

std::string GetFileArg(const RunState& run, std::string_view arg) {
  std::string out(arg);
  if (run.opt.command == 'C' && !out.empty() && out[0] != '@' && out.find_first_of("*?") == std::string::npos &&
      IsDirectory(out)) {
    if (out.back() != '/') out += '/';
    out += '*';
  }
  return out;
}

// The running count is passed down and handed back by each level. A directory that cannot be
// listed adds nothing and leaves run.result alone, so the search goes on with its siblings.
size_t FindFilesDir(RunState& run, const std::string& relative, size_t count) {
  const OptionBlock& opt = run.opt;
  std::string dir = opt.rootPrefix + opt.dirPart + relative;
  std::vector<DirEntry> entries;
  if (!ListDirectory(dir, entries)) return count;
  for (const DirEntry& e : entries) {
    // Stops this level too after a nested search or an earlier entry has failed.
    if (run.result != kResultOk) break;
    EntryKind kind = e.kind;
    int64_t modTime = e.modTime;
    // A link to a regular file is that file; a link to a directory is
    // never entered (links can loop).
    if (kind == EntryKind::kLink && (!StatPath(dir + e.name, kind, modTime) || kind != EntryKind::kFile)) continue;
    if (kind == EntryKind::kFile) {
      if (!WildMatch(e.name, opt.pattern) || Excluded(run, e.name)) continue;
      u32 local = TimeToLocal(run, modTime);
      if (run.result != kResultOk) break;
      if (!DateFilter(run, local)) continue;
      if (!AddEntry(run, opt.subpaths ? relative + e.name : e.name)) return 0;
      ++count;
    } else if (kind == EntryKind::kDirectory && opt.subpaths) {
      // The pattern and the exclusion are not applied to directory names, so with "*.c" a
      // directory "lib" is still searched. The trailing "/" lets the next level append names
      // directly.
      count = FindFilesDir(run, relative + e.name + "/", count);
    }
  }
  return count;
}

size_t FindFiles(RunState& run) {
  size_t count = FindFilesDir(run, "", 0);
  if (run.result != kResultOk) {
    run.fileList.clear();
    return 0;
  }
  SortList(run.fileList);
  // This must follow the search, which builds its paths from rootPrefix and dirPart as they stood.
  // GetDirPart shortens dirPart in place while its return value replaces rootPrefix.
  run.opt.rootPrefix = GetDirPart(run.opt.dirPart);
  return count;
}

size_t ReadListFile(RunState& run) {
  Stream list(OpenStream(run.opt.pattern, "r", true));
  if (!list) {
    run.result = kResultInputOpen;
    return 0;
  }
  std::string line;
  int c;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = std::fgetc(list.get())) != EOF && c != '\n') line += static_cast<char>(c);
    // A last line without a line end is still processed below; the loop stops after it.
    more = c != EOF;
    size_t end = line.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) continue;
    line.resize(end + 1);
    if (!AddEntry(run, line)) return 0;
  }
  // fgetc returns EOF for a read error too, so the error flag tells a broken list from a finished
  // one. It has to be read before Close gives up the stream.
  bool failed = std::ferror(list.get()) != 0;
  if (list.Close() != 0 || failed) {
    run.result = kResultFileClose;
    run.fileList.clear();
    return 0;
  }
  SortList(run.fileList);
  run.opt.pattern.assign(1, '*');
  return run.fileList.size();
}

bool WildMatch(std::string_view name, std::string_view pattern) {
  size_t n = 0, p = 0;
  while (p < pattern.size()) {
    if (pattern[p] == '*') {
      ++p;
      if (p == pattern.size()) return true;
      // In "**" the segment between the stars is empty; it matches at n at once, and the second
      // star is handled on the next round.
      size_t end = pattern.find('*', p);
      std::string_view segment = pattern.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
      size_t at = n;
      while (at + segment.size() <= name.size() && !SegmentAt(name, at, segment)) ++at;
      if (at + segment.size() > name.size()) return false;
      // The first place found is final. For "A.Z.Z" and "*.Z" the segment ".Z" is found at 1, n
      // becomes 3 and the pattern is used up, so the closing test 3 == 5 fails.
      n = at + segment.size();
      p += segment.size();
      continue;
    }
    if (n == name.size()) return false;
    if (pattern[p] != '?' && Upper(pattern[p]) != Upper(name[n])) return false;
    ++n;
    ++p;
  }
  return n == name.size();
}

int CmpPath(std::string_view a, std::string_view b) {
  return CmpNoCase(SkipDrive(a), SkipDrive(b));
}

int CmpNoCase(std::string_view a, std::string_view b) { return Compare(a, b, std::max(a.size(), b.size()) + 1); }

int CmpNoCaseN(std::string_view a, std::string_view b, size_t n) { return Compare(a, b, n); }

// "B.txt" and "b.txt" tie in the first two comparisons; byte order then puts "B.txt" first.
int CmpMembers(std::string_view a, std::string_view b) {
  int c = CmpPath(a, b);
  if (c == 0) c = CmpNoCase(a, b);
  if (c == 0) c = a.compare(b);
  return c;
}

bool MatchSubpath(const RunState& run, std::string* rest, std::string_view directory) {
  std::string dir = SepToInternal(directory);
  std::string_view path = run.file.path;
  // The length test also keeps the substr below in range. Characters are compared, not path
  // components: "src" also accepts "srcold/", and an empty directory accepts every path.
  if (dir.size() > path.size() || CmpNoCaseN(dir, path, dir.size()) != 0) return false;
  if (rest) *rest = SepToNative(path.substr(dir.size()));
  return true;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

bool IsDirectory(const std::string& path) {
  EntryKind kind;
  int64_t modTime;
  return StatPath(path, kind, modTime) && kind == EntryKind::kDirectory;
}

std::string GetDirPart(std::string& path) {
  // Only the length of the remainder is kept, since a view into path would not survive the erase
  // below. The prefix is likewise copied out before it is erased.
  size_t rest = SkipDrive(path).size();
  std::string prefix = path.substr(0, path.size() - rest);
  path.erase(0, path.size() - rest);
  return prefix;
}

// Entries that differ only in case or root compare equal here, so with such duplicates the index
// may be that of any one of them.
long BSearchName(std::string_view name, const std::vector<std::string>& list, size_t count) {
  count = std::min(count, list.size());
  if (count == 0) return -1;
  int c = CmpPath(name, list[0]);
  if (c < 0) return -1;
  if (c == 0) return 0;
  if (CmpPath(name, list[count - 1]) > 0) return -1;
  size_t low = 0, high = count - 1;
  // Throughout the loop list[low] is below name and list[high] is not, which the tests of both
  // ends have established. With four entries the first middle is 1. Once the two are neighbours,
  // only list[high] can still be equal.
  while (high - low > 1) {
    size_t middle = (low + high) / 2;
    c = CmpPath(name, list[middle]);
    if (c == 0) return static_cast<long>(middle);
    if (c < 0)
      high = middle;
    else
      low = middle;
  }
  return CmpPath(name, list[high]) == 0 ? static_cast<long>(high) : -1;
}

std::string StoredDirPart(const RunState& run) { return SepToInternal(SkipDrive(run.opt.dirPart)); }

bool Excluded(const RunState& run, std::string_view name) {
  return run.opt.exclude && WildMatch(name, run.opt.excludePattern);
}

bool SelectMember(const RunState& run, bool testDate) {
  const FileHeader& h = run.file;
  std::string dir = StoredDirPart(run);
  // MatchSubpath expects the native form and converts it back itself, hence SepToNative. Without
  // subpaths only members directly in the directory pass, not those below it.
  bool pathOk = CmpPath(h.path, dir) == 0 || (run.opt.subpaths && MatchSubpath(run, nullptr, SepToNative(dir)));
  return pathOk && WildMatch(h.name, run.opt.pattern) && !Excluded(run, h.name) &&
         (!testDate || DateFilter(run, h.fileDate));
}

}  // namespace qel::arkon
