// The picture unit's record and its register, reset, colour and timing entry points.
// The record's raw bytes are the picture block of a save state, so its layout is
// fixed byte for byte.
#pragma once

#include <cstddef>

#include "core/types.h"

struct GBContext;

constexpr int GB_LCD_WIDTH = 160;
constexpr int GB_LCD_HEIGHT = 144;
constexpr int GB_LCD_PIXELS = GB_LCD_WIDTH * GB_LCD_HEIGHT;

// Dot counts of a frame: 154 lines of 456 dots, VBlank from line 144, and the
// 80 dots of each visible line's OAM scan.
constexpr u32 GB_LINE_DOTS = 456;
constexpr u32 GB_OAM_SCAN_DOTS = 80;
constexpr u32 GB_VBLANK_FIRST_LINE = 144;
constexpr u32 GB_LAST_LINE = 153;

// The unit's modes, as `mode`, `stat_mode` and `irq_mode` hold them.
enum GBPpuMode : u32 {
    GB_PPU_HBLANK = 0,
    GB_PPU_VBLANK = 1,
    GB_PPU_OAM_SCAN = 2,
    GB_PPU_DRAWING = 3,
};

struct GBPpu {
    u8 lcdc;
    u8 stat;
    u8 scy;
    u8 scx;
    u8 ly;
    u8 line;
    u8 lyc;
    u8 dma;
    u8 bgp;
    u8 obp0;
    u8 obp1;
    u8 wy;
    u8 wx;
    u8 bgpi;
    u8 obpi;
    u8 opri;
    u8 latched_lcdc;
    u8 latched_scy;
    u8 latched_scx;
    u8 latched_bgp;
    u8 latched_obp0;
    u8 latched_obp1;
    u8 latched_wy;
    u8 latched_wx;
    u8 stat_irq_state;
    u8 padding_19[3];
    u32 mode;
    u8 stat_mode;
    u8 irq_mode;
    u8 dmg_vblank_oam_irq;
    u8 lcd_startup_phase;
    u32 mode_cycles;
    u16 draw_dots;
    u16 hblank_dots;
    u16 pixel_x;
    u8 draw_start_delay;
    u8 fetch_stall;
    u8 sprite_count;
    u8 sprite_index[10];
    u8 sprite_x[10];
    u8 sprite_y[10];
    u8 sprite_height;
    u16 sprites_fetched;
    u8 padding_52[6];
    u64 fetched_columns;
    u8 window_line;
    u8 window_triggered;
    u8 window_y_matched;
    u8 in_window;
    u8 window_drawn;
    u8 window_x;
    u8 framebuffer[GB_LCD_PIXELS];
    u16 color_framebuffer[GB_LCD_PIXELS];
    u8 padding_10e66[2];
    u32 rgb_framebuffer[GB_LCD_PIXELS];
    u8 bg_palette_ram[64];
    u8 obj_palette_ram[64];
    u8 frame_ready;
    u8 padding_276e9[7];
};

