// The instruction limit at its four counting places: what each counts, and the
// line, stream, callback and exit status when the limit is reached.
#include <unistd.h>

#include <cstdio>

#include "core/clock.h"
#include "core/run.h"
#include "exec/dispatch.h"
#include "exec/interpreter.h"
#include "exec/summary.h"
#include "tests/exec/exec_fixture.h"

namespace {

// Checks how a global instruction counter grows through dispatch, interpretation, steps and clock
// ticks, and how the process ends once the limit is reached. The first two tests run the calls
// in-process and read the counter; the others run them in a child process, because reaching the
// limit exits. Their patterns are anchored at both ends, so a missing or repeated line, or a call
// that returns, fails the match.
void callback_marker() { std::fputs("CALLBACK\n", stderr); }

// Death-test output is matched on standard error only: send standard output
// there too, unbuffered, so both streams keep their order.
void stdout_to_stderr() {
    // The flush comes first so that text already buffered goes to the old standard output; after
    // dup2 it would land in the matched stream and break the anchored patterns.
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

class LimitTest : public ExecTest {
protected:
    void arm_limit(u64 limit, u64 count) {
        gbrt_instruction_limit = limit;
        gbrt_instruction_count = count;
        gbrt_instruction_limit_callback = callback_marker;
    }
};
using LimitDeathTest = LimitTest;

TEST_F(LimitTest, WithoutALimitOnlyInterpretedInstructionsCount) {
    // 0xFE is a displacement of -2: the JR at 0x0152 ends at 0x0154 and jumps back to itself. The
    // interpreter must return after that jump for the count to be 3.
    set_rom(0x0150, {0x00, 0x00, 0x18, 0xFE});
    poke(0xC100, {0x00});
    gbrt_instruction_count = 0;
    gb_interpret(ctx_, 0x0150);  // NOP, NOP, JR
    EXPECT_EQ(gbrt_instruction_count, 3u);
    gb_tick(ctx_, 4);
    ctx_->single_step = 1;
    // With no limit set, neither the tick above nor this pass through code in RAM may move the
    // counter.
    gb_dispatch(ctx_, 0xC100);
    EXPECT_EQ(gbrt_instruction_count, 3u);
}

TEST_F(LimitTest, WithALimitPassesTicksStepsAndInstructionsCount) {
    set_rom(0x0150, {0x00});
    poke(0xC100, {0x00});
    // A nonzero limit switches on the wider counting; this one is far above the counts reached
    // here, so no call exits.
    gbrt_instruction_limit = 1000000;
    ctx_->single_step = 1;

    gbrt_instruction_count = 0;
    gb_dispatch(ctx_, 0xC100);  // one pass, the executor's one tick
    EXPECT_EQ(gbrt_instruction_count, 2u);

    gbrt_instruction_count = 0;
    gb_dispatch(ctx_, 0x0150);  // one pass, one interpreted instruction, its tick
    EXPECT_EQ(gbrt_instruction_count, 3u);

    gbrt_instruction_count = 0;
    ctx_->pc = 0xC100;
    gb_step(ctx_);  // the step, the pass, the tick
    EXPECT_EQ(gbrt_instruction_count, 3u);

    gbrt_instruction_count = 0;
    // Calls are counted, not cycles: a tick of zero cycles still adds one.
    gb_tick(ctx_, 0);
    EXPECT_EQ(gbrt_instruction_count, 1u);
}

TEST_F(LimitDeathTest, StepStopsBeforeAnyInstruction) {
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            arm_limit(1, 0);
            gb_step(ctx_);
            std::fputs("RETURNED\n", stderr);
        },
        testing::ExitedWithCode(0), "^Instruction limit reached \\(1\\)\nCALLBACK\n$");
}

TEST_F(LimitDeathTest, DispatchStopsWithoutTheCallback) {
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            arm_limit(3, 3);
            gb_dispatch(ctx_, 0x0150);
            std::fputs("RETURNED\n", stderr);
        },
        testing::ExitedWithCode(0), "^\\[LIMIT\\] Reached instruction limit 3\n$");
}

TEST_F(LimitDeathTest, InterpreterStopsWithTheCallback) {
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            arm_limit(3, 3);
            gb_interpret(ctx_, 0x0150);
            std::fputs("RETURNED\n", stderr);
        },
        testing::ExitedWithCode(0), "^\\[LIMIT\\] Reached instruction limit 3\nCALLBACK\n$");
}

// The tick counts itself before comparing: 2 becomes 3, which equals the limit, so the first call
// exits.
TEST_F(LimitDeathTest, TickStopsWithTheCallback) {
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            arm_limit(3, 2);
            gb_tick(ctx_, 0);
            std::fputs("RETURNED\n", stderr);
        },
        testing::ExitedWithCode(0), "^Instruction limit reached \\(3\\)\nCALLBACK\n$");
}

const char kEmptySummary[] =
    "\\[INTERP\\] Fallback inventory: sites=0 dropped=0 complete=yes\n"
    "\\[INTERP\\] No interpreter fallback recorded.\n$";

// The dispatch limit does not run the callback, so the summary has to come from the exit handler
// that arming registers.
TEST_F(LimitDeathTest, ArmedSummaryIsPrintedOnceAtTheDispatchLimit) {
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            gbrt_instruction_limit = 3;
            gbrt_instruction_count = 3;
            gbrt_arm_interpreter_summary(ctx_, 8);
            gb_dispatch(ctx_, 0x0150);
        },
        testing::ExitedWithCode(0),
        std::string("^\\[LIMIT\\] Reached instruction limit 3\n") + kEmptySummary);
}

// Here the callback prints the summary and disarms it, so the exit handler finds nothing left to
// print.
TEST_F(LimitDeathTest, ArmedSummaryIsPrintedOnceAtTheInterpreterLimit) {
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            gbrt_instruction_limit = 3;
            gbrt_instruction_count = 3;
            gbrt_arm_interpreter_summary(ctx_, 8);
            gb_interpret(ctx_, 0x0150);
        },
        testing::ExitedWithCode(0),
        std::string("^\\[LIMIT\\] Reached instruction limit 3\n") + kEmptySummary);
}

}  // namespace
