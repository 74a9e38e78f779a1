// The menu, the overlay, the binding editors and the port panel drawn into a Dear
// ImGui context of the test's own (no window): which items appear in which order
// for which state, and what clicking them with a simulated mouse changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/context.h"
#include "platform/audio_output.h"
#include "platform/host.h"
#include "platform/input.h"
#include "platform/menu.h"
#include "platform/pacing.h"
#include "platform/persistence.h"
#include "platform/preferences.h"
#include "platform/video.h"
#include "tests/platform/menu_harness.h"
#include "tests/platform/user_folders.h"

namespace {

using Item = MenuHarnessItem;

// Every setting the menu touches, as the host layer starts them.
void reset_host_settings() {
    // Runs first so that the assignments below have the last word on any setting both touch, such
    // as g_max_speed_mode, which loading also clears. When TearDown makes this call, the test's
    // own preferences file may exist and is read back; the defaults then come from the next SetUp,
    // which starts without a file.
    load_runtime_preferences();  // audio settings, bindings, slot, status (no file yet)
    g_show_menu = true;
    g_show_overlay = false;
    g_speed_percent = 100;
    g_fast_forward_active = false;
    g_max_speed_mode = false;
    g_palette_idx = 0;
    g_render_scaling_mode = 0;
    g_render_filter_mode = 0;
    // Scale, window size and viewport are set by hand and must agree: 160 x 144 times 5 is 800 x
    // 720. The tests rely on this when they expect "5x (800x720)" and "Viewport: 800 x 720
    // (5.00x)".
    g_scale = 5;
    g_windowed_width = 800;
    g_windowed_height = 720;
    g_game_viewport = SDL_Rect{0, 0, 800, 720};
    g_fullscreen = false;
    g_vsync = false;
    g_smooth_lcd_transitions = true;
    g_launcher_return_enabled = false;
    g_exit_action = 0;
    g_audio_output_devices.clear();
    g_audio_active_device_name.clear();
    // Only forgets the pointer. The context belongs to the fixture, which destroys it after this
    // reset.
    g_registered_ctx = nullptr;
    // A capture or a port panel left by one test would otherwise reach the next one: the capture
    // would change a button's label and add lines, the panel would be drawn over the frame.
    cancel_binding_capture();
    clear_port_frame();
}

// Fixture for the tests that draw frames. The harness supplies the ImGui context, the simulated
// mouse and the list of items drawn, while the fixture keeps the process-wide settings from
// leaking between tests. The folders member is constructed before SetUp runs, so loading and
// saving preferences work on the test's own folder.
class Menu : public testing::Test, protected MenuHarness {
protected:
    UserFolders folders;
    GBContext* ctx = nullptr;
    // The three timing totals are copied when the fixture is constructed, before a test can change
    // them, and TearDown puts them back. The overlay test overwrites them to get known averages.
    decltype(g_timing_frame_count) saved_frame_count = g_timing_frame_count;
    double saved_render_total = g_timing_render_total;
    double saved_vsync_total = g_timing_vsync_total;

    void SetUp() override { reset_host_settings(); }
    void TearDown() override {
        // Comes before the context is destroyed, because it sets g_registered_ctx to null. In the
        // other order the global would point at freed memory for a while.
        reset_host_settings();
        if (ctx != nullptr) gb_context_destroy(ctx);
        g_timing_frame_count = saved_frame_count;
        g_timing_render_total = saved_render_total;
        g_timing_vsync_total = saved_vsync_total;
    }

    // Creates a context without a ROM and makes it the one the menu reports on. The save id
    // becomes part of the savestate file name. Call it at most once in a test: TearDown destroys
    // only the context held in ctx, so a second call would lose the first.
    GBContext* registered_context() {
        ctx = gb_context_create(nullptr);
        gb_context_set_save_id(ctx, "menu_test");
        g_registered_ctx = ctx;
        return ctx;
    }

    std::string preferences() { return read_text_file(folders.preferences_file()); }
};

// Keys that must appear in this order (a prefix ending in a space matches any rest).
void expect_in_order(const std::vector<Item>& items, const std::vector<std::string>& keys) {
    // One forward pass with a cursor that never moves back. Items between two expected keys are
    // allowed, so this proves order and presence but not that nothing else was drawn. A key listed
    // twice, such as "Right", needs two separate items because the cursor steps past each match.
    size_t at = 0;
    for (const std::string& key : keys) {
        // Prefixes serve lines whose rest varies, such as "Performance: " or a slot file's path.
        // As a result, an item whose full key ends in a space cannot be asked for exactly.
        const bool prefix = !key.empty() && key.back() == ' ';
        while (at < items.size() && !(prefix ? items[at].key.rfind(key, 0) == 0 : items[at].key == key)) ++at;
        // A fatal assertion in a helper leaves only the helper. The calling test goes on with its
        // next statement.
        ASSERT_LT(at, items.size()) << "missing or out of order: \"" << key << "\"";
        ++at;
    }
}

}  // namespace

