// The cycle clock: path choice, double-speed halving, EI completion, the yield test,
// deferred stall cycles, the lazy sound span, the tick trace and the clock chip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/apu.h"
#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/switches.h"
#include "ppu/ppu.h"
#include "tests/core/test_image.h"
#include "tests/core/tick_recorder.h"

namespace {

using corvane_test::ContextPtr;

// Saves and restores every process-wide switch the clock reads.
class SwitchGuard {
public:
    // The snapshot is taken when the guard is constructed, so the guard must exist before a test
    // changes a switch. Each member is initialised from the global it will later write back.
    SwitchGuard()
        : benchmark_(gbrt_benchmark_fast_tick_enabled), eager_(gbrt_force_eager_audio),
          scalar_(gbrt_force_scalar_timer), trace_(gbrt_trace_enabled),
          limit_(gbrt_instruction_limit), count_(gbrt_instruction_count) {}
    ~SwitchGuard() {
        gbrt_benchmark_fast_tick_enabled = benchmark_;
        gbrt_force_eager_audio = eager_;
        gbrt_force_scalar_timer = scalar_;
        gbrt_trace_enabled = trace_;
        gbrt_instruction_limit = limit_;
        gbrt_instruction_count = count_;
    }

private:
    u8 benchmark_, eager_, scalar_, trace_;
    u64 limit_, count_;
};

// Fixture for the common clock path. Googletest builds a new fixture object for each test, so each
// one starts with a fresh context and with the switches as they were found. Tests that need
// another model or a sound unit call make() again.
class Clock : public ::testing::Test {
protected:
    void SetUp() override { make(0, 0); }
    // Replaces the current context with a new one and puts interrupts and the timer in a quiet
    // state. The old context goes away here, so a GBContext pointer kept from before the call is
    // dead afterwards, and fields a test had set on it must be set again.
    void make(u32 model, u8 audio) {
        const GBConfig config = corvane_test::make_config(model, 0, audio);
        holder.reset(gb_context_create(&config));
        ctx = holder.get();
        ASSERT_NE(ctx, nullptr);
        // With IME, IE and IF all zero no interrupt can be pending, so stopped rises only when a
        // test arranges a reason. Reset leaves IF at 0xE1 after boot, which is why it has to be
        // cleared by hand.
        ctx->ime = 0;
        ctx->io[GB_IO_IE] = 0;
        ctx->io[GB_IO_IF] = 0;
        ctx->io[GB_IO_TAC] = 0;  // timer off
        gbrt_instruction_limit = ~0ull;  // count every common-path call, never stop
        gbrt_instruction_count = 0;
    }
    // Declared before the holder, so it is constructed first and destroyed last: the context is
    // already gone when the switches get their old values back.
    SwitchGuard switches;
    ContextPtr holder;
    GBContext* ctx = nullptr;
};

// ---- double speed ------------------------------------------------------------------

TEST_F(Clock, DoubleSpeedHalvesWithOddCycleCarryWhileCpuUnitsGetEveryCycle) {
    // Each row follows system = (remainder_in + cpu) / 2, with the odd cycle left as
    // remainder_out. For {1, 7, 4, 0}, 1 + 7 = 8 gives 4 system cycles and no carry; for {0, 1, 0,
    // 1} the single cycle moves no system counter and waits in the carry.
    struct Case { u8 remainder_in; u32 cpu; u32 system; u8 remainder_out; };
    const Case cases[] = {
        {0, 3, 1, 1}, {1, 1, 1, 0}, {0, 4, 2, 0}, {1, 4, 2, 1},
        {1, 3, 2, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {1, 0, 0, 1}, {1, 7, 4, 0},
    };
    make(1, 0);
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "remainder " << int(t.remainder_in) << ", " << t.cpu
                                        << " CPU cycles");
        ctx->cgb_double_speed = 1;
        ctx->cgb_system_cycle_remainder = t.remainder_in;
        ctx->serial_active = 1;
        // Far more than the 7 cycles of the longest row, so the transfer cannot finish inside a
        // call and the remaining count shows exactly what was subtracted.
        ctx->serial_cycles_remaining = 1000;
        const u32 cycles0 = ctx->cycles;
        // The divider is a 16-bit counter that may wrap. The comparison below casts the difference
        // back to u16 so that a wrap still yields the number of cycles added.
        const u16 div0 = ctx->div_counter;
        gb_tick(ctx, t.cpu);
        EXPECT_EQ(ctx->cycles - cycles0, t.system);
        EXPECT_EQ(ctx->cgb_system_cycle_remainder, t.remainder_out);
        EXPECT_EQ(static_cast<u16>(ctx->div_counter - div0), t.cpu);  // timer: CPU cycles
        EXPECT_EQ(ctx->serial_cycles_remaining, 1000u - t.cpu);     // serial: CPU cycles
        EXPECT_EQ(ctx->last_sync_cycles, ctx->cycles);              // picture: caught up
    }
}

