// Fixed bank: picture services. VRAM is written directly only while the LCD is
// off; with the LCD on, changes go through the VRAM queue (flushed at VBlank) or,
// on the colour console, through the HDMA engine.
#include "vorlix.h"

u8 screen_lcdc = LCDC_ON | LCDC_TILES_8000 | LCDC_OBJ_16 | LCDC_OBJ_ON | LCDC_BG_ON;

#define QUEUE_SIZE 96
u8 vram_queue[QUEUE_SIZE];
u8 vram_queue_length;

// 16-byte aligned buffer below the C globals: the source of the HBlank copies.
__at(0xC000) u8 tile_buffer[16];

static u8 oam_next;
static u8 oam_used;

void lcd_off(void) {
    if (!(LCDC_REG & LCDC_ON)) return;
    // Switching off outside VBlank can harm the monochrome console's screen. With
    // interrupts held, the VBlank handler cannot switch the LCD back on meanwhile.
    __asm__("di");
    while (LY_REG < 144) {
    }
    LCDC_REG = 0;
    IF_REG &= (u8)~(IRQ_VBLANK | IRQ_STAT);
    __asm__("ei");
}

void lcd_on(void) {
    SCX_REG = frame_scx;
    BGP_REG = frame_bgp;
    LYC_REG = raster_count ? raster_line[0] : 0xFF;
    LCDC_REG = screen_lcdc;
}

// General-purpose HDMA: the CPU stops until every block is copied. At most 128
// blocks of 16 bytes go in one transfer.
static void hdma_copy(const u8* src, u8* dst, u8 blocks) {
    while (blocks) {
        const u8 n = blocks > 128 ? 128 : blocks;
        HDMA1_REG = (u8)((u16)src >> 8);
        HDMA2_REG = (u8)(u16)src;
        HDMA3_REG = (u8)((u16)dst >> 8);
        HDMA4_REG = (u8)(u16)dst;
        HDMA5_REG = n - 1;
        src += (u16)n * 16;
        dst += (u16)n * 16;
        blocks -= n;
    }
}

// Clears the mapped VRAM bank with four 2 KiB block copies from D000-D7FF, which
// must hold zeros (colour only).
void vram_clear_from_wram(void) {
    u8 i;
    for (i = 0; i < 4; ++i) hdma_copy((const u8*)0xD000, (u8*)0x8000 + (u16)i * 0x800, 128);
}

void load_tiles(u8 bank, const u8* src, u8 first, u8 count) {
    u8* dst = (u8*)VRAM_TILES + (u16)first * 16;
    if (is_cgb && ((u16)src & 15) == 0) {
        const u8 old = cur_rom_bank;
        switch_rom_bank(bank);
        hdma_copy(src, dst, count);
        switch_rom_bank(old);
    } else {
        banked_copy(bank, dst, src, (u16)count * 16);
    }
}

void upload_stage_map(u8* dst) {
    if (is_cgb) {
        SVBK_REG = STAGE_BANK;
        hdma_copy(STAGE_MAP, dst, 64);
        VBK_REG = 1;
        hdma_copy(STAGE_ATTR, dst, 64);
        VBK_REG = 0;
        SVBK_REG = SHADOW_OAM_BANK;
    } else {
        mem_copy(dst, STAGE_MAP, 1024);
    }
}

void upload_stage_tiles(u8 first, u8 count) {
    u8* dst = (u8*)VRAM_TILES + (u16)first * 16;
    if (is_cgb) {
        SVBK_REG = STAGE_BANK;
        hdma_copy(STAGE_TILES, dst, count);
        SVBK_REG = SHADOW_OAM_BANK;
    } else {
        mem_copy(dst, STAGE_TILES, (u16)count * 16);
    }
}

// Replaces one tile while the LCD is on. On the colour console an HBlank copy
// moves it during the next HBlank (started right after wait_frame(), it is done
// before the first line is out); the monochrome console queues it for VBlank.
void replace_tile(u8 tile, u8 bank, const u8* src) {
    u8* dst = (u8*)VRAM_TILES + (u16)tile * 16;
    banked_copy(bank, tile_buffer, src, 16);
    if (is_cgb) {
        HDMA1_REG = (u8)((u16)tile_buffer >> 8);
        HDMA2_REG = (u8)(u16)tile_buffer;
        HDMA3_REG = (u8)((u16)dst >> 8);
        HDMA4_REG = (u8)(u16)dst;
        HDMA5_REG = 0x80;  // HBlank mode, one block
    } else {
        queue_bytes(dst, tile_buffer, 16);
    }
}

