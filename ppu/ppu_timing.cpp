// Dot timing: the mode state machine over 154 lines of 456 dots, LY and STAT as the
// CPU sees them, the STAT interrupt line, VBlank and the end-of-frame signal.
#include "core/context.h"
#include "core/dma.h"
#include "core/switches.h"
#include "diag/trace.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

namespace {

// Moves mode_cycles toward target using the dots left; true once target is reached
// (at once when mode_cycles is already there or past it).
inline bool advance_to(GBPpu* ppu, u32& dots, u32 target) {
    const u32 mc = ppu->mode_cycles;
    if (mc >= target) return true;
    const u32 need = target - mc;
    if (need > dots) {
        ppu->mode_cycles = mc + dots;
        dots = 0;
        return false;
    }
    ppu->mode_cycles = target;
    dots -= need;
    return true;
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

    ppu->mode = 0;
    if (ppu->sprite_count > 0) ppu->stat_mode = 0;
    ppu->irq_mode = 0;
    ppu->mode_cycles = 0;
    ppu_update_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "draw->hblank");
    gbrt_hdma_hblank(ctx);
}

void begin_vblank(GBPpu* ppu, GBContext* ctx) {
    ppu->mode = 1;
    ppu->stat_mode = 1;
    ppu->irq_mode = 1;
    ppu->dmg_vblank_oam_irq = ctx->config.model == 1 ? 0 : 1;
    if (ppu->frame_ready == 0) {
        if (gbrt_rgb_framebuffer_enabled == 1) ppu_rebuild_rgb_frame(ppu);
        ppu->frame_ready = 1;
        ctx->frame_done = 1;
    }
    ctx->io[0x0F] |= 0x01;
    ppu_update_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "hblank->next");
    if (ppu->dmg_vblank_oam_irq == 1) {
        ppu->dmg_vblank_oam_irq = 0;
        check_stat_interrupt(ppu, ctx, "vblank-oam-dmg-end");
    }
}

// Mode 0: the one-dot STAT lag, the start-up line's draw, the early OAM events and
// the end of HBlank. Returns false when the dots ran out before the next event.
bool step_hblank(GBPpu* ppu, GBContext* ctx, u32& dots) {
    if (ppu->stat_mode == 3 && ppu->mode_cycles == 0) {
        if (dots == 0) return false;
        ppu->mode_cycles = 1;
        --dots;
        ppu->stat_mode = 0;
        ppu_update_stat(ppu, ctx);
        return true;
    }
    if (ppu->lcd_startup_phase == 1) {
        if (!advance_to(ppu, dots, 79)) return false;
        ppu->mode = 3;
        ppu->stat_mode = 3;
        ppu->irq_mode = 3;
        ppu->mode_cycles = 0;
        ppu->lcd_startup_phase = 2;
        ppu_begin_dot_transfer(ppu, ctx);
        ppu_update_stat(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "lcd-startup-draw");
        return true;
    }

    const u32 end = ppu->hblank_dots;
    if (ppu->line <= 142 && ppu->lcd_startup_phase != 3 && end >= 1 && ppu->mode_cycles < end - 1) {
        if (!advance_to(ppu, dots, end - 1)) return false;
        ppu->ly = static_cast<u8>(ppu->line + 1);
        update_stat_deferring_lyc_rise(ppu, ctx);
        ppu->irq_mode = 2;
        check_stat_interrupt(ppu, ctx, "oam-irq-early");
        return true;
    }
    if (ppu->line == 143 && ctx->config.model == 1 && end >= 4 && ppu->mode_cycles < end - 4) {
        if (!advance_to(ppu, dots, end - 4)) return false;
        ppu->irq_mode = 2;
        check_stat_interrupt(ppu, ctx, "vblank-oam-cgb-early");
        return true;
    }
    if (!advance_to(ppu, dots, end)) return false;

    ppu->mode_cycles = 0;
    ppu->line = static_cast<u8>(ppu->line + 1);
    ppu->ly = ppu->line;
    if (ppu->lcd_startup_phase == 3) {
        ppu->mode = 2;
        ppu->stat_mode = 0;
        ppu->irq_mode = 0;
        ppu->lcd_startup_phase = 0;
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "lcd-startup-line1");
    } else if (ppu->line < 144) {
        ppu->mode = 2;
        ppu->stat_mode = 0;
        ppu->irq_mode = ppu->irq_mode == 2 ? 2 : 0;
        update_stat_deferring_lyc_rise(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "hblank->next");
    } else {
        begin_vblank(ppu, ctx);
    }
    return true;
}

