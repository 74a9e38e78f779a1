// Sound timing: spans of CPU cycles, the frame sequencer on divider edges, channel
// batches of one output sample each, the mixer, the high-pass filter and output.
#include "audio/apu_timing.h"

#include "audio/apu.h"
#include "audio/audio_debug.h"
#include "audio/audio_stats.h"
#include "core/context.h"

const u32 NOISE_DIVISORS[8] = {8, 16, 32, 48, 64, 80, 96, 112};

namespace {

constexpr u32 kSampleRate = 44100;
constexpr u32 kSystemClock = 0x400000;                         // system cycles per second

// Sequence lengths of the noise register: after a short lead-in every state lies on
// a cycle of this length (the 15-bit register is maximal; in 7-bit mode the low seven
// bits are a maximal register of their own and determine the rest).
constexpr u32 kLfsrLeadIn = 16;
constexpr u32 kLfsrPeriod15 = 32767;
constexpr u32 kLfsrPeriod7 = 127;

inline bool powered(const GBAudio* apu) { return (apu->nr52 & 0x80) != 0; }

// The accumulator stays below one second's worth; a restored record may hold more,
// which is taken modulo that range where it is used.
inline u32 accumulator_in_range(u32 accumulator) { return accumulator & (kSystemClock - 1); }

// Adds cycles to a period timer and returns how many whole periods it passed.
// Normal batches pass at most a few periods; a restored timer far out of range
// is reduced by division instead of a long loop.
inline u32 take_periods(u32& timer, u32 add, u32 period) {
    timer += add;
    if (timer < period) return 0;
    if (timer - period < period * 3) {
        u32 n = 0;
        do {
            timer -= period;
            ++n;
        } while (timer >= period);
        return n;
    }
    const u32 n = timer / period;
    timer -= n * period;
    return n;
}

inline u32 frequency(u8 low, u8 high) { return (static_cast<u32>(high & 7) << 8) | low; }

// The longest countdown channel 3 can hold: its longest period plus the trigger delay.
constexpr u32 kWaveCountdownLimit = 4096 + 64;

inline u16 lfsr_step(u16 lfsr, bool seven_bit) {
    const u16 x = (lfsr ^ (lfsr >> 1)) & 1;
    lfsr = static_cast<u16>((lfsr >> 1) | (x << 14));
    if (seven_bit) lfsr = static_cast<u16>((lfsr & ~0x40u) | (x << 6));
    return lfsr;
}

u16 lfsr_advance(u16 lfsr, u32 steps, bool seven_bit) {
    const u32 period = seven_bit ? kLfsrPeriod7 : kLfsrPeriod15;
    if (steps > kLfsrLeadIn + period) steps = kLfsrLeadIn + (steps - kLfsrLeadIn) % period;
    for (u32 i = 0; i < steps; ++i) lfsr = lfsr_step(lfsr, seven_bit);
    return lfsr;
}

// Channel 3's position counter: a countdown that reloads with the period in force
// when it runs out; each run-out moves the position and reads wave RAM there.
void advance_wave(GBAudio* apu, u32 cycles) {
    u32 timer = apu->ch3_period_timer;
    // A restored countdown of 0 or out of range runs out at the first cycle.
    if (timer == 0 || timer > kWaveCountdownLimit) timer = 1;
    if (timer > cycles) {
        apu->ch3_period_timer = timer - cycles;
        const u32 since = apu->ch3_since_fetch + cycles;
        apu->ch3_since_fetch = static_cast<u8>(since < 0xFF ? since : 0xFF);
        return;
    }
    const u32 period = audio_wave_period(apu);
    u32 after = cycles - timer;  // cycles past the first run-out
    u32 steps = 1;
    if (after >= period) {
        steps += after / period;
        after %= period;
    }
    apu->ch3_period_timer = period - after;
    apu->ch3_since_fetch = static_cast<u8>(after < 0xFF ? after : 0xFF);
    apu->ch3_position = static_cast<i32>((static_cast<u32>(apu->ch3_position) + steps) & 31);
}

void clock_length(i32& length, u8 length_enabled, u8& enabled) {
    if (length_enabled != 1 || length <= 0) return;
    if (--length == 0) enabled = 0;
}

void clock_sweep(GBAudio* apu) {
    if (apu->ch1_sweep_enabled != 1 || apu->ch1_enabled != 1) return;
    if (--apu->ch1_sweep_timer > 0) return;
    const u8 period = (apu->nr10 >> 4) & 7;
    apu->ch1_sweep_timer = period == 0 ? 8 : period;
    if (period == 0) return;
    // The calculation and its overflow check run whatever the shift; only a shift
    // writes the result back.
    const u16 next = audio_sweep_calculate(apu, apu->ch1_sweep_shadow);
    if (next > 2047) {
        apu->ch1_enabled = 0;
        return;
    }
    if ((apu->nr10 & 7) == 0) return;
    apu->ch1_sweep_shadow = next;
    apu->nr13 = static_cast<u8>(next & 0xFF);
    apu->nr14 = static_cast<u8>((apu->nr14 & 0xF8) | (next >> 8));
    // A second calculation only checks for overflow; its result is dropped.
    if (audio_sweep_calculate(apu, next) > 2047) apu->ch1_enabled = 0;
}

// A channel sounds while it is on and its DAC is on (NRx2 bits 3-7 not all clear).
// Testing the initial-volume bits instead would mute a fade-in envelope (initial
// volume 0, increasing) for its whole length although its volume climbs.
inline bool dac_on(u8 nrx2) { return (nrx2 & 0xF8) != 0; }

// DUTY_CYCLES as one bit per entry: bit (duty * 8 + step).
constexpr u32 duty_bits() {
    u32 bits = 0;
    constexpr u8 table[4][8] = {
        {0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 0}};
    for (u32 duty = 0; duty < 4; ++duty) {
        for (u32 step = 0; step < 8; ++step) bits |= static_cast<u32>(table[duty][step]) << (duty * 8 + step);
    }
    return bits;
}
constexpr u32 kDutyBits = duty_bits();

inline i32 pulse_value(u8 enabled, u8 nrx2, u8 nrx1, u32 duty_step, i32 volume) {
    if (enabled != 1 || !dac_on(nrx2)) return 0;
    const u32 high = (kDutyBits >> (((nrx1 >> 6) << 3) | (duty_step & 7))) & 1;
    return (volume & 15) * (static_cast<i32>(high) * 2 - 1);
}

inline i32 wave_value(const GBAudio* apu) {
    if (apu->ch3_enabled != 1 || (apu->nr30 & 0x80) == 0) return 0;
    const u32 position = static_cast<u32>(apu->ch3_position) & 31u;
    const u8 byte = apu->wave_ram[position >> 1];
    i32 nibble = (position & 1) ? (byte & 0x0F) : (byte >> 4);
    switch ((apu->nr32 >> 5) & 3) {
        case 0: nibble = 8; break;
        case 1: break;
        case 2: nibble >>= 1; break;
        default: nibble >>= 2; break;
    }
    return nibble - 8;
}

inline i32 noise_value(const GBAudio* apu) {
    if (apu->ch4_enabled != 1 || !dac_on(apu->nr42)) return 0;
    const i32 sign = 1 - 2 * (apu->ch4_lfsr & 1);
    return (apu->ch4_volume & 15) * sign;
}

inline i32 saturate_i32(i64 v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<i32>(v);
}

inline i16 clamp_i16(i32 v) {
    if (v <= -32768) return -32768;
    if (v > 32767) return 32767;
    return static_cast<i16>(v);
}

// y = x - last input + floor(last output * 255 / 256).
inline i32 high_pass(i32 x, i32& last_in, i32& last_out) {
    const i64 y = static_cast<i64>(x) - last_in + ((static_cast<i64>(last_out) * 255) >> 8);
    last_in = x;
    last_out = saturate_i32(y);
    return last_out;
}

void make_sample(GBContext* ctx, GBAudio* apu) {
    if (g_audio_stats.enabled == 1) {
        ++g_audio_stats.window_generated;
        ++g_audio_stats.total_generated;
    }
    const i32 channel[4] = {
        pulse_value(apu->ch1_enabled, apu->nr12, apu->nr11, apu->ch1_duty_step, apu->ch1_volume),
        pulse_value(apu->ch2_enabled, apu->nr22, apu->nr21, apu->ch2_duty_step, apu->ch2_volume),
        wave_value(apu),
        noise_value(apu),
    };
    const u32 routing = apu->nr51;
    const auto routed = [routing](i32 value, u32 bit) { return value & -static_cast<i32>((routing >> bit) & 1); };
    const i32 left = routed(channel[0], 4) + routed(channel[1], 5) + routed(channel[2], 6) + routed(channel[3], 7);
    const i32 right = routed(channel[0], 0) + routed(channel[1], 1) + routed(channel[2], 2) + routed(channel[3], 3);
    const i32 x_left = left * (((apu->nr50 >> 4) & 7) + 1) * 64;
    const i32 x_right = right * ((apu->nr50 & 7) + 1) * 64;
    const i32 y_left = high_pass(x_left, apu->hpf_last_in_left, apu->hpf_out_left);
    const i32 y_right = high_pass(x_right, apu->hpf_last_in_right, apu->hpf_out_right);
    const i16 out_left = clamp_i16(y_left);
    const i16 out_right = clamp_i16(y_right);
    apu->last_left = out_left;
    apu->last_right = out_right;
    if ((g_audio_debug_enabled | g_audio_debug_trace_enabled) != 0) {
        audio_debug_on_sample(ctx, apu, y_left, y_right, out_left, out_right, channel);
    }
    gb_audio_callback(ctx, out_left, out_right);
}

}  // namespace

