// Desktop services through programs and SDL: the file selection runs zenity (found
// on PATH, spawned with an argument vector and no shell, standard input from
// /dev/null); errors go to standard error and, with a window system, to an SDL
// message box.
#include "driver/host_dialogs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

extern char** environ;

namespace {

bool display_present() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

// Runs the program with the arguments; collects its standard output. Returns the
// exit status, or -1 when it could not be run or did not exit normally.
int run_and_capture(const std::string& program, const std::vector<std::string>& args, std::string* out) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return -1;
    }

    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof(buffer));
        if (got > 0) {
            // A path is short; more than 64 KiB of output is no path.
            if (out->size() < 65536) out->append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipe_fds[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string host_find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name == nullptr || name[0] == '\0') return std::string();
    std::string folders(path);
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string candidate = folders.substr(start, end - start);
        // An empty or relative entry would mean a folder below the working one,
        // which may hold anything; only absolute folders are searched.
        if (candidate.empty() || candidate[0] != '/') {
            start = end + 1;
            continue;
        }
        candidate.push_back('/');
        candidate.append(name);
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

std::vector<std::string> host_rom_dialog_arguments(const char* title) {
    return {
        "zenity",
        "--file-selection",
        std::string("--title=") + title,
        "--file-filter=Game Boy ROMs (*.gb;*.gbc;*.bin) | *.gb *.gbc *.bin",
        "--file-filter=All Files (*.*) | *",
    };
}

bool host_choose_rom_file(const char* title, std::string* path) {
    path->clear();
    if (!display_present()) return false;
    const std::string program = host_find_on_path("zenity");
    if (program.empty()) return false;
    std::string output;
    if (run_and_capture(program, host_rom_dialog_arguments(title), &output) != 0) return false;
    const size_t line_end = output.find('\n');
    if (line_end != std::string::npos) output.resize(line_end);
    if (!output.empty() && output.back() == '\r') output.pop_back();
    if (output.empty()) return false;
    *path = output;
    return true;
}

void host_show_error(const char* caption, const char* text) {
    std::fprintf(stderr, "%s\n", text);
    if (!display_present() || SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    // Drivers without windows (dummy, offscreen) cannot show a box either.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr);
}
