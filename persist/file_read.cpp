#include "persist/file_read.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string system_reason(int error) { return std::strerror(error != 0 ? error : EIO); }

GBFileRead refused(std::string reason) {
    GBFileRead out;
    out.status = GBFileReadStatus::refused;
    out.reason = std::move(reason);
    return out;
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
        return refused(system_reason(errno));
    }
    if (!S_ISREG(info.st_mode)) return refused(gbrt_not_regular_reason(info.st_mode));
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return missing();
        return refused(system_reason(errno));
    }
    std::string reason;
    if (::fstat(fd, &info) != 0) {
        reason = system_reason(errno);
    } else if (!S_ISREG(info.st_mode)) {
        reason = gbrt_not_regular_reason(info.st_mode);
    }
    if (!reason.empty()) {
        ::close(fd);
        return refused(reason);
    }
    GBFileRead out;
    // One byte past the limit tells a longer file from one of exactly the limit.
    const u64 wanted = limit < ~0ull ? limit + 1 : limit;
    const u64 expected = static_cast<u64>(info.st_size) < wanted ? static_cast<u64>(info.st_size) : wanted;
    try {
        out.bytes.reserve(static_cast<size_t>(expected));
    } catch (const std::exception&) {
        ::close(fd);
        return refused(system_reason(ENOMEM));
    }
    u8 chunk[65536];
    u64 got = 0;
    while (got < wanted) {
        const u64 left = wanted - got;
        const size_t take = left < sizeof(chunk) ? static_cast<size_t>(left) : sizeof(chunk);
        const ssize_t n = ::read(fd, chunk, take);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return refused(system_reason(error));
        }
        if (n == 0) break;
        try {
            out.bytes.insert(out.bytes.end(), chunk, chunk + n);
        } catch (const std::exception&) {
            ::close(fd);
            return refused(system_reason(ENOMEM));
        }
        got += static_cast<u64>(n);
    }
    ::close(fd);
    if (got > limit) {
        out.longer = true;
        out.bytes.resize(static_cast<size_t>(limit));
    }
    out.status = GBFileReadStatus::ok;
    return out;
}
