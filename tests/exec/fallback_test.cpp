// The dispatch fallback's accounting and the interpreter hotspot table.
#include <algorithm>
#include <string>
#include <vector>

#include "exec/interpreter.h"
#include "tests/exec/exec_fixture.h"

namespace {

// Every even address from 0x0200 holds JR -2: one instruction of 12 cycles that
// ends its session.
class FallbackTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        place_jr_loops(0x0200, 0x0800);
    }
    // Clears stopped first, because a session entered with it set executes nothing and would
    // record zero instructions and cycles.
    void fallback(u16 bank, u16 address, u32 reason, u16 variants) {
        ctx_->stopped = 0;
        gbrt_execute_dispatch_fallback(ctx_, bank, address, reason, variants);
    }
};

TEST_F(FallbackTest, ReasonNames) {
    EXPECT_STREQ(gbrt_dispatch_fallback_reason_name(1), "address_not_compiled");
    EXPECT_STREQ(gbrt_dispatch_fallback_reason_name(2), "bank_not_compiled");
    EXPECT_STREQ(gbrt_dispatch_fallback_reason_name(3), "page_not_compiled");
    EXPECT_STREQ(gbrt_dispatch_fallback_reason_name(4), "writable_hram");
    EXPECT_STREQ(gbrt_dispatch_fallback_reason_name(0), "unknown");
    EXPECT_STREQ(gbrt_dispatch_fallback_reason_name(5), "unknown");
}

// With tracking off a fallback still executes and shows up in the interpreter's counters and
// hotspot table, while the fallback fields stay zero. The tracking switch must not gate the
// interpreter's own accounting.
TEST_F(FallbackTest, WithoutTrackingOnlyTheInterpreterRuns) {
    gbrt_dispatch_fallback_tracking_enabled = 0;
    fallback(0, 0x0200, 1, 0);
    EXPECT_EQ(ctx_->pc, 0x0200);
    EXPECT_EQ(ctx_->fallback_taken, 0);
    EXPECT_EQ(ctx_->frame_fallbacks, 0u);
    EXPECT_EQ(ctx_->dispatch_fallbacks, 0u);
    EXPECT_EQ(ctx_->fallback_site_count, 0u);
    EXPECT_EQ(ctx_->first_fallback_address, 0u);
    EXPECT_EQ(ctx_->last_fallback_address, 0u);
    EXPECT_EQ(ctx_->interpreter_entries, 1u);
    EXPECT_EQ(ctx_->interpreter_instructions, 1u);
    EXPECT_EQ(ctx_->interpreter_cycles, 12u);
    EXPECT_EQ(ctx_->frame_interpreter_cycles, 12u);
    EXPECT_EQ(ctx_->hotspots[0].address, 0x0200);
    // A tracking switch of another value than 1 counts as off.
    gbrt_dispatch_fallback_tracking_enabled = 2;
    fallback(0, 0x0200, 1, 0);
    EXPECT_EQ(ctx_->dispatch_fallbacks, 0u);
    gbrt_execute_dispatch_fallback(nullptr, 0, 0x0200, 1, 0);
}

