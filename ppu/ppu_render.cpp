// Line rendering during mode 3: object selection, the per-dot pipeline with its
// start delay, window start and object fetch stalls, pixel choice and colour, and
// the background span fast path.
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

    // Entry i is on the line when Y - 16 <= LY < Y - 16 + height, that is when
    // LY + 16 - Y, taken unsigned, is below the height.
    u32 count = 0;
    const u32 below = ppu->ly + 16u;
    const u32 height = ppu->sprite_height;
    const u8* oam = ctx->oam;
    for (u32 i = 0; i < 40; ++i) {
        if (below - oam[i * 4] >= height) continue;
        ppu->sprite_index[count] = static_cast<u8>(i);
        ppu->sprite_x[count] = oam[i * 4 + 1];
        ppu->sprite_y[count] = oam[i * 4];
        if (++count == kMaxSprites) break;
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
constexpr u32 kNoWindow = 0x100;  // a column the window never starts at
constexpr u32 kChunk = 8;         // columns composed at once, one byte lane each

inline u64 decode_row(u8 low, u8 high, bool flip) {
    const std::array<u64, 256>& t = flip ? kSpreadFlip : kSpread;
    return t[low] | (t[high] << 1);
}

// The low `n` byte lanes (n 0..8).
inline u64 first_lanes(u32 n) { return n >= 8 ? ~u64{0} : (u64{1} << (8 * n)) - 1; }

// ---------------------------------------------------------------------------
// The selected objects' X bytes as 16 byte lanes (selection slots 0-9, then bytes
// of sprite_y that the masks below always drop). Every question mode 3 asks of
// the objects is "whose X lies in [a, b)":
//  - fetch due at pixel p:        max(X - 8, 0) == p    <=> X in [p ? p + 8 : 0, p + 9)
//  - fetch at pixels p+1..p+k-1:                        <=> X in [p + 9, p + k + 8)
//  - visible in columns [c, c+n):                       <=> X in [c + 1, c + n + 8)
// (X 168 and above is never fetched nor visible; these ranges end at 168 at most.)

inline const u8* object_x_lanes(const GBPpu* ppu) {
    return reinterpret_cast<const u8*>(ppu) + offsetof(GBPpu, sprite_x);
}
static_assert(offsetof(GBPpu, sprite_x) + 16 <= sizeof(GBPpu));

// Bit k set where lane k lies in [a, b), 0 <= a <= b <= 256.
inline u32 lanes_between(const u8* lanes, u32 a, u32 b) {
    if (a >= b) return 0;
#if defined(__SSE2__)
    // (x - a) mod 256 <= b - a - 1, unsigned, in every lane.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
    const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(a)));
    const __m128i top = _mm_set1_epi8(static_cast<char>(b - a - 1));
    return static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, top), d)));
#else
    u32 bits = 0;
    for (u32 k = 0; k < 16; ++k) bits |= u32{lanes[k] >= a && lanes[k] < b} << k;
    return bits;
#endif
}

// Bit k for every selected object k.
inline u32 selected_mask(const GBPpu* ppu) { return (1u << selected_count(ppu)) - 1; }

// ---------------------------------------------------------------------------
// Composing a stretch of the current line, up to eight columns at a time. Nothing
// the pixels depend on changes within one ppu_tick call, so the columns a call has
// put out are drawn together afterwards, exactly as the dot step draws them.

enum class Colours { Dmg, Compat, Native };

// One layer on the current line: its row of map entries and the line within its
// tiles (the background at SCY + LY, the window at its own line counter).
struct LayerRow {
    u32 map_row;
    u32 y;
};

inline LayerRow layer_row(const GBPpu* ppu, bool window) {
    const u32 y = window ? ppu->window_line : (ppu->scy + ppu->ly) & 0xFF;
    const u32 map = (ppu->lcdc & (window ? 0x40 : 0x08)) ? 0x1C00u : 0x1800u;
    return LayerRow{map + ((y >> 3) & 31) * 32, y & 7};
}

