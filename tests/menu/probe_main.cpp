// A test build of the program: the same entry point, and a record of where the
// menu, the overlay and the binding editors put their items. When the variable
// CORVANE_MENU_LAYOUT names a file, every drawing replaces that file whole: a
// first line "display W H scale S drawing N" (N counts the drawings from 1), then
// one line per item "x0 y0 x1 y1<TAB>key<TAB>value" in drawing order, line breaks
// within a text written as the two characters \n.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imgui.h"
#include "platform/menu.h"

int CORVANE_PROBE_ENTRY(int argc, char** argv);

namespace {

std::string g_layout_path;
std::string g_drawing;
unsigned long long g_drawings = 0;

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
    const ImGuiIO& io = ImGui::GetIO();
    std::snprintf(line, sizeof(line), "display %.0f %.0f scale %.3f drawing %llu\n", io.DisplaySize.x,
                  io.DisplaySize.y, io.FontGlobalScale, ++g_drawings);
    write_layout(line + g_drawing);
    g_drawing.clear();
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("CORVANE_MENU_LAYOUT"); path != nullptr && path[0] != '\0') {
        g_layout_path = path;
        g_menu_item_observer = observe_item;
    }
    return CORVANE_PROBE_ENTRY(argc, argv);
}
