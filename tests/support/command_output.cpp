/*
 * Runs a command through popen's shell, reads its output to end of file, then collects the status.
 */
#include "tests/support/command_output.h"

#include <cstdio>

#include <sys/wait.h>

std::string command_output(const std::string& command, int* exit_status) {
    if (exit_status != nullptr) *exit_status = -1;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    // Stays -1 when a signal ended the shell.
    if (exit_status != nullptr && WIFEXITED(status)) *exit_status = WEXITSTATUS(status);
    return out;
}
