// Split equivalence for the drawing shortcuts: scenes whose registers, OAM and VRAM
// change at fixed dots, many of them in the middle of mode 3. Every split of the
// run into ppu_tick calls must give the record, I/O bytes and IF of the same run
// drawn dot by dot, also when the run ends in the middle of a line.
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/ppu/ppu_fixture.h"

namespace ppu_test {
namespace {

// Something done to the machine between two calls, at a dot counted from the LCD
// switch-on that starts the run.
struct Action {
    enum Kind { Register, Oam, Vram, Opri } kind;
    u32 at;
    u16 address;  // register address, or OAM / VRAM offset
    u8 value;
};

struct Scene {
    std::function<void(GBContext*)> setup;  // memories and registers, LCD off
    u8 lcdc;                                // switched on with this value at dot 0
    std::vector<Action> actions;            // in dot order
};

struct Result {
    std::vector<u8> ppu;
    std::vector<u8> io;
    u8 frame_done;
};

// Runs `total` dots in calls of the sizes `next` gives, cut at the actions.
Result run(u32 model, u8 compatibility, const Scene& scene, u32 total, bool dot_by_dot,
           const std::function<u32()>& next) {
    GBContext* ctx = make_context(model, compatibility);
    GBPpu* ppu = ctx->ppu;
    if (dot_by_dot) ctx->ppu_trace_file = std::fopen("/dev/null", "w");  // turns the shortcuts off
    ppu_write_register(ppu, ctx, 0xFF40, 0x00);
    scene.setup(ctx);
    ppu_write_register(ppu, ctx, 0xFF40, static_cast<u8>(scene.lcdc | 0x80));
    ctx->io[GB_IO_IF] = 0;
    u32 done = 0;
    size_t a = 0;
    while (done < total) {
        for (; a < scene.actions.size() && scene.actions[a].at == done; ++a) {
            const Action& act = scene.actions[a];
            switch (act.kind) {
                case Action::Register: ppu_write_register(ppu, ctx, act.address, act.value); break;
                case Action::Oam: ctx->oam[act.address % GB_OAM_SIZE] = act.value; break;
                case Action::Vram: ctx->vram[act.address % GB_VRAM_SIZE] = act.value; break;
                case Action::Opri: ppu->opri = act.value; break;
            }
        }
        u32 step = next();
        if (step == 0) step = 1;
        if (step > total - done) step = total - done;
        if (a < scene.actions.size() && done + step > scene.actions[a].at) step = scene.actions[a].at - done;
        ppu_tick(ppu, ctx, step);
        done += step;
    }
    Result r;
    const u8* bytes = reinterpret_cast<const u8*>(ppu);
    r.ppu.assign(bytes, bytes + sizeof(GBPpu));
    r.io.assign(ctx->io, ctx->io + GB_IO_SIZE);
    r.frame_done = ctx->frame_done;
    if (ctx->ppu_trace_file != nullptr) std::fclose(ctx->ppu_trace_file);
    ctx->ppu_trace_file = nullptr;
    gb_context_destroy(ctx);
    return r;
}

// Random tiles, maps and attributes; palettes with four distinct shades.
void random_memories(GBContext* ctx, u32 seed) {
    std::mt19937 rng(seed);
    for (u32 i = 0; i < GB_VRAM_SIZE; ++i) ctx->vram[i] = static_cast<u8>(rng());
    for (u32 i = 0; i < GB_OAM_SIZE; ++i) ctx->oam[i] = static_cast<u8>(rng());
    GBPpu* ppu = ctx->ppu;
    ppu_write_register(ppu, ctx, 0xFF47, 0xE4);
    ppu_write_register(ppu, ctx, 0xFF48, 0xD2);
    ppu_write_register(ppu, ctx, 0xFF49, 0x1B);
    ppu_write_register(ppu, ctx, 0xFF68, 0x80);
    ppu_write_register(ppu, ctx, 0xFF6A, 0x80);
    for (int i = 0; i < 64; ++i) {
        ppu_write_register(ppu, ctx, 0xFF69, static_cast<u8>(rng()));
        ppu_write_register(ppu, ctx, 0xFF6B, static_cast<u8>(rng()));
    }
}

// Objects on most lines at X 0 to 175, some sharing an X, all fine positions; ten
// of them on the same lines in one cluster, fetched at neighbouring columns.
void spread_objects(GBContext* ctx, u32 seed) {
    std::mt19937 rng(seed);
    constexpr u8 cluster_x[10] = {0, 3, 8, 9, 10, 10, 11, 17, 18, 26};
    for (int i = 0; i < 40; ++i) {
        u8* e = ctx->oam + i * 4;
        e[0] = static_cast<u8>(i < 10 ? 40 : 16 + (i * 29) % 150);
        e[1] = static_cast<u8>(i < 10 ? cluster_x[i] : (i * 47 + (i & 3)) % 176);
        if (i % 9 == 0 && i > 10) e[1] = ctx->oam[(i - 1) * 4 + 1];
        e[2] = static_cast<u8>(rng());
        e[3] = static_cast<u8>(rng());
    }
}

// Dot of position `offset` within line `line` of the first frame after switch-on.
constexpr u32 at_line(u32 line, u32 offset) { return (line == 0 ? 0 : line_start(line)) + offset; }

// Mid-line writes to every register that drawing reads, most in mode 3.
Scene mid_line_writes() {
    Scene s;
    s.setup = [](GBContext* ctx) {
        random_memories(ctx, 11);
        spread_objects(ctx, 12);
        ppu_write_register(ctx->ppu, ctx, 0xFF42, 9);
        ppu_write_register(ctx->ppu, ctx, 0xFF43, 3);
        ppu_write_register(ctx->ppu, ctx, 0xFF4A, 30);
        ppu_write_register(ctx->ppu, ctx, 0xFF4B, 60);
    };
    s.lcdc = 0xE3;
    const u16 registers[] = {0xFF43, 0xFF42, 0xFF47, 0xFF48, 0xFF49, 0xFF4B, 0xFF4A, 0xFF40};
    std::mt19937 rng(13);
    for (u32 line = 1; line < 150; line += 2) {
        for (u32 k = 0; k < 3; ++k) {
            const u16 r = registers[(line + k) % 8];
            u8 v = static_cast<u8>(rng());
            if (r == 0xFF40) v |= 0x80;  // LCDC: every drawing bit, the LCD stays on
            if (r == 0xFF4B) v %= 176;
            s.actions.push_back({Action::Register, at_line(line, 80 + 9 + k * 61 + line % 7), r, v});
        }
    }
    return s;
}

// Objects at many X positions and of both heights, with OAM changing under them
// during drawing the way OAM DMA changes it, and VRAM the way HDMA would.
Scene objects_and_memory() {
    Scene s;
    s.setup = [](GBContext* ctx) {
        random_memories(ctx, 21);
        spread_objects(ctx, 22);
        ppu_write_register(ctx->ppu, ctx, 0xFF43, 6);
    };
    s.lcdc = 0x93;
    std::mt19937 rng(23);
    for (u32 line = 1; line < 150; ++line) {
        const u32 mid = at_line(line, 80 + 20 + (line * 37) % 150);
        s.actions.push_back({Action::Oam, mid, static_cast<u16>(rng() % GB_OAM_SIZE), static_cast<u8>(rng())});
        s.actions.push_back({Action::Vram, mid + 3, static_cast<u16>(rng() % GB_VRAM_SIZE), static_cast<u8>(rng())});
        if (line % 16 == 0) s.actions.push_back({Action::Register, mid + 5, 0xFF40, static_cast<u8>(0x97)});
        if (line % 16 == 8) s.actions.push_back({Action::Register, mid + 5, 0xFF40, static_cast<u8>(0x93)});
        if (line % 24 == 12) s.actions.push_back({Action::Opri, mid + 7, 0, static_cast<u8>(line & 1)});
    }
    return s;
}

// The window switched on and off between and within lines, at every kind of WX.
Scene window_toggles() {
    Scene s;
    s.setup = [](GBContext* ctx) {
        random_memories(ctx, 31);
        spread_objects(ctx, 32);
        ppu_write_register(ctx->ppu, ctx, 0xFF4A, 0);
        ppu_write_register(ctx->ppu, ctx, 0xFF4B, 7);
        ppu_write_register(ctx->ppu, ctx, 0xFF43, 5);
    };
    s.lcdc = 0xF3;
    const u8 wx[] = {0, 3, 6, 7, 8, 50, 87, 159, 165, 166, 167, 200};
    for (u32 line = 1; line < 150; ++line) {
        const u32 at = at_line(line, line % 3 == 0 ? 40 : 80 + 5 + (line * 11) % 200);
        s.actions.push_back({Action::Register, at, 0xFF4B, wx[line % 12]});
        if (line % 5 == 0) s.actions.push_back({Action::Register, at + 2, 0xFF40, static_cast<u8>(0xD3)});
        if (line % 5 == 2) s.actions.push_back({Action::Register, at + 2, 0xFF40, static_cast<u8>(0xF3)});
        if (line % 7 == 3) s.actions.push_back({Action::Register, at + 9, 0xFF43, static_cast<u8>(line)});
    }
    return s;
}

// The LCD switched off and on, mid-line and between lines.
Scene lcd_toggles() {
    Scene s;
    s.setup = [](GBContext* ctx) {
        random_memories(ctx, 41);
        spread_objects(ctx, 42);
        ppu_write_register(ctx->ppu, ctx, 0xFF4B, 30);
        ppu_write_register(ctx->ppu, ctx, 0xFF45, 3);
        ppu_write_register(ctx->ppu, ctx, 0xFF41, 0x78);
    };
    s.lcdc = 0xF3;
    const u32 offs[] = {150, 90, 300, 452, 200, 81, 455};
    u32 at = 1000;
    for (int i = 0; i < 14; ++i) {
        s.actions.push_back({Action::Register, at, 0xFF40, 0x73});
        at += 37 + i * 13;
        s.actions.push_back({Action::Register, at, 0xFF40, 0xF3});
        at += 456 * (1 + i % 3) + offs[i % 7];
    }
    return s;
}

struct Case {
    const char* name;
    u32 model;
    u8 compatibility;
    Scene (*scene)();
};

class SplitScenarioTest : public ::testing::TestWithParam<Case> {};

TEST_P(SplitScenarioTest, EverySplitMatchesTheDotByDotRun) {
    const Case& c = GetParam();
    const Scene scene = c.scene();
    // Past one frame, ending inside mode 3 of line 37.
    const u32 total = GB_FRAME_CYCLES + line_start(37) + 80 + 101;
    const Result reference = run(c.model, c.compatibility, scene, total, true, [] { return 1u; });

    std::mt19937 rng(5);
    const u32 clock_sizes[] = {4, 4, 4, 4, 8, 4, 12, 4, 4, 20, 4, 24, 4, 8};
    size_t clock = 0;
    const struct {
        const char* name;
        std::function<u32()> next;
    } splits[] = {
        {"whole", [] { return 0xFFFFFFFFu; }},
        {"single dots", [] { return 1u; }},
        {"fours", [] { return 4u; }},
        {"clock-like", [&] { return clock_sizes[clock++ % std::size(clock_sizes)]; }},
        {"random", [&] { return 1 + rng() % 600; }},
        {"blocks of 1024", [] { return 1024u; }},
    };
    for (const auto& split : splits) {
        const Result r = run(c.model, c.compatibility, scene, total, false, split.next);
        EXPECT_TRUE(r.ppu == reference.ppu) << split.name;
        EXPECT_TRUE(r.io == reference.io) << split.name;
        EXPECT_EQ(r.frame_done, reference.frame_done) << split.name;
    }
    // The run reached VBlank and drew a varied picture.
    EXPECT_EQ(reference.frame_done, 1);
    size_t differing = 0;
    for (size_t i = 1; i < GB_LCD_PIXELS; ++i) differing += reference.ppu[0x66 + i] != reference.ppu[0x66];
    EXPECT_GT(differing, 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SplitScenarioTest,
    ::testing::Values(Case{"mid_line_writes_dmg", 0, 0, mid_line_writes},
                      Case{"mid_line_writes_cgb", 1, 0, mid_line_writes},
                      Case{"mid_line_writes_compat", 1, 1, mid_line_writes},
                      Case{"objects_and_memory_dmg", 0, 0, objects_and_memory},
                      Case{"objects_and_memory_cgb", 1, 0, objects_and_memory},
                      Case{"objects_and_memory_compat", 1, 1, objects_and_memory},
                      Case{"window_toggles_dmg", 0, 0, window_toggles},
                      Case{"window_toggles_cgb", 1, 0, window_toggles},
                      Case{"lcd_toggles_dmg", 0, 0, lcd_toggles}, Case{"lcd_toggles_cgb", 1, 0, lcd_toggles}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ppu_test
