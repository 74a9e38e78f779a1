// Dispatch fallback: runs the interpreter for addresses without translation, and
// keeps the fallback-site inventory and the interpreter hotspot table.
#pragma once

#include "core/accounting.h"
#include "core/types.h"

struct GBContext;

enum : u32 {
    GB_FALLBACK_ADDRESS_NOT_COMPILED = 1,
    GB_FALLBACK_BANK_NOT_COMPILED = 2,
    GB_FALLBACK_PAGE_NOT_COMPILED = 3,
    GB_FALLBACK_WRITABLE_HRAM = 4,
};

// Fallback tracking (the fallback-site inventory and the frame's fallback
// counters); switched on by the driver's reporting options. 0 at start.
extern u8 gbrt_dispatch_fallback_tracking_enabled;

// Runs the interpreter from the address. Note the order: bank before address.
void gbrt_execute_dispatch_fallback(GBContext* ctx, u16 bank, u16 address, u32 reason,
                                    u16 compiled_bank_variants);
// "address_not_compiled", "bank_not_compiled", "page_not_compiled",
// "writable_hram", or "unknown".
const char* gbrt_dispatch_fallback_reason_name(u32 reason);
// Counts `sessions` more dispatch fallbacks like the last one (at bank, address),
// each an interpreter session of one instruction, `cycles` in all: in the
// fallback-site inventory as that one was (when tracking), and in the totals and
// the hotspot table.
void gbrt_note_repeated_fallbacks(GBContext* ctx, u16 bank, u16 address, u32 sessions, u32 cycles);
// Counts one interpreter session in the totals and the hotspot table.
void gbrt_note_interpreter_session(GBContext* ctx, u16 bank, u16 address, u32 instructions,
                                   u32 cycles);
// Counts `sessions` alike entered at one address (their sums given) as many calls
// of the above would.
void gbrt_note_interpreter_sessions(GBContext* ctx, u16 bank, u16 address, u32 instructions, u32 cycles,
                                    u32 sessions);
// Hotspot order: -1 when a sorts before b, 1 when after, 0 when neither. Used
// slots come first, then more cycles, entries, instructions, then the lower bank
// and address.
int gbrt_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b);
// Prints the "[PERF-COUNTERS]" line on standard error.
void gbrt_report_performance_counters(GBContext* ctx);
