// Stand-ins, overridden by the owning modules' definitions once those are linked.
#include "driver/runtime_pending.h"

__attribute__((weak)) u8 gbrt_log_lcd_transitions = 0;
__attribute__((weak)) u8 gbrt_dispatch_fallback_tracking_enabled = 0;
__attribute__((weak)) GBContext* gbrt_interpreter_summary_ctx = nullptr;
__attribute__((weak)) u8 gbrt_interpreter_summary_enabled = 0;
__attribute__((weak)) u32 gbrt_interpreter_summary_limit = 8;
__attribute__((weak)) u8 gbrt_interpreter_summary_atexit_registered = 0;
__attribute__((weak)) void gbrt_flush_interpreter_summary() {
    gbrt_interpreter_summary_ctx = nullptr;
    gbrt_interpreter_summary_enabled = 0;
}
