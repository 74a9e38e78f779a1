// The dispatch loop: where each address goes, the HRAM routine check, the
// traces and single stepping.
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/run.h"
#include "exec/dispatch.h"
#include "tests/exec/exec_fixture.h"

namespace {

struct PageCall {
    u16 pc;
    u16 bank;
    bool operator==(const PageCall& o) const { return pc == o.pc && bank == o.bank; }
};
std::vector<PageCall> g_page_calls;

// A page dispatcher that records its call and runs a 4-cycle no-operation.
void recording_page(GBContext* ctx, u16 pc, u16 bank) {
    g_page_calls.push_back({pc, bank});
    ctx->pc = static_cast<u16>(pc + 1);
    gb_tick(ctx, 4);
}

GBTranslation recording_translation() {
    GBTranslation t{};
    t.name = "Recording";
    for (auto& page : t.pages) page = recording_page;
    return t;
}

const u8 kRoutine[] = {0x3E, 0xD0, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

class DispatchTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        g_page_calls.clear();
        translation_ = recording_translation();
    }

    void install() { gbrt_set_translation(&translation_); }

    void place_routine() {
        for (u16 i = 0; i < 10; ++i) poke(static_cast<u16>(0xFF80 + i), {kRoutine[i]});
    }

    // The reason of the one tracked fallback taken since the last reset.
    u32 only_fallback_reason() {
        EXPECT_EQ(ctx_->fallback_site_count, 1u);
        return ctx_->fallback_site_count == 1 ? ctx_->fallback_sites[0].reason : 0;
    }

    GBTranslation translation_{};
};

TEST_F(DispatchTest, CartridgePagesGoToTheirPageDispatcher) {
    install();
    dispatch_pass(0x0150);
    dispatch_pass(0x3FFF);
    dispatch_pass(0x4000);
    dispatch_pass(0x7F00);
    const u16 high_bank = gb_resolve_rom_bank(ctx_, 0x4000);
    EXPECT_EQ(g_page_calls, (std::vector<PageCall>{{0x0150, 0}, {0x3FFF, 0}, {0x4000, high_bank},
                                                   {0x7F00, high_bank}}));
}

TEST_F(DispatchTest, NullTranslationSendsEverythingToTheFallbackWithReasonOne) {
    gbrt_dispatch_fallback_tracking_enabled = 1;
    set_rom(0x0150, {0x00});
    dispatch_pass(0x0150);
    EXPECT_EQ(only_fallback_reason(), GB_FALLBACK_ADDRESS_NOT_COMPILED);
    EXPECT_EQ(ctx_->fallback_sites[0].compiled_bank_variants, 0u);
    EXPECT_EQ(ctx_->fallback_sites[0].address, 0x0150);
    EXPECT_EQ(ctx_->pc, 0x0151);
    EXPECT_EQ(gbrt_page_dispatcher(0), gbrt_untranslated_page_dispatcher);
    EXPECT_EQ(gbrt_page_dispatcher(200), gbrt_untranslated_page_dispatcher);
}

TEST_F(DispatchTest, TranslationWithMissingPagesFallsBackThere) {
    translation_.pages[0x01] = nullptr;
    install();
    gbrt_dispatch_fallback_tracking_enabled = 1;
    dispatch_pass(0x0150);
    EXPECT_TRUE(g_page_calls.empty());
    EXPECT_EQ(only_fallback_reason(), GB_FALLBACK_ADDRESS_NOT_COMPILED);
}

TEST_F(DispatchTest, VideoExternalAndRefusedRamAddressesFallBackWithReasonThree) {
    install();
    gbrt_dispatch_fallback_tracking_enabled = 1;
    for (u16 pc : {0x8000, 0x9FFF, 0xA000, 0xC000, 0xE000, 0xFE00, 0xFEFF}) {
        reload();
        if (pc >= 0xC000 && pc < 0xFE00) poke(pc, {0x01, 0x00, 0x00});  // LD BC,nn: refused
        dispatch_pass(pc);
        EXPECT_EQ(only_fallback_reason(), GB_FALLBACK_PAGE_NOT_COMPILED) << std::hex << pc;
        EXPECT_EQ(ctx_->fallback_sites[0].compiled_bank_variants, 0u);
    }
    EXPECT_TRUE(g_page_calls.empty());
}

TEST_F(DispatchTest, ExecutorsComeFirst) {
    install();
    gbrt_dispatch_fallback_tracking_enabled = 1;
    poke(0xC100, {0x00});
    dispatch_pass(0xC100);
    EXPECT_EQ(ctx_->pc, 0xC101);
    EXPECT_EQ(ctx_->dispatch_fallbacks, 0u);
    EXPECT_EQ(ctx_->interpreter_entries, 0u);
    EXPECT_TRUE(g_page_calls.empty());
}

