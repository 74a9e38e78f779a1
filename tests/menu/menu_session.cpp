/*
 * Drives a program in a window on a virtual display: input goes out as synthetic keys and pointer
 * events, and state comes back by polling a text file that describes the latest drawing. layout()
 * parses that file afresh on each call, wait_for repeats it until a test holds or a deadline
 * passes, and settled_layout uses the drawing number to tell when earlier input has been taken in.
 * The menu actions are built on these: find an item by key, point at its rectangle, send input,
 * then read the layout again for the effect. start must succeed before pointer or picture methods
 * are used, because window_ stays 0 until then.
 */
#include "tests/menu/menu_session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps time-outs unaffected by changes of the system time. Fractions below a
// millisecond are cut: 0.0155 seconds becomes 15 ms.
Clock::time_point deadline_after(double seconds) {
    return Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

// The result is a signed int so that colour_near can subtract two channels and get a negative
// difference.
int channel(u32 pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

// Index of the first item of the settings region and of the region itself.
bool settings_region(const MenuLayout& layout, size_t* first, size_t* region) {
    *first = layout.items.size();
    // Relies on the order of the items: the settings come first and the region's own item closes
    // them. *first keeps items.size() as "not found", so only the earliest match sets it, and a
    // region with no such item before it gives false. *region is written only when the region
    // exists, so it means nothing after a false result.
    for (size_t i = 0; i < layout.items.size(); ++i) {
        if (*first == layout.items.size() && layout.items[i].key.rfind("Performance: ", 0) == 0) *first = i;
        if (layout.items[i].key == "SettingsScroll") {
            *region = i;
            return *first < i;
        }
    }
    return false;
}

}  // namespace

// The exact pass runs over all items before the prefix pass, so "Quit" finds the item "Quit" even
// when "Quit now" stands earlier. The pointer leads into items and is good only while this layout
// lives and its items are unchanged.
const MenuItem* MenuLayout::find(const std::string& key) const {
    for (const MenuItem& item : items) {
        if (item.key == key) return &item;
    }
    return find_prefix(key);
}

const MenuItem* MenuLayout::find_prefix(const std::string& prefix) const {
    for (const MenuItem& item : items) {
        if (item.key.rfind(prefix, 0) == 0) return &item;
    }
    return nullptr;
}

// A missing item and an item with an empty value both give "", so callers that must tell them
// apart ask has() as well.
std::string MenuLayout::value(const std::string& key) const {
    const MenuItem* item = find(key);
    return item != nullptr ? item->value : std::string();
}

// Parses into a local layout and copies it out only at the end, so a failed read leaves *out as it
// was. layout() depends on this to return plain defaults, with width and drawing number 0, while
// there is no complete file.
bool read_menu_layout(const std::string& path, MenuLayout* out) {
    std::ifstream in(path);
    if (!in) return false;
    MenuLayout layout;
    std::string line;
    if (!std::getline(in, line)) return false;
    std::istringstream head(line);
    std::string word, scale_word, drawing_word;
    head >> word >> layout.display_width >> layout.display_height >> scale_word >> layout.font_scale >>
        drawing_word >> layout.drawing;
    if (word != "display" || scale_word != "scale" || drawing_word != "drawing") return false;
    std::string joypad_word, pad_word;
    int dpad = -1, buttons = -1;
    long pad = -1;
    // The joypad part is optional. Locals take the numbers because a failed extraction can
    // overwrite its target, and the -1 defaults must survive. The two bytes are hexadecimal and
    // the pad number decimal: "joypad 0f 1f pad 10" gives 15, 31 and 10, where without std::dec
    // the last would be 16.
    if (head >> joypad_word >> std::hex >> dpad >> buttons >> std::dec >> pad_word >> pad && joypad_word == "joypad" &&
        pad_word == "pad") {
        layout.joypad_dpad = dpad;
        layout.joypad_buttons = buttons;
        layout.pad_applied = pad;
    }
    // An item line is four numbers, a tab, the key, a tab and the value, as in "10 20 110 40",
    // "Volume", "80". A line with fewer than two tabs fails the whole read, so the caller polls
    // again instead of using part of a menu.
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        const size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        if (tab2 == std::string::npos) return false;
        MenuItem item;
        std::istringstream rect(line.substr(0, tab));
        rect >> item.x0 >> item.y0 >> item.x1 >> item.y1;
        item.key = line.substr(tab + 1, tab2 - tab - 1);
        // Everything after the second tab belongs to the value, which may be empty or hold further
        // tabs.
        item.value = line.substr(tab2 + 1);
        layout.items.push_back(item);
    }
    *out = layout;
    return true;
}

