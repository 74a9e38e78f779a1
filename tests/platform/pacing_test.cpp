// Pacing arithmetic and the effective speed.
#include <gtest/gtest.h>

#include "platform/pacing.h"

TEST(PacingTicks, OneFrameAtTenMegahertz) {
    // 70224 * 10000000 * 100 divided by 4194304 * 100 gives 167427, remainder 26419200. A higher
    // speed enlarges the divisor, so 500 % needs a fifth of the ticks.
    const GBPacingTicks at100 = pacing_ticks(70224, 10000000, 100, 0);
    EXPECT_EQ(at100.ticks, 167427u);
    EXPECT_EQ(at100.remainder, 26419200u);
    EXPECT_EQ(pacing_ticks(70224, 10000000, 500, 0).ticks, 33485u);
    EXPECT_EQ(pacing_ticks(70224, 10000000, 250, 0).ticks, 66970u);
}

TEST(PacingTicks, TheRemainderCarriesSoTheLongRunRateIsExact) {
    // 4,194,304 cycles at 100 % are one second: 10,000,000 ticks, whatever the slicing.
    u64 remainder = 0;
    u64 total = 0;
    u64 cycles_left = 4194304ull * 3;
    while (cycles_left > 0) {
        // There are 179 full slices and a last one of 12816 cycles. Dropping the remainders would
        // lose a fraction of a tick each time and end at 29999988, 12 ticks short.
        const u32 slice = cycles_left >= 70224 ? 70224 : static_cast<u32>(cycles_left);
        const GBPacingTicks step = pacing_ticks(slice, 10000000, 100, remainder);
        total += step.ticks;
        remainder = step.remainder;
        cycles_left -= slice;
    }
    EXPECT_EQ(total, 30000000u);
}

TEST(PacingTicks, ASliceShorterThanATickStillTakesOne) {
    const GBPacingTicks step = pacing_ticks(1, 1000, 100, 0);
    EXPECT_EQ(step.ticks, 1u);
    EXPECT_EQ(step.remainder, 100000u);  // N itself
}

TEST(EffectiveSpeed, ShortcutsAndSettings) {
    struct Case {
        int setting;
        bool fast_forward;
        bool max_speed;
        int expected;
    } cases[] = {
        {100, false, false, 100}, {0, false, false, 100},  {-20, false, false, 100}, {100, true, false, 250},
        {300, true, false, 300},  {300, false, true, 500}, {50, true, true, 500},    {75, false, false, 75},
    };
    // A setting of zero or less counts as 100, which also keeps the speed usable as a divisor.
    for (const Case& c : cases) {
        g_speed_percent = c.setting;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        EXPECT_EQ(effective_speed_percent(), c.expected) << c.setting;
    }
    // These globals are shared by the whole test program, so they go back to their defaults.
    g_speed_percent = 100;
    g_fast_forward_active = false;
    g_max_speed_mode = false;
}
