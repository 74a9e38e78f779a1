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

void gb_rtc_tick(GBContext*, u32) {}
void gb_rtc_latch_write(GBContext*, u8) {}
u8 gb_rtc_read_register(const GBContext*) { return 0xFF; }
void gb_rtc_write_register(GBContext*, u8) {}
void gb_rtc_advance_seconds(GBContext*, u64) {}
bool gbrt_decode_rtc_persistence(const u8*, GBRtcDecoded*, u32*) { return false; }
