// The dispatch fallback with its fallback-site inventory, and the interpreter
// session totals with the table of the 16 hottest interpreter entry points.
#include "exec/fallback.h"

#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/context.h"
#include "exec/coverage.h"
#include "exec/interpreter.h"

u8 gbrt_dispatch_fallback_tracking_enabled = 0;

namespace {

inline u64 current_frame(const GBContext* ctx) { return ctx->completed_frames + 1; }

// The hotspot slot each address (by its low bits) was counted in last, on this
// thread: a guess, checked before use.
thread_local u8 g_hotspot_guess[64];

GBFallbackSite* find_or_add_site(GBContext* ctx, u16 bank, u16 address, u32 reason,
                                 u16 compiled_bank_variants) {
    for (u16 i = 0; i < ctx->fallback_site_count; ++i) {
        GBFallbackSite& site = ctx->fallback_sites[i];
        if (site.bank == bank && site.address == address && site.reason == reason) return &site;
    }
    if (ctx->fallback_site_count >= GB_FALLBACK_SITE_SLOTS) return nullptr;
    GBFallbackSite& site = ctx->fallback_sites[ctx->fallback_site_count++];
    std::memset(&site, 0, sizeof(site));
    site.used = 1;
    site.reason = reason;
    site.bank = bank;
    site.address = address;
    site.compiled_bank_variants = compiled_bank_variants;
    site.first_frame = current_frame(ctx);
    site.last_frame = site.first_frame;
    return &site;
}

// Used slots first; then more cycles, entries, instructions; then lower bank, address.
inline int compare_hotspots(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b) {
    const bool a_used = a->used != 0;
    const bool b_used = b->used != 0;
    if (a_used != b_used) return a_used ? -1 : 1;
    if (!a_used) return 0;
    if (a->cycles != b->cycles) return a->cycles > b->cycles ? -1 : 1;
    if (a->entries != b->entries) return a->entries > b->entries ? -1 : 1;
    if (a->instructions != b->instructions) return a->instructions > b->instructions ? -1 : 1;
    if (a->bank != b->bank) return a->bank < b->bank ? -1 : 1;
    if (a->address != b->address) return a->address < b->address ? -1 : 1;
    return 0;
}

}  // namespace

const char* gbrt_dispatch_fallback_reason_name(u32 reason) {
    switch (reason) {
        case GB_FALLBACK_ADDRESS_NOT_COMPILED: return "address_not_compiled";
        case GB_FALLBACK_BANK_NOT_COMPILED: return "bank_not_compiled";
        case GB_FALLBACK_PAGE_NOT_COMPILED: return "page_not_compiled";
        case GB_FALLBACK_WRITABLE_HRAM: return "writable_hram";
        default: return "unknown";
    }
}

namespace {

void run_fallback(GBContext* ctx, u16 bank, u16 address, u32 reason, u16 compiled_bank_variants) {
    if (gbrt_dispatch_fallback_tracking_enabled != 1) {
        gb_interpret(ctx, address);
        return;
    }
    if (ctx->frame_fallbacks == 0) {
        ctx->first_fallback_bank = bank;
        ctx->first_fallback_address = address;
    }
    const u64 instructions_before = ctx->interpreter_instructions;
    const u32 cycles_before = ctx->cycles;
    ctx->fallback_taken = 1;
    ctx->fallback_bank = bank;
    ctx->fallback_address = address;
    ctx->last_fallback_bank = bank;
    ctx->last_fallback_address = address;
    ++ctx->frame_fallbacks;
    ++ctx->dispatch_fallbacks;

    GBFallbackSite* site = find_or_add_site(ctx, bank, address, reason, compiled_bank_variants);
    if (site == nullptr) {
        ++ctx->fallback_sites_dropped;
        gb_interpret(ctx, address);
        return;
    }
    const u16 index = static_cast<u16>(site - ctx->fallback_sites);

    gb_interpret(ctx, address);

    GBFallbackSite& entry = ctx->fallback_sites[index];
    ++entry.entries;
    entry.instructions += ctx->interpreter_instructions - instructions_before;
    entry.cycles += static_cast<u32>(ctx->cycles - cycles_before);
    entry.last_frame = current_frame(ctx);
}

}  // namespace

void gbrt_execute_dispatch_fallback(GBContext* ctx, u16 bank, u16 address, u32 reason,
                                    u16 compiled_bank_variants) {
    if (ctx == nullptr) return;
    if (gbrt_coverage_recording != 1) {
        run_fallback(ctx, bank, address, reason, compiled_bank_variants);
        return;
    }
    const u64 instructions = ctx->interpreter_instructions;
    const u64 cycles = gbrt_coverage_clock(ctx);
    run_fallback(ctx, bank, address, reason, compiled_bank_variants);
    gbrt_coverage_note_fallback(ctx, bank, address, reason, ctx->interpreter_instructions - instructions,
                                gbrt_coverage_clock(ctx) - cycles);
}

void gbrt_note_repeated_fallbacks(GBContext* ctx, u16 bank, u16 address, u32 sessions, u32 cycles) {
    if (ctx == nullptr || sessions == 0) return;
    if (gbrt_dispatch_fallback_tracking_enabled == 1) {
        ctx->frame_fallbacks += sessions;
        ctx->dispatch_fallbacks += sessions;
        // The passes fell back where the pass before them did: at this bank and
        // address (a site the full table had no room for counts as dropped).
        GBFallbackSite* site = nullptr;
        for (u16 i = 0; i < ctx->fallback_site_count && site == nullptr; ++i) {
            GBFallbackSite& candidate = ctx->fallback_sites[i];
            if (candidate.bank == bank && candidate.address == address) site = &candidate;
        }
        if (site == nullptr) {
            ctx->fallback_sites_dropped += sessions;
        } else {
            GBFallbackSite& entry = *site;
            entry.entries += sessions;
            entry.instructions += sessions;
            entry.cycles += cycles;
            entry.last_frame = current_frame(ctx);
        }
    }
    gbrt_note_interpreter_sessions(ctx, bank, address, sessions, cycles, sessions);
}

