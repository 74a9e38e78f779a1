// Run loop, interrupt dispatch, HALT and STOP.
#pragma once

#include "core/types.h"

struct GBContext;

// Runs until the frame is done or the budget (system cycles; 0 and 0xFFFFFFFF mean
// none) is used up; returns the system cycles run.
u32 gb_run_cycles(GBContext* ctx, u32 budget);
u32 gb_step(GBContext* ctx);
u32 gb_debug_step(GBContext* ctx, int mode);
void gb_handle_interrupts(GBContext* ctx);
void gbrt_execute_halt(GBContext* ctx, u16 next_pc, u32 cycles);
void gb_stop(GBContext* ctx);
bool gb_stop_should_resume(GBContext* ctx);
void gb_reset_frame(GBContext* ctx);
// Whether the frame begun at the last gb_reset_frame is over: the picture unit
// completed it, or GB_FRAME_CYCLES (154 lines' worth) have passed while no VBlank
// can come (the LCD off by any record of it, the unit's last frame not taken back,
// no unit). The rule makes frames end while no VBlank comes, so every loop that
// counts frames (frame limits, scripts, the differential runner) keeps going.
bool gb_frame_over(const GBContext* ctx);
const u32* gb_get_framebuffer(GBContext* ctx);

// Cycles a halted machine sleeps in one step of the run loop. `elapsed` is the
// system cycles already run by the current gb_run_cycles call; with `clamp` set
// (a budget set by that call) the step never passes `budget`.
u32 gbrt_halt_advance_cycles(const GBContext* ctx, u32 budget, u32 elapsed, bool clamp);
