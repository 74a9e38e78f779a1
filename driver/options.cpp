// The command line: every option is one exact word; a value option takes the next
// word whatever it looks like; unknown words are ignored.
#include "driver/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "core/switches.h"
#include "diag/output_status.h"
#include "exec/dispatch.h"
#include "platform/input_script.h"
#include "platform/platform_sdl.h"

namespace {

// Turns the words of the command line into settings and, as a separate earlier pass, can send the
// program's output to a log file. A table pairs each option word with a kind, a handler and a
// number rule; the parser looks up the word, takes its value, checks it and then runs the handler,
// which fills GBDriverOptions or sets a switch elsewhere at once. The log pass scans the words by
// itself and has to run first, because handlers and refusals already print. The check before a
// handler and the conversion inside it share the same parsing functions, so they agree on what a
// number is.
enum class Kind { Flag, Value, OptionalCount };

// What a value must be. Numbers are checked before the handler runs, so a handler
// only ever converts text that is a complete number in its range.
enum class Number { None, U64, U32, Millis, FrameList };

// One row of the option table. The handler gets the value (null for flags) and
// returns GB_DRIVER_CONTINUE or an exit status.
struct OptionRow {
    // Compared as a whole with strcmp, so "--limit" never matches "--limit-frames", and
    // "--model=dmg" is an unknown word.
    const char* word;
    Kind kind;
    // A plain function pointer: the lambdas in the table capture nothing and can reach only the
    // options, the value and globals.
    int (*apply)(GBDriverOptions& o, const char* value);
    // A row that leaves this out accepts its value as it stands; if a check is needed, the handler
    // or a later step makes it.
    Number number = Number::None;
};

// The %llu format needs exactly this type, while u64 may be a different 64-bit type on some
// platforms.
unsigned long long ull(u64 value) { return static_cast<unsigned long long>(value); }

constexpr u64 kU32Max = 0xFFFFFFFFull;
// All bits set, the largest u64; as a limit it refuses nothing that fits in 64 bits.
constexpr u64 kU64Max = ~0ull;

// The cast loses no bits for rows marked Number::U32, since 4294967296 and above are refused
// before the handler runs.
u32 read_u32(const char* text) { return static_cast<u32>(gb_driver_read_u64(text)); }
// Needs no error check of its own, because its rows are marked Number::Millis and the text has
// passed gb_driver_parse_millis.
double read_millis(const char* text) { return std::strtod(text, nullptr); }

// Checks a value against its row's rule; prints the refusal line and returns false
// when the value is not acceptable.
bool value_acceptable(const OptionRow& row, const char* value) {
    // Scratch targets for the parsers: only their verdict counts here, and the handler converts
    // the text again.
    u64 number = 0;
    double millis = 0.0;
    switch (row.number) {
        case Number::None:
            return true;
        case Number::U64:
        case Number::U32: {
            const u64 max = row.number == Number::U32 ? kU32Max : kU64Max;
            if (gb_driver_parse_decimal(value, max, &number)) return true;
            std::fprintf(stderr, "Invalid value for %s: '%s' (expected a whole number from 0 to %llu)\n",
                         row.word, value, ull(max));
            return false;
        }
        case Number::Millis:
            if (gb_driver_parse_millis(value, &millis)) return true;
            std::fprintf(stderr,
                         "Invalid value for %s: '%s' (expected milliseconds as a decimal number, "
                         "such as 2 or 0.5)\n",
                         row.word, value);
            return false;
        case Number::FrameList:
            if (gb_driver_frame_list_valid(value)) return true;
            std::fprintf(stderr,
                         "Invalid value for %s: '%s' (expected frame numbers separated by commas)\n",
                         row.word, value);
            return false;
    }
    return true;
}

// The value is -1, so it cannot be confused with an ordinary exit status of 0 or more.
constexpr int kGo = GB_DRIVER_CONTINUE;

// Searched from the top, so the first row with a given word wins. Handlers run in command-line
// order, and a repeated option overwrites what the earlier one stored. Text values are kept as
// pointers into argv, not as copies, so argv has to outlive the options.
const OptionRow kOptions[] = {
    {"--log-file", Kind::Value, [](GBDriverOptions&, const char*) { return kGo; }},
    {"--trace", Kind::Flag,
     [](GBDriverOptions&, const char*) {
         gbrt_trace_enabled = 1;
         std::printf("Trace enabled\n");
         return kGo;
     }},
    {"--trace-entries", Kind::Value,
     [](GBDriverOptions&, const char* v) {
         gbrt_set_trace_file(v);
         return kGo;
     }},
    {"--limit", Kind::Value,
     [](GBDriverOptions&, const char* v) {
         // Goes straight into the global switch, so it has no field in GBDriverOptions, unlike the
         // frame limit below.
         gbrt_instruction_limit = gb_driver_read_u64(v);
         std::printf("Instruction limit: %llu\n", ull(gbrt_instruction_limit));
         return kGo;
     },
     Number::U64},
    {"--limit-frames", Kind::Value,
     [](GBDriverOptions& o, const char* v) {
         o.limit_frames = gb_driver_read_u64(v);
         std::printf("Frame limit: %llu\n", ull(o.limit_frames));
         return kGo;
     },
     Number::U64},
    {"--stop-on-test-breakpoint", Kind::Flag,
     [](GBDriverOptions&, const char*) {
         gbrt_test_breakpoint_enabled = 1;
         return kGo;
     }},
    {"--dump-state", Kind::Value, [](GBDriverOptions& o, const char* v) { o.dump_state = v; return kGo; }},
    {"--save-state-file", Kind::Value,
     [](GBDriverOptions& o, const char* v) { o.save_state_file = v; return kGo; }},
    {"--load-state-file", Kind::Value,
     [](GBDriverOptions& o, const char* v) { o.load_state_file = v; return kGo; }},
    {"--data-mod", Kind::Value, [](GBDriverOptions& o, const char* v) { o.data_mod = v; return kGo; }},
    {"--input", Kind::Value,
     [](GBDriverOptions& o, const char* v) {
         // Kept as well as handed to the platform, because the differential run passes the script
         // on in its own settings.
         o.input_script = v;
         if (!gb_platform_set_input_script(v)) {
             std::fprintf(stderr, "Invalid input script\n");
             return 1;
         }
         return kGo;
     }},
    {"--save-dir", Kind::Value, [](GBDriverOptions& o, const char* v) { o.save_dir = v; return kGo; }},
    {"--rtc-unix-time", Kind::Value,
     [](GBDriverOptions& o, const char* v) {
         // Checked here instead of through a number rule, which gives this option its own message;
         // a refused time leaves the field unchanged.
         if (!gb_driver_parse_rtc_time(v, &o.rtc_unix_time)) {
             std::fprintf(stderr, "Invalid RTC Unix time: %s\n", v);
             return 1;
         }
         // A separate flag is needed because 0 is a valid time: "--rtc-unix-time 0" is an
         // override, not the absence of one.
         o.rtc_override = true;
         return kGo;
     }},
    {"--ignore-rtc-persistence", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.ignore_rtc_persistence = true; return kGo; }},
    {"--record-input", Kind::Value,
     [](GBDriverOptions&, const char* v) {
         gb_platform_set_input_record_file(v);
         return kGo;
     }},
    {"--dump-frames", Kind::Value,
     [](GBDriverOptions&, const char* v) {
         // The list has already passed the FrameList check, so each item that is not empty is a
         // complete number.
         gb_platform_set_dump_frames(v);
         return kGo;
     },
     Number::FrameList},
    {"--dump-present-frames", Kind::Value,
     [](GBDriverOptions&, const char* v) {
         gb_platform_set_dump_present_frames(v);
         return kGo;
     },
     Number::FrameList},
    {"--screenshot-prefix", Kind::Value,
     [](GBDriverOptions&, const char* v) {
         gb_platform_set_screenshot_prefix(v);
         return kGo;
     }},
    {"--debug-performance", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.debug_performance = true; return kGo; }},
    {"--debug-audio", Kind::Flag, [](GBDriverOptions& o, const char*) { o.debug_audio = true; return kGo; }},
    {"--debug-audio-seconds", Kind::Value,
     [](GBDriverOptions& o, const char* v) { o.debug_audio_seconds = read_u32(v); return kGo; },
     Number::U32},
    {"--debug-audio-trace", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.debug_audio_trace = true; return kGo; }},
    {"--audio-stats", Kind::Flag, [](GBDriverOptions& o, const char*) { o.audio_stats = true; return kGo; }},
    {"--no-audio", Kind::Flag, [](GBDriverOptions& o, const char*) { o.no_audio = true; return kGo; }},
    {"--log-slow-frames", Kind::Value,
     [](GBDriverOptions& o, const char* v) { o.log_slow_frames_ms = read_millis(v); return kGo; },
     Number::Millis},
    {"--log-slow-vsync", Kind::Value,
     [](GBDriverOptions& o, const char* v) { o.log_slow_vsync_ms = read_millis(v); return kGo; },
     Number::Millis},
    {"--log-frame-fallbacks", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.log_frame_fallbacks = true; return kGo; }},
    {"--log-lcd-transitions", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.log_lcd_transitions = true; return kGo; }},
    {"--report-interpreter-hotspots", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.report_interpreter_hotspots = true; return kGo; }},
    {"--report-performance-counters", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.report_performance_counters = true; return kGo; }},
    {"--estimate-visibility-regions", Kind::Flag, [](GBDriverOptions&, const char*) { return kGo; }},
    {"--scalar-timer", Kind::Flag, [](GBDriverOptions& o, const char*) { o.scalar_timer = true; return kGo; }},
    {"--eager-audio", Kind::Flag, [](GBDriverOptions& o, const char*) { o.eager_audio = true; return kGo; }},
    {"--interpreter-hotspot-limit", Kind::Value,
     [](GBDriverOptions& o, const char* v) { o.interpreter_hotspot_limit = read_u32(v); return kGo; },
     Number::U32},
    {"--smooth-lcd-transitions", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.smooth_lcd_transitions = 1; return kGo; }},
    {"--no-smooth-lcd-transitions", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.smooth_lcd_transitions = 0; return kGo; }},
    {"--model", Kind::Value, [](GBDriverOptions& o, const char* v) { o.model = v; return kGo; }},
    {"--differential", Kind::OptionalCount,
     [](GBDriverOptions& o, const char* v) {
         o.differential = true;
         // Null when no count followed the word; the default of 10000 steps then stays.
         if (v != nullptr) {
             o.differential_steps = gb_driver_read_u64(v);
             // Tells a typed 10000 from the default 10000, which matters once a frame limit is
             // given too.
             o.differential_steps_explicit = true;
         }
         return kGo;
     },
     Number::U64},
    {"--differential-frames", Kind::Value,
     [](GBDriverOptions& o, const char* v) { o.differential_frames = gb_driver_read_u64(v); return kGo; },
     Number::U64},
    {"--differential-state", Kind::Value,
     [](GBDriverOptions& o, const char* v) { o.differential_state = v; return kGo; }},
    {"--differential-log", Kind::Value,
     [](GBDriverOptions& o, const char* v) { o.differential_log = gb_driver_read_u64(v); return kGo; },
     Number::U64},
    {"--differential-no-memory", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.differential_no_memory = true; return kGo; }},
    {"--differential-log-fallbacks", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.differential_log_fallbacks = true; return kGo; }},
    {"--differential-fail-on-fallback", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.differential_fail_on_fallback = true; return kGo; }},
    {"--differential-inject-mismatch", Kind::Value,
     [](GBDriverOptions& o, const char* v) {
         o.differential_inject_mismatch = gb_driver_read_u64(v);
         return kGo;
     },
     Number::U64},
    {"--benchmark", Kind::Flag, [](GBDriverOptions& o, const char*) { o.benchmark = true; return kGo; }},
    {"--headless", Kind::Flag, [](GBDriverOptions& o, const char*) { o.headless = true; return kGo; }},
    {"--native-presentation", Kind::Value,
     [](GBDriverOptions& o, const char* v) {
         if (std::strcmp(v, "native") == 0) {
             o.native_presentation = 1;
         } else if (std::strcmp(v, "original") == 0) {
             o.native_presentation = 0;
         } else {
             std::fprintf(stderr, "Unknown native presentation '%s' (expected native or original)\n", v);
             return 1;
         }
         return kGo;
     }},
    {"--serial-stdout", Kind::Flag, [](GBDriverOptions& o, const char*) { o.serial_stdout = true; return kGo; }},
    {"--stop-on-serial-verdict", Kind::Flag,
     [](GBDriverOptions& o, const char*) { o.stop_on_serial_verdict = true; return kGo; }},
};

