// The audio device through SDL's own drivers: the file-writing driver ("disk")
// plays the ring on SDL's audio thread into a file, so what a listener would hear
// can be read back; the silent driver ("dummy") has only a default device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_stats.h"
#include "platform/audio_output.h"
#include "platform/host.h"
#include "platform/pacing.h"

namespace {

// Takes the file as raw pairs of left and right samples. Bytes that do not fill a whole frame at
// the end are dropped, and a missing file gives an empty list.
std::vector<GBAudioFrame> read_frames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<GBAudioFrame> frames(bytes.size() / sizeof(GBAudioFrame));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(GBAudioFrame));
    return frames;
}

bool silent(const GBAudioFrame& f) { return f.left == 0 && f.right == 0; }

bool has_text(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The audio settings, ring and counters are globals shared by all tests in the program, so each
// test starts from the values in SetUp and TearDown stops the device and restores most of them.
class AudioDevice : public testing::Test {
protected:
    std::string dir;
    std::string file;

    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/corvane-audio-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        file = dir + "/out.raw";
        g_audio_output_enabled = true;
        set_audio_muted(false);
        set_audio_volume_percent(100);
        g_audio_latency_ms = 80;
        g_audio_target_device_name.clear();
        g_speed_percent = 100;
        g_fast_forward_active = false;
        g_max_speed_mode = false;
        audio_stats_init();
    }
    void TearDown() override {
        // The device closes first, so SDL's audio thread no longer draws from the ring when it is
        // reset and no longer writes to the folder removed at the end.
        close_audio_output_device();
        reset_audio_output_buffer(false);
        // Lets the next test choose another driver, and leaves the subsystem off for the test that
        // needs it off.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        g_audio_target_device_name.clear();
        set_audio_muted(false);
        set_audio_volume_percent(100);
        g_speed_percent = 100;
        g_fast_forward_active = false;
        std::filesystem::remove_all(dir);
    }

    void start_audio(const char* driver, const std::string& disk_file) {
        // SDL reads the driver name while the subsystem starts, so the variables must be set
        // before SDL_InitSubSystem.
        setenv("SDL_AUDIODRIVER", driver, 1);
        // A failed assertion here only returns from this helper; the calling test goes on and
        // meets the failure at its own checks.
        setenv("SDL_DISKAUDIOFILE", disk_file.c_str(), 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }

    // Standard error of one reopen.
    static std::string reopen(bool keep) {
        testing::internal::CaptureStderr();
        reopen_audio_output_device(keep);
        return testing::internal::GetCapturedStderr();
    }

    // Waits until both the ring and the batch not yet handed to it are empty, and gives false at
    // the deadline. A batch left unpublished is never played, so callers publish it first.
    static bool wait_until_played(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (audio_ring_fill() != 0 || g_audio_pending_write_frames != 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The device writes the last buffer after its callback returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return true;
    }
};

}  // namespace

TEST_F(AudioDevice, OpensPausedAndPlaysOnlyOnceStartedAndWhileOutputShouldRun) {
    start_audio("disk", file);
    const std::string err = reopen(false);
    EXPECT_TRUE(has_text(err, "[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default', buffer 2048 "
                              "samples, target latency 80 ms\n"))
        << err;
    ASSERT_NE(g_audio_device, 0u);
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    EXPECT_EQ(g_audio_device_sample_rate, 44100u);
    EXPECT_EQ(g_audio_device_buffer_samples, 2048u);
    // 80 ms at 44100 Hz is 44100 * 80 / 1000 = 3528 frames; the low watermark is half of that.
    EXPECT_EQ(g_audio_start_threshold, 3528u);
    EXPECT_EQ(g_audio_low_watermark, 1764u);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PAUSED);

    // Away from normal speed the samples are discarded without counting as dropped. 5000 frames
    // would have passed the start threshold of 3528 had they been kept.
    g_speed_percent = 101;
    for (int i = 0; i < 5000; ++i) on_audio_sample(nullptr, 100, 100);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PAUSED);

    g_speed_percent = 100;
    // One frame short of the threshold, so the device must still be paused.
    for (int i = 0; i < 3527; ++i) on_audio_sample(nullptr, 100, 100);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PAUSED);
    // Frames reach the ring in batches, so the fill can trail the number of samples given. 64 more
    // are enough for the published part to pass 3528.
    for (int i = 0; i < 64; ++i) on_audio_sample(nullptr, 100, 100);
    EXPECT_TRUE(g_audio_started);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PLAYING);

    g_fast_forward_active = true;
    // Setting the flag alone does not touch the device; this call applies it.
    refresh_audio_device_pause_state();
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PAUSED);
    g_fast_forward_active = false;
    reset_audio_output_buffer(true);  // back to filling
    EXPECT_FALSE(g_audio_started);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(g_audio_device), SDL_AUDIO_PAUSED);
}

