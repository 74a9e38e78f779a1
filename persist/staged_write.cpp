#include "persist/staged_write.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "persist/file_read.h"

namespace {

constexpr const char* kStageSuffix = ".tmp-v1";

// Commits the folder entry of a rename to disk. Errors are ignored: not every
// file system lets a folder be synced, and the rename itself has succeeded.
void sync_parent_folder(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) parent = ".";
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Which file the write replaces. True with `target` set (and `existing` with the
// mode of a file already there); false with `refusal` when it is not a regular
// file. A link is followed to the file it names.
bool choose_target(const char* path, std::string* target, bool* existing, mode_t* mode, std::string* refusal) {
    *target = path;
    *existing = false;
    struct stat info;
    if (::lstat(path, &info) != 0) return true;  // nothing there yet, or the rename will say why
    if (S_ISLNK(info.st_mode)) {
        char* resolved = ::realpath(path, nullptr);
        if (resolved == nullptr) {
            *refusal = errno == ENOENT ? "a symbolic link to a missing file" : std::strerror(errno);
            return false;
        }
        *target = resolved;
        std::free(resolved);
        if (::stat(target->c_str(), &info) != 0) return true;
    }
    if (!S_ISREG(info.st_mode)) {
        *refusal = gbrt_not_regular_reason(info.st_mode);
        return false;
    }
    *existing = true;
    *mode = info.st_mode & 07777;
    return true;
}

// The process id in a stage name of `base` ("base.<pid>.tmp-v1"), or 0.
long stage_owner(const char* name, const std::string& base) {
    const size_t length = std::strlen(name);
    const size_t suffix = std::strlen(kStageSuffix);
    if (length <= base.size() + 1 + suffix || std::strncmp(name, base.c_str(), base.size()) != 0 ||
        name[base.size()] != '.' || std::strcmp(name + length - suffix, kStageSuffix) != 0) {
        return 0;
    }
    const char* digits = name + base.size() + 1;
    const size_t count = length - base.size() - 1 - suffix;
    if (count > 9) return 0;
    long pid = 0;
    for (size_t i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return 0;
        pid = pid * 10 + (digits[i] - '0');
    }
    return pid;
}

// Removes the stages of `target` that other processes left and that no running
// process owns any more: each crash during a save would otherwise leave one more.
// A stage of a process that still runs is its own and stays.
void remove_stale_stages(const std::string& target) {
    const std::filesystem::path path(target);
    const std::string base = path.filename().string();
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = stage_owner(entry->d_name, base);
        if (pid <= 0 || pid == self) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string stale = folder + "/" + entry->d_name;
        struct stat info;
        if (::lstat(stale.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(stale.c_str());
    }
    ::closedir(dir);
}

}  // namespace

std::string gbrt_stage_path(const char* path) {
    return std::string(path) + "." + std::to_string(static_cast<long long>(::getpid())) + kStageSuffix;
}

std::string gbrt_staged_write_reason(const GBStagedWriteOutcome& out) {
    const std::string error = std::strerror(out.error != 0 ? out.error : EIO);
    switch (out.result) {
        case GBStagedWriteResult::ok: return std::string();
        case GBStagedWriteResult::refused: return out.refusal;
        case GBStagedWriteResult::open_failed: return "could not create stage file: " + error;
        case GBStagedWriteResult::write_failed: return "could not write stage file: " + error;
        case GBStagedWriteResult::interrupted: return "interrupted after staging";
        case GBStagedWriteResult::rename_failed: return "could not replace the file: " + error;
    }
    return error;
}

GBStagedWriteOutcome gbrt_write_staged(const char* path, const void* data, u64 size, int fault) {
    GBStagedWriteOutcome out;
    bool existing = false;
    mode_t mode = 0;
    if (!choose_target(path, &out.target, &existing, &mode, &out.refusal)) {
        out.stage = gbrt_stage_path(path);
        out.result = GBStagedWriteResult::refused;
        return out;
    }
    out.stage = gbrt_stage_path(out.target.c_str());
    remove_stale_stages(out.target);
    // A stage of this process id left by an earlier process is replaced. The stage
    // is always a new file: a link planted under its name is never followed.
    ::unlink(out.stage.c_str());
    const int fd = ::open(out.stage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        out.error = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(out.stage.c_str());
        }
        out.result = GBStagedWriteResult::open_failed;
        return out;
    }
    // The new file takes the old one's permissions, read-only ones included.
    if (existing) (void)::fchmod(fd, mode);
    u64 to_write = size;
    if (fault == 1 && size > 0) to_write = size - 1;
    if (fault == 4) to_write = size / 2;
    errno = 0;
    out.written = to_write > 0 ? std::fwrite(data, 1, static_cast<size_t>(to_write), file) : 0;
    bool ok = out.written == size;
    if (!ok) out.error = errno != 0 ? errno : EIO;
    if (ok && std::fflush(file) != 0) {
        ok = false;
        out.error = errno;
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        out.error = errno;
    }
    const bool closed = std::fclose(file) == 0;
    if (ok && !closed) {
        ok = false;
        out.error = errno;
    }
    if (!ok) {
        ::unlink(out.stage.c_str());
        out.result = GBStagedWriteResult::write_failed;
        return out;
    }
    if (fault == 3) {
        out.result = GBStagedWriteResult::interrupted;
        return out;
    }
    if (std::rename(out.stage.c_str(), out.target.c_str()) != 0) {
        out.error = errno;
        ::unlink(out.stage.c_str());
        out.result = GBStagedWriteResult::rename_failed;
        return out;
    }
    sync_parent_folder(out.target);
    return out;
}
