// Figures for the cycle clock, the timer and the timed helpers.
#include <benchmark/benchmark.h>

#include "core/clock.h"
#include "core/context.h"
#include "core/cpu_ops.h"
#include "core/switches.h"
#include "core/timer.h"

namespace {

// Times calls that advance emulated time or the timer. BenchContext owns a machine and overrides
// the global fast-tick switch for its lifetime, restoring it on destruction so the setting does
// not leak into the next benchmark. The tick and push/pop loops clear finished frames between
// batches; the timer comparison calls the timer directly.
struct BenchContext {
    explicit BenchContext(u8 benchmark_switch) : saved(gbrt_benchmark_fast_tick_enabled) {
        ctx = gb_context_create(nullptr);
        gbrt_benchmark_fast_tick_enabled = benchmark_switch;
        ctx->io[GB_IO_LCDC] = 0x91;  // LCD on: the picture unit is caught up as in a real run
    }
    ~BenchContext() {
        gbrt_benchmark_fast_tick_enabled = saved;
        gb_context_destroy(ctx);
    }
    // Frames end while ticking; clear the frame so the picture unit keeps running.
    void keep_running() {
        // A frame lasts 70224 cycles and a tick batch 4000, so this is due about every 18th batch.
        if (ctx->frame_done) {
            ctx->frame_done = 0;
            ctx->stopped = 0;
        }
    }
    GBContext* ctx;
    u8 saved;
};

void BM_TickCommonPath(benchmark::State& state) {
    BenchContext b(0);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) gb_tick(b.ctx, 4);
        b.keep_running();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TickCommonPath);

void BM_TickBenchmarkFastPath(benchmark::State& state) {
    BenchContext b(1);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) gb_tick(b.ctx, 4);
        b.keep_running();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TickBenchmarkFastPath);

void BM_TickCommonPathTimerOn(benchmark::State& state) {
    BenchContext b(0);
    // TAC 0x05 counts every 16 cycles; reloading 0xF0 leaves 16 counts, an overflow every 256
    // cycles.
    b.ctx->io[GB_IO_TAC] = 0x05;
    b.ctx->io[GB_IO_TMA] = 0xF0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) gb_tick(b.ctx, 4);
        b.keep_running();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_TickCommonPathTimerOn);

void BM_TimedPushPop(benchmark::State& state) {
    BenchContext b(0);
    // Each pop undoes its push, so SP returns to FFFE and the pairs keep reusing FFFC-FFFD.
    b.ctx->sp = 0xFFFE;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            gbrt_timed_push16(b.ctx, 0x1234);
            benchmark::DoNotOptimize(gbrt_timed_pop16(b.ctx));
        }
        b.keep_running();
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_TimedPushPop);

void BM_TimerBulkVersusSingle(benchmark::State& state) {
    BenchContext b(0);
    b.ctx->io[GB_IO_TAC] = 0x05;
    // Reloading 0x80 leaves 128 counts of 16 cycles, so each 4096-cycle call spans two overflows.
    b.ctx->io[GB_IO_TMA] = 0x80;
    const bool scalar = state.range(0) != 0;
    for (auto _ : state) {
        if (scalar) gb_timer_tick_scalar(b.ctx, 4096);
        else gb_timer_tick(b.ctx, 4096);
    }
    state.SetLabel(scalar ? "single cycles" : "bulk");
}
BENCHMARK(BM_TimerBulkVersusSingle)->Arg(0)->Arg(1);

}  // namespace
