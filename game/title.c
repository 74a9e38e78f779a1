// Bank 1: the title screen (logo, options, high-score table and a scrolling
// ticker with the controls) and the one-time graphics set-up.
#pragma bank 1

#include "tiles.h"
#include "vorlix.h"

// ---------------------------------------------------------------- logo letters

// The logo is the font's letters at double size with a light-to-dark gradient
// and a drop shadow, built at start-up in the staging area and copied to VRAM.
static const char logo_letters[] = "VORLIXBACKE";
#define LOGO_LETTER_COUNT 11

// Each bit twice: four pixels to eight.
static const u8 doubled[16] = {
    0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F,
    0xC0, 0xC3, 0xCC, 0xCF, 0xF0, 0xF3, 0xFC, 0xFF,
};

static u16 widen(u8 bits) {  // 8 pixels to 16
    return ((u16)doubled[bits >> 4] << 8) | doubled[bits & 15];
}

static void build_logo_letter(u8 index, u8* out) {
    u8 glyph[16];
    u16 rows[17];
    u8 y;
    banked_copy(ART_BANK, glyph, ART_G20 + (u16)(logo_letters[index] - ' ') * 16, 16);
    rows[0] = 0;
    for (y = 0; y < 16; ++y) rows[y + 1] = widen(glyph[(y >> 1) * 2]);  // ink is colour 3: low plane
    // Four tiles: top left, top right, bottom left, bottom right. Ink is colour 1
    // in the upper half and 2 in the lower; the shadow, one pixel down and to the
    // right, is colour 3.
    for (y = 0; y < 16; ++y) {
        const u16 ink = rows[y + 1];
        const u16 shadow = (rows[y] >> 1) & (u16)~ink;
        const u8 ink_l = (u8)(ink >> 8), ink_r = (u8)ink;
        const u8 sh_l = (u8)(shadow >> 8), sh_r = (u8)shadow;
        u8* t = out + (y & 8 ? 32 : 0) + (y & 7) * 2;
        if (y < 8) {
            t[0] = ink_l | sh_l;
            t[1] = sh_l;
            t[16] = ink_r | sh_r;
            t[17] = sh_r;
        } else {
            t[0] = sh_l;
            t[1] = ink_l | sh_l;
            t[16] = sh_r;
            t[17] = ink_r | sh_r;
        }
    }
}

static u8 logo_tile(char c) {
    u8 i;
    for (i = 0; i < LOGO_LETTER_COUNT; ++i) {
        if (logo_letters[i] == c) break;
    }
    return LOGO_FIRST + i * 4;
}

void title_setup_graphics(void) __banked {
    u8 i;
    load_tiles(ART_BANK, ART_G20, BG_FIRST, BG_COUNT);
    load_tiles(ART_BANK, ART_VORLIX_0, OBJ_FIRST, OBJ_COUNT);
    set_wram_bank(STAGE_BANK);
    for (i = 0; i < LOGO_LETTER_COUNT; ++i) build_logo_letter(i, STAGE_TILES + (u16)i * 64);
    set_wram_bank(SHADOW_OAM_BANK);
    upload_stage_tiles(LOGO_FIRST, LOGO_LETTER_COUNT * 4);
    load_palettes();
}

// ---------------------------------------------------------------- screen layout

#define ROW_START 8
#define ROW_DIFFICULTY 9
#define ROW_MUSIC 10
#define ROW_TABLE 11
#define ROW_TICKER 17

static const char ticker_text[] =
    "VORLIX BRACKLE ... THE BRACKLES ARE SWARMING THE CRYSTAL HOLLOW! ... "
    "D-PAD MOVE ... A SHOOT SPARKS ... B DASH ... SELECT FLARE CLEARS THE CAVE ... "
    "START PAUSE ... CATCH THE CRYSTALS FOR BONUS POINTS ... "
    "ON THIS SCREEN: UP/DOWN/LEFT/RIGHT OPTIONS, SELECT MUSIC ...      ";

static const char* const difficulty_names[3] = {"<  EASY  >", "< NORMAL >", "<  HARD  >"};

static u8 ticker_x;
static u16 ticker_pos;
static u8 option;  // 0 difficulty, 1 music

