// Sound unit record: creation, reset, power, register reads and writes, triggers,
// the CGB PCM registers and the raw save-state copy.
#include "audio/apu.h"

#include <cstdlib>
#include <cstring>

#include "audio/apu_timing.h"
#include "audio/audio_debug.h"
#include "core/context.h"

const u8 DUTY_CYCLES[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};

namespace {

constexpr size_t kRecordSize = sizeof(GBAudio);
// Power-off clears everything up to and including NR51.
constexpr size_t kPowerClearedBytes = offsetof(GBAudio, nr52);
static_assert(kPowerClearedBytes == 150);

inline bool powered(const GBAudio* apu) { return (apu->nr52 & 0x80) != 0; }

// The monochrome console's sound unit differs from the colour one's in what power
// leaves alone and in when wave RAM can be reached while channel 3 plays.
inline bool is_dmg(const GBContext* ctx) { return ctx->config.model != 1; }

// Wave RAM byte under a play position; positions from a restored record are masked.
inline u8 wave_byte_at(const GBAudio* apu, i32 position) {
    return apu->wave_ram[(static_cast<u32>(position) & 31u) >> 1];
}
inline u8& wave_byte_ref(GBAudio* apu, i32 position) {
    return apu->wave_ram[(static_cast<u32>(position) & 31u) >> 1];
}

// While channel 3 plays, wave RAM is the byte it reads; on DMG only during the cycle
// in which it reads it.
inline bool wave_ram_reachable(const GBContext* ctx, const GBAudio* apu) {
    return !is_dmg(ctx) || apu->ch3_since_fetch < kWaveAccessWindow;
}

inline i32 envelope_start(u8 nrx2) {
    const i32 period = nrx2 & 7;
    return period == 0 ? 8 : period;
}

void restart_sequencer_and_output(GBAudio* apu) {
    apu->sequencer_reserved = 0;
    apu->frame_sequencer_step = 7;
    apu->cycle_total = 0;
    apu->sample_accumulator = 0;
    apu->last_left = 0;
    apu->last_right = 0;
}

void power_off(GBAudio* apu, bool dmg) {
    // Registers and channels go to zero; wave RAM is not part of the powered unit,
    // and on DMG the length counters are not either. NR52, reserved95 and the filter
    // state keep their values.
    u8 wave[sizeof(apu->wave_ram)];
    std::memcpy(wave, apu->wave_ram, sizeof(wave));
    const i32 lengths[4] = {apu->ch1_length, apu->ch2_length, apu->ch3_length, apu->ch4_length};
    std::memset(apu, 0, kPowerClearedBytes);
    std::memcpy(apu->wave_ram, wave, sizeof(wave));
    if (dmg) {
        apu->ch1_length = lengths[0];
        apu->ch2_length = lengths[1];
        apu->ch3_length = lengths[2];
        apu->ch4_length = lengths[3];
    }
    restart_sequencer_and_output(apu);
}

// The length load bits of NR11, NR21, NR31 and NR41: written while powered, and on
// DMG while powered off as well (the duty bits are not).
void write_length(GBAudio* apu, u16 address, u8 v) {
    const u8 load = v & 0x3F;
    switch (address) {
        case gb_io_address(GB_IO_NR11):
            apu->nr11 = static_cast<u8>((apu->nr11 & 0xC0) | load);
            apu->ch1_length = 64 - load;
            break;
        case gb_io_address(GB_IO_NR21):
            apu->nr21 = static_cast<u8>((apu->nr21 & 0xC0) | load);
            apu->ch2_length = 64 - load;
            break;
        case gb_io_address(GB_IO_NR31): apu->nr31 = v; apu->ch3_length = 256 - v; break;
        case gb_io_address(GB_IO_NR41): apu->nr41 = v; apu->ch4_length = 64 - load; break;
        default: break;
    }
}

void trigger_ch1(GBContext*, GBAudio* apu, u8 nr14) {
    apu->ch1_enabled = apu->nr12 >= 8 ? 1 : 0;
    apu->ch1_period_timer = 0;
    apu->ch1_duty_step = 0;
    apu->ch1_volume = apu->nr12 >> 4;
    apu->ch1_envelope_timer = envelope_start(apu->nr12);
    apu->ch1_sweep_shadow = static_cast<u16>(((nr14 & 7) << 8) | apu->nr13);
    apu->ch1_sweep_negated = 0;
    const u8 period = (apu->nr10 >> 4) & 7;
    const u8 shift = apu->nr10 & 7;
    apu->ch1_sweep_timer = period == 0 ? 8 : period;
    apu->ch1_sweep_enabled = (period != 0 || shift != 0) ? 1 : 0;
    // With a shift the overflow check runs once at trigger; its result is not written back.
    if (shift != 0 && audio_sweep_calculate(apu, apu->ch1_sweep_shadow) > 2047) apu->ch1_enabled = 0;
}

void trigger_ch2(GBContext*, GBAudio* apu, u8) {
    apu->ch2_enabled = apu->nr22 >= 8 ? 1 : 0;
    apu->ch2_period_timer = 0;
    apu->ch2_duty_step = 0;
    apu->ch2_volume = apu->nr22 >> 4;
    apu->ch2_envelope_timer = envelope_start(apu->nr22);
}

void trigger_ch3(GBContext* ctx, GBAudio* apu, u8) {
    // On DMG a retrigger in the cycle before the channel reads wave RAM overwrites
    // the start of wave RAM with what it was about to read: that byte alone when it
    // lies in the first four, else the aligned four bytes that hold it.
    if (is_dmg(ctx) && apu->ch3_enabled == 1 && apu->ch3_period_timer <= kWaveRetriggerWindow) {
        const u32 next = ((static_cast<u32>(apu->ch3_position) + 1) & 31u) >> 1;
        if (next < 4) {
            apu->wave_ram[0] = apu->wave_ram[next];
        } else {
            std::memmove(apu->wave_ram, apu->wave_ram + (next & ~3u), 4);
        }
    }
    apu->ch3_enabled = (apu->nr30 & 0x80) ? 1 : 0;
    apu->ch3_position = 0;
    apu->ch3_period_timer = audio_wave_period(apu) + kWaveTriggerDelay;
    apu->ch3_since_fetch = 0xFF;
}

void trigger_ch4(GBContext*, GBAudio* apu, u8) {
    apu->ch4_enabled = apu->nr42 >= 8 ? 1 : 0;
    apu->ch4_timer = 0;
    apu->ch4_volume = apu->nr42 >> 4;
    apu->ch4_envelope_timer = envelope_start(apu->nr42);
    apu->ch4_lfsr = 0x7FFF;
}

// One channel's length counter as NRx4 writes see it.
struct LengthUnit {
    i32& length;
    u8& length_enabled;
    u8& enabled;
    i32 full;  // 64, or 256 for channel 3
};

// NRx4: length enable, and a trigger when bit 7 is set. While the frame sequencer's
// next step does not clock length (its last step did), enabling length clocks it
// once at once, which may switch the channel off; a trigger then reloads a zero
// length with one less than the full length.
void write_nrx4(GBContext* ctx, GBAudio* apu, u8& reg, LengthUnit unit, u8 v,
                void (*trigger)(GBContext*, GBAudio*, u8), const char* reason) {
    const bool was_enabled = unit.length_enabled == 1;
    const bool extra_clock = (apu->frame_sequencer_step & 1) == 0;
    reg = v;
    unit.length_enabled = (v >> 6) & 1;
    const bool now_enabled = unit.length_enabled == 1;
    if (extra_clock && !was_enabled && now_enabled && unit.length > 0) {
        if (--unit.length == 0 && (v & 0x80) == 0) unit.enabled = 0;
    }
    if ((v & 0x80) == 0) return;
    if (unit.length <= 0) unit.length = extra_clock && now_enabled ? unit.full - 1 : unit.full;
    trigger(ctx, apu, v);
    audio_debug_dump_state(ctx, apu, reason);
}

void write_nr52(GBContext* ctx, GBAudio* apu, u8 value) {
    const bool was_on = powered(apu);
    apu->nr52 = static_cast<u8>((apu->nr52 & 0x0F) | (value & 0x80));
    if ((value & 0x80) == 0) {
        power_off(apu, is_dmg(ctx));
        audio_debug_dump_state(ctx, apu, "nr52-power-off");
        return;
    }
    if (!was_on) restart_sequencer_and_output(apu);
    audio_debug_dump_state(ctx, apu, "nr52-power-on");
}

// NR10: leaving decrease mode after a calculation in it since the last trigger
// switches channel 1 off.
void write_nr10(GBAudio* apu, u8 v) {
    if (apu->ch1_sweep_negated == 1 && (apu->nr10 & 0x08) != 0 && (v & 0x08) == 0) apu->ch1_enabled = 0;
    apu->nr10 = v;
}

// Writes while powered, FF10-FF25.
void write_register(GBContext* ctx, GBAudio* apu, u16 address, u8 v) {
    switch (address) {
        case gb_io_address(GB_IO_NR10): write_nr10(apu, v); break;
        case gb_io_address(GB_IO_NR11): apu->nr11 = v; apu->ch1_length = 64 - (v & 0x3F); break;
        case gb_io_address(GB_IO_NR12): apu->nr12 = v; if (v <= 7) apu->ch1_enabled = 0; break;
        case gb_io_address(GB_IO_NR13): apu->nr13 = v; break;
        case gb_io_address(GB_IO_NR14):
            write_nrx4(ctx, apu, apu->nr14, {apu->ch1_length, apu->ch1_length_enabled, apu->ch1_enabled, 64}, v,
                       trigger_ch1, "trigger-ch1");
            break;
        case gb_io_address(GB_IO_NR21): apu->nr21 = v; apu->ch2_length = 64 - (v & 0x3F); break;
        case gb_io_address(GB_IO_NR22): apu->nr22 = v; if (v <= 7) apu->ch2_enabled = 0; break;
        case gb_io_address(GB_IO_NR23): apu->nr23 = v; break;
        case gb_io_address(GB_IO_NR24):
            write_nrx4(ctx, apu, apu->nr24, {apu->ch2_length, apu->ch2_length_enabled, apu->ch2_enabled, 64}, v,
                       trigger_ch2, "trigger-ch2");
            break;
        case gb_io_address(GB_IO_NR30): apu->nr30 = v; if ((v & 0x80) == 0) apu->ch3_enabled = 0; break;
        case gb_io_address(GB_IO_NR31): write_length(apu, address, v); break;
        case gb_io_address(GB_IO_NR32): apu->nr32 = v; break;
        case gb_io_address(GB_IO_NR33): apu->nr33 = v; break;
        case gb_io_address(GB_IO_NR34):
            write_nrx4(ctx, apu, apu->nr34, {apu->ch3_length, apu->ch3_length_enabled, apu->ch3_enabled, 256}, v,
                       trigger_ch3, "trigger-ch3");
            break;
        case gb_io_address(GB_IO_NR41): write_length(apu, address, v); break;
        case gb_io_address(GB_IO_NR42): apu->nr42 = v; if (v <= 7) apu->ch4_enabled = 0; break;
        case gb_io_address(GB_IO_NR43): apu->nr43 = v; break;
        case gb_io_address(GB_IO_NR44):
            write_nrx4(ctx, apu, apu->nr44, {apu->ch4_length, apu->ch4_length_enabled, apu->ch4_enabled, 64}, v,
                       trigger_ch4, "trigger-ch4");
            break;
        case gb_io_address(GB_IO_NR50): apu->nr50 = v; break;
        case gb_io_address(GB_IO_NR51): apu->nr51 = v; break;
        default: break;  // FF15, FF1F, FF27-FF2F
    }
}

}  // namespace

