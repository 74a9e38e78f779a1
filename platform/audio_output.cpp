// Audio output. This build opens no audio device: samples handed to the host are
// dropped as they are while output cannot run, and pacing never waits for the ring.
// The settings are kept so that the preferences and the menu can show them.
#include "platform/audio_output.h"

#include "platform/host.h"
#include "platform/pacing.h"

bool g_audio_output_enabled = true;
bool g_audio_muted = false;
u32 g_audio_latency_ms = 80;
i32 g_audio_volume_percent = 100;
std::string g_audio_target_device_name;
std::string g_audio_active_device_name;
std::vector<std::string> g_audio_output_devices;
SDL_AudioDeviceID g_audio_device = 0;
bool g_audio_started = false;
std::atomic<u64> g_audio_underruns{0};
u32 g_audio_device_sample_rate = 44100;
u32 g_audio_device_buffer_samples = 0;
u32 g_audio_start_threshold = 0;
u32 g_audio_low_watermark = 0;

// Without a device there is nothing to start: the thresholds stay 0.
void update_audio_output_thresholds() {}

void set_audio_muted(bool muted) { g_audio_muted = muted; }

void set_audio_volume_percent(i32 percent) { g_audio_volume_percent = percent; }

void on_audio_sample(GBContext*, i16, i16) {
    // Without an open device output does not run, and such pairs are not counted.
}

void sdl_audio_callback(void*, u8* stream, int length) {
    if (stream != nullptr && length > 0) SDL_memset(stream, 0, static_cast<size_t>(length));
}

bool audio_output_should_run() {
    const int speed = g_speed_percent <= 0 ? 100 : g_speed_percent;
    return g_audio_device != 0 && g_audio_output_enabled && !g_benchmark_mode && !g_app_suspended &&
           speed == 100 && !g_fast_forward_active && !g_max_speed_mode;
}

void publish_audio_write_batch() {}

void reset_audio_output_buffer(bool) { g_audio_started = false; }

void refresh_audio_device_pause_state() {}

void update_audio_stats_from_ring() {}

u32 audio_ring_fill() { return 0; }

bool audio_ring_needs_refill() { return false; }

void refresh_audio_output_devices() { g_audio_output_devices.clear(); }

bool open_audio_output_device(const char*, bool) { return false; }

void reopen_audio_output_device(bool) {}

void close_audio_output_device() {
    g_audio_device = 0;
    g_audio_started = false;
    g_audio_active_device_name.clear();
}
