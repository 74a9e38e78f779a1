// The program's entry: command line, start-up, one run and its shutdown.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/audio_debug.h"
#include "audio/audio_stats.h"
#include "core/context.h"
#include "core/switches.h"
#include "diag/differential.h"
#include "diag/output_status.h"
#include "driver/builtin.h"
#include "driver/frame_loops.h"
#include "driver/learning.h"
#include "driver/options.h"
#include "driver/rom_prompt.h"
#include "driver/serial_sink.h"
#include "exec/fallback.h"
#include "exec/summary.h"
#include "exec/translation.h"
#include "persist/data_mod.h"
#include "persist/state_file.h"
#include "persist/state_json.h"
#include "platform/platform_sdl.h"
#include "ppu/oam_access.h"

namespace {

// Carries the program from the command line to its exit status. gb_program_main redirects output,
// parses the options, settles them into a configuration, creates a context and hands it to one of
// two runs, which then owns and destroys it. The normal run starts the platform, installs one
// cartridge image, applies an optional data mod and saved state, loops and writes the exit files.
// The differential run creates a second context, prepares both alike and compares them, without
// starting the platform. Output failures counted along the way turn the status of either run into
// 1.
unsigned long long ull(u64 value) { return static_cast<unsigned long long>(value); }

// Shared by both kinds of run.
constexpr const char* kBuiltinLoadFailed = "Failed to load the built-in cartridge image (out of memory)\n";
// Used for the built-in image while the options are settled, and again for an image chosen at the
// prompt.
constexpr const char* kCgbOnlyOnDmg = "CGB-only ROMs cannot run with --model dmg\n";

// Settings worked out after the option pass.
struct GBStartSettings {
    GBConfig config;
    u64 differential_step_limit = 10000;
};

// Steps after the option pass, up to the configuration and the model.
int settle_options(GBDriverOptions& o, GBStartSettings* s, const GBTranslation* translation) {
    // An empty word names no folder (it would otherwise mean the executable's).
    if (o.save_dir != nullptr && (o.save_dir[0] == '\0' || !gb_platform_set_persistence_dir(o.save_dir))) {
        std::fprintf(stderr, "Invalid save directory: %s\n", o.save_dir);
        return 1;
    }
    // Both switches are written either way, so their earlier values do not matter.
    gbrt_force_scalar_timer = o.scalar_timer ? 1 : 0;
    gbrt_force_eager_audio = o.eager_audio ? 1 : 0;
    if (o.debug_performance) {
        // Fills in a threshold only where none above zero was given: "--log-slow-frames 5" stays
        // 5, while the default 0 becomes 1.
        if (!(o.log_slow_frames_ms > 0.0)) o.log_slow_frames_ms = 1.0;
        if (!(o.log_slow_vsync_ms > 0.0)) o.log_slow_vsync_ms = 0.1;
        std::fprintf(stderr,
                     "[PERF] Enabled performance debug logging (frame>=%.3fms, vsync>=%.3fms, "
                     "fallbacks, LCD transitions, audio stats)\n",
                     o.log_slow_frames_ms, o.log_slow_vsync_ms);
        // Set in the options themselves, so the normal run later treats them as if each had been
        // given on the command line.
        o.log_frame_fallbacks = true;
        o.log_lcd_transitions = true;
        o.report_interpreter_hotspots = true;
        o.audio_stats = true;
    }

    // The base has to come first: the lines below overwrite single fields of it, and the model
    // choice works on the result.
    s->config = gb_program_config_for(translation);
    s->config.rtc_time_override = o.rtc_override ? 1 : 0;
    s->config.rtc_unix_time = o.rtc_override ? o.rtc_unix_time : 0;
    s->config.ignore_rtc_persistence = o.ignore_rtc_persistence ? 1 : 0;
    s->config.native_presentation = o.native_presentation;
    if (o.rtc_override) std::printf("[GBRT] RTC Unix time override: %llu\n", ull(o.rtc_unix_time));
    // Audio is only ever switched off here; otherwise the base configuration's own setting stands.
    if (o.no_audio || o.benchmark) s->config.audio_enabled = 0;
    // A benchmark drops the RGB framebuffer and takes the fast tick; any other run gets the
    // opposite of both.
    gbrt_rgb_framebuffer_enabled = o.benchmark ? 0 : 1;
    gbrt_benchmark_fast_tick_enabled = o.benchmark ? 1 : 0;

    // Decided before a context exists, so a refusal here has nothing to release.
    switch (gb_program_choose_model(&s->config, o.model)) {
        case GBModelChoice::Chosen:
            break;
        case GBModelChoice::CgbOnlyOnDmg:
            std::fputs(kCgbOnlyOnDmg, stderr);
            return 1;
        case GBModelChoice::UnknownWord:
            std::fprintf(stderr, "Unknown model '%s' (expected auto, dmg, or cgb)\n", o.model);
            return 1;
    }

    s->differential_step_limit = gb_driver_differential_step_limit(o);
    // The differential run loads its state into both contexts through its own option, so this one
    // is refused rather than ignored.
    if (o.load_state_file != nullptr && o.differential) {
        std::fprintf(stderr,
                     "--load-state-file is for normal execution; use --differential-state in "
                     "differential mode\n");
        return 1;
    }
    return GB_DRIVER_CONTINUE;
}

// Drops the summary's hold on the context, so that nothing reaches it through these globals once
// it is destroyed.
void disarm_interpreter_summary() {
    gbrt_interpreter_summary_ctx = nullptr;
    gbrt_interpreter_summary_enabled = 0;
    // Cleared only while it is still the summary's own function, so a callback set by something
    // else is kept.
    if (gbrt_instruction_limit_callback == gbrt_flush_interpreter_summary) {
        gbrt_instruction_limit_callback = nullptr;
    }
}

// The files written at exit; each failure gives status 1.
int write_exit_files(GBContext* ctx, const GBDriverOptions& o, bool save_state) {
    // A failure is remembered, not returned at once, so one file that fails does not stop the
    // other from being written.
    int status = 0;
    if (o.dump_state != nullptr && !gb_context_write_state_json(ctx, o.dump_state)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s\n", o.dump_state);
        status = 1;
    }
    if (save_state && o.save_state_file != nullptr && !gb_context_save_state_file(ctx, o.save_state_file)) {
        std::fprintf(stderr, "Failed to write savestate: %s\n", o.save_state_file);
        status = 1;
    }
    return status;
}

// Both contexts get the same configuration, save id, image, data mod and state, so that a
// difference found later comes from how they ran. The function takes over `first` and destroys
// both contexts on every way out.
int run_differential(GBContext* first, const GBDriverOptions& o, const GBStartSettings& s,
                     const GBTranslation* translation) {
    // Skipped when the first context is missing, so one test below covers both failures.
    GBContext* second = first != nullptr ? gb_context_create(&s.config) : nullptr;
    if (first == nullptr || second == nullptr) {
        std::fprintf(stderr, "Failed to create differential contexts\n");
        gb_context_destroy(first);
        gb_context_destroy(second);
        return 1;
    }
    gb_context_set_save_id(first, translation->name);
    gb_context_set_save_id(second, translation->name);
    // Only the first context prints its serial bytes; with both, each byte would appear twice.
    if (o.serial_stdout) first->callbacks.serial_byte = gbrt_serial_stdout;
    if (!gb_program_install_builtin(first, translation) || !gb_program_install_builtin(second, translation)) {
        std::fputs(kBuiltinLoadFailed, stderr);
        gb_context_destroy(first);
        gb_context_destroy(second);
        return 1;
    }

    if (o.data_mod != nullptr) {
        // Both loads run before either result is tested, so the message can give both statuses.
        // Its labels show the roles: `first` is the generated side and `second` the interpreted
        // one.
        const GBDataModStatus a = gbrt_data_mod_load_file(first, o.data_mod);
        const GBDataModStatus b = gbrt_data_mod_load_file(second, o.data_mod);
        if (a != 0 || b != 0) {
            std::fprintf(stderr, "Data-mod activation failed: generated=%s interpreted=%s\n",
                         gbrt_data_mod_status_string(a), gbrt_data_mod_status_string(b));
            gb_context_destroy(first);
            gb_context_destroy(second);
            return 1;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", gbrt_data_mod_entry_count(first));
    }
    if (o.differential_state != nullptr) {
        // The same file is read into each context; if the first load fails, the second is not
        // tried.
        const bool loaded = gb_context_load_state_file(first, o.differential_state) &&
                            gb_context_load_state_file(second, o.differential_state);
        if (!loaded) {
            std::fprintf(stderr, "Failed to load differential state: %s\n", o.differential_state);
            gb_context_destroy(first);
            gb_context_destroy(second);
            return 1;
        }
        std::fprintf(stderr, "[DIFF] Loaded comparison state: %s\n", o.differential_state);
    }

    GBDiffOptions diff = {};
    // May be 0, which means no step limit and leaves the frame limit to end the run.
    diff.max_steps = s.differential_step_limit;
    diff.max_frames = o.differential_frames;
    diff.progress_interval = o.differential_log;
    diff.compare_memory = o.differential_no_memory ? 0 : 1;
    diff.log_fallbacks = o.differential_log_fallbacks ? 1 : 0;
    diff.fail_on_fallback = o.differential_fail_on_fallback ? 1 : 0;
    diff.inject_mismatch_step = o.differential_inject_mismatch;
    diff.input_script = o.input_script;
    GBDiffResult result = {};
    gb_run_differential(first, second, &diff, &result);
    bool matched = result.matched == 1;

    if (o.report_performance_counters) gbrt_report_performance_counters(first);
    // The snapshot shows the first context only.
    if (o.dump_state != nullptr && !gb_context_write_state_json(first, o.dump_state)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s\n", o.dump_state);
        // A snapshot that cannot be written gives status 1 even if the two contexts agreed.
        matched = false;
    }
    gb_context_destroy(first);
    gb_context_destroy(second);
    // The count is read after both contexts are gone, so a failure noted while they were being
    // destroyed still affects the status.
    return matched && gbrt_output_failure_count() == 0 ? 0 : 1;
}

int run_normal(GBContext* ctx, const GBDriverOptions& o, const GBTranslation* translation) {
    if (ctx == nullptr) {
        std::fprintf(stderr, "Failed to create context\n");
        return 1;
    }
    gb_context_set_save_id(ctx, translation->name);
    gbrt_log_lcd_transitions = o.log_lcd_transitions ? 1 : 0;
    // Two options depend on this tracking, the per-frame log and the hotspot report, so either one
    // turns it on.
    gbrt_dispatch_fallback_tracking_enabled = (o.log_frame_fallbacks || o.report_interpreter_hotspots) ? 1 : 0;
    if (o.debug_audio) gb_audio_set_debug(true);
    gb_audio_set_debug_capture_seconds(o.debug_audio_seconds);
    if (o.debug_audio_trace) gb_audio_set_debug_trace(true);
    audio_stats_set_log_to_console(o.audio_stats);

    // Set before the platform starts. A headless run shares this platform mode but still goes
    // through the interactive loop below, not the benchmark loop.
    if (o.benchmark || o.headless) gb_platform_set_benchmark_mode(true);
    if (!gb_platform_init(5)) {
        std::fprintf(stderr, "Failed to initialize platform\n");
        // The platform did not start, so only the context is released here; later failures shut
        // the platform down first.
        gb_context_destroy(ctx);
        return 1;
    }
    gb_platform_register_context(ctx);
    // The value -1 means neither word was given, and the platform's own setting is left alone.
    if (o.smooth_lcd_transitions >= 0) gb_platform_set_smooth_lcd_transitions(o.smooth_lcd_transitions == 1);
    if (o.serial_stdout) ctx->callbacks.serial_byte = gbrt_serial_stdout;

    size_t chosen_size = 0;
    // The buffer belongs to this function from here on and is released with std::free on each way
    // out.
    u8* chosen = gb_prompt_for_rom(&chosen_size);
    // Only one image is installed: the built-in one, with its battery and clock
    // files, is not loaded when another one runs, so nothing of it reaches the
    // chosen cartridge or is written back.
    bool installed = false;
    // No choice, or one of zero bytes, leads to the built-in image.
    if (chosen != nullptr && chosen_size > 0) {
        // The chosen image runs on the console its own header asks for; one too
        // short for the header's CGB flag keeps the built-in image's flags.
        const GBConfig builtin_config = ctx->config;
        // The flags are changed in a copy, so the context keeps its old configuration until the
        // chosen image has passed the model check.
        GBConfig config = builtin_config;
        gb_program_take_cartridge_flags(&config, chosen, chosen_size);
        // The model has to be chosen again because the flags may have changed: "--model dmg" can
        // suit the built-in image and still clash with a CGB-only choice. An unknown word was
        // already refused while the options were settled.
        if (gb_program_choose_model(&config, o.model) == GBModelChoice::CgbOnlyOnDmg) {
            std::fputs(kCgbOnlyOnDmg, stderr);
            std::free(chosen);
            gb_platform_shutdown();
            gb_context_destroy(ctx);
            return 1;
        }
        // Set before the install, which works on this context; if the install fails, the saved
        // configuration is put back so that the built-in image runs with its own.
        ctx->config = config;
        installed = gb_program_install_chosen_image(ctx, translation, chosen, chosen_size);
        if (!installed) {
            std::fprintf(stderr, "Failed to load the chosen cartridge image; running the built-in one\n");
            ctx->config = builtin_config;
        }
    }
    // std::free accepts null, so this also covers the case where nothing was chosen.
    std::free(chosen);
    // Reached both when nothing was chosen and when the chosen image could not be installed.
    if (!installed) installed = gb_program_install_builtin(ctx, translation);
    if (!installed) {
        std::fputs(kBuiltinLoadFailed, stderr);
        gb_platform_shutdown();
        gb_context_destroy(ctx);
        return 1;
    }
    // Has to follow the install, because the digest in the roots file is taken from the image the
    // context runs.
    if (!gb_learning_start_from_environment(ctx, translation->name)) {
        gb_platform_shutdown();
        gb_context_destroy(ctx);
        return 1;
    }

    if (o.data_mod != nullptr) {
        const GBDataModStatus status = gbrt_data_mod_load_file(ctx, o.data_mod);
        if (status != 0) {
            std::fprintf(stderr, "Data-mod activation failed: %s\n", gbrt_data_mod_status_string(status));
            gb_platform_shutdown();
            gb_context_destroy(ctx);
            return 1;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", gbrt_data_mod_entry_count(ctx));
    }
    // Comes after the image and the data mod, so the saved state is loaded into a context that is
    // otherwise complete.
    if (o.load_state_file != nullptr) {
        if (!gb_context_load_state_file(ctx, o.load_state_file)) {
            std::fprintf(stderr, "Failed to load execution state\n");
            gb_platform_shutdown();
            gb_context_destroy(ctx);
            return 1;
        }
        std::fprintf(stderr, "[GBRT] Loaded execution state\n");
    }
    // Hands the context to globals; disarm_interpreter_summary takes it back after the loop,
    // before the context is destroyed.
    if (o.report_interpreter_hotspots) gbrt_arm_interpreter_summary(ctx, o.interpreter_hotspot_limit);

    GBLoopSettings loop;
    loop.frame_limit = o.limit_frames;
    loop.slow_frame_ms = o.log_slow_frames_ms;
    loop.slow_vsync_ms = o.log_slow_vsync_ms;
    loop.log_frame_fallbacks = o.log_frame_fallbacks;
    loop.stop_on_serial_verdict = o.stop_on_serial_verdict;

    int status = 0;
    if (o.benchmark) {
        gb_run_benchmark_loop(ctx, loop);
        // A benchmark writes its files while the platform is still up; the interactive branch does
        // so after the shutdown.
        status = write_exit_files(ctx, o, true);
        if (o.report_performance_counters) gbrt_report_performance_counters(ctx);
        gb_platform_shutdown();
        // Printed while the summary is still armed and the context still exists; the disarm has to
        // come after it.
        if (o.report_interpreter_hotspots) gbrt_flush_interpreter_summary();
        disarm_interpreter_summary();
    } else {
        gb_run_interactive_loop(ctx, loop);
        (void)gb_platform_get_exit_action();
        gb_platform_shutdown();
        if (o.report_interpreter_hotspots) gbrt_flush_interpreter_summary();
        disarm_interpreter_summary();
        if (o.report_performance_counters) gbrt_report_performance_counters(ctx);
        status = write_exit_files(ctx, o, true);
    }
    gb_context_destroy(ctx);
    // Traces, captures, recordings and dumps that failed were reported as they
    // failed (buffered ones at their close, just now).
    if (gbrt_output_failure_count() != 0) status = 1;
    return status;
}

}  // namespace

int gb_program_main(int argc, char** argv, const GBTranslation* translation) {
    // Without a translation the program still runs: no translated code, no image.
    static const GBTranslation kNoTranslation = {"game", {}, nullptr, 0};
    // From here on the pointer is never null, so the runs can read translation->name without a
    // test.
    if (translation == nullptr) translation = &kNoTranslation;
    const std::string log_file = gb_driver_find_log_file(argc, argv);
    if (!log_file.empty()) {
        const int status = gb_driver_redirect_output(log_file);
        // Continue is -1, so any other value ends the program before an option has been handled.
        if (status != GB_DRIVER_CONTINUE) return status;
    }

    GBDriverOptions options;
    options.log_file = log_file;
    int status = gb_driver_parse_options(argc, argv, &options);
    if (status != GB_DRIVER_CONTINUE) return status;

    GBStartSettings settings;
    // Takes the options by reference and may change them, as the performance switch does, so the
    // runs have to use them after this call.
    status = settle_options(options, &settings, translation);
    if (status != GB_DRIVER_CONTINUE) return status;

    // The result may be null; each run tests for that itself and prints its own message.
    GBContext* ctx = gb_context_create(&settings.config);
    // The settings go along because the second context is created from the same configuration.
    if (options.differential) return run_differential(ctx, options, settings, translation);
    return run_normal(ctx, options, translation);
}
