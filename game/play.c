// Bank 2: the game itself. Vorlix, a little spark of the Crystal Hollow, holds the
// cave against waves of brackles that pour in through four gates: shoot them with
// sparks (A), dash through danger (B), burn a flare to clear the cave (Select),
// pick up the crystals they drop. Start pauses.
#pragma bank 2

#include "tiles.h"
#include "vorlix.h"

// Play area for the top-left corner of a 16x16 body, in pixels.
#define ARENA_LEFT 8
#define ARENA_RIGHT 136
#define ARENA_TOP 24
#define ARENA_BOTTOM 104

// Positions are kept in 1/16 pixel.
#define FP(px) ((u16)(px) << 4)
#define PX(fp) ((u8)((fp) >> 4))

#define MAX_ENEMIES 6
#define MAX_BOLTS 4
#define MAX_GEMS 3

#define KIND_BRACKLE 1    // bounces around the cave
#define KIND_BEETLE 2     // heavy, hunts Vorlix, takes two sparks
#define KIND_THORNLING 3  // fast and erratic

#define ST_NONE 0
#define ST_SPAWN 1
#define ST_ALIVE 2
#define ST_DYING 3

#define SPAWN_FRAMES 48
#define DYING_FRAMES 16
#define INVULNERABLE_FRAMES 120
#define DASH_FRAMES 10
#define DASH_COOLDOWN 40
#define FIRE_COOLDOWN 8
#define BOLT_LIFE 36
#define GEM_LIFE 300
#define MAX_FLARES 3

#define PHASE_INTRO 0  // "WAVE n", nothing spawns yet
#define PHASE_FIGHT 1
#define PHASE_CLEAR 2  // all brackles of the wave are gone
#define PHASE_DEAD 3   // Vorlix is bursting
#define PHASE_OVER 4   // "GAME OVER"

#define MESSAGE_ROW 6

typedef struct {
    u8 kind;
    u8 state;
    u16 x, y;
    i16 vx, vy;
    u8 timer;
    u8 hp;
} Enemy;

typedef struct {
    u8 life;  // 0: free
    u16 x, y; // top-left of the 6x6 spark
    i16 vx, vy;
} Bolt;

typedef struct {
    u16 life;  // 0: free
    u8 x, y;   // top-left of the 8x8 crystal
} Gem;

static Enemy enemies[MAX_ENEMIES];
static Bolt bolts[MAX_BOLTS];
static Gem gems[MAX_GEMS];

static u16 player_x, player_y;
static u8 facing;        // 0 east, counter-clockwise in eighths
static u8 moving;
static u8 invulnerable;  // frames left
static u8 dash_timer, dash_cooldown, fire_cooldown;
static i16 dash_vx, dash_vy;

static u16 score;
static u8 lives, flares, wave;
static u8 phase, phase_timer;
static u8 to_spawn, spawn_timer;
static u8 flash_timer;
static u8 ceiling_x;
static u8 status_dirty;
static u8 saved_row[20];  // the floor under the message row

// Eight directions of 16/16 pixel length, east first, counter-clockwise.
static const i8 dir_x[8] = {16, 11, 0, -11, -16, -11, 0, 11};
static const i8 dir_y[8] = {0, -11, -16, -11, 0, 11, 16, 11};
// Direction of each d-pad combination (right, left, up, down bits); 8 = none.
static const u8 dpad_dir[16] = {8, 0, 4, 8, 2, 1, 3, 2, 6, 7, 5, 6, 8, 0, 4, 8};

// Where the gates let brackles in, and which way they come.
static const u8 gate_x[4] = {72, 72, ARENA_LEFT, ARENA_RIGHT};
static const u8 gate_y[4] = {ARENA_TOP, ARENA_BOTTOM, 64, 64};
static const u8 gate_dir[4] = {6, 2, 0, 4};

static i16 scale(i8 v, u8 speed) {
    return ((i16)v * speed) >> 4;
}

// ---------------------------------------------------------------- the cave

