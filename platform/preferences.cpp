// The preferences file: one "key=value" per line, read once at start-up and
// rewritten whole after each change the player makes to a stored setting.
#include "platform/preferences.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include <SDL.h>

#include "persist/file_read.h"
#include "platform/audio_output.h"
#include "platform/input.h"
#include "platform/input_script.h"
#include "platform/pacing.h"
#include "platform/persistence.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "runtime_prefs.ini";
// Lines are read in pieces of at most this many characters.
constexpr size_t kLineBuffer = 256;
// The most a preferences file is read: the program writes 78 lines, under 20 KiB
// even with the longest values, so this leaves room for comments and nothing more.
constexpr u64 kMaxFileSize = 65536;
constexpr long kMaxScancode = 511;
constexpr long kMaxButton = 20;

// A decimal read like strtol in base 10 (leading white space and a sign allowed,
// reading stops at the first non-digit); false when no digit was read.
bool parse_decimal(const char* text, long* out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return false;
    *out = value;
    return true;
}

bool parse_decimal_in(const char* text, long low, long high, long* out) {
    long value = 0;
    if (!parse_decimal(text, &value) || value < low || value > high) return false;
    *out = value;
    return true;
}

bool starts_with(const char* text, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return false;
    *rest = text + n;
    return true;
}

// A keyboard line takes "none" and "key:"; a controller line "none", "button:"
// and "axis:".
bool parse_binding_value(const char* value, bool keyboard, GBInputBinding* out) {
    const char* rest = nullptr;
    long code = 0;
    if (std::strcmp(value, "none") == 0) {
        *out = {GB_BINDING_NONE, 0};
        return true;
    }
    if (keyboard) {
        if (!starts_with(value, "key:", &rest) || !parse_decimal_in(rest, 1, kMaxScancode, &code)) return false;
        *out = {GB_BINDING_KEY, static_cast<u16>(code)};
        return true;
    }
    if (starts_with(value, "button:", &rest)) {
        if (!parse_decimal_in(rest, 0, kMaxButton, &code)) return false;
        *out = {GB_BINDING_BUTTON, static_cast<u16>(code)};
        return true;
    }
    if (!starts_with(value, "axis:", &rest)) return false;
    // Fields between ':' (empty ones do not count): the axis, then the direction.
    std::string fields[2];
    int count = 0;
    for (const char* p = rest; *p != '\0' && count < 2;) {
        const char* colon = std::strchr(p, ':');
        const size_t length = colon != nullptr ? static_cast<size_t>(colon - p) : std::strlen(p);
        if (length > 0) fields[count++].assign(p, length);
        p += length + (colon != nullptr ? 1 : 0);
    }
    if (count < 2) {
        *out = {GB_BINDING_NONE, 0};
        return true;
    }
    if (!parse_decimal_in(fields[0].c_str(), 0, GB_CONTROLLER_AXES - 1, &code)) return false;
    *out = {fields[1] == "+" ? GB_BINDING_AXIS_POSITIVE : GB_BINDING_AXIS_NEGATIVE, static_cast<u16>(code)};
    return true;
}

// "keyboard.ACTION.N" and "controller.ACTION.N". True when the line changed a slot;
// `port_ui_line` is set for an applied controller line of toggle_port_ui.
bool apply_binding_line(const char* key, const char* value, bool* port_ui_line) {
    const char* rest = nullptr;
    const bool keyboard = starts_with(key, "keyboard.", &rest);
    if (!keyboard && !starts_with(key, "controller.", &rest)) return false;
    const char* dot = std::strrchr(key, '.');
    if (dot == nullptr || dot < rest) return false;
    long slot = 0;
    if (!parse_decimal_in(dot + 1, 0, GB_BINDING_SLOTS - 1, &slot)) return false;
    const std::string name(rest, static_cast<size_t>(dot - rest));
    GBInputAction action{};
    if (!parse_input_action_name(name.c_str(), &action)) return false;
    GBInputBinding binding{};
    if (!parse_binding_value(value, keyboard, &binding)) return false;
    if (keyboard) {
        g_keyboard_bindings[action][slot] = binding;
    } else {
        g_controller_bindings[action][slot] = binding;
        if (action == GB_INPUT_TOGGLE_PORT_UI) *port_ui_line = true;
    }
    return true;
}

