// The runner on two contexts of one image with no translation installed, so both
// machines interpret: limits, progress and success lines, injected mismatches and
// their report, scripted input, fallback logging and failing, and the
// process-wide values it lends out for the run.
#include <cstdlib>

#include "diff_fixture.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// NOP; INC A; JR -4: three steps per round, 20 cycles.
const std::initializer_list<u8> kLoop = {0x00, 0x3C, 0x18, 0xFC};

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override { reset_diff_globals(); }
    void TearDown() override { reset_diff_globals(); }

    void build(const TestImage& image, u32 model = 0) {
        pair_ = std::make_unique<ContextPair>(image.bytes(), model);
        ASSERT_TRUE(pair_->ok());
        for (GBContext* ctx : {pair_->generated, pair_->interpreted}) {
            ctx->ime = 0;
            ctx->ime_pending = 0;
        }
    }
    void build_loop() { build(TestImage().at(0x100, kLoop)); }

    bool run(const GBDiffOptions* options) {
        CaptureStderr();
        const bool ok = gb_run_differential(g(), i(), options, &result_);
        err_ = GetCapturedStderr();
        return ok;
    }

    GBContext* g() { return pair_->generated; }
    GBContext* i() { return pair_->interpreted; }

    std::unique_ptr<ContextPair> pair_;
    GBDiffResult result_{};
    std::string err_;
};

GBDiffOptions options(u64 max_steps, u64 max_frames = 0, u64 progress = 0) {
    GBDiffOptions o{};
    o.max_steps = max_steps;
    o.max_frames = max_frames;
    o.progress_interval = progress;
    o.compare_memory = 1;
    return o;
}

TEST_F(RunnerTest, NullOptionsRunTenThousandStepsWithProgressEveryThousand) {
    build_loop();
    ASSERT_TRUE(run(nullptr));
    EXPECT_EQ(result_.matched, 1);
    EXPECT_EQ(result_.steps, 10000u);
    EXPECT_EQ(result_.mismatch_step, 0u);
    EXPECT_STREQ(result_.message, "matched");
    EXPECT_EQ(result_.pc, g()->pc);
    EXPECT_EQ(result_.bank, 0);
    const std::vector<std::string> lines = split_lines(err_);
    ASSERT_EQ(lines.size(), 11u) << err_;
    for (int k = 0; k < 10; ++k) {
        const std::string prefix = "[DIFF] Matched " + std::to_string((k + 1) * 1000) + "/10000 steps at 000:010";
        EXPECT_EQ(lines[k].rfind(prefix, 0), 0u) << lines[k];
    }
    EXPECT_EQ(lines[10], "[DIFF] Matched generated and interpreter execution for 10000 steps / " +
                             std::to_string(result_.frames) + " frames");
    // Steps 10000 = 3333 rounds and one NOP: PC stands on INC A.
    EXPECT_EQ(g()->pc, 0x0101);
    EXPECT_EQ(g()->a, i()->a);
}

TEST_F(RunnerTest, ProgressLineNamesBankAndPcAfterTheStep) {
    build_loop();
    GBDiffOptions o = options(4, 0, 2);
    ASSERT_TRUE(run(&o));
    EXPECT_EQ(err_,
              "[DIFF] Matched 2/4 steps at 000:0102 (frames=0)\n"
              "[DIFF] Matched 4/4 steps at 000:0101 (frames=0)\n"
              "[DIFF] Matched generated and interpreter execution for 4 steps / 0 frames\n");
}

