// The interpreter: its sessions, timing splits and the edge cases of the
// instruction set.
#include <string>

#include "core/clock.h"
#include "exec/interpreter.h"
#include "tests/exec/exec_fixture.h"

namespace {

constexpr u16 kCode = 0x0150;

class InterpreterTest : public ExecTest {
protected:
    // Runs one instruction at pc in a single-step session.
    void step(u16 pc) {
        // The flag ends the session after one instruction. It is cleared again below so that tests
        // calling gb_interpret directly get whole sessions, and stopped is cleared because the
        // previous session may have left it set.
        ctx_->single_step = 1;
        ctx_->stopped = 0;
        gb_interpret(ctx_, pc);
        ctx_->single_step = 0;
    }
};

TEST_F(InterpreterTest, PublishedTimesOfTheTables) {
    // A sample of the published values: conditional forms at their not-taken time,
    // the CB prefix and the undefined opcodes at 4.
    EXPECT_EQ(OPCODE_CYCLES[0x08], 20);
    EXPECT_EQ(OPCODE_CYCLES[0x20], 8);
    EXPECT_EQ(OPCODE_CYCLES[0xC2], 12);
    EXPECT_EQ(OPCODE_CYCLES[0xC4], 12);
    EXPECT_EQ(OPCODE_CYCLES[0xC0], 8);
    EXPECT_EQ(OPCODE_CYCLES[0xCD], 24);
    EXPECT_EQ(OPCODE_CYCLES[0xCB], 4);
    EXPECT_EQ(OPCODE_CYCLES[0xE8], 16);
    EXPECT_EQ(OPCODE_CYCLES[0xF8], 12);
    EXPECT_EQ(OPCODE_CYCLES[0x76], 4);
    for (u8 op : {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD}) {
        EXPECT_EQ(OPCODE_CYCLES[op], 4) << int(op);
    }
    EXPECT_EQ(CB_OPCODE_CYCLES[0x00], 8);
    EXPECT_EQ(CB_OPCODE_CYCLES[0x06], 16);
    // BIT on (HL) only reads memory, so it takes 12 cycles where the forms that write the result
    // back take 16.
    EXPECT_EQ(CB_OPCODE_CYCLES[0x46], 12);
    EXPECT_EQ(CB_OPCODE_CYCLES[0xFE], 16);
}

TEST_F(InterpreterTest, EveryBaseOpcodeChargesItsTableTime) {
    for (int op = 0; op < 256; ++op) {
        if (op == 0xCB || op == 0x10 || op == 0x76) continue;  // prefix; STOP and HALT below
        rom_[kCode] = static_cast<u8>(op);
        rom_[kCode + 1] = 0x00;
        rom_[kCode + 2] = 0xC9;  // operands point into work RAM for the (nn) forms
        reload();
        // The pointers aim at work RAM so that loads, stores and pushes hit harmless memory.
        // Setting c afterwards makes bc 0xC890, still work RAM, and points the (FF00+C) forms at
        // 0xFF90 in high RAM.
        ctx_->hl = 0xC800;
        ctx_->sp = 0xDFF0;
        ctx_->bc = 0xC810;
        ctx_->de = 0xC820;
        ctx_->c = 0x90;
        // Conditions fail: NZ and NC with Z and C set; Z and C with them clear.
        const bool negated = ((op >> 3) & 1) == 0;
        // Bit 3 of a conditional opcode separates NZ and NC from Z and C. For 0x20 it is clear, so
        // Z is set and JR NZ fails; for 0x28 it is set, so Z is cleared and JR Z fails. The table
        // holds the not-taken times.
        ctx_->f_z = ctx_->f_c = negated ? 1 : 0;
        // The undefined opcodes print a report, which is kept out of the test output.
        testing::internal::CaptureStderr();
        const u32 start = ctx_->cycles;
        step(kCode);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ctx_->cycles - start, OPCODE_CYCLES[op]) << "opcode " << std::hex << op;
    }
}

