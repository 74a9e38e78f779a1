// Audio throughput statistics: windows, the per-window line and the summary.
#include <gtest/gtest.h>

#include <string>

#include "audio/audio_stats.h"

namespace {

// Checks the audio statistics through their two outlets, the global g_audio_stats and the text
// they produce. The tests write counters straight into the global, call one function, then compare
// fields or exact output. Time is passed in as milliseconds, so windows close without waiting.
// Since all tests share the one global, the fixture resets it around each of them.
class AudioStats : public ::testing::Test {
protected:
    void SetUp() override { audio_stats_init(); }
    // Resetting afterwards too keeps a disabled flag or leftover counts from reaching other tests
    // in the same program.
    void TearDown() override { audio_stats_init(); }

    // GoogleTest allows one stdout capture at a time, so this helper and tick must not be nested.
    static std::string print() {
        testing::internal::CaptureStdout();
        audio_stats_print();
        return testing::internal::GetCapturedStdout();
    }
    static std::string tick(u64 now) {
        testing::internal::CaptureStdout();
        audio_stats_tick(now);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(AudioStats, InitClearsEverythingAndEnables) {
    // Values that differ from the expected ones, so that the reset is visible.
    g_audio_stats.total_dropped = 5;
    g_audio_stats.log_to_console = 1;
    g_audio_stats.buffer_ms = 3.0f;
    audio_stats_init();
    EXPECT_EQ(g_audio_stats.enabled, 1);
    EXPECT_EQ(g_audio_stats.log_to_console, 0);
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);
    EXPECT_EQ(g_audio_stats.buffer_ms, 0.0f);
}

TEST_F(AudioStats, WindowsCloseAfterOneSecond) {
    audio_stats_set_log_to_console(true);
    EXPECT_EQ(tick(5000), "");  // starts the window
    EXPECT_EQ(g_audio_stats.window_start_ms, 5000u);
    g_audio_stats.window_generated = 44100;
    g_audio_stats.window_queued = 44000;
    g_audio_stats.window_dropped = 0;
    g_audio_stats.window_underruns = 2;
    audio_stats_update_buffer(2205, 16384, 44100);
    // 999 ms after the start the window is still open, so the last_ fields stay at zero.
    EXPECT_EQ(tick(5999), "");
    EXPECT_EQ(g_audio_stats.last_generated, 0u);

    // At exactly 1000 ms the window closes. 2205 samples at 44100 Hz give the 50.0 ms.
    EXPECT_EQ(tick(6000),
              "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 44100 | Queued: 44000 | Dropped: 0 | "
              "Buffer: 2205/16384 samples (50.0 ms) | Underruns: 2\n");
    EXPECT_EQ(g_audio_stats.last_generated, 44100u);
    EXPECT_EQ(g_audio_stats.last_queued, 44000u);
    // Closing moves the counts to the last_ fields, clears the window and starts the next one at
    // the closing time.
    EXPECT_EQ(g_audio_stats.window_generated, 0u);
    EXPECT_EQ(g_audio_stats.window_underruns, 0u);
    EXPECT_EQ(g_audio_stats.window_start_ms, 6000u);

    audio_stats_set_log_to_console(false);
    g_audio_stats.window_generated = 22050;
    // The rate divides by the time that really passed: 22050 samples over 2000 ms are 11025 per
    // second.
    EXPECT_EQ(tick(8000), "");  // two seconds: half the rate, no line
    EXPECT_FLOAT_EQ(g_audio_stats.measured_rate, 11025.0f);
}

TEST_F(AudioStats, NothingCountsWhileDisabled) {
    g_audio_stats.enabled = 0;
    // A disabled tick does not even open a window, so the start stays 0.
    audio_stats_tick(1000);
    EXPECT_EQ(g_audio_stats.window_start_ms, 0u);
    audio_stats_update_buffer(100, 16384, 44100);  // the buffer is recorded regardless
    EXPECT_EQ(g_audio_stats.buffer_fill, 100u);
}

TEST_F(AudioStats, Warnings) {
    g_audio_stats.last_generated = 990;
    g_audio_stats.last_dropped = 10;
    audio_stats_update_buffer(441, 16384, 44100);  // 10 ms: not low
    EXPECT_EQ(print(),
              "[AUDIO] Rate: 0 Hz (expected: 44100) | Generated: 990 | Queued: 0 | Dropped: 10 | "
              "Buffer: 441/16384 samples (10.0 ms) | Underruns: 0\n"
              "[AUDIO] WARNING: 1.0% samples dropped!\n");
    g_audio_stats.last_dropped = 0;
    // 100 samples at 44100 Hz last 2.27 ms, printed as 2.3. With no drops left, only the buffer
    // warning may follow.
    audio_stats_update_buffer(100, 16384, 44100);
    EXPECT_EQ(print(),
              "[AUDIO] Rate: 0 Hz (expected: 44100) | Generated: 990 | Queued: 0 | Dropped: 0 | "
              "Buffer: 100/16384 samples (2.3 ms) | Underruns: 0\n"
              "[AUDIO] WARNING: Low buffer (2.3 ms) - risk of underrun!\n");
    // A full window of generated samples must not wrap the divisor to zero.
    g_audio_stats.last_generated = 0xFFFFFFFFu;
    // 4294967295 plus 1 is 0 in 32 bits. The warning must appear even though the share rounds to
    // 0.0%.
    g_audio_stats.last_dropped = 1;
    audio_stats_update_buffer(44100, 16384, 44100);
    const std::string out = print();
    EXPECT_NE(out.find("[AUDIO] WARNING: 0.0% samples dropped!\n"), std::string::npos) << out;
}

TEST_F(AudioStats, UpdateBufferKeepsMillisecondsWithoutARate) {
    audio_stats_update_buffer(4410, 16384, 44100);
    EXPECT_FLOAT_EQ(g_audio_stats.buffer_ms, 100.0f);
    // A rate of 0 allows no conversion to milliseconds, so the earlier 100 ms stays while fill,
    // capacity and rate are updated. The peak keeps the larger fill, 4410.
    audio_stats_update_buffer(100, 8192, 0);
    EXPECT_FLOAT_EQ(g_audio_stats.buffer_ms, 100.0f);
    EXPECT_EQ(g_audio_stats.buffer_fill, 100u);
    EXPECT_EQ(g_audio_stats.buffer_capacity, 8192u);
    EXPECT_EQ(g_audio_stats.sample_rate, 0u);
    EXPECT_EQ(g_audio_stats.buffer_fill_peak, 4410u);
}

TEST_F(AudioStats, SummaryStatus) {
    // The status compares the unrounded value: 14.9 prints as 15 yet is low, while 15.0 is OK.
    // With nothing generated, the drop rate is 0.00%.
    g_audio_stats.buffer_ms = 14.9f;
    EXPECT_STREQ(audio_stats_get_summary(),
                 "Audio: 0 Hz | Buf: 15 ms | Fill: 0/0 | LOW BUF\nDropped: 0 | Underruns: 0 | Drop Rate: 0.00%");
    g_audio_stats.buffer_ms = 15.0f;
    EXPECT_NE(std::string(audio_stats_get_summary()).find("| OK\n"), std::string::npos);
    g_audio_stats.buffer_ms = 1.0f;
    // The buffer is low as well here, so an underrun outranks LOW BUF.
    g_audio_stats.window_underruns = 1;
    EXPECT_NE(std::string(audio_stats_get_summary()).find("| XRUN\n"), std::string::npos);
    // Drops outrank the underrun and the low buffer, both still set. The rate is 5 / 200 = 2.50%,
    // from the last window, whereas the counts printed beside it are the totals 7 and 3.
    g_audio_stats.last_dropped = 5;
    g_audio_stats.last_generated = 200;
    g_audio_stats.total_dropped = 7;
    g_audio_stats.total_underruns = 3;
    g_audio_stats.measured_rate = 44099.6f;
    g_audio_stats.buffer_fill = 3000;
    g_audio_stats.buffer_capacity = 16384;
    EXPECT_STREQ(audio_stats_get_summary(),
                 "Audio: 44100 Hz | Buf: 1 ms | Fill: 3000/16384 | DROPS!\n"
                 "Dropped: 7 | Underruns: 3 | Drop Rate: 2.50%");
}

}  // namespace
