// Audio throughput statistics: window bookkeeping, the per-window line and the
// overlay's two-line summary.
#include "audio/audio_stats.h"

#include <cstdio>
#include <cstring>

// Turns running sample counts into figures for windows of at least one second. Counts gather in
// the window_ fields until audio_stats_tick closes the window, copying three of them to the last_
// fields and clearing all four. The ring's fill arrives separately through
// audio_stats_update_buffer, and both text outputs read the same unlocked global. Ticks do nothing
// until audio_stats_init has set enabled.
GBAudioStats g_audio_stats{};

namespace {
char g_stats_buffer[512];
}  // namespace

// Clears log_to_console too, so console logging has to be switched on after this call.
void audio_stats_init() {
    std::memset(&g_audio_stats, 0, sizeof(g_audio_stats));
    g_audio_stats.enabled = 1;
}

void audio_stats_set_log_to_console(bool on) { g_audio_stats.log_to_console = on ? 1 : 0; }

void audio_stats_tick(u64 now_ms) {
    GBAudioStats& s = g_audio_stats;
    if (s.enabled != 1) return;
    // The first tick only stamps the start; counts gathered before it stay in the first window.
    if (s.window_start_ms == 0) {
        s.window_start_ms = now_ms;
        return;
    }
    const u64 elapsed = now_ms - s.window_start_ms;
    if (elapsed < 1000) return;
    // Dividing by the real elapsed time corrects for late ticks: 44100 samples over 1050 ms give
    // 42000 Hz.
    s.measured_rate = static_cast<float>(s.window_generated) * 1000.0f / static_cast<float>(elapsed);
    s.last_generated = s.window_generated;
    s.last_queued = s.window_queued;
    s.last_dropped = s.window_dropped;
    // Must run before the resets, since the printed underrun count comes straight from
    // window_underruns.
    if (s.log_to_console == 1) audio_stats_print();
    s.window_generated = 0;
    s.window_queued = 0;
    s.window_dropped = 0;
    s.window_underruns = 0;
    s.window_start_ms = now_ms;
}

void audio_stats_print() {
    const GBAudioStats& s = g_audio_stats;
    std::printf(
        "[AUDIO] Rate: %.0f Hz (expected: 44100) | Generated: %u | Queued: %u | Dropped: %u | "
        "Buffer: %u/%u samples (%.1f ms) | Underruns: %u\n",
        static_cast<double>(s.measured_rate), s.last_generated, s.last_queued, s.last_dropped,
        s.buffer_fill, s.buffer_capacity, static_cast<double>(s.buffer_ms), s.window_underruns);
    // Adding 1 keeps the divisor above zero: 5 dropped with none generated prints 500.0%.
    if (s.last_dropped != 0) {
        // The divisor is computed in floating point so that a full window cannot wrap it to 0.
        const float percent = static_cast<float>(s.last_dropped) * 100.0f /
                              (static_cast<float>(s.last_generated) + 1.0f);
        std::printf("[AUDIO] WARNING: %.1f%% samples dropped!\n", static_cast<double>(percent));
    }
    if (s.buffer_ms < 10.0f) {
        std::printf("[AUDIO] WARNING: Low buffer (%.1f ms) - risk of underrun!\n",
                    static_cast<double>(s.buffer_ms));
    }
}

void audio_stats_update_buffer(u32 frames_in_ring, u32 ring_capacity, u32 device_sample_rate) {
    GBAudioStats& s = g_audio_stats;
    s.buffer_fill = frames_in_ring;
    s.buffer_capacity = ring_capacity;
    s.sample_rate = device_sample_rate;
    // A rate of 0 keeps the previous buffer_ms; otherwise 882 frames at 44100 Hz give 20 ms.
    if (device_sample_rate != 0) {
        s.buffer_ms = static_cast<float>(frames_in_ring) * 1000.0f / static_cast<float>(device_sample_rate);
    }
    if (frames_in_ring > s.buffer_fill_peak) s.buffer_fill_peak = frames_in_ring;
}

const char* audio_stats_get_summary() {
    const GBAudioStats& s = g_audio_stats;
    const char* status = "OK";
    // Drops outrank underruns, which outrank a low buffer, so one status shows at a time.
    if (s.last_dropped != 0) {
        status = "DROPS!";
    } else if (s.window_underruns != 0) {
        status = "XRUN";
    } else if (s.buffer_ms < 15.0f) {
        status = "LOW BUF";
    }
    const float drop_rate = s.last_generated != 0
                                ? static_cast<float>(s.last_dropped) * 100.0f / static_cast<float>(s.last_generated)
                                : 0.0f;
    // Mixes time spans: the dropped and underrun counts run since init, the drop rate covers the
    // last finished window.
    std::snprintf(g_stats_buffer, sizeof(g_stats_buffer),
                  "Audio: %.0f Hz | Buf: %.0f ms | Fill: %u/%u | %s\n"
                  "Dropped: %llu | Underruns: %llu | Drop Rate: %.2f%%",
                  static_cast<double>(s.measured_rate), static_cast<double>(s.buffer_ms), s.buffer_fill,
                  s.buffer_capacity, status, static_cast<unsigned long long>(s.total_dropped),
                  static_cast<unsigned long long>(s.total_underruns), static_cast<double>(drop_rate));
    // The next call overwrites this shared buffer, so copy the text to keep it.
    return g_stats_buffer;
}
