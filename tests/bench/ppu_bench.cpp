// Cost of the picture unit per emulated frame (one benchmark iteration = one frame
// of 70,224 dots), driven through ppu_tick the way the clock drives it:
//  - normal path: one call per 4-cycle tick;
//  - catch-up path (the benchmark clock): one call per 1,024-cycle block.
// Scenes: a busy frame (10 objects on every line, window on, scroll) and a plain
// background frame. In the busy scene the harness moves the 10 objects down to the
// next line at every line start, since 40 OAM entries cannot cover 144 lines ten
// deep; the calls are cut there, so catch-up calls are up to 1,024 dots but never
// cross a line start. The harness's own work per call is a few instructions.
#include <benchmark/benchmark.h>

#include <random>

#include "core/clock.h"
#include "core/context.h"
#include "core/switches.h"
#include "ppu/ppu.h"

namespace {

constexpr u32 kLineDots = 456;
constexpr u32 kStartupLineDots = 452;

struct Scene {
    GBContext* ctx;
    bool busy;
};

void aim_objects(Scene& s);

Scene make_scene(u32 model, bool busy) {
    GBConfig config{};
    config.model = model;
    config.reserved0 = 100;
    GBContext* ctx = gb_context_create(&config);
    std::mt19937 rng(42);
    for (u32 i = 0; i < GB_VRAM_SIZE; ++i) ctx->vram[i] = static_cast<u8>(rng());
    GBPpu* ppu = ctx->ppu;
    ppu_write_register(ppu, ctx, 0xFF40, 0x00);
    ppu_write_register(ppu, ctx, 0xFF42, 3);
    ppu_write_register(ppu, ctx, 0xFF43, 5);
    ppu_write_register(ppu, ctx, 0xFF47, 0xE4);
    if (busy) {
        ppu_write_register(ppu, ctx, 0xFF4A, 0);
        ppu_write_register(ppu, ctx, 0xFF4B, 87);
        for (int i = 0; i < 10; ++i) {
            ctx->oam[i * 4 + 1] = static_cast<u8>(8 + i * 15);
            ctx->oam[i * 4 + 2] = static_cast<u8>(rng());
            ctx->oam[i * 4 + 3] = static_cast<u8>(rng() & 0xBF);
        }
        ppu_write_register(ppu, ctx, 0xFF40, 0xF3);
    } else {
        ppu_write_register(ppu, ctx, 0xFF40, 0x91);
    }
    // To the start of line 1, past the shorter line after the LCD is switched on.
    ppu_tick(ppu, ctx, kStartupLineDots);
    Scene s{ctx, busy};
    if (busy) aim_objects(s);
    return s;
}

// Puts the 10 objects on the line that is about to be scanned.
void aim_objects(Scene& s) {
    const u8 next = s.ctx->ppu->line;
    for (int i = 0; i < 10; ++i) s.ctx->oam[i * 4] = static_cast<u8>(next + 16);
}

// One frame in calls of `chunk` dots. Frames start at a line start (make_scene
// leaves the unit there and a frame is 154 whole lines), so the busy scene counts
// the dots to the next line start itself, cuts its calls there and aims the
// objects at every visible line.
void run_frame(Scene& s, u32 chunk) {
    GBPpu* ppu = s.ctx->ppu;
    u32 left = GB_FRAME_CYCLES;
    u32 to_line = kLineDots;
    while (left != 0) {
        u32 step = chunk < left ? chunk : left;
        if (s.busy && to_line < step) step = to_line;
        ppu_tick(ppu, s.ctx, step);
        left -= step;
        to_line -= step;
        if (to_line == 0) {
            to_line = kLineDots;
            if (s.busy && ppu->mode == 2) aim_objects(s);
        }
    }
    s.ctx->frame_done = 0;
    ppu_clear_frame_ready(ppu);
}

void BM_PpuFrame(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    const u32 chunk = static_cast<u32>(state.range(1));
    const u32 model = static_cast<u32>(state.range(2));
    Scene scene = make_scene(model, busy);
    run_frame(scene, chunk);  // settle into whole frames
    for (auto _ : state) {
        run_frame(scene, chunk);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(busy ? "busy (10 objects/line, window)" : "background only") +
                   (chunk == 4 ? ", normal path" : ", catch-up path") + (model == 1 ? ", CGB" : ", DMG"));
    gb_context_destroy(scene.ctx);
}

}  // namespace

BENCHMARK(BM_PpuFrame)
    ->ArgNames({"busy", "chunk", "model"})
    ->Args({1, 4, 0})
    ->Args({1, 1024, 0})
    ->Args({1, 4, 1})
    ->Args({1, 1024, 1})
    ->Args({0, 4, 0})
    ->Args({0, 1024, 0})
    ->Unit(benchmark::kMicrosecond);

namespace {

// The same frame driven through the clock, 17,556 calls of gb_tick with 4 cycles,
// with the benchmark switch off (the unit is caught up at the calls that reach its
// events) or on (only at 1,024-cycle boundaries). The unit's share is the difference to the same run
// with the LCD off. Scene: the 40 objects as 8 x 16 objects spread over the frame
// (about 4 per line), the window and scroll.
void BM_PpuFrameThroughClock(benchmark::State& state) {
    const bool fast = state.range(0) != 0;
    const bool lcd = state.range(1) != 0;
    Scene scene = make_scene(0, true);
    GBContext* ctx = scene.ctx;
    for (int i = 0; i < 40; ++i) {
        ctx->oam[i * 4] = static_cast<u8>(16 + (i * 37) % 144);
        ctx->oam[i * 4 + 1] = static_cast<u8>(8 + (i * 53) % 160);
    }
    ppu_write_register(ctx->ppu, ctx, 0xFF40, lcd ? 0xF7 : 0x77);
    const u8 saved = gbrt_benchmark_fast_tick_enabled;
    gbrt_benchmark_fast_tick_enabled = fast ? 1 : 0;
    for (auto _ : state) {
        for (u32 i = 0; i < GB_FRAME_CYCLES / 4; ++i) gb_tick(ctx, 4);
        ctx->frame_done = 0;
        ctx->stopped = 0;
        ppu_clear_frame_ready(ctx->ppu);
        benchmark::ClobberMemory();
    }
    gbrt_benchmark_fast_tick_enabled = saved;
    state.SetLabel(std::string(fast ? "benchmark clock" : "normal clock") + (lcd ? ", LCD on" : ", LCD off (baseline)"));
    gb_context_destroy(ctx);
}

}  // namespace

BENCHMARK(BM_PpuFrameThroughClock)
    ->ArgNames({"fast", "lcd"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);