GBAudio* gb_audio_create() {
    auto* apu = static_cast<GBAudio*>(std::calloc(1, kRecordSize));
    if (apu != nullptr) apu->reserved95 = 95;
    return apu;
}

void gb_audio_destroy(GBAudio* apu) {
    audio_debug_capture_reset();
    std::free(apu);
}

void gb_audio_reset(GBAudio* apu) {
    audio_debug_capture_reset();
    if (apu == nullptr) return;
    std::memset(apu, 0, kRecordSize);
    apu->frame_sequencer_step = 7;
    apu->reserved95 = 95;
    apu->nr10 = 0x80;
    apu->nr11 = 0xBF;
    apu->nr12 = 0xF3;
    apu->nr13 = 0x00;
    apu->nr14 = 0xBF;
    apu->nr21 = 0x3F;
    apu->nr22 = 0x00;
    apu->nr23 = 0x00;
    apu->nr24 = 0xBF;
    apu->nr30 = 0x7F;
    apu->nr31 = 0xFF;
    apu->nr32 = 0x9F;
    apu->nr33 = 0x00;
    apu->nr34 = 0xBF;
    apu->nr41 = 0xFF;
    apu->nr42 = 0x00;
    apu->nr43 = 0x00;
    apu->nr44 = 0xBF;
    apu->nr50 = 0x77;
    apu->nr51 = 0xF3;
    apu->nr52 = 0xF1;
    audio_debug_dump_state(nullptr, apu, "reset");
}

