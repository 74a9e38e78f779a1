// Input scripts: the grammar's accepted and refused texts, evaluation of frame,
// cycle and periodic entries, and recordings replayed as scripts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/joypad.h"
#include "platform/input.h"
#include "platform/input_script.h"
#include "platform/video.h"

namespace {

// Drives the script parser, the evaluator and the live-input recorder through their public calls.
// Most tests install a text with install(), which keeps the result and both output streams, then
// ask for the joypad bytes at chosen cycle and frame numbers. The bytes are active low: 0xFF means
// nothing held, and a held button clears its bit. The installed script is shared by the whole
// process, so the fixture removes it after each test. The recording test closes the loop by
// parsing what the recorder wrote.
struct Outcome {
    bool ok;
    std::string out;
    std::string err;
};

// Both captures start before the call and both are ended when the Outcome is filled, whatever the
// result. GoogleTest allows one open capture per stream, so leaving one open would abort the next
// install().
Outcome install(const char* text) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = gb_platform_set_input_script(text);
    Outcome o{ok, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return o;
}

std::string tokens(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text.append(i ? "," : "").append(std::to_string(i)).append(":A:1");
    return text;
}

// The locals start at 0, which would mean everything held, so an expected 0xFF shows that the
// evaluator writes the idle value itself.
u8 dpad_at(u64 cycles, u64 frames) {
    u8 d = 0, b = 0;
    evaluate_input_script_masks(cycles, frames, &d, &b);
    return d;
}

u8 buttons_at(u64 cycles, u64 frames) {
    u8 d = 0, b = 0;
    evaluate_input_script_masks(cycles, frames, &d, &b);
    return b;
}

class ScriptTest : public testing::Test {
protected:
    // Null removes the script; the empty text would not do here, since it is refused with a
    // message. The frame counter is a global as well and would leak into the next test.
    void TearDown() override {
        gb_platform_set_input_script(nullptr);
        g_frame_count = 0;
    }
};

}  // namespace

