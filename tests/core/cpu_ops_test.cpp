// CPU operation helpers: ALU results and flags, and the exact gb_tick split of every
// timed helper with its bus accesses and OAM-corruption checks between the right ticks.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/cpu_ops.h"
#include "core/oam_bug.h"
#include "core/switches.h"
#include "ppu/ppu.h"
#include "tests/core/tick_recorder.h"

namespace {

// Flags packed as Z N H C in bits 3..0, for compact tables.
constexpr u8 Z = 8, N = 4, H = 2, C = 1;

// Treats a nonzero field as set, so a comparison does not depend on a helper storing exactly 1.
u8 flags_of(const GBContext* ctx) {
    return static_cast<u8>((ctx->f_z ? Z : 0) | (ctx->f_n ? N : 0) | (ctx->f_h ? H : 0) |
                           (ctx->f_c ? C : 0));
}
void set_flags(GBContext* ctx, u8 f) {
    ctx->f_z = (f & Z) ? 1 : 0;
    ctx->f_n = (f & N) ? 1 : 0;
    ctx->f_h = (f & H) ? 1 : 0;
    ctx->f_c = (f & C) ? 1 : 0;
}

// Gives each test its own context, created in SetUp and destroyed in TearDown. Tests use the raw
// pointer and must not free it; a recorder or tick callback that refers to it has to end before
// the test body does.
class CpuOps : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = gb_context_create(nullptr);
        ASSERT_NE(ctx, nullptr);
        ctx->io[GB_IO_LCDC] = 0x00;  // LCD off: the picture unit stays out of the way
        // The picture unit has its own lcdc field beside the I/O register, so both are cleared to
        // keep the two in agreement.
        if (ctx->ppu != nullptr) ctx->ppu->lcdc = 0x00;
    }
    void TearDown() override { gb_context_destroy(ctx); }
    GBContext* ctx = nullptr;
};

// ---- ALU on A ------------------------------------------------------------------

struct AluCase {
    const char* name;
    void (*op)(GBContext*, u8);
    // The operand and the incoming flags are set before op runs. Rows often start with flags that
    // must disappear, such as C before an add, to show that they are overwritten and do not leak
    // through.
    u8 a, v, flags_in;
    u8 a_out, flags_out;
};

// H is the carry or borrow at bit 3 and C the one at bit 7. 3A + C6 = 0x100 carries out of both
// nibbles and leaves 0, hence Z, H and C. Carry-in counts in the nibble sum as well: 0F + 00 + 1
// sets H although neither operand does so alone. For FF + FF + 1 the sum is 0x1FF, so A stays FF
// with C set. Compare sets flags like a subtraction but must leave A as it was.
const AluCase kAluCases[] = {
    {"add 3A+C6 wraps to zero", gb_add8, 0x3A, 0xC6, 0, 0x00, Z | H | C},
    {"add half carry only", gb_add8, 0x0F, 0x01, C, 0x10, H},
    {"add ignores carry in", gb_add8, 0x01, 0x01, C, 0x02, 0},
    {"add carry without half", gb_add8, 0xF0, 0x20, 0, 0x10, C},
    {"adc 0F+00+1", gb_adc8, 0x0F, 0x00, C, 0x10, H},
    {"adc FF+00+1 wraps", gb_adc8, 0xFF, 0x00, C, 0x00, Z | H | C},
    {"adc without carry in", gb_adc8, 0x0F, 0x00, 0, 0x0F, 0},
    {"adc FF+FF+1", gb_adc8, 0xFF, 0xFF, C, 0xFF, H | C},
    {"sub equal gives zero", gb_sub8, 0x42, 0x42, 0, 0x00, Z | N},
    {"sub borrow from bit 4", gb_sub8, 0x10, 0x01, 0, 0x0F, N | H},
    {"sub borrow", gb_sub8, 0x00, 0x01, 0, 0xFF, N | H | C},
    {"sub ignores carry in", gb_sub8, 0x05, 0x01, C, 0x04, N},
    {"sbc 00-00-1", gb_sbc8, 0x00, 0x00, C, 0xFF, N | H | C},
    {"sbc exact zero with carry", gb_sbc8, 0x11, 0x10, C, 0x00, Z | N},
    {"sbc half borrow from carry", gb_sbc8, 0x10, 0x00, C, 0x0F, N | H},
    {"sbc without carry", gb_sbc8, 0x10, 0x00, 0, 0x10, N},
    {"and sets H clears C", gb_and8, 0xF0, 0x0F, C | N, 0x00, Z | H},
    {"and keeps common bits", gb_and8, 0xFC, 0x3F, 0, 0x3C, H},
    {"or clears flags", gb_or8, 0x00, 0x00, N | H | C, 0x00, Z},
    {"or value", gb_or8, 0x50, 0x05, C, 0x55, 0},
    {"xor self is zero", gb_xor8, 0xAA, 0xAA, N | H | C, 0x00, Z},
    {"xor value", gb_xor8, 0xF0, 0xFF, 0, 0x0F, 0},
    {"cp equal leaves A", gb_cp8, 0x42, 0x42, 0, 0x42, Z | N},
    {"cp greater operand", gb_cp8, 0x10, 0x21, 0, 0x10, N | H | C},
    {"cp smaller operand", gb_cp8, 0x80, 0x01, C, 0x80, N | H},
};

