// Scripted input (--input) and recording of live input (--record-input).
#pragma once

#include <cstdio>

#include "core/types.h"

struct GBContext;

struct GBInputScriptEntry {
    i32 mode;       // 0 frame-anchored, 1 cycle-anchored
    u64 start;      // first frame or cycle
    u64 end;        // last start of a periodic entry; start otherwise
    u64 period;     // 0 unless periodic
    u64 duration;   // frames or cycles held, at least 1
    u8 dpad_mask;   // active low
    u8 button_mask; // active low
};

constexpr int GB_INPUT_SCRIPT_MAX_ENTRIES = 2048;

extern GBInputScriptEntry g_input_script[GB_INPUT_SCRIPT_MAX_ENTRIES];
extern i32 g_script_count;
extern u8 g_script_joypad_dpad;
extern u8 g_script_joypad_buttons;

// Removes leading and trailing white space in place; returns the text.
char* trim_ascii(char* text);
// One or more digits 0-9 whose value fits in 64 bits.
bool parse_script_u64(const char* text, u64* out);

// The script's bytes for a moment: c cycles and f presented guest frames.
void evaluate_input_script_masks(u64 cycles, u64 frames, u8* dpad, u8* buttons);
// Poll step: evaluates the script against the context and the guest frame counter,
// raises the joypad interrupt for newly scripted presses and recomputes the joypad.
void evaluate_input_script(GBContext* ctx);
// Poll step: extends or closes the open recording segment.
void advance_input_recording(GBContext* ctx);
void close_input_record_file();
