// Frame hashes and PPM files; persistent paths, exact-size loads and the staged
// write transaction.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/context.h"
#include "persist/staged_write.h"
#include "platform/persistence.h"
#include "platform/screenshot.h"
#include "platform/video.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream closes on return, so the code under test sees the complete file; truncation leaves no
// tail of longer, older contents.
void write_all(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Sets or clears a file's immutable flag; false where the file system or the
// user's rights do not allow it.
bool set_immutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Counts lines, not occurrences: a line that holds the part twice counts once.
size_t count_lines_with(const std::string& text, const std::string& part) {
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos) ++n;
    }
    return n;
}

// Gives each test a new folder of its own and removes it with everything the test left inside.
class TempFolder : public testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/corvane-platform-XXXXXX";
        dir = mkdtemp(name);
    }
    void TearDown() override {
        fs::remove_all(dir);
        // The persistence folder is a global that outlives the fixture, and the folder it may name
        // has just been removed.
        gb_platform_set_persistence_dir(nullptr);
    }
};

}  // namespace

// Fixed values pin the hash, so a change to its calculation shows here. The PPM tests rely on
// that: one takes its expected hash from frame_hash itself, the other repeats the value of the
// white frame as text.
TEST(FrameHash, KnownFrames) {
    std::vector<u32> frame(GB_SCREEN_PIXELS, 0xFFE0F8D0u);
    EXPECT_EQ(frame_hash(frame.data()), 0xE7520000u);
    std::fill(frame.begin(), frame.end(), 0xFFFFFFFFu);
    EXPECT_EQ(frame_hash(frame.data()), 0x1611A000u);
}

TEST_F(TempFolder, PpmFilesHoldTheFrameAndTheirHashLine) {
    std::vector<u32> frame(GB_SCREEN_PIXELS);
    // The product wraps in 32 bits and the shift leaves 24 of them, so the top byte stays FF.
    // Pixel 1 is 0x9E3779B1 >> 8, giving 0xFF9E3779. Neighbours differ, so swapped channels or
    // shifted pixels would be noticed.
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) frame[i] = 0xFF000000u | static_cast<u32>(i * 2654435761u >> 8);
    // The detour through "." and ".." must be gone from the printed path. The folder sub is
    // created because the path as written resolves only if it exists.
    const std::string path = dir + "/./sub/../shot.ppm";
    fs::create_directory(dir + "/sub");
    testing::internal::CaptureStdout();
    save_ppm(path.c_str(), frame.data(), 7);
    const std::string out = testing::internal::GetCapturedStdout();
    char hash_line[64];
    std::snprintf(hash_line, sizeof(hash_line), "[AUTO] Frame 7 hash: %08X\n", frame_hash(frame.data()));
    EXPECT_EQ(out, std::string(hash_line) + "[AUTO] Saved screenshot: " + dir + "/shot.ppm\n");

    const std::string bytes = read_all(dir + "/shot.ppm");
    // 15 header bytes and 160 x 144 x 3 = 69,120 colour bytes.
    ASSERT_EQ(bytes.size(), 69135u);
    EXPECT_EQ(bytes.substr(0, 15), "P6\n160 144\n255\n");
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        // char may be signed: without the cast to u8 a byte such as 0x9E would become negative and
        // spoil the bits above it. The file order is red, green, blue.
        const u32 rgb = (static_cast<u8>(bytes[15 + i * 3]) << 16) | (static_cast<u8>(bytes[16 + i * 3]) << 8) |
                        static_cast<u8>(bytes[17 + i * 3]);
        // The file holds no alpha, so the FF is put back before comparing.
        ASSERT_EQ(0xFF000000u | rgb, frame[i]) << i;
    }
}

