// Lazy and eager sound stepping give the same sample stream for the same run: the
// lazy span must carry the divider, the speed and the odd-cycle carry exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/apu.h"
#include "core/bus.h"
#include "core/cartridge.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/context.h"
#include "core/run.h"
#include "core/switches.h"
#include "tests/support/rom_runner.h"

namespace {

struct Pair {
    i16 left;
    i16 right;
    bool operator==(const Pair&) const = default;
};

std::vector<Pair>* g_stream = nullptr;

void collect(GBContext*, i16 left, i16 right) {
    if (g_stream != nullptr) g_stream->push_back({left, right});
}

struct RunOutcome {
    std::vector<Pair> stream;
    u8 double_speed = 0;
    u64 cycles = 0;
    std::vector<u8> eram;  // what a test cartridge reported
};

RunOutcome run_image(const std::vector<u8>& image, u32 model, u32 frames, bool eager) {
    RunOutcome outcome;
    GBContext* ctx = create_image_context(image, model);
    EXPECT_NE(ctx, nullptr) << "the image is refused";
    if (ctx == nullptr) return outcome;
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = collect;
    gb_set_platform_callbacks(ctx, &callbacks);

    const u8 saved_eager = gbrt_force_eager_audio;
    gbrt_force_eager_audio = eager ? 1 : 0;
    g_stream = &outcome.stream;
    const u64 start = ctx->total_cycles;
    for (u32 f = 0; f < frames; ++f) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
    }
    gbrt_audio_sync(ctx);  // the lazy span still open at the end
    g_stream = nullptr;
    gbrt_force_eager_audio = saved_eager;
    outcome.double_speed = ctx->cgb_double_speed;
    outcome.cycles = ctx->total_cycles - start;
    if (ctx->eram != nullptr) outcome.eram.assign(ctx->eram, ctx->eram + ctx->eram_size);
    gb_context_destroy(ctx);
    return outcome;
}

// A small cartridge that plays all four channels and, in a loop, rewrites a frequency
// from DIV, reads NR52 and PCM12, resets DIV, retriggers channels and cycles the power.
// With double_speed it first switches a CGB to double speed.
std::vector<u8> sound_program(bool double_speed) {
    std::vector<u8> rom(0x8000, 0x00);
    const u8 entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0150
    for (size_t i = 0; i < sizeof(entry); ++i) rom[0x100 + i] = entry[i];
    rom[0x143] = double_speed ? 0x80 : 0x00;
    rom[0x147] = 0x00;

    std::vector<u8> c;
    const auto set = [&](u8 reg, u8 value) {
        c.insert(c.end(), {0x3E, value, 0xE0, reg});  // ld a,value; ldh (reg),a
    };
    const auto setup_channels = [&]() {
        set(0x24, 0x77);
        set(0x25, 0xFF);
        set(0x10, 0x15);
        set(0x11, 0x80);
        set(0x12, 0xF3);
        set(0x13, 0x00);
        set(0x14, 0x84);
        set(0x16, 0x50);
        set(0x17, 0xA7);
        set(0x18, 0x80);
        set(0x19, 0xC6);
        set(0x1A, 0x80);
        set(0x1B, 0x10);
        set(0x1C, 0x20);
        set(0x1D, 0x40);
        set(0x1E, 0xC7);
        set(0x21, 0xF2);
        set(0x22, 0x35);
        set(0x23, 0x80);
    };
    c.push_back(0xF3);  // di
    if (double_speed) {
        set(0x4D, 0x01);
        c.insert(c.end(), {0x10, 0x00});  // stop: speed switch
    }
    set(0x26, 0x80);
    for (u8 i = 0; i < 16; ++i) set(static_cast<u8>(0x30 + i), static_cast<u8>(i * 0x1D + 0x07));
    setup_channels();

    const size_t loop = c.size();
    c.insert(c.end(), {0xF0, 0x04, 0xE0, 0x13});  // ldh a,(DIV); ldh (NR13),a
    c.insert(c.end(), {0xF0, 0x26, 0xF0, 0x76});  // ldh a,(NR52); ldh a,(PCM12)
    c.insert(c.end(), {0x04, 0x78, 0xE6, 0x1F});  // inc b; ld a,b; and 0x1F
    c.insert(c.end(), {0x20, 0x00});              // jr nz,skip
    const size_t skip_from = c.size();
    c.insert(c.end(), {0xE0, 0x04});  // ldh (DIV),a
    set(0x19, 0xC6);
    set(0x14, 0x87);
    c.insert(c.end(), {0x78, 0xE6, 0xFF});  // ld a,b; and 0xFF
    c.insert(c.end(), {0x20, 0x00});        // jr nz,skip
    const size_t skip_from2 = c.size();
    set(0x26, 0x00);
    set(0x26, 0x80);
    setup_channels();
    const size_t skip = c.size();
    c[skip_from - 1] = static_cast<u8>(skip - skip_from);
    c[skip_from2 - 1] = static_cast<u8>(skip - skip_from2);
    c.insert(c.end(), {0x0E, 0x23, 0x0D, 0x20, 0xFD});  // ld c,0x23; dec c; jr nz,-3
    c.insert(c.end(), {0xC3, static_cast<u8>((0x150 + loop) & 0xFF), static_cast<u8>((0x150 + loop) >> 8)});
    for (size_t i = 0; i < c.size(); ++i) rom[0x150 + i] = c[i];
    return rom;
}

