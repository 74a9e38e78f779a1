// Scripted input: the WHEN:BUTTONS:DURATION token syntax, its evaluation at every
// host poll, and the cycle-anchored recording of live input.
#include "platform/input_script.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/context.h"
#include "core/joypad.h"
#include "diag/output_status.h"
#include "platform/input.h"
#include "platform/persistence.h"
#include "platform/video.h"

// Plays back scripted button presses and records live ones in the same text form.
// gb_platform_set_input_script parses the whole text into a scratch table and installs it only if
// every token is valid; evaluate_input_script then turns the installed entries into active-low
// script bytes from the current cycle and frame counts, and the input code merges these with the
// bindings' bytes. In the other direction, advance_input_recording watches the bindings' bytes and
// writes a segment when they change. Segments start at absolute cycle counts, so idle spans need
// no entry.
GBInputScriptEntry g_input_script[GB_INPUT_SCRIPT_MAX_ENTRIES];
i32 g_script_count = 0;
u8 g_script_joypad_dpad = 0xFF;
u8 g_script_joypad_buttons = 0xFF;

namespace {

// Null means that no recording is running; the recording functions test this and have no separate
// flag.
FILE* g_input_record_file = nullptr;
std::string g_input_record_path;
// A segment is a span of cycles in which the held buttons do not change. Its end cycle is
// exclusive.
bool g_input_record_has_segment = false;
u64 g_input_record_start_cycle = 0;
u64 g_input_record_end_cycle = 0;
u8 g_input_record_dpad = 0xFF;
u8 g_input_record_buttons = 0xFF;
// Tells whether the next entry needs a comma in front of it.
bool g_input_record_wrote_entry = false;
bool g_input_record_exit_handler_registered = false;

// Scratch table for a parse, installed only when the whole text is accepted.
GBInputScriptEntry g_parse_table[GB_INPUT_SCRIPT_MAX_ENTRIES];

// Takes capital letters in any order, and repeats change nothing. "RA" clears bit 0 in both bytes
// and gives 0xFE and 0xFE. T is Select and S is Start. The masks may be partly filled on failure,
// when the caller refuses the token.
bool parse_buttons(const char* text, u8* dpad, u8* buttons) {
    const size_t length = std::strlen(text);
    if (length < 1 || length > 15) return false;
    *dpad = 0xFF;
    *buttons = 0xFF;
    for (size_t i = 0; i < length; ++i) {
        switch (text[i]) {
            case 'R': *dpad &= static_cast<u8>(~0x01); break;
            case 'L': *dpad &= static_cast<u8>(~0x02); break;
            case 'U': *dpad &= static_cast<u8>(~0x04); break;
            case 'D': *dpad &= static_cast<u8>(~0x08); break;
            case 'A': *buttons &= static_cast<u8>(~0x01); break;
            case 'B': *buttons &= static_cast<u8>(~0x02); break;
            case 'T': *buttons &= static_cast<u8>(~0x04); break;
            case 'S': *buttons &= static_cast<u8>(~0x08); break;
            default: return false;
        }
    }
    return true;
}

// True when a + b fits in 64 bits, tested without doing the addition that could wrap.
bool fits_sum(u64 a, u64 b) { return a <= ~0ull - b; }

// Parses START-END/PERIOD (already without its letter and trimmed).
bool parse_periodic(char* text, GBInputScriptEntry* entry) {
    char* dash = std::strchr(text, '-');
    if (dash == nullptr) return false;
    char* slash = std::strchr(dash + 1, '/');
    if (slash == nullptr) return false;
    if (std::strchr(dash + 1, '-') != nullptr) return false;
    if (std::strchr(slash + 1, '/') != nullptr) return false;
    *dash = '\0';
    *slash = '\0';
    u64 start = 0, end = 0, period = 0;
    if (!parse_script_u64(trim_ascii(text), &start)) return false;
    if (!parse_script_u64(trim_ascii(dash + 1), &end)) return false;
    if (!parse_script_u64(trim_ascii(slash + 1), &period)) return false;
    // START equal to END is accepted and gives a single press.
    if (end < start) return false;
    entry->start = start;
    entry->end = end;
    entry->period = period;
    return true;
}

// One token between commas (a private copy, changed in place).
bool parse_token(char* token, GBInputScriptEntry* entry) {
    char* text = trim_ascii(token);
    if (*text == '\0') return false;
    char* first = std::strchr(text, ':');
    if (first == nullptr) return false;
    char* second = std::strchr(first + 1, ':');
    if (second == nullptr) return false;
    *first = '\0';
    *second = '\0';
    char* when = trim_ascii(text);
    char* buttons = trim_ascii(first + 1);
    char* duration_text = trim_ascii(second + 1);
    if (*when == '\0' || *duration_text == '\0') return false;

    std::memset(entry, 0, sizeof(*entry));
    // A bare number counts frames, as F does; C and P count cycles. "10:A:5" and "f10:A:5" both
    // hold A for frames 10 to 14.
    char letter = 'F';
    if (std::isalpha(static_cast<unsigned char>(*when))) {
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*when)));
        if (letter != 'F' && letter != 'C' && letter != 'P') return false;
        ++when;
    }
    // Allows blanks between the letter and the number.
    when = trim_ascii(when);
    if (*when == '\0') return false;
    if (letter == 'P') {
        entry->mode = 1;
        if (!parse_periodic(when, entry)) return false;
    } else {
        entry->mode = letter == 'C' ? 1 : 0;
        if (!parse_script_u64(when, &entry->start)) return false;
        // A single press gets END equal to START, so the one overflow test below serves both
        // forms.
        entry->end = entry->start;
        entry->period = 0;
    }
    if (!parse_script_u64(duration_text, &entry->duration) || entry->duration < 1) return false;
    // Besides keeping a gap between presses, this refuses a period of 0, which entry_active would
    // read as a single press.
    if (letter == 'P' && entry->duration >= entry->period) return false;
    // START is never above END here, so this test also covers the start + duration sum in
    // entry_active.
    if (!fits_sum(entry->end, entry->duration)) return false;
    return parse_buttons(buttons, &entry->dpad_mask, &entry->button_mask);
}

