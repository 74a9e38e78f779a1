// The settings menu, the overlay and the port panel. The menu never pauses the
// machine and never asks Dear ImGui whether it wants the keyboard or mouse: the
// game keeps its input while the menu is open.
#include "platform/menu.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include <SDL.h>

#include "audio/audio_stats.h"
#include "core/context.h"
#include "platform/audio_output.h"
#include "platform/controller.h"
#include "platform/host.h"
#include "platform/imgui_compat.h"
#include "platform/pacing.h"
#include "platform/persistence.h"
#include "platform/preferences.h"
#include "platform/video.h"

// Once per frame draw_menu_overlay_and_port_panel sets the font scale, draws the full-window menu
// or else the small overlay, and finishes with the port panel. The settings are globals shared
// with the rest of the program: a section usually copies one into a local, hands that to a widget,
// and on a change writes it back and calls the function that applies it. Items go through small
// wrappers that report their key, value and rectangle to an optional observer. All drawing needs
// an open Dear ImGui frame, and quitting is requested through the SDL event queue.
bool g_show_menu = false;
bool g_show_overlay = false;
// Read only while g_port_frame_valid is set; clear_port_frame resets the two together.
GBPortFrame g_port_frame;
bool g_port_frame_valid = false;
// Null turns reporting off. Keys and values often point into stack buffers or temporary strings,
// so an observer must copy what it wants to keep. A call with a null key ends each frame's list,
// so the key must be tested before it is read.
GBMenuItemObserver g_menu_item_observer = nullptr;

