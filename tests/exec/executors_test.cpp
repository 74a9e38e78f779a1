// The stub executors: what each accepts and refuses, where, its time split and
// the state it leaves.
#include <set>
#include <string>

#include "core/cpu_ops.h"
#include "exec/executors.h"
#include "tests/exec/exec_fixture.h"

namespace {

// Rows spell the operand low byte first, 0x34 then 0x12, so this value and the rows must change
// together.
constexpr u16 kNn = 0x1234;       // the 16-bit operand of JP, CALL
constexpr u16 kReturn = 0x3456;   // the value on the stack for RET
// Target of JP HL and the address the (HL) forms read and write; it lies in work RAM, clear of the
// code at C100 and the absolute operand C900.
constexpr u16 kHl = 0xC800;
// In work RAM as well, so the pushes of CALL and RST land at DFEF and DFEE and cannot overwrite
// code under test in HRAM.
constexpr u16 kSp = 0xDFF0;

// A tick list records the splits as well as the total. Each 3, 1 pair is one stack byte: three
// cycles, the access, then the last cycle. RET adds up to 16, a taken RET cc to 20, CALL to 24 and
// RST to 16. Merging two ticks would keep the sum and still fail the comparison.
const std::vector<u32> kRet = {4, 3, 1, 3, 1, 4};
const std::vector<u32> kRetCc = {8, 3, 1, 3, 1, 4};
const std::vector<u32> kCall = {12, 4, 3, 1, 3, 1};
const std::vector<u32> kRst = {4, 4, 3, 1, 3, 1};

// One accepted instruction: its bytes, the flags it is run with, where pc ends
// (relative to the instruction or absolute) and the gb_tick calls it makes.
struct Row {
    // All three bytes are written for every row, so a one-byte instruction is followed by its
    // unused operand bytes.
    u8 opcode;
    u8 op1, op2;
    // Only Z and C vary, because the conditional transfers test no other flag; prepare() clears N
    // and H.
    u8 z, c;
    // When false, pc is an offset from the instruction's address, which lets one row serve every
    // base address the table is run at.
    bool absolute;
    u16 pc;
    std::vector<u32> ticks;
};

// Names the row in a failure message. The flags are part of it because a conditional opcode has a
// taken and an untaken row that differ in nothing else but the outcome.
std::string describe(const Row& r) {
    char text[64];
    std::snprintf(text, sizeof(text), "opcode %02X z=%u c=%u", r.opcode, r.z, r.c);
    return text;
}

// The control transfers both single-instruction executors run, conditionals
// both ways.
std::vector<Row> transfer_rows() {
    // A taken JR lands at its own two bytes plus the displacement: 2 + 0x10 = 0x12. Untaken, JR
    // moves on by 2, RET cc by 1, and JP cc and CALL cc by 3, each with a shorter tick list. RETI
    // has the same row as RET; this table does not check its effect on interrupts.
    return {
        {0x00, 0, 0, 0, 0, false, 1, {4}},
        {0x18, 0x10, 0, 0, 0, false, 0x12, {12}},
        {0x20, 0x10, 0, 0, 0, false, 0x12, {12}}, {0x20, 0x10, 0, 1, 0, false, 2, {8}},
        {0x28, 0x10, 0, 1, 0, false, 0x12, {12}}, {0x28, 0x10, 0, 0, 0, false, 2, {8}},
        {0x30, 0x10, 0, 0, 0, false, 0x12, {12}}, {0x30, 0x10, 0, 0, 1, false, 2, {8}},
        {0x38, 0x10, 0, 0, 1, false, 0x12, {12}}, {0x38, 0x10, 0, 0, 0, false, 2, {8}},
        {0xC0, 0, 0, 0, 0, true, kReturn, kRetCc}, {0xC0, 0, 0, 1, 0, false, 1, {7, 1}},
        {0xC8, 0, 0, 1, 0, true, kReturn, kRetCc}, {0xC8, 0, 0, 0, 0, false, 1, {7, 1}},
        {0xD0, 0, 0, 0, 0, true, kReturn, kRetCc}, {0xD0, 0, 0, 0, 1, false, 1, {7, 1}},
        {0xD8, 0, 0, 0, 1, true, kReturn, kRetCc}, {0xD8, 0, 0, 0, 0, false, 1, {7, 1}},
        {0xC2, 0x34, 0x12, 0, 0, true, kNn, {15, 1}}, {0xC2, 0x34, 0x12, 1, 0, false, 3, {11, 1}},
        {0xCA, 0x34, 0x12, 1, 0, true, kNn, {15, 1}}, {0xCA, 0x34, 0x12, 0, 0, false, 3, {11, 1}},
        {0xD2, 0x34, 0x12, 0, 0, true, kNn, {15, 1}}, {0xD2, 0x34, 0x12, 0, 1, false, 3, {11, 1}},
        {0xDA, 0x34, 0x12, 0, 1, true, kNn, {15, 1}}, {0xDA, 0x34, 0x12, 0, 0, false, 3, {11, 1}},
        {0xC3, 0x34, 0x12, 0, 0, true, kNn, {15, 1}},
        {0xC4, 0x34, 0x12, 0, 0, true, kNn, kCall}, {0xC4, 0x34, 0x12, 1, 0, false, 3, {11, 1}},
        {0xCC, 0x34, 0x12, 1, 0, true, kNn, kCall}, {0xCC, 0x34, 0x12, 0, 0, false, 3, {11, 1}},
        {0xD4, 0x34, 0x12, 0, 0, true, kNn, kCall}, {0xD4, 0x34, 0x12, 0, 1, false, 3, {11, 1}},
        {0xDC, 0x34, 0x12, 0, 1, true, kNn, kCall}, {0xDC, 0x34, 0x12, 0, 0, false, 3, {11, 1}},
        {0xCD, 0x34, 0x12, 0, 0, true, kNn, kCall},
        {0xC9, 0, 0, 0, 0, true, kReturn, kRet},
        {0xD9, 0, 0, 0, 0, true, kReturn, kRet},
        {0xE9, 0, 0, 0, 0, true, kHl, {3, 1}},
    };
}

// The 64 simple opcodes of the RAM executor: the transfers and the simple forms.
std::vector<Row> ram_rows() {
    std::vector<Row> rows = transfer_rows();
    // The JR -2 row repeats an opcode from the transfers to cover a jump to itself, where pc ends
    // at offset 0. Duplicate opcodes do no harm, since the count and the refusal check both use
    // sets.
    const std::vector<Row> simple = {
        {0x18, 0xFE, 0, 0, 0, false, 0, {12}},
        {0x22, 0, 0, 0, 0, false, 1, {4, 3, 1}}, {0x32, 0, 0, 0, 0, false, 1, {4, 3, 1}},
        {0x2A, 0, 0, 0, 0, false, 1, {4, 3, 1}}, {0x3A, 0, 0, 0, 0, false, 1, {4, 3, 1}},
        {0x40, 0, 0, 0, 0, false, 1, {4}},
        {0x77, 0, 0, 0, 0, false, 1, {7, 1}}, {0x7E, 0, 0, 0, 0, false, 1, {7, 1}},
        {0xAF, 0, 0, 0, 0, false, 1, {4}},
        {0xE0, 0x91, 0, 0, 0, false, 2, {11, 1}},
        {0xE2, 0, 0, 0, 0, false, 1, {7, 1}},
        {0xE6, 0x0F, 0, 0, 0, false, 2, {8}},
        {0xE8, 0x02, 0, 0, 0, false, 2, {7, 9}},
        {0xEA, 0x00, 0xC9, 0, 0, false, 3, {15, 1}},
        {0xEE, 0x0F, 0, 0, 0, false, 2, {8}},
        {0xF0, 0x91, 0, 0, 0, false, 2, {11, 1}},
        {0xF2, 0, 0, 0, 0, false, 1, {7, 1}},
        {0xF6, 0x0F, 0, 0, 0, false, 2, {8}},
        {0xF8, 0x02, 0, 0, 0, false, 2, {7, 5}},
        {0xFA, 0x00, 0xC9, 0, 0, false, 3, {15, 1}},
        {0xFE, 0x12, 0, 0, 0, false, 2, {8}},
    };
    rows.insert(rows.end(), simple.begin(), simple.end());
    // INC r and DEC r for the seven registers. The (HL) forms 34 and 35 are left out on purpose of
    // the list, so run_table() expects the executor to refuse them.
    for (u8 op : {0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x3C, 0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x3D}) {
        rows.push_back({op, 0, 0, 0, 0, false, 1, {4}});
    }
    // LD r,n for the seven registers; 36, which stores to (HL), is likewise expected to be
    // refused.
    for (u8 op : {0x06, 0x0E, 0x16, 0x1E, 0x26, 0x2E, 0x3E}) {
        rows.push_back({op, 0x5A, 0, 0, 0, false, 2, {8}});
    }
    return rows;
}

// The FF00-FF7F executor: the transfers, RST, DI and EI.
std::vector<Row> highmem_rows() {
    std::vector<Row> rows = transfer_rows();
    rows.push_back({0xF3, 0, 0, 0, 0, false, 1, {4}});
    rows.push_back({0xFB, 0, 0, 0, 0, false, 1, {4}});
    for (u8 op : {0xC7, 0xCF, 0xD7, 0xDF, 0xE7, 0xEF, 0xF7, 0xFF}) {
        // The target of RST is held in bits 3 to 5 of the opcode: 0xDF & 0x38 = 0x18.
        rows.push_back({op, 0, 0, 0, 0, true, static_cast<u16>(op & 0x38), kRst});
    }
    return rows;
}

// Runs an executor directly, without the dispatch loop, against a table of rows. The table does
// double duty: each row must run with the stated pc and ticks, and every opcode without a row must
// be declined. Adding an opcode to an executor therefore needs a row here, or the refusal half
// fails.
class ExecutorTest : public ExecTest {
protected:
    // Must reload first, since the reset would discard registers set before it. Each row starts
    // afresh because some write over their own code: at FF90, LD (C),A stores to FF90 and LDH
    // (91),A to its operand byte.
    void prepare(u16 base, const Row& r) {
        reload();
        ctx_->a = 0x12;
        ctx_->b = 0x34;
        ctx_->c = 0x90;  // LD (C),A and LD A,(C) reach FF90 in HRAM
        ctx_->d = 0x78;
        ctx_->e = 0x9A;
        ctx_->hl = kHl;
        ctx_->sp = kSp;
        ctx_->f_z = r.z;
        ctx_->f_n = 0;
        ctx_->f_h = 0;
        ctx_->f_c = r.c;
        // Low byte at the lower address, as RET pops it: 56 at DFF0 and 34 at DFF1.
        poke(kSp, {static_cast<u8>(kReturn & 0xFF), static_cast<u8>(kReturn >> 8)});
        poke(base, {r.opcode, r.op1, r.op2});
        ctx_->pc = base;
    }