u16 audio_sweep_next(u16 shadow, u8 nr10) {
    const u16 delta = static_cast<u16>(shadow >> (nr10 & 7));
    return static_cast<u16>((nr10 & 0x08) ? shadow - delta : shadow + delta);
}

u16 audio_sweep_calculate(GBAudio* apu, u16 shadow) {
    if (apu->nr10 & 0x08) apu->ch1_sweep_negated = 1;
    return audio_sweep_next(shadow, apu->nr10);
}

u32 audio_wave_period(const GBAudio* apu) { return (2048 - frequency(apu->nr33, apu->nr34)) * 2; }

void step_envelope(i32* timer, i32* volume, u8 nrx2) {
    if (*timer <= 0) return;
    if (--*timer != 0) return;
    const i32 period = nrx2 & 7;
    if (period == 0) {
        *timer = 8;
        return;
    }
    *timer = period;
    if (nrx2 & 0x08) {
        if (*volume <= 14) ++*volume;
    } else if (*volume >= 1) {
        --*volume;
    }
}

void audio_clock_frame_sequencer(GBAudio* apu) {
    const u32 old = apu->frame_sequencer_step;
    const u32 step = (old + 1) & 7;
    apu->frame_sequencer_step = step;
    if (old & 1) {
        clock_length(apu->ch1_length, apu->ch1_length_enabled, apu->ch1_enabled);
        clock_length(apu->ch2_length, apu->ch2_length_enabled, apu->ch2_enabled);
        clock_length(apu->ch3_length, apu->ch3_length_enabled, apu->ch3_enabled);
        clock_length(apu->ch4_length, apu->ch4_length_enabled, apu->ch4_enabled);
    }
    if (step == 2 || step == 6) clock_sweep(apu);
    if (step == 7) {
        if (apu->ch1_enabled == 1) step_envelope(&apu->ch1_envelope_timer, &apu->ch1_volume, apu->nr12);
        if (apu->ch2_enabled == 1) step_envelope(&apu->ch2_envelope_timer, &apu->ch2_volume, apu->nr22);
        if (apu->ch4_enabled == 1) step_envelope(&apu->ch4_envelope_timer, &apu->ch4_volume, apu->nr42);
    }
}

