// Input actions: binding tables, pressed state, the effective joypad bytes, the
// shortcut edges and binding capture.
#include "platform/input.h"

#include <cstring>

#include "core/context.h"
#include "core/io_regs.h"
#include "core/joypad.h"
#include "diag/port_module.h"
#include "platform/audio_output.h"
#include "platform/input_script.h"
#include "platform/menu.h"
#include "platform/pacing.h"
#include "platform/persistence.h"
#include "platform/preferences.h"

// Turns key, controller button and axis events into the Game Boy joypad bytes, host shortcuts and
// events for the port module. An event first marks the binding slots it matches as pressed or
// released; after_binding_update then rebuilds the joypad bytes, fires shortcuts at the moment
// they go down and offers new presses to the port, or else raises the joypad interrupt. Joypad
// bytes are active low: 0xFF means nothing pressed and a cleared bit means pressed. Handlers read
// the old bytes before that update, since presses are found by comparing old with new. Binding
// capture changes the tables through assign_binding_slot.
GBInputBinding g_keyboard_bindings[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
GBInputBinding g_controller_bindings[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
// Pressed state is kept per slot, so letting go of one input does not release an action that the
// other slot still holds.
bool g_keyboard_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
bool g_controller_button_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
// Derived from g_controller_axis_values by update_controller_axis_binding_state, unlike the key
// and button tables, which the events write directly.
bool g_controller_axis_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
i16 g_controller_axis_values[GB_CONTROLLER_AXES];
// Last seen level of each shortcut action, compared with the current level to find the moment it
// goes down.
bool g_runtime_action_pressed[GB_INPUT_ACTION_COUNT];
// What the bindings alone hold. Scripted presses stay out of these two bytes, so the input
// recording, which reads them, does not record a running script.
u8 g_manual_joypad_dpad = 0xFF;
u8 g_manual_joypad_buttons = 0xFF;
bool g_binding_capture_active = false;
GBBindingCaptureDevice g_binding_capture_device = GB_CAPTURE_NONE;
// Target of the capture; it counts only while g_binding_capture_active is set.
i32 g_binding_capture_action = 0;
i32 g_binding_capture_slot = 0;
bool g_port_input_captured = false;

const char* const g_input_action_names[GB_INPUT_ACTION_COUNT] = {
    "Right", "Left", "Up", "Down", "Game Boy A", "Game Boy B", "Select", "Start",
    "Fast Forward (Hold)", "Toggle Max Speed", "Save State", "Load State",
    "Previous State Slot", "Next State Slot", "Toggle Overlay", "Toggle Mute", "Toggle Menu",
    "Toggle Game Panel",
};

namespace {

// Spellings for input_action_config_name and parse_input_action_name, in enum order. A new action
// needs its name here: a shorter list would leave a null pointer at the end, which the strcmp in
// the parser would then read.
const char* const kConfigNames[GB_INPUT_ACTION_COUNT] = {
    "right", "left", "up", "down", "a", "b", "select", "start", "fast_forward",
    "toggle_max_speed", "save_state", "load_state", "previous_state_slot", "next_state_slot",
    "toggle_overlay", "toggle_mute", "toggle_menu", "toggle_port_ui",
};

// An axis counts as pressed from this distance in either direction: 16000 and -16000 are pressed,
// 15999 and -15999 are not.
constexpr int kAxisThreshold = 16000;

bool action_held(int action) {
    for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot) {
        if (g_keyboard_binding_pressed[action][slot] ||
            g_controller_button_binding_pressed[action][slot] ||
            g_controller_axis_binding_pressed[action][slot]) {
            return true;
        }
    }
    return false;
}

GBInputBinding key(u16 scancode) { return {GB_BINDING_KEY, scancode}; }
GBInputBinding button(u16 code) { return {GB_BINDING_BUTTON, code}; }
GBInputBinding axis_pos(u16 code) { return {GB_BINDING_AXIS_POSITIVE, code}; }
GBInputBinding axis_neg(u16 code) { return {GB_BINDING_AXIS_NEGATIVE, code}; }
constexpr GBInputBinding kNone{GB_BINDING_NONE, 0};

// Runs once per press, from update_runtime_action_state. Fast Forward lands in the default branch
// because it acts for as long as it is held.
void perform_shortcut(GBContext* ctx, int action) {
    switch (action) {
        case GB_INPUT_TOGGLE_MAX_SPEED: g_max_speed_mode = !g_max_speed_mode; break;
        case GB_INPUT_SAVE_STATE: save_savestate_slot(ctx, g_savestate_slot); break;
        case GB_INPUT_LOAD_STATE: load_savestate_slot(ctx, g_savestate_slot); break;
        case GB_INPUT_PREVIOUS_STATE_SLOT:
        case GB_INPUT_NEXT_STATE_SLOT:
            // Slots run from 0 to 9 and wrap. Going back adds 9 instead of subtracting 1, which
            // keeps the remainder from turning negative: from slot 0, (0 + 9) % 10 gives 9.
            g_savestate_slot = action == GB_INPUT_NEXT_STATE_SLOT ? (g_savestate_slot + 1) % 10
                                                                  : (g_savestate_slot + 9) % 10;
            set_savestate_status_text_selected_slot(g_savestate_slot);
            save_runtime_preferences();
            break;
        case GB_INPUT_TOGGLE_OVERLAY: g_show_overlay = !g_show_overlay; break;
        case GB_INPUT_TOGGLE_MUTE:
            set_audio_muted(!g_audio_muted);
            save_runtime_preferences();
            break;
        case GB_INPUT_TOGGLE_MENU: g_show_menu = !g_show_menu; break;
        case GB_INPUT_TOGGLE_PORT_UI: send_port_input_event(ctx, GB_PORT_CODE_TOGGLE_PANEL); break;
        default: break;
    }
}

// The joypad as the bindings and the script hold it, whether or not the port
// takes it from the cartridge: the bytes before and after an event compare these.
u8 live_joypad_dpad() { return static_cast<u8>(g_manual_joypad_dpad & g_script_joypad_dpad); }
u8 live_joypad_buttons() { return static_cast<u8>(g_manual_joypad_buttons & g_script_joypad_buttons); }

// Shared tail of every binding update: joypad bytes, shortcuts, port, interrupt.
void after_binding_update(GBContext* ctx, u8 p1, u8 old_dpad, u8 old_buttons, bool may_interrupt) {
    // The joypad bytes come first, because the port dispatch compares them with the old ones and
    // the interrupt check reads them.
    update_effective_joypad_state();
    update_runtime_action_state(ctx);
    // This may also flip g_port_input_captured and rebuild the effective bytes, so the interrupt
    // check reads g_joypad_dpad and g_joypad_buttons only after it.
    const bool port_took = dispatch_captured_port_input(ctx, old_dpad, old_buttons);
    if (may_interrupt && !port_took) {
        // The old bytes come from the live state, not from the blanked one. A button held
        // throughout a capture is therefore not taken for a new press when the capture ends.
        raise_joypad_interrupt_on_press(ctx, p1, old_dpad, old_buttons, g_joypad_dpad,
                                        g_joypad_buttons);
    }
}

}  // namespace

const char* input_action_config_name(u32 action) {
    return action < GB_INPUT_ACTION_COUNT ? kConfigNames[action] : "unknown";
}

// Exact, case-sensitive match. A null out only checks the name, and a failed lookup leaves *out
// untouched.
bool parse_input_action_name(const char* name, GBInputAction* out) {
    if (name == nullptr) return false;
    for (u32 i = 0; i < GB_INPUT_ACTION_COUNT; ++i) {
        if (std::strcmp(name, kConfigNames[i]) == 0) {
            if (out != nullptr) *out = static_cast<GBInputAction>(i);
            return true;
        }
    }
    return false;
}

void set_default_input_bindings() {
    // Rows follow GBInputAction; the numbers are SDL scancodes, button indexes or axis indexes,
    // depending on the helper around them.
    const GBInputBinding keyboard[GB_INPUT_ACTION_COUNT][2] = {
        {key(79), key(7)},   {key(80), key(4)},   {key(82), key(26)}, {key(81), key(22)},
        {key(29), key(13)},  {key(27), key(14)},  {key(42), key(229)}, {key(40), kNone},
        {key(43), kNone},    {key(53), kNone},    {key(62), kNone},   {key(65), kNone},
        {key(63), kNone},    {key(64), kNone},    {key(58), kNone},   {key(16), kNone},
        {key(67), kNone},    {key(59), kNone},
    };
    const GBInputBinding controller[GB_INPUT_ACTION_COUNT][2] = {
        {button(14), axis_pos(0)}, {button(13), axis_neg(0)}, {button(11), axis_neg(1)},
        {button(12), axis_pos(1)}, {button(1), button(10)},   {button(0), button(9)},
        {button(4), kNone},        {button(6), kNone},        {axis_pos(5), kNone},
        {axis_pos(4), kNone},      {button(2), kNone},        {button(3), kNone},
        {kNone, kNone},            {kNone, kNone},            {kNone, kNone},
        {kNone, kNone},            {button(7), kNone},        {button(8), kNone},
    };
    // The tables are copied as raw bytes, so the inner size 2 above has to stay equal to
    // GB_BINDING_SLOTS. With another slot count the rows would land in the wrong places.
    std::memcpy(g_keyboard_bindings, keyboard, sizeof(keyboard));
    std::memcpy(g_controller_bindings, controller, sizeof(controller));
    // Held state belongs to the old bindings. The later release might match no slot any more and
    // leave an action stuck.
    std::memset(g_keyboard_binding_pressed, 0, sizeof(g_keyboard_binding_pressed));
    std::memset(g_controller_button_binding_pressed, 0, sizeof(g_controller_button_binding_pressed));
    std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
    std::memset(g_runtime_action_pressed, 0, sizeof(g_runtime_action_pressed));
    std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    g_fast_forward_active = false;
}

void update_effective_joypad_state() {
    u8 dpad = 0xFF;
    u8 buttons = 0xFF;
    for (int action = GB_INPUT_RIGHT; action <= GB_INPUT_START; ++action) {
        if (!action_held(action)) continue;
        // For directions the action number is the bit number; for buttons it is the distance from
        // GB_INPUT_A. Holding Start (7) clears bit 7 - 4 = 3 and gives 0xF7.
        if (action <= GB_INPUT_DOWN) dpad = static_cast<u8>(dpad & ~(1u << action));
        else buttons = static_cast<u8>(buttons & ~(1u << (action - GB_INPUT_A)));
    }
    g_manual_joypad_dpad = dpad;
    g_manual_joypad_buttons = buttons;
    // The cartridge sees no input while the port takes it.
    g_joypad_dpad = g_port_input_captured ? 0xFF : live_joypad_dpad();
    g_joypad_buttons = g_port_input_captured ? 0xFF : live_joypad_buttons();
}

void update_runtime_action_state(GBContext* ctx) {
    // Read before the loop, because the shortcuts and the fast forward flag below can change the
    // speed.
    const int speed_before = effective_speed_percent();
    for (int action = GB_INPUT_FAST_FORWARD; action < GB_INPUT_ACTION_COUNT; ++action) {
        const bool held = action_held(action);
        if (held && !g_runtime_action_pressed[action]) {
            // The panel toggle goes to the context's port module, so without a context it is
            // skipped, though its level is still recorded.
            if (action != GB_INPUT_TOGGLE_PORT_UI || ctx != nullptr) perform_shortcut(ctx, action);
        }
        // Stored after the test, so a held input fires once and must be let go before it can fire
        // again.
        g_runtime_action_pressed[action] = held;
    }
    g_fast_forward_active = g_runtime_action_pressed[GB_INPUT_FAST_FORWARD];
    if (effective_speed_percent() != speed_before) reset_audio_output_buffer(true);
}

void send_port_input_event(GBContext* ctx, u32 code) {
    const GBPortInputEvent event{code, 1};
    gbrt_port_input(ctx, &event);
}

bool refresh_port_input_capture(GBContext* ctx) {
    const bool captured = ctx != nullptr && gbrt_port_snapshot(ctx).capture_input == 1;
    // A rebuild is needed only when the answer flips. The effective bytes then switch between 0xFF
    // and the live state at once, without waiting for another input event.
    if (captured != g_port_input_captured) {
        g_port_input_captured = captured;
        update_effective_joypad_state();
    }
    return captured;
}

bool dispatch_captured_port_input(GBContext* ctx, u8 old_dpad, u8 old_buttons) {
    if (!refresh_port_input_capture(ctx)) return false;
    // Lines released before the event and pressed now, with the port's codes.
    struct Line {
        u8 before;
        u8 now;
        u8 bit;
        u32 code;
    };
    const u8 dpad = live_joypad_dpad();
    const u8 buttons = live_joypad_buttons();
    // Bits follow the joypad byte layout. Select and Start have no entry, so pressing them sends
    // no event.
    const Line lines[] = {
        {old_dpad, dpad, 0x01, GB_PORT_CODE_RIGHT},    {old_dpad, dpad, 0x02, GB_PORT_CODE_LEFT},
        {old_dpad, dpad, 0x04, GB_PORT_CODE_UP},       {old_dpad, dpad, 0x08, GB_PORT_CODE_DOWN},
        {old_buttons, buttons, 0x01, GB_PORT_CODE_A},  {old_buttons, buttons, 0x02, GB_PORT_CODE_B},
    };
    for (const Line& line : lines) {
        // When Right goes down, 0xFF becomes 0xFE: bit 0x01 was set before and is clear now, so
        // GB_PORT_CODE_RIGHT is sent. A held line or a release sends nothing.
        if ((line.before & line.bit) != 0 && (line.now & line.bit) == 0) send_port_input_event(ctx, line.code);
    }
    // True even if no line was newly pressed, which tells the caller to leave the interrupt alone.
    return true;
}

// Recomputes all slots from the stored positions, so a stick thrown from one side to the other
// releases one direction and presses the opposite in the same pass.
void update_controller_axis_binding_state() {
    for (int action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
        for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot) {
            const GBInputBinding& b = g_controller_bindings[action][slot];
            // A code outside the stored axes reads as centred. A button code may also be a valid
            // index here, but the kind tests below ignore its value.
            const int value = b.code < GB_CONTROLLER_AXES ? g_controller_axis_values[b.code] : 0;
            bool pressed = false;
            if (b.kind == GB_BINDING_AXIS_POSITIVE) pressed = value > kAxisThreshold - 1;
            else if (b.kind == GB_BINDING_AXIS_NEGATIVE) pressed = value < -(kAxisThreshold - 1);
            g_controller_axis_binding_pressed[action][slot] = pressed;
        }
    }
}

