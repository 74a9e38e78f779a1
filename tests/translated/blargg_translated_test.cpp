// One Blargg cartridge, run under its translation and under the interpreter
// alone: both must give the same verdict.
#include <gtest/gtest.h>

#include <string>

#include TRANSLATION_HEADER
#include "tests/support/clock_equivalence.h"
#include "tests/support/rom_runner.h"
#include "translated_support.h"

namespace {

RomRunResult run_with(const GBTranslation* translation) {
    RomRunOptions options;
    options.model = ROM_MODEL;
    options.cgb_compatibility_mode = 0;
    options.seconds = ROM_SECONDS;
    options.stop_on_serial_verdict = VERDICT_KIND == 0;
    options.stop_on_memory_verdict = VERDICT_KIND == 1;
    gbrt_set_translation(translation);
    RomRunResult result = run_rom_file(ROM_PATH, options);
    gbrt_set_translation(nullptr);
    return result;
}

#define TRANSLATED_CASE(name) TEST(BlarggTranslated, name)

TRANSLATED_CASE(CASE_NAME) {
    if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    const RomRunResult interpreted = run_with(nullptr);
    const RomRunResult translated = run_with(&TRANSLATION_SYMBOL);
    ASSERT_TRUE(interpreted.loaded);
    ASSERT_TRUE(translated.loaded);
    if (VERDICT_KIND == 0) {
        EXPECT_EQ(translated.serial, interpreted.serial);
        std::printf("verdict: %s\n", translated.serial_passed() ? "Passed" : "not passed");
    } else {
        EXPECT_EQ(translated.memory_signature(), interpreted.memory_signature());
        EXPECT_EQ(translated.memory_status(), interpreted.memory_status());
        EXPECT_EQ(translated.memory_text(), interpreted.memory_text());
        std::printf("verdict: status %d\n", translated.memory_status());
        if (MUST_PASS) {
            EXPECT_TRUE(translated.memory_signature());
            EXPECT_EQ(translated.memory_status(), 0) << translated.memory_text();
        }
    }
    EXPECT_EQ(translated.frames, interpreted.frames);
}

// The same cartridge with the clock's deadline and with the full path at every
// call: translated on both models and in double speed, interpreted on its own
// model and on the benchmark clock; every slice's cycles, picture and machine,
// the serial bytes, the samples and the battery RAM must agree.
#define CLOCK_CASE(name) TEST(BlarggClock, name)

CLOCK_CASE(CASE_NAME) {
    if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    const std::vector<u8> image = read_file_bytes(ROM_PATH);
    ASSERT_FALSE(image.empty());
    const std::vector<ClockRun> runs = {
        {"translated DMG", &TRANSLATION_SYMBOL, 0},
        {"translated CGB", &TRANSLATION_SYMBOL, 1},
        {"translated CGB double speed", &TRANSLATION_SYMBOL, 1, true},
        {"interpreted", nullptr, ROM_MODEL},
        {"translated benchmark", &TRANSLATION_SYMBOL, ROM_MODEL, false, true},
    };
    ClockRunOptions options;
    options.slices = static_cast<u32>(ROM_SECONDS * 60);
    EXPECT_EQ(compare_runs_with_full_tick(image, runs, options), "");
}

}  // namespace
