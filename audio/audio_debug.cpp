// Debug capture of the output samples ("debug_audio.raw") and the sound trace
// ("debug_audio_trace.log"). Both are off unless switched on before the run.
#include "audio/audio_debug.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "audio/apu.h"
#include "core/context.h"
#include "diag/output_status.h"

// Turns output samples into two optional files: a raw stereo capture and a text trace with
// per-second statistics and channel state. Samples enter through audio_debug_on_sample, which
// feeds the trace and then the capture. Each file is opened on first use, so a switched-on output
// creates nothing until it has something to write. Capture frames collect in a buffer that is
// written when full, at the sample limit or on a reset. An I/O failure clears that output's
// switch, and later calls then skip it.
u8 g_audio_debug_enabled = 0;
u8 g_audio_debug_trace_enabled = 0;

namespace {

constexpr i32 kSampleRate = 44100;
// Ten seconds at 44,100 samples a second; a left/right pair counts as one sample.
constexpr i32 kDefaultCaptureSamples = 441000;
constexpr i32 kBufferFrames = 2048;
constexpr const char* kCaptureFileName = "debug_audio.raw";
constexpr const char* kTraceFileName = "debug_audio_trace.log";

struct DebugFrame {
    i16 left;
    i16 right;
};

i32 g_debug_capture_limit_samples = kDefaultCaptureSamples;
DebugFrame g_debug_audio_buffer[kBufferFrames];
// Frames waiting in the buffer. capture_sample flushes at kBufferFrames, so the next frame has a
// free slot.
i32 g_debug_audio_buffer_count = 0;
FILE* g_debug_audio_file = nullptr;
// Frames accepted since the last reset, buffered ones included. It stays at the limit after a
// finished capture, which keeps capture_sample from reopening the file with "wb" and emptying it.
i32 g_debug_sample_count = 0;
FILE* g_debug_audio_trace_file = nullptr;
u8 g_debug_trace_first_nonzero_logged = 0;
u64 g_debug_trace_total_samples = 0;
u32 g_debug_trace_window_channel_nonzero[4] = {};
u32 g_debug_trace_window_nonzero = 0;
i32 g_debug_trace_window_peak = 0;
u32 g_debug_trace_window_samples = 0;

// Clears only the one-second figures; the running total and the first-nonzero flag carry on across
// windows.
void clear_trace_window() {
    g_debug_trace_window_nonzero = 0;
    g_debug_trace_window_samples = 0;
    g_debug_trace_window_peak = 0;
    for (u32& count : g_debug_trace_window_channel_nonzero) count = 0;
}

// A capture or trace file that cannot be opened or written: one line with the path
// and the reason, the file closed and that output switched off (no retry per sample
// or line).
void fail_debug_file(FILE*& file, u8& output_switch, const char* action, const char* name, int error) {
    if (file != nullptr) std::fclose(file);
    // The parameter is a reference, so this empties the caller's global handle and later flushes
    // and closes do nothing.
    file = nullptr;
    output_switch = 0;
    // A stdio call may fail without setting errno; a zero is then reported as EIO rather than as
    // success.
    std::fprintf(stderr, "[AUDIO] Failed to %s %s: %s; switched off\n", action, name,
                 std::strerror(error != 0 ? error : EIO));
    gbrt_note_output_failure();
}

// Closing writes what the stream still holds, so a failure can show here.
void close_debug_file(FILE*& file, u8& output_switch, const char* name) {
    if (file == nullptr) return;
    errno = 0;
    FILE* closing = file;
    // Emptied before fclose, because the stream is gone even when fclose fails, and
    // fail_debug_file would otherwise close it a second time.
    file = nullptr;
    if (std::fclose(closing) != 0) fail_debug_file(file, output_switch, "write", name, errno);
}

void close_capture_file() { close_debug_file(g_debug_audio_file, g_audio_debug_enabled, kCaptureFileName); }

void close_trace_file() {
    close_debug_file(g_debug_audio_trace_file, g_audio_debug_trace_enabled, kTraceFileName);
}

// The capture file holds little-endian 16-bit samples, left first.
bool write_frames(const DebugFrame* frames, i32 count) {
    // Sized for one full buffer, so count must not exceed kBufferFrames.
    u8 bytes[kBufferFrames * 4];
    for (i32 i = 0; i < count; ++i) {
        // Going through u16 keeps the bit pattern of negatives: -2 becomes 0xFFFE and is stored as
        // FE FF.
        const u16 l = static_cast<u16>(frames[i].left);
        const u16 r = static_cast<u16>(frames[i].right);
        bytes[i * 4 + 0] = static_cast<u8>(l & 0xFF);
        bytes[i * 4 + 1] = static_cast<u8>(l >> 8);
        bytes[i * 4 + 2] = static_cast<u8>(r & 0xFF);
        bytes[i * 4 + 3] = static_cast<u8>(r >> 8);
    }
    return std::fwrite(bytes, 4, static_cast<size_t>(count), g_debug_audio_file) == static_cast<size_t>(count);
}

void trace_sample(GBContext* ctx, GBAudio* apu, i32 out_left, i32 out_right, i16 left, i16 right,
                  const i32 channel[4]) {
    ++g_debug_trace_total_samples;
    ++g_debug_trace_window_samples;
    // Judged on the unclamped filter outputs, whereas the peak below uses the clamped pair.
    const bool nonzero = out_left != 0 || out_right != 0;
    if (nonzero) ++g_debug_trace_window_nonzero;
    for (int n = 0; n < 4; ++n) {
        if (channel[n] != 0) ++g_debug_trace_window_channel_nonzero[n];
    }
    // Widened before negating, since -32768 has no positive counterpart in 16 bits.
    const i32 abs_left = left < 0 ? -static_cast<i32>(left) : left;
    const i32 abs_right = right < 0 ? -static_cast<i32>(right) : right;
    const i32 peak = abs_left > abs_right ? abs_left : abs_right;
    if (peak > g_debug_trace_window_peak) g_debug_trace_window_peak = peak;

    const u32 cycles = ctx != nullptr ? ctx->cycles : 0;
    if (nonzero && g_debug_trace_first_nonzero_logged == 0) {
        g_debug_trace_first_nonzero_logged = 1;
        // The total is already incremented, so the first sample after a reset is number 1, and
        // sample 44100 gives 1000.00 ms.
        audio_debug_trace_log(
            "[FIRST-NONZERO] sample=%llu time_ms=%.2f cyc=%u left=%d right=%d ch=[%d,%d,%d,%d]\n",
            static_cast<unsigned long long>(g_debug_trace_total_samples),
            static_cast<double>(g_debug_trace_total_samples) * 1000.0 / 44100.0, cycles, left, right,
            channel[0], channel[1], channel[2], channel[3]);
        audio_debug_dump_state(ctx, apu, "first-nonzero");
    }
    // A window closes after 44,100 traced samples, counted in samples rather than by a clock. A
    // reset zeroes window and total together, so the division below yields 1, 2, 3 and so on.
    if (g_debug_trace_window_samples >= static_cast<u32>(kSampleRate)) {
        audio_debug_trace_log("[SECOND %llu] cyc=%u nonzero=%u/%u peak=%d ch1=%u ch2=%u ch3=%u ch4=%u\n",
                              static_cast<unsigned long long>(g_debug_trace_total_samples / 44100),
                              cycles, g_debug_trace_window_nonzero, g_debug_trace_window_samples,
                              g_debug_trace_window_peak, g_debug_trace_window_channel_nonzero[0],
                              g_debug_trace_window_channel_nonzero[1],
                              g_debug_trace_window_channel_nonzero[2],
                              g_debug_trace_window_channel_nonzero[3]);
        audio_debug_dump_state(ctx, apu, "second-summary");
        clear_trace_window();
    }
}

void capture_sample(i16 left, i16 right) {
    if (g_debug_sample_count >= g_debug_capture_limit_samples) return;
    if (g_debug_audio_file == nullptr) {
        g_debug_audio_file = std::fopen(kCaptureFileName, "wb");
        if (g_debug_audio_file == nullptr) {
            fail_debug_file(g_debug_audio_file, g_audio_debug_enabled, "open", kCaptureFileName, errno);
            return;
        }
    }
    g_debug_audio_buffer[g_debug_audio_buffer_count++] = DebugFrame{left, right};
    ++g_debug_sample_count;
    if (g_debug_audio_buffer_count >= kBufferFrames) audio_debug_capture_flush();
    // The flush above may have failed and closed the file, hence the second test.
    if (g_debug_sample_count >= g_debug_capture_limit_samples && g_debug_audio_file != nullptr) {
        // Writes the partial last buffer: the default 441,000 samples are 215 full buffers plus
        // 680 frames.
        audio_debug_capture_flush();
        close_capture_file();
        g_debug_audio_buffer_count = 0;
        // Complete only when every sample reached the file.
        if (g_audio_debug_enabled == 1) {
            std::printf("[AUDIO] Debug capture complete. Wrote %d samples to debug_audio.raw\n",
                        g_debug_sample_count);
        }
    }
}

}  // namespace

