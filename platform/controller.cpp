// Game controllers. This build opens none: the controller bindings stay in the
// tables but no device feeds them. Type names and binding labels are complete.
#include "platform/controller.h"

#include <cctype>
#include <cstring>

#include "platform/input.h"

SDL_GameController* g_controller = nullptr;
std::string g_controller_name;
SDL_GameControllerType g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
i32 g_controller_label_profile = 0;

bool open_controller_index(int) { return false; }

void open_first_available_controller() {}

void refresh_controller_profile() {
    g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
    g_controller_label_profile = 0;
    g_controller_name.clear();
}

void clear_controller_state() {
    if (g_controller != nullptr) SDL_GameControllerClose(g_controller);
    g_controller = nullptr;
    std::memset(g_controller_button_binding_pressed, 0, sizeof(g_controller_button_binding_pressed));
    std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
    std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
    g_controller_label_profile = 0;
    g_controller_name.clear();
    update_effective_joypad_state();
}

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
    return value >= 1 && value <= 13 ? names[value - 1] : "Unknown";
}

std::string binding_display_label(GBInputBinding binding) {
    switch (binding.kind) {
        case GB_BINDING_KEY: {
            const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(binding.code));
            if (name != nullptr && name[0] != '\0') return name;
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
            const int profile = g_controller_label_profile >= 0 && g_controller_label_profile <= 3
                                    ? g_controller_label_profile
                                    : 0;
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
    if (text == nullptr || keyword == nullptr || text[0] == '\0' || keyword[0] == '\0') return false;
    std::string haystack(text);
    std::string needle(keyword);
    for (char& c : haystack) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : needle) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return haystack.find(needle) != std::string::npos;
}
