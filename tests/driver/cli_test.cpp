// The program end to end: start-up errors, parsing rules seen from outside, loop
// ends and their reports, exit statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/driver/program_runner.h"

namespace {

// Starts the real program as a child process for each run and checks what a user would see: exit
// status, the two output streams and the files left behind. A fresh temporary folder per test
// holds those files, so nothing carries over between tests, though several runs inside one test
// share it. Tests that pass a relative name such as "b.log" and then look under the folder depend
// on the program running there. Most runs carry a small frame limit, which is what makes them end
// without outside help.
class Cli : public testing::Test {
protected:
    TempDir dir;

    ProgramResult run(std::vector<std::string> args, double timeout = 60.0) {
        return run_program(null_program(), folder_program_options(dir, std::move(args), timeout));
    }
};

}  // namespace

TEST_F(Cli, StartUpErrorsPrintTheirLineAndExitWithOne) {
    // A save directory can be invalid in two ways, and the table needs both: plain.txt exists but
    // is a regular file, while the other path does not exist at all.
    write_text(dir.file("plain.txt"), "not a folder");
    const std::string missing = dir.file("missing");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--rtc-unix-time", "12abc"}, "Invalid RTC Unix time: 12abc"},
        {{"--rtc-unix-time", ""}, "Invalid RTC Unix time: "},
        {{"--rtc-unix-time", "42 "}, "Invalid RTC Unix time: 42 "},
        {{"--native-presentation", "Native"},
         "Unknown native presentation 'Native' (expected native or original)"},
        {{"--model", "DMG"}, "Unknown model 'DMG' (expected auto, dmg, or cgb)"},
        {{"--model", ""}, "Unknown model '' (expected auto, dmg, or cgb)"},
        {{"--input", "F1:a:1"}, "Invalid input script"},
        {{"--input", ""}, "Invalid input script"},
        {{"--load-state-file", "x.state", "--differential"},
         "--load-state-file is for normal execution; use --differential-state in differential mode"},
        {{"--headless", "--save-dir", dir.path(), "--load-state-file", missing}, "Failed to load execution state"},
        {{"--save-dir", dir.file("plain.txt")}, "Invalid save directory: " + dir.file("plain.txt")},
        {{"--save-dir", missing}, "Invalid save directory: " + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The options are built here instead of through run(), and assigning args replaces the
        // whole list, so a case's words are exactly what is handed over, empty strings and
        // trailing spaces included.
        ProgramOptions options = headless_program_options();
        options.cwd = dir.path();
        options.args = c.args;
        const ProgramResult r = run_program(null_program(), options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has_line(r.err, c.line)) << r.err;
    }
}

