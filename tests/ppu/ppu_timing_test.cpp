// Dot timing: call splitting, mode-3 lengths, STAT and LYC interrupt dots, the
// start-up line after switching the LCD on, VBlank and the frame signal.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/switches.h"
#include "tests/ppu/ppu_fixture.h"

namespace ppu_test {
namespace {

// ---------------------------------------------------------------------------
// Any split of a span of dots into calls gives the same machine.

struct Snapshot {
    std::vector<u8> ppu;
    std::vector<u8> io;
    u8 frame_done;
};

// A busy scene: random tiles and maps, objects on most lines, the window, scroll,
// every STAT source enabled and register writes at fixed dots.
class SplitRun {
public:
    SplitRun(u32 model, u8 compatibility) : ctx_(make_context(model, compatibility)) {
        std::mt19937 rng(1234);
        for (u32 i = 0; i < GB_VRAM_SIZE; ++i) ctx_->vram[i] = static_cast<u8>(rng());
        for (int i = 0; i < 40; ++i) {
            ctx_->oam[i * 4 + 0] = static_cast<u8>(16 + (i * 37) % 150);
            ctx_->oam[i * 4 + 1] = static_cast<u8>((i * 53) % 176);
            ctx_->oam[i * 4 + 2] = static_cast<u8>(rng());
            ctx_->oam[i * 4 + 3] = static_cast<u8>(rng());
        }
        GBPpu* ppu = ctx_->ppu;
        ppu_write_register(ppu, ctx_, 0xFF42, 5);
        ppu_write_register(ppu, ctx_, 0xFF43, 3);
        ppu_write_register(ppu, ctx_, 0xFF4A, 20);
        ppu_write_register(ppu, ctx_, 0xFF4B, 30);
        ppu_write_register(ppu, ctx_, 0xFF45, 50);
        ppu_write_register(ppu, ctx_, 0xFF41, 0x78);
        ppu_write_register(ppu, ctx_, 0xFF47, 0xE4);
        ppu_write_register(ppu, ctx_, 0xFF48, 0xD2);
        ppu_write_register(ppu, ctx_, 0xFF49, 0x1B);
        ppu_write_register(ppu, ctx_, 0xFF40, 0xE7);
        ctx_->io[GB_IO_IF] = 0;
    }
    ~SplitRun() {
        if (ctx_->ppu_trace_file != nullptr) std::fclose(ctx_->ppu_trace_file);
        ctx_->ppu_trace_file = nullptr;
        gb_context_destroy(ctx_);
    }

    // An open picture-trace file turns the fast paths off: every pixel then comes
    // from the dot step. (No trace name is configured, so nothing is written.)
    SplitRun& dot_by_dot() {
        ctx_->ppu_trace_file = std::fopen("/dev/null", "w");
        return *this;
    }

