/*
 * Builds, resets and tears down the record of console state, and handles the identity its save
 * files go by. Creation allocates the record zeroed, attaches the memories and units, then hands
 * over to the reset, which writes the power-up values directly into the fields and the I/O array.
 * Installing the host callbacks can trigger the load of battery RAM and clock, and destruction
 * saves them before it frees anything. The title and id helpers at the end keep names taken from a
 * cartridge usable as file names.
 */
#include "core/context.h"

#include <cstdlib>
#include <cstring>

#include "audio/apu.h"
#include "audio/audio_stats.h"
#include "core/clock.h"
#include "diag/port_module.h"
#include "diag/trace.h"
#include "persist/battery.h"
#include "persist/data_mod.h"
#include "ppu/ppu.h"

namespace {

// The zero fill matters: pointers not yet set read as null, which the teardown of a half-built
// context and the null tests elsewhere rely on.
void* alloc_zeroed(size_t size) { return std::calloc(1, size); }

// Sum of the 16 title bytes for the compatibility-mode C register, or 0 when the
// licensee does not qualify.
u8 compatibility_title_sum(const GBContext* ctx) {
    // 0x14B is the highest header byte read here, so the image must hold at least 0x14C bytes.
    if (ctx->rom == nullptr || ctx->rom_size <= 0x14B) return 0;
    const u8 old_licensee = ctx->rom[0x14B];
    // An old licensee byte of 0x33 defers to the two-character code at 0x144, which must be ASCII
    // "01".
    const bool qualifies = old_licensee == 0x01 ||
                           (old_licensee == 0x33 && ctx->rom[0x144] == 0x30 && ctx->rom[0x145] == 0x31);
    if (!qualifies) return 0;
    unsigned sum = 0;
    for (u16 i = 0x134; i <= 0x143; ++i) sum += ctx->rom[i];
    // Only the low byte is kept: a total of 0x343 gives 0x43.
    return static_cast<u8>(sum);
}

enum class BootColumn { Dmg, Cgb, Compatibility };

// A compatibility value other than 0 or 1 falls back to the Dmg column, as does every model but 1.
BootColumn boot_column(const GBContext* ctx) {
    if (ctx->config.model != 1) return BootColumn::Dmg;
    if (ctx->config.cgb_compatibility_mode == 0) return BootColumn::Cgb;
    if (ctx->config.cgb_compatibility_mode == 1) return BootColumn::Compatibility;
    return BootColumn::Dmg;
}

// Needs the final configuration. During creation no ROM is attached yet, so the compatibility
// column then gets sum 0, hence C = 0 and HL = 0x007C.
void set_post_boot_registers(GBContext* ctx) {
    ctx->sp = 0xFFFE;
    ctx->pc = 0x0100;
    switch (boot_column(ctx)) {
        case BootColumn::Dmg:
            ctx->a = 0x01; ctx->f = 0xB0;
            ctx->b = 0x00; ctx->c = 0x13;
            ctx->d = 0x00; ctx->e = 0xD8;
            ctx->hl = 0x014D;
            ctx->div_counter = 0xABCC;
            break;
        case BootColumn::Cgb:
            ctx->a = 0x11; ctx->f = 0x80;
            ctx->b = 0x00; ctx->c = 0x00;
            ctx->d = 0xFF; ctx->e = 0x56;
            ctx->hl = 0x000D;
            ctx->div_counter = 0x0000;
            break;
        case BootColumn::Compatibility: {
            const u8 sum = compatibility_title_sum(ctx);
            ctx->a = 0x11; ctx->f = 0x80;
            ctx->b = 0x00; ctx->c = sum;
            ctx->d = 0x00; ctx->e = 0x08;
            ctx->hl = (sum == 0x43 || sum == 0x58) ? 0x991A : 0x007C;
            ctx->div_counter = 0x0000;
            break;
        }
    }
    // The separate flag bytes are the authoritative ones and must agree with F. Both F values used
    // above have Z set and N clear; H and C differ: 0xB0 gives 1 and 1, 0x80 gives 0 and 0.
    ctx->f_z = 1;
    ctx->f_n = 0;
    ctx->f_h = static_cast<u8>((ctx->f >> 5) & 1);
    ctx->f_c = static_cast<u8>((ctx->f >> 4) & 1);
}

// Stores straight into the array, so no register write effects run. The registers must be set
// first, because DIV is the high byte of div_counter (0xABCC shows as 0xAB). Registers not listed
// keep the zero the reset gave them.
void set_post_boot_io(GBContext* ctx) {
    const bool cgb_model = ctx->config.model == 1;
    u8* io = ctx->io;
    io[GB_IO_P1] = 0xCF;
    io[GB_IO_SB] = 0x00;
    io[GB_IO_SC] = cgb_model ? 0x7F : 0x7E;
    io[GB_IO_DIV] = static_cast<u8>(ctx->div_counter >> 8);
    io[GB_IO_TIMA] = 0x00;
    io[GB_IO_TMA] = 0x00;
    io[GB_IO_TAC] = 0xF8;
    io[GB_IO_IF] = 0xE1;
    static const struct { u8 index; u8 value; } sound[] = {
        {0x10, 0x80}, {0x11, 0xBF}, {0x12, 0xF3}, {0x13, 0xFF}, {0x14, 0xBF}, {0x16, 0x3F},
        {0x17, 0x00}, {0x18, 0xFF}, {0x19, 0xBF}, {0x1A, 0x7F}, {0x1B, 0xFF}, {0x1C, 0x9F},
        {0x1D, 0xFF}, {0x1E, 0xBF}, {0x20, 0xFF}, {0x21, 0x00}, {0x22, 0x00}, {0x23, 0xBF},
        {0x24, 0x77}, {0x25, 0xF3}, {0x26, 0xF1},
    };
    for (const auto& r : sound) io[r.index] = r.value;
    io[GB_IO_DMA] = cgb_model ? 0x00 : 0xFF;
    // Tests the model, not the mode, so a CGB running a DMG cartridge gets these values too.
    if (cgb_model) {
        io[GB_IO_KEY1] = 0x7E;
        io[GB_IO_VBK] = 0xFE;
        for (u8 i = 0x51; i <= 0x55; ++i) io[i] = 0xFF;
        io[GB_IO_RP] = 0x3E;
        io[GB_IO_BCPS] = 0xC0;
        io[GB_IO_OCPS] = 0xC0;
        io[GB_IO_SVBK] = 0xF8;
    }
    io[GB_IO_IE] = 0x00;
}

}  // namespace

