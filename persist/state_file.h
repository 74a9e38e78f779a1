// The binary save-state file ("GBSV"): a 56-byte header, the 1,256-byte core
// block, then external RAM, WRAM, VRAM, OAM, HRAM, the I/O array, the picture
// unit's record and the sound unit's record. Integers are little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <string>

#include "core/config.h"
#include "core/types.h"

// Fixes the byte layout of a save state and declares the functions that fill, read and move it. A
// state starts with GBSaveStateHeader, which carries the identifying values and the section sizes,
// and goes on with GBCoreState, the context flattened into plain fields with no pointers. The
// capture and restore functions translate between the live context and that record, while the
// image and memory functions handle the whole file as bytes. The static assertions turn a shifted
// checked field or a changed record size into a build error.
struct GBContext;

// The records' integers are in the file's byte order only on a little-endian target. Elsewhere the
// magic would come out as 56 53 42 47, so such a build stops here.
static_assert(std::endian::native == std::endian::little, "state files are written from little-endian records");

// The lowest byte, 0x47, is stored first, so the file begins with the letters G, B, S, V in that
// order.
constexpr u32 GB_STATE_MAGIC = 0x56534247;  // "GBSV"
// The header has no size field for the core block, so this number is the header's only sign that
// the core layout differs. Raise it when a field of GBCoreState moves or changes meaning.
constexpr u32 GB_STATE_VERSION = 9;
// The prime is the usual 64-bit FNV one but the basis is not, so a stock FNV-1a routine gives a
// different hash for the same ROM.
constexpr u64 GB_STATE_HASH_BASIS = 0x14650FB0739D0383ull;
constexpr u64 GB_STATE_HASH_PRIME = 0x100000001B3ull;

// Sections carry no offsets, so each position is the sum of what comes before. External RAM starts
// at 56 + 1256 = 1312, and with an eram_size of 8192, WRAM starts at 9504. The reserved word takes
// the fields from 52 to 56 bytes, a multiple of 8, which the u64 alignment would otherwise force
// with unnamed padding.
struct GBSaveStateHeader {
    u32 magic;
    u32 version;
    u64 rom_hash;
    u32 rom_size;
    u32 eram_size;
    u32 wram_size;
    u32 vram_size;
    u32 oam_size;
    u32 hram_size;
    u32 io_size;
    u32 ppu_state_size;
    u32 apu_state_size;
    u32 reserved;
};

static_assert(sizeof(GBSaveStateHeader) == 56);
static_assert(offsetof(GBSaveStateHeader, magic) == 0);
static_assert(offsetof(GBSaveStateHeader, version) == 4);
static_assert(offsetof(GBSaveStateHeader, rom_hash) == 8);
static_assert(offsetof(GBSaveStateHeader, rom_size) == 16);
static_assert(offsetof(GBSaveStateHeader, eram_size) == 20);
static_assert(offsetof(GBSaveStateHeader, wram_size) == 24);
static_assert(offsetof(GBSaveStateHeader, vram_size) == 28);
static_assert(offsetof(GBSaveStateHeader, oam_size) == 32);
static_assert(offsetof(GBSaveStateHeader, hram_size) == 36);
static_assert(offsetof(GBSaveStateHeader, io_size) == 40);
static_assert(offsetof(GBSaveStateHeader, ppu_state_size) == 44);
static_assert(offsetof(GBSaveStateHeader, apu_state_size) == 48);
static_assert(offsetof(GBSaveStateHeader, reserved) == 52);

// The two reserved members take bytes 1, 6 and 7, so bank falls on an even offset and the first
// u64 on offset 8. One entry is thus 8 + 4 * 8 = 40 bytes with no hidden gaps.
struct GBCoreHotspot {
    u8 used;
    u8 reserved_1;
    u16 bank;
    u16 address;
    u8 reserved_6[2];
    u64 entries;
    u64 instructions;
    u64 cycles;
    u64 last_frame;
};
static_assert(sizeof(GBCoreHotspot) == 40);
static_assert(offsetof(GBCoreHotspot, bank) == 2);
static_assert(offsetof(GBCoreHotspot, address) == 4);
static_assert(offsetof(GBCoreHotspot, entries) == 8);
static_assert(offsetof(GBCoreHotspot, instructions) == 16);
static_assert(offsetof(GBCoreHotspot, cycles) == 24);
static_assert(offsetof(GBCoreHotspot, last_frame) == 32);

