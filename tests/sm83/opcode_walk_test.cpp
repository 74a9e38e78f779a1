// Every SM83 opcode against the one table (core/sm83.h): the interpreter, the
// translated code and the stub executors that run the opcode agree with the
// table on its length, its cycles on every path and the split of its gb_tick
// calls, and they leave the machine in the same state. An executor fault shows
// here, where both differential machines would share it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/cpu_ops.h"
#include "core/sm83.h"
#include "core/switches.h"
#include "exec/dispatch.h"
#include "exec/executors.h"
#include "exec/interpreter.h"
#include "exec/translation.h"
#include "sm83_walk_translation.h"
#include "tests/sm83/walk_image.h"

namespace {

constexpr u16 kRamCode = 0xC100;   // where the RAM executor runs its copy
constexpr u16 kHighCode = 0xFF72;  // where the FF00-FF7F executor runs its copy (CGB)
constexpr u16 kStack = 0xDFF0;
constexpr u16 kPushed = kStack - 2;  // the word a call or RST pushes

// Memory an instruction of the walk may read or write: (HL), (DE), (BC) and
// (FF00+C), (nn), (FF00+n) and the stack.
constexpr u16 kProbes[] = {0xC800, 0xC801, 0xC820, 0xC890, 0xC123, 0xC124, 0xFF90,
                           0xDFEC, 0xDFED, 0xDFEE, 0xDFEF, 0xDFF0, 0xDFF1};

std::vector<u32>* g_ticks = nullptr;

void record_tick(GBContext*, u32 cycles) {
    if (g_ticks != nullptr) g_ticks->push_back(cycles);
}

std::vector<u32> ticks_of(const GBTimeline& t) {
    std::vector<u32> out;
    for (u8 i = 0; i < t.tick_count(); ++i) out.push_back(t.tick_at(i));
    return out;
}

// One opcode on one path.
struct Case {
    bool cb;
    u8 opcode;
    bool taken;  // a conditional transfer's condition holds
    u8 flags;    // Z N H C as bits 3-0 before the instruction

    const GBOpcodeInfo& info() const { return cb ? gb_sm83_cb_info(opcode) : gb_sm83_info(opcode); }
    u16 address() const { return walk_address(cb, opcode); }
    // Whether the instruction ends at the next address.
    bool falls_through() const {
        const GBFlow f = info().flow;
        return f == GBFlow::None || f == GBFlow::Halt || f == GBFlow::Stop || f == GBFlow::Trap ||
               (info().conditional() && !taken);
    }
    std::string name() const {
        char text[64];
        std::snprintf(text, sizeof text, "%s%02X %s%s flags=%X", cb ? "CB " : "", opcode, info().mnemonic,
                      info().conditional() ? (taken ? " taken" : " not taken") : "", flags);
        return text;
    }
};

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (unsigned page = 0; page < 2; ++page) {
        for (unsigned op = 0; op < 256; ++op) {
            if (page == 0 && op == 0xCB) continue;  // the prefix: the CB page is walked instead
            Case c{page == 1, static_cast<u8>(op), false, 0};
            if (c.info().conditional()) {
                // NZ and NC hold with the flag clear, Z and C with it set.
                const u8 condition = gb_sm83_condition(c.opcode);
                const u8 flag = condition < 2 ? 0x8 : 0x1;
                const bool holds_when_set = (condition & 1) != 0;
                cases.push_back({c.cb, c.opcode, true, static_cast<u8>(holds_when_set ? flag : 0)});
                cases.push_back({c.cb, c.opcode, false, static_cast<u8>(holds_when_set ? 0 : flag)});
            } else {
                cases.push_back({c.cb, c.opcode, false, 0x0});
                cases.push_back({c.cb, c.opcode, false, 0xF});
            }
        }
    }
    return cases;
}

// What one engine did with one instruction.
struct Outcome {
    bool ran = false;
    std::vector<u32> ticks;
    u32 cycles = 0;
    u16 af = 0, bc = 0, de = 0, hl = 0, sp = 0, pc = 0;
    u8 flags[4] = {};
    u8 ime = 0, ime_pending = 0, halted = 0, halt_bug = 0, stop_mode = 0;
    std::vector<u8> memory;
    bool fell_back = false;  // the interpreter ran it (translated runs)

