// What a state file brings into a run, through the real program: a state whose
// copies disagree or whose save id could leave the save folder is refused with
// its line and status 1, on every loop and engine, and no file changes; a state
// with the LCD off runs to its frame limit; the clock override stays with the run;
// a clock cartridge without RAM keeps its clock. Every run is under a timeout that
// fails the case when it fires.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/io_regs.h"
#include "persist/state_file.h"
#include "ppu/ppu.h"
#include "tests/driver/program_runner.h"

#ifndef CORVANE_TESTROMS_DIR
#define CORVANE_TESTROMS_DIR "../shared/testroms"
#endif

namespace {

namespace fs = std::filesystem;

constexpr double kTimeout = 60.0;  // for runs that take well under a second
constexpr size_t kHeader = 56;

struct Program {
    const char* name;
    std::string path;
};

std::vector<Program> programs() {
    std::vector<Program> list;
#ifdef CORVANE_PROGRAM
    list.push_back({"translated", CORVANE_PROGRAM});
#endif
    list.push_back({"interpreted", null_program()});
    return list;
}

// The built-in image without a file dialog, its files in save_dir.
ProgramOptions builtin_options(const TempDir& dir, const std::string& save_dir, std::vector<std::string> args) {
    ProgramOptions options = headless_program_options();
    options.env["PATH"] = dir.file("no-dialog");
    options.cwd = dir.path();
    args.insert(args.begin(), {"--save-dir", save_dir});
    options.args = std::move(args);
    options.timeout_seconds = kTimeout;
    return options;
}

u32 le32(const std::string& s, size_t at) {
    u32 v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<u8>(s[at + static_cast<size_t>(i)]);
    return v;
}

// Every entry below the folder: the bytes of regular files, the kind of the rest.
std::map<std::string, std::string> tree(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        if (e.is_symlink()) {
            entries[name] = "link to " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            entries[name] = read_text(e.path().string());
        } else {
            entries[name] = e.is_directory() ? "folder" : "other";
        }
    }
    return entries;
}

// The entries added, removed or changed between two trees, by name.
std::string changed_entries(const std::map<std::string, std::string>& before,
                            const std::map<std::string, std::string>& after) {
    std::string names;
    for (const auto& [name, content] : before) {
        const auto other = after.find(name);
        if (other == after.end()) names += " removed:" + name;
        else if (other->second != content) names += " changed:" + name;
    }
    for (const auto& [name, content] : after) {
        if (before.count(name) == 0) names += " added:" + name;
    }
    return names;
}

// The state file with its core block, I/O array and picture record edited.
using Edit = std::function<void(GBCoreState&, u8* io, GBPpu&)>;
std::string edited(std::string s, const Edit& edit) {
    const size_t io = kHeader + sizeof(GBCoreState) + le32(s, 20) + 0x8000 + 0x4000 + 160 + 127;
    const size_t ppu = io + GB_IO_SIZE;
    GBCoreState core;
    std::memcpy(&core, &s[kHeader], sizeof(core));
    auto picture = std::make_unique<GBPpu>();
    std::memcpy(picture.get(), &s[ppu], sizeof(GBPpu));
    edit(core, reinterpret_cast<u8*>(&s[io]), *picture);
    std::memcpy(&s[kHeader], &core, sizeof(core));
    std::memcpy(&s[ppu], picture.get(), sizeof(GBPpu));
    return s;
}

std::string picture_lcdc_off(const std::string& state) {
    return edited(state, [](GBCoreState&, u8*, GBPpu& p) { p.lcdc &= 0x7F; });
}

std::string with_save_id(const std::string& state, const std::string& id) {
    return edited(state, [&](GBCoreState& s, u8*, GBPpu&) {
        std::memset(s.save_id, 0, sizeof(s.save_id));
        std::memcpy(s.save_id, id.data(), id.size());
    });
}

// The LCD off in every record, the unit at rest as switching it off leaves it.
std::string lcd_off_everywhere(const std::string& state) {
    return edited(state, [](GBCoreState& s, u8* io, GBPpu& p) {
        s.lcd_off = 1;
        s.frame_done = 0;
        p.lcdc &= 0x7F;
        p.mode = p.stat_mode = p.irq_mode = GB_PPU_HBLANK;
        p.stat &= 0xFC;
        p.ly = p.line = 0;
        p.mode_cycles = 0;
        p.lcd_startup_phase = 0;
        p.frame_ready = 0;
        io[GB_IO_LCDC] = p.lcdc;
        io[GB_IO_STAT] = p.stat;
        io[GB_IO_LY] = 0;
    });
}

