// The SM83 interpreter: decodes every instruction itself, computes results with
// the shared operation helpers and charges each instruction's time through
// gb_tick, with memory accesses on their last cycle.
#include "exec/interpreter.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/cpu_ops.h"
#include "core/run.h"
#include "core/sm83.h"
#include "core/switches.h"
#include "diag/trace.h"
#include "exec/executors.h"
#include "exec/fallback.h"
#include "persist/data_mod.h"

const u8 (&OPCODE_CYCLES)[256] = gb_sm83_base_cycles;
const u8 (&CB_OPCODE_CYCLES)[256] = gb_sm83_cb_cycles;

// X(n) for every byte value n, as the cases of a switch.
#define GB_OPCODES4(X, n) X(n) X((n) + 1) X((n) + 2) X((n) + 3)
#define GB_OPCODES16(X, n) GB_OPCODES4(X, n) GB_OPCODES4(X, (n) + 4) GB_OPCODES4(X, (n) + 8) GB_OPCODES4(X, (n) + 12)
#define GB_OPCODES64(X, n) \
    GB_OPCODES16(X, n) GB_OPCODES16(X, (n) + 16) GB_OPCODES16(X, (n) + 32) GB_OPCODES16(X, (n) + 48)
#define GB_EVERY_OPCODE(X) GB_OPCODES64(X, 0x00) GB_OPCODES64(X, 0x40) GB_OPCODES64(X, 0x80) GB_OPCODES64(X, 0xC0)

namespace {

constexpr u8 kHlIndex = GB_SM83_HL_OPERAND;

// A final access: the timed bus access with all of the instruction's remaining
// cycles; nothing is left to charge afterwards.
inline u8 final_read8(GBContext* ctx, u16 address, u8& remaining) {
    const u8 value = gbrt_timed_bus_read8(ctx, address, remaining - 1u);
    remaining = 0;
    return value;
}

inline void final_write8(GBContext* ctx, u16 address, u8 value, u8& remaining) {
    gbrt_timed_bus_write8(ctx, address, value, remaining - 1u);
    remaining = 0;
}

// Where the two halves of the cartridge area started in an image for a bank
// choice: a pure function of the image's address and size and the mapper
// fields, so one thread's sessions hand it on from one to the next.
struct RomWindowMemo {
    const u8* rom = nullptr;
    u64 rom_size = 0;
    u64 key[2] = {0, 0};  // no key has bit 63 clear
    const u8* base[2] = {nullptr, nullptr};
};
thread_local RomWindowMemo g_last_window;

// The cartridge ROM as the bus reads it, for the fetches of one session: where
// the two 16 KiB windows start in the image, resolved again whenever a mapper
// field that chooses the banks has changed. Not used with data mods loaded or
// while an OAM DMA is about, nor for a bank the image holds only in part.
class RomWindow {
public:
    explicit RomWindow(const GBContext* ctx) : usable_(ctx->rom != nullptr && gbrt_data_mod_entry_count(ctx) == 0) {
        if (g_last_window.rom == ctx->rom && g_last_window.rom_size == ctx->rom_size) {
            memo_ = g_last_window;
        } else {
            memo_.rom = ctx->rom;
            memo_.rom_size = ctx->rom_size;
        }
    }
    // Hands the windows on to the thread's next session.
    ~RomWindow() { g_last_window = memo_; }
    RomWindow(const RomWindow&) = delete;
    RomWindow& operator=(const RomWindow&) = delete;