// Returns null if the record or one of the five memories cannot be allocated. A missing picture
// unit is tolerated: ctx->ppu stays null and the reset skips it. The caller releases the result
// with gb_context_destroy.
GBContext* gb_context_create(const GBConfig* config) {
    gbrt_load_ppu_trace_config();

    auto* ctx = static_cast<GBContext*>(alloc_zeroed(sizeof(GBContext)));
    if (ctx == nullptr) return nullptr;

    if (config != nullptr) {
        std::memcpy(&ctx->config, config, sizeof(GBConfig));
        if (ctx->config.model != 1) ctx->config.cgb_compatibility_mode = 0;
    } else {
        // Everything else stays zero, so a null config means a DMG model.
        ctx->config.audio_enabled = 1;
        ctx->config.serial_enabled = 1;
        ctx->config.reserved0 = 100;
    }

    ctx->wram = static_cast<u8*>(alloc_zeroed(GB_WRAM_SIZE));
    ctx->vram = static_cast<u8*>(alloc_zeroed(GB_VRAM_SIZE));
    ctx->oam = static_cast<u8*>(alloc_zeroed(GB_OAM_SIZE));
    ctx->hram = static_cast<u8*>(alloc_zeroed(GB_HRAM_SIZE));
    ctx->io = static_cast<u8*>(alloc_zeroed(GB_IO_SIZE));
    if (!ctx->wram || !ctx->vram || !ctx->oam || !ctx->hram || !ctx->io) {
        gb_context_destroy(ctx);
        return nullptr;
    }

    auto* ppu = static_cast<GBPpu*>(alloc_zeroed(sizeof(GBPpu)));
    if (ppu != nullptr) {
        ppu_init(ppu);
        ctx->ppu = ppu;
    }

    if (ctx->config.audio_enabled == 1) {
        ctx->apu = gb_audio_create();
        audio_stats_init();
    }

    std::memset(&ctx->rtc, 0, sizeof(ctx->rtc));
    // Set here because the reset leaves the real-time clock alone; it keeps its state across
    // resets.
    ctx->rtc.active = 1;

    // Runs once the units exist, so that they are reset along with the record.
    gb_context_reset(ctx, true);
    gbrt_open_trace_files(ctx);
    return ctx;
}

