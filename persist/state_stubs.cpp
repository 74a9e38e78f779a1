// Placeholder bodies for save-state files and the JSON dump until their module
// lands: nothing is written or read, and every call reports failure.
#include "persist/state_file.h"
#include "persist/state_json.h"

bool gb_context_save_state_file(GBContext*, const char*) { return false; }
bool gb_context_load_state_file(GBContext*, const char*) { return false; }
bool gb_context_write_state_json(GBContext*, const char*) { return false; }
