// Finished screens of test cartridges as the program shows them: the PPM frame
// dumps of headless runs, and the picture of a window on a private X server, each
// against the reference screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ppu/ppu.h"
#include "tests/driver/program_runner.h"
#include "tests/driver/x11_display.h"
#include "tests/support/frame_compare.h"
#include "tests/support/rom_runner.h"

namespace {

// 8-bit channel values the picture unit makes of 5-bit ones: floor(v * 255 / 31).
int five_bit_channel(u8 value) {
    // Each 5-bit value widens to a different byte, about 8.2 apart, so at most one v can match. 8
    // gives 1 (255 / 31), 16 gives 2 (510 / 31) and 255 gives 31, while 10 matches nothing and
    // gives -1.
    for (int v = 0; v < 32; ++v) {
        if (v * 255 / 31 == value) return v;
    }
    return -1;
}

// 0xRRGGBB pixels as RGB555; false when a channel is no widened 5-bit value.
bool to_rgb555(const std::vector<u32>& rgb, std::vector<u16>* out) {
    out->resize(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) {
        // The casts to u8 drop whatever lies above each channel, so bits 24 to 31 of a pixel never
        // matter. Red ends up in the low five bits: 0xFF0000 becomes 0x001F and 0x0000FF becomes
        // 0x7C00.
        const int r = five_bit_channel(static_cast<u8>(rgb[i] >> 16));
        const int g = five_bit_channel(static_cast<u8>(rgb[i] >> 8));
        const int b = five_bit_channel(static_cast<u8>(rgb[i]));
        // On failure the output is already resized and partly filled, so its contents count only
        // when the result is true.
        if (r < 0 || g < 0 || b < 0) return false;
        (*out)[i] = static_cast<u16>(r | (g << 5) | (b << 10));
    }
    return true;
}

// DMG shades back from the four colours the picture unit gives them.
bool to_shades(const std::vector<u16>& rgb555, std::vector<u8>* out) {
    out->resize(rgb555.size());
    for (size_t i = 0; i < rgb555.size(); ++i) {
        int shade = -1;
        // The search stops at the first palette entry that matches, so the shade is the index into
        // dmg_palette_rgb555.
        for (int s = 0; s < 4 && shade < 0; ++s) {
            if (dmg_palette_rgb555[s] == rgb555[i]) shade = s;
        }
        if (shade < 0) return false;
        (*out)[i] = static_cast<u8>(shade);
    }
    return true;
}

// Takes pixels from either a dump or a window grab and picks the comparison by model: DMG pictures
// are turned back into shades 0 to 3, others are compared as RGB555. When a colour cannot be
// converted back, a default FrameDiff is returned without any comparison, which is why the tests
// check compared as well as the pixel count.
FrameDiff compare_with_reference(const std::vector<u32>& rgb, bool dmg, const ReferenceImage& reference) {
    std::vector<u16> rgb555;
    if (!to_rgb555(rgb, &rgb555)) return FrameDiff{};
    if (!dmg) return compare_rgb555(rgb555.data(), reference);
    std::vector<u8> shades;
    if (!to_shades(rgb555, &shades)) return FrameDiff{};
    return compare_shades(shades.data(), reference);
}

// A P6 file of 160 x 144 as 0xRRGGBB pixels; empty when it is not one.
std::vector<u32> read_ppm(const std::string& path) {
    const std::string bytes = read_text(path);
    const std::string header = "P6\n160 144\n255\n";
    // The size must match exactly, 15 header bytes plus 69120 pixel bytes, or 69135 in all. This
    // keeps every index in the loop below within the string.
    if (bytes.size() != header.size() + 160 * 144 * 3 || bytes.compare(0, header.size(), header) != 0) return {};
    std::vector<u32> rgb(160 * 144);
    for (size_t i = 0; i < rgb.size(); ++i) {
        const size_t at = header.size() + i * 3;
        // Where char is signed, a byte of 0xFF would widen to -1 and set all the higher bits of
        // the pixel. Going through u8 first prevents that.
        rgb[i] = (static_cast<u8>(bytes[at]) << 16) | (static_cast<u8>(bytes[at + 1]) << 8) | static_cast<u8>(bytes[at + 2]);
    }
    return rgb;
}

// Has to give the same number as the program's hash line, so the order of pixels and the forced FF
// top byte both count. Arithmetic wraps at 32 bits: one black pixel gives FF000000, and a second
// gives DF000000 ^ FF000000 = 20000000.
u32 argb_hash(const std::vector<u32>& rgb) {
    u32 h = 0;
    for (u32 pixel : rgb) h = (h * 33u) ^ (0xFF000000u | pixel);
    return h;
}

struct ScreenCase {
    // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* cartridge;  // below blargg/
    const char* reference;  // below blargg/expected/
    // Passed to --model and also selects the comparison: "dmg" compares shades, anything else
    // compares RGB555.
    const char* model;
    int frame;              // a frame well after the cartridge has finished
};

// gtest finds this through the argument's namespace, so it must stay beside ScreenCase. Without it
// a failing case would be printed as raw bytes.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class DumpedScreen : public testing::TestWithParam<ScreenCase> {};

}  // namespace

