// Timed CPU helpers. Each makes a fixed sequence of gb_tick calls around its bus
// accesses (every access on the last cycle of its machine cycle) and runs the DMG
// OAM-corruption checks with its own address at fixed points; its own bus accesses
// pass the corruption trigger off so that no access is checked twice.
#include "core/cpu_ops.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/oam_bug.h"

// Each timed helper has a lean form: when its accesses depend on no time (the
// stack in work RAM or HRAM, no OAM-corruption check in reach) and its whole time
// stays short of the clock's deadline, it charges the time in one piece. Every
// call of the split form would be lean then, and nothing in between could tell.

void gbrt_timed_stack_write16(GBContext* ctx, u16 value, u8 lead, bool set_pc, u16 new_pc) {
    if (gbrt_lean_stack_write16(ctx, value, lead)) {
        if (set_pc) ctx->pc = new_pc;
        return;
    }
    // Every caller passes a lead-in of at least 4; a smaller one charges nothing first.
    gb_tick(ctx, lead >= 4 ? lead - 4u : 0u);
    gbrt_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, 4);
    ctx->sp = static_cast<u16>(ctx->sp - 1);
    gbrt_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, 3);
    gbrt_write8_impl(ctx, ctx->sp, static_cast<u8>(value >> 8), false);
    gb_tick(ctx, 1);
    ctx->sp = static_cast<u16>(ctx->sp - 1);
    gbrt_trigger_oam_bug_write(ctx, ctx->sp);
    gb_tick(ctx, 3);
    gbrt_write8_impl(ctx, ctx->sp, static_cast<u8>(value), false);
    if (set_pc) ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

u16 gbrt_timed_stack_read16(GBContext* ctx, u8 lead, bool set_pc) {
    u16 value = 0;
    if (gbrt_lean_stack_read16(ctx, lead + 8u, &value)) {
        if (set_pc) ctx->pc = value;
        return value;
    }
    gb_tick(ctx, lead);
    gbrt_trigger_oam_bug_read(ctx, ctx->sp);
    gb_tick(ctx, 3);
    const u8 low = gbrt_read8_impl(ctx, ctx->sp, false);
    ctx->sp = static_cast<u16>(ctx->sp + 1);
    gb_tick(ctx, 1);
    gbrt_trigger_oam_bug_read(ctx, ctx->sp);
    gb_tick(ctx, 3);
    const u8 high = gbrt_read8_impl(ctx, ctx->sp, false);
    ctx->sp = static_cast<u16>(ctx->sp + 1);
    value = static_cast<u16>((high << 8) | low);
    if (set_pc) ctx->pc = value;
    gb_tick(ctx, 1);
    return value;
}

void gbrt_timed_push16(GBContext* ctx, u16 value) {
    gbrt_timed_stack_write16(ctx, value, 8, false, 0);
}

u16 gbrt_timed_pop16(GBContext* ctx) { return gbrt_timed_stack_read16(ctx, 4, false); }

void gbrt_timed_call(GBContext* ctx, u16 target, u16 return_address) {
    gbrt_timed_stack_write16(ctx, return_address, 16, true, target);
}

void gbrt_timed_call_after_imm16(GBContext* ctx, u16 target, u16 return_address) {
    gbrt_timed_stack_write16(ctx, return_address, 4, true, target);
}

void gbrt_timed_rst(GBContext* ctx, u8 vector, u16 return_address) {
    gbrt_timed_stack_write16(ctx, return_address, 8, true, vector);
}

void gbrt_timed_ret(GBContext* ctx) {
    if (gbrt_lean_stack_read16(ctx, 16, &ctx->pc)) return;
    gbrt_timed_stack_read16(ctx, 4, true);
    gb_tick(ctx, 4);
}

void gbrt_timed_ret_cc(GBContext* ctx) {
    if (gbrt_lean_stack_read16(ctx, 20, &ctx->pc)) return;
    gbrt_timed_stack_read16(ctx, 8, true);
    gb_tick(ctx, 4);
}

