// The option pass in process: which word each option takes, what the special
// values accept, and the settings the pass leaves.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "core/switches.h"
#include "driver/options.h"

namespace {

// What one run leaves behind. The string pointers in the options aim into the argument words,
// while the log file name comes from a separate search of the same words.
struct Parsed {
    int status;
    GBDriverOptions options;
    std::string log_file;
};

// Puts a program name before the given words, builds an argv from them and runs the option pass
// and the log file search over it. The three global switches are not part of the result: read them
// before the next call, which clears them.
Parsed parse(std::vector<std::string> given) {
    // The options keep pointers into the words, so the words live as long as the test.
    static std::list<std::vector<std::string>> kept;
    // A list does not move its elements as it grows, so the words behind an earlier result stay
    // put when a test parses again.
    std::vector<std::string>& words = kept.emplace_back(std::move(given));
    // This insertion must come before any pointer is taken: it shifts the strings, and a short
    // string can hold its characters inside the object itself.
    words.insert(words.begin(), "corvane");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The array ends in a null pointer as main's argv does; the count passed below leaves it out.
    argv.push_back(nullptr);
    Parsed p;
    // The pass writes these globals directly and they outlast the call, so a limit of 77 from one
    // parse would otherwise show up in the next.
    gbrt_trace_enabled = 0;
    gbrt_instruction_limit = 0;
    gbrt_test_breakpoint_enabled = 0;
    // Printed text is captured and dropped; the tests judge only the status and the settings.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.status = gb_driver_parse_options(static_cast<int>(words.size()), argv.data(), &p.options);
    p.log_file = gb_driver_find_log_file(static_cast<int>(words.size()), argv.data());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return p;
}

}  // namespace

TEST(OptionPass, ValueOptionsTakeTheNextWordWhateverItIs) {
    Parsed p = parse({"--dump-state", "--trace"});
    ASSERT_EQ(p.status, GB_DRIVER_CONTINUE);
    EXPECT_STREQ(p.options.dump_state, "--trace");
    EXPECT_EQ(gbrt_trace_enabled, 0);

    // The two searches read the same words differently. The pass gives "--log-file" to
    // --dump-state and is left with a stray "run.log".
    p = parse({"--dump-state", "--log-file", "run.log"});
    EXPECT_STREQ(p.options.dump_state, "--log-file");
    EXPECT_EQ(p.log_file, "run.log");  // the pre-pass still finds the pair

    p = parse({"--model", "--headless"});
    EXPECT_STREQ(p.options.model, "--headless");
    EXPECT_FALSE(p.options.headless);
}

// With no word left to take, the option changes nothing and the pass still continues: the limit
// keeps the 0 set by parse, the model its default "auto".
TEST(OptionPass, AValueOptionAsTheLastWordIsIgnored) {
    Parsed p = parse({"--limit-frames", "4", "--limit"});
    EXPECT_EQ(p.status, GB_DRIVER_CONTINUE);
    EXPECT_EQ(gbrt_instruction_limit, 0u);
    EXPECT_EQ(p.options.limit_frames, 4u);
    p = parse({"--model"});
    EXPECT_STREQ(p.options.model, "auto");
}

// An empty word still counts as a value, so it replaces "a.log", whereas a missing word does not.
TEST(OptionPass, LastLogFileWinsAndALastLoneLogFileIsIgnored) {
    EXPECT_EQ(parse({"--log-file", "a.log", "--log-file", "b.log"}).log_file, "b.log");
    EXPECT_EQ(parse({"--log-file", "a.log", "--log-file"}).log_file, "a.log");
    EXPECT_EQ(parse({"--log-file", "a.log", "--log-file", ""}).log_file, "");
}

// Names match exactly, in case and in both dashes, and a near miss is skipped without a refusal. A
// repeated option overwrites: 2, then 9, leaves 9.
TEST(OptionPass, UnknownWordsAndRepeatsAndCase) {
    Parsed p = parse({"--Headless", "-headless", "headless", "--limit-frames", "2", "--limit-frames", "9"});
    EXPECT_EQ(p.status, GB_DRIVER_CONTINUE);
    EXPECT_FALSE(p.options.headless);
    EXPECT_EQ(p.options.limit_frames, 9u);
}