TEST_F(CpuOps, ArithmeticAndLogicOnA) {
    for (const auto& t : kAluCases) {
        SCOPED_TRACE(t.name);
        ctx->a = t.a;
        // Flags are loaded after A and just before the call, so the row's carry-in is the one that
        // adc and sbc see.
        set_flags(ctx, t.flags_in);
        t.op(ctx, t.v);
        EXPECT_EQ(ctx->a, t.a_out);
        EXPECT_EQ(flags_of(ctx), t.flags_out);
    }
}

// ---- helpers that return the new value -------------------------------------------

struct ValueCase {
    const char* name;
    // These operations take the value as an argument and return the result, leaving it to the
    // caller to store it in a register or in memory.
    u8 (*op)(GBContext*, u8);
    u8 v, flags_in;
    u8 result, flags_out;
};

// Increment and decrement leave C alone, so FF is tried with C both set and clear. Rotates named
// rlc and rrc ignore the incoming C and copy the bit that falls out: 85 (10000101) becomes 0B with
// C set. The rl and rr forms shift the old C in: 01 with C set turns into 80. Unlike the short
// forms on A further down, these set Z when the result is 0.
const ValueCase kValueCases[] = {
    {"inc FF wraps, C untouched (set)", gb_inc8, 0xFF, C, 0x00, Z | H | C},
    {"inc FF wraps, C untouched (clear)", gb_inc8, 0xFF, 0, 0x00, Z | H},
    {"inc 0F half carry", gb_inc8, 0x0F, N, 0x10, H},
    {"inc plain", gb_inc8, 0x41, Z | N | H, 0x42, 0},
    {"dec 10 half borrow", gb_dec8, 0x10, 0, 0x0F, N | H},
    {"dec 01 to zero", gb_dec8, 0x01, C, 0x00, Z | N | C},
    {"dec 00 wraps", gb_dec8, 0x00, 0, 0xFF, N | H},
    {"rlc 00 sets Z", gb_rlc, 0x00, C, 0x00, Z},
    {"rlc 85", gb_rlc, 0x85, 0, 0x0B, C},
    {"rrc 01", gb_rrc, 0x01, 0, 0x80, C},
    {"rrc 02", gb_rrc, 0x02, C, 0x01, 0},
    {"rl carry in", gb_rl, 0x80, C, 0x01, C},
    {"rl to zero", gb_rl, 0x80, 0, 0x00, Z | C},
    {"rr carry in", gb_rr, 0x01, C, 0x80, C},
    {"rr to zero", gb_rr, 0x01, 0, 0x00, Z | C},
    {"sla", gb_sla, 0xC1, 0, 0x82, C},
    {"sla ignores carry in", gb_sla, 0x01, C, 0x02, 0},
    {"sra keeps bit 7", gb_sra, 0x81, 0, 0xC0, C},
    {"sra positive", gb_sra, 0x02, C, 0x01, 0},
    {"srl clears bit 7", gb_srl, 0x81, 0, 0x40, C},
    {"srl 01 to zero", gb_srl, 0x01, 0, 0x00, Z | C},
    {"swap nibbles clears C", gb_swap, 0xF1, C | N | H, 0x1F, 0},
    {"swap zero", gb_swap, 0x00, C, 0x00, Z},
};

TEST_F(CpuOps, IncrementDecrementRotatesAndShifts) {
    for (const auto& t : kValueCases) {
        SCOPED_TRACE(t.name);
        // An arbitrary marker value, set again for each row, so that an operation writing its
        // result to A by mistake is noticed.
        ctx->a = 0x5A;
        set_flags(ctx, t.flags_in);
        EXPECT_EQ(t.op(ctx, t.v), t.result);
        EXPECT_EQ(flags_of(ctx), t.flags_out);
        EXPECT_EQ(ctx->a, 0x5A);  // none of them touches A
    }
}

struct BitCase {
    // Z is the inverse of the tested bit, H is set, N is cleared and C passes through: bit 7 of 7F
    // with C set gives Z, H and C.
    u8 bit, v, flags_in, flags_out;
};