    [[gnu::always_inline]] u8 read(GBContext* ctx, u16 address) {
        if (usable_ && gbrt_dma_idle(ctx)) {
            const u64 key = key_of(ctx);
            const unsigned half = address >> 14;
            if (key != memo_.key[half]) [[unlikely]] resolve(ctx, half, key);
            const u8* base = memo_.base[half];
            if (base != nullptr) [[likely]] return base[address & 0x3FFF];
        }
        return gb_read8(ctx, address);
    }

private:
    // Everything the bank choice depends on.
    // The four mapper bytes that lie side by side are read in one load.
    static u64 key_of(const GBContext* ctx) {
        static_assert(offsetof(GBContext, rom_bank_lower) == offsetof(GBContext, mbc_mode) + 1 &&
                      offsetof(GBContext, rom_bank_upper) == offsetof(GBContext, mbc_mode) + 2 &&
                      offsetof(GBContext, mbc1_multicart) == offsetof(GBContext, mbc_mode) + 3);
        u32 mapper;
        std::memcpy(&mapper, &ctx->mbc_mode, sizeof(mapper));
        return static_cast<u64>(mapper) | static_cast<u64>(ctx->mbc_type) << 32 |
               static_cast<u64>(ctx->rom_bank) << 40 | 1ull << 63;
    }
    // Where the window of half 0 (0000-3FFF) or 1 (4000-7FFF) starts.
    [[gnu::noinline]] void resolve(const GBContext* ctx, unsigned half, u64 key) {
        memo_.key[half] = key;
        u64 offset = 0;
        const bool whole =
            gb_resolve_rom_offset(ctx, static_cast<u16>(half << 14), &offset) && offset + 0x4000u <= ctx->rom_size;
        memo_.base[half] = whole ? ctx->rom + offset : nullptr;
    }