void gb_context_destroy(GBContext* ctx) {
    if (ctx == nullptr) return;
    gbrt_port_detach(ctx);
    gbrt_data_mod_unload(ctx);

    // Battery RAM, and the clock record of a clock cartridge with or without RAM.
    const bool keeps_ram = ctx->eram != nullptr && ctx->callbacks.save_battery_ram != nullptr;
    const bool keeps_clock = gb_is_clock_cartridge(ctx) && ctx->callbacks.save_rtc_data != nullptr;
    // Saving needs the RAM, the ROM header and the callbacks, so it comes before the frees. Any
    // nonzero rejection mark blocks it, keeping rejected data on disk from being overwritten; only
    // the value 1 prints the notice.
    if ((keeps_ram || keeps_clock) && ctx->persistence_rejected == 0) {
        gb_context_save_ram(ctx);
    } else if (ctx->persistence_rejected == 1) {
        std::fprintf(stderr,
                     "[GBRT] Automatic persistence save suppressed because persisted data was "
                     "rejected during load\n");
    }

    gbrt_close_trace_files(ctx);

    std::free(ctx->wram);
    std::free(ctx->vram);
    std::free(ctx->oam);
    std::free(ctx->hram);
    std::free(ctx->io);
    // The context owns the external RAM and the ROM image, so both must come from the malloc
    // family.
    std::free(ctx->eram);
    std::free(ctx->ppu);
    gb_audio_destroy(ctx->apu);
    std::free(ctx->rom);
    std::free(ctx);
}

// Keeps the cartridge, the contents of the memories, the callbacks, the save id and the running
// cycle counters. Without post_boot the CPU registers and divider are not loaded, while the I/O
// array is still zeroed.
void gb_context_reset(GBContext* ctx, bool post_boot) {
    if (ctx == nullptr) return;
    // The counters the reset keeps are brought up to now first.
    gbrt_clock_materialize(ctx);
    if (ctx->apu != nullptr) gb_audio_reset(ctx->apu);
    if (ctx->config.model != 1) ctx->config.cgb_compatibility_mode = 0;

    std::memset(&ctx->dma, 0, sizeof(ctx->dma));
    std::memset(&ctx->hdma, 0, sizeof(ctx->hdma));
    ctx->deferred_ticks = 0;
    ctx->deferred_ticks_running = 0;
    ctx->picture_idle_dots = 0;

    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->halted = 0;
    ctx->stopped = 0;
    ctx->stop_mode_active = 0;
    ctx->halt_bug = 0;
    ctx->single_step = 0;
    ctx->cgb_double_speed = 0;
    ctx->cgb_system_cycle_remainder = 0;

    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_until_sample = 0;
    ctx->audio_span_div_counter = 0;
    ctx->audio_span_cycle_remainder = 0;
    ctx->audio_span_double_speed = 0;

    ctx->serial_active = 0;
    ctx->serial_fast_clock = 0;
    ctx->serial_cycles_remaining = 0;

    ctx->rtc_mode = 0;
    ctx->rtc_reg = 0;

    ctx->fallback_taken = 0;
    ctx->fallback_bank = 0;
    ctx->fallback_address = 0;
    ctx->frame_fallbacks = 0;

    ctx->lcd_off = 0;
    ctx->lcd_off_start_cycles = 0;
    ctx->lcd_off_start_frame_cycles = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->frame_lcd_transitions = 0;
    ctx->frame_lcd_spans = 0;
    ctx->last_lcd_off_span = 0;
    ctx->total_lcd_off_cycles = 0;
    ctx->total_lcd_transitions = 0;
    ctx->total_lcd_spans = 0;

    ctx->dispatch_fallbacks = 0;
    ctx->first_fallback_bank = 0;
    ctx->first_fallback_address = 0;
    ctx->last_fallback_bank = 0;
    ctx->last_fallback_address = 0;
    ctx->interpreter_entries = 0;
    ctx->interpreter_instructions = 0;
    ctx->interpreter_cycles = 0;
    ctx->frame_interpreter_instructions = 0;
    ctx->frame_interpreter_cycles = 0;
    std::memset(&ctx->coverage_gap, 0, sizeof(ctx->coverage_gap));
    std::memset(ctx->hotspots, 0, sizeof(ctx->hotspots));
    // An all-zero table counts as sorted, so the next session need not sort it whole.
    ctx->hotspots_in_order = 1;
    std::memset(ctx->fallback_sites, 0, sizeof(ctx->fallback_sites));
    ctx->fallback_site_count = 0;
    ctx->fallback_sites_dropped = 0;
    ctx->completed_frames = 0;
    std::memset(&ctx->perf, 0, sizeof(ctx->perf));
    ctx->last_joypad = 0xFF;
    ctx->ei_enabled_valid = 0;

    ctx->ram_enabled = 0;
    ctx->mbc_mode = 0;
    // The mapped bank and its two register halves must agree: lower 1 and upper 0 select bank 1.
    ctx->rom_bank_lower = 1;
    ctx->rom_bank_upper = 0;
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;

    std::memset(ctx->io, 0, GB_IO_SIZE);

    if (post_boot) {
        set_post_boot_registers(ctx);
        set_post_boot_io(ctx);
    }

    if (ctx->ppu != nullptr) ppu_reset(ctx->ppu, ctx);
    // With room 0 even a charge of 0 cycles fails the lean test (0 >= 0), so the next tick takes
    // the full path and sets a new deadline. The marks are cleared last because the catch-up at
    // the top still needed them.
    ctx->lean_room = 0;
    ctx->lean_mark_room = 0;
    ctx->lean_mark_remainder = 0;
}

