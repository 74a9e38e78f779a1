/*
 * Runs one cartridge image twice, with the full tick forced and then without it, and describes the
 * first difference in words, or returns an empty string when the runs agree. Each run advances in
 * slices of one frame's cycles and records the cycle count, a picture digest and a machine digest
 * after each slice, while callbacks collect serial bytes and sound samples. The callbacks reach
 * the current record through a file-level pointer, and the clock switches are globals set for the
 * length of a run, so runs must not overlap.
 */
#include "tests/support/clock_equivalence.h"

#include <cstddef>
#include <sstream>

#include "audio/apu.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/run.h"
#include "core/switches.h"
#include "exec/translation.h"
#include "ppu/ppu.h"
#include "tests/support/rom_runner.h"

namespace {

constexpr u64 kOffset = 1469598103934665603ull;

u64 mix(u64 h, const void* data, size_t n) { return fnv_mix(h, data, n); }

// Hashes the bytes of the object as they lie in memory. A pointer inside T would go in as an
// address, which can differ between two runs in the same state.
template <typename T>
u64 mix_value(u64 h, const T& value) {
    return mix(h, &value, sizeof value);
}

// Runs are made one at a time on the test thread.
ClockRunRecord* g_record = nullptr;

// The callback gets no record of its own, hence the global. Bytes that arrive while no run is
// being recorded are dropped.
void take_serial(GBContext*, u8 byte) {
    if (g_record != nullptr) g_record->serial.push_back(static_cast<char>(byte));
}

void take_sample(GBContext*, i16 left, i16 right) {
    if (g_record == nullptr) return;
    ++g_record->samples;
    g_record->sample_digest = mix_value(mix_value(g_record->sample_digest, left), right);
}

// Everything the machine holds, the clock's own bookkeeping aside.
u64 machine_digest(const GBContext* c) {
    u64 h = kOffset;
    // Fields are listed by hand, so a new context field is compared only once it is added to one
    // of these lists. Grouping them by width keeps padding out of the hash.
    const u8 bytes[] = {c->a, c->f, c->b, c->c, c->d, c->e, c->h, c->l, c->f_z, c->f_n, c->f_h, c->f_c,
                        c->ime, c->ime_pending, c->halted, c->stopped, c->stop_mode_active, c->halt_bug,
                        c->cgb_double_speed, c->cgb_system_cycle_remainder, c->rom_bank_lower,
                        c->rom_bank_upper, c->ram_bank, c->wram_bank, c->vram_bank, c->ram_enabled,
                        c->mbc_mode, c->rtc_mode, c->rtc_reg, c->frame_done, c->lcd_off,
                        c->tima_overflow_state, c->serial_active, c->serial_fast_clock,
                        c->deferred_ticks_running};
    h = mix(h, bytes, sizeof bytes);
    const u16 words[] = {c->sp, c->pc, c->rom_bank, c->div_counter, c->deferred_ticks};
    h = mix(h, words, sizeof words);
    const u32 counters[] = {c->cycles, c->frame_cycles, c->last_sync_cycles, c->frame_lcd_off_cycles,
                            c->serial_cycles_remaining, c->audio_pending_cycles};
    h = mix(h, counters, sizeof counters);
    h = mix_value(h, c->total_cycles);
    h = mix_value(h, c->total_lcd_off_cycles);
    h = mix_value(h, c->dma);
    h = mix_value(h, c->hdma);
    const u8 rtc[] = {c->rtc.s, c->rtc.m, c->rtc.h, c->rtc.dl, c->rtc.dh, c->rtc.active};
    h = mix(h, rtc, sizeof rtc);
    h = mix_value(h, c->rtc.last_time);
    h = mix(h, c->wram, GB_WRAM_SIZE);
    h = mix(h, c->vram, GB_VRAM_SIZE);
    h = mix(h, c->oam, GB_OAM_SIZE);
    h = mix(h, c->hram, GB_HRAM_SIZE);
    h = mix(h, c->io, GB_IO_SIZE);
    if (c->eram != nullptr) h = mix(h, c->eram, static_cast<size_t>(c->eram_size));
    // Stops just before rgb_framebuffer: whatever GBPpu declares from there on is left out of this
    // digest.
    if (c->ppu != nullptr) h = mix(h, c->ppu, offsetof(GBPpu, rgb_framebuffer));
    if (c->apu != nullptr) h = mix(h, c->apu, sizeof(GBAudio));
    return h;
}

u64 picture_digest(const GBContext* c) {
    if (c->ppu == nullptr) return 0;
    return mix(kOffset, c->ppu->color_framebuffer, sizeof c->ppu->color_framebuffer);
}

// True for a pass and a failure alike, since either ends the run. In cartridge RAM, 00 DE B0 61
// counts as a verdict, while 80 DE B0 61 does not yet. The serial text is the whole log so far, so
// a word split across two slices is still found.
bool verdict_shown(const GBContext* c, const std::string& serial) {
    if (serial.find("Passed") != std::string::npos || serial.find("Failed") != std::string::npos) return true;
    return c->eram != nullptr && c->eram_size >= 4 && c->eram[1] == 0xDE && c->eram[2] == 0xB0 &&
           c->eram[3] == 0x61 && c->eram[0] != 0x80;
}

// Saves the three switches before setting them and puts them back on leaving the scope. Copying is
// disabled because a second destructor would restore the old values again, possibly over newer
// ones.
class SwitchScope {
public:
    SwitchScope(u8 full_tick, u8 benchmark, u8 fault)
        : full_tick_(gbrt_force_full_tick), benchmark_(gbrt_benchmark_fast_tick_enabled),
          fault_(gbrt_clock_test_fault) {
        gbrt_force_full_tick = full_tick;
        gbrt_benchmark_fast_tick_enabled = benchmark;
        gbrt_clock_test_fault = fault;
    }
    ~SwitchScope() {
        gbrt_force_full_tick = full_tick_;
        gbrt_benchmark_fast_tick_enabled = benchmark_;
        gbrt_clock_test_fault = fault_;
    }
    SwitchScope(const SwitchScope&) = delete;
    SwitchScope& operator=(const SwitchScope&) = delete;

private:
    u8 full_tick_, benchmark_, fault_;
};

template <typename T>
std::string differ(const char* what, const std::vector<T>& a, const std::vector<T>& b) {
    // The common part is compared first, so a differing value is reported ahead of a differing
    // length: {5, 7, 9} against {5, 8} gives "after slice 1".
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            std::ostringstream out;
            out << what << " differs after slice " << i;
            return out.str();
        }
    }
    if (a.size() != b.size()) {
        std::ostringstream out;
        out << "the runs took " << a.size() << " and " << b.size() << " slices";
        return out.str();
    }
    return {};
}

}  // namespace

