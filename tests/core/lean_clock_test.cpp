// The clock's lean path leaves the picture unit behind between its events. Runs of
// small programs must give what a catch-up at every tick gives: the same cycle
// counts, wake-up times and picture record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "audio/apu.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/run.h"
#include "core/switches.h"
#include "ppu/ppu.h"
#include "tests/core/test_image.h"
#include "tests/support/rom_runner.h"

namespace {

using corvane_test::ContextPtr;

// A 32 KiB image without a mapper: the code at 0150, the STAT vector at 0048
// jumping to the handler at 0200.
std::vector<u8> program_image(const std::vector<u8>& main_code, const std::vector<u8>& handler) {
    std::vector<u8> image(0x8000, 0x00);
    const u8 entry[] = {0x00, 0xC3, 0x50, 0x01};  // NOP; JP 0150
    std::memcpy(&image[0x100], entry, sizeof entry);
    const u8 vector[] = {0xC3, 0x00, 0x02};  // JP 0200
    std::memcpy(&image[0x48], vector, sizeof vector);
    std::memcpy(&image[0x150], main_code.data(), main_code.size());
    std::memcpy(&image[0x200], handler.data(), handler.size());
    image[0x147] = 0x00;
    return image;
}

// Waits in HALT for STAT interrupts with the timer off, so that HALT sleeps to the
// end of each mode, while channel 1 plays; `stat` selects the interrupt sources.
// The handler logs DIV in WRAM from C000 on (a read that does not catch the
// picture unit up).
std::vector<u8> halt_program(u8 stat) {
    const std::vector<u8> main_code = {
        0xF3,              // DI
        0x31, 0xFE, 0xDF,  // LD SP,DFFE
        0x21, 0x00, 0xC0,  // LD HL,C000
        0xAF,              // XOR A
        0xE0, 0x07,        // LDH (07),A: timer off
        0x3E, 0x80, 0xE0, 0x26,  // NR52: sound on
        0x3E, 0xF0, 0xE0, 0x12,  // NR12: channel 1 at full volume
        0x3E, 0x80, 0xE0, 0x11,  // NR11: half duty
        0x3E, 0x00, 0xE0, 0x13,  // NR13
        0x3E, 0x87, 0xE0, 0x14,  // NR14: start it
        0x3E, stat,        // LD A,stat
        0xE0, 0x41,        // LDH (41),A
        0x3E, 0x02,        // LD A,02
        0xE0, 0xFF,        // LDH (FF),A: IE = STAT
        0xAF,              // XOR A
        0xE0, 0x0F,        // LDH (0F),A
        0xFB,              // EI
        0x76,              // loop: HALT
        0x00,              // NOP
        0x18, 0xFC,        // JR loop
    };
    const std::vector<u8> handler = {
        0xF5,              // PUSH AF
        0xF0, 0x04,        // LDH A,(04)
        0x22,              // LD (HL+),A
        0x7C,              // LD A,H
        0xFE, 0xD0,        // CP D0
        0x20, 0x02,        // JR NZ,+2
        0x26, 0xC0,        // LD H,C0: the log wraps within C000-CFFF
        0xF1,              // POP AF
        0xD9,              // RETI
    };
    return program_image(main_code, handler);
}

struct RunRecord {
    std::vector<u64> cycles;  // after every slice
    std::vector<u8> wram;     // the log
    std::vector<u8> ppu;      // the picture record at the end, caught up
    std::vector<u8> apu;      // the sound record at the end, its span stepped
};

RunRecord run_program(const std::vector<u8>& image, u32 model, bool eager, int slices) {
    const u8 saved = gbrt_force_eager_picture;
    gbrt_force_eager_picture = eager ? 1 : 0;
    ContextPtr ctx(create_image_context(image, model));
    RunRecord r;
    if (!ctx || ctx->apu == nullptr) return r;
    for (int i = 0; i < slices; ++i) {
        gb_reset_frame(ctx.get());
        gb_run_cycles(ctx.get(), GB_FRAME_CYCLES);
        r.cycles.push_back(ctx->total_cycles);
    }
    gb_sync(ctx.get());
    r.wram.assign(ctx->wram, ctx->wram + 0x1000);
    const u8* p = reinterpret_cast<const u8*>(ctx->ppu);
    r.ppu.assign(p, p + sizeof(GBPpu));
    gbrt_audio_sync(ctx.get());
    const u8* a = reinterpret_cast<const u8*>(ctx->apu);
    r.apu.assign(a, a + sizeof(GBAudio));
    gbrt_force_eager_picture = saved;
    return r;
}

struct HaltCase {
    const char* name;
    u8 stat;  // STAT interrupt sources
    u32 model;
};

void PrintTo(const HaltCase& c, std::ostream* os) { *os << c.name; }

class LeanClockHalt : public ::testing::TestWithParam<HaltCase> {};

TEST_P(LeanClockHalt, WakesWhenACatchUpAtEveryTickWakes) {
    const std::vector<u8> image = halt_program(GetParam().stat);
    const RunRecord eager = run_program(image, GetParam().model, true, 12);
    const RunRecord lean = run_program(image, GetParam().model, false, 12);
    ASSERT_FALSE(eager.apu.empty()) << "no sound unit";
    ASSERT_TRUE(std::any_of(eager.wram.begin(), eager.wram.begin() + 64, [](u8 b) { return b != 0; }))
        << "the handler never ran";
    EXPECT_EQ(lean.cycles, eager.cycles);
    EXPECT_EQ(lean.wram, eager.wram);
    EXPECT_EQ(lean.ppu, eager.ppu);
    EXPECT_EQ(lean.apu, eager.apu);
}

INSTANTIATE_TEST_SUITE_P(Sources, LeanClockHalt,
                         ::testing::Values(HaltCase{"HblankDmg", 0x08, 0}, HaltCase{"OamDmg", 0x20, 0},
                                           HaltCase{"HblankAndOamDmg", 0x28, 0},
                                           HaltCase{"VblankLinesDmg", 0x10, 0},
                                           HaltCase{"HblankCgb", 0x08, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
