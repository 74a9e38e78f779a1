// Viewport placement, recolouring, scale clamping, the benchmark switch words and
// the kept last guest frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/host.h"
#include "platform/video.h"

namespace {
// These tests pin down the video layer's pure helpers by exact input and output, then run the
// frame path against global state. The helpers cover placing the picture in a window, recolouring
// a pixel, clamping the scale and reading the benchmark word. The last test presents one frame,
// overwrites the caller's buffer, and checks that the stored copy survives both later presentation
// calls.
void expect_rect(const SDL_Rect& r, int x, int y, int w, int h) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.w, w);
    EXPECT_EQ(r.h, h);
}
}  // namespace

TEST(Viewport, ScalingModes) {
    // Mode 0 uses whole multiples: min(1000/160, 700/144) gives 4, so 640x576 is centred at (180,
    // 62). Mode 1 fits the height, 700*160/144 = 778 wide. Mode 2 fills the width, 900 high, so
    // 100 rows are cut at the top. Mode 3 and the unknown 7 stretch.
    expect_rect(compute_game_viewport(0, 1000, 700), 180, 62, 640, 576);
    expect_rect(compute_game_viewport(1, 1000, 700), 111, 0, 778, 700);
    expect_rect(compute_game_viewport(2, 1000, 700), 0, -100, 1000, 900);
    expect_rect(compute_game_viewport(3, 1000, 700), 0, 0, 1000, 700);
    expect_rect(compute_game_viewport(7, 1000, 700), 0, 0, 1000, 700);
    // The whole multiple never drops below 1, so a window that is too small gets negative offsets:
    // (100-160)/2 = -30.
    expect_rect(compute_game_viewport(0, 100, 100), -30, -22, 160, 144);
    expect_rect(compute_game_viewport(0, 800, 720), 0, 0, 800, 720);
    expect_rect(compute_game_viewport(0, 0, -5), 0, 0, 160, 144);
}

TEST(Recolor, OnlyThePaletteZeroShadesAndTheMonochromeShadesChange) {
    // The shades of a monochrome frame as the picture unit draws them.
    EXPECT_EQ(recolor_pixel(0xFFE6F6CDu, 1), 0xFFFFFFFFu);
    EXPECT_EQ(recolor_pixel(0xFF73BD62u, 1), 0xFFAAAAAAu);
    EXPECT_EQ(recolor_pixel(0xFF319C52u, 2), 0xFF800000u);
    EXPECT_EQ(recolor_pixel(0xFF081010u, 2), 0xFF330000u);
    EXPECT_EQ(recolor_pixel(0xFFE6F6CDu, 0), 0xFFE6F6CDu);
    EXPECT_EQ(recolor_pixel(0xFFE0F8D0u, 1), 0xFFFFFFFFu);
    EXPECT_EQ(recolor_pixel(0xFF081820u, 1), 0xFF000000u);
    EXPECT_EQ(recolor_pixel(0xFF346856u, 2), 0xFF800000u);
    EXPECT_EQ(recolor_pixel(0xFF123456u, 2), 0xFF123456u);
    EXPECT_EQ(recolor_pixel(0xFF88C070u, 0), 0xFF88C070u);
}

TEST(HostStart, ScaleClampAndBenchmarkWords) {
    EXPECT_EQ(clamp_window_scale(0), 1);
    EXPECT_EQ(clamp_window_scale(-3), 1);
    EXPECT_EQ(clamp_window_scale(5), 5);
    EXPECT_EQ(clamp_window_scale(9), 8);
    for (const char* on : {"1", "true", "TRUE", "yes", "YES", "ON", "on"}) EXPECT_TRUE(benchmark_env_value_enabled(on));
    // Only exact spellings count: mixed case and a trailing space are refused.
    for (const char* off : {"On", "True", "0", "", "yes ", "2"}) EXPECT_FALSE(benchmark_env_value_enabled(off));
    EXPECT_FALSE(benchmark_env_value_enabled(nullptr));
}

TEST(LastGuestFrame, KeepsEveryPixelOfThePresentedFrame) {
    // The picture unit overwrites its frame with the next one; what was presented
    // must stay whole for the LCD-off picture and the re-presentations.
    reset_video_counters();
    std::vector<u32> frame(GB_SCREEN_PIXELS);
    // The multiplier scatters the values, so a shifted or repeated row would not compare equal.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | static_cast<u32>((i * 2654435761u) >> 8);
    const std::vector<u32> presented = frame;
    gb_platform_render_frame(frame.data());
    std::fill(frame.begin(), frame.end(), 0xFF123456u);
    ASSERT_TRUE(g_last_guest_framebuffer_valid);
    EXPECT_TRUE(std::equal(presented.begin(), presented.end(), g_last_guest_framebuffer));
    gb_platform_render_lcd_off_frame();
    gb_platform_present_framebuffer(frame.data());
    EXPECT_TRUE(std::equal(presented.begin(), presented.end(), g_last_guest_framebuffer));
    reset_video_counters();
}
