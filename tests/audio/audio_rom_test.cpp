// The single sound test cartridges, judged by their status byte at A000.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/rom_runner.h"

namespace {

struct SoundRom {
    const char* name;      // test name
    const char* path;      // below the testroms folder
    u32 model;             // 0 DMG, 1 CGB
    int expected_status;   // 0 = passes; otherwise the code that the sound unit's rules give
    const char* rule;      // the rule that makes it fail
};

// Cartridges that fail do so because of a rule of the sound unit's model that differs
// from the hardware; the rule is named beside the expected code. 0x80 means the
// cartridge never finishes.
constexpr const char* kWaveKeptOnPower =
    "power-off clears wave RAM with every register and channel field (bytes 0-149)";
constexpr const char* kLengthOnlyFromSequencer =
    "NRx4 only stores the length-enable bit; length is clocked by the frame sequencer alone, "
    "so enabling it in the first half of a length period gives no extra clock";
constexpr const char* kSweepShiftZero =
    "the sweep clock stops when the shift is 0 and does not run the overflow calculation";
constexpr const char* kNegateExit =
    "an NR10 write is a plain store: leaving negate mode after a calculation does not disable channel 1";
constexpr const char* kPowerClearsLengths =
    "power-off zeroes the length counters and ignores length writes while off (DMG keeps them)";
constexpr const char* kWaveReadWhileOn =
    "while channel 3 plays, a wave RAM read returns the byte under the play position at any cycle, "
    "and the position comes from a timer that counts up toward the current period, not one "
    "loaded at trigger";
constexpr const char* kNoTriggerCorruption =
    "triggering channel 3 while it plays only restarts its position (no DMG wave RAM corruption)";
constexpr const char* kWaveWriteWhileOn = "wave RAM writes are ignored while channel 3 is on";

const SoundRom kSoundRoms[] = {
    {"Dmg01Registers", "blargg/dmg_sound/rom_singles/01-registers.gb", 0, 4, kWaveKeptOnPower},
    {"Dmg02LenCtr", "blargg/dmg_sound/rom_singles/02-len_ctr.gb", 0, 0, ""},
    {"Dmg03Trigger", "blargg/dmg_sound/rom_singles/03-trigger.gb", 0, 3, kLengthOnlyFromSequencer},
    {"Dmg04Sweep", "blargg/dmg_sound/rom_singles/04-sweep.gb", 0, 3, kSweepShiftZero},
    {"Dmg05SweepDetails", "blargg/dmg_sound/rom_singles/05-sweep_details.gb", 0, 4, kNegateExit},
    {"Dmg06OverflowOnTrigger", "blargg/dmg_sound/rom_singles/06-overflow_on_trigger.gb", 0, 0, ""},
    {"Dmg07LenSweepPeriodSync", "blargg/dmg_sound/rom_singles/07-len_sweep_period_sync.gb", 0, 0x80,
     kSweepShiftZero},
    {"Dmg08LenCtrDuringPower", "blargg/dmg_sound/rom_singles/08-len_ctr_during_power.gb", 0, 1,
     kPowerClearsLengths},
    {"Dmg09WaveReadWhileOn", "blargg/dmg_sound/rom_singles/09-wave_read_while_on.gb", 0, 1, kWaveReadWhileOn},
    {"Dmg10WaveTriggerWhileOn", "blargg/dmg_sound/rom_singles/10-wave_trigger_while_on.gb", 0, 1,
     kNoTriggerCorruption},
    {"Dmg11RegsAfterPower", "blargg/dmg_sound/rom_singles/11-regs_after_power.gb", 0, 4, kPowerClearsLengths},
    {"Dmg12WaveWriteWhileOn", "blargg/dmg_sound/rom_singles/12-wave_write_while_on.gb", 0, 1,
     kWaveWriteWhileOn},
    {"Cgb01Registers", "blargg/cgb_sound/rom_singles/01-registers.gb", 1, 4, kWaveKeptOnPower},
    {"Cgb02LenCtr", "blargg/cgb_sound/rom_singles/02-len_ctr.gb", 1, 0, ""},
    {"Cgb03Trigger", "blargg/cgb_sound/rom_singles/03-trigger.gb", 1, 3, kLengthOnlyFromSequencer},
    {"Cgb04Sweep", "blargg/cgb_sound/rom_singles/04-sweep.gb", 1, 3, kSweepShiftZero},
    {"Cgb05SweepDetails", "blargg/cgb_sound/rom_singles/05-sweep_details.gb", 1, 4, kNegateExit},
    {"Cgb06OverflowOnTrigger", "blargg/cgb_sound/rom_singles/06-overflow_on_trigger.gb", 1, 0, ""},
    {"Cgb07LenSweepPeriodSync", "blargg/cgb_sound/rom_singles/07-len_sweep_period_sync.gb", 1, 0x80,
     kSweepShiftZero},
    {"Cgb08LenCtrDuringPower", "blargg/cgb_sound/rom_singles/08-len_ctr_during_power.gb", 1, 0, ""},
    {"Cgb09WaveReadWhileOn", "blargg/cgb_sound/rom_singles/09-wave_read_while_on.gb", 1, 1, kWaveReadWhileOn},
    {"Cgb10WaveTriggerWhileOn", "blargg/cgb_sound/rom_singles/10-wave_trigger_while_on.gb", 1, 0, ""},
    {"Cgb11RegsAfterPower", "blargg/cgb_sound/rom_singles/11-regs_after_power.gb", 1, 0, ""},
    {"Cgb12Wave", "blargg/cgb_sound/rom_singles/12-wave.gb", 1, 6, kWaveWriteWhileOn},
};

// Shown in test listings instead of the record's raw bytes.
void PrintTo(const SoundRom& rom, std::ostream* out) { *out << rom.path; }

class SoundCartridge : public ::testing::TestWithParam<SoundRom> {};

TEST_P(SoundCartridge, StatusAtA000) {
    const SoundRom& rom = GetParam();
    RomRunOptions options;
    options.model = rom.model;
    options.seconds = 20.0;
    options.stop_on_serial_verdict = false;
    options.stop_on_memory_verdict = true;
    const RomRunResult result = run_rom_file(testrom_path(rom.path), options);
    ASSERT_TRUE(result.loaded) << rom.path;
    ASSERT_TRUE(result.memory_signature()) << "no test signature at A001-A003";
    if (rom.expected_status != 0x80) {
        EXPECT_NE(result.memory_status(), 0x80) << "still running after " << options.seconds << " s";
    }
    EXPECT_EQ(result.memory_status(), rom.expected_status)
        << rom.rule << "\ncartridge text: " << result.memory_text();
}

INSTANTIATE_TEST_SUITE_P(Singles, SoundCartridge, ::testing::ValuesIn(kSoundRoms),
                         [](const ::testing::TestParamInfo<SoundRom>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
