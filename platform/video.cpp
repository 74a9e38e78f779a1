// Video output: the guest frame goes into a streaming texture, recoloured when a
// monochrome palette is chosen, and is drawn into the game viewport under the menu.
#include "platform/video.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "platform/host.h"
#include "platform/imgui_compat.h"
#include "platform/menu.h"
#include "platform/screenshot.h"

// Turns guest frames into window pictures and keeps the display settings, counters and timings as
// globals. The public presentation calls meet in render_frame_internal, which counts, stores and
// dumps the frame first, and only then uploads it to the texture, draws it with the menu on top
// and presents it. Repaints between guest frames reuse the stored copy. Drawing relies on a cached
// viewport and an existing texture, so changes of window size or scaling mode must be followed by
// update_game_viewport, and a lost texture is rebuilt on the next presentation.
i32 g_render_scaling_mode = 0;
const char* const g_render_scaling_mode_names[4] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill",
                                                     "Stretch"};
i32 g_render_filter_mode = 0;
const char* const g_render_filter_names[2] = {"Nearest", "Linear"};
i32 g_scale = 5;
const char* const g_scale_names[8] = {"1x (160x144)", "2x (320x288)",  "3x (480x432)",
                                      "4x (640x576)", "5x (800x720)",  "6x (960x864)",
                                      "7x (1120x1008)", "8x (1280x1152)"};
// The size to return to when fullscreen ends; the defaults are 160x144 at scale 5.
i32 g_windowed_width = 800;
i32 g_windowed_height = 720;
bool g_fullscreen = false;
SDL_Rect g_game_viewport = {0, 0, 800, 720};
bool g_vsync = false;
i32 g_palette_idx = 0;
const char* const g_palette_names[3] = {"Original (Green)", "Black & White (Pocket)", "Amber (Plasma)"};
// One row per palette, lightest shade first. Row 0 also serves as the lookup key in recolor_pixel,
// so its values must match the shades being replaced.
const u32 g_palettes[3][4] = {
    {0xFFE0F8D0u, 0xFF88C070u, 0xFF346856u, 0xFF081820u},
    {0xFFFFFFFFu, 0xFFAAAAAAu, 0xFF555555u, 0xFF000000u},
    {0xFFFFB000u, 0xFFCB4F0Eu, 0xFF800000u, 0xFF330000u},
};
// Advances only for new guest frames, whereas g_present_count also counts repaints.
u64 g_frame_count = 0;
u64 g_present_count = 0;
// Meaningful only while g_last_guest_framebuffer_valid is set.
u32 g_last_guest_framebuffer[GB_SCREEN_PIXELS];
bool g_last_guest_framebuffer_valid = false;
GBPlatformTimingInfo g_last_timing = {};
double g_timing_render_total = 0.0;
double g_timing_vsync_total = 0.0;
u64 g_timing_frame_count = 0;

namespace {

u32 g_lcd_off_framebuffer[GB_SCREEN_PIXELS];
bool g_lcd_off_framebuffer_initialized = false;

// Leaves vsync_ms and cycles alone, because they describe pacing rather than a presentation.
void clear_presentation_timing() {
    g_last_timing.upload_ms = 0.0;
    g_last_timing.compose_ms = 0.0;
    g_last_timing.present_ms = 0.0;
    g_last_timing.render_ms = 0.0;
}

// Limits how often the title changes: every 60th guest frame, or every 30th presentation when that
// one is a repaint. Before any guest frame, presentation 90 shows "Starting... (3)".
void update_window_title(bool new_guest_frame) {
    if (g_window == nullptr) return;
    char title[96];
    if (new_guest_frame) {
        if (g_frame_count % 60 != 0) return;
        std::snprintf(title, sizeof(title), "Corvane - Frame %llu",
                      static_cast<unsigned long long>(g_frame_count));
    } else {
        if (g_present_count % 30 != 0) return;
        if (g_frame_count == 0) {
            std::snprintf(title, sizeof(title), "Corvane - Starting... (%llu)",
                          static_cast<unsigned long long>(g_present_count / 30));
        } else {
            std::snprintf(title, sizeof(title), "Corvane - Frame %llu (Working...)",
                          static_cast<unsigned long long>(g_frame_count));
        }
    }
    SDL_SetWindowTitle(g_window, title);
}

void upload_frame(const u32* frame) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(g_texture, nullptr, &pixels, &pitch) != 0) return;
    for (int y = 0; y < GB_SCREEN_HEIGHT; ++y) {
        // The texture's rows may be longer than the 640 bytes of a guest row, so each one is
        // located by the pitch instead of copying the frame as one block.
        u32* row = reinterpret_cast<u32*>(static_cast<u8*>(pixels) + static_cast<size_t>(y) * pitch);
        const u32* source = frame + y * GB_SCREEN_WIDTH;
        if (g_palette_idx == 0) {
            std::memcpy(row, source, GB_SCREEN_WIDTH * sizeof(u32));
        } else {
            for (int x = 0; x < GB_SCREEN_WIDTH; ++x) row[x] = recolor_pixel(source[x], g_palette_idx);
        }
    }
    SDL_UnlockTexture(g_texture);
}

}  // namespace