TEST_F(InterpreterTest, EveryCbOpcodeChargesItsTableTime) {
    for (int op = 0; op < 256; ++op) {
        set_rom(kCode, {0xCB, static_cast<u8>(op)});
        ctx_->hl = 0xC800;
        const u32 start = ctx_->cycles;
        record();
        step(kCode);
        const std::vector<u32> calls = ticks();
        EXPECT_EQ(ctx_->cycles - start, CB_OPCODE_CYCLES[op]) << "CB " << std::hex << op;
        EXPECT_EQ(ctx_->pc, kCode + 2);
        // Register forms tick once for 8. Low bits of 6 select (HL), and a top pair of 1 marks
        // BIT: 0x46 gives 11 + 1 + 0 = 12, while 0x06 gives 11 + 1 + 4 = 16 with its write-back.
        std::vector<u32> split = {8};
        if ((op & 7) == 6) split = (op >> 6) == 1 ? std::vector<u32>{11, 1, 0} : std::vector<u32>{11, 1, 4};
        EXPECT_EQ(calls, split) << "CB " << std::hex << op;
    }
}

TEST_F(InterpreterTest, TickSplitsOfTheInstructionForms) {
    struct Case {
        std::vector<u8> code;
        u8 z;
        std::vector<u32> ticks;
        const char* what;
    };
    // Each list holds the amount of every tick call in order, zero ticks included, so a different
    // split fails even when the total is right. CALL adds up to 7+1+3+1+0+4+3+1+3+1 = 24; JP NZ
    // costs 12 when not taken and 16 when taken.
    const Case cases[] = {
        {{0x00}, 0, {4}, "NOP"},
        {{0x01, 0x34, 0x12}, 0, {12}, "LD BC,nn"},
        {{0x02}, 0, {7, 1, 0}, "LD (BC),A"},
        {{0x03}, 0, {4, 4, 0}, "INC BC"},
        {{0x08, 0x00, 0xC9}, 0, {20}, "LD (nn),SP"},
        {{0x22}, 0, {4, 3, 1, 0}, "LD (HL+),A"},
        {{0x34}, 0, {7, 1, 4}, "INC (HL)"},
        {{0x36, 0x55}, 0, {11, 1, 0}, "LD (HL),n"},
        {{0x46}, 0, {7, 1, 0}, "LD B,(HL)"},
        {{0x86}, 0, {7, 1, 0}, "ADD A,(HL)"},
        {{0xC1}, 0, {4, 3, 1, 3, 1, 0}, "POP BC"},
        {{0xC5}, 0, {4, 4, 3, 1, 3, 1, 0}, "PUSH BC"},
        {{0xE0, 0x90}, 0, {11, 1, 0}, "LDH (n),A"},
        {{0xEA, 0x00, 0xC9}, 0, {15, 1, 0}, "LD (nn),A"},
        {{0xE8, 0x01}, 0, {7, 9, 0}, "ADD SP,e"},
        {{0xF8, 0x01}, 0, {7, 5, 0}, "LD HL,SP+e"},
        {{0x20, 0x05}, 1, {8}, "JR NZ not taken"},
        {{0x20, 0x05}, 0, {12}, "JR NZ taken"},
        {{0x18, 0x05}, 0, {12}, "JR"},
        {{0xC2, 0x00, 0x20}, 1, {7, 1, 3, 1, 0}, "JP NZ not taken"},
        {{0xC2, 0x00, 0x20}, 0, {7, 1, 3, 1, 3, 1}, "JP NZ taken"},
        {{0xC3, 0x00, 0x20}, 0, {7, 1, 3, 1, 3, 1}, "JP"},
        {{0xC4, 0x00, 0x20}, 1, {7, 1, 3, 1, 0}, "CALL NZ not taken"},
        {{0xCD, 0x00, 0x20}, 0, {7, 1, 3, 1, 0, 4, 3, 1, 3, 1}, "CALL"},
        {{0xC0}, 1, {8}, "RET NZ not taken"},
        {{0xC0}, 0, {8, 3, 1, 3, 1, 4}, "RET NZ taken"},
        {{0xC9}, 0, {4, 3, 1, 3, 1, 4}, "RET"},
        {{0xE9}, 0, {3, 1}, "JP HL"},
        {{0xFF}, 0, {4, 4, 3, 1, 3, 1}, "RST 38"},
        {{0xF3}, 0, {4}, "DI"},
        {{0x76}, 0, {4}, "HALT"},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.code.size(); ++i) rom_[kCode + i] = c.code[i];
        reload();
        ctx_->hl = 0xC800;
        ctx_->bc = 0xC810;
        ctx_->sp = 0xDFF0;
        ctx_->f_z = c.z;
        // Recording starts after the setup so that the log holds the ticks of this one
        // instruction.
        record();
        step(kCode);
        EXPECT_EQ(ticks(), c.ticks) << c.what;
    }
}

