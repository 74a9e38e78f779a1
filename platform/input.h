// Input actions, bindings and the joypad bytes the bus reads.
#pragma once

#include <SDL.h>

#include "core/types.h"

struct GBContext;

enum GBInputAction : i32 {
    GB_INPUT_RIGHT = 0,
    GB_INPUT_LEFT,
    GB_INPUT_UP,
    GB_INPUT_DOWN,
    GB_INPUT_A,
    GB_INPUT_B,
    GB_INPUT_SELECT,
    GB_INPUT_START,
    GB_INPUT_FAST_FORWARD,
    GB_INPUT_TOGGLE_MAX_SPEED,
    GB_INPUT_SAVE_STATE,
    GB_INPUT_LOAD_STATE,
    GB_INPUT_PREVIOUS_STATE_SLOT,
    GB_INPUT_NEXT_STATE_SLOT,
    GB_INPUT_TOGGLE_OVERLAY,
    GB_INPUT_TOGGLE_MUTE,
    GB_INPUT_TOGGLE_MENU,
    GB_INPUT_TOGGLE_PORT_UI,
    GB_INPUT_ACTION_COUNT
};

enum : u32 {
    GB_BINDING_NONE = 0,
    GB_BINDING_KEY = 1,
    GB_BINDING_BUTTON = 2,
    GB_BINDING_AXIS_POSITIVE = 3,
    GB_BINDING_AXIS_NEGATIVE = 4,
};

struct GBInputBinding {
    u32 kind;
    u16 code;  // scancode, controller button or controller axis
};

enum GBBindingCaptureDevice : i32 {
    GB_CAPTURE_NONE = 0,
    GB_CAPTURE_KEYBOARD = 1,
    GB_CAPTURE_CONTROLLER = 2,
};

constexpr int GB_BINDING_SLOTS = 2;
constexpr int GB_CONTROLLER_AXES = 6;

extern GBInputBinding g_keyboard_bindings[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
extern GBInputBinding g_controller_bindings[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
extern bool g_keyboard_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
extern bool g_controller_button_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
extern bool g_controller_axis_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
extern i16 g_controller_axis_values[GB_CONTROLLER_AXES];
extern bool g_runtime_action_pressed[GB_INPUT_ACTION_COUNT];
extern u8 g_manual_joypad_dpad;
extern u8 g_manual_joypad_buttons;
extern bool g_binding_capture_active;
extern GBBindingCaptureDevice g_binding_capture_device;
extern i32 g_binding_capture_action;
extern i32 g_binding_capture_slot;
extern bool g_port_input_captured;  // the port module took the input at the last look
extern const char* const g_input_action_names[GB_INPUT_ACTION_COUNT];

const char* input_action_config_name(u32 action);
bool parse_input_action_name(const char* name, GBInputAction* out);

void set_default_input_bindings();
void update_effective_joypad_state();
void update_runtime_action_state(GBContext* ctx);
// Asks the context's port module whether it takes the d-pad and A/B input and
// remembers the answer, which every recomputation of the effective bytes follows
// until the next event or poll asks again: while it is true the cartridge sees
// no input. Without a context nothing is taken.
bool refresh_port_input_capture(GBContext* ctx);
// Sends the lines newly pressed since the bytes before the event (the joypad as
// the bindings and script hold it) to a capturing port; true when it took them.
bool dispatch_captured_port_input(GBContext* ctx, u8 old_dpad, u8 old_buttons);

// Input event codes the host sends to the plug-in port.
enum : u32 {
    GB_PORT_CODE_TOGGLE_PANEL = 0,  // toggle_port_ui and F2
    GB_PORT_CODE_UP = 2,
    GB_PORT_CODE_DOWN = 3,
    GB_PORT_CODE_LEFT = 4,
    GB_PORT_CODE_RIGHT = 5,
    GB_PORT_CODE_A = 6,
    GB_PORT_CODE_B = 7,
    GB_PORT_CODE_F3 = 10,
};
// Sends a press with the code to the context's port module (no effect without one).
void send_port_input_event(GBContext* ctx, u32 code);
void update_controller_axis_binding_state();
void commit_binding_capture(GBInputBinding binding);
void cancel_binding_capture();
void assign_binding_slot(GBBindingCaptureDevice device, int action, int slot, GBInputBinding binding);

// Event handlers called by the event routing (outside binding capture).
void handle_key_binding_event(GBContext* ctx, const SDL_KeyboardEvent& key, u8 p1);
void handle_controller_button_event(GBContext* ctx, const SDL_ControllerButtonEvent& button, u8 p1);
void handle_controller_axis_event(GBContext* ctx, const SDL_ControllerAxisEvent& axis, u8 p1);
// During a binding capture: the axis event's releases reach the bindings, its
// presses do not.
void handle_controller_axis_release(GBContext* ctx, const SDL_ControllerAxisEvent& axis, u8 p1);
// Capture routing: true when the event was used by an active capture. Presses
// complete or cancel it and reach nothing else; releases are left to the bindings.
bool handle_binding_capture_event(const SDL_Event& event);

// Raises the joypad interrupt when a line selected in P1 went from released to
// pressed between the old and new bytes.
void raise_joypad_interrupt_on_press(GBContext* ctx, u8 p1, u8 old_dpad, u8 old_buttons,
                                     u8 new_dpad, u8 new_buttons);