static void build_cave(void) {
    u8 x, y;
    u8 *m, *a;
    set_wram_bank(STAGE_BANK);
    for (y = 0; y < 32; ++y) {
        m = STAGE_MAP + (u16)y * 32;
        a = STAGE_ATTR + (u16)y * 32;
        for (x = 0; x < 32; ++x) {
            u8 tile, pal;
            if (y < 2) {  // the far ceiling, a pattern four tiles wide
                tile = BG_TILE(CEILING) + y * 4 + (x & 3);
                pal = PAL_CEILING;
            } else if (y == 2 || y == 15 || x == 0 || x >= 19 || y > 15) {
                tile = BG_TILE(ROCK_A) + rand8() % 3;
                pal = PAL_ROCK;
            } else {
                const u8 r = rand8();
                tile = r < 20 ? BG_TILE(FLOOR_A) : r < 40 ? BG_TILE(FLOOR_B) : BG_TILE(FLOOR_C);
                pal = PAL_FLOOR;
            }
            m[x] = tile;
            a[x] = pal;
        }
    }
    // Gates in the middle of each wall.
    for (x = 0; x < 2; ++x) {
        STAGE_MAP[2 * 32 + 9 + x] = BG_TILE(GATE_H) + x;
        STAGE_MAP[15 * 32 + 9 + x] = BG_TILE(GATE_H) + x;
        STAGE_MAP[(8 + x) * 32 + 0] = BG_TILE(GATE_V) + x;
        STAGE_MAP[(8 + x) * 32 + 19] = BG_TILE(GATE_V) + x;
        STAGE_ATTR[2 * 32 + 9 + x] = PAL_GATE;
        STAGE_ATTR[15 * 32 + 9 + x] = PAL_GATE;
        STAGE_ATTR[(8 + x) * 32 + 0] = PAL_GATE;
        STAGE_ATTR[(8 + x) * 32 + 19] = PAL_GATE;
    }
    // Crystal clusters in the corners (they shimmer through tile updates).
    STAGE_MAP[3 * 32 + 1] = BG_TILE(CRYSTAL);
    STAGE_MAP[3 * 32 + 18] = BG_TILE(CRYSTAL);
    STAGE_MAP[14 * 32 + 1] = BG_TILE(CRYSTAL);
    STAGE_MAP[14 * 32 + 18] = BG_TILE(CRYSTAL);
    STAGE_ATTR[3 * 32 + 1] = PAL_CRYSTAL;
    STAGE_ATTR[3 * 32 + 18] = PAL_CRYSTAL | BG_ATTR_FLIP_X;
    STAGE_ATTR[14 * 32 + 1] = PAL_CRYSTAL;
    STAGE_ATTR[14 * 32 + 18] = PAL_CRYSTAL | BG_ATTR_FLIP_X;
    for (x = 0; x < 20; ++x) saved_row[x] = STAGE_MAP[MESSAGE_ROW * 32 + x];
    set_wram_bank(SHADOW_OAM_BANK);
}

// The status bar in the window: score and best on top, lives, flares and wave below.
static void build_status(void) {
    u8 x;
    for (x = 0; x < 32; ++x) {
        put_tile(VRAM_MAP1, x, 0, T_BLANK);
        put_tile(VRAM_MAP1, x, 1, T_BLANK);
    }
    put_text(VRAM_MAP1, 0, 0, "SCORE 00000 HI 00000");
    put_text(VRAM_MAP1, 12, 1, "WAVE 00");
    if (is_cgb) {  // the window's attributes: text palette
        VBK_REG = 1;
        for (x = 0; x < 64; ++x) VRAM_MAP1[x] = PAL_TEXT;
        VBK_REG = 0;
    }
}