// Checks the carry across two calls rather than from a preset value: 3 leaves 1 system cycle and a
// carry of 1, then 1 + 1 completes the second. Halving each call alone would give 1 + 0 and lose a
// cycle.
TEST_F(Clock, ThreeThenOneCpuCyclesInDoubleSpeedMakeTwoSystemCycles) {
    make(1, 0);
    ctx->cgb_double_speed = 1;
    const u32 cycles0 = ctx->cycles;
    gb_tick(ctx, 3);
    EXPECT_EQ(ctx->cycles - cycles0, 1u);
    EXPECT_EQ(ctx->cgb_system_cycle_remainder, 1);
    gb_tick(ctx, 1);
    EXPECT_EQ(ctx->cycles - cycles0, 2u);
    EXPECT_EQ(ctx->cgb_system_cycle_remainder, 0);
}

// A leftover carry is dropped at normal speed, not added: 5 cycles in give 5 out, not 6.
TEST_F(Clock, NormalSpeedClearsTheCarry) {
    ctx->cgb_system_cycle_remainder = 1;
    const u32 cycles0 = ctx->cycles;
    gb_tick(ctx, 5);
    EXPECT_EQ(ctx->cycles - cycles0, 5u);
    EXPECT_EQ(ctx->cgb_system_cycle_remainder, 0);
}

// ---- zero-cycle calls, EI and the yield test ----------------------------------------

TEST_F(Clock, ZeroCycleCallCountsYieldsAndCompletesEiWithoutCatchUp) {
    // The lag of 8 makes a catch-up visible. If the zero-cycle call synchronised the picture unit,
    // last_sync_cycles would move up to cycles and the last check would fail.
    ctx->last_sync_cycles = ctx->cycles - 8;  // picture unit behind
    const u32 sync0 = ctx->last_sync_cycles;
    const u32 cycles0 = ctx->cycles;
    ctx->frame_done = 1;
    ctx->ime_pending = 1;
    gb_tick(ctx, 0);
    EXPECT_EQ(gbrt_instruction_count, 1u);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->ime_pending, 0);
    EXPECT_EQ(ctx->cycles, cycles0);
    EXPECT_EQ(ctx->last_sync_cycles, sync0);
}

// Fixes the order inside one call: the yield test runs first, while IME is still 0, and only then
// does the pending EI set IME. The interrupt that is already flagged therefore stops the second
// call, not the first.
TEST_F(Clock, InterruptEnabledByEiIsNoticedOneCallLater) {
    ctx->io[GB_IO_IE] = 0x01;
    ctx->io[GB_IO_IF] = 0x01;
    ctx->ime_pending = 1;
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->stopped, 0);
    EXPECT_EQ(ctx->ime, 1);
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->stopped, 1);
}

TEST_F(Clock, YieldTest) {
    // A row expects stopped when it was already set, when the frame is done, or when IME is on and
    // IE & IF & 0x1F is not zero. 0x04 with 0x02 shares no bit, and 0xE0 with 0xE0 shares only
    // bits outside the mask.
    struct Case { u8 frame_done, ime, ie, iflag, stopped_in, stopped_out; };
    const Case cases[] = {
        {0, 0, 0x1F, 0x1F, 0, 0},  // pending but IME off
        {0, 1, 0x04, 0x04, 0, 1},  // pending with IME
        {0, 1, 0x04, 0x02, 0, 0},  // flag without enable
        {0, 1, 0xE0, 0xE0, 0, 0},  // upper bits never count
        {1, 0, 0x00, 0x00, 0, 1},  // frame done
        {0, 0, 0x00, 0x00, 1, 1},  // never cleared
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << int(t.frame_done) << " ime " << int(t.ime)
                                        << " IE " << int(t.ie) << " IF " << int(t.iflag));
        ctx->frame_done = t.frame_done;
        ctx->ime = t.ime;
        ctx->io[GB_IO_IE] = t.ie;
        ctx->io[GB_IO_IF] = t.iflag;
        ctx->stopped = t.stopped_in;
        gb_tick(ctx, 4);
        EXPECT_EQ(ctx->stopped, t.stopped_out);
    }
}

