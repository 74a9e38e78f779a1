/*
 * Runs a private Xvfb process and acts as an Xlib client of it. The constructor spawns the server,
 * learns its display number through a pipe and opens the one connection that the requests share;
 * while that is null they do nothing or return zero, false or empty. Input takes two paths:
 * request_close and press_key send synthetic events to a given window, while move_pointer,
 * pointer_button and key have the server itself produce input, which lands wherever the pointer or
 * the focus is. So focus has to succeed before key can reach a window.
 */
#include "tests/driver/x11_display.h"

#include "tests/driver/program_runner.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
// The header stores the connection as void*, which keeps Xlib's names and macros out of files that
// include it.
Display* dpy(void* p) { return static_cast<Display*>(p); }
// Windows come and go while they are looked at; a request about one that is gone
// fails harmlessly instead of ending the test.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }
}  // namespace

// Blocks until the server is ready or about 20 seconds have passed. A failure at any step leaves
// display_ null.
VirtualDisplay::VirtualDisplay(int width, int height) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run only in the child: the pipe's write end becomes descriptor 3, the number
    // passed to -displayfd.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return;
    }
    // Stored before the wait, so the destructor stops the server even when no display number
    // arrives.
    server_pid_ = pid;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Polling in 100 ms slices keeps the deadline effective. The server writes "99\n", say,
        // which makes name_ ":99". Because the parent's write end is already closed, a server that
        // dies early gives end of file here and ends the wait at once.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    ::close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    // The handler is process-wide, not tied to this display. Xlib's default one would exit the
    // process.
    XSetErrorHandler(ignore_x_errors);
    display_ = XOpenDisplay(name_.c_str());
}

// The client disconnects before its server is stopped; waitpid then blocks until the child is gone
// and leaves no zombie.
VirtualDisplay::~VirtualDisplay() {
    if (display_ != nullptr) XCloseDisplay(dpy(display_));
    if (server_pid_ > 0) {
        ::kill(server_pid_, SIGTERM);
        int status = 0;
        ::waitpid(server_pid_, &status, 0);
    }
}

