// What an attached patch costs ROM reads: the bus and the overlay alone, without a
// set, with 4,096 entries spread over the whole image (one read in sixteen hits a
// patched byte), and with 4,096 entries that all lie above the bank being read.
// Also the digest of a 1 MiB image, which every load computes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/config.h"
#include "core/context.h"
#include "persist/data_mod.h"
#include "tests/data_mod/patch_file.h"

namespace {

constexpr size_t kImageSize = 0x100000;

std::vector<u8> bench_image() {
    std::vector<u8> image(kImageSize);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i * 7 ^ i >> 9);
    image[0x147] = 0x19;  // MBC5
    image[0x149] = 0x00;
    return image;
}

enum class Patch { None, Spread, AboveTheReads };

// A context on bank 5 (image 0x14000-0x17FFF at 4000-7FFF) with the patch attached.
GBContext* bench_context(Patch patch) {
    GBConfig config;
    std::memset(&config, 0, sizeof(config));
    config.serial_enabled = 1;
    config.reserved0 = 100;
    GBContext* ctx = gb_context_create(&config);
    const std::vector<u8> image = bench_image();
    gb_context_load_rom(ctx, image.data(), image.size());
    gb_context_reset(ctx, true);
    gb_write8(ctx, 0x2000, 0x05);
    if (patch == Patch::None) return ctx;

    corvane_test::PatchFile file = corvane_test::PatchFile::for_image(image);
    for (u32 i = 0; i < 4096; ++i) {
        // Spread: 16 bytes in every 256 of the image. Above: 16 bytes in every 64 of
        // the top 256 KiB.
        const u32 offset = patch == Patch::Spread ? i * 256 : 0xC0000 + i * 64;
        file.replace(image, offset, std::vector<u8>(16, static_cast<u8>(i)));
    }
    char name[] = "/tmp/corvane-bench-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    const bool written = file.write(name);
    const GBDataModStatus status = written ? gbrt_data_mod_load_file(ctx, name) : 0xFFFFFFFFu;
    std::remove(name);
    if (status != 0 || gbrt_data_mod_entry_count(ctx) != 4096) {
        std::fprintf(stderr, "data-mod bench: patch refused (%s)\n", gbrt_data_mod_status_string(status));
    }
    return ctx;
}

// Reads the 16 KiB at 4000-7FFF (image 0x14000-0x17FFF) through `read`, which gets
// the context and the offset into the window.
template <typename Read>
void rom_reads(benchmark::State& state, Patch patch, Read read) {
    GBContext* ctx = bench_context(patch);
    u32 at = 0;
    unsigned sum = 0;
    for (auto _ : state) {
        sum += read(ctx, at);
        at = (at + 1) & 0x3FFF;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    state.counters["entries"] = static_cast<double>(gbrt_data_mod_entry_count(ctx));
    gb_context_destroy(ctx);
}

u8 bus(GBContext* ctx, u32 at) { return gb_read8(ctx, static_cast<u16>(0x4000 + at)); }
u8 overlay(GBContext* ctx, u32 at) { return gbrt_data_mod_read_rom(ctx, 0x14000 + at, false); }

void BM_RomBusReadWithoutPatch(benchmark::State& state) { rom_reads(state, Patch::None, bus); }
void BM_RomBusRead4096EntriesSpread(benchmark::State& state) { rom_reads(state, Patch::Spread, bus); }
void BM_RomBusRead4096EntriesAbove(benchmark::State& state) { rom_reads(state, Patch::AboveTheReads, bus); }
void BM_RomOverlayReadWithoutPatch(benchmark::State& state) { rom_reads(state, Patch::None, overlay); }
void BM_RomOverlayRead4096EntriesSpread(benchmark::State& state) { rom_reads(state, Patch::Spread, overlay); }
void BM_RomOverlayRead4096EntriesAbove(benchmark::State& state) { rom_reads(state, Patch::AboveTheReads, overlay); }

void BM_Sha256OneMebibyte(benchmark::State& state) {
    const std::vector<u8> image = bench_image();
    u8 digest[32];
    for (auto _ : state) {
        gbrt_sha256(image.data(), image.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}

}  // namespace

BENCHMARK(BM_RomBusReadWithoutPatch);
BENCHMARK(BM_RomBusRead4096EntriesSpread);
BENCHMARK(BM_RomBusRead4096EntriesAbove);
BENCHMARK(BM_RomOverlayReadWithoutPatch);
BENCHMARK(BM_RomOverlayRead4096EntriesSpread);
BENCHMARK(BM_RomOverlayRead4096EntriesAbove);
BENCHMARK(BM_Sha256OneMebibyte);
