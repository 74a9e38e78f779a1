// Game controllers without hardware: SDL's virtual joysticks, given a
// game-controller mapping, reach the host layer through its own start-up and
// event routing. Keyboard-like devices are refused, profiles come from the
// controller type or the name, device events open, close and refresh the
// controller, and a pad plays the built-in cartridge's title screen: buttons and
// stick thresholds become joypad bytes the game answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <SDL.h>

#include "core/context.h"
#include "core/joypad.h"
#include "platform/controller.h"
#include "platform/input.h"
#include "platform/menu.h"
#include "platform/pacing.h"
#include "platform/platform_sdl.h"
#include "tests/platform/menu_harness.h"
#include "tests/platform/user_folders.h"
#include "tests/support/rom_runner.h"

namespace {

// Every button and axis the program binds; the triggers use the upper half of
// their axis so that a trigger at rest reads 0.
constexpr const char* kMappingBody =
    "a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,"
    "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,"
    "lefttrigger:+a4,righttrigger:+a5,";

struct PadSpec {
    std::string name;
    u16 vendor = 0x1209;  // an id no controller list knows: SDL reports the type "Virtual"
    u16 product = 0x0001;
};

SDL_VirtualJoystickDesc describe(const PadSpec& pad) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;  // no mapping of SDL's own: ours decides
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.vendor_id = pad.vendor;
    desc.product_id = pad.product;
    desc.name = pad.name.c_str();
    return desc;
}

std::string guid_of_device(int index) {
    char text[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), text, sizeof(text));
    return text;
}

class VirtualPads : public testing::Test {
protected:
    UserFolders folders;
    bool platform_running = false;
    std::vector<PadSpec> pads;  // kept alive: SDL reads the names

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
        // The dummy video driver never gives the window focus, and SDL drops pad
        // input for an application without focus unless told otherwise.
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "real joysticks are connected";
        pads.reserve(16);
    }
    void TearDown() override {
        if (platform_running) gb_platform_shutdown();
        SDL_Quit();
    }

    void start_platform() {
        gb_platform_set_benchmark_mode(false);
        ASSERT_TRUE(gb_platform_init(1));
        platform_running = true;
    }

    // Gives the pad a mapping of ours (named "*": the controller keeps the
    // joystick's name), then attaches it; returns its device index.
    int attach(const PadSpec& spec, const char* mapping_name = "*") {
        pads.push_back(spec);
        const SDL_VirtualJoystickDesc desc = describe(pads.back());
        // The mapping is keyed by the device's GUID, which SDL forms when it attaches.
        const int probe = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(probe, 0) << SDL_GetError();
        const std::string guid = guid_of_device(probe);
        SDL_JoystickDetachVirtual(probe);
        add_mapping(guid, mapping_name);
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        return index;
    }
    static void add_mapping(const std::string& guid, const char* name) {
        const std::string mapping = guid + "," + name + "," + kMappingBody;
        EXPECT_GE(SDL_GameControllerAddMapping(mapping.c_str()), 0) << SDL_GetError();
    }
    // A joystick without a game-controller mapping.
    int attach_plain_joystick(const std::string& name) {
        pads.push_back({name, 0x1209, 0x0009});
        const SDL_VirtualJoystickDesc desc = describe(pads.back());
        return SDL_JoystickAttachVirtualEx(&desc);
    }
    static void detach(int index) { EXPECT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError(); }
    // Index of the attached device with the name.
    static int index_of(const std::string& name) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            const char* n = SDL_JoystickNameForIndex(i);
            if (n != nullptr && name == n) return i;
        }
        return -1;
    }

    // The program's own polling, which routes the device and input events.
    static void poll(GBContext* ctx = nullptr) { EXPECT_TRUE(gb_platform_poll_events(ctx)); }
    static std::string poll_and_capture_stderr(GBContext* ctx = nullptr) {
        testing::internal::CaptureStderr();
        poll(ctx);
        return testing::internal::GetCapturedStderr();
    }

    // The open controller's joystick, to move its buttons and sticks.
    static SDL_Joystick* open_joystick() { return SDL_JoystickFromInstanceID(active_controller_instance_id()); }
};

}  // namespace

