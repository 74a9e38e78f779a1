// Reaching the instruction limit ends the process with status 0 from inside the
// machine: the limit line, the limit callback, the before-exit hooks (which stop the
// host's other threads) and then the normal exit. Each case runs in a child process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/clock.h"
#include "core/context.h"
#include "core/run.h"
#include "core/switches.h"

namespace {

GBContext* g_ctx = nullptr;
char g_stdout_path[64] = {};

void limit_callback() { std::fprintf(stderr, "callback ran\n"); }

// Sends standard output to a file whose contents a hook prints on standard error,
// so the death test can tell which stream a line went to.
void capture_stdout() {
    std::snprintf(g_stdout_path, sizeof g_stdout_path, "/tmp/corvane-limit-XXXXXX");
    const int fd = mkstemp(g_stdout_path);
    if (fd < 0) std::_Exit(5);
    close(fd);
    if (std::freopen(g_stdout_path, "w", stdout) == nullptr) std::_Exit(6);
}

void report_stdout_and_cycles() {
    std::FILE* f = std::fopen(g_stdout_path, "r");
    std::string text;
    if (f != nullptr) {
        int ch;
        while ((ch = std::fgetc(f)) != EOF) text.push_back(static_cast<char>(ch));
        std::fclose(f);
    }
    std::remove(g_stdout_path);
    std::fprintf(stderr, "stdout=[%s] cycles=%u\n", text.c_str(), g_ctx != nullptr ? g_ctx->cycles : 0u);
}

TEST(InstructionLimitDeathTest, TickEndsTheProcessBeforeChargingItsCycles) {
    EXPECT_EXIT(
        {
            capture_stdout();
            g_ctx = gb_context_create(nullptr);
            g_ctx->cycles = 1000;
            gbrt_benchmark_fast_tick_enabled = 0;
            gbrt_instruction_limit = 5;
            gbrt_instruction_count = 4;
            gbrt_instruction_limit_callback = limit_callback;
            gbrt_register_before_exit_hook(report_stdout_and_cycles);
            gb_tick(g_ctx, 4);
            std::_Exit(3);  // not reached
        },
        ::testing::ExitedWithCode(0),
        "callback ran\nstdout=\\[Instruction limit reached \\(5\\)\n\\] cycles=1000\n");
}

TEST(InstructionLimitDeathTest, LimitOfOneEndsTheFirstStep) {
    EXPECT_EXIT(
        {
            capture_stdout();
            g_ctx = gb_context_create(nullptr);
            const u32 start = g_ctx->cycles;
            gbrt_instruction_limit = 1;
            gbrt_instruction_count = 0;
            gbrt_instruction_limit_callback = nullptr;
            gbrt_register_before_exit_hook(report_stdout_and_cycles);
            gb_run_cycles(g_ctx, 0);
            std::_Exit(start == g_ctx->cycles ? 3 : 4);  // not reached
        },
        ::testing::ExitedWithCode(0), "^stdout=\\[Instruction limit reached \\(1\\)\n\\] cycles=0\n$");
}

TEST(InstructionLimitDeathTest, DispatchFormGoesToStandardErrorAndMaySkipTheCallback) {
    EXPECT_EXIT(
        {
            gbrt_instruction_limit = 7;
            gbrt_instruction_limit_callback = limit_callback;
            gbrt_instruction_limit_exit_stderr(false);
        },
        ::testing::ExitedWithCode(0), "^\\[LIMIT\\] Reached instruction limit 7\n$");
    EXPECT_EXIT(
        {
            gbrt_instruction_limit = 7;
            gbrt_instruction_limit_callback = limit_callback;
            gbrt_instruction_limit_exit_stderr(true);
        },
        ::testing::ExitedWithCode(0), "^\\[LIMIT\\] Reached instruction limit 7\ncallback ran\n$");
}

// A host thread still running when static destructors run would end the process
// abnormally (a joinable std::thread terminates it); the hooks stop it first.
std::atomic<bool> g_worker_stop{false};
std::thread& worker() {
    static std::thread thread;
    return thread;
}
void stop_worker() {
    g_worker_stop = true;
    worker().join();
    std::fprintf(stderr, "worker joined\n");
}
void second_hook() { std::fprintf(stderr, "second hook\n"); }

TEST(InstructionLimitDeathTest, BeforeExitHooksStopOtherThreadsInReverseOrder) {
    EXPECT_EXIT(
        {
            if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(6);
            worker() = std::thread([] {
                while (!g_worker_stop.load()) std::this_thread::yield();
            });
            gbrt_register_before_exit_hook(stop_worker);
            gbrt_register_before_exit_hook(second_hook);
            gbrt_register_before_exit_hook(second_hook);  // registered once only
            g_ctx = gb_context_create(nullptr);
            gbrt_benchmark_fast_tick_enabled = 0;
            gbrt_instruction_limit = 2;
            gbrt_instruction_count = 0;
            gbrt_instruction_limit_callback = nullptr;
            gb_tick(g_ctx, 4);
            gb_tick(g_ctx, 4);
            std::_Exit(3);  // not reached
        },
        ::testing::ExitedWithCode(0), "^second hook\nworker joined\n$");
}

TEST(InstructionLimitDeathTest, BenchmarkPathsNeverCount) {
    EXPECT_EXIT(
        {
            g_ctx = gb_context_create(nullptr);
            gbrt_benchmark_fast_tick_enabled = 1;
            gbrt_instruction_limit = 1;  // any count would end the process with status 0
            gbrt_instruction_count = 0;
            for (int i = 0; i < 1000; ++i) gb_tick(g_ctx, i % 3 == 0 ? 4 : 12);
            std::fprintf(stderr, "count=%llu\n", static_cast<unsigned long long>(gbrt_instruction_count));
            std::_Exit(42);
        },
        ::testing::ExitedWithCode(42), "^count=0\n$");
}

}  // namespace
