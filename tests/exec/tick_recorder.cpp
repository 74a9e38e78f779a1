// Records every gb_tick call made from outside the clock itself (the engine, the
// operation helpers, the run loop) while recording is on, then runs the real one.
#include "tests/exec/exec_fixture.h"

TickLog g_tick_log;

extern "C" void __real__Z7gb_tickP9GBContextj(GBContext* ctx, u32 cpu_cycles);

extern "C" void __wrap__Z7gb_tickP9GBContextj(GBContext* ctx, u32 cpu_cycles) {
    if (g_tick_log.recording) g_tick_log.calls.push_back(cpu_cycles);
    __real__Z7gb_tickP9GBContextj(ctx, cpu_cycles);
}