TEST_F(RunnerTest, StepAndFrameLimits) {
    struct Case {
        u64 max_steps, max_frames;
        u64 steps;   // expected, 0 = whatever the frames took
        u64 frames;
    };
    const Case cases[] = {
        {0, 0, 10000, 0},  // neither: the default step limit
        {500, 3, 500, 0},  // whichever comes first
        {0, 2, 0, 2},      // frames alone: no step limit
        {200000, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "steps " << c.max_steps << " frames " << c.max_frames);
        build_loop();
        GBDiffOptions o = options(c.max_steps, c.max_frames);
        ASSERT_TRUE(run(&o)) << err_;
        EXPECT_EQ(result_.frames, c.frames);
        if (c.steps != 0) {
            EXPECT_EQ(result_.steps, c.steps);
        }
        EXPECT_EQ(count_occurrences(err_, "[DIFF] Matched "), 1u) << "no progress lines with interval 0";
        if (c.frames > 0) {
            // The run ends right after the last frame's reset on both machines.
            EXPECT_EQ(g()->frame_done, 0);
            EXPECT_EQ(i()->frame_done, 0);
            EXPECT_EQ(g()->frame_cycles, 0u);
            EXPECT_EQ(g()->completed_frames, c.frames);
            EXPECT_EQ(i()->completed_frames, c.frames);
        }
    }
}

TEST_F(RunnerTest, ProgressWithoutStepLimit) {
    build_loop();
    GBDiffOptions o = options(0, 1, 5000);
    ASSERT_TRUE(run(&o));
    EXPECT_EQ(err_.rfind("[DIFF] Matched 5000 steps at 000:01", 0), 0u) << err_;
    EXPECT_EQ(count_occurrences(err_, "(frames=0)"), result_.steps / 5000);
}

TEST_F(RunnerTest, InjectedMismatchAtStepOneIsTheFirstField) {
    build_loop();
    GBDiffOptions o = options(100);
    o.inject_mismatch_step = 1;
    const u8 a_before = g()->a;
    EXPECT_FALSE(run(&o));
    EXPECT_EQ(result_.matched, 0);
    EXPECT_EQ(result_.steps, 0u);
    EXPECT_EQ(result_.mismatch_step, 1u);
    EXPECT_EQ(result_.pc, 0x0100);
    EXPECT_EQ(result_.bank, 0);
    const std::string message = "a mismatch: " + std::to_string(a_before) + " != " + std::to_string(a_before ^ 1);
    EXPECT_EQ(std::string(result_.message), message);
    const std::vector<std::string> lines = split_lines(err_);
    ASSERT_EQ(lines.size(), 5u) << err_;
    EXPECT_EQ(lines[0], "[DIFF] Injected mismatch at step 1");
    EXPECT_EQ(lines[1], "[DIFF] Mismatch at step 1 before 000:0100 opcode=00 3C 18");
    EXPECT_EQ(lines[2], "[DIFF] " + message);
    EXPECT_EQ(lines[3].rfind("[DIFF] Generated PC=000:0101 SP=", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4].rfind("[DIFF] Interpreter PC=000:0101 SP=", 0), 0u) << lines[4];
}

TEST_F(RunnerTest, InjectedMismatchLaterReportsTheNotedLocation) {
    build_loop();
    GBDiffOptions o = options(100);
    o.inject_mismatch_step = 50;  // step 50 is the INC A of the 17th round
    const u8 a_before = g()->a;
    EXPECT_FALSE(run(&o));
    EXPECT_EQ(result_.steps, 49u);
    EXPECT_EQ(result_.mismatch_step, 50u);
    EXPECT_EQ(result_.pc, 0x0101);
    EXPECT_EQ(result_.frames, 0u);
    EXPECT_NE(err_.find("[DIFF] Injected mismatch at step 50\n[DIFF] Mismatch at step 50 before 000:0101 "
                        "opcode=3C 18 FC\n"),
              std::string::npos)
        << err_;
    // The machines keep their state: the interpreted A is the flipped one.
    EXPECT_EQ(g()->a, static_cast<u8>(a_before + 17));
    EXPECT_EQ(i()->a, static_cast<u8>((a_before + 17) ^ 1));
}

