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
    const u8 bgp = ppu->bgp;
    for (u32 ci = 0; ci < 4; ++ci) {
        value[ci] = m.native ? static_cast<u8>(ci) : static_cast<u8>((bgp >> (ci * 2)) & 3);
        rgb[ci] = ppu_bg_colour(ppu, m.native, m.compat, palette & 7u, ci, bgp);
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

inline u64 decode_row(const TileRow& row) {
    const std::array<u64, 256>& t = (row.attr & 0x20) ? kSpreadFlip : kSpread;
    return t[row.low] | (t[row.high] << 1);
}

// State of one mode-3 pass of ppu_tick: registers, VRAM and OAM are fixed for it.
struct DrawPass {
    RunMode m;
    bool lut_ready;
    u8 bg_value[4];  // background LUT for DMG and compatibility mode
    u16 bg_rgb[4];
    bool fetches_listed;
    u32 fetch_count;  // objects not yet fetched, by fetch position (stable)
    u32 fetch_cursor;
    u8 fetch_pos[kMaxSprites];
    u8 fetch_object[kMaxSprites];
    bool objects_built;
    u32 objects_begin;  // object pixels known for columns [begin, end)
    u32 objects_end;
    u64 obj_present[3];          // bit per column: an opaque object pixel wins there
    u8 obj_weak[GB_LCD_WIDTH];  // 1: the object yields to a non-zero background pixel
    u8 obj_value[GB_LCD_WIDTH];
    u16 obj_rgb[GB_LCD_WIDTH];
};

void fill_bg_lut(const GBPpu* ppu, DrawPass& pass) {
    pass.lut_ready = true;
    const u8 bgp = ppu->bgp;
    for (u32 ci = 0; ci < 4; ++ci) {
        const u32 shade = (bgp >> (ci * 2)) & 3;
        pass.bg_value[ci] = pass.m.native ? static_cast<u8>(ci) : static_cast<u8>(shade);
        pass.bg_rgb[ci] = pass.m.compat ? ppu_palette_word(ppu->bg_palette_ram, shade) : dmg_palette_rgb555[shade];
    }
}

// The winning object pixel of every column in [begin, end): the rule of the dot step
// (X order or OAM order, colour index 0 transparent), worked out object by object.
void build_objects(const GBPpu* ppu, const GBContext* ctx, DrawPass& pass, u32 begin, u32 end) {
    pass.objects_built = true;
    pass.objects_begin = begin;
    pass.objects_end = end;
    pass.obj_present[0] = pass.obj_present[1] = pass.obj_present[2] = 0;
    const u8 lcdc = ppu->lcdc;
    if (!(lcdc & 0x02)) return;
    const bool native = pass.m.native;
    u8 best_x[GB_LCD_WIDTH];
    const u32 selected = selected_count(ppu);
    const bool x_order = !native || ppu->opri != 0;
    const u32 height = ppu->sprite_height > 8 ? 16 : 8;
    const i32 first = static_cast<i32>(begin);
    const i32 last = static_cast<i32>(end) - 1;
    for (u32 k = 0; k < selected; ++k) {
        const u32 x = ppu->sprite_x[k];
        const i32 left = static_cast<i32>(x) - 8;
        const i32 from = left > first ? left : first;
        const i32 to = left + 7 < last ? left + 7 : last;
        if (from > to) continue;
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
        u64 pixels = decode_row(TileRow{ctx->vram[data], ctx->vram[data + 1], static_cast<u8>(attr & 0x20)});
        pixels >>= 8 * (from - left);
        if (pixels == 0) continue;

        const u8 palette = native ? static_cast<u8>(attr & 7) : static_cast<u8>((attr >> 4) & 1);
        const u8 obp = palette == 1 ? ppu->obp1 : ppu->obp0;
        u8 value[4];
        u16 rgb[4];
        for (u32 ci = 1; ci < 4; ++ci) {
            value[ci] = native ? static_cast<u8>(ci) : static_cast<u8>((obp >> (ci * 2)) & 3);
            rgb[ci] = ppu_obj_colour(ppu, native, pass.m.compat, palette, ci, obp);
        }
        const u8 weak = (attr & 0x80) && (!native || (lcdc & 0x01)) ? 1 : 0;
        for (u32 slot = static_cast<u32>(from - first); slot <= static_cast<u32>(to - first); ++slot, pixels >>= 8) {
            const u32 ci = static_cast<u32>(pixels & 3);
            if (ci == 0) continue;
            u64& word = pass.obj_present[slot >> 6];
            const u64 bit = u64{1} << (slot & 63);
            if ((word & bit) && (!x_order || best_x[slot] <= x)) continue;
            word |= bit;
            pass.obj_weak[slot] = weak;
            pass.obj_value[slot] = value[ci];
            pass.obj_rgb[slot] = rgb[ci];
            best_x[slot] = static_cast<u8>(x);
        }
    }
}

// Outputs `count` pixels from pixel_x on, one per dot, with no window start or
// object fetch due among them; object pixels come from the pass when `Objects`.
template <bool Objects>
void render_run(GBPpu* ppu, const GBContext* ctx, DrawPass& pass, u32 count) {
    if (ppu->ly >= GB_LCD_HEIGHT || ppu->pixel_x >= GB_LCD_WIDTH) return;
    if (!pass.lut_ready) fill_bg_lut(ppu, pass);
    const u32 px0 = ppu->pixel_x;
    const u32 room = static_cast<u32>(GB_LCD_WIDTH) - px0;
    if (count > room) count = room;
    const bool native = pass.m.native;
    const u8 lcdc = ppu->lcdc;
    const bool blank = !native && !(lcdc & 0x01);
    const bool window = ppu->in_window != 0;
    u32 x = window ? ppu->window_x : ((ppu->scx + px0) & 0xFF);
    const u32 y = window ? ppu->window_line : ((ppu->scy + ppu->ly) & 0xFF);
    u8* shades = ppu->framebuffer + ppu->ly * GB_LCD_WIDTH + px0;
    u16* colours = ppu->color_framebuffer + ppu->ly * GB_LCD_WIDTH + px0;

    u8 value[4] = {pass.bg_value[0], pass.bg_value[1], pass.bg_value[2], pass.bg_value[3]};
    u16 rgb[4] = {pass.bg_rgb[0], pass.bg_rgb[1], pass.bg_rgb[2], pass.bg_rgb[3]};
    // Background colour index per pixel, bit 2 set where a CGB tile's priority holds.
    u8 bg_info[Objects ? GB_LCD_WIDTH : 1];
    u32 i = 0;
    while (i < count) {
        const u32 fine = x & 7;
        const u32 seg = 8 - fine < count - i ? 8 - fine : count - i;
        u64 pixels = 0;
        u8 strong = 0;
        if (!blank) {
            const TileRow row = fetch_tile_row(ppu, ctx->vram, native, x, y, window);
            pixels = decode_row(row) >> (8 * fine);
            if (native) {
                strong = (row.attr & 0x80) && (lcdc & 0x01) ? 4 : 0;
                for (u32 ci = 0; ci < 4; ++ci) rgb[ci] = ppu_palette_word(ppu->bg_palette_ram, (row.attr & 7u) * 4 + ci);
            }
        }
        const auto put = [&](u32 at, u32 bg) {
            shades[at] = value[bg];
            colours[at] = rgb[bg];
            if constexpr (Objects) bg_info[at] = static_cast<u8>(bg | strong);
        };
        if (seg == 8) {
#pragma GCC unroll 8
            for (u32 j = 0; j < 8; ++j) put(i + j, static_cast<u32>((pixels >> (8 * j)) & 3));
        } else {
            for (u32 j = 0; j < seg; ++j) put(i + j, static_cast<u32>((pixels >> (8 * j)) & 3));
        }
        i += seg;
        x = window ? x + seg : ((x + seg) & 0xFF);
    }

    if constexpr (Objects) {
        // Object pixels over the run: columns [px0, px0 + count) of the line.
        const u32 first = px0 - pass.objects_begin;
        const u32 last = first + count;  // exclusive
        for (u32 w = first >> 6; w <= (last - 1) >> 6; ++w) {
            u64 bits = pass.obj_present[w];
            const u32 base = w << 6;
            if (base < first) bits &= ~u64{0} << (first - base);
            if (last - base < 64) bits &= (u64{1} << (last - base)) - 1;
            while (bits != 0) {
                const u32 slot = base + static_cast<u32>(__builtin_ctzll(bits));
                bits &= bits - 1;
                const u32 j = slot - first;
                const u8 info = bg_info[j];
                if ((info & 3) != 0 && (pass.obj_weak[slot] | (info >> 2))) continue;
                shades[j] = pass.obj_value[slot];
                colours[j] = pass.obj_rgb[slot];
            }
        }
    }
}

u32 span_length(const GBPpu* ppu, RunMode m, u32 dots) {
    u32 n = 159u - ppu->pixel_x;
    if (dots < n) n = dots;
    u32 column;
    if (ppu->in_window) {
        column = ppu->window_x;
    } else {
        column = (ppu->pixel_x + ppu->scx) & 0xFF;
        if (window_enabled(ppu, m.native)) {
            const u32 start = window_start_x(ppu->wx);
            if (start == ppu->pixel_x) return 0;
            if (start > ppu->pixel_x && start - ppu->pixel_x < n) n = start - ppu->pixel_x;
        }
    }
    const u32 to_boundary = 8 - (column & 7);
    const u32 span = n < to_boundary ? n : to_boundary;
    return span < 2 ? 0 : span;
}

// Lists the objects still to be fetched on this line by fetch position.
void list_fetches(const GBPpu* ppu, DrawPass& pass) {
    pass.fetches_listed = true;
    pass.fetch_cursor = 0;
    u32 n = 0;
    const u32 count = selected_count(ppu);
    for (u32 k = 0; k < count; ++k) {
        if (ppu->sprites_fetched & (1u << k)) continue;
        const u32 x = ppu->sprite_x[k];
        if (x >= 168) continue;
        const u8 pos = static_cast<u8>(fetch_position(x));
        u32 at = n++;
        while (at > 0 && pass.fetch_pos[at - 1] > pos) {
            pass.fetch_pos[at] = pass.fetch_pos[at - 1];
            pass.fetch_object[at] = pass.fetch_object[at - 1];
            --at;
        }
        pass.fetch_pos[at] = pos;
        pass.fetch_object[at] = static_cast<u8>(k);
    }
    pass.fetch_count = n;
}

// The next listed fetch at or after pixel_x that is still due (count if none).
inline u32 next_fetch(const GBPpu* ppu, DrawPass& pass) {
    if (!pass.fetches_listed) list_fetches(ppu, pass);
    u32 c = pass.fetch_cursor;
    while (c < pass.fetch_count &&
           (pass.fetch_pos[c] < ppu->pixel_x ||
            (pass.fetch_pos[c] == ppu->pixel_x && (ppu->sprites_fetched & (1u << pass.fetch_object[c]))))) {
        ++c;
    }
    pass.fetch_cursor = c;
    return c;
}

// Pixels that can be output from pixel_x on before a window start or an object
// fetch is due; 0 when one is due now.
u32 object_run_length(const GBPpu* ppu, DrawPass& pass, u32 dots) {
    const u32 px = ppu->pixel_x;
    u32 n = 159u - px;
    if (dots < n) n = dots;
    if (!ppu->in_window && window_enabled(ppu, pass.m.native)) {
        const u32 start = window_start_x(ppu->wx);
        if (start == px) return 0;
        if (start > px && start - px < n) n = start - px;
    }
    const u32 c = next_fetch(ppu, pass);
    if (c < pass.fetch_count) {
        const u32 at = pass.fetch_pos[c];
        if (at == px) return 0;
        if (at - px < n) n = at - px;
    }
    return n;
}

// The fetches due at pixel_x when no window starts there; returns their cost.
u32 fetch_due_objects(GBPpu* ppu, DrawPass& pass) {
    u32 total = 0;
    for (u32 c = next_fetch(ppu, pass); c < pass.fetch_count && pass.fetch_pos[c] == ppu->pixel_x; ++c) {
        const u32 k = pass.fetch_object[c];
        if (!(ppu->sprites_fetched & (1u << k))) total += charge_object(ppu, k, pass.m.native);
    }
    return total;
}

void init_pass(const GBContext* ctx, DrawPass& pass) {
    pass.m = run_mode(ctx);
    pass.lut_ready = false;
    pass.fetches_listed = false;
    pass.objects_built = false;
    pass.objects_begin = 0;
    pass.objects_end = 0;
}

}  // namespace

