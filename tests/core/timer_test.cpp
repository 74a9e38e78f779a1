// Divider, timer and serial port: the bulk advance against the per-cycle rule, the
// register write rules and serial transfers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/switches.h"
#include "core/timer.h"
#include "tests/core/test_image.h"

namespace {

using corvane_test::ContextPtr;

// Snapshot of the fields that timer code can change, taken by state_of so that two contexts can be
// compared in one assertion. The defaulted equality covers every member, so a field added here
// must also be filled in state_of and printed by operator<<. Serial state is not part of it.
struct TimerState {
    u16 div_counter;
    u8 div, tima, tma, tac, iflag, overflow;
    bool operator==(const TimerState&) const = default;
};

// gtest prints both sides of a failed EXPECT_EQ through this operator. The int casts matter: a u8
// sent to a stream would come out as a character instead of a number.
std::ostream& operator<<(std::ostream& os, const TimerState& s) {
    return os << std::hex << "{div_counter " << s.div_counter << ", DIV " << int(s.div) << ", TIMA "
              << int(s.tima) << ", TMA " << int(s.tma) << ", TAC " << int(s.tac) << ", IF "
              << int(s.iflag) << ", state " << int(s.overflow) << "}";
}

TimerState state_of(const GBContext* ctx) {
    return {ctx->div_counter, ctx->io[GB_IO_DIV], ctx->io[GB_IO_TIMA], ctx->io[GB_IO_TMA],
            ctx->io[GB_IO_TAC], ctx->io[GB_IO_IF], ctx->tima_overflow_state};
}

// Fixture that owns its contexts through holders and hands out raw pointers. ctx is a ready
// context of model 0; a test that needs another model or a second context to compare calls make.
class Timer : public ::testing::Test {
protected:
    void SetUp() override { ctx = make(0, 0); }
    // The returned pointer stays valid until holders is cleared or the fixture ends. IF is zeroed
    // so that a test starts with no interrupt request pending and can check the register for exact
    // values.
    GBContext* make(u32 model, u8 compatibility) {
        holders.push_back(corvane_test::make_context(model, compatibility));
        GBContext* c = holders.back().get();
        EXPECT_NE(c, nullptr);
        c->io[GB_IO_IF] = 0;
        return c;
    }
    // Sets the fields directly rather than through the gb_timer_write functions, because those may
    // count a falling edge or change the overflow state. The DIV register is left alone, so it
    // need not match the high byte of div until a tick or a DIV write updates it.
    void arrange(GBContext* c, u8 tac, u16 div, u8 tima, u8 tma = 0, u8 overflow = 0) {
        c->io[GB_IO_TAC] = tac;
        c->div_counter = div;
        c->io[GB_IO_TIMA] = tima;
        c->io[GB_IO_TMA] = tma;
        c->tima_overflow_state = overflow;
        c->io[GB_IO_IF] = 0;
    }
    std::vector<ContextPtr> holders;
    GBContext* ctx = nullptr;
};

// ---- bulk advance equals single cycles --------------------------------------------

u32 random_count(std::mt19937& rng) {
    // Mixes scales of tick count: 45% up to 20 cycles, which end inside an overflow sequence or
    // between two edges, 30% up to 300, 18% up to 2048, and 7% up to 70000, which can carry the
    // 16-bit divider past its wrap at 65536.
    const u32 kind = rng() % 100;
    if (kind < 45) return rng() % 21;
    if (kind < 75) return rng() % 301;
    if (kind < 93) return rng() % 2049;
    return rng() % 70001;
}

// Runs the same random operations on two contexts, one advanced by gb_timer_tick and one by
// gb_timer_tick_scalar, and compares them after each step. The seed is fixed, so the sequence and
// step numbers in a failure message identify the same operations on the next run.
TEST_F(Timer, BulkAdvanceEqualsSingleCyclesOnRandomSequences) {
    std::mt19937 rng(20240611);
    for (int sequence = 0; sequence < 300; ++sequence) {
        const u32 model = sequence % 2;
        GBContext* bulk = make(model, 0);
        GBContext* single = make(model, 0);
        const u8 tac = static_cast<u8>(rng());
        const u16 div = static_cast<u16>(rng());
        // A quarter of the starts put TIMA at 0xF0 or above, and a third put TMA at 0xFC or above,
        // so that overflows and quick repeated overflows are frequent even in short runs.
        const u8 tima = static_cast<u8>(rng() % 4 == 0 ? 0xF0 + rng() % 16 : rng());
        const u8 tma = static_cast<u8>(rng() % 3 == 0 ? 0xFF - rng() % 4 : rng());
        for (GBContext* c : {bulk, single}) arrange(c, tac, div, tima, tma);
        for (int step = 0; step < 100; ++step) {
            const u32 op = rng() % 20;
            // Drawn even when the chosen operation takes no value. Moving or removing a draw
            // changes all the random operations that follow it.
            const u8 value = static_cast<u8>(rng());
            std::string what;
            if (op < 12) {
                const u32 n = random_count(rng);
                what = "tick " + std::to_string(n);
                gb_timer_tick(bulk, n);
                gb_timer_tick_scalar(single, n);
            } else if (op < 14) {
                what = "TAC " + std::to_string(value);
                gb_timer_write_tac(bulk, value);
                gb_timer_write_tac(single, value);
            } else if (op < 16) {
                what = "TIMA " + std::to_string(value);
                gb_timer_write_tima(bulk, value);
                gb_timer_write_tima(single, value);
            } else if (op < 18) {
                what = "TMA " + std::to_string(value);
                gb_timer_write_tma(bulk, value);
                gb_timer_write_tma(single, value);
            } else {
                what = "DIV";
                gb_timer_write_div(bulk);
                gb_timer_write_div(single);
            }
            // ASSERT leaves the test at the first difference, since two contexts that have drifted
            // apart would fail at the later steps too.
            ASSERT_EQ(state_of(bulk), state_of(single))
                << "sequence " << sequence << " step " << step << " (" << what << ")";
        }
        // Frees this sequence's pair so that 600 contexts do not pile up. It also destroys the
        // context made in SetUp, so ctx must not be used in this test.
        holders.clear();
    }
}

// With TMA at 0xFF each reload is one step from the next overflow. From divider 0x1234 the first
// falling edge of bit 3 comes after 12 cycles and the sixteenth, which overflows TIMA from 0xF0,
// after 252; from then on each edge overflows. The run also takes the divider past 65536 once.
TEST_F(Timer, LongRunWithAnOverflowEverySixteenCyclesMatchesSingleCycles) {
    GBContext* single = make(0, 0);
    for (GBContext* c : {ctx, single}) arrange(c, 0x05, 0x1234, 0xF0, 0xFF);
    gb_timer_tick(ctx, 100000);
    gb_timer_tick_scalar(single, 100000);
    EXPECT_EQ(state_of(ctx), state_of(single));
    EXPECT_NE(ctx->io[GB_IO_IF] & 0x04, 0);
}

TEST_F(Timer, ScalarSwitchHandsTheCountToTheSingleCycleForm) {
    // The switch is global, so it is saved here and put back before the expectations run;
    // otherwise later tests would also use the single-cycle form.
    const u8 saved = gbrt_force_scalar_timer;
    gbrt_force_scalar_timer = 1;
    GBContext* single = make(0, 0);
    for (GBContext* c : {ctx, single}) arrange(c, 0x06, 0x0000, 0xFE, 0x80);
    gb_timer_tick(ctx, 5000);
    gb_timer_tick_scalar(single, 5000);
    gbrt_force_scalar_timer = saved;
    EXPECT_EQ(state_of(ctx), state_of(single));
}

// ---- the overflow sequence ------------------------------------------------------------

TEST_F(Timer, OverflowDelaysTheReloadFourCyclesThenOpensAFourCycleWindow) {
    using Advance = void (*)(GBContext*, u32);
    // Both forms go through the same table, so this checks each against fixed values, whereas the
    // random test only checks that they agree.
    const Advance forms[] = {gb_timer_tick, gb_timer_tick_scalar};
    for (Advance advance : forms) {
        SCOPED_TRACE(advance == gb_timer_tick ? "bulk" : "single cycles");
        // The first cycle moves the divider from 0x000F to 0x0010, so bit 3 falls and TIMA goes
        // from 0xFF to 0x00. The next falling edge is 16 cycles later, beyond the nine steps, so
        // no second increment disturbs the table.
        arrange(ctx, 0x05, 0x000F, 0xFF, 0x42);
        struct Step { u8 tima, state, iflag; };
        // tima_overflow_state counts down 4 to 1 during the delay, then 0x84 to 0x81 during the
        // window, where the high bit marks that the reload has happened. TIMA takes TMA and the
        // interrupt is requested on the cycle that enters 0x84, not at the overflow itself.
        const Step steps[] = {
            {0x00, 4, 0}, {0x00, 3, 0}, {0x00, 2, 0}, {0x00, 1, 0},
            {0x42, 0x84, 0x04}, {0x42, 0x83, 0x04}, {0x42, 0x82, 0x04}, {0x42, 0x81, 0x04},
            {0x42, 0x00, 0x04},
        };
        for (size_t i = 0; i < std::size(steps); ++i) {
            advance(ctx, 1);
            EXPECT_EQ(ctx->io[GB_IO_TIMA], steps[i].tima) << "cycle " << i + 1;
            EXPECT_EQ(ctx->tima_overflow_state, steps[i].state) << "cycle " << i + 1;
            EXPECT_EQ(ctx->io[GB_IO_IF], steps[i].iflag) << "cycle " << i + 1;
        }
    }
}

// The timer is off (TAC 0), so TIMA can change only by the write or by the overflow sequence
// itself.
TEST_F(Timer, TimaAndTmaWritesDuringTheOverflowSequence) {
    struct Case {
        const char* name;
        u8 state;
        bool write_tima;  // else TMA
        u8 tima_after_write, state_after_write;
        u8 tima_after_reload;  // TIMA once the sequence is over
        u8 iflag;              // timer request at the end
    };
    // The window cases expect no request because they start past the reload that raises it, with
    // IF cleared by arrange. In the last case state 2 still has the reload ahead: TIMA stays 0x00
    // after the write, then takes the new TMA 0x33 and requests the interrupt.
    const Case cases[] = {
        {"TIMA in the delay cancels the reload", 3, true, 0x33, 0, 0x33, 0x00},
        {"TIMA in the first delay cycle", 4, true, 0x33, 0, 0x33, 0x00},
        {"TIMA in the window is lost", 0x83, true, 0x42, 0x83, 0x42, 0x00},
        {"TMA in the window also sets TIMA", 0x82, false, 0x33, 0x82, 0x33, 0x00},
        {"TMA in the delay is the reload value", 2, false, 0x00, 2, 0x33, 0x04},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // A state of 0x80 or more means the reload is done, so TIMA must already hold the TMA
        // value 0x42; during the delay it is still 0x00.
        arrange(ctx, 0x00, 0x0000, t.state >= 0x80 ? 0x42 : 0x00, 0x42, t.state);
        if (t.write_tima) gb_timer_write_tima(ctx, 0x33);
        else gb_timer_write_tma(ctx, 0x33);
        EXPECT_EQ(ctx->io[GB_IO_TIMA], t.tima_after_write);
        EXPECT_EQ(ctx->tima_overflow_state, t.state_after_write);
        // Sixteen cycles outlast the longest sequence, which is four of delay plus four of window.
        gb_timer_tick(ctx, 16);
        EXPECT_EQ(ctx->io[GB_IO_TIMA], t.tima_after_reload);
        EXPECT_EQ(ctx->tima_overflow_state, 0);
        EXPECT_EQ(ctx->io[GB_IO_IF], t.iflag);
    }
}

// ---- DIV and TAC writes -------------------------------------------------------------

TEST_F(Timer, DivWriteResetsTheDividerAndCountsAFallingTimerBit) {
    struct Case { u8 tac; u16 div; u8 tima; u8 tima_after; u8 state_after; };
    // The low two TAC bits select the divider bit: 1 is bit 3, 0 is bit 9 and 3 is bit 7. Clearing
    // the divider counts once if that bit was set and the timer is on, so 0x001F counts and 0x0010
    // does not. An overflow caused this way enters the normal delay at state 4.
    const Case cases[] = {
        {0x05, 0x0008, 0x10, 0x11, 0},    // bit 3 set: falls
        {0x05, 0x001F, 0x10, 0x11, 0},
        {0x05, 0x0010, 0x10, 0x10, 0},    // bit 3 clear
        {0x01, 0x0008, 0x10, 0x10, 0},    // timer off
        {0x04, 0x0200, 0xFF, 0x00, 4},    // bit 9 falls into an overflow
        {0x07, 0xFF7F, 0x10, 0x10, 0},    // bit 7 clear
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "TAC " << int(t.tac) << " div " << t.div);
        arrange(ctx, t.tac, t.div, t.tima);
        // arrange does not set DIV, so it is given the divider's high byte here; the check that it
        // becomes 0 then means something for the cases with a nonzero high byte.
        ctx->io[GB_IO_DIV] = static_cast<u8>(t.div >> 8);
        gb_timer_write_div(ctx);
        EXPECT_EQ(ctx->div_counter, 0);
        EXPECT_EQ(ctx->io[GB_IO_DIV], 0);
        EXPECT_EQ(ctx->io[GB_IO_TIMA], t.tima_after);
        EXPECT_EQ(ctx->tima_overflow_state, t.state_after);
    }
}