TEST(MenuFontScale, FollowsTheSmallerSideWithinItsClamp) {
    struct Case {
        float width, height, scale;
    };
    // The expected values equal the smaller side divided by 720, held between 0.95 and 1.25. For
    // 900 x 810 that is 810 / 720 = 1.125; 640 x 576 gives 0.8 and is raised to 0.95; 1920 x 1080
    // gives 1.5 and is cut to 1.25. A side of zero or less gives 1.0 instead of the lower limit.
    const Case cases[] = {
        {1280, 720, 1.0f}, {640, 480, 0.95f}, {3840, 2160, 1.25f}, {800, 720, 1.0f},
        {1920, 1080, 1.25f}, {640, 576, 0.95f}, {900, 810, 1.125f}, {0, 500, 1.0f}, {500, -1, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(menu_font_scale(c.width, c.height), c.scale) << c.width << " x " << c.height;
    }
}

TEST(BindingEditorLayout, NarrowBelow720AndWideFrom720) {
    // The arguments are the available width, the width of a Clear button and the spacing. One
    // pixel below the limit a row holds one binding button and its Clear button, which leaves 719
    // - 70 - 10 = 639 pixels.
    const GBBindingEditorLayout narrow = binding_editor_layout(719.0f, 70.0f, 10.0f);
    EXPECT_FALSE(narrow.wide);
    EXPECT_FLOAT_EQ(narrow.button_width, 719.0f - 70.0f - 10.0f);
    const GBBindingEditorLayout wide = binding_editor_layout(720.0f, 70.0f, 10.0f);
    EXPECT_TRUE(wide.wide);
    EXPECT_FLOAT_EQ(wide.slot_x, 0.26f * 720.0f);
    // A wide row starts after the name column of 187.2 pixels and holds two binding buttons, two
    // Clear buttons (140) and four gaps (40). The remaining 352.8 pixels are halved, so each
    // binding button gets 176.4.
    EXPECT_FLOAT_EQ(wide.button_width, (720.0f - 0.26f * 720.0f - 140.0f - 40.0f) / 2.0f);
    // Buttons never shrink below 120 pixels.
    EXPECT_FLOAT_EQ(binding_editor_layout(150.0f, 70.0f, 10.0f).button_width, 120.0f);
    // Here the wide formula turns negative: 720 - 187.2 - 600 - 40 is -107.2, half of it -53.6.
    // The minimum has to catch negative results as well as small ones.
    EXPECT_FLOAT_EQ(binding_editor_layout(720.0f, 300.0f, 10.0f).button_width, 120.0f);
}

TEST_F(Menu, SetsTheFontScaleOnEveryPresentation) {
    display(640, 480);
    frame();
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.95f);
    g_show_menu = false;  // also while nothing is drawn
    display(3840, 2160);
    frame();
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.25f);
}

