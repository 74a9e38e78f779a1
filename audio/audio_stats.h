// Process-wide audio throughput statistics.
#pragma once

#include "core/types.h"

void audio_stats_init();
void audio_stats_set_log_to_console(bool on);
void audio_stats_tick(u64 now_ms);
void audio_stats_print();
void audio_stats_update_buffer(u32 frames_in_ring, u32 ring_capacity, u32 device_sample_rate);
const char* audio_stats_get_summary();
