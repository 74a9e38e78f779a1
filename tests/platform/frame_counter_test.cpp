// Guest frame numbers past 32 bits: the counter, frame dumps and frame-anchored
// script tokens keep counting (a run cannot reach them, so the counter is set).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/input_script.h"
#include "platform/platform_sdl.h"
#include "platform/video.h"

namespace fs = std::filesystem;

TEST(FrameNumbers, CountDumpAndFireBeyondThirtyTwoBits) {
    const fs::path dir = fs::temp_directory_path() / ("corvane-frames-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string prefix = (dir / "shot").string();
    gb_platform_set_screenshot_prefix(prefix.c_str());
    gb_platform_set_dump_frames("2147483648,4294967296");
    gb_platform_set_input_script("F4294967296:A:1,2147483648:B:1");

    const std::vector<u32> frame(GB_SCREEN_PIXELS, 0xFFFFFFFFu);
    testing::internal::CaptureStdout();
    for (u64 before : {u64{2147483647}, u64{4294967295}}) {
        g_frame_count = before;
        gb_platform_render_frame(frame.data());  // no renderer: counted and dumped only
        EXPECT_EQ(g_frame_count, before + 1);
        evaluate_input_script(nullptr);
        // The token of this frame number presses its button, and only that one.
        EXPECT_EQ(g_script_joypad_buttons, before + 1 == 2147483648u ? 0xFD : 0xFE) << before;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[AUTO] Frame 2147483648 hash: 1611A000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[AUTO] Frame 4294967296 hash: 1611A000\n"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(prefix + "_2147483648.ppm"));
    EXPECT_TRUE(fs::exists(prefix + "_4294967296.ppm"));

    gb_platform_set_input_script(nullptr);
    gb_platform_set_dump_frames("");
    gb_platform_set_screenshot_prefix("screenshot");
    reset_video_counters();
    fs::remove_all(dir);
}
