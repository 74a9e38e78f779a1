// Bad preferences files: the one line a load prints (the file, the first line
// that could not be read and how many were skipped), what the usable lines still
// set, and the next save, which keeps the file's mode or, for a file made
// read-only, leaves it alone and says why.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/audio_output.h"
#include "platform/input.h"
#include "platform/persistence.h"
#include "platform/preferences.h"
#include "tests/platform/user_folders.h"

namespace fs = std::filesystem;

namespace {

void write_bytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Bytes that look like nothing: a fixed pseudo-random sequence.
std::string noise(size_t size) {
    std::string bytes;
    u32 x = 0x2545F491;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.push_back(static_cast<char>(x & 0xFF));
    }
    return bytes;
}

mode_t mode_of(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace

TEST(PreferencesFiles, BadFilesSayWhatWasSkippedAndTheNextSaveKeepsTheMode) {
    UserFolders folders;
    const std::string file = folders.preferences_file();
    const std::string skipped = "[SDL] Runtime prefs " + file + ": ";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;  // the whole of standard error after the load
        bool message_is_start = false;  // the message only starts so (the rest depends on the bytes)
        i32 volume = 100;
        u32 latency = 80;
        i32 slot = 0;
    } cases[] = {
        {"good lines only", "savestate.slot=3\naudio.volume_percent=40\n", "", false, 40, 80, 3},
        {"an empty file", "", "", false, 100, 80, 0},
        {"values of the wrong type",
         "audio.volume_percent=55\naudio.latency_ms=abc\nsavestate.slot=4\nsavestate.slot=twelve\n",
         skipped + "2 lines could not be read and were skipped, the first line 2: \"audio.latency_ms=abc\"\n", false,
         55, 80, 4},
        {"lines that cannot be read",
         "# a comment\n\nno equals sign here\n=5\nunknown.key=1\nkeyboard.a.2=key:29\nkeyboard.start.0=button:6\n"
         "audio.volume_percent=250\naudio.latency_ms=-3\n",
         skipped + "6 lines could not be read and were skipped, the first line 3: \"no equals sign here\"\n", false,
         200, 80, 0},
        {"one line", "savestate.slot=10\naudio.latency_ms=120\n",
         skipped + "1 line could not be read and was skipped, the first line 1: \"savestate.slot=10\"\n", false, 100,
         120, 0},
        {"control bytes and a line longer than a read piece",
         std::string("\x01\x02=\x7F\n") + std::string(300, 'x') + "\nsavestate.slot=2\n",
         skipped + "2 lines could not be read and were skipped, the first line 1: \"\\x01\\x02=\\x7F\"\n", false, 100,
         80, 2},
        {"a zero byte ends a line's text", std::string("savestate.slot=5\0junk\n", 22), "", false, 100, 80, 5},
        {"random bytes, then one good line", noise(4000) + "\nsavestate.slot=7\n", skipped, true, 100, 80, 7},
        {"larger than any preferences file", std::string(70000, '#') + "\nsavestate.slot=6\n",
         "[SDL] Could not read runtime prefs " + file +
             ": larger than 65536 bytes, the most such a file can validly hold; defaults used\n",
         false, 100, 80, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(file, c.bytes);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        testing::internal::CaptureStderr();
        load_runtime_preferences();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.message_is_start) {
            EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
            EXPECT_NE(err.find(" could not be read and were skipped, the first line 1: \""), std::string::npos) << err;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
            EXPECT_LT(err.size(), 400u);
        } else {
            EXPECT_EQ(err, c.message);
        }
        EXPECT_EQ(g_audio_volume_percent, c.volume);
        EXPECT_EQ(g_audio_latency_ms, c.latency);
        EXPECT_EQ(g_savestate_slot, c.slot);
        EXPECT_EQ(g_keyboard_bindings[GB_INPUT_A][0].code, 29) << "a default stays where no line set it";

        // The next change rewrites the file whole and keeps its mode.
        g_savestate_slot = 8;
        testing::internal::CaptureStderr();
        save_runtime_preferences();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(mode_of(file), 0640u);
        EXPECT_NE(read_text_file(file).find("\nsavestate.slot=8\n"), std::string::npos);
        testing::internal::CaptureStderr();
        load_runtime_preferences();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(g_savestate_slot, 8);
    }
    fs::remove(file);
    load_runtime_preferences();  // the defaults again, for the tests that follow
}

TEST(PreferencesFiles, FilesThatCannotBeReadOrReplacedAreLeftAsTheyAre) {
    UserFolders folders;
    const std::string file = folders.preferences_file();
    // A file the user made read-only is read, but a save leaves it alone and says why.
    write_bytes(file, "savestate.slot=3\n");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    load_runtime_preferences();
    EXPECT_EQ(g_savestate_slot, 3);
    g_savestate_slot = 5;
    testing::internal::CaptureStderr();
    save_runtime_preferences();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SDL] Failed to save runtime prefs to " + file + ": the file is read-only (mode 0444)\n");
    EXPECT_EQ(read_text_file(file), "savestate.slot=3\n");
    EXPECT_EQ(mode_of(file), 0444u);
    EXPECT_EQ(g_savestate_slot, 5) << "the setting stays for the run";

    // A folder in the file's place: not read, not replaced.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    fs::remove(file);
    fs::create_directory(file);
    testing::internal::CaptureStderr();
    load_runtime_preferences();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SDL] Could not read runtime prefs " + file + ": not a regular file (a folder); defaults used\n");
    EXPECT_EQ(g_savestate_slot, 0);
    testing::internal::CaptureStderr();
    save_runtime_preferences();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SDL] Failed to save runtime prefs to " + file + ": not a regular file (a folder)\n");
    EXPECT_TRUE(fs::is_directory(file));
}
