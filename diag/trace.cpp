// Placeholder bodies for the trace loggers until they are written.
#include "diag/trace.h"

u8 gbrt_ppu_trace_config_loaded = 0;
char* gbrt_ppu_trace_filename = nullptr;
u64 gbrt_ppu_trace_start_frame = 0;
u64 gbrt_ppu_trace_end_frame = 0;

void gbrt_load_ppu_trace_config() {}
void gbrt_open_trace_files(GBContext*) {}
void gbrt_close_trace_files(GBContext*) {}
void gbrt_log_trace(GBContext*, u16, u16) {}
void gbrt_log_ppu_scanline(GBContext*, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8, u8) {}
void gbrt_log_ppu_register_write(GBContext*, u16, u8, u8, u8, u8) {}
void gbrt_log_oam_snapshot(GBContext*, const char*) {}
void gbrt_log_stat_irq_check(GBContext*, const char*, u8, u8, u8, u8, u8, u8, u8, u8) {}
void gbrt_log_stat_irq_request(GBContext*, const char*, u8, u8, u8, u8, u8, u8) {}
void gbrt_log_interrupt_service(GBContext*, const char*, u16, u8, u8, u8, u16, u16) {}
void gbrt_log_vram_write(GBContext*, u16, u8, bool, const char*) {}
void gbrt_log_oam_write(GBContext*, u16, u8, bool, const char*) {}
void gbrt_log_dma_start(GBContext*, u8) {}

