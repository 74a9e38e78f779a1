// Placeholder bodies until this module is written.
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "core/cartridge.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/cpu_ops.h"
#include "core/dma.h"
#include "core/oam_bug.h"
#include "core/rtc.h"
#include "core/run.h"
#include "core/timer.h"
#include "exec/dispatch.h"
#include "ppu/ppu.h"

bool gb_context_load_rom(GBContext* ctx, const u8* data, u64 size) {
    std::free(ctx->rom);
    ctx->rom = nullptr;
    ctx->rom_size = 0;
    ctx->rom = static_cast<u8*>(std::malloc(size ? size : 1));
    if (ctx->rom == nullptr) return false;
    std::memcpy(ctx->rom, data, size);
    ctx->rom_size = size;
    return true;
}
u16 gb_resolve_rom_bank(const GBContext* ctx, u16 address) {
    if (ctx == nullptr || address >= 0x8000) return 0;
    return address < 0x4000 ? 0 : 1;
}
bool gb_resolve_rom_offset(const GBContext* ctx, u16 address, u64* offset) {
    if (ctx == nullptr || address >= 0x8000) return false;
    const u64 off = address;
    if (off >= ctx->rom_size) return false;
    *offset = off;
    return true;
}
bool gb_detect_mbc1_multicart(const u8*, u64, u8) { return false; }
bool gb_cartridge_has_battery(u8) { return false; }
u64 gb_cartridge_eram_size(u8, u8) { return 0; }
void gb_mapper_write(GBContext*, u16, u8) {}
