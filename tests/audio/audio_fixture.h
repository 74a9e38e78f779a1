// A context with a sound unit whose output samples are collected.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "audio/apu.h"
#include "core/config.h"
#include "core/context.h"

struct SamplePair {
    i16 left;
    i16 right;
    bool operator==(const SamplePair&) const = default;
};

class AudioFixture : public ::testing::Test {
public:
    void SetUp() override { use_model(0); }
    void TearDown() override {
        gb_context_destroy(ctx);
        collected_ = nullptr;
    }

    // A fresh context of the model (0 DMG, 1 CGB), replacing the one in use.
    void use_model(u32 model) {
        if (ctx != nullptr) gb_context_destroy(ctx);
        samples.clear();
        collected_ = &samples;
        GBConfig config{};
        config.model = model;
        config.audio_enabled = 1;
        config.serial_enabled = 1;
        config.reserved0 = 100;
        ctx = gb_context_create(&config);
        ASSERT_NE(ctx, nullptr);
        ASSERT_NE(ctx->apu, nullptr);
        apu = ctx->apu;
        GBPlatformCallbacks callbacks{};
        callbacks.audio_sample = &AudioFixture::on_sample;
        gb_set_platform_callbacks(ctx, &callbacks);
    }

    void write(u16 address, u8 value) { gb_audio_write(ctx, address, value); }
    u8 read(u16 address) { return gb_audio_read(ctx, address); }
    // Normal-speed span starting at the given divider value.
    void run(u32 cpu_cycles, u16 div = 0) { gb_audio_step_timed(ctx, div, cpu_cycles, false, false); }

    static void on_sample(GBContext*, i16 left, i16 right) {
        if (collected_ != nullptr) collected_->push_back({left, right});
    }

    GBContext* ctx = nullptr;
    GBAudio* apu = nullptr;
    std::vector<SamplePair> samples;

private:
    static inline std::vector<SamplePair>* collected_ = nullptr;
};