TEST_F(VirtualPads, StartUpRefusesKeyboardLikeDevicesAndOpensTheNextPad) {
    for (const char* name : {"Virtual USB Keyboard", "QWERTY Pad Bridge", "Wireless KeyPad"}) attach({name});
    const int pad = attach({"Corvane Test Pad"});
    const int plain = attach_plain_joystick("Plain Stick");
    ASSERT_EQ(pad, 3);
    ASSERT_EQ(plain, 4);
    ASSERT_EQ(SDL_IsGameController(plain), SDL_FALSE);

    testing::internal::CaptureStderr();
    start_platform();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[SDL] Controller: Corvane Test Pad [Virtual]\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Keyboard"), std::string::npos) << log;
    ASSERT_NE(g_controller, nullptr);
    EXPECT_EQ(g_controller_name, "Corvane Test Pad");
    EXPECT_EQ(g_controller_type, SDL_CONTROLLER_TYPE_VIRTUAL);
    EXPECT_EQ(active_controller_instance_id(), SDL_JoystickGetDeviceInstanceID(pad));

    const SDL_GameController* open = g_controller;
    for (const int refused : {0, 1, 2, plain, -1, 5}) {
        EXPECT_FALSE(open_controller_index(refused)) << refused;
        EXPECT_EQ(g_controller, open) << "a refusal keeps the open controller";
    }
    EXPECT_EQ(g_controller_name, "Corvane Test Pad");
}

struct ProfileCase {
    const char* label;
    PadSpec pad;
    SDL_GameControllerType type;
    const char* type_name;
    i32 profile;
    const char* south;  // button 0
    const char* east;   // button 1
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.label; }

class ControllerProfiles : public VirtualPads, public testing::WithParamInterface<ProfileCase> {};

// Opened through the device-added event; profiled, labelled, announced; closed
// again on removal.
TEST_P(ControllerProfiles, FromTypeOrName) {
    const ProfileCase& c = GetParam();
    start_platform();
    ASSERT_EQ(g_controller, nullptr);
    const int index = attach(c.pad);
    const std::string log = poll_and_capture_stderr();
    ASSERT_NE(g_controller, nullptr);
    EXPECT_EQ(log, "[SDL] Controller: " + c.pad.name + " [" + c.type_name + "]\n");
    EXPECT_EQ(g_controller_type, c.type);
    EXPECT_EQ(g_controller_label_profile, c.profile);
    EXPECT_EQ(binding_display_label({GB_BINDING_BUTTON, 0}), c.south);
    EXPECT_EQ(binding_display_label({GB_BINDING_BUTTON, 1}), c.east);

    const SDL_JoystickID id = active_controller_instance_id();
    detach(index);
    EXPECT_EQ(poll_and_capture_stderr(), "");
    EXPECT_EQ(g_controller, nullptr);
    EXPECT_EQ(SDL_GameControllerFromInstanceID(id), nullptr) << "the controller was not closed";
    EXPECT_EQ(g_controller_name, "");
    EXPECT_EQ(g_controller_type, SDL_CONTROLLER_TYPE_UNKNOWN);
    EXPECT_EQ(g_controller_label_profile, 0);
    EXPECT_EQ(binding_display_label({GB_BINDING_BUTTON, 0}), "South / Bottom");
}

INSTANTIATE_TEST_SUITE_P(
    Pads, ControllerProfiles,
    testing::Values(
        ProfileCase{"SwitchPro", {"Pro Controller", 0x057E, 0x2009}, SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO,
                    "Nintendo Switch Pro", 3, "B (Bottom)", "A (Right)"},
        ProfileCase{"PlayStation5", {"Wireless Controller", 0x054C, 0x0CE6}, SDL_CONTROLLER_TYPE_PS5,
                    "PlayStation 5", 2, "Cross (Bottom)", "Circle (Right)"},
        ProfileCase{"XboxOne", {"Wireless Controller", 0x045E, 0x02EA}, SDL_CONTROLLER_TYPE_XBOXONE, "Xbox One", 1,
                    "A (Bottom)", "B (Right)"},
        ProfileCase{"VirtualNamedDualSense", {"Retro DUALSENSE Clone", 0x1209, 0x0002},
                    SDL_CONTROLLER_TYPE_VIRTUAL, "Virtual", 2, "Cross (Bottom)", "Circle (Right)"},
        ProfileCase{"VirtualNamedForSwitch", {"SN30 Pad for Switch", 0x1209, 0x0003}, SDL_CONTROLLER_TYPE_VIRTUAL,
                    "Virtual", 3, "B (Bottom)", "A (Right)"},
        ProfileCase{"VirtualNamedRetroid", {"Retroid Pocket Pad", 0x1209, 0x0004}, SDL_CONTROLLER_TYPE_VIRTUAL,
                    "Virtual", 1, "A (Bottom)", "B (Right)"},
        ProfileCase{"VirtualWithoutKeywords", {"Corvane Test Pad", 0x1209, 0x0001}, SDL_CONTROLLER_TYPE_VIRTUAL,
                    "Virtual", 0, "South / Bottom", "East / Right"}),
    [](const auto& info) { return std::string(info.param.label); });

