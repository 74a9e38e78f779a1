// The dispatch loop between the run loop and the translated code.
#pragma once

#include "core/types.h"

struct GBContext;

void gb_dispatch(GBContext* ctx, u16 pc);

// Keeps a private copy of the entry-trace file name (null clears it); read when a
// context is created.
void gbrt_set_trace_file(const char* name);
extern char* gbrt_trace_filename;

// The cartridge's OAM-DMA routine as the translation holds it at FF80-FF89:
// LD A,0xD0; LDH (0x46),A; LD A,0x28; DEC A; JR NZ,-3; RET.
constexpr unsigned GB_HRAM_OAM_DMA_ROUTINE_LENGTH = 10;
extern const u8 gbrt_hram_oam_dma_routine[GB_HRAM_OAM_DMA_ROUTINE_LENGTH];
// Offsets from FF80 that the loop hands to the HRAM page dispatcher (FF80, FF81,
// FF82, FF84, FF86, FF87, FF88, FF89); FF83 and FF85 are operand bytes.
constexpr unsigned GB_HRAM_OAM_DMA_ENTRY_MASK = 0x3D7;
constexpr unsigned GB_HRAM_PAGE_INDEX = 128;
// True when FF80-FF89 hold exactly the routine above (read through the bus while
// OAM DMA runs, straight from HRAM otherwise).
bool gbrt_hram_routine_in_place(GBContext* ctx);
