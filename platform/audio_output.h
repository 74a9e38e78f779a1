// Audio output: the sample ring between the sound unit and the audio device, the
// device choice and the output settings the preferences store.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <SDL.h>

#include "core/types.h"

struct GBContext;

constexpr u32 GB_AUDIO_RING_FRAMES = 16384;

extern bool g_audio_output_enabled;
extern bool g_audio_muted;
extern u32 g_audio_latency_ms;
extern i32 g_audio_volume_percent;
extern std::string g_audio_target_device_name;
extern std::string g_audio_active_device_name;
extern std::vector<std::string> g_audio_output_devices;
extern SDL_AudioDeviceID g_audio_device;
extern bool g_audio_started;                    // the ring reached the start threshold since the last reset
extern std::atomic<u64> g_audio_underruns;      // silent frames the callback supplied

// The open device (44,100 / 0 / 0 / 0 while closed).
extern u32 g_audio_device_sample_rate;
extern u32 g_audio_device_buffer_samples;
extern u32 g_audio_start_threshold;
extern u32 g_audio_low_watermark;

// Recomputes the thresholds from the latency setting and the open device's figures.
void update_audio_output_thresholds();

// Setting changes the audio thread sees at its next callback.
void set_audio_muted(bool muted);
void set_audio_volume_percent(i32 percent);

// Slot 1 of the host callback record.
void on_audio_sample(GBContext* ctx, i16 left, i16 right);
void sdl_audio_callback(void* user, u8* stream, int length);
bool audio_output_should_run();
void publish_audio_write_batch();
void reset_audio_output_buffer(bool keep_statistics);
void refresh_audio_device_pause_state();
void update_audio_stats_from_ring();
// Frames waiting in the ring.
u32 audio_ring_fill();
// Below the low watermark once playback has started: pacing skips its wait.
bool audio_ring_needs_refill();
void refresh_audio_output_devices();
bool open_audio_output_device(const char* name, bool keep_statistics);
void reopen_audio_output_device(bool keep_statistics);
void close_audio_output_device();
