// Files the program is given but does not own, through the real program: FIFOs,
// device nodes and links in the places of its input files, its output files and
// its persistent files. Every run must end (each under a timeout that fails the
// case), say what it refused with the path and the reason, and leave every node
// that is not its own as it was. Device nodes are made privately in the test's
// folder, never taken from the system's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/driver/program_runner.h"

namespace {

namespace fs = std::filesystem;

// run_case and the tests that stand alone hand this to the runner, which then reports timed_out. A
// run stuck on a FIFO or an endless device thus shows up as a failed case and not as a stuck test
// program.
constexpr double kHangTimeout = 30.0;  // runs that should take well under a second
// 3 x 2^30 = 3221225472 bytes, above the limits that the tables expect to be reported (65536,
// 2130012 and 33554432). The ull suffix matters: the same shift in a 32-bit int would overflow.
constexpr u64 kSparseSize = 3ull << 30;

// The device numbers of the kernel's zero, null and full devices, for private nodes.
enum class Device { zero, null, full };

// Linux numbers its memory devices under major 1. The return after the switch only serves a value
// outside the enumerators, so that no path leaves the function without a result.
dev_t device_number(Device device) {
    switch (device) {
        case Device::zero: return makedev(1, 5);
        case Device::null: return makedev(1, 3);
        case Device::full: return makedev(1, 7);
    }
    return makedev(1, 3);
}

// What a node is, to see afterwards that nobody replaced or removed it.
struct Node {
    // The defaults describe a path with nothing at it, so two absent nodes compare equal and a
    // node that appeared or vanished compares different.
    bool exists = false;
    mode_t type = 0;
    dev_t rdev = 0;
    ino_t inode = 0;
    std::string link;
    // The inode tells a node from another one of the same type put in its place, and the link text
    // catches a link that was pointed elsewhere. Size, times and contents take no part, so a write
    // into a node that stays in place does not count as a change.
    bool operator==(const Node& o) const {
        return exists == o.exists && type == o.type && rdev == o.rdev && inode == o.inode && link == o.link;
    }
};

// Uses lstat, so a link is described as itself and not as what it points to. When lstat fails the
// result is the same as for an absent node.
Node node(const std::string& path) {
    Node n;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return n;
    n.exists = true;
    n.type = info.st_mode & S_IFMT;
    n.rdev = info.st_rdev;
    n.inode = info.st_ino;
    if (S_ISLNK(info.st_mode)) n.link = fs::read_symlink(path).string();
    return n;
}

// A process id that no process has any more.
pid_t ended_process() {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and the stdio flush, so the child cannot repeat the test
    // program's own cleanup or output.
    if (pid == 0) ::_exit(0);
    // Until it is waited for, an ended child stays a zombie that still holds its process id, and a
    // check by id would take it for a running process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// The programs every table runs through: the interpreter's and, where this build
// makes it, the built-in cartridge's translation. Both share the driver and the
// files; only the save id that names the battery file differs.
struct Program {
    std::string path;
    // Has to be the id under which the program itself saves, because battery_file() builds the
    // file name from it, as in corvane_null.sav.
    std::string save_id;
};

std::vector<Program> programs() {
    std::vector<Program> list = {{null_program(), "corvane_null"}};
#ifdef CORVANE_PROGRAM
    list.push_back({CORVANE_PROGRAM, "Vorlix_Brackle__U__"});
#endif
    return list;
}

// The save id of the program the current row runs.
std::string g_save_id = "corvane_null";

// Reads g_save_id at the time of the call. The tables are built before run_row sets it for a
// program, so rows must call this inside their lambdas; a name worked out while the table is built
// could belong to another program.
std::string battery_file() { return g_save_id + ".sav"; }

// One case: the folder it prepares, the run, what the run must say and end with,
// and the nodes it must leave as they were.
struct Folder {
    TempDir& dir;
    std::vector<std::string> args;                                   // after --save-dir DIR
    std::map<std::string, std::optional<std::string>> env;           // on top of the headless ones
    std::string image;                                               // a chosen cartridge file, if any
    // The helpers below add each node they make. Files that a row writes directly are not added,
    // which is what a row needs when the run is meant to replace the file.
    std::vector<std::string> kept;                                   // nodes that must stay as they are
    bool skip = false;                                               // a node could not be made
    std::string skip_reason;

    // Returns the full path, so that a call can stand right inside an argument list or serve as
    // the target of link(). In that nested case the inner node is made first and both are kept.
    std::string fifo(const std::string& name) {
        const std::string path = dir.file(name);
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
        kept.push_back(path);
        return path;
    }
    std::string device(const std::string& name, Device device) {
        const std::string path = dir.file(name);
        fs::create_directories(fs::path(path).parent_path());
        // Making a device node takes a privilege that the test may lack. A failure only marks the
        // row as skipped; the path is still returned so that the row's preparation can run to its
        // end, and run_row stops before it starts the program.
        if (::mknod(path.c_str(), S_IFCHR | 0666, device_number(device)) != 0) {
            skip = true;
            skip_reason = std::string("mknod not permitted: ") + std::strerror(errno);
        }
        kept.push_back(path);
        return path;
    }
    std::string link(const std::string& name, const std::string& target) {
        const std::string path = dir.file(name);
        fs::create_directories(fs::path(path).parent_path());
        fs::create_symlink(target, path);
        kept.push_back(path);
        return path;
    }
    std::string sparse(const std::string& name) {
        const std::string path = dir.file(name);
        fs::create_directories(fs::path(path).parent_path());
        write_text(path, "");
        // Growing an empty file with truncate writes no data, so the 3 GiB are a hole that takes
        // next to no disk space, while the program sees the full size.
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(kSparseSize)), 0);
        kept.push_back(path);
        return path;
    }
    // The preferences file of the run's own user folder.
    std::string preferences() {
        // Calling this also redirects the run to a user folder inside the test's own, so a row has
        // to call it even if it knows the path. It returns a full path, whereas fifo(), link() and
        // sparse() take names relative to the folder; rows convert with fs::relative.
        env["XDG_DATA_HOME"] = dir.file("data");
        return dir.file("data/corvane/runtime/runtime_prefs.ini");
    }
};

