// The program's command line: the log-file pre-pass and the option pass.
#pragma once

#include <string>

#include "core/types.h"

// Every setting the command line gives, with its default.
struct GBDriverOptions {
    std::string log_file;  // from the pre-pass; empty = no redirection
    u64 limit_frames = 0;
    const char* dump_state = nullptr;
    const char* save_state_file = nullptr;
    const char* load_state_file = nullptr;
    const char* data_mod = nullptr;
    const char* input_script = nullptr;
    const char* save_dir = nullptr;
    bool rtc_override = false;
    u64 rtc_unix_time = 0;
    bool ignore_rtc_persistence = false;
    bool debug_performance = false;
    bool debug_audio = false;
    u32 debug_audio_seconds = 10;
    bool debug_audio_trace = false;
    bool audio_stats = false;
    bool no_audio = false;
    double log_slow_frames_ms = 0.0;
    double log_slow_vsync_ms = 0.0;
    bool log_frame_fallbacks = false;
    bool log_lcd_transitions = false;
    bool report_interpreter_hotspots = false;
    bool report_performance_counters = false;
    bool scalar_timer = false;
    bool eager_audio = false;
    u32 interpreter_hotspot_limit = 8;
    int smooth_lcd_transitions = -1;  // -1 not given, else the later word's value
    const char* model = "auto";
    bool differential = false;
    u64 differential_steps = 10000;
    bool differential_steps_explicit = false;
    u64 differential_frames = 0;
    const char* differential_state = nullptr;
    u64 differential_log = 1000;
    bool differential_no_memory = false;
    bool differential_log_fallbacks = false;
    bool differential_fail_on_fallback = false;
    u64 differential_inject_mismatch = 0;
    bool benchmark = false;
    bool headless = false;
    u8 native_presentation = 0;
    bool serial_stdout = false;
    bool stop_on_serial_verdict = false;
};

// Status of a pass: continue, or end the program with the status.
constexpr int GB_DRIVER_CONTINUE = -1;

// The log path of the pre-pass: the last --log-file that has a following word.
std::string gb_driver_find_log_file(int argc, char** argv);
// Reopens standard output on the path and joins standard error to it.
int gb_driver_redirect_output(const std::string& path);
// The option pass, with the actions that happen at once. Returns
// GB_DRIVER_CONTINUE or the exit status of a refused value.
int gb_driver_parse_options(int argc, char** argv, GBDriverOptions* options);
// The differential run's step limit: N (10000 unless given), or 0 (none) when N
// was not given and a differential frame limit was.
u64 gb_driver_differential_step_limit(const GBDriverOptions& options);
// A complete unsigned decimal: one or more digits 0-9 and nothing else (no sign,
// blank or exponent), at most max. False leaves out unchanged.
bool gb_driver_parse_decimal(const char* text, u64 max, u64* out);
// The value of text that gb_driver_parse_decimal accepts (0 for any other text).
u64 gb_driver_read_u64(const char* text);
// Milliseconds: digits with an optional decimal point and fraction ("2", "0.5", "3.").
bool gb_driver_parse_millis(const char* text, double* out);
// A frame list: complete decimals separated by commas; empty items are skipped.
bool gb_driver_frame_list_valid(const char* text);
// The --rtc-unix-time rule: a complete decimal that fits in 64 bits.
bool gb_driver_parse_rtc_time(const char* text, u64* out);
