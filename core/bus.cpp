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

u8 g_joypad_dpad = 0xFF;
u8 g_joypad_buttons = 0xFF;

u8 gbrt_read8_impl(GBContext* ctx, u16 address, bool) {
    u64 off = 0;
    if (address < 0x8000) return gb_resolve_rom_offset(ctx, address, &off) ? ctx->rom[off] : 0xFF;
    if (address >= 0xC000 && address < 0xE000) return ctx->wram[address - 0xC000];
    if (address >= 0xFF80 && address < 0xFFFF) return ctx->hram[address - 0xFF80];
    if (address >= 0xFF00) return ctx->io[address == 0xFFFF ? GB_IO_IE : address - 0xFF00];
    return 0xFF;
}
void gbrt_write8_impl(GBContext* ctx, u16 address, u8 value, bool) {
    if (address >= 0xC000 && address < 0xE000) ctx->wram[address - 0xC000] = value;
    else if (address >= 0xFF80 && address < 0xFFFF) ctx->hram[address - 0xFF80] = value;
    else if (address >= 0xFF00) ctx->io[address == 0xFFFF ? GB_IO_IE : address - 0xFF00] = value;
}
u8 gb_read8(GBContext* ctx, u16 address) { return gbrt_read8_impl(ctx, address, true); }
void gb_write8(GBContext* ctx, u16 address, u8 value) { gbrt_write8_impl(ctx, address, value, true); }
u16 gb_read16(GBContext* ctx, u16 address) {
    return static_cast<u16>(gb_read8(ctx, address) | (gb_read8(ctx, static_cast<u16>(address + 1)) << 8));
}
void gb_write16(GBContext* ctx, u16 address, u16 value) {
    gb_write8(ctx, address, static_cast<u8>(value));
    gb_write8(ctx, static_cast<u16>(address + 1), static_cast<u8>(value >> 8));
}
