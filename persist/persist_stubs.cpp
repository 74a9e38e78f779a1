// Placeholder bodies for persistence until its modules land.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/context.h"
#include "persist/battery.h"
#include "persist/data_mod.h"

void gb_context_get_save_id(const GBContext* ctx, char out[64]) {
    std::memset(out, 0, 64);
    if (ctx->save_id[0] != '\0') {
        std::snprintf(out, 64, "%s", ctx->save_id);
        return;
    }
    char title[17];
    gb_context_get_rom_title(ctx, title);
    std::snprintf(out, 64, "%s", title);
}
void gb_context_try_load_battery_ram(GBContext*) {}
void gb_context_try_load_rtc(GBContext*) {}
bool gb_context_save_battery_snapshot(GBContext*, const u8*, u64) { return false; }
bool gb_context_save_ram(GBContext*) { return false; }

GBDataModStatus gbrt_data_mod_load_file(GBContext*, const char*) { return 1; }
void gbrt_data_mod_unload(GBContext* ctx) {
    if (ctx == nullptr || ctx->data_mod == nullptr) return;
    for (u64 i = 0; i < ctx->data_mod->entry_count; ++i) std::free(ctx->data_mod->entries[i].bytes);
    std::free(ctx->data_mod->entries);
    std::free(ctx->data_mod);
    ctx->data_mod = nullptr;
}
size_t gbrt_data_mod_entry_count(const GBContext* ctx) {
    return (ctx != nullptr && ctx->data_mod != nullptr) ? ctx->data_mod->entry_count : 0;
}
u8 gbrt_data_mod_read_rom(const GBContext* ctx, u64 offset, bool) {
    if (ctx == nullptr || ctx->rom == nullptr || offset >= ctx->rom_size) return 0xFF;
    return ctx->rom[offset];
}
const char* gbrt_data_mod_status_string(u32) { return "unknown"; }
void gbrt_sha256(const u8*, u64, u8 digest[32]) { std::memset(digest, 0, 32); }
