// The runner's own input script: what its lenient parser accepts and refuses, the
// trimming helper, and the joypad state computed for a moment.
#include <memory>

#include "diff_fixture.h"

namespace {

// Outcome of one parse. The table sits on the heap because it has room for 2048 entries, and
// Parsed owns it, so a result can be returned and inspected after the parser has finished.
struct Parsed {
    bool ok = false;
    std::string message;
    std::unique_ptr<GBDiffScriptTable> table = std::make_unique<GBDiffScriptTable>();
};

// The buffer starts zeroed, so the copy into `message` is a valid, empty string even when the
// parser has nothing to report.
Parsed parse(const std::string& text) {
    Parsed p;
    char message[GB_DIFF_MESSAGE_SIZE] = {};
    p.ok = gb_diff_parse_input_script(text.c_str(), p.table.get(), message);
    p.message = message;
    return p;
}

// One token and the entry it must become. The masks are active low: a cleared bit is a pressed
// line. R is bit 0 and U bit 2 of `dpad`; A, B, T and S are bits 0 to 3 of `buttons`. So "UA"
// gives 0xFF without bit 2 = 0xFB, and 0xFF without bit 0 = 0xFE.
struct AcceptCase {
    const char* text;
    i32 mode;
    u64 start;
    u64 duration;
    u8 dpad;
    u8 buttons;
};

TEST(DiffScript, AcceptedTokens) {
    const AcceptCase cases[] = {
        {"c 100 : A : 50", GB_DIFF_SCRIPT_CYCLE, 100, 50, 0xFF, 0xFE},
        {"  C2000:UA:300  ", GB_DIFF_SCRIPT_CYCLE, 2000, 300, 0xFB, 0xFE},
        {"F5:xyzA:3", GB_DIFF_SCRIPT_FRAME, 5, 3, 0xFF, 0xFE},
        {"f10:B:5", GB_DIFF_SCRIPT_FRAME, 10, 5, 0xFF, 0xFD},
        {"10:T:5", GB_DIFF_SCRIPT_FRAME, 10, 5, 0xFF, 0xFB},
        {"0:S:1", GB_DIFF_SCRIPT_FRAME, 0, 1, 0xFF, 0xF7},
        {"7::2", GB_DIFF_SCRIPT_FRAME, 7, 2, 0xFF, 0xFF},  // nothing pressed
        {"1:RLUD:1", GB_DIFF_SCRIPT_FRAME, 1, 1, 0xF0, 0xFF},
        {"1:ABTS:1", GB_DIFF_SCRIPT_FRAME, 1, 1, 0xFF, 0xF0},
        {"1:udlrabts:1", GB_DIFF_SCRIPT_FRAME, 1, 1, 0xFF, 0xFF},  // lower case is ignored
        {"1:A A!R?:1", GB_DIFF_SCRIPT_FRAME, 1, 1, 0xFE, 0xFE},
        {"F 3 :A: 4 ", GB_DIFF_SCRIPT_FRAME, 3, 4, 0xFF, 0xFE},
        {"c+5:A:2", GB_DIFF_SCRIPT_CYCLE, 5, 2, 0xFF, 0xFE},  // strtoull takes a sign
        {"007:A:010", GB_DIFF_SCRIPT_FRAME, 7, 10, 0xFF, 0xFE},
        {"99999999999999999999:A:1", GB_DIFF_SCRIPT_FRAME, ~0ull, 1, 0xFF, 0xFE},  // saturates
        {"18446744073709551615:A:18446744073709551615", GB_DIFF_SCRIPT_FRAME, ~0ull, ~0ull, 0xFF, 0xFE},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed p = parse(c.text);
        ASSERT_TRUE(p.ok) << p.message;
        // Has to stop the test on failure, since entries[0] is read next.
        ASSERT_EQ(p.table->count, 1u);
        const GBDiffScriptEntry& e = p.table->entries[0];
        EXPECT_EQ(e.mode, c.mode);
        EXPECT_EQ(e.start, c.start);
        EXPECT_EQ(e.duration, c.duration);
        EXPECT_EQ(e.dpad_mask, c.dpad);
        EXPECT_EQ(e.button_mask, c.buttons);
    }
    // Only the first 31 characters of BUTTONS are looked at.
    const Parsed within = parse("1:" + std::string(30, 'x') + "A:1");
    // The A is character 31 here, the last one that still counts.
    ASSERT_TRUE(within.ok);
    EXPECT_EQ(within.table->entries[0].button_mask, 0xFE);
    // Now A is character 32 and R character 33. Both are dropped without a refusal: the token is
    // accepted as an entry that presses nothing.
    const Parsed beyond = parse("1:" + std::string(31, 'x') + "AR:1");
    ASSERT_TRUE(beyond.ok);
    EXPECT_EQ(beyond.table->entries[0].button_mask, 0xFF);
    EXPECT_EQ(beyond.table->entries[0].dpad_mask, 0xFF);
}

TEST(DiffScript, RefusedTokensNameTheTokenAsSplit) {
    const char* refused[] = {
        "P10-20/5:A:1",  // no periodic form
        "p1:A:1",
        "5:A:0",         // zero duration
        "5:A",           // one colon
        "5",             // none
        ":A:5",          // empty WHEN
        "5:A:",          // empty DURATION
        " F :A:5",       // letter without start
        "c:A:5",
        "5x:A:3",        // something other than blanks after the digits
        "5:A:3x",
        "5:A:3:4",       // a third colon ends up in DURATION
        "X5:A:1",        // an unknown letter is no mode
        "0x10:A:1",      // base 10 only
        "c 1 0:A:1",     // inner blank
        "5:A:-",
        "   ",           // blank token between commas
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        const Parsed p = parse(text);
        EXPECT_FALSE(p.ok);
        // The message quotes the token with its blanks untouched, so trimming must not alter the
        // text being reported.
        EXPECT_EQ(p.message, std::string("invalid input script token: ") + text);
        EXPECT_EQ(p.table->count, 0u);
    }
    // The first bad token of several is the one named.
    const Parsed p = parse("1:A:1, 2 :B: 0 ,3:S:1");
    EXPECT_FALSE(p.ok);
    // Token 1 is valid and token 2 fails for its zero duration, not for its blanks. The message
    // keeps those blanks, and the later "3:S:1" is not mentioned.
    EXPECT_EQ(p.message, "invalid input script token:  2 :B: 0 ");
}

TEST(DiffScript, EmptyTokensBetweenCommasAreSkipped) {
    // A token of no characters is skipped, unlike the token of three blanks refused above. Five
    // empty ones surround the two entries here, and script order is kept.
    const Parsed p = parse(",,1:A:1,,,c20:B:2,");
    ASSERT_TRUE(p.ok) << p.message;
    ASSERT_EQ(p.table->count, 2u);
    EXPECT_EQ(p.table->entries[0].start, 1u);
    EXPECT_EQ(p.table->entries[1].mode, GB_DIFF_SCRIPT_CYCLE);
    EXPECT_EQ(p.table->entries[1].start, 20u);

    EXPECT_TRUE(parse("").ok);
    EXPECT_TRUE(parse(",,,").ok);
    EXPECT_EQ(parse(",,,").table->count, 0u);
}

TEST(DiffScript, AtMost2048Tokens) {
    std::string text;
    // Builds "0:A:1,1:A:1,..." with the start equal to the index, so that entry 2047 also proves
    // the order.
    for (int k = 0; k < 2048; ++k) text.append(k ? "," : "").append(std::to_string(k)).append(":A:1");
    const Parsed full = parse(text);
    ASSERT_TRUE(full.ok) << full.message;
    EXPECT_EQ(full.table->count, 2048u);
    EXPECT_EQ(full.table->entries[2047].start, 2047u);

    const Parsed over = parse(text + ",2048:B:1");
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.message, "input script exceeds 2048 entries");
    // Refusal at token 2049 leaves a count of 0, so the 2048 entries already read do not remain as
    // a usable partial script.
    EXPECT_EQ(over.table->count, 0u);

