// Cost of the sound unit per emulated second: the unit alone over spans of the
// sizes the cycle clock hands it, and its share of a whole headless cartridge run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "audio/apu.h"
#include "core/config.h"
#include "core/context.h"
#include "tests/support/rom_runner.h"

namespace {

constexpr u32 kSystemCyclesPerSecond = 4194304;

void discard_sample(GBContext*, i16, i16) {}

// All four channels playing, on both sides.
void start_all_channels(GBContext* ctx) {
    static const struct { u16 address; u8 value; } program[] = {
        {0xFF24, 0x77}, {0xFF25, 0xFF}, {0xFF10, 0x27}, {0xFF11, 0x80}, {0xFF12, 0xF7}, {0xFF13, 0x20},
        {0xFF14, 0x85}, {0xFF16, 0x40}, {0xFF17, 0xA5}, {0xFF18, 0x80}, {0xFF19, 0x86}, {0xFF30, 0x01},
        {0xFF31, 0x23}, {0xFF32, 0x45}, {0xFF33, 0x67}, {0xFF34, 0x89}, {0xFF35, 0xAB}, {0xFF36, 0xCD},
        {0xFF37, 0xEF}, {0xFF1A, 0x80}, {0xFF1C, 0x20}, {0xFF1D, 0x40}, {0xFF1E, 0x87}, {0xFF21, 0xF3},
        {0xFF22, 0x22}, {0xFF23, 0x80},
    };
    for (const auto& w : program) gb_audio_write(ctx, w.address, w.value);
}

GBContext* make_context() {
    GBConfig config{};
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved0 = 100;
    GBContext* ctx = gb_context_create(&config);
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = discard_sample;
    gb_set_platform_callbacks(ctx, &callbacks);
    start_all_channels(ctx);
    return ctx;
}

// One emulated second through gb_audio_step_timed in spans of a fixed size (the eager
// clock hands over 4 cycles at a time), or with arg 0 in spans that end where the next
// sample falls due, as the lazy clock hands them over.
void BM_AudioUnitSecond(benchmark::State& state) {
    const u32 fixed_span = static_cast<u32>(state.range(0));
    GBContext* ctx = make_context();
    u16 div = 0;
    for (auto _ : state) {
        for (u32 done = 0; done < kSystemCyclesPerSecond;) {
            const u32 span = fixed_span != 0 ? fixed_span : gb_audio_cycles_until_sample(ctx->apu);
            gb_audio_step_timed(ctx, div, span, false, false);
            div = static_cast<u16>(div + span);
            done += span;
        }
        // Keep the channels alive across iterations (lengths and envelopes run out).
        start_all_channels(ctx);
    }
    state.counters["time_per_emulated_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    gb_context_destroy(ctx);
}
BENCHMARK(BM_AudioUnitSecond)->Arg(0)->Arg(4)->Arg(4096)->Unit(benchmark::kMillisecond);

// A headless cartridge run for two emulated seconds with the sound unit (powered, as
// the boot leaves it) and without it. The cartridge does not touch the sound
// registers, so both runs execute the same code and the difference is the unit's
// cost, including the cycle clock's span bookkeeping. (A cartridge that tests the
// sound unit takes other paths when the unit is absent, so it cannot serve here;
// BM_AudioUnitSecond gives the cost with all four channels playing.)
double run_seconds(bool audio, double seconds) {
    RomRunOptions options;
    options.model = 0;
    options.seconds = seconds;
    options.stop_on_serial_verdict = false;
    options.stop_on_memory_verdict = false;
    options.audio = audio;
    const auto start = std::chrono::steady_clock::now();
    const RomRunResult result = run_rom_file(testrom_path("blargg/cpu_instrs/cpu_instrs.gb"), options);
    const auto end = std::chrono::steady_clock::now();
    if (!result.loaded) return -1.0;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void BM_HeadlessRunSoundShare(benchmark::State& state) {
    constexpr double kSeconds = 2.0;
    double with_ms = 0.0;
    double without_ms = 0.0;
    for (auto _ : state) {
        without_ms += run_seconds(false, kSeconds);
        with_ms += run_seconds(true, kSeconds);
    }
    if (with_ms < 0.0 || without_ms < 0.0) {
        state.SkipWithError("test cartridge not found");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms_per_emulated_s_with_sound"] = with_ms / n / kSeconds;
    state.counters["ms_per_emulated_s_without"] = without_ms / n / kSeconds;
    state.counters["sound_share_pct"] = with_ms > 0.0 ? (with_ms - without_ms) * 100.0 / with_ms : 0.0;
}
BENCHMARK(BM_HeadlessRunSoundShare)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
