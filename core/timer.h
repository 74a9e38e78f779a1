// Divider, timer and serial port: the units clocked with every CPU cycle.
#pragma once

#include "core/types.h"

struct GBContext;

void gb_timer_tick(GBContext* ctx, u32 cpu_cycles);
void gb_timer_tick_scalar(GBContext* ctx, u32 cpu_cycles);
void gb_timer_write_div(GBContext* ctx);
void gb_timer_write_tac(GBContext* ctx, u8 value);
void gb_timer_write_tima(GBContext* ctx, u8 value);
void gb_timer_write_tma(GBContext* ctx, u8 value);
u16 gb_timer_mask(u8 tac);
void gb_serial_write_control(GBContext* ctx, u8 value);  // FF02
void gb_serial_tick(GBContext* ctx, u32 cpu_cycles);
