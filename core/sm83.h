// The SM83 instruction set as one table: for each of the 256 base opcodes and the
// 256 CB-prefixed ones its mnemonic, length, operand, control flow, the way its
// time is charged (with where its memory accesses fall), its cycles when a
// condition fails and when it holds, the flags it affects, and which stub
// executors run it. The interpreter builds its cycle tables from it, the
// executors decode through it and the translator emits from it. Header-only and
// free of the runtime, so the translator can use it as it stands.
#pragma once

#include "core/types.h"

// Operand bytes after the opcode.
enum class GBOperand : u8 {
    None,
    Byte,    // n: an immediate byte (also STOP's second byte and the CB page's opcode)
    Offset,  // e: a signed byte (JR, ADD SP,e, LD HL,SP+e)
    Word,    // nn: a little-endian word
};

// Control flow of an instruction.
enum class GBFlow : u8 {
    None,    // falls through to the next instruction
    Jp,      // JP nn
    JpCc,    // JP cc,nn
    Jr,      // JR e
    JrCc,    // JR cc,e
    Call,    // CALL nn
    CallCc,  // CALL cc,nn
    Ret,     // RET
    RetCc,   // RET cc
    Reti,    // RETI
    Rst,     // RST n
    JpHl,    // JP HL
    Halt,    // HALT
    Stop,    // STOP (two bytes)
    Trap,    // one of the eleven opcodes the SM83 does not define
};

// How an instruction charges its time in the timed form that translated code and
// the shared timed helpers use (gb_sm83_timeline gives the gb_tick calls).
enum class GBTimedForm : u8 {
    Plain,     // the operation, then one tick of all its cycles
    Read,      // tick lead, bus read, tick 1
    Write,     // tick lead, bus write, tick 1
    Modify,    // tick lead, bus read, tick 1, bus write at once, tick the rest
    HlStep,    // LD A,(HL+-) and LD (HL+-),A: tick 4, tick 3, access, tick 1
    Pair16,    // INC rr and DEC rr: tick 4, OAM-corruption check, tick 4
    Push,      // tick 4, tick 4, tick 3, write, tick 1, tick 3, write, tick 1
    Pop,       // tick 4, tick 3, read, tick 1, tick 3, read, tick 1
    SpOffset,  // ADD SP,e and LD HL,SP+e: tick 7, operand read, tick the rest
    Jump,      // tick all but one cycle, pc set, tick 1
    Call,      // tick 12, the push with pc set before its last tick
    Ret,       // tick cycles - 12, the pop with pc set before its last tick, tick 4
    Rst,       // the push of a call with a lead of 8
    Halt,      // pc set, then the HALT step's tick
    Stop,      // pc set, STOP, tick 4
    Prefix,    // the CB prefix: the second byte chooses the instruction
    Trap,      // not translated; the interpreter reports it and ticks 4
};

// The data memory an instruction may touch (instruction fetches aside).
enum class GBMemory : u8 {
    None,
    Read,        // one bus read
    Write,       // one bus write (LD (nn),SP: two, before its time)
    Modify,      // a bus read and a write back
    StackRead,   // POP, RET, RETI, RET cc taken
    StackWrite,  // PUSH, CALL, CALL cc taken, RST
    Operand,     // ADD SP,e and LD HL,SP+e read their operand byte through the bus
    OamCheck,    // INC rr and DEC rr: no access, but the DMG OAM-corruption check
};

// Stub executors that run an opcode (GBOpcodeInfo::executors).
constexpr u8 GB_RAM_EXECUTOR = 0x01;   // work RAM, echo RAM and HRAM
constexpr u8 GB_HIGH_EXECUTOR = 0x02;  // FF00-FF7F

struct GBOpcodeInfo {
    const char* mnemonic;
    u8 length;               // bytes, opcode included (CB page: 2, the prefix included)
    GBOperand operand;
    GBFlow flow;
    GBTimedForm form;        // the only path, or the path when a condition fails
    GBTimedForm form_taken;  // the path when a condition holds (= form otherwise)
    GBMemory memory;
    u8 cycles;               // the only time, or the time when a condition fails
    u8 cycles_taken;         // the time when a condition holds (= cycles otherwise)
    u8 lead;                 // cycles before the single data access of Read, Write,
                             // Modify, HlStep and SpOffset; 0 for the others
    const char* flags;       // Z N H C: the letter when computed, 0 or 1 when forced,
                             // '-' when kept
    u8 executors;            // GB_RAM_EXECUTOR, GB_HIGH_EXECUTOR

    constexpr bool conditional() const {
        return flow == GBFlow::JpCc || flow == GBFlow::JrCc || flow == GBFlow::CallCc || flow == GBFlow::RetCc;
    }
    constexpr u8 cycles_of(bool taken) const { return taken ? cycles_taken : cycles; }
    constexpr GBTimedForm form_of(bool taken) const { return taken ? form_taken : form; }
};

