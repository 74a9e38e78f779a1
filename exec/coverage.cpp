// Coverage recording: a map of fallback sites that grows as needed, and the
// cycle totals of the dispatch loop's passes.
#include "exec/coverage.h"

#include <algorithm>
#include <unordered_map>

#include "core/clock.h"
#include "core/context.h"

u8 gbrt_coverage_recording = 0;

namespace {

struct Recorder {
    std::unordered_map<u64, GBCoverageSite> sites;
    GBCoverageTotals totals{};
    // Frame numbers taken from a context start at 1, so 0 means that no ROM fallback has been
    // counted yet; a fallback noted without a context has frame 0.
    u64 last_rom_fallback_frame = 0;
};

// Never destroyed: the sites are read by handlers that run at process exit.
Recorder& recorder() {
    static Recorder* r = new Recorder;
    return *r;
}

u64 key_of(u16 bank, u16 address, u32 reason) {
    // The three fields occupy separate bits, so distinct sites cannot share a key: reason 1, bank
    // 3, address 0x4000 gives 0x100034000.
    return static_cast<u64>(reason) << 32 | static_cast<u64>(bank) << 16 | address;
}

}  // namespace

void gbrt_coverage_start() {
    Recorder& r = recorder();
    r.sites.clear();
    r.totals = GBCoverageTotals{};
    r.last_rom_fallback_frame = 0;
    gbrt_coverage_recording = 1;
}

void gbrt_coverage_stop() { gbrt_coverage_recording = 0; }

u64 gbrt_coverage_clock(GBContext* ctx) {
    gbrt_clock_materialize(ctx);
    return ctx->total_cycles;
}

void gbrt_coverage_note_pass(const GBContext* ctx, u16 pc, u64 cycles) {
    // Does not test the recording flag; the dispatch loop tests it before calling.
    GBCoverageTotals& t = recorder().totals;
    if (pc < 0x8000) {
        t.rom_cycles += cycles;
    } else {
        t.ram_cycles += cycles;
    }
    // Keeps the highest count seen, so a context with fewer completed frames cannot lower it.
    if (ctx != nullptr) t.frames = std::max(t.frames, ctx->completed_frames);
}

void gbrt_coverage_note_fallback(const GBContext* ctx, u16 bank, u16 address, u32 reason,
                                 u64 instructions, u64 cycles) {
    Recorder& r = recorder();
    const u64 frame = ctx != nullptr ? ctx->completed_frames + 1 : 0;
    GBCoverageSite& site = r.sites[key_of(bank, address, reason)];
    // The map lookup inserts a zeroed site when the key is new, so zero entries marks the first
    // visit. The identity and first frame are written then and stay fixed afterwards.
    if (site.entries == 0) {
        site.bank = bank;
        site.address = address;
        site.reason = reason;
        site.first_frame = frame;
    }
    ++site.entries;
    site.instructions += instructions;
    site.cycles += cycles;
    site.last_frame = frame;
    if (address < 0x8000) {
        r.totals.rom_fallback_cycles += cycles;
        // Counts a frame once however many fallbacks it has: frames 5, 5, 6 add 2. Only the latest
        // frame is remembered, so this relies on the calls for one frame arriving together.
        if (frame != r.last_rom_fallback_frame) {
            ++r.totals.rom_fallback_frames;
            r.last_rom_fallback_frame = frame;
        }
    } else {
        r.totals.ram_fallback_cycles += cycles;
    }
}

std::vector<GBCoverageSite> gbrt_coverage_sites() {
    std::vector<GBCoverageSite> out;
    out.reserve(recorder().sites.size());
    for (const auto& [key, site] : recorder().sites) out.push_back(site);
    // The map has no useful order, and no two sites share all three fields, so this comparison
    // gives the same list for the same sites.
    std::sort(out.begin(), out.end(), [](const GBCoverageSite& a, const GBCoverageSite& b) {
        if (a.bank != b.bank) return a.bank < b.bank;
        if (a.address != b.address) return a.address < b.address;
        return a.reason < b.reason;
    });
    return out;
}

GBCoverageTotals gbrt_coverage_totals() { return recorder().totals; }
