// The cartridge file prompt: a file chosen in the dialog replaces the built-in
// image for the run; a file that cannot be used is reported and the built-in
// image stays.
#include "driver/rom_prompt.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "driver/host_dialogs.h"

namespace {

u8* refuse(FILE* file, u8* buffer, const char* message) {
    if (file != nullptr) std::fclose(file);
    std::free(buffer);
    host_show_error("Error", message);
    return nullptr;
}

}  // namespace

u8* gb_prompt_read_rom_file(const char* path, size_t* size) {
    *size = 0;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return refuse(nullptr, nullptr, "Failed to open ROM file.");
    // A folder opens for reading here but holds no bytes to read.
    struct stat info;
    if (::fstat(::fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        return refuse(file, nullptr, "Failed to open ROM file.");
    }
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    if (length < 1 || length > GB_PROMPT_MAX_ROM_SIZE) return refuse(file, nullptr, "Invalid ROM file size.");
    if (std::fseek(file, 0, SEEK_SET) != 0) return refuse(file, nullptr, "Failed to read ROM file.");
    u8* buffer = static_cast<u8*>(std::malloc(static_cast<size_t>(length)));
    if (buffer == nullptr) return refuse(file, nullptr, "Failed to allocate memory for ROM.");
    if (std::fread(buffer, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
        return refuse(file, buffer, "Failed to read ROM file.");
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
