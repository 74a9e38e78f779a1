// Mode 3 many dots at a time: the timing event by event (start delay, stalls, window
// start, object fetches), the pixels of a call drawn afterwards from whole tile
// rows, eight columns per step in byte lanes. Nothing the pixels depend on changes
// within one ppu_tick call, so the result is the dot step's, byte for byte.
#include <array>
#include <cstddef>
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
//  - fetch due at pixel p:          max(X - 8, 0) == p  <=> X in [p ? p + 8 : 0, p + 9)
//  - fetch due at pixels p..p+n-1:                      <=> X in [p ? p + 8 : 0, p + n + 8)
//  - visible in columns [c, c + n):                     <=> X in [c + 1, c + n + 8)
// (X 168 and above is never fetched nor visible; these ranges end at 168 at most.)
// The next fetch column after an event takes a masked minimum over the same lanes.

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
    ColourTable t{};
    for (u32 p = 0; p < 256; ++p) {
        for (u32 k = 0; k < 4; ++k) t[p][k] = kDmgShadeRgb555[(p >> (2 * k)) & 3];
    }
    return t;
}();

// Frame value and colour of one background or window column from its layer byte,
// bgp the BGP value (read once: the frame stores could alias it).
template <Colours C>
inline void put_column(const GBPpu* ppu, u32 bgp, u32 layer_byte, u8* value, u16* colour) {
    const u32 ci = layer_byte & 3;
    if constexpr (C == Colours::Native) {
        *value = static_cast<u8>(ci);
        *colour = ppu_palette_word(ppu->bg_palette_ram, layer_byte & 0x1F);  // palette x 4 + index
    } else if constexpr (C == Colours::Compat) {
        *value = kShades[bgp][ci];
        *colour = ppu_palette_word(ppu->bg_palette_ram, kShades[bgp][ci]);
    } else {
        *value = kShades[bgp][ci];
        *colour = kDmgColours[bgp][ci];
    }
}

// Frame values and colours of n layer columns; N is n when known at compile time.
template <Colours C, u32 N = 0>
inline void put_columns(const GBPpu* ppu, u64 layer, u32 n, u8* values, u16* colours) {
    if constexpr (N != 0) n = N;
    const u32 bgp = ppu->bgp;
#pragma GCC unroll 8
    for (u32 j = 0; j < n; ++j) put_column<C>(ppu, bgp, static_cast<u32>(layer >> (8 * j)), values + j, colours + j);
}

// Whole tile rows at once. A colour index is ci = 2h + l (h, l the two bit-plane
// bits), so any function f of it is f(0) ^ l(f(0) ^ f(1)) ^ h(f(0) ^ f(2)) ^
// lh(f(0) ^ f(1) ^ f(2) ^ f(3)): with the planes spread into lane masks, the eight
// frame values and colours of a tile row take a few ANDs and XORs, no per-pixel
// choice.

// kPixelBytes[b]: byte k all ones where bit 7 - k of b is set (pixel k of a plane).
constexpr std::array<u64, 256> kPixelBytes = [] {
    std::array<u64, 256> t{};
    for (u32 b = 0; b < 256; ++b) t[b] = kSpread[b] * 0xFF;
    return t;
}();

// kReversed[b]: b with its bits in the opposite order (a horizontally flipped row).
constexpr std::array<u8, 256> kReversed = [] {
    std::array<u8, 256> t{};
    for (u32 b = 0; b < 256; ++b) {
        u32 r = 0;
        for (u32 k = 0; k < 8; ++k) r |= ((b >> k) & 1u) << (7 - k);
        t[b] = static_cast<u8>(r);
    }
    return t;
}();

// The four XOR terms of f for the four colour indices, replicated per byte lane.
inline std::array<u64, 4> byte_terms(const u8 f[4]) {
    return {f[0] * kBytes01, (f[0] ^ f[1]) * kBytes01, (f[0] ^ f[2]) * kBytes01,
            (f[0] ^ f[1] ^ f[2] ^ f[3]) * kBytes01};
}

