// The JSON state dump.
#pragma once

struct GBContext;

// True when the whole text was written and the file closed cleanly; prints nothing.
bool gb_context_write_state_json(GBContext* ctx, const char* path);
