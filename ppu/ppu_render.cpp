// Line rendering during mode 3 as the dot step does it: object selection at the
// start of mode 3, then per dot the start delay, window start, object fetch stalls
// and one pixel with its choice and colour. The shortcuts that give the same
// result for many dots at once are in ppu_draw.cpp.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/context.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"
#include "ppu/ppu_line.h"

using namespace ppu_line;

namespace {

// Fetches the tile row under map coordinate (x, y) of the current layer.
inline TileRow fetch_tile_row(const GBPpu* ppu, const u8* vram, bool native, u32 x, u32 y, bool window) {
    // LCDC bit 6 picks the window's map and bit 3 the background's. Offsets count from the start
    // of VRAM, so 0x1800 is address 0x9800.
    const u8 lcdc = ppu->lcdc;
    const u32 map = (lcdc & (window ? 0x40 : 0x08)) ? 0x1C00u : 0x1800u;
    const u32 map_offset = map + ((y >> 3) & 31) * 32 + ((x >> 3) & 31);
    const u8 tile = vram[map_offset];
    const u8 attr = native ? vram[kVramBank1 + map_offset] : 0;
    // With LCDC bit 4 clear the tile number is signed around 0x1000: tile 0x80 is -128 and gives
    // 0x0800, tile 0x7F gives 0x17F0.
    u32 data = (lcdc & 0x10) ? tile * 16u : static_cast<u32>(0x1000 + static_cast<i8>(tile) * 16);
    const u32 row = (attr & 0x40) ? 7 - (y & 7) : (y & 7);
    data += row * 2;
    // Outside native mode attr is 0, so neither the flips nor bank 1 can apply.
    if (attr & 0x08) data += kVramBank1;
    return TileRow{vram[data], vram[data + 1], attr};
}

inline u8 tile_pixel(const TileRow& row, u32 x) {
    // Bit 7 is the leftmost pixel, so only an X-flipped row uses the column as the bit number
    // directly.
    const u32 bit = (row.attr & 0x20) ? (x & 7) : 7 - (x & 7);
    return static_cast<u8>((((row.high >> bit) & 1) << 1) | ((row.low >> bit) & 1));
}

// Background or window colour index and attributes at the current pixel.
inline TileRow current_tile_row(const GBPpu* ppu, const GBContext* ctx, bool native, u32* x_out) {
    if (ppu->in_window) {
        *x_out = ppu->window_x;
        // The window's row comes from window_line, which end_of_draw advances only after lines
        // that drew the window; lines without it skip no rows.
        return fetch_tile_row(ppu, ctx->vram, native, ppu->window_x, ppu->window_line, true);
    }
    // The background wraps at 256 pixels: SCX 250 at pixel 10 reads column 4.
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
        // After a stall the dot step returns to the same pixel; the fetched bit keeps an object
        // from being charged twice.
        if (ppu->sprites_fetched & (1u << k)) continue;
        const u32 x = ppu->sprite_x[k];
        // X of 168 or more lies past the right edge. X from 0 to 8 all fall due at pixel 0.
        if (x >= 168 || fetch_position(x) != ppu->pixel_x) continue;
        // Objects due at one pixel add up. Two at X 8 with SCX 0, outside the window, cost 11 + 6
        // = 17 dots, since the second finds its column already fetched.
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
    // The lower X wins outside native mode or with OPRI set; otherwise the earlier OAM entry does.
    const bool x_order = !native || ppu->opri != 0;
    // Above any X byte, so the first opaque candidate passes the test.
    u32 best_x = 0x100;
    const i32 px = ppu->pixel_x;
    for (u32 k = 0; k < count; ++k) {
        const u32 x = ppu->sprite_x[k];
        const i32 dx = px - (static_cast<i32>(x) - 8);
        if (dx < 0 || dx > 7) continue;
        // An equal X is skipped too, which leaves a tie to the earlier OAM entry.
        if (x_order ? x >= best_x : best.color_index != 0) continue;
        TileRow row;
        if (!object_row(ppu, ctx, k, native, &row)) continue;
        const u8 attr = row.attr;
        const u32 bit = (attr & 0x20) ? static_cast<u32>(dx) : 7 - static_cast<u32>(dx);
        const u8 ci = static_cast<u8>((((row.high >> bit) & 1) << 1) | ((row.low >> bit) & 1));
        // A transparent pixel claims nothing, so an object of lower priority can still show
        // through.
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
    // In native mode LCDC bit 0 affects only priority, so the layer is fetched regardless.
    // Elsewhere a clear bit leaves index 0, which still goes through BGP.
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
            // With LCDC bit 0 clear, objects cover the background whatever the priority bits say;
            // with it set, either the tile's or the object's bit 7 hides the object.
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
        // The index buffer holds the raw colour index in native mode and the shade after the
        // palette otherwise: BGP 0xFC turns index 1 into 3.
        const u8 value = native ? bg_ci : static_cast<u8>((ppu->bgp >> (bg_ci * 2)) & 3);
        store_pixel(ppu, ppu->pixel_x, value, ppu_bg_colour(ppu, native, compat, palette, bg_ci, ppu->bgp));
    }
    ++ppu->pixel_x;
    if (ppu->in_window) ++ppu->window_x;
}

}  // namespace

