// What the archiver takes from the operating system, on Linux, and every
// rule of its paths in one place.
//
// Paths: '/' is the separator, a backslash is an ordinary character, there
// are no drives. Stored paths (library_format.h) put the byte 0x01 where a
// native path has '/'. The root of a name is its leading '/' characters and
// whole "." and ".." components; names keep their leading dots otherwise
// (".bashrc" is a name).
//
// Streams are the C runtime's, opened here so that a test can make an open,
// a read, a write or a rename fail (SetFaultForTests): the tests run as
// root, where permissions cannot make them fail.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "qel.h"

namespace qel::arkon {

// ---- Streams -------------------------------------------------------------------

// Owns a FILE*; a stream variable of the run state. Close() returns the
// status of fclose (0 when nothing was open) and leaves it empty.
class Stream {
 public:
  Stream() = default;
  explicit Stream(std::FILE* fp) : fp_(fp) {}
  ~Stream() { Close(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  Stream(Stream&& other) noexcept : fp_(other.fp_) { other.fp_ = nullptr; }
  Stream& operator=(Stream&& other) noexcept {
    if (this != &other) {
      Close();
      fp_ = other.fp_;
      other.fp_ = nullptr;
    }
    return *this;
  }

  std::FILE* get() const { return fp_; }
  explicit operator bool() const { return fp_ != nullptr; }
  int Close() {
    if (!fp_) return 0;
    int status = std::fclose(fp_);
    fp_ = nullptr;
    return status;
  }

 private:
  std::FILE* fp_ = nullptr;
};

// Opens a stream with one of the modes "rb", "rb+", "wb", "ab", "w", "r";
// a trailing "x" creates the file exclusively (it must not exist). With
// `regularOnly` anything but a regular file is refused (Linux would open a
// directory for reading). Null on failure.
std::FILE* OpenStream(const std::string& path, const char* mode, bool regularOnly = false);

// Creates `path` exclusively (never over an existing file or link), mode
// 0600, and opens it for writing. Null on failure; errno EEXIST when the
// name is taken.
std::FILE* CreateExclusive(const std::string& path);

bool RenameFile(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);

// The file's modification time (seconds since 1970, UTC) and size, from the
// open stream.
bool StreamModTime(std::FILE* fp, int64_t& seconds);
bool StreamSize(std::FILE* fp, uint64_t& bytes);
// Writes out what the stream holds and cuts its file at `length` bytes.
bool TruncateStream(std::FILE* fp, uint64_t length);
// Sets access and modification time of the file at `path`.
bool SetFileTimes(const std::string& path, int64_t seconds);

// ---- Attributes ----------------------------------------------------------------

// The attribute word of a member written here: 0x20 (archive), plus 0x01
// (read-only) when the owner may not write the file.
constexpr u32 kAttrArchive = 0x20;
constexpr u32 kAttrReadOnly = 0x01;
bool GetAttributeWord(const std::string& path, u32& word);
// Restores the owner's write permission from the read-only bit; nothing
// else of the word is applied.
bool SetAttributeWord(const std::string& path, u32 word);

// ---- Directories and names -----------------------------------------------------

enum class EntryKind { kFile, kDirectory, kLink, kOther };
struct DirEntry {
  std::string name;
  EntryKind kind;     // of the entry itself: a link is not followed
  int64_t modTime;    // seconds since 1970, UTC
};
// The entries of `dir` but "." and "..", in the order the system gives;
// false when the directory cannot be read.
bool ListDirectory(const std::string& dir, std::vector<DirEntry>& out);

// The absolute form of `name`, made lexically: relative names are put under
// the current directory, "." and empty components dropped, ".." takes off
// the component before it; links are not resolved. False when the current
// directory cannot be had.
bool FullPath(const std::string& name, std::string& out);

// True when both name the same file: the same device and inode when both
// exist (links followed), else the same full path.
bool SameFile(const std::string& a, const std::string& b);

// The kind and modification time of what `path` names, links followed;
// false when nothing is there.
bool StatPath(const std::string& path, EntryKind& kind, int64_t& modTime);
// True when something (a link too, dangling or not) has that name.
bool PathExists(const std::string& path);
// Gives the open stream's file the permission bits of the file at `from`.
bool CopyFileMode(const std::string& from, std::FILE* to);
// Creates one directory (permissions 0777 less the umask).
bool MakeDirectory(const std::string& path);

// ---- Writing beneath a directory -------------------------------------------------
// An extraction writes below its target directory and never through a link
// that a library could have named: each directory below the target is
// entered by its descriptor without following links, and the file is
// opened there the same way.

// A directory held by its descriptor, closed when the object goes.
class DirHandle {
 public:
  DirHandle() = default;
  explicit DirHandle(int fd) : fd_(fd) {}
  ~DirHandle();
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DirHandle(DirHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirHandle& operator=(DirHandle&& other) noexcept;
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens a directory that the caller named (links followed); the empty path
// is the current directory.
DirHandle OpenDirectory(const std::string& path);

enum class Step { kOk, kLink, kFailed };
// Enters the directory `name` below `dir`, creating it when missing: kLink
// when the name is a link, kFailed when it cannot be created or entered.
Step StepInto(DirHandle& dir, const std::string& name);

// The kind of `name` below `dir`, links not followed; false when missing.
bool EntryBeneath(const DirHandle& dir, const std::string& name, EntryKind& kind);

// Opens `name` below `dir` for writing without following a link: created
// exclusively (errno EEXIST when the name is taken) or appended to.
// `shown` is the whole path, which the fault hook sees.
enum class OpenHow { kCreate, kAppend };
std::FILE* OpenBeneath(const DirHandle& dir, const std::string& name, OpenHow how, const std::string& shown);
// Creates a temporary "CL" and six digits (from `first` on, the next
// number while a name is taken) below `dir`, exclusively, with the
// permission bits of `like` below `dir`; its name into `name`.
std::FILE* CreateTempBeneath(const DirHandle& dir, const std::string& like, u32 first, std::string& name,
                             const std::string& shownDir);
bool RenameBeneath(const DirHandle& dir, const std::string& from, const std::string& to, const std::string& shownDir);
bool RemoveBeneath(const DirHandle& dir, const std::string& name);

// ---- Time ------------------------------------------------------------------------

// Seconds since 1970 (UTC) from the system clock.
int64_t SystemSeconds();
// The local zone's offset from UTC, in seconds east, at the instant t
// (daylight saving included); the zone is read afresh from TZ.
bool ZoneOffset(int64_t t, int64_t& east);

// ---- Path rules ------------------------------------------------------------------

// The file argument split at its last '/': directory part (with the '/')
// and pattern part; "@name" names a list file: pattern "name", no
// directory, listFile set.
void SplitFileArg(std::string_view arg, std::string& dir, std::string& pattern, bool& listFile);
// Native to stored form ('/' becomes 0x01) and back; the rest is copied.
std::string SepToInternal(std::string_view native);
std::string SepToNative(std::string_view stored);
// The name without its root: leading '/' characters and whole "." and ".."
// components, in any mix ("/../a/.b" gives "a/.b", ".x" stays ".x").
std::string_view SkipDrive(std::string_view name);

// ---- Fault hook for tests ----------------------------------------------------------

enum class Fault { kNone, kOpen, kRead, kWrite, kRename, kRemove };
// Until cleared, makes the operations of that kind on paths that contain
// `pathPart` fail: an open (also an exclusive creation) at once; reads or
// writes of a stream opened afterwards once `afterBytes` bytes went through
// (the stream's error indicator is then set); a rename from or to such a
// path; a removal.
void SetFaultForTests(Fault fault, const std::string& pathPart, uint64_t afterBytes = 0);
void ClearFaultForTests();

}  // namespace qel::arkon