// The core block: every field of the context that a state restores, at fixed
// offsets; the reserved bytes are written as 0.
struct GBCoreState {
    u8 f, a, c, b, e, d, l, h;
    u16 sp;
    u16 pc;
    u8 f_z, f_n, f_h, f_c;
    u8 ime, ime_pending, halted, stopped, stop_mode_active, halt_bug, single_step, cgb_double_speed,
        cgb_system_cycle_remainder;
    // 1: EI has just enabled interrupts and the instruction after it has not run
    // (gb_ei_just_enabled). In the first of the bytes the layout reserves, so files
    // without it read 0.
    u8 ei_just_enabled;
    u8 reserved_26[6];
    // Embedded whole, so GBConfig must stay exactly 256 bytes: it starts at 32 and save_id is
    // asserted at 288. Growing it in core/config.h breaks the build here.
    GBConfig config;
    char save_id[64];
    u16 rom_bank;
    u8 ram_bank, wram_bank, vram_bank;
    u8 mbc_type, ram_enabled, mbc_mode, rom_bank_lower, rom_bank_upper, mbc1_multicart, rtc_mode, rtc_reg;
    u8 last_joypad;
    u8 fallback_taken;
    u8 reserved_367;
    u16 fallback_bank;
    // The bank and opcode of the coverage gap follow, but its address is kept much further down,
    // at offset 600.
    u8 coverage_gap_recorded;
    u8 coverage_gap_opcode;
    u16 coverage_gap_bank;
    u16 first_fallback_bank;
    u16 last_fallback_bank;
    u16 fallback_address;
    u16 first_fallback_address;
    u16 last_fallback_address;
    u16 div_counter;
    u8 tima_overflow_state;
    u8 reserved_387;
    u8 dma_active, dma_pending, dma_source_high, dma_active_source_high, dma_progress, dma_reserved_393;
    u16 dma_cycles_remaining;
    u8 dma_start_delay, dma_reserved_397;
    u16 hdma_source;
    u16 hdma_dest;
    u8 hdma_blocks_remaining, hdma_active, hdma_hblank_mode, hdma_reserved_405;
    u16 deferred_ticks;
    u8 deferred_ticks_running;
    u8 reserved_409[3];
    u8 serial_active, serial_fast_clock;
    u8 reserved_414[2];
    u32 serial_cycles_remaining;
    u8 reserved_420[4];
    u8 rtc_s, rtc_m, rtc_h, rtc_dl, rtc_dh;
    u8 rtc_latched_s, rtc_latched_m, rtc_latched_h, rtc_latched_dl, rtc_latched_dh;
    u8 rtc_latch_state;
    u8 reserved_435[5];
    u64 rtc_last_time;
    u8 rtc_active;
    u8 reserved_449[7];
    u32 cycles;
    // cycles ends at 460 and a u64 needs a multiple of 8, so these four bytes carry total_cycles
    // to 464.
    u8 reserved_460[4];
    u64 total_cycles;
    u32 frame_cycles, last_sync_cycles, run_budget, run_budget_start;
    u8 frame_done;
    u8 lcd_off;
    u8 reserved_490[2];
    u32 lcd_off_start_cycles, lcd_off_start_frame_cycles, frame_lcd_off_cycles, frame_lcd_transitions;
    u32 frame_lcd_spans, last_lcd_off_span;
    u8 reserved_516[4];
    u64 total_lcd_off_cycles, total_lcd_transitions, total_lcd_spans;
    u32 frame_fallbacks;
    u8 reserved_548[4];
    u64 dispatch_fallbacks;
    u64 interpreter_entries, interpreter_instructions, interpreter_cycles, frame_interpreter_instructions,
        frame_interpreter_cycles;
    u16 coverage_gap_address;
    u8 reserved_602[6];
    // Sixteen entries of 40 bytes take 640, from 608 to 1248, where completed_frames begins.
    // Another count would move that field and change the block size.
    GBCoreHotspot hotspots[16];
    u64 completed_frames;
};