void audio_advance(GBContext* ctx, GBAudio* apu, u32 cycles) {
    apu->sample_accumulator = accumulator_in_range(apu->sample_accumulator);
    while (cycles > 0) {
        u32 batch = audio_cycles_to_next_sample(apu->sample_accumulator);
        if (batch > cycles) batch = cycles;

        if (apu->ch1_enabled == 1) {
            const u32 period = (2048 - frequency(apu->nr13, apu->nr14)) * 4;
            apu->ch1_duty_step = (apu->ch1_duty_step + take_periods(apu->ch1_period_timer, batch, period)) & 7;
        }
        if (apu->ch2_enabled == 1) {
            const u32 period = (2048 - frequency(apu->nr23, apu->nr24)) * 4;
            apu->ch2_duty_step = (apu->ch2_duty_step + take_periods(apu->ch2_period_timer, batch, period)) & 7;
        }
        if (apu->ch3_enabled == 1) advance_wave(apu, batch);
        if (apu->ch4_enabled == 1) {
            const u32 divisor = NOISE_DIVISORS[apu->nr43 & 7] << (apu->nr43 >> 4);
            const u32 steps = take_periods(apu->ch4_timer, batch, divisor);
            if (steps != 0) apu->ch4_lfsr = lfsr_advance(apu->ch4_lfsr, steps, (apu->nr43 & 0x08) != 0);
        }

        apu->cycle_total += batch;
        apu->sample_accumulator += batch * kSampleRate;
        cycles -= batch;
        if (apu->sample_accumulator < kSystemClock) continue;
        apu->sample_accumulator -= kSystemClock;
        make_sample(ctx, apu);
    }
}

