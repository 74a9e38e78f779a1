// Line rendering during mode 3: object selection, the per-dot pipeline with its
// start delay, window start and object fetch stalls, pixel choice and colour, and
// the background span fast path.
#include "core/context.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

namespace {

constexpr u32 kMaxSprites = 10;
constexpr u32 kVramBank1 = 0x2000;

// A selected-object count from a restored record may be anything.
inline u32 selected_count(const GBPpu* ppu) {
    return ppu->sprite_count < kMaxSprites ? ppu->sprite_count : kMaxSprites;
}

inline bool window_enabled(const GBPpu* ppu, bool native) {
    return ppu->window_y_matched && (ppu->lcdc & 0x20) && ((ppu->lcdc & 0x01) || native) && ppu->wx <= 166;
}

inline u32 window_start_x(u8 wx) { return wx < 7 ? 0u : wx - 7u; }

// One background or window tile row: the two bit planes and the CGB attributes.
struct TileRow {
    u8 low;
    u8 high;
    u8 attr;
};

// Fetches the tile row under map coordinate (x, y) of the current layer.
inline TileRow fetch_tile_row(const GBPpu* ppu, const u8* vram, bool native, u32 x, u32 y, bool window) {
    const u8 lcdc = ppu->lcdc;
    const u32 map = (lcdc & (window ? 0x40 : 0x08)) ? 0x1C00u : 0x1800u;
    const u32 map_offset = map + ((y >> 3) & 31) * 32 + ((x >> 3) & 31);
    const u8 tile = vram[map_offset];
    const u8 attr = native ? vram[kVramBank1 + map_offset] : 0;
    u32 data = (lcdc & 0x10) ? tile * 16u : static_cast<u32>(0x1000 + static_cast<i8>(tile) * 16);
    const u32 row = (attr & 0x40) ? 7 - (y & 7) : (y & 7);
    data += row * 2;
    if (attr & 0x08) data += kVramBank1;
    return TileRow{vram[data], vram[data + 1], attr};
}

inline u8 tile_pixel(const TileRow& row, u32 x) {
    const u32 bit = (row.attr & 0x20) ? (x & 7) : 7 - (x & 7);
    return static_cast<u8>((((row.high >> bit) & 1) << 1) | ((row.low >> bit) & 1));
}

// Background or window colour index and attributes at the current pixel.
inline TileRow current_tile_row(const GBPpu* ppu, const GBContext* ctx, bool native, u32* x_out) {
    if (ppu->in_window) {
        *x_out = ppu->window_x;
        return fetch_tile_row(ppu, ctx->vram, native, ppu->window_x, ppu->window_line, true);
    }
    const u32 x = (ppu->scx + ppu->pixel_x) & 0xFF;
    const u32 y = (ppu->scy + ppu->ly) & 0xFF;
    *x_out = x;
    return fetch_tile_row(ppu, ctx->vram, native, x, y, false);
}

// Object fetch at the current pixel; returns the dots it costs (0: none due).
u32 fetch_objects(GBPpu* ppu, bool native) {
    const u32 count = selected_count(ppu);
    u32 total = 0;
    for (u32 k = 0; k < count; ++k) {
        if (ppu->sprites_fetched & (1u << k)) continue;
        const u32 x = ppu->sprite_x[k];
        if (x >= 168 || (x < 8 ? 0u : x - 8) != ppu->pixel_x) continue;
        ppu->sprites_fetched = static_cast<u16>(ppu->sprites_fetched | (1u << k));
        if (!(ppu->lcdc & 0x02) && !native) continue;
        u32 column;
        u32 n;
        if (ppu->in_window) {
            column = ppu->window_x;
            n = (column >> 3) + 32;
        } else {
            column = (x - 8 + ppu->scx) & 0xFF;
            n = column >> 3;
        }
        if (!(ppu->fetched_columns & (u64{1} << n))) {
            if ((column & 7) <= 4) total += 5 - (column & 7);
            ppu->fetched_columns |= u64{1} << n;
        }
        total += 6;
    }
    return total;
}

struct ObjectPixel {
    u8 color_index;  // 0: none
    u8 palette;
    u8 attr;
};

// The winning opaque object pixel at the current pixel, if any.
ObjectPixel object_pixel(const GBPpu* ppu, const GBContext* ctx, bool native) {
    ObjectPixel best{0, 0, 0};
    const u32 count = selected_count(ppu);
    const bool x_order = !native || ppu->opri != 0;
    const u32 height = ppu->sprite_height > 8 ? 16 : 8;
    u32 best_x = 0x100;
    const i32 px = ppu->pixel_x;
    for (u32 k = 0; k < count; ++k) {
        const u32 x = ppu->sprite_x[k];
        const i32 dx = px - (static_cast<i32>(x) - 8);
        if (dx < 0 || dx > 7) continue;
        if (x_order ? x >= best_x : best.color_index != 0) continue;
        const u32 index = ppu->sprite_index[k];
        if (index >= 40) continue;
        const u8* entry = ctx->oam + index * 4;
        const u8 attr = entry[3];
        i32 row = static_cast<i32>(ppu->ly) + 16 - ppu->sprite_y[k];
        if (row < 0 || row >= static_cast<i32>(height)) continue;
        if (attr & 0x40) row = static_cast<i32>(height) - 1 - row;
        u32 tile = entry[2];
        if (height == 16) tile &= 0xFE;
        u32 data = tile * 16 + static_cast<u32>(row) * 2;
        if (native && (attr & 0x08)) data += kVramBank1;
        const u32 bit = (attr & 0x20) ? static_cast<u32>(dx) : 7 - static_cast<u32>(dx);
        const u8 ci = static_cast<u8>((((ctx->vram[data + 1] >> bit) & 1) << 1) | ((ctx->vram[data] >> bit) & 1));
        if (ci == 0) continue;
        best.color_index = ci;
        best.attr = attr;
        best.palette = native ? static_cast<u8>(attr & 7) : static_cast<u8>((attr >> 4) & 1);
        best_x = x;
    }
    return best;
}

inline void store_pixel(GBPpu* ppu, u32 x, u8 value, u16 color) {
    if (x >= GB_LCD_WIDTH || ppu->ly >= GB_LCD_HEIGHT) return;
    const u32 at = ppu->ly * GB_LCD_WIDTH + x;
    ppu->framebuffer[at] = value;
    ppu->color_framebuffer[at] = color;
}

void output_pixel(GBPpu* ppu, GBContext* ctx, bool native) {
    TileRow bg{0, 0, 0};
    u8 bg_ci = 0;
    if (native || (ppu->lcdc & 0x01)) {
        u32 x;
        bg = current_tile_row(ppu, ctx, native, &x);
        bg_ci = tile_pixel(bg, x);
    }

    ObjectPixel obj{0, 0, 0};
    if ((ppu->lcdc & 0x02) && ppu->sprite_count != 0) obj = object_pixel(ppu, ctx, native);

    bool show_object = false;
    if (obj.color_index != 0) {
        if (bg_ci == 0) {
            show_object = true;
        } else if (native) {
            show_object = !((ppu->lcdc & 0x01) && ((bg.attr & 0x80) || (obj.attr & 0x80)));
        } else {
            show_object = !(obj.attr & 0x80);
        }
    }

    if (show_object) {
        const u8 obp = obj.palette == 1 ? ppu->obp1 : ppu->obp0;
        const u8 value = native ? obj.color_index : static_cast<u8>((obp >> (obj.color_index * 2)) & 3);
        store_pixel(ppu, ppu->pixel_x, value, resolve_obj_color(ppu, ctx, obj.palette, obj.color_index, obp));
    } else {
        const u8 palette = static_cast<u8>(bg.attr & 7);
        const u8 value = native ? bg_ci : static_cast<u8>((ppu->bgp >> (bg_ci * 2)) & 3);
        store_pixel(ppu, ppu->pixel_x, value, resolve_bg_color(ppu, ctx, palette, bg_ci, ppu->bgp));
    }
    ++ppu->pixel_x;
    if (ppu->in_window) ++ppu->window_x;
}

}  // namespace