    // The machine state, for comparing two engines.
    std::vector<unsigned> state() const {
        std::vector<unsigned> s = {af, bc, de, hl, sp, pc, flags[0], flags[1], flags[2], flags[3],
                                   ime, ime_pending, halted, halt_bug, stop_mode, cycles};
        s.insert(s.end(), memory.begin(), memory.end());
        return s;
    }
};

class OpcodeWalk : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = walk_image();
        GBConfig config{};
        config.model = 1;  // CGB: FF72-FF74 hold what is written, so the FF00-FF7F executor has code
        config.cart_cgb_supported = 1;
        config.reserved0 = 100;
        ctx_ = gb_context_create(&config);
        ASSERT_NE(ctx_, nullptr);
        ASSERT_TRUE(gb_context_load_rom(ctx_, image_.data(), image_.size()));
        gbrt_set_translation(&sm83_walk_translation);
        gbrt_test_breakpoint_enabled = 0;
        gbrt_tick_observer = record_tick;
    }

    void TearDown() override {
        gbrt_tick_observer = nullptr;
        g_ticks = nullptr;
        gbrt_set_translation(nullptr);
        gb_context_destroy(ctx_);
    }

    // The same machine before every run: registers pointing at the probes, a
    // return address on the stack, no interrupt enabled.
    void prepare(const Case& c) {
        gb_context_reset(ctx_, true);
        ctx_->a = 0x3C;
        ctx_->bc = 0xC890;  // (BC), and C = 0x90 for (FF00+C)
        ctx_->de = 0xC820;
        ctx_->hl = 0xC800;
        ctx_->sp = kStack;
        ctx_->f_z = (c.flags >> 3) & 1;
        ctx_->f_n = (c.flags >> 2) & 1;
        ctx_->f_h = (c.flags >> 1) & 1;
        ctx_->f_c = c.flags & 1;
        ctx_->ime = 0;
        ctx_->ime_pending = 0;
        ctx_->halted = 0;
        ctx_->stopped = 0;
        ctx_->io[GB_IO_IE] = 0;
        ctx_->io[GB_IO_IF] = 0;
        const u8 values[] = {0x5A, 0x5B, 0x77, 0x66, 0x88, 0x89, 0x99, 0, 0, 0, 0, 0x34, 0x12};
        for (size_t i = 0; i < std::size(kProbes); ++i) gb_write8(ctx_, kProbes[i], values[i]);
    }

    template <typename Run>
    Outcome observe(Run run) {
        Outcome o;
        const u32 start = ctx_->cycles;
        const u64 sessions = ctx_->interpreter_entries;
        g_ticks = &o.ticks;
        ctx_->single_step = 1;
        testing::internal::CaptureStderr();  // the undefined opcodes are reported
        o.ran = run();
        testing::internal::GetCapturedStderr();
        ctx_->single_step = 0;
        g_ticks = nullptr;
        o.cycles = ctx_->cycles - start;
        o.fell_back = ctx_->interpreter_entries != sessions;
        o.af = ctx_->af;
        o.bc = ctx_->bc;
        o.de = ctx_->de;
        o.hl = ctx_->hl;
        o.sp = ctx_->sp;
        o.pc = ctx_->pc;
        o.flags[0] = ctx_->f_z;
        o.flags[1] = ctx_->f_n;
        o.flags[2] = ctx_->f_h;
        o.flags[3] = ctx_->f_c;
        o.ime = ctx_->ime;
        o.ime_pending = ctx_->ime_pending;
        o.halted = ctx_->halted;
        o.halt_bug = ctx_->halt_bug;
        o.stop_mode = ctx_->stop_mode_active;
        for (u16 a : kProbes) o.memory.push_back(gb_read8(ctx_, a));
        return o;
    }

    Outcome interpret(const Case& c) {
        prepare(c);
        return observe([&] {
            gb_interpret(ctx_, c.address());
            return true;
        });
    }

    Outcome translated(const Case& c) {
        prepare(c);
        return observe([&] {
            gb_dispatch(ctx_, c.address());
            return true;
        });
    }

    Outcome executor(const Case& c, bool (*run)(GBContext*, u16), u16 at) {
        prepare(c);
        u16 a = at;
        for (u8 b : walk_bytes(c.cb, c.opcode)) gb_write8(ctx_, a++, b);
        ctx_->pc = at;
        return observe([&] { return run(ctx_, at); });
    }

    // The interpreter's outcome as the same instruction at `to` would leave it:
    // pc and a pushed return address that lie in the slot move with the code.
    static Outcome moved(Outcome o, u16 from, u16 to) {
        auto move = [&](u16 v) { return v >= from && v < from + 8 ? static_cast<u16>(to + (v - from)) : v; };
        o.pc = move(o.pc);
        if (o.sp == kPushed) {
            const size_t low = 9;  // kProbes index of DFEE
            const u16 pushed = move(static_cast<u16>(o.memory[low] | (o.memory[low + 1] << 8)));
            o.memory[low] = static_cast<u8>(pushed);
            o.memory[low + 1] = static_cast<u8>(pushed >> 8);
        }
        return o;
    }

    std::vector<u8> image_;
    GBContext* ctx_ = nullptr;
};