struct Case {
    std::string name;
    std::function<void(Folder&)> prepare;
    int status;
    // Called after the run with the row's folder, since the temporary path is not known when the
    // table is built. Each line must occur exactly once, but the list need not be complete: other
    // lines on standard error do not fail the row.
    std::function<std::vector<std::string>(const TempDir&)> lines;  // lines standard error must have
    std::function<void(const TempDir&, const ProgramResult&)> check = nullptr;
};

ProgramResult run_case(const Program& program, Folder& s, TempDir& dir) {
    ProgramOptions options = s.image.empty() ? folder_program_options(dir, s.args, kHangTimeout)
                                             : chosen_image_options(dir, s.image, s.args);
    // Set here again because the options for a chosen image are made without this timeout. The
    // row's environment goes in afterwards, so its values win over the defaults.
    options.timeout_seconds = kHangTimeout;
    for (const auto& [name, value] : s.env) options.env[name] = value;
    return run_program(program.path, options);
}

// One row through one program.
void run_row(const Program& program, const Case& c) {
    SCOPED_TRACE(c.name + " (" + program.path + ")");
    // Must come before prepare: the row's preparation, its expected lines and its check all reach
    // the battery file's name through this variable.
    g_save_id = program.save_id;
    TempDir dir;
    Folder s{dir, {}, {}, {}, {}, false, {}};
    c.prepare(s);
    // A plain return and not GTEST_SKIP, so that only this row is left out and the rest of the
    // table still runs.
    if (s.skip) {
        std::printf("[ SKIPPED ROW ] %s: %s\n", c.name.c_str(), s.skip_reason.c_str());
        return;
    }
    // Taken after the preparation and before the run, in the order of s.kept, because the
    // comparison below pairs the two lists by index.
    std::vector<Node> before;
    for (const std::string& path : s.kept) before.push_back(node(path));
    const std::set<std::string> names = folder_entries(dir.path());

    const ProgramResult r = run_case(program, s, dir);
    // What a run cut off by the timeout printed or left behind says little, so the remaining
    // checks are passed over. The next row starts in a fresh folder.
    if (r.timed_out) {
        ADD_FAILURE() << "the run did not end";
        return;
    }
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& line : c.lines(dir)) EXPECT_EQ(count_lines(r.err, line), 1u) << line << "\n" << r.err;
    for (size_t i = 0; i < s.kept.size(); ++i) EXPECT_TRUE(node(s.kept[i]) == before[i]) << s.kept[i];
    // Nothing new beside them: no stage left, no file put in a node's place.
    for (const std::string& name : folder_entries(dir.path())) {
        // A normal run may add its battery file: the current program's own, or FILES.sav for the
        // row whose cartridge has that title. A leftover such as out.state.123.tmp-v1 matches none
        // of these and fails the row.
        EXPECT_TRUE(names.count(name) || name == battery_file() || name == "FILES.sav" || name == "dialog-bin")
            << name;
    }
    if (c.check) c.check(dir, r);
}