TEST_F(CpuOps, BitTestsOnlyFlags) {
    const BitCase cases[] = {
        {0, 0x01, N, H}, {0, 0xFE, 0, Z | H}, {7, 0x80, C, H | C},
        {7, 0x7F, C, Z | H | C}, {3, 0x08, Z, H},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "bit " << int(t.bit) << " of " << int(t.v));
        set_flags(ctx, t.flags_in);
        gb_bit(ctx, t.bit, t.v);
        EXPECT_EQ(flags_of(ctx), t.flags_out);
    }
}

// ---- helpers on A without operand ---------------------------------------------------

struct ACase {
    const char* name;
    // There is no operand; these read A and the flags from the context and write both back.
    void (*op)(GBContext*);
    u8 a, flags_in;
    u8 a_out, flags_out;
};

// The rotates clear Z even when A ends as 0. Decimal adjust after an addition adds 06 if H is set
// or the low digit exceeds 9, and 60 if C is set or A exceeds 99: 9A gets both, 9A + 66 = 0x100,
// leaving 0 with Z and C. After a subtraction it looks at H and C alone and takes the same amounts
// away: 66 with both set becomes 0. H ends up clear in either case, and an incoming C stays set.
const ACase kACases[] = {
    {"rlca of zero clears Z", gb_rlca, 0x00, Z, 0x00, 0},
    {"rlca 80", gb_rlca, 0x80, 0, 0x01, C},
    {"rrca 01", gb_rrca, 0x01, Z | N | H, 0x80, C},
    {"rla carry in", gb_rla, 0x00, C, 0x01, 0},
    {"rla to zero keeps Z clear", gb_rla, 0x80, 0, 0x00, C},
    {"rra carry in", gb_rra, 0x00, C, 0x80, 0},
    {"rra 01", gb_rra, 0x01, 0, 0x00, C},
    {"daa add 9A", gb_daa, 0x9A, 0, 0x00, Z | C},
    {"daa add low nibble", gb_daa, 0x0A, 0, 0x10, 0},
    {"daa add H", gb_daa, 0x11, H, 0x17, 0},
    {"daa add C", gb_daa, 0x12, C, 0x72, C},
    {"daa add nothing", gb_daa, 0x45, 0, 0x45, 0},
    {"daa add 99 + C", gb_daa, 0x99, C, 0xF9, C},
    {"daa sub H", gb_daa, 0x0F, N | H, 0x09, N},
    {"daa sub C keeps C", gb_daa, 0x90, N | C, 0x30, N | C},
    {"daa sub H and C", gb_daa, 0x66, N | H | C, 0x00, Z | N | C},
    {"daa sub nothing", gb_daa, 0x42, N, 0x42, N},
};

TEST_F(CpuOps, RotatesOfAAndDecimalAdjust) {
    for (const auto& t : kACases) {
        SCOPED_TRACE(t.name);
        ctx->a = t.a;
        set_flags(ctx, t.flags_in);
        t.op(ctx);
        EXPECT_EQ(ctx->a, t.a_out);
        EXPECT_EQ(flags_of(ctx), t.flags_out);
    }
}

TEST_F(CpuOps, SixteenBitAdditionLeavesZ) {
    // H is the carry out of bit 11 and C the carry out of bit 15. 0FFF + 1 sets H alone, while
    // 8000 + 8000 sets C without H. Z keeps its old value even when the sum is 0000, so it appears
    // in the expected flags only where the row started with it.
    struct Case { u16 hl, v; u8 flags_in; u16 hl_out; u8 flags_out; };
    const Case cases[] = {
        {0x0FFF, 0x0001, Z | N, 0x1000, Z | H},
        {0x0FFF, 0x0001, 0, 0x1000, H},
        {0xFFFF, 0x0001, 0, 0x0000, H | C},
        {0x8000, 0x8000, Z, 0x0000, Z | C},
        {0x1234, 0x0101, C, 0x1335, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << t.hl << "+" << t.v);
        ctx->hl = t.hl;
        set_flags(ctx, t.flags_in);
        gb_add16(ctx, t.v);
        EXPECT_EQ(ctx->hl, t.hl_out);
        EXPECT_EQ(flags_of(ctx), t.flags_out);
    }
}

// ---- timed helpers: the gb_tick split ---------------------------------------------

struct SplitCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table capture nothing and carry their
    // arguments as constants.
    void (*run)(GBContext*);
    std::vector<u32> splits;
};