double platform_now_ms() {
    const u64 frequency = SDL_GetPerformanceFrequency();
    if (frequency == 0) return 0.0;
    return static_cast<double>(SDL_GetPerformanceCounter()) * 1000.0 / static_cast<double>(frequency);
}

namespace {

// The ARGB colour the picture unit's frame holds for an RGB555 colour: each 5-bit
// channel v becomes v x 255 / 31.
constexpr u32 argb_of_rgb555(u16 c) {
    // Red sits in the low bits. For 0x67DC the channels are 28, 30 and 25, which scale with
    // truncation to 230, 246 and 205, giving 0xFFE6F6CD.
    const u32 r = (c & 0x1Fu) * 255u / 31u;
    const u32 g = ((c >> 5) & 0x1Fu) * 255u / 31u;
    const u32 b = ((c >> 10) & 0x1Fu) * 255u / 31u;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// The four monochrome shades as the picture unit draws them (lightest first), so
// that a recolouring palette reaches the pictures of monochrome games too, not only
// the LCD-off picture, which is drawn in palette 0's shades.
constexpr u32 kMonochromeShades[4] = {argb_of_rgb555(0x67DC), argb_of_rgb555(0x32EE), argb_of_rgb555(0x2A66),
                                      argb_of_rgb555(0x0841)};

}  // namespace

// The match is exact, alpha included, and other colours pass through unchanged, as do all pixels
// for palette 0 or an unknown palette. With palette 1, 0xFFE6F6CD becomes white.
u32 recolor_pixel(u32 pixel, int palette) {
    if (palette <= 0 || palette > 2) return pixel;
    for (int shade = 0; shade < 4; ++shade) {
        if (pixel == g_palettes[0][shade] || pixel == kMonochromeShades[shade]) return g_palettes[palette][shade];
    }
    return pixel;
}

// A 1000x700 window gives 640x576 at (180, 62) in mode 0, 778x700 at (111, 0) in mode 1 and
// 1000x900 at (0, -100) in mode 2. Other modes fill the window. Sizes of zero or less are replaced
// by the guest screen's.
SDL_Rect compute_game_viewport(int scaling_mode, int w, int h) {
    if (w <= 0) w = GB_SCREEN_WIDTH;
    if (h <= 0) h = GB_SCREEN_HEIGHT;
    int width = w;
    int height = h;
    if (scaling_mode == 0) {
        int k = std::min(w / GB_SCREEN_WIDTH, h / GB_SCREEN_HEIGHT);
        // A window smaller than the guest screen still gets scale 1, so the picture overhangs the
        // window instead of vanishing.
        if (k < 1) k = 1;
        width = GB_SCREEN_WIDTH * k;
        height = GB_SCREEN_HEIGHT * k;
    } else if (scaling_mode == 1 || scaling_mode == 2) {
        const double sx = w / 160.0;
        const double sy = h / 144.0;
        double s = scaling_mode == 1 ? std::min(sx, sy) : std::max(sx, sy);
        if (!(s > 0.0)) s = 1.0;
        width = static_cast<int>(std::trunc(160.0 * s + 0.5));
        height = static_cast<int>(std::trunc(144.0 * s + 0.5));
    }
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // Offsets turn negative when the picture is larger than the window, which crops it about
    // equally on both sides.
    return SDL_Rect{(w - width) / 2, (h - height) / 2, width, height};
}

namespace {

// Keeps a finished guest frame: with AVX2 a plain vector loop rather than the
// library copy, which takes the string-move instruction for a block this size;
// the attribute keeps the compiler from turning the loop back into that call.
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2"), gnu::optimize("no-tree-loop-distribute-patterns")]] void copy_guest_frame_avx2(
    const u32* frame) {
    // The loop moves 128 bytes per pass and has no code for a remainder; the 92,160 bytes take
    // exactly 720 passes.
    static_assert(sizeof(g_last_guest_framebuffer) % 128 == 0);
    auto* dst = reinterpret_cast<__m256i*>(g_last_guest_framebuffer);
    const auto* src = reinterpret_cast<const __m256i*>(frame);
    for (size_t i = 0; i < sizeof(g_last_guest_framebuffer) / 32; i += 4) {
        // Unaligned loads, because a u32 pointer does not promise 32-byte alignment.
        const __m256i a = _mm256_loadu_si256(src + i);
        const __m256i b = _mm256_loadu_si256(src + i + 1);
        const __m256i c = _mm256_loadu_si256(src + i + 2);
        const __m256i d = _mm256_loadu_si256(src + i + 3);
        _mm256_storeu_si256(dst + i, a);
        _mm256_storeu_si256(dst + i + 1, b);
        _mm256_storeu_si256(dst + i + 2, c);
        _mm256_storeu_si256(dst + i + 3, d);
    }
}

// Evaluated once during static initialisation, with the CPU data set up before it is queried. The
// AVX2 routine must be entered only behind this flag, as a processor without those instructions
// would fault.
const bool kHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
#endif

void copy_guest_frame(const u32* frame) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHasAvx2) {
        copy_guest_frame_avx2(frame);
        return;
    }
