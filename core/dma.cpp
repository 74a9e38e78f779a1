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

void gb_dma_start(GBContext*, u8) {}
void gb_dma_tick(GBContext*, u32) {}
void gb_dma_advance_active(GBContext*, u32) {}
bool gb_oam_dma_blocks_cpu_addr(const GBContext*, u16) { return false; }
u8 gb_direct_read_dma_source(GBContext*, u16) { return 0xFF; }
void gb_hdma_write_register(GBContext*, u16, u8) {}
void gb_hdma_start(GBContext*, u8) {}
void gbrt_hdma_hblank(GBContext*) {}
void gb_hdma_copy_block(GBContext*) {}
u8 gb_hdma_status_read(const GBContext*) { return 0xFF; }
void gb_hdma_refresh_registers(GBContext*) {}