void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks) {
    if (ctx == nullptr || callbacks == nullptr) return;
    // Read before the callbacks are replaced. Only the change from no loader to a loader triggers
    // a load; swapping one loader for another leaves the RAM in use untouched.
    const bool loader_was_null = ctx->callbacks.load_battery_ram == nullptr;
    ctx->callbacks = *callbacks;
    if (loader_was_null && ctx->callbacks.load_battery_ram != nullptr) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
}

void gb_context_set_save_id(GBContext* ctx, const char* id) {
    if (ctx == nullptr) return;
    std::memset(ctx->save_id, 0, sizeof(ctx->save_id));
    if (id != nullptr && id[0] != '\0') {
        // At most 63 characters are kept, leaving room for the terminator; a null or empty id
        // leaves the field empty.
        std::snprintf(ctx->save_id, sizeof(ctx->save_id), "%.63s", id);
    }
}

void gb_context_get_rom_title(const GBContext* ctx, char out[17]) {
    std::memset(out, 0, 17);
    // The title occupies 0x134 to 0x143, so 0x144 bytes are enough.
    if (ctx != nullptr && ctx->rom != nullptr && ctx->rom_size >= 0x144) {
        for (int i = 0; i < 16; ++i) {
            const u8 byte = ctx->rom[0x134 + i];
            if (byte < 0x20 || byte > 0x7E) break;  // the title ends at the first unprintable byte
            out[i] = static_cast<char>(byte);
        }
        // An image whose first title byte is unprintable gets the fallback name, like a missing or
        // short one.
        if (out[0] != '\0') {
            gb_sanitize_title_for_file_name(out);
            return;
        }
    }
    std::memset(out, 0, 17);
    std::strcpy(out, "UNKNOWN_GAME");
}

void gb_sanitize_title_for_file_name(char* title) {
    for (char* p = title; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') *p = '_';
    }
    // Works in place without changing the length: "a..b" becomes "a__b" and "..." becomes "__.",
    // while a lone dot stays.
    for (char* p = title; p[0] != '\0' && p[1] != '\0'; ++p) {
        if (p[0] == '.' && p[1] == '.') p[0] = p[1] = '_';
    }
}

bool gb_save_id_is_clean(const char* id) {
    if (id == nullptr) return false;
    for (const char* p = id; *p != '\0'; ++p) {
        // Unsigned, so that bytes from 0x80 up fail the upper bound rather than compare as
        // negative.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c > 0x7E || c == '/' || c == '\\') return false;
        // Reading p[1] stays in bounds, since at worst it is the terminator.
        if (c == '.' && p[1] == '.') return false;
    }
    return true;
}

bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* id) {
    char title[17];
    gb_context_get_rom_title(ctx, title);
    // The title is never empty, thanks to its fallback, so a null or empty id always counts as
    // different.
    return std::strcmp(id != nullptr ? id : "", title) != 0;
}

// Samples are dropped when the host has installed no audio callback.
void gb_audio_callback(GBContext* ctx, i16 left, i16 right) {
    if (ctx == nullptr || ctx->callbacks.audio_sample == nullptr) return;
    ctx->callbacks.audio_sample(ctx, left, right);
}
