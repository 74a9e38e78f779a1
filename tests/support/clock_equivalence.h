// Test helper: a cartridge run recorded slice by slice, once with every gb_tick
// call on the clock's full path (gbrt_force_full_tick) and once with the
// deadline, so that a test can demand that both give the same machine.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/types.h"

struct GBContext;
struct GBTranslation;

struct ClockRunOptions {
    u32 model = 0;                   // 0 DMG, 1 CGB
    u8 cgb_compatibility_mode = 0;
    bool double_speed = false;       // CGB: start in double speed
    bool benchmark = false;          // the benchmark clock (gbrt_benchmark_fast_tick_enabled)
    u32 slices = 600;                // run slices of 70,224 cycles at most
    bool stop_on_verdict = true;     // end after the slice in which a serial or memory verdict shows
    // Called before every slice with its number from 0 (scripted input).
    std::function<void(GBContext*, u64 slice)> before_slice;
};

struct ClockRunRecord {
    bool loaded = false;
    std::vector<u64> cycles;         // total cycles after each slice
    std::vector<u64> frames;         // digest of the picture after each slice
    std::vector<u64> machines;       // digest of the whole machine after each slice
    std::string serial;              // every byte shifted out
    u64 samples = 0;                 // sound samples handed out
    u64 sample_digest = 0;           // digest of their values in order
    std::vector<u8> eram;            // external (battery) RAM at the end
};

// Runs the image in a fresh context on the clock chosen by the switches now set.
ClockRunRecord record_clock_run(const std::vector<u8>& image, const ClockRunOptions& options);

// Runs the image with the full path at every call and with the deadline; returns
// an empty text when both records are equal, otherwise where they first differ.
// The fault switch (gbrt_clock_test_fault) applies to the deadline run only.
std::string compare_with_full_tick(const std::vector<u8>& image, const ClockRunOptions& options, u8 fault = 0);

// One way to run a cartridge for compare_runs_with_full_tick: its translation
// (nullptr: the interpreter alone), model and clock.
struct ClockRun {
    const char* name;
    const GBTranslation* translation;
    u32 model;
    bool double_speed = false;
    bool benchmark = false;
    u8 cgb_compatibility_mode = 0;
};

// compare_with_full_tick for each run, the other options taken from `base`;
// returns an empty text when all agree, otherwise a line "<run>: <difference>"
// for each run that does not.
std::string compare_runs_with_full_tick(const std::vector<u8>& image, const std::vector<ClockRun>& runs,
                                        const ClockRunOptions& base);

// The first difference between two records, or an empty text.
std::string first_difference(const ClockRunRecord& full, const ClockRunRecord& deadline);