// A byte access is split 3 + 1 so that it can happen before the last cycle of its group of four.
// On stack writes the final 4 of the lead time gets its own tick: a lead of 12 becomes 8, 4. The
// call made after the operand fetch starts with a tick of 0 where the full call has 12, so their
// totals are 12 and 24. A jump of n cycles is n - 1 and then 1, and a jump of 0 makes no tick at
// all.
const SplitCase kSplitCases[] = {
    {"push16", [](GBContext* c) { gbrt_timed_push16(c, 0x1234); }, {4, 4, 3, 1, 3, 1}},
    {"pop16", [](GBContext* c) { gbrt_timed_pop16(c); }, {4, 3, 1, 3, 1}},
    {"call", [](GBContext* c) { gbrt_timed_call(c, 0x4000, 0x0150); }, {12, 4, 3, 1, 3, 1}},
    {"call after imm16", [](GBContext* c) { gbrt_timed_call_after_imm16(c, 0x4000, 0x0150); },
     {0, 4, 3, 1, 3, 1}},
    {"rst", [](GBContext* c) { gbrt_timed_rst(c, 0x38, 0x0151); }, {4, 4, 3, 1, 3, 1}},
    {"ret", [](GBContext* c) { gbrt_timed_ret(c); }, {4, 3, 1, 3, 1, 4}},
    {"ret cc", [](GBContext* c) { gbrt_timed_ret_cc(c); }, {8, 3, 1, 3, 1, 4}},
    {"reti", [](GBContext* c) { gbrt_timed_reti(c); }, {4, 3, 1, 3, 1, 4}},
    {"stack write lead 12", [](GBContext* c) { gbrt_timed_stack_write16(c, 1, 12, false, 0); },
     {8, 4, 3, 1, 3, 1}},
    {"stack read lead 0", [](GBContext* c) { gbrt_timed_stack_read16(c, 0, false); },
     {0, 3, 1, 3, 1}},
    {"jump 4", [](GBContext* c) { gbrt_timed_jump(c, 0x2000, 4); }, {3, 1}},
    {"jump 16", [](GBContext* c) { gbrt_timed_jump(c, 0x2000, 16); }, {15, 1}},
    {"jump 0", [](GBContext* c) { gbrt_timed_jump(c, 0x2000, 0); }, {}},
    {"inc16", [](GBContext* c) { gbrt_timed_inc16(c, &c->bc); }, {4, 4}},
    {"dec16", [](GBContext* c) { gbrt_timed_dec16(c, &c->sp); }, {4, 4}},
    {"hl read auto", [](GBContext* c) { gbrt_timed_hl_read_auto(c, 1); }, {4, 3, 1}},
    {"hl write auto", [](GBContext* c) { gbrt_timed_hl_write_auto(c, 7, -1); }, {4, 3, 1}},
    {"add sp", [](GBContext* c) { gbrt_timed_add_sp(c, 0xC000); }, {7, 9}},
    {"ld hl sp+n", [](GBContext* c) { gbrt_timed_ld_hl_sp_n(c, 0xC000); }, {7, 5}},
};

TEST_F(CpuOps, EveryTimedHelperMakesItsExactTickSplit) {
    // The limit and the count are globals shared with other tests, so both are put back at the
    // end. The checks in the loop are EXPECT, which keeps going after a failure; an ASSERT would
    // return early and skip the restore.
    const u64 saved_limit = gbrt_instruction_limit;
    const u64 saved_count = gbrt_instruction_count;
    gbrt_instruction_limit = ~0ull;  // counts without ever stopping
    for (const auto& t : kSplitCases) {
        SCOPED_TRACE(t.name);
        // Both pointers are reset for each row into high RAM, because the previous helper moved
        // them and several helpers write through them.
        ctx->sp = 0xFFF0;
        ctx->hl = 0xFF90;
        const u32 cycles_before = ctx->cycles;
        const u64 count_before = gbrt_instruction_count;
        std::vector<u32> splits;
        {
            // The recorder lives only in this block, so its splits are copied out before the
            // totals are compared.
            TickRecorder rec(ctx);
            t.run(ctx);
            splits = rec.splits();
        }
        EXPECT_EQ(splits, t.splits);
        u32 total = 0;
        for (u32 s : t.splits) total += s;
        // The difference is unsigned, so it stays right even if the counter wraps. For push16 the
        // total is 4 + 4 + 3 + 1 + 3 + 1 = 16.
        EXPECT_EQ(ctx->cycles - cycles_before, total);
        // Each call counts once against the instruction limit, zero-cycle calls included.
        EXPECT_EQ(gbrt_instruction_count - count_before, t.splits.size());
    }
    gbrt_instruction_limit = saved_limit;
    gbrt_instruction_count = saved_count;
}

