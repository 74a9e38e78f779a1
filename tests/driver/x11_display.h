// Test helper: a private X server (Xvfb) and the few X11 requests the window
// tests need: find a window by title, read its pixels, ask it to close, and send
// it keyboard and pointer input through the XTEST extension.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

struct ProgramOptions;

class VirtualDisplay {
public:
    // Starts Xvfb with a width x height x 24 screen.
    explicit VirtualDisplay(int width = 1024, int height = 768);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ok() const { return display_ != nullptr; }
    const std::string& name() const { return name_; }

    // The first top-level window whose title starts with prefix; 0 when none.
    unsigned long find_window(const std::string& title_prefix);
    std::string window_title(unsigned long window);
    // The window's pixels as 0xRRGGBB, row by row; empty when it cannot be read.
    std::vector<u32> grab(unsigned long window, int* width, int* height);
    // The close request a window manager sends (WM_DELETE_WINDOW).
    bool request_close(unsigned long window);
    // A key pressed and released on the window, as the server would send it;
    // key_name is an X key symbol name such as "F5".
    bool press_key(unsigned long window, const char* key_name);

    // Points a program run at this display with SDL's X11 video driver.
    void use_for(ProgramOptions* options) const;

    // The window's size and its top-left corner on the screen; false when it is gone.
    bool window_geometry(unsigned long window, int* x, int* y, int* width, int* height);
    // Moves and resizes the window, as a window manager does when the window asks
    // for full screen.
    void move_resize(unsigned long window, int x, int y, int width, int height);
    // Gives the window the keyboard focus (there is no window manager to do it)
    // once it is viewable; false when that does not happen within the time.
    bool focus(unsigned long window, double seconds = 5.0);
    // Input as a keyboard and mouse would make it: pointer moves to a point of the
    // screen, button 1 left, 4 and 5 the wheel; keys by X keysym name ("Escape", "q").
    void move_pointer(int screen_x, int screen_y);
    void pointer_button(int button, bool down);
    bool key(const std::string& keysym_name, bool down);

private:
    int server_pid_ = -1;
    void* display_ = nullptr;
    std::string name_;
};