// The tolerance is inclusive and bits 24 and up are ignored: 0x102030 and 0x122030 are near at
// tolerance 2 but not at 1.
bool colour_near(u32 a, u32 b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(channel(a, shift) - channel(b, shift)) > tolerance) return false;
    }
    return true;
}

// The right and bottom edges are exclusive, and the share is taken of the rectangle after cutting.
// In a picture 8 wide, columns -5 to 10 become 0 to 8, so only those eight count in the total.
double Screenshot::share_of_places(int x0, int y0, int x1, int y1,
                                   const std::function<bool(int, int)>& test) const {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    // A rectangle that is empty or wholly outside the picture gives 0.0, which also avoids a
    // division by zero below.
    if (x1 <= x0 || y1 <= y0) return 0.0;
    size_t hits = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) hits += test(x, y) ? 1 : 0;
    }
    return static_cast<double>(hits) / (static_cast<double>(x1 - x0) * (y1 - y0));
}

double Screenshot::share(int x0, int y0, int x1, int y1, const std::function<bool(u32)>& test) const {
    return share_of_places(x0, y0, x1, y1, [&](int x, int y) { return test(at(x, y)); });
}

double Screenshot::similarity(const Screenshot& other, int x0, int y0, int x1, int y1, int tolerance) const {
    // The rectangle is cut to this picture's size only, so equal sizes are what keep other.at()
    // within its pixels.
    if (other.width != width || other.height != height) return 0.0;
    return share_of_places(x0, y0, x1, y1,
                           [&](int x, int y) { return colour_near(at(x, y), other.at(x, y), tolerance); });
}

namespace {

// The layout file of an earlier run in the same folder is removed first, so that
// only this run's drawings are read.
ProgramOptions with_layout(ProgramOptions options, const std::string& layout_path) {
    // With the error_code overload a file that cannot be removed raises no exception, and a file
    // that does not exist counts as no error.
    std::error_code ec;
    std::filesystem::remove(layout_path, ec);
    options.env["CORVANE_MENU_LAYOUT"] = layout_path;
    return options;
}

}  // namespace

// Members are initialised in the order of their declaration, and with_layout runs while the
// argument for program_ is built, so the old file is gone before the program object exists. The
// path is written out twice here and both must stay the same.
MenuSession::MenuSession(VirtualDisplay& display, const std::string& program, ProgramOptions options,
                         const std::string& folder)
    : display_(display),
      layout_path_(folder + "/menu_layout.txt"),
      program_(program, with_layout(std::move(options), folder + "/menu_layout.txt")) {}

bool MenuSession::start(double seconds) {
    // The first drawing writes the layout file. Only then is the window final: a
    // renderer may replace the window it was created for by one of its own.
    const auto deadline = deadline_after(seconds);
    while (layout().display_width == 0) {
        // Checked in each round so that a program that ends early is reported at once, not after
        // the full time-out.
        if (!program_.running()) {
            error_ = "the program ended before it drew anything";
            return false;
        }
        if (Clock::now() > deadline) {
            error_ = "no drawing was reported";
            return false;
        }
        pause(20);
    }
    window_ = display_.find_window("Corvane");
    if (window_ == 0) {
        error_ = "no window";
        return false;
    }
    if (!display_.focus(window_)) {
        error_ = "the window does not take the keyboard focus";
        return false;
    }
    int width = 0, height = 0;
    window_size(&width, &height);
    move_to(static_cast<float>(width) / 2, static_cast<float>(height) / 2);
    pause(100);
    return true;
}

