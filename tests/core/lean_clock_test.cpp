// The clock's lean path runs up to its deadline and leaves the units behind between
// their events. Runs of small programs must give what the full path at every tick
// gives: the same cycle counts, wake-up times, picture and sound; and a deadline
// broken on purpose must show.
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
#include "exec/fallback.h"
#include "exec/translation.h"
#include "ppu/ppu.h"
#include "tests/core/test_image.h"
#include "tests/support/clock_equivalence.h"
#include "tests/support/rom_runner.h"

namespace {

using corvane_test::ContextPtr;

// A 32 KiB image without a mapper: the code at 0150, the interrupt vector
// (STAT's by default) jumping to the handler at 0200.
std::vector<u8> program_image(const std::vector<u8>& main_code, const std::vector<u8>& handler,
                              u16 vector_at = 0x48) {
    std::vector<u8> image(0x8000, 0x00);
    const u8 entry[] = {0x00, 0xC3, 0x50, 0x01};  // NOP; JP 0150
    std::memcpy(&image[0x100], entry, sizeof entry);
    const u8 vector[] = {0xC3, 0x00, 0x02};  // JP 0200
    std::memcpy(&image[vector_at], vector, sizeof vector);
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
    const u8 saved = gbrt_force_full_tick;
    gbrt_force_full_tick = eager ? 1 : 0;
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
    gbrt_force_full_tick = saved;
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
                                           HaltCase{"LycDmg", 0x40, 0}, HaltCase{"LycCgb", 0x40, 1},
                                           HaltCase{"HblankAndLycDmg", 0x48, 0},
                                           HaltCase{"HblankCgb", 0x08, 1}),
                         [](const auto& info) { return std::string(info.param.name); });


// The timer overflows every 256 cycles while the main loop counts in B; the
// handler logs TIMA, B and DIV in WRAM from C000 on.
std::vector<u8> timer_program() {
    const std::vector<u8> main_code = {
        0xF3,              // DI
        0x31, 0xFE, 0xDF,  // LD SP,DFFE
        0x21, 0x00, 0xC0,  // LD HL,C000
        0x3E, 0xF0, 0xE0, 0x06,  // TMA = F0
        0x3E, 0x05, 0xE0, 0x07,  // TAC = 05: a count every 16 cycles
        0x3E, 0x04, 0xE0, 0xFF,  // IE = timer
        0xAF, 0xE0, 0x0F,  // IF = 0
        0xFB,              // EI
        0x04,              // loop: INC B
        0x03,              // INC BC
        0x18, 0xFC,        // JR loop
    };
    const std::vector<u8> handler = {
        0xF5,              // PUSH AF
        0xF0, 0x05,        // LDH A,(05): TIMA
        0x22,              // LD (HL+),A
        0x78,              // LD A,B
        0x22,              // LD (HL+),A
        0xF0, 0x04,        // LDH A,(04): DIV
        0x22,              // LD (HL+),A
        0x7C,              // LD A,H
        0xFE, 0xD0,        // CP D0
        0x20, 0x02,        // JR NZ,+2
        0x26, 0xC0,        // LD H,C0
        0xF1,              // POP AF
        0xD9,              // RETI
    };
    return program_image(main_code, handler, 0x50);
}

// With IME set and the timer's flag raised, each pass of the loop enables the
// timer interrupt by a write of IE, which must be serviced right after it; the
// handler logs B and DIV, disables it again and raises the flag for the next.
std::vector<u8> enable_program() {
    const std::vector<u8> main_code = {
        0xF3,              // DI
        0x31, 0xFE, 0xDF,  // LD SP,DFFE
        0x21, 0x00, 0xC0,  // LD HL,C000
        0xAF, 0xE0, 0x07,  // TAC = 0: no timer
        0x3E, 0x04, 0xE0, 0x0F,  // IF = timer
        0xAF, 0xE0, 0xFF,  // IE = 0
        0xFB,              // EI
        0x00,              // NOP
        0x04,              // loop: INC B
        0x00, 0x00,        // NOP; NOP
        0x3E, 0x04,        // LD A,04
        0xE0, 0xFF,        // LDH (FF),A: IE = timer
        0x18, 0xF6,        // JR loop
    };
    const std::vector<u8> handler = {
        0xF5,              // PUSH AF
        0x78,              // LD A,B
        0x22,              // LD (HL+),A
        0xF0, 0x04,        // LDH A,(04): DIV
        0x22,              // LD (HL+),A
        0xAF, 0xE0, 0xFF,  // IE = 0
        0x3E, 0x04, 0xE0, 0x0F,  // IF = timer
        0x7C,              // LD A,H
        0xFE, 0xD0,        // CP D0
        0x20, 0x02,        // JR NZ,+2
        0x26, 0xC0,        // LD H,C0
        0xF1,              // POP AF
        0xD9,              // RETI
    };
    return program_image(main_code, handler, 0x50);
}

