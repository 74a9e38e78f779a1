// Inner steps of the sound unit's timing, shared by its modules and tests.
#pragma once

#include "core/types.h"

struct GBContext;
struct GBAudio;

// Noise-channel divisors by NR43 bits 0-2.
extern const u32 NOISE_DIVISORS[8];

// Advances the channels by system cycles, making every sample that falls due.
void audio_advance(GBContext* ctx, GBAudio* apu, u32 system_cycles);
// The noise shift register after a number of steps (one step: the XOR of bits 0
// and 1 enters at bit 14, and at bit 6 as well in 7-bit mode).
u16 audio_lfsr_advance(u16 lfsr, u32 steps, bool seven_bit);
// One frame-sequencer clock: length on new steps 0/2/4/6, sweep on 2/6, envelope on 7.
void audio_clock_frame_sequencer(GBAudio* apu);
// One envelope clock of one channel.
void step_envelope(i32* timer, i32* volume, u8 nrx2);
// The sweep's next frequency from the shadow: shadow +/- (shadow >> shift), 16 bits.
u16 audio_sweep_next(u16 shadow, u8 nr10);
// One sweep calculation with NR10 as it stands: audio_sweep_next, noting a
// calculation in decrease mode (leaving that mode afterwards stops the channel).
u16 audio_sweep_calculate(GBAudio* apu, u16 shadow);
// Channel 3's period in system cycles: (2048 - frequency) x 2.
u32 audio_wave_period(const GBAudio* apu);

// Channel 3 timing, in system cycles (the channel runs on a 2 MHz clock, two system
// cycles a tick). After a trigger the first position comes three ticks later than
// a period would; on DMG wave RAM answers the CPU only within the tick in which the
// channel reads it, and a retrigger corrupts wave RAM when that read is at most one
// tick away.
constexpr u32 kWaveTriggerDelay = 6;
constexpr u32 kWaveAccessWindow = 2;
constexpr u32 kWaveRetriggerWindow = 2;
