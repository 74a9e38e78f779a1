// The host layer: window, renderer, input, pacing, scripted input, frame dumps and
// persistence paths, as the program driver calls them. Everything runs on the main
// thread.
#pragma once

#include "core/types.h"

struct GBContext;

// Timing of the last presentation and the last pacing call, in milliseconds.
struct GBPlatformTimingInfo {
    double upload_ms;   // texture upload
    double compose_ms;  // clear, copy, menu or overlay
    double present_ms;  // the renderer's present
    double render_ms;   // the whole presentation
    double vsync_ms;    // the last pacing call
    u32 cycles;         // cycles passed to the last pacing call
};

// Lifecycle and events.
void gb_platform_set_benchmark_mode(bool on);
bool gb_platform_init(int scale);
void gb_platform_register_context(GBContext* ctx);
bool gb_platform_poll_events(GBContext* ctx);
void gb_platform_shutdown();
int gb_platform_get_exit_action();
bool gb_platform_get_smooth_lcd_transitions();
void gb_platform_set_smooth_lcd_transitions(bool on);

// Presentation.
void gb_platform_render_frame(const u32* frame);
void gb_platform_present_framebuffer(const u32* frame);
void gb_platform_render_lcd_off_frame();
// A guest frame that ended with the LCD off: counted and dumped like any new guest
// frame, showing the picture gb_platform_render_lcd_off_frame shows.
void gb_platform_render_lcd_off_guest_frame();
void gb_platform_get_timing_info(GBPlatformTimingInfo* out);

// Pacing: cycles of 0 count as one frame (70,224).
void gb_platform_vsync(u32 cycles);

// Scripted and recorded input.
bool gb_platform_set_input_script(const char* text);
void gb_platform_set_input_record_file(const char* path);

// Frame dumps.
void gb_platform_set_dump_frames(const char* list);
void gb_platform_set_dump_present_frames(const char* list);
void gb_platform_set_screenshot_prefix(const char* prefix);

// Folder of battery, clock and save-state slot files.
bool gb_platform_set_persistence_dir(const char* folder);