TEST_F(Clock, AddCyclesKeepsCountersBudgetAndLcdOffSpans) {
    // The budget is spent once cycles - start reaches it, in 32-bit arithmetic. 96 + 4 - 0 = 100
    // meets a budget of 100, while 99 does not. In the wrapping row cycles becomes 0x10, and 0x10
    // - 0xFFFFFFF0 is 0x20, which equals the budget; a plain comparison of cycles with start +
    // budget values would be easy to get wrong there.
    struct Case { u32 cycles, budget, start, n; u8 lcd_off; u8 stopped; };
    const Case cases[] = {
        {96, 100, 0, 4, 0, 1},
        {96, 100, 0, 3, 0, 0},
        {96, 0, 0, 1000, 0, 0},                  // no budget
        {0xFFFFFFF0u, 0x20, 0xFFFFFFF0u, 0x20, 1, 1},  // wraps
        {10, 50, 5, 10, 1, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "cycles " << t.cycles << " + " << t.n);
        ctx->cycles = t.cycles;
        ctx->run_budget = t.budget;
        ctx->run_budget_start = t.start;
        ctx->lcd_off = t.lcd_off;
        ctx->stopped = 0;
        // The two LCD-off counters start from different values, 0 and 7, so the checks show that
        // the span is added to both and that neither is overwritten.
        ctx->frame_lcd_off_cycles = 0;
        ctx->total_lcd_off_cycles = 7;
        const u64 total0 = ctx->total_cycles;
        const u32 frame0 = ctx->frame_cycles;
        gb_add_cycles(ctx, t.n);
        EXPECT_EQ(ctx->cycles, t.cycles + t.n);
        EXPECT_EQ(ctx->total_cycles, total0 + t.n);
        EXPECT_EQ(ctx->frame_cycles, frame0 + t.n);
        EXPECT_EQ(ctx->stopped, t.stopped);
        EXPECT_EQ(ctx->frame_lcd_off_cycles, t.lcd_off ? t.n : 0u);
        EXPECT_EQ(ctx->total_lcd_off_cycles, 7u + (t.lcd_off ? t.n : 0u));
    }
    ctx->run_budget = 0;
}

// ---- deferred stall cycles ----------------------------------------------------------

TEST_F(Clock, StallCyclesQueuedDuringANestedTickRunAfterItReturns) {
    ctx->deferred_ticks = 32;
    const u32 cycles0 = ctx->cycles;
    TickRecorder rec(ctx);
    // The hook acts only in the 32-cycle stall call. The caller's own 4 cycles are recorded before
    // the running flag is set, and by the time the 8-cycle call comes IME is 1, so the condition
    // fails and no further stalls are queued. It also relies on the queue being emptied before its
    // cycles are ticked.
    rec.on_tick([](GBContext* c, size_t) {
        if (c->deferred_ticks_running && c->deferred_ticks == 0 && c->ime == 0 &&
            c->ime_pending == 0) {
            // Inside the first stall call: queue more, and an EI that only the end of
            // this nested call completes.
            c->deferred_ticks = 8;
            c->ime_pending = 1;
        }
    });
    gb_tick(ctx, 4);
    // One entry per tick: the caller's 4, the queued 32, then the 8 added meanwhile. A list
    // without the 8 would mean that stalls queued during a stall were lost.
    ASSERT_EQ(rec.splits(), (std::vector<u32>{4, 32, 8}));
    EXPECT_EQ(rec.events[1].deferred_running, 1);
    EXPECT_EQ(rec.events[2].deferred_running, 1);
    // The 8 ran after the nested 32 had ended (its EI completion had happened).
    EXPECT_EQ(rec.events[2].ime, 1);
    // 4 + 32 + 8: stall cycles count as real time on the same counter.
    EXPECT_EQ(ctx->cycles - cycles0, 44u);
    EXPECT_EQ(ctx->deferred_ticks, 0);
    EXPECT_EQ(ctx->deferred_ticks_running, 0);
    EXPECT_EQ(ctx->last_sync_cycles, ctx->cycles);
}