unsigned long VirtualDisplay::find_window(const std::string& title_prefix) {
    if (display_ == nullptr) return 0;
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;
    // Only direct children of the root are listed. With no window manager to wrap them in frames,
    // these are the programs' own top-level windows.
    if (XQueryTree(dpy(display_), DefaultRootWindow(dpy(display_)), &root_return, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            if (window_title(children[i]).rfind(title_prefix, 0) == 0) found = children[i];
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Empty both for a window without a title and for one that is gone.
std::string VirtualDisplay::window_title(unsigned long window) {
    char* name = nullptr;
    std::string title;
    if (display_ != nullptr && XFetchName(dpy(display_), window, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// width and height are written only on success, so check for an empty result first. The window
// must be viewable and lie wholly on the screen, otherwise XGetImage fails.
std::vector<u32> VirtualDisplay::grab(unsigned long window, int* width, int* height) {
    std::vector<u32> pixels;
    if (display_ == nullptr) return pixels;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(dpy(display_), window, &attributes) == 0) return pixels;
    XImage* image = XGetImage(dpy(display_), window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    *width = attributes.width;
    *height = attributes.height;
    pixels.resize(static_cast<size_t>(attributes.width) * attributes.height);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            // Row-major: in an 800 wide window, x = 5, y = 2 is element 1605.
            pixels[static_cast<size_t>(y) * attributes.width + x] =
                static_cast<u32>(XGetPixel(image, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return pixels;
}

// True means the message was sent, not that the window closed; the program that owns it decides
// when to quit.
bool VirtualDisplay::request_close(unsigned long window) {
    if (display_ == nullptr) return false;
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy(display_), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy(display_), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(dpy(display_), window, False, NoEventMask, &event);
    XFlush(dpy(display_));
    return sent != 0;
}

bool VirtualDisplay::press_key(unsigned long window, const char* key_name) {
    if (display_ == nullptr) return false;
    const KeySym symbol = XStringToKeysym(key_name);
    const KeyCode code = symbol != NoSymbol ? XKeysymToKeycode(dpy(display_), symbol) : 0;
    // Keycode 0 means that no key of the server's keyboard map produces this symbol.
    if (code == 0) return false;
    XSetInputFocus(dpy(display_), window, RevertToParent, CurrentTime);
    Status sent = 1;
    for (int type : {KeyPress, KeyRelease}) {
        XEvent event;
        std::memset(&event, 0, sizeof(event));
        event.xkey.type = type;
        event.xkey.display = dpy(display_);
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(dpy(display_));
        event.xkey.subwindow = 0;
        event.xkey.time = CurrentTime;
        event.xkey.same_screen = True;
        event.xkey.keycode = code;
        sent = sent && XSendEvent(dpy(display_), window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
        XFlush(dpy(display_));
        if (type == KeyPress) usleep(100 * 1000);  // held for a few frames
    }
    return sent != 0;
}

// Call this after ok() and before the program starts, since it only edits the environment to be
// passed on.
void VirtualDisplay::use_for(ProgramOptions* options) const {
    options->env["DISPLAY"] = name_;
    options->env["SDL_VIDEODRIVER"] = "x11";  // the runner switches the leak checker off for it
}

bool VirtualDisplay::window_geometry(unsigned long window, int* x, int* y, int* width, int* height) {
    if (display_ == nullptr) return false;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(dpy(display_), window, &attributes) == 0) return false;
    Window child = 0;
    // Window attributes give a position relative to the parent, so the window's origin is
    // translated to root coordinates. With the corner at (112, 24), window point (10, 20) is (122,
    // 44) for move_pointer.
    if (XTranslateCoordinates(dpy(display_), window, DefaultRootWindow(dpy(display_)), 0, 0, x, y, &child) == 0) {
        return false;
    }
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

// A window_geometry call made next sees the new size, as one connection's requests are handled in
// order; the program itself learns of it only when it processes its own event.
void VirtualDisplay::move_resize(unsigned long window, int x, int y, int width, int height) {
    if (display_ == nullptr) return;
    XMoveResizeWindow(dpy(display_), window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(dpy(display_));
}

bool VirtualDisplay::focus(unsigned long window, double seconds) {
    if (display_ == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        XWindowAttributes attributes;
        // Focusing a window that is not viewable is an X error, so each round checks the map state
        // first, then reads the focus back to confirm it.
        if (XGetWindowAttributes(dpy(display_), window, &attributes) != 0 && attributes.map_state == IsViewable) {
            XSetInputFocus(dpy(display_), window, RevertToParent, CurrentTime);
            Window focused = 0;
            int revert = 0;
            XGetInputFocus(dpy(display_), &focused, &revert);
            if (focused == window) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void VirtualDisplay::move_pointer(int screen_x, int screen_y) {
    if (display_ == nullptr) return;
    XTestFakeMotionEvent(dpy(display_), -1, screen_x, screen_y, CurrentTime);
    XSync(dpy(display_), False);  // the server has made the event when this returns
}

// One wheel notch or click takes two calls, down and then up.
void VirtualDisplay::pointer_button(int button, bool down) {
    if (display_ == nullptr) return;
    XTestFakeButtonEvent(dpy(display_), static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XSync(dpy(display_), False);  // the server has made the event when this returns
}

// The name selects a physical key, not a character: "A" and "a" press the same one, so a capital
// needs "Shift_L" held down around it. A key stays down until it is released with down = false.
bool VirtualDisplay::key(const std::string& keysym_name, bool down) {
    if (display_ == nullptr) return false;
    const KeySym keysym = XStringToKeysym(keysym_name.c_str());
    if (keysym == NoSymbol) return false;
    const KeyCode code = XKeysymToKeycode(dpy(display_), keysym);
    if (code == 0) return false;
    XTestFakeKeyEvent(dpy(display_), code, down ? True : False, CurrentTime);
    XSync(dpy(display_), False);  // the server has made the event when this returns
    return true;
}
