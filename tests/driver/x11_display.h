// Test helper: a private X server (Xvfb) and the few X11 requests the window
// tests need: find a window by title, read its pixels, ask it to close.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

struct ProgramOptions;

class VirtualDisplay {
public:
    VirtualDisplay();  // starts Xvfb with a 1024 x 768 x 24 screen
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

private:
    int server_pid_ = -1;
    void* display_ = nullptr;
    std::string name_;
};
