// Frame pacing: cycles become performance-counter ticks at the effective speed,
// and the host sleeps coarsely, then spins, until the scheduled moment.
#include "platform/pacing.h"

#include <SDL.h>

#include "audio/audio_stats.h"
#include "platform/audio_output.h"
#include "platform/host.h"
#include "platform/platform_sdl.h"
#include "platform/video.h"

i32 g_speed_percent = 100;
bool g_fast_forward_active = false;
bool g_max_speed_mode = false;

namespace {

// Game Boy clock rate. A 70224-cycle frame lasts 70224 / 4194304 s, about 16.74 ms at 100 percent.
constexpr u64 kCyclesPerSecond = 4194304;
// Deadline in counter ticks; 0 until the first paced call.
u64 next_frame_time = 0;
u64 frame_remainder = 0;

}  // namespace

// Maximum speed wins over fast forward, and fast forward never slows a faster setting: 100 becomes
// 250, 300 stays 300.
int effective_speed_percent() {
    if (g_max_speed_mode) return 500;
    const int setting = g_speed_percent > 0 ? g_speed_percent : 100;
    if (g_fast_forward_active) return setting > 250 ? setting : 250;
    return setting;
}

// The remainder counts fractions of a tick in units of 1/divisor. With 70224 cycles, a 10 MHz
// counter and 100 percent, this gives 167427 ticks and carries 26419200 of 419430400.
GBPacingTicks pacing_ticks(u32 cycles, u64 frequency, int speed_percent, u64 remainder) {
    const u64 divisor = static_cast<u64>(speed_percent) * kCyclesPerSecond;
    const u64 n = static_cast<u64>(cycles) * frequency * 100u + remainder;
    if (n >= divisor) return GBPacingTicks{n / divisor, n % divisor};
    return GBPacingTicks{1, n};
}

void gb_platform_vsync(u32 cycles) {
    if (cycles == 0) cycles = 70224;
    // Returns before the schedule is touched, so time spent suspended shows up as lateness on the
    // next paced call.
    if (g_benchmark_mode || g_app_suspended) {
        g_last_timing.cycles = cycles;
        g_last_timing.vsync_ms = 0.0;
        return;
    }
    const u64 frequency = SDL_GetPerformanceFrequency();
    u64 now = SDL_GetPerformanceCounter();
    const GBPacingTicks step = pacing_ticks(cycles, frequency, effective_speed_percent(), frame_remainder);
    frame_remainder = step.remainder;
    const double wait_start_ms = platform_now_ms();
    // Steps from the previous deadline rather than from now, so oversleeping does not accumulate.
    next_frame_time = (next_frame_time != 0 ? next_frame_time : now) + step.ticks;

    // A ring short of samples skips the wait so emulation can produce more.
    if (!audio_ring_needs_refill() && frequency != 0) {
        while (now < next_frame_time) {
            const u64 remaining_us = (next_frame_time - now) * 1000000u / frequency;
            // Leaves at least 2 ms for oversleep: 16742 us sleeps 14 ms. Below 1501 us the loop
            // spins.
            if (remaining_us >= 4001) {
                SDL_Delay(static_cast<u32>(remaining_us / 1000 - 2));
            } else if (remaining_us >= 1501) {
                SDL_Delay(1);
            } else {
                break;
            }
            now = SDL_GetPerformanceCounter();
        }
        while (now < next_frame_time) now = SDL_GetPerformanceCounter();
        now = SDL_GetPerformanceCounter();
    }

    // More than three steps late, the schedule restarts at now instead of rushing frames to catch
    // up.
    if (now > next_frame_time + 3 * step.ticks) {
        next_frame_time = now;
        frame_remainder = 0;
    }

    update_audio_stats_from_ring();
    audio_stats_tick(SDL_GetTicks64());

    g_last_timing.cycles = cycles;
    g_last_timing.vsync_ms = platform_now_ms() - wait_start_ms;
    g_timing_vsync_total += g_last_timing.vsync_ms;
    ++g_timing_frame_count;
}