TEST_F(TempFolder, AnUnwritablePpmStillPrintsTheHash) {
    std::vector<u32> frame(GB_SCREEN_PIXELS, 0xFFFFFFFFu);
    testing::internal::CaptureStdout();
    // The parent folder does not exist, so the file cannot be created; the hash line must come out
    // alone, without a "Saved" line.
    save_ppm((dir + "/missing/shot.ppm").c_str(), frame.data(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Frame 1 hash: 1611A000\n");
}

TEST_F(TempFolder, PersistenceFolderAndPaths) {
    // Neither a missing folder nor a plain file is accepted.
    EXPECT_FALSE(gb_platform_set_persistence_dir((dir + "/missing").c_str()));
    write_all(dir + "/file", "x");
    EXPECT_FALSE(gb_platform_set_persistence_dir((dir + "/file").c_str()));
    ASSERT_TRUE(gb_platform_set_persistence_dir((dir + "/.").c_str()));
    // The stored folder is normalised and ends in a slash, so a file name can be appended
    // directly.
    EXPECT_EQ(g_persistence_dir, dir + "/");

    char path[512];
    sdl_get_persistent_path(path, "Vorlix_Brackle__U__", ".sav");
    EXPECT_EQ(std::string(path), dir + "/Vorlix_Brackle__U__.sav");
    // Only the last part of a save id with slashes is used, so the file stays directly in the
    // persistence folder.
    sdl_get_persistent_path(path, "folder/parts/GAME", ".rtc");
    EXPECT_EQ(std::string(path), dir + "/GAME.rtc");
    // Without a name or an extension the path falls back to "game" and ".sav".
    sdl_get_persistent_path(path, nullptr, nullptr);
    EXPECT_EQ(std::string(path), dir + "/game.sav");

    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    gb_context_set_save_id(ctx, "SLOTS");
    // Slots count from 0 in the code and from 1 in file names, so 9 becomes state10. The negative
    // slot below is raised to 0 and becomes state1.
    sdl_get_savestate_path(path, ctx, 9);
    EXPECT_EQ(std::string(path), dir + "/SLOTS.state10");
    sdl_get_savestate_path(path, ctx, -4);
    EXPECT_EQ(std::string(path), dir + "/SLOTS.state1");
    sdl_get_savestate_path(path, nullptr, 2);
    EXPECT_EQ(std::string(path), dir + "/game.state3");
    gb_context_destroy(ctx);

    // An empty string is a valid request: it succeeds and leaves no folder set.
    ASSERT_TRUE(gb_platform_set_persistence_dir(""));
    EXPECT_TRUE(g_persistence_dir.empty());
}

TEST_F(TempFolder, LoadsTakeExactlyTheSizeAndProtectOtherFiles) {
    ASSERT_TRUE(gb_platform_set_persistence_dir(dir.c_str()));
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    u8 buffer[8] = {};
    EXPECT_FALSE(sdl_load_battery_ram(ctx, "NONE", buffer, sizeof(buffer)));  // nothing saved yet
    // A missing file is the normal first start, not a rejected one, so it does not set the flag
    // that goes with suppressed overwriting.
    EXPECT_EQ(ctx->persistence_rejected, 0);

    write_all(dir + "/GOOD.sav", "12345678");
    EXPECT_TRUE(sdl_load_battery_ram(ctx, "GOOD", buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "12345678");

    // One byte short and one byte long: the long file shows that reading the first 8 bytes
    // successfully is not enough.
    for (const char* content : {"1234567", "123456789"}) {
        // The buffer still holds data from an earlier pass; cleared, it shows below that a
        // rejected file leaves its first byte untouched.
        std::fill(std::begin(buffer), std::end(buffer), 0);
        write_all(dir + "/BAD.sav", content);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(sdl_load_battery_ram(ctx, "BAD", buffer, sizeof(buffer)));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[GBRT] Rejected battery RAM '" + dir +
                      "/BAD.sav': expected exactly 8 bytes; automatic persistence overwrite suppressed\n");
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(ctx->persistence_rejected, 1);
        EXPECT_EQ(read_all(dir + "/BAD.sav"), content);
    }
    gb_context_destroy(ctx);
}

TEST_F(TempFolder, TheTransactionReplacesWholeFilesOrNothing) {
    const std::string target = dir + "/GAME.sav";
    const std::string stage = gbrt_stage_path(target.c_str());
    write_all(target, "old contents");
    // Another program saving the same file at the same time has a stage of its own,
    // which this one never touches while that program runs (the parent process
    // stands in for it).
    const std::string other_stage = target + "." + std::to_string(getppid()) + ".tmp-v1";
    write_all(other_stage, "someone else's");
    ASSERT_TRUE(write_persistence_transaction(target.c_str(), "new!", 4, GB_PERSIST_TARGET_BATTERY_RAM));
    EXPECT_EQ(read_all(target), "new!");
    EXPECT_FALSE(fs::exists(stage));
    EXPECT_EQ(read_all(other_stage), "someone else's");
    EXPECT_EQ(stage, target + "." + std::to_string(getpid()) + ".tmp-v1");

    struct Fault {
        int fault;
        bool stage_left;
        const char* message_start;
    } faults[] = {
        {1, false, "[GBRT] battery RAM transaction v1 rejected staged write"},
        {2, false, "[GBRT] battery RAM transaction v1 failed before staging"},
        {3, true, "[GBRT] battery RAM transaction v1 interrupted after staging"},
        {4, false, "[GBRT] battery RAM transaction v1 rejected staged write"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.fault);
        fs::remove(stage);
        g_persistence_test_fault = f.fault;
        g_persistence_test_target = GB_PERSIST_TARGET_BATTERY_RAM;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(write_persistence_transaction(target.c_str(), "abcdefgh", 8, GB_PERSIST_TARGET_BATTERY_RAM));
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(f.message_start, 0), 0u);
        EXPECT_EQ(read_all(target), "new!");
        EXPECT_EQ(fs::exists(stage), f.stage_left);
        EXPECT_EQ(g_persistence_test_fault, 0);  // consumed
    }
    // A fault for the other target does not act.
    g_persistence_test_fault = 2;
    g_persistence_test_target = GB_PERSIST_TARGET_RTC;
    EXPECT_TRUE(write_persistence_transaction(target.c_str(), "xy", 2, GB_PERSIST_TARGET_BATTERY_RAM));
    g_persistence_test_fault = 0;

    // A target that is not a regular file (a folder) is refused and keeps its place;
    // no stage is made.
    fs::create_directory(dir + "/folder.sav");
    fs::create_directory(dir + "/folder.sav/inside");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_persistence_transaction((dir + "/folder.sav").c_str(), "z", 1, GB_PERSIST_TARGET_RTC));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[GBRT] RTC data transaction v1 refused to replace '" + dir +
                  "/folder.sav': not a regular file (a folder); previous file retained\n");
    EXPECT_FALSE(fs::exists(gbrt_stage_path((dir + "/folder.sav").c_str())));
    EXPECT_TRUE(fs::is_directory(dir + "/folder.sav/inside"));

    // A replace the system refuses (an immutable file) keeps the file; the stage goes.
    const std::string locked = dir + "/locked.sav";
    write_all(locked, "kept");
    if (!set_immutable(locked, true)) {
        std::printf("[ SKIPPED PART ] this file system cannot make a file immutable\n");
        return;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_persistence_transaction(locked.c_str(), "z", 1, GB_PERSIST_TARGET_RTC));
    const std::string err = testing::internal::GetCapturedStderr();
    set_immutable(locked, false);
    EXPECT_EQ(err, "[GBRT] RTC data transaction v1 could not atomically replace '" + locked +
                       "': Operation not permitted; previous file retained\n");
    EXPECT_EQ(read_all(locked), "kept");
    EXPECT_FALSE(fs::exists(gbrt_stage_path(locked.c_str())));
}

