// Lock steps per second of the differential runner, with and without the memory
// comparison, on a cartridge loop that both machines interpret.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/cartridge.h"
#include "core/context.h"
#include "diag/differential.h"

namespace {

GBContext* loop_context() {
    GBConfig config;
    std::memset(&config, 0, sizeof(config));
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved0 = 100;
    GBContext* ctx = gb_context_create(&config);
    std::vector<u8> image(0x8000, 0x00);
    const u8 loop[] = {0x3C, 0x22, 0x05, 0x20, 0xFB};  // INC A; LD (HL+),A; DEC B; JR NZ,-5
    std::memcpy(&image[0x100], loop, sizeof loop);
    gb_context_load_rom(ctx, image.data(), image.size());
    gb_context_reset(ctx, true);
    ctx->hl = 0xC000;
    return ctx;
}

void run_steps(benchmark::State& state, bool compare_memory) {
    GBContext* generated = loop_context();
    GBContext* interpreted = loop_context();
    GBDiffOptions options{};
    options.max_steps = 10000;
    options.compare_memory = compare_memory ? 1 : 0;
    // The runner's success line per run would drown the figures.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);
    bool matched = true;
    for (auto _ : state) matched &= gb_run_differential(generated, interpreted, &options, nullptr);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(null_fd);
    if (!matched) state.SkipWithError("the machines differed");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(options.max_steps));
    gb_context_destroy(generated);
    gb_context_destroy(interpreted);
}

void BM_DifferentialStepsWithMemories(benchmark::State& state) { run_steps(state, true); }
void BM_DifferentialStepsRegistersOnly(benchmark::State& state) { run_steps(state, false); }

}  // namespace

BENCHMARK(BM_DifferentialStepsWithMemories)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DifferentialStepsRegistersOnly)->Unit(benchmark::kMillisecond);