void gb_audio_set_debug(bool on) {
    const u8 value = on ? 1 : 0;
    // Runs only on a real change, and restarts both outputs: trace counters and trace file are
    // reset too.
    if (value != g_audio_debug_enabled) audio_debug_capture_reset();
    // Assigned after the reset, because a failed write or close in there clears the switch.
    g_audio_debug_enabled = value;
    if (on) std::printf("[AUDIO] Debug audio capture enabled\n");
}

void gb_audio_set_debug_trace(bool on) {
    const u8 value = on ? 1 : 0;
    if (value != g_audio_debug_trace_enabled) audio_debug_capture_reset();
    g_audio_debug_trace_enabled = value;
    if (on) std::printf("[AUDIO] Debug audio trace enabled\n");
}

void gb_audio_set_debug_capture_seconds(u32 seconds) {
    if (seconds == 0) {
        g_debug_capture_limit_samples = kDefaultCaptureSamples;
        return;
    }
    // Multiplied in 64 bits, as 100,000 seconds would already overflow 32. From 48,696 seconds on,
    // the limit is held at the largest i32.
    const u64 samples = static_cast<u64>(seconds) * static_cast<u64>(kSampleRate);
    g_debug_capture_limit_samples = samples > 2147483647ull ? 2147483647 : static_cast<i32>(samples);
}