// The log file: both streams write through checked writes, so that a write the
// system refuses (a full disk) is reported once, with the reason, on the standard
// error the program was started with, and the run ends with status 1.
struct LogWatch {
    std::string path;
    // A duplicate of the original standard error, or -1 if none could be made; a failure is then
    // counted but not printed.
    int report_fd = -1;
    bool failed = false;
    // The streams' cookies point at these two elements, so the array must live as long as the
    // streams do.
    int fds[2] = {STDOUT_FILENO, STDERR_FILENO};
};

// Static storage, because the replaced streams can still write through it late in the program's
// exit.
LogWatch g_log_watch;

void report_log_failure(int error) {
    // Later failures stop here, so a full disk that refuses a thousand lines gives one message and
    // one counted failure.
    if (g_log_watch.failed) return;
    g_log_watch.failed = true;
    // Counted before the descriptor is tested, so the exit status shows the failure even when
    // there is nowhere to print it.
    gbrt_note_output_failure();
    if (g_log_watch.report_fd < 0) return;
    // The line is built in memory and written straight to the saved descriptor, since stderr
    // itself now leads to the log that just failed. EIO stands in when no error number is known.
    const std::string line =
        "Failed to write log file '" + g_log_watch.path + "': " + std::strerror(error != 0 ? error : EIO) + "\n";
    if (::write(g_log_watch.report_fd, line.data(), line.size()) < 0) return;
}

