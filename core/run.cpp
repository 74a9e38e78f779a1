// The machine's outer loop: interrupt service, HALT and STOP waits, and steps of the
// dispatch loop, until the frame is done or the run budget is used up.
#include "core/run.h"

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/switches.h"
#include "diag/trace.h"
#include "exec/dispatch.h"
#include "exec/interpreter.h"
#include "ppu/ppu.h"

namespace {

struct InterruptSource {
    const char* name;
    u16 vector;
};

constexpr InterruptSource kSources[5] = {
    {"VBLANK", 0x0040}, {"STAT", 0x0048}, {"TIMER", 0x0050}, {"SERIAL", 0x0058}, {"JOYPAD", 0x0060},
};

inline u32 round_down4(u32 v) { return v & ~3u; }

inline bool anything_but_picture_can_wake(const GBContext* ctx) {
    return ctx->ppu == nullptr || (ctx->io[GB_IO_LCDC] & 0x80) == 0 || ctx->config.model != 0 ||
           (ctx->io[GB_IO_TAC] & 0x04) != 0 || ctx->tima_overflow_state != 0 || ctx->dma.pending ||
           ctx->dma.active || ctx->serial_active;
}

// A step of whole four-cycle units towards an event the picture unit names;
// never 0.
inline u32 step_towards(u32 dots) {
    const u32 d = round_down4(dots);
    return d != 0 ? d : 4;
}

// Benchmark runs waiting only for VBlank sleep straight to the next VBlank start.
// Returns 0 when the picture unit's position is out of range.
u32 cycles_to_vblank(const GBPpu* ppu) {
    const u32 dots = ppu_dots_to_vblank(ppu);
    return dots != 0 ? step_towards(dots) : 0;
}

// Sleeps to the end of the picture unit's current mode (mode 3 four dots at a time).
// `lag`: dots the unit is behind without reaching an event, so its mode stands and
// its count is that much further on.
u32 cycles_to_mode_end(const GBPpu* ppu, u32 lag) {
    const u32 dots = ppu_dots_to_mode_end(ppu, lag);
    return dots != 0 ? step_towards(dots) : 4;
}

void restore_budget(GBContext* ctx, bool set, u32 budget, u32 start) {
    if (!set) return;
    ctx->run_budget = budget;
    ctx->run_budget_start = start;
}

}  // namespace

u32 gbrt_halt_advance_cycles(const GBContext* ctx, u32 budget, u32 elapsed, bool clamp) {
    if (anything_but_picture_can_wake(ctx)) return 4;
    const GBPpu* ppu = ctx->ppu;
    u32 d = 0;
    if (gbrt_benchmark_fast_tick_enabled == 1 && (ctx->io[GB_IO_IE] & 0x1F) == GB_INT_VBLANK &&
        (ctx->io[GB_IO_IF] & GB_INT_VBLANK) == 0) {
        d = cycles_to_vblank(ppu);
    }
    if (d == 0) {
        // Outside the benchmark clock the unit may lag (the run loop catches it up
        // first when the lag reaches one of its events).
        const u32 lag = gbrt_benchmark_clock(ctx) ? 0 : ctx->cycles - ctx->last_sync_cycles;
        d = cycles_to_mode_end(ppu, lag);
    }
    if (clamp) {
        if (elapsed >= budget) return 4;
        const u32 remaining = budget - elapsed;
        if (d > remaining) d = remaining >= 4 ? round_down4(remaining) : remaining;
    }
    return d;
}

