// The audio ring between two threads, as the sound unit and SDL's audio thread
// use it: millions of numbered frames go through, and every frame either arrives
// once and in order or is one of the counted drops; every silent frame the
// consumer sees is a counted underrun. Also built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/platform/audio_ring_fixture.h"

// SDL keeps an error buffer for every thread that calls into it and never frees
// those of threads that end; a sanitizer build's leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }

namespace {

// Frame number k as a pair whose right half is never 0, so no frame looks silent.
GBAudioFrame encode(u32 k) { return GBAudioFrame{static_cast<i16>(k & 0xFFFF), static_cast<i16>((k >> 16) + 1)}; }
u32 decode(const GBAudioFrame& f) { return (static_cast<u32>(f.right - 1) << 16) | static_cast<u16>(f.left); }

struct Rng {
    u32 state = 0x12345678;
    u32 next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

}  // namespace

TEST_F(AudioRingTest, AProducerAndAConsumerThreadLoseOnlyCountedFrames) {
    constexpr u32 kFrames = 3'000'000;
    // Two planned stalls make both limits certain rather than left to the machine's
    // timing: the device stops while the producer writes more than the ring holds
    // (the ring runs full), and the producer stops until the device has played
    // silence (the ring runs dry).
    constexpr u32 kDeviceStallAt = 500'000;
    constexpr u32 kDeviceStallFrames = GB_AUDIO_RING_FRAMES + 4096;
    constexpr u32 kProducerStallAt = 2'000'000;
    std::atomic<bool> producer_done{false};
    std::atomic<bool> device_stalled{false};
    std::atomic<bool> producer_waits_for_silence{false};
    std::atomic<bool> silence_played{false};
    std::vector<u32> received;
    received.reserve(kFrames);
    u64 silent = 0;

    std::thread consumer([&] {
        std::vector<GBAudioFrame> buffer(2048);
        Rng rng;
        for (;;) {
            while (device_stalled.load(std::memory_order_acquire)) std::this_thread::yield();
            const bool done = producer_done.load(std::memory_order_acquire);
            const bool waiting = producer_waits_for_silence.load(std::memory_order_acquire);
            const u32 frames = 1 + rng.next() % 2048;
            sdl_audio_callback(nullptr, reinterpret_cast<u8*>(buffer.data()),
                               static_cast<int>(frames * sizeof(GBAudioFrame)));
            bool any_silent = false;
            for (u32 i = 0; i < frames; ++i) {
                if (buffer[i].left == 0 && buffer[i].right == 0) {
                    ++silent;
                    any_silent = true;
                } else {
                    received.push_back(decode(buffer[i]));
                }
            }
            if (waiting && any_silent) silence_played.store(true, std::memory_order_release);
            if (done && audio_ring_fill() == 0) break;
        }
    });
    std::thread producer([&] {
        for (u32 k = 0; k < kFrames; ++k) {
            if (k == kDeviceStallAt) device_stalled.store(true, std::memory_order_release);
            if (k == kDeviceStallAt + kDeviceStallFrames) device_stalled.store(false, std::memory_order_release);
            if (k == kProducerStallAt) {
                publish_audio_write_batch();
                producer_waits_for_silence.store(true, std::memory_order_release);
                while (!silence_played.load(std::memory_order_acquire)) std::this_thread::yield();
                producer_waits_for_silence.store(false, std::memory_order_release);
            }
            const GBAudioFrame f = encode(k);
            on_audio_sample(nullptr, f.left, f.right);
        }
        publish_audio_write_batch();
        update_audio_stats_from_ring();  // the main thread's part
        producer_done.store(true, std::memory_order_release);
    });
    producer.join();
    consumer.join();
    update_audio_stats_from_ring();

    for (size_t i = 1; i < received.size(); ++i) {
        ASSERT_LT(received[i - 1], received[i]) << "frame " << i << " repeated or out of order";
    }
    if (!received.empty()) {
        EXPECT_LT(received.back(), kFrames);
    }
    EXPECT_EQ(received.size() + g_audio_stats.total_dropped, kFrames);
    EXPECT_EQ(received.size(), g_audio_stats.total_queued);
    EXPECT_EQ(silent, g_audio_underruns.load());
    EXPECT_EQ(silent, g_audio_stats.total_underruns);
    EXPECT_GT(g_audio_stats.total_dropped, 0u) << "the ring never ran full";
    EXPECT_GT(silent, 0u) << "the ring never ran dry";
}

TEST_F(AudioRingTest, MuteAndVolumeChangesApplyToWholeCallbacks) {
    std::atomic<bool> stop{false};
    std::atomic<u32> mixed_callbacks{0};
    std::atomic<u32> callbacks{0};
    std::thread consumer([&] {
        std::vector<GBAudioFrame> buffer(512);
        while (!stop.load(std::memory_order_acquire)) {
            sdl_audio_callback(nullptr, reinterpret_cast<u8*>(buffer.data()),
                               static_cast<int>(buffer.size() * sizeof(GBAudioFrame)));
            // The settings are read once per callback: all sounding frames agree.
            i16 seen = 0;
            for (const GBAudioFrame& f : buffer) {
                if (f.left == 0) continue;
                if (seen == 0) seen = f.left;
                if (f.left != seen) {
                    mixed_callbacks.fetch_add(1);
                    break;
                }
            }
            callbacks.fetch_add(1);
        }
    });
    for (u32 k = 0; k < 400000; ++k) {
        on_audio_sample(nullptr, 1000, 1000);
        if (k % 4096 == 0) {
            const u32 step = k / 4096;
            set_audio_muted(step % 3 == 2);
            set_audio_volume_percent(step % 2 == 0 ? 100 : 50);
        }
    }
    while (callbacks.load() < 100) std::this_thread::yield();
    stop.store(true, std::memory_order_release);
    consumer.join();
    EXPECT_EQ(mixed_callbacks.load(), 0u);
}
