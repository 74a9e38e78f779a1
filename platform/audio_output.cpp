// Audio output: a single-producer, single-consumer ring of 16,384 stereo frames
// between the sound unit (main thread) and SDL's audio device callback (audio
// thread), the pause rule, the statistics feed and the device handling.
#include "platform/audio_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/audio_stats.h"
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

GBAudioFrame g_audio_ring[GB_AUDIO_RING_FRAMES];
u32 g_audio_producer_write_pos = 0;
u32 g_audio_pending_write_frames = 0;
std::atomic<u32> g_audio_write_pos{0};
std::atomic<u32> g_audio_read_pos{0};
std::atomic<u64> g_audio_underruns{0};
u64 g_audio_reported_underruns = 0;

u32 g_audio_device_sample_rate = GB_AUDIO_OUTPUT_RATE;
u32 g_audio_device_buffer_samples = 0;
u32 g_audio_start_threshold = 0;
u32 g_audio_low_watermark = 0;

namespace {

constexpr u32 kBytesPerFrame = sizeof(GBAudioFrame);

// The mute flag and the volume are plain settings of the main thread; the audio
// thread reads each once per callback, so both sides go through atomic views.
bool load_muted() { return std::atomic_ref<bool>(g_audio_muted).load(std::memory_order_acquire); }
i32 load_volume() { return std::atomic_ref<i32>(g_audio_volume_percent).load(std::memory_order_acquire); }

i16 scale_sample(i16 sample, i32 volume) {
    const i64 scaled = static_cast<i64>(sample) * volume / 100;  // truncates toward zero
    return static_cast<i16>(std::clamp<i64>(scaled, -32768, 32767));
}

// One contiguous run of frames from the ring into the device buffer.
void copy_run(u8* out, const GBAudioFrame* frames, u32 count, bool silent, i32 volume) {
    if (silent) {
        std::memset(out, 0, count * kBytesPerFrame);
    } else if (volume == 100) {
        std::memcpy(out, frames, count * kBytesPerFrame);
    } else {
        for (u32 i = 0; i < count; ++i) {
            const GBAudioFrame scaled{scale_sample(frames[i].left, volume), scale_sample(frames[i].right, volume)};
            std::memcpy(out + i * kBytesPerFrame, &scaled, kBytesPerFrame);
        }
    }
}

void count_dropped_sample() {
    if (g_audio_stats.enabled != 1) return;
    ++g_audio_stats.window_dropped;
    ++g_audio_stats.total_dropped;
}

}  // namespace

GBAudioThresholds audio_output_thresholds(u32 sample_rate, u32 latency_ms, u32 frames_per_callback) {
    const u64 rate = sample_rate != 0 ? sample_rate : GB_AUDIO_OUTPUT_RATE;
    // In 64 bits: the latency setting has no upper bound.
    const u64 latency_frames = (rate * latency_ms + 999) / 1000;
    const u64 floor = frames_per_callback != 0 ? frames_per_callback : GB_AUDIO_MIN_START_FRAMES;
    const u32 start = static_cast<u32>(std::min<u64>(GB_AUDIO_MAX_START_FRAMES, std::max(latency_frames, floor)));
    return GBAudioThresholds{start, std::max<u32>(1, start / 2)};
}

void update_audio_output_thresholds() {
    const GBAudioThresholds t =
        audio_output_thresholds(g_audio_device_sample_rate, g_audio_latency_ms, g_audio_device_buffer_samples);
    g_audio_start_threshold = t.start;
    g_audio_low_watermark = t.low_watermark;
}

void set_audio_muted(bool muted) { std::atomic_ref<bool>(g_audio_muted).store(muted, std::memory_order_release); }

void set_audio_volume_percent(i32 percent) {
    std::atomic_ref<i32>(g_audio_volume_percent).store(percent, std::memory_order_release);
}

bool audio_output_should_run() {
    const int speed = g_speed_percent <= 0 ? 100 : g_speed_percent;
    return g_audio_device != 0 && g_audio_output_enabled && !g_benchmark_mode && !g_app_suspended &&
           speed == 100 && !g_fast_forward_active && !g_max_speed_mode;
}

void on_audio_sample(GBContext*, i16 left, i16 right) {
    // Output that should not run (paused, no device) drops pairs without counting them.
    if (!audio_output_should_run()) return;
    const u32 next = (g_audio_producer_write_pos + 1) & GB_AUDIO_RING_MASK;
    if (next == g_audio_read_pos.load(std::memory_order_acquire)) {
        publish_audio_write_batch();
        count_dropped_sample();
        return;
    }
    g_audio_ring[g_audio_producer_write_pos] = GBAudioFrame{left, right};
    g_audio_producer_write_pos = next;
    if (++g_audio_pending_write_frames >= GB_AUDIO_PUBLISH_FRAMES) publish_audio_write_batch();
}

void publish_audio_write_batch() {
    if (g_audio_pending_write_frames == 0) return;
    g_audio_write_pos.store(g_audio_producer_write_pos, std::memory_order_release);
    if (g_audio_stats.enabled == 1) {
        g_audio_stats.window_queued += g_audio_pending_write_frames;
        g_audio_stats.total_queued += g_audio_pending_write_frames;
    }
    g_audio_pending_write_frames = 0;
    if (!g_audio_started && audio_ring_fill() >= g_audio_start_threshold) {
        g_audio_started = true;
        refresh_audio_device_pause_state();
    }
}

