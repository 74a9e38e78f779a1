// Where the cartridge's persistent files live and how they are written: the
// persistence folder, exact-size loads, the staged write transaction and the
// save-state slots.
#include "platform/persistence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <SDL.h>

#include "core/context.h"
#include "persist/battery.h"
#include "persist/staged_write.h"
#include "persist/state_file.h"
#include "platform/audio_output.h"
#include "platform/host.h"
#include "platform/video.h"

// Builds file paths for a game's battery RAM, clock record and save-state slots, and moves the
// data between those files and the caller. Record loads, record saves and slot operations all get
// their path from sdl_get_persistent_path, which joins a name and an extension to
// g_persistence_dir or, when that is empty, to the executable's folder. Record saves end in
// write_persistence_transaction, which reports failures on standard error; write_file_atomically
// uses the same staged writer but hands the reason back. Saving, loading and deleting a slot
// return nothing and leave their result in g_savestate_status.
std::string g_persistence_dir;
i32 g_savestate_slot = 0;
std::string g_savestate_status;
i32 g_persistence_test_fault = 0;
GBPersistenceTestTarget g_persistence_test_target = GB_PERSIST_TARGET_BATTERY_RAM;

namespace fs = std::filesystem;

namespace {

// Matches the char[512] buffers used for paths: 511 characters and the terminating zero fill one
// exactly. The limit and those buffers must change together.
constexpr size_t kPathLimit = 511;  // characters of a path, without its terminating zero
constexpr const char* kPathTooLong = "Slot file path is too long";

const char* target_label(GBPersistenceTestTarget target) {
    return target == GB_PERSIST_TARGET_RTC ? "RTC data" : "battery RAM";
}

// SDL allocates the base path and the caller must release it with SDL_free, so it is copied first.
// An empty result makes sdl_get_persistent_path build a bare file name, relative to the working
// directory.
std::string executable_folder() {
    char* base = SDL_GetBasePath();
    if (base == nullptr) return std::string();
    std::string folder(base);
    SDL_free(base);
    return folder;
}

// A path that is too long fails before the destination is touched.
bool load_exact(GBContext* ctx, const char* save_id, const char* extension, u8* destination, u64 size,
                const char* label) {
    char path[512];
    if (!sdl_get_persistent_path(path, save_id, extension)) return false;
    return gbrt_load_exact_file(ctx, path, destination, size, label);
}

}  // namespace

// Null or empty text goes back to the default folder and counts as success. Otherwise the folder
// must already exist, as it is not created here; on failure the previous setting stays. The stored
// path is absolute, so a later change of working directory does not move the saves.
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