// Each call reads the file again and returns its own copy. Keep that copy in a variable while
// using pointers from find().
MenuLayout MenuSession::layout() const {
    MenuLayout layout;
    read_menu_layout(layout_path_, &layout);
    return layout;
}

// With drawing 41 on file and drawings at 3, this waits for number 44 or later. A time-out is not
// reported: the last layout read is returned all the same.
MenuLayout MenuSession::settled_layout(int drawings, double seconds) const {
    const unsigned long long target = layout().drawing + static_cast<unsigned long long>(drawings);
    MenuLayout current;
    wait_for([&](const MenuLayout& l) { return l.drawing >= target; }, seconds, &current);
    return current;
}

// The test comes before the deadline check, so it runs at least once even with a time of 0. It may
// be handed a default layout when the file could not be read, so it must cope with one that has no
// items.
bool MenuSession::wait_for(const std::function<bool(const MenuLayout&)>& test, double seconds,
                           MenuLayout* out) const {
    const auto deadline = deadline_after(seconds);
    MenuLayout current;
    for (;;) {
        current = layout();
        if (test(current)) {
            if (out != nullptr) *out = current;
            return true;
        }
        if (Clock::now() > deadline) break;
        pause(15);
    }
    if (out != nullptr) *out = current;
    return false;
}

bool MenuSession::wait_for_item(const std::string& key, double seconds) const {
    return wait_for([&](const MenuLayout& layout) { return layout.has(key); }, seconds);
}

bool MenuSession::wait_for_value(const std::string& key, const std::string& value, double seconds) const {
    // has() is needed for an expected value of "", which a missing item would otherwise match.
    return wait_for([&](const MenuLayout& layout) { return layout.has(key) && layout.value(key) == value; },
                    seconds);
}

bool MenuSession::key(const std::string& keysym, bool down) { return display_.key(keysym, down); }

bool MenuSession::tap(const std::string& keysym, int hold_ms) {
    if (!display_.key(keysym, true)) return false;
    pause(hold_ms);
    display_.key(keysym, false);
    pause(60);
    return true;
}

// Escape is sent without first looking at the layout, so a caller unsure of the menu's state
// should check for "Resume" beforehand, as quit does.
bool MenuSession::open_menu() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!tap("Escape")) return false;
        if (settled_layout().has("Resume")) return true;
    }
    return false;
}

bool MenuSession::close_menu() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!tap("Escape")) return false;
        if (!settled_layout().has("Resume")) return true;
    }
    return false;
}

bool MenuSession::follow_fullscreen(int screen_width, int screen_height) {
    // Two separate waits of up to ten seconds: first the layout must report the screen's size as
    // the drawing size, and only then is the window resized and its real geometry polled.
    const bool asked = wait_for(
        [&](const MenuLayout& layout) {
            return layout.display_width == screen_width && layout.display_height == screen_height;
        },
        10.0);
    if (!asked) return false;
    display_.move_resize(window_, 0, 0, screen_width, screen_height);
    const auto deadline = deadline_after(10.0);
    while (Clock::now() < deadline) {
        int width = 0, height = 0;
        if (window_size(&width, &height) && width == screen_width && height == screen_height) {
            settled_layout();  // the program sees the new size with its next events
            return true;
        }
        pause(20);
    }
    return false;
}

// Item positions are relative to the window while the pointer moves in screen coordinates. The
// geometry is read anew each time, so a window that has moved is still hit. Fractions are cut:
// 320.5 becomes 320.
bool MenuSession::move_to(float x, float y) {
    int wx = 0, wy = 0, width = 0, height = 0;
    if (!display_.window_geometry(window_, &wx, &wy, &width, &height)) return false;
    display_.move_pointer(wx + static_cast<int>(x), wy + static_cast<int>(y));
    return true;
}

bool MenuSession::point_at(const MenuItem& item) { return move_to(item.center_x(), item.center_y()); }

