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

// Plain STAT update: mode bits from stat_mode, coincidence from LY == LYC; mirrors
// STAT to FF41 and LY to FF44.
inline void ppu_update_stat(GBPpu* ppu, GBContext* ctx) {
    ppu->stat = static_cast<u8>((ppu->stat & 0xF8) | (ppu->stat_mode & 3) | ((ppu->ly == ppu->lyc) << 2));
    ctx->io[0x41] = ppu->stat;
    ctx->io[0x44] = ppu->ly;
}

// A 5-bit channel as 8 bits: floor(v * 255 / 31).
inline u32 ppu_expand5(u32 v) { return (v * 255u) / 31u; }

inline u32 ppu_rgb555_to_argb(u16 c) {
    return 0xFF000000u | (ppu_expand5(c & 31u) << 16) | (ppu_expand5((c >> 5) & 31u) << 8) |
           ppu_expand5((c >> 10) & 31u);
}

// Rebuilds the whole ARGB8888 frame from the RGB555 frame.
void ppu_rebuild_rgb_frame(GBPpu* ppu);

// One dot of mode 3 after it has been counted: start delay, stalls, window start,
// object fetch, or one pixel out.
void ppu_dot_step(GBPpu* ppu, GBContext* ctx);

// Span fast path: the number of background pixels that may be output in one step
// with `dots` dots left in the call, or 0 when the dot step must run.
u32 ppu_span_length(const GBPpu* ppu, const GBContext* ctx, u32 dots);