// Two rows sit on a limit. Frame 18446744073709551614 held for 1 ends at 18446744073709551615, the
// largest u64. Fifteen button letters are accepted, while sixteen are refused in the next test.
TEST_F(ScriptTest, AcceptedTexts) {
    const struct {
        const char* text;
        int count;
    } cases[] = {
        {"F10:A:5", 1},
        {"10:A:5", 1},
        {"f10:A:5", 1},
        {"c100:UDLRABST:1", 1},
        {"P100-1000/200:R:50", 1},
        {"p 0 - 10 / 5 : B : 4", 1},
        {"  C 2000 : UA : 300  ", 1},
        {"F1:A:1,F2:B:1,C3:S:9", 3},
        {"F18446744073709551614:A:1", 1},
        {"F0:AAAAAAAAAAAAAAA:1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome o = install(c.text);
        EXPECT_TRUE(o.ok) << o.err;
        EXPECT_EQ(g_script_count, c.count);
        EXPECT_EQ(o.out, "[AUTO] Installed " + std::to_string(c.count) + " input entries\n");
    }
    // 2048 entries is the exact capacity; the next test shows 2049 refused.
    EXPECT_TRUE(install(tokens(2048).c_str()).ok);
    EXPECT_EQ(g_script_count, 2048);
}

// A message quotes the offending token as typed, leading space included, even when a good token
// precedes it. A periodic hold must be shorter than its period: 50 in 50 is refused here, while 4
// in 5 is accepted above. A start of 18446744073709551615 is refused although it fits in a u64,
// because its end would not.
TEST_F(ScriptTest, RefusedTextsAndTheirMessages) {
    const std::string empty = "[AUTO] Invalid input script: empty token\n";
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {"", empty},
        {",F1:A:1", empty},
        {"F1:A:1,", empty},
        {"F1:A:1,,F2:B:1", empty},
        {"F10:a:5", "[AUTO] Invalid input token 'F10:a:5'\n"},
        {"F10:A:0", "[AUTO] Invalid input token 'F10:A:0'\n"},
        {"P0-100/50:A:50", "[AUTO] Invalid input token 'P0-100/50:A:50'\n"},
        {"P10-5/50:A:1", "[AUTO] Invalid input token 'P10-5/50:A:1'\n"},
        {"P0-10-20/5:A:1", "[AUTO] Invalid input token 'P0-10-20/5:A:1'\n"},
        {"P0/5-10:A:1", "[AUTO] Invalid input token 'P0/5-10:A:1'\n"},
        {"P0-10/5/5:A:1", "[AUTO] Invalid input token 'P0-10/5/5:A:1'\n"},
        {"F18446744073709551615:A:1", "[AUTO] Invalid input token 'F18446744073709551615:A:1'\n"},
        {"F18446744073709551616:A:1", "[AUTO] Invalid input token 'F18446744073709551616:A:1'\n"},
        {"F1:A:1, F-2:A:1", "[AUTO] Invalid input token ' F-2:A:1'\n"},
        {"F1:A", "[AUTO] Invalid input token 'F1:A'\n"},
        {"F1::1", "[AUTO] Invalid input token 'F1::1'\n"},
        {":A:1", "[AUTO] Invalid input token ':A:1'\n"},
        {"F1:A:", "[AUTO] Invalid input token 'F1:A:'\n"},
        {"F:A:1", "[AUTO] Invalid input token 'F:A:1'\n"},
        {"X1:A:1", "[AUTO] Invalid input token 'X1:A:1'\n"},
        {"F1 2:A:1", "[AUTO] Invalid input token 'F1 2:A:1'\n"},
        {"F+1:A:1", "[AUTO] Invalid input token 'F+1:A:1'\n"},
        {"F1:AAAAAAAAAAAAAAAA:1", "[AUTO] Invalid input token 'F1:AAAAAAAAAAAAAAAA:1'\n"},
        {" ", "[AUTO] Invalid input token ' '\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A valid script goes in first so that the count of 0 below proves the refusal dropped it.
        // Without this step the count could be 0 simply because nothing was installed.
        ASSERT_TRUE(install("F1:A:1").ok);
        const Outcome o = install(c.text);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.err, c.message);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(g_script_count, 0);  // a refused text leaves no script
    }
    const Outcome o = install(tokens(2049).c_str());
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.err, "[AUTO] Invalid input script: exceeds 2048 entries\n");
}

TEST_F(ScriptTest, FrameCycleAndPeriodicEntries) {
    ASSERT_TRUE(install("F10:A:5,C1000:U:10,P100-1000/200:R:50").ok);
    // Frames 10 to 14 hold A and frame 15 releases it: the end is start plus length, not included.
    // Cycle 0 keeps the cycle-based entries idle.
    for (u64 f = 0; f < 20; ++f) EXPECT_EQ(buttons_at(0, f), (f >= 10 && f < 15) ? 0xFE : 0xFF) << f;
    EXPECT_EQ(dpad_at(999, 0), 0xFF);
    EXPECT_EQ(dpad_at(1000, 0), 0xFB);
    EXPECT_EQ(dpad_at(1009, 0), 0xFB);
    EXPECT_EQ(dpad_at(1010, 0), 0xFF);
    // Right for cycles 100-149, 300-349, ..., 900-949 and never after.
    for (u64 c = 0; c < 1200; ++c) {
        // At cycle 320, (320 - 100) % 200 is 20, so Right is held; at 350 it is 50 and released.
        // Only bit 0 is compared, because the Up entry clears bit 2 during cycles 1000 to 1009.
        const bool held = c >= 100 && c < 950 && (c - 100) % 200 < 50;
        EXPECT_EQ(dpad_at(c, 0) & 0x01, held ? 0 : 1) << c;
    }
    // Overlapping entries combine.
    ASSERT_TRUE(install("F0:A:10,F5:BT:10").ok);
    // Frame 7 lies in both 0-9 and 5-14, so A, B and T clear bits 0, 1 and 2: 0xFF becomes 0xF8.
    EXPECT_EQ(buttons_at(0, 7), 0xF8);
}