// Queues the parts of the status bar that changed; what does not fit in this
// frame's queue stays marked for the next one.
static void update_status(void) {
    char text[21];
    u8 i;
    if (status_dirty & 1) {
        u16 best = score_table[0].score;
        if (score > best) best = score;
        format_number(text, score, 5);
        text[5] = ' ';
        text[6] = 'H';
        text[7] = 'I';
        text[8] = ' ';
        format_number(text + 9, best, 5);
        if (queue_text(VRAM_MAP1, 6, 0, text)) status_dirty &= (u8)~1;
    }
    if (status_dirty & 2) {
        for (i = 0; i < 9; ++i) text[i] = ' ';
        for (i = 0; i < lives && i < 5; ++i) text[i] = (char)T_HEART;
        for (i = 0; i < flares; ++i) text[6 + i] = (char)T_FLARE;
        format_number(text + 9, wave, 2);
        if (queue_tiles(VRAM_MAP1, 0, 1, (const u8*)text, 9) && queue_tiles(VRAM_MAP1, 17, 1, (const u8*)text + 9, 2))
            status_dirty &= (u8)~2;
    }
}

static void show_message(const char* text) {
    u8 n = 0;
    while (text[n]) ++n;
    queue_tiles(VRAM_MAP0, 0, MESSAGE_ROW, saved_row, 20);
    queue_text(VRAM_MAP0, (20 - n) >> 1, MESSAGE_ROW, text);
}

static void clear_message(void) {
    queue_tiles(VRAM_MAP0, 0, MESSAGE_ROW, saved_row, 20);
}

static void add_score(u8 points) {
    score = score > 65535u - points ? 65535u : score + points;
    status_dirty |= 1;
}

// ---------------------------------------------------------------- waves

static void start_wave(void) {
    char text[8] = "WAVE 00";
    ++wave;
    to_spawn = wave < 8 ? 4 + wave * 2 : 20;
    spawn_timer = 30;
    phase = PHASE_INTRO;
    phase_timer = 90;
    format_number(text + 5, wave, 2);
    show_message(text);
    sfx_play(SFX_WAVE);
    status_dirty |= 2;
}

static u8 alive_count(void) {
    u8 i, n = 0;
    for (i = 0; i < MAX_ENEMIES; ++i) {
        if (enemies[i].state == ST_SPAWN || enemies[i].state == ST_ALIVE) ++n;
    }
    return n;
}

static u8 enemy_speed(u8 kind) {
    u8 s = kind == KIND_BEETLE ? 7 + (wave >> 1) : kind == KIND_THORNLING ? 20 + wave : 11 + wave;
    if (difficulty == 0) s -= 2;
    if (difficulty == 2) s += 4;
    return s > 40 ? 40 : s;
}

static void spawn_enemy(void) {
    u8 i, gate, kind;
    const u8 r = rand8();
    Enemy* e = 0;
    for (i = 0; i < MAX_ENEMIES; ++i) {
        if (enemies[i].state == ST_NONE) {
            e = &enemies[i];
            break;
        }
    }
    if (!e) return;
    kind = KIND_BRACKLE;
    if (wave >= 2 && r < 80) kind = KIND_BEETLE;
    if (wave >= 4 && r >= 200) kind = KIND_THORNLING;
    gate = rand8() & 3;
    e->kind = kind;
    e->state = ST_SPAWN;
    e->timer = SPAWN_FRAMES;
    e->x = FP(gate_x[gate]);
    e->y = FP(gate_y[gate]);
    e->hp = kind == KIND_BEETLE ? 2 : 1;
    // Into the cave, turned a little to one side.
    i = (gate_dir[gate] + (rand8() & 1 ? 1 : 7)) & 7;
    e->vx = scale(dir_x[i], enemy_speed(kind));
    e->vy = scale(dir_y[i], enemy_speed(kind));
    --to_spawn;
}

static void kill_enemy(Enemy* e) {
    u8 i;
    e->state = ST_DYING;
    e->timer = DYING_FRAMES;
    add_score(e->kind == KIND_BRACKLE ? 10 : e->kind == KIND_BEETLE ? 20 : 30);
    sfx_play(SFX_BURST);
    if (rand8() < 90) {
        for (i = 0; i < MAX_GEMS; ++i) {
            if (!gems[i].life) {
                gems[i].life = GEM_LIFE;
                gems[i].x = PX(e->x) + 4;
                gems[i].y = PX(e->y) + 4;
                break;
            }
        }
    }
}