// The limits are tried at the last value that fits and one past it, for 64 and 32 bits. Slow-frame
// times may have a decimal point but need a digit, and frame lists may have empty items.
TEST(OptionPass, NumbersAreCompleteDecimalsInTheirRange) {
    struct Case {
        std::vector<std::string> words;
        bool accepted;
    } cases[] = {
        {{"--limit-frames", "0"}, true},
        {{"--limit-frames", "18446744073709551615"}, true},
        {{"--limit-frames", "18446744073709551616"}, false},
        {{"--limit-frames", "abc"}, false},
        {{"--limit-frames", ""}, false},
        {{"--limit-frames", "-1"}, false},
        {{"--limit-frames", "+1"}, false},
        {{"--limit-frames", "1e3"}, false},
        {{"--limit-frames", "7x"}, false},
        {{"--limit-frames", " 7"}, false},
        {{"--limit-frames", "7 "}, false},
        {{"--limit-frames", "0x10"}, false},
        {{"--interpreter-hotspot-limit", "4294967295"}, true},
        {{"--interpreter-hotspot-limit", "4294967296"}, false},
        {{"--debug-audio-seconds", "x"}, false},
        {{"--debug-audio-seconds", "4294967296"}, false},
        {{"--log-slow-frames", "2.5"}, true},
        {{"--log-slow-frames", ".5"}, true},
        {{"--log-slow-frames", "2.5ms"}, false},
        {{"--log-slow-frames", "-1"}, false},
        {{"--log-slow-frames", "1e3"}, false},
        {{"--log-slow-frames", "inf"}, false},
        {{"--log-slow-vsync", "nan"}, false},
        {{"--log-slow-vsync", "."}, false},
        {{"--differential", "abc"}, false},
        {{"--differential", ""}, false},
        {{"--differential", "-1"}, false},
        {{"--differential", "-5"}, false},
        {{"--differential-frames", "3x"}, false},
        {{"--differential-log", "-0"}, false},
        {{"--differential-inject-mismatch", "1.0"}, false},
        {{"--dump-frames", "1,,60,"}, true},
        {{"--dump-frames", "1,x"}, false},
        {{"--dump-present-frames", "-1"}, false},
    };
    for (const Case& c : cases) {
        // The quotes make an empty word or a stray space visible in a failure message.
        SCOPED_TRACE(c.words[0] + " '" + c.words[1] + "'");
        EXPECT_EQ(parse(c.words).status, c.accepted ? GB_DRIVER_CONTINUE : 1);
    }
    // The table checks acceptance only; these lines check that the value arrives whole, here with
    // all 64 bits set.
    EXPECT_EQ(parse({"--limit-frames", "18446744073709551615"}).options.limit_frames, ~0ull);
    EXPECT_EQ(parse({"--interpreter-hotspot-limit", "3"}).options.interpreter_hotspot_limit, 3u);
    EXPECT_DOUBLE_EQ(parse({"--log-slow-frames", "2.5"}).options.log_slow_frames_ms, 2.5);
    EXPECT_EQ(parse({}).options.debug_audio_seconds, 10u);
    // A refused value leaves the setting as it was before the word.
    EXPECT_EQ(parse({"--limit-frames", "4", "--limit-frames", "-1"}).options.limit_frames, 4u);
}