int gbrt_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b) {
    return compare_hotspots(a, b);
}

namespace {

[[gnu::always_inline]] inline void note_sessions(GBContext* ctx, u16 bank, u16 address, u32 instructions, u32 cycles,
                                                 u32 sessions) {
    ctx->interpreter_entries += sessions;
    ctx->interpreter_instructions += instructions;
    ctx->interpreter_cycles += cycles;
    ctx->frame_interpreter_instructions += instructions;
    ctx->frame_interpreter_cycles += cycles;

    GBInterpreterHotspot* slots = ctx->hotspots;
    int chosen = -1;
    // In a table in order the used slots come first and each entry point has one,
    // so the slot an address had last time, if it still holds it, is the one the
    // search below would find.
    u8& guess = g_hotspot_guess[address & (sizeof(g_hotspot_guess) - 1)];
    if (ctx->hotspots_in_order && guess < GB_HOTSPOT_SLOTS && slots[guess].used && slots[guess].address == address &&
        slots[guess].bank == bank) {
        chosen = guess;
    }
    for (int i = 0; chosen < 0 && i < GB_HOTSPOT_SLOTS; ++i) {
        GBInterpreterHotspot& slot = slots[i];
        if (!slot.used) {
            std::memset(&slot, 0, sizeof(slot));
            slot.used = 1;
            slot.bank = bank;
            slot.address = address;
            chosen = i;
            break;
        }
        if (slot.bank == bank && slot.address == address) {
            chosen = i;
            break;
        }
    }
    bool replaced = false;
    if (chosen < 0) {
        // Every slot is in use by another entry point: the one that sorts last
        // makes room (the first of them when several sort alike). In a table in
        // order that is the last slot (no two used slots sort alike), and the
        // newcomer only has to move ahead from there.
        chosen = GB_HOTSPOT_SLOTS - 1;
        if (!ctx->hotspots_in_order) {
            chosen = 0;
            for (int i = 1; i < GB_HOTSPOT_SLOTS; ++i) {
                if (compare_hotspots(&slots[i], &slots[chosen]) > 0) chosen = i;
            }
            replaced = true;
        }
        std::memset(&slots[chosen], 0, sizeof(slots[chosen]));
        slots[chosen].used = 1;
        slots[chosen].bank = bank;
        slots[chosen].address = address;
    }
    GBInterpreterHotspot& slot = slots[chosen];
    slot.entries += sessions;
    slot.instructions += instructions;
    slot.cycles += cycles;
    slot.last_frame = current_frame(ctx);

    if (ctx->hotspots_in_order && !replaced) {
        // The table was in order and only this slot grew (or was claimed after
        // the used ones, or took the last one's place): moving it ahead is what
        // the insertion sort does.
        int j = chosen;
        for (; j > 0 && compare_hotspots(&slots[j], &slots[j - 1]) < 0; --j) {
            const GBInterpreterHotspot moved = slots[j];
            slots[j] = slots[j - 1];
            slots[j - 1] = moved;
        }
        guess = static_cast<u8>(j);
        return;
    }
    for (int i = 1; i < GB_HOTSPOT_SLOTS; ++i) {
        for (int j = i; j > 0 && compare_hotspots(&slots[j], &slots[j - 1]) < 0; --j) {
            const GBInterpreterHotspot moved = slots[j];
            slots[j] = slots[j - 1];
            slots[j - 1] = moved;
        }
    }
    ctx->hotspots_in_order = 1;
}

}  // namespace

void gbrt_note_interpreter_session(GBContext* ctx, u16 bank, u16 address, u32 instructions, u32 cycles) {
    if (ctx != nullptr) note_sessions(ctx, bank, address, instructions, cycles, 1);
}

void gbrt_note_interpreter_sessions(GBContext* ctx, u16 bank, u16 address, u32 instructions, u32 cycles,
                                    u32 sessions) {
    if (ctx != nullptr) note_sessions(ctx, bank, address, instructions, cycles, sessions);
}

void gbrt_report_performance_counters(GBContext* ctx) {
    if (ctx == nullptr) return;
    gbrt_audio_sync(ctx);
    const GBPerfCounters& p = ctx->perf;
    auto v = [](u64 value) { return static_cast<unsigned long long>(value); };
    std::fprintf(stderr,
                 "[PERF-COUNTERS] available=0 tick_commits=%llu tick_cycles=%llu "
                 "generated_safepoints=%llu direct_transitions=%llu indirect_dispatches=%llu "
                 "generic_reads=%llu specialized_reads=%llu generic_writes=%llu "
                 "specialized_writes=%llu interpreter_fallbacks=%llu ppu_tick_calls=%llu "
                 "ppu_dots=%llu ppu_draw_dots=%llu ppu_rendered_pixels=%llu ppu_stable_spans=%llu "
                 "ppu_stable_span_dots=%llu audio_samples=%llu\n",
                 v(p.tick_commits), v(p.tick_cycles), v(p.generated_safepoints),
                 v(p.direct_transitions), v(p.indirect_dispatches), v(p.generic_reads),
                 v(p.specialized_reads), v(p.generic_writes), v(p.specialized_writes),
                 v(p.interpreter_fallbacks), v(p.ppu_tick_calls), v(p.ppu_dots), v(p.ppu_draw_dots),
                 v(p.ppu_rendered_pixels), v(p.ppu_stable_spans), v(p.ppu_stable_span_dots),
                 v(p.audio_samples));
}