bool entry_active(const GBInputScriptEntry& e, u64 cycles, u64 frames) {
    if (e.mode == 0) return e.start <= frames && frames < e.start + e.duration;
    if (e.period == 0) return e.start <= cycles && cycles < e.start + e.duration;
    // P100-300/100 with duration 10 is active in cycles 100-109, 200-209 and 300-309. At 305 the
    // remainder (305 - 100) % 100 is 5, below 10; at 310 the window has closed.
    return e.start <= cycles && cycles < e.end + e.duration && (cycles - e.start) % e.period < e.duration;
}

void reset_record_segment() {
    g_input_record_has_segment = false;
    g_input_record_start_cycle = 0;
    g_input_record_end_cycle = 0;
    g_input_record_dpad = 0xFF;
    g_input_record_buttons = 0xFF;
}

// A refused write (a full disk): reported once with the path and the reason, and
// the recording ends there.
void input_record_write_failed(int error) {
    std::fprintf(stderr, "[AUTO] Failed to write input record file '%s': %s; recording stopped\n",
                 g_input_record_path.c_str(), std::strerror(error != 0 ? error : EIO));
    gbrt_note_output_failure();
    std::fclose(g_input_record_file);
    // Callers learn of the failure from this null, as close_input_record_file does after its
    // flush.
    g_input_record_file = nullptr;
    g_input_record_wrote_entry = false;
}

// Writes only a segment that has a length and a button down: parse_token refuses a zero duration,
// and an idle span shows as a gap between start cycles. A held from cycle 1000 to 1500 gives
// c1000:A:500.
void flush_input_record_segment() {
    if (g_input_record_file != nullptr && g_input_record_has_segment &&
        g_input_record_start_cycle < g_input_record_end_cycle &&
        (g_input_record_dpad != 0xFF || g_input_record_buttons != 0xFF)) {
        std::string letters;
        const u8 d = g_input_record_dpad;
        const u8 b = g_input_record_buttons;
        if ((d & 0x04) == 0) letters += 'U';
        if ((d & 0x08) == 0) letters += 'D';
        if ((d & 0x02) == 0) letters += 'L';
        if ((d & 0x01) == 0) letters += 'R';
        if ((b & 0x01) == 0) letters += 'A';
        if ((b & 0x02) == 0) letters += 'B';
        if ((b & 0x08) == 0) letters += 'S';
        if ((b & 0x04) == 0) letters += 'T';
        if (!letters.empty()) {
            // Cleared first so that an older error is not reported as the reason.
            errno = 0;
            const int written =
                std::fprintf(g_input_record_file, "%sc%llu:%s:%llu", g_input_record_wrote_entry ? "," : "",
                             static_cast<unsigned long long>(g_input_record_start_cycle), letters.c_str(),
                             static_cast<unsigned long long>(g_input_record_end_cycle -
                                                             g_input_record_start_cycle));
            // Flushing after each entry makes a full disk show up here, and a crash then costs
            // only the segment still open.
            if (written < 0 || std::fflush(g_input_record_file) != 0) {
                input_record_write_failed(errno);
            } else {
                g_input_record_wrote_entry = true;
            }
        }
    }
    reset_record_segment();
}

}  // namespace