// ---------------------------------------------------------------- movement

// Moves a 16x16 body and bounces it off the cave walls.
static void move_body(u16* x, u16* y, i16* vx, i16* vy) {
    *x += *vx;
    *y += *vy;
    if ((i16)*x < (i16)FP(ARENA_LEFT)) {
        *x = FP(ARENA_LEFT);
        *vx = -*vx;
    } else if (*x > FP(ARENA_RIGHT)) {
        *x = FP(ARENA_RIGHT);
        *vx = -*vx;
    }
    if (*y < FP(ARENA_TOP)) {
        *y = FP(ARENA_TOP);
        *vy = -*vy;
    } else if (*y > FP(ARENA_BOTTOM)) {
        *y = FP(ARENA_BOTTOM);
        *vy = -*vy;
    }
}

static u8 overlaps_player(u8 x, u8 y, u8 w, u8 h) {
    const u8 px = PX(player_x) + 3, py = PX(player_y) + 3;
    return x < px + 10 && px < x + w && y < py + 10 && py < y + h;
}

static void hurt_player(void) {
    if (invulnerable || dash_timer || phase >= PHASE_DEAD) return;
    --lives;
    status_dirty |= 2;
    rumble(20);
    sfx_play(SFX_HURT);
    if (lives == 0) {
        phase = PHASE_DEAD;
        phase_timer = 90;
        music_play(MUSIC_NONE);
    } else {
        invulnerable = INVULNERABLE_FRAMES;
    }
}

static void update_player(void) {
    const u8 d = dpad_dir[keys & KEY_DPAD];
    u8 i;
    if (invulnerable) --invulnerable;
    if (dash_cooldown) --dash_cooldown;
    if (fire_cooldown) --fire_cooldown;
    moving = d < 8;
    if (moving) facing = d;

    if (dash_timer) {
        --dash_timer;
        player_x += dash_vx;
        player_y += dash_vy;
    } else if (moving) {
        const u8 speed = 24;
        player_x += scale(dir_x[d], speed);
        player_y += scale(dir_y[d], speed);
    }
    if ((i16)player_x < (i16)FP(ARENA_LEFT)) player_x = FP(ARENA_LEFT);
    if (player_x > FP(ARENA_RIGHT)) player_x = FP(ARENA_RIGHT);
    if (player_y < FP(ARENA_TOP)) player_y = FP(ARENA_TOP);
    if (player_y > FP(ARENA_BOTTOM)) player_y = FP(ARENA_BOTTOM);

    if ((keys_pressed & KEY_B) && !dash_cooldown) {
        dash_timer = DASH_FRAMES;
        dash_cooldown = DASH_COOLDOWN;
        dash_vx = scale(dir_x[facing], 56);
        dash_vy = scale(dir_y[facing], 56);
        sfx_play(SFX_DASH);
    }
    if ((keys & KEY_A) && !fire_cooldown) {
        for (i = 0; i < MAX_BOLTS; ++i) {
            Bolt* b = &bolts[i];
            if (b->life) continue;
            b->life = BOLT_LIFE;
            b->x = player_x + FP(5);
            b->y = player_y + FP(5);
            b->vx = scale(dir_x[facing], 64);
            b->vy = scale(dir_y[facing], 64);
            fire_cooldown = FIRE_COOLDOWN;
            sfx_play(SFX_SHOOT);
            break;
        }
    }
    if ((keys_pressed & KEY_SELECT) && flares && !flash_timer) {
        --flares;
        status_dirty |= 2;
        flash_timer = 24;
        sfx_play(SFX_FLARE);
        for (i = 0; i < MAX_ENEMIES; ++i) {
            if (enemies[i].state == ST_ALIVE || enemies[i].state == ST_SPAWN) kill_enemy(&enemies[i]);
        }
    }
}