TEST_F(Clock, SyncCatchesUpAndRunsQueuedStalls) {
    // Nothing is owed to the picture unit at the start, so the 16 cycles measured below come from
    // the stall queue alone.
    ctx->last_sync_cycles = ctx->cycles;
    ctx->deferred_ticks = 16;
    const u32 cycles0 = ctx->cycles;
    gb_sync(ctx);
    EXPECT_EQ(ctx->cycles - cycles0, 16u);
    EXPECT_EQ(ctx->deferred_ticks, 0);
    EXPECT_EQ(ctx->last_sync_cycles, ctx->cycles);
    // While stalls run, a sync leaves newly queued ones to the running loop.
    ctx->deferred_ticks_running = 1;
    // The running flag is set by hand to imitate a call from inside the stall loop. If the sync
    // drained the queue here as well, stalls would nest instead of running one after another.
    ctx->deferred_ticks = 8;
    gb_sync(ctx);
    EXPECT_EQ(ctx->deferred_ticks, 8);
    ctx->deferred_ticks_running = 0;
    ctx->deferred_ticks = 0;
}

// ---- benchmark paths ------------------------------------------------------------------

class BenchmarkClock : public Clock {
protected:
    // The base SetUp has to come first because it creates the context that the later lines write
    // to. The switch is process-wide and outlasts a later make(), but frame_done belongs to the
    // context and is lost with it.
    void SetUp() override {
        Clock::SetUp();
        gbrt_benchmark_fast_tick_enabled = 1;
        ctx->frame_done = 1;  // only a yield test would raise stopped
        ctx->stopped = 0;
    }
};

TEST_F(BenchmarkClock, FastPathOnlyMovesCountersBudgetLcdOffAndDivider) {
    // The numbers keep this call on the fast path and still let each effect show. 1016 + 4 = 1020
    // stays below the 1024 boundary, 1020 - 1000 = 20 uses up the budget exactly, and 0x12FE + 4 =
    // 0x1302 carries into the high byte that DIV shows.
    ctx->cycles = 1016;
    ctx->last_sync_cycles = 1016;
    ctx->div_counter = 0x12FE;
    ctx->lcd_off = 1;
    ctx->frame_lcd_off_cycles = 0;
    ctx->run_budget = 20;
    ctx->run_budget_start = 1000;
    const u64 total0 = ctx->total_cycles;
    TickRecorder rec(ctx);
    gb_tick(ctx, 4);
    // Fast-path cycles are not reported to the recorder, so an empty list is the sign that this
    // path was taken.
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(gbrt_instruction_count, 0u);
    EXPECT_EQ(ctx->cycles, 1020u);
    EXPECT_EQ(ctx->total_cycles, total0 + 4);
    EXPECT_EQ(ctx->frame_lcd_off_cycles, 4u);
    EXPECT_EQ(ctx->div_counter, 0x1302);
    EXPECT_EQ(ctx->io[GB_IO_DIV], 0x13);
    EXPECT_EQ(ctx->last_sync_cycles, 1016u);  // no picture catch-up
    EXPECT_EQ(ctx->stopped, 1);               // the budget ran out
    ctx->run_budget = 0;
    ctx->lcd_off = 0;
}

TEST_F(BenchmarkClock, BoundaryOf1024TakesTheGeneralPathAndCatchesUp) {
    // What counts is whether the call enters another block of 1024 cycles. 1016 + 4 = 1020 stays
    // in its block, 1020 + 4 = 1024 leaves it, and 0xFFFFFFFC + 4 wraps to 0, which is a boundary
    // too.
    struct Case { u32 from; bool catches_up; };
    const Case cases[] = {{1016, false}, {1020, true}, {2044, true}, {2040, false}, {0xFFFFFFFC, true}};
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "from " << t.from);
        ctx->cycles = t.from;
        ctx->last_sync_cycles = t.from;
        // A tick only raises stopped, so it must be cleared between rows or one boundary row would
        // decide all the later ones.
        ctx->stopped = 0;
        gb_tick(ctx, 4);
        EXPECT_EQ(ctx->cycles, t.from + 4);
        EXPECT_EQ(ctx->last_sync_cycles, t.catches_up ? t.from + 4 : t.from);
        EXPECT_EQ(ctx->stopped, t.catches_up ? 1 : 0);  // the yield test follows the catch-up
    }
    EXPECT_EQ(gbrt_instruction_count, 0u);
}

