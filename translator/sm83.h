// SM83 instruction facts the translator needs, taken from the one SM83 table
// (core/sm83.h): lengths, control-flow class, undefined opcodes, mnemonics, and
// the static target of a decoded transfer.
#pragma once

#include <cstdint>

#include "core/sm83.h"

namespace tr {

using Flow = GBFlow;

struct OpInfo {
    std::uint8_t length;  // bytes, opcode included (CB-prefixed: 2)
    Flow flow;
};

// Facts about the base opcode.
inline OpInfo op_info(std::uint8_t opcode) {
    const GBOpcodeInfo& info = gb_sm83_info(opcode);
    return {info.length, info.flow};
}
inline bool is_trap_opcode(std::uint8_t opcode) { return gb_sm83_is_trap(opcode); }

// A decoded instruction at some address.
struct Insn {
    std::uint16_t address = 0;
    std::uint8_t bytes[3] = {0, 0, 0};
    std::uint8_t length = 1;
    Flow flow = Flow::None;

    std::uint16_t next() const { return static_cast<std::uint16_t>(address + length); }
    std::uint16_t imm16() const { return static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8)); }
    // Static target of JP, JR, CALL (and their conditional forms) and RST.
    bool has_static_target() const;
    std::uint16_t target() const;
    // Unconditional transfers that never continue at next().
    bool ends_flow() const;
    // The table row of the instruction: the CB page's for a CB-prefixed one.
    const GBOpcodeInfo& info() const {
        return bytes[0] == 0xCB ? gb_sm83_cb_info(bytes[1]) : gb_sm83_info(bytes[0]);
    }
};

// Condition field (bits 3-4) of a conditional transfer: 0 NZ, 1 Z, 2 NC, 3 C.
inline int condition_of(std::uint8_t opcode) { return gb_sm83_condition(opcode); }

// Readable mnemonic of a base opcode, for the generated comments and the tests.
inline const char* mnemonic_of(std::uint8_t opcode) { return gb_sm83_info(opcode).mnemonic; }

}  // namespace tr