// f of eight pixels from the byte masks of their low and high planes.
inline u64 eval_bytes(const std::array<u64, 4>& t, u64 l, u64 h) {
    return t[0] ^ (l & t[1]) ^ (h & t[2]) ^ (l & h & t[3]);
}

#if defined(__SSE2__)
// kPixelWords[b]: 16-bit lane k all ones where bit 7 - k of b is set.
struct alignas(16) PixelWords {
    u16 lane[8];
};
constexpr std::array<PixelWords, 256> kPixelWords = [] {
    std::array<PixelWords, 256> t{};
    for (u32 b = 0; b < 256; ++b) {
        for (u32 k = 0; k < 8; ++k) t[b].lane[k] = ((b >> (7 - k)) & 1u) ? 0xFFFF : 0;
    }
    return t;
}();

inline __m128i pixel_words(u32 b) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kPixelWords[b].lane)); }

// The four XOR terms of a colour function, in 16-bit lanes.
struct WordTerms {
    __m128i t[4];
};

inline WordTerms word_terms(const u16 f[4]) {
    const auto set = [](u32 v) { return _mm_set1_epi16(static_cast<short>(v)); };
    return WordTerms{{set(f[0]), set(f[0] ^ f[1]), set(f[0] ^ f[2]), set(f[0] ^ f[1] ^ f[2] ^ f[3])}};
}

// Eight colours from the planes' lane masks into `colours`.
inline void put_eight_colours(const WordTerms& w, __m128i l, __m128i h, u16* colours) {
    const __m128i rgb = _mm_xor_si128(_mm_xor_si128(w.t[0], _mm_and_si128(l, w.t[1])),
                                      _mm_xor_si128(_mm_and_si128(h, w.t[2]), _mm_and_si128(_mm_and_si128(l, h), w.t[3])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(colours), rgb);
}
#endif

// The eight columns of each whole tile from map x on (x & 7 == 0) for `tiles`
// tiles into the frame, and their layer bytes (see tile_columns) into `layer` when
// Layer is set. Everything the loop reads is held in locals, since the frame
// stores could alias the record.
template <Colours C, bool Layer>
[[gnu::always_inline]] inline void put_tiles_body(const GBPpu* ppu, const u8* vram, LayerRow r, u32 x, u32 tiles,
                                                  u8* values, u16* colours, u8* layer) {
    // Tile data at (tile ^ tile_xor) x 16 + data_base: 0x8000 + tile x 16, or
    // 0x9000 + (tile as signed) x 16.
    const bool unsigned_tiles = (ppu->lcdc & 0x10) != 0;
    const u32 tile_xor = unsigned_tiles ? 0u : 0x80u;
    const u32 data_base = unsigned_tiles ? 0u : 0x800u;
    const u32 map_row = r.map_row;
    const u32 row = r.y;
#if defined(__SSE2__)
    const __m128i index_bits = _mm_set_epi64x(static_cast<long long>(kBytes01 << 1), static_cast<long long>(kBytes01));
    __m128i value_low_high{};  // the value terms of l (low half) and h (high half)
    __m128i value_both{};      // the term of l and h
    __m128i value_none{};      // f(0)
    WordTerms rgb{};
    u32 palette = 8;  // CGB native: the BG palette whose terms rgb holds
    if constexpr (C != Colours::Native) {
        const std::array<u64, 4> t = byte_terms(kShades[ppu->bgp].data());
        value_none = _mm_set_epi64x(0, static_cast<long long>(t[0]));
        value_low_high = _mm_set_epi64x(static_cast<long long>(t[2]), static_cast<long long>(t[1]));
        value_both = _mm_set_epi64x(0, static_cast<long long>(t[3]));
        u16 f[4];
        for (u32 ci = 0; ci < 4; ++ci) {
            f[ci] = C == Colours::Compat ? ppu_palette_word(ppu->bg_palette_ram, kShades[ppu->bgp][ci])
                                         : kDmgColours[ppu->bgp][ci];
        }
        rgb = word_terms(f);
    }
#endif
    const bool bg_priority = (ppu->lcdc & 0x01) != 0;
    for (u32 t = 0; t < tiles; ++t, x += 8) {
        const u32 map_offset = map_row + ((x >> 3) & 31);
        u32 data = ((vram[map_offset] ^ tile_xor) << 4) + data_base;
        u32 low;
        u32 high;
        u64 extra = 0;
        if constexpr (C != Colours::Native) {
            data += row * 2;
            low = vram[data];
            high = vram[data + 1];
        } else {
            const u32 attr = vram[kVramBank1 + map_offset];
            data += ((attr & 0x40) ? 7 - row : row) * 2;
            if (attr & 0x08) data += kVramBank1;
            low = vram[data];
            high = vram[data + 1];
            if (attr & 0x20) {
                low = kReversed[low];
                high = kReversed[high];
            }
            const u32 p = attr & 7u;
#if defined(__SSE2__)
            if (p != palette) {
                palette = p;
                u16 f[4];
                for (u32 ci = 0; ci < 4; ++ci) f[ci] = ppu_palette_word(ppu->bg_palette_ram, p * 4 + ci);
                rgb = word_terms(f);
            }
#endif
            extra = ((p << 2) | ((attr & 0x80) && bg_priority ? 0x80u : 0u)) * kBytes01;
        }
        u8* v = values + 8 * t;
#if defined(__SSE2__)
        const __m128i l = pixel_words(low);
        const __m128i h = pixel_words(high);
        const __m128i both = _mm_and_si128(l, h);
        put_eight_colours(rgb, l, h, colours + 8 * t);
        const __m128i planes = _mm_packs_epi16(l, h);  // byte masks: l in the low half, h in the high
        __m128i ci = _mm_and_si128(planes, index_bits);
        ci = _mm_or_si128(ci, _mm_srli_si128(ci, 8));
        if constexpr (C == Colours::Native) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v), ci);
        } else {
            __m128i value = _mm_and_si128(planes, value_low_high);
            value = _mm_xor_si128(value, _mm_srli_si128(value, 8));
            value = _mm_xor_si128(_mm_xor_si128(value, value_none),
                                  _mm_and_si128(_mm_packs_epi16(both, both), value_both));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v), value);
        }
        if constexpr (Layer) {
            const u64 bytes = static_cast<u64>(_mm_cvtsi128_si64(ci)) | extra;
            std::memcpy(layer + 8 * t, &bytes, 8);
        }
