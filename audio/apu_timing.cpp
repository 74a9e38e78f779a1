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

// Adds cycles to a period timer and returns how many whole periods it passed. A
// batch passes at most one period unless the period is shorter than a sample's
// cycles; a restored timer far out of range is reduced by the same division.
inline u32 take_periods(u32& timer, u32 add, u32 period) {
    timer += add;
    if (timer < period) return 0;
    timer -= period;
    if (timer < period) return 1;
    const u32 n = timer / period;
    timer -= n * period;
    return n + 1;
}

inline u32 frequency(u8 low, u8 high) { return (static_cast<u32>(high & 7) << 8) | low; }

// The longest countdown channel 3 can hold: its longest period plus the trigger delay.
constexpr u32 kWaveCountdownLimit = 4096 + 64;

// k steps of the noise register at once. In a chunk short enough that no bit fed
// back reaches the two feedback taps again, every new bit is the XOR of two
// neighbouring bits present at its start: 15-bit mode up to 14 steps, 7-bit mode
// (the new bit also replaces bit 6, so the low seven bits run on their own) up to 6.
constexpr u32 kLfsrChunk15 = 14;
constexpr u32 kLfsrChunk7 = 6;

inline u32 lfsr_chunk15(u32 lfsr, u32 k) {
    const u32 fed = (lfsr ^ (lfsr >> 1)) & ((1u << k) - 1);
    return (lfsr >> k) | (fed << (15 - k));
}

inline u32 lfsr_chunk7(u32 lfsr, u32 k) {
    const u32 mask = (1u << k) - 1;
    const u32 fed = (lfsr ^ (lfsr >> 1)) & mask;
    return ((lfsr >> k) & ~(mask << (7 - k))) | (fed << (7 - k)) | (fed << (15 - k));
}

}  // namespace

u16 audio_lfsr_advance(u16 lfsr, u32 steps, bool seven_bit) {
    const u32 period = seven_bit ? kLfsrPeriod7 : kLfsrPeriod15;
    if (steps > kLfsrLeadIn + period) steps = kLfsrLeadIn + (steps - kLfsrLeadIn) % period;
    u32 state = lfsr;
    if (seven_bit) {
        for (; steps > kLfsrChunk7; steps -= kLfsrChunk7) state = lfsr_chunk7(state, kLfsrChunk7);
        if (steps != 0) state = lfsr_chunk7(state, steps);
    } else {
        for (; steps > kLfsrChunk15; steps -= kLfsrChunk15) state = lfsr_chunk15(state, kLfsrChunk15);
        if (steps != 0) state = lfsr_chunk15(state, steps);
    }
    return static_cast<u16>(state);
}

namespace {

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

inline i32 saturate_i32(i64 v) {
    if (v == static_cast<i32>(v)) [[likely]] return static_cast<i32>(v);
    return v > 0 ? INT32_MAX : INT32_MIN;
}

inline i16 clamp_i16(i32 v) {
    if (static_cast<u32>(v) + 32768u <= 0xFFFFu) [[likely]] return static_cast<i16>(v);
    return v < 0 ? -32768 : 32767;
}

// y = x - last input + floor(last output * 255 / 256).
inline i32 high_pass(i32 x, i32& last_in, i32& last_out) {
    const i64 y = static_cast<i64>(x) - last_in + ((static_cast<i64>(last_out) * 255) >> 8);
    last_in = x;
    last_out = saturate_i32(y);
    return last_out;
}

// The channels of one call of audio_advance. Register writes and frame-sequencer
// clocks come between two calls, so within a call time alone moves the channels:
// their periods, amplitudes, routing and volumes are worked out once, the moving
// state lives in locals and goes back to the record at the end.
//
// Each channel takes the call's batches (one per output sample, the last one
// perhaps without) in a loop of its own and adds its value at every sample to the
// left and right sums. A channel that cannot be heard (off, DAC off, volume 0,
// routed nowhere) takes the whole call in one step: whole periods add up the same
// way however the cycles are split.

// Batches worked out at a time; a call of audio_advance spans one frame-sequencer
// step (8,192 system cycles, 87 samples at most), so one chunk covers it.
constexpr u32 kChunk = 96;

// Calls that end within this many cycles after their first sample go batch by batch.
constexpr u32 kShortCall = 2 * 96;

struct Batches {
    u32 size[kChunk];
    u32 count;    // batches
    u32 samples;  // batches that end in a sample: all of them, or all but the last
    u32 cycles;   // their sum
};

// A pulse channel: its period, waveform and amplitude (0 while its DAC is off).
struct PulseRun {
    bool on;
    u32 period;
    u32 timer;
    u32 step;     // taken modulo 8 where it is used
    u32 pattern;  // the duty's eight steps, bit n for step n
    i32 amplitude;

