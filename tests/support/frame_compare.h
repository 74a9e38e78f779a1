// Test helper: decodes a reference screenshot (PNG, 160 x 144) and compares a frame
// of the picture unit with it, DMG frames by shade and CGB frames by 5-bit channel.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

struct ReferenceImage {
    int width = 0;
    int height = 0;
    std::vector<u32> rgb;  // 0x00RRGGBB, row by row
};

// Reads an 8-bit RGB, RGBA, grey or palette PNG. False (with a one-line reason in
// `error`) when the file is missing or cannot be decoded.
bool load_reference_png(const std::string& path, ReferenceImage* out, std::string* error);

struct FrameDiff {
    bool compared = false;   // false: sizes differ or no frame
    int differing_pixels = 0;
    std::vector<int> rows;   // rows (0..143) holding at least one differing pixel
    std::string summary() const;  // "N differing pixels on rows a, b-c, ..."
};

// DMG: the frame's shades (0 lightest .. 3 darkest) against the reference's grey
// level, each reference pixel taken as the nearest of four evenly spaced levels.
FrameDiff compare_shades(const u8* shades, const ReferenceImage& reference);

// CGB: the RGB555 frame against the reference, each 8-bit channel reduced to 5 bits
// by dropping its three low bits.
FrameDiff compare_rgb555(const u16* rgb555, const ReferenceImage& reference);

// Writes the frame as an 8-bit RGB PNG (5-bit channels widened) for inspection.
bool write_rgb555_png(const std::string& path, const u16* rgb555);
