// Cartridge image and bank-switching mappers.
#pragma once

#include "core/types.h"

struct GBContext;

bool gb_context_load_rom(GBContext* ctx, const u8* data, u64 size);
u16 gb_resolve_rom_bank(const GBContext* ctx, u16 address);
bool gb_resolve_rom_offset(const GBContext* ctx, u16 address, u64* offset);
bool gb_detect_mbc1_multicart(const u8* rom, u64 size, u8 mbc_type);
bool gb_cartridge_has_battery(u8 mbc_type);
u64 gb_cartridge_eram_size(u8 mbc_type, u8 ram_size_code);
// A CPU write to 0000-7FFF that OAM DMA did not block.
void gb_mapper_write(GBContext* ctx, u16 address, u8 value);