TEST_F(ScriptTest, EvaluationRaisesTheJoypadInterruptOnSelectedPresses) {
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(install("C0:S:100,C200:R:100").ok);
    // The select bits of P1 are active low: 0xEF clears bit 4, the d-pad group, and leaves bit 5
    // set.
    ctx->io[GB_IO_P1] = 0xEF;  // d-pad selected only
    ctx->io[GB_IO_IF] = 0x00;
    ctx->total_cycles = 10;
    evaluate_input_script(ctx);  // Start pressed, but buttons are not selected
    EXPECT_EQ(ctx->io[GB_IO_IF] & 0x10, 0);
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    ctx->halted = 1;
    // Cycle 250 is past the Start entry, which ended at 100, and inside the Right entry, so this
    // evaluation sees one new press, in the selected group.
    ctx->total_cycles = 250;
    evaluate_input_script(ctx);  // Right pressed while the d-pad is selected
    EXPECT_EQ(ctx->io[GB_IO_IF] & 0x10, 0x10);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    gb_context_destroy(ctx);
}

TEST_F(ScriptTest, ARecordingReplaysAsTheSameJoypadBytes) {
    char path[] = "/tmp/corvane-record-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed; the recorder is given the path, not this descriptor.
    close(fd);
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);

    // Live presses as the bindings would hold them, one poll every 500 cycles.
    struct Poll {
        u64 cycles;
        u8 dpad;
        u8 buttons;
    };
    std::vector<Poll> polls;
    // The polls run well past the last release at 12500, so the recorder sees each press end.
    for (u64 c = 0; c <= 20000; c += 500) {
        u8 dpad = 0xFF, buttons = 0xFF;
        if (c >= 1000 && c < 5000) buttons &= 0xFE;  // A
        if (c >= 3000 && c < 9000) dpad &= 0xFB;     // Up
        if (c >= 12000 && c < 12500) buttons &= 0xF7;  // Start, one poll long
        polls.push_back({c, dpad, buttons});
    }
    testing::internal::CaptureStderr();
    gb_platform_set_input_record_file(path);
    for (const Poll& p : polls) {
        ctx->total_cycles = p.cycles;
        g_manual_joypad_dpad = p.dpad;
        g_manual_joypad_buttons = p.buttons;
        advance_input_recording(ctx);
    }
    close_input_record_file();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[AUTO] Recording live input to "), std::string::npos);

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string recording = text.str();
    // Each change of the held set ends one entry and starts another. A alone lasts from 1000 to
    // 3000, A with Up to 5000, and Up alone to 9000, hence lengths of 2000, 2000 and 4000. Idle
    // stretches write nothing.
    EXPECT_EQ(recording, "c1000:A:2000,c3000:UA:2000,c5000:U:4000,c12000:S:500\n");
    recording.pop_back();
    ASSERT_TRUE(install(recording.c_str()).ok);
    for (const Poll& p : polls) {
        u8 d = 0, b = 0;
        // Frame 0 will do because recorded entries are anchored to cycles. Comparing at the
        // original poll times also checks the releases, such as Start at 12500.
        evaluate_input_script_masks(p.cycles, 0, &d, &b);
        EXPECT_EQ(d, p.dpad) << p.cycles;
        EXPECT_EQ(b, p.buttons) << p.cycles;
    }
    g_manual_joypad_dpad = 0xFF;
    g_manual_joypad_buttons = 0xFF;
    gb_context_destroy(ctx);
    std::remove(path);
}

// Trimming removes blanks at both ends but keeps inner ones. The number parser takes the full u64
// range and refuses one more instead of wrapping to 0; signs, inner blanks and empty text fail
// too.
TEST(ScriptHelpers, TrimAndDecimals) {
    char text[] = " \t a b \n";
    EXPECT_STREQ(trim_ascii(text), "a b");
    char blanks[] = "   ";
    EXPECT_STREQ(trim_ascii(blanks), "");
    u64 v = 0;
    EXPECT_TRUE(parse_script_u64("18446744073709551615", &v));
    EXPECT_EQ(v, ~0ull);
    EXPECT_FALSE(parse_script_u64("18446744073709551616", &v));
    EXPECT_FALSE(parse_script_u64("", &v));
    EXPECT_FALSE(parse_script_u64("1 2", &v));
    EXPECT_FALSE(parse_script_u64("-1", &v));
}