namespace {

// Splits the action list in two: indices below this are edited as gameplay bindings, the rest up
// to GB_INPUT_ACTION_COUNT as shortcuts. A new gameplay action placed after GB_INPUT_START would
// land among the shortcuts.
constexpr int kGameplayActions = GB_INPUT_START + 1;
// Stands in on screen for an empty g_audio_target_device_name; the text itself is never stored as
// a device name.
constexpr const char* kSystemDefault = "System Default";

// ---- Items, each reported to the observer when one is set ----------------------

void note_item(const char* key, const char* value = "") {
    if (g_menu_item_observer == nullptr) return;
    // Dear ImGui remembers only the last submitted item, so this has to run straight after the
    // item it describes.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    g_menu_item_observer(key, value, min.x, min.y, max.x, max.y);
}

enum class TextKind { plain, disabled, wrapped };

// One line of text from a format, in Dear ImGui's plain, disabled or wrapped form.
[[gnu::format(printf, 2, 3)]] void text(TextKind kind, const char* format, ...) {
    // Longer results are cut to 1023 bytes plus the terminator. The finished line is also the
    // observer's key, so a line that shows a changing number reports a changing key.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (kind == TextKind::disabled) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    }
    // A wrap position of 0 means the right edge of the window's content area.
    if (kind == TextKind::wrapped) ImGui::PushTextWrapPos(0.0f);
    // The line is already expanded, so it is drawn unformatted; a percent sign from a device name
    // or path is not read as a format again.
    ImGui::TextUnformatted(line);
    if (kind == TextKind::wrapped) ImGui::PopTextWrapPos();
    if (kind == TextKind::disabled) ImGui::PopStyleColor();
    note_item(line);
}

void bullet_line(const char* text) {
    ImGui::BulletText("%s", text);
    note_item(text);
}

bool button(const char* label, ImVec2 size = ImVec2(0.0f, 0.0f)) {
    const bool pressed = ImGui::Button(label, size);
    note_item(label);
    return pressed;
}

// The observer gets the value after the click has been handled, so a toggle is reported in the
// frame where it happens.
bool checkbox(const char* label, bool* value) {
    const bool changed = ImGui::Checkbox(label, value);
    note_item(label, *value ? "1" : "0");
    return changed;
}

bool slider(const char* label, int* value, int low, int high) {
    // The clamp flag also limits numbers typed into the slider with Ctrl+click, which could
    // otherwise leave the range.
    const bool changed = ImGui::SliderInt(label, value, low, high, "%d", ImGuiSliderFlags_AlwaysClamp);
    note_item(label, std::to_string(*value).c_str());
    return changed;
}

// A combo box over a list of names; returns the chosen index, or -1 when nothing
// was chosen in this frame. The selected entry gets the default focus.
int combo(const char* label, const char* preview, const char* const* names, int count, int current) {
    int chosen = -1;
    const bool open = ImGui::BeginCombo(label, preview);
    // Reported before the early return, so a closed box is seen as well as an open one.
    note_item(label, preview);
    if (!open) return chosen;
    for (int i = 0; i < count; ++i) {
        const bool selected = i == current;
        // The index keeps the IDs of entries with equal names apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(names[i], selected)) chosen = i;
        ImGui::PopID();
        note_item((std::string(label) + ":" + names[i]).c_str());
        if (selected) ImGui::SetItemDefaultFocus();
    }
    // Dear ImGui allows EndCombo only after BeginCombo returned true, hence the return above for a
    // closed box.
    ImGui::EndCombo();
    return chosen;
}

void section(const char* title) {
    ImGui::Separator();
    text(TextKind::disabled, "%s", title);
}

// Queues a quit event instead of leaving from here, so the current frame is still drawn to its
// end. Callers set g_exit_action first, so it is in place when the event is handled.
void push_quit_event() {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

// True also guarantees a non-null context, which the callers rely on before they read its fields.
// It tests totals, not the per-frame counters, so the display does not flicker in frames without
// fallbacks.
bool has_interpreter_activity(const GBContext* ctx) {
    return ctx != nullptr &&
           (ctx->dispatch_fallbacks != 0 || ctx->interpreter_entries != 0 || ctx->coverage_gap.recorded != 0);
}

// Needs a non-null context. Only entry 0 is looked at; nothing here searches for the busiest one.
bool top_hotspot_used(const GBContext* ctx) {
    return ctx->hotspots[0].used != 0 && ctx->hotspots[0].entries != 0;
}

// u64 may be a different type of the same width on some platforms, while %llu requires exactly
// this one.
unsigned long long ull(u64 value) { return static_cast<unsigned long long>(value); }

// ---- Menu sections --------------------------------------------------------------

void draw_graphics_section() {
    section("Graphics");
    int window_w = 0;
    int window_h = 0;
    if (g_window != nullptr) SDL_GetWindowSize(g_window, &window_w, &window_h);
    text(TextKind::plain, "Window: %d x %d", window_w, window_h);
    // The factor compares the viewport with a 160 pixel wide picture: a width of 800 shows as
    // 5.00x.
    text(TextKind::plain, "Viewport: %d x %d (%.2fx)", g_game_viewport.w, g_game_viewport.h, g_game_viewport.w / 160.0);

    // The widget edits a copy because the switch itself is left to set_fullscreen_enabled, which
    // should see the old state in g_fullscreen.
    bool fullscreen = g_fullscreen;
    if (checkbox("Fullscreen", &fullscreen)) set_fullscreen_enabled(fullscreen);

    // The clamp only protects the name lookup. The combo gets the raw mode, so a stored 7 previews
    // the name at index 3 but highlights no entry.
    const int mode = std::clamp(static_cast<int>(g_render_scaling_mode), 0, 3);
    const int chosen_mode = combo("Scaling Mode", g_render_scaling_mode_names[mode], g_render_scaling_mode_names, 4,
                                  static_cast<int>(g_render_scaling_mode));
    if (chosen_mode >= 0) {
        g_render_scaling_mode = chosen_mode;
        update_game_viewport();
    }

    // Every stored value other than 1 previews as filter 0.
    const int filter = g_render_filter_mode == 1 ? 1 : 0;
    const int chosen_filter = combo("Scale Filter", g_render_filter_names[filter], g_render_filter_names, 2,
                                    static_cast<int>(g_render_filter_mode));
    if (chosen_filter >= 0) {
        g_render_filter_mode = chosen_filter;
        update_render_filter();
    }

    // Read again after the checkbox, so a switch made in this frame already decides which branch
    // is drawn.
    if (g_fullscreen) {
        text(TextKind::disabled, "Window Size is disabled while fullscreen is active.");
    } else {
        // Scales run from 1 to 8 and names from 0 to 7: scale 5 previews g_scale_names[4], and
        // choosing index 2 stores scale 3.
        const int item = std::clamp(static_cast<int>(g_scale), 1, 8) - 1;
        const int chosen = combo("Window Size", g_scale_names[item], g_scale_names, 8, g_scale - 1);
        if (chosen >= 0) {
            g_scale = chosen + 1;
            apply_window_scale_preset();
        }
    }
}

void draw_runtime_section() {
    section("Runtime");
    bool vsync = g_vsync;
    if (checkbox("V-Sync", &vsync)) {
        g_vsync = vsync;
        // The flag is kept even without a renderer; SDL is told only when there is one.
        if (g_renderer != nullptr) SDL_RenderSetVSync(g_renderer, g_vsync ? 1 : 0);
    }
    // These two flags need no follow-up call, so the widgets write to them directly.
    checkbox("Show Overlay", &g_show_overlay);
    checkbox("Smooth Slow Frames", &g_smooth_lcd_transitions);

    int speed = g_speed_percent;
    if (slider("Speed %", &speed, 10, 500)) {
        g_speed_percent = speed;
        // Each change of speed in this section is paired with a reset of the audio output buffer.
        reset_audio_output_buffer(true);
    }
    if (button("Reset Speed")) {
        g_speed_percent = 100;
        g_max_speed_mode = false;
        reset_audio_output_buffer(true);
    }
    text(TextKind::plain, "Effective Speed: %d%%", effective_speed_percent());
    // Fast forward takes precedence here: with both shortcuts active, only its line is shown.
    if (g_fast_forward_active) {
        text(TextKind::disabled, "Fast forward shortcut is active.");
    } else if (g_max_speed_mode) {
        text(TextKind::disabled, "Max speed shortcut is active.");
    }

    const int palette = std::clamp(static_cast<int>(g_palette_idx), 0, 2);
    const int chosen = combo("Palette", g_palette_names[palette], g_palette_names, 3, static_cast<int>(g_palette_idx));
    if (chosen >= 0) g_palette_idx = chosen;
}

// Compares whole names exactly, so a device listed under a slightly different name counts as
// missing.
bool target_device_listed() {
    return std::find(g_audio_output_devices.begin(), g_audio_output_devices.end(), g_audio_target_device_name) !=
           g_audio_output_devices.end();
}

void draw_output_device_combo() {
    const bool has_target = !g_audio_target_device_name.empty();
    // This pointer may go stale once a choice below changes the string, so it is used only before
    // the list is drawn.
    const char* preview = has_target ? g_audio_target_device_name.c_str() : kSystemDefault;
    const bool open = ImGui::BeginCombo("Output Device", preview);
    note_item("Output Device", preview);
    if (!open) return;
    // Saving and reopening wait until the popup is closed and the loop has ended, so nothing the
    // reopen does to the device list can disturb the iteration.
    bool chosen = false;
    if (ImGui::Selectable(kSystemDefault, !has_target)) {
        g_audio_target_device_name.clear();
        chosen = true;
    }
    note_item((std::string("Output Device:") + kSystemDefault).c_str());
    if (!has_target) ImGui::SetItemDefaultFocus();
    for (size_t i = 0; i < g_audio_output_devices.size(); ++i) {
        const std::string& name = g_audio_output_devices[i];
        const bool selected = has_target && name == g_audio_target_device_name;
        // Two devices may carry the same name; the index gives them separate IDs, though both
        // would be highlighted when that name is the target.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(name.c_str(), selected)) {
            g_audio_target_device_name = name;
            chosen = true;
        }
        ImGui::PopID();
        note_item(("Output Device:" + name).c_str());
        if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
    if (chosen) {
        save_runtime_preferences();
        reopen_audio_output_device(true);
    }
}

// Chooses whether the notice is shown; it pauses nothing itself. Speed 150 gives true, speed 100
// with neither shortcut gives false, and a speed of 0 or below does not count by itself.
bool audio_paused_by_speed() {
    return g_max_speed_mode || g_fast_forward_active || (g_speed_percent > 0 && g_speed_percent != 100);
}

void draw_audio_section() {
    section("Audio");
    bool enabled = g_audio_output_enabled;
    if (checkbox("Enable Audio Output", &enabled)) {
        g_audio_output_enabled = enabled;
        reset_audio_output_buffer(true);
        save_runtime_preferences();
    }
    bool muted = g_audio_muted;
    if (checkbox("Mute", &muted)) {
        set_audio_muted(muted);
        save_runtime_preferences();
    }
    int volume = g_audio_volume_percent;
    if (slider("Master Volume (%)", &volume, 0, 200)) {
        set_audio_volume_percent(volume);
        save_runtime_preferences();
    }
    draw_output_device_combo();
    // Capped while still unsigned, so a huge stored value cannot turn negative in the conversion
    // to int.
    int latency = static_cast<int>(std::min<u32>(g_audio_latency_ms, 1000000u));
    if (slider("Target Audio Latency (ms)", &latency, 20, 250)) {
        // The threshold update takes no argument, so the new latency must be stored before it is
        // called.
        g_audio_latency_ms = static_cast<u32>(latency);
        update_audio_output_thresholds();
        reset_audio_output_buffer(true);
        save_runtime_preferences();
    }
    if (button("Refresh Devices")) refresh_audio_output_devices();
    ImGui::SameLine();
    if (button("Reconnect Audio")) reopen_audio_output_device(true);
    ImGui::SameLine();
    if (button("Clear Audio Buffer")) reset_audio_output_buffer(true);

    const bool has_target = !g_audio_target_device_name.empty();
    text(TextKind::plain, "Requested Output: %s", has_target ? g_audio_target_device_name.c_str() : kSystemDefault);
    text(TextKind::plain, "Active Output: %s",
         g_audio_active_device_name.empty() ? "Unavailable" : g_audio_active_device_name.c_str());
    // Without a requested device there is nothing to miss, so the notice is limited to a named
    // device absent from the list.
    if (has_target && !target_device_listed()) {
        text(TextKind::disabled, "Requested device is unavailable. Using the default output when possible.");
    }
    text(TextKind::plain, "Ring Buffer: %u / %u samples", audio_ring_fill(), GB_AUDIO_RING_FRAMES);
    text(TextKind::plain, "Device: %u Hz, device buffer %u, start %u, low-water %u", g_audio_device_sample_rate,
         g_audio_device_buffer_samples, g_audio_start_threshold, g_audio_low_watermark);
    if (audio_paused_by_speed()) text(TextKind::disabled, "Audio output pauses while Speed %% is not 100.");

    if (button("Reset Audio")) {
        g_audio_output_enabled = true;
        set_audio_muted(false);
        g_audio_latency_ms = 80;
        set_audio_volume_percent(100);
        // The name is emptied before the reopen so that the reopen finds the default requested,
        // and saving comes last so that it sees all the reset values.
        g_audio_target_device_name.clear();
        refresh_audio_output_devices();
        reopen_audio_output_device(true);
        save_runtime_preferences();
    }
}

// Any kind of file counts; a path whose status cannot be read counts as empty.
bool slot_file_present(const char* path) {
    struct stat info;
    return path[0] != '\0' && ::stat(path, &info) == 0;
}

void draw_savestates_section() {
    section("Savestates");
    // Slots are stored as 0 to 9 and shown as 1 to 10: stored slot 0 appears as 1, and moving the
    // slider to 10 stores 9.
    int shown = std::clamp(static_cast<int>(g_savestate_slot), 0, 9) + 1;
    if (slider("Active Slot", &shown, 1, 10)) {
        g_savestate_slot = shown - 1;
        save_runtime_preferences();
    }
    // The buttons read the slot after the slider above, so they act on a slot chosen in the same
    // frame.
    if (button("Save State (F5)")) save_savestate_slot(g_registered_ctx, g_savestate_slot);
    ImGui::SameLine();
    if (button("Load State (F8)")) load_savestate_slot(g_registered_ctx, g_savestate_slot);
    ImGui::SameLine();
    if (button("Delete Slot")) delete_savestate_slot(g_registered_ctx, g_savestate_slot);

    char path[512];
    // Starts out empty so that a path left unfilled shows as unavailable and the slot as empty.
    path[0] = '\0';
    sdl_get_savestate_path(path, g_registered_ctx, g_savestate_slot);
    text(TextKind::plain, "Slot File: %s", path[0] != '\0' ? path : "(unavailable)");
    // The file is checked again in each frame the menu is drawn, so a save or delete shows up
    // without any cached state.
    text(TextKind::plain, "Slot Status: %s", slot_file_present(path) ? "Present" : "Empty");
    if (!g_savestate_status.empty()) text(TextKind::wrapped, "%s", g_savestate_status.c_str());
}

void draw_controls_section() {
    section("Controls");
    if (g_controller != nullptr) {
        text(TextKind::plain, "Detected Controller: %s", g_controller_name.c_str());
        text(TextKind::disabled, "Profile: %s", controller_type_name(g_controller_type));
    } else {
        text(TextKind::disabled, "No controller detected.");
    }
    // The four editors share two tables. Each pair covers one table in two ranges that meet at
    // kGameplayActions, so no action appears twice for a device.
    render_binding_editor("Keyboard Gameplay", GB_CAPTURE_KEYBOARD, g_keyboard_bindings, 0, kGameplayActions);
    ImGui::Spacing();
    render_binding_editor("Controller Gameplay", GB_CAPTURE_CONTROLLER, g_controller_bindings, 0, kGameplayActions);
    ImGui::Spacing();
    render_binding_editor("Keyboard Shortcuts", GB_CAPTURE_KEYBOARD, g_keyboard_bindings, kGameplayActions,
                          GB_INPUT_ACTION_COUNT);
    ImGui::Spacing();
    render_binding_editor("Controller Shortcuts", GB_CAPTURE_CONTROLLER, g_controller_bindings, kGameplayActions,
                          GB_INPUT_ACTION_COUNT);

    // Drawn after the editors, so a capture started by a click above is announced in the same
    // frame.
    if (g_binding_capture_active) {
        ImGui::Separator();
        const int action = std::clamp(static_cast<int>(g_binding_capture_action), 0, GB_INPUT_ACTION_COUNT - 1);
        text(TextKind::disabled, "Waiting for %s input for %s slot %d",
             g_binding_capture_device == GB_CAPTURE_CONTROLLER ? "controller" : "keyboard",
             g_input_action_names[action], g_binding_capture_slot + 1);
        if (button("Cancel Capture")) cancel_binding_capture();
    }
    if (button("Reset Controls")) {
        set_default_input_bindings();
        // Recomputes the joypad at once, so its state does not go on reflecting keys held under
        // the old bindings.
        update_effective_joypad_state();
        save_runtime_preferences();
    }
    text(TextKind::disabled,
         "Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.");
    bullet_line("Guide / Home: Settings Menu");
    bullet_line("Escape: Settings Menu");
}

void draw_interpreter_section(const GBContext* ctx) {
    // Also the null check for everything below.
    if (!has_interpreter_activity(ctx)) return;
    section("Interpreter Fallback");
    text(TextKind::plain, "Frame Fallbacks: %u", ctx->frame_fallbacks);
    text(TextKind::plain, "Interp Entries: %llu", ull(ctx->interpreter_entries));
    text(TextKind::plain, "Total Fallbacks: %llu", ull(ctx->dispatch_fallbacks));
    text(TextKind::plain, "Interp Instr: frame %llu total %llu", ull(ctx->frame_interpreter_instructions),
         ull(ctx->interpreter_instructions));
    text(TextKind::plain, "Interp Cycles: frame %llu total %llu", ull(ctx->frame_interpreter_cycles),
         ull(ctx->interpreter_cycles));
    if (top_hotspot_used(ctx)) {
        const GBInterpreterHotspot& top = ctx->hotspots[0];
        // Both parts are hexadecimal: bank 1 and address 0x4000 print as 001:4000.
        text(TextKind::plain, "Top Hotspot: %03X:%04X", top.bank, top.address);
        text(TextKind::plain, "Hits %llu Instr %llu Cycles %llu", ull(top.entries), ull(top.instructions),
             ull(top.cycles));
    }
    if (ctx->coverage_gap.recorded != 0) {
        text(TextKind::plain, "Coverage Gap: %02X at %03X:%04X", ctx->coverage_gap.opcode, ctx->coverage_gap.bank,
             ctx->coverage_gap.address);
    }
}

void reset_display() {
    // The functions called further down take no scale, mode or filter argument, so the new values
    // are stored before them.
    g_scale = 5;
    g_speed_percent = 100;
    g_palette_idx = 0;
    g_smooth_lcd_transitions = true;
    g_vsync = false;
    if (g_renderer != nullptr) SDL_RenderSetVSync(g_renderer, 0);
    g_show_overlay = false;
    g_max_speed_mode = false;
    g_render_scaling_mode = 0;
    g_render_filter_mode = 0;
    update_render_filter();
    if (g_window != nullptr) {
        if (g_fullscreen) {
            set_fullscreen_enabled(false);
            // Tested again because the switch may not have taken effect. If fullscreen remains,
            // only the viport is recomputed for the new scaling mode; otherwise the window takes
            // the reset scale.
            if (g_fullscreen) update_game_viewport();
            else apply_window_scale_preset();
        } else {
            apply_window_scale_preset();
        }
    } else {
        g_fullscreen = false;
    }
    // Needed because the speed settings were changed above.
    reset_audio_output_buffer(true);
}

void draw_foot() {
    ImGui::Separator();
    const int n = g_launcher_return_enabled ? 3 : 2;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The buttons share the row equally after the gaps are taken off: with 640 available, a
    // spacing of 20 and three buttons, each gets (640 - 40) / 3 = 200.
    const float width = (ImGui::GetContentRegionAvail().x - (n - 1) * spacing) / n;
    const ImVec2 size(width, 0.0f);
    if (button("Reset Display", size)) reset_display();
    if (g_launcher_return_enabled) {
        ImGui::SameLine();
        if (button("Return to Launcher", size)) {
            // Set before the event is queued; 1 marks a return to the launcher and 0 a plain quit.
            g_exit_action = 1;
            push_quit_event();
        }
    }
    ImGui::SameLine();
    if (button("Quit", size)) {
        g_exit_action = 0;
        push_quit_event();
    }
}

void draw_menu(float s) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::SetNextWindowBgAlpha(0.96f);
    // Six style values are pushed from here on, and the PopStyleVar(6) at the end must match that
    // count.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f * s, 16.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f * s, 10.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f * s, 10.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 18.0f * s);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Corvane", &g_show_menu, flags)) {
        text(TextKind::plain, "Corvane");
        text(TextKind::disabled, "Settings");
        ImGui::SameLine();
        // The rest of the menu is still drawn in this frame; it disappears in the next.
        if (button("Resume")) g_show_menu = false;
        ImGui::Separator();
        text(TextKind::wrapped, "Toggle menu: %s", "Guide / Home: Settings Menu");
        text(TextKind::wrapped, "Escape also opens or closes the menu.");
        ImGui::Separator();

        // Rows kept free below the scroll area so that the foot buttons stay in view. With 700
        // left and a row height of 40, the area gets 700 - 120 = 580, or 548 when the launcher
        // button is enabled.
        const float foot_rows = g_launcher_return_enabled ? 3.8f : 3.0f;
        const float height = ImGui::GetContentRegionAvail().y - foot_rows * ImGui::GetFrameHeightWithSpacing();
        ImGui::BeginChild("SettingsScroll", ImVec2(0.0f, height), false, 0);
        text(TextKind::plain, "Performance: %.1f FPS", io.Framerate);
        draw_graphics_section();
        draw_runtime_section();
        draw_audio_section();
        draw_savestates_section();
        draw_controls_section();
        draw_interpreter_section(g_registered_ctx);
        // Dear ImGui requires EndChild and End whatever BeginChild and Begin returned.
        ImGui::EndChild();
        // After EndChild the whole child counts as the last item, so this reports the rectangle of
        // the scroll area.
        note_item("SettingsScroll");
        draw_foot();
    }
    ImGui::End();
    ImGui::PopStyleVar(6);
}

