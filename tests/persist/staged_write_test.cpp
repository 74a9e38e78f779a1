// The staged write under a real kill: a writer killed with SIGKILL at any moment
// of a large write leaves the old file or the new one, never a cut or mixed one.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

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
