// OAM access rules of the picture unit and LCD on/off transition accounting.
#pragma once

#include <cstddef>

#include "core/types.h"

struct GBContext;

// --log-lcd-transitions / --debug-performance: print the "[LCD]" lines (0 by default).
extern u8 gbrt_log_lcd_transitions;

bool gb_ppu_blocks_cpu_oam_write(GBContext* ctx);
bool gbrt_dmg_accessed_oam_row(GBContext* ctx, size_t* row);
void gbrt_note_lcd_transition(GBContext* ctx, bool on, u8 old_lcdc, u8 new_lcdc, u8 ly, u8 mode);