// A site is keyed by bank, address and reason together, so these five calls make three sites: (0,
// 0x0200, 1), (3, 0x0202, 2) and (3, 0x0202, 1). They are stored in order of first occurrence,
// which fixes the indices below.
TEST_F(FallbackTest, TrackedFallbacksKeepSitesByBankAddressAndReason) {
    gbrt_dispatch_fallback_tracking_enabled = 1;
    // Sites record the frame in progress, one more than the completed count: 6 gives frame 7 here,
    // and 8 gives frame 9 later.
    ctx_->completed_frames = 6;
    fallback(0, 0x0200, 1, 0);
    fallback(3, 0x0202, 2, 4);
    ctx_->completed_frames = 8;
    fallback(0, 0x0200, 1, 0);
    fallback(3, 0x0202, 2, 9);  // same site: its variants stay those of the first
    fallback(3, 0x0202, 1, 0);  // another reason: another site

    EXPECT_EQ(ctx_->fallback_taken, 1);
    EXPECT_EQ(ctx_->frame_fallbacks, 5u);
    EXPECT_EQ(ctx_->dispatch_fallbacks, 5u);
    EXPECT_EQ(ctx_->first_fallback_bank, 0u);
    EXPECT_EQ(ctx_->first_fallback_address, 0x0200);
    EXPECT_EQ(ctx_->last_fallback_bank, 3u);
    EXPECT_EQ(ctx_->last_fallback_address, 0x0202);
    EXPECT_EQ(ctx_->fallback_bank, 3u);
    EXPECT_EQ(ctx_->fallback_address, 0x0202);
    ASSERT_EQ(ctx_->fallback_site_count, 3u);

    const GBFallbackSite& a = ctx_->fallback_sites[0];
    EXPECT_EQ(a.used, 1);
    EXPECT_EQ(a.reason, 1u);
    EXPECT_EQ(a.address, 0x0200);
    EXPECT_EQ(a.entries, 2u);
    EXPECT_EQ(a.instructions, 2u);
    EXPECT_EQ(a.cycles, 24u);
    EXPECT_EQ(a.first_frame, 7u);
    EXPECT_EQ(a.last_frame, 9u);

    const GBFallbackSite& b = ctx_->fallback_sites[1];
    EXPECT_EQ(b.bank, 3u);
    EXPECT_EQ(b.reason, 2u);
    EXPECT_EQ(b.compiled_bank_variants, 4u);
    EXPECT_EQ(b.entries, 2u);

    const GBFallbackSite& c = ctx_->fallback_sites[2];
    EXPECT_EQ(c.reason, 1u);
    EXPECT_EQ(c.entries, 1u);
    EXPECT_EQ(c.first_frame, 9u);
}

// The first address is taken when frame_fallbacks is zero at the call: 0x0204 is stored, 0x0206
// finds a count of 1 and leaves it, and after the clear 0x0208 replaces it.
TEST_F(FallbackTest, FirstFallbackOfTheFrameIsKeptUntilTheFrameCountIsCleared) {
    gbrt_dispatch_fallback_tracking_enabled = 1;
    fallback(0, 0x0204, 1, 0);
    fallback(0, 0x0206, 1, 0);
    EXPECT_EQ(ctx_->first_fallback_address, 0x0204);
    ctx_->frame_fallbacks = 0;  // as the frame reset leaves it
    fallback(0, 0x0208, 1, 0);
    EXPECT_EQ(ctx_->first_fallback_address, 0x0208);
}

// The inventory holds 256 sites. Once it is full a new key evicts nothing, unlike in the hotspot
// table, and only raises the dropped, frame and total counts.
TEST_F(FallbackTest, FullInventoryDropsNewSitesButStillCounts) {
    gbrt_dispatch_fallback_tracking_enabled = 1;
    // Steps of two keep each address on an opcode and off the JR's operand byte. The loop fills
    // 0x0200 to 0x03FE, which leaves 0x0600 as a new key.
    for (u16 i = 0; i < 256; ++i) fallback(0, static_cast<u16>(0x0200 + 2 * i), 1, 0);
    ASSERT_EQ(ctx_->fallback_site_count, 256u);
    GBFallbackSite before[256];
    std::memcpy(before, ctx_->fallback_sites, sizeof(before));

    fallback(0, 0x0600, 1, 0);  // the 257th site
    EXPECT_EQ(ctx_->fallback_sites_dropped, 1u);
    EXPECT_EQ(ctx_->frame_fallbacks, 257u);
    EXPECT_EQ(ctx_->dispatch_fallbacks, 257u);
    EXPECT_EQ(ctx_->fallback_site_count, 256u);
    EXPECT_EQ(std::memcmp(before, ctx_->fallback_sites, sizeof(before)), 0);
    EXPECT_EQ(ctx_->interpreter_entries, 257u);  // the interpreter still ran

    // The search for an existing key has to win over the full-table check, or this call would be
    // dropped as well.
    fallback(0, 0x0200, 1, 0);  // a known site is still counted
    EXPECT_EQ(ctx_->fallback_sites[0].entries, 2u);
    EXPECT_EQ(ctx_->fallback_sites_dropped, 1u);
}

