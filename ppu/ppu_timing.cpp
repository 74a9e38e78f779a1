// Dot timing: the mode state machine over 154 lines of 456 dots, LY and STAT as the
// CPU sees them, the STAT interrupt line, VBlank and the end-of-frame signal.
#include "core/context.h"
#include "core/dma.h"
#include "core/switches.h"
#include "diag/trace.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

namespace {

// The events of modes 0, 1 and 2, in the order the modes meet them.
enum class Event : u8 {
    HblankStatFollows,  // mode 0: STAT leaves 3 one dot late on lines without objects
    StartupDraw,        // mode 0: the start-up line draws at dot 79, without mode 2
    EarlyOam,           // mode 0: LY and the OAM source move one dot early (lines 0-142)
    CgbEarlyOam,        // mode 0: the OAM source goes live 4 dots early at line 143 (CGB)
    HblankEnd,          // mode 0: next line or VBlank
    OamEarlyIrq,        // mode 2: the OAM source goes live at dot 3 after an HBlank
    OamStatShows2,      // mode 2: STAT shows mode 2 (and LY=LYC rises) from dot 4 after an HBlank
    OamEnd,             // mode 2: drawing starts at dot 80
    Ly153Dot4,          // mode 1: LY reads 0 from dot 4 of line 153
    VblankLineEnd,      // mode 1: each line ends at 456
};

struct NextEvent {
    u32 at;  // mode_cycles value at which it applies (at once when already reached)
    Event event;
};

// The next event of the current mode (0, 1 or 2) and where it falls.
inline NextEvent next_event(const GBPpu* ppu, const GBContext* ctx, u32 mode) {
    const u32 mc = ppu->mode_cycles;
    if (mode == GB_PPU_OAM_SCAN) {
        if (ppu->stat_mode == GB_PPU_HBLANK && mc < 4) {
            return ppu->irq_mode != GB_PPU_OAM_SCAN ? NextEvent{3, Event::OamEarlyIrq} : NextEvent{4, Event::OamStatShows2};
        }
        return NextEvent{GB_OAM_SCAN_DOTS, Event::OamEnd};
    }
    if (mode == GB_PPU_VBLANK) {
        if (ppu->line == GB_LAST_LINE && mc < 4) return NextEvent{4, Event::Ly153Dot4};
        return NextEvent{GB_LINE_DOTS, Event::VblankLineEnd};
    }
    if (ppu->stat_mode == GB_PPU_DRAWING && mc == 0) return NextEvent{1, Event::HblankStatFollows};
    if (ppu->lcd_startup_phase == 1) return NextEvent{79, Event::StartupDraw};
    const u32 end = ppu->hblank_dots;
    if (ppu->line <= 142 && ppu->lcd_startup_phase != 3 && end >= 1 && mc < end - 1) {
        return NextEvent{end - 1, Event::EarlyOam};
    }
    if (ppu->line == 143 && ctx->config.model == 1 && end >= 4 && mc < end - 4) {
        return NextEvent{end - 4, Event::CgbEarlyOam};
    }
    return NextEvent{end, Event::HblankEnd};
}

void end_of_draw(GBPpu* ppu, GBContext* ctx) {
    ppu->draw_dots = static_cast<u16>(ppu->mode_cycles > 0xFFFF ? 0xFFFF : ppu->mode_cycles);
    const u32 line_rest = ppu->lcd_startup_phase == 2 ? 373u : 376u;
    ppu->hblank_dots = static_cast<u16>(ppu->draw_dots >= line_rest ? 0 : line_rest - ppu->draw_dots);
    if (ppu->lcd_startup_phase == 2) ppu->lcd_startup_phase = 3;
    if (ppu->window_drawn == 1) ++ppu->window_line;

    if (ctx->ppu_trace_file != nullptr) {
        if (ppu->ly == 0) gbrt_log_oam_snapshot(ctx, "scanline-0");
        gbrt_log_ppu_scanline(ctx, ppu->ly, static_cast<u8>(ppu->mode), ppu->lcdc, ppu->stat, ppu->scx,
                              ppu->scy, ppu->wx, ppu->wy, ppu->bgp, ppu->obp0, ppu->obp1, ppu->window_line,
                              ppu->window_triggered);
    }

    ppu->mode = GB_PPU_HBLANK;
    if (ppu->sprite_count > 0) ppu->stat_mode = GB_PPU_HBLANK;
    ppu->irq_mode = GB_PPU_HBLANK;
    ppu->mode_cycles = 0;
    ppu_update_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "draw->hblank");
    gbrt_hdma_hblank(ctx);
}

