// The archiver's Linux layer. Streams are opened from file descriptors so
// that the flags (exclusive creation, no blocking on a FIFO while its kind
// is checked) are ours; a stream that a test wants to fail is a cookie
// stream over the same descriptor that counts the bytes and fails once its
// budget is spent.
#include "arkon/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <unordered_map>

namespace qel::arkon {
namespace {

// ---- The fault plan ------------------------------------------------------------

struct FaultPlan {
  // The kind of operation that is to fail; kNone means that none does, since no caller asks
  // Planned() about it.
  Fault fault = Fault::kNone;
  std::string pathPart;
  // Used by kRead and kWrite alone; the other kinds fail at once.
  uint64_t afterBytes = 0;
};
// One plan for the whole process. A stream copies the budget when it is opened, so a later change
// of the plan does not reach streams that are already open.
FaultPlan plan;

// A plain substring test: "lib" matches "/tmp/lib/a" and "x.lib" alike, and an empty pathPart
// matches every path.
bool Planned(Fault fault, const std::string& path) {
  return plan.fault == fault && path.find(plan.pathPart) != std::string::npos;
}

// A descriptor behind a stream whose reads or writes fail after a budget.
struct FaultCookie {
  // Belongs to the cookie once its stream exists; CookieClose closes it.
  int fd;
  // True when reads use up the budget and fail, false when writes do; the other direction passes
  // through uncounted.
  bool failReads;
  // Bytes that may still pass. They are counted at the descriptor, below the stream's buffer, so a
  // write failure may show only at a flush or at fclose.
  uint64_t budget;
  // The stream itself, kept so that CookieClose can find its entry in cookieFds.
  std::FILE* fp = nullptr;
};
// The descriptors of cookie streams, which fileno() does not know.
std::unordered_map<std::FILE*, int> cookieFds;

ssize_t CookieRead(void* c, char* buf, size_t n) {
  auto* cookie = static_cast<FaultCookie*>(c);
  if (cookie->failReads) {
    if (cookie->budget == 0) {
      errno = EIO;
      return -1;
    }
    // Clipping lets exactly the budget through: with 10 bytes left a request for 4096 reads at
    // most 10, and the call after those 10 fails with EIO.
    if (n > cookie->budget) n = static_cast<size_t>(cookie->budget);
  }
  ssize_t got = ::read(cookie->fd, buf, n);
  // The bytes really read are subtracted, not those asked for, so short reads and end of file do
  // not use up the budget early.
  if (got > 0 && cookie->failReads) cookie->budget -= static_cast<uint64_t>(got);
  return got;
}

ssize_t CookieWrite(void* c, const char* buf, size_t n) {
  auto* cookie = static_cast<FaultCookie*>(c);
  size_t allowed = n;
  if (!cookie->failReads) {
    if (cookie->budget == 0) {
      errno = EIO;
      return -1;
    }
    // The part within the budget still reaches the file: with 10 bytes left a write of 16 puts out
    // 10, and the next call fails.
    if (allowed > cookie->budget) allowed = static_cast<size_t>(cookie->budget);
  }
  ssize_t put = ::write(cookie->fd, buf, allowed);
  if (put > 0 && !cookie->failReads) cookie->budget -= static_cast<uint64_t>(put);
  return put;
}

// Follows the fopencookie contract: 0 for success, with the new absolute position stored back
// through offset. Seeking gives no budget back, so bytes read twice count twice.
int CookieSeek(void* c, off64_t* offset, int whence) {
  off64_t at = ::lseek64(static_cast<FaultCookie*>(c)->fd, *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

int CookieClose(void* c) {
  auto* cookie = static_cast<FaultCookie*>(c);
  // The entry must go with the stream: a later FILE may get the same address, and StreamFd would
  // then find a stale descriptor.
  cookieFds.erase(cookie->fp);
  int status = ::close(cookie->fd);
  delete cookie;
  return status;
}

// The cookie belongs to the stream from here on. On failure only the cookie is freed; the
// descriptor stays open for StreamOver to close.
std::FILE* FaultStream(int fd, const char* mode, bool failReads) {
  auto* cookie = new FaultCookie{fd, failReads, plan.afterBytes};
  std::FILE* fp = fopencookie(cookie, mode, {CookieRead, CookieWrite, CookieSeek, CookieClose});
  if (!fp) {
    delete cookie;
    return nullptr;
  }
  cookie->fp = fp;
  cookieFds[fp] = fd;
  return fp;
}

// How many names a temporary tries before it gives up.
constexpr u32 kTempNameTries = 1000;

// Gives kLink only for a mode got without following links (lstat, or fstatat with
// AT_SYMLINK_NOFOLLOW); after a plain stat the kind is that of the target.
EntryKind KindOf(mode_t mode) {
  return S_ISREG(mode) ? EntryKind::kFile
         : S_ISDIR(mode) ? EntryKind::kDirectory
         : S_ISLNK(mode) ? EntryKind::kLink
                         : EntryKind::kOther;
}

// fileno() answers -1 for a cookie stream, so the map is asked second. Functions that need the
// descriptor of a stream go through here, or they would fail under a read or write fault.
int StreamFd(std::FILE* fp) {
  int fd = ::fileno(fp);
  if (fd >= 0) return fd;
  auto it = cookieFds.find(fp);
  return it == cookieFds.end() ? -1 : it->second;
}

// The stream over an open descriptor, with the fault plan's cookie when it
// names the path. The descriptor is closed when no stream can be made.
std::FILE* StreamOver(int fd, const std::string& path, const char* mode) {
  std::FILE* fp = nullptr;
  if (Planned(Fault::kRead, path))
    fp = FaultStream(fd, mode, true);
  else if (Planned(Fault::kWrite, path))
    fp = FaultStream(fd, mode, false);
  else
    fp = ::fdopen(fd, mode);
  if (!fp) {
    // close() may change errno, and callers such as CreateTempBeneath decide by it.
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return fp;
}

}  // namespace

// ---- Streams -------------------------------------------------------------------

std::FILE* OpenStream(const std::string& path, const char* mode, bool regularOnly) {
  std::string m(mode);
  // The "x" is taken off before the modes are compared, and the stream is made without it:
  // exclusiveness is a matter of the open flags alone.
  bool exclusive = !m.empty() && m.back() == 'x';
  if (exclusive) m.pop_back();
  int flags;
  if (m == "r" || m == "rb")
    flags = O_RDONLY;
  else if (m == "rb+" || m == "r+b" || m == "r+")
    flags = O_RDWR;
  else if (m == "w" || m == "wb")
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  else if (m == "a" || m == "ab")
    flags = O_WRONLY | O_CREAT | O_APPEND;
  else {
    errno = EINVAL;
    return nullptr;
  }
  // O_CREAT is added here because O_EXCL needs it: "rb+" demands an existing file, while "rb+x"
  // creates a new one.
  if (exclusive) flags |= O_CREAT | O_EXCL;
  // Tested before the open, so a planned failure neither creates nor truncates anything.
  if (Planned(Fault::kOpen, path)) {
    errno = EACCES;
    return nullptr;
  }
  // A FIFO must not block the open before its kind is known.
  if (regularOnly) flags |= O_NONBLOCK;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // The check is made on the open descriptor, not on the path, so the file that was checked is the
  // file that is used. O_NONBLOCK served only the open and is taken off again afterwards.
  if (regularOnly) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      // Stands for every refusal here, whether the path was a directory, a FIFO or a device.
      errno = EISDIR;
      return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return StreamOver(fd, path, m.c_str());
}

std::FILE* CreateExclusive(const std::string& path) {
  if (Planned(Fault::kOpen, path)) {
    errno = EACCES;
    return nullptr;
  }
  // Mode 0600 keeps other users out while the file is being written; CopyFileMode can give it its
  // final permissions through the stream.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return StreamOver(fd, path, "wb");
}

// An existing file at `to` is replaced, as rename() does. A planned failure leaves errno
// untouched, so the return value is what counts.
bool RenameFile(const std::string& from, const std::string& to) {
  if (Planned(Fault::kRename, from) || Planned(Fault::kRename, to)) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

// A link is removed itself, not its target, and a directory is refused by unlink().
bool RemoveFile(const std::string& path) {
  if (Planned(Fault::kRemove, path)) return false;
  return ::unlink(path.c_str()) == 0;
}

bool StreamModTime(std::FILE* fp, int64_t& seconds) {
  struct stat st;
  int fd = StreamFd(fp);
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  seconds = st.st_mtim.tv_sec;
  return true;
}

// Counts what has reached the file; bytes still in the stream's buffer are not included until a
// flush.
bool StreamSize(std::FILE* fp, uint64_t& bytes) {
  struct stat st;
  int fd = StreamFd(fp);
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  bytes = static_cast<uint64_t>(st.st_size);
  return true;
}

bool TruncateStream(std::FILE* fp, uint64_t length) {
  int fd = StreamFd(fp);
  // The flush must come first, or buffered bytes would be written after the cut and lengthen the
  // file again. The stream's position is not moved, so a caller that goes on writing has to seek.
  return std::fflush(fp) == 0 && fd >= 0 && ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool SetFileTimes(const std::string& path, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  // Both times are whole seconds, which is all that StreamModTime and StatPath report.
  times[0].tv_nsec = times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// ---- Attributes ----------------------------------------------------------------

bool GetAttributeWord(const std::string& path, u32& word) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // Mode 0644 gives 0x20, mode 0444 gives 0x21; the write bits of group and others play no part.
  word = kAttrArchive | ((st.st_mode & S_IWUSR) ? 0 : kAttrReadOnly);
  return true;
}

bool SetAttributeWord(const std::string& path, u32 word) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  // Masks off the file type and keeps the permission bits with setuid, setgid and sticky, so that
  // chmod hands them back unchanged.
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = (word & kAttrReadOnly) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  // No chmod when nothing changes, so a file of another owner whose bit is already right does not
  // count as a failure.
  return wanted == mode || ::chmod(path.c_str(), wanted) == 0;
}

// ---- Directories and names -----------------------------------------------------

bool ListDirectory(const std::string& dir, std::vector<DirEntry>& out) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    // An entry that vanished since readdir() named it is left out rather than failing the whole
    // list.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Appended: what `out` held before the call stays in it.
    out.push_back({e->d_name, KindOf(st.st_mode), static_cast<int64_t>(st.st_mtim.tv_sec)});
  }
  ::closedir(d);
  return true;
}

// Under "/home/u" the name "../a/./b" gives "/home/a/b", and an empty name gives the current
// directory itself.
bool FullPath(const std::string& name, std::string& out) {
  std::string whole;
  if (name.empty() || name[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return false;
    whole = cwd;
    whole += '/';
  }
  whole += name;
  // These are views into `whole`, which must stay unchanged until `out` is built. As `whole` is a
  // copy, `out` may be the same string as `name`.
  std::vector<std::string_view> parts;
  std::string_view rest(whole);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root has nothing to take off and is dropped: "/../a" is "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  out.clear();
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  // Nothing is left when all components cancel out, as in "/a/..".
  if (out.empty()) out = "/";
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // Reached when at least one of the two cannot be examined, for example an output file that does
  // not exist yet; only the spelling can then be compared.
  std::string fa, fb;
  return FullPath(a, fa) && FullPath(b, fb) && fa == fb;
}

bool StatPath(const std::string& path, EntryKind& kind, int64_t& modTime) {
  struct stat st;
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return false;
  kind = KindOf(st.st_mode);
  modTime = st.st_mtim.tv_sec;
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat, because stat would report a dangling link as missing although its name is taken.
  return ::lstat(path.c_str(), &st) == 0;
}

bool CopyFileMode(const std::string& from, std::FILE* to) {
  struct stat st;
  int fd = StreamFd(to);
  // fchmod is not subject to the umask, so the bits arrive exactly as they are at `from`.
  return ::stat(from.c_str(), &st) == 0 && fd >= 0 && ::fchmod(fd, st.st_mode & 07777) == 0;
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

// ---- Writing beneath a directory -------------------------------------------------

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    // Ownership moves over; with the number left in both objects the descriptor would be closed
    // twice.
    other.fd_ = -1;
  }
  return *this;
}

DirHandle OpenDirectory(const std::string& path) {
  // A failed open yields a handle holding -1, which tests false.
  return DirHandle(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// `name` has to be a single component, since O_NOFOLLOW guards only the last one of a path. Unless
// the result is kOk, `dir` still holds the parent.
Step StepInto(DirHandle& dir, const std::string& name) {
  EntryKind kind;
  if (!EntryBeneath(dir, name, kind)) {
    // EEXIST is no failure: another process may have created the entry since the first look, and
    // the second look tells what it is.
    if (::mkdirat(dir.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return Step::kFailed;
    if (!EntryBeneath(dir, name, kind)) return Step::kFailed;
  }
  if (kind == EntryKind::kLink) return Step::kLink;
  // The kind seen above may be out of date by now, so the open itself refuses a link too;
  // O_DIRECTORY refuses a plain file.
  int fd = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? Step::kLink : Step::kFailed;
  // The assignment closes the parent's descriptor, so a walk down a deep path holds one descriptor
  // at a time.
  dir = DirHandle(fd);
  return Step::kOk;
}

bool EntryBeneath(const DirHandle& dir, const std::string& name, EntryKind& kind) {
  struct stat st;
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  kind = KindOf(st.st_mode);
  return true;
}

std::FILE* OpenBeneath(const DirHandle& dir, const std::string& name, OpenHow how, const std::string& shown) {
  // The fault plan is matched against the whole path, as `name` is just its last component.
  if (Planned(Fault::kOpen, shown)) {
    errno = EACCES;
    return nullptr;
  }
  // An existing file is appended to only when it is a regular file; the
  // open must not block on a FIFO before its kind is known.
  int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (how == OpenHow::kCreate ? O_CREAT | O_EXCL : O_APPEND | O_NONBLOCK);
  int fd = ::openat(dir.fd(), name.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  // Creation needs no such check: O_EXCL guarantees that the file is a new regular one.
  if (how == OpenHow::kAppend) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return StreamOver(fd, shown, how == OpenHow::kCreate ? "wb" : "ab");
}

std::FILE* CreateTempBeneath(const DirHandle& dir, const std::string& like, u32 first, std::string& name,
                             const std::string& shownDir) {
  for (u32 tries = 0; tries < kTempNameTries; ++tries) {
    char text[16];
    // The number wraps within six digits: from 999999 the next name is CL000000.
    std::snprintf(text, sizeof text, "CL%06u", (first + tries) % 1000000);
    name = text;
    std::FILE* fp = OpenBeneath(dir, name, OpenHow::kCreate, shownDir + name);
    if (!fp) {
      // Only a taken name is worth another number; any other error would most likely repeat for
      // each of them.
      if (errno == EEXIST) continue;
      return nullptr;
    }
    struct stat st;
    // When `like` does not exist, the file keeps the 0666 less umask that OpenBeneath gave it.
    if (::fstatat(dir.fd(), like.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) ::fchmod(StreamFd(fp), st.st_mode & 07777);
    return fp;
  }
  errno = EEXIST;
  return nullptr;
}

bool RenameBeneath(const DirHandle& dir, const std::string& from, const std::string& to, const std::string& shownDir) {
  if (Planned(Fault::kRename, shownDir + from) || Planned(Fault::kRename, shownDir + to)) return false;
  return ::renameat(dir.fd(), from.c_str(), dir.fd(), to.c_str()) == 0;
}

// Flag 0 means unlink: a file or a link itself is removed, a directory is refused.
bool RemoveBeneath(const DirHandle& dir, const std::string& name) {
  return ::unlinkat(dir.fd(), name.c_str(), 0) == 0;
}

// ---- Time ------------------------------------------------------------------------

int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

bool ZoneOffset(int64_t t, int64_t& east) {
  ::tzset();
  // localtime_r is not required to read TZ by itself, hence the tzset() before it.
  time_t at = static_cast<time_t>(t);
  struct tm broken;
  if (!::localtime_r(&at, &broken)) return false;
  east = broken.tm_gmtoff;
  return true;
}

// ---- Path rules ------------------------------------------------------------------

void SplitFileArg(std::string_view arg, std::string& dir, std::string& pattern, bool& listFile) {
  listFile = false;
  dir.clear();
  // What follows the '@' is not split: "@lists/a" gives the pattern "lists/a" and an empty
  // directory.
  if (!arg.empty() && arg[0] == '@') {
    pattern = arg.substr(1);
    listFile = true;
    return;
  }
  size_t slash = arg.rfind('/');
  if (slash == std::string_view::npos) {
    pattern = arg;
    return;
  }
  dir = arg.substr(0, slash + 1);
  pattern = arg.substr(slash + 1);
}

std::string SepToInternal(std::string_view native) {
  std::string out(native);
  for (char& c : out)
    if (c == '/') c = static_cast<char>(0x01);
  return out;
}

std::string SepToNative(std::string_view stored) {
  std::string out(stored);
  for (char& c : out)
    if (c == static_cast<char>(0x01)) c = '/';
  return out;
}

// "/../a/.b" loses "/", then "..", then "/" again, and stops at "a". Only the front is treated:
// "a/../b" comes back whole, and a name of nothing but root comes back empty.
std::string_view SkipDrive(std::string_view name) {
  for (;;) {
    if (!name.empty() && name[0] == '/') {
      name.remove_prefix(1);
      continue;
    }
    size_t end = name.find('/');
    std::string_view part = name.substr(0, end);
    if (part != "." && part != "..") return name;
    // The '/' behind the component stays for the next round, which strips it.
    name.remove_prefix(end == std::string_view::npos ? name.size() : end);
  }
}

// ---- Fault hook ------------------------------------------------------------------

void SetFaultForTests(Fault fault, const std::string& pathPart, uint64_t afterBytes) {
  // Replaces the former plan whole; two faults cannot be in force together.
  plan = FaultPlan{fault, pathPart, afterBytes};
}

void ClearFaultForTests() { plan = FaultPlan{}; }

}  // namespace qel::arkon
