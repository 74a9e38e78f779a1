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

void gb_add_cycles(GBContext* ctx, u32 n) {
    ctx->cycles += n;
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    if (ctx->run_budget != 0 && ctx->cycles - ctx->run_budget_start >= ctx->run_budget) ctx->stopped = 1;
}
void gb_sync(GBContext* ctx) {
    const u32 d = ctx->cycles - ctx->last_sync_cycles;
    if (d != 0) {
        ctx->last_sync_cycles = ctx->cycles;
        if (ctx->ppu != nullptr) ppu_tick(ctx->ppu, ctx, d);
    }
}
void gbrt_audio_sync(GBContext*) {}
void gb_tick(GBContext* ctx, u32 cpu_cycles) {
    gb_add_cycles(ctx, cpu_cycles);
    if (cpu_cycles != 0) gb_sync(ctx);
    if (ctx->frame_done || (ctx->ime && gb_pending_interrupts(ctx))) ctx->stopped = 1;
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}
