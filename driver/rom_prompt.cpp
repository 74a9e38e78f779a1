// The cartridge file prompt: a file chosen in the dialog replaces the built-in
// image for the run; a file that cannot be used is reported and the built-in
// image stays.
#include "driver/rom_prompt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/host_dialogs.h"
#include "persist/file_read.h"

namespace {

// The message is the failure's own line, then the path with the reason.
u8* refuse(FILE* file, u8* buffer, const char* message, const char* path, const std::string& reason) {
    if (file != nullptr) std::fclose(file);
    std::free(buffer);
    const std::string text = std::string(message) + "\n" + path + ": " + reason;
    host_show_error("Error", text.c_str());
    return nullptr;
}

std::string system_reason(int error) { return std::strerror(error != 0 ? error : EIO); }

}  // namespace

u8* gb_prompt_read_rom_file(const char* path, size_t* size) {
    *size = 0;
    constexpr const char* kOpenFailed = "Failed to open ROM file.";
    // The kind is checked before opening, and the open never waits: opening a FIFO
    // for reading would otherwise block until a writer comes.
    struct stat info;
    if (::stat(path, &info) != 0) return refuse(nullptr, nullptr, kOpenFailed, path, system_reason(errno));
    if (!S_ISREG(info.st_mode)) {
        return refuse(nullptr, nullptr, kOpenFailed, path, gbrt_not_regular_reason(info.st_mode));
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(nullptr, nullptr, kOpenFailed, path, system_reason(errno));
    // The path may have been replaced between the two looks.
    std::string reason;
    if (::fstat(fd, &info) != 0) {
        reason = system_reason(errno);
    } else if (!S_ISREG(info.st_mode)) {
        reason = gbrt_not_regular_reason(info.st_mode);
    }
    if (!reason.empty()) {
        ::close(fd);
        return refuse(nullptr, nullptr, kOpenFailed, path, reason);
    }
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        return refuse(nullptr, nullptr, kOpenFailed, path, system_reason(error));
    }
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    if (length < 1 || length > GB_PROMPT_MAX_ROM_SIZE) {
        reason = length < 0 ? system_reason(errno)
                            : std::to_string(length) + " bytes (expected 1 to " +
                                  std::to_string(GB_PROMPT_MAX_ROM_SIZE) + ")";
        return refuse(file, nullptr, "Invalid ROM file size.", path, reason);
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        return refuse(file, nullptr, "Failed to read ROM file.", path, system_reason(errno));
    }
    u8* buffer = static_cast<u8*>(std::malloc(static_cast<size_t>(length)));
    if (buffer == nullptr) {
        return refuse(file, nullptr, "Failed to allocate memory for ROM.", path,
                      std::to_string(length) + " bytes");
    }
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(length), file);
    if (got != static_cast<size_t>(length)) {
        reason = std::ferror(file) ? system_reason(errno)
                                   : "read " + std::to_string(got) + " of " + std::to_string(length) + " bytes";
        return refuse(file, buffer, "Failed to read ROM file.", path, reason);
    }
    std::fclose(file);
    *size = static_cast<size_t>(length);
    return buffer;
}

u8* gb_prompt_for_rom(size_t* size) {
    *size = 0;
    std::string path;
    if (!host_choose_rom_file("Select Vorlix Brackle ROM", &path)) return nullptr;
    return gb_prompt_read_rom_file(path.c_str(), size);
}