TEST_F(Menu, DrawsEverySectionAndItemInOrder) {
    frame();
    // Keys with colons name the binding buttons as section, action, slot and, where it applies,
    // Clear. The slots in these keys count from 0. "Window: 0 x 0" is what the menu shows without
    // a window, and the device and buffer lines show the values of an audio output that was not
    // opened.
    expect_in_order(items, {
        "Corvane", "Settings", "Resume", "Toggle menu: Guide / Home: Settings Menu",
        "Escape also opens or closes the menu.", "Performance: ",
        "Graphics", "Window: 0 x 0", "Viewport: 800 x 720 (5.00x)", "Fullscreen", "Scaling Mode", "Scale Filter",
        "Window Size",
        "Runtime", "V-Sync", "Show Overlay", "Smooth Slow Frames", "Speed %", "Reset Speed", "Effective Speed: 100%",
        "Palette",
        "Audio", "Enable Audio Output", "Mute", "Master Volume (%)", "Output Device", "Target Audio Latency (ms)",
        "Refresh Devices", "Reconnect Audio", "Clear Audio Buffer", "Requested Output: System Default",
        "Active Output: Unavailable", "Ring Buffer: 0 / 16384 samples",
        "Device: 44100 Hz, device buffer 0, start 0, low-water 0", "Reset Audio",
        "Savestates", "Active Slot", "Save State (F5)", "Load State (F8)", "Delete Slot", "Slot File: ",
        "Slot Status: Empty",
        "Controls", "No controller detected.",
        "Keyboard Gameplay", "Right", "Keyboard Gameplay:right:0", "Keyboard Gameplay:right:0:Clear",
        "Keyboard Gameplay:right:1", "Keyboard Gameplay:right:1:Clear", "Game Boy A", "Keyboard Gameplay:a:0",
        "Start", "Keyboard Gameplay:start:1:Clear",
        "Controller Gameplay", "Right", "Controller Gameplay:right:0", "Controller Gameplay:start:1:Clear",
        "Keyboard Shortcuts", "Fast Forward (Hold)", "Keyboard Shortcuts:fast_forward:0", "Toggle Game Panel",
        "Keyboard Shortcuts:toggle_port_ui:1:Clear",
        "Controller Shortcuts", "Fast Forward (Hold)", "Controller Shortcuts:toggle_port_ui:1:Clear",
        "Reset Controls",
        "Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.",
        "Guide / Home: Settings Menu", "Escape: Settings Menu",
        "SettingsScroll", "Reset Display", "Quit",
    });
    // Nothing of what only some states show.
    for (const char* absent : {"Interpreter Fallback", "Return to Launcher", "Cancel Capture",
                               "Fast forward shortcut is active.", "Max speed shortcut is active.",
                               "Audio output pauses while Speed % is not 100.",
                               "Window Size is disabled while fullscreen is active.",
                               "Requested device is unavailable. Using the default output when possible."}) {
        EXPECT_FALSE(has(absent)) << absent;
    }
    EXPECT_FALSE(has_prefix("Detected Controller: "));
    // The values the controls show, and the labels of the default bindings.
    const std::pair<const char*, const char*> values[] = {
        {"Fullscreen", "0"}, {"Scaling Mode", "Pixel Perfect"}, {"Scale Filter", "Nearest"},
        {"Window Size", "5x (800x720)"}, {"V-Sync", "0"}, {"Smooth Slow Frames", "1"}, {"Speed %", "100"},
        {"Palette", "Original (Green)"}, {"Enable Audio Output", "1"}, {"Mute", "0"}, {"Master Volume (%)", "100"},
        {"Output Device", "System Default"}, {"Target Audio Latency (ms)", "80"}, {"Active Slot", "1"},
        {"Keyboard Gameplay:a:0", "Z"}, {"Keyboard Gameplay:start:1", "Unbound"},
        {"Controller Gameplay:a:0", "East / Right"}, {"Controller Gameplay:right:1", "Left Stick Right"},
        {"Keyboard Shortcuts:toggle_menu:0", "F10"}, {"Controller Shortcuts:fast_forward:0", "Right Trigger"},
    };
    // Active Slot shows "1" although g_savestate_slot is 0: the menu counts slots from 1, the
    // setting and the preferences file from 0.
    for (const auto& [key, shown] : values) EXPECT_EQ(value(key), shown) << key;
}

TEST_F(Menu, TheLauncherButtonJoinsTheFootOnlyWhenEnabled) {
    g_launcher_return_enabled = true;
    frame();
    expect_in_order(items, {"SettingsScroll", "Reset Display", "Return to Launcher", "Quit"});
    // Three buttons of equal width in one row.
    const Item* reset = find("Reset Display");
    const Item* quit = find("Quit");
    ASSERT_TRUE(reset != nullptr && quit != nullptr);
    // Comparing the first and the last button is enough to notice a row that gives the added
    // button its space at the cost of only one neighbour, or that wraps Quit onto a second line.
    EXPECT_FLOAT_EQ(reset->max.x - reset->min.x, quit->max.x - quit->min.x);
    EXPECT_FLOAT_EQ(reset->min.y, quit->min.y);
}

TEST_F(Menu, InterpreterFallbackOnlyWhileTheInterpreterHasRun) {
    frame();
    EXPECT_FALSE(has("Interpreter Fallback"));  // no context

    GBContext* c = registered_context();
    frame();
    EXPECT_FALSE(has("Interpreter Fallback"));  // a context that never fell back

    struct Case {
        const char* name;
        void (*set)(GBContext*);
    };
    // Each of these counters alone must bring up the section, so the loop clears all three before
    // it sets one. Without the clearing, the first case would keep the section visible and the
    // other two would pass whatever they did.
    const Case cases[] = {
        {"interpreter entries", [](GBContext* x) { x->interpreter_entries = 3; }},
        {"tracked fallbacks", [](GBContext* x) { x->dispatch_fallbacks = 2; }},
        {"coverage gap", [](GBContext* x) { x->coverage_gap.recorded = 1; }},
    };
    for (const Case& one : cases) {
        c->interpreter_entries = 0;
        c->dispatch_fallbacks = 0;
        c->coverage_gap = GBCoverageGap{};
        one.set(c);
        frame();
        EXPECT_TRUE(has("Interpreter Fallback")) << one.name;
    }

    // The numbers are all different, so a line that prints the wrong counter fails. The gap's last
    // three values appear as "DD at 001:4ABC": two hexadecimal digits, then three, then four.
    c->coverage_gap = GBCoverageGap{1, 0xDD, 0x001, 0x4ABC};
    c->frame_fallbacks = 7;
    c->interpreter_entries = 12;
    c->dispatch_fallbacks = 9;
    c->frame_interpreter_instructions = 40;
    c->interpreter_instructions = 400;
    c->frame_interpreter_cycles = 160;
    c->interpreter_cycles = 1600;
    frame();
    EXPECT_FALSE(has_prefix("Top Hotspot: "));  // no hotspot yet
    // The section prints the second and third values as 002:C0DE and the next three as hits,
    // instructions and cycles. Until this entry is filled in, the hotspot lines are left out and
    // the rest of the section is still drawn.
    c->hotspots[0] = GBInterpreterHotspot{1, 0x002, 0xC0DE, 5, 6, 7, 1};
    frame();
    expect_in_order(items, {"Controls", "Escape: Settings Menu", "Interpreter Fallback", "Frame Fallbacks: 7",
                            "Interp Entries: 12", "Total Fallbacks: 9", "Interp Instr: frame 40 total 400",
                            "Interp Cycles: frame 160 total 1600", "Top Hotspot: 002:C0DE", "Hits 5 Instr 6 Cycles 7",
                            "Coverage Gap: DD at 001:4ABC", "SettingsScroll"});
}

