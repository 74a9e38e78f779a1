// Debug capture ("debug_audio.raw") and trace ("debug_audio_trace.log").
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "audio/audio_debug.h"
#include "tests/audio/audio_fixture.h"

namespace {

// Switches the audio debug capture and trace on, drives a sound unit through register writes and
// timed runs, then reads the resulting files back and compares them with expected bytes and text.
// The debug switches take no context, so their state outlives a single test; the fixture turns
// them off again and also gives each test its own working directory, because the files are opened
// by relative name. Captured samples are checked against those the base fixture collects through
// its callback. While a capture is still below its limit, it must be flushed or switched off
// before its file is read.
std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// getline drops the newline and yields no empty entry after a final one, so "a\nb\n" gives two
// lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool file_exists(const char* path) { return access(path, F_OK) == 0; }

// Each test runs in a fresh folder of its own, since the debug files go to the
// working directory and test cases may run in parallel.
class AudioDebug : public AudioFixture {
public:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/corvane_audio_debug_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // With a null buffer getcwd allocates the result, which is copied and freed before the
        // next ASSERT can return early.
        char* cwd = getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr);
        previous_ = cwd;
        std::free(cwd);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        // The context is created only after the folder change, so debug files cannot land in the
        // previous directory.
        AudioFixture::SetUp();
    }
    void TearDown() override {
        // Switching capture off closes its file, so this comes before the files are removed. The 0
        // restores the default limit for later tests in the same process.
        gb_audio_set_debug(false);
        gb_audio_set_debug_trace(false);
        gb_audio_set_debug_capture_seconds(0);
        AudioFixture::TearDown();
        // The names are relative, so removal happens before leaving the folder, and rmdir needs
        // the folder empty. A test that wrote no file just makes remove fail, which is ignored.
        std::remove("debug_audio.raw");
        std::remove("debug_audio_trace.log");
        EXPECT_EQ(chdir(previous_.c_str()), 0);
        rmdir(folder_.c_str());
    }

protected:
    // Channel 2 playing a square wave on both sides.
    void play_tone() {
        // Duty 2, volume 15 and frequency 0x700 (1792). The volume goes in before the trigger in
        // bit 7 of the last write, since a channel whose DAC is off does not start. Bit 6 stays
        // clear, so the length counter cannot end the tone.
        write(0xFF16, 0x80);
        write(0xFF17, 0xF0);
        write(0xFF18, 0x00);
        write(0xFF19, 0x87);
    }
    void run_samples(u32 count) {
        // The gap between samples is not constant, so it is asked for anew before each run, giving
        // one sample per pass. The sound unit must be powered on: while off, the answer is
        // 0xFFFFFFFF cycles.
        for (u32 i = 0; i < count; ++i) run(gb_audio_cycles_until_sample(apu));
    }

private:
    std::string folder_;
    std::string previous_;
};

TEST(AudioDebugLimit, CaptureSecondsToSamples) {
    // 0 selects the default of ten seconds. 48695 x 44100 = 2147449500 still fits in an i32, while
    // 48696 x 44100 = 2147493600 does not and is held at 2147483647.
    const struct { u32 seconds; i32 samples; } cases[] = {
        {0, 441000}, {1, 44100}, {10, 441000}, {48695, 2147449500}, {48696, 2147483647},
        {0xFFFFFFFFu, 2147483647},
    };
    for (const auto& c : cases) {
        gb_audio_set_debug_capture_seconds(c.seconds);
        EXPECT_EQ(audio_debug_capture_limit(), c.samples) << c.seconds;
    }
    // This test has no fixture to restore the default limit.
    gb_audio_set_debug_capture_seconds(0);
}

TEST_F(AudioDebug, SwitchesOffWriteNoFiles) {
    play_tone();
    run_samples(5000);
    EXPECT_FALSE(file_exists("debug_audio.raw"));
    EXPECT_FALSE(file_exists("debug_audio_trace.log"));
}

