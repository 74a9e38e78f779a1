// Placeholder bodies for the picture unit until its modules land: a line counter
// that raises VBlank and ends frames on the right cycle, without drawing.
#include <cstring>

#include "core/context.h"
#include "ppu/oam_access.h"
#include "ppu/ppu.h"

void ppu_init(GBPpu* ppu) {
    std::memset(ppu, 0, sizeof(GBPpu));
    ppu_reset(ppu, nullptr);
}
void ppu_reset(GBPpu* ppu, const GBContext* ctx) {
    ppu->lcdc = 0x91;
    ppu->stat = 0x81;
    ppu->ly = 145;
    ppu->line = 145;
    ppu->bgp = 0xFC;
    ppu->mode = 1;
    ppu->stat_mode = 1;
    ppu->mode_cycles = 4;
    ppu->frame_ready = 0;
    // ppu_init passes no context, so the register copies in io are then left alone.
    if (ctx != nullptr) {
        ctx->io[0x40] = ppu->lcdc;
        ctx->io[0x41] = ppu->stat;
        ctx->io[0x44] = ppu->ly;
        ctx->io[0x47] = ppu->bgp;
    }
}
u8 ppu_read_register(GBPpu* ppu, u16 address) {
    switch (address) {
        case 0xFF40: return ppu->lcdc;
        case 0xFF41: return static_cast<u8>(ppu->stat | 0x80);
        case 0xFF44: return ppu->ly;
        default: return 0xFF;
    }
}
void ppu_write_register(GBPpu* ppu, GBContext* ctx, u16 address, u8 value) {
    if (address == 0xFF40) ppu->lcdc = value;
    ctx->io[address - 0xFF00] = value;
}
void ppu_clear_frame_ready(GBPpu* ppu) { ppu->frame_ready = 0; }
const u32* ppu_get_framebuffer(GBPpu* ppu) { return ppu->rgb_framebuffer; }
u16 resolve_bg_color(GBPpu*, const GBContext*, u8, u8, u8) { return 0; }
u16 resolve_obj_color(GBPpu*, const GBContext*, u8, u8, u8) { return 0; }
void ppu_tick(GBPpu* ppu, GBContext* ctx, u32 dots) {
    if (dots == 0 || (ppu->lcdc & 0x80) == 0) return;
    ppu->mode_cycles += dots;
    // One call may span several lines; the remainder stays in mode_cycles, so no dots are lost
    // between calls.
    while (ppu->mode_cycles >= 456) {
        ppu->mode_cycles -= 456;
        ppu->line = static_cast<u8>(ppu->line == 153 ? 0 : ppu->line + 1);
        ppu->ly = ppu->line;
        ctx->io[0x44] = ppu->ly;
        if (ppu->line == 144) {
            ctx->io[0x0F] |= 0x01;
            // frame_done is raised only if the previous frame was taken through
            // ppu_clear_frame_ready; the VBlank request goes out either way.
            if (!ppu->frame_ready) ctx->frame_done = 1;
            ppu->frame_ready = 1;
        }
    }
}

bool gb_ppu_blocks_cpu_oam_write(GBContext*) { return false; }
bool gbrt_dmg_accessed_oam_row(GBContext*, size_t*) { return false; }
void gbrt_note_lcd_transition(GBContext*, bool, u8, u8, u8, u8) {}