// Stack writes: SP moves and each byte lands between the right ticks; PC changes
// only before the last tick.
TEST_F(CpuOps, StackWriteLandsEachByteOnItsCycle) {
    struct Case {
        const char* name;
        void (*run)(GBContext*);
        u16 value;
        bool sets_pc;
        u16 new_pc;
    };
    const Case cases[] = {
        {"push16", [](GBContext* c) { gbrt_timed_push16(c, 0xBEEF); }, 0xBEEF, false, 0},
        {"call", [](GBContext* c) { gbrt_timed_call(c, 0x4567, 0x0203); }, 0x0203, true, 0x4567},
        {"call after imm16", [](GBContext* c) { gbrt_timed_call_after_imm16(c, 0x1111, 0xC0DE); },
         0xC0DE, true, 0x1111},
        {"rst", [](GBContext* c) { gbrt_timed_rst(c, 0x28, 0x0A0B); }, 0x0A0B, true, 0x0028},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        ctx->sp = 0xFFFE;
        ctx->pc = 0x0100;
        // Clears the two target bytes, as earlier rows wrote to the same addresses and a leftover
        // value would hide the moment of the write.
        TickRecorder::ram(ctx, 0xFFFD) = 0x00;
        TickRecorder::ram(ctx, 0xFFFC) = 0x00;
        TickRecorder rec(ctx);
        // The order fixes the indices used below: watched[0] is the high byte at FFFD, watched[1]
        // the low byte at FFFC.
        rec.watch({0xFFFD, 0xFFFC});
        t.run(ctx);
        // Must be an ASSERT, since the loop below indexes six events.
        ASSERT_EQ(rec.events.size(), 6u);
        // SP as seen at each tick. It drops before the 3 of a byte, and the byte itself appears
        // between that 3 and the following 1: high from tick 3 on, low from tick 5 on. A new PC
        // shows up at tick 5 only.
        const u16 sp_at[6] = {0xFFFE, 0xFFFE, 0xFFFD, 0xFFFD, 0xFFFC, 0xFFFC};
        const u8 high = static_cast<u8>(t.value >> 8), low = static_cast<u8>(t.value);
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(testing::Message() << "tick " << i);
            EXPECT_EQ(rec.events[i].sp, sp_at[i]);
            EXPECT_EQ(rec.events[i].watched[0], i >= 3 ? high : 0x00);
            EXPECT_EQ(rec.events[i].watched[1], i >= 5 ? low : 0x00);
            EXPECT_EQ(rec.events[i].pc, (t.sets_pc && i == 5) ? t.new_pc : 0x0100);
        }
        EXPECT_EQ(ctx->sp, 0xFFFC);
        EXPECT_EQ(ctx->pc, t.sets_pc ? t.new_pc : 0x0100);
    }
}

// Stack reads: each tick stamps the stack bytes with its own index, so the value read
// tells after which tick each byte was read.
TEST_F(CpuOps, StackReadTakesEachByteOnItsCycle) {
    struct Case {
        const char* name;
        // Returns the value read. The ret forms give nothing back, so their lambdas return PC,
        // which received the same two bytes.
        u16 (*run)(GBContext*);
        bool sets_pc;
        size_t last_stack_tick;  // index of the tick after which PC holds the value
    };
    const Case cases[] = {
        {"pop16", [](GBContext* c) { return gbrt_timed_pop16(c); }, false, 4},
        {"ret", [](GBContext* c) { gbrt_timed_ret(c); return c->pc; }, true, 4},
        {"ret cc", [](GBContext* c) { gbrt_timed_ret_cc(c); return c->pc; }, true, 4},
        {"reti", [](GBContext* c) { gbrt_timed_reti(c); return c->pc; }, true, 4},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        ctx->sp = 0xFFF0;
        ctx->pc = 0x0100;
        TickRecorder rec(ctx);
        rec.on_tick([](GBContext* c, size_t i) {
            // Low bytes get A0 plus the tick index and high bytes B0 plus it. The result B3A1
            // therefore says that the low byte was read between ticks 1 and 2 and the high byte
            // between ticks 3 and 4.
            TickRecorder::ram(c, 0xFFF0) = static_cast<u8>(0xA0 + i);
            TickRecorder::ram(c, 0xFFF1) = static_cast<u8>(0xB0 + i);
        });
        const u16 value = t.run(ctx);
        // Low byte read after tick 1 (the 3), high byte after tick 3 (the second 3).
        EXPECT_EQ(value, 0xB3A1);
        const u16 sp_at[5] = {0xFFF0, 0xFFF0, 0xFFF1, 0xFFF1, 0xFFF2};
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(rec.events[i].sp, sp_at[i]) << "tick " << i;
        // Runs over the recorded number of events because the ret forms have a sixth tick after
        // the stack reads; PC must already hold the value there.
        for (size_t i = 0; i < rec.events.size(); ++i) {
            const bool pc_set = t.sets_pc && i >= t.last_stack_tick;
            EXPECT_EQ(rec.events[i].pc, pc_set ? 0xB3A1 : 0x0100) << "tick " << i;
        }
        EXPECT_EQ(ctx->sp, 0xFFF2);
    }
}

