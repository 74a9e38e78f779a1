// The interpreter fallback summary: exact lines, arming and disarming.
#include <string>

#include "exec/summary.h"
#include "tests/exec/exec_fixture.h"

namespace {

// Fills the context's fallback sites, hotspots and counters by hand, without running any code, and
// compares the text that a flush writes to standard error. Arming stores the context, the hotspot
// limit and the limit callback in globals; a flush prints from them and then disarms. Those
// globals outlive a test, so the teardown puts the summary's context, flag and limit back.
class SummaryTest : public ExecTest {
protected:
    void TearDown() override {
        // Cleared before the base teardown, so the global no longer points at this test's context
        // while that runs. It matters most for a test that sets the pointer without a flush that
        // disarms.
        gbrt_interpreter_summary_ctx = nullptr;
        gbrt_interpreter_summary_enabled = 0;
        gbrt_interpreter_summary_limit = 8;
        ExecTest::TearDown();
    }

    // Arms afresh on each call because the flush disarms; a test can therefore call it twice with
    // different limits on the same recorded data.
    std::string report(u32 limit) {
        gbrt_arm_interpreter_summary(ctx_, limit);
        testing::internal::CaptureStderr();
        gbrt_flush_interpreter_summary();
        return testing::internal::GetCapturedStderr();
    }

    void hotspot(int i, u16 bank, u16 address, u64 entries, u64 instructions, u64 cycles,
                 u64 last_frame) {
        GBInterpreterHotspot& h = ctx_->hotspots[i];
        h.used = 1;
        h.bank = bank;
        h.address = address;
        h.entries = entries;
        h.instructions = instructions;
        h.cycles = cycles;
        h.last_frame = last_frame;
    }
};

TEST_F(SummaryTest, NothingRecorded) {
    EXPECT_EQ(report(8),
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] No interpreter fallback recorded.\n");
}

// The totals in the Summary line come from the context's own counters, not from adding up the
// sites: fallbacks is 6 although the two sites hold 5 and 0 entries.
TEST_F(SummaryTest, SitesSummaryHotspotsAndCoverageGap) {
    GBFallbackSite& s = ctx_->fallback_sites[0];
    s.used = 1;
    s.reason = 2;
    s.bank = 2;
    s.address = 0x4A10;
    s.compiled_bank_variants = 3;
    s.entries = 5;
    s.instructions = 60;
    s.cycles = 700;
    s.first_frame = 1;
    s.last_frame = 9;
    GBFallbackSite& t = ctx_->fallback_sites[1];
    t.used = 1;
    // A reason code without a name of its own is printed as "unknown". This site has no entries
    // and is still listed, unlike a hotspot without entries.
    t.reason = 7;
    t.bank = 0x1FF;
    t.address = 0xC0DE;
    ctx_->fallback_site_count = 2;
    ctx_->dispatch_fallbacks = 6;
    ctx_->interpreter_entries = 7;
    ctx_->interpreter_instructions = 61;
    ctx_->interpreter_cycles = 712;
    hotspot(0, 2, 0x4A10, 5, 60, 700, 9);
    hotspot(1, 0, 0x0038, 0, 0, 0, 3);  // in use without entries: not printed
    // Printed as #2 although it sits in slot 2 behind a skipped one: the numbers count printed
    // lines, not slots.
    hotspot(2, 0, 0x0150, 2, 1, 12, 4);
    ctx_->coverage_gap.recorded = 1;
    ctx_->coverage_gap.opcode = 0xD3;
    ctx_->coverage_gap.bank = 5;
    ctx_->coverage_gap.address = 0x7ABC;
    EXPECT_EQ(report(8),
              "[INTERP] Fallback inventory: sites=2 dropped=0 complete=yes\n"
              "[INTERP] Fallback site #1 002:4A10 reason=bank_not_compiled entries=5 "
              "instructions=60 cycles=700 first_frame=1 last_frame=9 compiled_bank_variants=3\n"
              "[INTERP] Fallback site #2 1FF:C0DE reason=unknown entries=0 instructions=0 cycles=0 "
              "first_frame=0 last_frame=0 compiled_bank_variants=0\n"
              "[INTERP] Summary: fallbacks=6 interpreter_entries=7 interpreter_instructions=61 "
              "interpreter_cycles=712\n"
              "[INTERP] Hotspot #1 002:4A10 entries=5 instructions=60 cycles=700 last_frame=9\n"
              "[INTERP] Hotspot #2 000:0150 entries=2 instructions=1 cycles=12 last_frame=4\n"
              "[INTERP] Coverage gap: opcode=D3 at 005:7ABC\n");
}

// Interpreter entries alone are enough for the Summary line: with no dispatch fallbacks and no
// sites, the "No interpreter fallback recorded" line must not appear.
TEST_F(SummaryTest, SessionsWithoutFallbacks) {
    ctx_->interpreter_entries = 1;
    ctx_->interpreter_instructions = 1;
    ctx_->interpreter_cycles = 8;
    hotspot(0, 0, 0xC123, 1, 1, 8, 2);
    EXPECT_EQ(report(8),
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] Summary: fallbacks=0 interpreter_entries=1 interpreter_instructions=1 "
              "interpreter_cycles=8\n"
              "[INTERP] Hotspot #1 000:C123 entries=1 instructions=1 cycles=8 last_frame=2\n");
}