void gbrt_timed_reti(GBContext* ctx) {
    gbrt_timed_stack_read16(ctx, 4, true);
    gb_tick(ctx, 4);
    ctx->ime = 1;
    ctx->ime_pending = 0;
    // A pending enabled interrupt is serviced before the next instruction. Without
    // one, IME moves no event of the clock: its deadline stands.
    if (gb_pending_interrupts(ctx) != 0) {
        gbrt_clock_invalidate(ctx);
        ctx->stopped = 1;
    }
}

void gbrt_timed_jump_split(GBContext* ctx, u16 new_pc, u8 cycles) {
    gb_tick(ctx, cycles - 1u);
    ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

void gbrt_timed_inc16(GBContext* ctx, u16* pair) {
    const u16 old = *pair;
    if ((old >> 8) != 0xFE && gbrt_lean_charge(ctx, 8)) {
        *pair = static_cast<u16>(old + 1);
        return;
    }
    gb_tick(ctx, 4);
    gbrt_trigger_oam_bug_write(ctx, old);
    *pair = static_cast<u16>(old + 1);
    gb_tick(ctx, 4);
}

void gbrt_timed_dec16(GBContext* ctx, u16* pair) {
    const u16 old = *pair;
    if ((old >> 8) != 0xFE && gbrt_lean_charge(ctx, 8)) {
        *pair = static_cast<u16>(old - 1);
        return;
    }
    gb_tick(ctx, 4);
    gbrt_trigger_oam_bug_write(ctx, old);
    *pair = static_cast<u16>(old - 1);
    gb_tick(ctx, 4);
}

u8 gbrt_timed_hl_read_auto(GBContext* ctx, i8 delta) {
    const u16 old = ctx->hl;
    if (gbrt_timeless_read(ctx, old) && gbrt_lean_charge(ctx, 8)) {
        ctx->hl = static_cast<u16>(old + delta);
        return gbrt_plain_read8(ctx, old);
    }
    gb_tick(ctx, 4);
    ctx->hl = static_cast<u16>(old + delta);
    gbrt_trigger_oam_bug_read(ctx, old);
    gb_tick(ctx, 3);
    const u8 value = gbrt_read8_impl(ctx, old, false);
    gb_tick(ctx, 1);
    return value;
}

void gbrt_timed_hl_write_auto(GBContext* ctx, u8 value, i8 delta) {
    const u16 old = ctx->hl;
    if (gbrt_timeless_write(ctx, old) && gbrt_lean_charge(ctx, 8)) {
        ctx->hl = static_cast<u16>(old + delta);
        gbrt_plain_write8(ctx, old, value);
        return;
    }
    gb_tick(ctx, 4);
    ctx->hl = static_cast<u16>(old + delta);
    gbrt_trigger_oam_bug_write(ctx, old);
    gb_tick(ctx, 3);
    gbrt_write8_impl(ctx, old, value, false);
    gb_tick(ctx, 1);
}

namespace {

// ADD SP,e and LD HL,SP+e: the operand is fetched at run time so that banking and
// patches apply; both flags come from the unsigned operand byte.
u16 sp_plus_operand(GBContext* ctx, u16 operand_address, u32 tail_cycles) {
    u8 e;
    if (gbrt_timeless_read(ctx, operand_address) && gbrt_lean_charge(ctx, 7 + tail_cycles)) {
        e = gbrt_plain_read8(ctx, operand_address);
    } else {
        gb_tick(ctx, 7);
        e = gbrt_read8_impl(ctx, operand_address, true);
        gb_tick(ctx, tail_cycles);
    }
    const u16 sp = ctx->sp;
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = static_cast<u8>((sp & 0xF) + (e & 0xF) > 0xF);
    ctx->f_c = static_cast<u8>((sp & 0xFF) + e > 0xFF);
    return static_cast<u16>(sp + static_cast<i8>(e));
}

}  // namespace

void gbrt_timed_add_sp(GBContext* ctx, u16 operand_address) {
    ctx->sp = sp_plus_operand(ctx, operand_address, 9);
}

void gbrt_timed_ld_hl_sp_n(GBContext* ctx, u16 operand_address) {
    ctx->hl = sp_plus_operand(ctx, operand_address, 5);
}