// True when the line set its setting; false when its value does not satisfy the
// key's rule or the key is unknown.
bool apply_line(const char* key, const char* value, bool* port_ui_line) {
    long number = 0;
    if (std::strcmp(key, "audio.enabled") == 0) {
        g_audio_output_enabled = std::strcmp(value, "0") != 0;
    } else if (std::strcmp(key, "audio.muted") == 0) {
        g_audio_muted = std::strcmp(value, "0") != 0;
    } else if (std::strcmp(key, "audio.latency_ms") == 0) {
        // No upper bound; a value beyond the setting's range keeps its largest value.
        if (!parse_decimal(value, &number) || number <= 0) return false;
        g_audio_latency_ms = number > static_cast<long>(UINT_MAX) ? UINT_MAX : static_cast<u32>(number);
    } else if (std::strcmp(key, "audio.volume_percent") == 0) {
        if (!parse_decimal(value, &number) || number < 0) return false;
        g_audio_volume_percent = number > 200 ? 200 : static_cast<i32>(number);
    } else if (std::strcmp(key, "audio.device_name") == 0) {
        g_audio_target_device_name = value;
    } else if (std::strcmp(key, "savestate.slot") == 0) {
        if (!parse_decimal_in(value, 0, 9, &number)) return false;
        g_savestate_slot = static_cast<i32>(number);
    } else {
        return apply_binding_line(key, value, port_ui_line);
    }
    return true;
}

void set_default_preferences() {
    g_audio_output_enabled = true;
    g_audio_muted = false;
    g_audio_latency_ms = 80;
    g_audio_volume_percent = 100;
    g_audio_target_device_name.clear();
    set_default_input_bindings();
    g_savestate_slot = 0;
    g_savestate_status.clear();
    g_max_speed_mode = false;
}

// One piece of the file as a line: false when it could not be used (no "=", an
// empty key, an unknown key or a value outside its rule); empty lines and
// comments are fine.
bool apply_piece(char* piece, bool* port_ui_line) {
    char* text = trim_ascii(piece);
    if (text[0] == '\0' || text[0] == '#') return true;
    char* equals = std::strchr(text, '=');
    if (equals == nullptr) return false;
    *equals = '\0';
    const char* key = trim_ascii(text);
    const char* value = trim_ascii(equals + 1);
    if (key[0] == '\0') return false;
    return apply_line(key, value, port_ui_line);
}

// A line for a message: printable ASCII as it is, other bytes as \xNN, cut short.
std::string line_excerpt(const char* text, size_t length) {
    constexpr size_t kShown = 48;
    std::string out;
    for (size_t i = 0; i < length && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && i + 1 == length) break;
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
            out += escaped;
        }
    }
    if (length > kShown && !(length == kShown + 1 && text[kShown] == '\n')) out += "...";
    return out;
}

void read_preferences_file(const std::string& path, bool* port_ui_line) {
    if (path.empty()) return;
    const GBFileRead file = gbrt_read_regular_file(path.c_str(), kMaxFileSize);
    if (file.status == GBFileReadStatus::missing) return;
    if (file.status != GBFileReadStatus::ok || file.longer) {
        std::fprintf(stderr, "[SDL] Could not read runtime prefs %s: %s; defaults used\n", path.c_str(),
                     file.longer ? gbrt_too_large_reason(kMaxFileSize).c_str() : file.reason.c_str());
        return;
    }
    // The file is taken in the pieces a line buffer reads: up to and including a
    // line break, at most one less than the buffer.
    const char* bytes = reinterpret_cast<const char*>(file.bytes.data());
    const size_t size = file.bytes.size();
    size_t line_number = 1;
    size_t skipped = 0;
    size_t last_skipped_line = 0;
    std::string first_skipped;
    for (size_t pos = 0; pos < size;) {
        size_t length = 0;
        while (length < kLineBuffer - 1 && pos + length < size) {
            if (bytes[pos + length++] == '\n') break;
        }
        char piece[kLineBuffer];
        std::memcpy(piece, bytes + pos, length);
        piece[length] = '\0';
        const size_t this_line = line_number;
        if (bytes[pos + length - 1] == '\n') ++line_number;
        const char* start = bytes + pos;
        pos += length;
        if (apply_piece(piece, port_ui_line) || this_line == last_skipped_line) continue;
        if (skipped == 0) {
            first_skipped = "line " + std::to_string(this_line) + ": \"" + line_excerpt(start, length) + "\"";
        }
        ++skipped;
        last_skipped_line = this_line;
    }
    if (skipped != 0) {
        std::fprintf(stderr, "[SDL] Runtime prefs %s: %zu %s could not be read and %s skipped, the first %s\n",
                     path.c_str(), skipped, skipped == 1 ? "line" : "lines", skipped == 1 ? "was" : "were",
                     first_skipped.c_str());
    }
}