// A new mapping for the open controller arrives as a remap event: the name and
// the profile follow it.
TEST_F(VirtualPads, RemapRefreshesTheProfile) {
    start_platform();
    const int index = attach({"Corvane Test Pad"});
    poll();
    ASSERT_NE(g_controller, nullptr);
    EXPECT_EQ(g_controller_label_profile, 0);
    add_mapping(guid_of_device(index), "Corvane DualShock Adapter");
    EXPECT_EQ(poll_and_capture_stderr(), "[SDL] Controller: Corvane DualShock Adapter [Virtual]\n");
    EXPECT_EQ(g_controller_name, "Corvane DualShock Adapter");
    EXPECT_EQ(g_controller_label_profile, 2);
}

// While one controller is open another one's arrival is ignored; removing the
// open one while a button is held releases the button and opens the other.
TEST_F(VirtualPads, RemovalReleasesItsButtonsAndOpensTheNextPad) {
    start_platform();
    const int first = attach({"Corvane Test Pad"});
    poll();
    ASSERT_EQ(g_controller_name, "Corvane Test Pad");
    SDL_JoystickSetVirtualButton(open_joystick(), SDL_CONTROLLER_BUTTON_B, 1);  // Game Boy A
    SDL_JoystickSetVirtualAxis(open_joystick(), SDL_CONTROLLER_AXIS_LEFTX, -20000);
    poll();
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    EXPECT_EQ(g_joypad_dpad, 0xFD);

    attach({"Second Pad", 0x1209, 0x0005});
    poll();
    EXPECT_EQ(g_controller_name, "Corvane Test Pad");

    detach(first);
    EXPECT_EQ(poll_and_capture_stderr(), "[SDL] Controller: Second Pad [Virtual]\n");
    EXPECT_EQ(g_controller_name, "Second Pad");
    EXPECT_EQ(active_controller_instance_id(), SDL_JoystickGetDeviceInstanceID(index_of("Second Pad")));
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
}

// Labels that do not depend on the controller: keys, axes, the shared buttons.
TEST(BindingLabels, KeysAxesAndButtonsEveryProfileShares) {
    g_controller_label_profile = 2;
    struct Case {
        GBInputBinding binding;
        const char* label;
    };
    const Case cases[] = {
        {{GB_BINDING_NONE, 5}, "Unbound"},
        {{7, 0}, "Unbound"},
        {{GB_BINDING_KEY, SDL_SCANCODE_Z}, "Z"},
        {{GB_BINDING_KEY, SDL_SCANCODE_RETURN}, "Return"},
        {{GB_BINDING_KEY, 500}, "Scancode 500"},
        {{GB_BINDING_BUTTON, 2}, "West Face"},
        {{GB_BINDING_BUTTON, 8}, "Right Stick Click"},
        {{GB_BINDING_BUTTON, 14}, "D-Pad Right"},
        {{GB_BINDING_BUTTON, 15}, "Controller Button"},
        {{GB_BINDING_BUTTON, 5}, "PS"},
        {{GB_BINDING_AXIS_POSITIVE, 1}, "Left Stick Down"},
        {{GB_BINDING_AXIS_NEGATIVE, 1}, "Left Stick Up"},
        {{GB_BINDING_AXIS_NEGATIVE, 4}, "Left Trigger"},
        {{GB_BINDING_AXIS_POSITIVE, 7}, "Axis +"},
        {{GB_BINDING_AXIS_NEGATIVE, 7}, "Axis -"},
    };
    for (const Case& c : cases) EXPECT_EQ(binding_display_label(c.binding), c.label) << c.binding.kind << ":" << c.binding.code;
    g_controller_label_profile = 0;
    EXPECT_EQ(controller_type_name(SDL_CONTROLLER_TYPE_VIRTUAL), std::string("Virtual"));
    EXPECT_EQ(controller_type_name(static_cast<SDL_GameControllerType>(14)), std::string("Unknown"));
    EXPECT_EQ(controller_type_name(SDL_CONTROLLER_TYPE_UNKNOWN), std::string("Unknown"));
}

