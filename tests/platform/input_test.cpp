// Bindings to joypad bytes: key, button and axis events, the joypad interrupt and
// the scripted bytes combined with the live ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "core/io_regs.h"
#include "core/joypad.h"
#include "diag/port_module.h"
#include "platform/audio_output.h"
#include "platform/host.h"
#include "platform/input.h"
#include "platform/input_script.h"
#include "platform/menu.h"
#include "platform/pacing.h"
#include "platform/persistence.h"
#include "platform/platform_sdl.h"
#include "tests/platform/user_folders.h"

namespace {

// The event starts zeroed, so the scancode, the type and the repeat flag are the only things a
// handler can react to. SDL marks the presses it generates for a key that stays down with a
// nonzero `repeat`, which the tests use to tell a fresh press from a held key.
SDL_KeyboardEvent key_event(bool down, SDL_Scancode code, bool repeat = false) {
    SDL_KeyboardEvent e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.keysym.scancode = code;
    e.repeat = repeat ? 1 : 0;
    return e;
}

SDL_ControllerAxisEvent axis_event(u8 axis, i16 value) {
    SDL_ControllerAxisEvent e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.axis = axis;
    e.value = value;
    return e;
}

// The bindings, the script and the joypad bytes are globals that outlive a test, so the fixture
// resets them around each one. Joypad bytes are active low: 0xFF means nothing is held and a
// cleared bit is a pressed line.
class Input : public testing::Test {
protected:
    UserFolders folders;  // the shortcuts and captures below save preferences and states
    GBContext* ctx = nullptr;
    void SetUp() override {
        ctx = gb_context_create(nullptr);
        set_default_input_bindings();
        gb_platform_set_input_script(nullptr);
        refresh_port_input_capture(ctx);  // no module: nothing taken
        // Runs last, so that the effective bytes are worked out from the default bindings, no
        // script and no port capture.
        update_effective_joypad_state();
    }
    void TearDown() override {
        set_default_input_bindings();
        update_effective_joypad_state();
        gb_context_destroy(ctx);
    }
    // Bit 4 of the interrupt flag register is the joypad interrupt request. The flag stays set
    // until something clears it, so tests zero the register before the press they want to observe.
    bool interrupt_raised() { return (ctx->io[GB_IO_IF] & 0x10) != 0; }
};

}  // namespace

// The third argument is the joypad select byte, where a 0 in bit 4 selects the d-pad and a 0 in
// bit 5 the buttons. With 0xEF only the d-pad is selected: Start clears bit 3 (0xFF becomes 0xF7)
// without an interrupt, while Right clears bit 0 (0xFE), raises it and wakes the halted CPU.
TEST_F(Input, KeysPressJoypadLinesAndSelectedPressesInterrupt) {
    ctx->io[GB_IO_IF] = 0;
    ctx->halted = 1;
    handle_key_binding_event(ctx, key_event(true, SDL_SCANCODE_RETURN), 0xEF);  // Start, d-pad selected
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    EXPECT_FALSE(interrupt_raised());
    handle_key_binding_event(ctx, key_event(true, SDL_SCANCODE_RIGHT), 0xEF);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_TRUE(interrupt_raised());
    EXPECT_EQ(ctx->halted, 0);

    // The flag is still set from the press above and would hide whether the release raises it
    // again.
    ctx->io[GB_IO_IF] = 0;
    handle_key_binding_event(ctx, key_event(false, SDL_SCANCODE_RIGHT), 0xEF);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_FALSE(interrupt_raised());  // releases never interrupt
    // D is a second default key for Right. A repeat still pulls the line low, so the byte shows
    // the key as held, but it is not an edge and must not request the interrupt.
    handle_key_binding_event(ctx, key_event(true, SDL_SCANCODE_D, true), 0xEF);  // a repeat
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_FALSE(interrupt_raised());
}