TEST_F(RunnerTest, MismatchInRamCodeAddsBothCodeByteLines) {
    build(TestImage().at(0x100, {0xC3, 0x00, 0xC0}));  // JP C000
    pair_->poke(0xC000, {0x00, 0x00, 0x18, 0xFC});      // NOP; NOP; JR -4
    GBDiffOptions o = options(100);
    o.inject_mismatch_step = 3;
    EXPECT_FALSE(run(&o));
    EXPECT_EQ(result_.pc, 0xC001);
    EXPECT_EQ(result_.bank, 0);
    const std::vector<std::string> lines = split_lines(err_);
    ASSERT_EQ(lines.size(), 7u) << err_;
    EXPECT_EQ(lines[1], "[DIFF] Mismatch at step 3 before 000:C001 opcode=00 18 FC");
    EXPECT_EQ(lines[5], "[DIFF] Generated bytes at 000:C001: 00 18 FC 00 00 00 00 00");
    EXPECT_EQ(lines[6], "[DIFF] Interpreter bytes at 000:C001: 00 18 FC 00 00 00 00 00");
}

TEST_F(RunnerTest, DifferenceBeforeTheRunIsFoundAtStepOne) {
    build_loop();
    i()->wram[0x0042] = 0x5A;
    GBDiffOptions o = options(100);
    EXPECT_FALSE(run(&o));
    EXPECT_EQ(result_.mismatch_step, 1u);
    EXPECT_STREQ(result_.message, "WRAM mismatch at offset 0x42: 00 != 5A");

    // Without the memory comparison the same pair matches.
    build_loop();
    i()->wram[0x0042] = 0x5A;
    o.compare_memory = 0;
    EXPECT_TRUE(run(&o)) << err_;
}

// LD A,0x10; LDH (00),A (buttons selected); LDH (FF),A (IE = joypad); XOR A;
// LDH (0F),A; LD HL,C000; then HALT; NOP; LDH A,(00); LD (HL+),A; XOR A;
// LDH (0F),A; JR back to the HALT. Each wake-up logs P1 into work RAM.
TestImage joypad_logger() {
    return TestImage().at(0x100, {0x3E, 0x10, 0xE0, 0x00, 0xE0, 0xFF, 0xAF, 0xE0, 0x0F, 0x21, 0x00, 0xC0,
                                  0x76, 0x00, 0xF0, 0x00, 0x22, 0xAF, 0xE0, 0x0F, 0x18, 0xF6});
}

TEST_F(RunnerTest, ScriptWakesBothHaltedMachinesAtCycleAndFrameTimes) {
    build(joypad_logger());
    GBDiffOptions o = options(0, 4);
    o.input_script = "c3000:A:400,F2:A:1";
    ASSERT_TRUE(run(&o)) << err_;
    EXPECT_EQ(result_.frames, 4u);
    for (GBContext* ctx : {g(), i()}) {
        EXPECT_EQ(ctx->wram[0], 0xDE);  // woken at cycle 3000 with A pressed
        EXPECT_EQ(ctx->wram[1], 0xDE);  // woken when frame 2 began
        EXPECT_EQ(ctx->wram[2], 0x00);  // nothing else
        EXPECT_EQ(ctx->halted, 1);
        EXPECT_EQ(ctx->last_joypad, 0xFF);
        EXPECT_EQ(ctx->joypad_source, nullptr);  // given back
    }

    // Without a script the machines sleep throughout.
    build(joypad_logger());
    o.input_script = "";
    ASSERT_TRUE(run(&o)) << err_;
    EXPECT_EQ(g()->wram[0], 0x00);
}

TEST_F(RunnerTest, FrameEntryFromZeroIsActiveAtTheFirstStep) {
    // LD A,0x10; LDH (00),A; LDH A,(00); LD (C000),A; JR -2
    build(TestImage().at(0x100, {0x3E, 0x10, 0xE0, 0x00, 0xF0, 0x00, 0xEA, 0x00, 0xC0, 0x18, 0xFE}));
    GBJoypadState own{0x12, 0x34};
    g()->joypad_source = &own;
    GBDiffOptions o = options(10);
    o.input_script = "0:B:1";
    ASSERT_TRUE(run(&o)) << err_;
    EXPECT_EQ(g()->wram[0], 0xDD);
    EXPECT_EQ(i()->wram[0], 0xDD);
    EXPECT_EQ(g()->last_joypad, 0xFD);
    EXPECT_EQ(g()->joypad_source, &own);  // the source it had before
    EXPECT_EQ(i()->joypad_source, nullptr);
}