// How a state file is given to the program, what a refusal then says, and the
// run that makes a state for it (a benchmark run has no sound unit, so its
// states are its own).
struct Loop {
    const char* name;
    std::vector<std::string> (*args)(const std::string& state);
    std::string (*failure)(const std::string& state);
    const char* made_by;
};

const Loop kLoops[] = {
    {"headless",
     [](const std::string& f) { return std::vector<std::string>{"--headless", "--load-state-file", f, "--limit-frames", "5"}; },
     [](const std::string&) { return std::string("Failed to load execution state"); }, "--headless"},
    {"benchmark",
     [](const std::string& f) { return std::vector<std::string>{"--benchmark", "--load-state-file", f, "--limit-frames", "5"}; },
     [](const std::string&) { return std::string("Failed to load execution state"); }, "--benchmark"},
    {"differential",
     [](const std::string& f) {
         return std::vector<std::string>{"--differential", "--differential-state", f, "--differential-frames", "3"};
     },
     [](const std::string& f) { return "Failed to load differential state: " + f; }, "--headless"},
};

// A folder for the run's own files, and beside it one that must stay empty.
struct Folders {
    TempDir dir;
    std::string save = dir.file("save");
    std::string outside = dir.file("outside");
    Folders() {
        fs::create_directories(save);
        fs::create_directories(outside);
    }
};

// Options under which the file dialog chooses the image, the files in the save folder.
ProgramOptions chosen_options(const Folders& f, const std::string& image, std::vector<std::string> args) {
    ProgramOptions o = chosen_image_options(f.dir, image, {});
    o.args = {"--save-dir", f.save};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.timeout_seconds = kTimeout;
    return o;
}

bool lcd_on(const std::string& state) {
    const size_t io = kHeader + sizeof(GBCoreState) + le32(state, 20) + 0x8000 + 0x4000 + 160 + 127;
    return state.size() > io + GB_IO_LCDC && (static_cast<u8>(state[io + GB_IO_LCDC]) & 0x80) != 0;
}

// A state of the machine after 30 frames, made by the program itself in a run
// of the kind given ("--headless" or "--benchmark").
std::string made_state(const Program& p, const Folders& f, const std::string& model, const std::string& made_by) {
    const std::string path = f.dir.file("made" + made_by + ".state");
    const ProgramResult r = run_program(
        p.path, builtin_options(f.dir, f.save, {made_by, "--model", model, "--limit-frames", "30",
                                                "--save-state-file", path}));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string state = read_text(path);
    EXPECT_TRUE(lcd_on(state)) << "the state has the LCD off";
    return state;
}

struct Refused {
    const char* what;
    std::string (*make)(const std::string& state, const Folders& f);
    std::string (*reason)(const std::string& state);
};

const Refused kRefused[] = {
    {"the picture unit's LCD off, its I/O copy on",
     [](const std::string& s, const Folders&) { return picture_lcdc_off(s); },
     [](const std::string& s) {
         const size_t io = kHeader + sizeof(GBCoreState) + le32(s, 20) + 0x8000 + 0x4000 + 160 + 127;
         const u8 lcdc = static_cast<u8>(s[io + GB_IO_LCDC]);
         return "picture LCDC " + std::to_string(lcdc & 0x7F) + " disagrees with its I/O copy " + std::to_string(lcdc);
     }},
    {"a save id naming an absolute folder",
     [](const std::string& s, const Folders& f) { return with_save_id(s, f.outside + "/"); },
     [](const std::string&) { return std::string("save id with a folder separator, \"..\" or an unprintable byte"); }},
    {"a save id climbing out of the save folder",
     [](const std::string& s, const Folders&) { return with_save_id(s, "../outside/x"); },
     [](const std::string&) { return std::string("save id with a folder separator, \"..\" or an unprintable byte"); }},
};

// Each refused variant of the states, through each loop: the refusal's line, the
// loop's own line, status 1, no file changed and nothing outside the save folder.
void expect_refused_everywhere(const std::string& program, const Folders& f,
                               const std::function<std::string(const Loop&)>& state_for,
                               const std::function<ProgramOptions(std::vector<std::string>)>& options) {
    for (const Refused& r : kRefused) {
        SCOPED_TRACE(r.what);
        for (const Loop& loop : kLoops) {
            SCOPED_TRACE(loop.name);
            const std::string state = state_for(loop);
            if (state.empty()) continue;
            ASSERT_GT(state.size(), kHeader + sizeof(GBCoreState));
            const std::string bad_path = f.dir.file("bad.state");
            write_text(bad_path, r.make(state, f));
            const auto before = tree(f.dir.path());
            const ProgramResult run = run_program(program, options(loop.args(bad_path)));
            ASSERT_FALSE(run.timed_out) << "the run did not end";
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(has_line(run.err, "[GBRT] Savestate rejected for " + bad_path + ": " + r.reason(state)))
                << run.err;
            EXPECT_TRUE(has_line(run.err, loop.failure(bad_path))) << run.err;
            // The run's own files hold what they held; nothing new anywhere.
            EXPECT_EQ(changed_entries(before, tree(f.dir.path())), "");
            EXPECT_TRUE(fs::is_empty(f.outside));
        }
    }
}

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class LoadedState : public testing::TestWithParam<Program> {};