    PulseRun(u8 enabled, u8 nrx1, u8 nrx2, u8 low, u8 high, u32 period_timer, u32 duty_step, i32 volume)
        : on(enabled == 1),
          period((2048 - frequency(low, high)) * 4),
          timer(period_timer),
          step(duty_step),
          pattern((kDutyBits >> ((nrx1 >> 6) * 8)) & 0xFF),
          amplitude(on && dac_on(nrx2) ? (volume & 15) : 0) {}

    // Whole periods may be summed in one step once the timer is within its period
    // (a restored one out of range takes its batches one by one).
    bool can_skip() const { return timer < period; }
    void advance(u32 cycles) { step += take_periods(timer, cycles, period); }
    i32 value() const { return ((pattern >> (step & 7)) & 1) != 0 ? amplitude : -amplitude; }
    void store(u32& period_timer, u32& duty_step) const {
        period_timer = timer;
        duty_step = step & 7;
    }
};

// Channel 3's position counter: a countdown that reloads with the period in force
// when it runs out; each run-out moves the position and reads wave RAM there.
struct WaveRun {
    bool on;
    u32 amplitude;  // non-zero when on, DAC on and the level code is not 0 (which mutes)
    i32 audible;    // all ones with an amplitude, else 0
    u32 shift;      // by the level code: 1 keeps the nibble, 2 halves it, 3 quarters it
    u32 period;
    u32 timer;
    u32 since;  // system cycles since the last fetch: below 255 plus one countdown, so it never wraps
    u32 position;
    u32 start_position;  // the record keeps its position until the channel moves
    const u8* ram;

    explicit WaveRun(const GBAudio* apu)
        : on(apu->ch3_enabled == 1),
          amplitude(on && (apu->nr30 & 0x80) != 0 ? (apu->nr32 >> 5) & 3 : 0),
          audible(amplitude != 0 ? -1 : 0),
          shift(amplitude != 0 ? amplitude - 1 : 0),
          period(audio_wave_period(apu)),
          timer(apu->ch3_period_timer),
          since(apu->ch3_since_fetch),
          position(static_cast<u32>(apu->ch3_position)),
          start_position(position),
          ram(apu->wave_ram) {
        // A restored countdown of 0 or out of range runs out at the first cycle.
        if (timer == 0 || timer > kWaveCountdownLimit) timer = 1;
    }

    bool can_skip() const { return true; }
    void advance(u32 cycles) {
        if (timer > cycles) {
            timer -= cycles;
            since += cycles;
            return;
        }
        u32 after = cycles - timer;  // cycles past the first run-out
        u32 steps = 1;
        if (after >= period) {
            steps += after / period;
            after %= period;
        }
        timer = period - after;
        since = after;
        position += steps;
    }
    i32 value() const {
        const u32 at = position & 31;
        const u8 byte = ram[at >> 1];
        const i32 nibble = (at & 1) != 0 ? (byte & 0x0F) : (byte >> 4);  // high nibble first
        return ((nibble >> shift) - 8) & audible;
    }
    void store(GBAudio* apu) const {
        apu->ch3_period_timer = timer;
        apu->ch3_since_fetch = static_cast<u8>(since < 0xFF ? since : 0xFF);  // 255 and up as 255
        if (position != start_position) apu->ch3_position = static_cast<i32>(position & 31);
    }
};

struct NoiseRun {
    bool on;
    bool seven_bit;
    u32 chunk;  // steps one chunk of the shift register takes
    u32 divisor;
    u32 timer;
    u32 lfsr;
    i32 amplitude;

    explicit NoiseRun(const GBAudio* apu)
        : on(apu->ch4_enabled == 1),
          seven_bit((apu->nr43 & 0x08) != 0),
          chunk(seven_bit ? kLfsrChunk7 : kLfsrChunk15),
          divisor(NOISE_DIVISORS[apu->nr43 & 7] << (apu->nr43 >> 4)),
          timer(apu->ch4_timer),
          lfsr(apu->ch4_lfsr),
          amplitude(on && dac_on(apu->nr42) ? (apu->ch4_volume & 15) : 0) {}