TEST_F(CpuOps, PushThenPopRoundTripsThroughMemory) {
    ctx->sp = 0xFFFE;
    // The high byte goes to the higher address, so memory holds F0 then 12, which is low byte
    // first in address order.
    gbrt_timed_push16(ctx, 0x12F0);
    EXPECT_EQ(TickRecorder::ram(ctx, 0xFFFD), 0x12);
    EXPECT_EQ(TickRecorder::ram(ctx, 0xFFFC), 0xF0);
    EXPECT_EQ(ctx->sp, 0xFFFC);
    EXPECT_EQ(gbrt_timed_pop16(ctx), 0x12F0);
    EXPECT_EQ(ctx->sp, 0xFFFE);
}

TEST_F(CpuOps, RetiEnablesInterruptsAtOnceAndYieldsWhenOneIsPending) {
    struct Case { u8 ie, iflag; u8 stopped; };
    // An interrupt counts as pending if IE and IF share one of the low five bits: 04 and 04 do, 04
    // and 01 do not. In the last row IF has just its upper three bits set, which are no requests,
    // so execution goes on although IE is 1F.
    const Case cases[] = {{0x04, 0x04, 1}, {0x04, 0x01, 0}, {0x00, 0x1F, 0}, {0x1F, 0xE0, 0}};
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "IE " << int(t.ie) << " IF " << int(t.iflag));
        ctx->sp = 0xFFF0;
        ctx->ime = 0;
        // Starts as if a delayed enable were under way. Reti has to enable interrupts itself and
        // cancel the delayed one.
        ctx->ime_pending = 1;
        ctx->stopped = 0;
        ctx->frame_done = 0;
        ctx->io[GB_IO_IE] = t.ie;
        ctx->io[GB_IO_IF] = t.iflag;
        gbrt_timed_reti(ctx);
        EXPECT_EQ(ctx->ime, 1);
        EXPECT_EQ(ctx->ime_pending, 0);
        EXPECT_EQ(ctx->stopped, t.stopped);
    }
}

TEST_F(CpuOps, JumpChangesPcBeforeItsLastCycle) {
    ctx->pc = 0x0100;
    TickRecorder rec(ctx);
    // Twelve cycles split into 11 and 1. The first event still has the old PC and the second the
    // target.
    gbrt_timed_jump(ctx, 0x3456, 12);
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0].pc, 0x0100);
    EXPECT_EQ(rec.events[1].pc, 0x3456);
    rec.clear();
    gbrt_timed_jump(ctx, 0x789A, 0);
    // No tick does not mean no jump: PC moves even when the cycle count is 0.
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(ctx->pc, 0x789A);
}

TEST_F(CpuOps, SixteenBitIncrementAndDecrementUpdateBetweenTheirTicks) {
    // The pair is a pointer to member, so one loop can read, set and pass the address of any
    // 16-bit register in the context.
    struct Case { const char* name; u16 GBContext::*pair; bool inc; u16 before, after; };
    const Case cases[] = {
        {"inc bc", &GBContext::bc, true, 0x12FF, 0x1300},
        {"inc de wraps", &GBContext::de, true, 0xFFFF, 0x0000},
        {"dec hl", &GBContext::hl, false, 0x1000, 0x0FFF},
        {"dec sp wraps", &GBContext::sp, false, 0x0000, 0xFFFF},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        ctx->*t.pair = t.before;
        set_flags(ctx, Z | C);
        std::vector<u16> seen;
        {
            TickRecorder rec(ctx);
            auto pair = t.pair;
            // Stores the register at each tick. With two ticks of 4, seeing the old value and then
            // the new one places the update exactly between them.
            rec.on_tick([&seen, pair](GBContext* c, size_t) { seen.push_back(c->*pair); });
            if (t.inc) gbrt_timed_inc16(ctx, &(ctx->*t.pair));
            else gbrt_timed_dec16(ctx, &(ctx->*t.pair));
        }
        // The extra parentheses are needed: without them the macro would split the braced list at
        // its comma.
        EXPECT_EQ(seen, (std::vector<u16>{t.before, t.after}));
        EXPECT_EQ(ctx->*t.pair, t.after);
        EXPECT_EQ(flags_of(ctx), Z | C);  // no flags
    }
}

