// The trace engine: contexts, frames, captures and watches, the records of
// the log file, and the trace-control exports TRLOG, TRDEBUG and TRSTATUS.
//
// A frame's capture is a paged buffer holding
//   u32 argument count, then each argument's word (uintptr_t),
//   then, for each watched argument in order:
//     u32 argument index, u32 bytes in all, u32 bytes captured, the bytes.
// An entry capture holds the inputs, an exit capture the outputs; a secret
// argument is captured with its length only (0 bytes captured).
#include "support/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/paged_buffer.h"
#include "support/clock.h"
#include "support/values.h"
#include "support/function_table.h"
#include "support/memory.h"
#include "support/alerts.h"
#include "support/file_layer.h"

namespace qel {

XtrCtx* TraceContext = nullptr;
u16 XtrLastCode = 0;
u32 TraceSecretDepth = 0;

namespace {

constexpr const char kDefaultLogName[] = "qellog";
constexpr const char kDashes[] = "----------------------------------------";
constexpr u16 kDefaultMaxWatch = 1024;
// Function ids above this are refused by the table check.
constexpr u32 kHighestFunctionId = 32800;
// FmtParagraph gives every tab met in a paragraph one more tab step of
// hanging indent; past this many tabs the indent would leave no room in 77
// columns, so later tabs of the paragraph are written as blanks.
constexpr u32 kMostTabsPerParagraph = 9;

u16 traceLevel = 0;
char logName[kTraceNameRoom] = "qellog";
u16 maxWatch = kDefaultMaxWatch;
u8 alertRecording = 0;
u32 lastSerial = 0;

TraceConfig traceConfig = {
    "QEL", 0x403, 0, logName, FuncDescTable, 0, 0, kDefaultMaxWatch, AlertTable, &TraceContext, 0,
};

// ---- Descriptors ---------------------------------------------------------

constexpr u32 kDescKindMask = 0xFF;
constexpr u32 kDescCounted = 0x40000000u;

u32 Kind(u32 desc) { return desc & kDescKindMask; }
bool IsPointer(u32 desc) { return (desc & QD_PTR) != 0; }
bool IsOutput(u32 desc) { return (desc & QD_OUT) != 0; }
bool IsSecret(u32 desc) { return (desc & QD_SECRET) != 0; }
// Bits 16-27: a fixed byte count, or the position of the count argument.
u32 LengthField(u32 desc) { return (desc >> 16) & 0xFFF; }

// Bytes of one element of a kind; 0 for a kind that cannot be captured.
u32 ElementSize(u32 desc) {
  if (desc & QD_MPNUM) return 2;
  switch (Kind(desc)) {
    case QD_BYTE: return 1;
    case QD_U16: return 2;
    case QD_U32: return 4;
    case QD_HANDLE: return 4;
    case QD_DOUBLE: return 8;
    default: return 0;
  }
}

// The descriptors of a row before its terminator (the terminating row of
// the table has none).
u32 ParamCount(const FuncDesc* row) {
  if (!row || !row->name) return 0;
  u32 n = 0;
  while (n < 32 && row->params[n] != QD_END) ++n;
  return n;
}

// A u32 read from a caller's buffer of the given width, whatever its alignment.
u32 ReadUnsigned(const u8* at, u32 width) {
  switch (width) {
    case 1: return at[0];
    case 2: {
      u16 v;
      std::memcpy(&v, at, 2);
      return v;
    }
    case 4: {
      u32 v;
      std::memcpy(&v, at, 4);
      return v;
    }
    default: return 0;
  }
}

struct Extent {
  const u8* start;  // first byte shown
  u32 total;        // bytes in all
};

// What a pointer argument points to, read only as far as the caller's
// arguments say: a counted buffer takes its count from the count argument
// read with that argument's own width, and a missing count argument shows
// nothing.
Extent ExtentOf(const FuncDesc* row, u32 n, const uintptr_t* words, u32 i) {
  const u32 desc = row->params[i];
  const u8* ptr = reinterpret_cast<const u8*>(words[i]);
  const u32 size = ElementSize(desc);
  Extent e{ptr, 0};
  if (desc & QD_MPNUM) {
    e.total = 2u * ReadUnsigned(ptr, 2);
    e.start = ptr + 2;
  } else if (desc & kDescCounted) {
    const u32 pos = LengthField(desc);
    if (pos == i) {
      // A text: its elements up to the first zero one.
      u32 count = 0;
      if (size <= 4)
        while (ReadUnsigned(ptr + static_cast<size_t>(count) * size, size) != 0) ++count;
      e.total = count * size;
    } else if (pos < n && words[pos] && IsPointer(row->params[pos])) {
      const u32 width = ElementSize(row->params[pos]);
      e.total = width <= 4 ? ReadUnsigned(reinterpret_cast<const u8*>(words[pos]), width) : 0;
    }
  } else {
    const u32 fixed = LengthField(desc);
    e.total = fixed ? fixed : size;
  }
  return e;
}

// The row of an id in a descriptor table, or its terminating row.
const FuncDesc* FindRow(const FuncDesc* table, u16 id) {
  static const FuncDesc kNoRow = {0, nullptr, {}};
  if (!table) return &kNoRow;
  const FuncDesc* row = table;
  while (row->name && static_cast<u16>(row->id) != id) ++row;
  return row;
}

// ---- Captures -------------------------------------------------------------

u16 PutU32(PagedBuf* buf, u32 value) { return BufWrite(buf, &value, 4); }

// Marks the index of a watch captured inside a TraceSecretScope.
constexpr u32 kHiddenWatch = 0x80000000u;

u32 GetU32(PagedBuf* buf) {
  u32 value = 0;
  BufRead(buf, &value, 4);
  return value;
}

// Appends the contents of every non-NULL pointer argument of the chosen
// direction; with `outputs` false the inputs.
u16 CaptureContents(XtrCtx* ctx, PagedBuf* capture, const FuncDesc* row, u32 n, const uintptr_t* words,
                    bool outputs) {
  for (u32 i = 0; i < n; ++i) {
    const u32 desc = row->params[i];
    if (!IsPointer(desc) || IsOutput(desc) != outputs || !words[i]) continue;
    const u32 size = ElementSize(desc);
    if (size == 0) {
      XtrRaise(ctx, kXtrBadKind, row->name, static_cast<int>(i + 1), static_cast<unsigned>(desc));
      continue;
    }
    Extent e = ExtentOf(row, n, words, i);
    u32 shownElements = e.total / size;
    if (shownElements > ctx->config.maxWatch) shownElements = ctx->config.maxWatch;
    // Inside a TraceSecretScope every watch is kept back like a secret one;
    // the mark on its index tells the record writer so.
    const bool hidden = !IsSecret(desc) && TraceSecretDepth > 0;
    u32 shown = IsSecret(desc) || hidden ? 0 : shownElements * size;
    u16 code = PutU32(capture, hidden ? i | kHiddenWatch : i);
    if (!code) code = PutU32(capture, e.total);
    if (!code) code = PutU32(capture, shown);
    if (!code && shown) code = BufWrite(capture, e.start, shown);
    if (code) return code;
  }
  return 0;
}

// A new capture holding the argument words.
PagedBuf* CaptureWords(const uintptr_t* words, u32 n) {
  PagedBuf* capture = BufNew();
  if (!capture) return nullptr;
  u16 code = PutU32(capture, n);
  if (!code && n) code = BufWrite(capture, words, n * static_cast<u32>(sizeof(uintptr_t)));
  if (code) {
    ObjDelete(capture);
    return nullptr;
  }
  return capture;
}

// The argument words of a capture (up to 32), from its start; leaves the
// read position after them.
u32 ReadWords(PagedBuf* capture, uintptr_t* words) {
  BufSeek(capture, 0, kBufReadPos);
  u32 n = GetU32(capture);
  if (n > 32) n = 32;
  std::memset(words, 0, 32 * sizeof(uintptr_t));
  BufRead(capture, words, n * static_cast<u32>(sizeof(uintptr_t)));
  return n;
}

void ReleaseCapture(XtrFrame* frame) {
  if (frame->capture) ObjDelete(frame->capture);
  frame->capture = nullptr;
}

// ---- Record text ------------------------------------------------------------

// The text form of one element of a kind.
void PutValue(PagedBuf* out, u32 desc, const u8* at) {
  Value v{};
  const u16 sign = (desc & QD_UNSIGNED) ? kValUnsigned : 0;
  switch (Kind(desc)) {
    case QD_BYTE:
      v.type = kValChar | sign;
      v.length = v.elementSize = 1;
      v.c = static_cast<int8_t>(at[0]);
      break;
    case QD_U16:
      v.type = kValShort | sign;
      v.length = v.elementSize = 2;
      v.s = static_cast<i16>(ReadUnsigned(at, 2));
      break;
    case QD_U32:
    case QD_HANDLE:
      v.type = kValLong | sign;
      v.length = v.elementSize = 4;
      v.i = static_cast<i32>(ReadUnsigned(at, 4));
      break;
    case QD_DOUBLE:
      v.type = kValDouble;
      v.length = v.elementSize = 8;
      std::memcpy(&v.d, at, 8);
      break;
    default:
      BufPrintf(out, "?");
      return;
  }
  Value text{};
  if (ValToText(&v, &text) == 0 && text.text) {
    BufPrintf(out, "%s", text.text);
    ValRelease(&text);
  } else {
    BufPrintf(out, "?");
  }
}

// The "Code" line of a frame: the function's name and, when captured, its
// argument values.
void PutCodeLine(XtrCtx* ctx, PagedBuf* out, const XtrFrame* frame) {
  const FuncDesc* row = frame->row;
  if (!row || !row->name || static_cast<u16>(row->id) != frame->id) {
    BufPrintf(out, "Code  :\tunregistered %s/%d\n", ctx->config.prefix, static_cast<int>(frame->id));
    return;
  }
  BufPrintf(out, "Code  :\t%s%c", row->name, frame->capture ? ' ' : '\n');
  if (!frame->capture) return;
  uintptr_t words[32];
  u32 n = ReadWords(frame->capture, words);
  BufPrintf(out, "(");
  for (u32 i = 0; i < n; ++i) {
    if (i) BufPrintf(out, ", ");
    const u32 desc = row->params[i];
    if (IsPointer(desc)) {
      BufPrintf(out, "%p", reinterpret_cast<void*>(words[i]));
    } else {
      u8 bytes[8] = {};
      uint64_t word = words[i];
      std::memcpy(bytes, &word, sizeof bytes);  // the value's low bytes first
      PutValue(out, desc, bytes);
    }
  }
  BufPrintf(out, ")\n");
}

// The watches of a capture, one per watched argument.
void PutWatches(PagedBuf* out, const XtrFrame* frame) {
  PagedBuf* capture = frame->capture;
  const FuncDesc* row = frame->row;
  uintptr_t words[32];
  const u32 n = ReadWords(capture, words);
  const u32 params = ParamCount(row);
  u8 element[8];
  for (;;) {
    u32 index = 0;
    if (BufRead(capture, &index, 4) != 4) break;
    const bool hidden = (index & kHiddenWatch) != 0;
    index &= ~kHiddenWatch;
    const u32 total = GetU32(capture);
    const u32 shown = GetU32(capture);
    if (index >= n || index >= params) break;
    const u32 desc = row->params[index];
    const u32 size = ElementSize(desc);
    void* ptr = reinterpret_cast<void*>(words[index]);
    const int number = static_cast<int>(index + 1);
    if (IsSecret(desc) || hidden) {
      BufPrintf(out, "Watch :\t#%2d (%p) = [secret, %lu bytes]\n", number, ptr, static_cast<unsigned long>(total));
      continue;
    }
    const u32 all = total / size;
    const u32 count = shown / size;
    if (all == 1 && count == 1) {
      BufRead(capture, element, size);
      BufPrintf(out, "Watch :\t#%2d (%p) = ", number, ptr);
      PutValue(out, desc, element);
      BufPrintf(out, "\n");
      continue;
    }
    if (all == 0) {
      BufPrintf(out, "Watch :\t#%2d (%p)[0/0]\n", number, ptr);
      continue;
    }
    BufPrintf(out, "Watch :\t#%2d (%p)[%d/%d] = \n", number, ptr, static_cast<int>(count), static_cast<int>(all));
    BufPrintf(out, "\tHex   :\t");
    const u32 kind = (desc & QD_MPNUM) ? QD_U16 : Kind(desc);
    const u32 start = BufTell(capture, kBufReadPos);
    if (kind >= QD_BYTE && kind <= QD_HANDLE) {
      for (u32 k = 0; k < count; ++k) {
        BufRead(capture, element, size);
        BufPrintf(out, " %0*X", static_cast<int>(size * 2), static_cast<unsigned>(ReadUnsigned(element, size)));
      }
    } else {
      BufPrintf(out, "(cannot display this type)");
    }
    if (kind == QD_BYTE) {
      BufSeek(capture, start, kBufReadPos);
      BufPrintf(out, "\n\tText  :\t");
      for (u32 k = 0; k < count; ++k) {
        BufRead(capture, element, 1);
        const u8 c = element[0];
        const bool shows = (c >= 0x20 && c <= 0x7E) || c == '\t';
        BufPrintf(out, "  %c", shows ? static_cast<char>(c) : '.');
      }
    }
    BufSeek(capture, start + shown, kBufReadPos);
    BufPrintf(out, "%s\n", count < all ? "..." : "");
  }
}

void PutAlertLine(XtrCtx* ctx, PagedBuf* out) {
  const u16 code = ctx->lastAlert;
  if (code == 0) {
    BufPrintf(out, "Alert: \tOk\n");
    return;
  }
  const AlertRow* row = nullptr;
  for (const AlertRow* r = ctx->config.alerts; r && (r->code || r->text); ++r)
    if (r->code == code) {
      row = r;
      break;
    }
  if (!row) {
    BufPrintf(out, "Alert :\tunregistered %d\n", static_cast<int>(code));
    return;
  }
  char plain[kBufPrintfBlock];
  if (std::strlen(row->text) < sizeof plain)
    StrDropFormats(plain, row->text);
  else
    plain[0] = '\0';
  BufPrintf(out, "Alert :\t%d - %s\n", static_cast<int>(code), plain);
}

void PutErrNo(PagedBuf* out, int err) { BufPrintf(out, "ErrNo :\t%d - %s\n", err, std::strerror(err)); }

// The entry or exit record of a frame.
void WriteFrameRecord(XtrCtx* ctx, const XtrFrame* frame, int err) {
  PagedBuf* out = ctx->message;
  if (BufReset(out) != 0) return;
  BufPrintf(out, (frame->flags & kFrameInside) ? "entry point\n" : "exit point\n");
  PutCodeLine(ctx, out, frame);
  if ((frame->flags & kFrameContents) && frame->capture) PutWatches(out, frame);
  if (ctx->config.mask & kTraceAlerts) PutAlertLine(ctx, out);
  if (ctx->config.mask & kTraceErrNo) PutErrNo(out, err);
  XtrWriteLog(ctx, out);
}

u16 VPrintRecord(XtrCtx* ctx, const char* format, va_list values) {
  PagedBuf* out = ctx->message;
  u16 code = BufReset(out);
  if (!code) code = BufVPrintf(out, format, values);
  if (!code) code = BufPrintf(out, "\n");
  if (!code) XtrWriteLog(ctx, out);
  return 0;
}

u16 PrintRecord(XtrCtx* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
u16 PrintRecord(XtrCtx* ctx, const char* format, ...) {
  va_list values;
  va_start(values, format);
  VPrintRecord(ctx, format, values);
  va_end(values);
  return 0;
}

// "Action:\t" and the record's text, with the tabs past the last one that
// still leaves room in a line turned into blanks.
char* ActionText(const char* text) {
  static constexpr char kAction[] = "Action:\t";
  const size_t length = std::strlen(text);
  char* action = static_cast<char*>(MemAlloc(static_cast<u32>(sizeof kAction - 1 + length)));
  if (!action) return nullptr;
  std::memcpy(action, kAction, sizeof kAction - 1);
  std::memcpy(action + sizeof kAction - 1, text, length);
  u32 tabs = 0;
  for (char* c = action; *c; ++c) {
    if (*c == '\n') {
      tabs = 0;
    } else if (*c == '\t' && ++tabs > kMostTabsPerParagraph) {
      *c = ' ';
    }
  }
  return action;
}

void CheckTable(XtrCtx* ctx, const char* what, const u32* ids, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    if (ids[i] > kHighestFunctionId)
      PrintRecord(ctx, "Warning - %s %s value %d at position %d is too high!", ctx->config.prefix, what,
                  static_cast<int>(ids[i]), static_cast<int>(i));
    for (u32 k = 0; k < i; ++k)
      if (ids[k] == ids[i]) {
        PrintRecord(ctx, "Warning - %s %s %d duplicated at position %d!", ctx->config.prefix, what,
                    static_cast<int>(ids[i]), static_cast<int>(i));
        break;
      }
  }
}

// The file layer's open and close records belong to level 2.
void FileRecordSink(const char* record) {
  if (TraceContext && traceLevel == 2) XtrPrintf(TraceContext, "%s", record);
}

}  // namespace

// ---- Contexts ----------------------------------------------------------------

XtrCtx* XtrCreate(const TraceConfig* config) {
  XtrCtx* ctx = static_cast<XtrCtx*>(MemAlloc(sizeof(XtrCtx)));
  if (!ctx) return nullptr;
  u32 elementSize = sizeof(XtrFrame);
  ctx->frames = static_cast<Stack*>(ObjNew(StackClass, &elementSize));
  ctx->message = BufNew();
  if (!ctx->frames || !ctx->message) {
    if (ctx->frames) ObjDelete(ctx->frames);
    if (ctx->message) ObjDelete(ctx->message);
    ObjDelete(ctx);
    return nullptr;
  }
  ctx->config = *config;
  if (!ctx->config.logName) ctx->config.logName = "deflog";
  ctx->serial = ++lastSerial;
  if (ctx->serial == 0) ctx->serial = ++lastSerial;  // 0 means "no frame"
  if (config->global) *config->global = ctx;

  // Check the tables; the library's own give no warning.
  u32 ids[1024];
  u32 count = 0;
  for (const FuncDesc* row = config->funcs; row && row->name && count < 1024; ++row) ids[count++] = row->id;
  CheckTable(ctx, "function", ids, count);
  count = 0;
  for (const AlertRow* row = config->alerts; row && (row->code || row->text) && count < 1024; ++row)
    ids[count++] = row->code;
  CheckTable(ctx, "alert", ids, count);
  return ctx;
}

void XtrClose(XtrCtx* ctx) {
  if (!ctx) return;
  if (ctx->config.global && *ctx->config.global == ctx) *ctx->config.global = nullptr;
  for (u32 i = 0; i < StkCount(ctx->frames); ++i) ReleaseCapture(static_cast<XtrFrame*>(StkPeek(ctx->frames, i)));
  ObjDelete(ctx->message);
  ObjDelete(ctx->frames);
  ObjDelete(ctx);
}

u32 XtrSetFlags(XtrCtx* ctx, u32 bits, u32 selection) {
  const u32 old = ctx->config.mask;
  ctx->config.mask = (old & ~selection) | (bits & selection);
  return old;
}

u16 XtrSetLog(XtrCtx* ctx, const char* name) {
  ctx->config.logName = name ? name : "deflog";
  ctx->recordNo = 0;
  return 0;
}

u32 XtrDepth(const XtrCtx* ctx) { return ctx ? StkCount(ctx->frames) : 0; }

// ---- Alerts and records ---------------------------------------------------------

u16 XtrAlertV(XtrCtx* ctx, u16 code, va_list values) {
  XtrLastCode = code;
  if (alertRecording || !ctx) return code;
  alertRecording = 1;
  const int err = errno;
  ctx->lastAlert = code;
  ++ctx->alerts;
  if (ctx->config.mask & kTraceAlerts) {
    const AlertRow* row = nullptr;
    for (const AlertRow* r = ctx->config.alerts; r && (r->code || r->text); ++r)
      if (r->code == code) {
        row = r;
        break;
      }
    PagedBuf* out = ctx->message;
    if (BufReset(out) == 0) {
      BufPrintf(out, "%s alert %d - ", ctx->config.prefix, static_cast<int>(code));
      if (row) {
        // The table's texts are the engine's own formats; their one
        // placeholder is filled by the values given.
        va_list copy;
        va_copy(copy, values);
        BufVPrintf(out, row->text, copy);
        va_end(copy);
      } else {
        BufPrintf(out, "[no description]");
      }
      BufPrintf(out, "\n");
      const u32 depth = StkCount(ctx->frames);
      if (depth) {
        BufPrintf(out, "Stack :\t(from bottom to top)\n");
        for (u32 i = depth; i-- > 0;) PutCodeLine(ctx, out, static_cast<XtrFrame*>(StkPeek(ctx->frames, i)));
      }
      if (ctx->config.mask & kTraceErrNo) PutErrNo(out, err);
      XtrWriteLog(ctx, out);
    }
  }
  errno = err;
  alertRecording = 0;
  return code;
}

u16 XtrAlert(XtrCtx* ctx, u32 code, ...) {
  va_list values;
  va_start(values, code);
  XtrAlertV(ctx, static_cast<u16>(code), values);
  va_end(values);
  return static_cast<u16>(code);
}

u16 XtrRaise(XtrCtx* ctx, u32 code, ...) {
  va_list values;
  va_start(values, code);
  XtrAlertV(ctx, static_cast<u16>(code), values);
  va_end(values);
  return static_cast<u16>(code);
}

u16 XtrLastAlert(XtrCtx* ctx) { return ctx ? ctx->lastAlert : XtrLastCode; }

// The record is formatted in BufPrintf's block: a longer one (an argument
// record of a very long command) is cut at the block's size.
u16 XtrPrintf(XtrCtx* ctx, const char* format, ...) {
  if (!ctx) return 0;
  const int err = errno;
  va_list values;
  va_start(values, format);
  VPrintRecord(ctx, format, values);
  va_end(values);
  errno = err;
  return 0;
}

u16 XtrStatus(XtrCtx* ctx) {
  if (!ctx) return 0;
  const int err = errno;
  PagedBuf* out = ctx->message;
  if (BufReset(out) == 0) {
    BufPrintf(out, "Status report\n\tAlerts:\t%lu\n", static_cast<unsigned long>(ctx->alerts));
    if (ctx->config.mask)
      BufPrintf(out, "\tEntry :\t%lu\n\tExit  :\t%lu\n", static_cast<unsigned long>(ctx->entries),
                static_cast<unsigned long>(ctx->exits));
    XtrWriteLog(ctx, out);
  }
  errno = err;
  return 0;
}

u16 XtrWriteLog(XtrCtx* ctx, PagedBuf* text) {
  const int err = errno;
  BufSeek(text, 0, kBufReadPos);
  char* body = BufTakeString(text, 0xFFFFFFFFu);
  char* action = body ? ActionText(body) : nullptr;
  PagedBuf* wrapped = action ? BufNew() : nullptr;
  char* lines = nullptr;
  if (wrapped) {
    FmtParams p{action, 77, 0, 0, 8, 1, kFmtLeft};
    if (FmtParagraph(&p, wrapped) == 0) {
      BufSeek(wrapped, 0, kBufReadPos);
      lines = BufTakeString(wrapped, 0xFFFFFFFFu);
    }
  }
  if (lines) {
    errno = 0;
    // Binary mode: the log's lines end in LF on every platform.
    std::FILE* file = std::fopen(ctx->config.logName, ctx->recordNo == 0 ? "wb" : "ab");
    if (file) {
      DateTime date{};
      SecsToDate(ClockSecs(), &date);
      if (ctx->recordNo == 0) std::fprintf(file, "%s\n", kDashes);
      std::fprintf(file, "MsgNo : %lu\nTime  : %04d-%02d-%02d %02d:%02d:%02d\n",
                   static_cast<unsigned long>(ctx->recordNo), date.year, date.month, date.day, date.hour,
                   date.minute, date.second);
      std::fprintf(file, "%s%s\n", lines, kDashes);
      std::fclose(file);
      ++ctx->recordNo;
    }
  }
  if (lines) ObjDelete(lines);
  if (wrapped) ObjDelete(wrapped);
  if (action) ObjDelete(action);
  if (body) ObjDelete(body);
  errno = err;
  return 0;
}

// ---- Frames ------------------------------------------------------------------------

u16 XtrEnter(XtrCtx* ctx, u16 id, const uintptr_t* args, size_t count) {
  if (!ctx || ctx->busy) return 0;
  ctx->busy = 1;
  ++ctx->entries;
  const int err = errno;
  u16 pushed = 0;
  XtrFrame* frame = static_cast<XtrFrame*>(StkPush(ctx->frames));
  if (frame) {
    pushed = 1;
    frame->ctx = ctx;
    frame->time = ClockSecs();
    frame->flags = kFrameInside;
    frame->id = id;
    frame->row = FindRow(ctx->config.funcs, id);
    frame->capture = nullptr;
    ctx->current = frame;
    const u32 mask = ctx->config.mask;
    if (mask & kTraceArgs) {
      // Only the words the caller gave are read; missing ones are 0.
      const u32 n = ParamCount(frame->row);
      uintptr_t words[32] = {};
      for (u32 i = 0; i < n && i < count; ++i) words[i] = args[i];
      frame->capture = CaptureWords(words, n);
      if (frame->capture && (mask & kTraceInputs)) {
        frame->flags |= kFrameContents;
        if (CaptureContents(ctx, frame->capture, frame->row, n, words, false) != 0) {
          // No memory for all of it: show the values without watches.
          ReleaseCapture(frame);
          frame->capture = CaptureWords(words, n);
          frame->flags &= static_cast<u8>(~kFrameContents);
        }
      }
    }
    if (mask & kTraceEntryExit) WriteFrameRecord(ctx, frame, err);
    if (mask & kTraceClearEntry) {
      ctx->lastAlert = 0;
      errno = 0;
    } else {
      errno = err;
    }
  } else if (ctx->config.mask & kTraceClearEntry) {
    ctx->lastAlert = 0;
    errno = 0;
  }
  ctx->busy = 0;
  return pushed;
}

u16 WCtrout(XtrCtx* ctx) {
  if (!ctx || ctx->busy) return XtrLastCode;
  ctx->busy = 1;
  const int err = errno;
  ++ctx->exits;
  if (ctx->exits > ctx->entries) {
    PrintRecord(ctx, "WARNING - %s bad entry/exit count!\n\tEntries %lu, exits %lu", ctx->config.prefix,
                static_cast<unsigned long>(ctx->entries), static_cast<unsigned long>(ctx->exits));
    ctx->current = nullptr;
    ctx->busy = 0;
    errno = err;
    return XtrLastCode;
  }
  XtrFrame* top = static_cast<XtrFrame*>(StkPop(ctx->frames));
  if (!top) {
    PrintRecord(ctx, "WARNING - %s thread starving!", ctx->config.prefix);
    ctx->current = nullptr;
    ctx->busy = 0;
    errno = err;
    return XtrLastCode;
  }
  XtrFrame frame = *top;
  if (frame.ctx != ctx) {
    PrintRecord(ctx, "WARNING - %s/function %d has no WCtrout() function call!\n", ctx->config.prefix,
                static_cast<int>(frame.id));
    ReleaseCapture(&frame);
    ctx->current = nullptr;
    ctx->busy = 0;
    errno = err;
    return XtrLastCode;
  }
  frame.time = ClockSecs();
  frame.flags = 0;
  const u32 mask = ctx->config.mask;
  if ((mask & kTraceOutputs) && frame.capture) {
    uintptr_t words[32];
    const u32 n = ReadWords(frame.capture, words);
    PagedBuf* exitCapture = CaptureWords(words, n);
    if (exitCapture) {
      frame.flags |= kFrameContents;
      // A failed call may have left its outputs (and their lengths) unset:
      // their contents are shown only after a success.
      if (StatusWord == 0 && CaptureContents(ctx, exitCapture, frame.row, n, words, true) != 0) {
        ObjDelete(exitCapture);
        exitCapture = CaptureWords(words, n);
        frame.flags &= static_cast<u8>(~kFrameContents);
      }
      ReleaseCapture(&frame);
      frame.capture = exitCapture;
    }
  }
  if (mask & kTraceEntryExit) WriteFrameRecord(ctx, &frame, err);
  ReleaseCapture(&frame);
  ctx->current = StkCount(ctx->frames) ? static_cast<XtrFrame*>(StkPeek(ctx->frames, 0)) : nullptr;
  ctx->busy = 0;
  errno = err;
  return ctx->lastAlert;
}

// ---- Control -------------------------------------------------------------------------

XtrCtx* TraceCtl(u32 mask) {
  if (mask == 0) {
    if (TraceContext) XtrClose(TraceContext);
    return nullptr;
  }
  if (!TraceContext) {
    traceConfig.mask = mask;
    traceConfig.maxWatch = maxWatch;
    return XtrCreate(&traceConfig);
  }
  XtrSetFlags(TraceContext, mask, 0xFFFFFFFFu);
  return nullptr;
}

void TraceSetMaxWatch(u16 count) { maxWatch = count; }

u16 TraceLevel() { return traceLevel; }

const char* TraceLogName() { return logName; }

u16 TraceSetLevel(u16 level) {
  if (level > 2) return AlertSet(kAlertBadMode);
  if (level == traceLevel) return 0;
  if (level == 0) {
    if (TraceContext) {
      XtrStatus(TraceContext);
      TraceCtl(0);
    }
    traceLevel = 0;
    return 0;
  }
  const u32 mask = level == 1 ? kTraceMaskLevel1 : kTraceMaskLevel2;
  if (!TraceContext) {
    if (!TraceCtl(mask)) return AlertSet(kAlertNoMemory);
  } else {
    TraceCtl(mask);
  }
  traceLevel = level;
  UfTraceSink = FileRecordSink;
  return 0;
}

u16 TraceSetLogName(const char* name, u32 length) {
  if (length >= kTraceNameRoom) return AlertSet(kAlertBadLength);
  std::memcpy(logName, name, length);
  logName[length] = '\0';
  if (TraceContext) XtrSetLog(TraceContext, logName);
  return 0;
}

void ResetTraceForTests() {
  if (TraceContext) XtrClose(TraceContext);
  TraceContext = nullptr;
  traceLevel = 0;
  std::memcpy(logName, kDefaultLogName, sizeof kDefaultLogName);
  maxWatch = kDefaultMaxWatch;
  XtrLastCode = 0;
  alertRecording = 0;
}

// ---- Masking of secret options ------------------------------------------------------

const char* const kSecretOptions[] = {"key1", "key2", "key3", "nk1", "nk2", "nk3", "krc5",
                                      "nkrc5", "iv", "seed", "pin", nullptr};

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters of a word of a command line: letters, digits and the
// option parser's extra word characters.
bool IsWordChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("!@#$%^&*()~=[]{};':,./?_+|<>`\\", c) != nullptr;
}