TEST_F(AudioDevice, TheDeviceHearsTheRingScaledClampedOrSilent) {
    start_audio("disk", file);
    // Both 16-bit extremes, and small or odd values that show how a scaled sample is rounded.
    const i16 values[] = {30000, -30000, -3, 3, 12345, -201, 32767, -32768, 1000, -7};
    constexpr u32 kCount = sizeof(values) / sizeof(values[0]);
    // Well above the start threshold of 3528, so playback begins in each case.
    constexpr u32 kFrames = 8192;
    // Scaling drops the fraction toward zero, then clamps. At 50 percent -201 gives -100.5 and so
    // -100; at 150 percent 12345 gives 18517, and 30000 gives 45000, held at 32767. The empty
    // lists stand for zeros.
    struct Case {
        i32 volume;
        bool muted;
        i16 expected[kCount];
    } cases[] = {
        {100, false, {30000, -30000, -3, 3, 12345, -201, 32767, -32768, 1000, -7}},
        {50, false, {15000, -15000, -1, 1, 6172, -100, 16383, -16384, 500, -3}},
        {150, false, {32767, -32768, -4, 4, 18517, -301, 32767, -32768, 1500, -10}},
        {0, false, {}},
        {100, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << (c.muted ? " muted" : ""));
        reopen(false);  // a fresh file each time
        ASSERT_NE(g_audio_device, 0u);
        set_audio_volume_percent(c.volume);
        set_audio_muted(c.muted);
        // The right channel runs three values ahead of the left (30000 beside 3 in the first
        // frame), so swapped or merged channels would not match.
        for (u32 k = 0; k < kFrames; ++k) on_audio_sample(nullptr, values[k % kCount], values[(k + 3) % kCount]);
        // Hands over whatever is left in the batch; otherwise wait_until_played would run into its
        // deadline.
        publish_audio_write_batch();
        ASSERT_TRUE(wait_until_played(5.0)) << "fill " << audio_ring_fill();
        EXPECT_TRUE(g_audio_started);
        // Closing before reading ensures the driver has finished with the file.
        close_audio_output_device();

        const std::vector<GBAudioFrame> heard = read_frames(file);
        // The number of silent frames before playback varies, so the comparison begins at the
        // first sounding one. That is the first frame sent, as 30000 stays non-zero at each
        // audible volume tested.
        size_t first = 0;
        while (first < heard.size() && silent(heard[first])) ++first;  // paused before the start
        if (c.volume == 0 || c.muted) {
            EXPECT_EQ(first, heard.size()) << "sound at frame " << first;
            EXPECT_GE(heard.size(), kFrames);  // the ring was still played through
            continue;
        }
        ASSERT_GE(heard.size(), first + kFrames);
        for (u32 k = 0; k < kFrames; ++k) {
            ASSERT_EQ(heard[first + k].left, c.expected[k % kCount]) << "frame " << k;
            ASSERT_EQ(heard[first + k].right, c.expected[(k + 3) % kCount]) << "frame " << k;
        }
        // Once the ring runs empty the device must get silence, not old frames again.
        for (size_t k = first + kFrames; k < heard.size(); ++k) ASSERT_TRUE(silent(heard[k])) << "frame " << k;
    }
}

