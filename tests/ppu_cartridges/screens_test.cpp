// Finished screens of the test cartridges against the reference screenshots, and
// the DMG OAM-corruption cartridges by their memory report. One cartridge per test
// case, so that ctest runs them in parallel.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/frame_compare.h"
#include "tests/support/rom_runner.h"

namespace {

struct ScreenCase {
    const char* name;
    const char* cartridge;  // below blargg/
    const char* reference;  // below blargg/expected/
    u32 model;
    double seconds;
    bool memory_verdict = false;  // reports at A000 instead of the serial port
};

class ScreenTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenTest, FinishedScreenMatchesReference) {
    const ScreenCase& c = GetParam();
    ReferenceImage reference;
    std::string error;
    ASSERT_TRUE(load_reference_png(testrom_path(std::string("blargg/expected/") + c.reference), &reference, &error))
        << error;

    RomRunOptions options;
    options.model = c.model;
    options.seconds = c.seconds;
    options.frames_after_verdict = 30;
    options.stop_on_serial_verdict = !c.memory_verdict;
    options.stop_on_memory_verdict = c.memory_verdict;
    const RomRunResult run = run_rom_file(testrom_path(std::string("blargg/") + c.cartridge), options);
    ASSERT_TRUE(run.loaded) << c.cartridge;

    const FrameDiff diff = c.model == 0 ? compare_shades(run.shade_frame.data(), reference)
                                        : compare_rgb555(run.color_frame.data(), reference);
    EXPECT_TRUE(diff.compared);
    EXPECT_EQ(diff.differing_pixels, 0) << c.cartridge << ": " << diff.summary() << "; serial: " << run.serial;
    if (diff.differing_pixels != 0 && !run.color_frame.empty()) {
        const std::string out = std::string("screen-") + c.name + ".png";
        write_rgb555_png(out, run.color_frame.data());
        std::fprintf(stderr, "frame written to %s\n", out.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blargg, ScreenTest,
    ::testing::Values(
        ScreenCase{"cpu_instrs_dmg", "cpu_instrs/cpu_instrs.gb", "cpu_instrs-dmg-cgb.png", 0, 60},
        ScreenCase{"cpu_instrs_cgb", "cpu_instrs/cpu_instrs.gb", "cpu_instrs-dmg-cgb.png", 1, 40},
        ScreenCase{"instr_timing_dmg", "instr_timing/instr_timing.gb", "instr_timing-dmg-cgb.png", 0, 3},
        ScreenCase{"instr_timing_cgb", "instr_timing/instr_timing.gb", "instr_timing-dmg-cgb.png", 1, 3},
        ScreenCase{"mem_timing_dmg", "mem_timing/mem_timing.gb", "mem_timing-dmg-cgb.png", 0, 5},
        ScreenCase{"mem_timing_cgb", "mem_timing/mem_timing.gb", "mem_timing-dmg-cgb.png", 1, 5},
        ScreenCase{"halt_bug_dmg", "halt_bug.gb", "halt_bug-dmg-cgb.png", 0, 4},
        ScreenCase{"halt_bug_cgb", "halt_bug.gb", "halt_bug-dmg-cgb.png", 1, 4},
        ScreenCase{"interrupt_time_cgb", "interrupt_time/interrupt_time.gb", "interrupt_time-cgb.png", 1, 4},
        // Fails on DMG by design; the reference shows that screen.
        ScreenCase{"interrupt_time_dmg", "interrupt_time/interrupt_time.gb", "interrupt_time-dmg.png", 0, 4},
        ScreenCase{"oam_bug_dmg", "oam_bug/oam_bug.gb", "oam_bug-dmg.png", 0, 30, true},
        // CGB has no OAM corruption: the reference shows the failures it reports there.
        ScreenCase{"oam_bug_cgb", "oam_bug/oam_bug.gb", "oam_bug-cgb.png", 1, 30, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// OAM corruption on DMG: memory report at A000 (0 = passed).

struct OamBugCase {
    const char* name;
    const char* cartridge;  // below blargg/oam_bug/
    bool model_passes;      // the modelled corruption rules pass it
};

class OamBugTest : public ::testing::TestWithParam<OamBugCase> {};

TEST_P(OamBugTest, MemoryReport) {
    const OamBugCase& c = GetParam();
    RomRunOptions options;
    options.model = 0;
    options.seconds = 25;
    options.stop_on_serial_verdict = false;
    options.stop_on_memory_verdict = true;
    const RomRunResult run = run_rom_file(testrom_path(std::string("blargg/oam_bug/") + c.cartridge), options);
    ASSERT_TRUE(run.loaded) << c.cartridge;
    ASSERT_TRUE(run.memory_signature()) << c.cartridge;
    const bool passed = run.memory_status() == 0;
    std::printf("[OAM-BUG-CART] %s: %s (status %d)\n%s\n", c.cartridge, passed ? "pass" : "fail", run.memory_status(),
                run.memory_text().c_str());
    if (c.model_passes) {
        EXPECT_TRUE(passed) << c.cartridge << " status " << run.memory_status() << "\n" << run.memory_text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blargg, OamBugTest,
    ::testing::Values(OamBugCase{"combined", "oam_bug.gb", false},
                      OamBugCase{"lcd_sync", "rom_singles/1-lcd_sync.gb", true},
                      OamBugCase{"causes", "rom_singles/2-causes.gb", true},
                      OamBugCase{"non_causes", "rom_singles/3-non_causes.gb", true},
                      OamBugCase{"scanline_timing", "rom_singles/4-scanline_timing.gb", true},
                      OamBugCase{"timing_bug", "rom_singles/5-timing_bug.gb", true},
                      OamBugCase{"timing_no_bug", "rom_singles/6-timing_no_bug.gb", true},
                      // Prints a corruption map for every timing step and had not reported
                      // after 3,000 emulated seconds (its text log fills the 8 KiB RAM at
                      // step 0x11); test 7 of the combined cartridge passes.
                      OamBugCase{"timing_effect", "rom_singles/7-timing_effect.gb", false},
                      OamBugCase{"instr_effect", "rom_singles/8-instr_effect.gb", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
