// The per-user preferences file "runtime_prefs.ini": audio settings, the active
// save-state slot and the binding slots.
#pragma once

#include <string>

void load_runtime_preferences();
void save_runtime_preferences();
std::string runtime_preferences_path();
