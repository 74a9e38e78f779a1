// CPU operation helpers shared by translated code, the interpreter and the
// executors. The ALU helpers touch only registers and flag bytes and take no
// time; the timed helpers charge their cycles through gb_tick in a fixed split.
#pragma once

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/types.h"

// ---- the packed flags and the condition codes ----------------------------------

// F as packed from the four flag bytes (any non-zero byte counts as 1); the low
// four bits are 0. It is visible only in PUSH AF and in output.
inline u8 gb_packed_flags(const GBContext* ctx) {
    return static_cast<u8>((ctx->f_z != 0) << 7 | (ctx->f_n != 0) << 6 | (ctx->f_h != 0) << 5 |
                           (ctx->f_c != 0) << 4);
}
// Stores the packed flags in F (PUSH AF).
inline void gb_pack_flags(GBContext* ctx) { ctx->f = gb_packed_flags(ctx); }
// The flag bytes from bits 7-4 of F (POP AF).
inline void gb_unpack_flags(GBContext* ctx) {
    ctx->f_z = static_cast<u8>((ctx->f >> 7) & 1);
    ctx->f_n = static_cast<u8>((ctx->f >> 6) & 1);
    ctx->f_h = static_cast<u8>((ctx->f >> 5) & 1);
    ctx->f_c = static_cast<u8>((ctx->f >> 4) & 1);
}

// Condition code 0 NZ, 1 Z, 2 NC, 3 C (bits 3-4 of a conditional opcode); any
// other code is false.
inline bool gb_condition_holds(const GBContext* ctx, u8 code) {
    switch (code) {
        case 0: return ctx->f_z == 0;
        case 1: return ctx->f_z != 0;
        case 2: return ctx->f_c == 0;
        case 3: return ctx->f_c != 0;
        default: return false;
    }
}

// ---- interrupt enable ------------------------------------------------------------

// EI: interrupts become enabled after the next instruction. The pending enable is
// an event of the clock: the next call takes the full path, which completes it.
inline void gb_ei(GBContext* ctx) {
    ctx->ime_pending = 1;
    gbrt_clock_invalidate(ctx);
}

// ---- the timed bus access ------------------------------------------------------

// A memory access on the last cycle of its machine cycle: the `lead` cycles before
// it, the access through the bus, the last cycle. The interpreter, the executors
// and translated code all make their timed accesses through these two.
// When the access depends on no time and the whole machine cycle stays short of
// the clock's deadline, the time is charged in one piece: the two calls would
// both be lean, and nothing they skip could see the difference.
inline u8 gbrt_timed_bus_read8(GBContext* ctx, u16 address, u32 lead) {
    if (gbrt_timeless_read(ctx, address) && gbrt_lean_charge(ctx, lead + 1)) return gbrt_plain_read8(ctx, address);
    gb_tick(ctx, lead);
    const u8 value = gb_read8(ctx, address);
    gb_tick(ctx, 1);
    return value;
}
inline void gbrt_timed_bus_write8(GBContext* ctx, u16 address, u8 value, u32 lead) {
    if (gbrt_timeless_write(ctx, address) && gbrt_lean_charge(ctx, lead + 1)) {
        gbrt_plain_write8(ctx, address, value);
        return;
    }
    gb_tick(ctx, lead);
    gb_write8(ctx, address, value);
    gb_tick(ctx, 1);
}

// ---- 8-bit arithmetic and logic on A --------------------------------------

inline void gb_add8(GBContext* ctx, u8 v) {
    const unsigned a = ctx->a;
    const unsigned r = a + v;
    ctx->a = static_cast<u8>(r);
    ctx->f_z = static_cast<u8>((r & 0xFF) == 0);
    ctx->f_n = 0;
    ctx->f_h = static_cast<u8>((a & 0xF) + (v & 0xF) > 0xF);
    ctx->f_c = static_cast<u8>(r > 0xFF);
}

inline void gb_adc8(GBContext* ctx, u8 v) {
    const unsigned a = ctx->a;
    const unsigned c = ctx->f_c ? 1u : 0u;
    const unsigned r = a + v + c;
    ctx->a = static_cast<u8>(r);
    ctx->f_z = static_cast<u8>((r & 0xFF) == 0);
    ctx->f_n = 0;
    ctx->f_h = static_cast<u8>((a & 0xF) + (v & 0xF) + c > 0xF);
    ctx->f_c = static_cast<u8>(r > 0xFF);
}

