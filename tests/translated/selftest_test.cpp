// The self-test cartridge under its translations and under the interpreter alone,
// the null translation against the full one, and the host stack under a chain of
// transfers between translated functions.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "core/cartridge.h"
#include "core/context.h"
#include "core/run.h"
#include "core/switches.h"
#include "selftest_chain_translation.h"
#include "selftest_mbc1_translation.h"
#include "selftest_mbc5_translation.h"
#include "tests/support/clock_equivalence.h"
#include "tests/support/rom_runner.h"
#include "translated_support.h"
#ifdef CORVANE_HAVE_BUILTIN_TRANSLATION
#include "Vorlix_Brackle__U___translation.h"
#endif

namespace {

constexpr u32 kCgb = 1;

struct SelfTestImage {
    const char* label;
    const char* path;
    const GBTranslation* translation;
};

const SelfTestImage kImages[] = {
    {"mbc1", CORVANE_SELFTEST_MBC1_IMAGE, &selftest_mbc1_translation},
    {"mbc5", CORVANE_SELFTEST_MBC5_IMAGE, &selftest_mbc5_translation},
};

void PrintTo(const SelfTestImage& image, std::ostream* os) { *os << image.label; }

class SelfTest : public ::testing::TestWithParam<SelfTestImage> {};

TEST_P(SelfTest, PassesInterpretedAndTranslatedWithTheSameOutput) {
    if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    const std::vector<u8> image = read_file_bytes(GetParam().path);
    ASSERT_FALSE(image.empty());
    const std::string interpreted = run_until_verdict(image, nullptr, kCgb, 10.0);
    const std::string translated = run_until_verdict(image, GetParam().translation, kCgb, 10.0);
    if (translated_picture_unit_ready()) {
        EXPECT_NE(interpreted.find("Passed"), std::string::npos) << interpreted;
    }
    EXPECT_EQ(translated, interpreted);
}

// With the clock's deadline and with the full path at every call, translated and
// interpreted, on both consoles, in double speed and on the benchmark clock.
TEST_P(SelfTest, MatchesTheFullPathAtEveryTick) {
    if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    const std::vector<u8> image = read_file_bytes(GetParam().path);
    ASSERT_FALSE(image.empty());
    const GBTranslation* translation = GetParam().translation;
    const std::vector<ClockRun> runs = {
        {"translated CGB", translation, 1},
        {"translated DMG", translation, 0},
        {"translated double speed", translation, 1, true},
        {"interpreted CGB", nullptr, 1},
        {"interpreted double speed", nullptr, 1, true},
        {"translated benchmark", translation, 1, false, true},
    };
    ClockRunOptions options;
    options.slices = 600;
    EXPECT_EQ(compare_runs_with_full_tick(image, runs, options), "");
}

INSTANTIATE_TEST_SUITE_P(Images, SelfTest, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(NullVersusFullTranslation, SameStateFramesAndSerialEverySlice) {
    if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    const std::vector<u8> image = read_file_bytes(CORVANE_SELFTEST_MBC1_IMAGE);
    ASSERT_FALSE(image.empty());
    constexpr int kSlices = 300;
    const SliceRun null_run = run_slices(image, nullptr, kSlices, kCgb);
    const SliceRun full_run = run_slices(image, &selftest_mbc1_translation, kSlices, kCgb);
    ASSERT_TRUE(null_run.loaded && full_run.loaded);
    ASSERT_EQ(null_run.machine.size(), full_run.machine.size());
    for (size_t i = 0; i < null_run.machine.size(); ++i) {
        ASSERT_EQ(full_run.machine[i], null_run.machine[i]) << "machine state differs after slice " << i;
        ASSERT_EQ(full_run.frames[i], null_run.frames[i]) << "frame differs after slice " << i;
    }
    EXPECT_EQ(full_run.serial, null_run.serial);
    EXPECT_NE(full_run.serial.find("G09"), std::string::npos) << full_run.serial;
}

// What the translator decoded from the self-test cartridge: the bank switches
// done from switchable code are followed into the bank switched in.
TEST(SelfTestManifest, BankSwitchesFromSwitchableCodeAreFollowed) {
    const std::string manifest = [] {
        std::ifstream in(CORVANE_SELFTEST_MANIFEST);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    ASSERT_FALSE(manifest.empty());
    for (const char* expected : {"000:0100 vector gb_main", "001:4000 entry", "001:4100 ", "002:4103 entry",
                                 "003:4203 entry", "002:4003 ", "000:2800 ", "000:FF80 hram func_ff80"}) {
        EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
    }
    // Bank 1's bytes after its write to the bank register are never run.
    EXPECT_EQ(manifest.find("001:4103 "), std::string::npos);
    EXPECT_EQ(manifest.find("002:4203 "), std::string::npos);
}

// With the test breakpoint on, every LD B,B of the opcode tables yields after its
// four cycles, in translated code as in the interpreter.
TEST(NullVersusFullTranslation, TestBreakpointYieldsAlike) {
    if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    const std::vector<u8> image = read_file_bytes(CORVANE_SELFTEST_MBC1_IMAGE);
    ASSERT_FALSE(image.empty());
    const u8 saved = gbrt_test_breakpoint_enabled;
    gbrt_test_breakpoint_enabled = 1;
    const SliceRun null_run = run_slices(image, nullptr, 60, kCgb);
    const SliceRun full_run = run_slices(image, &selftest_mbc1_translation, 60, kCgb);
    gbrt_test_breakpoint_enabled = saved;
    ASSERT_EQ(null_run.machine.size(), full_run.machine.size());
    for (size_t i = 0; i < null_run.machine.size(); ++i) {
        ASSERT_EQ(full_run.machine[i], null_run.machine[i]) << "machine state differs after slice " << i;
    }
}

#ifdef CORVANE_HAVE_BUILTIN_TRANSLATION
// The built-in cartridge with the picture unit drawing: every frame's machine
// state and picture are the same under the null and the full translation.
TEST(NullVersusFullTranslation, BuiltInCartridgeFramesMatch) {
    if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    const std::vector<u8> image = read_file_bytes(CORVANE_BUILTIN_IMAGE_PATH);
    ASSERT_FALSE(image.empty());
    constexpr int kFrames = 300;
    const SliceRun null_run = run_slices(image, nullptr, kFrames, kCgb);
    const SliceRun full_run = run_slices(image, &Vorlix_Brackle__U___translation, kFrames, kCgb);
    ASSERT_TRUE(null_run.loaded && full_run.loaded);
    for (size_t i = 0; i < null_run.machine.size(); ++i) {
        ASSERT_EQ(full_run.machine[i], null_run.machine[i]) << "machine state differs after frame " << i;
        ASSERT_EQ(full_run.frames[i], null_run.frames[i]) << "picture differs after frame " << i;
    }
    EXPECT_EQ(full_run.serial, null_run.serial);
}
#endif

// ---- tail calls ----

struct StackProbe {
    std::uintptr_t lowest = UINTPTR_MAX;
    std::uintptr_t highest = 0;
    int samples = 0;
    std::string serial;
};
StackProbe* g_probe = nullptr;

void probe_serial(GBContext*, u8 byte) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    g_probe->lowest = std::min(g_probe->lowest, here);
    g_probe->highest = std::max(g_probe->highest, here);
    ++g_probe->samples;
    g_probe->serial.push_back(static_cast<char>(byte));
}

struct ChainRun {
    const std::vector<u8>* image;
    const GBTranslation* translation;
    StackProbe probe;
};

void* run_chain(void* arg) {
    auto* run = static_cast<ChainRun*>(arg);
    GBConfig config{};
    config.model = kCgb;
    config.cart_cgb_supported = 1;
    config.serial_enabled = 1;
    config.reserved0 = 100;
    GBContext* ctx = gb_context_create(&config);
    if (ctx == nullptr || !gb_context_load_rom(ctx, run->image->data(), run->image->size())) return nullptr;
    ctx->mbc_type = (*run->image)[0x147];
    gb_context_reset(ctx, true);
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = probe_serial;
    gb_set_platform_callbacks(ctx, &callbacks);
    g_probe = &run->probe;
    gbrt_set_translation(run->translation);
    for (int i = 0; i < 300 && run->probe.serial.find("Passed") == std::string::npos &&
                    run->probe.serial.find("Failed") == std::string::npos;
         ++i) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, GB_FRAME_CYCLES);
    }
    gbrt_set_translation(nullptr);
    g_probe = nullptr;
    gb_context_destroy(ctx);
    return nullptr;
}

// The chain translation puts every instruction in a region of its own, so the
// cartridge runs as thousands of transfers between translated functions per
// slice. On a 256 KiB thread stack they would overflow unless every one is a
// tail call; the serial callback also samples the stack depth as it goes.
TEST(TailCalls, ChainsOfRegionTransfersKeepTheHostStackFlat) {
    if (!translated_runtime_ready()) GTEST_SKIP() << "the runtime does not execute SM83 code yet";
    const std::vector<u8> image = read_file_bytes(CORVANE_SELFTEST_MBC1_IMAGE);
    ASSERT_FALSE(image.empty());
    ChainRun run{&image, &selftest_chain_translation, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_chain, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_GT(run.probe.samples, 10);
    EXPECT_LT(run.probe.highest - run.probe.lowest, 4096u) << "host stack grew with guest transfers";
    const std::string interpreted = run_until_verdict(image, nullptr, kCgb, 10.0);
    EXPECT_EQ(run.probe.serial, interpreted);
}

}  // namespace