void draw_overlay() {
    // Set in every frame, which pins the overlay to the corner although its flags do not forbid
    // moving.
    ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f));
    ImGui::SetNextWindowBgAlpha(0.35f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("Overlay", nullptr, flags)) {
        // Runs before the audio summary is read further down, so the ring figures are brought up
        // to date first.
        update_audio_stats_from_ring();
        text(TextKind::plain, "FPS: %.1f", ImGui::GetIO().Framerate);
        text(TextKind::plain, "%s", "Press ESC for Menu");
        text(TextKind::plain, "%s", "Use F1 or a shortcut binding for Overlay");
        const int mode = std::clamp(static_cast<int>(g_render_scaling_mode), 0, 3);
        text(TextKind::plain, "Viewport: %d x %d (%s)", g_game_viewport.w, g_game_viewport.h,
             g_render_scaling_mode_names[mode]);
        // Guards the divisions below. Until a frame has been timed, the audio and interpreter
        // lines are left out too.
        if (g_timing_frame_count > 0) {
            // The totals become averages per frame: 250 ms over 50 frames prints as 5.0ms.
            const double frames = static_cast<double>(g_timing_frame_count);
            text(TextKind::plain, "Render: %.1fms, VSync: %.1fms", g_timing_render_total / frames,
                 g_timing_vsync_total / frames);
            text(TextKind::plain, "Upload: %.2f Compose: %.2f Present: %.2f", g_last_timing.upload_ms,
                 g_last_timing.compose_ms, g_last_timing.present_ms);
            const u64 underruns = g_audio_underruns.load(std::memory_order_acquire);
            // The counter has 64 bits and the format 32, so large counts stop at the maximum
            // instead of wrapping round to a small number.
            text(TextKind::plain, "AudioBuf: %u/%u, Underruns:%u", audio_ring_fill(), GB_AUDIO_RING_FRAMES,
                 static_cast<unsigned>(std::min<u64>(underruns, 0xFFFFFFFFull)));
            text(TextKind::plain, "Smooth Slow Frames: %s", g_smooth_lcd_transitions ? "On" : "Off");
            text(TextKind::plain, "%s", audio_stats_get_summary());
            const GBContext* ctx = g_registered_ctx;
            if (has_interpreter_activity(ctx)) {
                ImGui::Separator();
                text(TextKind::plain, "Interp: frame %u total %llu entries %llu", ctx->frame_fallbacks,
                     ull(ctx->dispatch_fallbacks), ull(ctx->interpreter_entries));
                if (top_hotspot_used(ctx)) {
                    const GBInterpreterHotspot& top = ctx->hotspots[0];
                    text(TextKind::plain, "Hotspot: %03X:%04X (%llu hits)", top.bank, top.address, ull(top.entries));
                }
            }
        }
    }
    ImGui::End();
}

