/*
 * Plain callback functions carry no pointer to a host, so constructing a FakeHost publishes it and
 * its folder in two globals that the callbacks read. Battery and clock callbacks differ only in
 * extension and label and meet in load and save, which note the call on the current host and then
 * touch the disk. A host must therefore exist before a context using its callbacks loads or saves.
 */
#include "tests/persist/persist_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "persist/battery.h"

namespace persist_test {

namespace {

FakeHost* g_host = nullptr;  // contexts are run one at a time on the test thread
std::string g_folder;

std::string path_of(const char* name, const char* extension) { return g_folder + "/" + name + extension; }

bool load(GBContext* ctx, const char* name, u8* buffer, u64 size, const char* extension, const char* label) {
    // Noted before the file is opened, so a missing or refused file still counts as tried.
    if (g_host != nullptr) g_host->loads_tried.push_back(std::string(name) + extension);
    return gbrt_load_exact_file(ctx, path_of(name, extension).c_str(), buffer, size, label);
}

bool save(const char* name, const u8* data, u64 size, const char* extension) {
    if (g_host != nullptr) {
        // Counted before the forced failure, which returns early and leaves an earlier file
        // untouched.
        ++g_host->saves;
        if (g_host->fail_saves) return false;
    }
    return write_file(path_of(name, extension), std::string(reinterpret_cast<const char*>(data), size));
}

bool load_battery(GBContext* ctx, const char* name, u8* buffer, u64 size) {
    return load(ctx, name, buffer, size, ".sav", "battery RAM");
}
bool save_battery(GBContext*, const char* name, const u8* data, u64 size) { return save(name, data, size, ".sav"); }
bool load_clock(GBContext* ctx, const char* name, u8* buffer, u64 size) {
    return load(ctx, name, buffer, size, ".rtc", "RTC data");
}
bool save_clock(GBContext*, const char* name, const u8* data, u64 size) { return save(name, data, size, ".rtc"); }

}  // namespace

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

TempFolder::TempFolder() {
    char name[] = "/tmp/corvane-persist-XXXXXX";
    const char* made = mkdtemp(name);
    path_ = made != nullptr ? made : "/tmp";
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // When mkdtemp failed, path_ is the shared /tmp itself, which must not be wiped.
    if (path_ != "/tmp") std::filesystem::remove_all(path_, ec);
}

FakeHost::FakeHost(const std::string& folder) : folder_(folder) {
    g_host = this;
    g_folder = folder;
}

FakeHost::~FakeHost() {
    // If a newer host has taken over, destroying the older one leaves it in place.
    if (g_host == this) g_host = nullptr;
}

GBPlatformCallbacks FakeHost::callbacks() const {
    GBPlatformCallbacks c{};
    c.load_battery_ram = load_battery;
    c.save_battery_ram = save_battery;
    c.load_rtc_data = load_clock;
    c.save_rtc_data = save_clock;
    return c;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace persist_test