// A line is released only when no binding of its action is held. The key and the stick both hold
// Right here, so letting go of the key leaves 0xFE, and the line rises only when the axis falls
// from 16000 to 15999, just under the threshold.
TEST_F(Input, AnyHeldBindingKeepsTheLinePressed) {
    handle_key_binding_event(ctx, key_event(true, SDL_SCANCODE_RIGHT), 0xFF);
    handle_controller_axis_event(ctx, axis_event(0, 16000), 0xFF);
    handle_key_binding_event(ctx, key_event(false, SDL_SCANCODE_RIGHT), 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    handle_controller_axis_event(ctx, axis_event(0, 15999), 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    // The sign picks the direction: axis 1 at -16000 clears bit 2, giving 0xFB, so the threshold
    // is inclusive on the negative side too.
    handle_controller_axis_event(ctx, axis_event(1, -16000), 0xFF);  // up
    EXPECT_EQ(g_joypad_dpad, 0xFB);
}

// Pressed lines are zeros, so the two sources combine as a bitwise AND: scripted B gives 0xFD,
// live A gives 0xFE, and 0xFD & 0xFE is 0xFC.
TEST_F(Input, ScriptedAndLiveBytesCombine) {
    ASSERT_TRUE(gb_platform_set_input_script("C0:B:100"));
    // The script is evaluated against the context's cycle count, and 5 falls inside the span in
    // which B is scripted.
    ctx->total_cycles = 5;
    evaluate_input_script(ctx);
    handle_key_binding_event(ctx, key_event(true, SDL_SCANCODE_Z), 0xFF);  // A
    EXPECT_EQ(g_joypad_buttons, 0xFC);
    EXPECT_EQ(g_manual_joypad_buttons, 0xFE);  // recordings see the live presses only
}

// The config names are the spelling used in the preferences file. Text that is not such a name is
// refused with false, and a number without a name reads back as "unknown", so the result can still
// be used as a string.
TEST(InputNames, ConfigNames) {
    GBInputAction action{};
    EXPECT_TRUE(parse_input_action_name("toggle_port_ui", &action));
    EXPECT_EQ(action, GB_INPUT_TOGGLE_PORT_UI);
    EXPECT_FALSE(parse_input_action_name("Right", &action));
    EXPECT_STREQ(input_action_config_name(8), "fast_forward");
    EXPECT_STREQ(input_action_config_name(18), "unknown");
}

// ---------------------------------------------------------------- shortcuts, capture, port

namespace {

// SDL_Event is a union whose members all begin with the type field, so assigning the key member
// also sets `e.type`, which the event routing depends on.
SDL_Event key_sdl_event(bool down, SDL_Scancode code, bool repeat = false) {
    SDL_Event e{};
    e.key = key_event(down, code, repeat);
    return e;
}

SDL_Event button_sdl_event(bool down, u8 button) {
    SDL_Event e{};
    e.cbutton.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = button;
    return e;
}

SDL_Event axis_sdl_event(u8 axis, i16 value) {
    SDL_Event e{};
    e.caxis = axis_event(axis, value);
    return e;
}

// Adds the state that shortcuts change to the reset: the menu, the overlay, the save slot and its
// status text, the speed and a capture in progress. Events go through the full runtime routing
// here, not straight to the binding handlers as in the tests above.
class Shortcuts : public Input {
protected:
    void SetUp() override {
        Input::SetUp();
        g_show_menu = false;
        g_show_overlay = false;
        g_savestate_slot = 0;
        g_savestate_status.clear();
        g_speed_percent = 100;
        g_max_speed_mode = false;
        cancel_binding_capture();
    }
    void TearDown() override {
        // A capture left waiting by a failed test would take the next test's first press, so it is
        // cancelled before the base fixture tears down the context.
        cancel_binding_capture();
        g_show_menu = false;
        g_show_overlay = false;
        Input::TearDown();
    }
    // Expects true each time, including for events that a capture ignores or takes.
    void route(const SDL_Event& event) { EXPECT_TRUE(handle_runtime_event(event, ctx)); }
    // Puts the capture into its waiting state by setting the globals directly, without going
    // through the menu. The next suitable press from `device` is then stored in `slot` of
    // `action`.
    void start_capture(GBBindingCaptureDevice device, int action, int slot) {
        g_binding_capture_active = true;
        g_binding_capture_device = device;
        g_binding_capture_action = action;
        g_binding_capture_slot = slot;
    }
};

}  // namespace

TEST_F(Shortcuts, RepeatFiresNoEdgeAndNoInterrupt) {
    route(key_sdl_event(true, SDL_SCANCODE_F1));
    EXPECT_TRUE(g_show_overlay);
    route(key_sdl_event(true, SDL_SCANCODE_F1, true));
    route(key_sdl_event(true, SDL_SCANCODE_F1, true));
    EXPECT_TRUE(g_show_overlay);
    route(key_sdl_event(false, SDL_SCANCODE_F1));

    // A capture takes the press of F9; the repeats of the still-held key that
    // follow neither toggle the overlay nor raise the interrupt.
    start_capture(GB_CAPTURE_KEYBOARD, GB_INPUT_TOGGLE_OVERLAY, 1);
    // Slot 1 is the second binding of the action, so F1 in slot 0 keeps working beside F9.
    route(key_sdl_event(true, SDL_SCANCODE_F9));
    EXPECT_FALSE(g_binding_capture_active);
    route(key_sdl_event(true, SDL_SCANCODE_F9, true));
    // One repeat is enough to show a wrong toggle, because it would flip the overlay from shown to
    // hidden.
    EXPECT_TRUE(g_show_overlay);
    route(key_sdl_event(false, SDL_SCANCODE_F9));
    route(key_sdl_event(true, SDL_SCANCODE_F9));
    EXPECT_FALSE(g_show_overlay) << "a fresh press still toggles";

    ctx->io[GB_IO_P1] = 0xEF;  // d-pad selected
    ctx->io[GB_IO_IF] = 0;
    // The repeat is the first event seen for this key, so the line goes from released to pressed,
    // with the d-pad selected, and still no interrupt may follow.
    route(key_sdl_event(true, SDL_SCANCODE_RIGHT, true));
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_EQ(ctx->io[GB_IO_IF] & 0x10, 0);
}

TEST_F(Shortcuts, FastForwardPressAndReleaseResetTheAudioRing) {
    // Set by hand so that its return to false shows that the ring was reset. It is set again
    // before each later step for the same reason.
    g_audio_started = true;
    route(key_sdl_event(true, SDL_SCANCODE_TAB));
    EXPECT_TRUE(g_fast_forward_active);
    // Fast forward runs at 250 percent, and the release goes back to the 100 percent the fixture
    // set.
    EXPECT_EQ(effective_speed_percent(), 250);
    EXPECT_FALSE(g_audio_started);

    g_audio_started = true;
    route(key_sdl_event(true, SDL_SCANCODE_TAB, true));  // the speed stays: no reset
    EXPECT_TRUE(g_audio_started);
    route(key_sdl_event(false, SDL_SCANCODE_TAB));
    EXPECT_FALSE(g_fast_forward_active);
    EXPECT_EQ(effective_speed_percent(), 100);
    EXPECT_FALSE(g_audio_started);

    // The right trigger holds it too, from 16,000 on.
    g_audio_started = true;
    // One below the threshold must change neither the speed nor the audio; the next event, at
    // exactly 16000, does both.
    route(axis_sdl_event(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 15999));
    EXPECT_TRUE(g_audio_started);
    route(axis_sdl_event(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16000));
    EXPECT_TRUE(g_fast_forward_active);
    EXPECT_FALSE(g_audio_started);
}

// The slot is stored from 0 to 9 but shown from 1 to 10. F6 steps down and wraps from 0 to 9
// ("slot 10"), and F7 steps up and wraps from 9 to 0 ("slot 1").
TEST_F(Shortcuts, SlotShortcutsWrapShowTheSlotAndAreSaved) {
    route(key_sdl_event(true, SDL_SCANCODE_F6));
    EXPECT_EQ(g_savestate_slot, 9);
    EXPECT_EQ(g_savestate_status, "Selected slot 10");
    // The newlines on both sides match a whole line, so a longer key or a longer number cannot
    // pass for this one. Reading the file right after the key press shows that the shortcut saved
    // it at once.
    EXPECT_NE(read_text_file(folders.preferences_file()).find("\nsavestate.slot=9\n"), std::string::npos);
    route(key_sdl_event(false, SDL_SCANCODE_F6));
    route(key_sdl_event(true, SDL_SCANCODE_F7));
    EXPECT_EQ(g_savestate_slot, 0);
    EXPECT_EQ(g_savestate_status, "Selected slot 1");
    EXPECT_NE(read_text_file(folders.preferences_file()).find("\nsavestate.slot=0\n"), std::string::npos);
}

TEST_F(Shortcuts, MuteShortcutIsSaved) {
    // The fixture does not reset the mute flag, so this test sets its own starting value and
    // clears it again at the end.
    g_audio_muted = false;
    route(key_sdl_event(true, SDL_SCANCODE_M));
    EXPECT_TRUE(g_audio_muted);
    EXPECT_NE(read_text_file(folders.preferences_file()).find("\naudio.muted=1\n"), std::string::npos);
    g_audio_muted = false;
}

// A capture adds its binding without taking the key from the action that already has it: F5 stays
// in slot 0 of save state and also enters slot 1 of the menu toggle.
TEST_F(Shortcuts, OneKeyBoundToTwoActionsFiresBoth) {
    start_capture(GB_CAPTURE_KEYBOARD, GB_INPUT_TOGGLE_MENU, 1);
    route(key_sdl_event(true, SDL_SCANCODE_F5));
    route(key_sdl_event(false, SDL_SCANCODE_F5));
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_SAVE_STATE][0].code, SDL_SCANCODE_F5);
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_TOGGLE_MENU][1].code, SDL_SCANCODE_F5);
    // The file stores the key by its SDL scancode number, and 62 is F5.
    EXPECT_NE(read_text_file(folders.preferences_file()).find("\nkeyboard.toggle_menu.1=key:62\n"), std::string::npos);
    // The press that completed the capture must trigger neither action, neither the new one nor
    // the one F5 had before.
    EXPECT_FALSE(g_show_menu);
    EXPECT_EQ(g_savestate_status, "");

    route(key_sdl_event(true, SDL_SCANCODE_F5));
    EXPECT_TRUE(g_show_menu);
    // `rfind` with position 0 tests for a prefix. Only the start of the status is fixed, which is
    // enough to show that the save for slot index 0 was attempted.
    EXPECT_EQ(g_savestate_status.rfind("Save slot 1 ", 0), 0u) << g_savestate_status;
}

