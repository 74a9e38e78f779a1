// Entry-trace and picture-trace files and their line loggers.
#pragma once

#include "core/types.h"

struct GBContext;

// Picture-trace settings, read from the environment once per process.
extern u8 gbrt_ppu_trace_config_loaded;
extern char* gbrt_ppu_trace_filename;
extern u64 gbrt_ppu_trace_start_frame;
extern u64 gbrt_ppu_trace_end_frame;

void gbrt_load_ppu_trace_config();            // once per process, at the first context creation
// At every context creation. A file name that another live context already has
// open is not opened again: the contexts share that one handle, which is closed
// when its last user is destroyed (gbrt_close_trace_files).
void gbrt_open_trace_files(GBContext* ctx);
void gbrt_close_trace_files(GBContext* ctx);  // at context destruction

void gbrt_log_trace(GBContext* ctx, u16 bank, u16 address);
void gbrt_log_ppu_scanline(GBContext* ctx, u8 ly, u8 mode, u8 lcdc, u8 stat, u8 scx, u8 scy, u8 wx,
                           u8 wy, u8 bgp, u8 obp0, u8 obp1, u8 window_line, u8 window_triggered);
void gbrt_log_ppu_register_write(GBContext* ctx, u16 address, u8 old_value, u8 new_value, u8 ly,
                                 u8 mode);
void gbrt_log_oam_snapshot(GBContext* ctx, const char* reason);
void gbrt_log_stat_irq_check(GBContext* ctx, const char* reason, u8 ly, u8 mode, u8 stat, u8 state,
                             u8 enable, u8 active, u8 previous_line, u8 line);
void gbrt_log_stat_irq_request(GBContext* ctx, const char* reason, u8 ly, u8 mode, u8 stat,
                               u8 active, u8 if_before, u8 if_after);
void gbrt_log_interrupt_service(GBContext* ctx, const char* name, u16 vector, u8 if_before, u8 ie,
                                u8 bit, u16 pc, u16 sp);
void gbrt_log_vram_write(GBContext* ctx, u16 address, u8 value, bool accepted, const char* reason);
void gbrt_log_oam_write(GBContext* ctx, u16 address, u8 value, bool accepted, const char* reason);
void gbrt_log_dma_start(GBContext* ctx, u8 source_page);

// The interpreter's notice of an opcode the SM83 does not define, one line per
// execution for the first 100 of the process; then one line saying that further
// ones are suppressed, and their total when the process ends.
void gbrt_log_unused_opcode(u16 address, u8 opcode);
