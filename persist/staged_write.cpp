/*
 * Replaces a file in one step: the bytes are written and synced under a name that carries the
 * process id, and a rename then puts them at the target. A step that fails ends the transaction,
 * and the outcome keeps its errno.
 */
#include "persist/staged_write.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Commits the folder entry of a rename to disk. Errors are ignored: not every
// file system lets a folder be synced, and the rename itself has succeeded.
void sync_parent_folder(const char* path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare name such as "game.sav" has an empty parent path, which open would refuse.
    if (parent.empty()) parent = ".";
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string gbrt_stage_path(const char* path) {
    return std::string(path) + "." + std::to_string(static_cast<long long>(::getpid())) + ".tmp-v1";
}

GBStagedWriteOutcome gbrt_write_staged(const char* path, const void* data, u64 size, int fault) {
    GBStagedWriteOutcome out;
    out.stage = gbrt_stage_path(path);
    FILE* file = std::fopen(out.stage.c_str(), "wb");
    if (file == nullptr) {
        out.error = errno;
        out.result = GBStagedWriteResult::open_failed;
        return out;
    }
    u64 to_write = size;
    // With size 10 this stages 9 bytes, and the count check below then takes the ordinary
    // write_failed path.
    if (fault == 1 && size > 0) to_write = size - 1;
    if (fault == 4) to_write = size / 2;
    errno = 0;
    out.written = to_write > 0 ? std::fwrite(data, 1, static_cast<size_t>(to_write), file) : 0;
    bool ok = out.written == size;
    // A short count that set no errno is reported as EIO.
    if (!ok) out.error = errno != 0 ? errno : EIO;
    if (ok && std::fflush(file) != 0) {
        ok = false;
        out.error = errno;
    }
    // fflush only hands the bytes to the system. They must be on disk before the rename, or a
    // crash could leave the target's name on incomplete data.
    if (ok && ::fsync(::fileno(file)) != 0) {
        ok = false;
        out.error = errno;
    }
    // Closed even after a failure, so the descriptor is released; the first error is kept.
    const bool closed = std::fclose(file) == 0;
    if (ok && !closed) {
        ok = false;
        out.error = errno;
    }
    if (!ok) {
        std::remove(out.stage.c_str());
        out.result = GBStagedWriteResult::write_failed;
        return out;
    }
    if (fault == 3) {
        out.result = GBStagedWriteResult::interrupted;
        return out;
    }
    if (std::rename(out.stage.c_str(), path) != 0) {
        out.error = errno;
        std::remove(out.stage.c_str());
        out.result = GBStagedWriteResult::rename_failed;
        return out;
    }
    sync_parent_folder(path);
    return out;
}
