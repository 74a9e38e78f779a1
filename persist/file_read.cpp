/*
 * Turns a path into bytes, a missing status or a refusal with a printable reason.
 * gbrt_read_regular_file checks the path, opens it, checks the descriptor again and then reads in
 * chunks until the file ends or one byte past the limit has arrived. Failures leave through the
 * small builder functions, so partly read bytes are not handed back with them. The text functions
 * are shared with callers, which can word their own refusals alike.
 */
#include "persist/file_read.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

GBFileRead refused(std::string reason, int error = 0) {
    GBFileRead out;
    out.status = GBFileReadStatus::refused;
    out.reason = std::move(reason);
    out.error = error;
    return out;
}

GBFileRead refused_by_system(int error) {
    // Keeps a refusal by the system from carrying error 0, which stands for a refusal without an
    // errno.
    if (error == 0) error = EIO;
    return refused(std::strerror(error), error);
}

GBFileRead missing() {
    GBFileRead out;
    out.status = GBFileReadStatus::missing;
    return out;
}

}  // namespace

const char* gbrt_file_kind_name(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "another kind of file";
}

std::string gbrt_not_regular_reason(mode_t mode) {
    return std::string("not a regular file (") + gbrt_file_kind_name(mode) + ")";
}

std::string gbrt_too_large_reason(u64 limit) {
    return "larger than " + std::to_string(static_cast<unsigned long long>(limit)) +
           " bytes, the most such a file can validly hold";
}

GBFileRead gbrt_read_regular_file(const char* path, u64 limit) {
    if (path == nullptr || path[0] == '\0') return refused("no path");
    // A look before opening keeps devices from being opened at all; the check that
    // counts is the one on the descriptor, since the path may change in between.
    struct stat info;
    if (::stat(path, &info) != 0) {
        if (errno == ENOENT) return missing();
        return refused_by_system(errno);
    }
    if (!S_ISREG(info.st_mode)) return refused(gbrt_not_regular_reason(info.st_mode));
    // If the path has become a FIFO or a terminal since the first look, these flags keep the open
    // from blocking and the terminal from becoming the controlling one.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return missing();
        return refused_by_system(errno);
    }
    if (::fstat(fd, &info) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return refused_by_system(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return refused(gbrt_not_regular_reason(info.st_mode));
    }
    GBFileRead out;
    // One byte past the limit tells a longer file from one of exactly the limit.
    const u64 wanted = limit < ~0ull ? limit + 1 : limit;
    // The reported size only guides the reservation; the loop below reads to the real end, even if
    // the file has grown or shrunk.
    const u64 expected = static_cast<u64>(info.st_size) < wanted ? static_cast<u64>(info.st_size) : wanted;
    try {
        out.bytes.reserve(static_cast<size_t>(expected));
    } catch (const std::exception&) {
        ::close(fd);
        return refused_by_system(ENOMEM);
    }
    constexpr u64 kChunk = 65536;
    u64 got = 0;
    while (got < wanted) {
        const u64 left = wanted - got;
        const size_t take = static_cast<size_t>(left < kChunk ? left : kChunk);
        try {
            out.bytes.resize(static_cast<size_t>(got) + take);
        } catch (const std::exception&) {
            ::close(fd);
            return refused_by_system(ENOMEM);
        }
        const ssize_t n = ::read(fd, out.bytes.data() + got, take);
        if (n < 0 && errno == EINTR) {
            // Drops the room added for the interrupted read, so the retry starts from the bytes
            // really received.
            out.bytes.resize(static_cast<size_t>(got));
            continue;
        }
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return refused_by_system(error);
        }
        got += static_cast<u64>(n);
        out.bytes.resize(static_cast<size_t>(got));
        if (n == 0) break;
    }
    ::close(fd);
    // With a limit of 40, a file of 41 bytes or more ends with got at 41, is marked longer and is
    // cut back to 40.
    if (got > limit) {
        out.longer = true;
        out.bytes.resize(static_cast<size_t>(limit));
    }
    out.status = GBFileReadStatus::ok;
    return out;
}