// The first token is well formed, so the message has to single out the second one. Letter case
// counts: F1:A:1 goes unmentioned here, while F1:a:1 is refused in the start-up table.
TEST_F(Cli, RefusedScriptsNameTheirToken) {
    const ProgramResult r = run({"--input", "F1:A:1,F2:x:3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "[AUTO] Invalid input token 'F2:x:3'")) << r.err;
    EXPECT_TRUE(has_line(r.err, "Invalid input script"));
}

TEST_F(Cli, APatchThatCannotBeLoadedStopsTheRun) {
    const ProgramResult r = run({"--headless", "--data-mod", dir.file("none.gbdmod")});
    EXPECT_EQ(r.status, 1);
    // Only the fixed start of the message is compared, which leaves the reason after it free to
    // change.
    EXPECT_NE(r.err.find("Data-mod activation failed: "), std::string::npos) << r.err;
}

// Folders on the way to the log are not created. The error still has to arrive on the captured
// standard error, because the redirection did not take place.
TEST_F(Cli, AnUnopenableLogFileStopsTheRun) {
    const std::string path = dir.file("no/such/folder/run.log");
    const ProgramResult r = run({"--log-file", path, "--headless", "--limit-frames", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "Failed to open log file '" + path + "' for stdout redirection")) << r.err;
}

// With two --log-file pairs the earlier path must not even be created, so the choice has to be
// settled before a file is opened. The zero instruction limit is announced yet does not end the
// run, which goes on to its second frame.
TEST_F(Cli, LogFileJoinsBothStreamsAndTheLastPairWins) {
    const ProgramResult r = run({"--log-file", "a.log", "--log-file", "b.log", "--headless", "--limit-frames", "2",
                                 "--trace-entries", dir.file("entries.txt"), "--limit", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(file_exists(dir.file("a.log")));
    const std::string log = read_text(dir.file("b.log"));
    const std::vector<std::string> lines = split_lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[LOG] Redirecting runtime output to b.log");
    // Standard output and standard error lines land in the order written.
    EXPECT_TRUE(has_line(log, "Instruction limit: 0"));
    EXPECT_TRUE(has_line(log, "Frame limit: 2"));
    EXPECT_TRUE(has_line(log, "[LIMIT] Reached frame limit 2"));
    // The first of these lines normally goes to standard output and the second to standard error,
    // so comparing their positions shows that neither stream's buffering reorders the shared file.
    EXPECT_LT(log.find("Frame limit: 2"), log.find("[LIMIT] Reached frame limit 2"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// An empty value still counts as the last one: it cancels a.log instead of falling back to it, and
// the output stays on the normal streams.
TEST_F(Cli, AnEmptyLastLogFileRedirectsNothing) {
    const ProgramResult r = run({"--log-file", "a.log", "--log-file", "", "--headless", "--limit-frames", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(file_exists(dir.file("a.log")));
    EXPECT_TRUE(has_line(r.out, "Frame limit: 1"));
}

TEST_F(Cli, ValueOptionsSwallowTheNextWord) {
    // --dump-state takes --trace as its path, so tracing stays off.
    ProgramResult r = run({"--headless", "--limit-frames", "1", "--dump-state", "--trace"});
    EXPECT_FALSE(has_line(r.out, "Trace enabled"));
    // Either outcome proves that the word was taken as a path: a file of that name exists, or the
    // failure to write it is reported.
    EXPECT_TRUE(file_exists(dir.file("--trace")) || has_line(r.err, "Failed to write state snapshot: --trace"))
        << r.err;
    // --dump-state takes --log-file; the pre-pass still redirects to the path after it.
    r = run({"--headless", "--limit-frames", "1", "--dump-state", "--log-file", "x.log"});
    EXPECT_TRUE(file_exists(dir.file("x.log")));
    EXPECT_NE(read_text(dir.file("x.log")).find("[LIMIT] Reached frame limit 1"), std::string::npos);
    // --limit as the last word is no option at all.
    r = run({"--headless", "--limit-frames", "1", "--limit"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Instruction limit"), std::string::npos) << r.out;
}

// Options act from left to right, so the refused one must stay last here. Placed first, it would
// end the program before the recording file was made or tracing was announced.
TEST_F(Cli, AtOnceEffectsStayAfterALaterRefusal) {
    const ProgramResult r = run({"--record-input", "rec.txt", "--trace", "--rtc-unix-time", "x1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_exists(dir.file("rec.txt")));
    EXPECT_TRUE(has_line(r.out, "Trace enabled"));
    EXPECT_TRUE(has_line(r.err, "Invalid RTC Unix time: x1"));
}

TEST_F(Cli, FrameLimitsEndBothLoops) {
    // The dump list asks for one frame more than the limit allows, so a loop that ran one frame
    // too far would show up as a fourth hash line.
    ProgramResult r = run({"--headless", "--limit-frames", "3", "--dump-frames", "1,2,3,4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.out, "Frame limit: 3"));
    EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 3"));
    // Exactly three frames were presented.
    EXPECT_EQ(count_occurrences(r.out, "[AUTO] Frame "), 3u) << r.out;
    EXPECT_EQ(r.out.find("[AUTO] Frame 4 hash"), std::string::npos);

    r = run({"--benchmark", "--limit-frames", "5", "--dump-frames", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 5"));
    EXPECT_EQ(r.out.find("[AUTO]"), std::string::npos);  // the benchmark loop never presents
}

TEST_F(Cli, RtcOverrideIsAnnouncedAfterThePass) {
    // A value that is a number from end to end is accepted, unlike "12abc" or "42 " in the
    // start-up table.
    const ProgramResult r = run({"--rtc-unix-time", "1700000000", "--headless", "--limit-frames", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.out, "[GBRT] RTC Unix time override: 1700000000"));
}

// The frame threshold of 1.000 comes from --debug-performance itself, since no option here gives
// it. The later --log-slow-vsync replaces only the vsync value, giving 2.000.
TEST_F(Cli, PerformanceSetAnnouncesItsThresholds) {
    const ProgramResult r = run({"--headless", "--limit-frames", "1", "--debug-performance", "--log-slow-vsync", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has_line(r.err,
                         "[PERF] Enabled performance debug logging (frame>=1.000ms, vsync>=2.000ms, fallbacks, "
                         "LCD transitions, audio stats)"))
        << r.err;
}

TEST_F(Cli, SlowFrameReportsUseTheirThresholds) {
    // Any frame takes longer than a microsecond: one report per frame, numbered from 1.
    ProgramResult r = run({"--headless", "--limit-frames", "2", "--log-slow-frames", "0.000001"});
    EXPECT_EQ(count_occurrences(r.err, "[FRAME] #"), 2u) << r.err;
    EXPECT_NE(r.err.find("[FRAME] #1 emu="), std::string::npos);
    // One full console frame is 154 lines of 456 cycles, which is 70224.
    EXPECT_NE(r.err.find(" cycles=70224 "), std::string::npos);
    // Zero switches the reports off. Taken as an ordinary threshold it would match every frame,
    // the opposite of what is expected here.
    r = run({"--headless", "--limit-frames", "2", "--log-slow-frames", "0"});
    EXPECT_EQ(r.err.find("[FRAME]"), std::string::npos);
}

// Both paths lie in a folder that does not exist, and both messages must appear, so the first
// failed write may not cut off the second. The run itself reaches its limit normally; the status
// of one comes from the files alone.
TEST_F(Cli, FailedExitFilesGiveStatusOneAndTheRestStillRuns) {
    const std::string bad_dump = dir.file("no/such/dump.json");
    const std::string bad_state = dir.file("no/such/run.state");
    ProgramResult r = run({"--headless", "--limit-frames", "1", "--dump-state", bad_dump, "--save-state-file", bad_state});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "Failed to write state snapshot: " + bad_dump)) << r.err;
    EXPECT_TRUE(has_line(r.err, "Failed to write savestate: " + bad_state)) << r.err;
    // The benchmark loop has to pass a failed save on to the exit status just as the headless one
    // does.
    r = run({"--benchmark", "--limit-frames", "1", "--save-state-file", bad_state});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "Failed to write savestate: " + bad_state));
}

TEST_F(Cli, DifferentialRunsNeedNoHostLayer) {
    // The state path lies in a folder that exists, so a missing file afterwards means that no
    // write was made, not that one failed.
    const ProgramResult r = run({"--differential", "5", "--save-state-file", dir.file("never.state")});
    // The status tells whether the machines matched; a differential run writes no save state.
    EXPECT_TRUE(r.status == 0 || r.status == 1);
    EXPECT_FALSE(file_exists(dir.file("never.state")));
    EXPECT_EQ(r.err.find("[SDL]"), std::string::npos);
}

TEST_F(Cli, MalformedValuesNeverCrash) {
    const std::vector<std::vector<std::string>> cases = {
        {"--limit-frames", "2abc", "--benchmark"},
        {"--interpreter-hotspot-limit", "zz", "--headless", "--limit-frames", "1"},
        {"--log-slow-frames", "nan", "--headless", "--limit-frames", "1"},
        {"--log-slow-vsync", "-3", "--headless", "--limit-frames", "1"},
        {"--dump-frames", ",,x,-4,", "--headless", "--limit-frames", "1"},
        {"--dump-present-frames", "", "--headless", "--limit-frames", "1"},
        {"--debug-audio-seconds", "-9", "--headless", "--limit-frames", "1"},
        {"--differential-log", "junk", "--differential", "junk"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        const ProgramResult r = run(args);
        // A malformed frame limit read as "no limit" would leave the program running, and the
        // timeout of 60 seconds from run() turns that into a failure. Whether a value is refused
        // or tolerated is left open, so both statuses pass.
        EXPECT_FALSE(r.timed_out);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
    }
}

// The hash is printed before the picture is written, so it appears even though saving fails. The
// file name is the prefix, an underscore and the frame number padded to five digits: frame 1 gives
// "_00001.ppm".
TEST_F(Cli, UnwritableFrameDumpsAreReportedAndEndTheRunWithOne) {
    const std::string prefix = dir.file("no/such/shot");
    const ProgramResult r = run({"--headless", "--limit-frames", "1", "--dump-frames", "1", "--screenshot-prefix",
                                 prefix});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[AUTO] Frame 1 hash: "), std::string::npos);
    EXPECT_EQ(r.out.find("[AUTO] Saved screenshot"), std::string::npos);
    EXPECT_TRUE(has_line(r.err, "[AUTO] Failed to save screenshot '" + prefix +
                                    "_00001.ppm': could not create stage file: No such file or directory"))
        << r.err;
}

TEST_F(Cli, FilesThatAreOnlyReadAreNeverChanged) {
    const std::string state = dir.file("keep.state");
    const std::string patch = dir.file("keep.gbdmod");
    write_text(state, "GBSV not really a state");
    write_text(patch, "GBDMOD1 not really a patch");
    // The results of these three runs are ignored, since only the bytes of the two input files
    // matter, whether or not the program accepts them.
    run({"--headless", "--limit-frames", "1", "--load-state-file", state});
    run({"--headless", "--limit-frames", "1", "--data-mod", patch});
    run({"--differential", "3", "--differential-state", state, "--data-mod", patch});
    EXPECT_EQ(read_text(state), "GBSV not really a state");
    EXPECT_EQ(read_text(patch), "GBDMOD1 not really a patch");
    // A start-up refusal comes before any file is written.
    write_text(dir.file("old.json"), "old dump");
    // The bad model comes last, after both output paths have been read. Opening either file during
    // parsing, as --record-input does with its own, would empty old.json and fail the check.
    run({"--dump-state", dir.file("old.json"), "--save-state-file", dir.file("old.json"), "--model", "bad"});
    EXPECT_EQ(read_text(dir.file("old.json")), "old dump");
}

TEST_F(Cli, SixtyPacedFramesTakeAboutOneSecond) {
    // Loose bounds only: the console's rate is 59.73 frames per second.
    const auto start = std::chrono::steady_clock::now();
    // Neither --headless nor --benchmark is passed, so frames are paced. Sixty of them take 60 /
    // 59.73, about 1.005 seconds, and the measured time also includes starting and ending the
    // process.
    const ProgramResult r = run({"--limit-frames", "60"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0) << r.err;
    // A run without pacing would be expected to finish well below this bound, while the upper one
    // leaves room for a slow machine.
    EXPECT_GT(seconds, 0.6);
    EXPECT_LT(seconds, 5.0);
}
