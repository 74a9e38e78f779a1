// Battery RAM and clock record persistence through the host callbacks.
#pragma once

#include "core/types.h"

struct GBContext;

constexpr u64 GB_RTC_RECORD_SIZE = 40;

void gb_context_get_save_id(const GBContext* ctx, char out[64]);
void gb_context_try_load_battery_ram(GBContext* ctx);
void gb_context_try_load_rtc(GBContext* ctx);
bool gb_context_save_battery_snapshot(GBContext* ctx, const u8* data, u64 size);
bool gb_context_save_ram(GBContext* ctx);

// Whether the image's cartridge type keeps its external RAM on a battery.
bool gbrt_cartridge_keeps_battery_ram(const GBContext* ctx);

// The host loaders' exact-size rule: true, with the bytes in destination, only when
// the file holds exactly size bytes. A missing file gives false silently; a file
// of another length leaves destination alone, sets the context's
// persistence_rejected (when a context is given), reports it under the label
// ("battery RAM", "RTC data") and gives false.
bool gbrt_load_exact_file(GBContext* ctx, const char* path, u8* destination, u64 size, const char* label);

// Periodic battery save of the interactive run: the cartridge's writes to external
// RAM mark it dirty; the RAM is saved once it has been quiet for a second, or has
// been waiting for ten seconds while writes go on, and never twice within a second.
struct GBBatteryAutosave {
    bool waiting = false;     // written since the last save
    u64 first_write_ms = 0;   // first write seen since the last save
    u64 last_write_ms = 0;    // latest write seen
    u64 last_save_ms = 0;
    bool saved_before = false;
};
constexpr u64 GB_AUTOSAVE_QUIET_MS = 1000;
constexpr u64 GB_AUTOSAVE_LONGEST_WAIT_MS = 10000;
constexpr u64 GB_AUTOSAVE_MIN_INTERVAL_MS = 1000;
// Takes the context's dirty mark at the host time now_ms and saves when due;
// true when it saved. Does nothing for cartridges without battery RAM, without a
// save callback or after a rejected load.
bool gbrt_battery_autosave_step(GBContext* ctx, GBBatteryAutosave* state, u64 now_ms);