// The return address is that of the next instruction, 0x0150 + 3 = 0x0153, stored at 0xDFF0 - 2 =
// 0xDFEE.
TEST_F(InterpreterTest, CallCosts24CyclesAndPushesTheAddressAfterTheOperand) {
    set_rom(kCode, {0xCD, 0x34, 0x12});
    ctx_->sp = 0xDFF0;
    const u32 start = ctx_->cycles;
    const u64 entries = ctx_->interpreter_entries;
    gb_interpret(ctx_, kCode);  // the call ends the session by itself
    EXPECT_EQ(ctx_->cycles - start, 24u);
    EXPECT_EQ(ctx_->pc, 0x1234);
    EXPECT_EQ(ctx_->sp, 0xDFEE);
    EXPECT_EQ(gb_read16(ctx_, 0xDFEE), kCode + 3);
    EXPECT_EQ(ctx_->interpreter_entries, entries + 1);
    EXPECT_EQ(ctx_->hotspots[0].instructions, 1u);
    EXPECT_EQ(ctx_->hotspots[0].cycles, 24u);
}

TEST_F(InterpreterTest, NotTakenBranchesContinueTheSession) {
    // JP NZ not taken (12), RET NZ not taken (8), then JR -2 taken ends it (12).
    set_rom(kCode, {0xC2, 0x00, 0x20, 0xC0, 0x18, 0xFE});
    // Z set makes both NZ conditions fail. The JR at 0x0154 then jumps to itself, 0x0156 - 2,
    // which is where pc is expected.
    ctx_->f_z = 1;
    const u32 start = ctx_->cycles;
    gb_interpret(ctx_, kCode);
    EXPECT_EQ(ctx_->cycles - start, 12u + 8u + 12u);
    EXPECT_EQ(ctx_->pc, kCode + 4);
    EXPECT_EQ(ctx_->hotspots[0].instructions, 3u);
}

// With halt_bug set the opcode fetch leaves pc in place, so LD A,n reads its own opcode 0x3E as
// the operand and ends one byte on instead of two. The flag covers a single fetch; the second half
// shows the normal result, 0x14.
TEST_F(InterpreterTest, HaltBugReadsTheOpcodeByteAgain) {
    set_rom(kCode, {0x3E, 0x14});
    ctx_->halt_bug = 1;
    step(kCode);
    EXPECT_EQ(ctx_->a, 0x3E);
    EXPECT_EQ(ctx_->pc, kCode + 1);
    EXPECT_EQ(ctx_->halt_bug, 0);

    reload();
    step(kCode);
    EXPECT_EQ(ctx_->a, 0x14);
    EXPECT_EQ(ctx_->pc, kCode + 2);
}

TEST_F(InterpreterTest, HaltBugSkipsTheExecutors) {
    // In work RAM the executor would run LD A,n normally; with the bug pending the
    // interpreter fetches without advancing pc.
    poke(0xC100, {0x3E, 0x14});
    ctx_->halt_bug = 1;
    step(0xC100);
    EXPECT_EQ(ctx_->a, 0x3E);
    EXPECT_EQ(ctx_->pc, 0xC101);
}

