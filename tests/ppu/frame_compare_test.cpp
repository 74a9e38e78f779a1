// The frame-comparison helper against a reference screenshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "tests/support/frame_compare.h"
#include "tests/support/rom_runner.h"

namespace {

// The tests turn a reference screenshot into the frame that should match it, once as shades and
// once as 15-bit colours, and expect no difference. Chosen pixels are then altered to check the
// count, the row list and the summary text. A missing file must give an error and an image that is
// not compared.
ReferenceImage load(const std::string& name) {
    ReferenceImage image;
    std::string error;
    EXPECT_TRUE(load_reference_png(testrom_path("blargg/expected/" + name), &image, &error)) << error;
    return image;
}

TEST(FrameCompare, ShadesAndChannelsOfAReference) {
    const ReferenceImage ref = load("cpu_instrs-dmg-cgb.png");
    // These must stop the test, because a failed load only records a failure and the loop below
    // indexes the image by the full screen size.
    ASSERT_EQ(ref.width, GB_LCD_WIDTH);
    ASSERT_EQ(ref.height, GB_LCD_HEIGHT);
    std::vector<u8> shades(GB_LCD_PIXELS);
    std::vector<u16> colours(GB_LCD_PIXELS);
    int dark = 0;
    for (int i = 0; i < GB_LCD_PIXELS; ++i) {
        const bool black = (ref.rgb[i] & 0xFFFFFF) == 0;
        dark += black;
        shades[i] = black ? 3 : 0;
        colours[i] = black ? 0x0000 : 0x7FFF;
    }
    // Guards against a blank picture, which would match without proving much.
    EXPECT_GT(dark, 100);
    EXPECT_EQ(compare_shades(shades.data(), ref).differing_pixels, 0);
    EXPECT_EQ(compare_rgb555(colours.data(), ref).differing_pixels, 0);

    // The masks flip the low bit, the high bit and both, so a comparison that ignored either bit
    // would miss a row.
    shades[5 * GB_LCD_WIDTH + 3] ^= 1;
    shades[6 * GB_LCD_WIDTH + 9] ^= 2;
    shades[7 * GB_LCD_WIDTH + 0] ^= 3;
    shades[100 * GB_LCD_WIDTH + 0] ^= 3;
    // This is the last pixel, index 23039, so the comparison must run to the very end.
    colours[143 * GB_LCD_WIDTH + 159] ^= 0x0400;  // one blue bit
    const FrameDiff d = compare_shades(shades.data(), ref);
    EXPECT_EQ(d.differing_pixels, 4);
    EXPECT_EQ(d.rows, (std::vector<int>{5, 6, 7, 100}));
    // Neighbouring rows 5, 6 and 7 are joined into a range, while 100 stands alone.
    EXPECT_EQ(d.summary(), "4 differing pixels on rows 5-7, 100");
    const FrameDiff c = compare_rgb555(colours.data(), ref);
    EXPECT_EQ(c.differing_pixels, 1);
    EXPECT_EQ(c.rows, std::vector<int>{143});
}

TEST(FrameCompare, ChannelsAreComparedAtFiveBits) {
    // 248 (0xF8) and 255 both reduce to 31.
    const ReferenceImage ref = load("oam_bug-cgb.png");
    std::vector<u16> colours(GB_LCD_PIXELS);
    for (int i = 0; i < GB_LCD_PIXELS; ++i) colours[i] = (ref.rgb[i] & 0xFFFFFF) == 0 ? 0 : 0x7FFF;
    EXPECT_EQ(compare_rgb555(colours.data(), ref).differing_pixels, 0);
}

TEST(FrameCompare, MissingFileIsReported) {
    ReferenceImage image;
    std::string error;
    EXPECT_FALSE(load_reference_png("/nonexistent/none.png", &image, &error));
    EXPECT_NE(error.find("/nonexistent/none.png"), std::string::npos);
    // The image was never filled, so the comparison must give up before reading the null frame.
    EXPECT_FALSE(compare_shades(nullptr, image).compared);
}

}  // namespace
