// DMG OAM corruption triggers.
#pragma once

#include "core/types.h"

struct GBContext;

void gbrt_trigger_oam_bug_write(GBContext* ctx, u16 address);
void gbrt_trigger_oam_bug_read(GBContext* ctx, u16 address);
// The corruption formulas on a 160-byte OAM array, for row r (8..152).
void gbrt_oam_corrupt_write(u8* oam, size_t row);
void gbrt_oam_corrupt_read(u8* oam, size_t row);
