// The cycle clock: the one way emulated time passes.
//
// The clock keeps one deadline, `lean_room`: the system cycles that may still pass
// before anything outside the counters can change (a picture-unit event, a timer
// overflow, a serial bit, the clock chip's second, the run budget's end, ...).
// A call that stays short of it is the lean path: it moves `cycles` alone; the
// divider, the other counters, the timer, serial port, clock chip and the sound
// span follow lazily (gbrt_clock_materialize) and the picture unit catches up
// when it is next looked at. Every other call takes the full path, which brings
// everything up to now, does all a call does and sets the deadline afresh. Room 0
// sends every call down the full path: the state right after anything that may
// move an event closer (a register write, EI, a restored state) and whenever an
// observer needs every call (instruction limit, traces, tick observer, bypass).
#pragma once

#include "core/context.h"
#include "core/switches.h"
#include "core/types.h"

// Every call the lean path does not take. Out of line, so that the lean path
// needs no saved registers.
void gbrt_tick_full(GBContext* ctx, u32 cpu_cycles);

// Charges the cycles on the lean path when they stay short of the deadline and
// returns true; returns false, having changed nothing, otherwise.
[[gnu::always_inline]] inline bool gbrt_lean_charge(GBContext* ctx, u32 cpu_cycles) {
    // In double speed two CPU cycles make a system cycle, an odd one carried; the
    // deadline is 0 whenever the speed or the carry is anything but 0 or 1.
    const u32 shift = ctx->cgb_double_speed;
    const u32 t = cpu_cycles + ctx->cgb_system_cycle_remainder;
    const u32 system_cycles = t >> shift;
    if (system_cycles >= ctx->lean_room) return false;
    ctx->lean_room -= system_cycles;
    ctx->cycles += system_cycles;
    ctx->cgb_system_cycle_remainder = static_cast<u8>(t & shift);
    return true;
}

// Charges CPU cycles (0 allowed). Advances the timer, OAM DMA, serial port, clock
// chip, picture unit and sound unit, raises the yield flag `stopped` and completes
// a pending EI at its end.
[[gnu::always_inline]] inline void gb_tick(GBContext* ctx, u32 cpu_cycles) {
    if (gbrt_lean_charge(ctx, cpu_cycles)) [[likely]] return;
    gbrt_tick_full(ctx, cpu_cycles);
}

// Something may have moved an event closer: the next call takes the full path
// (what the lean path left behind is brought up to now first).
void gbrt_clock_invalidate(GBContext* ctx);
// A register write that may have moved an event closer (the units' write entry
// points and the bus call it).
void gbrt_clock_register_written(GBContext* ctx);

// Up to `count` calls of gb_tick(ctx, n) at once, as long as each would take the
// lean path; returns how many were taken.
u32 gbrt_lean_tick_run(GBContext* ctx, u32 n, u32 count);
// Counters, LCD-off accounting and the run budget only.
void gb_add_cycles(GBContext* ctx, u32 system_cycles);
// Brings the lazily advanced state up to now: the counters, the divider, the
// timer, serial port and clock chip, and the sound span's length. Nothing reaches
// an event in between, so this is what the calls since would have done one by
// one. Called by the full path and by everything that reads that state.
void gbrt_clock_materialize(GBContext* ctx);
// The benchmark clock: its own paths at normal speed (double speed takes the
// common path whatever the switch), which never feed the clock chip or the sound
// unit and catch the picture unit up only at 1,024-cycle boundaries.
inline bool gbrt_benchmark_clock(const GBContext* ctx) {
    return gbrt_benchmark_fast_tick_enabled == 1 && ctx->cgb_double_speed == 0;
}
// Brings the picture unit up to `cycles` and runs queued HDMA stall cycles.
void gb_sync(GBContext* ctx);
// gb_sync wherever the lean path may have left the picture unit behind, that is
// on every clock but the benchmark one (at normal speed), whose own lag is kept as
// it is. Called before anything reads or changes the unit's state outside the
// bus's syncs.
void gbrt_sync_lean_picture(GBContext* ctx);
// Steps the sound unit over the pending lazy span and empties it.
void gbrt_audio_sync(GBContext* ctx);
// Everything the clock advances lazily brought up to now (materialized state,
// the picture unit outside benchmark runs, the sound span), so that a machine
// compares as a full path at every call leaves it.
void gbrt_clock_sync_all(GBContext* ctx);
// Before anything copies the machine out (a save state, the JSON dump): brings
// every unit the clock advances lazily up to now, so the copy shows the machine as
// a catch-up at every tick would.
void gbrt_clock_before_capture(GBContext* ctx);
// After a save state has replaced the machine: forgets the clock's own
// bookkeeping, which described the machine before (the deadline, the picture
// unit's idle dots, the marks of the lazy state), and restarts the lazy sound
// span at the restored divider and speed.
void gbrt_clock_after_restore(GBContext* ctx);
// Whether every call takes the full path for the process-wide switches and the
// context's picture trace (the instruction limit, traces, the tick observer, the
// eager and scalar switches, gbrt_force_full_tick).
bool gbrt_clock_bypassed(const GBContext* ctx);
// The deadline the full path would set now (0 when every call must take it).
u32 gbrt_clock_lean_room(const GBContext* ctx);

// Test observation point: when set, called at the start of every gb_tick call that
// takes the common path (never on the benchmark paths), before anything is charged.
extern void (*gbrt_tick_observer)(GBContext* ctx, u32 cpu_cycles);

// Test-only faults that break the deadline on purpose, to show that the
// equivalence tests catch them: 1 keeps the deadline after register writes,
// 2 leaves the picture unit's next event out of it, 3 leaves the timer's
// overflow out of it. 0 (the default) is the working clock.
extern u8 gbrt_clock_test_fault;
