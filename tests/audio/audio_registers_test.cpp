// Sound registers: read masks, reset values, power rules, wave RAM, triggers, the
// CGB PCM registers and the raw state copy.
#include <cstring>

#include "audio/apu_timing.h"
#include "tests/audio/audio_fixture.h"

namespace {

using AudioRegisters = AudioFixture;

// After a power-off every register holds 0, so a read shows its write-only mask.
struct MaskCase {
    u16 address;
    u8 read_after_power_off;
};

const MaskCase kMasks[] = {
    {0xFF10, 0x80}, {0xFF11, 0x3F}, {0xFF12, 0x00}, {0xFF13, 0xFF}, {0xFF14, 0xBF}, {0xFF15, 0xFF},
    {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF},
    {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF}, {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF21, 0x00},
    {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x00}, {0xFF25, 0x00}, {0xFF26, 0x70},
};

TEST_F(AudioRegisters, PowerOffReadsShowTheMasks) {
    write(0xFF26, 0x00);
    for (const MaskCase& c : kMasks) {
        EXPECT_EQ(read(c.address), c.read_after_power_off) << std::hex << c.address;
    }
    for (u16 a = 0xFF27; a <= 0xFF2F; ++a) EXPECT_EQ(read(a), 0xFF) << std::hex << a;
    for (u16 a = 0xFF30; a <= 0xFF3F; ++a) EXPECT_EQ(read(a), 0x00) << std::hex << a;
}

TEST_F(AudioRegisters, ReadableBitsReadBackWhilePowered) {
    // Writing 0xFF (0x7F to the NRx4 registers, to avoid a trigger) shows which bits are
    // stored: everything reads 0xFF except the NRx4 bit 7, which is write-only anyway.
    for (u16 a = 0xFF10; a <= 0xFF25; ++a) {
        const bool nrx4 = a == 0xFF14 || a == 0xFF19 || a == 0xFF1E || a == 0xFF23;
        write(a, nrx4 ? 0x7F : 0xFF);
    }
    for (u16 a = 0xFF10; a <= 0xFF25; ++a) EXPECT_EQ(read(a), 0xFF) << std::hex << a;
}

TEST_F(AudioRegisters, ResetValues) {
    EXPECT_EQ(read(0xFF26), 0xF0);  // stored 0xF1, but no channel is on
    EXPECT_EQ(apu->nr52, 0xF1);
    EXPECT_EQ(read(0xFF13), 0xFF);
    EXPECT_EQ(read(0xFF10), 0x80);
    EXPECT_EQ(read(0xFF11), 0xBF);
    EXPECT_EQ(read(0xFF12), 0xF3);
    EXPECT_EQ(read(0xFF24), 0x77);
    EXPECT_EQ(read(0xFF25), 0xF3);
    EXPECT_EQ(apu->frame_sequencer_step, 7u);
    EXPECT_EQ(apu->reserved95, 95u);
    EXPECT_EQ(gb_audio_cycles_until_sample(apu), 96u);
    GBAudio* fresh = gb_audio_create();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->reserved95, 95u);
    EXPECT_EQ(fresh->nr52, 0);
    gb_audio_destroy(fresh);
}

// Power-off clears every register and channel field; wave RAM is no part of the
// powered unit, and on DMG neither are the length counters.
class AudioPowerOff : public AudioFixture, public ::testing::WithParamInterface<u32> {};

