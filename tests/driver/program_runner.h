// Test helpers: run the built test program as a child process, make temporary
// folders, read what runs leave, and build small cartridge images.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/types.h"

class TempDir;

struct ProgramResult {
    int status = -1;        // exit status; -1 when killed or not run
    bool timed_out = false;
    std::string out;        // standard output
    std::string err;        // standard error
};

struct ProgramOptions {
    std::vector<std::string> args;  // without the program itself
    // Environment changes on top of the test's own: a value sets, nullopt removes.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;                // working folder ("" = the test's)
    double timeout_seconds = 120.0;
    bool stdin_open_pipe = false;   // an open pipe that never ends, instead of /dev/null
};

// The environment every run starts from: dummy SDL drivers and no display.
ProgramOptions headless_program_options();

ProgramResult run_program(const std::string& program, const ProgramOptions& options);

// The arguments a followed by those of b.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b);

// A program started without waiting for it.
class RunningProgram {
public:
    RunningProgram(const std::string& program, const ProgramOptions& options);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    bool started() const { return pid_ > 0; }
    bool running();
    // Waits for the end (killing the program after the timeout) and collects its output.
    ProgramResult wait(double timeout_seconds);

private:
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int stdin_write_fd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Headless options under which the program's file dialog chooses image_path: a
// stand-in dialog program first on PATH and a display name set. The working folder
// and --save-dir are the temporary folder.
ProgramOptions chosen_image_options(const TempDir& dir, const std::string& image_path,
                                    std::vector<std::string> args);

// Headless options for a run of the built-in image in the temporary folder: the
// working folder and --save-dir are the folder, the arguments follow.
ProgramOptions folder_program_options(const TempDir& dir, std::vector<std::string> args,
                                      double timeout_seconds = 60.0);

// The test program built from the null translation.
std::string null_program();

// A fresh folder below /tmp, removed by its destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool write_file(const std::string& path, const std::vector<u8>& bytes);
bool write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
bool file_exists(const std::string& path);
// The names in a folder (not below it).
std::set<std::string> folder_entries(const std::string& folder);
// The little-endian 64-bit number at `at` in a file's bytes.
u64 le64(const std::string& bytes, size_t at);
// Puts an executable shell script called name into folder.
bool write_script(const std::string& folder, const std::string& name, const std::string& body);

// Lines of a text, without their line breaks.
std::vector<std::string> split_lines(const std::string& text);
bool has_line(const std::string& text, const std::string& line);
// How many lines of a text are exactly line.
size_t count_lines(const std::string& text, const std::string& line);
size_t count_occurrences(const std::string& text, const std::string& needle);

// A 32 KiB cartridge image with a header; code goes at 0150 (entry jumps there).
struct TestImage {
    std::vector<u8> bytes;
    size_t here = 0x150;  // where emit() writes next

    explicit TestImage(const std::string& title, u8 cartridge_type = 0x00, u8 ram_size = 0x00);
    TestImage& emit(std::initializer_list<u8> code);
    // Sends the text through the serial port with the internal clock, byte by byte.
    TestImage& serial_text(const std::string& text);
    // Sends register A the same way and waits for the transfer.
    TestImage& serial_a();
    // MBC3 with a timer, RAM and clock enabled: latches the clock and sends its
    // five registers (seconds, minutes, hours, day low, day high) as above.
    TestImage& send_clock();
    // MBC3 with a timer, RAM and clock enabled: writes the five clock registers.
    TestImage& set_clock(u8 seconds, u8 minutes, u8 hours, u8 day_low, u8 day_high);
    // JR -2: loops forever.
    TestImage& halt_forever();
};

// The five clock registers that send_clock() put out before "Passed" in a run's
// output; empty when they are not there.
std::vector<int> clock_report(const std::string& out);