// A 4-cycle call away from a boundary: each condition that fails sends it to the
// general path, where the units it names are clocked.
TEST_F(BenchmarkClock, FastPathConditionsSendTheCallToTheGeneralPath) {
    // Each row has a function that sets up one obstacle and one that looks for its effect after 4
    // cycles. For the timer row the divider goes from 0x0C to 0x10, bit 3 falls, and TIMA steps
    // from 0x10 to 0x11. The serial count drops from 100 to 96 and the DMA delay from 8 to 4.
    struct Case {
        const char* name;
        void (*arrange)(GBContext*);
        bool (*general_path_seen)(const GBContext*);
    };
    const Case cases[] = {
        {"serial transfer",
         [](GBContext* c) { c->serial_active = 1; c->serial_cycles_remaining = 100; },
         [](const GBContext* c) { return c->serial_cycles_remaining == 96; }},
        {"timer enabled",
         [](GBContext* c) { c->io[GB_IO_TAC] = 0x05; c->div_counter = 0x000C; c->io[GB_IO_TIMA] = 0x10; },
         [](const GBContext* c) { return c->io[GB_IO_TIMA] == 0x11; }},
        {"overflow sequence",
         [](GBContext* c) { c->tima_overflow_state = 4; c->io[GB_IO_TMA] = 0x77; },
         [](const GBContext* c) { return c->io[GB_IO_TIMA] == 0x77 && c->tima_overflow_state == 0x84; }},
        {"OAM DMA pending",
         [](GBContext* c) { c->dma.pending = 1; c->dma.start_delay = 8; c->dma.source_high = 0xC0; },
         [](const GBContext* c) { return c->dma.start_delay == 4; }},
        {"interrupt pending with IME",
         [](GBContext* c) { c->ime = 1; c->io[GB_IO_IE] = 0x04; c->io[GB_IO_IF] = 0x04; },
         [](const GBContext* c) { return c->last_sync_cycles == c->cycles && c->stopped == 1; }},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // A new context per row keeps one row's obstacle from sending the next row to the general
        // path. frame_done has to be set again because it went with the old context.
        make(0, 0);
        ctx->frame_done = 1;
        // 2000 + 4 = 2004 does not reach 2048, so the boundary rule cannot be what triggers the
        // catch-up seen in the interrupt row.
        ctx->cycles = 2000;
        ctx->last_sync_cycles = 2000;
        t.arrange(ctx);
        gb_tick(ctx, 4);
        EXPECT_TRUE(t.general_path_seen(ctx));
        EXPECT_EQ(ctx->cycles, 2004u);
        EXPECT_EQ(gbrt_instruction_count, 0u);
    }
}

TEST_F(BenchmarkClock, OtherCountsTakeTheGeneralPath) {
    ctx->cycles = 2000;
    ctx->last_sync_cycles = 2000;
    ctx->io[GB_IO_TAC] = 0x05;
    // 0x0008 + 8 = 0x0010 drops bit 3 exactly once, so TIMA must read 1. The cycle count goes to
    // 2008, still short of 2048, hence no catch-up and no yield test yet.
    ctx->div_counter = 0x0008;
    ctx->io[GB_IO_TIMA] = 0;
    gb_tick(ctx, 8);  // bit 3 falls once: only the general path counts it
    EXPECT_EQ(ctx->io[GB_IO_TIMA], 1);
    EXPECT_EQ(ctx->last_sync_cycles, 2000u);
    EXPECT_EQ(ctx->stopped, 0);
    gb_tick(ctx, 1100);  // crosses a boundary: catch-up and yield test
    EXPECT_EQ(ctx->last_sync_cycles, ctx->cycles);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(gbrt_instruction_count, 0u);
}