void run_table(const std::vector<Case>& cases) {
    for (const Program& program : programs()) {
        for (const Case& c : cases) run_row(program, c);
    }
}

std::string state_read_refused(const std::string& path, const std::string& kind) {
    return "[GBRT] Failed to open savestate for reading: " + path + ": not a regular file (" + kind + ")";
}

// A cartridge with battery RAM and a clock, saved under its title.
TestImage clock_cartridge() {
    // The title decides the names of the persistent files, FILES.sav and FILES.rtc, which are
    // therefore the same under each program, unlike battery_file().
    TestImage image("FILES", 0x10, 0x02);
    image.halt_forever();
    return image;
}

// The frame limit lets a healthy run end by itself, so a timeout points to a run that got stuck on
// a file.
const std::vector<std::string> kRun = {"--headless", "--limit-frames", "2"};

}  // namespace

// Opening a FIFO that has no writer can block for good, a zero device has no end and the sparse
// file is far too big to read, so each has to be refused by its kind or size. Inputs named by an
// option or by CORVANE_LEARN_ROOTS fail the run with status 1. Battery RAM, clock record and
// preferences are only reported: the run carries on and ends with 0.
TEST(ForeignFiles, InputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
    const std::string too_large = "larger than ";
    const std::string most = " bytes, the most such a file can validly hold";
    const std::vector<Case> cases = {
        {"state file: FIFO",
         [](Folder& s) { s.args = with(kRun, {"--load-state-file", s.fifo("in.state")}); }, 1,
         [](const TempDir& d) {
             return std::vector<std::string>{state_read_refused(d.file("in.state"), "a FIFO"),
                                             "Failed to load execution state"};
         }},
        {"state file: device",
         [](Folder& s) { s.args = with(kRun, {"--load-state-file", s.device("in.state", Device::zero)}); }, 1,
         [](const TempDir& d) {
             return std::vector<std::string>{state_read_refused(d.file("in.state"), "a character device")};
         }},
        {"state file: link to a FIFO",
         [](Folder& s) { s.args = with(kRun, {"--load-state-file", s.link("in.state", s.fifo("pipe"))}); }, 1,
         [](const TempDir& d) { return std::vector<std::string>{state_read_refused(d.file("in.state"), "a FIFO")}; }},
        {"differential state: FIFO",
         [](Folder& s) { s.args = {"--differential", "10", "--differential-state", s.fifo("diff.state")}; }, 1,
         [](const TempDir& d) {
             return std::vector<std::string>{state_read_refused(d.file("diff.state"), "a FIFO"),
                                             "Failed to load differential state: " + d.file("diff.state")};
         }},
        {"patch: FIFO", [](Folder& s) { s.args = with(kRun, {"--data-mod", s.fifo("p.gbdmod")}); }, 1,
         [](const TempDir& d) {
             return std::vector<std::string>{
                 "[DATA-MOD] Could not read '" + d.file("p.gbdmod") + "': not a regular file (a FIFO)",
                 "Data-mod activation failed: I/O error"};
         }},
        {"patch: 3 GiB sparse file", [](Folder& s) { s.args = with(kRun, {"--data-mod", s.sparse("p.gbdmod")}); }, 1,
         [=](const TempDir& d) {
             return std::vector<std::string>{"[DATA-MOD] Refused '" + d.file("p.gbdmod") + "': " + too_large +
                                                 "2130012" + most,
                                             "Data-mod activation failed: invalid artifact"};
         }},
        {"roots file: FIFO",
         [](Folder& s) {
             s.args = kRun;
             s.env["CORVANE_LEARN_ROOTS"] = s.fifo("learn.roots");
         },
         1,
         [](const TempDir& d) {
             return std::vector<std::string>{"[LEARN] Could not read the roots file " + d.file("learn.roots") +
                                             ": not a regular file (a FIFO)"};
         }},
        {"roots file: zero device",
         [](Folder& s) {
             s.args = kRun;
             s.env["CORVANE_LEARN_ROOTS"] = s.device("learn.roots", Device::zero);
         },
         1,
         [](const TempDir& d) {
             return std::vector<std::string>{"[LEARN] Could not read the roots file " + d.file("learn.roots") +
                                             ": not a regular file (a character device)"};
         }},
        {"roots file: 3 GiB sparse file",
         [](Folder& s) {
             s.args = kRun;
             s.env["CORVANE_LEARN_ROOTS"] = s.sparse("learn.roots");
         },
         1,
         [=](const TempDir& d) {
             return std::vector<std::string>{"[LEARN] Could not read the roots file " + d.file("learn.roots") + ": " +
                                             too_large + "33554432" + most};
         }},
        {"battery RAM: FIFO",
         [](Folder& s) {
             s.args = kRun;
             s.fifo(battery_file());
         },
         0,
         [](const TempDir& d) {
             // Two lines, from both ends of the run: the file is rejected on loading, and the save
             // at the end is then left out. Without that second step the save could put a regular
             // file in the FIFO's place.
             return std::vector<std::string>{
                 "[GBRT] Rejected battery RAM '" + d.file(battery_file()) +
                     "': not a regular file (a FIFO); automatic persistence overwrite suppressed",
                 "[GBRT] Automatic persistence save suppressed because persisted data was rejected during load"};
         }},
        {"battery RAM: full device",
         [](Folder& s) {
             s.args = kRun;
             s.device(battery_file(), Device::full);
         },
         0,
         [](const TempDir& d) {
             return std::vector<std::string>{
                 "[GBRT] Rejected battery RAM '" + d.file(battery_file()) +
                 "': not a regular file (a character device); automatic persistence overwrite suppressed"};
         }},
        {"clock record: FIFO",
         [](Folder& s) {
             s.image = s.dir.file("files.gb");
             write_file(s.image, clock_cartridge().bytes);
             s.args = kRun;
             s.fifo("FILES.rtc");
         },
         0,
         [](const TempDir& d) {
             return std::vector<std::string>{
                 "[GBRT] Rejected RTC data '" + d.file("FILES.rtc") +
                     "': not a regular file (a FIFO); automatic persistence overwrite suppressed",
                 "[GBRT] Automatic persistence save suppressed because persisted data was rejected during load"};
         }},
        {"preferences: FIFO",
         [](Folder& s) {
             s.args = kRun;
             s.fifo(fs::relative(s.preferences(), s.dir.path()).string());
         },
         0,
         [](const TempDir& d) {
             return std::vector<std::string>{"[SDL] Could not read runtime prefs " +
                                             d.file("data/corvane/runtime/runtime_prefs.ini") +
                                             ": not a regular file (a FIFO); defaults used"};
         }},
        {"preferences: link to a zero device",
         [](Folder& s) {
             s.args = kRun;
             // Kept in a variable because preferences() also sets the environment. Link and device
             // are both kept nodes, so neither the link nor its target may be changed by the run.
             const std::string prefs = fs::relative(s.preferences(), s.dir.path()).string();
             s.link(prefs, s.device("zero", Device::zero));
         },
         0,
         [](const TempDir& d) {
             return std::vector<std::string>{"[SDL] Could not read runtime prefs " +
                                             d.file("data/corvane/runtime/runtime_prefs.ini") +
                                             ": not a regular file (a character device); defaults used"};
         }},
        {"preferences: 3 GiB sparse file",
         [](Folder& s) {
             s.args = kRun;
             s.sparse(fs::relative(s.preferences(), s.dir.path()).string());
         },
         0,
         [=](const TempDir& d) {
             return std::vector<std::string>{"[SDL] Could not read runtime prefs " +
                                             d.file("data/corvane/runtime/runtime_prefs.ini") + ": " + too_large +
                                             "65536" + most + "; defaults used"};
         }},
    };
    run_table(cases);
}