// The start of the logging programs: interrupts off, the stack at DFFE and the
// log pointer HL at C000.
std::vector<u8> log_prologue() {
    return {
        0xF3,              // DI
        0x31, 0xFE, 0xDF,  // LD SP,DFFE
        0x21, 0x00, 0xC0,  // LD HL,C000
    };
}

// The end of their handlers: the log wraps within C000-CFFF, AF is restored.
std::vector<u8> log_wrap_and_return() {
    return {
        0x7C,              // LD A,H
        0xFE, 0xD0,        // CP D0
        0x20, 0x02,        // JR NZ,+2
        0x26, 0xC0,        // LD H,C0
        0xF1,              // POP AF
        0xD9,              // RETI
    };
}

// LY=LYC (with `stat` 0x48 HBlank too) as the STAT sources while the main loop
// counts in B: the handler logs DIV and B in WRAM from C000 on and moves LYC 37
// lines on (within the 154 lines), so that over the frames it visits every line,
// those of VBlank and 0 included.
std::vector<u8> lyc_program(u8 stat) {
    std::vector<u8> main_code = log_prologue();
    const std::vector<u8> setup = {
        0xAF, 0xE0, 0x07,  // TAC = 0: no timer
        0x3E, stat, 0xE0, 0x41,  // STAT sources
        0x3E, 0x0A, 0xE0, 0x45,  // LYC = 10
        0x3E, 0x02, 0xE0, 0xFF,  // IE = STAT
        0xAF, 0xE0, 0x0F,  // IF = 0
        0xFB,              // EI
        0x04,              // loop: INC B
        0x0C,              // INC C
        0x18, 0xFC,        // JR loop
    };
    main_code.insert(main_code.end(), setup.begin(), setup.end());
    std::vector<u8> handler = {
        0xF5,              // PUSH AF
        0xF0, 0x04,        // LDH A,(04): DIV
        0x22,              // LD (HL+),A
        0x78,              // LD A,B
        0x22,              // LD (HL+),A
        0xF0, 0x45,        // LDH A,(45): LYC
        0xC6, 0x25,        // ADD A,37
        0xFE, 0x9A,        // CP 154
        0x38, 0x02,        // JR C,+2
        0xD6, 0x9A,        // SUB 154
        0xE0, 0x45,        // LDH (45),A
    };
    const std::vector<u8> end = log_wrap_and_return();
    handler.insert(handler.end(), end.begin(), end.end());
    return program_image(main_code, handler);
}
std::vector<u8> lyc_only_program() { return lyc_program(0x40); }
std::vector<u8> lyc_hblank_program() { return lyc_program(0x48); }

// No STAT source; an HBlank DMA copies C000-C7FF to 8000 a block per HBlank
// while the main loop keeps writing a count to C000, so the video RAM shows when
// each block went. The VBlank handler starts the transfer again.
std::vector<u8> hblank_dma_program() {
    const std::vector<u8> start_dma = {
        0x3E, 0xC0, 0xE0, 0x51,  // HDMA1 = C0
        0xAF, 0xE0, 0x52,        // HDMA2 = 00
        0xE0, 0x53, 0xE0, 0x54,  // HDMA3, HDMA4 = 00: to 8000
        0x3E, 0xFF, 0xE0, 0x55,  // HDMA5: HBlank mode, 128 blocks
    };
    std::vector<u8> main_code = {
        0xF3,              // DI
        0x31, 0xFE, 0xDF,  // LD SP,DFFE
        0xAF, 0xE0, 0x41,  // STAT: no source
        0x3E, 0x01, 0xE0, 0xFF,  // IE = VBlank
    };
    main_code.insert(main_code.end(), start_dma.begin(), start_dma.end());
    const std::vector<u8> loop = {
        0x21, 0x00, 0xC0,  // LD HL,C000
        0xAF, 0xE0, 0x0F,  // IF = 0
        0xFB,              // EI
        0x3C,              // loop: INC A
        0x77,              // LD (HL),A
        0x18, 0xFC,        // JR loop
    };
    main_code.insert(main_code.end(), loop.begin(), loop.end());
    std::vector<u8> handler = {0xF5};  // PUSH AF
    handler.insert(handler.end(), start_dma.begin(), start_dma.end());
    handler.push_back(0xF1);  // POP AF
    handler.push_back(0xD9);  // RETI
    std::vector<u8> image = program_image(main_code, handler, 0x40);
    image[0x143] = 0x80;  // uses the colour console's features
    return image;
}

