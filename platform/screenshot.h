// PPM screenshots and frame dumps, with a hash line per saved frame.
#pragma once

#include "core/types.h"

constexpr int GB_DUMP_LIST_MAX = 100;

// h = (h x 33) XOR pixel over the 23,040 ARGB pixels.
u32 frame_hash(const u32* frame);
void save_ppm(const char* path, const u32* frame, int frame_number);
// Presentation hooks: the guest-frame dump (after the guest frame counter has
// advanced) and the present dump (every presentation).
void take_guest_frame_dump(const u32* frame, int frame_number);
void take_present_dump(const u32* frame, int frame_number, u64 present_number);