TEST(BindingLabels, KeywordSearch) {
    EXPECT_TRUE(string_contains_case_insensitive("USB KeyBoard Adapter", "keyboard"));
    EXPECT_TRUE(string_contains_case_insensitive("dualsense", "DualSense"));
    EXPECT_FALSE(string_contains_case_insensitive("Pad", "pads"));
    EXPECT_FALSE(string_contains_case_insensitive("", "x"));
    EXPECT_FALSE(string_contains_case_insensitive("x", ""));
    EXPECT_FALSE(string_contains_case_insensitive(nullptr, "x"));
    EXPECT_FALSE(string_contains_case_insensitive("x", nullptr));
}

#ifdef CORVANE_BUILTIN_IMAGE_PATH

namespace {

// Text of BG map row `row` of the map at 9800 (VRAM bank 0), from column `col`.
std::string map_text(const GBContext* ctx, u16 map, int row, int col, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char>(ctx->vram[(map - 0x8000) + row * 32 + col + i]));
    return text;
}

constexpr u16 kTitleMap = 0x9800;
constexpr u16 kGameMap = 0x9C00;
constexpr int kRowDifficulty = 9;
constexpr int kRowMusic = 10;
const std::vector<std::string> kDifficulties = {"<  EASY  >", "< NORMAL >", "<  HARD  >"};

