/*
 * Starts a test program as a child process with a controlled environment, working folder and
 * standard streams, then gathers its exit status and output. Option builders fill a
 * ProgramOptions, and RunningProgram layers those over the test's own environment, spawns the
 * child and owns its process id and descriptors until destruction. The child writes its output to
 * temporary files, which wait() reads back once the child has ended. The remaining helpers prepare
 * folders, files and scripts, search the captured text, and assemble small cartridge images whose
 * code reports over the serial port.
 */
#include "tests/driver/program_runner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string slurp_fd(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    // The child's descriptor shares its file offset with this one, so after a run the offset
    // stands behind the last byte written; without the rewind above nothing would be read.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        // Zero is the end of the file and a negative value an error; either way the text read so
        // far is returned.
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

int temp_file() {
    char name[] = "/tmp/corvane-out-XXXXXX";
    const int fd = ::mkstemp(name);
    // With the name gone at once, the file lives only as long as a descriptor to it is open, so
    // nothing is left to clean up even if the test dies.
    if (fd >= 0) ::unlink(name);
    return fd;
}

}  // namespace

ProgramOptions headless_program_options() {
    ProgramOptions options;
    options.env["SDL_VIDEODRIVER"] = "dummy";
    options.env["SDL_AUDIODRIVER"] = "dummy";
    // An empty optional is not an empty value: it makes RunningProgram erase a variable inherited
    // from the test's environment.
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env["CORVANE_BENCHMARK"] = std::nullopt;
    return options;
}

ProgramOptions chosen_image_options(const TempDir& dir, const std::string& image_path,
                                    std::vector<std::string> args) {
    const std::string bin = dir.file("dialog-bin");
    std::filesystem::create_directories(bin);
    // The path reaches the script through the environment, so it needs no quoting or escaping in
    // the script text.
    write_script(bin, "zenity", "printf '%s\\n' \"$CHOSEN_IMAGE\"\n");
    ProgramOptions options = headless_program_options();
    // Replaces the removal set by headless_program_options().
    options.env["DISPLAY"] = ":96";
    const char* path = std::getenv("PATH");
    options.env["PATH"] = bin + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    options.env["CHOSEN_IMAGE"] = image_path;
    options.cwd = dir.path();
    // Goes in front, so the caller's arguments come after --save-dir.
    args.insert(args.begin(), {"--save-dir", dir.path()});
    options.args = args;
    return options;
}

ProgramOptions folder_program_options(const TempDir& dir, std::vector<std::string> args, double timeout_seconds) {
    ProgramOptions options = headless_program_options();
    options.cwd = dir.path();
    options.timeout_seconds = timeout_seconds;
    args.insert(args.begin(), {"--save-dir", dir.path()});
    options.args = std::move(args);
    return options;
}

std::string null_program() { return CORVANE_NULL_PROGRAM; }

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

namespace {

// One folder for this test process, made on first use and left for the system's
// temporary-file cleaning.
const std::string& test_user_data_folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/corvane-test-data-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return folder;
}

}  // namespace

