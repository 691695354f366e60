// Status word, alerts and the call frame of every framed export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qel.h"
#include "support/alert_codes.h"

namespace qel {

// The alert code of the call in progress; 0 means no alert. Reset by every
// framed export at its entry, never by the alert functions.
extern u16 StatusWord;
// The last support code that MapLibCode could not translate; alert 30 shows it.
extern u16 UntranslatedCode;
// The parameter number of the last AlertParam. The trace log shows it; tests
// read it here, since without a trace context nothing else does.
extern u16 LastAlertParam;
// Test hook: clears the status word, the untranslated code and the last
// parameter number, as at process start.
void ResetAlertsForTests();

struct AlertRow {
  u16 code;
  u16 cls;       // 100 in every row
  u32 reserved;  // 0
  const char* text;
};
// 175 rows and a zero row; not ordered by code, so lookups scan to the end.
extern const AlertRow AlertTable[];
// The row of a code, or nullptr.
const AlertRow* AlertFind(u16 code);

// Raises a code without overriding a pending one; returns StatusWord.
u16 AlertRaise(u16 code);
// Raises a code and makes it the status word whatever was there.
u16 AlertSet(u16 code);
// Reports bad argument number `param` (1-based) and closes the trace frame.
u16 AlertParam(u16 code, u16 param);
// Reports bad argument number `param` found while the work runs (an output
// that turns out too small): the alert and note of AlertParam, raised
// without overriding a pending code, and the trace frame stays open.
u16 AlertArg(u16 code, u16 param);
// Raises a code with a reason noted in the trace log.
u16 AlertWhy(u16 code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Support codes (1000 and above) to alert codes; others pass unchanged.
u16 MapLibCode(u16 code);
// "OK", the upper-cased text without placeholders, or "[?]"; room for 80.
u16 AlertText(u16 code, char* text);
// Copies `in` dropping every '%' with the character after it (and a blank
// after that).
u16 StrDropFormats(char* out, const char* in);

// Which trace frame a call opened, so that its exit closes that frame and
// no other: a context that appears during the call (a macro's log option)
// holds no frame of the call, and one closed and made anew holds none
// either. `context` is 0 when the call opened no frame. Code that opens a
// frame by hand keeps the mark and closes with it:
//
//   TraceMark mark = TraceEnter(id, words, count);
//   if (!text) return AlertParam(2, 1, mark);
//   ...
//   TraceExit(mark);
struct TraceMark {
  u32 context = 0;  // the serial of the context the frame was pushed on
  u32 depth = 0;    // frames on its stack with this one on top
};

// Opens the trace frame of export `id` with its arguments as words.
TraceMark TraceEnter(u16 id, const uintptr_t* args, size_t count);
// Closes the current trace frame; returns StatusWord.
u16 TraceExit();
// Closes the frame `mark` opened, when its context still holds it (frames
// that inner calls left open above it are closed first); returns StatusWord.
u16 TraceExit(TraceMark mark);
// AlertParam that closes the frame `mark` opened instead of the current one.
u16 AlertParam(u16 code, u16 param, TraceMark mark);
// True while a trace context exists.
bool TraceActive();

// The call frame of a framed export:
//
//   u16 QELCALL DEAECB(const u8* in, ..., u16* status) {
//     Frame frame(13, status, in, out, len, newkey, key, mode, status);
//     if (!in) return frame.bad(2, 1);
//     ...work...
//     return frame.done();
//   }
//
// The constructor resets the status word and opens the trace frame; bad()
// reports an argument and done() closes the frame; both store the result
// through the status pointer (when not NULL) and return it. The frame
// closes only the trace frame it opened (see TraceMark).
class Frame {
 public:
  template <class... Args>
  Frame(u16 id, u16* status, Args... args) : status_(status) {
    StatusWord = 0;
    if (TraceActive()) {
      const uintptr_t words[] = {Word(args)..., 0};
      mark_ = TraceEnter(id, words, sizeof...(Args));
    }
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() {
    if (!closed_) Close();
  }

  u16 bad(u16 code, u16 param) {
    closed_ = true;
    return Store(AlertParam(code, param, mark_));
  }
  u16 done() { return Store(Close()); }

 private:
  template <class T>
  static uintptr_t Word(T value) {
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<uintptr_t>(value);
    else
      return static_cast<uintptr_t>(value);
  }
  u16 Close() {
    closed_ = true;
    // The exit record shows the status argument with the call's result.
    if (mark_.context && status_) *status_ = StatusWord;
    return TraceExit(mark_);
  }
  u16 Store(u16 result) {
    if (status_) *status_ = result;
    return result;
  }

  u16* status_;
  TraceMark mark_;
  bool closed_ = false;
};

}  // namespace qel
