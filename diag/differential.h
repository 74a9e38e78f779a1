// The differential runner: translated code and the interpreter in lock step.
//
// Two contexts start from the same state. The generated one runs each
// instruction through the dispatch loop (translated code wherever it exists), the
// interpreted one through the interpreter alone. After every step both get the
// same scripted joypad input and are compared field by field; the first
// difference, a step or frame limit, or a failed fallback check ends the run.
#pragma once

#include <cstdio>

#include "core/joypad.h"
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

// ---- The runner's own input script ----

constexpr u32 GB_DIFF_SCRIPT_MAX_ENTRIES = 2048;
constexpr size_t GB_DIFF_MESSAGE_SIZE = 256;

enum : i32 {
    GB_DIFF_SCRIPT_FRAME = 0,  // start and duration count frames completed by both contexts
    GB_DIFF_SCRIPT_CYCLE = 1,  // start and duration count the context's total cycles
};

struct GBDiffScriptEntry {
    i32 mode;
    u64 start;
    u64 duration;    // above 0
    u8 dpad_mask;    // active low: 0xFF = nothing pressed
    u8 button_mask;  // active low
};
static_assert(sizeof(GBDiffScriptEntry) == 32);

struct GBDiffScriptTable {
    GBDiffScriptEntry entries[GB_DIFF_SCRIPT_MAX_ENTRIES];
    u64 count;
    u64 frame_counter;  // frames both contexts have completed during the run
};

// Parses WHEN:BUTTONS:DURATION tokens separated by commas into a zeroed table.
// On refusal writes the failure text into `message` (GB_DIFF_MESSAGE_SIZE
// characters) and returns false; nothing is printed.
bool gb_diff_parse_input_script(const char* text, GBDiffScriptTable* table, char* message);

// Computes the joypad state for the context's moment and applies it: raises the
// joypad interrupt on a newly pressed selected line, stores the masks in `state`
// and sets the context's last_joypad. Without a context it only stores the state.
void gb_diff_apply_input_state(const GBDiffScriptTable* table, GBContext* ctx, GBJoypadState* state);

// Skips leading white space and cuts trailing white space in place; returns the
// first kept character.
char* gb_diff_trim_ascii(char* text);

// ---- Comparison and mismatch report ----

// Compares the two machines in the fixed order; at the first difference writes
// its text into `message` (GB_DIFF_MESSAGE_SIZE characters) and returns false.
bool gb_diff_compare_contexts(const GBContext* generated, const GBContext* interpreted,
                              bool compare_memory, char* message);
bool gb_diff_compare_ppu(const GBContext* generated, const GBContext* interpreted, bool compare_memory,
                         char* message);
// Both null: equal. One null: "<name> presence mismatch". Length at least 1.
bool gb_diff_compare_region(const char* name, const u8* generated, const u8* interpreted, size_t length,
                            char* message);

// One "[DIFF] <label> PC=..." state line.
int gb_diff_print_state(FILE* stream, const char* label, GBContext* ctx);
// One "[DIFF] <label> bytes at BBB:AAAA: .." line with the eight bytes from `address`.
int gb_diff_print_code_bytes(FILE* stream, const char* label, GBContext* ctx, u16 address);
// The whole report of a difference found after `step`: the step line with the
// location and bytes noted before the step, the message, both state lines and,
// for code in RAM, both code-bytes lines.
void gb_diff_print_mismatch_report(FILE* stream, u64 step, u16 bank, u16 pc, const u8 opcode[3],
                                   const char* message, GBContext* generated, GBContext* interpreted);
