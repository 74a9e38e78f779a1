// The sound unit: registers, channels, timing and sample output.
#pragma once

#include <cstddef>

#include "core/types.h"

struct GBContext;

// 192-byte record, written into save states byte for byte.
struct GBAudio {
    u8 raw[192];
};
static_assert(sizeof(GBAudio) == 192);

GBAudio* gb_audio_create();
void gb_audio_destroy(GBAudio* apu);
void gb_audio_reset(GBAudio* apu);
u8 gb_audio_read(GBContext* ctx, u16 address);
void gb_audio_write(GBContext* ctx, u16 address, u8 value);
u8 gb_audio_read_pcm12(const GBAudio* apu);
u8 gb_audio_read_pcm34(const GBAudio* apu);
void gb_audio_get_samples(const GBAudio* apu, i16* left, i16* right);
size_t gb_audio_state_size();
bool gb_audio_save_state(const GBAudio* apu, void* destination, size_t size);
bool gb_audio_load_state(GBAudio* apu, const void* source, size_t size);

void gb_audio_step_timed(GBContext* ctx, u16 span_div_counter, u32 cpu_cycles, bool double_speed,
                         bool span_cycle_remainder);
void gb_audio_div_reset(GBAudio* apu, u16 div_before, bool double_speed);
u32 gb_audio_cycles_until_sample(const GBAudio* apu);
