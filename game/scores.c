// Bank 5: the high-score table in battery RAM and the screen where a new entry
// gets its name.
#pragma bank 5

#include "tiles.h"
#include "vorlix.h"

ScoreEntry score_table[SCORE_ENTRIES];
u8 highlight_rank = SCORE_ENTRIES;
u16 games_played;
u16 saved_last_score;

// Battery RAM layout (bank 0 of the cartridge RAM, from A000):
//   00 "VBHS"              signature
//   04 version (1)
//   05 settings            bit 0 music on, bits 1-2 difficulty
//   06 games played        u16, little-endian
//   08 last score          u16
//   0A table               5 x (name[3], score u16, wave u8)
//   28 check               Fletcher-16 of bytes 00-27 (sum, then sum of sums)
// A blank cartridge RAM, another program's data or a torn write fail the check
// and the table is set back to its defaults.
#define SAVE_VERSION 1
#define SAVE_TABLE 0x0A
#define SAVE_CHECK 0x28
#define SAVE_SIZE 0x2A

static const char signature[4] = {'V', 'B', 'H', 'S'};

static const ScoreEntry default_table[SCORE_ENTRIES] = {
    {{'V', 'O', 'R'}, 1000, 5},
    {{'L', 'I', 'X'}, 800, 4},
    {{'B', 'R', 'A'}, 600, 3},
    {{'C', 'K', 'L'}, 400, 2},
    {{'E', '!', '!'}, 200, 1},
};

static u8 image[SAVE_SIZE];

static void fletcher(const u8* p, u8 n, u8* out) {
    u16 a = 0, b = 0;
    while (n--) {
        a += *p++;
        if (a >= 255) a -= 255;
        b += a;
        if (b >= 255) b -= 255;
    }
    out[0] = (u8)a;
    out[1] = (u8)b;
}

static void pack(void) {
    u8 i, j;
    u8* p = image + SAVE_TABLE;
    for (i = 0; i < 4; ++i) image[i] = (u8)signature[i];
    image[4] = SAVE_VERSION;
    image[5] = (music_enabled ? 1 : 0) | (difficulty << 1);
    image[6] = (u8)games_played;
    image[7] = (u8)(games_played >> 8);
    image[8] = (u8)saved_last_score;
    image[9] = (u8)(saved_last_score >> 8);
    for (i = 0; i < SCORE_ENTRIES; ++i) {
        const ScoreEntry* e = &score_table[i];
        for (j = 0; j < NAME_LENGTH; ++j) *p++ = (u8)e->name[j];
        *p++ = (u8)e->score;
        *p++ = (u8)(e->score >> 8);
        *p++ = e->wave;
    }
    fletcher(image, SAVE_CHECK, image + SAVE_CHECK);
}

// Returns 0 when the image is not a save of this game.
static u8 unpack(void) {
    u8 check[2];
    u8 i, j;
    const u8* p = image + SAVE_TABLE;
    for (i = 0; i < 4; ++i) {
        if (image[i] != (u8)signature[i]) return 0;
    }
    fletcher(image, SAVE_CHECK, check);
    if (image[4] != SAVE_VERSION || check[0] != image[SAVE_CHECK] || check[1] != image[SAVE_CHECK + 1]) return 0;
    music_enabled = image[5] & 1;
    difficulty = (image[5] >> 1) & 3;
    if (difficulty > 2) difficulty = 1;
    games_played = image[6] | ((u16)image[7] << 8);
    saved_last_score = image[8] | ((u16)image[9] << 8);
    for (i = 0; i < SCORE_ENTRIES; ++i) {
        ScoreEntry* e = &score_table[i];
        for (j = 0; j < NAME_LENGTH; ++j) e->name[j] = (char)*p++;
        e->score = p[0] | ((u16)p[1] << 8);
        e->wave = p[2];
        p += 3;
    }
    return 1;
}

// Cartridge RAM is enabled only for the copy. The rumble motor shares the RAM-bank
// register (bit 3), so it is stopped first: with bit 3 set the RAM is out of reach.
static void sram_transfer(u8 write) {
    u8 i;
    rumble(0);
    MBC_RAM_BANK = 0;
    MBC_RAM_ENABLE = 0x0A;
    for (i = 0; i < SAVE_SIZE; ++i) {
        if (write)
            SRAM[i] = image[i];
        else
            image[i] = SRAM[i];
    }
    MBC_RAM_ENABLE = 0x00;
}

static void save(void) {
    pack();
    sram_transfer(1);
}

void scores_load(void) __banked {
    u8 i;
    sram_transfer(0);
    if (unpack()) return;
    for (i = 0; i < SCORE_ENTRIES; ++i) score_table[i] = default_table[i];
    music_enabled = 1;
    difficulty = 1;
    games_played = 0;
    saved_last_score = 0;
    save();
}

u8 scores_rank(u16 score) __banked {
    u8 i;
    for (i = 0; i < SCORE_ENTRIES; ++i) {
        if (score > score_table[i].score) return i;
    }
    return SCORE_ENTRIES;
}

void scores_save_settings(void) __banked {
    save();
}

void scores_record_game(void) __banked {
    if (games_played != 0xFFFF) ++games_played;
    saved_last_score = last_score;
    save();
}