bool SameName(const char* word, size_t length, const char* name) {
  for (size_t i = 0; i < length; ++i) {
    char a = word[i], b = name[i];
    if (b == '\0') return false;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return name[length] == '\0';
}

// The end of the token at `at` (not a blank): a quoted string with its
// quotes, a word, or one other character.
const char* TokenEnd(const char* at) {
  if (*at == '"') {
    const char* close = std::strchr(at + 1, '"');
    return close ? close + 1 : at + std::strlen(at);
  }
  if (IsWordChar(*at)) {
    while (IsWordChar(*at)) ++at;
    return at;
  }
  return at + 1;
}

}  // namespace

char* TraceMaskSecrets(const char* text, const char* const* secretNames) {
  static constexpr char kMask[] = "[secret]";
  if (!text) text = "";
  if (!secretNames) secretNames = kSecretOptions;
  // The masked text is never longer than the text with every token masked.
  const size_t length = std::strlen(text);
  const size_t room = length + (length / 2 + 1) * (sizeof kMask - 1);
  char* out = static_cast<char*>(MemAlloc(static_cast<u32>(room)));
  if (!out) return nullptr;
  char* w = out;
  const char* at = text;
  while (*at) {
    if (IsBlank(*at)) {
      *w++ = *at++;
      continue;
    }
    const char* end = TokenEnd(at);
    const bool option = *at == '-';
    std::memcpy(w, at, static_cast<size_t>(end - at));
    w += end - at;
    at = end;
    if (!option) continue;
    // '-', blanks, the option's name.
    while (IsBlank(*at)) *w++ = *at++;
    if (!IsWordChar(*at)) continue;
    end = TokenEnd(at);
    bool secret = false;
    for (const char* const* name = secretNames; *name; ++name)
      if (SameName(at, static_cast<size_t>(end - at), *name)) secret = true;
    std::memcpy(w, at, static_cast<size_t>(end - at));
    w += end - at;
    at = end;
    if (!secret) continue;
    // Blanks, then the value: a quoted string or a word.
    while (IsBlank(*at)) *w++ = *at++;
    if (*at == '"' || IsWordChar(*at)) {
      at = TokenEnd(at);
      std::memcpy(w, kMask, sizeof kMask - 1);
      w += sizeof kMask - 1;
    }
  }
  *w = '\0';
  return out;
}

}  // namespace qel

// ---- Exports ---------------------------------------------------------------------------

using namespace qel;

extern "C" {

// The trace-control exports run outside the call frame: they keep the
// status word unless they raise an alert, and accept a NULL status pointer.

QEL_API u16 QELCALL TRLOG(const char* name, const u32* len, u16* status) {
  u16 result = (!name || !len) ? AlertSet(kAlertBadInput) : TraceSetLogName(name, *len);
  if (status) *status = result;
  return result;
}

QEL_API u16 QELCALL TRDEBUG(const u16* level, u16* status) {
  u16 result = level ? TraceSetLevel(*level) : AlertSet(kAlertBadMode);
  if (status) *status = result;
  return result;
}

QEL_API u16 QELCALL TRSTATUS(u16* level, u16* status) {
  u16 result = 0;
  if (!level)
    result = AlertSet(kAlertBadMode);
  else
    *level = TraceLevel();
  if (status) *status = result;
  return result;
}

}  // extern "C"