// The instruction count separates the common path from both benchmark paths, which leave it at 0.
// The new context also has no frame_done set by this test.
TEST_F(BenchmarkClock, DoubleSpeedAlwaysTakesTheCommonPath) {
    make(1, 0);
    ctx->cgb_double_speed = 1;
    TickRecorder rec(ctx);
    gb_tick(ctx, 4);
    EXPECT_EQ(rec.splits(), (std::vector<u32>{4}));
    EXPECT_EQ(gbrt_instruction_count, 1u);
    EXPECT_EQ(ctx->last_sync_cycles, ctx->cycles);
}

// ---- the clock chip -------------------------------------------------------------------

TEST_F(Clock, ClockChipAdvancesWithSystemCyclesOnTheCommonPathOnly) {
    // One clock second is 0x400000 system cycles, and cycles short of a full second stay in
    // rtc.last_time. In double speed 0x400000 CPU cycles are only 0x200000 system cycles, so no
    // second passes and all of them remain as the rest.
    struct Case { const char* name; bool benchmark; bool double_speed; u32 cpu; u8 seconds; u64 rest; };
    const Case cases[] = {
        {"normal speed", false, false, 0x400000, 1, 0},
        {"double speed halves", false, true, 0x400000, 0, 0x200000},
        {"double speed, twice the cycles", false, true, 0x800000, 1, 0},
        {"benchmark path", true, false, 0x400000, 0, 0},
    };
    const std::vector<u8> image = corvane_test::make_image(0x8000, 0x10, 0x02);  // MBC3 + timer
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // Each row gets its own cartridge context, so seconds and rest start afresh and the
        // fixture's context, which has no cartridge, is left out.
        ContextPtr cart = corvane_test::make_cart_context(image, t.double_speed ? 1 : 0);
        ASSERT_NE(cart, nullptr);
        GBContext* c = cart.get();
        ASSERT_EQ(c->rtc.active, 1);
        c->cgb_double_speed = t.double_speed ? 1 : 0;
        gbrt_benchmark_fast_tick_enabled = t.benchmark ? 1 : 0;
        gb_tick(c, t.cpu);
        gbrt_benchmark_fast_tick_enabled = 0;
        EXPECT_EQ(c->rtc.s, t.seconds);
        EXPECT_EQ(c->rtc.last_time, t.rest);
    }
}

// ---- the tick trace -------------------------------------------------------------------

TEST_F(Clock, TickTraceEveryTenThousandCycles) {
    gbrt_trace_enabled = 1;
    // 0x40000000 is 1,073,741,824, the figure in the first expected line. The first two calls add
    // 4 + 9,996 = 10,000, so the third one starts at 1,073,751,824 and prints that.
    ctx->cycles = 0x40000000;
    ctx->last_sync_cycles = ctx->cycles;
    ctx->pc = 0x0123;
    ctx->io[GB_IO_IF] = 0xE1;
    ctx->io[GB_IO_IE] = 0x05;
    testing::internal::CaptureStderr();
    gb_tick(ctx, 4);       // prints, with the cycles before the call
    gb_tick(ctx, 9996);    // 4 since the line at its start: nothing
    gb_tick(ctx, 4);       // 10,000 since the line: prints
    const std::string out = testing::internal::GetCapturedStderr();
    gbrt_trace_enabled = 0;
    EXPECT_EQ(out,
              "[TICK] Cycles: 1073741824, PC: 0x0123, IME: 0, IF: 0xE1, IE: 0x05\n"
              "[TICK] Cycles: 1073751824, PC: 0x0123, IME: 0, IF: 0xE1, IE: 0x05\n");
}

// ---- the sound unit's span ---------------------------------------------------------

class ClockSound : public Clock {
protected:
    // Does not call the base version: make() already does all the resetting, and here it must
    // create the sound unit.
    void SetUp() override { make(0, 1); }
    // Powers the sound unit on through the bus; false when it stays off (a
    // placeholder sound unit reports itself powered off forever).
    bool power_on() {
        if (ctx->apu == nullptr) return false;
        gb_write8(ctx, 0xFF26, 0x80);
        // 0xFFFFFFFF is what the sound unit reports while it is off, so any other value means the
        // write took effect.
        return gb_audio_cycles_until_sample(ctx->apu) != 0xFFFFFFFFu;
    }
};

