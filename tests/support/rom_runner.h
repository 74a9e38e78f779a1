// Test helper: runs a cartridge file in a fresh context for a given emulated time
// and collects what it reports (serial bytes, external RAM).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/types.h"

struct GBContext;

struct RomRunOptions {
    u32 model = 0;                  // 0 DMG, 1 CGB
    u8 cgb_compatibility_mode = 0;
    double seconds = 1.0;           // emulated time limit
    bool stop_on_serial_verdict = true;  // end once serial text ends "Passed" or "Failed"
    bool stop_on_memory_verdict = false; // end once A000 leaves 0x80 after the DE B0 61 signature
    bool audio = true;
    u32 frames_after_verdict = 0;        // frames still run once a verdict ended the run
    // Called before every run slice (one frame, or 70,224 cycles with the LCD off)
    // with the slice's number from 0: scripted input sets the joypad bytes here.
    std::function<void(GBContext*, u64 slice)> before_slice;
};

struct RomRunResult {
    bool loaded = false;
    std::string serial;             // every byte shifted out
    std::vector<u8> eram;           // external RAM at the end
    u64 frames = 0;                 // completed frames
    u64 cycles = 0;                 // system cycles run
    std::vector<u32> framebuffer;   // last ARGB8888 frame (160 x 144), empty without one
    std::vector<u16> color_frame;   // the same frame as RGB555
    std::vector<u8> shade_frame;    // its shades (DMG, compatibility) or colour indices (CGB)

    bool serial_passed() const;     // serial text contains "Passed"
    bool memory_signature() const;  // A001-A003 hold DE B0 61
    int memory_status() const;      // A000, or -1 without external RAM
    std::string memory_text() const;  // zero-terminated text from A004
};

// Reads a whole file; empty on failure.
std::vector<u8> read_file_bytes(const std::string& path);

// Path of a test cartridge below the testroms folder.
std::string testrom_path(const std::string& relative);

// A context of the model (0 DMG, 1 CGB) holding the image, as the tests configure
// it, reset to the post-boot state; null when the image is refused.
// FNV-1a over bytes, continuing from h (start with 1469598103934665603).
u64 fnv_mix(u64 h, const void* data, size_t n);

GBContext* create_image_context(const std::vector<u8>& image, u32 model, bool audio = true,
                                u8 cgb_compatibility_mode = 0);

// Creates a context for the image, resets it to the post-boot state and runs it.
RomRunResult run_rom_image(const std::vector<u8>& image, const RomRunOptions& options);
RomRunResult run_rom_file(const std::string& path, const RomRunOptions& options);
