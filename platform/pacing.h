// Frame pacing and speed control.
#pragma once

#include "core/types.h"

extern i32 g_speed_percent;      // 10..500 from the menu; 0 or below counts as 100
extern bool g_fast_forward_active;
extern bool g_max_speed_mode;

// 500 in maximum-speed mode; else the setting, at least 250 while fast forward is held.
int effective_speed_percent();

struct GBPacingTicks {
    u64 ticks;      // counter ticks the cycles last at the speed (at least 1)
    u64 remainder;  // carried into the next call
};
// Converts cycles at 4,194,304 Hz and a speed in percent into counter ticks of a
// counter running at frequency, carrying the fraction of a tick.
GBPacingTicks pacing_ticks(u32 cycles, u64 frequency, int speed_percent, u64 remainder);
