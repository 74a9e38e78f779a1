// The staged write under a real kill: a writer killed with SIGKILL at any moment
// of a large write leaves the old file or the new one, never a cut or mixed one,
// and the next write removes the stages killed writers left. What it replaces:
// only a regular file, through a link to one, keeping its mode.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "persist/staged_write.h"
#include "tests/persist/persist_fixture.h"

using namespace persist_test;

namespace {

// Every byte of the file is the one fill byte: a whole file of one writing.
bool whole(const std::string& content, size_t size, char* fill) {
    if (content.size() != size) return false;
    *fill = content[0];
    return content.find_first_not_of(content[0]) == std::string::npos;
}

// The stages of `name` in the folder, whoever made them.
std::vector<std::string> stages_of(const std::string& folder, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(name + ".", 0) == 0 && file.size() > name.size() + 7 &&
            file.compare(file.size() - 7, 7, ".tmp-v1") == 0) {
            found.push_back(file);
        }
    }
    return found;
}

mode_t mode_of(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

TEST(StagedWrite, AWriterKilledMidWriteLeavesOneWholeFile) {
    TempFolder dir;
    const std::string path = dir.file("large.state");
    constexpr size_t kSize = 24u << 20;
    const std::string first(kSize, 'A');
    ASSERT_EQ(gbrt_write_staged(path.c_str(), first.data(), first.size(), 0).result, GBStagedWriteResult::ok);

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Rewrites the file over and over, each time with the next fill byte.
            std::string next(kSize, 'B');
            for (char fill = 'B';; fill = fill == 'Z' ? 'B' : static_cast<char>(fill + 1)) {
                next.assign(kSize, fill);
                gbrt_write_staged(path.c_str(), next.data(), next.size(), 0);
            }
        }
        // Kill once the child is well into its writes: at a different moment each round.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && read_file(path)[0] == 'A') {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 17 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));

        char fill = 0;
        EXPECT_TRUE(whole(read_file(path), kSize, &fill)) << "the file is cut or mixed";
        EXPECT_TRUE(fill >= 'A' && fill <= 'Z');
        // The child's stage may be left behind; it is never read, and it is the
        // child's own, not this process's.
        std::filesystem::remove(gbrt_stage_path(path.c_str()));
        EXPECT_FALSE(file_exists(gbrt_stage_path(path.c_str())));
        std::filesystem::remove(path + "." + std::to_string(child) + ".tmp-v1");
        // The next write still replaces the file whole.
        ASSERT_EQ(gbrt_write_staged(path.c_str(), first.data(), first.size(), 0).result, GBStagedWriteResult::ok);
        EXPECT_EQ(read_file(path), first);
    }
}

// A kill -9 loop during saves: each killed writer leaves at most its own stage,
// and the next save of the same file removes it, so stages never pile up.
TEST(StagedWrite, TheNextWriteRemovesTheStagesOfKilledWriters) {
    TempFolder dir;
    const std::string path = dir.file("game.sav");
    const std::string saved(8192, 'S');
    ASSERT_EQ(gbrt_write_staged(path.c_str(), saved.data(), saved.size(), 0).result, GBStagedWriteResult::ok);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Even rounds: killed right after the stage was committed, so it is surely
        // left. Odd rounds: killed somewhere in a stream of large writes.
        const bool after_staging = round % 2 == 0;
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (after_staging) {
                gbrt_write_staged(path.c_str(), saved.data(), saved.size(), 3);
                ::raise(SIGKILL);
            }
            const std::string large(8u << 20, 'L');
            for (;;) gbrt_write_staged(path.c_str(), large.data(), large.size(), 0);
        }
        const std::string own_stage = path + "." + std::to_string(child) + ".tmp-v1";
        if (!after_staging) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline && !file_exists(own_stage)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::vector<std::string> left = stages_of(dir.path(), "game.sav");
        EXPECT_LE(left.size(), 1u);
        if (after_staging) {
            EXPECT_EQ(left, std::vector<std::string>{"game.sav." + std::to_string(child) + ".tmp-v1"});
        }

        ASSERT_EQ(gbrt_write_staged(path.c_str(), saved.data(), saved.size(), 0).result, GBStagedWriteResult::ok);
        EXPECT_EQ(stages_of(dir.path(), "game.sav"), std::vector<std::string>{});
        EXPECT_EQ(read_file(path), saved);
    }
}

