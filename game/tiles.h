// Where the pictures of art.h land in VRAM. The font and the cave tiles are loaded
// as one run from tile 32 (so a character's code is its tile number); the logo
// letters are built at run time from tile 128; the objects start at tile 176.
#ifndef VORLIX_TILES_H
#define VORLIX_TILES_H

#include "art.h"
#include "hw.h"

#define BG_FIRST 32
#define BG_COUNT (ART_SOLID_INDEX + ART_SOLID_TILES)
#define BG_TILE(name) ((u8)(BG_FIRST + ART_##name##_INDEX))

#define LOGO_FIRST 128

#define OBJ_FIRST 176
#define OBJ_COUNT (ART_SPARK_INDEX + ART_SPARK_TILES - ART_VORLIX_0_INDEX)
#define OBJ_TILE(name) ((u8)(OBJ_FIRST + (ART_##name##_INDEX - ART_VORLIX_0_INDEX)))

#define T_BLANK BG_TILE(G20)
#define T_HEART BG_TILE(G5B)
#define T_FLARE BG_TILE(G5C)
#define T_CRYSTAL_ICON BG_TILE(G5D)

// Object attribute bits.
#define OAM_PRIORITY 0x80
#define OAM_FLIP_Y 0x40
#define OAM_FLIP_X 0x20
#define OAM_DMG_PAL1 0x10
#define OAM_VRAM_BANK1 0x08

// Background attribute bits (colour console, VRAM bank 1).
#define BG_ATTR_PRIORITY 0x80
#define BG_ATTR_FLIP_Y 0x40
#define BG_ATTR_FLIP_X 0x20

#endif