static_assert(sizeof(GBPpu) == 161520, "GBPpu is the save-state picture block");
static_assert(offsetof(GBPpu, lcdc) == 0x00);
static_assert(offsetof(GBPpu, stat) == 0x01);
static_assert(offsetof(GBPpu, scy) == 0x02);
static_assert(offsetof(GBPpu, scx) == 0x03);
static_assert(offsetof(GBPpu, ly) == 0x04);
static_assert(offsetof(GBPpu, line) == 0x05);
static_assert(offsetof(GBPpu, lyc) == 0x06);
static_assert(offsetof(GBPpu, dma) == 0x07);
static_assert(offsetof(GBPpu, bgp) == 0x08);
static_assert(offsetof(GBPpu, obp0) == 0x09);
static_assert(offsetof(GBPpu, obp1) == 0x0A);
static_assert(offsetof(GBPpu, wy) == 0x0B);
static_assert(offsetof(GBPpu, wx) == 0x0C);
static_assert(offsetof(GBPpu, bgpi) == 0x0D);
static_assert(offsetof(GBPpu, obpi) == 0x0E);
static_assert(offsetof(GBPpu, opri) == 0x0F);
static_assert(offsetof(GBPpu, latched_lcdc) == 0x10);
static_assert(offsetof(GBPpu, latched_wx) == 0x17);
static_assert(offsetof(GBPpu, stat_irq_state) == 0x18);
static_assert(offsetof(GBPpu, mode) == 0x1C);
static_assert(offsetof(GBPpu, stat_mode) == 0x20);
static_assert(offsetof(GBPpu, irq_mode) == 0x21);
static_assert(offsetof(GBPpu, dmg_vblank_oam_irq) == 0x22);
static_assert(offsetof(GBPpu, lcd_startup_phase) == 0x23);
static_assert(offsetof(GBPpu, mode_cycles) == 0x24);
static_assert(offsetof(GBPpu, draw_dots) == 0x28);
static_assert(offsetof(GBPpu, hblank_dots) == 0x2A);
static_assert(offsetof(GBPpu, pixel_x) == 0x2C);
static_assert(offsetof(GBPpu, draw_start_delay) == 0x2E);
static_assert(offsetof(GBPpu, fetch_stall) == 0x2F);
static_assert(offsetof(GBPpu, sprite_count) == 0x30);
static_assert(offsetof(GBPpu, sprite_index) == 0x31);
static_assert(offsetof(GBPpu, sprite_x) == 0x3B);
static_assert(offsetof(GBPpu, sprite_y) == 0x45);
static_assert(offsetof(GBPpu, sprite_height) == 0x4F);
static_assert(offsetof(GBPpu, sprites_fetched) == 0x50);
static_assert(offsetof(GBPpu, fetched_columns) == 0x58);
static_assert(offsetof(GBPpu, window_line) == 0x60);
static_assert(offsetof(GBPpu, window_triggered) == 0x61);
static_assert(offsetof(GBPpu, window_y_matched) == 0x62);
static_assert(offsetof(GBPpu, in_window) == 0x63);
static_assert(offsetof(GBPpu, window_drawn) == 0x64);
static_assert(offsetof(GBPpu, window_x) == 0x65);
static_assert(offsetof(GBPpu, framebuffer) == 0x66);
static_assert(offsetof(GBPpu, color_framebuffer) == 0x5A66);
static_assert(offsetof(GBPpu, rgb_framebuffer) == 0x10E68);
static_assert(offsetof(GBPpu, bg_palette_ram) == 0x27668);
static_assert(offsetof(GBPpu, obj_palette_ram) == 0x276A8);
static_assert(offsetof(GBPpu, frame_ready) == 0x276E8);

void ppu_init(GBPpu* ppu);
void ppu_reset(GBPpu* ppu, const GBContext* ctx);
u8 ppu_read_register(GBPpu* ppu, u16 address);
void ppu_write_register(GBPpu* ppu, GBContext* ctx, u16 address, u8 value);
void ppu_clear_frame_ready(GBPpu* ppu);
const u32* ppu_get_framebuffer(GBPpu* ppu);
u16 resolve_bg_color(GBPpu* ppu, const GBContext* ctx, u8 palette, u8 color_index, u8 bgp);
u16 resolve_obj_color(GBPpu* ppu, const GBContext* ctx, u8 palette, u8 color_index, u8 obp);
void ppu_tick(GBPpu* ppu, GBContext* ctx, u32 dots);
// Dots the unit can run from now before anything outside it can change: up to its
// next event in modes 0-2, up to the earliest end of drawing in mode 3, and
// 0xFFFFFFFF with the LCD off.
u32 ppu_dots_until_event(const GBPpu* ppu, const GBContext* ctx);
// Dots left in the current mode when `lag` dots not yet run have passed without
// reaching an event; 0 when its end is due now, and in mode 3, whose end is not
// known ahead. The first 4 dots of an OAM scan after an HBlank (STAT still shows
// 0; LY=LYC rises at their end) and of line 153 (LY becomes 0) count as a mode
// of their own.
u32 ppu_dots_to_mode_end(const GBPpu* ppu, u32 lag);
// Dots from the current position to the next start of VBlank (line 144, dot 0);
// 0 when the position is out of range.
u32 ppu_dots_to_vblank(const GBPpu* ppu);

// The four RGB555 colours of the DMG shades 0 to 3.
extern const u16 dmg_palette_rgb555[4];

// Evaluates the combined STAT interrupt line and requests the interrupt on a rising
// edge; the reason names the event for the picture trace.
void check_stat_interrupt(GBPpu* ppu, GBContext* ctx, const char* reason);
// Rebuilds STAT like every other update, except that a coincidence bit that would
// rise now stays clear until the next plain update or STAT/LYC write.
void update_stat_deferring_lyc_rise(GBPpu* ppu, GBContext* ctx);
// Start of mode 3: latches, object selection and the start delay.
void ppu_begin_dot_transfer(GBPpu* ppu, GBContext* ctx);
// Outputs count pixels of the current background or window tile row from pixel_x
// on, without advancing pixel_x, window_x or mode_cycles.
void ppu_render_background_span(GBPpu* ppu, GBContext* ctx, u32 count);