TEST(SavestateStatus, Texts) {
    set_savestate_status("Save", 3, true, "/x/G.state4");
    EXPECT_EQ(g_savestate_status, "Save slot 4 succeeded: /x/G.state4");
    // Without an action the text says "Savestate", and an empty detail also drops the colon. The
    // slot is shown one higher than it is passed.
    set_savestate_status(nullptr, 0, false, "");
    EXPECT_EQ(g_savestate_status, "Savestate slot 1 failed");
    save_savestate_slot(nullptr, 1);
    EXPECT_EQ(g_savestate_status, "Save slot 2 failed: No active game context");
    set_savestate_status_text_selected_slot(9);
    EXPECT_EQ(g_savestate_status, "Selected slot 10");
}

// A path that does not fit in 511 characters is refused with a line, never cut:
// cut, two long save ids would name the same file.
TEST_F(TempFolder, PathsLongerThanTheLimitAreRefusedNotCut) {
    std::string deep = dir;
    // Several parts of 100 characters are needed because file systems commonly limit a single name
    // to 255.
    for (int i = 0; i < 4; ++i) deep += "/" + std::string(100, static_cast<char>('a' + i));
    ASSERT_TRUE(fs::create_directories(deep));
    ASSERT_TRUE(gb_platform_set_persistence_dir(deep.c_str()));
    // The temporary folder has 28 characters and the four parts add 404, so deep has 432 and room
    // is 511 - 432 - 1 - 4 = 74.
    const size_t room = 511 - deep.size() - 1 - 4;  // what a name may take with "/" and ".sav"
    char path[512];

    const std::string fits(room, 'F');
    EXPECT_TRUE(sdl_get_persistent_path(path, fits.c_str(), ".sav"));
    EXPECT_EQ(std::string(path), deep + "/" + fits + ".sav");
    // The longest path that is accepted: with its terminator it fills the 512 bytes exactly.
    EXPECT_EQ(std::strlen(path), 511u);

    const std::string one = fits + "1";
    const std::string two = fits + "2";
    GBContext* ctx = gb_context_create(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_get_persistent_path(path, one.c_str(), ".sav"));
    // The buffer still held the accepted path; a refusal empties it, so no earlier name can be
    // used by mistake.
    EXPECT_EQ(path[0], '\0');
    EXPECT_FALSE(sdl_save_battery_ram(ctx, one.c_str(), reinterpret_cast<const u8*>("12345678"), 8));
    EXPECT_FALSE(sdl_save_rtc_data(ctx, two.c_str(), reinterpret_cast<const u8*>("12345678"), 8));
    u8 buffer[8] = {};
    EXPECT_FALSE(sdl_load_battery_ram(ctx, one.c_str(), buffer, sizeof(buffer)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[GBRT] Refusing persistence path longer than 511 characters: " + deep + "/" + one + ".sav\n", 0),
              0u)
        << err;
    // One line for each refused call: the path itself, the battery save, the RTC save and the
    // battery load.
    EXPECT_EQ(count_lines_with(err, "[GBRT] Refusing persistence path longer than 511 characters"), 4u);
    EXPECT_EQ(ctx->persistence_rejected, 0);  // nothing was read, so nothing is protected
    // Empty means that no stage file was left either.
    EXPECT_TRUE(fs::is_empty(deep));
    gb_context_destroy(ctx);

    // A slot name too long for the folder.
    std::string deeper = deep + "/" + std::string(room - 20, 'e');
    ASSERT_TRUE(fs::create_directories(deeper));
    ASSERT_TRUE(gb_platform_set_persistence_dir(deeper.c_str()));
    ctx = gb_context_create(nullptr);
    gb_context_set_save_id(ctx, "Vorlix_Brackle__U__");
    testing::internal::CaptureStderr();
    save_savestate_slot(ctx, 0);
    EXPECT_EQ(g_savestate_status, "Save slot 1 failed: Slot file path is too long");
    load_savestate_slot(ctx, 0);
    EXPECT_EQ(g_savestate_status, "Load slot 1 failed: Slot file path is too long");
    delete_savestate_slot(ctx, 0);
    EXPECT_EQ(g_savestate_status, "Delete slot 1 failed: Slot file path is too long");
    // Ends the capture; the status texts above are what this part checks.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_empty(deeper));
    gb_context_destroy(ctx);
}
