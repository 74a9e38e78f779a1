/*
 * Builds machines from cartridge images held in memory, runs them under a chosen translation and
 * reduces the outcome to serial text and 64-bit digests that tests can compare. The installed
 * translation and the serial sink are process-wide, so two runs must not overlap. The slice and
 * verdict runs leave the null translation behind whatever was installed before, while the
 * interpreter probe puts back what it found.
 */
#include "translated_support.h"

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/context.h"
#include "core/run.h"
#include "tests/support/rom_runner.h"

namespace {

// Set only while run_slices is looping, and points into its result; the callback receives just the
// context and the byte, so the target has to be global.
std::string* g_serial = nullptr;
void collect_serial(GBContext*, u8 byte) {
    if (g_serial != nullptr) g_serial->push_back(static_cast<char>(byte));
}

u64 mix(u64 h, const void* data, size_t n) { return fnv_mix(h, data, n); }

}  // namespace

bool translated_runtime_ready() {
    // Minus one means not probed yet; the answer is kept, so the probe runs once per process.
    static int ready = -1;
    if (ready < 0) {
        std::vector<u8> image(0x8000, 0x00);
        image[0x100] = 0x3E;  // LD A,0x42
        image[0x101] = 0x42;
        image[0x102] = 0x18;  // JR -2
        image[0x103] = 0xFE;
        const GBTranslation* saved = gbrt_get_translation();
        gbrt_set_translation(nullptr);
        GBContext* ctx = create_image_context(image, 0);
        ready = 0;
        if (ctx != nullptr) {
            gb_run_cycles(ctx, 1000);
            // The load takes pc from 0x0100 to 0x0102; the jump there ends at 0x0104 and goes back
            // 2, to 0x0102 again. The expected pc therefore doesn't depend on how many times the
            // loop ran.
            ready = ctx->a == 0x42 && ctx->pc == 0x0102 ? 1 : 0;
            gb_context_destroy(ctx);
        }
        gbrt_set_translation(saved);
    }
    return ready == 1;
}

bool translated_picture_unit_ready() {
    static int ready = -1;
    if (ready < 0) {
        std::vector<u8> image(0x8000, 0x00);
        image[0x100] = 0x18;  // JR -2
        image[0x101] = 0xFE;
        GBContext* ctx = create_image_context(image, 0);
        ready = 0;
        if (ctx != nullptr) {
            // The image's code is not run here: the register is written and read straight through
            // the bus.
            gb_write8(ctx, 0xFF43, 0x5C);  // SCX reads back from a real unit
            ready = gb_read8(ctx, 0xFF43) == 0x5C ? 1 : 0;
            gb_context_destroy(ctx);
        }
    }
    return ready == 1;
}

u64 machine_digest(const GBContext* c) {
    u64 h = 1469598103934665603ull;
    // Values are grouped by width into arrays of one type, so no padding bytes enter the hash.
    const u8 regs[] = {c->a, c->b, c->c, c->d, c->e, c->h, c->l, c->f_z, c->f_n, c->f_h, c->f_c, c->ime,
                       c->ime_pending, c->halted, c->stop_mode_active, c->halt_bug, c->cgb_double_speed,
                       c->ram_bank, c->wram_bank, c->vram_bank, c->frame_done};
    h = mix(h, regs, sizeof regs);
    const u16 words[] = {c->sp, c->pc, c->rom_bank, c->div_counter};
    h = mix(h, words, sizeof words);
    const u32 counters[] = {c->cycles, c->frame_cycles};
    h = mix(h, counters, sizeof counters);
    h = mix(h, c->wram, GB_WRAM_SIZE);
    h = mix(h, c->vram, GB_VRAM_SIZE);
    h = mix(h, c->oam, GB_OAM_SIZE);
    h = mix(h, c->hram, GB_HRAM_SIZE);
    h = mix(h, c->io, GB_IO_SIZE);
    if (c->eram != nullptr) h = mix(h, c->eram, c->eram_size);
    return h;
}

u64 frame_digest(GBContext* ctx) {
    const u32* fb = gb_get_framebuffer(ctx);
    // Without a framebuffer every digest is 0, so two such runs compare equal.
    if (fb == nullptr) return 0;
    return mix(1469598103934665603ull, fb, 160 * 144 * sizeof(u32));
}

SliceRun run_slices(const std::vector<u8>& image, const GBTranslation* translation, int slices, u32 model) {
    SliceRun run;
    GBContext* ctx = create_image_context(image, model);
    // A refused image gives loaded false and empty lists, which would also compare equal, so
    // callers need to test loaded.
    if (ctx == nullptr) return run;
    run.loaded = true;
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = collect_serial;
    gb_set_platform_callbacks(ctx, &callbacks);
    g_serial = &run.serial;
    gbrt_set_translation(translation);
    for (int i = 0; i < slices; ++i) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
        // Taken before the next gb_reset_frame, so frame_done and frame_cycles are hashed as the
        // slice left them.
        run.machine.push_back(machine_digest(ctx));
        run.frames.push_back(frame_digest(ctx));
    }
    gbrt_set_translation(nullptr);
    g_serial = nullptr;
    gb_context_destroy(ctx);
    return run;
}

std::string run_until_verdict(const std::vector<u8>& image, const GBTranslation* translation, u32 model,
                              double seconds) {
    RomRunOptions options;
    options.model = model;
    options.seconds = seconds;
    gbrt_set_translation(translation);
    const RomRunResult result = run_rom_image(image, options);
    gbrt_set_translation(nullptr);
    return result.serial;
}

std::vector<u8> translation_image(const GBTranslation& translation) {
    return std::vector<u8>(translation.image, translation.image + translation.image_size);
}

GBContext* create_entry_context(const std::vector<u8>& image, u32 model, bool double_speed, u16 entry) {
    GBContext* ctx = create_image_context(image, model);
    if (ctx == nullptr) return nullptr;
    // Setting the flag directly starts the case in double speed without the guest performing a
    // speed switch.
    if (double_speed) ctx->cgb_double_speed = 1;
    ctx->pc = entry;
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->halted = 0;
    gb_reset_frame(ctx);
    return ctx;
}

testing::AssertionResult differential_matches(GBContext* generated, GBContext* interpreted,
                                              const GBDiffOptions& options) {
    GBDiffResult result{};
    testing::internal::CaptureStderr();
    const bool matched = gb_run_differential(generated, interpreted, &options, &result);
    // Fetched on success too, because GoogleTest allows one stderr capture at a time and the next
    // call would otherwise find this one open. Both machines stay with the caller.
    const std::string log = testing::internal::GetCapturedStderr();
    if (matched) return testing::AssertionSuccess();
    return testing::AssertionFailure() << result.message << "\n" << log;
}