    using Executor = bool (*)(GBContext*, u16);

    // Checks an executor at one base address, first with the rows and then with all opcodes the
    // rows do not name.
    void run_table(Executor executor, u16 base, const std::vector<Row>& rows) {
        std::set<u8> accepted;
        for (const Row& r : rows) {
            accepted.insert(r.opcode);
            prepare(base, r);
            // Not every address reads back what was written, the I/O registers above all. Without
            // this check a wrong base would show up as a puzzling refusal.
            ASSERT_EQ(gb_read8(ctx_, base), r.opcode) << "the bus does not hold code at " << base;
            // Recording starts only after prepare(), so that no tick of the set-up can enter the
            // list.
            record();
            EXPECT_TRUE(executor(ctx_, base)) << describe(r);
            const std::vector<u32> calls = ticks();
            EXPECT_EQ(calls, r.ticks) << describe(r);
            // With base C100, an offset of 0x12 gives C112; the cast keeps the sum within 16 bits.
            const u16 expected_pc = r.absolute ? r.pc : static_cast<u16>(base + r.pc);
            EXPECT_EQ(ctx_->pc, expected_pc) << describe(r);
        }
        // Everything else is refused with nothing changed and no time charged.
        for (int op = 0; op < 256; ++op) {
            if (accepted.count(static_cast<u8>(op)) != 0) continue;
            const Row r{static_cast<u8>(op), 0x34, 0x12, 0, 0, false, 0, {}};
            prepare(base, r);
            // Taken after prepare() so that any difference comes from the executor. A declined
            // instruction is run by someone else afterwards, so a changed register or a charged
            // cycle would count twice.
            const CpuSnapshot before = CpuSnapshot::of(ctx_);
            record();
            EXPECT_FALSE(executor(ctx_, base)) << describe(r);
            EXPECT_TRUE(ticks().empty()) << describe(r);
            EXPECT_TRUE(CpuSnapshot::of(ctx_) == before) << describe(r);
        }
    }
};

TEST_F(ExecutorTest, RamExecutorAcceptsItsSixtyFourOpcodesInWorkRam) {
    std::set<u8> distinct;
    for (const Row& r : ram_rows()) distinct.insert(r.opcode);
    // Conditionals appear twice in the rows, so the opcodes are counted as a set: 23 transfers, 20
    // further simple forms, 14 INC and DEC, and 7 LD r,n.
    EXPECT_EQ(distinct.size(), 64u);
    run_table(gbrt_try_execute_ram_stub, 0xC100, ram_rows());
}

TEST_F(ExecutorTest, RamExecutorAcceptsTheSameInEchoRamAndHram) {
    run_table(gbrt_try_execute_ram_stub, 0xE100, ram_rows());
    run_table(gbrt_try_execute_ram_stub, 0xFF90, ram_rows());
}

TEST_F(ExecutorTest, HighmemExecutorAcceptsControlTransfersNopDiEi) {
    // FF72-FF74 read back what was written in CGB mode, so code can sit there.
    create(1);
    // run_table() reloads the image into this same context, so the CGB model chosen above holds
    // for all rows.
    run_table(gbrt_try_execute_highmem_stub, 0xFF72, highmem_rows());
}

TEST_F(ExecutorTest, AddressRangesAreCheckedBeforeMemory) {
    // A NOP everywhere: only the executor's own range accepts it.
    struct Case {
        u16 pc;
        bool ram;
        bool highmem;
    };
    const Case cases[] = {
        {0x0150, false, false}, {0x7FFF, false, false}, {0x8000, false, false},
        {0xA000, false, false}, {0xBFFF, false, false}, {0xC000, true, false},
        {0xDFFF, true, false},  {0xE000, true, false},  {0xFDFF, true, false},
        {0xFE00, false, false}, {0xFEFF, false, false}, {0xFF80, true, false},
        {0xFFFE, true, false},  {0xFFFF, false, false},
    };
    for (const Case& c : cases) {
        reload();
        // Below C000 nothing is written: the image is filled with 00, which is already a NOP, and
        // a write there could not change it. FFFF is skipped because it is the IE register.
        if (c.pc >= 0xC000 && c.pc != 0xFFFF) poke(c.pc, {0x00});
        ctx_->pc = c.pc;
        EXPECT_EQ(gbrt_try_execute_ram_stub(ctx_, c.pc), c.ram) << std::hex << c.pc;
        // The RAM executor may just have run the NOP and moved pc, so the second call gets a reset
        // machine.
        reload();
        ctx_->pc = c.pc;
        EXPECT_EQ(gbrt_try_execute_highmem_stub(ctx_, c.pc), c.highmem) << std::hex << c.pc;
    }
    // A null context is declined like an unsuitable address, even where the address is in the
    // executor's range.
    EXPECT_FALSE(gbrt_try_execute_ram_stub(nullptr, 0xC000));
    EXPECT_FALSE(gbrt_try_execute_highmem_stub(nullptr, 0xFF00));
    EXPECT_FALSE(gbrt_try_execute_hram_stub(nullptr, 0xFF80));
}

TEST_F(ExecutorTest, OamDmaRestrictsTheExecutors) {
    create(1);
    poke(0xC100, {0x00});
    poke(0xFF90, {0x00});
    poke(0xFF72, {0x00});
    // The transfer state is set directly and after the pokes, so the code bytes are in place
    // before the bus is restricted. HRAM is the one area here whose code still runs.
    ctx_->dma.active = 1;
    ctx_->dma.active_source_high = 0xC0;
    ctx_->dma.cycles_remaining = 640;
    EXPECT_FALSE(gbrt_try_execute_ram_stub(ctx_, 0xC100));
    EXPECT_FALSE(gbrt_try_execute_ram_stub(ctx_, 0xE100));
    EXPECT_FALSE(gbrt_try_execute_highmem_stub(ctx_, 0xFF72));
    ctx_->pc = 0xFF90;
    EXPECT_TRUE(gbrt_try_execute_ram_stub(ctx_, 0xFF90));
    EXPECT_EQ(ctx_->pc, 0xFF91);
}

TEST_F(ExecutorTest, OperandsThatWouldWrapAreRefusedAtTheTopOfHram) {
    struct Case {
        u16 pc;
        u8 opcode;
        bool accepted;
    };
    // The limits differ by opcode. CALL at FFFD would have FFFE and FFFF as operand and 0000 as
    // return address, so FFFC is its last place. JP cc and the absolute loads may still use FFFF
    // as their second operand byte, which makes FFFD their last place. Plain JP is accepted even
    // at FFFE.
    const Case cases[] = {
        {0xFFFD, 0xCD, false}, {0xFFFD, 0xC4, false}, {0xFFFC, 0xCD, true},
        {0xFFFE, 0xC2, false}, {0xFFFE, 0xEA, false}, {0xFFFE, 0xFA, false},
        {0xFFFD, 0xC2, true},  {0xFFFD, 0xEA, true},  {0xFFFD, 0xFA, true},
        {0xFFFE, 0xC3, true},
    };
    for (const Case& c : cases) {
        reload();
        ctx_->sp = kSp;
        // With Z clear, the NZ conditions of C2 and C4 hold, so these are the taken forms.
        ctx_->f_z = 0;
        poke(c.pc, {c.opcode});
        ctx_->pc = c.pc;
        const CpuSnapshot before = CpuSnapshot::of(ctx_);
        EXPECT_EQ(gbrt_try_execute_ram_stub(ctx_, c.pc), c.accepted)
            << std::hex << c.pc << " " << int(c.opcode);
        if (!c.accepted) {
            EXPECT_TRUE(CpuSnapshot::of(ctx_) == before);
        }
    }
    // JP nn at FFFE takes its operand from FFFF (IE) and 0000.
    reload();
    // set_rom() reloads and resets the machine, so it has to come before the pokes to IE and HRAM.
    // The low byte 34 comes from FFFF and the high byte 12 from 0000, giving 1234.
    set_rom(0x0000, {0x12});
    poke(0xFFFF, {0x34});
    poke(0xFFFE, {0xC3});
    ctx_->pc = 0xFFFE;
    EXPECT_TRUE(gbrt_try_execute_ram_stub(ctx_, 0xFFFE));
    EXPECT_EQ(ctx_->pc, 0x1234);
}

TEST_F(ExecutorTest, RamExecutorResults) {
    struct Case {
        std::vector<u8> code;
        u8 a, f_z, f_n, f_h, f_c;
    };
    // A = 0x12 with all flags clear before each.
    const Case cases[] = {
        {{0x3C}, 0x13, 0, 0, 0, 0},        // INC A
        {{0x3D}, 0x11, 0, 1, 0, 0},        // DEC A
        {{0xAF}, 0x00, 1, 0, 0, 0},        // XOR A
        {{0xE6, 0x0F}, 0x02, 0, 0, 1, 0},  // AND n
        {{0xEE, 0x12}, 0x00, 1, 0, 0, 0},  // XOR n
        {{0xF6, 0x01}, 0x13, 0, 0, 0, 0},  // OR n
        {{0xFE, 0x13}, 0x12, 0, 1, 1, 1},  // CP n: A kept
        {{0x3E, 0x77}, 0x77, 0, 0, 0, 0},  // LD A,n
    };
    for (const Case& c : cases) {
        reload();
        ctx_->a = 0x12;
        ctx_->f_z = ctx_->f_n = ctx_->f_h = ctx_->f_c = 0;
        // poke() takes an initializer list, which cannot be built from a vector, hence one byte at
        // a time.
        for (size_t i = 0; i < c.code.size(); ++i) poke(static_cast<u16>(0xC100 + i), {c.code[i]});
        ASSERT_TRUE(gbrt_try_execute_ram_stub(ctx_, 0xC100));
        EXPECT_EQ(ctx_->a, c.a) << int(c.code[0]);
        EXPECT_EQ(ctx_->f_z, c.f_z) << int(c.code[0]);
        EXPECT_EQ(ctx_->f_n, c.f_n) << int(c.code[0]);
        EXPECT_EQ(ctx_->f_h, c.f_h) << int(c.code[0]);
        EXPECT_EQ(ctx_->f_c, c.f_c) << int(c.code[0]);
    }

    // Loads through HL and the high page.
    reload();
    // These steps build on each other: the store leaves 5C at C800 and HL at C801, the load with
    // decrement brings HL back, and the plain load then finds the 5C again.
    ctx_->a = 0x5C;
    ctx_->hl = 0xC800;
    poke(0xC100, {0x22});
    ASSERT_TRUE(gbrt_try_execute_ram_stub(ctx_, 0xC100));
    EXPECT_EQ(gb_read8(ctx_, 0xC800), 0x5C);
    EXPECT_EQ(ctx_->hl, 0xC801);
    poke(0xC100, {0x3A});
    ASSERT_TRUE(gbrt_try_execute_ram_stub(ctx_, 0xC100));
    EXPECT_EQ(ctx_->hl, 0xC800);
    poke(0xC100, {0x7E});
    // The load with decrement has just replaced A with the byte at C801; clearing it proves that
    // the 5C below comes from C800.
    ctx_->a = 0;
    ASSERT_TRUE(gbrt_try_execute_ram_stub(ctx_, 0xC100));
    EXPECT_EQ(ctx_->a, 0x5C);
    poke(0xC100, {0xE0, 0x95});
    ASSERT_TRUE(gbrt_try_execute_ram_stub(ctx_, 0xC100));
    EXPECT_EQ(gb_read8(ctx_, 0xFF95), 0x5C);

    // CALL pushes the address after the operand.
    reload();
    ctx_->sp = kSp;
    poke(0xC100, {0xCD, 0x00, 0x20});
    ASSERT_TRUE(gbrt_try_execute_ram_stub(ctx_, 0xC100));
    EXPECT_EQ(ctx_->sp, kSp - 2);
    // C100 + 3 = C103. The fixture has not set ctx_->pc here, so the value must come from the
    // address passed to the executor.
    EXPECT_EQ(gb_read16(ctx_, kSp - 2), 0xC103);
    EXPECT_EQ(ctx_->pc, 0x2000);
}

TEST_F(ExecutorTest, LdBBIsTheTestBreakpoint) {
    for (u8 on : {0, 1}) {
        reload();
        gbrt_test_breakpoint_enabled = on;
        poke(0xC100, {0x40});
        // Cleared first, so that a set flag afterwards can only come from this instruction; the
        // time charged is the same with the breakpoint on or off.
        ctx_->stopped = 0;
        record();
        ASSERT_TRUE(gbrt_try_execute_ram_stub(ctx_, 0xC100));
        EXPECT_EQ(ticks(), std::vector<u32>{4});
        EXPECT_EQ(ctx_->stopped, on);
    }
}

TEST_F(ExecutorTest, HighmemEiEnablesAfterTheNextInstructionDiLeavesThePendingEnable) {
    create(1);
    poke(0xFF72, {0xFB});
    // IME is already set when the call returns: the delayed enable completes within EI's own tick,
    // but too late for that tick to act on it.
    ASSERT_TRUE(gbrt_try_execute_highmem_stub(ctx_, 0xFF72));
    EXPECT_EQ(ctx_->ime, 1);
    EXPECT_EQ(ctx_->ime_pending, 0);

    // With an enabled interrupt pending, the tick of EI itself does not yield;
    // that of the next instruction does.
    reload();
    poke(0xFF72, {0xFB, 0x00});
    // IF and IE are written straight into the register array, with bit 0 set in both, so one
    // interrupt is requested and enabled while IME is still off.
    ctx_->io[GB_IO_IF] = 0xE1;
    ctx_->io[GB_IO_IE] = 0x01;
    ctx_->stopped = 0;
    ASSERT_TRUE(gbrt_try_execute_highmem_stub(ctx_, 0xFF72));
    EXPECT_EQ(ctx_->stopped, 0);
    ASSERT_TRUE(gbrt_try_execute_highmem_stub(ctx_, 0xFF73));
    EXPECT_EQ(ctx_->stopped, 1);

    reload();
    poke(0xFF72, {0xF3});
    ctx_->ime = 1;
    ctx_->ime_pending = 1;
    // With no interrupt enabled, the IME that comes back on has nothing to deliver.
    ctx_->io[GB_IO_IE] = 0;
    ASSERT_TRUE(gbrt_try_execute_highmem_stub(ctx_, 0xFF72));
    // DI clears ime only; the pending enable then completes at the end of the tick.
    EXPECT_EQ(ctx_->ime, 1);
    EXPECT_EQ(ctx_->ime_pending, 0);
}

TEST_F(ExecutorTest, ConditionCodes) {
    struct Case {
        u8 code, z, c;
        bool result;
    };
    // Codes 0 to 3 are NZ, Z, NC and C. Some rows set the flag that is not being tested, to catch
    // a mix-up of Z and C; codes above 3 are false with either flag state.
    const Case cases[] = {
        {0, 0, 0, true},  {0, 1, 0, false}, {1, 1, 0, true},  {1, 0, 1, false},
        {2, 0, 0, true},  {2, 0, 1, false}, {3, 0, 1, true},  {3, 1, 0, false},
        {4, 0, 0, false}, {4, 1, 1, false}, {0xFF, 1, 1, false},
    };
    for (const Case& c : cases) {
        ctx_->f_z = c.z;
        ctx_->f_c = c.c;
        EXPECT_EQ(gbrt_condition_true(ctx_, c.code), c.result) << int(c.code);
    }
}

TEST_F(ExecutorTest, FinalAccessesChargeTheLastCycleAfterTheAccess) {
    poke(0xC123, {0x99});
    record();
    // The cycle argument is the whole cost: 12 splits into 11 and 1, and 16 into 15 and 1.
    EXPECT_EQ(gbrt_stub_final_read8(ctx_, 0xC123, 12), 0x99);
    gbrt_stub_final_write8(ctx_, 0xC124, 0x42, 16);
    EXPECT_EQ(ticks(), (std::vector<u32>{11, 1, 15, 1}));
    EXPECT_EQ(gb_read8(ctx_, 0xC124), 0x42);
}

// ---- the OAM-DMA wait routines in HRAM -------------------------------------------

class WaitLoopTest : public ExecTest {
protected:
    void prepare(u16 at, std::initializer_list<u8> routine, u8 a) {
        reload();
        poke(at, routine);
        ctx_->a = a;
        // The stack is in HRAM because the full routine starts OAM DMA, during which RET must
        // still be able to read its return address.
        ctx_->sp = 0xFFF0;
        // DEC leaves carry alone, so a carry set here must survive the routine.
        ctx_->f_c = 1;
        poke(0xFFF0, {0x34, 0x12});
        ctx_->pc = at;
    }
};

TEST_F(WaitLoopTest, FullRoutineStartsTheTransferAndTakes672Cycles) {
    prepare(0xFF80, {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9}, 0xC0);
    const u32 start = ctx_->cycles;
    record();
    ASSERT_TRUE(gbrt_try_execute_hram_stub(ctx_, 0xFF80));
    // The first tick covers all up to the RET: 12 for the FF46 write, 8 for LD A,28, then 40
    // passes of DEC A and JR NZ, 39 of 16 cycles and a last one of 12 as its jump is not taken.
    // That is 12 + 8 + 636 = 656, and the RET adds its 16.
    EXPECT_EQ(ticks(), (std::vector<u32>{656, 4, 3, 1, 3, 1, 4}));
    EXPECT_EQ(ctx_->cycles - start, 672u);
    EXPECT_EQ(ctx_->pc, 0x1234);
    EXPECT_EQ(ctx_->sp, 0xFFF2);
    EXPECT_EQ(ctx_->a, 0);
    EXPECT_EQ(ctx_->f_z, 1);
    EXPECT_EQ(ctx_->f_n, 1);
    EXPECT_EQ(ctx_->f_h, 0);
    EXPECT_EQ(ctx_->f_c, 1);
    // The FF46 write went through the bus and started OAM DMA.
    EXPECT_EQ(ctx_->dma.source_high, 0xC0);
}

TEST_F(WaitLoopTest, DelayAndLoopForms) {
    struct Case {
        u16 at;
        std::vector<u8> routine;
        u8 a;
        u32 first_tick;
    };
    // A loop of n passes takes (n - 1) * 16 + 12 cycles: 44 for A = 3. A = 0 wraps on the first
    // DEC and makes 256 passes, 4092 cycles. The form with its own LD A,28 ignores the A it is
    // given and takes 8 + 636 = 644.
    const Case cases[] = {
        {0xFF90, {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9}, 0x77, 644},
        {0xFFA0, {0x3D, 0x20, 0xFD, 0xC9}, 0x00, 4092},
        {0xFFA0, {0x3D, 0x20, 0xFD, 0xC9}, 0x01, 12},
        {0xFFA0, {0x3D, 0x20, 0xFD, 0xC9}, 0x03, 44},
        {0xFFFB, {0x3D, 0x20, 0xFD, 0xC9}, 0x02, 28},  // ends on FFFE
    };
    for (const Case& c : cases) {
        reload();
        for (size_t i = 0; i < c.routine.size(); ++i) poke(static_cast<u16>(c.at + i), {c.routine[i]});
        ctx_->a = c.a;
        // These forms start no OAM DMA, so the return address can be in work RAM.
        ctx_->sp = 0xC800;
        poke(0xC800, {0x34, 0x12});
        ctx_->pc = c.at;
        record();
        ASSERT_TRUE(gbrt_try_execute_hram_stub(ctx_, c.at)) << std::hex << c.at;
        const std::vector<u32> calls = ticks();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), c.first_tick) << std::hex << c.at << " A=" << int(c.a);
        // The rest is the RET, 16 cycles in any form.
        EXPECT_EQ(sum(calls), c.first_tick + 16);
        EXPECT_EQ(ctx_->pc, 0x1234);
        EXPECT_EQ(ctx_->a, 0);
    }
}

