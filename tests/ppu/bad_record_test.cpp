// A restored or corrupt picture record must neither index outside any array nor
// stop the unit from advancing.
#include <random>
#include <string>

#include "core/oam_bug.h"
#include "ppu/oam_access.h"
#include "tests/ppu/ppu_fixture.h"

namespace ppu_test {
namespace {

// Each case is a named function that damages the picture unit's record in one way, and one
// parameterised test runs them all. The test sets up a working screen, applies the damage, then
// ticks in random steps while calling the OAM triggers. Three frames must still complete, and the
// record must end within its normal ranges. A separate test feeds extreme dot counts straight to
// the OAM row lookup.
struct BadCase {
    const char* name;
    void (*corrupt)(GBPpu*);
};

class BadRecordTest : public PpuTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadRecordTest, KeepsAdvancingWithinBounds) {
    create(1);
    // 13 is odd, so the products differ modulo 256 and no two OAM bytes are equal; i = 20 gives
    // 260, stored as 4.
    for (u32 i = 0; i < GB_OAM_SIZE; ++i) ctx_->oam[i] = static_cast<u8>(i * 13);
    write(0xFF40, 0xF7);
    write(0xFF4A, 0);
    // The damage comes last, so that no setup write can replace it.
    GetParam().corrupt(ppu_);
    // The fixed seed repeats the same step sizes on each run.
    std::mt19937 rng(7);
    // Any call size; the OAM triggers consult the record on every access.
    for (int frame = 0; frame < 3; ++frame) {
        ctx_->frame_done = 0;
        ppu_clear_frame_ready(ppu_);
        u32 done = 0;
        // The cycle limit turns a unit that no longer advances into a failed check instead of an
        // endless loop.
        while (ctx_->frame_done == 0 && done < 4 * GB_FRAME_CYCLES) {
            const u32 step = 1 + rng() % 300;
            tick(step);
            done += step;
            gbrt_trigger_oam_bug_read(ctx_, 0xFE00);
            gbrt_trigger_oam_bug_write(ctx_, 0xFE04);
        }
        EXPECT_EQ(ctx_->frame_done, 1) << "frame " << frame;
    }
    EXPECT_LE(ppu_->mode, 3u);
    EXPECT_LE(ppu_->line, 153);
    EXPECT_LE(ppu_->sprite_count, 10);
}

void mode_seven(GBPpu* p) { p->mode = 7; }
// The dot count is 16 below the 32-bit limit, so adding a step soon wraps it.
void mode_huge(GBPpu* p) { p->mode = 0xFFFFFFFFu; p->mode_cycles = 0xFFFFFFF0u; }
void line_high_hblank(GBPpu* p) { p->mode = 0; p->line = 200; p->ly = 200; }
void line_high_vblank(GBPpu* p) { p->mode = 1; p->line = 250; p->ly = 250; }
void line_high_draw(GBPpu* p) { p->mode = 3; p->line = 220; p->ly = 220; p->pixel_x = 100; }
void pixel_far(GBPpu* p) { p->mode = 3; p->pixel_x = 60000; p->ly = 10; p->line = 10; }
void sprites_wild(GBPpu* p) {
    p->mode = 3;
    p->ly = 20;
    p->line = 20;
    p->pixel_x = 0;
    // The count claims 200 sprites while the lists filled below have ten entries, and indices 0xF0
    // to 0xF9 lie beyond the 160 bytes of OAM.
    p->sprite_count = 200;
    p->sprite_height = 0xFF;
    for (int i = 0; i < 10; ++i) {
        p->sprite_index[i] = static_cast<u8>(0xF0 + i);
        p->sprite_x[i] = static_cast<u8>(8 + i * 16);
        p->sprite_y[i] = 30;
    }
}
void hblank_zero(GBPpu* p) { p->mode = 0; p->hblank_dots = 0; p->line = 5; p->ly = 5; p->mode_cycles = 300; }
// 65535 dots is nearly a whole frame of 70224, spent on the last visible line.
void hblank_long(GBPpu* p) { p->mode = 0; p->hblank_dots = 65535; p->line = 143; }
// As a signed 32-bit number this dot count would be negative.
void scan_far(GBPpu* p) { p->mode = 2; p->mode_cycles = 0x80000000u; p->ly = 3; p->line = 3; }
void stalls_full(GBPpu* p) { p->mode = 3; p->draw_start_delay = 255; p->fetch_stall = 255; p->ly = 7; p->line = 7; }
void modes_wild(GBPpu* p) { p->stat_mode = 9; p->irq_mode = 200; p->lcd_startup_phase = 9; p->dmg_vblank_oam_irq = 5; }
void window_wild(GBPpu* p) {
    p->mode = 3;
    p->ly = 40;
    p->line = 40;
    p->in_window = 1;
    p->window_x = 250;
    p->window_line = 255;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRecordTest,
    ::testing::Values(BadCase{"mode_seven", mode_seven}, BadCase{"mode_huge", mode_huge},
                      BadCase{"line_high_hblank", line_high_hblank}, BadCase{"line_high_vblank", line_high_vblank},
                      BadCase{"line_high_draw", line_high_draw}, BadCase{"pixel_far", pixel_far},
                      BadCase{"sprites_wild", sprites_wild}, BadCase{"hblank_zero", hblank_zero},
                      BadCase{"hblank_long", hblank_long}, BadCase{"scan_far", scan_far},
                      BadCase{"stalls_full", stalls_full}, BadCase{"modes_wild", modes_wild},
                      BadCase{"window_wild", window_wild}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PpuTest, DmgTriggersWithRestoredScanState) {
    create(0);
    write(0xFF40, 0x91);
    // Mode 2 at every dot count a record might hold: the row stays inside OAM.
    for (u32 mc : {0u, 75u, 76u, 1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        ppu_->mode = 2;
        ppu_->ly = 3;
        ppu_->mode_cycles = mc;
        size_t row = 0;
        if (gbrt_dmg_accessed_oam_row(ctx_, &row)) {
            // Rows are 8 bytes, so the last of the 160 bytes belong to the row at 152. During the
            // scan the first row is not reported.
            EXPECT_GE(row, 8u);
            EXPECT_LE(row, 152u);
        }
        gbrt_trigger_oam_bug_read(ctx_, 0xFE00);
        gbrt_trigger_oam_bug_write(ctx_, 0xFE00);
    }
    ppu_->mode = 0;
    ppu_->lcd_startup_phase = 1;
    // Mode 0 with the startup phase set takes another way to a row. Only the upper limit is
    // checked here, so row 0 is allowed.
    for (u32 mc : {5u, 6u, 81u, 82u, 0x80000005u}) {
        ppu_->mode_cycles = mc;
        size_t row = 0;
        if (gbrt_dmg_accessed_oam_row(ctx_, &row)) {
            EXPECT_LE(row, 152u);
        }
        gbrt_trigger_oam_bug_read(ctx_, 0xFE00);
    }
}

}  // namespace
}  // namespace ppu_test