TEST_F(RunnerTest, RefusedScriptEndsTheRunBeforeAnythingChanges) {
    build_loop();
    gbrt_instruction_limit = 77;
    gbrt_instruction_count = 5;
    const u16 pc = g()->pc;
    GBDiffOptions o = options(100);
    o.input_script = "1:A:1,P10-20/5:A:1";
    EXPECT_FALSE(run(&o));
    EXPECT_EQ(err_, "[DIFF] invalid input script token: P10-20/5:A:1\n");
    EXPECT_STREQ(result_.message, "invalid input script token: P10-20/5:A:1");
    EXPECT_EQ(result_.matched, 0);
    EXPECT_EQ(result_.steps, 0u);
    EXPECT_EQ(result_.mismatch_step, 0u);
    EXPECT_EQ(g()->pc, pc);
    EXPECT_EQ(g()->joypad_source, nullptr);
    EXPECT_EQ(gbrt_instruction_limit, 77u);
    EXPECT_EQ(gbrt_instruction_count, 5u);

    o.input_script = "5:A:0";
    EXPECT_FALSE(run(&o));
    EXPECT_EQ(err_, "[DIFF] invalid input script token: 5:A:0\n");
}

[[noreturn]] void limit_reached() { std::_Exit(3); }

// A limit that would end the process within a few instructions is suspended for
// the run and given back, with the count, at every end.
TEST_F(RunnerTest, InstructionLimitIsSuspendedAndRestored) {
    gbrt_instruction_limit_callback = limit_reached;
    struct Case {
        u64 inject;
        u8 fail_on_fallback;
        bool matched;
    };
    const Case cases[] = {{0, 0, true}, {20, 0, false}, {0, 1, false}};
    for (const Case& c : cases) {
        build_loop();
        gbrt_instruction_limit = 3;
        gbrt_instruction_count = 1;
        GBDiffOptions o = options(300);
        o.inject_mismatch_step = c.inject;
        o.fail_on_fallback = c.fail_on_fallback;
        EXPECT_EQ(run(&o), c.matched) << err_;
        EXPECT_EQ(gbrt_instruction_limit, 3u);
        EXPECT_EQ(gbrt_instruction_count, 1u);
        gbrt_instruction_limit = 0;
        gbrt_instruction_count = 0;
    }
}

TEST_F(RunnerTest, FallbacksAreNotWatchedUnlessAsked) {
    build_loop();
    GBDiffOptions o = options(30);
    ASSERT_TRUE(run(&o));
    EXPECT_EQ(err_.find("fallback"), std::string::npos);
    EXPECT_EQ(g()->dispatch_fallbacks, 0u);  // tracking stayed off
    EXPECT_EQ(gbrt_dispatch_fallback_tracking_enabled, 0);
}

TEST_F(RunnerTest, LogFallbacksNamesEachNewLocation) {
    // JR -2 on itself: one location, logged once.
    build(TestImage().at(0x100, {0x18, 0xFE}));
    GBDiffOptions o = options(20);
    o.log_fallbacks = 1;
    ASSERT_TRUE(run(&o)) << err_;
    EXPECT_EQ(count_occurrences(err_, "[DIFF] Generated fallback to interpreter at 000:0100\n"), 1u) << err_;
    EXPECT_EQ(gbrt_dispatch_fallback_tracking_enabled, 0);  // given back
    EXPECT_EQ(g()->dispatch_fallbacks, 20u);

    // A location is logged again after another one came between.
    build_loop();
    o.max_steps = 6;
    ASSERT_TRUE(run(&o)) << err_;
    EXPECT_EQ(err_.rfind("[DIFF] Generated fallback to interpreter at 000:0100\n"
                         "[DIFF] Generated fallback to interpreter at 000:0101\n"
                         "[DIFF] Generated fallback to interpreter at 000:0102\n"
                         "[DIFF] Generated fallback to interpreter at 000:0100\n",
                         0),
              0u)
        << err_;
    EXPECT_EQ(count_occurrences(err_, "[DIFF] Generated fallback"), 6u);

    // Tracking the driver had on stays on.
    build_loop();
    gbrt_dispatch_fallback_tracking_enabled = 1;
    ASSERT_TRUE(run(&o));
    EXPECT_EQ(gbrt_dispatch_fallback_tracking_enabled, 1);
}

