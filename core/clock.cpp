// The cycle clock. gb_tick is called several times per emulated instruction, so the
// common path keeps every unit behind a cheap test, and the benchmark paths skip all
// that a benchmark run does not need.
#include "core/clock.h"

#include <cstdio>

#include "audio/apu.h"
#include "core/context.h"
#include "core/dma.h"
#include "core/rtc.h"
#include "core/switches.h"
#include "core/timer.h"
#include "ppu/ppu.h"

void (*gbrt_tick_observer)(GBContext* ctx, u32 cpu_cycles) = nullptr;

namespace {

// cycles value at the last "[TICK]" line; shared by every context of the process.
u32 last_log = 0;

inline void add_cycles(GBContext* ctx, u32 n) {
    ctx->cycles += n;
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    if (ctx->run_budget != 0 && ctx->cycles - ctx->run_budget_start >= ctx->run_budget) {
        ctx->stopped = 1;
    }
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += n;
        ctx->total_lcd_off_cycles += n;
    }
}

inline bool interrupt_wants_service(const GBContext* ctx) {
    return ctx->ime != 0 && gb_pending_interrupts(ctx) != 0;
}

inline void yield_test(GBContext* ctx) {
    if (ctx->frame_done || interrupt_wants_service(ctx)) ctx->stopped = 1;
}

// A count that reaches no falling edge of the timer signal (always so with the timer
// off) only moves the divider; everything else goes to the bulk advance.
inline void timer_advance(GBContext* ctx, u32 n) {
    if (ctx->tima_overflow_state == 0 && gbrt_force_scalar_timer != 1) {
        const u8 tac = ctx->io[GB_IO_TAC];
        u32 room = 0xFFFFFFFFu;  // cycles that can pass without an edge
        if (tac & 0x04) {
            const u32 period = 2u * gb_timer_mask(tac);
            room = period - 1 - (ctx->div_counter & (period - 1));
        }
        if (n <= room) {
            ctx->div_counter = static_cast<u16>(ctx->div_counter + n);
            ctx->io[GB_IO_DIV] = static_cast<u8>(ctx->div_counter >> 8);
            return;
        }
    }
    gb_timer_tick(ctx, n);
}

inline void cpu_clocked_units(GBContext* ctx, u32 cpu_cycles) {
    if (ctx->dma.pending | ctx->dma.active) gb_dma_tick(ctx, cpu_cycles);
    if (ctx->serial_active) gb_serial_tick(ctx, cpu_cycles);
}

inline void picture_catch_up(GBContext* ctx) {
    const u32 d = ctx->cycles - ctx->last_sync_cycles;
    if (d != 0) {
        ctx->last_sync_cycles = ctx->cycles;
        if (ctx->ppu != nullptr) ppu_tick(ctx->ppu, ctx, d);
    }
    ctx->picture_idle_dots = ctx->ppu != nullptr ? ppu_dots_until_event(ctx->ppu, ctx) : 0xFFFFFFFFu;
}

// Runs the HDMA stall cycles the picture unit queued, each as a full nested
// gb_tick, and catches the picture unit up after each. A nested call leaves cycles
// queued during it to this (outer) loop.
[[gnu::noinline]] void run_deferred_ticks(GBContext* ctx) {
    while (ctx->deferred_ticks != 0 && ctx->deferred_ticks_running == 0) {
        const u16 queued = ctx->deferred_ticks;
        ctx->deferred_ticks = 0;
        ctx->deferred_ticks_running = 1;
        gb_tick(ctx, queued);
        ctx->deferred_ticks_running = 0;
        picture_catch_up(ctx);
    }
}

// Picture catch-up, then the queued stall cycles.
inline void catch_up(GBContext* ctx) {
    picture_catch_up(ctx);
    if (ctx->deferred_ticks != 0 && ctx->deferred_ticks_running == 0) [[unlikely]] {
        run_deferred_ticks(ctx);
    }
}