void sdl_audio_callback(void*, u8* stream, int length) {
    if (stream == nullptr || length <= 0) return;
    const u32 frames = static_cast<u32>(length) / kBytesPerFrame;
    const bool muted = load_muted();
    const i32 volume = load_volume();
    const u32 write = g_audio_write_pos.load(std::memory_order_acquire);
    const u32 read = g_audio_read_pos.load(std::memory_order_relaxed);  // only this thread stores it
    const u32 fill = (write - read) & GB_AUDIO_RING_MASK;
    const u32 n = std::min(fill, frames);
    const bool silent = muted || volume == 0;

    const u32 first = std::min(n, GB_AUDIO_RING_FRAMES - read);
    copy_run(stream, &g_audio_ring[read], first, silent, volume);
    copy_run(stream + first * kBytesPerFrame, &g_audio_ring[0], n - first, silent, volume);

    if (static_cast<u32>(length) > n * kBytesPerFrame) {
        // The ring ran dry: silence for the rest, and playback carries on with
        // whatever arrives next.
        std::memset(stream + n * kBytesPerFrame, 0, static_cast<u32>(length) - n * kBytesPerFrame);
        if (n < frames) g_audio_underruns.fetch_add(frames - n, std::memory_order_acq_rel);
    }
    g_audio_read_pos.store((read + n) & GB_AUDIO_RING_MASK, std::memory_order_release);
}

void refresh_audio_device_pause_state() {
    if (g_audio_device == 0) return;
    const bool play = audio_output_should_run() && g_audio_started;
    SDL_PauseAudioDevice(g_audio_device, play ? 0 : 1);
}

void reset_audio_output_buffer(bool keep_statistics) {
    // The lock keeps the callback out while every index goes back to 0.
    const SDL_AudioDeviceID device = g_audio_device;
    if (device != 0) SDL_LockAudioDevice(device);
    g_audio_write_pos.store(0, std::memory_order_release);
    g_audio_read_pos.store(0, std::memory_order_release);
    g_audio_producer_write_pos = 0;
    g_audio_pending_write_frames = 0;
    std::memset(g_audio_ring, 0, sizeof(g_audio_ring));
    g_audio_started = false;
    if (!keep_statistics) {
        g_audio_underruns.store(0, std::memory_order_release);
        g_audio_reported_underruns = 0;
    }
    update_audio_stats_from_ring();
    refresh_audio_device_pause_state();
    if (device != 0) SDL_UnlockAudioDevice(device);
}

void update_audio_stats_from_ring() {
    const u64 underruns = g_audio_underruns.load(std::memory_order_acquire);
    if (underruns != g_audio_reported_underruns) {
        const u64 added = std::min<u64>(underruns - g_audio_reported_underruns, 0xFFFFFFFFu);
        if (g_audio_stats.enabled == 1) {
            g_audio_stats.window_underruns += static_cast<u32>(added);
            g_audio_stats.total_underruns += added;
        }
        g_audio_reported_underruns = underruns;
    }
    audio_stats_update_buffer(audio_ring_fill(), GB_AUDIO_RING_FRAMES, g_audio_device_sample_rate);
}

u32 audio_ring_fill() {
    const u32 write = g_audio_write_pos.load(std::memory_order_acquire);
    const u32 read = g_audio_read_pos.load(std::memory_order_acquire);
    return (write - read) & GB_AUDIO_RING_MASK;
}

bool audio_ring_needs_refill() {
    return audio_output_should_run() && g_audio_started && audio_ring_fill() < g_audio_low_watermark;
}

void refresh_audio_output_devices() {
    g_audio_output_devices.clear();
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name != nullptr && name[0] != '\0') g_audio_output_devices.emplace_back(name);
    }
}

bool open_audio_output_device(const char* name, bool keep_statistics) {
    SDL_AudioSpec wanted{};
    wanted.freq = static_cast<int>(GB_AUDIO_OUTPUT_RATE);
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = static_cast<Uint16>(GB_AUDIO_DEVICE_FRAMES);
    wanted.callback = sdl_audio_callback;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to whatever the hardware takes.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 0, &wanted, &obtained, 0);
    if (device == 0) {
        g_audio_device = 0;
        return false;
    }
    g_audio_device = device;  // opens paused
    g_audio_device_sample_rate = obtained.freq > 0 ? static_cast<u32>(obtained.freq) : 0;
    g_audio_device_buffer_samples = obtained.samples;
    g_audio_active_device_name = (name != nullptr && name[0] != '\0') ? name : "System Default";
    update_audio_output_thresholds();
    reset_audio_output_buffer(keep_statistics);
    std::fprintf(stderr,
                 "[SDL] Audio initialized: %d Hz, %d channels, device '%s', buffer %d samples, target "
                 "latency %u ms\n",
                 obtained.freq, static_cast<int>(obtained.channels), g_audio_active_device_name.c_str(),
                 static_cast<int>(obtained.samples), g_audio_latency_ms);
    return true;
}

void reopen_audio_output_device(bool keep_statistics) {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    close_audio_output_device();
    if (!g_audio_target_device_name.empty() &&
        !open_audio_output_device(g_audio_target_device_name.c_str(), keep_statistics)) {
        std::fprintf(stderr, "[SDL] Failed to open requested audio device '%s': %s. Falling back to default output.\n",
                     g_audio_target_device_name.c_str(), SDL_GetError());
    }
    if (g_audio_device == 0 && !open_audio_output_device(nullptr, keep_statistics)) {
        std::fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
    }
}

void close_audio_output_device() {
    if (g_audio_device != 0) SDL_CloseAudioDevice(g_audio_device);
    g_audio_device = 0;
    g_audio_started = false;
    g_audio_start_threshold = 0;
    g_audio_low_watermark = 0;
    g_audio_device_sample_rate = GB_AUDIO_OUTPUT_RATE;
    g_audio_device_buffer_samples = 0;
    g_audio_active_device_name.clear();
}
