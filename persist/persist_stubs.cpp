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