// With the switch on, LD B,B runs as an instruction of 4 cycles and then stops the session, so pc
// already points past it and a caller can resume from there.
TEST_F(InterpreterTest, LdBBBreakpointEndsTheSession) {
    set_rom(kCode, {0x40, 0x00, 0x00, 0x18, 0xFE});
    gbrt_test_breakpoint_enabled = 1;
    const u32 start = ctx_->cycles;
    gb_interpret(ctx_, kCode);
    EXPECT_EQ(ctx_->stopped, 1);
    EXPECT_EQ(ctx_->cycles - start, 4u);
    EXPECT_EQ(ctx_->pc, kCode + 1);
    EXPECT_EQ(ctx_->hotspots[0].instructions, 1u);

    // Without the switch it is a no-operation and the session runs on to the JR.
    reload();
    // Also leaves the global switch off for the tests that follow.
    gbrt_test_breakpoint_enabled = 0;
    gb_interpret(ctx_, kCode);
    EXPECT_EQ(ctx_->stopped, 0);
    EXPECT_EQ(ctx_->pc, kCode + 3);
}

TEST_F(InterpreterTest, EiTakesEffectAfterTheFollowingInstruction) {
    set_rom(kCode, {0xFB, 0x00, 0x00, 0x00, 0x18, 0xFE});
    ctx_->io[GB_IO_IF] = 0xE1;  // VBlank requested
    ctx_->io[GB_IO_IE] = 0x01;
    // The interrupt is requested and enabled from the start, so only ime holds it back. If EI took
    // effect at once, the session would end after one instruction with pc at 0x0151.
    ctx_->ime = 0;
    gb_interpret(ctx_, kCode);
    // The NOP after EI runs, its tick raises the yield, and the session ends.
    EXPECT_EQ(ctx_->ime, 1);
    EXPECT_EQ(ctx_->stopped, 1);
    EXPECT_EQ(ctx_->pc, kCode + 2);
    EXPECT_EQ(ctx_->hotspots[0].instructions, 2u);
}

TEST_F(InterpreterTest, DiCancelsAPendingEi) {
    // DI clears both ime and a pending enable.
    set_rom(kCode, {0xF3, 0x18, 0xFE});
    ctx_->ime = 1;
    // The state just after an EI. If DI cleared ime alone, the pending enable would still switch
    // interrupts on during the JR that follows.
    ctx_->ime_pending = 1;
    gb_interpret(ctx_, kCode);
    EXPECT_EQ(ctx_->ime, 0);
    EXPECT_EQ(ctx_->ime_pending, 0);
}

TEST_F(InterpreterTest, PushAfAfterPopAfClearsTheLowNibble) {
    set_rom(kCode, {0xF1, 0xF5});
    ctx_->sp = 0xDFF0;
    // Little-endian: 0xFF goes to the flags and 0x12 to A. The low four flag bits do not exist in
    // the register, so 0x12FF comes back as 0x12F0.
    poke(0xDFF0, {0xFF, 0x12});
    step(kCode);
    EXPECT_EQ(ctx_->a, 0x12);
    EXPECT_EQ(ctx_->f_z, 1);
    EXPECT_EQ(ctx_->f_n, 1);
    EXPECT_EQ(ctx_->f_h, 1);
    EXPECT_EQ(ctx_->f_c, 1);
    step(ctx_->pc);
    EXPECT_EQ(ctx_->sp, 0xDFF0);
    EXPECT_EQ(gb_read16(ctx_, 0xDFF0), 0x12F0);

    // Flags changed after the POP are what PUSH AF stores.
    reload();
    set_rom(kCode, {0xF5});
    ctx_->sp = 0xDFF0;
    ctx_->a = 0x80;
    // A stale packed value that must not reach the stack. PUSH AF builds the byte from the
    // separate flags: N is 0x40 and C is 0x10, which gives 0x50 below A's 0x80.
    ctx_->f = 0x0F;
    ctx_->f_z = 0;
    ctx_->f_n = 1;
    ctx_->f_h = 0;
    ctx_->f_c = 1;
    step(kCode);
    EXPECT_EQ(gb_read16(ctx_, 0xDFEE), 0x8050);
}