static_assert(sizeof(GBCoreState) == 1256);
static_assert(offsetof(GBCoreState, f) == 0);
static_assert(offsetof(GBCoreState, h) == 7);
static_assert(offsetof(GBCoreState, sp) == 8);
static_assert(offsetof(GBCoreState, pc) == 10);
static_assert(offsetof(GBCoreState, f_z) == 12);
static_assert(offsetof(GBCoreState, f_c) == 15);
static_assert(offsetof(GBCoreState, ime) == 16);
static_assert(offsetof(GBCoreState, cgb_system_cycle_remainder) == 24);
static_assert(offsetof(GBCoreState, ei_just_enabled) == 25);
static_assert(offsetof(GBCoreState, config) == 32);
static_assert(offsetof(GBCoreState, save_id) == 288);
static_assert(offsetof(GBCoreState, rom_bank) == 352);
static_assert(offsetof(GBCoreState, ram_bank) == 354);
static_assert(offsetof(GBCoreState, wram_bank) == 355);
static_assert(offsetof(GBCoreState, vram_bank) == 356);
static_assert(offsetof(GBCoreState, mbc_type) == 357);
static_assert(offsetof(GBCoreState, rtc_reg) == 364);
static_assert(offsetof(GBCoreState, last_joypad) == 365);
static_assert(offsetof(GBCoreState, fallback_taken) == 366);
static_assert(offsetof(GBCoreState, fallback_bank) == 368);
static_assert(offsetof(GBCoreState, coverage_gap_recorded) == 370);
static_assert(offsetof(GBCoreState, coverage_gap_opcode) == 371);
static_assert(offsetof(GBCoreState, coverage_gap_bank) == 372);
static_assert(offsetof(GBCoreState, first_fallback_bank) == 374);
static_assert(offsetof(GBCoreState, last_fallback_bank) == 376);
static_assert(offsetof(GBCoreState, fallback_address) == 378);
static_assert(offsetof(GBCoreState, first_fallback_address) == 380);
static_assert(offsetof(GBCoreState, last_fallback_address) == 382);
static_assert(offsetof(GBCoreState, div_counter) == 384);
static_assert(offsetof(GBCoreState, tima_overflow_state) == 386);
static_assert(offsetof(GBCoreState, dma_active) == 388);
static_assert(offsetof(GBCoreState, dma_progress) == 392);
static_assert(offsetof(GBCoreState, dma_cycles_remaining) == 394);
static_assert(offsetof(GBCoreState, dma_start_delay) == 396);
static_assert(offsetof(GBCoreState, hdma_source) == 398);
static_assert(offsetof(GBCoreState, hdma_dest) == 400);
static_assert(offsetof(GBCoreState, hdma_blocks_remaining) == 402);
static_assert(offsetof(GBCoreState, hdma_hblank_mode) == 404);
static_assert(offsetof(GBCoreState, deferred_ticks) == 406);
static_assert(offsetof(GBCoreState, deferred_ticks_running) == 408);
static_assert(offsetof(GBCoreState, serial_active) == 412);
static_assert(offsetof(GBCoreState, serial_fast_clock) == 413);
static_assert(offsetof(GBCoreState, serial_cycles_remaining) == 416);
static_assert(offsetof(GBCoreState, rtc_s) == 424);
static_assert(offsetof(GBCoreState, rtc_latch_state) == 434);
static_assert(offsetof(GBCoreState, rtc_last_time) == 440);
static_assert(offsetof(GBCoreState, rtc_active) == 448);
static_assert(offsetof(GBCoreState, cycles) == 456);
static_assert(offsetof(GBCoreState, total_cycles) == 464);
static_assert(offsetof(GBCoreState, frame_cycles) == 472);
static_assert(offsetof(GBCoreState, last_sync_cycles) == 476);
static_assert(offsetof(GBCoreState, run_budget) == 480);
static_assert(offsetof(GBCoreState, run_budget_start) == 484);
static_assert(offsetof(GBCoreState, frame_done) == 488);
static_assert(offsetof(GBCoreState, lcd_off) == 489);
static_assert(offsetof(GBCoreState, lcd_off_start_cycles) == 492);
static_assert(offsetof(GBCoreState, frame_lcd_transitions) == 504);
static_assert(offsetof(GBCoreState, frame_lcd_spans) == 508);
static_assert(offsetof(GBCoreState, last_lcd_off_span) == 512);
static_assert(offsetof(GBCoreState, total_lcd_off_cycles) == 520);
static_assert(offsetof(GBCoreState, total_lcd_spans) == 536);
static_assert(offsetof(GBCoreState, frame_fallbacks) == 544);
static_assert(offsetof(GBCoreState, dispatch_fallbacks) == 552);
static_assert(offsetof(GBCoreState, interpreter_entries) == 560);
static_assert(offsetof(GBCoreState, frame_interpreter_cycles) == 592);
static_assert(offsetof(GBCoreState, coverage_gap_address) == 600);
static_assert(offsetof(GBCoreState, hotspots) == 608);
static_assert(offsetof(GBCoreState, completed_frames) == 1248);

bool gb_context_save_state_file(GBContext* ctx, const char* path);
bool gb_context_load_state_file(GBContext* ctx, const char* path);

// 64-bit FNV-1a with this format's own offset basis.
u64 gbrt_state_rom_hash(const u8* data, u64 size);
// Capture takes the context as const, so bringing lagging units up to date is a step for before
// this call. A field added to GBCoreState needs handling in both this function and the restore.
void gbrt_capture_core_state(const GBContext* ctx, GBCoreState* out);
// Writes the core block back into the context, the configuration whole but for
// the run's clock-time override, which a state never brings in.
void gbrt_restore_core_state(GBContext* ctx, const GBCoreState* in);

// The whole file as it would be written: false (with nothing built) when the
// context cannot be saved. Brings the lazily advanced units up to date first.
bool gbrt_build_state_image(GBContext* ctx, std::string* out);
// The load from bytes instead of a file, with the same checks and messages; name
// stands for the path in them.
bool gbrt_load_state_from_memory(GBContext* ctx, const u8* data, size_t size, const char* name);

// One-shot test fault for the state file's staged write (as the battery
// transaction's faults 1, 3 and 4); no operation of this build sets it.
extern int gbrt_state_write_test_fault;