// The eight columns of the layer's tile at map x (the background's x is SCX +
// column, the window's its window column), one byte per fine position: colour index
// in bits 0-1, CGB palette in bits 2-4, bit 7 where a CGB tile's priority holds
// against objects (LCDC bit 0 set).
template <Colours C>
inline u64 tile_columns(const GBPpu* ppu, const u8* vram, LayerRow r, u32 x) {
    const u32 map_offset = r.map_row + ((x >> 3) & 31);
    const u8 tile = vram[map_offset];
    u32 data = (ppu->lcdc & 0x10) ? tile * 16u : static_cast<u32>(0x1000 + static_cast<i8>(tile) * 16);
    if constexpr (C != Colours::Native) {
        data += r.y * 2;
        return decode_row(vram[data], vram[data + 1], false);
    } else {
        const u8 attr = vram[kVramBank1 + map_offset];
        data += ((attr & 0x40) ? 7 - r.y : r.y) * 2;
        if (attr & 0x08) data += kVramBank1;
        const u32 extra = ((attr & 7u) << 2) | ((attr & 0x80) && (ppu->lcdc & 0x01) ? 0x80u : 0u);
        return decode_row(vram[data], vram[data + 1], (attr & 0x20) != 0) | (extra * kBytes01);
    }
}

// kShades[p][k]: the shade of colour index k through palette register p;
// kDmgColours[p][k]: its DMG colour.
using ShadeTable = std::array<std::array<u8, 4>, 256>;
using ColourTable = std::array<std::array<u16, 4>, 256>;
constexpr ShadeTable kShades = [] {
    ShadeTable t{};
    for (u32 p = 0; p < 256; ++p) {
        for (u32 k = 0; k < 4; ++k) t[p][k] = static_cast<u8>((p >> (2 * k)) & 3);
    }
    return t;
}();
constexpr ColourTable kDmgColours = [] {
    constexpr u16 dmg[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};  // dmg_palette_rgb555
    ColourTable t{};
    for (u32 p = 0; p < 256; ++p) {
        for (u32 k = 0; k < 4; ++k) t[p][k] = dmg[(p >> (2 * k)) & 3];
    }
    return t;
}();

// Frame values and colours of the four background colour indices (DMG and
// compatibility mode; CGB native reads its palette RAM per column).
struct BgColours {
    u8 value[4];
    u16 rgb[4];
};

template <Colours C>
inline BgColours bg_colours(const GBPpu* ppu) {
    BgColours b{};
    if constexpr (C != Colours::Native) {
        const u8 bgp = ppu->bgp;
        std::memcpy(b.value, kShades[bgp].data(), 4);
        if constexpr (C == Colours::Dmg) {
            std::memcpy(b.rgb, kDmgColours[bgp].data(), 8);
        } else {
            for (u32 ci = 0; ci < 4; ++ci) b.rgb[ci] = ppu_palette_word(ppu->bg_palette_ram, b.value[ci]);
        }
    }
    return b;
}

// Frame values and colours of an object's four colour indices (index 0 unused).
template <Colours C>
inline BgColours object_colours(const GBPpu* ppu, u8 attr) {
    BgColours o;
    if constexpr (C == Colours::Native) {
        constexpr u32 identity = 0x03020100;
        std::memcpy(o.value, &identity, 4);
        for (u32 ci = 0; ci < 4; ++ci) o.rgb[ci] = ppu_palette_word(ppu->obj_palette_ram, (attr & 7u) * 4 + ci);
    } else {
        const u8 obp = (attr & 0x10) ? ppu->obp1 : ppu->obp0;
        std::memcpy(o.value, kShades[obp].data(), 4);
        if constexpr (C == Colours::Dmg) {
            std::memcpy(o.rgb, kDmgColours[obp].data(), 8);
        } else {
            const u32 palette = (attr >> 4) & 1u;
            for (u32 ci = 0; ci < 4; ++ci) o.rgb[ci] = ppu_palette_word(ppu->obj_palette_ram, palette * 4 + o.value[ci]);
        }
    }
    return o;
}