TEST_F(Shortcuts, EscapeCancelsAKeyboardCaptureWithoutOpeningTheMenu) {
    for (const SDL_Scancode cancel : {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_AC_BACK}) {
        start_capture(GB_CAPTURE_KEYBOARD, GB_INPUT_A, 0);
        route(key_sdl_event(true, cancel));
        EXPECT_FALSE(g_binding_capture_active);
        EXPECT_EQ(g_binding_capture_device, GB_CAPTURE_NONE);
        EXPECT_FALSE(g_show_menu);
        EXPECT_EQ(g_keyboard_bindings[GB_INPUT_A][0].code, SDL_SCANCODE_Z);
        // Lets the key go, so that the Escape pressed after the loop is a fresh press and not one
        // already held.
        route(key_sdl_event(false, cancel));
    }
    route(key_sdl_event(true, SDL_SCANCODE_ESCAPE));
    EXPECT_TRUE(g_show_menu) << "outside a capture Escape opens the menu";
}

// The axis must reach the threshold before it counts as a choice: -15999 leaves the capture
// waiting, and -16000 binds the negative direction of that axis.
TEST_F(Shortcuts, ControllerCaptureTakesOnlyItsOwnDevice) {
    start_capture(GB_CAPTURE_CONTROLLER, GB_INPUT_B, 1);
    route(key_sdl_event(true, SDL_SCANCODE_ESCAPE));    // another device: ignored, no menu
    route(axis_sdl_event(SDL_CONTROLLER_AXIS_RIGHTY, -15999));  // below the threshold
    EXPECT_TRUE(g_binding_capture_active);
    EXPECT_FALSE(g_show_menu);
    route(axis_sdl_event(SDL_CONTROLLER_AXIS_RIGHTY, -16000));
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_controller_bindings[GB_INPUT_B][1].kind, GB_BINDING_AXIS_NEGATIVE);
    EXPECT_EQ(g_controller_bindings[GB_INPUT_B][1].code, SDL_CONTROLLER_AXIS_RIGHTY);

    start_capture(GB_CAPTURE_CONTROLLER, GB_INPUT_B, 1);
    // The Guide button cancels a controller capture, as Escape does for a keyboard one, so the
    // binding made just above must survive.
    route(button_sdl_event(true, SDL_CONTROLLER_BUTTON_GUIDE));
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_FALSE(g_show_menu);
    EXPECT_EQ(g_controller_bindings[GB_INPUT_B][1].kind, GB_BINDING_AXIS_NEGATIVE);
}