// Mode 2: the STAT lag after an HBlank, then mode 3 at dot 80.
bool step_oam_scan(GBPpu* ppu, GBContext* ctx, u32& dots) {
    if (ppu->stat_mode == 0 && ppu->mode_cycles < 4) {
        if (ppu->irq_mode != 2) {
            if (!advance_to(ppu, dots, 3)) return false;
            ppu->irq_mode = 2;
            check_stat_interrupt(ppu, ctx, "oam-irq-early");
            return true;
        }
        if (!advance_to(ppu, dots, 4)) return false;
        ppu->stat_mode = 2;
        ppu_update_stat(ppu, ctx);
        return true;
    }
    if (!advance_to(ppu, dots, 80)) return false;
    ppu->mode = 3;
    ppu->irq_mode = 3;
    ppu_begin_dot_transfer(ppu, ctx);
    ppu_update_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "oam->draw");
    return true;
}

// Mode 1: LY reads 0 from dot 4 of line 153; each line ends at 456.
bool step_vblank(GBPpu* ppu, GBContext* ctx, u32& dots) {
    if (ppu->line == 153 && ppu->mode_cycles < 4) {
        if (!advance_to(ppu, dots, 4)) return false;
        ppu->ly = 0;
        ppu_update_stat(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "ly153-dot4");
        return true;
    }
    if (!advance_to(ppu, dots, 456)) return false;
    ppu->mode_cycles = 0;
    if (ppu->line >= 153) {
        ppu->line = 0;
        ppu->ly = 0;
        ppu->window_line = 0;
        ppu->window_triggered = 0;
        ppu->window_y_matched = 0;
        ppu->in_window = 0;
        ppu->window_drawn = 0;
        ppu->mode = 2;
        ppu->stat_mode = 2;
        ppu->irq_mode = 2;
    } else {
        ppu->line = static_cast<u8>(ppu->line + 1);
        ppu->ly = ppu->line;
        ppu->stat_mode = 1;
        ppu->irq_mode = 1;
    }
    ppu_update_stat(ppu, ctx);
    check_stat_interrupt(ppu, ctx, "vblank->next");
    return true;
}

}  // namespace

void update_stat_deferring_lyc_rise(GBPpu* ppu, GBContext* ctx) {
    const u8 before = ppu->stat;
    u8 stat = static_cast<u8>((before & 0xF8) | (ppu->stat_mode & 3) | ((ppu->ly == ppu->lyc) << 2));
    if ((before & 0x04) == 0) stat &= static_cast<u8>(~0x04);
    ppu->stat = stat;
    ctx->io[0x41] = stat;
    ctx->io[0x44] = ppu->ly;
}

void check_stat_interrupt(GBPpu* ppu, GBContext* ctx, const char* reason) {
    u8 state = 0;
    switch (ppu->irq_mode) {
        case 0: state = 0x01; break;
        case 1: state = 0x02; break;
        case 2: state = 0x04; break;
        default: break;
    }
    if (ppu->dmg_vblank_oam_irq) state |= 0x04;
    if (ppu->stat & 0x04) state |= 0x08;
    const u8 enable = static_cast<u8>((ppu->stat >> 3) & 0x0F);
    const u8 active = static_cast<u8>(enable & state);
    const bool traced = ctx->ppu_trace_file != nullptr;
    if (traced) {
        gbrt_log_stat_irq_check(ctx, reason, ppu->ly, static_cast<u8>(ppu->mode), ppu->stat, state, enable, active,
                                ppu->stat_irq_state, active != 0 ? 1 : 0);
    }
    if (active != 0 && ppu->stat_irq_state == 0) {
        const u8 before = ctx->io[0x0F];
        ctx->io[0x0F] = static_cast<u8>(before | 0x02);
        if (traced) {
            gbrt_log_stat_irq_request(ctx, reason, ppu->ly, static_cast<u8>(ppu->mode), ppu->stat, active, before,
                                      ctx->io[0x0F]);
        }
    }
    ppu->stat_irq_state = active != 0 ? 1 : 0;
}

void ppu_tick(GBPpu* ppu, GBContext* ctx, u32 dots) {
    if (dots == 0 || ppu == nullptr || ctx == nullptr || (ppu->lcdc & 0x80) == 0) return;
    for (;;) {
        // A restored record may hold any mode: only its low two bits choose the code.
        switch (ppu->mode & 3) {
            case 0:
                if (!step_hblank(ppu, ctx, dots)) return;
                break;
            case 1:
                if (!step_vblank(ppu, ctx, dots)) return;
                break;
            case 2:
                if (!step_oam_scan(ppu, ctx, dots)) return;
                break;
            default:
                if (!ppu_draw(ppu, ctx, dots)) return;
                end_of_draw(ppu, ctx);
                break;
        }
    }
}