    bool usable_;
    RomWindowMemo memo_;
};

// The byte at address for a fetch: the cartridge ROM through the window.
[[gnu::always_inline]] inline u8 code_read8(GBContext* ctx, RomWindow& rom, u16 address) {
    return address < 0x8000 ? rom.read(ctx, address) : gbrt_plain_read8(ctx, address);
}

inline u8 fetch8(GBContext* ctx, RomWindow& rom) {
    const u16 pc = ctx->pc;
    const u8 value = code_read8(ctx, rom, pc);
    ctx->pc = static_cast<u16>(pc + 1);
    return value;
}

inline u16 fetch16(GBContext* ctx, RomWindow& rom) {
    const u16 pc = ctx->pc;
    const u8 low = code_read8(ctx, rom, pc);
    const u8 high = code_read8(ctx, rom, static_cast<u16>(pc + 1));
    ctx->pc = static_cast<u16>(pc + 2);
    return static_cast<u16>(low | (high << 8));
}

// The operand of JP and CALL, read with its time: 12 cycles in four calls, or
// in one piece when the operand depends on no time and the clock has the room.
inline u16 interpreter_read_imm16_timed(GBContext* ctx, RomWindow& rom) {
    if (gbrt_timeless_read(ctx, ctx->pc) && gbrt_timeless_read(ctx, static_cast<u16>(ctx->pc + 1)) &&
        gbrt_lean_charge(ctx, 12)) {
        return fetch16(ctx, rom);
    }
    gb_tick(ctx, 7);
    const u8 low = fetch8(ctx, rom);
    gb_tick(ctx, 1);
    gb_tick(ctx, 3);
    const u8 high = fetch8(ctx, rom);
    gb_tick(ctx, 1);
    return static_cast<u16>(low | (high << 8));
}

// PUSH and POP with the lean form compiled in.
inline void push16(GBContext* ctx, u16 value) {
    if (!gbrt_lean_stack_write16(ctx, value, 8)) gbrt_timed_push16(ctx, value);
}
inline u16 pop16(GBContext* ctx) {
    u16 value = 0;
    if (gbrt_lean_stack_read16(ctx, 12, &value)) return value;
    return gbrt_timed_pop16(ctx);
}

inline u16 transfer_trace_bank(const GBContext* ctx, u16 target) {
    return target < 0x4000 ? 0 : ctx->rom_bank;
}

inline void trace_transfer(GBContext* ctx, u16 target) {
    if (ctx->entry_trace_enabled == 1) gbrt_log_trace(ctx, transfer_trace_bank(ctx, target), target);
}

inline bool condition(const GBContext* ctx, u8 opcode) {
    return gb_condition_holds(ctx, gb_sm83_condition(opcode));
}

inline u16& pair_of(GBContext* ctx, u8 opcode) { return gb_register_pair(ctx, gb_sm83_pair(opcode)); }

// The CB-prefixed instruction op.
[[gnu::always_inline]] inline void execute_cb_op(GBContext* ctx, u8 op, u8& remaining) {
    remaining = CB_OPCODE_CYCLES[op];
    const unsigned index = gb_sm83_src(op);
    const unsigned field = gb_sm83_operation(op);
    const unsigned group = op >> 6;  // 0 rotates, 1 BIT, 2 RES, 3 SET

    if (index != kHlIndex) {
        u8& r = gb_register(ctx, index);
        switch (group) {
            case 0: r = gb_shift8(ctx, field, r); break;
            case 1: gb_bit(ctx, static_cast<u8>(field), r); break;
            case 2: r = static_cast<u8>(r & ~(1u << field)); break;
            default: r = static_cast<u8>(r | (1u << field)); break;
        }
        return;  // the final tick charges the 8 cycles
    }

    const u16 address = ctx->hl;
    if (group == 1) {
        gb_bit(ctx, static_cast<u8>(field), final_read8(ctx, address, remaining));
        return;
    }
    const GBOpcodeInfo& info = gb_sm83_cb_info(op);
    u8 v = gbrt_timed_bus_read8(ctx, address, info.lead);
    switch (group) {
        case 0: v = gb_shift8(ctx, field, v); break;
        case 2: v = static_cast<u8>(v & ~(1u << field)); break;
        default: v = static_cast<u8>(v | (1u << field)); break;
    }
    gb_write8(ctx, address, v);  // at once, after the read
    remaining = static_cast<u8>(info.cycles - info.lead - 1);
}

// A CB-prefixed instruction; the prefix byte has been fetched. One copy of
// execute_cb_op for every opcode, as for the base page.
inline void execute_cb(GBContext* ctx, RomWindow& rom, u8& remaining) {
    const u8 op = fetch8(ctx, rom);
#define GB_CB_CASE(n) \
    case (n): execute_cb_op(ctx, (n), remaining); return;
    switch (op) { GB_EVERY_OPCODE(GB_CB_CASE) }
#undef GB_CB_CASE
}

// Whether the RAM executor runs the opcode at pc (in work RAM or HRAM, no OAM DMA
// about): its table, except the three-byte ones whose operand would wrap.
inline bool ram_executor_takes(u8 opcode, u16 pc) {
    if ((gb_sm83_info(opcode).executors & GB_RAM_EXECUTOR) == 0) return false;
    switch (opcode) {
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: case 0xEA: case 0xFA: return pc <= 0xFFFD;
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xCD: return pc <= 0xFFFC;
        default: return true;
    }
}

// Whether the interpreter's code for an opcode the RAM executor runs makes the
// executor's gb_tick calls on every path, in the same order around the same
// accesses, once it leaves out its closing call of no cycles.
constexpr bool runs_like_executor(u8 opcode) {
    const GBOpcodeInfo& info = gb_sm83_info(opcode);
    if ((info.executors & GB_RAM_EXECUTOR) == 0) return false;
    for (int path = 0; path < 2; ++path) {
        const bool taken = path == 1;
        GBTimeline mine = gb_sm83_interpreter_timeline(info, taken);
        if (mine.count != 0 && mine.steps[mine.count - 1] == 0) --mine.count;
        const GBTimeline theirs = gb_sm83_executor_timeline(info, taken);
        if (mine.count != theirs.count) return false;
        for (u8 i = 0; i < mine.count; ++i) {
            if (mine.steps[i] != theirs.steps[i]) return false;
        }
    }
    return true;
}

// Bit n set: runs_like_executor(n).
struct ExecutorLikeTable {
    u64 bits[4] = {};
    constexpr ExecutorLikeTable() {
        for (unsigned n = 0; n < 256; ++n) {
            if (runs_like_executor(static_cast<u8>(n))) bits[n >> 6] |= u64{1} << (n & 63);
        }
    }
    constexpr bool has(u8 n) const { return ((bits[n >> 6] >> (n & 63)) & 1) != 0; }
};
constexpr ExecutorLikeTable kRunsLikeExecutor;

// Runs one instruction whose opcode has been fetched (pc is past the opcode, or
// on it after a HALT bug). Returns true when the instruction ends the session;
// such an instruction has charged all of its time itself. On the benchmark
// clock in work RAM or HRAM (bench_in_ram), an opcode the RAM executor runs is
// run with that executor's gb_tick calls: by the executor where the code here
// makes others, and otherwise here with no closing call of no cycles and no
// transfer traced, as the executor makes none.
[[gnu::always_inline]] inline bool execute(GBContext* ctx, RomWindow& rom, u8 opcode, u16 at, bool bench_in_ram) {
    const bool as_executor = bench_in_ram && ram_executor_takes(opcode, at);
    if (as_executor && !kRunsLikeExecutor.has(opcode)) {
        ctx->pc = at;
        gbrt_try_execute_ram_stub(ctx, at);
        return false;
    }
    u8 remaining = OPCODE_CYCLES[opcode];

    switch (opcode) {
        // ---- no-operations and the test breakpoint --------------------------------
        case 0x00: case 0x49: case 0x52: case 0x5B: case 0x64: case 0x6D: case 0x7F:
            break;
        case 0x40:
            if (gbrt_test_breakpoint_enabled == 1) ctx->stopped = 1;
            break;

        // ---- 16-bit loads and arithmetic ------------------------------------------
        case 0x01: case 0x11: case 0x21: case 0x31:
            pair_of(ctx, opcode) = fetch16(ctx, rom);
            break;
        case 0x03: case 0x13: case 0x23: case 0x33:
            gbrt_timed_inc16(ctx, &pair_of(ctx, opcode));
            remaining = 0;
            break;
        case 0x0B: case 0x1B: case 0x2B: case 0x3B:
            gbrt_timed_dec16(ctx, &pair_of(ctx, opcode));
            remaining = 0;
            break;
        case 0x09: case 0x19: case 0x29: case 0x39:
            gb_add16(ctx, pair_of(ctx, opcode));
            break;
        case 0x08: {
            const u16 address = fetch16(ctx, rom);
            gb_write16(ctx, address, ctx->sp);
            break;
        }
        case 0xF9:
            ctx->sp = ctx->hl;
            break;
        case 0xE8: {
            const u16 operand = ctx->pc;
            ctx->pc = static_cast<u16>(ctx->pc + 1);
            gbrt_timed_add_sp(ctx, operand);
            remaining = 0;
            break;
        }
        case 0xF8: {
            const u16 operand = ctx->pc;
            ctx->pc = static_cast<u16>(ctx->pc + 1);
            gbrt_timed_ld_hl_sp_n(ctx, operand);
            remaining = 0;
            break;
        }

        // ---- loads through BC, DE, HL+/HL- -------------------------------------------
        case 0x02: final_write8(ctx, ctx->bc, ctx->a, remaining); break;
        case 0x12: final_write8(ctx, ctx->de, ctx->a, remaining); break;
        case 0x0A: ctx->a = final_read8(ctx, ctx->bc, remaining); break;
        case 0x1A: ctx->a = final_read8(ctx, ctx->de, remaining); break;
        case 0x22: gbrt_timed_hl_write_auto(ctx, ctx->a, 1); remaining = 0; break;
        case 0x32: gbrt_timed_hl_write_auto(ctx, ctx->a, -1); remaining = 0; break;
        case 0x2A: ctx->a = gbrt_timed_hl_read_auto(ctx, 1); remaining = 0; break;
        case 0x3A: ctx->a = gbrt_timed_hl_read_auto(ctx, -1); remaining = 0; break;

        // ---- 8-bit increments, decrements and immediate loads ------------------------
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
            u8& r = gb_register(ctx, gb_sm83_dst(opcode));
            r = gb_inc8(ctx, r);
            break;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            u8& r = gb_register(ctx, gb_sm83_dst(opcode));
            r = gb_dec8(ctx, r);
            break;
        }
        case 0x34: case 0x35: {
            const GBOpcodeInfo& info = gb_sm83_info(opcode);
            const u16 address = ctx->hl;
            const u8 v = gbrt_timed_bus_read8(ctx, address, info.lead);
            gb_write8(ctx, address, opcode == 0x34 ? gb_inc8(ctx, v) : gb_dec8(ctx, v));
            remaining = static_cast<u8>(info.cycles - info.lead - 1);
            break;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            gb_register(ctx, gb_sm83_dst(opcode)) = fetch8(ctx, rom);
            break;
        case 0x36: {
            const u8 n = fetch8(ctx, rom);
            final_write8(ctx, ctx->hl, n, remaining);
            break;
        }

        // ---- rotates of A and flag operations ----------------------------------------
        case 0x07: gb_rlca(ctx); break;
        case 0x0F: gb_rrca(ctx); break;
        case 0x17: gb_rla(ctx); break;
        case 0x1F: gb_rra(ctx); break;
        case 0x27: gb_daa(ctx); break;
        case 0x2F:
            ctx->a = static_cast<u8>(~ctx->a);
            ctx->f_n = 1;
            ctx->f_h = 1;
            break;
        case 0x37:
            ctx->f_n = 0;
            ctx->f_h = 0;
            ctx->f_c = 1;
            break;
        case 0x3F:
            ctx->f_n = 0;
            ctx->f_h = 0;
            ctx->f_c = ctx->f_c ? 0 : 1;
            break;

        // ---- STOP, HALT, DI, EI --------------------------------------------------------
        case 0x10:
            gb_stop(ctx);
            ctx->pc = static_cast<u16>(ctx->pc + 1);  // STOP occupies two bytes
            break;
        case 0x76:
            gbrt_execute_halt(ctx, ctx->pc, 4);
            return true;
        case 0xF3:
            ctx->ime = 0;
            ctx->ime_pending = 0;
            break;
        case 0xFB:
            gb_ei(ctx);
            break;

        // ---- relative jumps ------------------------------------------------------------
        case 0x18: {
            const i8 e = static_cast<i8>(fetch8(ctx, rom));
            const u16 target = static_cast<u16>(ctx->pc + e);
            if (!as_executor) trace_transfer(ctx, target);
            ctx->pc = target;
            gb_tick(ctx, 12);
            return true;
        }
        case 0x20: case 0x28: case 0x30: case 0x38: {
            const i8 e = static_cast<i8>(fetch8(ctx, rom));
            if (!condition(ctx, opcode)) break;  // 8 cycles
            const u16 target = static_cast<u16>(ctx->pc + e);
            if (!as_executor) trace_transfer(ctx, target);
            ctx->pc = target;
            gb_tick(ctx, 12);
            return true;
        }

        // ---- absolute jumps, calls, returns, restarts ------------------------------------
        case 0xC3: case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
            const u16 target = interpreter_read_imm16_timed(ctx, rom);
            remaining = 0;
            if (opcode != 0xC3 && !condition(ctx, opcode)) break;  // 12 cycles
            trace_transfer(ctx, target);
            gbrt_timed_jump(ctx, target, 4);
            return true;
        }
        case 0xCD: case 0xC4: case 0xCC: case 0xD4: case 0xDC: {
            const u16 target = interpreter_read_imm16_timed(ctx, rom);
            remaining = 0;
            if (opcode != 0xCD && !condition(ctx, opcode)) break;  // 12 cycles
            trace_transfer(ctx, target);
            if (gbrt_lean_stack_write16(ctx, ctx->pc, 4)) {
                ctx->pc = target;
            } else {
                gbrt_timed_call_after_imm16(ctx, target, ctx->pc);
            }
            return true;
        }
        case 0xE9: {
            const u16 target = ctx->hl;
            if (!as_executor) trace_transfer(ctx, target);
            gbrt_timed_jump(ctx, target, 4);
            return true;
        }
        case 0xC9:
            if (!gbrt_lean_stack_read16(ctx, 16, &ctx->pc)) gbrt_timed_ret(ctx);
            return true;
        case 0xD9:
            gbrt_timed_reti(ctx);
            return true;
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            if (!condition(ctx, opcode)) break;  // 8 cycles
            if (!gbrt_lean_stack_read16(ctx, 20, &ctx->pc)) gbrt_timed_ret_cc(ctx);
            return true;
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            if (gbrt_lean_stack_write16(ctx, ctx->pc, 8)) {
                ctx->pc = gb_sm83_rst_vector(opcode);
            } else {
                gbrt_timed_rst(ctx, gb_sm83_rst_vector(opcode), ctx->pc);
            }
            return true;

        // ---- stack -----------------------------------------------------------------------
        case 0xC1: ctx->bc = pop16(ctx); remaining = 0; break;
        case 0xD1: ctx->de = pop16(ctx); remaining = 0; break;
        case 0xE1: ctx->hl = pop16(ctx); remaining = 0; break;
        case 0xF1: {
            ctx->af = static_cast<u16>(pop16(ctx) & 0xFFF0);
            gb_unpack_flags(ctx);
            remaining = 0;
            break;
        }
        case 0xC5: push16(ctx, ctx->bc); remaining = 0; break;
        case 0xD5: push16(ctx, ctx->de); remaining = 0; break;
        case 0xE5: push16(ctx, ctx->hl); remaining = 0; break;
        case 0xF5:
            gb_pack_flags(ctx);
            push16(ctx, static_cast<u16>(ctx->af & 0xFFF0));
            remaining = 0;
            break;

        // ---- high-page and absolute loads ------------------------------------------------
        case 0xE0: {
            const u8 n = fetch8(ctx, rom);
            final_write8(ctx, static_cast<u16>(0xFF00 + n), ctx->a, remaining);
            break;
        }
        case 0xF0: {
            const u8 n = fetch8(ctx, rom);
            ctx->a = final_read8(ctx, static_cast<u16>(0xFF00 + n), remaining);
            break;
        }
        case 0xE2: final_write8(ctx, static_cast<u16>(0xFF00 + ctx->c), ctx->a, remaining); break;
        case 0xF2: ctx->a = final_read8(ctx, static_cast<u16>(0xFF00 + ctx->c), remaining); break;
        case 0xEA: {
            const u16 address = fetch16(ctx, rom);
            final_write8(ctx, address, ctx->a, remaining);
            break;
        }
        case 0xFA: {
            const u16 address = fetch16(ctx, rom);
            ctx->a = final_read8(ctx, address, remaining);
            break;
        }

        // ---- ALU with an immediate operand -------------------------------------------------
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
            gb_alu8(ctx, gb_sm83_operation(opcode), fetch8(ctx, rom));
            break;

        case 0xCB:
            execute_cb(ctx, rom, remaining);
            break;

        // ---- the opcodes the SM83 does not define ------------------------------------------
        case 0xD3: case 0xDB: case 0xDD: case 0xE3: case 0xE4: case 0xEB: case 0xEC: case 0xED:
        case 0xF4: case 0xFC: case 0xFD:
            // The opcode's own address: pc - 1, or pc itself after a HALT bug.
            gbrt_log_unused_opcode(at, opcode);
            break;

        default:
            if (opcode >= 0x40 && opcode < 0x80) {
                // LD r,r' (0x76 HALT and the same-register forms are handled above).
                const unsigned dst = gb_sm83_dst(opcode);
                const unsigned src = gb_sm83_src(opcode);
                if (src == kHlIndex) {
                    gb_register(ctx, dst) = final_read8(ctx, ctx->hl, remaining);
                } else if (dst == kHlIndex) {
                    final_write8(ctx, ctx->hl, gb_register(ctx, src), remaining);
                } else {
                    gb_register(ctx, dst) = gb_register(ctx, src);
                }
            } else {
                // 0x80-0xBF: ALU with a register or (HL).
                const unsigned src = gb_sm83_src(opcode);
                const u8 v = src == kHlIndex ? final_read8(ctx, ctx->hl, remaining)
                                             : gb_register(ctx, src);
                gb_alu8(ctx, gb_sm83_operation(opcode), v);
            }
            break;
    }