#endif
    std::memcpy(g_last_guest_framebuffer, frame, sizeof(g_last_guest_framebuffer));
}

}  // namespace

void reset_video_counters() {
    g_frame_count = 0;
    g_present_count = 0;
    // Clearing the flag is enough to retire the stored frame; its pixels are not read again until
    // a new one replaces them.
    g_last_guest_framebuffer_valid = false;
    std::memset(&g_last_timing, 0, sizeof(g_last_timing));
}

// A null frame counts as nothing. Otherwise counting, storing and dumping come before the early
// return, so they also work in benchmark mode or without a renderer.
void render_frame_internal(const u32* frame, bool new_guest_frame) {
    if (frame == nullptr) return;
    ++g_present_count;
    if (new_guest_frame) {
        ++g_frame_count;
        // The LCD-off path can pass the stored buffer itself, which needs no copy and must not
        // reach memcpy as both source and destination.
        if (frame != g_last_guest_framebuffer) copy_guest_frame(frame);
        g_last_guest_framebuffer_valid = true;
        // The counter has already advanced, so the first guest frame after a reset is number 1.
        take_guest_frame_dump(frame, g_frame_count);
    }
    // A repaint carries the number of the latest guest frame, or 0 before the first.
    take_present_dump(frame, g_frame_count, g_present_count);

    // The order of the tests matters: the texture is rebuilt only when drawing is possible at all.
    // If that fails, the frame is skipped, its timings read zero, and the next presentation tries
    // again.
    if (g_benchmark_mode || g_app_suspended || g_renderer == nullptr ||
        ((g_texture == nullptr || g_renderer_reset_pending) && !recreate_streaming_texture())) {
        clear_presentation_timing();
        return;
    }

    // Taken before the title update, so render_ms covers more than the three stages measured
    // below.
    const double t0 = platform_now_ms();
    update_window_title(new_guest_frame);

    const double t1 = platform_now_ms();
    upload_frame(frame);
    g_last_timing.upload_ms = platform_now_ms() - t1;

    const double t2 = platform_now_ms();
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
    // The guest picture is stretched to the viewport; whatever lies outside keeps the black of the
    // clear.
    SDL_RenderCopy(g_renderer, g_texture, nullptr, &g_game_viewport);
    if (ImGui::GetCurrentContext() != nullptr) {
        imgui_compat::new_frame();
        draw_menu_overlay_and_port_panel();
        imgui_compat::render_draw_data();
    }
    g_last_timing.compose_ms = platform_now_ms() - t2;

    const double t3 = platform_now_ms();
    SDL_RenderPresent(g_renderer);
    g_last_timing.present_ms = platform_now_ms() - t3;

    g_last_timing.render_ms = platform_now_ms() - t0;
    g_timing_render_total += g_last_timing.render_ms;
}