void ppu_render_background_span(GBPpu* ppu, GBContext* ctx, u32 count) {
    DrawPass pass;
    init_pass(ctx, pass);
    render_run<false>(ppu, ctx, pass, count);
}

bool ppu_draw(GBPpu* ppu, GBContext* ctx, u32& dots) {
    DrawPass pass;
    init_pass(ctx, pass);
    const bool fast = ctx->ppu_trace_file == nullptr;
    while (dots != 0) {
        // Start delay and stalls pass without any other effect: take them in bulk.
        const u32 waits = static_cast<u32>(ppu->draw_start_delay) + ppu->fetch_stall;
        if (waits != 0 && ppu->pixel_x < GB_LCD_WIDTH) {
            const u32 k = waits < dots ? waits : dots;
            const u32 from_delay = k < ppu->draw_start_delay ? k : ppu->draw_start_delay;
            ppu->draw_start_delay = static_cast<u8>(ppu->draw_start_delay - from_delay);
            ppu->fetch_stall = static_cast<u8>(ppu->fetch_stall - (k - from_delay));
            ppu->mode_cycles += k;
            dots -= k;
            if (ppu->stat_mode != 3 && ppu->mode_cycles >= 3) {
                ppu->stat_mode = 3;
                ppu_update_stat(ppu, ctx);
            }
            continue;
        }

        if (fast && ppu->stat_mode == 3 && ppu->pixel_x <= 158) {
            u32 run = 0;
            if (ppu->sprite_count == 0) {
                if (dots >= 2) run = span_length(ppu, pass.m, dots);
                if (run != 0) render_run<false>(ppu, ctx, pass, run);
            } else {
                run = object_run_length(ppu, pass, dots);
                if (run == 0 && (ppu->in_window || !window_enabled(ppu, pass.m.native) ||
                                 window_start_x(ppu->wx) != ppu->pixel_x)) {
                    // Only object fetches are due here: the dot step's fetch, inline.
                    const u32 cost = fetch_due_objects(ppu, pass);
                    if (cost != 0) {
                        ++ppu->mode_cycles;
                        --dots;
                        ppu->fetch_stall = static_cast<u8>(cost - 1);
                        continue;
                    }
                }
                if (run != 0) {
                    if (!pass.objects_built) {
                        const u32 end = ppu->pixel_x + dots;
                        build_objects(ppu, ctx, pass, ppu->pixel_x, end < GB_LCD_WIDTH ? end : GB_LCD_WIDTH);
                    }
                    render_run<true>(ppu, ctx, pass, run);
                }
            }
            if (run != 0) {
                ppu->pixel_x = static_cast<u16>(ppu->pixel_x + run);
                if (ppu->in_window) ppu->window_x = static_cast<u8>(ppu->window_x + run);
                ppu->mode_cycles += run;
                dots -= run;
                continue;
            }
        }

        ++ppu->mode_cycles;
        --dots;
        if (ppu->stat_mode != 3 && ppu->mode_cycles >= 3) {
            ppu->stat_mode = 3;
            ppu_update_stat(ppu, ctx);
        }
        ppu_dot_step(ppu, ctx);
        if (ppu->pixel_x >= GB_LCD_WIDTH) return true;
    }
    return false;
}
