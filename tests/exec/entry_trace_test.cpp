// Entry-trace lines written by the dispatch loop and the interpreter: every
// dispatch pass, every session entry, and the taken JR, JP, CALL and JP HL
// targets; RST and the returns write none.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "exec/dispatch.h"
#include "exec/interpreter.h"
#include "tests/exec/exec_fixture.h"

namespace {

class EntryTraceTest : public ExecTest {
protected:
    void SetUp() override {
        path_ = ::testing::TempDir() + "corvane_entry_trace.log";
        gbrt_set_trace_file(path_.c_str());
        ExecTest::SetUp();
    }
    void TearDown() override {
        ExecTest::TearDown();
        gbrt_set_trace_file(nullptr);
        std::remove(path_.c_str());
    }
    std::string finish() {
        gb_context_destroy(ctx_);
        ctx_ = nullptr;
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string path_;
};

TEST_F(EntryTraceTest, DispatchPassesSessionEntriesAndTakenTransfers) {
    ASSERT_EQ(ctx_->entry_trace_enabled, 1);
    // 0150: JR +0x10 -> 0162: JP 4000 -> 4000: RST 38.
    set_rom(0x0150, {0x18, 0x10});
    set_rom(0x0162, {0xC3, 0x00, 0x40});
    set_rom(0x4000, {0xFF});
    set_rom(0x0170, {0xCD, 0x00, 0x60});
    set_rom(0x0180, {0xE9});
    const int high = ctx_->rom_bank;
    ctx_->sp = 0xDFF0;
    ctx_->single_step = 1;
    gb_dispatch(ctx_, 0x0150);  // pass, session entry, JR target
    ctx_->single_step = 0;
    gb_interpret(ctx_, 0x0162);  // entry, JP target
    gb_interpret(ctx_, 0x4000);  // entry; RST writes nothing
    gb_interpret(ctx_, 0x0170);  // entry, CALL target
    ctx_->hl = 0xC123;
    gb_interpret(ctx_, 0x0180);  // entry, JP HL target (work RAM: the high bank)
    const int bank4000 = gb_resolve_rom_bank(ctx_, 0x4000);
    char expected[256];
    std::snprintf(expected, sizeof(expected),
                  "0:0150\n0:0150\n0:0162\n0:0162\n%d:4000\n%d:4000\n0:0170\n%d:6000\n0:0180\n"
                  "%d:c123\n",
                  high, bank4000, high, high);
    EXPECT_EQ(finish(), expected);
}

}  // namespace
