// GBContext: the one record of console state, and its lifecycle.
#pragma once

#include <cstdio>

#include "core/accounting.h"
#include "core/callbacks.h"
#include "core/config.h"
#include "core/dma.h"
#include "core/io_regs.h"
#include "core/joypad.h"
#include "core/rtc.h"
#include "core/types.h"

struct GBPpu;
struct GBAudio;
struct GBDataModState;
struct GBPortModule;

struct GBDirtyRange {
    u8 space;
    u16 bank;
    u16 address;
    u32 width;
};

// Nothing in this system writes it; the JSON dump prints it.
struct GBSemanticTransaction {
    u64 sequence;
    u32 outcome;
    u8 dirty_range_count;
    GBDirtyRange dirty_ranges[16];
};

// Performance counters, named after the labels of the performance-counter line.
struct GBPerfCounters {
    u64 tick_commits;
    u64 tick_cycles;
    u64 generated_safepoints;
    u64 direct_transitions;
    u64 indirect_dispatches;
    u64 generic_reads;
    u64 specialized_reads;
    u64 generic_writes;
    u64 specialized_writes;
    u64 interpreter_fallbacks;
    u64 ppu_tick_calls;
    u64 ppu_dots;
    u64 ppu_draw_dots;
    u64 ppu_rendered_pixels;
    u64 ppu_stable_spans;
    u64 ppu_stable_span_dots;
    u64 audio_samples;
};

constexpr u32 GB_WRAM_SIZE = 0x8000;
constexpr u32 GB_VRAM_SIZE = 0x4000;
constexpr u32 GB_OAM_SIZE = 160;
constexpr u32 GB_HRAM_SIZE = 127;
constexpr u32 GB_FRAME_CYCLES = 70224;

struct GBContext {
    // 1. CPU registers. The byte order makes AF, BC, DE and HL little-endian pairs.
    union { struct { u8 f, a; }; u16 af; };
    union { struct { u8 c, b; }; u16 bc; };
    union { struct { u8 e, d; }; u16 de; };
    union { struct { u8 l, h; }; u16 hl; };
    u16 sp;
    u16 pc;
    u8 f_z, f_n, f_h, f_c;  // authoritative flags, 0 or 1

    // 2. Execution bytes.
    u8 ime;
    u8 ime_pending;
    u8 halted;
    u8 stopped;              // yield: leave translated code and the dispatch loop now
    u8 stop_mode_active;
    u8 halt_bug;
    u8 single_step;
    u8 cgb_double_speed;
    u8 cgb_system_cycle_remainder;

    // 3-4. Copy engines.
    GBDmaState dma;
    GBHdmaState hdma;
    u16 deferred_ticks;
    u8 deferred_ticks_running;

    // 5. Banks.
    u16 rom_bank;
    u8 ram_bank;
    u8 wram_bank;
    u8 vram_bank;

    // 6. Configuration copy.
    GBConfig config;

    // 7. Save identity.
    char save_id[64];
    u8 persistence_rejected;

    // 8-9.
    GBSemanticTransaction semantic_transaction;
    GBPortModule* port_module;

    // 10. Mapper registers.
    u8 mbc_type;
    u8 ram_enabled;
    u8 mbc_mode;
    u8 rom_bank_lower;
    u8 rom_bank_upper;
    u8 mbc1_multicart;
    u8 rtc_mode;
    u8 rtc_reg;

    // 11. Timing.
    u32 cycles;
    // The clock's deadline: system cycles the lean path may still run before the
    // next thing outside the counters can change (0: the next call takes the full
    // path). Not saved: a restore sets it to 0.
    u32 lean_room;
    // Where the state the lean path leaves behind was last brought up to: the
    // deadline and the double-speed remainder there (gbrt_clock_materialize).
    u32 lean_mark_room;
    u8 lean_mark_remainder;
    u64 total_cycles;
    u32 frame_cycles;
    u32 last_sync_cycles;
    u32 run_budget;
    u32 run_budget_start;
    u8 frame_done;

    // 12. LCD transition accounting.
    u8 lcd_off;
    u32 lcd_off_start_cycles;
    u32 lcd_off_start_frame_cycles;
    u32 frame_lcd_off_cycles;
    u32 frame_lcd_transitions;
    u32 frame_lcd_spans;
    u32 last_lcd_off_span;
    u64 total_lcd_off_cycles;
    u64 total_lcd_transitions;
    u64 total_lcd_spans;

    // 13. Timer.
    u16 div_counter;
    u8 tima_overflow_state;

    // 14. Lazy sound span.
    u32 audio_pending_cycles;
    u32 audio_cycles_until_sample;
    u16 audio_span_div_counter;
    u8 audio_span_cycle_remainder;
    u8 audio_span_double_speed;

    // 15. Serial port.
    u8 serial_active;
    u8 serial_fast_clock;
    u32 serial_cycles_remaining;

    // 16. Memories.
    u8* rom;
    u64 rom_size;
    GBDataModState* data_mod;
    u8* eram;
    u64 eram_size;
    u8* wram;
    u8* vram;
    u8* oam;
    u8* hram;
    u8* io;