// Trims in place, so the text must be writable. The result is moved to the front and the returned
// pointer equals the argument; a text of blanks becomes empty.
char* trim_ascii(char* text) {
    if (text == nullptr) return text;
    char* start = text;
    while (*start != '\0' && std::isspace(static_cast<unsigned char>(*start))) ++start;
    char* end = start + std::strlen(start);
    while (end > start && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    *end = '\0';
    if (start != text) std::memmove(text, start, static_cast<size_t>(end - start) + 1);
    return text;
}

// Digits only: a sign, a blank or an empty text fails and leaves *out untouched.
bool parse_script_u64(const char* text, u64* out) {
    if (text == nullptr || *text == '\0') return false;
    u64 value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        const u64 digit = static_cast<u64>(*p - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161 the digit 5 still
        // fits and gives the largest u64, while the digit 6 is refused.
        if (value > (~0ull - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (out != nullptr) *out = value;
    return true;
}

bool gb_platform_set_input_script(const char* text) {
    // The old script goes before the new text is looked at, so a refused text leaves no script at
    // all. Null only clears and succeeds, while an empty text is an error.
    g_script_count = 0;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    // Lets go of scripted buttons that were still down in the effective bytes.
    update_effective_joypad_state();
    if (text == nullptr) return true;

    const size_t length = std::strlen(text);
    // Finds empty tokens before splitting. A token made only of blanks passes here and is refused
    // by parse_token.
    if (length == 0 || text[0] == ',' || text[length - 1] == ',' || std::strstr(text, ",,") != nullptr) {
        std::fprintf(stderr, "[AUTO] Invalid input script: empty token\n");
        return false;
    }
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        std::fprintf(stderr, "[AUTO] Invalid input script: allocation failed\n");
        return false;
    }
    std::memcpy(copy, text, length + 1);

    int count = 0;
    bool ok = true;
    char* token = copy;
    while (ok && token != nullptr) {
        char* comma = std::strchr(token, ',');
        if (comma != nullptr) *comma = '\0';
        // Checked before parsing, because the parser writes to g_parse_table[count], which would
        // lie past the end.
        if (count >= GB_INPUT_SCRIPT_MAX_ENTRIES) {
            std::fprintf(stderr, "[AUTO] Invalid input script: exceeds %u entries\n",
                         static_cast<unsigned>(GB_INPUT_SCRIPT_MAX_ENTRIES));
            ok = false;
            break;
        }
        // The message quotes the token as given; parse a copy that may be cut.
        std::string original(token);
        if (!parse_token(token, &g_parse_table[count])) {
            std::fprintf(stderr, "[AUTO] Invalid input token '%s'\n", original.c_str());
            ok = false;
            break;
        }
        ++count;
        token = comma != nullptr ? comma + 1 : nullptr;
    }
    std::free(copy);
    if (!ok) return false;

    // The new entries press nothing until evaluate_input_script next runs.
    std::memcpy(g_input_script, g_parse_table, sizeof(GBInputScriptEntry) * static_cast<size_t>(count));
    g_script_count = count;
    std::printf("[AUTO] Installed %d input entries\n", count);
    return true;
}

void evaluate_input_script_masks(u64 cycles, u64 frames, u8* dpad, u8* buttons) {
    u8 d = 0xFF;
    u8 b = 0xFF;
    for (int i = 0; i < g_script_count; ++i) {
        if (entry_active(g_input_script[i], cycles, frames)) {
            // ANDing active-low masks adds up the buttons of overlapping entries: Right (0xFE) and
            // Up (0xFB) give 0xFA.
            d &= g_input_script[i].dpad_mask;
            b &= g_input_script[i].button_mask;
        }
    }
    *dpad = d;
    *buttons = b;
}

void evaluate_input_script(GBContext* ctx) {
    const u8 old_dpad = g_script_joypad_dpad;
    const u8 old_buttons = g_script_joypad_buttons;
    const u64 cycles = ctx != nullptr ? ctx->total_cycles : 0;
    const u64 frames = g_frame_count;
    evaluate_input_script_masks(cycles, frames, &g_script_joypad_dpad, &g_script_joypad_buttons);
    // While the port takes the input the cartridge sees no scripted press either.
    const bool port_took = refresh_port_input_capture(ctx);
    if (!port_took && ctx != nullptr && ctx->io != nullptr) {
        // Compares script bytes with script bytes only; presses from the bindings raise their
        // interrupt in their own event handlers.
        raise_joypad_interrupt_on_press(ctx, ctx->io[GB_IO_P1], old_dpad, old_buttons,
                                        g_script_joypad_dpad, g_script_joypad_buttons);
    }
    // Still needed after the capture check, which rebuilds the bytes only when the capture state
    // flips, whereas the script bytes may have changed on their own.
    update_effective_joypad_state();
}

void gb_platform_set_input_record_file(const char* path) {
    // Registered once, since each atexit call would add another run of the handler. At a normal
    // exit it writes the last open segment.
    if (!g_input_record_exit_handler_registered) {
        std::atexit(close_input_record_file);
        g_input_record_exit_handler_registered = true;
    }
    close_input_record_file();
    // When a write fails inside advance_input_recording, that function still opens a new segment
    // after the file is gone. It must not end up in the next file.
    reset_record_segment();
    if (path == nullptr || path[0] == '\0') return;
    const std::string resolved = resolve_writable_path(path);
    g_input_record_file = std::fopen(resolved.c_str(), "w");
    if (g_input_record_file == nullptr) {
        std::fprintf(stderr, "[AUTO] Failed to open input record file '%s': %s\n", resolved.c_str(),
                     std::strerror(errno));
        gbrt_note_output_failure();
        return;
    }
    g_input_record_path = resolved;
    std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", resolved.c_str());
}

void advance_input_recording(GBContext* ctx) {
    if (g_input_record_file == nullptr) return;
    const u64 cycles = ctx != nullptr ? ctx->total_cycles : 0;
    if (g_input_record_has_segment) {
        // Extends the segment to the present before comparing. A change therefore ends it at the
        // cycle where it was noticed, and the next segment starts at that same cycle.
        g_input_record_end_cycle = cycles;
        if (g_input_record_dpad == g_manual_joypad_dpad &&
            g_input_record_buttons == g_manual_joypad_buttons) {
            return;
        }
        flush_input_record_segment();
    }
    g_input_record_has_segment = true;
    g_input_record_start_cycle = cycles;
    g_input_record_end_cycle = cycles;
    g_input_record_dpad = g_manual_joypad_dpad;
    g_input_record_buttons = g_manual_joypad_buttons;
}

void close_input_record_file() {
    if (g_input_record_file == nullptr) return;
    // The open segment ends at the cycle advance_input_recording last saw.
    flush_input_record_segment();
    if (g_input_record_file == nullptr) return;  // the flush failed and ended the recording
    errno = 0;
    // parse_token trims this newline off when the recorded text is used as a script.
    const bool ended = std::fputc('\n', g_input_record_file) != EOF;
    // Saved before fclose can overwrite errno.
    const int error = errno;
    // Buffered data may reach the disk only now, so a write error can show up in this result
    // alone.
    const bool closed = std::fclose(g_input_record_file) == 0;
    g_input_record_file = nullptr;
    g_input_record_wrote_entry = false;
    if (!ended || !closed) {
        std::fprintf(stderr, "[AUTO] Failed to write input record file '%s': %s\n", g_input_record_path.c_str(),
                     std::strerror(error != 0 ? error : (errno != 0 ? errno : EIO)));
        gbrt_note_output_failure();
    }
}