#else
        const u64 l = kPixelBytes[low];
        const u64 h = kPixelBytes[high];
        const u64 ci = (l & kBytes01) | (h & (kBytes01 << 1));
        put_columns<C, 8>(ppu, ci | extra, 8, v, colours + 8 * t);
        if constexpr (Layer) {
            const u64 bytes = ci | extra;
            std::memcpy(layer + 8 * t, &bytes, 8);
        }
#endif
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same, compiled for processors with AVX2 (three-operand forms, no copies).
template <Colours C, bool Layer>
[[gnu::target("avx2")]] void put_tiles_avx2(const GBPpu* ppu, const u8* vram, LayerRow r, u32 x, u32 tiles,
                                            u8* values, u16* colours, u8* layer) {
    put_tiles_body<C, Layer>(ppu, vram, r, x, tiles, values, colours, layer);
}
#endif

template <Colours C, bool Layer>
void put_tiles(const GBPpu* ppu, const u8* vram, LayerRow r, u32 x, u32 tiles, u8* values, u16* colours,
               u8* layer) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (ppu_has_avx2) return put_tiles_avx2<C, Layer>(ppu, vram, r, x, tiles, values, colours, layer);
#endif
    put_tiles_body<C, Layer>(ppu, vram, r, x, tiles, values, colours, layer);
}