// Checks one dumped frame in two ways: its pixels must hash to the value the program printed, and
// they must equal the reference picture. The first ties the file to the log line, the second ties
// it to the expected screen.
TEST_P(DumpedScreen, MatchesTheReferenceAndItsHashLine) {
    const ScreenCase& c = GetParam();
    ReferenceImage reference;
    std::string error;
    ASSERT_TRUE(load_reference_png(testrom_path(std::string("blargg/expected/") + c.reference), &reference, &error))
        << error;
    TempDir dir;
    // The same number is both the frame limit and the frame to dump, so the last frame of the run
    // is the one compared.
    const std::string frame = std::to_string(c.frame);
    ProgramOptions options =
        chosen_image_options(dir, testrom_path(std::string("blargg/") + c.cartridge),
                             {"--headless", "--model", c.model, "--limit-frames", frame, "--dump-frames", frame,
                              "--screenshot-prefix", "shot"});
    options.timeout_seconds = 600;
    const ProgramResult r = run_program(null_program(), options);
    ASSERT_EQ(r.status, 0) << r.err;

    char name[32];
    // The number is padded to five digits, so frame 240 is looked for as shot_00240.ppm.
    std::snprintf(name, sizeof(name), "shot_%05d.ppm", c.frame);
    const std::vector<u32> rgb = read_ppm(dir.file(name));
    ASSERT_FALSE(rgb.empty()) << name;
    char hash_line[64];
    std::snprintf(hash_line, sizeof(hash_line), "[AUTO] Frame %d hash: %08X", c.frame, argb_hash(rgb));
    EXPECT_TRUE(has_line(r.out, hash_line)) << r.out;
    EXPECT_TRUE(has_line(r.out, "[AUTO] Saved screenshot: " + std::string(name))) << r.out;

    const FrameDiff diff = compare_with_reference(rgb, std::string(c.model) == "dmg", reference);
    EXPECT_TRUE(diff.compared);
    EXPECT_EQ(diff.differing_pixels, 0) << diff.summary();
}

