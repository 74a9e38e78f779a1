// Interrupt-enable timing on every way code runs: the cases of ei_timing_image.h
// (EI followed by INC B, EI, DI, NOP, CALL and HALT, and RETI), each placed in
// ROM, work RAM, HRAM and wave RAM, run interpreted, translated (the image is translated
// at build time) and in the differential runner, on DMG and CGB, normal and
// double speed, with the clock's deadline, with the full path at every call
// (which sends RAM code through the stub executors) and on the benchmark clock.
// Checked per run: B when the handler ran, the pushed return address, the
// number of services, B at the end and whether the machine ended halted.
#include <gtest/gtest.h>

#include <string>

#include "core/bus.h"
#include "core/context.h"
#include "core/run.h"
#include "core/switches.h"
#include "diag/differential.h"
#include "ei_timing_image.h"
#include "ei_timing_translation.h"
#include "exec/translation.h"
#include "tests/support/rom_runner.h"
#include "translated_support.h"

namespace {

using ei_timing::Case;

enum class Clock { Deadline, FullPath, Benchmark };

struct Mode {
    const char* name;
    u32 model;
    bool double_speed;
    Clock clock;
};

const Mode kModes[] = {
    {"DMG", 0, false, Clock::Deadline},
    {"DMG full path", 0, false, Clock::FullPath},
    {"DMG benchmark", 0, false, Clock::Benchmark},
    {"CGB", 1, false, Clock::Deadline},
    {"CGB full path", 1, false, Clock::FullPath},
    {"CGB double speed", 1, true, Clock::Deadline},
    {"CGB double speed full path", 1, true, Clock::FullPath},
};

constexpr u32 kRunCycles = 8000;
constexpr u64 kDiffSteps = 700;

struct Outcome {
    unsigned services = 0;
    u8 b_at_service = 0;
    u16 return_address = 0;
    u8 final_b = 0;
    bool halted = false;
};

Outcome outcome_of(GBContext* ctx) {
    Outcome o;
    o.services = gb_read8(ctx, ei_timing::kServices);
    o.b_at_service = gb_read8(ctx, ei_timing::kServiceB);
    o.return_address = static_cast<u16>(gb_read8(ctx, ei_timing::kServiceReturn) |
                                        gb_read8(ctx, static_cast<u16>(ei_timing::kServiceReturn + 1)) << 8);
    o.final_b = ctx->b;
    o.halted = ctx->halted != 0;
    return o;
}

void expect_outcome(const Outcome& got, const Case& c, u16 base) {
    EXPECT_EQ(got.services, c.services);
    if (c.services != 0) {
        EXPECT_EQ(got.b_at_service, c.b_at_service);
        EXPECT_EQ(got.return_address, static_cast<u16>(base + c.return_offset))
            << "base " << std::hex << base;
    }
    EXPECT_EQ(got.final_b, c.final_b);
    EXPECT_EQ(got.halted, c.ends_halted);
}

std::vector<u8> image() {
    const GBTranslation& t = ei_timing_translation;
    return std::vector<u8>(t.image, t.image + t.image_size);
}

// A machine of the mode at the case's entry, interrupts disabled.
GBContext* start(const Mode& mode, u16 entry) {
    GBContext* ctx = create_image_context(image(), mode.model);
    if (ctx == nullptr) return nullptr;
    if (mode.double_speed) ctx->cgb_double_speed = 1;
    ctx->pc = entry;
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->halted = 0;
    gb_reset_frame(ctx);
    return ctx;
}

// The process-wide clock switches of the mode, put back when it ends.
class ClockSwitches {
public:
    explicit ClockSwitches(Clock clock) {
        gbrt_force_full_tick = clock == Clock::FullPath ? 1 : 0;
        gbrt_benchmark_fast_tick_enabled = clock == Clock::Benchmark ? 1 : 0;
    }
    ~ClockSwitches() {
        gbrt_force_full_tick = 0;
        gbrt_benchmark_fast_tick_enabled = 0;
        gbrt_set_translation(nullptr);
    }
};

struct RunResult {
    Outcome outcome;
    u32 cycles = 0;
    u64 interpreter_instructions = 0;
    u32 fallbacks = 0;
};

RunResult run_case(const Mode& mode, u16 entry, const GBTranslation* translation) {
    RunResult r;
    ClockSwitches switches(mode.clock);
    gbrt_set_translation(translation);
    GBContext* ctx = start(mode, entry);
    if (ctx == nullptr) {
        ADD_FAILURE() << "the image does not load";
        return r;
    }
    gb_run_cycles(ctx, kRunCycles);
    r.outcome = outcome_of(ctx);
    r.cycles = ctx->cycles;
    r.interpreter_instructions = ctx->frame_interpreter_instructions;
    r.fallbacks = ctx->frame_fallbacks;
    gb_context_destroy(ctx);
    return r;
}

class EiTiming : public ::testing::Test {
protected:
    void SetUp() override {
        if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    }
    // Every case at every place, in every mode.
    template <typename F>
    void for_each_run(F f) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(mode.name);
            for (std::size_t c = 0; c < ei_timing::cases().size(); ++c) {
                const Case& k = ei_timing::cases()[c];
                SCOPED_TRACE(k.name);
                for (std::size_t p = 0; p < ei_timing::kPlaceCount; ++p) {
                    SCOPED_TRACE(ei_timing::place_name(ei_timing::kPlaces[p]));
                    f(mode, k, ei_timing::entry_of(c, p), ei_timing::base_of(c, p), ei_timing::kPlaces[p]);
                }
            }
        }
    }
};

TEST_F(EiTiming, InterpretedAndTranslatedServiceAtTheSameInstruction) {
    for_each_run([](const Mode& mode, const Case& c, u16 entry, u16 base, ei_timing::Place place) {
        const RunResult interpreted = run_case(mode, entry, nullptr);
        const RunResult translated = run_case(mode, entry, &ei_timing_translation);
        {
            SCOPED_TRACE("interpreted");
            expect_outcome(interpreted.outcome, c, base);
        }
        {
            SCOPED_TRACE("translated");
            expect_outcome(translated.outcome, c, base);
        }
        EXPECT_EQ(translated.cycles, interpreted.cycles);
        if (place == ei_timing::Place::Rom) {
            // Really translated code: nothing of the case ran in the interpreter.
            EXPECT_EQ(translated.interpreter_instructions, 0u);
            EXPECT_EQ(translated.fallbacks, 0u);
        }
    });
}

TEST_F(EiTiming, DifferentialRunnerMatches) {
    for_each_run([](const Mode& mode, const Case& c, u16 entry, u16 base, ei_timing::Place) {
        if (mode.clock == Clock::Benchmark) return;
        ClockSwitches switches(mode.clock);
        gbrt_set_translation(&ei_timing_translation);
        GBContext* generated = start(mode, entry);
        GBContext* interpreted = start(mode, entry);
        ASSERT_NE(generated, nullptr);
        ASSERT_NE(interpreted, nullptr);
        GBDiffOptions options{};
        options.max_steps = kDiffSteps;
        options.compare_memory = 1;
        GBDiffResult result{};
        testing::internal::CaptureStderr();
        const bool matched = gb_run_differential(generated, interpreted, &options, &result);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(matched) << result.message << "\n" << log;
        expect_outcome(outcome_of(generated), c, base);
        gb_context_destroy(generated);
        gb_context_destroy(interpreted);
    });
}

}  // namespace
