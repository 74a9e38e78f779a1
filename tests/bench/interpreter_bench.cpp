// Interpreter throughput: the combined CPU-instruction test cartridge run by the
// interpreter alone, one emulated frame per iteration, restarted every 1,500
// frames so that only its testing phase counts (the CGB run finishes its tests at
// about frame 1,900 and then idles, which the dispatch skips). Prints the guest
// instructions run per second (the interpreter's and the executors' together: no
// translation is installed, so nothing else runs any), those of the interpreter
// alone, and emulated frames per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/cartridge.h"
#include "core/context.h"
#include "core/run.h"
#include "exec/translation.h"
#include "tests/support/rom_runner.h"

namespace {

void BM_InterpretCpuInstrs(benchmark::State& state) {
    const std::vector<u8> image = read_file_bytes(testrom_path("blargg/cpu_instrs/cpu_instrs.gb"));
    if (image.empty()) {
        state.SkipWithError("cpu_instrs.gb not found");
        return;
    }
    gbrt_set_translation(nullptr);

    GBConfig config{};
    config.model = static_cast<u8>(state.range(0));
    config.cart_cgb_supported = config.model;
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved0 = 100;
    GBContext* ctx = gb_context_create(&config);
    if (ctx == nullptr || !gb_context_load_rom(ctx, image.data(), image.size())) {
        state.SkipWithError("cannot create the machine");
        gb_context_destroy(ctx);
        return;
    }
    ctx->mbc_type = image[0x147];
    gb_context_reset(ctx, true);

    // The counters of every finished stretch, and the start of the current one.
    double interpreted = 0, executed = 0, frames = 0;
    u64 interpreted_start = ctx->interpreter_instructions;
    u64 executed_start = ctx->executor_instructions;
    u64 frames_start = ctx->completed_frames;
    auto add_stretch = [&] {
        interpreted += static_cast<double>(ctx->interpreter_instructions - interpreted_start);
        executed += static_cast<double>(ctx->executor_instructions - executed_start);
        frames += static_cast<double>(ctx->completed_frames - frames_start);
    };
    constexpr u64 kTestingFrames = 1500;
    for (auto _ : state) {
        if (ctx->completed_frames - frames_start >= kTestingFrames) {
            state.PauseTiming();
            gb_reset_frame(ctx);
            add_stretch();
            gb_context_reset(ctx, true);
            interpreted_start = ctx->interpreter_instructions;
            executed_start = ctx->executor_instructions;
            frames_start = ctx->completed_frames;
            state.ResumeTiming();
        }
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
    }
    gb_reset_frame(ctx);
    add_stretch();

    state.counters["guest_instructions_per_s"] =
        benchmark::Counter(interpreted + executed, benchmark::Counter::kIsRate);
    state.counters["interpreted_per_s"] = benchmark::Counter(interpreted, benchmark::Counter::kIsRate);
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.SetLabel(config.model == 0 ? "DMG" : "CGB");
    gb_context_destroy(ctx);
}

BENCHMARK(BM_InterpretCpuInstrs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