    // A lean call of no cycles does nothing; only the full path needs one.
    if (remaining != 0 || (ctx->lean_room == 0 && !as_executor)) gb_tick(ctx, remaining);
    return false;
}

// One copy of execute for every opcode, each with its operands known when it is
// compiled: registers, operations and conditions are picked by the compiler, not
// looked up per instruction.
[[gnu::always_inline]] inline bool execute_opcode(GBContext* ctx, RomWindow& rom, u8 opcode, u16 at, bool bench_in_ram) {
#define GB_OPCODE_CASE(n) \
    case (n): return execute(ctx, rom, (n), at, bench_in_ram);
    switch (opcode) { GB_EVERY_OPCODE(GB_OPCODE_CASE) }
#undef GB_OPCODE_CASE
    return false;  // not reached: every opcode has its case
}

inline void trace_registers(const GBContext* ctx) {
    std::fprintf(stderr,
                 "[GB] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X "
                 "SP=%04X HL=%04X\n",
                 ctx->pc, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, ctx->hl);
}

// The OAM-DMA wait routines start with LDH (n),A, LD A,n or DEC A.
inline bool starts_dma_wait_routine(u8 opcode) { return opcode == 0xE0 || opcode == 0x3E || opcode == 0x3D; }

// Whether an executor could take the instruction at pc (at or above 0xC000): the
// RAM and HRAM executors look at the opcode first, and one they do not run they
// refuse having only read it. Work RAM and HRAM are read for that without the bus
// where it would give the same bytes; FF00-FF7F and an OAM DMA under way go to
// the executors as they stand.
inline bool executor_may_run(GBContext* ctx, u16 pc) {
    if (pc >= 0xFE00 && pc < 0xFF80) return pc >= 0xFF00;  // no executor for OAM; FF00-FF7F as it stands
    if (pc == 0xFFFF) return false;
    if (pc < 0xFE00 && ctx->dma.active) return false;  // the RAM executor declines at once
    if (!gbrt_dma_idle(ctx)) return true;
    const u8 opcode = gbrt_plain_read8(ctx, pc);
    if ((gb_sm83_info(opcode).executors & GB_RAM_EXECUTOR) != 0) return true;
    return pc >= 0xFF80 && starts_dma_wait_routine(opcode);
}

