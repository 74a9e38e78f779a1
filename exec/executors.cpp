// Stub executors: the OAM-DMA wait routines in HRAM, single control transfers in
// FF00-FF7F and single simple instructions in work RAM, echo RAM and HRAM. Each
// either performs the whole instruction with its exact time, or returns false
// having done nothing but read the bytes it examined.
#include "exec/executors.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/cpu_ops.h"
#include "core/sm83.h"
#include "core/switches.h"

namespace {

// Each pattern is the tail of the one before it, for entry at the DMA store, at the counter load
// or at the loop itself. The first bytes differ, so at most one pattern can match at a given pc.
const u8 dma_wait_full[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
const u8 dma_wait_delay[] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
const u8 dma_wait_loop[] = {0x3D, 0x20, 0xFD, 0xC9};

inline bool condition(const GBContext* ctx, u8 opcode) {
    return gb_condition_holds(ctx, gb_sm83_condition(opcode));
}

// Whether the executor of the given kind (GB_RAM_EXECUTOR, GB_HIGH_EXECUTOR)
// runs the opcode at all.
inline bool runs(u8 executor, u8 opcode) { return (gb_sm83_info(opcode).executors & executor) != 0; }

inline u8 read_operand8(GBContext* ctx, u16 pc) { return gbrt_plain_read8(ctx, static_cast<u16>(pc + 1)); }

inline u16 read_operand16(GBContext* ctx, u16 pc) {
    const u8 low = gbrt_plain_read8(ctx, static_cast<u16>(pc + 1));
    // The low byte comes first in memory: 0x34, 0x12 gives 0x1234. The casts keep the addresses
    // within 16 bits, so an instruction at FFFE would take its high byte from 0000.
    const u8 high = gbrt_plain_read8(ctx, static_cast<u16>(pc + 2));
    return static_cast<u16>(low | (high << 8));
}

// The signed offset counts from the end of the two-byte instruction: at C010, 0xFD is -3 and gives
// C00F, while 0xFE gives C010 itself.
inline u16 jr_target(u16 pc, u8 e) { return static_cast<u16>(pc + 2 + static_cast<i8>(e)); }

// The register of INC r, DEC r and LD r,n.
inline u8& target_register(GBContext* ctx, u8 opcode) { return gb_register(ctx, gb_sm83_dst(opcode)); }

inline void tick_step_tick(GBContext* ctx, u32 before, u16 new_pc) {
    // The instruction takes before + 1 cycles in all. The new pc is stored ahead of the last
    // cycle, so whatever that final tick does already finds it in place.
    gb_tick(ctx, before);
    ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

// The transfers that the FF00-FF7F and the RAM executors share: JR, JR cc,
// RET cc, RET, RETI, JP nn, JP HL. Returns false for any other opcode.
bool run_shared_transfer(GBContext* ctx, u16 pc, u8 opcode) {
    switch (opcode) {
        case 0x18:
            ctx->pc = jr_target(pc, read_operand8(ctx, pc));
            gb_tick(ctx, 12);
            return true;
        case 0x20: case 0x28: case 0x30: case 0x38: {
            // The operand is read before pc moves or time passes, whether or not the jump is
            // taken. Taken costs 12 cycles and not taken 8, with pc set ahead of the whole tick.
            const u8 e = read_operand8(ctx, pc);
            if (condition(ctx, opcode)) {
                ctx->pc = jr_target(pc, e);
                gb_tick(ctx, 12);
            } else {
                ctx->pc = static_cast<u16>(pc + 2);
                gb_tick(ctx, 8);
            }
            return true;
        }
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            if (condition(ctx, opcode)) {
                gbrt_timed_ret_cc(ctx);
            } else {
                // A return not taken lasts 7 + 1 = 8 cycles and steps over its single byte; the
                // taken form leaves both pc and time to the timed helper.
                tick_step_tick(ctx, 7, static_cast<u16>(pc + 1));
            }
            return true;
        case 0xC9:
            gbrt_timed_ret(ctx);
            return true;
        case 0xD9:
            gbrt_timed_reti(ctx);
            return true;
        case 0xC3:
            // The operand is fetched while the arguments are evaluated, so before any of the 16
            // cycles pass.
            tick_step_tick(ctx, 15, read_operand16(ctx, pc));
            return true;
        case 0xE9:
            tick_step_tick(ctx, 3, ctx->hl);
            return true;
        default:
            return false;
    }
}

// CALL cc,nn and CALL nn once the operand is known.
void run_call(GBContext* ctx, u16 pc, u8 opcode, u16 target) {
    // The unconditional opcode is tested first, so its bits are not interpreted as a condition
    // code.
    if (opcode == 0xCD || condition(ctx, opcode)) {
        // pc + 3 is the return address, just past the opcode and its two operand bytes.
        gbrt_timed_stack_write16(ctx, static_cast<u16>(pc + 3), 16, true, target);
    } else {
        // A call not taken leaves the stack alone and lasts 11 + 1 = 12 cycles.
        tick_step_tick(ctx, 11, static_cast<u16>(pc + 3));
    }
}

}  // namespace

bool gbrt_condition_true(const GBContext* ctx, u8 code) { return gb_condition_holds(ctx, code); }

u8 gbrt_stub_final_read8(GBContext* ctx, u16 address, u8 cycles) {
    // The caller passes the whole instruction's time, and the bus helper gets one cycle less. The
    // time must be at least 1: zero would wrap to a huge unsigned count. The executors here pass
    // 8, 12 or 16.
    return gbrt_timed_bus_read8(ctx, address, cycles - 1u);
}

void gbrt_stub_final_write8(GBContext* ctx, u16 address, u8 value, u8 cycles) {
    gbrt_timed_bus_write8(ctx, address, value, cycles - 1u);
}

bool gbrt_match_hram_bytes(GBContext* ctx, u16 address, const u8* pattern, size_t length) {
    if (ctx == nullptr || pattern == nullptr) return false;
    if (address < 0xFF80 || address > 0xFFFE) return false;
    // The last byte compared must lie at or below FFFE. Four bytes from FFFB sum to FFFF and pass;
    // from FFFC they sum to 0x10000 and fail. Adding as size_t keeps the sum from wrapping.
    if (static_cast<size_t>(address) + length > 0xFFFF) return false;
    for (size_t i = 0; i < length; ++i) {
        if (gbrt_read8_impl(ctx, static_cast<u16>(address + i), true) != pattern[i]) return false;
    }
    return true;
}

void gbrt_execute_oam_dma_wait_loop(GBContext* ctx, u16 pc, bool starts_dma, bool loads_counter) {
    // The caller must already have matched the bytes at pc, since nothing is checked again here.
    // The two flags have to describe the pattern that matched, because offsets, cycles and
    // instruction counts all follow from them.
    ctx->pc = pc;
    u32 cycles = 0;
    u16 offset = 0;
    if (starts_dma) {
        // The store happens before any time is ticked, while A still holds the source page. Its 12
        // cycles are only added to the sum, and pass together with the loop's in the single tick
        // below.
        gb_write8(ctx, 0xFF46, ctx->a);
        cycles = 12;
        offset = 2;
    }
    u32 loop_cycles;
    if (loads_counter) {
        cycles += 8;
        offset = static_cast<u16>(offset + 2);
        loop_cycles = 624;  // A = 0x28: 39 taken passes of DEC A and JR NZ
    } else {
        // Without the load, A on entry sets the count: each taken pass costs 16 cycles and there
        // are A - 1 of them. A = 1 gives 0; A = 0 wraps to 255 passes, or 4080 cycles, just as the
        // real decrement would.
        loop_cycles = static_cast<u32>(static_cast<u8>(ctx->a - 1)) * 16u;
    }
    // These are the results of the last decrement, from 1 to 0: zero and subtract set, no half
    // borrow. Carry is left as it was, since DEC does not touch it.
    ctx->a = 0;
    ctx->f_z = 1;
    ctx->f_n = 1;
    ctx->f_h = 0;
    // The loop body is three bytes, so the full pattern gives 4 + 3 = 7, the index of its last
    // byte. Setting pc before the tick leaves a context stopped during the wait pointing at the
    // return it has not run.
    ctx->pc = static_cast<u16>(pc + offset + 3);  // the RET
    gb_tick(ctx, cycles + loop_cycles + 12);      // with the last DEC A and the JR not taken
    // The routine's instructions but its first, which its caller counts: the
    // loads, a DEC A and a JR for each pass, and the RET when it runs.
    const u32 passes = (loop_cycles + 16) / 16;
    // The loads are two bytes each, so offset / 2 counts them. The full pattern gives 2 + 80 - 1 +
    // 1 = 82, which with the caller's one makes 83 instructions.
    ctx->executor_instructions += offset / 2u + 2u * passes - 1u + (ctx->stopped ? 0u : 1u);
    // A stop raised during the wait ends here, with the return neither run nor counted.
    if (ctx->stopped) return;
    gbrt_timed_stack_read16(ctx, 4, true);
    gb_tick(ctx, 4);
}

bool gbrt_try_execute_hram_stub(GBContext* ctx, u16 pc) {
    if (ctx == nullptr) return false;
    // The shortest pattern is four bytes and must end by FFFE.
    if (pc < 0xFF80 || pc > 0xFFFE - (sizeof(dma_wait_loop) - 1)) return false;
    // An active DMA does not rule this executor out, unlike the FF00-FF7F one: the shorter
    // patterns are entered after the transfer has been started.
    if (gbrt_match_hram_bytes(ctx, pc, dma_wait_full, sizeof(dma_wait_full))) {
        gbrt_execute_oam_dma_wait_loop(ctx, pc, true, true);
        return true;
    }
    if (gbrt_match_hram_bytes(ctx, pc, dma_wait_delay, sizeof(dma_wait_delay))) {
        gbrt_execute_oam_dma_wait_loop(ctx, pc, false, true);
        return true;
    }
    if (gbrt_match_hram_bytes(ctx, pc, dma_wait_loop, sizeof(dma_wait_loop))) {
        gbrt_execute_oam_dma_wait_loop(ctx, pc, false, false);
        return true;
    }
    return false;
}

bool gbrt_try_execute_highmem_stub(GBContext* ctx, u16 pc) {
    if (ctx == nullptr || pc < 0xFF00 || pc > 0xFF7F || ctx->dma.active) return false;
    const u8 opcode = gb_read8(ctx, pc);
    // The opcode table decides first, so a case below has no effect unless the table also marks
    // its opcode for this executor. The same holds for the shared transfers reached through the
    // default.
    if (!runs(GB_HIGH_EXECUTOR, opcode)) return false;
    switch (opcode) {
        case 0x00:
            ctx->pc = static_cast<u16>(pc + 1);
            gb_tick(ctx, 4);
            return true;
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
            const u16 target = read_operand16(ctx, pc);
            if (condition(ctx, opcode)) {
                // Taken lasts 15 + 1 = 16 cycles and not taken 11 + 1 = 12.
                tick_step_tick(ctx, 15, target);
            } else {
                tick_step_tick(ctx, 11, static_cast<u16>(pc + 3));
            }
            return true;
        }
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xCD:
            run_call(ctx, pc, opcode, read_operand16(ctx, pc));
            return true;
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            // The return address is pc + 1 because the instruction is one byte. The count is 8
            // where a call passes 16, which is the 8 cycles by which a call is longer.
            gbrt_timed_stack_write16(ctx, static_cast<u16>(pc + 1), 8, true, gb_sm83_rst_vector(opcode));
            return true;
        case 0xF3:
            // Interrupts are disabled at once, before the four cycles pass, in contrast to the
            // delayed enable below.
            ctx->ime = 0;
            ctx->pc = static_cast<u16>(pc + 1);
            gb_tick(ctx, 4);
            return true;
        case 0xFB:
            // Enabled after the next instruction, as everywhere else.
            gb_ei(ctx);
            ctx->pc = static_cast<u16>(pc + 1);
            gb_tick(ctx, 4);
            return true;
        default:
            return run_shared_transfer(ctx, pc, opcode);
    }
}

bool gbrt_try_execute_ram_stub(GBContext* ctx, u16 pc) {
    if (ctx == nullptr || pc < 0xC000 || pc == 0xFFFF) return false;
    // OAM, the unused area above it and the I/O page are left out, so what remains is work RAM,
    // its echo and HRAM.
    if (pc >= 0xFE00 && pc < 0xFF80) return false;
    // While OAM DMA runs, only code in HRAM is accepted here.
    if (pc < 0xFE00 && ctx->dma.active) return false;

    const u8 opcode = gbrt_plain_read8(ctx, pc);
    // As in the other executor, the table has to allow the opcode before any case can run. A false
    // return up to this point has changed nothing, so the caller can try another way to run it.
    if (!runs(GB_RAM_EXECUTOR, opcode)) return false;
    switch (opcode) {
        case 0x00:
            ctx->pc = static_cast<u16>(pc + 1);
            gb_tick(ctx, 4);
            return true;
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:  // INC r
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {  // DEC r
            u8& r = target_register(ctx, opcode);
            // The lowest opcode bit tells the two apart: 0x04 increments and 0x05 decrements the
            // same register. The helper receives the context as well, for the flags.
            r = (opcode & 1) != 0 ? gb_dec8(ctx, r) : gb_inc8(ctx, r);
            ctx->pc = static_cast<u16>(pc + 1);
            gb_tick(ctx, 4);
            return true;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            target_register(ctx, opcode) = read_operand8(ctx, pc);
            ctx->pc = static_cast<u16>(pc + 2);
            gb_tick(ctx, 8);
            return true;
        case 0x22: case 0x32:
            // The timed helper accounts for the cycles, so there is no tick here; adding one would
            // charge the instruction twice.
            gbrt_timed_hl_write_auto(ctx, ctx->a, opcode == 0x22 ? 1 : -1);
            ctx->pc = static_cast<u16>(pc + 1);
            return true;
        case 0x2A: case 0x3A:
            ctx->a = gbrt_timed_hl_read_auto(ctx, opcode == 0x2A ? 1 : -1);
            ctx->pc = static_cast<u16>(pc + 1);
            return true;
        case 0x40:
            ctx->pc = static_cast<u16>(pc + 1);
            gb_tick(ctx, 4);
            // The stop is raised after pc and time have advanced, so a context that is resumed
            // continues past this instruction instead of hitting it again.
            if (gbrt_test_breakpoint_enabled == 1) ctx->stopped = 1;
            return true;
        case 0x77:
            gbrt_stub_final_write8(ctx, ctx->hl, ctx->a, 8);
            ctx->pc = static_cast<u16>(pc + 1);
            return true;
        case 0x7E:
            ctx->a = gbrt_stub_final_read8(ctx, ctx->hl, 8);
            ctx->pc = static_cast<u16>(pc + 1);
            return true;
        case 0xAF:
            // A value XORed with itself is zero, so this clears A whatever it held.
            gb_xor8(ctx, ctx->a);
            ctx->pc = static_cast<u16>(pc + 1);
            gb_tick(ctx, 4);
            return true;
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
            // Both operand bytes must lie at or below FFFF. At FFFD they are FFFE and FFFF; at
            // FFFE the second would wrap to 0000, so the instruction is refused before anything
            // changes.
            if (pc > 0xFFFD) return false;
            const u16 target = read_operand16(ctx, pc);
            if (condition(ctx, opcode)) {
                gbrt_timed_jump(ctx, target, 16);
            } else {
                gbrt_timed_jump(ctx, static_cast<u16>(pc + 3), 12);
            }
            return true;
        }
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xCD:
            // The limit is one lower than for the jump because pc + 3 is pushed as the return
            // address: FFFC gives FFFF, while FFFD would wrap to 0000.
            if (pc > 0xFFFC) return false;
            run_call(ctx, pc, opcode, read_operand16(ctx, pc));
            return true;
        case 0xE0:
            // The operand is an offset into the top page, so 0x46 addresses FF46. It is fetched
            // before the timed write begins, and pc moves only after that write.
            gbrt_stub_final_write8(ctx, static_cast<u16>(0xFF00 + read_operand8(ctx, pc)), ctx->a, 12);
            ctx->pc = static_cast<u16>(pc + 2);
            return true;
        case 0xE2:
            gbrt_stub_final_write8(ctx, static_cast<u16>(0xFF00 + ctx->c), ctx->a, 8);
            ctx->pc = static_cast<u16>(pc + 1);
            return true;
        case 0xE8:
            // Here pc moves first, and the helper is given the operand's address instead of its
            // value, so the fetch is left to the helper. No separate tick follows.
            ctx->pc = static_cast<u16>(pc + 2);
            gbrt_timed_add_sp(ctx, static_cast<u16>(pc + 1));
            return true;
        case 0xEA: {
            if (pc > 0xFFFD) return false;
            const u16 address = read_operand16(ctx, pc);
            // Address and value are both fixed before the timed access, which covers all 16 cycles
            // of the instruction.
            gbrt_stub_final_write8(ctx, address, ctx->a, 16);
            ctx->pc = static_cast<u16>(pc + 3);
            return true;
        }
        case 0xF0:
            ctx->a = gbrt_stub_final_read8(ctx, static_cast<u16>(0xFF00 + read_operand8(ctx, pc)), 12);
            ctx->pc = static_cast<u16>(pc + 2);
            return true;
        case 0xF2:
            ctx->a = gbrt_stub_final_read8(ctx, static_cast<u16>(0xFF00 + ctx->c), 8);
            ctx->pc = static_cast<u16>(pc + 1);
            return true;
        case 0xF8:
            ctx->pc = static_cast<u16>(pc + 2);
            gbrt_timed_ld_hl_sp_n(ctx, static_cast<u16>(pc + 1));
            return true;
        case 0xFA: {
            if (pc > 0xFFFD) return false;
            const u16 address = read_operand16(ctx, pc);
            ctx->a = gbrt_stub_final_read8(ctx, address, 16);
            ctx->pc = static_cast<u16>(pc + 3);
            return true;
        }
        case 0xE6: case 0xEE: case 0xF6: case 0xFE: {
            // AND, XOR, OR and CP with an immediate share this path; the operation is decoded from
            // the opcode. CP changes only the flags.
            gb_alu8(ctx, gb_sm83_operation(opcode), read_operand8(ctx, pc));
            ctx->pc = static_cast<u16>(pc + 2);
            gb_tick(ctx, 8);
            return true;
        }
        default:
            // Whatever the table allows but no case above handles goes to the shared transfers,
            // whose false return passes the instruction back to the dispatch loop.
            return run_shared_transfer(ctx, pc, opcode);
    }
}
