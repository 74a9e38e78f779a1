// Sound timing: spans, frame-sequencer edges, the sample clock, channel batches,
// the mixer, the high-pass filter and clamping.
#include <cstring>

#include "audio/apu_timing.h"
#include "audio/audio_stats.h"
#include "tests/audio/audio_fixture.h"

namespace {

using AudioTiming = AudioFixture;

TEST_F(AudioTiming, EmptySpansAndPoweredOffSpansChangeNothing) {
    GBAudio before;
    std::memcpy(&before, apu, sizeof(before));
    run(0, 0x1FFF);
    EXPECT_EQ(std::memcmp(&before, apu, sizeof(before)), 0);

    write(0xFF26, 0x00);
    std::memcpy(&before, apu, sizeof(before));
    run(0x400000, 0x1FFF);
    gb_audio_step_timed(ctx, 0x3FFF, 0x800000, true, true);
    gb_audio_div_reset(apu, 0xFFFF, false);
    EXPECT_EQ(std::memcmp(&before, apu, sizeof(before)), 0);
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(gb_audio_cycles_until_sample(apu), 0xFFFFFFFFu);
}

struct EdgeCase {
    const char* name;
    u16 div;
    u32 cpu_cycles;
    bool double_speed;
    bool carry;
    u32 sequencer_clocks;
    u32 system_cycles;
};

class AudioEdges : public AudioFixture, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(AudioEdges, SequencerClocksAndSystemCycles) {
    const EdgeCase& c = GetParam();
    gb_audio_step_timed(ctx, c.div, c.cpu_cycles, c.double_speed, c.carry);
    EXPECT_EQ(apu->frame_sequencer_step, (7 + c.sequencer_clocks) & 7);
    EXPECT_EQ(apu->cycle_total, c.system_cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioEdges,
    ::testing::Values(EdgeCase{"EdgeAtFirstCycle", 0x1FFF, 1, false, false, 1, 1},
                      EdgeCase{"NoEdge", 0x1FFE, 1, false, false, 0, 1},
                      EdgeCase{"EdgeOnLastCycle", 0x1FFE, 2, false, false, 1, 2},
                      EdgeCase{"StartOnMultipleIsNoEdge", 0x2000, 0x1FFF, false, false, 0, 0x1FFF},
                      EdgeCase{"FullPeriodFromMultiple", 0x2000, 0x2000, false, false, 1, 0x2000},
                      EdgeCase{"WrapAtTop", 0xFFFF, 1, false, false, 1, 1},
                      EdgeCase{"Bit12IsNotTheDoubleSpeedEdge", 0x1FFF, 1, true, false, 0, 0},
                      EdgeCase{"DoubleSpeedEdge", 0x3FFF, 1, true, true, 1, 1},
                      EdgeCase{"DoubleSpeedThreeCyclesCarry1", 0x0000, 3, true, true, 0, 2},
                      EdgeCase{"DoubleSpeedThreeCyclesCarry0", 0x0000, 3, true, false, 0, 1},
                      EdgeCase{"OneSecondNormal", 0xABCC, 0x400000, false, false, 512, 0x400000},
                      EdgeCase{"OneSecondDouble", 0x1234, 0x800000, true, false, 512, 0x400000}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST_F(AudioTiming, SplitSpansMatchOneSpanInDoubleSpeed) {
    // The carry handed in must let any split of a span advance the same cycles.
    GBAudio copy;
    std::memcpy(&copy, apu, sizeof(copy));
    gb_audio_step_timed(ctx, 0x3FF0, 1001, true, true);
    const u32 whole = apu->cycle_total;
    const u32 step = apu->frame_sequencer_step;
    std::memcpy(apu, &copy, sizeof(copy));
    u16 div = 0x3FF0;
    bool carry = true;
    for (u32 k : {3u, 1u, 500u, 497u}) {
        gb_audio_step_timed(ctx, div, k, true, carry);
        div = static_cast<u16>(div + k);
        carry = ((carry ? 1u : 0u) + k) & 1;
    }
    EXPECT_EQ(apu->cycle_total, whole);
    EXPECT_EQ(whole, 501u);
    EXPECT_EQ(apu->frame_sequencer_step, step);
}

TEST_F(AudioTiming, DivResetClocksWhenTheDriveBitIsSet) {
    gb_audio_div_reset(apu, 0x1000, false);
    EXPECT_EQ(apu->frame_sequencer_step, 0u);
    gb_audio_div_reset(apu, 0x0FFF, false);
    EXPECT_EQ(apu->frame_sequencer_step, 0u);
    gb_audio_div_reset(apu, 0xEFFF, false);
    EXPECT_EQ(apu->frame_sequencer_step, 0u);
    gb_audio_div_reset(apu, 0x1000, true);  // double speed watches bit 13
    EXPECT_EQ(apu->frame_sequencer_step, 0u);
    gb_audio_div_reset(apu, 0x2000, true);
    EXPECT_EQ(apu->frame_sequencer_step, 1u);
}

TEST_F(AudioTiming, OneEmulatedSecondMakesExactly44100Samples) {
    EXPECT_EQ(gb_audio_cycles_until_sample(apu), 96u);
    run(95);
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(gb_audio_cycles_until_sample(apu), 1u);
    run(1);
    EXPECT_EQ(samples.size(), 1u);
    run(0x400000 - 96);
    EXPECT_EQ(samples.size(), 44100u);
    EXPECT_EQ(apu->sample_accumulator, 0u);
    gb_audio_step_timed(ctx, 0, 0x800000, true, false);
    EXPECT_EQ(samples.size(), 88200u);
}

TEST_F(AudioTiming, CyclesUntilSampleFollowsTheAccumulator) {
    for (u32 n = 0; n < 2000; ++n) {
        const u32 until = gb_audio_cycles_until_sample(apu);
        ASSERT_GE(until, 1u);
        const size_t before = samples.size();
        if (until > 1) {
            run(until - 1);
            ASSERT_EQ(samples.size(), before) << n;
        }
        run(1);
        ASSERT_EQ(samples.size(), before + 1) << n;
    }
}

TEST_F(AudioTiming, RestoredAccumulatorOutOfRangeSettlesAtOnce) {
    for (u32 bad : {0x400000u, 0x800000u, 0xFFFFFFFFu, 0xFFF00000u}) {
        apu->sample_accumulator = bad;
        EXPECT_GE(gb_audio_cycles_until_sample(apu), 1u);
        samples.clear();
        run(1000);
        EXPECT_LE(samples.size(), 13u) << std::hex << bad;  // 1000 cycles hold at most 11 sample points
        EXPECT_LT(apu->sample_accumulator, 0x400000u);
    }
}

TEST_F(AudioTiming, StatisticsCountGeneratedSamples) {
    audio_stats_init();
    run(0x400000);
    EXPECT_EQ(g_audio_stats.window_generated, 44100u);
    EXPECT_EQ(g_audio_stats.total_generated, 44100u);
    g_audio_stats.enabled = 0;
    run(0x400000);
    EXPECT_EQ(g_audio_stats.total_generated, 44100u);
}

// Length on the new steps 0/2/4/6, sweep on 2/6, envelope on 7; from step 7 the
// first clock is a length clock.
TEST_F(AudioTiming, FrameSequencerClockOrder) {
    write(0xFF10, 0x11);  // sweep period 1, increase, shift 1
    write(0xFF11, 0x00);  // length 64
    write(0xFF12, 0x09);  // volume 0, increase, period 1
    write(0xFF13, 0x10);
    write(0xFF14, 0xC0);  // length enabled, frequency 0x010
    ASSERT_EQ(apu->ch1_enabled, 1);
    struct Seen {
        u32 step;
        i32 length;
        u16 shadow;
        i32 volume;
    };
    const Seen expected[] = {
        {0, 63, 0x010, 0}, {1, 63, 0x010, 0}, {2, 62, 0x018, 0}, {3, 62, 0x018, 0},
        {4, 61, 0x018, 0}, {5, 61, 0x018, 0}, {6, 60, 0x024, 0}, {7, 60, 0x024, 1},
    };
    for (const Seen& e : expected) {
        audio_clock_frame_sequencer(apu);
        EXPECT_EQ(apu->frame_sequencer_step, e.step);
        EXPECT_EQ(apu->ch1_length, e.length) << "step " << e.step;
        EXPECT_EQ(apu->ch1_sweep_shadow, e.shadow) << "step " << e.step;
        EXPECT_EQ(apu->ch1_volume, e.volume) << "step " << e.step;
    }
    EXPECT_EQ(((apu->nr14 & 7) << 8) | apu->nr13, 0x024);  // the sweep writes the frequency back
}

TEST_F(AudioTiming, LengthCountsDownWhetherOrNotTheChannelIsOn) {
    write(0xFF16, 0x3E);  // length 2
    write(0xFF19, 0x40);  // length enabled, no trigger: the channel stays off
    ASSERT_EQ(apu->ch2_enabled, 0);
    audio_clock_frame_sequencer(apu);  // 7 -> 0: length
    EXPECT_EQ(apu->ch2_length, 1);

    write(0xFF17, 0xF0);
    write(0xFF19, 0xC0);  // trigger with length 1 left
    ASSERT_EQ(apu->ch2_enabled, 1);
    audio_clock_frame_sequencer(apu);  // 0 -> 1: no length clock
    EXPECT_EQ(apu->ch2_enabled, 1);
    audio_clock_frame_sequencer(apu);  // 1 -> 2: length reaches 0
    EXPECT_EQ(apu->ch2_length, 0);
    EXPECT_EQ(apu->ch2_enabled, 0);
    for (int i = 0; i < 8; ++i) audio_clock_frame_sequencer(apu);
    EXPECT_EQ(apu->ch2_length, 0);  // stays at 0
}

TEST_F(AudioTiming, SweepOverflowDisablesAndDropsTheSecondResult) {
    write(0xFF10, 0x11);
    write(0xFF12, 0xF0);
    write(0xFF13, 0x00);
    write(0xFF14, 0x85);  // 0x500: first step 0x780 is stored, second check 0xB40 overflows
    ASSERT_EQ(apu->ch1_enabled, 1);
    for (int i = 0; i < 3; ++i) audio_clock_frame_sequencer(apu);  // to step 2
    EXPECT_EQ(apu->ch1_sweep_shadow, 0x780);
    EXPECT_EQ(apu->nr13, 0x80);
    EXPECT_EQ(apu->nr14 & 7, 7);
    EXPECT_EQ(apu->ch1_enabled, 0);
}

// NRx4 writes while the frame sequencer's last step was a length clock (so its next
// is not): enabling length clocks it once at once, and a trigger reloads a zero
// length with one less than the full length.
struct LengthWriteCase {
    const char* name;
    u16 nrx4;          // FF14 (channel 1) or FF1E (channel 3)
    u32 step;          // last step the sequencer performed
    u8 enabled_before; // length enable before the write
    i32 length_before;
    u8 value;
    i32 length_after;
    u8 on_after;
};

class AudioLengthWrite : public AudioFixture, public ::testing::WithParamInterface<LengthWriteCase> {};

TEST_P(AudioLengthWrite, ExtraClockAndReload) {
    const LengthWriteCase& c = GetParam();
    const bool wave = c.nrx4 == 0xFF1E;
    write(wave ? 0xFF1A : 0xFF12, wave ? 0x80 : 0xF0);
    write(c.nrx4, 0x80);  // the channel plays
    i32& length = wave ? apu->ch3_length : apu->ch1_length;
    u8& length_enabled = wave ? apu->ch3_length_enabled : apu->ch1_length_enabled;
    const u8& on = wave ? apu->ch3_enabled : apu->ch1_enabled;
    ASSERT_EQ(on, 1);
    length = c.length_before;
    length_enabled = c.enabled_before;
    apu->frame_sequencer_step = c.step;
    write(c.nrx4, c.value);
    EXPECT_EQ(length, c.length_after);
    EXPECT_EQ(on, c.on_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioLengthWrite,
    ::testing::Values(LengthWriteCase{"EnableInFirstHalfClocks", 0xFF14, 0, 0, 5, 0x40, 4, 1},
                      LengthWriteCase{"EnableInFirstHalfToZeroStops", 0xFF14, 4, 0, 1, 0x40, 0, 0},
                      LengthWriteCase{"EnableInSecondHalfWaits", 0xFF14, 1, 0, 5, 0x40, 5, 1},
                      LengthWriteCase{"AlreadyEnabledWaits", 0xFF14, 2, 1, 5, 0x40, 5, 1},
                      LengthWriteCase{"DisablingDoesNotClock", 0xFF14, 6, 1, 5, 0x00, 5, 1},
                      LengthWriteCase{"TriggerAfterClockToZeroReloadsOneLess", 0xFF14, 0, 0, 1, 0xC0, 63, 1},
                      LengthWriteCase{"TriggerFromZeroInFirstHalf", 0xFF14, 6, 1, 0, 0xC0, 63, 1},
                      LengthWriteCase{"TriggerFromZeroInSecondHalf", 0xFF14, 7, 1, 0, 0xC0, 64, 1},
                      LengthWriteCase{"TriggerWithoutLengthInFirstHalf", 0xFF14, 0, 0, 0, 0x80, 64, 1},
                      LengthWriteCase{"WaveEnableInFirstHalfClocks", 0xFF1E, 2, 0, 200, 0x40, 199, 1},
                      LengthWriteCase{"WaveTriggerFromZeroInFirstHalf", 0xFF1E, 0, 0, 0, 0xC0, 255, 1},
                      LengthWriteCase{"WaveTriggerFromZeroInSecondHalf", 0xFF1E, 3, 0, 0, 0xC0, 256, 1}),
    [](const ::testing::TestParamInfo<LengthWriteCase>& info) { return std::string(info.param.name); });

// The sweep clock (new step 2) with a shift of 0 still calculates: an overflow stops
// channel 1, anything else is not written back.
TEST_F(AudioTiming, SweepWithShiftZeroCalculatesWithoutWritingBack) {
    struct {
        u8 nr14;
        u8 on_after;
    } cases[] = {{0x84, 0}, {0x83, 1}};  // 0x400 + 0x400 overflows; 0x300 + 0x300 does not
    for (const auto& c : cases) {
        write(0xFF10, 0x10);  // period 1, increase, shift 0: no calculation at trigger
        write(0xFF12, 0xF0);
        write(0xFF13, 0x00);
        write(0xFF14, c.nr14);
        ASSERT_EQ(apu->ch1_enabled, 1);
        apu->frame_sequencer_step = 1;
        audio_clock_frame_sequencer(apu);
        EXPECT_EQ(apu->ch1_enabled, c.on_after) << std::hex << int(c.nr14);
        EXPECT_EQ(apu->ch1_sweep_shadow, (c.nr14 & 7) << 8);
        EXPECT_EQ(apu->nr13, 0x00);
        EXPECT_EQ(apu->nr14 & 7, c.nr14 & 7);
    }
}

// Leaving decrease mode after a calculation made in it since the last trigger stops
// channel 1; without such a calculation it does not.
TEST_F(AudioTiming, LeavingDecreaseModeAfterACalculationStopsChannel1) {
    const auto start = [this](u8 nr10) {
        write(0xFF10, nr10);
        write(0xFF12, 0xF0);
        write(0xFF13, 0x00);
        write(0xFF14, 0x84);
        EXPECT_EQ(apu->ch1_enabled, 1);
    };
    start(0x19);  // decrease with shift 1: calculated at trigger
    write(0xFF10, 0x19);
    EXPECT_EQ(apu->ch1_enabled, 1);  // still in decrease mode
    write(0xFF10, 0x11);
    EXPECT_EQ(apu->ch1_enabled, 0);

    start(0x18);  // decrease with shift 0: no calculation at trigger
    write(0xFF10, 0x10);
    EXPECT_EQ(apu->ch1_enabled, 1);
    write(0xFF10, 0x18);
    apu->frame_sequencer_step = 1;
    audio_clock_frame_sequencer(apu);  // calculates 0x400 - 0x400 in decrease mode
    EXPECT_EQ(apu->ch1_enabled, 1);
    write(0xFF10, 0x10);
    EXPECT_EQ(apu->ch1_enabled, 0);

    start(0x08);  // a trigger forgets the calculations before it
    write(0xFF10, 0x00);
    EXPECT_EQ(apu->ch1_enabled, 1);
}

TEST_F(AudioTiming, EnvelopeStepsAndLimits) {
    i32 timer = 1;
    i32 volume = 15;
    step_envelope(&timer, &volume, 0x09);  // increase stops at 15
    EXPECT_EQ(volume, 15);
    EXPECT_EQ(timer, 1);
    step_envelope(&timer, &volume, 0x02);  // decrease, reload the period
    EXPECT_EQ(volume, 14);
    EXPECT_EQ(timer, 2);
    step_envelope(&timer, &volume, 0x02);
    EXPECT_EQ(volume, 14);
    EXPECT_EQ(timer, 1);
    timer = 1;
    step_envelope(&timer, &volume, 0x00);  // period 0 reloads 8, volume unchanged
    EXPECT_EQ(timer, 8);
    EXPECT_EQ(volume, 14);
    timer = 0;
    step_envelope(&timer, &volume, 0x01);
    EXPECT_EQ(timer, 0);
    EXPECT_EQ(volume, 14);
    timer = 1;
    volume = 0;
    step_envelope(&timer, &volume, 0x01);
    EXPECT_EQ(volume, 0);
}

// One sample after a trigger: the first filter output equals its input.
class AudioMix : public AudioFixture {
protected:
    SamplePair first_sample() {
        run(gb_audio_cycles_until_sample(apu));
        EXPECT_EQ(samples.size(), 1u);
        return samples.empty() ? SamplePair{0, 0} : samples.back();
    }
};

TEST_F(AudioMix, PulseNeedsVolumeBitsInTheEnvelopeRegister) {
    write(0xFF24, 0x00);
    write(0xFF25, 0x22);
    write(0xFF16, 0x80);  // duty 2: step 0 is high
    write(0xFF17, 0x08);  // DAC on, volume 0
    write(0xFF19, 0x80);
    EXPECT_EQ(read(0xFF26) & 0x02, 0x02);
    EXPECT_EQ(first_sample(), (SamplePair{0, 0}));
}

TEST_F(AudioMix, PulseOfVolumeOneGivesOneStepPerSide) {
    write(0xFF24, 0x00);
    write(0xFF25, 0x22);
    write(0xFF16, 0x80);
    write(0xFF17, 0x10);
    write(0xFF18, 0x00);
    write(0xFF19, 0x80);  // period (2048) * 4 cycles: stays on step 0 for the first sample
    EXPECT_EQ(first_sample(), (SamplePair{64, 64}));
}

TEST_F(AudioMix, FadeInFromVolumeZeroBecomesAudible) {
    write(0xFF24, 0x00);
    write(0xFF25, 0x88);
    write(0xFF21, 0x09);  // noise: volume 0, increase, period 1
    write(0xFF22, 0xF7);  // the shift register stays 0x7FFF: output low
    write(0xFF23, 0x80);
    write(0xFF16, 0x80);
    write(0xFF17, 0x0F);  // pulse 2: volume 0, increase, period 7
    write(0xFF19, 0x80);
    for (int i = 0; i < 8; ++i) audio_clock_frame_sequencer(apu);  // one envelope clock
    EXPECT_EQ(apu->ch4_volume, 1);
    EXPECT_EQ(apu->ch2_volume, 0);
    EXPECT_EQ(first_sample(), (SamplePair{-64, -64}));
    for (int i = 0; i < 8 * 7; ++i) audio_clock_frame_sequencer(apu);
    EXPECT_EQ(apu->ch2_volume, 1);
    write(0xFF25, 0x22);
    apu->hpf_last_in_left = apu->hpf_last_in_right = apu->hpf_out_left = apu->hpf_out_right = 0;
    apu->ch2_duty_step = 0;
    samples.clear();
    EXPECT_EQ(first_sample(), (SamplePair{64, 64}));
}

TEST_F(AudioMix, RoutingAndMasterVolumePerSide) {
    write(0xFF24, 0x30);  // left x4, right x1
    write(0xFF25, 0x02);  // channel 2 to the right only
    write(0xFF16, 0x00);  // duty 0: step 0 is low
    write(0xFF17, 0x30);
    write(0xFF19, 0x80);
    EXPECT_EQ(first_sample(), (SamplePair{0, -3 * 64}));
    samples.clear();
    write(0xFF25, 0x20);
    apu->hpf_last_in_left = apu->hpf_last_in_right = apu->hpf_out_left = apu->hpf_out_right = 0;
    EXPECT_EQ(first_sample(), (SamplePair{-3 * 4 * 64, 0}));
}

struct WaveCase {
    u8 nr32;
    u8 byte;
    i16 expected;
};

class AudioWaveLevels : public AudioMix, public ::testing::WithParamInterface<WaveCase> {};

TEST_P(AudioWaveLevels, WaveValueByLevelCode) {
    const WaveCase& c = GetParam();
    write(0xFF24, 0x00);
    write(0xFF25, 0x44);
    write(0xFF30, c.byte);
    write(0xFF1A, 0x80);
    write(0xFF1C, c.nr32);
    write(0xFF1D, 0x00);
    write(0xFF1E, 0x80);  // frequency 0: 4096 cycles per position, position 0 for the first sample
    const SamplePair s = first_sample();
    EXPECT_EQ(s.left, c.expected * 64);
    EXPECT_EQ(s.right, c.expected * 64);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioWaveLevels,
                         ::testing::Values(WaveCase{0x00, 0xF0, 0},   // level 0: silent
                                           WaveCase{0x20, 0xF0, 7},   // 15 - 8
                                           WaveCase{0x20, 0x00, -8},  // 0 - 8
                                           WaveCase{0x40, 0xF0, -1},  // 7 - 8
                                           WaveCase{0x60, 0xF0, -5},  // 3 - 8
                                           WaveCase{0x20, 0x0F, -8}));  // the high nibble plays first

TEST_F(AudioMix, LoudestPulseAndNoiseMix) {
    write(0xFF24, 0x77);
    write(0xFF25, 0xBB);  // channels 1, 2, 4 on both sides
    write(0xFF11, 0x80);  // duty 2, high at step 0
    write(0xFF12, 0xF0);
    write(0xFF14, 0x80);
    write(0xFF16, 0x80);
    write(0xFF17, 0xF0);
    write(0xFF19, 0x80);
    write(0xFF21, 0xF0);
    write(0xFF22, 0xF7);  // shifts once every 3,670,016 cycles: bit 0 stays 1, output low
    write(0xFF23, 0x80);
    // (15 + 15 - 15) x 8 x 64
    EXPECT_EQ(first_sample(), (SamplePair{15 * 8 * 64, 15 * 8 * 64}));
    apu->ch4_lfsr = 0x7FFE;
    apu->hpf_last_in_left = apu->hpf_last_in_right = apu->hpf_out_left = apu->hpf_out_right = 0;
    samples.clear();
    EXPECT_EQ(first_sample(), (SamplePair{23040, 23040}));
}

TEST_F(AudioMix, HighPassFilterOnAStepInput) {
    write(0xFF24, 0x77);
    write(0xFF25, 0x20);  // channel 2 left only
    write(0xFF16, 0xC0);  // duty 3: steps 1-6 high
    write(0xFF17, 0xF0);
    write(0xFF18, 0x00);
    write(0xFF19, 0x80);
    apu->ch2_duty_step = 3;
    // Frequency 0: a duty step lasts 8192 cycles, about 85 samples; hold it high by
    // resetting the step after every sample.
    i32 expected = 15 * 8 * 64;
    for (int i = 0; i < 2000; ++i) {
        run(gb_audio_cycles_until_sample(apu));
        apu->ch2_duty_step = 3;
        ASSERT_EQ(samples.back().left, expected) << "sample " << i;
        ASSERT_EQ(samples.back().right, 0);
        // y(n) = x - x + floor(y(n-1) * 255 / 256)
        expected = (expected * 255) >> 8;
    }
    EXPECT_EQ(samples.back().left, 0);
    EXPECT_EQ(apu->hpf_last_in_left, 15 * 8 * 64);

    // Falling back to silence mirrors the step. The filter floors, so a negative output
    // only shrinks while its magnitude is at least 256 and then stays at -255.
    write(0xFF17, 0x00);
    samples.clear();
    for (int i = 0; i < 2000; ++i) run(gb_audio_cycles_until_sample(apu));
    EXPECT_EQ(samples.front().left, -15 * 8 * 64);
    EXPECT_EQ(samples.back().left, -255);
    EXPECT_EQ(samples[samples.size() - 500].left, -255);
}

TEST_F(AudioMix, ClampKeepsTheUnclampedFilterOutput) {
    apu->hpf_last_in_left = 40000;  // silent input: y = 0 - 40000 + 0
    apu->hpf_last_in_right = -40000;
    EXPECT_EQ(first_sample(), (SamplePair{-32768, 32767}));
    EXPECT_EQ(apu->hpf_out_left, -40000);
    EXPECT_EQ(apu->hpf_out_right, 40000);
    i16 left = 0;
    i16 right = 0;
    gb_audio_get_samples(apu, &left, &right);
    EXPECT_EQ(left, -32768);
    EXPECT_EQ(right, 32767);
}

// The filter runs in 32 bits while its state is small and in 64 bits with
// saturation otherwise, and silence from a settled state (last input 0, last
// output -255 to 0) keeps the output as it is; starting states on both sides of
// those lines, and at the ends of the range, give what the 64-bit form gives
// sample by sample (silent input: the state alone decides).
TEST_F(AudioMix, FilterStatesSmallLargeAndSettledFollowTheSaturatingForm) {
    struct Start {
        i32 in;
        i32 out;
    };
    const Start starts[] = {{0, 0},           {0, -255},         {0, -256},     {0, 1},
                            {1, -255},        {1 << 24, 1 << 24}, {(1 << 24) + 1, (1 << 24) + 1},
                            {-(1 << 24), -(1 << 24)}, {-(1 << 24) - 1, -(1 << 24) - 1}, {1 << 30, 1 << 30},
                            {INT32_MAX, INT32_MAX},   {INT32_MIN, INT32_MIN}};
    for (const Start& s : starts) {
        apu->hpf_last_in_left = s.in;
        apu->hpf_out_left = s.out;
        apu->hpf_last_in_right = -(s.in / 2);
        apu->hpf_out_right = s.out;
        i64 in[2] = {apu->hpf_last_in_left, apu->hpf_last_in_right};
        i64 out[2] = {apu->hpf_out_left, apu->hpf_out_right};
        samples.clear();
        run(300 * 96);
        ASSERT_GE(samples.size(), 299u);
        for (size_t n = 0; n < samples.size(); ++n) {
            for (int side = 0; side < 2; ++side) {
                i64 y = -in[side] + ((out[side] * 255) >> 8);
                y = y > INT32_MAX ? INT32_MAX : (y < INT32_MIN ? INT32_MIN : y);
                in[side] = 0;
                out[side] = y;
                const i64 clamped = y < -32768 ? -32768 : (y > 32767 ? 32767 : y);
                ASSERT_EQ(side == 0 ? samples[n].left : samples[n].right, clamped)
                    << "start " << s.in << "/" << s.out << " sample " << n << " side " << side;
            }
        }
        EXPECT_EQ(apu->hpf_out_left, out[0]) << s.in << "/" << s.out;
        EXPECT_EQ(apu->hpf_out_right, out[1]) << s.in << "/" << s.out;
    }
}

TEST_F(AudioTiming, NoiseStepsByDivisorAndShift) {
    write(0xFF21, 0xF0);
    write(0xFF22, 0x00);  // divisor 8
    write(0xFF23, 0x80);
    run(7);
    EXPECT_EQ(apu->ch4_lfsr, 0x7FFF);
    run(1);
    EXPECT_EQ(apu->ch4_lfsr, 0x3FFF);  // x = 0 enters at bit 14
    EXPECT_EQ(apu->ch4_timer, 0u);

    write(0xFF22, 0xF7);  // 112 << 15
    write(0xFF23, 0x80);
    run(3670015);
    EXPECT_EQ(apu->ch4_lfsr, 0x7FFF);
    run(1);
    EXPECT_EQ(apu->ch4_lfsr, 0x3FFF);

    write(0xFF22, 0x08);  // 7-bit mode: bit 6 takes the new bit as well
    write(0xFF23, 0x80);
    run(8);
    EXPECT_EQ(apu->ch4_lfsr, 0x3FBF);
}

u16 reference_lfsr(u16 lfsr, u64 steps, bool seven_bit) {
    for (u64 i = 0; i < steps; ++i) {
        const u16 x = (lfsr ^ (lfsr >> 1)) & 1;
        lfsr = static_cast<u16>((lfsr >> 1) | (x << 14));
        if (seven_bit) lfsr = static_cast<u16>((lfsr & ~0x40u) | (x << 6));
    }
    return lfsr;
}

// A timer far beyond its divisor (a shortened divisor, or a restored record) asks for
// many shift-register steps at once; the result must equal stepping one by one.
TEST_F(AudioTiming, ManyNoiseStepsAtOnceMatchSingleSteps) {
    struct Case {
        u8 nr43;
        u16 lfsr;
        u32 timer;
    };
    const Case cases[] = {
        {0x00, 0x7FFF, 8 * 100000}, {0x08, 0x7FFF, 8 * 100000}, {0x01, 0xFFFF, 16 * 70001},
        {0x09, 0xABCD, 16 * 5000},  {0x00, 0x0000, 8 * 40000},  {0x08, 0x0001, 8 * 143},
        {0x00, 0x1234, 8 * 32784},  {0x08, 0x8040, 8 * 24},  {0x08, 0x0001, 8 * 144},
    };
    write(0xFF21, 0xF0);
    write(0xFF23, 0x80);
    for (const Case& c : cases) {
        apu->nr43 = c.nr43;
        apu->ch4_lfsr = c.lfsr;
        apu->ch4_timer = c.timer;
        run(1);
        const u32 divisor = NOISE_DIVISORS[c.nr43 & 7];
        const u64 steps = (static_cast<u64>(c.timer) + 1) / divisor;
        EXPECT_EQ(apu->ch4_lfsr, reference_lfsr(c.lfsr, steps, (c.nr43 & 8) != 0))
            << std::hex << int(c.nr43) << " " << c.lfsr << " " << c.timer;
        EXPECT_EQ(apu->ch4_timer, (c.timer + 1) % divisor);
    }
    // A restored timer at the top of its range finishes at once as well.
    apu->nr43 = 0x00;
    apu->ch4_timer = 0xFFFFFFF0u;
    run(8);
    EXPECT_LT(apu->ch4_timer, 8u);
}

// The register is stepped in chunks of several steps; every count, from a state in
// range or one with bit 15 set (a restored record), must equal single steps.
TEST_F(AudioTiming, ShiftRegisterChunksMatchSingleSteps) {
    const u16 states[] = {0x7FFF, 0x0001, 0x4000, 0x8000, 0xFFFF, 0x1234, 0xABCD, 0x0040, 0x2AAA};
    for (const bool seven_bit : {false, true}) {
        for (const u16 state : states) {
            for (u32 steps = 0; steps <= 64; ++steps) {
                ASSERT_EQ(audio_lfsr_advance(state, steps, seven_bit), reference_lfsr(state, steps, seven_bit))
                    << std::hex << state << std::dec << " steps " << steps << " seven " << seven_bit;
            }
        }
    }
}

// ---- A cycle-by-cycle model of the same rules, to check the batched stepping. ----

struct Reference {
    GBAudio* a;
    std::vector<SamplePair> out;

    static i32 pulse(u8 en, u8 nrx2, u8 nrx1, u32 step, i32 vol) {
        if (en != 1 || (nrx2 & 0xF8) == 0) return 0;
        return DUTY_CYCLES[nrx1 >> 6][step & 7] ? (vol & 15) : -(vol & 15);
    }
    i32 wave() const {
        if (a->ch3_enabled != 1 || !(a->nr30 & 0x80)) return 0;
        const u32 pos = static_cast<u32>(a->ch3_position) & 31;
        const u8 byte = a->wave_ram[pos / 2];
        const i32 nib = (pos & 1) ? (byte & 15) : (byte >> 4);
        const i32 level = (a->nr32 >> 5) & 3;
        const i32 v = level == 0 ? 8 : nib >> (level - 1);
        return v - 8;
    }
    i32 noise() const {
        if (a->ch4_enabled != 1 || (a->nr42 & 0xF8) == 0) return 0;
        return (a->ch4_lfsr & 1) ? -(a->ch4_volume & 15) : (a->ch4_volume & 15);
    }
    static i32 filter(i32 x, i32& in, i32& outv) {
        const i32 y = x - in + static_cast<i32>((static_cast<i64>(outv) * 255) >> 8);
        in = x;
        outv = y;
        return y < -32768 ? -32768 : (y > 32767 ? 32767 : y);
    }
    void sample() {
        const i32 ch[4] = {pulse(a->ch1_enabled, a->nr12, a->nr11, a->ch1_duty_step, a->ch1_volume),
                           pulse(a->ch2_enabled, a->nr22, a->nr21, a->ch2_duty_step, a->ch2_volume),
                           wave(), noise()};
        i32 l = 0, r = 0;
        for (int n = 0; n < 4; ++n) {
            if (a->nr51 & (0x10 << n)) l += ch[n];
            if (a->nr51 & (1 << n)) r += ch[n];
        }
        l *= (((a->nr50 >> 4) & 7) + 1) * 64;
        r *= ((a->nr50 & 7) + 1) * 64;
        const i16 L = static_cast<i16>(filter(l, a->hpf_last_in_left, a->hpf_out_left));
        const i16 R = static_cast<i16>(filter(r, a->hpf_last_in_right, a->hpf_out_right));
        a->last_left = L;
        a->last_right = R;
        out.push_back({L, R});
    }
    static void tick(u32& timer, u32 period, u32& step, u32 mask) {
        ++timer;
        while (timer >= period) {
            timer -= period;
            step = (step + 1) & mask;
        }
    }
    void system_cycle() {
        if (a->ch1_enabled == 1) tick(a->ch1_period_timer, (2048 - (((a->nr14 & 7) << 8) | a->nr13)) * 4, a->ch1_duty_step, 7);
        if (a->ch2_enabled == 1) tick(a->ch2_period_timer, (2048 - (((a->nr24 & 7) << 8) | a->nr23)) * 4, a->ch2_duty_step, 7);
        if (a->ch3_enabled == 1) {
            // A countdown that reloads with the period in force when it runs out.
            if (a->ch3_period_timer > 1) {
                --a->ch3_period_timer;
                if (a->ch3_since_fetch < 0xFF) ++a->ch3_since_fetch;
            } else {
                a->ch3_period_timer = (2048 - (((a->nr34 & 7) << 8) | a->nr33)) * 2;
                a->ch3_position = static_cast<i32>((static_cast<u32>(a->ch3_position) + 1) & 31);
                a->ch3_since_fetch = 0;
            }
        }
        if (a->ch4_enabled == 1) {
            const u32 d = NOISE_DIVISORS[a->nr43 & 7] << (a->nr43 >> 4);
            const u32 t = a->ch4_timer + 1;
            a->ch4_timer = t % d;
            a->ch4_lfsr = reference_lfsr(a->ch4_lfsr, t / d, (a->nr43 & 8) != 0);
        }
        ++a->cycle_total;
        a->sample_accumulator += 44100;
        if (a->sample_accumulator >= 0x400000) {
            a->sample_accumulator -= 0x400000;
            sample();
        }
    }
    // CPU cycles from a divider value; in double speed every other CPU cycle is a system cycle.
    void run(u16 div, u32 n, bool ds, bool carry_in) {
        const u32 period = ds ? 0x4000 : 0x2000;
        u32 carry = carry_in ? 1 : 0;
        for (u32 i = 0; i < n; ++i) {
            div = static_cast<u16>(div + 1);
            if (div % period == 0) audio_clock_frame_sequencer(a);
            if (!ds) {
                system_cycle();
            } else {
                if (carry) system_cycle();
                carry ^= 1;
            }
        }
    }
};

// A register program touching all four channels, the sweep, envelopes, lengths,
// routing and master volume, with register changes between spans.
struct ProgramStep {
    u16 address;
    u8 value;
};

const ProgramStep kSetup[] = {
    {0xFF24, 0x57}, {0xFF25, 0xDB}, {0xFF10, 0x23}, {0xFF11, 0x96}, {0xFF12, 0xF3}, {0xFF13, 0x40},
    {0xFF14, 0xC3}, {0xFF16, 0x4A}, {0xFF17, 0x7A}, {0xFF18, 0x90}, {0xFF19, 0x86}, {0xFF30, 0x01},
    {0xFF31, 0x23}, {0xFF32, 0x45}, {0xFF33, 0x67}, {0xFF34, 0x89}, {0xFF35, 0xAB}, {0xFF36, 0xCD},
    {0xFF37, 0xEF}, {0xFF38, 0xFE}, {0xFF39, 0xDC}, {0xFF3A, 0xBA}, {0xFF3B, 0x98}, {0xFF3C, 0x76},
    {0xFF3D, 0x54}, {0xFF3E, 0x32}, {0xFF3F, 0x10}, {0xFF1A, 0x80}, {0xFF1B, 0x20}, {0xFF1C, 0x20},
    {0xFF1D, 0x00}, {0xFF1E, 0xC6}, {0xFF20, 0x10}, {0xFF21, 0xA4}, {0xFF22, 0x3D}, {0xFF23, 0xC0},
};

const ProgramStep kChanges[] = {
    {0xFF13, 0x10}, {0xFF1C, 0x40}, {0xFF22, 0x21}, {0xFF18, 0x30}, {0xFF19, 0x07}, {0xFF12, 0x1F},
    {0xFF14, 0x85}, {0xFF1C, 0x60}, {0xFF25, 0xFF}, {0xFF17, 0xF1}, {0xFF19, 0x87}, {0xFF23, 0x80},
};

u64 fnv1a(const std::vector<SamplePair>& stream) {
    u64 h = 1469598103934665603ull;
    for (const SamplePair& s : stream) {
        for (u16 v : {static_cast<u16>(s.left), static_cast<u16>(s.right)}) {
            h = (h ^ (v & 0xFF)) * 1099511628211ull;
            h = (h ^ (v >> 8)) * 1099511628211ull;
        }
    }
    return h;
}

// Periods shorter than a sample (several duty steps, wave positions and noise steps
// per sample, in both noise modes), channels that are on but silent or routed
// nowhere (their state still moves), and one-sided routing.
const ProgramStep kFastSetup[] = {
    {0xFF24, 0x35}, {0xFF25, 0x5A}, {0xFF10, 0x00}, {0xFF11, 0x40}, {0xFF12, 0xF0}, {0xFF13, 0xF8},
    {0xFF14, 0x87}, {0xFF16, 0xC0}, {0xFF17, 0x08}, {0xFF18, 0xFF}, {0xFF19, 0x87}, {0xFF30, 0x9C},
    {0xFF31, 0x3E}, {0xFF32, 0x71}, {0xFF33, 0xA5}, {0xFF34, 0x0F}, {0xFF35, 0xF0}, {0xFF36, 0x5A},
    {0xFF37, 0xC3}, {0xFF1A, 0x80}, {0xFF1C, 0x20}, {0xFF1D, 0xFF}, {0xFF1E, 0x87}, {0xFF21, 0xF0},
    {0xFF22, 0x00}, {0xFF23, 0x80},
};

const ProgramStep kFastChanges[] = {
    {0xFF22, 0x08}, {0xFF25, 0xA5}, {0xFF17, 0xF0}, {0xFF1D, 0xC0}, {0xFF22, 0x01}, {0xFF1C, 0x60},
    {0xFF12, 0x00}, {0xFF25, 0x0F}, {0xFF22, 0x19}, {0xFF1C, 0x00}, {0xFF13, 0x00}, {0xFF25, 0xFF},
};

template <size_t SetupCount, size_t ChangeCount>
struct Program {
    const ProgramStep (&setup)[SetupCount];
    const ProgramStep (&changes)[ChangeCount];
};

const Program kProgram{kSetup, kChanges};
const Program kFastProgram{kFastSetup, kFastChanges};

// Runs the program through the unit and the reference side by side; returns the stream.
template <size_t SetupCount, size_t ChangeCount>
std::vector<SamplePair> run_program(AudioFixture& f, GBContext* ref_ctx, bool double_speed,
                                    const Program<SetupCount, ChangeCount>& program) {
    Reference ref{ref_ctx->apu, {}};
    const auto& kChanges = program.changes;
    for (const ProgramStep& s : program.setup) {
        gb_audio_write(f.ctx, s.address, s.value);
        gb_audio_write(ref_ctx, s.address, s.value);
    }
    u32 seed = 12345;
    u16 div = 0xABCC;
    bool carry = false;
    size_t change = 0;
    for (int span = 0; span < 6000; ++span) {
        seed = seed * 1103515245u + 12345u;
        const u32 n = 1 + ((seed >> 16) % 400);
        gb_audio_step_timed(f.ctx, div, n, double_speed, carry);
        ref.run(div, n, double_speed, carry);
        div = static_cast<u16>(div + n);
        if (double_speed) carry = ((carry ? 1u : 0u) + n) & 1;
        if (span % 500 == 499) {
            const ProgramStep& s = kChanges[change++ % (sizeof(kChanges) / sizeof(kChanges[0]))];
            gb_audio_write(f.ctx, s.address, s.value);
            gb_audio_write(ref_ctx, s.address, s.value);
        }
        if (span % 1500 == 1499) {
            gb_audio_div_reset(f.ctx->apu, div, double_speed);
            gb_audio_div_reset(ref_ctx->apu, div, double_speed);
            div = 0;
        }
    }
    EXPECT_EQ(f.samples, ref.out);
    EXPECT_EQ(std::memcmp(f.apu, ref_ctx->apu, sizeof(GBAudio)), 0);
    return f.samples;
}

class AudioProgram : public AudioFixture {
protected:
    void SetUp() override {
        AudioFixture::SetUp();
        ref_ctx = gb_context_create(nullptr);
        ASSERT_NE(ref_ctx, nullptr);
        ASSERT_NE(ref_ctx->apu, nullptr);
    }
    void TearDown() override {
        gb_context_destroy(ref_ctx);
        AudioFixture::TearDown();
    }
    GBContext* ref_ctx = nullptr;
};

TEST_F(AudioProgram, BatchedStreamMatchesCycleByCycleModelAndGoldenChecksum) {
    const std::vector<SamplePair> stream = run_program(*this, ref_ctx, false, kProgram);
    ASSERT_GT(stream.size(), 10000u);
    size_t nonzero = 0;
    for (const SamplePair& s : stream) nonzero += (s.left != 0 || s.right != 0) ? 1 : 0;
    EXPECT_GT(nonzero, stream.size() / 2);
    EXPECT_EQ(stream.size(), 12589u);
    // Channel 3 takes its first position six cycles after a period once triggered;
    // without that delay the stream is the one of 0x8279de3d372d2a0c.
    EXPECT_EQ(fnv1a(stream), 0x388782b87bc7c962ull) << std::hex << fnv1a(stream);
}

TEST_F(AudioProgram, DoubleSpeedStreamMatchesCycleByCycleModel) {
    const std::vector<SamplePair> stream = run_program(*this, ref_ctx, true, kProgram);
    ASSERT_GT(stream.size(), 5000u);
    EXPECT_EQ(stream.size(), 6294u);
    EXPECT_EQ(fnv1a(stream), 0x3cb3b9453f745ee0ull) << std::hex << fnv1a(stream);  // 0xa7552a0a9a1fd4ce without it
}

TEST_F(AudioProgram, ShortPeriodsAndSilentChannelsMatchCycleByCycleModel) {
    for (const bool double_speed : {false, true}) {
        SCOPED_TRACE(double_speed ? "double speed" : "normal speed");
        use_model(0);
        gb_audio_reset(ref_ctx->apu);
        const std::vector<SamplePair> stream = run_program(*this, ref_ctx, double_speed, kFastProgram);
        size_t nonzero = 0;
        for (const SamplePair& s : stream) nonzero += (s.left != 0 || s.right != 0) ? 1 : 0;
        EXPECT_GT(nonzero, stream.size() / 2);
    }
}

// One long call of the channel stepping (far more samples than one frame-sequencer
// step holds) against the model cycle by cycle.
TEST_F(AudioProgram, LongAdvanceMatchesCycleByCycleModel) {
    Reference ref{ref_ctx->apu, {}};
    for (const ProgramStep& s : kFastSetup) {
        write(s.address, s.value);
        gb_audio_write(ref_ctx, s.address, s.value);
    }
    for (const u32 cycles : {50000u, 1u, 95u, 9000u, 200001u}) {
        audio_advance(ctx, apu, cycles);
        for (u32 i = 0; i < cycles; ++i) ref.system_cycle();
        ASSERT_EQ(samples, ref.out) << cycles;
        ASSERT_EQ(std::memcmp(apu, ref_ctx->apu, sizeof(GBAudio)), 0) << cycles;
    }
    EXPECT_GT(samples.size(), 2000u);
}

}  // namespace