// Savestates go only to regular files, reached directly or through a link, and a refused target
// must survive. A dump may be written to a device, so there the failure comes from the write or
// the open and not from a check of the node's kind.
TEST(ForeignFiles, OnlyRegularFilesAreReplacedAndOnlyTheProgramsOwnRemoved) {
    const std::vector<Case> cases = {
        {"state file over a device",
         [](Folder& s) { s.args = with(kRun, {"--save-state-file", s.device("null", Device::null)}); }, 1,
         [](const TempDir& d) {
             return std::vector<std::string>{"[GBRT] Failed to open savestate for writing: " + d.file("null") +
                                                 ": not a regular file (a character device)",
                                             "Failed to write savestate: " + d.file("null")};
         }},
        {"state file over a FIFO", [](Folder& s) { s.args = with(kRun, {"--save-state-file", s.fifo("out.state")}); },
         1,
         [](const TempDir& d) {
             return std::vector<std::string>{"[GBRT] Failed to open savestate for writing: " + d.file("out.state") +
                                             ": not a regular file (a FIFO)"};
         }},
        {"state file through a link to a device",
         [](Folder& s) {
             s.args = with(kRun, {"--save-state-file", s.link("out.state", s.device("full", Device::full))});
         },
         1,
         [](const TempDir& d) {
             return std::vector<std::string>{"[GBRT] Failed to open savestate for writing: " + d.file("out.state") +
                                             ": not a regular file (a character device)"};
         }},
        {"state file through a link to a file: the file is replaced, the link stays",
         [](Folder& s) {
             fs::create_directory(s.dir.file("real"));
             write_text(s.dir.file("real/out.state"), "an older state");
             // Only the link is registered as kept. The file behind it is meant to be replaced and
             // may get a new inode, so the check below looks at its size and at its folder
             // instead.
             s.args = with(kRun, {"--save-state-file", s.link("out.state", s.dir.file("real/out.state"))});
         },
         0, [](const TempDir&) { return std::vector<std::string>{}; },
         [](const TempDir& d, const ProgramResult& r) {
             EXPECT_TRUE(has_line(r.out, "[GBRT] Saved state to " + d.file("out.state"))) << r.out;
             // The old content was 14 bytes long, so the exact size shows that a whole new state
             // reached the file behind the link.
             EXPECT_EQ(fs::file_size(d.file("real/out.state")), 220784u);
             EXPECT_EQ(folder_entries(d.file("real")), (std::set<std::string>{"out.state"}));
         }},
        {"dump onto a full device: written to, never removed",
         [](Folder& s) { s.args = with(kRun, {"--dump-state", s.device("full", Device::full)}); }, 1,
         [](const TempDir& d) {
             // A full device can be opened, but each write to it fails with "no space left". The
             // run must report that and still leave the node, which a cleanup of a half-written
             // dump might otherwise delete.
             return std::vector<std::string>{"Failed to write state snapshot: " + d.file("full")};
         }},
        {"dump onto a FIFO without a reader",
         [](Folder& s) { s.args = with(kRun, {"--dump-state", s.fifo("dump.json")}); }, 1,
         [](const TempDir& d) {
             // Opening a FIFO for writing waits for a reader unless it is done without blocking,
             // in which case it fails at once. Here the run has to fail and not wait.
             return std::vector<std::string>{"Failed to write state snapshot: " + d.file("dump.json")};
         }},
        {"battery RAM through a link: the file it names is saved, the link stays",
         [](Folder& s) {
             fs::create_directory(s.dir.file("saves"));
             write_text(s.dir.file("saves/real.sav"), std::string(8192, 'S'));
             s.link(battery_file(), s.dir.file("saves/real.sav"));
             s.args = kRun;
         },
         0, [](const TempDir&) { return std::vector<std::string>{}; },
         [](const TempDir& d, const ProgramResult& r) {
             EXPECT_TRUE(has_line(r.out, "[GBRT] Loaded battery RAM for '" + g_save_id + "'")) << r.out;
             EXPECT_TRUE(has_line(r.out, "[GBRT] Saved battery RAM for '" + g_save_id + "'")) << r.out;
             EXPECT_EQ(fs::file_size(d.file("saves/real.sav")), 8192u);
             EXPECT_EQ(folder_entries(d.file("saves")), (std::set<std::string>{"real.sav"}));
         }},
    };
    run_table(cases);
}

