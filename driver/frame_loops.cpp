// The interactive and benchmark frame loops.
#include "driver/frame_loops.h"

#include <cstdio>

#include <SDL.h>

#include "core/bus.h"
#include "core/context.h"
#include "core/run.h"
#include "core/switches.h"
#include "driver/serial_sink.h"
#include "platform/persistence.h"
#include "platform/platform_sdl.h"

bool g_driver_test_breakpoint_hit = false;

namespace {

unsigned long long ull(u64 value) { return static_cast<unsigned long long>(value); }

// A verdict that has been seen counts only when the settings ask for it; otherwise the run goes
// on.
bool verdict_ends_run(const GBLoopSettings& settings) {
    return settings.stop_on_serial_verdict && gbrt_serial_verdict_seen != 0;
}

double counter_ms(u64 counter, u64 frequency) {
    // A frequency of 0 gives 0 ms instead of a division by zero. 5,000,000 ticks at 1,000,000,000
    // per second give 5 ms.
    return frequency == 0 ? 0.0 : static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency);
}

// Bit 7 of LCDC is the LCD enable bit; both it and the context's own flag have to say that the LCD
// is on.
bool lcd_shows_picture(const GBContext* ctx) { return ctx->lcd_off == 0 && (ctx->io[GB_IO_LCDC] & 0x80) != 0; }

// Whether the next run-loop pass will perform an instruction (rather than sleep in
// HALT or STOP).
bool next_pass_runs_instruction(GBContext* ctx) {
    const bool pending = gb_pending_interrupts(ctx) != 0;
    if (ctx->stop_mode_active && !gb_stop_should_resume(ctx)) return false;
    // The caller has already dispatched any interrupt that was due, so one still pending here ends
    // HALT without its handler being entered.
    return !ctx->halted || pending;
}

u32 run_watching_breakpoint(GBContext* ctx, u32 budget) {
    const u32 start = ctx->cycles;
    // A budget of 0 or GB_NO_BUDGET sets no cycle limit; the loop then ends only with the frame or
    // at the breakpoint.
    const bool bounded = budget != 0 && budget != GB_NO_BUDGET;
    while (!ctx->frame_done && !(bounded && ctx->cycles - start >= budget)) {
        // An interrupt is dispatched first, so the instruction looked at is the
        // handler's first one (none before the instruction that follows an EI).
        if (gb_interrupt_due(ctx)) {
            gb_handle_interrupts(ctx);
            continue;
        }
        const bool runs = next_pass_runs_instruction(ctx);
        // The opcode is read before the run, while pc still points at it. A sleeping CPU is left
        // out, because the byte at pc would not be executed in this pass and would report a
        // breakpoint too early.
        const bool breakpoint = runs && gbrt_read8_impl(ctx, ctx->pc, false) == 0x40;
        // A budget of 1 is used up by a single instruction. Asleep, time moves on by 4 cycles, one
        // machine cycle, so that an interrupt can still arrive.
        gb_run_cycles(ctx, runs ? 1 : 4);
        if (breakpoint) {
            g_driver_test_breakpoint_hit = true;
            break;
        }
    }
    // May exceed the budget, since the limit is tested between instructions: with a budget of 10
    // and 8 cycles done, a 12-cycle instruction still runs and 20 is returned.
    return ctx->cycles - start;
}

}  // namespace

u32 gb_driver_run_slice(GBContext* ctx, u32 budget) {
    if (gbrt_test_breakpoint_enabled == 1) return run_watching_breakpoint(ctx, budget);
    return gb_run_cycles(ctx, budget);
}

GBLoopEnd gb_run_benchmark_loop(GBContext* ctx, const GBLoopSettings& settings) {
    GBLoopEnd end = GBLoopEnd::FrameLimit;
    // A verdict that is already there ends the run before a single frame is emulated.
    if (verdict_ends_run(settings)) {
        end = GBLoopEnd::SerialVerdict;
    } else {
        u64 frames = 0;
        for (;;) {
            gb_reset_frame(ctx);
            ctx->stopped = 0;
            // A frame ends when the picture unit completes it, or after a frame's
            // length while the LCD is off.
            do {
                gb_driver_run_slice(ctx, GB_SLICE_CYCLES);
            } while (!gb_frame_over(ctx) && !g_driver_test_breakpoint_hit);
            ++frames;
            // The limit is tested first, so a last frame that also meets the breakpoint or a
            // verdict is reported as FrameLimit. A frame cut short by the breakpoint counts as a
            // frame too.
            if (settings.frame_limit != 0 && frames >= settings.frame_limit) break;
            if (g_driver_test_breakpoint_hit) {
                end = GBLoopEnd::TestBreakpoint;
                break;
            }
            if (verdict_ends_run(settings)) {
                end = GBLoopEnd::SerialVerdict;
                break;
            }
        }
    }
    std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", ull(settings.frame_limit));
    return end;
}