TEST_F(DispatchTest, HramRoutineEntriesReachTheHramPageOnlyWhereNoExecutorRuns) {
    install();
    gbrt_dispatch_fallback_tracking_enabled = 1;
    place_routine();
    // Executors take FF80, FF81, FF87, FF89 (RAM) and FF82, FF84, FF86 (wait loop);
    // FF88 (byte FD) is left for the HRAM page dispatcher.
    for (u16 pc : {0xFF80, 0xFF81, 0xFF82, 0xFF84, 0xFF86, 0xFF87, 0xFF89}) {
        place_routine();
        ctx_->sp = 0xC800;
        dispatch_pass(pc);
        EXPECT_TRUE(g_page_calls.empty()) << std::hex << pc;
        EXPECT_EQ(ctx_->dispatch_fallbacks, 0u) << std::hex << pc;
    }
    place_routine();
    dispatch_pass(0xFF88);
    EXPECT_EQ(g_page_calls, (std::vector<PageCall>{{0xFF88, 0}}));
}

TEST_F(DispatchTest, RoutineOperandBytesAndChangedRoutinesFallBackWithReasonFour) {
    install();
    gbrt_dispatch_fallback_tracking_enabled = 1;
    place_routine();
    ctx_->hl = 0xC800;
    dispatch_pass(0xFF83);  // byte 46, LD B,(HL): no executor, not an entry
    EXPECT_EQ(only_fallback_reason(), GB_FALLBACK_WRITABLE_HRAM);
    EXPECT_TRUE(g_page_calls.empty());

    // FF85 holds 28 (JR Z), which the RAM executor runs.
    reload();
    place_routine();
    dispatch_pass(0xFF85);
    EXPECT_EQ(ctx_->dispatch_fallbacks, 0u);

    // One changed byte: FF88 is no longer handed to the HRAM page.
    reload();
    place_routine();
    poke(0xFF81, {0xD1});
    testing::internal::CaptureStderr();
    dispatch_pass(0xFF88);  // the interpreter reports the undefined opcode FD
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(only_fallback_reason(), GB_FALLBACK_WRITABLE_HRAM);
    EXPECT_TRUE(g_page_calls.empty());

    // Other HRAM addresses no executor takes.
    reload();
    poke(0xFFC0, {0x01});
    dispatch_pass(0xFFC0);
    EXPECT_EQ(only_fallback_reason(), GB_FALLBACK_WRITABLE_HRAM);
}

TEST_F(DispatchTest, RefusedIoAddressesAndIeGoToTheHramPage) {
    install();
    create(1);
    poke(0xFF72, {0x01});  // LD BC,nn: the FF00-FF7F executor refuses it
    dispatch_pass(0xFF72);
    dispatch_pass(0xFFFF);
    EXPECT_EQ(g_page_calls, (std::vector<PageCall>{{0xFF72, 0}, {0xFFFF, 0}}));

    // Without a translation the HRAM page sends them to the fallback, reason 1.
    gbrt_set_translation(nullptr);
    gbrt_dispatch_fallback_tracking_enabled = 1;
    ctx_->sp = 0xC800;
    dispatch_pass(0xFFFF);
    EXPECT_EQ(only_fallback_reason(), GB_FALLBACK_ADDRESS_NOT_COMPILED);
}

TEST_F(DispatchTest, StoppedOrHaltedReturnsAtOnce) {
    install();
    gbrt_instruction_limit = 1000;
    for (int which = 0; which < 2; ++which) {
        reload();
        gbrt_instruction_count = 0;
        ctx_->stopped = which == 0;
        ctx_->halted = which == 1;
        const u32 start = ctx_->cycles;
        gb_dispatch(ctx_, 0x0234);
        EXPECT_EQ(ctx_->pc, 0x0234);
        EXPECT_EQ(ctx_->cycles, start);
        EXPECT_EQ(gbrt_instruction_count, 0u);
        EXPECT_TRUE(g_page_calls.empty());
    }
}

TEST_F(DispatchTest, SingleStepRunsOneStepAndTheWaitLoopCountsAsOne) {
    install();
    dispatch_pass(0x0150);
    EXPECT_EQ(g_page_calls.size(), 1u);

    reload();
    poke(0xFFA0, {0x3D, 0x20, 0xFD, 0xC9});
    ctx_->a = 3;
    ctx_->sp = 0xC800;
    poke(0xC800, {0x00, 0x02});
    dispatch_pass(0xFFA0);
    EXPECT_EQ(ctx_->pc, 0x0200);
    EXPECT_EQ(g_page_calls.size(), 1u);
}

