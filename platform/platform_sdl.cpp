// Host layer lifecycle: start, bind a context, poll and route events, stop.
#include "platform/platform_sdl.h"

#include <cstdio>
#include <cstring>

#include "core/callbacks.h"
#include "core/context.h"
#include "core/switches.h"
#include "platform/audio_output.h"
#include "platform/controller.h"
#include "platform/host.h"
#include "platform/imgui_compat.h"
#include "platform/input.h"
#include "platform/input_script.h"
#include "platform/menu.h"
#include "platform/pacing.h"
#include "platform/persistence.h"
#include "platform/preferences.h"
#include "platform/video.h"

// Starts SDL, the window, the renderer and Dear ImGui, routes events while the game runs, and
// takes everything down again. The expected order is gb_platform_set_benchmark_mode if wanted,
// gb_platform_init, gb_platform_register_context, then repeated gb_platform_poll_events until it
// returns false, and gb_platform_shutdown. Each polled event goes to ImGui and then to
// handle_runtime_event, which deals with system events first and input second. In benchmark mode
// there is no window and no event is polled, but scripted input still advances. The globals here
// are shared with the other platform modules.
bool g_benchmark_mode = false;
// This and the two handles below are null while the object does not exist, which includes the
// whole of a benchmark run.
SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;
GBContext* g_registered_ctx = nullptr;
// While this is set, gb_platform_poll_events does not return to the caller but waits for events.
bool g_app_suspended = false;
// Raised by render reset events and on return from the background; init and shutdown clear it.
bool g_renderer_reset_pending = false;
i32 g_exit_action = 0;
bool g_smooth_lcd_transitions = true;
bool g_launcher_return_enabled = false;

namespace {

// Stops the audio thread before the process ends at the instruction limit.
void stop_audio_before_exit() { close_audio_output_device(); }

// The order matters: destroying a renderer also frees its textures, and the renderer draws into
// the window, so each object goes before the one it depends on. Nulling the pointers lets this run
// after a partial start or a second time.
void destroy_video_objects() {
    if (g_texture != nullptr) SDL_DestroyTexture(g_texture);
    g_texture = nullptr;
    if (g_renderer != nullptr) SDL_DestroyRenderer(g_renderer);
    g_renderer = nullptr;
    if (g_window != nullptr) SDL_DestroyWindow(g_window);
    g_window = nullptr;
}

// Without a context, as in benchmark mode, there is nothing to do. The backends keep their data
// with the context and use the renderer, so they go first, and callers must run this before
// destroy_video_objects.
void shutdown_imgui() {
    if (ImGui::GetCurrentContext() == nullptr) return;
    imgui_compat::shutdown_renderer_backend();
    imgui_compat::shutdown_platform_backend();
    ImGui::DestroyContext();
}

// Returns true on every path, so no key ends the program. The fixed shortcuts are tested first and
// the rest goes to the key bindings.
bool handle_key_event(const SDL_KeyboardEvent& key, GBContext* ctx, u8 p1) {
    const SDL_Scancode sc = key.keysym.scancode;
    const bool fresh_down = key.type == SDL_KEYDOWN && key.repeat == 0;
    // Only a fresh press with Alt is taken. Plain Return and every release of Return go on to the
    // bindings, so a bound Return key can still be let go.
    if (sc == SDL_SCANCODE_RETURN && fresh_down && (key.keysym.mod & KMOD_ALT) != 0) {
        set_fullscreen_enabled(!g_fullscreen);
        return true;
    }
    // Repeats and releases are swallowed as well: holding the key toggles the menu once, and
    // neither key reaches the bindings.
    if (sc == SDL_SCANCODE_ESCAPE || sc == SDL_SCANCODE_AC_BACK) {
        if (fresh_down) g_show_menu = !g_show_menu;
        return true;
    }
    if (sc == SDL_SCANCODE_F2 || sc == SDL_SCANCODE_F3) {
        if (fresh_down && ctx != nullptr) {
            send_port_input_event(ctx, sc == SDL_SCANCODE_F2 ? GB_PORT_CODE_TOGGLE_PANEL : GB_PORT_CODE_F3);
        }
        return true;
    }
    handle_key_binding_event(ctx, key, p1);
    return true;
}

// ImGui sees the event first but does not hold it back; the runtime handler gets it in any case.
bool process_pending_event(const SDL_Event& event, GBContext* ctx) {
    if (ImGui::GetCurrentContext() != nullptr) imgui_compat::process_event(event);
    return handle_runtime_event(event, ctx);
}

}  // namespace

