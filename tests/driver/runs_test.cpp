// Whole runs of small hand-made cartridges chosen through the file dialog: serial
// verdicts, the test breakpoint, LCD-off time, the instruction limit, save ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/driver/program_runner.h"

namespace {

class Runs : public testing::Test {
protected:
    TempDir dir;

    ProgramResult run_image(const TestImage& image, std::vector<std::string> args, double timeout = 60.0) {
        const std::string path = dir.file("chosen.gb");
        write_file(path, image.bytes);
        ProgramOptions options = chosen_image_options(dir, path, std::move(args));
        options.timeout_seconds = timeout;
        return run_program(null_program(), options);
    }
};

TestImage passing_image() {
    TestImage image("SERIAL PASS");
    image.serial_text("Hello Passed\n").halt_forever();
    return image;
}

// LD B,B, then an X on the serial port over and over.
TestImage breakpoint_image() {
    TestImage image("BREAKPOINT");
    image.emit({0x40});
    const size_t loop = image.here;
    image.serial_text("X");
    image.emit({0x18, static_cast<u8>(static_cast<int>(loop) - static_cast<int>(image.here + 2))});
    return image;
}

// Switches the LCD off, then reports over the serial port and waits forever.
TestImage lcd_off_image() {
    TestImage image("LCD OFF");
    image.emit({0x3E, 0x00, 0xE0, 0x40});
    image.serial_text("Passed").halt_forever();
    return image;
}

}  // namespace

TEST_F(Runs, TheChosenImageRunsAndItsVerdictEndsTheInteractiveLoop) {
    const ProgramResult r = run_image(passing_image(), {"--headless", "--serial-stdout", "--stop-on-serial-verdict"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Hello Passed"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("[LIMIT]"), std::string::npos) << r.err;
    // The chosen file is only read.
    const TestImage image = passing_image();
    EXPECT_EQ(read_text(dir.file("chosen.gb")), std::string(image.bytes.begin(), image.bytes.end()));
}

TEST_F(Runs, TheVerdictEndsTheBenchmarkLoopWithItsLimitLine) {
    const ProgramResult r = run_image(passing_image(), {"--benchmark", "--serial-stdout", "--stop-on-serial-verdict"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Hello Passed"), std::string::npos);
    EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 0")) << r.err;
}

TEST_F(Runs, WithoutTheSinkTheVerdictIsNotWatched) {
    const ProgramResult r = run_image(passing_image(), {"--headless", "--stop-on-serial-verdict", "--limit-frames", "30"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Passed"), std::string::npos);
    EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 30"));
}

TEST_F(Runs, TheTestBreakpointEndsTheRunAfterItsSlice) {
    // Without the switch the cartridge sends its X for all 100 frames.
    ProgramResult r = run_image(breakpoint_image(), {"--headless", "--serial-stdout", "--limit-frames", "100"});
    EXPECT_EQ(r.status, 0);
    EXPECT_GT(count_occurrences(r.out, "X"), 500u);

    r = run_image(breakpoint_image(),
                  {"--headless", "--serial-stdout", "--limit-frames", "100", "--stop-on-test-breakpoint"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(count_occurrences(r.out, "X"), 30u);
    EXPECT_EQ(r.err.find("[LIMIT]"), std::string::npos);

    r = run_image(breakpoint_image(),
                  {"--benchmark", "--serial-stdout", "--limit-frames", "100", "--stop-on-test-breakpoint"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(count_occurrences(r.out, "X"), 30u);
    EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 100"));
}

TEST_F(Runs, TheBenchmarkLoopKeepsCountingWhileTheLcdIsOff) {
    ProgramResult r = run_image(lcd_off_image(), {"--benchmark", "--limit-frames", "10"}, 30.0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 10"));

    r = run_image(lcd_off_image(), {"--benchmark", "--serial-stdout", "--stop-on-serial-verdict"}, 30.0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Passed"), std::string::npos);
}

TEST_F(Runs, LcdOffTimeIsPresentedAndPolledInTheInteractiveLoop) {
    // Smooth transitions (the default) present the LCD-off picture every frame's length.
    ProgramResult r = run_image(lcd_off_image(), {"--headless", "--dump-present-frames", "0", "--serial-stdout",
                                                  "--stop-on-serial-verdict"},
                                30.0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    // Without smooth transitions the loop still polls, so the verdict still ends it.
    r = run_image(lcd_off_image(), {"--headless", "--no-smooth-lcd-transitions", "--serial-stdout",
                                    "--stop-on-serial-verdict"},
                  30.0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
}

TEST_F(Runs, LcdOffPresentationsShowTheLightestShade) {
    TestImage image("LCD OFF LONG");
    image.emit({0x3E, 0x00, 0xE0, 0x40});
    // About three frames of waiting with the LCD off (BC counts down), then the report.
    image.emit({0x01, 0x00, 0x60, 0x0B, 0x78, 0xB1, 0x20, 0xFB});
    image.serial_text("Passed").halt_forever();
    // The LCD goes off before the first VBlank, so the first frame ends after its
    // length with the LCD off and is presented as guest frame 1.
    const ProgramResult r = run_image(image, {"--headless", "--dump-present-frames", "1", "--serial-stdout",
                                              "--stop-on-serial-verdict"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "[AUTO] Frame 1 hash: E7520000")) << r.out;
    EXPECT_TRUE(file_exists(dir.file("screenshot_guest_00001_present_000001.ppm")));
}

TEST_F(Runs, TheInstructionLimitEndsTheProcessWithoutShutdown) {
    const ProgramResult r = run_image(passing_image(), {"--headless", "--limit", "5000", "--dump-state",
                                                        dir.file("dump.json"), "--save-state-file",
                                                        dir.file("run.state")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.out, "Instruction limit: 5000"));
    EXPECT_TRUE(has_line(r.out, "Instruction limit reached (5000)") ||
                has_line(r.err, "[LIMIT] Reached instruction limit 5000"))
        << r.out << r.err;
    EXPECT_FALSE(file_exists(dir.file("dump.json")));
    EXPECT_FALSE(file_exists(dir.file("run.state")));
    EXPECT_EQ(r.err.find("Failed to write"), std::string::npos);
}
