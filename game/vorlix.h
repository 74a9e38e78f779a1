// Services of the fixed bank (bank 0) shared by every part of the game, and the
// banked entry points of the parts in the switchable banks.
#ifndef VORLIX_H
#define VORLIX_H

#include "hw.h"

// ROM banks of the parts. The art bank comes from the generated art.h (ART_BANK).
#define TITLE_BANK 1
#define PLAY_BANK 2
#define SOUND_BANK 3
#define SCORES_BANK 5

// ---------------------------------------------------------------- machine state

extern u8 boot_a;             // A at power-on: 0x11 on the colour console
extern u8 is_cgb;             // colour functions (palettes, banks, HDMA) available
extern volatile u8 cur_rom_bank;
extern volatile u8 frame_count;
extern volatile u8 oam_ready; // the VBlank handler copies the shadow OAM when set
extern u8 keys;               // held this frame (KEY_* bits)
extern u8 keys_pressed;       // newly pressed this frame

void switch_rom_bank(u8 bank);  // keeps cur_rom_bank in step (start-up file)
void banked_copy(u8 bank, void* dst, const void* src, u16 length);
void set_wram_bank(u8 bank);     // no effect on the monochrome console

void wait_frame(void);  // HALTs until the next VBlank (which copies the VRAM queue), reads keys
void read_keys(void);

// ---------------------------------------------------------------- picture

void lcd_off(void);
void lcd_on(void);               // with the LCDC value of the current screen
extern u8 screen_lcdc;

// Plain memory loops (start-up file); VRAM only while the LCD is off.
void mem_fill(u8* dst, u8 value, u16 length);
void mem_copy(u8* dst, const u8* src, u16 length);
void vram_clear_from_wram(void);  // colour: block copies from a zeroed D000
// Copies whole tiles from a ROM bank to VRAM tile `first` (block copy on colour).
void load_tiles(u8 bank, const u8* src, u8 first, u8 count);
// Copies the staging map (and, on colour, its attributes) to the BG map at `dst`.
void upload_stage_map(u8* dst);
// Copies `count` tiles built in the staging area to VRAM tile `first`.
void upload_stage_tiles(u8 first, u8 count);
// Replaces one tile while the LCD is on; call right after wait_frame().
void replace_tile(u8 tile, u8 bank, const u8* src);
// Palettes: colour palettes (VBlank or LCD off) and the monochrome registers.
void load_palettes(void);
void request_flash(u8 on);        // the flare's flash, from the next VBlank
void apply_pending_palettes(void); // VBlank handler

// Colour-console palette numbers of the background and the objects.
#define PAL_TEXT 0
#define PAL_FLOOR 1
#define PAL_ROCK 2
#define PAL_CRYSTAL 3
#define PAL_LOGO 4
#define PAL_SKY 5
#define PAL_GATE 6
#define PAL_CEILING 7
#define OPAL_VORLIX 0
#define OPAL_BRACKLE 1
#define OPAL_BEETLE 2
#define OPAL_THORN 3
#define OPAL_BOLT 4
#define OPAL_GEM 5
#define OPAL_PORTAL 6
#define OPAL_BURST 7

// Text straight into a map (LCD off), and queued for the next VBlank (LCD on).
// The queue functions return 0 when the queue is full and nothing was queued.
void put_text(u8* map, u8 x, u8 y, const char* text);
void put_tile(u8* map, u8 x, u8 y, u8 tile);
u8 queue_text(u8* map, u8 x, u8 y, const char* text);
u8 queue_tiles(u8* map, u8 x, u8 y, const u8* tiles, u8 count);
u8 queue_bytes(u8* dst, const u8* src, u8 count);

// Number to text: `digits` decimal digits with leading zeros.
void format_number(char* out, u16 value, u8 digits);

// Shadow OAM, rebuilt every frame.
void oam_begin(void);
void oam_put(u8 y, u8 x, u8 tile, u8 attr);  // screen coordinates + (16, 8)
void oam_end(void);
void oam_clear(void);

// Mid-frame register changes: at each listed line (in rising order) the STAT
// handler waits for HBlank and writes a value to a register (FF00 + reg).
// frame_scx and screen_lcdc are written at the start of every frame.
#define RASTER_MAX 4
extern u8 raster_count;
extern u8 raster_line[RASTER_MAX];
extern u8 raster_reg[RASTER_MAX];
extern volatile u8 raster_val[RASTER_MAX];
extern volatile u8 frame_scx;
extern volatile u8 frame_bgp;

// ---------------------------------------------------------------- sound

#define MUSIC_NONE 0
#define MUSIC_TITLE 1
#define MUSIC_PLAY 2
#define MUSIC_GAMEOVER 3

#define SFX_SHOOT 1
#define SFX_HIT 2
#define SFX_BURST 3
#define SFX_PICKUP 4
#define SFX_HURT 5
#define SFX_DASH 6
#define SFX_FLARE 7
#define SFX_MENU 8
#define SFX_CONFIRM 9
#define SFX_WAVE 10

extern volatile u8 music_request;  // picked up by the sound tick
extern volatile u8 sfx_request;
extern u8 music_enabled;           // the player's choice, kept in the save
extern volatile u8 music_paused;

void sfx_play(u8 id);
void music_play(u8 id);

// ---------------------------------------------------------------- misc

u8 rand8(void);
void seed_random(u16 seed);
void rumble(u8 frames);   // MBC5 rumble motor for some frames; 0 stops it
void rumble_tick(void);

// ---------------------------------------------------------------- screens

#define SCREEN_TITLE 0
#define SCREEN_PLAY 1
#define SCREEN_NAME 2

extern u8 difficulty;      // 0 easy, 1 normal, 2 hard
extern u16 last_score;     // score of the game that just ended
extern u8 last_wave;

void title_setup_graphics(void) __banked;  // tiles and palettes, once at start-up
u8 title_run(void) __banked;        // returns the next screen
u8 play_run(void) __banked;
u8 name_entry_run(void) __banked;
void sound_init(void) __banked;
void sound_tick(void) __banked;
void scores_load(void) __banked;    // checks the battery save, resets it when bad
u8 scores_rank(u16 score) __banked; // 0-4, or 5 when the score does not qualify
void scores_save_settings(void) __banked;
void scores_record_game(void) __banked;  // counts the game and keeps last_score
extern u8 highlight_rank;   // table row the title screen makes blink (5: none)
extern u16 games_played;
extern u16 saved_last_score;

// High-score table, copied from battery RAM at start-up.
#define SCORE_ENTRIES 5
#define NAME_LENGTH 3
typedef struct {
    char name[NAME_LENGTH];
    u16 score;
    u8 wave;
} ScoreEntry;
extern ScoreEntry score_table[SCORE_ENTRIES];

#endif