// Objects `over` (selection bits) over columns [c, c + n), n <= 8, whose background
// is `layer`: the rule of the dot step. Objects go in priority order (X order:
// smaller X first, then selection order; CGB native with OPRI 0: selection order);
// the first opaque pixel of a column wins it, and shows unless a non-zero background
// pixel holds against it.
template <Colours C>
[[gnu::noinline]] void overlay_objects(const GBPpu* ppu, const GBContext* ctx, u32 over, u32 c, u32 n, u64 layer,
                                       u8* values, u16* colours) {
    constexpr bool native = C == Colours::Native;
    const u8* x_of = ppu->sprite_x;
    u8 order[kMaxSprites];
    u32 count = 0;
    const bool x_order = !native || ppu->opri != 0;
    for (; over != 0; over &= over - 1) {
        const u32 k = static_cast<u32>(__builtin_ctz(over));
        u32 at = count++;
        if (x_order) {
            for (; at > 0 && x_of[order[at - 1]] > x_of[k]; --at) order[at] = order[at - 1];
        }
        order[at] = static_cast<u8>(k);
    }

    const u64 lanes = kBytes01 & first_lanes(n);
    const u64 background = (layer | (layer >> 1)) & kBytes01;  // non-zero colour index
    const u64 tile_holds = background & (layer >> 7);
    u64 claimed = 0;
    for (u32 o = 0; o < count && claimed != lanes; ++o) {
        const u32 k = order[o];
        TileRow row;
        if (!object_row(ppu, ctx, k, native, &row)) continue;
        const u64 pixels = decode_row(row.low, row.high, (row.attr & 0x20) != 0);
        const i32 rel = static_cast<i32>(x_of[k]) - 8 - static_cast<i32>(c);  // column of dx 0, -7..n-1
        const u64 at_columns = rel >= 0 ? pixels << (8 * rel) : pixels >> (8 * -rel);
        const u64 take = (at_columns | (at_columns >> 1)) & lanes & ~claimed;
        claimed |= take;
        const bool yields = (row.attr & 0x80) && (!native || (ppu->lcdc & 0x01));
        u64 show = take & ~(yields ? background : tile_holds);
        if (show == 0) continue;
        const BgColours lut = object_colours<C>(ppu, row.attr);
        for (; show != 0; show &= show - 1) {
            const u32 j = static_cast<u32>(__builtin_ctzll(show)) >> 3;
            const u32 ci = static_cast<u32>(at_columns >> (8 * j)) & 3;
            values[j] = lut.value[ci];
            colours[j] = lut.rgb[ci];
        }
    }
}

// Frame values and colours of n layer columns (N: n known at compile time, or 0).
template <Colours C, u32 N>
inline void put_layer(const GBPpu* ppu, const BgColours& bg, u64 layer, u32 n, u8* values, u16* colours) {
    if constexpr (N != 0) n = N;
#pragma GCC unroll 8
    for (u32 j = 0; j < n; ++j, layer >>= 8) {
        const u32 b = static_cast<u32>(layer) & 0xFF;
        if constexpr (C == Colours::Native) {
            values[j] = static_cast<u8>(b & 3);
            colours[j] = ppu_palette_word(ppu->bg_palette_ram, b & 0x1F);
        } else {
            values[j] = bg.value[b & 3];
            colours[j] = bg.rgb[b & 3];
        }
    }
}

template <Colours C>
[[gnu::noinline]] void overlay_one(const GBPpu* ppu, const GBContext* ctx, u32 k, u32 c, u32 n, u64 layer, u8* values,
                                   u16* colours);

// The objects of `objects` over columns [c, c + n) (n <= 8) whose layer columns are
// `layer`; `values` and `colours` point at column c.
template <Colours C>
inline void overlay_run(const GBPpu* ppu, const GBContext* ctx, u32 objects, u32 c, u32 n, u64 layer, u8* values,
                        u16* colours) {
    const u32 over = lanes_between(object_x_lanes(ppu), c + 1, c + n + 8) & objects;
    if (over == 0) return;
    if ((over & (over - 1)) != 0) {
        overlay_objects<C>(ppu, ctx, over, c, n, layer, values, colours);
    } else {
        overlay_one<C>(ppu, ctx, static_cast<u32>(__builtin_ctz(over)), c, n, layer, values, colours);
    }
}

