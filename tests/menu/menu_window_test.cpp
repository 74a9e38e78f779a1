// The settings menu, the overlay and the binding editors in a real window on a
// private X server, driven only with synthetic keys and pointer input: what is
// drawn (checked on screenshots with tolerance and on the layout the test build
// reports) and what the controls change in the running program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/menu/menu_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// The SDL game-controller codes the test build's pad uses.
constexpr int kLeftStickX = 0;
constexpr int kBackButton = 4;

// The menu's background over the picture: a dark, nearly neutral grey.
bool menu_background(u32 pixel) {
    const int r = static_cast<int>((pixel >> 16) & 0xFF);
    const int g = static_cast<int>((pixel >> 8) & 0xFF);
    const int b = static_cast<int>(pixel & 0xFF);
    const int high = std::max({r, g, b});
    const int low = std::min({r, g, b});
    return high <= 40 && high - low <= 8;
}

// Dear ImGui's disabled text (section titles) and its plain text.
bool disabled_text(u32 pixel) { return colour_near(pixel, 0x808080, 40); }
bool plain_text(u32 pixel) { return colour_near(pixel, 0xFFFFFF, 60); }

double share_in(const Screenshot& shot, const MenuItem& item, bool (*test)(u32)) {
    return shot.share(static_cast<int>(item.x0), static_cast<int>(item.y0), static_cast<int>(item.x1 + 1),
                      static_cast<int>(item.y1 + 1), test);
}

double whole_share(const Screenshot& shot, bool (*test)(u32)) { return shot.share(0, 0, shot.width, shot.height, test); }

// Keys that must appear in this order (a key ending in a space matches any rest).
testing::AssertionResult in_order(const MenuLayout& layout, const std::vector<std::string>& keys) {
    size_t at = 0;
    for (const std::string& key : keys) {
        const bool prefix = key.back() == ' ';
        while (at < layout.items.size() &&
               !(prefix ? layout.items[at].key.rfind(key, 0) == 0 : layout.items[at].key == key)) {
            ++at;
        }
        if (at == layout.items.size()) return testing::AssertionFailure() << "missing or out of order: " << key;
        ++at;
    }
    return testing::AssertionSuccess();
}

// Every section of the menu with items of its own that must be drawn with it.
struct Section {
    const char* title;
    std::vector<std::string> items;
};
const std::vector<Section>& menu_sections() {
    static const std::vector<Section> sections = {
        {"Graphics", {"Window: ", "Viewport: ", "Fullscreen", "Scaling Mode", "Scale Filter"}},
        {"Runtime", {"V-Sync", "Show Overlay", "Smooth Slow Frames", "Speed %", "Reset Speed", "Effective Speed: ",
                     "Palette"}},
        {"Audio", {"Enable Audio Output", "Mute", "Master Volume (%)", "Output Device", "Target Audio Latency (ms)",
                   "Refresh Devices", "Reconnect Audio", "Clear Audio Buffer", "Requested Output: ",
                   "Active Output: ", "Ring Buffer: ", "Device: ", "Reset Audio"}},
        {"Savestates", {"Active Slot", "Save State (F5)", "Load State (F8)", "Delete Slot", "Slot File: ",
                        "Slot Status: "}},
        {"Controls", {"No controller detected.", "Keyboard Gameplay", "Controller Gameplay", "Keyboard Shortcuts",
                      "Controller Shortcuts", "Reset Controls", "Guide / Home: Settings Menu",
                      "Escape: Settings Menu"}},
        {"Interpreter Fallback", {"Frame Fallbacks: ", "Interp Entries: ", "Total Fallbacks: ", "Interp Instr: ",
                                  "Interp Cycles: "}},
    };
    return sections;
}

// Scrolls to every section and checks that its title shows on the screen and its
// items are drawn after it, in the menu's order.
void expect_every_section_drawn(MenuSession& session) {
    std::vector<std::string> order = {"Corvane", "Settings", "Resume", "Performance: "};
    for (const Section& section : menu_sections()) {
        SCOPED_TRACE(section.title);
        ASSERT_TRUE(session.scroll_into_view(section.title));
        ASSERT_TRUE(session.layout().has(section.title));
        // The picture of the scrolled drawing, read against the layout of the moment.
        EXPECT_TRUE(session.wait_for_picture([&](const Screenshot& shot) {
            const MenuLayout layout = session.layout();
            const MenuItem* title = layout.find(section.title);
            return title != nullptr && share_in(shot, *title, disabled_text) > 0.05;
        })) << "title not visible";
        order.push_back(section.title);
        for (const std::string& item : section.items) order.push_back(item);
    }
    order.insert(order.end(), {"SettingsScroll", "Reset Display", "Quit"});
    EXPECT_TRUE(in_order(session.layout(), order));
}

