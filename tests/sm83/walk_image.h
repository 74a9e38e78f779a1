// The opcode walk image: every SM83 opcode at an address of its own, so that one
// build-time translation holds each instruction once. Base opcode op sits at
// 0x1000 + 8 op, CB opcode n (after its prefix) at 0x2000 + 8 n; its operand
// bytes follow, then undefined opcodes, which end every decode. The rest of the
// image is undefined opcodes too, so nothing else is translated.
#pragma once

#include <vector>

#include "core/sm83.h"
#include "core/types.h"

constexpr u32 kWalkImageSize = 0x8000;
constexpr u8 kWalkFill = 0xD3;        // undefined
constexpr u8 kWalkByte = 0x90;        // n: LDH reaches FF90 in HRAM
constexpr u8 kWalkOffset = 0x05;      // e: JR lands on filler, outside the translation
constexpr u16 kWalkWord = 0xC123;     // nn: work RAM for loads, stores, jumps and calls

constexpr u16 walk_address(bool cb, u8 opcode) {
    return static_cast<u16>((cb ? 0x2000 : 0x1000) + 8 * opcode);
}

// The instruction bytes of a slot: the opcode (or CB and the opcode) and its operand.
inline std::vector<u8> walk_bytes(bool cb, u8 opcode) {
    if (cb) return {0xCB, opcode};
    switch (gb_sm83_info(opcode).operand) {
        case GBOperand::Byte: return {opcode, kWalkByte};
        case GBOperand::Offset: return {opcode, kWalkOffset};
        case GBOperand::Word: return {opcode, static_cast<u8>(kWalkWord & 0xFF), static_cast<u8>(kWalkWord >> 8)};
        case GBOperand::None: break;
    }
    return {opcode};
}

inline std::vector<u8> walk_image() {
    std::vector<u8> image(kWalkImageSize, kWalkFill);
    const char title[] = "SM83WALK";
    for (unsigned i = 0; i + 1 < sizeof title; ++i) image[0x134 + i] = static_cast<u8>(title[i]);
    image[0x147] = 0x00;  // no mapper
    image[0x149] = 0x00;  // no cartridge RAM
    for (unsigned page = 0; page < 2; ++page) {
        for (unsigned op = 0; op < 256; ++op) {
            if (page == 0 && op == 0xCB) continue;  // the prefix: its page below
            const bool cb = page == 1;
            u16 at = walk_address(cb, static_cast<u8>(op));
            for (u8 b : walk_bytes(cb, static_cast<u8>(op))) image[at++] = b;
        }
    }
    return image;
}