// Selected object k alone over columns [c, c + n), the usual case: no order, no claims.
template <Colours C>
void overlay_one(const GBPpu* ppu, const GBContext* ctx, u32 k, u32 c, u32 n, u64 layer, u8* values, u16* colours) {
    constexpr bool native = C == Colours::Native;
    TileRow row;
    if (!object_row(ppu, ctx, k, native, &row)) return;
    const u64 pixels = decode_row(row.low, row.high, (row.attr & 0x20) != 0);
    const i32 rel = static_cast<i32>(ppu->sprite_x[k]) - 8 - static_cast<i32>(c);  // column of dx 0, -7..n-1
    const u64 at_columns = rel >= 0 ? pixels << (8 * rel) : pixels >> (8 * -rel);
    const u64 background = (layer | (layer >> 1)) & kBytes01;
    const bool yields = (row.attr & 0x80) && (!native || (ppu->lcdc & 0x01));
    u64 show = (at_columns | (at_columns >> 1)) & kBytes01 & first_lanes(n) &
               ~(yields ? background : background & (layer >> 7));
    if (show == 0) return;
    const BgColours lut = object_colours<C>(ppu, row.attr);
    for (; show != 0; show &= show - 1) {
        const u32 j = static_cast<u32>(__builtin_ctzll(show)) >> 3;
        const u32 ci = static_cast<u32>(at_columns >> (8 * j)) & 3;
        values[j] = lut.value[ci];
        colours[j] = lut.rgb[ci];
    }
}

// Columns [c, c + n) of the current line (n <= 8) from their layer columns: the
// background or window pixels, then the objects in `objects` over them.
template <Colours C>
inline void compose(const GBPpu* ppu, const GBContext* ctx, const BgColours& bg, u32 objects, u64 layer, u32 c,
                    u32 n, u8* values, u16* colours) {
    values += c;
    colours += c;
    if (n == 4) {
        put_layer<C, 4>(ppu, bg, layer, n, values, colours);
    } else if (n == 8) {
        put_layer<C, 8>(ppu, bg, layer, n, values, colours);
    } else {
        put_layer<C, 0>(ppu, bg, layer, n, values, colours);
    }
    if (objects != 0) overlay_run<C>(ppu, ctx, objects, c, n, layer, values, colours);
}

// Objects drawn on this line: the selected ones, unless LCDC bit 1 is clear.
inline u32 drawn_objects(const GBPpu* ppu) { return (ppu->lcdc & 0x02) ? selected_mask(ppu) : 0; }

constexpr u32 kGuard = 8;  // guard bytes on either side of a stretch's column buffers