// Each round measures how far the item lies outside the region, sends wheel notches for that
// distance and measures again. Items that are not part of the region count as in view, and a
// missing item gives false.
bool MenuSession::scroll_into_view(const std::string& key) {
    int stuck = 0;
    MenuLayout current = settled_layout();
    for (int step = 0; step < 200 && stuck < 3; ++step) {
        const MenuItem* item = current.find(key);
        if (item == nullptr) return false;
        size_t first = 0, region_index = 0;
        if (!settings_region(current, &first, &region_index)) return true;  // no menu: nothing scrolls
        // find() returns a pointer into current.items, so the difference from its start is the
        // item's index.
        const size_t index = static_cast<size_t>(item - current.items.data());
        if (index < first || index > region_index) return true;  // head or foot
        const MenuItem& region = current.items[region_index];
        if (item->y0 >= region.y0 && item->y1 <= region.y1) return true;
        // Wheel events act where the pointer is, so it is put over the region once, before the
        // first notch.
        if (step == 0) move_to(region.center_x(), region.center_y());
        // One notch scrolls five lines of text; far items take several at once.
        const bool down = item->y1 > region.y1;
        const float distance = down ? item->y1 - region.y1 : region.y0 - item->y0;
        // At font scale 1 a notch is 65 pixels, so an item 200 pixels away gets 200 / 65 + 1 = 4
        // notches. A scale of 0 counts as 1 to keep the division valid.
        const float notch = 5.0f * 13.0f * (current.font_scale > 0 ? current.font_scale : 1.0f);
        const int notches = std::clamp(static_cast<int>(distance / notch) + 1, 1, 20);
        for (int n = 0; n < notches; ++n) {
            // X11 reports the wheel as buttons: 4 is up and 5 is down, one press and release for
            // each notch.
            display_.pointer_button(down ? 5 : 4, true);
            display_.pointer_button(down ? 5 : 4, false);
        }
        // Copied now because the next line replaces current, after which item no longer points to
        // a live object.
        const float before = item->y0;
        current = settled_layout();
        const MenuItem* now = current.find(key);
        // Counts rounds in a row in which the item did not move, as at the end of the scroll
        // range; three of them end the loop. An item that has vanished resets the count, and the
        // next round returns false for it.
        stuck = now == nullptr || now->y0 != before ? 0 : stuck + 1;
    }
    return false;
}

bool MenuSession::click(const std::string& key, bool scroll) {
    if (scroll && !scroll_into_view(key)) return false;
    // Where the item stands once the program has taken in what came before (an
    // open list, for instance, may move in its first drawings).
    const MenuLayout current = settled_layout();
    const MenuItem* item = current.find(key);
    if (item == nullptr || !point_at(*item)) return false;
    pause(60);
    display_.pointer_button(1, true);
    pause(60);
    display_.pointer_button(1, false);
    pause(60);
    return true;
}

// Entries of an open list are found under "combo:entry", so entry "Linear" of "Filter" has the key
// "Filter:Linear". Success is judged by the value the combo shows afterwards, not by the click
// having been sent.
bool MenuSession::choose(const std::string& combo, const std::string& entry) {
    // A click that misses the list closes it, and the combo keeps its old choice:
    // the list is then opened again and the entry clicked once more.
    const std::string key = combo + ":" + entry;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The combo is clicked only when the entry is not in the layout, so a list still open from
        // the last attempt is used as it is.
        if (!layout().has(key)) {
            if (!click(combo)) return false;
            if (!settled_layout().has(key)) continue;
        }
        if (!click(key, false)) continue;
        if (settled_layout().value(combo) == entry) return true;
    }
    return false;
}

