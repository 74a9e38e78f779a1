// DMG OAM corruption triggers.
#pragma once

#include "core/types.h"

struct GBContext;

// A CPU access or 16-bit register update with `address` on the bus. Only the OAM
// page can corrupt anything, so the test for it is inline and the rest is not.
void gbrt_oam_bug_page_access(GBContext* ctx, u16 address, bool write);
inline void gbrt_trigger_oam_bug_write(GBContext* ctx, u16 address) {
    if ((address >> 8) == 0xFE) gbrt_oam_bug_page_access(ctx, address, true);
}
inline void gbrt_trigger_oam_bug_read(GBContext* ctx, u16 address) {
    if ((address >> 8) == 0xFE) gbrt_oam_bug_page_access(ctx, address, false);
}
// The corruption formulas on a 160-byte OAM array, for row r (8..152).
void gbrt_oam_corrupt_write(u8* oam, size_t row);
void gbrt_oam_corrupt_read(u8* oam, size_t row);
