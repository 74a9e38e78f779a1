// A small cartridge that shows on its picture which console mode runs it: it
// draws columns of a tile in all four shades through the monochrome palette
// register and, only where the CGB-only registers answer (CGB mode), first sets
// its own colours for background palette 0. So the monochrome console shows its
// four shades, compatibility mode the colours chosen for its title, and CGB mode
// its own colours. The images differ only in their CGB flag (header byte 0x143).
// Shared by the program that writes the images for translation at build time and
// by the test that chooses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/cartridge_header.h"

namespace header_flag {

inline std::vector<std::uint8_t> build_image(std::uint8_t cgb_flag) {
    std::vector<std::uint8_t> rom(0x8000, 0x00);
    const std::uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // NOP; JP 0150
    for (std::size_t i = 0; i < sizeof entry; ++i) rom[0x100 + i] = entry[i];
    put_header_title(rom, "HEADER FLAG");
    rom[0x143] = cgb_flag;
    rom[0x147] = 0x00;  // no mapper
    rom[0x149] = 0x00;  // no RAM
    fix_header_checksum(rom);

    // Background palette 0 for CGB mode, RGB555 low byte first.
    const std::uint8_t colours[] = {0x1F, 0x7E, 0xE0, 0x03, 0x00, 0x7C, 0x1F, 0x00};
    for (std::size_t i = 0; i < sizeof colours; ++i) rom[0x200 + i] = colours[i];

    const std::uint8_t code[] = {
        0xF0, 0x44, 0xFE, 0x90, 0x38, 0xFA,  // wait: LDH A,(44); CP 90; JR C,wait
        0xAF, 0xE0, 0x40,                    // XOR A; LDH (40),A: LCD off in VBlank
        0x21, 0x00, 0x80, 0x06, 0x10,        // LD HL,8000; LD B,16
        0x22, 0x05, 0x20, 0xFC,              // clear: LD (HL+),A; DEC B; JR NZ,clear (tile 0 blank)
        0x06, 0x08,                          // LD B,8
        0x3E, 0x0F, 0x22, 0x3E, 0x33, 0x22,  // row: LD A,0F; LD (HL+),A; LD A,33; LD (HL+),A
        0x05, 0x20, 0xF7,                    // DEC B; JR NZ,row (tile 1: shades 0 0 2 2 1 1 3 3)
        0x21, 0x00, 0x98, 0x01, 0x00, 0x04,  // LD HL,9800; LD BC,0400
        0x7D, 0xE6, 0x01, 0x22,              // map: LD A,L; AND 1; LD (HL+),A
        0x0B, 0x78, 0xB1, 0x20, 0xF7,        // DEC BC; LD A,B; OR C; JR NZ,map (tiles 0 and 1 in turn)
        0xF0, 0x4D, 0xFE, 0xFF, 0x28, 0x0F,  // LDH A,(4D); CP FF; JR Z,shades: no CGB mode
        0x3E, 0x80, 0xE0, 0x68,              // LD A,80; LDH (68),A: palette 0 from its first byte
        0x21, 0x00, 0x02, 0x06, 0x08,        // LD HL,0200; LD B,8
        0x2A, 0xE0, 0x69, 0x05, 0x20, 0xFA,  // colour: LD A,(HL+); LDH (69),A; DEC B; JR NZ,colour
        0x3E, 0xE4, 0xE0, 0x47,              // shades: LD A,E4; LDH (47),A
        0x3E, 0x91, 0xE0, 0x40,              // LD A,91; LDH (40),A: LCD and background on
        0x18, 0xFE,                          // JR -2
    };
    for (std::size_t i = 0; i < sizeof code; ++i) rom[0x150 + i] = code[i];
    return rom;
}

}  // namespace header_flag
