// Indexes of the I/O registers in the context's I/O array: FF00-FF7F at
// 0x00-0x7F, then IE at 0x80. Use these names, never raw numbers, for io[] and
// for the picture and sound units' register switches.
#pragma once

#include "core/types.h"

constexpr u32 GB_IO_SIZE = 129;  // FF00-FF7F, then IE at index 0x80

constexpr u8 GB_IO_P1 = 0x00;    // joypad
constexpr u8 GB_IO_SB = 0x01;    // serial data
constexpr u8 GB_IO_SC = 0x02;    // serial control
constexpr u8 GB_IO_DIV = 0x04;   // divider, upper byte of the internal counter
constexpr u8 GB_IO_TIMA = 0x05;  // timer counter
constexpr u8 GB_IO_TMA = 0x06;   // timer modulo
constexpr u8 GB_IO_TAC = 0x07;   // timer control
constexpr u8 GB_IO_IF = 0x0F;    // interrupt flags

// Sound unit.
constexpr u8 GB_IO_NR10 = 0x10;
constexpr u8 GB_IO_NR11 = 0x11;
constexpr u8 GB_IO_NR12 = 0x12;
constexpr u8 GB_IO_NR13 = 0x13;
constexpr u8 GB_IO_NR14 = 0x14;
constexpr u8 GB_IO_NR21 = 0x16;
constexpr u8 GB_IO_NR22 = 0x17;
constexpr u8 GB_IO_NR23 = 0x18;
constexpr u8 GB_IO_NR24 = 0x19;
constexpr u8 GB_IO_NR30 = 0x1A;
constexpr u8 GB_IO_NR31 = 0x1B;
constexpr u8 GB_IO_NR32 = 0x1C;
constexpr u8 GB_IO_NR33 = 0x1D;
constexpr u8 GB_IO_NR34 = 0x1E;
constexpr u8 GB_IO_NR41 = 0x20;
constexpr u8 GB_IO_NR42 = 0x21;
constexpr u8 GB_IO_NR43 = 0x22;
constexpr u8 GB_IO_NR44 = 0x23;
constexpr u8 GB_IO_NR50 = 0x24;
constexpr u8 GB_IO_NR51 = 0x25;
constexpr u8 GB_IO_NR52 = 0x26;
constexpr u8 GB_IO_WAVE = 0x30;      // wave RAM, FF30-FF3F
constexpr u8 GB_IO_WAVE_END = 0x3F;

// Picture unit.
constexpr u8 GB_IO_LCDC = 0x40;
constexpr u8 GB_IO_STAT = 0x41;
constexpr u8 GB_IO_SCY = 0x42;
constexpr u8 GB_IO_SCX = 0x43;
constexpr u8 GB_IO_LY = 0x44;
constexpr u8 GB_IO_LYC = 0x45;
constexpr u8 GB_IO_DMA = 0x46;
constexpr u8 GB_IO_BGP = 0x47;
constexpr u8 GB_IO_OBP0 = 0x48;
constexpr u8 GB_IO_OBP1 = 0x49;
constexpr u8 GB_IO_WY = 0x4A;
constexpr u8 GB_IO_WX = 0x4B;

// CGB registers.
constexpr u8 GB_IO_KEY0 = 0x4C;  // compatibility mode select
constexpr u8 GB_IO_KEY1 = 0x4D;  // speed switch
constexpr u8 GB_IO_VBK = 0x4F;   // VRAM bank
constexpr u8 GB_IO_BOOT = 0x50;  // boot ROM off
constexpr u8 GB_IO_HDMA1 = 0x51;
constexpr u8 GB_IO_HDMA2 = 0x52;
constexpr u8 GB_IO_HDMA3 = 0x53;
constexpr u8 GB_IO_HDMA4 = 0x54;
constexpr u8 GB_IO_HDMA5 = 0x55;
constexpr u8 GB_IO_RP = 0x56;    // infrared port
constexpr u8 GB_IO_BCPS = 0x68;  // background palette index
constexpr u8 GB_IO_BCPD = 0x69;  // background palette data
constexpr u8 GB_IO_OCPS = 0x6A;  // object palette index
constexpr u8 GB_IO_OCPD = 0x6B;  // object palette data
constexpr u8 GB_IO_OPRI = 0x6C;  // object priority mode
constexpr u8 GB_IO_SVBK = 0x70;  // WRAM bank
constexpr u8 GB_IO_FF72 = 0x72;  // undocumented read/write bytes
constexpr u8 GB_IO_FF73 = 0x73;
constexpr u8 GB_IO_FF74 = 0x74;
constexpr u8 GB_IO_FF75 = 0x75;
constexpr u8 GB_IO_PCM12 = 0x76;
constexpr u8 GB_IO_PCM34 = 0x77;

constexpr u8 GB_IO_IE = 0x80;    // interrupt enable (FFFF), kept after FF7F

// The bus address of a register of FF00-FF7F (switches over addresses use it:
// `case gb_io_address(GB_IO_LCDC):`).
constexpr u16 gb_io_address(u8 index) { return static_cast<u16>(0xFF00 | index); }

// Interrupt bits of IF and IE.
constexpr u8 GB_INT_VBLANK = 0x01;
constexpr u8 GB_INT_STAT = 0x02;
constexpr u8 GB_INT_TIMER = 0x04;
constexpr u8 GB_INT_SERIAL = 0x08;
constexpr u8 GB_INT_JOYPAD = 0x10;