i32 audio_debug_capture_limit() { return g_debug_capture_limit_samples; }

void audio_debug_capture_reset() {
    // Must precede the close: these frames sit in this module's own array, which fclose knows
    // nothing about.
    audio_debug_capture_flush();
    close_capture_file();
    g_debug_sample_count = 0;
    g_debug_audio_buffer_count = 0;
    g_debug_trace_total_samples = 0;
    clear_trace_window();
    g_debug_trace_first_nonzero_logged = 0;
    close_trace_file();
}

void audio_debug_capture_flush() {
    if (g_debug_audio_file == nullptr || g_debug_audio_buffer_count == 0) return;
    errno = 0;
    // fflush hands the data to the system now, so a full disk can show here; it is skipped when
    // the write already fell short.
    const bool ok = write_frames(g_debug_audio_buffer, g_debug_audio_buffer_count) &&
                    std::fflush(g_debug_audio_file) == 0;
    // Dropped even after a failure, so the frames are not written again.
    g_debug_audio_buffer_count = 0;
    if (!ok) fail_debug_file(g_debug_audio_file, g_audio_debug_enabled, "write", kCaptureFileName, errno);
}

void audio_debug_trace_log(const char* format, ...) {
    if (g_audio_debug_trace_enabled != 1) return;
    if (g_debug_audio_trace_file == nullptr) {
        g_debug_audio_trace_file = std::fopen(kTraceFileName, "w");
        if (g_debug_audio_trace_file == nullptr) {
            fail_debug_file(g_debug_audio_trace_file, g_audio_debug_trace_enabled, "open", kTraceFileName, errno);
            return;
        }
    }
    va_list args;
    va_start(args, format);
    errno = 0;
    const bool written = std::vfprintf(g_debug_audio_trace_file, format, args) >= 0;
    va_end(args);
    // Flushed per line, so lines already logged survive if the program ends abruptly.
    if (!written || std::fflush(g_debug_audio_trace_file) != 0) {
        fail_debug_file(g_debug_audio_trace_file, g_audio_debug_trace_enabled, "write", kTraceFileName, errno);
    }
}