RunningProgram::RunningProgram(const std::string& program, const ProgramOptions& options) {
    // Later layers win: the inherited environment, then the private data folder, then the options,
    // which may therefore replace or remove even XDG_DATA_HOME.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
        if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    // The program keeps its preferences in the user's data folder: a test run
    // reads and writes a folder of its own, never the real user's file.
    env["XDG_DATA_HOME"] = test_user_data_folder();
    for (const auto& [name, value] : options.env) {
        if (value.has_value()) env[name] = *value;
        else env.erase(name);
    }
    // SDL loads the X11 client libraries itself and unloads them at its end, so the
    // leak checker of a sanitizer build cannot tell their allocations from the
    // program's own: it is off for every windowed run.
    const auto video = env.find("SDL_VIDEODRIVER");
    if (video != env.end() && video->second == "x11" && env.count("LSAN_OPTIONS") == 0) {
        env["LSAN_OPTIONS"] = "detect_leaks=0";
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into the strings of env_text, so that vector must be complete before the
    // first is taken and stay unchanged until the spawn.
    for (std::string& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = options.args;
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Files rather than pipes: the child can write any amount without blocking while nobody reads.
    out_fd_ = temp_file();
    err_fd_ = temp_file();
    int stdin_pipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdin_open_pipe && ::pipe(stdin_pipe) == 0) {
        posix_spawn_file_actions_adddup2(&actions, stdin_pipe[0], 0);
        // The child must not hold a write end itself. The parent keeps its own open until the
        // destructor, so a read in the child waits instead of seeing the end of input.
        posix_spawn_file_actions_addclose(&actions, stdin_pipe[1]);
        stdin_write_fd_ = stdin_pipe[1];
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_fd_, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd_, 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    pid_t pid = -1;
    // The program is given as a path and not searched for in PATH. On failure pid_ stays -1, which
    // started(), running() and wait() take as never started.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    if (stdin_pipe[0] >= 0) ::close(stdin_pipe[0]);
}

RunningProgram::~RunningProgram() {
    // A child not yet collected is killed and waited for, so that neither a stray process nor a
    // zombie outlives the object.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    for (int fd : {out_fd_, err_fd_, stdin_write_fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

bool RunningProgram::running() {
    if (pid_ <= 0 || reaped_) return false;
    // WNOHANG returns 0 while the child lives. Once its id comes back, status_ is final and
    // reaped_ stops further waits or kills on an id the system may reuse.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

// Polls running() until the child ends or the deadline passes; 1.5 seconds becomes 1500 ms. The
// output is collected after a timeout too, but status then stays -1, as it does when a signal
// ended the child.
ProgramResult RunningProgram::wait(double timeout_seconds) {
    ProgramResult result;
    if (pid_ <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(timeout_seconds * 1000));
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            reaped_ = true;
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!result.timed_out && WIFEXITED(status_)) result.status = WEXITSTATUS(status_);
    result.out = slurp_fd(out_fd_);
    result.err = slurp_fd(err_fd_);
    return result;
}

ProgramResult run_program(const std::string& program, const ProgramOptions& options) {
    RunningProgram running(program, options);
    return running.wait(options.timeout_seconds);
}

TempDir::TempDir() {
    char name[] = "/tmp/corvane-test-XXXXXX";
    const char* made = ::mkdtemp(name);
    path_ = made != nullptr ? made : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The fallback from a failed mkdtemp is the shared /tmp itself, which must never be deleted.
    // The error code keeps a failed removal from throwing out of the destructor.
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
}

bool write_file(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::set<std::string> folder_entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

u64 le64(const std::string& bytes, size_t at) {
    u64 v = 0;
    // Starts at the highest byte and shifts it up: 01 02 followed by six zeros gives 0x0201, or
    // 513. Eight bytes must be present from `at`.
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<u8>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

bool write_script(const std::string& folder, const std::string& name, const std::string& body) {
    const std::string path = folder + "/" + name;
    if (!write_text(path, "#!/bin/sh\n" + body)) return false;
    return ::chmod(path.c_str(), 0755) == 0;
}

std::vector<std::string> split_lines(const std::string& text) {
    // A final line break adds no empty line: "a\nb\n" gives two lines and an empty text none.
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : split_lines(text)) {
        if (l == line) return true;
    }
    return false;
}

size_t count_lines(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (const std::string& l : split_lines(text)) n += l == line ? 1 : 0;
    return n;
}

size_t count_occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // Resumes behind each match, so overlaps are not counted: "aa" occurs once in "aaa". The
    // needle must not be empty, or the search would not advance.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

TestImage::TestImage(const std::string& title, u8 cartridge_type, u8 ram_size) : bytes(0x8000, 0x00) {
    bytes[0x100] = 0x00;  // NOP
    bytes[0x101] = 0xC3;  // JP 0150
    // The target is stored low byte first: 50 01 is 0150, the initial value of here.
    bytes[0x102] = 0x50;
    bytes[0x103] = 0x01;
    for (size_t i = 0; i < title.size() && i < 16; ++i) bytes[0x134 + i] = static_cast<u8>(title[i]);
    bytes[0x147] = cartridge_type;
    bytes[0x149] = ram_size;
}

TestImage& TestImage::emit(std::initializer_list<u8> code) {
    // Code must fit between 0150 and the end of the image, 32432 bytes; the index is not checked.
    for (u8 byte : code) bytes[here++] = byte;
    return *this;
}

TestImage& TestImage::serial_text(const std::string& text) {
    for (char c : text) emit({0x3E, static_cast<u8>(c)}).serial_a();  // LD A,c
    return *this;
}

TestImage& TestImage::serial_a() {
    // Writing 81 starts the transfer, and bit 7 reads as set until it is done. The jump counts
    // from the end of its own instruction, offset 12, so -6 leads back to the LDH A,(02) at offset
    // 6. Register A is lost.
    return emit({0xE0, 0x01,     // LDH (01),A
                 0x3E, 0x81,     // LD A,81
                 0xE0, 0x02,     // LDH (02),A
                 0xF0, 0x02,     // LDH A,(02)
                 0xCB, 0x7F,     // BIT 7,A
                 0x20, 0xFA});   // JR NZ,-6
}

TestImage& TestImage::send_clock() {
    // Latching freezes a copy of the clock, so the five values belong to one moment even though
    // sending them takes time.
    emit({0x3E, 0x00, 0xEA, 0x00, 0x60, 0x3E, 0x01, 0xEA, 0x00, 0x60});  // latch: 00 then 01 to 6000
    for (u8 reg = 0x08; reg <= 0x0C; ++reg) {
        emit({0x3E, reg, 0xEA, 0x00, 0x40, 0xFA, 0x00, 0xA0});  // select the register; LD A,(A000)
        serial_a();
    }
    return *this;
}

TestImage& TestImage::set_clock(u8 seconds, u8 minutes, u8 hours, u8 day_low, u8 day_high) {
    const u8 settings[][2] = {{0x08, seconds}, {0x09, minutes}, {0x0A, hours}, {0x0B, day_low}, {0x0C, day_high}};
    for (const auto& s : settings) emit({0x3E, s[0], 0xEA, 0x00, 0x40, 0x3E, s[1], 0xEA, 0x00, 0xA0});
    return *this;
}

std::vector<int> clock_report(const std::string& out) {
    const size_t at = out.find("Passed");
    // Five raw bytes must stand directly before the first "Passed", so a test sends the clock and
    // then that text with nothing between.
    if (at == std::string::npos || at < 5) return {};
    std::vector<int> registers;
    // The cast keeps bytes above 127 positive: C1 is reported as 193.
    for (size_t i = at - 5; i < at; ++i) registers.push_back(static_cast<u8>(out[i]));
    return registers;
}

// The two-byte jump lands on itself, which keeps the processor from running on into the zero bytes
// behind the code.
TestImage& TestImage::halt_forever() { return emit({0x18, 0xFE}); }
