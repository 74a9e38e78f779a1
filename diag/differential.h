// The differential runner: translated code and the interpreter in lock step.
#pragma once

#include "core/types.h"

struct GBContext;

struct GBDiffOptions {
    u64 max_steps;             // 0: none when max_frames is above 0, else 10,000
    u64 max_frames;            // 0 = none
    u64 progress_interval;     // a progress line every this many steps; 0 = none
    u8 compare_memory;         // 1: compare picture buffers and all memories too
    u8 log_fallbacks;          // 1: log each new fallback location of the generated context
    u8 fail_on_fallback;       // 1: a fallback of the generated context fails the run
    u64 inject_mismatch_step;  // step after which bit 0 of the interpreted A is flipped; 0 = never
    const char* input_script;  // script text or null; empty counts as none
};

struct GBDiffResult {
    u8 matched;
    u64 steps;
    u64 frames;
    u64 mismatch_step;
    u16 pc;
    u16 bank;
    char message[256];
};

// Runs the two contexts side by side; true when they matched.
bool gb_run_differential(GBContext* generated, GBContext* interpreted, const GBDiffOptions* options,
                         GBDiffResult* result);
