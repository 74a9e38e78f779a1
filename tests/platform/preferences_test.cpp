// The preferences file: where it lives, the default file, what each kind of line
// does when read (checked through the whole file written back), the round trip of
// every binding slot, the migration rule, failed saves, values that cannot be
// stored as they are, and bindings changed by capture reaching the next process.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/joypad.h"
#include "persist/staged_write.h"
#include "platform/audio_output.h"
#include "platform/host.h"
#include "platform/input.h"
#include "platform/pacing.h"
#include "platform/persistence.h"
#include "platform/preferences.h"
#include "tests/platform/user_folders.h"

// Exercises the preferences code against a real file in a temporary user folder. Settings live in
// globals, so a test changes a global or writes file text, calls load or save, and then compares
// globals or the whole file. Expected files come from one table of default lines with single
// values replaced, which makes an unwanted change to another key show up as well. Each fixture
// test starts with a load that finds no file and therefore gives the defaults. The last two tests
// form a pair: the first captures bindings and spawns this program again, the second runs in that
// process.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Replaces any earlier content and creates missing parent folders. The stream closes when the
// function returns, so a load straight afterwards sees the whole text.
void write_text_file(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The file a fresh installation writes, key by key in order.
std::vector<std::pair<std::string, std::string>> default_file_lines() {
    // Order matters here, because the tests compare the written file as one string: these six
    // settings come first, then the keyboard lines, then the controller lines.
    std::vector<std::pair<std::string, std::string>> lines = {
        {"audio.enabled", "1"},          {"audio.muted", "0"},       {"audio.latency_ms", "80"},
        {"audio.volume_percent", "100"}, {"audio.device_name", ""}, {"savestate.slot", "0"},
    };
    // The index into this list also selects the row in keys and pads, so the three tables must
    // stay in the same order. Index 4 is "a", which gives keyboard.a.0=key:29,
    // keyboard.a.1=key:13, controller.a.0=button:1 and controller.a.1=button:10.
    const char* const names[18] = {"right", "left", "up", "down", "a", "b", "select", "start", "fast_forward",
                                   "toggle_max_speed", "save_state", "load_state", "previous_state_slot",
                                   "next_state_slot", "toggle_overlay", "toggle_mute", "toggle_menu",
                                   "toggle_port_ui"};
    const char* const keys[18][2] = {
        {"key:79", "key:7"}, {"key:80", "key:4"}, {"key:82", "key:26"}, {"key:81", "key:22"},
        {"key:29", "key:13"}, {"key:27", "key:14"}, {"key:42", "key:229"}, {"key:40", "none"},
        {"key:43", "none"}, {"key:53", "none"}, {"key:62", "none"}, {"key:65", "none"},
        {"key:63", "none"}, {"key:64", "none"}, {"key:58", "none"}, {"key:16", "none"},
        {"key:67", "none"}, {"key:59", "none"},
    };
    const char* const pads[18][2] = {
        {"button:14", "axis:0:+"}, {"button:13", "axis:0:-"}, {"button:11", "axis:1:-"},
        {"button:12", "axis:1:+"}, {"button:1", "button:10"}, {"button:0", "button:9"},
        {"button:4", "none"},      {"button:6", "none"},      {"axis:5:+", "none"},
        {"axis:4:+", "none"},      {"button:2", "none"},      {"button:3", "none"},
        {"none", "none"},          {"none", "none"},          {"none", "none"},
        {"none", "none"},          {"button:7", "none"},      {"button:8", "none"},
    };
    for (int a = 0; a < 18; ++a) {
        for (int s = 0; s < 2; ++s) lines.push_back({"keyboard." + std::string(names[a]) + "." + std::to_string(s), keys[a][s]});
    }
    for (int a = 0; a < 18; ++a) {
        for (int s = 0; s < 2; ++s) lines.push_back({"controller." + std::string(names[a]) + "." + std::to_string(s), pads[a][s]});
    }
    return lines;
}

// The default file with some values changed.
std::string file_text(const std::map<std::string, std::string>& changes = {}) {
    std::string text;
    for (const auto& [key, value] : default_file_lines()) {
        // Only keys of the default file are looked up. An entry in changes with any other key is
        // dropped silently, so a mistyped expected key leaves the default value in the text.
        const auto it = changes.find(key);
        text += key + "=" + (it != changes.end() ? it->second : value) + "\n";
    }
    return text;
}

// Fixture that gives each test its own empty user folder and default settings, and keeps changed
// globals from leaking into later tests.
class Preferences : public testing::Test {
protected:
    // Must stay declared before file, whose initialiser calls it. Its constructor also redirects
    // XDG_DATA_HOME, which has to happen before SetUp loads, and its destructor removes the folder
    // only after TearDown.
    UserFolders folders;
    std::string file = folders.preferences_file();

    void SetUp() override { load_runtime_preferences(); }  // no file yet: the defaults
    void TearDown() override {
        g_audio_target_device_name.clear();
        set_default_input_bindings();
    }
    // Reads the file as written, then writes it back: the written file shows the
    // effect of every line.
    std::string load_and_rewrite(const std::string& text) {
        write_text_file(file, text);
        load_runtime_preferences();
        save_runtime_preferences();
        return read_text_file(file);
    }
};

}  // namespace