// Columns [0, count) of one layer from map x on into the frame, and their layer
// bytes (see tile_columns) into `layer` when it is given: part tiles column by
// column, whole ones eight columns at once.
template <Colours C>
void put_layer(const GBPpu* ppu, const u8* vram, LayerRow r, u32 x, u32 count, bool layer_on, u8* values,
               u16* colours, u8* layer) {
    u32 j = 0;
    const auto part = [&](u32 n) {
        const u32 fine = x & 7;
        const u64 columns = layer_on ? (tile_columns<C>(ppu, vram, r, x) >> (8 * fine)) & first_lanes(n) : 0;
        put_columns<C>(ppu, columns, n, values + j, colours + j);
        if (layer != nullptr) std::memcpy(layer + j, &columns, 8);  // the next tile overwrites the excess
        j += n;
        x += n;
    };
    const u32 lead = (8 - (x & 7)) & 7;
    if (lead != 0) part(lead < count ? lead : count);
    const u32 tiles = (count - j) / 8;
    if (tiles != 0 && layer_on) {
        if (layer != nullptr) {
            put_tiles<C, true>(ppu, vram, r, x, tiles, values + j, colours + j, layer + j);
        } else {
            put_tiles<C, false>(ppu, vram, r, x, tiles, values + j, colours + j, nullptr);
        }
        j += 8 * tiles;
        x += 8 * tiles;
    }
    while (j < count) part(count - j < 8 ? count - j : 8);
}

// Frame values and colours of an object's four colour indices (index 0 unused).
struct ObjectColours {
    u8 value[4];
    u16 rgb[4];
};

template <Colours C>
inline ObjectColours object_colours(const GBPpu* ppu, u8 attr) {
    ObjectColours o;
    if constexpr (C == Colours::Native) {
        for (u32 ci = 0; ci < 4; ++ci) {
            o.value[ci] = static_cast<u8>(ci);
            o.rgb[ci] = ppu_palette_word(ppu->obj_palette_ram, (attr & 7u) * 4 + ci);
        }
    } else {
        const u8 obp = (attr & 0x10) ? ppu->obp1 : ppu->obp0;
        std::memcpy(o.value, kShades[obp].data(), 4);
        if constexpr (C == Colours::Dmg) {
            std::memcpy(o.rgb, kDmgColours[obp].data(), 8);
        } else {
            const u32 palette = (attr >> 4) & 1u;
            for (u32 ci = 0; ci < 4; ++ci) {
                o.rgb[ci] = ppu_palette_word(ppu->obj_palette_ram, palette * 4 + o.value[ci]);
            }
        }
    }
    return o;
}

// Objects drawn on this line: the selected ones, unless LCDC bit 1 is clear.
inline u32 drawn_objects(const GBPpu* ppu) { return (ppu->lcdc & 0x02) ? selected_mask(ppu) : 0; }

// The objects of `over` in priority order into `order`: X order (smaller X first,
// then selection order, which is OAM order) or, on CGB native with OPRI 0,
// selection order. Returns their number.
inline u32 priority_order(const GBPpu* ppu, bool native, u32 over, u8* order) {
    const u8* x_of = ppu->sprite_x;
    const bool x_order = !native || ppu->opri != 0;
    u32 count = 0;
    for (; over != 0; over &= over - 1) {
        const u32 k = static_cast<u32>(__builtin_ctz(over));
        u32 at = count++;
        if (x_order) {
            for (; at > 0 && x_of[order[at - 1]] > x_of[k]; --at) order[at] = order[at - 1];
        }
        order[at] = static_cast<u8>(k);
    }
    return count;
}

// Lanes (byte 1) where a non-zero background pixel hides an opaque pixel of an
// object with attributes `attr`, the background's layer bytes in `layer`.
inline u64 hidden_lanes(const GBPpu* ppu, bool native, u8 attr, u64 layer) {
    const u64 background = (layer | (layer >> 1)) & kBytes01;  // non-zero colour index
    const bool yields = (attr & 0x80) && (!native || (ppu->lcdc & 0x01));
    return yields ? background : background & (layer >> 7);  // else only where the tile holds
}

// Puts an object's pixels at the lanes of `show`; byte j of `pixels` holds the
// colour index for column j.
template <Colours C>
inline void put_object_pixels(const GBPpu* ppu, u8 attr, u64 pixels, u64 show, u8* values, u16* colours) {
    if (show == 0) return;
    const ObjectColours lut = object_colours<C>(ppu, attr);
    for (; show != 0; show &= show - 1) {
        const u32 j = static_cast<u32>(__builtin_ctzll(show)) >> 3;
        const u32 ci = static_cast<u32>(pixels >> (8 * j)) & 3;
        values[j] = lut.value[ci];
        colours[j] = lut.rgb[ci];
    }
}

