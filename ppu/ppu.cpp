// The picture unit's record: reset for the three run modes, the compatibility
// palettes chosen by title checksum, the register ports and colour resolution.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/context.h"
#include "diag/trace.h"
#include "ppu/oam_access.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

// Puts the picture unit's record into its starting state, serves its register ports and converts
// finished RGB555 frames to ARGB. A port write changes the record first and is then mirrored into
// the context's io array, so both must stay in step. Switching the LCD through LCDC bit 7 also
// restarts the line state and reports the transition. Reset picks palettes and fill colours by run
// mode; in compatibility mode the cartridge header selects them through the tables below. Most
// entry points accept a null record, and reset and register writes also work without a context,
// leaving out the mirror.
const u16 dmg_palette_rgb555[4] = {kDmgShadeRgb555[0], kDmgShadeRgb555[1], kDmgShadeRgb555[2], kDmgShadeRgb555[3]};

namespace {

// Title checksums of the cartridges that have their own compatibility palettes.
// From index 65 on a checksum is shared and the fourth title letter decides.
constexpr u8 compat_title_checksums[94] = {
    0x00, 0x88, 0x16, 0x36, 0xD1, 0xDB, 0xF2, 0x3C, 0x8C, 0x92, 0x3D, 0x5C, 0x58, 0xC9, 0x3E, 0x70,
    0x1D, 0x59, 0x69, 0x19, 0x35, 0xA8, 0x14, 0xAA, 0x75, 0x95, 0x99, 0x34, 0x6F, 0x15, 0xFF, 0x97,
    0x4B, 0x90, 0x17, 0x10, 0x39, 0xF7, 0xF6, 0xA2, 0x49, 0x4E, 0x43, 0x68, 0xE0, 0x8B, 0xF0, 0xCE,
    0x0C, 0x29, 0xE8, 0xB7, 0x86, 0x9A, 0x52, 0x01, 0x9D, 0x71, 0x9C, 0xBD, 0x5D, 0x6D, 0x67, 0x3F,
    0x6B, 0xB3, 0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3,
    0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3,
};

// The letter table is indexed from this entry on, so checksum i is paired with letter i - 65.
// Moving or adding shared checksums means changing the letters in the same order.
constexpr int kCompatFirstDuplicate = 65;
constexpr char compat_dup_fourth_letters[] = "BEFAARBEKEK R-URAR INAILICE R";
// The string's terminator is not a letter, hence the - 1: 94 - 65 leaves 29 letters to supply.
static_assert(sizeof(compat_dup_fourth_letters) - 1 == 94 - kCompatFirstDuplicate);

// Runs parallel to the checksum table. The low 7 bits are the number of a triple in the next
// table, and the lookup masks off bit 7. With 58 triples there, that number must stay within 0 to
// 57.
constexpr u8 compat_palette_per_checksum[94] = {
    0x00, 0x04, 0x05, 0x23, 0x22, 0x03, 0x1F, 0x0F, 0x0A, 0x05, 0x13, 0x24, 0x87, 0x25, 0x1E, 0x2C,
    0x15, 0x20, 0x1F, 0x14, 0x05, 0x21, 0x0D, 0x0E, 0x05, 0x1D, 0x05, 0x12, 0x09, 0x03, 0x02, 0x1A,
    0x19, 0x19, 0x29, 0x2A, 0x1A, 0x2D, 0x2A, 0x2D, 0x24, 0x26, 0x9A, 0x2A, 0x1E, 0x29, 0x22, 0x22,
    0x05, 0x2A, 0x06, 0x05, 0x21, 0x19, 0x2A, 0x2A, 0x28, 0x02, 0x10, 0x19, 0x2A, 0x2A, 0x05, 0x00,
    0x27, 0x24, 0x16, 0x19, 0x06, 0x20, 0x0C, 0x24, 0x0B, 0x27, 0x12, 0x27, 0x18, 0x1F, 0x32, 0x11,
    0x2E, 0x06, 0x1B, 0x00, 0x2F, 0x29, 0x29, 0x00, 0x00, 0x13, 0x22, 0x17, 0x12, 0x1D,
};

// 58 triples (OBJ 0, OBJ 1, BG 0 start words), then two zero bytes.
constexpr u8 compat_palette_combo_offsets[176] = {
    0x10, 0x10, 0x74, 0x48, 0x48, 0x48, 0x50, 0x50, 0x50, 0x60, 0x60, 0x60,
    0x24, 0x24, 0x24, 0x00, 0x00, 0x00, 0x6C, 0x6C, 0x6C, 0x14, 0x14, 0x14,
    0x30, 0x30, 0x30, 0x68, 0x68, 0x68, 0x40, 0x20, 0x20, 0x10, 0x70, 0x70,
    0x10, 0x08, 0x08, 0x0C, 0x10, 0x10, 0x10, 0x74, 0x74, 0x70, 0x10, 0x70,
    0x08, 0x44, 0x08, 0x40, 0x40, 0x20, 0x10, 0x10, 0x1C, 0x10, 0x10, 0x48,
    0x10, 0x10, 0x50, 0x4C, 0x4C, 0x24, 0x0F, 0x0F, 0x2C, 0x44, 0x44, 0x08,
    0x10, 0x10, 0x08, 0x10, 0x10, 0x0C, 0x70, 0x70, 0x00, 0x0C, 0x0C, 0x00,
    0x00, 0x00, 0x04, 0x48, 0x58, 0x48, 0x50, 0x58, 0x50, 0x60, 0x58, 0x60,
    0x40, 0x58, 0x20, 0x44, 0x10, 0x34, 0x6F, 0x00, 0x38, 0x6F, 0x10, 0x3C,
    0x4C, 0x5B, 0x24, 0x40, 0x70, 0x28, 0x10, 0x5C, 0x70, 0x44, 0x58, 0x08,
    0x10, 0x00, 0x08, 0x10, 0x70, 0x0C, 0x70, 0x0C, 0x00, 0x0C, 0x70, 0x10,
    0x54, 0x70, 0x10, 0x0C, 0x70, 0x00, 0x64, 0x0C, 0x70, 0x00, 0x70, 0x20,
    0x10, 0x0C, 0x70, 0x70, 0x0C, 0x18, 0x10, 0x70, 0x74, 0x78, 0x78, 0x78,
    0x7C, 0x7C, 0x7C, 0x70, 0x10, 0x04, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Offsets into this table count words, not palettes, and need not be multiples of four, so a
// palette may begin in the middle of a group. Inserting words would shift what the later offsets
// select.
constexpr u16 compat_palette_words[128] = {
    0x7FFF, 0x32BF, 0x00D0, 0x0000, 0x639F, 0x4279, 0x15B0, 0x04CB,
    0x7FFF, 0x6E31, 0x454A, 0x0000, 0x7FFF, 0x1BEF, 0x0200, 0x0000,
    0x7FFF, 0x421F, 0x1CF2, 0x0000, 0x7FFF, 0x5294, 0x294A, 0x0000,
    0x7FFF, 0x03FF, 0x012F, 0x0000, 0x7FFF, 0x03EF, 0x01D6, 0x0000,
    0x7FFF, 0x42B5, 0x3DC8, 0x0000, 0x7E74, 0x03FF, 0x0180, 0x0000,
    0x67FF, 0x77AC, 0x1A13, 0x2D6B, 0x7ED6, 0x4BFF, 0x2175, 0x0000,
    0x53FF, 0x4A5F, 0x7E52, 0x0000, 0x4FFF, 0x7ED2, 0x3A4C, 0x1CE0,
    0x03ED, 0x7FFF, 0x255F, 0x0000, 0x036A, 0x021F, 0x03FF, 0x7FFF,
    0x7FFF, 0x01DF, 0x0112, 0x0000, 0x231F, 0x035F, 0x00F2, 0x0009,
    0x7FFF, 0x03EA, 0x011F, 0x0000, 0x299F, 0x001A, 0x000C, 0x0000,
    0x7FFF, 0x027F, 0x001F, 0x0000, 0x7FFF, 0x03E0, 0x0206, 0x0120,
    0x7FFF, 0x7EEB, 0x001F, 0x7C00, 0x7FFF, 0x3FFF, 0x7E00, 0x001F,
    0x7FFF, 0x03FF, 0x001F, 0x0000, 0x03FF, 0x001F, 0x000C, 0x0000,
    0x7FFF, 0x033F, 0x0193, 0x0000, 0x0000, 0x4200, 0x037F, 0x7FFF,
    0x7FFF, 0x7E8C, 0x7C00, 0x0000, 0x7FFF, 0x1BEF, 0x6180, 0x0000,
    0x7FFF, 0x7FEA, 0x7D5F, 0x0000, 0x4778, 0x3290, 0x1D87, 0x0861,
};

// Every reachable combination names whole palettes inside the word table.
constexpr bool combo_offsets_in_range() {
    for (u8 offset : compat_palette_combo_offsets) {
        // Four words are read from each offset, so 124 is the highest that fits in 128.
        if (offset + 4 > 128) return false;
    }
    return true;
}
static_assert(combo_offsets_in_range());

// The combination offset d (a multiple of 3) for the cartridge in the context.
u32 compat_combination(const GBContext* ctx) {
    // The licensee byte at 0x14B must exist, not only the title.
    if (ctx->rom == nullptr || ctx->rom_size <= 0x14B) return 0;
    const u8* rom = ctx->rom;
    const u8 old_licensee = rom[0x14B];
    // Old licensee 0x33 means that the two-character code at 0x144 holds the licensee instead. A
    // cartridge that fails this test gets combination 0, whatever its title.
    const bool nintendo =
        old_licensee == 0x01 || (old_licensee == 0x33 && rom[0x144] == '0' && rom[0x145] == '1');
    if (!nintendo) return 0;
    u32 sum = 0;
    for (u32 i = 0x134; i <= 0x143; ++i) sum += rom[i];
    // Only the low byte of the sum over the 16 title bytes is compared: a sum of 0x4D1 is looked
    // up as 0xD1.
    sum &= 0xFF;
    for (int i = 0; i < 94; ++i) {
        if (compat_title_checksums[i] != sum) continue;
        if (i >= kCompatFirstDuplicate &&
            rom[0x137] != static_cast<u8>(compat_dup_fourth_letters[i - kCompatFirstDuplicate])) {
            // A shared checksum with the wrong fourth letter does not end the search, because a
            // later entry may have the same checksum with the right letter. If none matches, the
            // result is 0, as for an unknown title.
            continue;
        }
        // Turns a triple number into the offset of its first byte: triple 7 starts at 21.
        return 3u * (compat_palette_per_checksum[i] & 0x7Fu);
    }
    return 0;
}

void store_palette(u8* ram, int palette, u32 first_word) {
    for (int i = 0; i < 4; ++i) {
        const u16 word = compat_palette_words[first_word + i];
        // Palette RAM holds each colour low byte first and 8 bytes per palette, so 0x7FFF is
        // stored as 0xFF, 0x7F. Palette 1 starts at byte 8.
        ram[palette * 8 + i * 2] = static_cast<u8>(word & 0xFF);
        ram[palette * 8 + i * 2 + 1] = static_cast<u8>(word >> 8);
    }
}

void load_compat_palettes(GBPpu* ppu, const GBContext* ctx) {
    const u32 d = compat_combination(ctx);
    // Only OBJ palettes 0 and 1 and BG palette 0 are filled below; the rest of both RAMs stays
    // zero.
    std::memset(ppu->bg_palette_ram, 0, sizeof(ppu->bg_palette_ram));
    std::memset(ppu->obj_palette_ram, 0, sizeof(ppu->obj_palette_ram));
    store_palette(ppu->obj_palette_ram, 0, compat_palette_combo_offsets[d]);
    store_palette(ppu->obj_palette_ram, 1, compat_palette_combo_offsets[d + 1]);
    store_palette(ppu->bg_palette_ram, 0, compat_palette_combo_offsets[d + 2]);
}

// The LCD switched off or on: the line state starts over.
void clear_line_state(GBPpu* ppu) {
    ppu->ly = 0;
    ppu->line = 0;
    // Called before the fields below are set, so start-up phase, position and mode lengths end up
    // as assigned here, whatever entering the mode does to them.
    ppu_enter_mode(ppu, GB_PPU_HBLANK);
    ppu->lcd_startup_phase = 0;
    ppu->mode_cycles = 0;
    // 172 + 204 = 376 dots, which with the 80 dots of OAM scan make up a line of 456.
    ppu->draw_dots = 172;
    ppu->hblank_dots = 204;
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->window_y_matched = 0;
    ppu->in_window = 0;
    ppu->window_drawn = 0;
    ppu->frame_ready = 0;
}

void write_lcdc(GBPpu* ppu, GBContext* ctx, u8 value) {
    const u8 old = ppu->lcdc;
    ppu->lcdc = value;
    const bool was_on = (old & 0x80) != 0;
    const bool now_on = (value & 0x80) != 0;
    // A write that leaves bit 7 alone only stores the value; the line in progress goes on
    // undisturbed.
    if (was_on == now_on) return;
    clear_line_state(ppu);
    if (!now_on) {
        // Clears the mode bits but keeps the coincidence bit as it was, so 0x87 becomes 0x84. No
        // STAT interrupt check is made on the way off.
        ppu->stat &= 0xFC;
        if (ctx == nullptr) return;
        ctx->io[GB_IO_STAT] = ppu->stat;
        ctx->io[GB_IO_LY] = 0;
        // The line state is already cleared, so the reported line is 0, not the line on which the
        // LCD went off.
        gbrt_note_lcd_transition(ctx, false, old, value, ppu->ly, static_cast<u8>(ppu->mode));
        return;
    }
    // Must follow clear_line_state, which zeroes the phase. The OAM row query relies on it to tell
    // this first HBlank from an ordinary one.
    ppu->lcd_startup_phase = 1;
    // The line is 0 after the clearing, so coincidence is tested against 0 and the mode bits
    // become 0: STAT 0x41 with LYC 0 gives 0x44.
    ppu->stat = static_cast<u8>((ppu->stat & 0xF8) | ((ppu->lyc == 0) << 2));
    if (ctx == nullptr) return;
    ctx->io[GB_IO_STAT] = ppu->stat;
    ctx->io[GB_IO_LY] = ppu->ly;
    // Runs after STAT is rebuilt, since an LYC of 0 can raise the interrupt line at the moment of
    // switching on.
    check_stat_interrupt(ppu, ctx, "lcd-enable-lyc");
    gbrt_note_lcd_transition(ctx, true, old, value, 0, 0);
}

}  // namespace

void ppu_init(GBPpu* ppu) {
    if (ppu == nullptr) return;
    // Clears the padding and the object lists too, which ppu_reset does not write. The raw record
    // goes into save states, so these bytes should be defined.
    std::memset(ppu, 0, sizeof(GBPpu));
    ppu_reset(ppu, nullptr);
}

// Without a context only the record is reset; with one, the io ports are brought into line with it
// as well. Needs no earlier ppu_init for the fields it sets, but leaves the object lists and
// padding alone.
void ppu_reset(GBPpu* ppu, const GBContext* ctx) {
    if (ppu == nullptr) return;
    const bool cgb_model = ctx != nullptr && ctx->config.model == 1;
    const bool native = ppu_is_cgb_native(ctx);
    const u16 fill = native ? 0x7FFF : 0x67DC;
    // The ARGB fill is set on its own rather than converted: 0x67DC would come out of the frame
    // rebuild as 0xFFE6F6CD, not this value. A change of one fill does not carry over to the
    // other.
    const u32 argb_fill = native ? 0xFFFFFFFFu : 0xFFE0F8D0u;

    std::memset(ppu->framebuffer, 0, sizeof(ppu->framebuffer));
    for (int i = 0; i < GB_LCD_PIXELS; ++i) {
        ppu->color_framebuffer[i] = fill;
        ppu->rgb_framebuffer[i] = argb_fill;
    }

    ppu->lcdc = 0x91;
    ppu->stat = 0x81;
    ppu->scy = 0;
    ppu->scx = 0;
    ppu->ly = 145;
    ppu->line = 145;
    ppu->lyc = 0;
    // Depends on the model, not on the run mode, so a compatibility run on model 1 also starts
    // with 0x00.
    ppu->dma = cgb_model ? 0x00 : 0xFF;
    ppu->bgp = 0xFC;
    ppu->obp0 = 0xFF;
    ppu->obp1 = 0xFF;
    ppu->wy = 0;
    ppu->wx = 0;
    ppu->bgpi = 0xC0;
    ppu->obpi = 0xC0;
    ppu->opri = native ? 0 : 1;

    // The latched copies start out equal to the live registers above; change the two groups
    // together.
    ppu->latched_lcdc = 0x91;
    ppu->latched_scy = 0;
    ppu->latched_scx = 0;
    ppu->latched_bgp = 0xFC;
    ppu->latched_obp0 = 0xFF;
    ppu->latched_obp1 = 0xFF;
    ppu->latched_wy = 0;
    ppu->latched_wx = 0;

    ppu->stat_irq_state = 0;
    ppu_enter_mode(ppu, GB_PPU_VBLANK);
    ppu->dmg_vblank_oam_irq = 0;
    ppu->lcd_startup_phase = 0;
    // Set after the mode is entered, so that the unit starts 4 dots into its position.
    ppu->mode_cycles = 4;
    ppu->draw_dots = 172;
    ppu->hblank_dots = 204;
    ppu->pixel_x = 0;
    ppu->draw_start_delay = 0;
    ppu->fetch_stall = 0;
    ppu->sprite_count = 0;
    ppu->sprite_height = 8;
    ppu->sprites_fetched = 0;
    ppu->fetched_columns = 0;
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->window_y_matched = 0;
    ppu->in_window = 0;
    ppu->window_drawn = 0;
    ppu->window_x = 0;
    ppu->frame_ready = 0;

    if (native) {
        for (int i = 0; i < 64; i += 2) {
            // Every colour becomes 0x7FFF, white, stored low byte first.
            ppu->bg_palette_ram[i] = 0xFF;
            ppu->bg_palette_ram[i + 1] = 0x7F;
            ppu->obj_palette_ram[i] = 0xFF;
            ppu->obj_palette_ram[i + 1] = 0x7F;
        }
    } else if (ppu_is_compat(ctx)) {
        load_compat_palettes(ppu, ctx);
    } else {
        std::memset(ppu->bg_palette_ram, 0, sizeof(ppu->bg_palette_ram));
        std::memset(ppu->obj_palette_ram, 0, sizeof(ppu->obj_palette_ram));
    }

    if (ctx == nullptr) return;
    u8* io = ctx->io;
    io[GB_IO_LCDC] = 0x91;
    // LCDC is written separately because this loop starts at STAT. Going through the read function
    // gives the ports the bits a CPU read would show, such as bit 7 of STAT.
    for (u8 index = GB_IO_STAT; index <= GB_IO_WX; ++index) {
        io[index] = ppu_read_register(ppu, gb_io_address(index));
    }
    io[GB_IO_STAT] = ppu->stat;
    // The palette ports lie outside the loop's range and are mirrored by hand. Unused bits read as
    // 1, so OPRI shows 0xFE in native mode and 0xFF otherwise.
    io[GB_IO_BCPS] = static_cast<u8>(ppu->bgpi | 0x40);
    io[GB_IO_OCPS] = static_cast<u8>(ppu->obpi | 0x40);
    io[GB_IO_OPRI] = static_cast<u8>(ppu->opri | 0xFE);
}

// Reading has no side effects; in particular, the palette data ports do not step their index. A
// null record or an unhandled address reads 0xFF.
u8 ppu_read_register(GBPpu* ppu, u16 address) {
    if (ppu == nullptr) return 0xFF;
    switch (address) {
        case gb_io_address(GB_IO_LCDC): return ppu->lcdc;
        case gb_io_address(GB_IO_STAT): return static_cast<u8>(ppu->stat | 0x80);
        case gb_io_address(GB_IO_SCY): return ppu->scy;
        case gb_io_address(GB_IO_SCX): return ppu->scx;
        case gb_io_address(GB_IO_LY): return ppu->ly;
        case gb_io_address(GB_IO_LYC): return ppu->lyc;
        case gb_io_address(GB_IO_DMA): return ppu->dma;
        case gb_io_address(GB_IO_BGP): return ppu->bgp;
        case gb_io_address(GB_IO_OBP0): return ppu->obp0;
        case gb_io_address(GB_IO_OBP1): return ppu->obp1;
        case gb_io_address(GB_IO_WY): return ppu->wy;
        case gb_io_address(GB_IO_WX): return ppu->wx;
        case gb_io_address(GB_IO_BCPS): return static_cast<u8>(ppu->bgpi | 0x40);
        // Palette RAM is hidden while stat_mode says drawing, whereas the write path tests mode.
        // The mask keeps the index within the 64 bytes.
        case gb_io_address(GB_IO_BCPD): return ppu->stat_mode == GB_PPU_DRAWING ? 0xFF : ppu->bg_palette_ram[ppu->bgpi & 0x3F];
        case gb_io_address(GB_IO_OCPS): return static_cast<u8>(ppu->obpi | 0x40);
        case gb_io_address(GB_IO_OCPD): return ppu->stat_mode == GB_PPU_DRAWING ? 0xFF : ppu->obj_palette_ram[ppu->obpi & 0x3F];
        default: return 0xFF;
    }
}

namespace {

// Palette data port: stored unless drawing, then the index may step on.
void write_palette_data(GBPpu* ppu, u8* ram, u8* index, u8 value) {
    if (ppu->mode != GB_PPU_DRAWING) ram[*index & 0x3F] = value;
    // The index steps even if the store was refused during drawing. It wraps within 64 bytes and
    // keeps bit 7: 0xBF becomes 0x80.
    if (*index & 0x80) *index = static_cast<u8>(((*index + 1) & 0x3F) | 0x80);
}

}  // namespace

void ppu_write_register(GBPpu* ppu, GBContext* ctx, u16 address, u8 value) {
    if (ppu == nullptr) return;
    // Two port ranges belong to the unit, LCDC to WX and BCPS to OCPD. An address outside them is
    // dropped before it can reach the io mirror or the trace.
    const bool known = (address >= gb_io_address(GB_IO_LCDC) && address <= gb_io_address(GB_IO_WX)) ||
                       (address >= gb_io_address(GB_IO_BCPS) && address <= gb_io_address(GB_IO_OCPD));
    if (!known) return;
    // Both values must be taken before the switch: the old one is for the trace, and the LCD state
    // is the one before this write.
    const u8 old_value = ppu_read_register(ppu, address);
    const bool lcd_on = (ppu->lcdc & 0x80) != 0;

    switch (address) {
        case gb_io_address(GB_IO_LCDC):
            write_lcdc(ppu, ctx, value);
            break;
        case gb_io_address(GB_IO_STAT):
            // Only bits 3 to 6 can be written; mode and coincidence are kept. With the LCD off,
            // STAT 0x85 and a written 0xFF give 0x7D.
            ppu->stat = static_cast<u8>((ppu->stat & 0x07) | (value & 0x78));
            if (lcd_on) {
                // With the LCD on, the mode and coincidence bits are worked out afresh. This also
                // brings out a coincidence bit that update_stat_deferring_lyc_rise had held back.
                ppu->stat = static_cast<u8>((value & 0x78) | (ppu->stat_mode & 3) | ((ppu->ly == ppu->lyc) << 2));
                if (ctx == nullptr) break;
                ctx->io[GB_IO_STAT] = ppu->stat;
                ctx->io[GB_IO_LY] = ppu->ly;
                // Enabling a source whose condition already holds can raise the interrupt line at
                // once, so the check follows the new STAT.
                check_stat_interrupt(ppu, ctx, "stat-write");
            }
            break;
        case gb_io_address(GB_IO_SCY): ppu->scy = value; break;
        case gb_io_address(GB_IO_SCX): ppu->scx = value; break;
        case gb_io_address(GB_IO_LY): break;  // LY is read-only
        case gb_io_address(GB_IO_LYC):
            ppu->lyc = value;
            if (lcd_on) {
                // The coincidence bit follows the new LYC immediately, not at the next line. With
                // the LCD off only LYC is stored; switching on makes the comparison.
                ppu->stat = static_cast<u8>((ppu->stat & 0xF8) | (ppu->stat_mode & 3) | ((ppu->ly == value) << 2));
                if (ctx == nullptr) break;
                ctx->io[GB_IO_STAT] = ppu->stat;
                ctx->io[GB_IO_LY] = ppu->ly;
                check_stat_interrupt(ppu, ctx, "lyc-write");
            }
            break;
        // Only the value is kept here; no copy is started in this function.
        case gb_io_address(GB_IO_DMA): ppu->dma = value; break;
        case gb_io_address(GB_IO_BGP): ppu->bgp = value; break;
        case gb_io_address(GB_IO_OBP0): ppu->obp0 = value; break;
        case gb_io_address(GB_IO_OBP1): ppu->obp1 = value; break;
        case gb_io_address(GB_IO_WY): ppu->wy = value; break;
        case gb_io_address(GB_IO_WX): ppu->wx = value; break;
        // Keeps the auto-step flag in bit 7 and the 6-bit index. Bit 6 is not stored, and reads
        // supply it as 1.
        case gb_io_address(GB_IO_BCPS): ppu->bgpi = static_cast<u8>(value & 0xBF); break;
        case gb_io_address(GB_IO_BCPD): write_palette_data(ppu, ppu->bg_palette_ram, &ppu->bgpi, value); break;
        case gb_io_address(GB_IO_OCPS): ppu->obpi = static_cast<u8>(value & 0xBF); break;
        case gb_io_address(GB_IO_OCPD): write_palette_data(ppu, ppu->obj_palette_ram, &ppu->obpi, value); break;
        default: break;
    }

    if (ctx == nullptr) return;
    // The mirror takes the value as read back, not the byte written. A STAT write of 0x40 in mode
    // 0 without coincidence leaves 0x40 in the record but 0xC0 in io.
    const u8 new_value = ppu_read_register(ppu, address);
    if (address <= gb_io_address(GB_IO_WX) || address == gb_io_address(GB_IO_BCPS) || address == gb_io_address(GB_IO_OCPS)) {
        ctx->io[address & 0xFF] = new_value;
    } else if (address == gb_io_address(GB_IO_BCPD)) {
        // A data write may have stepped the index, so it is the index port that is refreshed; the
        // data port's own io byte is left alone.
        ctx->io[GB_IO_BCPS] = static_cast<u8>(ppu->bgpi | 0x40);
    } else {
        ctx->io[GB_IO_OCPS] = static_cast<u8>(ppu->obpi | 0x40);
    }
    if (ctx->ppu_trace_file != nullptr) {
        // The trace gets the values read back before and after, so a write to LY shows the same
        // value twice.
        gbrt_log_ppu_register_write(ctx, address, old_value, new_value, ppu->ly, static_cast<u8>(ppu->mode));
    }
}

void ppu_clear_frame_ready(GBPpu* ppu) {
    if (ppu != nullptr) ppu->frame_ready = 0;
}

// Hands out a pointer into the record itself, not a copy: it lives as long as the record, and its
// pixels change with the next rebuild.
const u32* ppu_get_framebuffer(GBPpu* ppu) { return ppu != nullptr ? ppu->rgb_framebuffer : nullptr; }

u16 resolve_bg_color(GBPpu* ppu, const GBContext* ctx, u8 palette, u8 color_index, u8 bgp) {
    // The DMG palette byte comes from the caller, so a latched value can be used in place of the
    // live register.
    return ppu_bg_colour(ppu, ppu_is_cgb_native(ctx), ppu_is_compat(ctx), palette, color_index, bgp);
}

u16 resolve_obj_color(GBPpu* ppu, const GBContext* ctx, u8 palette, u8 color_index, u8 obp) {
    return ppu_obj_colour(ppu, ppu_is_cgb_native(ctx), ppu_is_compat(ctx), palette, color_index, obp);
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// The rebuild below, sixteen pixels at a time, for processors with AVX2.
[[gnu::target("avx2")]] void rebuild_rgb_frame_avx2(const u16* src, u32* dst) {
    // There is no loop for leftover pixels here, so the frame must divide evenly: 23040 / 16 =
    // 1440 rounds.
    static_assert(GB_LCD_PIXELS % 16 == 0);
    const __m256i field = _mm256_set1_epi16(0x03E0);
    const __m256i scale = _mm256_set1_epi16(16847);
    const __m256i alpha = _mm256_set1_epi16(static_cast<short>(0xFF00));
    for (int i = 0; i < GB_LCD_PIXELS; i += 16) {
        // The unaligned load is required: color_framebuffer sits at offset 0x5A66 of the record,
        // which is not a multiple of 32.
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        // Red lies in bits 0-4, green in 5-9 and blue in 10-14. The shifts bring each to bits 5-9,
        // and the mask also drops bit 15. The multiplication then scales it: 31 becomes 992 x
        // 16847 >> 16 = 255, and 16 becomes 131.
        const __m256i r = _mm256_mulhi_epu16(_mm256_and_si256(_mm256_slli_epi16(c, 5), field), scale);
        const __m256i g = _mm256_mulhi_epu16(_mm256_and_si256(c, field), scale);
        const __m256i b = _mm256_mulhi_epu16(_mm256_and_si256(_mm256_srli_epi16(c, 5), field), scale);
        // Each pixel is built as two 16-bit halves, green and blue here, alpha and red next.
        // Interleaving them low half first yields 0xAARRGGBB in little-endian memory.
        const __m256i low = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
        const __m256i high = _mm256_or_si256(r, alpha);
        // The unpacks work within 128-bit halves: pixels 0-3 and 8-11, 4-7 and 12-15.
        const __m256i a = _mm256_unpacklo_epi16(low, high);
        const __m256i z = _mm256_unpackhi_epi16(low, high);
        // Selector 0x20 joins the lower halves of a and z, pixels 0-7; 0x31 joins the upper
        // halves, pixels 8-15. Without this step the groups of four would be stored out of order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute2x128_si256(a, z, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), _mm256_permute2x128_si256(a, z, 0x31));
    }
}

}  // namespace

// The comma runs the CPU detection set-up before the query. Until this initialiser has run the
// flag is false, so an earlier rebuild takes the baseline path.
const bool ppu_has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
#endif

void ppu_rebuild_rgb_frame(GBPpu* ppu) {
#if defined(__x86_64__) && defined(__GNUC__)
    // Both paths must produce the same pixels, so a change to the conversion belongs in both.
    if (ppu_has_avx2) {
        rebuild_rgb_frame_avx2(ppu->color_framebuffer, ppu->rgb_framebuffer);
        return;
    }
#endif
    ppu_rebuild_rgb_frame_baseline(ppu);
}

void ppu_rebuild_rgb_frame_baseline(GBPpu* ppu) {
    const u16* src = ppu->color_framebuffer;
    u32* dst = ppu->rgb_framebuffer;
    // Shared by the two loops: the scalar one resumes where the vector one stopped, or starts at 0
    // without SSE2.
    int i = 0;
#if defined(__SSE2__)
    // Eight pixels at a time in 16-bit lanes. Each channel is first put at bits 5-9,
    // as 32v; the high half of 32v x 16847 is then floor(v x 255 / 31) for every v
    // in 0..31 (the factor overshoots 255 / 31 by less than 1/31 over the range).
    const __m128i field = _mm_set1_epi16(0x03E0);
    const __m128i scale = _mm_set1_epi16(16847);
    const __m128i alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
#pragma GCC unroll 2
    for (; i + 8 <= GB_LCD_PIXELS; i += 8) {
        __m128i c;
        // memcpy copies 16 bytes, eight pixels, with no alignment demand; neither framebuffer
        // starts on a 16-byte boundary of the record.
        std::memcpy(&c, src + i, 16);
        const __m128i r = _mm_mulhi_epu16(_mm_and_si128(_mm_slli_epi16(c, 5), field), scale);
        const __m128i g = _mm_mulhi_epu16(_mm_and_si128(c, field), scale);
        const __m128i b = _mm_mulhi_epu16(_mm_and_si128(_mm_srli_epi16(c, 5), field), scale);
        const __m128i low = _mm_or_si128(b, _mm_slli_epi16(g, 8));  // green and blue bytes
        const __m128i high = _mm_or_si128(r, alpha);                // alpha and red bytes
        const __m128i first = _mm_unpacklo_epi16(low, high);
        const __m128i second = _mm_unpackhi_epi16(low, high);
        std::memcpy(dst + i, &first, 16);
        std::memcpy(dst + i + 4, &second, 16);
    }
#endif
    // After the SSE2 loop nothing is left, as 23040 is a multiple of 8; without SSE2 this converts
    // the whole frame.
    for (; i < GB_LCD_PIXELS; ++i) dst[i] = ppu_rgb555_to_argb(src[i]);
}