TEST_F(Menu, SpeedLinesFollowTheShortcuts) {
    struct Case {
        int speed;
        bool fast_forward;
        bool max_speed;
        const char* effective;
        const char* shortcut;  // nullptr: neither shortcut line
        bool audio_paused;
    };
    // Fast forward raises the speed to at least 250 % and does not lower a higher setting, so 300
    // stays 300. Max speed gives 500 % even with fast forward on, yet in that case the text names
    // fast forward. The audio line follows the effective speed, not the setting: it appears at a
    // setting of 100 with fast forward held.
    const Case cases[] = {
        {100, false, false, "Effective Speed: 100%", nullptr, false},
        {100, true, false, "Effective Speed: 250%", "Fast forward shortcut is active.", true},
        {300, false, false, "Effective Speed: 300%", nullptr, true},
        {300, true, false, "Effective Speed: 300%", "Fast forward shortcut is active.", true},
        {100, false, true, "Effective Speed: 500%", "Max speed shortcut is active.", true},
        {100, true, true, "Effective Speed: 500%", "Fast forward shortcut is active.", true},
        {99, false, false, "Effective Speed: 99%", nullptr, true},
    };
    for (const Case& c : cases) {
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        frame();
        SCOPED_TRACE(c.effective);
        EXPECT_TRUE(has(c.effective));
        // With both shortcuts on, only the fast forward line may appear. These two checks
        // therefore split on fast_forward alone and max_speed does not enter.
        EXPECT_EQ(has("Fast forward shortcut is active."), c.shortcut != nullptr && c.fast_forward);
        EXPECT_EQ(has("Max speed shortcut is active."), c.shortcut != nullptr && !c.fast_forward);
        EXPECT_EQ(has("Audio output pauses while Speed % is not 100."), c.audio_paused);
    }
}

// The requested device is the saved choice and the active one is what is open. The warning depends
// on whether the requested name is in the device list, so "Bluetooth" brings it up while "USB
// Headset" does not. The combo keeps showing a missing device's name and does not fall back to
// another label.
TEST_F(Menu, AudioDeviceLinesTellRequestedFromActive) {
    g_audio_output_devices = {"Speakers", "USB Headset"};
    g_audio_target_device_name = "Bluetooth";
    frame();
    EXPECT_TRUE(has("Requested Output: Bluetooth"));
    EXPECT_TRUE(has("Active Output: Unavailable"));
    EXPECT_TRUE(has("Requested device is unavailable. Using the default output when possible."));
    EXPECT_EQ(value("Output Device"), "Bluetooth");

    g_audio_target_device_name = "USB Headset";
    g_audio_active_device_name = "USB Headset";
    frame();
    EXPECT_TRUE(has("Active Output: USB Headset"));
    EXPECT_FALSE(has("Requested device is unavailable. Using the default output when possible."));

    // The list offers the system default first, then every device; a choice is saved.
    click("Output Device");
    expect_in_order(items, {"Output Device:System Default", "Output Device:Speakers", "Output Device:USB Headset"});
    click("Output Device:Speakers");
    EXPECT_EQ(g_audio_target_device_name, "Speakers");
    EXPECT_NE(preferences().find("audio.device_name=Speakers\n"), std::string::npos);
    choose("Output Device", "System Default");
    // The system default is stored as an empty name, which the menu shows as "System Default". The
    // file keeps the line with nothing after the equals sign.
    EXPECT_EQ(g_audio_target_device_name, "");
    EXPECT_NE(preferences().find("audio.device_name=\n"), std::string::npos);
}

TEST_F(Menu, FullscreenReplacesTheWindowSizeChoice) {
    g_fullscreen = true;
    frame();
    EXPECT_TRUE(has("Window Size is disabled while fullscreen is active."));
    // The lookup is by exact key, so the longer sentence that begins with the same words does not
    // count as the combo.
    EXPECT_FALSE(has("Window Size"));
    EXPECT_EQ(value("Fullscreen"), "1");
}

