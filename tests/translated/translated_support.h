// Helpers of the translated-code tests: whether the real interpreter is linked,
// a run of a cartridge slice by slice that records a digest of the machine, and
// the machines and differential runs of the cases written into one image.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/types.h"
#include "diag/differential.h"
#include "exec/translation.h"

struct GBContext;

// True when the runtime runs SM83 code for real (a two-instruction probe under
// the interpreter); the tests that run cartridges skip themselves otherwise.
bool translated_runtime_ready();

// True when the picture unit keeps its registers (the self-test's recorded
// checksums include picture registers, so its verdict needs the real unit).
bool translated_picture_unit_ready();

// A digest of the machine: registers, flags, execution bytes, banks, counters
// and every memory.
u64 machine_digest(const GBContext* ctx);
// A digest of the last finished frame (0 without a picture unit).
u64 frame_digest(GBContext* ctx);

struct SliceRun {
    bool loaded = false;
    std::string serial;
    std::vector<u64> machine;  // one digest per slice
    std::vector<u64> frames;   // one frame digest per slice
};

// Runs `slices` slices of 70,224 cycles with `translation` installed (null: the
// null translation), on the given model, and restores the null translation.
SliceRun run_slices(const std::vector<u8>& image, const GBTranslation* translation, int slices, u32 model);

// Serial text of a run until "Passed"/"Failed" or the time limit.
std::string run_until_verdict(const std::vector<u8>& image, const GBTranslation* translation, u32 model,
                              double seconds);

// The image a translation was made from.
std::vector<u8> translation_image(const GBTranslation& translation);

// A machine of the model holding the image, at entry with interrupts disabled,
// not halted and its frame counters reset, in double speed when asked; null when
// the image is refused.
GBContext* create_entry_context(const std::vector<u8>& image, u32 model, bool double_speed, u16 entry);

// The differential runner over the two machines, its log captured: a failure
// carries the runner's message and the log.
testing::AssertionResult differential_matches(GBContext* generated, GBContext* interpreted,
                                              const GBDiffOptions& options);