// A press made before a capture starts and let go while it waits is released in
// the game; the press that completes the capture reaches nothing.
TEST_F(Shortcuts, ReleasesDuringACaptureReachTheGame) {
    // Each case holds Right by some device, starts a capture, lets Right go while it waits, then
    // completes it with another press. `bound` is what the chosen slot must then contain.
    struct Case {
        const char* label;
        SDL_Event hold;     // before the capture
        GBBindingCaptureDevice device;
        int action, slot;
        SDL_Event release;  // while the capture waits
        SDL_Event complete;
        GBInputBinding bound;
    };
    const GBInputBinding key_q{GB_BINDING_KEY, SDL_SCANCODE_Q};
    const GBInputBinding back{GB_BINDING_BUTTON, SDL_CONTROLLER_BUTTON_BACK};
    const Case cases[] = {
        {"key", key_sdl_event(true, SDL_SCANCODE_RIGHT), GB_CAPTURE_KEYBOARD, GB_INPUT_A, 0,
         key_sdl_event(false, SDL_SCANCODE_RIGHT), key_sdl_event(true, SDL_SCANCODE_Q), key_q},
        {"pad d-pad", button_sdl_event(true, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), GB_CAPTURE_KEYBOARD, GB_INPUT_B, 1,
         button_sdl_event(false, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), key_sdl_event(true, SDL_SCANCODE_Q), key_q},
        {"stick centred, key capture", axis_sdl_event(SDL_CONTROLLER_AXIS_LEFTX, 30000), GB_CAPTURE_KEYBOARD,
         GB_INPUT_A, 1, axis_sdl_event(SDL_CONTROLLER_AXIS_LEFTX, 0), key_sdl_event(true, SDL_SCANCODE_Q), key_q},
        {"stick centred, pad capture", axis_sdl_event(SDL_CONTROLLER_AXIS_LEFTX, 30000), GB_CAPTURE_CONTROLLER,
         GB_INPUT_B, 1, axis_sdl_event(SDL_CONTROLLER_AXIS_LEFTX, 15999),
         button_sdl_event(true, SDL_CONTROLLER_BUTTON_BACK), back},  // Back is also Select: not pressed
        {"stick across, key capture", axis_sdl_event(SDL_CONTROLLER_AXIS_LEFTX, 30000), GB_CAPTURE_KEYBOARD,
         GB_INPUT_A, 0, axis_sdl_event(SDL_CONTROLLER_AXIS_LEFTX, -30000), key_sdl_event(true, SDL_SCANCODE_Q),
         key_q},  // Right let go, Left not pressed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The previous case rebound a slot, so the defaults are restored and the joypad bytes
        // recomputed before the next hold.
        set_default_input_bindings();
        update_effective_joypad_state();
        route(c.hold);
        // If the hold never registered, the check for its release would pass without meaning
        // anything, so the case stops here.
        ASSERT_EQ(g_joypad_dpad, 0xFE);
        start_capture(c.device, c.action, c.slot);
        route(c.release);
        EXPECT_TRUE(g_binding_capture_active);
        EXPECT_EQ(g_joypad_dpad, 0xFF) << "the released line stays pressed";
        EXPECT_EQ(g_manual_joypad_dpad, 0xFF);
        route(c.complete);
        EXPECT_FALSE(g_binding_capture_active);
        // The device that was captured decides which table received the new binding.
        const GBInputBinding& b = (c.device == GB_CAPTURE_KEYBOARD ? g_keyboard_bindings : g_controller_bindings)[c.action][c.slot];
        EXPECT_EQ(b.kind, c.bound.kind);
        EXPECT_EQ(b.code, c.bound.code);
        EXPECT_EQ(g_joypad_dpad, 0xFF);
        // The completing press is bound to a button by now or was before: Q newly bound to A would
        // read 0xFE here, and Back, as Select, would read 0xFB.
        EXPECT_EQ(g_joypad_buttons, 0xFF) << "the completing press reached the game";
        // Centres the stick, which the last case leaves at -30000, so that neither the next case
        // nor the checks after the loop start with a direction held.
        route(axis_sdl_event(SDL_CONTROLLER_AXIS_LEFTX, 0));
    }

    // The stick pushed further while the capture waits stays held; a shortcut
    // held before the capture is let go with it (fast forward ends).
    route(axis_sdl_event(SDL_CONTROLLER_AXIS_LEFTX, 20000));
    route(key_sdl_event(true, SDL_SCANCODE_TAB));
    ASSERT_TRUE(g_fast_forward_active);
    start_capture(GB_CAPTURE_KEYBOARD, GB_INPUT_START, 1);
    // From 20000 to 32000 the axis stays past the threshold, so this is no release and Right must
    // remain at 0xFE.
    route(axis_sdl_event(SDL_CONTROLLER_AXIS_LEFTX, 32000));
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    route(key_sdl_event(false, SDL_SCANCODE_TAB));
    EXPECT_FALSE(g_fast_forward_active);
    EXPECT_TRUE(g_binding_capture_active);
}