u8 gb_audio_read(GBContext* ctx, u16 address) {
    if (ctx == nullptr || ctx->apu == nullptr) return 0xFF;
    const GBAudio* apu = ctx->apu;
    if (address >= gb_io_address(GB_IO_WAVE) && address <= gb_io_address(GB_IO_WAVE_END)) {
        // While channel 3 plays, every wave address shows the byte it is reading.
        if (apu->ch3_enabled == 1) return wave_ram_reachable(ctx, apu) ? wave_byte_at(apu, apu->ch3_position) : 0xFF;
        return apu->wave_ram[address & 0x0F];
    }
    switch (address) {
        case gb_io_address(GB_IO_NR10): return apu->nr10 | 0x80;
        case gb_io_address(GB_IO_NR11): return apu->nr11 | 0x3F;
        case gb_io_address(GB_IO_NR12): return apu->nr12;
        case gb_io_address(GB_IO_NR14): return apu->nr14 | 0xBF;
        case gb_io_address(GB_IO_NR21): return apu->nr21 | 0x3F;
        case gb_io_address(GB_IO_NR22): return apu->nr22;
        case gb_io_address(GB_IO_NR24): return apu->nr24 | 0xBF;
        case gb_io_address(GB_IO_NR30): return apu->nr30 | 0x7F;
        case gb_io_address(GB_IO_NR32): return apu->nr32 | 0x9F;
        case gb_io_address(GB_IO_NR34): return apu->nr34 | 0xBF;
        case gb_io_address(GB_IO_NR42): return apu->nr42;
        case gb_io_address(GB_IO_NR43): return apu->nr43;
        case gb_io_address(GB_IO_NR44): return apu->nr44 | 0xBF;
        case gb_io_address(GB_IO_NR50): return apu->nr50;
        case gb_io_address(GB_IO_NR51): return apu->nr51;
        case gb_io_address(GB_IO_NR52):
            return static_cast<u8>((apu->nr52 & 0x80) | 0x70 | (apu->ch1_enabled == 1 ? 0x01 : 0) |
                                   (apu->ch2_enabled == 1 ? 0x02 : 0) |
                                   (apu->ch3_enabled == 1 ? 0x04 : 0) |
                                   (apu->ch4_enabled == 1 ? 0x08 : 0));
        default: return 0xFF;  // write-only registers and unused addresses
    }
}