// The executors that may run the instruction at pc, by address.
inline bool try_executors(GBContext* ctx, u16 pc) {
    if (pc < 0xC000 || !executor_may_run(ctx, pc)) return false;
    if (pc >= 0xFF00 && pc <= 0xFF7F && gbrt_try_execute_highmem_stub(ctx, pc)) return true;
    if (pc >= 0xFF80 && pc <= 0xFFFE && gbrt_try_execute_hram_stub(ctx, pc)) return true;
    return pc <= 0xFFFE && gbrt_try_execute_ram_stub(ctx, pc);
}

// The byte at pc in work RAM, its echo or HRAM with no OAM DMA about, as
// gbrt_plain_read8 reads it.
[[gnu::always_inline]] inline u8 ram_fetch(GBContext* ctx, u16 at) {
    if (at >= 0xFF80) return ctx->hram[at - 0xFF80u];
    if (at < 0xD000) return ctx->wram[at - 0xC000u];
    if (at < 0xE000) return ctx->wram[((ctx->wram_bank & 7u) << 12) | (at - 0xD000u)];
    return gb_read8(ctx, at);
}

// The loop of one session. Checked is the form for the instruction limit, the
// traces, single steps and the exact executors; the other form leaves those out
// (none of them can start during a session) and counts the instructions for the
// limit's counter at the session's end, where nothing has read it in between.
// With exact, the executors run every opcode they take. Bench (the benchmark
// clock, whose catch-ups fall at the end of whichever call crosses a boundary)
// keeps their split of the time: the interpreter runs such an opcode itself
// where its calls are the executor's, and hands the others to the executor.
template <bool Checked, bool Bench>
[[gnu::always_inline]] inline u32 run_session(GBContext* ctx, bool exact, bool bench) {
    u32 instructions = 0;
    RomWindow rom(ctx);
    for (;;) {
        if constexpr (Checked) {
            if (gbrt_instruction_limit != 0 && gbrt_instruction_count >= gbrt_instruction_limit) {
                gbrt_instruction_limit_exit_stderr(true);
            }
            ++gbrt_instruction_count;
            if (gbrt_trace_enabled == 1) trace_registers(ctx);
        }

        const u16 at = ctx->pc;
        u8 opcode;
        bool in_ram = false;
        if (ctx->halt_bug) {
            // The byte at pc is fetched without advancing pc, so it is read again
            // as the following byte.
            ctx->halt_bug = 0;
            opcode = gb_read8(ctx, at);
        } else if (at < 0xC000) {
            opcode = code_read8(ctx, rom, at);
            ctx->pc = static_cast<u16>(at + 1);
        } else if ((Checked && exact) || !gbrt_dma_idle(ctx) || (at >= 0xFE00 && at < 0xFF80) || at == 0xFFFF)
            [[unlikely]] {
            if (try_executors(ctx, at)) {
                ++instructions;
                if (ctx->stopped || (Checked && ctx->single_step)) break;
                continue;
            }
            opcode = gbrt_plain_read8(ctx, at);
            ctx->pc = static_cast<u16>(at + 1);
        } else {
            // Work RAM and HRAM with no OAM DMA about: an opcode the RAM executor
            // runs is run here with the same result, time and accesses, and, as
            // an executor's, does not end the session.
            opcode = ram_fetch(ctx, at);
            if (at >= 0xFF80 && starts_dma_wait_routine(opcode) && gbrt_try_execute_hram_stub(ctx, at)) {
                ++instructions;
                if (ctx->stopped || (Checked && ctx->single_step)) break;
                continue;
            }
            ctx->pc = static_cast<u16>(at + 1);
            in_ram = true;
        }
        const bool ends = execute_opcode(ctx, rom, opcode, at, (Bench || (Checked && bench)) && in_ram) &&
                          !(in_ram && ram_executor_takes(opcode, at));
        ++instructions;
        if (ends || ctx->stopped || (Checked && ctx->single_step)) break;
    }
    if constexpr (!Checked) gbrt_instruction_count += instructions;
    return instructions;
}