std::string program_case_name(const testing::TestParamInfo<Program>& info) { return info.param.name; }

}  // namespace

TEST_P(LoadedState, DisagreeingCopiesAndForeignSaveIdsAreRefused) {
    const Program& p = GetParam();
    for (const char* model : {"dmg", "cgb"}) {
        SCOPED_TRACE(model);
        Folders f;
        std::map<std::string, std::string> made;
        for (const char* kind : {"--headless", "--benchmark"}) made[kind] = made_state(p, f, model, kind);
        expect_refused_everywhere(
            p.path, f, [&](const Loop& loop) { return made[loop.made_by]; },
            [&](std::vector<std::string> args) { return builtin_options(f.dir, f.save, std::move(args)); });
    }
}

// A state with the LCD off in every record is a state the program makes; its
// frames end by their length, so each loop reaches its limit.
TEST_P(LoadedState, AStateWithTheLcdOffRunsToItsFrameLimit) {
    const Program& p = GetParam();
    for (const char* model : {"dmg", "cgb"}) {
        SCOPED_TRACE(model);
        Folders f;
        for (const Loop& loop : kLoops) {
            SCOPED_TRACE(loop.name);
            const std::string off_path = f.dir.file("off.state");
            write_text(off_path, lcd_off_everywhere(made_state(p, f, model, loop.made_by)));
            const ProgramResult run = run_program(p.path, builtin_options(f.dir, f.save, loop.args(off_path)));
            ASSERT_FALSE(run.timed_out) << "the run did not end";
            EXPECT_EQ(run.status, 0) << run.err;
            if (std::string(loop.name) == "differential") {
                EXPECT_TRUE(has_line(run.err, "[DIFF] Loaded comparison state: " + off_path)) << run.err;
            } else {
                EXPECT_TRUE(has_line(run.err, "[GBRT] Loaded execution state")) << run.err;
                EXPECT_TRUE(has_line(run.err, "[LIMIT] Reached frame limit 5")) << run.err;
            }
            EXPECT_TRUE(fs::is_empty(f.outside));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, LoadedState, testing::ValuesIn(programs()), program_case_name);

// The same refusals for a state made in double speed (a colour cartridge that
// switches speed at once), run on the interpreter as a chosen cartridge.
TEST(LoadedStateDoubleSpeed, DisagreeingCopiesAreRefused) {
    const std::string cartridge = std::string(CORVANE_TESTROMS_DIR) + "/homebrew/fgb.gb";
    if (!file_exists(cartridge)) GTEST_SKIP() << "missing " << cartridge;
    Folders f;
    auto options = [&](std::vector<std::string> args) { return chosen_options(f, cartridge, std::move(args)); };
    std::map<std::string, std::string> made;
    for (const char* kind : {"--headless", "--benchmark"}) {
        SCOPED_TRACE(kind);
        const std::string path = f.dir.file(std::string("made") + kind + ".state");
        const ProgramResult r =
            run_program(null_program(), options({kind, "--limit-frames", "30", "--save-state-file", path}));
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.status, 0) << r.err;
        made[kind] = read_text(path);
        ASSERT_GT(made[kind].size(), kHeader + sizeof(GBCoreState));
        GBCoreState core;
        std::memcpy(&core, &made[kind][kHeader], sizeof(core));
        ASSERT_EQ(core.cgb_double_speed, 1) << "the state is not in double speed";
        ASSERT_TRUE(lcd_on(made[kind]));
    }
    // The differential runner compares the built-in cartridge only.
    expect_refused_everywhere(
        null_program(), f,
        [&](const Loop& loop) { return std::string(loop.name) == "differential" ? std::string() : made[loop.made_by]; },
        options);
}

namespace {

// MBC3 with a timer: latches the clock and sends its five registers over the
// serial port; a clock that reads 0:00:00 (never set) is then set to 3:20:10 on
// day 5. "Passed" follows. Without RAM only the clock file tells runs apart.
TestImage clock_image(const std::string& title, u8 type, u8 ram_size) {
    TestImage image(title, type, ram_size);
    image.emit({0x3E, 0x0A, 0xEA, 0x00, 0x00});  // RAM and clock on
    image.send_clock();
    image.emit({0x3E, 0x08, 0xEA, 0x00, 0x40, 0xFA, 0x00, 0xA0, 0x47,  // B = seconds
                0x3E, 0x09, 0xEA, 0x00, 0x40, 0xFA, 0x00, 0xA0, 0xB0,  // A = minutes | seconds
                0xFE, 0x00});                                          // CP 0
    const size_t jump = image.here;
    image.emit({0x20, 0x00});  // JR NZ,done (patched below)
    image.set_clock(10, 20, 3, 5, 0);
    image.bytes[jump + 1] = static_cast<u8>(image.here - (jump + 2));
    image.serial_text("Passed").halt_forever();
    return image;
}

}  // namespace

// Type 0x0F (MBC3 + timer + battery, no RAM) keeps its clock from run to run as
// 0x10 does: the record is written at exit, loaded at start and caught up.
TEST(LoadedStateClock, ACartridgeWithoutRamKeepsItsClock) {
    struct Case {
        const char* what;
        u8 type, ram_size;
    } cases[] = {{"0x0F without RAM", 0x0F, 0x00}, {"0x10 with RAM", 0x10, 0x02}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folders f;
        write_file(f.dir.file("clock.gb"), clock_image("CLOCKKEEP", c.type, c.ram_size).bytes);
        auto run = [&](const char* time) {
            return run_program(null_program(), chosen_options(f, f.dir.file("clock.gb"),
                                                              {"--headless", "--serial-stdout",
                                                               "--stop-on-serial-verdict", "--rtc-unix-time", time}));
        };
        const ProgramResult first = run("1000000");
        ASSERT_FALSE(first.timed_out);
        ASSERT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(clock_report(first.out), (std::vector<int>{0, 0, 0, 0, 0}));
        const std::string record = read_text(f.save + "/CLOCKKEEP.rtc");
        ASSERT_EQ(record.size(), 40u) << first.out;
        EXPECT_EQ(le64(record, 8), 1000000u);
        EXPECT_EQ(file_exists(f.save + "/CLOCKKEEP.sav"), c.ram_size != 0);

        // One hour, two minutes and five seconds later.
        const ProgramResult later = run("1003725");
        ASSERT_FALSE(later.timed_out);
        ASSERT_EQ(later.status, 0) << later.err;
        EXPECT_TRUE(has_line(later.out, "[GBRT] Loaded RTC data for 'CLOCKKEEP' (serialization v2)")) << later.out;
        EXPECT_EQ(clock_report(later.out), (std::vector<int>{15, 22, 4, 5, 0}));
        EXPECT_EQ(le64(read_text(f.save + "/CLOCKKEEP.rtc"), 8), 1003725u);
        EXPECT_TRUE(fs::is_empty(f.outside));
    }
}

// --rtc-unix-time belongs to the run: a state made with it brings no override
// into a run without one (whose clock file then takes the wall-clock time), and a
// run with its own override keeps it whatever the state it loads.
TEST(LoadedStateClock, TheTimeOverrideNeverTravelsInAState) {
    Folders f;
    write_file(f.dir.file("clock.gb"), clock_image("CLOCKRUN", 0x10, 0x02).bytes);
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--headless", "--serial-stdout", "--stop-on-serial-verdict"});
        return run_program(null_program(), chosen_options(f, f.dir.file("clock.gb"), std::move(args)));
    };
    const ProgramResult made = run({"--rtc-unix-time", "1000", "--save-state-file", f.dir.file("with.state")});
    ASSERT_FALSE(made.timed_out);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(le64(read_text(f.save + "/CLOCKRUN.rtc"), 8), 1000u);

    const u64 before = static_cast<u64>(std::time(nullptr));
    // The loaded machine has sent its verdict already: these runs end at a frame limit.
    const ProgramResult plain = run({"--load-state-file", f.dir.file("with.state"), "--limit-frames", "10",
                                     "--save-state-file", f.dir.file("plain.state")});
    ASSERT_FALSE(plain.timed_out);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(has_line(plain.err, "[GBRT] Loaded execution state")) << plain.err;
    EXPECT_GE(le64(read_text(f.save + "/CLOCKRUN.rtc"), 8), before) << "the state's override came in";

    const ProgramResult own =
        run({"--rtc-unix-time", "2000000", "--load-state-file", f.dir.file("plain.state"), "--limit-frames", "10"});
    ASSERT_FALSE(own.timed_out);
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(le64(read_text(f.save + "/CLOCKRUN.rtc"), 8), 2000000u) << "the run's own override was lost";
    EXPECT_TRUE(fs::is_empty(f.outside));
}