    // Skipped empty tokens do not count.
    EXPECT_TRUE(parse(text + ",,,").ok);
}

TEST(DiffScript, TrimAscii) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {{"  a b \t\n", "a b"}, {"x", "x"}, {"", ""}, {" \t\r\n\v\f", ""}, {"\ty", "y"}};
    for (const Case& c : cases) {
        // The helper takes a mutable pointer, so the literal is copied into a buffer first. The
        // result points into that buffer and must not outlive it.
        std::string buffer = c.in;
        char* kept = gb_diff_trim_ascii(buffer.data());
        EXPECT_STREQ(kept, c.out);
        EXPECT_GE(kept, buffer.data());
        EXPECT_LE(kept, buffer.data() + buffer.size());
    }
    std::string blanks = "   ";
    EXPECT_EQ(gb_diff_trim_ascii(blanks.data()), blanks.data() + 3);  // the terminator itself
}

// Runs no instructions: the tests set the counters and registers by hand and call
// gb_diff_apply_input_state directly, so the expected values depend on no emulated timing.
class ApplyInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = make_diff_context(image_.bytes(), 0);
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override { gb_context_destroy(ctx_); }
    // Parsing again into the same table replaces the earlier script. The interrupt test relies on
    // this: were "0:A:1" still present, the following "0:R:1" case would raise an interrupt.
    void script(const char* text) {
        char message[GB_DIFF_MESSAGE_SIZE] = {};
        ASSERT_TRUE(gb_diff_parse_input_script(text, table_.get(), message)) << message;
    }
    TestImage image_;
    GBContext* ctx_ = nullptr;
    std::unique_ptr<GBDiffScriptTable> table_ = std::make_unique<GBDiffScriptTable>();
};

