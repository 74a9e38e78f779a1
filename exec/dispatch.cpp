// The dispatch loop: runs from the context's pc until the machine must yield,
// the CPU halts, or one step is done in single-step mode.
#include "exec/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/cpu_ops.h"
#include "core/sm83.h"
#include "core/switches.h"
#include "diag/trace.h"
#include "exec/coverage.h"
#include "exec/executors.h"
#include "exec/fallback.h"
#include "exec/translation.h"

char* gbrt_trace_filename = nullptr;

const u8 gbrt_hram_oam_dma_routine[GB_HRAM_OAM_DMA_ROUTINE_LENGTH] = {
    0x3E, 0xD0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

bool gbrt_hram_routine_in_place(GBContext* ctx) {
    if (ctx->dma.active) {
        for (u16 i = 0; i < GB_HRAM_OAM_DMA_ROUTINE_LENGTH; ++i) {
            if (gb_read8(ctx, static_cast<u16>(0xFF80 + i)) != gbrt_hram_oam_dma_routine[i]) {
                return false;
            }
        }
        return true;
    }
    for (u16 i = 0; i < GB_HRAM_OAM_DMA_ROUTINE_LENGTH; ++i) {
        if (ctx->hram[i] != gbrt_hram_oam_dma_routine[i]) return false;
    }
    return true;
}

void gbrt_set_trace_file(const char* name) {
    std::free(gbrt_trace_filename);
    gbrt_trace_filename = nullptr;
    if (name != nullptr) {
        const size_t length = std::strlen(name);
        gbrt_trace_filename = static_cast<char*>(std::malloc(length + 1));
        if (gbrt_trace_filename != nullptr) std::memcpy(gbrt_trace_filename, name, length + 1);
    }
}

namespace {

// One pass for an address at or above 0x8000 that no executor took.
void dispatch_high(GBContext* ctx, u16 pc, u16 bank) {
    if (pc >= 0xFF80 && pc <= 0xFFFE) {
        const unsigned offset = pc - 0xFF80u;
        if (offset < GB_HRAM_OAM_DMA_ROUTINE_LENGTH &&
            ((GB_HRAM_OAM_DMA_ENTRY_MASK >> offset) & 1u) != 0 && gbrt_hram_routine_in_place(ctx)) {
            gbrt_page_dispatcher(GB_HRAM_PAGE_INDEX)(ctx, pc, bank);
            return;
        }
        gbrt_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_WRITABLE_HRAM, 0);
        return;
    }
    if (pc < 0xFF00) {
        gbrt_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_PAGE_NOT_COMPILED, 0);
        return;
    }
    // FF00-FF7F that its executor refused, and FFFF.
    gbrt_page_dispatcher(GB_HRAM_PAGE_INDEX)(ctx, pc, bank);
}

// The cycles of the instruction at `at` when it is a jump to its own address
// (JR -2, a JP to itself, or a conditional one whose condition holds now, which
// the jump leaves so), else 0. Such a pass repeats itself, changing nothing but
// the time, until something outside it happens.
u32 self_jump_cycles(GBContext* ctx, u16 at) {
    const u8 opcode = gbrt_plain_read8(ctx, at);
    const GBOpcodeInfo& info = gb_sm83_info(opcode);
    switch (info.flow) {
        case GBFlow::Jr: case GBFlow::JrCc:
            if (gbrt_plain_read8(ctx, static_cast<u16>(at + 1)) != 0xFE) return 0;
            break;
        case GBFlow::Jp: case GBFlow::JpCc:
            if ((gbrt_plain_read8(ctx, static_cast<u16>(at + 1)) | (gbrt_plain_read8(ctx, static_cast<u16>(at + 2)) << 8)) != at) {
                return 0;
            }
            break;
        default: return 0;  // JP HL, a call or a return that came back here
    }
    if ((info.flow == GBFlow::JrCc || info.flow == GBFlow::JpCc) && !gb_condition_holds(ctx, gb_sm83_condition(opcode))) {
        return 0;
    }
    return info.cycles_taken;
}

