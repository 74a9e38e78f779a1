// Coverage recording for learning runs: every place where a run left translated
// code, with no limit on the number of places (the context's fallback inventory
// keeps 256 and drops the rest), and how the executed cycles split between code
// in ROM and code in RAM. Process-wide and off unless switched on; the dispatch
// loop and the dispatch fallback report to it.
#pragma once

#include <vector>

#include "core/types.h"

struct GBContext;

// 1 while recording. 0 at start.
extern u8 gbrt_coverage_recording;

struct GBCoverageSite {
    u16 bank;
    u16 address;
    u32 reason;  // the fallback reason (exec/fallback.h)
    u64 entries;
    u64 instructions;
    u64 cycles;
    u64 first_frame;  // completed frames + 1, as the fallback inventory counts
    u64 last_frame;
};

struct GBCoverageTotals {
    // Cycles of dispatch-loop passes at 0000-7FFF (translated code, or the
    // interpreter where a page dispatcher fell back), and of those the cycles the
    // interpreter ran.
    u64 rom_cycles;
    u64 rom_fallback_cycles;
    // The same for passes at 8000-FFFF (executors, the HRAM routine, the
    // interpreter).
    u64 ram_cycles;
    u64 ram_fallback_cycles;
    // Frames in which code in ROM fell back, and the frames seen.
    u64 rom_fallback_frames;
    u64 frames;
};

// Clears everything recorded and switches recording on.
void gbrt_coverage_start();
// Switches recording off; what was recorded stays.
void gbrt_coverage_stop();
// One dispatch-loop pass that started at `pc` and took `cycles`.
// The cycles run so far, the clock's lazy counters brought up to now first.
u64 gbrt_coverage_clock(GBContext* ctx);
void gbrt_coverage_note_pass(const GBContext* ctx, u16 pc, u64 cycles);
// One dispatch fallback at (bank, address) and what the interpreter ran there.
void gbrt_coverage_note_fallback(const GBContext* ctx, u16 bank, u16 address, u32 reason,
                                 u64 instructions, u64 cycles);
// The sites recorded, in (bank, address, reason) order.
std::vector<GBCoverageSite> gbrt_coverage_sites();
GBCoverageTotals gbrt_coverage_totals();
