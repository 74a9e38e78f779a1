// Process-wide audio throughput statistics, in one-second windows of wall-clock time.
// The sound unit counts generated samples; the host's audio output counts queued,
// dropped and underrun samples and the ring's fill.
#pragma once

#include "core/types.h"

struct GBAudioStats {
    u32 window_generated;   // samples made by the sound unit in the current window
    u32 window_queued;      // frames published to the output ring in the current window
    u32 window_dropped;     // samples dropped because the ring was full
    u32 buffer_fill;        // frames in the ring at the last update
    u32 buffer_capacity;    // ring capacity in frames
    u32 buffer_fill_peak;   // largest fill seen
    float buffer_ms;        // fill in milliseconds at the device rate
    u32 sample_rate;        // device sample rate
    u64 window_start_ms;    // wall-clock start of the current window; 0 = none yet
    float measured_rate;    // samples per second of the last finished window
    u32 last_generated;     // counts of the last finished window
    u32 last_queued;
    u32 last_dropped;
    u32 window_underruns;   // device underruns reported in the current window
    u64 total_generated;    // since the last audio_stats_init
    u64 total_queued;
    u64 total_dropped;
    u64 total_underruns;
    u8 enabled;             // every counter update but the buffer's requires 1
    u8 log_to_console;      // print a line per window
};

extern GBAudioStats g_audio_stats;

void audio_stats_init();
void audio_stats_set_log_to_console(bool on);
void audio_stats_tick(u64 now_ms);
void audio_stats_print();
void audio_stats_update_buffer(u32 frames_in_ring, u32 ring_capacity, u32 device_sample_rate);
const char* audio_stats_get_summary();
