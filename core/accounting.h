// The records of the dispatch-fallback and interpreter accounting that the
// context holds: the fallback-site inventory, the interpreter hotspot slots and
// the coverage gap. The accounting itself is the execution engine's
// (exec/fallback.h).
#pragma once

#include "core/types.h"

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
