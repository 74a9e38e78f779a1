// Raster effects timed from the LY=LYC interrupt on every way code runs: the
// cases of lyc_raster_image.h (a STAT handler, a HALT loop in work RAM run by
// the stub executors, and the mode-2 source enabled beside LY=LYC), run
// interpreted, translated (the image is translated at build time) and in the
// differential runner, on DMG and CGB, normal and double speed, with the clock's
// deadline and with the full path at every call, and the two clocks against
// each other slice by slice. The request comes at the start
// of the line's OAM scan, so the LCDC write of line 88 lands before drawing and
// the line shows its 8x16 objects; STAT read at once shows mode 2; a line held
// high by the mode-2 source raises no second interrupt for LY=LYC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bus.h"
#include "core/context.h"
#include "core/run.h"
#include "core/switches.h"
#include "diag/differential.h"
#include "exec/translation.h"
#include "lyc_raster_image.h"
#include "lyc_raster_translation.h"
#include "ppu/ppu.h"
#include "tests/support/clock_equivalence.h"
#include "tests/support/rom_runner.h"
#include "translated_support.h"

namespace {

using lyc_raster::Case;
using lyc_raster::Wait;

struct Mode {
    const char* name;
    u32 model;
    bool double_speed;
    bool full_path;
};

const Mode kModes[] = {
    {"DMG", 0, false, false},
    {"DMG full path", 0, false, true},
    {"CGB", 1, false, false},
    {"CGB full path", 1, false, true},
    {"CGB double speed", 1, true, false},
    {"CGB double speed full path", 1, true, true},
};

// Runs of gb_run_cycles, each to the start of a VBlank: the first ends in the
// set-up's wait, the others after frames drawn by the case's loop.
constexpr int kFrames = 6;
constexpr u32 kFrameLimit = 3 * GB_FRAME_CYCLES;

// STAT as read in mode 2 of line 88 with only the LY=LYC source: bit 7, the
// source, the coincidence and mode 2.
constexpr u8 kStatInOamScan = 0xC6;

std::vector<u8> image() { return translation_image(lyc_raster_translation); }

GBContext* start(const Mode& mode, const Case& c) {
    return create_entry_context(image(), mode.model, mode.double_speed, c.entry);
}

// The process-wide switches of the mode, put back when it ends.
class Switches {
public:
    Switches(const Mode& mode, const GBTranslation* translation) {
        gbrt_force_full_tick = mode.full_path ? 1 : 0;
        gbrt_set_translation(translation);
    }
    ~Switches() {
        gbrt_force_full_tick = 0;
        gbrt_set_translation(nullptr);
    }
};

struct LogEntry {
    u8 stat;
    u8 ly;
};

struct RunResult {
    std::vector<std::vector<u8>> frames;  // the picture at the end of each run
    std::vector<LogEntry> log;
    bool every_run_ended_in_vblank = true;
    u64 interpreter_instructions = 0;
    u64 fallbacks = 0;
};

std::vector<LogEntry> log_of(GBContext* ctx, const Case& c) {
    const u16 end = c.log_in_hl ? static_cast<u16>(ctx->h << 8 | ctx->l) : static_cast<u16>(ctx->d << 8 | ctx->e);
    std::vector<LogEntry> log;
    for (u16 a = lyc_raster::kLog; a + 1 < end && a < lyc_raster::kRamLoop; a = static_cast<u16>(a + 2)) {
        log.push_back(LogEntry{gb_read8(ctx, a), gb_read8(ctx, static_cast<u16>(a + 1))});
    }
    return log;
}

RunResult observe(GBContext* ctx, const Case& c, int frames) {
    RunResult r;
    for (int i = 0; i < frames; ++i) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, kFrameLimit);
        if (ctx->frame_done == 0) r.every_run_ended_in_vblank = false;
        r.interpreter_instructions += ctx->frame_interpreter_instructions;
        r.fallbacks += ctx->frame_fallbacks;
        r.frames.emplace_back(ctx->ppu->framebuffer, ctx->ppu->framebuffer + GB_LCD_PIXELS);
    }
    r.log = log_of(ctx, c);
    return r;
}

RunResult run_case(const Mode& mode, const Case& c, const GBTranslation* translation) {
    Switches switches(mode, translation);
    GBContext* ctx = start(mode, c);
    if (ctx == nullptr) {
        ADD_FAILURE() << "the image does not load";
        return RunResult{};
    }
    RunResult r = observe(ctx, c, kFrames);
    gb_context_destroy(ctx);
    return r;
}

// Lines of `got` that differ from the hand-computed picture, with their count of
// differing pixels.
std::string picture_differences(const std::vector<u8>& got) {
    const std::vector<u8> want = lyc_raster::expected_frame();
    std::string text;
    for (size_t y = 0; y < static_cast<size_t>(GB_LCD_HEIGHT); ++y) {
        u32 differing = 0;
        for (size_t x = 0; x < static_cast<size_t>(GB_LCD_WIDTH); ++x) {
            const size_t at = y * static_cast<size_t>(GB_LCD_WIDTH) + x;
            differing += got[at] != want[at] ? 1u : 0u;
        }
        if (differing != 0) text += "line " + std::to_string(y) + ": " + std::to_string(differing) + " pixels; ";
    }
    return text;
}

