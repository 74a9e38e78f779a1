// Where the cartridge's persistent files live and how they are written: the
// persistence folder, exact-size loads, the staged write transaction and the
// save-state slots.
#include "platform/persistence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <SDL.h>

#include "core/context.h"
#include "persist/state_file.h"
#include "platform/audio_output.h"
#include "platform/video.h"

std::string g_persistence_dir;
i32 g_savestate_slot = 0;
std::string g_savestate_status;
i32 g_persistence_test_fault = 0;
GBPersistenceTestTarget g_persistence_test_target = GB_PERSIST_TARGET_BATTERY_RAM;

namespace fs = std::filesystem;

namespace {

const char* target_label(GBPersistenceTestTarget target) {
    return target == GB_PERSIST_TARGET_RTC ? "RTC data" : "battery RAM";
}

void copy_path(char out[512], const std::string& path) {
    std::snprintf(out, 512, "%.511s", path.c_str());
}

std::string executable_folder() {
    char* base = SDL_GetBasePath();
    if (base == nullptr) return std::string();
    std::string folder(base);
    SDL_free(base);
    return folder;
}

// Exact-size load: the file must hold size bytes and nothing more.
bool load_exact(GBContext* ctx, const char* save_id, const char* extension, u8* destination, u64 size,
                const char* label) {
    char path[512];
    sdl_get_persistent_path(path, save_id, extension);
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::vector<u8> buffer(static_cast<size_t>(size));
    const size_t got = size > 0 ? std::fread(buffer.data(), 1, buffer.size(), file) : 0;
    u8 extra = 0;
    const bool at_end = std::fread(&extra, 1, 1, file) == 0 && std::feof(file) != 0;
    std::fclose(file);
    if (got == size && at_end) {
        if (size > 0 && destination != nullptr) std::memcpy(destination, buffer.data(), buffer.size());
        return true;
    }
    if (ctx != nullptr) ctx->persistence_rejected = 1;
    std::fprintf(stderr,
                 "[GBRT] Rejected %s '%s': expected exactly %zu bytes; automatic persistence "
                 "overwrite suppressed\n",
                 label, path, static_cast<size_t>(size));
    return false;
}

// Commits a folder entry change to disk (errors ignored: not every file system
// lets a folder be synced).
void sync_parent_folder(const char* path) {
    std::error_code ec;
    fs::path parent = fs::path(path).parent_path();
    if (parent.empty()) parent = ".";
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool gb_platform_set_persistence_dir(const char* folder) {
    if (folder == nullptr || folder[0] == '\0') {
        g_persistence_dir.clear();
        return true;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(folder), ec);
    if (ec) return false;
    const fs::path normal = absolute.lexically_normal();
    if (!fs::is_directory(normal, ec) || ec) return false;
    g_persistence_dir = normal.string();
    return true;
}

void sdl_get_persistent_path(char out[512], const char* name, const char* extension) {
    std::string stem = "game";
    if (name != nullptr && name[0] != '\0') {
        const std::string file = fs::path(name).filename().string();
        stem = file.empty() ? std::string(name) : file;
    }
    const std::string ext = (extension != nullptr && extension[0] != '\0') ? extension : ".sav";
    std::string folder = g_persistence_dir;
    if (folder.empty()) folder = executable_folder();
    const fs::path path = folder.empty() ? fs::path(stem + ext) : fs::path(folder) / (stem + ext);
    copy_path(out, path.lexically_normal().string());
}

std::string resolve_writable_path(const char* path) {
    if (path == nullptr || path[0] == '\0') return std::string();
    return fs::path(path).lexically_normal().string();
}

bool sdl_load_battery_ram(GBContext* ctx, const char* save_id, u8* destination, u64 size) {
    return load_exact(ctx, save_id, ".sav", destination, size, "battery RAM");
}

bool sdl_load_rtc_data(GBContext* ctx, const char* save_id, u8* destination, u64 size) {
    return load_exact(ctx, save_id, ".rtc", destination, size, "RTC data");
}

bool sdl_save_battery_ram(GBContext*, const char* save_id, const u8* data, u64 size) {
    char path[512];
    sdl_get_persistent_path(path, save_id, ".sav");
    return write_persistence_transaction(path, data, size, GB_PERSIST_TARGET_BATTERY_RAM);
}

bool sdl_save_rtc_data(GBContext*, const char* save_id, const u8* data, u64 size) {
    char path[512];
    sdl_get_persistent_path(path, save_id, ".rtc");
    return write_persistence_transaction(path, data, size, GB_PERSIST_TARGET_RTC);
}

namespace {

// The steps of a staged write, so that callers can tell the user which one failed.
enum class StageResult { ok, open_failed, write_failed, interrupted, rename_failed };

// Writes the bytes to a stage file beside the target, flushes and commits it, then renames it over the target. A failure leaves the target as it
// was. `fault` injects the transaction's test faults (1 short write, 3 stop after
// staging, 4 half write). `written` reports the bytes staged; `error` the errno.
StageResult stage_and_replace(const char* path, const void* data, u64 size, int fault,
                              std::string& stage, size_t& written, int& error) {
    stage = std::string(path) + ".tmp-v1";
    written = 0;
    error = 0;
    FILE* file = std::fopen(stage.c_str(), "wb");
    if (file == nullptr) {
        error = errno;
        return StageResult::open_failed;
    }
    u64 to_write = size;
    if (fault == 1 && size > 0) to_write = size - 1;
    if (fault == 4) to_write = size / 2;
    written = to_write > 0 ? std::fwrite(data, 1, static_cast<size_t>(to_write), file) : 0;
    bool ok = written == size;
    if (!ok) error = errno != 0 ? errno : EIO;
    if (ok && std::fflush(file) != 0) { ok = false; error = errno; }
    if (ok && ::fsync(::fileno(file)) != 0) { ok = false; error = errno; }
    const bool closed = std::fclose(file) == 0;
    if (ok && !closed) { ok = false; error = errno; }
    if (!ok) {
        std::remove(stage.c_str());
        return StageResult::write_failed;
    }
    if (fault == 3) return StageResult::interrupted;
    if (std::rename(stage.c_str(), path) != 0) {
        error = errno;
        std::remove(stage.c_str());
        return StageResult::rename_failed;
    }
    sync_parent_folder(path);
    return StageResult::ok;
}

}  // namespace

bool write_file_atomically(const char* path, const void* data, u64 size, std::string* reason) {
    std::string stage;
    size_t written = 0;
    int error = 0;
    const StageResult result = stage_and_replace(path, data, size, 0, stage, written, error);
    if (result == StageResult::ok) return true;
    if (reason != nullptr) {
        const char* step = result == StageResult::open_failed    ? "could not create stage file"
                           : result == StageResult::write_failed ? "could not write stage file"
                                                                 : "could not replace the file";
        *reason = std::string(step) + ": " + std::strerror(error != 0 ? error : EIO);
    }
    return false;
}

bool write_persistence_transaction(const char* path, const void* data, u64 size,
                                   GBPersistenceTestTarget target) {
    const char* label = target_label(target);

    int fault = 0;
    if (g_persistence_test_fault != 0 && g_persistence_test_target == target) {
        fault = g_persistence_test_fault;
        g_persistence_test_fault = 0;
    }
    if (fault == 2) {
        std::fprintf(stderr,
                     "[GBRT] %s transaction v1 failed before staging '%s': injected full-disk "
                     "condition; previous file retained\n",
                     label, path);
        return false;
    }

    std::string stage;
    size_t written = 0;
    int error = 0;
    switch (stage_and_replace(path, data, size, fault, stage, written, error)) {
    case StageResult::ok:
        return true;
    case StageResult::open_failed:
        std::fprintf(stderr, "[GBRT] %s transaction v1 could not stage '%s': %s; previous file retained\n",
                     label, stage.c_str(), std::strerror(error));
        return false;
    case StageResult::write_failed:
        std::fprintf(stderr,
                     "[GBRT] %s transaction v1 rejected staged write '%s' (expected %zu bytes, "
                     "wrote %zu); previous file retained\n",
                     label, stage.c_str(), static_cast<size_t>(size), written);
        return false;
    case StageResult::interrupted:
        std::fprintf(stderr,
                     "[GBRT] %s transaction v1 interrupted after staging '%s'; previous file "
                     "retained and stage left for recovery\n",
                     label, stage.c_str());
        return false;
    case StageResult::rename_failed:
        std::fprintf(stderr,
                     "[GBRT] %s transaction v1 could not atomically replace '%s': %s; previous "
                     "file retained\n",
                     label, path, std::strerror(error));
        return false;
    }
    return false;
}

void sdl_get_savestate_path(char out[512], const GBContext* ctx, int slot) {
    std::string stem = "game";
    if (ctx != nullptr) {
        if (ctx->save_id[0] != '\0') {
            stem = ctx->save_id;
        } else if (ctx->rom != nullptr && ctx->rom_size > 323) {
            std::string title;
            for (int i = 0; i < 16; ++i) {
                const u8 byte = ctx->rom[0x134 + i];
                if (byte < 0x20 || byte > 0x7E) break;
                title.push_back(static_cast<char>(byte));
            }
            if (!title.empty()) stem = title;
        }
    }
    const int clamped = slot < 0 ? 0 : (slot > 9 ? 9 : slot);
    char extension[16];
    std::snprintf(extension, sizeof(extension), ".state%d", clamped + 1);
    sdl_get_persistent_path(out, stem.c_str(), extension);
}

void set_savestate_status(const char* operation, int slot, bool ok, const char* detail) {
    const bool has_detail = detail != nullptr && detail[0] != '\0';
    // Built as a string: a long detail (a path) is kept whole rather than cut.
    g_savestate_status = std::string(operation != nullptr ? operation : "Savestate") + " slot " +
                         std::to_string(slot + 1) + (ok ? " succeeded" : " failed") +
                         (has_detail ? std::string(": ") + detail : std::string());
}

void set_savestate_status_text_selected_slot(int slot) {
    g_savestate_status = "Selected slot " + std::to_string(slot + 1);
}

void save_savestate_slot(GBContext* ctx, int slot) {
    if (ctx == nullptr) {
        set_savestate_status("Save", slot, false, "No active game context");
        return;
    }
    char path[512];
    sdl_get_savestate_path(path, ctx, slot);
    set_savestate_status("Save", slot, gb_context_save_state_file(ctx, path), path);
}

void load_savestate_slot(GBContext* ctx, int slot) {
    if (ctx == nullptr) {
        set_savestate_status("Load", slot, false, "No active game context");
        return;
    }
    char path[512];
    sdl_get_savestate_path(path, ctx, slot);
    const bool ok = gb_context_load_state_file(ctx, path);
    if (ok) {
        reset_audio_output_buffer(true);
        g_last_guest_framebuffer_valid = false;
        g_present_count = ctx->completed_frames;
    }
    set_savestate_status("Load", slot, ok, path);
}

void delete_savestate_slot(GBContext* ctx, int slot) {
    if (ctx == nullptr) {
        set_savestate_status("Delete", slot, false, "No active game context");
        return;
    }
    char path[512];
    sdl_get_savestate_path(path, ctx, slot);
    std::error_code ec;
    const bool removed = fs::remove(fs::path(path), ec);
    if (removed) set_savestate_status("Delete", slot, !ec, path);
    else if (!ec) set_savestate_status("Delete", slot, false, "Slot file does not exist");
    else set_savestate_status("Delete", slot, false, path);
}
