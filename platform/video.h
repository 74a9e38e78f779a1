// Video output: streaming texture, recolouring palettes, scaling, full screen,
// window title and the presentation timing record.
#pragma once

#include <SDL.h>

#include "core/types.h"
#include "platform/platform_sdl.h"

constexpr int GB_SCREEN_WIDTH = 160;
constexpr int GB_SCREEN_HEIGHT = 144;
constexpr int GB_SCREEN_PIXELS = GB_SCREEN_WIDTH * GB_SCREEN_HEIGHT;
constexpr u32 GB_LCD_OFF_COLOR = 0xFFE0F8D0u;

extern i32 g_render_scaling_mode;  // index into g_render_scaling_mode_names
extern const char* const g_render_scaling_mode_names[4];
extern i32 g_render_filter_mode;   // 0 nearest, 1 linear
extern const char* const g_render_filter_names[2];
extern i32 g_scale;                // window-size preset 1..8
extern const char* const g_scale_names[8];
extern i32 g_windowed_width;
extern i32 g_windowed_height;
extern bool g_fullscreen;
extern SDL_Rect g_game_viewport;
extern bool g_vsync;
extern i32 g_palette_idx;
extern const char* const g_palette_names[3];
extern const u32 g_palettes[3][4];
extern u64 g_frame_count;          // guest frames presented since init
extern u64 g_present_count;        // presentations since init
extern u32 g_last_guest_framebuffer[GB_SCREEN_PIXELS];
extern bool g_last_guest_framebuffer_valid;
extern GBPlatformTimingInfo g_last_timing;
extern double g_timing_render_total;  // never reset
extern double g_timing_vsync_total;   // never reset
extern u64 g_timing_frame_count;      // never reset

// Milliseconds of SDL's performance counter (0 when its frequency reads 0).
double platform_now_ms();

// The picture's place in a window of w x h for a scaling mode.
SDL_Rect compute_game_viewport(int scaling_mode, int window_w, int window_h);
// Replaces the four shades of palette 0 by those of the chosen palette.
u32 recolor_pixel(u32 pixel, int palette);

void render_frame_internal(const u32* frame, bool new_guest_frame);
bool recreate_streaming_texture();
void update_render_filter();
void update_game_viewport();
void set_fullscreen_enabled(bool on);
void apply_window_scale_preset();
// Frame and present counters, last guest frame and timing record, as at init.
void reset_video_counters();