TEST_F(Preferences, LivesInTheUserPreferenceFolder) {
    EXPECT_EQ(runtime_preferences_path(), file);
    // UserFolders makes only the top folder, so the deeper runtime folder must have been created
    // by the preferences code, even though nothing has been saved yet.
    EXPECT_TRUE(fs::is_directory(fs::path(file).parent_path()));
}

TEST_F(Preferences, NoFileGivesTheDefaultsAndSavingWritesTheDefaultFile) {
    // Every value set here differs from its default, so the checks after the load prove that
    // loading resets settings even when there is no file to read.
    g_audio_muted = true;
    g_audio_volume_percent = 7;
    g_savestate_slot = 4;
    g_savestate_status = "old";
    g_max_speed_mode = true;
    g_keyboard_bindings[GB_INPUT_A][0] = {GB_BINDING_KEY, 100};
    load_runtime_preferences();
    EXPECT_FALSE(fs::exists(file)) << "reading never writes";
    EXPECT_FALSE(g_audio_muted);
    EXPECT_EQ(g_audio_volume_percent, 100);
    EXPECT_EQ(g_savestate_slot, 0);
    EXPECT_EQ(g_savestate_status, "");
    EXPECT_FALSE(g_max_speed_mode);
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_A][0].code, 29);

    save_runtime_preferences();
    const std::string written = read_text_file(file);
    EXPECT_EQ(written, file_text());
    // Counts lines independently of the expected text: 6 settings plus 18 actions with 2 slots on
    // 2 devices, 6 + 72 = 78.
    size_t lines = 0;
    for (char c : written) lines += c == '\n';
    EXPECT_EQ(lines, 78u);
    // After a successful save the stage file must be gone.
    EXPECT_FALSE(fs::exists(gbrt_stage_path(file.c_str())));
}

// One row of the table below: text to load, and what it should change in the file written back. An
// empty result means that the lines must have no effect, or only restate defaults.
struct LineCase {
    const char* name;
    std::string lines;                          // the file read
    std::map<std::string, std::string> result;  // the values that differ from the default file
};

// GoogleTest finds this overload through the type's namespace and uses it to show a parameter by
// its name.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class PreferenceLines : public Preferences, public testing::WithParamInterface<LineCase> {};

TEST_P(PreferenceLines, TakeEffectAsTheRulesSay) {
    EXPECT_EQ(load_and_rewrite(GetParam().lines), file_text(GetParam().result)) << GetParam().lines;
}

// "audio.device_name=" is 18 characters long, so with 237 more the line reaches exactly 255, the
// longest piece read at once.
const std::string kLongDevice(255 - 18, 'x');