    // Runs `total` dots in calls of the sizes that `next` gives, applying register
    // writes at fixed dot positions.
    template <typename Next>
    Snapshot run(u32 total, Next next) {
        struct Write {
            u32 at;
            u16 address;
            u8 value;
        };
        static const Write writes[] = {
            {5000, 0xFF43, 6},     {9001, 0xFF45, 0x20},  {20000, 0xFF41, 0x40}, {33333, 0xFF4B, 7},
            {40000, 0xFF40, 0x63}, {40500, 0xFF40, 0xE3}, {60001, 0xFF42, 200},  {80000, 0xFF41, 0x28},
            {90000, 0xFF40, 0xC3}, {100000, 0xFF4B, 166}, {120000, 0xFF45, 0},   {130000, 0xFF40, 0xF7},
        };
        u32 done = 0;
        size_t w = 0;
        while (done < total) {
            while (w < std::size(writes) && writes[w].at == done) {
                ppu_write_register(ctx_->ppu, ctx_, writes[w].address, writes[w].value);
                ++w;
            }
            u32 step = next();
            if (step > total - done) step = total - done;
            if (w < std::size(writes) && done + step > writes[w].at) step = writes[w].at - done;
            ppu_tick(ctx_->ppu, ctx_, step);
            done += step;
        }
        Snapshot s;
        const u8* p = reinterpret_cast<const u8*>(ctx_->ppu);
        s.ppu.assign(p, p + sizeof(GBPpu));
        s.io.assign(ctx_->io, ctx_->io + GB_IO_SIZE);
        s.frame_done = ctx_->frame_done;
        return s;
    }

private:
    GBContext* ctx_;
};

struct SplitCase {
    const char* name;
    u32 model;
    u8 compatibility;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, AnySplitGivesTheSameRecord) {
    const SplitCase& c = GetParam();
    const u32 total = 2 * GB_FRAME_CYCLES + 12345;
    const Snapshot whole = SplitRun(c.model, c.compatibility).run(total, [] { return 0xFFFFFFFFu; });
    const Snapshot reference = SplitRun(c.model, c.compatibility).dot_by_dot().run(total, [] { return 1u; });
    const Snapshot single = SplitRun(c.model, c.compatibility).run(total, [] { return 1u; });
    const Snapshot fours = SplitRun(c.model, c.compatibility).run(total, [] { return 4u; });
    std::mt19937 rng(99);
    const Snapshot random = SplitRun(c.model, c.compatibility).run(total, [&] { return rng() % 700; });

    EXPECT_EQ(whole.frame_done, 1);
    for (const Snapshot* s : {&reference, &single, &fours, &random}) {
        EXPECT_TRUE(s->ppu == whole.ppu);
        EXPECT_TRUE(s->io == whole.io);
        EXPECT_EQ(s->frame_done, whole.frame_done);
    }
    // The scene really drew something with objects and the window.
    size_t differing = 0;
    for (size_t i = 1; i < GB_LCD_PIXELS; ++i) differing += whole.ppu[0x66 + i] != whole.ppu[0x66];
    EXPECT_GT(differing, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Modes, SplitTest,
                         ::testing::Values(SplitCase{"dmg", 0, 0}, SplitCase{"cgb", 1, 0}, SplitCase{"compat", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Mode-3 length of line 1 for scroll, window and objects.

struct DrawCase {
    const char* name;
    u32 model;
    u8 lcdc;
    u8 scx;
    u8 wx;
    std::vector<u8> object_x;  // objects on line 1, in OAM order
    u16 draw_dots;
};

class DrawLengthTest : public PpuTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(DrawLengthTest, Mode3Length) {
    const DrawCase& c = GetParam();
    create(c.model);
    write(0xFF43, c.scx);
    write(0xFF4A, 0);
    write(0xFF4B, c.wx);
    for (size_t i = 0; i < c.object_x.size(); ++i) set_object(static_cast<int>(i), 17, c.object_x[i]);
    lcd_restart(c.lcdc);
    tick(line_start(1) + 80);
    ASSERT_EQ(ppu_->mode, 3u);
    ASSERT_EQ(ppu_->sprite_count, c.object_x.size() > 10 ? 10 : c.object_x.size());
    const u32 drawn = dots_until([&] { return ppu_->mode == 0; }, 400);
    EXPECT_EQ(drawn, c.draw_dots);
    EXPECT_EQ(ppu_->draw_dots, c.draw_dots);
    EXPECT_EQ(ppu_->hblank_dots, 376 - c.draw_dots);
    // The line still lasts 456 dots.
    EXPECT_EQ(dots_until([&] { return ppu_->line == 2; }, 456), 376u - c.draw_dots);
}

const std::vector<u8> kEleven(11, 8);

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawLengthTest,
    ::testing::Values(
        DrawCase{"plain", 0, 0x91, 0, 0, {}, 172}, DrawCase{"scx3", 0, 0x91, 3, 0, {}, 175},
        DrawCase{"scx7", 0, 0x91, 7, 0, {}, 179},
        DrawCase{"obj_x8", 0, 0x93, 0, 0, {8}, 183}, DrawCase{"two_x8", 0, 0x93, 0, 0, {8, 8}, 189},
        DrawCase{"obj_x0", 0, 0x93, 0, 0, {0}, 183}, DrawCase{"obj_x12", 0, 0x93, 0, 0, {12}, 179},
        DrawCase{"obj_x13_fine5", 0, 0x93, 0, 0, {13}, 178},
        DrawCase{"obj_x167", 0, 0x93, 0, 0, {167}, 178}, DrawCase{"obj_x168", 0, 0x93, 0, 0, {168}, 172},
        DrawCase{"obj_x8_scx5", 0, 0x93, 5, 0, {8}, 183}, DrawCase{"obj_x8_scx3", 0, 0x93, 3, 0, {8}, 183},
        DrawCase{"two_columns", 0, 0x93, 0, 0, {8, 16}, 194},
        DrawCase{"same_column", 0, 0x93, 0, 0, {8, 12}, 189},
        DrawCase{"eleven", 0, 0x93, 0, 0, kEleven, 237},
        DrawCase{"objects_off_dmg", 0, 0x91, 0, 0, {8}, 172},
        DrawCase{"objects_off_cgb", 1, 0x91, 0, 0, {8}, 183},
        DrawCase{"window_wx7", 0, 0xB1, 0, 7, {}, 178}, DrawCase{"window_wx3", 0, 0xB1, 0, 3, {}, 178},
        DrawCase{"window_wx0_scx3", 0, 0xB1, 3, 0, {}, 180},
        DrawCase{"window_wx0_scx0", 0, 0xB1, 0, 0, {}, 178},
        DrawCase{"window_wx166", 0, 0xB1, 0, 166, {}, 178},
        DrawCase{"window_wx167", 0, 0xB1, 0, 167, {}, 172},
        DrawCase{"window_bg_off_dmg", 0, 0xB0, 0, 7, {}, 172},
        DrawCase{"window_bg_off_cgb", 1, 0xB0, 0, 7, {}, 178},
        DrawCase{"window_and_obj", 0, 0xB3, 0, 7, {8}, 189},
        DrawCase{"window_mid_obj", 0, 0xB3, 0, 87, {88}, 189},
        DrawCase{"longest", 0, 0xB3, 7, 7, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80}, 295}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// STAT and LYC interrupt dots, counted from switching the LCD on.

struct StatCase {
    const char* name;
    u32 model;
    u8 enable;     // STAT bits 3-6
    u8 lyc;
    u32 clear_at;  // IF is cleared after this many dots
    u32 request_at;
};

class StatIrqTest : public PpuTest, public ::testing::WithParamInterface<StatCase> {};

TEST_P(StatIrqTest, RequestDot) {
    const StatCase& c = GetParam();
    create(c.model);
    write(0xFF45, c.lyc);
    write(0xFF41, c.enable);
    lcd_restart(0x91);
    tick(c.clear_at);
    ctx_->io[GB_IO_IF] = 0;
    const u32 at = c.clear_at + dots_until([&] { return (ctx_->io[GB_IO_IF] & 0x02) != 0; }, GB_FRAME_CYCLES);
    EXPECT_EQ(at, c.request_at);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatIrqTest,
    ::testing::Values(
        // The coincidence rises at dot 4 of the line, and the request comes with
        // it, at the start of the OAM scan: on both models, and on the line after
        // the start-up line, whose rise is held back the same way.
        StatCase{"lyc5", 0, 0x40, 5, 0, line_start(5) + 4},
        StatCase{"lyc5_cgb", 1, 0x40, 5, 0, line_start(5) + 4},
        StatCase{"lyc1", 0, 0x40, 1, 0, line_start(1) + 4},
        StatCase{"lyc1_cgb", 1, 0x40, 1, 0, line_start(1) + 4},
        StatCase{"lyc143", 0, 0x40, 143, 0, line_start(143) + 4},
        // VBlank lines: LY changes at the start of the line, the request with it.
        StatCase{"lyc144", 0, 0x40, 144, 0, line_start(144)},
        StatCase{"lyc153", 1, 0x40, 153, 0, line_start(153)},
        // With the HBlank source as well: the line falls when the HBlank ends
        // (the OAM source is not enabled), so the rise at dot 4 requests anew.
        StatCase{"lyc5_and_hblank", 0, 0x48, 5, line_start(5) - 10, line_start(5) + 4},
        // The line after the start-up line: the OAM source goes live at dot 3.
        StatCase{"oam_after_startup", 0, 0x20, 99, 0, line_start(1) + 3},
        // Later lines: one dot before the line ends.
        StatCase{"oam_line2", 0, 0x20, 99, line_start(1) + 10, line_start(2) - 1},
        StatCase{"hblank_startup", 0, 0x08, 99, 0, 79 + 172},
        StatCase{"hblank_line1", 0, 0x08, 99, 300, line_start(1) + 80 + 172},
        StatCase{"vblank", 0, 0x10, 99, 0, line_start(144)},
        // Only the mode-2 source: DMG requests at VBlank start, CGB 4 dots before.
        StatCase{"oam_vblank_dmg", 0, 0x20, 99, line_start(143) + 10, line_start(144)},
        StatCase{"oam_vblank_cgb", 1, 0x20, 99, line_start(143) + 10, line_start(144) - 4},
        // LYC 0: flagged and requested at dot 4 of line 153.
        StatCase{"lyc0", 0, 0x40, 0, line_start(153) - 10, line_start(153) + 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A line held high by the mode-2 source when the coincidence rises at dot 4
// raises no second request: on line 5 with both sources enabled, the only
// request is the mode-2 one in the last dot of line 4; without the LY=LYC source
// it is the same one.
TEST_F(PpuTest, CoincidenceOnALineHeldByTheOamSourceRequestsNothingMore) {
    for (const u32 model : {0u, 1u}) {
        for (const u8 enable : {u8{0x60}, u8{0x20}}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " enable " << std::hex << u32{enable});
            create(model);
            write(0xFF45, 5);
            write(0xFF41, enable);
            lcd_restart(0x91);
            tick(line_start(5) - 10);
            std::vector<u32> requests;
            for (u32 dot = line_start(5) - 10; dot < line_start(6) - 2; ++dot) {
                ctx_->io[GB_IO_IF] = 0;
                tick(1);
                if (ctx_->io[GB_IO_IF] & 0x02) requests.push_back(dot + 1);
            }
            EXPECT_EQ(requests, std::vector<u32>{line_start(5) - 1});
        }
    }
}

TEST_F(PpuTest, CoincidenceIsDeferredAcrossTheLineChange) {
    create(0);
    write(0xFF45, 5);
    lcd_restart(0x91);
    tick(line_start(5) - 1);
    EXPECT_EQ(read(0xFF44), 5);  // LY reads the next line during the last dot
    EXPECT_EQ(read(0xFF41) & 0x04, 0);
    tick(4);
    EXPECT_EQ(read(0xFF41) & 0x04, 0);  // dot 3 of line 5
    tick(1);
    EXPECT_EQ(read(0xFF41) & 0x04, 0x04);
    // It falls at once when LY moves on.
    tick(455 - 4 - 1);
    EXPECT_EQ(read(0xFF41) & 0x04, 0x04);
    tick(1);
    EXPECT_EQ(read(0xFF44), 6);
    EXPECT_EQ(read(0xFF41) & 0x04, 0);
}

TEST_F(PpuTest, LycZeroStaysFlaggedThroughLineZero) {
    create(0);
    write(0xFF45, 0);
    lcd_restart(0x91);
    const u32 frame2 = line_start(153) + 456;
    tick(line_start(153) + 4);
    EXPECT_EQ(read(0xFF44), 0);
    EXPECT_EQ(read(0xFF41) & 0x04, 0x04);
    tick(frame2 + 454 - (line_start(153) + 4));
    EXPECT_EQ(ppu_->line, 0);
    EXPECT_EQ(read(0xFF41) & 0x04, 0x04);
    tick(1);
    EXPECT_EQ(read(0xFF44), 1);
    EXPECT_EQ(read(0xFF41) & 0x04, 0);
}

// ---------------------------------------------------------------------------
// The first line after switching the LCD on.

TEST_F(PpuTest, StartupLine) {
    create(0);
    lcd_restart(0x91);
    EXPECT_EQ(read(0xFF41) & 3, 0);
    EXPECT_EQ(read(0xFF44), 0);
    tick(78);
    EXPECT_EQ(read(0xFF41) & 3, 0);
    tick(1);  // dot 79: drawing at once, no mode 2
    EXPECT_EQ(read(0xFF41) & 3, 3);
    EXPECT_EQ(ppu_->mode, 3u);
    EXPECT_EQ(ppu_->lcd_startup_phase, 2);
    tick(172);
    EXPECT_EQ(ppu_->mode, 0u);
    EXPECT_EQ(ppu_->lcd_startup_phase, 3);
    EXPECT_EQ(ppu_->hblank_dots, 373 - 172);
    tick(452 - 79 - 172 - 1);
    EXPECT_EQ(read(0xFF44), 0);  // no early LY change on the start-up line
    tick(1);                      // 452: line 1 begins
    EXPECT_EQ(read(0xFF44), 1);
    EXPECT_EQ(ppu_->mode, 2u);
    EXPECT_EQ(read(0xFF41) & 3, 0);
    tick(3);
    EXPECT_EQ(read(0xFF41) & 3, 0);
    EXPECT_EQ(ppu_->irq_mode, 2);
    tick(1);
    EXPECT_EQ(read(0xFF41) & 3, 2);
}

TEST_F(PpuTest, HblankStatLagsOneDotWithoutObjects) {
    create(0);
    lcd_restart(0x91);
    tick(line_start(1) + 80 + 172);
    EXPECT_EQ(ppu_->mode, 0u);
    EXPECT_EQ(read(0xFF41) & 3, 3);
    tick(1);
    EXPECT_EQ(read(0xFF41) & 3, 0);

    // With an object on the line STAT follows at once.
    set_object(0, 18, 48);
    tick(line_start(2) + 80 + 183 - (line_start(1) + 80 + 172 + 1));
    EXPECT_EQ(ppu_->mode, 0u);
    EXPECT_EQ(read(0xFF41) & 3, 0);
}

// ---------------------------------------------------------------------------
// VBlank, the frame signal and the ARGB frame.

TEST_F(PpuTest, VblankEndsTheFrame) {
    create(0);
    lcd_restart(0x91);
    ctx_->io[GB_IO_IF] = 0;
    tick(line_start(144) - 1);
    EXPECT_EQ(ctx_->frame_done, 0);
    ppu_->color_framebuffer[0] = 0x001F;
    tick(1);
    EXPECT_EQ(ctx_->frame_done, 1);
    EXPECT_EQ(ppu_->frame_ready, 1);
    EXPECT_EQ(ctx_->io[GB_IO_IF] & 0x01, 0x01);
    EXPECT_EQ(ppu_->rgb_framebuffer[0], 0xFFFF0000u);
    EXPECT_EQ(read(0xFF41) & 3, 1);
}

TEST_F(PpuTest, FrameReadyStillSetOnlyRequestsVblank) {
    create(0);
    lcd_restart(0x91);
    tick(line_start(144));
    ctx_->frame_done = 0;
    ctx_->io[GB_IO_IF] = 0;
    ppu_->color_framebuffer[0] = 0x001F;
    const u32 before = ppu_->rgb_framebuffer[0];
    tick(GB_FRAME_CYCLES);  // next VBlank without clearing frame_ready
    EXPECT_EQ(ctx_->io[GB_IO_IF] & 0x01, 0x01);
    EXPECT_EQ(ctx_->frame_done, 0);
    EXPECT_EQ(ppu_->rgb_framebuffer[0], before);
    ppu_clear_frame_ready(ppu_);
    tick(GB_FRAME_CYCLES);
    EXPECT_EQ(ctx_->frame_done, 1);
}

TEST_F(PpuTest, RgbSwitchOffKeepsTheArgbFrame) {
    create(0);
    lcd_restart(0x91);
    ppu_->color_framebuffer[0] = 0x001F;
    const u32 before = ppu_->rgb_framebuffer[0];
    gbrt_rgb_framebuffer_enabled = 0;
    tick(line_start(144));
    gbrt_rgb_framebuffer_enabled = 1;
    EXPECT_EQ(ctx_->frame_done, 1);
    EXPECT_EQ(ppu_->rgb_framebuffer[0], before);
}

TEST_F(PpuTest, FrameIs70224Dots) {
    create(0);
    // From reset (line 145, dot 4) to the next VBlank, then a whole frame.
    EXPECT_EQ(dots_until([&] { return ctx_->frame_done != 0; }, 2 * GB_FRAME_CYCLES), 452u + 8 * 456 + 144 * 456);
    ctx_->frame_done = 0;
    ppu_clear_frame_ready(ppu_);
    EXPECT_EQ(dots_until([&] { return ctx_->frame_done != 0; }, 2 * GB_FRAME_CYCLES), GB_FRAME_CYCLES);
}

TEST_F(PpuTest, WindowLineAdvancesOnlyWhereTheWindowStarted) {
    create(0);
    write(0xFF4A, 0);
    write(0xFF4B, 7);
    lcd_restart(0xB1);
    tick(line_start(10));
    write(0xFF40, 0x91);  // window off for lines 10-19
    tick(line_start(20) - line_start(10));
    write(0xFF40, 0xB1);
    tick(line_start(30) - line_start(20));
    EXPECT_EQ(ppu_->window_line, 20);
    EXPECT_EQ(ppu_->window_triggered, 1);
}

TEST_F(PpuTest, WindowYIsComparedAtMode3StartOnly) {
    create(0);
    write(0xFF4A, 5);
    write(0xFF4B, 7);
    lcd_restart(0xB1);
    tick(line_start(6));
    EXPECT_EQ(ppu_->window_y_matched, 1);
    write(0xFF4A, 200);  // a later WY does not stop the window this frame
    tick(line_start(8) - line_start(6));
    EXPECT_EQ(ppu_->window_line, 3);
}

}  // namespace
}  // namespace ppu_test