// The objects `over` across a long stretch [from, to) whose layer columns are in
// `layer` (indexed from `from`, with kGuard zero bytes on either side): the rule of
// overlay_objects, each object taken once, eight columns at a time as byte lanes.
template <Colours C>
[[gnu::noinline]] void overlay_stretch(const GBPpu* ppu, const GBContext* ctx, u32 over, u32 from, u32 to,
                                       const u8* layer, u8* values, u16* colours) {
    constexpr bool native = C == Colours::Native;
    const u8* x_of = ppu->sprite_x;
    u8 order[kMaxSprites];
    u32 count = 0;
    const bool x_order = !native || ppu->opri != 0;
    for (; over != 0; over &= over - 1) {
        const u32 k = static_cast<u32>(__builtin_ctz(over));
        u32 at = count++;
        if (x_order) {
            for (; at > 0 && x_of[order[at - 1]] > x_of[k]; --at) order[at] = order[at - 1];
        }
        order[at] = static_cast<u8>(k);
    }

    // Byte 1 where a higher-priority object has won the column.
    u64 claimed_words[(kGuard + GB_LCD_WIDTH + kGuard) / 8] = {};
    u8* claimed = reinterpret_cast<u8*>(claimed_words) + kGuard;
    const i32 width = static_cast<i32>(to - from);
    for (u32 o = 0; o < count; ++o) {
        const u32 k = order[o];
        TileRow row;
        if (!object_row(ppu, ctx, k, native, &row)) continue;
        const u64 pixels = decode_row(row.low, row.high, (row.attr & 0x20) != 0);
        const i32 rel = static_cast<i32>(x_of[k]) - 8 - static_cast<i32>(from);  // column of dx 0
        const u32 dx_first = rel < 0 ? static_cast<u32>(-rel) : 0u;
        const u32 dx_end = rel + 8 > width ? static_cast<u32>(width - rel) : 8u;
        const u64 lanes = kBytes01 & ~first_lanes(dx_first) & first_lanes(dx_end);
        u64 won;
        std::memcpy(&won, claimed + rel, 8);
        const u64 take = (pixels | (pixels >> 1)) & lanes & ~won;
        won |= take;
        std::memcpy(claimed + rel, &won, 8);
        u64 bg;
        std::memcpy(&bg, layer + rel, 8);
        const u64 background = (bg | (bg >> 1)) & kBytes01;
        const bool yields = (row.attr & 0x80) && (!native || (ppu->lcdc & 0x01));
        u64 show = take & ~(yields ? background : background & (bg >> 7));
        if (show == 0) continue;
        const BgColours lut = object_colours<C>(ppu, row.attr);
        for (; show != 0; show &= show - 1) {
            const u32 dx = static_cast<u32>(__builtin_ctzll(show)) >> 3;
            const u32 ci = static_cast<u32>(pixels >> (8 * dx)) & 3;
            values[rel + static_cast<i32>(dx)] = lut.value[ci];
            colours[rel + static_cast<i32>(dx)] = lut.rgb[ci];
        }
    }
}

// Columns [from, to) of the current line: background before window_from, the window
// from there on starting at window column window_x0, tile by tile, then objects over
// both (when `objects` is set).
template <Colours C>
void render_stretch(GBPpu* ppu, const GBContext* ctx, u32 from, u32 to, u32 window_from, u32 window_x0, bool objects) {
    const BgColours bg = bg_colours<C>(ppu);
    const bool layer_on = C == Colours::Native || (ppu->lcdc & 0x01);
    u8* values = ppu->framebuffer + ppu->ly * GB_LCD_WIDTH + from;
    u16* colours = ppu->color_framebuffer + ppu->ly * GB_LCD_WIDTH + from;
    const LayerRow bg_row = layer_row(ppu, false);
    const LayerRow window_row = layer_row(ppu, true);
    u8 layer_store[kGuard + GB_LCD_WIDTH + kGuard];
    u8* layer = layer_store + kGuard;
    for (u32 c = from; c < to;) {
        const bool window = c >= window_from;
        const u32 x = window ? window_x0 + (c - window_from) : (ppu->scx + c) & 0xFF;
        const u32 fine = x & 7;
        u32 n = 8 - fine;
        if (to - c < n) n = to - c;
        if (!window && window_from - c < n) n = window_from - c;
        const u64 columns =
            layer_on ? (tile_columns<C>(ppu, ctx->vram, window ? window_row : bg_row, x) >> (8 * fine)) & first_lanes(n)
                     : 0;
        if (n == 8) {
            put_layer<C, 8>(ppu, bg, columns, n, values + (c - from), colours + (c - from));
        } else {
            put_layer<C, 0>(ppu, bg, columns, n, values + (c - from), colours + (c - from));
        }
        std::memcpy(layer + (c - from), &columns, 8);  // the next tile overwrites the excess
        c += n;
    }
    const u32 over = objects ? lanes_between(object_x_lanes(ppu), from + 1, to + 8) & drawn_objects(ppu) : 0;
    if (over == 0) return;
    std::memset(layer_store, 0, kGuard);
    std::memset(layer + (to - from), 0, kGuard);
    overlay_stretch<C>(ppu, ctx, over, from, to, layer, values, colours);
}

