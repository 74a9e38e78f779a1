// 8x16 objects on every drawing path: a scene of tall objects of both tile-index
// parities, flipped and unflipped, at many X and Y (partly off every edge), with
// LCDC bit 2 switched between frames. Every split of the run into ppu_tick calls
// (the dot step, short runs, whole tiles) must draw the picture computed here by
// hand from the object rules.
#include <array>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/ppu/ppu_fixture.h"

namespace ppu_test {
namespace {

constexpr u32 kFrames = 4;
constexpr u8 kLcdcTall = 0x97;   // LCD, background (0x8000 tiles), objects, 8x16
constexpr u8 kLcdcSmall = 0x93;  // the same with 8x8 objects
constexpr u8 kLcdcOfFrame[kFrames] = {kLcdcTall, kLcdcSmall, kLcdcTall, kLcdcTall};
constexpr u8 kFirstTile = 0x1E;  // tiles 0x1E-0x25 all hold distinct rows
constexpr u8 kLastTile = 0x25;

// Distinct, left-right asymmetric rows for every tile near the objects' tiles, so a
// row of the wrong tile or line shows in the picture.
u8 row_low(u32 tile, u32 row) { return static_cast<u8>(((tile * 8 + row) * 37 + 0x5B) | 0x01); }
u8 row_high(u32 tile, u32 row) { return static_cast<u8>(((tile * 8 + row) * 91 + 0x2C) & 0xFE); }

struct Object {
    u8 y, x, tile, attr;
};

// Eight columns of five objects: X 3 (partly off the left) to 164 (partly off the
// right), Y from 1 (all but one line above the screen) to 156 (partly below), tile
// indices 0x20-0x23 (both parities), all four flips, both DMG palettes. No two
// objects share a pixel and no line holds more than ten.
std::array<Object, 40> scene_objects() {
    constexpr u8 column_x[8] = {3, 24, 45, 66, 87, 108, 129, 164};
    constexpr u8 column_y[8] = {1, 5, 8, 12, 15, 16, 20, 9};
    std::array<Object, 40> objects{};
    for (u32 i = 0; i < 40; ++i) {
        const u32 column = i % 8;
        const u32 row = i / 8;
        const u8 attr = static_cast<u8>((((i >> 1) & 1) << 6) | (((i >> 2) & 1) << 5) | (((i >> 3) & 1) << 4));
        objects[i] = Object{static_cast<u8>(column_y[column] + row * 34), column_x[column],
                            static_cast<u8>(0x20 + (i + row) % 4), attr};
    }
    return objects;
}

void set_up_scene(GBContext* ctx) {
    GBPpu* ppu = ctx->ppu;
    for (u32 i = 0; i < GB_VRAM_SIZE; ++i) ctx->vram[i] = 0;  // background: tile 0, colour 0
    for (u32 t = kFirstTile; t <= kLastTile; ++t) {
        for (u32 r = 0; r < 8; ++r) {
            ctx->vram[t * 16 + r * 2] = row_low(t, r);
            ctx->vram[t * 16 + r * 2 + 1] = row_high(t, r);
        }
    }
    const std::array<Object, 40> objects = scene_objects();
    for (u32 i = 0; i < 40; ++i) {
        ctx->oam[i * 4] = objects[i].y;
        ctx->oam[i * 4 + 1] = objects[i].x;
        ctx->oam[i * 4 + 2] = objects[i].tile;
        ctx->oam[i * 4 + 3] = objects[i].attr;
    }
    ppu_write_register(ppu, ctx, 0xFF47, 0xE4);
    ppu_write_register(ppu, ctx, 0xFF48, 0xE4);
    ppu_write_register(ppu, ctx, 0xFF49, 0x1B);
    ppu_write_register(ppu, ctx, 0xFF6A, 0x80);
    for (int i = 0; i < 64; ++i) ppu_write_register(ppu, ctx, 0xFF6B, static_cast<u8>(i * 29 + 3));
}

// The picture by the object rules alone: on line y an object of height h covers
// rows y - (Y - 16) from 0 to h - 1, row h - 1 - that when flipped; an 8x16 object
// takes row r from tile (index & 0xFE) + r / 8. The frame holds shades on DMG and
// colour indices on CGB.
std::vector<u8> hand_computed_frame(u32 height, bool dmg) {
    const std::array<Object, 40> objects = scene_objects();
    std::vector<u8> frame(GB_LCD_PIXELS, 0);
    std::vector<u8> covered(GB_LCD_PIXELS, 0);
    for (u32 y = 0; y < GB_LCD_HEIGHT; ++y) {
        u32 on_line = 0;
        for (const Object& o : objects) {
            const i32 row_on_screen = static_cast<i32>(y) - (static_cast<i32>(o.y) - 16);
            if (row_on_screen < 0 || row_on_screen >= static_cast<i32>(height)) continue;
            ++on_line;
            const u32 row = (o.attr & 0x40) ? height - 1 - static_cast<u32>(row_on_screen)
                                            : static_cast<u32>(row_on_screen);
            const u32 tile = height == 16 ? (o.tile & 0xFEu) + row / 8 : o.tile;
            const u8 low = row_low(tile, row % 8);
            const u8 high = row_high(tile, row % 8);
            for (u32 dx = 0; dx < 8; ++dx) {
                const i32 x = static_cast<i32>(o.x) - 8 + static_cast<i32>(dx);
                if (x < 0 || x >= GB_LCD_WIDTH) continue;
                const u32 bit = (o.attr & 0x20) ? dx : 7 - dx;
                const u8 ci = static_cast<u8>((((high >> bit) & 1) << 1) | ((low >> bit) & 1));
                const u32 at = y * GB_LCD_WIDTH + static_cast<u32>(x);
                ++covered[at];
                if (ci == 0) continue;
                const u8 obp = (o.attr & 0x10) ? 0x1B : 0xE4;
                frame[at] = dmg ? static_cast<u8>((obp >> (ci * 2)) & 3) : ci;
            }
        }
        EXPECT_LE(on_line, 10u) << "line " << y;
    }
    for (u32 i = 0; i < GB_LCD_PIXELS; ++i) EXPECT_LE(covered[i], 1) << "pixel " << i;
    return frame;
}

// Dot of the start of VBlank of frame f (from 0) after the LCD switch-on.
constexpr u32 vblank_of_frame(u32 f) { return line_start(144) + f * GB_FRAME_CYCLES; }

// The frames the unit put out, each taken at the start of VBlank, where LCDC is set
// for the next frame. Calls of the sizes `next` gives, cut at those points.
std::vector<std::vector<u8>> run_frames(u32 model, bool dot_by_dot, const std::function<u32()>& next) {
    GBContext* ctx = make_context(model);
    GBPpu* ppu = ctx->ppu;
    if (dot_by_dot) ctx->ppu_trace_file = std::fopen("/dev/null", "w");  // turns the shortcuts off
    ppu_write_register(ppu, ctx, 0xFF40, 0x00);
    set_up_scene(ctx);
    ppu_write_register(ppu, ctx, 0xFF40, kLcdcOfFrame[0]);
    std::vector<std::vector<u8>> frames;
    u32 done = 0;
    for (u32 f = 0; f < kFrames; ++f) {
        const u32 end = vblank_of_frame(f);
        while (done < end) {
            u32 step = next();
            if (step == 0 || step > end - done) step = end - done;
            ppu_tick(ppu, ctx, step);
            done += step;
        }
        frames.emplace_back(ppu->framebuffer, ppu->framebuffer + GB_LCD_PIXELS);
        if (f + 1 < kFrames) ppu_write_register(ppu, ctx, 0xFF40, kLcdcOfFrame[f + 1]);
    }
    if (ctx->ppu_trace_file != nullptr) std::fclose(ctx->ppu_trace_file);
    ctx->ppu_trace_file = nullptr;
    gb_context_destroy(ctx);
    return frames;
}

class TallObjectScene : public ::testing::TestWithParam<u32> {};

TEST_P(TallObjectScene, EveryDrawingPathDrawsTheHandComputedPicture) {
    const u32 model = GetParam();
    const std::vector<std::vector<u8>> reference = run_frames(model, true, [] { return 1u; });
    ASSERT_EQ(reference.size(), kFrames);
    for (u32 f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        const std::vector<u8> expected = hand_computed_frame(kLcdcOfFrame[f] & 0x04 ? 16 : 8, model == 0);
        u32 differing = 0;
        for (u32 i = 0; i < GB_LCD_PIXELS; ++i) {
            if (reference[f][i] != expected[i] && differing++ < 5) {
                ADD_FAILURE() << "dot by dot: pixel " << i % GB_LCD_WIDTH << "," << i / GB_LCD_WIDTH << " is "
                              << int(reference[f][i]) << ", by hand " << int(expected[i]);
            }
        }
        EXPECT_EQ(differing, 0u);
    }

    std::mt19937 rng(7);
    const struct {
        const char* name;
        std::function<u32()> next;
    } splits[] = {
        {"whole frames (long stretches of full tiles)", [] { return 0u; }},
        {"lines", [] { return 456u; }},
        {"single dots (one-pixel runs)", [] { return 1u; }},
        {"fours (short runs)", [] { return 4u; }},
        {"eights", [] { return 8u; }},
        {"random", [&] { return 1 + static_cast<u32>(rng() % 300); }},
    };
    for (const auto& split : splits) {
        const std::vector<std::vector<u8>> frames = run_frames(model, false, split.next);
        for (u32 f = 0; f < kFrames; ++f) EXPECT_TRUE(frames[f] == reference[f]) << split.name << ", frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, TallObjectScene, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<u32>& info) {
                             return std::string(info.param == 0 ? "Dmg" : "Cgb");
                         });

}  // namespace
}  // namespace ppu_test
