/*
 * Runs a cartridge image slice by slice in a context of its own and copies out what it left
 * behind. Serial bytes flow through a callback into the result while the run goes on, so the loop
 * can look for a verdict between slices; RAM and pictures are copied at the end, before the
 * context is destroyed. Because the serial target is process-wide, two runs must not overlap.
 */
#include "tests/support/rom_runner.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/cartridge.h"
#include "core/context.h"
#include "core/run.h"
#include "ppu/ppu.h"

#ifndef CORVANE_TESTROMS_DIR
// The fallback is relative, so it depends on the directory the test is started from.
#define CORVANE_TESTROMS_DIR "../shared/testroms"
#endif

namespace {

// The serial sink needs somewhere to put bytes; contexts are run one at a time on
// the test thread, so one process-wide pointer is enough.
std::string* g_serial_sink = nullptr;

void serial_sink(GBContext*, u8 byte) {
    if (g_serial_sink != nullptr) g_serial_sink->push_back(static_cast<char>(byte));
}

}  // namespace

bool RomRunResult::serial_passed() const { return serial.find("Passed") != std::string::npos; }

bool RomRunResult::memory_signature() const {
    return eram.size() >= 4 && eram[1] == 0xDE && eram[2] == 0xB0 && eram[3] == 0x61;
}

// The value means something only when memory_signature() holds; otherwise it is whatever byte the
// RAM happens to contain.
int RomRunResult::memory_status() const { return eram.empty() ? -1 : eram[0]; }

std::string RomRunResult::memory_text() const {
    std::string text;
    // Text follows the status byte and the three signature bytes; the size check ends it when no
    // zero terminator is present.
    for (size_t i = 4; i < eram.size() && eram[i] != 0; ++i) text.push_back(static_cast<char>(eram[i]));
    return text;
}

std::vector<u8> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string testrom_path(const std::string& relative) {
    return std::string(CORVANE_TESTROMS_DIR) + "/" + relative;
}

// The caller owns the returned context and must destroy it. An empty image is refused here, which
// is how an unreadable file ends up as a result with loaded false.
GBContext* create_image_context(const std::vector<u8>& image, u32 model, bool audio, u8 cgb_compatibility_mode) {
    GBConfig config{};
    config.model = model;
    config.cgb_compatibility_mode = cgb_compatibility_mode;
    config.cart_cgb_supported = model == 1 ? 1 : 0;
    config.audio_enabled = audio ? 1 : 0;
    config.serial_enabled = 1;
    config.reserved0 = 100;
    GBContext* ctx = gb_context_create(&config);
    if (ctx == nullptr) return nullptr;
    if (image.empty() || !gb_context_load_rom(ctx, image.data(), image.size())) {  // sets the mapper type
        gb_context_destroy(ctx);
        return nullptr;
    }
    gb_context_reset(ctx, true);
    return ctx;
}

RomRunResult run_rom_image(const std::vector<u8>& image, const RomRunOptions& options) {
    RomRunResult result;
    GBContext* ctx = create_image_context(image, options.model, options.audio, options.cgb_compatibility_mode);
    if (ctx == nullptr) return result;
    result.loaded = true;

    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = serial_sink;
    gb_set_platform_callbacks(ctx, &callbacks);
    // Must be set before the first slice, or early bytes are dropped.
    g_serial_sink = &result.serial;

    // One second is 4,194,304 cycles. The limit is tested only between slices, so a run can go
    // past it by part of a slice.
    const u64 limit = static_cast<u64>(options.seconds * 4194304.0);
    const u64 start = ctx->total_cycles;
    for (u64 slice = 0; ctx->total_cycles - start < limit; ++slice) {
        if (options.before_slice) options.before_slice(ctx, slice);
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
        if (options.stop_on_serial_verdict &&
            (result.serial.find("Passed") != std::string::npos ||
             result.serial.find("Failed") != std::string::npos)) {
            break;
        }
        // The signature is checked before the status, so that RAM still holding zeros is not taken
        // for status 0. A status of 0x80 keeps the run going.
        if (options.stop_on_memory_verdict && ctx->eram != nullptr && ctx->eram_size >= 4 &&
            ctx->eram[1] == 0xDE && ctx->eram[2] == 0xB0 && ctx->eram[3] == 0x61 &&
            ctx->eram[0] != 0x80) {
            break;
        }
    }
    // Let the cartridge finish drawing what it reported.
    for (u32 i = 0; i < options.frames_after_verdict; ++i) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
    }
    gb_reset_frame(ctx);
    g_serial_sink = nullptr;

    // Everything below is copied out of the context's own buffers, so it has to come before
    // gb_context_destroy.
    result.frames = ctx->completed_frames;
    result.cycles = ctx->total_cycles - start;
    if (ctx->eram != nullptr) result.eram.assign(ctx->eram, ctx->eram + ctx->eram_size);
    if (const u32* fb = gb_get_framebuffer(ctx)) result.framebuffer.assign(fb, fb + 160 * 144);
    if (ctx->ppu != nullptr) {
        result.color_frame.assign(ctx->ppu->color_framebuffer, ctx->ppu->color_framebuffer + GB_LCD_PIXELS);
        result.shade_frame.assign(ctx->ppu->framebuffer, ctx->ppu->framebuffer + GB_LCD_PIXELS);
    }

    gb_context_destroy(ctx);
    return result;
}

RomRunResult run_rom_file(const std::string& path, const RomRunOptions& options) {
    return run_rom_image(read_file_bytes(path), options);
}

// Passing the result back in as h chains buffers: two calls give the same digest as one over the
// joined bytes, so block boundaries leave no trace in it. With n = 0, h comes back unchanged.
u64 fnv_mix(u64 h, const void* data, size_t n) {
    const u8* p = static_cast<const u8*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}