// Whether the device name reads back as the same text: no control characters
// (a line break would end the line and start another), no white space at either
// end (reading trims it), and the whole line within one read piece.
bool device_name_round_trips(const std::string& name) {
    if (name.empty()) return true;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    if (std::isspace(static_cast<unsigned char>(name.front())) != 0 ||
        std::isspace(static_cast<unsigned char>(name.back())) != 0) {
        return false;
    }
    return std::strlen("audio.device_name=") + name.size() < kLineBuffer;
}

void append_line(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_line(std::string& text, const char* format, ...) {
    char line[kLineBuffer + 64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    text += line;
}

std::string preferences_text() {
    std::string text;
    append_line(text, "audio.enabled=%d\n", g_audio_output_enabled ? 1 : 0);
    append_line(text, "audio.muted=%d\n", g_audio_muted ? 1 : 0);
    append_line(text, "audio.latency_ms=%u\n", g_audio_latency_ms);
    append_line(text, "audio.volume_percent=%u\n", static_cast<unsigned>(g_audio_volume_percent));
    // A name that would not read back is not stored: the next run uses the
    // system default device instead of reading a broken line.
    text += "audio.device_name=";
    if (device_name_round_trips(g_audio_target_device_name)) text += g_audio_target_device_name;
    text += "\n";
    append_line(text, "savestate.slot=%d\n", g_savestate_slot);
    for (int action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
        for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot) {
            append_line(text, "keyboard.%s.%d=%s\n", input_action_config_name(static_cast<u32>(action)), slot,
                        binding_to_config_value(g_keyboard_bindings[action][slot]).c_str());
        }
    }
    for (int action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
        for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot) {
            append_line(text, "controller.%s.%d=%s\n", input_action_config_name(static_cast<u32>(action)), slot,
                        binding_to_config_value(g_controller_bindings[action][slot]).c_str());
        }
    }
    return text;
}

}  // namespace

std::string binding_to_config_value(GBInputBinding binding) {
    switch (binding.kind) {
        case GB_BINDING_KEY: return "key:" + std::to_string(binding.code);
        case GB_BINDING_BUTTON: return "button:" + std::to_string(binding.code);
        case GB_BINDING_AXIS_POSITIVE: return "axis:" + std::to_string(binding.code) + ":+";
        case GB_BINDING_AXIS_NEGATIVE: return "axis:" + std::to_string(binding.code) + ":-";
        default: return "none";
    }
}

void load_runtime_preferences() {
    set_default_preferences();
    bool port_ui_line = false;
    read_preferences_file(runtime_preferences_path(), &port_ui_line);
    // Files from before the port panel had a binding kept the right-stick click on
    // the menu's second controller slot; that click now belongs to the panel.
    GBInputBinding& menu_slot = g_controller_bindings[GB_INPUT_TOGGLE_MENU][1];
    if (!port_ui_line && menu_slot.kind == GB_BINDING_BUTTON && menu_slot.code == 8) {
        menu_slot = {GB_BINDING_NONE, 0};
    }
    update_effective_joypad_state();
}

void save_runtime_preferences() {
    const std::string path = runtime_preferences_path();
    if (path.empty()) return;
    const std::string text = preferences_text();
    std::string reason;
    // A file without write permission for its owner was made read-only on purpose
    // and is left as it is; any other file is replaced and keeps its mode.
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0) {
        char mode[48];
        std::snprintf(mode, sizeof(mode), "the file is read-only (mode %04o)", static_cast<unsigned>(info.st_mode & 07777));
        reason = mode;
    } else if (write_file_atomically(path.c_str(), text.data(), text.size(), &reason)) {
        return;
    }
    std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s: %s\n", path.c_str(), reason.c_str());
}

std::string runtime_preferences_path() {
    fs::path path = kFileName;
    if (char* base = SDL_GetPrefPath("corvane", "runtime")) {
        const fs::path folder(base);
        SDL_free(base);
        std::error_code ec;
        fs::create_directories(folder, ec);
        path = folder / kFileName;
    }
    return path.lexically_normal().string();
}