void begin_vblank(GBPpu* ppu, GBContext* ctx) {
    ppu_enter_mode(ppu, GB_PPU_VBLANK);
    ppu->dmg_vblank_oam_irq = ctx->config.model == 1 ? 0 : 1;
    if (ppu->frame_ready == 0) {
        if (gbrt_rgb_framebuffer_enabled == 1) ppu_rebuild_rgb_frame(ppu);
        ppu->frame_ready = 1;
        ctx->frame_done = 1;
    }
    ctx->io[GB_IO_IF] |= GB_INT_VBLANK;
    ppu_update_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "hblank->next");
    if (ppu->dmg_vblank_oam_irq == 1) {
        ppu->dmg_vblank_oam_irq = 0;
        check_stat_interrupt(ppu, ctx, "vblank-oam-dmg-end");
    }
}

void end_of_hblank(GBPpu* ppu, GBContext* ctx) {
    ppu->mode_cycles = 0;
    ppu->line = static_cast<u8>(ppu->line + 1);
    ppu->ly = ppu->line;
    if (ppu->lcd_startup_phase == 3) {
        ppu->mode = GB_PPU_OAM_SCAN;
        ppu->stat_mode = GB_PPU_HBLANK;
        ppu->irq_mode = GB_PPU_HBLANK;
        ppu->lcd_startup_phase = 0;
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "lcd-startup-line1");
    } else if (ppu->line < GB_VBLANK_FIRST_LINE) {
        ppu->mode = GB_PPU_OAM_SCAN;
        ppu->stat_mode = GB_PPU_HBLANK;
        ppu->irq_mode = ppu->irq_mode == GB_PPU_OAM_SCAN ? GB_PPU_OAM_SCAN : GB_PPU_HBLANK;
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "hblank->next");
    } else {
        begin_vblank(ppu, ctx);
    }
}

void end_of_vblank_line(GBPpu* ppu, GBContext* ctx) {
    ppu->mode_cycles = 0;
    if (ppu->line >= GB_LAST_LINE) {
        ppu->line = 0;
        ppu->ly = 0;
        ppu->window_line = 0;
        ppu->window_triggered = 0;
        ppu->window_y_matched = 0;
        ppu->in_window = 0;
        ppu->window_drawn = 0;
        ppu_enter_mode(ppu, GB_PPU_OAM_SCAN);
    } else {
        ppu->line = static_cast<u8>(ppu->line + 1);
        ppu->ly = ppu->line;
        ppu->stat_mode = GB_PPU_VBLANK;
        ppu->irq_mode = GB_PPU_VBLANK;
    }
    ppu_update_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "vblank->next");
}

