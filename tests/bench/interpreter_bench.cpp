// Interpreter throughput: the combined CPU-instruction test cartridge run by the
// interpreter alone, one emulated frame per iteration. Prints the guest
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

    const u64 interpreted_start = ctx->interpreter_instructions;
    const u64 executed_start = ctx->executor_instructions;
    const u64 frames_start = ctx->completed_frames;
    for (auto _ : state) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
    }
    gb_reset_frame(ctx);

    const double interpreted = static_cast<double>(ctx->interpreter_instructions - interpreted_start);
    const double executed = static_cast<double>(ctx->executor_instructions - executed_start);
    const double frames = static_cast<double>(ctx->completed_frames - frames_start);
    state.counters["guest_instructions_per_s"] =
        benchmark::Counter(interpreted + executed, benchmark::Counter::kIsRate);
    state.counters["interpreted_per_s"] = benchmark::Counter(interpreted, benchmark::Counter::kIsRate);
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.SetLabel(config.model == 0 ? "DMG" : "CGB");
    gb_context_destroy(ctx);
}

BENCHMARK(BM_InterpretCpuInstrs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
