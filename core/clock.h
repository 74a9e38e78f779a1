// The cycle clock: the one way emulated time passes.
#pragma once

#include "core/types.h"

struct GBContext;

void gb_tick(GBContext* ctx, u32 cpu_cycles);
void gb_add_cycles(GBContext* ctx, u32 system_cycles);
void gb_sync(GBContext* ctx);
void gbrt_audio_sync(GBContext* ctx);