TEST_F(Menu, ResumeHidesTheMenuAndQuitAsksTheRunToEnd) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    // Starting the event subsystem can itself queue events. The flush makes sure that the one
    // event polled after the click is the one Quit pushed.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    click("Resume");
    EXPECT_FALSE(g_show_menu);
    frame();
    EXPECT_FALSE(has("Corvane"));

    g_show_menu = true;
    // Starts from a value other than 0 to show that Quit sets the exit action itself; a 1 left
    // over from an earlier choice would otherwise survive.
    g_exit_action = 1;
    click("Quit");
    EXPECT_EQ(g_exit_action, 0);
    SDL_Event event;
    ASSERT_EQ(SDL_PollEvent(&event), 1);
    EXPECT_EQ(event.type, static_cast<u32>(SDL_QUIT));
    // The next poll ends the run.
    EXPECT_FALSE(handle_runtime_event(event, nullptr));
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(Menu, BindingButtonsStartAndCancelCaptures) {
    click("Keyboard Gameplay:a:1");
    EXPECT_TRUE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_device, GB_CAPTURE_KEYBOARD);
    EXPECT_EQ(g_binding_capture_action, GB_INPUT_A);
    EXPECT_EQ(g_binding_capture_slot, 1);
    EXPECT_EQ(value("Keyboard Gameplay:a:1"), "Press Input...");
    EXPECT_EQ(value("Controller Gameplay:a:1"), "Right Shoulder");  // the other device's slot is not captured
    // Messages count slots from 1, so slot index 1 reads "slot 2". The capture lines sit between
    // the last binding section and Reset Controls, and only while a capture is active.
    expect_in_order(items, {"Controller Shortcuts", "Waiting for keyboard input for Game Boy A slot 2",
                            "Cancel Capture", "Reset Controls"});

    // Another binding button replaces the capture in progress.
    click("Controller Shortcuts:toggle_menu:0");
    EXPECT_EQ(g_binding_capture_device, GB_CAPTURE_CONTROLLER);
    EXPECT_EQ(g_binding_capture_action, GB_INPUT_TOGGLE_MENU);
    EXPECT_EQ(g_binding_capture_slot, 0);
    EXPECT_TRUE(has("Waiting for controller input for Toggle Menu slot 1"));
    // Replacing a capture leaves the first slot's binding as it was. Its button goes back from
    // "Press Input..." to its default key, J.
    EXPECT_EQ(value("Keyboard Gameplay:a:1"), "J");

    click("Cancel Capture");
    EXPECT_FALSE(g_binding_capture_active);
    frame();
    EXPECT_FALSE(has("Cancel Capture"));
    EXPECT_EQ(value("Controller Shortcuts:toggle_menu:0"), "Left Stick Click");

    // A capture the editor started takes the next key and shows and saves it.
    click("Keyboard Gameplay:a:0");
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_Q;
    // The event goes straight to the capture handler, without the main event routing. The saved
    // number is the SDL scancode: SDL_SCANCODE_Q is 20, hence "key:20".
    EXPECT_TRUE(handle_binding_capture_event(key));
    frame();
    EXPECT_EQ(value("Keyboard Gameplay:a:0"), "Q");
    EXPECT_NE(preferences().find("keyboard.a.0=key:20\n"), std::string::npos);
}

// Clear empties one slot and leaves its neighbour alone, and the file is rewritten on the same
// click. Reset Controls brings back both devices at once, which is why a keyboard slot and a
// controller slot are cleared first. The saved numbers are SDL codes: 29 is the scancode of Z.
TEST_F(Menu, ClearAndResetControlsChangeAndSaveBindings) {
    click("Keyboard Gameplay:a:0:Clear");
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_A][0].kind, GB_BINDING_NONE);
    EXPECT_EQ(value("Keyboard Gameplay:a:0"), "Unbound");
    EXPECT_EQ(value("Keyboard Gameplay:a:1"), "J");
    EXPECT_NE(preferences().find("keyboard.a.0=none\n"), std::string::npos);
    click("Controller Shortcuts:save_state:0:Clear");
    EXPECT_EQ(g_controller_bindings[GB_INPUT_SAVE_STATE][0].kind, GB_BINDING_NONE);
    EXPECT_NE(preferences().find("controller.save_state.0=none\n"), std::string::npos);

    click("Reset Controls");
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_A][0].kind, GB_BINDING_KEY);
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_A][0].code, SDL_SCANCODE_Z);
    EXPECT_EQ(value("Keyboard Gameplay:a:0"), "Z");
    EXPECT_NE(preferences().find("keyboard.a.0=key:29\n"), std::string::npos);
    EXPECT_NE(preferences().find("controller.save_state.0=button:2\n"), std::string::npos);
}

