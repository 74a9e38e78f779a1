// A small cartridge of raster effects timed from the LY=LYC interrupt: with
// LYC = 88 and objects placed so that line 88 shows them only as 8x16 objects,
// each case switches LCDC bit 2 (8x16 objects) on at line 88 and off again in
// VBlank, and logs STAT (as read right away) and LY in work RAM. On the console
// the LCDC write lands in the line's OAM scan, so line 88 is drawn with 8x16
// objects. Shared by the program that writes the image for translation at build
// time and by the test that runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/cartridge_header.h"

namespace lyc_raster {

constexpr unsigned kLine = 88;  // LYC
constexpr std::uint8_t kObjectY = kLine + 6;  // line 88 is row 10: only an 8x16 object reaches it
constexpr std::uint8_t kObjectX[] = {20, 52, 84, 116, 148};
constexpr std::size_t kObjectCount = sizeof kObjectX;
constexpr std::uint8_t kObjectTile = 2;  // tile 2 in colour 1, tile 3 (its lower half) in colour 3

constexpr std::uint16_t kLog = 0xC000;      // (STAT, LY) pairs, one per interrupt or wake-up
constexpr std::uint16_t kRamLoop = 0xD000;  // where the work-RAM case runs its loop
constexpr std::uint16_t kSetup = 0x0200;
constexpr std::uint16_t kClearMap = 0x0280;
constexpr std::uint16_t kObjects = 0x02C0;
constexpr std::uint16_t kRamLoopSource = 0x0300;

// How a case waits for line 88.
enum class Wait {
    HaltHandler,  // EI; HALT: the STAT handler at 0048 sets LCDC bit 2 (SET 2,(HL))
    HaltInRam,    // in work RAM (the stub executors' code), DI; HALT: the loop itself sets it
    OamAndLyc,    // the mode-2 source enabled as well: the handler runs once for every line
};

struct Case {
    const char* name;
    Wait wait;
    std::uint8_t stat;    // STAT interrupt sources
    std::uint16_t entry;
    bool log_in_hl;       // the log pointer is HL (else DE)
    bool draws_raster;    // LCDC bit 2 goes on at line 88 and off in VBlank
};

inline const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"halt_handler", Wait::HaltHandler, 0x40, 0x0400, false, true},
        {"halt_in_work_ram", Wait::HaltInRam, 0x40, 0x0480, true, true},
        {"oam_and_lyc", Wait::OamAndLyc, 0x60, 0x0500, false, false},
    };
    return table;
}

inline std::uint8_t lo(unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); }
inline std::uint8_t hi(unsigned v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }

namespace detail {

// The STAT handler at 0048. STAT is read first; the LCDC write lands 44 cycles
// after the handler starts (64 after the request is taken), within the OAM scan
// when the request came at its start. The log pointer is DE.
inline std::vector<std::uint8_t> handler() {
    return {0xF0, 0x41,        // LDH A,(41): STAT
            0x47,              // LD B,A
            0x21, 0x40, 0xFF,  // LD HL,FF40
            0xCB, 0xD6,        // SET 2,(HL): 8x16 objects
            0x78,              // LD A,B
            0x12, 0x13,        // LD (DE),A; INC DE
            0xF0, 0x44,        // LDH A,(44): LY
            0x12, 0x13,        // LD (DE),A; INC DE
            0xD9};             // RETI
}

// The set-up, called with the STAT sources in C: LCD off in VBlank; tiles 0-3
// (0 and 1 blank, 2 in colour 1, 3 in colour 3), the background map (both banks
// on CGB) all tile 0, OAM cleared and the objects placed; palettes E4, no scroll,
// LYC 88, the sources, IE = STAT, both log pointers at the log; LCD on with the
// background, 8x8 objects, tiles at 8000 and the map at 9800.
inline std::vector<std::uint8_t> setup() {
    return {
        0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA,  // wait: LDH A,(44); CP 144; JR NZ,wait
        0xAF, 0xE0, 0x40,                    // XOR A; LDH (40),A: LCD off
        0x21, 0x00, 0x80, 0x06, 0x40,        // LD HL,8000; LD B,64
        0x22, 0x05, 0x20, 0xFC,              // clear: LD (HL+),A; DEC B; JR NZ,clear
        0x21, 0x20, 0x80, 0x06, 0x08,        // LD HL,8020; LD B,8
        0x3E, 0xFF, 0x22, 0xAF, 0x22,        // tile 2: LD A,FF; LD (HL+),A; XOR A; LD (HL+),A
        0x05, 0x20, 0xF8,                    // DEC B; JR NZ,tile 2
        0x06, 0x10, 0x3E, 0xFF,              // LD B,16; LD A,FF
        0x22, 0x05, 0x20, 0xFC,              // tile 3: LD (HL+),A; DEC B; JR NZ,tile 3
        0x3E, 0x01, 0xE0, 0x4F,              // VBK = 1
        0xCD, lo(kClearMap), hi(kClearMap),  // CALL clear map
        0xAF, 0xE0, 0x4F,                    // VBK = 0
        0xCD, lo(kClearMap), hi(kClearMap),  // CALL clear map
        0x21, 0x00, 0xFE, 0x06, 0xA0, 0xAF,  // LD HL,FE00; LD B,160; XOR A
        0x22, 0x05, 0x20, 0xFC,              // clear OAM
        0x21, 0x00, 0xFE,                    // LD HL,FE00
        0x11, lo(kObjects), hi(kObjects),    // LD DE,objects
        0x06, static_cast<std::uint8_t>(kObjectCount * 4),  // LD B,bytes
        0x1A, 0x22, 0x13, 0x05, 0x20, 0xFA,  // copy: LD A,(DE); LD (HL+),A; INC DE; DEC B; JR NZ,copy
        0x3E, 0xE4, 0xE0, 0x47, 0xE0, 0x48, 0xE0, 0x49,  // BGP, OBP0, OBP1 = E4
        0xAF, 0xE0, 0x42, 0xE0, 0x43,        // SCY = SCX = 0
        0x3E, lo(kLine), 0xE0, 0x45,         // LYC
        0x79, 0xE0, 0x41,                    // LD A,C; LDH (41),A: the sources
        0x3E, 0x02, 0xE0, 0xFF,              // IE = STAT
        0x11, lo(kLog), hi(kLog),            // LD DE,log
        0x21, lo(kLog), hi(kLog),            // LD HL,log
        0x3E, 0x93, 0xE0, 0x40,              // LCDC = 93: LCD on
        0xC9};                               // RET
}

// Clears the map at 9800-9BFF in the selected bank.
inline std::vector<std::uint8_t> clear_map() {
    return {0x21, 0x00, 0x98,                          // LD HL,9800
            0xAF, 0x22, 0x7C, 0xFE, 0x9C, 0x20, 0xF9,  // loop: XOR A; LD (HL+),A; LD A,H; CP 9C; JR NZ,loop
            0xC9};
}

// The work-RAM loop, only instructions the stub executors run, HALT aside: with
// interrupts disabled HALT ends at the request without a service; STAT is read
// at once and logged with LY through HL, LCDC bit 2 is set, and in VBlank it is
// cleared again.
inline std::vector<std::uint8_t> ram_loop() {
    return {0xAF, 0xE0, 0x0F,                    // loop: XOR A; LDH (0F),A: IF = 0
            0x76,                                // HALT
            0xF0, 0x41, 0x22,                    // LDH A,(41); LD (HL+),A: STAT
            0xF0, 0x40, 0xF6, 0x04, 0xE0, 0x40,  // LCDC |= 4
            0xF0, 0x44, 0x22,                    // LDH A,(44); LD (HL+),A: LY
            0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA,  // wait: LDH A,(44); CP 144; JR NZ,wait
            0xF0, 0x40, 0xE6, 0xFB, 0xE0, 0x40,  // LCDC &= ~4
            0xC3, lo(kRamLoop), hi(kRamLoop)};   // JP loop
}

inline std::vector<std::uint8_t> prologue(std::uint8_t stat) {
    return {0xF3, 0x31, 0xFE, 0xDF,                // DI; LD SP,DFFE
            0x0E, stat,                            // LD C,sources
            0xCD, lo(kSetup), hi(kSetup)};         // CALL setup
}

inline std::vector<std::uint8_t> entry_code(const Case& c) {
    std::vector<std::uint8_t> code;
    switch (c.wait) {
        case Wait::HaltHandler: {
            code = prologue(c.stat);
            const std::vector<std::uint8_t> loop = {
                0xAF, 0xE0, 0x0F,                    // loop: IF = 0
                0xFB, 0x76, 0x00,                    // EI; HALT; NOP: the handler runs
                0xF3,                                // DI
                0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA,  // wait for line 144
                0xF0, 0x40, 0xE6, 0xFB, 0xE0, 0x40,  // LCDC &= ~4
                0x18, 0xEB};                         // JR loop
            code.insert(code.end(), loop.begin(), loop.end());
            break;
        }
        case Wait::HaltInRam: {
            const std::size_t length = ram_loop().size();
            code = {0xF3, 0x31, 0xFE, 0xDF,                             // DI; LD SP,DFFE
                    0x21, lo(kRamLoopSource), hi(kRamLoopSource),       // LD HL,source
                    0x11, lo(kRamLoop), hi(kRamLoop),                   // LD DE,D000
                    0x06, static_cast<std::uint8_t>(length),            // LD B,length
                    0x2A, 0x12, 0x13, 0x05, 0x20, 0xFA,                 // copy
                    0x0E, c.stat,                                       // LD C,sources
                    0xCD, lo(kSetup), hi(kSetup),                       // CALL setup
                    0xC3, lo(kRamLoop), hi(kRamLoop)};                  // JP D000
            break;
        }
        case Wait::OamAndLyc: {
            code = prologue(c.stat);
            const std::vector<std::uint8_t> loop = {0xAF, 0xE0, 0x0F,  // IF = 0
                                                    0xFB,              // EI
                                                    0x76, 0x00,        // loop: HALT; NOP
                                                    0x18, 0xFC};       // JR loop
            code.insert(code.end(), loop.begin(), loop.end());
            break;
        }
    }
    return code;
}

}  // namespace detail

