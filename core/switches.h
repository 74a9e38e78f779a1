// Process-wide runtime switches, set by the driver before the run.
#pragma once

#include "core/types.h"

extern u8 gbrt_benchmark_fast_tick_enabled;  // --benchmark: fast clock paths at normal speed
extern u8 gbrt_force_eager_audio;            // --eager-audio: step sound on every tick
extern u8 gbrt_force_scalar_timer;           // --scalar-timer: per-cycle timer
extern u8 gbrt_force_full_tick;              // every gb_tick takes the full path (no deadline)
extern u8 gbrt_trace_enabled;                // --trace: [TICK], [TRACE], [GB] and [OAM-BUG] lines
extern u8 gbrt_test_breakpoint_enabled;      // --stop-on-test-breakpoint: LD B,B yields
extern u8 gbrt_rgb_framebuffer_enabled;      // rebuild the ARGB8888 frame (1 by default)

// Instruction limit (--limit): 0 means none. Reaching it ends the process with status 0.
extern u64 gbrt_instruction_limit;
extern u64 gbrt_instruction_count;
extern void (*gbrt_instruction_limit_callback)(void);

// Prints "Instruction limit reached (%llu)\n" on standard output, runs the callback
// and ends the process with status 0. Used by gb_step and gb_tick.
[[noreturn]] void gbrt_instruction_limit_exit_stdout();
// Prints "[LIMIT] Reached instruction limit %llu\n" on standard error, runs the
// callback when call_callback is set, and ends the process with status 0.
[[noreturn]] void gbrt_instruction_limit_exit_stderr(bool call_callback);

// Hooks run (in reverse order of registration) before the instruction limit ends
// the process, so that the host can stop its audio thread before any static
// destructor runs. At most 8 hooks.
void gbrt_register_before_exit_hook(void (*hook)(void));
// Flushes the standard streams, runs the before-exit hooks, then exit(status).
[[noreturn]] void gbrt_exit_process(int status);