// A TAC write can itself count once. Switching off with the selected bit set counts on model 0 but
// not on model 1, while moving from a set bit to a clear one counts on both.
TEST_F(Timer, TacWriteRules) {
    struct Case {
        const char* name;
        u32 model;
        u8 compatibility;
        u8 old_tac, new_tac;
        u16 div;
        bool increments;
    };
    // Switching on counts only just after a falling edge: at 0x0010 bit 3 is clear but was set one
    // cycle earlier, at 0x000F, whereas at 0x0011 the cycle before was 0x0010, already clear. At
    // 0x0208 bits 3 and 9 are both set, so changing the selection gives no falling edge.
    const Case cases[] = {
        {"DMG off with bit set", 0, 0, 0x05, 0x00, 0x0008, true},
        {"CGB off with bit set", 1, 0, 0x05, 0x00, 0x0008, false},
        {"compatibility mode off with bit set", 1, 1, 0x05, 0x00, 0x0008, false},
        {"DMG select bit 9 (clear)", 0, 0, 0x05, 0x04, 0x0008, true},
        {"CGB select bit 9 (clear)", 1, 0, 0x05, 0x04, 0x0008, true},
        {"select a bit that is also set", 0, 0, 0x05, 0x04, 0x0208, false},
        {"on just after an edge", 0, 0, 0x00, 0x05, 0x0010, true},
        {"on with the bit set", 0, 0, 0x00, 0x05, 0x0018, false},
        {"on far from an edge", 0, 0, 0x00, 0x05, 0x0011, false},
        {"on just after a bit 9 edge", 1, 0, 0x00, 0x04, 0x0400, true},
        {"same value", 0, 0, 0x05, 0x05, 0x0008, false},
        {"off to off", 0, 0, 0x01, 0x02, 0x00FF, false},
        {"DMG off with bit clear", 0, 0, 0x05, 0x00, 0x0010, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        GBContext* c = make(t.model, t.compatibility);
        arrange(c, t.old_tac, t.div, 0x20);
        gb_timer_write_tac(c, t.new_tac);
        EXPECT_EQ(c->io[GB_IO_TIMA], t.increments ? 0x21 : 0x20);
        EXPECT_EQ(c->io[GB_IO_TAC], t.new_tac);
        EXPECT_EQ(c->div_counter, t.div);
    }
}

TEST_F(Timer, TacWriteIncrementCanOverflow) {
    arrange(ctx, 0x05, 0x0008, 0xFF);
    gb_timer_write_tac(ctx, 0x00);
    EXPECT_EQ(ctx->io[GB_IO_TIMA], 0x00);
    EXPECT_EQ(ctx->tima_overflow_state, 4);
}

// The order matters, as each step relies on the state left before it. Bit 3 is clear in 0x1234, so
// neither the TAC write nor the DIV write counts and TIMA is still 0 when the window state is
// forced. The value written to DIV is ignored.
TEST_F(Timer, BusRoutesTheTimerRegisters) {
    arrange(ctx, 0x00, 0x1234, 0x00);
    gb_write8(ctx, 0xFF07, 0xFD);  // all eight bits kept
    EXPECT_EQ(gb_read8(ctx, 0xFF07), 0xFD);
    gb_write8(ctx, 0xFF04, 0x99);
    EXPECT_EQ(ctx->div_counter, 0);
    EXPECT_EQ(gb_read8(ctx, 0xFF04), 0x00);
    ctx->tima_overflow_state = 0x83;
    gb_write8(ctx, 0xFF05, 0x11);
    EXPECT_EQ(gb_read8(ctx, 0xFF05), 0x00);
    gb_write8(ctx, 0xFF06, 0x22);
    EXPECT_EQ(gb_read8(ctx, 0xFF05), 0x22);
}

// ---- serial port ------------------------------------------------------------------

std::vector<u8> g_serial_bytes;
// The callback is set as a plain function, so the bytes go to a global that outlives a test; clear
// it before each use.
void collect_serial(GBContext*, u8 byte) { g_serial_bytes.push_back(byte); }

TEST_F(Timer, SerialControlWriteStartsOnlyInternalClockTransfers) {
    struct Case {
        const char* name;
        u32 model;
        u8 compatibility, enabled, value;
        u8 stored, active, fast;
        u32 remaining;
    };
    // The stored value is the written one with the unused bits read as ones: 0x81 becomes 0xFF on
    // DMG and 0xFD on CGB, where bit 1 is a real clock-speed bit. A full transfer is 8 * 512 =
    // 4096 cycles, or 8 * 16 = 128 with the fast clock.
    const Case cases[] = {
        {"DMG internal clock", 0, 0, 1, 0x81, 0xFF, 1, 0, 4096},
        {"DMG ignores the fast bit", 0, 0, 1, 0x83, 0xFF, 1, 0, 4096},
        {"CGB fast clock", 1, 0, 1, 0x83, 0xFF, 1, 1, 128},
        {"CGB normal clock", 1, 0, 1, 0x81, 0xFD, 1, 0, 4096},
        {"compatibility mode has no fast clock", 1, 1, 1, 0x83, 0xFF, 1, 0, 4096},
        {"external clock", 0, 0, 1, 0x80, 0xFE, 0, 0, 0},
        {"CGB external clock", 1, 0, 1, 0x82, 0xFE, 0, 0, 0},
        {"serial disabled", 0, 0, 0, 0x81, 0xFF, 0, 0, 0},
        {"no start bit", 0, 0, 1, 0x01, 0x7F, 0, 0, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        GBContext* c = make(t.model, t.compatibility);
        c->config.serial_enabled = t.enabled;
        c->div_counter = 0;  // on a clock edge: the first bit a full period away
        gb_serial_write_control(c, t.value);
        EXPECT_EQ(c->io[GB_IO_SC], t.stored);
        EXPECT_EQ(c->serial_active, t.active);
        EXPECT_EQ(c->serial_fast_clock, t.fast);
        EXPECT_EQ(c->serial_cycles_remaining, t.remaining);
    }
    // A null context must be tolerated; the check is that the call returns.
    gb_serial_write_control(nullptr, 0x81);
}

TEST_F(Timer, SerialTransferCompletesAfterItsCyclesThroughTheClock) {
    struct Case { const char* name; u32 model; u8 value; u32 cycles; u8 sc_after; };
    const Case cases[] = {
        {"DMG", 0, 0x81, 4096, 0x7F},
        {"CGB fast", 1, 0x83, 128, 0x7F},
        {"CGB normal", 1, 0x81, 4096, 0x7D},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        GBContext* c = make(t.model, 0);
        c->callbacks.serial_byte = collect_serial;
        g_serial_bytes.clear();
        c->io[GB_IO_SB] = 0x5A;
        c->div_counter = 0;
        gb_write8(c, 0xFF02, t.value);
        // Stops four cycles short of the end, 124 of 128 for the fast clock, so the checks below
        // show that nothing completes early. The single tick after them must then finish the
        // transfer.
        for (u32 done = 0; done + 4 < t.cycles; done += 4) gb_tick(c, 4);
        EXPECT_TRUE(g_serial_bytes.empty());
        EXPECT_EQ(c->io[GB_IO_IF] & 0x08, 0);
        gb_tick(c, 4);
        EXPECT_EQ(g_serial_bytes, std::vector<u8>{0x5A});
        EXPECT_EQ(c->io[GB_IO_SB], 0xFF);
        EXPECT_EQ(c->io[GB_IO_SC], t.sc_after);
        EXPECT_EQ(c->io[GB_IO_IF] & 0x08, 0x08);
        EXPECT_EQ(c->serial_active, 0);
        // A finished transfer must stay finished: more time must not deliver the byte again.
        gb_tick(c, 10000);
        EXPECT_EQ(g_serial_bytes.size(), 1u);
    }
}

TEST_F(Timer, SerialWithoutListenerOrWithExternalClock) {
    // No listener: still completes and requests the interrupt.
    ctx->io[GB_IO_SB] = 0x12;
    // The divider keeps its value from creation, 0xABCC, so the transfer needs 3636 cycles and the
    // 5000 below are more than enough.
    gb_serial_write_control(ctx, 0x81);
    gb_serial_tick(ctx, 5000);  // cycles beyond completion are dropped
    EXPECT_EQ(ctx->serial_active, 0);
    EXPECT_EQ(ctx->serial_cycles_remaining, 0u);
    EXPECT_EQ(ctx->io[GB_IO_IF] & 0x08, 0x08);
    // External clock: never completes.
    ctx->io[GB_IO_IF] = 0;
    ctx->io[GB_IO_SB] = 0x34;
    gb_write8(ctx, 0xFF02, 0x80);
    for (int i = 0; i < 100; ++i) gb_tick(ctx, 1000);
    EXPECT_EQ(ctx->io[GB_IO_SB], 0x34);
    EXPECT_EQ(ctx->io[GB_IO_SC], 0xFE);
    EXPECT_EQ(ctx->io[GB_IO_IF] & 0x08, 0);
}

TEST_F(Timer, SerialControlWriteCancelsARunningTransfer) {
    ctx->div_counter = 0;
    gb_serial_write_control(ctx, 0x81);
    // gb_serial_tick advances the transfer without moving the divider, so the second start is
    // again on an edge and gets all 4096 cycles. Through gb_tick the divider would stand at 4000,
    // and the restart would get 3680.
    gb_serial_tick(ctx, 4000);
    EXPECT_EQ(ctx->serial_cycles_remaining, 96u);
    gb_serial_write_control(ctx, 0x81);  // restarts from the full count
    EXPECT_EQ(ctx->serial_cycles_remaining, 4096u);
    gb_serial_write_control(ctx, 0x01);
    EXPECT_EQ(ctx->serial_active, 0);
    gb_serial_tick(ctx, 5000);
    EXPECT_EQ(ctx->io[GB_IO_IF] & 0x08, 0);
}

// The internal clock is the divider's bit 8 (bit 3 with the CGB fast clock): a
// transfer's eight bits come at its next eight falling edges, so how long it takes
// depends on the divider's phase, which the post-boot value sets.
TEST_F(Timer, SerialTransferKeepsThePhaseOfTheDivider) {
    struct Case {
        const char* name;
        u32 model;
        u8 value;
        u16 div;
        u32 remaining;
    };
    // The first bit takes 512 - (div % 512) cycles and the other seven 512 each. For 0x01FF that
    // is 1 + 3584 = 3585. The fast clock uses 16 in place of 512, so 0x000C gives 4 + 112 = 116.
    const Case cases[] = {
        {"on an edge", 0, 0x81, 0x0200, 4096},
        {"one cycle after an edge", 0, 0x81, 0x0201, 4095},
        {"one cycle before an edge", 0, 0x81, 0x01FF, 3585},
        {"clock bit set", 0, 0x81, 0x0300, 3840},
        {"DMG after boot", 0, 0x81, 0xABCC, 52 + 7 * 512},
        {"CGB fast on an edge", 1, 0x83, 0x0010, 128},
        {"CGB fast, clock bit set", 1, 0x83, 0x000C, 4 + 7 * 16},
        {"CGB normal", 1, 0x81, 0x1234, 512 - 0x34 + 7 * 512},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        GBContext* c = make(t.model, 0);
        c->div_counter = t.div;
        gb_write8(c, 0xFF02, t.value);
        EXPECT_EQ(c->serial_cycles_remaining, t.remaining);
    }
    // After boot the divider stands where the boot program leaves it.
    GBContext* booted = make(0, 0);
    ASSERT_EQ(booted->div_counter, 0xABCC);
    gb_write8(booted, 0xFF02, 0x81);
    EXPECT_EQ(booted->serial_cycles_remaining, 3636u);
}

// Writing DIV mid-transfer moves the bits still to come onto the reset divider; when
// the clock bit was set the reset is a falling edge and sends one bit.
TEST_F(Timer, DivWriteDuringATransferRealignsItsBits) {
    struct Case {
        const char* name;
        u16 div_at_start;
        u32 cycles_before;  // run before the DIV write
        u32 remaining_after;
    };
    // With div at 0 at the start, the cycles run equal the divider value. At 300 bit 8 is set and
    // no bit has gone out, so the reset sends the first and seven remain. At 2570 five edges have
    // passed and bit 8 is clear, so three remain.
    const Case cases[] = {
        {"clock bit clear", 0x0000, 100, 8 * 512},           // 0x0064: eight bits to come
        {"clock bit set", 0x0000, 300, 7 * 512},             // 0x012C: the reset sends one
        {"after five bits", 0x0000, 5 * 512 + 10, 3 * 512},  // 0x0A0A, bit 8 clear
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        GBContext* c = make(0, 0);
        c->div_counter = t.div_at_start;
        gb_write8(c, 0xFF02, 0x81);
        gb_tick(c, t.cycles_before);
        // Confirms that the transfer is still running, as the remaining count is meaningful only
        // then.
        ASSERT_EQ(c->serial_active, 1);
        gb_write8(c, 0xFF04, 0x00);
        EXPECT_EQ(c->serial_cycles_remaining, t.remaining_after);
    }
    // The last bit sent by the reset itself completes the transfer at once.
    GBContext* c = make(0, 0);
    c->div_counter = 0;
    c->callbacks.serial_byte = collect_serial;
    g_serial_bytes.clear();
    c->io[GB_IO_SB] = 0x77;
    gb_write8(c, 0xFF02, 0x81);
    // 3884 cycles is 0x0F2C: the seventh edge was at 3584 and bit 8 is set again. The DIV write
    // therefore makes the eighth falling edge, and completion with its callback and interrupt
    // request happens inside the write, without another tick.
    gb_tick(c, 7 * 512 + 300);  // seven bits out, clock bit set
    ASSERT_EQ(c->serial_active, 1);
    gb_write8(c, 0xFF04, 0x00);
    EXPECT_EQ(c->serial_active, 0);
    EXPECT_EQ(g_serial_bytes, std::vector<u8>{0x77});
    EXPECT_EQ(c->io[GB_IO_IF] & GB_INT_SERIAL, GB_INT_SERIAL);
}

}  // namespace
