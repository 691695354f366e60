// The trace engine: the interface that the call frame and the support
// library reach it through.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "qel.h"

namespace qel {

struct XtrCtx;

// The process-wide trace context; nullptr while tracing is off.
extern XtrCtx* TraceContext;
// The last code handed to the engine, also when no context exists.
extern u16 XtrLastCode;

// Records an alert; the values fill a placeholder of its text.
u16 XtrAlert(XtrCtx* ctx, u16 code, ...);
u16 XtrAlertV(XtrCtx* ctx, u16 code, va_list values);
// XtrAlert for the support library: with nullptr only XtrLastCode is set.
u16 XtrRaise(XtrCtx* ctx, u16 code, ...);
// The context's last alert code, or XtrLastCode for nullptr.
u16 XtrLastAlert(XtrCtx* ctx);
// One record of formatted text; nothing without a context.
u16 XtrPrintf(XtrCtx* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Opens a frame for function `id` with its argument words.
u16 XtrEnter(XtrCtx* ctx, u16 id, const uintptr_t* args, size_t count);
// Closes the frame opened last.
u16 WCtrout(XtrCtx* ctx);

}  // namespace qel
