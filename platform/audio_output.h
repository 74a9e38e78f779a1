// Audio output: the sample ring between the sound unit and the audio device, the
// device choice and the output settings the preferences store.
//
// Two threads meet here. The main thread produces (on_audio_sample), publishes,
// resets and changes settings; SDL's audio thread consumes (sdl_audio_callback).
// They share only the published write index, the read index, the underrun count,
// the mute flag and the volume, each as one whole value with release stores and
// acquire loads; ring frames are written only outside the span the consumer may
// read, so nothing is locked while running. Only a reset takes the device lock.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <SDL.h>

#include "core/types.h"

struct GBContext;

constexpr u32 GB_AUDIO_RING_FRAMES = 16384;
constexpr u32 GB_AUDIO_RING_MASK = GB_AUDIO_RING_FRAMES - 1;
constexpr u32 GB_AUDIO_OUTPUT_RATE = 44100;
constexpr u32 GB_AUDIO_DEVICE_FRAMES = 2048;   // frames per callback asked of the device
constexpr u32 GB_AUDIO_PUBLISH_FRAMES = 32;    // frames per publication of the write index
constexpr u32 GB_AUDIO_MAX_START_FRAMES = 8192;
constexpr u32 GB_AUDIO_MIN_START_FRAMES = 512;  // floor when the device reports no buffer size

struct GBAudioFrame {
    i16 left;
    i16 right;
};

// Settings (the preferences file stores them).
extern bool g_audio_output_enabled;
extern bool g_audio_muted;
extern u32 g_audio_latency_ms;
extern i32 g_audio_volume_percent;
extern std::string g_audio_target_device_name;  // empty: the system default device
extern std::string g_audio_active_device_name;  // "System Default" for the default; empty while closed
extern std::vector<std::string> g_audio_output_devices;
extern SDL_AudioDeviceID g_audio_device;        // 0 = none
extern bool g_audio_started;                    // the ring reached the start threshold since the last reset

// The ring and its positions (indices 0..16,383; one frame always stays free).
extern GBAudioFrame g_audio_ring[GB_AUDIO_RING_FRAMES];
extern u32 g_audio_producer_write_pos;          // main thread only
extern u32 g_audio_pending_write_frames;        // written since the last publication
extern std::atomic<u32> g_audio_write_pos;      // published by the main thread
extern std::atomic<u32> g_audio_read_pos;       // advanced by the audio thread
extern std::atomic<u64> g_audio_underruns;      // silent frames the callback supplied
extern u64 g_audio_reported_underruns;          // part of the underruns already in the statistics

// The open device (44,100 / 0 / 0 / 0 while closed).
extern u32 g_audio_device_sample_rate;
extern u32 g_audio_device_buffer_samples;
extern u32 g_audio_start_threshold;
extern u32 g_audio_low_watermark;

struct GBAudioThresholds {
    u32 start;          // frames in the ring before playback starts
    u32 low_watermark;  // below this, once started, pacing lets the machine run ahead
};
// Start threshold min(8,192, max(ceil(rate x latency / 1000), frames per callback));
// a rate of 0 counts as 44,100 and 0 frames per callback as 512.
GBAudioThresholds audio_output_thresholds(u32 sample_rate, u32 latency_ms, u32 frames_per_callback);
// Recomputes the thresholds from the latency setting and the open device's figures.
void update_audio_output_thresholds();

// Setting changes the audio thread sees at its next callback.
void set_audio_muted(bool muted);
void set_audio_volume_percent(i32 percent);

// Slot 1 of the host callback record.
void on_audio_sample(GBContext* ctx, i16 left, i16 right);
// SDL's device callback, on the audio thread.
void sdl_audio_callback(void* user, u8* stream, int length);
bool audio_output_should_run();
void publish_audio_write_batch();
void reset_audio_output_buffer(bool keep_statistics);
void refresh_audio_device_pause_state();
void update_audio_stats_from_ring();
// Frames waiting in the ring, from the published positions.
u32 audio_ring_fill();
// Output runs, has started and the ring holds fewer frames than the low watermark:
// pacing skips its wait so that the machine refills the ring.
bool audio_ring_needs_refill();
void refresh_audio_output_devices();
bool open_audio_output_device(const char* name, bool keep_statistics);
void reopen_audio_output_device(bool keep_statistics);
void close_audio_output_device();
