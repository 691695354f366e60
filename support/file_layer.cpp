// The file layer and its "file" driver.
//
// Binary files are streams through the file driver: the driver handle holds
// the platform stream, and blocks are read and written at index * block
// size with 64-bit offsets. Positions stay u32 across the interface, so a
// file of 4 GiB or more is refused when it is opened (support code 3006),
// and a write that would take a file there is refused by its buffer.
//
// Opening never loses a byte that was there: a must-not-exist open is one
// exclusive create, a read/write open neither creates nor truncates, and a
// mode that neither reads nor writes opens nothing. Only regular files are
// opened: a directory, a device or a pipe named as a file is refused (never
// waited on), as a file that cannot be opened.
//
// The driver reads and writes blocks with pread and pwrite on the file
// descriptor, unbuffered: a write that fails leaves nothing behind in a
// buffer of the platform's to be written later at another offset. Its span
// operations (preadv, pwritev) read several blocks of a file read front to
// back in one call, and write a block's written bytes alone, so a write
// into the middle of a file never reads the block around it first.
//
// A file opened with kUfReplace is written to an exclusive temporary in the
// directory of its name ("." and a random tail, the old file's permission
// bits), and the temporary is renamed over the name only once it is whole:
// at its close, or, while replacements are held, when they are settled.
// The temporary of a file that exists is created readable by its owner
// only and given the old file's bits after that, so no one whom the old
// file keeps out can open the new bytes while they are written.
//
// Text files are written as they are given (LF line ends); reading accepts
// CRLF as well as LF, dropping a CR that comes before a line feed.
#include "support/file_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/alerts.h"
#include "support/trace.h"