void gb_platform_render_frame(const u32* frame) { render_frame_internal(frame, true); }

// The stored guest frame takes precedence; the argument is shown only while there is none.
void gb_platform_present_framebuffer(const u32* frame) {
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : frame, false);
}

namespace {

// The LCD-off picture: the last guest frame, or the lightest shade before there was one.
const u32* lcd_off_picture() {
    if (g_last_guest_framebuffer_valid) return g_last_guest_framebuffer;
    // Filled on first use and not changed afterwards.
    if (!g_lcd_off_framebuffer_initialized) {
        for (u32& pixel : g_lcd_off_framebuffer) pixel = GB_LCD_OFF_COLOR;
        g_lcd_off_framebuffer_initialized = true;
    }
    return g_lcd_off_framebuffer;
}

}  // namespace

void gb_platform_render_lcd_off_frame() { render_frame_internal(lcd_off_picture(), false); }

// Before any guest frame, this stores the blank picture as the latest guest frame, so later
// repaints show it too.
void gb_platform_render_lcd_off_guest_frame() { render_frame_internal(lcd_off_picture(), true); }

void gb_platform_get_timing_info(GBPlatformTimingInfo* out) {
    if (out != nullptr) *out = g_last_timing;
}

// Without a window the viewport is the scale preset at the origin, for example 480x432 at scale 3.
void update_game_viewport() {
    if (g_window == nullptr) {
        g_game_viewport = SDL_Rect{0, 0, g_scale * GB_SCREEN_WIDTH, g_scale * GB_SCREEN_HEIGHT};
        return;
    }
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    g_game_viewport = compute_game_viewport(g_render_scaling_mode, w, h);
}

void set_fullscreen_enabled(bool on) {
    if (g_window == nullptr || on == g_fullscreen) return;
    if (on) {
        // Read before the switch, since afterwards the window reports its fullscreen size. The
        // flag changes only if SDL accepts the switch.
        SDL_GetWindowSize(g_window, &g_windowed_width, &g_windowed_height);
        if (SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) g_fullscreen = true;
    } else if (SDL_SetWindowFullscreen(g_window, 0) == 0) {
        g_fullscreen = false;
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

// In fullscreen only the remembered size changes, and it takes effect when fullscreen ends.
void apply_window_scale_preset() {
    g_windowed_width = g_scale * GB_SCREEN_WIDTH;
    g_windowed_height = g_scale * GB_SCREEN_HEIGHT;
    if (g_window != nullptr && !g_fullscreen) {
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

// The scale mode belongs to the texture, so it has to be applied again to each new one.
void update_render_filter() {
    if (g_renderer == nullptr || g_texture == nullptr) return;
    SDL_SetTextureScaleMode(g_texture, g_render_filter_mode == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

// True also means that no texture is needed, as without a renderer or in benchmark mode.
bool recreate_streaming_texture() {
    if (g_renderer == nullptr || g_benchmark_mode) return true;
    if (g_texture != nullptr) {
        SDL_DestroyTexture(g_texture);
        // Cleared so that a failed creation leaves no dangling pointer; a null texture is what
        // triggers the next attempt.
        g_texture = nullptr;
    }
    // The format matches the u32 ARGB frame pixels, which lets upload_frame copy rows directly,
    // and streaming access is what allows locking.
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                  GB_SCREEN_WIDTH, GB_SCREEN_HEIGHT);
    if (g_texture == nullptr) {
        std::fprintf(stderr, "[SDL] Failed to recreate texture: %s\n", SDL_GetError());
        return false;
    }
    update_render_filter();
    g_renderer_reset_pending = false;
    return true;
}