void ppu_begin_dot_transfer(GBPpu* ppu, GBContext* ctx) {
    ppu->latched_lcdc = ppu->lcdc;
    ppu->latched_scy = ppu->scy;
    ppu->latched_scx = ppu->scx;
    ppu->latched_bgp = ppu->bgp;
    ppu->latched_obp0 = ppu->obp0;
    ppu->latched_obp1 = ppu->obp1;
    ppu->latched_wy = ppu->wy;
    ppu->latched_wx = ppu->wx;
    ppu->sprite_height = (ppu->lcdc & 0x04) ? 16 : 8;

    u32 count = 0;
    const i32 ly = ppu->ly;
    for (u32 i = 0; i < 40 && count < kMaxSprites; ++i) {
        const u8* entry = ctx->oam + i * 4;
        const i32 top = static_cast<i32>(entry[0]) - 16;
        if (top <= ly && ly < top + ppu->sprite_height) {
            ppu->sprite_index[count] = static_cast<u8>(i);
            ppu->sprite_x[count] = entry[1];
            ppu->sprite_y[count] = entry[0];
            ++count;
        }
    }
    ppu->sprite_count = static_cast<u8>(count);

    ppu->mode_cycles = 0;
    ppu->draw_dots = 0;
    ppu->pixel_x = 0;
    ppu->draw_start_delay = static_cast<u8>((ppu->scx & 7) + 12);
    ppu->fetch_stall = 0;
    ppu->sprites_fetched = 0;
    ppu->fetched_columns = 0;
    ppu->in_window = 0;
    ppu->window_drawn = 0;
    ppu->window_x = 0;
    if (ppu->ly == ppu->wy) ppu->window_y_matched = 1;
}

