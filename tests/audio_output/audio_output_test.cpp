// Sound through a real SDL audio device: SDL's file-writing driver ("disk") plays
// the program's output on its own audio thread into a pipe that the test drains
// at the console's rate, so a run can be compared with the sound unit's debug
// capture and its throughput statistics read back. Runs without a device go on silently; headless and benchmark runs
// never open one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A sound card for SDL's disk driver: the driver writes into a named pipe, and a
// thread of the test drains it at exactly 44,100 frames a second by the steady
// clock, a buffer of 1,024 frames at a time, so the device keeps the console's
// rate as real hardware does (the driver's own timing sleeps whole milliseconds,
// which makes it run fast or slow). The pipe is shrunk to one page, so the
// device runs at most a few thousand frames ahead of the clock.
class ClockedPipe {
public:
    explicit ClockedPipe(const std::string& path) {
        if (::mkfifo(path.c_str(), 0600) != 0) return;
        read_fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        // A writer of our own, so that the pipe never reads as ended between runs
        // of the device.
        if (read_fd_ >= 0) keep_fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (read_fd_ >= 0) ::fcntl(read_fd_, F_SETPIPE_SZ, 4096);
        if (keep_fd_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~ClockedPipe() {
        finish();
        for (int fd : {read_fd_, keep_fd_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    ClockedPipe(const ClockedPipe&) = delete;
    ClockedPipe& operator=(const ClockedPipe&) = delete;

    bool ok() const { return thread_.joinable() || !bytes_.empty(); }

    // After the program has ended: everything the device wrote.
    std::vector<Frame> finish() {
        if (thread_.joinable()) {
            stop_.store(true);
            thread_.join();
        }
        for (;;) {  // what is still in the pipe
            u8 buffer[4096];
            const ssize_t got = ::read(read_fd_, buffer, sizeof(buffer));
            if (got <= 0) break;
            bytes_.insert(bytes_.end(), buffer, buffer + got);
        }
        std::vector<Frame> frames(bytes_.size() / sizeof(Frame));
        std::memcpy(frames.data(), bytes_.data(), frames.size() * sizeof(Frame));
        return frames;
    }

private:
    static constexpr size_t kChunkBytes = 1024 * sizeof(Frame);

    void run() {
        using Clock = std::chrono::steady_clock;
        Clock::time_point first{};
        u64 chunks = 0;
        while (!stop_.load()) {
            if (chunks > 0) {
                std::this_thread::sleep_until(
                    first + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                static_cast<double>(chunks) * 1024.0 / 44100.0)));
            }
            size_t want = kChunkBytes;
            while (want > 0 && !stop_.load()) {
                pollfd p{read_fd_, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0) continue;
                u8 buffer[kChunkBytes];
                const ssize_t got = ::read(read_fd_, buffer, want);
                if (got <= 0) continue;
                if (bytes_.empty()) first = Clock::now();
                bytes_.insert(bytes_.end(), buffer, buffer + got);
                want -= static_cast<size_t>(got);
            }
            ++chunks;
        }
    }

    int read_fd_ = -1;
    int keep_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<u8> bytes_;
    std::thread thread_;
};

// An interactive run (paced, with a window on SDL's dummy video driver) whose
// sound goes through SDL's disk driver to device_file.
ProgramOptions disk_audio_options(const TempDir& dir, const std::string& device_file, std::vector<std::string> args) {
    ProgramOptions options = headless_program_options();
    options.env["SDL_AUDIODRIVER"] = "disk";
    options.env["SDL_DISKAUDIOFILE"] = device_file;
    options.env["SDL_DISKAUDIODELAY"] = "0";  // the pipe's reader keeps the time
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

// Why the machine may have starved the device in a run, or "" when nothing says
// so: a second in which it made fewer than 95 % of the samples, or a frame of a
// single slice (after the window's first ten) whose emulation and presentation
// took 30 ms or more.
std::string starvation(const std::vector<StatsLine>& lines, const std::string& err) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rate < 44100 * 95 / 100) {
            return "the machine made " + std::to_string(lines[i].rate) + " samples in second " + std::to_string(i + 1);
        }
    }
    for (const std::string& line : split_lines(err)) {
        unsigned long long frame = 0;
        double emu = 0, render = 0;
        unsigned cycles = 0;
        const char* at = std::strstr(line.c_str(), "cycles=");
        if (at == nullptr ||
            std::sscanf(line.c_str(), "[FRAME] #%llu emu=%lfms render=%lfms", &frame, &emu, &render) != 3 ||
            std::sscanf(at, "cycles=%u", &cycles) != 1) {
            continue;
        }
        if (frame > 10 && cycles <= 70224 && emu + render >= 30.0) {
            return "frame " + std::to_string(frame) + " took " + std::to_string(emu + render) + " ms";
        }
    }
    return "";
}

// A main thread that could not keep real time, or that was held longer than the
// ring's slack (its low watermark, 40 ms), leaves the device without samples
// whatever the ring does: such underruns say nothing about the ring. The reason,
// when a run (with --audio-stats and --log-slow-frames 30) had underruns and
// shows such starvation; else "".
std::string starvation_behind_underruns(const ProgramResult& r) {
    const std::vector<StatsLine> lines = stats_lines(r.out);
    u64 underruns = 0;
    for (const StatsLine& s : lines) underruns += s.underruns;
    return underruns != 0 ? starvation(lines, r.err) : std::string();
}

}  // namespace

