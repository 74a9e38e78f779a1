// The settings menu, the statistics overlay and the plug-in port's panel, drawn
// with Dear ImGui over the picture during every presentation.
#pragma once

#include "core/types.h"
#include "platform/input.h"

extern bool g_show_menu;
extern bool g_show_overlay;

struct GBPortFrameItem {
    u32 kind;  // 0 filled rectangle, 1 text
    i32 x, y, w, h;
    u32 color;  // RGBA, red in the highest byte
    char text[128];
};

struct GBPortFrame {
    i32 panel_kind;
    i32 width;
    i32 height;
    u64 item_count;
    GBPortFrameItem items[128];
};

extern GBPortFrame g_port_frame;
extern bool g_port_frame_valid;

// Draws the menu or the overlay, then the port panel, into the current ImGui frame.
void draw_menu_overlay_and_port_panel();
void render_binding_editor(const char* title, GBBindingCaptureDevice device,
                           GBInputBinding table[][GB_BINDING_SLOTS], int first, int end);
void clear_port_frame();
