// Line rendering: object priority, transparency, BG priority, window pixels, partly
// visible and tall objects, CGB attributes, compatibility colours.
#include "tests/ppu/ppu_fixture.h"

namespace ppu_test {
namespace {

class RenderTest : public PpuTest {
protected:
    // Tile t (0x8000 addressing) filled with colour index c, in VRAM bank `bank`.
    void solid_tile(int t, u8 c, int bank = 0) {
        for (int row = 0; row < 8; ++row) row_of_tile(t, row, (c & 1) ? 0xFF : 0x00, (c & 2) ? 0xFF : 0x00, bank);
    }
    void row_of_tile(int t, int row, u8 low, u8 high, int bank = 0) {
        u8* data = ctx_->vram + bank * 0x2000 + t * 16 + row * 2;
        data[0] = low;
        data[1] = high;
    }
    // Draws lines 0 and 1; returns nothing, pixels are read with at().
    void draw(u8 lcdc) {
        lcd_restart(lcdc);
        tick(line_start(2));
    }
    u8 at(int x, int y = 1) const { return ppu_->framebuffer[y * GB_LCD_WIDTH + x]; }
    u16 colour(int x, int y = 1) const { return ppu_->color_framebuffer[y * GB_LCD_WIDTH + x]; }
};

TEST_F(RenderTest, DmgSmallerXInFrontThenOamOrder) {
    create(0);
    solid_tile(1, 1);
    solid_tile(2, 2);
    write(0xFF48, 0xE4);
    set_object(0, 17, 20, 1);  // pixels 12..19
    set_object(1, 17, 16, 2);  // pixels 8..15, smaller X
    set_object(2, 17, 40, 1);  // pixels 32..39
    set_object(3, 17, 40, 2);  // same X, later in OAM
    draw(0x93);
    EXPECT_EQ(at(9), 2);
    EXPECT_EQ(at(13), 2);
    EXPECT_EQ(at(17), 1);
    EXPECT_EQ(at(21), 0);
    EXPECT_EQ(at(35), 1);
    EXPECT_EQ(colour(13), dmg_palette_rgb555[2]);
    EXPECT_EQ(colour(21), dmg_palette_rgb555[0]);
}

TEST_F(RenderTest, CgbOamOrderUnlessOpriSet) {
    create(1);
    solid_tile(1, 1);
    solid_tile(2, 2);
    set_object(0, 17, 20, 1);
    set_object(1, 17, 16, 2);
    draw(0x93);
    EXPECT_EQ(at(13), 1);  // OAM 0 in front whatever the X
    ppu_->opri = 1;
    draw(0x93);
    EXPECT_EQ(at(13), 2);
}

TEST_F(RenderTest, TransparentObjectPixelHidesNothing) {
    create(0);
    solid_tile(1, 1);
    write(0xFF48, 0xE4);
    set_object(0, 17, 16, 0);  // all colour 0
    set_object(1, 17, 16, 1);
    draw(0x93);
    EXPECT_EQ(at(10), 1);
}

TEST_F(RenderTest, DmgObjectBehindNonZeroBackground) {
    create(0);
    solid_tile(1, 1);
    solid_tile(2, 2);
    ctx_->vram[0x1800 + 1] = 2;  // map column 1 (pixels 8..15) uses tile 2
    write(0xFF47, 0xE4);
    write(0xFF48, 0xE4);
    set_object(0, 17, 16, 1, 0x80);  // behind BG, over pixels 8..15
    set_object(1, 17, 24, 1, 0x80);  // behind BG, over colour 0
    draw(0x93);
    EXPECT_EQ(at(10), 2);
    EXPECT_EQ(at(18), 1);
}

TEST_F(RenderTest, CgbBackgroundPriorityAttribute) {
    create(1);
    solid_tile(1, 1);
    solid_tile(2, 2);
    ctx_->vram[0x1800 + 1] = 2;
    ctx_->vram[0x2000 + 0x1800 + 1] = 0x80;  // BG priority
    set_object(0, 17, 16, 1);
    draw(0x93);
    EXPECT_EQ(at(10), 2);  // the tile's priority bit keeps the background in front
    draw(0x92);            // LCDC bit 0 clear: objects always in front
    EXPECT_EQ(at(10), 1);
}

TEST_F(RenderTest, CgbTileAttributesBankPaletteAndFlip) {
    create(1);
    row_of_tile(3, 1, 0x80, 0x00, 1);  // bank 1, row 1: leftmost pixel colour 1
    ctx_->vram[0x1800] = 3;
    ctx_->vram[0x2000 + 0x1800] = 0x08 | 0x20 | 0x05;  // bank 1, horizontal flip, palette 5
    // BG palette 5 colour 1.
    ppu_->bg_palette_ram[2 * (5 * 4 + 1)] = 0x1F;
    ppu_->bg_palette_ram[2 * (5 * 4 + 1) + 1] = 0x00;
    draw(0x91);
    EXPECT_EQ(at(7), 1);  // flipped: the leftmost pixel lands at column 7
    EXPECT_EQ(at(0), 0);
    EXPECT_EQ(colour(7), 0x001F);
}

TEST_F(RenderTest, WindowPixels) {
    create(0);
    solid_tile(1, 1);
    for (int i = 0; i < 32; ++i) ctx_->vram[0x1C00 + i] = 1;  // window map at 9C00
    write(0xFF47, 0xE4);
    write(0xFF4A, 0);
    write(0xFF4B, 87);  // starts at pixel 80
    draw(0xF1);
    EXPECT_EQ(at(79), 0);
    EXPECT_EQ(at(80), 1);
    EXPECT_EQ(at(159), 1);
}

TEST_F(RenderTest, ObjectAtLeftEdgeShowsItsRightPart) {
    create(0);
    row_of_tile(3, 0, 0x0F, 0x00);  // right half colour 1
    write(0xFF48, 0xE4);
    set_object(0, 17, 4, 3);  // row 0 on line 1
    draw(0x93);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(x), 1) << x;
    EXPECT_EQ(at(4), 0);
}

TEST_F(RenderTest, TallObjectsUseTilePairsAndFlip) {
    create(0);
    solid_tile(4, 1);
    solid_tile(5, 2);
    write(0xFF48, 0xE4);
    set_object(0, 9, 16, 5);         // line 1 is row 8: the lower tile
    set_object(1, 9, 32, 5, 0x40);   // flipped: row 7 of the upper tile
    draw(0x97);
    EXPECT_EQ(at(10), 2);
    EXPECT_EQ(at(26), 1);
}

TEST_F(RenderTest, CompatibilityColoursFromPaletteRam) {
    create(1, 1);
    solid_tile(1, 3);
    write(0xFF47, 0xE4);
    write(0xFF49, 0x40);  // OBP1: colour 3 -> shade 1
    set_object(0, 17, 16, 1, 0x10);
    ppu_->obj_palette_ram[2 * (4 + 1)] = 0x34;
    ppu_->obj_palette_ram[2 * (4 + 1) + 1] = 0x12;
    draw(0x93);
    EXPECT_EQ(at(10), 1);  // the shade
    EXPECT_EQ(colour(10), 0x1234);
}

TEST_F(RenderTest, ElevenObjectsOnlyTenDrawn) {
    create(0);
    solid_tile(1, 1);
    write(0xFF48, 0xE4);
    for (int i = 0; i < 10; ++i) set_object(i, 17, 200);  // off screen, still counted
    set_object(10, 17, 16, 1);
    draw(0x93);
    EXPECT_EQ(ppu_->sprite_count, 10);
    EXPECT_EQ(at(10), 0);
}

}  // namespace
}  // namespace ppu_test

namespace ppu_test {
namespace {

TEST_F(RenderTest, BackgroundSpanOutputsOneTileRow) {
    create(0);
    row_of_tile(1, 2, 0xF0, 0x3C);  // colour indices 1 1 3 3 2 2 0 0
    ctx_->vram[0x1800 + 32 * 0 + 2] = 1;  // map row 0, column 2 (pixels 16..23)
    write(0xFF47, 0xE4);
    ppu_->lcdc = 0x91;
    ppu_->ly = 2;
    ppu_->pixel_x = 18;  // from the third pixel of the tile on
    ppu_render_background_span(ppu_, ctx_, 5);
    const u8 expected[5] = {3, 3, 2, 2, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(at(18 + i, 2), expected[i]) << i;
        EXPECT_EQ(colour(18 + i, 2), dmg_palette_rgb555[expected[i]]) << i;
    }
    EXPECT_EQ(ppu_->pixel_x, 18);  // the caller advances
}

}  // namespace
}  // namespace ppu_test
