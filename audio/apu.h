// The sound unit: registers, channels, timing and sample output.
#pragma once

#include <cstddef>

#include "core/types.h"

struct GBContext;

// The sound unit's record. Save states store its 192 bytes unchanged, so the byte
// layout is a file format: fixed-width fields, little-endian, explicit reserved
// bytes (zero in every record the unit makes, read by nothing).
struct GBAudio {
    // Channel 1: pulse with frequency sweep.
    u8 nr10;                  // bits 4-6 sweep period, bit 3 decrease, bits 0-2 shift
    u8 nr11;                  // bits 6-7 duty, bits 0-5 length load
    u8 nr12;                  // bits 4-7 initial volume, bit 3 increase, bits 0-2 period
    u8 nr13;                  // frequency low 8 bits (rewritten by the sweep)
    u8 nr14;                  // bit 7 trigger, bit 6 length enable, bits 0-2 frequency high
    u8 reserved_05[3];
    i32 ch1_length;           // counts down to 0, which disables the channel
    u8 ch1_length_enabled;
    u8 reserved_0d[3];
    i32 ch1_volume;           // envelope volume 0-15
    i32 ch1_envelope_timer;   // in envelope clocks
    u8 ch1_enabled;
    u8 reserved_19[3];
    i32 ch1_sweep_timer;      // in sweep clocks
    u16 ch1_sweep_shadow;     // 11-bit shadow frequency
    u8 ch1_sweep_enabled;
    u8 ch1_sweep_negated;     // a calculation in decrease mode since the last trigger (0 or 1)
    u32 ch1_period_timer;     // system cycles toward the next duty step
    u32 ch1_duty_step;        // 0-7

    // Channel 2: pulse.
    u8 nr21;
    u8 nr22;
    u8 nr23;
    u8 nr24;
    u8 reserved_30[4];
    i32 ch2_length;
    u8 ch2_length_enabled;
    u8 reserved_39[3];
    i32 ch2_volume;
    i32 ch2_envelope_timer;
    u8 ch2_enabled;
    u8 reserved_45[3];
    u32 ch2_period_timer;
    u32 ch2_duty_step;

    // Channel 3: wave.
    u8 nr30;                  // bit 7 DAC on
    u8 nr31;                  // length load (8 bits)
    u8 nr32;                  // bits 5-6 output level code
    u8 nr33;
    u8 nr34;
    u8 wave_ram[16];          // FF30-FF3F, two samples per byte, high nibble first
    u8 reserved_65[3];
    i32 ch3_length;           // up to 256
    u8 ch3_length_enabled;
    u8 ch3_enabled;
    u8 ch3_since_fetch;       // system cycles since the channel last read wave RAM, 255 and up as 255
    u8 reserved_6f;
    i32 ch3_position;         // sample position 0-31
    u32 ch3_period_timer;     // system cycles until the next position (the period in force is loaded
                              // when it runs out, so a frequency change applies from the next one)

    // Channel 4: noise.
    u8 nr41;                  // bits 0-5 length load
    u8 nr42;
    u8 nr43;                  // bits 4-7 clock shift, bit 3 7-bit mode, bits 0-2 divisor code
    u8 nr44;
    i32 ch4_length;
    u8 ch4_length_enabled;
    u8 reserved_81[3];
    i32 ch4_volume;
    i32 ch4_envelope_timer;
    u16 ch4_lfsr;             // 15-bit shift register
    u8 ch4_enabled;
    u8 reserved_8f;
    u32 ch4_timer;            // system cycles toward the next shift-register step

    // Control and output.
    u8 nr50;                  // bits 4-6 left volume, bits 0-2 right volume
    u8 nr51;                  // bits 4-7 channels to the left, bits 0-3 to the right
    u8 nr52;                  // bit 7 power; bits 0-3 kept as stored
    u8 reserved_97;
    u32 sequencer_reserved;   // zeroed on reset and power changes; read by nothing
    u32 frame_sequencer_step; // last step performed, 0-7
    u32 cycle_total;          // system cycles since the last power change (wraps)
    u32 reserved95;           // 95 after creation and reset; read by nothing
    u32 sample_accumulator;   // 44,100 Hz sample clock
    i32 hpf_last_in_left;
    i32 hpf_last_in_right;
    i32 hpf_out_left;         // unclamped
    i32 hpf_out_right;        // unclamped
    i16 last_left;            // last sample pair handed out
    i16 last_right;
};

