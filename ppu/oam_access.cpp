// OAM access rules of the picture unit (CPU write blocking, the row touched by the
// DMG object scan) and the accounting of LCD on/off transitions.
#include "ppu/oam_access.h"

#include <cstdio>

#include "core/context.h"
#include "ppu/ppu.h"

// Answers from the picture unit's current position whether the CPU's OAM writes are blocked and
// which OAM row the object scan is on, and keeps the context's record of LCD switches. The two
// queries change nothing in the context. The recorder works in pairs: a switch-off stores the
// cycle counters, and the next switch-on subtracts them to get the length of the dark span. This
// flag affects only the printing; the counters run either way.
u8 gbrt_log_lcd_transitions = 0;

namespace {

const char* mode_name(u8 mode) {
    switch (mode) {
        case 0: return "HBLANK";
        case 1: return "VBLANK";
        case 2: return "OAM";
        case 3: return "DRAW";
        default: return "UNKNOWN";
    }
}

}  // namespace

bool gb_ppu_blocks_cpu_oam_write(GBContext* ctx) {
    if (ctx == nullptr) return false;
    const GBPpu* ppu = ctx->ppu;
    // Without a unit the mode comes from the STAT port: bit 1 is set in modes 2 and 3, the two
    // that block.
    if (ppu == nullptr) return (ctx->io[GB_IO_STAT] & 0x02) != 0;
    // Drawing blocks by stat_mode alone, but the scan blocks only while stat_mode and mode agree
    // on it.
    return ppu->stat_mode == GB_PPU_DRAWING || (ppu->stat_mode == GB_PPU_OAM_SCAN && ppu->mode == GB_PPU_OAM_SCAN);
}

bool gbrt_dmg_accessed_oam_row(GBContext* ctx, size_t* row) {
    if (ctx == nullptr || ctx->ppu == nullptr || ctx->config.model == 1) return false;
    const GBPpu* ppu = ctx->ppu;
    if (!(ppu->lcdc & 0x80) || ppu->ly > 143) return false;
    u64 t;
    if (ppu->mode == GB_PPU_OAM_SCAN) {
        t = 2 * u64{ppu->mode_cycles};
    } else if (ppu->mode == GB_PPU_HBLANK && ppu->lcd_startup_phase == 1) {
        // During LCD start-up the unit sits in HBlank and rows are counted from dot 6, which gives
        // t = 0 and row 8.
        if (ppu->mode_cycles < 6) return false;
        t = 2 * u64{ppu->mode_cycles} - 12;
    } else {
        return false;
    }
    if (t > 151) return false;
    // The result is a byte offset: mode_cycles 10 gives t = 20, then 16 + 8 = 24. The limit of 151
    // makes 152 the highest, the last 8-byte row of the 160-byte OAM.
    if (row != nullptr) *row = static_cast<size_t>((t & 0xF8) + 8);
    return true;
}

void gbrt_note_lcd_transition(GBContext* ctx, bool on, u8 old_lcdc, u8 new_lcdc, u8 ly, u8 mode) {
    if (ctx == nullptr) return;
    ++ctx->frame_lcd_transitions;
    ++ctx->total_lcd_transitions;
    if (!on) {
        ctx->lcd_off = 1;
        ctx->lcd_off_start_cycles = ctx->cycles;
        ctx->lcd_off_start_frame_cycles = ctx->frame_cycles;
        if (gbrt_log_lcd_transitions) {
            std::fprintf(stderr,
                         "[LCD] OFF cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X transition=%llu\n",
                         ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc,
                         static_cast<unsigned long long>(ctx->total_lcd_transitions));
        }
        return;
    }
    if (ctx->lcd_off == 1) {
        // Unsigned subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10 is 0x20 cycles.
        const u32 span = ctx->cycles - ctx->lcd_off_start_cycles;
        const u32 span_frame = ctx->frame_cycles - ctx->lcd_off_start_frame_cycles;
        ctx->lcd_off = 0;
        ctx->last_lcd_off_span = span;
        ++ctx->frame_lcd_spans;
        ++ctx->total_lcd_spans;
        if (gbrt_log_lcd_transitions) {
            std::fprintf(stderr,
                         "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=%u "
                         "span_frame_cycles=%u frame_lcd_off_cycles=%u span_index=%llu\n",
                         ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc, span, span_frame,
                         ctx->frame_lcd_off_cycles, static_cast<unsigned long long>(ctx->total_lcd_spans));
        }
        return;
    }
    // With no earlier switch-off on record the transition is counted, but no span is.
    if (gbrt_log_lcd_transitions) {
        std::fprintf(stderr,
                     "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=0 "
                     "span_frame_cycles=0 frame_lcd_off_cycles=%u span_index=%llu\n",
                     ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc,
                     ctx->frame_lcd_off_cycles, static_cast<unsigned long long>(ctx->total_lcd_spans));
    }
}