int difficulty_shown(const GBContext* ctx) {
    const std::string text = map_text(ctx, kTitleMap, kRowDifficulty, 5, 10);
    for (size_t i = 0; i < kDifficulties.size(); ++i) {
        if (kDifficulties[i] == text) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// A scripted session on the title screen: the left stick changes the difficulty
// (16,000 presses Right, 15,999 does not, -16,000 presses Left), the stick down
// moves to the music option, Back (Select) switches the music off, the right
// trigger holds fast forward, and Start begins the game.
TEST_F(VirtualPads, PadPlaysTheBuiltInCartridge) {
    start_platform();
    attach({"Corvane Test Pad"});
    poll();
    ASSERT_NE(g_controller, nullptr);

    // At the slice: the move (polled, then the joypad bytes checked), then the check.
    struct Step {
        u64 slice;
        std::function<void(SDL_Joystick*)> move;
        u8 dpad, buttons;
        std::function<void(GBContext*)> check;
    };
    auto axis = [](int a, i16 v) { return [a, v](SDL_Joystick* j) { SDL_JoystickSetVirtualAxis(j, a, v); }; };
    auto button = [](int b, bool down) {
        return [b, down](SDL_Joystick* j) { SDL_JoystickSetVirtualButton(j, b, down ? 1 : 0); };
    };
    int difficulty = -1;
    bool music_shown_on = false;
    const std::vector<Step> steps = {
        {60, nullptr, 0xFF, 0xFF,
         [&](GBContext* ctx) {
             difficulty = difficulty_shown(ctx);
             music_shown_on = map_text(ctx, kTitleMap, kRowMusic, 5, 10) == "MUSIC  ON ";
         }},
        {60, axis(SDL_CONTROLLER_AXIS_LEFTX, 16000), 0xFE, 0xFF, nullptr},
        {66, axis(SDL_CONTROLLER_AXIS_LEFTX, 15999), 0xFF, 0xFF, nullptr},
        {74, nullptr, 0xFF, 0xFF, [&](GBContext* ctx) { EXPECT_EQ(difficulty_shown(ctx), (difficulty + 1) % 3); }},
        {74, axis(SDL_CONTROLLER_AXIS_LEFTX, -16000), 0xFD, 0xFF, nullptr},
        {80, axis(SDL_CONTROLLER_AXIS_LEFTX, 0), 0xFF, 0xFF, nullptr},
        {88, nullptr, 0xFF, 0xFF, [&](GBContext* ctx) { EXPECT_EQ(difficulty_shown(ctx), difficulty); }},
        {88, axis(SDL_CONTROLLER_AXIS_LEFTY, 16000), 0xF7, 0xFF, nullptr},
        {94, axis(SDL_CONTROLLER_AXIS_LEFTY, 0), 0xFF, 0xFF, nullptr},
        {102, nullptr, 0xFF, 0xFF,
         [&](GBContext* ctx) { EXPECT_EQ(map_text(ctx, kTitleMap, kRowMusic, 3, 1), "^"); }},
        {102, button(SDL_CONTROLLER_BUTTON_BACK, true), 0xFF, 0xFB, nullptr},
        {108, button(SDL_CONTROLLER_BUTTON_BACK, false), 0xFF, 0xFF, nullptr},
        {116, nullptr, 0xFF, 0xFF,
         [&](GBContext* ctx) {
             EXPECT_EQ(map_text(ctx, kTitleMap, kRowMusic, 5, 10), music_shown_on ? "MUSIC  OFF" : "MUSIC  ON ");
         }},
        {116, axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767), 0xFF, 0xFF,
         [](GBContext*) { EXPECT_TRUE(g_fast_forward_active); }},
        {120, axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0), 0xFF, 0xFF,
         [](GBContext*) { EXPECT_FALSE(g_fast_forward_active); }},
        {124, button(SDL_CONTROLLER_BUTTON_START, true), 0xFF, 0xF7, nullptr},
        {128, button(SDL_CONTROLLER_BUTTON_START, false), 0xFF, 0xFF, nullptr},
    };

    const std::vector<u8> image = read_file_bytes(CORVANE_BUILTIN_IMAGE_PATH);
    ASSERT_FALSE(image.empty());
    RomRunOptions options;
    options.seconds = 200 * 70224.0 / 4194304.0;
    options.stop_on_serial_verdict = false;
    u64 steps_done = 0;
    options.before_slice = [&](GBContext* ctx, u64 slice) {
        for (const Step& step : steps) {
            if (step.slice != slice) continue;
            if (step.move) {
                step.move(open_joystick());
                poll(ctx);
                EXPECT_EQ(g_joypad_dpad, step.dpad) << "slice " << slice;
                EXPECT_EQ(g_joypad_buttons, step.buttons) << "slice " << slice;
                ++steps_done;
            }
            if (step.check) step.check(ctx);
        }
        if (slice == 199) {
            EXPECT_EQ(map_text(ctx, kGameMap, 0, 0, 5), "SCORE") << "the game did not start";
        }
    };
    const RomRunResult result = run_rom_image(image, options);
    ASSERT_TRUE(result.loaded);
    EXPECT_EQ(steps_done, 12u);
    ASSERT_GE(difficulty, 0) << "the title screen shows no difficulty";
}

#endif

TEST_F(VirtualPads, TheMenuNamesTheOpenControllerAndLabelsBindingsByItsProfile) {
    attach({"Corvane Xbox Test Pad"});  // a virtual pad: the name gives the Xbox labels
    start_platform();
    ASSERT_NE(g_controller, nullptr);
    MenuHarness menu;
    g_show_menu = true;
    menu.frame();
    g_show_menu = false;
    EXPECT_TRUE(menu.has("Detected Controller: Corvane Xbox Test Pad"));
    EXPECT_TRUE(menu.has("Profile: Virtual"));
    EXPECT_FALSE(menu.has("No controller detected."));
    EXPECT_EQ(menu.value("Controller Gameplay:a:0"), "B (Right)");
    EXPECT_EQ(menu.value("Controller Gameplay:select:0"), "View / Back");
    EXPECT_EQ(menu.value("Controller Gameplay:up:1"), "Left Stick Up");
    EXPECT_EQ(menu.value("Controller Shortcuts:toggle_menu:0"), "Left Stick Click");
}
