// SM83 instruction facts the translator needs: lengths, control-flow class,
// undefined opcodes and the static target of a transfer.
#pragma once

#include <cstdint>

namespace tr {

enum class Flow : std::uint8_t {
    None,      // falls through to the next instruction
    Jp,        // JP nn
    JpCc,      // JP cc,nn
    Jr,        // JR e
    JrCc,      // JR cc,e
    Call,      // CALL nn
    CallCc,    // CALL cc,nn
    Ret,       // RET
    RetCc,     // RET cc
    Reti,      // RETI
    Rst,       // RST n
    JpHl,      // JP HL
    Halt,      // HALT
    Stop,      // STOP (two bytes)
    Trap,      // one of the eleven undefined opcodes
};

struct OpInfo {
    std::uint8_t length;  // bytes, opcode included (CB-prefixed: 2)
    Flow flow;
};

// Facts about the base opcode.
OpInfo op_info(std::uint8_t opcode);
bool is_trap_opcode(std::uint8_t opcode);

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
};

// Condition field (bits 3-4) of a conditional transfer: 0 NZ, 1 Z, 2 NC, 3 C.
inline int condition_of(std::uint8_t opcode) { return (opcode >> 3) & 3; }

// Readable mnemonic, for the generated comments and the tests.
const char* mnemonic_of(std::uint8_t opcode);

}  // namespace tr
