// The cycle clock: the one way emulated time passes.
#pragma once

#include "core/types.h"

struct GBContext;

// Charges CPU cycles (0 allowed). Advances the timer, OAM DMA, serial port, clock
// chip, picture unit and sound unit, raises the yield flag `stopped` and completes a
// pending EI at its end.
void gb_tick(GBContext* ctx, u32 cpu_cycles);
// Up to `count` calls of gb_tick(ctx, n) at once, as long as each would take the
// lean path (no unit reaches an event, nothing changes but the counters and the
// open sound span); returns how many were taken.
u32 gbrt_lean_tick_run(GBContext* ctx, u32 n, u32 count);
// Counters, LCD-off accounting and the run budget only.
void gb_add_cycles(GBContext* ctx, u32 system_cycles);
// Brings the picture unit up to `cycles` and runs queued HDMA stall cycles.
void gb_sync(GBContext* ctx);
// gb_sync wherever the lean path may have left the picture unit behind, that is
// on every clock but the benchmark one, whose own lag is kept as it is. Called
// before anything reads or changes the unit's state outside the bus's syncs.
void gbrt_sync_lean_picture(GBContext* ctx);
// Steps the sound unit over the pending lazy span and empties it.
void gbrt_audio_sync(GBContext* ctx);
// Before anything copies the machine out (a save state, the JSON dump): brings
// every unit the clock advances lazily up to now, so the copy shows the machine as
// a catch-up at every tick would.
void gbrt_clock_before_capture(GBContext* ctx);
// After a save state has replaced the machine: forgets the clock's own
// bookkeeping, which described the machine before (the picture unit's idle dots,
// the lock-step EI delay), and restarts the lazy sound span at the restored
// divider and speed.
void gbrt_clock_after_restore(GBContext* ctx);

// Test observation point: when set, called at the start of every gb_tick call that
// takes the common path (never on the benchmark paths), before anything is charged.
extern void (*gbrt_tick_observer)(GBContext* ctx, u32 cpu_cycles);