namespace qel {

namespace {

using u64 = std::uint64_t;

// The largest size a u32 position can reach (one below the "unknown" value).
constexpr off_t kLargestSize = static_cast<off_t>(kBufUnknownLength) - 1;

// Support codes to the alerts of this layer; exhausted memory is alert 10.
u16 AlertOf(u16 code) { return code == kNoMemory ? kAlertNoMemory : MapLibCode(code); }

struct FileHandle {
  int fd;
  u32 blockSize;
  u32 access;
};

FileHandle* Handle(uintptr_t handle) { return reinterpret_cast<FileHandle*>(handle); }

}  // namespace

int OpenRegularFile(const char* name, int flags, unsigned permissions) {
  // O_NONBLOCK: a pipe is refused below, not waited on.
  int fd = ::open(name, flags | O_NONBLOCK | O_CLOEXEC, permissions);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {

uintptr_t FileOpen(UfStreamCreate* create) {
  const bool mustNotExist = (create->flags & kStrmMustNotExist) != 0;
  int flags;
  switch (create->access) {
    case kStrmRead: flags = O_RDONLY; break;
    case kStrmRead | kStrmWrite: flags = O_RDWR; break;  // must exist; never truncated
    case kStrmWrite: flags = O_WRONLY | O_CREAT | (mustNotExist ? O_EXCL : O_TRUNC); break;
    default: return 0;  // neither read nor write: nothing to open, nothing emptied
  }
  int fd = OpenRegularFile(create->name, flags, (create->flags & kStrmOwnerOnly) ? 0600 : 0666);
  if (fd < 0) {
    if (create->access == kStrmWrite && mustNotExist && errno == EEXIST) create->failCode = kStrmExists;
    return 0;
  }
  if (create->access & kStrmRead) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size > kLargestSize) {
      ::close(fd);
      create->failCode = kBufTooLarge;
      return 0;
    }
  }
  FileHandle* h = static_cast<FileHandle*>(MemAlloc(sizeof(FileHandle)));
  if (!h) {
    ::close(fd);
    create->failCode = kNoMemory;
    return 0;
  }
  h->fd = fd;
  h->blockSize = create->blockSize;
  h->access = create->access;
  return reinterpret_cast<uintptr_t>(h);
}

u32 FileSize(uintptr_t handle) {
  struct stat st;
  if (::fstat(Handle(handle)->fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<u32>(st.st_size > kLargestSize ? kLargestSize : st.st_size);
}

off_t Offset(const FileHandle* h, u32 index) { return static_cast<off_t>(index) * h->blockSize; }

u16 FileReadBlock(u8* bytes, u32* size, u32 index, uintptr_t handle) {
  FileHandle* h = Handle(handle);
  u32 want = *size, got = 0;
  while (got < want) {
    ssize_t n = ::pread(h->fd, bytes + got, want - got, Offset(h, index) + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *size = got;
      return AlertSet(kAlertCannotRead);
    }
    if (n == 0) break;  // a short count at the end of the file is no failure
    got += static_cast<u32>(n);
  }
  *size = got;
  return 0;
}

u16 FileWriteBlock(u8* bytes, u32* size, u32 index, uintptr_t handle) {
  FileHandle* h = Handle(handle);
  u32 want = *size, put = 0;
  while (put < want) {
    ssize_t n = ::pwrite(h->fd, bytes + put, want - put, Offset(h, index) + put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk shows here, at once, and not at a close.
      *size = put;
      return AlertSet(kAlertCannotWrite);
    }
    put += static_cast<u32>(n);
  }
  return 0;
}

// The pieces of a span from byte `skip` of it on, as the platform's
// vector; the count of entries.
int SpanVector(const BufSpan* pieces, u32 count, u32 skip, iovec* vec) {
  int n = 0;
  for (u32 k = 0; k < count; ++k) {
    if (skip >= pieces[k].size) {
      skip -= pieces[k].size;
      continue;
    }
    vec[n].iov_base = pieces[k].bytes + skip;
    vec[n].iov_len = pieces[k].size - skip;
    skip = 0;
    ++n;
  }
  return n;
}

u32 SpanSize(const BufSpan* pieces, u32 count) {
  u64 total = 0;
  for (u32 k = 0; k < count; ++k) total += pieces[k].size;
  return static_cast<u32>(total);
}

// Several blocks, or part of one, in one preadv: a short count at the end of
// the file is no failure.
u16 FileReadSpan(const BufSpan* pieces, u32 count, uint64_t position, u32* done, uintptr_t handle) {
  FileHandle* h = Handle(handle);
  const u32 want = SpanSize(pieces, count);
  iovec vec[kBufSpanMax];
  u32 got = 0;
  while (got < want) {
    const int entries = SpanVector(pieces, count, got, vec);
    const off_t at = static_cast<off_t>(position + got);
    ssize_t n = entries == 1 ? ::pread(h->fd, vec[0].iov_base, vec[0].iov_len, at) : ::preadv(h->fd, vec, entries, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *done = got;
      return AlertSet(kAlertCannotRead);
    }
    if (n == 0) break;
    got += static_cast<u32>(n);
  }
  *done = got;
  return 0;
}

// The same for writing, with pwritev: every byte, or alert 204 with the
// count that reached the file.
u16 FileWriteSpan(const BufSpan* pieces, u32 count, uint64_t position, u32* done, uintptr_t handle) {
  FileHandle* h = Handle(handle);
  const u32 want = SpanSize(pieces, count);
  iovec vec[kBufSpanMax];
  u32 put = 0;
  while (put < want) {
    const int entries = SpanVector(pieces, count, put, vec);
    const off_t at = static_cast<off_t>(position + put);
    ssize_t n = entries == 1 ? ::pwrite(h->fd, vec[0].iov_base, vec[0].iov_len, at) : ::pwritev(h->fd, vec, entries, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *done = put;
      return AlertSet(kAlertCannotWrite);
    }
    put += static_cast<u32>(n);
  }
  *done = put;
  return 0;
}

u16 FileClose(uintptr_t handle) {
  FileHandle* h = Handle(handle);
  int failed = ::close(h->fd);
  u32 access = h->access;
  ObjDelete(h);
  if (failed) return access & kStrmWrite ? kAlertCannotCloseOutput : kAlertCannotCloseInput;
  return 0;
}

int FileRemove(const char* name) { return std::remove(name); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

bool IsText(const UfFile* f) { return (f->mode & kUfKindMask) == kUfText; }

// The open and close records. A handle whose open failed has no stream, and
// its record shows length and offset 0.
void TraceRecord(UfFile* f, bool opening, const char* note) {
  if (!UfTraceSink) return;
  char description[160] = "";
  if (opening) UfModeText(f->mode, description, sizeof description);
  const char* verb = opening ? "Open" : "Clos";
  std::string record;
  if (IsText(f)) {
    record = Format("%sing file '%s'%s. %s", verb, f->name, description, note);
  } else {
    unsigned long size = f->stream ? StrmSize(f->stream) : 0;
    unsigned long offset = f->stream ? StrmTell(f->stream, UfAccess(f->mode)) : 0;
    record = Format("%sing file '%s'%s. %s\n\tLength = %lu bytes, offset = %lu.", verb, f->name, description, note,
                    size, offset);
  }
  UfTraceSink(record.c_str());
}

std::string FailureNote(const char* name, int error) {
  return Format("Impossibile aprire [ %s ] errno = %d %s ", name, error, std::strerror(error));
}

// The name the bytes go to: the temporary of a replacement, else the name.
const char* OpenedName(const UfFile* f) { return f->temp ? f->temp : f->name; }

// A replacement's temporary for a file that exists starts owner-only, and
// so does every file of an owner-only mode.
bool OwnerOnly(const UfFile* f) {
  struct stat st;
  return (f->mode & kUfOwnerOnly) || (f->temp && ::stat(f->name, &st) == 0);
}

u16 OpenBinary(UfFile* f, const UfConv* conv) {
  const u32 flags = ((f->mode & kUfMustNotExist) || f->temp ? kStrmMustNotExist : 0u) |
                    (OwnerOnly(f) ? kStrmOwnerOnly : 0u);
  UfStreamCreate create = {OpenedName(f), UfDefaultDriver, UfAccess(f->mode), flags, 4096, 64, f, 0};
  f->stream = static_cast<UfStream*>(ObjNew(UfStreamClass, &create));
  if (!f->stream) return AlertOf(XtrLastAlert(nullptr));
  f->driverHandle = StrmDrvHandle(f->stream);
  if (!conv) return 0;
  u16 code = 0;
  if (conv->inFilter) code = StrmAddFilter(f->stream, conv->inFilter, conv->inArgument, 1);
  if (!code && conv->outFilter) code = StrmAddFilter(f->stream, conv->outFilter, conv->outArgument, 2);
  if (!code && conv->table && (f->mode & kUfConvert))
    code = StrmAddFilter(f->stream, &UniversalConversion, reinterpret_cast<uintptr_t>(conv->table), 2);
  return code ? AlertOf(code) : 0;
}

u16 OpenText(UfFile* f) {
  const bool reads = (f->mode & kUfRead) != 0;
  const bool writes = (f->mode & kUfWrite) != 0;
  int flags = O_RDONLY;
  const char* how = "r";
  if (reads && writes) {
    flags = O_RDWR, how = "r+";  // an existing file, not truncated
  } else if (writes) {
    flags = O_WRONLY | O_CREAT | ((f->mode & kUfMustNotExist) || f->temp ? O_EXCL : O_TRUNC);
    how = "w";
  }
  int fd = OpenRegularFile(OpenedName(f), flags, OwnerOnly(f) ? 0600 : 0666);
  // A file that existed before keeps its bits through O_TRUNC.
  if (fd >= 0 && writes && (f->mode & kUfOwnerOnly)) ::fchmod(fd, 0600);
  if (fd >= 0 && !(f->text = ::fdopen(fd, how))) ::close(fd);
  if (f->text) return 0;
  if (writes && !reads && ((f->mode & kUfMustNotExist) || f->temp) && errno == EEXIST) return kAlertOutputExists;
  return writes ? kAlertCannotOpenOutput : kAlertCannotOpenInput;
}

int RawGetc(UfFile* f) {
  if (!f) return std::getc(stdin);
  if (f->stream) return StrmGetc(f->stream);
  if (f->text) return std::getc(f->text);
  return -1;
}

void Unget(UfFile* f, int c) {
  if (!f) {
    std::ungetc(c, stdin);
  } else if (f->text) {
    std::ungetc(c, f->text);
  } else if (f->stream) {
    PagedBuf* buf = f->stream->buf;
    BufSeek(buf, buf->readPos - 1, kBufReadPos);
  }
}

bool ReadsText(const UfFile* f) { return !f || f->text; }

// The next character of a text source, a CR before a line feed dropped.
int TextGetc(UfFile* f) {
  int c = RawGetc(f);
  if (c == '\r') {
    int d = RawGetc(f);
    if (d == '\n') return '\n';
    if (d != -1) Unget(f, d);
  }
  return c;
}

std::FILE* OutStream(UfFile* f) { return f ? f->text : stdout; }

// Replacements opened while replacements are held, in the order opened:
// each waits for UfSettleReplacements to be renamed over its name or removed.
struct Pending {
  UfFile* open;  // the handle until it is closed
  std::string temp;
  std::string name;
  bool failed;  // a write or the close failed: the name keeps its old file
};
std::vector<Pending> pending;
u32 holds = 0;

Pending* PendingOf(const UfFile* f) {
  for (Pending& p : pending)
    if (p.open == f) return &p;
  return nullptr;
}

// Puts a whole temporary in the place of its name (or removes it); 0 or 205.
u16 Settle(const std::string& temp, const std::string& name, bool whole) {
  if (whole && std::rename(temp.c_str(), name.c_str()) == 0) return 0;
  std::remove(temp.c_str());
  return whole ? kAlertCannotCloseOutput : 0;
}

// A temporary's name in the directory of `name`: "." and "qel" and eight
// hexadecimal digits that differ from call to call.
char* TemporaryName(const char* name) {
  static uint64_t counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
               (static_cast<uint64_t>(getpid()) << 40) ^ (++counter * 0x9E3779B97F4A7C15ull);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  const char* slash = std::strrchr(name, '/');
  std::string temp(name, slash ? static_cast<size_t>(slash - name + 1) : 0);
  char tail[16];
  std::snprintf(tail, sizeof tail, ".qel%08x", static_cast<unsigned>(x));
  temp += tail;
  return StrDup(temp.c_str());
}

// The name a replacement goes to: a symbolic link's target, so that the
// link stays; 203 when what is there is no regular file.
u16 ReplacedName(UfFile* f) {
  struct stat st;
  if (::lstat(f->name, &st) != 0) return 0;  // a new file
  if (S_ISLNK(st.st_mode)) {
    char* real = ::realpath(f->name, nullptr);
    if (real) {
      char* copy = StrDup(real);
      std::free(real);
      if (!copy) return kAlertNoMemory;
      ObjDelete(f->name);
      f->name = copy;
    }
  }
  if (::stat(f->name, &st) == 0 && !S_ISREG(st.st_mode)) return kAlertCannotOpenOutput;
  return 0;
}

// Closing: the close record, then the stream (its write-back and the
// driver's close) or the text stream, then the handle. A handle whose open
// failed touches only what was made. A replacement's temporary then takes
// the place of its name when everything was written (`discard` false, no
// failure), or goes; while replacements are held, that waits for them to
// be settled.
u16 CloseHandle(UfFile* f, const char* note, bool discard) {
  TraceRecord(f, false, note);
  const bool failedBefore = f->temp && UfError(f) != 0;
  u16 result = 0;
  if (f->stream) {
    u16 code = ObjDelete(f->stream);
    if (code) {
      ObjDelete(f->stream);  // the stream released what it owned; now its record
      result = AlertOf(code);
    }
    f->stream = nullptr;
  }
  if (f->text) {
    if (std::fclose(f->text) != 0 && !result)
      result = (f->mode & kUfWrite) ? kAlertCannotCloseOutput : kAlertCannotCloseInput;
    f->text = nullptr;
  }
  if (f->temp) {
    const bool whole = !discard && !failedBefore && result == 0;
    if (Pending* p = PendingOf(f)) {
      p->open = nullptr;
      p->failed = !whole;
    } else if (u16 code = Settle(f->temp, f->name, whole)) {
      result = code;
    }
    ObjDelete(f->temp);
  }
  ObjDelete(f->name);
  ObjDelete(f);
  if (result) AlertRaise(result);
  return result;
}

}  // namespace

const UfDriver FileDriver = {
    "ANSI-C stream file access", "file", 0, FileRemove, FileOpen, FileSize, FileReadBlock, FileWriteBlock,
    nullptr, FileClose, 4096, 64, FileReadSpan, FileWriteSpan,
};

const UfDriver* UfDefaultDriver = &FileDriver;
UfTraceSinkFn UfTraceSink = nullptr;

void ResetUnifileForTests() {
  UfDefaultDriver = &FileDriver;
  UfTraceSink = nullptr;
  for (const Pending& p : pending) std::remove(p.temp.c_str());
  pending.clear();
  holds = 0;
}

u32 UfAccess(u32 mode) {
  u32 access = 0;
  if (mode & kUfRead) access |= kStrmRead;
  if (mode & kUfWrite) access |= kStrmWrite;
  return access;
}

void UfModeText(u32 mode, char* out, size_t room) {
  std::string text;
  switch (mode & kUfReadWrite) {
    case kUfReadWrite: text = " as modifiable (must exist, don't trunc)"; break;
    case kUfRead: text = " as read-only"; break;
    case kUfWrite:
      text = " as write-only/modifiable";
      if (mode & kUfReplace)
        text += " (create beside, replace when whole)";
      else
        text += (mode & kUfMustNotExist) ? " (create, don't trunc)" : " (create, trunc)";
      break;
    default: text = "*** NO R/W ***"; break;
  }
  text += (mode & kUfFixed) ? " fixed" : " variable";
  text += (mode & kUfKindMask) == kUfText ? "/stream text (ansi)" : " binary";
  if (mode & kUfConvert) text += " with special conversion filter";
  std::snprintf(out, room, "%s", text.c_str());
}

UfFile* UfOpen(const char* name, u32 mode, const UfConv* conv, u16* code) {
  auto fail = [code](u16 alert) -> UfFile* {
    AlertSet(alert);
    if (code) *code = alert;
    return nullptr;
  };
  const u32 kind = mode & kUfKindMask;
  if (kind == 0 || kind > kUfText || !name) return fail((mode & kUfRead) ? kAlertCannotOpenInput : kAlertCannotOpenOutput);
  UfFile* f = static_cast<UfFile*>(MemAlloc(sizeof(UfFile)));
  if (!f) return fail(kAlertNoMemory);
  f->name = StrDup(name);
  if (!f->name) {
    ObjDelete(f);
    return fail(kAlertNoMemory);
  }
  f->mode = mode;
  f->conv = conv;
  const bool replacing = (mode & kUfReplace) && (mode & kUfReadWrite) == kUfWrite;
  u16 alert = replacing ? ReplacedName(f) : 0;
  for (u32 attempt = 0; !alert; ++attempt) {
    if (replacing && !(f->temp = TemporaryName(f->name))) {
      alert = kAlertNoMemory;
      break;
    }
    alert = kind == kUfText ? OpenText(f) : OpenBinary(f, conv);
    // A temporary's name that is taken: another one.
    if (!replacing || alert != kAlertOutputExists || f->stream || f->text || attempt == 99) break;
    ObjDelete(f->temp);
    f->temp = nullptr;
    alert = 0;
  }
  // The named file is not what a replacement refuses.
  if (replacing && alert == kAlertOutputExists) alert = kAlertCannotOpenOutput;
  const int error = errno;
  std::string note;
  if (kind == kUfText) {
    if (alert) note = FailureNote(name, error);
    TraceRecord(f, true, note.c_str());
  } else {
    if (f->stream) TraceRecord(f, true, "");
    else note = FailureNote(name, error);
  }
  if (alert) {
    // A binary open that made no stream wrote no open record: the close
    // record carries the reason instead.
    CloseHandle(f, kind != kUfText && !f->stream ? note.c_str() : "", true);
    return fail(alert);
  }
  if (f->temp) {
    struct stat st;
    // The old file's permissions, unless the new bytes must stay private.
    if (!(mode & kUfOwnerOnly) && ::stat(f->name, &st) == 0) ::chmod(f->temp, st.st_mode & 07777);
    if (holds) pending.push_back(Pending{f, f->temp, f->name, false});
  }
  if (code) *code = 0;
  return f;
}

u16 UfClose(UfFile* f) { return f ? CloseHandle(f, "", false) : 0; }

u32 UfHoldReplacements() {
  ++holds;
  return static_cast<u32>(pending.size());
}

u16 UfSettleReplacements(u32 mark, bool commit) {
  u16 first = 0;
  // A handler that left a file open: it is closed now, and what it had
  // written counts only if that close succeeds.
  for (size_t i = mark; i < pending.size(); ++i)
    if (pending[i].open) UfClose(pending[i].open);
  for (size_t i = mark; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    u16 code = Settle(p.temp, p.name, commit && !p.failed);
    if (commit && p.failed) code = kAlertCannotCloseOutput;
    if (!first) first = code;
  }
  if (mark < pending.size()) pending.resize(mark);
  if (holds) --holds;
  if (first) AlertSet(first);
  return first;
}

int UfExists(const char* name) {
  std::FILE* fp = name ? std::fopen(name, "rb") : nullptr;
  if (!fp) return 0;
  std::fclose(fp);
  return 1;
}

u32 UfRead(UfFile* f, void* dest, u32 n) {
  if (f && f->stream) {
    UfStream* s = f->stream;
    u32 size = StrmSize(s);  // first: establishing the size may move the position
    if (n > 0 && StrmTell(s, UfAccess(f->mode)) >= size) {
      f->eof = 1;
      return 0;
    }
    return StrmRead(s, dest, n);
  }
  if (f && !f->text) return 0;
  // Text: a CR before a line feed is dropped, as a text-mode read would.
  u8* to = static_cast<u8*>(dest);
  u32 got = 0;
  while (got < n) {
    int c = TextGetc(f);
    if (c == -1) {
      if (f) f->eof = 1;
      break;
    }
    to[got++] = static_cast<u8>(c);
  }
  return got;
}

u16 UfWrite(UfFile* f, const void* bytes, u32 n) {
  if (f) f->eof = 0;
  if (f && f->stream) {
    u16 code = StrmWrite(f->stream, bytes, n);
    if (code) return AlertSet(AlertOf(code));
    return 0;
  }
  std::FILE* out = OutStream(f);
  if (!out) return kAlertCannotWrite;
  if (n && std::fwrite(bytes, 1, n, out) != n) return kAlertCannotWrite;
  return 0;
}

u16 UfSeek(UfFile* f, u32 mode, u32 position) {
  if (!f) return AlertSet(kAlertCannotWrite);
  f->eof = 0;
  if (f->stream) {
    UfStream* s = f->stream;
    // A relative offset is added in u32 arithmetic, so a caller may step
    // back with a negative one.
    if (mode & kUfRelative) position += StrmTell(s, UfAccess(mode));
    StrmSeek(s, position, UfAccess(mode) & StrmAccess(s));
    return 0;
  }
  if (f->text) {
    if (mode & kUfRelative)
      std::fseek(f->text, static_cast<long>(static_cast<i32>(position)), SEEK_CUR);
    else
      std::fseek(f->text, static_cast<long>(position), SEEK_SET);
  }
  return 0;
}

u32 UfTell(UfFile* f, u32 mode) {
  if (!f) return 0;
  if (f->stream) return StrmTell(f->stream, UfAccess(mode));
  if (f->text) {
    long at = std::ftell(f->text);
    return at < 0 ? 0 : static_cast<u32>(at);
  }
  return 0;
}

u32 UfSize(UfFile* f) {
  if (!f) {
    AlertSet(kAlertCannotWrite);
    return 0;
  }
  return f->stream ? StrmSize(f->stream) : 0;
}

u16 UfWriteThrough(UfFile* f, u32 position, const void* bytes, u32 n) {
  if (!f || !f->stream) return AlertSet(kAlertCannotWrite);
  u16 code = StrmWriteThrough(f->stream, position, bytes, n);
  return code ? AlertSet(AlertOf(code)) : 0;
}

u32 UfWrittenLength(UfFile* f) { return f && f->stream ? StrmWrittenLength(f->stream) : 0; }

u8 UfEof(const UfFile* f) { return f ? f->eof : 0; }

u16 UfError(const UfFile* f) {
  if (!f) return (std::ferror(stdout) || std::ferror(stdin)) ? 1 : 0;
  if (f->stream) {
    u16 code = StrmLastError(f->stream);
    return code ? AlertOf(code) : 0;
  }
  return f->text && std::ferror(f->text) ? 1 : 0;
}

u16 UfFlush(UfFile* f) {
  if (f && f->stream) {
    u16 code = StrmFlush(f->stream);
    return code ? AlertSet(AlertOf(code)) : 0;
  }
  std::FILE* out = OutStream(f);
  if (out && std::fflush(out) != 0) return kAlertCannotWrite;
  return 0;
}

i32 UfGetc(UfFile* f) {
  int c = ReadsText(f) ? TextGetc(f) : RawGetc(f);
  if (c == -1 && f) f->eof = 1;
  return c;
}

namespace {

// UfGets, giving the count of bytes read: a NUL byte is a byte of the line
// like any other.
u32 GetLine(UfFile* f, char* buffer, u32 size) {
  if (!buffer || size == 0) return 0;
  const bool text = ReadsText(f);
  u32 length = 0;
  bool ended = false;
  while (length + 1 < size) {
    int c = text ? TextGetc(f) : RawGetc(f);
    if (c == -1) {
      ended = true;
      break;
    }
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[length] = '\0';
  if (length == 0 && ended && f) f->eof = 1;
  return length;
}

}  // namespace

u16 UfGets(UfFile* f, char* buffer, u32 size) {
  GetLine(f, buffer, size);
  return 0;
}

u16 UfPuts(UfFile* f, const char* text) { return UfWrite(f, text, static_cast<u32>(std::strlen(text))); }

u16 UfPutc(UfFile* f, int c) {
  u8 byte = static_cast<u8>(c);
  return UfWrite(f, &byte, 1);
}

u16 UfVPrintf(UfFile* f, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  if (n < 0) {
    va_end(again);
    return kAlertCannotWrite;
  }
  char* text = static_cast<char*>(MemAlloc(static_cast<u32>(n)));
  if (!text) {
    va_end(again);
    return AlertSet(kAlertNoMemory);
  }
  std::vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  u16 code = UfWrite(f, text, static_cast<u32>(n));
  ObjDelete(text);
  return code;
}

u16 UfPrintf(UfFile* f, const char* format, ...) {
  va_list args;
  va_start(args, format);
  u16 code = UfVPrintf(f, format, args);
  va_end(args);
  return code;
}

void* UfReadAll(const char* name, u32 mode, const UfConv* conv, u32* length, u16* code) {
  u16 alert = 0;
  auto finish = [&](void* block, u16 result) -> void* {
    if (result) AlertSet(result);
    if (code) *code = result;
    return block;
  };
  UfFile* f = UfOpen(name, mode | kUfRead, conv, &alert);
  if (!f) return finish(nullptr, alert);
  if (!IsText(f)) {
    u32 size = UfSize(f);
    if (size == 0) {
      UfClose(f);
      return finish(nullptr, kAlertEmptyFile);
    }
    u8* block = static_cast<u8*>(MemAlloc(size));
    if (!block) {
      UfClose(f);
      return finish(nullptr, kAlertNoMemory);
    }
    u32 got = UfRead(f, block, size);
    u16 failed = UfError(f);
    u16 closed = UfClose(f);
    if (failed || closed) {
      ObjDelete(block);
      return finish(nullptr, failed ? failed : closed);
    }
    if (length) *length = got;
    return finish(block, 0);
  }
  // Text: each line read whole, followed by a line feed of its own, and one
  // more for the empty piece at the end.
  MemPtr<PagedBuf> all(BufNew());
  if (!all) {
    UfClose(f);
    return finish(nullptr, kAlertNoMemory);
  }
  char piece[512];
  u16 written = 0;
  for (bool end = false; !end && !written;) {
    u32 pieces = 0;
    for (;;) {
      u32 k = GetLine(f, piece, sizeof piece);
      if (UfEof(f)) {
        end = true;
        break;
      }
      written = BufWrite(all.get(), piece, k);
      ++pieces;
      if (written || piece[k - 1] == '\n' || k < sizeof piece - 1) break;
    }
    if (!written && pieces) written = BufWrite(all.get(), "\n", 1);
    if (!written && end) written = BufWrite(all.get(), "\n", 1);
  }
  u16 failed = UfError(f);
  UfClose(f);
  if (written || failed) return finish(nullptr, written ? AlertOf(written) : kAlertCannotRead);
  BufSeek(all.get(), 0, kBufReadPos);
  char* block = BufTakeString(all.get(), kBufUnknownLength);
  if (!block) return finish(nullptr, kAlertNoMemory);
  u32 size = MemSize(block);
  if (size <= 1) {
    ObjDelete(block);
    return finish(nullptr, kAlertEmptyFile);
  }
  if (length) *length = size - 1;
  return finish(block, 0);
}

u16 UfWriteAll(const char* name, u32 mode, const UfConv* conv, const void* bytes, u32 n) {
  u16 code = 0;
  UfFile* f = UfOpen(name, mode | kUfWrite, conv, &code);
  if (!f) return code;
  u16 wrote = UfWrite(f, bytes, n);
  u16 closed = UfClose(f);
  return wrote ? wrote : closed;
}

}  // namespace qel