TEST(StagedWrite, OnlyARegularFileIsReplaced) {
    struct Case {
        const char* name;
        std::function<bool(const TempFolder&, const std::string&)> make;  // false: cannot be made here
        const char* refusal;  // null: the write goes through
        const char* replaced;  // the file that then holds the bytes
    } cases[] = {
        {"a missing file", [](const TempFolder&, const std::string&) { return true; }, nullptr, "target"},
        {"a regular file", [](const TempFolder&, const std::string& p) { return write_file(p, "old"); }, nullptr,
         "target"},
        {"a FIFO", [](const TempFolder&, const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; },
         "not a regular file (a FIFO)", nullptr},
        {"a device",
         [](const TempFolder&, const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "not a regular file (a character device)", nullptr},
        {"a folder",
         [](const TempFolder&, const std::string& p) { return std::filesystem::create_directory(p); },
         "not a regular file (a folder)", nullptr},
        {"a socket",
         [](const TempFolder&, const std::string& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", p.c_str());
             const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
             ::close(fd);
             return bound;
         },
         "not a regular file (a socket)", nullptr},
        {"a link to a file",
         [](const TempFolder& d, const std::string& p) {
             std::filesystem::create_directory(d.file("elsewhere"));
             write_file(d.file("elsewhere/real"), "old");
             std::filesystem::create_symlink(d.file("elsewhere/real"), p);
             return true;
         },
         nullptr, "elsewhere/real"},
        {"a link to a FIFO",
         [](const TempFolder& d, const std::string& p) {
             std::filesystem::create_symlink(d.file("fifo"), p);
             return ::mkfifo(d.file("fifo").c_str(), 0644) == 0;
         },
         "not a regular file (a FIFO)", nullptr},
        {"a link to nothing",
         [](const TempFolder& d, const std::string& p) {
             std::filesystem::create_symlink(d.file("nothing"), p);
             return true;
         },
         "a symbolic link to a missing file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string path = dir.file("target");
        if (!c.make(dir, path)) {
            std::printf("[ SKIPPED ROW ] %s cannot be made here: %s\n", c.name, std::strerror(errno));
            continue;
        }
        const mode_t type = mode_of(path) & S_IFMT;
        const GBStagedWriteOutcome out = gbrt_write_staged(path.c_str(), "new", 3, 0);
        if (c.refusal != nullptr) {
            EXPECT_EQ(out.result, GBStagedWriteResult::refused);
            EXPECT_EQ(out.refusal, c.refusal);
            EXPECT_EQ(gbrt_staged_write_reason(out), c.refusal);
            EXPECT_EQ(mode_of(path) & S_IFMT, type) << "the node was replaced";
        } else {
            EXPECT_EQ(out.result, GBStagedWriteResult::ok);
            EXPECT_EQ(read_file(dir.file(c.replaced)), "new");
            EXPECT_EQ(mode_of(path) & S_IFMT, type == 0 ? S_IFREG : type) << "a link stays a link";
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().string().find(".tmp-v1"), std::string::npos) << entry.path();
        }
    }
}

TEST(StagedWrite, AReplacedFileKeepsItsMode) {
    TempFolder dir;
    const std::string path = dir.file("game.sav");
    for (const mode_t mode : {0600, 0640, 0444, 0664}) {
        SCOPED_TRACE(mode);
        write_file(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(gbrt_write_staged(path.c_str(), "new", 3, 0).result, GBStagedWriteResult::ok);
        EXPECT_EQ(read_file(path), "new");
        EXPECT_EQ(mode_of(path) & 07777, mode);
    }
}

// A link planted under this process's stage name is removed, never written through.
TEST(StagedWrite, ALinkInTheStagesPlaceIsNotFollowed) {
    TempFolder dir;
    const std::string path = dir.file("game.sav");
    write_file(dir.file("victim"), "not the program's");
    std::filesystem::create_symlink(dir.file("victim"), gbrt_stage_path(path.c_str()));
    ASSERT_EQ(gbrt_write_staged(path.c_str(), "new", 3, 0).result, GBStagedWriteResult::ok);
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(read_file(dir.file("victim")), "not the program's");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
}