struct ProgramCase {
    const char* name;
    std::vector<u8> (*image)();
    u32 model;
    bool double_speed;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

std::vector<u8> halt_hblank_program() { return halt_program(0x08); }
std::vector<u8> halt_oam_program() { return halt_program(0x20); }

ClockRunOptions program_options(const ProgramCase& c) {
    ClockRunOptions options;
    options.model = c.model;
    options.double_speed = c.double_speed;
    options.slices = 12;
    options.stop_on_verdict = false;
    return options;
}

class DeadlinePrograms : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(DeadlinePrograms, MatchTheFullPathAtEveryTick) {
    const ProgramCase& c = GetParam();
    EXPECT_EQ(compare_with_full_tick(c.image(), program_options(c)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DeadlinePrograms,
    ::testing::Values(ProgramCase{"HaltHblankDmg", halt_hblank_program, 0, false},
                      ProgramCase{"HaltOamCgb", halt_oam_program, 1, false},
                      ProgramCase{"HaltHblankDoubleSpeed", halt_hblank_program, 1, true},
                      ProgramCase{"TimerDmg", timer_program, 0, false},
                      ProgramCase{"TimerCgb", timer_program, 1, false},
                      ProgramCase{"TimerDoubleSpeed", timer_program, 1, true},
                      ProgramCase{"EnableDmg", enable_program, 0, false},
                      ProgramCase{"EnableDoubleSpeed", enable_program, 1, true},
                      ProgramCase{"LycDmg", lyc_only_program, 0, false},
                      ProgramCase{"LycCgb", lyc_only_program, 1, false},
                      ProgramCase{"LycDoubleSpeed", lyc_only_program, 1, true},
                      ProgramCase{"LycAndHblankDmg", lyc_hblank_program, 0, false},
                      ProgramCase{"LycAndHblankDoubleSpeed", lyc_hblank_program, 1, true},
                      ProgramCase{"HblankDmaCgb", hblank_dma_program, 1, false},
                      ProgramCase{"HblankDmaDoubleSpeed", hblank_dma_program, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The benchmark clock keeps its own lag of the picture unit; its deadline must
// give what its paths give at every call.
TEST(DeadlineBenchmark, ProgramsMatchTheBenchmarkPathsAtEveryTick) {
    for (const ProgramCase& c : {ProgramCase{"halt", halt_hblank_program, 0, false},
                                 ProgramCase{"timer", timer_program, 0, false},
                                 ProgramCase{"enable", enable_program, 1, false},
                                 ProgramCase{"lyc", lyc_only_program, 0, false}}) {
        SCOPED_TRACE(c.name);
        ClockRunOptions options = program_options(c);
        options.benchmark = true;
        EXPECT_EQ(compare_with_full_tick(c.image(), options), "");
    }
}

// Each fault breaks the deadline in one way; the program that depends on it must
// come out different from the full path.
struct FaultCase {
    const char* name;
    u8 fault;
    ProgramCase program;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class DeadlineFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DeadlineFaults, AreCaught) {
    const FaultCase& c = GetParam();
    const ClockRunOptions options = program_options(c.program);
    ASSERT_EQ(compare_with_full_tick(c.program.image(), options), "") << "the working clock differs already";
    EXPECT_NE(compare_with_full_tick(c.program.image(), options, c.fault), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeadlineFaults,
    ::testing::Values(FaultCase{"MissedUpdateAfterIeWrite", 1, {"", enable_program, 0, false}},
                      FaultCase{"MissedUpdateAfterIeWriteDoubleSpeed", 1, {"", enable_program, 1, true}},
                      FaultCase{"PictureUnitLeftBehind", 2, {"", halt_hblank_program, 0, false}},
                      FaultCase{"PictureUnitLeftBehindCgb", 2, {"", halt_oam_program, 1, false}},
                      FaultCase{"TimerLeftBehind", 3, {"", timer_program, 0, false}},
                      FaultCase{"TimerLeftBehindDoubleSpeed", 3, {"", timer_program, 1, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// A restored record whose timing fields disagree with each other (a corrupt file,
// or one written by a faulty build) leaves no deadline behind to trust: the room
// is recomputed from the record at the next call, and the run goes on frame by
// frame instead of looping on a deadline that has already passed.
TEST(DeadlineRestore, ACorruptTimingRecordIsRecomputedNotSpunOn) {
    struct Corruption {
        const char* name;
        void (*apply)(GBContext*);
    };
    const Corruption corruptions[] = {
        {"stale room", [](GBContext* c) { c->lean_room = 0xFFFFFFF0u; }},
        {"budget used up long ago", [](GBContext* c) { c->run_budget_start = c->cycles + 5; }},
        {"picture unit idle for ever", [](GBContext* c) { c->picture_idle_dots = 0xFFFFFFFEu; }},
        {"odd double-speed carry", [](GBContext* c) { c->cgb_system_cycle_remainder = 7; }},
        {"cycle counter about to wrap",
         [](GBContext* c) {
             const u32 d = 0xFFFFFF00u - c->cycles;  // every stamp of the counter moved alike
             c->cycles += d;
             c->last_sync_cycles += d;
             c->run_budget_start += d;
             c->lcd_off_start_cycles += d;
         }},
    };
    for (const Corruption& corruption : corruptions) {
        SCOPED_TRACE(corruption.name);
        ContextPtr ctx(create_image_context(halt_program(0x08), 0));
        ASSERT_TRUE(ctx);
        gb_reset_frame(ctx.get());
        gb_run_cycles(ctx.get(), GB_FRAME_CYCLES);
        corruption.apply(ctx.get());
        gbrt_clock_after_restore(ctx.get());
        EXPECT_EQ(ctx->lean_room, 0u);
        gb_tick(ctx.get(), 4);
        // The room now is what the record gives, not what it held.
        EXPECT_LE(ctx->lean_room, gbrt_clock_lean_room(ctx.get()) + 4);
        for (int slice = 0; slice < 3; ++slice) {
            const u64 before = ctx->total_cycles;
            gb_reset_frame(ctx.get());
            gb_run_cycles(ctx.get(), GB_FRAME_CYCLES);
            gbrt_clock_materialize(ctx.get());
            EXPECT_GE(ctx->total_cycles - before, GB_FRAME_CYCLES - 64u);
            EXPECT_LE(ctx->total_cycles - before, GB_FRAME_CYCLES + 64u);
        }
    }
}

}  // namespace

// Idle loops in ROM that no translation covers: each pass is an interpreter
// session of one jump to itself, and the passes that reach no event go at once.
// The timer and STAT (HBlank) interrupts wake the loop; the handler logs TIMA,
// B and DIV. Cycles, log, picture and the interpreter's counts must be those
// of the full path at every tick, which runs every pass.
namespace {

struct IdleCase {
    const char* name;
    std::vector<u8> loop;  // placed at 0180; its own address is 0180
    u32 model;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

u64 g_idle_page_calls = 0;

// Counts the passes dispatched at the loop.
void counting_page(GBContext* ctx, u16 pc, u16 bank) {
    if (pc == 0x0180) ++g_idle_page_calls;
    gbrt_untranslated_page_dispatcher(ctx, pc, bank);
}

struct IdleRecord {
    std::vector<u64> cycles;
    std::vector<u64> frames;
    std::vector<u8> wram;
    std::vector<u8> ppu;
    u64 entries = 0;
    u64 instructions = 0;
    u64 hottest_entries = 0;
    u64 site_entries = 0;  // the loop's fallback site, when tracked
    u64 dispatch_fallbacks = 0;
    u64 page_calls = 0;  // at the loop
};

IdleRecord run_idle(const IdleCase& c, bool eager, bool track) {
    const std::vector<u8> main_code = {
        0xF3,                    // DI
        0x31, 0xFE, 0xDF,        // LD SP,DFFE
        0x21, 0x00, 0xC0,        // LD HL,C000
        0x3E, 0x05, 0xE0, 0x07,  // TAC = 05: a count every 16 cycles
        0x3E, 0x08, 0xE0, 0x41,  // STAT: HBlank source
        0x3E, 0x06, 0xE0, 0xFF,  // IE = STAT and timer
        0xAF, 0xE0, 0x0F,        // XOR A (Z set, C clear); IF = 0
        0xFB,                    // EI
        0xC3, 0x80, 0x01,        // JP 0180
    };
    // The timer program's handler (it keeps the flags), for STAT's vector too.
    std::vector<u8> image = timer_program();
    std::memcpy(&image[0x150], main_code.data(), main_code.size());
    const u8 vector[] = {0xC3, 0x00, 0x02};
    std::memcpy(&image[0x48], vector, sizeof vector);
    std::memcpy(&image[0x180], c.loop.data(), c.loop.size());

    GBTranslation translation{};
    translation.name = "IdleCounting";
    for (auto& page : translation.pages) page = counting_page;
    gbrt_set_translation(&translation);
    g_idle_page_calls = 0;
    const u8 saved = gbrt_force_full_tick;
    gbrt_force_full_tick = eager ? 1 : 0;
    gbrt_dispatch_fallback_tracking_enabled = track ? 1 : 0;
    ContextPtr ctx(create_image_context(image, c.model));
    IdleRecord r;
    if (ctx) {
        for (int i = 0; i < 6; ++i) {
            gb_reset_frame(ctx.get());
            gb_run_cycles(ctx.get(), GB_FRAME_CYCLES);
            r.cycles.push_back(ctx->total_cycles);
            r.frames.push_back(ctx->completed_frames);
        }
        gb_sync(ctx.get());
        r.wram.assign(ctx->wram, ctx->wram + 0x1000);
        const u8* p = reinterpret_cast<const u8*>(ctx->ppu);
        r.ppu.assign(p, p + sizeof(GBPpu));
        r.entries = ctx->interpreter_entries;
        r.instructions = ctx->interpreter_instructions;
        for (const GBInterpreterHotspot& slot : ctx->hotspots) {
            if (slot.used && slot.address == 0x0180) r.hottest_entries = slot.entries;
        }
        for (u16 i = 0; i < ctx->fallback_site_count; ++i) {
            if (ctx->fallback_sites[i].address == 0x0180) r.site_entries = ctx->fallback_sites[i].entries;
        }
        r.dispatch_fallbacks = ctx->dispatch_fallbacks;
    }
    r.page_calls = g_idle_page_calls;
    gbrt_force_full_tick = saved;
    gbrt_dispatch_fallback_tracking_enabled = 0;
    gbrt_set_translation(nullptr);
    return r;
}

class InterpretedIdleLoop : public ::testing::TestWithParam<IdleCase> {};

TEST_P(InterpretedIdleLoop, SkippedPassesMatchEveryPassRun) {
    for (const bool track : {false, true}) {
        SCOPED_TRACE(track ? "fallback sites tracked" : "untracked");
        const IdleRecord eager = run_idle(GetParam(), true, track);
        const IdleRecord lean = run_idle(GetParam(), false, track);
        ASSERT_FALSE(eager.cycles.empty());
        ASSERT_TRUE(std::any_of(eager.wram.begin(), eager.wram.begin() + 64, [](u8 b) { return b != 0; }))
            << "the handler never ran";
        EXPECT_EQ(lean.cycles, eager.cycles);
        EXPECT_EQ(lean.frames, eager.frames);
        EXPECT_EQ(lean.wram, eager.wram);
        EXPECT_EQ(lean.ppu, eager.ppu);
        // Every pass counted as the session it would have been.
        EXPECT_EQ(lean.entries, eager.entries);
        EXPECT_EQ(lean.instructions, eager.instructions);
        EXPECT_EQ(lean.hottest_entries, eager.hottest_entries);
        EXPECT_GT(eager.hottest_entries, 1000u);
        EXPECT_EQ(lean.site_entries, eager.site_entries);
        EXPECT_EQ(lean.dispatch_fallbacks, eager.dispatch_fallbacks);
        if (track) {
            EXPECT_EQ(lean.site_entries, lean.hottest_entries);
        }
        // ... while most of them were never dispatched.
        EXPECT_LT(lean.page_calls * 4, eager.page_calls) << lean.page_calls << " of " << eager.page_calls;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, InterpretedIdleLoop,
    ::testing::Values(IdleCase{"JrDmg", {0x18, 0xFE}, 0}, IdleCase{"JrCgb", {0x18, 0xFE}, 1},
                      IdleCase{"JpDmg", {0xC3, 0x80, 0x01}, 0}, IdleCase{"JrZCgb", {0x28, 0xFE}, 1},
                      IdleCase{"JpNcDmg", {0xD2, 0x80, 0x01}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