void ppu_dot_step(GBPpu* ppu, GBContext* ctx) {
    if (ppu->draw_start_delay > 0) {
        --ppu->draw_start_delay;
        return;
    }
    if (ppu->fetch_stall > 0) {
        --ppu->fetch_stall;
        return;
    }
    const bool native = ppu_is_cgb_native(ctx);

    if (!ppu->in_window && window_enabled(ppu, native) && ppu->pixel_x == window_start_x(ppu->wx)) {
        ppu->in_window = 1;
        ppu->window_drawn = 1;
        ppu->window_triggered = 1;
        ppu->window_x = static_cast<u8>(ppu->wx < 7 ? 7 - ppu->wx : 0);
        ppu->fetch_stall = (ppu->wx == 0 && (ppu->scx & 7) != 0) ? 4 : 5;
        return;
    }

    if (ppu->sprite_count != 0) {
        const u32 cost = fetch_objects(ppu, native);
        if (cost != 0) {
            ppu->fetch_stall = static_cast<u8>(cost - 1);
            return;
        }
    }

    output_pixel(ppu, ctx, native);
}

u32 ppu_span_length(const GBPpu* ppu, const GBContext* ctx, u32 dots) {
    if (dots < 2 || ppu->draw_start_delay != 0 || ppu->fetch_stall != 0 || ppu->stat_mode != 3 ||
        ppu->sprite_count != 0 || ctx->ppu_trace_file != nullptr || ppu->pixel_x > 158) {
        return 0;
    }
    u32 n = 159u - ppu->pixel_x;
    if (dots < n) n = dots;
    u32 column;
    if (ppu->in_window) {
        column = ppu->window_x;
    } else {
        column = (ppu->pixel_x + ppu->scx) & 0xFF;
        if (window_enabled(ppu, ppu_is_cgb_native(ctx))) {
            const u32 start = window_start_x(ppu->wx);
            if (start == ppu->pixel_x) return 0;
            if (start > ppu->pixel_x && start - ppu->pixel_x < n) n = start - ppu->pixel_x;
        }
    }
    const u32 to_boundary = 8 - (column & 7);
    const u32 span = n < to_boundary ? n : to_boundary;
    return span < 2 ? 0 : span;
}

void ppu_render_background_span(GBPpu* ppu, GBContext* ctx, u32 count) {
    if (ppu->ly >= GB_LCD_HEIGHT || ppu->pixel_x >= GB_LCD_WIDTH) return;
    const u32 room = static_cast<u32>(GB_LCD_WIDTH) - ppu->pixel_x;
    if (count > room) count = room;
    const bool native = ppu_is_cgb_native(ctx);
    TileRow row{0, 0, 0};
    u32 x = 0;
    const bool blank = !native && !(ppu->lcdc & 0x01);
    if (!blank) row = current_tile_row(ppu, ctx, native, &x);
    const u8 palette = static_cast<u8>(row.attr & 7);
    const u32 at = ppu->ly * GB_LCD_WIDTH + ppu->pixel_x;
    for (u32 i = 0; i < count; ++i) {
        const u8 ci = blank ? 0 : tile_pixel(row, x + i);
        ppu->framebuffer[at + i] = native ? ci : static_cast<u8>((ppu->bgp >> (ci * 2)) & 3);
        ppu->color_framebuffer[at + i] = resolve_bg_color(ppu, ctx, palette, ci, ppu->bgp);
    }
}
