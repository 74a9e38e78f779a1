// The reader of every file a run is given besides its cartridge: only regular
// files, an open that never waits, and never more than the limit. A read that
// waited would stop the test program, so the whole test runs under an alarm.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "persist/file_read.h"
#include "tests/persist/persist_fixture.h"

using namespace persist_test;

// Makes one kind of path per row in a new folder, reads it through gbrt_read_regular_file and
// compares the status, the bytes, the `longer` flag and the reason. Reaching the limit is no
// error: the read is still ok, holds the first bytes up to the limit and sets `longer` only if
// more follow. Links are judged by what they lead to. Two paths that need no preparation are tried
// after the table. The alarm set first ends the process if an open or read blocks, and is
// cancelled at the end.
TEST(FileRead, OnlyRegularFilesUpToTheLimit) {
    ::alarm(60);  // a read that waits ends the test program with a failure
    struct Case {
        const char* name;
        // A device node, for one, usually needs privileges, so a row that can't be made is
        // reported and skipped, not failed.
        std::function<bool(const TempFolder&, const std::string&)> make;  // false: cannot be made here
        // The 3 GiB row pairs a size beyond a signed 32-bit count with a limit of 4: just four
        // zero bytes may come back.
        u64 limit;
        GBFileReadStatus status;
        std::string bytes;
        bool longer;
        std::string reason;
    } cases[] = {
        {"shorter than the limit", [](const TempFolder&, const std::string& p) { return write_file(p, "abc"); }, 8,
         GBFileReadStatus::ok, "abc", false, ""},
        {"exactly the limit", [](const TempFolder&, const std::string& p) { return write_file(p, "abcdefgh"); }, 8,
         GBFileReadStatus::ok, "abcdefgh", false, ""},
        {"one byte more", [](const TempFolder&, const std::string& p) { return write_file(p, "abcdefghi"); }, 8,
         GBFileReadStatus::ok, "abcdefgh", true, ""},
        {"empty", [](const TempFolder&, const std::string& p) { return write_file(p, ""); }, 8, GBFileReadStatus::ok,
         "", false, ""},
        {"a 3 GiB sparse file",
         [](const TempFolder&, const std::string& p) { return write_file(p, "") && ::truncate(p.c_str(), 3ll << 30) == 0; },
         4, GBFileReadStatus::ok, std::string(4, '\0'), true, ""},
        {"missing", [](const TempFolder&, const std::string&) { return true; }, 8, GBFileReadStatus::missing, "", false,
         ""},
        {"a FIFO", [](const TempFolder&, const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }, 8,
         GBFileReadStatus::refused, "", false, "not a regular file (a FIFO)"},
        {"a zero device",
         [](const TempFolder&, const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0; },
         8, GBFileReadStatus::refused, "", false, "not a regular file (a character device)"},
        {"a folder", [](const TempFolder&, const std::string& p) { return std::filesystem::create_directory(p); }, 8,
         GBFileReadStatus::refused, "", false, "not a regular file (a folder)"},
        {"a link to a FIFO",
         [](const TempFolder& d, const std::string& p) {
             // The link is made before its target exists, which symbolic links allow.
             std::filesystem::create_symlink(d.file("fifo"), p);
             return ::mkfifo(d.file("fifo").c_str(), 0644) == 0;
         },
         8, GBFileReadStatus::refused, "", false, "not a regular file (a FIFO)"},
        {"a link to a file",
         [](const TempFolder& d, const std::string& p) {
             std::filesystem::create_symlink(d.file("real"), p);
             return write_file(d.file("real"), "linked");
         },
         8, GBFileReadStatus::ok, "linked", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row uses the name "file", so each needs its own folder.
        TempFolder dir;
        const std::string path = dir.file("file");
        if (!c.make(dir, path)) {
            // errno still has to be the one left by `make`, so no other call belongs between the
            // two.
            std::printf("[ SKIPPED ROW ] %s cannot be made here: %s\n", c.name, std::strerror(errno));
            continue;
        }
        const GBFileRead read = gbrt_read_regular_file(path.c_str(), c.limit);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), c.bytes);
        EXPECT_EQ(read.longer, c.longer);
        EXPECT_EQ(read.reason, c.reason);
    }
    TempFolder dir;
    // A missing parent folder counts as a missing file, whereas an empty path is refused.
    EXPECT_EQ(gbrt_read_regular_file(dir.file("none/file").c_str(), 8).status, GBFileReadStatus::missing);
    EXPECT_EQ(gbrt_read_regular_file("", 8).status, GBFileReadStatus::refused);
    ::alarm(0);
}