TEST_F(OpcodeWalk, TheTableCoversBothPagesConsistently) {
    int traps = 0, ram = 0, high = 0;
    for (unsigned op = 0; op < 256; ++op) {
        const GBOpcodeInfo& b = gb_sm83_info(static_cast<u8>(op));
        traps += b.flow == GBFlow::Trap;
        ram += (b.executors & GB_RAM_EXECUTOR) != 0;
        high += (b.executors & GB_HIGH_EXECUTOR) != 0;
        EXPECT_EQ(b.length, 1 + (b.operand == GBOperand::Word ? 2 : b.operand == GBOperand::None ? 0 : 1)) << op;
        EXPECT_EQ(b.conditional(), b.cycles_taken != b.cycles) << op;
        EXPECT_EQ(OPCODE_CYCLES[op], b.cycles) << op;
        EXPECT_EQ(CB_OPCODE_CYCLES[op], gb_sm83_cb_info(static_cast<u8>(op)).cycles) << op;
        EXPECT_EQ(gb_sm83_cb_info(static_cast<u8>(op)).length, 2) << op;
    }
    EXPECT_EQ(traps, 11);
    EXPECT_EQ(ram, 64);
    EXPECT_EQ(high, 33);
    EXPECT_EQ(gb_sm83_info(0xCB).cycles, 4);  // the prefix alone
}

TEST_F(OpcodeWalk, InterpreterFollowsTheTable) {
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(c.name());
        const GBOpcodeInfo& info = c.info();
        const Outcome o = interpret(c);
        EXPECT_EQ(o.ticks, ticks_of(gb_sm83_interpreter_timeline(info, c.taken)));
        EXPECT_EQ(o.cycles, info.cycles_of(c.taken));
        if (c.falls_through()) {
            EXPECT_EQ(o.pc, c.address() + info.length);
        }
        // The flags the table names as forced or kept.
        for (int i = 0; i < 4; ++i) {
            const u8 before = (c.flags >> (3 - i)) & 1;
            const char rule = info.flags[i];
            if (rule == '-') {
                EXPECT_EQ(o.flags[i], before) << "flag " << "ZNHC"[i];
            } else if (rule == '0' || rule == '1') {
                EXPECT_EQ(o.flags[i], rule - '0') << "flag " << "ZNHC"[i];
            }
        }
    }
}

TEST_F(OpcodeWalk, TranslatedCodeFollowsTheTableAndMatchesTheInterpreter) {
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(c.name());
        const GBOpcodeInfo& info = c.info();
        const Outcome reference = interpret(c);
        const Outcome o = translated(c);
        if (info.flow == GBFlow::Trap) {
            // Never translated: the dispatch fallback runs it through the interpreter.
            EXPECT_TRUE(o.fell_back);
            EXPECT_EQ(o.ticks, reference.ticks);
        } else {
            EXPECT_FALSE(o.fell_back);
            EXPECT_EQ(o.ticks, ticks_of(gb_sm83_timeline(info, c.taken)));
        }
        EXPECT_EQ(o.cycles, info.cycles_of(c.taken));
        EXPECT_EQ(o.state(), reference.state());
    }
}

