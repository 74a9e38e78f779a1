// Host layer lifecycle state and event routing, shared by the host-layer files.
#pragma once

#include <SDL.h>

#include "core/types.h"

struct GBContext;

extern bool g_benchmark_mode;            // no window, sound device, event pumping or pacing wait
extern SDL_Window* g_window;
extern SDL_Renderer* g_renderer;
extern SDL_Texture* g_texture;
extern GBContext* g_registered_ctx;      // not owned
extern bool g_app_suspended;
extern bool g_renderer_reset_pending;
extern i32 g_exit_action;                // 0 quit, 1 return to launcher
extern bool g_smooth_lcd_transitions;
extern bool g_launcher_return_enabled;   // nothing sets it

// Scale preset clamped to 1..8.
int clamp_window_scale(int scale);
// True for the exact words that switch benchmark mode on through CORVANE_BENCHMARK.
bool benchmark_env_value_enabled(const char* value);

// Routes one SDL event; false means quit.
bool handle_runtime_event(const SDL_Event& event, GBContext* ctx);
void set_app_suspended(bool on);
