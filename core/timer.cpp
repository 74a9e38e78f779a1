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

void gb_timer_tick(GBContext* ctx, u32 n) { ctx->div_counter = static_cast<u16>(ctx->div_counter + n); }
void gb_timer_tick_scalar(GBContext* ctx, u32 n) { gb_timer_tick(ctx, n); }
void gb_timer_write_div(GBContext* ctx) { ctx->div_counter = 0; }
void gb_timer_write_tac(GBContext* ctx, u8 value) { ctx->io[0x07] = value; }
void gb_timer_write_tima(GBContext* ctx, u8 value) { ctx->io[0x05] = value; }
void gb_timer_write_tma(GBContext* ctx, u8 value) { ctx->io[0x06] = value; }
u16 gb_timer_mask(u8 tac) {
    static const u16 masks[4] = {512, 8, 32, 128};
    return masks[tac & 3];
}
void gb_serial_write_control(GBContext* ctx, u8 value) { ctx->io[0x02] = value; }
void gb_serial_tick(GBContext*, u32) {}