static void stage_text(u8 x, u8 y, const char* text, u8 palette) {
    u8* m = STAGE_MAP + (u16)y * 32 + x;
    u8* a = STAGE_ATTR + (u16)y * 32 + x;
    while (*text) {
        *m++ = (u8)*text++;
        *a++ = palette;
    }
}

static void format_entry(char* line, u8 rank) {
    const ScoreEntry* e = &score_table[rank];
    u8 i;
    for (i = 0; i < 20; ++i) line[i] = ' ';
    line[1] = '1' + rank;
    line[2] = '.';
    format_number(line + 5, e->score, 5);
    line[10] = ' ';
    for (i = 0; i < NAME_LENGTH; ++i) line[11 + i] = e->name[i];
    format_number(line + 17, e->wave, 2);
    line[19] = ' ';
    line[20] = 0;
}

static void build_title_map(void) {
    u16 i;
    u8 x, y;
    char line[21];
    set_wram_bank(STAGE_BANK);
    for (i = 0; i < 1024; ++i) {
        STAGE_MAP[i] = T_BLANK;
        STAGE_ATTR[i] = PAL_SKY;
    }
    // A fixed scatter of stars: the same sky every time.
    seed_random(0x5EED);
    for (i = 0; i < 60; ++i) {
        const u8 r = rand8();
        x = rand8() % 20;
        y = rand8() % 17;
        STAGE_MAP[(u16)y * 32 + x] = BG_TILE(STARS) + (r < 160 ? 0 : r < 230 ? 1 : 2);
    }
    // Logo: VORLIX over BRACKLE, each letter 2 x 2 tiles.
    for (i = 0; i < 13; ++i) {
        const char c = "VORLIXBRACKLE"[i];
        const u8 t = logo_tile(c);
        x = i < 6 ? 4 + i * 2 : 3 + (i - 6) * 2;
        y = i < 6 ? 1 : 3;
        STAGE_MAP[(u16)y * 32 + x] = t;
        STAGE_MAP[(u16)y * 32 + x + 1] = t + 1;
        STAGE_MAP[(u16)(y + 1) * 32 + x] = t + 2;
        STAGE_MAP[(u16)(y + 1) * 32 + x + 1] = t + 3;
        STAGE_ATTR[(u16)y * 32 + x] = PAL_LOGO;
        STAGE_ATTR[(u16)y * 32 + x + 1] = PAL_LOGO;
        STAGE_ATTR[(u16)(y + 1) * 32 + x] = PAL_LOGO;
        STAGE_ATTR[(u16)(y + 1) * 32 + x + 1] = PAL_LOGO;
    }
    // Clear rows for the text, then the table.
    for (y = ROW_START; y <= ROW_TICKER; ++y) {
        for (x = 0; x < 32; ++x) {
            STAGE_MAP[(u16)y * 32 + x] = T_BLANK;
            STAGE_ATTR[(u16)y * 32 + x] = PAL_TEXT;
        }
    }
    stage_text(4, ROW_START, "PRESS START", PAL_TEXT);
    stage_text(0, ROW_TABLE, "RANK SCORE NAME WAVE", PAL_TEXT);
    for (y = 0; y < SCORE_ENTRIES; ++y) {
        format_entry(line, y);
        stage_text(0, ROW_TABLE + 1 + y, line, PAL_TEXT);
    }
    set_wram_bank(SHADOW_OAM_BANK);
}

static void draw_options(void) {
    queue_text(VRAM_MAP0, 5, ROW_DIFFICULTY, difficulty_names[difficulty]);
    queue_text(VRAM_MAP0, 5, ROW_MUSIC, music_enabled ? "MUSIC  ON " : "MUSIC  OFF");
    queue_tiles(VRAM_MAP0, 3, ROW_DIFFICULTY, (const u8*)(option == 0 ? "^" : " "), 1);
    queue_tiles(VRAM_MAP0, 3, ROW_MUSIC, (const u8*)(option == 1 ? "^" : " "), 1);
}

// The ticker row scrolls on its own: the split at line 135 sets SCX for the last
// eight lines. Each time a new column comes into view, its letter is written.
static void ticker_step(void) {
    ++ticker_x;
    raster_val[0] = ticker_x;
    if ((ticker_x & 7) == 0) {
        u8 c = (u8)ticker_text[ticker_pos];
        if (c == 0) {
            ticker_pos = 0;
            c = (u8)ticker_text[0];
        }
        ++ticker_pos;
        queue_tiles(VRAM_MAP0, ((ticker_x >> 3) + 20) & 31, ROW_TICKER, &c, 1);
    }
}

