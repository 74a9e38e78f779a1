/*
 * Keeps the process-wide switches at their defaults and carries out the exit at the instruction
 * limit. Both limit functions print the limit, run the callback if it is set (the stderr one only
 * on request) and end in gbrt_exit_process, which empties the hook table before exit. A hook
 * therefore has to be registered before that point to run.
 */
#include "core/switches.h"

#include <cstdio>
#include <cstdlib>

u8 gbrt_benchmark_fast_tick_enabled = 0;
u8 gbrt_force_eager_audio = 0;
u8 gbrt_force_full_tick = 0;
u8 gbrt_force_scalar_timer = 0;
u8 gbrt_trace_enabled = 0;
u8 gbrt_test_breakpoint_enabled = 0;
u8 gbrt_rgb_framebuffer_enabled = 1;

u64 gbrt_instruction_limit = 0;
u64 gbrt_instruction_count = 0;
void (*gbrt_instruction_limit_callback)(void) = nullptr;

namespace {
constexpr int kMaxHooks = 8;
void (*g_before_exit_hooks[kMaxHooks])(void) = {};
int g_before_exit_hook_count = 0;
}  // namespace

void gbrt_register_before_exit_hook(void (*hook)(void)) {
    // A null hook, a ninth hook or a repeated one is dropped silently.
    if (hook == nullptr || g_before_exit_hook_count >= kMaxHooks) return;
    for (int i = 0; i < g_before_exit_hook_count; ++i) {
        if (g_before_exit_hooks[i] == hook) return;
    }
    g_before_exit_hooks[g_before_exit_hook_count++] = hook;
}

void gbrt_exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    while (g_before_exit_hook_count > 0) {
        // The count drops before the call, so a hook that re-enters gbrt_exit_process continues
        // with the remaining hooks instead of running itself again.
        void (*hook)(void) = g_before_exit_hooks[--g_before_exit_hook_count];
        hook();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

void gbrt_instruction_limit_exit_stdout() {
    std::printf("Instruction limit reached (%llu)\n",
                static_cast<unsigned long long>(gbrt_instruction_limit));
    if (gbrt_instruction_limit_callback != nullptr) gbrt_instruction_limit_callback();
    gbrt_exit_process(0);
}

void gbrt_instruction_limit_exit_stderr(bool call_callback) {
    std::fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                 static_cast<unsigned long long>(gbrt_instruction_limit));
    if (call_callback && gbrt_instruction_limit_callback != nullptr) {
        gbrt_instruction_limit_callback();
    }
    gbrt_exit_process(0);
}
