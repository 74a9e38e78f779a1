// Preferences. This build keeps the settings for the run only: loading sets the
// defaults (with the controller migration rule), and no file is read or written
// because no preferences path is formed.
#include "platform/preferences.h"

#include "platform/audio_output.h"
#include "platform/input.h"
#include "platform/pacing.h"
#include "platform/persistence.h"

void load_runtime_preferences() {
    g_audio_output_enabled = true;
    g_audio_muted = false;
    g_audio_latency_ms = 80;
    g_audio_volume_percent = 100;
    g_audio_target_device_name.clear();
    set_default_input_bindings();
    g_savestate_slot = 0;
    g_savestate_status.clear();
    g_max_speed_mode = false;
    // No controller line for toggle_port_ui was read, so a right-stick click on
    // the menu's second controller slot is dropped.
    GBInputBinding& menu_slot = g_controller_bindings[GB_INPUT_TOGGLE_MENU][1];
    if (menu_slot.kind == GB_BINDING_BUTTON && menu_slot.code == 8) menu_slot = {GB_BINDING_NONE, 0};
    update_effective_joypad_state();
}

void save_runtime_preferences() {
    const std::string path = runtime_preferences_path();
    if (path.empty()) return;
}

std::string runtime_preferences_path() { return std::string(); }