static_assert(sizeof(GBAudio) == 192);
static_assert(offsetof(GBAudio, nr10) == 0);
static_assert(offsetof(GBAudio, nr11) == 1);
static_assert(offsetof(GBAudio, nr12) == 2);
static_assert(offsetof(GBAudio, nr13) == 3);
static_assert(offsetof(GBAudio, nr14) == 4);
static_assert(offsetof(GBAudio, ch1_length) == 8);
static_assert(offsetof(GBAudio, ch1_length_enabled) == 12);
static_assert(offsetof(GBAudio, ch1_volume) == 16);
static_assert(offsetof(GBAudio, ch1_envelope_timer) == 20);
static_assert(offsetof(GBAudio, ch1_enabled) == 24);
static_assert(offsetof(GBAudio, ch1_sweep_timer) == 28);
static_assert(offsetof(GBAudio, ch1_sweep_shadow) == 32);
static_assert(offsetof(GBAudio, ch1_sweep_enabled) == 34);
static_assert(offsetof(GBAudio, ch1_sweep_negated) == 35);
static_assert(offsetof(GBAudio, ch1_period_timer) == 36);
static_assert(offsetof(GBAudio, ch1_duty_step) == 40);
static_assert(offsetof(GBAudio, nr21) == 44);
static_assert(offsetof(GBAudio, nr22) == 45);
static_assert(offsetof(GBAudio, nr23) == 46);
static_assert(offsetof(GBAudio, nr24) == 47);
static_assert(offsetof(GBAudio, ch2_length) == 52);
static_assert(offsetof(GBAudio, ch2_length_enabled) == 56);
static_assert(offsetof(GBAudio, ch2_volume) == 60);
static_assert(offsetof(GBAudio, ch2_envelope_timer) == 64);
static_assert(offsetof(GBAudio, ch2_enabled) == 68);
static_assert(offsetof(GBAudio, ch2_period_timer) == 72);
static_assert(offsetof(GBAudio, ch2_duty_step) == 76);
static_assert(offsetof(GBAudio, nr30) == 80);
static_assert(offsetof(GBAudio, nr31) == 81);
static_assert(offsetof(GBAudio, nr32) == 82);
static_assert(offsetof(GBAudio, nr33) == 83);
static_assert(offsetof(GBAudio, nr34) == 84);
static_assert(offsetof(GBAudio, wave_ram) == 85);
static_assert(offsetof(GBAudio, ch3_length) == 104);
static_assert(offsetof(GBAudio, ch3_length_enabled) == 108);
static_assert(offsetof(GBAudio, ch3_enabled) == 109);
static_assert(offsetof(GBAudio, ch3_since_fetch) == 110);
static_assert(offsetof(GBAudio, ch3_position) == 112);
static_assert(offsetof(GBAudio, ch3_period_timer) == 116);
static_assert(offsetof(GBAudio, nr41) == 120);
static_assert(offsetof(GBAudio, nr42) == 121);
static_assert(offsetof(GBAudio, nr43) == 122);
static_assert(offsetof(GBAudio, nr44) == 123);
static_assert(offsetof(GBAudio, ch4_length) == 124);
static_assert(offsetof(GBAudio, ch4_length_enabled) == 128);
static_assert(offsetof(GBAudio, ch4_volume) == 132);
static_assert(offsetof(GBAudio, ch4_envelope_timer) == 136);
static_assert(offsetof(GBAudio, ch4_lfsr) == 140);
static_assert(offsetof(GBAudio, ch4_enabled) == 142);
static_assert(offsetof(GBAudio, ch4_timer) == 144);
static_assert(offsetof(GBAudio, nr50) == 148);
static_assert(offsetof(GBAudio, nr51) == 149);
static_assert(offsetof(GBAudio, nr52) == 150);
static_assert(offsetof(GBAudio, sequencer_reserved) == 152);
static_assert(offsetof(GBAudio, frame_sequencer_step) == 156);
static_assert(offsetof(GBAudio, cycle_total) == 160);
static_assert(offsetof(GBAudio, reserved95) == 164);
static_assert(offsetof(GBAudio, sample_accumulator) == 168);
static_assert(offsetof(GBAudio, hpf_last_in_left) == 172);
static_assert(offsetof(GBAudio, hpf_last_in_right) == 176);
static_assert(offsetof(GBAudio, hpf_out_left) == 180);
static_assert(offsetof(GBAudio, hpf_out_right) == 184);
static_assert(offsetof(GBAudio, last_left) == 188);
static_assert(offsetof(GBAudio, last_right) == 190);

// Pulse waveforms by duty (NRx1 bits 6-7) and step; 1 is the high half.
extern const u8 DUTY_CYCLES[4][8];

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

// Time: spans of CPU cycles from the cycle clock (lazy or eager), the DIV write,
// and the deadline of the next output sample in system cycles.
void gb_audio_step_timed(GBContext* ctx, u16 span_div_counter, u32 cpu_cycles, bool double_speed,
                         bool span_cycle_remainder);
void gb_audio_div_reset(GBAudio* apu, u16 div_before, bool double_speed);

// System cycles up to and including the next 44,100 Hz sample point, at least 1. The
// accumulator stays below 0x400000; a restored record may hold more, which is taken
// modulo that range where it is used.
inline u32 audio_cycles_to_next_sample(u32 sample_accumulator) {
    const u32 r = 4238403u - (sample_accumulator & 0x3FFFFFu);  // 0x400000 + 44,099
    return r < 44100u ? 1 : r / 44100u;
}

// The cycle clock's deadline for its lazy span (asked at every span start, hence
// inline): 0xFFFFFFFF without a unit or while it is powered off.
inline u32 gb_audio_cycles_until_sample(const GBAudio* apu) {
    if (apu == nullptr || (apu->nr52 & 0x80) == 0) return 0xFFFFFFFFu;
    return audio_cycles_to_next_sample(apu->sample_accumulator);
}