// Applies an event once mode_cycles has reached its position.
void apply_event(GBPpu* ppu, GBContext* ctx, Event event) {
    switch (event) {
        case Event::HblankStatFollows:
            ppu->stat_mode = GB_PPU_HBLANK;
            ppu_update_stat(ppu, ctx);
            break;
        case Event::StartupDraw:
            ppu_enter_mode(ppu, GB_PPU_DRAWING);
            ppu->mode_cycles = 0;
            ppu->lcd_startup_phase = 2;
            ppu_begin_dot_transfer(ppu, ctx);
            ppu_update_stat(ppu, ctx);
            check_stat_interrupt(ppu, ctx, "lcd-startup-draw");
            break;
        case Event::EarlyOam:
            ppu->ly = static_cast<u8>(ppu->line + 1);
            update_stat_deferring_lyc_rise(ppu, ctx);
            ppu->irq_mode = GB_PPU_OAM_SCAN;
            check_stat_interrupt(ppu, ctx, "oam-irq-early");
            break;
        case Event::CgbEarlyOam:
            ppu->irq_mode = GB_PPU_OAM_SCAN;
            check_stat_interrupt(ppu, ctx, "vblank-oam-cgb-early");
            break;
        case Event::HblankEnd:
            end_of_hblank(ppu, ctx);
            break;
        case Event::OamEarlyIrq:
            ppu->irq_mode = GB_PPU_OAM_SCAN;
            check_stat_interrupt(ppu, ctx, "oam-irq-early");
            break;
        case Event::OamStatShows2: {
            // The coincidence held back across the line change rises here; the
            // line is evaluated where it rises, so an LY=LYC request comes at the
            // start of the OAM scan (and none when another source holds the line).
            const u8 coincidence_before = ppu->stat & 0x04;
            ppu->stat_mode = GB_PPU_OAM_SCAN;
            ppu_update_stat(ppu, ctx);
            if (coincidence_before == 0 && (ppu->stat & 0x04) != 0) check_stat_interrupt(ppu, ctx, "oam-lyc-rise");
            break;
        }
        case Event::OamEnd:
            ppu->mode = GB_PPU_DRAWING;
            ppu->irq_mode = GB_PPU_DRAWING;
            ppu_begin_dot_transfer(ppu, ctx);
            ppu_update_stat(ppu, ctx);
            check_stat_interrupt(ppu, ctx, "oam->draw");
            break;
        case Event::Ly153Dot4:
            ppu->ly = 0;
            ppu_update_stat(ppu, ctx);
            check_stat_interrupt(ppu, ctx, "ly153-dot4");
            break;
        case Event::VblankLineEnd:
            end_of_vblank_line(ppu, ctx);
            break;
    }
}

}  // namespace

void update_stat_deferring_lyc_rise(GBPpu* ppu, GBContext* ctx) {
    const u8 before = ppu->stat;
    u8 stat = static_cast<u8>((before & 0xF8) | (ppu->stat_mode & 3) | ((ppu->ly == ppu->lyc) << 2));
    if ((before & 0x04) == 0) stat &= static_cast<u8>(~0x04);
    ppu->stat = stat;
    ctx->io[GB_IO_STAT] = stat;
    ctx->io[GB_IO_LY] = ppu->ly;
}

void check_stat_interrupt(GBPpu* ppu, GBContext* ctx, const char* reason) {
    // The sources that hold the STAT line: the mode (HBlank, VBlank, OAM scan; none
    // while drawing), the DMG's OAM source at the start of VBlank, LY=LYC.
    static constexpr u8 kModeState[4] = {0x01, 0x02, 0x04, 0x00};
    u8 state = ppu->irq_mode < 3 ? kModeState[ppu->irq_mode] : 0;
    if (ppu->dmg_vblank_oam_irq) state |= 0x04;
    state |= static_cast<u8>((ppu->stat & 0x04) << 1);
    const u8 enable = static_cast<u8>((ppu->stat >> 3) & 0x0F);
    const u8 active = static_cast<u8>(enable & state);
    const bool rises = active != 0 && ppu->stat_irq_state == 0;
    if (ctx->ppu_trace_file != nullptr) [[unlikely]] {
        gbrt_log_stat_irq_check(ctx, reason, ppu->ly, static_cast<u8>(ppu->mode), ppu->stat, state, enable, active,
                                ppu->stat_irq_state, active != 0 ? 1 : 0);
        if (rises) {
            const u8 before = ctx->io[GB_IO_IF];
            ctx->io[GB_IO_IF] = static_cast<u8>(before | GB_INT_STAT);
            gbrt_log_stat_irq_request(ctx, reason, ppu->ly, static_cast<u8>(ppu->mode), ppu->stat, active, before,
                                      ctx->io[GB_IO_IF]);
        }
    } else if (rises) {
        ctx->io[GB_IO_IF] = static_cast<u8>(ctx->io[GB_IO_IF] | GB_INT_STAT);
    }
    ppu->stat_irq_state = active != 0 ? 1 : 0;
}

