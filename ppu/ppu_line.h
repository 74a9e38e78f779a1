// Mode-3 helpers shared by the dot step and the drawing shortcuts: the selected
// objects, the window start, object fetch charges and object tile rows.
#pragma once

#include "core/context.h"
#include "core/types.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

namespace ppu_line {

constexpr u32 kMaxSprites = 10;
constexpr u32 kVramBank1 = 0x2000;

// A selected-object count from a restored record may be anything.
inline u32 selected_count(const GBPpu* ppu) {
    return ppu->sprite_count < kMaxSprites ? ppu->sprite_count : kMaxSprites;
}

// The window may still start on this line.
inline bool window_enabled(const GBPpu* ppu, bool native) {
    return ppu->window_y_matched && (ppu->lcdc & 0x20) && ((ppu->lcdc & 0x01) || native) && ppu->wx <= 166;
}

// The pixel at which the window starts for WX.
inline u32 window_start_x(u8 wx) { return wx < 7 ? 0u : wx - 7u; }

// One background or window tile row: the two bit planes and the CGB attributes.
struct TileRow {
    u8 low;
    u8 high;
    u8 attr;
};

// How the unit runs, fixed for a whole call.
struct RunMode {
    bool native;
    bool compat;
};

inline RunMode run_mode(const GBContext* ctx) { return RunMode{ppu_is_cgb_native(ctx), ppu_is_compat(ctx)}; }

// Marks selected object k fetched and returns the dots its fetch costs.
inline u32 charge_object(GBPpu* ppu, u32 k, bool native) {
    ppu->sprites_fetched = static_cast<u16>(ppu->sprites_fetched | (1u << k));
    if (!(ppu->lcdc & 0x02) && !native) return 0;
    u32 column;
    u32 n;
    if (ppu->in_window) {
        column = ppu->window_x;
        n = (column >> 3) + 32;
    } else {
        column = (ppu->sprite_x[k] - 8u + ppu->scx) & 0xFF;
        n = column >> 3;
    }
    u32 cost = 6;
    if (!(ppu->fetched_columns & (u64{1} << n))) {
        if ((column & 7) <= 4) cost += 5 - (column & 7);
        ppu->fetched_columns |= u64{1} << n;
    }
    return cost;
}

inline u32 fetch_position(u32 x) { return x < 8 ? 0u : x - 8; }

// The tile row of selected object k on the current line, its attributes read from
// OAM now (X, Y and the height are those of the selection); false when the line is
// outside the object or the record names no OAM entry.
inline bool object_row(const GBPpu* ppu, const GBContext* ctx, u32 k, bool native, TileRow* out) {
    const u32 index = ppu->sprite_index[k];
    if (index >= 40) return false;
    const u32 height = ppu->sprite_height > 8 ? 16 : 8;
    const u8* entry = ctx->oam + index * 4;
    const u8 attr = entry[3];
    i32 row = static_cast<i32>(ppu->ly) + 16 - ppu->sprite_y[k];
    if (row < 0 || row >= static_cast<i32>(height)) return false;
    if (attr & 0x40) row = static_cast<i32>(height) - 1 - row;
    u32 tile = entry[2];
    if (height == 16) tile &= 0xFE;
    u32 data = tile * 16 + static_cast<u32>(row) * 2;
    if (native && (attr & 0x08)) data += kVramBank1;
    *out = TileRow{ctx->vram[data], ctx->vram[data + 1], attr};
    return true;
}

}  // namespace ppu_line