// The object tile row of selected object k as colour indices at columns c + j
// (j 0..7; the columns it does not cover hold 0); false when it has none.
inline bool object_columns(const GBPpu* ppu, const GBContext* ctx, bool native, u32 k, i32 c, u64* pixels, u8* attr) {
    TileRow row;
    if (!object_row(ppu, ctx, k, native, &row)) return false;
    const u64 at_dx = decode_row(row.low, row.high, (row.attr & 0x20) != 0);
    const i32 rel = static_cast<i32>(ppu->sprite_x[k]) - 8 - c;  // column of dx 0, -7..7
    *pixels = rel >= 0 ? at_dx << (8 * rel) : at_dx >> (8 * -rel);
    *attr = row.attr;
    return true;
}

// Objects `over` (selection bits, more than one) over columns [c, c + n), n <= 8,
// whose layer bytes are `layer`; `values` and `colours` point at column c. The
// first opaque pixel of a column in priority order wins it, and shows unless a
// non-zero background pixel holds against it: the rule of the dot step.
template <Colours C>
[[gnu::noinline]] void overlay_objects(const GBPpu* ppu, const GBContext* ctx, u32 over, u32 c, u32 n, u64 layer,
                                       u8* values, u16* colours) {
    constexpr bool native = C == Colours::Native;
    u8 order[kMaxSprites];
    const u32 count = priority_order(ppu, native, over, order);
    const u64 lanes = kBytes01 & first_lanes(n);
    u64 claimed = 0;
    for (u32 o = 0; o < count && claimed != lanes; ++o) {
        u64 pixels;
        u8 attr;
        if (!object_columns(ppu, ctx, native, order[o], static_cast<i32>(c), &pixels, &attr)) continue;
        const u64 take = (pixels | (pixels >> 1)) & lanes & ~claimed;
        claimed |= take;
        put_object_pixels<C>(ppu, attr, pixels, take & ~hidden_lanes(ppu, native, attr, layer), values, colours);
    }
}

// Selected object k alone over columns [c, c + n): no order, no claims.
template <Colours C>
[[gnu::noinline]] void overlay_one(const GBPpu* ppu, const GBContext* ctx, u32 k, u32 c, u32 n, u64 layer,
                                   u8* values, u16* colours) {
    constexpr bool native = C == Colours::Native;
    u64 pixels;
    u8 attr;
    if (!object_columns(ppu, ctx, native, k, static_cast<i32>(c), &pixels, &attr)) return;
    const u64 opaque = (pixels | (pixels >> 1)) & kBytes01 & first_lanes(n);
    put_object_pixels<C>(ppu, attr, pixels, opaque & ~hidden_lanes(ppu, native, attr, layer), values, colours);
}

// The objects of `objects` over columns [c, c + n) (n <= 8).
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

// Columns [px, px + n) of the current line (n <= 8), all of one layer: the window or
// the background, x the layer's map x at px; then the objects over them.
// Inlined into the plain call, where it is the whole of the work.
template <Colours C>
[[gnu::always_inline]] inline void render_run(GBPpu* ppu, const GBContext* ctx, u32 px, u32 n, u32 x,
                                             bool window) {
    if (ppu->ly >= GB_LCD_HEIGHT) return;
    u64 layer = 0;
    if (C == Colours::Native || (ppu->lcdc & 0x01)) {
        const LayerRow r = layer_row(ppu, window);
        const u32 fine = x & 7;
        layer = tile_columns<C>(ppu, ctx->vram, r, x) >> (8 * fine);
        if (fine + n > 8) layer |= tile_columns<C>(ppu, ctx->vram, r, x + 8) << (8 * (8 - fine));
    }
    u8* values = ppu->framebuffer + ppu->ly * GB_LCD_WIDTH + px;
    u16* colours = ppu->color_framebuffer + ppu->ly * GB_LCD_WIDTH + px;
    if (n == 4) {
        put_columns<C, 4>(ppu, layer, n, values, colours);
    } else {
        put_columns<C>(ppu, layer, n, values, colours);
    }
    const u32 objects = drawn_objects(ppu);
    if (objects != 0) overlay_run<C>(ppu, ctx, objects, px, n, layer, values, colours);
}