TEST_F(AudioDevice, ARequestedDeviceThatIsMissingFallsBackToTheDefault) {
    start_audio("dummy", file);
    refresh_audio_output_devices();
    ASSERT_EQ(g_audio_output_devices.size(), 1u);  // the silent driver's one output

    g_audio_target_device_name = "Missing Speaker";
    std::string err = reopen(false);
    EXPECT_TRUE(has_text(err, "[SDL] Failed to open requested audio device 'Missing Speaker': ")) << err;
    EXPECT_TRUE(has_text(err, ". Falling back to default output.\n")) << err;
    EXPECT_TRUE(has_text(err, "device 'System Default'")) << err;
    EXPECT_NE(g_audio_device, 0u);
    EXPECT_EQ(g_audio_active_device_name, "System Default");

    // A name from the list opens directly, and the active name is then that name rather than
    // "System Default".
    g_audio_target_device_name = g_audio_output_devices[0];
    err = reopen(true);
    EXPECT_FALSE(has_text(err, "Failed")) << err;
    EXPECT_EQ(g_audio_active_device_name, g_audio_output_devices[0]);
}

TEST_F(AudioDevice, RemovingTheOpenDeviceReopensItKeepingTheUnderrunCount) {
    start_audio("dummy", file);
    reopen(false);
    ASSERT_NE(g_audio_device, 0u);
    // A made-up count, copied into the statistics by the next call, so that both places can be
    // checked after the reopen.
    g_audio_underruns.store(77);
    update_audio_stats_from_ring();
    for (int i = 0; i < 100; ++i) on_audio_sample(nullptr, 9, 9);
    // Only full batches are in the ring: 96 of the 100 frames, with 4 still pending.
    ASSERT_EQ(audio_ring_fill(), 96u);
    SDL_Event removed{};
    removed.type = SDL_AUDIODEVICEREMOVED;
    // The event must name the open device, and iscapture 0 marks it as an output.
    removed.adevice.which = g_audio_device;
    removed.adevice.iscapture = 0;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(handle_runtime_event(removed, nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has_text(err, "[SDL] Audio initialized: ")) << err;
    EXPECT_NE(g_audio_device, 0u);
    EXPECT_EQ(audio_ring_fill(), 0u);  // the reopened device starts filling afresh
    EXPECT_EQ(g_audio_underruns.load(), 77u);
    EXPECT_EQ(g_audio_stats.total_underruns, 77u);
}

TEST_F(AudioDevice, ADeviceThatCannotOpenLeavesOutputOffAndReportsIt) {
    // The disk driver cannot create its file in a folder that does not exist, so opening fails.
    start_audio("disk", dir + "/no-such-folder/out.raw");
    const std::string err = reopen(false);
    EXPECT_TRUE(has_text(err, "[SDL] Failed to open audio: ")) << err;
    EXPECT_FALSE(has_text(err, "Audio initialized")) << err;
    EXPECT_EQ(g_audio_device, 0u);
    EXPECT_TRUE(g_audio_active_device_name.empty());
    EXPECT_FALSE(audio_output_should_run());
    // Far more than the start threshold; with no device the samples are neither stored nor
    // counted, as queued or as dropped.
    for (int i = 0; i < 20000; ++i) on_audio_sample(nullptr, 500, 500);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);
    EXPECT_EQ(g_audio_stats.total_queued, 0u);
}

TEST_F(AudioDevice, WithoutTheAudioSubsystemNothingOpensOrIsListed) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    // An entry from before, to show that a refresh clears the list even when there is nothing to
    // ask.
    g_audio_output_devices = {"stale"};
    refresh_audio_output_devices();
    EXPECT_TRUE(g_audio_output_devices.empty());
    // Empty error output: without the subsystem the reopen gives up quietly instead of reporting a
    // failed open.
    EXPECT_EQ(reopen(false), "");
    EXPECT_EQ(g_audio_device, 0u);
}