// Refused values keep the default, but some odd ones are accepted: "axis:3" without a direction
// clears the slot, a direction other than "+" counts as "-", and repeated colons are skipped. In
// LongLineReadInTwoPieces, the first 255 characters end with the device name; the rest, 23 spaces
// and the 22 characters of the volume setting, is read as a line of its own, so both settings
// apply.
INSTANTIATE_TEST_SUITE_P(
    Table, PreferenceLines,
    testing::Values(
        LineCase{"AudioFlags", "audio.enabled=0\naudio.muted=1\n", {{"audio.enabled", "0"}, {"audio.muted", "1"}}},
        LineCase{"AnyFlagButZeroIsTrue", "audio.enabled=off\naudio.muted=\n", {{"audio.muted", "1"}}},
        LineCase{"LatencyWithoutUpperBound", "audio.latency_ms=5000\n", {{"audio.latency_ms", "5000"}}},
        LineCase{"LatencyStopsAtTheFirstNonDigit", "audio.latency_ms= +120ms\n", {{"audio.latency_ms", "120"}}},
        LineCase{"LatencyZeroOrNegativeIgnored", "audio.latency_ms=0\naudio.latency_ms=-20\n", {}},
        LineCase{"LatencyBeyondTheSettingKeepsItsLargest", "audio.latency_ms=99999999999999\n",
                 {{"audio.latency_ms", "4294967295"}}},
        LineCase{"VolumeCappedAt200", "audio.volume_percent=250\n", {{"audio.volume_percent", "200"}}},
        LineCase{"VolumeZero", "audio.volume_percent=0\n", {{"audio.volume_percent", "0"}}},
        LineCase{"VolumeNegativeOrNoNumberIgnored", "audio.volume_percent=-5\naudio.volume_percent=loud\n", {}},
        LineCase{"DeviceNameTrimmed", "audio.device_name =   USB Audio  Device  \n",
                 {{"audio.device_name", "USB Audio  Device"}}},
        LineCase{"SlotInRange", "savestate.slot=9\n", {{"savestate.slot", "9"}}},
        LineCase{"SlotOutOfRange", "savestate.slot=10\nsavestate.slot=-1\nsavestate.slot=\n", {}},
        LineCase{"SpacesAroundKeyAndValue", "   keyboard.a.0   =   key:30   \n", {{"keyboard.a.0", "key:30"}}},
        LineCase{"KeyboardNone", "keyboard.right.1=none\n", {{"keyboard.right.1", "none"}}},
        LineCase{"KeyboardRefusesOtherForms",
                 "keyboard.a.2=key:29\nkeyboard.start.0=button:6\nkeyboard.b.0=key:0\nkeyboard.b.0=key:512\n"
                 "keyboard.b.1=None\nkeyboard.B.0=key:5\nkeyboard.jump.0=key:5\nkeyboard.a=key:5\nkeyboard..0=key:5\n",
                 {}},
        LineCase{"KeyboardHighestScancode", "keyboard.toggle_port_ui.1=key:511\n",
                 {{"keyboard.toggle_port_ui.1", "key:511"}}},
        LineCase{"ControllerButtons", "controller.a.0=button:20\ncontroller.a.1=button:21\ncontroller.b.0=key:5\n",
                 {{"controller.a.0", "button:20"}}},
        LineCase{"AxisWithoutDirectionIsNone", "controller.a.0=axis:3\ncontroller.b.0=axis:\n",
                 {{"controller.a.0", "none"}, {"controller.b.0", "none"}}},
        LineCase{"AxisDirections", "controller.up.1=axis:1:x\ncontroller.down.1=axis:2:+\ncontroller.select.1=axis::4::+:9\n",
                 {{"controller.up.1", "axis:1:-"}, {"controller.down.1", "axis:2:+"}, {"controller.select.1", "axis:4:+"}}},
        LineCase{"AxisOutOfRangeIgnored", "controller.left.0=axis:6:+\ncontroller.left.0=axis:-1:-\n", {}},
        LineCase{"CommentsBlanksAndBrokenLines",
                 "# audio.muted=1\n\n   \n\t# savestate.slot=3\naudio.muted 1\n=1\n  = 5\nunknown.key=3\n", {}},
        LineCase{"LongLineReadInTwoPieces",
                 "audio.device_name=" + kLongDevice + std::string(45 - 22, ' ') + "audio.volume_percent=7\n",
                 {{"audio.device_name", kLongDevice}, {"audio.volume_percent", "7"}}},
        LineCase{"LaterLinesWin", "savestate.slot=3\nsavestate.slot=5\n", {{"savestate.slot", "5"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Preferences, EveryBindingSlotAndSettingRoundTrips) {
    GBInputBinding keyboard[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
    GBInputBinding controller[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
    for (int a = 0; a < GB_INPUT_ACTION_COUNT; ++a) {
        for (int s = 0; s < GB_BINDING_SLOTS; ++s) {
            // Numbers the slots 0 to 35, so neighbouring slots get different bindings and a
            // swapped action or slot shows up. The highest scancode used is 34 * 14 + 1 = 477,
            // below the 512 that loading refuses.
            const int n = a * 2 + s;
            keyboard[a][s] = n % 5 == 0 ? GBInputBinding{GB_BINDING_NONE, 0}
                                        : GBInputBinding{GB_BINDING_KEY, static_cast<u16>(n * 14 + 1)};
            const u32 kinds[4] = {GB_BINDING_NONE, GB_BINDING_BUTTON, GB_BINDING_AXIS_POSITIVE, GB_BINDING_AXIS_NEGATIVE};
            const u32 kind = kinds[n % 4];
            // Codes stay within what loading accepts, buttons 0 to 20 and axes 0 to 5. An empty
            // slot needs code 0, since "none" in the file carries no code. For example, n = 7
            // gives the negative direction of axis 1.
            const u16 code = kind == GB_BINDING_NONE ? 0 : static_cast<u16>(kind == GB_BINDING_BUTTON ? n % 21 : n % 6);
            controller[a][s] = {kind, code};
        }
    }
    std::memcpy(g_keyboard_bindings, keyboard, sizeof(keyboard));
    std::memcpy(g_controller_bindings, controller, sizeof(controller));
    g_audio_output_enabled = false;
    g_audio_muted = true;
    g_audio_latency_ms = 45;
    g_audio_volume_percent = 133;
    g_audio_target_device_name = "Built-in Audio Analog Stereo";
    g_savestate_slot = 8;
    save_runtime_preferences();

    // Overwrites the bindings in memory, so that the values compared below can only have come from
    // the file.
    set_default_input_bindings();
    load_runtime_preferences();
    for (int a = 0; a < GB_INPUT_ACTION_COUNT; ++a) {
        for (int s = 0; s < GB_BINDING_SLOTS; ++s) {
            EXPECT_EQ(g_keyboard_bindings[a][s].kind, keyboard[a][s].kind) << a << "." << s;
            EXPECT_EQ(g_keyboard_bindings[a][s].code, keyboard[a][s].code) << a << "." << s;
            EXPECT_EQ(g_controller_bindings[a][s].kind, controller[a][s].kind) << a << "." << s;
            EXPECT_EQ(g_controller_bindings[a][s].code, controller[a][s].code) << a << "." << s;
        }
    }
    EXPECT_FALSE(g_audio_output_enabled);
    EXPECT_TRUE(g_audio_muted);
    EXPECT_EQ(g_audio_latency_ms, 45u);
    EXPECT_EQ(g_audio_volume_percent, 133);
    EXPECT_EQ(g_audio_target_device_name, "Built-in Audio Analog Stereo");
    EXPECT_EQ(g_savestate_slot, 8);
}

// Button 8 in the second menu slot is cleared on load unless a usable controller line for
// toggle_port_ui was also read. By default that button belongs to toggle_port_ui.
TEST_F(Preferences, RightStickClickLeavesTheMenuUnlessThePanelLineWasRead) {
    struct Case {
        const char* lines;
        u32 menu_slot_kind;
    };
    // Button 99 is out of range, so its line does not count as read, and neither does a keyboard
    // line for the same action. A "none" in either controller slot does count and keeps the menu
    // binding. Button 7 is never affected by the rule.
    const Case cases[] = {
        {"controller.toggle_menu.1=button:8\n", GB_BINDING_NONE},
        {"controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.0=button:99\n", GB_BINDING_NONE},
        {"controller.toggle_menu.1=button:8\nkeyboard.toggle_port_ui.0=key:59\n", GB_BINDING_NONE},
        {"controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.1=none\n", GB_BINDING_BUTTON},
        {"controller.toggle_menu.1=button:7\n", GB_BINDING_BUTTON},
    };
    for (const Case& c : cases) {
        write_text_file(file, c.lines);
        load_runtime_preferences();
        EXPECT_EQ(g_controller_bindings[GB_INPUT_TOGGLE_MENU][1].kind, c.menu_slot_kind) << c.lines;
    }
}

// A failed save reports itself and leaves the old file whole.
TEST_F(Preferences, FailedSaveKeepsTheOldFileAndSaysSo) {
    // This text is never loaded, so the 3 in the file and the 6 in memory stay distinguishable
    // after the failed save.
    write_text_file(file, "savestate.slot=3\n");
    fs::create_directory(gbrt_stage_path(file.c_str()));  // the stage file cannot be created
    g_savestate_slot = 6;
    testing::internal::CaptureStderr();
    save_runtime_preferences();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SDL] Failed to save runtime prefs to " + file + ": could not create stage file: File exists\n");
    EXPECT_EQ(read_text_file(file), "savestate.slot=3\n");
    // A failed save does not roll the setting back; the running program keeps the new value.
    EXPECT_EQ(g_savestate_slot, 6);
}

// A device name that would not read back is stored empty (the system default
// device), never as text that breaks the file.
TEST_F(Preferences, DeviceNamesThatCannotBeStoredAreLeftEmpty) {
    // The first name would add a slot line of its own if written raw, which the slot check below
    // would notice. Outer spaces would be trimmed on reading, and 238 characters make a line of 18
    // + 238 = 256, one too many.
    const std::string cases[] = {
        "Speaker\nsavestate.slot=7", "Speaker\r", "Tab\tName", " Leading", "Trailing ", std::string(238, 'y'),
    };
    for (const std::string& name : cases) {
        g_audio_target_device_name = name;
        save_runtime_preferences();
        EXPECT_EQ(read_text_file(file), file_text()) << name;
        EXPECT_EQ(g_audio_target_device_name, name) << "the setting stays for the run";
        load_runtime_preferences();
        EXPECT_EQ(g_audio_target_device_name, "");
        EXPECT_EQ(g_savestate_slot, 0);
    }
    g_audio_target_device_name = std::string(237, 'y');  // the longest that fits on one line
    save_runtime_preferences();
    load_runtime_preferences();
    EXPECT_EQ(g_audio_target_device_name, std::string(237, 'y'));
}

// A binding captured through the event routing is saved at once; a new process
// reads it and plays with it. The second process is this test program again,
// running only the check below.
TEST_F(Preferences, CapturedBindingsReachTheNextProcess) {
    load_runtime_preferences();
    // Arms capture for one slot and sends one event through the routing. The event ends the
    // capture, so each binding needs arming again. The test itself never calls save.
    auto capture = [](GBBindingCaptureDevice device, int action, int slot, const SDL_Event& event) {
        g_binding_capture_active = true;
        g_binding_capture_device = device;
        g_binding_capture_action = action;
        g_binding_capture_slot = slot;
        EXPECT_TRUE(handle_runtime_event(event, nullptr));
        EXPECT_FALSE(g_binding_capture_active);
    };
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_F;
    capture(GB_CAPTURE_KEYBOARD, GB_INPUT_A, 1, key);
    SDL_Event axis{};
    axis.type = SDL_CONTROLLERAXISMOTION;
    axis.caxis.axis = 3;
    // The sign of the deflection picks the direction, so this is stored as the negative side of
    // axis 3.
    axis.caxis.value = -20000;
    capture(GB_CAPTURE_CONTROLLER, GB_INPUT_START, 1, axis);

    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Must spell the suite and test name below exactly: GoogleTest by default also exits with 0
    // when a filter matches nothing. The DISABLED_ prefix keeps that test out of normal runs,
    // hence the extra flag in argv.
    std::string filter = "--gtest_filter=PreferencesNextProcess.DISABLED_ReadsCapturedBindings";
    char* argv[] = {self.data(), filter.data(), const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
    pid_t pid = 0;
    // Passing environ hands on the redirected XDG_DATA_HOME, which is how the child finds this
    // test's preferences file. posix_spawn returns an error number directly, with 0 for success.
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    // The child must finish before this test ends, because the fixture then deletes the folder it
    // reads from.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status is meaningful only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the next process did not find the captured bindings";
}

// Run only by the test above, in a process of its own.
TEST(PreferencesNextProcess, DISABLED_ReadsCapturedBindings) {
    // Runs without the Preferences fixture, which would point XDG_DATA_HOME at a new empty folder
    // and hide the file saved by the parent.
    load_runtime_preferences();
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_A][1].kind, GB_BINDING_KEY);
    EXPECT_EQ(g_keyboard_bindings[GB_INPUT_A][1].code, SDL_SCANCODE_F);
    EXPECT_EQ(g_controller_bindings[GB_INPUT_START][1].kind, GB_BINDING_AXIS_NEGATIVE);
    EXPECT_EQ(g_controller_bindings[GB_INPUT_START][1].code, 3);
    SDL_KeyboardEvent press{};
    press.type = SDL_KEYDOWN;
    press.keysym.scancode = SDL_SCANCODE_F;
    handle_key_binding_event(nullptr, press, 0xFF);
    // A pressed button is a cleared bit: A is bit 0, so 0xFF becomes 0xFE.
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    SDL_ControllerAxisEvent stick{};
    stick.type = SDL_CONTROLLERAXISMOTION;
    stick.axis = 3;
    stick.value = -16000;
    handle_controller_axis_event(nullptr, stick, 0xFF);
    // Start clears bit 3 while A stays held: 0xFE without 0x08 is 0xF6. The deflection of -16000
    // is weaker than the captured -20000 but still counts as a press.
    EXPECT_EQ(g_joypad_buttons, 0xF6);
}
