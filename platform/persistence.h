// Persistent paths, the crash-safe write transaction for battery RAM and clock
// records, and the ten save-state slots.
#pragma once

#include <string>

#include "core/types.h"

struct GBContext;

enum GBPersistenceTestTarget : i32 {
    GB_PERSIST_TARGET_BATTERY_RAM = 0,
    GB_PERSIST_TARGET_RTC = 1,
};

extern std::string g_persistence_dir;   // empty = the executable's folder
extern i32 g_savestate_slot;            // 0..9
extern std::string g_savestate_status;  // latest slot message
extern i32 g_persistence_test_fault;    // one-shot fault for the transaction; nothing sets it
extern GBPersistenceTestTarget g_persistence_test_target;

// False, with out empty and a message on standard error, when the path would not
// fit in 511 characters: a path is never cut, so two long names cannot meet.
bool sdl_get_persistent_path(char out[512], const char* name, const char* extension);
std::string resolve_writable_path(const char* path);

bool sdl_load_battery_ram(GBContext* ctx, const char* save_id, u8* destination, u64 size);
bool sdl_save_battery_ram(GBContext* ctx, const char* save_id, const u8* data, u64 size);
bool sdl_load_rtc_data(GBContext* ctx, const char* save_id, u8* destination, u64 size);
bool sdl_save_rtc_data(GBContext* ctx, const char* save_id, const u8* data, u64 size);
bool write_persistence_transaction(const char* path, const void* data, u64 size,
                                   GBPersistenceTestTarget target);
// The same stage, flush, commit and rename for any file the program writes
// (preferences, screenshots, dumps): false with the failed step and the system's
// reason in `reason` (when given) and the old file left whole. Prints nothing.
bool write_file_atomically(const char* path, const void* data, u64 size, std::string* reason);

bool sdl_get_savestate_path(char out[512], const GBContext* ctx, int slot);
void save_savestate_slot(GBContext* ctx, int slot);
void load_savestate_slot(GBContext* ctx, int slot);
void delete_savestate_slot(GBContext* ctx, int slot);
void set_savestate_status(const char* operation, int slot, bool ok, const char* detail);
// "Selected slot N" with the slot shown as 1..10.
void set_savestate_status_text_selected_slot(int slot);

// The interactive run's periodic battery save, called after every poll: saves the
// battery RAM through the transaction about a second after the cartridge last
// wrote to it (see GBBatteryAutosave). Nothing in benchmark and headless runs,
// which save at exit only.
void gb_platform_autosave_battery(GBContext* ctx);
