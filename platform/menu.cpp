// Menu and overlay. This build keeps their switches (the shortcuts and hard-wired
// keys toggle them) but draws neither; the port panel is never filled.
#include "platform/menu.h"

#include <cstring>

bool g_show_menu = false;
bool g_show_overlay = false;
GBPortFrame g_port_frame;
bool g_port_frame_valid = false;

void draw_menu_overlay_and_port_panel() {}

void render_binding_editor(const char*, GBBindingCaptureDevice, GBInputBinding[][GB_BINDING_SLOTS], int,
                           int) {}

void clear_port_frame() {
    std::memset(&g_port_frame, 0, sizeof(g_port_frame));
    g_port_frame_valid = false;
}
