// Stub executors for single instructions, or the OAM-DMA wait routine, where the
// translation has no code.
#pragma once

#include <cstddef>

#include "core/types.h"

struct GBContext;

bool gbrt_try_execute_hram_stub(GBContext* ctx, u16 pc);
bool gbrt_try_execute_highmem_stub(GBContext* ctx, u16 pc);
bool gbrt_try_execute_ram_stub(GBContext* ctx, u16 pc);
bool gbrt_match_hram_bytes(GBContext* ctx, u16 address, const u8* pattern, size_t length);
void gbrt_execute_oam_dma_wait_loop(GBContext* ctx, u16 pc, bool starts_dma, bool loads_counter);
bool gbrt_condition_true(const GBContext* ctx, u8 code);
u8 gbrt_stub_final_read8(GBContext* ctx, u16 address, u8 cycles);
void gbrt_stub_final_write8(GBContext* ctx, u16 address, u8 value, u8 cycles);
