// The trace engine: the trace context, its frames and the log file.
//
// Tracing is off (no context) until TRDEBUG asks for level 1 or 2, or a
// macro call's log option does. While a context exists, every framed export
// pushes a frame at entry and pops it at exit; the mask of the context says
// what is written to the log: alert records (with the stack of frames) and,
// at level 2, an entry and an exit record for every call, with its argument
// values and watches of the buffers they point to, as the function
// descriptor table describes them. Arguments marked secret in the table are
// never shown: their watches give only their length.
//
// Each record is appended to the log file, which is opened and closed for
// every record:
//
//   ----------------------------------------     (before the first record)
//   MsgNo : 0
//   Time  : 2024-01-02 03:04:05                  (UTC)
//   Action:  the record's text, wrapped to 77 columns, continuation lines
//            indented one column past the tab stops met
//   ----------------------------------------
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "qel.h"

namespace qel {

struct XtrCtx;
struct FuncDesc;
struct AlertRow;
struct PagedBuf;
struct Stack;

// The process-wide trace context; nullptr while tracing is off.
extern XtrCtx* TraceContext;
// The last code handed to the engine, also when no context exists.
extern u16 XtrLastCode;

// While a TraceSecretScope lives, the calls made inside it show no argument
// contents in the log: every watch gives only its length, as the watch of a
// secret argument does. Library code opens one around the export calls that
// carry secret data (the encoding of a private key, a content key, a
// password) through arguments whose rows describe plain data.
extern u32 TraceSecretDepth;
class TraceSecretScope {
 public:
  TraceSecretScope() { ++TraceSecretDepth; }
  ~TraceSecretScope() { --TraceSecretDepth; }
  TraceSecretScope(const TraceSecretScope&) = delete;
  TraceSecretScope& operator=(const TraceSecretScope&) = delete;
};

// Support code: an argument kind the engine cannot capture.
constexpr u16 kXtrBadKind = 6003;

// Trace mask bits.
constexpr u32 kTraceAlerts = 0x02;      // alert records; "Alert" lines in entries and exits
constexpr u32 kTraceEntryExit = 0x04;   // an entry and an exit record for every call
constexpr u32 kTraceErrNo = 0x20;       // the runtime's error number in alerts, entries, exits
constexpr u32 kTraceClearEntry = 0x40;  // each entry clears the last alert and errno
constexpr u32 kTraceArgs = 0x100;       // capture the argument values at entry
constexpr u32 kTraceInputs = 0x200;     // capture and show input buffers at entry
constexpr u32 kTraceOutputs = 0x400;    // capture and show output buffers at exit
constexpr u32 kTraceMaskLevel1 = 0x62;
constexpr u32 kTraceMaskLevel2 = 0xFFFFFFFFu;

// Room of the log-name buffer (names of at most 511 characters).
constexpr u32 kTraceNameRoom = 512;

// What a context is created from.
struct TraceConfig {
  const char* prefix;  // "QEL": opens alert records and warnings
  u32 reserved1;
  u32 mask;
  const char* logName;  // nullptr means "deflog"
  const FuncDesc* funcs;
  u32 reserved2;
  u32 reserved3;
  u16 maxWatch;  // most elements shown of one watched buffer
  const AlertRow* alerts;
  XtrCtx** global;  // filled by creation, cleared by closing
  u32 reserved4;
};

// One traced call on the frame stack.
struct XtrFrame {
  XtrCtx* ctx;
  u32 time;  // seconds since 1970, at entry and again at exit
  u16 id;
  const FuncDesc* row;  // the terminating row when the id has none
  PagedBuf* capture;    // nullptr when nothing was captured
  u8 flags;             // kFrameInside, kFrameContents
};
constexpr u8 kFrameInside = 1;    // between entry and exit
constexpr u8 kFrameContents = 2;  // buffer contents were captured

struct XtrCtx {
  TraceConfig config;
  Stack* frames;  // of XtrFrame
  PagedBuf* message;
  XtrFrame* current;  // the frame on top, nullptr when none or after a mismatch
  u16 lastAlert;
  u32 alerts;
  u32 entries;
  u32 exits;
  u32 recordNo;  // number of the next record; 0 starts the file afresh
  u8 busy;       // set while an entry or exit is processed
  u32 serial;    // tells this context from every one made before it
};

// Records an alert; the values fill a placeholder of its text. (The code is
// taken as a u32 only because va_start needs an unpromoted last parameter.)
u16 XtrAlert(XtrCtx* ctx, u32 code, ...);
u16 XtrAlertV(XtrCtx* ctx, u16 code, va_list values);
// XtrAlert for the support library: with nullptr only XtrLastCode is set.
u16 XtrRaise(XtrCtx* ctx, u32 code, ...);
// The context's last alert code, or XtrLastCode for nullptr.
u16 XtrLastAlert(XtrCtx* ctx);
// One record of formatted text followed by a line feed; nothing without a
// context. Written whatever the mask.
u16 XtrPrintf(XtrCtx* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Opens a frame for function `id` with its argument words; returns 1 when a
// frame was pushed, else 0.
u16 XtrEnter(XtrCtx* ctx, u16 id, const uintptr_t* args, size_t count);
// Closes the frame opened last; returns the context's last alert code, or
// XtrLastCode when there is no context, it is busy or the exit is refused.
u16 WCtrout(XtrCtx* ctx);
// "Status report" with the counts of alerts, entries and exits.
u16 XtrStatus(XtrCtx* ctx);
// Appends the text of `text` (from its start) to the log as one record.
u16 XtrWriteLog(XtrCtx* ctx, PagedBuf* text);

// A new context from the configuration, stored through config->global;
// nullptr when memory runs out.
XtrCtx* XtrCreate(const TraceConfig* config);
// Frees the context and everything it holds, and clears the global pointer.
void XtrClose(XtrCtx* ctx);
// Replaces the selected bits of the mask; returns the old mask.
u32 XtrSetFlags(XtrCtx* ctx, u32 bits, u32 selection);
// Switches the log name (nullptr: "deflog"); the next record starts afresh.
u16 XtrSetLog(XtrCtx* ctx, const char* name);
// Frames on the context's stack.
u32 XtrDepth(const XtrCtx* ctx);

// 0 closes the context; a mask with no context creates one (returned,
// nullptr when it could not be made); with a context, replaces its mask and
// returns nullptr.
XtrCtx* TraceCtl(u32 mask);
// The most elements shown of one buffer, for contexts created later.
void TraceSetMaxWatch(u16 count);
// The level in force (what TRSTATUS reports).
u16 TraceLevel();
// TRDEBUG's work: 0 or the alert raised (1 for a bad level, 10 when the
// context could not be created; the level then stays as it was).
u16 TraceSetLevel(u16 level);
// TRLOG's work on a name of `length` characters: 0, or 5 when it is too long.
u16 TraceSetLogName(const char* name, u32 length);
// The log file name in force.
const char* TraceLogName();

// A macro call that traces itself keeps TraceLevel(), names its log with
// TraceSetLogName and switches with TraceSetLevel (as TRLOG and TRDEBUG do),
// opens its frame with TraceEnter and keeps the TraceMark, writes its
// argument record as XtrPrintf(TraceContext, "Arguments: %s", masked) with
// the text masked by TraceMaskSecrets, closes with TraceExit(mark) and
// restores the kept level with TraceSetLevel.
//
// A copy of a macro command text in which the value of every option named
// in `secretNames` (a nullptr-terminated list, matched in any case; nullptr
// for the library's list: keys, IVs, seeds and PINs) is replaced by
// "[secret]". A MemAlloc block for ObjDelete; nullptr when memory runs out.
char* TraceMaskSecrets(const char* text, const char* const* secretNames = nullptr);
// The options whose values TraceMaskSecrets hides by default.
extern const char* const kSecretOptions[];

// Test hook: closes any context and restores level 0, the name "qellog",
// 1024 watched elements and a zero last code.
void ResetTraceForTests();

}  // namespace qel