namespace {

// A port module built for the test: it records the events it receives.
struct RecordingModule {
    std::vector<u32> codes;
    // The descriptor carries `this` as its user pointer, and the callback casts it back to find
    // the vector. The record must therefore stay at the same address while it is attached.
    GBPortModuleDescriptor descriptor{"Recorder", this, nullptr,
                                      [](void* user, void*, const GBPortInputEvent* event) {
                                          static_cast<RecordingModule*>(user)->codes.push_back(event->code);
                                      }};
    GBContext* attached_to = nullptr;
    // Installs the module directly in the context. `capture` decides whether the module claims the
    // game's input or merely receives the panel keys.
    GBPortModule* attach(GBContext* ctx, bool capture) {
        auto* module = new GBPortModule{};
        module->module_descriptor = &descriptor;
        // An empty callback, so that a log message from the port code has something to call.
        module->log_callback = [](void*, int, const char*, const char*) {};
        module->state_block.capture_input = capture ? 1 : 0;
        ctx->port_module = module;
        attached_to = ctx;
        return module;
    }
    // The module points at this record's descriptor: it leaves with it.
    ~RecordingModule() {
        // The record is a local of the test body, so this runs before the fixture's TearDown
        // destroys the context. A record that was never attached has nothing to detach.
        if (attached_to != nullptr) gbrt_port_detach(attached_to);
    }
};

}  // namespace