void render_columns(GBPpu* ppu, const GBContext* ctx, RunMode m, u32 from, u32 to, u32 window_from, u32 window_x0,
                    bool objects) {
    if (ppu->ly >= GB_LCD_HEIGHT) return;
    if (to > GB_LCD_WIDTH) to = GB_LCD_WIDTH;
    if (from >= to) return;
    if (m.native) {
        render_stretch<Colours::Native>(ppu, ctx, from, to, window_from, window_x0, objects);
    } else if (m.compat) {
        render_stretch<Colours::Compat>(ppu, ctx, from, to, window_from, window_x0, objects);
    } else {
        render_stretch<Colours::Dmg>(ppu, ctx, from, to, window_from, window_x0, objects);
    }
}

// Columns [px, px + n) of the current line (n <= 8), all of one layer: the window or
// the background, x the layer's map x at px.
template <Colours C>
void render_run(GBPpu* ppu, const GBContext* ctx, u32 px, u32 n, u32 x, bool window) {
    if (ppu->ly >= GB_LCD_HEIGHT) return;
    u64 layer = 0;
    if (C == Colours::Native || (ppu->lcdc & 0x01)) {
        const LayerRow r = layer_row(ppu, window);
        const u32 fine = x & 7;
        layer = tile_columns<C>(ppu, ctx->vram, r, x) >> (8 * fine);
        if (fine + n > 8) layer |= tile_columns<C>(ppu, ctx->vram, r, x + 8) << (8 * (8 - fine));
    }
    compose<C>(ppu, ctx, bg_colours<C>(ppu), drawn_objects(ppu), layer, px, n,
               ppu->framebuffer + ppu->ly * GB_LCD_WIDTH, ppu->color_framebuffer + ppu->ly * GB_LCD_WIDTH);
}

// ---------------------------------------------------------------------------
// Mode-3 timing.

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

// One dot that puts out no pixel (window start, object fetch).
inline void pass_dot(GBPpu* ppu, GBContext* ctx, u32& dots) {
    ++ppu->mode_cycles;
    --dots;
    stat_follows_draw(ppu, ctx);
}

// The dot step for every dot: used while a picture trace is open.
bool draw_dot_by_dot(GBPpu* ppu, GBContext* ctx, u32& dots) {
    while (dots != 0) {
        if (take_waits(ppu, ctx, dots)) continue;
        pass_dot(ppu, ctx, dots);
        ppu_dot_step(ppu, ctx);
        if (ppu->pixel_x >= GB_LCD_WIDTH) return true;
    }
    return false;
}

}  // namespace

void ppu_render_background_span(GBPpu* ppu, GBContext* ctx, u32 count) {
    const u32 px = ppu->pixel_x;
    if (px >= GB_LCD_WIDTH) return;
    if (count > GB_LCD_WIDTH - px) count = GB_LCD_WIDTH - px;
    render_columns(ppu, ctx, run_mode(ctx), px, px + count, ppu->in_window ? px : kNoWindow, ppu->window_x, false);
}