TEST_F(ClockSound, PoweredOffUnitAccumulatesNothing) {
    ASSERT_NE(ctx->apu, nullptr);
    gb_write8(ctx, 0xFF26, 0x00);
    ASSERT_EQ(gb_audio_cycles_until_sample(ctx->apu), 0xFFFFFFFFu);
    for (int i = 0; i < 100; ++i) gb_tick(ctx, 4);
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);
}

TEST_F(ClockSound, SyncWithoutAContextOrUnitDoesNothing) {
    gbrt_audio_sync(nullptr);
    make(0, 0);
    ASSERT_EQ(ctx->apu, nullptr);
    // With no sound unit nobody can consume the span. The odd value 12 must survive both the
    // explicit sync and a tick, which shows that neither flushes it nor adds to it.
    ctx->audio_pending_cycles = 12;
    gbrt_audio_sync(ctx);
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->audio_pending_cycles, 12u);
}

TEST_F(ClockSound, LazySpanStartsCountsDownAndFlushesWhenTheSampleIsDue) {
    if (!power_on()) GTEST_SKIP() << "the sound unit does not power on yet (placeholder)";
    ASSERT_EQ(ctx->audio_pending_cycles, 0u);
    const u32 until = gb_audio_cycles_until_sample(ctx->apu);
    // The first call has to end before the sample is due, otherwise the span would be flushed at
    // once and there would be nothing pending to check.
    ASSERT_GT(until, 4u);
    const u16 div0 = ctx->div_counter;
    gb_tick(ctx, 4);
    EXPECT_EQ(ctx->audio_pending_cycles, 4u);
    EXPECT_EQ(ctx->audio_cycles_until_sample, until - 4);
    // The span remembers the divider from before its first cycles, not the value after the tick.
    EXPECT_EQ(ctx->audio_span_div_counter, div0);
    EXPECT_EQ(ctx->audio_span_double_speed, 0);
    EXPECT_EQ(ctx->audio_span_cycle_remainder, 0);
    // Keep ticking: the span is flushed in the call during which the sample falls due.
    u32 ticked = 4;
    // The upper limit turns a span that is not flushed into a failed check instead of an endless
    // loop.
    while (ctx->audio_pending_cycles != 0 && ticked < 100000) {
        gb_tick(ctx, 4);
        ticked += 4;
    }
    // Rounds up to whole 4-cycle calls. If the sample were due in 95 cycles, (95 + 3) / 4 * 4 =
    // 96, so the flush would come in the 24th call.
    EXPECT_EQ(ticked, (until + 3) / 4 * 4);
    EXPECT_EQ(ctx->audio_cycles_until_sample, 0u);
    // A register access flushes a running span.
    gb_tick(ctx, 4);
    ASSERT_NE(ctx->audio_pending_cycles, 0u);
    gb_read8(ctx, 0xFF26);
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);
}

TEST_F(ClockSound, SpanOfTheOtherSpeedIsFlushedBeforeNewCyclesJoin) {
    make(1, 1);
    if (!power_on()) GTEST_SKIP() << "the sound unit does not power on yet (placeholder)";
    gb_tick(ctx, 4);
    ASSERT_EQ(ctx->audio_pending_cycles, 4u);
    ASSERT_EQ(ctx->audio_span_double_speed, 0);
    ctx->cgb_double_speed = 1;  // as after a speed switch that found no span
    const u16 div0 = ctx->div_counter;
    gb_tick(ctx, 4);
    // The pending count is 4 and not 8 because the normal-speed span was flushed first. It is also
    // not 2: the span counts the cycles given to gb_tick, without halving. The new span then takes
    // its own speed and divider start.
    EXPECT_EQ(ctx->audio_pending_cycles, 4u);
    EXPECT_EQ(ctx->audio_span_double_speed, 1);
    EXPECT_EQ(ctx->audio_span_div_counter, div0);
}

TEST_F(ClockSound, EagerModeKeepsNoSpan) {
    if (!power_on()) GTEST_SKIP() << "the sound unit does not power on yet (placeholder)";
    // Set only after power-on, and put back by the fixture's switch guard.
    gbrt_force_eager_audio = 1;
    for (int i = 0; i < 50; ++i) gb_tick(ctx, 4);
    EXPECT_EQ(ctx->audio_pending_cycles, 0u);
}

}  // namespace