// Runs once as a line starts drawing. The selection and object height stay fixed for the line,
// while tile number and attributes are read from OAM as pixels are drawn.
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
#if defined(__SSE2__)
    // Eight entries at a time: their Y bytes as 16-bit lanes, on the line where
    // below - height < Y <= below; bit i of `hits` for entry i.
    const __m128i after = _mm_set1_epi16(static_cast<short>(below - height));
    const __m128i until = _mm_set1_epi16(static_cast<short>(below + 1));
    // Y is byte 0 of each four-byte entry, the low byte of its 32-bit lane.
    const __m128i y_byte = _mm_set1_epi32(0xFF);
    const auto on_line = [&](u32 first) {
        __m128i a;
        __m128i b;
        std::memcpy(&a, oam + first * 4, 16);
        std::memcpy(&b, oam + first * 4 + 16, 16);
        const __m128i y = _mm_packs_epi32(_mm_and_si128(a, y_byte), _mm_and_si128(b, y_byte));
        return _mm_and_si128(_mm_cmpgt_epi16(y, after), _mm_cmplt_epi16(y, until));
    };
    // Packing shrinks each 16-bit mask to a byte, so movemask yields one bit per entry.
    const auto bits = [](__m128i low, __m128i high) {
        return static_cast<u64>(static_cast<u32>(_mm_movemask_epi8(_mm_packs_epi16(low, high))));
    };
    u64 hits = bits(on_line(0), on_line(8)) | bits(on_line(16), on_line(24)) << 16 |
               bits(on_line(32), _mm_setzero_si128()) << 32;
    // Taking the lowest set bit first keeps OAM order, so the limit of ten drops the later
    // entries.
    for (; hits != 0 && count < kMaxSprites; hits &= hits - 1) {
        const u32 i = static_cast<u32>(__builtin_ctzll(hits));
        ppu->sprite_index[count] = static_cast<u8>(i);
        ppu->sprite_x[count] = oam[i * 4 + 1];
        ppu->sprite_y[count] = oam[i * 4];
        ++count;
    }
#else
    for (u32 i = 0; i < 40; ++i) {
        // With LY 10 and height 8, below is 26: Y 19 gives 7 and is in, Y 18 gives 8 and is out. Y
        // 27 wraps to a huge value and is out.
        if (below - oam[i * 4] >= height) continue;
        ppu->sprite_index[count] = static_cast<u8>(i);
        ppu->sprite_x[count] = oam[i * 4 + 1];
        ppu->sprite_y[count] = oam[i * 4];
        if (++count == kMaxSprites) break;
    }
#endif
    ppu->sprite_count = static_cast<u8>(count);

    // The OAM-end event relies on this reset, as it does not clear the count itself.
    ppu->mode_cycles = 0;
    ppu->draw_dots = 0;
    ppu->pixel_x = 0;
    // SCX 5 makes the wait 17 dots, the fine scroll lengthening the line.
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

    // Tested before the objects because charge_object picks its column by in_window.
    if (!ppu->in_window && window_enabled(ppu, native) && ppu->pixel_x == window_start_x(ppu->wx)) {
        ppu->in_window = 1;
        ppu->window_drawn = 1;
        ppu->window_triggered = 1;
        // WX 3 starts the window at its column 4, the first four being off the left edge.
        ppu->window_x = static_cast<u8>(ppu->wx < 7 ? 7 - ppu->wx : 0);
        ppu->fetch_stall = (ppu->wx == 0 && (ppu->scx & 7) != 0) ? 4 : 5;
        return;
    }

    if (ppu->sprite_count != 0) {
        const u32 cost = fetch_objects(ppu, native);
        if (cost != 0) {
            // This dot is the first of the cost, so one less remains. A cost of 0 falls through
            // and puts out a pixel in the same dot.
            ppu->fetch_stall = static_cast<u8>(cost - 1);
            return;
        }
    }

    output_pixel(ppu, ctx, native);
}