TEST_F(InterpreterTest, UndefinedOpcodeIsReportedAndRunsAsANop) {
    // JR -2 follows the undefined opcode to show that the session carries on: 4 cycles for the
    // first, 12 for the jump, and pc stays on the JR at 0x4568.
    set_rom(0x4567, {0xFD, 0x18, 0xFE});
    const u32 start = ctx_->cycles;
    testing::internal::CaptureStderr();
    gb_interpret(ctx_, 0x4567);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[GB] Interpreter (0x4567): Executed unused opcode 0xFD\n");
    EXPECT_EQ(ctx_->cycles - start, 4u + 12u);
    EXPECT_EQ(ctx_->hotspots[0].instructions, 2u);
    EXPECT_EQ(ctx_->pc, 0x4568);
}

TEST_F(InterpreterTest, AllElevenUndefinedOpcodes) {
    for (u8 op : {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD}) {
        set_rom(kCode, {op});
        testing::internal::CaptureStderr();
        step(kCode);
        const std::string err = testing::internal::GetCapturedStderr();
        char expected[80];
        std::snprintf(expected, sizeof(expected),
                      "[GB] Interpreter (0x0150): Executed unused opcode 0x%02X\n", op);
        EXPECT_EQ(err, expected);
        EXPECT_EQ(ctx_->pc, kCode + 1);
    }
}

// The check for stopped comes before the first fetch, so INC A leaves the register alone. The
// session is still recorded, with one entry and no instructions or cycles.
TEST_F(InterpreterTest, StoppedOnEntryRunsNothingButCountsTheSession) {
    set_rom(kCode, {0x3C});
    ctx_->stopped = 1;
    const u8 a = ctx_->a;
    gb_interpret(ctx_, kCode);
    EXPECT_EQ(ctx_->a, a);
    EXPECT_EQ(ctx_->interpreter_entries, 1u);
    EXPECT_EQ(ctx_->interpreter_instructions, 0u);
    EXPECT_EQ(ctx_->interpreter_cycles, 0u);
    EXPECT_TRUE(ctx_->hotspots[0].used);
    EXPECT_EQ(ctx_->hotspots[0].entries, 1u);
    EXPECT_EQ(ctx_->hotspots[0].address, kCode);
}

TEST_F(InterpreterTest, ExecutorTransfersDoNotEndASessionInRam) {
    // LD B,C; JR -3 in work RAM: the JR is run by the RAM executor and the session
    // goes on until the budget raises the yield.
    poke(0xC100, {0x41, 0x18, 0xFD});
    // The loop has no other way to end. At 4 + 12 = 16 cycles a round, 1000 cycles give about 62
    // rounds, or some 125 instructions, hence the bound of 100 below.
    ctx_->run_budget = 1000;
    ctx_->run_budget_start = ctx_->cycles;
    gb_interpret(ctx_, 0xC100);
    ctx_->run_budget = 0;
    EXPECT_EQ(ctx_->stopped, 1);
    EXPECT_EQ(ctx_->interpreter_entries, 1u);
    EXPECT_GT(ctx_->interpreter_instructions, 100u);

    // The same loop in the cartridge area ends a session at every taken JR.
    reload();
    set_rom(kCode, {0x41, 0x18, 0xFD});
    // The total of 2 below covers this run alone, since the reload reset the counters of the RAM
    // loop.
    gb_interpret(ctx_, kCode);
    EXPECT_EQ(ctx_->interpreter_instructions, 2u);
    EXPECT_EQ(ctx_->pc, kCode);
}