TEST_F(Menu, BindingEditorsAreNarrowBelow720AndWideAbove) {
    struct Case {
        float display_width;
        bool wide;
    };
    // The editors get the display's width less the menu's padding on both sides.
    for (const Case& c : {Case{640, false}, Case{700, false}, Case{800, true}, Case{1920, true}}) {
        // With a height of 12000 the width is the smaller side, so it also sets the font scale:
        // 0.95 at 640 and 1.25 at 1920. The layout has to hold at each of these text sizes.
        display(c.display_width, 12000);
        frame();
        const Item* name = find("Game Boy A");
        const Item* slot0 = find("Keyboard Gameplay:a:0");
        const Item* clear0 = find("Keyboard Gameplay:a:0:Clear");
        const Item* slot1 = find("Keyboard Gameplay:a:1");
        ASSERT_TRUE(name && slot0 && clear0 && slot1);
        SCOPED_TRACE(c.display_width);
        // Takes the width the editors really have from the scrolled area. The next check then
        // confirms that the display widths in the table fall on the intended side of 720 after
        // padding; 800 still leaves enough.
        const float available = find("SettingsScroll")->max.x - find("SettingsScroll")->min.x;
        EXPECT_EQ(available >= 720.0f, c.wide);
        EXPECT_FLOAT_EQ(clear0->min.y, slot0->min.y);  // Clear beside its binding button
        if (c.wide) {
            EXPECT_FLOAT_EQ(slot1->min.y, slot0->min.y);
            // Ties the drawn row to the 26 % name column of binding_editor_layout, with one pixel
            // of leeway for rounding.
            EXPECT_NEAR(slot0->min.x - name->min.x, 0.26f * available, 1.0f);
        } else {
            EXPECT_GT(slot0->min.y, name->min.y);   // below the action's name
            EXPECT_GT(slot1->min.y, slot0->max.y);  // slot 1 under slot 0
            EXPECT_FLOAT_EQ(slot1->min.x, slot0->min.x);
        }
    }
    // The narrow editor still starts captures and clears slots.
    display(640, 12000);
    click("Keyboard Gameplay:b:1");
    EXPECT_TRUE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_action, GB_INPUT_B);
    EXPECT_EQ(g_binding_capture_slot, 1);
    // Ends the capture before the next click, so that the Clear button is tested on its own and
    // not as something that interrupts a capture.
    cancel_binding_capture();
    click("Keyboard Gameplay:b:1:Clear");
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_B][1].kind, GB_BINDING_NONE);
}

TEST_F(Menu, AudioControlsApplyAndSave) {
    click("Mute");
    EXPECT_TRUE(g_audio_muted);
    EXPECT_NE(preferences().find("audio.muted=1\n"), std::string::npos);
    click("Enable Audio Output");
    EXPECT_FALSE(g_audio_output_enabled);
    EXPECT_NE(preferences().find("audio.enabled=0\n"), std::string::npos);
    EXPECT_EQ(drag_slider("Master Volume (%)", 0), 0);
    EXPECT_EQ(g_audio_volume_percent, 0);
    EXPECT_NE(preferences().find("audio.volume_percent=0\n"), std::string::npos);
    // A drag may stop a step beyond the value asked for, so the helper returns the value it
    // reached. The setting and the saved line are compared with that number, not with 120.
    const int latency = drag_slider("Target Audio Latency (ms)", 120);
    EXPECT_GE(latency, 120);
    EXPECT_EQ(g_audio_latency_ms, static_cast<u32>(latency));
    EXPECT_NE(preferences().find("audio.latency_ms=" + std::to_string(latency) + "\n"), std::string::npos);
    // Set directly so that Reset Audio has a device name to clear. By now all five audio settings
    // differ from their defaults, and the reset must restore each of them and save them.
    g_audio_target_device_name = "Gone";

    click("Reset Audio");
    EXPECT_TRUE(g_audio_output_enabled);
    EXPECT_FALSE(g_audio_muted);
    EXPECT_EQ(g_audio_volume_percent, 100);
    EXPECT_EQ(g_audio_latency_ms, 80u);
    EXPECT_EQ(g_audio_target_device_name, "");
    const std::string prefs = preferences();
    for (const char* line : {"audio.enabled=1\n", "audio.muted=0\n", "audio.latency_ms=80\n",
                             "audio.volume_percent=100\n", "audio.device_name=\n"}) {
        EXPECT_NE(prefs.find(line), std::string::npos) << line;
    }
}