static void draw_mascots(void) {
    const u8 f = frame_count;
    const u8 bob = (f >> 4) & 1;
    const u8 step = (f >> 3) & 1;
    oam_begin();
    // Vorlix in the middle, a brackle and a beetle on either side.
    oam_put(64 + bob, 80, OBJ_TILE(VORLIX_0) + step * 4, OPAL_VORLIX);
    oam_put(64 + bob, 88, OBJ_TILE(VORLIX_0) + step * 4 + 2, OPAL_VORLIX);
    oam_put(64, 40, OBJ_TILE(BRACKLE_0) + step * 4, OPAL_BRACKLE | OAM_DMG_PAL1);
    oam_put(64, 48, OBJ_TILE(BRACKLE_0) + step * 4 + 2, OPAL_BRACKLE | OAM_DMG_PAL1);
    oam_put(64, 120, OBJ_TILE(BEETLE_0) + step * 4 + 2, OPAL_BEETLE | OAM_DMG_PAL1 | OAM_FLIP_X);
    oam_put(64, 128, OBJ_TILE(BEETLE_0) + step * 4, OPAL_BEETLE | OAM_DMG_PAL1 | OAM_FLIP_X);
    oam_end();
}

u8 title_run(void) __banked {
    u8 blink = 0;
    char line[21];
    lcd_off();
    build_title_map();
    upload_stage_map((u8*)VRAM_MAP0);
    oam_clear();
    ticker_x = 0;
    ticker_pos = 0;
    option = 0;

    frame_scx = 0;
    raster_count = 1;
    raster_line[0] = 135;
    raster_reg[0] = REG_SCX;
    raster_val[0] = 0;
    screen_lcdc = LCDC_ON | LCDC_TILES_8000 | LCDC_OBJ_16 | LCDC_OBJ_ON | LCDC_BG_ON;
    lcd_on();
    draw_options();
    if (music_enabled) music_play(MUSIC_TITLE);

    for (;;) {
        wait_frame();
        ++blink;
        ticker_step();
        draw_mascots();
        if ((blink & 31) == 0) {
            queue_text(VRAM_MAP0, 4, ROW_START, blink & 32 ? "           " : "PRESS START");
        }
        if (highlight_rank < SCORE_ENTRIES && (blink & 15) == 0) {
            if (blink & 16) {
                queue_text(VRAM_MAP0, 0, ROW_TABLE + 1 + highlight_rank, "                    ");
            } else {
                format_entry(line, highlight_rank);
                queue_text(VRAM_MAP0, 0, ROW_TABLE + 1 + highlight_rank, line);
            }
        }

        if (keys_pressed & (KEY_START | KEY_A)) {
            sfx_play(SFX_CONFIRM);
            highlight_rank = SCORE_ENTRIES;
            seed_random(((u16)DIV_REG << 8) | frame_count);
            return SCREEN_PLAY;
        }
        if (keys_pressed & (KEY_UP | KEY_DOWN)) {
            option ^= 1;
            sfx_play(SFX_MENU);
            draw_options();
        }
        if (keys_pressed & (KEY_LEFT | KEY_RIGHT)) {
            if (option == 0) {
                if (keys_pressed & KEY_LEFT)
                    difficulty = difficulty ? difficulty - 1 : 2;
                else
                    difficulty = difficulty == 2 ? 0 : difficulty + 1;
            } else {
                music_enabled ^= 1;
            }
            sfx_play(SFX_MENU);
            draw_options();
            scores_save_settings();
            if (option == 1 && music_enabled) music_play(MUSIC_TITLE);
        }
        if (keys_pressed & KEY_SELECT) {
            music_enabled ^= 1;
            if (music_enabled) music_play(MUSIC_TITLE);
            sfx_play(SFX_MENU);
            draw_options();
            scores_save_settings();
        }
        if (keys_pressed & KEY_B) {
            // B brings the ticker back to the start of its message.
            ticker_pos = 0;
            sfx_play(SFX_MENU);
        }
    }
}
