// Test helper: a test build of the program in a window on a private X server,
// driven with synthetic keyboard and pointer input, with the layout of its menu
// read back from the file the test build writes (see probe_main.cpp).
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/types.h"
#include "tests/driver/program_runner.h"
#include "tests/driver/x11_display.h"

struct MenuItem {
    std::string key;
    std::string value;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float center_x() const { return (x0 + x1) / 2; }
    float center_y() const { return (y0 + y1) / 2; }
    float height() const { return y1 - y0; }
};

struct MenuLayout {
    int display_width = 0;
    int display_height = 0;
    float font_scale = 0;
    unsigned long long drawing = 0;  // the drawing's number, from 1; 0 when none was read
    // The joypad bytes the cartridge reads and the last pad command the test
    // build applied (-1 when the drawing does not say).
    int joypad_dpad = -1;
    int joypad_buttons = -1;
    long pad_applied = -1;
    std::vector<MenuItem> items;

    // The first item with exactly this key, or the first whose key starts with it.
    const MenuItem* find(const std::string& key) const;
    const MenuItem* find_prefix(const std::string& prefix) const;
    bool has(const std::string& key) const { return find(key) != nullptr; }
    // The value of an item ("" when there is none).
    std::string value(const std::string& key) const;
};

bool read_menu_layout(const std::string& path, MenuLayout* out);

// Pixels of a window as 0xRRGGBB, row by row.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<u32> pixels;
    u32 at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Share of the pixels in the rectangle for which the test holds.
    double share(int x0, int y0, int x1, int y1, const std::function<bool(u32)>& test) const;
    // Share of the pixels in the rectangle within tolerance of another picture of
    // the same size (each channel at most `tolerance` apart).
    double similarity(const Screenshot& other, int x0, int y0, int x1, int y1, int tolerance) const;

private:
    // Share of the places (x, y) of the rectangle, cut to the picture, for which the test holds.
    double share_of_places(int x0, int y0, int x1, int y1, const std::function<bool(int, int)>& test) const;
};

// True when every channel of a is at most tolerance from that of b.
bool colour_near(u32 a, u32 b, int tolerance);

class MenuSession {
public:
    // Starts the program with the options on the display; the layout file lives in
    // `folder`. The program's window is looked for by `start`.
    MenuSession(VirtualDisplay& display, const std::string& program, ProgramOptions options,
                const std::string& folder);
    MenuSession(const MenuSession&) = delete;
    MenuSession& operator=(const MenuSession&) = delete;

    // Waits for the window, focuses it and waits until the game has presented
    // frames; false (with the reason in `error()`) when it does not appear.
    bool start(double seconds = 30.0);
    const std::string& error() const { return error_; }
    unsigned long window() const { return window_; }

    MenuLayout layout() const;
    // The layout of a drawing made at least `drawings` drawings after the one of
    // the moment: everything sent to the program before the call has been taken
    // into it (the program reads all its pending events before each drawing, and
    // a pointer move with a click or several wheel notches may take a drawing each).
    MenuLayout settled_layout(int drawings = 3, double seconds = 10.0) const;
    // Waits until the test holds for the current layout; the layout that passed,
    // or the last one read, goes to `out`.
    bool wait_for(const std::function<bool(const MenuLayout&)>& test, double seconds = 5.0,
                  MenuLayout* out = nullptr) const;
    bool wait_for_item(const std::string& key, double seconds = 5.0) const;
    bool wait_for_value(const std::string& key, const std::string& value, double seconds = 5.0) const;

    // A key pressed and released after `hold_ms`.
    bool tap(const std::string& keysym, int hold_ms = 80);
    bool key(const std::string& keysym, bool down);
    // Escape, until the menu's head shows or is gone (a key can be lost while the
    // window takes the focus, so it is tried twice).
    bool open_menu();
    bool close_menu();
    // Stands in for a window manager: once the program has asked for full screen
    // (it draws for the whole screen), the window is made to cover the screen.
    bool follow_fullscreen(int screen_width, int screen_height);
    // Scrolls the settings region with the wheel until the item lies inside it.
    bool scroll_into_view(const std::string& key);
    // A left click in the middle of the item; items of the settings region are
    // scrolled into view first unless `scroll` is false (entries of an open combo).
    bool click(const std::string& key, bool scroll = true);
    // Opens a combo box and chooses one of its entries; true once the combo shows it.
    bool choose(const std::string& combo, const std::string& entry);
    // Presses the slider at its left end and moves right until its value is at
    // least `at_least`, then back until it is at most `at_most`; returns the value
    // reached (-1 when the slider is missing).
    int drag_slider(const std::string& key, int at_least, int at_most = std::numeric_limits<int>::max());
    void pause(int ms) const;

    Screenshot screenshot();
    // Takes pictures of the window until the test holds for one (the picture
    // follows the drawing that the layout reports by a presentation, longer on a
    // loaded machine); the one that passed, or the last one, goes to `out`.
    bool wait_for_picture(const std::function<bool(const Screenshot&)>& test, double seconds = 10.0,
                          Screenshot* out = nullptr);
    // The window's size on the screen.
    bool window_size(int* width, int* height);
    RunningProgram& program() { return program_; }
    ProgramResult finish(double seconds = 20.0);
    // The menu's Quit button (the menu opened first when it is closed), then the
    // end of the run; a button that cannot be clicked leaves `clicked` false.
    ProgramResult quit(bool* clicked = nullptr);

private:
    bool point_at(const MenuItem& item);
    bool move_to(float x, float y);

    VirtualDisplay& display_;
    std::string layout_path_;
    RunningProgram program_;
    unsigned long window_ = 0;
    std::string error_;
};

// Options for a windowed run on the display: the built-in image (no file dialog),
// the working folder, --save-dir and the user's data folder all in `dir`.
ProgramOptions window_program_options(const VirtualDisplay& display, const TempDir& dir,
                                      std::vector<std::string> args = {});
// The same, with the file dialog choosing `image_path`.
ProgramOptions window_chosen_image_options(const VirtualDisplay& display, const TempDir& dir,
                                           const std::string& image_path, std::vector<std::string> args = {});
// The preferences file of a run made with those options.
std::string preferences_file(const TempDir& dir);
