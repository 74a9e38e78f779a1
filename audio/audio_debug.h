// Debug capture of the sound output and its register trace.
#pragma once

#include "core/types.h"

struct GBContext;
struct GBAudio;

void gb_audio_set_debug(bool on);
void gb_audio_set_debug_trace(bool on);
void gb_audio_set_debug_capture_seconds(u32 seconds);
void audio_debug_capture_reset();
void audio_debug_capture_flush();
void audio_debug_trace_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void audio_debug_dump_state(GBContext* ctx, GBAudio* apu, const char* reason);
