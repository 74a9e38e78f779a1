// The frame loops: the interactive loop (windowed or headless) and the benchmark
// loop, and the run slice both are made of.
#pragma once

#include "core/types.h"

struct GBContext;

constexpr u32 GB_SLICE_CYCLES = 70224;  // one frame's length
constexpr u32 GB_NO_BUDGET = 0xFFFFFFFFu;

struct GBLoopSettings {
    u64 frame_limit = 0;           // 0 = none
    double slow_frame_ms = 0.0;    // "[FRAME]" threshold; 0 or less = off
    double slow_vsync_ms = 0.0;    // "[VSYNC]" threshold; 0 or less = off
    bool log_frame_fallbacks = false;
    bool stop_on_serial_verdict = false;
};

enum class GBLoopEnd { Quit, FrameLimit, SerialVerdict, TestBreakpoint };

// Set once a slice met LD B,B while the test breakpoint is switched on.
extern bool g_driver_test_breakpoint_hit;

// Runs the machine for one slice (gb_run_cycles with the budget). With the test
// breakpoint switched on it runs one instruction at a time, so that the slice ends
// right after an LD B,B.
u32 gb_driver_run_slice(GBContext* ctx, u32 budget);

GBLoopEnd gb_run_interactive_loop(GBContext* ctx, const GBLoopSettings& settings);
GBLoopEnd gb_run_benchmark_loop(GBContext* ctx, const GBLoopSettings& settings);
