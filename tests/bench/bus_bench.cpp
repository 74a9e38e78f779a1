// Throughput of the general memory-bus path for the access kinds that translated
// code and the interpreter send it most often.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/config.h"
#include "core/context.h"

namespace {

// Each benchmark builds a fresh machine around a synthetic cartridge, then times one bus access
// per iteration while the address walks a window and wraps. The plain read cases share read_range
// and differ just in base and size; the write and OAM DMA cases have their own loops. The caller
// owns the context and must destroy it.
GBContext* bench_context() {
    GBConfig config;
    std::memset(&config, 0, sizeof(config));
    config.serial_enabled = 1;
    config.reserved0 = 100;
    GBContext* ctx = gb_context_create(&config);
    std::vector<u8> image(0x100000, 0x3C);
    // Header bytes: type 0x03 is MBC1 with RAM and battery, RAM size 0x03 is 32 KiB.
    image[0x147] = 0x03;
    image[0x149] = 0x03;
    gb_context_load_rom(ctx, image.data(), image.size());
    gb_context_reset(ctx, true);
    // MBC1 registers: 0x0A enables the RAM at A000, and bank 5 puts image offset 0x14000 at 4000.
    gb_write8(ctx, 0x0000, 0x0A);
    gb_write8(ctx, 0x2000, 0x05);
    return ctx;
}

void read_range(benchmark::State& state, u16 base, u16 span) {
    GBContext* ctx = bench_context();
    u16 offset = 0;
    unsigned sum = 0;
    for (auto _ : state) {
        sum += gb_read8(ctx, static_cast<u16>(base + offset));
        // With span 0x10, offset 0x0F wraps to 0x10 & 0x0F = 0.
        offset = static_cast<u16>((offset + 1) & (span - 1));  // span is a power of two
    }
    // Keeps the summed reads from being optimised away.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    gb_context_destroy(ctx);
}

void BM_BusReadRomBank0(benchmark::State& state) { read_range(state, 0x0000, 0x4000); }
void BM_BusReadRomBanked(benchmark::State& state) { read_range(state, 0x4000, 0x4000); }
void BM_BusReadWram(benchmark::State& state) { read_range(state, 0xC000, 0x2000); }
void BM_BusReadExternalRam(benchmark::State& state) { read_range(state, 0xA000, 0x2000); }
void BM_BusReadIo(benchmark::State& state) { read_range(state, 0xFF00, 0x10); }

void BM_BusWriteWram(benchmark::State& state) {
    GBContext* ctx = bench_context();
    u16 offset = 0;
    for (auto _ : state) {
        gb_write8(ctx, static_cast<u16>(0xC000 + offset), static_cast<u8>(offset));
        offset = static_cast<u16>((offset + 1) & 0x1FFF);
    }
    state.SetItemsProcessed(state.iterations());
    gb_context_destroy(ctx);
}

void BM_BusReadDuringOamDma(benchmark::State& state) {
    GBContext* ctx = bench_context();
    // Source page C000. The loop never calls gb_tick, so only the flags set below describe the
    // transfer's state.
    gb_write8(ctx, 0xFF46, 0xC0);
    ctx->dma.pending = 0;
    ctx->dma.active = 1;  // held active: every access runs the conflict test
    u16 offset = 0;
    unsigned sum = 0;
    for (auto _ : state) {
        sum += gb_read8(ctx, static_cast<u16>(0x8000 + offset));
        offset = static_cast<u16>((offset + 1) & 0x1FFF);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    gb_context_destroy(ctx);
}

}  // namespace

BENCHMARK(BM_BusReadRomBank0);
BENCHMARK(BM_BusReadRomBanked);
BENCHMARK(BM_BusReadWram);
BENCHMARK(BM_BusReadExternalRam);
BENCHMARK(BM_BusReadIo);
BENCHMARK(BM_BusWriteWram);
BENCHMARK(BM_BusReadDuringOamDma);