// A dump that fails part way (the file size limit stands in for a full disk)
// keeps the earlier dump whole and leaves no stage.
TEST(ForeignFiles, AFailedDumpKeepsTheEarlierOne) {
    TempDir dir;
    write_text(dir.file("dump.json"), "an earlier dump");
    ProgramOptions options = headless_program_options();
    options.cwd = dir.path();
    options.timeout_seconds = kHangTimeout;
    // The ignored XFSZ signal stays ignored across exec, so a write beyond the limit returns an
    // error instead of killing the program. After the script, sh takes the next argument as $0,
    // here the program's path, and the rest as "$@", so exec starts the program with its own
    // arguments intact.
    options.args = {"-c", "trap '' XFSZ; ulimit -f 40; exec \"$0\" \"$@\"", null_program(), "--save-dir", dir.path(),
                    "--headless", "--limit-frames", "2", "--dump-state", dir.file("dump.json")};
    const ProgramResult r = run_program("/bin/sh", options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has_line(r.err, "Failed to write state snapshot: " + dir.file("dump.json"))) << r.err;
    EXPECT_EQ(read_text(dir.file("dump.json")), "an earlier dump");
    // The battery file is expected too: it fits under the size limit, so its save succeeds
    // although the dump fails.
    EXPECT_EQ(folder_entries(dir.path()), (std::set<std::string>{"corvane_null.sav", "dump.json"}));
}

