// A windowed run on a private X server: the window opens with its title, shows
// the picture scaled, and ends the run on the window's close request.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/driver/program_runner.h"
#include "tests/driver/x11_display.h"

namespace {

ProgramOptions windowed_options(const VirtualDisplay& display, const TempDir& dir) {
    ProgramOptions options = headless_program_options();
    display.use_for(&options);
    options.env["PATH"] = dir.file("no-dialog");  // no file dialog: the built-in image runs
    options.cwd = dir.path();
    options.args = {"--save-dir", dir.path()};
    return options;
}

unsigned long wait_for_window(VirtualDisplay& display, const std::string& prefix, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (unsigned long w = display.find_window(prefix)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

}  // namespace

TEST(Window, OpensScaledAndQuitsOnClose) {
    VirtualDisplay display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    TempDir dir;
    RunningProgram program(null_program(), windowed_options(display, dir));
    ASSERT_TRUE(program.started());

    // The title counts frames once 60 have been presented.
    const unsigned long window = wait_for_window(display, "Corvane - Frame", 30.0);
    ASSERT_NE(window, 0u) << program.wait(1).err;
    int width = 0, height = 0;
    const std::vector<u32> pixels = display.grab(window, &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 720);
    EXPECT_FALSE(pixels.empty());

    ASSERT_TRUE(display.request_close(window));
    const ProgramResult r = program.wait(20.0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.err, "[SDL] Window created."));
}
