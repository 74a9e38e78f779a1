// Joypad lines as the bus reads them: two active-low bytes, process-wide unless a
// context points at a record of its own.
#pragma once

#include "core/types.h"

// d-pad: bit 0 Right, 1 Left, 2 Up, 3 Down. buttons: bit 0 A, 1 B, 2 Select, 3 Start.
struct GBJoypadState {
    u8 dpad;
    u8 buttons;
};

extern u8 g_joypad_dpad;
extern u8 g_joypad_buttons;