// Logs one line of register and channel state. A null apu logs nothing, a null ctx shows cycle 0
// and a null reason shows "-".
void audio_debug_dump_state(GBContext* ctx, GBAudio* apu, const char* reason) {
    if (g_audio_debug_trace_enabled != 1 || apu == nullptr) return;
    const GBAudio& a = *apu;
    // Frequencies are 11 bits, the low three of the high register above the low register:
    // nr14=0x87 with nr13=0xD6 gives 0x7D6, or 2006. Duty is the top two bits of its register.
    audio_debug_trace_log(
        "[STATE] cyc=%u reason=%s nr50=%02X nr51=%02X nr52=%02X"
        " | ch1 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch2 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch3 en=%d len=%d level=%u freq=%u pos=%d"
        " | ch4 en=%d len=%d vol=%d poly=%02X lfsr=%04X\n",
        ctx != nullptr ? ctx->cycles : 0u, reason != nullptr ? reason : "-", a.nr50, a.nr51, a.nr52,
        a.ch1_enabled, a.ch1_length, a.ch1_volume, a.nr11 >> 6, ((a.nr14 & 7u) << 8) | a.nr13,
        static_cast<int>(a.ch1_duty_step), a.ch2_enabled, a.ch2_length, a.ch2_volume, a.nr21 >> 6,
        ((a.nr24 & 7u) << 8) | a.nr23, static_cast<int>(a.ch2_duty_step), a.ch3_enabled, a.ch3_length,
        (a.nr32 >> 5) & 3u, ((a.nr34 & 7u) << 8) | a.nr33, a.ch3_position, a.ch4_enabled, a.ch4_length,
        a.ch4_volume, a.nr43, a.ch4_lfsr);
}

const char* audio_debug_register_name(u16 address) {
    // Indexed by address minus 0xFF10, so order matters: 0xFF24 is entry 20, "NR50". The "WAVE"
    // entries at 5 and 15 fill 0xFF15 and 0xFF1F, which have no register name.
    static const char* const kNames[0x17] = {
        "NR10", "NR11", "NR12", "NR13", "NR14", "WAVE", "NR21", "NR22", "NR23", "NR24", "NR30", "NR31",
        "NR32", "NR33", "NR34", "WAVE", "NR41", "NR42", "NR43", "NR44", "NR50", "NR51", "NR52",
    };
    if (address >= 0xFF10 && address <= 0xFF26) return kNames[address - 0xFF10];
    return "WAVE";
}

void audio_debug_on_sample(GBContext* ctx, GBAudio* apu, i32 out_left, i32 out_right, i16 left,
                           i16 right, const i32 channel[4]) {
    // A trace failure clears only the trace switch, so the capture below still gets this sample.
    if (g_audio_debug_trace_enabled == 1) trace_sample(ctx, apu, out_left, out_right, left, right, channel);
    if (g_audio_debug_enabled == 1) capture_sample(left, right);
}
