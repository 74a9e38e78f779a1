// The per-user preferences file "runtime_prefs.ini": audio settings, the active
// save-state slot and the binding slots.
#pragma once

#include <string>

#include "platform/input.h"

// Sets the defaults, then applies every usable line of the file.
void load_runtime_preferences();
// Rewrites the whole file through a staged write; a failure is reported on
// standard error and the settings stay in effect.
void save_runtime_preferences();
// The file in the per-user preference folder (created when missing), or in the
// working folder when there is none; empty when no path can be formed.
std::string runtime_preferences_path();
// A binding as the file writes it: "none", "key:N", "button:N", "axis:N:+", "axis:N:-".
std::string binding_to_config_value(GBInputBinding binding);