static void update_bolts(void) {
    u8 i, j;
    for (i = 0; i < MAX_BOLTS; ++i) {
        Bolt* b = &bolts[i];
        u8 bx, by;
        if (!b->life) continue;
        --b->life;
        b->x += b->vx;
        b->y += b->vy;
        bx = PX(b->x);
        by = PX(b->y);
        if ((i16)b->x < (i16)FP(ARENA_LEFT) || bx > ARENA_RIGHT + 10 || by < ARENA_TOP || by > ARENA_BOTTOM + 10) {
            b->life = 0;
            continue;
        }
        for (j = 0; j < MAX_ENEMIES; ++j) {
            Enemy* e = &enemies[j];
            u8 ex, ey;
            if (e->state != ST_ALIVE) continue;
            ex = PX(e->x);
            ey = PX(e->y);
            if (bx + 6 > ex + 2 && bx < ex + 14 && by + 6 > ey + 2 && by < ey + 14) {
                b->life = 0;
                if (--e->hp == 0) {
                    kill_enemy(e);
                } else {
                    sfx_play(SFX_HIT);
                    e->vx = -e->vx;  // knocked back
                    e->vy = -e->vy;
                }
                break;
            }
        }
    }
}

static void update_enemies(void) {
    u8 i;
    for (i = 0; i < MAX_ENEMIES; ++i) {
        Enemy* e = &enemies[i];
        switch (e->state) {
        case ST_SPAWN:
            if (--e->timer == 0) e->state = ST_ALIVE;
            break;
        case ST_DYING:
            if (--e->timer == 0) e->state = ST_NONE;
            break;
        case ST_ALIVE:
            ++e->timer;
            if (e->kind == KIND_BEETLE && (e->timer & 15) == 0) {
                // Turn toward Vorlix.
                const u8 ex = PX(e->x), ey = PX(e->y), px = PX(player_x), py = PX(player_y);
                u8 k = (px > ex + 4 ? 1 : 0) | (px + 4 < ex ? 2 : 0) | (py + 4 < ey ? 4 : 0) | (py > ey + 4 ? 8 : 0);
                k = dpad_dir[k];
                if (k < 8) {
                    e->vx = scale(dir_x[k], enemy_speed(KIND_BEETLE));
                    e->vy = scale(dir_y[k], enemy_speed(KIND_BEETLE));
                }
            } else if (e->kind == KIND_THORNLING && (e->timer & 31) == 0 && rand8() < 100) {
                const u8 k = rand8() & 7;
                e->vx = scale(dir_x[k], enemy_speed(KIND_THORNLING));
                e->vy = scale(dir_y[k], enemy_speed(KIND_THORNLING));
            }
            move_body(&e->x, &e->y, &e->vx, &e->vy);
            if (phase == PHASE_FIGHT || phase == PHASE_INTRO) {
                if (overlaps_player(PX(e->x) + 2, PX(e->y) + 2, 12, 12)) hurt_player();
            }
            break;
        }
    }
}

static void update_gems(void) {
    u8 i;
    for (i = 0; i < MAX_GEMS; ++i) {
        Gem* g = &gems[i];
        if (!g->life) continue;
        --g->life;
        if (phase < PHASE_DEAD && overlaps_player(g->x, g->y, 8, 8)) {
            g->life = 0;
            add_score(50);
            sfx_play(SFX_PICKUP);
        }
    }
}

// ---------------------------------------------------------------- drawing

static void put_body(u16 x, u16 y, u8 tile, u8 attr) {
    const u8 sx = PX(x) + 8, sy = PX(y) + 16;
    if (attr & OAM_FLIP_X) {
        oam_put(sy, sx, tile + 2, attr);
        oam_put(sy, sx + 8, tile, attr);
    } else {
        oam_put(sy, sx, tile, attr);
        oam_put(sy, sx + 8, tile + 2, attr);
    }
}

