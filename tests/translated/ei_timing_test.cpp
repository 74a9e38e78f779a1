// Interrupt-enable timing on every way code runs: the cases of ei_timing_image.h
// (EI followed by INC B, EI, DI, NOP, CALL and HALT, and RETI; and the sequences
// that write IF and IE themselves, in either order and form, for the serial and
// the VBlank interrupt), each placed in ROM, work RAM, HRAM and (where it fits)
// wave RAM, run interpreted, translated (the image is translated at build time)
// and in the differential runner, on DMG and CGB, normal and double speed, with
// the clock's deadline, with the full path at every call (which sends RAM code
// through the stub executors) and on the benchmark clock; each run in one piece,
// in runs of one instruction (every instruction boundary a return to the run
// loop), and by the driver's test-breakpoint loop. Checked per run: B when the
// handler ran, the pushed return address, the number of services, B, D and E at
// the end and whether the machine ended halted. A state saved right after EI
// runs on as the uninterrupted machine.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "core/run.h"
#include "core/switches.h"
#include "diag/differential.h"
#include "driver/frame_loops.h"
#include "ei_timing_image.h"
#include "ei_timing_translation.h"
#include "exec/translation.h"
#include "persist/state_file.h"
#include "tests/support/rom_runner.h"
#include "translated_support.h"

namespace {

using ei_timing::Case;
using ei_timing::Place;
using ei_timing::SequenceExpectation;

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

// How a run is cut into calls of the run loop.
enum class Slicing {
    Whole,           // one gb_run_cycles call
    OneInstruction,  // budgets of one cycle: every instruction ends a run
    TestBreakpoint,  // the driver's loop for LD B,B, one instruction at a time
};

constexpr u32 kRunCycles = 8000;
constexpr u64 kDiffSteps = 700;

struct Outcome {
    unsigned services = 0;
    u8 b_at_service = 0;
    u16 return_address = 0;
    u8 b = 0, d = 0, e = 0;
    u8 step_e[ei_timing::kSteps] = {};
    bool halted = false;
};

Outcome outcome_of(GBContext* ctx) {
    Outcome o;
    o.services = gb_read8(ctx, ei_timing::kServices);
    o.b_at_service = gb_read8(ctx, ei_timing::kServiceB);
    o.return_address = static_cast<u16>(gb_read8(ctx, ei_timing::kServiceReturn) |
                                        gb_read8(ctx, static_cast<u16>(ei_timing::kServiceReturn + 1)) << 8);
    o.b = ctx->b;
    o.d = ctx->d;
    o.e = ctx->e;
    for (unsigned k = 0; k < ei_timing::kSteps; ++k) {
        o.step_e[k] = gb_read8(ctx, static_cast<u16>(ei_timing::kStepLog + k));
    }
    o.halted = ctx->halted != 0;
    return o;
}

void expect_case(const Outcome& got, const Case& c, u16 base) {
    EXPECT_EQ(got.services, c.services);
    if (c.services != 0) {
        EXPECT_EQ(got.b_at_service, c.b_at_service);
        EXPECT_EQ(got.return_address, static_cast<u16>(base + c.return_offset)) << "base " << std::hex << base;
    }
    EXPECT_EQ(got.b, c.final_b);
    EXPECT_EQ(got.halted, c.ends_halted);
}

void expect_sequence(const Outcome& got, const SequenceExpectation& x, u16 base) {
    EXPECT_EQ(got.b, x.b);
    EXPECT_EQ(got.d, x.d);
    EXPECT_EQ(got.e, x.e);
    EXPECT_EQ(got.services, x.stops ? 1u : 0u);
    if (x.stops) {
        EXPECT_EQ(got.b_at_service, x.b_at_service);
        EXPECT_EQ(got.return_address, static_cast<u16>(base + x.return_offset)) << "base " << std::hex << base;
    }
    if (x.logs_steps) {
        for (unsigned k = 0; k < ei_timing::kSteps; ++k) EXPECT_EQ(got.step_e[k], x.step_e[k]) << "step " << k;
    }
    EXPECT_FALSE(got.halted);
}

// One case at one place: where it starts and what it must end with.
struct Placed {
    std::string name;
    u16 entry;
    u16 base;
    Place place;
    std::function<void(const Outcome&)> expect;
};

const std::vector<Placed>& all_runs() {
    static const std::vector<Placed> runs = [] {
        std::vector<Placed> r;
        for (std::size_t c = 0; c < ei_timing::cases().size(); ++c) {
            for (std::size_t p = 0; p < ei_timing::kPlaceCount; ++p) {
                const Case& k = ei_timing::cases()[c];
                const u16 base = ei_timing::base_of(c, p);
                r.push_back({std::string(k.name) + " in " + ei_timing::place_name(ei_timing::kPlaces[p]),
                             ei_timing::entry_of(c, p), base, ei_timing::kPlaces[p],
                             [&k, base](const Outcome& o) { expect_case(o, k, base); }});
            }
        }
        for (std::size_t c = 0; c < ei_timing::sequence_cases().size(); ++c) {
            for (std::size_t p = 0; p < ei_timing::kPlaceCount; ++p) {
                if (!ei_timing::sequence_fits(c, p)) continue;
                const ei_timing::SequenceCase& k = ei_timing::sequence_cases()[c];
                const u16 base = ei_timing::sequence_base_of(c, p);
                const SequenceExpectation x = ei_timing::sequence_expectation(k);
                r.push_back({ei_timing::sequence_case_name(k) + " in " + ei_timing::place_name(ei_timing::kPlaces[p]),
                             ei_timing::sequence_entry_of(c, p), base, ei_timing::kPlaces[p],
                             [x, base](const Outcome& o) { expect_sequence(o, x, base); }});
            }
        }
        return r;
    }();
    return runs;
}

// A machine of the mode at the case's entry, interrupts disabled.
GBContext* start(const Mode& mode, u16 entry) {
    return create_entry_context(translation_image(ei_timing_translation), mode.model, mode.double_speed, entry);
}

// The process-wide switches of the mode and slicing, put back when it ends.
class Switches {
public:
    Switches(Clock clock, Slicing slicing) {
        gbrt_force_full_tick = clock == Clock::FullPath ? 1 : 0;
        gbrt_benchmark_fast_tick_enabled = clock == Clock::Benchmark ? 1 : 0;
        gbrt_test_breakpoint_enabled = slicing == Slicing::TestBreakpoint ? 1 : 0;
        g_driver_test_breakpoint_hit = false;
    }
    ~Switches() {
        gbrt_force_full_tick = 0;
        gbrt_benchmark_fast_tick_enabled = 0;
        gbrt_test_breakpoint_enabled = 0;
        g_driver_test_breakpoint_hit = false;
        gbrt_set_translation(nullptr);
    }
    Switches(const Switches&) = delete;
    Switches& operator=(const Switches&) = delete;
};

// Runs the machine for kRunCycles (less when its frame ends first), cut as asked.
void run_for(GBContext* ctx, Slicing slicing, u32 cycles = kRunCycles) {
    const u32 start_cycles = ctx->cycles;
    switch (slicing) {
        case Slicing::Whole:
            gb_run_cycles(ctx, cycles);
            break;
        case Slicing::OneInstruction:
            while (!ctx->frame_done && ctx->cycles - start_cycles < cycles) gb_run_cycles(ctx, 1);
            break;
        case Slicing::TestBreakpoint:
            gb_driver_run_slice(ctx, cycles);
            break;
    }
}

struct RunResult {
    Outcome outcome;
    u32 cycles = 0;
    u64 interpreter_instructions = 0;
    u32 fallbacks = 0;
};

RunResult run_case(const Mode& mode, Slicing slicing, u16 entry, const GBTranslation* translation) {
    RunResult r;
    Switches switches(mode.clock, slicing);
    gbrt_set_translation(translation);
    GBContext* ctx = start(mode, entry);
    if (ctx == nullptr) {
        ADD_FAILURE() << "the image does not load";
        return r;
    }
    run_for(ctx, slicing);
    r.outcome = outcome_of(ctx);
    r.cycles = ctx->cycles;
    r.interpreter_instructions = ctx->frame_interpreter_instructions;
    r.fallbacks = ctx->frame_fallbacks;
    gb_context_destroy(ctx);
    return r;
}

// Every case at every place, in every mode.
template <typename F>
void for_each_run(F f) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        for (const Placed& run : all_runs()) {
            SCOPED_TRACE(run.name);
            f(mode, run);
        }
    }
}

