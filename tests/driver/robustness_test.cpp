// Hostile and careless input through the real program: runs that must end (each
// under a timeout that fails the case when it fires), numbers read strictly, output
// files that report their failures, and the build's refusal of clashing image names.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/context.h"
#include "diag/differential.h"
#include "tests/driver/program_runner.h"
#include "tests/support/rom_runner.h"

namespace {

namespace fs = std::filesystem;

// In seconds. The same value goes to the program runner as its timeout and, cast to whole seconds,
// to alarm() in the forked test. Keep it at 1 or more: a fraction would become 0 there, and
// alarm(0) sets no alarm.
constexpr double kHangTimeout = 30.0;  // a run that should take well under a second

// Switches the LCD off for good.
TestImage lcd_off_forever() {
    TestImage image("LCD OFF FOREVER");
    // Bit 7 of FF40 is the LCD enable bit, so storing 0 there turns the display off. The halt that
    // follows runs no code that could set it again, so no VBlank arrives to count frames by.
    image.emit({0x3E, 0x00, 0xE0, 0x40});  // LD A,00; LDH (40),A
    image.halt_forever();
    return image;
}

// googletest builds a new fixture for each test, so tests do not see each other's files. Cases
// looped inside one test do share the folder, which is why some loops remove a result file before
// they run again.
class Robustness : public testing::Test {
protected:
    TempDir dir;

    // Writes the bytes to chosen.gb and starts the program with that file as the chosen cartridge.
    // Each call overwrites the previous image, so one test can run several in turn. An empty
    // vector gives a 0-byte file.
    ProgramResult run_chosen(const std::vector<u8>& bytes, std::vector<std::string> args,
                             double timeout = kHangTimeout) {
        const std::string path = dir.file("chosen.gb");
        write_file(path, bytes);
        ProgramOptions options = chosen_image_options(dir, path, std::move(args));
        options.timeout_seconds = timeout;
        return run_program(null_program(), options);
    }

    // The built-in image, in the temporary folder, with --save-dir set to it.
    ProgramResult run(std::vector<std::string> args, double timeout = kHangTimeout) {
        return run_program(null_program(), folder_program_options(dir, std::move(args), timeout));
    }
};

}  // namespace

// ---- Runs that must end -----------------------------------------------------------