GBLoopEnd gb_run_interactive_loop(GBContext* ctx, const GBLoopSettings& settings) {
    u64 frame_number = 0;
    for (;;) {
        GBPlatformTimingInfo timing = {};
        // These sums cover the pictures presented in the middle of a frame; the timing of the
        // final picture is added to them after the inner loop.
        double upload_sum = 0.0, compose_sum = 0.0, present_sum = 0.0, render_sum = 0.0;
        double emu_ms = 0.0;
        u32 presented = 0;
        gb_reset_frame(ctx);
        ctx->stopped = 0;

        // The frame ends at the picture unit's VBlank, or, while the LCD is off,
        // after a frame's length (gb_frame_over), so frame limits and reports go on.
        while (!gb_frame_over(ctx)) {
            const bool smooth = gb_platform_get_smooth_lcd_transitions();
            // Without smooth transitions the slice is still bounded, so that events
            // are polled and time is paced while the LCD stays off.
            const u32 budget = GB_SLICE_CYCLES;
            const u32 before = ctx->frame_cycles;
            const u64 c0 = SDL_GetPerformanceCounter();
            const u64 f0 = SDL_GetPerformanceFrequency();
            gb_driver_run_slice(ctx, budget);
            const u64 c1 = SDL_GetPerformanceCounter();
            const u64 f1 = SDL_GetPerformanceFrequency();
            // The verdict and the breakpoint are looked at before the events, so they win over a
            // quit request from the same slice. All three returns leave in mid-frame, without
            // drawing or pacing it.
            if (verdict_ends_run(settings)) return GBLoopEnd::SerialVerdict;
            if (g_driver_test_breakpoint_hit) return GBLoopEnd::TestBreakpoint;
            const u32 slice_cycles = ctx->frame_cycles - before;
            if (!gb_platform_poll_events(ctx)) return GBLoopEnd::Quit;
            gb_platform_autosave_battery(ctx);
            // A full slice can pass without ending the frame, as when the LCD comes on partway
            // through and the picture is completed only later. That slice is shown, if smooth
            // transitions are on, and paced now, so the host does not wait for the whole long
            // frame.
            if (!gb_frame_over(ctx) && slice_cycles >= GB_SLICE_CYCLES) {
                if (smooth) {
                    if (lcd_shows_picture(ctx)) {
                        if (const u32* frame = gb_get_framebuffer(ctx)) gb_platform_present_framebuffer(frame);
                    } else {
                        gb_platform_render_lcd_off_frame();
                    }
                    gb_platform_get_timing_info(&timing);
                    upload_sum += timing.upload_ms;
                    compose_sum += timing.compose_ms;
                    present_sum += timing.present_ms;
                    render_sum += timing.render_ms;
                }
                gb_platform_vsync(slice_cycles);
                // Cycles paced here are not paced again at the end of the frame: a frame of
                // 105,000 cycles with one slice of 70,224 already paced leaves 34,776.
                presented += slice_cycles;
            }
            // Only the slice itself is timed; event polling, autosave, drawing and pacing stay
            // outside the emulation time.
            emu_ms += counter_ms(c1, f1) - counter_ms(c0, f0);
        }

        const u32 length = ctx->frame_cycles;
        const u32 remaining = length > presented ? length - presented : 0;
        // A frame that ended with the LCD off is a guest frame like any other, so
        // that frame numbers, dumps and scripts count what the frame limit counts.
        if (ctx->frame_done) {
            if (const u32* frame = gb_get_framebuffer(ctx)) gb_platform_render_frame(frame);
        } else {
            gb_platform_render_lcd_off_guest_frame();
        }
        ++frame_number;
        gb_platform_get_timing_info(&timing);
        const double render_total = render_sum + timing.render_ms;
        const double upload_total = upload_sum + timing.upload_ms;
        const double compose_total = compose_sum + timing.compose_ms;
        const double present_total = present_sum + timing.present_ms;

        // The threshold is held against emulation plus drawing, without the pacing wait: 12.5 ms
        // and 4.0 ms reach a limit of 16. Fallbacks are logged however fast the frame was.
        if ((settings.slow_frame_ms > 0.0 && emu_ms + render_total >= settings.slow_frame_ms) ||
            (settings.log_frame_fallbacks && ctx->frame_fallbacks != 0)) {
            std::fprintf(stderr,
                         "[FRAME] #%llu emu=%.3fms render=%.3fms upload=%.3fms compose=%.3fms "
                         "present=%.3fms cycles=%u fallbacks=%u interp_instr=%llu interp_cycles=%llu "
                         "first=%03X:%04X last=%03X:%04X total_fallbacks=%llu lcd_off_cycles=%u "
                         "lcd_transitions=%u lcd_spans=%u last_lcd_off_span=%u\n",
                         ull(frame_number), emu_ms, render_total, upload_total, compose_total,
                         present_total, length, ctx->frame_fallbacks,
                         ull(ctx->frame_interpreter_instructions), ull(ctx->frame_interpreter_cycles),
                         static_cast<unsigned>(ctx->first_fallback_bank),
                         static_cast<unsigned>(ctx->first_fallback_address),
                         static_cast<unsigned>(ctx->last_fallback_bank),
                         static_cast<unsigned>(ctx->last_fallback_address), ull(ctx->dispatch_fallbacks),
                         ctx->frame_lcd_off_cycles, ctx->frame_lcd_transitions, ctx->frame_lcd_spans,
                         ctx->last_lcd_off_span);
        }

        double wait_ms = 0.0;
        // When the slices have already paced the whole frame there is nothing left to wait for and
        // wait_ms stays 0. Waits made inside the frame are not part of it.
        if (length > presented) {
            gb_platform_vsync(remaining);
            gb_platform_get_timing_info(&timing);
            wait_ms = timing.vsync_ms;
        }
        if (settings.slow_vsync_ms > 0.0 && wait_ms >= settings.slow_vsync_ms) {
            std::fprintf(stderr, "[VSYNC] #%llu wait=%.3fms cycles=%u\n", ull(frame_number), wait_ms, remaining);
        }
        // Tested after drawing and pacing, so the last frame is still shown for its full time.
        if (settings.frame_limit > 0 && frame_number >= settings.frame_limit) {
            std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", ull(settings.frame_limit));
            return GBLoopEnd::FrameLimit;
        }
    }
}
