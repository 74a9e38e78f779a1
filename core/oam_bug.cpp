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

void gbrt_trigger_oam_bug_write(GBContext*, u16) {}
void gbrt_trigger_oam_bug_read(GBContext*, u16) {}
void gbrt_oam_corrupt_write(u8*, size_t) {}
void gbrt_oam_corrupt_read(u8*, size_t) {}
