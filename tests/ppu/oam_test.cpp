// OAM write blocking, the DMG scan row, LCD transition accounting and the OAM
// corruption formulas and triggers.
#include <array>
#include <cstring>
#include <string>

#include "core/oam_bug.h"
#include "core/switches.h"
#include "ppu/oam_access.h"
#include "tests/ppu/ppu_fixture.h"

namespace ppu_test {
namespace {

using Oam = std::array<u8, 160>;

// row is a byte offset, not a row number, so 8 means the second 8-byte row, and it must not exceed
// 152. Words go in low byte first: 0x1234 would put 0x34 at oam[row] and 0x12 after it.
void set_words(Oam& oam, size_t row, u16 w0, u16 w1, u16 w2, u16 w3) {
    const u16 w[4] = {w0, w1, w2, w3};
    for (int i = 0; i < 4; ++i) {
        oam[row + i * 2] = static_cast<u8>(w[i] & 0xFF);
        oam[row + i * 2 + 1] = static_cast<u8>(w[i] >> 8);
    }
}

u16 word_at(const Oam& oam, size_t at) { return static_cast<u16>(oam[at] | (oam[at + 1] << 8)); }

bool row_equals(const Oam& oam, size_t row, u16 w0, u16 w1, u16 w2, u16 w3) {
    return word_at(oam, row) == w0 && word_at(oam, row + 2) == w1 && word_at(oam, row + 4) == w2 &&
           word_at(oam, row + 6) == w3;
}

// 7 is odd, so i * 7 + 3 gives 160 different bytes modulo 256. No two rows start out equal, and a
// row copied to the wrong place shows up.
Oam patterned() {
    Oam oam{};
    for (size_t i = 0; i < oam.size(); ++i) oam[i] = static_cast<u8>(i * 7 + 3);
    return oam;
}

TEST(OamCorruption, WriteRow8) {
    Oam oam{};
    set_words(oam, 0, 0x1111, 0x2222, 0x4444, 0x6666);
    set_words(oam, 8, 0x8888, 0x9999, 0xAAAA, 0xBBBB);
    gbrt_oam_corrupt_write(oam.data(), 8);
    // With a = 0x8888 (this row), b = 0x1111 (the row before) and c = 0x4444 (its third word), ((a
    // ^ c) & (b ^ c)) ^ c is (0xCCCC & 0x5555) ^ 0x4444 = 0. The other three words come from the
    // row before, which stays as it was.
    EXPECT_TRUE(row_equals(oam, 8, 0x0000, 0x2222, 0x4444, 0x6666));
    EXPECT_TRUE(row_equals(oam, 0, 0x1111, 0x2222, 0x4444, 0x6666));
}

TEST(OamCorruption, ReadRow8) {
    Oam oam{};
    set_words(oam, 0, 0x1111, 0x2222, 0x4444, 0x6666);
    set_words(oam, 8, 0xC0C0, 0x0000, 0x0000, 0x0000);
    gbrt_oam_corrupt_read(oam.data(), 8);
    // 0x1111 | (0xC0C0 & 0x4444) = 0x1111 | 0x4040 = 0x5151. Unlike a write, a read changes the
    // preceding row too.
    EXPECT_TRUE(row_equals(oam, 0, 0x5151, 0x2222, 0x4444, 0x6666));
    EXPECT_TRUE(row_equals(oam, 8, 0x5151, 0x2222, 0x4444, 0x6666));
}

TEST(OamCorruption, ReadRow128CopiesIntoRowsAndRowZero) {
    Oam oam = patterned();
    const auto w = [&](size_t at) -> u32 { return word_at(oam, at); };
    // w reads oam through a reference, so this must be computed before the call changes the words.
    const u16 expected = static_cast<u16>(w(120) | (w(128) & w(124) & w(112) & w(96)));
    gbrt_oam_corrupt_read(oam.data(), 128);
    EXPECT_EQ(word_at(oam, 120), expected);
    for (size_t row : {96u, 112u, 128u, 0u}) {
        EXPECT_TRUE(std::memcmp(&oam[row], &oam[120], 8) == 0) << row;
    }
}

// The formula of every read case, computed from the words before the access.
TEST(OamCorruption, ReadFormulasByRowClass) {
    for (size_t r = 8; r <= 152; r += 8) {
        Oam oam = patterned();
        const auto w = [&](size_t at) -> u32 { return word_at(oam, at); };
        u32 expected;
        // r & 0x18 gives the row's place in a group of four rows. Places 1 and 3 share the simple
        // formula, place 2 has its own, and multiples of 32 are told apart below.
        if ((r & 0x18) == 0x08 || (r & 0x18) == 0x18) {
            expected = w(r - 8) | (w(r) & w(r - 4));
        } else if ((r & 0x18) == 0x10) {
            expected = (w(r) & w(r - 4) & w(r - 16)) | (w(r - 8) & (w(r) | w(r - 4) | w(r - 16)));
        } else if (r == 32) {
            expected = (w(r) & w(r - 4) & w(r - 16) & w(r - 32)) |
                       (w(r - 8) & (w(r) | w(r - 4) | w(r - 16) | w(r - 32)));
        } else if (r == 64) {
            // The complement also sets the upper 16 bits of the u32, but the AND with w(r - 14)
            // clears them again.
            expected = (w(r - 4) & w(r - 16) & w(r - 32)) |
                       (w(r - 8) & (w(r - 4) | w(r - 16) | w(r - 32) | w(r) | (w(r - 14) & ~w(r - 6))));
        } else if (r == 96) {
            expected = (w(r - 4) & w(r - 16) & w(r - 32)) | (w(r - 8) & (w(r) | w(r - 4) | w(r - 16) | w(r - 32)));
        } else {
            // Only r = 128 gets here, the same case as the test above.
            expected = w(r - 8) | (w(r) & w(r - 4) & w(r - 16) & w(r - 32));
        }
        gbrt_oam_corrupt_read(oam.data(), r);
        EXPECT_EQ(word_at(oam, r - 8), static_cast<u16>(expected)) << r;
        EXPECT_TRUE(std::memcmp(&oam[r], &oam[r - 8], 8) == 0) << r;
    }
}

TEST(OamCorruption, RowsOutsideOamAreRefused) {
    // Row 0 has no row before it, 4 and 12 are not multiples of 8, and 160 is the first offset
    // past the end. ~size_t{0} would pass a bounds check that adds 8 first, because the sum wraps
    // to 7.
    for (size_t row : {size_t{0}, size_t{4}, size_t{12}, size_t{160}, size_t{1000}, ~size_t{0}}) {
        Oam oam = patterned();
        const Oam before = oam;
        gbrt_oam_corrupt_read(oam.data(), row);
        gbrt_oam_corrupt_write(oam.data(), row);
        EXPECT_TRUE(oam == before) << row;
    }
}

// ---------------------------------------------------------------------------

TEST_F(PpuTest, CpuOamWriteBlockingByDot) {
    create(0);
    lcd_restart(0x91);
    tick(line_start(2));  // a line that follows an HBlank
    struct Point {
        u32 dot;
        bool blocked;
    };
    // Dots must ascend, since p.dot - at is unsigned and would wrap. Blocking starts at dot 4,
    // lifts for dots 80 to 82, returns at 83 and ends at 253.
    const Point points[] = {{0, false}, {2, false}, {3, false}, {4, true},   {79, true},  {80, false},
                            {81, false}, {82, false}, {83, true}, {251, true}, {252, true}, {253, false}};
    u32 at = 0;
    for (const Point& p : points) {
        tick(p.dot - at);
        at = p.dot;
        EXPECT_EQ(gb_ppu_blocks_cpu_oam_write(ctx_), p.blocked) << p.dot;
    }
    // Line 0 of a frame starts with STAT mode 2 at once.
    tick(line_start(154) - line_start(2) - at);
    ASSERT_EQ(ppu_->line, 0);
    EXPECT_TRUE(gb_ppu_blocks_cpu_oam_write(ctx_));
    // VBlank and LCD off never block.
    tick(144 * 456);
    EXPECT_FALSE(gb_ppu_blocks_cpu_oam_write(ctx_));
    write(0xFF40, 0x11);
    EXPECT_FALSE(gb_ppu_blocks_cpu_oam_write(ctx_));
    EXPECT_FALSE(gb_ppu_blocks_cpu_oam_write(nullptr));
}

TEST_F(PpuTest, DmgScanRow) {
    create(0);
    // 999 is no possible row, so a refused call that still stored something would be noticed.
    size_t row = 999;
    lcd_restart(0x91);
    tick(5);
    EXPECT_FALSE(gbrt_dmg_accessed_oam_row(ctx_, &row));  // start-up line, dot 5
    tick(1);
    ASSERT_TRUE(gbrt_dmg_accessed_oam_row(ctx_, &row));
    EXPECT_EQ(row, 8u);
    tick(line_start(1) - 6);
    ASSERT_EQ(ppu_->mode, 2u);
    ASSERT_TRUE(gbrt_dmg_accessed_oam_row(ctx_, &row));
    EXPECT_EQ(row, 8u);
    tick(75);
    ASSERT_TRUE(gbrt_dmg_accessed_oam_row(ctx_, &row));
    EXPECT_EQ(row, 152u);
    tick(1);
    row = 999;
    EXPECT_FALSE(gbrt_dmg_accessed_oam_row(ctx_, &row));
    EXPECT_EQ(row, 999u);  // untouched
    tick(line_start(144) - line_start(1) - 76);
    EXPECT_FALSE(gbrt_dmg_accessed_oam_row(ctx_, &row));  // VBlank

    // A restored record with a huge dot count names no row.
    ppu_->mode = 2;
    ppu_->ly = 10;
    // Mode and line are valid for a scan, so only the dot count can cause the refusal. Doubled in
    // 32 bits it would wrap to 0 and look like the start of the scan.
    ppu_->mode_cycles = 0x80000000u;
    EXPECT_FALSE(gbrt_dmg_accessed_oam_row(ctx_, &row));
}

TEST_F(PpuTest, NoScanRowOnCgbOrWithLcdOff) {
    create(1);
    lcd_restart(0x91);
    // Dot 10 lies inside the scan, where a DMG would name row 24, so the refusal comes from the
    // model alone.
    tick(line_start(1) + 10);
    size_t row = 0;
    EXPECT_FALSE(gbrt_dmg_accessed_oam_row(ctx_, &row));
    create(0);
    lcd_restart(0x91);
    tick(line_start(1) + 10);
    write(0xFF40, 0x11);
    EXPECT_FALSE(gbrt_dmg_accessed_oam_row(ctx_, &row));
}

TEST_F(PpuTest, TriggersCorruptOnlyDuringTheDmgScan) {
    create(0);
    for (u32 i = 0; i < GB_OAM_SIZE; ++i) ctx_->oam[i] = static_cast<u8>(i * 5 + 1);
    Oam before;
    std::memcpy(before.data(), ctx_->oam, 160);
    lcd_restart(0x91);
    tick(line_start(1) + 20);  // t = 40: row 48
    gbrt_trigger_oam_bug_write(ctx_, 0xFF00);  // not FExx: nothing
    gbrt_trigger_oam_bug_read(ctx_, 0xC000);
    EXPECT_EQ(std::memcmp(before.data(), ctx_->oam, 160), 0);
    // FEA0 lies past the 160 bytes of OAM but still triggers, because the whole FExx page counts.
    gbrt_trigger_oam_bug_write(ctx_, 0xFEA0);
    Oam expected = before;
    // The expected bytes come from the corruption function itself, so this checks the choice of
    // row and of the write formula, not the formula's arithmetic.
    gbrt_oam_corrupt_write(expected.data(), 48);
    EXPECT_EQ(std::memcmp(expected.data(), ctx_->oam, 160), 0);

    tick(100);  // mode 3: nothing
    // OAM is already corrupted by the write above, so a new snapshot is needed.
    std::memcpy(before.data(), ctx_->oam, 160);
    gbrt_trigger_oam_bug_read(ctx_, 0xFE00);
    EXPECT_EQ(std::memcmp(before.data(), ctx_->oam, 160), 0);
}

TEST_F(PpuTest, CgbTriggerTracesWithoutRow) {
    create(1);
    lcd_restart(0x91);
    tick(line_start(1) + 20);
    Oam before;
    std::memcpy(before.data(), ctx_->oam, 160);
    gbrt_trace_enabled = 1;
    ::testing::internal::CaptureStderr();
    gbrt_trigger_oam_bug_read(ctx_, 0xFE10);
    gbrt_trigger_oam_bug_read(ctx_, 0xFD10);  // not FExx: no line
    const std::string text = ::testing::internal::GetCapturedStderr();
    // The switch is global and is cleared before the checks, so later tests run without tracing.
    gbrt_trace_enabled = 0;
    EXPECT_EQ(std::memcmp(before.data(), ctx_->oam, 160), 0);
    char expected[200];
    std::snprintf(expected, sizeof(expected),
                  "[OAM-BUG] access=read addr=FE10 model=1 ly=1 mode=2 visible=2 startup=0 dot=20 row=none/0 "
                  "cycles=%u pc=%04X\n",
                  ctx_->cycles, ctx_->pc);
    EXPECT_EQ(text, expected);
}

TEST_F(PpuTest, LcdTransitionsAreCounted) {
    create(0);
    ctx_->cycles = 1000;
    ctx_->frame_cycles = 500;
    gbrt_log_lcd_transitions = 1;
    ::testing::internal::CaptureStderr();
    write(0xFF40, 0x11);
    // Nothing advances the counters here, so they are set by hand: 1800 - 1000 and 1300 - 500 both
    // give a span of 800.
    ctx_->cycles = 1800;
    ctx_->frame_cycles = 1300;
    ctx_->frame_lcd_off_cycles = 800;
    write(0xFF40, 0x91);
    write(0xFF40, 0x91);  // no change of bit 7: no transition
    const std::string text = ::testing::internal::GetCapturedStderr();
    gbrt_log_lcd_transitions = 0;
    EXPECT_EQ(ctx_->frame_lcd_transitions, 2u);
    EXPECT_EQ(ctx_->total_lcd_transitions, 2u);
    // A span is counted when the LCD comes back on, so two transitions make one span.
    EXPECT_EQ(ctx_->frame_lcd_spans, 1u);
    EXPECT_EQ(ctx_->last_lcd_off_span, 800u);
    EXPECT_EQ(ctx_->lcd_off, 0);
    EXPECT_EQ(text,
              "[LCD] OFF cyc=1000 frame_cycles=500 ly=0 mode=HBLANK old=91 new=11 transition=1\n"
              "[LCD] ON cyc=1800 frame_cycles=1300 ly=0 mode=HBLANK old=11 new=91 span_cycles=800 "
              "span_frame_cycles=800 frame_lcd_off_cycles=800 span_index=1\n");

    // On without a recorded off span.
    ::testing::internal::CaptureStderr();
    gbrt_log_lcd_transitions = 1;
    // The earlier span is already closed, so this call reports length 0 and leaves the span count
    // at 1.
    gbrt_note_lcd_transition(ctx_, true, 0x11, 0x91, 0, 0);
    gbrt_log_lcd_transitions = 0;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[LCD] ON cyc=1800 frame_cycles=1300 ly=0 mode=HBLANK old=11 new=91 span_cycles=0 "
              "span_frame_cycles=0 frame_lcd_off_cycles=800 span_index=1\n");
    EXPECT_EQ(ctx_->total_lcd_spans, 1u);
    // A null context must be accepted; getting past the call is the whole check.
    gbrt_note_lcd_transition(nullptr, true, 0, 0, 0, 0);
}

}  // namespace
}  // namespace ppu_test