TEST_F(AudioDebug, CaptureStopsAtTheLimitWithOneCompletionLine) {
    gb_audio_set_debug_capture_seconds(1);
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    play_tone();
    // Twice the limit, so another 44100 samples arrive after the capture is full; the exact output
    // comparison below would show a second completion line.
    run_samples(2 * 44100);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "[AUDIO] Debug audio capture enabled\n"
              "[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n");

    const std::string raw = read_text("debug_audio.raw");
    // 44100 samples of two 16-bit sides, 4 bytes each. The loop below relies on this size for its
    // indexing.
    ASSERT_EQ(raw.size(), 176400u);
    // The file holds the samples exactly as handed to the host, little-endian, left first.
    bool any_sound = false;
    for (size_t i = 0; i < 44100; ++i) {
        const auto byte = [&](size_t k) { return static_cast<u8>(raw[i * 4 + k]); };
        // The cast to i16 restores the sign: bytes 00 80 form 0x8000, which is -32768.
        const i16 left = static_cast<i16>(byte(0) | (byte(1) << 8));
        const i16 right = static_cast<i16>(byte(2) | (byte(3) << 8));
        ASSERT_EQ(left, samples[i].left) << i;
        ASSERT_EQ(right, samples[i].right) << i;
        // Without this, a file and a sample list that were both silent would pass.
        any_sound |= left != 0;
    }
    EXPECT_TRUE(any_sound);
}

TEST_F(AudioDebug, SwitchingOnTwiceKeepsTheCaptureAndOffOnRestartsIt) {
    const auto set_debug = [](bool on) {
        testing::internal::CaptureStdout();
        gb_audio_set_debug(on);
        return testing::internal::GetCapturedStdout();
    };
    set_debug(true);
    play_tone();
    run_samples(3000);
    set_debug(true);  // already on: no reset
    run_samples(3000);
    audio_debug_capture_flush();
    // A reset by the second switch-on would have left only the last 3000 samples.
    EXPECT_EQ(read_text("debug_audio.raw").size(), 6000u * 4);

    EXPECT_EQ(set_debug(false), "");  // closes the file with everything written
    EXPECT_EQ(read_text("debug_audio.raw").size(), 6000u * 4);
    set_debug(true);
    EXPECT_EQ(read_text("debug_audio.raw").size(), 6000u * 4);  // truncated only at the next sample
    run_samples(10);
    audio_debug_capture_flush();
    EXPECT_EQ(read_text("debug_audio.raw").size(), 10u * 4);
}