// Keeps the scale within 1..8: 0 becomes 1 and 12 becomes 8.
int clamp_window_scale(int scale) { return scale < 1 ? 1 : (scale > 8 ? 8 : scale); }

// The comparison is exact, so "True" or "1 " counts as off.
bool benchmark_env_value_enabled(const char* value) {
    if (value == nullptr) return false;
    static const char* const words[] = {"1", "true", "TRUE", "yes", "YES", "ON", "on"};
    for (const char* word : words) {
        if (std::strcmp(value, word) == 0) return true;
    }
    return false;
}

void gb_platform_set_benchmark_mode(bool on) { g_benchmark_mode = on; }

bool gb_platform_init(int scale) {
    // The environment can only turn benchmark mode on; it does not override a mode that was
    // already set.
    if (!g_benchmark_mode) g_benchmark_mode = benchmark_env_value_enabled(SDL_getenv("CORVANE_BENCHMARK"));

    // With the 160 by 144 Game Boy screen, a scale of 3 gives a window of 480 by 432.
    g_scale = clamp_window_scale(scale);
    g_windowed_width = g_scale * GB_SCREEN_WIDTH;
    g_windowed_height = g_scale * GB_SCREEN_HEIGHT;
    g_game_viewport = SDL_Rect{0, 0, g_windowed_width, g_windowed_height};

    g_exit_action = 0;
    // Joypad bytes are active low, so 0xFF means nothing is pressed. Manual and scripted input
    // must both be reset before update_effective_joypad_state runs below, or presses from an
    // earlier run would carry over.
    g_manual_joypad_dpad = 0xFF;
    g_manual_joypad_buttons = 0xFF;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    g_fullscreen = false;
    g_app_suspended = false;
    g_renderer_reset_pending = false;
    g_show_overlay = false;
    g_max_speed_mode = false;
    g_port_input_captured = false;
    cancel_binding_capture();
    update_effective_joypad_state();
    reset_video_counters();
    gbrt_register_before_exit_hook(stop_audio_before_exit);

    if (g_benchmark_mode) {
        // The final 0 keeps a driver the user has already chosen in the environment. Only SDL's
        // timer is started, so this path opens no window and no audio device.
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 0);
        if (SDL_Init(SDL_INIT_TIMER) != 0) {
            std::fprintf(stderr, "[SDL] SDL_Init failed in benchmark mode: %s\n", SDL_GetError());
            return false;
        }
        load_runtime_preferences();
        return true;
    }

    std::fprintf(stderr, "[SDL] Initializing SDL...\n");
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // Preferences are loaded after the resets above, which would otherwise overwrite them, and
    // before the audio device and window are opened.
    load_runtime_preferences();
    std::fprintf(stderr, "[SDL] SDL initialized.\n");
    clear_controller_state();
    open_first_available_controller();
    refresh_audio_output_devices();
    reopen_audio_output_device(false);

    std::fprintf(stderr, "[SDL] Creating window...\n");
    Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    // Desktop fullscreen takes the size of the desktop; the windowed size is kept in its own
    // globals for the way back.
    if (g_fullscreen) flags = SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_SHOWN;
    g_window = SDL_CreateWindow("Corvane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g_windowed_width,
                                g_windowed_height, flags);
    if (g_window == nullptr) {
        std::fprintf(stderr, "[SDL] SDL_CreateWindow failed: %s\n", SDL_GetError());
        SDL_Quit();
        return false;
    }
    std::fprintf(stderr, "[SDL] Window created.\n");
    SDL_SetWindowMinimumSize(g_window, GB_SCREEN_WIDTH, GB_SCREEN_HEIGHT);

    std::fprintf(stderr, "[SDL] Creating renderer...\n");
    // A machine without usable hardware rendering gets the software renderer; only when both fail
    // does the start fail.
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_ACCELERATED);
    if (g_renderer == nullptr) {
        std::fprintf(stderr, "[SDL] Hardware renderer failed, trying software fallback...\n");
        g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (g_renderer == nullptr) {
        std::fprintf(stderr, "[SDL] SDL_CreateRenderer failed: %s\n", SDL_GetError());
        destroy_video_objects();
        SDL_Quit();
        return false;
    }

    update_render_filter();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // The menu and overlay keep no window settings: no imgui.ini in the working folder.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    imgui_compat::init_platform_backend(g_window, g_renderer);
    imgui_compat::init_renderer_backend(g_renderer);

    // ImGui is already attached to the renderer here, so a failure must shut it down before the
    // renderer is destroyed.
    if (!recreate_streaming_texture()) {
        shutdown_imgui();
        destroy_video_objects();
        SDL_Quit();
        return false;
    }
    // Replaces the viewport computed from the scale, since the real window may have another size,
    // for instance in fullscreen.
    update_game_viewport();
    return true;
}