// An entry is active while start <= counter < start + duration. "F1:A:2" therefore holds A in
// frames 1 and 2, and "0:U:1" holds U in frame 0 alone.
TEST_F(ApplyInputTest, FrameEntriesFollowTheScriptFrameCounter) {
    script("F1:A:2,0:U:1");
    GBJoypadState state{0xFF, 0xFF};
    const u8 expected_buttons[] = {0xFF, 0xFE, 0xFE, 0xFF};
    const u8 expected_dpad[] = {0xFB, 0xFF, 0xFF, 0xFF};
    for (u64 frame = 0; frame < 4; ++frame) {
        // Frame entries read this counter in the table, which the caller has to advance.
        table_->frame_counter = frame;
        gb_diff_apply_input_state(table_.get(), ctx_, &state);
        EXPECT_EQ(state.buttons, expected_buttons[frame]) << "frame " << frame;
        EXPECT_EQ(state.dpad, expected_dpad[frame]) << "frame " << frame;
        // The context keeps both groups ANDed into one byte: frame 0 gives 0xFF & 0xFB = 0xFB.
        EXPECT_EQ(ctx_->last_joypad, expected_buttons[frame] & expected_dpad[frame]);
    }
}

TEST_F(ApplyInputTest, CycleEntriesFollowTotalCyclesAndOverlapByAnd) {
    // A covers cycles 100 to 149 and B 120 to 219, so both are down from 120 to 149: 0xFE & 0xFD =
    // 0xFC. The third start is 2^64 - 6; adding 100 in 64 bits would wrap to 94, and an end
    // computed that way would release S at once.
    script("c100:A:50,c120:B:100,c18446744073709551610:S:100");
    GBJoypadState state{0xFF, 0xFF};
    struct Moment {
        u64 cycles;
        u8 buttons;
    };
    const Moment moments[] = {{99, 0xFF}, {100, 0xFE}, {119, 0xFE}, {120, 0xFC}, {149, 0xFC},
                              {150, 0xFD}, {219, 0xFD}, {220, 0xFF},
                              // start + duration passes 2^64: held to the end of time
                              {18446744073709551610ull, 0xF7}, {~0ull, 0xF7}};
    // `state` is carried from moment to moment, yet A is released again at 150. The masks are thus
    // rebuilt from 0xFF on each call, not ANDed onto the previous ones.
    for (const Moment& m : moments) {
        ctx_->total_cycles = m.cycles;
        gb_diff_apply_input_state(table_.get(), ctx_, &state);
        EXPECT_EQ(state.buttons, m.buttons) << "cycle " << m.cycles;
    }
    // Without a context the moment of cycle entries is 0 and only the state is stored.
    script("c0:R:1,c5:L:1");
    gb_diff_apply_input_state(table_.get(), nullptr, &state);
    EXPECT_EQ(state.dpad, 0xFE);
    EXPECT_EQ(state.buttons, 0xFF);
}

// The selection bits in P1 are active low as well: 0x10 leaves bit 5 clear and selects the
// buttons, 0x20 leaves bit 4 clear and selects the directions. A press counts when its group is
// selected; it then sets bit 4 of IF and ends HALT.
TEST_F(ApplyInputTest, NewlyPressedSelectedLineRaisesTheJoypadInterrupt) {
    struct Case {
        u8 p1;          // selection bits as the cartridge wrote them
        const char* script;
        bool interrupt;
    };
    const Case cases[] = {
        {0x10, "0:A:1", true},    // buttons selected, a button pressed
        {0x10, "0:R:1", false},   // buttons selected, a direction pressed
        {0x20, "0:R:1", true},    // directions selected
        {0x20, "0:A:1", false},
        {0x00, "0:S:1", true},    // both selected
        {0x30, "0:AR:1", false},  // nothing selected
        {0x10, "0::1", false},    // nothing pressed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        script(c.script);
        table_->frame_counter = 0;
        ctx_->io[GB_IO_P1] = c.p1;
        ctx_->io[GB_IO_IF] = 0x00;
        ctx_->halted = 1;
        // Starting from released lines makes the scripted press a new one. The comparison is with
        // `state`, not with last_joypad: the second and third cases both end at 0xFE there, yet
        // the third must still interrupt.
        GBJoypadState state{0xFF, 0xFF};
        gb_diff_apply_input_state(table_.get(), ctx_, &state);
        EXPECT_EQ((ctx_->io[GB_IO_IF] & 0x10) != 0, c.interrupt);
        EXPECT_EQ(ctx_->halted, c.interrupt ? 0 : 1);
        // A line held over is not newly pressed.
        ctx_->io[GB_IO_IF] = 0x00;
        ctx_->halted = 1;
        // `state` now holds the lines stored by the first call, so the same script causes no
        // change from released to pressed.
        gb_diff_apply_input_state(table_.get(), ctx_, &state);
        EXPECT_EQ(ctx_->io[GB_IO_IF], 0x00);
        EXPECT_EQ(ctx_->halted, 1);
    }
}

}  // namespace