// The write function behind both streams. A single write may take only part of the block, so it
// loops: of 100 bytes with 60 taken, the next round offers 40 bytes from data + 60.
ssize_t checked_log_write(void* cookie, const char* data, size_t size) {
    const int fd = *static_cast<const int*>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        // A signal interrupted the call before anything was written; the same bytes are offered
        // again.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 is treated as an I/O error as well, otherwise the loop could repeat
        // without progress.
        if (n <= 0) {
            report_log_failure(n < 0 ? errno : EIO);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

// Standard output and standard error become streams whose every write is checked;
// their descriptors (1 and 2) still name the log file for everything else.
void watch_log_writes(const std::string& path, int report_fd) {
    g_log_watch.path = path;
    g_log_watch.report_fd = report_fd;
    // Only writing is provided. With no close function, closing one of these streams leaves
    // descriptor 1 or 2 open.
    const cookie_io_functions_t io = {nullptr, checked_log_write, nullptr, nullptr};
    FILE* out = ::fopencookie(&g_log_watch.fds[0], "w", io);
    FILE* err = ::fopencookie(&g_log_watch.fds[1], "w", io);
    // Both streams are replaced or neither is. After a failure here the old streams stay in use
    // and still reach the log, only without the checked writes.
    if (out == nullptr || err == nullptr) {
        if (out != nullptr) std::fclose(out);
        if (err != nullptr) std::fclose(err);
        return;
    }
    // Empties the old buffers while these names still refer to the old streams, so earlier text
    // comes before anything written through the new ones.
    std::fflush(stdout);
    std::fflush(stderr);
    // The C library used here lets these names be assigned, so every later printf or
    // fprintf(stderr) goes through the checked writes.
    stdout = out;
    stderr = err;
}

// The result points into the static table and stays valid for the whole run; null means the word
// is unknown.
const OptionRow* find_option(const char* word) {
    for (const OptionRow& row : kOptions) {
        if (std::strcmp(word, row.word) == 0) return &row;
    }
    return nullptr;
}

}  // namespace

u64 gb_driver_differential_step_limit(const GBDriverOptions& o) {
    // "--differential --differential-frames 60" gives 0, so frames alone end the run, while
    // "--differential 500 --differential-frames 60" keeps 500 and both limits apply.
    if (o.differential && !o.differential_steps_explicit && o.differential_frames != 0) return 0;
    return o.differential_steps;
}

// The limit is applied after the 64-bit parse: with a max of 4294967295, "4294967296" parses but
// is still refused.
bool gb_driver_parse_decimal(const char* text, u64 max, u64* out) {
    u64 value = 0;
    // The input script's number rule: digits only, and the value fits in 64 bits.
    if (!parse_script_u64(text, &value) || value > max) return false;
    *out = value;
    return true;
}

// A failure looks the same as the number 0, so call this only on text that has been checked, as
// the option rows do through their number rule.
u64 gb_driver_read_u64(const char* text) {
    u64 value = 0;
    return gb_driver_parse_decimal(text, kU64Max, &value) ? value : 0;
}

bool gb_driver_parse_millis(const char* text, double* out) {
    if (text == nullptr) return false;
    // Digits, optionally a point and more digits; at least one digit in all.
    size_t digits = 0;
    // For "0.5" the first loop counts one digit, the point is stepped over, the second loop counts
    // another and p stands at the end. "-1" and "1e3" stop early at the sign and the letter, and
    // "." has no digit, so these are refused.
    const char* p = text;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    // Tested once only, so a second point as in "1.2.3" is left over and fails the end test.
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    if (*p != '\0' || digits == 0) return false;
    const double value = std::strtod(text, nullptr);
    // A very long run of digits overflows to infinity in strtod even though its form is correct.
    if (!std::isfinite(value)) return false;
    *out = value;
    return true;
}

bool gb_driver_frame_list_valid(const char* text) {
    if (text == nullptr) return false;
    // Each item is copied out because the number parser needs text that ends where the item ends.
    std::string token;
    for (const char* p = text;; ++p) {
        // The end of the text closes the last item just as a comma does: "60,,120" is checked as
        // "60", an empty item and "120".
        if (*p == ',' || *p == '\0') {
            u64 value = 0;
            // Empty tokens (",," or a trailing comma) are skipped, as the lists read them.
            if (!token.empty() && !gb_driver_parse_decimal(token.c_str(), kU64Max, &value)) return false;
            token.clear();
            if (*p == '\0') return true;
        } else {
            token.push_back(*p);
        }
    }
}

bool gb_driver_parse_rtc_time(const char* text, u64* out) {
    return gb_driver_parse_decimal(text, kU64Max, out);
}

std::string gb_driver_find_log_file(int argc, char** argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log-file") == 0 && i + 1 < argc) {
            // Overwritten by each later occurrence, so the last one decides.
            path = argv[i + 1];
            // Steps over the path, so that a path which itself reads "--log-file" is not taken for
            // another option.
            ++i;
        }
    }
    return path;
}

