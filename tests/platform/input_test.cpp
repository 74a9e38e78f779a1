// Bindings to joypad bytes: key, button and axis events, the joypad interrupt and
// the scripted bytes combined with the live ones.
#include <gtest/gtest.h>

#include "core/context.h"
#include "core/joypad.h"
#include "platform/input.h"
#include "platform/input_script.h"
#include "platform/platform_sdl.h"

namespace {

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

class Input : public testing::Test {
protected:
    GBContext* ctx = nullptr;
    void SetUp() override {
        ctx = gb_context_create(nullptr);
        set_default_input_bindings();
        gb_platform_set_input_script(nullptr);
        update_effective_joypad_state();
    }
    void TearDown() override {
        set_default_input_bindings();
        update_effective_joypad_state();
        gb_context_destroy(ctx);
    }
    bool interrupt_raised() { return (ctx->io[GB_IO_IF] & 0x10) != 0; }
};

}  // namespace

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

    ctx->io[GB_IO_IF] = 0;
    handle_key_binding_event(ctx, key_event(false, SDL_SCANCODE_RIGHT), 0xEF);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_FALSE(interrupt_raised());  // releases never interrupt
    handle_key_binding_event(ctx, key_event(true, SDL_SCANCODE_D, true), 0xEF);  // a repeat
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_FALSE(interrupt_raised());
}

TEST_F(Input, AnyHeldBindingKeepsTheLinePressed) {
    handle_key_binding_event(ctx, key_event(true, SDL_SCANCODE_RIGHT), 0xFF);
    handle_controller_axis_event(ctx, axis_event(0, 16000), 0xFF);
    handle_key_binding_event(ctx, key_event(false, SDL_SCANCODE_RIGHT), 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    handle_controller_axis_event(ctx, axis_event(0, 15999), 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    handle_controller_axis_event(ctx, axis_event(1, -16000), 0xFF);  // up
    EXPECT_EQ(g_joypad_dpad, 0xFB);
}

TEST_F(Input, ScriptedAndLiveBytesCombine) {
    ASSERT_TRUE(gb_platform_set_input_script("C0:B:100"));
    ctx->total_cycles = 5;
    evaluate_input_script(ctx);
    handle_key_binding_event(ctx, key_event(true, SDL_SCANCODE_Z), 0xFF);  // A
    EXPECT_EQ(g_joypad_buttons, 0xFC);
    EXPECT_EQ(g_manual_joypad_buttons, 0xFE);  // recordings see the live presses only
}

TEST(InputNames, ConfigNames) {
    GBInputAction action{};
    EXPECT_TRUE(parse_input_action_name("toggle_port_ui", &action));
    EXPECT_EQ(action, GB_INPUT_TOGGLE_PORT_UI);
    EXPECT_FALSE(parse_input_action_name("Right", &action));
    EXPECT_STREQ(input_action_config_name(8), "fast_forward");
    EXPECT_STREQ(input_action_config_name(18), "unknown");
}