// ---------------------------------------------------------------- name entry

static const char name_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ.!- ";
#define NAME_CHAR_COUNT 30
#define NAME_ROW 10
#define NAME_COL 8
#define HOP_X 128  // Vorlix beside the name: column 15 (object x = screen x + 8)

static u8 char_index(char c) {
    u8 i;
    for (i = 0; i < NAME_CHAR_COUNT; ++i) {
        if (name_chars[i] == c) return i;
    }
    return 0;
}

static void draw_name(const char* name, u8 cursor, u8 show_cursor) {
    u8 i;
    u8 row[5];
    for (i = 0; i < 5; ++i) row[i] = T_BLANK;
    for (i = 0; i < NAME_LENGTH; ++i) row[i * 2] = (u8)name[i];
    queue_tiles(VRAM_MAP0, NAME_COL, NAME_ROW, row, 5);
    for (i = 0; i < 5; ++i) row[i] = T_BLANK;
    if (show_cursor) row[cursor * 2] = '_';
    queue_tiles(VRAM_MAP0, NAME_COL, NAME_ROW + 1, row, 5);
}

u8 name_entry_run(void) __banked {
    const u8 rank = scores_rank(last_score);
    char name[NAME_LENGTH] = {'A', 'A', 'A'};
    char text[21];
    u8 cursor = 0, blink = 0, i, bounce;
    if (rank >= SCORE_ENTRIES) return SCREEN_TITLE;

    lcd_off();
    mem_fill((u8*)VRAM_MAP0, T_BLANK, 1024);
    if (is_cgb) {
        VBK_REG = 1;
        mem_fill((u8*)VRAM_MAP0, PAL_TEXT, 1024);
        VBK_REG = 0;
    }
    put_text(VRAM_MAP0, 2, 2, "NEW HIGH SCORE!");
    put_text(VRAM_MAP0, 1, 5, "RANK 1  SCORE");
    put_tile(VRAM_MAP0, 6, 5, '1' + rank);
    format_number(text, last_score, 5);
    put_text(VRAM_MAP0, 15, 5, text);
    put_text(VRAM_MAP0, 2, 8, "ENTER YOUR NAME");
    put_text(VRAM_MAP0, 1, 13, "UP/DOWN  LETTER");
    put_text(VRAM_MAP0, 1, 14, "A/B      NEXT/BACK");
    put_text(VRAM_MAP0, 1, 15, "START    DONE");
    for (i = 0; i < NAME_LENGTH; ++i) put_tile(VRAM_MAP0, NAME_COL + i * 2, NAME_ROW, (u8)name[i]);
    put_tile(VRAM_MAP0, NAME_COL, NAME_ROW + 1, '_');
    oam_clear();
    raster_count = 0;
    frame_scx = 0;
    screen_lcdc = LCDC_ON | LCDC_TILES_8000 | LCDC_OBJ_16 | LCDC_OBJ_ON | LCDC_BG_ON;
    lcd_on();

    for (;;) {
        wait_frame();
        ++blink;
        if (keys_pressed & (KEY_UP | KEY_DOWN)) {
            u8 k = char_index(name[cursor]);
            if (keys_pressed & KEY_UP)
                k = k + 1 == NAME_CHAR_COUNT ? 0 : k + 1;
            else
                k = k ? k - 1 : NAME_CHAR_COUNT - 1;
            name[cursor] = name_chars[k];
            sfx_play(SFX_MENU);
            blink = 0;
        }
        if ((keys_pressed & KEY_RIGHT) && cursor < NAME_LENGTH - 1) {
            ++cursor;
            blink = 0;
        }
        if ((keys_pressed & KEY_LEFT) && cursor) {
            --cursor;
            blink = 0;
        }
        if (keys_pressed & KEY_B) {
            if (cursor) --cursor;
            sfx_play(SFX_MENU);
            blink = 0;
        }
        if (keys_pressed & KEY_A) {
            if (cursor == NAME_LENGTH - 1) break;
            ++cursor;
            sfx_play(SFX_MENU);
            blink = 0;
        }
        if (keys_pressed & KEY_START) break;
        if (keys_pressed || (blink & 15) == 0) draw_name(name, cursor, !(blink & 16));

        // Vorlix hops beside the name.
        bounce = (blink >> 3) & 1;
        oam_begin();
        oam_put(NAME_ROW * 8 + 12 - bounce * 2, HOP_X, OBJ_TILE(VORLIX_0) + bounce * 4 + 2, OPAL_VORLIX | OAM_FLIP_X);
        oam_put(NAME_ROW * 8 + 12 - bounce * 2, (u8)(HOP_X + 8), OBJ_TILE(VORLIX_0) + bounce * 4, OPAL_VORLIX | OAM_FLIP_X);
        oam_end();
    }

    // Make room and write the entry, then keep the table.
    for (i = SCORE_ENTRIES - 1; i > rank; --i) score_table[i] = score_table[i - 1];
    for (i = 0; i < NAME_LENGTH; ++i) score_table[rank].name[i] = name[i];
    score_table[rank].score = last_score;
    score_table[rank].wave = last_wave;
    save();
    highlight_rank = rank;
    sfx_play(SFX_CONFIRM);
    return SCREEN_TITLE;
}