    // 17. Real-time clock.
    GBRtcState rtc;

    // 18. Unit records.
    GBPpu* ppu;
    GBAudio* apu;

    // 19. Joypad.
    GBJoypadState* joypad_source;
    u8 last_joypad;

    // 20. Dispatch-fallback and interpreter accounting.
    u8 fallback_taken;
    u16 fallback_bank;
    u16 fallback_address;
    u32 frame_fallbacks;
    u64 dispatch_fallbacks;
    u16 first_fallback_bank;
    u16 first_fallback_address;
    u16 last_fallback_bank;
    u16 last_fallback_address;
    u64 interpreter_entries;
    u64 interpreter_instructions;
    u64 interpreter_cycles;
    u64 frame_interpreter_instructions;
    u64 frame_interpreter_cycles;
    // Guest instructions the executors ran outside the interpreter's sessions
    // (with the passes of an idle loop they skipped and the instructions of an
    // OAM-DMA wait routine beyond its first): with interpreter_instructions, every
    // instruction run without translated code. Not kept in save states.
    u64 executor_instructions;
    GBCoverageGap coverage_gap;
    GBInterpreterHotspot hotspots[GB_HOTSPOT_SLOTS];
    // 1 while the hotspot table is known to be in its sorted order (the session
    // accounting keeps it so); 0 after a restore, whose table is sorted whole at
    // the next session.
    u8 hotspots_in_order;
    GBFallbackSite fallback_sites[GB_FALLBACK_SITE_SLOTS];
    u16 fallback_site_count;
    u64 fallback_sites_dropped;

    // 21.
    u64 completed_frames;

    // 22.
    GBPerfCounters perf;

    // 23.
    GBPlatformCallbacks callbacks;

    // 24. Trace files.
    FILE* entry_trace_file;
    u8 entry_trace_enabled;
    FILE* ppu_trace_file;

    // The cycle at which EI enabled interrupts that were disabled, while
    // `ei_enabled_valid` holds (the clock drops it at the first call after that
    // moves the counter). At that very cycle the instruction after the EI has not
    // run: no interrupt is serviced before it, whatever ended the run there (a
    // budget, a frame, a single step), and a HALT there still runs with
    // interrupts disabled (gb_ei_just_enabled).
    u32 ei_enabled_cycles;
    u8 ei_enabled_valid;

    // Picture catch-up on demand: dots the picture unit can run from
    // last_sync_cycles before its next event (0: catch up at every call).
    u32 picture_idle_dots;

    // Set by every store into external RAM; the interactive run's periodic battery
    // save takes it (a save state load sets it too, the RAM having changed).
    u8 eram_dirty;
};

GBContext* gb_context_create(const GBConfig* config);
void gb_context_destroy(GBContext* ctx);
void gb_context_reset(GBContext* ctx, bool post_boot);
void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks);
void gb_context_set_save_id(GBContext* ctx, const char* id);
void gb_context_get_rom_title(const GBContext* ctx, char out[17]);
// A title names persistent files, so it must never leave its folder: path
// separators and ".." sequences become underscores. Ordinary titles are unchanged.
void gb_sanitize_title_for_file_name(char* title);
bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* id);
// Whether the id is one the program itself makes, so that the files named after
// it stay in the save folder: printable ASCII without '/', '\' or "..". The empty
// id, for which the cartridge title stands in, is one of them.
bool gb_save_id_is_clean(const char* id);
void gb_audio_callback(GBContext* ctx, i16 left, i16 right);

// Only MBC3 cartridges with a timer (types 0x0F and 0x10) have a running clock.
// The test reads the image's own header byte, not the mapper type.
inline bool gb_is_clock_cartridge(const GBContext* ctx) {
    return ctx->rom != nullptr && ctx->rom_size >= 0x148 && (ctx->rom[0x147] == 0x0F || ctx->rom[0x147] == 0x10);
}

// Mode tests shared by the units: CGB mode is model 1 without compatibility mode.
inline bool gb_is_cgb_model(const GBContext* ctx) { return ctx->config.model == 1; }
inline bool gb_is_cgb_mode(const GBContext* ctx) {
    return ctx->config.model == 1 && ctx->config.cgb_compatibility_mode == 0;
}
// IF & IE & 0x1F from the I/O array.
inline u8 gb_pending_interrupts(const GBContext* ctx) {
    return static_cast<u8>(ctx->io[GB_IO_IF] & ctx->io[GB_IO_IE] & 0x1F);
}
// Interrupts were enabled by an EI whose following instruction has not run yet:
// IME reads 1, but nothing is serviced until that instruction has run.
inline bool gb_ei_just_enabled(const GBContext* ctx) {
    return ctx->ime != 0 && ctx->ei_enabled_valid != 0 && ctx->ei_enabled_cycles == ctx->cycles;
}
// An enabled interrupt is pending and may be serviced now: IME set, and not
// before the instruction that follows the EI which set it.
inline bool gb_interrupt_due(const GBContext* ctx) {
    return ctx->ime != 0 && gb_pending_interrupts(ctx) != 0 && !gb_ei_just_enabled(ctx);
}
