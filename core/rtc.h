// MBC3 real-time clock.
#pragma once

#include "core/types.h"

struct GBContext;

struct GBRtcState {
    u8 s, m, h, dl, dh;  // live registers
    u8 latched_s, latched_m, latched_h, latched_dl, latched_dh;
    u8 latch_state;
    u64 last_time;       // system cycles gathered toward the next second
    u8 active;           // clock running (DH bit 6 clear)
};

struct GBRtcDecoded {
    u64 saved_unix_time;
    u64 cycle_remainder;
    u8 s, m, h, dl, dh;
    u8 latched_s, latched_m, latched_h, latched_dl, latched_dh;
    u8 latch_state;
};

constexpr u64 GB_RTC_CYCLES_PER_SECOND = 0x400000;

// Advances the clock by system cycles (called by gb_tick on its common path).
void gb_rtc_tick(GBContext* ctx, u32 system_cycles);
void gb_rtc_latch_write(GBContext* ctx, u8 value);        // MBC3 6000-7FFF
u8 gb_rtc_read_register(const GBContext* ctx);            // A000-BFFF, clock selected
void gb_rtc_write_register(GBContext* ctx, u8 value);     // A000-BFFF, clock selected
void gb_rtc_advance_seconds(GBContext* ctx, u64 seconds);
bool gbrt_decode_rtc_persistence(const u8 record[40], GBRtcDecoded* out, u32* version);