// A bank switch in the middle of a session, by code in the switched window: the
// next fetch reads the new bank.
TEST_F(InterpreterTest, FetchesFollowABankSwitchWithinASession) {
    // 0x10000 bytes are four banks of 16 KiB, filled with NOPs.
    rom_.assign(0x10000, 0x00);
    rom_[0x147] = 0x01;  // MBC1
    rom_[0x148] = 0x01;  // four banks
    // 4000 in bank 1: LD A,n; LD (2000),A; then at 4005 of whichever bank is in.
    const u8 lead_in[] = {0x3E, 0x00, 0xEA, 0x00, 0x20};
    for (u16 i = 0; i < sizeof(lead_in); ++i) rom_[0x4000 + i] = lead_in[i];
    const u8 incs[] = {0x04, 0x0C, 0x14};  // INC B in bank 1, INC C in 2, INC D in 3
    for (u32 bank = 1; bank <= 3; ++bank) {
        // Offset 5 in a bank appears at 0x4005, right after the store to 0x2000 that selects the
        // bank. A fetch from the old bank would run INC B.
        rom_[bank * 0x4000 + 5] = incs[bank - 1];
        rom_[bank * 0x4000 + 6] = 0x76;  // HALT ends the session
    }
    struct Case {
        u8 bank;
        u8 GBContext::*reg;
    };
    for (const Case& c : {Case{2, &GBContext::c}, Case{3, &GBContext::d}, Case{1, &GBContext::b}}) {
        // Patches the operand of LD A,n with the bank to select. Every round has to begin with
        // bank 1 in the window, as only that bank holds the lead-in.
        set_rom(0x4001, {c.bank});
        ctx_->b = ctx_->c = ctx_->d = 0;
        gb_interpret(ctx_, 0x4000);
        EXPECT_EQ(ctx_->pc, 0x4007) << int(c.bank);
        EXPECT_EQ(ctx_->*c.reg, 1) << int(c.bank);
        // A sum of 1 proves that exactly one INC ran, the one from the selected bank.
        EXPECT_EQ(ctx_->b + ctx_->c + ctx_->d, 1) << int(c.bank);
        EXPECT_EQ(gb_resolve_rom_bank(ctx_, 0x4000), c.bank);
    }
}

// STOP takes two bytes but is charged 4 cycles; the second byte is skipped and not executed as a
// NOP.
TEST_F(InterpreterTest, StopSkipsItsSecondByteAndEndsTheSession) {
    set_rom(kCode, {0x10, 0x00, 0x00});
    const u32 start = ctx_->cycles;
    gb_interpret(ctx_, kCode);
    EXPECT_EQ(ctx_->pc, kCode + 2);
    EXPECT_EQ(ctx_->stopped, 1);
    EXPECT_EQ(ctx_->cycles - start, 4u);
    EXPECT_EQ(ctx_->hotspots[0].instructions, 1u);
}

TEST_F(InterpreterTest, HaltEndsTheSession) {
    set_rom(kCode, {0x76, 0x00});
    // With ime set, HALT cannot trigger the halt bug, so pc simply ends one byte on.
    ctx_->ime = 1;
    gb_interpret(ctx_, kCode);
    EXPECT_EQ(ctx_->halted, 1);
    EXPECT_EQ(ctx_->pc, kCode + 1);
    EXPECT_EQ(ctx_->hotspots[0].instructions, 1u);
}

// Each register gets its own value so that a swapped pair shows in the line. H and L are the
// halves of HL, hence C607.
TEST_F(InterpreterTest, RegisterTraceLine) {
    set_rom(kCode, {0x00});
    ctx_->a = 0x01;
    ctx_->b = 0x02;
    ctx_->c = 0x03;
    ctx_->d = 0x04;
    ctx_->e = 0x05;
    ctx_->h = 0xC6;
    ctx_->l = 0x07;
    ctx_->sp = 0xFFFE;
    gbrt_trace_enabled = 1;
    testing::internal::CaptureStderr();
    step(kCode);
    // Switched off before the expectation, so that later tests do not trace.
    gbrt_trace_enabled = 0;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[GB] Interpreter (0x0150): Regs A=01 B=02 C=03 D=04 E=05 H=C6 L=07 "
                       "SP=FFFE HL=C607\n"),
              std::string::npos)
        << err;
}