void raise_joypad_interrupt_on_press(GBContext* ctx, u8 p1, u8 old_dpad, u8 old_buttons,
                                     u8 new_dpad, u8 new_buttons) {
    if (ctx == nullptr || ctx->io == nullptr) return;
    // Both bytes are active low, so old & ~new keeps the lines that just went down: 0xFF to 0xFE
    // gives 0x01, while a release from 0xFE to 0xFF gives 0.
    const bool dpad_pressed = (old_dpad & ~new_dpad & 0x0F) != 0;
    const bool button_pressed = (old_buttons & ~new_buttons & 0x0F) != 0;
    // In P1 a select bit of 0 means selected: bit 4 for the d-pad, bit 5 for the buttons. A press
    // in a group that is not selected raises nothing.
    if (((p1 & 0x10) == 0 && dpad_pressed) || ((p1 & 0x20) == 0 && button_pressed)) {
        // Bit 4 of IF is the joypad request. It is merged in so that other pending requests
        // survive.
        ctx->io[GB_IO_IF] = static_cast<u8>(ctx->io[GB_IO_IF] | 0x10);
        ctx->halted = 0;
    }
}

namespace {

// Every slot bound to this kind and code takes the new pressed state.
void press_matching_slots(const GBInputBinding (&bindings)[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS],
                          bool (&pressed)[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS], u32 kind, u16 code, bool down) {
    for (int action = 0; action < GB_INPUT_ACTION_COUNT; ++action) {
        for (int slot = 0; slot < GB_BINDING_SLOTS; ++slot) {
            const GBInputBinding& b = bindings[action][slot];
            // Kind and code must both match, since the number ranges of keys, buttons and axes
            // overlap. The search goes on after a hit because one input may serve several actions.
            if (b.kind == kind && b.code == code) pressed[action][slot] = down;
        }
    }
}

}  // namespace