TEST_F(SummaryTest, HotspotLimit) {
    ctx_->interpreter_entries = 5;
    // Cycles fall from 50 to 46 as the slot rises, so slot order and descending cycles agree and
    // the first three lines are 0100, 0101 and 0102.
    for (int i = 0; i < 5; ++i) hotspot(i, 0, static_cast<u16>(0x100 + i), 1, 1, 50 - i, 1);
    // Only the flag is set: it alone makes the gap line appear, with opcode and address printed as
    // zeros.
    ctx_->coverage_gap.recorded = 1;
    // A limit of 0 removes the hotspot lines but keeps the Summary and coverage gap lines.
    const std::string none = report(0);
    EXPECT_EQ(none.find("Hotspot"), std::string::npos);
    EXPECT_NE(none.find("[INTERP] Summary:"), std::string::npos);
    EXPECT_NE(none.find("[INTERP] Coverage gap: opcode=00 at 000:0000\n"), std::string::npos);

    const std::string three = report(3);
    EXPECT_NE(three.find("[INTERP] Hotspot #1 000:0100 "), std::string::npos);
    EXPECT_NE(three.find("[INTERP] Hotspot #2 000:0101 "), std::string::npos);
    EXPECT_NE(three.find("[INTERP] Hotspot #3 000:0102 "), std::string::npos);
    // No fallback sites are recorded here, so a "#4" could only come from a fourth hotspot.
    EXPECT_EQ(three.find("#4"), std::string::npos);
}

TEST_F(SummaryTest, DroppedSitesMarkTheInventoryIncomplete) {
    ctx_->fallback_sites_dropped = 12;
    ctx_->dispatch_fallbacks = 1;
    const std::string text = report(8);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the line and leaves the rest open.
    EXPECT_EQ(text.rfind("[INTERP] Fallback inventory: sites=0 dropped=12 complete=no\n", 0), 0u);
}

TEST_F(SummaryTest, PrintsOnceAndDisarms) {
    gbrt_arm_interpreter_summary(ctx_, 4);
    EXPECT_EQ(gbrt_interpreter_summary_ctx, ctx_);
    EXPECT_EQ(gbrt_interpreter_summary_enabled, 1);
    EXPECT_EQ(gbrt_interpreter_summary_limit, 4u);
    EXPECT_EQ(gbrt_instruction_limit_callback, gbrt_flush_interpreter_summary);
    // The teardown does not reset this flag: an exit handler cannot be unregistered, so it stays
    // true for the rest of the process.
    EXPECT_EQ(gbrt_interpreter_summary_atexit_registered, 1);

    testing::internal::CaptureStderr();
    gbrt_flush_interpreter_summary();
    // The second flush finds the summary disarmed and must add nothing to the captured text.
    gbrt_flush_interpreter_summary();
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text,
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] No interpreter fallback recorded.\n");
    EXPECT_EQ(gbrt_interpreter_summary_ctx, nullptr);
    EXPECT_EQ(gbrt_interpreter_summary_enabled, 0);
    EXPECT_EQ(gbrt_instruction_limit_callback, nullptr);
}

void other_callback() {}

// A flush clears the limit callback only while it is still the summary's own; one installed after
// arming must survive.
TEST_F(SummaryTest, DisarmingLeavesAnotherLimitCallback) {
    gbrt_arm_interpreter_summary(ctx_, 8);
    gbrt_instruction_limit_callback = other_callback;
    testing::internal::CaptureStderr();
    gbrt_flush_interpreter_summary();
    // The text is not needed, but this call ends the capture and restores standard error.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(gbrt_instruction_limit_callback, other_callback);
}

// A context pointer alone does not arm the summary; with the enabled flag at 0 the flush stays
// silent.
TEST_F(SummaryTest, NotArmedPrintsNothing) {
    gbrt_interpreter_summary_ctx = ctx_;
    gbrt_interpreter_summary_enabled = 0;
    testing::internal::CaptureStderr();
    gbrt_flush_interpreter_summary();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
