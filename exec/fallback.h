// Dispatch fallback: runs the interpreter for addresses without translation, and
// keeps the fallback-site inventory and the interpreter hotspot table.
#pragma once

#include "core/types.h"

struct GBContext;

enum : u32 {
    GB_FALLBACK_ADDRESS_NOT_COMPILED = 1,
    GB_FALLBACK_BANK_NOT_COMPILED = 2,
    GB_FALLBACK_PAGE_NOT_COMPILED = 3,
    GB_FALLBACK_WRITABLE_HRAM = 4,
};

constexpr int GB_HOTSPOT_SLOTS = 16;
constexpr int GB_FALLBACK_SITE_SLOTS = 256;

struct GBFallbackSite {
    u8 used;
    u32 reason;
    u16 bank;
    u16 address;
    u16 compiled_bank_variants;
    u64 entries;
    u64 instructions;
    u64 cycles;
    u64 first_frame;
    u64 last_frame;
};

struct GBInterpreterHotspot {
    u8 used;
    u16 bank;
    u16 address;
    u64 entries;
    u64 instructions;
    u64 cycles;
    u64 last_frame;
};

struct GBCoverageGap {
    u8 recorded;
    u8 opcode;
    u16 bank;
    u16 address;
};

void gbrt_execute_dispatch_fallback(GBContext* ctx, u16 bank, u16 address, u32 reason,
                                    u16 compiled_bank_variants);
const char* gbrt_dispatch_fallback_reason_name(u32 reason);
void gbrt_note_interpreter_session(GBContext* ctx, u16 bank, u16 address, u32 instructions,
                                   u32 cycles);
int gbrt_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b);
void gbrt_report_performance_counters(GBContext* ctx);
