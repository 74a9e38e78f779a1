// The single sound test cartridges, judged by their status byte at A000.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/rom_runner.h"

namespace {

// Runs each listed cartridge as its own parameterized test and judges it by the result block it
// leaves in cartridge RAM. A record supplies the path and the model, the test turns them into run
// options, and run_rom_file returns the result to inspect. The checks go from load to signature to
// status, because each one gives the next its meaning. To cover another cartridge that reports
// this way, add a record with a unique name.
struct SoundRom {
    const char* name;  // test name
    const char* path;  // below the testroms folder
    u32 model;         // 0 DMG, 1 CGB
};

// Each single on the model it was made for; every one reports 0 (passed) at A000.
const SoundRom kSoundRoms[] = {
    {"Dmg01Registers", "blargg/dmg_sound/rom_singles/01-registers.gb", 0},
    {"Dmg02LenCtr", "blargg/dmg_sound/rom_singles/02-len_ctr.gb", 0},
    {"Dmg03Trigger", "blargg/dmg_sound/rom_singles/03-trigger.gb", 0},
    {"Dmg04Sweep", "blargg/dmg_sound/rom_singles/04-sweep.gb", 0},
    {"Dmg05SweepDetails", "blargg/dmg_sound/rom_singles/05-sweep_details.gb", 0},
    {"Dmg06OverflowOnTrigger", "blargg/dmg_sound/rom_singles/06-overflow_on_trigger.gb", 0},
    {"Dmg07LenSweepPeriodSync", "blargg/dmg_sound/rom_singles/07-len_sweep_period_sync.gb", 0},
    {"Dmg08LenCtrDuringPower", "blargg/dmg_sound/rom_singles/08-len_ctr_during_power.gb", 0},
    {"Dmg09WaveReadWhileOn", "blargg/dmg_sound/rom_singles/09-wave_read_while_on.gb", 0},
    {"Dmg10WaveTriggerWhileOn", "blargg/dmg_sound/rom_singles/10-wave_trigger_while_on.gb", 0},
    {"Dmg11RegsAfterPower", "blargg/dmg_sound/rom_singles/11-regs_after_power.gb", 0},
    {"Dmg12WaveWriteWhileOn", "blargg/dmg_sound/rom_singles/12-wave_write_while_on.gb", 0},
    {"Cgb01Registers", "blargg/cgb_sound/rom_singles/01-registers.gb", 1},
    {"Cgb02LenCtr", "blargg/cgb_sound/rom_singles/02-len_ctr.gb", 1},
    {"Cgb03Trigger", "blargg/cgb_sound/rom_singles/03-trigger.gb", 1},
    {"Cgb04Sweep", "blargg/cgb_sound/rom_singles/04-sweep.gb", 1},
    {"Cgb05SweepDetails", "blargg/cgb_sound/rom_singles/05-sweep_details.gb", 1},
    {"Cgb06OverflowOnTrigger", "blargg/cgb_sound/rom_singles/06-overflow_on_trigger.gb", 1},
    {"Cgb07LenSweepPeriodSync", "blargg/cgb_sound/rom_singles/07-len_sweep_period_sync.gb", 1},
    {"Cgb08LenCtrDuringPower", "blargg/cgb_sound/rom_singles/08-len_ctr_during_power.gb", 1},
    {"Cgb09WaveReadWhileOn", "blargg/cgb_sound/rom_singles/09-wave_read_while_on.gb", 1},
    {"Cgb10WaveTriggerWhileOn", "blargg/cgb_sound/rom_singles/10-wave_trigger_while_on.gb", 1},
    {"Cgb11RegsAfterPower", "blargg/cgb_sound/rom_singles/11-regs_after_power.gb", 1},
    {"Cgb12Wave", "blargg/cgb_sound/rom_singles/12-wave.gb", 1},
};

// Shown in test listings instead of the record's raw bytes.
void PrintTo(const SoundRom& rom, std::ostream* out) { *out << rom.path; }

class SoundCartridge : public ::testing::TestWithParam<SoundRom> {};

TEST_P(SoundCartridge, StatusAtA000) {
    const SoundRom& rom = GetParam();
    RomRunOptions options;
    options.model = rom.model;
    options.seconds = 20.0;
    // The verdict comes from memory alone, so serial output must not decide when the run ends.
    options.stop_on_serial_verdict = false;
    options.stop_on_memory_verdict = true;
    const RomRunResult result = run_rom_file(testrom_path(rom.path), options);
    ASSERT_TRUE(result.loaded) << rom.path;
    // The status byte counts only beside the signature. Without this check, a cartridge that never
    // wrote a report could leave 0 at A000 and pass.
    ASSERT_TRUE(result.memory_signature()) << "no test signature at A001-A003";
    // 0x80 marks a test still in progress. Being an EXPECT, it lets the next check run too, so a
    // timeout reports both the time limit and the cartridge's text.
    EXPECT_NE(result.memory_status(), 0x80) << "still running after " << options.seconds << " s";
    EXPECT_EQ(result.memory_status(), 0) << "cartridge text: " << result.memory_text();
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// the path with its slashes cannot serve. The first record becomes
// Singles/SoundCartridge.StatusAtA000/Dmg01Registers.
INSTANTIATE_TEST_SUITE_P(Singles, SoundCartridge, ::testing::ValuesIn(kSoundRoms),
                         [](const ::testing::TestParamInfo<SoundRom>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
