// The trace engine. Until tracing is switched on there is no context, and
// the engine only keeps the last code it was handed.
#include "support/xtrace.h"

namespace qel {

XtrCtx* TraceContext = nullptr;
u16 XtrLastCode = 0;

u16 XtrAlertV(XtrCtx* ctx, u16 code, va_list) {
  XtrLastCode = code;
  (void)ctx;
  return code;
}

u16 XtrAlert(XtrCtx* ctx, u16 code, ...) {
  va_list values;
  va_start(values, code);
  XtrAlertV(ctx, code, values);
  va_end(values);
  return code;
}

u16 XtrRaise(XtrCtx* ctx, u16 code, ...) {
  va_list values;
  va_start(values, code);
  XtrAlertV(ctx, code, values);
  va_end(values);
  return code;
}

u16 XtrLastAlert(XtrCtx*) { return XtrLastCode; }

u16 XtrPrintf(XtrCtx*, const char*, ...) { return 0; }

u16 XtrEnter(XtrCtx*, u16, const uintptr_t*, size_t) { return 0; }

u16 WCtrout(XtrCtx*) { return XtrLastCode; }

}  // namespace qel