TEST_P(AudioPowerOff, ClearsRegistersAndChannelsButKeepsWaveRamAndTheFilter) {
    const bool dmg = GetParam() == 0;
    use_model(GetParam());
    write(0xFF11, 0x3E);  // lengths 2, 3, 16 and 17
    write(0xFF16, 0x3D);
    write(0xFF1B, 0xF0);
    write(0xFF20, 0x2F);
    write(0xFF12, 0xF0);
    write(0xFF14, 0x80);
    for (u16 i = 0; i < 16; ++i) write(static_cast<u16>(0xFF30 + i), static_cast<u8>(0x5A + i));
    run(10000);
    apu->hpf_out_left = 1234;
    apu->hpf_last_in_right = -77;
    ASSERT_EQ(apu->ch1_enabled, 1);
    ASSERT_NE(apu->cycle_total, 0u);
    GBAudio before;
    std::memcpy(&before, apu, sizeof(before));

    write(0xFF26, 0x00);
    const u8* bytes = reinterpret_cast<const u8*>(apu);
    const u8* old = reinterpret_cast<const u8*>(&before);
    const auto kept = [dmg](size_t i) {
        const auto in = [i](size_t field, size_t size) { return i >= field && i < field + size; };
        if (in(offsetof(GBAudio, wave_ram), 16)) return true;
        return dmg && (in(offsetof(GBAudio, ch1_length), 4) || in(offsetof(GBAudio, ch2_length), 4) ||
                       in(offsetof(GBAudio, ch3_length), 4) || in(offsetof(GBAudio, ch4_length), 4));
    };
    for (size_t i = 0; i < 150; ++i) EXPECT_EQ(bytes[i], kept(i) ? old[i] : 0) << "byte " << i;
    EXPECT_EQ(apu->ch1_length, dmg ? 2 : 0);
    EXPECT_EQ(apu->ch4_length, dmg ? 17 : 0);
    EXPECT_EQ(read(0xFF3F), 0x69);
    EXPECT_EQ(apu->nr52, 0x01);  // bits 0-3 keep what they held
    EXPECT_EQ(apu->frame_sequencer_step, 7u);
    EXPECT_EQ(apu->cycle_total, 0u);
    EXPECT_EQ(apu->sample_accumulator, 0u);
    EXPECT_EQ(apu->reserved95, 95u);
    EXPECT_EQ(apu->hpf_out_left, 1234);
    EXPECT_EQ(apu->hpf_last_in_right, -77);
    EXPECT_EQ(gb_audio_cycles_until_sample(apu), 0xFFFFFFFFu);
}

// While powered off, DMG still takes the length load bits of NR11, NR21, NR31 and
// NR41 (not the duty bits); CGB takes nothing but wave RAM and NR52.
TEST_P(AudioPowerOff, LengthWritesWhileOff) {
    const bool dmg = GetParam() == 0;
    use_model(GetParam());
    write(0xFF26, 0x00);
    write(0xFF11, 0xFE);
    write(0xFF16, 0x7D);
    write(0xFF1B, 0xF0);
    write(0xFF20, 0xF0);
    EXPECT_EQ(apu->ch1_length, dmg ? 2 : 0);
    EXPECT_EQ(apu->ch2_length, dmg ? 3 : 0);
    EXPECT_EQ(apu->ch3_length, dmg ? 16 : 0);
    EXPECT_EQ(apu->ch4_length, dmg ? 16 : 0);
    EXPECT_EQ(read(0xFF11), 0x3F);  // the duty stays 0
    EXPECT_EQ(read(0xFF16), 0x3F);
    write(0xFF26, 0x80);
    write(0xFF12, 0xF0);
    write(0xFF14, 0xC0);  // trigger with length: a kept length of 2 runs out after two clocks
    EXPECT_EQ(apu->ch1_length, dmg ? 2 : 64);
}

INSTANTIATE_TEST_SUITE_P(Models, AudioPowerOff, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<u32>& info) {
                             return std::string(info.param == 0 ? "Dmg" : "Cgb");
                         });

TEST_F(AudioRegisters, WhilePoweredOffOnlyWaveRamAndNr52AreWritable) {
    write(0xFF26, 0x00);
    write(0xFF11, 0xC0);
    write(0xFF3F, 0xA5);
    write(0xFF24, 0x12);
    EXPECT_EQ(read(0xFF11), 0x3F);
    EXPECT_EQ(read(0xFF24), 0x00);
    EXPECT_EQ(read(0xFF3F), 0xA5);

    apu->frame_sequencer_step = 3;
    write(0xFF26, 0x80);
    EXPECT_EQ(read(0xFF26), 0xF0);
    EXPECT_EQ(apu->frame_sequencer_step, 7u);
    EXPECT_EQ(read(0xFF11), 0x3F);  // registers stay as the power-off left them
    EXPECT_EQ(read(0xFF3F), 0xA5);
    write(0xFF11, 0xC0);
    EXPECT_EQ(read(0xFF11), 0xFF);
}

TEST_F(AudioRegisters, PowerOnWhileOnKeepsTheSequencer) {
    run(1, 0x1FFF);  // one sequencer clock: step 7 -> 0
    ASSERT_EQ(apu->frame_sequencer_step, 0u);
    const u32 total = apu->cycle_total;
    write(0xFF26, 0xFF);
    EXPECT_EQ(apu->frame_sequencer_step, 0u);
    EXPECT_EQ(apu->cycle_total, total);
    EXPECT_EQ(apu->nr52, 0x81);
}