class EiTiming : public ::testing::Test {
protected:
    void SetUp() override {
        if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    }
};

class EiTimingSliced : public EiTiming, public ::testing::WithParamInterface<Slicing> {};

TEST_P(EiTimingSliced, InterpretedAndTranslatedServiceAtTheSameInstruction) {
    const Slicing slicing = GetParam();
    for_each_run([slicing](const Mode& mode, const Placed& run) {
        const RunResult interpreted = run_case(mode, slicing, run.entry, nullptr);
        const RunResult translated = run_case(mode, slicing, run.entry, &ei_timing_translation);
        {
            SCOPED_TRACE("interpreted");
            run.expect(interpreted.outcome);
        }
        {
            SCOPED_TRACE("translated");
            run.expect(translated.outcome);
        }
        EXPECT_EQ(translated.cycles, interpreted.cycles);
        if (run.place == Place::Rom) {
            // Really translated code: nothing of the case ran in the interpreter.
            EXPECT_EQ(translated.interpreter_instructions, 0u);
            EXPECT_EQ(translated.fallbacks, 0u);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Runs, EiTimingSliced,
                         ::testing::Values(Slicing::Whole, Slicing::OneInstruction, Slicing::TestBreakpoint),
                         [](const ::testing::TestParamInfo<Slicing>& info) {
                             switch (info.param) {
                                 case Slicing::Whole: return std::string("Whole");
                                 case Slicing::OneInstruction: return std::string("OneInstructionEach");
                                 default: return std::string("TestBreakpointLoop");
                             }
                         });

TEST_F(EiTiming, DifferentialRunnerMatches) {
    for_each_run([](const Mode& mode, const Placed& run) {
        if (mode.clock == Clock::Benchmark) return;
        Switches switches(mode.clock, Slicing::Whole);
        gbrt_set_translation(&ei_timing_translation);
        GBContext* generated = start(mode, run.entry);
        GBContext* interpreted = start(mode, run.entry);
        ASSERT_NE(generated, nullptr);
        ASSERT_NE(interpreted, nullptr);
        GBDiffOptions options{};
        options.max_steps = kDiffSteps;
        options.compare_memory = 1;
        EXPECT_TRUE(differential_matches(generated, interpreted, options));
        run.expect(outcome_of(generated));
        gb_context_destroy(generated);
        gb_context_destroy(interpreted);
    });
}

// A state saved at the boundary right after EI remembers the EI: loaded into a
// fresh machine, the instruction after it still runs before any service (and a
// HALT there still sees interrupts disabled), as in the saved machine itself.
TEST_F(EiTiming, AStateSavedRightAfterEiRunsOnAsTheUninterruptedOne) {
    struct Saved {
        std::string name;
        u16 entry;
        u16 after_ei;  // the boundary the state is saved at
    };
    std::vector<Saved> saved_cases;
    for (std::size_t c = 0; c < ei_timing::cases().size(); ++c) {
        const std::string name = ei_timing::cases()[c].name;
        if (name == "ei_inc_b" || name == "ei_halt_pending" || name == "ei_halt_later") {
            saved_cases.push_back({name, ei_timing::entry_of(c, 0), static_cast<u16>(ei_timing::base_of(c, 0) + 1)});
        }
    }
    const ei_timing::SequenceCase& first_sequence = ei_timing::sequence_cases()[0];
    saved_cases.push_back({ei_timing::sequence_case_name(first_sequence), ei_timing::sequence_entry_of(0, 0),
                           static_cast<u16>(ei_timing::sequence_base_of(0, 0) +
                                            ei_timing::sequence_ei_offset(first_sequence) + 1)});
    ASSERT_EQ(saved_cases.size(), 4u);
    const auto destroy = [](GBContext* ctx) { gb_context_destroy(ctx); };
    using Machine = std::unique_ptr<GBContext, decltype(destroy)>;

    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        for (const Saved& s : saved_cases) {
            SCOPED_TRACE(s.name);
            const GBTranslation* translations[] = {nullptr, &ei_timing_translation};
            for (const GBTranslation* translation : translations) {
                SCOPED_TRACE(translation == nullptr ? "interpreted" : "translated");
                Switches switches(mode.clock, Slicing::Whole);
                gbrt_set_translation(translation);
                Machine first(start(mode, s.entry), destroy);
                Machine reloaded(start(mode, s.entry), destroy);
                ASSERT_TRUE(first && reloaded);
                // One instruction at a time up to the boundary after EI.
                for (int i = 0; i < 2000 && first->pc != s.after_ei; ++i) gb_run_cycles(first.get(), 1);
                ASSERT_EQ(first->pc, s.after_ei);
                ASSERT_EQ(first->ime, 1);
                std::string state;
                ASSERT_TRUE(gbrt_build_state_image(first.get(), &state));
                EXPECT_EQ(state[sizeof(GBSaveStateHeader) + offsetof(GBCoreState, ei_just_enabled)], 1);
                testing::internal::CaptureStdout();
                const u8* bytes = reinterpret_cast<const u8*>(state.data());
                const bool loaded = gbrt_load_state_from_memory(reloaded.get(), bytes, state.size(), "right after EI");
                testing::internal::GetCapturedStdout();
                ASSERT_TRUE(loaded);

                // The saved machine runs on as the reference: instruction by
                // instruction first, then to the end of the run.
                for (int i = 0; i < 40; ++i) {
                    gb_run_cycles(first.get(), 1);
                    gb_run_cycles(reloaded.get(), 1);
                    ASSERT_EQ(reloaded->pc, first->pc) << "step " << i;
                    ASSERT_EQ(reloaded->cycles, first->cycles) << "step " << i;
                }
                run_for(first.get(), Slicing::Whole);
                run_for(reloaded.get(), Slicing::Whole);
                const Outcome a = outcome_of(first.get());
                const Outcome b = outcome_of(reloaded.get());
                EXPECT_EQ(b.services, a.services);
                EXPECT_EQ(b.b_at_service, a.b_at_service);
                EXPECT_EQ(b.return_address, a.return_address);
                EXPECT_EQ(b.b, a.b);
                EXPECT_EQ(b.e, a.e);
                EXPECT_EQ(b.halted, a.halted);
                EXPECT_EQ(reloaded->pc, first->pc);
                EXPECT_EQ(reloaded->cycles, first->cycles);
            }
        }
    }
}

}  // namespace
