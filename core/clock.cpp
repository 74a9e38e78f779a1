// The cycle clock. Calls that reach no unit's next event take the lean path of
// clock.h; this file holds the full path that every other call takes, the lazy
// state it brings up to now first, and the deadline it sets for the calls after.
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
u8 gbrt_clock_test_fault = 0;

namespace {

// cycles value at the last "[TICK]" line; shared by every context of the process.
u32 last_log = 0;

// The farthest the deadline reaches: a full call at least this often keeps the
// lazy spans short (the sound span's length and the counters' sums stay small).
constexpr u32 kMaxRoom = 1u << 20;
// A sound span this long is stepped at the next full call: a run without
// budget and frame (the LCD off) still hears its sound.
constexpr u32 kMaxAudioSpan = 1u << 24;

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

// Whether the clock chip counts (gb_rtc_tick does nothing otherwise).
inline bool clock_chip_runs(const GBContext* ctx) { return ctx->rtc.active == 1 && gb_is_clock_cartridge(ctx); }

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

// The deadline brought closer outside the lean path: the mark moves by as much,
// so that what the lean path ran since the mark stays the difference.
inline void reduce_room(GBContext* ctx, u32 room) {
    if (room >= ctx->lean_room) return;
    ctx->lean_mark_room -= ctx->lean_room - room;
    ctx->lean_room = room;
}

// Dots the picture unit can still run before its next event bound the deadline.
inline void picture_bound(GBContext* ctx) { reduce_room(ctx, ctx->picture_idle_dots); }

inline void picture_catch_up(GBContext* ctx) {
    const u32 d = ctx->cycles - ctx->last_sync_cycles;
    if (d != 0) {
        ctx->last_sync_cycles = ctx->cycles;
        if (ctx->ppu != nullptr) ppu_tick(ctx->ppu, ctx, d);
    }
    if (gbrt_benchmark_clock(ctx)) {
        // Its deadline is the next catch-up boundary, whatever the unit's next
        // event; 0 has the unit asked afresh should the clock leave it.
        ctx->picture_idle_dots = 0;
        return;
    }
    ctx->picture_idle_dots = ctx->ppu != nullptr ? ppu_dots_until_event(ctx->ppu, ctx) : 0xFFFFFFFFu;
    if (gbrt_clock_test_fault != 2) picture_bound(ctx);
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

// Opens the sound span at the current divider, carry and speed, unless the unit
// is powered off (then nothing accumulates). `until` from the unit.
inline bool open_sound_span(GBContext* ctx, u16 span_div, u8 carry) {
    const u32 until = gb_audio_cycles_until_sample(ctx->apu);
    if (until == 0xFFFFFFFFu) return false;  // powered off: nothing accumulates
    ctx->audio_span_div_counter = span_div;
    ctx->audio_span_cycle_remainder = carry;
    ctx->audio_span_double_speed = ctx->cgb_double_speed != 0 ? 1 : 0;
    ctx->audio_cycles_until_sample = until;
    return true;
}

// The sound unit on the common path: eager on request, otherwise a lazy span.
// With `per_sample` (every call on the full path) the span is flushed in the call
// during which its next sample falls due; otherwise it grows until the unit is
// synced (a register access, the end of a run, a capture).
inline void sound_step(GBContext* ctx, u16 span_div, u32 cpu_cycles, u32 system_cycles, u8 carry,
                       bool per_sample) {
    const u8 double_speed = ctx->cgb_double_speed != 0 ? 1 : 0;
    if (gbrt_force_eager_audio == 1) {
        gbrt_audio_sync(ctx);
        gb_audio_step_timed(ctx, span_div, cpu_cycles, double_speed != 0, carry != 0);
        return;
    }
    for (;;) {
        if (ctx->audio_pending_cycles == 0) {
            if (!open_sound_span(ctx, span_div, carry)) return;
        } else if (ctx->audio_span_double_speed != double_speed) {
            gbrt_audio_sync(ctx);  // a span never mixes speeds
            continue;
        }
        ctx->audio_pending_cycles += cpu_cycles;
        if (!per_sample) {
            if (ctx->audio_pending_cycles >= kMaxAudioSpan) gbrt_audio_sync(ctx);
        } else if (ctx->audio_cycles_until_sample <= system_cycles) {
            gbrt_audio_sync(ctx);
        } else {
            ctx->audio_cycles_until_sample -= system_cycles;
        }
        return;
    }
}

void tick_common(GBContext* ctx, u32 cpu_cycles, u32 system_cycles, u8 carry, bool per_sample) {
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
    if (system_cycles != 0 && clock_chip_runs(ctx)) gb_rtc_tick(ctx, system_cycles);
    cpu_clocked_units(ctx, cpu_cycles);
    const u16 span_div = ctx->div_counter;
    timer_advance(ctx, cpu_cycles);
    // The sound unit takes this call's cycles before the picture unit's catch-up
    // runs any queued stall cycles, which come after them.
    if (cpu_cycles != 0 && ctx->apu != nullptr) {
        sound_step(ctx, span_div, cpu_cycles, system_cycles, carry, per_sample);
    }
    if (system_cycles != 0) catch_up(ctx);
    yield_test(ctx);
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

// The call as every path of the clock makes it, everything else being up to now.
void tick_paths(GBContext* ctx, u32 cpu_cycles, bool per_sample) {
    const u8 carry = ctx->cgb_system_cycle_remainder & 1;
    if (ctx->cgb_double_speed) [[unlikely]] {
        const u32 system_cycles = (cpu_cycles >> 1) + (carry & cpu_cycles & 1);
        ctx->cgb_system_cycle_remainder = static_cast<u8>((cpu_cycles & 1) ^ carry);
        ctx->lean_mark_remainder = ctx->cgb_system_cycle_remainder;
        tick_common(ctx, cpu_cycles, system_cycles, carry, per_sample);
    } else {
        ctx->cgb_system_cycle_remainder = 0;
        ctx->lean_mark_remainder = 0;
        if (gbrt_benchmark_fast_tick_enabled == 1) {
            tick_benchmark(ctx, cpu_cycles);
        } else {
            tick_common(ctx, cpu_cycles, cpu_cycles, carry, per_sample);
        }
    }
    // A call that moved the counter belongs to the instruction after the EI (or
    // to what came after it): interrupts are no longer just enabled.
    if (ctx->ei_enabled_valid && ctx->cycles != ctx->ei_enabled_cycles) ctx->ei_enabled_valid = 0;
    // EI takes effect after this call's yield test, so the earliest service of an
    // interrupt it enables is noticed by the next call. The moment is noted: until
    // the instruction after the EI has run, nothing is serviced (whatever returns
    // to the run loop in between) and a HALT still runs with interrupts disabled.
    if (ctx->ime_pending) {
        if (ctx->ime == 0) {
            ctx->ei_enabled_cycles = ctx->cycles;
            ctx->ei_enabled_valid = 1;
        }
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

// The lazy state is up to now at this point.
inline void mark_materialized(GBContext* ctx) {
    ctx->lean_mark_room = ctx->lean_room;
    ctx->lean_mark_remainder = ctx->cgb_system_cycle_remainder;
}

inline void set_room(GBContext* ctx, u32 room) {
    ctx->lean_room = room;
    mark_materialized(ctx);
}

inline u32 lesser(u32 a, u32 b) { return a < b ? a : b; }

// System cycles until an event `cpu` CPU cycles ahead: a call is lean only when
// its CPU cycles stay short of it.
inline u32 cpu_event_room(const GBContext* ctx, u32 cpu) {
    return (ctx->cgb_system_cycle_remainder + cpu) >> ctx->cgb_double_speed;
}

}  // namespace

bool gbrt_clock_bypassed(const GBContext* ctx) {
    const u32 switches = gbrt_force_full_tick | gbrt_force_eager_audio | gbrt_trace_enabled | gbrt_force_scalar_timer;
    return switches != 0 || gbrt_tick_observer != nullptr || gbrt_instruction_limit != 0 ||
           ctx->ppu_trace_file != nullptr;
}

namespace {

// The deadline for a clock that no switch bypasses.
u32 room_unbypassed(const GBContext* ctx) {
    if (ctx->cgb_double_speed > 1 || ctx->cgb_system_cycle_remainder > 1) return 0;
    // Units and states that need the full path at every call (interrupts just
    // enabled by EI until the next call has moved the counter).
    const u32 busy = ctx->ime_pending | ctx->ei_enabled_valid | ctx->dma.pending | ctx->dma.active |
                     ctx->tima_overflow_state | ctx->deferred_ticks | ctx->deferred_ticks_running;
    if (busy != 0 || interrupt_wants_service(ctx)) return 0;
    u32 room = kMaxRoom;
    if (gbrt_benchmark_clock(ctx)) {
        if (ctx->apu != nullptr) return 0;  // its paths never feed the sound unit
        room = 1024 - (ctx->cycles & 0x3FF);  // the next catch-up boundary
    } else {
        if (ctx->frame_done) return 0;
        const u32 elapsed = ctx->cycles - ctx->last_sync_cycles;
        if (gbrt_clock_test_fault != 2 && ctx->picture_idle_dots != 0xFFFFFFFFu) {
            room = lesser(room, elapsed >= ctx->picture_idle_dots ? 0 : ctx->picture_idle_dots - elapsed);
        }
        if (clock_chip_runs(ctx)) {
            const u64 t = ctx->rtc.last_time;
            room = lesser(room, t >= GB_RTC_CYCLES_PER_SECOND ? 0 : static_cast<u32>(GB_RTC_CYCLES_PER_SECOND - t));
        }
    }
    if (ctx->run_budget != 0) {
        const u32 used = ctx->cycles - ctx->run_budget_start;
        room = lesser(room, used >= ctx->run_budget ? 0 : ctx->run_budget - used);
    }
    const u8 tac = ctx->io[GB_IO_TAC];
    if ((tac & 0x04) != 0 && gbrt_clock_test_fault != 3) {
        // The falling edge at which TIMA overflows; edges before it only count.
        const u32 period = 2u * gb_timer_mask(tac);
        const u32 first = period - (ctx->div_counter & (period - 1));
        room = lesser(room, cpu_event_room(ctx, first + (255u - ctx->io[GB_IO_TIMA]) * period));
    }
    if (ctx->serial_active) room = lesser(room, cpu_event_room(ctx, ctx->serial_cycles_remaining));
    return room;
}

}  // namespace

u32 gbrt_clock_lean_room(const GBContext* ctx) { return gbrt_clock_bypassed(ctx) ? 0 : room_unbypassed(ctx); }

void gbrt_clock_materialize(GBContext* ctx) {
    // What the lean path ran since the mark: the deadline it used up, and in
    // double speed the CPU cycles of those system cycles with the carry's change.
    // Without a deadline at the mark no call could be lean.
    if (ctx->lean_mark_room == 0) {
        ctx->lean_mark_remainder = ctx->cgb_system_cycle_remainder;
        return;
    }
    const u32 d = ctx->lean_mark_room - ctx->lean_room;
    const u8 shift = ctx->cgb_double_speed != 0 ? 1 : 0;
    const u32 cpu = (d << shift) + ctx->cgb_system_cycle_remainder - ctx->lean_mark_remainder;
    if (d == 0 && cpu == 0) return;
    const u8 span_carry = ctx->lean_mark_remainder & 1;
    mark_materialized(ctx);
    ctx->total_cycles += d;
    ctx->frame_cycles += d;
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += d;
        ctx->total_lcd_off_cycles += d;
    }
    const bool benchmark = gbrt_benchmark_clock(ctx);
    if (!benchmark && d != 0 && clock_chip_runs(ctx)) gb_rtc_tick(ctx, d);
    if (ctx->serial_active) gb_serial_tick(ctx, cpu);
    if (!benchmark && ctx->apu != nullptr && cpu != 0 &&
        (ctx->audio_pending_cycles != 0 || open_sound_span(ctx, ctx->div_counter, span_carry))) {
        ctx->audio_pending_cycles += cpu;
    }
    timer_advance(ctx, cpu);
}

void gbrt_tick_full(GBContext* ctx, u32 cpu_cycles) {
    gbrt_clock_materialize(ctx);
    const bool bypassed = gbrt_clock_bypassed(ctx);
    tick_paths(ctx, cpu_cycles, bypassed);
    // Stall cycles run inside the call may have been lean.
    gbrt_clock_materialize(ctx);
    set_room(ctx, bypassed ? 0 : room_unbypassed(ctx));
}

void gbrt_clock_invalidate(GBContext* ctx) {
    gbrt_clock_materialize(ctx);
    set_room(ctx, 0);
}

u32 gbrt_lean_tick_run(GBContext* ctx, u32 n, u32 count) {
    if (n == 0 || count == 0) return 0;
    const u32 shift = ctx->cgb_double_speed;
    if (shift > 1 || ((n & shift) != 0)) return 0;  // an odd count in double speed carries
    const u32 step = n >> shift;
    if (ctx->lean_room <= step) return 0;
    u32 k = (ctx->lean_room - 1) / step;
    if (k > count) k = count;
    const u32 total = k * step;
    ctx->lean_room -= total;
    ctx->cycles += total;
    return k;
}

void gb_add_cycles(GBContext* ctx, u32 system_cycles) {
    gbrt_clock_invalidate(ctx);
    add_cycles(ctx, system_cycles);
}

void gbrt_clock_register_written(GBContext* ctx) {
    if (gbrt_clock_test_fault != 1) gbrt_clock_invalidate(ctx);
}

void gb_sync(GBContext* ctx) { catch_up(ctx); }

void gbrt_sync_lean_picture(GBContext* ctx) {
    if (!gbrt_benchmark_clock(ctx)) catch_up(ctx);
}

void gbrt_audio_sync(GBContext* ctx) {
    if (ctx == nullptr || ctx->apu == nullptr) return;
    gbrt_clock_materialize(ctx);
    if (ctx->audio_pending_cycles != 0) {
        gb_audio_step_timed(ctx, ctx->audio_span_div_counter, ctx->audio_pending_cycles,
                            ctx->audio_span_double_speed != 0, ctx->audio_span_cycle_remainder != 0);
        ctx->audio_pending_cycles = 0;
        ctx->audio_cycles_until_sample = 0;
    }
}

void gbrt_clock_sync_all(GBContext* ctx) {
    if (ctx == nullptr) return;
    gbrt_clock_materialize(ctx);
    gbrt_sync_lean_picture(ctx);
    gbrt_audio_sync(ctx);
}

void gbrt_clock_before_capture(GBContext* ctx) {
    if (ctx == nullptr) return;
    gbrt_clock_materialize(ctx);
    catch_up(ctx);
    gbrt_audio_sync(ctx);
}

void gbrt_clock_after_restore(GBContext* ctx) {
    if (ctx == nullptr) return;
    ctx->picture_idle_dots = 0;  // the next call catches the picture unit up and asks again
    set_room(ctx, 0);
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
    ctx->audio_span_div_counter = ctx->div_counter;
    ctx->audio_span_cycle_remainder = static_cast<u8>(ctx->cgb_system_cycle_remainder & 1);
    ctx->audio_span_double_speed = ctx->cgb_double_speed != 0 ? 1 : 0;
}