void handle_key_binding_event(GBContext* ctx, const SDL_KeyboardEvent& event, u8 p1) {
    const u8 old_dpad = live_joypad_dpad();
    const u8 old_buttons = live_joypad_buttons();
    const bool down = event.type == SDL_KEYDOWN;
    press_matching_slots(g_keyboard_bindings, g_keyboard_binding_pressed, GB_BINDING_KEY,
                         static_cast<u16>(event.keysym.scancode), down);
    if (down && event.repeat != 0) {
        // A repeat never fires a shortcut: when its press was not seen (a binding
        // capture took it), the level is taken as already held.
        for (int action = GB_INPUT_FAST_FORWARD; action < GB_INPUT_ACTION_COUNT; ++action) {
            // Marking the level as held before after_binding_update hides the edge from
            // update_runtime_action_state. Fast Forward still takes effect, because it follows the
            // level.
            if (action_held(action)) g_runtime_action_pressed[action] = true;
        }
    }
    // A repeat raises no joypad interrupt.
    after_binding_update(ctx, p1, old_dpad, old_buttons, down && event.repeat == 0);
}

void handle_controller_button_event(GBContext* ctx, const SDL_ControllerButtonEvent& event, u8 p1) {
    const u8 old_dpad = live_joypad_dpad();
    const u8 old_buttons = live_joypad_buttons();
    const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
    press_matching_slots(g_controller_bindings, g_controller_button_binding_pressed, GB_BINDING_BUTTON,
                         event.button, down);
    after_binding_update(ctx, p1, old_dpad, old_buttons, down);
}

