// Inner steps of the sound unit's timing, shared by its modules and tests.
#pragma once

#include "core/types.h"

struct GBContext;
struct GBAudio;

// Noise-channel divisors by NR43 bits 0-2.
extern const u32 NOISE_DIVISORS[8];

// Advances the channels by system cycles, making every sample that falls due.
void audio_advance(GBContext* ctx, GBAudio* apu, u32 system_cycles);
// One frame-sequencer clock: length on new steps 0/2/4/6, sweep on 2/6, envelope on 7.
void audio_clock_frame_sequencer(GBAudio* apu);
// One envelope clock of one channel.
void step_envelope(i32* timer, i32* volume, u8 nrx2);
// The sweep's next frequency from the shadow: shadow +/- (shadow >> shift), 16 bits.
u16 audio_sweep_next(u16 shadow, u8 nr10);