// The braces zero the structure, so a callback not assigned here is null. The context is
// remembered but not owned: shutdown forgets the pointer without freeing it.
void gb_platform_register_context(GBContext* ctx) {
    g_registered_ctx = ctx;
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = on_audio_sample;
    callbacks.load_battery_ram = sdl_load_battery_ram;
    callbacks.save_battery_ram = sdl_save_battery_ram;
    callbacks.load_rtc_data = sdl_load_rtc_data;
    callbacks.save_rtc_data = sdl_save_rtc_data;
    gb_set_platform_callbacks(ctx, &callbacks);
}

// False means the program should quit; the script and the recording are then not advanced for this
// poll.
bool gb_platform_poll_events(GBContext* ctx) {
    if (!g_benchmark_mode) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            if (!process_pending_event(event, ctx)) return false;
        }
        // Blocks instead of spinning while the app is in the background, so the guest stands
        // still. Events are still handled, because one of them must clear the flag or ask to quit.
        // A failed wait leaves the loop.
        while (g_app_suspended) {
            if (SDL_WaitEvent(&event) == 0) break;
            if (!process_pending_event(event, ctx)) return false;
        }
    }
    // Runs after the events, so this poll's live input is already in, and before the recording
    // step.
    evaluate_input_script(ctx);
    advance_input_recording(ctx);
    return true;
}

