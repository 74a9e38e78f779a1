// Sound through a real SDL audio device: SDL's file-writing driver ("disk") plays
// the program's output into a file on its own audio thread, so a run can be
// compared with the sound unit's debug capture and its throughput statistics
// read back. Runs without a device go on silently; headless and benchmark runs
// never open one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/driver/program_runner.h"
#include "tests/driver/x11_display.h"

namespace {

struct Frame {
    i16 left;
    i16 right;
};

std::vector<Frame> read_frames(const std::string& path) {
    const std::string bytes = read_text(path);
    std::vector<Frame> frames(bytes.size() / sizeof(Frame));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(Frame));
    return frames;
}

bool silent(const Frame& f) { return f.left == 0 && f.right == 0; }

size_t leading_silence(const std::vector<Frame>& frames) {
    size_t n = 0;
    while (n < frames.size() && silent(frames[n])) ++n;
    return n;
}

// The built-in cartridge with its translation when this build makes it, else on
// the interpreter.
std::string builtin_program() {
#ifdef CORVANE_PROGRAM
    return CORVANE_PROGRAM;
#else
    return null_program();
#endif
}

// An interactive run (paced, with a window on SDL's dummy video driver) whose
// sound goes to device_file through SDL's disk driver. That driver keeps time by
// sleeping whole milliseconds after each buffer of 2,048 frames (46.4 ms at
// 44,100 Hz); 45 ms makes it a device that runs a little fast rather than slow,
// so that the ring settles near its low watermark instead of creeping full.
ProgramOptions disk_audio_options(const TempDir& dir, const std::string& device_file, std::vector<std::string> args) {
    ProgramOptions options = headless_program_options();
    options.env["SDL_AUDIODRIVER"] = "disk";
    options.env["SDL_DISKAUDIOFILE"] = device_file;
    options.env["SDL_DISKAUDIODELAY"] = "45";
    options.env["PATH"] = dir.file("no-dialog");  // no file dialog: the built-in image runs
    options.cwd = dir.path();
    args.insert(args.begin(), {"--save-dir", dir.path()});
    options.args = args;
    options.timeout_seconds = 60.0;
    return options;
}

const char* const kOpenedLine =
    "[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default', buffer 2048 samples, target "
    "latency 80 ms";

struct StatsLine {
    unsigned rate = 0, generated = 0, queued = 0, dropped = 0, fill = 0, capacity = 0, underruns = 0;
    float buffer_ms = 0;
};

std::vector<StatsLine> stats_lines(const std::string& out) {
    std::vector<StatsLine> lines;
    for (const std::string& line : split_lines(out)) {
        StatsLine s;
        if (std::sscanf(line.c_str(),
                        "[AUDIO] Rate: %u Hz (expected: 44100) | Generated: %u | Queued: %u | Dropped: %u | "
                        "Buffer: %u/%u samples (%f ms) | Underruns: %u",
                        &s.rate, &s.generated, &s.queued, &s.dropped, &s.fill, &s.capacity, &s.buffer_ms,
                        &s.underruns) == 8) {
            lines.push_back(s);
        }
    }
    return lines;
}

}  // namespace

TEST(AudioRealTime, TheDeviceHearsExactlyWhatTheSoundUnitMade) {
    TempDir dir;
    const std::string device_file = dir.file("device.raw");
    const ProgramResult r =
        run_program(builtin_program(), disk_audio_options(dir, device_file, {"--debug-audio", "--audio-stats", "--limit-frames", "180"}));
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, kOpenedLine)) << r.err;

    const std::vector<Frame> heard = read_frames(device_file);
    const std::vector<Frame> made = read_frames(dir.file("debug_audio.raw"));
    // Three seconds of the title screen: the tune has begun.
    ASSERT_GT(made.size(), 44100u * 2);
    const size_t made_start = leading_silence(made);
    ASSERT_LT(made_start, made.size()) << "the title screen made no sound";
    // Before the start threshold the paused device plays silence; from the first
    // sound on, the device plays the unit's samples one for one, without a gap or
    // an inserted silence, up to where the run ended.
    const size_t heard_start = leading_silence(heard);
    ASSERT_LT(heard_start, heard.size()) << "the device played only silence";
    size_t heard_end = heard.size();
    while (heard_end > heard_start && silent(heard[heard_end - 1])) --heard_end;
    const size_t played = heard_end - heard_start;
    EXPECT_GT(played, 44100u) << "less than a second reached the device";
    ASSERT_LE(played, made.size() - made_start);
    for (size_t i = 0; i < played; ++i) {
        const Frame& h = heard[heard_start + i];
        const Frame& m = made[made_start + i];
        ASSERT_TRUE(h.left == m.left && h.right == m.right)
            << "frame " << i << " after the first sound: device " << h.left << "," << h.right << ", unit " << m.left
            << "," << m.right << "\n"
            << r.out;
    }
}

