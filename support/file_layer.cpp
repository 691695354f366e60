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
// mode that neither reads nor writes opens nothing.
//
// Text files are written as they are given (LF line ends); reading accepts
// CRLF as well as LF, dropping a CR that comes before a line feed.
#include "support/file_layer.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/alerts.h"
#include "support/trace.h"

namespace qel {

namespace {


// The largest size a u32 position can reach (one below the "unknown" value).
constexpr off_t kLargestSize = static_cast<off_t>(kBufUnknownLength) - 1;

// Support codes to the alerts of this layer; exhausted memory is alert 10.
u16 AlertOf(u16 code) { return code == kNoMemory ? kAlertNoMemory : MapLibCode(code); }

struct FileHandle {
  std::FILE* fp;
  u32 blockSize;
  u32 access;
};

FileHandle* Handle(uintptr_t handle) { return reinterpret_cast<FileHandle*>(handle); }

uintptr_t FileOpen(UfStreamCreate* create) {
  const bool mustNotExist = (create->flags & kStrmMustNotExist) != 0;
  const char* how;
  switch (create->access) {
    case kStrmRead: how = "rb"; break;
    case kStrmRead | kStrmWrite: how = "r+b"; break;  // must exist; never truncated
    case kStrmWrite: how = mustNotExist ? "wbx" : "wb"; break;
    default: return 0;  // neither read nor write: nothing to open, nothing emptied
  }
  std::FILE* fp = std::fopen(create->name, how);
  if (!fp) {
    if (create->access == kStrmWrite && mustNotExist && errno == EEXIST) create->failCode = kStrmExists;
    return 0;
  }
  if (create->access & kStrmRead) {
    if (fseeko(fp, 0, SEEK_END) != 0 || ftello(fp) > kLargestSize) {
      std::fclose(fp);
      create->failCode = kBufTooLarge;
      return 0;
    }
  }
  FileHandle* h = static_cast<FileHandle*>(MemAlloc(sizeof(FileHandle)));
  if (!h) {
    std::fclose(fp);
    create->failCode = kNoMemory;
    return 0;
  }
  h->fp = fp;
  h->blockSize = create->blockSize;
  h->access = create->access;
  return reinterpret_cast<uintptr_t>(h);
}

u32 FileSize(uintptr_t handle) {
  FileHandle* h = Handle(handle);
  if (fseeko(h->fp, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(h->fp);
  if (end < 0) return 0;
  return static_cast<u32>(end > kLargestSize ? kLargestSize : end);
}

bool Position(FileHandle* h, u32 index) {
  return fseeko(h->fp, static_cast<off_t>(index) * h->blockSize, SEEK_SET) == 0;
}

u16 FileReadBlock(u8* bytes, u32* size, u32 index, uintptr_t handle) {
  FileHandle* h = Handle(handle);
  if (!Position(h, index)) {
    *size = 0;
    return AlertSet(kAlertCannotRead);
  }
  std::clearerr(h->fp);
  *size = static_cast<u32>(std::fread(bytes, 1, *size, h->fp));
  if (std::ferror(h->fp)) return AlertSet(kAlertCannotRead);
  return 0;  // a short count at the end of the file is no failure
}

u16 FileWriteBlock(u8* bytes, u32* size, u32 index, uintptr_t handle) {
  FileHandle* h = Handle(handle);
  if (!Position(h, index)) {
    *size = 0;
    return AlertSet(kAlertCannotWrite);
  }
  u32 want = *size;
  *size = static_cast<u32>(std::fwrite(bytes, 1, want, h->fp));
  // Flushed at once, so that a full disk shows here and not at a close.
  if (*size != want || std::fflush(h->fp) != 0) return AlertSet(kAlertCannotWrite);
  return 0;
}

u16 FileClose(uintptr_t handle) {
  FileHandle* h = Handle(handle);
  int failed = std::fclose(h->fp);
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

u16 OpenBinary(UfFile* f, const UfConv* conv) {
  UfStreamCreate create = {f->name, UfDefaultDriver, UfAccess(f->mode),
                           (f->mode & kUfMustNotExist) ? kStrmMustNotExist : 0u, 4096, 64, f, 0};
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
  const char* how = "r";
  if (reads && writes)
    how = "r+";  // an existing file, not truncated
  else if (writes)
    how = (f->mode & kUfMustNotExist) ? "wx" : "w";
  f->text = std::fopen(f->name, how);
  if (f->text) return 0;
  if (writes && !reads && (f->mode & kUfMustNotExist) && errno == EEXIST) return kAlertOutputExists;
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

// Closing: the close record, then the stream (its write-back and the
// driver's close) or the text stream, then the handle. A handle whose open
// failed touches only what was made.
u16 CloseHandle(UfFile* f, const char* note) {
  TraceRecord(f, false, note);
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
  ObjDelete(f->name);
  ObjDelete(f);
  if (result) AlertRaise(result);
  return result;
}

}  // namespace

const UfDriver FileDriver = {
    "ANSI-C stream file access", "file", 0, FileRemove, FileOpen, FileSize, FileReadBlock, FileWriteBlock,
    nullptr, FileClose, 4096, 64,
};

const UfDriver* UfDefaultDriver = &FileDriver;
UfTraceSinkFn UfTraceSink = nullptr;

void ResetUnifileForTests() {
  UfDefaultDriver = &FileDriver;
  UfTraceSink = nullptr;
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
  u16 alert;
  std::string note;
  if (kind == kUfText) {
    alert = OpenText(f);
    if (alert) note = FailureNote(name, errno);
    TraceRecord(f, true, note.c_str());
  } else {
    alert = OpenBinary(f, conv);
    if (f->stream) TraceRecord(f, true, "");
    else note = FailureNote(name, errno);
  }
  if (alert) {
    // A binary open that made no stream wrote no open record: the close
    // record carries the reason instead.
    CloseHandle(f, kind != kUfText && !f->stream ? note.c_str() : "");
    return fail(alert);
  }
  if (code) *code = 0;
  return f;
}

u16 UfClose(UfFile* f) { return f ? CloseHandle(f, "") : 0; }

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

u16 UfGets(UfFile* f, char* buffer, u32 size) {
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
      UfGets(f, piece, sizeof piece);
      if (UfEof(f)) {
        end = true;
        break;
      }
      size_t k = std::strlen(piece);
      written = BufWrite(all.get(), piece, static_cast<u32>(k));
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