// Cases that share one PNG between dmg and cgb still take different comparison paths. The frame
// counts belong to the model too: cpu_instrs gets 3600 frames on dmg and 2400 on cgb.
INSTANTIATE_TEST_SUITE_P(
    Blargg, DumpedScreen,
    testing::Values(ScreenCase{"instr_timing_dmg", "instr_timing/instr_timing.gb", "instr_timing-dmg-cgb.png", "dmg", 240},
                    ScreenCase{"instr_timing_cgb", "instr_timing/instr_timing.gb", "instr_timing-dmg-cgb.png", "cgb", 240},
                    ScreenCase{"mem_timing_dmg", "mem_timing/mem_timing.gb", "mem_timing-dmg-cgb.png", "dmg", 330},
                    ScreenCase{"mem_timing_cgb", "mem_timing/mem_timing.gb", "mem_timing-dmg-cgb.png", "cgb", 330},
                    ScreenCase{"halt_bug_dmg", "halt_bug.gb", "halt_bug-dmg-cgb.png", "dmg", 270},
                    ScreenCase{"halt_bug_cgb", "halt_bug.gb", "halt_bug-dmg-cgb.png", "cgb", 270},
                    ScreenCase{"interrupt_time_cgb", "interrupt_time/interrupt_time.gb", "interrupt_time-cgb.png", "cgb", 270},
                    ScreenCase{"cpu_instrs_dmg", "cpu_instrs/cpu_instrs.gb", "cpu_instrs-dmg-cgb.png", "dmg", 3600},
                    ScreenCase{"cpu_instrs_cgb", "cpu_instrs/cpu_instrs.gb", "cpu_instrs-dmg-cgb.png", "cgb", 2400},
                    ScreenCase{"dmg_sound_dmg", "dmg_sound/dmg_sound.gb", "dmg_sound-dmg.png", "dmg", 2400},
                    ScreenCase{"cgb_sound_cgb", "cgb_sound/cgb_sound.gb", "cgb_sound-cgb.png", "cgb", 2450}),
    [](const auto& info) { return std::string(info.param.name); });

// The window shows the finished screen scaled five times with the nearest filter.
TEST(WindowScreen, ShowsTheCartridgeScreenScaled) {
    VirtualDisplay display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    ReferenceImage reference;
    std::string error;
    ASSERT_TRUE(load_reference_png(testrom_path("blargg/expected/instr_timing-dmg-cgb.png"), &reference, &error))
        << error;
    TempDir dir;
    ProgramOptions options =
        chosen_image_options(dir, testrom_path("blargg/instr_timing/instr_timing.gb"), {"--model", "dmg"});
    display.use_for(&options);
    RunningProgram program(null_program(), options);
    ASSERT_TRUE(program.started());

    // The cartridge has finished well before 240 frames (four seconds at the console's
    // rate); the window's title names every 60th frame, so a picture taken once it
    // names 240 or more is the finished screen, however long the run took to get there.
    const std::string counted = "Corvane - Frame ";
    unsigned long window = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && window == 0) {
        window = display.find_window(counted);
        if (window != 0 && std::atol(display.window_title(window).c_str() + counted.size()) < 240) window = 0;
        if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(window, 0u) << program.wait(1).err;
    int width = 0, height = 0;
    const std::vector<u32> pixels = display.grab(window, &width, &height);
    ASSERT_EQ(width, 800);
    ASSERT_EQ(height, 720);
    // Every console pixel is a 5 x 5 block of one colour.
    std::vector<u32> screen(160 * 144);
    int uneven_blocks = 0;
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < 160; ++x) {
            const u32 colour = pixels[static_cast<size_t>(y * 5) * 800 + x * 5];
            for (int dy = 0; dy < 5; ++dy) {
                for (int dx = 0; dx < 5; ++dx) {
                    if (pixels[static_cast<size_t>(y * 5 + dy) * 800 + x * 5 + dx] != colour) ++uneven_blocks;
                }
            }
            screen[static_cast<size_t>(y) * 160 + x] = colour;
        }
    }
    EXPECT_EQ(uneven_blocks, 0);
    const FrameDiff diff = compare_with_reference(screen, true, reference);
    EXPECT_TRUE(diff.compared);
    EXPECT_EQ(diff.differing_pixels, 0) << diff.summary();

    ASSERT_TRUE(display.request_close(window));
    const ProgramResult r = program.wait(20.0);
    EXPECT_EQ(r.status, 0) << r.err;
}