TEST(AudioRealTime, APacedWindowedRunKeepsTheDeviceFed) {
    VirtualDisplay display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    TempDir dir;
    const std::string device_file = dir.file("device.raw");
    ProgramOptions options = disk_audio_options(dir, device_file, {"--audio-stats", "--limit-frames", "600"});
    options.env["DISPLAY"] = display.name();
    options.env["SDL_VIDEODRIVER"] = "x11";
    const ProgramResult r = run_program(builtin_program(), options);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, kOpenedLine)) << r.err;
    EXPECT_TRUE(has_line(r.err, "[SDL] Window created.")) << r.err;

    // Ten seconds at the console's rate: a statistics line per second.
    const std::vector<StatsLine> lines = stats_lines(r.out);
    ASSERT_GE(lines.size(), 8u) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const StatsLine& s = lines[i];
        SCOPED_TRACE(testing::Message() << "second " << i + 1);
        EXPECT_EQ(s.underruns, 0u) << r.out;
        EXPECT_EQ(s.dropped, 0u);
        EXPECT_EQ(s.capacity, 16384u);
        EXPECT_NEAR(s.rate, 44100.0, 44100.0 * 0.1);
        EXPECT_NEAR(s.queued, s.generated, 100.0);  // everything made reaches the ring
        // The ring holds some of the 80 ms asked for, never the whole ring.
        EXPECT_GT(s.fill, 0u);
        EXPECT_LT(s.buffer_ms, 250.0f);
    }
    EXPECT_FALSE(r.out.find("samples dropped") != std::string::npos) << r.out;

    const std::vector<Frame> heard = read_frames(device_file);
    EXPECT_GT(heard.size(), 44100u * 9);
    EXPECT_LT(leading_silence(heard), heard.size());
}

TEST(AudioOutput, WithoutAWorkingDeviceTheRunGoesOnSilently) {
    struct Case {
        const char* driver;
        const char* device_file;  // relative to the run's folder
        const char* expected;     // a line of standard error that starts so
    } cases[] = {
        {"disk", "no-such-folder/device.raw", "[SDL] Failed to open audio: "},
        {"dummy", "unused.raw", "[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        TempDir dir;
        ProgramOptions options = disk_audio_options(dir, dir.file(c.device_file), {"--limit-frames", "30"});
        options.env["SDL_AUDIODRIVER"] = c.driver;
        const ProgramResult r = run_program(builtin_program(), options);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 30")) << r.err;
        EXPECT_EQ(count_occurrences(r.err, c.expected), 1u) << r.err;
    }
}

TEST(AudioOutput, HeadlessAndBenchmarkRunsNeverOpenADevice) {
    struct Case {
        std::vector<std::string> args;
        bool benchmark_env;
    } cases[] = {
        {{"--headless", "--limit-frames", "30"}, false},
        {{"--benchmark", "--limit-frames", "30"}, false},
        {{"--limit-frames", "30"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.benchmark_env ? " with CORVANE_BENCHMARK" : ""));
        TempDir dir;
        const std::string device_file = dir.file("device.raw");
        ProgramOptions options = disk_audio_options(dir, device_file, c.args);
        if (c.benchmark_env) options.env["CORVANE_BENCHMARK"] = "1";
        const ProgramResult r = run_program(builtin_program(), options);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(file_exists(device_file));
        EXPECT_EQ(count_occurrences(r.err, "Audio initialized"), 0u) << r.err;
        EXPECT_EQ(count_occurrences(r.err, "Failed to open audio"), 0u) << r.err;
    }
}