    bool can_skip() const { return timer < divisor; }
    void advance(u32 cycles) {
        const u32 steps = take_periods(timer, cycles, divisor);
        if (steps == 0) return;
        if (steps > chunk) {
            lfsr = audio_lfsr_advance(static_cast<u16>(lfsr), steps, seven_bit);
        } else {
            lfsr = seven_bit ? lfsr_chunk7(lfsr, steps) : lfsr_chunk15(lfsr, steps);
        }
    }
    i32 value() const { return (lfsr & 1) != 0 ? -amplitude : amplitude; }
    void store(GBAudio* apu) const {
        apu->ch4_timer = timer;
        apu->ch4_lfsr = static_cast<u16>(lfsr);
    }
};

// Left and right sums of the channel values at each sample of a chunk.
struct Mix {
    i32 left[kChunk];
    i32 right[kChunk];
};

// Runs one channel over the batches, adding its value at each sample to the sums
// of the sides it is routed to; false when it added nothing.
template <typename Channel>
bool render(Channel& channel, const Batches& batches, u32 routing, Mix& mix) {
    if (!channel.on) return false;
    const i32 left = -static_cast<i32>(routing >> 4 & 1);
    const i32 right = -static_cast<i32>(routing & 1);
    if ((channel.amplitude == 0 || (left | right) == 0) && channel.can_skip()) {
        channel.advance(batches.cycles);
        return false;
    }
    // A copy the stores to the sums cannot alias, so that it stays in registers.
    Channel run = channel;
    const u32 samples = batches.samples;
    for (u32 k = 0; k < samples; ++k) {
        run.advance(batches.size[k]);
        const i32 value = run.value();
        mix.left[k] += value & left;
        mix.right[k] += value & right;
    }
    if (samples < batches.count) run.advance(batches.size[samples]);
    channel = run;
    return true;
}

struct Output {
    i32 in_left;
    i32 in_right;
    i32 out_left;  // unclamped filter outputs
    i32 out_right;
    i32 left_gain;
    i32 right_gain;
};

// The filter state and the volumes from the record.
inline Output output_of(const GBAudio* apu) {
    return {apu->hpf_last_in_left,
            apu->hpf_last_in_right,
            apu->hpf_out_left,
            apu->hpf_out_right,
            static_cast<i32>((((apu->nr50 >> 4) & 7) + 1) * 64),
            static_cast<i32>(((apu->nr50 & 7) + 1) * 64)};
}

inline void store_filter(GBAudio* apu, const Output& out) {
    apu->hpf_last_in_left = out.in_left;
    apu->hpf_last_in_right = out.in_right;
    apu->hpf_out_left = out.out_left;
    apu->hpf_out_right = out.out_right;
}

struct SamplePair {
    i16 left;
    i16 right;
};

// The channel sums of one sample through the volume, the high-pass filter and the
// clamp; y_left and y_right get the unclamped filter outputs.
inline SamplePair filter_sample(Output& out, i32 left, i32 right, i32& y_left, i32& y_right) {
    y_left = high_pass(left * out.left_gain, out.in_left, out.out_left);
    y_right = high_pass(right * out.right_gain, out.in_right, out.out_right);
    return {clamp_i16(y_left), clamp_i16(y_right)};
}

// The filter over a chunk. While the filter state is small, as it is whatever the
// channels play (|x| <= 60 x 8 x 64), 32-bit arithmetic gives the same outputs:
// floor(y * 255 / 256) = y - ceil(y / 256), and from inputs within 2^24 the outputs
// of kChunk samples stay far below 2^31. A restored state out of that range takes
// the general form.
constexpr i32 kSmallFilterState = 1 << 24;

inline bool small(i32 v) { return v >= -kSmallFilterState && v <= kSmallFilterState; }

inline i32 high_pass_small(i32 x, i32& last_in, i32& last_out) {
    const i32 y = x - last_in + (last_out - ((last_out + 255) >> 8));
    last_in = x;
    last_out = y;
    return y;
}

// With silent input the filter settles where its output floors to itself: last
// input 0 and last output from -255 to 0 (floor(y * 255 / 256) = y there). From
// there silence keeps every output as it is.
inline bool settled(i32 last_in, i32 last_out) { return last_in == 0 && last_out >= -255 && last_out <= 0; }

// The filter over a chunk; `heard` is false when no channel added to the sums.
void filter_chunk(Output& out, const Mix& mix, u32 samples, bool heard, SamplePair* pairs) {
    if (!heard && settled(out.in_left, out.out_left) && settled(out.in_right, out.out_right)) {
        const SamplePair still{static_cast<i16>(out.out_left), static_cast<i16>(out.out_right)};
        for (u32 k = 0; k < samples; ++k) pairs[k] = still;
        return;
    }
    if (small(out.in_left) && small(out.in_right) && small(out.out_left) && small(out.out_right)) {
        for (u32 k = 0; k < samples; ++k) {
            pairs[k] = {clamp_i16(high_pass_small(mix.left[k] * out.left_gain, out.in_left, out.out_left)),
                        clamp_i16(high_pass_small(mix.right[k] * out.right_gain, out.in_right, out.out_right))};
        }
        return;
    }
    for (u32 k = 0; k < samples; ++k) {
        i32 y_left = 0;
        i32 y_right = 0;
        pairs[k] = filter_sample(out, mix.left[k], mix.right[k], y_left, y_right);
    }
}

inline void count_generated(u32 samples) {
    if (g_audio_stats.enabled != 1) return;
    g_audio_stats.window_generated += samples;
    g_audio_stats.total_generated += samples;
}

// Hands the pair to the host; the record's last pair is the one handed out.
inline void hand_out(GBContext* ctx, GBAudio* apu, SamplePair pair) {
    apu->last_left = pair.left;
    apu->last_right = pair.right;
    if (ctx != nullptr && ctx->callbacks.audio_sample != nullptr) ctx->callbacks.audio_sample(ctx, pair.left, pair.right);
}

// The batches of up to kChunk samples from the accumulator on: each ends where a
// sample falls due, the last one perhaps earlier, where the cycles run out.
void plan_batches(Batches& batches, u32& accumulator, u32& cycles) {
    batches.count = 0;
    batches.samples = 0;
    batches.cycles = 0;
    while (cycles > 0 && batches.count < kChunk) {
        u32 batch = audio_cycles_to_next_sample(accumulator);
        if (batch > cycles) batch = cycles;
        batches.size[batches.count++] = batch;
        batches.cycles += batch;
        cycles -= batch;
        accumulator += batch * kSampleRate;
        if (accumulator < kSystemClock) break;  // only when the cycles ran out
        accumulator -= kSystemClock;
        ++batches.samples;
    }
}

inline PulseRun pulse1(const GBAudio* apu) {
    return PulseRun(apu->ch1_enabled, apu->nr11, apu->nr12, apu->nr13, apu->nr14, apu->ch1_period_timer,
                    apu->ch1_duty_step, apu->ch1_volume);
}

inline PulseRun pulse2(const GBAudio* apu) {
    return PulseRun(apu->ch2_enabled, apu->nr21, apu->nr22, apu->nr23, apu->nr24, apu->ch2_period_timer,
                    apu->ch2_duty_step, apu->ch2_volume);
}

struct ChannelRuns {
    PulseRun ch1;
    PulseRun ch2;
    WaveRun ch3;
    NoiseRun ch4;