TEST_F(Menu, SlotSliderAndDeleteReportThroughTheStatusText) {
    // The slider and the messages count from 1, the setting and the file from 0: position 3 is
    // stored as 2. The savestate file name follows the display and ends in "state3".
    EXPECT_EQ(drag_slider("Active Slot", 3), 3);
    EXPECT_EQ(g_savestate_slot, 2);
    EXPECT_NE(preferences().find("savestate.slot=2\n"), std::string::npos);
    click("Delete Slot");
    // Deleting is tried in three states in turn: without a context, with a context but no file,
    // and with a file. Each failure has its own reason in the status text, so the order of these
    // steps matters to the test.
    EXPECT_TRUE(has("Delete slot 3 failed: No active game context"));

    registered_context();
    char path[512];
    sdl_get_savestate_path(path, ctx, 2);
    frame();
    EXPECT_TRUE(has(std::string("Slot File: ") + path));
    EXPECT_NE(std::string(path).find("menu_test.state3"), std::string::npos);
    EXPECT_TRUE(has("Slot Status: Empty"));
    click("Delete Slot");
    EXPECT_TRUE(has("Delete slot 3 failed: Slot file does not exist"));

    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next frame looks for it. Text that is no savestate is enough here: "Present" means that a
    // file exists, not that it can be loaded.
    std::ofstream(path) << "any bytes";
    frame();
    EXPECT_TRUE(has("Slot Status: Present"));
    click("Delete Slot");
    EXPECT_TRUE(has(std::string("Delete slot 3 succeeded: ") + path));
    EXPECT_TRUE(has("Slot Status: Empty"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Menu, CombosAndSlidersApplyAtOnce) {
    choose("Scaling Mode", "Aspect Fill");
    // Combo choices are stored as their index, so these numbers follow the order of the entries.
    // Reordering the list changes what a stored index means.
    EXPECT_EQ(g_render_scaling_mode, 2);
    choose("Scale Filter", "Linear");
    EXPECT_EQ(g_render_filter_mode, 1);
    choose("Palette", "Amber (Plasma)");
    EXPECT_EQ(g_palette_idx, 2);
    choose("Window Size", "3x (480x432)");
    EXPECT_EQ(g_scale, 3);
    EXPECT_EQ(g_windowed_width, 480);
    EXPECT_EQ(g_game_viewport.w, 480);  // without a window the preset is the viewport
    EXPECT_EQ(value("Palette"), "Amber (Plasma)");
    // 480 / 160 gives the factor 3.00. The menu prints this factor even in Aspect Fill mode, while
    // the overlay further down prints the name of the mode in the same place.
    EXPECT_TRUE(has("Viewport: 480 x 432 (3.00x)"));
    click("Show Overlay");
    EXPECT_TRUE(g_show_overlay);
    click("Smooth Slow Frames");
    EXPECT_FALSE(g_smooth_lcd_transitions);
    click("V-Sync");
    EXPECT_TRUE(g_vsync);
    EXPECT_GE(drag_slider("Speed %", 300), 300);
    EXPECT_GE(g_speed_percent, 300);

    // The overlay names the scaling mode chosen in the menu.
    g_show_menu = false;
    frame();
    EXPECT_TRUE(has("Viewport: 480 x 432 (Aspect Fill)"));

    g_show_menu = true;
    g_max_speed_mode = true;
    // The button must clear max speed mode as well as the percentage, since that mode alone would
    // keep the effective speed at 500 %.
    click("Reset Speed");
    EXPECT_EQ(g_speed_percent, 100);
    EXPECT_FALSE(g_max_speed_mode);
}

TEST_F(Menu, ResetDisplayRestoresTheDisplaySettings) {
    // Each of these values differs from its default, so a setting the reset forgets will show. A
    // new display setting that the button covers needs a line both here and in the checks below.
    g_scale = 2;
    g_speed_percent = 40;
    g_palette_idx = 1;
    g_smooth_lcd_transitions = false;
    g_vsync = true;
    g_show_overlay = true;
    g_max_speed_mode = true;
    g_render_scaling_mode = 3;
    g_render_filter_mode = 1;
    g_fullscreen = true;  // without a window only the flag is cleared
    click("Reset Display");
    EXPECT_EQ(g_scale, 5);
    EXPECT_EQ(g_speed_percent, 100);
    EXPECT_EQ(g_palette_idx, 0);
    EXPECT_TRUE(g_smooth_lcd_transitions);
    EXPECT_FALSE(g_vsync);
    EXPECT_FALSE(g_show_overlay);
    EXPECT_FALSE(g_max_speed_mode);
    EXPECT_EQ(g_render_scaling_mode, 0);
    EXPECT_EQ(g_render_filter_mode, 0);
    EXPECT_FALSE(g_fullscreen);
    EXPECT_TRUE(g_show_menu);
}

TEST_F(Menu, OverlayShowsFourLinesUntilAFrameIsPaced) {
    g_show_menu = false;
    g_show_overlay = true;
    // With no paced frame there is nothing to divide the timing totals by, and the average lines
    // are left out. The exact count of four also shows that the context lines stay away without a
    // context.
    g_timing_frame_count = 0;
    frame();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].key.rfind("FPS: ", 0), 0u);
    EXPECT_EQ(items[1].key, "Press ESC for Menu");
    EXPECT_EQ(items[2].key, "Use F1 or a shortcut binding for Overlay");
    EXPECT_EQ(items[3].key, "Viewport: 800 x 720 (Pixel Perfect)");
    // Checks the overlay's position through its first line: the text starts one window padding to
    // the right of x = 10.
    EXPECT_FLOAT_EQ(items[0].min.x, 10.0f + ImGui::GetStyle().WindowPadding.x);

    GBContext* c = registered_context();
    c->interpreter_entries = 3;
    c->dispatch_fallbacks = 2;
    c->frame_fallbacks = 1;
    c->hotspots[0] = GBInterpreterHotspot{1, 0x000, 0x0150, 3, 30, 120, 1};
    // The overlay shows totals divided by the frame count: 6.0 / 4 gives 1.5 ms for rendering and
    // 40.0 / 4 gives 10.0 ms for VSync.
    g_timing_frame_count = 4;
    g_timing_render_total = 6.0;
    g_timing_vsync_total = 40.0;
    g_smooth_lcd_transitions = false;
    frame();
    expect_in_order(items, {"FPS: ", "Press ESC for Menu", "Use F1 or a shortcut binding for Overlay",
                            "Viewport: 800 x 720 (Pixel Perfect)", "Render: 1.5ms, VSync: 10.0ms", "Upload: ",
                            "AudioBuf: 0/16384, Underruns:0", "Smooth Slow Frames: Off", "Audio: ",
                            "Interp: frame 1 total 2 entries 3", "Hotspot: 000:0150 (3 hits)"});
    // The menu hides the overlay.
    g_show_menu = true;
    frame();
    EXPECT_FALSE(has("Press ESC for Menu"));
}