// The frames after the first, each drawn with the loop running, show line 88
// with its 8x16 objects; every logged request or wake-up saw mode 2 of line 88.
void expect_raster(const RunResult& r) {
    EXPECT_TRUE(r.every_run_ended_in_vblank);
    ASSERT_EQ(r.frames.size(), static_cast<size_t>(kFrames));
    for (int f = 1; f < kFrames; ++f) {
        EXPECT_EQ(picture_differences(r.frames[f]), "") << "frame " << f;
    }
    EXPECT_GE(r.log.size(), static_cast<size_t>(kFrames - 1));
    for (size_t i = 0; i < r.log.size(); ++i) {
        EXPECT_EQ(r.log[i].stat, kStatInOamScan) << "entry " << i;
        EXPECT_EQ(r.log[i].ly, lyc_raster::kLine) << "entry " << i;
    }
}

// With the mode-2 source enabled too, each line's request holds the STAT line
// when the coincidence rises on line 88: within each whole frame the handler
// sees every line at most once, and line 88 among them.
void expect_one_per_line(const RunResult& r) {
    EXPECT_TRUE(r.every_run_ended_in_vblank);
    std::vector<std::vector<u8>> frames(1);
    for (const LogEntry& e : r.log) {
        if (!frames.back().empty() && e.ly < frames.back().back()) frames.emplace_back();
        frames.back().push_back(e.ly);
    }
    ASSERT_GE(frames.size(), 3u);
    for (size_t f = 1; f + 1 < frames.size(); ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        u32 at_line = 0;
        for (size_t i = 0; i < frames[f].size(); ++i) {
            if (i > 0) {
                EXPECT_LT(frames[f][i - 1], frames[f][i]) << "entry " << i;
            }
            at_line += frames[f][i] == lyc_raster::kLine;
        }
        EXPECT_EQ(at_line, 1u);
    }
}

void expect_case(const RunResult& r, const Case& c) {
    if (c.wait == Wait::OamAndLyc) {
        expect_one_per_line(r);
    } else {
        expect_raster(r);
    }
}

class LycRaster : public ::testing::Test {
protected:
    void SetUp() override {
        if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    }
    template <typename F>
    void for_each_run(F f) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(mode.name);
            for (const Case& c : lyc_raster::cases()) {
                SCOPED_TRACE(c.name);
                f(mode, c);
            }
        }
    }
};

TEST_F(LycRaster, InterpretedAndTranslatedDrawTheLineOfTheRequest) {
    for_each_run([](const Mode& mode, const Case& c) {
        const RunResult interpreted = run_case(mode, c, nullptr);
        const RunResult translated = run_case(mode, c, &lyc_raster_translation);
        {
            SCOPED_TRACE("interpreted");
            expect_case(interpreted, c);
        }
        {
            SCOPED_TRACE("translated");
            expect_case(translated, c);
        }
        EXPECT_EQ(translated.frames, interpreted.frames);
        if (c.wait != Wait::HaltInRam) {
            // Really translated code: nothing of the case ran in the interpreter.
            EXPECT_EQ(translated.interpreter_instructions, 0u);
            EXPECT_EQ(translated.fallbacks, 0u);
        }
    });
}

TEST_F(LycRaster, DifferentialRunnerMatches) {
    for_each_run([](const Mode& mode, const Case& c) {
        Switches switches(mode, &lyc_raster_translation);
        GBContext* generated = start(mode, c);
        GBContext* interpreted = start(mode, c);
        ASSERT_NE(generated, nullptr);
        ASSERT_NE(interpreted, nullptr);
        GBDiffOptions options{};
        options.max_frames = 3;
        options.compare_memory = 1;
        EXPECT_TRUE(differential_matches(generated, interpreted, options));
        // Both went through at least one line 88 with the loop running.
        const std::vector<LogEntry> entries = log_of(generated, c);
        ASSERT_FALSE(entries.empty());
        if (c.wait != Wait::OamAndLyc) {
            EXPECT_EQ(entries[0].stat, kStatInOamScan);
            EXPECT_EQ(entries[0].ly, lyc_raster::kLine);
        }
        gb_context_destroy(generated);
        gb_context_destroy(interpreted);
    });
}

// The deadline stops at the step where the request now comes: slice by slice,
// each case gives the same machine, picture and sound with it as with the full
// path at every call, interpreted and translated, on every model and speed.
TEST_F(LycRaster, DeadlineGivesWhatTheFullPathGives) {
    const std::vector<ClockRun> runs = {
        {"DMG interpreted", nullptr, 0},
        {"DMG translated", &lyc_raster_translation, 0},
        {"CGB interpreted", nullptr, 1},
        {"CGB translated", &lyc_raster_translation, 1},
        {"CGB double speed interpreted", nullptr, 1, true},
        {"CGB double speed translated", &lyc_raster_translation, 1, true},
    };
    for (const Case& c : lyc_raster::cases()) {
        SCOPED_TRACE(c.name);
        ClockRunOptions options;
        options.slices = 8;
        options.stop_on_verdict = false;
        const u16 entry = c.entry;
        options.before_slice = [entry](GBContext* ctx, u64 slice) {
            if (slice != 0) return;
            ctx->pc = entry;
            ctx->ime = 0;
            ctx->ime_pending = 0;
        };
        EXPECT_EQ(compare_runs_with_full_tick(image(), runs, options), "");
    }
}

}  // namespace
