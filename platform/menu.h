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
// Sets the font scale first.
void draw_menu_overlay_and_port_panel();
void render_binding_editor(const char* title, GBBindingCaptureDevice device,
                           GBInputBinding table[][GB_BINDING_SLOTS], int first, int end);
void clear_port_frame();

// min(width, height) / 720 kept within 0.95..1.25; 1.0 for a display without size.
float menu_font_scale(float display_width, float display_height);

// Where a binding editor puts its binding buttons in an available width: below
// 720 each slot on its own line, otherwise both slots beside the action's name.
struct GBBindingEditorLayout {
    bool wide;
    float slot_x;        // wide: where the first slot starts on the action's line
    float button_width;  // each binding button
};
GBBindingEditorLayout binding_editor_layout(float available_width, float clear_width, float item_spacing);

// Test seam: when set, called after every item the menu, the overlay and the
// binding editors draw, with a key naming the item (its text or label; binding
// buttons "title:action:slot", their Clear buttons "title:action:slot:Clear",
// combo entries "combo:entry"), its value (checkbox 0/1, slider value, combo
// preview, binding label; else empty) and its rectangle in window pixels; and once
// with a null key when a drawing ends. Nothing in the program sets it.
using GBMenuItemObserver = void (*)(const char* key, const char* value, float x0, float y0, float x1, float y1);
extern GBMenuItemObserver g_menu_item_observer;