size_t audible(const std::vector<Pair>& stream) {
    size_t n = 0;
    for (const Pair& p : stream) n += (p.left != 0 || p.right != 0) ? 1 : 0;
    return n;
}

TEST(AudioLazyEager, SameStreamAtNormalSpeed) {
    const std::vector<u8> rom = sound_program(false);
    const RunOutcome lazy = run_image(rom, 0, 120, false);
    const RunOutcome eager = run_image(rom, 0, 120, true);
    ASSERT_GT(lazy.stream.size(), 80000u);
    EXPECT_GT(audible(lazy.stream), lazy.stream.size() / 2);
    EXPECT_EQ(lazy.cycles, eager.cycles);
    ASSERT_EQ(lazy.stream.size(), eager.stream.size());
    EXPECT_TRUE(lazy.stream == eager.stream);
}

TEST(AudioLazyEager, SameStreamInDoubleSpeed) {
    const std::vector<u8> rom = sound_program(true);
    const RunOutcome lazy = run_image(rom, 1, 120, false);
    const RunOutcome eager = run_image(rom, 1, 120, true);
    EXPECT_EQ(lazy.double_speed, 1);
    ASSERT_GT(lazy.stream.size(), 80000u);
    EXPECT_GT(audible(lazy.stream), lazy.stream.size() / 2);
    ASSERT_EQ(lazy.stream.size(), eager.stream.size());
    EXPECT_TRUE(lazy.stream == eager.stream);
}

// Test cartridges that retrigger channels and reach wave RAM while channel 3 plays,
// at cycles that matter: the same stream and the same report both ways.
struct CartridgeCase {
    const char* path;
    u32 model;
};

class AudioLazyEagerCartridge : public ::testing::TestWithParam<CartridgeCase> {};

TEST_P(AudioLazyEagerCartridge, SameStreamAndReport) {
    const std::vector<u8> rom = read_file_bytes(testrom_path(GetParam().path));
    ASSERT_FALSE(rom.empty());
    const RunOutcome lazy = run_image(rom, GetParam().model, 150, false);
    const RunOutcome eager = run_image(rom, GetParam().model, 150, true);
    ASSERT_GT(lazy.stream.size(), 10000u);
    ASSERT_EQ(lazy.stream.size(), eager.stream.size());
    EXPECT_TRUE(lazy.stream == eager.stream);
    ASSERT_GE(lazy.eram.size(), 4u);
    EXPECT_EQ(lazy.eram[1], 0xDE);  // the report has started
    EXPECT_TRUE(lazy.eram == eager.eram);
}

INSTANTIATE_TEST_SUITE_P(Singles, AudioLazyEagerCartridge,
                         ::testing::Values(CartridgeCase{"blargg/dmg_sound/rom_singles/03-trigger.gb", 0},
                                           CartridgeCase{"blargg/dmg_sound/rom_singles/09-wave_read_while_on.gb", 0},
                                           CartridgeCase{"blargg/dmg_sound/rom_singles/10-wave_trigger_while_on.gb", 0},
                                           CartridgeCase{"blargg/cgb_sound/rom_singles/12-wave.gb", 1}),
                         [](const ::testing::TestParamInfo<CartridgeCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

}  // namespace

namespace {

// A DIV write through the bus flushes the pending span, then clocks the sequencer
// when the divider bit that drives it (bit 12, bit 13 in double speed) was set.
TEST(AudioDivWrite, ClocksTheSequencerOnTheFallingDriveBit) {
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->apu, nullptr);
    struct Case {
        u8 double_speed;
        u16 div;
        u32 clocks;
    };
    const Case cases[] = {{0, 0x1000, 1}, {0, 0x0FFF, 0}, {0, 0xF123, 1}, {0, 0x2FFF, 0},
                          {1, 0x1000, 0}, {1, 0x2000, 1}, {1, 0xDFFF, 0}};
    for (const Case& c : cases) {
        gbrt_audio_sync(ctx);
        ctx->cgb_double_speed = c.double_speed;
        ctx->div_counter = c.div;
        ctx->apu->frame_sequencer_step = 7;
        gb_write8(ctx, 0xFF04, 0x5A);
        EXPECT_EQ(ctx->div_counter, 0);
        EXPECT_EQ(ctx->apu->frame_sequencer_step, (7 + c.clocks) & 7)
            << std::hex << c.div << " double speed " << int(c.double_speed);
    }
    ctx->cgb_double_speed = 0;
    gb_context_destroy(ctx);
}

}  // namespace