// The whole 32 KiB image (no mapper, CGB features optional), checksums fixed.
inline std::vector<std::uint8_t> build_image() {
    std::vector<std::uint8_t> rom(0x8000, 0x00);
    auto put = [&](std::size_t at, const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) rom[at++] = b;
    };
    put(0x0048, detail::handler());
    put(0x0100, {0x00, 0xC3, lo(cases()[0].entry), hi(cases()[0].entry)});
    put(kSetup, detail::setup());
    put(kClearMap, detail::clear_map());
    for (std::size_t i = 0; i < kObjectCount; ++i) {
        put(kObjects + i * 4, {kObjectY, kObjectX[i], kObjectTile, 0x00});
    }
    put(kRamLoopSource, detail::ram_loop());
    for (const Case& c : cases()) put(c.entry, detail::entry_code(c));
    finish_header(rom, "LYC RASTER", 0x80);
    return rom;
}

// The translation roots: every case's entry.
inline std::string roots_text() {
    std::string text = "# Entries of the LY=LYC raster cases.\n";
    char line[16];
    for (const Case& c : cases()) {
        std::snprintf(line, sizeof line, "000:%04X\n", c.entry);
        text += line;
    }
    return text;
}

// The picture every case that draws the raster effect puts out once its loop
// runs, as colour indices (palettes E4, so DMG shades too): line y is row
// y - (Y - 16) of each object; above line 88 the objects are 8x8 (tile 2 only),
// from line 88 on 8x16 (rows 8-15 from tile 3).
inline std::vector<std::uint8_t> expected_frame() {
    std::vector<std::uint8_t> frame(160 * 144, 0);
    for (unsigned y = 0; y < 144; ++y) {
        const int row = static_cast<int>(y) - (static_cast<int>(kObjectY) - 16);
        const int height = y >= kLine ? 16 : 8;
        if (row < 0 || row >= height) continue;
        const std::uint8_t colour = row < 8 ? 1 : 3;
        for (std::uint8_t x0 : kObjectX) {
            for (int dx = 0; dx < 8; ++dx) frame[y * 160 + static_cast<unsigned>(x0 - 8 + dx)] = colour;
        }
    }
    return frame;
}

}  // namespace lyc_raster
