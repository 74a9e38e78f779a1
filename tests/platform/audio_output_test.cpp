// The audio ring: thresholds, the producer's publication and drop rules, the
// device callback's copy, volume and underrun counting, the pause rule's inputs,
// resets and the statistics feed.
#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/audio_ring_fixture.h"

namespace {

// Frame k of a test stream: both halves non-zero and different.
GBAudioFrame numbered(u32 k) {
    // Both halves fit in 16 bits without wrapping up to k = 32,761; the tests here go no further
    // than 19,999.
    return GBAudioFrame{static_cast<i16>(k + 1), static_cast<i16>(-static_cast<i32>(k) - 7)};
}

// Frames enter through on_audio_sample, one call per frame. A call whose first is the end of the
// previous one continues the same stream, so a reader can check the order across both.
void push_numbered(u32 first, u32 count) {
    for (u32 k = first; k < first + count; ++k) {
        const GBAudioFrame f = numbered(k);
        on_audio_sample(nullptr, f.left, f.right);
    }
}

// One device callback asking for frames; returns what it wrote.
std::vector<GBAudioFrame> pull(u32 frames) {
    // The 0x5555 fill is neither silence nor a numbered frame, whose right half is negative here,
    // so a frame the callback left unwritten fails the comparison.
    std::vector<GBAudioFrame> out(frames, GBAudioFrame{0x5555, 0x5555});
    // The callback takes its length in bytes, not in frames.
    sdl_audio_callback(nullptr, reinterpret_cast<u8*>(out.data()), static_cast<int>(frames * sizeof(GBAudioFrame)));
    return out;
}

bool same(const GBAudioFrame& a, const GBAudioFrame& b) { return a.left == b.left && a.right == b.right; }

}  // namespace

// The start is the latency in frames, rounded up, raised to the device buffer size (512 if that is
// 0) and capped at 8,192. The low watermark is half of it, rounded down: 44,100 x 80 / 1,000 =
// 3,528, then 1,764. With 5 ms and no buffer size, 221 frames are raised to 512.
TEST(AudioThresholds, LatencyAndDeviceBufferGiveStartAndLowWatermark) {
    struct Case {
        u32 rate, latency_ms, frames_per_callback, start, low;
    } cases[] = {
        {44100, 80, 2048, 3528, 1764},
        {44100, 20, 2048, 2048, 1024},   // the device buffer is the floor
        {44100, 250, 2048, 8192, 4096},  // capped
        {44100, 20, 0, 882, 441},        // no device buffer size: floor 512
        {44100, 5, 0, 512, 256},
        {0, 80, 2048, 3528, 1764},       // rate 0 counts as 44,100
        {48000, 80, 1024, 3840, 1920},
        {44100, 1, 1, 45, 22},           // ceil(44.1)
        {44100, 0, 1, 1, 1},             // the low watermark is at least 1
        // 44,100 x 97,392 wraps in 32 bits to 19,904, which would give 2,048.
        {44100, 97392, 2048, 8192, 4096},
        {44100, 0xFFFFFFFFu, 2048, 8192, 4096},
    };
    for (const Case& c : cases) {
        const GBAudioThresholds t = audio_output_thresholds(c.rate, c.latency_ms, c.frames_per_callback);
        EXPECT_EQ(t.start, c.start) << c.rate << " Hz, " << c.latency_ms << " ms, " << c.frames_per_callback;
        EXPECT_EQ(t.low_watermark, c.low) << c.rate << " Hz, " << c.latency_ms << " ms, " << c.frames_per_callback;
    }
}

