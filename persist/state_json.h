// The JSON state dump.
#pragma once

struct GBContext;

// True when the whole text was written; prints nothing. A file is replaced
// through a stage, so a failed dump leaves what was at the path as it was; a
// device or FIFO at the path is written to and never removed.
bool gb_context_write_state_json(GBContext* ctx, const char* path);
