// Run loop, interrupt dispatch, HALT and STOP.
#pragma once

#include "core/types.h"

struct GBContext;

u32 gb_run_cycles(GBContext* ctx, u32 budget);
u32 gb_step(GBContext* ctx);
u32 gb_debug_step(GBContext* ctx, int mode);
void gb_handle_interrupts(GBContext* ctx);
void gbrt_execute_halt(GBContext* ctx, u16 next_pc, u32 cycles);
void gb_stop(GBContext* ctx);
bool gb_stop_should_resume(GBContext* ctx);
void gb_reset_frame(GBContext* ctx);
const u32* gb_get_framebuffer(GBContext* ctx);