void draw_port_panel() {
    const GBPortFrame& frame = g_port_frame;
    // Width and height are divisors below, so a frame with either at zero is dropped here.
    if (!g_port_frame_valid || frame.panel_kind != 3 || frame.width == 0 || frame.height == 0 ||
        frame.item_count == 0) {
        return;
    }
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Each axis is scaled on its own, so the panel fills the display even if the proportions
    // differ. A frame 160 wide on a display 800 wide gives 5, and x = 10 lands at 50.
    const float sx = display.x / static_cast<float>(frame.width);
    const float sy = display.y / static_cast<float>(frame.height);
    // The foreground list is drawn over all windows, so the panel covers the menu and the overlay
    // where they meet.
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    // Bounds the loop whatever count the frame carries; items past the first 128 are not drawn.
    const u64 count = std::min<u64>(frame.item_count, 128);
    for (u64 i = 0; i < count; ++i) {
        const GBPortFrameItem& item = frame.items[i];
        // Reversing the bytes moves red to the lowest one: 0xFF8000C0 becomes 0xC00080FF.
        const ImU32 colour = SDL_Swap32(item.color);  // RGBA -> Dear ImGui's ABGR
        const ImVec2 at(item.x * sx, item.y * sy);
        // Kind 1 is text and kind 0 a filled rectangle; items of other kinds are skipped.
        if (item.kind == 1) {
            // The item's text may fill its array without a terminator, so the copy has one byte
            // more to hold it.
            char text[sizeof(item.text) + 1];
            std::memcpy(text, item.text, sizeof(item.text));
            text[sizeof(item.text)] = '\0';
            draw->AddText(at, colour, text);
        } else if (item.kind == 0) {
            // The far corner is summed in frame units and then scaled. The corner radius stays at
            // 10 display units whatever the scale.
            draw->AddRectFilled(at, ImVec2((item.x + item.w) * sx, (item.y + item.h) * sy), colour, 10.0f);
        }
    }
}

}  // namespace