// "Slot 1 under slot 0" versus "both slots on the action's line".
bool binding_editor_is_wide(const MenuLayout& layout) {
    const MenuItem* slot0 = layout.find("Keyboard Gameplay:a:0");
    const MenuItem* slot1 = layout.find("Keyboard Gameplay:a:1");
    return slot0 != nullptr && slot1 != nullptr && slot0->y0 == slot1->y0;
}

// Quit in the menu ends the run with status 0.
void expect_quit_ends_the_run(MenuSession& session) {
    bool clicked = false;
    const ProgramResult r = session.quit(&clicked);
    EXPECT_TRUE(clicked) << "Quit could not be clicked";
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
}

// The number of scripted-syntax entries of a recording that hold the A button.
int recorded_a_presses(const std::string& path) {
    const std::string text = read_text(path);
    int count = 0;
    size_t at = 0;
    while ((at = text.find(':', at)) != std::string::npos) {
        const size_t end = text.find(':', at + 1);
        if (end == std::string::npos) break;
        if (text.substr(at + 1, end - at - 1).find('A') != std::string::npos) ++count;
        at = text.find(',', end);
        if (at == std::string::npos) break;
    }
    return count;
}

void hold(MenuSession& session, const std::string& keysym, int ms) {
    session.key(keysym, true);
    session.pause(ms);
    session.key(keysym, false);
    session.pause(100);
}

// The entries of a recording: first cycle, the lines held (U D L R A B S T) and
// the cycles they were held.
struct RecordedEntry {
    unsigned long long start = 0;
    std::string lines;
    unsigned long long cycles = 0;
};
std::vector<RecordedEntry> recorded_entries(const std::string& path) {
    std::vector<RecordedEntry> entries;
    std::istringstream text(read_text(path));
    std::string token;
    while (std::getline(text, token, ',')) {
        RecordedEntry entry;
        char lines[16] = {};
        if (std::sscanf(token.c_str(), "c%llu:%15[UDLRABST]:%llu", &entry.start, lines, &entry.cycles) != 3) break;
        entry.lines = lines;
        entries.push_back(entry);
    }
    return entries;
}