u32 gb_run_cycles(GBContext* ctx, u32 budget) {
    if (ctx == nullptr) return 0;
    const u32 start = ctx->cycles;
    const u32 saved_budget = ctx->run_budget;
    const u32 saved_budget_start = ctx->run_budget_start;
    const bool sets_budget = budget != 0 && budget != 0xFFFFFFFFu;
    if (sets_budget) {
        ctx->run_budget = budget;
        ctx->run_budget_start = start;
    }
    // The budget, the switches and what the host changed between runs (a joypad
    // interrupt) all bear on the deadline.
    gbrt_clock_invalidate(ctx);

    while (!ctx->frame_done) {
        if (budget != 0 && ctx->cycles - start >= budget) break;
        // A run that ended right after an EI (its budget used up, a frame done)
        // goes on with the instruction after it before any service.
        if (gb_interrupt_due(ctx)) gb_handle_interrupts(ctx);
        if (ctx->halted && gb_pending_interrupts(ctx)) ctx->halted = 0;
        ctx->stopped = 0;

        if (ctx->stop_mode_active) {
            if (!gb_stop_should_resume(ctx)) {
                // STOP waits while the timer, picture unit, DMA and serial port run on.
                gb_tick(ctx, 4);
                gb_sync(ctx);
                continue;
            }
            ctx->stop_mode_active = 0;
        }

        if (!ctx->halted) {
            gb_step(ctx);
        } else {
            // The advance is measured from where the picture unit is: catch it up
            // only when its lag has reached one of its events.
            if (ctx->cycles - ctx->last_sync_cycles >= ctx->picture_idle_dots) gbrt_sync_lean_picture(ctx);
            const u32 d = gbrt_halt_advance_cycles(ctx, budget, ctx->cycles - start, sets_budget);
            // Steps that reach no unit's event go in one piece while each would be a
            // lean call of the same length: four-cycle steps stay four cycles while
            // none is reached, and on the benchmark clock the picture unit stands
            // where its last catch-up left it, so every step measures from there.
            if ((d == 4 || gbrt_benchmark_clock(ctx)) && gbrt_lean_tick_run(ctx, d, 0xFFFFFFFFu) != 0) continue;
            gb_tick(ctx, d);
        }
    }

    restore_budget(ctx, sets_budget, saved_budget, saved_budget_start);
    // The run ends with the counters up to now (the invalidation brings them) and,
    // outside the full path at every call, the sound of the run rendered.
    gbrt_clock_invalidate(ctx);
    if (!gbrt_clock_bypassed(ctx)) gbrt_audio_sync(ctx);
    return ctx->cycles - start;
}

u32 gb_step(GBContext* ctx) {
    if (gbrt_instruction_limit != 0) {
        if (++gbrt_instruction_count >= gbrt_instruction_limit) gbrt_instruction_limit_exit_stdout();
    }
    if (ctx->halt_bug) {
        // The interpreter fetches the byte at PC without advancing PC and clears the flag.
        gb_interpret(ctx, ctx->pc);
        return 0;
    }
    const u32 before = ctx->cycles;
    gb_dispatch(ctx, ctx->pc);
    return ctx->cycles - before;
}

u32 gb_debug_step(GBContext* ctx, int mode) {
    const u32 start = ctx->cycles;
    gbrt_clock_invalidate(ctx);
    // A step right after EI runs the instruction after it first, as the run loop does.
    gb_handle_interrupts(ctx);
    if (ctx->halted && gb_pending_interrupts(ctx)) ctx->halted = 0;
    ctx->stopped = 0;
    if (ctx->stop_mode_active) {
        if (!gb_stop_should_resume(ctx)) {
            gb_tick(ctx, 4);
            return ctx->cycles - start;
        }
        ctx->stop_mode_active = 0;
    }
    if (ctx->halted) {
        gb_tick(ctx, 4);
        return ctx->cycles - start;
    }
    const u8 saved_single_step = ctx->single_step;
    ctx->single_step = 1;
    ctx->fallback_taken = 0;
    if (mode == 1 || ctx->halt_bug) {
        gb_interpret(ctx, ctx->pc);
    } else {
        gb_dispatch(ctx, ctx->pc);
    }
    ctx->single_step = saved_single_step;
    gbrt_clock_materialize(ctx);
    return ctx->cycles - start;
}

void gb_handle_interrupts(GBContext* ctx) {
    // Nothing before the instruction that follows the EI which set IME: EI takes
    // effect after that instruction, however the run came back here in between.
    if (!gb_interrupt_due(ctx)) return;
    const u8 if_at_entry = ctx->io[GB_IO_IF];
    const u8 ie_at_entry = ctx->io[GB_IO_IE];
    ctx->ime = 0;
    ctx->ei_enabled_valid = 0;
    ctx->halted = 0;
    ctx->stop_mode_active = 0;
    const u16 pc0 = ctx->pc;

    gb_tick(ctx, 11);
    ctx->sp = static_cast<u16>(ctx->sp - 1);
    gbrt_write8_impl(ctx, ctx->sp, static_cast<u8>(pc0 >> 8), true);
    gb_tick(ctx, 1);
    const u8 ie = ctx->io[GB_IO_IE];  // the push may have written FFFF
    gb_tick(ctx, 3);
    ctx->sp = static_cast<u16>(ctx->sp - 1);
    u8 if_now = ctx->io[GB_IO_IF];
    gbrt_write8_impl(ctx, ctx->sp, static_cast<u8>(pc0), true);
    // A push onto FF0F itself is judged by the IF value from before the write.
    if (ctx->sp != 0xFF0F) if_now = ctx->io[GB_IO_IF];
    gb_tick(ctx, 1);

    const u8 bits = static_cast<u8>(ie & if_now & 0x1F);
    const char* name = "CANCELLED";
    u16 vector = 0x0000;
    u8 bit_mask = 0;
    for (int bit = 0; bit < 5; ++bit) {
        if (bits & (1u << bit)) {
            name = kSources[bit].name;
            vector = kSources[bit].vector;
            bit_mask = static_cast<u8>(1u << bit);
            break;
        }
    }
    gbrt_log_interrupt_service(ctx, name, vector, if_at_entry, ie_at_entry, bit_mask, pc0,
                               static_cast<u16>(ctx->sp + 2));
    ctx->io[GB_IO_IF] = static_cast<u8>(ctx->io[GB_IO_IF] & ~bit_mask);

    gb_tick(ctx, 3);
    ctx->pc = vector;
    gb_tick(ctx, 1);
    ctx->stopped = 1;
}