TEST_F(Robustness, RunsWithTheLcdOffEndAtTheirFrameLimit) {
    const std::vector<u8> lcd_off = lcd_off_forever().bytes;
    struct Case {
        const char* name;
        std::vector<u8> image;
        std::vector<std::string> args;
    } cases[] = {
        {"interactive", lcd_off, {"--headless"}},
        {"interactive, no smooth transitions", lcd_off, {"--headless", "--no-smooth-lcd-transitions"}},
        {"benchmark", lcd_off, {"--benchmark"}},
        // Too short for a header: they run into empty ROM space.
        {"1-byte image", std::vector<u8>(1, 0x00), {"--headless"}},
        {"0x100-byte image", std::vector<u8>(0x100, 0x00), {"--headless"}},
        {"0x14F-byte image", std::vector<u8>(0x14F, 0xFF), {"--headless"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A picture left by the previous case would satisfy the check at the end of the loop even
        // if this run wrote none.
        fs::remove(dir.file("shot_00005.ppm"));
        // The dump asks for frame 5, the very frame at which the run stops, so a limit that ended
        // the run before presenting its last frame would leave no picture. The file name is the
        // prefix plus the frame number padded to five digits.
        const ProgramResult r =
            run_chosen(c.image, with(c.args, {"--limit-frames", "5", "--dump-frames", "5", "--screenshot-prefix", "shot"}));
        // Fatal, because the status and output of a run that was cut off say nothing useful.
        ASSERT_FALSE(r.timed_out) << "the run did not end";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 5")) << r.err;
        // This looks at the first argument alone, so a benchmark case must list --benchmark first.
        if (c.args[0] == "--benchmark") continue;  // the benchmark loop presents nothing
        // The limit's frame is a presented guest frame, so its dump exists.
        EXPECT_TRUE(file_exists(dir.file("shot_00005.ppm"))) << r.out;
    }
    // With the LCD off from the start the frames show the lightest shade.
    const ProgramResult r = run_chosen(lcd_off, {"--headless", "--limit-frames", "3", "--dump-frames", "3"});
    // runs_test.cpp expects the same hash for its LCD-off picture. A change to the hash or to the
    // lightest shade has to be made in both places.
    EXPECT_TRUE(has_line(r.out, "[AUTO] Frame 3 hash: E7520000")) << r.out;
}

TEST(RobustnessInProcess, TheDifferentialFrameLimitEndsWhileTheLcdIsOff) {
    // In a child, so that a hang fails the test instead of stopping the suite.
    std::fflush(nullptr);
    // The child inherits a copy of the stdio buffers. Had they not been flushed just before, text
    // still waiting in them could be printed twice.
    const pid_t pid = ::fork();
    // SIGALRM's default action kills the child, which the parent sees as death by signal. The
    // child leaves through _exit on its own paths, so it never returns into googletest and runs no
    // further tests or exit handlers there.
    if (pid == 0) {
        ::alarm(static_cast<unsigned>(kHangTimeout));
        const std::vector<u8> image = lcd_off_forever().bytes;
        // Both contexts come from the same bytes and the same second argument, so the two sides
        // have no reason to differ and a full match is the expected result.
        GBContext* generated = create_image_context(image, 1);
        GBContext* interpreted = create_image_context(image, 1);
        if (generated == nullptr || interpreted == nullptr) ::_exit(2);
        GBDiffOptions options = {};
        options.max_frames = 3;
        options.compare_memory = 1;
        GBDiffResult result = {};
        // The run's messages on stderr are discarded. The child reports through its exit code: 0
        // for a match over exactly 3 frames, 2 when a context could not be created, 3 for a
        // mismatch or another frame count.
        std::freopen("/dev/null", "w", stderr);
        gb_run_differential(generated, interpreted, &options, &result);
        ::_exit(result.matched == 1 && result.frames == 3 ? 0 : 3);
    }
    int status = 0;
    // This wait has no timeout of its own; the alarm set in the child is what bounds it.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Checked before the exit code, since WEXITSTATUS has a meaning only for a child that exited
    // normally.
    ASSERT_FALSE(WIFSIGNALED(status)) << "the differential run did not end (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Robustness, NonRegularCartridgeFilesAreRefusedWithoutWaiting) {
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A program that opened the path before looking at its type would hang until the timeout.
    const std::string fifo = dir.file("fifo.gb");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The link's own name looks harmless, so the check has to follow it to its target. The
    // expected reason is therefore the FIFO's.
    const std::string link = dir.file("link.gb");
    fs::create_symlink(fifo, link);
    const std::string folder = dir.file("folder.gb");
    fs::create_directory(folder);
    const std::string socket_path = dir.file("socket.gb");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path. A longer one would be cut short, and bind would create the
    // socket under a name other than the one the case below uses.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path.c_str());
    // Binding is what creates the socket's entry in the file system; nothing needs to listen on
    // it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {fifo, "not a regular file (a FIFO)"},
        {link, "not a regular file (a FIFO)"},
        {folder, "not a regular file (a folder)"},
        {"/dev/null", "not a regular file (a character device)"},
        {socket_path, "not a regular file (a socket)"},
        {dir.file("missing.gb"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The options are built here and not through run_chosen, which would write a regular file
        // and choose that one.
        ProgramOptions options = chosen_image_options(dir, c.path, {"--headless", "--limit-frames", "2"});
        options.timeout_seconds = kHangTimeout;
        const ProgramResult r = run_program(null_program(), options);
        ASSERT_FALSE(r.timed_out) << "the prompt waited on the file";
        // Refused: the built-in image runs the frames.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has_line(r.err, "Failed to open ROM file.")) << r.err;
        EXPECT_TRUE(has_line(r.err, c.path + ": " + c.reason)) << r.err;
        EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 2"));
    }
    ::close(sock);
    // Other refusals name the path and the reason too.
    write_file(dir.file("empty.gb"), {});
    // The empty vector makes chosen.gb 0 bytes long, one below the smallest accepted size. The
    // upper bound in the message, 33554432, is 32 MiB.
    const ProgramResult r = run_chosen({}, {"--headless", "--limit-frames", "1"});
    EXPECT_TRUE(has_line(r.err, "Invalid ROM file size.")) << r.err;
    EXPECT_TRUE(has_line(r.err, dir.file("chosen.gb") + ": 0 bytes (expected 1 to 33554432)")) << r.err;
}

TEST_F(Robustness, TheDialogProgramIsNeverTakenFromTheWorkingFolder) {
    // A "dialog" in the working folder and in a relative folder below it; it would
    // leave a mark and choose a cartridge that prints a verdict.
    TestImage image("PLANTED");
    image.serial_text("Planted").halt_forever();
    write_file(dir.file("planted.gb"), image.bytes);
    // MARK and PLANTED reach the script through the environment set for each run. The touched file
    // shows that the script ran; the printed path is its answer as a file dialog, so the serial
    // text shows that the answer was used.
    const std::string body = "touch \"$MARK\"\nprintf '%s\\n' \"$PLANTED\"\n";
    write_script(dir.path(), "zenity", body);
    fs::create_directory(dir.file("rel"));
    write_script(dir.file("rel"), "zenity", body);
    const std::string system_path = "/usr/local/bin:/usr/bin:/bin";
    // An empty PATH entry traditionally means the working folder. The first three cases put one at
    // the start, at the end and in the middle; the next two name a relative folder openly. The
    // last case proves the planted script works, without which the refusals would prove nothing.
    struct Case {
        std::string path;
        bool dialog_runs;
    } cases[] = {
        {":" + system_path, false},
        {system_path + ":", false},
        {"/usr/bin::/bin", false},
        {".:" + system_path, false},
        {"rel:" + system_path, false},
        {dir.path() + ":" + system_path, true},  // an absolute folder is searched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Otherwise a mark from an earlier case could be taken for this one's.
        fs::remove(dir.file("mark"));
        ProgramOptions options =
            folder_program_options(dir, {"--headless", "--serial-stdout", "--limit-frames", "20"}, kHangTimeout);
        options.env["DISPLAY"] = ":95";
        options.env["PATH"] = c.path;
        options.env["MARK"] = dir.file("mark");
        options.env["PLANTED"] = dir.file("planted.gb");
        const ProgramResult r = run_program(null_program(), options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(file_exists(dir.file("mark")), c.dialog_runs);
        EXPECT_EQ(r.out.find("Planted") != std::string::npos, c.dialog_runs) << r.out;
    }
}

TEST_F(Robustness, AnUnusedOpcodeInALoopWritesAHundredLinesThenATotal) {
    TestImage image("UNUSED LOOP");
    // The code starts at 0x0150, the address in the expected line. The JR ends at 0x0153 and its
    // offset FD is -3, so it lands on 0x0150 again and the unused opcode runs on every pass.
    image.emit({0xDD, 0x18, 0xFD});  // an unused opcode, JR back to it
    const std::string line = "[GB] Interpreter (0x0150): Executed unused opcode 0xDD";
    const std::regex total(R"(\[GB\] Interpreter: executed unused opcodes (\d+) times in all \((\d+) lines not shown\))");
    // The two limits end a run in different ways: the frame limit leaves the loop, while the
    // instruction limit ends the process without the normal shutdown. The total has to be printed
    // on both paths.
    for (const std::vector<std::string>& end : {std::vector<std::string>{"--limit-frames", "3"},
                                                std::vector<std::string>{"--limit", "30000"}}) {
        SCOPED_TRACE(end[0]);
        const ProgramResult r = run_chosen(image.bytes, with({"--headless"}, end));
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(count_lines(r.err, line), 100u);
        EXPECT_EQ(count_lines(r.err, "[GB] Interpreter: further unused-opcode lines suppressed after 100"), 1u);
        std::smatch m;
        // On failure just the last 2000 characters are shown, because the total is expected near
        // the end.
        ASSERT_TRUE(std::regex_search(r.err, m, total)) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
        const unsigned long long executed = std::stoull(m[1]);
        EXPECT_GT(executed, 5000u);
        // The first 100 executions each got a line, so the hidden count is the rest: 15000
        // executions would give 14900 lines not shown.
        EXPECT_EQ(std::stoull(m[2]), executed - 100);
        // The 100 shown lines take about 5500 bytes, so this bound leaves room for the other
        // messages but not for thousands of repeated lines.
        EXPECT_LT(r.err.size(), 20000u);
    }
}

// ---- Numbers and values read strictly ------------------------------------------

TEST_F(Robustness, NumericOptionsTakeOnlyACompleteDecimalInTheirRange) {
    // The limits are 2^64 - 1 and, below, 2^32 - 1. The cases 18446744073709551616 and 4294967296
    // are each one past the end, so a parser that wraps or clamps would be caught.
    const std::string u64_range = "(expected a whole number from 0 to 18446744073709551615)";
    const std::string u32_range = "(expected a whole number from 0 to 4294967295)";
    const std::string millis = "(expected milliseconds as a decimal number, such as 2 or 0.5)";
    const std::string frames = "(expected frame numbers separated by commas)";
    struct Case {
        std::string option;
        std::string value;
        std::string range;
    } cases[] = {
        {"--limit", "abc", u64_range},
        {"--limit", "-1", u64_range},
        {"--limit-frames", "", u64_range},
        {"--limit-frames", "abc", u64_range},
        {"--limit-frames", "-1", u64_range},
        {"--limit-frames", "1e3", u64_range},
        {"--limit-frames", "7x", u64_range},
        {"--limit-frames", "18446744073709551616", u64_range},
        {"--debug-audio-seconds", "4294967296", u32_range},
        {"--debug-audio-seconds", "-9", u32_range},
        {"--interpreter-hotspot-limit", "zz", u32_range},
        {"--log-slow-frames", "1e3", millis},
        {"--log-slow-frames", "nan", millis},
        {"--log-slow-vsync", "-3", millis},
        {"--differential", "abc", u64_range},
        {"--differential-frames", "2x", u64_range},
        {"--differential-log", "junk", u64_range},
        {"--differential-inject-mismatch", "1.5", u64_range},
        {"--dump-frames", ",,x,-4,", frames},
        {"--dump-present-frames", "5-6", frames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " '" + c.value + "'");
        // The bad option stands between good ones. In the --limit-frames cases a valid
        // --limit-frames 1 follows, and it must not hide the earlier bad value. The missing dump
        // file shows that the run stopped before producing output.
        const ProgramResult r = run({"--dump-state", dir.file("dump.json"), c.option, c.value, "--headless",
                                     "--limit-frames", "1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has_line(r.err, "Invalid value for " + c.option + ": '" + c.value + "' " + c.range)) << r.err;
        EXPECT_EQ(r.err.find("[LIMIT]"), std::string::npos) << "the run went on";
        EXPECT_FALSE(file_exists(dir.file("dump.json")));
    }
    // The clock time keeps its own line; every option keeps its good values.
    ProgramResult r = run({"--rtc-unix-time", "-1", "--headless", "--limit-frames", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "Invalid RTC Unix time: -1"));
    // These values sit on the edges of what is accepted: 0, the largest 32-bit number, a fraction
    // of a millisecond, and a list with empty pieces. "1,,2," means frames 1 and 2, and the
    // picture for frame 2 shows that reading went on past the gap.
    r = run({"--limit-frames", "2", "--headless", "--log-slow-frames", "0.5", "--debug-audio-seconds", "0",
             "--interpreter-hotspot-limit", "4294967295", "--dump-frames", "1,,2,", "--screenshot-prefix", "shot"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "Frame limit: 2"));
    EXPECT_TRUE(file_exists(dir.file("shot_00002.ppm")));
}

TEST_F(Robustness, AnEmptySaveDirIsRefused) {
    // Built by hand because folder_program_options supplies a --save-dir of its own.
    ProgramOptions options = headless_program_options();
    options.cwd = dir.path();
    options.args = {"--save-dir", "", "--headless", "--limit-frames", "1"};
    const ProgramResult r = run_program(null_program(), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "Invalid save directory: ")) << r.err;
    EXPECT_EQ(r.err.find("[LIMIT]"), std::string::npos);
}

// ---- Outputs that report their failures ----------------------------------------

TEST_F(Robustness, OutputsThatCannotBeOpenedOrWrittenAreReportedAndFailTheRun) {
    // The parent folder "no" is never created, so opening anything below this path fails with "No
    // such file or directory".
    const std::string missing = dir.file("no/such");
    // The cases pair two kinds of failure. A missing folder fails at the open; /dev/full opens
    // normally and then refuses the data with "No space left on device", which can surface as late
    // as a flush or close of buffered output.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string environment;  // GBRT_PPU_TRACE, when set
        std::string line;
    } cases[] = {
        {"entry trace, no folder", {"--trace-entries", missing + "/e.log"}, "",
         "[GBRT] Failed to open entry trace file '" + missing + "/e.log': No such file or directory; trace switched off"},
        {"entry trace, full disk", {"--trace-entries", "/dev/full"}, "",
         "[GBRT] Failed to write entry trace file '/dev/full': No space left on device; trace switched off"},
        {"picture trace, no folder", {}, missing + "/p.log",
         "[GBRT] Failed to open PPU trace file '" + missing + "/p.log': No such file or directory; trace switched off"},
        {"picture trace, full disk", {}, "/dev/full",
         "[GBRT] Failed to write PPU trace file '/dev/full': No space left on device; trace switched off"},
        {"recording, no folder", {"--record-input", missing + "/r.txt"}, "",
         "[AUTO] Failed to open input record file '" + missing + "/r.txt': No such file or directory"},
        {"recording, full disk", {"--record-input", "/dev/full"}, "",
         "[AUTO] Failed to write input record file '/dev/full': No space left on device"},
        {"frame dump, no folder", {"--dump-frames", "1", "--screenshot-prefix", missing + "/s"}, "",
         "[AUTO] Failed to save screenshot '" + missing +
             "/s_00001.ppm': could not create stage file: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions options =
            folder_program_options(dir, with({"--headless", "--limit-frames", "3"}, c.args), kHangTimeout);
        if (!c.environment.empty()) options.env["GBRT_PPU_TRACE"] = c.environment;
        const ProgramResult r = run_program(null_program(), options);
        EXPECT_EQ(r.status, 1) << r.err;
        // Exactly one line: a trace that kept trying after its first failure would repeat the
        // message.
        EXPECT_EQ(count_lines(r.err, c.line), 1u) << r.err;
        EXPECT_TRUE(has_line(r.err, "[LIMIT] Reached frame limit 3"));  // the run itself went on
        EXPECT_EQ(r.out.find("[AUTO] Saved screenshot"), std::string::npos);
    }
    // At the instruction limit the process ends with its own status 0; the failure
    // is still reported.
    const ProgramResult r = run({"--trace-entries", "/dev/full", "--headless", "--limit", "20000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_lines(r.err, "[GBRT] Failed to write entry trace file '/dev/full': No space left on device; "
                                 "trace switched off"),
              1u)
        << r.err;
}

TEST_F(Robustness, TheAudioCaptureAndTraceReportOneFailureAndStop) {
    struct Case {
        std::string file;
        bool as_folder;  // else a link to a full device
        std::string option;
        std::string line;
    } cases[] = {
        {"debug_audio.raw", true, "--debug-audio", "[AUDIO] Failed to open debug_audio.raw: Is a directory; switched off"},
        {"debug_audio.raw", false, "--debug-audio",
         "[AUDIO] Failed to write debug_audio.raw: No space left on device; switched off"},
        {"debug_audio_trace.log", true, "--debug-audio-trace",
         "[AUDIO] Failed to open debug_audio_trace.log: Is a directory; switched off"},
        {"debug_audio_trace.log", false, "--debug-audio-trace",
         "[AUDIO] Failed to write debug_audio_trace.log: No space left on device; switched off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + (c.as_folder ? " into a folder" : " onto a full disk"));
        // The capture names are fixed and used twice, once as a folder and once as a link, so each
        // case needs an empty folder of its own.
        TempDir here;
        if (c.as_folder) {
            fs::create_directory(here.file(c.file));
        } else {
            fs::create_symlink("/dev/full", here.file(c.file));
        }
        const ProgramOptions options =
            folder_program_options(here, {"--headless", "--limit-frames", "60", c.option}, kHangTimeout);
        const ProgramResult r = run_program(null_program(), options);
        EXPECT_EQ(r.status, 1) << r.err;
        // One line, not one per sample.
        EXPECT_EQ(count_lines(r.err, c.line), 1u) << r.err.substr(0, 2000);
        EXPECT_LT(r.err.size(), 4000u);
        EXPECT_EQ(r.out.find("Debug capture complete"), std::string::npos);
    }
}

TEST_F(Robustness, AFrameDumpOnAFullDiskLeavesNoPartialFileAndKeepsTheOldOne) {
    // This stands in for a picture from an earlier run. It must survive, which requires the new
    // picture to be completed under another name before it replaces this one.
    write_text(dir.file("shot_00001.ppm"), "an older picture");
    // The file size limit makes every write past 32 KiB fail, as a full disk does.
    ProgramOptions options = headless_program_options();
    options.cwd = dir.path();
    options.timeout_seconds = kHangTimeout;
    // ulimit -f counts 512-byte blocks, so 64 gives 32768 bytes, less than the 69120 bytes of a
    // 160 by 144 picture at 3 bytes a dot. Ignoring XFSZ, which exec preserves, makes the write
    // fail with an error instead of killing the program. The argument after the script becomes $0,
    // the program to run.
    options.args = {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"", null_program(), "--save-dir", dir.path(),
                    "--headless", "--limit-frames", "2", "--dump-frames", "1,2", "--screenshot-prefix", "shot"};
    const ProgramResult r = run_program("/bin/sh", options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(count_occurrences(r.err, "[AUTO] Failed to save screenshot '"), 2u) << r.err;
    EXPECT_NE(r.err.find("could not write stage file: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("[AUTO] Saved screenshot"), std::string::npos);
    EXPECT_NE(r.out.find("[AUTO] Frame 2 hash: "), std::string::npos);  // the hash line still comes
    EXPECT_EQ(read_text(dir.file("shot_00001.ppm")), "an older picture");
    EXPECT_FALSE(file_exists(dir.file("shot_00002.ppm")));
    // The stage file has to be removed after a failed write, not just left unrenamed.
    for (const std::string& name : folder_entries(dir.path())) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
}

TEST_F(Robustness, ABuiltInImageThatCannotBeInstalledEndsTheRun) {
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--headless", "--limit-frames", "1"},
                                                 std::vector<std::string>{"--benchmark", "--limit-frames", "1"},
                                                 std::vector<std::string>{"--differential", "3"}}) {
        SCOPED_TRACE(mode[0]);
        const ProgramOptions options =
            folder_program_options(dir, with({"--dump-state", dir.file("dump.json")}, mode), kHangTimeout);
        // This program's built-in image fails to install. The checks below show that neither the
        // frame loop nor the differential run started and that no state was dumped from a machine
        // without a cartridge.
        const ProgramResult r = run_program(CORVANE_BROKEN_PROGRAM, options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has_line(r.err, "Failed to load the built-in cartridge image (out of memory)")) << r.err;
        EXPECT_EQ(r.err.find("[LIMIT]"), std::string::npos);
        EXPECT_EQ(r.err.find("[DIFF]"), std::string::npos);
        EXPECT_FALSE(file_exists(dir.file("dump.json")));
    }
}

// ---- Builds ------------------------------------------------------------------------

TEST_F(Robustness, ExtraImagesWhoseNamesClashStopTheConfiguration) {
    const std::string script = dir.file("names.cmake");
    // A small script calls the naming function and prints its result, so the rule is tested
    // without configuring a whole project.
    write_text(script, "include(" CORVANE_SOURCE_DIR "/translated/TranslationRules.cmake)\n"
                       "corvane_extra_image_names(names ${IMAGES})\n"
                       "message(STATUS \"names=${names}\")\n");
    // A name is the file name without folder or extension, made into an identifier: 3d.gb becomes
    // _3d, and both rom-1.gb and rom_1.gb become rom_1. Clashes are therefore judged on the
    // result, and the message gives both full paths.
    struct Case {
        std::vector<std::string> images;
        bool accepted;
        std::string message;  // names, or the clash
    } cases[] = {
        {{"a/rom.gb", "b/other.gbc", "c/3d.gb"}, true, "names=rom;other;_3d"},
        {{"a/rom.gb", "b/rom.gb"}, false, dir.file("a/rom.gb") + " and " + dir.file("b/rom.gb")},
        {{"rom-1.gb", "rom_1.gb"}, false, dir.file("rom-1.gb") + " and " + dir.file("rom_1.gb")},
        {{"same.gb", "same.gb"}, false, dir.file("same.gb") + " and " + dir.file("same.gb")},
        {{"x/Vorlix_Brackle__U__.gb"}, false, "which is the built-in"},
    };
    for (const Case& c : cases) {
        std::string list;
        // Semicolons separate the elements of a CMake list, so the script sees one element per
        // image.
        for (const std::string& image : c.images) list += (list.empty() ? "" : ";") + image;
        SCOPED_TRACE(list);
        ProgramOptions options;
        options.cwd = dir.path();
        // The -D definition must come before -P, or the script would run without IMAGES set.
        options.args = {"-DIMAGES=" + list, "-P", script};
        const ProgramResult r = run_program(CORVANE_CMAKE_COMMAND, options);
        EXPECT_EQ(r.status == 0, c.accepted) << r.err;
        // CMake wraps its error text; compare without line breaks.
        std::string text = r.out + r.err;
        text = std::regex_replace(text, std::regex(R"(\s*\n\s*)"), " ");
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
}