// Moves the test build's virtual pad: each command gets the next number, the
// file is replaced whole, and the command counts as made once a drawing reports
// it applied.
class ProbePad {
public:
    explicit ProbePad(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    bool axis(MenuSession& session, int axis, int value) { return send(session, "axis", axis, value); }
    bool button(MenuSession& session, int button, bool down) { return send(session, "button", button, down ? 1 : 0); }

private:
    bool send(MenuSession& session, const char* kind, int which, int value) {
        const long number = ++count_;
        commands_ += std::to_string(number) + " " + kind + " " + std::to_string(which) + " " + std::to_string(value) + "\n";
        const std::string stage = path_ + ".part";
        if (!write_text(stage, commands_) || std::rename(stage.c_str(), path_.c_str()) != 0) return false;
        return session.wait_for([&](const MenuLayout& l) { return l.pad_applied >= number; });
    }
    std::string path_;
    std::string commands_;
    long count_ = 0;
};

// The number in "Corvane - Starting... (N)": presentations / 30 before any guest frame.
// The presentations the window's title has counted so far: the title counts 30 at
// a time while no frame has finished ("Starting... (n)") and names every 60th
// finished frame ("Frame n"); a cartridge with its LCD off finishes a frame every
// 70,224 cycles all the same. -1 while the title shows neither.
long counted_presentations(VirtualDisplay& display, unsigned long window) {
    const std::string title = display.window_title(window);
    const size_t starting = title.find("Starting... (");
    if (starting != std::string::npos) return 30 * std::atol(title.c_str() + starting + 13);
    const size_t frame = title.find("Frame ");
    if (frame != std::string::npos) return std::atol(title.c_str() + frame + 6);
    return -1;
}

// Seconds the window's title takes to count `count` more presentations.
double seconds_for_presentations(VirtualDisplay& display, unsigned long window, long count) {
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    long first = counted_presentations(display, window);
    while (Clock::now() < give_up && counted_presentations(display, window) == first) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    first = counted_presentations(display, window);
    const auto start = Clock::now();
    while (Clock::now() < give_up && counted_presentations(display, window) < first + count) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits until the window's title has counted at least `count` presentations.
bool wait_for_presentations(VirtualDisplay& display, unsigned long window, long count, double seconds = 30.0) {
    const auto give_up = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (counted_presentations(display, window) < count) {
        if (Clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A cartridge that draws one picture and then only loops, so that every picture
// of its window is the same: columns of eight pixels, striped in the two middle
// shades, between plain columns of the lightest.
TestImage still_picture_image() {
    TestImage image("STILL PICTURE");
    image.emit({0x3E, 0x00, 0xE0, 0x40,         // LD A,00; LDH (40),A: LCD off
                0x21, 0x10, 0x80, 0x06, 0x04,   // LD HL,8010; LD B,04: tile 1
                0x3E, 0xFF, 0x22, 0xAF, 0x22,   // a row of shade 1 (FF 00)
                0x22, 0x3E, 0xFF, 0x22,         // a row of shade 2 (00 FF)
                0x05, 0x20, 0xF4,               // DEC B; JR NZ,-12
                0x21, 0x00, 0x98, 0x01, 0x00, 0x02,  // LD HL,9800; LD BC,0200: the map
                0x3E, 0x01, 0x22, 0xAF, 0x22,   // tile 1, tile 0
                0x0B, 0x78, 0xB1, 0x20, 0xF6,   // DEC BC; LD A,B; OR C; JR NZ,-10
                0x3E, 0xE4, 0xE0, 0x47,         // LD A,E4; LDH (47),A: shades 0-3
                0x3E, 0x91, 0xE0, 0x40})        // LD A,91; LDH (40),A: LCD on
        .halt_forever();
    return image;
}

std::string slot_path_text(const MenuLayout& layout) {
    const MenuItem* file = layout.find_prefix("Slot File: ");
    return file != nullptr ? file->key.substr(11) : std::string();
}

// Whether this build writes save-state files at all (a headless run asked to
// write one at its end).
bool state_files_supported() {
    TempDir dir;
    ProgramOptions options = headless_program_options();
    options.env["PATH"] = dir.file("no-dialog");
    options.cwd = dir.path();
    options.args = {"--save-dir", dir.path(), "--headless", "--limit-frames", "2", "--save-state-file",
                    dir.file("probe.state")};
    options.timeout_seconds = 30;
    run_program(null_program(), options);
    return file_exists(dir.file("probe.state"));
}

// Every run gets a private X server with a screen of 1920 x 1080, large enough
// for the program's full screen, and a folder for its files.
class MenuWindow : public testing::Test {
protected:
    void SetUp() override {
        display_ = std::make_unique<VirtualDisplay>(1920, 1080);
        if (!display_->ok()) GTEST_SKIP() << "no Xvfb";
    }
    // Starts the program (after the one before has ended); failing to see its
    // window drawn ends the test.
    void launch(const char* program, ProgramOptions options) {
        session_.reset();
        session_ = std::make_unique<MenuSession>(*display_, program, std::move(options), dir.path());
        if (!session_->start()) {
            const ProgramResult early = session_->finish(1.0);
            FAIL() << session_->error() << "\n" << early.err;
        }
    }
    ProgramOptions options(std::vector<std::string> args = {}) {
        return window_program_options(*display_, dir, std::move(args));
    }
    // The still picture's cartridge, chosen in the file dialog, on the monochrome
    // model (whose shades it sets); once the title has counted 60 frames its
    // picture stands.
    void launch_still_picture() {
        ASSERT_TRUE(write_file(dir.file("still.gb"), still_picture_image().bytes));
        ASSERT_NO_FATAL_FAILURE(launch(
            CORVANE_NULL_PROBE, window_chosen_image_options(*display_, dir, dir.file("still.gb"), {"--model", "dmg"})));
        ASSERT_TRUE(wait_for_presentations(*display_, session_->window(), 60))
            << display_->window_title(session_->window());
    }
    VirtualDisplay& display() { return *display_; }
    MenuSession& session() { return *session_; }

    TempDir dir;

private:
    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<MenuSession> session_;
};

}  // namespace

// Pictures of a still picture are compared: the game's, with the overlay, with the
// menu, and after each is gone again.
TEST_F(MenuWindow, EscapeTogglesTheMenuAndF1TheOverlay) {
    ASSERT_NO_FATAL_FAILURE(launch_still_picture());
    MenuSession& session = this->session();
    const Screenshot game = session.screenshot();
    ASSERT_EQ(game.width, 800);
    ASSERT_EQ(game.height, 720);
    EXPECT_LT(whole_share(game, menu_background), 0.05);
    EXPECT_GT(session.screenshot().similarity(game, 0, 0, 800, 720, 0), 0.999) << "the picture still moves";

    // F1: the overlay at the top left, its lines, the rest of the picture unchanged.
    ASSERT_TRUE(session.tap("F1"));
    MenuLayout overlay;
    ASSERT_TRUE(session.wait_for([](const MenuLayout& l) { return l.has("Interp: "); }, 5.0, &overlay));
    EXPECT_TRUE(in_order(overlay, {"FPS: ", "Press ESC for Menu", "Use F1 or a shortcut binding for Overlay",
                                   "Viewport: 800 x 720 (Pixel Perfect)", "Render: ", "Upload: ", "AudioBuf: ",
                                   "Smooth Slow Frames: On", "Audio: ", "Interp: "}));
    const MenuItem* first = overlay.find("FPS: ");
    ASSERT_NE(first, nullptr);
    EXPECT_GE(first->x0, 10.0f);
    EXPECT_GE(first->y0, 10.0f);
    float right = 0, bottom = 0;
    for (const MenuItem& item : overlay.items) {
        right = std::max(right, item.x1);
        bottom = std::max(bottom, item.y1);
    }
    const int box_right = static_cast<int>(right) + 12;
    const int box_bottom = static_cast<int>(bottom) + 12;
    Screenshot with_overlay;
    EXPECT_TRUE(session.wait_for_picture(
        [&](const Screenshot& s) { return s.similarity(game, 10, 10, box_right, box_bottom, 8) < 0.6; }, 10.0,
        &with_overlay))
        << "no overlay drawn";
    EXPECT_GT(with_overlay.similarity(game, box_right + 4, 0, 800, 720, 8), 0.85);
    EXPECT_GT(share_in(with_overlay, *overlay.find("Press ESC for Menu"), plain_text), 0.05);

    // The menu hides the overlay and covers the picture.
    ASSERT_TRUE(session.open_menu());
    MenuLayout menu = session.layout();
    EXPECT_FALSE(menu.has("Press ESC for Menu"));
    EXPECT_TRUE(in_order(menu, {"Corvane", "Settings", "Resume", "Toggle menu: Guide / Home: Settings Menu",
                                "Escape also opens or closes the menu.", "Performance: "}));
    Screenshot open;
    EXPECT_TRUE(session.wait_for_picture([](const Screenshot& s) { return whole_share(s, menu_background) > 0.6; },
                                         10.0, &open));
    EXPECT_LT(open.similarity(game, 0, 0, 800, 720, 8), 0.2);
    EXPECT_GT(share_in(open, *menu.find("Corvane"), plain_text), 0.05);

    // Escape again: the picture with the overlay is back.
    ASSERT_TRUE(session.close_menu());
    EXPECT_TRUE(session.wait_for_item("Press ESC for Menu"));
    EXPECT_TRUE(session.wait_for_picture(
        [&](const Screenshot& s) { return s.similarity(with_overlay, box_right + 4, 0, 800, 720, 8) > 0.85; }))
        << "the menu's picture stays";
    ASSERT_TRUE(session.tap("F1"));
    EXPECT_TRUE(session.wait_for([](const MenuLayout& l) { return !l.has("Press ESC for Menu"); }));
    EXPECT_TRUE(session.wait_for_picture(
        [&](const Screenshot& s) { return s.similarity(game, 0, 0, 800, 720, 8) > 0.85; }))
        << "the overlay's picture stays";

    // Resume closes the menu too.
    ASSERT_TRUE(session.open_menu());
    ASSERT_TRUE(session.click("Resume"));
    EXPECT_TRUE(session.wait_for([](const MenuLayout& l) { return !l.has("Resume"); }));
    expect_quit_ends_the_run(session);
    EXPECT_FALSE(file_exists(dir.file("imgui.ini")));
}

TEST_F(MenuWindow, EverySectionAtBothEndsOfTheFontScaleAndInFullScreen) {
    ASSERT_NO_FATAL_FAILURE(launch(CORVANE_NULL_PROBE, options()));
    MenuSession& session = this->session();
    ASSERT_TRUE(session.open_menu());

    // 800 x 720: scale 1.0, wide binding editors.
    {
        SCOPED_TRACE("800 x 720");
        MenuLayout layout = session.layout();
        EXPECT_EQ(layout.display_width, 800);
        EXPECT_FLOAT_EQ(layout.font_scale, 1.0f);
        EXPECT_TRUE(binding_editor_is_wide(layout));
        expect_every_section_drawn(session);
    }

    // The 4x preset, 640 x 576: the lower end of the scale, narrow editors, still usable.
    ASSERT_TRUE(session.choose("Window Size", "4x (640x576)"));
    ASSERT_TRUE(session.wait_for([](const MenuLayout& l) { return l.display_width == 640 && l.font_scale < 0.96f; }));
    {
        SCOPED_TRACE("640 x 576");
        int width = 0, height = 0;
        ASSERT_TRUE(session.window_size(&width, &height));
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 576);
        MenuLayout layout = session.settled_layout();
        EXPECT_FLOAT_EQ(layout.font_scale, 0.95f);
        EXPECT_FALSE(binding_editor_is_wide(layout));
        const MenuItem* slot0 = layout.find("Keyboard Gameplay:b:0");
        const MenuItem* slot1 = layout.find("Keyboard Gameplay:b:1");
        ASSERT_TRUE(slot0 != nullptr && slot1 != nullptr);
        EXPECT_GT(slot1->y0, slot0->y1);  // slot 1 under slot 0
        EXPECT_TRUE(session.wait_for_item("Window: 640 x 576"));
        expect_every_section_drawn(session);

        ASSERT_TRUE(session.click("Keyboard Gameplay:b:1"));
        ASSERT_TRUE(session.wait_for_value("Keyboard Gameplay:b:1", "Press Input..."));
        EXPECT_TRUE(session.layout().has("Waiting for keyboard input for Game Boy B slot 2"));
        ASSERT_TRUE(session.tap("l"));
        EXPECT_TRUE(session.wait_for_value("Keyboard Gameplay:b:1", "L"));
        ASSERT_TRUE(session.click("Keyboard Gameplay:b:1:Clear"));
        EXPECT_TRUE(session.wait_for_value("Keyboard Gameplay:b:1", "Unbound"));
    }

    // Full screen on the 1920 x 1080 screen: the upper end of the scale.
    ASSERT_TRUE(session.click("Fullscreen"));
    ASSERT_TRUE(session.follow_fullscreen(1920, 1080));
    {
        SCOPED_TRACE("full screen");
        ASSERT_TRUE(session.wait_for([](const MenuLayout& l) { return l.has("Window: 1920 x 1080"); }));
        // A new scale takes effect with the drawing after the one that sets it.
        MenuLayout layout = session.settled_layout();
        EXPECT_FLOAT_EQ(layout.font_scale, 1.25f);
        EXPECT_EQ(layout.value("Fullscreen"), "1");
        EXPECT_TRUE(layout.has("Window Size is disabled while fullscreen is active."));
        EXPECT_TRUE(binding_editor_is_wide(layout));
        EXPECT_TRUE(layout.has("Viewport: 1120 x 1008 (7.00x)"));
        // Text grows with the scale: the head's first line against its height at 1.0.
        const MenuItem* head = layout.find("Corvane");
        ASSERT_NE(head, nullptr);
        EXPECT_NEAR(head->height(), 13.0f * 1.25f, 1.0f);
        Screenshot shot;
        EXPECT_TRUE(session.wait_for_picture(
            [](const Screenshot& s) { return s.width == 1920 && whole_share(s, menu_background) > 0.6; }, 10.0,
            &shot))
            << shot.width << " wide, menu background " << whole_share(shot, menu_background);
        expect_every_section_drawn(session);
    }

    // Reset Display leaves full screen for the 5x preset.
    ASSERT_TRUE(session.click("Reset Display"));
    ASSERT_TRUE(session.wait_for([](const MenuLayout& l) { return l.has("Window: 800 x 720"); }));
    EXPECT_EQ(session.layout().value("Fullscreen"), "0");
    EXPECT_EQ(session.layout().value("Window Size"), "5x (800x720)");
    expect_quit_ends_the_run(session);
}

TEST_F(MenuWindow, ABindingMadeInTheMenuPlaysAndSurvivesARestart) {
    {
        SCOPED_TRACE("first run");
        ASSERT_NO_FATAL_FAILURE(launch(CORVANE_NULL_PROBE, options({"--record-input", dir.file("first.txt")})));
        MenuSession& session = this->session();
        ASSERT_TRUE(session.open_menu());
        ASSERT_TRUE(session.click("Keyboard Gameplay:a:0"));
        ASSERT_TRUE(session.wait_for_value("Keyboard Gameplay:a:0", "Press Input..."));
        EXPECT_TRUE(session.layout().has("Waiting for keyboard input for Game Boy A slot 1"));
        ASSERT_TRUE(session.tap("q"));  // taken by the capture, not by the game
        ASSERT_TRUE(session.wait_for_value("Keyboard Gameplay:a:0", "Q"));
        EXPECT_FALSE(session.layout().has("Cancel Capture"));
        EXPECT_NE(read_text(preferences_file(dir)).find("keyboard.a.0=key:20\n"), std::string::npos);
        ASSERT_TRUE(session.close_menu());

        hold(session, "z", 300);  // the old key no longer presses A
        hold(session, "q", 300);
        expect_quit_ends_the_run(session);
        EXPECT_EQ(recorded_a_presses(dir.file("first.txt")), 1) << read_text(dir.file("first.txt"));
    }
    {
        SCOPED_TRACE("second run");
        ASSERT_NO_FATAL_FAILURE(launch(CORVANE_NULL_PROBE, options({"--record-input", dir.file("second.txt")})));
        MenuSession& session = this->session();
        ASSERT_TRUE(session.open_menu());
        EXPECT_TRUE(session.wait_for_value("Keyboard Gameplay:a:0", "Q"));
        hold(session, "q", 300);  // the open menu takes nothing from the game
        ASSERT_TRUE(session.close_menu());
        hold(session, "q", 300);
        expect_quit_ends_the_run(session);
        EXPECT_EQ(recorded_a_presses(dir.file("second.txt")), 2) << read_text(dir.file("second.txt"));
    }
}

TEST_F(MenuWindow, SpeedAndPaletteOnAnImageThatRunsOnTheInterpreter) {
    // A cartridge that switches the LCD off at once: the window shows the LCD-off
    // picture, which the palette recolours, and counts presentations in its title.
    TestImage image("LCD OFF");
    image.emit({0x3E, 0x00, 0xE0, 0x40}).halt_forever();  // LD A,0; LDH (40),A
    ASSERT_TRUE(write_file(dir.file("lcd_off.gb"), image.bytes));
    ASSERT_NO_FATAL_FAILURE(
        launch(CORVANE_NULL_PROBE, window_chosen_image_options(display(), dir, dir.file("lcd_off.gb"))));
    MenuSession& session = this->session();
    // The window shows the picture in one colour (a palette applies with the next one).
    auto shows_colour = [&](u32 colour) {
        Screenshot shot;
        const bool shown = session.wait_for_picture(
            [&](const Screenshot& s) {
                return s.share(0, 0, s.width, s.height, [&](u32 p) { return colour_near(p, colour, 6); }) > 0.97;
            },
            10.0, &shot);
        return shown ? testing::AssertionSuccess()
                     : testing::AssertionFailure() << "the last picture's top left pixel is " << std::hex
                                                   << shot.at(0, 0);
    };
    EXPECT_TRUE(shows_colour(0xE0F8D0));

    ASSERT_TRUE(session.open_menu());
    // The image runs on the interpreter: its section is there.
    ASSERT_TRUE(session.scroll_into_view("Interpreter Fallback"));
    const MenuLayout layout = session.layout();
    const MenuItem* entries = layout.find_prefix("Interp Entries: ");
    ASSERT_NE(entries, nullptr);
    EXPECT_GT(std::atoll(entries->key.c_str() + 16), 0);

    ASSERT_TRUE(session.close_menu());
    struct Choice {
        const char* palette;
        u32 colour;
    };
    for (const Choice& choice : {Choice{"Black & White (Pocket)", 0xFFFFFF}, Choice{"Amber (Plasma)", 0xFFB000},
                                 Choice{"Original (Green)", 0xE0F8D0}}) {
        SCOPED_TRACE(choice.palette);
        ASSERT_TRUE(session.open_menu());
        ASSERT_TRUE(session.choose("Palette", choice.palette));
        ASSERT_TRUE(session.wait_for_value("Palette", choice.palette));
        ASSERT_TRUE(session.close_menu());
        EXPECT_TRUE(shows_colour(choice.colour));
    }

    // Speed: the pacing waits until each frame's time at the set speed has come,
    // so a pace is never faster than its speed allows, however busy the machine;
    // a slower speed is what a test can see without depending on the load. 120
    // presentations take about two seconds at 100 %, twice that at 50 % (where
    // the sound, which may skip a wait to refill its buffer, pauses).
    const double frames_seconds = 120 * 70224.0 / 4194304.0;
    const double normal = seconds_for_presentations(display(), session.window(), 120);
    EXPECT_GT(normal, 1.5);
    ASSERT_TRUE(session.open_menu());
    const int speed = session.drag_slider("Speed %", 40, 60);
    EXPECT_GE(speed, 40);
    EXPECT_LE(speed, 60);
    EXPECT_TRUE(session.wait_for_item("Effective Speed: " + std::to_string(speed) + "%"));
    EXPECT_TRUE(session.layout().has("Audio output pauses while Speed % is not 100."));
    ASSERT_TRUE(session.close_menu());
    // A slider that changed nothing keeps the pace of 100 %, which an idle machine
    // shows in about two seconds.
    const double slow = seconds_for_presentations(display(), session.window(), 120);
    EXPECT_GT(slow, 0.9 * frames_seconds * 100.0 / speed) << "100 %: " << normal << " s, " << speed << " %: " << slow
                                                         << " s";

    ASSERT_TRUE(session.open_menu());
    ASSERT_TRUE(session.click("Reset Speed"));
    EXPECT_TRUE(session.wait_for_item("Effective Speed: 100%"));
    expect_quit_ends_the_run(session);
}

#ifdef CORVANE_TRANSLATED_PROBE
TEST_F(MenuWindow, NoInterpreterSectionWhileTheTranslationRunsEverything) {
    ASSERT_NO_FATAL_FAILURE(launch(CORVANE_TRANSLATED_PROBE, options()));
    MenuSession& session = this->session();
    ASSERT_TRUE(session.tap("F1"));
    ASSERT_TRUE(session.wait_for_item("Audio: "));
    EXPECT_FALSE(session.layout().has("Interp: "));
    ASSERT_TRUE(session.open_menu());
    ASSERT_TRUE(session.scroll_into_view("Escape: Settings Menu"));
    const MenuLayout layout = session.layout();
    EXPECT_TRUE(in_order(layout, {"Controls", "Escape: Settings Menu", "SettingsScroll"}));
    EXPECT_FALSE(layout.has("Interpreter Fallback"));
    EXPECT_FALSE(layout.has("Interp Entries: "));
    expect_quit_ends_the_run(session);
}
#endif

TEST_F(MenuWindow, VolumeAndMuteReachTheAudioDevice) {
    ProgramOptions disk_audio = options();
    disk_audio.env["SDL_AUDIODRIVER"] = "disk";
    disk_audio.env["SDL_DISKAUDIOFILE"] = dir.file("audio.raw");
    ASSERT_NO_FATAL_FAILURE(launch(CORVANE_NULL_PROBE, disk_audio));
    MenuSession& session = this->session();

    // What the device played over a stretch of time: its loudest sample.
    size_t offset = 0;
    auto loudest_after = [&](int ms) {
        session.pause(ms);
        std::ifstream in(dir.file("audio.raw"), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        offset += bytes.size() & ~static_cast<size_t>(3);
        int loudest = 0;
        for (size_t i = 0; i + 1 < (bytes.size() & ~static_cast<size_t>(3)); i += 2) {
            const int sample = static_cast<i16>(static_cast<u8>(bytes[i]) | (static_cast<u8>(bytes[i + 1]) << 8));
            loudest = std::max(loudest, std::abs(sample));
        }
        return loudest;
    };
    session.pause(800);
    if (!file_exists(dir.file("audio.raw"))) {
        const ProgramResult r = session.quit();
        ASSERT_EQ(r.err.find("[SDL] Audio initialized:"), std::string::npos) << "a device opened but played nothing";
        GTEST_SKIP() << "this build opens no audio output device";
    }
    loudest_after(0);  // what came before the first settings
    EXPECT_GT(loudest_after(600), 0) << "the title music is silent";

    ASSERT_TRUE(session.open_menu());
    ASSERT_TRUE(session.click("Mute"));
    ASSERT_TRUE(session.wait_for_value("Mute", "1"));
    EXPECT_NE(read_text(preferences_file(dir)).find("audio.muted=1\n"), std::string::npos);
    loudest_after(300);  // what was already on its way
    EXPECT_EQ(loudest_after(600), 0) << "muted output is not silent";

    ASSERT_TRUE(session.click("Mute"));
    ASSERT_TRUE(session.wait_for_value("Mute", "0"));
    loudest_after(300);
    EXPECT_GT(loudest_after(600), 0) << "unmuted output stays silent";

    EXPECT_EQ(session.drag_slider("Master Volume (%)", 0), 0);
    EXPECT_NE(read_text(preferences_file(dir)).find("audio.volume_percent=0\n"), std::string::npos);
    loudest_after(300);
    EXPECT_EQ(loudest_after(600), 0) << "volume 0 is not silent";

    ASSERT_TRUE(session.click("Reset Audio"));
    ASSERT_TRUE(session.wait_for_value("Master Volume (%)", "100"));
    EXPECT_NE(read_text(preferences_file(dir)).find("audio.volume_percent=100\n"), std::string::npos);
    expect_quit_ends_the_run(session);
}

TEST_F(MenuWindow, SlotThreeSavesLoadsAndDeletesWithItsStatusTexts) {
    ASSERT_NO_FATAL_FAILURE(launch(CORVANE_NULL_PROBE, options()));
    MenuSession& session = this->session();
    ASSERT_TRUE(session.open_menu());
    EXPECT_EQ(session.drag_slider("Active Slot", 3), 3);
    ASSERT_TRUE(session.wait_for_value("Active Slot", "3"));
    EXPECT_NE(read_text(preferences_file(dir)).find("savestate.slot=2\n"), std::string::npos);
    const std::string path = slot_path_text(session.layout());
    EXPECT_EQ(std::filesystem::path(path).filename(), "corvane_null.state3");
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(dir.path()));
    EXPECT_TRUE(session.layout().has("Slot Status: Empty"));

    ASSERT_TRUE(session.click("Delete Slot"));
    EXPECT_TRUE(session.wait_for_item("Delete slot 3 failed: Slot file does not exist"));

    const bool supported = state_files_supported();
    if (supported) {
        ASSERT_TRUE(session.click("Save State (F5)"));
        EXPECT_TRUE(session.wait_for_item("Save slot 3 succeeded: " + path));
        EXPECT_TRUE(session.wait_for_item("Slot Status: Present"));
        EXPECT_TRUE(file_exists(path));
        ASSERT_TRUE(session.click("Load State (F8)"));
        EXPECT_TRUE(session.wait_for_item("Load slot 3 succeeded: " + path));
        ASSERT_TRUE(session.click("Delete Slot"));
        EXPECT_TRUE(session.wait_for_item("Delete slot 3 succeeded: " + path));
        EXPECT_TRUE(session.wait_for_item("Slot Status: Empty"));
        EXPECT_FALSE(file_exists(path));
    }
    expect_quit_ends_the_run(session);
    if (!supported) GTEST_SKIP() << "this build writes no save-state files: saving and loading slot 3 not run";
}

// A line held before a binding is clicked and let go while "Press Input..." shows
// is released in the game at once, for a key and for the stick, whichever device
// the capture waits for; the press that completes the capture reaches nothing.
// The game's joypad is read from what the test build reports after each drawing
// and, at the end, from the recording of the live input.
TEST_F(MenuWindow, ALineLetGoWhileACaptureWaitsIsReleasedInTheGame) {
    ProbePad pad(dir.file("pad.txt"));
    ProgramOptions run = options({"--record-input", dir.file("input.txt")});
    run.env["CORVANE_PROBE_PAD"] = pad.path();
    run.env["SDL_JOYSTICK_HIDAPI"] = "0";
    run.env["SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS"] = "1";
    ASSERT_NO_FATAL_FAILURE(launch(CORVANE_NULL_PROBE, run));
    MenuSession& session = this->session();
    ASSERT_TRUE(session.open_menu());
    if (!session.wait_for_item("Detected Controller: Corvane Probe Pad")) {
        const MenuLayout layout = session.layout();
        const MenuItem* shown = layout.find_prefix("Detected Controller: ");
        session.quit();
        GTEST_SKIP() << "the program opened another controller: " << (shown != nullptr ? shown->key : "none");
    }
    auto joypad_is = [&](int dpad, int buttons) {
        return session.wait_for([&](const MenuLayout& l) { return l.joypad_dpad == dpad && l.joypad_buttons == buttons; });
    };

    // D and A are the second keys of Right and Left: the arrows would move the menu's focus.
    using Move = std::function<bool()>;
    const Move key_d_down = [&] { return session.key("d", true); };
    const Move key_d_up = [&] { return session.key("d", false); };
    const Move stick_right = [&] { return pad.axis(session, kLeftStickX, 30000); };
    const Move stick_centre = [&] { return pad.axis(session, kLeftStickX, 0); };
    struct Round {
        const char* label;
        Move hold;
        std::string binding;
        Move release;
        Move complete;
        std::string bound;  // the binding's label afterwards
    };
    const Round rounds[] = {
        {"key, keyboard capture", key_d_down, "Keyboard Gameplay:a:0", key_d_up, [&] { return session.tap("q"); },
         "Q"},
        {"stick, keyboard capture", stick_right, "Keyboard Gameplay:b:0", stick_centre,
         [&] { return session.tap("l"); }, "L"},
        {"stick, controller capture", stick_right, "Controller Gameplay:b:1", stick_centre,
         [&] {  // Back, which is also Select
             return pad.button(session, kBackButton, true) && pad.button(session, kBackButton, false);
         },
         "Back / Select"},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.label);
        ASSERT_TRUE(round.hold());
        ASSERT_TRUE(joypad_is(0xFE, 0xFF)) << "Right is not pressed";
        ASSERT_TRUE(session.click(round.binding));
        ASSERT_TRUE(session.wait_for_value(round.binding, "Press Input..."));
        ASSERT_TRUE(round.release());
        EXPECT_TRUE(joypad_is(0xFF, 0xFF)) << "Right stays pressed after it was let go";
        ASSERT_TRUE(round.complete());
        EXPECT_TRUE(session.wait_for_value(round.binding, round.bound));
        EXPECT_TRUE(joypad_is(0xFF, 0xFF));  // the recording shows that it never reached the game
        // Left, between the rounds in the recording.
        ASSERT_TRUE(session.key("a", true));
        EXPECT_TRUE(joypad_is(0xFD, 0xFF));
        ASSERT_TRUE(session.key("a", false));
        EXPECT_TRUE(joypad_is(0xFF, 0xFF));
    }
    expect_quit_ends_the_run(session);

    // Right and Left in turn, never together and nothing else.
    const std::vector<RecordedEntry> entries = recorded_entries(dir.file("input.txt"));
    std::vector<std::string> lines;
    for (const RecordedEntry& entry : entries) lines.push_back(entry.lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"R", "L", "R", "L", "R", "L"})) << read_text(dir.file("input.txt"));
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_LE(entries[i - 1].start + entries[i - 1].cycles, entries[i].start) << i;
    }
}
