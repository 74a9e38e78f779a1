// Reset values, register ports, palette ports, compatibility palettes and colour.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cartridge.h"
#include "core/run.h"
#include "ppu/ppu_internal.h"
#include "ppu/ppu.h"
#include "tests/ppu/ppu_fixture.h"

namespace ppu_test {
namespace {

u16 palette_word(const u8* ram, int word) { return static_cast<u16>(ram[word * 2] | (ram[word * 2 + 1] << 8)); }

struct ResetCase {
    const char* name;
    u32 model;
    u8 compatibility;
    u8 dma;
    u8 opri;
    u16 fill;
    u32 argb;
    u16 palette0;  // first word of BG palette RAM
};

class ResetTest : public PpuTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetTest, PostBootState) {
    const ResetCase& c = GetParam();
    create(c.model, c.compatibility);
    EXPECT_EQ(ppu_->lcdc, 0x91);
    EXPECT_EQ(read(0xFF41), 0x81);
    EXPECT_EQ(ppu_->ly, 145);
    EXPECT_EQ(ppu_->line, 145);
    EXPECT_EQ(ppu_->mode, 1u);
    EXPECT_EQ(ppu_->mode_cycles, 4u);
    EXPECT_EQ(ppu_->dma, c.dma);
    EXPECT_EQ(ppu_->bgp, 0xFC);
    EXPECT_EQ(ppu_->obp0, 0xFF);
    EXPECT_EQ(ppu_->opri, c.opri);
    EXPECT_EQ(ppu_->draw_dots, 172);
    EXPECT_EQ(ppu_->hblank_dots, 204);
    EXPECT_EQ(ppu_->sprite_height, 8);
    EXPECT_EQ(ppu_->color_framebuffer[0], c.fill);
    EXPECT_EQ(ppu_->color_framebuffer[GB_LCD_PIXELS - 1], c.fill);
    EXPECT_EQ(ppu_->rgb_framebuffer[12345], c.argb);
    EXPECT_EQ(palette_word(ppu_->bg_palette_ram, 0), c.palette0);
    EXPECT_EQ(ctx_->io[GB_IO_LCDC], 0x91);
    EXPECT_EQ(ctx_->io[GB_IO_STAT], 0x81);
    EXPECT_EQ(ctx_->io[GB_IO_LY], 145);
    EXPECT_EQ(ctx_->io[GB_IO_DMA], c.dma);
    EXPECT_EQ(ctx_->io[GB_IO_BGP], 0xFC);
    EXPECT_EQ(ctx_->io[GB_IO_BCPS], 0xC0);
    EXPECT_EQ(ctx_->io[GB_IO_OCPS], 0xC0);
    EXPECT_EQ(ctx_->io[GB_IO_OPRI], static_cast<u8>(c.opri | 0xFE));
    EXPECT_EQ(gb_get_framebuffer(ctx_), ppu_->rgb_framebuffer);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ResetTest,
    ::testing::Values(ResetCase{"dmg", 0, 0, 0xFF, 1, 0x67DC, 0xFFE0F8D0u, 0x0000},
                      ResetCase{"cgb", 1, 0, 0x00, 0, 0x7FFF, 0xFFFFFFFFu, 0x7FFF},
                      // No cartridge: combination 0, BG palette 0 from word 0x74.
                      ResetCase{"compat", 1, 1, 0x00, 1, 0x67DC, 0xFFE0F8D0u, 0x7FFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PpuTest, StatWriteKeepsModeBitsAndDropsBit7) {
    create(0);
    write(0xFF41, 0xFF);
    EXPECT_EQ(ppu_->stat & 0x78, 0x78);
    EXPECT_EQ(ppu_->stat & 0x80, 0);
    // LY 145 != LYC 0, mode 1.
    EXPECT_EQ(read(0xFF41), 0xF9);
    EXPECT_EQ(ctx_->io[GB_IO_STAT], 0xF9);
}

TEST_F(PpuTest, LyWriteIsIgnored) {
    create(0);
    write(0xFF44, 0x12);
    EXPECT_EQ(read(0xFF44), 145);
    EXPECT_EQ(ctx_->io[GB_IO_LY], 145);
}

TEST_F(PpuTest, LycWriteSetsAndClearsCoincidenceAtOnce) {
    create(0);
    write(0xFF45, 145);
    EXPECT_EQ(read(0xFF41) & 0x04, 0x04);
    write(0xFF45, 3);
    EXPECT_EQ(read(0xFF41) & 0x04, 0x00);
}

TEST_F(PpuTest, LycWriteRaisesStatInterruptOnce) {
    create(0);
    ctx_->io[GB_IO_IF] = 0;
    write(0xFF41, 0x40);
    write(0xFF45, 145);
    EXPECT_EQ(ctx_->io[GB_IO_IF] & 0x02, 0x02);
    ctx_->io[GB_IO_IF] = 0;
    write(0xFF45, 145);  // the line is already high: no new request
    EXPECT_EQ(ctx_->io[GB_IO_IF] & 0x02, 0x00);
}

TEST_F(PpuTest, PaletteIndexAutoIncrementsAndWraps) {
    create(1);
    write(0xFF68, 0xBE);  // index 0x3E, auto-increment
    EXPECT_EQ(read(0xFF68), 0xFE);
    write(0xFF69, 0x12);
    write(0xFF69, 0x34);
    EXPECT_EQ(ppu_->bg_palette_ram[0x3E], 0x12);
    EXPECT_EQ(ppu_->bg_palette_ram[0x3F], 0x34);
    EXPECT_EQ(ppu_->bgpi, 0x80);  // wrapped to 0 with the increment bit kept
    EXPECT_EQ(ctx_->io[GB_IO_BCPS], 0xC0);

    write(0xFF6A, 0x05);  // no auto-increment
    write(0xFF6B, 0x55);
    write(0xFF6B, 0x66);
    EXPECT_EQ(ppu_->obj_palette_ram[5], 0x66);
    EXPECT_EQ(read(0xFF6B), 0x66);
    EXPECT_EQ(read(0xFF6A), 0x45);
}

TEST_F(PpuTest, PaletteDataBlockedByInternalModeReadByStatMode) {
    create(1);
    lcd_restart(0x91);
    tick(line_start(1) + 80);  // line 1, first dot of mode 3; STAT still shows 2
    ASSERT_EQ(ppu_->mode, 3u);
    ASSERT_EQ(ppu_->stat_mode, 2);
    write(0xFF68, 0x80);
    const u8 before = ppu_->bg_palette_ram[0];
    EXPECT_EQ(read(0xFF69), before);     // readable while STAT shows 2
    write(0xFF69, static_cast<u8>(~before));
    EXPECT_EQ(ppu_->bg_palette_ram[0], before);  // dropped: the internal mode is 3
    EXPECT_EQ(ppu_->bgpi, 0x81);                 // but the index moved on
    tick(3);
    ASSERT_EQ(ppu_->stat_mode, 3);
    EXPECT_EQ(read(0xFF69), 0xFF);
}

TEST_F(PpuTest, LcdOffResetsLineStateAndFrameReady) {
    create(0);
    ppu_->frame_ready = 1;
    ppu_->window_line = 9;
    write(0xFF40, 0x11);
    EXPECT_EQ(ppu_->ly, 0);
    EXPECT_EQ(ppu_->mode, 0u);
    EXPECT_EQ(ppu_->frame_ready, 0);
    EXPECT_EQ(ppu_->window_line, 0);
    EXPECT_EQ(read(0xFF41) & 0x03, 0);
    EXPECT_EQ(ctx_->io[GB_IO_LY], 0);
    EXPECT_EQ(ctx_->io[GB_IO_LCDC], 0x11);
    EXPECT_EQ(ctx_->lcd_off, 1);
    // With the LCD off nothing advances.
    tick(100000);
    EXPECT_EQ(ppu_->mode_cycles, 0u);
    EXPECT_EQ(ctx_->frame_done, 0);
}

TEST_F(PpuTest, LcdOnWithHblankEnableRequestsAtOnce) {
    create(0);
    write(0xFF40, 0x11);
    write(0xFF41, 0x08);
    ctx_->io[GB_IO_IF] = 0;
    write(0xFF40, 0x91);
    EXPECT_EQ(ppu_->lcd_startup_phase, 1);
    EXPECT_EQ(ctx_->io[GB_IO_IF] & 0x02, 0x02);
}

TEST_F(PpuTest, LcdOnSetsCoincidenceForLycZero) {
    create(0);
    write(0xFF40, 0x11);
    write(0xFF45, 0);
    write(0xFF40, 0x91);
    EXPECT_EQ(read(0xFF41) & 0x07, 0x04);
}

TEST_F(PpuTest, ColourResolutionByMode) {
    create(0);
    EXPECT_EQ(resolve_bg_color(ppu_, ctx_, 0, 1, 0xE4), 0x32EE);
    EXPECT_EQ(resolve_obj_color(ppu_, ctx_, 1, 3, 0x1B), 0x67DC);  // index 3 -> shade 0

    create(1);
    ppu_->bg_palette_ram[2 * (3 * 4 + 2)] = 0x34;
    ppu_->bg_palette_ram[2 * (3 * 4 + 2) + 1] = 0x12;
    EXPECT_EQ(resolve_bg_color(ppu_, ctx_, 3, 2, 0x00), 0x1234);
    ppu_->obj_palette_ram[2 * (7 * 4 + 1)] = 0xCD;
    ppu_->obj_palette_ram[2 * (7 * 4 + 1) + 1] = 0x2B;
    EXPECT_EQ(resolve_obj_color(ppu_, ctx_, 7, 1, 0x00), 0x2BCD);

    create(1, 1);
    // BG: the shade through BGP picks a word of BG palette 0.
    ppu_->bg_palette_ram[2 * 2] = 0x11;
    ppu_->bg_palette_ram[2 * 2 + 1] = 0x22;
    EXPECT_EQ(resolve_bg_color(ppu_, ctx_, 5, 1, 0x08), 0x2211);  // index 1 -> shade 2
    ppu_->obj_palette_ram[2 * (4 + 3)] = 0x44;
    ppu_->obj_palette_ram[2 * (4 + 3) + 1] = 0x33;
    EXPECT_EQ(resolve_obj_color(ppu_, ctx_, 1, 2, 0x30), 0x3344);  // index 2 -> shade 3, OBJ palette 1
}

TEST(PpuColour, ArgbConversionOfChannels) {
    GBPpu* ppu = new GBPpu;
    ppu_init(ppu);
    ppu->color_framebuffer[0] = 0x7FFF;
    ppu->color_framebuffer[1] = 0x0000;
    ppu->color_framebuffer[2] = static_cast<u16>(1 | (15 << 5) | (30 << 10));
    ppu->color_framebuffer[3] = 0x8000 | 31;  // bit 15 is ignored
    ppu_rebuild_rgb_frame(ppu);
    EXPECT_EQ(ppu->rgb_framebuffer[0], 0xFFFFFFFFu);
    EXPECT_EQ(ppu->rgb_framebuffer[1], 0xFF000000u);
    // floor(1*255/31)=8, floor(15*255/31)=123, floor(30*255/31)=246
    EXPECT_EQ(ppu->rgb_framebuffer[2], 0xFF087BF6u);
    EXPECT_EQ(ppu->rgb_framebuffer[3], 0xFFFF0000u);
    delete ppu;
}

// Every 16-bit value, bit 15 included, in three frames through `rebuild`.
void expect_every_word_converted(void (*rebuild)(GBPpu*)) {
    GBPpu* ppu = new GBPpu;
    ppu_init(ppu);
    for (u32 base = 0; base < 0x10000; base += GB_LCD_PIXELS) {
        for (u32 i = 0; i < GB_LCD_PIXELS; ++i) ppu->color_framebuffer[i] = static_cast<u16>(base + i);
        rebuild(ppu);
        for (u32 i = 0; i < GB_LCD_PIXELS; ++i) {
            ASSERT_EQ(ppu->rgb_framebuffer[i], ppu_rgb555_to_argb(ppu->color_framebuffer[i])) << i;
        }
    }
    delete ppu;
}

TEST(PpuColour, WholeFrameRebuildConvertsEveryWord) { expect_every_word_converted(ppu_rebuild_rgb_frame); }

TEST(PpuColour, BaselineRebuildConvertsEveryWord) {
    // The form processors without AVX2 run, whatever this one has.
    expect_every_word_converted(ppu_rebuild_rgb_frame_baseline);
}

// Compatibility palettes chosen from a cartridge header.
struct CompatCase {
    const char* name;
    u8 old_licensee;
    const char* new_licensee;
    const char* title;  // byte 15 of the title is set so that the sum is `sum`
    int sum;
    u16 obj0_second, obj1_second, bg0_second;  // second words of the chosen palettes
};

class CompatPaletteTest : public PpuTest, public ::testing::WithParamInterface<CompatCase> {};

// Second words of the palettes starting at these word offsets.
constexpr u16 kFrom10 = 0x421F;
constexpr u16 kFrom74 = 0x1BEF;
constexpr u16 kFrom48 = 0x03EA;
constexpr u16 kFrom58 = 0x7EEB;
constexpr u16 kFrom0C = 0x1BEF;
constexpr u16 kFrom14 = 0x5294;

TEST_P(CompatPaletteTest, ChoosesByChecksumAndLetter) {
    const CompatCase& c = GetParam();
    std::vector<u8> rom(0x8000, 0);
    std::memcpy(&rom[0x134], c.title, std::strlen(c.title));
    unsigned s = 0;
    for (int i = 0x134; i < 0x143; ++i) s += rom[i];
    rom[0x143] = static_cast<u8>((c.sum - static_cast<int>(s)) & 0xFF);
    rom[0x14B] = c.old_licensee;
    rom[0x144] = static_cast<u8>(c.new_licensee[0]);
    rom[0x145] = static_cast<u8>(c.new_licensee[1]);

    create(1, 1);
    ASSERT_TRUE(gb_context_load_rom(ctx_, rom.data(), rom.size()));
    ppu_reset(ppu_, ctx_);
    EXPECT_EQ(palette_word(ppu_->obj_palette_ram, 1), c.obj0_second);
    EXPECT_EQ(palette_word(ppu_->obj_palette_ram, 5), c.obj1_second);
    EXPECT_EQ(palette_word(ppu_->bg_palette_ram, 1), c.bg0_second);
    // Only OBJ 0, OBJ 1 and BG 0 are filled.
    for (int w = 4; w < 32; ++w) EXPECT_EQ(palette_word(ppu_->bg_palette_ram, w), 0) << w;
    for (int w = 8; w < 32; ++w) EXPECT_EQ(palette_word(ppu_->obj_palette_ram, w), 0) << w;
}

INSTANTIATE_TEST_SUITE_P(
    Titles, CompatPaletteTest,
    ::testing::Values(
        // Other licensee: combination 0 (OBJ from word 0x10, BG from word 0x74).
        CompatCase{"other_licensee", 0x08, "00", "ABCR", 0xB3, kFrom10, kFrom10, kFrom74},
        CompatCase{"new_licensee_not_01", 0x33, "02", "ABCR", 0xB3, kFrom10, kFrom10, kFrom74},
        // Sum 0xB3 with fourth letter R: index 93, triple 29 (0x48, 0x58, 0x48).
        CompatCase{"dup_sum_letter_r", 0x01, "00", "ABCR", 0xB3, kFrom48, kFrom58, kFrom48},
        CompatCase{"new_licensee_01", 0x33, "01", "ABCR", 0xB3, kFrom48, kFrom58, kFrom48},
        // Sum 0xB3 with a letter none of B, U, R: combination 0.
        CompatCase{"dup_sum_other_letter", 0x01, "00", "ABCQ", 0xB3, kFrom10, kFrom10, kFrom74},
        // Sum 0x14 (index 22, entry 0x0D, triple 13: 0x0C 0x10 0x10) whatever the letter.
        CompatCase{"unique_sum", 0x01, "00", "ZZZZ", 0x14, kFrom0C, kFrom10, kFrom10},
        // Index 12 has entry 0x87: bit 7 is ignored, triple 7 (0x14 0x14 0x14).
        CompatCase{"entry_bit7", 0x01, "00", "X", 0x58, kFrom14, kFrom14, kFrom14},
        // Sum 0: index 0, combination 0.
        CompatCase{"sum_zero", 0x01, "00", "", 0x00, kFrom10, kFrom10, kFrom74}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PpuTest, CompatPaletteTripleContents) {
    // Sum 0x14: triple 13 (OBJ 0 from 0x0C, OBJ 1 and BG from 0x10).
    std::vector<u8> rom(0x8000, 0);
    rom[0x134] = 0x14;
    rom[0x14B] = 0x01;
    create(1, 1);
    ASSERT_TRUE(gb_context_load_rom(ctx_, rom.data(), rom.size()));
    ppu_reset(ppu_, ctx_);
    const u16 obj0[4] = {0x7FFF, 0x1BEF, 0x0200, 0x0000};
    const u16 bg0[4] = {0x7FFF, 0x421F, 0x1CF2, 0x0000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(palette_word(ppu_->obj_palette_ram, i), obj0[i]);
        EXPECT_EQ(palette_word(ppu_->obj_palette_ram, 4 + i), bg0[i]);
        EXPECT_EQ(palette_word(ppu_->bg_palette_ram, i), bg0[i]);
    }
}

TEST_F(PpuTest, CompatPaletteShortImageUsesDefault) {
    // An image that ends before the licensee byte gives combination 0.
    std::vector<u8> rom(0x148, 0);
    rom[0x134] = 0x14;
    create(1, 1);
    ctx_->rom = static_cast<u8*>(std::malloc(0x146));
    std::memcpy(ctx_->rom, rom.data(), 0x146);
    ctx_->rom_size = 0x146;
    ppu_reset(ppu_, ctx_);
    EXPECT_EQ(palette_word(ppu_->bg_palette_ram, 0), 0x7FFF);
    EXPECT_EQ(palette_word(ppu_->bg_palette_ram, 1), 0x1BEF);  // word 0x75
}

}  // namespace
}  // namespace ppu_test