TEST_F(FallbackTest, SiteInstructionsIncludeThoseOfTheExecutors) {
    gbrt_dispatch_fallback_tracking_enabled = 1;
    poke(0xC100, {0x41, 0x18, 0xFD});  // LD B,C interpreted, JR by the RAM executor
    // JR -3 returns to 0xC100 and does not end the session in RAM, so the budget has to. One round
    // costs 4 + 12 = 16 cycles, so 200 cycles give about 12 rounds, or some 25 instructions.
    ctx_->run_budget = 200;
    ctx_->run_budget_start = ctx_->cycles;
    fallback(0, 0xC100, 3, 0);
    ctx_->run_budget = 0;
    const GBFallbackSite& site = ctx_->fallback_sites[0];
    // One session has run, so its site and the running totals must agree exactly.
    EXPECT_EQ(site.instructions, ctx_->interpreter_instructions);
    EXPECT_GT(site.instructions, 10u);
    EXPECT_EQ(site.cycles, ctx_->interpreter_cycles);
}

// ---- hotspots --------------------------------------------------------------------

GBInterpreterHotspot slot(u64 cycles, u64 entries, u64 instructions, u16 bank, u16 address) {
    GBInterpreterHotspot h{};
    h.used = 1;
    h.cycles = cycles;
    h.entries = entries;
    h.instructions = instructions;
    h.bank = bank;
    h.address = address;
    return h;
}