TEST_F(AudioRingTest, FramesArePublishedInBatchesOf32AndCountedAsQueued) {
    push_numbered(0, 31);
    // The fill covers published frames only; these 31 are still the producer's pending batch,
    // which the consumer cannot see.
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_EQ(g_audio_pending_write_frames, 31u);
    push_numbered(31, 1);
    EXPECT_EQ(audio_ring_fill(), 32u);
    EXPECT_EQ(g_audio_write_pos.load(), 32u);
    EXPECT_EQ(g_audio_stats.window_queued, 32u);
    EXPECT_EQ(g_audio_stats.total_queued, 32u);
    // The 32nd of these completes the second batch at 64; the last 8 stay pending until the
    // explicit publication below.
    push_numbered(32, 40);
    EXPECT_EQ(audio_ring_fill(), 64u);
    publish_audio_write_batch();
    EXPECT_EQ(audio_ring_fill(), 72u);
    EXPECT_EQ(g_audio_stats.total_queued, 72u);
    EXPECT_EQ(g_audio_stats.window_dropped, 0u);
}

TEST_F(AudioRingTest, PlaybackStartsAtTheThresholdAndPacingRefillsBelowTheLowWatermark) {
    // Follows from the fixture's 44,100 Hz, 80 ms and 2,048 frames; the numbers below rest on it.
    ASSERT_EQ(g_audio_start_threshold, 3528u);
    // Only 110 whole batches, 3,520 frames, are published at this point; the other 7 are pending.
    push_numbered(0, 3527);
    EXPECT_FALSE(g_audio_started);
    EXPECT_FALSE(audio_ring_needs_refill());  // not started: pacing waits as usual
    push_numbered(3527, 25);                  // the publication at 3,552 reaches 3,528
    EXPECT_TRUE(g_audio_started);
    EXPECT_FALSE(audio_ring_needs_refill());

    pull(3552 - 1764);  // 1,764 left: at the watermark
    EXPECT_FALSE(audio_ring_needs_refill());
    // One more frame leaves 1,763: a refill is due strictly below the watermark, not at it.
    pull(1);
    EXPECT_TRUE(audio_ring_needs_refill());
    g_speed_percent = 101;  // output does not run: no refill either
    EXPECT_FALSE(audio_ring_needs_refill());
}

TEST_F(AudioRingTest, ACallbackWithTooFewFramesPlaysThemThenSilenceAndCountsTheUnderrun) {
    // These are 48 whole batches, so nothing is pending. They stay below the start threshold of
    // 3,528, which the callback itself does not wait for.
    push_numbered(0, 1536);
    const std::vector<GBAudioFrame> out = pull(2048);
    for (u32 k = 0; k < 1536; ++k) ASSERT_TRUE(same(out[k], numbered(k))) << k;
    for (u32 k = 1536; k < 2048; ++k) ASSERT_TRUE(same(out[k], GBAudioFrame{0, 0})) << k;
    // Underruns are counted in frames, not in callbacks: 2,048 - 1,536 = 512. The read position
    // moves over real frames only, so the silence skips nothing that arrives later.
    EXPECT_EQ(g_audio_underruns.load(), 512u);
    EXPECT_EQ(g_audio_read_pos.load(), 1536u);
    // Playback does not wait for a refill: the next frames play as soon as they arrive.
    push_numbered(1536, 64);
    const std::vector<GBAudioFrame> next = pull(64);
    EXPECT_TRUE(same(next[0], numbered(1536)));
    EXPECT_TRUE(same(next[63], numbered(1599)));
    EXPECT_EQ(g_audio_underruns.load(), 512u);
}

TEST_F(AudioRingTest, TheCopyWrapsAroundTheEndOfTheRing) {
    push_numbered(0, 16000);
    // Reading everything leaves both positions at 16,000, close to the end of the ring, with room
    // for the next frames.
    pull(16000);
    push_numbered(16000, 1024);  // 384 frames to the end, 640 from the start
    // 17,024 masked with 16,383 is 640.
    EXPECT_EQ(g_audio_producer_write_pos, (16000u + 1024u) & GB_AUDIO_RING_MASK);
    const std::vector<GBAudioFrame> out = pull(1024);
    // A wrong split of the copy would show at k = 384, the first frame taken from the start of the
    // ring.
    for (u32 k = 0; k < 1024; ++k) ASSERT_TRUE(same(out[k], numbered(16000 + k))) << k;
    EXPECT_EQ(g_audio_read_pos.load(), 640u);
    EXPECT_EQ(g_audio_underruns.load(), 0u);
}

