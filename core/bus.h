// The memory bus: the CPU's view of the 64 KiB address space. Takes no time.
#pragma once

#include "core/types.h"

struct GBContext;

u8 gb_read8(GBContext* ctx, u16 address);
void gb_write8(GBContext* ctx, u16 address, u8 value);
u8 gbrt_read8_impl(GBContext* ctx, u16 address, bool oam_bug_trigger);
void gbrt_write8_impl(GBContext* ctx, u16 address, u8 value, bool oam_bug_trigger);
u16 gb_read16(GBContext* ctx, u16 address);
void gb_write16(GBContext* ctx, u16 address, u16 value);