// An executor's pass that came back to its own address: when it was an idle
// jump, the passes that reach no event of the clock go at once (each counted as
// the executor's instruction).
void skip_idle_passes(GBContext* ctx, u16 at) {
    if (ctx->stopped || ctx->entry_trace_enabled == 1 || gbrt_trace_enabled == 1) return;
    const u32 cycles = self_jump_cycles(ctx, at);
    if (cycles != 0) ctx->executor_instructions += gbrt_skip_idle_loop(ctx, cycles);
}

// An interpreted pass of one instruction at `at` in ROM that came back to `at`:
// when it was an idle jump, the passes that reach no event of the clock go at
// once, each counted as the one-instruction session it would have been (totals,
// hotspot table, fallback sites). Left to run pass by pass: the instruction limit
// and the traces (which count or show every pass), and coverage recording (which
// measures every pass).
void skip_interpreted_idle_passes(GBContext* ctx, u16 at, u16 bank) {
    if (ctx->stopped || gbrt_instruction_limit != 0 || ctx->entry_trace_enabled == 1 || gbrt_trace_enabled == 1 ||
        gbrt_coverage_recording == 1) {
        return;
    }
    const u32 cycles = self_jump_cycles(ctx, at);
    if (cycles == 0) return;
    const u32 start_cycles = ctx->cycles;
    const u32 passes = gbrt_skip_idle_loop(ctx, cycles);
    if (passes != 0) gbrt_note_repeated_fallbacks(ctx, bank, at, passes, ctx->cycles - start_cycles);
}

}  // namespace

void gb_dispatch(GBContext* ctx, u16 pc) {
    ctx->pc = pc;
    for (;;) {
        if (ctx->stopped || ctx->halted) return;
        const u16 at = ctx->pc;
        const u16 bank = gb_resolve_rom_bank(ctx, at);
        const u64 pass_start = gbrt_coverage_recording == 1 ? gbrt_coverage_clock(ctx) : 0;

        if (gbrt_instruction_limit != 0) {
            if (gbrt_instruction_count >= gbrt_instruction_limit) {
                gbrt_instruction_limit_exit_stderr(false);
            }
            ++gbrt_instruction_count;
        }
        if (ctx->entry_trace_enabled == 1) gbrt_log_trace(ctx, bank, at);
        if (gbrt_trace_enabled == 1) {
            std::fprintf(stderr, "[TRACE] Dispatch 0x%04X (Bank %d)\n", at, static_cast<int>(bank));
        }

        if (at < 0x8000) {
            // One interpreted instruction in the pass: a session of it (a session
            // of none only starts stopped, and then none follows in the pass).
            const u64 instructions = ctx->interpreter_instructions;
            gbrt_page_dispatcher(at >> 8)(ctx, at, bank);
            if (ctx->pc == at && ctx->interpreter_instructions == instructions + 1) [[unlikely]] {
                skip_interpreted_idle_passes(ctx, at, bank);
            }
        } else if (at >= 0xC000 &&
                   (gbrt_try_execute_hram_stub(ctx, at) || gbrt_try_execute_highmem_stub(ctx, at) ||
                    gbrt_try_execute_ram_stub(ctx, at))) {
            // An executor ran the instruction.
            ++ctx->executor_instructions;
            if (ctx->pc == at) [[unlikely]] skip_idle_passes(ctx, at);
        } else {
            dispatch_high(ctx, at, bank);
        }
        if (gbrt_coverage_recording == 1) gbrt_coverage_note_pass(ctx, at, gbrt_coverage_clock(ctx) - pass_start);

        // A HALT bug raised during this pass belongs to the run loop: its next step
        // hands the doubled fetch to the interpreter. Going on here would let an
        // executor or translated code run the next instruction normally.
        if (ctx->single_step || ctx->halt_bug) return;
    }
}