namespace gb_sm83_detail {
using O = GBOperand;
using F = GBFlow;
using T = GBTimedForm;
using M = GBMemory;
constexpr u8 kRam = GB_RAM_EXECUTOR;
constexpr u8 kHigh = GB_HIGH_EXECUTOR;

// The base page, indexed by opcode. The CB prefix itself takes 4 cycles; the
// eleven undefined opcodes run as 4-cycle no-operations in the interpreter.
// clang-format off
inline constexpr GBOpcodeInfo kBase[256] = {
//           mnemonic      len operand   flow       form         taken        memory       cyc tkn lead flags  executors
    /* 00 */ {"NOP",          1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", kRam | kHigh},
    /* 01 */ {"LD BC,nn",     3, O::Word,   F::None,   T::Plain,    T::Plain,    M::None,       12, 12,  0, "----", 0},
    /* 02 */ {"LD (BC),A",    1, O::None,   F::None,   T::Write,    T::Write,    M::Write,       8,  8,  7, "----", 0},
    /* 03 */ {"INC BC",       1, O::None,   F::None,   T::Pair16,   T::Pair16,   M::OamCheck,    8,  8,  0, "----", 0},
    /* 04 */ {"INC B",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0H-", kRam},
    /* 05 */ {"DEC B",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1H-", kRam},
    /* 06 */ {"LD B,n",       2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "----", kRam},
    /* 07 */ {"RLCA",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "000C", 0},
    /* 08 */ {"LD (nn),SP",   3, O::Word,   F::None,   T::Plain,    T::Plain,    M::Write,      20, 20,  0, "----", 0},
    /* 09 */ {"ADD HL,BC",    1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "-0HC", 0},
    /* 0A */ {"LD A,(BC)",    1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "----", 0},
    /* 0B */ {"DEC BC",       1, O::None,   F::None,   T::Pair16,   T::Pair16,   M::OamCheck,    8,  8,  0, "----", 0},
    /* 0C */ {"INC C",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0H-", kRam},
    /* 0D */ {"DEC C",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1H-", kRam},
    /* 0E */ {"LD C,n",       2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "----", kRam},
    /* 0F */ {"RRCA",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "000C", 0},
    /* 10 */ {"STOP",         2, O::Byte,   F::Stop,   T::Stop,     T::Stop,     M::None,        4,  4,  0, "----", 0},
    /* 11 */ {"LD DE,nn",     3, O::Word,   F::None,   T::Plain,    T::Plain,    M::None,       12, 12,  0, "----", 0},
    /* 12 */ {"LD (DE),A",    1, O::None,   F::None,   T::Write,    T::Write,    M::Write,       8,  8,  7, "----", 0},
    /* 13 */ {"INC DE",       1, O::None,   F::None,   T::Pair16,   T::Pair16,   M::OamCheck,    8,  8,  0, "----", 0},
    /* 14 */ {"INC D",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0H-", kRam},
    /* 15 */ {"DEC D",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1H-", kRam},
    /* 16 */ {"LD D,n",       2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "----", kRam},
    /* 17 */ {"RLA",          1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "000C", 0},
    /* 18 */ {"JR e",         2, O::Offset, F::Jr,     T::Jump,     T::Jump,     M::None,       12, 12,  0, "----", kRam | kHigh},
    /* 19 */ {"ADD HL,DE",    1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "-0HC", 0},
    /* 1A */ {"LD A,(DE)",    1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "----", 0},
    /* 1B */ {"DEC DE",       1, O::None,   F::None,   T::Pair16,   T::Pair16,   M::OamCheck,    8,  8,  0, "----", 0},
    /* 1C */ {"INC E",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0H-", kRam},
    /* 1D */ {"DEC E",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1H-", kRam},
    /* 1E */ {"LD E,n",       2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "----", kRam},
    /* 1F */ {"RRA",          1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "000C", 0},
    /* 20 */ {"JR NZ,e",      2, O::Offset, F::JrCc,   T::Jump,     T::Jump,     M::None,        8, 12,  0, "----", kRam | kHigh},
    /* 21 */ {"LD HL,nn",     3, O::Word,   F::None,   T::Plain,    T::Plain,    M::None,       12, 12,  0, "----", 0},
    /* 22 */ {"LD (HL+),A",   1, O::None,   F::None,   T::HlStep,   T::HlStep,   M::Write,       8,  8,  7, "----", kRam},
    /* 23 */ {"INC HL",       1, O::None,   F::None,   T::Pair16,   T::Pair16,   M::OamCheck,    8,  8,  0, "----", 0},
    /* 24 */ {"INC H",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0H-", kRam},
    /* 25 */ {"DEC H",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1H-", kRam},
    /* 26 */ {"LD H,n",       2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "----", kRam},
    /* 27 */ {"DAA",          1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z-0C", 0},
    /* 28 */ {"JR Z,e",       2, O::Offset, F::JrCc,   T::Jump,     T::Jump,     M::None,        8, 12,  0, "----", kRam | kHigh},
    /* 29 */ {"ADD HL,HL",    1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "-0HC", 0},
    /* 2A */ {"LD A,(HL+)",   1, O::None,   F::None,   T::HlStep,   T::HlStep,   M::Read,        8,  8,  7, "----", kRam},
    /* 2B */ {"DEC HL",       1, O::None,   F::None,   T::Pair16,   T::Pair16,   M::OamCheck,    8,  8,  0, "----", 0},
    /* 2C */ {"INC L",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0H-", kRam},
    /* 2D */ {"DEC L",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1H-", kRam},
    /* 2E */ {"LD L,n",       2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "----", kRam},
    /* 2F */ {"CPL",          1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "-11-", 0},
    /* 30 */ {"JR NC,e",      2, O::Offset, F::JrCc,   T::Jump,     T::Jump,     M::None,        8, 12,  0, "----", kRam | kHigh},
    /* 31 */ {"LD SP,nn",     3, O::Word,   F::None,   T::Plain,    T::Plain,    M::None,       12, 12,  0, "----", 0},
    /* 32 */ {"LD (HL-),A",   1, O::None,   F::None,   T::HlStep,   T::HlStep,   M::Write,       8,  8,  7, "----", kRam},
    /* 33 */ {"INC SP",       1, O::None,   F::None,   T::Pair16,   T::Pair16,   M::OamCheck,    8,  8,  0, "----", 0},
    /* 34 */ {"INC (HL)",     1, O::None,   F::None,   T::Modify,   T::Modify,   M::Modify,     12, 12,  7, "Z0H-", 0},
    /* 35 */ {"DEC (HL)",     1, O::None,   F::None,   T::Modify,   T::Modify,   M::Modify,     12, 12,  7, "Z1H-", 0},
    /* 36 */ {"LD (HL),n",    2, O::Byte,   F::None,   T::Write,    T::Write,    M::Write,      12, 12, 11, "----", 0},
    /* 37 */ {"SCF",          1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "-001", 0},
    /* 38 */ {"JR C,e",       2, O::Offset, F::JrCc,   T::Jump,     T::Jump,     M::None,        8, 12,  0, "----", kRam | kHigh},
    /* 39 */ {"ADD HL,SP",    1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "-0HC", 0},
    /* 3A */ {"LD A,(HL-)",   1, O::None,   F::None,   T::HlStep,   T::HlStep,   M::Read,        8,  8,  7, "----", kRam},
    /* 3B */ {"DEC SP",       1, O::None,   F::None,   T::Pair16,   T::Pair16,   M::OamCheck,    8,  8,  0, "----", 0},
    /* 3C */ {"INC A",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0H-", kRam},
    /* 3D */ {"DEC A",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1H-", kRam},
    /* 3E */ {"LD A,n",       2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "----", kRam},
    /* 3F */ {"CCF",          1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "-00C", 0},
    /* 40 */ {"LD B,B",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", kRam},
    /* 41 */ {"LD B,C",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 42 */ {"LD B,D",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 43 */ {"LD B,E",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 44 */ {"LD B,H",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 45 */ {"LD B,L",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 46 */ {"LD B,(HL)",    1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "----", 0},
    /* 47 */ {"LD B,A",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 48 */ {"LD C,B",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 49 */ {"LD C,C",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 4A */ {"LD C,D",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 4B */ {"LD C,E",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 4C */ {"LD C,H",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 4D */ {"LD C,L",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 4E */ {"LD C,(HL)",    1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "----", 0},
    /* 4F */ {"LD C,A",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 50 */ {"LD D,B",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 51 */ {"LD D,C",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 52 */ {"LD D,D",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 53 */ {"LD D,E",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 54 */ {"LD D,H",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 55 */ {"LD D,L",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 56 */ {"LD D,(HL)",    1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "----", 0},
    /* 57 */ {"LD D,A",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 58 */ {"LD E,B",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 59 */ {"LD E,C",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 5A */ {"LD E,D",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 5B */ {"LD E,E",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 5C */ {"LD E,H",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 5D */ {"LD E,L",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 5E */ {"LD E,(HL)",    1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "----", 0},
    /* 5F */ {"LD E,A",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 60 */ {"LD H,B",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 61 */ {"LD H,C",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 62 */ {"LD H,D",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 63 */ {"LD H,E",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 64 */ {"LD H,H",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 65 */ {"LD H,L",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 66 */ {"LD H,(HL)",    1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "----", 0},
    /* 67 */ {"LD H,A",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 68 */ {"LD L,B",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 69 */ {"LD L,C",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 6A */ {"LD L,D",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 6B */ {"LD L,E",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 6C */ {"LD L,H",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 6D */ {"LD L,L",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 6E */ {"LD L,(HL)",    1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "----", 0},
    /* 6F */ {"LD L,A",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 70 */ {"LD (HL),B",    1, O::None,   F::None,   T::Write,    T::Write,    M::Write,       8,  8,  7, "----", 0},
    /* 71 */ {"LD (HL),C",    1, O::None,   F::None,   T::Write,    T::Write,    M::Write,       8,  8,  7, "----", 0},
    /* 72 */ {"LD (HL),D",    1, O::None,   F::None,   T::Write,    T::Write,    M::Write,       8,  8,  7, "----", 0},
    /* 73 */ {"LD (HL),E",    1, O::None,   F::None,   T::Write,    T::Write,    M::Write,       8,  8,  7, "----", 0},
    /* 74 */ {"LD (HL),H",    1, O::None,   F::None,   T::Write,    T::Write,    M::Write,       8,  8,  7, "----", 0},
    /* 75 */ {"LD (HL),L",    1, O::None,   F::None,   T::Write,    T::Write,    M::Write,       8,  8,  7, "----", 0},
    /* 76 */ {"HALT",         1, O::None,   F::Halt,   T::Halt,     T::Halt,     M::None,        4,  4,  0, "----", 0},
    /* 77 */ {"LD (HL),A",    1, O::None,   F::None,   T::Write,    T::Write,    M::Write,       8,  8,  7, "----", kRam},
    /* 78 */ {"LD A,B",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 79 */ {"LD A,C",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 7A */ {"LD A,D",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 7B */ {"LD A,E",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 7C */ {"LD A,H",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 7D */ {"LD A,L",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 7E */ {"LD A,(HL)",    1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "----", kRam},
    /* 7F */ {"LD A,A",       1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", 0},
    /* 80 */ {"ADD B",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 81 */ {"ADD C",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 82 */ {"ADD D",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 83 */ {"ADD E",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 84 */ {"ADD H",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 85 */ {"ADD L",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 86 */ {"ADD (HL)",     1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "Z0HC", 0},
    /* 87 */ {"ADD A",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 88 */ {"ADC B",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 89 */ {"ADC C",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 8A */ {"ADC D",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 8B */ {"ADC E",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 8C */ {"ADC H",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 8D */ {"ADC L",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 8E */ {"ADC (HL)",     1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "Z0HC", 0},
    /* 8F */ {"ADC A",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z0HC", 0},
    /* 90 */ {"SUB B",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 91 */ {"SUB C",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 92 */ {"SUB D",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 93 */ {"SUB E",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 94 */ {"SUB H",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 95 */ {"SUB L",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 96 */ {"SUB (HL)",     1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "Z1HC", 0},
    /* 97 */ {"SUB A",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 98 */ {"SBC B",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 99 */ {"SBC C",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 9A */ {"SBC D",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 9B */ {"SBC E",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 9C */ {"SBC H",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 9D */ {"SBC L",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* 9E */ {"SBC (HL)",     1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "Z1HC", 0},
    /* 9F */ {"SBC A",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* A0 */ {"AND B",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z010", 0},
    /* A1 */ {"AND C",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z010", 0},
    /* A2 */ {"AND D",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z010", 0},
    /* A3 */ {"AND E",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z010", 0},
    /* A4 */ {"AND H",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z010", 0},
    /* A5 */ {"AND L",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z010", 0},
    /* A6 */ {"AND (HL)",     1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "Z010", 0},
    /* A7 */ {"AND A",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z010", 0},
    /* A8 */ {"XOR B",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* A9 */ {"XOR C",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* AA */ {"XOR D",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* AB */ {"XOR E",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* AC */ {"XOR H",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* AD */ {"XOR L",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* AE */ {"XOR (HL)",     1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "Z000", 0},
    /* AF */ {"XOR A",        1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", kRam},
    /* B0 */ {"OR B",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* B1 */ {"OR C",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* B2 */ {"OR D",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* B3 */ {"OR E",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* B4 */ {"OR H",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* B5 */ {"OR L",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* B6 */ {"OR (HL)",      1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "Z000", 0},
    /* B7 */ {"OR A",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z000", 0},
    /* B8 */ {"CP B",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* B9 */ {"CP C",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* BA */ {"CP D",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* BB */ {"CP E",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* BC */ {"CP H",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* BD */ {"CP L",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* BE */ {"CP (HL)",      1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "Z1HC", 0},
    /* BF */ {"CP A",         1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "Z1HC", 0},
    /* C0 */ {"RET NZ",       1, O::None,   F::RetCc,  T::Jump,     T::Ret,      M::StackRead,   8, 20,  0, "----", kRam | kHigh},
    /* C1 */ {"POP BC",       1, O::None,   F::None,   T::Pop,      T::Pop,      M::StackRead,  12, 12,  0, "----", 0},
    /* C2 */ {"JP NZ,nn",     3, O::Word,   F::JpCc,   T::Jump,     T::Jump,     M::None,       12, 16,  0, "----", kRam | kHigh},
    /* C3 */ {"JP nn",        3, O::Word,   F::Jp,     T::Jump,     T::Jump,     M::None,       16, 16,  0, "----", kRam | kHigh},
    /* C4 */ {"CALL NZ,nn",   3, O::Word,   F::CallCc, T::Jump,     T::Call,     M::StackWrite, 12, 24,  0, "----", kRam | kHigh},
    /* C5 */ {"PUSH BC",      1, O::None,   F::None,   T::Push,     T::Push,     M::StackWrite, 16, 16,  0, "----", 0},
    /* C6 */ {"ADD n",        2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "Z0HC", 0},
    /* C7 */ {"RST 00",       1, O::None,   F::Rst,    T::Rst,      T::Rst,      M::StackWrite, 16, 16,  0, "----", kHigh},
    /* C8 */ {"RET Z",        1, O::None,   F::RetCc,  T::Jump,     T::Ret,      M::StackRead,   8, 20,  0, "----", kRam | kHigh},
    /* C9 */ {"RET",          1, O::None,   F::Ret,    T::Ret,      T::Ret,      M::StackRead,  16, 16,  0, "----", kRam | kHigh},
    /* CA */ {"JP Z,nn",      3, O::Word,   F::JpCc,   T::Jump,     T::Jump,     M::None,       12, 16,  0, "----", kRam | kHigh},
    /* CB */ {"CB",           2, O::Byte,   F::None,   T::Prefix,   T::Prefix,   M::None,        4,  4,  0, "----", 0},
    /* CC */ {"CALL Z,nn",    3, O::Word,   F::CallCc, T::Jump,     T::Call,     M::StackWrite, 12, 24,  0, "----", kRam | kHigh},
    /* CD */ {"CALL nn",      3, O::Word,   F::Call,   T::Call,     T::Call,     M::StackWrite, 24, 24,  0, "----", kRam | kHigh},
    /* CE */ {"ADC n",        2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "Z0HC", 0},
    /* CF */ {"RST 08",       1, O::None,   F::Rst,    T::Rst,      T::Rst,      M::StackWrite, 16, 16,  0, "----", kHigh},
    /* D0 */ {"RET NC",       1, O::None,   F::RetCc,  T::Jump,     T::Ret,      M::StackRead,   8, 20,  0, "----", kRam | kHigh},
    /* D1 */ {"POP DE",       1, O::None,   F::None,   T::Pop,      T::Pop,      M::StackRead,  12, 12,  0, "----", 0},
    /* D2 */ {"JP NC,nn",     3, O::Word,   F::JpCc,   T::Jump,     T::Jump,     M::None,       12, 16,  0, "----", kRam | kHigh},
    /* D3 */ {"undefined D3", 1, O::None,   F::Trap,   T::Trap,     T::Trap,     M::None,        4,  4,  0, "----", 0},
    /* D4 */ {"CALL NC,nn",   3, O::Word,   F::CallCc, T::Jump,     T::Call,     M::StackWrite, 12, 24,  0, "----", kRam | kHigh},
    /* D5 */ {"PUSH DE",      1, O::None,   F::None,   T::Push,     T::Push,     M::StackWrite, 16, 16,  0, "----", 0},
    /* D6 */ {"SUB n",        2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "Z1HC", 0},
    /* D7 */ {"RST 10",       1, O::None,   F::Rst,    T::Rst,      T::Rst,      M::StackWrite, 16, 16,  0, "----", kHigh},
    /* D8 */ {"RET C",        1, O::None,   F::RetCc,  T::Jump,     T::Ret,      M::StackRead,   8, 20,  0, "----", kRam | kHigh},
    /* D9 */ {"RETI",         1, O::None,   F::Reti,   T::Ret,      T::Ret,      M::StackRead,  16, 16,  0, "----", kRam | kHigh},
    /* DA */ {"JP C,nn",      3, O::Word,   F::JpCc,   T::Jump,     T::Jump,     M::None,       12, 16,  0, "----", kRam | kHigh},
    /* DB */ {"undefined DB", 1, O::None,   F::Trap,   T::Trap,     T::Trap,     M::None,        4,  4,  0, "----", 0},
    /* DC */ {"CALL C,nn",    3, O::Word,   F::CallCc, T::Jump,     T::Call,     M::StackWrite, 12, 24,  0, "----", kRam | kHigh},
    /* DD */ {"undefined DD", 1, O::None,   F::Trap,   T::Trap,     T::Trap,     M::None,        4,  4,  0, "----", 0},
    /* DE */ {"SBC n",        2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "Z1HC", 0},
    /* DF */ {"RST 18",       1, O::None,   F::Rst,    T::Rst,      T::Rst,      M::StackWrite, 16, 16,  0, "----", kHigh},
    /* E0 */ {"LDH (n),A",    2, O::Byte,   F::None,   T::Write,    T::Write,    M::Write,      12, 12, 11, "----", kRam},
    /* E1 */ {"POP HL",       1, O::None,   F::None,   T::Pop,      T::Pop,      M::StackRead,  12, 12,  0, "----", 0},
    /* E2 */ {"LD (C),A",     1, O::None,   F::None,   T::Write,    T::Write,    M::Write,       8,  8,  7, "----", kRam},
    /* E3 */ {"undefined E3", 1, O::None,   F::Trap,   T::Trap,     T::Trap,     M::None,        4,  4,  0, "----", 0},
    /* E4 */ {"undefined E4", 1, O::None,   F::Trap,   T::Trap,     T::Trap,     M::None,        4,  4,  0, "----", 0},
    /* E5 */ {"PUSH HL",      1, O::None,   F::None,   T::Push,     T::Push,     M::StackWrite, 16, 16,  0, "----", 0},
    /* E6 */ {"AND n",        2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "Z010", kRam},
    /* E7 */ {"RST 20",       1, O::None,   F::Rst,    T::Rst,      T::Rst,      M::StackWrite, 16, 16,  0, "----", kHigh},
    /* E8 */ {"ADD SP,e",     2, O::Offset, F::None,   T::SpOffset, T::SpOffset, M::Operand,    16, 16,  7, "00HC", kRam},
    /* E9 */ {"JP HL",        1, O::None,   F::JpHl,   T::Jump,     T::Jump,     M::None,        4,  4,  0, "----", kRam | kHigh},
    /* EA */ {"LD (nn),A",    3, O::Word,   F::None,   T::Write,    T::Write,    M::Write,      16, 16, 15, "----", kRam},
    /* EB */ {"undefined EB", 1, O::None,   F::Trap,   T::Trap,     T::Trap,     M::None,        4,  4,  0, "----", 0},
    /* EC */ {"undefined EC", 1, O::None,   F::Trap,   T::Trap,     T::Trap,     M::None,        4,  4,  0, "----", 0},
    /* ED */ {"undefined ED", 1, O::None,   F::Trap,   T::Trap,     T::Trap,     M::None,        4,  4,  0, "----", 0},
    /* EE */ {"XOR n",        2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "Z000", kRam},
    /* EF */ {"RST 28",       1, O::None,   F::Rst,    T::Rst,      T::Rst,      M::StackWrite, 16, 16,  0, "----", kHigh},
    /* F0 */ {"LDH A,(n)",    2, O::Byte,   F::None,   T::Read,     T::Read,     M::Read,       12, 12, 11, "----", kRam},
    /* F1 */ {"POP AF",       1, O::None,   F::None,   T::Pop,      T::Pop,      M::StackRead,  12, 12,  0, "ZNHC", 0},
    /* F2 */ {"LD A,(C)",     1, O::None,   F::None,   T::Read,     T::Read,     M::Read,        8,  8,  7, "----", kRam},
    /* F3 */ {"DI",           1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", kHigh},
    /* F4 */ {"undefined F4", 1, O::None,   F::Trap,   T::Trap,     T::Trap,     M::None,        4,  4,  0, "----", 0},
    /* F5 */ {"PUSH AF",      1, O::None,   F::None,   T::Push,     T::Push,     M::StackWrite, 16, 16,  0, "----", 0},
    /* F6 */ {"OR n",         2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "Z000", kRam},
    /* F7 */ {"RST 30",       1, O::None,   F::Rst,    T::Rst,      T::Rst,      M::StackWrite, 16, 16,  0, "----", kHigh},
    /* F8 */ {"LD HL,SP+e",   2, O::Offset, F::None,   T::SpOffset, T::SpOffset, M::Operand,    12, 12,  7, "00HC", kRam},
    /* F9 */ {"LD SP,HL",     1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "----", 0},
    /* FA */ {"LD A,(nn)",    3, O::Word,   F::None,   T::Read,     T::Read,     M::Read,       16, 16, 15, "----", kRam},
    /* FB */ {"EI",           1, O::None,   F::None,   T::Plain,    T::Plain,    M::None,        4,  4,  0, "----", kHigh},
    /* FC */ {"undefined FC", 1, O::None,   F::Trap,   T::Trap,     T::Trap,     M::None,        4,  4,  0, "----", 0},
    /* FD */ {"undefined FD", 1, O::None,   F::Trap,   T::Trap,     T::Trap,     M::None,        4,  4,  0, "----", 0},
    /* FE */ {"CP n",         2, O::Byte,   F::None,   T::Plain,    T::Plain,    M::None,        8,  8,  0, "Z1HC", kRam},
    /* FF */ {"RST 38",       1, O::None,   F::Rst,    T::Rst,      T::Rst,      M::StackWrite, 16, 16,  0, "----", kHigh},
};

inline constexpr const char* kCbMnemonics[256] = {
    "RLC B", "RLC C", "RLC D", "RLC E", "RLC H", "RLC L", "RLC (HL)", "RLC A",
    "RRC B", "RRC C", "RRC D", "RRC E", "RRC H", "RRC L", "RRC (HL)", "RRC A",
    "RL B", "RL C", "RL D", "RL E", "RL H", "RL L", "RL (HL)", "RL A",
    "RR B", "RR C", "RR D", "RR E", "RR H", "RR L", "RR (HL)", "RR A",
    "SLA B", "SLA C", "SLA D", "SLA E", "SLA H", "SLA L", "SLA (HL)", "SLA A",
    "SRA B", "SRA C", "SRA D", "SRA E", "SRA H", "SRA L", "SRA (HL)", "SRA A",
    "SWAP B", "SWAP C", "SWAP D", "SWAP E", "SWAP H", "SWAP L", "SWAP (HL)", "SWAP A",
    "SRL B", "SRL C", "SRL D", "SRL E", "SRL H", "SRL L", "SRL (HL)", "SRL A",
    "BIT 0,B", "BIT 0,C", "BIT 0,D", "BIT 0,E", "BIT 0,H", "BIT 0,L", "BIT 0,(HL)", "BIT 0,A",
    "BIT 1,B", "BIT 1,C", "BIT 1,D", "BIT 1,E", "BIT 1,H", "BIT 1,L", "BIT 1,(HL)", "BIT 1,A",
    "BIT 2,B", "BIT 2,C", "BIT 2,D", "BIT 2,E", "BIT 2,H", "BIT 2,L", "BIT 2,(HL)", "BIT 2,A",
    "BIT 3,B", "BIT 3,C", "BIT 3,D", "BIT 3,E", "BIT 3,H", "BIT 3,L", "BIT 3,(HL)", "BIT 3,A",
    "BIT 4,B", "BIT 4,C", "BIT 4,D", "BIT 4,E", "BIT 4,H", "BIT 4,L", "BIT 4,(HL)", "BIT 4,A",
    "BIT 5,B", "BIT 5,C", "BIT 5,D", "BIT 5,E", "BIT 5,H", "BIT 5,L", "BIT 5,(HL)", "BIT 5,A",
    "BIT 6,B", "BIT 6,C", "BIT 6,D", "BIT 6,E", "BIT 6,H", "BIT 6,L", "BIT 6,(HL)", "BIT 6,A",
    "BIT 7,B", "BIT 7,C", "BIT 7,D", "BIT 7,E", "BIT 7,H", "BIT 7,L", "BIT 7,(HL)", "BIT 7,A",
    "RES 0,B", "RES 0,C", "RES 0,D", "RES 0,E", "RES 0,H", "RES 0,L", "RES 0,(HL)", "RES 0,A",
    "RES 1,B", "RES 1,C", "RES 1,D", "RES 1,E", "RES 1,H", "RES 1,L", "RES 1,(HL)", "RES 1,A",
    "RES 2,B", "RES 2,C", "RES 2,D", "RES 2,E", "RES 2,H", "RES 2,L", "RES 2,(HL)", "RES 2,A",
    "RES 3,B", "RES 3,C", "RES 3,D", "RES 3,E", "RES 3,H", "RES 3,L", "RES 3,(HL)", "RES 3,A",
    "RES 4,B", "RES 4,C", "RES 4,D", "RES 4,E", "RES 4,H", "RES 4,L", "RES 4,(HL)", "RES 4,A",
    "RES 5,B", "RES 5,C", "RES 5,D", "RES 5,E", "RES 5,H", "RES 5,L", "RES 5,(HL)", "RES 5,A",
    "RES 6,B", "RES 6,C", "RES 6,D", "RES 6,E", "RES 6,H", "RES 6,L", "RES 6,(HL)", "RES 6,A",
    "RES 7,B", "RES 7,C", "RES 7,D", "RES 7,E", "RES 7,H", "RES 7,L", "RES 7,(HL)", "RES 7,A",
    "SET 0,B", "SET 0,C", "SET 0,D", "SET 0,E", "SET 0,H", "SET 0,L", "SET 0,(HL)", "SET 0,A",
    "SET 1,B", "SET 1,C", "SET 1,D", "SET 1,E", "SET 1,H", "SET 1,L", "SET 1,(HL)", "SET 1,A",
    "SET 2,B", "SET 2,C", "SET 2,D", "SET 2,E", "SET 2,H", "SET 2,L", "SET 2,(HL)", "SET 2,A",
    "SET 3,B", "SET 3,C", "SET 3,D", "SET 3,E", "SET 3,H", "SET 3,L", "SET 3,(HL)", "SET 3,A",
    "SET 4,B", "SET 4,C", "SET 4,D", "SET 4,E", "SET 4,H", "SET 4,L", "SET 4,(HL)", "SET 4,A",
    "SET 5,B", "SET 5,C", "SET 5,D", "SET 5,E", "SET 5,H", "SET 5,L", "SET 5,(HL)", "SET 5,A",
    "SET 6,B", "SET 6,C", "SET 6,D", "SET 6,E", "SET 6,H", "SET 6,L", "SET 6,(HL)", "SET 6,A",
    "SET 7,B", "SET 7,C", "SET 7,D", "SET 7,E", "SET 7,H", "SET 7,L", "SET 7,(HL)", "SET 7,A",
};
// clang-format on

constexpr GBOpcodeInfo cb_info(u8 op) {
    const bool memory = (op & 7) == 6;
    const unsigned group = op >> 6;  // 0 rotates and shifts, 1 BIT, 2 RES, 3 SET
    const char* flags = group == 1 ? "Z01-" : group != 0 ? "----" : ((op >> 3) & 7) == 6 ? "Z000" : "Z00C";
    if (!memory) return {kCbMnemonics[op], 2, O::None, F::None, T::Plain, T::Plain, M::None, 8, 8, 0, flags, 0};
    if (group == 1) return {kCbMnemonics[op], 2, O::None, F::None, T::Read, T::Read, M::Read, 12, 12, 11, flags, 0};
    return {kCbMnemonics[op], 2, O::None, F::None, T::Modify, T::Modify, M::Modify, 16, 16, 11, flags, 0};
}

struct CbTable {
    GBOpcodeInfo rows[256];
};

constexpr CbTable make_cb_table() {
    CbTable t{};
    for (unsigned op = 0; op < 256; ++op) t.rows[op] = cb_info(static_cast<u8>(op));
    return t;
}

inline constexpr CbTable kCb = make_cb_table();

struct CycleTable {
    u8 cycles[256];
};

constexpr CycleTable make_cycles(const GBOpcodeInfo (&rows)[256]) {
    CycleTable t{};
    for (unsigned op = 0; op < 256; ++op) t.cycles[op] = rows[op].cycles;
    return t;
}

inline constexpr CycleTable kBaseCycles = make_cycles(kBase);
inline constexpr CycleTable kCbCycles = make_cycles(kCb.rows);
}  // namespace gb_sm83_detail

// The two pages, indexed by opcode.
inline constexpr const GBOpcodeInfo (&gb_sm83_base)[256] = gb_sm83_detail::kBase;
inline constexpr const GBOpcodeInfo (&gb_sm83_cb)[256] = gb_sm83_detail::kCb.rows;
// Their cycles alone (conditional transfers: the time when the condition fails).
inline constexpr const u8 (&gb_sm83_base_cycles)[256] = gb_sm83_detail::kBaseCycles.cycles;
inline constexpr const u8 (&gb_sm83_cb_cycles)[256] = gb_sm83_detail::kCbCycles.cycles;

constexpr const GBOpcodeInfo& gb_sm83_info(u8 opcode) { return gb_sm83_base[opcode]; }
constexpr const GBOpcodeInfo& gb_sm83_cb_info(u8 opcode) { return gb_sm83_cb[opcode]; }
constexpr bool gb_sm83_is_trap(u8 opcode) { return gb_sm83_base[opcode].flow == GBFlow::Trap; }

// ---- operand fields ---------------------------------------------------------

// Register index of bits 0-2 (source of LD r,r', the ALU group, the CB page) and
// of bits 3-5 (target of LD r,r', INC r, DEC r, LD r,n): B C D E H L (HL) A.
constexpr u8 GB_SM83_HL_OPERAND = 6;
constexpr u8 gb_sm83_src(u8 opcode) { return opcode & 7; }
constexpr u8 gb_sm83_dst(u8 opcode) { return (opcode >> 3) & 7; }
// Operation of bits 3-5: ADD ADC SUB SBC AND XOR OR CP in the ALU groups;
// RLC RRC RL RR SLA SRA SWAP SRL, or the bit number, in the CB page.
constexpr u8 gb_sm83_operation(u8 opcode) { return (opcode >> 3) & 7; }
// Register pair of bits 4-5: BC DE HL SP (AF in PUSH and POP).
constexpr u8 gb_sm83_pair(u8 opcode) { return (opcode >> 4) & 3; }
// Condition of a conditional transfer, bits 3-4: 0 NZ, 1 Z, 2 NC, 3 C.
constexpr u8 gb_sm83_condition(u8 opcode) { return (opcode >> 3) & 3; }
// Vector of RST.
constexpr u8 gb_sm83_rst_vector(u8 opcode) { return opcode & 0x38; }

// ---- time lines ----------------------------------------------------------------

// What an instruction does in time: its gb_tick calls in order, with the points
// where it accesses memory and where pc changes. A step below 0xF0 is one
// gb_tick call of that many cycles.
constexpr u8 GB_STEP_READ = 0xF0;   // a data read through the bus
constexpr u8 GB_STEP_WRITE = 0xF1;  // a data write through the bus
constexpr u8 GB_STEP_FETCH = 0xF2;  // a timed operand fetch (the interpreter's JP and CALL)
constexpr u8 GB_STEP_PC = 0xF3;     // pc takes its new value

struct GBTimeline {
    u8 count = 0;
    u8 steps[20] = {};

    constexpr GBTimeline& step(u8 s) {
        steps[count++] = s;
        return *this;
    }
    constexpr GBTimeline& tick(u32 cycles) { return step(static_cast<u8>(cycles)); }
    constexpr GBTimeline& then(const GBTimeline& more) {
        for (u8 i = 0; i < more.count; ++i) step(more.steps[i]);
        return *this;
    }
    static constexpr bool is_tick(u8 s) { return s < GB_STEP_READ; }
    // The gb_tick calls alone.
    constexpr u8 tick_count() const {
        u8 n = 0;
        for (u8 i = 0; i < count; ++i) n = static_cast<u8>(n + (is_tick(steps[i]) ? 1 : 0));
        return n;
    }
    constexpr u8 tick_at(u8 index) const {
        for (u8 i = 0; i < count; ++i) {
            if (!is_tick(steps[i])) continue;
            if (index-- == 0) return steps[i];
        }
        return 0;
    }
    constexpr u32 cycles() const {
        u32 sum = 0;
        for (u8 i = 0; i < count; ++i) sum += is_tick(steps[i]) ? steps[i] : 0;
        return sum;
    }
};

namespace gb_sm83_detail {
constexpr GBTimeline stack_write(u32 lead, bool sets_pc) {
    GBTimeline t;
    t.tick(lead - 4).tick(4).tick(3).step(GB_STEP_WRITE).tick(1).tick(3).step(GB_STEP_WRITE);
    if (sets_pc) t.step(GB_STEP_PC);
    return t.tick(1);
}
constexpr GBTimeline stack_read(u32 lead, bool sets_pc) {
    GBTimeline t;
    t.tick(lead).tick(3).step(GB_STEP_READ).tick(1).tick(3).step(GB_STEP_READ);
    if (sets_pc) t.step(GB_STEP_PC);
    return t.tick(1);
}
}  // namespace gb_sm83_detail

// The timed form of one path of an instruction: the gb_tick calls of translated
// code and of the shared timed helpers. The number of calls belongs to the
// timing: each counts against the instruction limit and runs the yield test.
constexpr GBTimeline gb_sm83_timeline(const GBOpcodeInfo& op, bool taken) {
    using namespace gb_sm83_detail;
    const u32 c = op.cycles_of(taken);
    const u8 access = op.memory == GBMemory::Read || op.memory == GBMemory::Operand ? GB_STEP_READ : GB_STEP_WRITE;
    GBTimeline t;
    switch (op.form_of(taken)) {
        case GBTimedForm::Plain:
            if (op.memory == GBMemory::Write) t.step(GB_STEP_WRITE).step(GB_STEP_WRITE);  // LD (nn),SP
            return t.tick(c);
        case GBTimedForm::Read: return t.tick(op.lead).step(GB_STEP_READ).tick(1);
        case GBTimedForm::Write: return t.tick(op.lead).step(GB_STEP_WRITE).tick(1);
        case GBTimedForm::Modify:
            return t.tick(op.lead).step(GB_STEP_READ).tick(1).step(GB_STEP_WRITE).tick(c - op.lead - 1);
        case GBTimedForm::HlStep: return t.tick(4).tick(3).step(access).tick(1);
        case GBTimedForm::Pair16: return t.tick(4).tick(4);
        case GBTimedForm::Push: return stack_write(8, false);
        case GBTimedForm::Pop: return stack_read(4, false);
        case GBTimedForm::SpOffset: return t.tick(7).step(GB_STEP_READ).tick(c - 7);
        case GBTimedForm::Jump: return t.tick(c - 1).step(GB_STEP_PC).tick(1);
        case GBTimedForm::Call: return stack_write(c - 8, true);
        case GBTimedForm::Ret: return stack_read(c - 12, true).tick(4);
        case GBTimedForm::Rst: return stack_write(8, true);
        case GBTimedForm::Halt:
        case GBTimedForm::Stop: return t.step(GB_STEP_PC).tick(c);
        case GBTimedForm::Prefix:
        case GBTimedForm::Trap: return t.tick(c);
    }
    return t;
}

// The interpreter's form of the same path. It differs from the timed form in
// three ways: it ends every instruction that does not end its session with one
// tick of the cycles not yet charged, which is 0 after a final access or a timed
// helper; it reads the operand of JP and CALL with its time (7, 1, 3, 1) and then
// charges the rest (CALL's push with a lead of 4, whose first tick is 0); and a
// JR, a not-taken JR cc and a not-taken RET cc take one tick, pc changing before
// it when the jump is taken.
constexpr GBTimeline gb_sm83_interpreter_timeline(const GBOpcodeInfo& op, bool taken) {
    using namespace gb_sm83_detail;
    GBTimeline t;
    const GBTimeline fetch = GBTimeline{}.tick(7).step(GB_STEP_FETCH).tick(1).tick(3).step(GB_STEP_FETCH).tick(1);
    const bool holds = taken || !op.conditional();
    switch (op.flow) {
        case GBFlow::Jp:
        case GBFlow::JpCc:
            t.then(fetch);
            return holds ? t.tick(3).step(GB_STEP_PC).tick(1) : t.tick(0);
        case GBFlow::Call:
        case GBFlow::CallCc:
            t.then(fetch);
            return holds ? t.then(stack_write(4, true)) : t.tick(0);
        case GBFlow::Jr:
        case GBFlow::JrCc:
            return holds ? t.step(GB_STEP_PC).tick(op.cycles_of(true)) : t.tick(op.cycles);
        case GBFlow::RetCc:
            if (!holds) return t.tick(op.cycles);
            break;
        default: break;
    }
    t = gb_sm83_timeline(op, taken);
    switch (op.form_of(taken)) {
        case GBTimedForm::Read:
        case GBTimedForm::Write:
        case GBTimedForm::HlStep:
        case GBTimedForm::Pair16:
        case GBTimedForm::Push:
        case GBTimedForm::Pop:
        case GBTimedForm::SpOffset: return t.tick(0);
        default: return t;
    }
}

// The stub executors' form, for the opcodes they run: the timed form, except that
// JR and JR cc take one tick, pc changing before it.
constexpr GBTimeline gb_sm83_executor_timeline(const GBOpcodeInfo& op, bool taken) {
    if (op.flow == GBFlow::Jr || op.flow == GBFlow::JrCc) return gb_sm83_interpreter_timeline(op, taken);
    return gb_sm83_timeline(op, taken);
}