TEST_F(RunnerTest, LoggedFallbackInRamShowsItsCodeBytes) {
    build(TestImage().at(0x100, {0xC3, 0x00, 0xC0}));  // JP C000
    pair_->poke(0xC000, {0xCB, 0x37, 0x18, 0xFC});      // SWAP A (no executor); JR -4
    GBDiffOptions o = options(5);
    o.log_fallbacks = 1;
    ASSERT_TRUE(run(&o)) << err_;
    EXPECT_EQ(err_,
              "[DIFF] Generated fallback to interpreter at 000:0100\n"
              "[DIFF] Generated fallback to interpreter at 000:C000\n"
              "[DIFF] Generated fallback bytes at 000:C000: CB 37 18 FC 00 00 00 00\n"
              "[DIFF] Matched generated and interpreter execution for 5 steps / 0 frames\n");
}

TEST_F(RunnerTest, FailOnFallbackEndsAtTheFirstFallback) {
    build_loop();
    GBDiffOptions o = options(100);
    o.fail_on_fallback = 1;
    EXPECT_FALSE(run(&o));
    EXPECT_EQ(err_, "[DIFF] generated fallback to interpreter at 000:0100\n");  // no mismatch report
    EXPECT_EQ(result_.matched, 0);
    EXPECT_EQ(result_.steps, 0u);
    EXPECT_EQ(result_.mismatch_step, 1u);
    EXPECT_EQ(result_.pc, 0x0100);
    EXPECT_EQ(result_.bank, 0);
    EXPECT_STREQ(result_.message, "generated fallback to interpreter at 000:0100");
    EXPECT_EQ(gbrt_dispatch_fallback_tracking_enabled, 0);

    // Code in work RAM falls back at its first instruction no executor runs.
    build(TestImage().at(0x100, {0xC3, 0x00, 0xC0}));
    pair_->poke(0xC000, {0x00, 0xCB, 0x37});  // NOP (RAM executor); SWAP A
    o.log_fallbacks = 0;
    gbrt_dispatch_fallback_tracking_enabled = 0;
    // The jump itself is the first fallback; start past it.
    for (GBContext* ctx : {g(), i()}) ctx->pc = 0xC000;
    EXPECT_FALSE(run(&o));
    EXPECT_EQ(result_.mismatch_step, 2u);
    EXPECT_EQ(result_.steps, 1u);
    EXPECT_EQ(result_.pc, 0xC001);
    EXPECT_STREQ(result_.message, "generated fallback to interpreter at 000:C001");
}

TEST_F(RunnerTest, StaleFallbackFlagOfAHaltedMachineIsNoFallback) {
    build_loop();
    for (GBContext* ctx : {g(), i()}) {
        ctx->halted = 1;
        ctx->io[GB_IO_IE] = 0x00;  // nothing can wake it
    }
    // As a state saved during a tracked run would leave it.
    g()->fallback_taken = 1;
    g()->fallback_bank = 1;
    g()->fallback_address = 0x4000;
    GBDiffOptions o = options(50);
    o.fail_on_fallback = 1;
    o.log_fallbacks = 1;
    EXPECT_TRUE(run(&o)) << err_;
    EXPECT_EQ(err_.find("fallback"), std::string::npos) << err_;
}

}  // namespace