TEST_F(AudioDebug, TraceLogsEveryWriteAndStateEvents) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] Debug audio trace enabled\n");
    gb_audio_reset(apu);  // starts the file afresh with the reset line
    // Set by hand so that the cycle stamps are predictable; register writes do not advance it.
    ctx->cycles = 1234;
    write(0xFF27, 0x12);
    write(0xFF35, 0xAB);
    write(0xFF26, 0x00);
    write(0xFF12, 0x40);  // ignored while off, logged all the same
    write(0xFF26, 0x80);
    write(0xFF17, 0xF0);
    // The trigger finds a length of 0 and reloads it to 64, hence len=64 below. Each write is
    // logged before the state line it causes.
    write(0xFF19, 0x80);

    const std::vector<std::string> lines = lines_of(read_text("debug_audio_trace.log"));
    const std::vector<std::string> expected = {
        "[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1 | ch1 en=0 len=0 vol=0 duty=2 freq=1792 pos=0"
        " | ch2 en=0 len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0"
        " | ch4 en=0 len=0 vol=0 poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF27 WAVE <= 12",
        "[WRITE] cyc=1234 addr=FF35 WAVE <= AB",
        "[WRITE] cyc=1234 addr=FF26 NR52 <= 00",
        "[STATE] cyc=1234 reason=nr52-power-off nr50=00 nr51=00 nr52=01 | ch1 en=0 len=0 vol=0 duty=0 freq=0 pos=0"
        " | ch2 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | ch3 en=0 len=0 level=0 freq=0 pos=0"
        " | ch4 en=0 len=0 vol=0 poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF12 NR12 <= 40",
        "[WRITE] cyc=1234 addr=FF26 NR52 <= 80",
        "[STATE] cyc=1234 reason=nr52-power-on nr50=00 nr51=00 nr52=81 | ch1 en=0 len=0 vol=0 duty=0 freq=0 pos=0"
        " | ch2 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | ch3 en=0 len=0 level=0 freq=0 pos=0"
        " | ch4 en=0 len=0 vol=0 poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF17 NR22 <= F0",
        "[WRITE] cyc=1234 addr=FF19 NR24 <= 80",
        "[STATE] cyc=1234 reason=trigger-ch2 nr50=00 nr51=00 nr52=81 | ch1 en=0 len=0 vol=0 duty=0 freq=0 pos=0"
        " | ch2 en=1 len=64 vol=15 duty=0 freq=0 pos=0 | ch3 en=0 len=0 level=0 freq=0 pos=0"
        " | ch4 en=0 len=0 vol=0 poly=00 lfsr=0000",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(AudioDebug, RegisterNames) {
    // The cases sit at the edges of each register group. The unused addresses FF15, FF1F and FF27
    // get the same name as wave RAM.
    const struct { u16 address; const char* name; } cases[] = {
        {0xFF10, "NR10"}, {0xFF14, "NR14"}, {0xFF15, "WAVE"}, {0xFF16, "NR21"}, {0xFF1A, "NR30"},
        {0xFF1E, "NR34"}, {0xFF1F, "WAVE"}, {0xFF20, "NR41"}, {0xFF23, "NR44"}, {0xFF24, "NR50"},
        {0xFF25, "NR51"}, {0xFF26, "NR52"}, {0xFF27, "WAVE"}, {0xFF30, "WAVE"}, {0xFF3F, "WAVE"},
    };
    for (const auto& c : cases) EXPECT_STREQ(audio_debug_register_name(c.address), c.name);
}

TEST_F(AudioDebug, PerSecondSummariesAndFirstNonzero) {
    gb_audio_set_debug_trace(true);
    // Routes channel 2 alone to both sides.
    write(0xFF25, 0x22);
    run_samples(100);  // silent
    play_tone();
    // Brings the total to exactly two seconds. The 100 silent samples leave 44100 - 100 = 44000
    // non-zero ones in the first second, and sample 101 falls at 101 / 44100 s = 2.29 ms.
    run_samples(2 * 44100 - 100);

    const std::vector<std::string> lines = lines_of(read_text("debug_audio_trace.log"));
    ASSERT_GE(lines.size(), 7u);
    // [FIRST-NONZERO] at the 101st sample, then its state; then two seconds with their states.
    std::vector<std::string> firsts;
    for (const std::string& line : lines) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (line.rfind("[FIRST-NONZERO]", 0) == 0 || line.rfind("[SECOND", 0) == 0) firsts.push_back(line);
    }
    ASSERT_EQ(firsts.size(), 3u);
    EXPECT_EQ(firsts[0].rfind("[FIRST-NONZERO] sample=101 time_ms=2.29 cyc=", 0), 0u) << firsts[0];
    EXPECT_NE(firsts[0].find(" ch=[0,15,0,0]"), std::string::npos) << firsts[0];
    EXPECT_EQ(firsts[1].rfind("[SECOND 1] cyc=", 0), 0u) << firsts[1];
    EXPECT_NE(firsts[1].find(" nonzero=44000/44100 peak=8596 ch1=0 ch2=44000 ch3=0 ch4=0"), std::string::npos)
        << firsts[1];
    EXPECT_EQ(firsts[2].rfind("[SECOND 2] cyc=", 0), 0u) << firsts[2];
    EXPECT_NE(firsts[2].find(" nonzero=44100/44100 "), std::string::npos) << firsts[2];

    // Each of those lines is followed by its state line.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("[FIRST-NONZERO]", 0) == 0) {
            EXPECT_NE(lines[i + 1].find("reason=first-nonzero "), std::string::npos);
        }
        if (lines[i].rfind("[SECOND", 0) == 0) {
            EXPECT_NE(lines[i + 1].find("reason=second-summary "), std::string::npos);
        }
    }
}

TEST_F(AudioDebug, SilentRunHasNoFirstNonzeroLine) {
    gb_audio_set_debug_trace(true);
    // Exactly one second, enough to bring out the first summary; no channel has been triggered.
    run_samples(44100);
    const std::string text = read_text("debug_audio_trace.log");
    EXPECT_EQ(text.find("[FIRST-NONZERO]"), std::string::npos);
    const size_t at = text.find("[SECOND 1] cyc=");
    ASSERT_NE(at, std::string::npos);
    // Cut down to the summary line, so that the match below cannot come from later text.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find(" nonzero=0/44100 peak=0 ch1=0 ch2=0 ch3=0 ch4=0"), std::string::npos) << line;
}

}  // namespace
