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

void gbrt_timed_stack_write16(GBContext* ctx, u16 value, u8 lead, bool set_pc, u16 new_pc) {
    gb_tick(ctx, lead);
    ctx->sp = static_cast<u16>(ctx->sp - 2);
    gb_write16(ctx, ctx->sp, value);
    if (set_pc) ctx->pc = new_pc;
    gb_tick(ctx, 8);
}
u16 gbrt_timed_stack_read16(GBContext* ctx, u8 lead, bool set_pc) {
    gb_tick(ctx, lead);
    const u16 v = gb_read16(ctx, ctx->sp);
    ctx->sp = static_cast<u16>(ctx->sp + 2);
    if (set_pc) ctx->pc = v;
    gb_tick(ctx, 8);
    return v;
}
void gbrt_timed_push16(GBContext* ctx, u16 value) { gbrt_timed_stack_write16(ctx, value, 8, false, 0); }
u16 gbrt_timed_pop16(GBContext* ctx) { return gbrt_timed_stack_read16(ctx, 4, false); }
void gbrt_timed_call(GBContext* ctx, u16 t, u16 r) { gbrt_timed_stack_write16(ctx, r, 16, true, t); }
void gbrt_timed_call_after_imm16(GBContext* ctx, u16 t, u16 r) { gbrt_timed_stack_write16(ctx, r, 4, true, t); }
void gbrt_timed_rst(GBContext* ctx, u8 v, u16 r) { gbrt_timed_stack_write16(ctx, r, 8, true, v); }
void gbrt_timed_ret(GBContext* ctx) { gbrt_timed_stack_read16(ctx, 4, true); gb_tick(ctx, 4); }
void gbrt_timed_ret_cc(GBContext* ctx) { gbrt_timed_stack_read16(ctx, 8, true); gb_tick(ctx, 4); }
void gbrt_timed_reti(GBContext* ctx) {
    gbrt_timed_ret(ctx);
    ctx->ime = 1;
    ctx->ime_pending = 0;
    if (gb_pending_interrupts(ctx)) ctx->stopped = 1;
}
void gbrt_timed_jump(GBContext* ctx, u16 new_pc, u8 cycles) {
    if (cycles == 0) { ctx->pc = new_pc; return; }
    gb_tick(ctx, cycles - 1u);
    ctx->pc = new_pc;
    gb_tick(ctx, 1);
}
void gbrt_timed_inc16(GBContext* ctx, u16* pair) { gb_tick(ctx, 4); ++*pair; gb_tick(ctx, 4); }
void gbrt_timed_dec16(GBContext* ctx, u16* pair) { gb_tick(ctx, 4); --*pair; gb_tick(ctx, 4); }
u8 gbrt_timed_hl_read_auto(GBContext* ctx, i8 delta) {
    const u16 old = ctx->hl;
    gb_tick(ctx, 7);
    ctx->hl = static_cast<u16>(old + delta);
    const u8 v = gb_read8(ctx, old);
    gb_tick(ctx, 1);
    return v;
}
void gbrt_timed_hl_write_auto(GBContext* ctx, u8 value, i8 delta) {
    const u16 old = ctx->hl;
    gb_tick(ctx, 7);
    ctx->hl = static_cast<u16>(old + delta);
    gb_write8(ctx, old, value);
    gb_tick(ctx, 1);
}
void gbrt_timed_add_sp(GBContext* ctx, u16 a) {
    gb_tick(ctx, 7);
    const u8 e = gb_read8(ctx, a);
    gb_tick(ctx, 9);
    ctx->f_z = 0; ctx->f_n = 0;
    ctx->f_h = ((ctx->sp & 0xF) + (e & 0xF)) > 0xF;
    ctx->f_c = ((ctx->sp & 0xFF) + e) > 0xFF;
    ctx->sp = static_cast<u16>(ctx->sp + static_cast<i8>(e));
}
void gbrt_timed_ld_hl_sp_n(GBContext* ctx, u16 a) {
    gb_tick(ctx, 7);
    const u8 e = gb_read8(ctx, a);
    gb_tick(ctx, 5);
    ctx->f_z = 0; ctx->f_n = 0;
    ctx->f_h = ((ctx->sp & 0xF) + (e & 0xF)) > 0xF;
    ctx->f_c = ((ctx->sp & 0xFF) + e) > 0xFF;
    ctx->hl = static_cast<u16>(ctx->sp + static_cast<i8>(e));
}