// Each form of the loop compiled on its own, every helper the instructions use
// compiled into it.
template <bool Checked, bool Bench>
[[gnu::flatten, gnu::noinline]] u32 session(GBContext* ctx, bool exact, bool bench) {
    return run_session<Checked, Bench>(ctx, exact, bench);
}

}  // namespace

void gb_interpret(GBContext* ctx, u16 pc) {
    ctx->pc = pc;
    const u16 bank = gb_resolve_rom_bank(ctx, pc);
    const u32 start_cycles = ctx->cycles;
    if (ctx->entry_trace_enabled == 1) gbrt_log_trace(ctx, bank, pc);

    u32 instructions = 0;
    // With an observer of every gb_tick call the executors run their own opcodes
    // with their own split of the time; on the benchmark clock that split is kept
    // (see run_session); otherwise only the result and the access times count,
    // which the interpreter's code gives alike.
    const bool exact = gbrt_clock_bypassed(ctx);
    const bool bench = gbrt_benchmark_fast_tick_enabled == 1;
    if (!ctx->stopped) {
        const bool checked = exact || ctx->single_step || gbrt_instruction_limit != 0 || gbrt_trace_enabled == 1;
        if (checked) {
            instructions = session<true, false>(ctx, exact, bench);
        } else if (bench) {
            instructions = session<false, true>(ctx, false, true);
        } else {
            instructions = session<false, false>(ctx, false, false);
        }
    }

    gbrt_note_interpreter_session(ctx, bank, pc, instructions, ctx->cycles - start_cycles);
}
