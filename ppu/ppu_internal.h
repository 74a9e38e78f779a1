// Helpers shared by the picture unit's modules (registers, timing, rendering).
#pragma once

#include "core/context.h"
#include "core/types.h"
#include "ppu/ppu.h"

// The unit's three ways of running. Anything but model 1 counts as DMG; model 1
// with a compatibility byte other than 0 or 1 is neither native nor compatible.
inline bool ppu_is_cgb_native(const GBContext* ctx) {
    return ctx != nullptr && ctx->config.model == 1 && ctx->config.cgb_compatibility_mode == 0;
}
inline bool ppu_is_compat(const GBContext* ctx) {
    return ctx != nullptr && ctx->config.model == 1 && ctx->config.cgb_compatibility_mode == 1;
}

// The four RGB555 colours of the DMG shades 0 to 3 (dmg_palette_rgb555), for tables
// built at compile time.
constexpr u16 kDmgShadeRgb555[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};

// Word `word` (0..31) of a palette RAM, little-endian.
inline u16 ppu_palette_word(const u8* ram, u32 word) {
    word &= 31;
    return static_cast<u16>(ram[word * 2] | (ram[word * 2 + 1] << 8));
}

// Colour resolution with the run mode already known (see resolve_bg_color and
// resolve_obj_color).
inline u16 ppu_bg_colour(const GBPpu* ppu, bool native, bool compat, u32 palette, u32 color_index, u8 bgp) {
    const u32 shade = (bgp >> ((color_index & 3) * 2)) & 3;
    if (native) return ppu_palette_word(ppu->bg_palette_ram, (palette & 7) * 4 + (color_index & 3));
    if (compat) return ppu_palette_word(ppu->bg_palette_ram, shade);
    return dmg_palette_rgb555[shade];
}
inline u16 ppu_obj_colour(const GBPpu* ppu, bool native, bool compat, u32 palette, u32 color_index, u8 obp) {
    const u32 shade = (obp >> ((color_index & 3) * 2)) & 3;
    if (native) return ppu_palette_word(ppu->obj_palette_ram, (palette & 7) * 4 + (color_index & 3));
    if (compat) return ppu_palette_word(ppu->obj_palette_ram, (palette & 7) * 4 + shade);
    return dmg_palette_rgb555[shade];
}

// Puts the unit in a mode at once: the mode it runs, the mode STAT shows and the
// live interrupt source together.
inline void ppu_enter_mode(GBPpu* ppu, GBPpuMode mode) {
    ppu->mode = mode;
    ppu->stat_mode = static_cast<u8>(mode);
    ppu->irq_mode = static_cast<u8>(mode);
}

// Plain STAT update: mode bits from stat_mode, coincidence from LY == LYC; mirrors
// STAT to FF41 and LY to FF44.
inline void ppu_update_stat(GBPpu* ppu, GBContext* ctx) {
    ppu->stat = static_cast<u8>((ppu->stat & 0xF8) | (ppu->stat_mode & 3) | ((ppu->ly == ppu->lyc) << 2));
    ctx->io[GB_IO_STAT] = ppu->stat;
    ctx->io[GB_IO_LY] = ppu->ly;
}

// A 5-bit channel as 8 bits: floor(v * 255 / 31), which equals (v * 1053) >> 7 for
// every v in 0..31 and vectorises.
inline u32 ppu_expand5(u32 v) { return (v * 1053u) >> 7; }

inline u32 ppu_rgb555_to_argb(u16 c) {
    return 0xFF000000u | (ppu_expand5(c & 31u) << 16) | (ppu_expand5((c >> 5) & 31u) << 8) |
           ppu_expand5((c >> 10) & 31u);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The processor has AVX2: the frame loops take their AVX2 forms.
extern const bool ppu_has_avx2;
#endif

// Rebuilds the whole ARGB8888 frame from the RGB555 frame, with AVX2 where the
// processor has it; the baseline form is what every other processor runs.
void ppu_rebuild_rgb_frame(GBPpu* ppu);
void ppu_rebuild_rgb_frame_baseline(GBPpu* ppu);

// One dot of mode 3 after it has been counted: start delay, stalls, window start,
// object fetch, or one pixel out.
void ppu_dot_step(GBPpu* ppu, GBContext* ctx);

// Mode 3: a call whose dots all fall in the start delay or a stall only counts them
// (STAT shows mode 3 from the third dot). False, with nothing changed, otherwise.
inline bool ppu_pass_waits(GBPpu* ppu, GBContext* ctx, u32 dots) {
    const u32 delay = ppu->draw_start_delay;
    const u32 waits = delay + ppu->fetch_stall;
    if (waits < dots || waits == 0 || ppu->pixel_x >= GB_LCD_WIDTH || ctx->ppu_trace_file != nullptr) return false;
    const u32 from_delay = dots < delay ? dots : delay;
    ppu->draw_start_delay = static_cast<u8>(delay - from_delay);
    ppu->fetch_stall = static_cast<u8>(ppu->fetch_stall - (dots - from_delay));
    ppu->mode_cycles += dots;
    if (ppu->stat_mode != GB_PPU_DRAWING && ppu->mode_cycles >= 3) {
        ppu->stat_mode = GB_PPU_DRAWING;
        ppu_update_stat(ppu, ctx);
    }
    return true;
}

// Mode 3 over the dots left, taking from `dots` what it uses: the waits in bulk,
// the timing event by event (window start, object fetches), and the pixels that
// came out drawn afterwards from whole tile rows (registers, VRAM and OAM cannot
// change within one call, so they are exactly the dot step's). With a picture
// trace open, the dot step for every dot. True once pixel 159 is out.
bool ppu_draw(GBPpu* ppu, GBContext* ctx, u32& dots);


