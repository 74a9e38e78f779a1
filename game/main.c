// Fixed bank: machine set-up, interrupt handlers, input, the frame wait and the
// screen loop that hands control to the parts in the switchable banks.
#include "vorlix.h"

u8 boot_a;
u8 is_cgb;
volatile u8 cur_rom_bank;
volatile u8 frame_count;
volatile u8 oam_ready;
u8 keys;
u8 keys_pressed;

u8 difficulty = 1;
u16 last_score;
u8 last_wave;

volatile u8 music_request;
volatile u8 sfx_request;
u8 music_enabled = 1;
volatile u8 music_paused;

static volatile u8 vblank_flag;
static u16 rng_state = 0xACE1;
static u8 rumble_timer;

// ---------------------------------------------------------------- interrupts

// Mid-frame register table (see vorlix.h) and the values the frame starts with.
u8 raster_count;
u8 raster_line[RASTER_MAX];
u8 raster_reg[RASTER_MAX];
volatile u8 raster_val[RASTER_MAX];
volatile u8 frame_scx;
volatile u8 frame_bgp = 0xE4;
static volatile u8 raster_index;

void vblank_handler(void) {
    ++frame_count;
    vblank_flag = 1;
    apply_pending_palettes();
    // Start-of-frame registers; the LCD may just have been switched off.
    if (LCDC_REG & LCDC_ON) LCDC_REG = screen_lcdc;
    SCX_REG = frame_scx;
    BGP_REG = frame_bgp;
    raster_index = 0;
    LYC_REG = raster_count ? raster_line[0] : 0xFF;
}

void stat_handler(void) {
    u8 i = raster_index;
    if (i >= raster_count) return;
    // The LY=LYC interrupt comes at the start of the line, before it is drawn;
    // wait for its HBlank so the change starts cleanly with the next line.
    while (STAT_REG & STAT_MODE_MASK) {
    }
    *(volatile u8*)(0xFF00u + raster_reg[i]) = raster_val[i];
    ++i;
    raster_index = i;
    LYC_REG = i < raster_count ? raster_line[i] : 0xFF;
}

void timer_handler(void) {
    sound_tick();
}

// ---------------------------------------------------------------- input and frame

void read_keys(void) {
    u8 dpad, buttons, now;
    P1_REG = 0x20;  // select the d-pad lines
    dpad = P1_REG;
    dpad = P1_REG;  // read twice: the lines need a moment to settle
    P1_REG = 0x10;  // select the buttons
    buttons = P1_REG;
    buttons = P1_REG;
    buttons = P1_REG;
    buttons = P1_REG;
    P1_REG = 0x30;
    now = (u8)~(((buttons & 0x0F) << 4) | (dpad & 0x0F));
    keys_pressed = now & (u8)~keys;
    keys = now;
}

void wait_frame(void) {
    vblank_flag = 0;
    while (!vblank_flag) {
        __asm__("halt");
    }
    read_keys();
    rumble_tick();
}

// ---------------------------------------------------------------- banks

void banked_copy(u8 bank, void* dst, const void* src, u16 length) {
    const u8 old = cur_rom_bank;
    switch_rom_bank(bank);
    mem_copy((u8*)dst, (const u8*)src, length);
    switch_rom_bank(old);
}

void set_wram_bank(u8 bank) {
    if (is_cgb) SVBK_REG = bank;
}

// ---------------------------------------------------------------- misc

// 16-bit xorshift (7, 9, 8): every non-zero state, period 65535.
u8 rand8(void) {
    u16 x = rng_state;
    x ^= x << 7;
    x ^= x >> 9;
    x ^= x << 8;
    rng_state = x;
    return (u8)(x ^ (x >> 8));
}

void seed_random(u16 seed) {
    rng_state = seed ? seed : 0xACE1;
}

// Runs the motor for some frames; 0 stops it.
void rumble(u8 frames) {
    rumble_timer = frames;
    MBC_RAM_BANK = frames ? MBC_RUMBLE : 0;
}

void rumble_tick(void) {
    if (rumble_timer && --rumble_timer == 0) MBC_RAM_BANK = 0;
}

void sfx_play(u8 id) {
    sfx_request = id;
}

void music_play(u8 id) {
    music_request = 0x80 | id;
}

void format_number(char* out, u16 value, u8 digits) {
    static const u16 powers[5] = {10000, 1000, 100, 10, 1};
    u8 i;
    for (i = 0; i < 5; ++i) {
        char c = '0';
        while (value >= powers[i]) {
            value -= powers[i];
            ++c;
        }
        if (i >= 5 - digits) *out++ = c;
    }
    *out = 0;
}

// ---------------------------------------------------------------- start

// The colour console in its monochrome-compatible mode also starts with A = 0x11
// but has no HDMA, VRAM bank or colour palettes: one trial block copy (the 16
// bytes at 0x0100) tells the two apart.
static u8 hdma_works(void) {
    volatile u8* probe = (volatile u8*)0x9FF0;  // end of the second map, unused
    const volatile u8* header = (const volatile u8*)0x0100;
    u8 i, same = 1;
    HDMA1_REG = 0x01;
    HDMA2_REG = 0x00;
    HDMA3_REG = 0x1F;
    HDMA4_REG = 0xF0;
    HDMA5_REG = 0x00;
    for (i = 0; i < 16; ++i) {
        if (probe[i] != header[i]) same = 0;
        probe[i] = 0;
    }
    return same;
}

static void init_hardware(void) {
    lcd_off();
    is_cgb = boot_a == 0x11 && hdma_works();
    if (is_cgb) {
        // Both VRAM banks cleared by block copies from D000-DFFF, which start-up
        // has just cleared.
        u8 bank;
        SVBK_REG = SHADOW_OAM_BANK;
        for (bank = 0; bank < 2; ++bank) {
            VBK_REG = bank;
            vram_clear_from_wram();
        }
        VBK_REG = 0;
    } else {
        mem_fill(VRAM_TILES, 0, 0x2000);
    }
    oam_clear();
    title_setup_graphics();
    sound_init();

    // Timer: 4096 Hz input, reload 192, so it overflows 64 times a second.
    TMA_REG = 192;
    TIMA_REG = 192;
    TAC_REG = 0x04;

    STAT_REG = STAT_LYC_IRQ;
    LYC_REG = 0xFF;
    IF_REG = 0;
    IE_REG = IRQ_VBLANK | IRQ_STAT | IRQ_TIMER;
    __asm__("ei");
}

void main(void) {
    u8 screen = SCREEN_TITLE;
    init_hardware();
    scores_load();
    for (;;) {
        if (screen == SCREEN_TITLE)
            screen = title_run();
        else if (screen == SCREEN_PLAY)
            screen = play_run();
        else
            screen = name_entry_run();
    }
}