int gb_driver_redirect_output(const std::string& path) {
    // The standard error the program was started with stays open, to say so when
    // the log itself cannot be written.
    const int report_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // On failure standard error has not been touched yet, so the message still reaches where the
    // program was started.
    if (std::freopen(path.c_str(), "w", stdout) == nullptr) {
        std::fprintf(stderr, "Failed to open log file '%s' for stdout redirection\n", path.c_str());
        if (report_fd >= 0) ::close(report_fd);
        return 1;
    }
    // Descriptor 2 now shares one open file, and so one write position, with descriptor 1; opening
    // the path twice would let the two overwrite each other's text.
    if (::dup2(::fileno(stdout), ::fileno(stderr)) < 0) {
        std::fprintf(stdout, "Failed to open log file '%s' for stderr redirection\n", path.c_str());
        std::fflush(stdout);
        if (report_fd >= 0) ::close(report_fd);
        return 1;
    }
    // Comes after both descriptors name the log, because the checked writes go to descriptors 1
    // and 2 directly.
    watch_log_writes(path, report_fd);
    // Has to follow the replacement of the streams, since it acts on the current ones. Without
    // buffers, output of the two streams keeps its order in the log, and text already written
    // survives a crash.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path.c_str());
    return GB_DRIVER_CONTINUE;
}

