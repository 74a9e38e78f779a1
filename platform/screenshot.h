// PPM screenshots and frame dumps, with a hash line per saved frame.
#pragma once

#include "core/types.h"

constexpr int GB_DUMP_LIST_MAX = 100;

// h = (h x 33) XOR pixel over the 23,040 ARGB pixels.
u32 frame_hash(const u32* frame);
// Prints the frame's hash line, then writes the file through a staged write;
// "Saved" is printed only once the file is complete, a failure is reported with
// the path and the reason.
void save_ppm(const char* path, const u32* frame, u64 frame_number);
// Presentation hooks: the guest-frame dump (after the guest frame counter has
// advanced) and the present dump (every presentation).
void take_guest_frame_dump(const u32* frame, u64 frame_number);
void take_present_dump(const u32* frame, u64 frame_number, u64 present_number);