TEST_F(Shortcuts, PanelKeysAndTheToggleReachThePort) {
    RecordingModule recorder;
    // Capture is off: the panel keys and the toggle are sent to the port regardless of whether it
    // claims the game's input.
    recorder.attach(ctx, false);
    route(key_sdl_event(true, SDL_SCANCODE_F2));
    route(key_sdl_event(true, SDL_SCANCODE_F2, true));
    route(key_sdl_event(false, SDL_SCANCODE_F2));
    route(key_sdl_event(true, SDL_SCANCODE_F3));
    route(button_sdl_event(true, SDL_CONTROLLER_BUTTON_RIGHTSTICK));  // toggle_port_ui
    route(button_sdl_event(false, SDL_CONTROLLER_BUTTON_RIGHTSTICK));
    // F2 and the right stick button both send 0, and F3 sends 10. The repeat of F2 and the
    // releases add nothing, so six events leave three codes.
    EXPECT_EQ(recorder.codes, (std::vector<u32>{0, 10, 0}));
    EXPECT_EQ(gbrt_port_snapshot(ctx).input_count, 3u);

    // Without a context nothing is sent.
    EXPECT_TRUE(handle_runtime_event(key_sdl_event(true, SDL_SCANCODE_F2), nullptr));
    EXPECT_TRUE(handle_runtime_event(button_sdl_event(true, SDL_CONTROLLER_BUTTON_RIGHTSTICK), nullptr));
    EXPECT_EQ(recorder.codes.size(), 3u);
}

TEST_F(Shortcuts, CapturingPortTakesTheDpadAndAB) {
    RecordingModule recorder;
    GBPortModule* module = recorder.attach(ctx, true);
    ctx->io[GB_IO_P1] = 0xCF;  // both groups selected
    struct Press {
        SDL_Scancode key;
        u32 code;
    };
    const Press presses[] = {{SDL_SCANCODE_RIGHT, 5}, {SDL_SCANCODE_LEFT, 4}, {SDL_SCANCODE_UP, 2},
                             {SDL_SCANCODE_DOWN, 3},  {SDL_SCANCODE_Z, 6},    {SDL_SCANCODE_X, 7}};
    for (const Press& p : presses) {
        recorder.codes.clear();
        // Cleared before each press, so that a failure names the key that raised the interrupt.
        ctx->io[GB_IO_IF] = 0;
        route(key_sdl_event(true, p.key));
        EXPECT_EQ(recorder.codes, std::vector<u32>{p.code}) << p.key;
        EXPECT_EQ(g_joypad_dpad, 0xFF);
        EXPECT_EQ(g_joypad_buttons, 0xFF);
        EXPECT_EQ(ctx->io[GB_IO_IF] & 0x10, 0) << "the cartridge sees no press";
        route(key_sdl_event(false, p.key));
        EXPECT_EQ(recorder.codes.size(), 1u) << "releases are not sent";
    }
    recorder.codes.clear();
    route(key_sdl_event(true, SDL_SCANCODE_RETURN));  // Start has no port code
    EXPECT_TRUE(recorder.codes.empty());
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    route(key_sdl_event(false, SDL_SCANCODE_RETURN));

    // Once the module lets go, the cartridge gets its input again.
    module->state_block.capture_input = 0;
    // No refresh is called after the flag changes; handling the event must pick up the new state
    // by itself. The same key that sent code 5 before now clears bit 0 and sends nothing.
    route(key_sdl_event(true, SDL_SCANCODE_RIGHT));
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_NE(ctx->io[GB_IO_IF] & 0x10, 0);
    EXPECT_TRUE(recorder.codes.empty());
}

