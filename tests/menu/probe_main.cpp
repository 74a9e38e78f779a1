// A test build of the program: the same entry point, and a record of where the
// menu, the overlay and the binding editors put their items. When the variable
// CORVANE_MENU_LAYOUT names a file, every drawing replaces that file whole: a
// first line "display W H scale S drawing N joypad DD BB pad P" (N counts the
// drawings from 1; the joypad bytes the cartridge reads, in hexadecimal; P the
// last pad command applied), then one line per item "x0 y0 x1 y1<TAB>key<TAB>value"
// in drawing order, line breaks within a text written as the two characters \n.
//
// When CORVANE_PROBE_PAD names a file, a virtual game controller "Corvane Probe
// Pad" is attached before the program starts, and after every drawing the lines
// "N axis A V" and "N button B S" of that file with a number N above the last one
// applied set its axis A to V or its button B to S (0 or 1).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/joypad.h"
#include "imgui.h"
#include "platform/menu.h"

int CORVANE_PROBE_ENTRY(int argc, char** argv);

namespace {

std::string g_layout_path;
std::string g_drawing;
unsigned long long g_drawings = 0;
std::string g_pad_path;
SDL_Joystick* g_pad = nullptr;
long g_pad_applied = 0;

// Every button and axis the program binds, as the SDL game-controller buttons
// and axes of the same numbers; the triggers use the upper half of their axis.
constexpr const char* kPadMapping =
    ",*,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,"
    "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,"
    "lefttrigger:+a4,righttrigger:+a5,";

bool attach_pad() {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.vendor_id = 0x1209;
    desc.product_id = 0x0001;
    desc.name = "Corvane Probe Pad";
    // The mapping is keyed by the GUID that SDL forms when the device attaches.
    const int probe = SDL_JoystickAttachVirtualEx(&desc);
    if (probe < 0) return false;
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(probe), guid, sizeof(guid));
    SDL_JoystickDetachVirtual(probe);
    if (SDL_GameControllerAddMapping((std::string(guid) + kPadMapping).c_str()) < 0) return false;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return false;
    g_pad = SDL_JoystickOpen(index);
    return g_pad != nullptr;
}

void apply_pad_commands() {
    std::ifstream in(g_pad_path);
    std::string line;
    long last = g_pad_applied;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        long number = 0;
        std::string kind;
        int which = 0, value = 0;
        if (!(words >> number >> kind >> which >> value) || number <= g_pad_applied) continue;
        if (kind == "axis") SDL_JoystickSetVirtualAxis(g_pad, which, static_cast<Sint16>(value));
        else if (kind == "button") SDL_JoystickSetVirtualButton(g_pad, which, static_cast<Uint8>(value));
        if (number > last) last = number;
    }
    g_pad_applied = last;
}

void write_layout(const std::string& text) {
    const std::string stage = g_layout_path + ".part";
    FILE* file = std::fopen(stage.c_str(), "w");
    if (file == nullptr) return;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) == 0 && ok) std::rename(stage.c_str(), g_layout_path.c_str());
}

std::string one_line(const char* text) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\n') out += "\\n";
        else out += *c;
    }
    return out;
}

void observe_item(const char* key, const char* value, float x0, float y0, float x1, float y1) {
    char line[160];
    if (key != nullptr) {
        std::snprintf(line, sizeof(line), "%.1f %.1f %.1f %.1f\t", x0, y0, x1, y1);
        g_drawing += line + one_line(key) + "\t" + one_line(value) + "\n";
        return;
    }
    if (g_pad != nullptr) apply_pad_commands();
    const ImGuiIO& io = ImGui::GetIO();
    std::snprintf(line, sizeof(line), "display %.0f %.0f scale %.3f drawing %llu joypad %02X %02X pad %ld\n",
                  io.DisplaySize.x, io.DisplaySize.y, io.FontGlobalScale, ++g_drawings, g_joypad_dpad,
                  g_joypad_buttons, g_pad_applied);
    write_layout(line + g_drawing);
    g_drawing.clear();
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("CORVANE_MENU_LAYOUT"); path != nullptr && path[0] != '\0') {
        g_layout_path = path;
        g_menu_item_observer = observe_item;
    }
    if (const char* path = std::getenv("CORVANE_PROBE_PAD"); path != nullptr && path[0] != '\0') {
        g_pad_path = path;
        if (!attach_pad()) std::fprintf(stderr, "probe: no virtual pad: %s\n", SDL_GetError());
    }
    return CORVANE_PROBE_ENTRY(argc, argv);
}
