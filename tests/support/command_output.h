// Test helper: runs a shell command and collects what it prints.
#pragma once

#include <string>

// Standard output of the command (standard error joined to it when the command
// says 2>&1); exit_status, when given, gets the exit status or -1.
std::string command_output(const std::string& command, int* exit_status = nullptr);
