// Persistence through the real program: the built-in cartridge's high-score table
// across runs, a clock cartridge across runs, save states that continue exactly
// as an uninterrupted run (translated and interpreted, both models, a Blargg
// cartridge mid-test), F5 and F8 pressed on the window, the periodic battery
// save that survives a kill, and the JSON dump that judges the sound cartridges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "tests/driver/program_runner.h"
#include "tests/driver/x11_display.h"
#include "tests/support/command_output.h"
#include "tests/support/rom_runner.h"

#ifndef CORVANE_TESTROMS_DIR
#define CORVANE_TESTROMS_DIR "../shared/testroms"
#endif

namespace {

constexpr u32 kFrame = 70224;
constexpr size_t kHeader = 56;
constexpr size_t kCore = 1256;
constexpr size_t kEram = 8192;

struct Program {
    const char* name;
    std::string path;
    std::string save_id;
};

std::vector<Program> programs() {
    std::vector<Program> list;
#ifdef CORVANE_PROGRAM
    list.push_back({"translated", CORVANE_PROGRAM, "Vorlix_Brackle__U__"});
#endif
    list.push_back({"interpreted", null_program(), "corvane_null"});
    return list;
}

// The built-in image, no file dialog (nothing on PATH to show one).
ProgramOptions builtin_options(const TempDir& dir, std::vector<std::string> args) {
    ProgramOptions options = headless_program_options();
    options.env["PATH"] = dir.file("no-dialog");
    options.cwd = dir.path();
    args.insert(args.begin(), {"--save-dir", dir.path()});
    options.args = args;
    options.timeout_seconds = 300;
    return options;
}

// Offset of the first byte where two files differ (npos when equal), so that a
// failure names a place instead of printing whole files.
size_t first_difference(const std::string& a, const std::string& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return i;
    }
    return a.size() == b.size() ? std::string::npos : n;
}

u64 completed_frames_of(const std::string& state) { return state.size() > kHeader + 1256 ? le64(state, kHeader + 1248) : 0; }

// Cycle-anchored play of the built-in game until about frame end_frame: A held 6
// frames of every 8 (the title starts on A, the cave fires, name entry steps on),
// and a tap of each of the eight directions in turn every 8 frames.
std::string play_script(u64 end_frame = 20000) {
    const u64 start = 45ull * kFrame;
    const u64 end = end_frame * kFrame;
    std::string script = "P" + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(8 * kFrame) +
                         ":A:" + std::to_string(6 * kFrame);
    const char* directions[] = {"R", "U", "L", "D", "R", "U", "L", "D"};
    for (int k = 0; k < 8; ++k) {
        script += ",P" + std::to_string(start + (8ull * k + 3) * kFrame) + "-" + std::to_string(end) + "/" +
                  std::to_string(64 * kFrame) + ":" + directions[k] + ":" + std::to_string(kFrame);
    }
    return script;
}

// "[AUTO] Frame N hash: H" lines as N -> H.
std::map<int, std::string> frame_hashes(const std::string& out) {
    std::map<int, std::string> hashes;
    for (const std::string& line : split_lines(out)) {
        int frame = 0;
        char hash[16] = {};
        if (std::sscanf(line.c_str(), "[AUTO] Frame %d hash: %15s", &frame, hash) == 2) hashes[frame] = hash;
    }
    return hashes;
}

// Runs python3 on the JSON file with the expression and returns what it prints.
std::string json_query(const std::string& path, const std::string& expression) {
    std::string out = command_output("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); print(" +
                                     expression + ")\" '" + path + "' 2>&1");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string tile_row(const std::string& state, int row) {
    // VRAM bank 0 follows the header, the core block, external RAM and WRAM; the
    // background map is at 9800.
    const size_t vram = kHeader + kCore + kEram + 0x8000;
    return state.substr(vram + 0x1800 + static_cast<size_t>(row) * 32, 20);
}

struct Entry {
    std::string name;
    unsigned score;
};

std::vector<Entry> score_table(const std::string& ram) {
    std::vector<Entry> table;
    for (int i = 0; i < 5; ++i) {
        const size_t at = 0x0A + static_cast<size_t>(i) * 6;
        table.push_back({ram.substr(at, 3), static_cast<unsigned>(static_cast<u8>(ram[at + 3]) | (static_cast<u8>(ram[at + 4]) << 8))});
    }
    return table;
}

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class PersistenceRun : public testing::TestWithParam<Program> {};

std::string program_case_name(const testing::TestParamInfo<Program>& info) { return info.param.name; }

}  // namespace