// The sound unit on the common path: eager on request, otherwise a lazy span that
// is flushed when its next sample falls due.
inline void sound_step(GBContext* ctx, u16 span_div, u32 cpu_cycles, u32 system_cycles, u8 carry) {
    const u8 double_speed = ctx->cgb_double_speed != 0 ? 1 : 0;
    if (gbrt_force_eager_audio == 1) {
        gbrt_audio_sync(ctx);
        gb_audio_step_timed(ctx, span_div, cpu_cycles, double_speed != 0, carry != 0);
        return;
    }
    for (;;) {
        if (ctx->audio_pending_cycles == 0) {
            const u32 until = gb_audio_cycles_until_sample(ctx->apu);
            if (until == 0xFFFFFFFFu) return;  // powered off: nothing accumulates
            ctx->audio_span_div_counter = span_div;
            ctx->audio_span_cycle_remainder = carry;
            ctx->audio_span_double_speed = double_speed;
            ctx->audio_cycles_until_sample = until;
        } else if (ctx->audio_span_double_speed != double_speed) {
            gbrt_audio_sync(ctx);  // a span never mixes speeds
            continue;
        }
        ctx->audio_pending_cycles += cpu_cycles;
        if (ctx->audio_cycles_until_sample <= system_cycles) {
            gbrt_audio_sync(ctx);
        } else {
            ctx->audio_cycles_until_sample -= system_cycles;
        }
        return;
    }
}

void tick_common(GBContext* ctx, u32 cpu_cycles, u32 system_cycles, u8 carry) {
    if (gbrt_tick_observer != nullptr) [[unlikely]] gbrt_tick_observer(ctx, cpu_cycles);

    if (gbrt_instruction_limit != 0) [[unlikely]] {
        if (++gbrt_instruction_count >= gbrt_instruction_limit) gbrt_instruction_limit_exit_stdout();
    }
    if (gbrt_trace_enabled == 1) [[unlikely]] {
        if (ctx->cycles - last_log >= 10000) {
            last_log = ctx->cycles;
            std::fprintf(stderr, "[TICK] Cycles: %u, PC: 0x%04X, IME: %d, IF: 0x%02X, IE: 0x%02X\n",
                         ctx->cycles, ctx->pc, ctx->ime, ctx->io[GB_IO_IF], ctx->io[GB_IO_IE]);
        }
    }

    add_cycles(ctx, system_cycles);
    if (system_cycles != 0) gb_rtc_tick(ctx, system_cycles);
    cpu_clocked_units(ctx, cpu_cycles);
    const u16 span_div = ctx->div_counter;
    timer_advance(ctx, cpu_cycles);
    if (system_cycles != 0) catch_up(ctx);
    yield_test(ctx);
    if (cpu_cycles != 0 && ctx->apu != nullptr) {
        sound_step(ctx, span_div, cpu_cycles, system_cycles, carry);
    }
}

void tick_benchmark(GBContext* ctx, u32 cpu_cycles) {
    if (cpu_cycles == 4 && (ctx->dma.pending | ctx->dma.active) == 0 && ctx->serial_active == 0 &&
        (ctx->io[GB_IO_TAC] & 0x04) == 0 && ctx->tima_overflow_state == 0 &&
        ((ctx->cycles + 4) & 0x3FC) != 0 && !interrupt_wants_service(ctx)) {
        ctx->cycles += 4;
        ctx->total_cycles += 4;
        ctx->frame_cycles += 4;
        if (ctx->run_budget != 0 && ctx->cycles - ctx->run_budget_start >= ctx->run_budget) {
            ctx->stopped = 1;
        }
        if (ctx->lcd_off) {
            ctx->frame_lcd_off_cycles += 4;
            ctx->total_lcd_off_cycles += 4;
        }
        ctx->div_counter = static_cast<u16>(ctx->div_counter + 4);
        ctx->io[GB_IO_DIV] = static_cast<u8>(ctx->div_counter >> 8);
        return;
    }

    add_cycles(ctx, cpu_cycles);
    cpu_clocked_units(ctx, cpu_cycles);
    timer_advance(ctx, cpu_cycles);
    if ((ctx->cycles & 0x3FF) < cpu_cycles || interrupt_wants_service(ctx)) {
        catch_up(ctx);
        yield_test(ctx);
    }
}

