// OAM DMA and CGB HDMA: records and engines.
#pragma once

#include "core/types.h"

struct GBContext;

struct GBDmaState {
    u8 active;              // a transfer is copying
    u8 pending;             // FF46 written, start delay counting down
    u8 source_high;         // page last written to FF46
    u8 active_source_high;  // page of the running transfer
    u8 progress;            // bytes copied, 0..160
    u16 cycles_remaining;   // 640 at the start of a transfer
    u8 start_delay;         // 8 at the FF46 write
};

struct GBHdmaState {
    u16 source;
    u16 dest;
    u8 blocks_remaining;
    u8 active;
    u8 hblank_mode;
};

void gb_dma_start(GBContext* ctx, u8 value);  // the OAM DMA part of an FF46 write
void gb_dma_tick(GBContext* ctx, u32 cpu_cycles);
void gb_dma_advance_active(GBContext* ctx, u32 cycles);
bool gb_oam_dma_blocks_cpu_addr(const GBContext* ctx, u16 address);
u8 gb_direct_read_dma_source(GBContext* ctx, u16 address);

void gb_hdma_write_register(GBContext* ctx, u16 address, u8 value);  // FF51-FF54
void gb_hdma_start(GBContext* ctx, u8 value);                        // FF55 write
void gbrt_hdma_hblank(GBContext* ctx);
void gb_hdma_copy_block(GBContext* ctx);
u8 gb_hdma_status_read(const GBContext* ctx);
void gb_hdma_refresh_registers(GBContext* ctx);
