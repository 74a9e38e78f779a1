// Test fixture for the audio ring without a real device: the output state looks
// open (a device id SDL has never handed out, so its pause and lock calls do
// nothing) and the test's own code is the only consumer of the ring.
#pragma once

#include <gtest/gtest.h>

#include "audio/audio_stats.h"
#include "platform/audio_output.h"
#include "platform/host.h"
#include "platform/pacing.h"

class AudioRingTest : public testing::Test {
protected:
    static constexpr SDL_AudioDeviceID kUnknownDevice = 16;

    void SetUp() override {
        restore_settings();
        audio_stats_init();
        g_audio_device = kUnknownDevice;
        g_audio_device_sample_rate = 44100;
        g_audio_device_buffer_samples = 2048;
        update_audio_output_thresholds();
        reset_audio_output_buffer(false);
    }
    void TearDown() override {
        g_audio_device = 0;
        close_audio_output_device();
        reset_audio_output_buffer(false);
        restore_settings();
    }

    static void restore_settings() {
        g_audio_output_enabled = true;
        set_audio_muted(false);
        set_audio_volume_percent(100);
        g_audio_latency_ms = 80;
        g_speed_percent = 100;
        g_fast_forward_active = false;
        g_max_speed_mode = false;
        g_benchmark_mode = false;
        g_app_suspended = false;
    }
};
