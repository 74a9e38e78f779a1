// Runtime switches and the interpreter summary that the driver arms, declared here
// until the modules that own them are part of this checkout.
#pragma once

#include "core/types.h"

struct GBContext;

extern u8 gbrt_log_lcd_transitions;
extern u8 gbrt_dispatch_fallback_tracking_enabled;

extern GBContext* gbrt_interpreter_summary_ctx;
extern u8 gbrt_interpreter_summary_enabled;
extern u32 gbrt_interpreter_summary_limit;
extern u8 gbrt_interpreter_summary_atexit_registered;
void gbrt_flush_interpreter_summary();
