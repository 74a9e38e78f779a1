// The dispatch loop between the run loop and the translated code.
#pragma once

#include "core/types.h"

struct GBContext;

void gb_dispatch(GBContext* ctx, u16 pc);
void gbrt_set_trace_file(const char* name);
extern char* gbrt_trace_filename;