    explicit ChannelRuns(const GBAudio* apu) : ch1(pulse1(apu)), ch2(pulse2(apu)), ch3(apu), ch4(apu) {}

    void store(GBAudio* apu) const {
        if (ch1.on) ch1.store(apu->ch1_period_timer, apu->ch1_duty_step);
        if (ch2.on) ch2.store(apu->ch2_period_timer, apu->ch2_duty_step);
        if (ch3.on) ch3.store(apu);
        if (ch4.on) ch4.store(apu);
    }
};

// A call in which no sample falls due only moves the channels that are on, each
// read from the record only when it is.
void advance_quietly(GBAudio* apu, u32 cycles) {
    if (apu->ch1_enabled == 1) {
        PulseRun run = pulse1(apu);
        run.advance(cycles);
        run.store(apu->ch1_period_timer, apu->ch1_duty_step);
    }
    if (apu->ch2_enabled == 1) {
        PulseRun run = pulse2(apu);
        run.advance(cycles);
        run.store(apu->ch2_period_timer, apu->ch2_duty_step);
    }
    if (apu->ch3_enabled == 1) {
        WaveRun run(apu);
        run.advance(cycles);
        run.store(apu);
    }
    if (apu->ch4_enabled == 1) {
        NoiseRun run(apu);
        run.advance(cycles);
        run.store(apu);
    }
}

// Batch by batch on the record: for calls of a sample or two, where the chunks'
// set-up would cost more than it saves, and with the debug capture or trace on,
// which see the four channel values, and read the record, at every sample.
void advance_batch_by_batch(GBContext* ctx, GBAudio* apu, u32 accumulator, u32 cycles, bool debug) {
    const u32 routing = apu->nr51;
    Output out = output_of(apu);
    while (cycles > 0) {
        u32 batch = audio_cycles_to_next_sample(accumulator);
        if (batch > cycles) batch = cycles;
        advance_quietly(apu, batch);
        apu->cycle_total += batch;
        accumulator += batch * kSampleRate;
        cycles -= batch;
        if (accumulator < kSystemClock) continue;
        accumulator -= kSystemClock;
        apu->sample_accumulator = accumulator;
        const i32 channel[4] = {apu->ch1_enabled == 1 ? pulse1(apu).value() : 0,
                                apu->ch2_enabled == 1 ? pulse2(apu).value() : 0,
                                apu->ch3_enabled == 1 ? WaveRun(apu).value() : 0,
                                apu->ch4_enabled == 1 ? NoiseRun(apu).value() : 0};
        i32 left = 0;
        i32 right = 0;
        for (u32 n = 0; n < 4; ++n) {
            left += channel[n] & -static_cast<i32>(routing >> (4 + n) & 1);
            right += channel[n] & -static_cast<i32>(routing >> n & 1);
        }
        count_generated(1);
        i32 y_left = 0;
        i32 y_right = 0;
        const SamplePair pair = filter_sample(out, left, right, y_left, y_right);
        store_filter(apu, out);
        if (debug) [[unlikely]] {
            apu->last_left = pair.left;
            apu->last_right = pair.right;
            audio_debug_on_sample(ctx, apu, y_left, y_right, pair.left, pair.right, channel);
        }
        hand_out(ctx, apu, pair);
    }
    apu->sample_accumulator = accumulator;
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

namespace {

// A call of many samples, in chunks.
[[gnu::noinline]] void advance_in_chunks(GBContext* ctx, GBAudio* apu, u32 accumulator, u32 cycles) {
    ChannelRuns runs(apu);
    Output out = output_of(apu);
    const u32 routing = apu->nr51;
    Batches batches;
    Mix mix;
    while (cycles > 0) {
        plan_batches(batches, accumulator, cycles);
        for (u32 k = 0; k < batches.samples; ++k) mix.left[k] = mix.right[k] = 0;
        bool heard = render(runs.ch1, batches, routing, mix);
        heard |= render(runs.ch2, batches, routing >> 1, mix);
        heard |= render(runs.ch3, batches, routing >> 2, mix);
        heard |= render(runs.ch4, batches, routing >> 3, mix);
        SamplePair pairs[kChunk];
        filter_chunk(out, mix, batches.samples, heard, pairs);
        count_generated(batches.samples);
        for (u32 k = 0; k < batches.samples; ++k) hand_out(ctx, apu, pairs[k]);
        apu->cycle_total += batches.cycles;
        apu->sample_accumulator = accumulator;
    }
    runs.store(apu);
    store_filter(apu, out);
}

}  // namespace

void audio_advance(GBContext* ctx, GBAudio* apu, u32 cycles) {
    const u32 accumulator = accumulator_in_range(apu->sample_accumulator);
    apu->sample_accumulator = accumulator;
    if (cycles == 0) return;
    const bool debug = (g_audio_debug_enabled | g_audio_debug_trace_enabled) != 0;
    const u32 to_sample = audio_cycles_to_next_sample(accumulator);
    if (cycles < to_sample && !debug) {
        advance_quietly(apu, cycles);
        apu->cycle_total += cycles;
        apu->sample_accumulator = accumulator + cycles * kSampleRate;
        return;
    }
    if (debug || cycles - to_sample < kShortCall) {
        advance_batch_by_batch(ctx, apu, accumulator, cycles, debug);
    } else {
        advance_in_chunks(ctx, apu, accumulator, cycles);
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