namespace {

// The first column at or after px where an object of `unfetched` is fetched (its
// fetch column max(X - 8, 0); X 168 and above never), kNoWindow when none.
inline u32 next_fetch_column(const GBPpu* ppu, u32 unfetched, u32 px) {
    u32 next = kNoWindow;
    for (; unfetched != 0; unfetched &= unfetched - 1) {
        const u32 x = ppu->sprite_x[__builtin_ctz(unfetched)];
        const u32 at = x < 8 ? 0 : x - 8;
        if (x < 168 && at >= px && at < next) next = at;
    }
    return next;
}

// The common call: all of its dots are waits, or they put out at most eight pixels
// without reaching a window start, an object fetch or the line's last pixel. Handles
// it whole and returns true; returns false, with nothing changed, for any other.
// Frame value and colour of one background or window column (its layer byte b).
template <Colours C>
inline void put_column(const GBPpu* ppu, u32 bgp, u32 b, u8* value, u16* colour) {
    if constexpr (C == Colours::Native) {
        *value = static_cast<u8>(b & 3);
        *colour = ppu_palette_word(ppu->bg_palette_ram, b & 0x1F);
    } else if constexpr (C == Colours::Compat) {
        *value = kShades[bgp][b & 3];
        *colour = ppu_palette_word(ppu->bg_palette_ram, *value);
    } else {
        *value = kShades[bgp][b & 3];
        *colour = kDmgColours[bgp][b & 3];
    }
}

// The n pixels (n <= 8) of a call from column px on, with no window start or object
// fetch among them and the line's last pixel not reached: timing, then drawing.
// False, with nothing changed, when a window start or object fetch falls in them.
template <Colours C>
bool draw_plain_pixels(GBPpu* ppu, GBContext* ctx, u32 px, u32 n) {
    const u8 lcdc = ppu->lcdc;
    const bool window = ppu->in_window != 0;
    if (!window && window_enabled(ppu, C == Colours::Native) && window_start_x(ppu->wx) - px < n) return false;
    const u32 selected = ppu->sprite_count != 0 ? selected_mask(ppu) : 0;
    if (selected != 0) {
        const u32 unfetched = selected & ~static_cast<u32>(ppu->sprites_fetched);
        if (unfetched != 0 && (lanes_between(object_x_lanes(ppu), px == 0 ? 0 : px + 8, px + n + 8) & unfetched) != 0) {
            return false;
        }
    }

    const u32 x = window ? ppu->window_x : (ppu->scx + px) & 0xFF;
    ppu->pixel_x = static_cast<u16>(px + n);
    if (window) ppu->window_x = static_cast<u8>(x + n);
    ppu->mode_cycles += n;
    stat_follows_draw(ppu, ctx);

    const u32 ly = ppu->ly;
    if (ly >= GB_LCD_HEIGHT) return true;
    u64 layer = 0;
    if (C == Colours::Native || (lcdc & 0x01)) {
        const LayerRow r = layer_row(ppu, window);
        const u32 fine = x & 7;
        layer = tile_columns<C>(ppu, ctx->vram, r, x) >> (8 * fine);
        if (fine + n > 8) layer |= tile_columns<C>(ppu, ctx->vram, r, x + 8) << (8 * (8 - fine));
    }
    u8* values = ppu->framebuffer + ly * GB_LCD_WIDTH + px;
    u16* colours = ppu->color_framebuffer + ly * GB_LCD_WIDTH + px;
    const u32 bgp = ppu->bgp;
    if (n == 4) {
        put_column<C>(ppu, bgp, static_cast<u32>(layer), values, colours);
        put_column<C>(ppu, bgp, static_cast<u32>(layer >> 8), values + 1, colours + 1);
        put_column<C>(ppu, bgp, static_cast<u32>(layer >> 16), values + 2, colours + 2);
        put_column<C>(ppu, bgp, static_cast<u32>(layer >> 24), values + 3, colours + 3);
    } else {
        for (u32 j = 0; j < n; ++j) put_column<C>(ppu, bgp, static_cast<u32>(layer >> (8 * j)), values + j, colours + j);
    }
    if ((lcdc & 0x02) && selected != 0) overlay_run<C>(ppu, ctx, selected, px, n, layer, values, colours);
    return true;
}

// The common call: all of its dots are waits, or they put out at most eight pixels
// without reaching a window start, an object fetch or the line's last pixel. Handles
// it whole and returns true; returns false, with nothing changed, for any other.
inline bool draw_plain_call(GBPpu* ppu, GBContext* ctx, u32 dots) {
    const u32 px = ppu->pixel_x;
    if (ppu->draw_start_delay + ppu->fetch_stall != 0 || dots > kChunk || px + dots >= GB_LCD_WIDTH) return false;
    if (ppu_is_cgb_native(ctx)) return draw_plain_pixels<Colours::Native>(ppu, ctx, px, dots);
    if (ppu_is_compat(ctx)) return draw_plain_pixels<Colours::Compat>(ppu, ctx, px, dots);
    return draw_plain_pixels<Colours::Dmg>(ppu, ctx, px, dots);
}

}  // namespace