// Returns false only for a quit request or the closing of the main window. The first switch
// handles system events even while a binding capture waits; what it does not know falls through to
// the input handling below.
bool handle_runtime_event(const SDL_Event& event, GBContext* ctx) {
    // Without a context the joypad register counts as 0xFF, where neither button group is
    // selected, as the select bits are active low.
    const u8 p1 = (ctx != nullptr && ctx->io != nullptr) ? ctx->io[GB_IO_P1] : 0xFF;
    switch (event.type) {
        case SDL_QUIT:
            return false;
        case SDL_APP_WILLENTERBACKGROUND:
            if (!g_app_suspended) {
                g_app_suspended = true;
                refresh_audio_device_pause_state();
            }
            return true;
        case SDL_APP_DIDENTERFOREGROUND:
            set_app_suspended(false);
            return true;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                // A close event for some other window is ignored.
                if (g_window == nullptr || event.window.windowID == SDL_GetWindowID(g_window)) return false;
            } else if (event.window.event == SDL_WINDOWEVENT_RESIZED ||
                       event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                // In fullscreen the reported size is that of the desktop; storing it would lose
                // the size to return to.
                if (!g_fullscreen) {
                    g_windowed_width = event.window.data1;
                    g_windowed_height = event.window.data2;
                }
                update_game_viewport();
            }
            return true;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            g_renderer_reset_pending = true;
            recreate_streaming_texture();
            return true;
        case SDL_CONTROLLERDEVICEADDED:
            // For an added controller SDL passes a device index, while the removed and remapped
            // events carry an instance id. The two numbers are not interchangeable, hence the
            // different calls. A second controller is ignored while one is open.
            if (g_controller == nullptr) open_controller_index(event.cdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (event.cdevice.which == active_controller_instance_id()) {
                // The state is cleared first, so that another attached controller can take the
                // place of the one that left.
                clear_controller_state();
                open_first_available_controller();
            }
            return true;
        case SDL_CONTROLLERDEVICEREMAPPED:
            if (event.cdevice.which == active_controller_instance_id()) refresh_controller_profile();
            return true;
        case SDL_AUDIODEVICEADDED:
            // A nonzero iscapture marks a recording device such as a microphone, which does not
            // concern the output list.
            if (event.adevice.iscapture == 0) refresh_audio_output_devices();
            return true;
        case SDL_AUDIODEVICEREMOVED:
            if (event.adevice.iscapture == 0) {
                refresh_audio_output_devices();
                // Only the loss of the device in use causes a reopen; 0 means that none is open.
                if (g_audio_device != 0 && event.adevice.which == g_audio_device) reopen_audio_output_device(true);
            }
            return true;
        default:
            break;
    }

    if (g_binding_capture_active) {
        // Presses complete or cancel the capture and reach nothing else; releases
        // still reach the bindings, so that a key, button or stick let go while
        // the capture waits does not stay held in the game.
        handle_binding_capture_event(event);
        switch (event.type) {
            case SDL_KEYUP:
                return handle_key_event(event.key, ctx, p1);
            case SDL_CONTROLLERBUTTONUP:
                // The guide button toggles the menu and is kept from the bindings in normal play,
                // so its release is dropped here too.
                if (event.cbutton.button != SDL_CONTROLLER_BUTTON_GUIDE) {
                    handle_controller_button_event(ctx, event.cbutton, p1);
                }
                return true;
            case SDL_CONTROLLERAXISMOTION:
                handle_controller_axis_release(ctx, event.caxis, p1);
                return true;
            default:
                return true;
        }
    }
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return handle_key_event(event.key, ctx, p1);
        case SDL_CONTROLLERAXISMOTION:
            handle_controller_axis_event(ctx, event.caxis, p1);
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (event.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
                // Only the press toggles; the release is consumed, or the menu would close again
                // as the button comes up.
                if (event.type == SDL_CONTROLLERBUTTONDOWN) g_show_menu = !g_show_menu;
                return true;
            }
            handle_controller_button_event(ctx, event.cbutton, p1);
            return true;
        default:
            return true;
    }
}

void set_app_suspended(bool on) {
    // A foreground event without an earlier background event changes nothing.
    if (on == g_app_suspended) return;
    g_app_suspended = on;
    refresh_audio_device_pause_state();
    // The display may have changed in the meantime, so the viewport is recomputed and a renderer
    // reset is requested.
    if (!on) {
        if (g_window != nullptr) update_game_viewport();
        g_renderer_reset_pending = true;
    }
}

// The recording and the audio device are closed first, ImGui goes before the renderer it uses, and
// SDL_Quit comes last because the steps before it still call SDL.
void gb_platform_shutdown() {
    close_input_record_file();
    close_audio_output_device();
    g_audio_output_devices.clear();
    clear_port_frame();
    clear_controller_state();
    cancel_binding_capture();
    shutdown_imgui();
    destroy_video_objects();
    g_registered_ctx = nullptr;
    g_app_suspended = false;
    g_renderer_reset_pending = false;
    SDL_Quit();
}

// Shutdown leaves the value alone and only the next init sets it to 0, so it can still be read
// after gb_platform_shutdown.
int gb_platform_get_exit_action() { return static_cast<int>(g_exit_action); }

bool gb_platform_get_smooth_lcd_transitions() { return g_smooth_lcd_transitions; }

void gb_platform_set_smooth_lcd_transitions(bool on) { g_smooth_lcd_transitions = on; }
