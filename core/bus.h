// The memory bus: the CPU's view of the 64 KiB address space. Takes no time.
#pragma once

#include "core/context.h"
#include "core/types.h"

u8 gb_read8(GBContext* ctx, u16 address);
void gb_write8(GBContext* ctx, u16 address, u8 value);
u8 gbrt_read8_impl(GBContext* ctx, u16 address, bool oam_bug_trigger);
void gbrt_write8_impl(GBContext* ctx, u16 address, u8 value, bool oam_bug_trigger);
u16 gb_read16(GBContext* ctx, u16 address);
void gb_write16(GBContext* ctx, u16 address, u16 value);

// ---- accesses that need neither the bus's rules nor time ----------------------------

// Work RAM and its echo take part in OAM DMA's bus conflicts; HRAM never does.
inline bool gbrt_dma_idle(const GBContext* ctx) { return (ctx->dma.active | ctx->dma.pending) == 0; }

// A read whose value depends on no time and changes nothing: the cartridge ROM,
// work RAM and its echo while no OAM DMA is about, and HRAM.
inline bool gbrt_timeless_read(const GBContext* ctx, u16 address) {
    if (address >= 0xFF80) return address != 0xFFFF;
    return gbrt_dma_idle(ctx) && (address < 0x8000 || (address >= 0xC000 && address < 0xFE00));
}
// A write that depends on no time and reaches nothing but its memory: work RAM
// and its echo while no OAM DMA is about, and HRAM.
inline bool gbrt_timeless_write(const GBContext* ctx, u16 address) {
    if (address >= 0xFF80) return address != 0xFFFF;
    return gbrt_dma_idle(ctx) && address >= 0xC000 && address < 0xFE00;
}

// The bus read, with work RAM and HRAM served from their arrays where the bus
// would serve them so.
inline u8 gbrt_plain_read8(GBContext* ctx, u16 address) {
    if (address >= 0xFF80) {
        if (address != 0xFFFF) return ctx->hram[address - 0xFF80u];
    } else if (address >= 0xC000 && address < 0xE000 && gbrt_dma_idle(ctx)) {
        if (address < 0xD000) return ctx->wram[address - 0xC000u];
        return ctx->wram[((ctx->wram_bank & 7u) << 12) | (address - 0xD000u)];
    }
    return gb_read8(ctx, address);
}

// The bus write, likewise.
inline void gbrt_plain_write8(GBContext* ctx, u16 address, u8 value) {
    if (address >= 0xFF80) {
        if (address != 0xFFFF) {
            ctx->hram[address - 0xFF80u] = value;
            return;
        }
    } else if (address >= 0xC000 && address < 0xE000 && gbrt_dma_idle(ctx)) {
        if (address < 0xD000) {
            ctx->wram[address - 0xC000u] = value;
        } else {
            ctx->wram[((ctx->wram_bank & 7u) << 12) | (address - 0xD000u)] = value;
        }
        return;
    }
    gb_write8(ctx, address, value);
}