// Without a count the limit is 10000, or 0 when --differential comes with a frame count; a given
// count wins over both. The explicit flag separates a typed 0 from the 0 that a frame count
// causes. A following "-x" is left alone, but "-1" is refused, as the number table shows.
TEST(OptionPass, DifferentialTakesAnOptionalCount) {
    struct Case {
        std::vector<std::string> words;
        u64 step_limit;
        bool explicit_count;
    } cases[] = {
        {{"--differential"}, 10000, false},
        {{"--differential", "--limit-frames", "5"}, 10000, false},
        {{"--differential", "-x"}, 10000, false},
        {{"--differential", "0"}, 0, true},
        {{"--differential", "500"}, 500, true},
        {{"--differential", "--differential-frames", "3"}, 0, false},
        {{"--differential", "500", "--differential-frames", "3"}, 500, true},
        {{"--differential-frames", "3"}, 10000, false},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.words);
        // The first case has a single word, so the second is read only when it exists.
        SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : c.words[0]);
        EXPECT_EQ(gb_driver_differential_step_limit(p.options), c.step_limit);
        EXPECT_EQ(p.options.differential_steps_explicit, c.explicit_count);
    }
    // A word that is an option stays for the pass.
    const Parsed p = parse({"--differential", "--limit-frames", "5"});
    EXPECT_TRUE(p.options.differential);
    EXPECT_EQ(p.options.limit_frames, 5u);
}

// The setting has three states: -1 means neither word was given, which keeps an unset choice apart
// from an explicit 0.
TEST(OptionPass, TheLaterSmoothTransitionWordWins) {
    EXPECT_EQ(parse({"--no-smooth-lcd-transitions", "--smooth-lcd-transitions"}).options.smooth_lcd_transitions, 1);
    EXPECT_EQ(parse({"--smooth-lcd-transitions", "--no-smooth-lcd-transitions"}).options.smooth_lcd_transitions, 0);
    EXPECT_EQ(parse({}).options.smooth_lcd_transitions, -1);
}

// Zero is a valid time, so the override flag, not the value, tells whether one was given. A
// refused word leaves the flag false.
TEST(OptionPass, RtcTimeAcceptsACompleteDecimalOnly) {
    struct Case {
        const char* word;
        bool accepted;
        u64 value;
    } cases[] = {
        {"42", true, 42},      {"0", true, 0},      {"18446744073709551615", true, ~0ull},
        {" 42", false, 0},     {"42 ", false, 0},   {"12abc", false, 0},
        {"", false, 0},        {"abc", false, 0},   {" ", false, 0},
        {"-1", false, 0},      {"18446744073709551616", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const Parsed p = parse({"--rtc-unix-time", c.word});
        EXPECT_EQ(p.status, c.accepted ? GB_DRIVER_CONTINUE : 1);
        EXPECT_EQ(p.options.rtc_override, c.accepted);
        // The 0 in the refused rows is filler, not an expected setting.
        if (c.accepted) {
            EXPECT_EQ(p.options.rtc_unix_time, c.value);
        }
    }
}

// Only the two exact lowercase words are shown to pass; another case or an empty word ends with
// status 1.
TEST(OptionPass, NativePresentationWords) {
    EXPECT_EQ(parse({"--native-presentation", "native"}).options.native_presentation, 1);
    EXPECT_EQ(parse({"--native-presentation", "original"}).options.native_presentation, 0);
    EXPECT_EQ(parse({"--native-presentation", "Native"}).status, 1);
    EXPECT_EQ(parse({"--native-presentation", ""}).status, 1);
}

// These options write globals as soon as they are met, so a later refusal cannot take them back.
// In the second parse the limit becomes 5, "bad" stops the pass with status 1, and the 9 is never
// reached.
TEST(OptionPass, AtOnceOptionsActDuringThePass) {
    Parsed p = parse({"--trace", "--limit", "77", "--stop-on-test-breakpoint"});
    EXPECT_EQ(gbrt_trace_enabled, 1);
    EXPECT_EQ(gbrt_instruction_limit, 77u);
    EXPECT_EQ(gbrt_test_breakpoint_enabled, 1);
    // A refusal later in the pass leaves what came before it.
    p = parse({"--limit", "5", "--native-presentation", "bad", "--limit", "9"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(gbrt_instruction_limit, 5u);
    // The last parse left the limit at 5, and these globals belong to the whole process, so they
    // are cleared for whatever runs next.
    gbrt_trace_enabled = 0;
    gbrt_instruction_limit = 0;
    gbrt_test_breakpoint_enabled = 0;
}