// A played game puts a new name in the table; the battery file at exit holds the
// external RAM byte for byte; the next run shows the saved table on its title.
TEST_P(PersistenceRun, TheHighScoreTableSurvivesARestart) {
    const Program& p = GetParam();
    TempDir dir;
    const ProgramResult played = run_program(
        p.path, builtin_options(dir, {"--headless", "--input", play_script(), "--limit-frames", "3000",
                                      "--save-state-file", dir.file("played.state")}));
    ASSERT_EQ(played.status, 0) << played.err;
    const std::string sav = read_text(dir.file(p.save_id + ".sav"));
    const std::string played_state = read_text(dir.file("played.state"));
    ASSERT_EQ(sav.size(), kEram);
    EXPECT_EQ(first_difference(sav, played_state.substr(kHeader + kCore, kEram)), std::string::npos)
        << "the battery file differs from the RAM at exit";
    ASSERT_EQ(sav.substr(0, 4), "VBHS");
    const std::vector<Entry> table = score_table(sav);
    const std::vector<std::string> defaults = {"VOR", "LIX", "BRA", "CKL", "E!!"};
    bool new_entry = false;
    for (const Entry& e : table) new_entry |= std::find(defaults.begin(), defaults.end(), e.name) == defaults.end();
    ASSERT_TRUE(new_entry) << "the scripted game did not reach the high-score table";

    // The next run's title screen: its table rows name the saved entries.
    const ProgramResult again = run_program(
        p.path, builtin_options(dir, {"--headless", "--limit-frames", "200", "--dump-frames", "200",
                                      "--screenshot-prefix", "again", "--save-state-file", dir.file("again.state")}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(has_line(again.out, "[GBRT] Loaded battery RAM for '" + p.save_id + "'")) << again.out;
    const std::string title_state = read_text(dir.file("again.state"));
    for (int rank = 0; rank < 5; ++rank) {
        const std::string row = tile_row(title_state, 12 + rank);
        char score[8];
        std::snprintf(score, sizeof(score), "%05u", table[static_cast<size_t>(rank)].score);
        EXPECT_NE(row.find(table[static_cast<size_t>(rank)].name), std::string::npos) << "rank " << rank << ": " << row;
        EXPECT_NE(row.find(score), std::string::npos) << "rank " << rank << ": " << row;
    }
    // The same frame of a run without the battery file shows another table.
    TempDir fresh;
    const ProgramResult blank = run_program(
        p.path, builtin_options(fresh, {"--headless", "--limit-frames", "200", "--dump-frames", "200",
                                        "--screenshot-prefix", "blank"}));
    ASSERT_EQ(blank.status, 0) << blank.err;
    const std::string saved_frame = read_text(dir.file("again_00200.ppm"));
    const std::string blank_frame = read_text(fresh.file("blank_00200.ppm"));
    ASSERT_EQ(saved_frame.size(), blank_frame.size());
    const size_t header = saved_frame.size() - 160 * 144 * 3;
    auto rows = [&](const std::string& frame, int first, int last) {
        return frame.substr(header + static_cast<size_t>(first) * 480, static_cast<size_t>(last - first) * 480);
    };
    EXPECT_NE(rows(saved_frame, 96, 136), rows(blank_frame, 96, 136)) << "the table rows show the blank table";
    EXPECT_EQ(rows(saved_frame, 0, 80), rows(blank_frame, 0, 80)) << "not the same screen";
}

// Save after K frames, load into a new process and run N frames: frames, the
// machine at the end and the battery file equal a run of K + N frames.
TEST_P(PersistenceRun, ASavedStateContinuesAsTheUninterruptedRun) {
    const Program& p = GetParam();
    for (const char* model : {"dmg", "cgb"}) {
        SCOPED_TRACE(model);
        TempDir first, second, whole;
        // The script's presses end before the save: which keys the host holds is
        // the host's, not part of the saved machine.
        const std::string script = play_script(600);
        const ProgramResult a = run_program(
            p.path, builtin_options(first, {"--headless", "--model", model, "--input", script, "--limit-frames", "700",
                                            "--save-state-file", first.file("k.state")}));
        ASSERT_EQ(a.status, 0) << a.err;
        const ProgramResult b = run_program(
            p.path,
            builtin_options(second, {"--headless", "--model", model, "--input", script, "--load-state-file",
                                     first.file("k.state"), "--limit-frames", "500", "--dump-frames", "1,250,500",
                                     "--save-state-file", second.file("end.state"), "--dump-state",
                                     second.file("end.json")}));
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_TRUE(has_line(b.err, "[GBRT] Loaded execution state")) << b.err;
        const ProgramResult c = run_program(
            p.path, builtin_options(whole, {"--headless", "--model", model, "--input", script, "--limit-frames", "1200",
                                            "--dump-frames", "701,950,1200", "--save-state-file",
                                            whole.file("end.state"), "--dump-state", whole.file("end.json")}));
        ASSERT_EQ(c.status, 0) << c.err;

        const std::map<int, std::string> reloaded = frame_hashes(b.out);
        const std::map<int, std::string> uninterrupted = frame_hashes(c.out);
        ASSERT_EQ(reloaded.size(), 3u) << b.out;
        for (const auto& [frame, hash] : reloaded) {
            ASSERT_TRUE(uninterrupted.count(frame + 700)) << c.out;
            EXPECT_EQ(hash, uninterrupted.at(frame + 700)) << "frame " << frame;
        }
        const std::string end_b = read_text(second.file("end.state"));
        const std::string end_c = read_text(whole.file("end.state"));
        ASSERT_FALSE(end_c.empty());
        EXPECT_EQ(first_difference(end_b, end_c), std::string::npos)
            << "the machines differ after " << completed_frames_of(end_c) << " frames";
        EXPECT_EQ(first_difference(read_text(second.file("end.json")), read_text(whole.file("end.json"))), std::string::npos);
        EXPECT_EQ(first_difference(read_text(second.file(p.save_id + ".sav")), read_text(whole.file(p.save_id + ".sav"))), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, PersistenceRun, testing::ValuesIn(programs()), program_case_name);

// A Blargg cartridge saved mid-test and loaded into a new process still passes,
// and ends in the same machine as the uninterrupted run.
TEST(PersistenceRunBlargg, ACartridgeSavedMidTestStillPasses) {
    const std::string cartridge = std::string(CORVANE_TESTROMS_DIR) + "/blargg/cpu_instrs/individual/03-op_sp_hl.gb";
    if (!file_exists(cartridge)) GTEST_SKIP() << "missing " << cartridge;
    for (const char* model : {"dmg", "cgb"}) {
        SCOPED_TRACE(model);
        TempDir dir;
        const std::vector<std::string> verdict = {"--headless", "--model", model, "--serial-stdout",
                                                  "--stop-on-serial-verdict"};
        auto run = [&](std::vector<std::string> args) {
            ProgramOptions options = chosen_image_options(dir, cartridge, std::move(args));
            options.timeout_seconds = 300;
            return run_program(null_program(), options);
        };
        const ProgramResult a = run({"--headless", "--model", model, "--limit-frames", "60", "--save-state-file",
                                     dir.file("mid.state")});
        ASSERT_EQ(a.status, 0) << a.err;
        std::vector<std::string> args = verdict;
        args.insert(args.end(), {"--load-state-file", dir.file("mid.state"), "--save-state-file", dir.file("b.state")});
        const ProgramResult b = run(args);
        args = verdict;
        args.insert(args.end(), {"--save-state-file", dir.file("c.state")});
        const ProgramResult c = run(args);
        ASSERT_EQ(b.status, 0) << b.err;
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_NE(b.out.find("Passed"), std::string::npos) << b.out;
        EXPECT_EQ(b.out.find("Failed"), std::string::npos) << b.out;
        const std::string end_b = read_text(dir.file("b.state"));
        EXPECT_FALSE(end_b.empty());
        EXPECT_EQ(first_difference(end_b, read_text(dir.file("c.state"))), std::string::npos);
    }
}

namespace {

// MBC3 with timer, RAM and battery: on its first run (no 'C' in RAM) it sets the
// clock to 3:20:10 on day 5; every run latches the clock and sends its five
// registers over the serial port, then "Passed".
TestImage clock_image() {
    TestImage image("CLOCKTEST", 0x10, 0x02);
    image.emit({0x3E, 0x0A, 0xEA, 0x00, 0x00,    // RAM and clock on
                0x3E, 0x00, 0xEA, 0x00, 0x40,    // RAM bank 0
                0xFA, 0x00, 0xA0, 0xFE, 0x43});  // LD A,(A000); CP 'C'
    const size_t jump = image.here;
    image.emit({0x28, 0x00});  // JR Z,latch (patched below)
    image.emit({0x3E, 0x43, 0xEA, 0x00, 0xA0});
    image.set_clock(10, 20, 3, 5, 0);
    image.bytes[jump + 1] = static_cast<u8>(image.here - (jump + 2));
    image.send_clock();
    image.serial_text("Passed").halt_forever();
    return image;
}

}  // namespace

// The clock keeps its time across runs and catches up on the time between them.
TEST(PersistenceRunClock, TheClockKeepsItsTimeAcrossRuns) {
    TempDir dir;
    write_file(dir.file("clock.gb"), clock_image().bytes);
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"--headless", "--serial-stdout", "--stop-on-serial-verdict"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(null_program(), chosen_image_options(dir, dir.file("clock.gb"), args));
    };
    const ProgramResult first = run({"--rtc-unix-time", "1000000"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(clock_report(first.out), (std::vector<int>{10, 20, 3, 5, 0}));
    const std::string record = read_text(dir.file("CLOCKTEST.rtc"));
    ASSERT_EQ(record.size(), 40u);
    EXPECT_EQ(record.substr(0, 4), "CTRG");
    EXPECT_EQ(le64(record, 8), 1000000u);

    // One hour, two minutes and five seconds later.
    const ProgramResult later = run({"--rtc-unix-time", "1003725"});
    ASSERT_EQ(later.status, 0) << later.err;
    EXPECT_TRUE(has_line(later.out, "[GBRT] Loaded RTC data for 'CLOCKTEST' (serialization v2)")) << later.out;
    EXPECT_EQ(clock_report(later.out), (std::vector<int>{15, 22, 4, 5, 0}));
    EXPECT_EQ(le64(read_text(dir.file("CLOCKTEST.rtc")), 8), 1003725u);

    // Ignoring the clock file starts the clock afresh (the RAM still says it was set).
    const ProgramResult ignored = run({"--rtc-unix-time", "1003725", "--ignore-rtc-persistence"});
    ASSERT_EQ(ignored.status, 0) << ignored.err;
    EXPECT_TRUE(has_line(ignored.out, "[GBRT] RTC persistence load explicitly ignored")) << ignored.out;
    EXPECT_EQ(clock_report(ignored.out), (std::vector<int>{0, 0, 0, 0, 0}));
}

// Refused files through the program: one line each, the run's files unchanged.
TEST(PersistenceRunRefusals, BadFilesAreRefusedAndKeptAsTheyWere) {
    TempDir dir;
    TestImage image("BATTERY", 0x03, 0x02);
    image.emit({0x3E, 0x0A, 0xEA, 0x00, 0x00, 0x3E, 'S', 0xEA, 0x00, 0xA0}).serial_text("Passed").halt_forever();
    write_file(dir.file("battery.gb"), image.bytes);
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"--headless", "--serial-stdout", "--stop-on-serial-verdict"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program(null_program(), chosen_image_options(dir, dir.file("battery.gb"), args));
    };
    // A battery file one byte short: reported, and left alone at exit.
    const std::string shorter(8191, 'z');
    write_text(dir.file("BATTERY.sav"), shorter);
    const ProgramResult rejected = run({});
    EXPECT_EQ(rejected.status, 0);
    EXPECT_TRUE(has_line(rejected.err, "[GBRT] Rejected battery RAM '" + dir.file("BATTERY.sav") +
                                           "': expected exactly 8192 bytes; automatic persistence overwrite suppressed"))
        << rejected.err;
    EXPECT_TRUE(has_line(rejected.err,
                         "[GBRT] Automatic persistence save suppressed because persisted data was rejected during load"));
    EXPECT_EQ(first_difference(read_text(dir.file("BATTERY.sav")), shorter), std::string::npos);

    // A state file of another version: the load's line, the start-up's line, status 1.
    std::filesystem::remove(dir.file("BATTERY.sav"));
    ASSERT_EQ(run({"--save-state-file", dir.file("good.state")}).status, 0);
    std::string state = read_text(dir.file("good.state"));
    ASSERT_GT(state.size(), 8u);
    state[4] = 8;
    write_text(dir.file("old.state"), state);
    const std::string battery = read_text(dir.file("BATTERY.sav"));
    const ProgramResult old_version = run({"--load-state-file", dir.file("old.state")});
    EXPECT_EQ(old_version.status, 1);
    EXPECT_TRUE(has_line(old_version.err, "[GBRT] Savestate version mismatch for " + dir.file("old.state") +
                                              " (got 8, expected 9)"))
        << old_version.err;
    EXPECT_TRUE(has_line(old_version.err, "Failed to load execution state"));
    EXPECT_EQ(first_difference(read_text(dir.file("old.state")), state), std::string::npos);
    EXPECT_EQ(first_difference(read_text(dir.file("BATTERY.sav")), battery), std::string::npos);
}

namespace {

// Writes "SV" into its battery RAM at once, then loops without touching it.
TestImage early_writer() {
    TestImage image("EARLYSAVE", 0x03, 0x02);
    image.emit({0x3E, 0x0A, 0xEA, 0x00, 0x00, 0x3E, 'S', 0xEA, 0x00, 0xA0, 0x3E, 'V', 0xEA, 0x01, 0xA0});
    image.halt_forever();
    return image;
}

bool wait_for(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

ProgramOptions windowed(const VirtualDisplay& display, const TempDir& dir, const std::string& image,
                        std::vector<std::string> args) {
    ProgramOptions options = chosen_image_options(dir, image, std::move(args));
    options.env["DISPLAY"] = display.name();
    options.env["SDL_VIDEODRIVER"] = "x11";
    options.env["HOME"] = dir.path();  // the preferences file stays in the test's folder
    options.env["XDG_DATA_HOME"] = dir.file("data");
    return options;
}

}  // namespace

// The interactive run saves battery RAM about a second after the cartridge wrote
// it, so a killed process keeps its progress; a headless run saves at exit only.
TEST(PersistenceRunPeriodicSave, AKilledWindowedRunKeepsItsBatteryRam) {
    VirtualDisplay display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    TempDir dir;
    write_file(dir.file("early.gb"), early_writer().bytes);
    RunningProgram program(null_program(), windowed(display, dir, dir.file("early.gb"), {}));
    ASSERT_TRUE(program.started());
    const std::string sav = dir.file("EARLYSAVE.sav");
    const bool saved = wait_for([&] { return read_text(sav).substr(0, 2) == "SV"; }, 30.0);
    // Nothing is written again while the cartridge leaves its RAM alone.
    std::error_code ec;
    const auto first_save = std::filesystem::last_write_time(sav, ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto later = std::filesystem::last_write_time(sav, ec);
    const ProgramResult killed = program.wait(0);  // SIGKILL: no exit save
    EXPECT_TRUE(killed.timed_out);
    ASSERT_TRUE(saved) << killed.err;
    EXPECT_EQ(read_text(sav).size(), 8192u);
    EXPECT_EQ(first_save, later) << "saved again without a write";
}

TEST(PersistenceRunPeriodicSave, AHeadlessRunSavesOnlyAtExit) {
    TempDir dir;
    write_file(dir.file("early.gb"), early_writer().bytes);
    RunningProgram program(null_program(), chosen_image_options(dir, dir.file("early.gb"),
                                                                {"--headless", "--limit-frames", "100000000"}));
    ASSERT_TRUE(program.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const ProgramResult killed = program.wait(0);
    EXPECT_TRUE(killed.timed_out);
    EXPECT_FALSE(file_exists(dir.file("EARLYSAVE.sav")));
}

namespace {

std::string savestate_slot(const TempDir& dir, const std::string& save_id, int slot) {
    return dir.file(save_id + ".state" + std::to_string(slot));
}

}  // namespace

// F5 saves slot 1, F8 loads it back, F7 then F5 saves slot 2, all as key presses
// on the window. Each slot holds exactly the machine a headless run reaches in
// the same number of frames, from the start and from slot 1.
TEST(PersistenceRunSlots, KeyPressesSaveAndLoadTheSlots) {
    VirtualDisplay display;
    if (!display.ok()) GTEST_SKIP() << "no Xvfb";
    TempDir dir;
    ProgramOptions options = headless_program_options();
    options.env["DISPLAY"] = display.name();
    options.env["SDL_VIDEODRIVER"] = "x11";
    options.env["PATH"] = dir.file("no-dialog");
    options.env["HOME"] = dir.path();
    options.env["XDG_DATA_HOME"] = dir.file("data");
    options.cwd = dir.path();
    options.args = {"--save-dir", dir.path()};
    RunningProgram program(null_program(), options);
    ASSERT_TRUE(program.started());

    unsigned long window = 0;
    wait_for([&] { return (window = display.find_window("Corvane - Frame")) != 0; }, 60.0);
    ASSERT_NE(window, 0u) << program.wait(1).err;
    const std::string slot1 = savestate_slot(dir, "corvane_null", 1);
    const std::string slot2 = savestate_slot(dir, "corvane_null", 2);
    ASSERT_TRUE(display.press_key(window, "F5"));
    ASSERT_TRUE(wait_for([&] { return file_exists(slot1); }, 20.0)) << "F5 saved nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_TRUE(display.press_key(window, "F8"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(display.press_key(window, "F7"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(display.press_key(window, "F5"));
    ASSERT_TRUE(wait_for([&] { return file_exists(slot2); }, 20.0)) << "F7 and F5 saved no second slot";
    ASSERT_TRUE(display.request_close(window));
    const ProgramResult r = program.wait(30.0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, "[GBRT] Saved state to " + slot1)) << r.out;
    EXPECT_TRUE(has_line(r.out, "[GBRT] Loaded state from " + slot1)) << r.out;
    EXPECT_TRUE(has_line(r.out, "[GBRT] Saved state to " + slot2)) << r.out;

    const std::string first = read_text(slot1);
    const std::string second = read_text(slot2);
    const u64 k1 = completed_frames_of(first);
    const u64 k2 = completed_frames_of(second);
    ASSERT_GT(k1, 0u);
    ASSERT_GT(k2, k1);
    TempDir check;
    const ProgramResult from_start = run_program(
        null_program(), builtin_options(check, {"--headless", "--limit-frames", std::to_string(k1 + 1),
                                                "--save-state-file", check.file("h1.state")}));
    ASSERT_EQ(from_start.status, 0) << from_start.err;
    EXPECT_EQ(first_difference(read_text(check.file("h1.state")), first), std::string::npos)
        << "slot 1 is not the machine after " << k1 + 1 << " frames";
    const ProgramResult from_slot = run_program(
        null_program(), builtin_options(check, {"--headless", "--load-state-file", slot1, "--limit-frames",
                                                std::to_string(k2 - k1), "--save-state-file", check.file("h2.state")}));
    ASSERT_EQ(from_slot.status, 0) << from_slot.err;
    EXPECT_EQ(first_difference(read_text(check.file("h2.state")), second), std::string::npos)
        << "slot 2 is not the machine loaded from slot 1 and run on";
}

namespace {

struct SoundCase {
    std::string rom;
    const char* model;
};

std::vector<SoundCase> sound_cartridges() {
    std::vector<SoundCase> cases;
    const char* dmg[] = {"01-registers", "02-len_ctr", "03-trigger", "04-sweep", "05-sweep_details",
                         "06-overflow_on_trigger", "07-len_sweep_period_sync", "08-len_ctr_during_power",
                         "09-wave_read_while_on", "10-wave_trigger_while_on", "11-regs_after_power",
                         "12-wave_write_while_on"};
    const char* cgb[] = {"01-registers", "02-len_ctr", "03-trigger", "04-sweep", "05-sweep_details",
                         "06-overflow_on_trigger", "07-len_sweep_period_sync", "08-len_ctr_during_power",
                         "09-wave_read_while_on", "10-wave_trigger_while_on", "11-regs_after_power", "12-wave"};
    for (const char* name : dmg) cases.push_back({std::string("blargg/dmg_sound/rom_singles/") + name + ".gb", "dmg"});
    for (const char* name : cgb) cases.push_back({std::string("blargg/cgb_sound/rom_singles/") + name + ".gb", "cgb"});
    return cases;
}

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.model << " " << c.rom; }

class SoundVerdict : public testing::TestWithParam<SoundCase> {};

std::string sound_case_name(const testing::TestParamInfo<SoundCase>& info) {
    std::string name = std::string(info.param.model) + "_" +
                       std::filesystem::path(info.param.rom).stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

}  // namespace

// The dump's external RAM window carries the sound cartridges' verdict: the
// signature at A001-A003 and the status at A000, the same status the machine
// reaches in process.
TEST_P(SoundVerdict, TheDumpCarriesTheStatusAtA000) {
    const SoundCase& c = GetParam();
    const std::string cartridge = std::string(CORVANE_TESTROMS_DIR) + "/" + c.rom;
    if (!file_exists(cartridge)) GTEST_SKIP() << "missing " << cartridge;
    TempDir dir;
    ProgramOptions options = chosen_image_options(
        dir, cartridge, {"--headless", "--model", c.model, "--limit-frames", "1300", "--dump-state", dir.file("s.json")});
    options.timeout_seconds = 300;
    const ProgramResult r = run_program(null_program(), options);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string window = json_query(dir.file("s.json"), "' '.join(str(b) for b in d['eram_a000_a0ff'][:4])");
    RomRunOptions in_process;
    in_process.model = std::string(c.model) == "cgb" ? 1 : 0;
    in_process.seconds = 1300.0 * kFrame / 4194304.0;
    in_process.stop_on_serial_verdict = false;
    const RomRunResult expected = run_rom_file(cartridge, in_process);
    ASSERT_TRUE(expected.memory_signature());
    EXPECT_EQ(window, std::to_string(expected.memory_status()) + " 222 176 97") << r.err;
    std::printf("[ VERDICT  ] %s %s: %s\n", c.model, c.rom.c_str(),
                expected.memory_status() == 0 ? "passed" : expected.memory_status() == 0x80 ? "still running" : "failed");
}

INSTANTIATE_TEST_SUITE_P(Blargg, SoundVerdict, testing::ValuesIn(sound_cartridges()), sound_case_name);