inline void gb_sub8(GBContext* ctx, u8 v) {
    const int a = ctx->a;
    const int r = a - v;
    ctx->a = static_cast<u8>(r);
    ctx->f_z = static_cast<u8>((r & 0xFF) == 0);
    ctx->f_n = 1;
    ctx->f_h = static_cast<u8>((v & 0xF) > (a & 0xF));
    ctx->f_c = static_cast<u8>(v > a);
}

inline void gb_sbc8(GBContext* ctx, u8 v) {
    const int a = ctx->a;
    const int c = ctx->f_c ? 1 : 0;
    const int r = a - v - c;
    ctx->a = static_cast<u8>(r);
    ctx->f_z = static_cast<u8>((r & 0xFF) == 0);
    ctx->f_n = 1;
    ctx->f_h = static_cast<u8>((v & 0xF) + c > (a & 0xF));
    ctx->f_c = static_cast<u8>(r < 0);
}

inline void gb_and8(GBContext* ctx, u8 v) {
    ctx->a = static_cast<u8>(ctx->a & v);
    ctx->f_z = static_cast<u8>(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 1;
    ctx->f_c = 0;
}

inline void gb_or8(GBContext* ctx, u8 v) {
    ctx->a = static_cast<u8>(ctx->a | v);
    ctx->f_z = static_cast<u8>(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 0;
}

inline void gb_xor8(GBContext* ctx, u8 v) {
    ctx->a = static_cast<u8>(ctx->a ^ v);
    ctx->f_z = static_cast<u8>(ctx->a == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 0;
}

inline void gb_cp8(GBContext* ctx, u8 v) {
    const u8 a = ctx->a;
    ctx->f_z = static_cast<u8>(a == v);
    ctx->f_n = 1;
    ctx->f_h = static_cast<u8>((v & 0xF) > (a & 0xF));
    ctx->f_c = static_cast<u8>(v > a);
}

// ---- increment, decrement, 16-bit addition ----------------------------------

inline u8 gb_inc8(GBContext* ctx, u8 v) {
    const u8 r = static_cast<u8>(v + 1);
    ctx->f_z = static_cast<u8>(r == 0);
    ctx->f_n = 0;
    ctx->f_h = static_cast<u8>((v & 0xF) == 0xF);
    return r;
}

inline u8 gb_dec8(GBContext* ctx, u8 v) {
    const u8 r = static_cast<u8>(v - 1);
    ctx->f_z = static_cast<u8>(r == 0);
    ctx->f_n = 1;
    ctx->f_h = static_cast<u8>((v & 0xF) == 0);
    return r;
}

inline void gb_add16(GBContext* ctx, u16 v) {
    const unsigned hl = ctx->hl;
    const unsigned r = hl + v;
    ctx->f_n = 0;
    ctx->f_h = static_cast<u8>((hl & 0xFFF) + (v & 0xFFF) > 0xFFF);
    ctx->f_c = static_cast<u8>(r > 0xFFFF);
    ctx->hl = static_cast<u16>(r);
}

// ---- rotates and shifts of the CB page ---------------------------------------

inline u8 gb_shift_result(GBContext* ctx, u8 r, bool carry) {
    ctx->f_z = static_cast<u8>(r == 0);
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = static_cast<u8>(carry);
    return r;
}

inline u8 gb_rlc(GBContext* ctx, u8 v) {
    return gb_shift_result(ctx, static_cast<u8>((v << 1) | (v >> 7)), v & 0x80);
}
inline u8 gb_rrc(GBContext* ctx, u8 v) {
    return gb_shift_result(ctx, static_cast<u8>((v >> 1) | (v << 7)), v & 0x01);
}
inline u8 gb_rl(GBContext* ctx, u8 v) {
    return gb_shift_result(ctx, static_cast<u8>((v << 1) | (ctx->f_c ? 1 : 0)), v & 0x80);
}
inline u8 gb_rr(GBContext* ctx, u8 v) {
    return gb_shift_result(ctx, static_cast<u8>(((ctx->f_c ? 1 : 0) << 7) | (v >> 1)), v & 0x01);
}
inline u8 gb_sla(GBContext* ctx, u8 v) {
    return gb_shift_result(ctx, static_cast<u8>(v << 1), v & 0x80);
}
inline u8 gb_sra(GBContext* ctx, u8 v) {
    return gb_shift_result(ctx, static_cast<u8>((v >> 1) | (v & 0x80)), v & 0x01);
}
inline u8 gb_srl(GBContext* ctx, u8 v) {
    return gb_shift_result(ctx, static_cast<u8>(v >> 1), v & 0x01);
}
inline u8 gb_swap(GBContext* ctx, u8 v) {
    return gb_shift_result(ctx, static_cast<u8>((v << 4) | (v >> 4)), false);
}

inline void gb_bit(GBContext* ctx, u8 bit, u8 v) {
    ctx->f_z = static_cast<u8>(((v >> (bit & 7)) & 1) == 0);
    ctx->f_n = 0;
    ctx->f_h = 1;
}

// ---- rotates of A: as the CB forms, but Z, N and H are always 0 ---------------

inline void gb_rlca(GBContext* ctx) {
    ctx->a = gb_rlc(ctx, ctx->a);
    ctx->f_z = 0;
}
inline void gb_rrca(GBContext* ctx) {
    ctx->a = gb_rrc(ctx, ctx->a);
    ctx->f_z = 0;
}
inline void gb_rla(GBContext* ctx) {
    ctx->a = gb_rl(ctx, ctx->a);
    ctx->f_z = 0;
}
inline void gb_rra(GBContext* ctx) {
    ctx->a = gb_rr(ctx, ctx->a);
    ctx->f_z = 0;
}

inline void gb_daa(GBContext* ctx) {
    if (ctx->f_n) {
        unsigned a = ctx->a;
        if (ctx->f_h) a = (a - 6) & 0xFF;
        if (ctx->f_c) a = (a - 0x60) & 0xFF;
        ctx->a = static_cast<u8>(a);
    } else {
        unsigned x = ctx->a;
        if (ctx->f_h || (x & 0x0F) > 9) x += 6;
        if (ctx->f_c || x >= 0xA0) x += 0x60;
        if (x & 0x100) ctx->f_c = 1;
        ctx->a = static_cast<u8>(x);
    }
    ctx->f_h = 0;
    ctx->f_z = static_cast<u8>(ctx->a == 0);
}

// ---- operation fields ----------------------------------------------------------

// The register of an operand index (B C D E H L - A); index 6, (HL), is the
// caller's to handle with its timing.
inline u8& gb_register(GBContext* ctx, unsigned index) {
    switch (index & 7) {
        case 0: return ctx->b;
        case 1: return ctx->c;
        case 2: return ctx->d;
        case 3: return ctx->e;
        case 4: return ctx->h;
        case 5: return ctx->l;
        default: return ctx->a;
    }
}

// The register pair of a pair index: BC DE HL SP.
inline u16& gb_register_pair(GBContext* ctx, unsigned index) {
    switch (index & 3) {
        case 0: return ctx->bc;
        case 1: return ctx->de;
        case 2: return ctx->hl;
        default: return ctx->sp;
    }
}

// ADD ADC SUB SBC AND XOR OR CP by operation number (bits 3-5 of the opcode).
inline void gb_alu8(GBContext* ctx, unsigned operation, u8 v) {
    switch (operation & 7) {
        case 0: gb_add8(ctx, v); break;
        case 1: gb_adc8(ctx, v); break;
        case 2: gb_sub8(ctx, v); break;
        case 3: gb_sbc8(ctx, v); break;
        case 4: gb_and8(ctx, v); break;
        case 5: gb_xor8(ctx, v); break;
        case 6: gb_or8(ctx, v); break;
        default: gb_cp8(ctx, v); break;
    }
}

// RLC RRC RL RR SLA SRA SWAP SRL by operation number (bits 3-5 of a CB opcode).
inline u8 gb_shift8(GBContext* ctx, unsigned operation, u8 v) {
    switch (operation & 7) {
        case 0: return gb_rlc(ctx, v);
        case 1: return gb_rrc(ctx, v);
        case 2: return gb_rl(ctx, v);
        case 3: return gb_rr(ctx, v);
        case 4: return gb_sla(ctx, v);
        case 5: return gb_sra(ctx, v);
        case 6: return gb_swap(ctx, v);
        default: return gb_srl(ctx, v);
    }
}

// ---- timed helpers -----------------------------------------------------------

// The lean forms of the stack accesses: when the two bytes depend on no time and
// lie outside the OAM-corruption page, and the whole time stays short of the
// clock's deadline, the time in one piece; otherwise false, having changed
// nothing (the timed helpers below then take their split form).
// A push of `lead` cycles before its two writes (at least 4).
[[gnu::always_inline]] inline bool gbrt_lean_stack_write16(GBContext* ctx, u16 value, u8 lead) {
    const u16 high_at = static_cast<u16>(ctx->sp - 1);
    const u16 low_at = static_cast<u16>(ctx->sp - 2);
    if (lead >= 4 && gbrt_timeless_write(ctx, high_at) && gbrt_timeless_write(ctx, low_at) &&
        (ctx->sp >> 8) != 0xFE && gbrt_lean_charge(ctx, lead + 8u)) {
        ctx->sp = low_at;
        gbrt_plain_write8(ctx, high_at, static_cast<u8>(value >> 8));
        gbrt_plain_write8(ctx, low_at, static_cast<u8>(value));
        return true;
    }
    return false;
}
// A pop whose instruction takes `cycles` in all; the value goes to *value.
[[gnu::always_inline]] inline bool gbrt_lean_stack_read16(GBContext* ctx, u32 cycles, u16* value) {
    const u16 sp = ctx->sp;
    const u16 next = static_cast<u16>(sp + 1);
    if (gbrt_timeless_read(ctx, sp) && gbrt_timeless_read(ctx, next) && (sp >> 8) != 0xFE && (next >> 8) != 0xFE &&
        gbrt_lean_charge(ctx, cycles)) {
        *value = static_cast<u16>(gbrt_plain_read8(ctx, sp) | (gbrt_plain_read8(ctx, next) << 8));
        ctx->sp = static_cast<u16>(sp + 2);
        return true;
    }
    return false;
}

void gbrt_timed_stack_write16(GBContext* ctx, u16 value, u8 lead, bool set_pc, u16 new_pc);
u16 gbrt_timed_stack_read16(GBContext* ctx, u8 lead, bool set_pc);
void gbrt_timed_push16(GBContext* ctx, u16 value);
u16 gbrt_timed_pop16(GBContext* ctx);
void gbrt_timed_call(GBContext* ctx, u16 target, u16 return_address);
void gbrt_timed_call_after_imm16(GBContext* ctx, u16 target, u16 return_address);
void gbrt_timed_rst(GBContext* ctx, u8 vector, u16 return_address);
void gbrt_timed_ret(GBContext* ctx);
void gbrt_timed_ret_cc(GBContext* ctx);
void gbrt_timed_reti(GBContext* ctx);
// A jump's time: cycles - 1, pc set, 1 (0 cycles: pc only), in one lean charge
// when it stays short of the deadline.
void gbrt_timed_jump_split(GBContext* ctx, u16 new_pc, u8 cycles);
inline void gbrt_timed_jump(GBContext* ctx, u16 new_pc, u8 cycles) {
    if (cycles == 0 || gbrt_lean_charge(ctx, cycles)) {
        ctx->pc = new_pc;
        return;
    }
    gbrt_timed_jump_split(ctx, new_pc, cycles);
}
// A jump to its own address repeats itself, changing nothing, until something
// outside it happens: the repeats that reach no event of the clock go at once
// (one instruction at a time in single-step mode). Returns the repeats skipped.
inline u32 gbrt_skip_idle_loop(GBContext* ctx, u32 cycles) {
    return ctx->single_step == 0 ? gbrt_lean_tick_run(ctx, cycles, 0xFFFFFFFFu) : 0;
}
void gbrt_timed_inc16(GBContext* ctx, u16* pair);
void gbrt_timed_dec16(GBContext* ctx, u16* pair);
u8 gbrt_timed_hl_read_auto(GBContext* ctx, i8 delta);
void gbrt_timed_hl_write_auto(GBContext* ctx, u8 value, i8 delta);
void gbrt_timed_add_sp(GBContext* ctx, u16 operand_address);
void gbrt_timed_ld_hl_sp_n(GBContext* ctx, u16 operand_address);
