// Battery RAM and clock record persistence through the host callbacks.
#pragma once

#include "core/types.h"

struct GBContext;

void gb_context_get_save_id(const GBContext* ctx, char out[64]);
void gb_context_try_load_battery_ram(GBContext* ctx);
void gb_context_try_load_rtc(GBContext* ctx);
bool gb_context_save_battery_snapshot(GBContext* ctx, const u8* data, u64 size);
bool gb_context_save_ram(GBContext* ctx);