bool ppu_draw(GBPpu* ppu, GBContext* ctx, u32& dots_left) {
    if (ctx->ppu_trace_file != nullptr) return draw_dot_by_dot(ppu, ctx, dots_left);
    if (draw_plain_call(ppu, ctx, dots_left)) {
        dots_left = 0;
        return false;
    }
    u32 dots = dots_left;
    if (dots == 0) return false;
    u32 px = ppu->pixel_x;
    if (px >= GB_LCD_WIDTH) {  // a restored record past the last pixel
        pass_dot(ppu, ctx, dots_left);
        ppu_dot_step(ppu, ctx);
        return true;
    }

    // Timing first, dot for dot in effect but event by event in fact; the pixels
    // that came out are drawn afterwards, since nothing they depend on changes
    // within the call.
    const RunMode m = run_mode(ctx);
    const u32 first_pixel = px;
    u32 window_from = ppu->in_window ? px : kNoWindow;
    u32 window_x0 = ppu->window_x;
    u32 window_start = !ppu->in_window && window_enabled(ppu, m.native) ? window_start_x(ppu->wx) : kNoWindow;
    u32 unfetched = selected_mask(ppu) & ~static_cast<u32>(ppu->sprites_fetched);
    u32 next_fetch = next_fetch_column(ppu, unfetched, px);
    u32 mc = ppu->mode_cycles;
    u32 delay = ppu->draw_start_delay;
    u32 stall = ppu->fetch_stall;
    bool ended = false;
    while (dots != 0) {
        if (delay + stall != 0) {  // the start delay, then stalls: dots without pixels
            const u32 k = delay + stall < dots ? delay + stall : dots;
            const u32 from_delay = k < delay ? k : delay;
            delay -= from_delay;
            stall -= k - from_delay;
            mc += k;
            dots -= k;
            continue;
        }
        if (px == window_start) {
            ppu->in_window = 1;
            ppu->window_drawn = 1;
            ppu->window_triggered = 1;
            ppu->window_x = static_cast<u8>(ppu->wx < 7 ? 7 - ppu->wx : 0);
            stall = (ppu->wx == 0 && (ppu->scx & 7) != 0) ? 4 : 5;
            window_from = px;
            window_x0 = ppu->window_x;
            window_start = kNoWindow;
            ++mc;
            --dots;
            continue;
        }
        if (px == next_fetch) {
            u32 due = lanes_between(object_x_lanes(ppu), px == 0 ? 0 : px + 8, px + 9) & unfetched;
            unfetched &= ~due;
            next_fetch = next_fetch_column(ppu, unfetched, px + 1);
            u32 cost = 0;
            for (; due != 0; due &= due - 1) cost += charge_object(ppu, static_cast<u32>(__builtin_ctz(due)), m.native);
            if (cost != 0) {
                stall = cost - 1;
                ++mc;
                --dots;
                continue;
            }
        }
        // Pixels up to the next window start or object fetch, or the call's end.
        u32 run = GB_LCD_WIDTH - px;
        if (window_start - px < run) run = window_start - px;
        if (next_fetch - px < run) run = next_fetch - px;
        if (dots < run) run = dots;
        px += run;
        if (ppu->in_window) ppu->window_x = static_cast<u8>(ppu->window_x + run);
        mc += run;
        dots -= run;
        if (px >= GB_LCD_WIDTH) {
            ended = true;
            break;
        }
    }
    ppu->pixel_x = static_cast<u16>(px);
    ppu->mode_cycles = mc;
    ppu->draw_start_delay = static_cast<u8>(delay);
    ppu->fetch_stall = static_cast<u8>(stall);
    dots_left = dots;
    stat_follows_draw(ppu, ctx);

    if (px == first_pixel) return ended;
    // A short run of one layer, the usual few pixels of a call, in one piece.
    if (px - first_pixel <= kChunk && (window_from <= first_pixel || window_from >= px)) {
        const bool window = window_from <= first_pixel;
        const u32 x = window ? window_x0 : (ppu->scx + first_pixel) & 0xFF;
        if (m.native) {
            render_run<Colours::Native>(ppu, ctx, first_pixel, px - first_pixel, x, window);
        } else if (m.compat) {
            render_run<Colours::Compat>(ppu, ctx, first_pixel, px - first_pixel, x, window);
        } else {
            render_run<Colours::Dmg>(ppu, ctx, first_pixel, px - first_pixel, x, window);
        }
        return ended;
    }
    render_columns(ppu, ctx, m, first_pixel, px, window_from, window_x0, true);
    return ended;
}