// The captured input holds through the whole poll: the script's evaluation that
// ends it does not give the cartridge the lines back, and a held line is not
// sent again when another one is pressed.
TEST_F(Shortcuts, CapturedInputStaysHiddenAfterThePoll) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    // The loop below switches this global, so its value is kept and put back for later tests.
    const bool benchmark_before = g_benchmark_mode;
    RecordingModule recorder;
    GBPortModule* module = recorder.attach(ctx, true);
    ASSERT_TRUE(gb_platform_set_input_script("C0:S:100000000"));  // Start, scripted
    ctx->io[GB_IO_P1] = 0xCF;  // both groups selected
    ctx->io[GB_IO_IF] = 0;

    // Events through the poll's own queue, and events routed before a poll that
    // only evaluates the script (the headless one).
    struct Step {
        SDL_Event event;
        std::vector<u32> codes;  // sent to the port so far
    };
    // Right stays held while Z and the stick are pressed, so a second 5 in the list would mean
    // that a held line was sent again. The lists are cumulative: each step gives all the codes
    // expected up to that point.
    const std::vector<Step> steps = {
        {key_sdl_event(true, SDL_SCANCODE_RIGHT), {5}},
        {key_sdl_event(true, SDL_SCANCODE_Z), {5, 6}},
        {key_sdl_event(false, SDL_SCANCODE_Z), {5, 6}},
        {axis_sdl_event(SDL_CONTROLLER_AXIS_LEFTY, -20000), {5, 6, 2}},
        {key_sdl_event(false, SDL_SCANCODE_RIGHT), {5, 6, 2}},
    };
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "queued events" : "routed events");
        recorder.codes.clear();
        // Benchmark mode makes the poll skip the event queue, so events on that pass are routed by
        // hand beforehand.
        g_benchmark_mode = !queued;
        for (const Step& step : steps) {
            if (queued) {
                // SDL_PushEvent takes a pointer to a non-const event, so a copy is queued and the
                // step stays unchanged for the second pass.
                SDL_Event event = step.event;
                ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
            } else {
                route(step.event);
            }
            ASSERT_TRUE(gb_platform_poll_events(ctx));
            EXPECT_EQ(recorder.codes, step.codes);
            EXPECT_EQ(g_joypad_dpad, 0xFF);
            EXPECT_EQ(g_joypad_buttons, 0xFF);
            EXPECT_EQ(ctx->io[GB_IO_IF] & 0x10, 0) << "the cartridge sees no press";
        }
        // Right was let go in the last step, so only the stick's Up remains, which is bit 2
        // cleared.
        EXPECT_EQ(g_manual_joypad_dpad, 0xFB) << "recordings still see the player";
        // The second pass expects code 2 for Up again, which needs a new press, so the stick is
        // centred and polled first.
        route(axis_sdl_event(SDL_CONTROLLER_AXIS_LEFTY, 0));
        ASSERT_TRUE(gb_platform_poll_events(ctx));
    }

    // Once the module lets go, the next poll gives the cartridge its input back.
    module->state_block.capture_input = 0;
    route(key_sdl_event(true, SDL_SCANCODE_LEFT));
    ASSERT_TRUE(gb_platform_poll_events(ctx));
    EXPECT_EQ(g_joypad_dpad, 0xFD);
    // The scripted Start was hidden during the capture and shows up now as bit 3 cleared, beside
    // the live Left in the d-pad byte.
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    EXPECT_NE(ctx->io[GB_IO_IF] & 0x10, 0);
    route(key_sdl_event(false, SDL_SCANCODE_LEFT));

    g_benchmark_mode = benchmark_before;
    gb_platform_set_input_script(nullptr);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}