namespace {

// Every dot of a ppu_tick call, event by event.
[[gnu::noinline]] void run_dots(GBPpu* ppu, GBContext* ctx, u32 dots) {
    for (;;) {
        // A restored record may hold any mode: only its low two bits choose the code.
        const u32 mode = ppu->mode & 3;
        if (mode == GB_PPU_DRAWING) {
            if (!ppu_draw(ppu, ctx, dots)) return;
            end_of_draw(ppu, ctx);
            continue;
        }
        const NextEvent next = next_event(ppu, ctx, mode);
        const u32 mc = ppu->mode_cycles;
        if (mc < next.at) {
            const u32 need = next.at - mc;
            if (dots < need) {
                ppu->mode_cycles = mc + dots;
                return;
            }
            ppu->mode_cycles = next.at;
            dots -= need;
        }
        apply_event(ppu, ctx, next.event);
    }
}

// A call that starts in mode 3 and puts out pixels or reaches an event.
[[gnu::noinline]] void draw_call(GBPpu* ppu, GBContext* ctx, u32 dots) {
    if (!ppu_draw(ppu, ctx, dots)) return;
    end_of_draw(ppu, ctx);
    run_dots(ppu, ctx, dots);
}

}  // namespace

void ppu_tick(GBPpu* ppu, GBContext* ctx, u32 dots) {
    if (ppu == nullptr || ctx == nullptr) return;
    if (dots == 0 || (ppu->lcdc & 0x80) == 0) return;
    // Most calls are a few dots that reach no event: in modes 0-2 they only count
    // the dots, in mode 3 they are stalls or put out a few pixels.
    const u32 mode = ppu->mode & 3;
    if (mode == GB_PPU_DRAWING) {
        if (!ppu_pass_waits(ppu, ctx, dots)) draw_call(ppu, ctx, dots);
        return;
    }
    const NextEvent next = next_event(ppu, ctx, mode);
    const u32 mc = ppu->mode_cycles;
    if (mc < next.at && dots < next.at - mc) {
        ppu->mode_cycles = mc + dots;
        return;
    }
    run_dots(ppu, ctx, dots);
}

