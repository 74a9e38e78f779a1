// The one game controller the host layer uses: opening it (devices that are
// really keyboards are refused), its label profile, and the texts shown for
// bindings.
#include "platform/controller.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/input.h"

// Holds at most one open SDL game controller and derives a label profile and display texts from
// it. open_controller_index checks a device, drops the previous controller through
// clear_controller_state and then fills name, type and profile through refresh_controller_profile.
// The globals below describe g_controller and are reset together when it goes away.
// binding_display_label reads the profile, so the same binding can show another text after a
// controller change.
SDL_GameController* g_controller = nullptr;
std::string g_controller_name;
SDL_GameControllerType g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
// Selects the column of the button table in binding_display_label, so the profile numbers and the
// column order must stay in step.
i32 g_controller_label_profile = 0;

namespace {

enum : i32 { kProfileGeneric = 0, kProfileXbox = 1, kProfilePlayStation = 2, kProfileNintendo = 3 };

// A null or empty name matches nothing, because string_contains_case_insensitive returns false for
// it; callers can therefore pass SDL's name unchecked.
bool name_contains_any(const char* name, std::initializer_list<const char*> keywords) {
    for (const char* keyword : keywords) {
        if (string_contains_case_insensitive(name, keyword)) return true;
    }
    return false;
}

// Some keyboards announce themselves as game controllers; their names give them away.
bool is_keyboard_like_name(const char* name) { return name_contains_any(name, {"qwerty", "keyboard", "keypad"}); }

// Returns -1 for types that say nothing about the labels, such as 0 (unknown) and 6 (virtual);
// refresh_controller_profile then decides by name.
i32 profile_from_type(SDL_GameControllerType type) {
    switch (static_cast<int>(type)) {
        case 1: case 2: case 8: case 9: case 10: return kProfileXbox;  // Xbox 360, One, Luna, Stadia, Shield
        case 3: case 4: case 7: return kProfilePlayStation;              // PlayStation 3, 4, 5
        case 5: case 11: case 12: case 13: return kProfileNintendo;      // Switch Pro, Joy-Cons
        default: return -1;
    }
}

// The groups are tried in order and the first hit wins, so a name holding both "xbox" and "switch"
// gets the Xbox profile. A null name ends up generic.
i32 profile_from_name(const char* name) {
    if (name_contains_any(name, {"xbox", "xinput", "stadia", "luna", "shield", "kishi", "odin", "retroid"})) {
        return kProfileXbox;
    }
    if (name_contains_any(name, {"playstation", "dualshock", "dualsense", "ps3", "ps4", "ps5"})) {
        return kProfilePlayStation;
    }
    if (name_contains_any(name, {"switch", "joy-con", "joycon", "nintendo"})) return kProfileNintendo;
    return kProfileGeneric;
}

}  // namespace

bool open_controller_index(int device_index) {
    // The index counts positions in SDL's current joystick list, which shifts as devices come and
    // go; it is not the instance id that active_controller_instance_id returns.
    if (device_index < 0 || device_index >= SDL_NumJoysticks()) return false;
    if (SDL_IsGameController(device_index) != SDL_TRUE) return false;
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (controller == nullptr) return false;
    // The name check runs before any global is touched, so a refused device leaves the controller
    // in use as it was; the handle just opened must be closed again here.
    if (is_keyboard_like_name(SDL_GameControllerName(controller))) {
        SDL_GameControllerClose(controller);
        return false;
    }
    // This closes the old controller and must come before the assignment, or it would close the
    // new one. Reopening the same device works too, since SDL counts opens per controller and the
    // close only takes back the earlier one.
    clear_controller_state();
    g_controller = controller;
    refresh_controller_profile();
    return true;
}

// Does nothing while a controller is open. Refused devices are passed over, so a keyboard at index
// 0 does not hide a real controller at index 1.
void open_first_available_controller() {
    if (g_controller != nullptr) return;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (open_controller_index(i)) return;
    }
}

void refresh_controller_profile() {
    if (g_controller == nullptr) {
        g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
        g_controller_label_profile = kProfileGeneric;
        g_controller_name.clear();
        return;
    }
    const char* name = SDL_GameControllerName(g_controller);
    g_controller_type = SDL_GameControllerGetType(g_controller);
    const i32 by_type = profile_from_type(g_controller_type);
    // The type reported by SDL takes precedence and the name is the fallback for -1.
    g_controller_label_profile = by_type >= 0 ? by_type : profile_from_name(name);
    // The stored name is never empty while a controller is open, as a missing one becomes
    // "Controller"; after clearing it is empty.
    g_controller_name = (name != nullptr && name[0] != '\0') ? name : "Controller";
    std::fprintf(stderr, "[SDL] Controller: %s [%s]\n", g_controller_name.c_str(),
                 controller_type_name(g_controller_type));
}

