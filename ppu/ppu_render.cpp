// Line rendering during mode 3: object selection, the per-dot pipeline with its
// start delay, window start and object fetch stalls, pixel choice and colour, and
// the background span fast path.
#include <array>
#include <cstring>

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

// How the unit runs, fixed for a whole call.
struct RunMode {
    bool native;
    bool compat;
};

inline RunMode run_mode(const GBContext* ctx) { return RunMode{ppu_is_cgb_native(ctx), ppu_is_compat(ctx)}; }

// Frame values and colours of the four colour indices of one background palette.
inline void bg_colours(const GBPpu* ppu, RunMode m, u32 palette, u8 value[4], u16 rgb[4]) {
    if (m.native) {
        for (u32 ci = 0; ci < 4; ++ci) {
            value[ci] = static_cast<u8>(ci);
            rgb[ci] = ppu_palette_word(ppu->bg_palette_ram, (palette & 7u) * 4 + ci);
        }
        return;
    }
    const u8 bgp = ppu->bgp;
    for (u32 ci = 0; ci < 4; ++ci) {
        const u32 shade = (bgp >> (ci * 2)) & 3;
        value[ci] = static_cast<u8>(shade);
        rgb[ci] = m.compat ? ppu_palette_word(ppu->bg_palette_ram, shade) : dmg_palette_rgb555[shade];
    }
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

// Object fetch at the current pixel; returns the dots it costs (0: none due).
u32 fetch_objects(GBPpu* ppu, bool native) {
    const u32 count = selected_count(ppu);
    u32 total = 0;
    for (u32 k = 0; k < count; ++k) {
        if (ppu->sprites_fetched & (1u << k)) continue;
        const u32 x = ppu->sprite_x[k];
        if (x >= 168 || fetch_position(x) != ppu->pixel_x) continue;
        total += charge_object(ppu, k, native);
    }
    return total;
}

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
    u32 best_x = 0x100;
    const i32 px = ppu->pixel_x;
    for (u32 k = 0; k < count; ++k) {
        const u32 x = ppu->sprite_x[k];
        const i32 dx = px - (static_cast<i32>(x) - 8);
        if (dx < 0 || dx > 7) continue;
        if (x_order ? x >= best_x : best.color_index != 0) continue;
        TileRow row;
        if (!object_row(ppu, ctx, k, native, &row)) continue;
        const u8 attr = row.attr;
        const u32 bit = (attr & 0x20) ? static_cast<u32>(dx) : 7 - static_cast<u32>(dx);
        const u8 ci = static_cast<u8>((((row.high >> bit) & 1) << 1) | ((row.low >> bit) & 1));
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
    const bool compat = ppu_is_compat(ctx);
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
        store_pixel(ppu, ppu->pixel_x, value, ppu_obj_colour(ppu, native, compat, obj.palette, obj.color_index, obp));
    } else {
        const u8 palette = static_cast<u8>(bg.attr & 7);
        const u8 value = native ? bg_ci : static_cast<u8>((ppu->bgp >> (bg_ci * 2)) & 3);
        store_pixel(ppu, ppu->pixel_x, value, ppu_bg_colour(ppu, native, compat, palette, bg_ci, ppu->bgp));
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

namespace {

// kSpread[b] holds, in byte k, bit 7 - k of b; kSpreadFlip[b] holds bit k. A tile row
// decodes to eight colour indices, byte k for fine position k.
template <bool Flip>
constexpr std::array<u64, 256> make_spread() {
    std::array<u64, 256> t{};
    for (u32 b = 0; b < 256; ++b) {
        u64 v = 0;
        for (u32 k = 0; k < 8; ++k) v |= u64{(b >> (Flip ? k : 7 - k)) & 1u} << (8 * k);
        t[b] = v;
    }
    return t;
}
constexpr std::array<u64, 256> kSpread = make_spread<false>();
constexpr std::array<u64, 256> kSpreadFlip = make_spread<true>();

constexpr u64 kBytes01 = 0x0101010101010101ull;
constexpr u32 kGuard = 8;         // guard bytes around the object overlay's stretch
constexpr u32 kLaneStretch = 16;  // stretches longer than this overlay objects in lanes

inline u64 decode_row(u8 low, u8 high, bool flip) {
    const std::array<u64, 256>& t = flip ? kSpreadFlip : kSpread;
    return t[low] | (t[high] << 1);
}

// One stretch of the background or the window: `count` pixels from map column x0 on
// row y. Writes frame values, colours and, per pixel, the colour index with bit 2
// set where a CGB tile's priority bit holds against objects.
void render_layer(const GBPpu* ppu, const u8* vram, RunMode m, u32 x0, u32 y, bool window, u32 count, u8* shades,
                  u16* colours, u8* info) {
    const u8 lcdc = ppu->lcdc;
    u8 value[4];
    u16 rgb[4];
    bg_colours(ppu, m, 0, value, rgb);
    if (!m.native && !(lcdc & 0x01)) {
        for (u32 i = 0; i < count; ++i) {
            shades[i] = value[0];
            colours[i] = rgb[0];
            info[i] = 0;
        }
        return;
    }
    const u32 map = (lcdc & (window ? 0x40 : 0x08)) ? 0x1C00u : 0x1800u;
    const u32 map_row = map + ((y >> 3) & 31) * 32;
    const bool signed_tiles = !(lcdc & 0x10);
    u32 x = x0;
    u32 i = 0;
    while (i < count) {
        const u32 fine = x & 7;
        const u32 seg = 8 - fine < count - i ? 8 - fine : count - i;
        const u32 map_offset = map_row + ((x >> 3) & 31);
        const u8 tile = vram[map_offset];
        const u8 attr = m.native ? vram[kVramBank1 + map_offset] : 0;
        u32 data = signed_tiles ? static_cast<u32>(0x1000 + static_cast<i8>(tile) * 16) : tile * 16u;
        data += ((attr & 0x40) ? 7 - (y & 7) : (y & 7)) * 2;
        if (attr & 0x08) data += kVramBank1;
        u64 pixels = decode_row(vram[data], vram[data + 1], (attr & 0x20) != 0) >> (8 * fine);
        u8 strong = 0;
        if (m.native) {
            strong = (attr & 0x80) && (lcdc & 0x01) ? 4 : 0;
            for (u32 ci = 0; ci < 4; ++ci) rgb[ci] = ppu_palette_word(ppu->bg_palette_ram, (attr & 7u) * 4 + ci);
        }
        if (seg == 8) {
            // Eight pixels at once: frame values by byte masks, colours one by one.
            u64 values = pixels;
            if (!m.native) {
                const u64 low = (pixels & kBytes01) * 0xFF;
                const u64 high = ((pixels >> 1) & kBytes01) * 0xFF;
                values = (~high & ~low & (value[0] * kBytes01)) | (~high & low & (value[1] * kBytes01)) |
                         (high & ~low & (value[2] * kBytes01)) | (high & low & (value[3] * kBytes01));
            }
            std::memcpy(shades + i, &values, 8);
            const u64 infos = pixels | (strong * kBytes01);
            std::memcpy(info + i, &infos, 8);
#pragma GCC unroll 8
            for (u32 j = 0; j < 8; ++j) colours[i + j] = rgb[(pixels >> (8 * j)) & 3];
        } else {
            for (u32 j = 0; j < seg; ++j, pixels >>= 8) {
                const u32 ci = static_cast<u32>(pixels & 3);
                shades[i + j] = value[ci];
                colours[i + j] = rgb[ci];
                info[i + j] = static_cast<u8>(ci | strong);
            }
        }
        i += seg;
        x = window ? x + seg : ((x + seg) & 0xFF);
    }
}

// Objects over columns [from, to) of the current line, whose background pixels are
// already out: the rule of the dot step. Objects are taken in priority order (X
// order: smaller X first, then OAM order; OAM order on CGB with OPRI 0); the first
// opaque pixel of a column wins it and is shown unless a non-zero background pixel
// holds against it. `Lanes`: eight columns at a time as byte lanes, on buffers with
// kGuard guard bytes on either side of the stretch (long stretches); otherwise
// column by column (the few pixels of a short call).
template <bool Lanes>
void overlay_objects(const GBPpu* ppu, const GBContext* ctx, RunMode m, u32 from, u32 to, u8* shades, u16* colours,
                     const u8* info) {
    const u8 lcdc = ppu->lcdc;
    const bool native = m.native;
    const u32 selected = selected_count(ppu);
    const bool x_order = !native || ppu->opri != 0;
    const i32 first = static_cast<i32>(from);
    const i32 last = static_cast<i32>(to) - 1;
    const u32 width = to - from;

    u8 order[kMaxSprites];
    u32 n = 0;
    for (u32 k = 0; k < selected; ++k) {
        const i32 left = static_cast<i32>(ppu->sprite_x[k]) - 8;
        if (left + 7 < first || left > last) continue;
        u32 at = n++;
        if (x_order) {
            while (at > 0 && ppu->sprite_x[order[at - 1]] > ppu->sprite_x[k]) {
                order[at] = order[at - 1];
                --at;
            }
        }
        order[at] = static_cast<u8>(k);
    }
    if (n == 0) return;

    // Frame values and colours of the object palettes: OBP0/OBP1 (DMG and
    // compatibility mode) or the eight CGB palettes, filled in when first used.
    u8 values[8][4];
    u16 colours_of[8][4];
    u32 palettes_ready = 0;

    // Byte 1 where a higher-priority object has won the column.
    u64 claimed_words[(kGuard + GB_LCD_WIDTH + kGuard) / 8];
    const u32 claimed_span = Lanes ? width + 2 * kGuard : width;
    for (u32 w = 0; w < (claimed_span + 7) / 8; ++w) claimed_words[w] = 0;
    u8* claimed = reinterpret_cast<u8*>(claimed_words) + (Lanes ? kGuard : 0);

    for (u32 o = 0; o < n; ++o) {
        const u32 k = order[o];
        TileRow row;
        if (!object_row(ppu, ctx, k, native, &row)) continue;
        const i32 rel = static_cast<i32>(ppu->sprite_x[k]) - 8 - first;  // column of dx 0
        const u8 attr = row.attr;
        const u64 pixels = decode_row(row.low, row.high, (attr & 0x20) != 0);
        if (pixels == 0) continue;

        const u32 palette = native ? (attr & 7u) : ((attr >> 4) & 1u);
        if (!(palettes_ready & (1u << palette))) {
            palettes_ready |= 1u << palette;
            const u8 obp = palette == 1 ? ppu->obp1 : ppu->obp0;
            for (u32 ci = 1; ci < 4; ++ci) {
                values[palette][ci] = native ? static_cast<u8>(ci) : static_cast<u8>((obp >> (ci * 2)) & 3);
                colours_of[palette][ci] = ppu_obj_colour(ppu, native, m.compat, palette, ci, obp);
            }
        }
        const u8* lut_value = values[palette];
        const u16* lut_rgb = colours_of[palette];
        // Hidden by a non-zero background pixel when the object yields or the tile holds.
        const bool yields = (attr & 0x80) && (!native || (lcdc & 0x01));
        const u32 dx_first = rel < 0 ? static_cast<u32>(-rel) : 0u;
        const u32 dx_end = rel + 8 > static_cast<i32>(width) ? static_cast<u32>(static_cast<i32>(width) - rel) : 8u;

        if constexpr (Lanes) {
            const u64 lanes = (kBytes01 << (8 * dx_first)) & (kBytes01 >> (8 * (8 - dx_end)));
            const u64 opaque = ((pixels | (pixels >> 1)) & kBytes01) & lanes;
            u64 won;
            std::memcpy(&won, claimed + rel, 8);
            const u64 take = opaque & ~won;
            won |= take;
            std::memcpy(claimed + rel, &won, 8);
            u64 bg;
            std::memcpy(&bg, info + rel, 8);
            const u64 nonzero = (bg | (bg >> 1)) & kBytes01;
            const u64 hidden = nonzero & (yields ? kBytes01 : ((bg >> 2) & kBytes01));
            const u64 show = take & ~hidden;
            if (show == 0) continue;
            const u64 mask = show * 0xFF;
            const u64 low = (pixels & kBytes01) * 0xFF;
            const u64 high = ((pixels >> 1) & kBytes01) * 0xFF;
            const u64 object_values = (~high & low & (lut_value[1] * kBytes01)) |
                                      (high & ~low & (lut_value[2] * kBytes01)) |
                                      (high & low & (lut_value[3] * kBytes01));
            u64 old;
            std::memcpy(&old, shades + rel, 8);
            old = (object_values & mask) | (old & ~mask);
            std::memcpy(shades + rel, &old, 8);
            for (u64 bits = show; bits != 0; bits &= bits - 1) {
                const u32 dx = static_cast<u32>(__builtin_ctzll(bits)) >> 3;
                colours[rel + static_cast<i32>(dx)] = lut_rgb[(pixels >> (8 * dx)) & 3];
            }
        } else {
            // Without branches on the pixel data, which tile contents make unpredictable.
            const u32 yield_bit = yields ? 4u : 0u;
            for (u32 dx = dx_first; dx < dx_end; ++dx) {
                const u32 ci = static_cast<u32>((pixels >> (8 * dx)) & 3);
                const u32 slot = static_cast<u32>(rel + static_cast<i32>(dx));
                const u32 take = (ci != 0) & (claimed[slot] == 0);
                claimed[slot] = static_cast<u8>(claimed[slot] | take);
                const u32 bg = info[slot];
                const u32 hidden = ((bg & 3) != 0) & (((bg | yield_bit) & 4) != 0);
                const u32 show = 0u - (take & (hidden ^ 1));  // all ones to show the object
                shades[slot] = static_cast<u8>((lut_value[ci] & show) | (shades[slot] & ~show));
                colours[slot] = static_cast<u16>((lut_rgb[ci] & show) | (colours[slot] & ~show));
            }
        }
    }
}

// Columns [from, to) of the current line: background before window_from, the window
// from there on starting at window column window_x0, objects over both.
void render_columns(GBPpu* ppu, const GBContext* ctx, RunMode m, u32 from, u32 to, u32 window_from, u32 window_x0) {
    if (ppu->ly >= GB_LCD_HEIGHT) return;
    if (to > GB_LCD_WIDTH) to = GB_LCD_WIDTH;
    if (from >= to) return;
    const u32 width = to - from;
    const u32 at = ppu->ly * GB_LCD_WIDTH + from;
    const bool objects = (ppu->lcdc & 0x02) && ppu->sprite_count != 0;
    // Long stretches with objects are composed in guarded buffers, then copied out.
    const bool lanes = objects && width > kLaneStretch;
    u8 shade_store[kGuard + GB_LCD_WIDTH + kGuard];
    u16 colour_store[kGuard + GB_LCD_WIDTH + kGuard];
    u8 info_store[kGuard + GB_LCD_WIDTH + kGuard];
    u8* shades = lanes ? shade_store + kGuard : ppu->framebuffer + at;
    u16* colours = lanes ? colour_store + kGuard : ppu->color_framebuffer + at;
    u8* info = info_store + kGuard;
    const u32 split = window_from < from ? from : (window_from > to ? to : window_from);
    if (split > from) {
        render_layer(ppu, ctx->vram, m, (ppu->scx + from) & 0xFF, (ppu->scy + ppu->ly) & 0xFF, false, split - from,
                     shades, colours, info);
    }
    if (to > split) {
        render_layer(ppu, ctx->vram, m, window_x0 + (split - window_from), ppu->window_line, true, to - split,
                     shades + (split - from), colours + (split - from), info + (split - from));
    }
    if (!objects) return;
    if (!lanes) {
        overlay_objects<false>(ppu, ctx, m, from, to, shades, colours, info);
        return;
    }
    // The lanes read the guard bytes whole (and mask them off): give them values.
    const u64 zero = 0;
    std::memcpy(info_store, &zero, kGuard);
    std::memcpy(info + width, &zero, kGuard);
    std::memcpy(shade_store, &zero, kGuard);
    std::memcpy(shades + width, &zero, kGuard);
    overlay_objects<true>(ppu, ctx, m, from, to, shades, colours, info);
    std::memcpy(ppu->framebuffer + at, shades, width);
    std::memcpy(ppu->color_framebuffer + at, colours, width * sizeof(u16));
}

inline void stat_follows_draw(GBPpu* ppu, GBContext* ctx) {
    if (ppu->stat_mode != 3 && ppu->mode_cycles >= 3) {
        ppu->stat_mode = 3;
        ppu_update_stat(ppu, ctx);
    }
}

// Start delay and stalls pass without any other effect: take them in bulk.
inline bool take_waits(GBPpu* ppu, GBContext* ctx, u32& dots) {
    const u32 waits = static_cast<u32>(ppu->draw_start_delay) + ppu->fetch_stall;
    if (waits == 0 || ppu->pixel_x >= GB_LCD_WIDTH) return false;
    const u32 k = waits < dots ? waits : dots;
    const u32 from_delay = k < ppu->draw_start_delay ? k : ppu->draw_start_delay;
    ppu->draw_start_delay = static_cast<u8>(ppu->draw_start_delay - from_delay);
    ppu->fetch_stall = static_cast<u8>(ppu->fetch_stall - (k - from_delay));
    ppu->mode_cycles += k;
    dots -= k;
    stat_follows_draw(ppu, ctx);
    return true;
}

// Bit k set for every selected object k whose fetch position is px.
inline u32 due_mask(const u8* position, u32 px) {
    u32 mask = 0;
    for (u32 half = 0; half < 2; ++half) {
        u64 v;
        std::memcpy(&v, position + half * 8, 8);
        v ^= kBytes01 * px;  // matching bytes become 0
        const u64 zero = ~(((v & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | v | 0x7F7F7F7F7F7F7F7Full);
        // zero has bit 7 of every matching byte set; gather them.
        mask |= static_cast<u32>(((zero >> 7) * 0x0102040810204080ull) >> 56) << (half * 8);
    }
    return mask;
}

// The dot step for every dot: used while a picture trace is open.
bool draw_dot_by_dot(GBPpu* ppu, GBContext* ctx, u32& dots) {
    while (dots != 0) {
        if (take_waits(ppu, ctx, dots)) continue;
        ++ppu->mode_cycles;
        --dots;
        stat_follows_draw(ppu, ctx);
        ppu_dot_step(ppu, ctx);
        if (ppu->pixel_x >= GB_LCD_WIDTH) return true;
    }
    return false;
}

}  // namespace

void ppu_render_background_span(GBPpu* ppu, GBContext* ctx, u32 count) {
    if (ppu->ly >= GB_LCD_HEIGHT || ppu->pixel_x >= GB_LCD_WIDTH) return;
    const u32 px = ppu->pixel_x;
    if (count > GB_LCD_WIDTH - px) count = GB_LCD_WIDTH - px;
    const u32 at = ppu->ly * GB_LCD_WIDTH + px;
    u8 info[GB_LCD_WIDTH];
    if (ppu->in_window) {
        render_layer(ppu, ctx->vram, run_mode(ctx), ppu->window_x, ppu->window_line, true, count,
                     ppu->framebuffer + at, ppu->color_framebuffer + at, info);
    } else {
        render_layer(ppu, ctx->vram, run_mode(ctx), (ppu->scx + px) & 0xFF, (ppu->scy + ppu->ly) & 0xFF, false, count,
                     ppu->framebuffer + at, ppu->color_framebuffer + at, info);
    }
}

bool ppu_draw(GBPpu* ppu, GBContext* ctx, u32& dots) {
    if (ctx->ppu_trace_file != nullptr) return draw_dot_by_dot(ppu, ctx, dots);

    // Timing first, dot for dot in effect but event by event in fact; the pixels
    // that came out are drawn afterwards in one stretch, since nothing they depend
    // on changes within the call.
    const RunMode m = run_mode(ctx);
    const u32 first_pixel = ppu->pixel_x;
    // Fetch positions (0..159) of the objects still to be fetched, as bits; listed
    // when the first pixel decision of the call comes up.
    u64 pending[3] = {0, 0, 0};
    u8 position[16];  // fetch position per selected object, 0xFF: none
    const u32 count = selected_count(ppu);
    bool listed = count == 0;
    u32 window_from = ppu->in_window ? first_pixel : 0x100;
    u32 window_x0 = ppu->window_x;
    bool ended = false;
    while (dots != 0) {
        if (take_waits(ppu, ctx, dots)) continue;
        if (!listed) {
            listed = true;
            std::memset(position, 0xFF, sizeof(position));
            for (u32 k = 0; k < count; ++k) {
                const u32 x = ppu->sprite_x[k];
                if (x >= 168) continue;
                position[k] = static_cast<u8>(fetch_position(x));
                if (ppu->sprites_fetched & (1u << k)) continue;
                pending[position[k] >> 6] |= u64{1} << (position[k] & 63);
            }
        }
        const u32 px = ppu->pixel_x;
        if (px >= GB_LCD_WIDTH) {  // a restored record past the last pixel
            ++ppu->mode_cycles;
            --dots;
            stat_follows_draw(ppu, ctx);
            ppu_dot_step(ppu, ctx);
            ended = true;
            break;
        }
        const bool window_pending = !ppu->in_window && window_enabled(ppu, m.native);
        const u32 window_start = window_pending ? window_start_x(ppu->wx) : 0x100;
        if (window_start == px) {
            ppu->in_window = 1;
            ppu->window_drawn = 1;
            ppu->window_triggered = 1;
            ppu->window_x = static_cast<u8>(ppu->wx < 7 ? 7 - ppu->wx : 0);
            ppu->fetch_stall = (ppu->wx == 0 && (ppu->scx & 7) != 0) ? 4 : 5;
            window_from = px;
            window_x0 = ppu->window_x;
            ++ppu->mode_cycles;
            --dots;
            stat_follows_draw(ppu, ctx);
            take_waits(ppu, ctx, dots);
            continue;
        }
        u32 next_event = GB_LCD_WIDTH;
        if (window_start > px && window_start < next_event) next_event = window_start;
        if (pending[px >> 6] & (u64{1} << (px & 63))) {
            pending[px >> 6] &= ~(u64{1} << (px & 63));
            u32 cost = 0;
            u32 due = due_mask(position, px) & ~static_cast<u32>(ppu->sprites_fetched);
            while (due != 0) {
                const u32 k = static_cast<u32>(__builtin_ctz(due));
                due &= due - 1;
                cost += charge_object(ppu, k, m.native);
            }
            if (cost != 0) {
                ppu->fetch_stall = static_cast<u8>(cost - 1);
                ++ppu->mode_cycles;
                --dots;
                stat_follows_draw(ppu, ctx);
                if (!take_waits(ppu, ctx, dots) || ppu->fetch_stall != 0) continue;
            }
        }
        for (u32 w = px >> 6; w < 3; ++w) {
            u64 bits = pending[w];
            if (w == (px >> 6)) bits &= ~u64{0} << (px & 63);
            if (bits != 0) {
                const u32 at = w * 64 + static_cast<u32>(__builtin_ctzll(bits));
                if (at < next_event) next_event = at;
                break;
            }
        }
        u32 run = next_event - px;
        if (dots < run) run = dots;
        ppu->pixel_x = static_cast<u16>(px + run);
        if (ppu->in_window) ppu->window_x = static_cast<u8>(ppu->window_x + run);
        ppu->mode_cycles += run;
        dots -= run;
        stat_follows_draw(ppu, ctx);
        if (ppu->pixel_x >= GB_LCD_WIDTH) {
            ended = true;
            break;
        }
    }
    render_columns(ppu, ctx, m, first_pixel, ppu->pixel_x, window_from, window_x0);
    return ended;
}