[[gnu::noinline]] void sound_step_out_of_line(GBContext* ctx, u16 span_div, u32 n) {
    sound_step(ctx, span_div, n, n, 0);
}

// A normal-speed call that reaches no unit's next event only moves the counters
// and steps the sound unit as the common path does. The picture unit is left
// behind: it is caught up before every access to it (the bus syncs first) and at
// the call that reaches its next event, so what anything outside it sees is what
// a catch-up at every call gives.
// Units, states and switches that need the common path at every call; none of
// them changes on the lean path.
[[gnu::always_inline]] inline bool lean_possible(const GBContext* ctx) {
    const u32 busy = ctx->cgb_double_speed | ctx->cgb_system_cycle_remainder | ctx->ime_pending |
                     ctx->dma.pending | ctx->dma.active | ctx->serial_active | ctx->tima_overflow_state |
                     ctx->frame_done | ctx->deferred_ticks;
    const u32 switches = gbrt_force_eager_picture | gbrt_benchmark_fast_tick_enabled | gbrt_trace_enabled |
                         gbrt_force_scalar_timer;
    if (busy != 0 || switches != 0) return false;
    if (gbrt_tick_observer != nullptr || gbrt_instruction_limit != 0 || ctx->ppu_trace_file != nullptr) return false;
    return !(ctx->rtc.active == 1 && gb_is_clock_cartridge(ctx));
}

// The counters a lean call moves: cycles, LCD-off spans and the divider (the run
// budget and the timer are known not to be reached).
[[gnu::always_inline]] inline void lean_counters(GBContext* ctx, u32 n) {
    ctx->cycles += n;
    ctx->total_cycles += n;
    ctx->frame_cycles += n;
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += n;
        ctx->total_lcd_off_cycles += n;
    }
    ctx->div_counter = static_cast<u16>(ctx->div_counter + n);
    ctx->io[GB_IO_DIV] = static_cast<u8>(ctx->div_counter >> 8);
}

[[gnu::always_inline]] inline bool lean_tick(GBContext* ctx, u32 n) {
    if (!lean_possible(ctx)) return false;
    const u32 now = ctx->cycles + n;
    if (ctx->run_budget != 0 && now - ctx->run_budget_start >= ctx->run_budget) return false;
    if (ctx->ime != 0 && gb_pending_interrupts(ctx) != 0) return false;
    if (now - ctx->last_sync_cycles >= ctx->picture_idle_dots) return false;
    const u8 tac = ctx->io[GB_IO_TAC];
    if (tac & 0x04) {
        const u32 period = 2u * gb_timer_mask(tac);
        if (n > period - 1 - (ctx->div_counter & (period - 1))) return false;
    }
    const u16 span_div = ctx->div_counter;
    lean_counters(ctx, n);
    if (ctx->apu != nullptr) {
        if (ctx->audio_pending_cycles != 0 && ctx->audio_span_double_speed == 0 && gbrt_force_eager_audio != 1 &&
            ctx->audio_cycles_until_sample > n) [[likely]] {
            ctx->audio_pending_cycles += n;  // the open span grows, as sound_step does
            ctx->audio_cycles_until_sample -= n;
        } else {
            sound_step_out_of_line(ctx, span_div, n);
        }
    }
    return true;
}

// Every call the lean path does not take. Kept out of line so that the lean path
// needs no saved registers.
[[gnu::noinline]] void tick_full(GBContext* ctx, u32 cpu_cycles) {
    const u8 carry = ctx->cgb_system_cycle_remainder & 1;
    if (ctx->cgb_double_speed) [[unlikely]] {
        const u32 system_cycles = (cpu_cycles >> 1) + (carry & cpu_cycles & 1);
        ctx->cgb_system_cycle_remainder = static_cast<u8>((cpu_cycles & 1) ^ carry);
        tick_common(ctx, cpu_cycles, system_cycles, carry);
    } else {
        ctx->cgb_system_cycle_remainder = 0;
        if (gbrt_benchmark_fast_tick_enabled == 1) {
            tick_benchmark(ctx, cpu_cycles);
        } else {
            tick_common(ctx, cpu_cycles, cpu_cycles, carry);
        }
    }
    // EI takes effect after this call's yield test, so the earliest service of an
    // interrupt it enables is noticed by the next call.
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

}  // namespace