TEST_F(CpuOps, HlAutoAccessesMoveHlFirstAndAccessOnTheLastCycle) {
    // Read: stamps tell after which tick the byte was taken.
    ctx->hl = 0xC100;
    {
        TickRecorder rec(ctx);
        // The byte read is 0x51, the stamp of tick 1, so it was taken between the 3 and the 1. HL
        // already shows C0FF at that point, which means the access uses the address HL had before
        // the step.
        rec.on_tick([](GBContext* c, size_t i) { TickRecorder::ram(c, 0xC100) = u8(0x50 + i); });
        EXPECT_EQ(gbrt_timed_hl_read_auto(ctx, -1), 0x51);
        ASSERT_EQ(rec.events.size(), 3u);
        EXPECT_EQ(rec.events[0].hl, 0xC100);
        EXPECT_EQ(rec.events[1].hl, 0xC0FF);
    }
    EXPECT_EQ(ctx->hl, 0xC0FF);
    // Write: the byte appears between the 3 and the final 1.
    ctx->hl = 0xC200;
    TickRecorder::ram(ctx, 0xC200) = 0;
    {
        TickRecorder rec(ctx);
        rec.watch({0xC200});
        gbrt_timed_hl_write_auto(ctx, 0x99, 1);
        ASSERT_EQ(rec.events.size(), 3u);
        EXPECT_EQ(rec.events[1].hl, 0xC201);
        // HL has moved to C201 while C200 is still 0, so the write comes after the register update
        // and still goes to the old address.
        EXPECT_EQ(rec.events[1].watched[0], 0x00);
        EXPECT_EQ(rec.events[2].watched[0], 0x99);
    }
    EXPECT_EQ(TickRecorder::ram(ctx, 0xC200), 0x99);
    EXPECT_EQ(ctx->hl, 0xC201);
}

TEST_F(CpuOps, StackPointerPlusOperand) {
    // The operand e is a signed byte, but H and C come from adding it unsigned to the low byte of
    // SP. 1000 + 80 is 1000 - 128 = 0F80 with no carries. 000F + FF is 000F - 1 = 000E, yet F + F
    // and 0F + FF both carry, so H and C are set.
    struct Case { bool add_sp; u16 sp; u8 e; u16 result; u8 flags_out; };
    const Case cases[] = {
        {true, 0x00FF, 0x01, 0x0100, H | C},
        {true, 0x0000, 0xFF, 0xFFFF, 0},
        {true, 0xFFFF, 0x01, 0x0000, H | C},
        {true, 0x1000, 0x80, 0x0F80, 0},
        {true, 0x000F, 0xFF, 0x000E, H | C},
        {false, 0xFFF8, 0x02, 0xFFFA, 0},
        {false, 0x00FF, 0x01, 0x0100, H | C},
        {false, 0x0000, 0xFE, 0xFFFE, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << (t.add_sp ? "add sp " : "ld hl ") << std::hex << t.sp
                                        << " e " << int(t.e));
        ctx->sp = t.sp;
        ctx->hl = 0x5555;
        // Z and N are set beforehand because both forms must clear them, even when the result is
        // 0000.
        set_flags(ctx, Z | N);
        TickRecorder::ram(ctx, 0xC010) = t.e;
        if (t.add_sp) gbrt_timed_add_sp(ctx, 0xC010);
        else gbrt_timed_ld_hl_sp_n(ctx, 0xC010);
        EXPECT_EQ(t.add_sp ? ctx->sp : ctx->hl, t.result);
        // The register that is not the destination has to keep its value: HL its marker for add
        // sp, SP its start value for ld hl.
        EXPECT_EQ(t.add_sp ? ctx->hl : ctx->sp, t.add_sp ? 0x5555 : t.sp);
        EXPECT_EQ(flags_of(ctx), t.flags_out);
    }
}

TEST_F(CpuOps, StackPointerPlusOperandReadsItsOperandAfterTheFirstTick) {
    ctx->sp = 0x1000;
    TickRecorder::ram(ctx, 0xC020) = 0x00;
    TickRecorder rec(ctx);
    // Stamps 0x10 at the first tick and 0x20 at the second. The final SP of 0x1010 means the
    // operand was read between the two; an earlier read would add 0 and a later one 0x20.
    rec.on_tick([](GBContext* c, size_t i) { TickRecorder::ram(c, 0xC020) = u8(0x10 * (i + 1)); });
    gbrt_timed_add_sp(ctx, 0xC020);
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[1].sp, 0x1000);  // SP changes after the last tick
    EXPECT_EQ(ctx->sp, 0x1010);           // the operand written before the first tick
}

// ---- OAM-corruption checks between the ticks ----------------------------------------
//
// With tracing on, each check prints an "[OAM-BUG]" line; the observer prints a
// marker for each tick, so the captured stream shows their order.

