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
// Divider bit that clocks TIMA for TAC bits 1-0: 512, 8, 32, 128. TIMA counts its
// falling edges, one every 2 x mask CPU cycles.
inline u16 gb_timer_mask(u8 tac) {
    static constexpr u16 masks[4] = {512, 8, 32, 128};
    return masks[tac & 3];
}
void gb_serial_write_control(GBContext* ctx, u8 value);  // FF02
void gb_serial_tick(GBContext* ctx, u32 cpu_cycles);
// CPU cycles between two bits of an internal-clock transfer: the clock is divider
// bit 8 (512 cycles a period), or bit 3 with the CGB fast clock (16).
u32 gb_serial_bit_period(const GBContext* ctx);
// A DIV write during a transfer moves the bits still to come onto the new divider.
void gb_serial_div_reset(GBContext* ctx, u16 div_before);