TEST(AudioRealTime, TheDeviceHearsExactlyWhatTheSoundUnitMade) {
    TempDir dir;
    ClockedPipe device(dir.file("device.pipe"));
    ASSERT_TRUE(device.ok());
    const ProgramResult r =
        run_program(builtin_program(), disk_audio_options(dir, dir.file("device.pipe"),
                                                          {"--debug-audio", "--audio-stats", "--log-slow-frames", "30",
                                                           "--limit-frames", "180"}));
    const std::vector<Frame> heard = device.finish();
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, kOpenedLine)) << r.err;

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
        if (h.left == m.left && h.right == m.right) continue;
        // Silence the device had to play because a starved main thread let the
        // ring run dry is counted and explained by the run itself.
        if (silent(h)) {
            const std::string starved = starvation_behind_underruns(r);
            if (!starved.empty()) GTEST_SKIP() << "silence at frame " << i << ": " << starved << "\n" << r.out;
        }
        FAIL() << "frame " << i << " after the first sound: device " << h.left << "," << h.right << ", unit " << m.left
               << "," << m.right << "\n"
               << r.out;
    }
}

TEST(AudioRealTime, APacedWindowedRunKeepsTheDeviceFed) {
    VirtualDisplay display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    TempDir dir;
    ClockedPipe device(dir.file("device.pipe"));
    ASSERT_TRUE(device.ok());
    ProgramOptions options = disk_audio_options(
        dir, dir.file("device.pipe"), {"--audio-stats", "--log-slow-frames", "30", "--limit-frames", "600"});
    options.env["DISPLAY"] = display.name();
    options.env["SDL_VIDEODRIVER"] = "x11";
    const ProgramResult r = run_program(builtin_program(), options);
    const std::vector<Frame> heard = device.finish();
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, kOpenedLine)) << r.err;
    EXPECT_TRUE(has_line(r.err, "[SDL] Window created.")) << r.err;

    // Ten seconds at the console's rate: a statistics line per second.
    const std::vector<StatsLine> lines = stats_lines(r.out);
    ASSERT_GE(lines.size(), 8u) << r.out;
    const std::string starved = starvation_behind_underruns(r);
    if (!starved.empty()) GTEST_SKIP() << starved << "\n" << r.out;
    float buffer_ms_sum = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const StatsLine& s = lines[i];
        SCOPED_TRACE(testing::Message() << "second " << i + 1);
        EXPECT_EQ(s.underruns, 0u) << r.out;
        EXPECT_EQ(s.dropped, 0u) << r.out;
        EXPECT_EQ(s.capacity, 16384u);
        EXPECT_LT(s.rate, 44100 * 105 / 100);
        EXPECT_NEAR(s.queued, s.generated, 64.0);  // everything made reaches the ring
        EXPECT_LT(s.fill, 16383u);
        buffer_ms_sum += s.buffer_ms;
    }
    // On average the ring holds about the latency asked for (80 ms), far from
    // empty and far from full.
    const float mean_ms = buffer_ms_sum / static_cast<float>(lines.size());
    EXPECT_GT(mean_ms, 20.0f) << r.out;
    EXPECT_LT(mean_ms, 250.0f) << r.out;

    EXPECT_GT(heard.size(), 44100u * 9);
    EXPECT_LT(leading_silence(heard), heard.size());
}

TEST(AudioOutput, WithoutAWorkingDeviceTheRunGoesOnSilently) {
    struct Case {
        const char* driver;
        const char* device_file;  // relative to the run's folder
        const char* expected;     // standard error holds this once
    } cases[] = {
        // A file the disk driver cannot create.
        {"disk", "no-such-folder/device.raw", "[SDL] Failed to open audio: "},
        // A machine without a sound card: ALSA knows no default device.
        {"alsa", "unused.raw", "[SDL] Failed to open audio: "},
        // SDL's silent driver opens as a device that plays nothing.
        {"dummy", "unused.raw", "[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        TempDir dir;
        ProgramOptions options = disk_audio_options(dir, dir.file(c.device_file), {"--limit-frames", "30"});
        options.env["SDL_AUDIODRIVER"] = c.driver;
        write_text(dir.file("empty-alsa.conf"), "");
        options.env["ALSA_CONFIG_PATH"] = dir.file("empty-alsa.conf");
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
