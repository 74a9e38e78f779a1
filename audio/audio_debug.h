// Debug capture of the sound output and its register trace. The switches, buffer,
// counters and files are process-wide, shared by every context.
#pragma once

#include "core/types.h"

struct GBContext;
struct GBAudio;

extern u8 g_audio_debug_enabled;        // capture "debug_audio.raw"
extern u8 g_audio_debug_trace_enabled;  // trace "debug_audio_trace.log"

void gb_audio_set_debug(bool on);
void gb_audio_set_debug_trace(bool on);
void gb_audio_set_debug_capture_seconds(u32 seconds);
void audio_debug_capture_reset();
void audio_debug_capture_flush();
void audio_debug_trace_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void audio_debug_dump_state(GBContext* ctx, GBAudio* apu, const char* reason);

// Register name of a sound address for the write trace ("NR10" .. "NR52", else "WAVE").
const char* audio_debug_register_name(u16 address);
// Samples to capture at most (441,000 until set).
i32 audio_debug_capture_limit();

// One output sample: the unclamped filter outputs, the clamped pair and the four
// channel values before mixing. Feeds the trace statistics, then the capture.
// Called only while one of the two switches is on.
void audio_debug_on_sample(GBContext* ctx, GBAudio* apu, i32 out_left, i32 out_right, i16 left,
                           i16 right, const i32 channel[4]);