// Takes 720 on the shorter side as scale 1. A display of 1920 x 1080 gives 1.5, limited to 1.25,
// and a shorter side of 600 gives 0.83, raised to 0.95.
float menu_font_scale(float display_width, float display_height) {
    const float smaller = std::min(display_width, display_height);
    // Written as a negation so that a NaN is caught along with zero and negative sizes.
    if (!(smaller > 0.0f)) return 1.0f;
    return std::clamp(smaller / 720.0f, 0.95f, 1.25f);
}

// Below 720 each slot has its own line, and its button takes what Clear and one gap leave: 600
// with a clear width of 80 and a spacing of 10 gives 510. Otherwise the name gets 26% and two
// slots share the rest: 1000 gives a column of 260 and buttons of (1000 - 260 - 160 - 40) / 2 =
// 270. The wide formula is fixed to two slots per row.
GBBindingEditorLayout binding_editor_layout(float available, float clear_width, float spacing) {
    if (available < 720.0f) {
        return GBBindingEditorLayout{false, 0.0f, std::max(120.0f, available - clear_width - spacing)};
    }
    const float column = 0.26f * available;
    const float width = (available - column - 2.0f * clear_width - 4.0f * spacing) / 2.0f;
    return GBBindingEditorLayout{true, column, std::max(120.0f, width)};
}

