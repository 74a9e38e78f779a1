// Console registers and memory map as the cartridge sees them.
#ifndef VORLIX_HW_H
#define VORLIX_HW_H

typedef unsigned char u8;
typedef signed char i8;
typedef unsigned int u16;
typedef signed int i16;

// Registers at FF00 + n, reached with LDH.
__sfr __at(0x00) P1_REG;     // joypad lines
__sfr __at(0x04) DIV_REG;
__sfr __at(0x05) TIMA_REG;
__sfr __at(0x06) TMA_REG;
__sfr __at(0x07) TAC_REG;
__sfr __at(0x0F) IF_REG;
__sfr __at(0x10) NR10_REG;
__sfr __at(0x11) NR11_REG;
__sfr __at(0x12) NR12_REG;
__sfr __at(0x13) NR13_REG;
__sfr __at(0x14) NR14_REG;
__sfr __at(0x16) NR21_REG;
__sfr __at(0x17) NR22_REG;
__sfr __at(0x18) NR23_REG;
__sfr __at(0x19) NR24_REG;
__sfr __at(0x1A) NR30_REG;
__sfr __at(0x1B) NR31_REG;
__sfr __at(0x1C) NR32_REG;
__sfr __at(0x1D) NR33_REG;
__sfr __at(0x1E) NR34_REG;
__sfr __at(0x20) NR41_REG;
__sfr __at(0x21) NR42_REG;
__sfr __at(0x22) NR43_REG;
__sfr __at(0x23) NR44_REG;
__sfr __at(0x24) NR50_REG;
__sfr __at(0x25) NR51_REG;
__sfr __at(0x26) NR52_REG;
__sfr __at(0x40) LCDC_REG;
__sfr __at(0x41) STAT_REG;
__sfr __at(0x42) SCY_REG;
__sfr __at(0x43) SCX_REG;
__sfr __at(0x44) LY_REG;
__sfr __at(0x45) LYC_REG;
__sfr __at(0x47) BGP_REG;
__sfr __at(0x48) OBP0_REG;
__sfr __at(0x49) OBP1_REG;
__sfr __at(0x4A) WY_REG;
__sfr __at(0x4B) WX_REG;
__sfr __at(0x4F) VBK_REG;    // colour console: VRAM bank
__sfr __at(0x51) HDMA1_REG;  // colour console: block copy source high
__sfr __at(0x52) HDMA2_REG;  //   source low
__sfr __at(0x53) HDMA3_REG;  //   destination high
__sfr __at(0x54) HDMA4_REG;  //   destination low
__sfr __at(0x55) HDMA5_REG;  //   length / mode / start
__sfr __at(0x68) BCPS_REG;   // colour console: background palette index
__sfr __at(0x69) BCPD_REG;
__sfr __at(0x6A) OCPS_REG;   // colour console: object palette index
__sfr __at(0x6B) OCPD_REG;
__sfr __at(0x70) SVBK_REG;   // colour console: WRAM bank at D000
__sfr __at(0xFF) IE_REG;

// Register offsets for the raster table (written as FF00 + offset).
#define REG_LCDC 0x40
#define REG_SCX 0x43
#define REG_BGP 0x47

#define LCDC_ON 0x80
#define LCDC_WIN_MAP_9C00 0x40
#define LCDC_WIN_ON 0x20
#define LCDC_TILES_8000 0x10
#define LCDC_BG_MAP_9C00 0x08
#define LCDC_OBJ_16 0x04
#define LCDC_OBJ_ON 0x02
#define LCDC_BG_ON 0x01

#define STAT_LYC_IRQ 0x40
#define STAT_MODE_MASK 0x03

#define IRQ_VBLANK 0x01
#define IRQ_STAT 0x02
#define IRQ_TIMER 0x04

// Mapper (MBC5) registers: written, never read.
#define MBC_RAM_ENABLE (*(volatile u8*)0x0000)
#define MBC_ROM_BANK_LOW (*(volatile u8*)0x2000)
#define MBC_ROM_BANK_HIGH (*(volatile u8*)0x3000)
#define MBC_RAM_BANK (*(volatile u8*)0x4000)
#define MBC_RUMBLE 0x08  // bit 3 of the RAM bank register drives the motor

#define VRAM_TILES ((volatile u8*)0x8000)
#define VRAM_MAP0 ((volatile u8*)0x9800)
#define VRAM_MAP1 ((volatile u8*)0x9C00)
#define SRAM ((volatile u8*)0xA000)

// The shadow copy of OAM lives at D000 in WRAM bank 1; the OAM-DMA routine in HRAM
// copies page D0 into OAM, so bank 1 must be mapped whenever that routine runs.
#define SHADOW_OAM ((volatile u8*)0xD000)
#define SHADOW_OAM_BANK 1

// Staging buffers in WRAM bank 2 (bank 1 on the monochrome console, which has no
// bank switching; the shadow OAM there stays clear of them).
#define STAGE_BANK 2
#define STAGE_MAP ((u8*)0xD400)    // 32 x 32 tile numbers
#define STAGE_ATTR ((u8*)0xD800)   // 32 x 32 colour-console attributes
#define STAGE_TILES ((u8*)0xD400)  // tile data built at run time (reuses the map area)

// Joypad bits as the game keeps them.
#define KEY_RIGHT 0x01
#define KEY_LEFT 0x02
#define KEY_UP 0x04
#define KEY_DOWN 0x08
#define KEY_A 0x10
#define KEY_B 0x20
#define KEY_SELECT 0x40
#define KEY_START 0x80
#define KEY_DPAD 0x0F

#endif