// Channel 3 at frequency 0x700 reads wave RAM every (2048 - 0x700) x 2 = 512 cycles,
// the first time 512 + 6 cycles after its trigger.
constexpr u32 kWavePeriod = 512;
constexpr u32 kFirstWaveRead = kWavePeriod + 6;

void start_wave(AudioFixture& f) {
    for (u16 i = 0; i < 16; ++i) f.write(static_cast<u16>(0xFF30 + i), static_cast<u8>(i * 0x11));
    f.write(0xFF1A, 0x80);
    f.write(0xFF1D, 0x00);
    f.write(0xFF1E, 0x87);
    ASSERT_EQ(f.apu->ch3_enabled, 1);
}

TEST_F(AudioRegisters, CgbWaveRamWhileChannel3PlaysIsTheByteItReads) {
    use_model(1);
    start_wave(*this);
    for (u16 a = 0xFF30; a <= 0xFF3F; ++a) EXPECT_EQ(read(a), 0x00) << std::hex << a;  // position 0
    run(kFirstWaveRead - 1);
    EXPECT_EQ(apu->ch3_position, 0);
    run(1);
    EXPECT_EQ(apu->ch3_position, 1);
    run(kWavePeriod * 5 + 100);
    ASSERT_EQ(apu->ch3_position, 6);
    for (u16 a = 0xFF30; a <= 0xFF3F; ++a) EXPECT_EQ(read(a), 0x33) << std::hex << a;
    write(0xFF35, 0xA7);  // any address reaches the byte under the position
    EXPECT_EQ(apu->wave_ram[3], 0xA7);
    EXPECT_EQ(apu->wave_ram[5], 0x55);

    write(0xFF1A, 0x00);  // DAC off stops the channel; addresses map directly again
    EXPECT_EQ(read(0xFF35), 0x55);
    write(0xFF35, 0x99);
    EXPECT_EQ(read(0xFF35), 0x99);
}

// On DMG the CPU reaches wave RAM while the channel plays only in the two cycles
// from its read on; otherwise reads give 0xFF and writes are lost.
TEST_F(AudioRegisters, DmgWaveRamWhileChannel3PlaysOnlyAsTheChannelReadsIt) {
    start_wave(*this);
    EXPECT_EQ(read(0xFF30), 0xFF);  // triggered, nothing read yet
    write(0xFF30, 0x12);
    EXPECT_EQ(apu->wave_ram[0], 0x00);
    run(kFirstWaveRead - 1);
    EXPECT_EQ(read(0xFF3C), 0xFF);
    run(1);  // position 1 read now, from byte 0
    EXPECT_EQ(read(0xFF3C), 0x00);
    run(1);
    EXPECT_EQ(read(0xFF31), 0x00);
    run(1);
    EXPECT_EQ(read(0xFF31), 0xFF);

    run(kWavePeriod * 4 - 2);  // position 5, from byte 2
    write(0xFF3F, 0xC4);
    EXPECT_EQ(apu->wave_ram[2], 0xC4);
    EXPECT_EQ(apu->wave_ram[15], 0xFF);
    run(2);
    write(0xFF3F, 0x5B);
    EXPECT_EQ(apu->wave_ram[2], 0xC4);
    EXPECT_EQ(apu->wave_ram[15], 0xFF);
}

// A DMG retrigger in the cycle before channel 3 reads wave RAM copies what it was
// about to read over the start of wave RAM; CGB and other cycles keep it whole.
struct RetriggerCase {
    u32 model;
    i32 position;     // position before the read; the read is from position + 1
    u32 countdown;    // cycles until that read
    u8 first_four[4];
};

class AudioWaveRetrigger : public AudioFixture, public ::testing::WithParamInterface<RetriggerCase> {};