int gb_driver_parse_options(int argc, char** argv, GBDriverOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const OptionRow* row = find_option(argv[i]);
        // Only this word is skipped; the one after it is looked up as a possible option in its own
        // right.
        if (row == nullptr) continue;
        const char* value = nullptr;
        if (row->kind == Kind::Value) {
            if (i + 1 >= argc) continue;  // a value option without its value is an unknown word
            // The value is consumed, so it is never looked up as an option: "--model --headless"
            // makes "--headless" the model word.
            value = argv[++i];
        } else if (row->kind == Kind::OptionalCount) {
            // The next word is the count unless it is an option; a negative number
            // is taken, so that it is refused like every other number.
            const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
            // "--differential 500" takes the count and "--differential --headless" leaves the next
            // word alone. "--differential -5" takes "-5", which the number check then refuses.
            // Reading next[1] stays inside the text, because next[0] is known to be '-'.
            if (next != nullptr && (next[0] != '-' || (next[1] >= '0' && next[1] <= '9'))) value = argv[++i];
        }
        // Flags, and an optional count that was not given, have no value to check.
        if (value != nullptr && !value_acceptable(*row, value)) return 1;
        const int status = row->apply(*options, value);
        // The first refusal ends the pass, but the effects of handlers that ran before it remain.
        if (status != GB_DRIVER_CONTINUE) return status;
    }
    return GB_DRIVER_CONTINUE;
}