TEST_F(OpcodeWalk, ExecutorsRunExactlyTheirOpcodesLikeTheInterpreter) {
    struct Executor {
        const char* name;
        bool (*run)(GBContext*, u16);
        u16 at;
        u8 kind;
    };
    const Executor executors[] = {
        {"RAM executor", gbrt_try_execute_ram_stub, kRamCode, GB_RAM_EXECUTOR},
        {"FF00-FF7F executor", gbrt_try_execute_highmem_stub, kHighCode, GB_HIGH_EXECUTOR},
    };
    for (const Case& c : all_cases()) {
        const GBOpcodeInfo& info = c.info();
        const Outcome reference = interpret(c);
        for (const Executor& e : executors) {
            SCOPED_TRACE(c.name() + " " + e.name);
            const bool runs = !c.cb && (info.executors & e.kind) != 0;
            const Outcome o = executor(c, e.run, e.at);
            ASSERT_EQ(o.ran, runs);
            if (!runs) {
                EXPECT_TRUE(o.ticks.empty());
                continue;
            }
            EXPECT_EQ(o.ticks, ticks_of(gb_sm83_executor_timeline(info, c.taken)));
            EXPECT_EQ(o.cycles, info.cycles_of(c.taken));
            if (c.falls_through()) {
                EXPECT_EQ(o.pc, e.at + info.length);
            }
            EXPECT_EQ(o.state(), moved(reference, c.address(), e.at).state());
        }
    }
}

// On the benchmark clock the picture unit catches up at the end of whichever
// gb_tick call crosses a 1,024-cycle boundary, and at every call while an enabled
// interrupt waits with IME set, so the split of an instruction's time shows. There
// the interpreter, running work RAM, must make the RAM executor's calls: with the
// boundary at every cycle of every opcode the executor runs, both leave the same
// machine, the picture unit caught up to the same cycle.
TEST_F(OpcodeWalk, OnTheBenchmarkClockTheInterpreterKeepsTheRamExecutorsSplit) {
    gbrt_tick_observer = nullptr;  // it would bypass the benchmark paths
    const u8 saved_switch = gbrt_benchmark_fast_tick_enabled;
    gbrt_benchmark_fast_tick_enabled = 1;
    struct Seen {
        std::vector<unsigned> state;
        u32 caught_up = 0;  // cycles since the picture unit's last catch-up
        u8 stopped = 0, ly = 0, stat = 0;
        bool operator==(const Seen&) const = default;
    };
    int runs = 0;
    for (const Case& c : all_cases()) {
        const GBOpcodeInfo& info = c.info();
        if (c.cb || (info.executors & GB_RAM_EXECUTOR) == 0) continue;
        for (const bool interrupt_waits : {false, true}) {
            for (u32 before = 1; before <= info.cycles_of(c.taken); ++before) {
                SCOPED_TRACE(c.name() + " boundary after " + std::to_string(before) + " cycles" +
                             (interrupt_waits ? ", interrupt waiting" : ""));
                auto run = [&](bool through_executor) {
                    prepare(c);
                    u16 a = kRamCode;
                    for (u8 b : walk_bytes(false, c.opcode)) gb_write8(ctx_, a++, b);
                    // The 1,024-cycle boundary `before` cycles into the instruction.
                    const u32 to_boundary = (1024u - (ctx_->cycles & 0x3FFu)) & 0x3FFu;
                    gb_tick(ctx_, (to_boundary + 1024u - before) % 1024u + 1024u);
                    if (interrupt_waits) {
                        ctx_->ime = 1;
                        ctx_->io[GB_IO_IE] = 0x04;
                        ctx_->io[GB_IO_IF] = 0x04;
                    }
                    ctx_->stopped = 0;
                    ctx_->pc = kRamCode;
                    Seen s;
                    const Outcome o = observe([&] {
                        if (through_executor) return gbrt_try_execute_ram_stub(ctx_, kRamCode);
                        gb_interpret(ctx_, kRamCode);
                        return true;
                    });
                    EXPECT_TRUE(o.ran);
                    s.state = o.state();
                    s.caught_up = ctx_->cycles - ctx_->last_sync_cycles;
                    s.stopped = ctx_->stopped;
                    s.ly = ctx_->io[GB_IO_LY];
                    s.stat = ctx_->io[GB_IO_STAT];
                    return s;
                };
                const Seen executor = run(true);
                const Seen interpreter = run(false);
                EXPECT_EQ(interpreter.state, executor.state);
                EXPECT_EQ(interpreter.caught_up, executor.caught_up);
                EXPECT_TRUE(interpreter == executor);
                ++runs;
            }
        }
    }
    gbrt_benchmark_fast_tick_enabled = saved_switch;
    EXPECT_GT(runs, 1000);
}

}  // namespace