ClockRunRecord record_clock_run(const std::vector<u8>& image, const ClockRunOptions& options) {
    ClockRunRecord record;
    record.sample_digest = kOffset;
    // Benchmark runs have no sound, as the program makes them.
    GBContext* ctx = create_image_context(image, options.model, !options.benchmark, options.cgb_compatibility_mode);
    if (ctx == nullptr) return record;
    record.loaded = true;
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = take_serial;
    callbacks.audio_sample = take_sample;
    gb_set_platform_callbacks(ctx, &callbacks);
    if (options.double_speed && options.model == 1) ctx->cgb_double_speed = 1;
    g_record = &record;
    for (u64 slice = 0; slice < options.slices; ++slice) {
        // The hook sees the context before the frame reset, and the same slice numbers come up in
        // both runs.
        if (options.before_slice) options.before_slice(ctx, slice);
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
        // Has to precede the captures below, so that all three read the context after this call.
        gbrt_clock_before_capture(ctx);
        record.cycles.push_back(ctx->total_cycles);
        record.frames.push_back(picture_digest(ctx));
        record.machines.push_back(machine_digest(ctx));
        // Checked after the captures, so the slice that shows the verdict is recorded too. Runs
        // that stop at different slices end up with lists of different lengths.
        if (options.stop_on_verdict && verdict_shown(ctx, record.serial)) break;
    }
    // Copied now because the context is destroyed below.
    if (ctx->eram != nullptr) record.eram.assign(ctx->eram, ctx->eram + ctx->eram_size);
    g_record = nullptr;
    gb_context_destroy(ctx);
    return record;
}

// Goes from the specific to the general: total_cycles is also part of the machine digest, so a
// timing difference would otherwise be reported only as a differing machine.
std::string first_difference(const ClockRunRecord& full, const ClockRunRecord& deadline) {
    if (!full.loaded || !deadline.loaded) return "the image did not load";
    std::string d = differ("the cycle count", full.cycles, deadline.cycles);
    if (d.empty()) d = differ("the picture", full.frames, deadline.frames);
    if (d.empty()) d = differ("the machine", full.machines, deadline.machines);
    if (!d.empty()) return d;
    if (full.serial != deadline.serial) return "the serial bytes differ";
    if (full.samples != deadline.samples) return "the number of sound samples differs";
    if (full.sample_digest != deadline.sample_digest) return "the sound samples differ";
    if (full.eram != deadline.eram) return "the battery RAM differs";
    return {};
}

// The fault goes to the second run alone; the full-tick run is always made with fault 0. Both runs
// share the options, so a before_slice hook that keeps state carries it from the first run into
// the second.
std::string compare_with_full_tick(const std::vector<u8>& image, const ClockRunOptions& options, u8 fault) {
    ClockRunRecord full, deadline;
    {
        const SwitchScope scope(1, options.benchmark ? 1 : 0, 0);
        full = record_clock_run(image, options);
    }
    {
        const SwitchScope scope(0, options.benchmark ? 1 : 0, fault);
        deadline = record_clock_run(image, options);
    }
    return first_difference(full, deadline);
}

// Adds one line per configuration that differs and carries on with the rest. The base supplies
// whatever a run doesn't set, such as the slice count. Afterwards no translation is installed,
// whatever was set before the call.
std::string compare_runs_with_full_tick(const std::vector<u8>& image, const std::vector<ClockRun>& runs,
                                        const ClockRunOptions& base) {
    std::string out;
    for (const ClockRun& run : runs) {
        ClockRunOptions options = base;
        options.model = run.model;
        options.double_speed = run.double_speed;
        options.benchmark = run.benchmark;
        options.cgb_compatibility_mode = run.cgb_compatibility_mode;
        gbrt_set_translation(run.translation);
        const std::string difference = compare_with_full_tick(image, options);
        gbrt_set_translation(nullptr);
        if (!difference.empty()) out += std::string(run.name) + ": " + difference + "\n";
    }
    return out;
}