void handle_controller_axis_event(GBContext* ctx, const SDL_ControllerAxisEvent& event, u8 p1) {
    const u8 old_dpad = live_joypad_dpad();
    const u8 old_buttons = live_joypad_buttons();
    if (event.axis < GB_CONTROLLER_AXES) g_controller_axis_values[event.axis] = event.value;
    update_controller_axis_binding_state();
    // Interrupts are allowed for every motion, since jitter beyond the threshold changes no
    // pressed flag and so leaves no edge to report.
    after_binding_update(ctx, p1, old_dpad, old_buttons, true);
}

void handle_controller_axis_release(GBContext* ctx, const SDL_ControllerAxisEvent& event, u8 p1) {
    if (event.axis >= GB_CONTROLLER_AXES) return;
    // A value past the threshold on a side the axis was not already past is a
    // new press: it counts as the centre, which only releases.
    const int before = g_controller_axis_values[event.axis];
    // From 20000 to 25000 is no new press and passes unchanged. From 20000 to -20000 is one on the
    // negative side, so 0 is passed on: the positive binding is released and the negative one is
    // not pressed.
    const bool new_press = (event.value >= kAxisThreshold && before < kAxisThreshold) ||
                           (event.value <= -kAxisThreshold && before > -kAxisThreshold);
    SDL_ControllerAxisEvent release = event;
    if (new_press) release.value = 0;
    handle_controller_axis_event(ctx, release, p1);
}

