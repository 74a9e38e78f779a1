// The coverage recorder of learning runs: fallback sites without a size limit,
// and the cycles of the dispatch loop's passes split between ROM and RAM.
#include "exec/coverage.h"
#include "tests/exec/exec_fixture.h"

namespace {

// A page dispatcher of translated code: a 4-cycle instruction.
void translated_page(GBContext* ctx, u16 pc, u16) {
    ctx->pc = static_cast<u16>(pc + 1);
    gb_tick(ctx, 4);
}

class CoverageTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        place_jr_loops(0x0200, 0x0800);
        gbrt_coverage_start();
    }
    void TearDown() override {
        gbrt_coverage_stop();
        ExecTest::TearDown();
    }
    void fallback(u16 bank, u16 address, u32 reason) {
        ctx_->stopped = 0;
        gbrt_execute_dispatch_fallback(ctx_, bank, address, reason, 0);
    }
};

TEST_F(CoverageTest, KeepsEverySiteWhereTheInventoryOverflows) {
    gbrt_dispatch_fallback_tracking_enabled = 1;
    for (u16 a = 0x0200; a < 0x0200 + 2 * 400; a += 2) fallback(1, a, 2);
    fallback(1, 0x0200, 2);
    fallback(1, 0x0200, 1);  // another reason: another site
    // The context's inventory is full and drops the rest, as it always did.
    EXPECT_EQ(ctx_->fallback_site_count, GB_FALLBACK_SITE_SLOTS);
    EXPECT_EQ(ctx_->fallback_sites_dropped, 401u - GB_FALLBACK_SITE_SLOTS);

    const std::vector<GBCoverageSite> sites = gbrt_coverage_sites();
    ASSERT_EQ(sites.size(), 401u);
    // In (bank, address, reason) order.
    EXPECT_EQ(sites[0].address, 0x0200);
    EXPECT_EQ(sites[0].reason, 1u);
    EXPECT_EQ(sites[1].address, 0x0200);
    EXPECT_EQ(sites[1].reason, 2u);
    EXPECT_EQ(sites[1].entries, 2u);
    EXPECT_EQ(sites[1].instructions, 2u);
    EXPECT_EQ(sites[1].cycles, 24u);
    EXPECT_EQ(sites.back().address, 0x0200 + 2 * 399);
    EXPECT_EQ(sites.back().bank, 1u);
    EXPECT_EQ(sites.back().entries, 1u);
}

TEST_F(CoverageTest, CountsFramesThatFellBackInRom) {
    ctx_->completed_frames = 0;
    fallback(0, 0x0200, 1);
    fallback(0, 0x0202, 1);
    ctx_->completed_frames = 2;
    fallback(0, 0x0200, 1);
    poke(0xC000, {0x76});  // HALT, which ends its session
    ctx_->completed_frames = 5;
    fallback(0, 0xC000, 3);  // code in RAM does not count
    const GBCoverageTotals t = gbrt_coverage_totals();
    EXPECT_EQ(t.rom_fallback_frames, 2u);
    EXPECT_EQ(t.rom_fallback_cycles, 36u);
    EXPECT_EQ(t.ram_fallback_cycles, 4u);
    const std::vector<GBCoverageSite> sites = gbrt_coverage_sites();
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(sites[0].first_frame, 1u);
    EXPECT_EQ(sites[0].last_frame, 3u);
}

TEST_F(CoverageTest, SplitsTheDispatchLoopsCyclesBetweenRomAndRam) {
    GBTranslation t{};
    t.name = "Half";
    for (auto& page : t.pages) page = gbrt_untranslated_page_dispatcher;
    t.pages[0x01] = translated_page;
    gbrt_set_translation(&t);
    poke(0xC000, {0x00, 0x76});  // NOP (an executor runs it); HALT (the interpreter)

    dispatch_pass(0x0100);  // translated: 4 cycles
    dispatch_pass(0x0200);  // no translation: the interpreter, 12 cycles
    dispatch_pass(0xC000);  // the RAM executor: 4 cycles
    dispatch_pass(0xC001);  // the interpreter in RAM: 4 cycles
    const GBCoverageTotals totals = gbrt_coverage_totals();
    EXPECT_EQ(totals.rom_cycles, 16u);
    EXPECT_EQ(totals.rom_fallback_cycles, 12u);
    EXPECT_EQ(totals.ram_cycles, 8u);
    EXPECT_EQ(totals.ram_fallback_cycles, 4u);

    // Switched off, nothing more is counted.
    ctx_->halted = 0;
    gbrt_coverage_stop();
    dispatch_pass(0x0200);
    EXPECT_EQ(gbrt_coverage_totals().rom_cycles, 16u);
    EXPECT_EQ(gbrt_coverage_sites().size(), 2u);
}

}  // namespace