TEST_F(InterpreterTest, ArithmeticThroughTheSharedHelpers) {
    struct Case {
        std::vector<u8> code;
        u8 a_before;
        u8 a, z, n, h, c;
    };
    // Flags are listed as Z, N, H, C. 0x3A + 0xC6 = 0x100 leaves 0x00 with carries out of both
    // nibbles, so Z, H and C are set. RLCA clears Z whatever the result, and SET and RES touch no
    // flags.
    const Case cases[] = {
        {{0xC6, 0xC6}, 0x3A, 0x00, 1, 0, 1, 1},  // ADD A,n
        {{0xD6, 0x3A}, 0x3A, 0x00, 1, 1, 0, 0},  // SUB n
        {{0x2F}, 0x0F, 0xF0, 0, 1, 1, 0},        // CPL
        {{0x37}, 0x00, 0x00, 0, 0, 0, 1},        // SCF
        {{0x07}, 0x80, 0x01, 0, 0, 0, 1},        // RLCA
        {{0xCB, 0x37}, 0xAB, 0xBA, 0, 0, 0, 0},  // SWAP A
        {{0xCB, 0xFF}, 0x00, 0x80, 0, 0, 0, 0},  // SET 7,A
        {{0xCB, 0x87}, 0xFF, 0xFE, 0, 0, 0, 0},  // RES 0,A
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.code.size(); ++i) rom_[kCode + i] = c.code[i];
        reload();
        ctx_->a = c.a_before;
        // Starts from clear flags, so a flag that an instruction leaves alone must read 0.
        ctx_->f_z = ctx_->f_n = ctx_->f_h = ctx_->f_c = 0;
        step(kCode);
        EXPECT_EQ(ctx_->a, c.a) << int(c.code[0]);
        EXPECT_EQ(ctx_->f_z, c.z) << int(c.code[0]);
        EXPECT_EQ(ctx_->f_n, c.n) << int(c.code[0]);
        EXPECT_EQ(ctx_->f_h, c.h) << int(c.code[0]);
        EXPECT_EQ(ctx_->f_c, c.c) << int(c.code[0]);
    }
}

// RLC turns 0x81 into 0x03 and moves bit 7 to the carry. BIT 7 then finds a clear bit and sets Z,
// and SET 0 changes nothing because bit 0 is already set.
TEST_F(InterpreterTest, CbOperationsOnMemory) {
    set_rom(kCode, {0xCB, 0x06, 0xCB, 0x7E, 0xCB, 0xC6});  // RLC (HL); BIT 7,(HL); SET 0,(HL)
    ctx_->hl = 0xC800;
    poke(0xC800, {0x81});
    step(kCode);
    EXPECT_EQ(gb_read8(ctx_, 0xC800), 0x03);
    EXPECT_EQ(ctx_->f_c, 1);
    step(ctx_->pc);
    EXPECT_EQ(ctx_->f_z, 1);
    step(ctx_->pc);
    EXPECT_EQ(gb_read8(ctx_, 0xC800), 0x03);
    EXPECT_EQ(ctx_->pc, kCode + 6);
}

}  // namespace

namespace {

// The fetch does not advance pc here, so the report has to use the address the opcode was fetched
// from; pc - 1 would name 0x014F.
TEST_F(InterpreterTest, UndefinedOpcodeAfterAHaltBugNamesItsOwnAddress) {
    set_rom(kCode, {0xDB});
    ctx_->halt_bug = 1;
    testing::internal::CaptureStderr();
    step(kCode);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[GB] Interpreter (0x0150): Executed unused opcode 0xDB\n");
    EXPECT_EQ(ctx_->pc, kCode);
}

}  // namespace