TEST_F(AudioRingTest, AFullRingPublishesAndDropsEachFurtherSample) {
    // Filling all 16,384 places would bring the write position back to the read position, which
    // means empty. Of these frames 511 batches, 16,352, are published.
    push_numbered(0, 16383);  // one frame always stays free
    EXPECT_EQ(g_audio_pending_write_frames, 31u);
    EXPECT_EQ(audio_ring_fill(), 16352u);
    push_numbered(16383, 1);
    EXPECT_EQ(audio_ring_fill(), 16383u);  // the pending frames went out
    EXPECT_EQ(g_audio_pending_write_frames, 0u);
    EXPECT_EQ(g_audio_stats.window_dropped, 1u);
    push_numbered(16384, 9);
    EXPECT_EQ(g_audio_stats.window_dropped, 10u);
    EXPECT_EQ(g_audio_stats.total_dropped, 10u);
    EXPECT_EQ(g_audio_stats.total_queued, 16383u);
    // Drops hit the newest samples: frames 0 to 16,382 come out, and 16,383 onward never entered
    // the ring.
    const std::vector<GBAudioFrame> out = pull(16383);
    EXPECT_TRUE(same(out[0], numbered(0)));
    EXPECT_TRUE(same(out[16382], numbered(16382)));
}

TEST_F(AudioRingTest, VolumeScalesAndClampsAndMuteStillConsumes) {
    // The sample times the volume over 100 is cut toward zero and clamped to 16 bits: -3 at 150
    // gives -4.5, so -4; 16,384 at 200 gives 32,768, so 32,767.
    struct Case {
        i32 volume;
        bool muted;
        GBAudioFrame in, out;
    } cases[] = {
        {100, false, {30000, -30000}, {30000, -30000}},
        {150, false, {30000, -30000}, {32767, -32768}},
        {150, false, {-3, 201}, {-4, 301}},
        {50, false, {-3, 3}, {-1, 1}},  // truncation toward zero
        {50, false, {-32768, 32767}, {-16384, 16383}},
        {200, false, {16384, -16385}, {32767, -32768}},
        {0, false, {12345, -12345}, {0, 0}},
        {100, true, {12345, -12345}, {0, 0}},
        {150, true, {30000, -30000}, {0, 0}},
    };
    for (const Case& c : cases) {
        // Each case starts at position 0, so the read position below is what this case consumed.
        // Passing true keeps the underrun count, so the check after the loop covers all the cases.
        reset_audio_output_buffer(true);
        set_audio_volume_percent(c.volume);
        set_audio_muted(c.muted);
        // 32 samples are exactly one batch, so they are published without an explicit call.
        for (int i = 0; i < 32; ++i) on_audio_sample(nullptr, c.in.left, c.in.right);
        const std::vector<GBAudioFrame> out = pull(32);
        EXPECT_EQ(out[31].left, c.out.left) << c.volume << (c.muted ? " muted" : "");
        EXPECT_EQ(out[31].right, c.out.right) << c.volume << (c.muted ? " muted" : "");
        // Muted frames leave the ring like sounding ones; if they stayed, unmuting would play old
        // sound.
        EXPECT_EQ(g_audio_read_pos.load(), 32u) << c.volume;
        EXPECT_EQ(audio_ring_fill(), 0u);
    }
    EXPECT_EQ(g_audio_underruns.load(), 0u);
}

