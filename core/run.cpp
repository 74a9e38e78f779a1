// Placeholder bodies until this module is written.
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/cpu_ops.h"
#include "core/dma.h"
#include "core/oam_bug.h"
#include "core/rtc.h"
#include "core/run.h"
#include "core/timer.h"
#include "exec/dispatch.h"
#include "ppu/ppu.h"

u32 gb_run_cycles(GBContext* ctx, u32 budget) {
    const u32 start = ctx->cycles;
    while (!ctx->frame_done && (budget == 0 || ctx->cycles - start < budget)) {
        ctx->stopped = 0;
        if (ctx->halted) gb_tick(ctx, 4);
        else gb_step(ctx);
    }
    return ctx->cycles - start;
}
u32 gb_step(GBContext* ctx) {
    const u32 before = ctx->cycles;
    gb_dispatch(ctx, ctx->pc);
    return ctx->cycles - before;
}
u32 gb_debug_step(GBContext* ctx, int) { return gb_step(ctx); }
void gb_handle_interrupts(GBContext*) {}
void gbrt_execute_halt(GBContext* ctx, u16 next_pc, u32 cycles) {
    ctx->pc = next_pc;
    ctx->halted = 1;
    gb_tick(ctx, cycles);
}
void gb_stop(GBContext* ctx) {
    if (ctx != nullptr) ctx->stopped = 1;
}
bool gb_stop_should_resume(GBContext*) { return true; }
void gb_reset_frame(GBContext* ctx) {
    if (ctx->frame_done || ctx->frame_cycles != 0) ++ctx->completed_frames;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    if (ctx->ppu != nullptr) ppu_clear_frame_ready(ctx->ppu);
}
const u32* gb_get_framebuffer(GBContext* ctx) {
    return ctx->ppu != nullptr ? ppu_get_framebuffer(ctx->ppu) : nullptr;
}