// Only the directories in front of a name are dropped, not its own extension: "games/alpha.gb"
// with ".sav" in "/saves" gives "/saves/alpha.gb.sav". A missing name becomes "game" and a missing
// extension ".sav".
bool sdl_get_persistent_path(char out[512], const char* name, const char* extension) {
    out[0] = '\0';
    std::string stem = "game";
    if (name != nullptr && name[0] != '\0') {
        const std::string file = fs::path(name).filename().string();
        stem = file.empty() ? std::string(name) : file;
    }
    const std::string ext = (extension != nullptr && extension[0] != '\0') ? extension : ".sav";
    std::string folder = g_persistence_dir;
    if (folder.empty()) folder = executable_folder();
    const fs::path path = folder.empty() ? fs::path(stem + ext) : fs::path(folder) / (stem + ext);
    const std::string text = path.lexically_normal().string();
    // The size excludes the terminating zero, so 511 characters pass and 512 are refused. The copy
    // below adds one to take the zero along.
    if (text.size() > kPathLimit) {
        std::fprintf(stderr, "[GBRT] Refusing persistence path longer than %zu characters: %s\n", kPathLimit,
                     text.c_str());
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// Tidies the text without looking at the disk: "a/./b/../c.txt" becomes "a/c.txt". A relative path
// stays relative and is not moved into the persistence folder.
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

// The extension must match the one sdl_load_battery_ram uses, or a saved game would not be found
// again. The target selects the label in messages and decides whether a pending test fault
// applies.
bool sdl_save_battery_ram(GBContext*, const char* save_id, const u8* data, u64 size) {
    char path[512];
    if (!sdl_get_persistent_path(path, save_id, ".sav")) return false;
    return write_persistence_transaction(path, data, size, GB_PERSIST_TARGET_BATTERY_RAM);
}

bool sdl_save_rtc_data(GBContext*, const char* save_id, const u8* data, u64 size) {
    char path[512];
    if (!sdl_get_persistent_path(path, save_id, ".rtc")) return false;
    return write_persistence_transaction(path, data, size, GB_PERSIST_TARGET_RTC);
}

// The last argument is the fault number; passing 0 keeps these writes out of reach of
// g_persistence_test_fault. The reason is written only on failure.
bool write_file_atomically(const char* path, const void* data, u64 size, std::string* reason) {
    const GBStagedWriteOutcome out = gbrt_write_staged(path, data, size, 0);
    if (out.result == GBStagedWriteResult::ok) return true;
    if (reason != nullptr) *reason = gbrt_staged_write_reason(out);
    return false;
}

bool write_persistence_transaction(const char* path, const void* data, u64 size,
                                   GBPersistenceTestTarget target) {
    const char* label = target_label(target);

    int fault = 0;
    // The fault is cleared before the write, so it hits one transaction only. A fault aimed at the
    // clock record waits through battery saves until a clock save comes.
    if (g_persistence_test_fault != 0 && g_persistence_test_target == target) {
        fault = g_persistence_test_fault;
        g_persistence_test_fault = 0;
    }
    // Fault 2 ends here, before the staged writer is called; other values are passed on to it.
    if (fault == 2) {
        std::fprintf(stderr,
                     "[GBRT] %s transaction v1 failed before staging '%s': injected full-disk "
                     "condition; previous file retained\n",
                     label, path);
        return false;
    }

    const GBStagedWriteOutcome out = gbrt_write_staged(path, data, size, fault);
    // Which fields of the outcome are printed depends on the step that failed: a refusal text, a
    // system error number or the count of bytes written.
    switch (out.result) {
    case GBStagedWriteResult::ok:
        return true;
    case GBStagedWriteResult::refused:
        std::fprintf(stderr, "[GBRT] %s transaction v1 refused to replace '%s': %s; previous file retained\n",
                     label, path, out.refusal.c_str());
        return false;
    case GBStagedWriteResult::open_failed:
        std::fprintf(stderr, "[GBRT] %s transaction v1 could not stage '%s': %s; previous file retained\n",
                     label, out.stage.c_str(), std::strerror(out.error));
        return false;
    case GBStagedWriteResult::write_failed:
        std::fprintf(stderr,
                     "[GBRT] %s transaction v1 rejected staged write '%s' (expected %zu bytes, "
                     "wrote %zu); previous file retained\n",
                     label, out.stage.c_str(), static_cast<size_t>(size), out.written);
        return false;
    case GBStagedWriteResult::interrupted:
        std::fprintf(stderr,
                     "[GBRT] %s transaction v1 interrupted after staging '%s'; previous file "
                     "retained and stage left for recovery\n",
                     label, out.stage.c_str());
        return false;
    case GBStagedWriteResult::rename_failed:
        std::fprintf(stderr,
                     "[GBRT] %s transaction v1 could not atomically replace '%s': %s; previous "
                     "file retained\n",
                     label, path, std::strerror(out.error));
        return false;
    }
    return false;
}

// The name comes from the save id, else from the title in the ROM header, else it is "game". Slots
// count from 0 but files from 1: slot 0 gives ".state1" and slot 9 ".state10".
bool sdl_get_savestate_path(char out[512], const GBContext* ctx, int slot) {
    std::string stem = "game";
    if (ctx != nullptr) {
        if (ctx->save_id[0] != '\0') {
            stem = ctx->save_id;
        } else if (ctx->rom != nullptr && ctx->rom_size > 323) {
            std::string title;
            // The last byte read is 0x134 + 15 = 323, hence the size test above. The first byte
            // outside printable ASCII ends the title, be it zero padding or a Game Boy Color flag
            // such as 0x80.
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
    return sdl_get_persistent_path(out, stem.c_str(), extension);
}

// Slot 2 saved to "/saves/alpha.state3" reads "Save slot 3 succeeded: /saves/alpha.state3". Null
// or empty detail drops the colon too.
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
    if (!sdl_get_savestate_path(path, ctx, slot)) {
        set_savestate_status("Save", slot, false, kPathTooLong);
        return;
    }
    set_savestate_status("Save", slot, gb_context_save_state_file(ctx, path), path);
}

void load_savestate_slot(GBContext* ctx, int slot) {
    if (ctx == nullptr) {
        set_savestate_status("Load", slot, false, "No active game context");
        return;
    }
    char path[512];
    if (!sdl_get_savestate_path(path, ctx, slot)) {
        set_savestate_status("Load", slot, false, kPathTooLong);
        return;
    }
    const bool ok = gb_context_load_state_file(ctx, path);
    // Queued sound and the last picture belong to the moment before the load, so they are
    // discarded, and the presentation count follows the loaded state, forward or back. A failed
    // load skips all three.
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
    if (!sdl_get_savestate_path(path, ctx, slot)) {
        set_savestate_status("Delete", slot, false, kPathTooLong);
        return;
    }
    std::error_code ec;
    // The call returns false both for a missing file, with no error set, and for a failed removal,
    // with one set; the branches below tell the two apart.
    const bool removed = fs::remove(fs::path(path), ec);
    if (removed) set_savestate_status("Delete", slot, !ec, path);
    else if (!ec) set_savestate_status("Delete", slot, false, "Slot file does not exist");
    else set_savestate_status("Delete", slot, false, path);
}

void gb_platform_autosave_battery(GBContext* ctx) {
    static GBBatteryAutosave state;
    static GBContext* owner = nullptr;
    if (g_benchmark_mode || ctx == nullptr) return;
    // The autosave state lives across calls and describes one context. A different context pointer
    // starts it afresh, so nothing noted for the previous game carries over.
    if (owner != ctx) {
        state = GBBatteryAutosave{};
        owner = ctx;
    }
    // Time is in milliseconds, and the 64-bit counter does not wrap after about 49 days as the
    // 32-bit one does.
    gbrt_battery_autosave_step(ctx, &state, SDL_GetTicks64());
}
