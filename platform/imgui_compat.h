// The one place that knows which Dear ImGui release is installed. Releases from
// 1.87 on name the backends imgui_impl_sdl2 and imgui_impl_sdlrenderer2 and give
// the platform backend the renderer; 1.86 (Debian 12) names them imgui_impl_sdl
// and imgui_impl_sdlrenderer and takes the window alone.
#pragma once

#include <SDL.h>

#include "imgui.h"

#if __has_include("imgui_impl_sdlrenderer2.h")
#include "imgui_impl_sdl2.h"
#include "imgui_impl_sdlrenderer2.h"
#define CORVANE_IMGUI_RENDERER(name) ImGui_ImplSDLRenderer2_##name
#define CORVANE_IMGUI_PLATFORM_TAKES_RENDERER 1
#else
#include "imgui_impl_sdl.h"
#include "imgui_impl_sdlrenderer.h"
#define CORVANE_IMGUI_RENDERER(name) ImGui_ImplSDLRenderer_##name
#define CORVANE_IMGUI_PLATFORM_TAKES_RENDERER 0
#endif

namespace imgui_compat {

inline bool init_platform_backend(SDL_Window* window, SDL_Renderer* renderer) {
#if CORVANE_IMGUI_PLATFORM_TAKES_RENDERER
    return ImGui_ImplSDL2_InitForSDLRenderer(window, renderer);
#else
    (void)renderer;
    return ImGui_ImplSDL2_InitForSDLRenderer(window);
#endif
}

inline bool init_renderer_backend(SDL_Renderer* renderer) { return CORVANE_IMGUI_RENDERER(Init)(renderer); }
inline void shutdown_renderer_backend() { CORVANE_IMGUI_RENDERER(Shutdown)(); }
inline void shutdown_platform_backend() { ImGui_ImplSDL2_Shutdown(); }

// Starts a frame: renderer backend, platform backend, then the core.
inline void new_frame() {
    CORVANE_IMGUI_RENDERER(NewFrame)();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

inline void render_draw_data() {
    ImGui::Render();
    CORVANE_IMGUI_RENDERER(RenderDrawData)(ImGui::GetDrawData());
}

inline bool process_event(const SDL_Event& event) { return ImGui_ImplSDL2_ProcessEvent(&event); }

}  // namespace imgui_compat