void gb_audio_write(GBContext* ctx, u16 address, u8 value) {
    if (ctx == nullptr || ctx->apu == nullptr) return;
    GBAudio* apu = ctx->apu;
    if (g_audio_debug_trace_enabled == 1) {
        audio_debug_trace_log("[WRITE] cyc=%u addr=%04X %s <= %02X\n", ctx->cycles, address,
                              audio_debug_register_name(address), value);
    }
    if (address >= gb_io_address(GB_IO_WAVE) && address <= gb_io_address(GB_IO_WAVE_END)) {
        if (apu->ch3_enabled != 1) {
            apu->wave_ram[address & 0x0F] = value;
        } else if (wave_ram_reachable(ctx, apu)) {
            wave_byte_ref(apu, apu->ch3_position) = value;
        }
        return;
    }
    if (address == gb_io_address(GB_IO_NR52)) {
        write_nr52(ctx, apu, value);
        return;
    }
    if (!powered(apu)) {
        if (is_dmg(ctx)) write_length(apu, address, value);
        return;
    }
    write_register(ctx, apu, address, value);
}

u8 gb_audio_read_pcm12(const GBAudio* apu) {
    if (apu == nullptr || !powered(apu)) return 0;
    u8 result = 0;
    if (apu->ch2_enabled == 1 && DUTY_CYCLES[apu->nr21 >> 6][apu->ch2_duty_step & 7] == 1) {
        result |= static_cast<u8>(apu->ch2_volume << 4);
    }
    if (apu->ch1_enabled == 1 && DUTY_CYCLES[apu->nr11 >> 6][apu->ch1_duty_step & 7] == 1) {
        result |= static_cast<u8>(apu->ch1_volume & 0x0F);
    }
    return result;
}

u8 gb_audio_read_pcm34(const GBAudio* apu) {
    if (apu == nullptr || !powered(apu)) return 0;
    u8 result = 0;
    if (apu->ch4_enabled == 1 && (apu->ch4_lfsr & 1) == 0) {
        result |= static_cast<u8>(apu->ch4_volume << 4);
    }
    if (apu->ch3_enabled == 1) {
        const u8 byte = wave_byte_at(apu, apu->ch3_position);
        u8 nibble = (apu->ch3_position & 1) ? (byte & 0x0F) : (byte >> 4);
        switch ((apu->nr32 >> 5) & 3) {
            case 0: nibble = 0; break;
            case 1: break;
            case 2: nibble >>= 1; break;
            default: nibble >>= 2; break;
        }
        result |= nibble;
    }
    return result;
}

void gb_audio_get_samples(const GBAudio* apu, i16* left, i16* right) {
    if (left != nullptr) *left = apu != nullptr ? apu->last_left : 0;
    if (right != nullptr) *right = apu != nullptr ? apu->last_right : 0;
}

size_t gb_audio_state_size() { return kRecordSize; }

bool gb_audio_save_state(const GBAudio* apu, void* destination, size_t size) {
    if (apu == nullptr || destination == nullptr || size != kRecordSize) return false;
    std::memcpy(destination, apu, kRecordSize);
    return true;
}

bool gb_audio_load_state(GBAudio* apu, const void* source, size_t size) {
    if (apu == nullptr || source == nullptr || size != kRecordSize) return false;
    std::memcpy(apu, source, kRecordSize);
    return true;
}