static void draw(void) {
    u8 i;
    const u8 f = frame_count;
    oam_begin();
    if (phase == PHASE_DEAD || phase == PHASE_OVER) {
        if (phase == PHASE_DEAD) {
            put_body(player_x, player_y, (phase_timer & 8) ? OBJ_TILE(BOOM_0) : OBJ_TILE(BOOM_1), OPAL_BURST);
        }
    } else if (!(invulnerable & 4)) {
        const u8 frame = moving && (f & 8) ? 4 : 0;
        const u8 flip = facing >= 3 && facing <= 5 ? OAM_FLIP_X : 0;
        put_body(player_x, player_y, OBJ_TILE(VORLIX_0) + frame, OPAL_VORLIX | flip);
        if (dash_timer) {  // sparks left behind
            oam_put(PX(player_y - dash_vy * 3) + 17, PX(player_x - dash_vx * 3) + 13, OBJ_TILE(SPARK), OPAL_BOLT);
            oam_put(PX(player_y - dash_vy * 6) + 17, PX(player_x - dash_vx * 6) + 13, OBJ_TILE(SPARK), OPAL_BOLT);
        }
    }
    for (i = 0; i < MAX_BOLTS; ++i) {
        if (bolts[i].life) oam_put(PX(bolts[i].y) + 12, PX(bolts[i].x) + 7, OBJ_TILE(BOLT), OPAL_BOLT);
    }
    for (i = 0; i < MAX_ENEMIES; ++i) {
        const Enemy* e = &enemies[i];
        u8 tile, attr;
        if (e->state == ST_NONE) continue;
        if (e->state == ST_SPAWN) {
            static const u8 spin[4] = {0, OAM_FLIP_X, OAM_FLIP_X | OAM_FLIP_Y, OAM_FLIP_Y};
            if ((e->timer & 2) && e->timer < 16) continue;  // flickers before it opens
            put_body(e->x, e->y, OBJ_TILE(PORTAL), OPAL_PORTAL | spin[(f >> 2) & 3]);
            continue;
        }
        if (e->state == ST_DYING) {
            put_body(e->x, e->y, e->timer > DYING_FRAMES / 2 ? OBJ_TILE(BOOM_0) : OBJ_TILE(BOOM_1), OPAL_BURST);
            continue;
        }
        if (e->kind == KIND_BEETLE) {
            tile = OBJ_TILE(BEETLE_0);
            attr = OPAL_BEETLE | OAM_DMG_PAL1 | (e->vx < 0 ? OAM_FLIP_X : 0);
        } else {
            tile = OBJ_TILE(BRACKLE_0);
            attr = e->kind == KIND_THORNLING ? OPAL_THORN : (OPAL_BRACKLE | OAM_DMG_PAL1);
        }
        if ((f + i * 3) & 8) tile += 4;
        put_body(e->x, e->y, tile, attr);
    }
    for (i = 0; i < MAX_GEMS; ++i) {
        const Gem* g = &gems[i];
        if (!g->life || (g->life < 60 && (f & 4))) continue;
        oam_put(g->y + 14, g->x + 8, OBJ_TILE(GEM), OPAL_GEM);
    }
    oam_end();
}

// ---------------------------------------------------------------- the run

static void reset_game(void) {
    u8 i;
    for (i = 0; i < MAX_ENEMIES; ++i) enemies[i].state = ST_NONE;
    for (i = 0; i < MAX_BOLTS; ++i) bolts[i].life = 0;
    for (i = 0; i < MAX_GEMS; ++i) gems[i].life = 0;
    player_x = FP(72);
    player_y = FP(64);
    facing = 0;
    moving = 0;
    invulnerable = 60;
    dash_timer = dash_cooldown = fire_cooldown = 0;
    score = 0;
    lives = difficulty == 0 ? 5 : 3;
    flares = difficulty == 2 ? 1 : 2;
    wave = 0;
    flash_timer = 0;
    ceiling_x = 0;
    status_dirty = 3;
}