TEST_F(Menu, PortPanelDrawsOnlyAValidPanelOfKindThree) {
    g_show_menu = false;
    display(800, 720);
    GBPortFrame& panel = g_port_frame;
    // Half the display size in each direction, so every coordinate doubles. The rectangle at 10,
    // 20 with size 100 x 50 must cover 20 to 220 across and 40 to 140 down.
    panel.panel_kind = 3;
    panel.width = 400;
    panel.height = 360;
    panel.item_count = 2;
    // Panel colours carry red in the highest byte and alpha in the lowest, so 0xFF000080 is red
    // with alpha 0x80. Dear ImGui's default order is the reverse, which is why the vertices are
    // compared through IM_COL32.
    panel.items[0] = GBPortFrameItem{0, 10, 20, 100, 50, 0xFF000080u, ""};  // red, half transparent
    panel.items[1] = GBPortFrameItem{1, 30, 40, 0, 0, 0x00FF00FFu, "panel text"};
    g_port_frame_valid = true;
    frame();
    // The list must be read before the next frame() call, because Dear ImGui empties it when a new
    // frame begins.
    const ImDrawList* list = ImGui::GetForegroundDrawList();
    ASSERT_GT(list->VtxBuffer.Size, 0);
    // The rectangle, scaled by display / panel size, in Dear ImGui's colour order.
    float min_x = 1e9f, min_y = 1e9f, max_x = -1e9f, max_y = -1e9f;
    bool red_seen = false;
    for (const ImDrawVert& v : list->VtxBuffer) {
        // The colour picks out the rectangle's vertices. The text's vertices are green and would
        // otherwise widen the measured box.
        if (v.col != IM_COL32(0xFF, 0x00, 0x00, 0x80)) continue;
        red_seen = true;
        min_x = std::min(min_x, v.pos.x);
        min_y = std::min(min_y, v.pos.y);
        max_x = std::max(max_x, v.pos.x);
        max_y = std::max(max_y, v.pos.y);
    }
    ASSERT_TRUE(red_seen);
    // The tolerance of 0.6 leaves room for an edge placed half a pixel off, and still fails if the
    // scale is wrong.
    EXPECT_NEAR(min_x, 20.0f, 0.6f);
    EXPECT_NEAR(min_y, 40.0f, 0.6f);
    EXPECT_NEAR(max_x, 220.0f, 0.6f);
    EXPECT_NEAR(max_y, 140.0f, 0.6f);
    bool green_seen = false;
    for (const ImDrawVert& v : list->VtxBuffer) green_seen |= v.col == IM_COL32(0x00, 0xFF, 0x00, 0xFF);
    EXPECT_TRUE(green_seen);

    // Each round spoils one condition and restores the others: another panel kind, zero width, no
    // items, then the valid flag off. One failed condition must be enough to draw nothing, and
    // zero width must be caught before the scale is computed.
    for (int broken = 0; broken < 4; ++broken) {
        panel.panel_kind = broken == 0 ? 2 : 3;
        panel.width = broken == 1 ? 0 : 400;
        panel.item_count = broken == 2 ? 0 : 2;
        g_port_frame_valid = broken != 3;
        frame();
        EXPECT_EQ(ImGui::GetForegroundDrawList()->VtxBuffer.Size, 0) << broken;
    }
}
