// The binary save-state file ("GBSV").
#pragma once

struct GBContext;

bool gb_context_save_state_file(GBContext* ctx, const char* path);
bool gb_context_load_state_file(GBContext* ctx, const char* path);
