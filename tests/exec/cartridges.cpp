// The public test cartridges, run by the interpreter alone (no translation is
// installed, so every address reaches the interpreter through the dispatch
// fallback). One test case per cartridge and model, so CTest can run them side
// by side.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "exec/translation.h"
#include "tests/support/rom_runner.h"

namespace {

// Decides two things in the test below: which event may end the run early, and what is checked
// afterwards. A new value needs both.
enum class Verdict {
    Serial,  // serial text ends "Passed"
    Memory,  // A000 = 0 after the DE B0 61 signature
    Screen,  // reports on screen only: run it, check it neither crashes nor hangs
};

// One row is one test case. Path and model together also form the case's name, so no two rows may
// share both.
struct Cartridge {
    const char* path;  // below the testroms folder
    u32 model;         // 0 DMG, 1 CGB
    // A ceiling for Serial and Memory, which stop at their verdict; for Screen it is the full
    // length of the run.
    double seconds;    // emulated time allowed
    Verdict verdict;
};

// clang-format off
const Cartridge kCartridges[] = {
    {"blargg/cpu_instrs/individual/01-special.gb",            0, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/01-special.gb",            1, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/02-interrupts.gb",         0, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/02-interrupts.gb",         1, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/03-op_sp_hl.gb",           0, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/03-op_sp_hl.gb",           1, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/04-op_r_imm.gb",           0, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/04-op_r_imm.gb",           1, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/05-op_rp.gb",              0, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/05-op_rp.gb",              1, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/06-ld_r_r.gb",             0, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/06-ld_r_r.gb",             1, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/07-jr_jp_call_ret_rst.gb", 0, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/07-jr_jp_call_ret_rst.gb", 1, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/08-misc_instrs.gb",        0, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/08-misc_instrs.gb",        1, 10, Verdict::Serial},
    {"blargg/cpu_instrs/individual/09-op_r_r.gb",             0, 15, Verdict::Serial},
    {"blargg/cpu_instrs/individual/09-op_r_r.gb",             1, 15, Verdict::Serial},
    {"blargg/cpu_instrs/individual/10-bit_ops.gb",            0, 15, Verdict::Serial},
    {"blargg/cpu_instrs/individual/10-bit_ops.gb",            1, 15, Verdict::Serial},
    {"blargg/cpu_instrs/individual/11-op_a_hl.gb",            0, 20, Verdict::Serial},
    {"blargg/cpu_instrs/individual/11-op_a_hl.gb",            1, 20, Verdict::Serial},
    {"blargg/cpu_instrs/cpu_instrs.gb",                       0, 70, Verdict::Serial},
    {"blargg/cpu_instrs/cpu_instrs.gb",                       1, 45, Verdict::Serial},
    {"blargg/instr_timing/instr_timing.gb",                   0,  5, Verdict::Serial},
    {"blargg/instr_timing/instr_timing.gb",                   1,  5, Verdict::Serial},
    {"blargg/mem_timing/individual/01-read_timing.gb",        0,  6, Verdict::Serial},
    {"blargg/mem_timing/individual/01-read_timing.gb",        1,  6, Verdict::Serial},
    {"blargg/mem_timing/individual/02-write_timing.gb",       0,  6, Verdict::Serial},
    {"blargg/mem_timing/individual/02-write_timing.gb",       1,  6, Verdict::Serial},
    {"blargg/mem_timing/individual/03-modify_timing.gb",      0,  6, Verdict::Serial},
    {"blargg/mem_timing/individual/03-modify_timing.gb",      1,  6, Verdict::Serial},
    {"blargg/mem_timing/mem_timing.gb",                       0,  8, Verdict::Serial},
    {"blargg/mem_timing/mem_timing.gb",                       1,  8, Verdict::Serial},
    {"blargg/mem_timing-2/rom_singles/01-read_timing.gb",     0,  8, Verdict::Memory},
    {"blargg/mem_timing-2/rom_singles/01-read_timing.gb",     1,  8, Verdict::Memory},
    {"blargg/mem_timing-2/rom_singles/02-write_timing.gb",    0,  8, Verdict::Memory},
    {"blargg/mem_timing-2/rom_singles/02-write_timing.gb",    1,  8, Verdict::Memory},
    {"blargg/mem_timing-2/rom_singles/03-modify_timing.gb",   0,  8, Verdict::Memory},
    {"blargg/mem_timing-2/rom_singles/03-modify_timing.gb",   1,  8, Verdict::Memory},
    {"blargg/mem_timing-2/mem_timing.gb",                     0, 10, Verdict::Memory},
    {"blargg/mem_timing-2/mem_timing.gb",                     1, 10, Verdict::Memory},
    // halt_bug reports on screen only; the screen check belongs to the picture
    // unit's tests. Here it must run its time without crashing or hanging.
    {"blargg/halt_bug.gb",                                    0,  3, Verdict::Screen},
    {"blargg/halt_bug.gb",                                    1,  3, Verdict::Screen},
};
// clang-format on

void PrintTo(const Cartridge& c, std::ostream* os) {
    *os << c.path << (c.model == 0 ? " on DMG" : " on CGB");
}

// Holds no state of its own; the table row arrives through GetParam().
class CartridgeTest : public ::testing::TestWithParam<Cartridge> {};

TEST_P(CartridgeTest, RunsUnderTheInterpreter) {
    const Cartridge& c = GetParam();
    // The translation is set for the whole process, not per run, so it is cleared before the
    // cartridge starts.
    gbrt_set_translation(nullptr);

    RomRunOptions options;
    options.model = c.model;
    options.seconds = c.seconds;
    // At most one of the two stops is on. For Screen both stay off, so the run uses all its time.
    options.stop_on_serial_verdict = c.verdict == Verdict::Serial;
    options.stop_on_memory_verdict = c.verdict == Verdict::Memory;
    const RomRunResult result = run_rom_file(testrom_path(c.path), options);
    // Ends the case here, because the results of a cartridge that did not load would say nothing
    // about the interpreter.
    ASSERT_TRUE(result.loaded) << "cannot load " << c.path;

    switch (c.verdict) {
        case Verdict::Serial:
            EXPECT_TRUE(result.serial_passed()) << "serial output:\n" << result.serial;
            break;
        case Verdict::Memory:
            // The signature must be there before the status counts: without it, a zero at A000 may
            // be plain memory and not a pass. The assertion therefore stops the case before the
            // status is read.
            ASSERT_TRUE(result.memory_signature()) << "no memory report; serial:\n" << result.serial;
            EXPECT_EQ(result.memory_status(), 0) << "report:\n" << result.memory_text();
            break;
        case Verdict::Screen:
            // The clock runs at 4194304 cycles a second and one frame of 70224 cycles is allowed
            // as slack: 3 seconds need at least 12512688 cycles.
            EXPECT_GE(result.cycles, static_cast<u64>(c.seconds * 4194304.0) - 70224u);
            // The real rate is about 59.7 frames a second, so 3 seconds give about 179 frames;
            // asking for 150 leaves room for time with the screen off.
            EXPECT_GE(result.frames, static_cast<u64>(c.seconds * 50));
            break;
    }
}

// Builds a name GoogleTest accepts: unique, and made of letters, digits and underscores.
// "blargg/cpu_instrs/individual/01-special.gb" with model 0 becomes
// "cpu_instrs_individual_01_special_DMG".
std::string case_name(const ::testing::TestParamInfo<Cartridge>& info) {
    std::string name = info.param.path;
    // Drops only the first folder. The rest must stay, since 01-read_timing.gb exists under both
    // mem_timing and mem_timing-2.
    const size_t slash = name.find('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    for (char& ch : name) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    // The dot has already turned into an underscore, hence "_gb". The length check keeps size() -
    // 3 from wrapping around and a bare "_gb" from becoming empty.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "_gb") == 0) name.resize(name.size() - 3);
    // Keeps the two rows of one cartridge apart; any model other than 0 is named CGB.
    return name + (info.param.model == 0 ? "_DMG" : "_CGB");
}

// Makes one case per row, named like Blargg/CartridgeTest.RunsUnderTheInterpreter/halt_bug_DMG, so
// a single cartridge can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Blargg, CartridgeTest, ::testing::ValuesIn(kCartridges), case_name);

}  // namespace