void commit_binding_capture(GBInputBinding binding) {
    if (g_binding_capture_active) {
        assign_binding_slot(g_binding_capture_device, g_binding_capture_action,
                            g_binding_capture_slot, binding);
    }
    // Comes after the assignment, which still needs the device and slot that this clears.
    cancel_binding_capture();
}

void cancel_binding_capture() {
    g_binding_capture_active = false;
    g_binding_capture_device = GB_CAPTURE_NONE;
    g_binding_capture_slot = 0;
}

void assign_binding_slot(GBBindingCaptureDevice device, int action, int slot, GBInputBinding binding) {
    if (action >= 0 && action < GB_INPUT_ACTION_COUNT && slot >= 0 && slot < GB_BINDING_SLOTS) {
        if (device == GB_CAPTURE_KEYBOARD) {
            g_keyboard_bindings[action][slot] = binding;
            // The input bound before may still be down, and its release would no longer match this
            // slot. Without this the action would stay held.
            g_keyboard_binding_pressed[action][slot] = false;
        } else if (device == GB_CAPTURE_CONTROLLER) {
            g_controller_bindings[action][slot] = binding;
            g_controller_button_binding_pressed[action][slot] = false;
            g_controller_axis_binding_pressed[action][slot] = false;
            // An axis binding takes its state from the stored stick position straight away.
            update_controller_axis_binding_state();
        }
    }
    // Runs for refused indexes too. Only the joypad bytes are rebuilt; shortcut edges are not
    // checked, so an assignment by itself fires none.
    update_effective_joypad_state();
    save_runtime_preferences();
}

bool handle_binding_capture_event(const SDL_Event& event) {
    if (!g_binding_capture_active) return false;
    switch (event.type) {
        case SDL_KEYDOWN:
            // A repeat is swallowed but not taken, so a key already held when the capture began
            // does not become the binding.
            if (event.key.repeat == 0 && g_binding_capture_device == GB_CAPTURE_KEYBOARD) {
                const SDL_Scancode sc = event.key.keysym.scancode;
                // These two keys cancel, so a capture cannot assign them.
                if (sc == SDL_SCANCODE_ESCAPE || sc == SDL_SCANCODE_AC_BACK) cancel_binding_capture();
                else commit_binding_capture(key(static_cast<u16>(sc)));
            }
            return true;
        case SDL_KEYUP:
        case SDL_CONTROLLERBUTTONUP:
            return true;  // releases go to the bindings (handle_runtime_event)
        case SDL_CONTROLLERAXISMOTION:
            if (g_binding_capture_device == GB_CAPTURE_CONTROLLER) {
                // Movement short of the threshold is swallowed and the capture keeps waiting, so
                // slight stick drift does not choose an axis. The sign of the value chooses the
                // side.
                if (event.caxis.value >= kAxisThreshold) commit_binding_capture(axis_pos(event.caxis.axis));
                else if (event.caxis.value <= -kAxisThreshold) commit_binding_capture(axis_neg(event.caxis.axis));
            }
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
            if (g_binding_capture_device == GB_CAPTURE_CONTROLLER) {
                // The Guide button is the way out of a controller capture and cannot be assigned
                // by one.
                if (event.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) cancel_binding_capture();
                else commit_binding_capture(button(event.cbutton.button));
            }
            return true;
        default:
            return false;
    }
}