TEST_F(WaitLoopTest, PatternsMustLieWhollyInHram) {
    reload();
    poke(0xFFFC, {0x3D, 0x20, 0xFD});
    // The bytes match in full, but the RET would sit in the IE register at FFFF, outside HRAM, so
    // the routine is declined.
    poke(0xFFFF, {0xC9});
    const CpuSnapshot before = CpuSnapshot::of(ctx_);
    EXPECT_FALSE(gbrt_try_execute_hram_stub(ctx_, 0xFFFC));
    EXPECT_TRUE(CpuSnapshot::of(ctx_) == before);

    const u8 loop[] = {0x3D, 0x20, 0xFD, 0xC9};
    poke(0xC000, {0x3D, 0x20, 0xFD, 0xC9});
    // Same bytes, wrong region: the address range counts as well as the contents. An empty pattern
    // is no match either, and one that starts a byte late does not fit.
    EXPECT_FALSE(gbrt_match_hram_bytes(ctx_, 0xC000, loop, 4));
    EXPECT_FALSE(gbrt_match_hram_bytes(ctx_, 0xFF80, nullptr, 0));
    poke(0xFFB0, {0x3D, 0x20, 0xFD, 0xC9});
    EXPECT_TRUE(gbrt_match_hram_bytes(ctx_, 0xFFB0, loop, 4));
    EXPECT_FALSE(gbrt_match_hram_bytes(ctx_, 0xFFB1, loop, 4));
    EXPECT_FALSE(gbrt_match_hram_bytes(ctx_, 0xFFFE, loop, 2));
    EXPECT_FALSE(gbrt_match_hram_bytes(ctx_, 0xFFFF, loop, 1));
}

TEST_F(WaitLoopTest, YieldDuringTheRoutineLeavesPcOnTheRet) {
    prepare(0xFFA0, {0x3D, 0x20, 0xFD, 0xC9}, 0x10);
    ctx_->run_budget = 100;
    ctx_->run_budget_start = ctx_->cycles;
    ctx_->stopped = 0;
    record();
    ASSERT_TRUE(gbrt_try_execute_hram_stub(ctx_, 0xFFA0));
    // 16 passes cost 15 * 16 + 12 = 252 cycles, charged in a single tick although the budget is
    // 100; the yield is seen only once the loop is done.
    EXPECT_EQ(ticks(), std::vector<u32>{15 * 16 + 12});
    EXPECT_EQ(ctx_->stopped, 1);
    // FFA0 + 3 is the RET, which has not run: SP is unmoved, and the loop's results in A and Z are
    // already in place, so execution can resume from here.
    EXPECT_EQ(ctx_->pc, 0xFFA3);
    EXPECT_EQ(ctx_->a, 0);
    EXPECT_EQ(ctx_->f_z, 1);
    EXPECT_EQ(ctx_->sp, 0xFFF0);
}

}  // namespace