constexpr u32 kGuard = 8;  // guard bytes on either side of a stretch's column buffers

// The objects `over` across a long stretch [from, to) whose layer bytes are in
// `layer` (indexed from `from`, with kGuard zero bytes on either side): the rule of
// overlay_objects, each object taken once, eight columns at a time.
template <Colours C>
[[gnu::noinline]] void overlay_stretch(const GBPpu* ppu, const GBContext* ctx, u32 over, u32 from, u32 to,
                                       const u8* layer, u8* values, u16* colours) {
    constexpr bool native = C == Colours::Native;
    u8 order[kMaxSprites];
    const u32 count = priority_order(ppu, native, over, order);
    // Byte 1 where a higher-priority object has won the column.
    u64 claimed_words[(kGuard + GB_LCD_WIDTH + kGuard) / 8] = {};
    u8* claimed = reinterpret_cast<u8*>(claimed_words) + kGuard;
    const i32 width = static_cast<i32>(to - from);
    for (u32 o = 0; o < count; ++o) {
        const u32 k = order[o];
        const i32 left = static_cast<i32>(ppu->sprite_x[k]) - 8;  // column of dx 0
        const i32 rel = left - static_cast<i32>(from);
        u64 pixels;  // byte dx: the colour index at column left + dx
        u8 attr;
        if (!object_columns(ppu, ctx, native, k, left, &pixels, &attr)) continue;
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
        put_object_pixels<C>(ppu, attr, pixels, take & ~hidden_lanes(ppu, native, attr, bg), values + rel,
                             colours + rel);
    }
}

// Columns [from, to) of the current line: background before window_from, the window
// from there on starting at window column window_x0, tile by tile, then objects over
// both (when `objects` is set).
template <Colours C>
void render_stretch(GBPpu* ppu, const GBContext* ctx, u32 from, u32 to, u32 window_from, u32 window_x0, bool objects) {
    const bool layer_on = C == Colours::Native || (ppu->lcdc & 0x01);
    u8* values = ppu->framebuffer + ppu->ly * GB_LCD_WIDTH + from;
    u16* colours = ppu->color_framebuffer + ppu->ly * GB_LCD_WIDTH + from;
    const u32 over = objects ? lanes_between(object_x_lanes(ppu), from + 1, to + 8) & drawn_objects(ppu) : 0;
    u8 layer_store[kGuard + GB_LCD_WIDTH + kGuard];
    u8* layer = over != 0 ? layer_store + kGuard : nullptr;
    const u32 split = window_from < to ? (window_from > from ? window_from : from) : to;
    if (split > from) {
        put_layer<C>(ppu, ctx->vram, layer_row(ppu, false), (ppu->scx + from) & 0xFF, split - from, layer_on,
                     values, colours, layer);
    }
    if (to > split) {
        const u32 at = split - from;
        put_layer<C>(ppu, ctx->vram, layer_row(ppu, true), window_x0 + (split - window_from), to - split, layer_on,
                     values + at, colours + at, layer != nullptr ? layer + at : nullptr);
    }
    if (over == 0) return;
    std::memset(layer_store, 0, kGuard);
    std::memset(layer + (to - from), 0, kGuard);
    overlay_stretch<C>(ppu, ctx, over, from, to, layer, values, colours);
}

// Columns [from, to) of the current line (see render_stretch), in the run mode m.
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