namespace {

// Dots to the unit's next mode change or other step of its own.
u32 dots_to_next_step(const GBPpu* ppu, const GBContext* ctx) {
    const u32 mode = ppu->mode & 3;
    if (mode == GB_PPU_DRAWING) {
        // Every pixel left takes a dot of its own, after the waits already due;
        // fetches and a window start only add to that.
        if (ppu->pixel_x >= GB_LCD_WIDTH) return 0;
        return GB_LCD_WIDTH - ppu->pixel_x + ppu->draw_start_delay + ppu->fetch_stall;
    }
    const NextEvent next = next_event(ppu, ctx, mode);
    return ppu->mode_cycles < next.at ? next.at - ppu->mode_cycles : 0;
}

// Where the unit stands: its line and the dot within it (drawing and HBlank
// follow the OAM scan). False when the position is out of range.
bool line_and_dot(const GBPpu* ppu, u32* line, u32* dot) {
    u32 d;
    switch (ppu->mode) {
        case GB_PPU_HBLANK: d = ppu->draw_dots + ppu->mode_cycles + GB_OAM_SCAN_DOTS; break;
        case GB_PPU_VBLANK:
        case GB_PPU_OAM_SCAN: d = ppu->mode_cycles; break;
        case GB_PPU_DRAWING: d = ppu->mode_cycles + GB_OAM_SCAN_DOTS; break;
        default: d = 0; break;
    }
    *line = ppu->line;
    *dot = d;
    return d <= GB_LINE_DOTS - 1 && ppu->line <= GB_LAST_LINE;
}

inline u32 lesser(u32 a, u32 b) { return a < b ? a : b; }

// Dots from frame dot `from` to the next start of VBlank.
inline u32 dots_from_to_vblank(u32 from) {
    constexpr u32 kFirstVblankDot = GB_VBLANK_FIRST_LINE * GB_LINE_DOTS;
    return (from < kFirstVblankDot ? kFirstVblankDot : kFirstVblankDot + GB_FRAME_CYCLES) - from;
}

// Dots from frame dot `from` to the next start of line `line` (a whole frame when
// it starts there).
inline u32 dots_to_line(u32 from, u32 line) {
    const u32 to = line * GB_LINE_DOTS;
    return to > from ? to - from : to + GB_FRAME_CYCLES - from;
}

// Dots from dot `dot` of line `line` to the next start of drawing (dot 80 of a
// visible line; line 0 of the next frame once the last visible line has started
// drawing).
inline u32 dots_to_drawing(u32 line, u32 dot) {
    u32 to = GB_FRAME_CYCLES + GB_OAM_SCAN_DOTS;
    if (line < GB_VBLANK_FIRST_LINE && dot < GB_OAM_SCAN_DOTS) {
        to = line * GB_LINE_DOTS + GB_OAM_SCAN_DOTS;
    } else if (line + 1 < GB_VBLANK_FIRST_LINE) {
        to = (line + 1) * GB_LINE_DOTS + GB_OAM_SCAN_DOTS;
    }
    return to - (line * GB_LINE_DOTS + dot);
}

// With no HBlank DMA waiting and no STAT source but HBlank and LY=LYC enabled,
// the unit's steps start nothing, and every read of its state catches it up
// first, so only the steps that can raise an interrupt can be seen: the start of
// VBlank (its interrupt, the frame's end); with HBlank enabled, the end of
// drawing, where the STAT line rises (it falls before the next line draws); with
// LY=LYC enabled, those of the lines around LYC, where the comparison can turn
// true. Returns the dots until the first of them (0 when the next step is one).
u32 dots_unseen(const GBPpu* ppu, const GBContext* ctx) {
    const u8 sources = ppu->stat & 0x78;
    // An HBlank DMA copies at every HBlank, waiting in between (`active` clear).
    if ((sources & ~0x48) != 0 || ppu->lcd_startup_phase != 0 || ctx->hdma.hblank_mode != 0) return 0;
    const bool hblank = (sources & 0x08) != 0;
    // The STAT line high for any other reason than HBlank: its next fall and rise
    // are left to the steps.
    if (ppu->stat_irq_state != 0 && !(hblank && ppu->irq_mode == GB_PPU_HBLANK)) return 0;
    if (hblank && (ppu->mode & 3) == GB_PPU_DRAWING) return 0;
    u32 line, dot;
    if (!line_and_dot(ppu, &line, &dot)) return 0;
    const u32 from = line * GB_LINE_DOTS + dot;
    u32 dots = dots_from_to_vblank(from);
    if (hblank) dots = lesser(dots, dots_to_drawing(line, dot));
    if ((sources & 0x40) != 0 && ppu->lyc <= GB_LAST_LINE) {
        // LY shows the next line's number from the last dot of the line before it
        // (and 0 from dot 4 of line 153), so the comparison can turn true from
        // the line before LYC on, and the flag falls on the line after: lines
        // LYC - 2 to LYC + 1 (wrapping within the frame) keep their steps, with a
        // line to spare.
        const u32 first = ppu->lyc >= 2 ? ppu->lyc - 2u : ppu->lyc + GB_LAST_LINE - 1u;
        const u32 to_first = dots_to_line(from, first);
        if (to_first > GB_FRAME_CYCLES - 4 * GB_LINE_DOTS) return 0;  // inside those lines
        dots = lesser(dots, to_first);
    }
    return dots;
}

}  // namespace

u32 ppu_dots_until_event(const GBPpu* ppu, const GBContext* ctx) {
    if (ppu == nullptr || (ppu->lcdc & 0x80) == 0) return 0xFFFFFFFFu;
    const u32 step = dots_to_next_step(ppu, ctx);
    if (step == 0) return step;
    const u32 unseen = dots_unseen(ppu, ctx);
    return unseen > step ? unseen : step;
}

u32 ppu_dots_to_mode_end(const GBPpu* ppu, u32 lag) {
    const u32 mc = ppu->mode_cycles + lag;
    u32 end;
    switch (ppu->mode) {
        case GB_PPU_HBLANK: end = ppu->hblank_dots; break;
        case GB_PPU_VBLANK: end = (ppu->line == GB_LAST_LINE && mc < 4) ? 4 : GB_LINE_DOTS; break;
        // STAT shows mode 2 from dot 4 after an HBlank, where LY=LYC can rise.
        case GB_PPU_OAM_SCAN: end = (ppu->stat_mode == GB_PPU_HBLANK && mc < 4) ? 4 : GB_OAM_SCAN_DOTS; break;
        default: return 0;
    }
    return end > mc ? end - mc : 0;
}

u32 ppu_dots_to_vblank(const GBPpu* ppu) {
    u32 line, dot;
    return line_and_dot(ppu, &line, &dot) ? dots_from_to_vblank(line * GB_LINE_DOTS + dot) : 0;
}
