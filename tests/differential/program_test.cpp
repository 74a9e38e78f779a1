// The built-in cartridge's program in differential mode, end to end: the exit
// status follows the runner's verdict and the runner's lines reach standard error.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    std::string err;
};

// Runs the program with the arguments (each quoted for the shell) and collects
// its standard error; standard output goes to /dev/null.
Outcome run_program(const std::vector<std::string>& args) {
    std::string command = std::string("'") + CORVANE_PROGRAM + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " 2>&1 1>/dev/null";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.err.append(buffer, n);
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(DifferentialProgram, MatchedRunExitsZeroWithProgressAndSuccessLines) {
    const Outcome r = run_program({"--differential", "3000", "--differential-log", "1000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[DIFF] Matched 1000/3000 steps at "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[DIFF] Matched 3000/3000 steps at "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[DIFF] Matched generated and interpreter execution for 3000 steps / 0 frames\n"),
              std::string::npos)
        << r.err;
}

TEST(DifferentialProgram, FramesWithScriptedInputMatch) {
    const Outcome r = run_program({"--differential", "--differential-frames", "20", "--differential-log", "0",
                                   "--input", "F3:S:2,F10:A:1,c900000:R:40000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" steps / 20 frames\n"), std::string::npos) << r.err;
}

TEST(DifferentialProgram, InjectedMismatchExitsOneWithTheReport) {
    const Outcome r = run_program({"--differential", "100", "--differential-inject-mismatch", "40",
                                   "--differential-log", "0"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("[DIFF] Injected mismatch at step 40\n[DIFF] Mismatch at step 40 before "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\n[DIFF] a mismatch: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n[DIFF] Generated PC="), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n[DIFF] Interpreter PC="), std::string::npos) << r.err;
}

// The host's parser accepts the periodic form; the runner does not.
TEST(DifferentialProgram, PeriodicScriptIsRefusedByTheRunner) {
    const Outcome r = run_program({"--differential", "100", "--input", "P10-20/5:A:1"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("[DIFF] invalid input script token: P10-20/5:A:1\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[DIFF] Matched"), std::string::npos) << r.err;
}

}  // namespace