class CpuOpsOamChecks : public CpuOps {
protected:
    void SetUp() override {
        CpuOps::SetUp();
        saved_trace_ = gbrt_trace_enabled;
    }
    void TearDown() override {
        // Puts the global trace switch back even when a test ended early, and does so before the
        // context goes away.
        gbrt_trace_enabled = saved_trace_;
        CpuOps::TearDown();
    }
    // Checks print a line for FE00-FEFF on every model once the corruption module is in.
    bool checks_print() {
        gbrt_trace_enabled = 1;
        testing::internal::CaptureStderr();
        gbrt_trigger_oam_bug_write(ctx, 0xFE00);
        const std::string out = testing::internal::GetCapturedStderr();
        gbrt_trace_enabled = saved_trace_;
        return out.find("[OAM-BUG]") != std::string::npos;
    }
    // Tokens: "T<n>" for each tick, "W:XXXX" / "R:XXXX" for each check.
    std::vector<std::string> trace(void (*run)(GBContext*)) {
        gbrt_trace_enabled = 1;
        testing::internal::CaptureStderr();
        // Ticks and checks print to the same stream, so their lines come out in the order in which
        // they happened. The observer is global and is cleared right after the run.
        gbrt_tick_observer = [](GBContext*, u32 n) { std::fprintf(stderr, "[T %u]\n", n); };
        run(ctx);
        gbrt_tick_observer = nullptr;
        const std::string out = testing::internal::GetCapturedStderr();
        gbrt_trace_enabled = saved_trace_;
        std::vector<std::string> tokens;
        std::istringstream lines(out);
        std::string line;
        const std::regex tick(R"(^\[T (\d+)\])");
        const std::regex check(R"(^\[OAM-BUG\] access=(read|write) addr=([0-9A-F]{4}))");
        std::smatch m;
        // Lines that match neither pattern are dropped, so other trace output cannot disturb the
        // token list.
        while (std::getline(lines, line)) {
            if (std::regex_search(line, m, tick)) tokens.push_back(std::string("T").append(m[1].str()));
            else if (std::regex_search(line, m, check))
                tokens.push_back(std::string(m[1] == "read" ? "R:" : "W:").append(m[2].str()));
        }
        return tokens;
    }
    u8 saved_trace_ = 0;
};

TEST_F(CpuOpsOamChecks, ChecksComeAtTheirFixedPoints) {
    if (!checks_print()) GTEST_SKIP() << "OAM-corruption checks print nothing yet (placeholder module)";
    struct Case { const char* name; void (*run)(GBContext*); std::vector<std::string> tokens; };
    // On a write through the stack the old SP is checked first and then each target address just
    // before its 3 + 1, so a push from FE10 gives FE10, FE0F, FE0E. A pop checks just the two
    // addresses it reads. The dec16 row starts at FF00, outside FE00-FEFF, and so yields bare
    // ticks. Lambdas that need a register set it themselves, since rows share one context.
    const Case cases[] = {
        {"push", [](GBContext* c) { c->sp = 0xFE10; gbrt_timed_push16(c, 0x1234); },
         {"T4", "W:FE10", "T4", "W:FE0F", "T3", "T1", "W:FE0E", "T3", "T1"}},
        {"call", [](GBContext* c) { c->sp = 0xFE10; gbrt_timed_call(c, 0x4000, 0x0150); },
         {"T12", "W:FE10", "T4", "W:FE0F", "T3", "T1", "W:FE0E", "T3", "T1"}},
        {"pop", [](GBContext* c) { c->sp = 0xFE10; gbrt_timed_pop16(c); },
         {"T4", "R:FE10", "T3", "T1", "R:FE11", "T3", "T1"}},
        {"ret", [](GBContext* c) { c->sp = 0xFE10; gbrt_timed_ret(c); },
         {"T4", "R:FE10", "T3", "T1", "R:FE11", "T3", "T1", "T4"}},
        {"inc16 checks the old value", [](GBContext* c) { c->de = 0xFE20; gbrt_timed_inc16(c, &c->de); },
         {"T4", "W:FE20", "T4"}},
        {"dec16", [](GBContext* c) { c->hl = 0xFF00; gbrt_timed_dec16(c, &c->hl); },
         {"T4", "T4"}},
        {"hl read", [](GBContext* c) { c->hl = 0xFE30; gbrt_timed_hl_read_auto(c, 1); },
         {"T4", "R:FE30", "T3", "T1"}},
        {"hl write", [](GBContext* c) { c->hl = 0xFE30; gbrt_timed_hl_write_auto(c, 0, -1); },
         {"T4", "W:FE30", "T3", "T1"}},
        {"add sp reads through the checked bus", [](GBContext* c) { gbrt_timed_add_sp(c, 0xFE40); },
         {"T7", "R:FE40", "T9"}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(trace(t.run), t.tokens);
    }
}

}  // namespace