TEST_P(AudioWaveRetrigger, CorruptsTheStartOfWaveRam) {
    const RetriggerCase& c = GetParam();
    use_model(c.model);
    start_wave(*this);
    apu->ch3_position = c.position;
    apu->ch3_period_timer = c.countdown;
    write(0xFF1E, 0x87);
    EXPECT_EQ(std::memcmp(apu->wave_ram, c.first_four, 4), 0)
        << std::hex << int(apu->wave_ram[0]) << " " << int(apu->wave_ram[1]) << " " << int(apu->wave_ram[2]) << " "
        << int(apu->wave_ram[3]);
    for (u32 i = 4; i < 16; ++i) EXPECT_EQ(apu->wave_ram[i], i * 0x11);
    EXPECT_EQ(apu->ch3_position, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioWaveRetrigger,
    ::testing::Values(RetriggerCase{0, 4, 1, {0x22, 0x11, 0x22, 0x33}},    // reads byte 2: byte 0 only
                      RetriggerCase{0, 0, 2, {0x00, 0x11, 0x22, 0x33}},    // reads byte 0 itself
                      RetriggerCase{0, 17, 1, {0x88, 0x99, 0xAA, 0xBB}},   // reads byte 9: bytes 8-11
                      RetriggerCase{0, 31, 2, {0x00, 0x11, 0x22, 0x33}},   // wraps to byte 0
                      RetriggerCase{0, 27, 2, {0xCC, 0xDD, 0xEE, 0xFF}},   // byte 14: bytes 12-15
                      RetriggerCase{0, 17, 3, {0x00, 0x11, 0x22, 0x33}},   // the read is further away
                      RetriggerCase{1, 17, 1, {0x00, 0x11, 0x22, 0x33}}),  // CGB
    [](const ::testing::TestParamInfo<RetriggerCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(AudioRegisters, DmgRetriggerOnTheReadCycleOfARunningChannel) {
    start_wave(*this);
    run(kFirstWaveRead + kWavePeriod * 10 - 2);  // position 10; the read of position 11 (byte 5) is 2 cycles away
    write(0xFF1E, 0x87);
    EXPECT_EQ(apu->wave_ram[0], 0x44);
    EXPECT_EQ(apu->wave_ram[3], 0x77);
    EXPECT_EQ(apu->wave_ram[4], 0x44);
}

TEST_F(AudioRegisters, EnvelopeRegisterTurnsTheChannelOnAndOff) {
    write(0xFF12, 0x08);
    write(0xFF14, 0x80);
    EXPECT_EQ(read(0xFF26) & 0x01, 0x01);
    write(0xFF12, 0x07);
    EXPECT_EQ(read(0xFF26) & 0x01, 0x00);

    write(0xFF12, 0x07);
    write(0xFF14, 0x80);  // DAC off at trigger: the channel does not start
    EXPECT_EQ(read(0xFF26) & 0x01, 0x00);
}

TEST_F(AudioRegisters, TriggerReloadsZeroLengths) {
    write(0xFF11, 0x3F);
    EXPECT_EQ(apu->ch1_length, 1);
    apu->ch1_length = 0;
    write(0xFF12, 0xF0);
    write(0xFF14, 0x80);
    EXPECT_EQ(apu->ch1_length, 64);

    write(0xFF1B, 0x00);
    EXPECT_EQ(apu->ch3_length, 256);
    apu->ch3_length = 0;
    write(0xFF1A, 0x80);
    write(0xFF1E, 0x80);
    EXPECT_EQ(apu->ch3_length, 256);

    write(0xFF1B, 0xFF);
    EXPECT_EQ(apu->ch3_length, 1);
    write(0xFF1E, 0x80);  // a non-zero length is kept
    EXPECT_EQ(apu->ch3_length, 1);
}

TEST_F(AudioRegisters, TriggerSetsChannelState) {
    write(0xFF10, 0x35);  // period 3, increase, shift 5
    write(0xFF12, 0xA5);
    write(0xFF13, 0x34);
    apu->ch1_duty_step = 5;
    apu->ch1_period_timer = 99;
    write(0xFF14, 0xC2);
    EXPECT_EQ(apu->ch1_enabled, 1);
    EXPECT_EQ(apu->ch1_length_enabled, 1);
    EXPECT_EQ(apu->ch1_volume, 10);
    EXPECT_EQ(apu->ch1_envelope_timer, 5);
    EXPECT_EQ(apu->ch1_sweep_shadow, 0x234);
    EXPECT_EQ(apu->ch1_sweep_timer, 3);
    EXPECT_EQ(apu->ch1_sweep_enabled, 1);
    EXPECT_EQ(apu->ch1_duty_step, 0u);
    EXPECT_EQ(apu->ch1_period_timer, 0u);

    write(0xFF10, 0x00);
    write(0xFF12, 0xF0);  // envelope period 0 loads 8
    write(0xFF14, 0x80);
    EXPECT_EQ(apu->ch1_envelope_timer, 8);
    EXPECT_EQ(apu->ch1_sweep_timer, 8);
    EXPECT_EQ(apu->ch1_sweep_enabled, 0);
    EXPECT_EQ(apu->ch1_length_enabled, 0);

    apu->ch4_lfsr = 0x1234;
    write(0xFF21, 0x31);
    write(0xFF23, 0x80);
    EXPECT_EQ(apu->ch4_lfsr, 0x7FFF);
    EXPECT_EQ(apu->ch4_volume, 3);
    EXPECT_EQ(apu->ch4_envelope_timer, 1);
    EXPECT_EQ(apu->ch4_enabled, 1);
}

struct SweepCheckCase {
    u8 nr10;
    bool stays_on;
};

class AudioSweepCheck : public AudioFixture, public ::testing::WithParamInterface<SweepCheckCase> {};

TEST_P(AudioSweepCheck, TriggerChecksTheFirstSweepStep) {
    const SweepCheckCase& c = GetParam();
    write(0xFF10, c.nr10);
    write(0xFF12, 0xF0);
    write(0xFF13, 0xFF);
    write(0xFF14, 0x87);  // frequency 0x7FF
    EXPECT_EQ(apu->ch1_enabled, c.stays_on ? 1 : 0);
    EXPECT_EQ(apu->nr13, 0xFF);  // nothing is written back
    EXPECT_EQ(apu->ch1_sweep_shadow, 0x7FF);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioSweepCheck,
                         ::testing::Values(SweepCheckCase{0x01, false},  // 0x7FF + 0x3FF overflows
                                           SweepCheckCase{0x09, true},   // decrease
                                           SweepCheckCase{0x70, true},   // shift 0: no check
                                           SweepCheckCase{0x07, false}));  // 0x7FF + 0xF overflows too

TEST_F(AudioRegisters, SweepCheckWithLargeShift) {
    // 0x7F0 + (0x7F0 >> 7) = 0x7FF stays in range; 0x7F8 + 0xF = 0x807 overflows.
    write(0xFF10, 0x07);
    write(0xFF12, 0xF0);
    write(0xFF13, 0xF0);
    write(0xFF14, 0x87);
    EXPECT_EQ(apu->ch1_enabled, 1);
    write(0xFF13, 0xF8);
    write(0xFF14, 0x87);
    EXPECT_EQ(apu->ch1_enabled, 0);
}

TEST_F(AudioRegisters, WritesToUnusedAddressesChangeNothing) {
    GBAudio before;
    std::memcpy(&before, apu, sizeof(before));
    write(0xFF15, 0xFF);
    write(0xFF1F, 0xFF);
    for (u16 a = 0xFF27; a <= 0xFF2F; ++a) write(a, 0xFF);
    EXPECT_EQ(std::memcmp(&before, apu, sizeof(before)), 0);
}

TEST_F(AudioRegisters, Pcm12ShowsThePulseOutputs) {
    EXPECT_EQ(gb_audio_read_pcm12(apu), 0);
    write(0xFF11, 0x80);  // duty 2: step 0 is high
    write(0xFF12, 0xC0);
    write(0xFF14, 0x80);
    write(0xFF16, 0x00);  // duty 0: step 0 is low
    write(0xFF17, 0x90);
    write(0xFF19, 0x80);
    EXPECT_EQ(gb_audio_read_pcm12(apu), 0x0C);
    apu->ch2_duty_step = 7;  // duty 0, step 7: high
    EXPECT_EQ(gb_audio_read_pcm12(apu), 0x9C);
    write(0xFF26, 0x00);
    EXPECT_EQ(gb_audio_read_pcm12(apu), 0);
    EXPECT_EQ(gb_audio_read_pcm12(nullptr), 0);
}

TEST_F(AudioRegisters, Pcm34ShowsNoiseAndWaveOutputs) {
    write(0xFF21, 0xA0);
    write(0xFF23, 0x80);  // shift register 0x7FFF: bit 0 is 1, output low
    EXPECT_EQ(gb_audio_read_pcm34(apu), 0x00);
    apu->ch4_lfsr = 0x7FFE;
    EXPECT_EQ(gb_audio_read_pcm34(apu), 0xA0);

    write(0xFF30, 0xC3);
    write(0xFF1A, 0x80);
    write(0xFF1E, 0x80);
    struct { u8 nr32; i32 position; u8 low; } cases[] = {
        {0x20, 0, 0x0C}, {0x20, 1, 0x03}, {0x40, 0, 0x06}, {0x60, 0, 0x03}, {0x00, 0, 0x00},
    };
    for (const auto& c : cases) {
        apu->nr32 = c.nr32;
        apu->ch3_position = c.position;
        EXPECT_EQ(gb_audio_read_pcm34(apu), 0xA0 | c.low) << int(c.nr32) << " " << c.position;
    }
    EXPECT_EQ(gb_audio_read_pcm34(nullptr), 0);
}

TEST_F(AudioRegisters, SaveAndLoadCopyTheWholeRecord) {
    EXPECT_EQ(gb_audio_state_size(), 192u);
    write(0xFF12, 0xF0);
    write(0xFF14, 0x80);
    run(5000);
    u8 saved[192];
    ASSERT_TRUE(gb_audio_save_state(apu, saved, sizeof(saved)));
    EXPECT_EQ(std::memcmp(saved, apu, 192), 0);

    u8 other[192];
    std::memset(other, 0x42, sizeof(other));
    EXPECT_FALSE(gb_audio_save_state(apu, other, 191));
    EXPECT_FALSE(gb_audio_save_state(nullptr, other, 192));
    EXPECT_FALSE(gb_audio_save_state(apu, nullptr, 192));
    EXPECT_EQ(other[0], 0x42);

    run(5000);
    EXPECT_FALSE(gb_audio_load_state(apu, other, 191));
    EXPECT_NE(apu->nr12, 0x42);
    EXPECT_FALSE(gb_audio_load_state(nullptr, saved, 192));
    EXPECT_FALSE(gb_audio_load_state(apu, nullptr, 192));
    ASSERT_TRUE(gb_audio_load_state(apu, saved, 192));
    EXPECT_EQ(std::memcmp(saved, apu, 192), 0);
}

TEST(AudioWithoutUnit, EntryPointsAnswerNeutrally) {
    GBConfig config{};
    config.audio_enabled = 0;
    GBContext* ctx = gb_context_create(&config);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->apu, nullptr);
    EXPECT_EQ(gb_audio_read(ctx, 0xFF26), 0xFF);
    gb_audio_write(ctx, 0xFF26, 0x00);
    gb_audio_step_timed(ctx, 0, 1000, false, false);
    gb_audio_div_reset(nullptr, 0xFFFF, false);
    EXPECT_EQ(gb_audio_cycles_until_sample(nullptr), 0xFFFFFFFFu);
    i16 left = 5;
    i16 right = 6;
    gb_audio_get_samples(nullptr, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
    gb_audio_get_samples(nullptr, nullptr, nullptr);
    EXPECT_EQ(gb_audio_read(nullptr, 0xFF10), 0xFF);
    gb_context_destroy(ctx);
}

// A restored record may hold any bytes; positions, steps and timers out of range
// must be masked where they are used.
TEST_F(AudioRegisters, OutOfRangeRestoredPositionsStayInsideTheTables) {
    use_model(1);  // wave RAM answers at any cycle
    for (u16 i = 0; i < 16; ++i) apu->wave_ram[i] = static_cast<u8>(0x10 + i);
    write(0xFF1A, 0x80);
    write(0xFF1C, 0x20);
    write(0xFF1E, 0x80);
    apu->ch3_position = 1000;  // 1000 & 31 = 8
    EXPECT_EQ(read(0xFF30), 0x14);
    apu->ch3_position = -1;  // & 31 = 31
    EXPECT_EQ(read(0xFF3A), 0x1F);
    EXPECT_EQ(gb_audio_read_pcm34(apu) & 0x0F, 0x0F);

    write(0xFF11, 0xC0);
    write(0xFF12, 0xF0);
    write(0xFF14, 0x80);
    apu->ch1_duty_step = 0xFFFFFFF1u;  // & 7 = 1: duty 3 step 1 is high
    EXPECT_EQ(gb_audio_read_pcm12(apu) & 0x0F, 0x0F);
    apu->ch1_volume = 0x7FFFFFFF;
    apu->ch1_period_timer = 0xFFFFFFF0u;
    apu->ch3_period_timer = 0xFFFFFFF0u;
    apu->ch3_position = 0x7FFFFFFF;
    apu->hpf_out_left = 0x7FFFFFFF;
    apu->hpf_last_in_left = -0x7FFFFFFF;
    run(200);
    EXPECT_LT(apu->ch1_duty_step, 8u);
    EXPECT_GE(apu->ch3_position, 0);
    EXPECT_LT(apu->ch3_position, 32);
    EXPECT_EQ(apu->last_left, 32767);
}

}  // namespace