// render_run in the run mode m.
void render_columns_of_run(GBPpu* ppu, const GBContext* ctx, RunMode m, u32 px, u32 n, u32 x, bool window) {
    if (m.native) {
        render_run<Colours::Native>(ppu, ctx, px, n, x, window);
    } else if (m.compat) {
        render_run<Colours::Compat>(ppu, ctx, px, n, x, window);
    } else {
        render_run<Colours::Dmg>(ppu, ctx, px, n, x, window);
    }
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
    if (unfetched == 0) return kNoWindow;
#if defined(__SSE2__)
    // Per lane: the fetch column max(X - 8, 0), or 0xFF where the lane is not in
    // `unfetched`, X is 168 or more, or the column is before px; then the least.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(object_x_lanes(ppu)));
    const __m128i at = _mm_subs_epu8(x, _mm_set1_epi8(8));
    __m128i bits = _mm_cvtsi32_si128(static_cast<int>(unfetched));  // bytes lo hi
    bits = _mm_unpacklo_epi8(bits, bits);                                 // lo lo hi hi
    bits = _mm_shuffle_epi32(_mm_unpacklo_epi16(bits, bits), 0x50);      // lo x 8, hi x 8
    const __m128i lane_bit = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i in_set = _mm_cmpeq_epi8(_mm_and_si128(bits, lane_bit), lane_bit);
    const __m128i fetched_ever = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(167))), x);
    const __m128i from_px = _mm_cmpeq_epi8(_mm_max_epu8(at, _mm_set1_epi8(static_cast<char>(px))), at);
    __m128i m = _mm_or_si128(at, _mm_andnot_si128(_mm_and_si128(in_set, _mm_and_si128(fetched_ever, from_px)),
                                                  _mm_set1_epi8(-1)));
    m = _mm_min_epu8(m, _mm_srli_si128(m, 8));
    m = _mm_min_epu8(m, _mm_srli_si128(m, 4));
    m = _mm_min_epu8(m, _mm_srli_si128(m, 2));
    m = _mm_min_epu8(m, _mm_srli_si128(m, 1));
    const u32 next = static_cast<u32>(_mm_cvtsi128_si32(m)) & 0xFF;
    return next == 0xFF ? kNoWindow : next;  // a fetch column is at most 159
#else
    u32 next = kNoWindow;
    for (; unfetched != 0; unfetched &= unfetched - 1) {
        const u32 x = ppu->sprite_x[__builtin_ctz(unfetched)];
        const u32 at = x < 8 ? 0 : x - 8;
        if (x < 168 && at >= px && at < next) next = at;
    }
    return next;
#endif
}

// The n pixels (n <= 8) of a call from column px on, with no window start or object
// fetch among them and the line's last pixel not reached: timing, then drawing.
// False, with nothing changed, when a window start or object fetch falls in them.
template <Colours C>
inline bool draw_plain_pixels(GBPpu* ppu, GBContext* ctx, u32 px, u32 n) {
    const bool window = ppu->in_window != 0;
    if (!window && window_enabled(ppu, C == Colours::Native) && window_start_x(ppu->wx) - px < n) return false;
    if (ppu->sprite_count != 0) {
        const u32 unfetched = selected_mask(ppu) & ~static_cast<u32>(ppu->sprites_fetched);
        if (unfetched != 0 && (lanes_between(object_x_lanes(ppu), px == 0 ? 0 : px + 8, px + n + 8) & unfetched) != 0) {
            return false;
        }
    }
    const u32 x = window ? ppu->window_x : (ppu->scx + px) & 0xFF;
    ppu->pixel_x = static_cast<u16>(px + n);
    if (window) ppu->window_x = static_cast<u8>(x + n);
    ppu->mode_cycles += n;
    stat_follows_draw(ppu, ctx);
    render_run<C>(ppu, ctx, px, n, x, window);
    return true;
}

// The common call (calls of waits only are taken by ppu_pass_waits): at most eight
// pixels, no wait before them, no window start or object fetch among them and not
// the line's last pixel. Handles it whole and returns true; returns false, with
// nothing changed, for any other.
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
        render_columns_of_run(ppu, ctx, m, first_pixel, px - first_pixel, x, window);
        return ended;
    }
    render_columns(ppu, ctx, m, first_pixel, px, window_from, window_x0, true);
    return ended;
}