// Also usable with no controller open. Keyboard flags are left alone, so keys that are down stay
// down across a controller change.
void clear_controller_state() {
    if (g_controller != nullptr) SDL_GameControllerClose(g_controller);
    g_controller = nullptr;
    // No release events will arrive from a closed device, so its pressed flags and axis values are
    // zeroed here; otherwise a button held at that moment would stay held.
    std::memset(g_controller_button_binding_pressed, 0, sizeof(g_controller_button_binding_pressed));
    std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
    std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
    g_controller_label_profile = 0;
    g_controller_name.clear();
    // Must follow the zeroing, since the joypad bytes are recomputed from those flags.
    update_effective_joypad_state();
}

// Returns -1 with no controller, a value SDL does not use for a valid instance, so comparing it
// with an event's instance id gives no match.
SDL_JoystickID active_controller_instance_id() {
    if (g_controller == nullptr) return -1;
    return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(g_controller));
}

const char* controller_type_name(SDL_GameControllerType type) {
    static const char* const names[] = {
        "Xbox 360", "Xbox One", "PlayStation 3", "PlayStation 4", "Nintendo Switch Pro", "Virtual",
        "PlayStation 5", "Luna", "Stadia", "NVIDIA Shield", "Joy-Con Left", "Joy-Con Right",
        "Joy-Con Pair",
    };
    const int value = static_cast<int>(type);
    // SDL numbers the known types from 1, hence the shift by one: type 7 reads names[6],
    // "PlayStation 5". Type 0 and numbers above 13 give "Unknown".
    return value >= 1 && value <= 13 ? names[value - 1] : "Unknown";
}

std::string binding_display_label(GBInputBinding binding) {
    switch (binding.kind) {
        case GB_BINDING_KEY: {
            const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(binding.code));
            if (name != nullptr && name[0] != '\0') return name;
            // Keys for which SDL has no name still get a distinct text made from their number.
            return "Scancode " + std::to_string(binding.code);
        }
        case GB_BINDING_BUTTON: {
            static const char* const profiled[7][4] = {
                // generic, Xbox, PlayStation, Nintendo
                {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"},
                {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"},
                {"Back / Select", "View / Back", "Create / Share", "-"},
                {"Guide / Home", "Xbox / Guide", "PS", "Home"},
                {"Start", "Menu / Start", "Options", "+"},
                {"Left Shoulder", "LB", "L1", "L"},
                {"Right Shoulder", "RB", "R1", "R"},
            };
            // An out-of-range profile falls back to the generic column instead of reading past the
            // table.
            const int profile = g_controller_label_profile >= 0 && g_controller_label_profile <= 3
                                    ? g_controller_label_profile
                                    : 0;
            // Table rows are not button codes: code 9 reads row 5, which under profile 2 gives
            // "L1". Codes 0 and 1 show the Nintendo swap, where the bottom button is B and the
            // right one A.
            switch (binding.code) {
                case 0: return profiled[0][profile];
                case 1: return profiled[1][profile];
                case 4: return profiled[2][profile];
                case 5: return profiled[3][profile];
                case 6: return profiled[4][profile];
                case 9: return profiled[5][profile];
                case 10: return profiled[6][profile];
                case 2: return "West Face";
                case 3: return "North Face";
                case 7: return "Left Stick Click";
                case 8: return "Right Stick Click";
                case 11: return "D-Pad Up";
                case 12: return "D-Pad Down";
                case 13: return "D-Pad Left";
                case 14: return "D-Pad Right";
                default: return "Controller Button";
            }
        }
        case GB_BINDING_AXIS_POSITIVE: {
            static const char* const names[] = {"Left Stick Right", "Left Stick Down", "Right Stick Right",
                                                "Right Stick Down", "Left Trigger", "Right Trigger"};
            // Codes 0 to 5 match the six axes of GB_CONTROLLER_AXES; code is unsigned, so the
            // upper check is enough.
            return binding.code <= 5 ? names[binding.code] : "Axis +";
        }
        case GB_BINDING_AXIS_NEGATIVE: {
            static const char* const names[] = {"Left Stick Left", "Left Stick Up", "Right Stick Left",
                                                "Right Stick Up", "Left Trigger", "Right Trigger"};
            return binding.code <= 5 ? names[binding.code] : "Axis -";
        }
        default:
            return "Unbound";
    }
}

bool string_contains_case_insensitive(const char* text, const char* keyword) {
    // An empty keyword is refused because find would report an empty string as present in every
    // text.
    if (text == nullptr || keyword == nullptr || text[0] == '\0' || keyword[0] == '\0') return false;
    std::string haystack(text);
    std::string needle(keyword);
    // The cast to unsigned char is required: tolower is undefined for negative values, which plain
    // char can hold for bytes above 127.
    for (char& c : haystack) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return haystack.find(needle) != std::string::npos;
}
