// One homebrew game, played with the presses its README names: translated and
// interpreted, with the clock's deadline and with the full path at every call,
// the frames, cycle counts, machine, serial bytes, samples and battery RAM agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include TRANSLATION_HEADER
#include "core/joypad.h"
#include "tests/support/clock_equivalence.h"
#include "tests/support/rom_runner.h"
#include "translated_support.h"

namespace {

struct Press {
    u64 from;
    u64 frames;
    u8 button;  // bit 0 A, 1 B, 2 Select, 3 Start
};

// "frame:button:frames,...", button A, B, s (Select) or S (Start).
std::vector<Press> parse_presses(const std::string& text) {
    std::vector<Press> presses;
    size_t at = 0;
    while (at < text.size()) {
        unsigned long long from = 0, frames = 0;
        char button = 0;
        if (std::sscanf(text.c_str() + at, "%llu:%c:%llu", &from, &button, &frames) != 3) break;
        const u8 bit = button == 'A' ? 0x01 : button == 'B' ? 0x02 : button == 's' ? 0x04 : 0x08;
        presses.push_back({from, frames, bit});
        const size_t comma = text.find(',', at);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return presses;
}

void press_for(const std::vector<Press>& presses, u64 slice) {
    u8 held = 0;
    for (const Press& p : presses) {
        if (slice >= p.from && slice < p.from + p.frames) held |= p.button;
    }
    g_joypad_dpad = 0xFF;
    g_joypad_buttons = static_cast<u8>(~held);
}

#define HOMEBREW_CASE(name) TEST(HomebrewClock, name)

HOMEBREW_CASE(CASE_NAME) {
    if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    const std::vector<u8> image = read_file_bytes(ROM_PATH);
    ASSERT_FALSE(image.empty());
    const std::vector<Press> presses = parse_presses(ROM_PRESSES);
    ASSERT_FALSE(presses.empty());
    std::vector<ClockRun> runs = {
        {"translated", &TRANSLATION_SYMBOL, ROM_MODEL},
        {"interpreted", nullptr, ROM_MODEL},
        {"translated benchmark", &TRANSLATION_SYMBOL, ROM_MODEL, false, true},
    };
    // A DMG game runs on the CGB in compatibility mode too.
    if (ROM_MODEL == 0) runs.push_back({"translated in compatibility mode", &TRANSLATION_SYMBOL, 1, false, false, 1});
    ClockRunOptions options;
    options.slices = ROM_FRAMES;
    options.stop_on_verdict = false;
    options.before_slice = [&presses](GBContext*, u64 slice) { press_for(presses, slice); };
    EXPECT_EQ(compare_runs_with_full_tick(image, runs, options), "");
    press_for({}, 0);
}

}  // namespace