void gb_tick(GBContext* ctx, u32 cpu_cycles) {
    if (cpu_cycles != 0 && lean_tick(ctx, cpu_cycles)) [[likely]] return;
    tick_full(ctx, cpu_cycles);
}

u32 gbrt_lean_tick_run(GBContext* ctx, u32 n, u32 count) {
    if (n == 0 || count == 0 || !lean_possible(ctx)) return 0;
    if (ctx->ime != 0 && gb_pending_interrupts(ctx) != 0) return 0;
    // Call j (from 1) is lean while every bound holds after it: the run budget and
    // the picture unit's next event lie beyond cycles + j n, the timer's next edge
    // at or beyond it, and the next sample beyond it.
    u64 k = count;
    auto bound = [&k](u64 steps) { k = steps < k ? steps : k; };
    bound(0x7FFFFFFFu / n);  // the cycle counters take the sum in one addition
    const u32 elapsed_sync = ctx->cycles - ctx->last_sync_cycles;
    if (elapsed_sync >= ctx->picture_idle_dots) return 0;
    bound((static_cast<u64>(ctx->picture_idle_dots) - elapsed_sync - 1) / n);
    if (ctx->run_budget != 0) {
        const u32 used = ctx->cycles - ctx->run_budget_start;
        if (used >= ctx->run_budget) return 0;
        bound((static_cast<u64>(ctx->run_budget) - used - 1) / n);
    }
    const u8 tac = ctx->io[GB_IO_TAC];
    if (tac & 0x04) {
        const u32 period = 2u * gb_timer_mask(tac);
        bound((period - 1 - (ctx->div_counter & (period - 1))) / n);
    }
    if (ctx->apu != nullptr) {
        if (ctx->audio_pending_cycles == 0 || ctx->audio_span_double_speed != 0 || gbrt_force_eager_audio == 1) {
            return 0;
        }
        bound((static_cast<u64>(ctx->audio_cycles_until_sample) - 1) / n);
    }
    if (k == 0) return 0;
    const u32 total = static_cast<u32>(k) * n;
    lean_counters(ctx, total);
    if (ctx->apu != nullptr) {
        ctx->audio_pending_cycles += total;
        ctx->audio_cycles_until_sample -= total;
    }
    return static_cast<u32>(k);
}

void gb_add_cycles(GBContext* ctx, u32 system_cycles) { add_cycles(ctx, system_cycles); }

void gb_sync(GBContext* ctx) { catch_up(ctx); }

void gbrt_sync_lean_picture(GBContext* ctx) {
    if (gbrt_benchmark_fast_tick_enabled != 1) catch_up(ctx);
}

void gbrt_audio_sync(GBContext* ctx) {
    if (ctx == nullptr || ctx->apu == nullptr) return;
    if (ctx->audio_pending_cycles != 0) {
        gb_audio_step_timed(ctx, ctx->audio_span_div_counter, ctx->audio_pending_cycles,
                            ctx->audio_span_double_speed != 0, ctx->audio_span_cycle_remainder != 0);
        ctx->audio_pending_cycles = 0;
        ctx->audio_cycles_until_sample = 0;
    }
}

void gbrt_clock_before_capture(GBContext* ctx) {
    if (ctx == nullptr) return;
    catch_up(ctx);
    gbrt_audio_sync(ctx);
}

void gbrt_clock_after_restore(GBContext* ctx) {
    if (ctx == nullptr) return;
    ctx->picture_idle_dots = 0;  // the next call catches the picture unit up and asks again
    ctx->debug_ei_delay = 0;
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
    ctx->audio_span_div_counter = ctx->div_counter;
    ctx->audio_span_cycle_remainder = static_cast<u8>(ctx->cgb_system_cycle_remainder & 1);
    ctx->audio_span_double_speed = ctx->cgb_double_speed != 0 ? 1 : 0;
}
