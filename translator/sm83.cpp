#include "translator/sm83.h"

namespace tr {

bool is_trap_opcode(std::uint8_t op) {
    switch (op) {
        case 0xD3: case 0xDB: case 0xDD: case 0xE3: case 0xE4: case 0xEB:
        case 0xEC: case 0xED: case 0xF4: case 0xFC: case 0xFD:
            return true;
        default:
            return false;
    }
}

OpInfo op_info(std::uint8_t op) {
    if (is_trap_opcode(op)) return {1, Flow::Trap};
    switch (op) {
        // two-byte immediates
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x36: case 0x3E:
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
        case 0xE0: case 0xF0: case 0xE8: case 0xF8: case 0xCB:
            return {2, Flow::None};
        case 0x10: return {2, Flow::Stop};
        case 0x18: return {2, Flow::Jr};
        case 0x20: case 0x28: case 0x30: case 0x38: return {2, Flow::JrCc};
        // three-byte immediates
        case 0x01: case 0x11: case 0x21: case 0x31: case 0x08: case 0xEA: case 0xFA:
            return {3, Flow::None};
        case 0xC3: return {3, Flow::Jp};
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: return {3, Flow::JpCc};
        case 0xCD: return {3, Flow::Call};
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: return {3, Flow::CallCc};
        // one-byte transfers
        case 0xC9: return {1, Flow::Ret};
        case 0xC0: case 0xC8: case 0xD0: case 0xD8: return {1, Flow::RetCc};
        case 0xD9: return {1, Flow::Reti};
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            return {1, Flow::Rst};
        case 0xE9: return {1, Flow::JpHl};
        case 0x76: return {1, Flow::Halt};
        default:
            return {1, Flow::None};
    }
}

bool Insn::has_static_target() const {
    switch (flow) {
        case Flow::Jp: case Flow::JpCc: case Flow::Jr: case Flow::JrCc:
        case Flow::Call: case Flow::CallCc: case Flow::Rst:
            return true;
        default:
            return false;
    }
}

std::uint16_t Insn::target() const {
    switch (flow) {
        case Flow::Jr: case Flow::JrCc:
            return static_cast<std::uint16_t>(next() + static_cast<std::int8_t>(bytes[1]));
        case Flow::Rst:
            return static_cast<std::uint16_t>(bytes[0] & 0x38);
        default:
            return imm16();
    }
}

bool Insn::ends_flow() const {
    switch (flow) {
        case Flow::Jp: case Flow::Jr: case Flow::Call: case Flow::Ret: case Flow::Reti:
        case Flow::Rst: case Flow::JpHl: case Flow::Halt: case Flow::Stop: case Flow::Trap:
            return true;
        default:
            return false;
    }
}

const char* mnemonic_of(std::uint8_t op) {
    static const char* const names[256] = {
        "NOP", "LD BC,nn", "LD (BC),A", "INC BC", "INC B", "DEC B", "LD B,n", "RLCA",
        "LD (nn),SP", "ADD HL,BC", "LD A,(BC)", "DEC BC", "INC C", "DEC C", "LD C,n", "RRCA",
        "STOP", "LD DE,nn", "LD (DE),A", "INC DE", "INC D", "DEC D", "LD D,n", "RLA",
        "JR e", "ADD HL,DE", "LD A,(DE)", "DEC DE", "INC E", "DEC E", "LD E,n", "RRA",
        "JR NZ,e", "LD HL,nn", "LD (HL+),A", "INC HL", "INC H", "DEC H", "LD H,n", "DAA",
        "JR Z,e", "ADD HL,HL", "LD A,(HL+)", "DEC HL", "INC L", "DEC L", "LD L,n", "CPL",
        "JR NC,e", "LD SP,nn", "LD (HL-),A", "INC SP", "INC (HL)", "DEC (HL)", "LD (HL),n", "SCF",
        "JR C,e", "ADD HL,SP", "LD A,(HL-)", "DEC SP", "INC A", "DEC A", "LD A,n", "CCF",
        "LD B,B", "LD B,C", "LD B,D", "LD B,E", "LD B,H", "LD B,L", "LD B,(HL)", "LD B,A",
        "LD C,B", "LD C,C", "LD C,D", "LD C,E", "LD C,H", "LD C,L", "LD C,(HL)", "LD C,A",
        "LD D,B", "LD D,C", "LD D,D", "LD D,E", "LD D,H", "LD D,L", "LD D,(HL)", "LD D,A",
        "LD E,B", "LD E,C", "LD E,D", "LD E,E", "LD E,H", "LD E,L", "LD E,(HL)", "LD E,A",
        "LD H,B", "LD H,C", "LD H,D", "LD H,E", "LD H,H", "LD H,L", "LD H,(HL)", "LD H,A",
        "LD L,B", "LD L,C", "LD L,D", "LD L,E", "LD L,H", "LD L,L", "LD L,(HL)", "LD L,A",
        "LD (HL),B", "LD (HL),C", "LD (HL),D", "LD (HL),E", "LD (HL),H", "LD (HL),L", "HALT", "LD (HL),A",
        "LD A,B", "LD A,C", "LD A,D", "LD A,E", "LD A,H", "LD A,L", "LD A,(HL)", "LD A,A",
        "ADD B", "ADD C", "ADD D", "ADD E", "ADD H", "ADD L", "ADD (HL)", "ADD A",
        "ADC B", "ADC C", "ADC D", "ADC E", "ADC H", "ADC L", "ADC (HL)", "ADC A",
        "SUB B", "SUB C", "SUB D", "SUB E", "SUB H", "SUB L", "SUB (HL)", "SUB A",
        "SBC B", "SBC C", "SBC D", "SBC E", "SBC H", "SBC L", "SBC (HL)", "SBC A",
        "AND B", "AND C", "AND D", "AND E", "AND H", "AND L", "AND (HL)", "AND A",
        "XOR B", "XOR C", "XOR D", "XOR E", "XOR H", "XOR L", "XOR (HL)", "XOR A",
        "OR B", "OR C", "OR D", "OR E", "OR H", "OR L", "OR (HL)", "OR A",
        "CP B", "CP C", "CP D", "CP E", "CP H", "CP L", "CP (HL)", "CP A",
        "RET NZ", "POP BC", "JP NZ,nn", "JP nn", "CALL NZ,nn", "PUSH BC", "ADD n", "RST 00",
        "RET Z", "RET", "JP Z,nn", "CB", "CALL Z,nn", "CALL nn", "ADC n", "RST 08",
        "RET NC", "POP DE", "JP NC,nn", "undefined D3", "CALL NC,nn", "PUSH DE", "SUB n", "RST 10",
        "RET C", "RETI", "JP C,nn", "undefined DB", "CALL C,nn", "undefined DD", "SBC n", "RST 18",
        "LDH (n),A", "POP HL", "LD (C),A", "undefined E3", "undefined E4", "PUSH HL", "AND n", "RST 20",
        "ADD SP,e", "JP HL", "LD (nn),A", "undefined EB", "undefined EC", "undefined ED", "XOR n", "RST 28",
        "LDH A,(n)", "POP AF", "LD A,(C)", "DI", "undefined F4", "PUSH AF", "OR n", "RST 30",
        "LD HL,SP+e", "LD SP,HL", "LD A,(nn)", "EI", "undefined FC", "undefined FD", "CP n", "RST 38",
    };
    return names[op];
}

}  // namespace tr