void render_binding_editor(const char* title, GBBindingCaptureDevice device, GBInputBinding table[][GB_BINDING_SLOTS],
                           int first, int end) {
    text(TextKind::disabled, "%s", title);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float available = ImGui::GetContentRegionAvail().x;
    // Limits the range to valid actions, since it indexes both the name list and the binding
    // table.
    first = std::max(first, 0);
    end = std::min(end, static_cast<int>(GB_INPUT_ACTION_COUNT));
    for (int action = first; action < end; ++action) {
        // Title, action and slot together form the ID. The Clear label repeats on every slot, and
        // the same actions appear in the keyboard and controller editors, so without all three the
        // buttons would collide.
        ImGui::PushID(title);
        ImGui::PushID(action);
        text(TextKind::plain, "%s", g_input_action_names[action]);
        const float clear_width = 2.0f * style.FramePadding.x + ImGui::CalcTextSize("Clear").x + 12.0f;
        const GBBindingEditorLayout layout = binding_editor_layout(available, clear_width, style.ItemSpacing.x);
        for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot) {
            if (layout.wide) {
                // The first slot jumps to a fixed column so that the rows line up however long the
                // action names are.
                if (slot == 0) ImGui::SameLine(layout.slot_x);
                else ImGui::SameLine();
            }
            // All four values must match, so only the slot being captured shows the prompt.
            const bool capturing = g_binding_capture_active && g_binding_capture_device == device &&
                                   g_binding_capture_action == action && g_binding_capture_slot == slot;
            const std::string label = capturing ? "Press Input..." : binding_display_label(table[action][slot]);
            // Built from the title, configuration name and slot, not from the visible label, so
            // the key stays the same when the binding changes.
            const std::string key = std::string(title) + ":" + input_action_config_name(static_cast<u32>(action)) +
                                    ":" + std::to_string(slot);
            ImGui::PushID(slot);
            if (ImGui::Button(label.c_str(), ImVec2(layout.button_width, 0.0f))) {
                // Nothing is bound here; the click only records which slot is waiting. Clicking
                // another slot during a capture moves the capture there.
                g_binding_capture_active = true;
                g_binding_capture_device = device;
                g_binding_capture_action = action;
                g_binding_capture_slot = slot;
            }
            note_item(key.c_str(), label.c_str());
            ImGui::SameLine();
            if (ImGui::Button("Clear", ImVec2(clear_width, 0.0f))) {
                // Clearing assigns an empty binding through the common function instead of writing
                // to the table.
                assign_binding_slot(device, action, slot, GBInputBinding{GB_BINDING_NONE, 0});
            }
            note_item((key + ":Clear").c_str());
            ImGui::PopID();
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

void draw_menu_overlay_and_port_panel() {
    ImGuiIO& io = ImGui::GetIO();
    const float s = menu_font_scale(io.DisplaySize.x, io.DisplaySize.y);
    // Set before any window is begun, so all text and sizes measured in this frame use the same
    // scale.
    io.FontGlobalScale = s;
    // The menu takes precedence: the overlay is hidden while it is open, but its flag is kept and
    // it returns afterwards.
    if (g_show_menu) {
        draw_menu(s);
    } else if (g_show_overlay) {
        draw_overlay();
    }
    draw_port_panel();
    // Tells the observer that the frame's list is complete, even when nothing was drawn.
    if (g_menu_item_observer != nullptr) g_menu_item_observer(nullptr, nullptr, 0.0f, 0.0f, 0.0f, 0.0f);
}

void clear_port_frame() {
    std::memset(&g_port_frame, 0, sizeof(g_port_frame));
    g_port_frame_valid = false;
}