TEST(ForeignFiles, OutputsThatFailSayItOnceAndFailTheRun) {
    TempDir dir;
    const std::string full = dir.file("full");
    if (::mknod(full.c_str(), S_IFCHR | 0666, device_number(Device::full)) != 0) {
        GTEST_SKIP() << "mknod not permitted: " << std::strerror(errno);
    }
    // The log file on a full device: one line on the standard error the program was
    // started with.
    {
        const ProgramResult r =
            run_program(null_program(), folder_program_options(dir, {"--log-file", full, "--headless", "--limit-frames",
                                                                     "3"},
                                                               kHangTimeout));
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        // Compared as a whole and not searched for a line, so a second report or any other output
        // on standard error fails the test.
        EXPECT_EQ(r.err, "Failed to write log file '" + full + "': No space left on device\n");
        EXPECT_EQ(r.out, "");
    }
    // Serial output with standard output on a full device: said once, and the
    // verdict still ends the run (before the frame limit).
    {
        TestImage image("SERIAL");
        image.serial_text("Passed").halt_forever();
        write_file(dir.file("serial.gb"), image.bytes);
        ProgramOptions options = chosen_image_options(
            dir, dir.file("serial.gb"),
            {"--headless", "--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "600"});
        options.timeout_seconds = kHangTimeout;
        // The shell does the redirection so that the program starts with its standard output
        // already on the device. The path travels in the environment, which spares quoting it
        // inside the script.
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" > \"$FULL\"", null_program()};
        // The order counts: the shell's script and the program's path must precede the program's
        // own arguments, or $0 would name the wrong thing.
        options.args = with(args, options.args);
        options.env["FULL"] = full;
        const ProgramResult r = run_program("/bin/sh", options);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(count_lines(r.err, "Failed to write serial output to standard output: No space left on device"), 1u)
            << r.err;
        // The frame limit's message would mean that the failed output had swallowed the verdict
        // and the run had gone on to frame 600.
        EXPECT_EQ(r.err.find("[LIMIT]"), std::string::npos) << r.err;
    }
    // After both runs the path must still be a device, not a regular file that was put in its
    // place.
    EXPECT_EQ(node(full).type, static_cast<mode_t>(S_IFCHR));
    // A negative step count is refused like every other number.
    const ProgramResult r = run_program(null_program(), folder_program_options(dir, {"--differential", "-1"}, kHangTimeout));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "Invalid value for --differential: '-1' (expected a whole number from 0 to "
                                "18446744073709551615)"))
        << r.err;
    // No comparison may have started. Taken as an unsigned 64-bit number, -1 would become
    // 18446744073709551615 steps, the top of the accepted range.
    EXPECT_EQ(r.err.find("[DIFF]"), std::string::npos);
}

