// The program of the built-in cartridge's translation: another cartridge chosen at
// start-up runs on the interpreter, never on the built-in image's translated code.
#include <gtest/gtest.h>

#include <string>

#include "tests/driver/program_runner.h"
#include "tests/support/rom_runner.h"

#ifdef CORVANE_PROGRAM

TEST(TranslatedProgram, AnotherChosenCartridgeRunsOnTheInterpreter) {
    TempDir dir;
    for (const char* cartridge : {"blargg/cpu_instrs/individual/01-special.gb", "blargg/instr_timing/instr_timing.gb"}) {
        SCOPED_TRACE(cartridge);
        // The 3000 frames, about 50 emulated seconds, are only a ceiling; the run is meant to stop
        // at the verdict.
        ProgramOptions options = chosen_image_options(
            dir, testrom_path(cartridge),
            {"--headless", "--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "3000"});
        options.timeout_seconds = 60;
        const ProgramResult r = run_program(CORVANE_PROGRAM, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Passed"), std::string::npos) << r.out;
    }
}

TEST(TranslatedProgram, RunsTheBuiltInCartridgeLikeTheInterpreter) {
    // The same frame from translated code and from the interpreter alone.
    TempDir dir;
    ProgramOptions options = headless_program_options();
    options.cwd = dir.path();
    options.args = {"--save-dir", dir.path(), "--headless", "--limit-frames", "120", "--dump-frames", "120"};
    const ProgramResult translated = run_program(CORVANE_PROGRAM, options);
    // Both runs get the same options and the same save folder, so the program is the only thing
    // that differs.
    const ProgramResult interpreted = run_program(null_program(), options);
    ASSERT_EQ(translated.status, 0) << translated.err;
    ASSERT_EQ(interpreted.status, 0) << interpreted.err;
    // Cuts out the prefix and the hash: the prefix is 23 characters long, so 31 keeps 8 characters
    // of hash. A missing line gives an empty string.
    const auto hash_line = [](const std::string& out) {
        const size_t at = out.find("[AUTO] Frame 120 hash: ");
        return at == std::string::npos ? std::string() : out.substr(at, 31);
    };
    // Two runs that both lack the line would compare equal as empty strings, so one of them must
    // be shown to have it.
    EXPECT_FALSE(hash_line(translated.out).empty());
    EXPECT_EQ(hash_line(translated.out), hash_line(interpreted.out));
}

#endif
