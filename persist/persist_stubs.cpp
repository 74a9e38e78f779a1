// Placeholder bodies for persistence until its modules land.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/context.h"
#include "persist/battery.h"
#include "persist/data_mod.h"

// Returns status 1 without looking at either argument, so an attached set stays as it was.
GBDataModStatus gbrt_data_mod_load_file(GBContext*, const char*) { return 1; }
void gbrt_data_mod_unload(GBContext* ctx) {
    if (ctx == nullptr || ctx->data_mod == nullptr) return;
    // The entries own their byte buffers, so these go before the array that points to them.
    // Clearing the context's pointer last makes a second call return at once.
    for (u64 i = 0; i < ctx->data_mod->entry_count; ++i) std::free(ctx->data_mod->entries[i].bytes);
    std::free(ctx->data_mod->entries);
    std::free(ctx->data_mod);
    ctx->data_mod = nullptr;
}
size_t gbrt_data_mod_entry_count(const GBContext* ctx) {
    return (ctx != nullptr && ctx->data_mod != nullptr) ? ctx->data_mod->entry_count : 0;
}
u8 gbrt_data_mod_read_rom(const GBContext* ctx, u64 offset, bool) {
    // Offsets run from 0 to rom_size - 1; one equal to rom_size already gives 0xFF.
    if (ctx == nullptr || ctx->rom == nullptr || offset >= ctx->rom_size) return 0xFF;
    return ctx->rom[offset];
}
const char* gbrt_data_mod_status_string(u32) { return "unknown"; }
void gbrt_sha256(const u8*, u64, u8 digest[32]) { std::memset(digest, 0, 32); }
