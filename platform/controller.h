// The one game controller the host layer uses, its label profile and the texts
// shown for bindings.
#pragma once

#include <string>

#include <SDL.h>

#include "platform/input.h"

extern SDL_GameController* g_controller;
extern std::string g_controller_name;
extern SDL_GameControllerType g_controller_type;
extern i32 g_controller_label_profile;  // 0 generic, 1 Xbox, 2 PlayStation, 3 Nintendo

bool open_controller_index(int device_index);
void open_first_available_controller();
void refresh_controller_profile();
void clear_controller_state();
SDL_JoystickID active_controller_instance_id();
const char* controller_type_name(SDL_GameControllerType type);
std::string binding_display_label(GBInputBinding binding);
bool string_contains_case_insensitive(const char* text, const char* keyword);