// Every instruction an executor runs outside the interpreter is counted once:
// a single one, each instruction of an OAM-DMA wait routine, and each pass of
// an idle loop whether run or skipped.
TEST_F(DispatchTest, ExecutorsCountEveryInstructionTheyRun) {
    struct Case {
        const char* name;
        u16 at;
        std::vector<u8> code;
        u8 a;
        u64 instructions;
    };
    const std::vector<Case> cases = {
        {"NOP in work RAM", 0xC000, {0x00}, 0, 1},
        {"wait loop, A=3", 0xFFA0, {0x3D, 0x20, 0xFD, 0xC9}, 3, 3 * 2 + 1},
        {"wait loop, A=0 (256 passes)", 0xFFA0, {0x3D, 0x20, 0xFD, 0xC9}, 0, 256 * 2 + 1},
        {"delay and wait loop", 0xFF90, {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9}, 0, 1 + 40 * 2 + 1},
    };
    for (const Case& c : cases) {
        reload();
        u16 a = c.at;
        for (u8 b : c.code) poke(a++, {b});
        ctx_->a = c.a;
        ctx_->sp = 0xC800;
        poke(0xC800, {0x00, 0x02});
        const u64 before = ctx_->executor_instructions;
        dispatch_pass(c.at);
        EXPECT_EQ(ctx_->executor_instructions - before, c.instructions) << c.name;
        EXPECT_EQ(ctx_->interpreter_instructions, 0u) << c.name;
    }

    // JR -2 in work RAM until the run budget yields: its passes, most of them
    // skipped at once, are 12 cycles each.
    reload();
    poke(0xC100, {0x18, 0xFE});
    const u64 before = ctx_->executor_instructions;
    const u32 start = ctx_->cycles;
    ctx_->run_budget = 1200;
    ctx_->run_budget_start = start;
    ctx_->stopped = 0;
    gb_dispatch(ctx_, 0xC100);
    ctx_->run_budget = 0;
    EXPECT_EQ(ctx_->pc, 0xC100);
    EXPECT_GE(ctx_->cycles - start, 1200u);
    EXPECT_EQ(ctx_->executor_instructions - before, (ctx_->cycles - start) / 12);
    EXPECT_EQ(ctx_->interpreter_instructions, 0u);
}

TEST_F(DispatchTest, RunsUntilTheYield) {
    install();
    ctx_->run_budget = 40;
    ctx_->run_budget_start = ctx_->cycles;
    ctx_->stopped = 0;
    gb_dispatch(ctx_, 0x0100);
    ctx_->run_budget = 0;
    EXPECT_EQ(g_page_calls.size(), 10u);
    EXPECT_EQ(ctx_->pc, 0x010A);
}

TEST_F(DispatchTest, HaltBugRaisedInAPassReturnsToTheRunLoop) {
    // HALT in work RAM with an enabled interrupt pending and IME off raises the
    // HALT bug; the INC A after it must then be fetched twice by the run loop's
    // interpreter step, not run once by the RAM executor on the next pass.
    poke(0xC000, {0x76, 0x3C, 0x18, 0xFE});  // HALT; INC A; JR -2 (to itself)
    ctx_->io[GB_IO_IF] = 0x01;
    ctx_->io[GB_IO_IE] = 0x01;
    ctx_->a = 0;
    ctx_->stopped = 0;
    ctx_->run_budget = 200;  // ends the JR loop should the pass go on
    ctx_->run_budget_start = ctx_->cycles;
    gb_dispatch(ctx_, 0xC000);
    EXPECT_EQ(ctx_->halt_bug, 1);
    EXPECT_EQ(ctx_->pc, 0xC001);
    EXPECT_EQ(ctx_->a, 0);

    // The run loop's next step performs the doubled fetch: INC A runs twice (once
    // without advancing PC), then the JR ends the session.
    ctx_->stopped = 0;
    ctx_->run_budget = 0;
    gb_step(ctx_);
    EXPECT_EQ(ctx_->halt_bug, 0);
    EXPECT_EQ(ctx_->a, 2);
    EXPECT_EQ(ctx_->pc, 0xC002);
}

TEST_F(DispatchTest, TraceLine) {
    install();
    gbrt_trace_enabled = 1;
    testing::internal::CaptureStderr();
    dispatch_pass(0x4321);
    gbrt_trace_enabled = 0;
    const std::string err = testing::internal::GetCapturedStderr();
    char expected[64];
    std::snprintf(expected, sizeof(expected), "[TRACE] Dispatch 0x4321 (Bank %d)\n",
                  gb_resolve_rom_bank(ctx_, 0x4321));
    EXPECT_NE(err.find(expected), std::string::npos) << err;
}

TEST_F(DispatchTest, TraceFileNameIsKeptAsACopy) {
    char name[] = "entries.log";
    gbrt_set_trace_file(name);
    name[0] = 'X';
    ASSERT_NE(gbrt_trace_filename, nullptr);
    EXPECT_STREQ(gbrt_trace_filename, "entries.log");
    gbrt_set_trace_file("other.log");
    EXPECT_STREQ(gbrt_trace_filename, "other.log");
    gbrt_set_trace_file(nullptr);
    EXPECT_EQ(gbrt_trace_filename, nullptr);
}

TEST_F(DispatchTest, RoutineCheckReadsThroughTheBusDuringOamDma) {
    place_routine();
    EXPECT_TRUE(gbrt_hram_routine_in_place(ctx_));
    poke(0xFF89, {0x00});
    EXPECT_FALSE(gbrt_hram_routine_in_place(ctx_));
    poke(0xFF89, {0xC9});
    ctx_->dma.active = 1;
    ctx_->dma.active_source_high = 0xC0;
    ctx_->dma.cycles_remaining = 640;
    EXPECT_TRUE(gbrt_hram_routine_in_place(ctx_));  // HRAM stays readable
    ctx_->dma.active = 0;
}

}  // namespace