// Colour palettes, RGB555 little-endian: red bits 0-4, green 5-9, blue 10-14.
#define RGB(r, g, b) (u8)((r) | ((g) << 5)), (u8)(((g) >> 3) | ((b) << 2))
#define AIR RGB(3, 3, 7)
static const u8 bg_palettes[64] = {
    RGB(2, 3, 8), RGB(28, 6, 6), RGB(30, 26, 6), RGB(31, 31, 31),       // 0 text
    AIR, RGB(7, 7, 13), RGB(18, 18, 24), RGB(28, 28, 31),               // 1 floor (text: 3)
    AIR, RGB(20, 17, 14), RGB(13, 10, 9), RGB(6, 4, 5),                 // 2 rock
    AIR, RGB(26, 31, 31), RGB(8, 24, 28), RGB(4, 8, 20),                // 3 crystal
    RGB(2, 3, 8), RGB(31, 30, 16), RGB(31, 18, 4), RGB(12, 3, 3),       // 4 logo
    RGB(2, 3, 8), RGB(14, 16, 24), RGB(22, 24, 31), RGB(31, 31, 31),    // 5 sky
    AIR, RGB(28, 10, 24), RGB(13, 10, 9), RGB(0, 0, 2),                 // 6 gate
    AIR, RGB(14, 12, 18), RGB(9, 7, 12), RGB(4, 3, 7),                  // 7 ceiling
};
static const u8 obj_palettes[64] = {
    0, 0, RGB(31, 31, 22), RGB(31, 22, 4), RGB(10, 5, 2),   // 0 Vorlix
    0, 0, RGB(24, 31, 16), RGB(8, 22, 6), RGB(2, 8, 2),     // 1 brackle
    0, 0, RGB(31, 22, 18), RGB(26, 6, 6), RGB(8, 1, 2),     // 2 beetle
    0, 0, RGB(30, 20, 31), RGB(18, 8, 26), RGB(6, 2, 10),   // 3 thornling
    0, 0, RGB(31, 31, 31), RGB(16, 28, 31), RGB(4, 16, 31), // 4 spark bolt
    0, 0, RGB(31, 31, 31), RGB(8, 30, 22), RGB(2, 12, 10),  // 5 crystal
    0, 0, RGB(31, 20, 31), RGB(20, 10, 31), RGB(10, 4, 20), // 6 gate swirl
    0, 0, RGB(31, 31, 20), RGB(31, 16, 4), RGB(20, 4, 2),   // 7 burst
};
// The flare lights the cave: the floor, rock and ceiling palettes turn pale.
static const u8 flash_palettes[24] = {
    RGB(24, 24, 31), RGB(28, 28, 31), RGB(31, 31, 31), RGB(31, 31, 31),
    RGB(24, 24, 31), RGB(31, 31, 31), RGB(28, 28, 31), RGB(20, 20, 28),
    RGB(24, 24, 31), RGB(31, 31, 31), RGB(28, 28, 31), RGB(20, 20, 28),
};

static void write_palettes(volatile u8* index_reg, const u8* src, u8 first, u8 count) {
    u8 n = count * 8;
    *index_reg = 0x80 | (first * 8);  // auto-increment
    while (n--) index_reg[1] = *src++;
}

// Every palette of the game. Colour: during VBlank or with the LCD off.
void load_palettes(void) {
    if (is_cgb) {
        write_palettes((volatile u8*)0xFF68, bg_palettes, 0, 8);
        write_palettes((volatile u8*)0xFF6A, obj_palettes, 0, 8);
    }
    OBP0_REG = 0xD0;  // Vorlix and the items: light body
    OBP1_REG = 0xE0;  // the brackles: dark body
    frame_bgp = 0xE4;
}

// The flare's flash over the cave (floor, rock, ceiling) or the normal colours
// back, applied by the VBlank handler.
static volatile u8 flash_pending;  // 0 nothing, 1 flash, 2 normal

void request_flash(u8 on) {
    flash_pending = on ? 1 : 2;
}

static void flash_palettes_set(u8 on) {
    if (is_cgb) {
        if (on) {
            write_palettes((volatile u8*)0xFF68, flash_palettes, 1, 2);
            write_palettes((volatile u8*)0xFF68, flash_palettes + 16, 7, 1);
        } else {
            write_palettes((volatile u8*)0xFF68, bg_palettes + 8, 1, 2);
            write_palettes((volatile u8*)0xFF68, bg_palettes + 56, 7, 1);
        }
    }
    frame_bgp = on ? 0x1B : 0xE4;
}

void apply_pending_palettes(void) {
    if (!flash_pending) return;
    flash_palettes_set(flash_pending == 1);
    flash_pending = 0;
}

// ---------------------------------------------------------------- text

void put_text(u8* map, u8 x, u8 y, const char* text) {
    u8* p = map + (u16)y * 32 + x;
    while (*text) *p++ = (u8)*text++;
}

void put_tile(u8* map, u8 x, u8 y, u8 tile) {
    map[(u16)y * 32 + x] = tile;
}

// The queue holds runs of (address low, address high, length, bytes). It is kept
// short: everything in it must be copied before VBlank ends.
// The VBlank handler empties the queue, so a run is added with interrupts held.
u8 queue_bytes(u8* dst, const u8* src, u8 count) __critical {
    u8* q;
    if (count == 0 || vram_queue_length + 3 + count > QUEUE_SIZE) return 0;
    q = vram_queue + vram_queue_length;
    *q++ = (u8)(u16)dst;
    *q++ = (u8)((u16)dst >> 8);
    *q++ = count;
    vram_queue_length += 3 + count;
    while (count--) *q++ = *src++;
    return 1;
}

u8 queue_tiles(u8* map, u8 x, u8 y, const u8* tiles, u8 count) {
    return queue_bytes(map + (u16)y * 32 + x, tiles, count);
}

u8 queue_text(u8* map, u8 x, u8 y, const char* text) {
    u8 n = 0;
    while (text[n]) ++n;
    return queue_tiles(map, x, y, (const u8*)text, n);
}

// ---------------------------------------------------------------- objects

void oam_begin(void) {
    oam_next = 0;
}

void oam_put(u8 y, u8 x, u8 tile, u8 attr) {
    volatile u8* p;
    if (oam_next >= 160) return;
    p = SHADOW_OAM + oam_next;
    p[0] = y;
    p[1] = x;
    p[2] = tile;
    p[3] = attr;
    oam_next += 4;
}

void oam_end(void) {
    u8 i = oam_next;
    while (i < oam_used) {  // hide what the last frame used beyond this one
        SHADOW_OAM[i] = 0;
        i += 4;
    }
    oam_used = oam_next;
    oam_ready = 1;
}

void oam_clear(void) {
    u8 i;
    for (i = 0; i < 160; ++i) SHADOW_OAM[i] = 0;
    oam_used = 0;
    oam_next = 0;
    oam_ready = 1;
}
