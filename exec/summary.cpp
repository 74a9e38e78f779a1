// The interpreter fallback summary report.
#include "exec/summary.h"

#include <cstdio>
#include <cstdlib>

#include "core/context.h"
#include "core/switches.h"
#include "exec/fallback.h"

// Prints, on standard error, what one context recorded about interpreter fallbacks, at most once
// per arming. Arming stores the context and limit in these globals and hooks the flush up twice:
// as the instruction-limit callback and as an exit handler. Whichever runs first prints and
// disarms, so the other finds nothing to do. The context is kept by pointer and read only at flush
// time, so it must stay alive until then.
GBContext* gbrt_interpreter_summary_ctx = nullptr;
u8 gbrt_interpreter_summary_enabled = 0;
u32 gbrt_interpreter_summary_limit = 8;
u8 gbrt_interpreter_summary_atexit_registered = 0;

namespace {

// Matches the argument to %llu whatever integer type u64 is built on.
inline unsigned long long ull(u64 value) { return static_cast<unsigned long long>(value); }

void flush_at_exit() { gbrt_flush_interpreter_summary(); }

void print_report(const GBContext* ctx) {
    std::fprintf(stderr, "[INTERP] Fallback inventory: sites=%u dropped=%llu complete=%s\n",
                 static_cast<unsigned>(ctx->fallback_site_count), ull(ctx->fallback_sites_dropped),
                 ctx->fallback_sites_dropped == 0 ? "yes" : "no");
    for (u16 i = 0; i < ctx->fallback_site_count; ++i) {
        const GBFallbackSite& site = ctx->fallback_sites[i];
        // Numbers follow the slot index, so a skipped slot leaves a gap: with slots 0 and 2 used,
        // the lines read #1 and #3.
        if (!site.used) continue;
        std::fprintf(stderr,
                     "[INTERP] Fallback site #%u %03X:%04X reason=%s entries=%llu instructions=%llu "
                     "cycles=%llu first_frame=%llu last_frame=%llu compiled_bank_variants=%u\n",
                     static_cast<unsigned>(i + 1), static_cast<unsigned>(site.bank),
                     static_cast<unsigned>(site.address),
                     gbrt_dispatch_fallback_reason_name(site.reason), ull(site.entries),
                     ull(site.instructions), ull(site.cycles), ull(site.first_frame),
                     ull(site.last_frame), static_cast<unsigned>(site.compiled_bank_variants));
    }

    // Tested after the inventory, so the inventory header is printed even when all three counters
    // are zero.
    if (ctx->dispatch_fallbacks == 0 && ctx->interpreter_entries == 0 &&
        ctx->coverage_gap.recorded == 0) {
        std::fprintf(stderr, "[INTERP] No interpreter fallback recorded.\n");
        return;
    }
    std::fprintf(stderr,
                 "[INTERP] Summary: fallbacks=%llu interpreter_entries=%llu "
                 "interpreter_instructions=%llu interpreter_cycles=%llu\n",
                 ull(ctx->dispatch_fallbacks), ull(ctx->interpreter_entries),
                 ull(ctx->interpreter_instructions), ull(ctx->interpreter_cycles));
    // A limit of 0 drops the hotspot lines but keeps the totals and the coverage gap.
    if (gbrt_interpreter_summary_limit != 0) {
        u32 printed = 0;
        // Takes slots in table order, without sorting by entries, so the limit keeps the first
        // ones found rather than the busiest.
        for (int i = 0; i < GB_HOTSPOT_SLOTS && printed < gbrt_interpreter_summary_limit; ++i) {
            const GBInterpreterHotspot& slot = ctx->hotspots[i];
            if (!slot.used || slot.entries == 0) continue;
            // Counts printed lines only, so hotspot numbers have no gaps: slots 0 and 2 become #1
            // and #2.
            ++printed;
            std::fprintf(stderr,
                         "[INTERP] Hotspot #%u %03X:%04X entries=%llu instructions=%llu cycles=%llu "
                         "last_frame=%llu\n",
                         static_cast<unsigned>(printed), static_cast<unsigned>(slot.bank),
                         static_cast<unsigned>(slot.address), ull(slot.entries),
                         ull(slot.instructions), ull(slot.cycles), ull(slot.last_frame));
        }
    }
    if (ctx->coverage_gap.recorded != 0) {
        std::fprintf(stderr, "[INTERP] Coverage gap: opcode=%02X at %03X:%04X\n",
                     static_cast<unsigned>(ctx->coverage_gap.opcode),
                     static_cast<unsigned>(ctx->coverage_gap.bank),
                     static_cast<unsigned>(ctx->coverage_gap.address));
    }
}

}  // namespace

void gbrt_flush_interpreter_summary() {
    if (gbrt_interpreter_summary_ctx == nullptr || gbrt_interpreter_summary_enabled != 1) return;
    print_report(gbrt_interpreter_summary_ctx);
    gbrt_interpreter_summary_ctx = nullptr;
    gbrt_interpreter_summary_enabled = 0;
    // Clears the callback only if it is still this function, so one installed since arming
    // survives.
    if (gbrt_instruction_limit_callback == gbrt_flush_interpreter_summary) {
        gbrt_instruction_limit_callback = nullptr;
    }
}

// Arming again before a flush replaces the context and limit without printing the earlier context.
void gbrt_arm_interpreter_summary(GBContext* ctx, u32 hotspot_limit) {
    gbrt_interpreter_summary_ctx = ctx;
    gbrt_interpreter_summary_limit = hotspot_limit;
    gbrt_interpreter_summary_enabled = 1;
    gbrt_instruction_limit_callback = gbrt_flush_interpreter_summary;
    if (gbrt_interpreter_summary_atexit_registered != 1) {
        // The flag is set only on success, so a failed registration is tried again at the next
        // arming.
        if (std::atexit(flush_at_exit) == 0) gbrt_interpreter_summary_atexit_registered = 1;
    }
}