void gb_audio_step_timed(GBContext* ctx, u16 span_div_counter, u32 cpu_cycles, bool double_speed,
                         bool span_cycle_remainder) {
    if (ctx == nullptr || ctx->apu == nullptr || cpu_cycles == 0) return;
    GBAudio* apu = ctx->apu;
    if (!powered(apu)) return;  // a powered-off unit drops its cycles

    u32 carry = span_cycle_remainder ? 1 : 0;
    // CPU cycles to system cycles: equal at normal speed, halved with a carried odd
    // cycle in double speed.
    auto advance_cpu = [&](u32 k) {
        if (!double_speed) {
            audio_advance(ctx, apu, k);
            return;
        }
        const u64 sum = static_cast<u64>(carry) + k;
        carry = static_cast<u32>(sum & 1);
        audio_advance(ctx, apu, static_cast<u32>(sum >> 1));
    };

    // The frame sequencer runs on the falling edge of divider bit 12 (bit 13 in
    // double speed), i.e. whenever the divider reaches a multiple of the edge period.
    const u32 edge_period = double_speed ? 0x4000 : 0x2000;
    u32 div = span_div_counter;
    u32 n = cpu_cycles;
    for (;;) {
        const u32 to_edge = (div | (edge_period - 1)) + 1 - div;
        if (to_edge > n) break;
        if (to_edge >= 2) {
            advance_cpu(to_edge - 1);
            div = (div + to_edge - 1) & 0xFFFF;
            n -= to_edge - 1;
        }
        audio_clock_frame_sequencer(apu);
        advance_cpu(1);
        div = (div + 1) & 0xFFFF;
        if (--n == 0) return;
    }
    advance_cpu(n);
}

void gb_audio_div_reset(GBAudio* apu, u16 div_before, bool double_speed) {
    if (apu == nullptr || !powered(apu)) return;
    const u16 bit = double_speed ? 0x2000 : 0x1000;
    if (div_before & bit) audio_clock_frame_sequencer(apu);
}