// The result is -1 when the first slot sorts earlier, 1 when it sorts later and 0 on a tie. Used
// slots precede unused ones; then more cycles, more entries, more instructions, lower bank and
// lower address decide, in that order.
TEST(HotspotOrder, Comparison) {
    const GBInterpreterHotspot unused{};
    const GBInterpreterHotspot base = slot(100, 5, 50, 2, 0x4000);
    struct Case {
        GBInterpreterHotspot a, b;
        int result;
    };
    // Rows that win on one key lose on the keys below it, so a swapped pair of keys fails:
    // slot(100, 6, 1, 9, 0xFFFF) beats base by 6 entries to 5 despite fewer instructions and a
    // higher bank and address.
    const Case cases[] = {
        {base, unused, -1},
        {unused, base, 1},
        {unused, unused, 0},
        {slot(101, 1, 1, 9, 0xFFFF), base, -1},
        {slot(100, 6, 1, 9, 0xFFFF), base, -1},
        {slot(100, 5, 51, 9, 0xFFFF), base, -1},
        {slot(100, 5, 50, 1, 0xFFFF), base, -1},
        {slot(100, 5, 50, 2, 0x3FFF), base, -1},
        {slot(100, 5, 50, 2, 0x4001), base, 1},
        {slot(99, 9, 99, 0, 0), base, 1},
        {base, base, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(gbrt_compare_hotspots_desc(&c.a, &c.b), c.result);
}

class HotspotTest : public ExecTest {};

// Sessions with the same bank and address add up in one slot. After two calls 0x4000 leads with 90
// cycles to 30; the third lifts 0x1000 to 100 and to the front.
TEST_F(HotspotTest, SessionsAreCountedAndSortedHottestFirst) {
    ctx_->completed_frames = 41;
    gbrt_note_interpreter_session(ctx_, 0, 0x1000, 3, 30);
    gbrt_note_interpreter_session(ctx_, 1, 0x4000, 5, 90);
    gbrt_note_interpreter_session(ctx_, 0, 0x1000, 1, 70);
    EXPECT_EQ(ctx_->interpreter_entries, 3u);
    EXPECT_EQ(ctx_->interpreter_instructions, 9u);
    EXPECT_EQ(ctx_->interpreter_cycles, 190u);
    EXPECT_EQ(ctx_->frame_interpreter_instructions, 9u);
    EXPECT_EQ(ctx_->frame_interpreter_cycles, 190u);

    EXPECT_EQ(ctx_->hotspots[0].address, 0x1000);
    EXPECT_EQ(ctx_->hotspots[0].entries, 2u);
    EXPECT_EQ(ctx_->hotspots[0].cycles, 100u);
    EXPECT_EQ(ctx_->hotspots[0].instructions, 4u);
    EXPECT_EQ(ctx_->hotspots[0].last_frame, 42u);
    EXPECT_EQ(ctx_->hotspots[1].address, 0x4000);
    EXPECT_EQ(ctx_->hotspots[1].bank, 1u);
    EXPECT_FALSE(ctx_->hotspots[2].used);

    gbrt_note_interpreter_session(nullptr, 0, 0, 1, 1);
}

// A session that executed nothing still claims a slot, so occupancy must be read from used and not
// from nonzero cycles or instructions.
TEST_F(HotspotTest, EmptySessionsCountAsEntries) {
    gbrt_note_interpreter_session(ctx_, 0, 0x0150, 0, 0);
    EXPECT_EQ(ctx_->interpreter_entries, 1u);
    EXPECT_TRUE(ctx_->hotspots[0].used);
    EXPECT_EQ(ctx_->hotspots[0].entries, 1u);
    EXPECT_EQ(ctx_->hotspots[0].cycles, 0u);
}

// Cycles, entries and instructions are equal, and the sessions arrive in the wrong order. Bank
// decides before address, so 0x6000 in bank 1 precedes 0x5000 in bank 2.
TEST_F(HotspotTest, TiesSortByBankThenAddress) {
    gbrt_note_interpreter_session(ctx_, 2, 0x5000, 1, 10);
    gbrt_note_interpreter_session(ctx_, 1, 0x6000, 1, 10);
    gbrt_note_interpreter_session(ctx_, 1, 0x4000, 1, 10);
    EXPECT_EQ(ctx_->hotspots[0].bank, 1u);
    EXPECT_EQ(ctx_->hotspots[0].address, 0x4000);
    EXPECT_EQ(ctx_->hotspots[1].address, 0x6000);
    EXPECT_EQ(ctx_->hotspots[2].bank, 2u);
}

TEST_F(HotspotTest, AFullTableEvictsTheSlotThatSortsLast) {
    // Sixteen entry points, 0x1000 + i with 2000 - 50 i cycles: 0x100F coolest.
    for (u16 i = 0; i < 16; ++i) {
        gbrt_note_interpreter_session(ctx_, 0, static_cast<u16>(0x1000 + i), 1, 2000u - 50u * i);
    }
    ASSERT_TRUE(ctx_->hotspots[15].used);
    EXPECT_EQ(ctx_->hotspots[15].address, 0x100F);

    // A newcomer gets in even when it is cooler than the whole table: 5 cycles push out 0x100F
    // with its 2000 - 50 * 15 = 1250. Otherwise a new entry point could not begin to gather
    // cycles.
    gbrt_note_interpreter_session(ctx_, 0, 0x2000, 1, 5);
    EXPECT_EQ(ctx_->hotspots[15].address, 0x2000);  // replaced 0x100F and sorts last again
    EXPECT_EQ(ctx_->hotspots[15].entries, 1u);
    EXPECT_EQ(ctx_->hotspots[15].cycles, 5u);
    for (const auto& h : ctx_->hotspots) EXPECT_NE(h.address, 0x100F);

    // Evicts 0x2000, now last. The ten slots 0x1000 to 0x1009 have more than 1500 cycles, so this
    // one lands at index 10 and pushes 0x100A to 0x100E down to 11 to 15.
    gbrt_note_interpreter_session(ctx_, 0, 0x3000, 2, 1500);
    for (const auto& h : ctx_->hotspots) EXPECT_NE(h.address, 0x2000);
    // 0x3000 ties 0x100A on cycles and entries and wins on instructions.
    int position = -1;
    for (int i = 0; i < 16; ++i) {
        if (ctx_->hotspots[i].address == 0x3000) position = i;
    }
    EXPECT_EQ(position, 10);
    EXPECT_EQ(ctx_->hotspots[11].address, 0x100A);
    EXPECT_EQ(ctx_->hotspots[15].address, 0x100E);

    // A known entry point keeps its slot and its counters.
    gbrt_note_interpreter_session(ctx_, 0, 0x100E, 1, 1000);
    // 1300 + 1000 = 2300 cycles exceed the 2000 of 0x1000, so the slot climbs from last to first
    // in one update.
    EXPECT_EQ(ctx_->hotspots[0].address, 0x100E);
    EXPECT_EQ(ctx_->hotspots[0].entries, 2u);
    EXPECT_EQ(ctx_->hotspots[0].cycles, 2300u);
}

// Many sessions over more entry points than slots, in the table's order and
// after a restore left it unsorted: the table is what a full sort after every
// session, with the slot that sorts last evicted, would give.
TEST_F(HotspotTest, TheTableMatchesAFullSortAfterEverySession) {
    // The model finds or evicts a slot, adds the session and sorts everything. Its
    // value-initialised slots start as unused.
    std::vector<GBInterpreterHotspot> reference(GB_HOTSPOT_SLOTS);
    auto sorts_before = [](const GBInterpreterHotspot& a, const GBInterpreterHotspot& b) {
        return gbrt_compare_hotspots_desc(&a, &b) < 0;
    };
    u32 seed = 12345;
    // A linear congruential step that wraps modulo 2^32. The low bits of such a generator have
    // short periods, so the upper half is used. The fixed seed makes a failure repeatable.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int session = 0; session < 3000; ++session) {
        if (session == 1500) {
            // A restore: the same slots in another order, not known to be sorted.
            std::reverse(std::begin(ctx_->hotspots), std::end(ctx_->hotspots));
            // Tells the recorder not to rely on the order it finds. The model needs no such
            // shuffle: bank and address are unique per slot, so the sorted result does not depend
            // on the earlier order.
            ctx_->hotspots_in_order = 0;
        }
        const u16 bank = static_cast<u16>(next() % 2);
        // Two banks by 40 addresses give 80 keys, so evictions and the return of evicted keys are
        // frequent.
        const u16 address = static_cast<u16>(0x4000 + next() % 40);
        const u32 instructions = next() % 8;
        const u32 cycles = instructions * 4 + next() % 3;
        gbrt_note_interpreter_session(ctx_, bank, address, instructions, cycles);

        auto slot = std::find_if(reference.begin(), reference.end(), [&](const GBInterpreterHotspot& h) {
            return h.used && h.bank == bank && h.address == address;
        });
        if (slot == reference.end()) {
            slot = std::find_if(reference.begin(), reference.end(), [](const GBInterpreterHotspot& h) { return !h.used; });
        }
        // Under sorts_before the maximum is the slot that sorts last, hence the one to evict.
        if (slot == reference.end()) slot = std::max_element(reference.begin(), reference.end(), sorts_before);
        // Holds for a free slot and for an evicted one, which both start from zero; a slot found
        // by its key keeps its counters.
        if (!slot->used || slot->bank != bank || slot->address != address) {
            *slot = GBInterpreterHotspot{};
            slot->used = 1;
            slot->bank = bank;
            slot->address = address;
        }
        ++slot->entries;
        slot->instructions += instructions;
        slot->cycles += cycles;
        slot->last_frame = ctx_->hotspots[0].last_frame;
        std::stable_sort(reference.begin(), reference.end(), sorts_before);

        for (int i = 0; i < GB_HOTSPOT_SLOTS; ++i) {
            const GBInterpreterHotspot& h = ctx_->hotspots[i];
            const GBInterpreterHotspot& r = reference[i];
            ASSERT_EQ(h.used, r.used) << session << " " << i;
            ASSERT_EQ(h.bank, r.bank) << session << " " << i;
            ASSERT_EQ(h.address, r.address) << session << " " << i;
            ASSERT_EQ(h.entries, r.entries) << session << " " << i;
            ASSERT_EQ(h.cycles, r.cycles) << session << " " << i;
            ASSERT_EQ(h.instructions, r.instructions) << session << " " << i;
        }
    }
}

// Two calls but one expected line: the null context must print nothing.
TEST_F(HotspotTest, PerformanceLineWithNothingRecorded) {
    testing::internal::CaptureStderr();
    gbrt_report_performance_counters(ctx_);
    gbrt_report_performance_counters(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[PERF-COUNTERS] available=0 tick_commits=0 tick_cycles=0 generated_safepoints=0 "
              "direct_transitions=0 indirect_dispatches=0 generic_reads=0 specialized_reads=0 "
              "generic_writes=0 specialized_writes=0 interpreter_fallbacks=0 ppu_tick_calls=0 "
              "ppu_dots=0 ppu_draw_dots=0 ppu_rendered_pixels=0 ppu_stable_spans=0 "
              "ppu_stable_span_dots=0 audio_samples=0\n");
}

TEST_F(HotspotTest, PerformanceLinePrintsTheCountersInOrder) {
    // Relies on perf starting with 17 consecutive u64 counters in the order they are printed.
    // Inserting, moving or resizing a field breaks this view.
    u64* counters = reinterpret_cast<u64*>(&ctx_->perf);
    // The values exceed 32 bits, so a counter narrowed on its way to the output would show.
    for (int i = 0; i < 17; ++i) counters[i] = static_cast<u64>(i + 1) * 1000000000000ull;
    testing::internal::CaptureStderr();
    gbrt_report_performance_counters(ctx_);
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("tick_commits=1000000000000 tick_cycles=2000000000000 "), std::string::npos);
    EXPECT_NE(line.find("audio_samples=17000000000000\n"), std::string::npos);
}

}  // namespace
