// Placeholder bodies for the sound unit until its modules land.
#include <cstdlib>
#include <cstring>

#include "audio/apu.h"
#include "audio/audio_debug.h"
#include "audio/audio_stats.h"

// Stands in for a sound unit that stays silent: creation hands out a zeroed heap block, or null if
// allocation fails, and destruction frees it. Register writes and clock steps change nothing, and
// reads return constants. Only saving and loading touch the block's contents, as a raw byte copy.
GBAudio* gb_audio_create() { return static_cast<GBAudio*>(std::calloc(1, sizeof(GBAudio))); }
void gb_audio_destroy(GBAudio* apu) { std::free(apu); }
void gb_audio_reset(GBAudio*) {}
u8 gb_audio_read(GBContext*, u16) { return 0xFF; }
void gb_audio_write(GBContext*, u16, u8) {}
u8 gb_audio_read_pcm12(const GBAudio*) { return 0; }
u8 gb_audio_read_pcm34(const GBAudio*) { return 0; }
// Either pointer may be null when the caller wants one channel.
void gb_audio_get_samples(const GBAudio*, i16* left, i16* right) {
    if (left) *left = 0;
    if (right) *right = 0;
}
// Save and load accept exactly this size, so the three literals must change together.
size_t gb_audio_state_size() { return 192; }
bool gb_audio_save_state(const GBAudio* apu, void* dst, size_t size) {
    if (apu == nullptr || dst == nullptr || size != 192) return false;
    std::memcpy(dst, apu, 192);
    return true;
}
bool gb_audio_load_state(GBAudio* apu, const void* src, size_t size) {
    // Rejected input returns before the copy, leaving the unit as it was.
    if (apu == nullptr || src == nullptr || size != 192) return false;
    std::memcpy(apu, src, 192);
    return true;
}
void gb_audio_step_timed(GBContext*, u16, u32, bool, bool) {}
void gb_audio_div_reset(GBAudio*, u16, bool) {}
// The largest u32 puts the next sample as far off as the type allows.
u32 gb_audio_cycles_until_sample(const GBAudio*) { return 0xFFFFFFFFu; }

void audio_stats_init() {}
void audio_stats_set_log_to_console(bool) {}
void audio_stats_tick(u64) {}
void audio_stats_print() {}
void audio_stats_update_buffer(u32, u32, u32) {}
const char* audio_stats_get_summary() { return ""; }

void gb_audio_set_debug(bool) {}
void gb_audio_set_debug_trace(bool) {}
void gb_audio_set_debug_capture_seconds(u32) {}
void audio_debug_capture_reset() {}
void audio_debug_capture_flush() {}
// The format and its arguments are ignored, never read.
void audio_debug_trace_log(const char*, ...) {}
void audio_debug_dump_state(GBContext*, GBAudio*, const char*) {}
