// The interpreter fallback summary: what the dispatch fallback and the
// interpreter recorded for one context, printed at most once per run.
#pragma once

#include "core/types.h"

struct GBContext;

extern GBContext* gbrt_interpreter_summary_ctx;          // the context to report
extern u8 gbrt_interpreter_summary_enabled;              // 1 while the report is armed
extern u32 gbrt_interpreter_summary_limit;               // most hotspot lines printed (8)
extern u8 gbrt_interpreter_summary_atexit_registered;    // 1 once registered with atexit

// Prints the report on standard error when armed, then disarms itself.
void gbrt_flush_interpreter_summary();

// Arms the report for a context: sets the context, the hotspot limit and the
// armed flag, installs the report as the instruction-limit callback and, once
// per process, registers it with atexit.
void gbrt_arm_interpreter_summary(GBContext* ctx, u32 hotspot_limit);