void gbrt_execute_halt(GBContext* ctx, u16 next_pc, u32 cycles) {
    ctx->pc = next_pc;
    if (gb_ei_just_enabled(ctx) && gb_pending_interrupts(ctx) != 0) {
        // Right after the EI that enabled them, HALT still runs with interrupts
        // disabled: with one pending that is the HALT bug, and the service that
        // follows at once (interrupts now enabled) pushes the HALT's own
        // address, so HALT runs again on return.
        ctx->pc = static_cast<u16>(next_pc - 1);
        ctx->halted = 0;
        ctx->halt_bug = 0;
    } else if (ctx->ime) {
        ctx->halt_bug = 0;
        ctx->halted = 1;
    } else if (gb_pending_interrupts(ctx) != 0) {
        // IF and IE come from the I/O array, as in every other pending test, so a
        // running OAM DMA (which refuses bus reads of FF0F and FFFF on DMG) cannot
        // fake a pending interrupt here.
        ctx->halted = 0;
        ctx->halt_bug = 1;  // the next opcode byte is fetched twice
    } else {
        ctx->halted = 1;
        ctx->halt_bug = 0;
    }
    gb_tick(ctx, cycles);
}

void gb_stop(GBContext* ctx) {
    if (ctx == nullptr) return;
    if (gb_is_cgb_mode(ctx) && (ctx->io[GB_IO_KEY1] & 0x01) != 0) {
        // Speed switch: immediate, without STOP mode. The pending sound span is
        // finished at the old speed first, and the state the lean path left
        // behind brought up to now at the old speed.
        gbrt_clock_materialize(ctx);
        gbrt_audio_sync(ctx);
        ctx->io[GB_IO_KEY1] = static_cast<u8>(ctx->io[GB_IO_KEY1] & ~0x01);
        ctx->cgb_double_speed = ctx->cgb_double_speed ? 0 : 1;
    } else {
        ctx->stop_mode_active = 1;
    }
    ctx->stopped = 1;
    gbrt_clock_invalidate(ctx);
}

bool gb_stop_should_resume(GBContext* ctx) {
    if (ctx == nullptr || !ctx->stop_mode_active) return false;
    if (gb_pending_interrupts(ctx) != 0) return true;
    const u8 p1 = gbrt_read8_impl(ctx, 0xFF00, true);
    return (p1 & 0x0F) != 0x0F;  // a selected button or direction is pressed
}

void gb_reset_frame(GBContext* ctx) {
    if (ctx == nullptr) return;
    gbrt_clock_materialize(ctx);
    if (ctx->frame_done || ctx->frame_cycles != 0) ++ctx->completed_frames;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    ctx->frame_fallbacks = 0;
    ctx->first_fallback_bank = 0;
    ctx->first_fallback_address = 0;
    ctx->last_fallback_bank = 0;
    ctx->last_fallback_address = 0;
    ctx->frame_interpreter_instructions = 0;
    ctx->frame_interpreter_cycles = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->frame_lcd_transitions = 0;
    ctx->frame_lcd_spans = 0;
    if (ctx->ppu != nullptr) ppu_clear_frame_ready(ctx->ppu);
}

bool gb_frame_over(const GBContext* ctx) {
    if (ctx == nullptr || ctx->frame_done) return true;
    if (ctx->frame_cycles < GB_FRAME_CYCLES) return false;
    // A frame's length has passed: the frame waits for VBlank only while the
    // picture unit can still bring it, by its own record (its LCDC on, its last
    // frame taken back) and by every record the run keeps of the LCD. Any one of
    // them saying otherwise ends it, so no disagreement between them stops frames.
    const GBPpu* ppu = ctx->ppu;
    const bool vblank_comes = ppu != nullptr && (ppu->lcdc & 0x80) != 0 && ppu->frame_ready == 0 &&
                              ctx->lcd_off == 0 && (ctx->io[GB_IO_LCDC] & 0x80) != 0;
    return !vblank_comes;
}

const u32* gb_get_framebuffer(GBContext* ctx) {
    return ctx != nullptr && ctx->ppu != nullptr ? ppu_get_framebuffer(ctx->ppu) : nullptr;
}