int MenuSession::drag_slider(const std::string& key, int at_least, int at_most) {
    if (!scroll_into_view(key)) return -1;
    const MenuLayout current = layout();
    const MenuItem* item = current.find(key);
    if (item == nullptr) return -1;
    const MenuItem slider = *item;
    // The value once the drawings have followed the pointer.
    auto value_at = [&](float x) {
        move_to(x, slider.center_y());
        // atoi takes the leading digits, so "80%" reads as 80; a missing item or a text without a
        // number reads as 0.
        return std::atoi(settled_layout().value(key).c_str());
    };
    // The value follows the pointer linearly: two readings give the place to aim
    // at, then small steps make up for rounding.
    float x = slider.x0 + 2;
    move_to(x, slider.center_y());
    pause(60);
    // The button stays down from here to the release at the end. There must be no return in
    // between, or the display would be left with a pressed button.
    display_.pointer_button(1, true);
    const int first = value_at(x);
    int value = first;
    if (value < at_least) {
        x += 60;
        value = value_at(x);
    }
    // The second condition avoids dividing by zero when the first 60 pixels changed nothing. With
    // readings 0 and 20 and a goal of 50, x moves on by 30 * 60 / 20 - 2 = 88, two pixels short of
    // the estimate, and the loop below closes the gap.
    if (value < at_least && value > first) {
        x += static_cast<float>(at_least - value) * 60.0f / static_cast<float>(value - first) - 2.0f;
        value = value_at(x);
    }
    // Stops at the slider's right end even if the goal was not reached, so the caller has to check
    // the returned value.
    while (value < at_least && x < slider.x1) {
        x += 2;
        value = value_at(x);
    }
    // Goes back one pixel at a time, half the forward step, and does not test at_least again.
    while (value > at_most && x > slider.x0) {
        x -= 1;
        value = value_at(x);
    }
    display_.pointer_button(1, false);
    pause(60);
    return value;
}

void MenuSession::pause(int ms) const { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Screenshot MenuSession::screenshot() {
    Screenshot shot;
    shot.pixels = display_.grab(window_, &shot.width, &shot.height);
    return shot;
}

bool MenuSession::wait_for_picture(const std::function<bool(const Screenshot&)>& test, double seconds,
                                   Screenshot* out) {
    const auto deadline = deadline_after(seconds);
    Screenshot shot;
    for (;;) {
        shot = screenshot();
        // The result is kept so that a picture taken at the deadline is still tested, and is
        // handed out whether it passed or not.
        const bool passed = test(shot);
        if (passed || Clock::now() > deadline) {
            if (out != nullptr) *out = std::move(shot);
            return passed;
        }
        pause(30);
    }
}

bool MenuSession::window_size(int* width, int* height) {
    int x = 0, y = 0;
    return display_.window_geometry(window_, &x, &y, width, height);
}

ProgramResult MenuSession::finish(double seconds) { return program_.wait(seconds); }

// finish runs even when the button could not be clicked, so the call may then wait out the full
// time for a program nobody told to end.
ProgramResult MenuSession::quit(bool* clicked) {
    const bool open = layout().has("Resume") || open_menu();
    const bool done = open && click("Quit");
    if (clicked != nullptr) *clicked = done;
    return finish();
}

ProgramOptions window_program_options(const VirtualDisplay& display, const TempDir& dir,
                                      std::vector<std::string> args) {
    ProgramOptions options = headless_program_options();
    options.env["DISPLAY"] = display.name();
    options.env["SDL_VIDEODRIVER"] = "x11";
    options.env["PATH"] = dir.file("no-dialog");  // no file dialog: the built-in image runs
    options.env["XDG_DATA_HOME"] = dir.file("data");
    options.cwd = dir.path();
    // Placed in front, so the caller's own arguments follow --save-dir and its folder.
    args.insert(args.begin(), {"--save-dir", dir.path()});
    options.args = args;
    return options;
}

// PATH, the working folder and the arguments stay as chosen_image_options sets them; only the
// display and data folder settings are added here.
ProgramOptions window_chosen_image_options(const VirtualDisplay& display, const TempDir& dir,
                                           const std::string& image_path, std::vector<std::string> args) {
    ProgramOptions options = chosen_image_options(dir, image_path, std::move(args));
    options.env["DISPLAY"] = display.name();
    options.env["SDL_VIDEODRIVER"] = "x11";
    options.env["XDG_DATA_HOME"] = dir.file("data");
    return options;
}

// Lies below "data", the folder both option functions set as XDG_DATA_HOME, so the three must
// change together.
std::string preferences_file(const TempDir& dir) { return dir.file("data/corvane/runtime/runtime_prefs.ini"); }