static void pause(void) {
    music_paused = 1;
    show_message("PAUSED");
    for (;;) {
        wait_frame();
        if (keys_pressed & KEY_START) break;
    }
    clear_message();
    music_paused = 0;
}

u8 play_run(void) __banked {
    u8 crystal_frame = 0;
    lcd_off();
    reset_game();
    build_cave();
    upload_stage_map((u8*)VRAM_MAP0);
    build_status();
    oam_clear();

    // Two splits: below the ceiling the cave stands still; above the status bar
    // the objects are switched off so that nothing is drawn over it.
    frame_scx = 0;
    raster_count = 2;
    raster_line[0] = 15;
    raster_reg[0] = REG_SCX;
    raster_val[0] = 0;
    raster_line[1] = 127;
    raster_reg[1] = REG_LCDC;
    screen_lcdc = LCDC_ON | LCDC_WIN_MAP_9C00 | LCDC_WIN_ON | LCDC_TILES_8000 | LCDC_OBJ_16 | LCDC_OBJ_ON | LCDC_BG_ON;
    raster_val[1] = screen_lcdc & (u8)~LCDC_OBJ_ON;
    WY_REG = 128;
    WX_REG = 7;
    lcd_on();
    music_paused = 0;
    if (music_enabled) music_play(MUSIC_PLAY);
    start_wave();

    for (;;) {
        wait_frame();
        // The flare's flash and the crystal shimmer (its HBlank copy starts now).
        if (flash_timer) {
            if (flash_timer == 24) request_flash(1);
            if (flash_timer == 16) request_flash(0);
            --flash_timer;
        }
        if ((frame_count & 7) == 0) {
            crystal_frame = (crystal_frame + 1) & 3;
            replace_tile(BG_TILE(CRYSTAL), ART_BANK, ART_CRYSTAL + (u16)crystal_frame * 16);
        }
        if ((frame_count & 1) == 0) frame_scx = ++ceiling_x;

        if ((keys_pressed & KEY_START) && phase < PHASE_DEAD) pause();

        switch (phase) {
        case PHASE_INTRO:
            if (--phase_timer == 0) {
                clear_message();
                phase = PHASE_FIGHT;
            }
            break;
        case PHASE_FIGHT:
            if (to_spawn) {
                const u8 max_alive = wave < 8 ? 2 + ((wave + 1) >> 1) : 6;
                if (spawn_timer) --spawn_timer;
                if (!spawn_timer && alive_count() < max_alive) {
                    spawn_enemy();
                    spawn_timer = wave < 9 ? 70 - wave * 5 : 25;
                    if (difficulty == 2) spawn_timer -= 10;
                }
            } else if (alive_count() == 0) {
                phase = PHASE_CLEAR;
                phase_timer = 100;
                add_score(wave < 10 ? wave * 25 : 250);
                if (flares < MAX_FLARES) ++flares;
                status_dirty |= 2;
                show_message("WAVE CLEAR!");
                sfx_play(SFX_CONFIRM);
            }
            break;
        case PHASE_CLEAR:
            if (--phase_timer == 0) start_wave();
            break;
        case PHASE_DEAD:
            if (--phase_timer == 0) {
                phase = PHASE_OVER;
                phase_timer = 240;
                show_message("GAME OVER");
                if (music_enabled) music_play(MUSIC_GAMEOVER);
            }
            break;
        case PHASE_OVER:
            --phase_timer;
            if (phase_timer == 0 || (phase_timer < 150 && (keys_pressed & (KEY_START | KEY_A)))) {
                last_score = score;
                last_wave = wave;
                scores_record_game();
                return scores_rank(score) < SCORE_ENTRIES ? SCREEN_NAME : SCREEN_TITLE;
            }
            break;
        }

        if (phase < PHASE_DEAD) {
            update_player();
            update_bolts();
            update_gems();
        }
        if (phase != PHASE_OVER) update_enemies();
        draw();
        if (status_dirty) update_status();
    }
}