// Stages that ended processes left beside a file are removed by the next save of
// that file; the stage of a process that still runs stays.
TEST(ForeignFiles, TheNextSaveRemovesStagesOfEndedProcesses) {
    TempDir dir;
    std::vector<std::string> stale;
    // Three stages each for the two files that this run saves, the state and the battery RAM, so
    // removing just one stage or tidying up after only one kind of file is not enough.
    for (int i = 0; i < 3; ++i) {
        const std::string pid = std::to_string(ended_process());
        stale.push_back(dir.file("out.state." + pid + ".tmp-v1"));
        stale.push_back(dir.file("corvane_null.sav." + pid + ".tmp-v1"));
    }
    for (const std::string& path : stale) write_text(path, "cut");
    // The test's own process id belongs to a process that is alive for the whole run, so this
    // stage has to count as a save in progress.
    const std::string live = dir.file("out.state." + std::to_string(::getpid()) + ".tmp-v1");
    write_text(live, "a save in progress");
    const std::string other = dir.file("other.state." + std::to_string(ended_process()) + ".tmp-v1");
    write_text(other, "another file's stage");

    const ProgramResult r = run_program(
        null_program(),
        folder_program_options(dir, with(kRun, {"--save-state-file", dir.file("out.state")}), kHangTimeout));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& path : stale) EXPECT_FALSE(file_exists(path)) << path;
    EXPECT_EQ(read_text(live), "a save in progress");
    EXPECT_EQ(read_text(other), "another file's stage");  // only the saved file's stages are looked at
    // The exact set also rules out a stage left by this run itself, whose process id the test does
    // not know beforehand.
    EXPECT_EQ(folder_entries(dir.path()), (std::set<std::string>{"corvane_null.sav", "out.state", fs::path(live).filename().string(),
                                                           fs::path(other).filename().string()}));
}
