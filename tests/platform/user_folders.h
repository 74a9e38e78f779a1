// Test helper: a fresh folder that stands in for the user's data folder (where the
// preferences file lives) and for the persistence folder, so that nothing a test
// saves reaches the real ones. Everything is put back and removed at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/persistence.h"
#include "platform/platform_sdl.h"

class UserFolders {
public:
    UserFolders() {
        char pattern[] = "/tmp/corvane-user-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "/tmp";
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_home_ = old;
        setenv("XDG_DATA_HOME", path_.c_str(), 1);
        gb_platform_set_persistence_dir(path_.c_str());
    }
    ~UserFolders() {
        gb_platform_set_persistence_dir(nullptr);
        if (old_data_home_) setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    UserFolders(const UserFolders&) = delete;
    UserFolders& operator=(const UserFolders&) = delete;

    const std::string& path() const { return path_; }
    // Where the preferences file of this user lives.
    std::string preferences_file() const { return path_ + "/corvane/runtime/runtime_prefs.ini"; }

private:
    std::string path_;
    std::optional<std::string> old_data_home_;
};

// A whole file as text; empty when it cannot be read.
inline std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