TEST_F(AudioRingTest, WhileOutputShouldNotRunSamplesAreDroppedUncounted) {
    // The lambdas capture nothing, so they convert to plain function pointers; they change one
    // global each.
    struct Case {
        const char* what;
        void (*apply)();
    } cases[] = {
        {"speed 99", [] { g_speed_percent = 99; }},
        {"speed 101", [] { g_speed_percent = 101; }},
        {"fast forward", [] { g_fast_forward_active = true; }},
        {"maximum speed", [] { g_max_speed_mode = true; }},
        {"disabled", [] { g_audio_output_enabled = false; }},
        {"suspended", [] { g_app_suspended = true; }},
        {"benchmark", [] { g_benchmark_mode = true; }},
        {"no device", [] { g_audio_device = 0; }},
    };
    for (const Case& c : cases) {
        c.apply();
        EXPECT_FALSE(audio_output_should_run()) << c.what;
        // More frames than the ring holds: on the normal path both the queued and the dropped
        // count would rise.
        push_numbered(0, 20000);
        publish_audio_write_batch();
        EXPECT_EQ(audio_ring_fill(), 0u) << c.what;
        EXPECT_EQ(g_audio_stats.total_queued, 0u) << c.what;
        EXPECT_EQ(g_audio_stats.total_dropped, 0u) << c.what;
        restore_settings();
        // restore_settings leaves the device id alone, and the last case has cleared it.
        g_audio_device = kUnknownDevice;
    }
    // A speed setting of 0 or below counts as 100.
    g_speed_percent = 0;
    EXPECT_TRUE(audio_output_should_run());
    g_speed_percent = -5;
    EXPECT_TRUE(audio_output_should_run());
}

TEST_F(AudioRingTest, UnderrunsReachTheStatisticsOnceAndResetsKeepThemOnRequest) {
    // The ring is empty, so all 100 frames are underruns.
    pull(100);
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.window_underruns, 100u);
    EXPECT_EQ(g_audio_stats.total_underruns, 100u);
    update_audio_stats_from_ring();  // nothing new
    EXPECT_EQ(g_audio_stats.total_underruns, 100u);

    push_numbered(0, 64);
    reset_audio_output_buffer(true);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_EQ(g_audio_producer_write_pos, 0u);
    EXPECT_FALSE(g_audio_started);
    EXPECT_EQ(g_audio_underruns.load(), 100u);
    EXPECT_EQ(g_audio_stats.buffer_fill, 0u);
    EXPECT_TRUE(same(pull(1)[0], GBAudioFrame{0, 0}));  // the ring was zeroed
    EXPECT_EQ(g_audio_underruns.load(), 101u);

    // Both counters go back together, because the feed adds only what the count has gained since
    // the reported value.
    reset_audio_output_buffer(false);
    EXPECT_EQ(g_audio_underruns.load(), 0u);
    EXPECT_EQ(g_audio_reported_underruns, 0u);
    // The 101st underrun is not in here: no update ran between it and the reset.
    EXPECT_EQ(g_audio_stats.total_underruns, 100u);  // the statistics keep what they had
}

TEST_F(AudioRingTest, TheStatisticsTakeTheFillAndCapOneLargeUnderrunCount) {
    push_numbered(0, 96);
    // The fill in milliseconds uses this rate: 96 x 1,000 / 48,000 = 2.
    g_audio_device_sample_rate = 48000;
    // More than 32 bits can hold: the statistics stop at 4,294,967,295, while the reported value
    // keeps the full count, so the excess is not added by a later update.
    g_audio_underruns.store(5000000000ull);
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.buffer_fill, 96u);
    EXPECT_EQ(g_audio_stats.buffer_capacity, 16384u);
    EXPECT_EQ(g_audio_stats.sample_rate, 48000u);
    EXPECT_FLOAT_EQ(g_audio_stats.buffer_ms, 2.0f);
    EXPECT_EQ(g_audio_stats.window_underruns, 4294967295u);
    EXPECT_EQ(g_audio_stats.total_underruns, 4294967295u);
    EXPECT_EQ(g_audio_reported_underruns, 5000000000ull);

    // Counting off: the underruns are remembered but not added.
    g_audio_stats.enabled = 0;
    // Ten more underruns move the reported value only, so they would not arrive in a lump once
    // counting is on again.
    g_audio_underruns.store(5000000010ull);
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.total_underruns, 4294967295u);
    EXPECT_EQ(g_audio_reported_underruns, 5000000010ull);
}
